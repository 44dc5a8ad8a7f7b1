// Test support under Wine: Unix symbolic links and owners, made from the
// Windows side. Wine 8 cannot make a link itself (CreateSymbolicLinkW is a
// stub that does nothing), but it starts Unix programs through CreateProcessW,
// and it reports a Unix link to a directory as a directory with
// FILE_ATTRIBUTE_REPARSE_POINT: what an application, a plug-in or an
// installer running beside Wine would leave behind.
#pragma once

#include <windows.h>
#include <aclapi.h>

#include <string>

#include "tests/support/process_runner.h"

// How long a Unix program's effect is waited for: it shows a moment after
// the start, later on a loaded machine; a check that sees it returns at once.
const DWORD unix_effect_bound_ms = 30000;
const DWORD unix_effect_poll_ms = 20;

template <typename Check>
inline bool wait_for_unix_effect(Check seen)
{
    ULONGLONG start = GetTickCount64();
    for (;;) {
        if (seen())
            return true;
        if (GetTickCount64() - start >= unix_effect_bound_ms)
            return false;
        Sleep(unix_effect_poll_ms);
    }
}

// The Unix path of a Windows path (wine_get_unix_file_name); empty off Wine.
inline std::string unix_path_of(const std::wstring &path)
{
    typedef char *(CDECL * function)(LPCWSTR);
    function unix_name = (function)(void *)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (unix_name == NULL)
        return "";
    char *name = unix_name(path.c_str());
    if (name == NULL)
        return "";
    std::string result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Runs a Unix program with arguments (no quoting needed: no blanks in
// them) and waits a little for it to be done; Wine's handle to a Unix
// process does not report its end reliably, so callers check the effect.
inline bool run_unix_program(const wchar_t *program, const std::wstring &arguments)
{
    std::wstring line = std::wstring(program) + L" " + arguments;
    std::wstring windows_program = std::wstring(L"Z:") + program;
    for (wchar_t &unit : windows_program) {
        if (unit == L'/')
            unit = L'\\';
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!create_process_retrying(windows_program.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                                 &started))
        return false;
    WaitForSingleObject(started.hProcess, 10000);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

inline std::wstring widened(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

// Makes link a Unix symbolic link to target (both Windows paths; target may
// lie anywhere, link's directory must exist). True once the link is there.
inline bool make_unix_link(const std::wstring &target, const std::wstring &link)
{
    std::string target_unix = unix_path_of(target), link_unix = unix_path_of(link);
    if (target_unix.empty() || link_unix.empty())
        return false;
    if (!run_unix_program(L"/bin/ln", L"-s " + widened(target_unix) + L" " + widened(link_unix)))
        return false;
    return wait_for_unix_effect([&link] { return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

// Removes the Unix symbolic link at link (never what it points to). True
// once it is gone.
inline bool remove_unix_link(const std::wstring &link)
{
    std::string link_unix = unix_path_of(link);
    if (link_unix.empty() || !run_unix_program(L"/bin/rm", L"-f " + widened(link_unix)))
        return false;
    return wait_for_unix_effect([&link] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

// Whether Wine reports path as owned by the account the test runs as.
inline bool owned_by_this_account(const std::wstring &path)
{
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    BYTE user[256];
    DWORD size = 0;
    BOOL asked = GetTokenInformation(token, TokenUser, user, sizeof user, &size);
    CloseHandle(token);
    PSID owner = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (!asked || GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, NULL, NULL,
                                        NULL, &descriptor) != ERROR_SUCCESS)
        return false;
    bool same = owner != NULL && EqualSid(owner, ((TOKEN_USER *)user)->User.Sid);
    LocalFree(descriptor);
    return same;
}

// Gives path to another Unix account (nobody), which Wine reports as the
// anonymous logon: a directory someone else made. True once Wine reports
// the change; false where it cannot be made (chown needs root).
inline bool give_to_another_account(const std::wstring &path)
{
    std::string unix = unix_path_of(path);
    if (unix.empty() || !run_unix_program(L"/bin/chown", L"nobody " + widened(unix)))
        return false;
    return wait_for_unix_effect([&path] { return !owned_by_this_account(path); });
}
