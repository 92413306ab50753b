// The packed ray walk (g_bbox_ray_walk) against the walk over the node records
// (g_bbox_ray_walk_unpacked): the same hits to the bit, on rays chosen to land on
// edges, corners and box boundaries, and after every kind of change to the trees.
#include "g_solid/g_csg.h"
#include "g_solid/g_edit.h"
#include "g_solid/g_internal.h"
#include "tests/g_solid/g_csg_util.h"
#include "tests/g_solid/g_test_util.h"
#include "tests/g_solid/g_tiled_level.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using walk_test = gt::level_fixture;

// Tiled rooms (g_tiled_level.h) whose crates stand on the quarter grid: their sides
// share planes with each other and with the box boundaries of the tree.
g_solid* build_tiled_level(int rooms, int crates, uint32_t seed)
{
    std::mt19937 rng(seed);
    return gt::build_tiled_level(rooms, crates, [&](float x0, vector* lo, vector* size) {
        *size = vector{ 0.25f * static_cast<float>(2 + rng() % 6), 0.25f * static_cast<float>(2 + rng() % 6),
                        0.25f * static_cast<float>(2 + rng() % 6) };
        *lo = vector{ x0 + 0.25f * static_cast<float>(2 + rng() % 24), 0.25f * static_cast<float>(rng() % 26),
                      0.25f * static_cast<float>(2 + rng() % 24) };
    });
}

bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_bits(const vector& a, const vector& b)
{
    return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z);
}

testing::AssertionResult same_hit(const g_ray_hit& packed, const g_ray_hit& records)
{
    if (packed.count == records.count && packed.kind == records.kind && packed.face == records.face &&
        same_bits(packed.fraction, records.fraction) && same_bits(packed.point, records.point) &&
        same_bits(packed.normal, records.normal))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "packed count " << packed.count << " face " << packed.face << " fraction "
                                       << packed.fraction << " kind " << packed.kind << "; records count "
                                       << records.count << " face " << records.face << " fraction "
                                       << records.fraction << " kind " << records.kind;
}

struct segment {
    vector start, movement;
};

// Every tree a query can walk: the rooms' trees and the solid's face tree.
std::vector<g_bbox*> trees_of(const g_solid* s)
{
    std::vector<g_bbox*> trees;
    for (int i = 0; i < s->rooms.size(); i++)
        if (s->rooms.at(i)->tree)
            trees.push_back(s->rooms.at(i)->tree);
    if (s->face_tree)
        trees.push_back(s->face_tree);
    return trees;
}

// Walks every tree both ways for the segment under a spread of query kinds: nearest
// and first hit, a ray, a ray of radius below the sphere limit and spheres, a hit
// that starts empty and one carried from an earlier walk. Answers the number of
// walks that found something.
int compare_walks(const g_solid* s, const segment& seg, std::mt19937* rng, const std::string& what)
{
    static const float radii[] = { 0.0f, 0.00005f, 0.0001f, 0.3f };
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int found = 0;
    for (g_bbox* root : trees_of(s)) {
        for (uint32_t flags : { 0u, static_cast<uint32_t>(G_RAY_FIRST_HIT) }) {
            float radius = radii[(*rng)() % 4];
            g_ray_hit start_hit;
            if ((*rng)() % 3 == 0) {
                start_hit.count = 1;
                start_hit.fraction = unit(*rng);
                start_hit.face = s->faces.first;
            }
            g_ray_query q;
            q.flags = G_RAY_LOCAL | flags;
            q.radius = radius;
            q.start = q.local_start = seg.start;
            q.movement = q.local_movement = seg.movement;
            g_ray_hit packed = start_hit, records = start_hit;
            g_bbox_ray_walk(root, &q, &packed);
            g_bbox_ray_walk_unpacked(root, &q, &records);
            EXPECT_TRUE(same_hit(packed, records))
                << what << " radius " << radius << " flags " << flags << " start " << seg.start.x << ","
                << seg.start.y << "," << seg.start.z << " movement " << seg.movement.x << "," << seg.movement.y << ","
                << seg.movement.z;
            found += records.count > start_hit.count;
        }
    }
    return found;
}

vector corner_at(const g_face* f, int k)
{
    const g_face_vertex* c = f->first_corner;
    for (int i = 0; i < k; i++)
        c = c->next;
    return c->vertex->position;
}

std::vector<g_face*> faces_of(const g_solid* s)
{
    std::vector<g_face*> faces;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f))
        faces.push_back(f);
    return faces;
}

std::vector<g_bbox*> nodes_of(g_bbox* root)
{
    std::vector<g_bbox*> nodes, stack{ root };
    while (!stack.empty()) {
        g_bbox* n = stack.back();
        stack.pop_back();
        nodes.push_back(n);
        for (g_bbox* c : n->child)
            if (c)
                stack.push_back(c);
    }
    return nodes;
}

// Segments of the kinds where a walk's rounding decides: random ones, along edges,
// aimed exactly at corners, lying in or just beside a face's plane, along the axes
// from grid points, from node box corners, and degenerate ones.
std::vector<segment> hard_segments(const g_solid* s, int count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<g_face*> faces = faces_of(s);
    std::vector<g_bbox*> nodes;
    for (g_bbox* root : trees_of(s))
        for (g_bbox* n : nodes_of(root))
            nodes.push_back(n);
    vector lo = s->box_min - 1.0f, size = s->box_max - s->box_min + 2.0f;
    auto anywhere = [&] {
        return vector{ lo.x + unit(rng) * size.x, lo.y + unit(rng) * size.y, lo.z + unit(rng) * size.z };
    };
    auto direction = [&] {
        vector d{ unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f };
        return d.length() < 0.01f ? vector(1, 0, 0) : d.normalized();
    };
    std::vector<segment> out;
    for (int i = 0; i < count; i++) {
        g_face* f = faces[rng() % faces.size()];
        int corners = f->corner_count();
        int k = static_cast<int>(rng() % static_cast<unsigned>(corners));
        vector v0 = corner_at(f, k), v1 = corner_at(f, (k + 1) % corners);
        vector edge = v1 - v0;
        segment seg;
        switch (i % 9) {
        case 0:  // anywhere, any way
            seg.start = anywhere();
            seg.movement = direction() * (0.5f + unit(rng) * 30.0f);
            break;
        case 1:  // along an edge's line, from before it to past it
            seg.start = v0 - edge * 0.5f;
            seg.movement = edge * 2.0f;
            break;
        case 2:  // exactly at a corner: ending there, or passing through it
            seg.start = anywhere();
            seg.movement = (v0 - seg.start) * (rng() % 2 ? 1.0f : 1.5f);
            break;
        case 3: {  // through a point of an edge
            seg.start = anywhere();
            vector target = v0 + edge * (static_cast<float>(rng() % 5) * 0.25f);
            seg.movement = (target - seg.start) * 1.25f;
            break;
        }
        case 4: {  // in the face's plane or just beside it, parallel to it
            static const float offsets[] = { 0.0f, 0.0001f, -0.0001f, 1e-6f, -1e-6f, 0.01f };
            vector on = (v0 + corner_at(f, (k + 2) % corners)) * 0.5f;
            seg.start = on + f->pl.normal * offsets[rng() % 6] - edge * 3.0f;
            seg.movement = rng() % 2 ? edge * 6.0f : f->pl.normal.cross(direction()) * 20.0f;
            break;
        }
        case 5: {  // along an axis from a point on the quarter grid
            seg.start = anywhere();
            for (int a = 0; a < 3; a++)
                seg.start[a] = std::floor(seg.start[a] * 4.0f) * 0.25f;
            seg.movement = vector(0, 0, 0);
            seg.movement[static_cast<int>(rng() % 3)] = (rng() % 2 ? 1.0f : -1.0f) * 10.0f;
            break;
        }
        case 6: {  // from a corner of a node's box
            g_bbox* n = nodes[rng() % nodes.size()];
            seg.start = rng() % 2 ? n->min : n->max;
            seg.movement = rng() % 2 ? direction() * 15.0f : (n->max - n->min) * (rng() % 2 ? 1.0f : -1.0f);
            break;
        }
        case 7: {  // along an axis into a box, the other coordinates on its bounds
            g_bbox* n = nodes[rng() % nodes.size()];
            bool node_box = rng() % 2 != 0;
            const vector& box_min = node_box ? n->min : f->box_min;
            const vector& box_max = node_box ? n->max : f->box_max;
            int axis = static_cast<int>(rng() % 3);
            for (int a = 0; a < 3; a++)
                seg.start[a] = rng() % 2 ? box_min[a] : box_max[a];
            float side = rng() % 2 ? 1.0f : -1.0f;
            seg.start[axis] += side * (1.0f + static_cast<float>(rng() % 4));
            seg.movement = vector(0, 0, 0);
            seg.movement[axis] = -side * 20.0f;
            break;
        }
        default: {  // degenerate: tiny, huge, not a number
            static const float scales[] = { 1e-7f, 1e20f, std::numeric_limits<float>::infinity() };
            int kind = static_cast<int>(rng() % 4);
            seg.start = anywhere();
            seg.movement = direction();
            if (kind < 3)
                seg.movement = seg.movement * scales[kind];
            else
                seg.movement.y = std::numeric_limits<float>::quiet_NaN();
            break;
        }
        }
        if (seg.movement.is_zero())
            seg.movement = vector(0, -10, 0);
        out.push_back(seg);
    }
    return out;
}

// Compares both walks over `count` hard segments; answers how many walks hit.
int compare_level(const g_solid* s, int count, uint32_t seed, const char* what)
{
    std::mt19937 rng(seed);
    int found = 0;
    std::vector<segment> segments = hard_segments(s, count, seed);
    for (size_t i = 0; i < segments.size(); i++)
        found += compare_walks(s, segments[i], &rng, std::string(what) + " segment " + std::to_string(i));
    return found;
}

TEST_F(walk_test, packed_walk_gives_the_record_walks_hits_on_tiled_rooms_and_crates)
{
    std::unique_ptr<g_solid> s(build_tiled_level(3, 12, 5));
    EXPECT_GT(compare_level(s.get(), 3000, 1, "tiled"), 1000);
}

TEST_F(walk_test, packed_walk_gives_the_record_walks_hits_on_faces_at_random_angles)
{
    std::unique_ptr<g_solid> s(gt::build_box_level(3, 150, 9));
    EXPECT_GT(compare_level(s.get(), 3000, 2, "slanted"), 1000);
}

TEST_F(walk_test, packed_walk_gives_the_record_walks_hits_on_a_csg_built_level)
{
    std::unique_ptr<g_solid> s(gt::csg_sample_level(6));
    EXPECT_GT(compare_level(s.get(), 2000, 3, "csg"), 500);
}

TEST_F(walk_test, packed_walk_follows_the_solids_face_tree_through_tree_mode_csg)
{
    g_lightmap_set_quality(0, 0);
    gt::tree_mode mode;
    std::unique_ptr<g_solid> s(gt::roomless(g_solid_create_box(16, 16, 16, 0, 0, 0)));
    std::unique_ptr<g_solid> brush(g_solid_create_box(4, 4, 4, 0, 0, 0));
    ASSERT_NE(s->face_tree, nullptr);
    compare_level(s.get(), 300, 4, "face tree");
    // Each step changes the face tree after the walks above built its layout.
    for (const vector& at : { vector(0, -6, 0), vector(8, 4, 4), vector(-4, -7, -4) }) {
        ASSERT_TRUE(g_csg_run(s.get(), brush.get(), at.x == 8 ? 3 : 1, 0, &at, nullptr, nullptr, 0, 0, nullptr, 0,
                              nullptr, nullptr));
        EXPECT_GT(compare_level(s.get(), 600, 5, "face tree after csg"), 100);
    }
    s.reset();
    brush.reset();
    g_lightmap_free_pages();
}

TEST_F(walk_test, a_room_the_csg_left_without_faces_is_walked_and_missed)
{
    g_lightmap_set_quality(0, 0);
    // Operation 2 of a box inside the room keeps nothing; a box carved out of a room
    // of its own size takes every face. The room stays, its tree holds no face.
    struct kind {
        vector room, brush;
        int operation;
    };
    for (const kind& k : { kind{ vector(40, 20, 40), vector(6, 6, 6), 2 }, kind{ vector(4, 4, 4), vector(4, 4, 4), 1 } }) {
        SCOPED_TRACE(testing::Message() << "operation " << k.operation);
        std::unique_ptr<g_solid> s(g_solid_create_box(k.room.x, k.room.y, k.room.z, 0, 0, 0));
        std::unique_ptr<g_solid> brush(g_solid_create_box(k.brush.x, k.brush.y, k.brush.z, 0, 0, 0));
        vector at(0, 0, 0);
        ASSERT_TRUE(g_csg_run(s.get(), brush.get(), k.operation, 0, &at, nullptr, nullptr, 0, 0, nullptr, 0, nullptr,
                               nullptr));
        ASSERT_EQ(s->faces.count, 0);
        ASSERT_EQ(s->rooms.size(), 1);
        ASSERT_NE(s->rooms.at(0)->tree, nullptr);
        std::mt19937 rng(7);
        for (const segment& seg : { segment{ vector(1, 1, 1), vector(1, 1, 1) }, segment{ vector(-30, 0, 0), vector(60, 0, 0) },
                                    segment{ vector(0, 0, 0), vector(0, -5, 0) } }) {
            EXPECT_EQ(compare_walks(s.get(), seg, &rng, "no faces"), 0);
            for (float radius : { 0.0f, 0.5f }) {
                g_ray_query q;
                q.flags = G_RAY_LOCAL;
                q.radius = radius;
                q.start = seg.start;
                q.movement = seg.movement;
                g_ray_hit hit;
                s->ray_query(&q, &hit, true);
                EXPECT_EQ(hit.count, 0);
                EXPECT_EQ(hit.fraction, 1.0f);
            }
        }
        s.reset();
        brush.reset();
        g_lightmap_free_pages();
    }
}

// The walk through the layout sees every change to a tree or its faces at once.
class layout_change_test : public walk_test {
protected:
    void SetUp() override
    {
        walk_test::SetUp();
        level.reset(build_tiled_level(2, 6, 11));
        compare_level(level.get(), 400, 20, "before");
    }
    void TearDown() override
    {
        level.reset();
        walk_test::TearDown();
    }

    // The nearest hit of a ray straight at a face's centre from `distance` in front.
    g_ray_hit shoot_at(const g_face* f, float distance)
    {
        vector centre = (corner_at(f, 0) + corner_at(f, 2)) * 0.5f;
        segment seg{ centre + f->pl.normal * distance, f->pl.normal * (-2.0f * distance) };
        std::mt19937 rng(1);
        compare_walks(level.get(), seg, &rng, "shot");
        g_ray_query q;
        q.flags = G_RAY_LOCAL;
        q.start = seg.start;
        q.movement = seg.movement;
        g_ray_hit hit;
        level->ray_query(&q, &hit, true);
        return hit;
    }

    std::unique_ptr<g_solid> level;
};

TEST_F(layout_change_test, a_face_turned_to_face_the_ray_is_hit)
{
    g_room* room = level->rooms.at(0);
    g_face* floor_tile = nullptr;
    for (g_face* f = room->faces.first; f && !floor_tile; f = g_room_face_list::next(f))
        if (f->pl.normal.y == 1.0f && corner_at(f, 0).y == 0.0f && corner_at(f, 0).x > 2.0f)
            floor_tile = f;
    ASSERT_NE(floor_tile, nullptr);
    ASSERT_EQ(shoot_at(floor_tile, 0.5f).face, floor_tile);
    // Turned over, the tile faces down: a ray from below meets its front now.
    floor_tile->reverse();
    g_ray_hit hit = shoot_at(floor_tile, 0.5f);
    EXPECT_EQ(hit.face, floor_tile);
    EXPECT_EQ(hit.fraction, 0.5f);
    compare_level(level.get(), 400, 21, "reversed");
}

TEST_F(layout_change_test, a_moved_face_is_hit_where_it_went_and_a_deleted_one_nowhere)
{
    g_room* room = level->rooms.at(1);
    // A wall tile held by the root (it straddles the room's middle): moved anywhere
    // in the room it stays inside its node's box, where the walks look for it.
    g_face* side = room->tree->faces.first;
    ASSERT_NE(side, nullptr);
    ASSERT_EQ(shoot_at(side, 0.2f).face, side);
    // Moved into the room farther than the ray reaches: only the face where it is
    // now can be hit.
    vector in = side->pl.normal;
    g_for_each_corner(side, [&](g_face_vertex* c) { c->vertex->position += in; });
    side->compute_plane(nullptr);
    g_ray_hit hit = shoot_at(side, 0.2f);
    EXPECT_EQ(hit.face, side);
    compare_level(level.get(), 400, 22, "moved");

    level->delete_face(side, true);
    compare_level(level.get(), 400, 23, "deleted");
    vector centre = (hit.point);
    g_ray_query q;
    q.flags = G_RAY_LOCAL;
    q.start = centre + hit.normal * 0.05f;
    q.movement = hit.normal * -0.1f;
    g_ray_hit after;
    level->ray_query(&q, &after, true);
    EXPECT_EQ(after.count, 0);
}

TEST_F(layout_change_test, a_face_joining_a_leaf_is_hit)
{
    g_room* room = level->rooms.at(0);
    g_face* tile = room->tree->faces.first;
    ASSERT_NE(tile, nullptr);
    // A copy of a root tile half a unit into the room, first in no tree at all ...
    g_face* copy = level->add_face(tile->attr);
    g_for_each_corner(tile, [&](g_face_vertex* c) {
        copy->add_corner(level->add_vertex(c->vertex->position + tile->pl.normal * 0.5f), 0, 0, 0, 0);
    });
    ASSERT_TRUE(copy->compute_plane(nullptr));
    EXPECT_EQ(shoot_at(copy, 0.2f).count, 0);
    // ... then put into the tile's leaf and room, as a face cut from another is.
    g_face_share_leaf_and_room(copy, tile);
    EXPECT_EQ(shoot_at(copy, 0.2f).face, copy);
    compare_level(level.get(), 400, 26, "joined");
}

TEST_F(layout_change_test, faces_added_to_a_built_tree_are_hit)
{
    g_room* room = level->rooms.at(0);
    // A new floor across the room at half height, inserted into the existing tree.
    g_face* f = level->add_face(g_face_attributes());
    for (vector p : { vector(0.5f, 5.1f, 0.5f), vector(0.5f, 5.1f, 9.5f), vector(9.5f, 5.1f, 9.5f),
                      vector(9.5f, 5.1f, 0.5f) })
        f->add_corner(level->add_vertex(p), 0, 0, 0, 0);
    ASSERT_TRUE(f->compute_plane(nullptr));
    if (f->pl.normal.y < 0.0f)
        f->reverse();
    room->add_face(f);
    room->tree->add_faces(&room->faces);
    ASSERT_NE(f->leaf, nullptr);
    g_ray_hit hit = shoot_at(f, 0.3f);
    EXPECT_EQ(hit.face, f);
    compare_level(level.get(), 600, 24, "inserted");

    // Rebuilt from scratch, the room still answers alike.
    ASSERT_TRUE(room->rebuild_tree());
    EXPECT_EQ(shoot_at(f, 0.3f).face, f);
    compare_level(level.get(), 600, 25, "rebuilt");
}

TEST_F(layout_change_test, csg_on_a_queried_level_is_followed)
{
    std::unique_ptr<g_solid> s(gt::csg_sample_level(2));
    compare_level(s.get(), 300, 30, "csg before");
    // Another block carved into the room after the layout was built.
    std::unique_ptr<g_solid> brush(g_solid_create_box(4, 4, 4, 0, 0, 0));
    vector at(6, 8, -6);
    ASSERT_TRUE(
        g_csg_run(s.get(), brush.get(), 1, 0, &at, nullptr, nullptr, 0, 0.0f, nullptr, 0, nullptr, nullptr));
    EXPECT_GT(compare_level(s.get(), 1500, 31, "csg after"), 200);
}

}  // namespace
