// encode_version_block: the bytes of an RT_VERSION resource (VS_VERSIONINFO)
// for the executable writer: fixed file information (file and product
// versions, an application for Windows NT), one language-neutral string
// table (language 0000, code page 1200, written "000004b0") and the matching
// VarFileInfo translation, as GetFileVersionInfoW and VerQueryValueW read
// them. Pure bytes.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

struct version_details {
    // A.B.C.D as four 16-bit parts, most significant first.
    uint16_t file_version[4] = {0, 0, 0, 0};
    uint16_t product_version[4] = {0, 0, 0, 0};
    // The string table's entries in the order given (for example
    // u"CompanyName", u"Example Ltd").
    std::vector<std::pair<std::u16string, std::u16string>> strings;
};

// Reads "A.B.C.D", four decimal numbers from 0 to 65535, into parts (most
// significant first). False for anything else: fewer or more parts, empty
// parts, signs, blanks, numbers out of range; parts is then left alone.
bool parse_version_number(const std::string &text, uint16_t parts[4]);

// False with *error when a key is empty, a text holds a zero unit, or the
// block outgrows its 16-bit length fields.
bool encode_version_block(const version_details &version, std::string *block, std::string *error);
