// The stream reader over the attached payload: checks the header, drives the
// zstd decoder and hands out the archive stream in order, each byte once.
// Owns the one process-wide payload_reader (output window and decoder).
#pragma once

#include <stddef.h>
#include <stdint.h>

struct ZSTD_DCtx_s;

// Opens the reader over the payload linked into this executable.
void open_payload_reader(void);
// Opens the reader over any payload in memory: the seam the tests and the
// fuzzers use; open_payload_reader is this with the linked constants.
void open_payload_reader_at(const unsigned char *start, uint64_t length);
// Copies exactly count (>= 1) bytes of the archive stream to destination.
void payload_read(void *destination, size_t count);
// Releases the decoder, then the output window.
void close_payload_reader(void);

// Allocation seam: tests make either allocation fail to reach the
// out-of-memory report. Defaults: malloc and ZSTD_createDCtx.
struct payload_reader_allocators {
    void *(*allocate_window)(size_t bytes);
    ZSTD_DCtx_s *(*create_decoder)(void);
};
extern payload_reader_allocators payload_reader_allocation;
