// read_pe_file over the standard library's streams, so that it builds on
// every platform the tool does.
#include "packer/pe_file.h"

#include <stdint.h>

#include <fstream>

namespace {

// PointerToRawData and SizeOfRawData are 32-bit: bytes past 4 GiB are never
// part of a section.
const uint64_t max_pe_file_bytes = 1ull << 32;

}  // namespace

bool read_pe_file(const std::string &path, std::vector<unsigned char> *bytes)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    std::streamoff length = in.tellg();
    if (length < 0)
        return false;
    uint64_t wanted = (uint64_t)length < max_pe_file_bytes ? (uint64_t)length : max_pe_file_bytes;
    bytes->resize((size_t)wanted);
    in.seekg(0);
    in.read((char *)bytes->data(), (std::streamsize)wanted);
    // A file that shrank meanwhile is read as far as it goes.
    bytes->resize((size_t)in.gcount());
    return !in.bad();
}
