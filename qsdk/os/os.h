// OS services of the engine: the fatal error box, the load hooks, the
// high-resolution timer and the elapsed-time text.
#pragma once

#include <cstdint>

// Ends the program on an unrecoverable error: formats the message with its source
// file and line, shows it in the "Error!" box (headless: standard error) and exits
// with code 1, so that exit-time shutdown functions run. Never returns.
[[noreturn]] void os_fatal_error(const char* source_file, int line, const char* message);
// The same with a printf-style message.
[[noreturn]] void os_fatal_errorf(const char* source_file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Reports an unrecoverable error at the caller's file and line.
#define FATAL_ERROR(...) os_fatal_errorf(__FILE__, __LINE__, __VA_ARGS__)

// The whole text of the box (both sentences) fits in this many characters with its
// terminating zero; a longer message is cut.
constexpr int OS_FATAL_TEXT_SIZE = 1048;

// A hook that sees the box's whole text before the box is shown; tests install one
// that throws, to leave the failing call instead of the program. Null removes it.
// Returns the previous hook.
using os_fatal_error_hook = void (*)(const char* text);
os_fatal_error_hook os_set_fatal_error_hook(os_fatal_error_hook hook);

// Called first by the fatal box, before the text hook and the box: the renderer
// installs one at its start-up (to leave full screen); none does nothing. Null
// removes it. Returns the previous one.
using os_before_error_box_hook = void (*)();
os_before_error_box_hook os_set_before_error_box_hook(os_before_error_box_hook hook);

// Called around every load of a bitmap, mesh or effect: where a host program would
// show progress. They do nothing here.
void load_hook_begin();
void load_hook_end();

// Starts the high-resolution timer (once; later calls do nothing) and registers its
// shutdown at program exit.
void timer_init();
void timer_close();
// Time since timer_init in the given units per second (1000 for milliseconds),
// low 32 bits; 0 before timer_init.
uint32_t timer_get_time(int units_per_second);
// Low 32 bits of the processor's time-stamp counter.
uint32_t read_time_stamp_counter();
// Processor cycles to seconds, by the processor clock measured over half a second
// the first time it is asked for.
float timer_cycles_to_seconds(int cycles);

// Writes a number of seconds as "h:mm:ss", or "m:ss" under an hour, into `out`
// (at least 32 characters; the converter passes 256).
void format_elapsed_time(int seconds, char* out);
