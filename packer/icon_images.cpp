// load_icon_images, over the stb image libraries: stb_image decodes,
// stb_image_resize scales, and encode_rgba_png (stb_image_write) encodes.
// The .ico container itself (a directory of images) is read here so that
// every size can be taken, not just the one a decoder would pick; its bitmap
// images are handed to stb's BMP decoder behind a file header made here, and
// their transparency mask is applied here.
//
// stb trusts what it reads: it ignores PNG checksums, a decoder that runs
// out of bytes reads zeros and goes on, and its JPEG decoder overruns its
// Huffman tables on a damaged file. So PNGs pass png_integrity first, every
// file passes jpeg_integrity, and every decode reads through file_reader,
// which notes a read past the end: the mark of a file cut short, in any
// format. Where a header tells the length of what follows (.ico bitmaps,
// whose transparency mask stb does not read; BMP and TGA files) the file is
// measured against it before decoding: stb reads an uncompressed TGA's rows
// in one request that may come up short unnoticed, and would fill a large
// image cut short with zeros before file_reader could tell.
#include "packer/icon_images.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "packer/jpeg_integrity.h"
#include "packer/little_endian.h"
#include "packer/png_encoding.h"
#include "packer/png_header.h"
#include "packer/png_integrity.h"
#include "packer/stb_image_libraries.h"

namespace {

// The largest source image taken, in pixels along an edge: eight times the
// largest icon size, and 256 MiB once decoded to RGBA (a 16-bit PNG's
// inflated data, checked before decoding, is twice that). Larger images are
// refused before any pixel is decoded.
const int largest_source_px = 8192;

const char formats_read[] = "PNG, BMP, JPEG, GIF, TGA";

bool starts_with(const std::string &bytes, const char *prefix, size_t n)
{
    return bytes.size() >= n && memcmp(bytes.data(), prefix, n) == 0;
}

// Straight (not premultiplied) 8-bit RGBA, rows top to bottom.
struct rgba_image {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

// The bytes stb decodes from, through its callback interface. stb asks for
// a buffer's worth at a time, so a read that comes up short is normal; a
// read or a skip that starts at or runs past the end means the decoder
// wanted bytes the file does not have.
struct file_reader {
    const std::string *bytes;
    size_t at;
    bool read_past_end;
};

int read_bytes(void *user, char *out, int count)
{
    file_reader *r = static_cast<file_reader *>(user);
    size_t left = r->bytes->size() - r->at;
    if (count <= 0)
        return 0;
    if (left == 0) {
        r->read_past_end = true;
        return 0;
    }
    size_t n = (size_t)count < left ? (size_t)count : left;
    memcpy(out, r->bytes->data() + r->at, n);
    r->at += n;
    return (int)n;
}

void skip_bytes(void *user, int count)
{
    file_reader *r = static_cast<file_reader *>(user);
    size_t left = r->bytes->size() - r->at;
    if (count < 0) {  // stb's "unget"; it never asks for more than it read
        size_t back = (size_t)-(int64_t)count;
        r->at -= back < r->at ? back : r->at;
        return;
    }
    if ((size_t)count > left) {
        r->read_past_end = true;
        r->at = r->bytes->size();
        return;
    }
    r->at += (size_t)count;
}

int at_end(void *user)
{
    file_reader *r = static_cast<file_reader *>(user);
    return r->at >= r->bytes->size();
}

const stbi_io_callbacks file_reader_callbacks = {read_bytes, skip_bytes, at_end};

// False, saying why, when an image is larger than ombrix-pack takes.
bool within_size_limit(uint64_t width, uint64_t height, std::string *problem)
{
    if (width <= (uint64_t)largest_source_px && height <= (uint64_t)largest_source_px)
        return true;
    *problem = "it is " + std::to_string(width) + "x" + std::to_string(height) +
               " pixels, more than ombrix-pack takes (" + std::to_string(largest_source_px) + "x" +
               std::to_string(largest_source_px) + ")";
    return false;
}

// Whether a BMP file is long enough for the pixel rows its header implies
// (stb reads only uncompressed and bit-field BMPs, and refuses the rest).
bool bmp_is_whole(const std::string &bmp)
{
    if (bmp.size() < 30)
        return true;  // too short for a header: stb refuses it
    uint64_t offset = get_u32(bmp, 10), header = get_u32(bmp, 14), width, height, bits;
    if (header == 12) {  // OS/2 core header: 16-bit sizes
        width = get_u16(bmp, 18), height = get_u16(bmp, 20), bits = get_u16(bmp, 24);
    } else {
        width = get_u32(bmp, 18), bits = get_u16(bmp, 28);
        int32_t rows = (int32_t)get_u32(bmp, 22);  // negative: rows top down
        height = rows < 0 ? (uint64_t)-(int64_t)rows : (uint64_t)rows;
    }
    return bmp.size() >= offset + (width * bits + 31) / 32 * 4 * height;
}

// Whether a TGA is long enough for what its header implies: header, image
// ID, colour map, then the pixels; run-length encoded (types 9 to 11), at
// least one packet of a count byte and one pixel per 128 pixels.
bool tga_is_whole(const std::string &tga)
{
    if (tga.size() < 18)
        return true;  // too short for a header: stb refuses it
    unsigned type = (unsigned char)tga[2];
    uint64_t id_bytes = (unsigned char)tga[0];
    uint64_t map_bytes = tga[1] ? (uint64_t)get_u16(tga, 5) * (((unsigned char)tga[7] + 7) / 8) : 0;
    uint64_t pixels = (uint64_t)get_u16(tga, 12) * get_u16(tga, 14), pixel_bytes = ((unsigned char)tga[16] + 7) / 8;
    uint64_t data_bytes = type >= 9 ? (pixels + 127) / 128 * (1 + pixel_bytes) : pixels * pixel_bytes;
    return tga.size() >= 18 + id_bytes + map_bytes + data_bytes;
}

// Whether a file stb recognised is long enough for its header's promise,
// where that can be told without decoding: a cut-off BMP or TGA is refused
// before stb fills the missing part of a large image with zeros. (PNGs are
// checked whole before; GIF and JPEG data has no length to tell, and
// file_reader sees them cut.)
bool long_enough_for_its_header(const std::string &bytes)
{
    if (starts_with(bytes, "BM", 2))
        return bmp_is_whole(bytes);
    if (starts_as_png(bytes) || starts_with(bytes, "GIF8", 4) || starts_as_jpeg(bytes))
        return true;
    return tga_is_whole(bytes);  // the one format read that has no signature
}

// Decodes a whole file in any format stb reads, to RGBA. On failure *problem
// completes "cannot decode the ... image: ", and *recognised says whether
// stb knew the format (it reads a header first).
bool decode(const std::string &bytes, rgba_image *image, std::string *problem, bool *recognised = nullptr)
{
    if (recognised != nullptr)
        *recognised = false;
    if (!check_jpeg_tables(bytes, problem))
        return false;
    file_reader reader = {&bytes, 0, false};
    int width = 0, height = 0, channels = 0;
    bool known = stbi_info_from_callbacks(&file_reader_callbacks, &reader, &width, &height, &channels) != 0;
    if (recognised != nullptr)
        *recognised = known;
    if (!known) {
        *problem = stbi_failure_reason() ? stbi_failure_reason() : "not understood";
        return false;
    }
    if (!within_size_limit((uint32_t)width, (uint32_t)height, problem))
        return false;
    if (!long_enough_for_its_header(bytes)) {
        *problem = "it is cut short";
        return false;
    }
    reader = {&bytes, 0, false};
    unsigned char *pixels = stbi_load_from_callbacks(&file_reader_callbacks, &reader, &width, &height, &channels, 4);
    if (pixels == NULL) {
        *problem = stbi_failure_reason() ? stbi_failure_reason() : "not understood";
        return false;
    }
    if (reader.read_past_end) {
        stbi_image_free(pixels);
        *problem = "it is cut short";
        return false;
    }
    image->width = width;
    image->height = height;
    image->pixels.assign(pixels, pixels + (size_t)width * height * 4);
    stbi_image_free(pixels);
    return true;
}

// A whole PNG: every chunk and the image data checked, then decoded.
bool decode_png(const std::string &bytes, rgba_image *image, std::string *error)
{
    png_header header;
    std::string zlib_stream, problem;
    bool ok = check_png_chunks(bytes, &header, &zlib_stream, &problem) &&
              within_size_limit(header.width, header.height, &problem) &&
              check_png_image_data(header, zlib_stream, &problem) && decode(bytes, image, &problem);
    if (!ok)
        *error = "cannot decode the PNG image: " + problem;
    return ok;
}

// Where the parts of an .ico bitmap (a DIB) lie: the header, the colour
// masks of BI_BITFIELDS, the colour table, the colour rows, then the rows of
// the 1-bit transparency mask, both bottom up.
struct dib_layout {
    uint32_t width, height, bits, compression;
    uint64_t colour_at, colour_row_bytes, mask_at, mask_row_bytes;
};

// Reads the layout and checks that the bitmap holds every byte its header
// implies.
bool read_dib_layout(const std::string &dib, dib_layout *layout, std::string *error)
{
    *error = "the .ico file holds a bitmap that is cut short or not understood";
    if (dib.size() < 40)
        return false;
    uint64_t header = get_u32(dib, 0), width = get_u32(dib, 4), height = get_u32(dib, 8) / 2;
    unsigned bits = get_u16(dib, 14);
    uint32_t compression = get_u32(dib, 16), colours_used = get_u32(dib, 32);
    if (header < 40 || header > dib.size() || width == 0 || width > 256 || height == 0 || height > 256)
        return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return false;
    uint64_t masks = 0;
    if (compression == 3 && header == 40)
        masks = 12;  // BI_BITFIELDS: three colour masks follow the header
    else if (compression != 0)
        return false;
    uint64_t palette = bits <= 8 ? (colours_used ? colours_used : 1u << bits) : colours_used;
    layout->width = (uint32_t)width;
    layout->height = (uint32_t)height;
    layout->bits = bits;
    layout->compression = compression;
    layout->colour_at = header + masks + 4 * palette;
    layout->colour_row_bytes = (width * bits + 31) / 32 * 4;
    layout->mask_at = layout->colour_at + layout->colour_row_bytes * height;
    layout->mask_row_bytes = (width + 31) / 32 * 4;
    if (dib.size() < layout->mask_at + layout->mask_row_bytes * height)
        return false;
    error->clear();
    return true;
}

// Whether a 32-bit bitmap carries its own alpha: Windows takes the alpha
// bytes when any of them is not zero, and the mask otherwise.
bool has_alpha(const std::string &dib, const dib_layout &layout)
{
    if (layout.bits != 32 || layout.compression != 0)
        return false;
    for (uint64_t at = layout.colour_at + 3; at < layout.mask_at; at += 4) {
        if (dib[at] != 0)
            return true;
    }
    return false;
}

// An .ico bitmap: a BMP file header in front of it (with the height of the
// colour rows alone, as the .ico header counts the mask's rows too) makes it
// a BMP file for stb; then the mask clears the pixels it marks transparent.
bool decode_dib(const std::string &dib, rgba_image *image, std::string *error)
{
    dib_layout layout;
    if (!read_dib_layout(dib, &layout, error))
        return false;
    const size_t file_header_bytes = 14;
    std::string bmp = std::string("BM") + std::string(12, '\0') + dib;
    set_u32(&bmp, 2, (uint32_t)bmp.size());
    set_u32(&bmp, 10, (uint32_t)(file_header_bytes + layout.colour_at));
    set_u32(&bmp, file_header_bytes + 8, layout.height);
    std::string problem;
    if (!decode(bmp, image, &problem)) {
        *error = "the .ico file holds a bitmap that cannot be decoded: " + problem;
        return false;
    }
    if (has_alpha(dib, layout))
        return true;
    for (uint32_t row = 0; row < layout.height; row++) {
        const unsigned char *mask = (const unsigned char *)dib.data() + layout.mask_at + layout.mask_row_bytes * row;
        unsigned char *pixel = &image->pixels[(size_t)(layout.height - 1 - row) * layout.width * 4];
        for (uint32_t column = 0; column < layout.width; column++, pixel += 4) {
            if (mask[column / 8] & (0x80 >> (column % 8)))
                memset(pixel, 0, 4);
        }
    }
    return true;
}

// Scales a square image to size x size. stb_image_resize computes in
// single-precision floats, so its output depends on IEEE-754 arithmetic done
// in the order its C source gives (SSE2 on x86-64, for the Linux and the
// mingw-w64 build alike; fused multiply-add contraction is off where it is
// compiled) and on its own sRGB tables; for 8-bit pixels it calls no libm
// function that could differ between C libraries. The filters are named
// here, not left to stb's defaults: Mitchell when shrinking (sharp with
// little ringing), Catmull-Rom when enlarging (crisper edges). Colours are
// filtered in linear light and weighted by alpha, so transparent pixels do
// not bleed their colour into the edge.
bool scale(const icon_source &from, int size, std::vector<unsigned char> *to)
{
    to->assign((size_t)size * size * 4, 0);
    stbir_filter filter = size < from.size ? STBIR_FILTER_MITCHELL : STBIR_FILTER_CATMULLROM;
    const int alpha_channel = 3;
    return stbir_resize_uint8_generic(from.rgba.data(), from.size, from.size, 0, to->data(), size, size, 0, 4,
                                      alpha_channel, 0, STBIR_EDGE_CLAMP, filter, STBIR_COLORSPACE_SRGB, NULL) != 0;
}

// Adds a decoded image to the sources when it is square and of a size not
// yet among them.
void add_source(rgba_image *image, std::vector<icon_source> *sources)
{
    if (image->width != image->height)
        return;
    for (const icon_source &source : *sources) {
        if (source.size == image->width)
            return;
    }
    sources->push_back({image->width, std::move(image->pixels)});
}

bool sources_from_ico(const std::string &bytes, std::vector<icon_source> *sources, std::string *error)
{
    if (bytes.size() < 6) {
        *error = "the .ico file is damaged";
        return false;
    }
    size_t count = get_u16(bytes, 4);
    for (size_t e = 0; e < count; e++) {
        size_t entry = 6 + 16 * e;
        if (entry + 16 > bytes.size()) {
            *error = "the .ico file is damaged";
            return false;
        }
        uint32_t length = get_u32(bytes, entry + 8), offset = get_u32(bytes, entry + 12);
        if (offset > bytes.size() || length > bytes.size() - offset) {
            *error = "the .ico file is damaged";
            return false;
        }
        std::string image_bytes = bytes.substr(offset, length);
        rgba_image image;
        bool decoded = starts_as_png(image_bytes) ? decode_png(image_bytes, &image, error)
                                                                  : decode_dib(image_bytes, &image, error);
        if (!decoded)
            return false;
        add_source(&image, sources);
    }
    if (sources->empty()) {
        *error = "the .ico file holds no square image";
        return false;
    }
    return true;
}

// The format a file's first bytes name, for messages; NULL for none (TGA
// has no signature).
const char *format_named_by(const std::string &bytes)
{
    if (starts_with(bytes, "BM", 2))
        return "BMP";
    if (starts_as_jpeg(bytes))
        return "JPEG";
    if (starts_with(bytes, "GIF87a", 6) || starts_with(bytes, "GIF89a", 6))
        return "GIF";
    return NULL;
}

}  // namespace

const int icon_sizes[7] = {16, 24, 32, 48, 64, 128, 256};

bool load_icon_images(const std::string &path, std::vector<std::string> *pngs, std::string *error,
                      std::vector<std::string> *notes)
{
    pngs->clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read icon " + path;
        return false;
    }
    std::stringstream s;
    s << in.rdbuf();
    std::vector<icon_source> sources;
    return read_icon_sources(s.str(), path, &sources, error) &&
           icon_images_from_sources(sources, pngs, error, notes);
}

bool read_icon_sources(const std::string &bytes, const std::string &path, std::vector<icon_source> *sources,
                       std::string *error)
{
    sources->clear();
    static const char ico_header[4] = {0, 0, 1, 0};
    if (starts_with(bytes, ico_header, 4))
        return sources_from_ico(bytes, sources, error);
    rgba_image image;
    if (starts_as_png(bytes)) {
        if (!decode_png(bytes, &image, error))
            return false;
    } else {
        std::string problem;
        bool recognised = false;
        // Of the formats read, only TGA has no signature: a file stb took
        // for one is named so.
        const char *format = format_named_by(bytes);
        if (!decode(bytes, &image, &problem, &recognised)) {
            if (format == NULL && recognised)
                format = "TGA";
            if (format != NULL)
                *error = std::string("cannot decode the ") + format + " image: " + problem;
            else
                *error = "icon " + path + " is neither an .ico nor an image in a format ombrix-pack can read (" +
                         formats_read + ")";
            return false;
        }
    }
    if (image.width != image.height) {
        *error = "an icon image must be square (this one is " + std::to_string(image.width) + "x" +
                 std::to_string(image.height) + ")";
        return false;
    }
    add_source(&image, sources);
    return true;
}

bool icon_images_from_sources(const std::vector<icon_source> &sources, std::vector<std::string> *pngs,
                              std::string *error, std::vector<std::string> *notes)
{
    pngs->clear();
    if (sources.empty()) {
        *error = "no icon image to make the icon sizes from";
        return false;
    }
    for (int size : icon_sizes) {
        const icon_source *exact = NULL, *larger = NULL, *largest = NULL;
        for (const icon_source &source : sources) {
            if (source.size == size && exact == NULL)
                exact = &source;
            if (source.size > size && (larger == NULL || source.size < larger->size))
                larger = &source;
            if (largest == NULL || source.size > largest->size)
                largest = &source;
        }
        std::vector<unsigned char> scaled;
        const unsigned char *pixels = exact != NULL ? exact->rgba.data() : NULL;
        if (pixels == NULL) {
            const icon_source *from = larger != NULL ? larger : largest;
            if (larger == NULL && notes != nullptr)
                notes->push_back("the " + std::to_string(size) + "-pixel icon image is scaled up from the " +
                                 std::to_string(largest->size) + "-pixel one and may look blurred");
            if (!scale(*from, size, &scaled)) {
                *error = "cannot scale the icon image to " + std::to_string(size) + " pixels: out of memory";
                return false;
            }
            pixels = scaled.data();
        }
        std::string png;
        if (!encode_rgba_png(pixels, size, size, &png)) {
            *error = "cannot encode the " + std::to_string(size) + "-pixel icon image: out of memory";
            return false;
        }
        pngs->push_back(png);
    }
    return true;
}
