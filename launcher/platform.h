// The seam between the launcher and the Win32 calls whose failures matter.
// Every such call goes through the `platform` table; tests replace entries to
// make chosen calls fail or to count them, then call platform_reset().
#pragma once

#include <windows.h>
#include <shellapi.h>
#include <winternl.h>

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
    int(WINAPI *SHFileOperationW)(LPSHFILEOPSTRUCTW);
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
};

extern platform_call_table platform;

// Puts every entry back to the real Win32 function.
void platform_reset(void);
