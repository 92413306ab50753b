// Keyboard input: key events and their queue, counts and held times, and keys that
// come through the window layer from the test injector.
#include "qsdk/os/key.h"

#include "platform/win32/win32.h"
#include "platform/win32/win32_window.h"
#include "qsdk/os/os.h"
#include "qsdk/os/os_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// lParam of a key message: the scan code, bit 24 for an extended key
intptr_t lparam(int scan, bool extended = false)
{
    return static_cast<intptr_t>(static_cast<uint32_t>(scan & 0x7F) << 16 | (extended ? 1u << 24 : 0));
}

std::vector<int> drain()
{
    std::vector<int> codes;
    while (key_checkch())
        codes.push_back(key_next_pressed());
    return codes;
}

void start(int layout = 0, bool merge = false)
{
    key_shutdown();
    key_init(layout, false, merge);
    key_flush();
}

TEST(key, queued_codes_carry_their_modifiers)
{
    start();
    key_event(KEY_LSHIFT, true, 0);
    key_event(KEY_A, true, 0);
    key_event(KEY_A, false, 0);
    key_event(KEY_LCTRL, true, 0);
    key_event(KEY_A, true, 0);
    key_event(KEY_A, false, 0);
    key_event(KEY_LCTRL, false, 0);
    key_event(KEY_LSHIFT, false, 0);
    EXPECT_EQ(drain(), (std::vector<int>{ 0x102A, 0x101E, 0x501D, 0x501E }));
    EXPECT_EQ(key_to_ascii(0x101E), 'A');
    EXPECT_EQ(key_to_ascii(KEY_A), 'a');
    EXPECT_EQ(key_to_ascii(0x4000 | 2), '1');  // other modifier bits are ignored
    EXPECT_EQ(key_to_ascii(0x1000 | 2), '!');
    EXPECT_EQ(key_to_ascii(0x1000 | 40), '"');
    EXPECT_EQ(key_to_ascii(55), '*');
    EXPECT_EQ(key_to_ascii(0x1000 | 55), 255);
    EXPECT_EQ(key_to_ascii(57), ' ');
    EXPECT_EQ(key_to_ascii(KEY_UP), 255);
    EXPECT_EQ(key_to_ascii(127), 255);
}

// Each modifier, left and right, gives its bit to the keys pressed while it is down
// (the modifier queues itself with its own bit) and to key_get_modifiers.
TEST(key, every_modifier_key_on_either_side)
{
    struct case_ {
        int scan;
        int bit;
    } cases[] = {
        { KEY_LSHIFT, 0x1000 }, { KEY_RSHIFT, 0x1000 }, { KEY_LALT, 0x2000 },
        { KEY_RALT, 0x2000 },   { KEY_LCTRL, 0x4000 },  { KEY_RCTRL, 0x4000 },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.scan);
        start();
        EXPECT_TRUE(key_is_modifier(c.scan));
        key_event(c.scan, true, 0);
        EXPECT_EQ(key_get_modifiers(), c.bit);
        key_event(KEY_A, true, 0);
        key_event(KEY_A, false, 0);
        key_event(c.scan, false, 0);
        EXPECT_EQ(key_get_modifiers(), 0);
        key_event(KEY_A, true, 0);
        EXPECT_EQ(drain(), (std::vector<int>{ c.bit | c.scan, c.bit | KEY_A, KEY_A }));
    }
    // merged, right Shift and right Alt are the left ones; right Ctrl stays itself
    start(0, true);
    key_on_keydown(0, lparam(29, true), 0);
    EXPECT_TRUE(key_is_down(KEY_RCTRL));
    EXPECT_FALSE(key_is_down(KEY_LCTRL));
    EXPECT_EQ(drain(), std::vector<int>{ 0x4000 | KEY_RCTRL });
    key_on_keyup(0, lparam(29, true), 0);
    key_on_keydown(0, lparam(56, true), 0);
    EXPECT_TRUE(key_is_down(KEY_LALT));
    EXPECT_FALSE(key_is_down(KEY_RALT));
    EXPECT_EQ(drain(), std::vector<int>{ 0x2000 | KEY_LALT });
    key_on_keyup(0, lparam(56, true), 0);
}

TEST(key, repeats_limits_and_refused_codes)
{
    start();
    key_event(KEY_A, true, 0);
    key_event(KEY_A, true, 0);  // auto-repeat: queued again, counted once
    key_event(KEY_A, true, 0);
    key_event(KEY_ESC, true, 0);
    key_event(KEY_ESC, true, 0);  // Escape is queued once
    EXPECT_EQ(drain(), (std::vector<int>{ KEY_A, KEY_A, KEY_A, KEY_ESC }));
    EXPECT_EQ(key_press_count(KEY_A), 1);
    EXPECT_EQ(key_press_count(KEY_A), 0);
    key_event(KEY_A, false, 0);
    EXPECT_EQ(key_up_count(KEY_A), 1);
    EXPECT_EQ(key_up_count(KEY_A), 0);
    EXPECT_FALSE(key_is_down(KEY_A));

    for (int i = 0; i < 16; i++) {
        key_event(2 + i % 10, true, 0);
        key_event(2 + i % 10, false, 0);
    }
    EXPECT_EQ(drain().size(), 15u);  // the sixteenth is dropped
    for (int i = 0; i < 20; i++)
        key_push(0x1000 | i);
    EXPECT_EQ(drain().size(), 15u);

    for (int bad : { -1, 256, 300, 0x1000 }) {
        key_event(bad, true, 0);
        key_clear(bad);
        EXPECT_FALSE(key_is_down(bad));
        EXPECT_EQ(key_press_count(bad), 0);
        EXPECT_EQ(key_down_fraction(bad), 0.0f);
    }
    EXPECT_FALSE(key_checkch());
    key_event(170, true, 0);  // never queued
    EXPECT_FALSE(key_checkch());
    key_event(0, true, 0);  // a code of 0 is not queued
    EXPECT_FALSE(key_checkch());
}

TEST(key, messages_layouts_and_merged_keys)
{
    start(2, true);
    key_on_keydown(0, lparam(16), 0);  // layout 2: 16 reports 30
    EXPECT_EQ(drain(), std::vector<int>{ 30 });
    EXPECT_EQ(key_to_ascii(30), 'a');
    key_on_keydown(0, lparam(54), 0);  // right Shift counts as the left one
    EXPECT_TRUE(key_is_down(KEY_LSHIFT));
    EXPECT_FALSE(key_is_down(KEY_RSHIFT));
    EXPECT_EQ(drain(), std::vector<int>{ 0x102A });
    key_on_keyup(0, lparam(54), 0);
    key_on_keyup(0, lparam(56, true), 0);  // right Alt released: merged into 56
    EXPECT_EQ(key_last_released(), KEY_LALT);
    key_on_keyup(VK_SNAPSHOT, lparam(55, true), 0);  // Print Screen: only its release comes
    EXPECT_EQ(drain(), std::vector<int>{ KEY_PRINT_SCRN });
    EXPECT_EQ(key_press_count(KEY_PRINT_SCRN), 1);
    EXPECT_EQ(key_up_count(KEY_PRINT_SCRN), 1);

    struct case_ {
        int layout, in, out;
    } cases[] = { { 1, 86, 43 }, { 2, 17, 44 }, { 2, 39, 50 }, { 2, 50, 51 }, { 2, 51, 39 },
                  { 3, 21, 44 }, { 3, 44, 21 }, { 4, 0, 30 }, { 5, 16, 16 }, { 0, 86, 86 } };
    for (const case_& c : cases) {
        start(c.layout);
        EXPECT_EQ(key_remap_layout(c.in), c.out) << c.layout << " " << c.in;
    }
}

TEST(key, held_time_fractions)
{
    win32_set_test_clock(1000LL * 10000);
    start();
    auto advance = [](int ms) { Sleep(static_cast<DWORD>(ms)); };
    key_down_fraction(KEY_A);
    key_event(KEY_A, true, 0);
    advance(100);
    EXPECT_FLOAT_EQ(key_down_fraction(KEY_A), 1.0f);  // held the whole interval
    key_event(KEY_A, false, 0);
    key_down_fraction(KEY_A);
    key_event(KEY_A, true, 0);
    advance(30);
    key_event(KEY_A, false, 0);
    advance(70);
    EXPECT_NEAR(key_down_fraction(KEY_A), 0.3f, 1e-6);
    key_event(KEY_A, true, 20);  // a press that happened before the last query
    advance(10);
    float f = key_down_fraction(KEY_A);
    EXPECT_GE(f, 0.0f);
    EXPECT_LE(f, 1.0f);
    EXPECT_FLOAT_EQ(key_down_fraction(KEY_A), 1.0f);  // within 1 ms: down
    key_event(KEY_A, false, 0);
    win32_clear_test_clock();
}

TEST(key, getch_returns_when_no_key_can_come)
{
    start();
    key_push(0x1E);
    EXPECT_EQ(key_getch(), 0x1E);
    key_shutdown();
    EXPECT_EQ(key_getch(), 0);  // not started
    EXPECT_EQ(key_to_ascii(KEY_A), 255);
}

// Waits (real time) until the window thread has handled what the injector posted.
bool wait_for_keys(size_t n, std::vector<int>* codes)
{
    for (int i = 0; i < 400 && codes->size() < n; i++) {
        while (key_checkch())
            codes->push_back(key_next_pressed());
        if (codes->size() < n)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return codes->size() == n;
}

// Waits (real time) until the window thread has handled the release of A.
bool eventually_released()
{
    for (int i = 0; i < 400 && key_is_down(KEY_A); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !key_is_down(KEY_A);
}

TEST(key, injected_keys_arrive_through_the_window)
{
    os_start("tarn_key_test", "keys", false, true);
    ASSERT_TRUE(os_is_started());
    start();
    std::vector<int> codes;
    EXPECT_TRUE(win32_inject_key(VK_SHIFT, KEY_LSHIFT, false, true));
    EXPECT_TRUE(win32_inject_key('A', KEY_A, false, true));
    EXPECT_TRUE(win32_inject_key('A', KEY_A, false, false));
    EXPECT_TRUE(win32_inject_key(VK_SHIFT, KEY_LSHIFT, false, false));
    EXPECT_TRUE(win32_inject_key(VK_SNAPSHOT, 55, true, false));
    ASSERT_TRUE(wait_for_keys(3, &codes));
    EXPECT_EQ(codes, (std::vector<int>{ 0x102A, 0x101E, KEY_PRINT_SCRN }));
    os_shutdown();
    EXPECT_FALSE(os_is_started());
}

// The window layer forgets its handlers when it shuts down: a keyboard started again
// after that registers once more, and a handler registered twice hears a key once.
TEST(key, keys_arrive_after_the_window_started_again)
{
    start();  // registered with the window layer as it was
    os_start("tarn_key_again_test", "keys", false, true);
    os_shutdown();
    os_start("tarn_key_again_test", "keys", false, true);
    ASSERT_TRUE(os_is_started());
    start();
    start();  // a second start while started changes nothing
    key_shutdown();
    key_init(0, false, false);  // started again: the handler is there once
    key_flush();
    std::vector<int> codes;
    EXPECT_TRUE(win32_inject_key('A', KEY_A, false, true));
    EXPECT_TRUE(win32_inject_key('A', KEY_A, false, false));
    ASSERT_TRUE(wait_for_keys(1, &codes));
    EXPECT_EQ(codes, std::vector<int>{ KEY_A });
    // a second handler would have queued the key again by the time the release came
    EXPECT_TRUE(wait_for_keys(1, &codes));
    EXPECT_TRUE(eventually_released());
    EXPECT_FALSE(key_checkch());
    os_shutdown();
}

} // namespace
