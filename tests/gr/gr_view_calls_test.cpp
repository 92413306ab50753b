// The view's further calls on the software device: every view plane culls a box and a
// point beyond it (plain, masked, local and box-in-view), the user clip plane, plane
// selection for a sphere, fog and depth helpers, the point sort, the frame timer's
// limits and pause, the mode and bump answers, runtime loading failures, the
// whole-screen viewport and the channel masks of a pixel format.
#include "platform/d3d8/d3d8.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "qsdk/gr/gr_3d.h"
#include "qsdk/qfile/qfile.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <unistd.h>

namespace {

constexpr int W = 64, H = 48;

class view_calls : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_.enter();
        char cwd[1024];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        file_init(cwd, false);
        file_set_root_path_id(file_add_path("", ".tga", 0));
        bm_init();
        d3d8_reset_settings();
        d3d8_clear_contract_errors();
        gr_direct3d_install();
    }
    void TearDown() override
    {
        gr_clear_user_clip_plane();
        gr_set_far_clip(0.0f);
        gr_shutdown();
        EXPECT_EQ(d3d8_contract_errors(), 0) << d3d8_last_contract_error();
        bm_close();
        file_shutdown();
        d3d8_reset_settings();
    }
    void start()
    {
        gr_init(W, H, 32, GR_DIRECT3D_REQUEST, GR_FULL_SCREEN, nullptr, 0, 0, -1, -1);
    }
    // Camera at the origin looking along +z, 90 degrees, far clip at 100.
    void look_ahead()
    {
        matrix m{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
        vector eye(0.0f, 0.0f, 0.0f);
        gr_setup_view(&m, &eye, 90.0f, true, true);
        gr_set_far_clip(100.0f);
    }
    tarn::scratch_dir dir_;
};

// A point well inside the view, and boxes of half size 0.1 moved along one plane's
// normal: past it (outside), onto it (crossing) or not at all (inside).
const vector INSIDE(0.0f, 0.0f, 8.0f);

void box_at(const vector& c, vector* min, vector* max)
{
    *min = c - vector(0.1f, 0.1f, 0.1f);
    *max = c + vector(0.1f, 0.1f, 0.1f);
}

vector beyond(const gr_view_plane& vp, float extra)
{
    return INSIDE + vp.p.normal * (-vp.p.distance(INSIDE) + extra);
}

TEST_F(view_calls, EveryViewPlaneCullsWhatLiesBeyondIt)
{
    start();
    look_ahead();
    // Left, right, bottom, top, the near plane through the eye and the far plane.
    ASSERT_EQ(gr_num_view_planes, 6);
    uint8_t kinds_seen = 0;
    const uint32_t all = (1u << gr_num_view_planes) - 1;
    for (int i = 0; i < gr_num_view_planes; i++) {
        const gr_view_plane& vp = gr_view_planes[i];
        kinds_seen |= vp.kind;
        SCOPED_TRACE(static_cast<int>(vp.kind));
        vector min, max;
        box_at(beyond(vp, 1.0f), &min, &max);
        EXPECT_TRUE(gr_cull_box(&min, &max));
        EXPECT_EQ(gr_box_in_view(&min, &max), 1);
        uint32_t mask = all;
        EXPECT_TRUE(gr_cull_box_masked(&min, &max, &mask));
        // The side planes all pass through the eye, so what lies behind it or on the
        // near plane is beyond or on every one of them: the near plane is tested alone
        // above. For the others, without that plane's bit the masked test does not see
        // the box, and a box on the plane crosses that plane only.
        if (vp.kind != GR_CLIP_BEHIND) {
            mask = all & ~(1u << i);
            EXPECT_FALSE(gr_cull_box_masked(&min, &max, &mask));
            EXPECT_EQ(mask, 0u);
            box_at(beyond(vp, 0.0f), &min, &max);
            EXPECT_FALSE(gr_cull_box(&min, &max));
            EXPECT_EQ(gr_box_in_view(&min, &max), 0);
            mask = all;
            EXPECT_FALSE(gr_cull_box_masked(&min, &max, &mask));
            EXPECT_EQ(mask, 1u << i);
        }
        // A point beyond the plane has that plane's clip code, the one inside none.
        gr_vertex v;
        vector p = beyond(vp, 0.5f);
        EXPECT_EQ(gr_rotate_point(&v, &p) & vp.kind, vp.kind);
        // A sphere crossing the plane keeps it among the active planes.
        gr_select_planes_for_sphere(&p, 1.0f);
        bool kept = false;
        for (int k = 0; k < gr_num_active_planes; k++)
            kept = kept || gr_active_planes[k].kind == vp.kind;
        EXPECT_TRUE(kept);
    }
    EXPECT_EQ(kinds_seen, GR_CLIP_LEFT | GR_CLIP_RIGHT | GR_CLIP_BOTTOM | GR_CLIP_TOP | GR_CLIP_BEHIND | GR_CLIP_FAR);
    vector min, max;
    box_at(INSIDE, &min, &max);
    EXPECT_EQ(gr_box_in_view(&min, &max), -1);
    uint32_t mask = all;
    EXPECT_FALSE(gr_cull_box_masked(&min, &max, &mask));
    EXPECT_EQ(mask, 0u);
    mask = 0;
    box_at(vector(0.0f, 0.0f, -50.0f), &min, &max);
    EXPECT_FALSE(gr_cull_box_masked(&min, &max, &mask));  // a mask of 0 never culls
    EXPECT_EQ(mask, 0u);
    gr_select_planes_for_sphere(&INSIDE, 0.5f);
    EXPECT_EQ(gr_num_active_planes, 0);
    plane planes[GR_MAX_VIEW_PLANES];
    uint8_t kinds[GR_MAX_VIEW_PLANES];
    ASSERT_EQ(gr_get_view_planes(planes, kinds), 6);
    EXPECT_EQ(kinds[0], gr_view_planes[0].kind);
    EXPECT_EQ(planes[5].d, gr_view_planes[5].p.d);
    // A screen rectangle without area (a room never seen through a portal) leaves the
    // planes as they are.
    const float empty[3][4] = { { 10, 10, 10, 20 }, { 0, 0, 0, 0 }, { 20, 5, 10, 30 } };
    for (const float* r : empty) {
        gr_clip_view_to_rect(false, r[0], r[1], r[2], r[3]);
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(gr_view_planes[i].p.normal.x, planes[i].normal.x);
            EXPECT_EQ(gr_view_planes[i].p.d, planes[i].d);
        }
    }
}

TEST_F(view_calls, LocalBoxesAndInstancePlanesAgreeWithTheWorld)
{
    start();
    look_ahead();
    // A box given in a frame turned a quarter round y and moved: the same box as in
    // the world, each side of the left plane.
    matrix turn{ { 0, 0, -1 }, { 0, 1, 0 }, { 1, 0, 0 } };  // rows: local axes in world space
    for (float x : { -20.0f, -8.5f, 0.0f }) {
        vector centre(x, 0.0f, 8.0f);
        vector wmin = centre - vector(0.5f, 0.5f, 0.5f), wmax = centre + vector(0.5f, 0.5f, 0.5f);
        vector lmin(-0.5f, -0.5f, -0.5f), lmax(0.5f, 0.5f, 0.5f);
        EXPECT_EQ(gr_cull_box_local(&turn, &centre, &lmin, &lmax), gr_cull_box(&wmin, &wmax)) << x;
    }
    EXPECT_TRUE(gr_cull_box(&static_cast<const vector&>(vector(-20.5f, -0.5f, 7.5f)),
                            &static_cast<const vector&>(vector(-19.5f, 0.5f, 8.5f))));
    // Planes taken into an instance's space cull there as the world planes do here.
    vector at(3.0f, 0.0f, 0.0f);
    ASSERT_TRUE(gr_push_instance(&at, &turn));
    vector world(-20.0f, 0.0f, 8.0f);
    gr_select_planes_for_sphere(&world, 1.0f);
    ASSERT_GE(gr_num_active_planes, 1);
    // The world point in instance space: turn * (world - at).
    vector d = world - at;
    vector local(d.dot(turn.rvec), d.dot(turn.uvec), d.dot(turn.fvec));
    bool outside = false;
    for (int k = 0; k < gr_num_active_planes; k++)
        outside = outside || gr_active_planes[k].p.distance(local) > 0.0f;
    EXPECT_TRUE(outside);
    gr_pop_instance();
}

TEST_F(view_calls, UserClipPlaneCodesTheCutSide)
{
    start();
    look_ahead();
    vector point(0.0f, 0.0f, 10.0f), normal(0.0f, 0.0f, 1.0f);
    gr_set_user_clip_plane(&point, &normal);
    ASSERT_TRUE(gr_user_plane_on);
    struct case_ {
        float z;
        bool cut;
    } cases[] = { { 5.0f, true }, { 10.0f, true }, { 15.0f, false } };
    for (const case_& c : cases) {
        gr_vertex v;
        vector p(0.0f, 0.0f, c.z);
        EXPECT_EQ(gr_rotate_point(&v, &p) & GR_CLIP_USER, 0) << c.z;  // the plain codes never carry it
        EXPECT_EQ((gr_clip_code_with_user_plane(&v) & GR_CLIP_USER) != 0, c.cut) << c.z;
        EXPECT_EQ(gr_user_plane_test(&v.position), c.cut) << c.z;
    }
    // A normal far from unit length is ignored: the earlier plane stays.
    vector long_normal(0.0f, 2.0f, 0.0f), short_normal(0.05f, 0.0f, 0.0f);
    gr_set_user_clip_plane(&point, &long_normal);
    gr_set_user_clip_plane(&point, &short_normal);
    EXPECT_EQ(gr_user_plane_normal.z, 1.0f);
    gr_clear_user_clip_plane();
    gr_vertex v;
    vector p(0.0f, 0.0f, 5.0f);
    gr_rotate_point(&v, &p);
    EXPECT_EQ(gr_clip_code_with_user_plane(&v) & GR_CLIP_USER, 0);
}

TEST_F(view_calls, FogDepthAndFacingHelpers)
{
    start();
    look_ahead();
    gr_view_fade_scaled = 10.0f;
    gr_view_far_scaled = 20.0f;
    struct case_ {
        float z;
        int fog;
    } cases[] = { { 0.0f, 255 }, { 10.0f, 255 }, { 12.5f, 191 }, { 15.0f, 127 }, { 20.0f, 0 }, { 30.0f, 0 } };
    for (const case_& c : cases)
        EXPECT_EQ(gr_fog_factor(c.z), c.fog) << c.z;
    EXPECT_FLOAT_EQ(gr_inverse_depth_of_distance(4.0f), 1.0f / (gr_view_zoom * 4.0f));
    vector up(0.0f, 1.0f, 0.0f), below(0.0f, -3.0f, 0.0f), beside(3.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(gr_view_facing_cosine(&up, &below), 1.0f);
    EXPECT_FLOAT_EQ(gr_view_facing_cosine(&up, &beside), 0.0f);
    gr_set_3d_switch(1);
    EXPECT_EQ(gr_get_3d_switch(), 1);
    gr_set_3d_switch(0);
    // Fade marking clears bit 0 and folds the codes.
    gr_vertex a{}, b{};
    a.position.set(0, 0, 5);
    a.codes = GR_CLIP_FADE | GR_CLIP_LEFT;
    b.position.set(0, 0, 11);
    b.codes = GR_CLIP_LEFT | GR_CLIP_TOP;
    gr_vertex* list[2] = { &a, &b };
    gr_clip_codes codes{ 0, 255 };
    uint8_t flag = 0;
    gr_mark_beyond_fade(list, 2, &codes, &flag);
    EXPECT_EQ(a.codes, GR_CLIP_LEFT);
    EXPECT_EQ(codes.or_codes, GR_CLIP_LEFT | GR_CLIP_TOP);
    EXPECT_EQ(codes.and_codes, GR_CLIP_LEFT);
    EXPECT_EQ(flag, 1);
}

TEST(GrPointSort, ComparesWithToleranceAndSortsDescending)
{
    const float o[4] = { 0, 0, 0, 0 }, y5[4] = { 0.002f, 5, 0, 0 }, x[4] = { 0.002f, 0, 0, 0 },
                far_x[4] = { 1, 0, 0, 0 }, behind[4] = { -1, 9, 9, 0 };
    EXPECT_TRUE(gr_point_less(o, y5, true));
    EXPECT_TRUE(gr_point_less(o, x, true));
    EXPECT_FALSE(gr_point_less(x, o, true));
    EXPECT_FALSE(gr_point_less(y5, o, false));
    EXPECT_TRUE(gr_point_less(behind, far_x, false));
    float records[7][4] = { { 3, 0, 0, 1 }, { -2, 0, 0, 2 }, { 7, 0, 0, 3 }, { 0, 0, 0, 4 },
                            { 7, 0, 0, 5 }, { 1, 0, 0, 6 }, { -9, 0, 0, 7 } };
    gr_shell_sort_points(records, 7, false);
    for (int i = 0; i + 1 < 7; i++)
        EXPECT_FALSE(gr_point_less(records[i], records[i + 1], false)) << i;
    EXPECT_EQ(records[0][0], 7.0f);
    EXPECT_EQ(records[6][0], -9.0f);
    float sum = 0;
    for (auto& r : records)
        sum += r[3];
    EXPECT_EQ(sum, 28.0f);  // records moved whole
}

TEST(GrFrameTimer, LimitsPauseAndResume)
{
    frametime_update();  // the first update starts the timer afresh, limits included
    frametime_reset();
    frametime_set_limits(0.2f, 0.01f);
    float lo = 0, hi = 0;
    frametime_get_limits(&lo, &hi);
    EXPECT_FLOAT_EQ(lo, 0.01f);
    EXPECT_FLOAT_EQ(hi, 0.2f);
    frametime_get_limits(nullptr, &hi);  // a null pointer is skipped
    frametime_get_limits(&lo, nullptr);
    frametime_unlimit();
    frametime_get_limits(&lo, &hi);
    EXPECT_FLOAT_EQ(lo, 0.00001f);
    EXPECT_FLOAT_EQ(hi, 10.0f);
    frametime_restore_limits();
    frametime_get_limits(&lo, &hi);
    EXPECT_FLOAT_EQ(lo, 0.01f);
    EXPECT_FLOAT_EQ(hi, 0.2f);
    frametime_update();
    const int frames = frametime_frame_count;
    frametime_pause();
    frametime_pause();
    frametime_update();
    frametime_resume();
    frametime_update();  // still paused once
    EXPECT_EQ(frametime_frame_count, frames);
    frametime_resume();
    frametime_update();
    EXPECT_EQ(frametime_frame_count, frames + 1);
    EXPECT_GE(frametime, 0.01f);
    EXPECT_LE(frametime, 0.2f);
    frametime_reset();
}

TEST_F(view_calls, ModeBumpAndViewportAnswers)
{
    EXPECT_FALSE(gr_bump_env_supported());  // no renderer
    start();
    EXPECT_TRUE(gr_direct3d_mode_available(W, H, 32));
    EXPECT_TRUE(gr_set_screen_res(W, H, 16));
    EXPECT_EQ(gr_display.bits_per_pixel, 32);
    EXPECT_EQ(gr_display.bytes_per_pixel, 4);
    EXPECT_FALSE(gr_bump_env_supported());
    EXPECT_FALSE(gr_set_bump_env(1, 0, 1, 0, 0, 1));
    for (bool inset : { false, true }) {
        gr_direct3d_full_viewport(inset);
        D3DVIEWPORT8 vp{};
        gr_direct3d_device->GetViewport(&vp);
        EXPECT_EQ(vp.X, 0u);
        EXPECT_EQ(vp.Width, static_cast<uint32_t>(W - (inset ? 1 : 0)));
        EXPECT_EQ(vp.Height, static_cast<uint32_t>(H - (inset ? 1 : 0)));
    }
    d3d8_get_settings().record_calls = true;
    d3d8_clear_call_log();
    gr_direct3d_trilinear_on();
    gr_direct3d_trilinear_off();
    const std::vector<std::string>& log = d3d8_call_log();
    auto tss = [](uint32_t value) {
        return "SetTextureStageState 0 " + std::to_string(D3DTSS_MIPFILTER) + " " + std::to_string(value);
    };
    auto on = std::find(log.begin(), log.end(), tss(D3DTEXF_LINEAR));
    auto off = std::find(log.begin(), log.end(), tss(D3DTEXF_POINT));
    EXPECT_TRUE(on != log.end() && off != log.end() && on < off);
    d3d8_get_settings().record_calls = false;
    gr_direct3d_mask_shifts(0xF800, 0x07E0, 0x001F);
    EXPECT_EQ(gr_direct3d_channel_masks[0].shift, 11);
    EXPECT_EQ(gr_direct3d_channel_masks[1].shift, 5);
    EXPECT_EQ(gr_direct3d_channel_masks[2].shift, 0);
    EXPECT_EQ(gr_direct3d_channel_masks[1].bits, 6);
    EXPECT_FLOAT_EQ(gr_direct3d_channel_masks[0].scale, 255.0f / 31.0f);
    EXPECT_FLOAT_EQ(gr_direct3d_channel_masks[1].scale, 255.0f / 63.0f);
}

TEST_F(view_calls, RuntimeLoadFailuresEndWithTheirMessages)
{
    struct case_ {
        const char* setting;
        const char* text;
    } cases[] = { { "no_library", "DirectX 8 not found!" },
                  { "no_entry", "Cannot find d3d entry point!" },
                  { "missing", "Unable to initialize DirectX 8.0!" } };
    for (const case_& c : cases) {
        d3d8_reset_settings();
        ASSERT_TRUE(d3d8_settings_from_text(&d3d8_get_settings(), c.setting));
        std::string text = tarn::expect_fatal([this] { start(); });
        EXPECT_NE(text.find(c.text), std::string::npos) << c.setting << ": " << text;
    }
    d3d8_reset_settings();
    start();
    EXPECT_EQ(gr_direct3d_up, 1);
    d3d8_clear_contract_errors();
}

} // namespace
