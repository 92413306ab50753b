// Small OS services: processor identification and clock speed, the random seed, the
// time-stamp counter, the clipboard and the date text. (The system report built
// from them is the console's os_system_info.)
#pragma once

#include <cstdint>

constexpr int CPU_NAME_SIZE = 49;  // a 48-character brand text and its zero

// Fills the outputs (every pointer may be null): family (4 when the processor is not
// Pentium compatible), MMX, 3DNow!, Katmai (SSE), time-stamp counter, name (a buffer
// of CPU_NAME_SIZE), and, when mhz is given and there is a time-stamp counter, the
// clock measured over 100 ms at raised priority (refused priority changes are
// ignored; the wait sleeps).
void cpu_detect(int* family, bool* mmx, bool* three_d_now, bool* katmai, bool* has_tsc, char* name, int* mhz);
// The clock in MHz from the cycles counted in 100 ms: rounded to a whole multiple of
// 1666667 cycles, then cut to MHz.
int cpu_mhz_from_cycles(uint64_t cycles_per_100_ms);

// Seeds the platform's random generator (with the time of day when seed is -1) and
// discards three numbers.
void os_seed_random(int seed);
uint64_t os_read_time_stamp();
// Copies at most max_length characters of the clipboard's text and a terminator
// (buffer: max_length + 1); empty when there is none. The clipboard is always closed
// again.
void os_get_clipboard_text(char* buffer, int max_length);
// "MM/DD/YY" (a buffer of at least 9).
void os_get_date_text(char* buffer);
