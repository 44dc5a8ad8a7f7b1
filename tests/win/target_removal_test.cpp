// The removal of the target directory on real trees under Wine, through the
// cleanup (stop_child_and_remove_target) as the launcher runs it: links
// planted in the tree while the application ran, read-only, hidden and
// system entries, a tree deeper than MAX_PATH, a file held open through part
// or all of the retries, and several cleanups at once.
//
// Every tree lies in a scratch directory beside an "outside" folder that a
// link may point to; whatever happens to the outside folder shows.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child/console_cleanup.h"
#include "launcher/launcher_state.h"
#include "launcher/platform.h"
#include "tests/support/file_tree.h"
#include "tests/support/process_runner.h"
#include "tests/support/unix_link.h"

namespace {

int removal_attempts, pauses;

// Each removal attempt opens the target directory once.
HANDLE WINAPI counting_open(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                            DWORD disposition, DWORD flags, HANDLE template_file)
{
    removal_attempts++;
    return CreateFileW(path, access, share, security, disposition, flags, template_file);
}

// The retries without their pauses, where a test has no use for them.
void WINAPI counting_no_pause(DWORD)
{
    pauses++;
}

// A file another program holds open, let go at a chosen pause (0: never):
// the cleanup's own clock, so the case does not hang on thread timing.
HANDLE held_file = INVALID_HANDLE_VALUE;
int let_go_at_pause;

void WINAPI pause_letting_go(DWORD)
{
    if (++pauses == let_go_at_pause) {
        CloseHandle(held_file);
        held_file = INVALID_HANDLE_VALUE;
    }
}

// "\\?\" in front, so that a test can make and read trees of any depth.
std::wstring long_form(const std::wstring &path)
{
    return L"\\\\?\\" + path;
}

void write_text(const std::wstring &path, const std::string &text)
{
    HANDLE file = CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << narrow(path);
    DWORD written = 0;
    WriteFile(file, text.data(), (DWORD)text.size(), &written, NULL);
    CloseHandle(file);
}

void make_directory(const std::wstring &path)
{
    ASSERT_TRUE(CreateDirectoryW(long_form(path).c_str(), NULL)) << narrow(path) << " " << GetLastError();
}

// Every entry below root, in the long form so that any depth is read, never
// going through a link (unlike tree_below).
std::map<std::wstring, std::string> entries_below(const std::wstring &root)
{
    std::map<std::wstring, std::string> tree;
    add_tree_below(long_form(root), L"", &tree, links_in_listing::marked);
    return tree;
}

class TargetRemoval : public testing::Test {
protected:
    std::unique_ptr<scratch_directory> scratch;
    std::wstring target, outside;
    std::map<std::wstring, std::string> outside_before;
    // Links the test made, taken away from the Unix side before the scratch
    // directory is removed (its removal would go through them).
    std::vector<std::wstring> links;

    void SetUp() override
    {
        scratch = std::make_unique<scratch_directory>(L"removal");
        target = scratch->path + L"\\onefile_target";
        outside = scratch->path + L"\\outside";
        make_directory(target);
        make_directory(outside);
        make_directory(outside + L"\\inner");
        write_text(outside + L"\\keep.txt", "outside the target");
        write_text(outside + L"\\inner\\deep.txt", "further outside");
        outside_before = tree_below(outside);

        removal_attempts = pauses = 0;
        platform.CreateFileW = counting_open;
        platform.Sleep = counting_no_pause;
        memset(launcher_state.target_directory, 0, sizeof launcher_state.target_directory);
        wcscpy(launcher_state.target_directory, target.c_str());
        launcher_state.child_process = NULL;
        launcher_state.remove_target_on_exit = true;
        launcher_state.target_created = true;
    }

    void TearDown() override
    {
        platform_reset();
        launcher_state.remove_target_on_exit = false;
        launcher_state.target_created = false;
        for (const std::wstring &link : links)
            remove_unix_link(link);
        scratch.reset();
    }

    void plant_link(const std::wstring &to, const std::wstring &link)
    {
        ASSERT_TRUE(make_unix_link(to, link)) << narrow(link);
        links.push_back(link);
    }

    void expect_outside_untouched()
    {
        EXPECT_TRUE(tree_below(outside) == outside_before) << "the outside folder changed";
    }
};

TEST_F(TargetRemoval, AnOrdinaryTreeGoesInOneAttempt)
{
    make_directory(target + L"\\data");
    make_directory(target + L"\\data\\empty dir");
    make_directory(target + L"\\data\\nested");
    write_text(target + L"\\main.dll", "MZ");
    write_text(target + L"\\data\\empty.txt", "");
    write_text(target + L"\\data\\nested\\n.bin", std::string(100000, 'n'));

    stop_child_and_remove_target();

    EXPECT_FALSE(is_existing_directory(target));
    EXPECT_EQ(removal_attempts, 1);
    EXPECT_EQ(pauses, 0);
}

// Set by the application on its files and folders: cleared and deleted.
TEST_F(TargetRemoval, ReadOnlyHiddenAndSystemEntriesGo)
{
    const DWORD kinds[] = {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM,
                           FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM};
    int n = 0;
    for (DWORD kind : kinds) {
        std::wstring folder = target + L"\\folder" + std::to_wstring(n);
        std::wstring file = folder + L"\\file" + std::to_wstring(n++);
        make_directory(folder);
        write_text(file, "marked");
        ASSERT_TRUE(SetFileAttributesW(file.c_str(), kind));
        ASSERT_TRUE(SetFileAttributesW(folder.c_str(), kind));
        ASSERT_EQ(GetFileAttributesW(file.c_str()) & kind, kind) << "Wine did not keep the attributes";
    }
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));

    stop_child_and_remove_target();

    EXPECT_FALSE(is_existing_directory(target)) << entries_below(target).size() << " entries left";
    EXPECT_EQ(removal_attempts, 1);
}

// Hard links the application made in the tree to marked files of the
// user's outside it: attributes belong to the file, not to the name, so the
// files keep theirs. A hidden or system file loses only its name in the
// tree; a read-only one keeps it, and the directory stays.
TEST_F(TargetRemoval, HardLinksToMarkedFilesOutsideLeaveTheirAttributesAlone)
{
    const DWORD marks = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const struct {
        const wchar_t *name;
        DWORD kind;
        bool name_in_tree_goes;
    } cases[] = {
        {L"hidden.txt", FILE_ATTRIBUTE_HIDDEN, true},
        {L"system.txt", FILE_ATTRIBUTE_SYSTEM, true},
        {L"read-only.txt", FILE_ATTRIBUTE_READONLY, false},
    };
    for (const auto &c : cases) {
        std::wstring file = outside + L"\\" + c.name;
        write_text(file, "the user's");
        ASSERT_TRUE(SetFileAttributesW(file.c_str(), c.kind));
        ASSERT_TRUE(CreateHardLinkW((target + L"\\" + c.name).c_str(), file.c_str(), NULL)) << GetLastError();
    }

    stop_child_and_remove_target();

    for (const auto &c : cases) {
        SCOPED_TRACE(narrow(c.name));
        std::wstring file = outside + L"\\" + c.name;
        EXPECT_EQ(GetFileAttributesW(file.c_str()) & marks, c.kind) << "the user's file lost its attributes";
        EXPECT_EQ(read_whole_file(file), "the user's");
        bool name_stayed = GetFileAttributesW((target + L"\\" + c.name).c_str()) != INVALID_FILE_ATTRIBUTES;
        EXPECT_EQ(name_stayed, !c.name_in_tree_goes);
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// Far beyond MAX_PATH (the unpacking writes any depth the manifest's long
// path awareness allows): 120 levels, about 2,500 units.
TEST_F(TargetRemoval, ATreeDeeperThanMaxPathGoes)
{
    std::wstring level = target;
    for (int depth = 0; depth < 120; depth++) {
        level += L"\\level_" + std::to_wstring(1000 + depth) + L"_of_the_tree";
        make_directory(level);
        if (depth % 20 == 0)
            write_text(level + L"\\f.txt", "deep");
    }
    ASSERT_GT(level.size(), 2000u);
    write_text(level + L"\\bottom.txt", "bottom");

    stop_child_and_remove_target();

    EXPECT_FALSE(is_existing_directory(target));
    EXPECT_EQ(removal_attempts, 1);
}

// A folder link and a file link planted while the application ran, both
// pointing outside. What they point to survives, whatever happens to them.
//
// Windows removes each link itself (FILE_OPEN_REPARSE_POINT) and the tree
// goes. Wine 8 cannot: it opens, deletes and renames what a Unix symbolic
// link points to, never the link (and lists a link to a file as the file).
// There the cleanup leaves each link and the directories holding it, after
// all its attempts, and deletes everything else.
TEST_F(TargetRemoval, LinksPlantedInTheTreeNeverTakeWhatTheyPointTo)
{
    make_directory(target + L"\\plugins");
    make_directory(target + L"\\plugins\\cache");
    make_directory(target + L"\\data");
    write_text(target + L"\\main.dll", "MZ");
    write_text(target + L"\\plugins\\p.dll", "plugin");
    write_text(target + L"\\data\\d.txt", "data");
    plant_link(outside, target + L"\\plugins\\cache\\shared");
    plant_link(outside + L"\\keep.txt", target + L"\\keep-link.txt");
    ASSERT_EQ(GetFileAttributesW((target + L"\\plugins\\cache\\shared").c_str()),
              (DWORD)(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));

    stop_child_and_remove_target();

    expect_outside_untouched();
    if (running_under_wine()) {
        std::map<std::wstring, std::string> expected = {{L"plugins", directory_marker},
                                                        {L"plugins\\cache", directory_marker},
                                                        {L"plugins\\cache\\shared", link_marker},
                                                        {L"keep-link.txt", "outside the target"}};
        EXPECT_TRUE(entries_below(target) == expected) << entries_below(target).size() << " entries left";
        EXPECT_EQ(removal_attempts, 21);
    } else {
        EXPECT_FALSE(is_existing_directory(target));
    }
}

// The target directory itself replaced by a link to the outside folder: no
// attempt opens, lists or deletes anything through it.
TEST_F(TargetRemoval, ATargetReplacedByALinkIsLeftAlone)
{
    std::wstring moved = scratch->path + L"\\moved_away";
    ASSERT_TRUE(MoveFileW(target.c_str(), moved.c_str()));
    plant_link(outside, target);

    stop_child_and_remove_target();

    expect_outside_untouched();
    EXPECT_EQ(GetFileAttributesW(target.c_str()), (DWORD)(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// A file another program holds open without FILE_SHARE_DELETE: let go
// within the retries, it goes with the directory at the next attempt; held
// throughout, it stays with the directories holding it, after 21 attempts
// and 20 pauses.
TEST_F(TargetRemoval, AFileHeldOpenWaitsForTheRetries)
{
    struct {
        const char *name;
        int let_go_at_pause;  // 0: held throughout
        bool target_goes;
    } cases[] = {{"let go at the second pause", 2, true}, {"held throughout", 0, false}};
    platform.Sleep = pause_letting_go;
    for (const auto &c : cases) {
        removal_attempts = pauses = 0;
        if (!is_existing_directory(target))
            make_directory(target);
        make_directory(target + L"\\data");
        write_text(target + L"\\data\\held.bin", "held");
        write_text(target + L"\\data\\free.bin", "free");
        write_text(target + L"\\main.dll", "MZ");
        held_file = CreateFileW((target + L"\\data\\held.bin").c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(held_file, INVALID_HANDLE_VALUE);
        let_go_at_pause = c.let_go_at_pause;

        stop_child_and_remove_target();

        if (held_file != INVALID_HANDLE_VALUE)
            CloseHandle(held_file);
        held_file = INVALID_HANDLE_VALUE;
        if (c.target_goes) {
            EXPECT_FALSE(is_existing_directory(target)) << c.name;
            EXPECT_EQ(removal_attempts, 3) << c.name;
            EXPECT_EQ(pauses, 2) << c.name;
        } else {
            std::map<std::wstring, std::string> expected = {{L"data", directory_marker},
                                                            {L"data\\held.bin", "held"}};
            EXPECT_TRUE(entries_below(target) == expected) << c.name;
            EXPECT_EQ(removal_attempts, 21) << c.name;
            EXPECT_EQ(pauses, 20) << c.name;
        }
    }
}

// Console events run the cleanup on threads of their own, over the main
// thread's: the walks take turns and the tree goes, outside untouched.
TEST_F(TargetRemoval, OverlappingCleanupsRemoveTheTreeTogether)
{
    for (int folder = 0; folder < 20; folder++) {
        std::wstring path = target + L"\\f" + std::to_wstring(folder);
        make_directory(path);
        for (int file = 0; file < 20; file++)
            write_text(path + L"\\" + std::to_wstring(file) + L".txt", "x");
    }
    plant_link(outside, target + L"\\f7\\outside");

    std::vector<std::thread> runs;
    for (int run = 0; run < 4; run++)
        runs.emplace_back([run] {
            if (run % 2 == 0)
                console_event_handler(CTRL_C_EVENT);
            else
                stop_child_and_remove_target();
        });
    stop_child_and_remove_target();
    for (std::thread &run : runs)
        run.join();

    expect_outside_untouched();
    std::map<std::wstring, std::string> left = entries_below(target);
    if (running_under_wine()) {
        std::map<std::wstring, std::string> expected = {{L"f7", directory_marker}, {L"f7\\outside", link_marker}};
        EXPECT_TRUE(left == expected) << left.size() << " entries left";
    } else {
        EXPECT_FALSE(is_existing_directory(target));
    }
}

}  // namespace
