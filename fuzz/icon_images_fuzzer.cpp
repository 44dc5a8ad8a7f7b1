// Fuzzes the icon reader (packer/icon_images: read_icon_sources), which
// ombrix-pack runs over the --icon file a user hands it: its own checks
// (the .ico directory and bitmaps, PNG chunks and image data, JPEG Huffman
// tables, the reader that notes a file cut short) and stb_image's decoders
// behind them. The input is the file. What comes back must be sane: a
// refusal with a reason, or square sources of 1 to 8192 pixels, each with
// size * size * 4 bytes of pixels and a size of its own; one source unless
// the file is an .ico.
//
// Scaling and PNG encoding (icon_images_from_sources) are left to the
// tests: they take pixels, not the user's bytes, and under the sanitizers
// they would slow every run that decodes down to a few per second.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "packer/icon_images.h"

namespace {

// The largest source read_icon_sources takes.
const int largest_source_px = 8192;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string bytes(reinterpret_cast<const char *>(data), size);
    std::vector<icon_source> sources;
    std::string error;
    if (!read_icon_sources(bytes, "fuzzed", &sources, &error)) {
        REQUIRE(!error.empty());
        return 0;
    }
    bool ico = size >= 4 && memcmp(data, "\0\0\1\0", 4) == 0;
    REQUIRE(!sources.empty());
    REQUIRE(ico || sources.size() == 1);
    for (size_t i = 0; i < sources.size(); i++) {
        const icon_source &source = sources[i];
        REQUIRE(source.size >= 1 && source.size <= largest_source_px);
        REQUIRE(source.rgba.size() == (size_t)source.size * source.size * 4);
        for (size_t j = 0; j < i; j++)
            REQUIRE(sources[j].size != source.size);
    }
    return 0;
}
