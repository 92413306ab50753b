// The performance counter, the multimedia timer, the time-stamp counter and Sleep,
// all read from one monotonic clock, or from the clock a test has set.
#include "platform/win32/win32.h"

#include <atomic>
#include <ctime>

namespace {

std::atomic<bool> test_clock_set{ false };
std::atomic<int64_t> test_clock_count{ 0 };
// What a test runs on the sleeping thread each time Sleep moves its clock on.
thread_local void (*sleep_hook)(void*) = nullptr;
thread_local void* sleep_hook_context = nullptr;
thread_local bool in_sleep_hook = false;

int64_t monotonic_nanoseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The count in 10 MHz ticks.
int64_t counter_now()
{
    if (test_clock_set.load())
        return test_clock_count.load();
    return monotonic_nanoseconds() / 100;
}

} // namespace

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency)
        return 0;
    frequency->QuadPart = WIN32_PERFORMANCE_FREQUENCY;
    return 1;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!count)
        return 0;
    count->QuadPart = counter_now();
    return 1;
}

DWORD timeGetTime()
{
    return static_cast<DWORD>(static_cast<uint64_t>(counter_now() / 10000));
}

uint64_t win32_read_time_stamp_counter()
{
    if (test_clock_set.load())
        return static_cast<uint64_t>(test_clock_count.load()) * 100;
    return static_cast<uint64_t>(monotonic_nanoseconds());
}

void Sleep(DWORD milliseconds)
{
    if (test_clock_set.load()) {
        test_clock_count.fetch_add(static_cast<int64_t>(milliseconds) * 10000);
        if (sleep_hook && !in_sleep_hook) {
            in_sleep_hook = true;
            sleep_hook(sleep_hook_context);
            in_sleep_hook = false;
        }
        return;
    }
    timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
    // an interrupted sleep goes on with what is left
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void win32_set_test_clock(int64_t count)
{
    test_clock_count.store(count);
    test_clock_set.store(true);
}

void win32_clear_test_clock()
{
    test_clock_set.store(false);
}

bool win32_test_clock_is_set()
{
    return test_clock_set.load();
}

void win32_set_test_sleep_hook(void (*hook)(void*), void* context)
{
    sleep_hook = hook;
    sleep_hook_context = context;
}
