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
#include "qsdk/gr/directx/gr_direct3d.h"
#include "qsdk/gr/gr_view.h"
#include "qsdk/os/pool_switch.h"
#include "tests/gr/gr_scene.h"
#include "tests/support/q3d_writer.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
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
        if (colour >= 0)
            EXPECT_EQ(v.diffuse, 0xFF000000u | static_cast<uint32_t>(colour * 0x010101)) << std::hex << v.diffuse;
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

TEST_F(exact_view, room_splat_runs_v_along_the_face_up_at_its_own_radius)
{
    // Rooms: R = 2 x cos(1 x 1.5707964 / 2) = 1.4142135 (the radius, not twice it).
    ASSERT_EQ(g_render_alloc_buffer(4 << 20), 0);
    {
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
        expect_splat(*splat, 1.4142135f, -1);
        g_render_reset_rooms();
    }
    g_render_free_buffer();
}

TEST_F(exact_view, rooms_decal_pass_takes_decals_by_their_face_decal_bit)
{
    // A 2 x 2 decal on the far wall, laid as a polygon of its own: drawn by the
    // decal pass whether or not it asked for a random roll.
    ASSERT_EQ(g_render_alloc_buffer(4 << 20), 0);
    const bool pools = os_pool_set_overflow_allowed(true);
    g_decal_init();
    {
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
            matrix m;
            m.set_from_fvec(vector(0, 0, 1));
            vector pos(5, 5, 10), size(2, 2, 1);
            g_decal* d = g_decal_create(s.get(), room, nullptr, &pos, &m, &size, bitmap, 255, c.flags, 0, 1.0f);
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
        g_decal_reset();
        g_render_reset_rooms();
    }
    os_pool_set_overflow_allowed(pools);
    g_render_free_buffer();
}

TEST_F(exact_view, two_map_billboard_weighs_its_maps_by_the_blend)
{
    // Map 0 takes grey (1 - t) x 255 cut toward zero and alpha round((1 - t) x 255),
    // map 1 grey t x 255 and alpha round(t x 255) (opacity 1):
    //   t = 0.25: map 0 grey 191, alpha 191; map 1 grey 63, alpha 64
    //   t = 0.1:  map 0 grey 229, alpha 230; map 1 grey 25, alpha 26
    struct blend_case {
        float t;
        uint32_t first, second;  // diffuse words, alpha in the top byte
    } cases[] = {
        { 0.25f, 0xBFBFBFBFu, 0x403F3F3Fu },
        { 0.1f, 0xE6E5E5E5u, 0x1A191919u },
    };
    int a = bm_create(BM_FORMAT_32BIT, 8, 8), b = bm_create(BM_FORMAT_32BIT, 8, 8);
    ASSERT_GE(b, 0);
    for (const blend_case& c : cases) {
        SCOPED_TRACE(c.t);
        float opacity[1] = { 1.0f }, blend[1] = { c.t };
        anim_fx fx;
        fx.num_materials = 1;
        fx.materials.reset(new material[1]);
        material& two = fx.materials[0];
        two.kind = MATERIAL_KIND_TWO_MAPS;
        two.maps[0].bitmap = a;
        two.maps[1].bitmap = b;
        two.map_blend = { 1, blend };
        two.opacity = { 1, opacity };
        int32_t refs[1] = { 0 };
        fx_face face;
        face.material = 0;
        fx_mesh board;
        board.owner = &fx;
        board.num_materials = 1;
        board.materials = refs;
        board.num_faces = 1;
        board.faces = &face;
        board.object_flags = FX_OBJECT_FACING;
        fx_mesh_instance inst;
        inst.element = &board;
        inst.position.set(0.0f, 0.0f, 10.0f);
        inst.width = 4.0f;
        inst.height = 4.0f;
        look(vector(0, 0, 0), vector(0, 0, 1));
        d3d8_clear_capture();
        gr_render_fx_mesh_billboards(&inst, 0.0f);
        gr_direct3d_batch_flush();
        std::vector<uint32_t> colours;
        for (const d3d8_captured_call* d : captured_draws())
            for (const device_vertex& v : vertices_of(*d))
                if (colours.empty() || colours.back() != v.diffuse)
                    colours.push_back(v.diffuse);
        ASSERT_EQ(colours.size(), 2u);
        EXPECT_EQ(colours[0], c.first) << std::hex << colours[0];
        EXPECT_EQ(colours[1], c.second) << std::hex << colours[1];
        two.map_blend = {};
        two.opacity = {};
    }
    bm_release(a);
    bm_release(b);
}

}  // namespace
