// Exact geometry of the primitive solids, of extruding faces one by one and of the
// room builder's portal rule. The expected corners below are worked out by hand
// from the construction rules (ring latitudes, polygon angles, unit edge
// directions), never taken from the code under test.
#include "tests/g_solid/g_csg_util.h"

#include "g_solid/g_edit.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using exact_prim_test = gt::level_fixture;
using ring = std::vector<vector>;

const float root2 = 1.41421356f;

bool near(const vector& a, const vector& b, float tol)
{
    return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol;
}

std::string show(const ring& r)
{
    std::string s;
    for (const vector& p : r) {
        s += '(';
        s += std::to_string(p.x) + ' ' + std::to_string(p.y) + ' ' + std::to_string(p.z);
        s += ')';
    }
    return s;
}

ring corners_of(const g_face* f)
{
    ring r;
    const g_face_vertex* c = f->first_corner;
    if (c)
        do {
            r.push_back(c->vertex->position);
            c = c->next;
        } while (c != f->first_corner);
    return r;
}

// The same ring in the same direction, starting at any corner.
bool same_ring(const ring& a, const ring& b, float tol)
{
    if (a.size() != b.size())
        return false;
    size_t n = a.size();
    for (size_t s = 0; s < n; s++) {
        bool all = true;
        for (size_t i = 0; i < n && all; i++)
            all = near(a[(s + i) % n], b[i], tol);
        if (all)
            return true;
    }
    return n == 0;
}

// The solid's faces are exactly the wanted rings: each wanted ring is met by one
// face, corner for corner in ring order, and no face is left over.
void expect_faces(const g_solid* s, const std::vector<ring>& want, float tol = 1e-5f)
{
    std::vector<ring> have;
    for (const g_face* f = s->faces.first; f; f = g_solid_face_list::next(f))
        have.push_back(corners_of(f));
    EXPECT_EQ(have.size(), want.size());
    std::vector<bool> used(have.size(), false);
    for (const ring& w : want) {
        bool found = false;
        for (size_t i = 0; i < have.size() && !found; i++)
            if (!used[i] && same_ring(have[i], w, tol))
                used[i] = found = true;
        EXPECT_TRUE(found) << "no face " << show(w);
    }
    for (size_t i = 0; i < have.size(); i++)
        EXPECT_TRUE(used[i]) << "extra face " << show(have[i]);
}

// Every wanted position is a vertex of the solid and the solid has no other.
void expect_vertices(const g_solid* s, const ring& want, float tol = 1e-5f)
{
    EXPECT_EQ(s->vertices.size(), static_cast<int>(want.size()));
    for (const vector& w : want) {
        int hits = 0;
        for (int i = 0; i < s->vertices.size(); i++)
            hits += near(s->vertices.at(i)->position, w, tol) ? 1 : 0;
        EXPECT_EQ(hits, 1) << show({ w });
    }
}

// Corner i of a 4-sided polygon of radius r at height y: angle i x 90 degrees,
// measured from +x towards +z.
vector square_corner(int i, float r, float y)
{
    const float c[4] = { 1, 0, -1, 0 }, s[4] = { 0, 1, 0, -1 };
    return vector(c[i & 3] * r, y, s[i & 3] * r);
}

TEST_F(exact_prim_test, sphere_rings_sit_at_the_latitudes_of_their_angle_step)
{
    // 4 sides, radius 2, 3 rings: the angle step is 2 pi / 8, ring j lies at
    // 2 (1 - cos(j pi / 4)) before the solid drops by 2, so at -sqrt 2, 0 and
    // sqrt 2, with radii sqrt 2, 2 and sqrt 2; the poles end at -2 and 2.
    std::unique_ptr<g_solid> s(g_solid_create_sphere(4, 2.0f, 3));
    ASSERT_TRUE(s);
    const float ys[3] = { -root2, 0.0f, root2 }, rs[3] = { root2, 2.0f, root2 };
    auto c = [&](int j, int i) { return square_corner(i, rs[j], ys[j]); };
    vector bottom(0, -2, 0), top(0, 2, 0);
    ring verts = { bottom, top };
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++)
            verts.push_back(c(j, i));
    expect_vertices(s.get(), verts);
    std::vector<ring> faces;
    for (int j = 0; j < 2; j++)
        for (int i = 0; i < 4; i++)
            faces.push_back({ c(j, i), c(j, i + 1), c(j + 1, i + 1), c(j + 1, i) });
    for (int i = 0; i < 4; i++) {
        faces.push_back({ c(0, i), c(0, i + 3), bottom });
        faces.push_back({ c(2, i), c(2, i + 1), top });
    }
    expect_faces(s.get(), faces);
}

TEST_F(exact_prim_test, sphere_of_one_ring_has_its_ring_on_the_equator_and_two_caps)
{
    // One ring: angle step 2 pi / 4, the ring at R (1 - cos 90) = R, radius R;
    // after the drop by R it lies at y = 0.
    std::unique_ptr<g_solid> s(g_solid_create_sphere(4, 3.0f, 1));
    ASSERT_TRUE(s);
    vector bottom(0, -3, 0), top(0, 3, 0);
    std::vector<ring> faces;
    for (int i = 0; i < 4; i++) {
        faces.push_back({ square_corner(i, 3, 0), square_corner(i + 3, 3, 0), bottom });
        faces.push_back({ square_corner(i, 3, 0), square_corner(i + 1, 3, 0), top });
    }
    expect_faces(s.get(), faces);
}

TEST_F(exact_prim_test, cone_base_is_the_reversed_polygon_and_sides_meet_the_apex)
{
    // 4 sides, radius 2, height 6, dropped by 3: base at y = -3, apex at (0, 3, 0);
    // the base runs against the polygon's order, each side (p_i, p_i+1, apex).
    std::unique_ptr<g_solid> s(g_solid_create_cone(4, 2.0f, 6.0f));
    ASSERT_TRUE(s);
    auto p = [](int i) { return square_corner(i, 2, -3); };
    vector apex(0, 3, 0);
    expect_vertices(s.get(), { p(0), p(1), p(2), p(3), apex });
    std::vector<ring> faces = { { p(0), p(3), p(2), p(1) } };
    for (int i = 0; i < 4; i++)
        faces.push_back({ p(i), p(i + 1), apex });
    expect_faces(s.get(), faces);
}

TEST_F(exact_prim_test, cylinder_is_extruded_in_equal_steps_between_its_caps)
{
    // 4 sides, radius 2, height 6, 1 segment: two steps of 3 upward (minus the
    // polygon's downward normal), then the solid drops by 3. The moved polygon is
    // the top cap in the polygon's order; its reversed twin stays at the bottom.
    // Each step's side faces run (new c, old c, old next, new next).
    std::unique_ptr<g_solid> s(g_solid_create_cylinder(4, 2.0f, 6.0f, 1));
    ASSERT_TRUE(s);
    auto p = [](int k, int i) { return square_corner(i, 2, -3.0f + 3.0f * static_cast<float>(k)); };
    ring verts;
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < 4; i++)
            verts.push_back(p(k, i));
    expect_vertices(s.get(), verts);
    std::vector<ring> faces = { { p(2, 0), p(2, 1), p(2, 2), p(2, 3) }, { p(0, 0), p(0, 3), p(0, 2), p(0, 1) } };
    for (int k = 0; k < 2; k++)
        for (int i = 0; i < 4; i++)
            faces.push_back({ p(k + 1, i), p(k, i), p(k, i + 1), p(k + 1, i + 1) });
    expect_faces(s.get(), faces);
}

TEST_F(exact_prim_test, disc_is_the_polygon_and_its_reversed_twin)
{
    std::unique_ptr<g_solid> s(g_solid_create_disc(4, 2.5f));
    ASSERT_TRUE(s);
    auto p = [](int i) { return square_corner(i, 2.5f, 0); };
    expect_faces(s.get(), { { p(0), p(1), p(2), p(3) }, { p(0), p(3), p(2), p(1) } });
}

TEST_F(exact_prim_test, box_and_wedge_corners_follow_their_listed_order_about_the_middle)
{
    // Box 4 x 2 x 6 without segments: rows at x 0 and 4, y 0 and 2, z 0 and 6,
    // recentred by (2, 1, 3). Wedge of height 2, length x 4 and length z 6: w0..w5 at
    // (0,0,0) (4,0,0) (0,2,0) (0,0,6) (4,2,0) (0,2,6), moved by -(2, 1, 3).
    // Box 4 x 2 x 6 with one segment up: rows at y 0 and 1; the selected top is
    // extruded (the side faces move onto new vertices n at y 1, and a band of quads
    // (t, n, n', t') joins them), then the top rises by 1 to y 2; recentred by
    // (2, 1, 3), so b at -1, n at 0, t at 1.
    const vector b00(-2, -1, -3), b01(2, -1, -3), b10(-2, -1, 3), b11(2, -1, 3);
    const vector t00(-2, 1, -3), t01(2, 1, -3), t10(-2, 1, 3), t11(2, 1, 3);
    const vector w0(-2, -1, -3), w1(2, -1, -3), w2(-2, 1, -3), w3(-2, -1, 3), w4(2, 1, -3), w5(-2, 1, 3);
    const vector n00(-2, 0, -3), n01(2, 0, -3), n10(-2, 0, 3), n11(2, 0, 3);
    struct solid_case {
        const char* name;
        g_solid* s;
        std::vector<ring> faces;
    } cases[] = {
        { "box",
          g_solid_create_box(4, 2, 6, 0, 0, 0),
          {
              { b00, b10, b11, b01 },  // bottom
              { t00, t01, t11, t10 },  // top
              { b00, b01, t01, t00 },  // front
              { b10, t10, t11, b11 },  // back
              { b00, t00, t10, b10 },  // left
              { b01, b11, t11, t01 },  // right
          } },
        { "box, one segment up",
          g_solid_create_box(4, 2, 6, 0, 1, 0),
          {
              { b00, b10, b11, b01 },    // bottom
              { t00, t01, t11, t10 },    // top, extruded
              { b00, b01, n01, n00 },    // front
              { b10, n10, n11, b11 },    // back
              { b00, n00, n10, b10 },    // left
              { b01, b11, n11, n01 },    // right
              { t00, n00, n01, t01 },    // the band
              { t01, n01, n11, t11 },
              { t11, n11, n10, t10 },
              { t10, n10, n00, t00 },
          } },
        { "wedge",
          g_solid_create_wedge(2, 4, 6),
          { { w0, w1, w4, w2 }, { w0, w2, w5, w3 }, { w1, w3, w5, w4 }, { w0, w3, w1 }, { w2, w4, w5 } } },
    };
    for (solid_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<g_solid> s(c.s);
        ASSERT_TRUE(s);
        expect_faces(s.get(), c.faces);
    }
}

TEST_F(exact_prim_test, free_polygon_corners_follow_the_angle_from_x_towards_z)
{
    // 3 sides, radius 2 at y = 1.5: angles 0, 120 and 240 degrees.
    g_face* f = g_face_create_polygon(3, 2.0f, 1.5f);
    ASSERT_TRUE(f);
    const float h = 1.7320508f;
    EXPECT_TRUE(same_ring(corners_of(f), { vector(2, 1.5f, 0), vector(-1, 1.5f, h), vector(-1, 1.5f, -h) }, 1e-5f))
        << show(corners_of(f));
    std::vector<g_vertex*> vs;
    for (g_face_vertex* c = f->first_corner; vs.empty() || c != f->first_corner; c = c->next)
        vs.push_back(c->vertex);
    g_face_delete(f);
    for (g_vertex* v : vs)
        g_vertex_free(v);
}

// Extruding faces one by one ---------------------------------------------------------------

// One selected 2 x 4 rectangle in the floor plane, facing up: corners (0, 0, 0),
// (0, 0, 4), (2, 0, 4), (2, 0, 0).
struct rectangle {
    g_solid s;
    g_face* f = nullptr;
    rectangle()
    {
        f = s.add_face(g_face_attributes{});
        for (vector p : { vector(0, 0, 0), vector(0, 0, 4), vector(2, 0, 4), vector(2, 0, 0) })
            f->add_corner(s.add_vertex(p), 0, 0, 0, 0);
        f->compute_plane(nullptr);
        s.selected_faces.push(f);
    }
};

TEST_F(exact_prim_test, faces_extruded_one_by_one_land_at_distance_and_inset)
{
    g_edit_set_mode(G_EDIT_LEAVE);
    // Each corner moves by the inset along the unit vectors to its next and its
    // previous corner (so 0.5 in x and 0.5 in z on a 2 x 4 rectangle, whatever the
    // edge lengths) and by the distance along the normal (+y), negated by the flip.
    struct extrude_case {
        const char* name;
        float distance, inset;
        bool flip;
        float y;
        float in;
    } cases[] = {
        { "up", 3.0f, 0.5f, false, 3.0f, 0.5f },
        { "flipped", 3.0f, 0.5f, true, -3.0f, 0.5f },
        { "no inset", 1.25f, 0.0f, false, 1.25f, 0.0f },
        { "flipped no inset", 1.25f, 0.0f, true, -1.25f, 0.0f },
    };
    for (const extrude_case& c : cases) {
        SCOPED_TRACE(c.name);
        rectangle r;
        r.s.extrude_faces_individually(c.distance, c.inset, c.flip);
        EXPECT_EQ(r.s.selected_faces.size(), 0);
        vector a(0, 0, 0), b(0, 0, 4), cc(2, 0, 4), d(2, 0, 0);
        vector A(c.in, c.y, c.in), B(c.in, c.y, 4 - c.in), C(2 - c.in, c.y, 4 - c.in), D(2 - c.in, c.y, c.in);
        expect_faces(&r.s, { { A, B, C, D }, { a, b, B, A }, { b, cc, C, B }, { cc, d, D, C }, { d, a, A, D } });
        // The moved copy faces the way its source did: up unflipped and flipped alike.
        for (const g_face* f = r.s.faces.first; f; f = g_solid_face_list::next(f))
            if (f->corner_count() == 4 && std::fabs(f->first_corner->vertex->position.y - c.y) < 1e-6f &&
                std::fabs(f->first_corner->next->vertex->position.y - c.y) < 1e-6f &&
                std::fabs(f->first_corner->next->next->vertex->position.y - c.y) < 1e-6f) {
                EXPECT_NEAR(f->pl.normal.y, 1.0f, 1e-5f);
            }
    }
    g_edit_set_mode(G_EDIT_AXIS);
}

TEST_F(exact_prim_test, moved_copy_keeps_each_corners_texture_coordinates)
{
    g_edit_set_mode(G_EDIT_LEAVE);
    rectangle r;
    float uv[4][2] = { { 0.25f, 0.5f }, { 0.75f, 0.5f }, { 0.75f, 1.5f }, { 0.25f, 1.5f } };
    g_face_vertex* c = r.f->first_corner;
    for (auto& t : uv) {
        c->u = t[0];
        c->v = t[1];
        c = c->next;
    }
    r.s.extrude_faces_individually(2.0f, 0.5f, false);
    int checked = 0;
    for (const g_face* f = r.s.faces.first; f; f = g_solid_face_list::next(f)) {
        const g_face_vertex* k = f->first_corner;
        bool top = true;
        do {
            top = top && k->vertex->position.y > 1.0f;
            k = k->next;
        } while (k != f->first_corner);
        if (!top)
            continue;
        k = f->first_corner;
        do {
            const vector& p = k->vertex->position;
            int i = p.z < 2 ? (p.x < 1 ? 0 : 3) : (p.x < 1 ? 1 : 2);
            EXPECT_EQ(k->u, uv[i][0]);
            EXPECT_EQ(k->v, uv[i][1]);
            checked++;
            k = k->next;
        } while (k != f->first_corner);
    }
    EXPECT_EQ(checked, 4);
    g_edit_set_mode(G_EDIT_AXIS);
}

// Room building: the portal rule ----------------------------------------------------------

// Adds a quad whose corners share vertices by position, turned to face `want`.
g_face* add_quad(g_solid* s, const ring& p, const vector& want, int portal = 0)
{
    g_face_attributes a;
    a.portal = static_cast<int16_t>(portal);
    g_face* f = s->add_face(a);
    for (const vector& q : p) {
        int found = 0;
        f->add_corner(s->find_or_add_vertex(q, &found), 0, 0, 0, 0);
    }
    f->compute_plane(nullptr);
    if (f->pl.normal.dot(want) < 0)
        f->reverse();
    return f;
}

// The walls of the box lo..hi facing into it, leaving out the wall of `skip`
// (0 -x, 1 +x, 2 -z, 3 +z; -1 none).
void add_box_room(g_solid* s, const vector& lo, const vector& hi, std::vector<int> skip)
{
    auto skipped = [&](int w) {
        for (int k : skip)
            if (k == w)
                return true;
        return false;
    };
    float x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
    add_quad(s, { { x0, y0, z0 }, { x1, y0, z0 }, { x1, y0, z1 }, { x0, y0, z1 } }, vector(0, 1, 0));
    add_quad(s, { { x0, y1, z0 }, { x1, y1, z0 }, { x1, y1, z1 }, { x0, y1, z1 } }, vector(0, -1, 0));
    if (!skipped(0))
        add_quad(s, { { x0, y0, z0 }, { x0, y1, z0 }, { x0, y1, z1 }, { x0, y0, z1 } }, vector(1, 0, 0));
    if (!skipped(1))
        add_quad(s, { { x1, y0, z0 }, { x1, y1, z0 }, { x1, y1, z1 }, { x1, y0, z1 } }, vector(-1, 0, 0));
    if (!skipped(2))
        add_quad(s, { { x0, y0, z0 }, { x1, y0, z0 }, { x1, y1, z0 }, { x0, y1, z0 } }, vector(0, 0, 1));
    if (!skipped(3))
        add_quad(s, { { x0, y0, z1 }, { x1, y0, z1 }, { x1, y1, z1 }, { x0, y1, z1 } }, vector(0, 0, -1));
}

TEST_F(exact_prim_test, portal_face_between_one_room_and_two_others_is_deleted)
{
    // Room A (x 0..10) opens at x = 10 through a portal face and its reversed
    // twin. Beyond it either one room B spans z 0..10 (the pair becomes a portal),
    // or two rooms B (z 0..5) and C (z 5..10), themselves joined by a portal pair at
    // z = 5, both touch the pair's corners: then the pair is deleted.
    struct portal_case {
        const char* name;
        bool split;
        int deleted;
        int portals;
    } cases[] = {
        { "one room beyond", false, 0, 1 },
        { "two rooms beyond", true, 2, 1 },
    };
    for (const portal_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<g_solid> s(new g_solid);
        add_box_room(s.get(), vector(0, 0, 0), vector(10, 10, 10), { 1 });
        ring door = { { 10, 0, 0 }, { 10, 10, 0 }, { 10, 10, 10 }, { 10, 0, 10 } };
        g_face* into_a = add_quad(s.get(), door, vector(-1, 0, 0), 1);
        g_face* into_b = add_quad(s.get(), door, vector(1, 0, 0), 1);
        if (!c.split) {
            add_box_room(s.get(), vector(10, 0, 0), vector(20, 10, 10), { 0 });
        } else {
            add_box_room(s.get(), vector(10, 0, 0), vector(20, 10, 5), { 0, 3 });
            add_box_room(s.get(), vector(10, 0, 5), vector(20, 10, 10), { 0, 2 });
            ring mid = { { 10, 0, 5 }, { 20, 0, 5 }, { 20, 10, 5 }, { 10, 10, 5 } };
            add_quad(s.get(), mid, vector(0, 0, -1), 1);
            add_quad(s.get(), mid, vector(0, 0, 1), 1);
        }
        int faces = s->faces.count;
        s->build_rooms();
        EXPECT_EQ(s->faces.count, faces - c.deleted);
        EXPECT_EQ(s->portals.size(), c.portals);
        EXPECT_EQ(s->ordinary_rooms.size(), c.split ? 3 : 2);
        bool a_kept = false, b_kept = false;
        for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
            a_kept = a_kept || f == into_a;
            b_kept = b_kept || f == into_b;
        }
        EXPECT_EQ(a_kept, c.deleted == 0);
        EXPECT_EQ(b_kept, c.deleted == 0);
        s.reset();
        g_lightmap_free_pages();
    }
}

}  // namespace
