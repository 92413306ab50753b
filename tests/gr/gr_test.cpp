// The screen record without a renderer: setters record, everything else answers
// false, zero or opaque white.
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/gr.h"
#include "qsdk/gr/gr_view.h"

#include <gtest/gtest.h>

namespace {

// Replaces the whole shared record, not just the size, so a clip, colour or mode left by an
// earlier test cannot affect the next one.
void set_screen(int w, int h)
{
    gr_display = display_info{};
    gr_display.max_w = w;
    gr_display.max_h = h;
}

// The clip position is recorded as asked, while the edges are cut to the screen and counted from
// that position. A start at -10 with width 100 covers columns -10 to 89; the visible 0 to 89
// become 10 to 99, 90 wide. A rectangle wholly off the screen still keeps one pixel, as the last
// case shows with 5, 5, 7, 7 and a size of 1 x 1.
TEST(gr_clip, RectangleStaysOnTheScreen)
{
    struct case_ {
        int x, y, w, h;
        int left, right, top, bottom, clip_w, clip_h;
    } cases[] = {
        {0, 0, 640, 480, 0, 639, 0, 479, 640, 480},
        {-10, 0, 100, 50, 10, 99, 0, 49, 90, 50},
        // one column at absolute column 639, its edges relative to the off-screen origin
        {700, 0, 50, 50, -61, -61, 0, 49, 1, 50},
        {600, 450, 100, 100, 0, 39, 0, 29, 40, 30},
        {-5, -7, 3, 4, 5, 5, 7, 7, 1, 1},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        set_screen(640, 480);
        gr_set_clip_rect(c.x, c.y, c.w, c.h);
        EXPECT_EQ(gr_display.clip_x, c.x);
        EXPECT_EQ(gr_display.clip_y, c.y);
        EXPECT_EQ(gr_display.clip_left, c.left);
        EXPECT_EQ(gr_display.clip_right, c.right);
        EXPECT_EQ(gr_display.clip_top, c.top);
        EXPECT_EQ(gr_display.clip_bottom, c.bottom);
        EXPECT_EQ(gr_display.clip_w, c.clip_w);
        EXPECT_EQ(gr_display.clip_h, c.clip_h);
    }
}

TEST(gr_clip, PresentResetsTheClipToTheWholeScreen)
{
    set_screen(320, 200);
    gr_set_clip_rect(10, 10, 20, 20);
    // Even with no renderer to show a frame, presenting must undo the small clip set just before.
    gr_present();
    int x, y, w, h;
    gr_get_clip_rect(&x, &y, &w, &h);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
}

TEST(gr_setters, RecordTheirValuesWithoutARenderer)
{
    set_screen(640, 480);
    // 300 keeps its low eight bits: 300 - 256 = 44.
    gr_set_draw_color(300, 20, 30, 40);  // each value is cut to a byte
    EXPECT_EQ(gr_display.color, color(44, 20, 30, 40));
    // Replaces the fourth component alone; the 44, 20 and 30 set before must survive.
    gr_set_draw_alpha(99);
    EXPECT_EQ(gr_display.color, color(44, 20, 30, 99));
    color c(1, 2, 3, 4);
    gr_set_draw_color_rec(&c);
    EXPECT_EQ(gr_display.color, c);

    gr_select_bitmaps(5, -1);
    EXPECT_EQ(gr_display.bitmap0, 5);
    EXPECT_EQ(gr_display.bitmap1, -1);

    gr_set_tint(true, 0.5f, 0.25f, 1.0f);
    gr_set_tint(false, 9.0f, 9.0f, 9.0f);  // off keeps the components
    EXPECT_EQ(gr_display.tint_on, 0);
    EXPECT_EQ(gr_display.tint_r, 0.5f);
    EXPECT_EQ(gr_display.tint_g, 0.25f);

    // The bias is held within 0 to 16, so 40 is recorded as 16 and -3 as 0.
    gr_set_depth_bias(40);
    EXPECT_EQ(gr_display.depth_bias, 16);
    gr_set_depth_bias(-3);
    EXPECT_EQ(gr_display.depth_bias, 0);

    gr_clear_depth(true);
    EXPECT_TRUE(gr_get_clear_depth());
}

// The level is held within 0.7 to 2.2, and the percentage follows the clamped value, not the one
// asked for. These globals lie outside the record that set_screen clears; the last step leaves the
// level at 1, where the ramp maps each value to itself.
TEST(gr_setters, GammaIsClampedAndRampBuilt)
{
    gr_set_gamma_level(3.0f);
    EXPECT_EQ(gr_gamma, 2.2f);
    EXPECT_EQ(gr_gamma_percent, 220);
    EXPECT_EQ(gr_gamma_ramp[0], 0);
    EXPECT_EQ(gr_gamma_ramp[255], 255);
    EXPECT_GT(gr_gamma_ramp[128], 128);  // gamma above 1 brightens the middle
    gr_set_gamma_level(0.5f);
    EXPECT_EQ(gr_gamma, 0.7f);
    EXPECT_EQ(gr_gamma_percent, 70);
    gr_set_gamma_level(1.0f);
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(gr_gamma_ramp[i], i);
}

TEST(gr_no_renderer, CallsAnswerNeutrally)
{
    set_screen(640, 480);
    gr_lock_info lock{};
    // A value no lock mode check here expects, so the test can tell that gr_lock writes the
    // requested mode even when it answers false.
    lock.mode = -7;
    EXPECT_FALSE(gr_lock(12, 0, &lock, GR_LOCK_WRITE));
    EXPECT_EQ(lock.mode, GR_LOCK_WRITE);
    EXPECT_TRUE(gr_lock_writes(&lock));
    EXPECT_FALSE(gr_lock_reads(&lock));
    lock.mode = GR_LOCK_READ_WRITE;
    EXPECT_TRUE(gr_lock_reads(&lock) && gr_lock_writes(&lock));

    color texel(0, 0, 0, 0);
    gr_get_texel(3, 0.5f, 0.5f, &texel);
    EXPECT_EQ(texel, color(255, 255, 255, 255));

    // A refused change must leave the recorded size as it was.
    EXPECT_FALSE(gr_set_screen_res(800, 600, 32));
    EXPECT_EQ(gr_display.max_w, 640);
    EXPECT_EQ(gr_display.max_h, 480);

    gr_mode m(1, 2, 3, 3, 5, 0);
    EXPECT_FALSE(gr_mode_supported(&m));
    // The same mode is refused under the cleared record and accepted once the display's mode is
    // GR_NO_BACKEND.
    gr_display.mode = GR_NO_BACKEND;
    EXPECT_TRUE(gr_mode_supported(&m));
}

TEST(gr_no_renderer, ScratchVerticesExistBeforeAnyStart)
{
    // Built before the main function: 7000 records, every byte zero until used.
    ASSERT_EQ(std::size(gr_vertex_pool), 7000u);
    const gr_vertex& last = gr_vertex_pool[GR_VERTEX_POOL_SIZE - 1];
    EXPECT_EQ(last.position.x, 0.0f);
    EXPECT_EQ(last.flags, 0);
    EXPECT_EQ(last.codes, 0);
    // The screen ray before any view set-up: the camera's forward axis.
    ray r;
    // Holds only while nothing earlier in the same process has set up a view.
    gr_screen_to_ray(&r, 100.0f, 100.0f);
    EXPECT_EQ(r.direction.z, 1.0f);
}

TEST(gr_no_renderer, TextureHoldSetsTheMipChainFlagInEveryMode)
{
    // Starts from false so that the change made by the hold can be seen.
    bm_set_mip_flag(false);
    gr_hold_textures();
    EXPECT_TRUE(bm_get_mip_flag());
    gr_release_textures(false);
    EXPECT_FALSE(bm_get_mip_flag());
}

TEST(gr_mode_words, SuspendKeepsTheFirstModeAndResumeRestoresIt)
{
    set_screen(640, 480);
    gr_display.mode = GR_NO_BACKEND;
    gr_suspend();
    EXPECT_EQ(gr_get_mode(), GR_NONE);
    // The second suspend must not save GR_NONE over the mode kept by the first, or the resume
    // would bring back GR_NONE. Suspends are not counted: one resume ends both.
    gr_suspend();
    gr_resume();
    EXPECT_EQ(gr_get_mode(), GR_NO_BACKEND);
}

TEST(gr_mode_words, RenderStateWords)
{
    // Six fields of five bits are packed with the first argument lowest: 1 + (2 << 5) + (3 << 10)
    // + (3 << 15) + (5 << 20) = 0x518C41.
    EXPECT_EQ(gr_mode(1, 2, 3, 3, 5, 0).word(), 0x518C41u);
    EXPECT_EQ(gr_mode(1, 1, 3, 2, 1, 0).word(), 0x110C21u);
    gr_mode m(11, 2, 3, 2, 1, 3);
    EXPECT_EQ(m.texture_source(), 11);
    EXPECT_EQ(m.color_source(), 2);
    EXPECT_EQ(m.alpha_source(), 3);
    EXPECT_EQ(m.alpha_blend(), 2);
    EXPECT_EQ(m.zbuffer_type(), 1);
    EXPECT_EQ(m.fog_type(), 3);
    EXPECT_TRUE(m.is_multitexture());
    // Only the lowest field may change; the fog type in the highest field must still read 3.
    m.set_texture_source(3);
    EXPECT_FALSE(m.is_multitexture());
    EXPECT_EQ(m.fog_type(), 3);
    // The six fields fill 30 bits, so values below 32 can never pack to this default word.
    EXPECT_EQ(gr_mode().word(), 0xFFFFFFFFu);
    EXPECT_FALSE(gr_mode() == gr_mode_tiled_fade);
    EXPECT_EQ(gr_mode_tiled_alpha_nofog, gr_mode(1, 2, 3, 3, 0, 3));
}

} // namespace
