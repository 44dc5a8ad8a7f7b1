// The packer's file access, the same on Linux and Windows: inputs read in
// pieces, and an output that is written to a private temporary file beside
// its final path and renamed into place only once complete, so the final
// path holds either the finished file or what it held before. Paths are
// UTF-8 (turned into UTF-16 for the wide Win32 calls on Windows).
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

struct output_file {
    int descriptor = -1;
    std::string final_path;
    std::string temporary_path;
};

// Creates a new temporary file in final_path's directory, never opening an
// existing file (exclusive creation, a fresh name on a clash).
bool create_output_file(const std::string &final_path, output_file *file, std::string *error);
bool write_output_file(output_file *file, const void *bytes, size_t count, std::string *error);
bool write_output_file_at(output_file *file, uint64_t offset, const void *bytes, size_t count, std::string *error);
// Flushes the file to disk, closes it, gives it the permissions a new file
// gets here and renames it over final_path.
bool commit_output_file(output_file *file, std::string *error);
// Closes and removes the temporary file (after a failure); harmless twice.
void discard_output_file(output_file *file);

// True when both paths name one existing file (also through links).
bool same_existing_file(const std::string &first, const std::string &second);
