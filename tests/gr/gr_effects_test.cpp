// Effect drawing on the software device: a particle's size follows its fade-in, a
// particle at the end of its life is not drawn, and tarnview draws an effect part-way
// through.
#include "platform/d3d8/d3d8.h"
#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/geom/anim_fx.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "qsdk/qfile/qfile.h"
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
    char cwd[1024];
    ASSERT_NE(_getcwd(cwd, sizeof cwd), nullptr);
    file_init(cwd, false);
    file_set_root_path_id(file_add_path("", ".tga", 0));
    bm_init();
    d3d8_reset_settings();
    gr_direct3d_install();
    gr_init(W, H, 32, GR_DIRECT3D_REQUEST, GR_FULL_SCREEN, nullptr, 0, 0, -1, -1);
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
    gr_shutdown();
    bm_close();
    file_shutdown();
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
