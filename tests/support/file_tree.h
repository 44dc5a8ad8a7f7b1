// Test support under Wine: a scratch directory per test, and the files and
// directories below a path read back as a map, so a test can compare
// everything a launcher left on disk with what it expects, strays included.
// Paths go through the wide Win32 calls: the C runtime's file functions under
// Wine refuse paths beyond MAX_PATH.
#pragma once

#include <windows.h>

#include <map>
#include <string>

// Marks a directory in a tree_below map.
const char directory_marker[] = "<dir>";

inline std::string read_whole_file(const std::wstring &path)
{
    std::string content;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return "<cannot open>";
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0)
        content.append(buffer, got);
    CloseHandle(file);
    return content;
}

// Creates (or empties) a regular file; false if it cannot.
inline bool create_empty_file(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// Writes a whole file anew; false if it cannot.
inline bool write_whole_file(const std::wstring &path, const std::string &content)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, content.data(), (DWORD)content.size(), &written, NULL) && written == content.size();
    CloseHandle(file);
    return ok;
}

// What a listing does with an entry the system lists as a link: goes
// through it, or puts down link_marker and never goes through it (so that
// a link to a folder elsewhere shows as what it is).
enum class links_in_listing { followed, marked };
const char link_marker[] = "<link>";

// Every file below root by its path relative to root ('\'-separated), with
// its bytes; every directory with directory_marker; links as asked.
inline void add_tree_below(const std::wstring &root, const std::wstring &prefix,
                           std::map<std::wstring, std::string> *tree,
                           links_in_listing links = links_in_listing::followed)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((root + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        std::wstring relative = prefix.empty() ? name : prefix + L"\\" + name;
        if (links == links_in_listing::marked && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            (*tree)[relative] = link_marker;
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            (*tree)[relative] = directory_marker;
            add_tree_below(root + L"\\" + name, relative, tree, links);
        } else {
            (*tree)[relative] = read_whole_file(root + L"\\" + name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

inline std::map<std::wstring, std::string> tree_below(const std::wstring &root)
{
    std::map<std::wstring, std::string> tree;
    add_tree_below(root, L"", &tree);
    return tree;
}

inline void remove_tree(const std::wstring &path)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = path + L"\\" + name;
            // Never through a link, nor the link itself: under Wine every
            // call that would remove a Unix symbolic link removes what it
            // points to instead. Tests that plant links take them away from
            // the Unix side.
            if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

inline bool is_existing_directory(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A fresh, empty directory in the test's temp folder, removed with all its
// contents when the object goes.
struct scratch_directory {
    std::wstring path;

    explicit scratch_directory(const std::wstring &label)
    {
        static int serial;
        wchar_t temp[MAX_PATH + 1];
        std::wstring folder(temp, GetTempPathW(MAX_PATH + 1, temp));
        path = folder + L"ombrix_" + label + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
               std::to_wstring(++serial);
        remove_tree(path);
        CreateDirectoryW(path.c_str(), NULL);
    }
    ~scratch_directory() { remove_tree(path); }
    scratch_directory(const scratch_directory &) = delete;
    scratch_directory &operator=(const scratch_directory &) = delete;
};
