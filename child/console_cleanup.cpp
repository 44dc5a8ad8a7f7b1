// Owns install_console_handler, console_event_handler and
// stop_child_and_remove_target. The cleanup runs on the main thread after the
// copy has ended and on a new system thread for each console event, so two
// runs can overlap; it reports nothing and never ends the process itself.
#include "child/console_cleanup.h"

#include <shellapi.h>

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
// Silent, no confirmation, no error dialog; without FOF_ALLOWUNDO the tree is
// deleted rather than moved to the Recycle Bin.
static const FILEOP_FLAGS silent_delete_flags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;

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
        stop_child_and_remove_target();
        break;
    default:
        break;
    }
    return FALSE;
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

static void request_delete(const wide_unit *path_list)
{
    // Filled afresh for every attempt: the shell may write into the request.
    SHFILEOPSTRUCTW request;
    request.hwnd = NULL;
    request.wFunc = FO_DELETE;
    request.pFrom = path_list;
    request.pTo = L"";
    request.fFlags = silent_delete_flags;
    request.fAnyOperationsAborted = FALSE;
    request.hNameMappings = NULL;
    request.lpszProgressTitle = L"";
    platform.SHFileOperationW(&request);
}

static bool directory_exists(const wide_unit *path)
{
    DWORD attributes = platform.GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

static void remove_target_directory(void)
{
    // pFrom is a list of paths ended by an empty one: the path and two zero
    // units. target_directory has no room for the second zero when the path
    // is 4095 units long, so the list is built in a copy one unit larger.
    // On the stack, because overlapping runs each need their own.
    wide_unit path_list[target_path_capacity + 1];
    bounded_copy(path_list, target_path_capacity, launcher_state.target_directory);
    path_list[wide_length(path_list) + 1] = 0;

    request_delete(path_list);
    for (int retry = 0; retry < delete_retry_count; retry++) {
        if (!directory_exists(path_list))
            return;
        platform.Sleep(cleanup_retry_pause_ms);
        request_delete(path_list);
    }
}

void stop_child_and_remove_target(void)
{
    stop_child();
    if (!launcher_state.remove_target_on_exit)
        return;
    remove_target_directory();
}
