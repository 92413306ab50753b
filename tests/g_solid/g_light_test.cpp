// Lights, procedural textures and decals.
#include "tests/g_solid/g_test_util.h"

#include "g_solid/g_csg.h"
#include "g_solid/g_decal.h"
#include "g_solid/g_edit.h"
#include "g_solid/g_light.h"
#include "g_solid/g_proc_texture.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/gr_device.h"
#include "qsdk/os/pool_switch.h"
#include "qsdk/qfile/qfile.h"

#include <cmath>
#include <memory>
#include <random>

namespace {

using light_test = gt::light_fixture;

// Links of both lists are whole: every in-use light is on exactly one.
int lights_on_lists()
{
    int n = 0;
    for (bool dyn : { false, true }) {
        g_light* head = g_light_list_head(dyn);
        int guard = 0;
        for (g_light* l = head->next; l != head && guard < 5000; l = l->next, guard++) {
            EXPECT_EQ(l->next->prev, l);
            n++;
        }
    }
    return n;
}

TEST_F(light_test, TheTableFillsAndRefusesAndReleasesSafely)
{
    vector p(0, 0, 0);
    for (int i = 0; i < G_LIGHT_MAX; i++)
        ASSERT_EQ(g_light_create_point(&p, 5.0f, 1.0f, 1, 1, 1, i & 1, 0, 0), i);
    EXPECT_EQ(g_light_create_point(&p, 5.0f, 1.0f, 1, 1, 1, false, 0, 0), -1);
    EXPECT_EQ(g_light_count(), G_LIGHT_MAX);
    EXPECT_EQ(lights_on_lists(), G_LIGHT_MAX);
    // A second release of a freed light and an index out of range change nothing.
    g_light_release(7, false);
    g_light_release(7, false);
    g_light_release(-1, false);
    g_light_release(G_LIGHT_MAX, false);
    EXPECT_EQ(g_light_count(), G_LIGHT_MAX - 1);
    EXPECT_EQ(lights_on_lists(), G_LIGHT_MAX - 1);
    // The freed record is the next one taken.
    EXPECT_EQ(g_light_create_point(&p, 5.0f, 1.0f, 1, 1, 1, false, 0, 0), 7);
    // A referenced light survives its first release.
    g_light_add_ref(3);
    g_light_release(3, false);
    EXPECT_TRUE(g_light_get(3));
    g_light_release(3, false);
    EXPECT_FALSE(g_light_get(3));
}

TEST_F(light_test, ShapesAndTheirQueries)
{
    vector a(0, 0, 0), b(4, 0, 0), d(0, -1, 0);
    int tube = g_light_create_tube(&a, &b, 0.05f, 1.0f, 1, 1, 1, false, 0, 0);
    float r = 0;
    g_light_get_radius(tube, 0, &r);
    EXPECT_FLOAT_EQ(r, 0.1f);
    int tube2 = g_light_create_tube(&a, &b, 2.0f, 1.0f, 1, 1, 1, false, 0, 0);
    g_light_get_radius(tube2, 0, &r);
    EXPECT_FLOAT_EQ(r, 1.9f);
    // a tube keeps its radius less 0.1, and 0.1 only where that is not above 0: a
    // radius of 0.15 is kept as 0.05, below 0.1
    struct case_ {
        float given, kept;
    } tubes[] = { { 0.1f, 0.1f }, { 0.15f, 0.05f }, { 0.2f, 0.1f }, { 0.11f, 0.01f } };
    for (const case_& c : tubes) {
        int t = g_light_create_tube(&a, &b, c.given, 1.0f, 1, 1, 1, false, 0, 0);
        g_light_get_radius(t, 0, &r);
        EXPECT_NEAR(r, c.kept, 1e-6f) << c.given;
        g_light_release(t, false);
    }
    int point = g_light_create_point(&a, 5.0f, 1.0f, 1, 1, 1, false, 0, 0);
    vector dir;
    g_light_get_direction(point, &dir);
    EXPECT_EQ(dir.x, 1.0f);
    float inner, outer;
    g_light_get_cone(point, &inner, &outer);
    EXPECT_EQ(inner, 0.0f);
    EXPECT_FLOAT_EQ(outer, 6.2831855f);
    int spot = g_light_create_spot(&a, &d, 1.0f, 2.0f, 10.0f, 1.0f, 1, 1, 1, false, 0, 0.0f, 0, false);
    g_light_get_cone(spot, &inner, &outer);
    EXPECT_FLOAT_EQ(outer, 2.0f);
    const g_light* s = g_light_get(spot);
    EXPECT_FLOAT_EQ(s->neg_cos_outer, -std::cos(1.0f));
    EXPECT_FLOAT_EQ(s->end_half_size, std::tan(1.0f) * 10.0f);
    // Point light: reach is d < radius; a point on the light gets nothing without a normal.
    const g_light* pl = g_light_get(point);
    vector at_radius(5, 0, 0), inside(2.5f, 0, 0);
    EXPECT_EQ(g_light_brightness_at(pl, &at_radius), 0.0f);
    EXPECT_FLOAT_EQ(g_light_brightness_at(pl, &inside), 0.5f * 3.0f);
    // Spot: straight below is inside the cone, sideways is not.
    vector below(0, -5, 0), side(5, 0, 0);
    EXPECT_GT(g_light_brightness_at(s, &below), 0.0f);
    EXPECT_EQ(g_light_brightness_at(s, &side), 0.0f);
    vector dist_dir;
    EXPECT_FLOAT_EQ(g_light_distance_to(&inside, &a, &dist_dir), 2.5f);
    EXPECT_FLOAT_EQ(dist_dir.x, -1.0f);
}

TEST_F(light_test, RelevantListsFollowReachFiltersAndSwitches)
{
    auto* s = gt::build_box_level(2, 0, 1);
    g_room* r0 = s->rooms.at(0);
    vector in0(5, 5, 5), in1(15, 5, 5);
    int l0 = g_light_create_point(&in0, 3.0f, 1.0f, 1, 1, 1, true, 0, 0);
    g_light_create_point(&in1, 3.0f, 1.0f, 1, 1, 1, true, 0, 0);
    int black = g_light_create_point(&in0, 3.0f, 1.0f, 0, 0, 0, true, 0, 0);
    (void)black;
    vector c(5, 5, 5);
    EXPECT_EQ(g_light_find_relevant_sphere(r0, &c, 1.0f, true, false), 1);
    EXPECT_EQ(g_light_relevant_at(0), g_light_get(l0));
    EXPECT_EQ(g_light_find_relevant_sphere(r0, &c, 1.0f, false, true), 0);
    vector far(9.5f, 9.5f, 9.5f);
    EXPECT_EQ(g_light_find_relevant_sphere(r0, &far, 0.1f, true, false), 0);
    g_light_set_dynamic_enabled(false);
    EXPECT_EQ(g_light_find_relevant_solid(s, true, false), 0);
    g_light_set_dynamic_enabled(true);
    EXPECT_EQ(g_light_collect_relevant(s, true, false), 2);
    g_light_set_on(l0, false);
    EXPECT_EQ(g_light_find_relevant_box(r0, &r0->box_min, &r0->box_max, true, false), 0);
    // Lighting switched off: nothing is found and the sums are full white.
    g_light_disable();
    EXPECT_EQ(g_light_find_relevant_sphere(r0, &c, 1.0f, true, false), 0);
    g_light_enable();
    g_light_clear_relevant();
    EXPECT_FALSE(g_light_relevant_ready());
    delete s;
}

TEST_F(light_test, PointColourScalesAndClamps)
{
    // A directional light (0.25 without a normal) of colour (8, 4, 2) sums to (2, 1, 0.5).
    vector dir(0, 1, 0);
    g_light_create_directional(&dir, 1.0f, 8.0f, 4.0f, 2.0f, true, 0, 0);
    auto* s = gt::build_box_level(1, 0, 1);
    ASSERT_EQ(g_light_find_relevant_solid(s, true, false), 1);
    vector p(1, 1, 1);
    struct row {
        float ambient;
        bool use_ambient;
        float scale;
        uint8_t r, g, b;
    } rows[] = {
        { 0.0f, false, 1.0f, 255, 127, 63 },
        { 0.5f, false, 0.25f, 127, 127, 127 },
        { 1.0f, true, 0.5f, 255, 255, 255 },
    };
    for (const row& t : rows) {
        g_light_set_ambient(t.ambient, t.ambient, t.ambient);
        ASSERT_EQ(g_light_find_relevant_solid(s, true, false), 1);
        uint8_t r, g, b;
        g_light_calc_color(&r, &g, &b, t.use_ambient, &p, nullptr, t.scale);
        EXPECT_EQ(r, t.r);
        EXPECT_EQ(g, t.g);
        EXPECT_EQ(b, t.b);
    }
    // A normal facing away from a directional light gets nothing from it.
    g_light_set_ambient(0, 0, 0);
    ASSERT_EQ(g_light_find_relevant_solid(s, true, false), 1);
    vector down(0, -1, 0);
    uint8_t r, g, b;
    g_light_calc_color(&r, &g, &b, false, &p, &down, 1.0f);
    EXPECT_EQ(r + g + b, 0);
    delete s;
}

TEST_F(light_test, OverflowMarkingTouchesOnlyReachedSurfaces)
{
    auto* s = gt::build_box_level(2, 0, 1);
    s->build_lightmap_surfaces(1.0f, nullptr, nullptr);
    ASSERT_GT(s->surfaces.size(), 0);
    for (int i = 0; i < s->surfaces.size(); i++)
        s->surfaces.at(i)->state = 0;
    bool was = os_pool_set_overflow_allowed(true);
    g_light_set_solids(s, nullptr);
    vector p(15, 5, 5);
    g_light_create_point(&p, 2.0f, 1.0f, 1, 1, 1, true, 0, 0);
    g_light_set_solids(nullptr, nullptr);
    os_pool_set_overflow_allowed(was);
    int marked = 0, marked_in_room0 = 0;
    for (int i = 0; i < s->surfaces.size(); i++) {
        if (s->surfaces.at(i)->state == 1) {
            marked++;
            marked_in_room0 += s->surfaces.at(i)->room_index == 0;
        }
    }
    EXPECT_EQ(marked, 0);  // a radius of 2 from the room's centre reaches no wall
    g_light_set_solids(s, nullptr);
    os_pool_set_overflow_allowed(true);
    vector near_wall(15, 5, 9.5f);
    g_light_create_point(&near_wall, 1.0f, 1.0f, 1, 1, 1, true, 0, 0);
    os_pool_set_overflow_allowed(was);
    g_light_set_solids(nullptr, nullptr);
    marked = marked_in_room0 = 0;
    for (int i = 0; i < s->surfaces.size(); i++)
        if (s->surfaces.at(i)->state == 1) {
            marked++;
            marked_in_room0 += s->surfaces.at(i)->room_index == 0;
        }
    EXPECT_EQ(marked, 1);
    EXPECT_EQ(marked_in_room0, 0);
    delete s;
}

// Procedural textures ---------------------------------------------------------------------

TEST_F(light_test, ProceduralTexturesShareRefuseAndUpdateOncePerFrame)
{
    g_proc_texture_init();
    int base = bm_create(4, 64, 64);
    int a = g_proc_texture_create(64, 64, 0, base);
    ASSERT_GE(a, 0);
    EXPECT_EQ(g_proc_texture_create(64, 64, 0, base), a);
    EXPECT_EQ(g_proc_texture_count(), 1);
    for (int bad : { 0, -4, 257 }) {
        EXPECT_EQ(g_proc_texture_create(bad, 64, 0, base), -1) << bad;
        EXPECT_EQ(g_proc_texture_create(64, bad, 0, base), -1) << bad;
    }
    for (int i = 1; i < G_PROC_TEXTURE_MAX; i++)
        ASSERT_GE(g_proc_texture_create(64, 64, 3 + i, base), 0);
    EXPECT_EQ(g_proc_texture_create(32, 32, 0, base), -1);
    // Updates: only in a frame in which the texture was used, once.
    g_proc_texture* t = g_proc_texture_get(a);
    frametime_frame_count++;
    int frame = frametime_frame_count;
    float phase = t->phase_rows;
    g_proc_texture_update_all();
    EXPECT_EQ(t->phase_rows, phase);
    g_proc_texture_mark_used(t->bitmap);
    g_proc_texture_update_all();
    g_proc_texture_update_all();
    EXPECT_FLOAT_EQ(t->phase_rows, phase + 12.8f);
    EXPECT_EQ(t->last_update, frame);
    g_proc_texture_free_all();
    EXPECT_EQ(g_proc_texture_count(), 0);
    EXPECT_FALSE(g_proc_texture_get(a));
    bm_release(base);
}

// Decals --------------------------------------------------------------------------------------

class decal_test : public light_test {
protected:
    void SetUp() override
    {
        light_test::SetUp();
        g_decal_init();
    }
    void TearDown() override
    {
        g_decal_reset();
        light_test::TearDown();
    }
};

// A decal pressed onto the floor of room 0 at (x, 0, z), facing down into it.
g_decal* floor_decal(g_solid* s, float x, float z, float w, float h, uint32_t flags = G_DECAL_KEEP_ORIENTATION)
{
    matrix m;
    m.set_from_fvec(vector(0, -1, 0));
    vector pos(x, 0, z), size(w, h, 1.0f);
    return g_decal_create(s, s->rooms.at(0), nullptr, &pos, &m, &size, -1, 255, flags, 0, 1.0f);
}

TEST_F(decal_test, PiecesLieInsideTheirFacesAndCoverTheSquare)
{
    auto* s = gt::build_box_level(1, 0, 3);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> where(0.5f, 9.5f), size(0.3f, 4.0f);
    for (int k = 0; k < 40; k++) {
        float x = where(rng), z = where(rng), w = size(rng), h = size(rng);
        g_decal* d = floor_decal(s, x, z, w, h);
        ASSERT_TRUE(d);
        ASSERT_GE(d->poly_count, 1);
        g_decal_poly* p = d->first_poly;
        float area = 0.0f;
        do {
            ASSERT_GE(p->vertex_count, 3);
            for (int i = 0; i < p->vertex_count; i++) {
                const vector& q = p->vertices[i].position;
                EXPECT_NEAR(p->face->pl.distance(q), 0.0f, 1e-3f);
                // Inside the face's box and inside the decal's square.
                EXPECT_GE(q.x, p->face->box_min.x - 1e-3f);
                EXPECT_LE(q.x, p->face->box_max.x + 1e-3f);
                EXPECT_LE(std::fabs(q.x - x), w * 0.5f + 1e-3f);
                EXPECT_LE(std::fabs(q.z - z), h * 0.5f + 1e-3f);
                EXPECT_GE(p->vertices[i].u, 0.0f);
                EXPECT_LE(p->vertices[i].u, 1.0f);
            }
            for (int i = 1; i + 1 < p->vertex_count; i++) {
                vector e1 = p->vertices[i].position - p->vertices[0].position;
                vector e2 = p->vertices[i + 1].position - p->vertices[0].position;
                area += 0.5f * e1.cross(e2).length();
            }
            p = p->next;
        } while (p != d->first_poly);
        // The floor covers the projected square wherever it lies on the floor.
        float cx0 = std::max(x - w * 0.5f, 0.0f), cx1 = std::min(x + w * 0.5f, 10.0f);
        float cz0 = std::max(z - h * 0.5f, 0.0f), cz1 = std::min(z + h * 0.5f, 10.0f);
        float floor_area = (cx1 - cx0) * (cz1 - cz0);
        EXPECT_GE(area, floor_area * 0.999f - 1e-4f) << k;
        g_decal_free(d);
    }
    EXPECT_EQ(g_decal_polys_in_use(), 0);
    delete s;
}

TEST_F(decal_test, ResetReturnsEveryPieceAndClearsTheLists)
{
    auto* s = gt::build_box_level(1, 0, 3);
    for (int k = 0; k < 10; k++)
        ASSERT_TRUE(floor_decal(s, 5.0f, 5.0f, 30.0f, 30.0f));
    EXPECT_EQ(g_decal_polys_in_use(), 10);
    g_decal_reset();
    EXPECT_EQ(g_decal_polys_in_use(), 0);
    EXPECT_EQ(s->rooms.at(0)->decals.count, 0);
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        EXPECT_EQ(f->decal_polys, nullptr);
        EXPECT_EQ(f->attr.flags & (G_FACE_HAS_DECALS | G_FACE_HAS_FACE_DECALS), 0u);
    }
    g_decal_init();
    delete s;
}

TEST_F(decal_test, RefusalsLimitsAndFading)
{
    auto* s = gt::build_box_level(1, 0, 3);
    EXPECT_FALSE(floor_decal(s, 5, 5, 0.0f, 1.0f));
    EXPECT_FALSE(floor_decal(s, 5, 5, 1.0f, 0.0f));
    EXPECT_EQ(g_decal_active_count(), 0);
    // A face of more corners than a piece holds takes no face-decal piece.
    g_face_attributes attr;
    g_face* big = s->add_face(attr);
    for (int i = 0; i < 32; i++) {
        float a = static_cast<float>(i) * 6.2831853f / 32.0f;
        vector p(5.0f + 2.0f * std::cos(a), 0.5f, 5.0f - 2.0f * std::sin(a));
        big->add_corner(s->add_vertex(p), 0, 0, 0, 0);
    }
    ASSERT_TRUE(big->compute_plane(nullptr));
    if (big->pl.normal.y < 0)
        big->reverse();
    matrix m;
    m.set_from_fvec(vector(0, -1, 0));
    vector pos(5, 0.5f, 5), size(6, 6, 0.2f);
    g_decal* fd = g_decal_create(s, nullptr, nullptr, &pos, &m, &size, -1, 255,
                                 G_DECAL_FACE | G_DECAL_KEEP_ORIENTATION, 0, 1.0f);
    ASSERT_TRUE(fd);
    EXPECT_EQ(big->decal_polys, nullptr);
    g_decal_free(fd);
    // The 129th decal pushes out the oldest; fading takes 8 alpha a frame at 30 fps.
    g_decal* first = floor_decal(s, 5, 5, 1, 1);
    first->flags |= G_DECAL_FADING;
    first->alpha = 20;
    float saved = frametime;
    frametime = 1.0f / 30.0f;
    g_decal_update();
    EXPECT_EQ(first->alpha, 12);
    g_decal_update();
    g_decal_update();
    EXPECT_EQ(g_decal_active_count(), 0);
    frametime = saved;
    s->delete_face(big, false);
    delete s;
}

// Liquid surfaces ----------------------------------------------------------------------------

TEST_F(light_test, LiquidSurfaceIsOneUpwardFaceReplacedAndRemoved)
{
    auto* s = gt::build_box_level(1, 0, 3);
    g_room* room = s->rooms.at(0);
    auto liquid_faces = [&] {
        std::vector<g_face*> out;
        for (g_face* f = room->faces.first; f; f = g_room_face_list::next(f))
            if (f->attr.is_liquid())
                out.push_back(f);
        return out;
    };
    room->has_liquid = 1;
    room->liquid_depth = 3.0f;
    room->liquid_procedural_type = -1;
    // The surface at the liquid height covers the room's floor area facing up (the
    // merge may add the face seen from below).
    auto check = [&](float h) {
        float up_area = 0.0f;
        for (g_face* f : liquid_faces()) {
            EXPECT_NEAR(std::fabs(f->pl.d), h, 1e-3f);
            EXPECT_NEAR(std::fabs(f->pl.normal.y), 1.0f, 1e-5f);
            EXPECT_TRUE(f->attr.is_see_through());
            if (f->pl.normal.y > 0.0f)
                up_area += f->area();
        }
        EXPECT_NEAR(up_area, 100.0f, 0.01f);
    };
    room->build_liquid_surface(s);
    check(3.0f);
    room->liquid_depth = 5.0f;
    room->build_liquid_surface(s);
    check(5.0f);
    room->liquid_depth = 0.0f;
    room->build_liquid_surface(s);
    EXPECT_TRUE(liquid_faces().empty());
    EXPECT_EQ(room->has_liquid, 0);
    delete s;
}


// A liquid room whose ripple runs over the fallback texture: the fallback file, the
// editor's default texture, is a 16 x 8 Targa in the scratch folder.
class liquid_test : public light_test {
protected:
    void SetUp() override
    {
        tarn::write_file(dir / "misc-static.tga", gt::flat_targa(16, 8, 0x60));
        light_test::SetUp();
        file_add_path("", ".tga", 0);
        g_proc_texture_init();
    }
    void TearDown() override
    {
        g_proc_texture_free_all();
        g_proc_texture_fallback = -1;
        light_test::TearDown();
    }
};

// Every liquid face of the room shows the room's procedural texture at its size.
void expect_procedural_surface(const g_room* room)
{
    ASSERT_GE(room->liquid_procedural, 0);
    int w = 0, h = 0;
    g_proc_texture_get_size(room->liquid_procedural, &w, &h);
    EXPECT_EQ(w, 16);  // the fallback's size
    EXPECT_EQ(h, 8);
    int liquid = 0;
    for (g_face* f = room->faces.first; f; f = g_room_face_list::next(f)) {
        if (!f->attr.is_liquid())
            continue;
        liquid++;
        EXPECT_TRUE(f->attr.flags & G_FACE_PROCEDURAL);
        EXPECT_EQ(f->attr.bitmap, g_proc_texture_get_bitmap(room->liquid_procedural));
    }
    EXPECT_GT(liquid, 0);
}

void liquid_test_surface_and_recut(int texture);

// A room with a ripple type, with or without a liquid texture, ripples the fallback
// texture (neither is 4444); a carve that crosses the surface cuts it again with the
// same texture.
TEST_F(liquid_test, TheLiquidSurfaceKeepsTheRoomsProceduralTexture)
{
    for (bool textured : { false, true }) {
        SCOPED_TRACE(textured);
        liquid_test_surface_and_recut(textured ? bm_load("misc-static.tga", -1, true) : -1);
    }
}

void liquid_test_surface_and_recut(int texture)
{
    std::unique_ptr<g_solid> s(gt::build_box_level(1, 0, 3));
    g_room* room = s->rooms.at(0);
    room->has_liquid = 1;
    room->liquid_depth = 3.0f;
    room->liquid_texture = texture;
    room->liquid_procedural_type = 0;
    room->liquid_u_repeat = room->liquid_v_repeat = 4;
    room->build_liquid_surface(s.get());
    expect_procedural_surface(room);
    std::unique_ptr<g_solid> brush(g_solid_create_box(4, 4, 4, 0, 0, 0));
    ASSERT_TRUE(brush);
    vector at(5.0f, 0.0f, 5.0f);
    ASSERT_TRUE(g_csg_run(s.get(), brush.get(), 1, 0, &at, nullptr, nullptr, 0, 0.0f, nullptr, 0, nullptr, nullptr));
    EXPECT_LT(room->box_min.y, 0.0f);
    EXPECT_NEAR(room->box_min.y + room->liquid_depth, 3.0f, 1e-4f);  // the surface stays where it was
    expect_procedural_surface(room);
}

// Ordinary decals are held to 25 corners on the clipped piece, not on the face: a
// small decal lies on a face of any number of corners, and a decal that covers a
// whole disc keeps it when the disc has 25 corners and none past that.
TEST_F(decal_test, TheCornerLimitHoldsForTheClippedPiece)
{
    struct case_ {
        int sides;
        float size;
        int corners;  // of the piece; 0 for none
    } cases[] = {
        { 32, 1.0f, 4 }, { 27, 1.0f, 4 }, { 200, 2.0f, 4 }, { 25, 30.0f, 25 }, { 26, 30.0f, 0 }, { 32, 30.0f, 0 },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.sides);
        std::unique_ptr<g_solid> s(g_solid_create_disc(c.sides, 10.0f));
        ASSERT_TRUE(s);
        g_face* f = s->faces.first;
        ASSERT_TRUE(f);
        vector centre;
        f->centre(&centre);
        matrix m;
        m.set_from_fvec(-f->pl.normal);
        vector size(c.size, c.size, 1.0f);
        g_decal* d = g_decal_create(s.get(), nullptr, nullptr, &centre, &m, &size, -1, 255, G_DECAL_KEEP_ORIENTATION,
                                    0, 1.0f);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->poly_count, c.corners ? 1 : 0);
        if (c.corners) {
            EXPECT_EQ(d->first_poly->vertex_count, c.corners);
        }
        g_decal_reset();
        g_decal_init();
    }
}

// A face decal's coordinates run with the face's corners: a corner that T-junction
// repair puts into the face takes its place in the ring, and every corner keeps the
// coordinates of its position in the decal.
TEST_F(decal_test, FaceDecalsFollowACornerTheRepairAdds)
{
    std::mt19937 rng(33);
    std::uniform_real_distribution<float> along(0.1f, 0.9f);
    for (int k = 0; k < 8; k++) {
        std::unique_ptr<g_solid> s(gt::build_box_level(1, 0, 3));
        g_decal* d = floor_decal(s.get(), 5.0f, 5.0f, 10.0f, 10.0f, G_DECAL_KEEP_ORIENTATION | G_DECAL_FACE);
        ASSERT_TRUE(d);
        ASSERT_EQ(d->poly_count, 1);
        g_decal_poly* piece = d->first_poly;
        g_face* floor = piece->face;
        // A vertex on one of the floor's edges, chosen at random.
        g_face_vertex* c = floor->first_corner;
        for (int skip = k % 4; skip > 0; skip--)
            c = c->next;
        g_vertex* a = c->vertex;
        g_vertex* b = c->next->vertex;
        g_vertex* p = s->add_vertex(a->position + (b->position - a->position) * along(rng));
        ASSERT_TRUE(p);
        g_face_insert_edge_vertex(floor, a, b, p);
        s->fix_t_junctions();
        ASSERT_EQ(floor->corner_count(), 5);
        ASSERT_EQ(piece->face, floor);
        int i = 0;
        g_face_vertex* q = floor->first_corner;
        do {
            const vector& at = q->vertex->position;
            EXPECT_NEAR(piece->face_uv[i][0], -d->planes[5].distance(at) / 10.0f, 1e-4f) << k << " corner " << i;
            EXPECT_NEAR(piece->face_uv[i][1], -d->planes[0].distance(at) / 10.0f, 1e-4f) << k << " corner " << i;
            i++;
            q = q->next;
        } while (q != floor->first_corner);
        g_decal_reset();
        g_decal_init();
    }
}

// Rebuilding the lightmaps moves every face to a new surface: the decal pieces on
// it read their page and coordinates from that surface.
TEST_F(decal_test, DecalLightmapCoordinatesFollowARebuild)
{
    std::unique_ptr<g_solid> s(gt::build_box_level(2, 3, 8));
    g_lightmap_set_quality(0, 0);
    s->build_lightmap_surfaces(1.0f, nullptr, nullptr);
    g_decal* d = floor_decal(s.get(), 9.0f, 5.0f, 3.0f, 3.0f);
    ASSERT_TRUE(d);
    ASSERT_GE(d->poly_count, 1);
    for (int round = 0; round < 2; round++) {
        s->free_lightmap_surfaces();
        g_lightmap_set_quality(round == 0 ? 1 : 0, 0);
        s->build_lightmap_surfaces(round == 0 ? 3.0f : 0.5f, nullptr, nullptr);
        g_decal_poly* p = d->first_poly;
        do {
            int si = p->face->attr.lightmap_surface;
            ASSERT_GE(si, 0);
            const g_lightmap_surface* sf = s->surfaces.at(si);
            EXPECT_EQ(p->lightmap_bitmap, sf->page->bitmap);
            for (int i = 0; i < p->vertex_count; i++) {
                float u = -1, v = -1;
                sf->lightmap_uv(p->vertices[i].position, &u, &v);
                EXPECT_FLOAT_EQ(p->vertices[i].lightmap_u, u) << round;
                EXPECT_FLOAT_EQ(p->vertices[i].lightmap_v, v) << round;
            }
            p = p->next;
        } while (p != d->first_poly);
    }
}

}  // namespace
