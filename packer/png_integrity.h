// The checks a PNG passes before ombrix-pack decodes it. stb_image reads
// past faults a PNG is built to reveal: it ignores the CRCs, stops at IEND
// without needing it, and takes a cut-off image data stream as if the
// missing bytes were zero. These checks refuse all of that: every chunk
// whole with its CRC, IHDR first and valid, the IDAT chunks consecutive, an
// IEND, and the image data a complete zlib stream, Adler-32 included, that
// inflates to exactly the bytes the header asks for. Bytes after IEND are
// ignored, as PNG readers do.
#pragma once

#include <stdint.h>

#include <string>

#include "packer/png_header.h"

// Walks the file's chunks. On success fills *header and *zlib_stream (the
// IDAT chunks' data, concatenated). On failure *problem says what is wrong
// as a clause about the image: "it is cut short inside chunk IDAT", "chunk
// IDAT is damaged: its CRC does not match", ...
bool check_png_chunks(const std::string &png, png_header *header, std::string *zlib_stream, std::string *problem);

// The length of the inflated image data: per row a filter byte and the
// packed pixels, for each of the seven Adam7 passes that holds pixels when
// the image is interlaced.
uint64_t png_image_data_bytes(const png_header &header);

// Inflates the stream into a buffer of exactly the expected length (so a
// stream that claims more cannot take more memory) and checks its Adler-32.
// Memory: png_image_data_bytes(header) bytes.
bool check_png_image_data(const png_header &header, const std::string &zlib_stream, std::string *problem);
