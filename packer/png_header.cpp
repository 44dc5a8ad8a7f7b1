// starts_as_png, read_png_ihdr, read_png_header, png_bits_per_pixel: see
// png_header.h.
#include "packer/png_header.h"

#include <string.h>

namespace {

const char png_signature[8] = {(char)0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The signature, then the IHDR chunk's length and type.
const size_t ihdr_data_offset = sizeof png_signature + 8;

// Channels of a colour type with a valid bit depth, 0 for an invalid pair.
unsigned channels_of(unsigned colour_type, unsigned bit_depth)
{
    // Each valid colour type and bit depth pair maps to a nonzero channel count and every other
    // pair to 0, so read_png_ihdr uses it as the validity test and png_bits_per_pixel as the
    // multiplier.
    switch (colour_type) {
    case 0:  // grey
        return bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8 || bit_depth == 16 ? 1 : 0;
    case 3:  // palette
        return bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8 ? 1 : 0;
    case 2:  // RGB
        return bit_depth == 8 || bit_depth == 16 ? 3 : 0;
    case 4:  // grey and alpha
        return bit_depth == 8 || bit_depth == 16 ? 2 : 0;
    case 6:  // RGBA
        return bit_depth == 8 || bit_depth == 16 ? 4 : 0;
    default:
        return 0;
    }
}

}  // namespace

// Nothing is bounds-checked here; for example, bytes 00 00 01 00 at at give 256.
uint32_t png_u32(const std::string &bytes, size_t at)
{
    return (uint32_t)(unsigned char)bytes[at] << 24 | (uint32_t)(unsigned char)bytes[at + 1] << 16 |
           (uint32_t)(unsigned char)bytes[at + 2] << 8 | (uint32_t)(unsigned char)bytes[at + 3];
}

bool starts_as_png(const std::string &bytes)
{
    // The size test comes first so memcmp never reads past a shorter string, which simply gives
    // false.
    return bytes.size() >= sizeof png_signature && memcmp(bytes.data(), png_signature, sizeof png_signature) == 0;
}

// The offsets 0 to 12 stay within the png_ihdr_bytes that the caller guarantees at at.
bool read_png_ihdr(const std::string &png, size_t at, png_header *header, std::string *problem)
{
    header->width = png_u32(png, at);
    header->height = png_u32(png, at + 4);
    header->bit_depth = (unsigned char)png[at + 8];
    header->colour_type = (unsigned char)png[at + 9];
    unsigned compression = (unsigned char)png[at + 10], filter = (unsigned char)png[at + 11];
    header->interlace = (unsigned char)png[at + 12];
    // A zero dimension, or one above 2^31 - 1, is refused before the colour checks.
    if (header->width == 0 || header->height == 0 || header->width > png_largest_chunk_bytes ||
        header->height > png_largest_chunk_bytes) {
        *problem = "its IHDR chunk gives an impossible size";
        return false;
    }
    if (channels_of(header->colour_type, header->bit_depth) == 0 || compression != 0 || filter != 0 ||
        header->interlace > 1) {
        *problem = "its IHDR chunk is invalid (colour type " + std::to_string(header->colour_type) + ", bit depth " +
                   std::to_string(header->bit_depth) + ")";
        return false;
    }
    return true;
}

bool read_png_header(const std::string &png, png_header *header, std::string *problem)
{
    if (!starts_as_png(png)) {
        *problem = "it does not begin with the PNG signature";
        return false;
    }
    // With 29 bytes present (8 + 8 + 13), offset 12 holds the type that follows the 4-byte length
    // at offset 8.
    if (png.size() < ihdr_data_offset + png_ihdr_bytes || png.compare(ihdr_data_offset - 4, 4, "IHDR") != 0) {
        *problem = "it does not begin with an IHDR chunk";
        return false;
    }
    // The length field at offset 8 must be exactly 13.
    if (png_u32(png, sizeof png_signature) != png_ihdr_bytes) {
        *problem = "its IHDR chunk has the wrong length";
        return false;
    }
    return read_png_ihdr(png, ihdr_data_offset, header, problem);
}

unsigned png_bits_per_pixel(const png_header &header)
{
    // Colour type 3 at depth 4 gives 1 * 4 = 4 bits, and colour type 6 at depth 16 gives 4 * 16 =
    // 64; an unchecked invalid pair gives 0.
    return channels_of(header.colour_type, header.bit_depth) * header.bit_depth;
}
