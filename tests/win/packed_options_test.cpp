// An executable made with ombrix-pack's options, as Windows sees it: the
// console subsystem in its header, its exit status and output reaching a
// Windows-side parent, the version information read back through
// GetFileVersionInfoW and VerQueryValueW, and the manifest's execution level
// through the activation context.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/file_tree.h"
#include "tests/support/process_runner.h"

namespace {

// Packed by fixtures_packed_options.cmake.
const wchar_t fixture_exe[] = L"packed_options.exe";

TEST(PackedOptions, ConsoleBuildHasTheConsoleSubsystem)
{
    std::string file = read_whole_file(fixture_exe);
    // Requiring more than 0x200 bytes keeps the DOS header inside the buffer before e_lfanew is
    // read.
    ASSERT_GT(file.size(), 0x200u);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(file.data());
    // e_lfanew is the file offset of the NT headers. They are read with the 64-bit layout, so they
    // must lie wholly within the file.
    ASSERT_LT((size_t)dos->e_lfanew + sizeof(IMAGE_NT_HEADERS64), file.size());
    const IMAGE_NT_HEADERS64 *nt = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(file.data() + dos->e_lfanew);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
}

TEST(PackedOptions, ConsoleBuildPassesExitStatusAndOutputToAWindowsParent)
{
    // No options are passed here, so run_process's default timeout applies.
    process_result r = run_process(current_directory() + L"\\" + fixture_exe, {});
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out);
    // 0x12345 is the status the packed application is expected to end with; it must reach a
    // Windows parent unchanged.
    EXPECT_EQ(r.exit_code, 0x12345u) << r.standard_error;
    EXPECT_EQ(without_carriage_returns(r.standard_output), "console application ran\n") << r.standard_error;
}

// A string value of the one string table, or "<none>".
std::wstring version_string(const std::vector<char> &block, const wchar_t *key)
{
    // In 000004b0, the first four digits are language 0000 and the last four are code page 0x04b0
    // = 1200, the pair the Translation check below expects.
    std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + key;
    void *value = NULL;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || value == NULL)
        return L"<none>";
    // The string is taken up to its terminating NUL; length is not used.
    return std::wstring(static_cast<const wchar_t *>(value));
}

TEST(PackedOptions, VersionInformationReadsBackThroughTheSystem)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(fixture_exe, &handle);
    ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(fixture_exe, 0, size, block.data()));

    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    // The root path "\\" yields the VS_FIXEDFILEINFO block; 0xFEEF04BD is its fixed signature.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00050006u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, (DWORD)VFT_APP);

    WORD *translation = NULL;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation),
                               &length));
    // Four bytes hold exactly one language and code-page pair.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0u) << "language neutral";
    EXPECT_EQ(translation[1], 1200u) << "Unicode";

    EXPECT_EQ(version_string(block, L"CompanyName"), L"Ombrix Tests");
    EXPECT_EQ(version_string(block, L"ProductName"), L"Options Probe");
    // The non-ASCII descriptions must come back as the same UTF-16 characters.
    EXPECT_EQ(version_string(block, L"FileDescription"), L"Z\u00fcrich \u2603 test");
    EXPECT_EQ(version_string(block, L"LegalCopyright"), L"\u00a9 2024 Ombrix");
    EXPECT_EQ(version_string(block, L"FileVersion"), L"1.2.3.4");
    EXPECT_EQ(version_string(block, L"ProductVersion"), L"5.6");
}

TEST(PackedOptions, ManifestAsksForTheGivenExecutionLevel)
{
    wchar_t path[MAX_PATH];
    ASSERT_NE(GetFullPathNameW(fixture_exe, MAX_PATH, path, NULL), 0u);
    ACTCTXW request = {};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path;
    // Resource 1 is the manifest id that Windows applies when a process is created.
    request.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE context = CreateActCtxW(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE) << "manifest rejected, error " << GetLastError();
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION run_level = {};
    SIZE_T written = 0;
    EXPECT_TRUE(QueryActCtxW(0, context, NULL, RunlevelInformationInActivationContext, &run_level, sizeof run_level,
                             &written));
    // The manifest's requested execution level is expected to be highestAvailable.
    EXPECT_EQ(run_level.RunLevel, ACTCTX_RUN_LEVEL_HIGHEST_AVAILABLE);
    ReleaseActCtx(context);
}

}  // namespace
