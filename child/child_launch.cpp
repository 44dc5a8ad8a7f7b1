// launch_child_and_wait: the fresh launcher's last stage. Publishes the two
// variables meant for the application, starts this executable again with the
// launcher's standard handles and environment, waits for it without a time
// bound, runs the cleanup and returns the copy's exit code.
//
// The copy is created suspended and runs only once it is certain that no
// console event's cleanup has come or can come without finding it: an event
// that came since the unpacking began is waiting for this thread, which ends
// the copy before it runs a single instruction and then the process, as
// during the unpacking. (Otherwise an event between the last entry and the
// copy's creation would remove the files and end the launcher while the
// copy, which never saw the event, started on its own.)
//
// Handle ownership: the handle CreateProcessW returns stays private to this
// function (waited on, read and closed here only). child_process gets a
// duplicate, which the console cleanup may take out and close on its own
// thread at any moment, even before the wait below has started; the main
// thread therefore never waits on, reads or closes a handle that another
// thread may already have closed.
#include "child/child_launch.h"

#include <windows.h>

#include "child/command_line.h"
#include "child/console_cleanup.h"
#include "launcher/error_reporting.h"
#include "launcher/launcher_state.h"
#include "launcher/platform.h"
#include "launcher/process_end.h"
#include "paths/environment.h"
#include "paths/executable_path.h"

// The executable's directory as launched, published for the application.
static wide_unit launcher_directory[executable_path_capacity];

// The copy's status when its exit code cannot be read.
static const DWORD unknown_exit_status = 1;

// Cuts the path at its last backslash: "C:\Apps\tool.exe" gives "C:\Apps",
// "C:\tool.exe" gives "C:"; a path without a backslash stays whole.
static void cut_to_directory(wide_unit *path)
{
    wide_unit *separator = last_backslash(path);
    if (separator != NULL)
        *separator = 0;
}

static void publish_application_variables(void)
{
    bounded_copy(launcher_directory, executable_path_capacity, own_executable_path(executable_path_as_launched));
    cut_to_directory(launcher_directory);
    set_env_wide("OMBRIX_ONEFILE_DIRECTORY", launcher_directory);
    // Argument 0 as the starting process typed it (perhaps without directory
    // or extension); the copy's own argument 0 is the full module path.
    const wide_unit *typed_name = WIDE("");
    if (launcher_state.argument_count >= 1 && launcher_state.argument_vector != NULL &&
        launcher_state.argument_vector[0] != NULL)
        typed_name = launcher_state.argument_vector[0];
    set_env_wide("OMBRIX_ORIGINAL_ARGV0", typed_name);
}

// Gives the console cleanup its own handle to the copy; false if no
// duplicate could be made. The cleanup then cannot stop the copy, which
// shares the console and gets the same event anyway; the run goes on.
static bool share_child_handle(HANDLE child)
{
    HANDLE shared = NULL;
    if (!DuplicateHandle(GetCurrentProcess(), child, GetCurrentProcess(), &shared, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return false;
    launcher_state.child_process.store(shared);
    return true;
}

// Takes back the shared handle; false if a console cleanup took it first.
static bool take_back_child_handle(void)
{
    HANDLE shared = launcher_state.child_process.exchange(NULL);
    if (shared == NULL)
        return false;
    platform.CloseHandle(shared);
    return true;
}

// Lets the suspended copy run, unless a console event asked this thread to
// stop since the unpacking began: then the copy is ended unrun and the
// process ends with the event's status after the usual cleanup (which
// removes the target directory and lets the waiting handler return).
static void resume_copy_unless_stopped(const PROCESS_INFORMATION &created)
{
    int phase = unpack_running;
    if (!launcher_state.unpack_phase.compare_exchange_strong(phase, unpack_not_running) &&
        phase == unpack_stop_asked) {
        platform.TerminateProcess(created.hProcess, (UINT)console_event_status);
        end_process(console_event_status);
    }
    if (platform.ResumeThread(created.hThread) == (DWORD)-1) {
        DWORD error = GetLastError();
        platform.TerminateProcess(created.hProcess, unknown_exit_status);
        exit_with_system_error(MESSAGE_LAUNCH_CHILD, error);
    }
    platform.CloseHandle(created.hThread);
}

int launch_child_and_wait(void)
{
    publish_application_variables();
    const wide_unit *module_path = launcher_module_path();

    // Passed on exactly as GetStdHandle returns them: absent handles stay
    // absent, and a redirected output is written to by the copy directly.
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

    build_child_command_line();

    // Inherited handles and environment (NULL): the copy finds the
    // handshake variables there; same current directory.
    PROCESS_INFORMATION created = {};
    if (!platform.CreateProcessW(module_path, child_command_line, NULL, NULL, TRUE,
                                 NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED, NULL, NULL, &startup, &created)) {
        DWORD error = GetLastError();
        exit_with_system_error(MESSAGE_LAUNCH_CHILD, error);
    }
    bool shared = share_child_handle(created.hProcess);
    resume_copy_unless_stopped(created);

    platform.WaitForSingleObject(created.hProcess, INFINITE);

    DWORD exit_status = 0;
    if (!platform.GetExitCodeProcess(created.hProcess, &exit_status))
        exit_status = unknown_exit_status;
    // A console event's cleanup took the copy (waited for it to end or
    // terminated it), and the event ends this process with its own status
    // once the cleanup returns: the copy's code, perhaps the 0 of its
    // termination, would race that end and could report a run cut short
    // as a success.
    if (shared && !take_back_child_handle())
        exit_status = (DWORD)console_event_status;
    platform.CloseHandle(created.hProcess);

    // With child_process empty again this only deletes the target directory.
    stop_child_and_remove_target();
    return (int)exit_status;
}
