// pe_checksum_add / pe_checksum_value: see pe_checksum.h. A byte left over
// from an odd-sized piece waits for the next piece's first byte, so the
// words are those of the whole file whatever the pieces were.
#include "packer/pe_checksum.h"

void pe_checksum_add(pe_checksum *sum, const void *bytes, size_t count)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    sum->length += count;
    if (count == 0)
        return;
    if (sum->odd_byte_pending) {
        sum->word_sum += (uint64_t)sum->odd_byte | (uint64_t)p[0] << 8;
        sum->odd_byte_pending = false;
        ++p;
        --count;
    }
    // 2^48 words fit the 64-bit sum before it could overflow: far beyond
    // any image, whose size is a 32-bit field.
    uint64_t words = 0;
    size_t i = 0;
    for (; i + 1 < count; i += 2)
        words += (uint64_t)p[i] | (uint64_t)p[i + 1] << 8;
    sum->word_sum += words;
    if (i < count) {
        sum->odd_byte = p[i];
        sum->odd_byte_pending = true;
    }
}

void pe_checksum_add_over_zeros(pe_checksum *sum, const void *bytes, size_t count)
{
    // Zeros added nothing to the sum, so the new words simply join it; the
    // words of an even offset are whole words of the file.
    pe_checksum patch;
    pe_checksum_add(&patch, bytes, count);
    sum->word_sum += patch.word_sum + (patch.odd_byte_pending ? patch.odd_byte : 0);
}

uint32_t pe_checksum_value(const pe_checksum &sum)
{
    // A last odd byte counts as a word with a zero high byte.
    uint64_t total = sum.word_sum + (sum.odd_byte_pending ? sum.odd_byte : 0);
    // Folding the carries back in gives the end-around-carry sum of the words.
    while (total > 0xFFFF)
        total = (total & 0xFFFF) + (total >> 16);
    return (uint32_t)(total + sum.length);
}
