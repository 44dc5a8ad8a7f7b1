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

}  // namespace

bool check_png_chunks(const std::string &png, png_header *header, std::string *zlib_stream, std::string *problem)
{
    zlib_stream->clear();
    if (!starts_as_png(png)) {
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
        uint32_t length = png_u32(png, at);
        if (!is_chunk_type(png, at + 4) || length > png_largest_chunk_bytes) {
            *problem = "it holds a damaged chunk (invalid type or length)";
            return false;
        }
        std::string type = png.substr(at + 4, 4);
        if (png.size() - at - 8 < (uint64_t)length + 4) {
            *problem = "it is cut short inside chunk " + type;
            return false;
        }
        if (crc32_of(png.data() + at + 4, 4 + (size_t)length) != png_u32(png, at + 8 + length)) {
            *problem = "chunk " + type + " is damaged: its CRC does not match";
            return false;
        }
        if (first != (type == "IHDR")) {
            *problem = first ? "it does not begin with an IHDR chunk" : "it holds a second IHDR chunk";
            return false;
        }
        if (first) {
            if (length != png_ihdr_bytes) {
                *problem = "its IHDR chunk has the wrong length";
                return false;
            }
            if (!read_png_ihdr(png, at + 8, header, problem))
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
    uint64_t bits_per_pixel = png_bits_per_pixel(header);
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
    if (adler32_of(pixels.data(), (size_t)got) != png_u32(zlib_stream, zlib_stream.size() - 4)) {
        *problem = "its image data is damaged: its Adler-32 checksum does not match";
        return false;
    }
    return true;
}
