// Paths in the launcher's messages are written whole: in the console's
// output code page when the stream is a console, in the ANSI code page
// otherwise, '?' for each character the code page cannot carry, the fixed
// text around them byte for byte. In-process with the code page chosen
// through the platform seam, and end to end with a temp folder whose names
// are Cyrillic and Chinese.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "launcher/error_reporting.h"
#include "launcher/platform.h"
#include "tests/support/file_tree.h"
#include "tests/support/process_runner.h"
#include "tests/win/relaunch_test_support.h"

namespace {

bool stream_is_console;
UINT console_code_page, ansi_code_page;

BOOL WINAPI faked_console_mode(HANDLE, LPDWORD mode)
{
    *mode = ENABLE_PROCESSED_OUTPUT;
    if (!stream_is_console)
        SetLastError(ERROR_INVALID_HANDLE);
    return stream_is_console;
}
UINT WINAPI faked_console_code_page(void) { return console_code_page; }
UINT WINAPI faked_ansi_code_page(void) { return ansi_code_page; }

class MessagePath : public testing::Test {
protected:
    void SetUp() override
    {
        platform.GetConsoleMode = faked_console_mode;
        platform.GetConsoleOutputCP = faked_console_code_page;
        platform.GetACP = faked_ansi_code_page;
    }
    void TearDown() override { platform_reset(); }

    // What exit_with_open_failure writes for path, in binary (the C
    // runtime's LF to CR LF undone).
    static std::string open_failure_bytes(const std::wstring &path)
    {
        captured_stream error(2);
        process_end_record end = run_catching_end([&path] { exit_with_open_failure(path.c_str()); });
        std::string text = error.finish();
        EXPECT_TRUE(end.ended && end.status == 2);
        return without_carriage_returns(text);
    }
};

const std::string prefix = "Error, failed to open '";
const std::string suffix = "' for writing.\n";

TEST_F(MessagePath, EachCodePageCarriesWhatItCanAndMarksTheRest)
{
    // U+2216 SET MINUS is best-fitted to '\' by some code pages: refused, so
    // no separator appears that the path does not have.
    const std::wstring path = L"C:\\Users\\\u0418\u0432\u0430\u043d\\\u65e5\u672c\\a\u2216b\\x.dll";
    struct code_page_case {
        const char *label;
        bool console;
        UINT code_page;  // the console's or the ANSI one, as console says
        std::string expected;
    } cases[] = {
        {"console, OEM Cyrillic", true, 866, "C:\\Users\\\x88\xa2\xa0\xad\\??\\a?b\\x.dll"},
        {"console, UTF-8", true, 65001,
         "C:\\Users\\\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd\\\xe6\x97\xa5\xe6\x9c\xac\\a\xe2\x88\x96" "b\\x.dll"},
        {"file, ANSI Cyrillic", false, 1251, "C:\\Users\\\xc8\xe2\xe0\xed\\??\\a?b\\x.dll"},
        {"file, ANSI Western", false, 1252, "C:\\Users\\????\\??\\a?b\\x.dll"},
        {"file, ANSI Japanese", false, 932,
         "C:\\Users\\\x84\x49\x84\x72\x84\x70\x84\x7e\\\x93\xfa\x96\x7b\\a?b\\x.dll"},
    };
    for (const auto &c : cases) {
        if (!IsValidCodePage(c.code_page)) {
            ADD_FAILURE() << c.label << ": code page " << c.code_page << " is not installed";
            continue;
        }
        stream_is_console = c.console;
        // The other code page is one that would carry nothing of it.
        console_code_page = c.console ? c.code_page : 437;
        ansi_code_page = c.console ? 1252 : c.code_page;
        EXPECT_EQ(open_failure_bytes(path), prefix + c.expected + suffix) << c.label;
    }
}

TEST_F(MessagePath, LongPathsAndSurrogatesComeOutWhole)
{
    stream_is_console = false;
    ansi_code_page = 65001;
    // A character outside the BMP across the converter's steps, and far past
    // them; an unpaired surrogate, which no code page carries.
    std::wstring path = L"C:\\" + std::wstring(60, L'a') + L"\U0001F600" + std::wstring(3000, L'b') + L"\xD800" +
                        L"\\\U0001F600.dll";
    std::string expected = "C:\\" + std::string(60, 'a') + "\xf0\x9f\x98\x80" + std::string(3000, 'b') + "?" +
                           "\\\xf0\x9f\x98\x80.dll";
    EXPECT_EQ(open_failure_bytes(path), prefix + expected + suffix);

    ansi_code_page = 1252;
    std::wstring cyrillic(5000, L'\u0416');
    EXPECT_EQ(open_failure_bytes(L"C:\\" + cyrillic), prefix + "C:\\" + std::string(5000, '?') + suffix);
}

// ---- end to end ------------------------------------------------------------

// The bytes the launcher should write for path on a file or a pipe, for the
// ANSI code pages these tests know; empty for any other.
std::string expected_in_ansi_code_page(const std::wstring &path)
{
    UINT code_page = GetACP();
    if (code_page == 65001)
        return narrow(path);
    if (code_page != 1252)
        return std::string();
    std::string out;
    for (wchar_t unit : path)
        out.push_back(unit < 0x80 ? (char)unit : '?');
    return out;
}

// A temp folder whose names the Western ANSI code page cannot carry, below a
// regular file, so that the target directory cannot be made: the open
// failure names the whole path, the part after the first such character
// included. Set by a Windows-side parent: Wine replaces the Unix TMP and TEMP.
TEST(MessagePathEndToEnd, OpenFailureNamesTheWholeTempPath)
{
    scratch_directory scratch(L"message");
    std::wstring file = scratch.path + L"\\\u0418\u0432\u0430\u043d \u65e5\u672c.txt";
    ASSERT_TRUE(create_empty_file(file));
    std::wstring temp = file + L"\\\u0422\u0435\u043c\u043f\\\u4e00\u6642";
    std::string temp_bytes = expected_in_ansi_code_page(temp);
    if (temp_bytes.empty())
        GTEST_SKIP() << "expectations are written for ANSI code pages 1252 and 65001, not " << GetACP();

    process_result r =
        run_process(current_directory() + L"\\fault_unwritable.exe", {}, fresh_launcher_start(60000, temp));
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.standard_output, "");

    std::string error = without_carriage_returns(r.standard_error);
    const std::string start = prefix + temp_bytes + "\\onefile_";
    const std::string end = "\\main.dll" + suffix;
    ASSERT_GT(error.size(), start.size() + end.size()) << error;
    EXPECT_EQ(error.substr(0, start.size()), start) << error;
    EXPECT_EQ(error.substr(error.size() - end.size()), end) << error;
    EXPECT_EQ(tree_below(scratch.path).size(), 1u) << "something was made beside the file";
}

}  // namespace
