// Entry of the guard_probe launcher: packed like any launcher, with this
// object in place of launcher_entry.o. Before the launcher runs, it makes the
// parent check's platform calls fail as OMBRIX_TEST_PARENT_FAULT says, in
// every process of the run (only a relaunched copy checks a parent), and
// appends one line per start to the file OMBRIX_TEST_START_LOG.
//
//   open       OpenProcess fails with ERROR_ACCESS_DENIED
//   query      QueryFullProcessImageNameW fails with ERROR_PARTIAL_COPY
//   resolve    the final-path opens (CreateFileW with no access rights)
//              fail with ERROR_SHARING_VIOLATION, and the parent's image
//              path comes back in upper case, a form of the same file that
//              only the final path reconciles
//   unresolved the same failing opens, the image path as the system gives it
//   creator    this process's creator cannot be learnt, and OpenProcess
//              fails as for "open"
//
// A fifth start ends at once with status 97: a launcher that relaunches
// itself without end stops there instead of filling the disk.
#include <windows.h>

#include <string>

#include "launcher/launcher_main.h"
#include "launcher/platform.h"

static const int start_limit = 4;
static const DWORD runaway_status = 97;

static std::wstring variable(const wchar_t *name)
{
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
}

// Appends "start <pid>" to the log; false once the log holds start_limit
// lines already.
static bool log_start(const std::wstring &log)
{
    HANDLE file = CreateFileW(log.c_str(), GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return true;
    char text[4096];
    DWORD got = 0;
    int lines = 0;
    while (ReadFile(file, text, sizeof text, &got, NULL) && got > 0) {
        for (DWORD i = 0; i < got; i++)
            lines += text[i] == '\n';
    }
    bool within = lines < start_limit;
    if (within) {
        std::string line = "start " + std::to_string(GetCurrentProcessId()) + "\n";
        DWORD written = 0;
        WriteFile(file, line.data(), (DWORD)line.size(), &written, NULL);
    }
    CloseHandle(file);
    return within;
}

static HANDLE WINAPI denied_open_process(DWORD, BOOL, DWORD)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return NULL;
}

static BOOL WINAPI failing_image_name(HANDLE, DWORD, LPWSTR, PDWORD)
{
    SetLastError(ERROR_PARTIAL_COPY);
    return FALSE;
}

static BOOL WINAPI upper_case_image_name(HANDLE process, DWORD flags, LPWSTR path, PDWORD size)
{
    if (!QueryFullProcessImageNameW(process, flags, path, size))
        return FALSE;
    CharUpperBuffW(path, *size);
    return TRUE;
}

static HANDLE WINAPI failing_final_path_open(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                             DWORD disposition, DWORD flags, HANDLE template_file)
{
    if (access == 0 && disposition == OPEN_EXISTING && flags == FILE_ATTRIBUTE_NORMAL) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path, access, share, security, disposition, flags, template_file);
}

static NTSTATUS WINAPI failing_process_query(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG)
{
    return (NTSTATUS)0xC0000022;  // STATUS_ACCESS_DENIED
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    std::wstring log = variable(L"OMBRIX_TEST_START_LOG");
    if (!log.empty() && !log_start(log))
        ExitProcess(runaway_status);

    std::wstring fault = variable(L"OMBRIX_TEST_PARENT_FAULT");
    if (fault == L"open") {
        platform.OpenProcess = denied_open_process;
    } else if (fault == L"query") {
        platform.QueryFullProcessImageNameW = failing_image_name;
    } else if (fault == L"resolve") {
        platform.QueryFullProcessImageNameW = upper_case_image_name;
        platform.CreateFileW = failing_final_path_open;
    } else if (fault == L"unresolved") {
        platform.CreateFileW = failing_final_path_open;
    } else if (fault == L"creator") {
        platform.NtQueryInformationProcess = failing_process_query;
        platform.OpenProcess = denied_open_process;
    }
    return launcher_main();
}
