// The Windows side of the packing code, under Wine: which file a path names
// (volume serial and file index, hard links, separators, paths beyond
// MAX_PATH), whether a path lies inside a folder through links, the folder
// walk over names beyond ASCII and links to directories (the link_tree
// fixture), which reparse points are links, and the private workspace
// beside an output.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "packer/app_folder.h"
#include "packer/file_identity.h"
#include "packer/input_file.h"
#include "packer/private_workspace.h"
#include "packer/reparse_link.h"
#include "packer/windows_path.h"
#include "tests/support/file_tree.h"
#include "tests/support/process_runner.h"

namespace {

// Units of the nested folder names that take a path beyond MAX_PATH.
const size_t long_component_units = 100;

// The tree lies in the current directory, and its path is handed on narrowed because every packing
// call in these tests takes a byte string.
std::string link_tree()
{
    return narrow(current_directory()) + "\\link_tree";
}

// A folder nested beyond MAX_PATH below root, made through the
// extended-length form; its plain path.
std::wstring make_long_folder(const std::wstring &root)
{
    // Three levels of 100 units, each with its separator, add 303 units to root, so the result
    // passes MAX_PATH (260) whatever root is.
    std::wstring path = root;
    for (int i = 0; i < 3; ++i) {
        path += L"\\" + std::wstring(long_component_units, (wchar_t)(L'a' + i));
        CreateDirectoryW((L"\\\\?\\" + path).c_str(), NULL);
    }
    return path;
}

// Wine's calls take plain paths beyond MAX_PATH, Windows' do not (unless
// the system's long-path setting is on): the conversion is checked itself.
TEST(PackWidePath, PathsTooLongForThePlainFormTakeTheExtendedOne)
{
    // Three of these 100-unit components are enough to take any of the long cases past MAX_PATH.
    const std::string component(long_component_units, 'x');
    struct {
        const char *what;
        std::string path;
        std::wstring expected;
    } cases[] = {
        {"a short path stays as it is", "C:/short/path.txt", L"C:/short/path.txt"},
        {"a long absolute path", "C:\\" + component + "\\" + component + "\\" + component,
         L"\\\\?\\C:\\" + std::wstring(component.begin(), component.end()) + L"\\" +
             std::wstring(component.begin(), component.end()) + L"\\" +
             std::wstring(component.begin(), component.end())},
        {"a long path with forward slashes and dots", "C:/" + component + "/./" + component + "/../" + component,
         L"\\\\?\\C:\\" + std::wstring(component.begin(), component.end()) + L"\\" +
             std::wstring(component.begin(), component.end())},
        {"a long network path", "\\\\server\\share\\" + component + "\\" + component + "\\" + component,
         L"\\\\?\\UNC\\server\\share\\" + std::wstring(component.begin(), component.end()) + L"\\" +
             std::wstring(component.begin(), component.end()) + L"\\" +
             std::wstring(component.begin(), component.end())},
        {"text that is not UTF-8", "C:\\bad\xff", L""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(narrow(wide_path(c.path)), narrow(c.expected));
    }
}

TEST(PackFileIdentity, SameFileByEveryNameAndNoOther)
{
    scratch_directory scratch(L"identity");
    const std::wstring &dir = scratch.path;
    ASSERT_TRUE(write_whole_file(dir + L"\\a.txt", "a"));
    ASSERT_TRUE(write_whole_file(dir + L"\\b.txt", "a"));
    // A hard link is a second name for the same file, so its identity must equal a.txt's, while
    // b.txt, with the same byte, must differ: identity is not a content comparison.
    ASSERT_TRUE(CreateHardLinkW((dir + L"\\hard.txt").c_str(), (dir + L"\\a.txt").c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW((dir + L"\\sub").c_str(), NULL));
    std::wstring long_folder = make_long_folder(dir);
    // Written through the extended form, so the file exists even where the system refuses plain
    // paths past MAX_PATH.
    ASSERT_TRUE(write_whole_file(L"\\\\?\\" + long_folder + L"\\long.txt", "long"));

    const std::string d = narrow(dir);
    std::string forward = d;
    // The same folder spelled with '/' separators only.
    for (char &c : forward)
        c = c == '\\' ? '/' : c;
    struct {
        const char *what;
        std::string first, second;
        bool same;
    } cases[] = {
        {"a file and itself with forward slashes", d + "\\a.txt", forward + "/a.txt", true},
        {"a file and a hard link to it", d + "\\a.txt", d + "\\hard.txt", true},
        {"two files with the same bytes", d + "\\a.txt", d + "\\b.txt", false},
        {"a folder and itself with a trailing separator", d + "\\sub", d + "\\sub\\", true},
        {"a file beyond MAX_PATH and its extended form", narrow(long_folder) + "\\long.txt",
         "\\\\?\\" + narrow(long_folder) + "\\long.txt", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        file_identity first, second;
        ASSERT_TRUE(identify_path(c.first, true, &first)) << c.first;
        ASSERT_TRUE(identify_path(c.second, true, &second)) << c.second;
        EXPECT_EQ(first == second, c.same);
    }
    file_identity none;
    // A name with no file behind it gives no identity at all, rather than some default that could
    // compare equal.
    EXPECT_FALSE(identify_path(d + "\\missing.txt", true, &none));
    // Made by make_long_folder, the long levels start at the 'a' run and are removed through the
    // extended form.
    remove_tree(L"\\\\?\\" + dir + L"\\" + std::wstring(long_component_units, L'a'));
}

TEST(PackFileIdentity, KindsOfPathAsTheSystemTellsThem)
{
    scratch_directory scratch(L"kinds");
    ASSERT_TRUE(write_whole_file(scratch.path + L"\\file.txt", "x"));
    const std::string d = narrow(scratch.path);
    struct {
        std::string path;
        path_kind kind;
    } cases[] = {
        {d + "\\missing", path_kind::missing},
        {d + "\\file.txt", path_kind::regular_file},
        {d, path_kind::directory},
        {link_tree() + "\\app\\escape", path_kind::symbolic_link},
        {"NUL", path_kind::other},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Cast to int so that a mismatch of the enum class prints as numbers. The escape case
        // shows kind_of_path reports the link itself rather than what it leads to, and the device
        // name NUL counts as other.
        EXPECT_EQ((int)kind_of_path(c.path), (int)c.kind);
    }
}

TEST(PackFileIdentity, WithinAFolderThroughLinksAndNamesToBe)
{
    const std::string tree = link_tree();
    const std::string app = tree + "\\app";
    struct {
        const char *what;
        std::string path;
        bool within;
    } cases[] = {
        {"the folder itself", app, true},
        {"a file in it", app + "\\readme.txt", true},
        {"a name about to be made in it", app + "\\new.exe", true},
        {"a file in a subfolder, with forward slashes", tree + "/app/data/values.bin", true},
        {"a file through a link to the folder", tree + "\\app-link\\readme.txt", true},
        {"a file through a link that leads out of it", app + "\\escape\\secret.txt", false},
        {"a sibling whose name starts the same", tree + "\\app-other", false},
        {"the folder's parent", tree, false},
    };
    // "new.exe" does not exist yet and still counts. "app-other" shares app's leading characters
    // and does not count, so the test is by path component and not by string prefix. The link
    // cases are judged by where they lead.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(path_is_within(app, c.path), c.within) << c.path;
    }
}

TEST(PackFolderWalk, FilesInByteOrderEmptyFoldersNotedLinksToFoldersRefused)
{
    const std::string app = link_tree() + "\\app";
    app_folder_scan scan;
    std::string error;
    ASSERT_TRUE(scan_app_folder(app, &scan, &error)) << error;

    std::vector<std::pair<std::string, uint64_t>> files;
    for (const app_file &f : scan.files)
        files.push_back({f.relative_path, f.bytes});
    const std::vector<std::pair<std::string, uint64_t>> expected = {
        {"data/values.bin", 10}, {"donn\xc3\xa9" "es/\xc3\xa9t\xc3\xa9 \xe2\x98\x83.txt", 8}, {"readme.txt", 8}};
    // Relative paths use '/' and come in byte order: "data/…" sorts before "donn…" because 'a'
    // (0x61) is below 'o' (0x6f). The second path is UTF-8.
    EXPECT_EQ(files, expected);
    // A folder with no files is listed apart, since no file entry would carry its name.
    EXPECT_EQ(scan.empty_directories, std::vector<std::string>{"empty"});

    std::string problems;
    for (const std::string &p : scan.problems)
        problems += p + "\n";
    // Exactly two problems: the link to a directory inside the folder is skipped, and the escape
    // link is reported with its target outside the folder.
    EXPECT_EQ(scan.problems.size(), 2u) << problems;
    EXPECT_NE(problems.find("'data-link': symbolic link to a directory (not followed)"), std::string::npos)
        << problems;
    EXPECT_NE(problems.find("'escape': symbolic link to "), std::string::npos) << problems;
    EXPECT_NE(problems.find("\\outside, outside the folder\n"), std::string::npos) << problems;
    // Messages must show paths in their plain form, even where the walk itself used the extended
    // one.
    EXPECT_EQ(problems.find("\\\\?\\"), std::string::npos) << "a path in the system's internal form: " << problems;

    // Each file's identity is the file's own.
    for (const app_file &f : scan.files) {
        file_identity identity;
        // Each identity recorded during the walk must match one taken afresh from the full path.
        ASSERT_TRUE(identify_path(f.full_path, true, &identity)) << f.full_path;
        EXPECT_TRUE(identity == f.identity) << f.relative_path;
    }
    // A regular file is refused as the folder to walk, with a message naming why.
    EXPECT_FALSE(scan_app_folder(app + "\\readme.txt", &scan, &error));
    EXPECT_NE(error.find("is not a readable folder"), std::string::npos) << error;
}

// Wine cannot make cloud placeholders or deduplicated files: the decision
// is checked on the attributes and tags Windows lists them with.
TEST(PackReparsePoints, OnlySymbolicLinksAndJunctionsAreLinks)
{
    const DWORD directory_link = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    struct {
        const char *what;
        DWORD attributes;
        DWORD tag;
        bool link;
    } cases[] = {
        {"a plain file", FILE_ATTRIBUTE_ARCHIVE, 0, false},
        {"a plain directory", FILE_ATTRIBUTE_DIRECTORY, 0, false},
        {"a tag without the reparse attribute", FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK, false},
        {"a symbolic link to a file", FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, true},
        {"a symbolic link to a directory", directory_link, IO_REPARSE_TAG_SYMLINK, true},
        {"a junction", directory_link, IO_REPARSE_TAG_MOUNT_POINT, true},
        {"a WSL symbolic link", FILE_ATTRIBUTE_REPARSE_POINT, 0xA000001D, true},
        {"Wine's Unix symbolic link to a directory", directory_link, 0, true},
        {"a OneDrive placeholder directory", directory_link, IO_REPARSE_TAG_CLOUD, false},
        {"a OneDrive placeholder file", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_OFFLINE, IO_REPARSE_TAG_CLOUD_1,
         false},
        {"a deduplicated file", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_DEDUP, false},
    };
    // A tag counts only with the reparse attribute set. Symbolic links, junctions, the WSL tag and
    // a directory with no tag are links; cloud placeholders and deduplicated files are not, since
    // they stand for ordinary files or folders.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reparse_point_is_link(c.attributes, c.tag), c.link);
    }

    // The fixture's links as this system lists them (Wine: with no tag).
    WIN32_FIND_DATAW found;
    // With FindExInfoBasic, dwReserved0 holds the reparse tag when the reparse attribute is set.
    // Under Wine it is zero, which is why the tagless directory case above counts as a link.
    HANDLE search = FindFirstFileExW(wide_path(link_tree() + "\\app\\data-link").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, NULL, 0);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    EXPECT_TRUE(reparse_point_is_link(found.dwFileAttributes, found.dwReserved0))
        << std::hex << found.dwFileAttributes << " " << found.dwReserved0;
}

TEST(PackInputFile, ReadsNamesBeyondAsciiAndPathsBeyondMaxPath)
{
    scratch_directory scratch(L"input");
    std::wstring long_folder = make_long_folder(scratch.path);
    struct {
        std::wstring path;
        std::string content;
    } cases[] = {
        {scratch.path + L"\\\u00e9t\u00e9 \u2603 \U0001F600.txt", "beyond ASCII"},
        {long_folder + L"\\long.txt", "beyond MAX_PATH"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        // Written through the extended form; read_whole_file is then given the plain narrowed
        // path, so it must do the conversion itself.
        ASSERT_TRUE(write_whole_file(L"\\\\?\\" + c.path, c.content));
        std::string content, error;
        EXPECT_TRUE(read_whole_file(narrow(c.path), 1024, &content, &error)) << error;
        EXPECT_EQ(content, c.content);
    }
    std::string content, error;
    // A folder is refused by its kind, before any read against the 1024-byte limit.
    EXPECT_FALSE(read_whole_file(narrow(scratch.path), 1024, &content, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    // Removes the long levels through the extended form, starting at the first 'a' level.
    remove_tree(L"\\\\?\\" + scratch.path + L"\\" + std::wstring(long_component_units, L'a'));
}

TEST(PackWorkspace, OutputAppearsWholeAndNothingElseIsLeft)
{
    scratch_directory scratch(L"workspace");
    const std::wstring output = scratch.path + L"\\out \u2603.exe";
    ASSERT_TRUE(write_whole_file(output, "the previous build"));
    const std::string out = narrow(output);

    // Abandoned half way: the previous output stays, nothing is added.
    private_workspace abandoned;
    std::string error;
    ASSERT_TRUE(open_private_workspace(out, &abandoned, &error)) << error;
    FILE *file = create_workspace_file(&abandoned, "executable", &error);
    ASSERT_NE(file, nullptr) << error;
    fputs("half", file);
    ASSERT_TRUE(finish_workspace_file(&abandoned, file, "executable", &error)) << error;
    // Closing without move_into_place removes the finished workspace file and leaves the old
    // output untouched.
    close_private_workspace(&abandoned);
    std::map<std::wstring, std::string> expected = {{L"out \u2603.exe", "the previous build"}};
    EXPECT_EQ(tree_below(scratch.path), expected);

    // Finished: it takes the output's place, a name at a time.
    private_workspace workspace;
    ASSERT_TRUE(open_private_workspace(out, &workspace, &error)) << error;
    file = create_workspace_file(&workspace, "executable", &error);
    ASSERT_NE(file, nullptr) << error;
    fputs("the new build", file);
    ASSERT_TRUE(finish_workspace_file(&workspace, file, "executable", &error)) << error;
    // Before the move the workspace file sits in the output's own folder, so the move stays within
    // one folder.
    EXPECT_EQ(tree_below(scratch.path).size(), 2u) << "the workspace file lies beside the output";
    ASSERT_TRUE(move_into_place(&workspace, "executable", out, &error)) << error;
    close_private_workspace(&workspace);
    expected[L"out \u2603.exe"] = "the new build";
    EXPECT_EQ(tree_below(scratch.path), expected);

    // A file someone else put at the workspace file's name is neither
    // opened nor removed.
    private_workspace clash;
    ASSERT_TRUE(open_private_workspace(out, &clash, &error)) << error;
    // directory plus name_prefix plus the file's name is where create_workspace_file would make
    // it, so a file is put there first.
    const std::wstring planted = wide_path(clash.directory + clash.name_prefix + "executable");
    ASSERT_TRUE(write_whole_file(planted, "someone else's"));
    // An existing file at that name is refused rather than opened, and close_private_workspace
    // then leaves it in place.
    EXPECT_EQ(create_workspace_file(&clash, "executable", &error), nullptr);
    close_private_workspace(&clash);
    EXPECT_EQ(read_whole_file(planted), "someone else's");
    DeleteFileW(planted.c_str());

    // An output in a folder that does not exist is refused at once.
    private_workspace nowhere;
    // The workspace is made in the output's folder, so a missing folder fails at open, before any
    // file is made.
    EXPECT_FALSE(open_private_workspace(narrow(scratch.path) + "\\missing\\out.exe", &nowhere, &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

}  // namespace
