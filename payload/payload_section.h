// The payload's own section in a launcher image template, shared by the
// launcher (which reads it through payload_start and payload_length) and the
// executable writer (which fills it). The section is placed after every
// section the code addresses, so the writer can grow it without moving code
// or data; only the resource and relocation sections follow it, and those are
// found through the data directories.
//
//   offset 0   8 bytes  payload_length, little-endian (0 in a template)
//   offset 8   8 bytes  payload_section_tag, the layout's version
//   offset 16  ...      payload_start: the attached payload
//
// payload/payload_section.S lays these bytes out; it cannot include this
// header, so a change here changes it too (the writer refuses a template
// whose tag differs).
#pragma once

#include <stddef.h>

const char payload_section_name[8] = {'.', 'p', 'a', 'y', 'l', 'o', 'a', 'd'};
const unsigned char payload_section_tag[8] = {'O', 'M', 'B', 'R', 'I', 'X', '0', '1'};
const size_t payload_section_length_offset = 0;
const size_t payload_section_tag_offset = 8;
const size_t payload_section_data_offset = 16;
