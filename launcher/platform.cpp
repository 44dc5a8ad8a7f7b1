// Default entries of the platform seam: the real Win32 functions.
#include "launcher/platform.h"

#include <shlobj.h>

typedef NTSTATUS(WINAPI *query_process_function)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

// ntdll's NtQueryInformationProcess, looked up when called (once per process)
// rather than imported: the launcher links no ntdll import library. ntdll is
// loaded in every process, so only a missing export fails, reported as
// STATUS_PROCEDURE_NOT_FOUND.
static NTSTATUS WINAPI query_information_process(HANDLE process, PROCESSINFOCLASS information_class,
                                                 PVOID information, ULONG length, PULONG returned)
{
    const NTSTATUS procedure_not_found = (NTSTATUS)0xC000007A;
    query_process_function query = (query_process_function)(void *)GetProcAddress(
        GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess");
    if (query == NULL)
        return procedure_not_found;
    return query(process, information_class, information, length, returned);
}

static const platform_call_table real_platform = {
    FormatMessageA,
    GetEnvironmentVariableW,
    SetEnvironmentVariableW,
    GetTempPathW,
    SHGetFolderPathW,
    CreateFileW,
    WriteFile,
    CreateDirectoryW,
    GetModuleFileNameW,
    GetShortPathNameW,
    OpenProcess,
    SetConsoleCtrlHandler,
    CreateProcessW,
    WaitForSingleObject,
    GetExitCodeProcess,
    TerminateProcess,
    SHFileOperationW,
    GetFileAttributesW,
    Sleep,
    LoadLibraryExW,
    CommandLineToArgvW,
    GetProcAddress,
    CloseHandle,
    QueryFullProcessImageNameW,
    query_information_process,
    SetDefaultDllDirectories,
    GetConsoleMode,
    GetConsoleOutputCP,
    GetACP,
};

platform_call_table platform = real_platform;

void platform_reset(void)
{
    platform = real_platform;
}
