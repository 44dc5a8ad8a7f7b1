// encode_rgba_png: straight (not premultiplied) 8-bit RGBA pixels as a PNG
// of colour type 6, over stb_image_write. The same pixels give the same
// bytes on every platform and every run: the compression level and the
// filter rule are fixed here, and the file holds only IHDR, IDAT and IEND
// (no time or text).
#pragma once

#include <string>

// pixels: width * height * 4 bytes, rows top to bottom. False only when
// memory runs out or a dimension is not positive.
bool encode_rgba_png(const unsigned char *pixels, int width, int height, std::string *png);
