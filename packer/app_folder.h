// Scanning an application folder for packing: every regular file below it,
// in a fixed order, with the problems that would stop the pack.
//
// Symbolic links to regular files inside the folder are packed as the file
// they point to; links that lead outside the folder (a planted link to a
// secret would carry it off), links to directories, dangling links and
// special files (devices, pipes, sockets) are refused. Empty directories
// cannot be carried (the archive lists files only) and are reported so the
// caller can warn.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "packer/file_identity.h"

struct app_file {
    std::string relative_path;  // '/'-separated, below the folder
    std::string full_path;
    uint64_t bytes = 0;
    file_identity identity;       // of the file read (a link's target)
    file_identity entry_identity; // of the directory entry (the link itself)
};

struct app_folder_scan {
    std::vector<app_file> files;  // sorted by relative path (byte order)
    std::vector<std::string> empty_directories;
    std::vector<std::string> problems;  // one line per refused file
};

// The order a scan is handed back in on every system, whatever order the
// file system listed the entries in: byte order of the relative paths.
inline void sort_app_folder_scan(app_folder_scan *scan)
{
    std::sort(scan->files.begin(), scan->files.end(),
              [](const app_file &a, const app_file &b) { return a.relative_path < b.relative_path; });
    std::sort(scan->empty_directories.begin(), scan->empty_directories.end());
}

// False when the folder itself cannot be read (reason in *error).
bool scan_app_folder(const std::string &root, app_folder_scan *scan, std::string *error);
