// Owns remove_target_after_failed_start. A full disk, a damaged payload or a
// copy that cannot be started would otherwise leave the files written so far
// in the temp folder at every failed start, and a full disk full.
#include "launcher/failed_start.h"

#include "child/console_cleanup.h"
#include "launcher/launcher_state.h"
#include "payload/archive_unpacker.h"

void remove_target_after_failed_start(void)
{
    // An open file cannot be deleted.
    close_unfinished_entry_file();
    // Does nothing unless this process created the target directory: the
    // relaunched copy never removes anything.
    stop_child_and_remove_target();
    // A console event's handler waiting for the unpacking to stop may
    // return now: the process ends on this thread.
    launcher_state.unpack_phase.store(unpack_stopped);
}
