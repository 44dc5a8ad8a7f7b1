// pe_reader: the one parser of PE files (executables and DLLs) in ombrix-pack.
// Owns reading a PE file held in memory: the DOS header, the PE signature,
// the file header, the optional header (PE32+ and PE32), the data directories
// and the section table; mapping RVAs to file offsets; and on top of that the
// export names, the imported DLLs and the delay-loaded DLLs. Every read is
// bounds-checked: the bytes come from files users hand us. Pure C++ (no
// POSIX, no Windows headers), so it builds wherever the tool does.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

const uint16_t pe_machine_amd64 = 0x8664;
const uint16_t pe_machine_i386 = 0x014C;
const uint16_t pe_characteristic_executable = 0x0002;
const uint16_t pe_characteristic_dll = 0x2000;
const uint16_t pe_magic_pe32 = 0x10B;
const uint16_t pe_magic_pe32_plus = 0x20B;
const uint16_t pe_subsystem_windows_gui = 2;
const uint16_t pe_subsystem_windows_console = 3;

// Indexes into the data directories.
const unsigned pe_directory_export = 0;
const unsigned pe_directory_import = 1;
const unsigned pe_directory_resource = 2;
const unsigned pe_directory_security = 4;
const unsigned pe_directory_base_relocation = 5;
const unsigned pe_directory_delay_import = 13;

// Sizes and field offsets of the fixed structures, for callers that patch
// headers in place. Optional-header offsets count from its first byte.
const size_t pe_file_header_bytes = 20;
const size_t pe_file_header_section_count_at = 2;
const size_t pe_optional_size_of_initialized_data_at = 8;
const size_t pe_section_header_bytes = 40;
const size_t pe_data_directory_bytes = 8;
const size_t pe_optional_size_of_image_at = 56;
const size_t pe_optional_size_of_headers_at = 60;
const size_t pe_optional_checksum_at = 64;
const size_t pe_optional_subsystem_at = 68;
const size_t pe_optional_dll_characteristics_at = 70;
// Where the data directories begin: after NumberOfRvaAndSizes.
const size_t pe_optional_directories_at_pe32_plus = 112;
const size_t pe_optional_directories_at_pe32 = 96;

struct pe_data_directory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

struct pe_section {
    std::string name;  // up to 8 bytes, without the padding zeros
    uint32_t virtual_size = 0;
    uint32_t virtual_address = 0;
    uint32_t raw_size = 0;    // SizeOfRawData
    uint32_t raw_offset = 0;  // PointerToRawData
    uint32_t characteristics = 0;
    size_t header_offset = 0;  // file offset of this section's 40-byte header
};

// A parsed PE file. It points into the caller's bytes, which must outlive it
// and stay unchanged while it is used.
struct pe_image {
    const unsigned char *bytes = nullptr;
    size_t size = 0;

    size_t file_header_offset = 0;  // just after "PE\0\0"
    size_t optional_header_offset = 0;
    size_t section_table_offset = 0;

    // File header.
    uint16_t machine = 0;
    uint16_t section_count = 0;
    uint32_t time_date_stamp = 0;
    uint16_t optional_header_size = 0;
    uint16_t characteristics = 0;
    uint32_t symbol_table_offset = 0;  // PointerToSymbolTable: 0 when stripped
    uint32_t symbol_count = 0;

    // Optional header.
    uint16_t magic = 0;  // pe_magic_pe32_plus or pe_magic_pe32
    uint32_t entry_point_rva = 0;
    uint64_t image_base = 0;
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint32_t size_of_image = 0;
    uint32_t size_of_headers = 0;
    uint32_t checksum = 0;
    uint16_t subsystem = 0;
    uint16_t dll_characteristics = 0;

    std::vector<pe_data_directory> directories;  // NumberOfRvaAndSizes of them, at most 16
    std::vector<pe_section> sections;
};

// Parses the headers and the section table of the size bytes at bytes. On
// failure returns false with the reason in *reason, worded to follow a file
// name ("is not a PE file", "has a damaged section table").
bool parse_pe_image(const void *bytes, size_t size, pe_image *image, std::string *reason);

bool pe_is_dll(const pe_image &image);

// The data directory at index, or an empty one when the file has fewer.
pe_data_directory pe_directory(const pe_image &image, unsigned index);

// File offset of the byte range [rva, rva + length): true only when the
// whole range lies in the file's bytes of one section, or in the headers.
bool pe_file_offset(const pe_image &image, uint32_t rva, uint32_t length, size_t *offset);

// The zero-terminated text at rva, at most max_length bytes before its
// terminator; false when it does not end inside the same mapped range.
bool pe_read_text(const pe_image &image, uint32_t rva, size_t max_length, std::string *text);

// The names in the export table, in the table's order (empty when the file
// exports nothing). False with a reason when the table is damaged.
bool read_pe_export_names(const pe_image &image, std::vector<std::string> *names, std::string *reason);

// The DLL names of the import table and of the delay-load table, in table
// order, as written in the file. False with a reason when a table is damaged.
bool read_pe_imported_dlls(const pe_image &image, std::vector<std::string> *dlls, std::string *reason);
bool read_pe_delay_imported_dlls(const pe_image &image, std::vector<std::string> *dlls, std::string *reason);

// One base relocation: the RVA of the bytes the loader adjusts and the
// relocation's type (IMAGE_REL_BASED_*, 10 for a 64-bit address).
struct pe_base_relocation {
    uint32_t rva = 0;
    uint8_t type = 0;
};

// The base relocation table's entries in table order, without the padding
// entries (type 0) that round blocks to 32 bits. False with a reason when a
// block runs past the table or the mapped image, or is shorter than its
// header.
bool read_pe_base_relocations(const pe_image &image, std::vector<pe_base_relocation> *relocations,
                              std::string *reason);
