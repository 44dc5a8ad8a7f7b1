// The floors' removal side: a directory tree deleted the plain way, one
// enumeration per directory (FindFirstFileExW, basic information, large
// fetch), DeleteFileW for each file, RemoveDirectoryW on the way back up.
// What removing the unpacked files costs at least; it follows links and
// checks nothing, which the launcher must not do. Header-only; one walk at a
// time per process.
#pragma once

#include <windows.h>
#include <wchar.h>

// Long enough for any path of the tree with the "\*" pattern appended.
static const size_t removal_path_capacity = 32768;
static wchar_t removal_path[removal_path_capacity];

// Deletes everything below removal_path (of length length) and then the
// directory itself.
static bool remove_tree_below(size_t length)
{
    if (length + 3 >= removal_path_capacity)
        return false;
    wcscpy(removal_path + length, L"\\*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(removal_path, FindExInfoBasic, &found, FindExSearchNameMatch, NULL,
                                     FIND_FIRST_EX_LARGE_FETCH);
    removal_path[length] = 0;
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    do {
        const wchar_t *name = found.cFileName;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0)
            continue;
        size_t name_length = wcslen(name);
        if (length + 1 + name_length >= removal_path_capacity) {
            ok = false;
            continue;
        }
        removal_path[length] = '\\';
        wcscpy(removal_path + length + 1, name);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = remove_tree_below(length + 1 + name_length) && ok;
        else
            ok = DeleteFileW(removal_path) && ok;
        removal_path[length] = 0;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return RemoveDirectoryW(removal_path) && ok;
}

// Removes the tree at path; false if anything stayed.
static bool remove_tree_plainly(const wchar_t *path)
{
    size_t length = wcslen(path);
    if (length >= removal_path_capacity)
        return false;
    wcscpy(removal_path, path);
    return remove_tree_below(length);
}
