// Helper program for launch_child_and_wait's published variables: runs the
// real function in a process of its own, where the executable path cache is
// still empty, with the module path faked to argv[1] and a CreateProcessW
// that prints the two variables the copy would inherit and then fails with
// ERROR_ACCESS_DENIED. The launcher's own report and status 2 follow.
#include <windows.h>

#include <string>

#include "child/child_launch.h"
#include "launcher/launcher_state.h"
#include "launcher/platform.h"

static const wchar_t *faked_module_path = L"";

static DWORD WINAPI fake_module_file_name(HMODULE, LPWSTR buffer, DWORD size)
{
    DWORD length = (DWORD)wcslen(faked_module_path);
    if (length >= size)
        return 0;
    wcscpy(buffer, faked_module_path);
    return length;
}

static std::string hex_units(const std::wstring &text)
{
    std::string out;
    char unit[8];
    for (wchar_t c : text) {
        snprintf(unit, sizeof unit, "%04x", (unsigned)c);
        out += unit;
    }
    return out;
}

static void print_variable(const char *key, const wchar_t *name)
{
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    std::string line = std::string(key) + "=";
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        line += "absent";
    else
        line += hex_units(std::wstring(value, length));
    line += "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), (DWORD)line.size(), &written, NULL);
}

static BOOL WINAPI fake_create_process(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                       LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION)
{
    print_variable("DIRECTORY", L"OMBRIX_ONEFILE_DIRECTORY");
    print_variable("ARGV0", L"OMBRIX_ORIGINAL_ARGV0");
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2)
        return 100;
    faked_module_path = argv[1];
    platform.GetModuleFileNameW = fake_module_file_name;
    platform.CreateProcessW = fake_create_process;
    launcher_state.argument_count = argc;
    launcher_state.argument_vector = argv;
    return launch_child_and_wait();
}
