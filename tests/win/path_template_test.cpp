// Template expansion over the real Windows platform under Wine: the folder
// lookups, the program name from the C runtime, the process id and its
// digit check, the published tokens, and failing lookups through the seam.
#include <gtest/gtest.h>

#include <shlobj.h>
#include <stdlib.h>
#include <windows.h>

#include <regex>
#include <string>

#include "launcher/platform.h"
#include "launcher/process_end.h"
#include "paths/path_template.h"
#include "tests/support/process_runner.h"
#include "tests/win/relaunch_test_support.h"

namespace {

// These are the variables the expansion publishes or reads. SetUp and TearDown clear them so no
// test sees tokens published by another.
const wchar_t *const token_variables[] = {L"OMBRIX_ONEFILE_PARENT", L"OMBRIX_ONEFILE_RANDOM", L"OMBRIX_ONEFILE_TIME_US",
                                          L"OMBRIX_ONEFILE_START"};

class WindowsPathTemplate : public testing::Test {
  protected:
    void SetUp() override
    {
        for (const wchar_t *name : token_variables)
            SetEnvironmentVariableW(name, NULL);
    }
    void TearDown() override
    {
        platform_reset();
        for (const wchar_t *name : token_variables)
            SetEnvironmentVariableW(name, NULL);
    }

    // expand_path_template fills a 4096-character buffer. With ok given, a failure is reported to
    // the caller instead of failing the test; either way a failure yields an empty string.
    std::wstring expand(const std::wstring &template_text, bool *ok = nullptr)
    {
        wchar_t output[4096];
        bool result = expand_path_template(output, template_text.c_str(), 4096);
        if (ok != nullptr)
            *ok = result;
        else
            EXPECT_TRUE(result) << narrow(template_text);
        return result ? output : L"";
    }

    std::wstring variable(const wchar_t *name)
    {
        wchar_t value[256];
        DWORD length = GetEnvironmentVariableW(name, value, 256);
        // A value of 256 characters or more, or an unset variable, comes back empty.
        return length > 0 && length < 256 ? value : L"";
    }
};

std::wstring without_trailing_backslashes(std::wstring path)
{
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

TEST_F(WindowsPathTemplate, FoldersComeFromTheSystemWithoutTrailingBackslash)
{
    wchar_t temp[MAX_PATH + 1], profile[MAX_PATH], local[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    ASSERT_EQ(SHGetFolderPathW(NULL, CSIDL_PROFILE, NULL, SHGFP_TYPE_CURRENT, profile), S_OK);
    ASSERT_EQ(SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA, NULL, SHGFP_TYPE_CURRENT, local), S_OK);
    // GetTempPathW ends with a backslash. The expansion must drop it, e.g. "C:\Temp\" gives {TEMP}
    // = "C:\Temp" and {temp}\x = "C:\Temp\x".
    ASSERT_EQ(std::wstring(temp).back(), L'\\');

    // Token names match whatever their case, as {temp} and {Cache_Dir} show.
    EXPECT_EQ(expand(L"{TEMP}"), without_trailing_backslashes(temp));
    EXPECT_EQ(expand(L"{temp}\\x"), without_trailing_backslashes(temp) + L"\\x");
    EXPECT_EQ(expand(L"{HOME}"), without_trailing_backslashes(profile));
    EXPECT_EQ(expand(L"{Cache_Dir}"), without_trailing_backslashes(local));
}

TEST_F(WindowsPathTemplate, ProgramIsTheRuntimesFirstArgument)
{
    ASSERT_NE(__wargv, nullptr);
    std::wstring program = __wargv[0];
    EXPECT_EQ(expand(L"{PROGRAM}"), program);
    std::wstring base = program;
    // ".exe" is stripped whatever its case: "C:\t\run.EXE" gives {PROGRAM_BASE} "C:\t\run" and
    // {PROGRAM_DIR} "C:\t".
    if (base.size() > 3 && _wcsicmp(base.c_str() + base.size() - 4, L".exe") == 0)
        base.resize(base.size() - 4);
    EXPECT_EQ(expand(L"{PROGRAM_BASE}"), base);
    size_t separator = program.rfind(L'\\');
    // With no backslash in the name, {PROGRAM_DIR} is the whole program name.
    EXPECT_EQ(expand(L"{PROGRAM_DIR}"), separator == std::wstring::npos ? program : program.substr(0, separator));
}

TEST_F(WindowsPathTemplate, ProcessIdFromTheParentVariableOrTheSystem)
{
    EXPECT_EQ(expand(L"{PID}"), std::to_wstring(GetCurrentProcessId()));
    SetEnvironmentVariableW(L"OMBRIX_ONEFILE_PARENT", L"0123");
    // A digits-only parent value is used verbatim, leading zero included, while an empty one falls
    // back to the system's id.
    EXPECT_EQ(expand(L"{pid}"), L"0123");
    SetEnvironmentVariableW(L"OMBRIX_ONEFILE_PARENT", L"");
    EXPECT_EQ(expand(L"{PID}"), std::to_wstring(GetCurrentProcessId()));

    // Any character other than a digit ends the process abnormally, and run_catching_end records
    // that end instead of letting it stop the test.
    for (const wchar_t *bad : {L"12a", L"+12", L" 12", L"1.2"}) {
        SetEnvironmentVariableW(L"OMBRIX_ONEFILE_PARENT", bad);
        process_end_record end = run_catching_end([&] { expand(L"{PID}"); });
        EXPECT_TRUE(end.ended && end.abnormal) << narrow(bad);
        EXPECT_EQ(end.status, abnormal_end_status);
    }
}

TEST_F(WindowsPathTemplate, TheDefaultTemplateIsStableOnceItsTokensArePublished)
{
    const std::wstring default_template = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
    // The first expansion publishes TIME_US and RANDOM, so the second reads the same values and
    // must match.
    std::wstring first = expand(default_template);
    std::wstring second = expand(default_template);
    EXPECT_EQ(first, second);

    std::wstring expected_prefix = expand(L"{TEMP}") + L"\\onefile_" + std::to_wstring(GetCurrentProcessId()) + L"_";
    ASSERT_EQ(first.compare(0, expected_prefix.size(), expected_prefix), 0) << narrow(first);
    std::wstring rest = first.substr(expected_prefix.size());
    // The part after the pid is six digits, an underscore, then eleven characters drawn from
    // letters, digits, '_' and '-'. TIME_US is the first six characters and RANDOM starts at index
    // 7, past the underscore.
    EXPECT_TRUE(std::regex_match(narrow(rest), std::regex("[0-9]{6}_[A-Za-z0-9_-]{11}"))) << narrow(rest);
    EXPECT_EQ(variable(L"OMBRIX_ONEFILE_TIME_US"), rest.substr(0, 6));
    EXPECT_EQ(variable(L"OMBRIX_ONEFILE_RANDOM"), rest.substr(7));
    // This template has no {TIME} token, so START must not be published.
    EXPECT_EQ(variable(L"OMBRIX_ONEFILE_START"), L"");

    // A copy inheriting the published values, with the parent's id, lands in
    // the same directory; without them it draws new ones.
    SetEnvironmentVariableW(L"OMBRIX_ONEFILE_PARENT", std::to_wstring(GetCurrentProcessId()).c_str());
    EXPECT_EQ(expand(default_template), first);
    SetEnvironmentVariableW(L"OMBRIX_ONEFILE_RANDOM", NULL);
    SetEnvironmentVariableW(L"OMBRIX_ONEFILE_TIME_US", NULL);
    Sleep(2);
    // With the published values gone, new ones are drawn; the 2 ms sleep also lets the time part
    // move on.
    EXPECT_NE(expand(default_template), first);
}

TEST_F(WindowsPathTemplate, TimeIsTheFileTimeCountPublishedOnce)
{
    FILETIME before;
    GetSystemTimeAsFileTime(&before);
    std::wstring time = expand(L"{TIME}");
    ULARGE_INTEGER start = {{before.dwLowDateTime, before.dwHighDateTime}};
    // {TIME} is an 18-digit FILETIME count without a leading zero, no earlier than the time taken
    // just before.
    ASSERT_TRUE(std::regex_match(narrow(time), std::regex("[1-9][0-9]{17}"))) << narrow(time);
    EXPECT_GE(_wcstoui64(time.c_str(), NULL, 10), start.QuadPart);
    EXPECT_EQ(variable(L"OMBRIX_ONEFILE_START"), time);
    Sleep(2);
    // The value is published in OMBRIX_ONEFILE_START, so a later expansion repeats it even after
    // time has passed.
    EXPECT_EQ(expand(L"{TIME}"), time);
}

DWORD WINAPI failing_temp_path(DWORD, LPWSTR)
{
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
}

// 5000 is larger than the 4096-character buffer, so the claimed temp path cannot fit.
DWORD WINAPI too_long_temp_path(DWORD, LPWSTR)
{
    return 5000;
}

HRESULT WINAPI failing_folder_path(HWND, int, HANDLE, DWORD, LPWSTR)
{
    return E_FAIL;
}

TEST_F(WindowsPathTemplate, FailingLookupsFailTheExpansion)
{
    bool ok = true;
    platform.GetTempPathW = failing_temp_path;
    // A failing temp-path lookup fails the whole expansion, even with other tokens in the
    // template.
    expand(L"{TEMP}\\onefile_{PID}", &ok);
    EXPECT_FALSE(ok);

    // A single failing folder lookup makes both {HOME} and {CACHE_DIR} fail.
    platform.SHGetFolderPathW = failing_folder_path;
    expand(L"{HOME}", &ok);
    EXPECT_FALSE(ok);
    expand(L"{CACHE_DIR}", &ok);
    EXPECT_FALSE(ok);

    // A temporary folder longer than the room left is a value that does not fit.
    platform.GetTempPathW = too_long_temp_path;
    // A value too long for the room left does not return false: it ends the process abnormally
    // with abnormal_end_status.
    process_end_record end = run_catching_end([&] { expand(L"{TEMP}"); });
    EXPECT_TRUE(end.ended && end.abnormal);
    EXPECT_EQ(end.status, abnormal_end_status);
}

}  // namespace
