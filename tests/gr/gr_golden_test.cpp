// Golden frames of the room renderer against llvmpipe: a grey room lit by a dynamic
// light (the base pass and the light's additive pass) drawn by our device and by the
// peer from the same captured calls.
#include "g_solid/g_light.h"
#include "g_solid/g_render_api.h"
#include "g_solid/g_solid.h"
#include "platform/d3d8/d3d8.h"
#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "qsdk/gr/gr_view.h"
#include "qsdk/qfile/qfile.h"
#include "tests/gr/gr_golden.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int W = 160, H = 120;

// One room of 10 x 10 x 10 at the origin, its walls facing inwards.
g_solid* box_room()
{
    auto* s = new g_solid;
    g_face_attributes attr;
    static const int sides[6][4] = { { 0, 1, 3, 2 }, { 4, 5, 7, 6 }, { 0, 1, 5, 4 },
                                     { 2, 3, 7, 6 }, { 0, 2, 6, 4 }, { 1, 3, 7, 5 } };
    auto* room = new g_room(s, vector(0, 0, 0), vector(10, 10, 10));
    vector c[8];
    for (int i = 0; i < 8; i++)
        c[i] = vector(i & 1 ? 10.0f : 0.0f, i & 2 ? 10.0f : 0.0f, i & 4 ? 10.0f : 0.0f);
    const vector mid(5.0f, 5.0f, 5.0f);
    for (const auto& side : sides) {
        g_face* f = s->add_face(attr);
        for (int i = 0; i < 4; i++) {
            vector p = c[side[i]];
            f->add_corner(s->find_or_add_vertex(p, nullptr), p.x * 0.1f, p.z * 0.1f, 0, 0);
        }
        f->compute_plane(nullptr);
        if (f->pl.distance(mid) < 0.0f)
            f->reverse();
        room->add_face(f);
    }
    room->rebuild_tree();
    s->compute_bounds();
    return s;
}

class golden_rooms : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        if (!gr_golden::peer_ready(&reason))
            TARN_ORACLE_MISSING("no Mesa llvmpipe here: " << reason);
        dir_.enter();
        char cwd[1024];
        ASSERT_NE(_getcwd(cwd, sizeof cwd), nullptr);
        file_init(cwd, false);
        file_set_root_path_id(file_add_path("", ".tga", 0));
        bm_init();
        d3d8_reset_settings();
        gr_direct3d_install();
        gr_init(W, H, 32, GR_DIRECT3D_REQUEST, GR_FULL_SCREEN, nullptr, 0, 0, -1, -1);
        ASSERT_EQ(g_render_alloc_buffer(4 << 20), 0);
        ready_ = true;
    }
    void TearDown() override
    {
        if (!ready_)
            return;
        g_light_reset_all();
        g_render_untextured = 0;
        g_render_free_buffer();
        gr_shutdown();
        bm_close();
        file_shutdown();
        d3d8_reset_settings();
    }
    void look(const vector& eye, const vector& forward)
    {
        matrix m;
        m.set_from_direction(forward);
        gr_set_draw_color(0x10, 0x20, 0x30, 255);
        gr_clear_screen();
        gr_setup_view(&m, &eye, 90.0f, true, true);
    }
    tarn::scratch_dir dir_;
    bool ready_ = false;
};

TEST_F(golden_rooms, DynamicLightPassOverAGreyRoom)
{
    std::unique_ptr<g_solid> s(box_room());
    g_room* list[1] = { s->rooms.at(0) };
    g_light_reset_all();
    g_render_untextured = 1;
    const vector at(3.0f, 4.0f, 8.5f);
    ASSERT_GE(g_light_create_point(&at, 5.0f, 1.0f, 0.9f, 0.5f, 0.25f, true, 0, 0), 0);
    gr_golden::start();
    look(vector(6.0f, 5.0f, 1.0f), vector(-0.2f, -0.1f, 1.0f));
    gr_direct3d_render_rooms(s.get(), list, 1);
    gr_golden::frame f = gr_golden::finish("dynamic-light");
    EXPECT_GE(f.draws, 2);
    EXPECT_LE(f.apart * 200, f.pixels) << f.describe();
}

} // namespace
