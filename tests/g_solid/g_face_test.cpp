// Faces and their geometry, solids, rooms and box trees.
#include "tests/g_solid/g_test_util.h"

#include "qsdk/math/box.h"
#include "qsdk/math/intersect.h"
#include "qsdk/parse/text.h"

#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace {

using solid_test = gt::level_fixture;

g_face* polygon(g_solid* s, const std::vector<vector>& points, uint32_t flags = 0x100)
{
    g_face_attributes a;
    a.flags = flags;
    g_face* f = s->add_face(a);
    float k = 0;
    for (const vector& p : points) {
        f->add_corner(s->add_vertex(p), k, k * 0.5f, 0, 0);
        k += 1;
    }
    f->compute_plane(nullptr);
    return f;
}

std::vector<vector> square(float x0, float z0, float size, float y = 0.0f)
{
    return { vector(x0, y, z0), vector(x0, y, z0 + size), vector(x0 + size, y, z0 + size), vector(x0 + size, y, z0) };
}

TEST_F(solid_test, corner_rings_link_both_ways_and_list_the_face_per_corner)
{
    g_solid s;
    g_face* f = s.add_face(g_face_attributes());
    g_vertex* v = s.add_vertex(vector(0, 0, 0));
    g_face_vertex* c0 = f->add_corner(v, 0, 0, 0, 0);
    EXPECT_EQ(c0->next, c0);
    EXPECT_EQ(f->first_corner, c0);
    g_face_vertex* c1 = f->add_corner(v, 1, 0, 0, 0);
    EXPECT_EQ(c0->next, c1);
    EXPECT_EQ(c1->next, c0);
    EXPECT_EQ(c0->prev, c1);
    EXPECT_EQ(v->faces.count_of(f), 2);
    s.delete_face(f, false);
    EXPECT_EQ(v->faces.size(), 0);
}

TEST_F(solid_test, reversing_a_face_of_many_corners_swaps_its_ring)
{
    g_solid s;
    std::vector<vector> ring;
    for (int i = 0; i < 200; i++) {
        float a = static_cast<float>(i) * 6.2831853f / 200.0f;
        ring.push_back(vector(std::cos(a) * 10.0f, 0.0f, std::sin(a) * 10.0f));
    }
    g_face* f = polygon(&s, ring);
    ASSERT_TRUE(f->is_ring_closed());
    plane before = f->pl;
    std::vector<g_vertex*> order;
    g_face_vertex* c = f->first_corner;
    do {
        order.push_back(c->vertex);
        c = c->next;
    } while (c != f->first_corner);
    f->reverse();
    EXPECT_EQ(f->pl.normal.y, -before.normal.y);
    EXPECT_EQ(f->pl.d, -before.d);
    c = f->first_corner;
    for (size_t i = 0; i < order.size(); i++) {
        EXPECT_EQ(c->vertex, order[(order.size() - i) % order.size()]);
        c = c->next;
    }
    EXPECT_EQ(f->corner_count(), 200);
    EXPECT_TRUE(f->is_ring_closed());
}

TEST_F(solid_test, planes_of_faces)
{
    g_solid s;
    g_face* sq = polygon(&s, square(0, 0, 2));
    EXPECT_TRUE(sq->compute_plane(nullptr));
    EXPECT_FLOAT_EQ(std::fabs(sq->pl.normal.y), 1.0f);
    EXPECT_FLOAT_EQ(sq->area(), 4.0f);
    EXPECT_FLOAT_EQ(sq->box_min.x, -0.0001f);
    g_face* line = polygon(&s, { vector(0, 0, 0), vector(1, 1, 1), vector(2, 2, 2) });
    EXPECT_FALSE(line->compute_plane(nullptr));
    EXPECT_EQ(line->pl.normal.x, 1.0f);
    g_face* two = polygon(&s, { vector(0, 0, 0), vector(1, 0, 0) });
    EXPECT_FALSE(two->compute_plane(nullptr));
}

TEST_F(solid_test, solid_angles_against_closed_forms)
{
    g_solid s;
    // A 2 x 2 square seen from 1 above its centre: 4 asin(ab / sqrt((a^2 + 4d^2)(b^2 + 4d^2)))
    // = 4 asin(1/2) = 2 pi / 3; from below the same, negative.
    g_face* sq = polygon(&s, square(0, 0, 2));
    ASSERT_TRUE(sq->compute_plane(nullptr));
    const float up = sq->pl.normal.y > 0 ? 1.0f : -1.0f;
    EXPECT_NEAR(sq->solid_angle(vector(1, up, 1)), 2.0 * M_PI / 3.0, 1e-5);
    EXPECT_NEAR(sq->solid_angle(vector(1, -up, 1)), -2.0 * M_PI / 3.0, 1e-5);
    // in the face's plane, and on an edge line through the point: nothing
    EXPECT_EQ(sq->solid_angle(vector(5, 0, 7)), 0.0f);
    // far away it tends to area x cos / distance^2
    EXPECT_NEAR(sq->solid_angle(vector(1, 1000 * up, 1)), 4.0 / 1e6, 1e-8);
    // a triangle against the Van Oosterom-Strackee formula, from points on both sides
    g_face* tri = polygon(&s, { vector(0, 0, 0), vector(0, 0, 3), vector(2, 0, 0) });
    ASSERT_TRUE(tri->compute_plane(nullptr));
    for (const vector& p : { vector(0.5f, 1.5f, 0.7f), vector(-2.0f, -0.8f, 4.0f), vector(1.0f, 0.2f, 1.0f) }) {
        vector r1 = vector(0, 0, 0) - p, r2 = vector(0, 0, 3) - p, r3 = vector(2, 0, 0) - p;
        double l1 = r1.length(), l2 = r2.length(), l3 = r3.length();
        double triple = r1.dot(r2.cross(r3));
        double den = l1 * l2 * l3 + r1.dot(r2) * l3 + r1.dot(r3) * l2 + r2.dot(r3) * l1;
        double omega = std::fabs(2.0 * std::atan2(std::fabs(triple), den));
        double sign = tri->classify_point(p) == 1 ? 1.0 : -1.0;
        EXPECT_NEAR(tri->solid_angle(p), sign * omega, 1e-5) << p.x << " " << p.y << " " << p.z;
    }
}

TEST_F(solid_test, point_tests_and_interpolation)
{
    g_solid s;
    g_face* f = polygon(&s, square(0, 0, 2));
    EXPECT_TRUE(f->contains_point(vector(1, 0, 1)));
    EXPECT_FALSE(f->contains_point(vector(3, 0, 1)));
    float u, v;
    // On the diagonal shared by the two fan triangles: inside.
    EXPECT_TRUE(f->contains_point_uv(vector(1, 0, 1), &u, &v));
    EXPECT_FLOAT_EQ(u, 1.0f);  // halfway along the diagonal from u 0 to u 2
    EXPECT_FALSE(f->contains_point_uv(vector(2.5f, 0, 1), &u, &v));
    EXPECT_EQ(f->classify_point(vector(0, 0.00005f, 0)), 2);
    EXPECT_EQ(f->classify_point(vector(0, 1, 0)) == 1, f->pl.normal.y > 0);
}

TEST_F(solid_test, normalize_uv_brings_the_average_into_the_unit_square)
{
    struct case_ {
        float average, moved_by;
    } cases[] = { { -2.5f, 3.0f }, { 2.5f, -2.0f }, { 1.0f, 0.0f }, { 0.0f, 0.0f }, { 0.4f, 0.0f } };
    for (const case_& c : cases) {
        g_solid s;
        g_face* f = polygon(&s, square(0, 0, 1));
        for (g_face_vertex* k = f->first_corner;;) {
            k->u = c.average;
            k->v = 0.5f;
            k = k->next;
            if (k == f->first_corner)
                break;
        }
        f->normalize_uv();
        float u, v;
        f->average_uv(&u, &v);
        EXPECT_FLOAT_EQ(u, c.average + c.moved_by) << c.average;
        EXPECT_FLOAT_EQ(v, 0.5f);
    }
}

TEST_F(solid_test, bounds_of_one_vertex_and_translation)
{
    g_solid s;
    s.add_vertex(vector(1, 2, 3));
    s.compute_bounds();
    EXPECT_FLOAT_EQ(s.box_min.x, 0.9999f);
    EXPECT_FLOAT_EQ(s.box_max.z, 3.0001f);
    EXPECT_EQ(s.sphere_radius, 0.0f);
    EXPECT_EQ(s.sphere_centre.y, 2.0f);
    s.translate(vector(3, 4, 0));
    EXPECT_FLOAT_EQ(s.sphere_radius, 5.0f);
    EXPECT_EQ(s.vertices.at(0)->position.x, -2.0f);
}

TEST_F(solid_test, bounding_sphere_holds_every_vertex)
{
    g_solid s;
    uint32_t k = 12345;
    for (int i = 0; i < 500; i++) {
        k = k * 1103515245u + 12345u;
        float x = static_cast<float>(k >> 16 & 1023) / 10.0f;
        k = k * 1103515245u + 12345u;
        float y = static_cast<float>(k >> 16 & 1023) / 30.0f;
        k = k * 1103515245u + 12345u;
        float z = static_cast<float>(k >> 16 & 1023) / 7.0f;
        s.add_vertex(vector(x, y, z));
    }
    s.compute_bounds();
    for (int i = 0; i < s.vertices.size(); i++)
        EXPECT_LE(vector_distance(s.vertices.at(i)->position, s.sphere_centre), s.sphere_radius * 1.0001f);
}

TEST_F(solid_test, find_or_add_vertex_and_welding_copies)
{
    g_solid s;
    g_vertex* a = s.add_vertex(vector(0, 0, 0));
    int found = -1;
    EXPECT_EQ(s.find_or_add_vertex(vector(0.00009f, 0, 0), &found), a);
    EXPECT_EQ(found, 1);
    EXPECT_NE(s.find_or_add_vertex(vector(0.0002f, 0, 0), &found), a);
    EXPECT_EQ(found, 0);

    struct case_ {
        float dx;
        uint32_t second_flags;
        int vertices;
    } cases[] = {
        { 0.00005f, 0x100, 5 },  // welded: the two triangles share one corner
        { 0.0002f, 0x100, 6 },
        { 0.0f, 0x108, 6 },      // a detail face's corner stays apart
    };
    for (const case_& c : cases) {
        g_solid t;
        polygon(&t, { vector(0, 0, 0), vector(0, 0, 1), vector(1, 0, 0) });
        polygon(&t, { vector(c.dx, 0, 0), vector(-1, 0, 0), vector(c.dx, 0, -1) }, c.second_flags);
        std::unique_ptr<g_solid> copy(t.copy(true));
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->vertices.size(), c.vertices) << c.dx;
        EXPECT_EQ(copy->faces.count, 2);
        std::unique_ptr<g_solid> plain(t.copy(false));
        EXPECT_EQ(plain->vertices.size(), 6);
    }
}

TEST_F(solid_test, deleting_a_face_drops_it_from_the_selections_unless_kept)
{
    for (bool keep : { false, true }) {
        g_solid s;
        g_face* f = polygon(&s, square(0, 0, 1));
        g_face* g = polygon(&s, square(5, 0, 1));
        s.selected_faces.push(f);
        s.selected_faces.push(g);
        s.selected_vertices.push(f->first_corner->vertex);
        s.selected_vertices.push(g->first_corner->vertex);
        s.delete_face(f, keep);
        EXPECT_EQ(s.selected_faces.size(), keep ? 2 : 1);
        EXPECT_EQ(s.selected_vertices.size(), keep ? 2 : 1);
        EXPECT_EQ(s.faces.count, 1);
        s.selected_faces.clear();
    }
}

TEST_F(solid_test, rooms_connect_through_long_chains_of_portals)
{
    g_solid s;
    std::vector<g_room*> rooms;
    for (int i = 0; i < 40; i++)
        rooms.push_back(new g_room(&s, vector(0, 0, 0), vector(1, 1, 1)));
    for (int i = 0; i + 1 < 40; i++)
        new g_portal(&s, rooms[static_cast<size_t>(i)], rooms[static_cast<size_t>(i) + 1]);
    auto* lonely = new g_room(&s, vector(0, 0, 0), vector(1, 1, 1));
    EXPECT_EQ(s.rooms_connected(rooms[0], rooms[39]), 1);
    EXPECT_EQ(s.rooms_connected(rooms[0], lonely), -1);
    EXPECT_EQ(s.rooms_connected(lonely, lonely), 1);
    EXPECT_EQ(s.rooms_connected(nullptr, lonely), -1);
    rooms[20]->renderer_mark = 1;  // a room that may not be passed
    EXPECT_EQ(s.rooms_connected(rooms[0], rooms[39]), -1);
}

TEST_F(solid_test, room_ids_count_down_and_faces_move_between_rooms)
{
    g_room_reset_ids();
    g_solid s;
    auto* a = new g_room(&s, vector(0, 0, 0), vector(1, 1, 1));
    auto* b = new g_room(&s, vector(0, 0, 0), vector(1, 1, 1));
    EXPECT_EQ(a->id, 2147483647);
    EXPECT_EQ(b->id, 2147483646);
    EXPECT_EQ(a->all_hidden, 0);
    a->compute_all_hidden();
    EXPECT_EQ(a->all_hidden, 1);
    g_face* f = polygon(&s, square(0, 0, 3));
    a->add_face(f);
    EXPECT_FLOAT_EQ(a->box_max.x, 3.0001f);
    b->add_face(f);
    EXPECT_EQ(a->faces.count, 0);
    EXPECT_EQ(b->faces.count, 1);
    g_face* g = polygon(&s, square(5, 0, 1));
    b->make_portal_face(&s, f, a);
    b->make_portal_face(&s, g, a);
    EXPECT_EQ(s.portals.size(), 1);
    EXPECT_EQ(f->attr.portal, 2);
    EXPECT_EQ(g->attr.portal, 2);
    EXPECT_FLOAT_EQ(s.portals.at(0)->box_max.x, 6.0001f);
    b->has_liquid = 1;
    b->liquid_depth = 2.0f;
    b->box_min.y = 1.0f;
    EXPECT_TRUE(b->is_in_liquid(vector(0, 3, 0)));
    EXPECT_EQ(b->liquid_depth_at(vector(0, 3, 0)), 0.0f);
    EXPECT_EQ(b->liquid_depth_at(vector(0, 2, 0)), 1.0f);
    g_room_reset_ids();
    g_room c(&s, vector(0, 0, 0), vector(0, 0, 0));
    EXPECT_EQ(c.id, 2147483647);
    s.rooms.remove_value(&c);
    s.ordinary_rooms.remove_value(&c);
}

TEST_F(solid_test, scrolling_moves_texture_coordinates_and_keeps_them_near_the_square)
{
    g_solid s;
    g_face* f = polygon(&s, square(0, 0, 1));
    f->attr.id = 4;
    for (g_face_vertex* c = f->first_corner;;) {
        c->u = 0.25f;
        c = c->next;
        if (c == f->first_corner)
            break;
    }
    auto* g = new g_scroll_group;
    g->id = 4;
    g->set_speeds(0.5f, 0.0f);
    s.scroll_groups.push(g);
    g->gather(&s);
    ASSERT_TRUE(g->contains(f));
    s.scroll_textures(3.0f);
    float u, v;
    f->average_uv(&u, &v);
    EXPECT_FLOAT_EQ(u, 0.75f);
}

// Box trees ---------------------------------------------------------------------------------

TEST_F(solid_test, splitting_a_node)
{
    struct case_ {
        const char* what;
        std::vector<std::vector<vector>> faces;
        bool split;
    } cases[] = {
        { "one face in each half", { square(0, 0, 1), square(9, 0, 1) }, true },
        { "every face straddles the centre", { square(4, 0, 2), square(3, 3, 4) }, false },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        g_solid s;
        auto* r = new g_room(&s, vector(0, 0, 0), vector(10, 0, 10));
        for (const auto& pts : c.faces)
            r->add_face(polygon(&s, pts));
        ASSERT_TRUE(r->rebuild_tree());
        g_bbox* t = r->tree;
        EXPECT_EQ(t->child[0] != nullptr, c.split);
        if (c.split) {
            EXPECT_EQ(t->faces.count, 0);
            EXPECT_EQ(t->child[0]->faces.count, 1);
            EXPECT_EQ(t->child[1]->faces.count, 1);
            EXPECT_EQ(t->child[0]->faces.first->leaf, t->child[0]);
        }
    }
    g_bbox* empty = g_bbox_create();
    empty->fit();
    EXPECT_EQ(empty->max.x, 0.0f);
    g_bbox_free_tree(empty);
}

TEST_F(solid_test, classify_a_box_against_planes)
{
    plane p(vector(1, 0, 0), vector(5, 0, 0));
    int near_c, far_c;
    box_plane_corners(p.normal, &near_c, &far_c);
    struct case_ {
        float x0, x1;
        int expected;
    } cases[] = { { 0, 1, -1 }, { 4, 6, 0 }, { 6, 7, 1 } };
    for (const case_& c : cases)
        EXPECT_EQ(g_box_classify_planes(vector(c.x0, 0, 0), vector(c.x1, 1, 1), 1, &p, &near_c, &far_c), c.expected);
    EXPECT_EQ(g_box_classify_planes(vector(0, 0, 0), vector(1, 1, 1), 0, &p, &near_c, &far_c), -1);
}


// Cutting, splitting, merging and classifying --------------------------------------------

TEST_F(solid_test, cut_points_of_a_face_against_planes)
{
    g_solid s;
    g_face* f = polygon(&s, square(0, 0, 2));
    struct case_ {
        vector normal, point;
        int expected, points;
    } cases[] = {
        { vector(1, 0, 0), vector(1, 0, 0), 3, 2 },  // spans
        { vector(1, 0, 0), vector(0, 0, 0), 2, 2 },  // touches along an edge
        { vector(1, 0, 0), vector(5, 0, 0), 1, 0 },  // wholly on one side
        { vector(0, 1, 0), vector(0, 0, 0), 0, 4 },  // in the plane
    };
    for (const case_& c : cases) {
        plane cutter(c.normal, c.point);
        g_cut_point rec[8];
        int count = 0, first = -1, last = -1;
        EXPECT_EQ(f->cut_points(cutter, ray(vector(1, 0, 0), vector(0, 0, 1)), rec, &count, 8, &first, &last),
                  c.expected);
        EXPECT_EQ(count, c.points);
        if (c.expected == 3) {
            EXPECT_FLOAT_EQ(rec[first].parameter, 0.0f);
            EXPECT_FLOAT_EQ(rec[last].parameter, 2.0f);
            EXPECT_FLOAT_EQ(rec[first].point.x, 1.0f);
        }
    }
}

// The cutter passes 1.5 tolerances from the square's corner at the origin, which is
// a corner of the cutting face too: given that face, the corner is a point of the cut
// and the edge leaving it on the far side is not cut beside it.
TEST_F(solid_test, a_corner_the_cutting_face_shares_lies_on_its_plane)
{
    g_solid s;
    g_face* f = polygon(&s, square(0, 0, 2));
    g_vertex* shared = f->first_corner->vertex;
    ASSERT_EQ((shared->position - vector(0, 0, 0)).length(), 0.0f);
    const float off = 0.00015f;  // 1.5 tolerances
    g_face_attributes attr;
    attr.flags = 0x100;
    g_face* by = s.add_face(attr);
    by->add_corner(shared, 0, 0, 0, 0);
    by->add_corner(s.add_vertex(vector(off, 1, 0)), 1, 0, 0, 0);
    by->add_corner(s.add_vertex(vector(off, 0, -1)), 0, 1, 0, 0);
    by->pl = plane(vector(1, 0, 0), vector(off, 0, 0));
    for (const g_face* cutting : { static_cast<const g_face*>(nullptr), static_cast<const g_face*>(by) }) {
        g_cut_point rec[8];
        int count = 0, first = -1, last = -1;
        EXPECT_EQ(f->cut_points(by->pl, ray(vector(1, 0, 0), vector(0, 0, 1)), rec, &count, 8, &first, &last, cutting),
                  3);
        ASSERT_EQ(count, 2);
        int at_shared = 0, beside_shared = 0;
        for (int i = 0; i < count; i++) {
            at_shared += rec[i].a == shared && !rec[i].b;
            beside_shared += rec[i].b && (rec[i].a == shared || rec[i].b == shared);
        }
        EXPECT_EQ(at_shared, cutting ? 1 : 0);
        EXPECT_EQ(beside_shared, cutting ? 0 : 1);
    }
}

TEST_F(solid_test, splitting_along_a_chord)
{
    g_solid s;
    g_face* f = polygon(&s, square(0, 0, 2));
    g_face_vertex* c0 = f->first_corner;
    g_cut_point ends[2] = { { c0->vertex, nullptr, c0->vertex->position, 0.0f },
                            { c0->next->next->vertex, nullptr, c0->next->next->vertex->position, 1.0f } };
    g_face *a = nullptr, *b = nullptr;
    ASSERT_TRUE(f->split_between(&s, 0, 1, ends, &a, &b));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->corner_count(), 3);
    EXPECT_EQ(b->corner_count(), 3);
    EXPECT_FLOAT_EQ(a->area() + b->area(), f->area());
    g_cut_point near[2] = { ends[0], { c0->next->vertex, nullptr, c0->next->vertex->position, 1.0f } };
    EXPECT_FALSE(f->split_between(&s, 0, 1, near, &a, &b));

    // A hexagon with a flat run of three corners splits through the run's middle.
    g_face* h = polygon(&s, { vector(0, 0, 0), vector(0, 0, 1), vector(0, 0, 2), vector(0, 0, 3), vector(2, 0, 3),
                              vector(2, 0, 0) });
    ASSERT_TRUE(h->split_at_flat_run(&s, &a, &b));
    ASSERT_TRUE(a && b);
    EXPECT_FLOAT_EQ(a->area() + b->area(), h->area());

    // A corner is flat when it lies within the tolerance of the line through its two
    // neighbours: the second corner, off the line by D, lies D from its neighbours'
    // line (the third D / 2 from its own), so the run is flat up to D = 0.0001. A
    // flat run is split through its middle, (0, 0, 2), which both halves then hold;
    // without one the face is split between its first and fourth corners.
    for (float d : { 0.00009f, -0.00009f, 0.00011f, -0.00011f }) {
        g_face* k = polygon(&s, { vector(0, 0, 0), vector(d, 0, 1), vector(0, 0, 2), vector(0, 0, 3), vector(2, 0, 3),
                                  vector(2, 0, 0) });
        ASSERT_TRUE(k->split_at_flat_run(&s, &a, &b)) << d;
        ASSERT_TRUE(a && b) << d;
        int holding = 0;
        for (g_face* half : { a, b })
            g_for_each_corner(half, [&](g_face_vertex* c) {
                holding += c->vertex->position.x == 0.0f && c->vertex->position.z == 2.0f;
            });
        EXPECT_EQ(holding, std::fabs(d) < 0.0001f ? 2 : 1) << d;
    }
}

// A chord through a corner of the face between its ends: the face comes down onto the
// chord line at W from both sides (two bumps above the chord, the rest below). The
// half above passes W twice, once round its ring and once along the chord: two
// loops touching at W, which the clean-up's neck split makes two faces of (a cone cut
// along a chord through a corner of its own near the apex kept such a face, and the
// edges beside it stayed open). Held with the ring started at each corner and the
// chord either way along.
TEST_F(solid_test, a_half_passing_a_corner_twice_is_split_into_its_loops)
{
    const vector w(2, 0, 0), e1(0, 0, 0), e2(4, 0, 0);
    const std::vector<vector> ring = { e2, vector(3, 0, 1), w, vector(1, 0, 1), e1, vector(0, 0, -2), vector(4, 0, -2) };
    for (size_t start = 0; start < ring.size(); start++)
        for (bool reversed : { false, true }) {
            g_solid s;
            std::vector<vector> points(ring.begin() + static_cast<long>(start), ring.end());
            points.insert(points.end(), ring.begin(), ring.begin() + static_cast<long>(start));
            g_face* f = polygon(&s, points);
            auto vertex_at = [&](const vector& p) {
                g_vertex* found = nullptr;
                g_for_each_corner(f, [&](g_face_vertex* c) {
                    if ((c->vertex->position - p).length_squared() == 0.0f)
                        found = c->vertex;
                });
                return found;
            };
            g_cut_point chord[3] = { { vertex_at(e1), nullptr, e1, 0.0f },
                                     { vertex_at(w), nullptr, w, 2.0f },
                                     { vertex_at(e2), nullptr, e2, 4.0f } };
            const float area = f->area();
            g_face *a = nullptr, *b = nullptr;
            ASSERT_TRUE(f->split_between(&s, reversed ? 2 : 0, reversed ? 0 : 2, chord, &a, &b)) << start;
            ASSERT_TRUE(a && b) << start;
            std::vector<g_face*> pending = { a, b }, faces;
            while (!pending.empty()) {
                g_face* g = pending.back();
                pending.pop_back();
                g_face *x = nullptr, *y = nullptr;
                if (!g->split_at_neck(&s, &x, &y)) {
                    faces.push_back(g);
                    continue;
                }
                for (g_face* piece : { x, y })
                    if (piece)
                        pending.push_back(piece);
            }
            EXPECT_EQ(faces.size(), 3u) << start << (reversed ? " reversed" : "");
            float total = 0;
            for (const g_face* g : faces) {
                std::set<const g_vertex*> seen;
                g_for_each_corner(g, [&](g_face_vertex* c) {
                    EXPECT_TRUE(seen.insert(c->vertex).second) << start << (reversed ? " reversed" : "") << ": a corner twice";
                });
                total += g->area();
            }
            EXPECT_NEAR(total, area, 1e-5f) << start << (reversed ? " reversed" : "");
        }
}

// A floor piece of 18 corners (the face clean-up splits such faces at a flat run):
// fourteen of them lie on one straight edge 180 units long, unevenly spaced. Every
// corner of that edge is flat, however long its neighbouring edges; taken by the
// size of the cross product alone, the long edges made most of them bends, and the
// split ran between two corners of the straight edge, leaving a half of no width.
// The same ring started in the middle of the straight edge must not split it either.
TEST_F(solid_test, a_flat_run_split_leaves_no_half_whose_corners_lie_on_one_line)
{
    const std::vector<vector> ring = {
        vector(100, -50, -98.63609f),       vector(100, -50, -100),          vector(-100, -50, -100),
        vector(-100, -50, -81.13809f),      vector(-72.60821f, -50, -83.5346f), vector(-69.95061f, -50, -83.76711f),
        vector(-68.21597f, -50, -83.91888f), vector(-64.95593f, -50, -84.20409f), vector(-50.57441f, -50, -85.46233f),
        vector(-50.03269f, -50, -85.50973f), vector(-40.39219f, -50, -86.35318f), vector(-37.21338f, -50, -86.63129f),
        vector(-34.28822f, -50, -86.88721f), vector(-30.54975f, -50, -87.21429f), vector(-24.3086f, -50, -87.76033f),
        vector(31.71897f, -50, -92.66219f),  vector(60.44055f, -50, -95.17503f), vector(81.37138f, -50, -97.00627f),
    };
    // Every corner within 0.0001 of the line through the two furthest apart.
    auto on_one_line = [](const g_face* f) {
        std::vector<vector> at;
        g_for_each_corner(f, [&](g_face_vertex* c) { at.push_back(c->vertex->position); });
        size_t p = 0, q = 0;
        float far = -1;
        for (size_t i = 0; i < at.size(); i++)
            for (size_t j = i + 1; j < at.size(); j++)
                if ((at[j] - at[i]).length() > far)
                    far = (at[j] - at[i]).length(), p = i, q = j;
        vector d = at[q] - at[p];
        d.normalize();
        for (const vector& c : at)
            if ((c - at[p]).cross(d).length() > 1e-4f)
                return false;
        return true;
    };
    for (size_t start : { size_t{ 0 }, size_t{ 11 } }) {
        g_solid s;
        std::vector<vector> points(ring.begin() + static_cast<long>(start), ring.end());
        points.insert(points.end(), ring.begin(), ring.begin() + static_cast<long>(start));
        g_face* f = polygon(&s, points);
        ASSERT_NEAR(f->pl.normal.y, 1.0f, 1e-6f);
        g_face *a = nullptr, *b = nullptr;
        ASSERT_TRUE(f->split_at_flat_run(&s, &a, &b)) << "from corner " << start;
        ASSERT_TRUE(a && b) << "from corner " << start;
        EXPECT_FALSE(on_one_line(a)) << "from corner " << start;
        EXPECT_FALSE(on_one_line(b)) << "from corner " << start;
        EXPECT_NEAR(a->area() + b->area(), f->area(), 1e-3f * f->area());
    }
}

// A face above and below a chord whose upper side comes down onto the chord between
// two bumps: R0, P, V, W, Q, R3 above (V to W on the chord), L below, the chord from
// R0 to R3 through V and W. The half above is two bumps joined along V-W: going back
// along the chord from R3, W is left out (its corner there meets the chord towards
// V), V goes in again (its corner there, P-V-W, comes from the bump, so the first bump
// closes through it). The half below takes V and W onto its chord. Held with the ring
// either way round and the chord either way along, so each half is the one across it.
TEST_F(solid_test, a_half_folded_across_the_chord_closes_through_its_chord_corners)
{
    // Corners by name: R0 (0, 0), P (0.5, 1), V (1, 0), W (2, 0), Q (2.5, 1), R3 (3, 0),
    // L (1.5, -1), as (x, z) in the plane y = 0.
    const std::vector<std::pair<const char*, vector>> named = {
        { "R0", vector(0, 0, 0) }, { "P", vector(0.5f, 0, 1) }, { "V", vector(1, 0, 0) }, { "W", vector(2, 0, 0) },
        { "Q", vector(2.5f, 0, 1) }, { "R3", vector(3, 0, 0) }, { "L", vector(1.5f, 0, -1) },
    };
    auto at = [&](const std::string& name) {
        for (const auto& [n, pos] : named)
            if (name == n)
                return pos;
        ADD_FAILURE() << name;
        return vector(0, 0, 0);
    };
    auto names = [&](const g_face* f) {
        std::string out;
        g_for_each_corner(f, [&](g_face_vertex* c) {
            const char* n = "?";
            for (const auto& [nm, pos] : named)
                if ((c->vertex->position - pos).length_squared() == 0.0f)
                    n = nm;
            out += out.empty() ? n : std::string(" ") + n;
        });
        return out;
    };
    struct case_ {
        const char* ring;
        bool reversed_chord;  // the records run R3 .. R0 instead of R0 .. R3
        const char* first;
        const char* second;
    } cases[] = {
        { "R0 P V W Q R3 L", false, "R0 P V W Q R3 V", "R3 L R0 V W" },
        { "R0 P V W Q R3 L", true, "R3 L R0 V W", "R0 P V W Q R3 V" },
        { "R0 L R3 Q W V P", false, "R0 L R3 W V", "R3 Q W V P R0 W" },
        { "R0 L R3 Q W V P", true, "R3 Q W V P R0 W", "R0 L R3 W V" },
    };
    for (const case_& c : cases) {
        g_solid s;
        std::vector<vector> ring;
        std::istringstream words(c.ring);
        for (std::string word; words >> word;)
            ring.push_back(at(word));
        g_face* f = polygon(&s, ring);
        g_cut_point records[4];
        int n = 0;
        for (const char* name : { "R0", "V", "W", "R3" }) {
            g_vertex* vx = nullptr;
            g_for_each_corner(f, [&](g_face_vertex* k) {
                if ((k->vertex->position - at(name)).length_squared() == 0.0f)
                    vx = k->vertex;
            });
            ASSERT_NE(vx, nullptr) << c.ring;
            records[n] = { vx, nullptr, vx->position, vx->position.x };
            n++;
        }
        g_face *a = nullptr, *b = nullptr;
        int i = c.reversed_chord ? 3 : 0, j = c.reversed_chord ? 0 : 3;
        ASSERT_TRUE(f->split_between(&s, i, j, records, &a, &b)) << c.ring;
        ASSERT_TRUE(a && b) << c.ring;
        EXPECT_EQ(names(a), c.first) << c.ring << (c.reversed_chord ? ", chord R3 to R0" : ", chord R0 to R3");
        EXPECT_EQ(names(b), c.second) << c.ring << (c.reversed_chord ? ", chord R3 to R0" : ", chord R0 to R3");
    }
}

TEST_F(solid_test, merging_coplanar_faces)
{
    char memory[512];
    struct case_ {
        std::vector<vector> a, b;
        const char* message;
    } cases[] = {
        { square(0, 0, 1), square(1, 0, 1), nullptr },
        { square(0, 0, 1), square(1, 1, 1), "Faces must share exactly two vertices.\n" },
        { square(0, 0, 1), square(0, 0, 1, 1.0f), "Faces aren't coplanar.\n" },
        { square(0, 0, 1),
          { vector(1, 0, 0), vector(1, 0, 1), vector(3, 0, 3), vector(3, 0, -2) },
          "Faces would form a concave polygon.\n" },
    };
    for (const case_& c : cases) {
        g_solid s;
        g_face* a = s.add_face(g_face_attributes());
        g_face* b = s.add_face(g_face_attributes());
        for (const vector& p : c.a)
            a->add_corner(s.find_or_add_vertex(p, nullptr), 0, 0, 0, 0);
        for (const vector& p : c.b)
            b->add_corner(s.find_or_add_vertex(p, nullptr), 0, 0, 0, 0);
        a->compute_plane(nullptr);
        b->compute_plane(nullptr);
        text_buffer messages(memory, sizeof memory, 10);
        bool merged = g_face_merge_coplanar(&s, a, b, &messages);
        EXPECT_EQ(merged, c.message == nullptr) << (c.message ? c.message : "merge");
        if (merged) {
            EXPECT_EQ(s.faces.count, 1);
            EXPECT_FLOAT_EQ(s.faces.first->area(), 2.0f);
        } else {
            EXPECT_STREQ(messages.text(), c.message);
            EXPECT_EQ(s.faces.count, 2);
        }
    }
}

TEST_F(solid_test, perturbed_directions_keep_their_cosine)
{
    for (vector d : { vector(0, 1, 0), vector(0.6f, 0, 0.8f), vector(-1, 0, 0) }) {
        vector p = d;
        perturb_direction(&p, 0.9753f);
        EXPECT_NEAR(p.length(), 1.0f, 1e-5f);
        EXPECT_NEAR(p.dot(d), 0.9753f, 1e-4f);
        vector again = d;
        perturb_direction(&again, 0.9753f);
        EXPECT_EQ(again.x, p.x);
    }
}

TEST_F(solid_test, faces_inside_and_outside_a_room_like_solid)
{
    g_solid s;
    std::unique_ptr<g_solid> room(gt::build_box_level(1, 0, 1));  // faces facing in, operand 0
    struct case_ {
        float y;
        int expected;
    } cases[] = { { 5.0f, 1 }, { 20.0f, 2 } };
    for (const case_& c : cases) {
        g_face* f = polygon(&s, { vector(4, c.y, 4), vector(4, c.y, 5.5f), vector(5.5f, c.y, 5.5f),
                                  vector(5.5f, c.y, 4) }, 0x100 | G_FACE_CSG_OPERAND);
        EXPECT_TRUE(f->classify_against_faces(room.get(), nullptr));
        EXPECT_EQ(f->attr.get_class(), c.expected) << c.y;
        f->attr.set_class(0);
        EXPECT_TRUE(f->classify_against_rooms(room.get()));
        EXPECT_EQ(f->attr.get_class(), c.expected) << c.y;
    }
}

TEST_F(solid_test, the_flood_spreads_a_class_over_connected_faces)
{
    g_solid s;
    g_face* a = polygon(&s, square(0, 0, 1));
    g_face* b = s.add_face(g_face_attributes());
    for (vector p : { vector(1, 0, 0), vector(1, 0, 1), vector(2, 0, 1) })
        b->add_corner(s.add_vertex(p), 0, 0, 0, 0);  // vertex records of its own
    // Share a's corner vertices where the points coincide.
    g_face* c = s.add_face(g_face_attributes());
    g_for_each_corner(a, [&](g_face_vertex* k) {
        if (k->vertex->position.x == 1.0f)
            c->add_corner(k->vertex, 0, 0, 0, 0);
    });
    c->add_corner(s.add_vertex(vector(3, 0, 0)), 0, 0, 0, 0);
    c->compute_plane(nullptr);
    a->attr.set_class(1);
    a->flood_class();
    EXPECT_EQ(c->attr.get_class(), 1);
    EXPECT_EQ(b->attr.get_class(), 0);  // meets a only at positions, not records
    g_face_flood_disabled_set(1);
    c->attr.set_class(0);
    a->flood_class();
    EXPECT_EQ(c->attr.get_class(), 0);
    g_face_flood_disabled_set(0);
}

// A face of `s` on the ring given, of the first operand or of the second, its plane
// computed.
g_face* classed_face(g_solid* s, const std::vector<g_vertex*>& ring, bool operand)
{
    g_face_attributes a;
    a.flags = 0x100 | (operand ? G_FACE_CSG_OPERAND : 0);
    g_face* f = s->add_face(a);
    for (g_vertex* v : ring)
        f->add_corner(v, 0, 0, 0, 0);
    f->compute_plane(nullptr);
    return f;
}

}  // namespace

// For each of the directions a classification ray takes (the face normal turned by
// the cone rule, the cosine lowered by 0.13579 on each retry), a small triangle whose
// corner lies where that ray meets the triangle's plane: every ray is ambiguous.
// Fifteen ambiguous answers turn the ray; from the sixteenth on the triangle met is
// passed over, as point location does.
TEST_F(solid_test, the_sixteenth_ambiguous_answer_is_passed_over)
{
    g_solid s;
    g_face* f = polygon(&s, square(-1, -1, 2));  // facing +y or -y, centre at the origin
    vector centre;
    f->centre(&centre);
    float cosine = 0.9753f;
    for (int k = 0; k < 17; k++) {
        vector dir = f->pl.normal;
        perturb_direction(&dir, cosine);
        if (cosine > -1.0f)
            cosine = std::max(-1.0f, cosine - 0.13579f);
        int axis = std::fabs(dir.x) >= std::fabs(dir.y) && std::fabs(dir.x) >= std::fabs(dir.z)
                       ? 0
                       : (std::fabs(dir.y) >= std::fabs(dir.z) ? 1 : 2);
        plane pl;
        pl.normal.zero();
        pl.normal[axis] = dir[axis] > 0.0f ? -1.0f : 1.0f;
        pl.d = 10.0f;  // 10 away from the origin, facing it
        // Where the classification ray meets the plane, computed as it computes it.
        float t = -(centre.dot(pl.normal) + pl.d) / dir.dot(pl.normal);
        vector hit = centre + dir * t;
        int major, a, b;
        pl.normal.get_projection_axes(&major, &a, &b);
        vector up(0, 0, 0), along(0, 0, 0);
        along[a] = 0.5f;
        up[b] = 0.5f;
        g_face_attributes attr;
        attr.flags = 0x100 | G_FACE_CSG_OPERAND;
        g_face* tri = s.add_face(attr);
        for (const vector& p : { hit, hit + along + up, hit + along - up })
            tri->add_corner(s.add_vertex(p), 0, 0, 0, 0);
        tri->compute_plane(&pl);
        g_ray_classifier ray;
        ray.start(f, centre, dir, 100.0f, 0);
        EXPECT_TRUE(ray.test_face(tri)) << k;  // the corner lies on the edge lines
    }
    s.compute_bounds();
    g_classify_counters = {};
    EXPECT_TRUE(f->classify_against_faces(&s, nullptr));
    EXPECT_EQ(g_classify_counters.classifications, 1);
    EXPECT_EQ(g_classify_counters.retries, 15);
    EXPECT_EQ(f->attr.get_class(), 2);  // nothing accepted: no nearest face
}

// A strip a tolerance wide, far from the origin, in an axis plane: the products of
// its absolute coordinates are large and their rounding must not tilt the plane.
TEST_F(solid_test, a_thin_strip_far_out_keeps_its_axis_plane)
{
    g_solid s;
    g_face* f = polygon(&s, { vector(76.34f, -50.0f, 49.415f), vector(76.34f, -50.0f, -1.41500092f),
                              vector(76.34f, -49.9998f, -1.41500092f), vector(76.34f, -49.9998f, 10.8f),
                              vector(76.34f, -49.9998f, 49.415f) });
    EXPECT_EQ(std::fabs(f->pl.normal.x), 1.0f);
    EXPECT_EQ(f->pl.normal.y, 0.0f);
    EXPECT_EQ(f->pl.normal.z, 0.0f);
    EXPECT_EQ(f->pl.distance(vector(76.34f, 0.0f, 0.0f)), 0.0f);
}

// A strip narrower than the tolerance standing across the plane of two faces of the
// other operand that share its edge: its centre lies on their plane, but it does not
// lie in it, so the edge's neighbours do not make it coplanar.
TEST_F(solid_test, a_sliver_across_a_plane_is_not_coplanar_with_it)
{
    g_solid s;
    g_vertex* lo = s.add_vertex(vector(100, -50, 99.99985f));
    g_vertex* hi = s.add_vertex(vector(100, -35, 99.99985f));
    auto face = [&](std::vector<g_vertex*> ring, bool operand) { return classed_face(&s, ring, operand); };
    g_face* strip = face({ hi, lo, s.add_vertex(vector(100, -50, 100)), s.add_vertex(vector(100, -35, 100)) }, false);
    face({ lo, hi, s.add_vertex(vector(90, -35, 99.99985f)), s.add_vertex(vector(90, -50, 99.99985f)) }, true);
    face({ hi, lo, s.add_vertex(vector(110, -50, 99.99985f)), s.add_vertex(vector(110, -35, 99.99985f)) }, true);
    EXPECT_FALSE(strip->classify_by_edge_neighbours());
    EXPECT_EQ(strip->attr.get_class(), 0);
    // A face lying in their plane is coplanar with them.
    g_face* flat = face({ hi, lo, s.add_vertex(vector(100.5f, -50, 99.99985f)), s.add_vertex(vector(100.5f, -35, 99.99985f)) },
                        false);
    EXPECT_TRUE(flat->classify_by_edge_neighbours());
    EXPECT_EQ(flat->attr.get_class(), 3);
}

// A floor piece whose middle edge runs on between the lines of the edges beside it
// (all three along one line) is not narrow there: two faces of the other operand that
// share that edge, a wedge below it whose planes both have the piece's centre in front,
// judge it from that edge.
TEST_F(solid_test, an_edge_in_line_with_both_neighbours_judges_the_face)
{
    g_solid s;
    g_vertex* a = s.add_vertex(vector(1, 0, 0));
    g_vertex* b = s.add_vertex(vector(2, 0, 0));
    auto face = [&](std::vector<g_vertex*> ring, bool operand) { return classed_face(&s, ring, operand); };
    g_face* floor = face({ s.add_vertex(vector(0, 0, 0)), a, b, s.add_vertex(vector(3, 0, 0)),
                           s.add_vertex(vector(3, 0, 1)), s.add_vertex(vector(0, 0, 1)) },
                         false);
    // the wedge's walls leave the shared edge towards -y and +y, both down in z
    g_face* p = face({ b, a, s.add_vertex(vector(1, -1, -1)), s.add_vertex(vector(2, -1, -1)) }, true);
    g_face* q = face({ a, b, s.add_vertex(vector(2, 1, -1)), s.add_vertex(vector(1, 1, -1)) }, true);
    const float h = std::sqrt(0.5f);
    ASSERT_NEAR(p->pl.normal.y, -h, 1e-6f);
    ASSERT_NEAR(p->pl.normal.z, h, 1e-6f);
    ASSERT_NEAR(q->pl.normal.y, h, 1e-6f);
    ASSERT_NEAR(q->pl.normal.z, h, 1e-6f);
    EXPECT_TRUE(floor->classify_by_edge_neighbours());
    EXPECT_EQ(floor->attr.get_class(), 1);  // the centre (1.5, 0, 1/3) is in front of both
    // The wedge turned over (its walls facing in) has the centre behind both.
    g_face* p2 = face({ a, b, s.add_vertex(vector(2, -1, -1)), s.add_vertex(vector(1, -1, -1)) }, true);
    g_face* q2 = face({ b, a, s.add_vertex(vector(1, 1, -1)), s.add_vertex(vector(2, 1, -1)) }, true);
    s.delete_face(p, false);
    s.delete_face(q, false);
    ASSERT_NEAR(p2->pl.normal.z, -h, 1e-6f);
    ASSERT_NEAR(q2->pl.normal.z, -h, 1e-6f);
    floor->attr.set_class(0);
    EXPECT_TRUE(floor->classify_by_edge_neighbours());
    EXPECT_EQ(floor->attr.get_class(), 2);
}
