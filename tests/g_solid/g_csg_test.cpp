// Primitive solids, the CSG machine, rooms built from faces and the lightmap
// surfaces of new faces.
#include "tests/g_solid/g_csg_util.h"

#include "g_solid/g_csg.h"
#include "g_solid/g_edit.h"
#include "qsdk/bmpman/bmpman.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>

namespace {

using csg_test = gt::level_fixture;

// Carves the box of size s at p (solid matter) into the level: its space leaves
// the level's open space.
bool carve(g_solid* level, g_solid* brush, const vector& p)
{
    return g_csg_run(level, brush, 1, 0, &p, nullptr, nullptr, 0, 0.0f, nullptr, 0, nullptr, nullptr);
}

TEST_F(csg_test, primitives_enclose_their_volume_with_inward_faces_and_close_every_edge)
{
    struct prim {
        const char* name;
        g_solid* s;
        double volume;
        double tolerance;
        // The outward test casts along the axis: through a cone's apex it meets no
        // face's interior and answers from the base.
        bool axis_test = true;
    };
    const double pi = 3.14159265358979;
    prim cases[] = {
        { "box", g_solid_create_box(4, 2, 6, 0, 0, 0), 48.0, 1e-4 },
        { "box 1 2 3", g_solid_create_box(4, 6, 8, 1, 2, 3), 192.0, 1e-3 },
        { "wedge", g_solid_create_wedge(2, 4, 6), 24.0, 1e-4 },
        { "cylinder", g_solid_create_cylinder(8, 2, 4, 1), 0.5 * 8 * 4 * std::sin(2 * pi / 8) * 4, 1e-3 },
        { "cone", g_solid_create_cone(8, 2, 3), 0.5 * 8 * 4 * std::sin(2 * pi / 8) * 3 / 3, 1e-3, false },
        { "sphere", g_solid_create_sphere(12, 5, 5), -1.0, 0.0 },
        { "hardcoded", g_solid_create_hardcoded("HOLE.Q3D"), -1.0, 0.0 },
    };
    for (prim& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.s, nullptr);
        EXPECT_TRUE(gt::closed_manifold(c.s));
        double v = gt::enclosed_volume(c.s);
        EXPECT_GT(v, 0.0);
        if (c.volume > 0) {
            EXPECT_NEAR(v, c.volume, c.volume * c.tolerance);
        }
        ASSERT_EQ(c.s->rooms.size(), 1);
        EXPECT_EQ(c.s->rooms.at(0)->faces.count, c.s->faces.count);
        if (c.axis_test) {
            EXPECT_FALSE(c.s->rooms.at(0)->faces_outward());
        }
        delete c.s;
    }
    std::unique_ptr<g_solid> box(g_solid_create_box(4, 2, 6, 0, 0, 0));
    EXPECT_EQ(box->faces.count, 6);
    EXPECT_EQ(box->vertices.size(), 8);
    vector c;
    box->centroid(&c);
    EXPECT_NEAR(c.length(), 0.0f, 1e-5f);
    std::unique_ptr<g_solid> wedge(g_solid_create_wedge(2, 4, 6));
    EXPECT_NEAR(wedge->box_min.x, -2.0001f, 1e-4f);
    EXPECT_NEAR(wedge->box_max.z, 3.0001f, 1e-4f);
    EXPECT_EQ(g_solid_create_hardcoded("nothing.q3d"), nullptr);
}

// A solid is closed where every edge meets one running back along it: an edge that
// passes a corner within the tolerance is split there (the T-junction closes), one
// further off leaves a crack. A carve or dig is held to it only where the level was
// closed before.
TEST_F(csg_test, a_solid_is_closed_where_every_edge_meets_one_running_back)
{
    struct case_ {
        const char* what;
        float off;  // a corner put into one face's edge, this far off it (below 0: none)
        bool take_face;
        bool closed;
    } cases[] = {
        { "a box as made", -1.0f, false, true },
        { "a corner put into one face's edge on the edge", 0.0f, false, true },
        { "a corner put into one face's edge 0.00005 off it", 0.00005f, false, true },
        { "a corner put into one face's edge 0.0003 off it", 0.0003f, false, false },
        { "a face taken away", -1.0f, true, false },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<g_solid> level(g_solid_create_box(16, 16, 16, 0, 0, 0));
        g_face* f = level->faces.first;
        if (c.off >= 0.0f) {
            g_vertex* a = f->first_corner->vertex;
            g_vertex* b = f->first_corner->next->vertex;
            g_vertex* m = level->add_vertex((a->position + b->position) * 0.5f + f->pl.normal * c.off);
            ASSERT_NE(m, nullptr);
            g_face_insert_edge_vertex(f, a, b, m);
            ASSERT_EQ(f->corner_count(), 5);
        }
        if (c.take_face)
            level->delete_face(f, false);
        EXPECT_EQ(level->closed(), c.closed);
        // A box dug into the middle of the floor: cut cleanly, it leaves a closed level
        // closed and is not held to it in one that was open.
        std::unique_ptr<g_solid> brush(g_solid_create_box(4, 4, 4, 0, 0, 0));
        vector at(1.5f, -9.0f, 0.5f);
        ASSERT_TRUE(g_csg_run(level.get(), brush.get(), 3, 0, &at, nullptr, nullptr, 0, 0.0f, nullptr, 0, nullptr,
                              nullptr));
        EXPECT_EQ(level->closed(), c.closed);
    }
}

TEST_F(csg_test, out_of_range_arguments_are_refused)
{
    EXPECT_EQ(g_solid_create_box(1, 1, 1, -1, 0, 0), nullptr);
    EXPECT_EQ(g_solid_create_box(0, 1, 1, 0, 0, 0), nullptr);
    EXPECT_EQ(g_solid_create_cylinder(2, 1, 1, 0), nullptr);
    EXPECT_EQ(g_solid_create_sphere(8, 1, 0), nullptr);
    // Round primitives take 3 to 1024 sides: each kind at both edges and one past.
    struct sides_case {
        int sides;
        bool made;
    } sides_cases[] = { { 2, false }, { 3, true }, { 1024, true }, { 1025, false } };
    for (const sides_case& c : sides_cases) {
        std::unique_ptr<g_solid> cylinder(g_solid_create_cylinder(c.sides, 1, 1, 0));
        std::unique_ptr<g_solid> cone(g_solid_create_cone(c.sides, 1, 1));
        std::unique_ptr<g_solid> sphere(g_solid_create_sphere(c.sides, 1, 1));
        EXPECT_EQ(cylinder != nullptr, c.made) << "cylinder " << c.sides;
        EXPECT_EQ(cone != nullptr, c.made) << "cone " << c.sides;
        EXPECT_EQ(sphere != nullptr, c.made) << "sphere " << c.sides;
        if (cylinder) {
            EXPECT_EQ(cylinder->faces.count, c.sides + 2);
        }
        if (cone) {
            EXPECT_EQ(cone->faces.count, c.sides + 1);
        }
    }
    std::unique_ptr<g_solid> level(g_solid_create_box(10, 10, 10, 0, 0, 0));
    std::unique_ptr<g_solid> brush(g_solid_create_box(1, 1, 1, 0, 0, 0));
    vector at(0, 0, 0), stretch(1, 0, 0);
    EXPECT_FALSE(g_csg_start(nullptr, brush.get(), 1, 0, &at, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_FALSE(g_csg_start(level.get(), nullptr, 1, 0, &at, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr));
    // A stretch of a solid scaled to nothing.
    EXPECT_FALSE(
        g_csg_start(level.get(), brush.get(), 1, 0, &at, nullptr, nullptr, 0, 0.0f, nullptr, 0, &stretch, nullptr));
    EXPECT_FALSE(g_csg_step());
    // A brush whose copies and cuts could not fit in the face pool is refused before
    // anything changes.
    {
        std::unique_ptr<g_solid> huge(g_solid_create_box(9, 1, 9, 70, 0, 70));
        ASSERT_NE(huge, nullptr);
        int faces = level->faces.count;
        EXPECT_FALSE(g_csg_start(level.get(), huge.get(), 1, 0, &at, nullptr, nullptr, 0, 0, nullptr, 0, nullptr,
                                 nullptr));
        EXPECT_FALSE(g_csg_busy());
        EXPECT_EQ(level->faces.count, faces);
    }
    // A start while busy is refused and the run under way goes on.
    ASSERT_TRUE(g_csg_start(level.get(), brush.get(), 1, 0, &at, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_TRUE(g_csg_busy());
    EXPECT_FALSE(g_csg_start(level.get(), brush.get(), 3, 0, &at, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr));
    int steps = 1;
    while (g_csg_step())
        steps++;
    EXPECT_EQ(steps, 8);
    EXPECT_FALSE(g_csg_busy());
    EXPECT_NEAR(gt::enclosed_volume(level.get()), 999.0, 1e-3);
    level.reset();
    brush.reset();
    g_lightmap_free_pages();
}

TEST_F(csg_test, carving_and_digging_boxes_gives_exact_volumes_and_watertight_rooms)
{
    g_lightmap_set_quality(0, 0);
    std::unique_ptr<g_solid> level(g_solid_create_box(16, 16, 16, 0, 0, 0));
    std::unique_ptr<g_solid> brush(g_solid_create_box(4, 4, 4, 0, 0, 0));
    // A block on the floor, a dig out through a wall, a block sunk into the floor.
    ASSERT_TRUE(carve(level.get(), brush.get(), vector(0, -6, 0)));
    EXPECT_NEAR(gt::enclosed_volume(level.get()), 4096.0 - 64.0, 1e-3);
    EXPECT_TRUE(gt::closed_manifold(level.get()));
    vector out(8, 4, 4);
    ASSERT_TRUE(g_csg_run(level.get(), brush.get(), 3, 0, &out, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_NEAR(gt::enclosed_volume(level.get()), 4096.0 - 64.0 + 32.0, 1e-3);
    EXPECT_TRUE(gt::closed_manifold(level.get()));
    ASSERT_TRUE(carve(level.get(), brush.get(), vector(-4, -7, -4)));
    EXPECT_NEAR(gt::enclosed_volume(level.get()), 4096.0 - 64.0 + 32.0 - 48.0, 1e-3);
    EXPECT_TRUE(gt::closed_manifold(level.get()));
    // Every face is in the one room and the room's tree holds them all.
    ASSERT_EQ(level->rooms.size(), 1);
    EXPECT_EQ(level->rooms.at(0)->faces.count, level->faces.count);
    for (g_face* f = level->faces.first; f; f = g_solid_face_list::next(f)) {
        EXPECT_EQ(f->room, level->rooms.at(0));
        EXPECT_NE(f->leaf, nullptr);
        // New faces got placeholder lightmaps with finite coordinates.
        g_for_each_corner(f, [&](g_face_vertex* c) {
            EXPECT_TRUE(std::isfinite(c->lightmap_u) && std::isfinite(c->lightmap_v));
        });
    }
    // Points in the open space are in the room; points inside the blocks are not.
    EXPECT_EQ(level->room_of_point(vector(5, 5, 5)), level->rooms.at(0));
    EXPECT_EQ(level->room_of_point(vector(0.5f, -6.0f, 0.5f)), nullptr);
    EXPECT_EQ(level->room_of_point(vector(9, 4, 4)), level->rooms.at(0));
    EXPECT_EQ(level->room_of_point(vector(30, 4, 4)), nullptr);
    level.reset();
    brush.reset();
    g_lightmap_free_pages();
}

// Tree mode: candidates come from walking the face trees and classes from rays cast
// into them; carving, digging and sinking give the same solid as list mode, and the
// copies join the solid's face tree.
TEST_F(csg_test, tree_mode_carves_and_digs_the_same_volumes_and_keeps_every_face_in_the_face_tree)
{
    g_lightmap_set_quality(0, 0);
    gt::tree_mode mode;
    std::unique_ptr<g_solid> level(gt::roomless(g_solid_create_box(16, 16, 16, 0, 0, 0)));
    std::unique_ptr<g_solid> brush(g_solid_create_box(4, 4, 4, 0, 0, 0));
    ASSERT_TRUE(gt::face_tree_holds_every_face(level.get()));
    struct step {
        int operation;
        vector at;
        double volume;
    };
    const step steps[] = {
        { 1, vector(0, -6, 0), 4096.0 - 64.0 },                // a block on the floor
        { 3, vector(8, 4, 4), 4096.0 - 64.0 + 32.0 },          // a dig out through a wall
        { 1, vector(-4, -7, -4), 4096.0 - 64.0 + 32.0 - 48.0 },  // a block sunk into the floor
        { 1, vector(30, 30, 30), 4096.0 - 64.0 + 32.0 - 48.0 },  // far outside: nothing changes
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.operation);
        ASSERT_TRUE(g_csg_run(level.get(), brush.get(), s.operation, 0, &s.at, nullptr, nullptr, 0, 0, nullptr, 0,
                              nullptr, nullptr));
        EXPECT_NEAR(gt::enclosed_volume(level.get()), s.volume, 1e-3);
        EXPECT_TRUE(gt::closed_manifold(level.get()));
        EXPECT_TRUE(gt::face_tree_holds_every_face(level.get()));
        EXPECT_EQ(level->rooms.size(), 0);
    }
    // Operation 7 drops every copy; operation 0 keeps all six.
    int faces = level->faces.count;
    vector inside(4, 4, 4);
    ASSERT_TRUE(g_csg_run(level.get(), brush.get(), 0, 0, &inside, nullptr, nullptr, 0, 0, nullptr, 0, nullptr,
                          nullptr));
    EXPECT_EQ(level->faces.count, faces + 6);
    EXPECT_TRUE(gt::face_tree_holds_every_face(level.get()));
    level.reset();
    brush.reset();
    g_lightmap_free_pages();
}

TEST_F(csg_test, tree_mode_random_carving_and_digging_keeps_pools_balanced)
{
    g_lightmap_set_quality(1, 0);
    g_csg_set_placeholder_lightmaps(0);
    gt::tree_mode mode;
    std::unique_ptr<g_solid> level(gt::roomless(g_solid_create_box(100, 100, 100, 0, 0, 0)));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-45, 45), size(1, 6);
    for (int i = 0; i < 200; i++) {
        vector sides{ size(rng), size(rng), size(rng) };
        std::unique_ptr<g_solid> brush(g_solid_create_box(sides.x, sides.y, sides.z, 0, 0, 0));
        vector at{ pos(rng), pos(rng), pos(rng) };
        ASSERT_TRUE(g_csg_run(level.get(), brush.get(), i % 2 ? 3 : 1, 0, &at, nullptr, nullptr, 0, 0, nullptr, 0,
                              nullptr, nullptr));
    }
    EXPECT_TRUE(gt::closed_manifold(level.get()));
    EXPECT_TRUE(gt::face_tree_holds_every_face(level.get()));
    g_pool_counts in_use = g_pool_in_use();
    EXPECT_EQ(in_use.vertices, level->vertices.size() + baseline.vertices);
    g_csg_set_placeholder_lightmaps(1);
    level.reset();
    g_lightmap_free_pages();
}

TEST_F(csg_test, operation_zero_keeps_both_and_seven_drops_every_copy)
{
    std::unique_ptr<g_solid> level(g_solid_create_box(8, 8, 8, 0, 0, 0));
    std::unique_ptr<g_solid> brush(g_solid_create_box(2, 2, 2, 0, 0, 0));
    vector at(4, 0, 0);
    int before = level->faces.count;
    ASSERT_TRUE(g_csg_run(level.get(), brush.get(), 7, 0, &at, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr));
    for (g_face* f = level->faces.first; f; f = g_solid_face_list::next(f))
        EXPECT_FALSE(f->attr.csg_operand());
    // The wall inside the brush is gone and nothing of the brush came in.
    EXPECT_NE(level->faces.count, before);
    at = vector(0, 0, 0);
    int faces = level->faces.count;
    ASSERT_TRUE(g_csg_run(level.get(), brush.get(), 0, 0, &at, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(level->faces.count, faces + 6);
    level.reset();
    brush.reset();
    g_lightmap_free_pages();
}

// The normal of a face from its first three corners, independent of its stored plane.
vector corner_normal(const g_face* f)
{
    const vector& a = f->first_corner->vertex->position;
    const vector& b = f->first_corner->next->vertex->position;
    const vector& c = f->first_corner->next->next->vertex->position;
    vector n = (b - a).cross(c - a);
    n.normalize_safe();
    return n;
}

TEST_F(csg_test, faces_copied_into_an_other_solid_follow_the_second_operations_rules)
{
    // A 6-unit brush carved out of a 40-unit room, wholly inside it: its six copies
    // are the working faces of operand 1, classed inside (1); the room's faces lie
    // beyond its box and stay parked. The second operation's rule for (operand 1,
    // inside) decides what the other solid receives: 3 (operation 1) the faces turned
    // to face out of the brush, 2 (operations 0 and 5) the faces as they are, facing
    // into the brush, 1 (operations 2, 3 and 7) nothing.
    struct rule_case {
        int second_operation;
        int faces;
        bool out_of_brush;
    };
    const rule_case cases[] = {
        { 1, 6, true }, { 0, 6, false }, { 5, 6, false }, { 2, 0, false }, { 3, 0, false }, { 7, 0, false },
    };
    const vector at(0, -7, 0);
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.second_operation);
        std::unique_ptr<g_solid> level(g_solid_create_box(40, 40, 40, 0, 0, 0));
        std::unique_ptr<g_solid> brush(g_solid_create_box(6, 6, 6, 0, 0, 0));
        std::unique_ptr<g_solid> other(new g_solid);
        float area = -1.0f;
        ASSERT_TRUE(g_csg_run(level.get(), brush.get(), 1, 0, &at, nullptr, other.get(), c.second_operation, 0,
                              &area, 0, nullptr, nullptr));
        EXPECT_EQ(other->faces.count, c.faces);
        EXPECT_NEAR(area, 36.0f * static_cast<float>(c.faces), 1e-3f);
        for (g_face* f = other->faces.first; f; f = g_solid_face_list::next(f)) {
            vector centre(0, 0, 0);
            g_for_each_corner(f, [&](g_face_vertex* k) { centre += k->vertex->position * 0.25f; });
            float away = corner_normal(f).dot(centre - at);
            EXPECT_NEAR(std::fabs(away), 3.0f, 1e-4f);
            EXPECT_EQ(away > 0.0f, c.out_of_brush);
        }
        if (c.faces) {
            EXPECT_TRUE(gt::closed_manifold(other.get()));
        }
        other.reset();
        level.reset();
        g_lightmap_free_pages();
    }
}

TEST_F(csg_test, an_other_solid_takes_kept_faces_of_both_operands_each_by_its_own_rule)
{
    // The brush straddles the room's wall at x = 20 (it spans x 17 to 23). Under the
    // second operation 1, the wall's pieces around the brush are operand 0 outside
    // (rule 2: copied as they are, facing -x into the room); the brush's pieces inside
    // the room (the face at x = 17 and the four sides from x 17 to 20) are operand 1
    // inside (rule 3: copied reversed, facing out of the brush); the brush's pieces
    // beyond the wall and the wall inside the brush are removed (rule 1). Area:
    // 40 x 40 - 6 x 6 of wall, 6 x 6 at x = 17, four sides of 3 x 6.
    std::unique_ptr<g_solid> level(g_solid_create_box(40, 40, 40, 0, 0, 0));
    std::unique_ptr<g_solid> brush(g_solid_create_box(6, 6, 6, 0, 0, 0));
    std::unique_ptr<g_solid> other(new g_solid);
    const vector at(20, 0, 0);
    float area = -1.0f;
    ASSERT_TRUE(
        g_csg_run(level.get(), brush.get(), 1, 0, &at, nullptr, other.get(), 1, 0, &area, 0, nullptr, nullptr));
    EXPECT_NEAR(area, 1600.0f - 36.0f + 36.0f + 4.0f * 18.0f, 1e-2f);
    float wall = 0.0f, sides = 0.0f, end = 0.0f;
    for (g_face* f = other->faces.first; f; f = g_solid_face_list::next(f)) {
        vector n = corner_normal(f);
        float x_min = 1e9f, x_max = -1e9f;
        g_for_each_corner(f, [&](g_face_vertex* k) {
            x_min = std::min(x_min, k->vertex->position.x);
            x_max = std::max(x_max, k->vertex->position.x);
        });
        float a = f->area();
        if (x_min == 20.0f && x_max == 20.0f) {
            EXPECT_NEAR(n.x, -1.0f, 1e-5f);
            wall += a;
        } else if (x_min == 17.0f && x_max == 17.0f) {
            EXPECT_NEAR(n.x, -1.0f, 1e-5f);
            end += a;
        } else {
            EXPECT_EQ(x_min, 17.0f);
            EXPECT_EQ(x_max, 20.0f);
            vector c(0, 0, 0);
            int corners = 0;
            g_for_each_corner(f, [&](g_face_vertex* k) {
                c += k->vertex->position;
                corners++;
            });
            c = c * (1.0f / static_cast<float>(corners));
            // Out of the brush: away from its axis along x.
            EXPECT_GT(n.y * (c.y - at.y) + n.z * (c.z - at.z), 2.9f);
            sides += a;
        }
    }
    EXPECT_NEAR(wall, 1564.0f, 1e-2f);
    EXPECT_NEAR(end, 36.0f, 1e-3f);
    EXPECT_NEAR(sides, 72.0f, 1e-3f);
    other.reset();
    level.reset();
    g_lightmap_free_pages();
}

TEST_F(csg_test, thousands_of_random_boxes_keep_pools_trees_and_pairs_bounded)
{
    g_lightmap_set_quality(1, 0);
    g_csg_set_placeholder_lightmaps(0);
    std::unique_ptr<g_solid> level(g_solid_create_box(100, 100, 100, 0, 0, 0));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-45, 45), size(1, 6);
    int ran = 0;
    int deepest = 0;
    for (int i = 0; i < 2000; i++) {
        vector sides{ size(rng), size(rng), size(rng) };
        std::unique_ptr<g_solid> brush(g_solid_create_box(sides.x, sides.y, sides.z, 0, 0, 0));
        vector at{ pos(rng), pos(rng), pos(rng) };
        // Alternate carving and digging, so the level neither fills nor empties.
        ran += g_csg_run(level.get(), brush.get(), i % 2 ? 3 : 1, 0, &at, nullptr, nullptr, 0, 0, nullptr, 0, nullptr,
                         nullptr);
        for (int r = 0; r < level->rooms.size(); r++)
            deepest = std::max(deepest, g_bbox_depth(level->rooms.at(r)->tree));
    }
    EXPECT_EQ(ran, 2000);
    EXPECT_LE(deepest, G_CSG_TREE_DEPTH_LIMIT + 1);
    g_pool_counts in_use = g_pool_in_use();
    EXPECT_LT(in_use.nodes, 2 * level->faces.count + 8);
    EXPECT_EQ(in_use.vertices, level->vertices.size() + baseline.vertices);
    EXPECT_LT(g_csg_counters.pairs_peak, 5000);
    g_csg_set_placeholder_lightmaps(1);
    level.reset();
    g_lightmap_free_pages();
}

TEST_F(csg_test, csg_built_levels_save_and_load_to_identical_bytes)
{
    g_lightmap_set_quality(0, 0);
    std::unique_ptr<g_solid> level(gt::csg_sample_level(3));
    // A face saved without texture reads back showing the missing-texture stand-in,
    // which then saves by its name: from the first reload on, saves are identical.
    std::vector<uint8_t> first = gt::save_chunk(level.get());
    std::unique_ptr<g_solid> once(gt::load_chunk(first, G_SOLID_FILE_VERSION));
    ASSERT_NE(once, nullptr);
    std::vector<uint8_t> a = gt::save_chunk(once.get());
    std::unique_ptr<g_solid> back(gt::load_chunk(a, G_SOLID_FILE_VERSION));
    ASSERT_NE(back, nullptr);
    std::vector<uint8_t> b = gt::save_chunk(back.get());
    EXPECT_EQ(a, b);
    EXPECT_EQ(once->faces.count, level->faces.count);
    EXPECT_EQ(back->faces.count, level->faces.count);
    level.reset();
    once.reset();
    back.reset();
    g_lightmap_free_pages();
}

TEST_F(csg_test, rooms_built_from_faces_make_outward_boxes_detail_rooms_linked_to_their_room)
{
    std::unique_ptr<g_solid> level(g_solid_create_box(10, 10, 10, 0, 0, 0));
    std::unique_ptr<g_solid> detail(g_solid_create_box(2, 2, 2, 0, 0, 0));
    detail->reverse_all_faces();
    vector d_at(-2, 0, 0);
    ASSERT_TRUE(g_csg_run(level.get(), detail.get(), 0, 0, &d_at, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr));
    // A portal face hanging on nothing of another room is dropped.
    g_face_attributes pa;
    pa.portal = 1;
    g_face* portal = level->add_face(pa);
    for (vector p : { vector(4, -5, -5), vector(4, 5, -5), vector(4, 5, 5) })
        portal->add_corner(level->add_vertex(p), 0, 0, 0, 0);
    portal->compute_plane(nullptr);
    int faces = level->faces.count;
    level->build_rooms();
    EXPECT_EQ(level->faces.count, faces - 1);
    ASSERT_EQ(level->ordinary_rooms.size(), 1);
    ASSERT_EQ(level->detail_rooms.size(), 1);
    EXPECT_EQ(level->portals.size(), 0);
    g_room* a = level->ordinary_rooms.at(0);
    g_room* det = level->detail_rooms.at(0);
    EXPECT_TRUE(det->faces_outward());
    EXPECT_FALSE(a->faces_outward());
    EXPECT_GE(a->linked_rooms.find(det), 0);
    EXPECT_EQ(a->faces.count, 6);
    EXPECT_EQ(det->faces.count, 6);
    EXPECT_EQ(level->room_of_point(vector(3, 3, 3)), a);
    EXPECT_EQ(level->track_room(a, vector(0, 3, 3), vector(0, 3, 3)), a);
    EXPECT_EQ(level->track_room(a, vector(0, 3, 3), vector(0, 30, 3)), nullptr);
    // Coplanar faces facing each other are not in front of one another.
    g_face* floor = nullptr;
    for (g_face* f = a->faces.first; f; f = g_room_face_list::next(f))
        if (f->pl.normal.y > 0.5f)
            floor = f;
    ASSERT_NE(floor, nullptr);
    g_face* back = floor->reversed_copy();
    EXPECT_FALSE(back->is_in_front_of(floor));
    EXPECT_TRUE(floor->is_in_front_of(floor));
    g_face_delete(back);
    level.reset();
    detail.reset();
    g_lightmap_free_pages();
}

// Two box rooms, A (x 0..10) and B (x 12..22), each 10 high and deep, with a solid
// wall between x 10 and 12. The rooms' indices follow their creation; the faces enter
// the solid's list in the other order when `faces_b_first`, so the first room the
// machine meets in the face list need not be the one of smaller index.
g_solid* two_rooms_with_a_wall(bool b_created_first, bool faces_b_first, g_room** a, g_room** b)
{
    auto* s = new g_solid;
    const vector lo[2] = { vector(0, 0, 0), vector(12, 0, 0) };
    g_room* rooms[2];  // [0] A, [1] B
    for (int k = 0; k < 2; k++) {
        int which = b_created_first ? 1 - k : k;
        rooms[which] = new g_room(s, lo[which], lo[which] + 10.0f);
    }
    for (int k = 0; k < 2; k++) {
        int which = faces_b_first ? 1 - k : k;
        g_room* room = rooms[which];
        vector l = lo[which], h = l + 10.0f, mid = l + 5.0f;
        vector c[8];
        for (int i = 0; i < 8; i++)
            c[i] = vector(i & 1 ? h.x : l.x, i & 2 ? h.y : l.y, i & 4 ? h.z : l.z);
        const int quads[6][4] = { { 0, 1, 3, 2 }, { 4, 5, 7, 6 }, { 0, 1, 5, 4 },
                                  { 2, 3, 7, 6 }, { 0, 2, 6, 4 }, { 1, 3, 7, 5 } };
        for (const auto& q : quads) {
            g_face* f = s->add_face(g_face_attributes{});
            for (int i : q) {
                int found = 0;
                f->add_corner(s->find_or_add_vertex(c[i], &found), 0, 0, 0, 0);
            }
            f->compute_plane(nullptr);
            if (f->pl.distance(mid) < 0.0f)
                f->reverse();
            room->add_face(f);
        }
    }
    for (g_room* r : rooms)
        r->rebuild_tree();
    s->compute_bounds();
    *a = rooms[0];
    *b = rooms[1];
    return s;
}

// A tunnel dug through the wall (x 8..14, y 2..6, z 3..7) touches both rooms. The
// room of smaller index is the target: the tunnel's four walls (x 10..12) join it,
// its own removed wall piece is deleted, and the other room's removed piece becomes a
// portal face with a reversed copy in the target, both naming the one portal. So the
// portal lies at x = 12 when A is the target and at x = 10 when B is.
TEST_F(csg_test, a_brush_touching_two_rooms_joins_the_room_of_smaller_index)
{
    g_lightmap_set_quality(0, 0);
    struct order {
        bool b_created_first, faces_b_first;
    } orders[] = { { false, false }, { false, true }, { true, false }, { true, true } };
    std::unique_ptr<g_solid> brush(g_solid_create_box(6, 4, 4, 0, 0, 0));
    for (const order& o : orders) {
        SCOPED_TRACE(std::string("B created first ") + (o.b_created_first ? "yes" : "no") + ", its faces first " +
                     (o.faces_b_first ? "yes" : "no"));
        g_room *a = nullptr, *b = nullptr;
        std::unique_ptr<g_solid> level(two_rooms_with_a_wall(o.b_created_first, o.faces_b_first, &a, &b));
        ASSERT_EQ(a->index, o.b_created_first ? 1 : 0);
        ASSERT_EQ(b->index, o.b_created_first ? 0 : 1);
        g_room* target = o.b_created_first ? b : a;
        g_room* other = o.b_created_first ? a : b;
        const float portal_x = o.b_created_first ? 10.0f : 12.0f;
        vector at(11, 4, 5);
        ASSERT_TRUE(g_csg_run(level.get(), brush.get(), 3, 0, &at, nullptr, nullptr, 0, 0, nullptr, 0, nullptr,
                              nullptr));
        EXPECT_NEAR(gt::enclosed_volume(level.get()), 2000.0 + 2 * 4 * 4, 1e-3);
        EXPECT_TRUE(gt::closed_manifold(level.get()));
        // By area, so that however the walls are cut into pieces: the tunnel's four
        // walls (x 10..12, 2 x 4 each) and the portal pair (4 x 4 each side).
        double tunnel = 0, portal = 0, portal_in_target = 0;
        for (g_face* f = level->faces.first; f; f = g_solid_face_list::next(f)) {
            float xmin = 1e9f, xmax = -1e9f;
            g_for_each_corner(f, [&](g_face_vertex* c) {
                xmin = std::min(xmin, c->vertex->position.x);
                xmax = std::max(xmax, c->vertex->position.x);
            });
            if (xmin > 10.0f - 1e-4f && xmax < 12.0f + 1e-4f && std::fabs(f->pl.normal.x) < 1e-4f) {
                tunnel += f->area();
                EXPECT_EQ(f->room, target) << "tunnel wall at x " << xmin << ".." << xmax;
            }
            if (f->attr.is_portal()) {
                portal += f->area();
                portal_in_target += f->room == target ? f->area() : 0.0;
                EXPECT_NEAR(xmin, portal_x, 1e-4f);
                EXPECT_NEAR(xmax, portal_x, 1e-4f);
                EXPECT_EQ(f->attr.portal, 2);  // portal 0
            }
        }
        EXPECT_NEAR(tunnel, 4 * 2 * 4, 1e-3);
        EXPECT_NEAR(portal, 2 * 4 * 4, 1e-3);
        EXPECT_NEAR(portal_in_target, 4 * 4, 1e-3);
        ASSERT_EQ(level->portals.size(), 1);
        const g_portal* p = level->portals.at(0);
        EXPECT_TRUE((p->room_a == target && p->room_b == other) || (p->room_a == other && p->room_b == target));
        // The target reaches through the tunnel to the portal; the other room does not
        // grow.
        EXPECT_EQ(level->room_of_point(vector(11, 4, 5)), target);
        level.reset();
        g_lightmap_free_pages();
    }
}

// One intersection of two crossing faces whose spans on the cutting line (the x axis)
// are a: x 0..1 (plane z = 0) and b: x 1 + gap .. 2 + gap (plane y = 0). Spans apart
// by 0.0001 or more are left alone; closer, or overlapping by less than 0.0001, both
// faces only touch: uncut, both marked to stay out of the flood. A real overlap cuts
// each face in two.
TEST_F(csg_test, crossing_faces_are_cut_only_where_their_spans_overlap_by_the_tolerance)
{
    struct span_case {
        float gap;
        bool marked;
        int faces;
    } cases[] = { { 0.0002f, false, 2 }, { 0.00005f, true, 2 }, { 0.0f, true, 2 }, { -0.00005f, true, 2 },
                  { -0.5f, false, 4 } };
    for (const span_case& c : cases) {
        SCOPED_TRACE(c.gap);
        g_solid s;
        auto face = [&](std::initializer_list<vector> corners) {
            g_face* f = s.add_face(g_face_attributes{});
            for (const vector& p : corners)
                f->add_corner(s.add_vertex(p), 0, 0, 0, 0);
            f->compute_plane(nullptr);
            return f;
        };
        g_face* a = face({ vector(0, -1, 0), vector(1, -1, 0), vector(1, 1, 0), vector(0, 1, 0) });
        float x0 = 1.0f + c.gap, x1 = 2.0f + c.gap;
        g_face* b = face({ vector(x0, 0, -1), vector(x1, 0, -1), vector(x1, 0, 1), vector(x0, 0, 1) });
        g_csg_intersect_faces(&s, a, b, 0, 0);
        EXPECT_EQ(s.faces.count, c.faces);
        if (c.faces == 2) {
            EXPECT_EQ(a->attr.is_flood_excluded(), c.marked);
            EXPECT_EQ(b->attr.is_flood_excluded(), c.marked);
            EXPECT_EQ(a->corner_count(), 4);
            EXPECT_EQ(b->corner_count(), 4);
        }
        double area = 0;
        for (g_face* f = s.faces.first; f; f = g_solid_face_list::next(f))
            area += f->area();
        EXPECT_NEAR(area, 4.0, 1e-4);
    }
}

// A brush face F standing on a level face A (the 4 x 4 square of plane y = 0) along
// its edge u-w, (0, 0, -1) to (0, 0, 1), F's plane x = 0 crossing A. F's neighbour G
// across u-w lies in the plane x = y. Where G is above A too, u-w is a ridge resting
// on A: A stays whole and both are kept out of the flood. Where G has corners below A
// (a fold, not a ridge), or above and below (a face that is not convex, wrapped round
// the end of the edge), F meets A as any crossing face does and A is cut in two along
// x = 0. Held with either face first.
TEST_F(csg_test, a_face_resting_on_a_plane_along_an_edge_is_a_ridge_only_where_its_neighbour_stays_on_its_side)
{
    struct ridge_case {
        const char* what;
        std::vector<vector> g_rest;  // G's corners after w and u
        bool ridge;
    } cases[] = {
        { "neighbour above", { vector(1, 1, -1), vector(1, 1, 1) }, true },
        { "neighbour below", { vector(-1, -1, -1), vector(-1, -1, 1) }, false },
        { "neighbour above and below",
          { vector(1, 1, -1), vector(1, 1, -2), vector(-1, -1, -2), vector(-1, -1, 0) }, false },
    };
    for (const ridge_case& c : cases)
        for (bool level_first : { true, false }) {
            SCOPED_TRACE(std::string(c.what) + (level_first ? ", level face first" : ", brush face first"));
            g_solid s;
            auto face = [&](std::initializer_list<g_vertex*> corners, int operand) {
                g_face_attributes attr;
                attr.set_csg_operand(operand);
                g_face* f = s.add_face(attr);
                for (g_vertex* v : corners)
                    f->add_corner(v, 0, 0, 0, 0);
                return f;
            };
            g_vertex* u = s.add_vertex(vector(0, 0, -1));
            g_vertex* w = s.add_vertex(vector(0, 0, 1));
            g_face* a = face({ s.add_vertex(vector(-2, 0, -2)), s.add_vertex(vector(-2, 0, 2)),
                               s.add_vertex(vector(2, 0, 2)), s.add_vertex(vector(2, 0, -2)) },
                             0);
            g_face* f = face({ u, w, s.add_vertex(vector(0, 1, 1)), s.add_vertex(vector(0, 1, -1)) }, 1);
            g_face* g = face({ w, u }, 1);
            for (const vector& p : c.g_rest)
                g->add_corner(s.add_vertex(p), 0, 0, 0, 0);
            for (g_face* k : { a, f, g })
                ASSERT_TRUE(k->compute_plane(nullptr));
            if (level_first)
                g_csg_intersect_faces(&s, a, f, 0, 0);
            else
                g_csg_intersect_faces(&s, f, a, 0, 0);
            int level_faces = 0;
            double level_area = 0;
            for (g_face* k = s.faces.first; k; k = g_solid_face_list::next(k))
                if (!k->attr.csg_operand()) {
                    level_faces++;
                    level_area += k->area();
                    float lo = 1e9f, hi = -1e9f;
                    g_for_each_corner(k, [&](g_face_vertex* corner) {
                        lo = std::min(lo, corner->vertex->position.x);
                        hi = std::max(hi, corner->vertex->position.x);
                    });
                    if (!c.ridge) {  // each piece on one side of x = 0
                        EXPECT_TRUE(lo >= 0.0f || hi <= 0.0f) << lo << " " << hi;
                    }
                }
            EXPECT_EQ(level_faces, c.ridge ? 1 : 2);
            EXPECT_NEAR(level_area, 16.0, 1e-4);
            if (c.ridge) {
                EXPECT_EQ(a->corner_count(), 4);
                EXPECT_TRUE(a->attr.is_flood_excluded());
                EXPECT_TRUE(f->attr.is_flood_excluded());
            }
        }
}

// The clean-up after the cuts: a face of 17 corners or more is replaced by the pieces
// of a split at a run of corners in line; one of 16 stays whole. Both are 16 x 16
// squares with corners added along the bottom edge.
TEST_F(csg_test, faces_of_17_corners_are_split_after_the_cuts_and_16_are_not)
{
    for (int corners : { 16, 17, 25 }) {
        SCOPED_TRACE(corners);
        g_solid s;
        g_face* f = s.add_face(g_face_attributes{});
        f->add_corner(s.add_vertex(vector(0, 0, 0)), 0, 0, 0, 0);
        for (int k = 1; k <= corners - 4; k++)
            f->add_corner(s.add_vertex(vector(static_cast<float>(k), 0, 0)), 0, 0, 0, 0);
        for (vector p : { vector(16, 0, 0), vector(16, 16, 0), vector(0, 16, 0) })
            f->add_corner(s.add_vertex(p), 0, 0, 0, 0);
        ASSERT_TRUE(f->compute_plane(nullptr));
        ASSERT_EQ(f->corner_count(), corners);
        g_csg_cleanup_faces(&s, &s.faces);
        double area = 0;
        int largest = 0;
        for (g_face* g = s.faces.first; g; g = g_solid_face_list::next(g)) {
            area += g->area();
            largest = std::max(largest, g->corner_count());
        }
        EXPECT_NEAR(area, 256.0, 1e-3);
        if (corners < 17) {
            EXPECT_EQ(s.faces.count, 1);
            EXPECT_EQ(s.faces.first, f);
        } else {
            EXPECT_GE(s.faces.count, 2);
            EXPECT_LT(largest, 17);
        }
    }
}

TEST_F(csg_test, lightmap_layout_limits_sizes_and_refuses_degenerate_faces)
{
    g_lightmap_set_quality(0, 0);
    g_solid s;
    struct layout_case {
        float w, h;
        int user, level;
        int width, height;
        float du, dv;
    } cases[] = {
        { 10, 3, 0, 1, 10, 4, 1.0f, 4.0f / 3.0f },
        { 10, 3, 1, 1, 10, 8, 1.0f, 8.0f / 3.0f },
        { 200, 10, 0, 1, 64, 10, 0.32f, 1.0f },
        { 10, 10, 0, 3, 40, 40, 4.0f, 4.0f },
        { 10, 10, 0, 0, 5, 5, 0.5f, 0.5f },
    };
    for (const layout_case& c : cases) {
        g_face_attributes a;
        a.flags = static_cast<uint32_t>(c.level) << 8;
        a.user = c.user;
        g_face* f = s.add_face(a);
        for (vector p : { vector(0, 0, 0), vector(0, 0, c.h), vector(c.w, 0, c.h), vector(c.w, 0, 0) })
            f->add_corner(s.add_vertex(p), 0, 0, 0, 0);
        f->compute_plane(nullptr);
        s.make_face_lightmap(f, 1.0f);
        ASSERT_GE(f->attr.lightmap_surface, 0);
        g_lightmap_surface* sf = s.surfaces.at(f->attr.lightmap_surface);
        EXPECT_EQ(sf->width, c.width);
        EXPECT_EQ(sf->height, c.height);
        EXPECT_NEAR(sf->density_u, c.du, 1e-5f);
        EXPECT_NEAR(sf->density_v, c.dv, 1e-5f);
    }
    // A face of no area gets no lightmap and no NaN coordinates.
    g_face* flat = s.add_face(g_face_attributes{});
    for (vector p : { vector(0, 0, 0), vector(1, 0, 0), vector(2, 0, 0) })
        flat->add_corner(s.add_vertex(p), 0, 0, 0, 0);
    s.make_face_lightmap(flat, 1.0f);
    EXPECT_EQ(flat->attr.lightmap_surface, -1);
    g_lightmap_free_pages();
}

TEST_F(csg_test, mass_properties_of_an_off_centre_solid_stay_inside_the_mask)
{
    std::unique_ptr<g_solid> cube(g_solid_create_box(4, 4, 4, 0, 0, 0));
    cube->reverse_all_faces();
    vector com;
    matrix inv;
    float m = cube->compute_mass_properties(&com, &inv, 1.0f);
    EXPECT_NEAR(m, 64.0f * std::pow(1.00005f, 3.0f), 1e-2f);
    EXPECT_NEAR(com.length(), 0.0f, 1e-4f);
    std::unique_ptr<g_solid> off(g_solid_create_box(4, 4, 4, 0, 0, 0));
    off->reverse_all_faces();
    off->translate(vector(-30, -30, -30));
    off->compute_bounds();
    // Outside the mask's reach: nothing is written past its 64 bytes.
    off->compute_mass_properties(&com, &inv, 1.0f);
    EXPECT_TRUE(std::isfinite(off->occupancy_cell));
}

}  // namespace

namespace {

using edit_test = gt::level_fixture;

// A flat square in the x-z plane made of the quad's two triangles (a, b, c) and (a, c, d).
struct flat_square {
    g_solid s;
    g_vertex* v[4];
    g_face* t[2];
    flat_square()
    {
        const vector p[4] = { { 0, 0, 0 }, { 0, 0, 2 }, { 2, 0, 2 }, { 2, 0, 0 } };
        for (int i = 0; i < 4; i++)
            v[i] = s.add_vertex(p[i]);
        const int tri[2][3] = { { 0, 1, 2 }, { 0, 2, 3 } };
        for (int k = 0; k < 2; k++) {
            t[k] = s.add_face(g_face_attributes{});
            for (int i : tri[k])
                t[k]->add_corner(v[i], 0, 0, 0, 0);
            t[k]->compute_plane(nullptr);
        }
    }
};

// The same square as one face, the only one selected.
void add_selected_quad(g_solid* s)
{
    g_face* f = s->add_face(g_face_attributes{});
    for (vector p : { vector(0, 0, 0), vector(0, 0, 2), vector(2, 0, 2), vector(2, 0, 0) })
        f->add_corner(s->add_vertex(p), 0, 0, 0, 0);
    f->compute_plane(nullptr);
    s->select_face(f, false);
}

TEST_F(edit_test, edge_flip_weld_collapse_fan_and_extrude_change_the_selection_as_asked)
{
    g_edit_set_mode(G_EDIT_LEAVE);
    {
        flat_square q;
        auto* room = new g_room(&q.s, vector(0, 0, 0), vector(2, 0, 2));
        room->add_face(q.t[0]);
        room->add_face(q.t[1]);
        q.s.select_face(q.t[0], false);
        q.s.select_face(q.t[1], true);
        ASSERT_TRUE(q.s.flip_selected_edge());
        EXPECT_EQ(q.s.faces.count, 2);
        EXPECT_EQ(q.s.selected_faces.size(), 2);
        // The new diagonal joins corners 1 and 3.
        for (g_face* f = q.s.faces.first; f; f = g_solid_face_list::next(f)) {
            EXPECT_TRUE(f->uses_vertex(q.v[1]) && f->uses_vertex(q.v[3]));
            EXPECT_EQ(f->room, room);
            EXPECT_NEAR(f->area(), 2.0f, 1e-5f);
        }
    }
    {
        flat_square q;
        q.s.select_vertex(q.v[0], true);
        q.s.select_vertex(q.v[1], true);
        q.s.select_vertex(q.v[2], true);
        q.s.weld_selected_vertices();
        EXPECT_EQ(q.s.vertices.find(q.v[0]), -1);
        EXPECT_EQ(q.s.vertices.find(q.v[1]), -1);
        EXPECT_EQ(q.v[2]->position.x, 2.0f);
        EXPECT_EQ(q.s.selected_vertices.find(q.v[2]), 0);
    }
    {
        flat_square q;
        q.s.select_vertex(q.v[0], true);
        q.s.select_vertex(q.v[3], true);
        q.s.collapse_vertex_groups();
        ASSERT_EQ(q.s.vertices.size(), 3);
        EXPECT_EQ(q.v[0]->position.x, 1.0f);
        EXPECT_EQ(q.v[0]->position.z, 0.0f);
    }
    {
        g_solid s;
        add_selected_quad(&s);
        s.fan_selection();
        EXPECT_EQ(s.faces.count, 4);
        EXPECT_EQ(s.selected_faces.size(), 4);
        for (g_face* g = s.faces.first; g; g = g_solid_face_list::next(g))
            EXPECT_NEAR((g->first_corner->vertex->position - vector(1, 0, 1)).length(), 0.0f, 1e-6f);
    }
    {
        g_solid s;
        add_selected_quad(&s);
        s.extrude_faces_individually(0.0f, 0.0f, false);
        EXPECT_EQ(s.faces.count, 5);
        EXPECT_EQ(s.selected_faces.size(), 0);
    }
    g_edit_set_mode(G_EDIT_AXIS);
}

TEST_F(edit_test, texture_rules_take_the_floor_texture_and_the_bitmap_size)
{
    int wide = bm_create(5, 64, 64);
    ASSERT_GE(wide, 0);
    g_edit_set_mode(G_EDIT_AXIS);
    g_edit_set_scale(32.0f);
    g_edit_set_texture(wide);
    g_edit_set_floor_texture(-1);
    flat_square q;
    q.v[2]->position = vector(64, 0, 2);
    q.t[0]->compute_plane(nullptr);
    q.t[0]->pl.normal = vector(0, 1, 0);
    g_edit_apply_texture(q.t[0]);
    EXPECT_EQ(q.t[0]->attr.bitmap, wide);
    EXPECT_FLOAT_EQ(q.t[0]->find_corner(q.v[2])->u, 32.0f);
    int floor = bm_create(5, 16, 16);
    g_edit_set_floor_texture(floor);
    g_edit_apply_texture(q.t[0]);
    EXPECT_EQ(q.t[0]->attr.bitmap, floor);
    EXPECT_FLOAT_EQ(q.t[0]->find_corner(q.v[2])->u, 128.0f);
    g_edit_set_texture(-1);
    EXPECT_EQ(g_edit_get_texture(), wide);
    bm_release(floor);
    bm_release(wide);
}

TEST_F(edit_test, faces_split_where_their_texture_spans_too_many_repeats_and_where_a_grid_cuts_them)
{
    int wide = bm_create(5, 512, 16);
    g_solid s;
    g_face_attributes a;
    a.bitmap = wide;
    g_face* f = s.add_face(a);
    const float u[4] = { 0, 0, 10, 10 };
    int i = 0;
    for (vector p : { vector(0, 0, 0), vector(0, 0, 1), vector(10, 0, 1), vector(10, 0, 0) }) {
        f->add_corner(s.add_vertex(p), u[i], 0, 0, 0);
        i++;
    }
    f->compute_plane(nullptr);
    // A face after it, so the halves (appended at the end) are visited in turn.
    g_face* other = s.add_face(g_face_attributes{});
    for (vector p : { vector(0, 1, 0), vector(0, 1, 1), vector(1, 1, 1) })
        other->add_corner(s.add_vertex(p), 0, 0, 0, 0);
    other->compute_plane(nullptr);
    EXPECT_EQ(s.split_texture_spans(), 2);
    float total = 0;
    for (g_face* g = s.faces.first; g; g = g_solid_face_list::next(g)) {
        if (g == other)
            continue;
        float lo = 1e9f, hi = -1e9f;
        g_for_each_corner(g, [&](g_face_vertex* c) {
            lo = std::min(lo, c->u);
            hi = std::max(hi, c->u);
        });
        EXPECT_LE(hi - lo, 4.0f + 1e-4f);
        total += g->area();
    }
    EXPECT_NEAR(total, 10.0f, 1e-4f);
    bm_release(wide);

    std::unique_ptr<g_solid> box(g_solid_create_box(10, 2, 2, 0, 0, 0));
    double volume = gt::enclosed_volume(box.get());
    int faces = box->faces.count;
    box->slice_grid();
    EXPECT_GT(box->faces.count, faces);
    EXPECT_NEAR(gt::enclosed_volume(box.get()), volume, 1e-3);
    EXPECT_TRUE(gt::closed_manifold(box.get()));
}

}  // namespace

namespace {

TEST_F(csg_test, closed_boxes_floating_in_a_room_are_its_detached_groups)
{
    std::unique_ptr<g_solid> level(g_solid_create_box(20, 20, 20, 0, 0, 0));
    EXPECT_EQ(level->find_detached_groups(), 0);
    EXPECT_FALSE(level->faces_outward(-1));
    std::unique_ptr<g_solid> crate(g_solid_create_box(2, 2, 2, 0, 0, 0));
    crate->reverse_all_faces();
    for (vector at : { vector(-4, 0, 0), vector(4, 3, 0) })
        ASSERT_TRUE(g_csg_run(level.get(), crate.get(), 0, 0, &at, nullptr, nullptr, 0, 0, nullptr, 0, nullptr,
                              nullptr));
    ASSERT_EQ(level->rooms.size(), 1);
    EXPECT_EQ(level->rooms.at(0)->faces.count, 18);
    EXPECT_EQ(level->find_detached_groups(), 2);
    int per_group[2] = { 0, 0 }, shell = 0;
    for (g_face* f = level->faces.first; f; f = g_solid_face_list::next(f)) {
        int g = static_cast<int32_t>(f->attr.sort_key);
        if (g < 0)
            shell++;
        else if (g < 2)
            per_group[g]++;
    }
    EXPECT_EQ(shell, 6);
    EXPECT_EQ(per_group[0], 6);
    EXPECT_EQ(per_group[1], 6);
    EXPECT_TRUE(level->faces_outward(0));
    // The first crate leaves the level as a solid of its own.
    int vertices = level->vertices.size();
    std::unique_ptr<g_solid> moved(level->extract_group(0));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->faces.count, 6);
    EXPECT_EQ(moved->vertices.size(), 8);
    EXPECT_EQ(level->faces.count, 12);
    EXPECT_EQ(level->vertices.size(), vertices - 8);
    EXPECT_EQ(level->rooms.at(0)->faces.count, 12);
    EXPECT_NEAR(-gt::enclosed_volume(moved.get()), 8.0, 1e-4);
    moved.reset();
    level.reset();
    crate.reset();
    g_lightmap_free_pages();
}

}  // namespace

namespace {

TEST_F(csg_test, a_liquid_surface_merged_into_a_room_keeps_the_piece_inside_from_both_sides)
{
    std::unique_ptr<g_solid> level(g_solid_create_box(10, 10, 10, 0, 0, 0));
    g_room* room = level->rooms.at(0);
    int walls = level->faces.count;
    // A hand-made surface solid: one liquid quad at y = -2 reaching past the walls,
    // facing up.
    g_solid water;
    g_face_attributes a;
    a.flags |= G_FACE_LIQUID | G_FACE_SEE_THROUGH;
    g_face* q = water.add_face(a);
    for (vector p : { vector(-8, -2, 8), vector(8, -2, 8), vector(8, -2, -8), vector(-8, -2, -8) })
        q->add_corner(water.add_vertex(p), 0, 0, 0, 0);
    ASSERT_TRUE(q->compute_plane(nullptr));
    ASSERT_GT(q->pl.normal.y, 0.5f);
    water.compute_bounds();
    int vertices = g_csg_merge_liquid(level.get(), &water, room);
    EXPECT_EQ(vertices, level->vertices.size());
    int liquid = 0, up = 0;
    double area = 0;
    for (g_face* f = level->faces.first; f; f = g_solid_face_list::next(f)) {
        if (!f->attr.is_liquid())
            continue;
        liquid++;
        up += f->pl.normal.y > 0.5f;
        area += f->area();
        EXPECT_EQ(f->room, room);
        g_for_each_corner(f, [&](g_face_vertex* c) {
            EXPECT_LE(std::fabs(c->vertex->position.x), 5.0001f);
            EXPECT_LE(std::fabs(c->vertex->position.z), 5.0001f);
        });
    }
    EXPECT_GE(liquid, 2);
    EXPECT_EQ(up * 2, liquid);
    EXPECT_NEAR(area, 200.0, 1e-3);
    // The walls are neither cut nor given vertices.
    EXPECT_EQ(level->faces.count - liquid, walls);
    for (g_face* f = level->faces.first; f; f = g_solid_face_list::next(f))
        if (!f->attr.is_liquid()) {
            EXPECT_EQ(f->corner_count(), 4);
        }
    EXPECT_FALSE(g_csg_busy());
    level.reset();
    g_lightmap_free_pages();
}

}  // namespace
