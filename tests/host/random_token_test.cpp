// The random token: the worked example, the seed's mixing, and that every
// token is the base64url text of the generator's eight low bytes.
#include <gtest/gtest.h>

#include <string>

#include "paths/random_token.h"

namespace {

const std::string base64url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::u16string token_for(uint32_t seed)
{
    wide_unit token[random_token_capacity];
    for (auto &unit : token)
        unit = u'#';
    make_random_token(seed, token);
    return std::u16string(token);
}

// Decodes unpadded base64url; fails the test on a character outside it.
std::string decode(const std::u16string &text)
{
    std::string bytes;
    uint32_t bits = 0;
    int bit_count = 0;
    for (char16_t c : text) {
        size_t value = c < 128 ? base64url.find((char)c) : std::string::npos;
        EXPECT_NE(value, std::string::npos) << "unit " << (unsigned)c;
        bits = (bits << 6) | (uint32_t)value;
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            bytes.push_back((char)(bits >> bit_count));
        }
    }
    // The unused low bits of the last character are zero.
    EXPECT_EQ(bits & ((1u << bit_count) - 1), 0u);
    return bytes;
}

TEST(RandomToken, SeedOneGivesTheWorkedExample)
{
    EXPECT_EQ(token_for(1), u"IQHFT9HQGrI");
    EXPECT_EQ(decode(u"IQHFT9HQGrI"), std::string("\x21\x01\xC5\x4F\xD1\xD0\x1A\xB2", 8));
}

TEST(RandomToken, SeedIsTheXorOfFiveWordsAndNeverZero)
{
    struct {
        uint64_t counter, address;
        uint32_t process_id, seed;
    } cases[] = {
        {0x0000000100000002, 0x0000000400000008, 0x10, 0x1F},
        {0xFFFFFFFF00000000, 0, 0, 0xFFFFFFFF},
        {0, 0x1234567800000000, 0x12345678, 1},  // cancels to 0, becomes 1
        {0, 0, 0, 1},
        {0xDEADBEEFDEADBEEF, 0, 0, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(random_token_seed(c.counter, c.address, c.process_id), c.seed) << std::hex << c.counter;
}

TEST(RandomToken, EveryTokenIsElevenBase64urlCharactersOfTheGeneratorsLowBytes)
{
    uint32_t seeds[] = {1, 2, 3, 0x80000000, 0xFFFFFFFF, 0x9E3779B9, 12345, 0x00FF00FF};
    for (uint32_t seed : seeds) {
        std::u16string token = token_for(seed);
        ASSERT_EQ(token.size(), random_token_characters) << seed;
        EXPECT_EQ(token.find(u'='), std::u16string::npos);

        std::string expected;
        uint32_t x = seed;
        for (int i = 0; i < 8; i++) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            expected.push_back((char)(x & 0xFF));
        }
        EXPECT_EQ(decode(token), expected) << seed;
    }
}

}  // namespace
