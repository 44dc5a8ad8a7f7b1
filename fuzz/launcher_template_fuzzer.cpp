// Fuzzes the executable writer's reading of a launcher image template
// (packer/launcher_template.cpp over the PE reader) and what it writes from
// any template it accepts. For an accepted template the executable, written
// in memory around a payload and small resources, must parse again and be
// laid out as the writer promises: every byte before the payload section as
// in the template, the payload and its length in their places, the resource
// and relocation sections right after it with the directories naming them,
// the same relocations, SizeOfImage and the file's end where the last
// section ends, and a checksum that sums the file. The written executable is
// no template any more.
//
// Input: the template's bytes (the seeds are tiny real templates linked by
// fuzz/make-seeds.sh). The payload's length is the input's size mod 61, so
// odd and even lengths both occur.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "packer/little_endian.h"
#include "packer/pe_checksum.h"
#include "packer/pe_reader.h"
#include "packer/pe_writer.h"
#include "payload/payload_section.h"

namespace {

uint64_t align_up(uint64_t value, uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// A PNG header as the icon group reads it: the signature and a whole IHDR
// chunk, 16x16 RGBA at 8 bits (its CRC is not read).
std::string tiny_png()
{
    static const unsigned char header[33] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                                             'R',  0,   0,   0,   16,   0,    0,    0,    16, 8, 6, 0,  0,   0,   0,
                                             0,    0,   0};
    return std::string(reinterpret_cast<const char *>(header), sizeof header);
}

executable_resources small_resources()
{
    executable_resources resources;
    resources.manifest = "<assembly/>";
    resources.icon_pngs = {tiny_png(), tiny_png()};
    resources.version = std::string(92, 'v');  // any bytes: the writer places them as they are
    return resources;
}

void check_written(const launcher_template &image, const std::string &payload, const std::string &out)
{
    pe_image written;
    std::string reason;
    REQUIRE(parse_pe_image(out.data(), out.size(), &written, &reason));
    size_t resource_index = image.payload_section + 1;
    REQUIRE(written.sections.size() == image.sections.size() + 1);
    REQUIRE(written.sections[resource_index].name == ".rsrc");

    // Up to the payload section, the template's bytes but for the headers.
    const pe_section &payload_section = written.sections[image.payload_section];
    REQUIRE(payload_section.raw_offset == image.sections[image.payload_section].raw_offset);
    REQUIRE(payload_section.virtual_address == image.sections[image.payload_section].virtual_address);
    REQUIRE(out.compare(image.headers_bytes, payload_section.raw_offset - image.headers_bytes, image.bytes,
                        image.headers_bytes, payload_section.raw_offset - image.headers_bytes) == 0);
    for (size_t i = 0; i < image.payload_section; ++i) {
        const pe_section &a = image.sections[i], &b = written.sections[i];
        REQUIRE(a.name == b.name && a.virtual_address == b.virtual_address && a.virtual_size == b.virtual_size &&
                a.raw_offset == b.raw_offset && a.raw_size == b.raw_size && a.characteristics == b.characteristics);
    }

    // The payload, its length and the layout tag.
    REQUIRE(payload_section.virtual_size == payload_section_data_offset + payload.size());
    REQUIRE(get_u32(out, payload_section.raw_offset) == payload.size());
    REQUIRE(get_u32(out, payload_section.raw_offset + 4) == 0);
    REQUIRE(memcmp(out.data() + payload_section.raw_offset + payload_section_tag_offset, payload_section_tag,
                   sizeof payload_section_tag) == 0);
    REQUIRE(out.compare(payload_section.raw_offset + payload_section_data_offset, payload.size(), payload) == 0);

    // The sections from the payload's on follow each other in the image and
    // in the file, and the file ends with the last of them.
    for (size_t i = image.payload_section; i + 1 < written.sections.size(); ++i) {
        const pe_section &a = written.sections[i], &b = written.sections[i + 1];
        REQUIRE(b.virtual_address == align_up((uint64_t)a.virtual_address + a.virtual_size, image.section_alignment));
        REQUIRE(b.raw_offset == (uint64_t)a.raw_offset + a.raw_size);
        REQUIRE(a.raw_size == align_up(a.virtual_size, image.file_alignment));
    }
    const pe_section &last = written.sections.back();
    REQUIRE(out.size() == (uint64_t)last.raw_offset + last.raw_size);
    REQUIRE(written.size_of_image == align_up((uint64_t)last.virtual_address + last.virtual_size,
                                              image.section_alignment));

    // The directories name the new sections; the relocations are the template's.
    pe_data_directory resources = pe_directory(written, pe_directory_resource);
    REQUIRE(resources.rva == written.sections[resource_index].virtual_address);
    REQUIRE(resources.size == written.sections[resource_index].virtual_size);
    pe_image original;
    REQUIRE(parse_pe_image(image.bytes.data(), image.bytes.size(), &original, &reason));
    std::vector<pe_base_relocation> before, after;
    REQUIRE(read_pe_base_relocations(original, &before, &reason));
    REQUIRE(read_pe_base_relocations(written, &after, &reason));
    REQUIRE(before.size() == after.size());
    for (size_t i = 0; i < before.size(); ++i)
        REQUIRE(before[i].rva == after[i].rva && before[i].type == after[i].type);

    // The checksum sums the file with its own field as zero.
    std::string zeroed = out;
    memset(&zeroed[written.optional_header_offset + pe_optional_checksum_at], 0, 4);
    pe_checksum sum;
    pe_checksum_add(&sum, zeroed.data(), zeroed.size());
    REQUIRE(written.checksum == pe_checksum_value(sum));

    // Written once, it is a template no more.
    launcher_template again;
    if (!payload.empty())
        REQUIRE(!read_launcher_template(out, &again, &reason));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string bytes(reinterpret_cast<const char *>(data), size);
    launcher_template image;
    std::string error;
    if (!read_launcher_template(bytes, &image, &error)) {
        REQUIRE(!error.empty());
        return 0;
    }
    std::string payload(size % 61, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = (char)(i * 7 + 3);
    std::string out;
    if (!write_executable_memory(image, payload, small_resources(), &out, &error)) {
        // Only an image that would outgrow 2 GiB is refused this late.
        REQUIRE(error.find("too large") != std::string::npos);
        return 0;
    }
    check_written(image, payload, out);
    return 0;
}
