// One start by a person makes at most one relaunch, whatever the parent
// check's platform calls return. guard_probe.exe is a packed launcher whose
// entry makes those calls fail in the relaunched copy and logs every start
// (parent_fault_entry.cpp); a watch on its private temp folder sees every
// directory made and removed there.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_tree.h"
#include "tests/support/process_runner.h"
#include "tests/win/relaunch_test_support.h"

namespace {

const unsigned time_bound_ms = 60000;
const DWORD watch_settle_bound_ms = 10000;

std::wstring fixture(const wchar_t *name)
{
    return current_directory() + L"\\" + name;
}

// Records every name added to or removed from one directory (not below it)
// while it lives, through ReadDirectoryChangesW on a thread of its own.
class directory_watch {
public:
    struct change {
        DWORD action;  // FILE_ACTION_ADDED, FILE_ACTION_REMOVED, ...
        std::wstring name;
    };

    explicit directory_watch(const std::wstring &path) : path_(path)
    {
        directory_ = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, NULL);
        stop_ = CreateEventW(NULL, TRUE, FALSE, NULL);
        if (directory_ != INVALID_HANDLE_VALUE)
            thread_ = std::thread([this] { run(); });
    }
    ~directory_watch() { finish(); }

    bool watching() const { return directory_ != INVALID_HANDLE_VALUE; }

    // Makes and removes a marker directory, waits until the watch has seen
    // it (so every earlier change has come in), stops and returns the
    // changes before the marker.
    std::vector<change> finish()
    {
        if (thread_.joinable()) {
            std::wstring marker = path_ + L"\\" + marker_name;
            CreateDirectoryW(marker.c_str(), NULL);
            RemoveDirectoryW(marker.c_str());
            DWORD waited = 0;
            while (!marker_seen() && waited < watch_settle_bound_ms) {
                Sleep(10);
                waited += 10;
            }
            SetEvent(stop_);
            thread_.join();
        }
        if (directory_ != INVALID_HANDLE_VALUE) {
            CloseHandle(directory_);
            directory_ = INVALID_HANDLE_VALUE;
        }
        std::vector<change> before_marker;
        for (const change &c : changes_) {
            if (c.name == marker_name)
                break;
            before_marker.push_back(c);
        }
        return before_marker;
    }

private:
    static constexpr const wchar_t *marker_name = L"watch-marker";
    std::wstring path_;
    HANDLE directory_ = INVALID_HANDLE_VALUE, stop_ = NULL;
    std::thread thread_;
    std::vector<change> changes_;
    bool marker_ = false;

    bool marker_seen()
    {
        return __atomic_load_n(&marker_, __ATOMIC_ACQUIRE);
    }

    void run()
    {
        alignas(DWORD) char buffer[65536];
        OVERLAPPED overlapped = {};
        overlapped.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
        for (;;) {
            ResetEvent(overlapped.hEvent);
            if (!ReadDirectoryChangesW(directory_, buffer, sizeof buffer, FALSE,
                                       FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_FILE_NAME, NULL, &overlapped,
                                       NULL))
                break;
            HANDLE events[2] = {overlapped.hEvent, stop_};
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIo(directory_);
                break;
            }
            DWORD got = 0;
            if (!GetOverlappedResult(directory_, &overlapped, &got, FALSE) || got == 0)
                continue;
            for (char *at = buffer;;) {
                FILE_NOTIFY_INFORMATION *entry = (FILE_NOTIFY_INFORMATION *)at;
                std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
                changes_.push_back({entry->Action, name});
                if (name == marker_name)
                    __atomic_store_n(&marker_, true, __ATOMIC_RELEASE);
                if (entry->NextEntryOffset == 0)
                    break;
                at += entry->NextEntryOffset;
            }
        }
        CloseHandle(overlapped.hEvent);
    }
};

int count_lines(const std::string &text)
{
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

struct guard_case {
    const char *name;
    const wchar_t *fault;  // OMBRIX_TEST_PARENT_FAULT
    DWORD status;
    DWORD error;  // in the copy's message; 0: no message
};

class RelaunchGuard : public testing::TestWithParam<guard_case> {};

// The fresh launcher unpacks into its one directory and relaunches; the copy
// either runs the application or ends with the cause; the fresh launcher
// passes the status on and removes the directory. Never a second relaunch,
// never a second directory.
TEST_P(RelaunchGuard, OneStartMakesOneRelaunchAndOneDirectory)
{
    const guard_case &c = GetParam();
    scratch_directory scratch(L"guard");
    std::wstring temp = scratch.path + L"\\temp", log = scratch.path + L"\\starts.log";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), NULL));
    directory_watch watch(temp);
    ASSERT_TRUE(watch.watching()) << GetLastError();

    process_options options = fresh_launcher_start(time_bound_ms, temp);
    options.set_environment.push_back({L"OMBRIX_TEST_PARENT_FAULT", c.fault});
    options.set_environment.push_back({L"OMBRIX_TEST_START_LOG", log});
    process_result r = run_process(fixture(L"guard_probe.exe"), {L"exit", L"7"}, options);
    std::vector<directory_watch::change> changes = watch.finish();

    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.standard_output, "");
    std::string expected_error;
    if (c.error != 0)
        expected_error = "Error, couldn't check the parent launcher's executable. ([Error " +
                         std::to_string(c.error) + "] " + system_error_text(c.error) + ")\n";
    EXPECT_EQ(without_carriage_returns(r.standard_error), expected_error);

    EXPECT_EQ(count_lines(read_whole_file(log)), 2) << "one fresh launcher and one copy";
    // One directory below temp, made and removed; nothing else.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].action, (DWORD)FILE_ACTION_ADDED);
    EXPECT_EQ(changes[0].name.rfind(L"onefile_", 0), 0u) << narrow(changes[0].name);
    EXPECT_EQ(changes[1].action, (DWORD)FILE_ACTION_REMOVED);
    EXPECT_EQ(changes[1].name, changes[0].name);
    EXPECT_TRUE(tree_below(temp).empty());
}

INSTANTIATE_TEST_SUITE_P(
    ParentLookups, RelaunchGuard,
    testing::Values(guard_case{"no_fault", L"", 7, 0},
                    guard_case{"open_denied", L"open", 2, ERROR_ACCESS_DENIED},
                    guard_case{"path_query_failing", L"query", 2, ERROR_PARTIAL_COPY},
                    guard_case{"path_resolution_failing", L"resolve", 2, ERROR_SHARING_VIOLATION},
                    // Both paths unresolved but in the same form: still the
                    // same executable.
                    guard_case{"path_resolution_failing_same_form", L"unresolved", 7, 0},
                    guard_case{"creator_unknown_and_open_denied", L"creator", 2, ERROR_ACCESS_DENIED}),
    [](const testing::TestParamInfo<guard_case> &info) { return std::string(info.param.name); });

}  // namespace
