// pe_checksum: the CheckSum field of a PE optional header, computed over a
// file as it streams past, in pieces of any size (odd ones included). The
// sum is the one the system's image loader checks for drivers and that
// signing tools report: 16-bit little-endian words added with end-around
// carry, the checksum field itself counted as zero, plus the file's length.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct pe_checksum {
    uint64_t word_sum = 0;    // words added so far, folded at the end
    uint64_t length = 0;      // bytes seen
    bool odd_byte_pending = false;
    unsigned char odd_byte = 0;
};

// Adds bytes at the file's current end. The caller passes the checksum
// field's four bytes as zeros (the header is written with CheckSum 0).
void pe_checksum_add(pe_checksum *sum, const void *bytes, size_t count);
// Adds the words of bytes written over zeros that were already added (a
// patch of the headers, say), at an even offset of the file; the length
// stays as it is.
void pe_checksum_add_over_zeros(pe_checksum *sum, const void *bytes, size_t count);
// The value for the CheckSum field once every byte of the file is added.
uint32_t pe_checksum_value(const pe_checksum &sum);
