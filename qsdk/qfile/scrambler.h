// The file scrambler: three 32-bit shift registers make a key stream that is XORed
// into the bytes; the same operation scrambles and unscrambles.
#pragma once

#include <cstdint>

struct scrambler_state {
    uint32_t r1, r2, r3;
};

// Loads the registers from three words; a word of 0 takes that register's default seed.
void scrambler_seed(scrambler_state* state, const uint32_t key[3]);
// Copies the three registers out.
void scrambler_save(const scrambler_state* state, uint32_t words[3]);
// Scrambles or unscrambles n bytes in place and advances the registers.
void scrambler_process(scrambler_state* state, uint8_t* bytes, int n);
