// Template expansion over a fake platform: the parser's rules, each
// variable's value and trailing-backslash handling, what is published, and
// which faults end the process instead of failing the expansion.
#include <gtest/gtest.h>

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "launcher/process_end.h"
#include "paths/path_template.h"
#include "paths/random_token.h"

namespace {

// The fake platform's state, reset before every test.
struct fake_platform_state {
    // Variables keyed by their narrow name. An empty value is reported as unset by
    // fake_get_environment.
    std::map<std::string, std::u16string> environment;
    // Counts each set or erase per name, including erasures. Tests use it to check that a value is
    // published once and that a refused value is never overwritten.
    std::map<std::string, int> environment_sets;
    bool temp_fails = false;
    std::u16string temp = u"C:\\Temp\\";
    std::map<int, std::u16string> folders;  // absent: the lookup fails
    uint32_t process_id = 4242;
    // 2021-06-... as a FILETIME count; its microseconds are 345678.
    uint64_t system_time = 132682857123456789ull;
    uint64_t counter = 0x0123456789ABCDEFull;
    bool has_program = true;
    std::u16string program = u"C:\\App\\Tool.EXE";
} fake;

// Each call returns a freshly malloc'd, terminated copy. Both a missing entry and an empty one
// yield null, which is why empty values count as unset.
wide_unit *fake_get_environment(const char *name)
{
    auto found = fake.environment.find(name);
    if (found == fake.environment.end() || found->second.empty())
        return nullptr;
    size_t bytes = (found->second.size() + 1) * sizeof(wide_unit);
    wide_unit *copy = (wide_unit *)malloc(bytes);
    memcpy(copy, found->second.c_str(), bytes);
    return copy;
}

// A null value erases the variable. Every call is still counted in environment_sets.
void fake_set_environment(const char *name, const wide_unit *value)
{
    fake.environment_sets[name]++;
    if (value == nullptr)
        fake.environment.erase(name);
    else
        fake.environment[name] = value;
}

// This follows the GetTempPathW convention: 0 on failure; when too small, the size needed
// including the terminator; otherwise the length without it. For example, "C:\Temp\" is 8 units,
// so a capacity of 8 gets back 9.
unsigned long fake_get_temp_path(wide_unit *buffer, size_t capacity)
{
    if (fake.temp_fails)
        return 0;
    if (fake.temp.size() + 1 > capacity)
        return (unsigned long)fake.temp.size() + 1;
    memcpy(buffer, fake.temp.c_str(), (fake.temp.size() + 1) * sizeof(wide_unit));
    return (unsigned long)fake.temp.size();
}

// The fake is given no capacity and copies the whole stored path. A folder missing from the map
// makes the lookup fail.
bool fake_get_folder_path(int folder, wide_unit *buffer)
{
    auto found = fake.folders.find(folder);
    if (found == fake.folders.end())
        return false;
    memcpy(buffer, found->second.c_str(), (found->second.size() + 1) * sizeof(wide_unit));
    return true;
}

uint32_t fake_get_process_id(void) { return fake.process_id; }
uint64_t fake_get_system_time(void) { return fake.system_time; }
void fake_read_performance_counter(uint64_t *counter) { *counter = fake.counter; }
// Without a program name, expansions of the program variables have nothing to work from; the test
// at 780 expects the process to end.
const wide_unit *fake_get_program_name(void) { return fake.has_program ? fake.program.c_str() : nullptr; }
// Only ASCII digits count, so a fullwidth digit in an inherited value is rejected.
bool fake_is_digit(wide_unit unit) { return unit >= u'0' && unit <= u'9'; }

// How the process would have ended: 0 not at all, 1 + status for a normal
// end, 1000 + status for an abnormal one.
int process_end_code;
jmp_buf process_end_jump;
// This records the end code (abnormal status 3, for example, becomes 1003) and jumps back to the
// setjmp in ends_abnormally. The expansion that ended the process therefore never returns.
void jump_on_process_end(int status, bool abnormal)
{
    process_end_code = abnormal ? 1000 + status : 1 + status;
    longjmp(process_end_jump, 1);
}

class PathTemplate : public testing::Test {
  protected:
    void SetUp() override
    {
        // The fake is reset wholesale. The profile folder has no trailing backslash and the local
        // app data folder has one, so both forms are covered.
        fake = fake_platform_state();
        fake.folders[folder_profile] = u"C:\\Users\\me";
        fake.folders[folder_local_app_data] = u"C:\\Users\\me\\AppData\\Local\\";
        // This routes process ends into the jump, so a test can watch them happen instead of
        // dying.
        process_end_override = jump_on_process_end;
    }
    void TearDown() override { process_end_override = nullptr; }

    // Expands into a buffer of capacity units; a marker after the capacity
    // shows any write beyond it.
    bool expand(const std::u16string &template_text, size_t capacity, std::u16string *output)
    {
        // The buffer holds capacity units plus one '#' marker right after them.
        std::u16string buffer(capacity + 1, u'#');
        bool ok = expand_path_template(&buffer[0], template_text.c_str(), capacity);
        EXPECT_EQ(buffer[capacity], u'#') << "wrote past the capacity";
        buffer.resize(capacity);
        *output = buffer.c_str();
        return ok;
    }

    // True when the expansion ended the process abnormally.
    bool ends_abnormally(const std::u16string &template_text, size_t capacity)
    {
        std::u16string output;
        process_end_code = 0;
        // setjmp returns 0 on the first pass and runs the expansion. After a longjmp it returns 1,
        // and the expansion is skipped.
        if (setjmp(process_end_jump) == 0)
            expand(template_text, capacity, &output);
        // Only an abnormal end with abnormal_end_status counts. A normal end, or none at all,
        // returns false.
        return process_end_code == 1000 + abnormal_end_status;
    }
};

// program and parent are optional overrides of the fake's program name and of
// OMBRIX_ONEFILE_PARENT; null leaves the defaults.
struct expansion_case {
    const char16_t *template_text;
    size_t capacity;
    bool succeeds;
    const char16_t *output;  // checked when the expansion succeeds
    const char16_t *program = nullptr;
    const char16_t *parent = nullptr;
};

TEST_F(PathTemplate, Cases)
{
    // The .exe suffix is cut from PROGRAM_BASE in any case (".exe" gives "", "x.ExE" gives "x"),
    // but only at the very end ("exe" and "a.exe.txt" stay). PROGRAM_DIR cuts at the last
    // backslash within the value, so "Tool" has no directory part and is returned whole.
    const expansion_case cases[] = {
        {u"{TEMP}", 4096, true, u"C:\\Temp"},
        {u"{temp}", 4096, true, u"C:\\Temp"},
        {u"{tEmP}\\x", 4096, true, u"C:\\Temp\\x"},  // one '\' between folder and literal
        {u"{A{TEMP}", 4096, true, u"C:\\Temp"},      // the second '{' restarts the name
        {u"abc{TEMP", 4096, true, u"abc"},           // an open name is dropped
        {u"abc{", 4096, true, u"abc"},
        {u"abc", 4, true, u"abc"},
        {u"abcd", 4, false, nullptr},
        {u"", 1, true, u""},
        {u"{}", 4096, false, nullptr},
        {u"{NOPE}", 4096, false, nullptr},
        {u"{TEMP }", 4096, false, nullptr},
        {u"a}b", 4096, false, nullptr},  // a '}' outside a name is refused
        {u"{PROGRAM}", 4096, true, u"C:\\App\\Tool.EXE"},
        {u"{PROGRAM_BASE}", 4096, true, u"C:\\App\\Tool"},
        {u"{PROGRAM_DIR}", 4096, true, u"C:\\App"},
        {u"{program_base}|{program_dir}", 4096, true, u"Tool|Tool", u"Tool"},
        {u"{PROGRAM_BASE}", 4096, true, u"", u".exe"},
        {u"{PROGRAM_BASE}", 4096, true, u"x", u"x.ExE"},
        {u"{PROGRAM_BASE}", 4096, true, u"exe", u"exe"},
        {u"{PROGRAM_BASE}", 4096, true, u"a.exe.txt", u"a.exe.txt"},
        {u"{PROGRAM_DIR}", 4096, true, u"", u"\\Tool.exe"},
        {u"x\\{PROGRAM_DIR}", 4096, true, u"x\\Tool", u"Tool"},  // the cut stays inside the value
        {u"{PID}", 4096, true, u"4242"},
        {u"{PID}", 4096, true, u"0123", nullptr, u"0123"},
        {u"{PID}", 4096, true, u"4242", nullptr, u""},  // empty counts as unset
        {u"{HOME}", 4096, true, u"C:\\Users\\me"},
        {u"{CACHE_DIR}\\x", 4096, true, u"C:\\Users\\me\\AppData\\Local\\x"},
        {u"{TIME_US}", 4096, true, u"345678"},
        {u"{TIME}", 4096, true, u"132682857123456789"},
    };
    for (const auto &c : cases) {
        // SetUp runs again so each case starts from a fresh fake and no override leaks into the
        // next.
        SetUp();
        if (c.program != nullptr)
            fake.program = c.program;
        if (c.parent != nullptr)
            fake.environment["OMBRIX_ONEFILE_PARENT"] = c.parent;
        std::u16string output;
        bool ok = expand(c.template_text, c.capacity, &output);
        // The label narrows the template unit by unit, which reads correctly for these ASCII
        // templates.
        std::string label(c.template_text, c.template_text + std::char_traits<char16_t>::length(c.template_text));
        EXPECT_EQ(ok, c.succeeds) << label;
        if (ok && c.succeeds) {
            EXPECT_TRUE(output == c.output) << label;
        }
    }
}

TEST_F(PathTemplate, TrailingBackslashesGoButNeverBeforeTheOutputsStart)
{
    std::u16string output;
    // The value is two backslashes. Removing trailing backslashes empties it but stops at the
    // start of the output.
    fake.temp = u"\\\\";
    EXPECT_TRUE(expand(u"{TEMP}", 4096, &output));
    EXPECT_TRUE(output == u"");
    // The removal works on the whole output, literals before the value too.
    EXPECT_TRUE(expand(u"x\\{TEMP}", 4096, &output));
    EXPECT_TRUE(output == u"x");
    // Other variables keep theirs.
    fake.program = u"C:\\dir\\";
    EXPECT_TRUE(expand(u"{PROGRAM}", 4096, &output));
    EXPECT_TRUE(output == u"C:\\dir\\");
}

TEST_F(PathTemplate, FailedLookupsFailTheExpansion)
{
    std::u16string output;
    // A failing GetTempPathW fails the expansion, but it does not end the process.
    fake.temp_fails = true;
    EXPECT_FALSE(expand(u"{TEMP}\\onefile", 4096, &output));
    fake.temp_fails = false;
    fake.folders.erase(folder_profile);
    EXPECT_FALSE(expand(u"{HOME}", 4096, &output));
    EXPECT_TRUE(expand(u"{CACHE_DIR}", 4096, &output));
    fake.folders.erase(folder_local_app_data);
    EXPECT_FALSE(expand(u"{CACHE_DIR}", 4096, &output));
}

TEST_F(PathTemplate, OverLongNamesAreUnknownAndOpenOnesAreDropped)
{
    std::u16string output;
    // Names of 1023 and 5000 units are both treated as unknown. In an open name, a later '{' still
    // restarts the name.
    std::u16string long_name(1023, u'A'), longer_name(5000, u'A');
    EXPECT_FALSE(expand(u"{" + long_name + u"}", 4096, &output));
    EXPECT_FALSE(expand(u"{" + longer_name + u"}", 4096, &output));
    EXPECT_TRUE(expand(u"abc{" + longer_name, 4096, &output));
    EXPECT_TRUE(output == u"abc");
    EXPECT_TRUE(expand(u"{" + longer_name + u"{TEMP}", 4096, &output));
    EXPECT_TRUE(output == u"C:\\Temp");
}

TEST_F(PathTemplate, ValuesThatDoNotFitAndBadInputsEndTheProcess)
{
    EXPECT_TRUE(ends_abnormally(u"{HOME}", 11));  // "C:\Users\me" needs 12
    EXPECT_FALSE(ends_abnormally(u"{HOME}", 12));
    EXPECT_TRUE(ends_abnormally(u"{TEMP}", 8));  // GetTempPathW reports too small
    // PROGRAM_BASE's result, "ab" plus "C:\App\Tool", is 13 units. Yet 16 units end the process
    // and 18 suffice: 2 + 15 for C:\App\Tool.EXE + terminator = 18, the room for the whole program
    // name.
    EXPECT_TRUE(ends_abnormally(u"ab{PROGRAM_BASE}", 16));
    EXPECT_FALSE(ends_abnormally(u"ab{PROGRAM_BASE}", 18));

    // A PID inherited through OMBRIX_ONEFILE_PARENT must be all digits. A letter or a leading
    // space ends the process.
    fake.environment["OMBRIX_ONEFILE_PARENT"] = u"12a";
    EXPECT_TRUE(ends_abnormally(u"{PID}", 4096));
    fake.environment["OMBRIX_ONEFILE_PARENT"] = u" 12";
    EXPECT_TRUE(ends_abnormally(u"{PID}", 4096));
    fake.environment.erase("OMBRIX_ONEFILE_PARENT");

    fake.has_program = false;
    EXPECT_TRUE(ends_abnormally(u"{PROGRAM}", 4096));
    EXPECT_TRUE(ends_abnormally(u"{PROGRAM_DIR}", 4096));
}

TEST_F(PathTemplate, TokensArePublishedOnceAndReused)
{
    const std::u16string default_template = u"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
    fake.environment["OMBRIX_ONEFILE_PARENT"] = u"77";
    std::u16string first, second;
    ASSERT_TRUE(expand(default_template, 4096, &first));

    // 77 comes from OMBRIX_ONEFILE_PARENT and 345678 from the fake clock; the remainder is the
    // token.
    const std::u16string prefix = u"C:\\Temp\\onefile_77_345678_";
    ASSERT_EQ(first.size(), prefix.size() + random_token_characters);
    EXPECT_TRUE(first.compare(0, prefix.size(), prefix) == 0);
    EXPECT_TRUE(fake.environment["OMBRIX_ONEFILE_RANDOM"] == first.substr(prefix.size()));
    EXPECT_TRUE(fake.environment["OMBRIX_ONEFILE_TIME_US"] == u"345678");
    EXPECT_EQ(fake.environment.count("OMBRIX_ONEFILE_START"), 0u);  // the template has no TIME

    // Later expansions, here or in a process inheriting the environment,
    // take the published values: the clock moving on changes nothing.
    fake.system_time += 1234567;
    fake.counter++;
    ASSERT_TRUE(expand(default_template, 4096, &second));
    EXPECT_TRUE(first == second);
    EXPECT_EQ(fake.environment_sets["OMBRIX_ONEFILE_RANDOM"], 1);
    EXPECT_EQ(fake.environment_sets["OMBRIX_ONEFILE_TIME_US"], 1);
    EXPECT_EQ(fake.environment_sets.count("OMBRIX_ONEFILE_PARENT"), 0u);  // PID is never published

    std::u16string time;
    // TIME is published under OMBRIX_ONEFILE_START, on first use only.
    ASSERT_TRUE(expand(u"{TIME}", 4096, &time));
    EXPECT_TRUE(fake.environment["OMBRIX_ONEFILE_START"] == time);
}

TEST_F(PathTemplate, EmptyPublishedValuesCountAsUnset)
{
    // Empty published values count as unset. Fresh values are drawn and published in their place.
    fake.environment["OMBRIX_ONEFILE_RANDOM"] = u"";
    fake.environment["OMBRIX_ONEFILE_TIME_US"] = u"";
    std::u16string output;
    ASSERT_TRUE(expand(u"{RANDOM}_{TIME_US}", 4096, &output));
    EXPECT_EQ(output.size(), random_token_characters + 1 + 6);
    EXPECT_TRUE(fake.environment["OMBRIX_ONEFILE_RANDOM"] == output.substr(0, random_token_characters));
    EXPECT_TRUE(fake.environment["OMBRIX_ONEFILE_TIME_US"] == u"345678");

    // A set value of the published form is taken unchanged.
    fake.environment["OMBRIX_ONEFILE_RANDOM"] = u"Az09-_Az09-";
    fake.environment["OMBRIX_ONEFILE_TIME_US"] = u"000001";
    ASSERT_TRUE(expand(u"{RANDOM}_{TIME_US}", 4096, &output));
    EXPECT_TRUE(output == u"Az09-_Az09-_000001");
}

// Inherited tokens become part of the target path: anything but the form
// the launcher publishes (11 base64url characters, 6 ASCII digits) ends the
// process, before any of it reaches the output.
TEST_F(PathTemplate, InheritedTokensOfAnotherFormEndTheProcess)
{
    struct token_case {
        const char *variable;
        const char16_t *value;
        const char16_t *template_text;
    } cases[] = {
        {"OMBRIX_ONEFILE_RANDOM", u"x\\..\\..\\..\\Public\\attacker", u"{RANDOM}"},
        {"OMBRIX_ONEFILE_RANDOM", u"..", u"{RANDOM}"},
        {"OMBRIX_ONEFILE_RANDOM", u"AAAAAAAAAA", u"{RANDOM}"},    // 10 characters
        {"OMBRIX_ONEFILE_RANDOM", u"AAAAAAAAAAAA", u"{RANDOM}"},  // 12
        {"OMBRIX_ONEFILE_RANDOM", u"AAAAAAAAAA=", u"{RANDOM}"},   // padding is never written
        {"OMBRIX_ONEFILE_RANDOM", u"AAAAAAAAAA.", u"{RANDOM}"},
        {"OMBRIX_ONEFILE_RANDOM", u"AAAAAAAAAA\\", u"{RANDOM}"},
        {"OMBRIX_ONEFILE_RANDOM", u"AAAAAAAAAA\u00e9", u"{RANDOM}"},
        {"OMBRIX_ONEFILE_TIME_US", u"0\\..\\..\\x", u"{TIME_US}"},
        {"OMBRIX_ONEFILE_TIME_US", u"12345", u"{TIME_US}"},
        {"OMBRIX_ONEFILE_TIME_US", u"1234567", u"{TIME_US}"},
        {"OMBRIX_ONEFILE_TIME_US", u" 12345", u"{TIME_US}"},
        {"OMBRIX_ONEFILE_TIME_US", u"+12345", u"{TIME_US}"},
        {"OMBRIX_ONEFILE_TIME_US", u"12345a", u"{TIME_US}"},
        {"OMBRIX_ONEFILE_TIME_US", u"12345\uff11", u"{TIME_US}"},  // a fullwidth digit
    };
    for (const auto &c : cases) {
        SetUp();
        // Each case sets exactly one invalid inherited value on a freshly reset fake.
        fake.environment[c.variable] = c.value;
        std::string label = std::string(c.variable) + "=" +
                            std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value));
        EXPECT_TRUE(ends_abnormally(c.template_text, 4096)) << label;
        // A refused value must be left as it was, not replaced with a freshly drawn one.
        EXPECT_EQ(fake.environment_sets.count(c.variable), 0u) << label << ": replaced instead of refused";
    }
}

TEST_F(PathTemplate, MicrosecondsKeepTheirLeadingZeros)
{
    // FILETIME counts 100 ns ticks. 420 ticks into the second give 42 µs, written with leading
    // zeros to six digits; likewise 3456789 ticks give 345678.
    fake.system_time = 132682857000000420ull;  // 42 microseconds into its second
    std::u16string output;
    ASSERT_TRUE(expand(u"{TIME_US}", 4096, &output));
    EXPECT_TRUE(output == u"000042");
}

TEST_F(PathTemplate, TheTokenIsDrawnFromCounterAddressAndProcessId)
{
    // The seed's address part is unknown here, but the token must be one of
    // the generator's outputs: eleven base64url characters.
    std::u16string output;
    ASSERT_TRUE(expand(u"{RANDOM}", 4096, &output));
    ASSERT_EQ(output.size(), random_token_characters);
    for (char16_t c : output)
        EXPECT_TRUE((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
                    c == u'_');
}

}  // namespace

// The initializers bind by position, so their order must follow template_platform_calls' members.
// The object sits outside the anonymous namespace so that the expansion code linked into the test
// calls these fakes.
template_platform_calls template_platform = {
    fake_get_environment,     fake_set_environment,          fake_get_temp_path,
    fake_get_folder_path,     fake_get_process_id,           fake_get_system_time,
    fake_read_performance_counter, fake_get_program_name,    fake_is_digit,
};
