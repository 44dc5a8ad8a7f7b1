// The floors' writing side: the launcher's CreateFileW / WriteFile /
// CloseHandle calls with its chunk sizes, but the least directory work that is
// still correct: a directory is created when it differs from the previous
// entry's, and missing ancestors are created top down. Header-only, one
// instance per floor program; main thread only unless a floor says otherwise.
#pragma once

#include <windows.h>
#include <wchar.h>

#include "launcher/launcher_state.h"
#include "payload/archive_walk.h"

static wide_unit last_directory[target_path_capacity];
static wide_unit ancestor[target_path_capacity];
static wide_unit first_entry_path[target_path_capacity];
static HANDLE entry_file = INVALID_HANDLE_VALUE;

static bool create_directory(const wide_unit *path)
{
    return CreateDirectoryW(path, NULL) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Entries come sorted by name, so the previous entry's directory is the one
// asked for again most of the time.
static bool ensure_directory(const wide_unit *path)
{
    if (wcscmp(path, last_directory) == 0)
        return true;
    if (!create_directory(path))
        return false;
    bounded_copy(last_directory, target_path_capacity, path);
    return true;
}

// Cuts the path upward until an ancestor can be ensured, then creates the
// ones below it top down by restoring the cuts in reverse order.
static void ensure_parent_directories(const wide_unit *path)
{
    bounded_copy(ancestor, target_path_capacity, path);
    size_t cuts[target_path_capacity / 2];
    size_t missing = 0;
    size_t length = wcslen(ancestor);
    size_t present_cut = 0;
    for (;;) {
        size_t separator = parent_separator_index(ancestor, length);
        if (separator == 0)
            break;
        ancestor[separator] = 0;
        length = separator;
        if (create_directory(ancestor)) {
            present_cut = separator;
            break;
        }
        cuts[missing++] = separator;
    }
    if (present_cut != 0)
        ancestor[present_cut] = '\\';
    while (missing > 0) {
        create_directory(ancestor);
        ancestor[cuts[--missing]] = '\\';
    }
}

static void open_file(const wide_unit *path)
{
    entry_file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
    if (entry_file == INVALID_HANDLE_VALUE)
        ExitProcess(4);
}

static void write_file(const unsigned char *bytes, size_t count)
{
    DWORD written = 0;
    if (!WriteFile(entry_file, bytes, (DWORD)count, &written, NULL))
        ExitProcess(5);
}

static void close_file(void)
{
    CloseHandle(entry_file);
    entry_file = INVALID_HANDLE_VALUE;
}

static const archive_sink writing_sink = {ensure_directory, ensure_parent_directories, open_file, write_file,
                                          close_file};
