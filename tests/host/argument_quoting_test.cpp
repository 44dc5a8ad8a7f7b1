// The relaunch quoting rules, natively: each argument of the worked table,
// the whole-line example, and the 32,767-character limit of the line.
#include <gtest/gtest.h>

#include <setjmp.h>

#include <string>
#include <vector>

#include "child/argument_quoting.h"
#include "launcher/process_end.h"

namespace {

const size_t command_line_capacity = 32768;

std::u16string quoted(const std::u16string &argument)
{
    std::vector<wide_unit> storage(command_line_capacity);
    wide_builder line;
    builder_start(&line, storage.data(), storage.size());
    append_quoted_argument(&line, argument.c_str());
    return std::u16string(line.text, line.length);
}

std::u16string joined(const std::vector<std::u16string> &arguments, size_t capacity = command_line_capacity)
{
    std::vector<const wide_unit *> list;
    for (const auto &argument : arguments)
        list.push_back(argument.c_str());
    std::vector<wide_unit> storage(capacity);
    wide_builder line;
    builder_start(&line, storage.data(), storage.size());
    append_argument_list(&line, (int)list.size(), list.data());
    return std::u16string(line.text, line.length);
}

std::string printable(const std::u16string &text)
{
    std::string out;
    for (char16_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F)
            out.push_back((char)unit);
        else
            out += "<" + std::to_string((unsigned)unit) + ">";
    }
    return out;
}

struct quoting_case {
    std::u16string argument;
    std::u16string appended;
};

class Quoting : public testing::TestWithParam<quoting_case> {};

void PrintTo(const quoting_case &c, std::ostream *out)
{
    *out << testing::PrintToString(printable(c.argument));
}

static bool is_ascii_letter_or_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A test name from the case's index and its input's letters and digits:
// unique, and readable in CTest's list.
std::string quoting_case_test_name(const testing::TestParamInfo<quoting_case> &info)
{
    std::string name = std::to_string(info.index) + "_";
    for (char c : printable(info.param.argument))
        name.push_back(is_ascii_letter_or_digit(c) ? c : '_');
    return name;
}

TEST_P(Quoting, AppendsTheArgumentAsTheSplitReadsItBack)
{
    EXPECT_EQ(printable(quoted(GetParam().argument)), printable(GetParam().appended));
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, Quoting,
    testing::Values(quoting_case{u"abc", u"abc"},
                    quoting_case{u"C:\\dir\\", u"C:\\dir\\"},
                    quoting_case{u"end\\\\", u"end\\\\"},
                    quoting_case{u"a b", u"\"a b\""},
                    quoting_case{u" ", u"\" \""},
                    quoting_case{u"a\tb", u"\"a\tb\""},
                    quoting_case{u"a\rb", u"a\rb"},
                    quoting_case{u"C:\\out dir\\", u"\"C:\\out dir\\\\\""},
                    quoting_case{u"a b\\\\", u"\"a b\\\\\\\\\""},
                    quoting_case{u"\\\\server\\share x", u"\"\\\\server\\share x\""},
                    quoting_case{u"say \"hi\"", u"\"say \\\"hi\\\"\""},
                    quoting_case{u"x\"y", u"\"x\\\"y\""},
                    quoting_case{u"a\\\"b", u"\"a\\\\\\\"b\""},
                    quoting_case{u"a\\\\\\\"b c", u"\"a\\\\\\\\\\\\\\\"b c\""},
                    quoting_case{u"\"", u"\"\\\"\""},
                    quoting_case{u"\"\"", u"\"\\\"\\\"\""},
                    quoting_case{u"", u"\"\""}),
    quoting_case_test_name);

// The other triggers, and what is copied as it is inside a quoted argument.
INSTANTIATE_TEST_SUITE_P(
    MoreUnits, Quoting,
    testing::Values(quoting_case{u"a\nb", u"\"a\nb\""},
                    quoting_case{u"a\vb", u"\"a\vb\""},
                    quoting_case{u"a\fb", u"a\fb"},
                    quoting_case{u"a\\b c", u"\"a\\b c\""},
                    quoting_case{u"\\ \\\\x\\", u"\"\\ \\\\x\\\\\""},
                    quoting_case{u"\\\"", u"\"\\\\\\\"\""},
                    // Units are copied one by one: surrogates (paired or
                    // not) and other non-ASCII text pass unchanged.
                    quoting_case{u"\xD83D\xDE00 \xE9", u"\"\xD83D\xDE00 \xE9\""},
                    quoting_case{u"\xDC00\xD800", u"\xDC00\xD800"}),
    quoting_case_test_name);

TEST(ArgumentList, WholeCommandLineExample)
{
    std::u16string line =
        joined({u"C:\\Apps\\My Tool\\tool.exe", u"one", u"a b", u"x\"y", u"C:\\out dir\\"});
    EXPECT_EQ(printable(line),
              printable(u"\"C:\\Apps\\My Tool\\tool.exe\" one \"a b\" \"x\\\"y\" \"C:\\out dir\\\\\""));
}

TEST(ArgumentList, EmptyArgumentKeepsItsPlace)
{
    EXPECT_EQ(printable(joined({u"C:\\t.exe", u"", u"y"})), "C:\\t.exe \"\" y");
}

TEST(ArgumentList, NoArgumentsGiveAnEmptyLine)
{
    EXPECT_EQ(joined({}), u"");
}

// The abnormal end, caught in-process: the hook jumps back instead of ending.
jmp_buf end_jump;
bool ended_abnormally;

void catch_end(int, bool abnormal)
{
    ended_abnormally = abnormal;
    longjmp(end_jump, 1);
}

// True when joining the list into a 32,768-unit buffer ends the process.
bool join_ends_process(const std::vector<std::u16string> &arguments)
{
    ended_abnormally = false;
    process_end_override = catch_end;
    if (setjmp(end_jump) == 0) {
        joined(arguments);
        process_end_override = nullptr;
        return false;
    }
    process_end_override = nullptr;
    EXPECT_TRUE(ended_abnormally);
    return true;
}

struct limit_case {
    const char *name;
    // Builds a list whose line is 32,767 characters plus extra.
    std::vector<std::u16string> (*make)(size_t extra);
};

// "x" then one unquoted argument: 1 + 1 + n characters.
std::vector<std::u16string> plain_argument(size_t extra)
{
    return {u"x", std::u16string(32767 - 2 + extra, u'y')};
}

// A quoted argument whose last units are escapes: the limit falls on the
// doubled backslashes and the closing quote.
std::vector<std::u16string> quoted_argument_ending_in_backslashes(size_t extra)
{
    // x, space, Q, m letters, space, two backslashes, Q: m + 7 characters.
    std::u16string argument(32767 - 7 + extra, u'a');
    argument += u" \\";
    return {u"x", argument};
}

// Many empty arguments: the line ends in a separator and an empty pair, and
// the limit falls on the closing quote of the last one.
std::vector<std::u16string> many_empty_arguments(size_t extra)
{
    // 1 + 3 * 10922 = 32767 characters.
    std::vector<std::u16string> list = {std::u16string(1 + extra, u'x')};
    list.insert(list.end(), 10922, std::u16string());
    return list;
}

class LineLimit : public testing::TestWithParam<limit_case> {};

TEST_P(LineLimit, ExactlyFullLineIsBuiltOneMoreEndsTheProcess)
{
    std::vector<std::u16string> exact = GetParam().make(0);
    ASSERT_FALSE(join_ends_process(exact));
    EXPECT_EQ(joined(exact).size(), 32767u);
    EXPECT_TRUE(join_ends_process(GetParam().make(1)));
}

INSTANTIATE_TEST_SUITE_P(Shapes, LineLimit,
                         testing::Values(limit_case{"plain", plain_argument},
                                         limit_case{"escapes", quoted_argument_ending_in_backslashes},
                                         limit_case{"separators", many_empty_arguments}),
                         [](const testing::TestParamInfo<limit_case> &info) { return std::string(info.param.name); });

}  // namespace
