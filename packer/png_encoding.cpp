// encode_rgba_png over stb_image_write. stb's encoder is integer code only
// (its own deflate with fixed Huffman codes and a hash of the last 32 KiB),
// so its output depends on nothing but the pixels and the two settings
// below, which are process-wide variables of stb's and therefore set before
// every call.
#include "packer/png_encoding.h"

#include <limits.h>
#include <stdlib.h>

#include "packer/stb_image_libraries.h"

namespace {

// stb's "compression level" is how many earlier positions per hash bucket
// its deflate compares: 16 is twice its default, a few per cent smaller for
// photographs and still instant at icon sizes.
const int png_compression_level = 16;
// -1: each row gets the filter whose output has the smallest sum of
// absolute values, an integer rule on the row's bytes. Measured on
// photographs it beats every single filter; on flat drawings such as the
// default icon it is within 15 % of the best one (no filter).
const int png_filter_rule = -1;

void append(void *context, void *data, int size)
{
    static_cast<std::string *>(context)->append(static_cast<const char *>(data), (size_t)size);
}

}  // namespace

bool encode_rgba_png(const unsigned char *pixels, int width, int height, std::string *png)
{
    png->clear();
    if (width <= 0 || height <= 0 || width > INT_MAX / 4)
        return false;
    stbi_write_png_compression_level = png_compression_level;
    stbi_write_force_png_filter = png_filter_rule;
    return stbi_write_png_to_func(append, png, width, height, 4, pixels, width * 4) != 0 && !png->empty();
}
