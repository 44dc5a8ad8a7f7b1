// parse_pe_image, pe_file_offset, pe_read_text and the table readers. Field
// offsets follow the PE/COFF layout; every multi-byte field is read
// little-endian byte by byte, so the code is independent of the host's byte
// order and alignment. Sizes are added in 64 bits, so no offset wraps.
#include "packer/pe_reader.h"

#include <string.h>

namespace {

const uint16_t dos_magic = 0x5A4D;           // "MZ"
const uint32_t pe_signature = 0x00004550;    // "PE\0\0"
const size_t dos_header_bytes = 64;
const size_t dos_new_header_at = 0x3C;       // e_lfanew
const size_t optional_fixed_pe32_plus = 112;  // up to and with NumberOfRvaAndSizes
const size_t optional_fixed_pe32 = 96;
const unsigned max_data_directories = 16;
const size_t import_descriptor_bytes = 20;
const size_t delay_descriptor_bytes = 32;
const size_t export_directory_bytes = 40;
// Bounds on tables that the format leaves open, so that a crafted file (many
// sections aliasing the same bytes) cannot make a walk run for long. Real
// programs import from a few dozen DLLs and have names far shorter.
const size_t max_table_dlls = 4096;
const size_t max_dll_name_bytes = 1024;
const size_t max_export_name_bytes = 65536;
const size_t relocation_block_header_bytes = 8;  // page RVA, block size
const uint8_t relocation_padding = 0;            // IMAGE_REL_BASED_ABSOLUTE
// A block covers one 4 KiB page: one entry per 12-bit offset at the most.
const size_t max_relocation_block_bytes = relocation_block_header_bytes + 2 * 4096;
// Delay-load descriptors whose attribute bit 0 is set hold RVAs; older
// linkers wrote virtual addresses (image base + RVA) instead.
const uint32_t delay_attribute_rva_based = 1;

uint16_t le16(const unsigned char *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

uint32_t le32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint64_t le64(const unsigned char *p)
{
    return (uint64_t)le32(p) | (uint64_t)le32(p + 4) << 32;
}

bool in_file(const pe_image &image, uint64_t offset, uint64_t length)
{
    return offset <= image.size && length <= image.size - offset;
}

// Where an RVA lies: its file offset, how many bytes from there the file
// holds for it, and how many the loader maps from there. Bytes past the
// section's raw data but inside its mapped span read as zero; bytes that the
// raw data promises but the file lacks (a cut-off file) cannot be read.
struct rva_run {
    uint64_t offset = 0;
    uint64_t file_bytes = 0;
    uint64_t mapped_bytes = 0;
    bool cut_off = false;
};

bool locate(const pe_image &image, uint32_t rva, rva_run *run)
{
    for (const pe_section &s : image.sections) {
        // A section with no VirtualSize maps its raw size.
        uint64_t span = s.virtual_size != 0 ? s.virtual_size : s.raw_size;
        if (rva < s.virtual_address || rva - s.virtual_address >= span)
            continue;
        uint64_t delta = rva - s.virtual_address;
        uint64_t raw_left = s.raw_size > delta ? s.raw_size - delta : 0;
        uint64_t offset = (uint64_t)s.raw_offset + delta;
        uint64_t file_left = offset < image.size ? image.size - offset : 0;
        run->offset = offset;
        run->file_bytes = raw_left < file_left ? raw_left : file_left;
        run->cut_off = raw_left > file_left;
        run->mapped_bytes = span - delta;
        return true;
    }
    // The headers are mapped at RVA 0 as they lie in the file.
    if (rva < image.size_of_headers) {
        uint64_t file_left = rva < image.size ? image.size - rva : 0;
        uint64_t header_left = image.size_of_headers - rva;
        run->offset = rva;
        run->file_bytes = header_left < file_left ? header_left : file_left;
        run->cut_off = header_left > file_left;
        run->mapped_bytes = header_left;
        return true;
    }
    return false;
}

// n bytes as the loader would map them at rva, zeros past the raw data.
bool read_mapped(const pe_image &image, uint32_t rva, size_t n, unsigned char *out)
{
    rva_run run;
    if (!locate(image, rva, &run) || n > run.mapped_bytes)
        return false;
    size_t from_file = n <= run.file_bytes ? n : (size_t)run.file_bytes;
    if (from_file < n && run.cut_off)
        return false;
    if (from_file > 0)
        memcpy(out, image.bytes + run.offset, from_file);
    memset(out + from_file, 0, n - from_file);
    return true;
}

// RVA plus a byte count, or false when it would leave the 32-bit space.
bool advance(uint32_t rva, uint64_t by, uint32_t *result)
{
    uint64_t sum = (uint64_t)rva + by;
    if (sum > UINT32_MAX)
        return false;
    *result = (uint32_t)sum;
    return true;
}

bool read_dll_name(const pe_image &image, uint32_t rva, std::string *name)
{
    return pe_read_text(image, rva, max_dll_name_bytes, name) && !name->empty();
}

}  // namespace

bool parse_pe_image(const void *bytes, size_t size, pe_image *image, std::string *reason)
{
    *image = pe_image();
    image->bytes = (const unsigned char *)bytes;
    image->size = size;
    const unsigned char *b = image->bytes;

    if (size < dos_header_bytes || le16(b) != dos_magic) {
        *reason = "is not a PE file";
        return false;
    }
    uint64_t signature_at = le32(b + dos_new_header_at);
    if (!in_file(*image, signature_at, 4 + pe_file_header_bytes) || le32(b + signature_at) != pe_signature) {
        *reason = "is not a PE file";
        return false;
    }
    size_t header = (size_t)signature_at + 4;
    image->file_header_offset = header;
    image->machine = le16(b + header);
    image->section_count = le16(b + header + 2);
    image->time_date_stamp = le32(b + header + 4);
    image->optional_header_size = le16(b + header + 16);
    image->characteristics = le16(b + header + 18);
    image->symbol_table_offset = le32(b + header + 8);
    image->symbol_count = le32(b + header + 12);

    size_t optional = header + pe_file_header_bytes;
    image->optional_header_offset = optional;
    if (image->optional_header_size < 2 || !in_file(*image, optional, image->optional_header_size)) {
        *reason = "has a damaged optional header";
        return false;
    }
    const unsigned char *o = b + optional;
    image->magic = le16(o);
    size_t fixed = 0, directories_at = 0;
    if (image->magic == pe_magic_pe32_plus) {
        fixed = optional_fixed_pe32_plus;
        directories_at = pe_optional_directories_at_pe32_plus;
    } else if (image->magic == pe_magic_pe32) {
        fixed = optional_fixed_pe32;
        directories_at = pe_optional_directories_at_pe32;
    } else {
        *reason = "has an optional header of an unknown kind";
        return false;
    }
    if (image->optional_header_size < fixed) {
        *reason = "has a damaged optional header";
        return false;
    }
    image->entry_point_rva = le32(o + 16);
    // PE32 keeps BaseOfData where PE32+ widens ImageBase to 64 bits.
    image->image_base = image->magic == pe_magic_pe32_plus ? le64(o + 24) : le32(o + 28);
    image->section_alignment = le32(o + 32);
    image->file_alignment = le32(o + 36);
    image->size_of_image = le32(o + pe_optional_size_of_image_at);
    image->size_of_headers = le32(o + pe_optional_size_of_headers_at);
    image->checksum = le32(o + pe_optional_checksum_at);
    image->subsystem = le16(o + pe_optional_subsystem_at);
    image->dll_characteristics = le16(o + pe_optional_dll_characteristics_at);
    // The directories the header counts, as far as the optional header
    // holds them; the format defines 16.
    uint64_t declared = le32(o + directories_at - 4);
    uint64_t room = (image->optional_header_size - directories_at) / pe_data_directory_bytes;
    uint64_t count = declared < room ? declared : room;
    if (count > max_data_directories)
        count = max_data_directories;
    for (uint64_t i = 0; i < count; i++) {
        const unsigned char *d = o + directories_at + pe_data_directory_bytes * i;
        pe_data_directory directory;
        directory.rva = le32(d);
        directory.size = le32(d + 4);
        image->directories.push_back(directory);
    }

    size_t table = optional + image->optional_header_size;
    image->section_table_offset = table;
    if (!in_file(*image, table, (uint64_t)image->section_count * pe_section_header_bytes)) {
        *reason = "has a damaged section table";
        return false;
    }
    for (size_t i = 0; i < image->section_count; i++) {
        const unsigned char *s = b + table + pe_section_header_bytes * i;
        pe_section section;
        section.name.assign((const char *)s, strnlen((const char *)s, 8));
        section.virtual_size = le32(s + 8);
        section.virtual_address = le32(s + 12);
        section.raw_size = le32(s + 16);
        section.raw_offset = le32(s + 20);
        section.characteristics = le32(s + 36);
        section.header_offset = table + pe_section_header_bytes * i;
        image->sections.push_back(section);
    }
    return true;
}

bool pe_is_dll(const pe_image &image)
{
    return (image.characteristics & pe_characteristic_dll) != 0;
}

pe_data_directory pe_directory(const pe_image &image, unsigned index)
{
    return index < image.directories.size() ? image.directories[index] : pe_data_directory();
}

bool pe_file_offset(const pe_image &image, uint32_t rva, uint32_t length, size_t *offset)
{
    rva_run run;
    if (!locate(image, rva, &run) || length > run.file_bytes || run.offset > image.size)
        return false;
    *offset = (size_t)run.offset;
    return true;
}

bool pe_read_text(const pe_image &image, uint32_t rva, size_t max_length, std::string *text)
{
    rva_run run;
    if (!locate(image, rva, &run))
        return false;
    uint64_t look = run.file_bytes < (uint64_t)max_length + 1 ? run.file_bytes : (uint64_t)max_length + 1;
    const char *start = look > 0 ? (const char *)image.bytes + run.offset : "";
    const void *end = look > 0 ? memchr(start, 0, (size_t)look) : nullptr;
    if (end != nullptr) {
        text->assign(start, (const char *)end - start);
        return true;
    }
    // Past the raw data the mapped bytes are zeros: the text ends there.
    if (look == run.file_bytes && !run.cut_off && run.mapped_bytes > run.file_bytes && look <= max_length) {
        text->assign(start, (size_t)look);
        return true;
    }
    return false;
}

bool read_pe_export_names(const pe_image &image, std::vector<std::string> *names, std::string *reason)
{
    names->clear();
    pe_data_directory directory = pe_directory(image, pe_directory_export);
    if (directory.rva == 0)
        return true;
    unsigned char table[export_directory_bytes];
    if (!read_mapped(image, directory.rva, sizeof table, table)) {
        *reason = "has a damaged export table";
        return false;
    }
    uint32_t name_count = le32(table + 24), names_rva = le32(table + 32);
    size_t names_at = 0;
    if (name_count > 0 && ((uint64_t)name_count * 4 > UINT32_MAX ||
                           !pe_file_offset(image, names_rva, name_count * 4, &names_at))) {
        *reason = "has a damaged export table";
        return false;
    }
    for (uint32_t i = 0; i < name_count; i++) {
        std::string name;
        if (!pe_read_text(image, le32(image.bytes + names_at + 4 * (size_t)i), max_export_name_bytes, &name)) {
            *reason = "has a damaged export table";
            return false;
        }
        names->push_back(name);
    }
    return true;
}

bool read_pe_imported_dlls(const pe_image &image, std::vector<std::string> *dlls, std::string *reason)
{
    dlls->clear();
    pe_data_directory directory = pe_directory(image, pe_directory_import);
    if (directory.rva == 0)
        return true;
    *reason = "has a damaged import table";
    for (size_t i = 0;; i++) {
        uint32_t at = 0;
        unsigned char descriptor[import_descriptor_bytes];
        if (i > max_table_dlls || !advance(directory.rva, (uint64_t)i * import_descriptor_bytes, &at) ||
            !read_mapped(image, at, sizeof descriptor, descriptor))
            return false;
        // The loader stops at the first descriptor without a name or an
        // address table, not only at an all-zero one.
        uint32_t name_rva = le32(descriptor + 12), first_thunk = le32(descriptor + 16);
        if (name_rva == 0 || first_thunk == 0)
            break;
        std::string name;
        if (!read_dll_name(image, name_rva, &name))
            return false;
        dlls->push_back(name);
    }
    reason->clear();
    return true;
}

bool read_pe_delay_imported_dlls(const pe_image &image, std::vector<std::string> *dlls, std::string *reason)
{
    dlls->clear();
    pe_data_directory directory = pe_directory(image, pe_directory_delay_import);
    if (directory.rva == 0)
        return true;
    *reason = "has a damaged delay-load import table";
    for (size_t i = 0;; i++) {
        uint32_t at = 0;
        unsigned char descriptor[delay_descriptor_bytes];
        if (i > max_table_dlls || !advance(directory.rva, (uint64_t)i * delay_descriptor_bytes, &at) ||
            !read_mapped(image, at, sizeof descriptor, descriptor))
            return false;
        uint32_t attributes = le32(descriptor), name_field = le32(descriptor + 4);
        if (name_field == 0)
            break;
        uint64_t name_rva = name_field;
        if ((attributes & delay_attribute_rva_based) == 0) {
            if (name_field < image.image_base)
                return false;
            name_rva = name_field - image.image_base;
        }
        std::string name;
        if (name_rva > UINT32_MAX || !read_dll_name(image, (uint32_t)name_rva, &name))
            return false;
        dlls->push_back(name);
    }
    reason->clear();
    return true;
}

bool read_pe_base_relocations(const pe_image &image, std::vector<pe_base_relocation> *relocations,
                              std::string *reason)
{
    relocations->clear();
    pe_data_directory directory = pe_directory(image, pe_directory_base_relocation);
    if (directory.rva == 0 || directory.size == 0)
        return true;
    *reason = "has a damaged base relocation table";
    // Blocks follow one another to the end of the directory; each covers one
    // 4 KiB page with 16-bit entries (type in the top 4 bits, offset below).
    uint64_t done = 0;
    std::vector<unsigned char> block;
    while (done < directory.size) {
        uint32_t at = 0;
        unsigned char header[relocation_block_header_bytes];
        if (directory.size - done < sizeof header || !advance(directory.rva, done, &at) ||
            !read_mapped(image, at, sizeof header, header))
            return false;
        uint32_t page = le32(header), block_bytes = le32(header + 4);
        if (block_bytes < sizeof header || block_bytes > directory.size - done ||
            block_bytes > max_relocation_block_bytes)
            return false;
        block.resize(block_bytes);
        if (!read_mapped(image, at, block_bytes, block.data()))
            return false;
        for (size_t i = sizeof header; i + 2 <= block_bytes; i += 2) {
            uint16_t entry = le16(block.data() + i);
            pe_base_relocation relocation;
            relocation.type = (uint8_t)(entry >> 12);
            if (relocation.type == relocation_padding)
                continue;
            if (!advance(page, entry & 0x0FFFu, &relocation.rva))
                return false;
            relocations->push_back(relocation);
        }
        done += block_bytes;
    }
    reason->clear();
    return true;
}
