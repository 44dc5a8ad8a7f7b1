// The seam between the launcher and the Win32 calls whose failures matter.
// Every such call goes through the `platform` table; tests replace entries to
// make chosen calls fail or to count them, then call platform_reset().
//
// Not every default entry is imported: shell32's two calls load shell32 from
// the system directory on first use (it pulls in user32, gdi32, ole32 and
// more, which neither process otherwise needs at start), and the native
// calls are looked up in ntdll, which the import libraries do not cover.
#pragma once

#include <windows.h>
#include <winternl.h>
#include <accctrl.h>

struct platform_call_table {
    DWORD(WINAPI *FormatMessageA)(DWORD, LPCVOID, DWORD, DWORD, LPSTR, DWORD, va_list *);
    DWORD(WINAPI *GetEnvironmentVariableW)(LPCWSTR, LPWSTR, DWORD);
    BOOL(WINAPI *SetEnvironmentVariableW)(LPCWSTR, LPCWSTR);
    DWORD(WINAPI *GetTempPathW)(DWORD, LPWSTR);
    HRESULT(WINAPI *SHGetFolderPathW)(HWND, int, HANDLE, DWORD, LPWSTR);
    HANDLE(WINAPI *CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI *WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI *CreateDirectoryW)(LPCWSTR, LPSECURITY_ATTRIBUTES);
    DWORD(WINAPI *GetModuleFileNameW)(HMODULE, LPWSTR, DWORD);
    DWORD(WINAPI *GetShortPathNameW)(LPCWSTR, LPWSTR, DWORD);
    HANDLE(WINAPI *OpenProcess)(DWORD, BOOL, DWORD);
    BOOL(WINAPI *SetConsoleCtrlHandler)(PHANDLER_ROUTINE, BOOL);
    BOOL(WINAPI *CreateProcessW)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                                 LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);
    DWORD(WINAPI *WaitForSingleObject)(HANDLE, DWORD);
    BOOL(WINAPI *GetExitCodeProcess)(HANDLE, LPDWORD);
    BOOL(WINAPI *TerminateProcess)(HANDLE, UINT);
    DWORD(WINAPI *ResumeThread)(HANDLE);
    DWORD(WINAPI *GetFileAttributesW)(LPCWSTR);
    void(WINAPI *Sleep)(DWORD);
    HMODULE(WINAPI *LoadLibraryExW)(LPCWSTR, HANDLE, DWORD);
    LPWSTR *(WINAPI *CommandLineToArgvW)(LPCWSTR, int *);
    FARPROC(WINAPI *GetProcAddress)(HMODULE, LPCSTR);
    BOOL(WINAPI *CloseHandle)(HANDLE);
    // The parent check: another process's image path, read with the least
    // rights, and the id of this process's creator (looked up in ntdll when
    // called).
    BOOL(WINAPI *QueryFullProcessImageNameW)(HANDLE, DWORD, LPWSTR, PDWORD);
    NTSTATUS(WINAPI *NtQueryInformationProcess)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    // The relaunched copy's DLL search for the application's own loads.
    BOOL(WINAPI *SetDefaultDllDirectories)(DWORD);
    // The code page a path in a message is written in.
    BOOL(WINAPI *GetConsoleMode)(HANDLE, LPDWORD);
    UINT(WINAPI *GetConsoleOutputCP)(void);
    UINT(WINAPI *GetACP)(void);
    // The removal of the target directory: opens relative to an open
    // directory, one directory entry at a time, a handle's name, its
    // attributes, attributes cleared and the delete disposition set by handle.
    NTSTATUS(NTAPI *NtOpenFile)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG);
    NTSTATUS(NTAPI *NtQueryDirectoryFile)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                          FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);
    NTSTATUS(NTAPI *NtQueryObject)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    BOOL(WINAPI *GetFileInformationByHandleEx)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
    BOOL(WINAPI *SetFileInformationByHandle)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
    // The private target directory: the token's owner, user and integrity
    // level, and the owner of the directory the relaunched copy loads from.
    BOOL(WINAPI *GetTokenInformation)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
    DWORD(WINAPI *GetSecurityInfo)(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID *, PSID *, PACL *, PACL *,
                                   PSECURITY_DESCRIPTOR *);
};

extern platform_call_table platform;

// Puts every entry back to the real Win32 function.
void platform_reset(void);

// Whether the launcher runs under Wine, which differs from Windows in two
// ways the launcher must allow for: it opens what a Unix symbolic link points
// to even when asked for the link itself (FILE_OPEN_REPARSE_POINT), and it
// keeps no security descriptor for a file, reporting the owner from the Unix
// account instead.
bool running_under_wine(void);
