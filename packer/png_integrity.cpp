// check_png_chunks, png_image_data_bytes and check_png_image_data: the
// structure of a PNG file walked by hand, and its image data inflated with
// stb_image's zlib decoder into a buffer of the expected length.
#include "packer/png_integrity.h"

#include <limits.h>
#include <string.h>

#include <array>
#include <vector>

#include "packer/stb_image_libraries.h"

namespace {

const char png_signature[8] = {(char)0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The largest chunk length PNG allows (2^31 - 1).
const uint32_t largest_chunk_bytes = 0x7FFFFFFF;
const size_t ihdr_bytes = 13;

uint32_t be32(const std::string &b, size_t at)
{
    return (uint32_t)(unsigned char)b[at] << 24 | (uint32_t)(unsigned char)b[at + 1] << 16 |
           (uint32_t)(unsigned char)b[at + 2] << 8 | (uint32_t)(unsigned char)b[at + 3];
}

// CRC-32 as PNG (and zlib) use it: reflected polynomial 0xEDB88320.
uint32_t crc32_of(const char *data, size_t size)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int k = 0; k < 8; k++)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; i++)
        crc = table[(crc ^ (unsigned char)data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

uint32_t adler32_of(const unsigned char *data, size_t size)
{
    // 5552 bytes is the most that can be summed before the sums need reducing
    // (zlib's NMAX).
    const size_t run = 5552;
    uint32_t a = 1, b = 0;
    while (size > 0) {
        size_t n = size < run ? size : run;
        size -= n;
        while (n--) {
            a += *data++;
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return b << 16 | a;
}

bool is_chunk_type(const std::string &b, size_t at)
{
    for (size_t i = at; i < at + 4; i++) {
        char c = b[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

// Channels of a colour type with a valid bit depth, 0 for an invalid pair.
unsigned channels_of(unsigned colour_type, unsigned bit_depth)
{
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

bool read_ihdr(const std::string &png, size_t at, png_header *header, std::string *problem)
{
    header->width = be32(png, at);
    header->height = be32(png, at + 4);
    header->bit_depth = (unsigned char)png[at + 8];
    header->colour_type = (unsigned char)png[at + 9];
    unsigned compression = (unsigned char)png[at + 10], filter = (unsigned char)png[at + 11];
    header->interlace = (unsigned char)png[at + 12];
    if (header->width == 0 || header->height == 0 || header->width > largest_chunk_bytes ||
        header->height > largest_chunk_bytes) {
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

}  // namespace

bool check_png_chunks(const std::string &png, png_header *header, std::string *zlib_stream, std::string *problem)
{
    zlib_stream->clear();
    if (png.size() < 8 || memcmp(png.data(), png_signature, 8) != 0) {
        *problem = "it does not begin with the PNG signature";
        return false;
    }
    enum { before_idat, in_idat, after_idat } idat = before_idat;
    bool first = true;
    for (size_t at = 8;;) {
        if (png.size() - at < 8) {
            *problem = "it is cut short: it ends before its IEND chunk";
            return false;
        }
        uint32_t length = be32(png, at);
        if (!is_chunk_type(png, at + 4) || length > largest_chunk_bytes) {
            *problem = "it holds a damaged chunk (invalid type or length)";
            return false;
        }
        std::string type = png.substr(at + 4, 4);
        if (png.size() - at - 8 < (uint64_t)length + 4) {
            *problem = "it is cut short inside chunk " + type;
            return false;
        }
        if (crc32_of(png.data() + at + 4, 4 + (size_t)length) != be32(png, at + 8 + length)) {
            *problem = "chunk " + type + " is damaged: its CRC does not match";
            return false;
        }
        if (first != (type == "IHDR")) {
            *problem = first ? "it does not begin with an IHDR chunk" : "it holds a second IHDR chunk";
            return false;
        }
        if (first) {
            if (length != ihdr_bytes) {
                *problem = "its IHDR chunk has the wrong length";
                return false;
            }
            if (!read_ihdr(png, at + 8, header, problem))
                return false;
            first = false;
        }
        if (type == "IDAT") {
            if (idat == after_idat) {
                *problem = "its IDAT chunks are not consecutive";
                return false;
            }
            idat = in_idat;
            zlib_stream->append(png, at + 8, length);
        } else if (idat == in_idat) {
            idat = after_idat;
        }
        if (type == "IEND")
            break;
        at += 12 + (size_t)length;
    }
    if (idat == before_idat) {
        *problem = "it holds no image data (no IDAT chunk)";
        return false;
    }
    return true;
}

uint64_t png_image_data_bytes(const png_header &header)
{
    uint64_t bits_per_pixel = (uint64_t)channels_of(header.colour_type, header.bit_depth) * header.bit_depth;
    auto pass_bytes = [bits_per_pixel](uint64_t width, uint64_t height) -> uint64_t {
        if (width == 0 || height == 0)
            return 0;
        return height * (1 + (width * bits_per_pixel + 7) / 8);
    };
    if (header.interlace == 0)
        return pass_bytes(header.width, header.height);
    // Adam7: each pass's first column and row, and its steps.
    static const unsigned passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    uint64_t total = 0;
    for (const auto &p : passes) {
        uint64_t columns = header.width > p[0] ? (header.width - p[0] + p[2] - 1) / p[2] : 0;
        uint64_t rows = header.height > p[1] ? (header.height - p[1] + p[3] - 1) / p[3] : 0;
        total += pass_bytes(columns, rows);
    }
    return total;
}

bool check_png_image_data(const png_header &header, const std::string &zlib_stream, std::string *problem)
{
    uint64_t expected = png_image_data_bytes(header);
    // stb's zlib decoder counts in int; one byte more than expected shows a
    // stream that is too long.
    if (expected >= (uint64_t)INT_MAX || zlib_stream.size() > (size_t)INT_MAX) {
        *problem = "it is too large to check";
        return false;
    }
    if (zlib_stream.size() < 6) {
        *problem = "its image data is cut short";
        return false;
    }
    std::vector<unsigned char> pixels((size_t)expected + 1);
    int got = stbi_zlib_decode_buffer((char *)pixels.data(), (int)pixels.size(), zlib_stream.data(),
                                      (int)zlib_stream.size());
    if (got < 0) {
        // Also where the stream holds more than the buffer takes.
        *problem = "its image data is damaged: the compressed stream does not decode to the " +
                   std::to_string(expected) + " bytes its header calls for";
        return false;
    }
    if ((uint64_t)got < expected) {
        *problem = "its image data is cut short (" + std::to_string(got) + " of " + std::to_string(expected) +
                   " bytes)";
        return false;
    }
    if ((uint64_t)got > expected) {
        *problem = "its image data is longer than its size needs";
        return false;
    }
    // The stream ends with the Adler-32 of what it inflates to. A stream cut
    // short reads as zero bits in stb's decoder, which may end it early
    // without an error; then its last four bytes are not this sum.
    if (adler32_of(pixels.data(), (size_t)got) != be32(zlib_stream, zlib_stream.size() - 4)) {
        *problem = "its image data is damaged: its Adler-32 checksum does not match";
        return false;
    }
    return true;
}
