// version_resource: the version information of a packed executable, as
// ombrix-pack's options give it, and its encoding as the bytes of an
// RT_VERSION resource (VS_VERSIONINFO: the fixed file and product versions,
// one language-neutral StringFileInfo table in UTF-16, VarFileInfo). Pure
// C++, so the tool builds it the same way on every platform.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

struct version_information {
    // False: the executable carries no version resource at all.
    bool present = false;
    uint16_t file_version[4] = {0, 0, 0, 0};
    uint16_t product_version[4] = {0, 0, 0, 0};
    // The StringFileInfo values by key ("CompanyName", "FileVersion", ...),
    // UTF-8, in the order they are written; only the ones given.
    std::vector<std::pair<std::string, std::string>> strings;
};

// Longest string value accepted, in UTF-16 units; six of them stay far
// inside the resource's 16-bit length fields.
const size_t max_version_string_units = 1024;

// Parses "A", "A.B", "A.B.C" or "A.B.C.D" (decimal, each 0..65535; missing
// parts are 0). False on anything else.
bool parse_four_part_version(const std::string &text, uint16_t parts[4]);

// The RT_VERSION resource bytes; false with *error when a string is not
// UTF-8 or too long.
bool encode_version_resource(const version_information &version, std::string *bytes, std::string *error);
