// The own executable path in its two forms, the final-path and long-path
// prefix rules, and the shortening of the directory part: with faked
// platform answers where the rule is about the answer, for real under Wine
// (which gives mangled short names for long directory names) otherwise.
#include <gtest/gtest.h>

#include <setjmp.h>

#include <string>

#include "launcher/platform.h"
#include "launcher/process_end.h"
#include "paths/executable_path.h"
#include "tests/support/process_runner.h"

namespace {

// ---- abnormal ends, caught in-process ----------------------------------

jmp_buf end_jump;
bool ended_abnormally;

// Installed as process_end_override by resolve and shorten, it records whether the end was
// abnormal and jumps back to their setjmp, so a process end becomes a false return instead of
// ending the test run; the first argument is ignored.
void trap_process_end(int, bool abnormal)
{
    ended_abnormally = abnormal;
    longjmp(end_jump, 1);
}

// ---- fakes -------------------------------------------------------------

struct fake_answers {
    // The defaults describe a lookup that succeeds and no directory with a short form; SetUp
    // assigns a fresh fake_answers before each test, so no answer carries over.
    bool lookup_finds = true;
    bool final_path_fails = false;
    std::wstring final_path;
    bool short_form_exists = false;
    std::wstring short_form;
    // When set, fake_short_path answers a call that passes a buffer with 5 units more than the
    // size it gives a NULL-buffer query, so the size seems to change between sizing and filling.
    bool short_form_grows = false;
};

fake_answers answers;
// Counters reset in SetUp; SecondCallMakesNoSystemCall zeroes its own four after swapping in the
// counting wrappers.
int lookups, final_path_calls, short_path_calls, close_calls, create_calls, module_name_calls;
std::string looked_up_name;
bool looked_up_in_kernel32;
DWORD final_path_flags, final_path_size;
std::wstring short_path_asked;
// Set only by fake_create_file; fake_final_path and counting_close_handle check they get this
// handle, and NULL turns off the check in counting_close_handle.
HANDLE opened_file;

// Reached only through fake_get_proc_address, as the looked-up GetFinalPathNameByHandleW; it
// records the flags and size it is given so the prefix tests can check them.
DWORD WINAPI fake_final_path(HANDLE file, LPWSTR buffer, DWORD size, DWORD flags)
{
    final_path_calls++;
    final_path_flags = flags;
    final_path_size = size;
    EXPECT_EQ(file, opened_file);
    if (answers.final_path_fails) {
        // A failing call may leave anything behind.
        wcsncpy(buffer, L"left-over", size);
        return 0;
    }
    // The real call's contract: the length without the terminator, or the
    // size needed with it when the buffer is too small.
    if (answers.final_path.size() + 1 > size)
        return (DWORD)answers.final_path.size() + 1;
    wcscpy(buffer, answers.final_path.c_str());
    return (DWORD)answers.final_path.size();
}

FARPROC WINAPI fake_get_proc_address(HMODULE module, LPCSTR name)
{
    lookups++;
    looked_up_name = name;
    // The module is compared with kernel32's handle so the tests can require that the lookup goes
    // to kernel32.
    looked_up_in_kernel32 = module == GetModuleHandleA("kernel32.dll");
    return answers.lookup_finds ? (FARPROC)(void *)fake_final_path : NULL;
}

// Opens a real file (this test program) whatever the path, so that the
// faked final path belongs to a real handle.
HANDLE WINAPI fake_create_file(LPCWSTR, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD attributes, HANDLE template_file)
{
    create_calls++;
    // The expected open needs no access rights, shares read, write and delete (1|2|4), and uses
    // FILE_ATTRIBUTE_NORMAL (0x80).
    EXPECT_EQ(access, 0u);
    EXPECT_EQ(share, 7u);
    EXPECT_EQ(security, nullptr);
    EXPECT_EQ(disposition, (DWORD)OPEN_EXISTING);
    EXPECT_EQ(attributes, 0x80u);
    EXPECT_EQ(template_file, nullptr);
    // The path argument is ignored; this program's own module is opened instead, so the handle is
    // real.
    wchar_t self[MAX_PATH * 4];
    GetModuleFileNameW(NULL, self, MAX_PATH * 4);
    opened_file = CreateFileW(self, 0, 7, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    return opened_file;
}

// Passes straight through to CreateFileW, so a path that does not exist really fails to open,
// while the call is still counted.
HANDLE WINAPI counting_create_file(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                   DWORD disposition, DWORD attributes, HANDLE template_file)
{
    create_calls++;
    return CreateFileW(path, access, share, security, disposition, attributes, template_file);
}

BOOL WINAPI counting_close_handle(HANDLE handle)
{
    close_calls++;
    // With counting_create_file, opened_file stays NULL, so any handle is accepted.
    if (opened_file != NULL) {
        EXPECT_EQ(handle, opened_file);
    }
    return CloseHandle(handle);
}

// With no short form it returns 0. For short_form "C:\LONGDI~1" (11 units), needed is 12: a NULL
// buffer or a size below 12 gets 12, otherwise the text is copied and 11 comes back.
DWORD WINAPI fake_short_path(LPCWSTR path, LPWSTR buffer, DWORD size)
{
    short_path_calls++;
    short_path_asked = path;
    if (!answers.short_form_exists)
        return 0;
    DWORD needed = (DWORD)answers.short_form.size() + 1;
    if (buffer != NULL && answers.short_form_grows)
        return needed + 5;
    if (buffer == NULL || size < needed)
        return needed;
    wcscpy(buffer, answers.short_form.c_str());
    return needed - 1;
}

DWORD WINAPI counting_short_path(LPCWSTR path, LPWSTR buffer, DWORD size)
{
    short_path_calls++;
    return GetShortPathNameW(path, buffer, size);
}

DWORD WINAPI counting_module_file_name(HMODULE module, LPWSTR buffer, DWORD size)
{
    module_name_calls++;
    return GetModuleFileNameW(module, buffer, size);
}

FARPROC WINAPI counting_get_proc_address(HMODULE module, LPCSTR name)
{
    lookups++;
    return GetProcAddress(module, name);
}

class ExecutablePath : public testing::Test {
protected:
    // Clears every shared global; FinalPathAtCapacityLimit also calls this by hand at the start of
    // each loop pass.
    void SetUp() override
    {
        answers = fake_answers();
        lookups = final_path_calls = short_path_calls = close_calls = create_calls = module_name_calls = 0;
        looked_up_name.clear();
        looked_up_in_kernel32 = false;
        short_path_asked.clear();
        opened_file = NULL;
        ended_abnormally = false;
    }
    void TearDown() override
    {
        // Puts the real platform calls back and drops any override that a failed assertion left
        // installed.
        platform_reset();
        process_end_override = NULL;
    }

    // GetModuleFileNameW stays real, because only the final-path and shortening steps are faked.
    void use_fakes()
    {
        platform.CreateFileW = fake_create_file;
        platform.GetProcAddress = fake_get_proc_address;
        platform.GetShortPathNameW = fake_short_path;
        platform.CloseHandle = counting_close_handle;
    }
};

// Runs resolve_final_path; false if the process would have ended.
bool resolve(wide_unit *buffer, size_t capacity)
{
    process_end_override = trap_process_end;
    // setjmp gives 0 on the way in and nonzero after trap_process_end jumps back; the override is
    // cleared on both paths, so a later process end does not jump to a stale jmp_buf.
    if (setjmp(end_jump) != 0) {
        process_end_override = NULL;
        return false;
    }
    // The error value that resolve_final_path writes is not checked by any test.
    unsigned long error = 0;
    resolve_final_path(buffer, capacity, &error);
    process_end_override = NULL;
    return true;
}

bool shorten(wide_unit *buffer, size_t capacity)
{
    // Same trap pattern as resolve, around shorten_directory_part alone.
    process_end_override = trap_process_end;
    if (setjmp(end_jump) != 0) {
        process_end_override = NULL;
        return false;
    }
    shorten_directory_part(buffer, capacity);
    process_end_override = NULL;
    return true;
}

std::wstring module_path()
{
    wchar_t buffer[4097];
    DWORD n = GetModuleFileNameW(NULL, buffer, 4097);
    return std::wstring(buffer, n);
}

std::wstring short_form_of(const std::wstring &path)
{
    wchar_t buffer[4097];
    DWORD n = GetShortPathNameW(path.c_str(), buffer, 4097);
    // A result of 0 means failure, and one of 4097 or more is a needed size rather than a length,
    // so both give an empty string.
    return n == 0 || n >= 4097 ? std::wstring() : std::wstring(buffer, n);
}

std::wstring long_form_of(const std::wstring &path)
{
    wchar_t buffer[4097];
    DWORD n = GetLongPathNameW(path.c_str(), buffer, 4097);
    return n == 0 || n >= 4097 ? std::wstring() : std::wstring(buffer, n);
}

// ---- final path and the long-path prefix -------------------------------

struct prefix_case {
    const wchar_t *name;
    const wchar_t *passed_in;
    // lookup_finds, final_path_fails and final_path become the fake answers; expected is the
    // buffer after resolution.
    bool lookup_finds;
    bool final_path_fails;
    const wchar_t *final_path;
    const wchar_t *expected;
    const wchar_t *directory_part_asked;  // what the shortening is asked for
};

// Lets gtest print a failing case by its name.
void PrintTo(const prefix_case &c, std::ostream *out)
{
    *out << narrow(c.name);
}

class FinalPathPrefix : public ExecutablePath, public testing::WithParamInterface<prefix_case> {};

TEST_P(FinalPathPrefix, GivesTheExpectedPath)
{
    const prefix_case &c = GetParam();
    use_fakes();
    answers.lookup_finds = c.lookup_finds;
    answers.final_path_fails = c.final_path_fails;
    answers.final_path = c.final_path;

    wide_unit buffer[executable_path_capacity];
    wcscpy(buffer, c.passed_in);
    ASSERT_TRUE(resolve(buffer, executable_path_capacity));

    EXPECT_EQ(std::wstring(buffer), c.expected);
    // The fake short-path call records the directory part after any prefix was removed, which
    // shows that shortening runs on the resolved path; with no short form, the path stays
    // unchanged.
    EXPECT_EQ(short_path_asked, c.directory_part_asked);
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(looked_up_name, "GetFinalPathNameByHandleW");
    EXPECT_TRUE(looked_up_in_kernel32);
    // When the lookup finds nothing, the final-path call never happens; when it does, flags are 0
    // and the size offered is the full capacity.
    EXPECT_EQ(final_path_calls, c.lookup_finds ? 1 : 0);
    if (c.lookup_finds) {
        EXPECT_EQ(final_path_flags, 0u);
        EXPECT_EQ(final_path_size, executable_path_capacity);
    }
    EXPECT_EQ(close_calls, 1) << "the file handle is closed once";
}

// "\\?\" is dropped only before a drive letter and colon at index 4 and 5, and "\\?\UNC\" becomes
// "\\". Lower-case "unc" and a volume name keep it. "\\?\C" has no index 5, so it stays, and its
// directory part is "\\?". With no backslash, as in "C:", the whole path is the directory part.
// When the lookup or the call fails, the passed-in path gets the same rule and "left-over" never
// appears.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinalPathPrefix,
    testing::Values(
        prefix_case{L"DrivePrefixDropped", L"C:\\x.exe", true, false, L"\\\\?\\C:\\Apps\\tool.exe",
                    L"C:\\Apps\\tool.exe", L"C:\\Apps"},
        prefix_case{L"UncPrefixBecomesTwoBackslashes", L"C:\\x.exe", true, false,
                    L"\\\\?\\UNC\\server\\share\\tool.exe", L"\\\\server\\share\\tool.exe", L"\\\\server\\share"},
        prefix_case{L"VolumeGuidKeepsPrefix", L"C:\\x.exe", true, false,
                    L"\\\\?\\Volume{1b3b1146-4d8a-11e5-80c2-806e6f6e6963}\\tool.exe",
                    L"\\\\?\\Volume{1b3b1146-4d8a-11e5-80c2-806e6f6e6963}\\tool.exe",
                    L"\\\\?\\Volume{1b3b1146-4d8a-11e5-80c2-806e6f6e6963}"},
        prefix_case{L"LowerCaseUncKeepsPrefix", L"C:\\x.exe", true, false, L"\\\\?\\unc\\server\\tool.exe",
                    L"\\\\?\\unc\\server\\tool.exe", L"\\\\?\\unc\\server"},
        prefix_case{L"NoColonAtIndexFive", L"C:\\x.exe", true, false, L"\\\\?\\C", L"\\\\?\\C", L"\\\\?"},
        prefix_case{L"DriveAlone", L"C:\\x.exe", true, false, L"\\\\?\\C:", L"C:", L"C:"},
        prefix_case{L"NoPrefix", L"C:\\x.exe", true, false, L"D:\\plain\\tool.exe", L"D:\\plain\\tool.exe",
                    L"D:\\plain"},
        prefix_case{L"LookupFailsPathPassedInLosesPrefix", L"\\\\?\\C:\\Apps\\tool.exe", false, false, L"",
                    L"C:\\Apps\\tool.exe", L"C:\\Apps"},
        prefix_case{L"FinalPathFailsPathPassedInKept", L"\\\\?\\UNC\\srv\\sh\\a.exe", true, true, L"",
                    L"\\\\srv\\sh\\a.exe", L"\\\\srv\\sh"}),
    [](const testing::TestParamInfo<prefix_case> &info) { return narrow(info.param.name); });

// The real open fails, so there is no lookup and nothing to close, and the prefix stays even
// though it is a drive prefix; only the shortening step sees the path.
TEST_F(ExecutablePath, UnopenablePathIsOnlyShortened)
{
    platform.GetProcAddress = fake_get_proc_address;
    platform.GetShortPathNameW = fake_short_path;
    platform.CreateFileW = counting_create_file;
    platform.CloseHandle = counting_close_handle;
    wide_unit buffer[executable_path_capacity];
    wcscpy(buffer, L"\\\\?\\C:\\no such directory\\tool.exe");
    ASSERT_TRUE(resolve(buffer, executable_path_capacity));
    EXPECT_EQ(std::wstring(buffer), L"\\\\?\\C:\\no such directory\\tool.exe") << "no prefix removal";
    EXPECT_EQ(create_calls, 1);
    EXPECT_EQ(lookups, 0);
    EXPECT_EQ(close_calls, 0);
    EXPECT_EQ(short_path_asked, L"\\\\?\\C:\\no such directory");
}

// At capacity 2048 the final path may have 2047 units; the real call
// reports 2049 (the size it needs) for one of 2048.
TEST_F(ExecutablePath, FinalPathAtCapacityLimit)
{
    // "C:\" is 3 units, so each final path is exactly length units long. Only 2047 fits a
    // 2048-unit buffer with its terminator; the longer ones end the process before any shortening,
    // and the handle is still closed once.
    for (size_t length : {size_t(2047), size_t(2048), size_t(3000)}) {
        SetUp();
        use_fakes();
        answers.final_path = L"C:\\" + std::wstring(length - 3, L'a');
        wide_unit buffer[2048];
        wcscpy(buffer, L"C:\\x.exe");
        bool returned = resolve(buffer, 2048);
        if (length == 2047) {
            EXPECT_TRUE(returned);
            EXPECT_EQ(std::wstring(buffer), answers.final_path);
        } else {
            EXPECT_FALSE(returned) << length;
            EXPECT_TRUE(ended_abnormally) << length;
            EXPECT_EQ(short_path_calls, 0) << length;
        }
        EXPECT_EQ(close_calls, 1) << length;
        // The fakes are cleared at the end of each pass, which is why use_fakes is called again
        // after SetUp.
        platform_reset();
    }
}

// ---- real paths under Wine ---------------------------------------------

TEST_F(ExecutablePath, OwnModuleResolvesToShortDirectoryAndLongName)
{
    std::wstring launched = module_path();
    size_t separator = launched.rfind(L'\\');
    ASSERT_NE(separator, std::wstring::npos);
    std::wstring directory = launched.substr(0, separator);
    // name keeps its leading backslash, so short_form_of(directory) + name rebuilds a full path.
    std::wstring name = launched.substr(separator);

    wide_unit buffer[executable_path_capacity];
    wcscpy(buffer, launched.c_str());
    ASSERT_TRUE(resolve(buffer, executable_path_capacity));
    std::wstring resolved = buffer;

    EXPECT_NE(resolved.substr(0, 4), L"\\\\?\\") << narrow(resolved);
    // The directory is shortened and the file name is kept as launched; comparing long forms shows
    // that both name the same file.
    EXPECT_EQ(resolved, short_form_of(directory) + name) << narrow(resolved);
    EXPECT_EQ(long_form_of(resolved), long_form_of(launched));
    EXPECT_EQ(resolved, own_executable_path(executable_path_resolved));
}

TEST_F(ExecutablePath, AsLaunchedIsTheModulePathUnchanged)
{
    EXPECT_EQ(std::wstring(own_executable_path(executable_path_as_launched)), module_path());
}

TEST_F(ExecutablePath, SecondCallMakesNoSystemCall)
{
    for (executable_path_form form : {executable_path_as_launched, executable_path_resolved}) {
        std::wstring first = own_executable_path(form);
        ASSERT_FALSE(first.empty());
        // The wrappers go in only after the first call, so that call may touch the system while
        // the second must be served without any counted call.
        platform.GetModuleFileNameW = counting_module_file_name;
        platform.CreateFileW = counting_create_file;
        platform.GetShortPathNameW = counting_short_path;
        platform.GetProcAddress = counting_get_proc_address;
        module_name_calls = create_calls = short_path_calls = lookups = 0;
        const wide_unit *again = own_executable_path(form);
        EXPECT_EQ(std::wstring(again), first);
        // All four counters must stay at 0, so the second call makes no lookup, open, short-name
        // or module-name call.
        EXPECT_EQ(module_name_calls + create_calls + short_path_calls + lookups, 0);
        platform_reset();
    }
}

// ---- shortening the directory part -------------------------------------

class ShortenDirectoryPart : public ExecutablePath {
protected:
    std::wstring base;            // a directory with a long name and spaces
    std::wstring relative_name;   // one in the working directory

    // The process id in both names keeps parallel runs apart. The outer directory's creation is
    // not checked because it may already exist, and relative_name is created in the working
    // directory.
    void SetUp() override
    {
        ExecutablePath::SetUp();
        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        std::wstring pid = std::to_wstring(GetCurrentProcessId());
        base = std::wstring(temp) + L"ombrix roles " + pid;
        CreateDirectoryW(base.c_str(), NULL);
        base += L"\\Some Long Directory";
        ASSERT_TRUE(CreateDirectoryW(base.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
        relative_name = L"Long Relative Directory " + pid;
        ASSERT_TRUE(CreateDirectoryW(relative_name.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
    }
    void TearDown() override
    {
        // Innermost first, because RemoveDirectoryW removes only empty directories.
        RemoveDirectoryW(relative_name.c_str());
        RemoveDirectoryW(base.c_str());
        RemoveDirectoryW(base.substr(0, base.rfind(L'\\')).c_str());
        ExecutablePath::TearDown();
    }

    std::wstring run(const std::wstring &path)
    {
        wide_unit buffer[executable_path_capacity];
        wcscpy(buffer, path.c_str());
        // EXPECT rather than ASSERT, so a trapped end is reported while whatever is in the buffer
        // is still returned.
        EXPECT_TRUE(shorten(buffer, executable_path_capacity)) << narrow(path);
        return buffer;
    }
};

TEST_F(ShortenDirectoryPart, RealPaths)
{
    std::wstring short_base = short_form_of(base);
    ASSERT_FALSE(short_base.empty());
    // The cases below rely on Wine giving this directory a short form that differs and has no
    // spaces.
    ASSERT_NE(short_base, base) << "Wine gives long names with spaces a short form";
    EXPECT_EQ(short_base.find(L' '), std::wstring::npos);

    struct {
        std::wstring path, expected;
    } cases[] = {
        // The last component is never shortened, even a long one with spaces.
        {base + L"\\Long File Name.exe", short_base + L"\\Long File Name.exe"},
        // A trailing '\': empty last component, the '\' comes back.
        {base + L"\\", short_base + L"\\"},
        // No '\': the whole path is the directory part.
        {relative_name, short_form_of(relative_name)},
        {L"", L""},
        // No short form for a directory that does not exist: unchanged.
        {L"C:\\no such directory here\\tool.exe", L"C:\\no such directory here\\tool.exe"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(narrow(run(c.path)), narrow(c.expected));
    // Shows that the no-backslash case really changed the path rather than passing by leaving it
    // alone.
    EXPECT_NE(short_form_of(relative_name), relative_name);
}

TEST_F(ShortenDirectoryPart, ShortFormThatCannotBeUsedEndsTheProcess)
{
    struct {
        const char *name;
        std::wstring short_form;
        bool grows;
        size_t capacity;
    } cases[] = {
        {"grows between the calls", L"C:\\SHORT", true, executable_path_capacity},
        {"does not fit the capacity", L"C:\\" + std::wstring(40, L'S'), false, 32},
    };
    for (const auto &c : cases) {
        platform.GetShortPathNameW = fake_short_path;
        answers.short_form_exists = true;
        answers.short_form = c.short_form;
        answers.short_form_grows = c.grows;
        wide_unit buffer[executable_path_capacity];
        wcscpy(buffer, L"C:\\Long Directory\\tool.exe");
        // Reset for each case, because the trap sets it and SetUp runs only once for the loop.
        ended_abnormally = false;
        EXPECT_FALSE(shorten(buffer, c.capacity)) << c.name;
        EXPECT_TRUE(ended_abnormally) << c.name;
    }
}

TEST_F(ShortenDirectoryPart, PathThatNoLongerFitsWithItsLastComponentEndsTheProcess)
{
    // The short form fits, the last component after it does not.
    platform.GetShortPathNameW = fake_short_path;
    answers.short_form_exists = true;
    answers.short_form = L"C:\\LONGDI~1";
    wide_unit buffer[32];
    // "C:\Long Directory" is 17 units and "\abcdefghijklm" is 14; the 11-unit short form gives 25,
    // which fits.
    wcscpy(buffer, L"C:\\Long Directory\\abcdefghijklm");  // 31 units: fits 32
    ASSERT_EQ(wcslen(buffer), 31u);
    EXPECT_TRUE(shorten(buffer, 32));
    EXPECT_EQ(std::wstring(buffer), L"C:\\LONGDI~1\\abcdefghijklm");

    // At 18 units, the short form plus the 14-unit last component makes 32, and with the
    // terminator that is 33, more than the 32 available.
    answers.short_form = L"C:\\LONGDIRECTORY~1";  // longer than the long form
    wcscpy(buffer, L"C:\\Long Directory\\abcdefghijklm");
    EXPECT_FALSE(shorten(buffer, 32));
    EXPECT_TRUE(ended_abnormally);
}

}  // namespace
