// The high-resolution timer and the elapsed-time text.
#include "qsdk/os/os.h"

#include "platform/win32/win32.h"

#include <atomic>
#include <cstdio>

namespace {

bool timer_started = false;
uint32_t timer_frequency = 0;  // low 32 bits of the counter frequency
int64_t timer_start_count = 0;
int64_t timer_last_count = 0;
CRITICAL_SECTION timer_lock;

// The processor clock is measured when it is first asked for, not at start-up: the
// measurement sleeps half a second, and the converter starts once per model.
std::atomic<bool> cycles_measured{ false };
int32_t cycles_per_quarter_second = 0;

void measure_processor_clock()
{
    uint32_t first = read_time_stamp_counter();
    Sleep(250);
    read_time_stamp_counter();
    Sleep(250);
    uint32_t third = read_time_stamp_counter();
    cycles_per_quarter_second = static_cast<int32_t>(third - first) / 2;
    cycles_measured = true;
}

} // namespace

void timer_init()
{
    if (timer_started)
        return;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    timer_frequency = static_cast<uint32_t>(frequency.QuadPart);
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    timer_start_count = count.QuadPart;
    QueryPerformanceCounter(&count);
    timer_last_count = count.QuadPart;
    InitializeCriticalSection(&timer_lock);
    timer_started = true;
    win32_atexit(timer_close);
}

void timer_close()
{
    if (!timer_started)
        return;
    timer_started = false;
    DeleteCriticalSection(&timer_lock);
}

uint32_t timer_get_time(int units_per_second)
{
    if (!timer_started || timer_frequency == 0)
        return 0;
    EnterCriticalSection(&timer_lock);
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    if (count.QuadPart < timer_last_count)
        timer_start_count = count.QuadPart;  // the counter went back: count from here
    int64_t elapsed = count.QuadPart - timer_start_count;
    timer_last_count = count.QuadPart;
    LeaveCriticalSection(&timer_lock);
    // The product is taken in 128 bits so that it never overflows; the result keeps
    // its low 32 bits and so wraps around like the count it reports.
    __int128 units = static_cast<__int128>(elapsed) * units_per_second / timer_frequency;
    return static_cast<uint32_t>(static_cast<unsigned __int128>(units));
}

uint32_t read_time_stamp_counter()
{
    return static_cast<uint32_t>(win32_read_time_stamp_counter());
}

float timer_cycles_to_seconds(int cycles)
{
    if (!cycles_measured)
        measure_processor_clock();
    if (cycles_per_quarter_second == 0)
        return 0.0f;
    return static_cast<float>(cycles) / static_cast<float>(cycles_per_quarter_second) * 0.25f;
}

void format_elapsed_time(int seconds, char* out)
{
    int hours = static_cast<int>(static_cast<float>(seconds) * 0.00027777778f);
    int rest = hours > 0 ? seconds - hours * 3600 : seconds;
    int minutes = rest / 60;
    int secs = rest % 60;
    int n = 0;
    if (hours > 0)
        n = std::sprintf(out, "%d:%s%d:", hours, minutes < 10 ? "0" : "", minutes);
    else
        n = std::sprintf(out, "%d:", minutes);
    std::sprintf(out + n, "%s%d", secs < 10 ? "0" : "", secs);
}
