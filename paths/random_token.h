// The random token of the template variable RANDOM: eight bytes from a
// 32-bit xorshift generator, written as 11 base64url characters.
#pragma once

#include <stdint.h>

#include "launcher/wide_text.h"

const size_t random_token_characters = 11;
const size_t random_token_capacity = random_token_characters + 1;

// The seed: the XOR of the counter's two halves, the address's two halves
// and the process id; 0 becomes 1 (xorshift never leaves 0).
uint32_t random_token_seed(uint64_t counter, uint64_t address, uint32_t process_id);
// Writes the token for seed into token (random_token_capacity units).
void make_random_token(uint32_t seed, wide_unit *token);
