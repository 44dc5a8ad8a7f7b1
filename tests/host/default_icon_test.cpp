// ombrix-draw-icon: the default icon's seven PNGs are the same bytes on every
// run (the launcher's image is reproducible only if its icon is) and are
// plain 8-bit RGBA images of the icon group's sizes, without time or text
// chunks.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int icon_sizes[] = {16, 24, 32, 48, 64, 128, 256};

std::string read_whole_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

uint32_t big_endian_32(const std::string &bytes, size_t offset)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data()) + offset;
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Draws the icon into a fresh directory; returns it, or "" on failure.
std::string draw_into_fresh_directory()
{
    char pattern[] = "/tmp/ombrix-icon-test.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return "";
    std::string command = std::string(OMBRIX_HOST_BIN) + "/ombrix-draw-icon " + pattern;
    if (system(command.c_str()) != 0)
        return "";
    return pattern;
}

void remove_directory(const std::string &directory)
{
    for (int size : icon_sizes)
        unlink((directory + "/icon-" + std::to_string(size) + ".png").c_str());
    rmdir(directory.c_str());
}

TEST(DefaultIcon, TwoRunsWriteTheSameSevenRgbaPngs)
{
    std::string first = draw_into_fresh_directory();
    std::string second = draw_into_fresh_directory();
    ASSERT_NE(first, "");
    ASSERT_NE(second, "");
    for (int size : icon_sizes) {
        std::string name = "/icon-" + std::to_string(size) + ".png";
        SCOPED_TRACE(name);
        std::string png = read_whole_file(first + name);
        EXPECT_EQ(png, read_whole_file(second + name)) << "the drawing is not reproducible";

        ASSERT_GE(png.size(), 33u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        std::vector<std::string> chunks;
        for (size_t at = 8; at + 8 <= png.size();) {
            uint32_t length = big_endian_32(png, at);
            chunks.push_back(png.substr(at + 4, 4));
            at += 12 + (size_t)length;
        }
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks.front(), "IHDR");
        EXPECT_EQ(chunks.back(), "IEND");
        for (size_t i = 1; i + 1 < chunks.size(); ++i)
            EXPECT_EQ(chunks[i], "IDAT") << "only image data between header and end";
        EXPECT_EQ(big_endian_32(png, 16), (uint32_t)size);
        EXPECT_EQ(big_endian_32(png, 20), (uint32_t)size);
        EXPECT_EQ(png[24], 8) << "bits per channel";
        EXPECT_EQ(png[25], 6) << "colour type RGBA";
    }
    remove_directory(first);
    remove_directory(second);
}

}  // namespace
