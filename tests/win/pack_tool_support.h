// Test support for the packing tools built for Windows, under Wine: where
// the tools lie, the argument lists fixtures_pack_tool.cmake wrote for
// them, and a byte-for-byte comparison that names the first difference.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/file_tree.h"
#include "tests/support/process_runner.h"

inline std::wstring fixture(const std::wstring &name)
{
    return current_directory() + L"\\" + name;
}

// A path given relative to the fixture directory, '/'-separated, as CMake
// wrote it.
inline std::wstring from_fixture_directory(const char *relative)
{
    std::wstring path = fixture(std::wstring(relative, relative + strlen(relative)));
    for (wchar_t &c : path)
        c = c == L'/' ? L'\\' : c;
    return path;
}

// ombrix-pack.exe in the build tree, and in the distribution beside its
// launcher parts (../lib/ombrix).
inline std::wstring pack_tool()
{
    return from_fixture_directory(OMBRIX_PACK_TOOL);
}

inline std::wstring distribution_pack_tool()
{
    return from_fixture_directory(OMBRIX_DIST "/bin/ombrix-pack.exe");
}

inline std::wstring widened(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), NULL, 0);
    std::wstring wide(units, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &wide[0], units);
    return wide;
}

// One argument a line, as fixtures_pack_tool.cmake lists them.
inline std::vector<std::wstring> arguments_in(const std::wstring &file)
{
    std::vector<std::wstring> arguments;
    std::istringstream lines(read_whole_file(file));
    std::string line;
    while (std::getline(lines, line))
        arguments.push_back(widened(line));
    return arguments;
}

inline void expect_same_bytes(const std::wstring &written, const std::wstring &expected)
{
    std::string a = read_whole_file(written), b = read_whole_file(expected);
    ASSERT_NE(b, "<cannot open>");
    ASSERT_EQ(a.size(), b.size());
    size_t at = 0;
    while (at < a.size() && a[at] == b[at])
        ++at;
    EXPECT_EQ(at, a.size()) << "first difference at offset " << at;
}
