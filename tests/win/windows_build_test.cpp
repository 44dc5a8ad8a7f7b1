// The packing code built for Windows: the payload writer over zstd's full
// library (its multi-threaded compressor on Windows threads) and the
// executable writer, run under Wine with the arguments the host tools were
// given for the written fixtures (fixtures_written.cmake), must write the
// bytes the host tools wrote.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/file_tree.h"
#include "tests/support/process_runner.h"

namespace {

const unsigned time_bound_ms = 120000;

std::wstring fixture(const std::wstring &name)
{
    return current_directory() + L"\\" + name;
}

std::wstring widened(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), NULL, 0);
    std::wstring wide(units, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &wide[0], units);
    return wide;
}

// One argument a line, as fixtures_written.cmake lists them.
std::vector<std::wstring> arguments_in(const std::wstring &file)
{
    std::vector<std::wstring> arguments;
    std::istringstream lines(read_whole_file(file));
    std::string line;
    while (std::getline(lines, line))
        arguments.push_back(widened(line));
    return arguments;
}

void expect_same_bytes(const std::wstring &written, const std::wstring &expected)
{
    std::string a = read_whole_file(written), b = read_whole_file(expected);
    ASSERT_NE(b, "<cannot open>");
    ASSERT_EQ(a.size(), b.size());
    size_t at = 0;
    while (at < a.size() && a[at] == b[at])
        ++at;
    EXPECT_EQ(at, a.size()) << "first difference at offset " << at;
}

class WindowsBuild : public testing::TestWithParam<const wchar_t *> {
protected:
    void TearDown() override { DeleteFileW(output.c_str()); }

    // Runs a tool of the Windows build with the fixture's arguments plus
    // more, writing to output, and compares what it wrote with the host's.
    void expect_host_bytes(const wchar_t *tool, const std::wstring &listed, std::vector<std::wstring> more,
                           const std::wstring &host_file)
    {
        std::vector<std::wstring> arguments = arguments_in(fixture(listed));
        arguments.insert(arguments.end(), more.begin(), more.end());
        arguments.insert(arguments.end(), {L"-o", output});
        process_options options;
        options.timeout_ms = time_bound_ms;
        process_result r = run_process(fixture(tool), arguments, options);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.exit_code, 0u) << r.standard_error;
        expect_same_bytes(output, fixture(host_file));
    }

    std::wstring output;
};
INSTANTIATE_TEST_SUITE_P(Fixtures, WindowsBuild,
                         testing::Values(L"written_windowed", L"written_console", L"written_elevated"),
                         [](const testing::TestParamInfo<const wchar_t *> &info) { return narrow(info.param); });

TEST_P(WindowsBuild, PayloadWriterWritesTheHostsPayload)
{
    std::wstring name = GetParam();
    output = fixture(L"windows_build_" + name + L".payload");
    expect_host_bytes(L"payload-fixture.exe", name + L".payload-args", {}, name + L".payload");
}

TEST_P(WindowsBuild, ExecutableWriterWritesTheHostsExecutable)
{
    std::wstring name = GetParam();
    output = fixture(L"windows_build_" + name + L".exe");
    expect_host_bytes(L"write-executable.exe", name + L".writer-args", {L"--payload", fixture(name + L".payload")},
                      name + L".exe");
}

}  // namespace
