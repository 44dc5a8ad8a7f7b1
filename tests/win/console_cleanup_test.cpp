// The cleanup of the fresh launcher: stopping the relaunched copy (a real
// process here), deleting the target directory with its retries, the console
// events that run it, and overlapping runs that must share the child handle
// safely. Wine delivers no console events to these programs, so the handler
// is called directly. Each removal attempt opens the target directory once
// (through CreateFileW in the platform seam), which is what the tests count;
// the removal itself, on real trees, is in target_removal_test.cpp.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child/console_cleanup.h"
#include "launcher/launcher_state.h"
#include "launcher/platform.h"
#include "tests/support/process_runner.h"

namespace {

std::atomic<int> wait_calls, terminate_calls, close_calls, delete_calls, attribute_calls, sleep_calls;
std::atomic<DWORD> last_wait_ms, last_terminate_code, last_sleep_ms;
std::atomic<HANDLE> last_closed;
// Attribute answers handed out in order; after them, INVALID_FILE_ATTRIBUTES.
std::vector<DWORD> attribute_answers;
// Set when an attempt opens another path than the one expected.
std::atomic<bool> bad_request;
std::wstring expected_open_path;

DWORD WINAPI counting_wait(HANDLE handle, DWORD ms)
{
    wait_calls++;
    last_wait_ms = ms;
    return WaitForSingleObject(handle, ms);
}

// Pretends the copy is still running after the wait, and takes its time, so
// that overlapping cleanups meet inside it.
DWORD WINAPI slow_timeout_wait(HANDLE, DWORD ms)
{
    wait_calls++;
    last_wait_ms = ms;
    Sleep(50);
    return WAIT_TIMEOUT;
}

BOOL WINAPI counting_terminate(HANDLE handle, UINT code)
{
    terminate_calls++;
    last_terminate_code = code;
    return TerminateProcess(handle, code);
}

BOOL WINAPI counting_close(HANDLE handle)
{
    close_calls++;
    last_closed = handle;
    return CloseHandle(handle);
}

// A removal attempt starts by opening the target directory.
HANDLE WINAPI counting_real_open(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE template_file)
{
    delete_calls++;
    return CreateFileW(path, access, share, security, disposition, flags, template_file);
}

// Leaves everything in place, like a removal that keeps failing.
HANDLE WINAPI failing_open(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    delete_calls++;
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

// Checks that the attempt opens the whole target path in its long form.
HANDLE WINAPI checking_open(LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    delete_calls++;
    if (path == NULL || std::wstring(path) != expected_open_path)
        bad_request = true;
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

DWORD WINAPI counting_real_attributes(LPCWSTR path)
{
    attribute_calls++;
    return GetFileAttributesW(path);
}

DWORD WINAPI scripted_attributes(LPCWSTR)
{
    size_t call = (size_t)attribute_calls++;
    return call < attribute_answers.size() ? attribute_answers[call] : INVALID_FILE_ATTRIBUTES;
}

void WINAPI counting_sleep(DWORD ms)
{
    sleep_calls++;
    last_sleep_ms = ms;
}

void WINAPI counting_real_sleep(DWORD ms)
{
    sleep_calls++;
    last_sleep_ms = ms;
    Sleep(ms);
}

PHANDLER_ROUTINE registered_routine;
BOOL registered_add, registration_answer;

BOOL WINAPI recording_handler_registration(PHANDLER_ROUTINE routine, BOOL add)
{
    registered_routine = routine;
    registered_add = add;
    return registration_answer;
}

// A real process of the sleeper helper; the handle stays with the caller.
PROCESS_INFORMATION start_sleeper(unsigned sleep_ms, int status)
{
    std::wstring program = current_directory() + L"\\sleeper.exe";
    std::wstring line = L"sleeper.exe " + std::to_wstring(sleep_ms) + L" " + std::to_wstring(status);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    EXPECT_TRUE(create_process_retrying(program.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info))
        << GetLastError();
    CloseHandle(info.hThread);
    return info;
}

HANDLE duplicate(HANDLE handle)
{
    HANDLE copy = NULL;
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    return copy;
}

std::wstring temp_folder()
{
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    return temp;
}

bool is_directory(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void write_file(const std::wstring &path, const char *text)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, text, (DWORD)strlen(text), &written, NULL);
    CloseHandle(file);
}

class Cleanup : public testing::Test {
protected:
    void SetUp() override
    {
        wait_calls = terminate_calls = close_calls = delete_calls = attribute_calls = sleep_calls = 0;
        last_closed = NULL;
        attribute_answers.clear();
        bad_request = false;
        reset_state();
        // Fakes by default; each test puts back the real calls it needs.
        platform.WaitForSingleObject = counting_wait;
        platform.TerminateProcess = counting_terminate;
        platform.CloseHandle = counting_close;
        platform.CreateFileW = failing_open;
        platform.GetFileAttributesW = scripted_attributes;
        platform.Sleep = counting_sleep;
    }
    void TearDown() override
    {
        platform_reset();
        HANDLE left = launcher_state.child_process.exchange(NULL);
        if (left != NULL) {
            TerminateProcess(left, 0);
            CloseHandle(left);
        }
        reset_state();
    }
    static void reset_state()
    {
        launcher_state.child_process = NULL;
        launcher_state.remove_target_on_exit = false;
        launcher_state.target_created = false;
        memset(launcher_state.target_directory, 0, sizeof launcher_state.target_directory);
        memset(launcher_state.first_entry_path, 0, sizeof launcher_state.first_entry_path);
    }
    static void set_target(const std::wstring &path)
    {
        memset(launcher_state.target_directory, 0, sizeof launcher_state.target_directory);
        ASSERT_LT(path.size(), target_path_capacity);
        wmemcpy(launcher_state.target_directory, path.c_str(), path.size());
    }
};

TEST_F(Cleanup, InstallReportsTheRegistration)
{
    platform.SetConsoleCtrlHandler = recording_handler_registration;
    for (BOOL result : {TRUE, FALSE}) {
        registration_answer = result;
        registered_routine = NULL;
        EXPECT_EQ(install_console_handler(), result == TRUE);
        EXPECT_EQ(registered_routine, &console_event_handler);
        EXPECT_EQ(registered_add, TRUE);
    }
}

TEST_F(Cleanup, NothingToDoCallsNothing)
{
    stop_child_and_remove_target();
    EXPECT_EQ(wait_calls + terminate_calls + close_calls + delete_calls + attribute_calls + sleep_calls, 0);
}

TEST_F(Cleanup, EventsThatCleanUpAndEventsThatDoNot)
{
    launcher_state.remove_target_on_exit = true;
    launcher_state.target_created = true;
    set_target(L"C:\\gone");
    struct {
        DWORD event;
        bool cleans_up;
    } cases[] = {{0, true},  {1, true},  {2, true},  {3, false}, {4, false},         {5, true},
                 {6, true},  {7, false}, {8, false}, {100, false}, {0xFFFFFFFF, false}};
    for (const auto &c : cases) {
        delete_calls = 0;
        attribute_calls = 0;
        EXPECT_EQ(console_event_handler(c.event), FALSE) << c.event;
        EXPECT_EQ(delete_calls, c.cleans_up ? 1 : 0) << c.event;
    }
}

TEST_F(Cleanup, ChildThatHasEndedIsClosedNotTerminated)
{
    PROCESS_INFORMATION child = start_sleeper(0, 7);
    ASSERT_EQ(WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0);
    HANDLE observer = duplicate(child.hProcess);
    launcher_state.child_process = child.hProcess;

    stop_child_and_remove_target();

    EXPECT_EQ(wait_calls, 1);
    EXPECT_EQ(last_wait_ms, 5000u);
    EXPECT_EQ(terminate_calls, 0);
    EXPECT_EQ(close_calls, 1);
    EXPECT_EQ(last_closed, child.hProcess);
    EXPECT_EQ(launcher_state.child_process.load(), nullptr);
    EXPECT_EQ(delete_calls, 0) << "remove_target_on_exit is false";
    DWORD code = 0;
    GetExitCodeProcess(observer, &code);
    EXPECT_EQ(code, 7u);
    CloseHandle(observer);
}

TEST_F(Cleanup, ChildStillRunningAfterFiveSecondsIsTerminatedWithZero)
{
    PROCESS_INFORMATION child = start_sleeper(120000, 7);
    HANDLE observer = duplicate(child.hProcess);
    launcher_state.child_process = child.hProcess;

    auto start = std::chrono::steady_clock::now();
    stop_child_and_remove_target();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_GE(seconds, 4.5);
    EXPECT_LT(seconds, 30.0);
    EXPECT_EQ(terminate_calls, 1);
    EXPECT_EQ(last_terminate_code, 0u);
    EXPECT_EQ(close_calls, 1);
    ASSERT_EQ(WaitForSingleObject(observer, 30000), WAIT_OBJECT_0);
    DWORD code = 7;
    GetExitCodeProcess(observer, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(observer);
}

TEST_F(Cleanup, DirectoryRemovedByTheFirstCall)
{
    std::wstring target = temp_folder() + L"onefile_cleanup_" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW((target + L"\\sub dir").c_str(), NULL));
    write_file(target + L"\\main.dll", "x");
    write_file(target + L"\\sub dir\\data.bin", "y");
    set_target(target);
    launcher_state.remove_target_on_exit = true;
    launcher_state.target_created = true;
    platform.CreateFileW = counting_real_open;
    platform.GetFileAttributesW = counting_real_attributes;

    stop_child_and_remove_target();

    EXPECT_FALSE(is_directory(target));
    EXPECT_EQ(delete_calls, 1);
    EXPECT_EQ(attribute_calls, 1);
    EXPECT_EQ(sleep_calls, 0);
    EXPECT_EQ(wait_calls + terminate_calls + close_calls, 0) << "no child";
}

TEST_F(Cleanup, DirectoryThatStaysGetsTwentyOneCallsOverAboutTwoSeconds)
{
    std::wstring target = temp_folder() + L"onefile_stays_" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), NULL));
    set_target(target);
    launcher_state.remove_target_on_exit = true;
    launcher_state.target_created = true;
    platform.GetFileAttributesW = counting_real_attributes;
    platform.Sleep = counting_real_sleep;

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    stop_child_and_remove_target();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(delete_calls, 21);
    EXPECT_EQ(attribute_calls, 20) << "no check after the last attempt";
    EXPECT_EQ(sleep_calls, 20);
    EXPECT_EQ(last_sleep_ms, 100u);
    EXPECT_GE(seconds, 1.5);
    EXPECT_LT(seconds, 15.0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(is_directory(target));
    RemoveDirectoryW(target.c_str());
}

TEST_F(Cleanup, FileInPlaceOfTheDirectoryStopsTheRetries)
{
    std::wstring target = temp_folder() + L"onefile_file_" + std::to_wstring(GetCurrentProcessId());
    write_file(target, "not a directory");
    set_target(target);
    launcher_state.remove_target_on_exit = true;
    launcher_state.target_created = true;
    platform.GetFileAttributesW = counting_real_attributes;

    stop_child_and_remove_target();

    EXPECT_EQ(delete_calls, 1);
    EXPECT_EQ(sleep_calls, 0);
    DeleteFileW(target.c_str());
}

// Every attempt opens the whole target path in the long form that any
// depth needs, cleaned up first (the prefix turns off the system's own
// handling of '/', "." and ".."); a 4095-unit target fills its buffer up to
// the last unit, and the field behind it is left alone.
TEST_F(Cleanup, EveryAttemptOpensTheWholeTargetPathInItsLongForm)
{
    const std::wstring longest = L"C:\\" + std::wstring(4092, L'd');
    struct {
        std::wstring target;
        std::wstring opened;
    } cases[] = {
        {L"C:\\dddddddddd", L"\\\\?\\C:\\dddddddddd"},
        {longest.substr(0, 4094), L"\\\\?\\" + longest.substr(0, 4094)},
        {longest, L"\\\\?\\" + longest},
        {L"C:/Temp/sub/../onefile_x", L"\\\\?\\C:\\Temp\\onefile_x"},
        {L"\\\\server\\share\\onefile_x", L"\\\\?\\UNC\\server\\share\\onefile_x"},
        {L"\\\\?\\C:\\onefile_x", L"\\\\?\\C:\\onefile_x"},
    };
    for (const auto &c : cases) {
        SetUp();
        expected_open_path = c.opened;
        set_target(c.target);
        launcher_state.first_entry_path[0] = L'X';
        launcher_state.remove_target_on_exit = true;
        launcher_state.target_created = true;
        platform.CreateFileW = checking_open;
        attribute_answers = {FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY};

        stop_child_and_remove_target();

        EXPECT_EQ(delete_calls, 3) << narrow(c.target);
        EXPECT_EQ(sleep_calls, 2) << narrow(c.target);
        EXPECT_FALSE(bad_request) << narrow(c.target);
        EXPECT_EQ(launcher_state.first_entry_path[0], L'X') << "the next field is left alone";
    }
}

// Only a directory this process created is ever removed: with the copy
// started but the exclusive creation failed (someone else's directory was
// there), the cleanup stops the copy and touches nothing on disk.
TEST_F(Cleanup, ADirectoryThisProcessDidNotCreateIsNeverRemoved)
{
    std::wstring target = temp_folder() + L"onefile_foreign_" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), NULL));
    write_file(target + L"\\theirs.txt", "not ours");
    set_target(target);
    launcher_state.remove_target_on_exit = true;
    platform.CreateFileW = counting_real_open;
    platform.GetFileAttributesW = counting_real_attributes;

    stop_child_and_remove_target();
    console_event_handler(CTRL_CLOSE_EVENT);

    EXPECT_EQ(delete_calls + attribute_calls + sleep_calls, 0);
    EXPECT_TRUE(is_directory(target));
    DeleteFileW((target + L"\\theirs.txt").c_str());
    RemoveDirectoryW(target.c_str());
}

// Console events arrive on threads of their own and can overlap each other
// and the main thread's cleanup: the handle is waited on, terminated and
// closed once; the deletion runs in every one of them.
TEST_F(Cleanup, OverlappingRunsShareOneChildHandleSafely)
{
    PROCESS_INFORMATION child = start_sleeper(120000, 7);
    HANDLE observer = duplicate(child.hProcess);
    launcher_state.child_process = child.hProcess;
    launcher_state.remove_target_on_exit = true;
    launcher_state.target_created = true;
    set_target(L"C:\\gone");
    platform.WaitForSingleObject = slow_timeout_wait;

    const int runs = 8;
    std::atomic<int> ready(0);
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; i++) {
        threads.emplace_back([&ready, i] {
            ready++;
            while (ready < runs) {
            }
            if (i % 2 == 0)
                console_event_handler(CTRL_C_EVENT);
            else
                stop_child_and_remove_target();
        });
    }
    for (auto &t : threads)
        t.join();

    EXPECT_EQ(wait_calls, 1);
    EXPECT_EQ(terminate_calls, 1);
    EXPECT_EQ(close_calls, 1);
    EXPECT_EQ(last_closed, child.hProcess);
    EXPECT_EQ(delete_calls, runs);
    EXPECT_EQ(launcher_state.child_process.load(), nullptr);
    EXPECT_EQ(WaitForSingleObject(observer, 30000), WAIT_OBJECT_0);
    CloseHandle(observer);
}

}  // namespace
