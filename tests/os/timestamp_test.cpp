// The millisecond clocks, timestamps across the wrap, and their file form.
#include "qsdk/os/timestamp.h"

#include "platform/win32/win32.h"
#include "qsdk/qfile/qfile.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

namespace {

// Checks that a timestamp stays right while its clock wraps at TIMESTAMP_PERIOD. Each test puts
// both clocks at known values, sets timestamps relative to now, moves the clocks by hand and reads
// the time left, so no result hangs on real time. The clocks are shared state, so a test must set
// them before it relies on them.
TEST(timestamp, set_and_elapse_across_the_wrap)
{
    timestamp_set_clocks(1072799900, 5);
    timestamp t;
    t.set(200);
    // The moment is kept modulo the period: 1072799900 + 200 = 1072800100, less 1072800000, is
    // 100. It is smaller than the clock and still lies ahead, so moments cannot be compared
    // directly.
    EXPECT_EQ(t.moment(), 100);
    EXPECT_FALSE(t.elapsed());
    EXPECT_EQ(t.time_left(), 200);
    timestamp_advance_clocks(150);  // the clock wraps to 50
    EXPECT_EQ(timestamp_game_clock(), 50);
    EXPECT_FALSE(t.elapsed());
    EXPECT_EQ(t.time_left(), 50);
    timestamp_advance_clocks(50);
    EXPECT_TRUE(t.elapsed());
    EXPECT_EQ(t.time_left(), 0);
    timestamp_advance_clocks(1000);
    EXPECT_EQ(t.time_left(), -1000);
    EXPECT_EQ(t.time_since(), 1000);
}

TEST(timestamp, cases_around_now)
{
    struct case_ {
        int64_t now;
        int64_t offset;  // given to set()
        int32_t left;
        bool elapsed;
    } cases[] = {
        { 5000, -1000, -1000, true },
        { 5000, 0, 0, true },
        { 5000, 1, 1, false },
        { 100, -200, -200, true },                      // before the wrap
        { 10, TIMESTAMP_HALF_PERIOD, TIMESTAMP_HALF_PERIOD, false },
        { 10, TIMESTAMP_HALF_PERIOD + 1, -TIMESTAMP_HALF_PERIOD + 1, true },  // past half: behind
        { 10, -TIMESTAMP_HALF_PERIOD + 1, -TIMESTAMP_HALF_PERIOD + 1, true },
        { 10, -TIMESTAMP_HALF_PERIOD, TIMESTAMP_HALF_PERIOD, false },  // exactly half: ahead
        { 10, 3LL * TIMESTAMP_PERIOD + 7, 7, false },   // larger than the period: 64-bit, modulo
        { 10, -3LL * TIMESTAMP_PERIOD - 7, -7, true },
        { 1072799999, 2147483647, static_cast<int32_t>((2147483647LL) % TIMESTAMP_PERIOD), false },
    };
    for (const case_& c : cases) {
        timestamp_set_clocks(c.now, c.now);
        timestamp t;
        // For now 100 and offset -200 the sum is -100, which is raised by one period to 1072799900
        // to stay in range; the shorter way round still gives -200.
        t.set(c.offset);
        EXPECT_GE(t.moment(), 0);
        EXPECT_LT(t.moment(), TIMESTAMP_PERIOD);
        EXPECT_EQ(t.time_left(), c.left) << c.now << " " << c.offset;
        EXPECT_EQ(t.elapsed(), c.elapsed) << c.now << " " << c.offset;
        timestamp_realtime r;
        r.set(c.offset);
        EXPECT_EQ(r.time_left(), c.left);
    }
}

TEST(timestamp, unset_pause_and_random)
{
    timestamp_set_clocks(1000, 1000);
    timestamp t;
    EXPECT_FALSE(t.is_set());
    EXPECT_FALSE(t.elapsed());
    EXPECT_EQ(t.time_left(), TIMESTAMP_PERIOD);

    // The pause holds the game clock alone, and the 500 that pass meanwhile are not made up after
    // the release.
    timestamp_hold_pause();
    timestamp_advance_clocks(500);
    EXPECT_EQ(timestamp_game_clock(), 1000);
    EXPECT_EQ(timestamp_realtime_clock(), 1500);
    timestamp_release_pause();
    timestamp_advance_clocks(500);
    EXPECT_EQ(timestamp_game_clock(), 1500);
    // The sum needs 64 bits: 4294968795 less four periods is 3768795, while a 32-bit sum would
    // wrap to 1499.
    timestamp_advance_clocks(0xFFFFFFFFu);
    EXPECT_EQ(timestamp_game_clock(), static_cast<int32_t>((1500 + 0xFFFFFFFFLL) % TIMESTAMP_PERIOD));

    timestamp_set_clocks(0, 0);
    win32_srand(1);
    for (int i = 0; i < 200; i++) {
        t.set_random(100, 110);
        EXPECT_GE(t.time_left(), 100);
        EXPECT_LE(t.time_left(), 110);
    }
    // Both ends are drawn: low + rand() mod (high - low + 1), with the platform's
    // 15-bit generator worked out here from its formula.
    uint32_t state = 7;
    win32_srand(7);
    bool seen[3] = {};
    for (int i = 0; i < 60; i++) {
        // One step here must pair with exactly one draw in set_random. From seed 7 the first state
        // is 4029102, so r is 61, 61 % 3 is 1 and the time left is 0.
        state = state * 214013u + 2531011u;
        int r = static_cast<int>((state >> 16) & 0x7FFF);
        t.set_random(-1, 1);
        ASSERT_EQ(t.time_left(), -1 + r % 3) << i;
        seen[r % 3] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
    t.set_random(50, 49);  // an empty range is the low end, not a division by zero
    EXPECT_EQ(t.time_left(), 50);
    t.set_random(-2147483647 - 1, 2147483647);  // the whole range fits the 64-bit span
    EXPECT_TRUE(t.is_set());
    t.invalidate();
    EXPECT_FALSE(t.is_set());
}

TEST(timestamp, file_form_keeps_the_time_left)
{
    tarn::scratch_dir dir;
    file_init((dir.path() + "/").c_str(), false);
    timestamp_set_clocks(5000, 5000);
    timestamp a, unset;
    a.set(2500);
    {
        file_object f;
        ASSERT_EQ(f.open((dir.path() + "/t.bin").c_str(), FILE_MODE_WRITE), 0);
        a.write(&f);
        unset.write(&f);
        ASSERT_EQ(f.close(), 0);
    }
    // Four bytes each, low byte first: 2500, which is the time left and not the moment 7500, then
    // 1072800000, the period, which stands for unset. The length is given because the text holds
    // zero bytes.
    EXPECT_EQ(tarn::read_file(dir / "t.bin"), std::string("\xc4\x09\x00\x00\x00\xa1\xf1\x3f", 8));
    timestamp_set_clocks(90000, 0);
    timestamp b, c;
    // Set beforehand, so the read has to clear it for the last check to hold.
    c.set(1);
    {
        file_object f;
        ASSERT_EQ(f.open((dir.path() + "/t.bin").c_str(), FILE_MODE_READ), 0);
        b.read(&f);
        c.read(&f);
    }
    EXPECT_EQ(b.time_left(), 2500);
    EXPECT_FALSE(c.is_set());  // an unset timestamp stays unset
    file_shutdown();
}

} // namespace
