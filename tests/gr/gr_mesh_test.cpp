// The mesh renderer through the real programs: a render chunk larger than the shared
// index buffer is drawn in batches; a block crossing the view is clipped in clip mode
// and loses its faces beyond the guard band in guard-band mode; overlays draw again.
#include "platform/d3d8/d3d8.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/geom/lod_mesh.h"
#include "qsdk/geom/mesh_bytes.h"
#include "qsdk/geom/mesh_format.h"
#include "g_solid/g_solid.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "tests/support/q3d_writer.h"
#include "tests/gr/gr_scene.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The model of 3,960 faces in one texture converts into one chunk of more indices
// than the shared index buffer holds; the view shows it over the whole middle.
TEST(GrMesh, ChunkLargerThanTheIndexBufferIsDrawnInBatches)
{
    tarn::scratch_dir dir;
    q3d::model m;
    m.submeshes.push_back(gr_scene::grid_submesh(44, 45, "grid.tga"));
    ASSERT_EQ(m.submeshes[0].faces.size(), 3960u);
    ASSERT_TRUE(q3d::save(dir / "grid.q3d", q3d::write_model(m)));
    ASSERT_TRUE(q3d::save(dir / "grid.tga", q3d::write_tga(16, 16, false, 200, 60, 40, 255)));
    tarn::run_result r = tarn::run(tarn::program_path("grindlor"), { "grid.q3d" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    r = tarn::run(tarn::program_path("tarnview"),
                  { "grid.q3m", "--size", "80x60", "--distance", "4", "--shot", "view.tga" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string tga = tarn::read_file(dir / "view.tga");
    ASSERT_GT(tga.size(), 18u);
    // Decode the run-length picture by hand (24-bit, rows from the bottom).
    std::vector<uint8_t> rgb;
    size_t at = 18 + static_cast<uint8_t>(tga[0]);
    while (at < tga.size() && rgb.size() < 80u * 60u * 3u) {
        uint8_t head = static_cast<uint8_t>(tga[at++]);
        int count = (head & 0x7F) + 1;
        for (int i = 0; i < count && at + 2 < tga.size() + 1; i++) {
            size_t from = (head & 0x80) ? at : at + static_cast<size_t>(i) * 3;
            rgb.push_back(static_cast<uint8_t>(tga[from + 2]));
            rgb.push_back(static_cast<uint8_t>(tga[from + 1]));
            rgb.push_back(static_cast<uint8_t>(tga[from]));
        }
        at += (head & 0x80) ? 3 : static_cast<size_t>(count) * 3;
    }
    ASSERT_EQ(rgb.size(), 80u * 60u * 3u);
    int covered = 0;
    for (size_t p = 0; p < rgb.size(); p += 3)
        covered += rgb[p] > rgb[p + 1] + 20 ? 1 : 0;
    // The grid fills a square in the middle; faces past the first 3,333 lie in its
    // top half, so both halves of the square must be there.
    const uint8_t* top = rgb.data() + (20 * 80 + 40) * 3;
    const uint8_t* bottom = rgb.data() + (40 * 80 + 40) * 3;
    EXPECT_GT(covered, 400);
    EXPECT_GT(top[0], top[1] + 20);
    EXPECT_GT(bottom[0], bottom[1] + 20);
}

// The grid seen from 2 units away fills more than the screen. In clip mode it is cut
// at the screen's sides and covers all of it; in guard-band mode with a guard band no
// larger than the screen every face reaching past it is dropped, leaving a margin; an
// overlay draws every chunk once more.
TEST(GrMesh, ClipModeGuardBandAndOverlays)
{
    constexpr int W = 64, H = 48;
    tarn::scratch_dir dir;
    dir.enter();
    q3d::model m;
    m.submeshes.push_back(gr_scene::grid_submesh(8, 8, "grid.tga"));
    ASSERT_TRUE(q3d::save(dir / "grid.q3d", q3d::write_model(m)));
    ASSERT_TRUE(q3d::save(dir / "grid.tga", q3d::write_tga(16, 16, false, 200, 60, 40, 255)));
    tarn::run_result r = tarn::run(tarn::program_path("grindlor"), { "grid.q3d" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_GE(gr_scene::start(W, H), 0);
    lod_mesh* lod = gr_scene::read_render_block(dir / "grid.q3m", MESH_ID_TH3D);
    ASSERT_NE(lod, nullptr);
    const int texture = bm_load("grid.tga");
    ASSERT_GE(texture, 0);
    int32_t textures[256];
    std::fill(std::begin(textures), std::end(textures), texture);
    matrix view{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    vector eye(0.0f, 0.0f, -0.8f);
    auto draw = [&](uint32_t flags, int overlay) {
        gr_set_draw_color(0, 0, 0, 255);
        gr_clear_screen();
        gr_setup_view(&view, &eye, 90.0f, true, true);
        mesh_render_info info;
        info.flags = flags | MESH_RENDER_KEEP_AMBIENT;
        info.ambient_r = info.ambient_g = info.ambient_b = 255;
        info.textures = textures;
        info.overlay0 = overlay;
        gr_direct3d_render_lod_mesh(lod, &zero_vector, &identity_matrix, &info);
        std::vector<uint8_t> raw(W * H * 4);
        EXPECT_EQ(gr_read_screen(0, 0, W, H, raw.data()), BM_FORMAT_32BIT);
        int covered = 0;
        for (int i = 0; i < W * H; i++)
            covered += raw[4 * i + 2] > 40 ? 1 : 0;
        return covered;
    };
    // The card's guard band is usable and projections are clamped (whatever the card
    // of an earlier start left behind).
    const uint8_t bad_guard_band = gr_direct3d_bad_guard_band, clamp = gr_direct3d_clamp_projection;
    gr_direct3d_bad_guard_band = 0;
    gr_direct3d_clamp_projection = 1;
    const D3DCAPS8 caps = gr_direct3d_caps;
    gr_direct3d_caps.GuardBandLeft = 0.0f;
    gr_direct3d_caps.GuardBandTop = 0.0f;
    gr_direct3d_caps.GuardBandRight = static_cast<float>(W);
    gr_direct3d_caps.GuardBandBottom = static_cast<float>(H);
    const int clipped = draw(MESH_RENDER_CROSSES_VIEW, -1);
    const int guarded = draw(0, -1);
    EXPECT_GE(clipped, (W - 1) * (H - 1));
    EXPECT_LT(guarded, clipped - W);
    EXPECT_GT(guarded, 0);
    // With the device's own wide guard band nothing is lost.
    gr_direct3d_caps = caps;
    EXPECT_GE(draw(0, -1), (W - 1) * (H - 1));
    d3d8_get_settings().record_calls = true;
    d3d8_clear_call_log();
    draw(MESH_RENDER_CROSSES_VIEW, -1);
    int plain = 0;
    for (const std::string& line : d3d8_call_log())
        plain += line.rfind("DrawIndexedPrimitive", 0) == 0 ? 1 : 0;
    d3d8_clear_call_log();
    draw(MESH_RENDER_CROSSES_VIEW, texture);
    int overlaid = 0;
    for (const std::string& line : d3d8_call_log())
        overlaid += line.rfind("DrawIndexedPrimitive", 0) == 0 ? 1 : 0;
    d3d8_get_settings().record_calls = false;
    EXPECT_GT(plain, 0);
    EXPECT_EQ(overlaid, 2 * plain);
    gr_direct3d_bad_guard_band = bad_guard_band;
    gr_direct3d_clamp_projection = clamp;
    lod_mesh_free(lod);
    gr_scene::stop();
}

} // namespace

namespace {

// The key and fill lights of a mesh in the identity light frame over the level's
// ambient colour times 255; no relevant lights, so the dynamic light is dark. The
// same vertices under two level ambients.
TEST(GrMesh, KeyFillAndAmbientLightAVertex)
{
    mesh_render_info info;
    info.flags = MESH_RENDER_KEEP_AMBIENT;
    info.ambient_r = info.ambient_g = info.ambient_b = 100;
    vector at(0.0f, 0.0f, 0.0f);
    struct case_ {
        float level_ambient;
        vector normal;
        uint8_t channel;
    } cases[] = {
        { 0.5f, vector(0.45584f, 0.56980f, 0.68377f), 255 },   // full key light: held at 255
        { 0.5f, vector(-0.45584f, -0.56980f, -0.68377f), 210 }, // 127.5 + 130.5 x 0.63306 (fill)
        { 0.5f, vector(1.0f, 0.0f, 0.0f), 187 },                // 127.5 + 130 x 0.45584
        { 0.2f, vector(-0.45584f, -0.56980f, -0.68377f), 134 }, // 51 + 130.5 x 0.63306
        { 0.2f, vector(1.0f, 0.0f, 0.0f), 110 },                // 51 + 130 x 0.45584
        { 0.0f, vector(0.0f, -1.0f, 0.0f), 29 },                // 130.5 x 0.22222
    };
    for (const case_& c : cases) {
        g_light_set_ambient(c.level_ambient, c.level_ambient, c.level_ambient);
        gr_direct3d_setup_mesh_lights(&info, &at, &identity_matrix);
        vector dirs[3], colours[3], ambient;
        gr_direct3d_mesh_light_state(dirs, colours, &ambient);
        EXPECT_FLOAT_EQ(ambient.x, c.level_ambient * 255.0f);
        EXPECT_FLOAT_EQ(colours[0].x, 130.0f);         // 1.3 x 100
        EXPECT_FLOAT_EQ(colours[1].x, 0.5625f * 232.0f);  // 0.5625 x (L + r), L = 132
        EXPECT_EQ(colours[2].x, 0.0f);
        EXPECT_EQ(dirs[2].length_squared(), 0.0f);
        uint8_t out[3];
        gr_direct3d_light_mesh_vertex(&info, out, &c.normal);
        EXPECT_EQ(out[0], c.channel) << c.level_ambient << " " << c.normal.x;
        EXPECT_EQ(out[0], out[2]);
    }
    g_light_set_ambient(1.0f, 1.0f, 1.0f);
}

} // namespace
