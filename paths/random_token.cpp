// random_token_seed / make_random_token: pure arithmetic, so a seed of 1
// always gives "IQHFT9HQGrI". The token need not be unpredictable, only
// different between launches that run at the same time.
#include "paths/random_token.h"

// RFC 4648 section 5: safe in file names, no padding written.
static const char base64url_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// The token encodes this many bytes of generator output.
static const size_t random_token_bytes = 8;

uint32_t random_token_seed(uint64_t counter, uint64_t address, uint32_t process_id)
{
    uint32_t seed = (uint32_t)(counter >> 32) ^ (uint32_t)counter ^ (uint32_t)(address >> 32) ^ (uint32_t)address ^
                    process_id;
    return seed == 0 ? 1 : seed;
}

static uint32_t xorshift32(uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

void make_random_token(uint32_t seed, wide_unit *token)
{
    unsigned char bytes[random_token_bytes];
    uint32_t x = seed;
    for (size_t i = 0; i < random_token_bytes; i++) {
        x = xorshift32(x);
        bytes[i] = (unsigned char)x;
    }

    // Groups of three bytes give four characters; the last two bytes give
    // three characters (16 bits in 6-bit steps).
    size_t out = 0;
    for (size_t i = 0; i < random_token_bytes; i += 3) {
        uint32_t group = (uint32_t)bytes[i] << 16;
        size_t present = 1;
        if (i + 1 < random_token_bytes) {
            group |= (uint32_t)bytes[i + 1] << 8;
            present++;
        }
        if (i + 2 < random_token_bytes) {
            group |= bytes[i + 2];
            present++;
        }
        for (size_t c = 0; c <= present; c++)
            token[out++] = (wide_unit)base64url_alphabet[(group >> (18 - 6 * c)) & 0x3F];
    }
    token[out] = 0;
}
