// dll_exports_function: the file is read whole (its export table may lie
// anywhere, after hundreds of MB of code in a large DLL), parsed by the PE
// reader, and its export names compared.
#include "packer/pe_exports.h"

#include <vector>

#include "packer/pe_file.h"
#include "packer/pe_reader.h"

bool dll_exports_function(const std::string &path, const char *function, std::string *reason)
{
    std::vector<unsigned char> bytes;
    if (!read_pe_file(path, &bytes)) {
        *reason = "cannot be read";
        return false;
    }
    pe_image image;
    if (!parse_pe_image(bytes.data(), bytes.size(), &image, reason))
        return false;
    if (image.machine != pe_machine_amd64 || image.magic != pe_magic_pe32_plus) {
        *reason = "is not a 64-bit (x64) PE file";
        return false;
    }
    if (!pe_is_dll(image)) {
        *reason = "is not a DLL";
        return false;
    }
    std::vector<std::string> names;
    if (!read_pe_export_names(image, &names, reason))
        return false;
    if (pe_directory(image, pe_directory_export).rva == 0) {
        *reason = std::string("exports nothing, so not ") + function;
        return false;
    }
    for (const std::string &name : names) {
        if (name == function)
            return true;
    }
    *reason = std::string("does not export ") + function + " by name";
    return false;
}
