// Fuzzes the payload reader and the archive walk together
// (payload/stream_reader through open_payload_reader_at, payload/archive_walk
// with a recording sink in place of files). The sink checks as it is called:
// every path terminated inside 4096 units, one file open at a time, chunks of
// 1 to 32,768 bytes, the entry's directory asked for (and its parents only
// after a "missing") right before its file is opened. After the run the
// recording is compared with a model of the archive format applied to the
// decoded stream: the same files with the same contents in the same chunks,
// the same first entry path, and the same end (return, the decode message's
// status 2, or the abnormal end). Which names are refused is the walk's
// entry_name_is_safe; the model only checks that every accepted name stays
// below the target directory.
//
// Input: one options byte, then either the payload as it is (bit 0 clear) or
// (bit 0 set) a frame byte and the archive stream, which the harness
// compresses into a payload, so the fuzzer works on entries directly.
//   options bit 1: stop at the first entry (the relaunched copy)
//   options bits 2-3: target directory of 4, 4000 or 4093 units (the last
//     two push entry paths against their 4096-unit bound)
//   options bits 4-5: the sink's answer to ensure_directory: present,
//     missing, or alternating
//   options bit 6: first_entry_path already holds a path
//   frame bits 0-1: window log 10, 17, 20 or 27; bit 2: content size in the
//     header; bit 3: content checksum; bits 4-5: compression level -1, 1, 3, 9
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <sys/mman.h>

// For ZSTD_createDCtx_advanced: a decoder whose buffers come from an arena.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "fuzz/fuzz_support.h"
#include "launcher/error_reporting.h"
#include "launcher/launcher_state.h"
#include "payload/archive_walk.h"
#include "payload/payload_format.h"
#include "payload/stream_reader.h"

namespace {

// Budgets that keep one input's run short: a stream of endless empty entries
// or of gigabytes of content is cut off, in the sink and in the model alike.
const size_t most_files = 1000;
const uint64_t most_content_bytes = 4u << 20;
// The model decodes at most this much of the stream. A run that ends by a
// budget has read less: most_files names and sizes of at most 2 * 1024 + 8
// bytes each, most_content_bytes plus one chunk, and one more name.
const size_t most_stream_bytes = 8u << 20;

// zstd's own buffers come from arenas mapped once and reused by every run.
// A frame asking for a 2^27 window makes the decoder allocate 128 MiB, which
// AddressSanitizer would poison on every run, taking most of its time; zstd
// is not instrumented, so nothing is checked there either way. The reader's
// own window stays on malloc, where AddressSanitizer watches it.
struct decoder_arena {
    unsigned char *base;
    size_t used;
};
// The largest window the decoder accepts, its two blocks and its context.
const size_t decoder_arena_bytes = ((size_t)1 << payload_max_window_log) + (8u << 20);
decoder_arena reader_arena, model_arena;

void *arena_allocate(void *opaque, size_t bytes)
{
    decoder_arena *arena = (decoder_arena *)opaque;
    const size_t alignment = 64;
    size_t start = (arena->used + alignment - 1) / alignment * alignment;
    if (start + bytes > decoder_arena_bytes)
        property_failed("decoder arena too small");
    arena->used = start + bytes;
    return arena->base + start;
}

void arena_free(void *, void *) {}

// A new decoder in an emptied arena: one decoder per arena at a time.
ZSTD_DCtx *create_decoder_in(decoder_arena *arena)
{
    if (arena->base == nullptr) {
        void *mapped = mmap(nullptr, decoder_arena_bytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED)
            property_failed("cannot map a decoder arena");
        arena->base = (unsigned char *)mapped;
    }
    arena->used = 0;
    ZSTD_customMem memory = {arena_allocate, arena_free, arena};
    return ZSTD_createDCtx_advanced(memory);
}

ZSTD_DCtx *create_reader_decoder(void)
{
    return create_decoder_in(&reader_arena);
}

struct recorded_file {
    std::u16string path;
    std::string content;
    std::vector<size_t> chunks;
};

// What the sink saw during one run.
struct recording {
    std::vector<recorded_file> files;
    bool file_open;
    uint64_t content_bytes;
    // Directory requests since the last file was opened: 'e' ensure, 'p'
    // parents, with their paths and ensure's answers.
    std::string requests;
    std::vector<std::u16string> request_paths;
    std::vector<bool> answers;
    unsigned answer_policy;
    unsigned ensure_calls;
};

recording seen;

// A path from the walk: it must end inside target_path_capacity units.
std::u16string checked_path(const wide_unit *path)
{
    REQUIRE(path != nullptr);
    size_t length = 0;
    while (length < target_path_capacity && path[length] != 0)
        length++;
    REQUIRE(length < target_path_capacity);
    REQUIRE(length > 0);
    return std::u16string(path, length);
}

bool sink_ensure_directory(const wide_unit *path)
{
    REQUIRE(!seen.file_open);
    std::u16string directory = checked_path(path);
    bool present = seen.answer_policy == 0 || (seen.answer_policy == 2 && seen.ensure_calls % 2 == 0);
    seen.ensure_calls++;
    seen.requests.push_back('e');
    seen.request_paths.push_back(directory);
    seen.answers.push_back(present);
    return present;
}

void sink_ensure_parent_directories(const wide_unit *path)
{
    REQUIRE(!seen.file_open);
    seen.requests.push_back('p');
    seen.request_paths.push_back(checked_path(path));
    seen.answers.push_back(false);
}

// The directory requests before a file: for a path with a '\' after index
// 0, "ensure D" answered present, or "ensure D" answered missing, "parents
// D", "ensure D"; for one without, nothing.
void check_directory_requests(const std::u16string &path)
{
    size_t separator = path.rfind(u'\\');
    if (separator == std::u16string::npos || separator == 0) {
        REQUIRE(seen.requests.empty());
        return;
    }
    std::u16string directory = path.substr(0, separator);
    REQUIRE(seen.requests == "e" || seen.requests == "epe");
    REQUIRE(seen.answers[0] == (seen.requests == "e"));
    for (const auto &requested : seen.request_paths)
        REQUIRE(requested == directory);
}

void sink_open_file(const wide_unit *path)
{
    REQUIRE(!seen.file_open);
    // Before any local that needs a destructor: stop_run leaves this frame.
    if (seen.files.size() == most_files)
        stop_run();
    std::u16string file_path = checked_path(path);
    check_directory_requests(file_path);
    seen.requests.clear();
    seen.request_paths.clear();
    seen.answers.clear();
    seen.files.push_back(recorded_file{file_path, std::string(), {}});
    seen.file_open = true;
}

void sink_write_file(const unsigned char *bytes, size_t count)
{
    REQUIRE(seen.file_open);
    REQUIRE(count >= 1 && count <= write_buffer_bytes);
    recorded_file &file = seen.files.back();
    file.content.append((const char *)bytes, count);
    file.chunks.push_back(count);
    seen.content_bytes += count;
    if (seen.content_bytes > most_content_bytes)
        stop_run();
}

void sink_close_file(void)
{
    REQUIRE(seen.file_open);
    seen.file_open = false;
}

const archive_sink recording_sink = {sink_ensure_directory, sink_ensure_parent_directories, sink_open_file,
                                     sink_write_file, sink_close_file};

// ---- The model: the archive format read from the decoded stream.

struct expected_run {
    std::vector<recorded_file> files;
    run_end end;
    std::u16string first_entry_path;
};

// The least a name must satisfy to stay below the target directory: not
// empty, no '/' or ':', no empty, "." or ".." component. The walk may refuse
// more (names Windows cannot carry); the model follows its decision and
// checks that it never accepts less.
bool stays_below_target(const std::u16string &name)
{
    if (name.empty())
        return false;
    size_t start = 0;
    for (;;) {
        size_t end = name.find(u'\\', start);
        std::u16string component = name.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        if (component.empty() || component == u"." || component == u"..")
            return false;
        for (char16_t unit : component) {
            if (unit == u'/' || unit == u':')
                return false;
        }
        if (end == std::u16string::npos)
            return true;
        start = end + 1;
    }
}

struct model_reader {
    const std::string *stream;
    bool cut_by_cap;  // the stream goes on past what was decoded
    size_t at;
};

// False when the stream has fewer than count bytes left: the reader's
// decode message, status 2.
bool model_take(model_reader *reader, size_t count, std::string *bytes)
{
    if (reader->stream->size() - reader->at < count) {
        // A run the budgets stop must never get this far.
        REQUIRE(!reader->cut_by_cap);
        return false;
    }
    bytes->assign(*reader->stream, reader->at, count);
    reader->at += count;
    return true;
}

void model_walk(model_reader *reader, const std::u16string &target, bool stop_at_first_entry, expected_run *run)
{
    const run_end decode_failure = {run_end::ended, failure_exit_status};
    const run_end abnormal = {run_end::ended_abnormally, abnormal_end_status};
    uint64_t content_bytes = 0;
    std::string bytes;
    for (;;) {
        std::u16string name;
        for (;;) {
            if (!model_take(reader, 2, &bytes)) {
                run->end = decode_failure;
                return;
            }
            char16_t unit = (char16_t)((unsigned char)bytes[0] | (unsigned char)bytes[1] << 8);
            if (unit == 0)
                break;
            if (name.size() + 1 >= entry_name_capacity) {
                run->end = abnormal;
                return;
            }
            name.push_back(unit);
        }
        if (name.empty()) {
            run->end = {run_end::returned, 0};
            return;
        }
        bool accepted = entry_name_is_safe(name.c_str());
        REQUIRE(!accepted || stays_below_target(name));
        if (!accepted) {
            run->end = decode_failure;
            return;
        }
        std::u16string path = target + u"\\" + name;
        if (path.size() + 1 > target_path_capacity) {
            run->end = abnormal;
            return;
        }
        if (run->first_entry_path.empty()) {
            run->first_entry_path = path;
            if (stop_at_first_entry) {
                run->end = {run_end::returned, 0};
                return;
            }
        }
        if (!model_take(reader, 8, &bytes)) {
            run->end = decode_failure;
            return;
        }
        uint64_t size = 0;
        for (int i = 7; i >= 0; i--)
            size = size << 8 | (unsigned char)bytes[i];
        if (run->files.size() == most_files) {
            run->end = {run_end::stopped, 0};
            return;
        }
        run->files.push_back(recorded_file{path, std::string(), {}});
        while (size > 0) {
            size_t chunk = size < write_buffer_bytes ? (size_t)size : write_buffer_bytes;
            if (!model_take(reader, chunk, &bytes)) {
                run->end = decode_failure;
                return;
            }
            run->files.back().content += bytes;
            run->files.back().chunks.push_back(chunk);
            content_bytes += chunk;
            if (content_bytes > most_content_bytes) {
                run->end = {run_end::stopped, 0};
                return;
            }
            size -= chunk;
        }
    }
}

// The stream the launcher's reader can obtain from payload_bytes: zstd
// driven exactly as the reader drives it (a 128 KiB window per call, the
// whole rest of the input each time), keeping every byte, until an error,
// until the input is used up and a call leaves room in the window, or until
// the cap. A zstd error drops the output of the call that meets it, so only
// this call pattern reproduces the bytes the reader hands out.
std::string decode_like_the_reader(const unsigned char *payload_bytes, size_t length, bool *cut_by_cap)
{
    ZSTD_DCtx *decoder = create_decoder_in(&model_arena);
    static std::vector<unsigned char> window(payload_window_bytes);
    std::string stream;
    ZSTD_inBuffer input = {payload_bytes + payload_header_bytes, length - payload_header_bytes, 0};
    *cut_by_cap = false;
    for (;;) {
        if (stream.size() >= most_stream_bytes) {
            *cut_by_cap = true;
            break;
        }
        ZSTD_outBuffer output = {window.data(), window.size(), 0};
        size_t result = ZSTD_decompressStream(decoder, &output, &input);
        if (ZSTD_isError(result))
            break;
        stream.append((const char *)window.data(), output.pos);
        if (input.pos == input.size && output.pos < output.size)
            break;
    }
    ZSTD_freeDCtx(decoder);
    return stream;
}

// The payload around a stream, as the build step lays it out.
void frame_stream(const uint8_t *stream, size_t length, uint8_t frame_options, std::string *payload)
{
    static ZSTD_CCtx *compressor = ZSTD_createCCtx();
    static const int window_logs[] = {10, 17, 20, 27};
    static const int levels[] = {-1, 1, 3, 9};
    ZSTD_CCtx_reset(compressor, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(compressor, ZSTD_c_compressionLevel, levels[(frame_options >> 4) & 3]);
    ZSTD_CCtx_setParameter(compressor, ZSTD_c_windowLog, window_logs[frame_options & 3]);
    ZSTD_CCtx_setParameter(compressor, ZSTD_c_contentSizeFlag, (frame_options >> 2) & 1);
    ZSTD_CCtx_setParameter(compressor, ZSTD_c_checksumFlag, (frame_options >> 3) & 1);
    std::string frame(ZSTD_compressBound(length), '\0');
    size_t frame_bytes = ZSTD_compress2(compressor, &frame[0], frame.size(), stream, length);
    REQUIRE(!ZSTD_isError(frame_bytes));
    frame.resize(frame_bytes);

    payload->assign((const char *)payload_magic, payload_header_bytes);
    *payload += frame;
    while (payload->size() % payload_alignment_bytes != 0)
        payload->push_back('\0');
    uint64_t before_trailer = payload->size();
    for (size_t i = 0; i < payload_trailer_bytes; i++)
        payload->push_back((char)(before_trailer >> (8 * i)));
}

const size_t long_target_units = 4000;
const size_t longest_target_units = 4093;

std::u16string target_for(unsigned choice)
{
    size_t units = choice == 1 ? long_target_units : choice == 2 ? longest_target_units : 4;
    std::u16string target = u"C:\\t";
    while (target.size() < units)
        target += target.size() % 8 == 3 ? u'\\' : u'd';
    target.resize(units);
    return target;
}

// Runs the walk over the payload; everything with a destructor lives here,
// outside the run.
void check_payload(const std::string &payload, uint8_t options, const std::string *known_stream)
{
    bool stop_at_first_entry = options & 2;
    std::u16string target = target_for((options >> 2) & 3);
    bool first_entry_preset = options & 0x40;
    const std::u16string preset = u"C:\\preset\\main.dll";

    seen = recording();
    seen.answer_policy = (options >> 4) & 3;
    if (seen.answer_policy == 3)
        seen.answer_policy = 0;

    // Exact-size heap copies, so reading past them is AddressSanitizer's.
    unsigned char *payload_copy = (unsigned char *)malloc(payload.size());
    memcpy(payload_copy, payload.data(), payload.size());
    wide_unit *target_directory = (wide_unit *)malloc((target.size() + 1) * sizeof(wide_unit));
    memcpy(target_directory, target.c_str(), (target.size() + 1) * sizeof(wide_unit));
    wide_unit *first_entry_path = (wide_unit *)calloc(target_path_capacity, sizeof(wide_unit));
    if (first_entry_preset)
        memcpy(first_entry_path, preset.c_str(), (preset.size() + 1) * sizeof(wide_unit));

    run_end end = run_catching_end([&] {
        open_payload_reader_at(payload_copy, payload.size());
        walk_archive(&recording_sink, target_directory, first_entry_path, stop_at_first_entry);
    });
    close_payload_reader();

    expected_run expected;
    if (first_entry_preset)
        expected.first_entry_path = preset;
    if (payload.size() < payload_header_bytes || memcmp(payload.data(), payload_magic, payload_header_bytes) != 0) {
        expected.end = {run_end::ended, failure_exit_status};
    } else {
        bool cut_by_cap = false;
        std::string decoded;
        const std::string *stream = known_stream;
        if (stream == nullptr) {
            decoded = decode_like_the_reader(payload_copy, payload.size(), &cut_by_cap);
            stream = &decoded;
        }
        model_reader reader = {stream, cut_by_cap, 0};
        model_walk(&reader, target, stop_at_first_entry, &expected);
    }

    REQUIRE(end.kind == expected.end.kind);
    REQUIRE(end.status == expected.end.status);
    if (end.kind == run_end::returned)
        REQUIRE(!seen.file_open);
    REQUIRE(seen.files.size() == expected.files.size());
    for (size_t i = 0; i < seen.files.size(); i++) {
        REQUIRE(seen.files[i].path == expected.files[i].path);
        REQUIRE(seen.files[i].content == expected.files[i].content);
        REQUIRE(seen.files[i].chunks == expected.files[i].chunks);
    }
    size_t first_length = 0;
    while (first_length < target_path_capacity && first_entry_path[first_length] != 0)
        first_length++;
    REQUIRE(first_length < target_path_capacity);
    REQUIRE(std::u16string(first_entry_path, first_length) == expected.first_entry_path);

    free(first_entry_path);
    free(target_directory);
    free(payload_copy);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silence_standard_output();
    payload_reader_allocation.create_decoder = create_reader_decoder;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t options = data[0];
    if (!(options & 1)) {
        check_payload(std::string((const char *)data + 1, size - 1), options, nullptr);
        return 0;
    }
    if (size < 2)
        return 0;
    std::string stream((const char *)data + 2, size - 2);
    std::string payload;
    frame_stream(data + 2, size - 2, data[1], &payload);
    check_payload(payload, options, &stream);
    return 0;
}
