// read_pe_file: a PE file's bytes from disk, for the PE reader, which works
// on memory only.
#pragma once

#include <string>
#include <vector>

// The whole file at path; false when it cannot be read. A PE file addresses
// at most 4 GiB, so nothing past that is read.
bool read_pe_file(const std::string &path, std::vector<unsigned char> *bytes);
