// Test application for the fault tests: a relaunched copy that stays alive
// until the test has done its part (killed it, or opened one of its files).
//
//   main.dll wait INFO READY GO
//     writes its process id and its main DLL's path to the file INFO (UTF-16,
//     one per line), sets the named event READY, then waits for the named
//     event GO and returns 23. If GO does not come within a minute it returns
//     99, so a failed test never leaves it behind for long.
#include <windows.h>

#include <string>

static const DWORD go_wait_ms = 60000;

static bool write_info(const wchar_t *path, const wchar_t *main_dll_path)
{
    std::wstring text = std::to_wstring(GetCurrentProcessId()) + L"\n" + main_dll_path + L"\n";
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, text.data(), (DWORD)(text.size() * sizeof(wchar_t)), &written, NULL);
    CloseHandle(file);
    return ok != FALSE;
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *main_dll_path)
{
    if (argc < 5 || std::wstring(argv[1]) != L"wait")
        return 98;
    if (!write_info(argv[2], main_dll_path))
        return 97;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
    HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, argv[4]);
    if (ready == NULL || go == NULL)
        return 96;
    SetEvent(ready);
    return WaitForSingleObject(go, go_wait_ms) == WAIT_OBJECT_0 ? 23 : 99;
}
