// The fatal error box, the timer and the elapsed-time text.
#include "qsdk/os/os.h"

#include "platform/win32/win32.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(os_fatal_error, text_and_exit_code)
{
    EXPECT_EXIT(os_fatal_error("c:\\src\\bmpman.cpp", 1234, "Could not open file: rock.tga"),
                testing::ExitedWithCode(1),
                "^Error!\nError: Could not open file: rock.tga\nFile: c:\\\\src\\\\bmpman.cpp - Line: 1234\n\n"
                "A critical error has occurred and the program cannot continue.\n"
                "Press OK to exit the program\n$");
}

TEST(os_fatal_error, exit_time_functions_still_run)
{
    EXPECT_EXIT(
        {
            win32_atexit([] { std::fputs("shut down\n", stderr); });
            FATAL_ERROR("bad %s", "thing");
        },
        testing::ExitedWithCode(1), "Error: bad thing\n(.|\n)*shut down\n$");
}

TEST(os_fatal_error, hook_sees_the_whole_text)
{
    std::string text = tarn::expect_fatal([] { FATAL_ERROR("value %d out of range", 42); });
    EXPECT_EQ(text.rfind("Error: value 42 out of range\nFile: ", 0), 0u) << text;
    EXPECT_NE(text.find("os_test.cpp - Line: "), std::string::npos);
    EXPECT_TRUE(text.ends_with("Press OK to exit the program\n"));
}

TEST(os_fatal_error, long_message_is_cut_to_fit)
{
    std::string message(5000, 'm');
    std::string text = tarn::expect_fatal([&] { os_fatal_error("f.cpp", 1, message.c_str()); });
    EXPECT_EQ(text.size(), static_cast<size_t>(OS_FATAL_TEXT_SIZE - 1));
    EXPECT_TRUE(text.ends_with("A critical error has occurred and the program cannot continue.\n"
                               "Press OK to exit the program\n"));
}

// The test clock goes back to the real one however a test ends, so that no later
// test (in any order) runs on a stopped clock.
struct test_clock_guard {
    ~test_clock_guard() { win32_clear_test_clock(); }
};

TEST(timer, counts_from_init_in_requested_units)
{
    test_clock_guard guard;
    timer_close();  // whatever an earlier test started
    EXPECT_EQ(timer_get_time(1000), 0u);  // not started
    win32_set_test_clock(50000000);       // 5 s
    timer_init();
    EXPECT_EQ(timer_get_time(1000), 0u);
    Sleep(1500);
    EXPECT_EQ(timer_get_time(1000), 1500u);
    EXPECT_EQ(timer_get_time(1000000), 1500000u);
    EXPECT_EQ(timer_get_time(1), 1u);

    // a counter that goes back restarts the reference: that call answers 0
    win32_set_test_clock(40000000);
    EXPECT_EQ(timer_get_time(1000), 0u);
    Sleep(20);
    EXPECT_EQ(timer_get_time(1000), 20u);

    // only the low 32 bits are returned
    win32_set_test_clock(40000000 + 5000000000LL * 10000);  // 5e9 ms later
    EXPECT_EQ(timer_get_time(1000), static_cast<uint32_t>(5000000000ULL));

    // timer_close directly: running every exit function here would also stop what
    // other tests of this process started (the window, the keyboard)
    timer_close();
    EXPECT_EQ(timer_get_time(1000), 0u);
    win32_clear_test_clock();
}

TEST(timer, processor_clock_is_measured_on_first_use)
{
    // The test clock runs the stand-in time-stamp counter at 1 GHz: half a second
    // of sleeping is 5e8 cycles, so a quarter second holds 2.5e8.
    test_clock_guard guard;
    win32_set_test_clock(0);
    EXPECT_FLOAT_EQ(timer_cycles_to_seconds(250000000), 0.25f);
    EXPECT_FLOAT_EQ(timer_cycles_to_seconds(1000000000), 1.0f);
    win32_clear_test_clock();
}

TEST(format_elapsed_time, texts)
{
    struct case_ {
        int seconds;
        const char* text;
    } cases[] = {
        { 0, "0:00" },        { 5, "0:05" },       { 59, "0:59" },         { 60, "1:00" },
        { 65, "1:05" },       { 599, "9:59" },     { 3599, "59:59" },      { 3600, "1:00:00" },
        { 3725, "1:02:05" },  { 7199, "1:59:59" }, { 36000, "10:00:00" }, { 360000, "100:00:00" },
    };
    for (auto& c : cases) {
        char out[256];
        format_elapsed_time(c.seconds, out);
        EXPECT_STREQ(out, c.text) << c.seconds;
    }
}

} // namespace
