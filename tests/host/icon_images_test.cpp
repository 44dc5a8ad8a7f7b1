// load_icon_images: what a user's --icon becomes. Test images are drawn with
// gdk-pixbuf and libpng, other formats and .ico containers assembled by hand,
// so each case shows which source image every one of the seven outputs came
// from; the outputs are read back with gdk-pixbuf, not with ombrix-pack's
// own decoder.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "packer/icon_images.h"

namespace {

// The seven output sizes, in the order load_icon_images fills its vector; the tests pair pngs[i]
// with icon_sizes[i], so index 2 is the 32-pixel image and index 3 the 48-pixel one.
const int icon_sizes[] = {16, 24, 32, 48, 64, 128, 256};

// A pixel with four 8-bit channels, compared channel by channel with no tolerance; expect_picture
// adds a tolerance where one is needed.
struct rgba {
    unsigned char r, g, b, a;
    bool operator==(const rgba &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

std::ostream &operator<<(std::ostream &out, const rgba &c)
{
    // The channels are cast to int so that gtest failure messages print numbers rather than raw
    // characters.
    return out << "rgba(" << (int)c.r << "," << (int)c.g << "," << (int)c.b << "," << (int)c.a << ")";
}

// clear_white has alpha 0; wherever it is drawn, the tests read back only the alpha of that
// quadrant, never its colour.
const rgba red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255},
           clear_white = {255, 255, 255, 0};

// Quadrants: red top left, green top right, blue bottom left, transparent
// bottom right; scaling keeps each quadrant's centre its own colour.
rgba quadrant_colour(int x, int y, int size)
{
    // The split falls at size / 2. For size 300, columns 0 to 149 are left and 150 to 299 are
    // right. The tests sample at size / 4 and 3 * size / 4, well inside each quadrant.
    bool right = x >= size / 2, bottom = y >= size / 2;
    return bottom ? (right ? clear_white : blue) : (right ? green : red);
}

// Returns a new pixbuf that the caller owns; png_of and saved_as release it. The colour function
// receives size_for_colour rather than the width, so a non-square image is split by that one
// value: quadrant_png passes the width, so a 300 by 256 image splits at 150 in both directions.
GdkPixbuf *draw(int width, int height, rgba (*colour)(int, int, int), int size_for_colour)
{
    GdkPixbuf *image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    guchar *pixels = gdk_pixbuf_get_pixels(image);
    // A pixbuf row may be longer than 4 * width, so each row's start is found from the rowstride.
    int stride = gdk_pixbuf_get_rowstride(image);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            rgba c = colour(x, y, size_for_colour);
            guchar *p = pixels + y * stride + 4 * x;
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
        }
    }
    return image;
}

// Takes ownership of the pixbuf and releases it after encoding, so a draw call can be passed
// straight in.
std::string png_of(GdkPixbuf *image)
{
    gchar *buffer = NULL;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", NULL, NULL));
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(image);
    return bytes;
}

std::string quadrant_png(int width, int height)
{
    return png_of(draw(width, height, quadrant_colour, width));
}

rgba solid_red(int, int, int) { return red; }
rgba solid_green(int, int, int) { return green; }

// A classic .ico image: BITMAPINFOHEADER (height counts the AND mask too),
// 32-bit BGRA rows bottom up, then the 1-bit AND mask (all zero: opaque).
std::string dib_of(int size, rgba c)
{
    std::string dib;
    auto put32 = [&dib](uint32_t v) {
        for (int k = 0; k < 4; k++)
            dib.push_back((char)(v >> (8 * k)));
    };
    auto put16 = [&dib](uint16_t v) { dib.push_back((char)v), dib.push_back((char)(v >> 8)); };
    // BITMAPINFOHEADER fields: header size 40, width, doubled height, 1 plane and 32 bits per
    // pixel. The six zero dwords are compression (uncompressed), image size, the two resolutions
    // and the two colour counts.
    put32(40), put32(size), put32(2 * size), put16(1), put16(32);
    put32(0), put32(0), put32(0), put32(0), put32(0), put32(0);
    // Every pixel has the same colour, so the bottom-up row order has no visible effect here.
    for (int i = 0; i < size * size; i++)
        dib += std::string{(char)c.b, (char)c.g, (char)c.r, (char)c.a};
    int mask_row = ((size + 31) / 32) * 4;
    dib += std::string(mask_row * size, '\0');
    return dib;
}

struct ico_image {
    int size;
    std::string bytes;  // PNG or DIB
};

// Lays out a 6-byte header (reserved, type 1, image count), one 16-byte directory entry per image,
// then the image bytes in the same order. Offsets start after the directory: 6 + 16 * 8 = 134 for
// eight images.
std::string ico_of(const std::vector<ico_image> &images)
{
    std::string header = {0, 0, 1, 0, (char)images.size(), 0};
    std::string directory, data;
    uint32_t offset = 6 + 16 * images.size();
    for (const ico_image &image : images) {
        std::string entry(16, '\0');
        // The width and height bytes hold size % 256, so a 256-pixel image is stored as 0, which
        // .ico readers take to mean 256.
        entry[0] = entry[1] = (char)(image.size % 256);
        // Every entry states 1 plane and 32 bits, whatever the image really holds; a reader must
        // take the true depth from the bitmap header.
        entry[4] = 1;
        entry[6] = 32;
        // Length and offset are little-endian at entry bytes 8 and 12.
        // UnusableIconsAreRefusedWithTheReason overwrites the two low length bytes at file offsets
        // 14 and 15, so the stated length runs past the file.
        uint32_t length = image.bytes.size(), at = offset + data.size();
        for (int k = 0; k < 4; k++) {
            entry[8 + k] = (char)(length >> (8 * k));
            entry[12 + k] = (char)(at >> (8 * k));
        }
        directory += entry;
        data += image.bytes;
    }
    return header + directory + data;
}

// Two colours and a hole: red on the left, blue on the right, the bottom
// right quadrant transparent (through an .ico bitmap's mask or alpha).
rgba red_and_blue(int x, int, int size)
{
    return x < size / 2 ? red : blue;
}

// Mask predicates for dib_with: a pixel for which they return true gets its AND-mask bit set.
bool bottom_right(int x, int y, int size)
{
    return x >= size / 2 && y >= size / 2;
}

bool top_left(int x, int y, int size)
{
    return x < size / 2 && y < size / 2;
}

// An .ico bitmap of any depth: 1, 4 or 8 bits index a colour table made
// from the picture's colours, 24 and 32 bits hold BGR(A). Colour rows bottom
// up, then the 1-bit AND mask (bit set: transparent). A 32-bit bitmap gets
// the picture's alpha when alpha_bytes is set, zero alpha bytes otherwise.
std::string dib_with(int size, int bits, rgba (*colour)(int, int, int), bool (*masked)(int, int, int),
                     bool alpha_bytes = false)
{
    std::string dib;
    auto put32 = [&dib](uint32_t v) {
        for (int k = 0; k < 4; k++)
            dib.push_back((char)(v >> (8 * k)));
    };
    auto put16 = [&dib](uint16_t v) { dib.push_back((char)v), dib.push_back((char)(v >> 8)); };
    put32(40), put32(size), put32(2 * size), put16(1), put16(bits);
    put32(0), put32(0), put32(0), put32(0), put32(0), put32(0);
    std::vector<rgba> palette;
    if (bits <= 8) {
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
                if (std::find(palette.begin(), palette.end(), colour(x, y, size)) == palette.end())
                    palette.push_back(colour(x, y, size));
        // Pads the table to 2, 16 or 256 entries with opaque black so it has the full count that
        // the depth implies, since the header's colour count is 0.
        palette.resize(1u << bits, rgba{0, 0, 0, 255});
        for (const rgba &c : palette)
            dib += std::string{(char)c.b, (char)c.g, (char)c.r, 0};
    }
    // For size 32, a 24-bit row is (32 * 24 + 31) / 32 * 4 = 96 bytes, a 1-bit row is 4 bytes, and
    // a mask row is 4 bytes.
    size_t colour_row = (size_t)(size * bits + 31) / 32 * 4, mask_row = (size_t)(size + 31) / 32 * 4;
    for (int y = size - 1; y >= 0; y--) {
        std::string row(colour_row, '\0');
        for (int x = 0; x < size; x++) {
            rgba c = colour(x, y, size);
            if (bits <= 8) {
                unsigned index = std::find(palette.begin(), palette.end(), c) - palette.begin();
                size_t bit = (size_t)x * bits;
                // Indices are packed from the most significant bit. At 4 bits, x = 0 shifts by 4
                // into the high nibble and x = 1 (bit 4) shifts by 0 into the low nibble.
                row[bit / 8] |= (char)(index << (8 - bits - bit % 8));
            } else {
                size_t at = (size_t)x * bits / 8;
                row[at] = (char)c.b, row[at + 1] = (char)c.g, row[at + 2] = (char)c.r;
                if (bits == 32)
                    row[at + 3] = alpha_bytes ? (char)c.a : 0;
            }
        }
        dib += row;
    }
    // The mask rows run bottom up like the colour rows, and pixel x sets bit 0x80 >> (x % 8) of
    // byte x / 8.
    for (int y = size - 1; y >= 0; y--) {
        std::string row(mask_row, '\0');
        for (int x = 0; x < size; x++)
            if (masked(x, y, size))
                row[x / 8] |= (char)(0x80 >> (x % 8));
        dib += row;
    }
    return dib;
}

// A GIF89a in up to four colours, index 3 transparent. Its LZW data sends a
// clear code before every two pixels, so codes stay 3 bits wide: simple,
// and valid for every decoder.
std::string gif_of(int size, const rgba (&palette)[4], int (*index)(int, int, int))
{
    std::string gif = "GIF89a";
    auto put16 = [&gif](int v) { gif.push_back((char)(v & 0xFF)), gif.push_back((char)(v >> 8)); };
    put16(size), put16(size);
    gif += std::string{(char)0x81, 0, 0};  // a global colour table of four entries
    for (const rgba &c : palette)
        gif += std::string{(char)c.r, (char)c.g, (char)c.b};
    gif += std::string{0x21, (char)0xF9, 4, 1, 0, 0, 3, 0};  // graphic control: index 3 is transparent
    gif.push_back(0x2C), put16(0), put16(0), put16(size), put16(size), gif.push_back(0);
    gif.push_back(2);  // LZW minimum code size: clear is 4, end 5
    std::string data;
    uint32_t bits = 0;
    int count = 0;
    // Codes are packed least significant bit first into an accumulator, and each complete byte is
    // moved to data. For example, clear (4) then index 0 leaves 6 bits pending; the next index
    // brings the count to 9, so one byte is written and 1 bit carries over.
    auto code = [&](int c) {
        bits |= (uint32_t)c << count;
        for (count += 3; count >= 8; count -= 8, bits >>= 8)
            data.push_back((char)(bits & 0xFF));
    };
    // For size 64 this emits 4096 pixel codes, 2048 clear codes and one end code: 6145 * 3 = 18435
    // bits, or 2305 bytes. The cut.gif case, which removes 300 bytes from the end, therefore ends
    // inside the image data.
    for (int n = 0; n < size * size; n++) {
        if (n % 2 == 0)
            code(4);
        code(index(n % size, n / size, size));
    }
    code(5);
    // Flushes the last partial byte; its unused high bits stay zero.
    if (count > 0)
        data.push_back((char)bits);
    // The image data is split into sub-blocks of at most 255 bytes, each preceded by its length. A
    // zero-length block then ends the data and 0x3B ends the file.
    for (size_t at = 0; at < data.size(); at += 255) {
        std::string block = data.substr(at, 255);
        gif.push_back((char)block.size());
        gif += block;
    }
    gif += std::string{0, 0x3B};
    return gif;
}

// Matches quadrant_colour as indices into a four-colour palette, with index 3 for the bottom
// right; gif_of marks that index transparent.
int quadrant_index(int x, int y, int size)
{
    bool right = x >= size / 2, bottom = y >= size / 2;
    return bottom ? (right ? 3 : 2) : (right ? 1 : 0);
}

// An uncompressed 32-bit TGA, rows top to bottom.
std::string tga_of(int size, rgba (*colour)(int, int, int))
{
    std::string tga(18, '\0');
    tga[2] = 2;  // true colour, uncompressed
    tga[12] = (char)(size & 0xFF), tga[13] = (char)(size >> 8);
    tga[14] = (char)(size & 0xFF), tga[15] = (char)(size >> 8);
    tga[16] = 32;
    tga[17] = 0x28;  // first row at the top, 8 bits of alpha
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            rgba c = colour(x, y, size);
            tga += std::string{(char)c.b, (char)c.g, (char)c.r, (char)c.a};
        }
    return tga;
}

// Like png_of, but for any gdk-pixbuf writer with at most one option pair; the trailing NULL ends
// the option list. If saving fails, buffer stays NULL and the result is an empty string.
std::string saved_as(GdkPixbuf *image, const char *type, const char *option = NULL, const char *value = NULL)
{
    gchar *buffer = NULL;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(image, &buffer, &size, type, NULL, option, value, NULL)) << type;
    std::string bytes(buffer ? buffer : "", size);
    g_free(buffer);
    g_object_unref(image);
    return bytes;
}

// A PNG of one colour written by libpng, in any colour type, bit depth and
// interlacing: samples holds each channel's value at the bit depth (for a
// palette image, the index; palette and alpha then give PLTE and tRNS).
struct png_spec {
    int colour_type, bit_depth;
    bool interlaced;
    std::vector<unsigned> samples;
    std::vector<rgba> palette;
};

void append_to_string(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string *>(png_get_io_ptr(png))->append((const char *)data, length);
}

// Builds a single row and writes it for every row, since the image has one colour. Samples are
// packed from the most significant bit, with 16-bit samples big-endian. Example: grey at 2 bits
// and size 37 gives (37 * 2 + 7) / 8 = 10 row bytes, and sample 2 at x = 0 is shifted by 6 to give
// 0x80. A 2-bit 2 reads back as 2 / 3 of 255, which is 170.
std::string png_by_libpng(int size, const png_spec &spec)
{
    std::string out;
    int channels = (int)spec.samples.size();
    size_t row_bytes = ((size_t)size * channels * spec.bit_depth + 7) / 8;
    std::vector<unsigned char> row(row_bytes, 0);
    for (int x = 0; x < size; x++)
        for (int c = 0; c < channels; c++) {
            size_t bit = ((size_t)x * channels + c) * spec.bit_depth;
            unsigned v = spec.samples[c];
            if (spec.bit_depth == 16)
                row[bit / 8] = (unsigned char)(v >> 8), row[bit / 8 + 1] = (unsigned char)v;
            else
                row[bit / 8] |= (unsigned char)(v << (8 - spec.bit_depth - bit % 8));
        }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    // libpng reports write errors by jumping back here. The test is then marked failed and gets an
    // empty string, so the case goes on with no usable file.
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng cannot write the test image";
        png_destroy_write_struct(&png, &info);
        return "";
    }
    png_set_write_fn(png, &out, append_to_string, NULL);
    png_set_IHDR(png, info, size, size, spec.bit_depth, spec.colour_type,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    std::vector<png_byte> alphas;
    for (const rgba &c : spec.palette)
        colours.push_back({c.r, c.g, c.b}), alphas.push_back(c.a);
    // PLTE and tRNS are written only when a palette is given, which in this file is only for
    // palette colour types; the tRNS entries carry each palette colour's alpha.
    if (!colours.empty()) {
        png_set_PLTE(png, info, colours.data(), (int)colours.size());
        png_set_tRNS(png, info, alphas.data(), (int)alphas.size(), NULL);
    }
    // Every row pointer shares the same buffer, which libpng only reads.
    std::vector<png_bytep> rows(size, row.data());
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, NULL);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A PNG's chunks, to damage one and put the file together again.
struct chunk {
    std::string type, data;
};

uint32_t be32_of(const std::string &b, size_t at)
{
    const unsigned char *p = (const unsigned char *)b.data() + at;
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

std::string be32_bytes(uint32_t v)
{
    return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

// Skips the 8-byte signature, then reads each chunk as a 4-byte length, 4-byte type, data and
// 4-byte CRC, 12 + length bytes in all. The CRCs are dropped because png_of_chunks recomputes
// them. Reading stops when fewer than 12 bytes remain.
std::vector<chunk> chunks_of(const std::string &png)
{
    std::vector<chunk> chunks;
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t length = be32_of(png, at);
        chunks.push_back({png.substr(at + 4, 4), png.substr(at + 8, length)});
        at += 12 + (size_t)length;
    }
    return chunks;
}

// The chunks as a PNG file, each with its right CRC (zlib's crc32).
std::string png_of_chunks(const std::vector<chunk> &chunks)
{
    // The CRC covers the type and data but not the length, as the PNG format requires.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    for (const chunk &c : chunks) {
        std::string typed = c.type + c.data;
        png += be32_bytes((uint32_t)c.data.size()) + typed +
               be32_bytes((uint32_t)crc32(0, (const Bytef *)typed.data(), (uInt)typed.size()));
    }
    return png;
}

// A zlib stream (zlib's own encoder) of `rows` rows of a width-pixel RGBA
// image in one colour, each row with filter byte 0.
std::string image_data_of(int width, int rows, rgba c)
{
    std::string raw;
    for (int y = 0; y < rows; y++) {
        raw.push_back(0);
        for (int x = 0; x < width; x++)
            raw += std::string{(char)c.r, (char)c.g, (char)c.b, (char)c.a};
    }
    uLongf size = compressBound(raw.size());
    std::string stream(size, '\0');
    EXPECT_EQ(compress2((Bytef *)&stream[0], &size, (const Bytef *)raw.data(), raw.size(), 9), Z_OK);
    stream.resize(size);
    return stream;
}

// Each test gets a fresh directory from mkdtemp. TearDown removes every file made through
// file_with and then the directory; rmdir succeeds only if nothing else was written there.
class IconImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/ombrix-icon-images.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override
    {
        for (const std::string &path : written)
            unlink(path.c_str());
        rmdir(directory.c_str());
    }
    std::string file_with(const std::string &leaf, const std::string &bytes)
    {
        std::string path = directory + "/" + leaf;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before any load_icon_images call reads it.
        std::ofstream(path, std::ios::binary) << bytes;
        written.push_back(path);
        return path;
    }
    std::string directory;
    std::vector<std::string> written;
};

// Decodes an output image; checks it is an 8-bit RGBA PNG of the size.
GdkPixbuf *decoded_output(const std::string &png, int size)
{
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_GE(png.size(), 26u);
    if (png.size() < 26)
        return NULL;
    EXPECT_EQ(png[24], 8) << "bits per channel";
    EXPECT_EQ(png[25], 6) << "colour type RGBA";
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("png", NULL);
    gdk_pixbuf_loader_write(loader, (const guchar *)png.data(), png.size(), NULL);
    gdk_pixbuf_loader_close(loader, NULL);
    GdkPixbuf *image = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns its pixbuf, so a reference is taken before the loader is released; otherwise
    // the image would be freed with it.
    if (image)
        g_object_ref(image);
    g_object_unref(loader);
    EXPECT_NE(image, nullptr);
    if (image) {
        EXPECT_EQ(gdk_pixbuf_get_width(image), size);
        EXPECT_EQ(gdk_pixbuf_get_height(image), size);
    }
    return image;
}

rgba pixel(GdkPixbuf *image, int x, int y)
{
    const guchar *p = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) +
                      gdk_pixbuf_get_n_channels(image) * x;
    // Works with 3- and 4-channel pixbufs; a pixbuf without alpha reads as fully opaque.
    return {p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(image) ? p[3] : (unsigned char)255};
}

TEST_F(IconImages, ASquarePngIsScaledToEverySizeKeepingItsPicture)
{
    // A 300-pixel source is larger than every output size, so all seven outputs are scaled down.
    // For 16 pixels, q = 4 and the samples are taken at 4 and 12.
    std::string path = file_with("icon.png", quadrant_png(300, 300));
    std::vector<std::string> pngs;
    std::string error;
    ASSERT_TRUE(load_icon_images(path, &pngs, &error)) << error;
    ASSERT_EQ(pngs.size(), 7u);
    for (int i = 0; i < 7; i++) {
        int size = icon_sizes[i], q = size / 4;
        SCOPED_TRACE(std::to_string(size) + " px");
        GdkPixbuf *image = decoded_output(pngs[i], size);
        if (image == NULL)
            continue;
        EXPECT_EQ(pixel(image, q, q), red);
        EXPECT_EQ(pixel(image, 3 * q, q), green);
        EXPECT_EQ(pixel(image, q, 3 * q), blue);
        EXPECT_EQ(pixel(image, 3 * q, 3 * q).a, 0) << "transparency is kept";
        g_object_unref(image);
    }

    // A second load of the same file must give byte-identical PNGs, so the output may not depend
    // on anything but the input.
    std::vector<std::string> again;
    ASSERT_TRUE(load_icon_images(path, &again, &error)) << error;
    EXPECT_TRUE(again == pngs) << "the same icon must give the same bytes";
}

TEST_F(IconImages, AnIcoGivesEachSizeFromItsOwnImagePngOrBitmap)
{
    // Sizes out of order, an extra 20-pixel image, the 256 image stored as
    // width 0, and the 16 and 32 pixel images as bitmaps rather than PNGs.
    std::vector<ico_image> images = {
        {256, png_of(draw(256, 256, solid_green, 0))}, {20, png_of(draw(20, 20, solid_green, 0))},
        {16, dib_of(16, red)},                          {24, png_of(draw(24, 24, solid_green, 0))},
        {32, dib_of(32, blue)},                         {48, png_of(draw(48, 48, solid_red, 0))},
        {64, png_of(draw(64, 64, solid_green, 0))},     {128, png_of(draw(128, 128, solid_red, 0))},
    };
    // The colour at each output's centre shows which source image it came from: 16 from the red
    // bitmap, 24 from its own PNG, 32 from the blue bitmap, and 48 to 256 from their own PNGs. The
    // 20-pixel image feeds none of them.
    const rgba expected[7] = {red, green, blue, red, green, red, green};
    std::string path = file_with("icon.ico", ico_of(images));
    std::vector<std::string> pngs;
    std::string error;
    ASSERT_TRUE(load_icon_images(path, &pngs, &error)) << error;
    ASSERT_EQ(pngs.size(), 7u);
    for (int i = 0; i < 7; i++) {
        SCOPED_TRACE(std::to_string(icon_sizes[i]) + " px");
        GdkPixbuf *image = decoded_output(pngs[i], icon_sizes[i]);
        if (image == NULL)
            continue;
        EXPECT_EQ(pixel(image, icon_sizes[i] / 2, icon_sizes[i] / 2), expected[i]);
        g_object_unref(image);
    }
}

TEST_F(IconImages, UnusableIconsAreRefusedWithTheReason)
{
    // With a count of 3, the directory would need 6 + 3 * 16 bytes, but only one entry is present.
    std::string damaged = ico_of({{16, png_of(draw(16, 16, solid_red, 0))}});
    damaged[4] = 3;  // says three images, holds one directory entry
    std::string out_of_bounds = ico_of({{16, png_of(draw(16, 16, solid_red, 0))}});
    out_of_bounds[6 + 8] = (char)0xFF;  // the image's length runs past the file
    out_of_bounds[6 + 9] = (char)0xFF;

    struct refusal {
        const char *leaf;
        std::string bytes;
        const char *reason;
    } cases[] = {
        {"wide.png", quadrant_png(300, 256), "square"},
        {"only_wide.ico", ico_of({{16, png_of(draw(32, 16, solid_red, 0))}}), "no square image"},
        {"damaged.ico", damaged, "damaged"},
        {"out_of_bounds.ico", out_of_bounds, "damaged"},
        {"picture.svg", "<svg xmlns='http://www.w3.org/2000/svg'", "neither an .ico nor an image"},
        {"cut.png", quadrant_png(256, 256).substr(0, 100), "cannot decode the PNG"},
        {"cut_bitmap.ico", ico_of({{16, dib_of(16, red).substr(0, 200)}}), "cut short"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.leaf);
        std::vector<std::string> pngs;
        std::string error;
        EXPECT_FALSE(load_icon_images(file_with(c.leaf, c.bytes), &pngs, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }

    std::vector<std::string> pngs;
    std::string error;
    // A file that does not exist must be refused with an error that names its path.
    EXPECT_FALSE(load_icon_images(directory + "/missing.png", &pngs, &error));
    EXPECT_NE(error.find("missing.png"), std::string::npos) << error;
}

TEST_F(IconImages, MissingSizesComeFromTheNearestLargerImageOrUpFromTheLargest)
{
    // A common icon: 16, 32 and 48 only (48 as a bitmap). 24 comes from 32,
    // 64 to 256 from 48, scaled up, each with a note.
    std::vector<ico_image> images = {
        {16, png_of(draw(16, 16, solid_red, 0))},
        {32, png_of(draw(32, 32, solid_green, 0))},
        {48, dib_of(48, blue)},
    };
    // Only 64, 128 and 256 have no equal or larger source, so they are scaled up from the 48-pixel
    // blue bitmap, giving three notes. 24 comes down from 32, which is green.
    const rgba expected[7] = {red, green, green, blue, blue, blue, blue};
    std::vector<std::string> pngs, notes;
    std::string error;
    ASSERT_TRUE(load_icon_images(file_with("common.ico", ico_of(images)), &pngs, &error, &notes)) << error;
    ASSERT_EQ(pngs.size(), 7u);
    for (int i = 0; i < 7; i++) {
        SCOPED_TRACE(std::to_string(icon_sizes[i]) + " px");
        GdkPixbuf *image = decoded_output(pngs[i], icon_sizes[i]);
        if (image == NULL)
            continue;
        EXPECT_EQ(pixel(image, icon_sizes[i] / 2, icon_sizes[i] / 2), expected[i]);
        g_object_unref(image);
    }
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_NE(notes[0].find("64-pixel icon image is scaled up from the 48-pixel one"), std::string::npos) << notes[0];

    // A small square PNG serves too, scaled up to the larger sizes.
    notes.clear();
    // A 32-pixel PNG covers 16, 24 and 32 by scaling down, but 48, 64, 128 and 256 by scaling up,
    // hence four notes.
    ASSERT_TRUE(load_icon_images(file_with("small.png", quadrant_png(32, 32)), &pngs, &error, &notes)) << error;
    EXPECT_EQ(pngs.size(), 7u);
    EXPECT_EQ(notes.size(), 4u);
}

// The colours an output shows at the centres of its top left, top right and
// bottom left quadrants, each channel within tolerance; the bottom right
// quadrant transparent when clear_corner is set.
void expect_picture(const std::string &png, int size, const rgba (&expected)[3], bool clear_corner,
                    int tolerance = 0)
{
    GdkPixbuf *image = decoded_output(png, size);
    if (image == NULL)
        return;
    // The colour channels may differ by tolerance, but alpha must match exactly even for lossy
    // formats.
    int q = size / 4;
    const int at[3][2] = {{q, q}, {3 * q, q}, {q, 3 * q}};
    for (int i = 0; i < 3; i++) {
        rgba got = pixel(image, at[i][0], at[i][1]), want = expected[i];
        bool near = abs(got.r - want.r) <= tolerance && abs(got.g - want.g) <= tolerance &&
                    abs(got.b - want.b) <= tolerance && got.a == want.a;
        EXPECT_TRUE(near) << "at (" << at[i][0] << "," << at[i][1] << "): " << got << ", expected " << want;
    }
    if (clear_corner) {
        EXPECT_EQ(pixel(image, 3 * q, 3 * q).a, 0) << "transparency is kept";
    }
    g_object_unref(image);
}

// Composites the image at full opacity onto opaque white and releases the original, so the
// transparent quadrant turns white. For that reason the BMP and JPEG cases do not expect a clear
// corner.
GdkPixbuf *opaque_copy(GdkPixbuf *image)
{
    GdkPixbuf *copy = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, gdk_pixbuf_get_width(image),
                                     gdk_pixbuf_get_height(image));
    gdk_pixbuf_fill(copy, 0xFFFFFFFF);
    gdk_pixbuf_composite(image, copy, 0, 0, gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image), 0, 0, 1, 1,
                         GDK_INTERP_NEAREST, 255);
    g_object_unref(image);
    return copy;
}

TEST_F(IconImages, BmpJpegGifAndTgaAreReadWithTheirTransparency)
{
    const rgba four_colours[4] = {red, green, blue, clear_white};
    struct format {
        const char *leaf;
        std::string bytes;
        bool clear_corner;
        int tolerance;  // JPEG is lossy
    } cases[] = {
        {"quadrants.bmp", saved_as(opaque_copy(draw(64, 64, quadrant_colour, 64)), "bmp"), false, 0},
        {"quadrants.jpg", saved_as(opaque_copy(draw(64, 64, quadrant_colour, 64)), "jpeg", "quality", "100"), false,
         8},
        {"quadrants.gif", gif_of(64, four_colours, quadrant_index), true, 0},
        {"quadrants.tga", tga_of(64, quadrant_colour), true, 0},
    };
    for (const format &c : cases) {
        SCOPED_TRACE(c.leaf);
        std::vector<std::string> pngs;
        std::string error;
        ASSERT_TRUE(load_icon_images(file_with(c.leaf, c.bytes), &pngs, &error)) << error;
        ASSERT_EQ(pngs.size(), 7u);
        for (int i = 0; i < 7; i++) {
            SCOPED_TRACE(std::to_string(icon_sizes[i]) + " px");
            expect_picture(pngs[i], icon_sizes[i], {red, green, blue}, c.clear_corner, c.tolerance);
        }
    }
}

TEST_F(IconImages, PngsOfEveryColourTypeBitDepthAndInterlacingAreRead)
{
    // 37 pixels: rows that end inside a byte, and Adam7 passes of uneven
    // sizes.
    const int size = 37;
    struct variant {
        const char *name;
        png_spec spec;
        rgba expected;
    } cases[] = {
        {"grey, 1 bit", {PNG_COLOR_TYPE_GRAY, 1, false, {1}, {}}, {255, 255, 255, 255}},
        {"grey, 2 bits, interlaced", {PNG_COLOR_TYPE_GRAY, 2, true, {2}, {}}, {170, 170, 170, 255}},
        {"grey, 16 bits", {PNG_COLOR_TYPE_GRAY, 16, false, {0x8000}, {}}, {128, 128, 128, 255}},
        {"palette, 1 bit", {PNG_COLOR_TYPE_PALETTE, 1, false, {1}, {{0, 0, 0, 255}, {0, 0, 255, 255}}}, blue},
        {"palette, 4 bits, half transparent, interlaced",
         {PNG_COLOR_TYPE_PALETTE, 4, true, {2}, {{0, 0, 0, 255}, {0, 0, 0, 255}, {10, 200, 30, 128}}},
         {10, 200, 30, 128}},
        {"RGB, 8 bits, interlaced", {PNG_COLOR_TYPE_RGB, 8, true, {10, 20, 30}, {}}, {10, 20, 30, 255}},
        {"grey and alpha, 8 bits", {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {200, 100}, {}}, {200, 200, 200, 100}},
        {"RGBA, 16 bits, interlaced", {PNG_COLOR_TYPE_RGBA, 16, true, {0xFFFF, 0, 0x8000, 0xFFFF}, {}},
         {255, 0, 128, 255}},
    };
    for (const variant &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> pngs;
        std::string error;
        ASSERT_TRUE(load_icon_images(file_with("variant.png", png_by_libpng(size, c.spec)), &pngs, &error)) << error;
        ASSERT_EQ(pngs.size(), 7u);
        // The picture is uniform, so the centre pixel after scaling must equal the source colour
        // exactly, whether 37 is scaled down to 32 or up to 48.
        for (int i : {2, 3}) {  // 32 px scaled down, 48 px scaled up
            GdkPixbuf *image = decoded_output(pngs[i], icon_sizes[i]);
            if (image == NULL)
                continue;
            EXPECT_EQ(pixel(image, icon_sizes[i] / 2, icon_sizes[i] / 2), c.expected) << icon_sizes[i] << " px";
            g_object_unref(image);
        }
    }
}

TEST_F(IconImages, DamagedPngsAreRefusedAloneAndInsideAnIco)
{
    // Finds the first IDAT by type rather than by position, so it does not matter which ancillary
    // chunks gdk-pixbuf writes before it.
    const std::vector<chunk> good = chunks_of(quadrant_png(64, 64));
    size_t idat = 0;
    while (idat < good.size() && good[idat].type != "IDAT")
        idat++;
    ASSERT_LT(idat, good.size());
    // The file with one change made to its chunks; every CRC made to match.
    auto changed = [&good](const std::function<void(std::vector<chunk> &)> &change) {
        std::vector<chunk> chunks = good;
        change(chunks);
        return png_of_chunks(chunks);
    };
    const std::string whole = png_of_chunks(good);
    // Flips one bit of a copy without updating any CRC, so the damage shows up as a CRC mismatch.
    auto flipped = [](std::string bytes, size_t at) {
        bytes[at] ^= 0x10;
        return bytes;
    };
    // The first occurrence of "IDAT" is the chunk type, and its data starts 4 bytes later.
    const size_t idat_data_at = whole.find("IDAT") + 4;
    // A tEXt chunk is a keyword, a NUL, then the text: 20 bytes here. It is placed right after
    // IHDR and one of its bytes is flipped, so a bad CRC in an ancillary chunk must be refused
    // too.
    const chunk text = {"tEXt", std::string("Comment\0made by hand", 20)};
    std::string text_damaged = changed([&](std::vector<chunk> &c) { c.insert(c.begin() + 1, text); });
    text_damaged = flipped(text_damaged, text_damaged.find("made by hand"));

    struct damage {
        const char *name;
        std::string bytes;
        const char *reason;
    } cases[] = {
        {"cut inside the header", whole.substr(0, 20), "cut short inside chunk IHDR"},
        {"cut inside the image data", whole.substr(0, idat_data_at + 30), "cut short inside chunk IDAT"},
        {"ends without IEND", whole.substr(0, whole.size() - 12), "ends before its IEND chunk"},
        {"IEND without its CRC", whole.substr(0, whole.size() - 4), "cut short inside chunk IEND"},
        {"a header byte changed", flipped(whole, 16), "chunk IHDR is damaged: its CRC does not match"},
        {"an image data byte changed", flipped(whole, idat_data_at + 20), "chunk IDAT is damaged"},
        {"a text byte changed", text_damaged, "chunk tEXt is damaged"},
        {"image data changed, CRC to match",
         changed([&](std::vector<chunk> &c) { c[idat].data[c[idat].data.size() / 2] ^= 0x55; }),
         "its image data is damaged"},
        {"image data stream cut, CRC to match",
         changed([&](std::vector<chunk> &c) { c[idat].data.resize(c[idat].data.size() - 8); }), "its image data"},
        {"Adler-32 changed, CRC to match", changed([&](std::vector<chunk> &c) { c[idat].data.back() ^= 1; }),
         "Adler-32 checksum does not match"},
        {"fewer rows than the header says",
         changed([&](std::vector<chunk> &c) { c[idat].data = image_data_of(64, 63, red); }),
         "its image data is cut short"},
        {"more rows than the header says",
         changed([&](std::vector<chunk> &c) { c[idat].data = image_data_of(64, 65, red); }),
         "does not decode to the 16448 bytes its header calls for"},
        {"image data chunks split by another chunk",
         changed([&](std::vector<chunk> &c) {
             // Splits the image data in two and puts the tEXt chunk between the halves, with every
             // CRC correct, so only the chunk order is wrong.
             std::string data = c[idat].data;
             c[idat].data = data.substr(0, data.size() / 2);
             c.insert(c.begin() + idat + 1, {text, {"IDAT", data.substr(data.size() / 2)}});
         }),
         "not consecutive"},
        {"no image data", changed([&](std::vector<chunk> &c) { c.erase(c.begin() + idat); }), "no image data"},
        {"header not first", changed([&](std::vector<chunk> &c) { c.insert(c.begin(), text); }),
         "does not begin with an IHDR chunk"},
        {"larger than ombrix-pack takes",
         changed([&](std::vector<chunk> &c) { c[0].data.replace(0, 8, be32_bytes(9000) + be32_bytes(9000)); }),
         "9000x9000 pixels, more than ombrix-pack takes"},
    };
    for (const damage &c : cases) {
        SCOPED_TRACE(c.name);
        // Each damaged PNG is tried on its own and as the only image of a 64-pixel .ico; the error
        // must start with the same prefix either way.
        for (bool in_ico : {false, true}) {
            SCOPED_TRACE(in_ico ? "inside an .ico" : "a PNG file");
            std::string path = in_ico ? file_with("damaged.ico", ico_of({{64, c.bytes}}))
                                      : file_with("damaged.png", c.bytes);
            std::vector<std::string> pngs;
            std::string error;
            EXPECT_FALSE(load_icon_images(path, &pngs, &error));
            // rfind from position 0 matches only at the start, so this checks that the error
            // begins with the prefix.
            EXPECT_EQ(error.rfind("cannot decode the PNG image: ", 0), 0u) << error;
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    }
}

TEST_F(IconImages, FilesCutShortOrDamagedAreRefusedInEveryFormat)
{
    std::string bmp = saved_as(opaque_copy(draw(64, 64, quadrant_colour, 64)), "bmp");
    std::string jpeg = saved_as(opaque_copy(draw(64, 64, quadrant_colour, 64)), "jpeg", "quality", "90");
    const rgba four_colours[4] = {red, green, blue, clear_white};
    std::string gif = gif_of(64, four_colours, quadrant_index);
    std::string tga = tga_of(64, quadrant_colour);
    std::string bitmap = dib_with(32, 24, red_and_blue, bottom_right);
    // The first 54 bytes are the 14-byte file header and the 40-byte info header. The width and
    // height are the little-endian dwords at offsets 18 and 22, both set to 9000.
    std::string huge_bmp = bmp.substr(0, 54);  // the headers alone, saying 9000 x 9000
    for (int k = 0; k < 4; k++)
        huge_bmp[18 + k] = huge_bmp[22 + k] = (char)(9000 >> (8 * k));
    // A Huffman table that counts more than 256 codes: stb's decoder would
    // write past its table (found by fuzzing).
    std::string bad_table = jpeg;
    size_t table = bad_table.find("\xFF\xC4");
    ASSERT_NE(table, std::string::npos);
    // The 0xFF 0xC4 marker is followed by a 2-byte length, then one class and id byte, then
    // sixteen counts of codes per length. Setting the counts for lengths 15 and 16 to 255 makes
    // the total exceed 256.
    bad_table[table + 4 + 1 + 14] = bad_table[table + 4 + 1 + 15] = (char)0xFF;

    struct cut {
        const char *leaf;
        std::string bytes;
        const char *reason;
    } cases[] = {
        {"cut.bmp", bmp.substr(0, bmp.size() - 100), "cannot decode the BMP image: it is cut short"},
        {"cut.jpg", jpeg.substr(0, jpeg.size() / 2), "cannot decode the JPEG image"},
        {"cut.gif", gif.substr(0, gif.size() - 300), "cannot decode the GIF image"},
        {"cut.tga", tga.substr(0, tga.size() - 100), "cannot decode the TGA image: it is cut short"},
        {"cut_colours.ico", ico_of({{32, bitmap.substr(0, 40 + 32 * 96 / 2)}}), "cut short"},
        {"cut_mask.ico", ico_of({{32, bitmap.substr(0, bitmap.size() - 4)}}), "cut short"},
        {"huge.bmp", huge_bmp, "cannot decode the BMP image: it is 9000x9000 pixels, more than ombrix-pack takes"},
        {"bad_table.jpg", bad_table, "cannot decode the JPEG image: it holds a damaged Huffman table"},
        // stb skips 0xFF bytes before the start marker (found by fuzzing).
        {"fill_then_bad_table.jpg", std::string(20, '\xFF') + bad_table,
         "cannot decode the JPEG image: it holds a damaged Huffman table"},
        {"long_fill.jpg", std::string(200, '\xFF') + jpeg, "cannot decode the JPEG image: it is damaged"},
    };
    for (const cut &c : cases) {
        SCOPED_TRACE(c.leaf);
        std::vector<std::string> pngs;
        std::string error;
        EXPECT_FALSE(load_icon_images(file_with(c.leaf, c.bytes), &pngs, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// Each case is sampled at q = 8 in a 32-pixel output: (8, 8) red, (24, 8) blue, (8, 24) red, with
// the bottom right clear. In the alpha case the mask covers the top left, so reading (8, 8) as
// opaque red shows that the alpha bytes win over the mask.
TEST_F(IconImages, IcoBitmapsOfEveryDepthTakeTheirMaskOrTheirAlpha)
{
    // Red and blue halves; the bottom right quadrant transparent through the
    // mask, or through the alpha bytes of a 32-bit bitmap, which then
    // override the mask (here set on the top left quadrant instead).
    auto red_and_blue_clear_corner = [](int x, int y, int size) {
        rgba c = red_and_blue(x, y, size);
        c.a = bottom_right(x, y, size) ? 0 : 255;
        return c;
    };
    struct bitmap {
        const char *name;
        std::string dib;
    } cases[] = {
        {"1 bit", dib_with(32, 1, red_and_blue, bottom_right)},
        {"4 bits", dib_with(32, 4, red_and_blue, bottom_right)},
        {"8 bits", dib_with(32, 8, red_and_blue, bottom_right)},
        {"24 bits", dib_with(32, 24, red_and_blue, bottom_right)},
        {"32 bits, alpha bytes all zero", dib_with(32, 32, red_and_blue, bottom_right, false)},
        {"32 bits with alpha", dib_with(32, 32, red_and_blue_clear_corner, top_left, true)},
    };
    for (const bitmap &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> pngs;
        std::string error;
        ASSERT_TRUE(load_icon_images(file_with("bitmap.ico", ico_of({{32, c.dib}})), &pngs, &error)) << error;
        ASSERT_EQ(pngs.size(), 7u);
        // pngs[2] is the 32-pixel output, the same size as the source, so the colours must come
        // through unscaled.
        expect_picture(pngs[2], 32, {red, blue, red}, true);
    }
}

}  // namespace
