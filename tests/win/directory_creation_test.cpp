// Directory creation under Wine with a counting CreateDirectoryW in the
// platform seam: the order of the upward walk, one call per directory, the
// profile folder and drive letters taken as present, the registry's limit,
// and walks where nothing can be created.
#include <gtest/gtest.h>

#include <shlobj.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/platform.h"
#include "launcher/process_end.h"
#include "paths/directory_creation.h"
#include "tests/support/process_runner.h"
#include "tests/win/relaunch_test_support.h"

namespace {

std::vector<std::wstring> create_calls;

BOOL WINAPI counting_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes)
{
    create_calls.push_back(path);
    return CreateDirectoryW(path, attributes);
}

// Creates nothing on disk: every new path "succeeds".
BOOL WINAPI pretend_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES)
{
    create_calls.push_back(path);
    return TRUE;
}

BOOL WINAPI failing_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES)
{
    create_calls.push_back(path);
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
}

// The unpacker's pattern for an entry's directory.
void ensure_entry_directory(const std::wstring &directory)
{
    if (!ensure_directory(directory.c_str())) {
        ensure_parent_directories(directory.c_str());
        ensure_directory(directory.c_str());
    }
}

bool is_directory(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class DirectoryCreation : public testing::Test {
  protected:
    std::wstring scratch;

    void SetUp() override
    {
        forget_ensured_directories();
        create_calls.clear();
        platform.CreateDirectoryW = counting_create_directory;

        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        static int serial;
        scratch = std::wstring(temp) + L"ombrix_dirs_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                  std::to_wstring(++serial);
        ASSERT_TRUE(CreateDirectoryW(scratch.c_str(), NULL));
    }
    void TearDown() override
    {
        platform_reset();
        forget_ensured_directories();
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }
};

TEST_F(DirectoryCreation, MissingAncestorsAreCreatedTopDownInTheWalksOrder)
{
    const std::wstring t = scratch;
    ensure_entry_directory(t + L"\\a\\b\\c");
    std::vector<std::wstring> expected = {t + L"\\a\\b\\c", t + L"\\a\\b", t + L"\\a", t + L"\\a\\b", t + L"\\a\\b\\c"};
    EXPECT_EQ(create_calls, expected);
    EXPECT_TRUE(is_directory(t + L"\\a\\b\\c"));

    // All three are remembered: no further system call for any of them.
    create_calls.clear();
    for (const wchar_t *d : {L"\\a", L"\\a\\b", L"\\a\\b\\c"})
        ensure_entry_directory(t + d);
    EXPECT_TRUE(create_calls.empty());

    // A sibling costs one call; its parent is known.
    ensure_entry_directory(t + L"\\a\\b\\d");
    EXPECT_EQ(create_calls, std::vector<std::wstring>{t + L"\\a\\b\\d"});
}

TEST_F(DirectoryCreation, ADirectoryOfManyEntriesCostsOneCall)
{
    for (int entry = 0; entry < 500; entry++)
        ensure_entry_directory(scratch + L"\\many");
    EXPECT_EQ(create_calls, std::vector<std::wstring>{scratch + L"\\many"});
}

TEST_F(DirectoryCreation, AnExistingDirectoryIsTakenAndRemembered)
{
    ASSERT_TRUE(CreateDirectoryW((scratch + L"\\there").c_str(), NULL));
    EXPECT_TRUE(ensure_directory((scratch + L"\\there").c_str()));
    EXPECT_TRUE(ensure_directory((scratch + L"\\there").c_str()));
    EXPECT_EQ(create_calls.size(), 1u);
}

TEST_F(DirectoryCreation, TheProfileFolderAndDrivesAreTakenAsPresent)
{
    wchar_t profile[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(NULL, CSIDL_PROFILE, NULL, SHGFP_TYPE_CURRENT, profile), S_OK);
    EXPECT_TRUE(ensure_directory(profile));
    EXPECT_TRUE(ensure_directory(L"C:"));
    EXPECT_TRUE(ensure_directory(L"q:"));  // no such drive, still not asked
    EXPECT_TRUE(create_calls.empty());

    // Comparisons are exact: another case is another entry, asked once.
    std::wstring other_case = profile;
    CharUpperW(&other_case[0]);
    ASSERT_NE(other_case, profile);
    EXPECT_TRUE(ensure_directory(other_case.c_str()));
    EXPECT_TRUE(ensure_directory(other_case.c_str()));
    EXPECT_EQ(create_calls, std::vector<std::wstring>{other_case});

    // "C:\" is not special.
    create_calls.clear();
    ensure_directory(L"C:\\");
    EXPECT_EQ(create_calls, std::vector<std::wstring>{L"C:\\"});
}

TEST_F(DirectoryCreation, PathsWithoutAParentAreLeftAlone)
{
    for (const wchar_t *path : {L"\\x", L"x", L"", L"\\"})
        ensure_parent_directories(path);
    EXPECT_TRUE(create_calls.empty());
}

TEST_F(DirectoryCreation, AFullRegistryStillCreatesButNoLongerRemembers)
{
    platform.CreateDirectoryW = pretend_create_directory;
    // The profile folder takes the first of the 1024 slots.
    for (int i = 1; i < directory_registry_capacity; i++)
        EXPECT_TRUE(ensure_directory((L"Z:\\remembered\\" + std::to_wstring(i)).c_str()));
    ASSERT_EQ(create_calls.size(), (size_t)directory_registry_capacity - 1);

    create_calls.clear();
    EXPECT_TRUE(ensure_directory(L"Z:\\remembered\\1"));
    EXPECT_TRUE(ensure_directory(L"Z:\\remembered\\1023"));
    EXPECT_TRUE(create_calls.empty());

    EXPECT_TRUE(ensure_directory(L"Z:\\forgotten"));
    EXPECT_TRUE(ensure_directory(L"Z:\\forgotten"));
    EXPECT_EQ(create_calls.size(), 2u);
}

TEST_F(DirectoryCreation, WhenNothingCanBeCreatedTheWalkGoesUpAndComesBack)
{
    platform.CreateDirectoryW = failing_create_directory;
    // Stops at the drive without asking for it.
    ensure_entry_directory(L"Q:\\a\\b");
    std::vector<std::wstring> expected = {L"Q:\\a\\b", L"Q:\\a", L"Q:\\a", L"Q:\\a\\b"};
    EXPECT_EQ(create_calls, expected);

    // A relative path runs out of separators instead.
    create_calls.clear();
    ensure_entry_directory(L"x\\y\\z");
    expected = {L"x\\y\\z", L"x\\y", L"x", L"x", L"x\\y", L"x\\y\\z"};
    EXPECT_EQ(create_calls, expected);

    // Nothing failed is remembered.
    create_calls.clear();
    EXPECT_FALSE(ensure_directory(L"Q:\\a"));
    EXPECT_EQ(create_calls.size(), 1u);
}

TEST_F(DirectoryCreation, TheDeepestPathsWalkWithoutExhaustingTheStack)
{
    // 2048 one-letter components: 4095 units, the most a path can have.
    std::wstring deep = L"d";
    while (deep.size() < 4095)
        deep += L"\\d";
    platform.CreateDirectoryW = failing_create_directory;
    ensure_entry_directory(deep);
    // Each of the 2047 parents up and down, the path itself twice.
    EXPECT_EQ(create_calls.size(), 2u * 2047 + 2);
    EXPECT_EQ(create_calls[2047], L"d");
    EXPECT_EQ(create_calls[2048], L"d");
    EXPECT_EQ(create_calls.back(), deep);

    // One unit more does not fit the walk's working copy.
    std::wstring too_deep = deep + L"d";
    process_end_record end = run_catching_end([&] { ensure_parent_directories(too_deep.c_str()); });
    EXPECT_TRUE(end.ended && end.abnormal);
    EXPECT_EQ(end.status, abnormal_end_status);
}

HRESULT WINAPI failing_folder_path(HWND, int, HANDLE, DWORD, LPWSTR)
{
    return E_FAIL;
}

TEST_F(DirectoryCreation, AProfileFolderThatCannotBeFoundEndsTheProcessOnFirstUse)
{
    platform.SHGetFolderPathW = failing_folder_path;
    process_end_record end = run_catching_end([&] { ensure_directory((scratch + L"\\x").c_str()); });
    EXPECT_TRUE(end.ended && end.abnormal);
    EXPECT_EQ(end.status, abnormal_end_status);
    EXPECT_TRUE(create_calls.empty());
}

}  // namespace
