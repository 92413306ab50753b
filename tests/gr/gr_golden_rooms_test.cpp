// Golden frames of a whole level frame against llvmpipe: three textured rooms in a
// row joined by doorways, seen one through the other, their lightmaps baked by the
// level's lighting from static lights; drawn with two texture stages and on a card
// with one (the lightmap as a second, multiplying pass), with a dynamic light, with
// decals (one pressed onto the floor, one laid on a wall's corners), with a grille of
// see-through faces in a detail room and with a liquid surface. Each frame must agree
// with the peer's replay of the same calls and must show what it is about. A call
// recorder over one frame holding all of them checks the order of the passes and that
// a state block is sent only when it changes something.
#include "g_solid/g_decal.h"
#include "g_solid/g_light.h"
#include "g_solid/g_proc_texture.h"
#include "g_solid/g_render_api.h"
#include "g_solid/g_render_pass.h"
#include "g_solid/g_solid.h"
#include "hosts/tarnlevel_file.h"
#include "platform/d3d8/d3d8.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/geom/anim_fx.h"
#include "qsdk/geom/material.h"
#include "qsdk/gr/gr_3d.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "qsdk/gr/gr_device.h"
#include "qsdk/gr/gr_view.h"
#include "qsdk/os/pool_switch.h"
#include "tests/d3d8/gl_peer.h"
#include "tests/gr/gr_golden.h"
#include "tests/gr/gr_scene.h"
#include "tests/support/tarn_test.h"
#include "tests/support/tga_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr int W = 160, H = 120;

// A checker of 8-texel squares in two colours (alpha 0 in the second colour's squares
// when `holes`), written as a Targa with rows from the top.
std::vector<uint8_t> checker_tga(int size, uint32_t a, uint32_t b, bool holes, bool with_alpha = false)
{
    with_alpha = with_alpha || holes;
    tarn::tga_layout t;
    t.width = t.height = static_cast<uint16_t>(size);
    t.depth = with_alpha ? 32 : 24;
    t.descriptor = with_alpha ? 0x28 : 0x20;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            const bool second = ((x / 8) + (y / 8)) & 1;
            const uint32_t c = second ? b : a;
            t.data.push_back(static_cast<uint8_t>(c));
            t.data.push_back(static_cast<uint8_t>(c >> 8));
            t.data.push_back(static_cast<uint8_t>(c >> 16));
            if (with_alpha)
                t.data.push_back(holes && second ? 0 : 255);
        }
    return tarn::tga_file(t);
}

// A decal texture: a square of one colour inside a clear border of two texels.
std::vector<uint8_t> spot_tga(int size, uint32_t colour)
{
    tarn::tga_layout t;
    t.width = t.height = static_cast<uint16_t>(size);
    t.depth = 32;
    t.descriptor = 0x28;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            const bool inside = x >= 2 && y >= 2 && x < size - 2 && y < size - 2;
            t.data.push_back(static_cast<uint8_t>(colour));
            t.data.push_back(static_cast<uint8_t>(colour >> 8));
            t.data.push_back(static_cast<uint8_t>(colour >> 16));
            t.data.push_back(inside ? 255 : 0);
        }
    return tarn::tga_file(t);
}

// The light falloff that the device layer loads at start: white at the centre down
// to black at the rim.
std::vector<uint8_t> falloff_tga(int size)
{
    tarn::tga_layout t;
    t.width = t.height = static_cast<uint16_t>(size);
    const float half = static_cast<float>(size) * 0.5f;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            const float dx = (static_cast<float>(x) + 0.5f - half) / half;
            const float dy = (static_cast<float>(y) + 0.5f - half) / half;
            const float v = std::max(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
            const auto b = static_cast<uint8_t>(v * 255.0f);
            t.data.insert(t.data.end(), { b, b, b });
        }
    return tarn::tga_file(t);
}

// A quad of the room facing the point `inside`, its texture coordinates from the
// world position along the two axes of its plane (a texture repeat every 4 units).
g_face* add_quad(g_solid* s, g_room* room, const g_face_attributes& attr, const vector (&p)[4], const vector& inside)
{
    g_face* f = s->add_face(attr);
    vector e1 = p[1] - p[0], e2 = p[3] - p[0];
    vector n = e1.cross(e2);
    for (const vector& c : p) {
        float u, v;
        if (std::fabs(n.x) > std::fabs(n.y) && std::fabs(n.x) > std::fabs(n.z)) {
            u = c.z * 0.25f;
            v = -c.y * 0.25f;
        } else if (std::fabs(n.y) > std::fabs(n.z)) {
            u = c.x * 0.25f;
            v = c.z * 0.25f;
        } else {
            u = c.x * 0.25f;
            v = -c.y * 0.25f;
        }
        f->add_corner(s->find_or_add_vertex(c, nullptr), u, v, 0, 0);
    }
    f->compute_plane(nullptr);
    if (f->pl.distance(inside) < 0.0f)
        f->reverse();
    room->add_face(f);
    return f;
}

// The wall x = `x` of a room, with a doorway (z 3.5 .. 6.5, y 0 .. 6) when asked.
void add_end_wall(g_solid* s, g_room* room, const g_face_attributes& attr, float x, bool door, const vector& inside)
{
    if (!door) {
        add_quad(s, room, attr, { vector(x, 0, 0), vector(x, 10, 0), vector(x, 10, 10), vector(x, 0, 10) }, inside);
        return;
    }
    add_quad(s, room, attr, { vector(x, 0, 0), vector(x, 10, 0), vector(x, 10, 3.5f), vector(x, 0, 3.5f) }, inside);
    add_quad(s, room, attr, { vector(x, 0, 6.5f), vector(x, 10, 6.5f), vector(x, 10, 10), vector(x, 0, 10) }, inside);
    add_quad(s, room, attr, { vector(x, 6, 3.5f), vector(x, 10, 3.5f), vector(x, 10, 6.5f), vector(x, 6, 6.5f) },
             inside);
}

struct level {
    std::unique_ptr<g_solid> solid;
    g_room* rooms[3] = {};
    g_room* grille = nullptr;  // the detail room of see-through faces in the middle room
};

class golden_level : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        if (!gr_golden::peer_ready(&reason))
            TARN_ORACLE_MISSING("no Mesa llvmpipe here: " << reason);
        dir_.enter();
        // The textures are in the folder before the file system indexes it.
        tarn::write_file(dir_ / "wall_a.tga", checker_tga(32, 0xC8B496, 0x8C785A, false));
        tarn::write_file(dir_ / "wall_b.tga", checker_tga(32, 0x96B4C8, 0x5A7896, false));
        tarn::write_file(dir_ / "wall_c.tga", checker_tga(32, 0xB4C896, 0x788C5A, false));
        tarn::write_file(dir_ / "floor.tga", checker_tga(32, 0xD0D0D0, 0x707070, false));
        tarn::write_file(dir_ / "grille.tga", checker_tga(32, 0xE0A020, 0x000000, true));
        tarn::write_file(dir_ / "water.tga", checker_tga(32, 0x2060E0, 0x40A0FF, false));
        // The base a procedural texture falls back to when its own is not 4444 (with
        // an alpha channel it loads as 4444).
        tarn::write_file(dir_ / "misc-static.tga", checker_tga(32, 0x2060E0, 0x40A0FF, false, true));
        tarn::write_file(dir_ / "glograd.tga", falloff_tga(64));
        tarn::write_file(dir_ / "red.tga", spot_tga(16, 0xFF2020));
        tarn::write_file(dir_ / "blue.tga", spot_tga(16, 0x2040FF));
        // The sky room's walls (its east wall cyan, its west wall orange, the rest
        // purple) and the sign standing in it.
        tarn::write_file(dir_ / "sky_east.tga", checker_tga(32, 0x20C0F0, 0x1080B0, false));
        tarn::write_file(dir_ / "sky_west.tga", checker_tga(32, 0xF08020, 0xB05010, false));
        tarn::write_file(dir_ / "sky.tga", checker_tga(32, 0x6040A0, 0x402070, false));
        tarn::write_file(dir_ / "sign.tga", checker_tga(32, 0xF0F020, 0xF020F0, false));
        ASSERT_GE(gr_scene::start(W, H, ".tga", single_texture_ ? "single_texture" : nullptr), 0);
        ASSERT_EQ(g_render_alloc_buffer(4 << 20), 0);
        g_light_reset_all();
        g_light_enable();
        g_decal_init();
        pools_ = os_pool_set_overflow_allowed(true);
        ready_ = true;
    }
    void TearDown() override
    {
        if (!ready_)
            return;
        g_decal_reset();
        g_proc_texture_free_all();
        g_proc_texture_fallback = -1;
        lv_.solid.reset();
        g_lightmap_free_pages();
        g_light_reset_all();
        g_light_set_ambient(1.0f, 1.0f, 1.0f);
        g_render_no_lightmaps = 0;
        g_render_reset_rooms();
        g_render_free_buffer();
        os_pool_set_overflow_allowed(pools_);
        gr_scene::stop();
    }

    // Three rooms of 10 x 10 x 10 along x, joined by doorways in the walls x = 10 and
    // x = 20; their lightmaps lit by a warm light in the first room and a cold one in
    // the second under a dim ambient light.
    void build(bool grille, bool liquid)
    {
        lv_.solid = std::make_unique<g_solid>();
        g_solid* s = lv_.solid.get();
        const char* walls[3] = { "wall_a.tga", "wall_b.tga", "wall_c.tga" };
        const int floor_bitmap = bm_load("floor.tga");
        ASSERT_GE(floor_bitmap, 0);
        for (int r = 0; r < 3; r++) {
            const float x0 = 10.0f * static_cast<float>(r), x1 = x0 + 10.0f;
            g_room* room = new g_room(s, vector(x0, 0, 0), vector(x1, 10, 10));
            lv_.rooms[r] = room;
            const vector mid(x0 + 5.0f, 5.0f, 5.0f);
            g_face_attributes wall, floor;
            wall.bitmap = bm_load(walls[r]);
            ASSERT_GE(wall.bitmap, 0);
            floor.bitmap = floor_bitmap;
            if (r == 0 && full_bright_floor_)
                floor.flags |= G_FACE_FULL_BRIGHT;
            add_quad(s, room, floor, { vector(x0, 0, 0), vector(x1, 0, 0), vector(x1, 0, 10), vector(x0, 0, 10) }, mid);
            add_quad(s, room, wall, { vector(x0, 10, 0), vector(x1, 10, 0), vector(x1, 10, 10), vector(x0, 10, 10) },
                     mid);
            add_quad(s, room, wall, { vector(x0, 0, 0), vector(x1, 0, 0), vector(x1, 10, 0), vector(x0, 10, 0) }, mid);
            add_quad(s, room, wall, { vector(x0, 0, 10), vector(x1, 0, 10), vector(x1, 10, 10), vector(x0, 10, 10) },
                     mid);
            add_end_wall(s, room, wall, x0, r > 0, mid);
            add_end_wall(s, room, wall, x1, r < 2, mid);
        }
        for (int r = 0; r < 2; r++) {
            auto* p = new g_portal(s, lv_.rooms[r], lv_.rooms[r + 1]);
            const float x = 10.0f * static_cast<float>(r + 1);
            p->box_min = vector(x, 0, 3.5f);
            p->box_max = vector(x, 6, 6.5f);
        }
        if (grille) {
            // A detail room in the middle room: one see-through square across the view
            // of the far doorway, its texture's dark squares holes.
            g_room* d = new g_room(s, vector(14.9f, 0.5f, 2.5f), vector(15.1f, 8.0f, 7.5f));
            d->set_detail(s, true);
            g_face_attributes attr;
            attr.bitmap = bm_load("grille.tga");
            ASSERT_GE(attr.bitmap, 0);
            attr.flags |= G_FACE_SEE_THROUGH;
            const vector square[4] = { vector(15, 0.5f, 2.5f), vector(15, 8, 2.5f), vector(15, 8, 7.5f),
                                       vector(15, 0.5f, 7.5f) };
            g_face* f = add_quad(s, d, attr, square, vector(10, 4, 5));
            d->pl = f->pl;
            d->has_alpha_texture = 1;
            d->container = lv_.rooms[1];
            lv_.rooms[1]->linked_rooms.push(d);
            d->rebuild_tree();
            lv_.grille = d;
        }
        if (liquid) {
            g_room* room = lv_.rooms[0];
            room->has_liquid = 1;
            room->liquid_depth = 1.0f;
            room->liquid_texture = bm_load("water.tga");
            ASSERT_GE(room->liquid_texture, 0);
            room->liquid_procedural_type = procedural_liquid_ ? 0 : -1;
            if (procedural_liquid_)
                g_proc_texture_init();
            room->liquid_u_repeat = room->liquid_v_repeat = 4;
            room->build_liquid_surface(s);
        }
        for (g_room* room : lv_.rooms)
            room->rebuild_tree();
        s->compute_bounds();
        g_light_set_ambient(0.2f, 0.2f, 0.2f);
        const vector warm(3.0f, 8.0f, 2.5f), cold(16.0f, 8.0f, 7.0f);
        ASSERT_GE(g_light_create_point(&warm, 12.0f, 1.0f, 1.0f, 0.85f, 0.6f, false, 0, 0), 0);
        ASSERT_GE(g_light_create_point(&cold, 10.0f, 1.0f, 0.5f, 0.7f, 1.0f, false, 0, 0), 0);
        ASSERT_GT(s->build_lightmap_surfaces(1.0f, nullptr, nullptr), 0);
        s->light_surfaces(0, nullptr, nullptr);
    }

    void build_everything();

    // The eye near the first room's back wall looking along +x through both doorways.
    void look() { gr_scene::look(vector(1.0f, 4.5f, 5.0f), vector(1.0f, -0.12f, 0.02f)); }

    // One frame of the level from the first room, captured.
    gr_golden::frame frame(const char* name)
    {
        gr_golden::start();
        look();
        g_render_level(lv_.solid.get(), lv_.rooms[0], 0, nullptr);
        return gr_golden::finish(name);
    }

    // Our picture of another frame, to see what a feature changes.
    std::vector<uint32_t> picture()
    {
        gr_golden::frame f = frame("scratch");
        return f.ours;
    }

    tarn::scratch_dir dir_;
    level lv_;
    bool ready_ = false;
    bool single_texture_ = false;
    bool full_bright_floor_ = false;
    bool procedural_liquid_ = false;
    bool pools_ = false;
};

int luminance(uint32_t p)
{
    return static_cast<int>((p >> 16 & 255) * 3 + (p >> 8 & 255) * 6 + (p & 255)) / 10;
}

int channel(uint32_t p, int shift)
{
    return static_cast<int>(p >> shift & 255);
}

// How the lightmap shapes the picture: against the same frame without lightmaps, the
// pixels darkened below `dark` % and those kept above `bright` % of their brightness.
struct lightmap_effect {
    size_t darkened = 0, bright = 0, counted = 0;
};

// The brightness of a screen rectangle against the same rectangle without lightmaps,
// in per cent.
int lit_share(const std::vector<uint32_t>& lit, const std::vector<uint32_t>& plain, int x0, int y0, int x1, int y1)
{
    long l = 0, p = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            l += luminance(lit[static_cast<size_t>(y) * W + x]);
            p += luminance(plain[static_cast<size_t>(y) * W + x]);
        }
    return p > 0 ? static_cast<int>(l * 100 / p) : 0;
}

lightmap_effect compare_lit(const std::vector<uint32_t>& lit, const std::vector<uint32_t>& plain, int dark, int bright)
{
    lightmap_effect e;
    for (size_t i = 0; i < lit.size() && i < plain.size(); i++) {
        const int p = luminance(plain[i]);
        if (p < 40)
            continue;
        e.counted++;
        const int l = luminance(lit[i]);
        e.darkened += l * 100 < p * dark ? 1 : 0;
        e.bright += l * 100 > p * bright ? 1 : 0;
    }
    return e;
}

// The kind of pass a draw belongs to, from the states it was drawn with: 'O' opaque
// (no blending, depth written), 'M' a lightmap multiplied onto the screen, 'L' light
// added to it, 'T' blended by the texture's alpha over what is there without writing
// depth (decals and liquid surfaces), 'S' see-through (alpha tested, depth written),
// '?' anything else.
char pass_of(const d3d8_captured_call& c)
{
    const uint32_t* rs = c.render_states;
    if (rs[D3DRS_ALPHATESTENABLE])
        return rs[D3DRS_ZWRITEENABLE] ? 'S' : '?';
    if (!rs[D3DRS_ALPHABLENDENABLE])
        return rs[D3DRS_ZWRITEENABLE] ? 'O' : '?';
    if (rs[D3DRS_SRCBLEND] == D3DBLEND_DESTCOLOR && rs[D3DRS_DESTBLEND] == D3DBLEND_ZERO)
        return 'M';
    if (rs[D3DRS_DESTBLEND] == D3DBLEND_ONE && !rs[D3DRS_ZWRITEENABLE])
        return 'L';
    if (rs[D3DRS_SRCBLEND] == D3DBLEND_SRCALPHA && rs[D3DRS_DESTBLEND] == D3DBLEND_INVSRCALPHA &&
        !rs[D3DRS_ZWRITEENABLE])
        return 'T';
    return '?';
}

bool same_states(const d3d8_captured_call& a, const d3d8_captured_call& b)
{
    return std::memcmp(a.render_states, b.render_states, sizeof a.render_states) == 0 &&
           std::memcmp(a.stage_states, b.stage_states, sizeof a.stage_states) == 0;
}

TEST_F(golden_level, LightmappedRoomsSeenThroughDoorwaysWithTwoStages)
{
    build(false, false);
    gr_golden::frame f = frame("lightmaps");
    EXPECT_LE(f.apart * 200, f.pixels) << f.describe();
    // Every pixel is covered by one of the three rooms.
    size_t background = 0;
    for (uint32_t p : f.ours)
        background += p == 0x102030u ? 1 : 0;
    EXPECT_EQ(background, 0u);
    // Each room's wall texture shows (its hue dominates somewhere).
    int warm = 0, cold = 0;
    for (uint32_t p : f.ours) {
        warm += channel(p, 16) > channel(p, 0) + 30 ? 1 : 0;
        cold += channel(p, 0) > channel(p, 16) + 30 ? 1 : 0;
    }
    EXPECT_GT(warm, 500);
    EXPECT_GT(cold, 100);
    // The lightmaps darken the rooms away from the lights and keep them bright near.
    g_render_no_lightmaps = 1;
    g_render_reset_rooms();
    const std::vector<uint32_t> plain = picture();
    const lightmap_effect e = compare_lit(f.ours, plain, 60, 85);
    EXPECT_GT(e.darkened * 10, e.counted) << e.darkened << " of " << e.counted;
    EXPECT_GT(e.bright * 20, e.counted) << e.bright << " of " << e.counted;
    // The far room, lit by the ambient light alone, is dark through the doorways; the
    // upper right, below the warm light, keeps its brightness.
    EXPECT_LT(lit_share(f.ours, plain, W / 2 - 4, H / 2 - 12, W / 2 + 4, H / 2 - 4), 30);
    EXPECT_GT(lit_share(f.ours, plain, 3 * W / 4, 0, W, H / 4), 85);
}

// On a card with one texture stage every lightmapped batch is drawn twice: the
// texture, then the lightmap page multiplied onto the screen.
class golden_level_one_stage : public golden_level {
protected:
    golden_level_one_stage() { single_texture_ = true; }
};

TEST_F(golden_level_one_stage, LightmappedRoomsInTwoPasses)
{
    build(false, false);
    ASSERT_EQ(gr_direct3d_multitexture, 0);
    gr_golden::frame f = frame("lightmaps-two-pass");
    EXPECT_LE(f.apart * 200, f.pixels) << f.describe();
    // The multiplying passes: as many as the textured ones, each over the vertices of
    // the draw before it.
    const d3d8_capture& c = gr_golden::captured();
    int multiply = 0, textured = 0;
    const d3d8_captured_call* previous = nullptr;
    for (const d3d8_captured_call& call : c.calls) {
        if (!call.is_draw)
            continue;
        const char pass = pass_of(call);
        if (pass == 'M') {
            multiply++;
            ASSERT_NE(previous, nullptr);
            ASSERT_EQ(previous->vertices.size(), call.vertices.size());
            for (size_t v = 0; v < call.vertices.size(); v += D3D8_VERTEX_SIZE)
                EXPECT_EQ(std::memcmp(&previous->vertices[v], &call.vertices[v], 16), 0) << "the same positions";
            EXPECT_EQ(previous->indices, call.indices);
        } else if (pass == 'O') {
            textured++;
        }
        previous = &call;
    }
    EXPECT_GT(multiply, 3);
    EXPECT_EQ(multiply, textured);
    // Without its multiplying passes (replayed on the peer) the frame shows the bare
    // textures: the lightmaps darken it away from the lights and keep it bright near.
    d3d8_capture textures_only = c;
    std::erase_if(textures_only.calls, [](const d3d8_captured_call& call) {
        return call.is_draw && call.render_states[D3DRS_ALPHABLENDENABLE] != 0;
    });
    const std::vector<uint32_t> plain = gl_peer::replay(textures_only);
    // (The multiplying pass has no doubling: the frame is half as bright as with two
    // stages, where the lightmap is doubled.)
    const lightmap_effect e = compare_lit(f.ours, plain, 25, 45);
    EXPECT_GT(e.darkened * 10, e.counted) << e.darkened << " of " << e.counted;
    EXPECT_GT(e.bright * 20, e.counted) << e.bright << " of " << e.counted;
}

// A dynamic light by the first room's right wall: one pass of light splats added to
// the lightmapped, textured walls, brightening them around the light in its hue.
TEST_F(golden_level, DynamicLightOverLightmappedRooms)
{
    build(false, false);
    const std::vector<uint32_t> dark = picture();
    const vector at(5.0f, 4.0f, 1.2f);
    ASSERT_GE(g_light_create_point(&at, 5.0f, 1.0f, 1.0f, 0.3f, 0.1f, true, 0, 0), 0);
    gr_golden::frame f = frame("dynamic-light-lightmapped");
    EXPECT_LE(f.apart * 200, f.pixels) << f.describe();
    int adding = 0;
    for (const d3d8_captured_call& call : gr_golden::captured().calls)
        adding += call.is_draw && call.render_states[D3DRS_ALPHABLENDENABLE] &&
                  call.render_states[D3DRS_DESTBLEND] == D3DBLEND_ONE;
    EXPECT_GE(adding, 1);
    size_t redder = 0, changed_left = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const size_t i = static_cast<size_t>(y) * W + x;
            const int dr = channel(f.ours[i], 16) - channel(dark[i], 16);
            const int dg = channel(f.ours[i], 8) - channel(dark[i], 8);
            if (x > 2 * W / 3)
                redder += dr > 20 && dr > 2 * dg ? 1 : 0;
            if (x < W / 3)
                changed_left += f.ours[i] != dark[i] ? 1 : 0;
        }
    EXPECT_GT(redder, 200u);  // the light's hue on the right wall
    EXPECT_EQ(changed_left, 0u);  // the left wall lies beyond its radius
}

// Decals: a red one pressed onto the first room's floor (drawn as a polygon of its
// own) and a blue one laid on the corners of the wall above the first doorway
// (compiled as a copy of the wall, drawn over it with the wall's lightmap).
TEST_F(golden_level, DecalsOnTheFloorAndOnAWall)
{
    build(false, false);
    const std::vector<uint32_t> plain = picture();
    const int red = bm_load("red.tga"), blue = bm_load("blue.tga");
    ASSERT_GE(red, 0);
    ASSERT_GE(blue, 0);
    // The wall decal lies on the face above the doorway (3 wide, 4 high), narrower
    // than the face and a little higher: the face's corners have decal coordinates
    // beyond 0 .. 1 across and within them upwards (a face decal's coordinates across
    // a larger face are shifted by whole repeats, which would move it).
    matrix down, right;
    down.set_from_fvec(vector(0, -1, 0));
    right.set_from_fvec(vector(1, 0, 0));
    const vector floor_at(8.0f, 0.0f, 5.0f), wall_at(10.0f, 8.0f, 5.0f), floor_size(1.5f, 1.5f, 1.0f),
        wall_size(2.0f, 4.5f, 1.0f);
    g_decal* d1 = g_decal_create(lv_.solid.get(), lv_.rooms[0], nullptr, &floor_at, &down, &floor_size, red, 255,
                                 G_DECAL_KEEP_ORIENTATION, 0, 1.0f);
    ASSERT_NE(d1, nullptr);
    g_decal* d2 = g_decal_create(lv_.solid.get(), lv_.rooms[0], nullptr, &wall_at, &right, &wall_size, blue, 255,
                                 G_DECAL_KEEP_ORIENTATION | G_DECAL_FACE, 0, 1.0f);
    ASSERT_NE(d2, nullptr);
    EXPECT_GT(d1->poly_count, 0);
    EXPECT_GT(d2->poly_count, 0);
    g_render_reset_rooms();
    gr_golden::frame f = frame("decals");
    EXPECT_LE(f.apart * 200, f.pixels) << f.describe();
    // Pixels that turned red (the floor decal) and blue (the wall decal).
    size_t reds = 0, blues = 0, changed = 0;
    for (size_t i = 0; i < f.ours.size(); i++) {
        const uint32_t p = f.ours[i];
        if (p == plain[i])
            continue;
        changed++;
        reds += channel(p, 16) > 2 * channel(p, 8) + 20 && channel(p, 16) > 2 * channel(p, 0) + 20 ? 1 : 0;
        blues += channel(p, 0) > channel(p, 16) + 40 && channel(p, 0) > channel(p, 8) + 20 ? 1 : 0;
    }
    EXPECT_GT(reds, 30u);
    EXPECT_GT(blues, 60u);
    // The wall decal is drawn once, clamped: its blue spans the 1.5 units of its
    // opaque middle (13 pixels from 9 units away), not the face's width (27).
    int left = W, right_edge = -1;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const uint32_t p = f.ours[static_cast<size_t>(y) * W + x];
            if (channel(p, 0) > channel(p, 16) + 40 && channel(p, 0) > channel(p, 8) + 20 && y < H / 4) {
                left = std::min(left, x);
                right_edge = std::max(right_edge, x);
            }
        }
    EXPECT_LE(right_edge - left + 1, 17);
    EXPECT_GE(right_edge - left + 1, 10);
    // It is lit like its face: drawn with the face's lightmap on the second stage.
    bool lit_copy = false;
    for (const d3d8_captured_call& call : gr_golden::captured().calls)
        lit_copy = lit_copy || (call.is_draw && call.render_states[D3DRS_ALPHABLENDENABLE] &&
                                call.render_states[D3DRS_SRCBLEND] == D3DBLEND_SRCALPHA &&
                                call.render_states[D3DRS_DESTBLEND] == D3DBLEND_INVSRCALPHA && call.textures[1] >= 0 &&
                                call.stage_states[1][D3DTSS_COLOROP] != D3DTOP_DISABLE);
    EXPECT_TRUE(lit_copy);
    EXPECT_LT(changed * 4, f.pixels);  // the decals, not the rooms, changed
}

// A grille of see-through faces in the middle room, seen through the first doorway in
// front of the second one, and a liquid surface over the first room's floor.
TEST_F(golden_level, SeeThroughGrilleAndLiquid)
{
    build(true, true);
    gr_golden::frame f = frame("see-through-liquid");
    EXPECT_LE(f.apart * 200, f.pixels) << f.describe();
    // The grille's orange squares and the holes between them, through which the far
    // room shows (the second doorway lies behind the grille).
    size_t orange = 0;
    for (uint32_t p : f.ours)
        orange += channel(p, 16) > channel(p, 0) + 60 && channel(p, 8) > channel(p, 0) + 20 ? 1 : 0;
    EXPECT_GT(orange, 30u);
    const std::vector<uint32_t> with = f.ours;
    lv_.grille->has_alpha_texture = 0;  // no longer drawn as a see-through object
    const std::vector<uint32_t> without = picture();
    size_t grille_changed = 0, liquid_blue = 0;
    int x0 = W, y0 = H, x1 = -1, y1 = -1;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const size_t i = static_cast<size_t>(y) * W + x;
            liquid_blue += channel(with[i], 0) > channel(with[i], 16) + 40 ? 1 : 0;
            if (with[i] == without[i])
                continue;
            grille_changed++;
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
        }
    EXPECT_GT(grille_changed, 50u);
    EXPECT_GT(liquid_blue, 2000u);  // the liquid covers the near floor
    // Within the grille's extent on the screen the holes leave about half of the
    // pixels as they were without it.
    ASSERT_GE(x1, x0);
    size_t kept = 0, inside = 0;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            const size_t i = static_cast<size_t>(y) * W + x;
            inside++;
            kept += with[i] == without[i] ? 1 : 0;
        }
    EXPECT_GT(kept * 5, inside);
    EXPECT_LT(kept * 5, inside * 4);
}

// One frame with every kind of pass, its calls recorded: the passes come in the order
// of the pattern, and between two draws a state block is sent only when the states
// differ afterwards, and a texture only when the stage's texture changes.
void check_pass_order(const std::function<gr_golden::frame()>& make, const char* pattern)
{
    d3d8_get_settings().record_calls = true;
    d3d8_clear_call_log();
    gr_golden::frame f = make();
    d3d8_get_settings().record_calls = false;
    EXPECT_LE(f.apart * 200, f.pixels) << f.describe();
    const d3d8_capture& c = gr_golden::captured();
    std::vector<const d3d8_captured_call*> draws;
    std::string passes;
    for (const d3d8_captured_call& call : c.calls)
        if (call.is_draw) {
            draws.push_back(&call);
            passes += pass_of(call);
        }
    EXPECT_TRUE(std::regex_match(passes, std::regex(pattern))) << passes;
    // The log from the frame's clear on: the draws in it are the captured ones.
    const std::vector<std::string>& log = d3d8_call_log();
    size_t at = 0;
    while (at < log.size() && log[at].rfind("Clear", 0) != 0)
        at++;
    size_t draw = 0;
    bool states_sent = false, texture_sent[2] = { false, false };
    for (; at < log.size(); at++) {
        const std::string& line = log[at];
        if (line.rfind("SetRenderState", 0) == 0 || line.rfind("SetTextureStageState", 0) == 0)
            states_sent = true;
        else if (line.rfind("SetTexture ", 0) == 0)
            texture_sent[line[11] == '1' ? 1 : 0] = true;
        if (line.rfind("DrawIndexedPrimitive", 0) != 0)
            continue;
        ASSERT_LT(draw, draws.size());
        if (draw > 0) {
            const d3d8_captured_call& before = *draws[draw - 1];
            const d3d8_captured_call& now = *draws[draw];
            EXPECT_FALSE(states_sent && same_states(before, now))
                << "draw " << draw << " (" << passes[draw] << "): states sent that change nothing";
            for (int k = 0; k < 2; k++)
                EXPECT_FALSE(texture_sent[k] && before.textures[k] == now.textures[k] && now.textures[k] >= 0)
                    << "draw " << draw << " (" << passes[draw] << "): stage " << k << " texture bound again";
        }
        states_sent = texture_sent[0] = texture_sent[1] = false;
        draw++;
    }
    EXPECT_EQ(draw, draws.size());
}

// Everything in one frame: the lightmapped rooms with a dynamic light in the first,
// a decal on its floor and one on the wall above its doorway, the grille in the
// middle room and the liquid in the first (drawn with the room and again over itself
// by the face-list renderer, the light's splat between the two).
void golden_level::build_everything()
{
    build(true, true);
    const vector at(5.0f, 4.0f, 1.2f);
    ASSERT_GE(g_light_create_point(&at, 5.0f, 1.0f, 1.0f, 0.3f, 0.1f, true, 0, 0), 0);
    matrix down, right;
    down.set_from_fvec(vector(0, -1, 0));
    right.set_from_fvec(vector(1, 0, 0));
    const vector floor_at(8.0f, 0.0f, 5.0f), wall_at(10.0f, 8.0f, 5.0f), floor_size(1.5f, 1.5f, 1.0f),
        wall_size(2.0f, 4.5f, 1.0f);
    ASSERT_NE(g_decal_create(lv_.solid.get(), lv_.rooms[0], nullptr, &floor_at, &down, &floor_size, bm_load("red.tga"),
                             255, G_DECAL_KEEP_ORIENTATION, 0, 1.0f),
              nullptr);
    ASSERT_NE(g_decal_create(lv_.solid.get(), lv_.rooms[0], nullptr, &wall_at, &right, &wall_size, bm_load("blue.tga"),
                             255, G_DECAL_KEEP_ORIENTATION | G_DECAL_FACE, 0, 1.0f),
              nullptr);
    g_render_reset_rooms();
}

// With two stages: per room its opaque batches (texture and lightmap together), in
// the first room then its decals and its light (whose reach touches the middle room's
// box too); after the rooms, far to near, the middle room's see-through grille, then
// the first room's liquid.
TEST_F(golden_level, PassOrderAndStateChangesInOneFrame)
{
    build_everything();
    check_pass_order([this] { return frame("everything"); }, "O+T+L+(O+L*)+S+T+");
}

// With one stage: each opaque batch is followed by its lightmap pass, except the
// first room's liquid, which has no lightmap.
TEST_F(golden_level_one_stage, PassOrderAndStateChangesInOneFrame)
{
    build_everything();
    check_pass_order([this] { return frame("everything-two-pass"); }, "(OM?)+T+L+((OM)+L*)+S+T+");
}

// A face without a lightmap (a full-bright floor) on a one-stage card: drawn once in
// its texture; the lightmap pass has nothing to multiply it with and leaves it alone.
TEST_F(golden_level_one_stage, FullBrightFloorKeepsItsTexture)
{
    full_bright_floor_ = true;
    build(false, false);
    gr_golden::frame f = frame("full-bright-two-pass");
    EXPECT_LE(f.apart * 200, f.pixels) << f.describe();
    // The middle of the bottom rows shows the floor's two greys as they are in the
    // texture.
    size_t light = 0, dark = 0, other = 0;
    for (int y = H - 12; y < H; y++)
        for (int x = W / 4; x < 3 * W / 4; x++) {
            const int l = luminance(f.ours[static_cast<size_t>(y) * W + x]);
            if (std::abs(l - 0xD0) <= 12)
                light++;
            else if (std::abs(l - 0x70) <= 12)
                dark++;
            else
                other++;
        }
    EXPECT_GT(light, 200u);
    EXPECT_GT(dark, 200u);
    EXPECT_LT(other * 4, light + dark) << "only the squares' filtered edges lie between";
}

// A liquid whose texture is procedural: the level's frame marks it used and the
// generator redraws it (rippling its base) once in each frame that shows it; the
// liquid pass draws the new texels.
TEST_F(golden_level, ProceduralLiquid)
{
    procedural_liquid_ = true;
    build(false, true);
    const int liquid = lv_.rooms[0]->liquid_procedural;
    ASSERT_GE(liquid, 0);
    ASSERT_EQ(lv_.rooms[0]->faces.last->attr.bitmap, g_proc_texture_get_bitmap(liquid));
    frametime_frame_count = 10;
    gr_golden::frame first = frame("procedural-liquid");
    EXPECT_LE(first.apart * 200, first.pixels) << first.describe();
    EXPECT_EQ(g_proc_texture_get(liquid)->last_update, 10);
    frametime_frame_count = 11;
    gr_golden::frame second = frame("procedural-liquid-next");
    EXPECT_LE(second.apart * 200, second.pixels) << second.describe();
    EXPECT_EQ(g_proc_texture_get(liquid)->last_update, 11);
    // The bottom rows show the liquid, bluish, and changed from frame to frame; the
    // upper half (walls) did not change.
    size_t blue = 0, moved = 0, moved_above = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const size_t i = static_cast<size_t>(y) * W + x;
            if (y >= H - 20) {
                blue += channel(second.ours[i], 0) > channel(second.ours[i], 16) + 40 ? 1 : 0;
                moved += first.ours[i] != second.ours[i] ? 1 : 0;
            } else if (y < H / 2) {
                moved_above += first.ours[i] != second.ours[i] ? 1 : 0;
            }
        }
    EXPECT_GT(blue, 20u * W * 3 / 4);
    EXPECT_GT(moved, 20u * W / 8);
    EXPECT_EQ(moved_above, 0u);
}


// The sky. The room of the eye is open to the east (no wall at x = 10); a sky room
// (an unclipped room) lies far outside the view, a sign (an effect mesh, a square of
// yellow and magenta) standing 8 units east of its middle. The level's frame draws
// the sky room around the eye, the sign full bright in it, and clears the depth
// before the rooms. Seen through the opening: the sign in the middle of the sky's
// cyan east wall. Under half a turn of the sky about the vertical the sign stands
// behind the eye and the opening shows the sky's orange west wall.
void draw_sign(void* object, g_solid*)
{
    gr_render_fx_mesh(static_cast<fx_mesh_instance*>(object), 0.0f);
}

void queue_sign_in_sky(g_room* room, void* context)
{
    auto* sign = static_cast<fx_mesh_instance*>(context);
    if (room->unclipped)
        g_render_queue_object(sign, &sign->world_position, &sign->world_position, 1.5f, draw_sign, 0, nullptr,
                              nullptr, nullptr, 0, 0);
}

size_t near_colour(const std::vector<uint32_t>& px, uint32_t colour, int tolerance, int x0, int y0, int x1, int y1)
{
    size_t n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const uint32_t p = px[static_cast<size_t>(y) * W + x];
            bool near = true;
            for (int sh = 0; sh < 24; sh += 8)
                near = near && std::abs(channel(p, sh) - channel(colour, sh)) <= tolerance;
            n += near ? 1 : 0;
        }
    return n;
}

TEST_F(golden_level, SkyRoomWithAnEffectIsDrawnAroundTheEye)
{
    lv_.solid = std::make_unique<g_solid>();
    g_solid* s = lv_.solid.get();
    g_room* room = new g_room(s, vector(0, 0, 0), vector(10, 10, 10));
    lv_.rooms[0] = room;
    const vector mid(5, 5, 5);
    g_face_attributes wall;
    wall.bitmap = bm_load("wall_a.tga");
    ASSERT_GE(wall.bitmap, 0);
    add_quad(s, room, wall, { vector(0, 0, 0), vector(10, 0, 0), vector(10, 0, 10), vector(0, 0, 10) }, mid);
    add_quad(s, room, wall, { vector(0, 10, 0), vector(10, 10, 0), vector(10, 10, 10), vector(0, 10, 10) }, mid);
    add_quad(s, room, wall, { vector(0, 0, 0), vector(10, 0, 0), vector(10, 10, 0), vector(0, 10, 0) }, mid);
    add_quad(s, room, wall, { vector(0, 0, 10), vector(10, 0, 10), vector(10, 10, 10), vector(0, 10, 10) }, mid);
    add_end_wall(s, room, wall, 0.0f, false, mid);
    g_room* sky = new g_room(s, vector(100, 0, 200), vector(120, 20, 220));
    sky->unclipped = 1;
    const vector sky_mid(110, 10, 210);
    g_face_attributes east, west, rest;
    east.bitmap = bm_load("sky_east.tga");
    west.bitmap = bm_load("sky_west.tga");
    rest.bitmap = bm_load("sky.tga");
    ASSERT_TRUE(east.bitmap >= 0 && west.bitmap >= 0 && rest.bitmap >= 0);
    const float x0 = 100, x1 = 120, y1 = 20, z0 = 200, z1 = 220;
    add_quad(s, sky, rest, { vector(x0, 0, z0), vector(x1, 0, z0), vector(x1, 0, z1), vector(x0, 0, z1) }, sky_mid);
    add_quad(s, sky, rest, { vector(x0, y1, z0), vector(x1, y1, z0), vector(x1, y1, z1), vector(x0, y1, z1) }, sky_mid);
    add_quad(s, sky, rest, { vector(x0, 0, z0), vector(x1, 0, z0), vector(x1, y1, z0), vector(x0, y1, z0) }, sky_mid);
    add_quad(s, sky, rest, { vector(x0, 0, z1), vector(x1, 0, z1), vector(x1, y1, z1), vector(x0, y1, z1) }, sky_mid);
    add_quad(s, sky, west, { vector(x0, 0, z0), vector(x0, y1, z0), vector(x0, y1, z1), vector(x0, 0, z1) }, sky_mid);
    add_quad(s, sky, east, { vector(x1, 0, z0), vector(x1, y1, z0), vector(x1, y1, z1), vector(x1, 0, z1) }, sky_mid);
    room->rebuild_tree();
    sky->rebuild_tree();
    s->compute_bounds();
    // A dim level: only full-bright drawing shows the sign in its texture's colours.
    g_light_set_ambient(0.2f, 0.2f, 0.2f);

    // The sign: a two-sided square of 2 x 2 in its y-z plane, one map.
    anim_fx fx;
    fx.num_materials = 1;
    fx.materials.reset(new material[1]);
    static float opaque[1] = { 1.0f };
    fx.materials[0].kind = MATERIAL_KIND_ONE_MAP;
    fx.materials[0].maps[0].bitmap = bm_load("sign.tga");
    fx.materials[0].opacity = { 1, opaque };
    ASSERT_GE(fx.materials[0].maps[0].bitmap, 0);
    int32_t refs[1] = { 0 };
    fx_face faces[4];
    const int32_t corners[4][3] = { { 0, 1, 2 }, { 0, 2, 3 }, { 0, 2, 1 }, { 0, 3, 2 } };
    const float uv[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
    for (int t = 0; t < 4; t++)
        for (int k = 0; k < 3; k++) {
            faces[t].material = 0;
            faces[t].vertex[k] = corners[t][k];
            faces[t].u[k] = uv[corners[t][k]][0];
            faces[t].v[k] = uv[corners[t][k]][1];
        }
    fx_mesh square;
    square.owner = &fx;
    square.num_materials = 1;
    square.materials = refs;
    square.num_faces = 4;
    square.faces = faces;
    square.num_vertices = 4;
    fx_mesh_instance sign;
    sign.element = &square;
    sign.vertices.reset(new vector[4]{ { 0, -1, -1 }, { 0, 1, -1 }, { 0, 1, 1 }, { 0, -1, 1 } });
    sign.world_position = sky_mid + vector(8, 0, 0);
    g_render_set_object_source(queue_sign_in_sky, &sign);

    const matrix half_turn{ { -1, 0, 0 }, { 0, 1, 0 }, { 0, 0, -1 } };
    auto sky_frame = [&](const char* name, const matrix* rotation) {
        gr_golden::start();
        gr_scene::look(vector(2, 5, 5), vector(1, 0, 0));
        g_render_level(s, room, 0, rotation);
        return gr_golden::finish(name);
    };
    const gr_golden::frame plain = sky_frame("sky", nullptr);
    const gr_golden::frame turned = sky_frame("sky-turned", &half_turn);
    g_render_set_object_source(nullptr, nullptr);
    for (const gr_golden::frame* f : { &plain, &turned }) {
        EXPECT_LE(f->apart * 200, f->pixels) << f->describe();
        // The sky fills the opening: no pixel is left at the background.
        for (const std::vector<uint32_t>* side : { &f->ours, &f->peer })
            EXPECT_EQ(near_colour(*side, gr_scene::BACKGROUND, 0, 0, 0, W, H), 0u);
    }
    // Unturned: 8 units ahead at the opening, the sign covers about 20 x 20 pixels
    // in the middle in its own colours, the cyan east wall around it.
    for (const std::vector<uint32_t>* side : { &plain.ours, &plain.peer }) {
        const size_t sign_pixels = near_colour(*side, 0xF0F020, 16, 68, 48, 92, 72) +
                                   near_colour(*side, 0xF020F0, 16, 68, 48, 92, 72);
        EXPECT_GT(sign_pixels, 200u);
        EXPECT_GT(near_colour(*side, 0x20C0F0, 16, 40, 20, 120, 100) + near_colour(*side, 0x1080B0, 16, 40, 20, 120, 100),
                  1500u);
        EXPECT_EQ(near_colour(*side, 0xF08020, 16, 0, 0, W, H), 0u);
    }
    // Turned half round: no sign, the orange west wall in the opening.
    for (const std::vector<uint32_t>* side : { &turned.ours, &turned.peer }) {
        EXPECT_EQ(near_colour(*side, 0xF0F020, 16, 0, 0, W, H) + near_colour(*side, 0xF020F0, 16, 0, 0, W, H), 0u);
        EXPECT_GT(near_colour(*side, 0xF08020, 16, 40, 20, 120, 100) + near_colour(*side, 0xB05010, 16, 40, 20, 120, 100),
                  1500u);
    }
}


// A P6 picture (as netpbm writes it) as 0xRRGGBB pixels, rows from the top; empty when
// it is not one of w x h.
std::vector<uint32_t> ppm_pixels(const std::string& ppm, int w, int h)
{
    std::vector<uint32_t> px;
    int pw = 0, ph = 0, maxval = 0, used = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &pw, &ph, &maxval, &used) != 3 || pw != w || ph != h ||
        maxval != 255)
        return px;
    const size_t start = static_cast<size_t>(used) + 1;
    if (ppm.size() < start + static_cast<size_t>(w) * h * 3)
        return px;
    for (size_t i = 0; i < static_cast<size_t>(w) * h; i++) {
        const auto* p = reinterpret_cast<const uint8_t*>(ppm.data() + start + 3 * i);
        px.push_back(static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]);
    }
    return px;
}

// A level shot with two dynamic lights through tarnview: the lightmapped rooms saved
// as a level file and shot by tarnview from the first room with a red light low over
// the floor on the right and a blue one on the left (--light); the same frame drawn
// here from the file read back with the same two lights, captured and replayed on the
// peer. tarnview's picture (decoded by netpbm) is ours; the lights' hues show where
// they fall.
TEST_F(golden_level, LevelShotWithTwoLightsThroughTarnview)
{
    build(false, false);
    const std::vector<uint8_t> file = tarnlevel_write_level(lv_.solid.get(), false);
    tarn::write_file(dir_ / "lit.tlv", std::string(file.begin(), file.end()));
    lv_.solid.reset();
    std::string why;
    lv_.solid = tarnlevel_read_level(file.data(), file.size(), &why);
    ASSERT_NE(lv_.solid, nullptr) << why;
    const tarn::run_result r =
        tarn::run(tarn::program_path("tarnview"),
                  { "lit.tlv", "--at", "1,4.5,5", "--yaw", "90", "--pitch", "-25", "--size", "160x120", "--light",
                    "7,1.5,2.5,4,1,0.3,0.1", "--light", "7,1.5,7.5,4,0.1,0.4,1", "--shot", "shot.tga" },
                  dir_.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const tarn::run_result decoded = tarn::run("/usr/bin/tgatoppm", { "shot.tga" }, dir_.path());
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    const std::vector<uint32_t> shot = ppm_pixels(decoded.out, W, H);
    ASSERT_EQ(shot.size(), static_cast<size_t>(W) * H);

    // tarnview's view: yaw 90 (along +x), pitch -25, 70 degrees, no far plane.
    g_room* room = lv_.solid->room_of_point(vector(1, 4.5f, 5));
    ASSERT_NE(room, nullptr);
    auto tarnview_frame = [&](const char* name) {
        const float yaw = 90.0f * 0.017453292f, pitch = -25.0f * 0.017453292f;
        const vector eye(1, 4.5f, 5), forward(std::sin(yaw) * std::cos(pitch), std::sin(pitch),
                                              std::cos(yaw) * std::cos(pitch));
        matrix view;
        view.set_from_direction(forward);
        gr_golden::start();
        gr_set_draw_color(32, 36, 48, 255);
        gr_clear_screen();
        gr_set_far_clip(0.0f);
        gr_setup_view(&view, &eye, 70.0f, true, true);
        g_render_level(lv_.solid.get(), room, 0, nullptr);
        return gr_golden::finish(name);
    };
    g_light_reset_all();
    g_light_enable();
    const gr_golden::frame dark = tarnview_frame("tarnview-unlit");
    const vector red_at(7, 1.5f, 2.5f), blue_at(7, 1.5f, 7.5f);
    ASSERT_GE(g_light_create_point(&red_at, 4.0f, 1.0f, 1.0f, 0.3f, 0.1f, true, 0, 0), 0);
    ASSERT_GE(g_light_create_point(&blue_at, 4.0f, 1.0f, 0.1f, 0.4f, 1.0f, true, 0, 0), 0);
    const gr_golden::frame lit = tarnview_frame("tarnview-lights");
    EXPECT_LE(lit.apart * 200, lit.pixels) << lit.describe();
    size_t differ = 0;
    for (size_t i = 0; i < shot.size(); i++)
        differ += shot[i] != lit.ours[i] ? 1 : 0;
    EXPECT_LE(differ * 200, shot.size()) << differ << " pixels of tarnview's shot differ from ours";
    for (const std::vector<uint32_t>* side : { &lit.ours, &lit.peer, &shot }) {
        size_t redder = 0, bluer = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const size_t i = static_cast<size_t>(y) * W + x;
                const int dr = channel((*side)[i], 16) - channel(dark.ours[i], 16);
                const int dg = channel((*side)[i], 8) - channel(dark.ours[i], 8);
                const int db = channel((*side)[i], 0) - channel(dark.ours[i], 0);
                if (x > 2 * W / 3)
                    redder += dr > 20 && dr > 2 * db ? 1 : 0;
                if (x < W / 3)
                    bluer += db > 20 && db > 2 * dr && db > dg ? 1 : 0;
            }
        EXPECT_GT(redder, 150u) << (side == &shot ? "tarnview" : side == &lit.ours ? "ours" : "peer");
        EXPECT_GT(bluer, 150u) << (side == &shot ? "tarnview" : side == &lit.ours ? "ours" : "peer");
    }
}

} // namespace
