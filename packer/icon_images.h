// The seven images of a launcher's icon group (16, 24, 32, 48, 64, 128 and
// 256 pixels) from a user's --icon file: any .ico (PNG or bitmap images), or
// one square PNG, BMP, JPEG, GIF or TGA image. Each size comes from the
// file's image of that size when there is one, else it is scaled down from
// the nearest larger one, or up from the largest when none is larger (said
// in *notes). Every image comes out PNG-encoded with 32 bits per pixel
// (RGBA), the same bytes for the same file on every platform. A damaged or
// cut-off image is refused, with the reason in *error.
#pragma once

#include <string>
#include <vector>

// A square source image: size x size straight (not premultiplied) 8-bit
// RGBA pixels, rows top to bottom.
struct icon_source {
    int size = 0;
    std::vector<unsigned char> rgba;
};

// Sizes of the icon group's images, in order.
extern const int icon_sizes[7];

bool load_icon_images(const std::string &path, std::vector<std::string> *pngs, std::string *error,
                      std::vector<std::string> *notes = nullptr);

// load_icon_images in its two steps. First the file's bytes (path names it
// in messages) become its square source images, decoded and checked: of an
// .ico every square one (the first of each size), else the one image.
bool read_icon_sources(const std::string &bytes, const std::string &path, std::vector<icon_source> *sources,
                       std::string *error);
// Then the seven PNGs from the sources.
bool icon_images_from_sources(const std::vector<icon_source> &sources, std::vector<std::string> *pngs,
                              std::string *error, std::vector<std::string> *notes = nullptr);
