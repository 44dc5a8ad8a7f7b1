// Launchers whose attached payload is damaged end with the fixed message on
// standard output and status 2 — never a hang; and the reporting operations
// write exactly their lines to the right stream.
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/support/process_runner.h"

namespace {

const unsigned time_bound_ms = 30000;

process_result run_fixture(const wchar_t *name, const std::vector<std::wstring> &arguments = {})
{
    process_options options;
    options.timeout_ms = time_bound_ms;
    // A fresh start, whatever the test's own environment holds.
    options.unset_environment = {L"OMBRIX_ONEFILE_PARENT"};
    return run_process(current_directory() + L"\\" + name, arguments, options);
}

struct damaged_payload_case {
    const wchar_t *fixture;
    const char *expected_output;
};

class DamagedPayload : public testing::TestWithParam<damaged_payload_case> {};

TEST_P(DamagedPayload, EndsWithItsMessageAndStatusTwo)
{
    process_result r = run_fixture(GetParam().fixture);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out) << "the launcher hung";
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(without_carriage_returns(r.standard_output), GetParam().expected_output);
    EXPECT_EQ(r.standard_error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, DamagedPayload,
    testing::Values(
        damaged_payload_case{L"payload_bad_header.exe", "Error, couldn't find attached data header.\n"},
        damaged_payload_case{L"payload_window_28.exe", "Error, couldn't decode attached data.\n"},
        damaged_payload_case{L"payload_cut_frame.exe", "Error, couldn't decode attached data.\n"},
        damaged_payload_case{L"payload_no_end_marker.exe", "Error, couldn't decode attached data.\n"}));

process_result run_probe(const std::vector<std::wstring> &arguments)
{
    return run_fixture(L"error_probe.exe", arguments);
}

// The system's own text for a code, as FormatMessageA gives it (CR LF kept).
std::string system_text(DWORD code)
{
    char *text = NULL;
    DWORD n = FormatMessageA(0x1300, NULL, code, 0x409, (LPSTR)&text, 0, NULL);
    std::string result = n > 0 && text != NULL ? std::string(text, n) : std::string();
    LocalFree(text);
    return result;
}

// msvcrt writes standard error in text mode, so the line's own "\n" arrives
// as "\r\n"; any other carriage return would come from the system text.
std::string line_without_crt_newline(const std::string &output)
{
    if (output.size() >= 2 && output.compare(output.size() - 2, 2, "\r\n") == 0)
        return output.substr(0, output.size() - 2) + "\n";
    return output;
}

TEST(SystemErrorLine, TrimsTheLineEndOfTheSystemText)
{
    std::string text = system_text(ERROR_FILE_NOT_FOUND);
    ASSERT_GE(text.size(), 2u);
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n") << "the system text should end in CR LF";
    process_result r = run_probe({L"system", L"2", L"Error, couldn't launch child"});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.standard_output, "");
    EXPECT_EQ(line_without_crt_newline(r.standard_error),
              "Error, couldn't launch child ([Error 2] " + text.substr(0, text.size() - 2) + ")\n");
}

TEST(SystemErrorLine, WritesCodesWithTheTopBitSetAsNegative)
{
    process_result r = run_probe({L"system", L"0x80070005", L"Error, load DLL."});
    EXPECT_EQ(r.exit_code, 2u);
    std::string line = line_without_crt_newline(r.standard_error);
    const std::string prefix = "Error, load DLL. ([Error -2147024891] ";
    EXPECT_EQ(line.substr(0, prefix.size()), prefix);
    EXPECT_EQ(line.substr(line.size() - 2), ")\n");
    EXPECT_EQ(line.find('\r'), std::string::npos);
}

TEST(SystemErrorLine, KeepsItsFormWhenTheCodeHasNoText)
{
    ASSERT_EQ(system_text(0x2FFFFFFF), "");
    process_result r = run_probe({L"system", L"0x2FFFFFFF", L"Error, couldn't unpack file to target path."});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(line_without_crt_newline(r.standard_error),
              "Error, couldn't unpack file to target path. ([Error 805306367] )\n");
}

TEST(Reporting, FixedMessageGoesToStandardOutputOnly)
{
    process_result r = run_probe({L"message", L"Error, couldn't allocate memory."});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(without_carriage_returns(r.standard_output), "Error, couldn't allocate memory.\n");
    EXPECT_EQ(r.standard_error, "");
}

TEST(Reporting, OpenFailureNamesThePathOnStandardError)
{
    process_result r = run_probe({L"open-failure", L"C:\\t\\a b\\x.dll"});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.standard_output, "");
    EXPECT_EQ(without_carriage_returns(r.standard_error), "Error, failed to open 'C:\\t\\a b\\x.dll' for writing.\n");
}

TEST(Reporting, TemplateFailureEndsAbnormallyAfterItsMessage)
{
    process_result r = run_probe({L"template", L"{HOME}"});
    EXPECT_NE(r.exit_code, 2u);
    EXPECT_NE(r.exit_code, 0u);
    EXPECT_EQ(r.standard_output, "");
    EXPECT_EQ(without_carriage_returns(r.standard_error), "Error, couldn't runtime expand spec '{HOME}'.\n");
}

TEST(Reporting, OverflowingABoundedBufferEndsAbnormallyWithoutOutput)
{
    process_result r = run_probe({L"overflow"});
    EXPECT_NE(r.exit_code, 0u);
    EXPECT_NE(r.exit_code, 2u);
    EXPECT_NE(r.exit_code, 100u) << "the overflowing copy returned";
    EXPECT_EQ(r.standard_output, "");
    EXPECT_EQ(r.standard_error, "");
}

}  // namespace
