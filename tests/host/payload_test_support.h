// Shared by the native payload tests: content generators, payloads made with
// the writer, and an independent look into the zstd frame (libzstd's own
// decoder, and the block headers parsed by hand).
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zstd.h>

#include "packer/payload_writer.h"

// Compares byte strings without dumping megabytes: names the first
// difference.
inline testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        at++;
    return testing::AssertionFailure() << "lengths " << actual.size() << " and " << expected.size()
                                       << ", first difference at byte " << at;
}

// Incompressible bytes, the same for the same seed.
inline std::string random_bytes(size_t count, uint64_t seed)
{
    std::string bytes(count, '\0');
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < count; i++) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = (char)(state >> 24);
    }
    return bytes;
}

inline std::string pattern_text(uint64_t count)
{
    std::string bytes(count, '\0');
    for (uint64_t i = 0; i < count; i++)
        bytes[i] = (char)pattern_byte(i);
    return bytes;
}

inline payload_entry entry(const std::u16string &name, const std::string &content)
{
    payload_entry e;
    e.name = name;
    e.content = content_from_bytes(content);
    return e;
}

// Quick to compress; the format does not depend on the level.
inline payload_options fast_options()
{
    payload_options options;
    options.level = 3;
    return options;
}

inline std::string make_payload(const std::vector<payload_entry> &entries, const payload_options &options,
                                payload_summary *summary = nullptr)
{
    std::string payload, error;
    payload_summary local;
    EXPECT_TRUE(write_payload_memory(entries, options, &payload, summary ? summary : &local, &error)) << error;
    return payload;
}

inline std::string archive_stream(const std::vector<payload_entry> &entries, bool end_marker = true)
{
    std::string stream, error;
    EXPECT_TRUE(build_archive_stream(entries, end_marker, &stream, &error)) << error;
    return stream;
}

// The frame inside a payload, as its summary places it.
inline std::string frame_of(const std::string &payload, const payload_summary &summary)
{
    return payload.substr(3, summary.frame_bytes);
}

// Decodes everything in the frame with libzstd's streaming decoder; *complete
// tells whether the frame ended properly.
inline std::string decompress_frame(const std::string &frame, bool *complete = nullptr)
{
    ZSTD_DCtx *context = ZSTD_createDCtx();
    std::string out;
    std::vector<char> buffer(ZSTD_DStreamOutSize());
    ZSTD_inBuffer in = {frame.data(), frame.size(), 0};
    size_t last = 1;
    for (;;) {
        ZSTD_outBuffer o = {buffer.data(), buffer.size(), 0};
        last = ZSTD_decompressStream(context, &o, &in);
        if (ZSTD_isError(last)) {
            ADD_FAILURE() << "zstd: " << ZSTD_getErrorName(last);
            break;
        }
        out.append(buffer.data(), o.pos);
        if (last == 0 || (in.pos == in.size && o.pos < o.size))
            break;
    }
    if (complete)
        *complete = last == 0;
    ZSTD_freeDCtx(context);
    return out;
}

// One block of a frame, from its 3-byte header.
struct frame_block {
    bool last;
    int type;             // 0 raw, 1 RLE, 2 compressed
    uint32_t block_size;  // Block_Size field
    size_t offset;        // of the block header within the frame
    size_t bytes;         // header and block data in the frame
};

// The blocks of a frame whose header is 6 bytes (descriptor 0x00 or 0x04
// and a Window_Descriptor), as the writer makes them.
inline std::vector<frame_block> parse_blocks(const std::string &frame)
{
    std::vector<frame_block> blocks;
    size_t at = 6;
    for (;;) {
        if (at + 3 > frame.size()) {
            ADD_FAILURE() << "frame ends inside a block header at " << at;
            break;
        }
        uint32_t header = (uint8_t)frame[at] | (uint8_t)frame[at + 1] << 8 | (uint32_t)(uint8_t)frame[at + 2] << 16;
        frame_block block;
        block.last = header & 1;
        block.type = (header >> 1) & 3;
        block.block_size = header >> 3;
        block.offset = at;
        block.bytes = 3 + (block.type == 1 ? 1 : block.block_size);
        blocks.push_back(block);
        at += block.bytes;
        if (block.last)
            break;
    }
    return blocks;
}
