// encode_icon_group / build_resource_section: see resource_section.h. The
// tree is the usual three levels (type, id, language), ids ascending at each
// level as the loader's binary search needs; all directories come first,
// then the data entries, then the data, each piece of data 8-byte aligned.
#include "packer/resource_section.h"

#include "packer/little_endian.h"
#include "packer/png_header.h"

namespace {

const uint16_t neutral_language = 0;
const uint16_t resource_id_one = 1;

// Sizes of the PE resource structures.
const size_t directory_bytes = 16;        // IMAGE_RESOURCE_DIRECTORY
const size_t directory_entry_bytes = 8;   // IMAGE_RESOURCE_DIRECTORY_ENTRY
const size_t data_entry_bytes = 16;       // IMAGE_RESOURCE_DATA_ENTRY
const uint32_t subdirectory_flag = 0x80000000u;
const size_t data_alignment_bytes = 8;

const uint32_t largest_icon_pixels = 256;  // the group entry's byte holds 1..255, 0 for 256

struct resource {
    uint16_t type, id;
    const std::string *data;
};

}  // namespace

bool encode_icon_group(const std::vector<std::string> &pngs, std::string *group, std::string *error)
{
    if (pngs.empty() || pngs.size() > 0xFFFF) {
        *error = "an icon group needs between 1 and 65535 images";
        return false;
    }
    std::string out;
    append_u16(&out, 0);  // reserved
    append_u16(&out, 1);  // type: icon
    append_u16(&out, (uint32_t)pngs.size());
    for (size_t i = 0; i < pngs.size(); ++i) {
        png_header header;
        std::string problem;
        if (!read_png_header(pngs[i], &header, &problem)) {
            *error = "icon image " + std::to_string(i + 1) + " is not a PNG image: " + problem;
            return false;
        }
        if (header.width > largest_icon_pixels || header.height > largest_icon_pixels) {
            *error = "icon image " + std::to_string(i + 1) + " is " + std::to_string(header.width) + "x" +
                     std::to_string(header.height) + " pixels; icons are 1 to 256 pixels wide and high";
            return false;
        }
        out.push_back((char)(header.width % 256));  // 0 stands for 256
        out.push_back((char)(header.height % 256));
        out.push_back(0);  // no palette
        out.push_back(0);  // reserved
        append_u16(&out, 1);  // planes
        append_u16(&out, png_bits_per_pixel(header));
        append_u32(&out, (uint32_t)pngs[i].size());
        append_u16(&out, (uint32_t)(i + 1));  // RT_ICON id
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
    std::string group;
    if (!encode_icon_group(resources.icon_pngs, &group, error))
        return false;

    // In (type, id) order, which is the order of the tree.
    std::vector<resource> list;
    for (size_t i = 0; i < resources.icon_pngs.size(); ++i)
        list.push_back({resource_type_icon, (uint16_t)(i + 1), &resources.icon_pngs[i]});
    list.push_back({resource_type_group_icon, resource_id_one, &group});
    if (!resources.version.empty())
        list.push_back({resource_type_version, resource_id_one, &resources.version});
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
        append_u32(&out, 0);  // characteristics
        append_u32(&out, 0);  // time stamp: none, for reproducible output
        append_u16(&out, 0);  // major version
        append_u16(&out, 0);  // minor version
        append_u16(&out, 0);  // named entries
        append_u16(&out, (uint32_t)entries);
    };

    put_directory(types.size());
    size_t next_type_directory = root_bytes;
    for (const auto &type : types) {
        append_u32(&out, type.first);
        append_u32(&out, subdirectory_flag | (uint32_t)next_type_directory);
        next_type_directory += directory_bytes + type.second * directory_entry_bytes;
    }
    size_t next_language_directory = root_bytes + type_directories_bytes;
    for (const auto &type : types) {
        put_directory(type.second);
        for (const resource &r : list) {
            if (r.type != type.first)
                continue;
            append_u32(&out, r.id);
            append_u32(&out, subdirectory_flag | (uint32_t)next_language_directory);
            next_language_directory += language_directory_bytes;
        }
    }
    for (size_t i = 0; i < list.size(); ++i) {
        put_directory(1);
        append_u32(&out, neutral_language);
        append_u32(&out, (uint32_t)(data_entries_at + i * data_entry_bytes));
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
        append_u32(&out, section_rva + (uint32_t)data_offsets[i]);
        append_u32(&out, (uint32_t)list[i].data->size());
        append_u32(&out, 0);  // code page of the data: none
        append_u32(&out, 0);  // reserved
    }
    out += data;
    *section = out;
    return true;
}
