// The OS stand-in: message boxes, clocks, critical sections, exit-time functions
// and the 15-bit random generator.
#include "platform/win32/win32.h"

#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Filled by record_box and read after MessageBoxA returns; the std::string copies do not depend on
// the caller's pointers staying valid.
std::string seen_text, seen_caption;
UINT seen_type;

int record_box(const char* text, const char* caption, UINT type)
{
    seen_text = text;
    seen_caption = caption;
    seen_type = type;
    return IDOK;
}

TEST(win32, message_box_goes_to_standard_error_or_the_hook)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "Something broke", "Error!", MB_OK), IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error!\nSomething broke\n");

    // The setter hands back the hook it replaces, which is reinstalled at the end so that later
    // message boxes do not land in record_box.
    win32_message_box_hook previous = win32_set_message_box_hook(record_box);
    EXPECT_EQ(MessageBoxA(nullptr, "text", "title", MB_TASKMODAL | MB_SETFOREGROUND), IDOK);
    EXPECT_EQ(seen_text, "text");
    EXPECT_EQ(seen_caption, "title");
    // MB_TASKMODAL is 0x2000 and MB_SETFOREGROUND is 0x10000, so the hook must receive both flags
    // unchanged.
    EXPECT_EQ(seen_type, 0x12000u);
    win32_set_message_box_hook(previous);
}

TEST(win32, performance_counter_runs_at_ten_megahertz)
{
    LARGE_INTEGER frequency;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 10000000);

    LARGE_INTEGER a, b;
    QueryPerformanceCounter(&a);
    Sleep(20);
    QueryPerformanceCounter(&b);
    // One tick is 100 ns, so 20 ms is 200000 ticks. There is no upper bound because a sleep may
    // overrun.
    EXPECT_GE(b.QuadPart - a.QuadPart, 200000);  // at least the 20 ms slept
}

TEST(win32, test_clock_drives_every_clock)
{
    win32_set_test_clock(123456789);
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    EXPECT_EQ(count.QuadPart, 123456789);
    // The set value counts 100 ns ticks, 10000 to the millisecond: 123456789 / 10000 gives 12345
    // with the fraction dropped.
    EXPECT_EQ(timeGetTime(), 12345u);
    // The time stamp counter reads 100 per tick, a result too large for 32 bits.
    EXPECT_EQ(win32_read_time_stamp_counter(), 12345678900u);
    Sleep(250);  // advances the set clock, no waiting
    QueryPerformanceCounter(&count);
    EXPECT_EQ(count.QuadPart, 123456789 + 2500000);
    // The set clock stays in force across calls, so it is cleared before other tests need real
    // time.
    win32_clear_test_clock();
    EXPECT_FALSE(win32_test_clock_is_set());
}

TEST(win32, critical_section_is_recursive_and_excludes_other_threads)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EXPECT_TRUE(TryEnterCriticalSection(&section));  // the owner enters again
    // This balances only the second entry; the section is still held once, which the next check
    // relies on.
    LeaveCriticalSection(&section);

    // Starts as true so that a false result can only come from the thread's own attempt.
    std::atomic<bool> other_got_in{ true };
    std::thread([&] {
        other_got_in = TryEnterCriticalSection(&section) != 0;
    }).join();
    EXPECT_FALSE(other_got_in);
    // Gives up the last hold; without it the worker threads below would block forever.
    LeaveCriticalSection(&section);

    // Deliberately not atomic: the section alone protects it, so failed exclusion can show up as
    // lost increments below 4 * 10000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; i++) {
                EnterCriticalSection(&section);
                counter++;
                LeaveCriticalSection(&section);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 40000);
    DeleteCriticalSection(&section);
}

// Exit functions take no arguments, so they record their order in this shared string.
std::string exit_order;
void exit_a() { exit_order += "a"; }
void exit_b() { exit_order += "b"; }
void exit_c() { exit_order += "c"; }

TEST(win32, exit_functions_run_in_reverse_order_once)
{
    exit_order.clear();
    ASSERT_EQ(win32_atexit(exit_a), 0);
    ASSERT_EQ(win32_atexit(exit_b), 0);
    ASSERT_EQ(win32_atexit(exit_c), 0);
    win32_run_exit_functions();
    EXPECT_EQ(exit_order, "cba");
    // A second run must add nothing, as the first one used up the registrations.
    win32_run_exit_functions();
    EXPECT_EQ(exit_order, "cba");
    EXPECT_EQ(win32_atexit(nullptr), -1);
}

TEST(win32, exit_functions_run_at_process_exit)
{
    // A child process registers two functions and returns from main's stand-in.
    EXPECT_EXIT(
        {
            win32_atexit([] { std::fputs("first-registered\n", stderr); });
            win32_atexit([] { std::fputs("second-registered\n", stderr); });
            std::exit(7);
        },
        testing::ExitedWithCode(7), "second-registered\nfirst-registered\n");
}

TEST(win32, rand_is_the_fifteen_bit_generator)
{
    // state * 214013 + 2531011, (state >> 16) & 0x7FFF
    win32_srand(1);
    std::vector<int> first;
    for (int i = 0; i < 5; i++)
        first.push_back(win32_rand());
    // From seed 1 the state becomes 214013 + 2531011 = 2745024, and shifting that right by 16
    // gives 41.
    EXPECT_EQ(first, (std::vector<int>{ 41, 18467, 6334, 26500, 19169 }));

    win32_srand(12345);
    // Unsigned 32-bit arithmetic wraps modulo 2^32, which the recurrence depends on.
    uint32_t state = 12345;
    for (int i = 0; i < 1000; i++) {
        state = state * 214013u + 2531011u;
        int value = win32_rand();
        ASSERT_EQ(value, static_cast<int>((state >> 16) & 0x7FFF));
        ASSERT_LE(value, WIN32_RAND_MAX);
    }
}

} // namespace
