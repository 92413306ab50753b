// Our stand-in for the operating-system services that the engine was written
// against: message boxes, the performance counter, critical sections, sleeping,
// exit-time functions and the C runtime's 15-bit random generator. The engine
// calls these with the shapes it would use on Windows; everything here runs
// headless. File names, the working directory and directory
// search are in win32_path.h.
#pragma once

#include <cstdint>

using BOOL = int;
using UINT = unsigned int;
using DWORD = uint32_t;
using HWND = void*;

constexpr int MAX_PATH = 260;

struct LARGE_INTEGER {
    int64_t QuadPart;
};

// Message boxes ----------------------------------------------------------------

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_TASKMODAL = 0x00002000;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr int IDOK = 1;

// Shows a message box: headless, the caption and the text go to standard error,
// and the box answers IDOK. A hook set with win32_set_message_box_hook sees the
// box instead (it may throw to leave the caller).
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

using win32_message_box_hook = int (*)(const char* text, const char* caption, UINT type);
// Installs a hook that receives every message box; null restores the default.
// Returns the previous hook.
win32_message_box_hook win32_set_message_box_hook(win32_message_box_hook hook);

// Clocks -------------------------------------------------------------------------

// The performance counter runs at 10 MHz from the system's monotonic clock.
constexpr int64_t WIN32_PERFORMANCE_FREQUENCY = 10000000;

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);

// Milliseconds since an arbitrary start, wrapping at 2^32 (the multimedia timer).
DWORD timeGetTime();

// The processor's time-stamp counter stands in as a 1 GHz count of the same clock.
uint64_t win32_read_time_stamp_counter();

void Sleep(DWORD milliseconds);

// A clock that tests set: while set, the performance counter answers `count`
// (in 10 MHz ticks), the time-stamp counter count * 100, timeGetTime count / 10000,
// and Sleep advances the set clock instead of waiting. win32_clear_test_clock
// returns to the real clock.
void win32_set_test_clock(int64_t count);
void win32_clear_test_clock();
bool win32_test_clock_is_set();
// While the test clock is set, Sleep on the calling thread runs hook(context) after
// moving the clock on (not from inside the hook itself), so that a test can play the
// other side of a blocking wait in the same thread. Null removes it.
void win32_set_test_sleep_hook(void (*hook)(void*), void* context);

// Critical sections ---------------------------------------------------------------

// A recursive lock, entered any number of times by the thread that holds it.
struct CRITICAL_SECTION {
    alignas(16) unsigned char storage[64];
    bool initialised;
};

void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);

// Exit-time functions ---------------------------------------------------------------

constexpr int WIN32_MAX_EXIT_FUNCTIONS = 64;

// Registers a shutdown function that runs at program exit (normal return from main
// or exit()), after those registered later: reverse order of registration.
// Returns 0, or -1 when the table is full.
int win32_atexit(void (*function)());

// Runs the registered shutdown functions now, in reverse order, and forgets them:
// what a test does to see a module shut down as it would at exit.
void win32_run_exit_functions();

// Random numbers ----------------------------------------------------------------------

// The C runtime's 15-bit generator: state * 214013 + 2531011, result
// (state >> 16) & 0x7FFF. The same sequence on every machine; one state per program.
constexpr int WIN32_RAND_MAX = 32767;

void win32_srand(unsigned int seed);
int win32_rand();
