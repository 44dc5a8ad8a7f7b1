// payload_writer: builds the attached payload on the host. Owns the archive
// stream encoding (entries, end marker), its compression into one zstd frame
// with the frame header the launcher expects, and the header, padding and
// length trailer around it. Content is streamed from memory, files or a
// generated pattern, so a folder of several hundred MB is never held whole.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// Where bytes come from: an entry's content, or a whole raw archive stream.
struct payload_content {
    enum kind_type { bytes, file, pattern };
    kind_type kind = bytes;
    std::string data;            // bytes: the content itself
    std::string path;            // file: read in chunks while compressing
    uint64_t pattern_bytes = 0;  // pattern: byte i is (i * 31 + 7) mod 251
};

payload_content content_from_bytes(const std::string &data);
payload_content content_from_file(const std::string &path);
payload_content content_from_pattern(uint64_t count);

// Byte i of the deterministic test pattern.
inline unsigned char pattern_byte(uint64_t i)
{
    return (unsigned char)((i * 31 + 7) % 251);
}

struct payload_entry {
    std::u16string name;  // UTF-16 units, '\'-separated; non-empty, no zero unit
    payload_content content;
};

// Frame settings. The output depends on level, window_log, job_bytes,
// long_distance_matching and content_checksum, never on threads: the writer
// always runs zstd's multi-threaded mode (with threads >= 1 workers), whose
// jobs are cut at job_bytes whatever the number of workers.
// Level 19 is where the payload stops shrinking for the time spent: on a
// 281 MB folder of DLLs and scripts, level 3 gives a payload 31% larger,
// level 17 takes as long for 8% more, level 22 saves a further 2% for twice
// the time. The launcher decodes every level at the same speed, and a
// payload is packed once but downloaded and unpacked on every machine.
const int default_compression_level = 19;
// The launcher's decoder accepts Window_Size up to 2^27 (zstd's default limit).
const unsigned default_window_log = 27;
// Large jobs lose little ratio at their seams (each reloads an overlap of
// the previous one), yet a few-hundred-MB archive still gives several workers
// a job each. zstd raises it to at least its overlap size.
const uint64_t default_job_bytes = 64ull << 20;

// No cut: the whole frame is written.
const uint64_t no_frame_cut = UINT64_MAX;

struct payload_options {
    int level = default_compression_level;
    unsigned window_log = default_window_log;  // zstd accepts 10..31; the launcher reads <= 27
    unsigned threads = 1;                      // compression workers, >= 1
    uint64_t job_bytes = default_job_bytes;
    bool long_distance_matching = true;
    bool content_checksum = false;  // optional in the format; verified by the decoder when present

    // Deliberate damage, for tests of the launcher's failure paths.
    unsigned char header[3] = {0x4B, 0x41, 0x59};  // 'K' 'A' 'Y'
    bool end_marker = true;                // false: the stream ends after the last entry
    bool use_raw_stream = false;           // true: raw_stream is the archive stream, entries unused
    payload_content raw_stream;
    uint64_t cut_frame_bytes = no_frame_cut;  // keep only this many bytes of the frame

    // Called now and then while compressing, with the archive-stream bytes
    // the compressor has consumed so far (not merely buffered) and the frame
    // bytes written; last with everything consumed. Never changes the output.
    void (*progress)(uint64_t stream_consumed, uint64_t frame_written, void *context) = nullptr;
    void *progress_context = nullptr;
};

// What was written.
struct payload_summary {
    uint64_t stream_bytes = 0;   // the archive stream, uncompressed
    uint64_t frame_bytes = 0;    // F: the frame as written (after any cut)
    uint64_t padding_bytes = 0;  // P: 0..7
    uint64_t payload_bytes = 0;  // 3 + F + P + 8
};

// Each returns false and explains in *error on failure (bad option, bad
// entry, I/O error, content file changed while being read). summary may be null.

// Writes the payload to path; on failure no file is left there.
bool write_payload_file(const std::vector<payload_entry> &entries, const payload_options &options,
                        const std::string &path, payload_summary *summary, std::string *error);
// Writes the payload to a file the caller opened for writing (and closes);
// name is used in messages.
bool write_payload_stream(const std::vector<payload_entry> &entries, const payload_options &options, FILE *file,
                          const std::string &name, payload_summary *summary, std::string *error);
// Hands the payload to sink in pieces, in order (ombrix-pack puts it
// straight into the executable). A sink that returns false stops the
// writing; its *error is passed on.
typedef bool (*payload_sink)(const void *bytes, size_t count, void *context, std::string *error);
bool write_payload_to(const std::vector<payload_entry> &entries, const payload_options &options, payload_sink sink,
                      void *context, payload_summary *summary, std::string *error);
// Writes the payload into *payload (replacing its contents).
bool write_payload_memory(const std::vector<payload_entry> &entries, const payload_options &options,
                          std::string *payload, payload_summary *summary, std::string *error);
// The uncompressed archive stream, for checks: entries, then the end marker
// when end_marker is set.
bool build_archive_stream(const std::vector<payload_entry> &entries, bool end_marker,
                          std::string *stream, std::string *error);

// UTF-8 to UTF-16 units; false on malformed UTF-8 (also encoded surrogates
// and overlong forms).
bool utf8_to_utf16(const std::string &text, std::u16string *units);
