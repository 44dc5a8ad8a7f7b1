// Unpacking under Wine with real files. In-process: the whole tree byte for
// byte and the writes it took, the relaunched copy's single name, an archive
// without entries. Through unpack_probe (a process of its own): refused
// unsafe names with nothing written outside the target, the open and write
// failure messages, and the name-length limit.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/launcher_state.h"
#include "launcher/platform.h"
#include "paths/directory_creation.h"
#include "payload/archive_unpacker.h"
#include "payload/stream_reader.h"
#include "tests/support/file_tree.h"
#include "tests/support/process_runner.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path &path)
{
    return read_whole_file(path.wstring());
}

// Byte i is (i * 31 + 7) mod 251, so 0 gives 7 and 1 gives 38. The cycle is 251 bytes long, and
// 251 does not divide 32,768. A chunk that is written twice, skipped or shifted therefore changes
// the bytes and does not just repeat them.
std::string pattern(size_t count)
{
    std::string bytes;
    for (size_t i = 0; i < count; i++)
        bytes.push_back((char)((i * 31 + 7) % 251));
    return bytes;
}

// These are globals because the hooks are plain WINAPI function pointers that cannot capture.
// SetUp clears them before each test.
std::vector<DWORD> write_sizes;
int file_creations;
int directory_creations;

// Records the size each call asked for, not the size written, then passes the call through
// unchanged.
BOOL WINAPI recording_write_file(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped)
{
    write_sizes.push_back(count);
    return WriteFile(file, bytes, count, written, overlapped);
}

// Counts every call, including ones that fail, so the count is the number of opens attempted.
HANDLE WINAPI counting_create_file(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                   DWORD disposition, DWORD flags, HANDLE template_file)
{
    file_creations++;
    return CreateFileW(path, access, share, security, disposition, flags, template_file);
}

BOOL WINAPI counting_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES security)
{
    directory_creations++;
    return CreateDirectoryW(path, security);
}

// Each test gets a scratch directory of its own, with the platform calls routed through the
// counting hooks. TearDown undoes both and clears the shared launcher state, so no test sees
// another's files, hooks or flags.
class Unpack : public testing::Test {
  protected:
    fs::path scratch;
    fs::path target;
    std::string payload;

    void SetUp() override
    {
        // The process id and this serial keep the directories of parallel test processes and of
        // successive tests apart.
        static int serial;
        scratch = fs::temp_directory_path() /
                  (L"ombrix_unpack_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++serial));
        fs::create_directories(scratch);
        target = scratch / L"target";
        write_sizes.clear();
        file_creations = 0;
        directory_creations = 0;
        platform.WriteFile = recording_write_file;
        platform.CreateFileW = counting_create_file;
        platform.CreateDirectoryW = counting_create_directory;
        // The launcher's record of directories already made and whether it created the target is
        // process-wide. It is cleared so each test unpacks as a fresh launcher would.
        forget_ensured_directories();
        launcher_state.target_created = false;
    }
    void TearDown() override
    {
        // The reader is closed and the platform calls restored before the tree is removed, so the
        // removal uses the real calls.
        close_payload_reader();
        platform_reset();
        forget_ensured_directories();
        launcher_state.target_created = false;
        remove_tree(scratch.wstring());
    }

    // Unpacks a fixture payload in this process as the given role.
    void unpack(const wchar_t *fixture, bool relaunched = false)
    {
        // Fixtures sit in the current directory. An empty read means the fixture is missing, and
        // the assertion stops the test before the unpacker runs.
        payload = read_file(fs::path(current_directory()) / fixture);
        ASSERT_FALSE(payload.empty()) << narrow(fixture);
        wcscpy(launcher_state.target_directory, target.wstring().c_str());
        launcher_state.first_entry_path[0] = 0;
        // The role is set only around this unpack_archive call and cleared afterwards, so later
        // tests in this process start as a fresh launcher.
        launcher_state.run_in_process = relaunched;
        open_payload_reader_at((const unsigned char *)payload.data(), payload.size());
        unpack_archive();
        launcher_state.run_in_process = false;
    }

    // Runs unpack_probe.exe as a process of its own, so failures that end the process can be seen
    // through its exit status and streams. The 30-second timeout only guards against a hang.
    process_result probe(const wchar_t *fixture, const std::wstring &target_path, const wchar_t *mode = nullptr)
    {
        std::vector<std::wstring> arguments = {fixture, target_path};
        if (mode != nullptr)
            arguments.push_back(mode);
        process_options options;
        options.timeout_ms = 30000;
        return run_process(current_directory() + L"\\unpack_probe.exe", arguments, options);
    }
};

// The files of unpack_tree and unpack_tree_launcher besides main.dll.
std::map<std::wstring, std::string> expected_tree_files()
{
    // Shared with the end-to-end test below, which compares the launcher's report against the same
    // contents.
    return {
        {L"top.txt", "top level"},
        {L"a\\b\\c\\deep.txt", "deep"},
        {L"a\\b\\sibling.txt", "sibling"},
        {L"a\\empty.txt", ""},
        {L"placeholder\\only\\.keep", ""},
        {L"sizes\\exact.bin", pattern(32768)},
        {L"sizes\\over.bin", pattern(32769)},
        {L"\u00fcn\u00efc\u00f8d\u00e9\\\u65e5\u672c\u8a9e \u2603.txt", "unicode"},
        {L"emoji \U0001F600.txt", "astral"},
        {L"replaced.txt", "short"},
        {L"truncated.txt", ""},
    };
}

TEST_F(Unpack, WritesTheTreeByteForByte)
{
    // The map lists each directory as "<dir>" alongside the files, so a stray or missing directory
    // fails the size check or the loops.
    unpack(L"unpack_tree.payload");
    std::map<std::wstring, std::string> expected = expected_tree_files();
    expected[L"main.dll"] = "MAIN";
    for (const wchar_t *directory : {L"a", L"a\\b", L"a\\b\\c", L"placeholder", L"placeholder\\only", L"sizes",
                                     L"\u00fcn\u00efc\u00f8d\u00e9"})
        expected[directory] = "<dir>";
    std::map<std::wstring, std::string> tree = tree_below(target);
    EXPECT_EQ(tree.size(), expected.size());
    for (const auto &[path, content] : expected) {
        auto found = tree.find(path);
        if (found == tree.end()) {
            ADD_FAILURE() << "missing " << narrow(path);
            continue;
        }
        EXPECT_TRUE(found->second == content) << narrow(path) << ": " << found->second.size() << " bytes";
    }
    for (const auto &[path, content] : tree)
        EXPECT_EQ(expected.count(path), 1u) << "unexpected " << narrow(path);

    EXPECT_EQ(std::wstring(launcher_state.first_entry_path), target.wstring() + L"\\main.dll");
    // One write per chunk of at most 32,768 bytes; none for empty entries.
    std::vector<DWORD> expected_writes = {4, 9, 4, 7, 32768, 32768, 1, 7, 6, 40, 17, 5};
    EXPECT_EQ(write_sizes, expected_writes);
    // There are 14 creations for 12 distinct files, so two entries name a file already written.
    // The last one wins: replaced.txt ends as "short" and truncated.txt ends empty.
    EXPECT_EQ(file_creations, 14);
}

TEST_F(Unpack, TheRelaunchedCopyReadsOnlyTheFirstName)
{
    // As the relaunched copy, the unpacker only learns the first entry's path. The target is never
    // created and nothing is opened or written.
    unpack(L"unpack_tree.payload", true);
    EXPECT_EQ(std::wstring(launcher_state.first_entry_path), target.wstring() + L"\\main.dll");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(file_creations, 0);
    EXPECT_EQ(directory_creations, 0);
    EXPECT_TRUE(write_sizes.empty());
    // The stream goes on at the first entry's size: nothing of it was read.
    unsigned char size[8];
    payload_read(size, sizeof size);
    EXPECT_EQ(std::string((char *)size, 8), std::string("\x04\0\0\0\0\0\0\0", 8));
}

TEST_F(Unpack, AnArchiveWithoutEntriesCreatesNothing)
{
    // The target directory is made only when an entry needs it, so an archive with no entries
    // makes none.
    unpack(L"unpack_empty.payload");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(directory_creations, 0);
    EXPECT_EQ(launcher_state.first_entry_path[0], 0);
}

// What another program can do to an entry while the launcher writes it:
// read it (scanners do), but not write it, rename it or delete it, so no
// DLL can be swapped in between the launcher's writes.
struct sharing_probe {
    // Each error holds GetLastError after a failed attempt, or 0 if the attempt succeeded.
    bool done = false;
    bool read_opened = false;
    DWORD write_error = 0, rename_error = 0, delete_error = 0;
};
sharing_probe probe_during_write;
std::wstring probed_path;

// Probes only on the first write, while the launcher holds main.dll open. The reader and writer
// ask to share everything, so only the launcher's own share mode can refuse them. The write then
// goes on as usual.
BOOL WINAPI probing_write_file(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped)
{
    if (!probe_during_write.done) {
        probe_during_write.done = true;
        const DWORD everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        HANDLE reader = CreateFileW(probed_path.c_str(), GENERIC_READ, everything, NULL, OPEN_EXISTING, 0, NULL);
        probe_during_write.read_opened = reader != INVALID_HANDLE_VALUE;
        if (reader != INVALID_HANDLE_VALUE)
            CloseHandle(reader);
        HANDLE writer = CreateFileW(probed_path.c_str(), GENERIC_WRITE, everything, NULL, OPEN_EXISTING, 0, NULL);
        probe_during_write.write_error = writer == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (writer != INVALID_HANDLE_VALUE)
            CloseHandle(writer);
        probe_during_write.rename_error =
            MoveFileW(probed_path.c_str(), (probed_path + L".swapped").c_str()) ? 0 : GetLastError();
        probe_during_write.delete_error = DeleteFileW(probed_path.c_str()) ? 0 : GetLastError();
    }
    return WriteFile(file, bytes, count, written, overlapped);
}

TEST_F(Unpack, AnEntryBeingWrittenCanBeReadButNotWrittenRenamedOrDeleted)
{
    probe_during_write = sharing_probe();
    // unpack_single.payload holds only main.dll with "MZ", so the first write is to this file.
    probed_path = (target / L"main.dll").wstring();
    platform.WriteFile = probing_write_file;
    unpack(L"unpack_single.payload");

    ASSERT_TRUE(probe_during_write.done);
    EXPECT_TRUE(probe_during_write.read_opened);
    EXPECT_EQ(probe_during_write.write_error, (DWORD)ERROR_SHARING_VIOLATION);
    EXPECT_EQ(probe_during_write.rename_error, (DWORD)ERROR_SHARING_VIOLATION);
    EXPECT_EQ(probe_during_write.delete_error, (DWORD)ERROR_SHARING_VIOLATION);
    // The content is intact, which shows none of the refused attempts changed the file before the
    // write.
    EXPECT_EQ(read_file(target / L"main.dll"), "MZ");
}

TEST_F(Unpack, ExistingFilesAreReplacedWhateverTheirLength)
{
    // As if this process had created the target directory and written the
    // file before.
    fs::create_directories(target);
    // With target_created set, the unpacker treats the existing directory as its own.
    launcher_state.target_created = true;
    std::ofstream(target / L"main.dll", std::ios::binary) << std::string(100000, 'x');
    unpack(L"unpack_single.payload");
    // Writing over the file in place would leave "MZ" followed by 99,998 'x' bytes. Getting
    // exactly "MZ" means the old file was replaced whole.
    EXPECT_EQ(read_file(target / L"main.dll"), "MZ");
}

TEST_F(Unpack, UnsafeNamesAreRefusedAndNothingLandsOutsideTheTarget)
{
    // These are the paths the unsafe fixtures aim at outside the target. They are checked once all
    // ten have run.
    const wchar_t *escapes[] = {L"C:\\ombrix_escape_absolute.txt", L"C:\\ombrix_escape_drive_relative.txt",
                                L"C:\\ombrix_escape_rooted.txt", L"Z:\\ombrix_escape_rooted.txt"};
    for (int index = 0; index < 10; index++) {
        std::wstring fixture = L"unpack_unsafe_" + std::to_wstring(index) + L".payload";
        process_result r = probe(fixture.c_str(), target.wstring());
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exit_code, 2u) << narrow(fixture);
        // The refusal is reported on standard output with status 2, unlike the open and write
        // failures, which go to standard error.
        EXPECT_EQ(without_carriage_returns(r.standard_output), "Error, couldn't decode attached data.\n")
            << narrow(fixture);
        EXPECT_EQ(r.standard_error, "");

        // Only the harmless first entry exists, below the target, and the
        // scratch directory holds nothing else.
        std::map<std::wstring, std::string> expected = {{L"target", "<dir>"}, {L"target\\main.dll", "MZ"}};
        EXPECT_TRUE(tree_below(scratch) == expected) << narrow(fixture);
        // The target is removed after each fixture, so each one starts from an empty scratch
        // directory.
        remove_tree(target.wstring());
    }
    for (const wchar_t *escape : escapes)
        EXPECT_FALSE(fs::exists(escape)) << narrow(escape);
}

TEST_F(Unpack, AnUnsafeFirstNameIsRefusedInTheRelaunchedCopyToo)
{
    // The relaunched copy reads only the first name, and it refuses that name too. Because the
    // target is never created, the scratch directory stays empty.
    process_result r = probe(L"unpack_unsafe_first.payload", target.wstring(), L"relaunched");
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(without_carriage_returns(r.standard_output), "Error, couldn't decode attached data.\n");
    EXPECT_TRUE(fs::is_empty(scratch));
}

TEST_F(Unpack, ADirectoryThatCannotBeCreatedShowsAsTheFileThatCannotBeOpened)
{
    // The target would go below a file: the target directory itself cannot
    // be made, and the open failure names it.
    std::ofstream(scratch / L"file", std::ios::binary) << "in the way";
    std::wstring below_file = (scratch / L"file" / L"target").wstring();
    process_result r = probe(L"unpack_single.payload", below_file);
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.standard_output, "");
    EXPECT_EQ(without_carriage_returns(r.standard_error),
              "Error, failed to open '" + narrow(below_file) + "' for writing.\n");

    // An entry's directory where an earlier entry wrote a file.
    r = probe(L"unpack_blocked.payload", target.wstring());
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(without_carriage_returns(r.standard_error),
              "Error, failed to open '" + narrow(target.wstring()) + "\\blocker\\inside.txt' for writing.\n");
    EXPECT_EQ(read_file(target / L"blocker"), "a file");
}

TEST_F(Unpack, AFailedWriteReportsTheSystemError)
{
    // In fail-write mode, every WriteFile in the probe fails with ERROR_DISK_FULL, which is 112.
    // Only the start of the message is compared, because the system's text follows it.
    process_result r = probe(L"unpack_single.payload", target.wstring(), L"fail-write");
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.standard_output, "");
    const std::string expected_start = "Error, couldn't unpack file to target path. ([Error 112] ";
    EXPECT_EQ(r.standard_error.compare(0, expected_start.size(), expected_start), 0) << r.standard_error;
    // The file was created before the write failed, and stays.
    EXPECT_TRUE(fs::exists(target / L"main.dll"));
}

TEST_F(Unpack, NamesUpTo1023UnitsFitAndLongerOnesEndTheProcess)
{
    const std::wstring component(255, L'n');
    // Four 255-unit components joined by three backslashes give 4 × 255 + 3 = 1,023 units.
    const std::wstring longest = component + L"\\" + component + L"\\" + component + L"\\" + component;
    ASSERT_EQ(longest.size(), 1023u);

    process_result r = probe(L"unpack_name_1023.payload", target.wstring());
    EXPECT_EQ(r.exit_code, 0u) << r.standard_output << r.standard_error;
    EXPECT_EQ(read_file(target / longest), "longest");

    remove_tree(target.wstring());
    r = probe(L"unpack_name_1024.payload", target.wstring());
    // Only main.dll, the entry before the overlong name, stays: nothing of the 1,024-unit entry
    // was made.
    EXPECT_EQ(r.exit_code, 3u);  // the abnormal end, with no message
    EXPECT_EQ(r.standard_output, "");
    EXPECT_EQ(r.standard_error, "");
    std::map<std::wstring, std::string> expected = {{L"main.dll", "MZ"}};
    EXPECT_TRUE(tree_below(target) == expected);
}

// What unpack_tree_app prints for a file: size and FNV-1a hash.
std::string file_line(const std::wstring &relative, const std::string &content)
{
    // This is 64-bit FNV-1a: the standard offset basis and prime, each byte XORed in and then
    // multiplied, wrapping modulo 2^64 through unsigned overflow.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char byte : content)
        hash = (hash ^ byte) * 0x100000001b3ull;
    char text[64];
    // Gives " <size> <16 hex digits>", which must match the line unpack_tree_app prints character
    // for character.
    snprintf(text, sizeof text, " %llu %016llx", (unsigned long long)content.size(), (unsigned long long)hash);
    return "FILE=" + narrow(relative) + text;
}

// A fresh start: no handshake inherited from the test's own environment.
process_options fresh_launcher_start()
{
    process_options options;
    options.timeout_ms = 60000;
    // Removing these four variables from the child's environment means the launcher cannot take
    // itself for a relaunched copy of the test run. The 60-second timeout only guards against a
    // hang.
    options.unset_environment = {L"OMBRIX_ONEFILE_PARENT", L"OMBRIX_ONEFILE_RANDOM", L"OMBRIX_ONEFILE_TIME_US",
                                 L"OMBRIX_ONEFILE_START"};
    return options;
}

TEST(UnpackEndToEnd, ALauncherWritesTheExactTreeUnderItsTargetDirectory)
{
    process_result r = run_process(current_directory() + L"\\unpack_tree_launcher.exe", {}, fresh_launcher_start());
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0u) << r.standard_error;

    std::map<std::string, std::string> reported;
    std::vector<std::string> files;
    std::istringstream lines(without_carriage_returns(r.standard_output));
    // FILE= lines keep the order they were printed in. Every other line is split at its first '='
    // into a key and a value.
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("FILE=", 0) == 0)
            files.push_back(line);
        else
            reported[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }

    // The directory is the default template's, with this run's tokens.
    wchar_t temp[MAX_PATH + 1];
    // GetTempPathW ends its path with a backslash, and pop_back drops it so the folder can be
    // joined with "\\onefile_".
    GetTempPathW(MAX_PATH + 1, temp);
    std::string temp_folder = narrow(temp);
    temp_folder.pop_back();
    EXPECT_EQ(reported["DIR"], temp_folder + "\\onefile_" + reported["PARENT"] + "_" + reported["TIME_US"] + "_" +
                                   reported["RANDOM"]);
    // The run's tokens have fixed widths: 6 characters for TIME_US and 11 for RANDOM.
    EXPECT_EQ(reported["TIME_US"].size(), 6u);
    EXPECT_EQ(reported["RANDOM"].size(), 11u);

    std::vector<std::string> expected;
    for (const auto &[path, content] : expected_tree_files())
        expected.push_back(file_line(path, content));
    expected.push_back(file_line(L"main.dll", read_file(fs::path(current_directory()) / L"unpack_tree_app.dll")));
    // Only the expected list is sorted and files is not, so the app must print its FILE lines in
    // this sorted order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
}

}  // namespace

namespace {

// A folder packed by ombrix-pack in folder mode (fixtures_packed_folder.cmake)
// unpacks to exactly its files: the main DLL under its own name, nested and
// non-ASCII names, an empty file; and the directory is gone afterwards.
TEST(PackedFolderEndToEnd, EveryFileOfTheFolderArrivesByteForByte)
{
    process_result r = run_process(current_directory() + L"\\packed_folder.exe", {}, fresh_launcher_start());
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0u) << r.standard_error;

    std::vector<std::string> files;
    std::string directory;
    std::istringstream lines(without_carriage_returns(r.standard_output));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("FILE=", 0) == 0)
            files.push_back(line);
        else if (line.rfind("DIR=", 0) == 0)
            directory = line.substr(4);
    }

    std::vector<std::string> expected;
    // The expected lines come from the source folder on disk, with directories skipped, so any
    // file added there is checked too.
    for (const auto &[path, content] : tree_below(current_directory() + L"\\packed_folder_app")) {
        if (content != directory_marker)
            expected.push_back(file_line(path, content));
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(expected.size(), 9u) << "the fixture folder is not what make_app_folder.cmake makes";
    EXPECT_EQ(files, expected);

    ASSERT_FALSE(directory.empty()) << r.standard_output;
    // The launcher has exited by now, so its cleanup has run, and the directory it reported must
    // no longer exist.
    EXPECT_EQ(GetFileAttributesA(directory.c_str()), INVALID_FILE_ATTRIBUTES) << directory << " was left behind";
}

}  // namespace
