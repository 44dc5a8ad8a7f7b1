// The seven images of a launcher's icon group (16, 24, 32, 48, 64, 128 and
// 256 pixels) from a user's --icon file: any .ico, or one square image in a
// format the image library decodes (PNG first of all). Each size comes from
// the file's image of that size when there is one, else it is scaled down
// from the nearest larger one, or up from the largest when none is larger
// (said in *notes). Every image comes out PNG-encoded with 32 bits per pixel
// (RGBA).
#pragma once

#include <string>
#include <vector>

bool load_icon_images(const std::string &path, std::vector<std::string> *pngs, std::string *error,
                      std::vector<std::string> *notes = nullptr);
