// decide_role in-process: the parent check as a table of handshake values,
// against live processes of this same executable (the relaunched-copy case)
// and of another one; the fresh launcher's handshake variables and target
// directory; the relaunched copy that changes nothing.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <setjmp.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "child/console_cleanup.h"
#include "launcher/launcher_state.h"
#include "launcher/platform.h"
#include "launcher/process_end.h"
#include "launcher/roles.h"
#include "tests/support/process_runner.h"

namespace {

// Started as "<this program> --sleep-as-parent MS", the program only sleeps:
// the relaunched-copy case needs a live process of this same executable.
const bool started_as_sleeper = [] {
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments != NULL && count == 3 && wcscmp(arguments[1], L"--sleep-as-parent") == 0) {
        Sleep(wcstoul(arguments[2], NULL, 10));
        ExitProcess(0);
    }
    return false;
}();

const wchar_t *const handshake_names[] = {L"OMBRIX_ONEFILE_PARENT", L"OMBRIX_ONEFILE_START",
                                          L"OMBRIX_ONEFILE_TIME_US", L"OMBRIX_ONEFILE_RANDOM"};

// Unset is told apart from empty by GetLastError.
bool read_variable(const wchar_t *name, std::wstring *value)
{
    wchar_t buffer[32768];
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return false;
    *value = std::wstring(buffer, n);
    return true;
}

std::wstring variable(const wchar_t *name)
{
    std::wstring value;
    return read_variable(name, &value) ? value : L"<unset>";
}

// The long-lived children end with this test program, however it ends: a
// test that ends the process must not leave them holding its output pipes.
HANDLE children_job()
{
    static HANDLE job = [] {
        HANDLE created = CreateJobObjectW(NULL, NULL);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return created;
    }();
    return job;
}

PROCESS_INFORMATION start_process(const std::wstring &program, std::wstring line)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    EXPECT_TRUE(CreateProcessW(program.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info))
        << GetLastError();
    AssignProcessToJobObject(children_job(), info.hProcess);
    CloseHandle(info.hThread);
    return info;
}

std::wstring own_program()
{
    wchar_t buffer[4097];
    DWORD n = GetModuleFileNameW(NULL, buffer, 4097);
    return std::wstring(buffer, n);
}

std::wstring expected_target(const std::wstring &pid, const std::wstring &time_us, const std::wstring &random)
{
    wchar_t temp[MAX_PATH + 1];
    std::wstring folder(temp, GetTempPathW(MAX_PATH + 1, temp));
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    return folder + L"\\onefile_" + pid + L"_" + time_us + L"_" + random;
}

// ---- seam fakes ----------------------------------------------------------

int registrations;
PHANDLER_ROUTINE registered_routine;
BOOL registered_add, registration_answer;

BOOL WINAPI recording_registration(PHANDLER_ROUTINE routine, BOOL add)
{
    registrations++;
    registered_routine = routine;
    registered_add = add;
    return registration_answer;
}

DWORD opened_access;
BOOL opened_inheritable;
DWORD opened_id;
HANDLE opened_process;

HANDLE WINAPI recording_open_process(DWORD access, BOOL inherit, DWORD id)
{
    opened_access = access;
    opened_inheritable = inherit;
    opened_id = id;
    opened_process = OpenProcess(access, inherit, id);
    return opened_process;
}

int module_name_reads;
DWORD module_name_sizes[4];

// Reads only fill the 2048-unit buffer with a cut path; a larger buffer gets
// the real, full one.
DWORD WINAPI cut_module_file_name(HANDLE process, HMODULE module, LPWSTR buffer, DWORD size)
{
    if (module_name_reads < 4)
        module_name_sizes[module_name_reads] = size;
    module_name_reads++;
    if (size < 4097) {
        DWORD real = K32GetModuleFileNameExW(process, module, buffer, size);
        for (DWORD i = real; i < size - 1; i++)
            buffer[i] = L'a';
        buffer[size - 1] = 0;
        return size - 1;
    }
    return K32GetModuleFileNameExW(process, module, buffer, size);
}

DWORD WINAPI failing_module_file_name(HANDLE, HMODULE, LPWSTR, DWORD)
{
    module_name_reads++;
    return 0;
}

// Closes of the parent's process handle (file handles pass too).
int closes;
BOOL WINAPI counting_close(HANDLE handle)
{
    if (handle == opened_process)
        closes++;
    return CloseHandle(handle);
}

jmp_buf end_jump;
int end_status;
bool end_abnormal;

void trap_process_end(int status, bool abnormal)
{
    end_status = status;
    end_abnormal = abnormal;
    longjmp(end_jump, 1);
}

// ---- fixture -------------------------------------------------------------

class Roles : public testing::Test {
protected:
    static PROCESS_INFORMATION same_executable;
    static PROCESS_INFORMATION other_executable;

    static void SetUpTestSuite()
    {
        same_executable = start_process(own_program(), L"roles_test --sleep-as-parent 600000");
        other_executable = start_process(current_directory() + L"\\sleeper.exe", L"sleeper.exe 600000 0");
    }
    static void TearDownTestSuite()
    {
        for (PROCESS_INFORMATION *p : {&same_executable, &other_executable}) {
            TerminateProcess(p->hProcess, 0);
            CloseHandle(p->hProcess);
        }
    }
    static std::wstring pid_of(const PROCESS_INFORMATION &p) { return std::to_wstring(p.dwProcessId); }

    void SetUp() override
    {
        for (const wchar_t *name : handshake_names)
            SetEnvironmentVariableW(name, NULL);
        memset(launcher_state.target_directory, 0, sizeof launcher_state.target_directory);
        launcher_state.run_in_process = false;
        registrations = 0;
        registered_routine = NULL;
        registration_answer = TRUE;
        module_name_reads = 0;
        closes = 0;
        opened_id = 0;
        opened_process = NULL;
        platform.SetConsoleCtrlHandler = recording_registration;
        platform.OpenProcess = recording_open_process;
        platform.CloseHandle = counting_close;
        // Both children must still be alive, or the cases mean nothing.
        ASSERT_EQ(WaitForSingleObject(same_executable.hProcess, 0), (DWORD)WAIT_TIMEOUT);
        ASSERT_EQ(WaitForSingleObject(other_executable.hProcess, 0), (DWORD)WAIT_TIMEOUT);
    }
    void TearDown() override
    {
        platform_reset();
        process_end_override = NULL;
        for (const wchar_t *name : handshake_names)
            SetEnvironmentVariableW(name, NULL);
        memset(launcher_state.target_directory, 0, sizeof launcher_state.target_directory);
        launcher_state.run_in_process = false;
    }

    // Values left by an earlier run, which the fresh path must replace.
    static void set_stale_tokens()
    {
        SetEnvironmentVariableW(L"OMBRIX_ONEFILE_START", L"777");
        SetEnvironmentVariableW(L"OMBRIX_ONEFILE_TIME_US", L"012345");
        SetEnvironmentVariableW(L"OMBRIX_ONEFILE_RANDOM", L"stale_token");
    }

    static void expect_fresh_launcher(const std::string &label)
    {
        SCOPED_TRACE(label);
        EXPECT_FALSE(launcher_state.run_in_process);
        std::wstring pid = std::to_wstring(GetCurrentProcessId());
        EXPECT_EQ(variable(L"OMBRIX_ONEFILE_PARENT"), pid);
        EXPECT_EQ(variable(L"OMBRIX_ONEFILE_START"), L"<unset>");
        std::wstring time_us = variable(L"OMBRIX_ONEFILE_TIME_US");
        std::wstring random = variable(L"OMBRIX_ONEFILE_RANDOM");
        EXPECT_EQ(time_us.size(), 6u);
        EXPECT_EQ(time_us.find_first_not_of(L"0123456789"), std::wstring::npos);
        EXPECT_EQ(random.size(), 11u);
        EXPECT_NE(random, L"stale_token");
        EXPECT_EQ(std::wstring(launcher_state.target_directory), expected_target(pid, time_us, random));
        EXPECT_EQ(registrations, 1);
        EXPECT_EQ(registered_routine, &console_event_handler);
        EXPECT_EQ(registered_add, TRUE);
    }
};

PROCESS_INFORMATION Roles::same_executable;
PROCESS_INFORMATION Roles::other_executable;

// ---- the decision table --------------------------------------------------

TEST_F(Roles, EveryValueThatDoesNotNameThisExecutableMakesAFreshLauncher)
{
    struct parent_case {
        const char *label;
        std::function<std::wstring()> value;  // returns L"<unset>" to leave it unset
    } cases[] = {
        {"absent", [] { return std::wstring(L"<unset>"); }},
        {"empty", [] { return std::wstring(); }},
        {"letters", [] { return std::wstring(L"abc"); }},
        {"number followed by text", [] { return pid_of(same_executable) + L"x"; }},
        {"number followed by a blank", [] { return pid_of(same_executable) + L" "; }},
        {"out of range", [] { return std::wstring(L"99999999999999999999"); }},
        {"no such process", [] { return std::wstring(L"0"); }},
        {"live process of another executable", [] { return pid_of(other_executable); }},
    };
    for (const auto &c : cases) {
        SetUp();
        set_stale_tokens();
        std::wstring value = c.value();
        if (value != L"<unset>")
            SetEnvironmentVariableW(L"OMBRIX_ONEFILE_PARENT", value.c_str());
        decide_role();
        expect_fresh_launcher(c.label);
        TearDown();
    }
}

TEST_F(Roles, LiveProcessOfThisExecutableMakesTheRelaunchedCopy)
{
    std::wstring parent = pid_of(same_executable);
    SetEnvironmentVariableW(L"OMBRIX_ONEFILE_PARENT", parent.c_str());
    set_stale_tokens();

    decide_role();

    EXPECT_TRUE(launcher_state.run_in_process);
    EXPECT_EQ(std::wstring(launcher_state.target_directory), expected_target(parent, L"012345", L"stale_token"));
    EXPECT_EQ(opened_access, 0x410u);
    EXPECT_EQ(opened_inheritable, FALSE);
    EXPECT_EQ(opened_id, same_executable.dwProcessId);
    EXPECT_EQ(closes, 1) << "the parent's handle is closed";
    // The copy changes nothing and installs no handler.
    EXPECT_EQ(variable(L"OMBRIX_ONEFILE_PARENT"), parent);
    EXPECT_EQ(variable(L"OMBRIX_ONEFILE_START"), L"777");
    EXPECT_EQ(variable(L"OMBRIX_ONEFILE_TIME_US"), L"012345");
    EXPECT_EQ(variable(L"OMBRIX_ONEFILE_RANDOM"), L"stale_token");
    EXPECT_EQ(registrations, 0);
}

TEST_F(Roles, ParentPathThatFillsItsBufferIsReadAgainWhole)
{
    platform.K32GetModuleFileNameExW = cut_module_file_name;
    std::wstring parent = pid_of(same_executable);
    SetEnvironmentVariableW(L"OMBRIX_ONEFILE_PARENT", parent.c_str());
    set_stale_tokens();

    decide_role();

    EXPECT_TRUE(launcher_state.run_in_process);
    ASSERT_EQ(module_name_reads, 2);
    EXPECT_EQ(module_name_sizes[0], 2048u);
    EXPECT_EQ(module_name_sizes[1], 4097u);
}

TEST_F(Roles, UnreadableParentPathMakesAFreshLauncher)
{
    platform.K32GetModuleFileNameExW = failing_module_file_name;
    SetEnvironmentVariableW(L"OMBRIX_ONEFILE_PARENT", pid_of(same_executable).c_str());
    set_stale_tokens();

    decide_role();

    EXPECT_EQ(module_name_reads, 1);
    EXPECT_EQ(closes, 1) << "the parent's handle is closed";
    expect_fresh_launcher("unreadable parent path");
}

TEST_F(Roles, FailedHandlerRegistrationEndsWithItsMessage)
{
    registration_answer = FALSE;
    process_end_override = trap_process_end;
    end_status = -1;
    testing::internal::CaptureStdout();
    if (setjmp(end_jump) == 0)
        decide_role();
    process_end_override = NULL;
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(end_status, 2);
    EXPECT_FALSE(end_abnormal);
    EXPECT_EQ(without_carriage_returns(out), "Error, failed to register signal handler.\n");
    EXPECT_NE(launcher_state.target_directory[0], 0) << "expanded before the registration";
}

// ---- end to end ------------------------------------------------------------

std::map<std::string, std::wstring> report_lines(const std::string &output)
{
    std::map<std::string, std::wstring> lines;
    std::istringstream stream(output);
    std::string line;
    while (std::getline(stream, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            lines[line.substr(0, eq)] = std::wstring(line.begin() + eq + 1, line.end());  // ASCII here
    }
    return lines;
}

std::wstring lower(std::wstring text)
{
    CharLowerBuffW(&text[0], (DWORD)text.size());
    return text;
}

// A real fresh launcher started with a stale handshake naming a live process
// of another executable (this test): it takes the fresh role, replaces the
// tokens, and its relaunched copy recognises it and runs from the directory
// it unpacked, named by the new tokens.
TEST(RolesEndToEnd, StaleHandshakeIsReplacedAndTheCopyRunsFromTheNewDirectory)
{
    std::wstring launcher = current_directory() + L"\\role_report.exe";
    std::wstring test_pid = std::to_wstring(GetCurrentProcessId());
    process_options options;
    options.timeout_ms = 60000;
    options.set_environment = {{L"OMBRIX_ONEFILE_PARENT", test_pid},
                               {L"OMBRIX_ONEFILE_START", L"777"},
                               {L"OMBRIX_ONEFILE_TIME_US", L"012345"},
                               {L"OMBRIX_ONEFILE_RANDOM", L"stale_token"}};
    process_result r = run_process(launcher, {}, options);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0u) << r.standard_output << r.standard_error;

    auto lines = report_lines(r.standard_output);
    std::wstring parent = lines["PARENT"], time_us = lines["TIME_US"], random = lines["RANDOM"];
    EXPECT_NE(parent, test_pid);
    EXPECT_EQ(lower(lines["PARENT_EXE"]), lower(launcher)) << "the copy's parent is the fresh launcher";
    EXPECT_EQ(lines["START"], L"<unset>");
    EXPECT_EQ(time_us.size(), 6u);
    EXPECT_EQ(random.size(), 11u);
    EXPECT_NE(random, L"stale_token");
    std::wstring directory = expected_target(parent, time_us, random);
    EXPECT_EQ(lines["MAIN_DLL"], directory + L"\\main.dll") << r.standard_output;
    EXPECT_EQ(GetFileAttributesW(directory.c_str()), INVALID_FILE_ATTRIBUTES) << "removed at the end";
}

}  // namespace
