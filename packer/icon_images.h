// The seven images of a launcher's icon group from a user's --icon file:
// an .ico that holds the sizes 16, 24, 32, 48, 64, 128 and 256 pixels, or
// one square PNG of at least 256 pixels, scaled to each size. Every image
// comes out PNG-encoded with 32 bits per pixel (RGBA).
#pragma once

#include <string>
#include <vector>

bool load_icon_images(const std::string &path, std::vector<std::string> *pngs, std::string *error);
