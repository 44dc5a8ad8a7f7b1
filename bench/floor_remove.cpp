// floor_remove: the removal floor. Deletes a directory tree under Wine the
// plain way: one enumeration per directory (FindFirstFileExW, basic
// information, large fetch), DeleteFileW for each file, RemoveDirectoryW on
// the way back up. What removing the unpacked files costs at least.
//
//   floor_remove DIRECTORY
#include <wchar.h>

#include "bench/record.h"

// Long enough for any path of the tree with the "\*" pattern appended.
static const size_t path_capacity = 32768;
static wchar_t path[path_capacity];

// Deletes everything below path (of length length) and then path itself.
static bool remove_tree(size_t length)
{
    if (length + 3 >= path_capacity)
        return false;
    wcscpy(path + length, L"\\*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(path, FindExInfoBasic, &found, FindExSearchNameMatch, NULL,
                                     FIND_FIRST_EX_LARGE_FETCH);
    path[length] = 0;
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    do {
        const wchar_t *name = found.cFileName;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0)
            continue;
        size_t name_length = wcslen(name);
        if (length + 1 + name_length >= path_capacity) {
            ok = false;
            continue;
        }
        path[length] = '\\';
        wcscpy(path + length + 1, name);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = remove_tree(length + 1 + name_length) && ok;
        else
            ok = DeleteFileW(path) && ok;
        path[length] = 0;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return RemoveDirectoryW(path) && ok;
}

int wmain(int argc, wchar_t **argv)
{
    uint64_t entered = now_ticks();
    if (argc != 2 || wcslen(argv[1]) >= path_capacity)
        return 2;
    wcscpy(path, argv[1]);
    if (!remove_tree(wcslen(path)))
        return 4;
    bench_record record = {};
    record_add(&record, "floor_entry", entered);
    record_add(&record, "floor_done", now_ticks());
    return record_write(&record) ? 0 : 3;
}
