// The archive walk over real payloads (made by the payload writer, read
// through the stream reader) with a recording sink: the order of directory,
// file and write requests, the chunking, the relaunched copy's early return,
// and the names that are refused or end the process.
#include <gtest/gtest.h>

#include <setjmp.h>

#include <set>
#include <string>
#include <vector>

#include "launcher/launcher_state.h"
#include "launcher/process_end.h"
#include "packer/payload_writer.h"
#include "payload/archive_walk.h"
#include "payload/stream_reader.h"

namespace {

std::string narrow(const std::u16string &text)
{
    std::string out;
    for (char16_t c : text)
        out.push_back(c < 0x80 ? (char)c : '?');
    return out;
}

// What the sink was asked to do, one line per request.
std::vector<std::string> requests;
std::set<std::u16string> present_directories;
std::string written_bytes;

bool record_ensure_directory(const wide_unit *path)
{
    bool present = present_directories.count(path) > 0;
    requests.push_back("ensure " + narrow(path) + (present ? " yes" : " no"));
    return present;
}
void record_ensure_parent_directories(const wide_unit *path)
{
    requests.push_back("parents " + narrow(path));
}
void record_open_file(const wide_unit *path)
{
    requests.push_back("open " + narrow(path));
}
void record_write_file(const unsigned char *bytes, size_t count)
{
    requests.push_back("write " + std::to_string(count));
    written_bytes.append((const char *)bytes, count);
}
void record_close_file(void)
{
    requests.push_back("close");
}

const archive_sink recording_sink = {record_ensure_directory, record_ensure_parent_directories, record_open_file,
                                     record_write_file, record_close_file};

// How the process would have ended: 0 not at all, 1 + status for a normal
// end, 1000 + status for an abnormal one.
int process_end_code;
jmp_buf process_end_jump;
void jump_on_process_end(int status, bool abnormal)
{
    process_end_code = abnormal ? 1000 + status : 1 + status;
    longjmp(process_end_jump, 1);
}

const int ended_with_status_2 = 3;
const int ended_abnormally = 1000 + abnormal_end_status;

payload_entry text_entry(const std::u16string &name, const std::string &text)
{
    return payload_entry{name, content_from_bytes(text)};
}

class ArchiveWalk : public testing::Test {
  protected:
    std::string payload;
    wide_unit first_entry_path[target_path_capacity];

    void SetUp() override
    {
        requests.clear();
        present_directories.clear();
        written_bytes.clear();
        first_entry_path[0] = 0;
        process_end_override = jump_on_process_end;
    }
    void TearDown() override
    {
        process_end_override = nullptr;
        close_payload_reader();
    }

    void open(const std::vector<payload_entry> &entries)
    {
        payload_options options;
        options.level = 3;
        std::string error;
        ASSERT_TRUE(write_payload_memory(entries, options, &payload, nullptr, &error)) << error;
        open_payload_reader_at((const unsigned char *)payload.data(), payload.size());
    }

    // 0 when the walk returned, else how the process would have ended.
    int walk(const std::u16string &target, bool stop_at_first_entry = false)
    {
        process_end_code = 0;
        if (setjmp(process_end_jump) == 0)
            walk_archive(&recording_sink, target.c_str(), first_entry_path, stop_at_first_entry);
        return process_end_code;
    }
};

TEST_F(ArchiveWalk, AsksForEachDirectoryThenWritesTheFileInChunks)
{
    open({text_entry(u"main.dll", "MZ"), text_entry(u"a\\b\\c.txt", "abc"),
          payload_entry{u"a\\big.bin", content_from_pattern(32769)},
          payload_entry{u"exact.bin", content_from_pattern(32768)}, text_entry(u"empty", "")});
    present_directories = {u"T", u"T\\a"};
    ASSERT_EQ(walk(u"T"), 0);

    std::vector<std::string> expected = {
        "ensure T yes", "open T\\main.dll", "write 2", "close",
        // A missing directory: its parents, then once more.
        "ensure T\\a\\b no", "parents T\\a\\b", "ensure T\\a\\b no", "open T\\a\\b\\c.txt", "write 3", "close",
        "ensure T\\a yes", "open T\\a\\big.bin", "write 32768", "write 1", "close",
        "ensure T yes", "open T\\exact.bin", "write 32768", "close",
        // A zero-size entry is opened and closed: an empty file.
        "ensure T yes", "open T\\empty", "close"};
    EXPECT_EQ(requests, expected);
    EXPECT_EQ(std::u16string(first_entry_path), u"T\\main.dll");

    std::string pattern;
    for (uint64_t i = 0; i < 32769; i++)
        pattern.push_back((char)pattern_byte(i));
    EXPECT_EQ(written_bytes, "MZabc" + pattern + pattern.substr(0, 32768));
}

TEST_F(ArchiveWalk, AnEndMarkerAloneWritesNothing)
{
    open({});
    ASSERT_EQ(walk(u"T"), 0);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(first_entry_path[0], 0);
}

TEST_F(ArchiveWalk, TheRelaunchedCopyReadsOnlyTheFirstName)
{
    open({payload_entry{u"dir\\main.dll", content_from_pattern(5)}, text_entry(u"second", "x")});
    ASSERT_EQ(walk(u"T", true), 0);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(std::u16string(first_entry_path), u"T\\dir\\main.dll");
    // The stream goes on exactly at the first entry's size.
    unsigned char size[8];
    payload_read(size, sizeof size);
    EXPECT_EQ(std::string((char *)size, 8), std::string("\x05\0\0\0\0\0\0\0", 8));
}

TEST_F(ArchiveWalk, AFirstEntryPathAlreadySetIsKept)
{
    open({text_entry(u"x", "1")});
    std::u16string earlier = u"T\\earlier.dll";
    std::copy(earlier.c_str(), earlier.c_str() + earlier.size() + 1, first_entry_path);
    ASSERT_EQ(walk(u"T", true), 0);
    EXPECT_EQ(std::u16string(first_entry_path), earlier);
    EXPECT_FALSE(requests.empty());  // not the first entry: it is written
}

TEST(ArchiveEntryName, SafeAndUnsafeNames)
{
    const char16_t *safe[] = {u"a", u"a\\b\\c.txt", u"...", u"a..b", u".hidden", u"name.", u"\u65e5\u672c\\\u00fc.txt",
                              u"x\\..y\\z..",
                              // Near device names, which are plain files.
                              u"NULL", u"console.txt", u"a.nul", u"xcon", u"COM10", u"LPT", u"com", u"AUX_", u"COM4x"};
    const char16_t *unsafe[] = {u"..", u".", u"..\\x", u"a\\..\\..\\x", u"a\\.\\x", u"a\\..", u"\\x", u"\\\\server\\s",
                                u"a\\\\b", u"a\\", u"C:\\x", u"C:x", u"x:y", u"file.txt:stream", u"a/b", u"/x",
                                u"a\\../x",
                                // Devices, in any component, any case, with any extension.
                                u"NUL", u"logs\\nul.txt", u"Con", u"aux.tar.gz", u"CON .txt", u"NUL ", u"prn\\x",
                                u"com1", u"COM9.log", u"LPT1", u"lpt5.x", u"COM\u00b9", u"LPT\u00b3.txt"};
    for (const char16_t *name : safe)
        EXPECT_TRUE(entry_name_is_safe(name)) << narrow(name);
    for (const char16_t *name : unsafe)
        EXPECT_FALSE(entry_name_is_safe(name)) << narrow(name);
}

TEST_F(ArchiveWalk, UnsafeNamesAreRefusedBeforeAnythingIsDoneForThem)
{
    for (bool stop_at_first_entry : {false, true}) {
        for (const char16_t *name : {u"..\\escape.txt", u"C:\\escape.txt", u"a\\.\\b", u"ads:stream", u"a/b"}) {
            SetUp();
            // First entry: the relaunched copy checks the first name too.
            open({text_entry(name, "bad")});
            EXPECT_EQ(walk(u"T", stop_at_first_entry), ended_with_status_2) << narrow(name);
            EXPECT_TRUE(requests.empty()) << narrow(name);
            EXPECT_EQ(first_entry_path[0], 0);
            close_payload_reader();
        }
    }
    // Later entry: the ones before it are written, nothing for it.
    SetUp();
    open({text_entry(u"main.dll", "MZ"), text_entry(u"sub\\..\\..\\escape.txt", "bad")});
    present_directories = {u"T"};
    EXPECT_EQ(walk(u"T"), ended_with_status_2);
    std::vector<std::string> expected = {"ensure T yes", "open T\\main.dll", "write 2", "close"};
    EXPECT_EQ(requests, expected);
}

TEST_F(ArchiveWalk, NamesOf1024UnitsOrMoreEndTheProcess)
{
    std::u16string longest(1023, u'n');
    open({text_entry(longest, "")});
    EXPECT_EQ(walk(u"T"), 0);
    EXPECT_EQ(std::u16string(first_entry_path), u"T\\" + longest);
    close_payload_reader();

    SetUp();
    open({text_entry(longest + u"n", "")});
    EXPECT_EQ(walk(u"T"), ended_abnormally);
    EXPECT_TRUE(requests.empty());
}

TEST_F(ArchiveWalk, AnEntryPathBeyond4095UnitsEndsTheProcess)
{
    std::u16string name(1000, u'n');
    // 3095 + '\' + 1000 = 4096 units: no room for the terminator.
    std::u16string target(3095, u't');
    open({text_entry(name, "")});
    EXPECT_EQ(walk(target), ended_abnormally);
    close_payload_reader();

    SetUp();
    target.pop_back();
    open({text_entry(name, "")});
    EXPECT_EQ(walk(target), 0);
}

}  // namespace
