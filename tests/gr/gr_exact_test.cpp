// The renderer's draws held to exact values through the device's frame capture: the
// states a face list blends with, the splat coordinates and colours of a dynamic
// light on a face (face by face, batched and in rooms), the layers a batched list
// draws, the decals of the rooms' decal pass, the two weights of a two-map effect
// material, and the depth the device leaves alone while its depth test is off.
// Expected values are worked out by hand from the drawing rules.
#include "g_solid/g_decal.h"
#include "g_solid/g_light.h"
#include "g_solid/g_render_api.h"
#include "g_solid/g_solid.h"
#include "platform/d3d8/d3d8.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/geom/anim_fx.h"
#include "qsdk/geom/lod_mesh.h"
#include "qsdk/geom/mesh.h"
#include "qsdk/geom/mesh_format.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "qsdk/gr/gr_device.h"
#include "qsdk/gr/gr_view.h"
#include "qsdk/os/pool_switch.h"
#include "tests/gr/gr_scene.h"
#include "tests/support/q3d_writer.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int W = 64, H = 48;
using gr_scene::look;

// The 40-byte device vertex as the capture holds it.
struct device_vertex {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
    float u0, v0, u1, v1;
};

std::vector<device_vertex> vertices_of(const d3d8_captured_call& c)
{
    std::vector<device_vertex> out(c.vertices.size() / D3D8_VERTEX_SIZE);
    for (size_t i = 0; i < out.size(); i++)
        std::memcpy(&out[i], &c.vertices[i * D3D8_VERTEX_SIZE], sizeof(device_vertex));
    return out;
}

std::vector<const d3d8_captured_call*> captured_draws()
{
    std::vector<const d3d8_captured_call*> out;
    for (const d3d8_captured_call& c : d3d8_captured().calls)
        if (c.is_draw)
            out.push_back(&c);
    return out;
}

// Light added onto the screen: blending with a destination factor of one, no depth
// written.
bool adds_light(const d3d8_captured_call& c)
{
    const uint32_t* rs = c.render_states;
    return rs[D3DRS_ALPHABLENDENABLE] && rs[D3DRS_DESTBLEND] == D3DBLEND_ONE && !rs[D3DRS_ZWRITEENABLE];
}

// Blended by source alpha over the screen without writing depth (decals).
bool blends_over(const d3d8_captured_call& c)
{
    const uint32_t* rs = c.render_states;
    return rs[D3DRS_ALPHABLENDENABLE] && rs[D3DRS_SRCBLEND] == D3DBLEND_SRCALPHA &&
           rs[D3DRS_DESTBLEND] == D3DBLEND_INVSRCALPHA && !rs[D3DRS_ZWRITEENABLE];
}

class exact_view : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_.enter();
        // The light falloff texture that splats are drawn with.
        ASSERT_TRUE(q3d::save(dir_ / "glograd.tga", q3d::write_tga(16, 16, false, 255, 255, 255, 255)));
        ASSERT_GE(gr_scene::start(W, H, ".tga", "capture"), 0);
        g_render_faces_drawn = 0;
        g_light_reset_all();
        g_light_enable();
        g_light_set_dynamic_enabled(true);
    }
    void TearDown() override
    {
        g_light_clear_relevant();
        g_light_reset_all();
        g_editor_mode = 0;
        gr_scene::stop();
    }
    tarn::scratch_dir dir_;
};

std::vector<g_face*> face_list(g_solid* s)
{
    std::vector<g_face*> faces;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f))
        faces.push_back(f);
    return faces;
}

g_face* far_wall_of(g_solid* s)
{
    for (g_face* f : face_list(s))
        if (f->pl.normal.z < -0.5f)
            return f;
    return nullptr;
}

TEST_F(exact_view, face_list_blends_when_either_alpha_switch_is_set)
{
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    std::vector<g_face*> faces = face_list(s.get());
    struct alpha_case {
        bool a1, a2, blend;
    } cases[] = { { false, false, false }, { true, false, true }, { false, true, true }, { true, true, true } };
    for (const alpha_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a1 << " " << c.a2);
        look(vector(5, 5, 1), vector(0, 0, 1));
        d3d8_clear_capture();
        gr_direct3d_render_faces(s.get(), nullptr, static_cast<int>(faces.size()), faces.data(), c.a1, c.a2);
        gr_direct3d_batch_flush();
        std::vector<const d3d8_captured_call*> draws = captured_draws();
        ASSERT_GE(draws.size(), 1u);
        for (const d3d8_captured_call* d : draws)
            EXPECT_EQ(d->render_states[D3DRS_ALPHABLENDENABLE] != 0, c.blend);
    }
}

// One white light of radius 2 one unit in front of the far wall (z = 10) at
// (4, 5, 9), the solid's only relevant light.
void one_light_before_the_far_wall(g_solid* s)
{
    g_light_reset_all();
    vector at(4.0f, 5.0f, 9.0f);
    ASSERT_GE(g_light_create_point(&at, 2.0f, 1.0f, 1.0f, 1.0f, 1.0f, true, 0, 0), 0);
    g_light_clear_relevant();
    g_light_collect_relevant(s, true, false);
}

// The splat of that light on the far wall. The wall faces -z, so its frame has right
// (-1, 0, 0) and up (0, 1, 0); the light's foot is (4, 5, 10). A corner (x, y, 10)
// gets u = (4 - x) / size + 0.5 and v = (y - 5) / size + 0.5. Seen from (5, 5, 2)
// along +z a corner at x = 0 lies left of the middle and one at y = 0 below it.
void expect_splat(const d3d8_captured_call& c, float size, int colour)
{
    std::vector<device_vertex> vs = vertices_of(c);
    ASSERT_EQ(vs.size(), 4u);
    int seen = 0;
    for (const device_vertex& v : vs) {
        float x = v.x < W / 2 ? 0.0f : 10.0f, y = v.y > H / 2 ? 0.0f : 10.0f;
        seen |= 1 << ((x > 0 ? 1 : 0) + (y > 0 ? 2 : 0));
        EXPECT_NEAR(v.u0, (4.0f - x) / size + 0.5f, 1e-4f) << x << "," << y;
        EXPECT_NEAR(v.v0, (y - 5.0f) / size + 0.5f, 1e-4f) << x << "," << y;
        if (colour >= 0) {
            EXPECT_EQ(v.diffuse, 0xFF000000u | static_cast<uint32_t>(colour * 0x010101)) << std::hex << v.diffuse;
        }
    }
    EXPECT_EQ(seen, 15);
}

// Four corners of the wall projected for a face-by-face call.
void project_corners(g_solid* s, g_face* f)
{
    s->draw_count++;
    g_face_vertex* c = f->first_corner;
    do {
        gr_vertex out{};
        c->vertex->clip_codes = gr_rotate_point(&out, &c->vertex->position);
        c->vertex->view_position = out.position;
        c = c->next;
    } while (c != f->first_corner);
}

TEST_F(exact_view, splat_of_a_light_on_a_lightmapped_face_runs_v_along_the_face_up)
{
    // Face by face: size = 2 x 2 x cos(1 x 1.5707964 / 2) = 2.8284271; strength
    // t = 1 - 1 / 2 = 0.5, colour 0.5 x 255 = 127.5 cut to 127.
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    g_face* wall = far_wall_of(s.get());
    ASSERT_TRUE(wall);
    int lightmap = bm_create(BM_FORMAT_32BIT, 8, 8);
    ASSERT_GE(lightmap, 0);
    g_editor_mode = 1;
    one_light_before_the_far_wall(s.get());
    look(vector(5, 5, 2), vector(0, 0, 1));
    project_corners(s.get(), wall);
    wall->attr.flags |= G_FACE_DYNAMIC_LIGHT;
    d3d8_clear_capture();
    ASSERT_TRUE(gr_direct3d_render_lightmapped_face(s.get(), wall, gr_mode(5, 1, 2, 3, 4, 0), -1, lightmap, 0));
    std::vector<const d3d8_captured_call*> draws = captured_draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_TRUE(adds_light(*draws[1]));
    expect_splat(*draws[1], 2.8284271f, 127);
    bm_release(lightmap);
}

TEST_F(exact_view, batched_list_draws_every_layer_down_to_the_light_splats)
{
    // Batched: the surface (layer 3) first, the splat (layer 0) last; size
    // 2 x 2 x cos(pi / 4) = 2.8284271, strength 255 - 1 x 255 / 2 = 127.5, colour cut
    // to 127.
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    g_face* wall = far_wall_of(s.get());
    ASSERT_TRUE(wall);
    one_light_before_the_far_wall(s.get());
    wall->attr.flags |= G_FACE_DYNAMIC_LIGHT;
    look(vector(5, 5, 2), vector(0, 0, 1));
    d3d8_clear_capture();
    gr_direct3d_render_faces_batched(s.get(), nullptr, 1, &wall, false, false);
    std::vector<const d3d8_captured_call*> draws = captured_draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_FALSE(adds_light(*draws[0]));
    ASSERT_TRUE(adds_light(*draws[1]));
    // The splat's draw names the vertices of every layer; its own are the last four.
    std::vector<device_vertex> all = vertices_of(*draws[1]);
    ASSERT_EQ(draws[1]->indices.size(), 6u);
    d3d8_captured_call splat = *draws[1];
    uint32_t lo = *std::min_element(splat.indices.begin(), splat.indices.end());
    splat.vertices.assign(draws[1]->vertices.begin() + lo * D3D8_VERTEX_SIZE,
                          draws[1]->vertices.begin() + (lo + 4) * D3D8_VERTEX_SIZE);
    expect_splat(splat, 2.8284271f, 127);
    EXPECT_EQ(wall->attr.flags & G_FACE_DYNAMIC_LIGHT, 0u);
}

TEST_F(exact_view, batched_list_on_a_single_stage_card_draws_the_lightmap_layer_first)
{
    // Layers are drawn from 5 down to 0: the lightmap alone (layer 4, opaque) comes
    // before the texture multiplied onto it (layer 3, screen colour times texture).
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    g_face* wall = far_wall_of(s.get());
    ASSERT_TRUE(wall);
    look(vector(5, 5, 2), vector(0, 0, 1));
    const uint8_t multitexture = gr_direct3d_multitexture;
    gr_direct3d_multitexture = 0;
    d3d8_clear_capture();
    gr_direct3d_render_faces_batched(s.get(), nullptr, 1, &wall, false, false);
    gr_direct3d_multitexture = multitexture;
    std::vector<const d3d8_captured_call*> draws = captured_draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0]->render_states[D3DRS_ALPHABLENDENABLE], 0u);
    EXPECT_NE(draws[1]->render_states[D3DRS_ALPHABLENDENABLE], 0u);
    EXPECT_EQ(draws[1]->render_states[D3DRS_SRCBLEND], static_cast<uint32_t>(D3DBLEND_DESTCOLOR));
}

// The rooms renderer's compile buffer, pools that may grow (decals, static lights)
// and an empty decal table for each test; the rooms' compiled data dropped after it.
class exact_rooms_view : public exact_view {
protected:
    void SetUp() override
    {
        exact_view::SetUp();
        ASSERT_EQ(g_render_alloc_buffer(4 << 20), 0);
        pools_ = os_pool_set_overflow_allowed(true);
        g_decal_init();
        saved_frametime_ = frametime;
    }
    void TearDown() override
    {
        frametime = saved_frametime_;
        g_decal_reset();
        g_render_reset_rooms();
        os_pool_set_overflow_allowed(pools_);
        g_render_free_buffer();
        exact_view::TearDown();
    }
    bool pools_ = false;
    float saved_frametime_ = 0.0f;
};

// A 2 x 2 decal pressed onto the far wall (z = 10) of a box room at (5, 5).
g_decal* far_wall_decal(g_solid* s, g_room* room, int bitmap, uint32_t flags)
{
    matrix m;
    m.set_from_fvec(vector(0, 0, 1));
    vector pos(5, 5, 10), size(2, 2, 1);
    return g_decal_create(s, room, nullptr, &pos, &m, &size, bitmap, 255, flags, 0, 1.0f);
}

TEST_F(exact_rooms_view, lightmapped_face_draws_one_pass_per_face_decal_with_its_coordinates_and_alpha)
{
    // Face decal i of 4 x 2 at (5 - i, 5, 10) on the far wall, pressed in along +z:
    // right (1, 0, 0), up (0, 1, 0). Corner (x, y, 10): u = (x - 5 + i + 2) / 4 =
    // (x - 3 + i) / 4 and v = (5 + 1 - y) / 2, which runs 3 .. -2 and so drops
    // floor(-2): (10 - y) / 2. Each decal pass writes those with the diffuse word
    // alpha << 24 | 0xFFFFFF (decal i's alpha tells its pass); the base pass comes
    // first and a light's pass last.
    struct pass_case {
        int decals;
        bool light;
        size_t draws;
    } cases[] = { { 1, false, 2 }, { 3, false, 4 }, { 3, true, 5 } };
    const uint8_t alphas[3] = { 200, 150, 100 };
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    g_face* wall = far_wall_of(s.get());
    ASSERT_TRUE(wall);
    g_room* room = s->rooms.at(0);
    int lightmap = bm_create(BM_FORMAT_32BIT, 8, 8), bitmap = bm_create(BM_FORMAT_32BIT, 8, 8);
    ASSERT_GE(bitmap, 0);
    g_editor_mode = 1;
    for (const pass_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.decals << " decals, light " << c.light);
        std::vector<g_decal*> decals;
        for (int i = 0; i < c.decals; i++) {
            matrix m;
            m.set_from_fvec(vector(0, 0, 1));
            vector pos(5.0f - static_cast<float>(i), 5, 10), size(4, 2, 1);
            decals.push_back(g_decal_create(s.get(), room, nullptr, &pos, &m, &size, bitmap, alphas[i],
                                            G_DECAL_FACE | G_DECAL_KEEP_ORIENTATION, 0, 1.0f));
            ASSERT_TRUE(decals.back());
        }
        ASSERT_NE(wall->attr.flags & G_FACE_HAS_FACE_DECALS, 0u);
        g_light_reset_all();
        g_light_clear_relevant();
        if (c.light) {
            one_light_before_the_far_wall(s.get());
            wall->attr.flags |= G_FACE_DYNAMIC_LIGHT;
        }
        look(vector(5, 5, 2), vector(0, 0, 1));
        project_corners(s.get(), wall);
        d3d8_clear_capture();
        ASSERT_TRUE(gr_direct3d_render_lightmapped_face(s.get(), wall, gr_mode(5, 1, 2, 3, 4, 0), -1, lightmap, 0));
        std::vector<const d3d8_captured_call*> draws = captured_draws();
        ASSERT_EQ(draws.size(), c.draws);
        EXPECT_FALSE(blends_over(*draws[0]));
        std::vector<int> seen;
        for (int k = 1; k <= c.decals; k++) {
            std::vector<device_vertex> vs = vertices_of(*draws[static_cast<size_t>(k)]);
            ASSERT_EQ(vs.size(), 4u);
            seen.push_back(static_cast<int>(vs[0].diffuse >> 24));
            const int i = static_cast<int>(std::find(alphas, alphas + 3, vs[0].diffuse >> 24) - alphas);
            ASSERT_LT(i, c.decals);
            for (const device_vertex& v : vs) {
                float x = v.x < W / 2 ? 0.0f : 10.0f, y = v.y > H / 2 ? 0.0f : 10.0f;
                EXPECT_EQ(v.diffuse & 0xFFFFFFu, 0xFFFFFFu);
                EXPECT_EQ(v.diffuse >> 24, vs[0].diffuse >> 24);
                EXPECT_NEAR(v.u0, (x - 3.0f + static_cast<float>(i)) / 4.0f, 1e-5f) << x << "," << y;
                EXPECT_NEAR(v.v0, (10.0f - y) / 2.0f, 1e-5f) << x << "," << y;
            }
        }
        std::sort(seen.begin(), seen.end());
        std::vector<int> want(alphas, alphas + c.decals);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(seen, want);
        if (c.light) {
            EXPECT_TRUE(adds_light(*draws.back()));
        }
        for (g_decal* d : decals)
            g_decal_free(d);
        g_light_clear_relevant();
    }
    bm_release(bitmap);
    bm_release(lightmap);
}

TEST_F(exact_rooms_view, batched_decal_beyond_the_threshold_is_pulled_toward_the_eye_in_depth_only)
{
    // A decal of its own polygon on the far wall (z = 10), seen along +z from a
    // distance D: view depth z = zoom x D. Threshold t = zoom x 0.5, offset
    // k = zoom x 0.05. Beyond t the vertex's reciprocal w is 1 / (z - k) (times the
    // rhw scale); below t it is 1 / z. The screen position always comes from 1 / z:
    // x' = (x - 5) / D x scale + centre (a 90 degree view).
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    g_face* wall = far_wall_of(s.get());
    ASSERT_TRUE(wall);
    g_room* room = s->rooms.at(0);
    int bitmap = bm_create(BM_FORMAT_32BIT, 8, 8);
    ASSERT_GE(bitmap, 0);
    look(vector(5, 5, 2), vector(0, 0, 1));
    const float zoom = gr_view_zoom;
    struct depth_case {
        const char* name;
        float distance;  // of the wall from the eye
        float half;   // half the decal's side
        bool pulled;
    } cases[] = { { "far", 8.0f, 1.0f, true }, { "near", 0.4f, 0.05f, false } };
    for (const depth_case& c : cases) {
        SCOPED_TRACE(c.name);
        matrix m;
        m.set_from_fvec(vector(0, 0, 1));
        vector pos(5, 5, 10), size(2 * c.half, 2 * c.half, 1);
        g_decal* d = g_decal_create(s.get(), room, nullptr, &pos, &m, &size, bitmap, 255, G_DECAL_KEEP_ORIENTATION, 0,
                                    1.0f);
        ASSERT_TRUE(d);
        const float eye_z = 10.0f - c.distance;
        look(vector(5, 5, eye_z), vector(0, 0, 1));
        const float D = 10.0f - eye_z, z = zoom * D;
        s->draw_count++;
        d3d8_clear_capture();
        gr_direct3d_render_faces_batched(s.get(), nullptr, 1, &wall, false, false);
        const d3d8_captured_call* decal_draw = nullptr;
        for (const d3d8_captured_call* call : captured_draws())
            if (blends_over(*call))
                decal_draw = call;
        ASSERT_TRUE(decal_draw);
        std::vector<device_vertex> vs = vertices_of(*decal_draw);
        const float rhw = (c.pulled ? 1.0f / (z - zoom * 0.05f) : 1.0f / z) * gr_direct3d_rhw_scale;
        int checked = 0;
        for (uint32_t i : decal_draw->indices) {
            const device_vertex& v = vs.at(i);
            EXPECT_NEAR(v.rhw, rhw, std::fabs(rhw) * 1e-5f);
            const float x = v.x < gr_proj_centre_x ? 5.0f - c.half : 5.0f + c.half;
            EXPECT_NEAR(v.x, (x - 5.0f) / D * gr_proj_scale_x + gr_proj_centre_x, 1e-3f);
            checked++;
        }
        EXPECT_EQ(checked, 6);
        g_decal_free(d);
    }
    bm_release(bitmap);
}

TEST_F(exact_rooms_view, room_splat_runs_v_along_the_face_up_at_its_own_radius)
{
    // Rooms: R = 2 x cos(1 x 1.5707964 / 2) = 1.4142135 (the radius, not twice it);
    // strength 255 - 1 x 255 / 2 = 127.5, made a byte by rounding to the nearest
    // even integer: 128.
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    vector at(4.0f, 5.0f, 9.0f);
    ASSERT_GE(g_light_create_point(&at, 2.0f, 1.0f, 1.0f, 1.0f, 1.0f, true, 0, 0), 0);
    look(vector(5, 5, 2), vector(0, 0, 1));
    g_room* room = s->rooms.at(0);
    d3d8_clear_capture();
    gr_direct3d_render_rooms(s.get(), &room, 1);
    const d3d8_captured_call* splat = nullptr;
    for (const d3d8_captured_call* d : captured_draws())
        if (adds_light(*d))
            splat = d;
    ASSERT_TRUE(splat);
    expect_splat(*splat, 1.4142135f, 128);
}

TEST_F(exact_rooms_view, rooms_decal_pass_takes_decals_by_their_face_decal_bit)
{
    // A decal laid as a polygon of its own is drawn by the decal pass whether or not
    // it asked for a random roll.
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    g_room* room = s->rooms.at(0);
    int bitmap = bm_create(BM_FORMAT_32BIT, 8, 8);
    ASSERT_GE(bitmap, 0);
    struct decal_case {
        const char* name;
        uint32_t flags;
        int drawn;
    } cases[] = {
        { "plain", G_DECAL_KEEP_ORIENTATION, 1 },
        { "random roll", G_DECAL_KEEP_ORIENTATION | G_DECAL_RANDOM_ROLL, 1 },
    };
    for (const decal_case& c : cases) {
        SCOPED_TRACE(c.name);
        g_decal* d = far_wall_decal(s.get(), room, bitmap, c.flags);
        ASSERT_TRUE(d);
        ASSERT_EQ(d->poly_count, 1);
        look(vector(5, 5, 2), vector(0, 0, 1));
        d3d8_clear_capture();
        gr_direct3d_render_rooms(s.get(), &room, 1);
        gr_direct3d_batch_flush();
        int drawn = 0;
        for (const d3d8_captured_call* call : captured_draws())
            drawn += blends_over(*call) ? 1 : 0;
        EXPECT_EQ(drawn, c.drawn);
        g_decal_free(d);
    }
    bm_release(bitmap);
}

TEST_F(exact_rooms_view, rooms_draw_their_base_pass_then_decals_then_light_splats)
{
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    g_room* room = s->rooms.at(0);
    int bitmap = bm_create(BM_FORMAT_32BIT, 8, 8);
    ASSERT_GE(bitmap, 0);
    g_decal* decal = far_wall_decal(s.get(), room, bitmap, G_DECAL_KEEP_ORIENTATION);
    ASSERT_TRUE(decal);
    vector at(4.0f, 5.0f, 9.0f);
    ASSERT_GE(g_light_create_point(&at, 2.0f, 1.0f, 1.0f, 1.0f, 1.0f, true, 0, 0), 0);
    look(vector(5, 5, 2), vector(0, 0, 1));
    d3d8_clear_capture();
    gr_direct3d_render_rooms(s.get(), &room, 1);
    gr_direct3d_batch_flush();
    // 'B' base (opaque), 'D' decal, 'L' light splat.
    std::string order;
    for (const d3d8_captured_call* d : captured_draws())
        order += adds_light(*d) ? 'L' : blends_over(*d) ? 'D' : d->render_states[D3DRS_ALPHABLENDENABLE] ? '?' : 'B';
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order.substr(order.size() - 2), "DL") << order;
    EXPECT_EQ(order.find_first_not_of('B'), order.size() - 2) << order;
    g_decal_free(decal);
    bm_release(bitmap);
}

TEST_F(exact_rooms_view, scrolling_batch_moves_by_rate_times_time_less_the_offsets_whole_part)
{
    // A rate of 0.5 per second over frames of 0.5 seconds: each step adds 0.25 to the
    // u offset, less the offset's whole part once the offset is above 1.0.
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    g_face* wall = far_wall_of(s.get());
    ASSERT_TRUE(wall);
    auto* group = new g_scroll_group;
    group->set_speeds(0.5f, 0.0f);
    group->faces.push(wall);
    s->scroll_groups.push(group);
    g_room* room = s->rooms.at(0);
    look(vector(5, 5, 2), vector(0, 0, 1));
    frametime = 0.5f;
    gr_direct3d_render_rooms(s.get(), &room, 1);
    ASSERT_TRUE(room->compiled);
    g_render_batch* b = nullptr;
    for (int i = 0; i < room->compiled->batch_count; i++)
        if (room->compiled->batches[i].scrolls)
            b = &room->compiled->batches[i];
    ASSERT_TRUE(b);
    bool reduced = false;
    for (int step = 0; step < 8; step++) {
        SCOPED_TRACE(step);
        const float o = b->scroll_origin_u, u = b->corners[0];
        const float du = 0.25f - (o > 1.0f ? std::floor(o) : 0.0f);
        reduced = reduced || o > 1.0f;
        look(vector(5, 5, 2), vector(0, 0, 1));
        d3d8_clear_capture();
        gr_direct3d_render_rooms(s.get(), &room, 1);
        EXPECT_NEAR(b->scroll_origin_u, o + du, 1e-4f);
        EXPECT_NEAR(b->corners[0], u + du, 1e-4f);
        // The base pass writes the moved coordinates.
        bool written = false;
        for (const d3d8_captured_call* d : captured_draws())
            for (const device_vertex& v : vertices_of(*d))
                written = written || std::fabs(v.u0 - b->corners[0]) < 1e-5f;
        EXPECT_TRUE(written);
    }
    EXPECT_TRUE(reduced);
}

TEST_F(exact_view, steady_textured_strand_takes_half_its_colour_rounded_up_and_three_quarters_of_its_width)
{
    // Colour (100, 50, 201) at half brightness: 50, 25 and 100.5 rounded up to 101;
    // alpha 77 unchanged. A vertical strand from (0, -4, 8) to (0, 4, 8) seen from the
    // origin along +z: its edge pair at the end lies across x, width 2 x 0.75 = 1.5
    // apart, so 1.5 / 8 x 32 = 6 pixels apart on the screen, about the middle (32).
    int white = bm_create(BM_FORMAT_32BIT, 8, 8);
    ASSERT_GE(white, 0);
    gr_lightning bolt;
    bolt.bitmap = white;
    bolt.colour = color(100, 50, 201, 77);
    bolt.width = 2.0f;
    bolt.strands[0].life = 1.0f;
    bolt.strands[0].start.set(0.0f, -4.0f, 8.0f);
    bolt.strands[0].end.set(0.0f, 4.0f, 8.0f);
    look(vector(0, 0, 0), vector(0, 0, 1));
    d3d8_clear_capture();
    gr_render_fx_lightning(&bolt, nullptr, true);
    gr_direct3d_batch_flush();
    std::vector<device_vertex> ends;
    int vertices = 0;
    for (const d3d8_captured_call* d : captured_draws()) {
        const std::vector<device_vertex> vs = vertices_of(*d);
        for (uint32_t i : d->indices) {
            const device_vertex& v = vs.at(i);
            EXPECT_EQ(v.diffuse, 0x4D321965u) << std::hex << v.diffuse;
            vertices++;
            ends.push_back(v);
        }
    }
    EXPECT_EQ(vertices, 6);
    // The end's pair: the corners nearest the top of the screen.
    ASSERT_FALSE(ends.empty());
    float top = ends[0].y;
    for (const device_vertex& v : ends)
        top = std::min(top, v.y);
    std::vector<float> end_x;
    for (const device_vertex& v : ends)
        if (std::fabs(v.y - top) < 0.01f)
            end_x.push_back(v.x);
    const auto [lo, hi] = std::minmax_element(end_x.begin(), end_x.end());
    EXPECT_NEAR(*lo, 29.0f, 1e-3f);
    EXPECT_NEAR(*hi, 35.0f, 1e-3f);
    bm_release(white);
}

// A two-map material of bitmaps a and b with constant blend and opacity tracks.
void two_maps(anim_fx* fx, int a, int b, float* blend, float* opacity)
{
    fx->num_materials = 1;
    fx->materials.reset(new material[1]);
    material& two = fx->materials[0];
    two.kind = MATERIAL_KIND_TWO_MAPS;
    two.maps[0].bitmap = a;
    two.maps[1].bitmap = b;
    two.map_blend = { 1, blend };
    two.opacity = { 1, opacity };
}

// The diffuse words of the captured vertices, each run of equal words once.
std::vector<uint32_t> diffuse_runs()
{
    std::vector<uint32_t> colours;
    for (const d3d8_captured_call* d : captured_draws())
        for (const device_vertex& v : vertices_of(*d))
            if (colours.empty() || colours.back() != v.diffuse)
                colours.push_back(v.diffuse);
    return colours;
}

// The two maps of a two-map material are weighed by the blend t, map 0 by 1 - t and
// map 1 by t (opacity 1, full white colour), for a facing billboard, an effect mesh's
// full-bright triangle and a full-bright particle. Billboard and mesh: grey or colour
// x weight cut toward zero, alpha round(weight x 255); particle: both cut toward zero.
//   t = 0.25: weights 0.75 and 0.25: 191.25 and 63.75
//   t = 0.1:  weights 0.9 and 0.1:   229.5 and 25.5
TEST_F(exact_view, two_map_effects_weigh_their_maps_by_the_blend)
{
    enum drawer { BILLBOARD, MESH, PARTICLE };
    struct blend_case {
        drawer what;
        float t;
        uint32_t first, second;  // diffuse words, alpha in the top byte
    } cases[] = {
        { BILLBOARD, 0.25f, 0xBFBFBFBFu, 0x403F3F3Fu }, { BILLBOARD, 0.1f, 0xE6E5E5E5u, 0x1A191919u },
        { MESH, 0.25f, 0xBFBFBFBFu, 0x403F3F3Fu },      { MESH, 0.1f, 0xE6E5E5E5u, 0x1A191919u },
        { PARTICLE, 0.25f, 0xBFBFBFBFu, 0x3F3F3F3Fu },  { PARTICLE, 0.1f, 0xE5E5E5E5u, 0x19191919u },
    };
    int a = bm_create(BM_FORMAT_32BIT, 8, 8), b = bm_create(BM_FORMAT_32BIT, 8, 8);
    ASSERT_GE(b, 0);
    for (const blend_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << " " << c.t);
        float opacity[1] = { 1.0f }, blend[1] = { c.t };
        anim_fx fx;
        two_maps(&fx, a, b, blend, opacity);
        int32_t refs[1] = { 0 };
        // The same triangle both ways round, so that one of them faces the eye.
        fx_face faces[2];
        const int32_t corners[2][3] = { { 0, 1, 2 }, { 0, 2, 1 } };
        for (int t = 0; t < 2; t++) {
            faces[t].material = 0;
            for (int k = 0; k < 3; k++) {
                faces[t].vertex[k] = corners[t][k];
                faces[t].u[k] = 0.5f;
                faces[t].v[k] = 0.5f;
            }
        }
        fx_mesh element;
        element.owner = &fx;
        element.num_materials = 1;
        element.materials = refs;
        element.num_faces = c.what == MESH ? 2 : 1;
        element.faces = faces;
        element.num_vertices = c.what == MESH ? 3 : 0;
        element.object_flags = c.what == MESH ? FX_OBJECT_FULLBRIGHT : FX_OBJECT_FACING;
        fx_mesh_instance inst;
        inst.element = &element;
        inst.position.set(0.0f, 0.0f, 10.0f);
        inst.width = inst.height = 4.0f;
        inst.vertices.reset(new vector[3]{ { -2.0f, -2.0f, 10.0f }, { 2.0f, -2.0f, 10.0f }, { 0.0f, 2.0f, 10.0f } });
        inst.world_position.set(0.0f, 0.0f, 0.0f);
        inst.world_orientation = matrix{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
        fx_particle_emitter e;
        e.owner = &fx;
        e.capacity = 1;
        e.material = 0;
        e.flags = FX_EMITTER_FULL_BRIGHT;
        fx_particle_emitter_instance emitter;
        emitter.element = &e;
        emitter.particles.reset(new particle[1]);
        emitter.size = 1.0f;
        emitter.opacity = 1.0f;
        emitter.particles[0].position.set(0.0f, 0.0f, 8.0f);
        emitter.particles[0].life = 1.0f;
        emitter.particles[0].age = 0.5f;
        look(vector(0, 0, 0), vector(0, 0, 1));
        d3d8_clear_capture();
        if (c.what == BILLBOARD)
            gr_render_fx_mesh_billboards(&inst, 0.0f);
        else if (c.what == MESH)
            gr_render_fx_mesh(&inst, 0.0f);
        else
            gr_render_particle(&emitter, 0, 0.0f);
        gr_direct3d_batch_flush();
        std::vector<uint32_t> colours = diffuse_runs();
        ASSERT_EQ(colours.size(), 2u);
        EXPECT_EQ(colours[0], c.first) << std::hex << colours[0];
        EXPECT_EQ(colours[1], c.second) << std::hex << colours[1];
        fx.materials[0].map_blend = {};
        fx.materials[0].opacity = {};
    }
    bm_release(a);
    bm_release(b);
}

}  // namespace

namespace {

// A character triangle is dropped only when its three corners lie beyond one and the
// same view plane; a triangle with some corners outside is clipped and drawn.
TEST_F(exact_view, character_triangle_is_culled_only_when_all_corners_share_an_outside_plane)
{
    // Seen from the origin along +z with a 90 degree view, the left plane at depth
    // 10 is x = -10 and the right x = 10.
    //   inside:           1 triangle
    //   one corner left:  clipped to a quad, 2 triangles
    //   left and right:   two corners cut off, a pentagon of 3 triangles
    //   two corners left: cut to a smaller triangle, 1 triangle
    //   all left:         dropped
    vector points[] = {
        { 0, 0, 10 },   { 2, 0, 10 },   { 0, 2, 10 },     // inside
        { -20, 0, 10 }, { -2, -2, 10 }, { -2, 2, 10 },    // one corner left
        { -20, 0, 10 }, { 20, 0, 10 },  { 0, 3, 10 },     // left and right
        { -20, 0, 10 }, { -20, 3, 10 }, { 0, 1, 10 },     // two corners left
        { -20, 0, 10 }, { -25, 3, 10 }, { -25, -3, 10 },  // all left
    };
    vector normal(0, 0, -1);
    mesh_face faces[5] = {};
    for (uint32_t t = 0; t < 5; t++)
        for (uint32_t k = 0; k < 3; k++)
            faces[t].vertex[k] = 3 * t + k;
    submesh sub{};
    sub.num_vertices = 15;
    sub.vertices = points;
    sub.num_normals = 1;
    sub.normals = &normal;
    sub.num_faces = 5;
    sub.faces = faces;
    gr_character_params params;
    params.flags = GR_CHARACTER_FIXED_COLOUR;
    look(vector(0, 0, 0), vector(0, 0, 1));
    d3d8_clear_capture();
    gr_direct3d_render_character_submesh(nullptr, &sub, &zero_vector, &identity_matrix, &params, nullptr, nullptr);
    gr_direct3d_batch_flush();
    size_t triangles = 0;
    for (const d3d8_captured_call* d : captured_draws())
        triangles += d->indices.size() / 3;
    EXPECT_EQ(triangles, 7u);
}

// The dominant channel of a captured texture's first texel: 'r', 'g' or 'b'.
char dominant(const d3d8_captured_texture& t)
{
    const std::vector<uint8_t>& p = t.levels.at(0);
    int r = 0, g = 0, b = 0;
    switch (t.format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        b = p[0], g = p[1], r = p[2];
        break;
    case D3DFMT_R5G6B5: {
        int w = p[0] | p[1] << 8;
        r = w >> 11 & 31, g = (w >> 5 & 63) / 2, b = w & 31;
        break;
    }
    case D3DFMT_A1R5G5B5:
    case D3DFMT_X1R5G5B5: {
        int w = p[0] | p[1] << 8;
        r = w >> 10 & 31, g = w >> 5 & 31, b = w & 31;
        break;
    }
    case D3DFMT_A4R4G4B4: {
        int w = p[0] | p[1] << 8;
        r = w >> 8 & 15, g = w >> 4 & 15, b = w & 15;
        break;
    }
    default:
        return '?';
    }
    return r > g && r > b ? 'r' : g > r && g > b ? 'g' : b > r && b > g ? 'b' : '?';
}

// A two-sided square over [-1, 1] x [-1, 1] in the plane z = 0 (two triangles, the
// texture "grid.tga"), converted by the converter in `dir` and its render block read
// back; null when that fails.
lod_mesh* converted_square(const tarn::scratch_dir& dir)
{
    q3d::model m;
    m.submeshes.push_back(gr_scene::grid_submesh(1, 1, "grid.tga"));
    if (!q3d::save(dir / "grid.q3d", q3d::write_model(m)) ||
        !q3d::save(dir / "grid.tga", q3d::write_tga(8, 8, false, 128, 128, 128, 255)))
        return nullptr;
    tarn::run_result r = tarn::run(tarn::program_path("grindlor"), { "grid.q3d" }, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return r.exit_code == 0 ? gr_scene::read_render_block(dir / "grid.q3m", MESH_ID_TH3D) : nullptr;
}

// A caller's texture table is indexed by the level's material number of each
// texture, not by the texture's place in the level.
TEST_F(exact_view, caller_textures_are_taken_by_the_levels_material_numbers)
{
    const char* names[3] = { "red.tga", "green.tga", "blue.tga" };
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(q3d::save(dir_ / names[i], q3d::write_tga(8, 8, false, i == 0 ? 255 : 0, i == 1 ? 255 : 0,
                                                              i == 2 ? 255 : 0, 255)));
    lod_mesh* lod = converted_square(dir_);
    ASSERT_NE(lod, nullptr);
    // Files made after the start are found once the bitmap manager looks for them by
    // their full names.
    int32_t table[3];
    for (int i = 0; i < 3; i++) {
        table[i] = bm_load((dir_ / names[i]).c_str());
        ASSERT_GE(table[i], 0) << names[i];
    }
    ASSERT_EQ(lod->levels[0]->num_textures, 1);
    struct material_case {
        uint8_t material;
        char channel;
    } cases[] = { { 0, 'r' }, { 2, 'b' }, { 1, 'g' } };
    for (const material_case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.material));
        lod->levels[0]->material_bytes[0] = c.material;
        look(vector(0, 0, -2), vector(0, 0, 1));
        mesh_render_info info;
        info.flags = MESH_RENDER_KEEP_AMBIENT;
        info.textures = table;
        d3d8_clear_capture();
        gr_direct3d_render_lod_mesh(lod, &zero_vector, &identity_matrix, &info);
        std::vector<const d3d8_captured_call*> draws = captured_draws();
        ASSERT_EQ(draws.size(), 1u);
        ASSERT_GE(draws[0]->textures[0], 0);
        EXPECT_EQ(dominant(d3d8_captured().textures.at(static_cast<size_t>(draws[0]->textures[0]))), c.channel);
    }
    lod_mesh_free(lod);
}

// In clip mode a mesh face is dropped only when its three corners lie beyond one and
// the same view plane; faces with some corners outside are clipped and drawn.
TEST_F(exact_view, mesh_face_in_clip_mode_is_dropped_only_when_all_corners_share_an_outside_plane)
{
    lod_mesh* lod = converted_square(dir_);
    ASSERT_NE(lod, nullptr);
    const uint8_t bad_guard_band = gr_direct3d_bad_guard_band, clamp = gr_direct3d_clamp_projection;
    gr_direct3d_bad_guard_band = 0;
    gr_direct3d_clamp_projection = 1;
    // From (eye x, 0, -2) along +z with a 90 degree view the plane z = 0 shows x from
    // eye x - 2 to eye x + 2:
    //   eye x 0:   both triangles inside, 2 triangles
    //   eye x 2.5: the left edge x = 0.5 cuts (-1,-1)(1,-1)(1,1) into a quad (2) and
    //              (-1,-1)(1,1)(-1,1) into a triangle (1)
    //   eye x 4:   every corner left of x = 2, nothing
    struct clip_case {
        float eye_x;
        size_t triangles;
    } cases[] = { { 0.0f, 2 }, { 2.5f, 3 }, { 4.0f, 0 } };
    for (const clip_case& c : cases) {
        SCOPED_TRACE(c.eye_x);
        look(vector(c.eye_x, 0, -2), vector(0, 0, 1));
        mesh_render_info info;
        info.flags = MESH_RENDER_KEEP_AMBIENT | MESH_RENDER_CROSSES_VIEW;
        d3d8_clear_capture();
        gr_direct3d_render_lod_mesh(lod, &zero_vector, &identity_matrix, &info);
        size_t triangles = 0;
        for (const d3d8_captured_call* d : captured_draws())
            triangles += d->indices.size() / 3;
        EXPECT_EQ(triangles, c.triangles);
    }
    gr_direct3d_bad_guard_band = bad_guard_band;
    gr_direct3d_clamp_projection = clamp;
    lod_mesh_free(lod);
}

// With the depth test off the device leaves the depth buffer alone, whatever the
// depth-write state says.
TEST_F(exact_view, device_writes_depth_only_while_the_depth_test_is_on)
{
    struct depth_case {
        bool test, write;
        float depth;  // at the quad's middle afterwards (cleared to 1)
    } cases[] = {
        { false, true, 1.0f },
        { false, false, 1.0f },
        { true, false, 1.0f },
        { true, true, 0.25f },
    };
    IDirect3DDevice8* dev = gr_direct3d_device;
    ASSERT_TRUE(dev);
    gr_direct3d_batch_flush();
    for (const depth_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.test << " " << c.write);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        dev->SetTexture(0, nullptr);
        dev->SetTexture(1, nullptr);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        dev->SetRenderState(D3DRS_ZENABLE, c.test ? D3DZB_TRUE : D3DZB_FALSE);
        dev->SetRenderState(D3DRS_ZWRITEENABLE, c.write ? 1 : 0);
        const device_vertex quad[4] = {
            { 4, 4, 0.25f, 1, 0xFFFFFFFFu, 0xFF000000u, 0, 0, 0, 0 },
            { 20, 4, 0.25f, 1, 0xFFFFFFFFu, 0xFF000000u, 0, 0, 0, 0 },
            { 20, 20, 0.25f, 1, 0xFFFFFFFFu, 0xFF000000u, 0, 0, 0, 0 },
            { 4, 20, 0.25f, 1, 0xFFFFFFFFu, 0xFF000000u, 0, 0, 0, 0 },
        };
        const uint16_t idx[6] = { 0, 1, 2, 0, 2, 3 };
        uint8_t* vp = nullptr;
        uint8_t* ip = nullptr;
        ASSERT_EQ(gr_direct3d_vertex_buffer->Lock(0, sizeof quad, &vp, D3DLOCK_DISCARD), D3D_OK);
        std::memcpy(vp, quad, sizeof quad);
        gr_direct3d_vertex_buffer->Unlock();
        ASSERT_EQ(gr_direct3d_index_buffer->Lock(0, sizeof idx, &ip, D3DLOCK_DISCARD), D3D_OK);
        std::memcpy(ip, idx, sizeof idx);
        gr_direct3d_index_buffer->Unlock();
        ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3D_OK);
        EXPECT_NEAR(d3d8_depth_at(12, 12), c.depth, 1e-3f);
    }
    gr_direct3d_vertices_used = 0;
    gr_direct3d_indices_used = 0;
}

}  // namespace
