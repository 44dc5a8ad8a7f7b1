// dll_exports_function: DOS header -> PE signature -> file header (machine,
// DLL flag) -> PE32+ optional header -> export directory -> name table,
// mapping each RVA to a file offset through the section table. Every offset
// is range-checked: the file is outside input.
#include "packer/pe_exports.h"

#include <stdint.h>
#include <string.h>

#include <fstream>
#include <vector>

namespace {

const uint16_t machine_amd64 = 0x8664;
const uint16_t characteristic_dll = 0x2000;
const uint16_t optional_magic_pe32_plus = 0x20B;
const size_t max_pe_bytes_read = 64u << 20;  // headers and tables sit near the start

struct pe_file {
    std::vector<unsigned char> bytes;
    struct section {
        uint32_t virtual_address, virtual_size, raw_offset, raw_size;
    };
    std::vector<section> sections;

    bool read(size_t offset, void *out, size_t n) const
    {
        if (offset > bytes.size() || n > bytes.size() - offset)
            return false;
        memcpy(out, bytes.data() + offset, n);
        return true;
    }
    template <typename T> bool get(size_t offset, T *value) const { return read(offset, value, sizeof *value); }

    // File offset of an RVA, or false when no section holds it.
    bool offset_of(uint32_t rva, size_t *offset) const
    {
        for (const section &s : sections) {
            uint32_t size = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
            if (rva >= s.virtual_address && rva - s.virtual_address < size) {
                if (rva - s.virtual_address >= s.raw_size)
                    return false;
                *offset = (size_t)s.raw_offset + (rva - s.virtual_address);
                return true;
            }
        }
        return false;
    }
};

}  // namespace

bool dll_exports_function(const std::string &path, const char *function, std::string *reason)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *reason = "cannot be read";
        return false;
    }
    pe_file pe;
    pe.bytes.resize(max_pe_bytes_read);
    in.read((char *)pe.bytes.data(), (std::streamsize)pe.bytes.size());
    pe.bytes.resize((size_t)in.gcount());

    uint16_t mz = 0;
    uint32_t pe_offset = 0, signature = 0;
    if (!pe.get(0, &mz) || mz != 0x5A4D || !pe.get(0x3C, &pe_offset) || !pe.get(pe_offset, &signature) ||
        signature != 0x00004550) {
        *reason = "is not a PE file";
        return false;
    }
    size_t file_header = (size_t)pe_offset + 4;
    uint16_t machine = 0, section_count = 0, optional_size = 0, characteristics = 0, magic = 0;
    pe.get(file_header, &machine);
    pe.get(file_header + 2, &section_count);
    pe.get(file_header + 16, &optional_size);
    pe.get(file_header + 18, &characteristics);
    size_t optional = file_header + 20;
    if (machine != machine_amd64 || !pe.get(optional, &magic) || magic != optional_magic_pe32_plus) {
        *reason = "is not a 64-bit (x64) PE file";
        return false;
    }
    if ((characteristics & characteristic_dll) == 0) {
        *reason = "is not a DLL";
        return false;
    }
    uint32_t directory_count = 0, export_rva = 0, export_size = 0;
    if (!pe.get(optional + 108, &directory_count) || directory_count < 1 || !pe.get(optional + 112, &export_rva) ||
        !pe.get(optional + 116, &export_size)) {
        *reason = "has a damaged optional header";
        return false;
    }
    size_t section_table = optional + optional_size;
    for (uint16_t i = 0; i < section_count; i++) {
        size_t at = section_table + 40u * i;
        pe_file::section s;
        if (!pe.get(at + 8, &s.virtual_size) || !pe.get(at + 12, &s.virtual_address) ||
            !pe.get(at + 16, &s.raw_size) || !pe.get(at + 20, &s.raw_offset)) {
            *reason = "has a damaged section table";
            return false;
        }
        pe.sections.push_back(s);
    }
    size_t exports = 0;
    if (export_rva == 0 || !pe.offset_of(export_rva, &exports)) {
        *reason = std::string("exports nothing, so not ") + function;
        return false;
    }
    uint32_t name_count = 0, names_rva = 0;
    size_t names = 0;
    if (!pe.get(exports + 24, &name_count) || !pe.get(exports + 32, &names_rva) ||
        (name_count > 0 && !pe.offset_of(names_rva, &names))) {
        *reason = "has a damaged export table";
        return false;
    }
    for (uint32_t i = 0; i < name_count; i++) {
        uint32_t name_rva = 0;
        size_t name = 0;
        if (!pe.get(names + 4u * i, &name_rva) || !pe.offset_of(name_rva, &name))
            break;
        size_t k = 0;
        while (function[k] != 0 && name + k < pe.bytes.size() && pe.bytes[name + k] == (unsigned char)function[k])
            k++;
        if (function[k] == 0 && name + k < pe.bytes.size() && pe.bytes[name + k] == 0)
            return true;
    }
    *reason = std::string("does not export ") + function + " by name";
    return false;
}
