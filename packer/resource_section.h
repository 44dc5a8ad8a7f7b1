// build_resource_section: the resource section the executable writer puts in
// a launcher image: the application manifest, the icon group with its
// images and, when asked for, the version information. Every resource is
// language neutral and has a numeric id; the tree and the encodings are the
// ones the system's resource loader, GetFileVersionInfoW and the activation
// context read. Pure bytes: no file, no platform call.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

// Resource types (the system's RT_* numbers).
const uint16_t resource_type_icon = 3;
const uint16_t resource_type_group_icon = 14;
const uint16_t resource_type_version = 16;
const uint16_t resource_type_manifest = 24;

struct version_information {
    // A.B.C.D as four 16-bit parts, most significant first.
    uint16_t file_version[4] = {0, 0, 0, 0};
    uint16_t product_version[4] = {0, 0, 0, 0};
    // The StringFileInfo table's strings, in the order given (for example
    // u"CompanyName", u"Example Ltd"). No key or value holds a zero unit.
    std::vector<std::pair<std::u16string, std::u16string>> strings;
};

struct executable_resources {
    std::string manifest;                // the manifest document (RT_MANIFEST 1)
    std::vector<std::string> icon_pngs;  // the group's images (RT_ICON 1..n, RT_GROUP_ICON 1), PNG
    bool has_version_information = false;
    version_information version;         // RT_VERSION 1, only when has_version_information
};

// Reads "A.B.C.D", four decimal numbers from 0 to 65535, into parts (most
// significant first). False for anything else: fewer or more parts, empty
// parts, signs, blanks, numbers out of range.
bool parse_version_number(const std::string &text, uint16_t parts[4]);

// The VS_VERSIONINFO block: fixed file information (file and product
// versions, an application for Windows NT), one language-neutral string
// table (lang 0000, code page 1200 written as "000004b0") and the matching
// VarFileInfo translation. False with *error when a text holds a zero unit or
// the block outgrows its 16-bit length fields.
bool encode_version_information(const version_information &version, std::string *block, std::string *error);

// The RT_GROUP_ICON directory for images with ids 1..n in order. Each image
// must be a PNG; its width, height and bits per pixel come from its header.
bool encode_icon_group(const std::vector<std::string> &pngs, std::string *group, std::string *error);

// The whole section, for a section that starts at section_rva in the image
// (data entries hold RVAs). False with *error on a bad input above, an
// empty manifest or no icon image.
bool build_resource_section(const executable_resources &resources, uint32_t section_rva, std::string *section,
                            std::string *error);
