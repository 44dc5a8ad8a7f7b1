// Faults during unpacking and around the relaunched copy, with real launchers
// under Wine: a temp folder that fills up (a small tmpfs), one where nothing
// can be created, a relaunched copy killed from outside, a file held open by
// another process while the launcher cleans up; and, in-process, writes that
// succeed with less than they were given.
//
// A failed start removes the target directory it created, so after each of
// these the temp folder holds what it held before.
//
// Covered elsewhere: a target below a file and a failing WriteFile through
// unpack_probe (unpack_test.cpp), exit codes passed on and the cleanup after
// a stand-in copy (child_launch_test.cpp), the cleanup's retry count and
// pauses with faked calls (console_cleanup_test.cpp).
//
// The tmpfs mounts come from the ctest fixture win_fault_mounts_setup
// (tmpfs_mounts.sh); where mounting is not permitted the tests that need them
// skip and say why.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child/console_cleanup.h"
#include "launcher/failed_start.h"
#include "launcher/launcher_state.h"
#include "launcher/platform.h"
#include "launcher/process_end.h"
#include "paths/directory_creation.h"
#include "payload/archive_unpacker.h"
#include "payload/stream_reader.h"
#include "tests/support/file_tree.h"
#include "tests/support/process_runner.h"
#include "tests/support/unix_link.h"
#include "tests/win/relaunch_test_support.h"

namespace {

// Hang guards only.
const unsigned launcher_time_bound_ms = 60000;
const DWORD copy_ready_bound_ms = 60000;

const wchar_t tmpfs_marker[] = L".ombrix-tmpfs";

std::wstring fixture(const wchar_t *name)
{
    return current_directory() + L"\\" + name;
}

// A fresh launcher's start whose temp folder is temp.
process_options with_temp_folder(const std::wstring &temp)
{
    return fresh_launcher_start(launcher_time_bound_ms, temp);
}

std::string pattern(size_t count)
{
    std::string bytes;
    for (size_t i = 0; i < count; i++)
        bytes.push_back((char)((i * 31 + 7) % 251));
    return bytes;
}

// ---- the tmpfs mounts ------------------------------------------------------

std::wstring mount_point(const wchar_t *name)
{
    return current_directory() + L"\\mounts\\" + name;
}

// Whether the fixture mounted name; if not, why.
bool mount_ready(const wchar_t *name, std::string *reason)
{
    std::wstring point = mount_point(name);
    if (GetFileAttributesW((point + L"\\" + tmpfs_marker).c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    std::string said = read_whole_file(point + L".unavailable");
    if (said == "<cannot open>")
        *reason = "no tmpfs at " + narrow(point) + " (the ctest fixture win_fault_mounts_setup mounts it)";
    else
        *reason = "cannot mount a tmpfs for this test: " + said;
    return false;
}

#define SKIP_WITHOUT_MOUNT(name)                                                                                    \
    do {                                                                                                            \
        std::string why_not;                                                                                        \
        if (!mount_ready(name, &why_not))                                                                           \
            GTEST_SKIP() << why_not;                                                                                \
    } while (0)

// Everything in a mount but its marker.
std::map<std::wstring, std::string> mount_contents(const std::wstring &point)
{
    std::map<std::wstring, std::string> tree = tree_below(point);
    tree.erase(tmpfs_marker);
    return tree;
}

// Empties a writable mount before and after a test, so that a failed run
// leaves no full disk to the next.
struct emptied_mount {
    std::wstring point;
    explicit emptied_mount(const std::wstring &p) : point(p) { empty(); }
    ~emptied_mount() { empty(); }
    void empty()
    {
        for (const auto &[path, content] : mount_contents(point)) {
            if (path.find(L'\\') != std::wstring::npos)
                continue;
            if (content == directory_marker)
                remove_tree(point + L"\\" + path);
            else
                DeleteFileW((point + L"\\" + path).c_str());
        }
    }
};

uint64_t free_bytes(const std::wstring &point)
{
    ULARGE_INTEGER available = {}, total = {}, free = {};
    if (!GetDiskFreeSpaceExW((point + L"\\").c_str(), &available, &total, &free))
        return 0;
    return available.QuadPart;
}

bool write_filler(const std::wstring &path, uint64_t bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::string block(65536, 'f');
    bool ok = true;
    for (uint64_t left = bytes; ok && left > 0;) {
        DWORD piece = left < block.size() ? (DWORD)left : (DWORD)block.size();
        DWORD written = 0;
        ok = WriteFile(file, block.data(), piece, &written, NULL) && written == piece;
        left -= piece;
    }
    CloseHandle(file);
    return ok;
}

// ---- a full disk -----------------------------------------------------------

struct disk_full_case {
    const char *name;
    const wchar_t *fixture;
    uint64_t free_bytes;  // the room left when the launcher starts; 0: the whole mount
};

void PrintTo(const disk_full_case &c, std::ostream *os)
{
    *os << c.name;
}

class DiskFull : public testing::TestWithParam<disk_full_case> {};

TEST_P(DiskFull, ReportsTheSystemsReasonAndStatusTwo)
{
    SKIP_WITHOUT_MOUNT(L"full");
    std::wstring point = mount_point(L"full");
    emptied_mount emptied(point);
    const disk_full_case &c = GetParam();
    if (c.free_bytes != 0) {
        uint64_t room = free_bytes(point);
        ASSERT_GT(room, c.free_bytes);
        ASSERT_TRUE(write_filler(point + L"\\filler", room - c.free_bytes));
        ASSERT_EQ(free_bytes(point), c.free_bytes) << "the tmpfs counts its room in a way this test does not expect";
    }

    process_result r = run_process(fixture(c.fixture), {}, with_temp_folder(point));
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out) << "the launcher hung";
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.standard_output, "");
    EXPECT_EQ(without_carriage_returns(r.standard_error),
              "Error, couldn't unpack file to target path. ([Error 112] " + system_error_text(ERROR_DISK_FULL) + ")\n");

    // The failed start removed its target directory after the message: the
    // disk holds what it held before, and has its room back.
    std::map<std::wstring, std::string> left = mount_contents(point);
    left.erase(L"filler");
    for (const auto &[path, content] : left)
        ADD_FAILURE() << "left on the full disk: " << narrow(path);
}

INSTANTIATE_TEST_SUITE_P(
    Tmpfs, DiskFull,
    testing::Values(
        // 4 MiB into 1 MiB: a write finds no room at all.
        disk_full_case{"payload_larger_than_the_disk", L"fault_disk_over.exe", 0},
        // 25 pages free, the last entry needs 26: the last chunk's write
        // takes one page and succeeds with less than it was given. Taken as
        // done, it would leave the file short and the run would go on as sound.
        disk_full_case{"disk_full_inside_the_last_chunk", L"fault_disk_last_chunk.exe", 25 * 4096}),
    [](const testing::TestParamInfo<disk_full_case> &info) { return std::string(info.param.name); });

// ---- a temp folder where nothing can be made --------------------------------

// The open-failure line for the target directory itself, which the launcher
// could not create, whatever tokens named it below temp.
void expect_open_failure_below(const std::string &error, const std::wstring &temp)
{
    const std::string prefix = "Error, failed to open '" + narrow(temp) + "\\onefile_";
    const std::string suffix = "' for writing.\n";
    ASSERT_GT(error.size(), prefix.size() + suffix.size()) << error;
    EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
    EXPECT_EQ(error.substr(error.size() - suffix.size()), suffix) << error;
    std::string directory_name = error.substr(prefix.size(), error.size() - prefix.size() - suffix.size());
    EXPECT_EQ(directory_name.find('\\'), std::string::npos) << error;
}

TEST(UnwritableTemp, TempFolderBelowAFileEndsWithTheOpenFailure)
{
    scratch_directory scratch(L"unwritable");
    std::wstring file = scratch.path + L"\\file";
    HANDLE created = CreateFileW(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    CloseHandle(created);

    process_result r = run_process(fixture(L"fault_unwritable.exe"), {}, with_temp_folder(file));
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.standard_output, "");
    expect_open_failure_below(without_carriage_returns(r.standard_error), file);
    std::map<std::wstring, std::string> expected = {{L"file", ""}};
    EXPECT_TRUE(tree_below(scratch.path) == expected) << "something was made beside the file";
}

TEST(UnwritableTemp, TempFolderOnAReadOnlyFileSystemEndsWithTheOpenFailure)
{
    SKIP_WITHOUT_MOUNT(L"readonly");
    std::wstring point = mount_point(L"readonly");

    process_result r = run_process(fixture(L"fault_unwritable.exe"), {}, with_temp_folder(point));
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.standard_output, "");
    expect_open_failure_below(without_carriage_returns(r.standard_error), point);
    EXPECT_TRUE(mount_contents(point).empty());
}

// ---- the relaunched copy, killed or ending while a file is held -----------

// A fresh launcher of fault_wait.exe running on a thread of its own, whose
// copy reports itself and then waits for the test's go.
class WaitingCopy : public testing::Test {
protected:
    std::unique_ptr<scratch_directory> scratch;
    std::wstring temp;
    HANDLE ready = NULL, go = NULL;
    std::thread runner;
    process_result result;
    DWORD copy_id = 0;
    std::wstring copy_directory;  // the target directory, as the copy saw it

    void SetUp() override
    {
        scratch = std::make_unique<scratch_directory>(L"copy");
        temp = scratch->path + L"\\temp";
        ASSERT_TRUE(CreateDirectoryW(temp.c_str(), NULL));
        std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount());
        std::wstring ready_name = L"ombrix_fault_ready_" + tag, go_name = L"ombrix_fault_go_" + tag;
        ready = CreateEventW(NULL, TRUE, FALSE, ready_name.c_str());
        go = CreateEventW(NULL, TRUE, FALSE, go_name.c_str());
        ASSERT_TRUE(ready != NULL && go != NULL);

        std::wstring info = scratch->path + L"\\copy.txt";
        std::vector<std::wstring> arguments = {L"wait", info, ready_name, go_name};
        process_options options = with_temp_folder(temp);
        runner = std::thread([this, arguments, options] {
            result = run_process(fixture(L"fault_wait.exe"), arguments, options);
        });
        ASSERT_EQ(WaitForSingleObject(ready, copy_ready_bound_ms), WAIT_OBJECT_0) << "the copy never reported";

        // "<copy's process id>\n<main DLL's path>\n", in UTF-16.
        std::string bytes = read_whole_file(info);
        std::wstring text((const wchar_t *)bytes.data(), bytes.size() / sizeof(wchar_t));
        size_t first_line_end = text.find(L'\n');
        ASSERT_NE(first_line_end, std::wstring::npos);
        copy_id = wcstoul(text.substr(0, first_line_end).c_str(), NULL, 10);
        std::wstring main_dll = text.substr(first_line_end + 1, text.find(L'\n', first_line_end + 1) - first_line_end - 1);
        copy_directory = main_dll.substr(0, main_dll.find_last_of(L'\\'));
        ASSERT_EQ(copy_directory.rfind(temp + L"\\onefile_", 0), 0u) << narrow(main_dll);
    }

    void TearDown() override
    {
        // However the test went, the copy ends and the launcher with it.
        if (go != NULL)
            SetEvent(go);
        finish();
        CloseHandle(ready);
        CloseHandle(go);
        scratch.reset();
    }

    void finish()
    {
        if (runner.joinable())
            runner.join();
    }

    HANDLE open_copy(DWORD access)
    {
        HANDLE copy = OpenProcess(access, FALSE, copy_id);
        EXPECT_NE(copy, nullptr) << GetLastError();
        return copy;
    }
};

TEST_F(WaitingCopy, KilledCopysStatusIsPassedOnAndTheDirectoryRemoved)
{
    // The status Windows gives a process ended by Ctrl+C: all 32 bits count.
    const DWORD kill_status = 0xC000013A;
    HANDLE copy = open_copy(PROCESS_TERMINATE);
    ASSERT_TRUE(TerminateProcess(copy, kill_status));
    CloseHandle(copy);
    finish();

    ASSERT_TRUE(result.started);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, kill_status);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "");
    EXPECT_TRUE(tree_below(temp).empty()) << "the target directory was left";
}

// The file's holder opens it as a scanner or an indexer would: sharing read
// and write, not delete.
HANDLE hold_file(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0,
                              NULL);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << narrow(path);
    return file;
}

// The held file is let go as soon as the cleanup's first attempt has shown
// (the main DLL beside it is gone), well inside its retries (about two
// seconds), whatever the machine's load.
const DWORD first_attempt_bound_ms = 60000;

TEST_F(WaitingCopy, FileLetGoDuringTheRetriesIsRemovedWithTheDirectory)
{
    HANDLE held = hold_file(copy_directory + L"\\data\\held.bin");
    HANDLE copy = open_copy(SYNCHRONIZE);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(copy, copy_ready_bound_ms), WAIT_OBJECT_0);
    CloseHandle(copy);
    std::wstring main_dll = copy_directory + L"\\main.dll";
    ULONGLONG start = GetTickCount64();
    while (GetFileAttributesW(main_dll.c_str()) != INVALID_FILE_ATTRIBUTES &&
           GetTickCount64() - start < first_attempt_bound_ms)
        Sleep(1);
    EXPECT_EQ(GetFileAttributesW(main_dll.c_str()), INVALID_FILE_ATTRIBUTES) << "no cleanup attempt";
    CloseHandle(held);
    finish();

    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 23u);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "");
    EXPECT_TRUE(tree_below(temp).empty()) << "the target directory was left";
}

TEST_F(WaitingCopy, FileHeldThroughEveryRetryLeavesTheDirectoryAndTheStatusIntact)
{
    HANDLE held = hold_file(copy_directory + L"\\data\\held.bin");
    SetEvent(go);
    finish();
    EXPECT_TRUE(is_existing_directory(copy_directory)) << "the held file is in it";
    CloseHandle(held);

    ASSERT_FALSE(result.timed_out) << "the cleanup never gave up";
    EXPECT_EQ(result.exit_code, 23u);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "");
    std::map<std::wstring, std::string> left = tree_below(copy_directory);
    EXPECT_EQ(left[L"data\\held.bin"], "held open at cleanup");
}

// A folder link planted in the target directory while the application runs
// (a plug-in or an installer it starts may make one), pointing at a folder of
// the user's outside it. The cleanup never goes through it: the outside
// folder keeps every file. Windows removes the link itself and the
// directory goes; Wine 8 cannot remove a Unix symbolic link without resolving
// it, so there the link and the directory holding it stay, and nothing else.
TEST_F(WaitingCopy, ALinkPlantedWhileTheApplicationRunsNeverTakesWhatItPointsTo)
{
    std::wstring outside = scratch->path + L"\\documents";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW((outside + L"\\photos").c_str(), NULL));
    HANDLE made = CreateFileW((outside + L"\\photos\\holiday.jpg").c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              0, NULL);
    DWORD written = 0;
    WriteFile(made, "jpeg", 4, &written, NULL);
    CloseHandle(made);
    std::map<std::wstring, std::string> before = tree_below(outside);
    std::wstring link = copy_directory + L"\\data\\documents";
    ASSERT_TRUE(make_unix_link(outside, link));

    SetEvent(go);
    finish();
    bool link_stays = running_under_wine();
    std::map<std::wstring, std::string> left;
    if (link_stays) {
        DWORD attributes = GetFileAttributesW(link.c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
        ASSERT_TRUE(remove_unix_link(link));
        left = tree_below(temp);
    }

    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 23u);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "");
    EXPECT_TRUE(tree_below(outside) == before) << "the cleanup went through the link";
    std::wstring target_name = copy_directory.substr(temp.size() + 1);
    std::map<std::wstring, std::string> expected;
    if (link_stays) {
        expected = {{target_name, directory_marker}, {target_name + L"\\data", directory_marker}};
        std::string listed;
        for (const auto &[path, content] : left)
            listed += " " + narrow(path);
        EXPECT_TRUE(left == expected) << "left:" << listed;
    } else {
        EXPECT_TRUE(tree_below(temp).empty());
    }
}

// ---- writes that succeed with less -----------------------------------------

const DWORD short_write_bytes = 1000;
int write_calls;
HANDLE last_written_file;

// Writes at most short_write_bytes of each request, and says how many.
BOOL WINAPI short_write(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped)
{
    write_calls++;
    return WriteFile(file, bytes, count < short_write_bytes ? count : short_write_bytes, written, overlapped);
}

// Succeeds and writes nothing.
BOOL WINAPI stalled_write(HANDLE file, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED)
{
    write_calls++;
    last_written_file = file;
    *written = 0;
    return TRUE;
}

// The fresh launcher's unpacking, in this process, of a payload whose last
// entry (data/last.bin) is 104,304 bytes.
class InProcessUnpack : public testing::Test {
protected:
    std::unique_ptr<scratch_directory> scratch;
    std::string payload;

    void SetUp() override
    {
        scratch = std::make_unique<scratch_directory>(L"short_writes");
        write_calls = 0;
        last_written_file = NULL;
        forget_ensured_directories();
        launcher_state.target_created = false;
        payload = read_whole_file(fixture(L"fault_disk_last_chunk.payload"));
        ASSERT_GT(payload.size(), 3u);
        memset(launcher_state.target_directory, 0, sizeof launcher_state.target_directory);
        wcscpy(launcher_state.target_directory, (scratch->path + L"\\target").c_str());
        launcher_state.first_entry_path[0] = 0;
        launcher_state.run_in_process = false;
        open_payload_reader_at((const unsigned char *)payload.data(), payload.size());
    }
    void TearDown() override
    {
        close_payload_reader();
        platform_reset();
        process_end_cleanup = nullptr;
        launcher_state.remove_target_on_exit = false;
        launcher_state.unpack_phase = unpack_not_running;
        forget_ensured_directories();
        launcher_state.target_created = false;
        scratch.reset();
    }
};

class ShortWrites : public InProcessUnpack {};

TEST_F(ShortWrites, TheRestOfEachChunkIsWrittenUntilAllOfItIs)
{
    platform.WriteFile = short_write;
    unpack_archive();
    std::string written = read_whole_file(scratch->path + L"\\target\\data\\last.bin");
    EXPECT_EQ(written.size(), 104304u);
    EXPECT_TRUE(written == pattern(104304)) << "the bytes differ";
    EXPECT_EQ(write_calls, 105) << "104,304 bytes, 1,000 at a time";
}

TEST_F(ShortWrites, AWriteThatMakesNoProgressIsReportedNotRepeated)
{
    platform.WriteFile = stalled_write;
    captured_stream error(2);
    process_end_record end = run_catching_end([] { unpack_archive(); });
    std::string report = error.finish();
    CloseHandle(last_written_file);  // the launcher's process would have ended here

    EXPECT_TRUE(end.ended);
    EXPECT_FALSE(end.abnormal);
    EXPECT_EQ(end.status, 2);
    EXPECT_EQ(write_calls, 1);
    EXPECT_EQ(without_carriage_returns(report), "Error, couldn't unpack file to target path. ([Error 29] " +
                                                    system_error_text(ERROR_WRITE_FAULT) + ")\n");
}

// ---- a console event in the middle ----------------------------------------

// The write during which the console event comes: inside data/last.bin.
const int write_with_the_event = 3;

// Writes short_write_bytes at a time; at write_with_the_event, runs the
// console handler on a thread of its own, as the system does, and goes on
// writing only once the handler has asked the unpacking to stop.
BOOL WINAPI write_meeting_a_console_event(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written,
                                          LPOVERLAPPED overlapped)
{
    if (++write_calls == write_with_the_event)
        raise_console_event_and_wait_for_its_stop_request();
    return WriteFile(file, bytes, count < short_write_bytes ? count : short_write_bytes, written, overlapped);
}

class ConsoleEventWhileUnpacking : public InProcessUnpack {};

TEST_F(ConsoleEventWhileUnpacking, EndsTheProcessSilentlyAndLeavesNothing)
{
    platform.WriteFile = write_meeting_a_console_event;
    launcher_state.remove_target_on_exit = true;
    process_end_cleanup = remove_target_after_failed_start;
    captured_stream output(1), error(2);
    process_end_record end = run_catching_end([] { unpack_archive(); });
    std::string said = output.finish() + error.finish();
    console_event().thread.join();

    EXPECT_TRUE(end.ended) << "the unpacking went on to its end";
    EXPECT_FALSE(end.abnormal);
    EXPECT_EQ((DWORD)end.status, (DWORD)STATUS_CONTROL_C_EXIT);
    // Handled: the system's own handler, which would end the process under
    // the main thread's cleanup (and under Wine with status 0), is not run.
    EXPECT_TRUE(console_event().handled);
    EXPECT_EQ(launcher_state.unpack_phase.load(), (int)unpack_stopped);
    EXPECT_EQ(said, "");
    EXPECT_EQ(write_calls, write_with_the_event) << "written after the event";
    EXPECT_TRUE(tree_below(scratch->path).empty()) << "the target directory stayed";
}


// The same with a real launcher and a real Ctrl+C, in a console of its own,
// once its biggest file is being written.
TEST(ConsoleEventWhileUnpackingALauncher, CtrlCEndsItAndLeavesTheTempFolderEmpty)
{
    scratch_directory scratch(L"interrupted_unpacking");
    const std::wstring temp = scratch.path + L"\\temp";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), NULL));
    process_result r = run_process(fixture(L"console_interrupt.exe"),
                                   {temp + L"\\onefile_*\\data\\big.bin", quote_argument(fixture(L"fault_interrupted.exe"))},
                                   with_temp_folder(temp));
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0u) << r.standard_output;
    EXPECT_EQ(without_carriage_returns(r.standard_output), "exit 0xC000013A\n");
    std::map<std::wstring, std::string> left = tree_below(temp);
    EXPECT_TRUE(left.empty()) << narrow(left.begin()->first) << " stayed";
}

}  // namespace
