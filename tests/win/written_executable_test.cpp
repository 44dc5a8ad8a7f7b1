// Executables the executable writer made from the launcher image templates
// (fixtures_written.cmake), as the system reads them: the version
// information through GetFileVersionInfoW and VerQueryValueW, the icon
// through LoadImageW at every size. Header, manifest and checksum checks are
// shared with the linked executable in executable_image_test.cpp, running
// them in end_to_end_test.cpp.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/process_runner.h"

namespace {

const wchar_t windowed_exe[] = L"written_windowed.exe";
const wchar_t console_exe[] = L"written_console.exe";

// ---- Version information through the system's own calls.

struct version_data {
    std::vector<char> bytes;
    bool read(const wchar_t *file)
    {
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeW(file, &ignored);
        if (size == 0)
            return false;
        bytes.assign(size, 0);
        return GetFileVersionInfoW(file, 0, size, bytes.data()) != FALSE;
    }
    // The value at a VerQueryValueW path, or null.
    const void *value(const wchar_t *path, UINT *length)
    {
        void *found = NULL;
        if (!VerQueryValueW(bytes.data(), path, &found, length))
            return NULL;
        return found;
    }
    std::wstring text(const wchar_t *key)
    {
        std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + key;
        UINT length = 0;
        const wchar_t *found = static_cast<const wchar_t *>(value(path.c_str(), &length));
        return found == NULL ? L"<missing>" : std::wstring(found);
    }
};

TEST(WrittenVersionInformation, FixedVersionsTranslationAndStringsReadBack)
{
    version_data version;
    ASSERT_TRUE(version.read(windowed_exe)) << "error " << GetLastError();

    UINT length = 0;
    const VS_FIXEDFILEINFO *fixed = static_cast<const VS_FIXEDFILEINFO *>(version.value(L"\\", &length));
    ASSERT_NE(fixed, nullptr);
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0xFFFF0000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x0007FFFEu);
    EXPECT_EQ(fixed->dwFileOS, (DWORD)VOS_NT_WINDOWS32);
    EXPECT_EQ(fixed->dwFileType, (DWORD)VFT_APP);
    EXPECT_EQ(fixed->dwFileFlags, 0u);

    // One table, language neutral, UTF-16.
    const WORD *translation = static_cast<const WORD *>(version.value(L"\\VarFileInfo\\Translation", &length));
    ASSERT_NE(translation, nullptr);
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0000);
    EXPECT_EQ(translation[1], 1200);

    const std::pair<const wchar_t *, std::wstring> strings[] = {
        {L"CompanyName", L"Ombrix Test Company"},
        {L"FileDescription", L"Written \u2713 \u2014 \u00fcn\u00efc\u00f8d\u00e9 \U0001F600"},
        {L"ProductName", L"Written"},
        {L"LegalCopyright", L"\u00a9 Nobody"},
        {L"FileVersion", L"1.2.3.4"},
        {L"ProductVersion", L"65535.0.7.65534"},
    };
    for (const auto &entry : strings)
        EXPECT_EQ(narrow(version.text(entry.first)), narrow(entry.second)) << narrow(entry.first);
}

TEST(WrittenVersionInformation, AbsentWhenNotAskedFor)
{
    DWORD ignored = 0;
    EXPECT_EQ(GetFileVersionInfoSizeW(console_exe, &ignored), 0u);
    // Windows says the type is missing; Wine says the resource is.
    DWORD error = GetLastError();
    EXPECT_TRUE(error == ERROR_RESOURCE_TYPE_NOT_FOUND || error == ERROR_RESOURCE_DATA_NOT_FOUND) << error;
}

// ---- The icon through the system's loader.

TEST(WrittenIcon, LoadsAtEverySizeWithTheImageOfThatSize)
{
    HMODULE module = LoadLibraryExW(windowed_exe, NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, (HMODULE)NULL) << "error " << GetLastError();
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(std::to_string(size) + " px");
        HICON icon = (HICON)LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
        ASSERT_NE(icon, (HICON)NULL) << "error " << GetLastError();
        ICONINFO info = {};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap = {};
        GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        EXPECT_EQ(bitmap.bmHeight, size);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
    FreeLibrary(module);
}

}  // namespace
