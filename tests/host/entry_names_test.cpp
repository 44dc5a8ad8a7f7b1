// Which names ombrix-pack accepts, and what they become in the archive.
#include <gtest/gtest.h>
#include <locale.h>

#include "packer/entry_names.h"

namespace {

// One refusal case: a path that make_entry_name must reject, and a fragment that its reason text
// has to contain, so the rest of the message may change.
struct refused_name {
    const char *path;
    const char *reason_part;
};

class RefusedName : public testing::TestWithParam<refused_name> {};

// gtest prints only the path for each case, so a failing case names its input.
void PrintTo(const refused_name &c, std::ostream *out)
{
    *out << testing::PrintToString(c.path);
}

// A test name from the case's index and the path's ASCII letters and digits:
// unique, and readable in CTest's list.
std::string refused_name_test_name(const testing::TestParamInfo<refused_name> &info)
{
    // The index prefix keeps names unique even when the input characters are replaced, as in "a<b"
    // and "a>b", which become "6_a_b" and "7_a_b".
    std::string name = std::to_string(info.index) + "_";
    for (const char *c = info.param.path; *c != 0; c++) {
        // Non-ASCII bytes, such as the one in "bad\xff.txt", fall outside all three ranges and
        // become '_'.
        bool letter_or_digit = (*c >= '0' && *c <= '9') || (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z');
        name.push_back(letter_or_digit ? *c : '_');
    }
    return name;
}

TEST_P(RefusedName, IsRefusedWithAReason)
{
    std::u16string name;
    std::string reason;
    // The call must fail, and its reason is checked as well.
    EXPECT_FALSE(make_entry_name(GetParam().path, &name, &reason)) << GetParam().path;
    EXPECT_NE(reason.find(GetParam().reason_part), std::string::npos) << reason;
}

// Cases cover empty, dot and trailing-dot or trailing-space components, control and reserved
// characters, device names in any component, case or extension, and malformed UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Names, RefusedName,
    testing::Values(refused_name{"a//b", "empty component"}, refused_name{"./a", "'.' or '..'"},
                    refused_name{"a/../b", "'.' or '..'"}, refused_name{"a/b.", "dot or a space"},
                    refused_name{"dir /b", "dot or a space"}, refused_name{"a\tb", "U+0009"},
                    refused_name{"a<b", "'<'"}, refused_name{"a>b", "'>'"}, refused_name{"c:b", "':'"},
                    refused_name{"a\"b", "'\"'"}, refused_name{"a\\b", "'\\'"}, refused_name{"a|b", "'|'"},
                    refused_name{"a?b", "'?'"}, refused_name{"a*b", "'*'"}, refused_name{"CON", "device"},
                    refused_name{"x/nul.txt", "device"}, refused_name{"Com7.tar.gz", "device"},
                    refused_name{"lpt1 .log", "device"}, refused_name{"aux/x", "device"},
                    refused_name{"com\u00b9.txt", "device"}, refused_name{"LPT\u00b3", "device"},
                    refused_name{"bad\xff.txt", "UTF-8"}, refused_name{"over\xc0\xaf.txt", "UTF-8"},
                    refused_name{"sur\xed\xa0\x80.txt", "UTF-8"}),
    refused_name_test_name);

TEST(EntryName, AcceptsOrdinaryNamesAndUsesBackslashes)
{
    std::u16string name;
    std::string reason;
    // Forward slashes become backslashes in the archive name, and inner dots pass.
    ASSERT_TRUE(make_entry_name("lib/python3.11/encodings/utf_8.py", &name, &reason)) << reason;
    EXPECT_EQ(name, u"lib\\python3.11\\encodings\\utf_8.py");
    // Names close to device names are accepted: longer stems, COM10, a bare LPT, and a device word
    // used as an extension.
    for (const char *ok : {"CONSOLE.txt", "com10", "LPT", "x.con", ".hidden", "a b/c d.txt"})
        EXPECT_TRUE(make_entry_name(ok, &name, &reason)) << ok << ": " << reason;
}

TEST(EntryName, CountsUtf16UnitsAgainstTheLimit)
{
    std::u16string name;
    std::string reason;
    // "文" is one unit; "😀" (U+1F600) takes two.
    ASSERT_TRUE(make_entry_name("\xe6\x96\x87/\xf0\x9f\x98\x80", &name, &reason)) << reason;
    EXPECT_EQ(name, std::u16string(u"\u6587\\") + u"\U0001F600");
    EXPECT_EQ(name.size(), 4u);

    // 1023 ASCII bytes give 1023 units, the longest name accepted; one more byte reaches 1024, and
    // the reason names that number.
    std::string longest(1023, 'a');
    EXPECT_TRUE(make_entry_name(longest, &name, &reason));
    EXPECT_FALSE(make_entry_name(longest + "a", &name, &reason));
    EXPECT_NE(reason.find("1024"), std::string::npos);
    // 511 two-unit characters and one more unit make 1023 units.
    std::string emoji;
    for (int i = 0; i < 511; i++)
        emoji += "\xf0\x9f\x98\x80";
    EXPECT_TRUE(make_entry_name(emoji + "a", &name, &reason));
    // This input is 1024 units and 2046 bytes, and it is refused, so the limit counts UTF-16 units
    // rather than bytes or characters.
    EXPECT_FALSE(make_entry_name(emoji + "ab", &name, &reason));
}

TEST(CaseClashes, FindsFilesAndDirectoriesEqualWithoutCase)
{
    // The UTF-8 character locale is set before the comparisons, which include a non-ASCII pair.
    setlocale(LC_CTYPE, "C.UTF-8");
    // Entries under a/ and A/ differ only in directory case, and this is not a clash.
    EXPECT_TRUE(find_case_clashes({"a/b.txt", "A/c.txt", "readme"}).empty()) << "directories merge";
    EXPECT_EQ(find_case_clashes({"Data.bin", "data.BIN"}).size(), 1u);
    EXPECT_EQ(find_case_clashes({"\xc3\x84rger.txt", "\xc3\xa4rger.txt"}).size(), 1u) << "non-ASCII folds too";
    // A file "lib" and a directory "LIB" holding another entry count as one clash.
    EXPECT_EQ(find_case_clashes({"lib", "LIB/x.dll"}).size(), 1u) << "a file that is also a directory";
}

}  // namespace
