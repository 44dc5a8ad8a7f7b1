// Owns install_console_handler, console_event_handler and
// stop_child_and_remove_target. The cleanup runs on the main thread after the
// copy has ended or the start failed, and on a new system thread for each
// console event, so two runs can overlap; it reports nothing and never ends
// the process itself.
#include "child/console_cleanup.h"

#include "child/target_removal.h"
#include "launcher/launcher_state.h"
#include "launcher/platform.h"

// How long a copy still running gets to end on its own (it shares the
// console, so it normally has the same event) before it is terminated.
static const DWORD child_stop_wait_ms = 5000;
// Deleting can fail for a moment after the copy ended: the system may still
// hold its image and DLL mappings, and scanners open fresh files. Retry a
// few times over about two seconds, then leave the directory.
static const int delete_retry_count = 20;
static const DWORD cleanup_retry_pause_ms = 100;
// How long a console event waits for an unpacking main thread to stop and
// remove the target directory: one chunk's decoding and writing (normally
// milliseconds), then the removal with its retries. Past it the handler
// cleans up itself, removing what the open file does not hold.
static const DWORD unpack_stop_wait_ms = 30000;
static const DWORD unpack_stop_poll_ms = 10;

bool install_console_handler(void)
{
    return platform.SetConsoleCtrlHandler(console_event_handler, TRUE) != FALSE;
}

BOOL WINAPI console_event_handler(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Handled: the main thread has cleaned up and ends the process with
        // the event's status. (After a close, log-off or shut-down the
        // system ends the process once this returns, either way.)
        if (stop_unpacking())
            return TRUE;
        stop_child_and_remove_target();
        break;
    default:
        break;
    }
    return FALSE;
}

bool stop_unpacking(void)
{
    int running = unpack_running;
    if (!launcher_state.unpack_phase.compare_exchange_strong(running, unpack_stop_asked))
        return false;
    for (DWORD waited = 0; waited < unpack_stop_wait_ms; waited += unpack_stop_poll_ms) {
        if (launcher_state.unpack_phase.load() == unpack_stopped)
            return true;
        platform.Sleep(unpack_stop_poll_ms);
    }
    return false;
}

static void stop_child(void)
{
    // Whoever takes the handle out owns it: every other run finds NULL, so
    // the handle is waited on, terminated and closed once, never after close.
    HANDLE child = launcher_state.child_process.exchange(NULL);
    if (child == NULL)
        return;
    if (platform.WaitForSingleObject(child, child_stop_wait_ms) != WAIT_OBJECT_0)
        platform.TerminateProcess(child, 0);
    platform.CloseHandle(child);
}

static bool directory_exists(const wide_unit *path)
{
    DWORD attributes = platform.GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// At most 21 attempts with 20 pauses between them; no check after the last.
static void remove_target_directory(void)
{
    remove_directory_tree(launcher_state.target_directory);
    for (int retry = 0; retry < delete_retry_count; retry++) {
        if (!directory_exists(launcher_state.target_directory))
            return;
        platform.Sleep(cleanup_retry_pause_ms);
        remove_directory_tree(launcher_state.target_directory);
    }
}

void stop_child_and_remove_target(void)
{
    stop_child();
    // Only a directory this process made: a fresh launcher whose exclusive
    // creation failed found someone else's there, which is never removed.
    if (!launcher_state.remove_target_on_exit || !launcher_state.target_created)
        return;
    remove_target_directory();
}
