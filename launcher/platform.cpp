// Default entries of the platform seam: the real Win32 functions, imported,
// or for shell32 and ntdll reached on first use through the small loaders
// below.
#include "launcher/platform.h"

#include <aclapi.h>
#include <shlobj.h>

#include <atomic>

// A function of a system library, looked up once and kept; NULL when the
// library or the function is missing. Safe on any thread: two threads that
// race store the same address.
static FARPROC cached_function(std::atomic<FARPROC> *cache, HMODULE (*library)(void), const char *name)
{
    // An address found once is returned without touching the library again. A lookup that found
    // nothing stores NULL, which reads the same as "not yet looked up", so a missing function is
    // searched for again on every call.
    FARPROC found = cache->load(std::memory_order_acquire);
    if (found != NULL)
        return found;
    HMODULE module = library();
    // Nothing is stored here, so the library is asked for again on the next call.
    if (module == NULL)
        return NULL;
    found = GetProcAddress(module, name);
    cache->store(found, std::memory_order_release);
    return found;
}

// shell32 from the system directory only, so a shell32.dll beside the
// executable or in the current directory is never the one loaded.
static HMODULE shell32_module(void)
{
    // Zero-initialized as a static, so NULL before the first call. A failed load also stores NULL,
    // and the next call tries the load again.
    static std::atomic<HMODULE> module;
    HMODULE loaded = module.load(std::memory_order_acquire);
    if (loaded == NULL) {
        // LOAD_LIBRARY_SEARCH_SYSTEM32 limits the search to the system directory, whatever
        // SetDllDirectoryW or SetDefaultDllDirectories have set.
        loaded = LoadLibraryExW(L"shell32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
        module.store(loaded, std::memory_order_release);
    }
    return loaded;
}

// Mapped into every process before its first instruction runs.
static HMODULE ntdll_module(void)
{
    // GetModuleHandleW adds no reference, so there is nothing to release.
    return GetModuleHandleW(L"ntdll.dll");
}

// One cache per wrapped function, so each name is looked up at most once after it has been found.
static std::atomic<FARPROC> shell_folder_path, shell_command_line_to_argv;
static std::atomic<FARPROC> native_open_file, native_query_directory_file, native_query_object;

static HRESULT WINAPI first_use_SHGetFolderPathW(HWND window, int folder, HANDLE token, DWORD flags, LPWSTR path)
{
    typedef HRESULT(WINAPI * function)(HWND, int, HANDLE, DWORD, LPWSTR);
    function real = (function)(void *)cached_function(&shell_folder_path, shell32_module, "SHGetFolderPathW");
    // E_FAIL is a failing HRESULT, so a caller's ordinary failure path runs when shell32 or the
    // function is missing.
    if (real == NULL)
        return E_FAIL;
    return real(window, folder, token, flags, path);
}

static LPWSTR *WINAPI first_use_CommandLineToArgvW(LPCWSTR line, int *count)
{
    typedef LPWSTR *(WINAPI * function)(LPCWSTR, int *);
    function real = (function)(void *)cached_function(&shell_command_line_to_argv, shell32_module,
                                                       "CommandLineToArgvW");
    if (real == NULL) {
        // CommandLineToArgvW reports failure through GetLastError, so a caller that reads it after
        // NULL gets this code instead of a stale one.
        SetLastError(ERROR_PROC_NOT_FOUND);
        return NULL;
    }
    return real(line, count);
}

static NTSTATUS NTAPI first_use_NtOpenFile(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                           PIO_STATUS_BLOCK io, ULONG share, ULONG options)
{
    typedef NTSTATUS(NTAPI * function)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG);
    function real = (function)(void *)cached_function(&native_open_file, ntdll_module, "NtOpenFile");
    // Any negative NTSTATUS is a failure, so callers that test the status sign treat a missing
    // function as a failed call.
    if (real == NULL)
        return (NTSTATUS)0xC0000002L;  // STATUS_NOT_IMPLEMENTED
    return real(handle, access, attributes, io, share, options);
}

static NTSTATUS NTAPI first_use_NtQueryDirectoryFile(HANDLE handle, HANDLE event, PIO_APC_ROUTINE routine,
                                                     PVOID context, PIO_STATUS_BLOCK io, PVOID information,
                                                     ULONG length, FILE_INFORMATION_CLASS information_class,
                                                     BOOLEAN single_entry, PUNICODE_STRING file_name,
                                                     BOOLEAN restart)
{
    typedef NTSTATUS(NTAPI * function)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                       FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);
    function real =
        (function)(void *)cached_function(&native_query_directory_file, ntdll_module, "NtQueryDirectoryFile");
    if (real == NULL)
        return (NTSTATUS)0xC0000002L;  // STATUS_NOT_IMPLEMENTED
    return real(handle, event, routine, context, io, information, length, information_class, single_entry, file_name,
                restart);
}

static NTSTATUS NTAPI first_use_NtQueryObject(HANDLE handle, OBJECT_INFORMATION_CLASS information_class,
                                              PVOID information, ULONG length, PULONG returned)
{
    typedef NTSTATUS(NTAPI * function)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    function real = (function)(void *)cached_function(&native_query_object, ntdll_module, "NtQueryObject");
    if (real == NULL)
        return (NTSTATUS)0xC0000002L;  // STATUS_NOT_IMPLEMENTED
    return real(handle, information_class, information, length, returned);
}

static std::atomic<FARPROC> native_query_information_process;

static NTSTATUS NTAPI first_use_NtQueryInformationProcess(HANDLE process, PROCESSINFOCLASS information_class,
                                                          PVOID information, ULONG length, PULONG returned)
{
    typedef NTSTATUS(NTAPI * function)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    function real = (function)(void *)cached_function(&native_query_information_process, ntdll_module,
                                                       "NtQueryInformationProcess");
    // A negative status. parent_check's may_be_creator takes any negative status as "creator
    // unknown" and so still guards against a relaunch chain.
    if (real == NULL)
        return (NTSTATUS)0xC000007AL;  // STATUS_PROCEDURE_NOT_FOUND
    return real(process, information_class, information, length, returned);
}

// Aggregate initialization matches entries to fields by position, so this order must follow the
// member order of platform_call_table exactly. A swap of two entries with the same signature would
// compile and call the wrong function.
static const platform_call_table real_platform = {
    FormatMessageA,
    GetEnvironmentVariableW,
    SetEnvironmentVariableW,
    GetTempPathW,
    first_use_SHGetFolderPathW,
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
    ResumeThread,
    GetFileAttributesW,
    Sleep,
    LoadLibraryExW,
    first_use_CommandLineToArgvW,
    GetProcAddress,
    CloseHandle,
    QueryFullProcessImageNameW,
    first_use_NtQueryInformationProcess,
    SetDefaultDllDirectories,
    GetConsoleMode,
    GetConsoleOutputCP,
    GetACP,
    first_use_NtOpenFile,
    first_use_NtQueryDirectoryFile,
    first_use_NtQueryObject,
    GetFileInformationByHandleEx,
    SetFileInformationByHandle,
    GetTokenInformation,
    GetSecurityInfo,
};

// A writable copy, so single entries can be replaced at run time. Every call site goes through
// this table rather than the imports.
platform_call_table platform = real_platform;

void platform_reset(void)
{
    // Copies every entry back, undoing all replacements at once.
    platform = real_platform;
}

bool running_under_wine(void)
{
    // Wine's ntdll exports its version; Windows' never has.
    static const bool wine = GetProcAddress(ntdll_module(), "wine_get_version") != NULL;
    return wine;
}
