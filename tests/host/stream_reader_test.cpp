// The launcher's stream reader (payload/stream_reader.cpp, built natively)
// over payloads from the writer: the archive stream comes out exactly, in
// any read sizes and across window refills, and every failure ends the
// process with its message on standard output and status 2.
#include <setjmp.h>
#include <stdlib.h>

#include <algorithm>

#include "launcher/error_reporting.h"
#include "launcher/process_end.h"
#include "payload/payload_format.h"
#include "payload/stream_reader.h"
#include "tests/host/payload_test_support.h"

namespace {

// The window the reader allocated, seen through the allocation seam: it shows
// whether a read refilled the window or not.
unsigned char *recorded_window;
int window_allocations;
int decoder_allocations;

void *recording_window_allocation(size_t bytes)
{
    window_allocations++;
    recorded_window = (unsigned char *)malloc(bytes);
    return recorded_window;
}

ZSTD_DCtx *counting_decoder_creation(void)
{
    decoder_allocations++;
    return ZSTD_createDCtx();
}

void *failing_window_allocation(size_t)
{
    window_allocations++;
    return nullptr;
}

ZSTD_DCtx *failing_decoder_creation(void)
{
    decoder_allocations++;
    return nullptr;
}

// Regains control when the reader ends the process.
jmp_buf end_jump;
int end_status;
bool end_abnormal;

[[noreturn]] void capture_process_end(int status, bool abnormal)
{
    end_status = status;
    end_abnormal = abnormal;
    longjmp(end_jump, 1);
}

// Runs action; true when it ended the process, with what it printed.
template <class Action>
bool ends_process(Action action, std::string *printed)
{
    testing::internal::CaptureStdout();
    process_end_override = capture_process_end;
    end_status = -1;
    bool ended = true;
    if (setjmp(end_jump) == 0) {
        action();
        ended = false;
    }
    process_end_override = nullptr;
    *printed = testing::internal::GetCapturedStdout();
    return ended;
}

struct stream_reader : testing::Test {
    payload_reader_allocators saved_allocation;
    std::string payload;  // the reader reads it in place while open

    void SetUp() override
    {
        saved_allocation = payload_reader_allocation;
        payload_reader_allocation.allocate_window = recording_window_allocation;
        payload_reader_allocation.create_decoder = counting_decoder_creation;
        recorded_window = nullptr;
        window_allocations = decoder_allocations = 0;
    }

    void TearDown() override
    {
        close_payload_reader();
        payload_reader_allocation = saved_allocation;
        process_end_override = nullptr;
    }

    void open(const std::string &bytes)
    {
        payload = bytes;
        open_payload_reader_at((const unsigned char *)payload.data(), payload.size());
    }

    std::string read(size_t count)
    {
        std::string bytes(count, '\0');
        payload_read(&bytes[0], count);
        return bytes;
    }

    // The stream read in the given sizes, cycled, up to length bytes.
    std::string read_in(const std::vector<size_t> &sizes, size_t length)
    {
        std::string out;
        for (size_t i = 0; out.size() < length; i++)
            out += read(std::min(sizes[i % sizes.size()], length - out.size()));
        return out;
    }

    // The window's first bytes after the reader's latest refill.
    std::string window_start(size_t count) { return std::string((const char *)recorded_window, count); }
};

// Entries of mixed compressibility: raw and compressed blocks both occur.
std::vector<payload_entry> mixed_entries(size_t scale)
{
    return {entry(u"main.dll", random_bytes(120000 * scale, scale) + pattern_text(150000 * scale)),
            entry(u"lib\\zero.bin", std::string(70000 * scale, '\0')), entry(u"empty", ""),
            entry(u"lib\\\u6587\u4EF6.txt", random_bytes(33333 * scale, scale + 1))};
}

TEST_F(stream_reader, reads_of_any_size_give_the_exact_stream)
{
    std::vector<payload_entry> entries = mixed_entries(2);
    std::string stream = archive_stream(entries);
    std::string bytes = make_payload(entries, fast_options());
    const std::vector<size_t> patterns[] = {
        {1}, {2}, {3}, {8}, {4096}, {32768}, {131071}, {131072}, {131073}, {300000}, {1, 8, 32768, 2, 131072, 7},
    };
    for (const std::vector<size_t> &sizes : patterns) {
        SCOPED_TRACE("first read size " + std::to_string(sizes[0]));
        open(bytes);
        EXPECT_TRUE(same_bytes(read_in(sizes, stream.size()), stream));
        close_payload_reader();
    }
}

TEST_F(stream_reader, a_large_stream_in_mixed_read_sizes)
{
    std::vector<payload_entry> entries = mixed_entries(15);  // about 5.6 MB
    std::string stream = archive_stream(entries);
    ASSERT_GT(stream.size(), 5000000u);
    open(make_payload(entries, fast_options()));
    std::vector<size_t> sizes;
    std::string choice = random_bytes(5000, 99);
    const size_t menu[] = {1, 2, 8, 13, 4096, 32768, 65536, 131072, 131073, 250000};
    for (char c : choice)
        sizes.push_back(menu[(unsigned char)c % 10]);
    EXPECT_TRUE(same_bytes(read_in(sizes, stream.size()), stream));
}

TEST_F(stream_reader, a_read_that_empties_the_window_does_not_refill_and_the_next_read_does)
{
    std::vector<payload_entry> entries = mixed_entries(2);
    std::string stream = archive_stream(entries);
    open(make_payload(entries, fast_options()));

    EXPECT_TRUE(same_bytes(read(payload_window_bytes - 10), stream.substr(0, payload_window_bytes - 10)));
    ASSERT_TRUE(same_bytes(window_start(payload_window_bytes), stream.substr(0, payload_window_bytes)))
        << "the first refill fills the whole window";
    EXPECT_EQ(read(10), stream.substr(payload_window_bytes - 10, 10));
    EXPECT_TRUE(same_bytes(window_start(payload_window_bytes), stream.substr(0, payload_window_bytes)))
        << "no refill after the window's last byte was taken";
    EXPECT_EQ(read(1), stream.substr(payload_window_bytes, 1));
    EXPECT_EQ(window_start(100), stream.substr(payload_window_bytes, 100)) << "refilled before copying";
}

TEST_F(stream_reader, a_32_KiB_read_across_the_window_end_keeps_the_order)
{
    std::vector<payload_entry> entries = mixed_entries(2);
    std::string stream = archive_stream(entries);
    std::string bytes = make_payload(entries, fast_options());
    for (size_t left_in_window : {size_t(1), size_t(2), size_t(100), size_t(32767), size_t(0)}) {
        SCOPED_TRACE(std::to_string(left_in_window) + " bytes left in the window");
        open(bytes);
        size_t first = payload_window_bytes - left_in_window;
        EXPECT_TRUE(same_bytes(read(first), stream.substr(0, first)));
        ASSERT_TRUE(same_bytes(window_start(payload_window_bytes), stream.substr(0, payload_window_bytes)));
        EXPECT_TRUE(same_bytes(read(write_buffer_bytes), stream.substr(first, write_buffer_bytes)));
        // The rest follows on seamlessly.
        EXPECT_TRUE(same_bytes(read_in({write_buffer_bytes}, stream.size() - first - write_buffer_bytes),
                               stream.substr(first + write_buffer_bytes)));
        close_payload_reader();
    }
}

TEST_F(stream_reader, streams_that_end_at_or_next_to_a_window_boundary)
{
    // Raw streams of exact lengths: the last refill fills the window to the
    // stream's last byte (or one short or over), and one byte more is an error.
    for (size_t length : {payload_window_bytes - 1, payload_window_bytes, payload_window_bytes + 1,
                          2 * payload_window_bytes, 3 * payload_window_bytes - 1}) {
        SCOPED_TRACE("stream of " + std::to_string(length) + " bytes");
        std::string stream = random_bytes(length / 2, length) + pattern_text(length - length / 2);
        payload_options options = fast_options();
        options.use_raw_stream = true;
        options.raw_stream = content_from_bytes(stream);
        open(make_payload({}, options));
        EXPECT_TRUE(same_bytes(read_in({payload_window_bytes}, length), stream));
        std::string printed;
        static unsigned char one_more;
        EXPECT_TRUE(ends_process([] { payload_read(&one_more, 1); }, &printed));
        EXPECT_EQ(printed, std::string(MESSAGE_DECODE) + "\n");
        close_payload_reader();
    }
}

// A frame cut inside a raw block that follows a block filling the window
// exactly. The first refill fills the window with the first block and then,
// as zstd hands out a raw block's bytes as they arrive, takes the rest of
// the input into the decoder: the window is full, the input used up, and
// the decoder still holds the cut block's first bytes. Those bytes are
// handed out even when the read that needs them is not the one that made
// that refill; only the read past them ends with the decode message. Found
// by fuzzing (fuzz/corpus/payload_walk/crash-raw-block-cut-after-full-window).
std::string cut_after_a_full_window(const std::string &stream, size_t kept_of_second_block)
{
    std::string bytes(payload_magic, payload_magic + payload_header_bytes);
    bytes += std::string("\x28\xB5\x2F\xFD\x00\x88", 6);  // no content size, Window_Size 2^27
    auto add_raw_block = [&](const std::string &content, bool last, size_t kept) {
        uint32_t header = (uint32_t)content.size() << 3 | (last ? 1 : 0);  // Block_Type 0: raw
        bytes += std::string{(char)header, (char)(header >> 8), (char)(header >> 16)};
        bytes += content.substr(0, kept);
    };
    add_raw_block(stream.substr(0, payload_window_bytes), false, payload_window_bytes);
    add_raw_block(stream.substr(payload_window_bytes), true, kept_of_second_block);
    return bytes;
}

TEST_F(stream_reader, a_frame_cut_in_a_raw_block_gives_every_byte_before_the_cut)
{
    const size_t kept = 100;
    std::string stream = archive_stream({entry(u"main.dll", random_bytes(200000, 5))});
    std::string bytes = cut_after_a_full_window(stream, kept);
    for (size_t size : {size_t(1), size_t(8), write_buffer_bytes, payload_window_bytes, payload_window_bytes + 1}) {
        SCOPED_TRACE("reads of " + std::to_string(size) + " bytes");
        open(bytes);
        std::string printed, out;
        EXPECT_FALSE(ends_process([&] { out = read_in({size}, payload_window_bytes + kept); }, &printed)) << printed;
        EXPECT_TRUE(same_bytes(out, stream.substr(0, payload_window_bytes + kept)));
        static unsigned char one_more;
        EXPECT_TRUE(ends_process([] { payload_read(&one_more, 1); }, &printed));
        EXPECT_EQ(printed, std::string(MESSAGE_DECODE) + "\n");
        close_payload_reader();
    }
}

TEST_F(stream_reader, a_stream_that_is_only_the_end_marker)
{
    open(make_payload({}, fast_options()));
    EXPECT_EQ(read(2), std::string(2, '\0'));
}

// How a damaged payload or a failing allocation ends the process.
struct failure_case {
    const char *what;
    std::string (*make)();
    void *(*allocate_window)(size_t);
    ZSTD_DCtx *(*create_decoder)(void);
    bool fails_at_open;
    size_t reads_fine;     // stream bytes that must still come out right
    size_t then_read;      // bytes of the read (in 32 KiB pieces) that must end the process
    const char *message;
    bool allocates;        // whether the window and decoder are allocated
};

std::vector<payload_entry> one_small_entry() { return {entry(u"main.dll", "x")}; }

std::string well_formed() { return make_payload(one_small_entry(), fast_options()); }

std::string with_options(void (*adjust)(payload_options *), const std::vector<payload_entry> &entries)
{
    payload_options options = fast_options();
    adjust(&options);
    return make_payload(entries, options);
}

std::vector<payload_entry> big_pattern_entry() { return {entry(u"main.dll", pattern_text(400000))}; }
std::vector<payload_entry> big_random_entry() { return {entry(u"main.dll", random_bytes(400000, 3))}; }

// The frame, damaged after it was written: the checksum no longer matches.
std::string with_bad_checksum()
{
    payload_options options = fast_options();
    options.content_checksum = true;
    payload_summary summary;
    std::string bytes = make_payload(big_pattern_entry(), options, &summary);
    bytes[3 + summary.frame_bytes - 1] ^= 0x01;
    return bytes;
}

const size_t small_stream = 2 * 9 + 8 + 1 + 2;   // "main.dll", size, "x", end marker
const size_t big_stream = 2 * 9 + 8 + 400000 + 2;

const failure_case failure_cases[] = {
    {"header K A Z", [] { return with_options([](payload_options *o) { o->header[2] = 0x5A; }, one_small_entry()); },
     recording_window_allocation, counting_decoder_creation, true, 0, 0, MESSAGE_NO_HEADER, false},
    {"payload shorter than its header", [] { return std::string("KA"); },
     recording_window_allocation, counting_decoder_creation, true, 0, 0, MESSAGE_NO_HEADER, false},
    {"window allocation fails", well_formed, failing_window_allocation, counting_decoder_creation, true, 0, 0,
     MESSAGE_NO_MEMORY, true},
    {"decoder creation fails", well_formed, recording_window_allocation, failing_decoder_creation, true, 0, 0,
     MESSAGE_NO_MEMORY, true},
    {"header without a frame", [] { return std::string("KAY"); },
     recording_window_allocation, counting_decoder_creation, false, 0, 1, MESSAGE_DECODE, true},
    {"window of 2^28 bytes", [] { return with_options([](payload_options *o) { o->window_log = 28; }, one_small_entry()); },
     recording_window_allocation, counting_decoder_creation, false, 0, 1, MESSAGE_DECODE, true},
    {"frame cut in its first block", [] { return with_options([](payload_options *o) { o->cut_frame_bytes = 40; }, big_pattern_entry()); },
     recording_window_allocation, counting_decoder_creation, false, 0, big_stream, MESSAGE_DECODE, true},
    {"frame cut inside a raw block", [] { return with_options([](payload_options *o) { o->cut_frame_bytes = 200000; }, big_random_entry()); },
     recording_window_allocation, counting_decoder_creation, false, 0, big_stream, MESSAGE_DECODE, true},
    {"checksum mismatch", with_bad_checksum,
     recording_window_allocation, counting_decoder_creation, false, 0, big_stream, MESSAGE_DECODE, true},
    {"read past a stream without end marker", [] { return with_options([](payload_options *o) { o->end_marker = false; }, one_small_entry()); },
     recording_window_allocation, counting_decoder_creation, false, small_stream - 2, 1, MESSAGE_DECODE, true},
    {"read past the end marker", well_formed,
     recording_window_allocation, counting_decoder_creation, false, small_stream, 1, MESSAGE_DECODE, true},
};

TEST_F(stream_reader, failures_end_the_process_with_their_message_and_status_2)
{
    static unsigned char destination[write_buffer_bytes];
    for (const failure_case &c : failure_cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.make();
        payload_reader_allocation.allocate_window = c.allocate_window;
        payload_reader_allocation.create_decoder = c.create_decoder;
        window_allocations = decoder_allocations = 0;
        recorded_window = nullptr;
        std::string printed;

        payload = bytes;
        const unsigned char *start = (const unsigned char *)payload.data();
        size_t length = payload.size();
        bool ended = ends_process([&] { open_payload_reader_at(start, length); }, &printed);
        EXPECT_EQ(ended, c.fails_at_open) << printed;
        if (!ended) {
            if (c.reads_fine > 0) {
                std::string expected = archive_stream(one_small_entry()).substr(0, c.reads_fine);
                EXPECT_EQ(read(c.reads_fine), expected);
            }
            size_t total = c.then_read;
            ended = ends_process(
                [&] {
                    for (size_t done = 0; done < total; done += write_buffer_bytes)
                        payload_read(destination, std::min(write_buffer_bytes, total - done));
                },
                &printed);
            EXPECT_TRUE(ended) << "the read completed";
        }
        EXPECT_EQ(printed, std::string(c.message) + "\n");
        EXPECT_EQ(end_status, failure_exit_status);
        EXPECT_FALSE(end_abnormal);
        EXPECT_EQ(window_allocations > 0, c.allocates) << "window allocated";
        if (c.allocate_window == recording_window_allocation && c.create_decoder == failing_decoder_creation)
            free(recorded_window);  // the reader never owned it
        close_payload_reader();
    }
}

}  // namespace
