// The payload writer: layout around the frame, the frame header the launcher
// relies on, the archive stream encoding, determinism across worker counts,
// block sizes, the damage options, error reports, and the payload-fixture
// command line.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "packer/payload_writer.h"
#include "tests/host/payload_test_support.h"

namespace {

// Reads eight bytes starting at at as a little-endian integer. The loop begins with the highest
// byte, at at+7, and shifts each lower byte in below it, so 30 00 00 00 00 00 00 00 gives 48. The
// caller must keep at+8 within bytes.
uint64_t le64(const std::string &bytes, size_t at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; i--)
        value = value << 8 | (uint8_t)bytes[at + i];
    return value;
}

// The process id in the name keeps test processes that run at the same time from sharing files.
// TMPDIR is used when set, otherwise /tmp.
std::string temp_path(const std::string &leaf)
{
    const char *dir = getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/ombrix_writer_" + std::to_string(getpid()) + "_" + leaf;
}

// Binary mode keeps the bytes exactly as given, zeros and newline bytes included.
void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), bytes.size());
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Checks everything about a payload's layout; returns the frame.
std::string check_layout(const std::string &payload, const payload_summary &summary, uint8_t window_descriptor)
{
    // The layout is 3 header bytes, the frame, 0 to 7 zero padding bytes and an 8-byte trailer, so
    // the total is always a multiple of 8.
    EXPECT_EQ(payload.size(), summary.payload_bytes);
    EXPECT_EQ(payload.size() % 8, 0u);
    EXPECT_EQ(payload.substr(0, 3), "KAY");
    std::string frame = frame_of(payload, summary);
    // The zstd frame magic number, stored little-endian.
    EXPECT_EQ(frame.substr(0, 4), std::string("\x28\xB5\x2F\xFD", 4));
    // Descriptor 0x00 means no content size, no checksum, no dictionary and no single-segment
    // flag, so a Window_Descriptor byte must follow.
    EXPECT_EQ((uint8_t)frame[4], 0x00) << "Frame_Header_Descriptor";
    EXPECT_EQ((uint8_t)frame[5], window_descriptor) << "Window_Descriptor";
    // The frame is exactly one frame, as long as the summary says.
    EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());
    EXPECT_LE(summary.padding_bytes, 7u);
    // For example, a 40-byte frame gives 3 + 40 = 43 bytes, then 5 bytes of padding, so the
    // trailer sits at 48 and the payload is 56 bytes.
    size_t trailer_at = 3 + summary.frame_bytes + summary.padding_bytes;
    EXPECT_EQ(trailer_at + 8, payload.size());
    EXPECT_EQ(payload.substr(3 + summary.frame_bytes, summary.padding_bytes),
              std::string(summary.padding_bytes, '\0'));
    // The trailer holds its own offset, which is the length of everything before it.
    EXPECT_EQ(le64(payload, trailer_at), trailer_at);
    return frame;
}

TEST(payload_layout, header_frame_padding_and_trailer_for_every_padding_length)
{
    std::set<uint64_t> paddings;
    // Incompressible content of growing size moves the frame end through
    // every remainder modulo 8.
    for (size_t size = 0; size < 24; size++) {
        // Sizes 1, 4, 7 ... 70 step by 3, which shares no factor with 8, so with incompressible
        // content the frame end reaches every remainder. A different seed for each size keeps the
        // contents apart.
        std::vector<payload_entry> entries = {entry(u"main.dll", random_bytes(size * 3 + 1, size))};
        payload_summary summary;
        std::string payload = make_payload(entries, fast_options(), &summary);
        // 0x88 is the Window_Descriptor for the default window log 27: (27 - 10) << 3 = 136.
        std::string frame = check_layout(payload, summary, 0x88);
        // The decoded frame must equal the archive stream built directly from the same entries.
        EXPECT_TRUE(same_bytes(decompress_frame(frame), archive_stream(entries)));
        EXPECT_EQ(summary.stream_bytes, archive_stream(entries).size());
        paddings.insert(summary.padding_bytes);
    }
    // All eight padding lengths, 0 through 7, must have turned up.
    EXPECT_EQ(paddings.size(), 8u);
}

TEST(payload_layout, default_options_give_the_launchers_frame_header)
{
    // One entry has a long compressible run followed by random bytes; the other is an empty file
    // under a two-level name.
    std::vector<payload_entry> entries = {entry(u"main.dll", pattern_text(300000) + random_bytes(50000, 1)),
                                          entry(u"data\\x.bin", "")};
    payload_options options;  // level 19, window 2^27
    payload_summary summary;
    // Plain default options instead of fast_options, so this checks the header a real build
    // produces.
    std::string frame = check_layout(make_payload(entries, options, &summary), summary, 0x88);
    EXPECT_TRUE(same_bytes(decompress_frame(frame), archive_stream(entries)));
}

TEST(payload_layout, window_descriptor_follows_the_window_log_whatever_the_content_size)
{
    // Exponent (log - 10) in the top five bits, mantissa 0. zstd shrinks the
    // window to a known content size; the writer must never let it know.
    struct {
        unsigned log;
        // The expected byte is (log - 10) << 3; for example, 20 gives 80 = 0x50 and 30 gives 160 =
        // 0xA0.
        uint8_t descriptor;
    } cases[] = {{20, 0x50}, {23, 0x68}, {27, 0x88}, {28, 0x90}, {30, 0xA0}};
    for (auto c : cases) {
        // A 1-byte content and a 300000-byte content must both give the descriptor of the
        // requested log, even when the content is far smaller than the window.
        for (size_t content : {size_t(1), size_t(300000)}) {
            SCOPED_TRACE("window log " + std::to_string(c.log) + ", content " + std::to_string(content));
            std::vector<payload_entry> entries = {entry(u"a", random_bytes(content, c.log))};
            payload_options options = fast_options();
            options.window_log = c.log;
            payload_summary summary;
            std::string payload = make_payload(entries, options, &summary);
            std::string frame = check_layout(payload, summary, c.descriptor);
            // For logs 28 and 30 only the layout is checked, because libzstd's decoder refuses
            // windows above 2^27 unless its limit is raised.
            if (c.log <= 27) {  // libzstd's default limit, the same as the launcher's
                EXPECT_TRUE(same_bytes(decompress_frame(frame), archive_stream(entries)));
            }
        }
    }
}

TEST(payload_layout, empty_raw_stream_is_still_a_well_formed_frame)
{
    std::string path = temp_path("empty_raw");
    // An empty file as the raw stream means zero input bytes.
    write_file(path, "");
    payload_options options = fast_options();
    options.use_raw_stream = true;
    options.raw_stream = content_from_file(path);
    payload_summary summary;
    std::string frame = check_layout(make_payload({}, options, &summary), summary, 0x88);
    bool complete = false;
    EXPECT_EQ(decompress_frame(frame, &complete), "");
    // complete is true only when ZSTD_decompressStream returned 0. So the frame must carry a
    // finished last block, not just a header.
    EXPECT_TRUE(complete);
    unlink(path.c_str());
}

TEST(archive_stream_encoding, names_sizes_contents_and_end_marker)
{
    // A 2-level name, a non-ASCII unit, a surrogate pair and an empty file.
    std::vector<payload_entry> entries = {entry(u"a\\b", "xyz"), entry(u"\u00E9", ""),
                                          entry(u"\U0001F600", std::string("\0\1", 2))};
    // Each entry is its name in UTF-16LE, two zero bytes ending the name, the size as 8
    // little-endian bytes, then the content. U+1F600 becomes the surrogate pair D83D DE00, stored
    // as 3D D8 00 DE. The final two zeros are the end marker, an empty name.
    const unsigned char expected[] = {
        'a', 0, '\\', 0, 'b', 0, 0, 0,  3, 0, 0, 0, 0, 0, 0, 0,  'x', 'y', 'z',
        0xE9, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0,
        0x3D, 0xD8, 0x00, 0xDE, 0, 0,  2, 0, 0, 0, 0, 0, 0, 0,  0, 1,
        0, 0};
    std::string with_marker((const char *)expected, sizeof expected);
    EXPECT_EQ(archive_stream(entries), with_marker);
    // Without the end marker, the stream simply lacks its last two bytes.
    EXPECT_EQ(archive_stream(entries, false), with_marker.substr(0, with_marker.size() - 2));
    // With no entries, only the end marker is left.
    EXPECT_EQ(archive_stream({}), std::string(2, '\0'));
}

TEST(archive_stream_encoding, file_and_pattern_contents_match_the_same_bytes_in_memory)
{
    std::string big = random_bytes(2500000, 7);  // more than two read chunks
    std::string big_path = temp_path("big"), empty_path = temp_path("empty");
    write_file(big_path, big);
    write_file(empty_path, "");
    payload_entry from_file, from_empty, from_pattern;
    from_file.name = u"big";
    from_file.content = content_from_file(big_path);
    from_empty.name = u"empty";
    from_empty.content = content_from_file(empty_path);
    from_pattern.name = u"pattern";
    // content_from_pattern(n) must stream the same bytes that pattern_text(n) builds with
    // pattern_byte.
    from_pattern.content = content_from_pattern(1500000);

    std::string expected =
        archive_stream({entry(u"big", big), entry(u"empty", ""), entry(u"pattern", pattern_text(1500000))});
    std::vector<payload_entry> streamed = {from_file, from_empty, from_pattern};
    // File, empty-file and pattern sources must each give the bytes of their in-memory
    // equivalents, first in the archive stream and then after compression.
    EXPECT_TRUE(same_bytes(archive_stream(streamed), expected));
    payload_summary summary;
    std::string frame = check_layout(make_payload(streamed, fast_options(), &summary), summary, 0x88);
    EXPECT_TRUE(same_bytes(decompress_frame(frame), expected));
    unlink(big_path.c_str());
    unlink(empty_path.c_str());
}

TEST(payload_determinism, same_bytes_for_one_two_and_four_workers)
{
    // Small jobs so that several are in flight at once: a 1 MiB window lets
    // zstd keep the 1 MiB job size.
    std::string content;
    // Six rounds of 900000 bytes, mixing random and patterned data, give about 5.4 MB, enough for
    // several 1 MiB jobs.
    for (int i = 0; i < 6; i++)
        content += random_bytes(400000, i) + pattern_text(300000) + random_bytes(200000, i % 2);
    // The second entry repeats 900000 bytes taken from the first.
    std::vector<payload_entry> entries = {entry(u"main.dll", content), entry(u"lib\\x.pyd", content.substr(1000, 900000))};
    payload_options options = fast_options();
    options.window_log = 20;
    options.job_bytes = 1 << 20;

    std::string reference;
    for (unsigned threads : {1u, 2u, 4u}) {
        options.threads = threads;
        payload_summary summary;
        std::string payload = make_payload(entries, options, &summary);
        // The first pass, with one worker, becomes the reference and is the only one decoded. The
        // passes with two and four workers must match it byte for byte.
        if (reference.empty()) {
            reference = payload;
            EXPECT_TRUE(same_bytes(decompress_frame(frame_of(payload, summary)), archive_stream(entries)));
        } else {
            EXPECT_TRUE(same_bytes(payload, reference)) << threads << " workers gave different bytes";
        }
    }
}

// Each callback appends to both lists together, so index i holds the two counts of the i-th
// report.
struct progress_record {
    std::vector<uint64_t> consumed;
    std::vector<uint64_t> written;
};

// Casts context back to the progress_record that was set as progress_context.
void record_progress(uint64_t consumed, uint64_t written, void *context)
{
    progress_record *record = (progress_record *)context;
    record->consumed.push_back(consumed);
    record->written.push_back(written);
}

TEST(payload_progress, reports_rise_to_the_whole_stream_and_leave_the_bytes_unchanged)
{
    // 3 MiB of random bytes plus 2 MiB of pattern, with 1 MiB jobs and two workers, gives the
    // writer many points at which to report.
    std::string content = random_bytes(3 << 20, 7) + pattern_text(2 << 20);
    std::vector<payload_entry> entries = {entry(u"main.dll", content)};
    payload_options options = fast_options();
    options.window_log = 20;
    options.job_bytes = 1 << 20;
    options.threads = 2;
    payload_summary plain_summary;
    std::string plain = make_payload(entries, options, &plain_summary);

    progress_record record;
    options.progress = record_progress;
    options.progress_context = &record;
    payload_summary summary;
    std::string reported = make_payload(entries, options, &summary);

    // Turning on reporting must not change a single byte of the payload.
    EXPECT_TRUE(same_bytes(reported, plain));
    ASSERT_GE(record.consumed.size(), 2u);
    // Neither count may decrease from one report to the next.
    for (size_t i = 1; i < record.consumed.size(); i++) {
        EXPECT_GE(record.consumed[i], record.consumed[i - 1]) << "report " << i;
        EXPECT_GE(record.written[i], record.written[i - 1]) << "report " << i;
    }
    // The first report must come before all input is consumed, so reports arrive during the work
    // and not only as one final call.
    EXPECT_LT(record.consumed.front(), summary.stream_bytes);
    // The last report accounts for the whole archive stream and the whole frame.
    EXPECT_EQ(record.consumed.back(), summary.stream_bytes);
    EXPECT_EQ(record.written.back(), summary.frame_bytes);
}

// Feeds the frame to libzstd block by block and records how much each block
// decodes to; zstd cannot produce a block's content before the whole block
// is in.
std::vector<size_t> decoded_block_sizes(const std::string &frame, const std::vector<frame_block> &blocks)
{
    // One decoded size per block, in frame order. blocks must come from parse_blocks on this same
    // frame.
    std::vector<size_t> sizes;
    ZSTD_DCtx *context = ZSTD_createDCtx();
    std::vector<char> buffer(1 << 20);
    // The first 6 bytes are the frame header. They are fed alone and must produce no output.
    size_t fed = 6;
    ZSTD_inBuffer header = {frame.data(), fed, 0};
    ZSTD_outBuffer none = {buffer.data(), buffer.size(), 0};
    EXPECT_FALSE(ZSTD_isError(ZSTD_decompressStream(context, &none, &header)));
    EXPECT_EQ(none.pos, 0u);
    for (const frame_block &block : blocks) {
        // in covers exactly this block's header and data, so whatever comes out belongs to this
        // block alone.
        ZSTD_inBuffer in = {frame.data() + fed, block.bytes, 0};
        size_t produced = 0;
        // Several calls, each with a fresh 1 MiB output buffer, drain anything the decoder still
        // holds. A single buffer is already far larger than a 128 KiB block.
        for (int round = 0; round < 4; round++) {
            ZSTD_outBuffer out = {buffer.data(), buffer.size(), 0};
            size_t result = ZSTD_decompressStream(context, &out, &in);
            if (ZSTD_isError(result)) {
                ADD_FAILURE() << ZSTD_getErrorName(result);
                break;
            }
            produced += out.pos;
        }
        // The decoder must have taken the whole block.
        EXPECT_EQ(in.pos, in.size);
        sizes.push_back(produced);
        fed += block.bytes;
    }
    ZSTD_freeDCtx(context);
    return sizes;
}

TEST(payload_blocks, every_block_holds_at_most_128_KiB_of_content)
{
    // Random data makes raw blocks, the pattern compressed ones.
    std::vector<payload_entry> entries = {entry(u"a", random_bytes(700000, 9)), entry(u"b", pattern_text(900000)),
                                          entry(u"c", std::string(400000, 'z'))};
    // The three entries' archive stream is the total that the per-block sizes must add up to.
    std::string stream = archive_stream(entries);
    for (int level : {3, 19}) {
        SCOPED_TRACE("level " + std::to_string(level));
        payload_options options = fast_options();
        options.level = level;
        payload_summary summary;
        std::string frame = check_layout(make_payload(entries, options, &summary), summary, 0x88);
        // The block headers are read by hand, independently of libzstd.
        std::vector<frame_block> blocks = parse_blocks(frame);
        ASSERT_FALSE(blocks.empty());
        EXPECT_TRUE(blocks.back().last);
        // The last block must end the frame exactly, with no checksum or other bytes after it.
        EXPECT_EQ(blocks.back().offset + blocks.back().bytes, frame.size()) << "nothing after the last block";
        std::set<int> types;
        for (const frame_block &block : blocks) {
            // 131072 bytes is 128 KiB, the largest block size zstd allows.
            EXPECT_LE(block.block_size, 131072u);
            types.insert(block.type);
        }
        // Type 0 is raw and type 2 is compressed. The random entry should yield raw blocks, the
        // pattern compressed ones.
        EXPECT_TRUE(types.count(0) && types.count(2)) << "both raw and compressed blocks were exercised";
        std::vector<size_t> sizes = decoded_block_sizes(frame, blocks);
        size_t total = 0;
        for (size_t i = 0; i < sizes.size(); i++) {
            EXPECT_LE(sizes[i], 131072u) << "block " << i;
            // For raw and RLE blocks, Block_Size is the decoded size. For compressed blocks it is
            // the compressed size, so only the measured size is checked there.
            if (blocks[i].type != 2) {
                EXPECT_EQ(sizes[i], blocks[i].block_size) << "block " << i;
            }
            total += sizes[i];
        }
        // The per-block sizes must add up to the whole stream, so every byte is accounted to some
        // block.
        EXPECT_EQ(total, stream.size());
    }
}

TEST(payload_blocks, checksum_option_sets_the_flag_and_appends_four_bytes)
{
    std::vector<payload_entry> entries = {entry(u"a", pattern_text(5000))};
    payload_options options = fast_options();
    options.content_checksum = true;
    payload_summary summary;
    std::string payload = make_payload(entries, options, &summary);
    std::string frame = frame_of(payload, summary);
    // 0x04 sets only the Content_Checksum_flag (bit 2); the rest of the descriptor stays as
    // without the option.
    EXPECT_EQ((uint8_t)frame[4], 0x04) << "Content_Checksum_flag only";
    std::vector<frame_block> blocks = parse_blocks(frame);
    // The 4 checksum bytes follow the last block and end the frame.
    EXPECT_EQ(blocks.back().offset + blocks.back().bytes + 4, frame.size());
    EXPECT_TRUE(same_bytes(decompress_frame(frame), archive_stream(entries)));
}

TEST(payload_damage, header_bytes_end_marker_and_raw_stream)
{
    std::vector<payload_entry> entries = {entry(u"main.dll", "x")};
    payload_options options = fast_options();
    // Only the third header byte changes. The frame is untouched and must still decode.
    options.header[2] = 0x5A;
    payload_summary summary;
    std::string payload = make_payload(entries, options, &summary);
    EXPECT_EQ(payload.substr(0, 3), "KAZ");
    EXPECT_TRUE(same_bytes(decompress_frame(frame_of(payload, summary)), archive_stream(entries)));

    // Options are reset so that the header change does not carry over into the next case.
    options = fast_options();
    options.end_marker = false;
    payload = make_payload(entries, options, &summary);
    // The decoded stream lacks only the end marker.
    EXPECT_EQ(decompress_frame(frame_of(payload, summary)), archive_stream(entries, false));

    // The raw stream goes in verbatim: no size, no name, no end marker added.
    std::string raw = std::string("\0\0garbage", 9) + random_bytes(300000, 5);
    // The raw bytes open with two zeros, which an archive reader would take for the end marker.
    // They must still come out unchanged.
    std::string path = temp_path("raw");
    write_file(path, raw);
    options = fast_options();
    options.use_raw_stream = true;
    options.raw_stream = content_from_file(path);
    // No entries are given; only the raw stream is compressed.
    payload = make_payload({}, options, &summary);
    // The stream is exactly the file's size, so nothing was added around it.
    EXPECT_EQ(summary.stream_bytes, raw.size());
    EXPECT_TRUE(same_bytes(decompress_frame(frame_of(payload, summary)), raw));
    unlink(path.c_str());
}

TEST(payload_damage, cut_frame_keeps_a_prefix_and_a_consistent_trailer)
{
    std::vector<payload_entry> entries = {entry(u"main.dll", pattern_text(400000))};
    payload_summary whole_summary;
    // The uncut payload supplies the frame that each cut must be a prefix of.
    std::string whole = make_payload(entries, fast_options(), &whole_summary);
    std::string whole_frame = frame_of(whole, whole_summary);
    for (uint64_t cut : {uint64_t(0), uint64_t(1), uint64_t(40), whole_frame.size() - 1, whole_frame.size(),
                         whole_frame.size() + 100}) {
        // The cuts are 0, 1 and 40 bytes, one short of the frame, exactly the frame, and 100 bytes
        // past it.
        SCOPED_TRACE("cut " + std::to_string(cut));
        payload_options options = fast_options();
        options.cut_frame_bytes = cut;
        payload_summary summary;
        std::string payload = make_payload(entries, options, &summary);
        // A cut longer than the frame keeps the whole frame; it never extends it.
        uint64_t kept = std::min<uint64_t>(cut, whole_frame.size());
        EXPECT_EQ(summary.frame_bytes, kept);
        EXPECT_TRUE(same_bytes(frame_of(payload, summary), whole_frame.substr(0, kept)));
        // Padding and trailer are recomputed for the shortened frame. For example, a 1-byte cut
        // gives 3 + 1 = 4 bytes, 4 bytes of padding, the trailer at 8 and 16 bytes in all.
        EXPECT_EQ(payload.size() % 8, 0u);
        EXPECT_EQ(le64(payload, payload.size() - 8), payload.size() - 8);
        EXPECT_EQ(payload.size() - 8, 3 + kept + summary.padding_bytes);
    }
}

TEST(payload_errors, bad_entries_and_options_are_refused_with_a_reason)
{
    struct {
        const char *what;
        std::vector<payload_entry> entries;
        // Each case changes one option on top of fast_options. Captureless lambdas convert to this
        // function pointer.
        void (*adjust)(payload_options *);
    } cases[] = {
        {"empty name", {entry(u"", "x")}, [](payload_options *) {}},
        {"zero unit in name", {entry(std::u16string(u"a\0b", 3), "x")}, [](payload_options *) {}},
        {"window log 9", {entry(u"a", "x")}, [](payload_options *o) { o->window_log = 9; }},
        {"window log 32", {entry(u"a", "x")}, [](payload_options *o) { o->window_log = 32; }},
        {"no threads", {entry(u"a", "x")}, [](payload_options *o) { o->threads = 0; }},
        {"level 99", {entry(u"a", "x")}, [](payload_options *o) { o->level = 99; }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        payload_options options = fast_options();
        c.adjust(&options);
        std::string payload, error;
        // A null summary is passed. Each case must fail and leave a non-empty reason.
        EXPECT_FALSE(write_payload_memory(c.entries, options, &payload, nullptr, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(payload_errors, content_files_that_are_missing_or_change_size_are_reported)
{
    struct {
        const char *path;
        const char *says;
    } cases[] = {
        {"/nonexistent/ombrix/file", "/nonexistent/ombrix/file"},
        {"/proc/self", "not a regular file"},
        // procfs files report size 0 and then deliver text.
        {"/proc/self/status", "grew"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.path);
        payload_entry e;
        e.name = u"a";
        // The failure is expected from write_payload_memory, not at the point where the content is
        // named.
        e.content = content_from_file(c.path);
        std::string payload, error;
        EXPECT_FALSE(write_payload_memory({e}, fast_options(), &payload, nullptr, &error));
        // Each message must contain the given text: either the path, or a phrase naming the
        // problem.
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(payload_errors, output_that_cannot_be_created_or_written)
{
    // 3 MiB of random content makes a payload well over the 1 MiB size limit set below.
    std::vector<payload_entry> entries = {entry(u"main.dll", random_bytes(3 << 20, 2))};
    std::string error;
    // A missing directory means the output cannot be created, and the error must name the path.
    EXPECT_FALSE(write_payload_file(entries, fast_options(), "/nonexistent/dir/out.payload", nullptr, &error));
    EXPECT_NE(error.find("/nonexistent/dir/out.payload"), std::string::npos) << error;

    // A file size limit makes writes fail part way (EFBIG) without a full disk.
    std::string path = temp_path("limited");
    // The limit is set in a child process, so the test process keeps its own file size limit.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
        // process.
        signal(SIGXFSZ, SIG_IGN);
        // Both the soft and the hard limit are 1 MiB.
        struct rlimit limit = {1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string child_error;
        bool ok = write_payload_file(entries, fast_options(), path, nullptr, &child_error);
        struct stat info;
        bool left = stat(path.c_str(), &info) == 0;
        // The child exits 0 only if the write failed, the error says cannot write, and no partial
        // file was left. _exit skips the atexit handlers and stdio flushes that the child
        // inherited.
        _exit(!ok && child_error.find("cannot write") != std::string::npos && !left ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed write reported and file removed";
    // Removes the file in case the child left one behind.
    unlink(path.c_str());
}

TEST(payload_file_output, file_and_memory_outputs_are_identical)
{
    std::vector<payload_entry> entries = {entry(u"main.dll", random_bytes(500000, 4)), entry(u"b\\c", "text")};
    std::string path = temp_path("out");
    std::string error;
    payload_summary summary;
    ASSERT_TRUE(write_payload_file(entries, fast_options(), path, &summary, &error)) << error;
    std::string from_file = read_file(path);
    // The file on disk must be as long as the summary reports.
    EXPECT_EQ(from_file.size(), summary.payload_bytes);
    // The file must equal the memory output for the same entries and options.
    EXPECT_TRUE(same_bytes(from_file, make_payload(entries, fast_options())));
    unlink(path.c_str());
}

TEST(utf8_conversion, valid_and_malformed_texts)
{
    struct {
        const char *utf8;
        std::u16string units;
        bool valid;
    } cases[] = {
        {"main.dll", u"main.dll", true},
        {"\xC3\xBCn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9\\\xE6\x96\x87\xE4\xBB\xB6.txt", u"\u00FCn\u00EFc\u00F8d\u00E9\\\u6587\u4EF6.txt", true},
        {"\xF0\x9F\x98\x80", u"\U0001F600", true},
        {"\xEF\xBF\xBF", u"\uFFFF", true},
        {"\xC3", u"", false},                 // cut short
        {"\xC0\x80", u"", false},             // overlong
        {"\xE0\x80\xAF", u"", false},         // overlong
        {"\xED\xA0\x80", u"", false},         // encoded surrogate
        {"\xF4\x90\x80\x80", u"", false},     // above U+10FFFF
        {"\xFF", u"", false},
        {"a\x80", u"", false},                // stray continuation byte
    };
    // The valid cases cover ASCII, two- and three-byte sequences, a four-byte sequence that
    // becomes a surrogate pair, and U+FFFF, a noncharacter that is still accepted.
    for (auto &c : cases) {
        SCOPED_TRACE(c.utf8);
        std::u16string units;
        // The return value must match validity. The units are compared only for valid input.
        EXPECT_EQ(utf8_to_utf16(c.utf8, &units), c.valid);
        if (c.valid) {
            EXPECT_EQ(units, c.units);
        }
    }
}

// The payload-fixture tool, run as the fixture builds run it.
struct tool_result {
    // The tool's exit code, or -1 if it did not exit normally, for example when a signal killed
    // it.
    int status;
    std::string error_output;
};

tool_result run_fixture_tool(const std::vector<std::string> &args)
{
    // The tool is in the directory named by OMBRIX_HOST_BIN.
    std::string command = std::string(OMBRIX_HOST_BIN) + "/payload-fixture";
    for (const std::string &arg : args) {
        // Each argument is single-quoted for the shell. An embedded quote becomes '\'' (close,
        // escaped quote, reopen), so an argument containing a quote still arrives as one argument.
        command += " '";
        for (char c : arg)
            command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "'";
    }
    std::string error_path = temp_path("tool_stderr");
    // Standard error goes to a temporary file so the tests can check the failure messages.
    command += " 2>'" + error_path + "'";
    // system returns a wait status, hence the WIFEXITED and WEXITSTATUS checks.
    int status = system(command.c_str());
    tool_result result = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(error_path)};
    unlink(error_path.c_str());
    return result;
}

std::string decompress_payload_file(const std::string &path, std::string *payload_out = nullptr)
{
    std::string payload = read_file(path);
    if (payload_out)
        *payload_out = payload;
    // 11 bytes is the least a payload can hold: 3 header bytes and an 8-byte trailer.
    if (payload.size() < 11)
        return "";
    // The trailer gives the end of the padding, so the slice from byte 3 holds the frame plus its
    // zero padding.
    uint64_t before_trailer = le64(payload, payload.size() - 8);
    std::string frame = payload.substr(3, before_trailer - 3);
    // ZSTD_findFrameCompressedSize finds where the frame really ends, which drops the padding
    // before decoding.
    size_t frame_size = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
    EXPECT_FALSE(ZSTD_isError(frame_size));
    return decompress_frame(frame.substr(0, frame_size));
}

TEST(payload_fixture_tool, entries_in_order_with_non_ascii_names)
{
    std::string file_path = temp_path("tool_file"), out = temp_path("tool_out");
    std::string file_bytes = random_bytes(70000, 11);
    write_file(file_path, file_bytes);
    // main.dll=hello=world splits at the first '=', giving the content hello=world, and empty=
    // gives an empty file. The entries keep the order of the options.
    tool_result result = run_fixture_tool({"--text", "main.dll=hello=world", "--file",
                                           "\xC3\xBCn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9\\\xE6\x96\x87\xE4\xBB\xB6.txt=" + file_path,
                                           "--pattern", "a\\b\\c.bin=100000", "--text", "empty=", "-o", out});
    ASSERT_EQ(result.status, 0) << result.error_output;
    std::string payload;
    std::string stream = decompress_payload_file(out, &payload);
    EXPECT_EQ(payload.substr(0, 3), "KAY");
    // The frame starts at byte 3, so bytes 7 and 8 are frame bytes 4 and 5: the
    // Frame_Header_Descriptor and the Window_Descriptor.
    EXPECT_EQ((uint8_t)payload[7], 0x00);
    EXPECT_EQ((uint8_t)payload[8], 0x88);
    EXPECT_TRUE(same_bytes(stream, archive_stream({entry(u"main.dll", "hello=world"),
                                      entry(u"\u00FCn\u00EFc\u00F8d\u00E9\\\u6587\u4EF6.txt", file_bytes),
                                      entry(u"a\\b\\c.bin", pattern_text(100000)), entry(u"empty", "")})));
    unlink(file_path.c_str());
    unlink(out.c_str());
}

TEST(payload_fixture_tool, damage_options)
{
    std::string out = temp_path("tool_damage"), raw_path = temp_path("tool_raw");
    std::string payload;

    // --header sets the three leading bytes, and window log 28 gives (28 - 10) << 3 = 144 = 0x90.
    ASSERT_EQ(run_fixture_tool({"--header", "4b415a", "--window-log", "28", "--text", "main.dll=x", "-o", out}).status, 0);
    payload = read_file(out);
    EXPECT_EQ(payload.substr(0, 3), "KAZ");
    EXPECT_EQ((uint8_t)payload[8], 0x90);

    ASSERT_EQ(run_fixture_tool({"--text", "main.dll=x", "--no-end-marker", "-o", out}).status, 0);
    // --no-end-marker drops the two closing zero bytes.
    EXPECT_EQ(decompress_payload_file(out), archive_stream({entry(u"main.dll", "x")}, false));

    write_file(raw_path, "not an archive");
    ASSERT_EQ(run_fixture_tool({"--raw-stream", raw_path, "-o", out}).status, 0);
    // --raw-stream compresses the file's bytes as they are.
    EXPECT_EQ(decompress_payload_file(out), "not an archive");

    ASSERT_EQ(run_fixture_tool({"--pattern", "main.dll=400000", "--cut-frame", "40", "-o", out}).status, 0);
    payload = read_file(out);
    EXPECT_EQ(payload.size(), 56u) << "3 + 40 + 5 padding, then the trailer";
    // The trailer at offset 48 holds the value 48.
    EXPECT_EQ(le64(payload, 48), 48u);
    unlink(out.c_str());
    unlink(raw_path.c_str());
}

TEST(payload_fixture_tool, bad_usage_exits_non_zero_with_a_message)
{
    // All cases share one output path, and none of them may create it.
    std::string out = temp_path("tool_bad");
    struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--text", "main.dll=x"}, "-o"},
        {{"--text", "main.dll", "-o", out}, "NAME=VALUE"},
        {{"--text", "=x", "-o", out}, "NAME=VALUE"},
        {{"--text", "\xC3(=x", "-o", out}, "UTF-8"},
        {{"--pattern", "a=12x", "-o", out}, "byte count"},
        {{"--pattern", "a=-1", "-o", out}, "byte count"},
        {{"--header", "4B41", "-o", out}, "hex"},
        {{"--header", "4B41ZZ", "-o", out}, "hex"},
        {{"--window-log", "big", "-o", out}, "--window-log"},
        {{"--window-log", "40", "--text", "a=x", "-o", out}, "window log"},
        {{"--cut-frame"}, "needs a value"},
        {{"--bogus", "-o", out}, "unknown option"},
        {{"--raw-stream", "/dev/null", "--text", "a=x", "-o", out}, "--raw-stream"},
        {{"--file", "a=/nonexistent/ombrix", "-o", out}, "/nonexistent/ombrix"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.says);
        tool_result result = run_fixture_tool(c.args);
        // Every bad usage must exit non-zero and explain itself on standard error.
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.error_output.find(c.says), std::string::npos) << result.error_output;
        struct stat info;
        // Even cases that get as far as writing, such as the missing --file, must leave no file at
        // out.
        EXPECT_NE(stat(out.c_str(), &info), 0) << "no payload left behind";
    }
}

}  // namespace
