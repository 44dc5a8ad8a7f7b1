// payload_writer: the archive stream, compressed into one zstd frame whose
// header the launcher's decoder accepts, between the 'K' 'A' 'Y' header and
// the zero padding and length trailer. Everything is streamed: content goes
// from its source through the compressor to the output in bounded pieces.
#include "packer/payload_writer.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

// The paramSwitch values for long-distance matching (ZSTD_ps_enable,
// ZSTD_ps_disable) are only declared in the experimental section.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "packer/input_file.h"
#include "payload/payload_format.h"

namespace {

// Content files and generated patterns enter the compressor in pieces of this
// size: large enough to keep system calls rare, small enough not to matter.
const size_t content_chunk_bytes = 1 << 20;

std::string system_error_text(const std::string &what, const std::string &path)
{
    return what + " '" + path + "': " + strerror(errno);
}

// Receives the archive stream in order.
struct stream_sink {
    virtual ~stream_sink() {}
    virtual bool take(const void *data, size_t size, std::string *error) = 0;
};

struct string_stream_sink : stream_sink {
    std::string *stream;
    explicit string_stream_sink(std::string *s) : stream(s) {}
    bool take(const void *data, size_t size, std::string *) override
    {
        stream->append((const char *)data, size);
        return true;
    }
};

// Receives the payload's bytes in order.
struct byte_output {
    virtual ~byte_output() {}
    virtual bool write(const void *data, size_t size, std::string *error) = 0;
};

struct memory_output : byte_output {
    std::string *payload;
    explicit memory_output(std::string *p) : payload(p) {}
    bool write(const void *data, size_t size, std::string *) override
    {
        payload->append((const char *)data, size);
        return true;
    }
};

struct file_output : byte_output {
    FILE *file = nullptr;
    std::string path;
    bool write(const void *data, size_t size, std::string *error) override
    {
        if (size != 0 && fwrite(data, 1, size, file) != size) {
            *error = system_error_text("cannot write", path);
            return false;
        }
        return true;
    }
};

// Hands the bytes to the caller's function.
struct sink_output : byte_output {
    payload_sink sink;
    void *context;
    sink_output(payload_sink s, void *c) : sink(s), context(c) {}
    bool write(const void *data, size_t size, std::string *error) override
    {
        return size == 0 || sink(data, size, context, error);
    }
};

void put_le64(unsigned char *bytes, uint64_t value)
{
    for (int i = 0; i < 8; i++)
        bytes[i] = (unsigned char)(value >> (8 * i));
}

// One zstd frame over everything taken, written to an output, optionally cut
// after a number of bytes.
struct frame_writer : stream_sink {
    ZSTD_CCtx *context = nullptr;
    byte_output *output = nullptr;
    uint64_t cut_after = no_frame_cut;
    uint64_t frame_bytes = 0;   // written to the output
    uint64_t stream_bytes = 0;  // taken from the archive stream
    std::string out_buffer;
    void (*progress)(uint64_t, uint64_t, void *) = nullptr;
    void *progress_context = nullptr;

    ~frame_writer() override { ZSTD_freeCCtx(context); }

    bool zstd_failed(size_t result, const char *what, std::string *error)
    {
        if (!ZSTD_isError(result))
            return false;
        *error = std::string("zstd: ") + what + ": " + ZSTD_getErrorName(result);
        return true;
    }

    bool set(ZSTD_cParameter parameter, int value, const char *what, std::string *error)
    {
        return !zstd_failed(ZSTD_CCtx_setParameter(context, parameter, value), what, error);
    }

    bool start(const payload_options &options, byte_output *to, std::string *error)
    {
        output = to;
        cut_after = options.cut_frame_bytes;
        progress = options.progress;
        progress_context = options.progress_context;
        context = ZSTD_createCCtx();
        if (context == nullptr) {
            *error = "zstd: cannot create a compression context";
            return false;
        }
        ZSTD_bounds levels = ZSTD_cParam_getBounds(ZSTD_c_compressionLevel);
        if (options.level < levels.lowerBound || options.level > levels.upperBound) {
            *error = "compression level " + std::to_string(options.level) + " is outside " +
                     std::to_string(levels.lowerBound) + ".." + std::to_string(levels.upperBound);
            return false;
        }
        ZSTD_bounds windows = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
        if ((int)options.window_log < windows.lowerBound || (int)options.window_log > windows.upperBound) {
            *error = "window log " + std::to_string(options.window_log) + " is outside " +
                     std::to_string(windows.lowerBound) + ".." + std::to_string(windows.upperBound);
            return false;
        }
        ZSTD_bounds workers = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
        if (workers.upperBound < 1) {
            *error = "this libzstd has no multi-threading, which the payload writer needs";
            return false;
        }
        if (options.threads < 1 || (int)options.threads > workers.upperBound) {
            *error = "thread count " + std::to_string(options.threads) + " is outside 1.." +
                     std::to_string(workers.upperBound);
            return false;
        }
        if (options.job_bytes > INT_MAX) {
            *error = "job size " + std::to_string(options.job_bytes) + " is too large";
            return false;
        }
        // No Frame_Content_Size: with it zstd would also set Single_Segment
        // and drop the Window_Descriptor; no checksum unless asked; no
        // Dictionary_ID (the launcher loads no dictionary).
        if (!set(ZSTD_c_compressionLevel, options.level, "level", error) ||
            !set(ZSTD_c_windowLog, (int)options.window_log, "window log", error) ||
            !set(ZSTD_c_contentSizeFlag, 0, "content size flag", error) ||
            !set(ZSTD_c_checksumFlag, options.content_checksum ? 1 : 0, "checksum flag", error) ||
            !set(ZSTD_c_dictIDFlag, 0, "dictionary id flag", error) ||
            !set(ZSTD_c_enableLongDistanceMatching,
                 options.long_distance_matching ? ZSTD_ps_enable : ZSTD_ps_disable,
                 "long-distance matching", error))
            return false;
        // Multi-threaded mode even for one thread: single-threaded zstd cuts
        // its output differently, and the payload must not depend on the
        // number of workers.
        if (zstd_failed(ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, (int)options.threads),
                        "workers", error) ||
            !set(ZSTD_c_jobSize, (int)options.job_bytes, "job size", error))
            return false;
        out_buffer.resize(ZSTD_CStreamOutSize());
        // Begin the frame with nothing in hand. Were the first call ZSTD_e_end,
        // zstd would learn the content size and shrink the window to fit it,
        // so the Window_Descriptor would no longer be the one asked for.
        ZSTD_inBuffer nothing = {nullptr, 0, 0};
        ZSTD_outBuffer out = {&out_buffer[0], out_buffer.size(), 0};
        if (zstd_failed(ZSTD_compressStream2(context, &out, &nothing, ZSTD_e_continue), "start", error))
            return false;
        return emit(out.pos, error);
    }

    bool emit(size_t size, std::string *error)
    {
        uint64_t room = cut_after - frame_bytes;
        size_t keep = room < size ? (size_t)room : size;
        if (!output->write(out_buffer.data(), keep, error))
            return false;
        frame_bytes += keep;
        return true;
    }

    // With several workers, input is buffered well ahead of compression;
    // the frame progression tells what the workers have actually consumed.
    void report_progress()
    {
        if (progress != nullptr)
            progress(ZSTD_getFrameProgression(context).consumed, frame_bytes, progress_context);
    }

    bool take(const void *data, size_t size, std::string *error) override
    {
        ZSTD_inBuffer in = {data, size, 0};
        while (in.pos < in.size) {
            ZSTD_outBuffer out = {&out_buffer[0], out_buffer.size(), 0};
            if (zstd_failed(ZSTD_compressStream2(context, &out, &in, ZSTD_e_continue), "compress", error))
                return false;
            if (!emit(out.pos, error))
                return false;
        }
        stream_bytes += size;
        report_progress();
        return true;
    }

    bool finish(std::string *error)
    {
        for (;;) {
            ZSTD_inBuffer nothing = {nullptr, 0, 0};
            ZSTD_outBuffer out = {&out_buffer[0], out_buffer.size(), 0};
            size_t left = ZSTD_compressStream2(context, &out, &nothing, ZSTD_e_end);
            if (zstd_failed(left, "end frame", error))
                return false;
            if (!emit(out.pos, error))
                return false;
            if (left == 0) {
                if (progress != nullptr)
                    progress(stream_bytes, frame_bytes, progress_context);
                return true;
            }
            report_progress();
        }
    }
};

bool emit_pattern(uint64_t count, stream_sink &sink, std::string *error)
{
    std::string chunk;
    for (uint64_t done = 0; done < count;) {
        size_t piece = count - done < content_chunk_bytes ? (size_t)(count - done) : content_chunk_bytes;
        chunk.resize(piece);
        for (size_t i = 0; i < piece; i++)
            chunk[i] = (char)pattern_byte(done + i);
        if (!sink.take(chunk.data(), piece, error))
            return false;
        done += piece;
    }
    return true;
}

// Streams a file. With size_first, the content is an entry's: its length
// goes first, taken when the file is opened, and the file must still have
// exactly that length when its end is reached.
bool emit_file(const std::string &path, bool size_first, stream_sink &sink, std::string *error)
{
    input_file file;
    if (!open_input_file(path, &file, error))
        return false;
    bool ok = true;
    if (size_first) {
        unsigned char size_bytes[8];
        put_le64(size_bytes, file.size);
        ok = sink.take(size_bytes, 8, error);
    }
    std::string chunk(content_chunk_bytes, '\0');
    uint64_t done = 0;
    while (ok) {
        // An entry is read up to its length and one byte more, to see that
        // it has not grown.
        size_t want = chunk.size();
        if (size_first && file.size + 1 - done < want)
            want = (size_t)(file.size + 1 - done);
        size_t got = 0;
        ok = read_input_file(&file, &chunk[0], want, &got, error);
        if (!ok || got == 0)
            break;
        if (size_first && done + got > file.size) {
            *error = "'" + path + "' grew while it was being packed";
            ok = false;
            break;
        }
        ok = sink.take(chunk.data(), got, error);
        done += got;
    }
    close_input_file(&file);
    if (ok && size_first && done < file.size) {
        *error = "'" + path + "' became shorter while it was being packed";
        ok = false;
    }
    return ok;
}

uint64_t content_length(const payload_content &content)
{
    return content.kind == payload_content::bytes ? content.data.size() : content.pattern_bytes;
}

bool emit_content(const payload_content &content, bool size_first, stream_sink &sink, std::string *error)
{
    if (content.kind == payload_content::file)
        return emit_file(content.path, size_first, sink, error);
    if (size_first) {
        unsigned char size_bytes[8];
        put_le64(size_bytes, content_length(content));
        if (!sink.take(size_bytes, 8, error))
            return false;
    }
    if (content.kind == payload_content::pattern)
        return emit_pattern(content.pattern_bytes, sink, error);
    return content.data.empty() || sink.take(content.data.data(), content.data.size(), error);
}

bool emit_name(const std::u16string &name, stream_sink &sink, std::string *error)
{
    std::string bytes;
    bytes.reserve(2 * (name.size() + 1));
    for (char16_t unit : name) {
        bytes.push_back((char)(unit & 0xFF));
        bytes.push_back((char)(unit >> 8));
    }
    bytes.append(2, '\0');
    return sink.take(bytes.data(), bytes.size(), error);
}

bool check_entries(const std::vector<payload_entry> &entries, std::string *error)
{
    for (size_t i = 0; i < entries.size(); i++) {
        // An empty name would read as the end marker; a zero unit would end
        // the name early and misalign the rest of the stream.
        if (entries[i].name.empty()) {
            *error = "entry " + std::to_string(i + 1) + " has an empty name";
            return false;
        }
        if (entries[i].name.find(char16_t(0)) != std::u16string::npos) {
            *error = "entry " + std::to_string(i + 1) + " has a zero unit in its name";
            return false;
        }
    }
    return true;
}

bool emit_archive_stream(const std::vector<payload_entry> &entries, bool end_marker, stream_sink &sink,
                         std::string *error)
{
    for (const payload_entry &entry : entries) {
        if (!emit_name(entry.name, sink, error) || !emit_content(entry.content, true, sink, error))
            return false;
    }
    if (end_marker) {
        const unsigned char marker[2] = {0, 0};
        return sink.take(marker, 2, error);
    }
    return true;
}

bool write_payload(const std::vector<payload_entry> &entries, const payload_options &options, byte_output &output,
                   payload_summary *summary, std::string *error)
{
    if (!options.use_raw_stream && !check_entries(entries, error))
        return false;
    if (!output.write(options.header, payload_header_bytes, error))
        return false;

    frame_writer frame;
    if (!frame.start(options, &output, error))
        return false;
    bool streamed = options.use_raw_stream ? emit_content(options.raw_stream, false, frame, error)
                                           : emit_archive_stream(entries, options.end_marker, frame, error);
    if (!streamed || !frame.finish(error))
        return false;

    uint64_t before_padding = payload_header_bytes + frame.frame_bytes;
    uint64_t padding = (payload_alignment_bytes - before_padding % payload_alignment_bytes) % payload_alignment_bytes;
    unsigned char tail[7 + payload_trailer_bytes] = {};
    put_le64(tail + padding, before_padding + padding);
    if (!output.write(tail, padding + payload_trailer_bytes, error))
        return false;

    if (summary != nullptr) {
        summary->stream_bytes = frame.stream_bytes;
        summary->frame_bytes = frame.frame_bytes;
        summary->padding_bytes = padding;
        summary->payload_bytes = before_padding + padding + payload_trailer_bytes;
    }
    return true;
}

}  // namespace

payload_content content_from_bytes(const std::string &data)
{
    payload_content content;
    content.kind = payload_content::bytes;
    content.data = data;
    return content;
}

payload_content content_from_file(const std::string &path)
{
    payload_content content;
    content.kind = payload_content::file;
    content.path = path;
    return content;
}

payload_content content_from_pattern(uint64_t count)
{
    payload_content content;
    content.kind = payload_content::pattern;
    content.pattern_bytes = count;
    return content;
}

bool write_payload_stream(const std::vector<payload_entry> &entries, const payload_options &options, FILE *file,
                          const std::string &name, payload_summary *summary, std::string *error)
{
    file_output output;
    output.path = name;
    output.file = file;
    bool ok = write_payload(entries, options, output, summary, error);
    // fclose flushes: its failure is a write failure too.
    if (fclose(file) != 0 && ok) {
        *error = system_error_text("cannot write", name);
        ok = false;
    }
    return ok;
}

bool write_payload_to(const std::vector<payload_entry> &entries, const payload_options &options, payload_sink sink,
                      void *context, payload_summary *summary, std::string *error)
{
    sink_output output(sink, context);
    return write_payload(entries, options, output, summary, error);
}

bool write_payload_file(const std::vector<payload_entry> &entries, const payload_options &options,
                        const std::string &path, payload_summary *summary, std::string *error)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = system_error_text("cannot create", path);
        return false;
    }
    bool ok = write_payload_stream(entries, options, file, path, summary, error);
    // Only a regular file is ours to remove: the output may be a device or a
    // pipe that must survive a failed write.
    struct stat info;
    if (!ok && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        remove(path.c_str());
    return ok;
}

bool write_payload_memory(const std::vector<payload_entry> &entries, const payload_options &options,
                          std::string *payload, payload_summary *summary, std::string *error)
{
    payload->clear();
    memory_output output(payload);
    return write_payload(entries, options, output, summary, error);
}

bool build_archive_stream(const std::vector<payload_entry> &entries, bool end_marker, std::string *stream,
                          std::string *error)
{
    stream->clear();
    if (!check_entries(entries, error))
        return false;
    string_stream_sink sink(stream);
    return emit_archive_stream(entries, end_marker, sink, error);
}

bool utf8_to_utf16(const std::string &text, std::u16string *units)
{
    units->clear();
    size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = (unsigned char)text[i];
        uint32_t code;
        size_t length;
        uint32_t smallest;
        if (lead < 0x80) {
            code = lead, length = 1, smallest = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            code = lead & 0x1F, length = 2, smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            code = lead & 0x0F, length = 3, smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            code = lead & 0x07, length = 4, smallest = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i < length)
            return false;
        for (size_t k = 1; k < length; k++) {
            unsigned char next = (unsigned char)text[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        if (code >= 0x10000) {
            code -= 0x10000;
            units->push_back((char16_t)(0xD800 + (code >> 10)));
            units->push_back((char16_t)(0xDC00 + (code & 0x3FF)));
        } else {
            units->push_back((char16_t)code);
        }
        i += length;
    }
    return true;
}
