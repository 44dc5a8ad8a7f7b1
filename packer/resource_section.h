// build_resource_section: the resource section the executable writer puts in
// a launcher image: the application manifest, the icon group with its
// images and, when given, the version information. Every resource is
// language neutral and has a numeric id; the tree and the icon group are the
// ones the system's resource loader and the activation context read. Pure
// bytes: no file, no platform call.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Resource types (the system's RT_* numbers).
const uint16_t resource_type_icon = 3;
const uint16_t resource_type_group_icon = 14;
const uint16_t resource_type_version = 16;
const uint16_t resource_type_manifest = 24;

struct executable_resources {
    std::string manifest;                // the manifest document (RT_MANIFEST 1)
    std::vector<std::string> icon_pngs;  // the group's images (RT_ICON 1..n, RT_GROUP_ICON 1), PNG
    // RT_VERSION 1: a whole VS_VERSIONINFO block as encoded for the
    // resource (packer/version_resource.h makes one); empty for none.
    std::string version;
};

// The RT_GROUP_ICON directory for images with ids 1..n in order. Each image
// must be a PNG; its width, height and bits per pixel come from its header.
bool encode_icon_group(const std::vector<std::string> &pngs, std::string *group, std::string *error);

// The whole section, for a section that starts at section_rva in the image
// (data entries hold RVAs). False with *error on a bad icon image, an empty
// manifest or no icon image.
bool build_resource_section(const executable_resources &resources, uint32_t section_rva, std::string *section,
                            std::string *error);
