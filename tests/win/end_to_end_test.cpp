// Packed applications end to end under Wine: a fresh launcher started by a
// Windows-side parent (so all 32 bits of the exit status are seen) unpacks,
// relaunches itself, and the copy runs the test application's run_code.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"
#include "tests/win/relaunch_test_support.h"

namespace {

const unsigned time_bound_ms = 60000;

std::wstring fixture(const wchar_t *name)
{
    return current_directory() + L"\\" + name;
}

process_options fresh_start()
{
    process_options options;
    options.timeout_ms = time_bound_ms;
    options.unset_environment = {L"OMBRIX_ONEFILE_PARENT", L"OMBRIX_ONEFILE_RANDOM", L"OMBRIX_ONEFILE_TIME_US",
                                 L"OMBRIX_ONEFILE_START"};
    return options;
}

process_result run_fixture(const wchar_t *name, const std::vector<std::wstring> &arguments)
{
    return run_process(fixture(name), arguments, fresh_start());
}

// The probe's "KEY=hex" lines; repeated keys (ARG) keep their order.
std::multimap<std::string, std::wstring> probe_lines(const std::string &output)
{
    std::multimap<std::string, std::wstring> out;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (!value.empty() && value.back() == '\r')
            value.pop_back();
        out.emplace(key, key == "ARGC" || key.find("EXISTS") != std::string::npos ||
                                 key.find("PRESENT") != std::string::npos
                             ? std::wstring(value.begin(), value.end())
                             : from_hex_units(value));
    }
    return out;
}

std::wstring single(const std::multimap<std::string, std::wstring> &lines, const std::string &key)
{
    auto found = lines.find(key);
    return found == lines.end() ? L"<missing>" : found->second;
}

bool is_directory(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring directory_of(const std::wstring &path)
{
    return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring lower(std::wstring text)
{
    CharLowerBuffW(&text[0], (DWORD)text.size());
    return text;
}

// The same application (relaunch_probe_app) behind a launcher linked by
// ombrix-pack and behind launchers written from the image templates,
// windowed and console (fixtures_written.cmake).
class PackedProbe : public testing::TestWithParam<const wchar_t *> {
protected:
    std::wstring stem() const { return GetParam(); }
    std::wstring executable() const { return stem() + L".exe"; }
};
INSTANTIATE_TEST_SUITE_P(Launchers, PackedProbe,
                         testing::Values(L"relaunch_probe", L"written_windowed", L"written_console"),
                         [](const testing::TestParamInfo<const wchar_t *> &info) { return narrow(info.param); });

TEST_P(PackedProbe, ExitStatusReachesTheCallerUnchanged)
{
    struct {
        const wchar_t *code;
        uint32_t expected;
    } cases[] = {{L"0", 0}, {L"1", 1}, {L"255", 255}, {L"0x80000001", 0x80000001u}, {L"-1", 0xFFFFFFFFu}};
    for (const auto &c : cases) {
        process_result r = run_fixture(executable().c_str(), {L"exit", c.code});
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.expected) << narrow(c.code);
        EXPECT_EQ(r.standard_output, "");
        EXPECT_EQ(r.standard_error, "");
    }
}

TEST_P(PackedProbe, ApplicationSeesItsArgumentsVariablesAndStandardHandles)
{
    std::vector<std::wstring> arguments = {L"report",  L"two words", L"",        L"say \"hi\"", L"tab\there",
                                           L"back\\",  L"C:\\out dir\\", L"nl\nx", L"cr\rx",    L"\x00E9t\x00E9",
                                           L"\\\\\"q"};
    // Argument 0 as a person would type it: no directory, no extension.
    std::wstring line = stem();
    for (const auto &argument : arguments)
        line += L" " + quote_argument(argument);
    process_result r = run_command_line(fixture(executable().c_str()), line, fresh_start());
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0u) << r.standard_output << r.standard_error;
    // The copy's standard output and error are the launcher's.
    EXPECT_EQ(without_carriage_returns(r.standard_error), "probe standard error\n");

    auto lines = probe_lines(r.standard_output);
    std::vector<std::wstring> received;
    for (auto range = lines.equal_range("ARG"); range.first != range.second; ++range.first)
        received.push_back(range.first->second);
    ASSERT_EQ(received.size(), arguments.size() + 1) << r.standard_output;
    // Argument 0 is the full module path; the user's arguments are unchanged.
    EXPECT_EQ(lower(received[0]), lower(fixture(executable().c_str())));
    EXPECT_EQ(std::vector<std::wstring>(received.begin() + 1, received.end()), arguments);

    EXPECT_EQ(single(lines, "ORIGINAL_ARGV0"), stem());
    EXPECT_EQ(lower(single(lines, "ONEFILE_DIRECTORY")), lower(current_directory()));

    // The target directory existed while the application ran, and is gone.
    std::wstring main_dll = single(lines, "MAIN_DLL");
    EXPECT_EQ(main_dll.substr(main_dll.find_last_of(L'\\')), L"\\main.dll");
    EXPECT_NE(main_dll.find(L"onefile_"), std::wstring::npos) << narrow(main_dll);
    EXPECT_EQ(single(lines, "TARGET_EXISTS"), L"1");
    EXPECT_FALSE(is_directory(directory_of(main_dll))) << narrow(main_dll);
    // Nothing the copy runs needs shell32, which would bring user32, gdi32,
    // ole32 and more into the application's process at start.
    EXPECT_EQ(single(lines, "SHELL32_PRESENT"), L"0");
}

TEST_P(PackedProbe, ApplicationStartingItsExecutableAgainRunsFromTheSameDirectory)
{
    process_result r = run_fixture(executable().c_str(), {L"relaunch"});
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out);
    // The outer run returns the inner run's status.
    EXPECT_EQ(r.exit_code, 5u) << r.standard_output << r.standard_error;
    auto lines = probe_lines(r.standard_output);
    std::wstring outer = single(lines, "OUTER_MAIN_DLL");
    EXPECT_EQ(single(lines, "INNER_MAIN_DLL"), outer);
    // The outer run deleted data\note.txt first: a second unpack would have
    // written it again.
    EXPECT_EQ(single(lines, "INNER_NOTE_PRESENT"), L"0");
    EXPECT_FALSE(is_directory(directory_of(outer)));
}

TEST(EndToEnd, DependencyInThePayloadIsFound)
{
    process_result r = run_fixture(L"relaunch_dep_packed.exe", {});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 42u) << r.standard_output << r.standard_error;
}

// The application's own loads by name: dll_search_plugin.dll ships in the
// archive (origin 1) and another of that name lies beside the executable
// (origin 2), as one planted in a download folder would. The shipped one is
// loaded; system DLLs are still found by name.
TEST(EndToEnd, LoadsByNameFindTheShippedDllAndNeverOneBesideTheExecutable)
{
    ASSERT_NE(GetFileAttributesW(fixture(L"dll_search_plugin.dll").c_str()), INVALID_FILE_ATTRIBUTES)
        << "the planted DLL is missing beside the executable";
    process_result r = run_fixture(L"dll_search.exe", {L"plugin"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1u) << (r.exit_code == 2 ? "the planted DLL was loaded" : "") << r.standard_error;

    r = run_fixture(L"dll_search.exe", {L"system"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0u) << r.standard_error;
}

struct failing_start_case {
    const char *name;
    const wchar_t *fixture;
    const char *standard_output;
    const char *standard_error_prefix;  // nullptr: nothing on standard error
};

class FailingStart : public testing::TestWithParam<failing_start_case> {};

TEST_P(FailingStart, ReportsAndEndsWithStatusTwo)
{
    process_result r = run_fixture(GetParam().fixture, {});
    ASSERT_TRUE(r.started) << "error " << r.start_error;
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(without_carriage_returns(r.standard_output), GetParam().standard_output);
    std::string error = without_carriage_returns(r.standard_error);
    if (GetParam().standard_error_prefix == nullptr) {
        EXPECT_EQ(error, "");
    } else {
        EXPECT_EQ(error.rfind(GetParam().standard_error_prefix, 0), 0u) << error;
        EXPECT_EQ(error.substr(error.size() - 2), ")\n") << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Applications, FailingStart,
    testing::Values(
        failing_start_case{"no_run_code", L"relaunch_no_entry.exe", "Error, DLL entry point not found.\n", nullptr},
        // ERROR_MOD_NOT_FOUND: relaunch_dep.dll lies beside the executable only.
        failing_start_case{"dependency_beside_executable", L"relaunch_dep_beside.exe", "",
                           "Error, load DLL. ([Error 126] "},
        failing_start_case{"archive_without_entries", L"relaunch_no_entries.exe",
                           "Error, couldn't decode attached data.\n", nullptr}),
    [](const testing::TestParamInfo<failing_start_case> &info) { return std::string(info.param.name); });

}  // namespace
