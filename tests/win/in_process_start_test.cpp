// start_application_in_process under Wine, in-process, with the test
// applications built into the fixture directory: run_code receives the
// argument count, the argument vector and the main DLL's path and its result
// comes back; the main DLL is loaded with the described search flags, after
// the process's default search for later loads by name is set; a missing
// DLL, a missing run_code and a refused default search end with their
// reports and status 2.
#include <gtest/gtest.h>

#include <windows.h>

#include <string.h>

#include <string>

#include "launcher/in_process_start.h"
#include "launcher/launcher_state.h"
#include "launcher/platform.h"
#include "tests/support/process_runner.h"
#include "tests/win/relaunch_test_support.h"

namespace {

DWORD load_flags;
std::wstring loaded_path;
int default_search_calls;
DWORD default_search_flags;
bool default_search_set_before_load;

HMODULE WINAPI recording_load_library(LPCWSTR path, HANDLE file, DWORD flags)
{
    load_flags = flags;
    loaded_path = path;
    default_search_set_before_load = default_search_calls > 0;
    return LoadLibraryExW(path, file, flags);
}

// Recorded, not passed on: the test program keeps its own search order (the
// end-to-end tests show the real one at work).
BOOL WINAPI recording_default_directories(DWORD flags)
{
    default_search_calls++;
    default_search_flags = flags;
    return TRUE;
}

BOOL WINAPI refused_default_directories(DWORD)
{
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

wchar_t program[] = L"C:\\Apps\\tool.exe";
wchar_t first[] = L"one";
wchar_t second[] = L"two words";
wchar_t *argument_vector[] = {program, first, second, NULL};

class InProcessStart : public testing::Test {
protected:
    void SetUp() override
    {
        platform_reset();
        platform.LoadLibraryExW = recording_load_library;
        platform.SetDefaultDllDirectories = recording_default_directories;
        load_flags = 0;
        loaded_path.clear();
        default_search_calls = 0;
        default_search_flags = 0;
        default_search_set_before_load = false;
        memset(launcher_state.target_directory, 0, sizeof launcher_state.target_directory);
        wcscpy(launcher_state.target_directory, current_directory().c_str());
        launcher_state.argument_count = 3;
        launcher_state.argument_vector = argument_vector;
    }
    void TearDown() override { platform_reset(); }

    static void main_dll(const wchar_t *name)
    {
        memset(launcher_state.first_entry_path, 0, sizeof launcher_state.first_entry_path);
        wcscpy(launcher_state.first_entry_path, (current_directory() + L"\\" + name).c_str());
    }
};

TEST_F(InProcessStart, CallsRunCodeWithTheArgumentsAndReturnsItsResult)
{
    main_dll(L"relaunch_record_app.dll");
    EXPECT_EQ(start_application_in_process(), 43);

    EXPECT_EQ(load_flags, 0x0D00u);
    EXPECT_EQ(loaded_path, launcher_state.first_entry_path);
    // Later loads by name: the added directories and System32 only.
    EXPECT_EQ(default_search_calls, 1);
    EXPECT_EQ(default_search_flags, 0x0C00u);
    EXPECT_TRUE(default_search_set_before_load);

    HMODULE app = GetModuleHandleW(launcher_state.first_entry_path);
    ASSERT_NE(app, nullptr);
    auto count = (int (*)(void))(void *)GetProcAddress(app, "recorded_argument_count");
    auto vector = (wchar_t **(*)(void))(void *)GetProcAddress(app, "recorded_argument_vector");
    auto path = (const wchar_t *(*)(void))(void *)GetProcAddress(app, "recorded_main_dll_path");
    ASSERT_TRUE(count && vector && path);
    EXPECT_EQ(count(), 3);
    // The C runtime's vector and the launcher's own path, not copies.
    EXPECT_EQ(vector(), argument_vector);
    EXPECT_EQ(path(), launcher_state.first_entry_path);
}

TEST_F(InProcessStart, DllWithoutRunCodeReportsTheMissingEntryPoint)
{
    main_dll(L"relaunch_no_entry_app.dll");
    captured_stream output(1);
    process_end_record end = run_catching_end([] { start_application_in_process(); });
    std::string text = output.finish();
    EXPECT_TRUE(end.ended);
    EXPECT_FALSE(end.abnormal);
    EXPECT_EQ(end.status, 2);
    EXPECT_EQ(without_carriage_returns(text), "Error, DLL entry point not found.\n");
    // It got that far only after the DLL was loaded.
    EXPECT_NE(GetModuleHandleW(launcher_state.first_entry_path), nullptr);
}

TEST_F(InProcessStart, MissingDllReportsTheLoadFailureWithTheSystemError)
{
    main_dll(L"no_such_directory\\main.dll");
    captured_stream error(2);
    process_end_record end = run_catching_end([] { start_application_in_process(); });
    std::string text = error.finish();
    EXPECT_TRUE(end.ended);
    EXPECT_FALSE(end.abnormal);
    EXPECT_EQ(end.status, 2);
    EXPECT_EQ(text.rfind("Error, load DLL. ([Error ", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 2), ")\n") << text;
}

TEST_F(InProcessStart, RefusedDefaultSearchStopsTheStartBeforeAnyLoad)
{
    platform.SetDefaultDllDirectories = refused_default_directories;
    main_dll(L"relaunch_record_app.dll");
    captured_stream error(2);
    process_end_record end = run_catching_end([] { start_application_in_process(); });
    std::string text = error.finish();
    EXPECT_TRUE(end.ended && !end.abnormal && end.status == 2);
    EXPECT_EQ(without_carriage_returns(text),
              "Error, load DLL. ([Error 87] " + system_error_text(ERROR_INVALID_PARAMETER) + ")\n");
    EXPECT_TRUE(loaded_path.empty()) << "loaded with the executable's folder still searched";
}

}  // namespace
