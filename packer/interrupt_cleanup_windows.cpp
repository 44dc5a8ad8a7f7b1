// The console handler and its table, on Windows. The system runs the
// handler on a thread of its own while the main thread goes on; the main
// thread is neither stopped nor waited for (it may hold locks the removal
// calls need). Workspace files are shared for deletion, so DeleteFileW
// removes one even while the main thread still writes to it: the name goes
// once the handle closes, which TerminateProcess does. Everything the
// handler reads is written before it is counted.
#include "packer/interrupt_cleanup.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "packer/windows_path.h"

namespace {

// A pack makes a file or two beside its output.
const size_t max_noted_paths = 16;
// The longest path the wide calls take, terminator included.
const size_t max_noted_path_units = 32768;
// The status the system's own handler ends a process with on Ctrl+C.
const UINT interrupted_exit_status = 0xC000013A;  // STATUS_CONTROL_C_EXIT

struct noted_path {
    wchar_t path[max_noted_path_units];
    bool directory;
};

noted_path noted[max_noted_paths];
volatile LONG noted_count = 0;
volatile LONG cleaning = 0;

void note(const std::string &path, bool directory)
{
    LONG at = noted_count;
    std::wstring wide = wide_path(path);
    if ((size_t)at >= max_noted_paths || !path_fits_cleanup(path)) {
        fprintf(stderr, "ombrix-pack: internal limit: cannot note '%s' for removal on an interrupt\n", path.c_str());
        abort();
    }
    memcpy(noted[at].path, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    noted[at].directory = directory;
    MemoryBarrier();
    InterlockedExchange(&noted_count, at + 1);
}

BOOL WINAPI on_console_event(DWORD)
{
    // One cleanup: a second event waits for the first to end the process.
    if (InterlockedExchange(&cleaning, 1) != 0) {
        Sleep(INFINITE);
        return TRUE;
    }
    LONG count = noted_count;
    MemoryBarrier();
    for (LONG i = count; i-- > 0;) {
        if (!noted[i].directory)
            DeleteFileW(noted[i].path);
    }
    for (LONG i = count; i-- > 0;) {
        if (noted[i].directory)
            RemoveDirectoryW(noted[i].path);
    }
    // Not ExitProcess: that would run the C runtime's exit code on this
    // thread while the main thread is still working.
    TerminateProcess(GetCurrentProcess(), interrupted_exit_status);
    return TRUE;
}

}  // namespace

void install_interrupt_cleanup()
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void note_file_to_remove(const std::string &path)
{
    note(path, false);
}

void note_directory_to_remove(const std::string &path)
{
    note(path, true);
}

bool path_fits_cleanup(const std::string &path)
{
    std::wstring wide = wide_path(path);
    return !wide.empty() && wide.size() < max_noted_path_units;
}

void forget_paths_to_remove()
{
    InterlockedExchange(&noted_count, 0);
}
