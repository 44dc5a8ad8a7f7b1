// check_jpeg_tables: the one check a JPEG passes before stb_image decodes
// it. Debian's stb_image (2.27) builds each Huffman table from the counts in
// a DHT segment without checking that they add up to at most 256 codes, and
// then writes past the table's arrays; found by fuzzing the icon reader.
// Everything else stb checks itself, or file_reader catches (a file cut
// short).
#pragma once

#include <string>

// Whether stb takes the file for a JPEG: an SOI marker after one or more
// 0xFF bytes.
bool starts_as_jpeg(const std::string &bytes);

// Walks the marker segments of a file that stb would take for a JPEG (SOI
// after any 0xFF fill bytes; other files pass), skipping the entropy-coded
// data after each SOS, and checks every Huffman table definition: class
// and number valid, at most 256 codes, all inside its segment. On failure
// *problem says what, as a clause about the image ("it holds a damaged
// Huffman table"). A file cut short passes: the decoder's reader sees that.
bool check_jpeg_tables(const std::string &jpeg, std::string *problem);
