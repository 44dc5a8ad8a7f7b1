// Fuzzes the random token (paths/random_token): for any counter, address and
// process id the seed is their five words' XOR and never 0; for any seed the
// token is exactly 11 base64url characters and a terminator, inside its
// 12-unit buffer, and decodes to the eight low bytes of the generator's
// steps with the last character's unused bits zero.
//
// Input: counter (8 bytes), address (8), process id (4), then a seed (4)
// given to make_random_token directly, so 0 and every other seed is reached.
#include <stdlib.h>
#include <string.h>

#include "fuzz/fuzz_support.h"
#include "paths/random_token.h"

namespace {

const char base64url_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int alphabet_value(wide_unit unit)
{
    for (int i = 0; i < 64; i++) {
        if (unit == (wide_unit)base64url_alphabet[i])
            return i;
    }
    return -1;
}

uint32_t xorshift_step(uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Makes the token in a heap buffer of exactly random_token_capacity units, so
// a write past it is AddressSanitizer's to see, and checks what it holds.
void check_token(uint32_t seed)
{
    wide_unit *token = (wide_unit *)malloc(random_token_capacity * sizeof(wide_unit));
    memset(token, 0xA5, random_token_capacity * sizeof(wide_unit));
    make_random_token(seed, token);

    REQUIRE(token[random_token_characters] == 0);
    uint32_t bits = 0;
    int bit_count = 0;
    unsigned char bytes[8];
    size_t byte_count = 0;
    for (size_t i = 0; i < random_token_characters; i++) {
        int value = alphabet_value(token[i]);
        REQUIRE(value >= 0);
        bits = (bits << 6) | (uint32_t)value;
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            REQUIRE(byte_count < sizeof bytes);
            bytes[byte_count++] = (unsigned char)(bits >> bit_count);
        }
    }
    REQUIRE(byte_count == sizeof bytes);
    REQUIRE((bits & ((1u << bit_count) - 1)) == 0);

    uint32_t x = seed;
    for (size_t i = 0; i < sizeof bytes; i++) {
        x = xorshift_step(x);
        REQUIRE(bytes[i] == (unsigned char)x);
    }

    // The same seed gives the same token.
    wide_unit again[random_token_capacity];
    make_random_token(seed, again);
    REQUIRE(memcmp(again, token, sizeof again) == 0);
    free(token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input input = {data, size, 0};
    uint64_t counter = take_number(&input, 8);
    uint64_t address = take_number(&input, 8);
    uint32_t process_id = (uint32_t)take_number(&input, 4);
    uint32_t direct_seed = (uint32_t)take_number(&input, 4);

    uint32_t seed = random_token_seed(counter, address, process_id);
    uint32_t words = (uint32_t)(counter >> 32) ^ (uint32_t)counter ^ (uint32_t)(address >> 32) ^ (uint32_t)address ^
                     process_id;
    REQUIRE(seed != 0);
    REQUIRE(seed == (words == 0 ? 1 : words));

    check_token(seed);
    check_token(direct_seed);
    return 0;
}
