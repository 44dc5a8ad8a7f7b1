// launcher_main runs the stages in their one fixed order. Both roles go
// through the same sequence up to the first archive entry; then the
// relaunched copy becomes the application and the fresh launcher unpacks the
// rest (creating its target directory first), relaunches itself, waits and
// passes the exit status on. Every stage reports its own failures and ends
// the process there; a fresh launcher that created its target directory
// removes it then.
#include "launcher/launcher_main.h"

#include <windows.h>

#include <stdlib.h>

#include "child/child_launch.h"
#include "launcher/error_reporting.h"
#include "launcher/failed_start.h"
#include "launcher/in_process_start.h"
#include "launcher/launcher_state.h"
#include "launcher/process_end.h"
#include "launcher/roles.h"
#include "payload/archive_unpacker.h"
#include "payload/stream_reader.h"

int launcher_main(void)
{
    launcher_state.argument_count = __argc;
    launcher_state.argument_vector = __wargv;
    process_end_cleanup = remove_target_after_failed_start;

    // Keep the current directory out of the DLL search order, for the
    // launcher and for the application's later loads; the result is not needed.
    SetDllDirectoryW(L"");

    decide_role();
    open_payload_reader();
    launcher_state.remove_target_on_exit = true;
    unpack_archive();

    if (launcher_state.run_in_process) {
        // A well-formed payload always starts with the main DLL; an archive
        // that ends before its first entry is damaged, and there is nothing
        // to load.
        if (launcher_state.first_entry_path[0] == 0)
            exit_with_message(MESSAGE_DECODE);
        return start_application_in_process();
    }

    close_payload_reader();
    return launch_child_and_wait();
}
