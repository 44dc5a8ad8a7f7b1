// encode_version_resource: each node of VS_VERSIONINFO is wLength,
// wValueLength, wType, a zero-terminated UTF-16 key, padding to 32 bits,
// the value, then its children, each starting on 32 bits. A node's wLength
// counts its children but not the padding after its last byte.
#include "packer/version_resource.h"

#include "packer/little_endian.h"
#include "packer/payload_writer.h"

namespace {

// VS_FIXEDFILEINFO values.
const uint32_t fixed_info_signature = 0xFEEF04BD;
const uint32_t fixed_info_structure_version = 0x00010000;
const uint32_t fixed_info_flags_mask = 0x3F;       // VS_FFI_FILEFLAGSMASK
const uint32_t file_os_nt_windows32 = 0x00040004;  // VOS_NT_WINDOWS32
const uint32_t file_type_application = 1;          // VFT_APP
// The one string table: language neutral (0000), Unicode code page 1200
// (04B0); VarFileInfo's Translation names the same pair.
const char string_table_key[] = "000004b0";
const uint16_t translation_language = 0x0000;
const uint16_t translation_code_page = 1200;
// wType: 0 for binary values, 1 for text.
const uint16_t type_binary = 0, type_text = 1;
// wLength and wValueLength are 16-bit.
const size_t max_node_bytes = 0xFFFF;

void append_text(std::string *out, const std::u16string &text)
{
    for (char16_t unit : text)
        append_u16(out, unit);
    append_u16(out, 0);
}

std::u16string ascii_units(const std::string &text)
{
    std::u16string units;
    for (unsigned char c : text)
        units.push_back((char16_t)c);
    return units;
}

// One node; value_length is in the node type's unit (bytes for binary
// values, UTF-16 units with the terminator for text). False when the node
// outgrows its 16-bit length.
bool node(const std::u16string &key, uint16_t type, const std::string &value, size_t value_length,
          const std::vector<std::string> &children, std::string *out)
{
    std::string bytes;
    append_u16(&bytes, 0);  // wLength, set below
    append_u16(&bytes, (uint32_t)value_length);
    append_u16(&bytes, type);
    append_text(&bytes, key);
    pad_to(&bytes, 4);
    bytes += value;
    for (const std::string &child : children) {
        pad_to(&bytes, 4);
        bytes += child;
    }
    if (bytes.size() > max_node_bytes)
        return false;
    set_u16(&bytes, 0, (uint32_t)bytes.size());
    *out = bytes;
    return true;
}

uint32_t high_word_first(const uint16_t parts[4], int pair)
{
    return (uint32_t)parts[2 * pair] << 16 | parts[2 * pair + 1];
}

}  // namespace

bool parse_four_part_version(const std::string &text, uint16_t parts[4])
{
    uint16_t values[4] = {0, 0, 0, 0};
    size_t at = 0;
    for (int i = 0; i < 4; i++) {
        size_t start = at;
        unsigned long value = 0;
        // Six digits at most: no overflow, and anything longer fails below.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 6)
            value = value * 10 + (unsigned long)(text[at++] - '0');
        if (at == start || value > 65535)
            return false;
        values[i] = (uint16_t)value;
        if (at == text.size()) {
            for (int k = 0; k < 4; k++)
                parts[k] = values[k];
            return true;
        }
        if (text[at] != '.' || i == 3)
            return false;
        at++;
    }
    return false;
}

bool encode_version_resource(const version_information &version, std::string *bytes, std::string *error)
{
    std::string fixed;
    append_u32(&fixed, fixed_info_signature);
    append_u32(&fixed, fixed_info_structure_version);
    append_u32(&fixed, high_word_first(version.file_version, 0));
    append_u32(&fixed, high_word_first(version.file_version, 1));
    append_u32(&fixed, high_word_first(version.product_version, 0));
    append_u32(&fixed, high_word_first(version.product_version, 1));
    append_u32(&fixed, fixed_info_flags_mask);
    append_u32(&fixed, 0);  // no flags: not a debug, pre-release or patched build
    append_u32(&fixed, file_os_nt_windows32);
    append_u32(&fixed, file_type_application);
    append_u32(&fixed, 0);  // subtype
    append_u32(&fixed, 0);  // no file date: the same inputs give the same bytes
    append_u32(&fixed, 0);

    const char too_long[] = "the version information is too long (at most 65535 bytes)";
    std::vector<std::string> strings;
    for (const auto &entry : version.strings) {
        std::u16string value;
        if (entry.first.empty()) {
            *error = "a version information text has an empty key";
            return false;
        }
        if (!utf8_to_utf16(entry.second, &value)) {
            *error = "the " + entry.first + " text is not valid UTF-8";
            return false;
        }
        // VerQueryValueW hands a text out up to its first zero unit.
        if (value.find(u'\0') != std::u16string::npos) {
            *error = "the " + entry.first + " text holds a zero character";
            return false;
        }
        if (value.size() > max_version_string_units) {
            *error = "the " + entry.first + " text is longer than " + std::to_string(max_version_string_units) +
                     " characters";
            return false;
        }
        std::string text, string_node;
        append_text(&text, value);
        if (!node(ascii_units(entry.first), type_text, text, value.size() + 1, {}, &string_node)) {
            *error = too_long;
            return false;
        }
        strings.push_back(string_node);
    }
    std::string table, string_info, translation, var, var_info;
    append_u16(&translation, translation_language);
    append_u16(&translation, translation_code_page);
    if (!node(ascii_units(string_table_key), type_text, "", 0, strings, &table) ||
        !node(ascii_units("StringFileInfo"), type_text, "", 0, {table}, &string_info) ||
        !node(ascii_units("Translation"), type_binary, translation, translation.size(), {}, &var) ||
        !node(ascii_units("VarFileInfo"), type_text, "", 0, {var}, &var_info) ||
        !node(ascii_units("VS_VERSION_INFO"), type_binary, fixed, fixed.size(), {string_info, var_info}, bytes)) {
        *error = too_long;
        return false;
    }
    return true;
}
