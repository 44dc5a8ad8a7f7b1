// ombrix-pack.exe as a Windows user runs it, under Wine: what it refuses
// (the exit status, the message, no output and nothing of its own left
// behind), Ctrl+C in its console while it compresses (its files removed,
// STATUS_CONTROL_C_EXIT), the distribution's copy finding its launcher
// parts beside itself, an output folder reached through a link, and --main
// named as Windows names files.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/file_tree.h"
#include "tests/support/process_runner.h"
#include "tests/win/pack_tool_support.h"

namespace {

const unsigned time_bound_ms = 120000;
// Incompressible bytes that keep the compressor busy long enough to be
// interrupted (level 19, one thread: several seconds).
const size_t busy_input_bytes = 24u << 20;

// A copy of the fixture application folder pack_options_app (app.dll, a
// picture) in a scratch folder.
void copy_options_app(const std::wstring &to)
{
    // CopyFileW is told to fail if the target exists, so each scratch copy must start empty; the
    // helper yields app.dll at the top and data\picture.png below it.
    ASSERT_TRUE(CreateDirectoryW(to.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW((to + L"\\data").c_str(), NULL));
    ASSERT_TRUE(CopyFileW(fixture(L"pack_options_app\\app.dll").c_str(), (to + L"\\app.dll").c_str(), TRUE));
    ASSERT_TRUE(CopyFileW(fixture(L"pack_options_app\\data\\picture.png").c_str(),
                          (to + L"\\data\\picture.png").c_str(), TRUE));
}

// Names in folder that ombrix-pack's temporary files have.
std::vector<std::wstring> leftovers_in(const std::wstring &folder)
{
    std::vector<std::wstring> names;
    for (const auto &entry : tree_below(folder)) {
        // An entry counts when its key contains ".ombrix-pack-" anywhere, so a temporary file in a
        // subfolder is caught as well as one at the top.
        if (entry.first.find(L".ombrix-pack-") != std::wstring::npos)
            names.push_back(entry.first);
    }
    return names;
}

std::wstring parts_argument()
{
    return from_fixture_directory(OMBRIX_DIST "/lib/ombrix");
}

// Each case runs the build tree's tool with "--quiet -o <output>" ahead of its own arguments.
// Usage errors (an unknown option, an unusable --name) must exit 2 and every other refusal 1.
// After each case the hard-linked picture must be unchanged, neither out.exe nor app\new.exe may
// exist, and no temporary file may remain in the scratch folder.
TEST(PackToolRefuses, WithItsStatusAndMessageLeavingNothing)
{
    scratch_directory scratch(L"pack_refuses");
    const std::wstring app = scratch.path + L"\\app";
    copy_options_app(app);
    // A hard link to one of the application's files, outside the folder.
    ASSERT_TRUE(CreateHardLinkW((scratch.path + L"\\picture-link.exe").c_str(), (app + L"\\data\\picture.png").c_str(),
                                NULL));
    const std::string picture = read_whole_file(app + L"\\data\\picture.png");
    const std::wstring parts = parts_argument();
    struct {
        const char *what;
        std::vector<std::wstring> arguments;
        std::wstring output;
        uint32_t exit_code;
        const char *message_part;
    } cases[] = {
        {"an output inside the folder", {L"--launcher-parts", parts, app}, app + L"\\new.exe", 1,
         "inside the application folder"},
        {"an output that is a hard link to an input", {L"--launcher-parts", parts, app},
         scratch.path + L"\\picture-link.exe", 1, "ombrix-pack never replaces an input"},
        {"an output in a folder that does not exist", {L"--launcher-parts", parts, app},
         scratch.path + L"\\missing\\out.exe", 1, "does not exist"},
        {"a folder with links to directories", {L"--launcher-parts", parts, fixture(L"link_tree\\app")},
         scratch.path + L"\\out.exe", 1, "'data-link': symbolic link to a directory (not followed)"},
        {"an output that is a link to a directory", {L"--launcher-parts", parts, app}, fixture(L"link_tree\\output-link"),
         1, "output-link: it is a directory"},
        {"launcher parts that are not there", {L"--launcher-parts", scratch.path + L"\\none", app},
         scratch.path + L"\\out.exe", 1, "launcher-windowed.exe cannot be read"},
        {"an unknown option", {L"--frobnicate", app}, scratch.path + L"\\out.exe", 2, "unknown option --frobnicate"},
        {"a name the manifest cannot carry", {L"--launcher-parts", parts, L"--name", L"my app", app},
         scratch.path + L"\\out.exe", 2, "cannot be carried in the manifest"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The output option goes first so that the application folder in each case's list stays
        // the last argument.
        std::vector<std::wstring> arguments = {L"--quiet", L"-o", c.output};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        process_options options;
        options.timeout_ms = time_bound_ms;
        process_result r = run_process(pack_tool(), arguments, options);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.standard_error;
        EXPECT_NE(r.standard_error.find(c.message_part), std::string::npos) << r.standard_error;
        EXPECT_EQ(read_whole_file(scratch.path + L"\\picture-link.exe"), picture) << "an input was changed";
        EXPECT_EQ(GetFileAttributesW((scratch.path + L"\\out.exe").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetFileAttributesW((app + L"\\new.exe").c_str()), INVALID_FILE_ATTRIBUTES);
        // gtest evaluates the streamed message only when the expectation fails, so front() is
        // reached only for a non-empty list.
        EXPECT_TRUE(leftovers_in(scratch.path).empty()) << narrow(leftovers_in(scratch.path).front());
    }
    // The output-link case aims the tool at the fixture's directory link; the link must still be a
    // reparse-point directory afterwards, and this holds for all the cases together.
    EXPECT_EQ(GetFileAttributesW(fixture(L"link_tree\\output-link").c_str()),
              (DWORD)(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        << "the link is no longer a link to a directory";
}

TEST(PackToolOutput, WritesInAFolderReachedThroughALink)
{
    // Wine shows the fixture's Unix symbolic link to a directory as a
    // reparse point, as Windows shows a directory symbolic link or a
    // junction.
    scratch_directory scratch(L"pack_through_link");
    const std::wstring app = scratch.path + L"\\app";
    copy_options_app(app);
    // The link output-link resolves to link_tree\output, so the file written through it appears
    // under this path.
    const std::wstring written = fixture(L"link_tree\\output\\through-link.exe");
    // Removing any earlier result first means a file left by a previous run cannot satisfy the
    // "MZ" check.
    DeleteFileW(written.c_str());
    process_options options;
    options.timeout_ms = time_bound_ms;
    process_result r = run_process(pack_tool(),
                                   {L"--quiet", L"--level", L"1", L"--launcher-parts", parts_argument(), L"-o",
                                    fixture(L"link_tree\\output-link\\through-link.exe"), app},
                                   options);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0u) << r.standard_error;
    EXPECT_EQ(read_whole_file(written).substr(0, 2), "MZ");
    // Temporary files would be created in the real folder behind the link, so that is the folder
    // searched.
    EXPECT_TRUE(leftovers_in(fixture(L"link_tree\\output")).empty());
    DeleteFileW(written.c_str());
}

// The first five spellings all name bin\real.dll and must succeed. "bin\other.dll" does not exist,
// and "real.dll" no longer exists at the top after the move, so both must exit 1 with "is not a
// file in".
TEST(PackToolMain, NamesTheMainDllAsWindowsOpensIt)
{
    // Windows opens bin\real.dll by either separator, with or without a
    // leading ".\", whatever the case.
    scratch_directory scratch(L"pack_main");
    const std::wstring app = scratch.path + L"\\app";
    copy_options_app(app);
    ASSERT_TRUE(CreateDirectoryW((app + L"\\bin").c_str(), NULL));
    ASSERT_TRUE(MoveFileW((app + L"\\app.dll").c_str(), (app + L"\\bin\\real.dll").c_str()));
    const std::wstring output = scratch.path + L"\\out.exe";
    struct {
        const wchar_t *main;
        uint32_t exit_code;
    } cases[] = {
        {L"bin/real.dll", 0},   {L"bin\\real.dll", 0}, {L".\\bin\\real.dll", 0},
        {L"BIN/Real.DLL", 0},   {L"./Bin\\REAL.dll", 0}, {L"bin\\other.dll", 1},
        {L"real.dll", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(narrow(c.main));
        process_options options;
        options.timeout_ms = time_bound_ms;
        process_result r = run_process(pack_tool(),
                                       {L"--quiet", L"--level", L"1", L"--launcher-parts", parts_argument(),
                                        L"--main", c.main, L"-o", output, app},
                                       options);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.standard_error;
        if (c.exit_code != 0) {
            EXPECT_NE(r.standard_error.find("is not a file in"), std::string::npos) << r.standard_error;
        }
        // The output must exist exactly when the tool succeeded; it is then deleted so the next
        // case starts without it.
        EXPECT_EQ(GetFileAttributesW(output.c_str()) != INVALID_FILE_ATTRIBUTES, c.exit_code == 0);
        DeleteFileW(output.c_str());
    }
}

TEST(PackToolInterrupted, CtrlCInItsConsoleRemovesItsFilesAndEndsIt)
{
    scratch_directory scratch(L"pack_interrupted");
    const std::wstring app = scratch.path + L"\\app";
    copy_options_app(app);
    // The 24 MiB are filled by a 32-bit xorshift (shifts 13, 17, 5) so the compressor cannot
    // shrink them quickly. Level 19 with one thread keeps it running long enough to be
    // interrupted.
    std::string noise(busy_input_bytes, '\0');
    uint32_t x = 2463534242u;
    for (char &byte : noise) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        byte = (char)x;
    }
    ASSERT_TRUE(write_whole_file(app + L"\\data\\noise.bin", noise));
    const std::wstring output_folder = scratch.path + L"\\out";
    ASSERT_TRUE(CreateDirectoryW(output_folder.c_str(), NULL));

    // The helper receives the tool's whole command line as one argument, so every part is quoted
    // here. The first argument is the pattern that the tool's temporary files match.
    std::wstring command_line = quote_argument(pack_tool());
    for (const std::wstring &argument :
         {std::wstring(L"--quiet"), std::wstring(L"--level"), std::wstring(L"19"), std::wstring(L"--threads"),
          std::wstring(L"1"), std::wstring(L"--launcher-parts"), parts_argument(), std::wstring(L"-o"),
          output_folder + L"\\app.exe", app})
        command_line += L" " + quote_argument(argument);
    process_options options;
    options.timeout_ms = time_bound_ms;
    process_result r = run_process(fixture(L"console_interrupt.exe"), {output_folder + L"\\.ombrix-pack-*", command_line}, options);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out);
    // This exit status is the helper's own. The tool's status is what the helper prints, and
    // 0xC000013A is STATUS_CONTROL_C_EXIT.
    ASSERT_EQ(r.exit_code, 0u) << r.standard_output;
    EXPECT_EQ(without_carriage_returns(r.standard_output), "exit 0xC000013A\n");
    // An empty output folder means the interrupted tool removed its temporary file and never
    // created app.exe.
    EXPECT_TRUE(tree_below(output_folder).empty()) << narrow(tree_below(output_folder).begin()->first);
}

TEST(PackToolDistribution, FindsItsLauncherPartsBesideItself)
{
    // The options of pack_options but --launcher-parts: the distribution's
    // tool takes its own, copies of the build tree's.
    scratch_directory scratch(L"pack_distribution");
    const std::wstring output = scratch.path + L"\\options.exe";
    // The argument list starts with "-o <output>" and takes every listed argument except
    // --launcher-parts. The ++i also skips that option's value, so the distribution's copy must
    // find its parts on its own.
    std::vector<std::wstring> listed = arguments_in(fixture(L"pack_options.pack-args")), arguments = {L"-o", output};
    for (size_t i = 0; i < listed.size(); ++i) {
        if (listed[i] == L"--launcher-parts")
            ++i;
        else
            arguments.push_back(listed[i]);
    }
    process_options options;
    options.timeout_ms = time_bound_ms;
    // With the variable unset, it cannot supply the launcher parts.
    options.unset_environment = {L"OMBRIX_LAUNCHER_PARTS"};
    process_result r = run_process(distribution_pack_tool(), arguments, options);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0u) << r.standard_error;
    // The result must match pack_options.exe byte for byte, which was packed from the same listed
    // options.
    expect_same_bytes(output, fixture(L"pack_options.exe"));
}

}  // namespace
