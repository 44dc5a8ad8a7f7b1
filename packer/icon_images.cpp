// load_icon_images, over libpng for decoding PNG and gdk-pixbuf for decoding
// .ico bitmaps and other formats, scaling and PNG encoding. The .ico container itself (a
// directory of images) is read here so that every size can be taken, not
// just the one a decoder would pick. PNGs are decoded with libpng's whole-
// image reader because gdk-pixbuf's incremental loader accepts a cut-off
// PNG and hands back a partly blank picture.
#include "packer/icon_images.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "packer/launcher_parts.h"

namespace {

const char png_signature[8] = {(char)0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool starts_with(const std::string &bytes, const char *prefix, size_t n)
{
    return bytes.size() >= n && memcmp(bytes.data(), prefix, n) == 0;
}

// Decodes bytes with a gdk-pixbuf loader of the given type.
GdkPixbuf *decode(const std::string &bytes, const char *type, std::string *error)
{
    GError *failure = NULL;
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type(type, &failure);
    if (loader == NULL) {
        *error = std::string("no ") + type + " decoder: " + (failure ? failure->message : "unknown");
        g_clear_error(&failure);
        return NULL;
    }
    GdkPixbuf *image = NULL;
    if (gdk_pixbuf_loader_write(loader, (const guchar *)bytes.data(), bytes.size(), &failure) &&
        gdk_pixbuf_loader_close(loader, &failure)) {
        image = gdk_pixbuf_loader_get_pixbuf(loader);
        if (image != NULL)
            g_object_ref(image);
    } else {
        *error = std::string("cannot decode the image: ") + (failure ? failure->message : "unknown");
        gdk_pixbuf_loader_close(loader, NULL);
    }
    g_clear_error(&failure);
    g_object_unref(loader);
    if (image == NULL && error->empty())
        *error = "cannot decode the image";
    return image;
}

// RGBA PNG of an image; deterministic (no time or text chunks).
bool encode_rgba_png(GdkPixbuf *image, std::string *png, std::string *error)
{
    GdkPixbuf *rgba = gdk_pixbuf_add_alpha(image, FALSE, 0, 0, 0);
    gchar *buffer = NULL;
    gsize size = 0;
    GError *failure = NULL;
    bool ok = gdk_pixbuf_save_to_buffer(rgba, &buffer, &size, "png", &failure, "compression", "9", NULL);
    if (ok)
        png->assign(buffer, size);
    else
        *error = std::string("cannot encode PNG: ") + (failure ? failure->message : "unknown");
    g_free(buffer);
    g_clear_error(&failure);
    g_object_unref(rgba);
    return ok;
}

void free_pixels(guchar *pixels, gpointer)
{
    free(pixels);
}

// A whole PNG, every chunk and the image data checked, as an RGBA pixbuf.
GdkPixbuf *decode_png(const std::string &bytes, std::string *error)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        *error = std::string("cannot decode the PNG image: ") + image.message;
        return NULL;
    }
    image.format = PNG_FORMAT_RGBA;
    size_t size = PNG_IMAGE_SIZE(image);
    guchar *pixels = (guchar *)malloc(size ? size : 1);
    if (pixels == NULL || !png_image_finish_read(&image, NULL, pixels, 0, NULL)) {
        *error = std::string("cannot decode the PNG image: ") + (pixels ? image.message : "out of memory");
        free(pixels);
        png_image_free(&image);
        return NULL;
    }
    return gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, (int)image.width, (int)image.height,
                                    (int)PNG_IMAGE_ROW_STRIDE(image), free_pixels, NULL);
}

uint32_t le32(const std::string &b, size_t at)
{
    return (uint32_t)(unsigned char)b[at] | (uint32_t)(unsigned char)b[at + 1] << 8 |
           (uint32_t)(unsigned char)b[at + 2] << 16 | (uint32_t)(unsigned char)b[at + 3] << 24;
}

uint16_t le16(const std::string &b, size_t at)
{
    return (uint16_t)((unsigned char)b[at] | (unsigned char)b[at + 1] << 8);
}

// gdk-pixbuf's .ico decoder, like its PNG loader, accepts a bitmap cut
// short; the length its header implies is checked here first: header,
// colour table, colour rows and the 1-bit transparency mask rows.
bool dib_is_whole(const std::string &dib, std::string *error)
{
    *error = "the .ico file holds a bitmap that is cut short or not understood";
    if (dib.size() < 40)
        return false;
    uint64_t header = le32(dib, 0), width = le32(dib, 4), height = le32(dib, 8) / 2;
    unsigned bits = le16(dib, 14);
    uint32_t compression = le32(dib, 16), colours_used = le32(dib, 32);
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
    uint64_t colour_row = (width * bits + 31) / 32 * 4, mask_row = (width + 31) / 32 * 4;
    uint64_t needed = header + masks + 4 * palette + (colour_row + mask_row) * height;
    if (dib.size() < needed)
        return false;
    error->clear();
    return true;
}

// The seven outputs from square source images keyed by size: each size
// from its own image, else scaled down from the nearest larger one, else up
// from the largest (noted).
bool images_for_every_size(const std::vector<std::pair<int, GdkPixbuf *>> &sources, std::vector<std::string> *pngs,
                           std::string *error, std::vector<std::string> *notes)
{
    for (int size : icon_sizes) {
        GdkPixbuf *exact = NULL, *larger = NULL, *largest = NULL;
        int larger_size = 0, largest_size = 0;
        for (const auto &source : sources) {
            if (source.first == size && exact == NULL)
                exact = source.second;
            if (source.first > size && (larger == NULL || source.first < larger_size))
                larger = source.second, larger_size = source.first;
            if (source.first > largest_size)
                largest = source.second, largest_size = source.first;
        }
        std::string png;
        if (exact != NULL) {
            if (!encode_rgba_png(exact, &png, error))
                return false;
        } else {
            GdkPixbuf *from = larger != NULL ? larger : largest;
            if (larger == NULL && notes != nullptr)
                notes->push_back("the " + std::to_string(size) + "-pixel icon image is scaled up from the " +
                                 std::to_string(largest_size) + "-pixel one and may look blurred");
            GdkPixbuf *scaled = gdk_pixbuf_scale_simple(from, size, size, GDK_INTERP_HYPER);
            bool ok = scaled != NULL && encode_rgba_png(scaled, &png, error);
            if (scaled != NULL)
                g_object_unref(scaled);
            if (!ok)
                return false;
        }
        pngs->push_back(png);
    }
    return true;
}

bool from_single_image(GdkPixbuf *source, std::vector<std::string> *pngs, std::string *error,
                       std::vector<std::string> *notes)
{
    int width = gdk_pixbuf_get_width(source), height = gdk_pixbuf_get_height(source);
    bool ok = width == height;
    if (!ok)
        *error = "an icon image must be square (this one is " + std::to_string(width) + "x" + std::to_string(height) +
                 ")";
    else
        ok = images_for_every_size({{width, source}}, pngs, error, notes);
    g_object_unref(source);
    return ok;
}

bool from_ico(const std::string &bytes, std::vector<std::string> *pngs, std::string *error,
              std::vector<std::string> *notes)
{
    if (bytes.size() < 6) {
        *error = "the .ico file is damaged";
        return false;
    }
    size_t count = le16(bytes, 4);
    // Square images by size; of several of one size the first decoded wins.
    std::vector<std::pair<int, GdkPixbuf *>> sources;
    auto release = [&sources]() {
        for (auto &source : sources)
            g_object_unref(source.second);
    };
    for (size_t e = 0; e < count; e++) {
        size_t entry = 6 + 16 * e;
        if (entry + 16 > bytes.size()) {
            *error = "the .ico file is damaged";
            release();
            return false;
        }
        uint32_t length = le32(bytes, entry + 8), offset = le32(bytes, entry + 12);
        if (offset > bytes.size() || length > bytes.size() - offset) {
            *error = "the .ico file is damaged";
            release();
            return false;
        }
        std::string image = bytes.substr(offset, length);
        GdkPixbuf *decoded = NULL;
        if (starts_with(image, png_signature, 8)) {
            decoded = decode_png(image, error);
        } else {
            // A DIB image: hand it to the .ico decoder as a one-image file.
            if (!dib_is_whole(image, error)) {
                release();
                return false;
            }
            std::string single = bytes.substr(0, 6);
            single[4] = 1;
            single[5] = 0;
            std::string directory = bytes.substr(entry, 16);
            uint32_t at = 22;
            for (int k = 0; k < 4; k++)
                directory[12 + k] = (char)((at >> (8 * k)) & 0xFF);
            decoded = decode(single + directory + image, "ico", error);
        }
        if (decoded == NULL) {
            release();
            return false;
        }
        int width = gdk_pixbuf_get_width(decoded), height = gdk_pixbuf_get_height(decoded);
        bool known = false;
        for (const auto &source : sources)
            known = known || source.first == width;
        if (width == height && !known)
            sources.push_back({width, decoded});
        else
            g_object_unref(decoded);
    }
    if (sources.empty()) {
        *error = "the .ico file holds no square image";
        return false;
    }
    bool ok = images_for_every_size(sources, pngs, error, notes);
    release();
    return ok;
}

}  // namespace

bool load_icon_images(const std::string &path, std::vector<std::string> *pngs, std::string *error,
                      std::vector<std::string> *notes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read icon " + path;
        return false;
    }
    std::stringstream s;
    s << in.rdbuf();
    std::string bytes = s.str();
    pngs->clear();
    static const char ico_header[4] = {0, 0, 1, 0};
    if (starts_with(bytes, ico_header, 4))
        return from_ico(bytes, pngs, error, notes);
    GdkPixbuf *image = NULL;
    if (starts_with(bytes, png_signature, 8)) {
        image = decode_png(bytes, error);
    } else {
        // Other formats as far as the image library knows them (BMP, JPEG,
        // GIF, TIFF, ...); a format it does not know is refused by name.
        GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
        GError *failure = NULL;
        if (gdk_pixbuf_loader_write(loader, (const guchar *)bytes.data(), bytes.size(), &failure) &&
            gdk_pixbuf_loader_close(loader, &failure)) {
            image = gdk_pixbuf_loader_get_pixbuf(loader);
            if (image != NULL)
                g_object_ref(image);
        } else {
            gdk_pixbuf_loader_close(loader, NULL);
        }
        g_clear_error(&failure);
        g_object_unref(loader);
        if (image == NULL)
            *error = "icon " + path + " is neither an .ico nor an image in a format ombrix-pack can read (PNG, BMP, "
                     "JPEG, GIF, TIFF)";
    }
    if (image == NULL)
        return false;
    return from_single_image(image, pngs, error, notes);
}
