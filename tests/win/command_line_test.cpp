// The relaunch command line under Wine: argument 0 replaced by the module
// path, the worked whole-line example, the length limit, the abnormal ends,
// and the round trip through the real splitters: CommandLineToArgvW and the
// C runtime of a started program (argument_echo.exe).
#include <gtest/gtest.h>

#include <windows.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child/command_line.h"
#include "launcher/platform.h"
#include "tests/support/process_runner.h"
#include "tests/win/relaunch_test_support.h"

namespace {

// What the faked CommandLineToArgvW returns, whatever line it is given.
std::vector<std::wstring> faked_split;
// When this is set, the fake returns NULL without setting a count, as CommandLineToArgvW does when
// it fails.
bool split_fails;

// One LocalAlloc block, laid out as the system's own: pointers, then texts.
LPWSTR *WINAPI fake_command_line_to_argv(LPCWSTR, int *count)
{
    if (split_fails)
        return NULL;
    // The block holds n+1 pointers (the last one is NULL) and each text with its terminator; for
    // {"t","a"} on a 64-bit build that is 24 + 4 + 4 = 32 bytes.
    size_t bytes = (faked_split.size() + 1) * sizeof(LPWSTR);
    for (const auto &argument : faked_split)
        bytes += (argument.size() + 1) * sizeof(wchar_t);
    // A single block lets the caller free everything with one LocalFree, just as after the real
    // call.
    LPWSTR *list = (LPWSTR *)LocalAlloc(LMEM_FIXED, bytes);
    // The texts start directly after the pointer array, including its NULL slot.
    wchar_t *text = (wchar_t *)(list + faked_split.size() + 1);
    for (size_t i = 0; i < faked_split.size(); i++) {
        list[i] = text;
        wcscpy(text, faked_split[i].c_str());
        text += faked_split[i].size() + 1;
    }
    list[faked_split.size()] = NULL;
    *count = (int)faked_split.size();
    return list;
}

const wchar_t *faked_module_path;
DWORD faked_module_result;  // 0: the path's length
// This count lets ModulePathIsAskedForOnce show that the path is fetched once and then kept.
int module_path_requests;

// lstrcpynW copies at most size units, including the terminator; the result is faked_module_result
// when it is set, so a test can report a length that does not match the copied text.
DWORD WINAPI fake_module_file_name(HMODULE, LPWSTR buffer, DWORD size)
{
    module_path_requests++;
    lstrcpynW(buffer, faked_module_path, (int)size);
    return faked_module_result != 0 ? faked_module_result : (DWORD)wcslen(faked_module_path);
}

class CommandLine : public testing::Test {
protected:
    void SetUp() override
    {
        platform_reset();
        // Clearing the first unit makes the next launcher_module_path fetch the path again, so
        // each test sees its own faked path.
        launcher_module_path_buffer[0] = 0;
        split_fails = false;
        faked_module_result = 0;
        module_path_requests = 0;
    }
    void TearDown() override
    {
        platform_reset();
        launcher_module_path_buffer[0] = 0;
    }

    void fake_split(const std::vector<std::wstring> &arguments)
    {
        faked_split = arguments;
        platform.CommandLineToArgvW = fake_command_line_to_argv;
    }

    void fake_module_path(const wchar_t *path, DWORD result = 0)
    {
        faked_module_path = path;
        faked_module_result = result;
        platform.GetModuleFileNameW = fake_module_file_name;
    }

    // The fake ignores the line it is given and returns faked_split; the result is the global
    // child_command_line.
    static std::wstring built(const std::vector<std::wstring> &arguments)
    {
        faked_split = arguments;
        build_child_command_line();
        return child_command_line;
    }
};

// Argument 0 "tool" becomes the module path, quoted because it has a space. "a b" is quoted, the
// quote in x"y gets a backslash, and the trailing backslash of "C:\out dir\" is doubled so it does
// not escape the closing quote.
TEST_F(CommandLine, WholeLineExample)
{
    fake_module_path(L"C:\\Apps\\My Tool\\tool.exe");
    fake_split({L"tool", L"one", L"a b", L"x\"y", L"C:\\out dir\\"});
    EXPECT_EQ(narrow(built(faked_split)), "\"C:\\Apps\\My Tool\\tool.exe\" one \"a b\" \"x\\\"y\" \"C:\\out dir\\\\\"");
}

// A path without spaces stays bare, whatever argument 0 was typed as (quoted or empty); a path
// with a space gets quotes.
TEST_F(CommandLine, ArgumentZeroAloneIsTheModulePathQuotedOnlyWhenNeeded)
{
    struct {
        const wchar_t *module_path;
        const wchar_t *typed;
        const wchar_t *line;
    } cases[] = {
        {L"C:\\Apps\\tool.exe", L"tool", L"C:\\Apps\\tool.exe"},
        {L"C:\\My Apps\\tool.exe", L"\"C:\\My Apps\\tool\"", L"\"C:\\My Apps\\tool.exe\""},
        {L"C:\\tool.exe", L"", L"C:\\tool.exe"},
    };
    for (const auto &c : cases) {
        launcher_module_path_buffer[0] = 0;
        fake_module_path(c.module_path);
        fake_split({c.typed});
        EXPECT_EQ(built(faked_split), c.line) << narrow(c.module_path);
    }
}

TEST_F(CommandLine, EmptyArgumentIsWrittenAsTwoQuotesAndSplitsBack)
{
    fake_module_path(L"C:\\t.exe");
    fake_split({L"t", L"", L"y"});
    EXPECT_EQ(built(faked_split), L"C:\\t.exe \"\" y");
    int count = 0;
    LPWSTR *split = CommandLineToArgvW(child_command_line, &count);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(split[1], L"");
    EXPECT_STREQ(split[2], L"y");
    LocalFree(split);
}

// An empty split has no argument 0, so even the module path is left out, and the line left over
// from before is overwritten.
TEST_F(CommandLine, NoArgumentsGiveAnEmptyLine)
{
    fake_module_path(L"C:\\t.exe");
    fake_split({});
    wcscpy(child_command_line, L"left over");
    EXPECT_EQ(built(faked_split), L"");
}

// The same pointer and a single request show that the path is cached in
// launcher_module_path_buffer.
TEST_F(CommandLine, ModulePathIsAskedForOnce)
{
    fake_module_path(L"C:\\Apps\\tool.exe");
    const wide_unit *first = launcher_module_path();
    const wide_unit *second = launcher_module_path();
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, L"C:\\Apps\\tool.exe");
    EXPECT_EQ(module_path_requests, 1);
}

DWORD WINAPI failing_module_file_name(HMODULE, LPWSTR, DWORD)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

// The system cuts a path that does not fit and returns the buffer's size.
DWORD WINAPI cut_module_file_name(HMODULE, LPWSTR buffer, DWORD size)
{
    // The fake fills size-1 units and then a terminator, and returns size itself, which signals
    // the cut.
    for (DWORD i = 0; i + 1 < size; i++)
        buffer[i] = L'x';
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

TEST_F(CommandLine, AbnormalEnds)
{
    struct {
        const char *what;
        DWORD(WINAPI *module_file_name)(HMODULE, LPWSTR, DWORD);
        bool split_fails;
    } cases[] = {
        {"GetModuleFileNameW fails", failing_module_file_name, false},
        {"the module path is cut short", cut_module_file_name, false},
        {"CommandLineToArgvW fails", fake_module_file_name, true},
    };
    // Only the third case uses fake_module_file_name, and this is the path it gives.
    faked_module_path = L"C:\\t.exe";
    for (const auto &c : cases) {
        // Without this reset, the path cached by an earlier case would skip this case's
        // GetModuleFileNameW.
        launcher_module_path_buffer[0] = 0;
        platform.GetModuleFileNameW = c.module_file_name;
        split_fails = c.split_fails;
        fake_split({L"t", L"a"});
        // Every case must end the process abnormally, and run_catching_end records that instead of
        // letting the test process end.
        process_end_record end = run_catching_end([] { build_child_command_line(); });
        EXPECT_TRUE(end.ended && end.abnormal) << c.what;
    }
}

// The line is the quoted module path, a space, then the padding argument, which needs no quotes;
// with a 40-unit path the padding is 32726, giving 32767, and one more 'p' gives 32768.
TEST_F(CommandLine, LineOfExactly32767CharactersIsBuiltOneMoreEndsTheProcess)
{
    // The real module path; its quoted length decides the padding.
    size_t module_units = quote_argument(launcher_module_path()).size();
    size_t padding = 32767 - module_units - 1;
    fake_split({L"t", std::wstring(padding, L'p')});
    build_child_command_line();
    EXPECT_EQ(wcslen(child_command_line), 32767u);

    fake_split({L"t", std::wstring(padding + 1, L'p')});
    process_end_record end = run_catching_end([] { build_child_command_line(); });
    EXPECT_TRUE(end.ended && end.abnormal);
}

// Random argument lists over the units that matter to the split.
std::vector<std::vector<std::wstring>> generated_argument_lists(unsigned seed, int lists)
{
    // Backslash and quote appear twice to make them more frequent; the whitespace units and the
    // non-ASCII 0x00E9 test where the splitters break arguments and pass units through.
    const wchar_t alphabet[] = {L'a', L'b', L' ', L'\t', L'\n', L'\v', L'\r', L'\\', L'\\', L'"', L'"', 0x00E9};
    // A fixed seed makes every run produce the same lists, so a failure repeats.
    std::mt19937 random(seed);
    std::vector<std::vector<std::wstring>> out;
    for (int l = 0; l < lists; l++) {
        std::vector<std::wstring> list;
        // Each list has 1 to 6 arguments, each 0 to 8 units long.
        int count = 1 + (int)(random() % 6);
        for (int i = 0; i < count; i++) {
            std::wstring argument;
            int length = (int)(random() % 9);  // empty ones included
            for (int u = 0; u < length; u++)
                argument.push_back(alphabet[random() % (sizeof alphabet / sizeof alphabet[0])]);
            list.push_back(argument);
        }
        out.push_back(list);
    }
    return out;
}

std::string described(const std::vector<std::wstring> &list)
{
    std::ostringstream out;
    for (const auto &argument : list) {
        out << "[";
        for (wchar_t c : argument)
            out << (c >= 0x20 && c < 0x7F ? std::string(1, (char)c) : "<" + std::to_string((unsigned)c) + ">");
        out << "] ";
    }
    return out.str();
}

// 300 lists; argument 0 must come back as the module path and every other argument exactly as
// given.
TEST_F(CommandLine, RoundTripThroughCommandLineToArgvW)
{
    std::wstring module_path = launcher_module_path();
    for (const auto &arguments : generated_argument_lists(20240501, 300)) {
        std::vector<std::wstring> list = {L"typed name"};
        list.insert(list.end(), arguments.begin(), arguments.end());
        fake_split(list);
        build_child_command_line();

        int count = 0;
        LPWSTR *split = CommandLineToArgvW(child_command_line, &count);
        ASSERT_NE(split, nullptr);
        std::vector<std::wstring> got(split, split + count);
        LocalFree(split);
        list[0] = module_path;
        ASSERT_EQ(got, list) << described(arguments);
    }
}

std::vector<std::wstring> echoed_arguments(const std::string &output)
{
    std::vector<std::wstring> out;
    std::istringstream lines(output);
    std::string line;
    // Only the ARG= lines are decoded, in order; the ARGC= line is skipped.
    while (std::getline(lines, line)) {
        if (line.rfind("ARG=", 0) == 0)
            out.push_back(from_hex_units(line.substr(4)));
    }
    return out;
}

TEST_F(CommandLine, RoundTripThroughAChildsCRuntime)
{
    std::wstring module_path = launcher_module_path();
    std::wstring echo = current_directory() + L"\\argument_echo.exe";
    // Only 25 lists, because each one starts a process.
    for (const auto &arguments : generated_argument_lists(7, 25)) {
        std::vector<std::wstring> list = {L"typed"};
        list.insert(list.end(), arguments.begin(), arguments.end());
        fake_split(list);
        build_child_command_line();

        // The line names this test program as argument 0, as the launcher's
        // line names the launcher; the echo's C runtime splits it.
        process_result r = run_command_line(echo, child_command_line);
        ASSERT_TRUE(r.started);
        list[0] = module_path;
        // The echo's own C runtime split has to give back the module path followed by the exact
        // arguments.
        ASSERT_EQ(echoed_arguments(r.standard_output), list) << described(arguments);
    }
}

}  // namespace
