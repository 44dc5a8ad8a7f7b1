// The attached payload's layout, shared by the launcher (which reads it) and
// the packing tool (which writes it):
//   'K' 'A' 'Y' | one zstd frame (the archive stream) | 0-7 zero bytes |
//   8-byte little-endian count of the bytes before the trailer.
// The archive stream is a sequence of entries (UTF-16LE name ending in a zero
// unit, 8-byte little-endian size, content) closed by an empty name.
#pragma once

#include <stddef.h>
#include <stdint.h>

const unsigned char payload_magic[3] = {0x4B, 0x41, 0x59};  // 'K' 'A' 'Y'
const size_t payload_header_bytes = 3;
const size_t payload_trailer_bytes = 8;
const size_t payload_alignment_bytes = 8;

// The decoder's output window: zstd's recommended streaming output size.
const size_t payload_window_bytes = 131072;

// Largest Window_Size the launcher's decoder accepts (zstd's default limit).
const unsigned payload_max_window_log = 27;

// Entry names are at most 1023 UTF-16 units, plus the terminator.
const size_t entry_name_capacity = 1024;
// Content goes to disk in chunks of at most this many bytes.
const size_t write_buffer_bytes = 32768;
