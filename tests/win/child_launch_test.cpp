// launch_child_and_wait under Wine, in-process: what CreateProcessW gets and
// what the copy inherits; the copy's exit code passed on unchanged (a stand-in
// child, argument_echo.exe, exits with a chosen code); the cleanup after the
// wait; a console event before the copy runs and a console cleanup that takes
// the handle during the wait; a failed start that reports and then removes
// the target directory. The published
// directory's shapes are checked through launch_probe.exe, a process of its
// own whose executable path is faked.
#include <gtest/gtest.h>

#include <windows.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "child/child_launch.h"
#include "child/command_line.h"
#include "child/console_cleanup.h"
#include "launcher/failed_start.h"
#include "launcher/launcher_state.h"
#include "launcher/process_end.h"
#include "launcher/platform.h"
#include "tests/support/process_runner.h"
#include "tests/win/relaunch_test_support.h"

namespace {

enum class start_mode { fail, run_echo };

struct recorded_start {
    int calls = 0;
    std::wstring application_name;
    std::wstring command_line;
    BOOL inherit_handles = FALSE;
    DWORD creation_flags = 0;
    void *environment = (void *)1;
    const wchar_t *current_directory = L"not null";
    bool security_attributes_null = false;
    STARTUPINFOW startup = {};
    HANDLE standard_handles[3] = {};  // GetStdHandle's at the time of the call
    std::wstring directory_variable;
    std::wstring argv0_variable;
};

start_mode mode;
recorded_start start;

std::wstring variable(const wchar_t *name)
{
    static wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return std::wstring(value, length);
}

BOOL WINAPI recording_create_process(LPCWSTR application, LPWSTR line, LPSECURITY_ATTRIBUTES process_security,
                                     LPSECURITY_ATTRIBUTES thread_security, BOOL inherit, DWORD flags,
                                     LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup_info,
                                     LPPROCESS_INFORMATION created)
{
    start.calls++;
    start.application_name = application;
    start.command_line = line;
    start.inherit_handles = inherit;
    start.creation_flags = flags;
    start.environment = environment;
    start.current_directory = directory;
    start.security_attributes_null = process_security == NULL && thread_security == NULL;
    start.startup = *startup_info;
    start.standard_handles[0] = GetStdHandle(STD_INPUT_HANDLE);
    start.standard_handles[1] = GetStdHandle(STD_OUTPUT_HANDLE);
    start.standard_handles[2] = GetStdHandle(STD_ERROR_HANDLE);
    start.directory_variable = variable(L"OMBRIX_ONEFILE_DIRECTORY");
    start.argv0_variable = variable(L"OMBRIX_ORIGINAL_ARGV0");
    if (mode == start_mode::fail) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The stand-in copy: same line and settings, another program.
    std::wstring echo = current_directory() + L"\\argument_echo.exe";
    return create_process_retrying(echo.c_str(), line, process_security, thread_security, inherit, flags, environment,
                                   directory, startup_info, created);
}

// The copy as this test sees it: a handle of its own, kept after the launch.
HANDLE started_copy;

BOOL WINAPI create_process_keeping_the_copy(LPCWSTR application, LPWSTR line, LPSECURITY_ATTRIBUTES process_security,
                                            LPSECURITY_ATTRIBUTES thread_security, BOOL inherit, DWORD flags,
                                            LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup_info,
                                            LPPROCESS_INFORMATION created)
{
    if (!recording_create_process(application, line, process_security, thread_security, inherit, flags, environment,
                                  directory, startup_info, created))
        return FALSE;
    DuplicateHandle(GetCurrentProcess(), created->hProcess, GetCurrentProcess(), &started_copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    return TRUE;
}

// A console event between the last entry and the copy's creation: the
// system runs the handler on a thread of its own; the copy is created once
// the handler has asked the main thread to stop.
// Generous: it only bounds a failing run, and a loaded machine is slow.
const DWORD copy_end_bound_ms = 60000;

BOOL WINAPI create_process_after_a_console_event(LPCWSTR application, LPWSTR line,
                                                 LPSECURITY_ATTRIBUTES process_security,
                                                 LPSECURITY_ATTRIBUTES thread_security, BOOL inherit, DWORD flags,
                                                 LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup_info,
                                                 LPPROCESS_INFORMATION created)
{
    raise_console_event_and_wait_for_its_stop_request();
    return create_process_keeping_the_copy(application, line, process_security, thread_security, inherit, flags,
                                           environment, directory, startup_info, created);
}

int sleep_calls;

DWORD WINAPI failing_resume(HANDLE)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return (DWORD)-1;
}

BOOL WINAPI failing_exit_code(HANDLE, LPDWORD)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// A console event arriving while the main thread waits: its cleanup runs to
// the end (taking, waiting on and closing the shared handle, deleting the
// directory) before the main thread's wait even starts.
int console_cleanups_during_wait;

DWORD WINAPI wait_after_console_cleanup(HANDLE handle, DWORD milliseconds)
{
    if (milliseconds == INFINITE && console_cleanups_during_wait++ == 0)
        stop_child_and_remove_target();
    return WaitForSingleObject(handle, milliseconds);
}

wchar_t typed_name[] = L"typed-name";
wchar_t second_argument[] = L"x y";
wchar_t *argument_vector[] = {typed_name, second_argument, NULL};

bool is_directory(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class ChildLaunch : public testing::Test {
protected:
    std::wstring target;

    void SetUp() override
    {
        platform_reset();
        platform.CreateProcessW = recording_create_process;
        start = recorded_start();
        console_cleanups_during_wait = 0;

        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        target = std::wstring(temp) + L"relaunch_test_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(target.c_str(), NULL);
        CreateDirectoryW((target + L"\\sub").c_str(), NULL);
        HANDLE file = CreateFileW((target + L"\\sub\\f.txt").c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        CloseHandle(file);

        memset(launcher_state.target_directory, 0, sizeof launcher_state.target_directory);
        wcscpy(launcher_state.target_directory, target.c_str());
        // As in a fresh launcher that created its target directory.
        launcher_state.remove_target_on_exit = true;
        launcher_state.target_created = true;
        launcher_state.child_process = NULL;
        // As after the unpacking: a console event would wait for this thread.
        launcher_state.unpack_phase = unpack_running;
        started_copy = NULL;
        launcher_state.argument_count = 2;
        launcher_state.argument_vector = argument_vector;
    }

    void TearDown() override
    {
        platform_reset();
        process_end_cleanup = nullptr;
        launcher_state.target_created = false;
        launcher_state.unpack_phase = unpack_not_running;
        if (started_copy != NULL) {
            TerminateProcess(started_copy, 1);
            CloseHandle(started_copy);
        }
        SetEnvironmentVariableW(L"ARGUMENT_ECHO_EXIT_CODE", NULL);
        DeleteFileW((target + L"\\sub\\f.txt").c_str());
        RemoveDirectoryW((target + L"\\sub").c_str());
        RemoveDirectoryW(target.c_str());
    }

    static uint32_t run_with_child_exit_code(const wchar_t *code)
    {
        mode = start_mode::run_echo;
        SetEnvironmentVariableW(L"ARGUMENT_ECHO_EXIT_CODE", code);
        return (uint32_t)launch_child_and_wait();
    }
};

TEST_F(ChildLaunch, StartsItsOwnExecutableWithInheritedHandlesAndEnvironment)
{
    mode = start_mode::fail;
    process_end_cleanup = remove_target_after_failed_start;
    captured_stream error(2);
    process_end_record end = run_catching_end([] { launch_child_and_wait(); });
    std::string report = error.finish();

    ASSERT_EQ(start.calls, 1);
    EXPECT_EQ(start.application_name, launcher_module_path());
    EXPECT_EQ(start.command_line, std::wstring(child_command_line));
    // The line re-quotes this process's own arguments behind the module path.
    int count = 0;
    LPWSTR *own = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> expected(own, own + count);
    LocalFree(own);
    expected[0] = launcher_module_path();
    LPWSTR *split = CommandLineToArgvW(start.command_line.c_str(), &count);
    EXPECT_EQ(std::vector<std::wstring>(split, split + count), expected);
    LocalFree(split);

    EXPECT_TRUE(start.security_attributes_null);
    EXPECT_EQ(start.inherit_handles, TRUE);
    // Suspended until no console event can come without finding it.
    EXPECT_EQ(start.creation_flags, (DWORD)(NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED));
    EXPECT_EQ(start.environment, nullptr);
    EXPECT_EQ(start.current_directory, nullptr);

    EXPECT_EQ(start.startup.cb, 104u);
    EXPECT_EQ(start.startup.dwFlags, (DWORD)STARTF_USESTDHANDLES);
    EXPECT_EQ(start.startup.hStdInput, start.standard_handles[0]);
    EXPECT_EQ(start.startup.hStdOutput, start.standard_handles[1]);
    // Standard error is the capture file here (the C runtime's _dup2 also
    // sets the process's standard handle): passed on all the same.
    EXPECT_EQ(start.startup.hStdError, start.standard_handles[2]);
    STARTUPINFOW rest = start.startup;
    rest.cb = 0;
    rest.dwFlags = 0;
    rest.hStdInput = rest.hStdOutput = rest.hStdError = NULL;
    STARTUPINFOW zero = {};
    EXPECT_EQ(memcmp(&rest, &zero, sizeof zero), 0) << "every other field is zero";

    // Published before the start, so the copy inherits them.
    std::wstring module_path = launcher_module_path();
    EXPECT_EQ(start.directory_variable, module_path.substr(0, module_path.find_last_of(L'\\')));
    EXPECT_EQ(start.argv0_variable, L"typed-name");

    // Reported with the system's code and text, status 2; then the failed
    // start removes what it unpacked.
    EXPECT_TRUE(end.ended);
    EXPECT_FALSE(end.abnormal);
    EXPECT_EQ(end.status, 2);
    EXPECT_EQ(report.rfind("Error, couldn't launch child ([Error 5] ", 0), 0u) << report;
    EXPECT_EQ(report.substr(report.size() - 2), ")\n") << report;
    EXPECT_FALSE(is_directory(target));
}

TEST_F(ChildLaunch, ExitCodePassesOnUnchangedAndTheTargetIsRemoved)
{
    struct {
        const wchar_t *code;
        uint32_t expected;
    } cases[] = {{L"0", 0}, {L"1", 1}, {L"255", 255}, {L"0x80000001", 0x80000001u}, {L"0xC0000135", 0xC0000135u}};
    for (const auto &c : cases) {
        CreateDirectoryW(target.c_str(), NULL);
        EXPECT_EQ(run_with_child_exit_code(c.code), c.expected) << narrow(c.code);
        EXPECT_EQ(launcher_state.child_process.load(), nullptr);
        EXPECT_FALSE(is_directory(target)) << narrow(c.code);
    }
}

TEST_F(ChildLaunch, UnreadableExitCodeGivesOneAndStillCleansUp)
{
    platform.GetExitCodeProcess = failing_exit_code;
    EXPECT_EQ(run_with_child_exit_code(L"7"), 1u);
    EXPECT_FALSE(is_directory(target));
}

// The event's cleanup took the copy: the run ends with the event's status
// whatever the copy's, as the event ends the process with it anyway (the
// copy's code, perhaps the 0 of its termination, would race that end).
TEST_F(ChildLaunch, AConsoleCleanupDuringTheWaitEndsWithTheEventsStatus)
{
    platform.WaitForSingleObject = wait_after_console_cleanup;
    EXPECT_EQ(run_with_child_exit_code(L"9"), (uint32_t)STATUS_CONTROL_C_EXIT);
    EXPECT_EQ(console_cleanups_during_wait, 1);
    EXPECT_EQ(launcher_state.child_process.load(), nullptr);
    EXPECT_FALSE(is_directory(target));
}

// The event came after the last entry, before the copy was started: the
// handler waits for the main thread, which ends the copy before it runs and
// then the process, with the event's status and the target removed.
// (Before, the handler removed the files and the launcher ended while the
// copy, which never saw the event, started on its own.)
TEST_F(ChildLaunch, AConsoleEventBeforeTheCopyRunsEndsTheRunWithoutIt)
{
    mode = start_mode::run_echo;  // no exit code set: a copy that ran would print its arguments
    platform.CreateProcessW = create_process_after_a_console_event;
    process_end_cleanup = remove_target_after_failed_start;
    captured_stream output(1), error(2);
    process_end_record end = run_catching_end([] { launch_child_and_wait(); });
    std::string said = output.finish() + error.finish();
    console_event().thread.join();

    EXPECT_TRUE(end.ended);
    EXPECT_FALSE(end.abnormal);
    EXPECT_EQ((DWORD)end.status, (DWORD)STATUS_CONTROL_C_EXIT);
    EXPECT_TRUE(console_event().handled) << "the system's own handler would have ended the process under the main thread";
    EXPECT_EQ(launcher_state.unpack_phase.load(), (int)unpack_stopped);
    EXPECT_EQ(said, "");
    ASSERT_NE(started_copy, (HANDLE)NULL);
    ASSERT_EQ(WaitForSingleObject(started_copy, copy_end_bound_ms), WAIT_OBJECT_0) << "the copy is still there";
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(started_copy, &code));
    EXPECT_EQ(code, (DWORD)STATUS_CONTROL_C_EXIT) << "the copy ran";
    EXPECT_FALSE(is_directory(target));
}

// Once the copy runs, an event goes straight to the copy and the cleanup:
// no waiting for the main thread.
TEST_F(ChildLaunch, OnceTheCopyRunsAnEventDoesNotWaitForTheMainThread)
{
    EXPECT_EQ(run_with_child_exit_code(L"3"), 3u);
    sleep_calls = 0;
    platform.Sleep = [](DWORD) { sleep_calls++; };
    EXPECT_FALSE(stop_unpacking());
    EXPECT_EQ(sleep_calls, 0);
    EXPECT_EQ(launcher_state.unpack_phase.load(), (int)unpack_not_running);
}

// A suspended copy that cannot be let run is ended, unrun, and the start
// fails as one that could not be launched.
TEST_F(ChildLaunch, ACopyThatCannotBeResumedIsEndedAndReported)
{
    mode = start_mode::run_echo;
    platform.CreateProcessW = create_process_keeping_the_copy;
    platform.ResumeThread = failing_resume;
    process_end_cleanup = remove_target_after_failed_start;
    captured_stream output(1), error(2);
    process_end_record end = run_catching_end([] { launch_child_and_wait(); });
    std::string said = output.finish(), report = error.finish();

    EXPECT_TRUE(end.ended);
    EXPECT_EQ(end.status, 2);
    EXPECT_EQ(report.rfind("Error, couldn't launch child ([Error 5] ", 0), 0u) << report;
    EXPECT_EQ(said, "");
    ASSERT_NE(started_copy, (HANDLE)NULL);
    ASSERT_EQ(WaitForSingleObject(started_copy, copy_end_bound_ms), WAIT_OBJECT_0) << "the copy is still there";
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(started_copy, &code));
    EXPECT_EQ(code, 1u) << "the copy ran";
    EXPECT_FALSE(is_directory(target));
}

struct published_directory_case {
    const char *name;
    const wchar_t *module_path;
    const wchar_t *directory;
};

class PublishedDirectory : public testing::TestWithParam<published_directory_case> {};

TEST_P(PublishedDirectory, IsTheExecutablesDirectoryWithoutTrailingBackslash)
{
    process_options options;
    options.timeout_ms = 30000;
    process_result r = run_command_line(current_directory() + L"\\launch_probe.exe",
                                        L"typed\\probe " + quote_argument(GetParam().module_path), options);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 2u);
    std::string output = r.standard_output;
    size_t at = output.find("DIRECTORY=");
    ASSERT_NE(at, std::string::npos) << output;
    std::string hex = output.substr(at + 10, output.find('\n', at) - at - 10);
    EXPECT_EQ(from_hex_units(hex), GetParam().directory);
    at = output.find("ARGV0=");
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_EQ(from_hex_units(output.substr(at + 6, output.find('\n', at) - at - 6)), L"typed\\probe");
    EXPECT_EQ(r.standard_error.rfind("Error, couldn't launch child ([Error 5] ", 0), 0u) << r.standard_error;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PublishedDirectory,
    testing::Values(published_directory_case{"directory", L"C:\\Apps\\Tool\\tool.exe", L"C:\\Apps\\Tool"},
                    published_directory_case{"drive_root", L"C:\\tool.exe", L"C:"},
                    published_directory_case{"leading_backslash", L"\\tool.exe", L""},
                    published_directory_case{"no_backslash", L"tool.exe", L"tool.exe"},
                    published_directory_case{"unc_share", L"\\\\server\\share\\t.exe", L"\\\\server\\share"}),
    [](const testing::TestParamInfo<published_directory_case> &info) { return std::string(info.param.name); });

}  // namespace
