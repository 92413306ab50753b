// The load-progress pump: report timing, poll counting, the network's seam and the
// Esc abort latch.
#include "qsdk/os/load_progress.h"

#include "platform/win32/win32.h"
#include "qsdk/os/key.h"
#include "qsdk/os/os.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct report {
    int count, value_b, value_a;
};
std::vector<report> reports;
int net_pumps = 0;

void record(int count, int value_b, int value_a)
{
    reports.push_back({ count, value_b, value_a });
    load_progress_poll(1, 2);  // a poll from inside the callback does nothing
}

void pump()
{
    net_pumps++;
}

class load_progress_test : public testing::Test {
protected:
    void SetUp() override
    {
        win32_set_test_clock(50LL * 10000000);
        timer_init();
        reports.clear();
        net_pumps = 0;
        load_progress_set_net_pump(pump);
    }
    void TearDown() override
    {
        load_progress_set_callback(nullptr, 0, false);
        load_progress_set_net_pump(nullptr);
        // What the test started goes, so that later tests in this process (in any
        // order) find neither a keyboard nor a timer started on the test clock.
        key_shutdown();
        timer_close();
        win32_clear_test_clock();
    }
};

TEST_F(load_progress_test, without_a_callback_nothing_happens)
{
    EXPECT_FALSE(load_progress_poll(1, 2));
    EXPECT_EQ(net_pumps, 0);
    EXPECT_TRUE(reports.empty());
}

TEST_F(load_progress_test, reports_every_100_ms_or_after_155_polls)
{
    EXPECT_EQ(load_progress_set_callback(record, 0, false), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].count, 0);
    for (int i = 0; i < 10000; i++)
        load_progress_poll(i, 7);  // the clock stands: no report with a step of 0
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(net_pumps, 10000);
    Sleep(101);
    load_progress_poll(5, 6);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].count, 10001);
    EXPECT_EQ(reports[1].value_b, 6);
    EXPECT_EQ(reports[1].value_a, 5);

    load_progress_set_callback(record, 1, false);
    reports.clear();
    for (int i = 0; i < 155; i++)
        load_progress_poll(0, 0);
    EXPECT_TRUE(reports.empty());
    load_progress_poll(0, 0);  // the 156th poll
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].count, 156);

    load_progress_set_callback(nullptr, 0, false);
    EXPECT_EQ(reports.back().count, -1);
    EXPECT_FALSE(load_progress_poll(0, 0));
}

TEST_F(load_progress_test, escape_latches_until_the_next_callback)
{
    key_init(0, false, false);
    key_flush();
    load_progress_set_callback(record, 0, true);
    key_push(KEY_A);
    key_push(KEY_ESC);
    EXPECT_FALSE(load_progress_poll(0, 0));  // not due yet: the queue is not read
    Sleep(101);
    EXPECT_TRUE(load_progress_poll(0, 0));
    EXPECT_FALSE(key_checkch());
    EXPECT_TRUE(load_progress_poll(0, 0));
    Sleep(500);
    EXPECT_TRUE(load_progress_poll(0, 0));
    load_progress_set_callback(record, 0, true);
    EXPECT_FALSE(load_progress_poll(0, 0));
}

} // namespace
