// Effect drawing on the software device: a particle's size follows its fade-in, a
// particle at the end of its life is not drawn, and tarnview draws an effect part-way
// through. Lightning strands, boxes and planes cover what their shapes cover.
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/geom/anim_fx.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "tests/support/q3d_writer.h"
#include "tests/gr/gr_scene.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int W = 64, H = 48;

int drawn_pixels()
{
    std::vector<uint8_t> raw(W * H * 4);
    EXPECT_EQ(gr_read_screen(0, 0, W, H, raw.data()), BM_FORMAT_32BIT);
    int n = 0;
    for (int i = 0; i < W * H; i++)
        n += raw[4 * i] > 128 ? 1 : 0;
    return n;
}

TEST(GrEffects, ParticleSizeFollowsItsFadeInAndEndsWithItsLife)
{
    tarn::scratch_dir dir;
    dir.enter();
    ASSERT_GE(gr_scene::start(W, H), 0);
    {
        anim_fx fx;
        fx.num_materials = 1;
        fx.materials.reset(new material[1]);
        fx.materials[0].kind = MATERIAL_KIND_ONE_MAP;
        fx_particle_emitter e;
        e.owner = &fx;
        e.capacity = 1;
        e.material = 0;
        e.flags = FX_EMITTER_FULL_BRIGHT;
        e.shrink_birth = 0.1f;
        e.shrink_death = 0.9f;
        fx_particle_emitter_instance inst;
        inst.element = &e;
        inst.particles.reset(new particle[1]);
        inst.size = 1.0f;
        inst.opacity = 1.0f;
        particle& p = inst.particles[0];
        p.position.set(0.0f, 0.0f, 8.0f);
        p.life = 1.0f;
        matrix m{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
        vector eye(0.0f, 0.0f, 0.0f);
        // A billboard of radius r at depth 8 in this view is 8 r pixels across.
        struct case_ {
            float age;
            int lo, hi;
        } cases[] = { { 0.05f, 40, 90 }, { 0.5f, 200, 300 }, { 1.0f, 0, 0 }, { -1.0f, 0, 0 } };
        for (const case_& c : cases) {
            gr_set_draw_color(0, 0, 0, 255);
            gr_clear_screen();
            gr_setup_view(&m, &eye, 90.0f, true, true);
            p.age = c.age;
            gr_render_particle(&inst, 0, 0.0f);
            gr_direct3d_batch_flush();
            int n = drawn_pixels();
            EXPECT_GE(n, c.lo) << c.age;
            EXPECT_LE(n, c.hi) << c.age;
        }
    }
    gr_scene::stop();
}

// Columns of the screen holding a drawn pixel (a steady strand is drawn at half
// brightness).
std::vector<int> drawn_columns()
{
    std::vector<uint8_t> raw(W * H * 4);
    EXPECT_EQ(gr_read_screen(0, 0, W, H, raw.data()), BM_FORMAT_32BIT);
    std::vector<int> cols;
    for (int x = 0; x < W; x++) {
        bool any = false;
        for (int y = 0; y < H; y++)
            any = any || raw[4 * (static_cast<size_t>(y) * W + x)] > 64;
        if (any)
            cols.push_back(x);
    }
    return cols;
}

// The view at the origin looking along +z, 90 degrees across: at depth 8 one unit is
// 4 pixels.
TEST(GrEffects, LightningBoxesAndPlanes)
{
    tarn::scratch_dir dir;
    dir.enter();
    ASSERT_GE(gr_scene::start(W, H), 0);
    ASSERT_TRUE(q3d::save(dir / "white.tga", q3d::write_tga(8, 8, false, 255, 255, 255, 255)));
    const int white = bm_load("white.tga");
    ASSERT_GE(white, 0);
    matrix m{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    vector eye(0.0f, 0.0f, 0.0f);
    auto clear = [&] {
        gr_set_draw_color(0, 0, 0, 255);
        gr_clear_screen();
        gr_setup_view(&m, &eye, 90.0f, true, true);
    };
    // A vertical strand at x = 2 through a bend at x = 3: lines without a bitmap.
    const vector bend[1] = { { 3.0f, 0.0f, 8.0f } };
    gr_lightning bolt;
    bolt.colour = color(255, 255, 255, 255);
    bolt.width = 1.0f;
    bolt.strands[0].life = 0.0f;  // drawn as lines all the same
    bolt.strands[0].start.set(2.0f, -4.0f, 8.0f);
    bolt.strands[0].end.set(2.0f, 4.0f, 8.0f);
    bolt.strands[0].points = bend;
    bolt.strands[0].point_count = 1;
    clear();
    gr_render_fx_lightning(&bolt, nullptr, true);
    gr_direct3d_batch_flush();
    std::vector<int> cols = drawn_columns();
    ASSERT_FALSE(cols.empty());
    EXPECT_GE(cols.front(), W / 2 + 6);
    EXPECT_LE(cols.back(), W / 2 + 14);
    // With a bitmap, a strand without life is not drawn; with life it is a strip.
    bolt.bitmap = white;
    clear();
    gr_render_fx_lightning(&bolt, nullptr, true);
    gr_direct3d_batch_flush();
    EXPECT_TRUE(drawn_columns().empty());
    bolt.strands[0].life = 1.0f;
    bolt.colour = color(255, 255, 255, 255);
    clear();
    gr_render_fx_lightning(&bolt, nullptr, true);
    gr_direct3d_batch_flush();
    EXPECT_FALSE(drawn_columns().empty());

    // A plane of 2 x 2 at depth 8 to the left: 8 pixels across.
    gr_fx_plane plane;
    plane.bitmap = white;
    plane.position.set(-4.0f, 0.0f, 8.0f);
    const float quad[4][2] = { { -1, -1 }, { 1, -1 }, { 1, 1 }, { -1, 1 } };
    for (int i = 0; i < 4; i++)
        plane.corners[i] = { vector(quad[i][0], quad[i][1], 0.0f), quad[i][0] * 0.5f + 0.5f, quad[i][1] * 0.5f + 0.5f };
    for (int side = 0; side < 2; side++) {
        clear();
        if (side)
            std::swap(plane.corners[1], plane.corners[3]);  // the other winding
        gr_render_fx_plane(&plane);
        gr_direct3d_batch_flush();
        cols = drawn_columns();
        ASSERT_FALSE(cols.empty());
        EXPECT_NEAR(cols.front(), W / 2 - 20, 1);
        EXPECT_NEAR(cols.back(), W / 2 - 12, 1);
    }

    // A unit cube (2 across) to the right, turned a little: every face of it given.
    gr_fx_box box;
    box.bitmap = white;
    box.position.set(4.0f, 0.0f, 8.0f);
    gr_scene::make_cube(&box, 1.0f);
    clear();
    gr_render_fx_box(&box, 255);
    gr_direct3d_batch_flush();
    cols = drawn_columns();
    ASSERT_FALSE(cols.empty());
    // From x = 3 at the far depth 9 (about 10.7 pixels right of the middle) to x = 5 at
    // the near depth 7 (about 22.9).
    EXPECT_NEAR(cols.front(), W / 2 + 11, 1);
    EXPECT_NEAR(cols.back(), W / 2 + 23, 1);
    // A corner outside the box's eight is left out.
    box.triangles[0][0].corner = 9;
    clear();
    gr_render_fx_box(&box, 255);
    gr_direct3d_batch_flush();
    EXPECT_FALSE(drawn_columns().empty());

    gr_scene::stop();
}

TEST(Tarnview, DrawsAnEffectPartWayThrough)
{
    tarn::scratch_dir dir;
    tarn::run_result r = tarn::run(tarn::program_path("qfx_sample"), { "." }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = tarn::run(tarn::program_path("tarnview"),
                  { "fountain.qfx", "--time", "0.5", "--size", "64x48", "--distance", "6", "--shot", "fx.tga" },
                  dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Something besides the clear colour was drawn.
    EXPECT_EQ(r.out.find(" 0 pixels"), std::string::npos) << r.out;
}

} // namespace
