// The C runtime's 15-bit linear congruential generator.
#include "platform/win32/win32.h"

namespace {

uint32_t rand_state = 1;

} // namespace

void win32_srand(unsigned int seed)
{
    rand_state = seed;
}

int win32_rand()
{
    rand_state = rand_state * 214013u + 2531011u;
    return static_cast<int>((rand_state >> 16) & 0x7FFF);
}
