// payload-fixture: makes test payloads, whole or deliberately damaged, with
// the payload writer. Entries are listed in order on the command line; the
// damage options change the header, the frame, the archive stream (cut or
// bit flips before it is compressed, so the frame itself stays sound) or the
// finished payload.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "packer/payload_writer.h"

namespace {

// Fixtures are small and rebuilt often: build time matters, size does not.
const int fixture_compression_level = 3;

const char usage_text[] =
    "usage: payload-fixture [entries and options] -o OUT\n"
    "entries, in archive order (NAME is UTF-8, '\\' separates its components):\n"
    "  --file NAME=PATH      content is PATH's bytes\n"
    "  --text NAME=TEXT      content is TEXT's bytes\n"
    "  --pattern NAME=N      content is N bytes, byte i = (i*31+7) mod 251\n"
    "options:\n"
    "  --header HEX          the 3 header bytes instead of 4B4159\n"
    "  --window-log N        the frame's Window_Descriptor asks for 2^N bytes (default 27)\n"
    "  --no-end-marker       omit the end marker\n"
    "  --raw-stream PATH     PATH's bytes are the archive stream (no entries)\n"
    "  --cut-frame N         keep only the first N bytes of the zstd frame\n"
    "  --cut-stream N        keep only the first N bytes of the archive stream\n"
    "  --flip-stream-bit N   flip bit N%8 of byte N/8 of the archive stream (repeatable;\n"
    "                        applied before --cut-stream)\n"
    "  --cut-payload N       keep only the first N bytes of the finished payload\n"
    "  -o OUT                the payload file to write\n";

// Command-line mistakes return 2 with the usage text, while a failed build returns 1 without it,
// so a caller can tell them apart.
int usage_error(const std::string &message)
{
    fprintf(stderr, "payload-fixture: %s\n%s", message.c_str(), usage_text);
    return 2;
}

bool parse_count(const std::string &text, uint64_t *value)
{
    // A leading digit is required because strtoull alone would accept leading blanks or a sign,
    // and "-1" would wrap to a huge count.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long parsed = strtoull(text.c_str(), &end, 10);
    // Overflow sets errno, and any character after the digits leaves end short of the terminator.
    // Either way the text is refused, as with "12x".
    if (errno != 0 || *end != '\0')
        return false;
    *value = parsed;
    return true;
}

bool parse_header(const std::string &text, unsigned char header[3])
{
    // Exactly two hex digits per byte, in either case: "0aFF10" gives 0x0A, 0xFF, 0x10.
    if (text.size() != 6)
        return false;
    for (int i = 0; i < 3; i++) {
        unsigned value = 0;
        for (int k = 0; k < 2; k++) {
            char c = text[2 * i + k];
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return false;
            // The two digits combine high digit first: 'F','F' gives 15*16+15 = 255.
            value = value * 16 + digit;
        }
        header[i] = (unsigned char)value;
    }
    return true;
}

// Splits NAME=VALUE at the first '=' and converts NAME to UTF-16.
bool parse_entry(const std::string &option, const std::string &argument, std::u16string *name,
                 std::string *value, std::string *problem)
{
    // Only the first '=' splits, so the value may itself contain '=': a=b=c gives name a and value
    // b=c. An empty name, as in =x, is refused.
    size_t equals = argument.find('=');
    if (equals == std::string::npos || equals == 0) {
        *problem = option + " needs NAME=VALUE, got '" + argument + "'";
        return false;
    }
    // The name is refused when utf8_to_utf16 reports failure.
    if (!utf8_to_utf16(argument.substr(0, equals), name)) {
        *problem = option + ": the name is not valid UTF-8";
        return false;
    }
    *value = argument.substr(equals + 1);
    return true;
}

bool read_whole_file(const std::string &path, std::string *bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reading to the end sets only the end-of-file state, so only bad() counts as failure. An
    // empty file gives an empty string and true.
    return !in.bad();
}

// The damage done to the archive stream before it is compressed.
struct stream_damage {
    std::vector<uint64_t> flipped_bits;
    // UINT64_MAX marks "no cut", which is why main refuses that value as an explicit --cut-stream
    // count.
    uint64_t cut_bytes = UINT64_MAX;  // no cut

    bool any() const { return !flipped_bits.empty() || cut_bytes != UINT64_MAX; }
};

// Builds the archive stream in memory (fixtures are small), damages it and
// hands it to the writer as a raw stream.
bool damage_stream(const std::vector<payload_entry> &entries, const stream_damage &damage, payload_options *options,
                   std::string *problem)
{
    std::string stream;
    // The stream comes from the --raw-stream file when one is given. Otherwise
    // build_archive_stream makes it from the entries, using the end-marker setting.
    if (options->use_raw_stream) {
        if (!read_whole_file(options->raw_stream.path, &stream)) {
            *problem = "cannot read '" + options->raw_stream.path + "'";
            return false;
        }
    } else if (!build_archive_stream(entries, options->end_marker, &stream, problem)) {
        return false;
    }
    // All flips are applied before the cut, each checked against the full length, so a flip may
    // land in bytes the cut later removes.
    for (uint64_t bit : damage.flipped_bits) {
        if (bit / 8 >= stream.size()) {
            *problem = "--flip-stream-bit " + std::to_string(bit) + " lies beyond the stream's " +
                       std::to_string(stream.size()) + " bytes";
            return false;
        }
        // Bit N is bit N%8 of byte N/8. For example, bit 19 XORs byte 2 with 1<<3 = 0x08.
        stream[bit / 8] = (char)(stream[bit / 8] ^ (1 << (bit % 8)));
    }
    if (damage.cut_bytes != UINT64_MAX) {
        // A cut equal to the size leaves the stream whole, and a cut of 0 empties it.
        if (damage.cut_bytes > stream.size()) {
            *problem = "--cut-stream " + std::to_string(damage.cut_bytes) + " lies beyond the stream's " +
                       std::to_string(stream.size()) + " bytes";
            return false;
        }
        stream.resize(damage.cut_bytes);
    }
    // From here on, the writer sees only this raw stream, so main clears the entries after this
    // returns.
    options->use_raw_stream = true;
    options->raw_stream = content_from_bytes(stream);
    return true;
}

// Writes the payload cut after its first cut_bytes bytes.
bool write_cut_payload(const std::vector<payload_entry> &entries, const payload_options &options, uint64_t cut_bytes,
                       const std::string &path, std::string *problem)
{
    std::string payload;
    // The whole payload is built in memory first, because the cut is checked against its real size
    // before any file is created.
    if (!write_payload_memory(entries, options, &payload, nullptr, problem))
        return false;
    if (cut_bytes > payload.size()) {
        *problem = "--cut-payload " + std::to_string(cut_bytes) + " lies beyond the payload's " +
                   std::to_string(payload.size()) + " bytes";
        return false;
    }
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *problem = "cannot create '" + path + "': " + strerror(errno);
        return false;
    }
    // An empty prefix skips fwrite, so a cut of 0 writes an empty file.
    bool written = cut_bytes == 0 || fwrite(payload.data(), 1, (size_t)cut_bytes, file) == cut_bytes;
    // fclose runs even after a short write. On either failure the partly written file is removed.
    if (fclose(file) != 0 || !written) {
        *problem = "cannot write '" + path + "'";
        remove(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<payload_entry> entries;
    payload_options options;
    options.level = fixture_compression_level;
    std::string output_path;
    stream_damage damage;
    uint64_t cut_payload_bytes = UINT64_MAX;

    // Options may come in any order. Only entries keep their command-line order, which becomes
    // their order in the archive.
    for (int i = 1; i < argc; i++) {
        std::string option = argv[i];
        // The value check runs before the option is recognised, so any option other than
        // --no-end-marker given last is reported as needing a value.
        bool takes_value = option != "--no-end-marker";
        if (takes_value && i + 1 >= argc)
            return usage_error(option + " needs a value");
        std::string argument = takes_value ? argv[++i] : "";
        std::string problem;

        if (option == "--file" || option == "--text" || option == "--pattern") {
            payload_entry entry;
            std::string value;
            if (!parse_entry(option, argument, &entry.name, &value, &problem))
                return usage_error(problem);
            if (option == "--file") {
                entry.content = content_from_file(value);
            } else if (option == "--text") {
                entry.content = content_from_bytes(value);
            } else {
                uint64_t count;
                if (!parse_count(value, &count))
                    return usage_error("--pattern needs a byte count, got '" + value + "'");
                entry.content = content_from_pattern(count);
            }
            entries.push_back(entry);
        } else if (option == "--header") {
            if (!parse_header(argument, options.header))
                return usage_error("--header needs 6 hex digits, got '" + argument + "'");
        } else if (option == "--window-log") {
            uint64_t log;
            // Counts above 64 are refused, so the cast to unsigned keeps the value.
            if (!parse_count(argument, &log) || log > 64)
                return usage_error("--window-log needs a number, got '" + argument + "'");
            options.window_log = (unsigned)log;
        } else if (option == "--no-end-marker") {
            options.end_marker = false;
        } else if (option == "--raw-stream") {
            // Whether this combines with entries is checked only after the loop, so the order of
            // options does not matter.
            options.use_raw_stream = true;
            options.raw_stream = content_from_file(argument);
        } else if (option == "--cut-frame") {
            // The frame cut is only recorded in options and carried out by the payload writer.
            if (!parse_count(argument, &options.cut_frame_bytes))
                return usage_error("--cut-frame needs a byte count, got '" + argument + "'");
        } else if (option == "--cut-stream") {
            // UINT64_MAX is refused because it is the "no cut" mark.
            if (!parse_count(argument, &damage.cut_bytes) || damage.cut_bytes == UINT64_MAX)
                return usage_error("--cut-stream needs a byte count, got '" + argument + "'");
        } else if (option == "--flip-stream-bit") {
            uint64_t bit;
            if (!parse_count(argument, &bit))
                return usage_error("--flip-stream-bit needs a bit index, got '" + argument + "'");
            damage.flipped_bits.push_back(bit);
        } else if (option == "--cut-payload") {
            if (!parse_count(argument, &cut_payload_bytes) || cut_payload_bytes == UINT64_MAX)
                return usage_error("--cut-payload needs a byte count, got '" + argument + "'");
        } else if (option == "-o") {
            output_path = argument;
        } else {
            return usage_error("unknown option '" + option + "'");
        }
    }

    if (output_path.empty())
        return usage_error("no output given (-o OUT)");
    // A raw stream is the entire archive stream, so the entries and the end-marker setting would
    // have nothing left to shape.
    if (options.use_raw_stream && (!entries.empty() || !options.end_marker))
        return usage_error("--raw-stream is the whole archive stream: no entries or --no-end-marker with it");

    std::string error;
    // Stream damage needs the stream in hand, so it is done before the writer runs. The damaged
    // stream then replaces the entries.
    if (damage.any()) {
        if (!damage_stream(entries, damage, &options, &error)) {
            fprintf(stderr, "payload-fixture: %s\n", error.c_str());
            return 1;
        }
        entries.clear();
    }
    // The payload cut also applies to a damaged stream: the writer's output from the damaged raw
    // stream is what gets cut.
    if (cut_payload_bytes != UINT64_MAX) {
        if (!write_cut_payload(entries, options, cut_payload_bytes, output_path, &error)) {
            fprintf(stderr, "payload-fixture: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    // Without a payload cut, the writer writes the file directly, after any stream damage.
    if (!write_payload_file(entries, options, output_path, nullptr, &error)) {
        fprintf(stderr, "payload-fixture: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
