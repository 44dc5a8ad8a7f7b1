// Launchers whose attached payload is damaged or hostile end with their
// defined message and status (2, or 3 for the abnormal end) — never a hang,
// never a crash — and leave nothing behind, neither outside their target
// directory nor the directory itself; and the reporting operations write
// exactly their lines to the right stream.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>

#include "tests/support/file_tree.h"
#include "tests/support/process_runner.h"

namespace {

// A hang guard only.
const unsigned time_bound_ms = 60000;

process_result run_fixture(const wchar_t *name, const std::vector<std::wstring> &arguments = {})
{
    process_options options;
    options.timeout_ms = time_bound_ms;
    // A fresh start, whatever the test's own environment holds.
    options.unset_environment = {L"OMBRIX_ONEFILE_PARENT"};
    return run_process(current_directory() + L"\\" + name, arguments, options);
}

const char decode_message[] = "Error, couldn't decode attached data.\n";
const char header_message[] = "Error, couldn't find attached data header.\n";
const uint32_t abnormal_end_status = 3;

struct damaged_payload_case {
    const char *name;
    const wchar_t *fixture;
    uint32_t exit_code;
    const char *standard_output;
    // "{TARGET}" stands for the target directory's path.
    const char *standard_error;
};

// Names the case in ctest's list instead of its bytes.
void PrintTo(const damaged_payload_case &c, std::ostream *os)
{
    *os << c.name;
}

// Whether text is expected with "{TARGET}" standing for a directory
// "onefile_..." directly in temp, which is gone by the time the test looks.
bool matches_with_target(const std::string &text, const std::string &expected, const std::wstring &temp)
{
    const std::string placeholder = "{TARGET}";
    size_t at = expected.find(placeholder);
    if (at == std::string::npos)
        return text == expected;
    std::string before = expected.substr(0, at) + narrow(temp) + "\\onefile_";
    std::string after = expected.substr(at + placeholder.size());
    if (text.size() < before.size() + after.size() || text.compare(0, before.size(), before) != 0 ||
        text.compare(text.size() - after.size(), after.size(), after) != 0)
        return false;
    std::string directory_name = text.substr(before.size(), text.size() - before.size() - after.size());
    return !directory_name.empty() && directory_name.find('\\') == std::string::npos;
}

class DamagedPayload : public testing::TestWithParam<damaged_payload_case> {};

// Each launcher runs with its temp folder (TMP, TEMP) and its current
// directory in a scratch directory of their own, so that anything it writes
// anywhere shows. A start that fails after it created its target directory
// removes it again once its message is out, whatever it had written: every
// case leaves the two folders as empty as they were.
TEST_P(DamagedPayload, EndsWithItsMessageAndStatusAndLeavesNothingBehind)
{
    const damaged_payload_case &c = GetParam();
    scratch_directory scratch(L"hostile");
    std::wstring temp = scratch.path + L"\\temp", work = scratch.path + L"\\work";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW(work.c_str(), NULL));

    process_options options;
    options.timeout_ms = time_bound_ms;
    options.unset_environment = {L"OMBRIX_ONEFILE_PARENT", L"OMBRIX_ONEFILE_RANDOM", L"OMBRIX_ONEFILE_TIME_US",
                                 L"OMBRIX_ONEFILE_START"};
    options.set_environment = {{L"TMP", temp}, {L"TEMP", temp}};
    options.current_directory = work;
    process_result r = run_process(current_directory() + L"\\" + c.fixture, {}, options);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out) << "the launcher hung";

    std::map<std::wstring, std::string> left = tree_below(scratch.path);
    std::map<std::wstring, std::string> expected_left = {{L"temp", directory_marker}, {L"work", directory_marker}};
    for (const auto &[path, content] : left) {
        if (expected_left.count(path) == 0)
            ADD_FAILURE() << "left behind: " << narrow(path);
    }
    EXPECT_EQ(left.size(), expected_left.size());

    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(without_carriage_returns(r.standard_output), c.standard_output);
    std::string error = without_carriage_returns(r.standard_error);
    EXPECT_TRUE(matches_with_target(error, c.standard_error, temp)) << error;
}

damaged_payload_case ends_with(const char *name, const wchar_t *fixture, const char *output)
{
    return {name, fixture, 2, output, ""};
}

// The stream's entries are "main.dll" (content "main dll content") and
// "data\\second.txt" ("second entry"); fixtures_hostile.cmake has the layout.
// Where a case fails after writing some of them, the comment says what was
// written (and is now removed again).
INSTANTIATE_TEST_SUITE_P(
    Payloads, DamagedPayload,
    testing::Values(
        // The payload's own header, and the frame around the archive stream:
        // nothing is created.
        ends_with("bad_header", L"payload_bad_header.exe", header_message),
        ends_with("payload_empty", L"hostile_payload_empty.exe", header_message),
        ends_with("payload_cut_in_header", L"hostile_payload_cut_header.exe", header_message),
        ends_with("payload_without_frame", L"hostile_payload_header_only.exe", decode_message),
        ends_with("window_beyond_limit", L"payload_window_28.exe", decode_message),
        ends_with("frame_cut_in_magic", L"hostile_frame_cut_magic.exe", decode_message),
        ends_with("frame_cut_in_frame_header", L"hostile_frame_cut_header.exe", decode_message),
        ends_with("frame_cut_in_block_header", L"hostile_frame_cut_block_header.exe", decode_message),
        ends_with("frame_cut_in_block", L"payload_cut_frame.exe", decode_message),
        // The archive stream ends early. Contents go to disk in whole chunks,
        // so a content cut short had left its file empty.
        ends_with("stream_cut_in_first_name_unit", L"hostile_stream_cut_5.exe", decode_message),
        ends_with("stream_cut_before_first_terminator", L"hostile_stream_cut_16.exe", decode_message),
        ends_with("stream_cut_in_first_size", L"hostile_stream_cut_21.exe", decode_message),
        // main.dll empty.
        ends_with("stream_cut_in_first_content", L"hostile_stream_cut_30.exe", decode_message),
        // main.dll whole.
        ends_with("stream_cut_in_second_name", L"hostile_stream_cut_50.exe", decode_message),
        ends_with("stream_cut_before_second_terminator", L"hostile_stream_cut_72.exe", decode_message),
        ends_with("stream_cut_in_second_size", L"hostile_stream_cut_78.exe", decode_message),
        // main.dll whole, data\\second.txt empty.
        ends_with("stream_cut_in_second_content", L"hostile_stream_cut_88.exe", decode_message),
        // Both entries whole.
        ends_with("stream_cut_in_end_marker", L"hostile_stream_cut_95.exe", decode_message),
        ends_with("stream_without_end_marker", L"payload_no_end_marker.exe", decode_message),
        // Sizes. One bit too many takes the first unit of the next name; the
        // walk reads on out of step and names a file from the shifted bytes
        // (still below the target), whose size then runs past the end.
        ends_with("size_low_bit_flipped", L"hostile_size_flip_144.exe", decode_message),
        ends_with("size_beyond_4_gib", L"hostile_size_flip_179.exe", decode_message),
        ends_with("size_top_bit_set", L"hostile_size_flip_207.exe", decode_message),
        // Names. A name Windows cannot carry fails to open; one that would
        // climb out of the target or name a device is refused before
        // anything is made for it.
        damaged_payload_case{"name_terminator_flipped", L"hostile_name_flip_terminator.exe", 2, "",
                             "Error, failed to open '{TARGET}\\main.dll\x01\x10' for writing.\n"},
        damaged_payload_case{"name_with_bar", L"hostile_name_flip_bar.exe", 2, "",
                             "Error, failed to open '{TARGET}\\data\\second.|xt' for writing.\n"},
        ends_with("name_climbing_out", L"hostile_name_flip_parent.exe", decode_message),
        ends_with("name_of_a_device", L"hostile_name_device.exe", decode_message),
        // The abnormal end (a bounded copy that does not fit) removes the
        // target directory as well.
        damaged_payload_case{"name_running_past_1023_units", L"hostile_name_unterminated_long.exe",
                             abnormal_end_status, "", ""}),
    [](const testing::TestParamInfo<damaged_payload_case> &info) { return std::string(info.param.name); });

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
