// encode_version_resource: each node of VS_VERSIONINFO is wLength,
// wValueLength, wType, a zero-terminated UTF-16 key, padding to 32 bits,
// the value, padding, then its children, each starting on 32 bits. A node's
// wLength counts its children but not the padding after its last byte.
#include "packer/version_resource.h"

#include <stdlib.h>

#include "packer/payload_writer.h"

namespace {

const uint32_t fixed_info_signature = 0xFEEF04BD;
const uint32_t fixed_info_structure_version = 0x00010000;
const uint32_t fixed_info_flags_mask = 0x3F;    // VS_FFI_FILEFLAGSMASK
const uint32_t file_os_nt_windows32 = 0x00040004;  // VOS_NT_WINDOWS32
const uint32_t file_type_application = 1;          // VFT_APP
// The one string table: language neutral (0000), Unicode code page 1200
// (04B0); VarFileInfo's Translation names the same pair.
const char string_table_key[] = "000004b0";
const uint16_t translation_language = 0x0000;
const uint16_t translation_code_page = 1200;
const uint16_t type_binary = 0, type_text = 1;

void put16(std::string *out, uint32_t value)
{
    out->push_back((char)(value & 0xFF));
    out->push_back((char)((value >> 8) & 0xFF));
}

void put32(std::string *out, uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void pad32(std::string *out)
{
    while (out->size() % 4 != 0)
        out->push_back('\0');
}

std::string utf16_bytes(const std::u16string &text)
{
    std::string out;
    for (char16_t unit : text)
        put16(&out, unit);
    put16(&out, 0);
    return out;
}

std::u16string ascii_units(const char *text)
{
    std::u16string units;
    for (; *text; text++)
        units.push_back((char16_t)(unsigned char)*text);
    return units;
}

// One node; value_length is in the node type's unit (bytes for binary
// values, UTF-16 units with the terminator for text).
std::string node(const std::u16string &key, uint16_t type, const std::string &value, uint16_t value_length,
                 const std::vector<std::string> &children)
{
    std::string out(6, '\0');
    out += utf16_bytes(key);
    pad32(&out);
    out += value;
    for (const std::string &child : children) {
        pad32(&out);
        out += child;
    }
    out[0] = (char)(out.size() & 0xFF);
    out[1] = (char)(out.size() >> 8);
    out[2] = (char)(value_length & 0xFF);
    out[3] = (char)(value_length >> 8);
    out[4] = (char)type;
    out[5] = 0;
    return out;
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
    put32(&fixed, fixed_info_signature);
    put32(&fixed, fixed_info_structure_version);
    put32(&fixed, high_word_first(version.file_version, 0));
    put32(&fixed, high_word_first(version.file_version, 1));
    put32(&fixed, high_word_first(version.product_version, 0));
    put32(&fixed, high_word_first(version.product_version, 1));
    put32(&fixed, fixed_info_flags_mask);
    put32(&fixed, 0);  // no flags: not a debug, pre-release or patched build
    put32(&fixed, file_os_nt_windows32);
    put32(&fixed, file_type_application);
    put32(&fixed, 0);  // subtype
    put32(&fixed, 0);  // no file date: the same inputs give the same bytes
    put32(&fixed, 0);

    std::vector<std::string> strings;
    for (const auto &entry : version.strings) {
        std::u16string value;
        if (!utf8_to_utf16(entry.second, &value)) {
            *error = "the " + entry.first + " text is not valid UTF-8";
            return false;
        }
        if (value.size() > max_version_string_units) {
            *error = "the " + entry.first + " text is longer than " + std::to_string(max_version_string_units) +
                     " characters";
            return false;
        }
        strings.push_back(node(ascii_units(entry.first.c_str()), type_text, utf16_bytes(value),
                               (uint16_t)(value.size() + 1), {}));
    }
    std::string table = node(ascii_units(string_table_key), type_text, "", 0, strings);
    std::string string_info = node(ascii_units("StringFileInfo"), type_text, "", 0, {table});
    std::string translation;
    put16(&translation, translation_language);
    put16(&translation, translation_code_page);
    std::string var = node(ascii_units("Translation"), type_binary, translation, (uint16_t)translation.size(), {});
    std::string var_info = node(ascii_units("VarFileInfo"), type_text, "", 0, {var});
    *bytes = node(ascii_units("VS_VERSION_INFO"), type_binary, fixed, (uint16_t)fixed.size(), {string_info, var_info});
    return true;
}
