// The packing code built for Windows, under Wine: the payload writer over
// zstd's full library (its multi-threaded compressor on Windows threads)
// and ombrix-pack.exe, given the arguments the host tools were given for
// the fixtures of fixtures_pack_tool.cmake, must write the bytes the host
// tools wrote: from raw payloads, from the demo application, and from a
// folder with an icon, version information and the console subsystem. What
// ombrix-pack.exe packed from a folder then runs.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/file_tree.h"
#include "tests/support/process_runner.h"
#include "tests/win/pack_tool_support.h"

namespace {

const unsigned time_bound_ms = 120000;

// Runs a tool of the Windows build with the fixture's arguments, writing
// to output, and compares what it wrote with the host's.
void expect_host_bytes(const std::wstring &tool, const std::wstring &listed, const std::wstring &output,
                       const std::wstring &host_file)
{
    std::vector<std::wstring> arguments = {L"-o", output}, more = arguments_in(fixture(listed));
    arguments.insert(arguments.end(), more.begin(), more.end());
    process_options options;
    options.timeout_ms = time_bound_ms;
    process_result r = run_process(tool, arguments, options);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0u) << r.standard_error;
    expect_same_bytes(output, fixture(host_file));
}

auto parameter_name = [](const testing::TestParamInfo<const wchar_t *> &info) { return narrow(info.param); };

// A raw payload that payload-fixture.exe makes from the fixture's
// arguments, then the executable ombrix-pack.exe makes around the host's.
class RawPayload : public testing::TestWithParam<const wchar_t *> {};
INSTANTIATE_TEST_SUITE_P(Fixtures, RawPayload,
                         testing::Values(L"written_windowed", L"written_console", L"written_elevated"),
                         parameter_name);

TEST_P(RawPayload, PayloadWriterAndPackingToolWriteTheHostsBytes)
{
    std::wstring name = GetParam();
    for (const auto &step : {std::make_pair(fixture(L"payload-fixture.exe"), std::wstring(L".payload")),
                             std::make_pair(pack_tool(), std::wstring(L".exe"))}) {
        SCOPED_TRACE(narrow(step.first));
        std::wstring output = fixture(L"windows_build_" + name + step.second);
        std::wstring listed = name + (step.second == L".exe" ? L".pack-args" : L".payload-args");
        expect_host_bytes(step.first, listed, output, name + step.second);
        DeleteFileW(output.c_str());
    }
}

TEST(PackingTool, PacksFoldersIntoTheHostsExecutablesThatRun)
{
    struct {
        const wchar_t *name;
        std::vector<std::wstring> run_arguments;
        uint32_t exit_code;
        std::vector<std::string> output_parts;
    } cases[] = {
        {L"pack_demo",
         {L"hello", L"two words"},
         2,
         {"Hello, Wine user! (this line comes from greeting.dll)", "argv[2] = [two words]"}},
        {L"pack_options", {}, 0x12345, {"console application ran\n"}},
    };
    scratch_directory scratch(L"windows_build");
    for (const auto &c : cases) {
        SCOPED_TRACE(narrow(c.name));
        std::wstring output = scratch.path + L"\\" + c.name + L".exe";
        expect_host_bytes(pack_tool(), std::wstring(c.name) + L".pack-args", output, std::wstring(c.name) + L".exe");
        if (HasFatalFailure())
            continue;
        process_result r = run_process(output, c.run_arguments, fresh_launcher_start(time_bound_ms));
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.standard_error;
        std::string out = without_carriage_returns(r.standard_output);
        for (const std::string &part : c.output_parts)
            EXPECT_NE(out.find(part), std::string::npos) << out;
    }
}

}  // namespace
