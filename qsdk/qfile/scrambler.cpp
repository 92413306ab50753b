// The file scrambler's key stream.
#include "qsdk/qfile/scrambler.h"

namespace {

// The same values serve reading and writing in every build. Each feedback mask has
// its lowest bit set, so a register that steps with its lowest bit set becomes even
// and then shifts; each fill mask sets a bit above bit 0, so no register reaches 0.
constexpr uint32_t SEED[3] = { 0x13579BDFu, 0x2468ACE0u, 0xFDB97531u };
constexpr uint32_t FEEDBACK[3] = { 0x80000057u, 0x80000061u, 0x80000029u };
constexpr uint32_t FILL[3] = { 0x40000000u, 0x20000000u, 0x10000000u };

uint32_t step(uint32_t reg, int which)
{
    if (reg & 1)
        return (reg ^ FEEDBACK[which]) | FILL[which];
    // shift right with the top bit kept
    return (reg >> 1) | (reg & 0x80000000u);
}

} // namespace

void scrambler_seed(scrambler_state* state, const uint32_t key[3])
{
    state->r1 = key[0] ? key[0] : SEED[0];
    state->r2 = key[1] ? key[1] : SEED[1];
    state->r3 = key[2] ? key[2] : SEED[2];
}

void scrambler_save(const scrambler_state* state, uint32_t words[3])
{
    words[0] = state->r1;
    words[1] = state->r2;
    words[2] = state->r3;
}

void scrambler_process(scrambler_state* state, uint8_t* bytes, int n)
{
    for (int i = 0; i < n; i++) {
        uint32_t key = 0;
        for (int cycle = 0; cycle < 8; cycle++) {
            uint32_t bit;
            if (state->r1 & 1) {
                state->r1 = step(state->r1, 0);
                bit = state->r2 & 1;
                state->r2 = step(state->r2, 1);
            } else {
                state->r1 = step(state->r1, 0);
                bit = state->r3 & 1;
                state->r3 = step(state->r3, 2);
            }
            key = (key << 1) | bit;
        }
        bytes[i] = static_cast<uint8_t>(bytes[i] ^ key);
    }
}
