// Environment access under Wine: what reads as no value, the longest value,
// owned copies, silent deletes, and the byte-by-byte widening of names.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <windows.h>

#include <string>

#include "launcher/platform.h"
#include "launcher/process_end.h"
#include "paths/environment.h"
#include "tests/win/relaunch_test_support.h"

namespace {

class Environment : public testing::Test {
  protected:
    void TearDown() override
    {
        platform_reset();
        SetEnvironmentVariableW(L"OMBRIX_TEST_VALUE", NULL);
    }
};

TEST_F(Environment, AbsentAndEmptyBothReadAsNoValue)
{
    SetEnvironmentVariableW(L"OMBRIX_TEST_VALUE", NULL);
    EXPECT_EQ(get_env_wide("OMBRIX_TEST_VALUE"), nullptr);
    SetEnvironmentVariableW(L"OMBRIX_TEST_VALUE", L"");
    EXPECT_EQ(get_env_wide("OMBRIX_TEST_VALUE"), nullptr);
}

TEST_F(Environment, SetThenReadGivesDistinctEqualCopies)
{
    set_env_wide("OMBRIX_TEST_VALUE", L"v\u00e9rt \u65e5\u672c");
    wchar_t *first = get_env_wide("OMBRIX_TEST_VALUE");
    wchar_t *second = get_env_by_wide_name(L"OMBRIX_TEST_VALUE");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_STREQ(first, L"v\u00e9rt \u65e5\u672c");
    EXPECT_STREQ(second, first);
    free(first);
    free(second);

    // What the process environment holds, as any child would inherit it.
    wchar_t raw[64];
    EXPECT_GT(GetEnvironmentVariableW(L"OMBRIX_TEST_VALUE", raw, 64), 0u);
    EXPECT_STREQ(raw, L"v\u00e9rt \u65e5\u672c");
}

// Windows keeps values of up to 32,767 units; Wine 8 keeps one less. This
// stands in for a system that holds the longest value.
const size_t longest_value_units = 32767;
DWORD WINAPI longest_value_system(LPCWSTR, LPWSTR buffer, DWORD size)
{
    if (size < longest_value_units + 1)
        return longest_value_units + 1;
    for (size_t i = 0; i < longest_value_units; i++)
        buffer[i] = i == 0 ? L'<' : i + 1 == longest_value_units ? L'>' : L'x';
    buffer[longest_value_units] = 0;
    return longest_value_units;
}

TEST_F(Environment, TheLongestValueComesBackWhole)
{
    platform.GetEnvironmentVariableW = longest_value_system;
    wchar_t *value = get_env_wide("OMBRIX_TEST_VALUE");
    ASSERT_NE(value, nullptr);
    std::wstring read = value;
    free(value);
    // Compared by size and ends: a 32,767-unit mismatch would flood the log.
    EXPECT_EQ(read.size(), longest_value_units);
    EXPECT_EQ(read.front(), L'<');
    EXPECT_EQ(read.back(), L'>');

    // And whatever the real system keeps of such a value comes back whole.
    platform_reset();
    ASSERT_TRUE(SetEnvironmentVariableW(L"OMBRIX_TEST_VALUE", std::wstring(longest_value_units, L'y').c_str()));
    static wchar_t held[longest_value_units + 1];
    GetEnvironmentVariableW(L"OMBRIX_TEST_VALUE", held, longest_value_units + 1);
    value = get_env_wide("OMBRIX_TEST_VALUE");
    ASSERT_NE(value, nullptr);
    EXPECT_GE(wcslen(held), longest_value_units - 1);
    EXPECT_TRUE(wcscmp(value, held) == 0);
    free(value);
}

DWORD WINAPI report_too_small(LPCWSTR, LPWSTR, DWORD size)
{
    return size + 1;
}

TEST_F(Environment, AValueReportedTooLargeForTheBufferReadsAsNoValue)
{
    platform.GetEnvironmentVariableW = report_too_small;
    EXPECT_EQ(get_env_wide("PATH"), nullptr);
}

TEST_F(Environment, DeletingIsSilentAndDeletingTwiceIsHarmless)
{
    set_env_wide("OMBRIX_TEST_VALUE", L"1");
    set_env_wide("OMBRIX_TEST_VALUE", NULL);
    EXPECT_EQ(get_env_wide("OMBRIX_TEST_VALUE"), nullptr);
    set_env_wide("OMBRIX_TEST_VALUE", NULL);
    EXPECT_EQ(get_env_wide("OMBRIX_TEST_VALUE"), nullptr);
    EXPECT_EQ(GetEnvironmentVariableW(L"OMBRIX_TEST_VALUE", NULL, 0), 0u);
}

TEST_F(Environment, NamesAreWidenedByteByByte)
{
    // Under the C runtime's default locale every byte becomes the unit of
    // the same value, high bytes included.
    wchar_t wide[8];
    widen_narrow_text(wide, 8, "A\xe9\x7f\x80\xff");
    const wchar_t expected[] = {L'A', 0xE9, 0x7F, 0x80, 0xFF, 0};
    EXPECT_STREQ(wide, expected);
}

TEST_F(Environment, NamesOf40BytesOrMoreEndTheProcess)
{
    static const std::string longest(39, 'N'), too_long(40, 'N');
    EXPECT_FALSE(run_catching_end([] { set_env_wide(longest.c_str(), L"fits"); }).ended);
    EXPECT_NE(GetEnvironmentVariableW(std::wstring(39, L'N').c_str(), NULL, 0), 0u);
    SetEnvironmentVariableW(std::wstring(39, L'N').c_str(), NULL);

    process_end_record end = run_catching_end([] { get_env_wide(too_long.c_str()); });
    EXPECT_TRUE(end.ended && end.abnormal);
    EXPECT_EQ(end.status, abnormal_end_status);
}

}  // namespace
