// Scanning an application folder for packing: every regular file below it,
// in a fixed order, with the problems that would stop the pack.
//
// Symbolic links to regular files are packed as the file they point to;
// links to directories, dangling links and special files (devices, pipes,
// sockets) are refused. Empty directories cannot be carried (the archive
// lists files only) and are reported so the caller can warn.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct app_file {
    std::string relative_path;  // '/'-separated, below the folder
    std::string full_path;
    uint64_t bytes = 0;
};

struct app_folder_scan {
    std::vector<app_file> files;  // sorted by relative path (byte order)
    std::vector<std::string> empty_directories;
    std::vector<std::string> problems;  // one line per refused file
};

// False when the folder itself cannot be read (reason in *error).
bool scan_app_folder(const std::string &root, app_folder_scan *scan, std::string *error);
