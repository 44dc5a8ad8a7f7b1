// The start of a PNG: its signature and the IHDR chunk that must follow it,
// read and checked without the rest of the file. png_integrity walks the
// whole file on top of it; the resource writer needs only the header of an
// image ombrix-pack has already checked.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// The largest chunk length PNG allows (2^31 - 1), also the largest width
// and height.
const uint32_t png_largest_chunk_bytes = 0x7FFFFFFF;
// The length of the IHDR chunk's data.
const size_t png_ihdr_bytes = 13;

// A PNG's IHDR fields that say how much image data there is.
struct png_header {
    uint32_t width = 0, height = 0;
    unsigned bit_depth = 0, colour_type = 0, interlace = 0;
};

// A 32-bit field in PNG's byte order (big-endian); at + 4 <= bytes.size().
uint32_t png_u32(const std::string &bytes, size_t at);

// Whether bytes begin with the eight bytes every PNG begins with.
bool starts_as_png(const std::string &bytes);

// Reads and checks the IHDR chunk's data at at (png_ihdr_bytes of it must
// be there): a size within PNG's bounds, a valid colour type and bit depth
// pair, compression and filter method 0, interlace 0 or 1. On failure
// *problem says what is wrong, as a clause about the image ("its IHDR chunk
// gives an impossible size").
bool read_png_ihdr(const std::string &png, size_t at, png_header *header, std::string *problem);

// The signature, then an IHDR chunk of the right length read as above (its
// CRC is not checked).
bool read_png_header(const std::string &png, png_header *header, std::string *problem);

// Bits per pixel of a checked header: channels times bit depth (a palette
// image has one channel, its index).
unsigned png_bits_per_pixel(const png_header &header);
