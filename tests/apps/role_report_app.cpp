// Test application for the role tests: run_code reports, one "KEY=value"
// line each in UTF-8, the handshake variables the relaunched copy inherited,
// the executable of the process OMBRIX_ONEFILE_PARENT names, and the path of
// the main DLL it was loaded from. An unset variable reads "<unset>".
#include <windows.h>
#include <psapi.h>

#include <stdlib.h>

#include <string>

static void write_line(const char *key, const std::wstring &value)
{
    std::string line = std::string(key) + "=";
    if (!value.empty()) {
        int n = WideCharToMultiByte(CP_UTF8, 0, value.data(), (int)value.size(), NULL, 0, NULL, NULL);
        std::string utf8(n, 0);
        WideCharToMultiByte(CP_UTF8, 0, value.data(), (int)value.size(), &utf8[0], n, NULL, NULL);
        line += utf8;
    }
    line += "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), (DWORD)line.size(), &written, NULL);
}

static std::wstring variable(const wchar_t *name)
{
    wchar_t value[32768];
    SetLastError(0);
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return L"<unset>";
    return std::wstring(value, length < 32768 ? length : 0);
}

static std::wstring executable_of(const std::wstring &process_id)
{
    DWORD id = wcstoul(process_id.c_str(), NULL, 10);
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
    if (process == NULL)
        return L"<none>";
    wchar_t path[4097];
    DWORD length = K32GetModuleFileNameExW(process, NULL, path, 4097);
    CloseHandle(process);
    return std::wstring(path, length);
}

extern "C" __declspec(dllexport) int run_code(int, wchar_t **, const wchar_t *main_dll_path)
{
    std::wstring parent = variable(L"OMBRIX_ONEFILE_PARENT");
    write_line("PARENT", parent);
    write_line("PARENT_EXE", executable_of(parent));
    write_line("TIME_US", variable(L"OMBRIX_ONEFILE_TIME_US"));
    write_line("RANDOM", variable(L"OMBRIX_ONEFILE_RANDOM"));
    write_line("START", variable(L"OMBRIX_ONEFILE_START"));
    write_line("MAIN_DLL", main_dll_path);
    return 0;
}
