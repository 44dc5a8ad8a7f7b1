// Test support: small synthetic PE files, laid out the way linkers lay them
// out, with an export table, an import table and a delay-load table made
// from lists of names. Tests damage the result byte by byte to show how the
// PE reader copes; the fuzz harness builds from fuzzed lists and checks that
// the reader gives the lists back. Offsets and sizes are the PE/COFF ones.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace pe_builder {

const uint32_t file_alignment = 0x200;
const uint32_t section_alignment = 0x1000;

inline void put16(std::string *b, size_t at, uint32_t v)
{
    (*b)[at] = (char)(v & 0xFF);
    (*b)[at + 1] = (char)((v >> 8) & 0xFF);
}

inline void put32(std::string *b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        (*b)[at + i] = (char)((v >> (8 * i)) & 0xFF);
}

inline void put64(std::string *b, size_t at, uint64_t v)
{
    put32(b, at, (uint32_t)v);
    put32(b, at + 4, (uint32_t)(v >> 32));
}

inline uint32_t align_up(uint32_t value, uint32_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

struct section {
    std::string name;
    uint32_t virtual_address = 0;
    uint32_t virtual_size = 0;  // 0: the raw size
    std::string raw;            // the bytes stored in the file
};

struct image {
    uint16_t machine = 0x8664;
    bool pe32_plus = true;
    uint16_t characteristics = 0x2022;  // executable, large-address aware, DLL
    uint16_t subsystem = 2;
    uint64_t image_base = 0x180000000ull;
    uint32_t directory_count = 16;
    uint32_t directories[16][2] = {};
    std::vector<section> sections;

    // The next free, aligned virtual address after the sections so far.
    uint32_t next_virtual_address() const
    {
        uint32_t next = section_alignment;
        for (const section &s : sections) {
            uint32_t size = s.virtual_size ? s.virtual_size : (uint32_t)s.raw.size();
            next = align_up(s.virtual_address + (size ? size : 1), section_alignment);
        }
        return next;
    }

    size_t optional_header_bytes() const { return (pe32_plus ? 112 : 96) + 8 * (size_t)directory_count; }

    std::string build() const
    {
        const size_t pe_at = 0x80;
        size_t optional_at = pe_at + 4 + 20;
        size_t table_at = optional_at + optional_header_bytes();
        uint32_t headers = align_up((uint32_t)(table_at + 40 * sections.size()), file_alignment);
        std::string file(headers, '\0');
        file[0] = 'M', file[1] = 'Z';
        put32(&file, 0x3C, (uint32_t)pe_at);
        file.replace(pe_at, 4, std::string("PE\0\0", 4));
        put16(&file, pe_at + 4, machine);
        put16(&file, pe_at + 6, (uint32_t)sections.size());
        put16(&file, pe_at + 20, (uint32_t)optional_header_bytes());
        put16(&file, pe_at + 22, characteristics);
        put16(&file, optional_at, pe32_plus ? 0x20B : 0x10B);
        if (pe32_plus)
            put64(&file, optional_at + 24, image_base);
        else
            put32(&file, optional_at + 28, (uint32_t)image_base);
        put32(&file, optional_at + 32, section_alignment);
        put32(&file, optional_at + 36, file_alignment);
        put32(&file, optional_at + 56, next_virtual_address());
        put32(&file, optional_at + 60, headers);
        put16(&file, optional_at + 68, subsystem);
        size_t directories_at = optional_at + (pe32_plus ? 112 : 96);
        put32(&file, directories_at - 4, directory_count);
        for (uint32_t i = 0; i < directory_count && i < 16; i++) {
            put32(&file, directories_at + 8 * i, directories[i][0]);
            put32(&file, directories_at + 8 * i + 4, directories[i][1]);
        }
        for (size_t i = 0; i < sections.size(); i++) {
            const section &s = sections[i];
            size_t at = table_at + 40 * i;
            file.replace(at, s.name.size() < 8 ? s.name.size() : 8, s.name.substr(0, 8));
            put32(&file, at + 8, s.virtual_size ? s.virtual_size : (uint32_t)s.raw.size());
            put32(&file, at + 12, s.virtual_address);
            // SizeOfRawData is rounded up to the file alignment, as linkers do.
            put32(&file, at + 16, align_up((uint32_t)s.raw.size(), file_alignment));
            put32(&file, at + 20, s.raw.empty() ? 0 : (uint32_t)file.size());
            put32(&file, at + 36, 0x40000040);  // initialised data, readable
            file += s.raw;
            file.resize(align_up((uint32_t)file.size(), file_alignment), '\0');
        }
        return file;
    }
};

// A section holding an import table for the DLL names (one imported
// function each), placed at the next free virtual address; sets the import
// directory. Layout: descriptors and their zero terminator, then per DLL its
// name, lookup table and address table.
inline void add_imports(image *pe, const std::vector<std::string> &dlls)
{
    section s;
    s.name = ".idata";
    s.virtual_address = pe->next_virtual_address();
    size_t descriptors = 20 * (dlls.size() + 1);
    s.raw.assign(descriptors, '\0');
    for (size_t i = 0; i < dlls.size(); i++) {
        uint32_t name_rva = s.virtual_address + (uint32_t)s.raw.size();
        s.raw += dlls[i] + std::string(1, '\0');
        s.raw.resize(align_up((uint32_t)s.raw.size(), 8), '\0');
        uint32_t lookup_rva = s.virtual_address + (uint32_t)s.raw.size();
        s.raw += std::string(16, '\0');  // one by-ordinal entry, then the end
        put64(&s.raw, lookup_rva - s.virtual_address, 0x8000000000000001ull);
        uint32_t address_rva = s.virtual_address + (uint32_t)s.raw.size();
        s.raw += s.raw.substr(lookup_rva - s.virtual_address, 16);
        put32(&s.raw, 20 * i, lookup_rva);
        put32(&s.raw, 20 * i + 12, name_rva);
        put32(&s.raw, 20 * i + 16, address_rva);
    }
    pe->directories[1][0] = s.virtual_address;
    pe->directories[1][1] = (uint32_t)descriptors;
    pe->sections.push_back(s);
}

// A delay-load table for the DLL names. rva_based false writes the names as
// virtual addresses (image base + RVA), as older linkers did.
inline void add_delay_imports(image *pe, const std::vector<std::string> &dlls, bool rva_based = true)
{
    section s;
    s.name = ".didat";
    s.virtual_address = pe->next_virtual_address();
    size_t descriptors = 32 * (dlls.size() + 1);
    s.raw.assign(descriptors, '\0');
    for (size_t i = 0; i < dlls.size(); i++) {
        uint32_t name_rva = s.virtual_address + (uint32_t)s.raw.size();
        s.raw += dlls[i] + std::string(1, '\0');
        put32(&s.raw, 32 * i, rva_based ? 1 : 0);
        put32(&s.raw, 32 * i + 4, rva_based ? name_rva : (uint32_t)(pe->image_base + name_rva));
    }
    pe->directories[13][0] = s.virtual_address;
    pe->directories[13][1] = (uint32_t)descriptors;
    pe->sections.push_back(s);
}

// An export table naming the functions (all pointing at RVA 0x1000).
inline void add_exports(image *pe, const std::string &dll_name, const std::vector<std::string> &names)
{
    section s;
    s.name = ".edata";
    s.virtual_address = pe->next_virtual_address();
    s.raw.assign(40, '\0');
    uint32_t functions_rva = s.virtual_address + (uint32_t)s.raw.size();
    for (size_t i = 0; i < names.size(); i++)
        s.raw += std::string("\x00\x10\x00\x00", 4);
    uint32_t names_rva = s.virtual_address + (uint32_t)s.raw.size();
    s.raw += std::string(4 * names.size(), '\0');
    uint32_t ordinals_rva = s.virtual_address + (uint32_t)s.raw.size();
    for (size_t i = 0; i < names.size(); i++) {
        s.raw += std::string(2, '\0');
        put16(&s.raw, s.raw.size() - 2, (uint32_t)i);
    }
    uint32_t dll_name_rva = s.virtual_address + (uint32_t)s.raw.size();
    s.raw += dll_name + std::string(1, '\0');
    for (size_t i = 0; i < names.size(); i++) {
        put32(&s.raw, names_rva - s.virtual_address + 4 * i, s.virtual_address + (uint32_t)s.raw.size());
        s.raw += names[i] + std::string(1, '\0');
    }
    put32(&s.raw, 12, dll_name_rva);
    put32(&s.raw, 16, 1);  // ordinal base
    put32(&s.raw, 20, (uint32_t)names.size());
    put32(&s.raw, 24, (uint32_t)names.size());
    put32(&s.raw, 28, functions_rva);
    put32(&s.raw, 32, names_rva);
    put32(&s.raw, 36, ordinals_rva);
    pe->directories[0][0] = s.virtual_address;
    pe->directories[0][1] = (uint32_t)s.raw.size();
    pe->sections.push_back(s);
}

}  // namespace pe_builder
