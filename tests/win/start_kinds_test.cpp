// Packed executables started the ways people start them, by a Windows-side
// parent: as a double-click does (no console, no standard handles, nothing
// inherited), and with standard output and error redirected to a file and
// to a pipe that the parent reads, where the application's lines and the
// launcher's own messages, from either process, must land.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_tree.h"
#include "tests/support/process_runner.h"
#include "tests/win/relaunch_test_support.h"

namespace {

const DWORD time_bound_ms = 60000;

std::wstring fixture(const wchar_t *name)
{
    return current_directory() + L"\\" + name;
}

// The test's environment without handshake variables, plus changes, as a
// CREATE_UNICODE_ENVIRONMENT block.
std::wstring fresh_environment(const std::vector<std::pair<std::wstring, std::wstring>> &changes)
{
    const wchar_t *handshake[] = {L"OMBRIX_ONEFILE_PARENT=", L"OMBRIX_ONEFILE_RANDOM=", L"OMBRIX_ONEFILE_TIME_US=",
                                  L"OMBRIX_ONEFILE_START="};
    std::wstring block;
    wchar_t *inherited = GetEnvironmentStringsW();
    for (wchar_t *entry = inherited; *entry != 0; entry += wcslen(entry) + 1) {
        bool dropped = false;
        for (const wchar_t *name : handshake)
            dropped = dropped || _wcsnicmp(entry, name, wcslen(name)) == 0;
        for (const auto &change : changes)
            dropped = dropped || _wcsnicmp(entry, (change.first + L"=").c_str(), change.first.size() + 1) == 0;
        if (!dropped)
            block += std::wstring(entry) + L'\0';
    }
    FreeEnvironmentStringsW(inherited);
    for (const auto &change : changes)
        block += change.first + L"=" + change.second + L'\0';
    return block + L'\0';
}

// Starts program with the command line, standard handles as given (with
// STARTF_USESTDHANDLES only when use_handles), waits and returns the exit
// code; 0xDEAD if it had to be killed.
DWORD start_and_wait(const std::wstring &program, std::wstring line, bool use_handles, HANDLE output, BOOL inherit,
                     DWORD flags, const std::vector<std::pair<std::wstring, std::wstring>> &environment = {})
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (use_handles) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = NULL;
        startup.hStdOutput = output;
        startup.hStdError = output;
    }
    std::wstring block = fresh_environment(environment);
    PROCESS_INFORMATION created = {};
    if (!create_process_retrying(program.c_str(), &line[0], NULL, NULL, inherit, flags | CREATE_UNICODE_ENVIRONMENT,
                                 (void *)block.c_str(), NULL, &startup, &created)) {
        ADD_FAILURE() << "cannot start " << narrow(program) << ": " << GetLastError();
        return 0xDEAD;
    }
    CloseHandle(created.hThread);
    DWORD code = 0xDEAD;
    if (WaitForSingleObject(created.hProcess, time_bound_ms) != WAIT_OBJECT_0) {
        ADD_FAILURE() << narrow(program) << " did not end";
        TerminateProcess(created.hProcess, 0xDEAD);
        WaitForSingleObject(created.hProcess, INFINITE);
    } else {
        GetExitCodeProcess(created.hProcess, &code);
    }
    CloseHandle(created.hProcess);
    return code;
}

std::map<std::string, std::vector<std::wstring>> report_lines(const std::string &text)
{
    std::map<std::string, std::vector<std::wstring>> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        bool hex = key == "ARG" || key == "MAIN_DLL" || key == "ORIGINAL_ARGV0" || key == "ONEFILE_DIRECTORY";
        lines[key].push_back(hex ? from_hex_units(value) : std::wstring(value.begin(), value.end()));
    }
    return lines;
}

bool is_directory(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// As Explorer starts a GUI program: no console (the executable has none of
// its own), no standard handles, no handle inherited. The application runs
// with its arguments and without standard handles; the status passes; the
// directory goes.
TEST(StartKinds, AsADoubleClickStartsIt)
{
    scratch_directory scratch(L"double_click");
    std::wstring report = scratch.path + L"\\report.txt";
    std::wstring line = quote_argument(fixture(L"relaunch_probe.exe")) + L" to-file " + quote_argument(report) +
                        L" 7 " + quote_argument(L"two words");
    DWORD code = start_and_wait(fixture(L"relaunch_probe.exe"), line, false, NULL, FALSE, DETACHED_PROCESS);
    EXPECT_EQ(code, 7u);

    auto lines = report_lines(read_whole_file(report));
    std::vector<std::wstring> arguments = lines["ARG"];
    ASSERT_EQ(arguments.size(), 5u) << narrow(report);
    EXPECT_EQ(arguments[4], L"two words");
    EXPECT_EQ(lines["STDIN"], std::vector<std::wstring>{L"0"});
    EXPECT_EQ(lines["STDOUT"], std::vector<std::wstring>{L"0"});
    EXPECT_EQ(lines["STDERR"], std::vector<std::wstring>{L"0"});
    ASSERT_EQ(lines["MAIN_DLL"].size(), 1u);
    std::wstring main_dll = lines["MAIN_DLL"][0];
    EXPECT_EQ(lines["TARGET_EXISTS"], std::vector<std::wstring>{L"1"});
    EXPECT_FALSE(is_directory(main_dll.substr(0, main_dll.find_last_of(L'\\')))) << "the directory was left";
}

// A double-click on an executable whose start fails: the message has nowhere
// to go, the status still passes and nothing is left behind.
TEST(StartKinds, AsADoubleClickStartsOneThatFails)
{
    DWORD code = start_and_wait(fixture(L"relaunch_no_entry.exe"), quote_argument(fixture(L"relaunch_no_entry.exe")),
                                false, NULL, FALSE, DETACHED_PROCESS);
    EXPECT_EQ(code, 2u);
}

enum sink_kind { sink_file, sink_pipe };

struct redirect_case {
    const char *name;
    sink_kind sink;
    const wchar_t *fixture;
    std::vector<std::wstring> arguments;
    bool temp_below_a_file;  // the fresh launcher cannot make its directory
    DWORD status;
    std::vector<std::string> expected_lines;
};

class Redirected : public testing::TestWithParam<redirect_case> {};

// Standard output and error both go to one file, or one pipe, as "> log 2>&1"
// does: every line the application or either launcher process writes lands
// there.
TEST_P(Redirected, EveryLineLandsInTheSink)
{
    const redirect_case &c = GetParam();
    scratch_directory scratch(L"redirect");
    std::vector<std::pair<std::wstring, std::wstring>> environment;
    if (c.temp_below_a_file) {
        std::wstring file = scratch.path + L"\\file";
        ASSERT_TRUE(create_empty_file(file));
        environment = {{L"TMP", file}, {L"TEMP", file}};
    }
    std::wstring program = fixture(c.fixture);
    std::wstring line = quote_argument(program);
    for (const auto &argument : c.arguments)
        line += L" " + quote_argument(argument);

    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
    std::string text;
    DWORD code;
    if (c.sink == sink_file) {
        std::wstring log = scratch.path + L"\\out.log";
        HANDLE file = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                  CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        code = start_and_wait(program, line, true, file, TRUE, 0, environment);
        CloseHandle(file);
        text = read_whole_file(log);
    } else {
        HANDLE read_end, write_end;
        ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        std::thread reader([read_end, &text] {
            char buffer[4096];
            DWORD got = 0;
            while (ReadFile(read_end, buffer, sizeof buffer, &got, NULL) && got > 0)
                text.append(buffer, got);
        });
        code = start_and_wait(program, line, true, write_end, TRUE, 0, environment);
        CloseHandle(write_end);
        reader.join();
        CloseHandle(read_end);
    }

    EXPECT_EQ(code, c.status);
    text = without_carriage_returns(text);
    for (const std::string &expected : c.expected_lines)
        EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected << "\nin: " << text;
}

std::vector<redirect_case> redirect_cases()
{
    std::vector<redirect_case> cases;
    for (sink_kind sink : {sink_file, sink_pipe}) {
        bool file = sink == sink_file;
        cases.push_back({file ? "application_to_file" : "application_to_pipe", sink, L"relaunch_probe.exe",
                         {L"report"}, false, 0, {"ARGC=2\n", "probe standard error\n"}});
        cases.push_back({file ? "copys_message_to_file" : "copys_message_to_pipe", sink, L"relaunch_no_entry.exe",
                         {}, false, 2, {"Error, DLL entry point not found.\n"}});
        cases.push_back({file ? "fresh_launchers_message_to_file" : "fresh_launchers_message_to_pipe", sink,
                         L"fault_unwritable.exe", {}, true, 2, {"Error, failed to open '", "' for writing.\n"}});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sinks, Redirected, testing::ValuesIn(redirect_cases()),
                         [](const testing::TestParamInfo<redirect_case> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
