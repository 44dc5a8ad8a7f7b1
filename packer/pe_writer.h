// The executable writer: a launcher image template (the launcher linked once
// at build time, with an empty payload section) plus a payload and the
// application's resources give the finished executable, with no compiler or
// linker. The writer fills the payload section and its length, adds the
// resource section, moves the relocations after it and rewrites the section
// table, SizeOfImage, the data directories and the checksum; everything the
// code addresses stays where the linker put it. The payload streams through
// in pieces, so its size costs no memory. The same inputs give the same
// bytes.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "packer/pe_checksum.h"
#include "packer/pe_reader.h"
#include "packer/resource_section.h"

// A template, read and checked: see read_launcher_template.
struct launcher_template {
    std::string bytes;  // the whole template file
    uint32_t headers_bytes = 0;            // SizeOfHeaders
    uint32_t file_alignment = 0, section_alignment = 0;
    size_t file_header_offset = 0;         // IMAGE_FILE_HEADER
    size_t optional_header_offset = 0;     // IMAGE_OPTIONAL_HEADER64
    size_t section_table_offset = 0;
    std::vector<pe_section> sections;
    size_t payload_section = 0;            // index of the payload's section
    bool has_relocations = false;          // a relocation section follows the payload's
};

// Checks that bytes are a template this writer can fill: an x64 PE32+
// executable with one payload section laid out as payload/payload_section.h
// says and still empty, after which only the relocation section follows;
// no data directory but the relocations' reaching into or past the payload
// section, no relocation inside it, no resources, no signature, no symbol
// table, nothing after the last section, and room in the headers for one
// more section. False with *error naming the first thing amiss.
bool read_launcher_template(const std::string &bytes, launcher_template *image, std::string *error);

// Where the executable's bytes go: in order, plus a few patches of bytes
// already written (the headers and the payload's length, known at the end).
struct executable_output {
    virtual ~executable_output() {}
    virtual bool append(const void *bytes, size_t count, std::string *error) = 0;
    virtual bool write_at(uint64_t offset, const void *bytes, size_t count, std::string *error) = 0;
};

// An executable_output over a stdio file opened for writing and reading
// (a workspace file); name is used in messages.
struct stdio_output : executable_output {
    FILE *file;
    std::string name;
    stdio_output(FILE *f, const std::string &n) : file(f), name(n) {}
    bool append(const void *bytes, size_t count, std::string *error) override;
    bool write_at(uint64_t offset, const void *bytes, size_t count, std::string *error) override;
};

// An executable being written: begin, hand over the payload in pieces of
// any size, finish.
struct executable_writer {
    const launcher_template *image = nullptr;
    executable_output *output = nullptr;
    pe_checksum checksum;
    uint64_t payload_bytes = 0;
};

bool begin_executable(const launcher_template &image, executable_output *output, executable_writer *writer,
                      std::string *error);
bool add_payload_bytes(executable_writer *writer, const void *bytes, size_t count, std::string *error);
// Writes the resource section, the relocations, the headers, the payload's
// length and the checksum.
bool finish_executable(executable_writer *writer, const executable_resources &resources, std::string *error);

// A payload file's bytes, streamed in pieces; false when it cannot be read
// or its length changes meanwhile.
bool add_payload_file(executable_writer *writer, const std::string &path, std::string *error);

// Hands the payload to add_payload_bytes, in pieces, in order.
typedef bool (*payload_producer)(executable_writer *writer, void *context, std::string *error);

// The executable as a file: written in a private workspace beside
// output_path (private_workspace.h) and renamed into place once complete.
// The workspace and its file exist before produce runs, so an output that
// cannot be created is found before any long work. On failure nothing is
// left behind and whatever output_path held before is untouched.
bool write_executable_at(const launcher_template &image, payload_producer produce, void *context,
                         const executable_resources &resources, const std::string &output_path, std::string *error);

// The whole job with files: the template and payload read from their paths,
// the executable written in a private workspace beside output_path and
// renamed into place once complete (private_workspace.h). An output that is
// one of the inputs is refused. On failure nothing is left behind and
// whatever output_path held before is untouched.
struct executable_request {
    std::string template_path;
    std::string payload_path;
    std::string output_path;
    executable_resources resources;
};
bool write_executable_file(const executable_request &request, std::string *error);

// The same in memory, for tests and fuzzing.
bool write_executable_memory(const launcher_template &image, const std::string &payload,
                             const executable_resources &resources, std::string *executable, std::string *error);
