// A test application that reports the tree it was unpacked into: the
// directory of its own module, the handshake tokens it inherited, and one
// line per file below that directory with its size and FNV-1a hash, sorted.
// Run by a packed launcher, it shows on standard output what the fresh
// launcher wrote.
#include <windows.h>

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return "";
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), NULL, 0, NULL, NULL);
    std::string out(bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &out[0], bytes, NULL, NULL);
    return out;
}

std::string describe_file(const std::wstring &path)
{
    // A file that cannot be opened still gets its line, with "unreadable" in place of the size and
    // hash.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return "unreadable";
    uint64_t hash = 0xcbf29ce484222325ull, size = 0;
    unsigned char buffer[65536];
    DWORD got = 0;
    // Reads 64 KiB at a time until ReadFile fails or returns zero bytes at end of file. Each byte
    // is XORed into the hash before the multiply, which is the FNV-1a order.
    while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0) {
        for (DWORD i = 0; i < got; i++)
            hash = (hash ^ buffer[i]) * 0x100000001b3ull;
        size += got;
    }
    CloseHandle(file);
    char text[64];
    // Prints the size in decimal and the hash as 16 zero-padded hex digits. An empty file never
    // enters the loop, so it prints "0 cbf29ce484222325", the starting value.
    snprintf(text, sizeof text, "%llu %016llx", (unsigned long long)size, (unsigned long long)hash);
    return text;
}

void list_files(const std::wstring &root, const std::wstring &relative, std::vector<std::string> *lines)
{
    WIN32_FIND_DATAW found;
    // An empty relative path stands for the root itself, so no trailing separator is added.
    std::wstring base = relative.empty() ? root : root + L"\\" + relative;
    HANDLE search = FindFirstFileW((base + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        // Paths are kept relative to the root, so the listed names do not depend on where the tree
        // was unpacked. Directories are recursed into and produce no line of their own.
        std::wstring child = relative.empty() ? name : relative + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            list_files(root, child, lines);
        else
            lines->push_back("FILE=" + utf8(child) + " " + describe_file(root + L"\\" + child));
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

std::string variable(const wchar_t *name)
{
    wchar_t value[256];
    DWORD length = GetEnvironmentVariableW(name, value, 256);
    // A result of 0 (not set) or of 256 or more (value too long for the buffer) both give an empty
    // string.
    return length > 0 && length < 256 ? utf8(value) : "";
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int, wchar_t **, const wchar_t *main_dll_path)
{
    std::wstring directory = main_dll_path;
    directory.resize(directory.find_last_of(L'\\'));

    printf("DIR=%s\n", utf8(directory).c_str());
    printf("PARENT=%s\n", variable(L"OMBRIX_ONEFILE_PARENT").c_str());
    printf("TIME_US=%s\n", variable(L"OMBRIX_ONEFILE_TIME_US").c_str());
    printf("RANDOM=%s\n", variable(L"OMBRIX_ONEFILE_RANDOM").c_str());
    std::vector<std::string> lines;
    list_files(directory, L"", &lines);
    // Sorting makes the output independent of the order FindNextFileW returns entries in.
    std::sort(lines.begin(), lines.end());
    for (const std::string &line : lines)
        printf("%s\n", line.c_str());
    // Flushes so that everything printed reaches standard output before run_code returns to its
    // caller.
    fflush(stdout);
    return 0;
}
