// load_icon_images: what a user's --icon becomes. Test images are drawn with
// gdk-pixbuf and .ico containers assembled by hand, so each case shows which
// source image every one of the seven outputs came from.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "packer/icon_images.h"

namespace {

const int icon_sizes[] = {16, 24, 32, 48, 64, 128, 256};

struct rgba {
    unsigned char r, g, b, a;
    bool operator==(const rgba &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

std::ostream &operator<<(std::ostream &out, const rgba &c)
{
    return out << "rgba(" << (int)c.r << "," << (int)c.g << "," << (int)c.b << "," << (int)c.a << ")";
}

const rgba red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255},
           clear_white = {255, 255, 255, 0};

// Quadrants: red top left, green top right, blue bottom left, transparent
// bottom right; scaling keeps each quadrant's centre its own colour.
rgba quadrant_colour(int x, int y, int size)
{
    bool right = x >= size / 2, bottom = y >= size / 2;
    return bottom ? (right ? clear_white : blue) : (right ? green : red);
}

GdkPixbuf *draw(int width, int height, rgba (*colour)(int, int, int), int size_for_colour)
{
    GdkPixbuf *image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    guchar *pixels = gdk_pixbuf_get_pixels(image);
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
    put32(40), put32(size), put32(2 * size), put16(1), put16(32);
    put32(0), put32(0), put32(0), put32(0), put32(0), put32(0);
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

std::string ico_of(const std::vector<ico_image> &images)
{
    std::string header = {0, 0, 1, 0, (char)images.size(), 0};
    std::string directory, data;
    uint32_t offset = 6 + 16 * images.size();
    for (const ico_image &image : images) {
        std::string entry(16, '\0');
        entry[0] = entry[1] = (char)(image.size % 256);
        entry[4] = 1;
        entry[6] = 32;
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
    return {p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(image) ? p[3] : (unsigned char)255};
}

TEST_F(IconImages, ASquarePngIsScaledToEverySizeKeepingItsPicture)
{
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
    ASSERT_TRUE(load_icon_images(file_with("small.png", quadrant_png(32, 32)), &pngs, &error, &notes)) << error;
    EXPECT_EQ(pngs.size(), 7u);
    EXPECT_EQ(notes.size(), 4u);
}

}  // namespace
