// begin_executable / add_payload_bytes / finish_executable and the file and
// memory forms around them (see pe_writer.h). The file is written in order:
// a zeroed header area, the template's sections up to the payload's, the
// payload section, the new resource section, the relocations. The headers and
// the payload's length are known only at the end and are written over their
// zeros then; since zeros add nothing to the checksum, their words are simply
// added to the sum taken on the way.
#include "packer/pe_writer.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "packer/file_identity.h"
#include "packer/input_file.h"
#include "packer/little_endian.h"
#include "packer/private_workspace.h"
#include "payload/payload_section.h"

namespace {

// Windows maps an image only below 2 GiB: 32-bit displacements and RVAs
// address all of it.
const uint64_t max_image_bytes = 0x80000000ull;
const char too_large[] = "the payload is too large: Windows loads executables of less than 2 GiB only";
// Pieces the payload file is read in.
const size_t payload_read_bytes = 1u << 20;
// Templates are a few hundred KB; anything much larger is not one.
const size_t max_template_bytes = 64u << 20;

// A resource section: initialized, read-only data.
const uint32_t resource_section_characteristics = 0x40000040u;
const char resource_section_name[] = ".rsrc";

uint64_t align_up(uint64_t value, uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

void put_section_header(std::string *headers, uint64_t offset, const pe_section &s)
{
    std::string name = s.name;
    name.resize(8, '\0');
    memcpy(&(*headers)[offset], name.data(), 8);
    set_u32(headers, offset + 8, s.virtual_size);
    set_u32(headers, offset + 12, s.virtual_address);
    set_u32(headers, offset + 16, s.raw_size);
    set_u32(headers, offset + 20, s.raw_offset);
    // No COFF relocations or line numbers in an image.
    set_u32(headers, offset + 24, 0);
    set_u32(headers, offset + 28, 0);
    set_u16(headers, offset + 32, 0);
    set_u16(headers, offset + 34, 0);
    set_u32(headers, offset + 36, s.characteristics);
}

bool append_counted(executable_writer *writer, const void *bytes, size_t count, std::string *error)
{
    pe_checksum_add(&writer->checksum, bytes, count);
    return writer->output->append(bytes, count, error);
}

bool append_zeros(executable_writer *writer, uint64_t count, std::string *error)
{
    static const char zeros[4096] = {0};
    while (count > 0) {
        size_t piece = count < sizeof zeros ? (size_t)count : sizeof zeros;
        if (!append_counted(writer, zeros, piece, error))
            return false;
        count -= piece;
    }
    return true;
}

bool write_over_zeros(executable_writer *writer, uint64_t offset, const std::string &bytes, std::string *error)
{
    pe_checksum_add_over_zeros(&writer->checksum, bytes.data(), bytes.size());
    return writer->output->write_at(offset, bytes.data(), bytes.size(), error);
}

struct memory_output : executable_output {
    std::string *bytes;
    explicit memory_output(std::string *b) : bytes(b) {}
    bool append(const void *data, size_t count, std::string *) override
    {
        bytes->append(static_cast<const char *>(data), count);
        return true;
    }
    bool write_at(uint64_t offset, const void *data, size_t count, std::string *error) override
    {
        if (offset > bytes->size() || count > bytes->size() - offset) {
            *error = "internal error: a patch beyond the bytes written";
            return false;
        }
        memcpy(&(*bytes)[offset], data, count);
        return true;
    }
};

// The workspace file's name for the executable being written.
const char executable_file_name[] = "executable";

bool seek_file(FILE *file, uint64_t offset)
{
#ifdef _WIN32
    return _fseeki64(file, (long long)offset, SEEK_SET) == 0;
#else
    return fseeko(file, (off_t)offset, SEEK_SET) == 0;
#endif
}

uint64_t file_position(FILE *file)
{
#ifdef _WIN32
    return (uint64_t)_ftelli64(file);
#else
    return (uint64_t)ftello(file);
#endif
}

}  // namespace

bool stdio_output::append(const void *bytes, size_t count, std::string *error)
{
    if (fwrite(bytes, 1, count, file) == count)
        return true;
    *error = "cannot write " + name + ": " + strerror(errno);
    return false;
}

bool stdio_output::write_at(uint64_t offset, const void *bytes, size_t count, std::string *error)
{
    uint64_t end = file_position(file);
    if (!seek_file(file, offset) || fwrite(bytes, 1, count, file) != count || !seek_file(file, end)) {
        *error = "cannot write " + name + ": " + strerror(errno);
        return false;
    }
    return true;
}


bool begin_executable(const launcher_template &image, executable_output *output, executable_writer *writer,
                      std::string *error)
{
    writer->image = &image;
    writer->output = output;
    writer->checksum = pe_checksum();
    writer->payload_bytes = 0;
    const pe_section &payload = image.sections[image.payload_section];
    if (!append_zeros(writer, image.headers_bytes, error))
        return false;
    // The sections before the payload's (and any gap between them), as linked.
    if (!append_counted(writer, image.bytes.data() + image.headers_bytes, payload.raw_offset - image.headers_bytes,
                        error))
        return false;
    // The payload's length (written at the end) and the layout tag.
    if (!append_zeros(writer, payload_section_tag_offset - payload_section_length_offset, error))
        return false;
    return append_counted(writer, payload_section_tag, sizeof payload_section_tag, error);
}

bool add_payload_bytes(executable_writer *writer, const void *bytes, size_t count, std::string *error)
{
    const pe_section &payload = writer->image->sections[writer->image->payload_section];
    uint64_t section_end = (uint64_t)payload.virtual_address + payload_section_data_offset + writer->payload_bytes + count;
    if (section_end >= max_image_bytes) {
        *error = too_large;
        return false;
    }
    writer->payload_bytes += count;
    return append_counted(writer, bytes, count, error);
}

bool finish_executable(executable_writer *writer, const executable_resources &resources, std::string *error)
{
    const launcher_template &image = *writer->image;
    const uint64_t file_alignment = image.file_alignment, section_alignment = image.section_alignment;
    // The new section table: the template's up to the payload's, which
    // grows, then the resources and the moved relocations.
    std::vector<pe_section> sections(image.sections.begin(), image.sections.begin() + (long)image.payload_section);

    pe_section payload = image.sections[image.payload_section];
    uint64_t payload_region = payload_section_data_offset + writer->payload_bytes;
    uint64_t payload_raw = align_up(payload_region, file_alignment);
    if (!append_zeros(writer, payload_raw - payload_region, error))
        return false;
    uint32_t old_payload_raw = payload.raw_size;
    payload.virtual_size = (uint32_t)payload_region;
    payload.raw_size = (uint32_t)payload_raw;
    sections.push_back(payload);

    pe_section resource;
    resource.name = resource_section_name;
    uint64_t resource_address = align_up((uint64_t)payload.virtual_address + payload_region, section_alignment);
    if (resource_address >= max_image_bytes) {
        *error = too_large;
        return false;
    }
    std::string resource_bytes;
    if (!build_resource_section(resources, (uint32_t)resource_address, &resource_bytes, error))
        return false;
    resource.virtual_address = (uint32_t)resource_address;
    resource.virtual_size = (uint32_t)resource_bytes.size();
    resource.raw_offset = (uint32_t)(payload.raw_offset + payload_raw);
    resource.raw_size = (uint32_t)align_up(resource_bytes.size(), file_alignment);
    resource.characteristics = resource_section_characteristics;
    if (!append_counted(writer, resource_bytes.data(), resource_bytes.size(), error) ||
        !append_zeros(writer, resource.raw_size - resource_bytes.size(), error))
        return false;
    sections.push_back(resource);

    uint64_t relocations_address = 0;
    if (image.has_relocations) {
        pe_section relocations = image.sections[image.payload_section + 1];
        uint64_t address = align_up((uint64_t)resource.virtual_address + resource.virtual_size, section_alignment);
        relocations_address = address;
        relocations.virtual_address = (uint32_t)address;
        relocations.raw_offset = resource.raw_offset + resource.raw_size;
        if (!append_counted(writer, image.bytes.data() + image.sections[image.payload_section + 1].raw_offset,
                            relocations.raw_size, error))
            return false;
        sections.push_back(relocations);
    }
    const pe_section &last = sections.back();
    uint64_t image_size = align_up((uint64_t)last.virtual_address + last.virtual_size, section_alignment);
    if (image_size >= max_image_bytes) {
        *error = too_large;
        return false;
    }

    // The headers: the template's, with the new section table and sizes.
    std::string headers = image.bytes.substr(0, image.headers_bytes);
    set_u16(&headers, image.file_header_offset + pe_file_header_section_count_at, (uint32_t)sections.size());
    for (size_t i = 0; i < sections.size(); ++i)
        put_section_header(&headers, image.section_table_offset + i * pe_section_header_bytes, sections[i]);
    size_t optional = image.optional_header_offset;
    uint32_t initialized = get_u32(headers, optional + pe_optional_size_of_initialized_data_at);
    set_u32(&headers, optional + pe_optional_size_of_initialized_data_at,
            initialized - old_payload_raw + payload.raw_size + resource.raw_size);
    set_u32(&headers, optional + pe_optional_size_of_image_at, (uint32_t)image_size);
    set_u32(&headers, optional + pe_optional_checksum_at, 0);
    size_t directories = optional + pe_optional_directories_at_pe32_plus;
    size_t resource_entry = directories + pe_data_directory_bytes * pe_directory_resource;
    set_u32(&headers, resource_entry, resource.virtual_address);
    set_u32(&headers, resource_entry + 4, resource.virtual_size);
    if (image.has_relocations) {
        // The directory keeps its place within the section.
        const pe_section &old = image.sections[image.payload_section + 1];
        size_t entry = directories + pe_data_directory_bytes * pe_directory_base_relocation;
        uint32_t within = get_u32(headers, entry) - old.virtual_address;
        set_u32(&headers, entry, (uint32_t)relocations_address + within);
    }
    if (!write_over_zeros(writer, 0, headers, error))
        return false;

    std::string length(8, '\0');
    for (int i = 0; i < 8; ++i)
        length[i] = (char)((writer->payload_bytes >> (8 * i)) & 0xFF);
    if (!write_over_zeros(writer, payload.raw_offset + payload_section_length_offset, length, error))
        return false;

    std::string checksum(4, '\0');
    set_u32(&checksum, 0, pe_checksum_value(writer->checksum));
    return writer->output->write_at(optional + pe_optional_checksum_at, checksum.data(), checksum.size(), error);
}

bool write_executable_memory(const launcher_template &image, const std::string &payload,
                             const executable_resources &resources, std::string *executable, std::string *error)
{
    executable->clear();
    memory_output output(executable);
    executable_writer writer;
    return begin_executable(image, &output, &writer, error) &&
           add_payload_bytes(&writer, payload.data(), payload.size(), error) &&
           finish_executable(&writer, resources, error);
}

bool add_payload_file(executable_writer *writer, const std::string &path, std::string *error)
{
    input_file payload;
    if (!open_input_file(path, &payload, error))
        return false;
    uint64_t before = writer->payload_bytes;
    std::string buffer(payload_read_bytes, '\0');
    bool ok = true;
    while (ok) {
        size_t got = 0;
        ok = read_input_file(&payload, &buffer[0], buffer.size(), &got, error);
        if (!ok || got == 0)
            break;
        ok = add_payload_bytes(writer, buffer.data(), got, error);
    }
    close_input_file(&payload);
    if (ok && writer->payload_bytes - before != payload.size) {
        *error = "'" + path + "' changed while it was being read";
        ok = false;
    }
    return ok;
}

bool write_executable_at(const launcher_template &image, payload_producer produce, void *context,
                         const executable_resources &resources, const std::string &output_path, std::string *error)
{
    private_workspace workspace;
    FILE *file = NULL;
    if (!open_private_workspace(output_path, &workspace, error) ||
        (file = create_workspace_file(&workspace, executable_file_name, error)) == NULL) {
        close_private_workspace(&workspace);
        return false;
    }
    stdio_output output(file, output_path);
    executable_writer writer;
    bool ok = begin_executable(image, &output, &writer, error) && produce(&writer, context, error) &&
              finish_executable(&writer, resources, error);
    std::string close_error;
    bool closed = finish_workspace_file(&workspace, file, executable_file_name, &close_error);
    if (ok && !closed) {
        *error = close_error;
        ok = false;
    }
    ok = ok && move_into_place(&workspace, executable_file_name, output_path, error);
    close_private_workspace(&workspace);
    return ok;
}

namespace {

bool produce_payload_file(executable_writer *writer, void *path, std::string *error)
{
    return add_payload_file(writer, *static_cast<const std::string *>(path), error);
}

}  // namespace

bool write_executable_file(const executable_request &request, std::string *error)
{
    // The output must be neither input, whatever name or link leads there.
    for (const std::string *input : {&request.template_path, &request.payload_path}) {
        file_identity input_identity;
        if (!identify_path(*input, true, &input_identity))
            continue;
        for (bool follow : {true, false}) {
            file_identity output_identity;
            if (identify_path(request.output_path, follow, &output_identity) && output_identity == input_identity) {
                *error = "the output '" + request.output_path + "' is the input '" + *input + "'";
                return false;
            }
        }
    }
    launcher_template image;
    std::string template_bytes, template_error;
    if (!read_whole_file(request.template_path, max_template_bytes, &template_bytes, error))
        return false;
    if (!read_launcher_template(template_bytes, &image, &template_error)) {
        *error = "'" + request.template_path + "' is not a launcher template: " + template_error;
        return false;
    }
    // Opened once here so that a missing payload leaves no workspace behind
    // even for a moment.
    input_file payload;
    if (!open_input_file(request.payload_path, &payload, error))
        return false;
    close_input_file(&payload);
    std::string payload_path = request.payload_path;
    return write_executable_at(image, produce_payload_file, &payload_path, request.resources, request.output_path,
                               error);
}
