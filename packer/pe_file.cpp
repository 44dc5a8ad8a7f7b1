// read_pe_file over input_file, so that it reads any path on every
// platform the tool builds for (on Windows through the wide calls).
#include "packer/pe_file.h"

#include <stdint.h>

#include "packer/input_file.h"

namespace {

// PointerToRawData and SizeOfRawData are 32-bit: bytes past 4 GiB are never
// part of a section.
const uint64_t max_pe_file_bytes = 1ull << 32;

}  // namespace

bool read_pe_file(const std::string &path, std::vector<unsigned char> *bytes)
{
    input_file file;
    std::string error;
    if (!open_input_file(path, &file, &error))
        return false;
    uint64_t wanted = file.size < max_pe_file_bytes ? file.size : max_pe_file_bytes;
    bytes->resize((size_t)wanted);
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes->size()) {
        size_t got = 0;
        ok = read_input_file(&file, bytes->data() + done, bytes->size() - done, &got, &error);
        if (got == 0)
            break;
        done += got;
    }
    close_input_file(&file);
    // A file that shrank meanwhile is read as far as it goes.
    bytes->resize(done);
    return ok;
}
