// The renderer with its Direct3D back end on the software device: start-up and
// shutdown, exact pixels of bitmaps, fills, lines and text, state changes sent once,
// batches that restart, the lost-device sequence, texture tiling, screenshots decoded
// by independent tools, fonts from malformed files, the clipper and the mesh
// renderer's level choice, and the tarnview round trip through the real programs.
#include "platform/d3d8/d3d8.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/console/console.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "qsdk/gr/gr_3d.h"
#include "qsdk/gr/gr_font.h"
#include "qsdk/gr/gr_services.h"
#include "qsdk/os/byte_stream.h"
#include "qsdk/os/cmdline.h"
#include "qsdk/os/registry.h"
#include "qsdk/os/timestamp.h"
#include "qsdk/qfile/qfile.h"
#include "tests/support/q3d_writer.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int W = 64, H = 48;

// A font file of format 15: glyphs 'A' (3 wide) and 'B' (2 wide), 4 rows, one
// kerning pair A-B of -1.
std::vector<uint8_t> font_bytes()
{
    byte_writer w;
    w.i32(0x1234);  // signature
    w.i32(1);       // version
    w.u32(GR_FONT_FORMAT_LEVELS);
    w.i32(2);   // characters
    w.i32('A');
    w.i32(4);   // default width
    w.i32(4);   // height
    w.i32(1);   // kerning pairs
    w.i32(20);  // data size
    w.u8(0);
    w.u8(1);
    w.u8(static_cast<uint8_t>(-1));
    const int32_t glyphs[2][4] = { { 4, 3, 0, 0 }, { 3, 2, 12, -1 } };
    for (const auto& g : glyphs) {
        w.i32(g[0]);
        w.i32(g[1]);
        w.i32(g[2]);
        w.i16(static_cast<int16_t>(g[3]));
        w.i16(0);
    }
    const uint8_t a[12] = { 14, 0, 14, 14, 14, 14, 14, 0, 14, 14, 0, 14 };
    const uint8_t b[8] = { 14, 14, 14, 0, 14, 14, 14, 14 };
    w.bytes(a, 12);
    w.bytes(b, 8);
    return w.data();
}

// A font of format 15 for the console panel: every character from 'A' to '_' a solid
// block 2 pixels wide and 4 high with an advance of 3 (the blank has no glyph: 4).
std::vector<uint8_t> panel_font_bytes()
{
    const int count = '_' - 'A' + 1;
    byte_writer w;
    w.i32(0x4321);
    w.i32(1);
    w.u32(GR_FONT_FORMAT_LEVELS);
    w.i32(count);
    w.i32('A');
    w.i32(4);  // default width
    w.i32(4);  // height
    w.i32(0);  // kerning pairs
    w.i32(count * 8);
    for (int i = 0; i < count; i++) {
        w.i32(3);
        w.i32(2);
        w.i32(i * 8);
        w.i16(-1);
        w.i16(0);
    }
    for (int i = 0; i < count * 8; i++)
        w.u8(14);
    return w.data();
}

// A started engine and renderer in a scratch folder.
class renderer : public testing::Test {
protected:
    void SetUp() override
    {
        dir_.enter();
        // Files are indexed when the file system starts: the fonts are written first.
        std::vector<uint8_t> font = font_bytes();
        tarn::write_file(dir_ / "small.fnt", font);
        tarn::write_file(dir_ / "cut.fnt", std::vector<uint8_t>(font.begin(), font.begin() + 30));
        tarn::write_file(dir_ / "panel.fnt", panel_font_bytes());
        char cwd[1024];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        file_init(cwd, false);
        file_set_root_path_id(file_add_path("", ".tga .fnt .q3m", 0));
        bm_init();
        d3d8_reset_settings();
        d3d8_clear_contract_errors();
        d3d8_clear_call_log();
        gr_direct3d_install();
    }
    void TearDown() override
    {
        gr_shutdown();
        EXPECT_EQ(d3d8_contract_errors(), 0) << d3d8_last_contract_error();
        bm_close();
        file_shutdown();
        d3d8_reset_settings();
    }
    void start(int bpp = 32)
    {
        gr_init(W, H, bpp, GR_DIRECT3D_REQUEST, GR_FULL_SCREEN, nullptr, 0, 0, -1, -1);
        gr_set_draw_color(0, 0, 0, 255);
        gr_clear_screen();
    }
    // The back buffer as 0xRRGGBB per pixel.
    std::vector<uint32_t> screen()
    {
        std::vector<uint8_t> raw(W * H * 4);
        EXPECT_EQ(gr_read_screen(0, 0, W, H, raw.data()), BM_FORMAT_32BIT);
        std::vector<uint32_t> out(W * H);
        for (int i = 0; i < W * H; i++)
            out[i] = static_cast<uint32_t>(raw[4 * i + 2] << 16 | raw[4 * i + 1] << 8 | raw[4 * i]);
        return out;
    }
    // A 32-bit user bitmap whose pixels stay with the test.
    int bitmap(int w, int h, std::vector<uint8_t>* pixels, uint32_t (*colour)(int x, int y))
    {
        pixels->resize(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                uint32_t c = colour(x, y);
                uint8_t* p = &(*pixels)[(static_cast<size_t>(y) * w + x) * 4];
                p[0] = static_cast<uint8_t>(c);
                p[1] = static_cast<uint8_t>(c >> 8);
                p[2] = static_cast<uint8_t>(c >> 16);
                p[3] = 255;
            }
        }
        int handle = bm_create(BM_FORMAT_32BIT, w, h);
        bm_set_user_data(handle, pixels->data(), nullptr);
        return handle;
    }

    tarn::scratch_dir dir_;
};

// Start-up reads the registry and the command line through the engine's own services:
// values written with the registry calls into a scratch store, options parsed from a
// command line.
TEST_F(renderer, StartReadsTheRegistryAndTheCommandLine)
{
    setenv("TARN_REGISTRY", (dir_ / "store/registry").c_str(), 1);
    struct case_ {
        const char* name;
        int fast_animations;  // -1: not written
        int vsync;            // -1: not written
        const char* command_line;
        uint8_t expect_fast;
        uint32_t expect_interval;
        uint8_t expect_w_range;
    } cases[] = {
        { "defaults", -1, -1, "", 1, D3DPRESENT_INTERVAL_IMMEDIATE, 0 },
        { "fast animations off", 0, -1, "", 0, D3DPRESENT_INTERVAL_IMMEDIATE, 0 },
        { "fast animations on", 7, -1, "", 1, D3DPRESENT_INTERVAL_IMMEDIATE, 0 },
        { "vsync", -1, 1, "", 1, D3DPRESENT_INTERVAL_ONE, 0 },
        { "voodoo", -1, -1, "-voodoo", 1, D3DPRESENT_INTERVAL_IMMEDIATE, 1 },
        { "voodoo3 in any case", -1, -1, "-VOODOO3", 1, D3DPRESENT_INTERVAL_IMMEDIATE, 1 },
        // a restart without the option has the plain depth range again
        { "after voodoo", -1, 1, "", 1, D3DPRESENT_INTERVAL_ONE, 0 },
    };
    for (const case_& c : cases) {
        registry_delete(nullptr, "Fast Animations");
        registry_delete(nullptr, "Vsync");
        if (c.fast_animations >= 0) {
            ASSERT_EQ(registry_write_dword(nullptr, "Fast Animations", static_cast<DWORD>(c.fast_animations)), 0);
        }
        if (c.vsync >= 0) {
            ASSERT_EQ(registry_write_dword(nullptr, "Vsync", static_cast<DWORD>(c.vsync)), 0);
        }
        cmdline_reparse(c.command_line, true);
        gr_direct3d_present_params = D3DPRESENT_PARAMETERS{};
        start();
        EXPECT_EQ(gr_fast_animations, c.expect_fast) << c.name;
        EXPECT_EQ(gr_direct3d_w_range, c.expect_w_range) << c.name;
        EXPECT_EQ(gr_direct3d_rhw_scale, c.expect_w_range ? 0.001f : 1.0f) << c.name;
        if (!c.expect_w_range) {
            EXPECT_EQ(gr_direct3d_present_params.FullScreen_PresentationInterval, c.expect_interval) << c.name;
        }
        gr_shutdown();
    }
    // reading never writes a default into the store
    DWORD value = 5;
    registry_delete(nullptr, "Fast Animations");
    start();
    EXPECT_EQ(registry_read_dword(nullptr, "Fast Animations", &value, 9), -1);
    cmdline_reset();
    unsetenv("TARN_REGISTRY");
}

// The frame timer moves the engine's millisecond clocks by each frame's milliseconds.
TEST_F(renderer, TheFrameTimerAdvancesTheEngineClocks)
{
    start();
    timestamp_set_clocks(1000, 2000);
    frametime_reset();
    int64_t moved = 0;
    for (int i = 0; i < 3; i++) {
        usleep(30000);
        int32_t before = timestamp_realtime_clock();
        frametime_update();
        int ms = static_cast<int>(frametime * 1000.0f);
        EXPECT_EQ(timestamp_realtime_clock() - before, ms) << i;
        moved += ms;
    }
    EXPECT_GT(moved, 0);
    EXPECT_EQ(timestamp_game_clock(), 1000 + moved);
    EXPECT_EQ(timestamp_realtime_clock(), 2000 + moved);
    // paused, the game clock stands while the real-time clock goes on
    timestamp_hold_pause();
    usleep(30000);
    frametime_update();
    EXPECT_EQ(timestamp_game_clock(), 1000 + moved);
    EXPECT_GT(timestamp_realtime_clock(), 2000 + moved);
    timestamp_release_pause();
}

TEST_F(renderer, StartWritesTheDeviceFileAndShutdownReleasesAll)
{
    d3d8_get_settings().record_calls = true;
    start();
    // Full screen on the default adapter (no adapter given).
    EXPECT_EQ(gr_direct3d_windowed, 0);
    EXPECT_EQ(gr_direct3d_adapter, 0);
    const std::vector<std::string>& log = d3d8_call_log();
    auto at = [&](const std::string& prefix) {
        for (size_t i = 0; i < log.size(); i++) {
            if (log[i].rfind(prefix, 0) == 0)
                return static_cast<int>(i);
        }
        return -1;
    };
    // Device, default states, buffers' scene, then the first clear.
    ASSERT_GE(at("CreateDevice 64x48 format 21"), 0);
    EXPECT_LT(at("CreateDevice"), at("SetRenderState 22 1"));  // no culling
    EXPECT_LT(at("SetRenderState 22 1"), at("BeginScene"));
    EXPECT_LT(at("BeginScene"), at("SetGammaRamp 0 256 65280"));
    EXPECT_LT(at("SetGammaRamp"), at("Clear"));
    std::string info = tarn::read_file(dir_ / "thd3d.id");
    EXPECT_NE(info.find("Device Description: Tarnhold software rasteriser\n"), std::string::npos);
    EXPECT_NE(info.find("ScreenFormat: 21\nD3Dsc: on\n"), std::string::npos);
    EXPECT_NE(info.find("AlphaTextureFormat: 26\nNonAlphaTextureFormat: 23\nARGB1555TextureFormat: 25\n"),
              std::string::npos);
    // A second start shuts the first device down.
    start();
    EXPECT_NE(d3d8_back_buffer(), nullptr);
    gr_shutdown();
    EXPECT_EQ(d3d8_back_buffer(), nullptr);
    EXPECT_EQ(gr_direct3d_up, 0);
}

TEST_F(renderer, StartFailuresEndWithTheirMessages)
{
    std::string text = tarn::expect_fatal(
        [] { gr_init(W, H, 32, GR_DIRECT3D_REQUEST, 203, nullptr, 0, 0, -1, -1); });
    EXPECT_NE(text.find("Invalid window_mode passed to gr_init"), std::string::npos) << text;
    d3d8_get_settings().fail_create_device = true;
    text = tarn::expect_fatal([] { gr_init(W, H, 32, GR_DIRECT3D_REQUEST, GR_FULL_SCREEN, nullptr, 0, 0, -1, -1); });
    EXPECT_NE(text.find("Unable to initialize DirectX 8.0 -- Device creation failed!"), std::string::npos) << text;
    d3d8_get_settings().fail_create_device = false;
    d3d8_settings_from_text(&d3d8_get_settings(), "refuse=A4R4G4B4,refuse=A8R3G3B2");
    text = tarn::expect_fatal([] { gr_init(W, H, 32, GR_DIRECT3D_REQUEST, GR_FULL_SCREEN, nullptr, 0, 0, -1, -1); });
    EXPECT_NE(text.find("Video card does not support suitable texture formats"), std::string::npos) << text;
    // A later start clears away what the failed ones left.
    d3d8_reset_settings();
    start();
    EXPECT_EQ(gr_direct3d_up, 1);
    d3d8_clear_contract_errors();
}

TEST_F(renderer, BitmapAtItsOwnSizeKeepsEveryTexel)
{
    start();
    std::vector<uint8_t> pixels;
    // Channel values that survive the 4444 texture exactly.
    int b = bitmap(5, 3, &pixels, [](int x, int y) { return static_cast<uint32_t>((x * 51) << 16 | (y * 85) << 8 | 0x11); });
    gr_set_draw_color(255, 255, 255, 255);
    gr_draw_bitmap(b, 10, 20, gr_mode_text);
    gr_set_clip_rect(30, 5, 20, 20);
    gr_draw_bitmap(b, -2, 0, gr_mode_text);  // cut by the clip's left edge
    gr_clip_whole_screen();
    std::vector<uint32_t> s = screen();
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            uint32_t want = 0;
            if (x >= 10 && x < 15 && y >= 20 && y < 23)
                want = static_cast<uint32_t>(((x - 10) * 51) << 16 | ((y - 20) * 85) << 8 | 0x11);
            if (x >= 30 && x < 33 && y >= 5 && y < 8)
                want = static_cast<uint32_t>(((x - 28) * 51) << 16 | ((y - 5) * 85) << 8 | 0x11);
            ASSERT_EQ(s[y * W + x], want) << x << "," << y;
        }
    }
    bm_release(b);
}

// A bitmap cut by each edge of the clip rectangle keeps exactly the texels inside it.
TEST_F(renderer, BitmapsAreCutAtEveryEdgeOfTheClip)
{
    start();
    std::vector<uint8_t> pixels;
    int b = bitmap(5, 3, &pixels, [](int x, int y) { return static_cast<uint32_t>((x * 51) << 16 | (y * 85) << 8 | 0x11); });
    gr_set_draw_color(255, 255, 255, 255);
    const int cx = 30, cy = 5, cw = 20, ch = 20;
    gr_set_clip_rect(cx, cy, cw, ch);
    // Left, right, top and bottom edges (positions relative to the clip origin).
    const int at[4][2] = { { -2, 0 }, { 18, 4 }, { 6, -1 }, { 12, 18 } };
    for (const auto& a : at)
        gr_draw_bitmap(b, a[0], a[1], gr_mode_text);
    gr_clip_whole_screen();
    std::vector<uint32_t> s = screen();
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            uint32_t want = 0;
            bool inside = x >= cx && x < cx + cw && y >= cy && y < cy + ch;
            for (const auto& a : at) {
                int sx = x - (cx + a[0]), sy = y - (cy + a[1]);
                if (inside && sx >= 0 && sx < 5 && sy >= 0 && sy < 3)
                    want = static_cast<uint32_t>((sx * 51) << 16 | (sy * 85) << 8 | 0x11);
            }
            ASSERT_EQ(s[y * W + x], want) << x << "," << y;
        }
    }
    bm_release(b);
}

// Textures kept across a hold and one release, pinned ones across a release, all of
// them gone with a release of everything; texels read back through a lock.
TEST_F(renderer, TextureKeepCountsPinsAndTexels)
{
    start();
    std::vector<uint8_t> pa, pb;
    // 16 x 16 texels (the smallest texture: no padding) in eight blocks of 4 x 8.
    auto colour = [](int x, int y) {
        int i = (y / 8) * 4 + x / 4;
        return static_cast<uint32_t>(((i & 1) ? 0xFF0000u : 0u) | ((i & 2) ? 0xFF00u : 0u) | ((i & 4) ? 0xFFu : 0u));
    };
    int a = bitmap(16, 16, &pa, [](int x, int y) {
        int i = (y / 8) * 4 + x / 4;
        return static_cast<uint32_t>(((i & 1) ? 0xFF0000u : 0u) | ((i & 2) ? 0xFF00u : 0u) | ((i & 4) ? 0xFFu : 0u));
    });
    int b = bitmap(4, 4, &pb, [](int, int) { return 0x00FF00u; });
    gr_release_textures(true);  // the start-up textures too
    const int before = gr_direct3d_texture_count();
    ASSERT_EQ(before, 0);
    gr_preload_bitmap(a);
    EXPECT_EQ(gr_direct3d_texture_count(), before + 1);
    // The texture of b is made on asking for it; a negative bitmap has none.
    IDirect3DTexture8* tb = gr_direct3d_texture_interface(b);
    ASSERT_NE(tb, nullptr);
    EXPECT_EQ(tb->GetLevelCount(), 1u);
    EXPECT_EQ(gr_direct3d_texture_interface(b), tb);
    EXPECT_EQ(gr_direct3d_texture_interface(-1), nullptr);
    EXPECT_EQ(gr_direct3d_texture_count(), before + 2);
    gr_hold_textures();
    gr_release_textures(false);  // the hold keeps both once
    EXPECT_EQ(gr_direct3d_texture_count(), before + 2);
    gr_pin_texture(a);
    gr_release_textures(false);  // b goes, the pinned a stays
    EXPECT_EQ(gr_direct3d_texture_count(), before + 1);
    for (int by = 0; by < 2; by++) {
        for (int bx = 0; bx < 4; bx++) {
            const int x = bx * 4 + 1, y = by * 8 + 2;
            color c;
            gr_get_texel(a, x / 16.0f + 1.0f, y / 16.0f - 1.0f, &c);  // wrapped coordinates
            uint32_t want = colour(x, y);
            // The texture keeps the top four bits of each channel.
            EXPECT_EQ(c.r >> 4, ((want >> 16) & 255) >> 4) << x << "," << y;
            EXPECT_EQ(c.g >> 4, ((want >> 8) & 255) >> 4) << x << "," << y;
            EXPECT_EQ(c.b >> 4, (want & 255) >> 4) << x << "," << y;
        }
    }
    gr_unpin_texture(a);  // the last pin: freed
    EXPECT_EQ(gr_direct3d_texture_count(), before);
    gr_unpin_texture(a);  // never below zero
    gr_pin_texture(a);
    gr_pin_texture(b);
    gr_release_textures(true);  // everything, pins included
    EXPECT_EQ(gr_direct3d_texture_count(), before);
    bm_release(a);
    bm_release(b);
}

TEST_F(renderer, FillsAndLinesAtTheirEdges)
{
    start();
    gr_set_draw_color(200, 100, 50, 255);
    gr_fill_rect(10, 10, -5, -5, gr_mode_flat);  // pixels 6..10 in both directions
    gr_set_draw_color(0, 255, 0, 255);
    gr_draw_line(20, 30, 40, 30, gr_mode_flat);
    gr_draw_line(50, 40, 50, 35, gr_mode_flat);  // given bottom-up
    gr_draw_line(-10, 2, 10, 2, gr_mode_flat);   // cut at the left edge
    std::vector<uint32_t> s = screen();
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            uint32_t want = 0;
            if (x >= 6 && x <= 10 && y >= 6 && y <= 10)
                want = 0xC86432;
            if ((y == 30 && x >= 20 && x <= 40) || (x == 50 && y >= 35 && y <= 40) || (y == 2 && x >= 0 && x <= 10))
                want = 0x00FF00;
            ASSERT_EQ(s[y * W + x], want) << x << "," << y;
        }
    }
}

TEST_F(renderer, StatesAreSentOnceAndBatchesRestartWithADiscard)
{
    start();
    d3d8_get_settings().record_calls = true;
    d3d8_clear_call_log();
    gr_direct3d_set_mode(gr_mode_tiled_alpha_zbuffered);
    size_t after_first = d3d8_call_log().size();
    EXPECT_GT(after_first, 0u);
    gr_direct3d_set_mode(gr_mode_tiled_alpha_zbuffered);
    EXPECT_EQ(d3d8_call_log().size(), after_first);
    // Two-texture words are promoted on a card with MODULATE2X and remembered so.
    gr_direct3d_set_mode(gr_mode_dual);
    size_t after_dual = d3d8_call_log().size();
    gr_direct3d_set_mode(gr_mode_dual2x);
    EXPECT_EQ(d3d8_call_log().size(), after_dual);
    d3d8_get_settings().record_calls = false;

    // 2000 quads need 8000 vertices: the buffers start over (with a discard) and every
    // quad is drawn.
    int draws_before = d3d8_draw_calls();
    for (int i = 0; i < 2000; i++) {
        gr_set_draw_color(i & 1 ? 255 : 254, 0, 0, 255);
        gr_fill_rect(i % W, (i / W) % H, 1, 1, gr_mode_flat);
    }
    gr_direct3d_batch_flush();
    EXPECT_GT(d3d8_draw_calls(), draws_before);
    std::vector<uint32_t> s = screen();
    for (int i = 0; i < 2000 && i < W * H; i++)
        ASSERT_EQ(s[(i / W % H) * W + i % W] >> 16 & 0xFE, 0xFEu) << i;
}

// A batch pending when the render state changes is drawn under the state it was
// filled with: opaque fills, then additive ones over them, give the sum only where
// the second ones lie.
TEST_F(renderer, PendingBatchIsDrawnBeforeAStateChange)
{
    start();
    gr_set_draw_color(0, 0, 0, 255);
    gr_clear_screen();
    d3d8_get_settings().record_calls = true;
    d3d8_clear_call_log();
    gr_set_draw_color(100, 0, 0, 255);
    gr_fill_rect(0, 0, 20, 10, gr_mode_flat);
    gr_fill_rect(10, 0, 20, 10, gr_mode_flat);  // same state: same batch
    gr_set_draw_color(0, 50, 0, 255);
    gr_fill_rect(10, 0, 5, 10, gr_mode(0, 0, 0, 1, 0, 0));  // additive
    gr_direct3d_batch_flush();
    d3d8_get_settings().record_calls = false;
    const std::vector<std::string>& log = d3d8_call_log();
    std::vector<size_t> draws;
    size_t blend_on = log.size();
    for (size_t i = 0; i < log.size(); i++) {
        if (log[i].rfind("DrawIndexedPrimitive", 0) == 0)
            draws.push_back(i);
        if (log[i] == "SetRenderState " + std::to_string(D3DRS_ALPHABLENDENABLE) + " 1" && blend_on == log.size())
            blend_on = i;
    }
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_LT(draws[0], blend_on);  // the opaque batch went out before blending came on
    EXPECT_LT(blend_on, draws[1]);
    std::vector<uint32_t> px = screen();
    EXPECT_EQ(px[5 * W + 5], 0x640000u);
    EXPECT_EQ(px[5 * W + 12], 0x643200u);
    EXPECT_EQ(px[5 * W + 25], 0x640000u);
    EXPECT_EQ(px[5 * W + 40], 0u);
}

TEST_F(renderer, LostDeviceIsResetAndDrawingGoesOn)
{
    d3d8_get_settings().lose_after_presents = 1;
    d3d8_get_settings().lost_frames = 1;
    d3d8_get_settings().record_calls = true;
    start();
    for (int i = 0; i < 4; i++)
        gr_present();
    bool reset = false;
    for (const std::string& line : d3d8_call_log())
        reset = reset || line == "Reset";
    EXPECT_TRUE(reset);
    gr_set_draw_color(9, 8, 7, 255);
    gr_fill_rect(0, 0, 4, 4, gr_mode_flat);
    EXPECT_EQ(screen()[0], 0x090807u);
}

TEST_F(renderer, LargeBitmapsAreTiled)
{
    d3d8_settings_from_text(&d3d8_get_settings(), "max_texture=256,pow2");
    start();
    std::vector<uint8_t> pixels;
    int b = bitmap(300, 200, &pixels, [](int x, int y) { return x < 256 ? 0x000011u * (y % 15) : 0x110000u * (x % 15); });
    gr_preload_bitmap(b);
    ASSERT_EQ(gr_direct3d_tile_count(b), 2);
    int x, y, w, h;
    ASSERT_TRUE(gr_direct3d_tile_rect(b, 1, &x, &y, &w, &h));
    EXPECT_EQ(x, 256);
    EXPECT_EQ(w, 44);
    EXPECT_EQ(h, 200);
    float us, vs;
    ASSERT_TRUE(gr_direct3d_bind_texture(0, b, 1, &us, &vs, true));
    EXPECT_FLOAT_EQ(us, 44.0f / 64.0f);
    EXPECT_FLOAT_EQ(vs, 200.0f / 256.0f);
    // Drawn at its own size from column 250: each tile shows its own pixels. Tiles
    // are drawn clamped and bilinear, unshifted: a pixel centre falls between two
    // texels and takes their mean ((0x44 + 0x55) / 2, rounded).
    gr_set_draw_color(255, 255, 255, 255);
    gr_draw_bitmap_section(b, 0, 0, 20, 10, 250, 0, gr_mode_text);
    std::vector<uint32_t> s = screen();
    EXPECT_EQ(s[5 * W + 3], 0x00004Du);   // column 253, row 5: rows 4 and 5
    EXPECT_EQ(s[5 * W + 10], 0x4D0000u);  // column 260: columns 259 and 260
    bm_release(b);
}

TEST_F(renderer, ScreenshotsDecodeToTheBackBuffer)
{
    start();
    const uint32_t colours[4] = { 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF };
    for (int i = 0; i < 4; i++) {
        gr_set_draw_color(colours[i] >> 16, colours[i] >> 8 & 255, colours[i] & 255, 255);
        gr_fill_rect(i * 16, 0, 16, H, gr_mode_flat);
    }
    std::vector<uint32_t> s = screen();
    ASSERT_TRUE(gr_save_screenshot("shot", false, 0));
    ASSERT_TRUE(gr_save_screenshot("shot", true, 0));
    const std::string convert = tarn::find_tool("convert-im6.q16"), djpeg = tarn::find_tool("djpeg");
    if (convert.empty() || djpeg.empty())
        TARN_ORACLE_MISSING("ImageMagick (convert-im6.q16) or djpeg is not installed");
    tarn::run_result r = tarn::run(convert, { "shot.tga", "-auto-orient", "rgb:shot.rgb" }, dir_.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string rgb = tarn::read_file(dir_ / "shot.rgb");
    ASSERT_EQ(rgb.size(), static_cast<size_t>(W * H * 3));
    for (int i = 0; i < W * H; i++) {
        uint32_t c = static_cast<uint32_t>(static_cast<uint8_t>(rgb[3 * i]) << 16 |
                                           static_cast<uint8_t>(rgb[3 * i + 1]) << 8 | static_cast<uint8_t>(rgb[3 * i + 2]));
        ASSERT_EQ(c, s[i]) << i;
    }
    r = tarn::run(djpeg, { "-pnm", "-outfile", "shot.ppm", "shot.jpg" }, dir_.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string ppm = tarn::read_file(dir_ / "shot.ppm");
    ASSERT_EQ(ppm.rfind("P6\n64 48\n255\n", 0), 0u);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(ppm.data()) + 13;
    // Lossy: the middle of each band stays within a few levels.
    for (int i = 0; i < 4; i++) {
        int at = (H / 2 * W + i * 16 + 8) * 3;
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(p[at + c], static_cast<int>(colours[i] >> (16 - 8 * c) & 255), 12) << i << "," << c;
    }
    // A name too long for the name buffer writes nothing.
    EXPECT_FALSE(gr_save_screenshot(std::string(600, 'n').c_str(), false, 0));
}

TEST_F(renderer, TextIsDrawnPointSampledWithKerning)
{
    start();
    int f = gr_font_load("small.fnt");
    ASSERT_EQ(f, 0);
    int w, h;
    gr_measure_text(&w, &h, "AB\nB", -1, f);
    EXPECT_EQ(w, 3 + 3);  // A's advance 4 shortened by the pair
    EXPECT_EQ(h, 8);
    gr_set_draw_color(255, 255, 255, 255);
    gr_draw_text(2, 3, "AB", f, gr_mode_text);
    std::vector<uint32_t> s = screen();
    const char* rows[4] = { "X.XXX", "XXXX.", "X.XXX", "X.XXX" };
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 5; x++) {
            bool lit = rows[y][x] == 'X';
            EXPECT_EQ(s[(3 + y) * W + 2 + x], lit ? 0xFFFFFFu : 0u) << x << "," << y;
        }
    }
}

TEST_F(renderer, MalformedFontsTakeNothing)
{
    start();
    std::vector<uint8_t> good = font_bytes();
    // Every prefix, and fields pointing outside the file.
    for (size_t n = 0; n < good.size(); n++) {
        font f;
        EXPECT_FALSE(gr_font_read_bytes(&f, "bad.fnt", good.data(), n)) << n;
    }
    struct case_ {
        size_t at;
        int32_t value;
    } cases[] = { { 12, 100000 }, { 28, -1 }, { 32, 1000 }, { 47, 30 }, { 44, 20 } };
    for (const case_& c : cases) {
        std::vector<uint8_t> bad = good;
        std::memcpy(&bad[c.at], &c.value, 4);
        font f;
        EXPECT_FALSE(gr_font_read_bytes(&f, "bad.fnt", bad.data(), bad.size())) << c.at;
    }
    EXPECT_EQ(gr_font_load("cut.fnt"), -1);
    font missing, small;
    EXPECT_FALSE(gr_font_read("no-such.fnt", &missing));
    EXPECT_TRUE(gr_font_read("small.fnt", &small));
    gr_font_free(&small);
    EXPECT_EQ(gr_font_load("small.fnt"), 0);  // the failed load named no entry
    EXPECT_EQ(gr_font_cell_height(7), 4);     // an index outside the table takes the default
}

TEST_F(renderer, TextIsWrappedAndSplitIntoLines)
{
    start();
    int f = gr_font_load("small.fnt");
    ASSERT_EQ(f, 0);
    // A and B advance 4 and 3 (A before B 3); a blank has no glyph: the default 4.
    int first = 0;
    const char* rest = gr_font_wrap_cstr(&first, "AA BB", 12, f);
    EXPECT_EQ(first, 2);
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "BB");
    EXPECT_EQ(gr_font_wrap_cstr(&first, "AB", 100, f), nullptr);
    EXPECT_EQ(first, 2);
    int lengths[8], starts[8];
    const char* text = "AA-BB AB\nBA";
    int n = gr_font_split_lines(lengths, starts, text, 14, 8, 0, f);
    // Breaks after the hyphen and before the blank; the new line ends a line too.
    const char* want[4] = { "AA-", "BB", "AB", "BA" };
    ASSERT_EQ(n, 4);
    for (int i = 0; i < n; i++)
        EXPECT_EQ(std::string(text + starts[i], static_cast<size_t>(lengths[i])), want[i]) << i;
    // A line longer than the line buffer is cut, never overrun.
    std::string long_line(3000, 'B');
    n = gr_font_split_lines(lengths, starts, long_line.c_str(), 1 << 30, 8, 0, f);
    ASSERT_EQ(n, 6);
    EXPECT_EQ(lengths[0], GR_FONT_LINE_SIZE - 1);
}

TEST_F(renderer, ClipperCutsAtThePlaneAndRunsOutCleanly)
{
    start();
    gr_direct3d_clip_reset_small_pool();
    gr_vertex v[3]{};
    v[0].position.set(0.0f, 0.0f, 1.0f);
    v[1].position.set(0.5f, 0.0f, 1.0f);
    v[2].position.set(2.0f, 0.5f, 1.0f);  // right of x = z
    gr_vertex* a[16] = { &v[0], &v[1], &v[2] };
    gr_vertex* b[16];
    gr_clip_codes codes{ 0, 255 };
    for (gr_vertex& x : v) {
        gr_direct3d_clip_code(&x);
        codes.or_codes |= x.codes;
        codes.and_codes &= x.codes;
    }
    int count = 3;
    gr_vertex** out = gr_direct3d_clip_polygon(a, b, &count, &codes, GR_CLIP_UV);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(codes.and_codes, 0);
    int on_plane = 0;
    for (int i = 0; i < count; i++)
        on_plane += out[i]->flags == GR_VERTEX_TEMPORARY && out[i]->position.x == out[i]->position.z;
    EXPECT_EQ(on_plane, 2);
    // The front end's projection: a triangle across the left plane comes back
    // clipped and projected, and its temporaries go back to the pool.
    gr_direct3d_clip_reset_small_pool();
    matrix m{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    vector eye(0.0f, 0.0f, 0.0f);
    gr_setup_view(&m, &eye, 90.0f, false, true);
    const vector pts[3] = { { -30.0f, 0.0f, 10.0f }, { 1.0f, 1.0f, 10.0f }, { 1.0f, -1.0f, 10.0f } };
    gr_vertex tri[3];
    gr_vertex* list[3];
    for (int i = 0; i < 3; i++) {
        gr_rotate_point(&tri[i], &pts[i]);
        list[i] = &tri[i];
    }
    float screen_points[2 * 12];
    int n = gr_clip_project_polygon(3, list, screen_points);
    ASSERT_EQ(n, 4);
    for (int i = 0; i < n; i++)
        EXPECT_GE(screen_points[2 * i], -0.001f);
    EXPECT_EQ(gr_direct3d_clip_small_in_use(), 0);
    gr_direct3d_clip_reset_small_pool();
    for (int i = 0; i < GR_CLIP_POOL_SIZE; i++)
        ASSERT_NE(gr_direct3d_clip_alloc_small(), nullptr);
    EXPECT_EQ(gr_direct3d_clip_alloc_small(), nullptr);
}

TEST_F(renderer, ViewAndInstanceGuards)
{
    start();
    matrix m{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    vector eye(0.0f, 0.0f, -5.0f);
    gr_setup_view(&m, &eye, 90.0f, true, true);
    float zoom = gr_view_scale_x;
    vector other(1.0f, 2.0f, 3.0f);
    gr_setup_view(&m, &other, 0.0f, true, true);  // refused
    EXPECT_EQ(gr_view_scale_x, zoom);
    EXPECT_EQ(gr_view_pos.z, -5.0f);
    for (int i = 0; i < GR_MAX_INSTANCES; i++)
        EXPECT_TRUE(gr_push_instance(&other, &m));
    EXPECT_FALSE(gr_push_instance(&other, &m));
    for (int i = 0; i < GR_MAX_INSTANCES; i++)
        EXPECT_TRUE(gr_pop_instance());
    EXPECT_FALSE(gr_pop_instance());
    EXPECT_EQ(gr_eye_pos.z, -5.0f);  // the pops gave the camera back exactly
    frametime_set_scale(0.0f);
    EXPECT_EQ(frametime_get_scale(), 1.0f);
}

// The camera at the origin looking along +z with a 90 degree view: a point (x, y, 8)
// lands on the 64 x 48 screen at (32 + 4x, 24 - 4y).
void look_ahead(bool perspective = true)
{
    matrix m{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    vector eye(0.0f, 0.0f, 0.0f);
    gr_setup_view(&m, &eye, perspective ? 90.0f : 16.0f, true, perspective);
}

vector at_pixel(float sx, float sy)
{
    return vector((sx - 32.0f) / 4.0f, (24.0f - sy) / 4.0f, 8.0f);
}

TEST_F(renderer, TaperedBeamsAreAsWideAsTheirEnds)
{
    start();
    look_ahead();
    struct case_ {
        const char* name;
        float ax, bx, w0, w1, max_length;
        float depth;
        bool (*lit)(int x, int y);
    } cases[] = {
        // 10 pixels long, 4 across at its start and 2 at its end.
        { "taper", 26.5f, 36.5f, 1.0f, 0.5f, 0.0f, 8.0f,
          [](int x, int y) {
              float top = 22.5f + (static_cast<float>(x) - 26.5f) / 10.0f;
              float bottom = 26.5f - (static_cast<float>(x) - 26.5f) / 10.0f;
              return x >= 27 && x <= 36 && static_cast<float>(y) > top && static_cast<float>(y) < bottom;
          } },
        // Cut to 5 pixels: the end's width follows the cut (3 across).
        { "capped length", 26.5f, 36.5f, 1.0f, 0.5f, 5.0f, 8.0f,
          [](int x, int y) {
              float top = 22.5f + (static_cast<float>(x) - 26.5f) / 10.0f;
              float bottom = 26.5f - (static_cast<float>(x) - 26.5f) / 10.0f;
              return x >= 27 && x <= 31 && static_cast<float>(y) > top && static_cast<float>(y) < bottom;
          } },
        // 2 pixels long with widths 6 and 4: a 6 x 6 square about the midpoint.
        { "short", 30.5f, 32.5f, 1.5f, 1.0f, 0.0f, 8.0f,
          [](int x, int y) { return x >= 29 && x <= 34 && y >= 22 && y <= 27; } },
    };
    for (const case_& c : cases) {
        gr_set_draw_color(0, 0, 0, 255);
        gr_clear_screen();
        vector a = at_pixel(c.ax, 24.5f), b = at_pixel(c.bx, 24.5f);
        EXPECT_NEAR(gr_draw_tapered_beam(&a, c.w0, &b, c.w1, gr_mode_flat, c.max_length), c.depth, 1e-3f) << c.name;
        std::vector<uint32_t> s = screen();
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                ASSERT_EQ(s[y * W + x], c.lit(x, y) ? 0xFFFFFFu : 0u) << c.name << " " << x << "," << y;
    }
    // An end behind the eye is refused: nothing is drawn and the depth is 0.
    vector a = at_pixel(30.0f, 24.0f), behind(0.0f, 0.0f, -4.0f);
    int draws = d3d8_draw_calls();
    EXPECT_EQ(gr_draw_tapered_beam(&a, 1.0f, &behind, 1.0f, gr_mode_flat, 0.0f), 0.0f);
    gr_direct3d_batch_flush();
    EXPECT_EQ(d3d8_draw_calls(), draws);
}

TEST_F(renderer, CappedBeamsAndChainsFaceTheCamera)
{
    start();
    look_ahead();
    struct probe {
        int x, y;
        bool lit;
    };
    auto check = [&](const char* name, std::initializer_list<probe> probes, uint32_t colour) {
        std::vector<uint32_t> s = screen();
        for (const probe& p : probes)
            EXPECT_EQ(s[p.y * W + p.x], p.lit ? colour : 0u) << name << " " << p.x << "," << p.y;
        gr_set_draw_color(0, 0, 0, 255);
        gr_clear_screen();
    };
    // A kite from 2 pixels behind p0 to 2 pixels beyond p1, 4 pixels across at p0.
    const vector p0(0.0f, 0.0f, 8.0f), p1(1.0f, 0.0f, 8.0f);
    gr_set_draw_color(0, 0, 255, 255);
    EXPECT_TRUE(gr_draw_capped_beam(&p0, &p1, 1.0f, gr_mode_flat));
    check("capped", { { 32, 24, true }, { 31, 24, true }, { 36, 24, true }, { 32, 23, true }, { 39, 24, false },
                      { 29, 24, false }, { 32, 20, false }, { 36, 22, false } },
          0x0000FFu);
    // Ends that nearly meet make a billboard of the width's radius at p0.
    const vector close(0.01f, 0.0f, 8.0f);
    gr_set_draw_color(0, 0, 255, 255);
    EXPECT_TRUE(gr_draw_capped_beam(&p0, &close, 1.0f, gr_mode_flat));
    check("billboard", { { 32, 24, true }, { 29, 21, true }, { 35, 27, true }, { 38, 24, false }, { 32, 18, false } },
          0x0000FFu);
    // The near form: a quad from the nearer end to where the sight line through the
    // farther end (2, 0, 16) meets its depth, (1, 0, 8).
    const vector far_end(2.0f, 0.0f, 16.0f);
    gr_set_draw_color(0, 255, 0, 255);
    EXPECT_TRUE(gr_draw_capped_beam_near(&p0, &far_end, 1.0f, gr_mode_flat));
    check("near", { { 31, 23, true }, { 36, 24, true }, { 37, 25, true }, { 29, 24, false }, { 39, 24, false },
                    { 33, 27, false }, { 33, 20, false } },
          0x00FF00u);
    // Both ends closer than the near depth: nothing.
    const vector n0(0.0f, 0.0f, 0.1f), n1(1.0f, 0.0f, -2.0f);
    EXPECT_FALSE(gr_draw_capped_beam_near(&n0, &n1, 1.0f, gr_mode_flat));
    check("too near", { { 32, 24, false } }, 0);

    // A chain pointed at its first point, a strip 4 pixels across from the second on.
    gr_chain chain;
    chain.count = 3;
    chain.points[0] = vector(-2.0f, 0.0f, 8.0f);
    chain.points[1] = vector(0.0f, 0.0f, 8.0f);
    chain.points[2] = vector(2.0f, 0.0f, 8.0f);
    chain.width = 1.0f;
    gr_set_draw_color(255, 255, 255, 255);
    EXPECT_TRUE(gr_draw_chain(&chain, gr_mode_flat));
    check("chain", { { 26, 24, true }, { 31, 24, true }, { 34, 23, true }, { 36, 25, true }, { 23, 24, false },
                     { 26, 22, false }, { 42, 24, false }, { 36, 21, false } },
          0xFFFFFFu);
    chain.count = 1;
    EXPECT_FALSE(gr_draw_chain(&chain, gr_mode_flat));
    chain.count = 1000;  // more points than the record holds: only its own are used
    EXPECT_TRUE(gr_draw_chain(&chain, gr_mode_flat));
}

TEST_F(renderer, ViewIsLimitedToAScreenRectangleAndRestored)
{
    start();
    look_ahead();
    ray r;
    gr_screen_to_ray(&r, 32.0f, 24.0f);
    EXPECT_NEAR(r.direction.z, 1.0f, 1e-6f);
    EXPECT_NEAR(r.direction.x, 0.0f, 1e-6f);
    const int planes = gr_num_view_planes;
    struct case_ {
        float sx, sy;
        bool inside_rect;
    } cases[] = { { 32, 24, true }, { 20, 24, true }, { 44, 30, true }, { 12, 24, false }, { 52, 24, false },
                  { 32, 8, false }, { 32, 40, false }, { 32, 16, true } };
    for (const case_& c : cases) {
        vector p = at_pixel(c.sx, c.sy);
        EXPECT_FALSE(gr_cull_sphere(&p, 0.1f)) << c.sx << "," << c.sy;
    }
    gr_clip_view_to_rect(false, 16.0f, 12.0f, 48.0f, 36.0f);
    EXPECT_EQ(gr_num_view_planes, planes);  // near plane kept
    for (const case_& c : cases) {
        vector p = at_pixel(c.sx, c.sy);
        EXPECT_EQ(gr_cull_sphere(&p, 0.1f), !c.inside_rect) << c.sx << "," << c.sy;
    }
    vector behind(0.0f, 0.0f, -5.0f);
    EXPECT_TRUE(gr_cull_sphere(&behind, 0.1f));
    gr_clip_view_to_rect(true, 0, 0, 0, 0);
    for (const case_& c : cases) {
        vector p = at_pixel(c.sx, c.sy);
        EXPECT_FALSE(gr_cull_sphere(&p, 0.1f)) << c.sx << "," << c.sy;
    }
    // Parallel projection: the rectangle's planes stand along the view axis.
    look_ahead(false);  // 16 units across: 4 pixels per unit at any depth
    gr_screen_to_ray(&r, 32.0f, 24.0f);
    EXPECT_NEAR(r.direction.z, 1.0f, 1e-6f);
    gr_clip_view_to_rect(false, 16.0f, 12.0f, 48.0f, 36.0f);
    vector left(-5.0f, 0.0f, 50.0f), middle(-3.0f, 0.0f, 50.0f);
    EXPECT_TRUE(gr_cull_sphere(&left, 0.1f));
    EXPECT_FALSE(gr_cull_sphere(&middle, 0.1f));
}

TEST(GrDirect3dClip, LargePoolHandsOutTheLastFreedFirst)
{
    gr_direct3d_clip_reset_large_pool();
    std::vector<gr_vertex_multi*> taken;
    for (int i = 0; i < GR_CLIP_POOL_SIZE; i++) {
        taken.push_back(gr_direct3d_clip_alloc_large());
        ASSERT_NE(taken.back(), nullptr);
        EXPECT_EQ(taken.back()->flags, GR_VERTEX_TEMPORARY);
    }
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(std::unique(taken.begin(), taken.end()), taken.end());
    EXPECT_EQ(gr_direct3d_clip_alloc_large(), nullptr);
    EXPECT_EQ(gr_direct3d_clip_large_in_use(), GR_CLIP_POOL_SIZE);
    gr_direct3d_clip_free_large(taken[10]);
    gr_direct3d_clip_free_large(taken[20]);
    EXPECT_EQ(gr_direct3d_clip_alloc_large(), taken[20]);
    EXPECT_EQ(gr_direct3d_clip_alloc_large(), taken[10]);
    gr_vertex_multi stranger{};
    gr_direct3d_clip_free_large(&stranger);  // not of the pool: ignored
    EXPECT_EQ(gr_direct3d_clip_large_in_use(), GR_CLIP_POOL_SIZE);
}

gr_vertex_multi multi(float x, float y, float z, int pairs, float base, uint8_t alpha)
{
    gr_vertex_multi v{};
    v.position.set(x, y, z);
    v.pair_count = pairs;
    for (int j = 0; j < GR_VERTEX_MULTI_PAIRS; j++) {
        v.u[j] = base + static_cast<float>(j);
        v.v[j] = -base - static_cast<float>(j);
    }
    v.r = v.g = v.b = 90;
    v.a = alpha;
    gr_vertex probe;
    probe.position = v.position;
    v.codes = gr_direct3d_clip_code(&probe);
    return v;
}

TEST(GrDirect3dClip, LargePolygonsAreCutWithEveryPairAndDroppedSafely)
{
    gr_direct3d_clip_reset_large_pool();
    // One corner right of x = z: a quadrilateral whose two new corners lie on the plane
    // with all three pairs a third of the way from (0.5, 0, 1) to (2, 0.5, 1).
    gr_vertex_multi v[3] = { multi(0.0f, 0.0f, 1.0f, 3, 0.0f, 0), multi(0.5f, 0.0f, 1.0f, 3, 3.0f, 30),
                             multi(2.0f, 0.5f, 1.0f, 3, 6.0f, 120) };
    gr_vertex_multi* a[gr_clip_list_size(3)] = { &v[0], &v[1], &v[2] };
    gr_vertex_multi* b[gr_clip_list_size(3)];
    gr_clip_codes codes{ 0, 255 };
    for (gr_vertex_multi& x : v) {
        codes.or_codes |= x.codes;
        codes.and_codes &= x.codes;
    }
    int count = 3;
    gr_vertex_multi** out = gr_direct3d_clip_polygon_large(a, b, &count, &codes, GR_CLIP_RGB | GR_CLIP_ALPHA);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(codes.and_codes, 0);
    bool first_edge_seen = false;
    for (int i = 0; i < count; i++) {
        const gr_vertex_multi* n = out[i];
        if (n->flags != GR_VERTEX_TEMPORARY)
            continue;
        EXPECT_FLOAT_EQ(n->position.x, n->position.z);
        EXPECT_EQ(n->pair_count, 3);
        if (n->position.y < 0.2f) {  // on the edge from v[1]
            first_edge_seen = true;
            for (int j = 0; j < 3; j++) {
                EXPECT_NEAR(n->u[j], 3.0f + j + 1.0f, 1e-5f) << j;
                EXPECT_NEAR(n->v[j], -3.0f - j - 1.0f, 1e-5f) << j;
            }
            EXPECT_EQ(n->a, 60);  // 30 + (120 - 30) / 3
        }
    }
    EXPECT_TRUE(first_edge_seen);

    // On the fade plane a new corner keeps the larger alpha and lies exactly on it.
    const float saved_fade = gr_view_fade_scaled;
    gr_view_fade_scaled = 0.5f;
    gr_vertex_multi inside = multi(0.0f, 0.0f, 0.2f, 1, 0.0f, 10), beyond = multi(0.0f, 0.0f, 1.0f, 1, 4.0f, 200);
    gr_vertex_multi* n = gr_direct3d_clip_edge_large(GR_CLIP_FADE, &inside, &beyond, GR_CLIP_ALPHA);
    gr_view_fade_scaled = saved_fade;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->position.z, 0.5f);
    EXPECT_EQ(n->a, 200);
    EXPECT_NEAR(n->u[0], 1.5f, 1e-6f);

    // A pool with one record left cannot make both corners: the polygon is dropped.
    gr_direct3d_clip_reset_large_pool();
    for (int i = 0; i < GR_CLIP_POOL_SIZE - 1; i++)
        gr_direct3d_clip_alloc_large();
    v[2] = multi(2.0f, 0.5f, 1.0f, 3, 6.0f, 120);
    gr_vertex_multi* c[gr_clip_list_size(3)] = { &v[0], &v[1], &v[2] };
    codes = { GR_CLIP_RIGHT, 0 };
    count = 3;
    gr_direct3d_clip_polygon_large(c, b, &count, &codes, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(codes.and_codes, 255);
    EXPECT_EQ(gr_direct3d_clip_alloc_large(), nullptr);

    // A zigzag (not convex) would gain three corners on one plane: it is dropped
    // without writing past lists sized for one more corner per plane.
    gr_direct3d_clip_reset_large_pool();
    gr_vertex_multi zig[6] = { multi(0.0f, 0.0f, 1.0f, 1, 0, 0), multi(2.0f, 0.1f, 1.0f, 1, 0, 0),
                               multi(0.0f, 0.2f, 1.0f, 1, 0, 0), multi(2.0f, 0.3f, 1.0f, 1, 0, 0),
                               multi(0.0f, 0.4f, 1.0f, 1, 0, 0), multi(2.0f, 0.5f, 1.0f, 1, 0, 0) };
    gr_vertex_multi* za[gr_clip_list_size(6)];
    gr_vertex_multi* zb[gr_clip_list_size(6)];
    for (int i = 0; i < 6; i++)
        za[i] = &zig[i];
    codes = { GR_CLIP_RIGHT, 0 };
    count = 6;
    gr_direct3d_clip_polygon_large(za, zb, &count, &codes, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(codes.and_codes, 255);
    // The small clipper drops it the same way.
    gr_direct3d_clip_reset_small_pool();
    gr_vertex small[6];
    gr_vertex* sa[gr_clip_list_size(6)];
    gr_vertex* sb[gr_clip_list_size(6)];
    for (int i = 0; i < 6; i++) {
        small[i] = gr_vertex{};
        small[i].position = zig[i].position;
        small[i].flags = 0;
        gr_direct3d_clip_code(&small[i]);
        sa[i] = &small[i];
    }
    codes = { GR_CLIP_RIGHT, 0 };
    count = 6;
    gr_direct3d_clip_polygon(sa, sb, &count, &codes, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(codes.and_codes, 255);
}

TEST_F(renderer, TextIsWrappedIntoDynStrings)
{
    start();
    int f = gr_font_load("small.fnt");
    ASSERT_EQ(f, 0);
    dyn_string text("AA BB");
    dyn_string first = gr_font_wrap_text(text, 12, f);
    EXPECT_STREQ(first.c_str(), "AA");
    EXPECT_STREQ(text.c_str(), "BB");
    first = gr_font_wrap_text(text, 12, f);
    EXPECT_STREQ(first.c_str(), "BB");
    EXPECT_TRUE(text.is_empty());
    // A new line ends the first part; a text far longer than any line buffer wraps
    // into parts that join back to it.
    text = "A\nBBB";
    EXPECT_STREQ(gr_font_wrap_text(text, 8, f).c_str(), "A");
    EXPECT_STREQ(text.c_str(), "BBB");
    text = "AB\nBA";  // fits whole (the widest line counts): taken whole
    EXPECT_STREQ(gr_font_wrap_text(text, 7, f).c_str(), "AB\nBA");
    EXPECT_TRUE(text.is_empty());
    std::string word_list;
    for (int i = 0; i < 1500; i++)
        word_list += i % 3 == 2 ? ' ' : 'A';
    text = word_list.c_str();
    std::string joined;
    int parts = 0;
    while (!text.is_empty() && parts < 2000) {
        dyn_string part = gr_font_wrap_text(text, 30, f);
        int w, h;
        gr_measure_text(&w, &h, part.c_str(), -1, f);
        EXPECT_LE(w, 30);
        joined += part.c_str();
        parts++;
    }
    std::string no_blanks;
    for (char c : word_list)
        if (c != ' ')
            no_blanks += c;
    std::string joined_no_blanks;
    for (char c : joined)
        if (c != ' ')
            joined_no_blanks += c;
    EXPECT_EQ(joined_no_blanks, no_blanks);
}

// The console handlers under names of the test's own.
console_command g_wfar_command("wfar", "Sets the w far distance", gr_wfar_command);
console_command g_screen_res_command("screen_res", "Sets the screen size", gr_screen_res_command);
console_command g_trilinear_command("trilinear", "Toggles trilinear filtering", gr_direct3d_toggle_trilinear);
console_command g_detail_command("detail_textures", "Toggles detail textures", gr_direct3d_toggle_detail_textures);

// The ring's last n lines, oldest first.
std::vector<std::string> last_lines(int n)
{
    std::vector<std::string> out;
    for (int i = n; i >= 1; i--)
        out.push_back(console_line_text((console_write_index() - i + CONSOLE_NUM_LINES) % CONSOLE_NUM_LINES));
    return out;
}

TEST_F(renderer, ConsoleHandlersOfTheScreenAndTheView)
{
    start(16);
    console_init(false);
    look_ahead();
    using lines = std::vector<std::string>;
    EXPECT_EQ(console_execute("wfar 250.7"), 0);
    EXPECT_EQ(last_lines(1), lines{ "W far set to 250" });
    EXPECT_FLOAT_EQ(gr_wfar, 250.7f);
    EXPECT_EQ(console_execute("wfar far"), -1);
    EXPECT_FLOAT_EQ(gr_wfar, 250.7f);
    // Help prints the usage and, as in every mode, rebuilds the full view's planes.
    vector side = at_pixel(8.0f, 24.0f);
    gr_clip_view_to_rect(false, 16.0f, 12.0f, 48.0f, 36.0f);
    EXPECT_TRUE(gr_cull_sphere(&side, 0.1f));
    EXPECT_EQ(console_execute("help wfar"), 0);
    EXPECT_EQ(last_lines(1), lines{ "Usage: wfar <float>" });
    EXPECT_FALSE(gr_cull_sphere(&side, 0.1f));

    // Without a depth the message names the current one; the size is kept at 32 bits.
    EXPECT_EQ(console_execute("screen_res 32 24"), 0);
    EXPECT_EQ(last_lines(2), (lines{ "Setting screen_res to 32x24, 16 bits per pixel", "success!" }));
    EXPECT_EQ(gr_display.max_w, 32);
    EXPECT_EQ(gr_display.max_h, 24);
    EXPECT_EQ(gr_display.bits_per_pixel, 32);
    // Larger than the back buffer: stored, and the viewport stays on the back buffer.
    EXPECT_EQ(console_execute("screen_res 800 600 24"), 0);
    EXPECT_EQ(last_lines(2), (lines{ "Setting screen_res to 800x600, 24 bits per pixel", "success!" }));
    EXPECT_EQ(gr_display.clip_w, 800);
    EXPECT_EQ(d3d8_contract_errors(), 0) << d3d8_last_contract_error();
    EXPECT_EQ(console_execute("screen_res 0 600"), 0);
    EXPECT_EQ(last_lines(2), (lines{ "Setting screen_res to 0x600, 32 bits per pixel", "failed." }));
    EXPECT_EQ(gr_display.max_w, 800);
    EXPECT_EQ(console_execute("screen_res 640"), -1);
    EXPECT_EQ(last_lines(1), lines{ "Error: Not enough parameters." });
    EXPECT_EQ(console_execute("help screen_res"), 0);
    EXPECT_EQ(last_lines(1), lines{ "Usage: screen_res w h [bits per pixel]" });
    gr_clip_whole_screen();
}

TEST_F(renderer, FilteringTogglesSetTheStagesAndReport)
{
    start();
    console_init(false);
    d3d8_get_settings().record_calls = true;
    auto logged = [](const std::string& line) {
        const std::vector<std::string>& log = d3d8_call_log();
        return std::find(log.begin(), log.end(), line) != log.end();
    };
    auto tss = [](int stage, int state, uint32_t value) {
        return "SetTextureStageState " + std::to_string(stage) + " " + std::to_string(state) + " " +
               std::to_string(value);
    };
    for (int round = 0; round < 2; round++) {
        d3d8_clear_call_log();
        const bool was = gr_direct3d_trilinear != 0;
        EXPECT_EQ(console_execute("trilinear"), 0);
        EXPECT_EQ(gr_direct3d_trilinear != 0, !was);
        EXPECT_EQ(last_lines(1)[0], was ? "Trilinear filtering disabled." : "Trilinear filtering enabled.");
        EXPECT_TRUE(logged(tss(0, D3DTSS_MIPFILTER, was ? D3DTEXF_POINT : D3DTEXF_LINEAR)));

        d3d8_clear_call_log();
        const bool detail = gr_direct3d_detail_textures != 0;
        EXPECT_EQ(console_execute("detail_textures"), 0);
        EXPECT_EQ(last_lines(1)[0], detail ? "Detail textures disabled." : "Detail textures enabled.");
        EXPECT_TRUE(logged(tss(1, D3DTSS_MIPFILTER, detail ? D3DTEXF_NONE : D3DTEXF_LINEAR)));
        EXPECT_TRUE(logged(tss(1, D3DTSS_MIPMAPLODBIAS, detail ? 0u : 0xBFC00000u)));
    }
    // Help changes nothing and says nothing.
    const int index = console_write_index();
    const uint8_t trilinear = gr_direct3d_trilinear, detail = gr_direct3d_detail_textures;
    d3d8_clear_call_log();
    EXPECT_EQ(console_execute("help trilinear"), 0);
    EXPECT_EQ(console_execute("help detail_textures"), 0);
    EXPECT_EQ(console_write_index(), index);
    EXPECT_EQ(gr_direct3d_trilinear, trilinear);
    EXPECT_EQ(gr_direct3d_detail_textures, detail);
    EXPECT_TRUE(d3d8_call_log().empty());
    d3d8_get_settings().record_calls = false;
}

TEST_F(renderer, ConsolePanelSlidesDrawsItsLinesAndBlinks)
{
    start();
    ASSERT_TRUE(gr_font_load_default("panel.fnt"));
    console_init(false);
    console_hide();
    frametime = 1.0f;
    console_draw_3d();  // all the way up: hidden
    ASSERT_FALSE(console_is_animating());
    const color red(255, 0, 0, 255);
    console_output("\n", nullptr);
    console_output("AB\n", &red);
    console_set_input("");

    // Shown, 25 ms into the slide: the panel is 25 high, its background 36 rows.
    console_show();
    frametime = 0.025f;
    timestamp_set_clocks(0, timestamp_realtime_clock());
    console_do_frame(false);  // the renderer's drawer, installed by gr_init
    EXPECT_EQ(console_panel_height(), 25);
    EXPECT_TRUE(console_is_animating());
    std::vector<uint32_t> s = screen();
    const uint32_t background = s[30 * W + 60];
    EXPECT_NE(background, 0u);
    const uint32_t text = s[25 * W + 4];  // the prompt's "]"
    EXPECT_EQ(text, 0xDCDCDCu);
    int prompt_w, prompt_h;
    gr_measure_text(&prompt_w, &prompt_h, "] ", -1, -1);
    const int cursor_x = 4 + prompt_w + 3;
    const bool cursor = s[25 * W + cursor_x] == text;
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            uint32_t want = y <= 35 ? background : 0u;
            bool block = y >= 25 && y <= 28;
            if (block && x >= 4 && x <= 5)
                want = text;  // "]"
            if (block && cursor && x >= cursor_x && x <= cursor_x + 1)
                want = text;  // "_"
            if (y >= 15 && y <= 18 && ((x >= 4 && x <= 5) || (x >= 7 && x <= 8)))
                want = 0xFF0000u;  // the newest ring line "AB" in its own colour
            ASSERT_EQ(s[y * W + x], want) << x << "," << y;
        }
    }
    // The cursor keeps its state for 300 ms of real time, then flips.
    frametime = 0.0f;
    gr_clear_screen();
    console_draw_3d();
    EXPECT_EQ(screen()[26 * W + cursor_x] == text, cursor);
    timestamp_set_clocks(0, timestamp_realtime_clock() + 300);
    gr_set_draw_color(0, 0, 0, 255);
    gr_clear_screen();
    console_draw_3d();
    EXPECT_EQ(screen()[26 * W + cursor_x] == text, !cursor);

    // Hidden, it slides up and then draws nothing at all.
    console_hide();
    frametime = 0.1875f;
    gr_set_draw_color(0, 0, 0, 255);
    gr_clear_screen();
    console_draw_3d();
    EXPECT_EQ(console_panel_height(), 192 - 187);  // hiding starts from the full height
    EXPECT_EQ(screen()[15 * W + 60], background);
    EXPECT_EQ(screen()[16 * W + 60], 0u);
    console_draw_3d();
    EXPECT_EQ(console_panel_height(), -11);
    EXPECT_FALSE(console_is_animating());
    gr_set_draw_color(0, 0, 0, 255);
    gr_clear_screen();
    console_draw_3d();
    for (uint32_t p : screen())
        ASSERT_EQ(p, 0u);
    frametime = 1.0f / 30.0f;
}

// One console line where it is asked for: without a colour in the console's text
// colour, else in the given one.
TEST_F(renderer, ConsoleLineDrawsAtItsPlaceInItsColour)
{
    start();
    ASSERT_TRUE(gr_font_load_default("panel.fnt"));
    gr_set_draw_color(0, 0, 0, 255);
    gr_clear_screen();
    const color blue(0, 0, 255, 255);
    console_draw_line(10, 20, "]", nullptr);
    console_draw_line(30, 40, "]", &blue);
    std::vector<uint32_t> s = screen();
    EXPECT_EQ(s[20 * W + 10], 0xDCDCDCu);
    EXPECT_EQ(s[40 * W + 30], 0x0000FFu);
    EXPECT_EQ(s[20 * W + 9], 0u);
    EXPECT_EQ(s[19 * W + 10], 0u);
}

TEST(GrDirect3dMesh, LevelOfDetailByDistance)
{
    lod_mesh m;
    m.num_levels = 3;
    m.distances[0] = 0.0f;
    m.distances[1] = 10.0f;
    m.distances[2] = 30.0f;
    struct case_ {
        float d;
        int level;
    } cases[] = { { 0.0f, 0 }, { 9.9f, 0 }, { 10.0f, 1 }, { 29.9f, 1 }, { 30.0f, 2 }, { 1e9f, 2 } };
    for (const case_& c : cases)
        EXPECT_EQ(gr_direct3d_pick_lod(&m, c.d), c.level) << c.d;
    m.num_levels = 1;
    EXPECT_EQ(gr_direct3d_pick_lod(&m, 100.0f), 0);
}

TEST(Tarnview, DrawsTheConvertedSampleAndSavesAScreenshot)
{
    tarn::scratch_dir dir;
    q3d::model m;
    m.submeshes.push_back(q3d::cube("box", "box.tga", { 0.0f, 0.0f, 0.0f }, 2.0f, false));
    ASSERT_TRUE(q3d::save(dir / "box.q3d", q3d::write_model(m)));
    ASSERT_TRUE(q3d::save(dir / "box.tga", q3d::write_tga(16, 16, false, 200, 60, 40, 255)));
    tarn::run_result r = tarn::run(tarn::program_path("grindlor"), { "box.q3d" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The converter starts no renderer: no device file.
    EXPECT_FALSE(tarn::file_exists(dir / "thd3d.id"));
    for (const char* shot : { "view.tga", "view.jpg" }) {
        r = tarn::run(tarn::program_path("tarnview"),
                      { "box.q3m", "--size", "80x60", "--distance", "4", "--yaw", "30", "--shot", shot }, dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    const std::string convert = tarn::find_tool("convert-im6.q16");
    if (convert.empty())
        TARN_ORACLE_MISSING("ImageMagick (convert-im6.q16) is not installed");
    r = tarn::run(convert, { "view.tga", "-auto-orient", "rgb:view.rgb" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string rgb = tarn::read_file(dir / "view.rgb");
    ASSERT_EQ(rgb.size(), 80u * 60u * 3u);
    // The box fills the middle in its texture's hue; the corner keeps the background.
    const uint8_t* centre = reinterpret_cast<const uint8_t*>(rgb.data()) + (30 * 80 + 40) * 3;
    const uint8_t* corner = reinterpret_cast<const uint8_t*>(rgb.data());
    EXPECT_GT(centre[0], centre[1] + 20);
    EXPECT_GT(centre[0], centre[2] + 20);
    EXPECT_EQ(corner[0], 32);
    EXPECT_EQ(corner[1], 36);
    EXPECT_EQ(corner[2], 48);
    EXPECT_TRUE(tarn::file_exists(dir / "view.jpg"));
    r = tarn::run(tarn::program_path("tarnview"), { "missing.q3m" }, dir.path());
    EXPECT_EQ(r.exit_code, 1);
}

} // namespace
