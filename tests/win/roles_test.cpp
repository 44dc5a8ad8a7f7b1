// decide_role in-process: the parent check as a table of handshake values,
// against live processes of this same executable (the relaunched-copy case)
// and of another one; the fresh launcher's handshake variables and target
// directory; the relaunched copy that changes nothing; the guard that ends a
// process instead of letting it relaunch again when its named parent is its
// creator and cannot be checked; a copy's handshake with gaps.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>
#include <winternl.h>

#include <setjmp.h>
#include <string.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "child/console_cleanup.h"
#include "launcher/launcher_state.h"
#include "launcher/platform.h"
#include "launcher/process_end.h"
#include "launcher/roles.h"
#include "paths/executable_path.h"
#include "tests/support/process_runner.h"
#include "tests/win/relaunch_test_support.h"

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
    EXPECT_TRUE(create_process_retrying(program.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info))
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

int image_name_reads;
DWORD image_name_sizes[4];

// Records the room each read of the parent's image path is given.
BOOL WINAPI recording_image_name(HANDLE process, DWORD flags, LPWSTR buffer, PDWORD size)
{
    if (image_name_reads < 4)
        image_name_sizes[image_name_reads] = *size;
    image_name_reads++;
    return QueryFullProcessImageNameW(process, flags, buffer, size);
}

BOOL WINAPI failing_image_name(HANDLE, DWORD, LPWSTR, PDWORD)
{
    image_name_reads++;
    SetLastError(ERROR_PARTIAL_COPY);
    return FALSE;
}

// The parent's path in another form of the same file: only its final path
// would show that it is this executable.
BOOL WINAPI upper_case_image_name(HANDLE process, DWORD flags, LPWSTR buffer, PDWORD size)
{
    if (!QueryFullProcessImageNameW(process, flags, buffer, size))
        return FALSE;
    CharUpperBuffW(buffer, *size);
    return TRUE;
}

HANDLE WINAPI denied_open_process(DWORD, BOOL, DWORD)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return NULL;
}

// Fails the opens that look for a final path (no access rights asked).
HANDLE WINAPI failing_final_path_open(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                      DWORD disposition, DWORD flags, HANDLE template_file)
{
    if (access == 0 && disposition == OPEN_EXISTING && flags == FILE_ATTRIBUTE_NORMAL) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path, access, share, security, disposition, flags, template_file);
}

// The final path of the parent: long_final_directory and long_final_name,
// behind the long-path prefix; long_final_directory shortens to
// short_of_long_final_directory.
std::wstring long_final_directory, long_final_name, short_of_long_final_directory;
int long_final_paths_given;

DWORD WINAPI long_final_path(HANDLE, LPWSTR buffer, DWORD size, DWORD)
{
    std::wstring path = L"\\\\?\\" + long_final_directory + long_final_name;
    if (path.size() + 1 > size)
        return (DWORD)path.size() + 1;
    wcscpy(buffer, path.c_str());
    long_final_paths_given++;
    return (DWORD)path.size();
}

FARPROC WINAPI long_final_path_lookup(HMODULE module, LPCSTR name)
{
    if (strcmp(name, "GetFinalPathNameByHandleW") == 0)
        return (FARPROC)(void *)long_final_path;
    return GetProcAddress(module, name);
}

DWORD WINAPI short_path_of_long_final_directory(LPCWSTR path, LPWSTR buffer, DWORD size)
{
    if (path != long_final_directory)
        return GetShortPathNameW(path, buffer, size);
    const std::wstring &short_form = short_of_long_final_directory;
    if (buffer == NULL || short_form.size() + 1 > size)
        return (DWORD)short_form.size() + 1;
    wcscpy(buffer, short_form.c_str());
    return (DWORD)short_form.size();
}

// This process's creator as the faked system reports it; a failed query
// when creator_unknown.
ULONG_PTR faked_creator;
bool creator_unknown;

NTSTATUS WINAPI faked_creator_query(HANDLE process, PROCESSINFOCLASS information_class, PVOID information,
                                    ULONG length, PULONG returned)
{
    if (creator_unknown)
        return (NTSTATUS)0xC0000022;  // STATUS_ACCESS_DENIED
    typedef NTSTATUS(WINAPI * query_function)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    query_function query =
        (query_function)(void *)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess");
    NTSTATUS status = query(process, information_class, information, length, returned);
    if (status >= 0 && information_class == ProcessBasicInformation)
        ((PROCESS_BASIC_INFORMATION *)information)->InheritedFromUniqueProcessId = faked_creator;
    return status;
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
        // The own path's resolved form is cached for the process: have it
        // computed before any test makes the final-path opens fail.
        own_executable_path(executable_path_resolved);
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
        image_name_reads = 0;
        long_final_paths_given = 0;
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

    // Names the live process of this executable as the parent, with stale
    // tokens beside it; returns the value named.
    static std::wstring name_live_parent()
    {
        std::wstring parent = pid_of(same_executable);
        SetEnvironmentVariableW(L"OMBRIX_ONEFILE_PARENT", parent.c_str());
        set_stale_tokens();
        return parent;
    }

    // A relaunched copy of the live parent, running from its directory.
    static void expect_relaunched_copy(const std::wstring &parent)
    {
        EXPECT_TRUE(launcher_state.run_in_process);
        EXPECT_EQ(std::wstring(launcher_state.target_directory), expected_target(parent, L"012345", L"stale_token"));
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
    std::wstring parent = name_live_parent();

    decide_role();

    expect_relaunched_copy(parent);
    EXPECT_EQ(opened_access, (DWORD)PROCESS_QUERY_LIMITED_INFORMATION) << "the least rights that give the path";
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

// A final path may be far longer than the path read (a mapped drive becomes
// \\?\UNC\server\share\..., an 8.3 start path grows): the parent's path
// is read, and resolved, in as much room as the own path has. Here the
// parent's final path is given 3,000 units through a faked directory that
// shortens to the real one (Wine's own short-path calls cannot take paths
// that long).
TEST_F(Roles, ParentWhoseFinalPathIsLongerThanItsPathIsRecognised)
{
    std::wstring own = own_executable_path(executable_path_resolved);
    size_t separator = own.find_last_of(L'\\');
    long_final_name = own.substr(separator);
    long_final_directory = L"C:\\" + std::wstring(3000, L'x');
    short_of_long_final_directory = own.substr(0, separator);
    platform.QueryFullProcessImageNameW = recording_image_name;
    platform.GetProcAddress = long_final_path_lookup;
    platform.GetShortPathNameW = short_path_of_long_final_directory;
    std::wstring parent = name_live_parent();

    process_end_record end = run_catching_end([] { decide_role(); });

    EXPECT_FALSE(end.ended) << "the final path did not fit";
    expect_relaunched_copy(parent);
    ASSERT_EQ(image_name_reads, 1);
    EXPECT_EQ(image_name_sizes[0], 4097u);
    EXPECT_GT(long_final_paths_given, 0);
}

// The named process is not this process's creator: an inherited, stale
// variable, which the silent fresh role is right for.
TEST_F(Roles, UnreadableParentPathMakesAFreshLauncher)
{
    platform.QueryFullProcessImageNameW = failing_image_name;
    name_live_parent();

    decide_role();

    EXPECT_EQ(image_name_reads, 1);
    EXPECT_EQ(closes, 1) << "the parent's handle is closed";
    expect_fresh_launcher("unreadable parent path");
}

// A process whose named parent is its own creator is a relaunched copy in
// all but the check. If the check cannot be completed it must not take the
// fresh role: it would unpack again and relaunch a copy that stands where it
// stood, without end. It ends with the cause; the environment stays as it
// was and no handler is installed. A named parent that is not the creator
// still makes a fresh launcher.
TEST_F(Roles, UncheckableParentThatCreatedThisProcessEndsItWithTheCause)
{
    struct fault {
        const char *name;
        DWORD error;
        std::function<void()> install;
    } faults[] = {
        {"open denied", ERROR_ACCESS_DENIED, [] { platform.OpenProcess = denied_open_process; }},
        {"path query failing", ERROR_PARTIAL_COPY, [] { platform.QueryFullProcessImageNameW = failing_image_name; }},
        {"path resolution failing", ERROR_SHARING_VIOLATION,
         [] {
             platform.QueryFullProcessImageNameW = upper_case_image_name;
             platform.CreateFileW = failing_final_path_open;
         }},
    };
    enum creator_relation { named_parent_is_creator, creator_unknown_to_the_system, creator_is_another_process };
    for (const fault &f : faults) {
        for (creator_relation relation :
             {named_parent_is_creator, creator_unknown_to_the_system, creator_is_another_process}) {
            SetUp();
            std::string label = std::string(f.name) + (relation == named_parent_is_creator        ? ", creator named"
                                                       : relation == creator_unknown_to_the_system ? ", creator unknown"
                                                                                                   : ", other creator");
            std::wstring parent = name_live_parent();
            f.install();
            platform.NtQueryInformationProcess = faked_creator_query;
            creator_unknown = relation == creator_unknown_to_the_system;
            faked_creator = relation == named_parent_is_creator ? same_executable.dwProcessId
                                                                : other_executable.dwProcessId;

            captured_stream error(2);
            process_end_record end = run_catching_end([] { decide_role(); });
            std::string text = without_carriage_returns(error.finish());

            if (relation == creator_is_another_process) {
                EXPECT_FALSE(end.ended) << label;
                expect_fresh_launcher(label);
            } else {
                EXPECT_TRUE(end.ended && !end.abnormal && end.status == 2) << label;
                EXPECT_EQ(text, "Error, couldn't check the parent launcher's executable. ([Error " +
                                    std::to_string(f.error) + "] " + system_error_text(f.error) + ")\n")
                    << label;
                EXPECT_FALSE(launcher_state.run_in_process) << label;
                EXPECT_EQ(launcher_state.target_directory[0], 0) << label << ": nothing to unpack into";
                EXPECT_EQ(registrations, 0) << label;
                EXPECT_EQ(variable(L"OMBRIX_ONEFILE_PARENT"), parent) << label;
                EXPECT_EQ(variable(L"OMBRIX_ONEFILE_TIME_US"), L"012345") << label;
                EXPECT_EQ(variable(L"OMBRIX_ONEFILE_RANDOM"), L"stale_token") << label;
            }
            TearDown();
        }
    }
}

// A failed final path is no answer in itself: a parent path read in the same
// form as the own one still names this executable.
TEST_F(Roles, ParentPathInTheOwnFormNeedsNoFinalPath)
{
    platform.CreateFileW = failing_final_path_open;
    platform.NtQueryInformationProcess = faked_creator_query;
    faked_creator = same_executable.dwProcessId;
    creator_unknown = false;
    std::wstring parent = name_live_parent();

    decide_role();

    expect_relaunched_copy(parent);
}

// A copy whose handshake has gaps or odd parent values: it never falls back
// into unpacking. Without RANDOM or TIME_US it draws a new value (the
// directory named then does not exist, and the load fails later); a parent
// id with a sign or a blank, which the parent check accepts, ends the
// process in the template's PID.
TEST_F(Roles, CopyWithGapsInItsHandshakeNeverTakesTheFreshRole)
{
    struct gap_case {
        const char *label;
        std::function<std::wstring()> parent;
        const wchar_t *removed;  // a token to remove, or nullptr
        bool ends_abnormally;
    } cases[] = {
        {"no RANDOM", [] { return pid_of(same_executable); }, L"OMBRIX_ONEFILE_RANDOM", false},
        {"no TIME_US", [] { return pid_of(same_executable); }, L"OMBRIX_ONEFILE_TIME_US", false},
        {"parent with a plus sign", [] { return L"+" + pid_of(same_executable); }, nullptr, true},
        {"parent with a leading blank", [] { return L" " + pid_of(same_executable); }, nullptr, true},
    };
    for (const auto &c : cases) {
        SetUp();
        std::wstring parent = c.parent();
        SetEnvironmentVariableW(L"OMBRIX_ONEFILE_PARENT", parent.c_str());
        set_stale_tokens();
        if (c.removed != nullptr)
            SetEnvironmentVariableW(c.removed, NULL);

        process_end_record end = run_catching_end([] { decide_role(); });

        EXPECT_EQ(registrations, 0) << c.label << ": took the fresh role";
        EXPECT_EQ(variable(L"OMBRIX_ONEFILE_PARENT"), parent) << c.label;
        if (c.ends_abnormally) {
            EXPECT_TRUE(end.ended && end.abnormal) << c.label;
        } else {
            EXPECT_FALSE(end.ended) << c.label;
            EXPECT_TRUE(launcher_state.run_in_process) << c.label;
            std::wstring time_us = variable(L"OMBRIX_ONEFILE_TIME_US"), random = variable(L"OMBRIX_ONEFILE_RANDOM");
            EXPECT_EQ(std::wstring(launcher_state.target_directory), expected_target(parent, time_us, random))
                << c.label;
            EXPECT_NE(time_us + L"_" + random, L"012345_stale_token") << c.label << ": a value was drawn";
        }
        TearDown();
    }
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
