// Fuzzes the PE reader (packer/pe_reader), which ombrix-pack runs over every
// DLL and executable a user hands it. Two kinds of input:
//
// - Mode byte even: the rest is a file. It is parsed and every table read;
//   AddressSanitizer sees any read outside the exactly-sized copy, and what
//   comes back must be sane: mapped offsets inside the file, DLL names
//   non-empty, no name with a zero byte or longer than the reader's limits.
// - Mode byte odd: a layout. A flags byte (bit 0 PE32+, bit 1 RVA-based
//   delay-load descriptors), then three name lists (imports, delay-loaded
//   DLLs, exports), each a count byte (taken mod 9) and that many texts
//   ended by 0x00. A synthetic file is built from them (tests/support/
//   pe_builder.h) and must read back exactly as built. Then every further
//   three bytes damage it (a 16-bit offset, taken mod the size, and a byte
//   value), and the damaged file is read as in the first mode.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "packer/pe_reader.h"
#include "tests/support/pe_builder.h"

namespace {

// Longer than the reader accepts for a DLL name would be a refusal, not a
// read-back mismatch; built names stay well inside it.
const size_t max_built_name_bytes = 200;
const size_t max_names_per_table = 8;

void check_names(const std::vector<std::string> &names, bool dll_names, size_t max_length)
{
    for (const std::string &name : names) {
        REQUIRE(name.find('\0') == std::string::npos);
        REQUIRE(name.size() <= max_length);
        if (dll_names)
            REQUIRE(!name.empty());
    }
}

// Reads everything from a file of exactly size bytes (a heap copy, so a
// read past it is AddressSanitizer's to see).
void read_file(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> copy(data, data + size);
    pe_image image;
    std::string reason;
    if (!parse_pe_image(copy.data(), copy.size(), &image, &reason)) {
        REQUIRE(!reason.empty());
        return;
    }
    REQUIRE(image.sections.size() == image.section_count);
    REQUIRE(image.directories.size() <= 16);
    REQUIRE(image.section_table_offset + (uint64_t)image.section_count * pe_section_header_bytes <= size);
    for (const pe_section &s : image.sections) {
        size_t offset = 0;
        if (pe_file_offset(image, s.virtual_address, 1, &offset))
            REQUIRE(offset < size);
    }
    std::vector<std::string> names;
    if (read_pe_imported_dlls(image, &names, &reason))
        check_names(names, true, 1024);
    else
        REQUIRE(!reason.empty());
    if (read_pe_delay_imported_dlls(image, &names, &reason))
        check_names(names, true, 1024);
    else
        REQUIRE(!reason.empty());
    if (read_pe_export_names(image, &names, &reason))
        check_names(names, false, 65536);
    else
        REQUIRE(!reason.empty());
}

std::vector<std::string> take_names(fuzz_input *input, bool non_empty)
{
    std::vector<std::string> names;
    size_t count = take_byte(input) % (max_names_per_table + 1);
    for (size_t i = 0; i < count; i++) {
        std::string name;
        while (input_left(input)) {
            uint8_t byte = take_byte(input);
            if (byte == 0)
                break;
            if (name.size() < max_built_name_bytes)
                name.push_back((char)byte);
        }
        if (non_empty && name.empty())
            name = "x.dll";
        names.push_back(name);
    }
    return names;
}

void check_layout(fuzz_input *input)
{
    uint8_t flags = take_byte(input);
    bool pe32_plus = (flags & 1) != 0, rva_based = (flags & 2) != 0 || pe32_plus;
    std::vector<std::string> imports = take_names(input, true);
    std::vector<std::string> delayed = take_names(input, true);
    std::vector<std::string> exports = take_names(input, false);

    pe_builder::image pe;
    pe.pe32_plus = pe32_plus;
    pe.image_base = pe32_plus ? 0x180000000ull : 0x400000;
    if (!imports.empty())
        pe_builder::add_imports(&pe, imports);
    if (!delayed.empty())
        pe_builder::add_delay_imports(&pe, delayed, rva_based);
    if (!exports.empty())
        pe_builder::add_exports(&pe, "fuzz.dll", exports);
    std::string file = pe.build();

    pe_image image;
    std::string reason;
    REQUIRE(parse_pe_image(file.data(), file.size(), &image, &reason));
    std::vector<std::string> names;
    REQUIRE(read_pe_imported_dlls(image, &names, &reason) && names == imports);
    REQUIRE(read_pe_delay_imported_dlls(image, &names, &reason) && names == delayed);
    REQUIRE(read_pe_export_names(image, &names, &reason) && names == exports);

    while (input_left(input)) {
        size_t at = (size_t)take_number(input, 2) % file.size();
        file[at] = (char)take_byte(input);
    }
    read_file((const uint8_t *)file.data(), file.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    if ((data[0] & 1) == 0) {
        read_file(data + 1, size - 1);
        return 0;
    }
    fuzz_input input = {data, size, 1};
    check_layout(&input);
    return 0;
}
