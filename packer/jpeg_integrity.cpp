// check_jpeg_tables: a walk over a JPEG's marker segments (ITU T.81, B.1).
#include "packer/jpeg_integrity.h"

#include <stdint.h>

#include <string>

namespace {

const unsigned char marker_prefix = 0xFF;
const unsigned char start_of_image = 0xD8, end_of_image = 0xD9, huffman_tables = 0xC4;
// The most codes a Huffman table can hold: one per 8-bit symbol.
const unsigned largest_table_codes = 256;
// stb takes a file for a JPEG when its SOI marker follows any number of
// 0xFF fill bytes. Its format test reads them through the first 128 bytes it
// buffers and then rewinds within that buffer only: with more fill than fits
// there, the decoder would read other bytes than this walk. A JPEG has none.
const size_t largest_leading_fill_bytes = 64;

unsigned char byte_at(const std::string &b, size_t at)
{
    return (unsigned char)b[at];
}

// Markers that stand alone, without a length: TEM and RST0..RST7.
bool stands_alone(unsigned char marker)
{
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

// The tables of a DHT segment that runs from at to end. A segment that the
// file cuts short (cut) is checked as far as it goes: the decoder reads the
// missing bytes as zeros, so the codes counted so far are all it will see.
bool tables_are_sane(const std::string &jpeg, size_t at, size_t end, bool cut)
{
    while (at < end) {
        unsigned table_class = byte_at(jpeg, at) >> 4, number = byte_at(jpeg, at) & 15;
        if (table_class > 1 || number > 3)
            return false;
        unsigned codes = 0;
        for (size_t i = 1; i <= 16 && at + i < end; i++)
            codes += byte_at(jpeg, at + i);
        if (codes > largest_table_codes)
            return false;
        if (end - at < 17 + (size_t)codes)
            return cut;  // the table runs past its segment, or past the file
        at += 17 + codes;
    }
    return true;
}

// The number of 0xFF bytes at the start of a file.
size_t leading_fill(const std::string &bytes)
{
    size_t n = 0;
    while (n < bytes.size() && byte_at(bytes, n) == marker_prefix)
        n++;
    return n;
}

}  // namespace

bool starts_as_jpeg(const std::string &bytes)
{
    size_t fill = leading_fill(bytes);
    return fill > 0 && fill < bytes.size() && byte_at(bytes, fill) == start_of_image;
}

bool check_jpeg_tables(const std::string &jpeg, std::string *problem)
{
    if (!starts_as_jpeg(jpeg))
        return true;  // nothing of it goes to the JPEG decoder
    size_t at = leading_fill(jpeg);
    if (at - 1 > largest_leading_fill_bytes) {
        *problem = "it is damaged (" + std::to_string(at - 1) + " fill bytes before its start)";
        return false;
    }
    at++;
    while (at + 1 < jpeg.size()) {
        if (byte_at(jpeg, at) != marker_prefix) {
            at++;  // entropy-coded data, or bytes stb skips as well
            continue;
        }
        unsigned char marker = byte_at(jpeg, at + 1);
        if (marker == marker_prefix) {  // fill byte before a marker
            at++;
            continue;
        }
        if (marker == 0x00 || stands_alone(marker)) {  // a stuffed 0xFF in scan data, or RSTn
            at += 2;
            continue;
        }
        if (marker == end_of_image)
            return true;
        if (at + 4 > jpeg.size())
            return true;  // cut short: left to the decoder's reader
        size_t length = (size_t)byte_at(jpeg, at + 2) << 8 | byte_at(jpeg, at + 3);
        size_t end = at + 2 + length;
        bool cut = end > jpeg.size();
        if (cut)
            end = jpeg.size();
        if (marker == huffman_tables && length >= 2 && !tables_are_sane(jpeg, at + 4, end, cut)) {
            *problem = "it holds a damaged Huffman table";
            return false;
        }
        if (cut || length < 2)
            return true;  // left to the decoder and its reader
        // After SOS come the scan's entropy-coded bytes, walked over above
        // until the next marker.
        at = end;
    }
    return true;
}
