// encode_version_information / encode_icon_group / build_resource_section:
// see resource_section.h. The tree is the usual three levels (type, id,
// language), ids ascending at each level as the loader's binary search
// needs; all directories come first, then the data entries, then the data,
// each piece of data 8-byte aligned.
#include "packer/resource_section.h"

#include <stdlib.h>
#include <string.h>


namespace {

const uint16_t neutral_language = 0;
const uint16_t resource_id_one = 1;

// Sizes of the PE resource structures.
const size_t directory_bytes = 16;        // IMAGE_RESOURCE_DIRECTORY
const size_t directory_entry_bytes = 8;   // IMAGE_RESOURCE_DIRECTORY_ENTRY
const size_t data_entry_bytes = 16;       // IMAGE_RESOURCE_DATA_ENTRY
const uint32_t subdirectory_flag = 0x80000000u;
const size_t data_alignment_bytes = 8;

// VS_FIXEDFILEINFO values.
const uint32_t fixed_info_signature = 0xFEEF04BDu;
const uint32_t fixed_info_structure_version = 0x00010000u;
const uint32_t file_flags_mask = 0x3Fu;      // VS_FFI_FILEFLAGSMASK
const uint32_t file_os_nt_windows32 = 0x00040004u;  // VOS_NT_WINDOWS32
const uint32_t file_type_application = 1;    // VFT_APP
const size_t fixed_info_bytes = 52;
// Version blocks: wType 1 for text values, 0 for binary ones.
const uint16_t block_text = 1;
const uint16_t block_binary = 0;
// The language-neutral table: language 0000, code page 1200 (UTF-16).
const char16_t string_table_key[] = u"000004b0";
const uint16_t unicode_code_page = 1200;

// PNG: signature, then the IHDR chunk (length, type, width, height, depth,
// colour type).
const unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const size_t png_header_bytes = 26;
const uint32_t largest_icon_pixels = 256;  // the group entry's byte holds 1..255, 0 for 256

void put_u16(std::string *out, uint32_t value)
{
    out->push_back((char)(value & 0xFF));
    out->push_back((char)((value >> 8) & 0xFF));
}

void put_u32(std::string *out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out->push_back((char)((value >> (8 * i)) & 0xFF));
}

void set_u16(std::string *out, size_t offset, uint32_t value)
{
    (*out)[offset] = (char)(value & 0xFF);
    (*out)[offset + 1] = (char)((value >> 8) & 0xFF);
}

void put_text(std::string *out, const std::u16string &text)
{
    for (char16_t unit : text)
        put_u16(out, unit);
    put_u16(out, 0);
}

void pad_to(std::string *out, size_t alignment)
{
    while (out->size() % alignment != 0)
        out->push_back('\0');
}

uint32_t version_high(const uint16_t parts[4])
{
    return (uint32_t)parts[0] << 16 | parts[1];
}

uint32_t version_low(const uint16_t parts[4])
{
    return (uint32_t)parts[2] << 16 | parts[3];
}

// One block of the version information tree: wLength, wValueLength, wType,
// the key with its terminator, padding to 32 bits, the value, then the
// children, each starting on a 32-bit boundary. wLength covers all of it
// but the padding after the last child; value_length counts bytes for
// binary values and UTF-16 units for text.
bool version_block(const std::u16string &key, const std::string &value, size_t value_length, uint16_t type,
                   const std::vector<std::string> &children, std::string *block, std::string *error)
{
    std::string out;
    put_u16(&out, 0);  // wLength, set below
    put_u16(&out, (uint32_t)value_length);
    put_u16(&out, type);
    put_text(&out, key);
    pad_to(&out, 4);
    out += value;
    for (const std::string &child : children) {
        pad_to(&out, 4);
        out += child;
    }
    if (out.size() > 0xFFFF || value_length > 0xFFFF) {
        *error = "the version information is too long (at most 65535 bytes)";
        return false;
    }
    set_u16(&out, 0, (uint32_t)out.size());
    *block = out;
    return true;
}

bool has_zero_unit(const std::u16string &text)
{
    return text.find(u'\0') != std::u16string::npos;
}

struct png_facts {
    uint32_t width, height, bits_per_pixel;
};

bool read_png_header(const std::string &png, png_facts *facts)
{
    if (png.size() < png_header_bytes || memcmp(png.data(), png_signature, sizeof png_signature) != 0 ||
        png.compare(12, 4, "IHDR") != 0)
        return false;
    auto big_endian = [&](size_t at) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(png.data()) + at;
        return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    };
    facts->width = big_endian(16);
    facts->height = big_endian(20);
    uint32_t depth = (unsigned char)png[24];
    uint32_t channels = 0;
    switch ((unsigned char)png[25]) {
    case 0: channels = 1; break;  // grey
    case 2: channels = 3; break;  // RGB
    case 3: channels = 1; break;  // palette index
    case 4: channels = 2; break;  // grey and alpha
    case 6: channels = 4; break;  // RGBA
    default: return false;
    }
    facts->bits_per_pixel = depth * channels;
    return true;
}

struct resource {
    uint16_t type, id;
    const std::string *data;
};

}  // namespace

bool parse_version_number(const std::string &text, uint16_t parts[4])
{
    uint16_t parsed[4];
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        size_t end = i < 3 ? text.find('.', at) : text.size();
        if (end == std::string::npos)
            return false;
        std::string part = text.substr(at, end - at);
        // Five digits at most: no overflow below, and 99999 fails the range.
        if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        unsigned long value = strtoul(part.c_str(), nullptr, 10);
        if (value > 0xFFFF)
            return false;
        parsed[i] = (uint16_t)value;
        at = end + 1;
    }
    memcpy(parts, parsed, sizeof parsed);
    return true;
}

bool encode_version_information(const version_information &version, std::string *block, std::string *error)
{
    std::string fixed;
    put_u32(&fixed, fixed_info_signature);
    put_u32(&fixed, fixed_info_structure_version);
    put_u32(&fixed, version_high(version.file_version));
    put_u32(&fixed, version_low(version.file_version));
    put_u32(&fixed, version_high(version.product_version));
    put_u32(&fixed, version_low(version.product_version));
    put_u32(&fixed, file_flags_mask);
    put_u32(&fixed, 0);  // no flags: not a debug, pre-release or patched build
    put_u32(&fixed, file_os_nt_windows32);
    put_u32(&fixed, file_type_application);
    put_u32(&fixed, 0);  // subtype
    put_u32(&fixed, 0);  // file date, high
    put_u32(&fixed, 0);  // file date, low
    if (fixed.size() != fixed_info_bytes) {
        *error = "internal error: fixed file information of the wrong size";
        return false;
    }

    std::vector<std::string> strings;
    for (const auto &entry : version.strings) {
        if (entry.first.empty() || has_zero_unit(entry.first) || has_zero_unit(entry.second)) {
            *error = "a version information text is empty or holds a zero character";
            return false;
        }
        std::string value, string_block;
        put_text(&value, entry.second);
        if (!version_block(entry.first, value, entry.second.size() + 1, block_text, {}, &string_block, error))
            return false;
        strings.push_back(string_block);
    }
    std::string table, string_file_info, translation, var, var_file_info;
    if (!version_block(string_table_key, "", 0, block_text, strings, &table, error) ||
        !version_block(u"StringFileInfo", "", 0, block_text, {table}, &string_file_info, error))
        return false;
    put_u16(&translation, neutral_language);
    put_u16(&translation, unicode_code_page);
    if (!version_block(u"Translation", translation, translation.size(), block_binary, {}, &var, error) ||
        !version_block(u"VarFileInfo", "", 0, block_text, {var}, &var_file_info, error))
        return false;
    return version_block(u"VS_VERSION_INFO", fixed, fixed.size(), block_binary, {string_file_info, var_file_info},
                         block, error);
}

bool encode_icon_group(const std::vector<std::string> &pngs, std::string *group, std::string *error)
{
    if (pngs.empty() || pngs.size() > 0xFFFF) {
        *error = "an icon group needs between 1 and 65535 images";
        return false;
    }
    std::string out;
    put_u16(&out, 0);  // reserved
    put_u16(&out, 1);  // type: icon
    put_u16(&out, (uint32_t)pngs.size());
    for (size_t i = 0; i < pngs.size(); ++i) {
        png_facts facts;
        if (!read_png_header(pngs[i], &facts)) {
            *error = "icon image " + std::to_string(i + 1) + " is not a PNG image";
            return false;
        }
        if (facts.width == 0 || facts.height == 0 || facts.width > largest_icon_pixels ||
            facts.height > largest_icon_pixels) {
            *error = "icon image " + std::to_string(i + 1) + " is " + std::to_string(facts.width) + "x" +
                     std::to_string(facts.height) + " pixels; icons are 1 to 256 pixels wide and high";
            return false;
        }
        out.push_back((char)(facts.width % 256));  // 0 stands for 256
        out.push_back((char)(facts.height % 256));
        out.push_back(0);  // no palette
        out.push_back(0);  // reserved
        put_u16(&out, 1);  // planes
        put_u16(&out, facts.bits_per_pixel);
        put_u32(&out, (uint32_t)pngs[i].size());
        put_u16(&out, (uint32_t)(i + 1));  // RT_ICON id
    }
    *group = out;
    return true;
}

bool build_resource_section(const executable_resources &resources, uint32_t section_rva, std::string *section,
                            std::string *error)
{
    if (resources.manifest.empty()) {
        *error = "no manifest to write";
        return false;
    }
    std::string group, version;
    if (!encode_icon_group(resources.icon_pngs, &group, error))
        return false;
    if (resources.has_version_information && !encode_version_information(resources.version, &version, error))
        return false;

    // In (type, id) order, which is the order of the tree.
    std::vector<resource> list;
    for (size_t i = 0; i < resources.icon_pngs.size(); ++i)
        list.push_back({resource_type_icon, (uint16_t)(i + 1), &resources.icon_pngs[i]});
    list.push_back({resource_type_group_icon, resource_id_one, &group});
    if (resources.has_version_information)
        list.push_back({resource_type_version, resource_id_one, &version});
    list.push_back({resource_type_manifest, resource_id_one, &resources.manifest});

    // The types in order, each with the number of its ids.
    std::vector<std::pair<uint16_t, size_t>> types;
    for (const resource &r : list) {
        if (types.empty() || types.back().first != r.type)
            types.push_back({r.type, 0});
        ++types.back().second;
    }

    // Where everything goes: the root, one directory per type, one per
    // (type, id) for its single language, then the data entries and the data.
    size_t root_bytes = directory_bytes + types.size() * directory_entry_bytes;
    size_t type_directories_bytes = 0;
    for (const auto &type : types)
        type_directories_bytes += directory_bytes + type.second * directory_entry_bytes;
    size_t language_directory_bytes = directory_bytes + directory_entry_bytes;
    size_t data_entries_at = root_bytes + type_directories_bytes + list.size() * language_directory_bytes;
    size_t data_at = data_entries_at + list.size() * data_entry_bytes;

    std::string out;
    auto put_directory = [&](size_t entries) {
        put_u32(&out, 0);  // characteristics
        put_u32(&out, 0);  // time stamp: none, for reproducible output
        put_u16(&out, 0);  // major version
        put_u16(&out, 0);  // minor version
        put_u16(&out, 0);  // named entries
        put_u16(&out, (uint32_t)entries);
    };

    put_directory(types.size());
    size_t next_type_directory = root_bytes;
    for (const auto &type : types) {
        put_u32(&out, type.first);
        put_u32(&out, subdirectory_flag | (uint32_t)next_type_directory);
        next_type_directory += directory_bytes + type.second * directory_entry_bytes;
    }
    size_t next_language_directory = root_bytes + type_directories_bytes;
    for (const auto &type : types) {
        put_directory(type.second);
        for (const resource &r : list) {
            if (r.type != type.first)
                continue;
            put_u32(&out, r.id);
            put_u32(&out, subdirectory_flag | (uint32_t)next_language_directory);
            next_language_directory += language_directory_bytes;
        }
    }
    for (size_t i = 0; i < list.size(); ++i) {
        put_directory(1);
        put_u32(&out, neutral_language);
        put_u32(&out, (uint32_t)(data_entries_at + i * data_entry_bytes));
    }

    std::string data;
    std::vector<size_t> data_offsets;
    for (const resource &r : list) {
        pad_to(&data, data_alignment_bytes);
        data_offsets.push_back(data_at + data.size());
        data += *r.data;
    }
    if ((uint64_t)section_rva + data_at + data.size() > 0xFFFFFFFFull) {
        *error = "the resources do not fit in the image's 32-bit address range";
        return false;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        put_u32(&out, section_rva + (uint32_t)data_offsets[i]);
        put_u32(&out, (uint32_t)list[i].data->size());
        put_u32(&out, 0);  // code page of the data: none
        put_u32(&out, 0);  // reserved
    }
    out += data;
    *section = out;
    return true;
}
