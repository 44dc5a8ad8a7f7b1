// Test helper: Ctrl+C for a program in a console of its own, the way a user
// interrupts it. "console_interrupt.exe WATCH COMMAND-LINE" starts the
// command line in a new console, waits until a file matching WATCH (a path
// whose components may hold wildcards, e.g. "out\.ombrix-pack-*" or
// "temp\onefile_*\data\big.bin") has reached a size (the program is busy
// writing), then joins that console and sends it Ctrl+C. It prints the
// program's exit code in hex ("exit 0xC000013A") and exits 0, or prints what
// went wrong and exits 1.
//
// Wine delivers console events only to processes of the console the sender
// is attached to, and refuses them from a process whose console is a
// pipe's: hence the new console and the attach.
#include <windows.h>

#include <stdio.h>

#include <string>

namespace {

// How long the program may take to start writing, and to end after Ctrl+C.
const DWORD start_bound_ms = 60000;
const DWORD end_bound_ms = 30000;
const DWORD poll_ms = 20;
const int start_attempts = 3;
const DWORD start_retry_pause_ms = 200;
// Written far enough that the program is inside its long work.
const ULONGLONG busy_bytes = 1 << 20;

// Whether a file matching pattern has reached busy_bytes: the first
// component with a wildcard is listed, and each match taken further with
// the rest of the pattern.
bool writing_started(const std::wstring &pattern)
{
    size_t wildcard = pattern.find_first_of(L"*?");
    if (wildcard == std::wstring::npos)
        wildcard = pattern.size();
    size_t component_end = pattern.find(L'\\', wildcard);
    std::wstring listed = pattern.substr(0, component_end);
    std::wstring parent = listed.substr(0, listed.rfind(L'\\') + 1);
    std::wstring rest = component_end == std::wstring::npos ? L"" : pattern.substr(component_end);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(listed.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool busy = false;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (!rest.empty()) {
            busy = busy || ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && writing_started(parent + name + rest));
        } else {
            ULONGLONG size = (ULONGLONG)found.nFileSizeHigh << 32 | found.nFileSizeLow;
            busy = busy || size >= busy_bytes;
        }
    } while (!busy && FindNextFileW(search, &found));
    FindClose(search);
    return busy;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3) {
        printf("usage: console_interrupt WATCH COMMAND-LINE\n");
        return 1;
    }
    std::wstring watched = argv[1], command_line = argv[2];
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // Tried again a moment later, as the test runner does: Wine has refused
    // a start under load that it took then.
    for (int attempt = 1; !CreateProcessW(NULL, &command_line[0], NULL, NULL, FALSE, CREATE_NEW_CONSOLE, NULL, NULL,
                                          &startup, &process);
         attempt++) {
        DWORD error = GetLastError();
        if (attempt == start_attempts) {
            printf("cannot start the program: error %lu\n", error);
            return 1;
        }
        fprintf(stderr, "cannot start the program (attempt %d of %d): error %lu\n", attempt, start_attempts, error);
        Sleep(start_retry_pause_ms);
    }
    CloseHandle(process.hThread);
    bool started = false;
    for (DWORD waited = 0; waited < start_bound_ms && !started; waited += poll_ms) {
        started = writing_started(watched);
        if (!started && WaitForSingleObject(process.hProcess, poll_ms) == WAIT_OBJECT_0)
            break;
    }
    if (!started) {
        printf("the program never started writing\n");
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    // Our own handler ignores the event we send to the whole console.
    FreeConsole();
    if (!AttachConsole(process.dwProcessId) || !SetConsoleCtrlHandler(NULL, TRUE) ||
        !GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        printf("cannot send Ctrl+C: error %lu\n", GetLastError());
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    if (WaitForSingleObject(process.hProcess, end_bound_ms) != WAIT_OBJECT_0) {
        printf("the program did not end after Ctrl+C\n");
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    printf("exit 0x%08lX\n", code);
    return 0;
}
