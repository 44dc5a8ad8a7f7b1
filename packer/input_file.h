// input_file: how ombrix-pack reads the files it is given (the payload, the
// template, icons, manifests, the application's files), the same on Linux
// and Windows: opened only when regular files, read in pieces, their size
// taken when opened. Paths are UTF-8 (see windows_path.h for Windows).
// Where outputs go is private_workspace's business.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

struct input_file {
    int descriptor = -1;
    std::string path;
    uint64_t size = 0;  // when opened
};

// Opens a regular file for reading. False with *error otherwise.
bool open_input_file(const std::string &path, input_file *file, std::string *error);
// Reads up to count bytes; *got is 0 at the end of the file.
bool read_input_file(input_file *file, void *buffer, size_t count, size_t *got, std::string *error);
void close_input_file(input_file *file);
// The whole of a small file (at most max_bytes).
bool read_whole_file(const std::string &path, size_t max_bytes, std::string *content, std::string *error);
