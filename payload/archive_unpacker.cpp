// unpack_archive: walk_archive over the payload with the Windows sink, which
// creates the target directory (create_target_directory) and the entries'
// directories (ensure_directory) and writes each entry's file
// with CreateFileW and WriteFile (through the platform seam). One file handle
// is open at a time; failures end the process with their fixed messages, and
// close_unfinished_entry_file lets the failed start's cleanup delete it.
// A console event in the middle (Ctrl+C, a closed console window) is
// answered between two steps: the process ends as the event would end it,
// through the same cleanup, so the files written so far do not stay.
#include "payload/archive_unpacker.h"

#include <windows.h>

#include "launcher/error_reporting.h"
#include "launcher/launcher_state.h"
#include "launcher/platform.h"
#include "launcher/process_end.h"
#include "paths/directory_creation.h"
#include "paths/private_directory.h"
#include "payload/archive_walk.h"

static HANDLE entry_file = INVALID_HANDLE_VALUE;

// Before each step that writes: a console event's handler waits for this
// thread to stop (the open file could not be deleted under it, and files
// written afterwards would stay). Ends the process silently; the failed
// start's cleanup closes the file, removes the target directory and then
// lets the waiting handler return.
static void stop_if_a_console_event_asks(void)
{
    if (launcher_state.unpack_phase.load() == unpack_stop_asked)
        end_process(console_event_status);
}

// Others may read an entry while it is written (scanners do), but never
// write it, rename it or delete it: nothing can swap a DLL in between the
// bytes the launcher writes.
static const DWORD entry_file_sharing = FILE_SHARE_READ;

static void open_entry_file(const wide_unit *path)
{
    stop_if_a_console_event_asks();
    // CREATE_ALWAYS replaces and truncates a file of the same name, so a
    // later entry of that name wins, whatever the earlier one's length.
    entry_file = platform.CreateFileW(path, GENERIC_WRITE, entry_file_sharing, NULL, CREATE_ALWAYS, 0, NULL);
    if (entry_file == INVALID_HANDLE_VALUE)
        exit_with_open_failure(path);
}

static void write_entry_file(const unsigned char *bytes, size_t count)
{
    // A WriteFile that succeeds may still write less than the chunk: Wine
    // does when the disk fills in the middle of one (it passes on what
    // write(2) took). Ignoring the count would leave a shortened file behind
    // a run reported as sound, so the rest is written again; once nothing
    // fits, that call fails and reports the system's reason.
    while (count > 0) {
        stop_if_a_console_event_asks();
        DWORD written = 0;
        if (!platform.WriteFile(entry_file, bytes, (DWORD)count, &written, NULL)) {
            DWORD error = GetLastError();
            exit_with_system_error(MESSAGE_UNPACK, error);
        }
        // Success without progress would repeat forever; a count beyond the
        // chunk cannot be trusted either.
        if (written == 0 || written > count)
            exit_with_system_error(MESSAGE_UNPACK, ERROR_WRITE_FAULT);
        bytes += written;
        count -= written;
    }
}

static void close_entry_file(void)
{
    CloseHandle(entry_file);
    entry_file = INVALID_HANDLE_VALUE;
}

void close_unfinished_entry_file(void)
{
    if (entry_file != INVALID_HANDLE_VALUE)
        close_entry_file();
}

// The target directory itself is made, exclusively and with its own
// security, when the first entry needs a directory: a stream that fails
// before its first entry is complete creates nothing. Only the fresh
// launcher gets here; the relaunched copy stops at the first name.
static bool ensure_entry_directory(const wide_unit *path)
{
    stop_if_a_console_event_asks();
    if (!launcher_state.target_created)
        create_target_directory();
    return ensure_directory(path);
}

static const archive_sink windows_archive_sink = {
    ensure_entry_directory,
    ensure_parent_directories,
    open_entry_file,
    write_entry_file,
    close_entry_file,
};

void unpack_archive(void)
{
    // The relaunched copy has no console handler and writes nothing.
    if (!launcher_state.run_in_process)
        launcher_state.unpack_phase.store(unpack_running);
    // The phase stays running after the last entry: an event that comes
    // after it is taken up when the copy has been created, before it runs
    // (launch_child_and_wait).
    walk_archive(&windows_archive_sink, launcher_state.target_directory, launcher_state.first_entry_path,
                 launcher_state.run_in_process);
}
