// Exact numbers of the lightmap grouping limit, the seam blend's weights, the
// dynamic overlay's channel clamps, decal texture coordinates and the procedural
// textures' free ring. Expected values are worked out by hand from the rules.
#include "tests/g_solid/g_test_util.h"

#include "g_solid/g_decal.h"
#include "g_solid/g_edit.h"
#include "g_solid/g_light.h"
#include "g_solid/g_lightmap_light.h"
#include "g_solid/g_proc_texture.h"
#include "platform/d3d8/d3d8.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "qsdk/gr/gr.h"
#include "qsdk/os/pool_switch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

// The lights' fixture; the lightmap settings the tests change are put back.
class exact_light_test : public gt::light_fixture {
protected:
    void SetUp() override
    {
        gt::light_fixture::SetUp();
        saved_ = g_lightmap_settings_record;
    }
    void TearDown() override
    {
        g_lightmap_settings_record = saved_;
        gt::light_fixture::TearDown();
    }
    g_lightmap_settings saved_{};
};

// A face of the solid with the given corners, shared by position.
g_face* face_of(g_solid* s, std::initializer_list<vector> corners)
{
    g_face* f = s->add_face(g_face_attributes{});
    for (const vector& p : corners) {
        int found = 0;
        f->add_corner(s->find_or_add_vertex(p, &found), 0, 0, 0, 0);
    }
    f->compute_plane(nullptr);
    return f;
}

// A face on the floor plane facing up.
g_face* floor_quad(g_solid* s, float x0, float z0, float x1, float z1)
{
    return face_of(s, { vector(x0, 0, z0), vector(x0, 0, z1), vector(x1, 0, z1), vector(x1, 0, z0) });
}

uint8_t* texel(g_lightmap_surface* s, int c, int r)
{
    return s->page->texels + ((s->y + r) * s->page->width + s->x + c) * 3;
}

void fill(g_lightmap_surface* s, uint8_t r, uint8_t g, uint8_t b)
{
    for (int y = 0; y < s->height; y++)
        for (int x = 0; x < s->width; x++) {
            uint8_t* t = texel(s, x, y);
            t[0] = r;
            t[1] = g;
            t[2] = b;
        }
}

// A box room of 10 units (build_box_level) with a surface per face at `density`, in
// `s`; its floor's surface, null when it has none.
g_lightmap_surface* box_floor(std::unique_ptr<g_solid>* s, float density)
{
    g_lightmap_set_quality(0, 0);
    s->reset(gt::build_box_level(1, 0, 3));
    (*s)->build_lightmap_surfaces(density, nullptr, nullptr);
    for (g_face* f = (*s)->faces.first; f; f = g_solid_face_list::next(f))
        if (f->pl.normal.y > 0.99f && f->attr.lightmap_surface >= 0 &&
            (*s)->surfaces.at(f->attr.lightmap_surface)->page)
            return (*s)->surfaces.at(f->attr.lightmap_surface);
    return nullptr;
}

TEST_F(exact_light_test, grouping_stops_a_surface_at_its_face_limit)
{
    // A strip of four unit squares along x, each sharing an edge with the next.
    // The grouping walks the strip from its first face; a face joins while the
    // surface holds fewer faces than the limit.
    struct limit_case {
        int limit;
        int surfaces;
        int index[4];
    } cases[] = {
        { 4, 1, { 0, 0, 0, 0 } },  // at the limit: all four share one surface
        { 3, 2, { 0, 0, 0, 1 } },  // one past: the fourth opens a surface of its own
        { 2, 2, { 0, 0, 1, 1 } },
        { 1, 4, { 0, 1, 2, 3 } },
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.limit);
        g_lightmap_set_quality(1, 0);
        g_lightmap_settings_record.faces_per_surface = c.limit;
        std::unique_ptr<g_solid> s(new g_solid);
        g_face* f[4];
        for (int i = 0; i < 4; i++)
            f[i] = floor_quad(s.get(), static_cast<float>(i), 0, static_cast<float>(i + 1), 1);
        s->build_lightmap_surfaces(1.0f, nullptr, nullptr);
        EXPECT_EQ(s->surfaces.size(), c.surfaces);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(f[i]->attr.lightmap_surface, c.index[i]) << "face " << i;
        s.reset();
        g_lightmap_free_pages();
    }
}

TEST_F(exact_light_test, face_moves_to_a_closer_surface_only_below_its_limit)
{
    // A strip along x, hinged about z: F0 flat (x -1 .. 0.02, plane y = 0), F1 tilted
    // by 0.04 (x 0.02 .. 0.03, d = 0.02 sin 0.04 = 0.0008), F2 and F3 in one plane
    // tilted by 0.06 (x 0.03 .. 0.05, d = 0.03 sin 0.06 - cos 0.06 x 0.0004 = 0.0014).
    // F1 joins F0's surface (dot cos 0.04 > 0.999, d apart 0.0008); F2 does not
    // (cos 0.06 < 0.999) and opens its own; walking from F2's first corner at x = 0.04
    // it meets F3 (joins) before F1. F1 is nearer F2's plane (cos 0.02 against
    // cos 0.04; d apart 0.0006 against 0.0008), so it moves there while that surface
    // holds fewer faces than the limit.
    struct move_case {
        int limit;
        int f1;  // F1's surface at the end
    } cases[] = { { 2, 0 }, { 3, 1 } };
    const float t1 = std::tan(0.04f), t2 = std::tan(0.06f);
    const float y2 = 0.01f * t1, y3 = y2 + 0.01f * t2, y4 = y3 + 0.01f * t2;
    for (const move_case& c : cases) {
        SCOPED_TRACE(c.limit);
        g_lightmap_set_quality(1, 0);
        g_lightmap_settings_record.faces_per_surface = c.limit;
        std::unique_ptr<g_solid> s(new g_solid);
        g_face* f[4] = {
            face_of(s.get(), { { -1, 0, 0 }, { -1, 0, 1 }, { 0.02f, 0, 1 }, { 0.02f, 0, 0 } }),
            face_of(s.get(), { { 0.02f, 0, 0 }, { 0.02f, 0, 1 }, { 0.03f, y2, 1 }, { 0.03f, y2, 0 } }),
            face_of(s.get(), { { 0.04f, y3, 1 }, { 0.04f, y3, 0 }, { 0.03f, y2, 0 }, { 0.03f, y2, 1 } }),
            face_of(s.get(), { { 0.04f, y3, 0 }, { 0.04f, y3, 1 }, { 0.05f, y4, 1 }, { 0.05f, y4, 0 } }),
        };
        for (g_face* g : f)
            ASSERT_GT(g->pl.normal.y, 0.99f);
        s->build_lightmap_surfaces(1.0f, nullptr, nullptr);
        EXPECT_EQ(s->surfaces.size(), 2);
        EXPECT_EQ(f[0]->attr.lightmap_surface, 0);
        EXPECT_EQ(f[1]->attr.lightmap_surface, c.f1);
        EXPECT_EQ(f[2]->attr.lightmap_surface, 1);
        EXPECT_EQ(f[3]->attr.lightmap_surface, 1);
        s.reset();
        g_lightmap_free_pages();
    }
}

TEST_F(exact_light_test, seam_blend_leans_each_side_towards_its_own_colour)
{
    // Two 4 x 4 floor squares sharing the edge x = 4, each with a surface of its
    // own. Every texel the edge reaches becomes (9a + 7b) >> 4 on the first side and
    // (7a + 9b) >> 4 on the second, per channel:
    //   a = (200, 100, 16), b = (40, 60, 240)
    //   first:  (2080, 1320, 1824) >> 4 = (130, 82, 114)
    //   second: (1760, 1240, 2272) >> 4 = (110, 77, 142)
    g_lightmap_set_quality(0, 0);
    std::unique_ptr<g_solid> s(new g_solid);
    g_face* fa = floor_quad(s.get(), 0, 0, 4, 4);
    g_face* fb = floor_quad(s.get(), 4, 0, 8, 4);
    s->build_lightmap_surfaces(1.0f, nullptr, nullptr);
    ASSERT_EQ(s->surfaces.size(), 2);
    g_lightmap_surface* a = s->surfaces.at(fa->attr.lightmap_surface);
    g_lightmap_surface* b = s->surfaces.at(fb->attr.lightmap_surface);
    ASSERT_TRUE(a->page && b->page);
    fill(a, 200, 100, 16);
    fill(b, 40, 60, 240);
    g_lightmap_seam_record recs[2];
    recs[0].surface = a;
    recs[0].faces.push(fa);
    recs[1].surface = b;
    recs[1].faces.push(fb);
    g_lightmap_find_seams(recs, 2);
    struct side {
        g_lightmap_surface* s;
        uint8_t before[3], after[3];
        int column;  // the edge's texels, clamped into the inner columns
    } sides[] = {
        { a, { 200, 100, 16 }, { 130, 82, 114 }, a->width - 2 },
        { b, { 40, 60, 240 }, { 110, 77, 142 }, 1 },
    };
    for (const side& sd : sides) {
        int blended = 0;
        for (int y = 0; y < sd.s->height; y++)
            for (int x = 0; x < sd.s->width; x++) {
                const uint8_t* t = texel(sd.s, x, y);
                bool changed = t[0] != sd.before[0] || t[1] != sd.before[1] || t[2] != sd.before[2];
                if (!changed)
                    continue;
                blended++;
                EXPECT_EQ(x, sd.column) << y;
                EXPECT_GE(y, 1);
                EXPECT_LE(y, sd.s->height - 2);
                EXPECT_EQ(t[0], sd.after[0]);
                EXPECT_EQ(t[1], sd.after[1]);
                EXPECT_EQ(t[2], sd.after[2]);
            }
        EXPECT_EQ(blended, sd.s->height - 2);
    }
    s.reset();
    g_lightmap_free_pages();
}

TEST_F(exact_light_test, sixty_four_static_lights_turn_a_surface_magenta)
{
    // 63 relevant static lights still light the floor: the lights are red, so every
    // texel is redder than its green and blue, which the lights leave at the ambient
    // level, and the red varies over the floor (no flat fill); the 64th turns every
    // texel magenta (255, 0, 255).
    struct count_case {
        int lights;
        bool magenta;
    } cases[] = { { 63, false }, { 64, true } };
    // Static lights are gathered only where the pools may grow (the level editor).
    const bool pools = os_pool_set_overflow_allowed(true);
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.lights);
        std::unique_ptr<g_solid> s;
        g_lightmap_surface* floor = box_floor(&s, 1.0f);
        ASSERT_TRUE(floor);
        for (int i = 0; i < c.lights; i++) {
            vector at(1.0f + 0.1f * static_cast<float>(i), 5.0f, 5.0f);
            ASSERT_GE(g_light_create_point(&at, 50.0f, 0.01f, 1, 0, 0, false, 0, 0), 0);
        }
        g_light_clear_relevant();
        floor->state = 2;
        floor->light(s.get(), 0);
        int magenta = 0;
        int red_low = 255, red_high = 0;
        for (int y = 0; y < floor->height; y++)
            for (int x = 0; x < floor->width; x++) {
                const uint8_t* t = texel(floor, x, y);
                magenta += t[0] == 255 && t[1] == 0 && t[2] == 255 ? 1 : 0;
                red_low = std::min(red_low, static_cast<int>(t[0]));
                red_high = std::max(red_high, static_cast<int>(t[0]));
                if (!c.magenta) {
                    EXPECT_GT(t[0], t[1] + 8) << x << "," << y;
                    EXPECT_EQ(t[1], t[2]) << x << "," << y;
                }
            }
        EXPECT_EQ(magenta, c.magenta ? floor->width * floor->height : 0);
        if (!c.magenta) {
            EXPECT_GT(red_high, red_low) << "a flat fill";
        }
        g_light_reset_all();
        s.reset();
        g_lightmap_free_pages();
    }
    os_pool_set_overflow_allowed(pools);
}

// 63 static lights all add to a texel. Texel (1, 1) of the floor (outside the 3 x 3
// filter, which starts at column and row 2) at its point P; light i of 63 red ones of
// radius 50 and intensity 0.01 stands h_i = 1 + 0.1 i straight above P. On a flat
// surface each light gives (2 + n.L) / 3 = 1 times the linear falloff (50 - h_i) / 50,
// so red = 0.2 x 0.5 (the ambient's half) + 0.01 x (63 x 50 - 63 - 0.1 x 1953) / 50
//        = 0.1 + 0.57834 = 0.67834, 172.98 of 255: 172; green and blue 0.1: 25.
// 62 of them give 171, one alone 28.
TEST_F(exact_light_test, sixty_three_static_lights_add_up_at_a_texel)
{
    const bool pools = os_pool_set_overflow_allowed(true);
    g_light_set_ambient(0.2f, 0.2f, 0.2f);
    std::unique_ptr<g_solid> s;
    g_lightmap_surface* floor = box_floor(&s, 1.0f);
    ASSERT_TRUE(floor);
    ASSERT_FALSE(floor->smooth);
    ASSERT_EQ(s->rooms.at(0)->has_ambient, 0);
    vector p;
    floor->point_at_uv((floor->x + 1.5f) / static_cast<float>(floor->page->width),
                       (floor->y + 1.5f) / static_cast<float>(floor->page->height), &p);
    ASSERT_NEAR(p.y, 0.0f, 1e-4f);
    ASSERT_TRUE(p.x > 0.1f && p.x < 9.9f && p.z > 0.1f && p.z < 9.9f) << p.x << " " << p.z;
    for (int i = 0; i < 63; i++) {
        vector at = p + vector(0, 1.0f + 0.1f * static_cast<float>(i), 0);
        ASSERT_GE(g_light_create_point(&at, 50.0f, 0.01f, 1, 0, 0, false, 0, 0), 0);
    }
    g_light_clear_relevant();
    floor->state = 2;
    floor->light(s.get(), 0);
    const uint8_t* t = texel(floor, 1, 1);
    EXPECT_EQ(t[0], 172);
    EXPECT_EQ(t[1], 25);
    EXPECT_EQ(t[2], 25);
    g_light_reset_all();
    s.reset();
    g_lightmap_free_pages();
    os_pool_set_overflow_allowed(pools);
}

// Projected shadows on the floor of the 10-unit room under a 4 x 4 occluder at
// y = 8.9 (x, z 3..7). A sample 0.1 above it sees only the occluder between itself
// and the floor's whole inner area, so its projection covers every texel; a sample
// below it sees nothing. A point light subtracts 255, each end of a tube 127: a tube
// shadowed at one end leaves 128, at both 1. Lit with the masks, each texel's light
// is the unshadowed light times mask / 255.
TEST_F(exact_light_test, tube_light_ends_each_take_127_from_the_shadow_mask)
{
    struct mask_case {
        const char* name;
        bool tube;
        vector a, b;
        int byte;
    } cases[] = {
        { "point light above the occluder", false, vector(5, 9, 5), vector(5, 9, 5), 0 },
        { "tube, upper end shadowed", true, vector(5, 9, 5), vector(5, 2, 5), 128 },
        { "tube, lower end first", true, vector(5, 2, 5), vector(5, 9, 5), 128 },
        { "tube, both ends shadowed", true, vector(4.5f, 9, 5), vector(5.5f, 9, 5), 1 },
        { "tube below the occluder", true, vector(5, 2, 5), vector(5, 3, 5), 255 },
        { "point light below the occluder", false, vector(5, 3, 5), vector(5, 3, 5), 255 },
        // A sample behind the surface shadows it wholly, whatever the other end sees.
        { "point light behind the floor", false, vector(5, -1, 5), vector(5, -1, 5), 0 },
        { "tube with its second end behind the floor", true, vector(5, 3, 5), vector(5, -1, 5), 0 },
    };
    const bool pools = os_pool_set_overflow_allowed(true);
    g_light_set_ambient(0.0f, 0.0f, 0.0f);
    for (const mask_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<g_solid> s;
        g_lightmap_surface* floor = box_floor(&s, 1.0f);
        ASSERT_TRUE(floor);
        g_face* occluder = face_of(s.get(), { vector(3, 8.9f, 3), vector(7, 8.9f, 3), vector(7, 8.9f, 7),
                                              vector(3, 8.9f, 7) });
        s->rooms.at(0)->add_face(occluder);
        s->rooms.at(0)->rebuild_tree();
        int index = c.tube ? g_light_create_tube(&c.a, &c.b, 30.0f, 0.5f, 1, 1, 1, false, 1, 0)
                           : g_light_create_point(&c.a, 30.0f, 0.5f, 1, 1, 1, false, 1, 0);
        ASSERT_GE(index, 0);
        const int w = floor->width, h = floor->height;
        std::vector<uint8_t> mask(static_cast<size_t>(w * h), 255);
        floor->shadow_projected(s.get(), g_light_get(index), 0, mask.data());
        int off = 0;
        for (uint8_t m : mask)
            off += m != c.byte;
        EXPECT_EQ(off, 0) << "first texel " << int(mask[0]) << ", middle " << int(mask[(h / 2) * w + w / 2]);
        // Lit without masks, then with them: the accumulators scale by byte / 255.
        g_light_clear_relevant();
        floor->state = 2;
        floor->light(s.get(), 0);
        std::vector<float> plain(g_lightmap_light_r, g_lightmap_light_r + w * h);
        g_light_clear_relevant();
        floor->state = 2;
        floor->light(s.get(), 1);
        int lit = 0;
        for (int i = 0; i < w * h; i++) {
            lit += plain[static_cast<size_t>(i)] > 0.0f;
            EXPECT_NEAR(g_lightmap_light_r[i], plain[static_cast<size_t>(i)] * c.byte / 255.0f,
                        1e-5f + plain[static_cast<size_t>(i)] * 1e-5f) << "texel " << i;
        }
        if (c.byte > 0) {
            EXPECT_GT(lit, 0);
        }
        g_light_reset_all();
        s.reset();
        g_lightmap_free_pages();
    }
    g_light_set_ambient(1.0f, 1.0f, 1.0f);
    os_pool_set_overflow_allowed(pools);
}

// Light value to bytes: each channel x 255 cut toward zero (negatives 0); when the
// largest passes 255 every channel becomes channel x 255 / largest (integers).
void bytes_of(float r, float g, float b, int out[3])
{
    const float v[3] = { r, g, b };
    int m = 0;
    for (int k = 0; k < 3; k++) {
        out[k] = v[k] > 0.0f ? static_cast<int>(v[k]) : 0;
        m = std::max(m, out[k]);
    }
    if (m > 255)
        for (int k = 0; k < 3; k++)
            out[k] = out[k] * 255 / m;
}

TEST_F(exact_light_test, only_rectangles_wider_and_taller_than_eight_are_filtered_inside_their_border)
{
    // The 10 x 10 floor at densities 0.6, 0.8 and 0.9 gets 6 x 6, 8 x 8 and 9 x 9
    // texels (10 x density + 0.5 cut). Only the 9 x 9 one is filtered, on texels 2 to
    // 6 of rows 2 to 6: the nine light values around the texel x 255 / 9. Every other
    // texel is its own light value x 255.
    const bool pools = os_pool_set_overflow_allowed(true);
    g_light_set_ambient(0.2f, 0.2f, 0.2f);
    // Floors of 15 x 10 and 10 x 15 at density 0.6 get 9 x 6 and 6 x 9 texels: one side
    // past eight is not enough.
    struct size_case {
        float density;
        int side;
        float long_side = 0.0f;  // a box room of 15 x 10 or 10 x 15 instead of the 10-unit room
        bool along_x = false;
    } cases[] = { { 0.6f, 6 }, { 0.8f, 8 }, { 0.9f, 9 }, { 0.6f, 6, 15.0f, true }, { 0.6f, 6, 15.0f, false } };
    for (const size_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.side << " long " << c.long_side << (c.along_x ? " x" : " z"));
        std::unique_ptr<g_solid> s;
        g_lightmap_surface* floor = nullptr;
        if (c.long_side == 0.0f) {
            floor = box_floor(&s, c.density);
        } else {
            g_lightmap_set_quality(0, 0);
            s.reset(g_solid_create_box(c.along_x ? c.long_side : 10.0f, 10.0f, c.along_x ? 10.0f : c.long_side, 0, 0, 0));
            s->build_lightmap_surfaces(c.density, nullptr, nullptr);
            for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f))
                if (f->pl.normal.y > 0.99f && f->attr.lightmap_surface >= 0 && s->surfaces.at(f->attr.lightmap_surface)->page)
                    floor = s->surfaces.at(f->attr.lightmap_surface);
        }
        ASSERT_TRUE(floor);
        if (c.long_side == 0.0f) {
            ASSERT_EQ(floor->width, c.side);
            ASSERT_EQ(floor->height, c.side);
        } else {
            ASSERT_EQ(std::min(floor->width, floor->height), 6);
            ASSERT_EQ(std::max(floor->width, floor->height), 9);
        }
        // Close above the floor, so that neighbouring texels differ.
        vector at(4.0f, 1.5f, 6.0f);
        ASSERT_GE(g_light_create_point(&at, 9.0f, 1.5f, 1.0f, 0.6f, 0.3f, false, 0, 0), 0);
        g_light_clear_relevant();
        floor->state = 2;
        floor->light(s.get(), 0);
        const int w = floor->width, h = floor->height;
        int filtered = 0, differ = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const int i = y * w + x;
                int plain[3], want[3];
                bytes_of(g_lightmap_light_r[i] * 255.0f, g_lightmap_light_g[i] * 255.0f,
                         g_lightmap_light_b[i] * 255.0f, plain);
                const bool filter = w > 8 && h > 8 && x >= 2 && x <= w - 3 && y >= 2 && y <= h - 3;
                int tol = 0;
                if (filter) {
                    float sr = 0, sg = 0, sb = 0;
                    for (int dy = -1; dy <= 1; dy++)
                        for (int dx = -1; dx <= 1; dx++) {
                            const int j = (y + dy) * w + x + dx;
                            sr += g_lightmap_light_r[j];
                            sg += g_lightmap_light_g[j];
                            sb += g_lightmap_light_b[j];
                        }
                    bytes_of(sr * 255.0f / 9.0f, sg * 255.0f / 9.0f, sb * 255.0f / 9.0f, want);
                    tol = 1;  // the sum's rounding
                    filtered++;
                } else {
                    std::copy(plain, plain + 3, want);
                }
                const uint8_t* t = texel(floor, x, y);
                for (int k = 0; k < 3; k++) {
                    EXPECT_NEAR(t[k], want[k], tol) << x << "," << y << " channel " << k;
                    differ += filter && std::abs(want[k] - plain[k]) > 1 ? 1 : 0;
                }
            }
        EXPECT_EQ(filtered, c.side > 8 ? 25 : 0);
        if (c.side > 8) {
            EXPECT_GT(differ, 0) << "the light should vary enough to tell a filtered texel";
        }
        g_light_reset_all();
        s.reset();
        g_lightmap_free_pages();
    }
    os_pool_set_overflow_allowed(pools);
}

// The dynamic overlay writes into the page bitmap, which only a started renderer
// can lock.
class exact_overlay_test : public exact_light_test {
protected:
    void SetUp() override
    {
        exact_light_test::SetUp();
        d3d8_reset_settings();
        d3d8_clear_contract_errors();
        gr_direct3d_install();
        gr_init(640, 480, 32, GR_DIRECT3D_REQUEST, GR_FULL_SCREEN, nullptr, 0, 0, -1, -1);
    }
    void TearDown() override
    {
        gr_shutdown();
        d3d8_reset_settings();
        exact_light_test::TearDown();
    }
};

TEST_F(exact_overlay_test, dynamic_overlay_clamps_each_channel_on_its_own)
{
    // The floor's texels hold (200, 100, 60); a dynamic light of one pure colour,
    // far too bright, adds 255 to that channel only. The overflowing channel stops
    // at 31, the others keep their byte >> 3: 200 >> 3 = 25, 100 >> 3 = 12,
    // 60 >> 3 = 7.
    struct overlay_case {
        const char* name;
        float r, g, b;
        uint16_t pixel;
    } cases[] = {
        { "red", 1, 0, 0, 0x8000 | 31 << 10 | 12 << 5 | 7 },
        { "green", 0, 1, 0, 0x8000 | 25 << 10 | 31 << 5 | 7 },
        { "blue", 0, 0, 1, 0x8000 | 25 << 10 | 12 << 5 | 31 },
        { "white", 1, 1, 1, 0x8000 | 31 << 10 | 31 << 5 | 31 },
    };
    std::unique_ptr<g_solid> s;
    g_lightmap_surface* floor = box_floor(&s, 1.0f);
    ASSERT_TRUE(floor);
    for (const overlay_case& c : cases) {
        SCOPED_TRACE(c.name);
        fill(floor, 200, 100, 60);
        vector at(5, 5, 5);
        int light = g_light_create_point(&at, 100.0f, 1000.0f, c.r, c.g, c.b, true, 0, 0);
        ASSERT_GE(light, 0);
        g_light_clear_relevant();
        floor->state = 1;
        floor->light(s.get(), 1);
        gr_lock_info lock{};
        ASSERT_TRUE(gr_lock(floor->page->bitmap, 0, &lock, GR_LOCK_READ));
        int wrong = 0;
        for (int y = 0; y < floor->height; y++) {
            auto* row = reinterpret_cast<const uint16_t*>(lock.data + static_cast<ptrdiff_t>(floor->y + y) * lock.pitch);
            for (int x = 0; x < floor->width; x++)
                if (row[floor->x + x] != c.pixel && wrong++ < 3)
                    ADD_FAILURE() << std::hex << row[floor->x + x] << " at " << std::dec << x << "," << y;
        }
        gr_unlock(&lock);
        EXPECT_EQ(wrong, 0);
        g_light_release(light, false);
    }
    s.reset();
    g_lightmap_free_pages();
}

// Decals ----------------------------------------------------------------------------------

class exact_decal_test : public exact_light_test {
protected:
    void SetUp() override
    {
        exact_light_test::SetUp();
        g_decal_init();
    }
    void TearDown() override
    {
        g_decal_reset();
        exact_light_test::TearDown();
    }
};

// Pressed onto the floor: forward down, u along +x, the texture's up along +z.
matrix floor_orientation()
{
    matrix m;
    m.rvec = vector(1, 0, 0);
    m.uvec = vector(0, 0, 1);
    m.fvec = vector(0, -1, 0);
    return m;
}

TEST_F(exact_decal_test, piece_of_a_wide_decal_maps_width_to_u_and_height_to_v)
{
    // A 4 x 2 decal centred at (1, 0, 5) hangs over the floor's edge x = 0: its
    // piece is x 0..3, z 4..6. u runs 0 .. 1 over x -1 .. 3 (so 0.25 at x = 0), v
    // runs 0 .. 1 from the top edge z = 6 to the bottom edge z = 4.
    std::unique_ptr<g_solid> s(gt::build_box_level(1, 0, 3));
    matrix m = floor_orientation();
    vector pos(1, 0, 5), size(4, 2, 1);
    g_decal* d = g_decal_create(s.get(), s->rooms.at(0), nullptr, &pos, &m, &size, -1, 255, G_DECAL_KEEP_ORIENTATION, 0,
                                1.0f);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->poly_count, 1);
    const g_decal_poly* p = d->first_poly;
    struct want {
        float x, z, u, v;
    } corners[] = {
        { 0, 4, 0.25f, 1 },
        { 3, 4, 1, 1 },
        { 3, 6, 1, 0 },
        { 0, 6, 0.25f, 0 },
    };
    int matched = 0;
    for (int i = 0; i < p->vertex_count; i++) {
        const g_decal_vertex& v = p->vertices[i];
        bool known = false;
        for (const want& w : corners)
            if (std::fabs(v.position.x - w.x) < 1e-4f && std::fabs(v.position.z - w.z) < 1e-4f) {
                known = true;
                EXPECT_NEAR(v.u, w.u, 1e-5f) << w.x << "," << w.z;
                EXPECT_NEAR(v.v, w.v, 1e-5f) << w.x << "," << w.z;
            }
        matched += known ? 1 : 0;
        EXPECT_TRUE(known) << v.position.x << "," << v.position.z;
    }
    EXPECT_EQ(matched, 4);
    g_decal_free(d);
    s.reset();
    g_lightmap_free_pages();
}

TEST_F(exact_decal_test, face_decal_covers_the_face_scaled_by_its_tiling_and_wrapped)
{
    // A 4 x 2 face decal at (1, 0, 5) over the 10 x 10 floor: before tiling
    // u = (x + 1) / 4 and v = (6 - z) / 2. Tiling u scales it by 4 / 2 x tile,
    // tiling v scales v by 2 / 4 x tile; then the tiled coordinate (u with tiling u
    // alone, else v) drops floor(smallest) when one leaves 0..1.
    struct face_case {
        const char* name;
        uint32_t flags;
        float tile;
        float u0, u10;  // u at x = 0 and x = 10
        float v0, v10;  // v at z = 0 and z = 10
    } cases[] = {
        { "plain", 0, 1.0f, 0.25f, 2.75f, 5.0f, 0.0f },  // v 3 .. -2, plus 2
        { "tile u", G_DECAL_TILE_U, 1.5f, 0.75f, 8.25f, 3.0f, -2.0f },
        { "tile v", G_DECAL_TILE_V, 1.0f, 0.25f, 2.75f, 2.5f, 0.0f },  // v 1.5 .. -1, plus 1
        { "both", G_DECAL_TILE_U | G_DECAL_TILE_V, 1.0f, 0.5f, 5.5f, 5.0f, 0.0f },
    };
    std::unique_ptr<g_solid> s(gt::build_box_level(1, 0, 3));
    g_face* floor = nullptr;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f))
        if (f->pl.normal.y > 0.99f)
            floor = f;
    ASSERT_TRUE(floor);
    for (const face_case& c : cases) {
        SCOPED_TRACE(c.name);
        matrix m = floor_orientation();
        vector pos(1, 0, 5), size(4, 2, 1);
        g_decal* d = g_decal_create(s.get(), s->rooms.at(0), nullptr, &pos, &m, &size, -1, 255,
                                    G_DECAL_FACE | G_DECAL_KEEP_ORIENTATION | c.flags, 0, c.tile);
        ASSERT_TRUE(d);
        const g_decal_poly* p = nullptr;
        for (const g_decal_poly* q = floor->decal_polys; q; q = q->face_next)
            if (q->decal == d)
                p = q;
        ASSERT_TRUE(p);
        int i = 0;
        const g_face_vertex* k = floor->first_corner;
        do {
            const vector& at = k->vertex->position;
            ASSERT_TRUE((at.x == 0 || at.x == 10) && (at.z == 0 || at.z == 10));
            EXPECT_NEAR(p->face_uv[i][0], at.x == 0 ? c.u0 : c.u10, 1e-5f) << at.x << "," << at.z;
            EXPECT_NEAR(p->face_uv[i][1], at.z == 0 ? c.v0 : c.v10, 1e-5f) << at.x << "," << at.z;
            i++;
            k = k->next;
        } while (k != floor->first_corner);
        g_decal_free(d);
    }
    s.reset();
    g_lightmap_free_pages();
}

// The two facing limits on the floor (normal +y), a decal 2 x 2 x 2 at its centre with
// forward (0, fy, fz) and rvec +x. A face takes a piece unless dot(forward, normal)
// = fy lies above -0.25; without flag 0x2, the face is gathered for the orientation
// only when fy lies above -0.5, and then the forward turns to -normal = (0, -1, 0).
// Nothing else of the 10-unit room is within the decal's reach.
TEST_F(exact_decal_test, facing_limits_of_pieces_and_of_the_orientation)
{
    struct facing_case {
        float fy;
        bool keep;
        int pieces;
        float final_fy;
    } cases[] = {
        { -1.0f, true, 1, -1.0f },       { -0.25f, true, 1, -0.25f },      // exactly the limit: a piece
        { -0.2499f, true, 0, -0.2499f }, { -0.2f, true, 0, -0.2f },        // above it: none
        { -0.5f, false, 1, -0.5f },                                        // not gathered: kept as given
        { -0.4999f, false, 1, -1.0f },   { 1.0f, false, 1, -1.0f },        // gathered: turned into the floor
        { -0.2f, false, 1, -1.0f },                                        // gathered, then a piece
    };
    std::unique_ptr<g_solid> s(gt::build_box_level(1, 0, 3));
    for (const facing_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fy " << c.fy << (c.keep ? " kept" : " oriented"));
        float fz = std::sqrt(1.0f - c.fy * c.fy);
        matrix m;
        m.rvec = vector(1, 0, 0);
        m.fvec = vector(0, c.fy, fz);
        m.uvec = vector(0, fz, -c.fy);
        vector pos(5, 0, 5), size(2, 2, 2);
        g_decal* d = g_decal_create(s.get(), s->rooms.at(0), nullptr, &pos, &m, &size, -1, 255,
                                    c.keep ? G_DECAL_KEEP_ORIENTATION : 0u, 0, 1.0f);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->poly_count, c.pieces);
        EXPECT_NEAR(d->orient.fvec.y, c.final_fy, 1e-6f);
        g_decal_free(d);
        g_decal_update();
    }
    s.reset();
    g_lightmap_free_pages();
}

// The limits of creation at their edges, decal k being the k-th created (its id), none
// updated in between. A room's or the solid's list: the creation that finds 40 or
// more fades the list's oldest non-fading decal, the one that finds 48 frees its
// oldest. Class A: 14 living fade, 16 free; class B: 30 and 32. The table: 96 active
// and not fading fade the oldest, 128 active free the oldest; 128 permanent refuse.
TEST_F(exact_decal_test, list_class_and_table_limits_free_and_fade_at_their_edges)
{
    auto span = [](int from, int to) {
        std::vector<int> v;
        for (int k = from; k <= to; k++)
            v.push_back(k);
        return v;
    };
    struct limit_case {
        const char* name;
        int rooms;  // decal k lies in room (k - 1) % rooms; 0: in no room (the solid's list)
        uint32_t flags;
        int count;
        std::vector<int> gone, fading;
        int active;
        bool last_refused = false;
    } cases[] = {
        { "room: 40", 1, 0, 40, {}, {}, 40 },
        { "room: the 41st fades the oldest", 1, 0, 41, {}, { 1 }, 41 },
        { "room: 48", 1, 0, 48, {}, span(1, 8), 48 },
        { "room: the 49th frees the oldest", 1, 0, 49, { 1 }, span(2, 9), 48 },
        { "solid: 40", 0, 0, 40, {}, {}, 40 },
        { "solid: the 41st fades the oldest", 0, 0, 41, {}, { 1 }, 41 },
        { "solid: the 49th frees the oldest", 0, 0, 49, { 1 }, span(2, 9), 48 },
        { "class A: 14", 0, G_DECAL_CLASS_A, 14, {}, {}, 14 },
        { "class A: the 15th fades the oldest", 0, G_DECAL_CLASS_A, 15, {}, { 1 }, 15 },
        { "class A: 16", 0, G_DECAL_CLASS_A, 16, {}, { 1, 2 }, 16 },
        { "class A: the 17th frees the oldest", 0, G_DECAL_CLASS_A, 17, { 1 }, { 2, 3 }, 16 },
        { "class B: 30", 0, G_DECAL_CLASS_B, 30, {}, {}, 30 },
        { "class B: the 31st fades the oldest", 0, G_DECAL_CLASS_B, 31, {}, { 1 }, 31 },
        { "class B: 32", 0, G_DECAL_CLASS_B, 32, {}, { 1, 2 }, 32 },
        { "class B: the 33rd frees the oldest", 0, G_DECAL_CLASS_B, 33, { 1 }, { 2, 3 }, 32 },
        { "table: 96", 4, 0, 96, {}, {}, 96 },
        { "table: the 97th fades the oldest", 4, 0, 97, {}, { 1 }, 97 },
        { "table: 128", 4, 0, 128, {}, span(1, 32), 128 },
        { "table: the 129th frees the oldest", 4, 0, 129, { 1 }, span(2, 33), 128 },
        { "table: 128 permanent refuse the 129th", 4, G_DECAL_PERMANENT, 129, {}, {}, 128, true },
    };
    std::unique_ptr<g_solid> s(gt::build_box_level(4, 0, 3));
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        g_decal_clear_all();
        g_decal_init();
        for (int k = 1; k <= c.count; k++) {
            int room = c.rooms > 0 ? (k - 1) % c.rooms : -1;
            matrix m = floor_orientation();
            vector pos(static_cast<float>(room < 0 ? 0 : room) * 10.0f + 1.0f + 0.05f * static_cast<float>(k % 100),
                       0.0f, 5.0f),
                size(0.5f, 0.5f, 0.5f);
            g_decal* d = g_decal_create(s.get(), room < 0 ? nullptr : s->rooms.at(room), nullptr, &pos, &m, &size, -1,
                                        255, G_DECAL_KEEP_ORIENTATION | c.flags, k, 1.0f);
            if (k == c.count && c.last_refused)
                EXPECT_EQ(d, nullptr);
            else
                ASSERT_TRUE(d) << k;
        }
        std::vector<int> alive, fading;
        g_decal* first = nullptr;
        int count = 0;
        g_decal_get_active(&first, &count);
        EXPECT_EQ(count, c.active);
        for (g_decal* d = first; d && static_cast<int>(alive.size()) < count; d = d->next) {
            alive.push_back(d->id);
            if (d->flags & G_DECAL_FADING)
                fading.push_back(d->id);
        }
        std::sort(alive.begin(), alive.end());
        std::sort(fading.begin(), fading.end());
        std::vector<int> want_alive;
        for (int k = 1; k <= c.count - (c.last_refused ? 1 : 0); k++)
            if (std::find(c.gone.begin(), c.gone.end(), k) == c.gone.end())
                want_alive.push_back(k);
        EXPECT_EQ(alive, want_alive);
        EXPECT_EQ(fading, c.fading);
    }
    g_decal_clear_all();
    s.reset();
    g_lightmap_free_pages();
}

// Procedural textures ---------------------------------------------------------------------

TEST_F(exact_light_test, released_procedural_texture_is_the_next_one_taken)
{
    // Records 0, 1 and 2 are taken in index order; releasing 0 then 2 puts 2 at the
    // head of the free ring and 0 behind it, so the next creations take 2, then 0,
    // then the untouched 3.
    g_proc_texture_init();
    int base = bm_create(4, 16, 16);
    ASSERT_GE(base, 0);
    int kind = 3;  // kinds above 2 have no generator and never load a fallback
    auto create = [&] { return g_proc_texture_create(16, 16, kind++, base); };
    EXPECT_EQ(create(), 0);
    EXPECT_EQ(create(), 1);
    EXPECT_EQ(create(), 2);
    g_proc_texture_free(0);
    g_proc_texture_free(2);
    EXPECT_EQ(g_proc_texture_count(), 1);
    EXPECT_EQ(create(), 2);
    EXPECT_EQ(create(), 0);
    EXPECT_EQ(create(), 3);
    EXPECT_EQ(g_proc_texture_count(), 4);
    g_proc_texture_free_all();
    bm_release(base);
}

}  // namespace
