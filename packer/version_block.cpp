// parse_version_number / encode_version_block: see version_block.h. Each
// node of VS_VERSIONINFO is wLength, wValueLength, wType, a zero-terminated
// UTF-16 key, padding to 32 bits, the value, then its children, each on a
// 32-bit boundary.
#include "packer/version_block.h"

#include <stdlib.h>
#include <string.h>

#include "packer/little_endian.h"

namespace {

// VS_FIXEDFILEINFO values.
const uint32_t fixed_info_signature = 0xFEEF04BDu;
const uint32_t fixed_info_structure_version = 0x00010000u;
const uint32_t file_flags_mask = 0x3Fu;             // VS_FFI_FILEFLAGSMASK
const uint32_t file_os_nt_windows32 = 0x00040004u;  // VOS_NT_WINDOWS32
const uint32_t file_type_application = 1;           // VFT_APP
const size_t fixed_info_bytes = 52;
// Nodes: wType 1 for text values, 0 for binary ones.
const uint16_t block_text = 1;
const uint16_t block_binary = 0;
// The language-neutral table: language 0000, code page 1200 (UTF-16).
const char16_t string_table_key[] = u"000004b0";
const uint16_t unicode_code_page = 1200;
const uint16_t neutral_language = 0;

void append_text(std::string *out, const std::u16string &text)
{
    for (char16_t unit : text)
        append_u16(out, unit);
    append_u16(out, 0);
}

uint32_t version_high(const uint16_t parts[4])
{
    return (uint32_t)parts[0] << 16 | parts[1];
}

uint32_t version_low(const uint16_t parts[4])
{
    return (uint32_t)parts[2] << 16 | parts[3];
}

// One node of the version information tree: wLength, wValueLength, wType,
// the key with its terminator, padding to 32 bits, the value, then the
// children, each starting on a 32-bit boundary. wLength covers all of it
// but the padding after the last child; value_length counts bytes for
// binary values and UTF-16 units for text.
bool version_node(const std::u16string &key, const std::string &value, size_t value_length, uint16_t type,
                  const std::vector<std::string> &children, std::string *block, std::string *error)
{
    std::string out;
    append_u16(&out, 0);  // wLength, set below
    append_u16(&out, (uint32_t)value_length);
    append_u16(&out, type);
    append_text(&out, key);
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

bool encode_version_block(const version_details &version, std::string *block, std::string *error)
{
    std::string fixed;
    append_u32(&fixed, fixed_info_signature);
    append_u32(&fixed, fixed_info_structure_version);
    append_u32(&fixed, version_high(version.file_version));
    append_u32(&fixed, version_low(version.file_version));
    append_u32(&fixed, version_high(version.product_version));
    append_u32(&fixed, version_low(version.product_version));
    append_u32(&fixed, file_flags_mask);
    append_u32(&fixed, 0);  // no flags: not a debug, pre-release or patched build
    append_u32(&fixed, file_os_nt_windows32);
    append_u32(&fixed, file_type_application);
    append_u32(&fixed, 0);  // subtype
    append_u32(&fixed, 0);  // file date, high
    append_u32(&fixed, 0);  // file date, low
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
        append_text(&value, entry.second);
        if (!version_node(entry.first, value, entry.second.size() + 1, block_text, {}, &string_block, error))
            return false;
        strings.push_back(string_block);
    }
    std::string table, string_file_info, translation, var, var_file_info;
    if (!version_node(string_table_key, "", 0, block_text, strings, &table, error) ||
        !version_node(u"StringFileInfo", "", 0, block_text, {table}, &string_file_info, error))
        return false;
    append_u16(&translation, neutral_language);
    append_u16(&translation, unicode_code_page);
    if (!version_node(u"Translation", translation, translation.size(), block_binary, {}, &var, error) ||
        !version_node(u"VarFileInfo", "", 0, block_text, {var}, &var_file_info, error))
        return false;
    return version_node(u"VS_VERSION_INFO", fixed, fixed.size(), block_binary, {string_file_info, var_file_info},
                         block, error);
}
