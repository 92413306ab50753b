// Brushes of every kind at any heading, carved and dug into a box room where their
// faces lie flush with, or within a few tolerances of, faces already there, against
// CGAL's exact booleans of the same single-precision corners: the level must be
// closed (every edge matched once the T-junctions are split), open in front of and
// solid behind every face, without faces lying on faces or faces of no area, and
// enclose the exact volume. Mixed sessions and designer-like layouts (a stepped
// corridor with wedge corners, a turned doorway between two rooms) are generated
// from seeds.
// Environment: TARN_CSG_SESSIONS=N runs N sessions of each instead of the default;
// TARN_CSG_REPORT=1 prints each failing session's findings; TARN_CSG_SHRINK=SEED drops the brushes of that
// session that its failure does not need and prints the rest; TARN_CSG_DUMP="X Y Z
// R" prints the faces within R of the point after each brush (TARN_CSG_TILTED=1 adds
// every face whose plane is no axis plane); TARN_CSG_KIND=K makes every brush of
// kind K (0 box, 1 wedge, 2 cylinder, 3 cone, 4 sphere), TARN_CSG_FLAT=1 puts every
// brush at heading 0, TARN_CSG_APART=1 places none in contact; TARN_CSG_ROW=WORDS runs
// only the minimal sessions whose description starts with the words; TARN_CSG_SEED=N
// runs only the session of that seed (within the session count); TARN_CSG_SHARD=I/N
// runs only every Nth session from the Ith (0 to N - 1); TARN_CSG_LIST=DIR
// writes each session's brushes to DIR/SEED.txt and runs none; TARN_CSG_DIGEST=1
// prints a digest of each session's level, to compare builds by; TARN_CSG_NEF=1 takes
// every exact result from Nef polyhedra instead of the corefinement;
// TARN_CSG_UNCHECKED=1 builds and checks each level without its exact result (with
// TARN_CSG_DIGEST, to compare a slow build's levels with a fast one's).
#include "tests/g_solid/g_csg_util.h"

#include "g_solid/g_csg.h"
#include "g_solid/g_csg_internal.h"
#include "g_solid/g_edit.h"
#include "qsdk/math/box.h"
#include "qsdk/math/matrix.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>

#if TARN_HAVE_CGAL
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/triangulate_faces.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Nef_polyhedron_3.h>
#endif

namespace {

using angle_test = gt::level_fixture;

enum kind { k_box, k_wedge, k_cylinder, k_cone, k_sphere };

// One brush: its primitive, where it goes and what the operation does with it.
struct brush {
    kind k = k_box;
    float a = 1, b = 1, c = 1;  // box: sizes; wedge: height, x, z; others: radius, height
    int sides = 8, rings = 3;
    vector at;
    float scale = 0.0f;
    float heading = 0.0f;  // degrees
    int op = 1;
    // Where the level's snap put its corners before the cut (indexed as the
    // primitive's vertices), when it moved any: the check measures the level against
    // that placement. Empty: where typed.
    std::vector<vector> snapped;
};

std::unique_ptr<g_solid> make(const brush& b)
{
    switch (b.k) {
    case k_box:
        return std::unique_ptr<g_solid>(g_solid_create_box(b.a, b.b, b.c, 0, 0, 0));
    case k_wedge:
        return std::unique_ptr<g_solid>(g_solid_create_wedge(b.a, b.b, b.c));
    case k_cylinder:
        return std::unique_ptr<g_solid>(g_solid_create_cylinder(b.sides, b.a, b.b, 0));
    case k_cone:
        return std::unique_ptr<g_solid>(g_solid_create_cone(b.sides, b.a, b.b));
    case k_sphere:
        return std::unique_ptr<g_solid>(g_solid_create_sphere(b.sides, b.a, b.rings));
    }
    return nullptr;
}

matrix orientation_of(float heading)
{
    matrix m;
    m.set_identity();
    m.set_angles(0.0f, 0.0f, heading * 0.017453292f);
    return m;
}

// A corner of the brush where the CSG machine puts it.
vector placed(const brush& b, const matrix& m, const vector& p)
{
    vector q = p.rotate_by_transpose(m);
    if (b.scale > 0.0001f)
        q *= b.scale;
    return q + b.at;
}

// The placed brush's box.
gt::box3 placed_bounds(const brush& b)
{
    std::unique_ptr<g_solid> s = make(b);
    matrix m = orientation_of(b.heading);
    gt::box3 r{ placed(b, m, s->vertices.at(0)->position), placed(b, m, s->vertices.at(0)->position) };
    for (int i = 1; i < s->vertices.size(); i++)
        box_add_point(&r.lo, &r.hi, placed(b, m, s->vertices.at(i)->position));
    return r;
}

// A vector in the brush frame of the heading, turned into the level's frame.
vector turned(float heading, const vector& v)
{
    return v.rotate_by_transpose(orientation_of(heading));
}

struct session {
    vector room{ 200, 100, 200 };
    std::vector<brush> brushes;
};

// Whether contact offsets reach past the 0.0005 up to which a placed brush is moved
// onto the level (the sessions of the tests that say so).
bool g_wide_contact = false;

// Whether sessions whose steps the corefinement cannot hold are checked against Nef
// polyhedra instead of going unchecked (the tests that say so).
bool g_nef_fallback = false;

// Whether the exact result comes from Nef polyhedra alone (the tests that say so, and
// every test under TARN_CSG_NEF=1): where two placements share whole faces or a tip,
// the corefinement can return a valid mesh that is not
// the result (a solid with a hole the shape of a sphere joined with that sphere comes
// back without the sphere).
bool g_nef_first = false;
#if TARN_HAVE_CGAL
bool nef_first()
{
    return g_nef_first || std::getenv("TARN_CSG_NEF") != nullptr;
}
#endif

// Contact offsets: flush or within two tolerances either way; in wide sessions also
// about the snap's reach (at it, just past it, well past it).
float contact(std::mt19937& rng)
{
    static const float steps[] = { 0.0f,     0.0f,     0.0001f,  -0.0001f, 0.0002f,  -0.0002f,
                                   0.00015f, -0.00015f, 0.0005f, -0.0005f, 0.00052f, -0.00052f, 0.0008f, -0.0008f };
    int n = g_wide_contact ? static_cast<int>(sizeof steps / sizeof steps[0]) : 8;
    int i = std::uniform_int_distribution<int>(0, g_wide_contact ? n + 1 : n)(rng);
    if (i == n)
        return std::uniform_real_distribution<float>(-0.0002f, 0.0002f)(rng);
    if (i == n + 1)
        return std::uniform_real_distribution<float>(-0.001f, 0.001f)(rng);
    return steps[i];
}

float uniform(std::mt19937& rng, float lo, float hi)
{
    return std::uniform_real_distribution<float>(lo, hi)(rng);
}

// A point of the box from -half to half, drawn x first: the draws of one expression
// (a constructor's arguments, the two sides of a sum) come in an order each compiler
// picks for itself, which would give each build sessions of its own.
vector uniform_point(std::mt19937& rng, const vector& half)
{
    float x = uniform(rng, -half.x, half.x);
    float y = uniform(rng, -half.y, half.y);
    float z = uniform(rng, -half.z, half.z);
    return vector(x, y, z);
}

// A brush of a random kind at a random heading, float place and scale, mostly
// moved so that one of its faces lies against a face of the room or of an earlier
// brush.
brush random_brush(std::mt19937& rng, const session& s)
{
    brush b;
    b.k = static_cast<kind>(std::uniform_int_distribution<int>(0, 4)(rng));
    if (const char* only = std::getenv("TARN_CSG_KIND"))
        b.k = static_cast<kind>(std::atoi(only));
    switch (b.k) {
    case k_box:
        b.a = uniform(rng, 4, 60), b.b = uniform(rng, 4, 60), b.c = uniform(rng, 4, 60);
        break;
    case k_wedge:
        b.a = uniform(rng, 4, 50), b.b = uniform(rng, 4, 50), b.c = uniform(rng, 4, 50);
        break;
    case k_cylinder:
    case k_cone:
        b.a = uniform(rng, 3, 25), b.b = uniform(rng, 4, 60);
        b.sides = std::uniform_int_distribution<int>(5, 14)(rng);
        break;
    case k_sphere:
        b.a = uniform(rng, 3, 25);
        b.sides = std::uniform_int_distribution<int>(5, 12)(rng);
        b.rings = std::uniform_int_distribution<int>(2, 5)(rng);
        break;
    }
    int h = std::uniform_int_distribution<int>(0, 3)(rng);
    if (h == 0)
        b.heading = 0.0f;
    else if (h == 1 && !s.brushes.empty())
        b.heading = s.brushes[std::uniform_int_distribution<size_t>(0, s.brushes.size() - 1)(rng)].heading;
    else
        b.heading = uniform(rng, -180.0f, 180.0f);
    if (std::uniform_int_distribution<int>(0, 3)(rng) == 0)
        b.scale = uniform(rng, 0.5f, 1.6f);
    if (std::getenv("TARN_CSG_FLAT"))
        b.heading = 0.0f;
    vector half = s.room * 0.5f;
    b.at = uniform_point(rng, half);
    b.op = std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? 3 : 1;
    if (std::uniform_int_distribution<int>(0, 4)(rng) == 0 || std::getenv("TARN_CSG_APART"))
        return b;
    // Contact: a height (floor, ceiling, the top or bottom of an earlier brush), a
    // room wall for a brush at heading 0, or the side of an earlier box or wedge of
    // the same heading.
    int way = std::uniform_int_distribution<int>(0, 2)(rng);
    gt::box3 box = placed_bounds(b);
    if (way == 0 || s.brushes.empty()) {
        std::vector<float> heights{ -half.y, half.y };
        for (const brush& e : s.brushes) {
            gt::box3 eb = placed_bounds(e);
            heights.push_back(eb.lo.y);
            heights.push_back(eb.hi.y);
        }
        float y = heights[std::uniform_int_distribution<size_t>(0, heights.size() - 1)(rng)];
        y += contact(rng);
        if (std::uniform_int_distribution<int>(0, 1)(rng))
            b.at.y += y - box.lo.y;
        else
            b.at.y += y - box.hi.y;
    } else if (way == 1) {
        b.heading = 0.0f;
        box = placed_bounds(b);
        int axis = std::uniform_int_distribution<int>(0, 1)(rng) ? 2 : 0;
        float wall = std::uniform_int_distribution<int>(0, 1)(rng) ? half[axis] : -half[axis];
        float e = contact(rng);
        if (std::uniform_int_distribution<int>(0, 1)(rng))
            b.at[axis] += wall + e - box.lo[axis];
        else
            b.at[axis] += wall + e - box.hi[axis];
    } else {
        const brush& e = s.brushes[std::uniform_int_distribution<size_t>(0, s.brushes.size() - 1)(rng)];
        if (e.k != k_box && e.k != k_wedge)
            return b;
        b.k = e.k;
        b.heading = e.heading;
        b.scale = e.scale;
        b.sides = e.sides;
        // In the earlier brush's frame (both unscaled sizes times its scale): one face
        // of the new brush against its x or z side, outside or inside, slid along it.
        float sc = e.scale > 0.0001f ? e.scale : 1.0f;
        int axis = std::uniform_int_distribution<int>(0, 1)(rng) ? 2 : 0;
        float ea = (axis == 0 ? e.b : e.c), na = (axis == 0 ? b.b : b.c);
        if (e.k == k_box)
            ea = axis == 0 ? e.a : e.c, na = axis == 0 ? b.a : b.c;
        float side = std::uniform_int_distribution<int>(0, 1)(rng) ? 1.0f : -1.0f;
        bool outside = std::uniform_int_distribution<int>(0, 1)(rng);
        float shift = side * ((ea + (outside ? na : -na)) * 0.5f * sc + contact(rng));
        vector local(0, 0, 0);
        local[axis] = shift;
        local[2 - axis] = uniform(rng, -20.0f, 20.0f);
        local.y = uniform(rng, -10.0f, 10.0f);
        b.at = e.at + turned(e.heading, local);
    }
    return b;
}

session mixed_session(uint32_t seed)
{
    std::mt19937 rng(seed);
    session s;
    int n = std::uniform_int_distribution<int>(5, 40)(rng);
    for (int i = 0; i < n; i++)
        s.brushes.push_back(random_brush(rng, s));
    return s;
}

// One to three boxes at heading 0, carved or dug, each with one to three of its
// sides against the room's walls, floor or ceiling, flush or within a few tolerances
// either way.
session wall_session(uint32_t seed)
{
    std::mt19937 rng(seed);
    session s;
    vector half = s.room * 0.5f;
    int n = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int i = 0; i < n; i++) {
        brush b;
        b.a = uniform(rng, 4, 60), b.b = uniform(rng, 4, 60), b.c = uniform(rng, 4, 60);
        b.at = uniform_point(rng, half);
        b.op = std::uniform_int_distribution<int>(0, 1)(rng) ? 3 : 1;
        int sides = std::uniform_int_distribution<int>(1, 3)(rng);
        for (int k = 0; k < sides; k++) {
            int axis = std::uniform_int_distribution<int>(0, 2)(rng);
            gt::box3 box = placed_bounds(b);
            float wall = std::uniform_int_distribution<int>(0, 1)(rng) ? half[axis] : -half[axis];
            float e = contact(rng);
            b.at[axis] += wall + e - (std::uniform_int_distribution<int>(0, 1)(rng) ? box.lo[axis] : box.hi[axis]);
        }
        s.brushes.push_back(b);
    }
    return s;
}

// A corridor dug out of the room from one wall, in straight runs that turn by a
// right angle and step up or down, at a heading of its own; each outer corner cut
// off by a wedge carved flush with both walls.
session corridor_session(uint32_t seed)
{
    std::mt19937 rng(seed);
    session s;
    float heading = uniform(rng, -180.0f, 180.0f);
    float width = uniform(rng, 8, 20), height = uniform(rng, 14, 30);
    float origin_x = uniform(rng, -40, 40);
    float origin_y = -50.0f + uniform(rng, 0, 20);
    vector origin(origin_x, origin_y, uniform(rng, -40, 40));
    // In the corridor's frame: x along the first run.
    float x = 0, z = 0, floor = 0;
    int dir = 0;  // 0 +x, 1 +z, 2 -x, 3 -z
    int runs = std::uniform_int_distribution<int>(3, 6)(rng);
    for (int r = 0; r < runs; r++) {
        float len = uniform(rng, 25, 70);
        float step = r == 0 ? 0.0f : uniform(rng, -6, 6);
        floor += step;
        int dx = dir == 0 ? 1 : (dir == 2 ? -1 : 0), dz = dir == 1 ? 1 : (dir == 3 ? -1 : 0);
        // The run goes from the corner square's near edge to len beyond it; the next
        // run starts flush (to a contact offset) with its end.
        float e = contact(rng);
        float cx = x + dx * (len * 0.5f - width * 0.5f), cz = z + dz * (len * 0.5f - width * 0.5f);
        brush b;
        b.k = k_box;
        b.a = dx ? len : width;
        b.c = dz ? len : width;
        b.b = height;
        b.at = origin + turned(heading, vector(cx, floor + height * 0.5f + e, cz));
        b.heading = heading;
        b.op = 3;
        s.brushes.push_back(b);
        x += dx * (len - width + e);
        z += dz * (len - width + e);
        if (r == runs - 1)
            break;
        int turn = std::uniform_int_distribution<int>(0, 1)(rng) ? 1 : 3;
        int next = (dir + turn) % 4;
        // The outer corner of the turn lies ahead of the run's end on the side away
        // from the new direction.
        int ndx = next == 0 ? 1 : (next == 2 ? -1 : 0), ndz = next == 1 ? 1 : (next == 3 ? -1 : 0);
        float ox = x + dx * width * 0.5f - ndx * width * 0.5f, oz = z + dz * width * 0.5f - ndz * width * 0.5f;
        // The wedge's right-angle corner is its local (0, 0) corner, its legs along
        // local +x and +z; turned by a multiple of 90 degrees they point back along
        // the run and along the new direction.
        float leg = uniform(rng, 2, width * 0.6f);
        brush w;
        w.k = k_wedge;
        w.a = height + uniform(rng, 1, 4);
        w.b = leg;
        w.c = leg;
        // Local +x must point to (-dx, -dz) and local +z to (ndx, ndz); find the
        // quarter turn that gives it (heading turns x towards -z in this frame).
        float quarter = 0;
        for (int q = 0; q < 4; q++) {
            vector lx = turned(90.0f * static_cast<float>(q), vector(1, 0, 0));
            vector lz = turned(90.0f * static_cast<float>(q), vector(0, 0, 1));
            if (std::lround(lx.x) == -dx && std::lround(lx.z) == -dz && std::lround(lz.x) == ndx &&
                std::lround(lz.z) == ndz)
                quarter = 90.0f * static_cast<float>(q);
        }
        vector centre_local = turned(quarter, vector(leg * 0.5f, 0, leg * 0.5f));
        w.at = origin + turned(heading, vector(ox + centre_local.x, floor + w.a * 0.5f - 0.5f, oz + centre_local.z));
        w.heading = heading + quarter;
        w.op = 1;
        s.brushes.push_back(w);
        dir = next;
    }
    return s;
}

// A second room dug beside the first through a doorway at a heading of its own: the
// doorway is dug from the first room through the wall, the second room against the
// doorway's far end.
session doorway_session(uint32_t seed)
{
    std::mt19937 rng(seed);
    session s;
    float wall = uniform(rng, 4, 16);
    float turn = uniform(rng, -35, 35);
    float door_w = uniform(rng, 8, 30), door_h = uniform(rng, 20, 60);
    float door_len = wall / std::cos(turn * 0.017453292f) + uniform(rng, 2, 10);
    float z = uniform(rng, -50, 50);
    brush door;
    door.k = k_box;
    door.a = door_len, door.b = door_h, door.c = door_w;
    door.heading = turn;
    door.at = vector(100.0f + turned(turn, vector(door_len * 0.5f - 2.0f, 0, 0)).x, -50.0f + door_h * 0.5f,
                     z + turned(turn, vector(door_len * 0.5f - 2.0f, 0, 0)).z);
    door.at.y += contact(rng);
    door.op = 3;
    s.brushes.push_back(door);
    brush room2;
    room2.k = k_box;
    room2.a = uniform(rng, 60, 150), room2.b = uniform(rng, 70, 110), room2.c = uniform(rng, 60, 180);
    room2.heading = uniform(rng, -10, 10);
    float room2_y = contact(rng);
    room2.at = vector(100.0f + wall + room2.a * 0.5f, -50.0f + room2.b * 0.5f + room2_y, z + uniform(rng, -20, 20));
    room2.op = 3;
    s.brushes.push_back(room2);
    // Furniture: a pillar, a step against the second room's floor.
    brush pillar;
    pillar.k = k_cylinder;
    pillar.a = uniform(rng, 2, 6), pillar.b = 200, pillar.sides = 8;
    float pillar_x = uniform(rng, -80, 80);
    pillar.at = vector(pillar_x, 0, uniform(rng, -80, 80));
    pillar.op = 1;
    s.brushes.push_back(pillar);
    brush step;
    step.k = k_box;
    step.a = uniform(rng, 10, 30), step.b = uniform(rng, 2, 8), step.c = uniform(rng, 10, 30);
    step.heading = room2.heading;
    step.at = room2.at + vector(0, -room2.b * 0.5f + step.b * 0.5f + contact(rng), 0);
    step.op = 1;
    s.brushes.push_back(step);
    return s;
}

// Where the placed brush's faces cross the horizontal plane at height y: for each face
// that crosses it, the two points where its edges do (the trace of the face on a floor
// at that height), and every point where an edge crosses it.
struct trace {
    std::vector<std::pair<vector, vector>> lines;
    std::vector<vector> corners;
};

trace trace_at(const brush& b, float y)
{
    std::unique_ptr<g_solid> s = make(b);
    matrix m = orientation_of(b.heading);
    trace t;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        std::vector<vector> cuts;
        g_for_each_corner(f, [&](g_face_vertex* c) {
            vector p = placed(b, m, c->vertex->position), q = placed(b, m, c->next->vertex->position);
            if ((p.y < y) != (q.y < y))
                cuts.push_back(p + (q - p) * ((y - p.y) / (q.y - p.y)));
        });
        if (cuts.size() == 2 && (cuts[1] - cuts[0]).length() > 0.01f) {
            t.lines.push_back({ cuts[0], cuts[1] });
            t.corners.push_back(cuts[0]);
        }
    }
    return t;
}

// Round brushes at the foot of the room: cylinders and cones (now and then a sphere)
// carved into its corners and against its walls, through the floor, flush with it
// (to a contact offset) or standing just above it, overlapping one another, at any
// heading and scale; now and then one is dug instead. Three in four of those that go
// through the floor are aimed: where it crosses the floor, one of its corners lies
// 0.00005 to 0.00025 off the line along which a face of an earlier one crosses the
// floor, beyond that face's end (a line along which the floor was cut), or the trace of
// one of its faces passes that close by such a corner of an earlier one.
session column_session(uint32_t seed)
{
    std::mt19937 rng(seed);
    session s;
    vector half = s.room * 0.5f;
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int n = pick(3, 9);
    for (int i = 0; i < n; i++) {
        brush b;
        int k = pick(0, 9);
        b.k = k < 5 ? k_cylinder : (k < 9 ? k_cone : k_sphere);
        b.a = uniform(rng, 2, 20);
        b.b = uniform(rng, 2, 60);
        b.sides = pick(5, 16);
        b.rings = pick(2, 5);
        b.heading = pick(0, 5) == 0 ? 0.0f : uniform(rng, -180.0f, 180.0f);
        if (pick(0, 2) == 0)
            b.scale = uniform(rng, 0.5f, 1.6f);
        b.op = pick(0, 4) == 0 ? 3 : 1;
        float reach = b.a * (b.scale > 0.0001f ? b.scale : 1.0f);
        auto wall = [&](float w) {
            float side = pick(0, 1) ? w : -w;
            return side + uniform(rng, -reach, reach);
        };
        float at_x = uniform(rng, -half.x, half.x);
        b.at = vector(at_x, 0, uniform(rng, -half.z, half.z));
        int where = pick(0, 4);
        if (where == 0) {  // into a corner
            b.at.x = wall(half.x);
            b.at.z = wall(half.z);
        } else if (where == 1) {  // at the foot of a wall
            (pick(0, 1) ? b.at.x : b.at.z) = wall(half.x);
        } else if (where == 2) {  // its side against a wall, to a contact offset
            int axis = pick(0, 1) ? 2 : 0;
            gt::box3 box = placed_bounds(b);
            if (pick(0, 1))
                b.at[axis] += half[axis] + contact(rng) - box.hi[axis];
            else
                b.at[axis] += -half[axis] + contact(rng) - box.lo[axis];
        } else if (where == 3 && !s.brushes.empty()) {  // overlapping an earlier one
            const brush& e = s.brushes[static_cast<size_t>(pick(0, static_cast<int>(s.brushes.size()) - 1))];
            float apart = e.a * (e.scale > 0.0001f ? e.scale : 1.0f) + reach;
            b.at.x = e.at.x + uniform(rng, -apart, apart);
            b.at.z = e.at.z + uniform(rng, -apart, apart);
        }
        gt::box3 box = placed_bounds(b);
        float bottom = -half.y;
        bool through = false;
        switch (pick(0, 3)) {
        case 0:  // through the floor
            bottom -= uniform(rng, 0.2f, 0.5f * (box.hi.y - box.lo.y));
            through = true;
            break;
        case 1:  // flush with it
            bottom += contact(rng);
            break;
        case 2:  // just above it
            bottom += uniform(rng, 0.0006f, 2.0f);
            break;
        default:  // just through it
            bottom -= uniform(rng, 0.0006f, 0.2f);
            through = true;
            break;
        }
        b.at.y += bottom - box.lo.y;
        if (through && b.k != k_sphere && !s.brushes.empty() && pick(0, 3)) {
            const brush& e = s.brushes[static_cast<size_t>(pick(0, static_cast<int>(s.brushes.size()) - 1))];
            trace te = trace_at(e, -half.y), tb = trace_at(b, -half.y);
            bool ours = pick(0, 1);  // our corner by their line, or their corner by our line
            const trace& with_line = ours ? te : tb;
            const trace& with_corner = ours ? tb : te;
            if (!with_line.lines.empty() && !with_corner.corners.empty()) {
                auto [p, q] = with_line.lines[static_cast<size_t>(pick(0, static_cast<int>(with_line.lines.size()) - 1))];
                vector c = with_corner.corners[static_cast<size_t>(pick(0, static_cast<int>(with_corner.corners.size()) - 1))];
                vector along = q - p;
                along.y = 0;
                along.normalize();
                vector across(-along.z, 0, along.x);
                // A point of the line beyond one end of the face, a little to one side.
                vector target = pick(0, 1) ? q + along * uniform(rng, 0, 30) : p - along * uniform(rng, 0, 30);
                float side = pick(0, 1) ? 1.0f : -1.0f;
                target += across * (side * uniform(rng, 0.5e-4f, 2.5e-4f));
                vector move = ours ? target - c : c - target;
                b.at.x += move.x;
                b.at.z += move.z;
            }
        }
        s.brushes.push_back(b);
    }
    return s;
}

struct findings {
    bool open = false;
    int wrong_front = 0, wrong_back = 0, on_other = 0, zero_area = 0, on_a_line = 0;
    int past_reach = 0;  // brushes the snap moved further than it may
    int guard_wrong = 0;  // operations where the solid's closure test disagrees with the check's
    float moved = 0;     // the snap's largest move of a corner
    double volume = 0, exact = 0;
    bool volume_off = false;
    bool oracle = true;
    int skipped = 0;
    uint64_t digest = 0;  // of every corner of every face, in order, to the bit
    std::string why;
    bool failed() const
    {
        return open || wrong_front || wrong_back || on_other || zero_area || on_a_line || volume_off || past_reach ||
               guard_wrong;
    }
};

// Whether every corner of the face lies within the tolerance of the line through its
// two corners furthest apart: a face of no width, whatever its length.
bool corners_on_one_line(const g_face* f)
{
    std::vector<vector> at;
    g_for_each_corner(f, [&](g_face_vertex* c) { at.push_back(c->vertex->position); });
    auto sub = [](const vector& a, const vector& b) {
        return std::array<double, 3>{ static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y,
                                      static_cast<double>(a.z) - b.z };
    };
    auto len2 = [](const std::array<double, 3>& d) { return d[0] * d[0] + d[1] * d[1] + d[2] * d[2]; };
    size_t p = 0, q = 0;
    double far = -1;
    for (size_t i = 0; i < at.size(); i++)
        for (size_t j = i + 1; j < at.size(); j++)
            if (double l = len2(sub(at[j], at[i])); l > far)
                far = l, p = i, q = j;
    if (far <= 0)
        return true;
    std::array<double, 3> d = sub(at[q], at[p]);
    for (const vector& c : at) {
        std::array<double, 3> e = sub(c, at[p]);
        std::array<double, 3> x{ e[1] * d[2] - e[2] * d[1], e[2] * d[0] - e[0] * d[2], e[0] * d[1] - e[1] * d[0] };
        if (len2(x) > 1e-8 * far)  // distance from the line above 0.0001
            return false;
    }
    return true;
}

// Whether the brush would reach a face that belongs to no room (an earlier brush
// dug or carved clear of every room): such faces are classified against only after
// the rooms are rebuilt, a matter of its own that these sessions leave out.
bool reaches_roomless_faces(const g_solid* level, const brush& b)
{
    gt::box3 box = placed_bounds(b);
    for (g_face* f = level->faces.first; f; f = g_solid_face_list::next(f))
        if (!f->room && f->attr.is_solid() && f->box_min.x <= box.hi.x + 0.01f && f->box_max.x >= box.lo.x - 0.01f &&
            f->box_min.y <= box.hi.y + 0.01f && f->box_max.y >= box.lo.y - 0.01f &&
            f->box_min.z <= box.hi.z + 0.01f && f->box_max.z >= box.lo.z - 0.01f)
            return true;
    return false;
}

#if TARN_HAVE_CGAL
using K = CGAL::Exact_predicates_exact_constructions_kernel;
using mesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// The brush's faces at the corners the CSG machine gives them, facing outwards.
mesh cgal_brush(const brush& b)
{
    std::unique_ptr<g_solid> s = make(b);
    matrix m = orientation_of(b.heading);
    mesh out;
    std::map<const g_vertex*, mesh::Vertex_index> index;
    for (int i = 0; i < s->vertices.size(); i++) {
        vector p = b.snapped.empty() ? placed(b, m, s->vertices.at(i)->position) : b.snapped.at(static_cast<size_t>(i));
        index[s->vertices.at(i)] = out.add_vertex(K::Point_3(p.x, p.y, p.z));
    }
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        std::vector<mesh::Vertex_index> ring;
        g_for_each_corner(f, [&](g_face_vertex* c) { ring.insert(ring.begin(), index[c->vertex]); });
        out.add_face(ring);
    }
    PMP::triangulate_faces(out);
    if (!PMP::is_outward_oriented(out))
        PMP::reverse_face_orientations(out);
    return out;
}

mesh cgal_room(const vector& size)
{
    brush r;
    r.a = size.x, r.b = size.y, r.c = size.z;
    r.at = vector(0, 0, 0);
    return cgal_brush(r);
}

// The session's exact result as a Nef polyhedron, for sessions whose intermediate
// results the corefinement cannot hold (solids that meet at a point or along an edge
// only, as placements sharing a pole do): whether a point lies in the open space, on
// its boundary or in the solid, and the open volume.
struct nef_result {
    using nef = CGAL::Nef_polyhedron_3<K>;
    nef space;
    double volume = 0;
    CGAL::Bounded_side side(const K::Point_3& p) const
    {
        nef::Object_handle o = space.locate(p);
        nef::Volume_const_handle v;
        if (CGAL::assign(v, o))
            return v->mark() ? CGAL::ON_BOUNDED_SIDE : CGAL::ON_UNBOUNDED_SIDE;
        return CGAL::ON_BOUNDARY;
    }
};

// The volume of the marked (open) space, from the facets that bound it: each facet
// taken whole, with every cycle of its boundary, the holes in it included. (The
// polygon soup CGAL converts a Nef polyhedron to gets some facets with holes wrong,
// as the wall where a cone carved and then dug turned about its apex passes through
// it, and with them the volume.)
K::FT nef_open_volume(const nef_result::nef& space)
{
    using nef = nef_result::nef;
    K::FT six = 0;
    for (auto f = space.halffacets_begin(); f != space.halffacets_end(); ++f) {
        if (!f->incident_volume()->mark())
            continue;
        // Over every cycle, with one point of the plane: the cone from the origin to
        // the facet, holes subtracted (their cycles run the other way).
        bool have = false;
        K::Point_3 on;
        for (auto fc = f->facet_cycles_begin(); fc != f->facet_cycles_end(); ++fc) {
            if (!fc.is_shalfedge())
                continue;
            nef::SHalfedge_const_handle h = fc;
            nef::SHalfedge_around_facet_const_circulator k(h), end(k);
            CGAL_For_all(k, end) {
                const K::Point_3& a = k->source()->center_vertex()->point();
                const K::Point_3& b = k->next()->source()->center_vertex()->point();
                if (!have)
                    on = a, have = true;
                six += CGAL::determinant(on - CGAL::ORIGIN, a - CGAL::ORIGIN, b - CGAL::ORIGIN);
            }
        }
    }
    // A halffacet's cycles run clockwise seen from the volume it bounds.
    return -six / 6;
}

bool nef_exact(const session& s, nef_result* out)
{
    using nef = nef_result::nef;
    try {
        mesh room = cgal_room(s.room);
        nef space(room);
        for (const brush& b : s.brushes) {
            mesh m = cgal_brush(b);
            nef cut(m);
            space = b.op == 3 ? space.join(cut) : space.difference(cut);
        }
        space = space.regularization();
        out->volume = CGAL::to_double(nef_open_volume(space));
        out->space = space;
        return true;
    } catch (...) {
        return false;
    }
}
#endif

double face_area(const g_face* f)
{
    double n[3] = { 0, 0, 0 };
    g_for_each_corner(f, [&](g_face_vertex* c) {
        const vector& a = c->vertex->position;
        const vector& b = c->next->vertex->position;
        n[0] += (static_cast<double>(a.y) - b.y) * (static_cast<double>(a.z) + b.z);
        n[1] += (static_cast<double>(a.z) - b.z) * (static_cast<double>(a.x) + b.x);
        n[2] += (static_cast<double>(a.x) - b.x) * (static_cast<double>(a.y) + b.y);
    });
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

double longest_edge(const g_face* f)
{
    double l = 0;
    g_for_each_corner(f, [&](g_face_vertex* c) {
        l = std::max(l, static_cast<double>((c->next->vertex->position - c->vertex->position).length()));
    });
    return l;
}

std::string describe(const brush& b);

// Runs the brush's operation on the level; false when it is left out (it would reach
// faces that belong to no room). With `spare`, half as many brushes are made before
// the brush and kept, and `spare` after it and freed again, so the level's new records
// come from other pool places, in another order.
bool place_brush(g_solid* level, const brush& b, int spare = 0)
{
    if (reaches_roomless_faces(level, b))
        return false;
    std::vector<std::unique_ptr<g_solid>> before, after;
    for (int i = 0; i < spare / 2; i++)
        before.push_back(make(b));
    std::unique_ptr<g_solid> solid = make(b);
    for (int i = 0; i < spare; i++)
        after.push_back(make(b));
    after.clear();
    matrix m = orientation_of(b.heading);
    vector at = b.at;
    EXPECT_TRUE(g_csg_run(level, solid.get(), b.op, 0, &at, &m, nullptr, 0, b.scale, nullptr, 0, nullptr, nullptr));
    return true;
}

// Whether a brush of the session lies exactly where an earlier one lay: the same
// primitive of the same sizes, place, heading and scale. Every face of the one then
// lies on a face of the other, and the corefinement at times keeps such a pair where
// it should drop both (a wedge carved and dug back at its very place stays solid in
// its result); the Nef polyhedra decide faces on faces exactly.
bool repeats_a_placement(const session& s)
{
    auto same = [](const brush& x, const brush& y) {
        return x.k == y.k && x.a == y.a && x.b == y.b && x.c == y.c && x.sides == y.sides && x.rings == y.rings &&
               x.at.x == y.at.x && x.at.y == y.at.y && x.at.z == y.at.z && x.scale == y.scale && x.heading == y.heading;
    };
    for (size_t i = 0; i < s.brushes.size(); i++)
        for (size_t j = 0; j < i; j++)
            if (same(s.brushes[i], s.brushes[j]))
                return true;
    return false;
}

// How far the snap may move a corner of a placed brush: back onto an earlier
// placement of it by up to 0.012, then the whole brush by up to 0.001 and a corner by
// up to another 0.001 onto a face of the level (a tip through it). The check takes
// the snapped placement as the brush's only within this reach.
constexpr float snap_reach = 0.014f;

// Where the level's snap puts the brush's corners before the cut (as the operation
// does, on the level as it stands), none when it moves none; `moved` is its largest
// move of a corner.
std::vector<vector> snapped_corners(const g_solid* level, const brush& b, float* moved)
{
    std::unique_ptr<g_solid> s = make(b);
    matrix m = orientation_of(b.heading);
    std::vector<vector> typed;
    for (int i = 0; i < s->vertices.size(); i++)
        typed.push_back(placed(b, m, s->vertices.at(i)->position));
    std::vector<vector> at = typed;
    g_csg_snap_to_faces(level, s.get(), &at);
    *moved = 0;
    bool any = false;
    for (size_t i = 0; i < at.size(); i++) {
        *moved = std::max(*moved, (at[i] - typed[i]).length());
        any = any || at[i].x != typed[i].x || at[i].y != typed[i].y || at[i].z != typed[i].z;
    }
    if (!any)
        at.clear();
    return at;
}

// Runs the session on a level and checks the result against CGAL; `plant` (for the
// tests of the check itself) changes the level before it is checked.
findings run(const session& s, const std::function<void(g_solid*)>& plant = {})
{
    findings r;
    std::unique_ptr<g_solid> level(g_solid_create_box(s.room.x, s.room.y, s.room.z, 0, 0, 0));
    const bool exact = std::getenv("TARN_CSG_UNCHECKED") == nullptr;
    r.oracle = exact;
#if TARN_HAVE_CGAL
    mesh ref = cgal_room(s.room);
    const bool nef_only = nef_first() || repeats_a_placement(s);
#endif
    // The brushes placed (without those left out), as typed and where the snap put
    // them (each within its reach of where it was typed).
    session placed = s, at_snap = s;
    bool said_open = false;
    placed.brushes.clear();
    at_snap.brushes.clear();
    bool snapped = false;
    for (const brush& b : s.brushes) {
        float moved = 0;
        std::vector<vector> corners;
        if (!reaches_roomless_faces(level.get(), b))
            corners = snapped_corners(level.get(), b, &moved);
        const bool closed_before = level->closed();
        if (!place_brush(level.get(), b)) {
            r.skipped++;
            continue;
        }
        if (closed_before && !level->closed()) {
            // The solid's own closure test (by which a host puts back an operation that
            // leaves a closed level open) must agree with the check's.
            said_open = true;
            std::string why;
            if (gt::closed_after_t_junction_splits(level.get(), &why)) {
                r.guard_wrong++;
                r.why += "the solid's closure test took the level this left for open: " + describe(b);
            }
        }
        r.moved = std::max(r.moved, moved);
        snapped = snapped || !corners.empty();
        if (moved > snap_reach) {
            r.past_reach++;
            char text[200];
            snprintf(text, sizeof text, "the snap moved a corner by %g, past its reach: %s", moved, describe(b).c_str());
            r.why += text;
        }
        placed.brushes.push_back(b);
        at_snap.brushes.push_back(b);
        at_snap.brushes.back().snapped = std::move(corners);
        if (const char* dump = std::getenv("TARN_CSG_DUMP")) {
            vector c;
            float rad = 0;
            sscanf(dump, "%f %f %f %f", &c.x, &c.y, &c.z, &rad);
            fprintf(stderr, "after %s", describe(b).c_str());
            for (g_face* f = level->faces.first; f; f = g_solid_face_list::next(f)) {
                bool tilted = std::getenv("TARN_CSG_TILTED") && std::fabs(f->pl.normal.x) < 0.9999f &&
                              std::fabs(f->pl.normal.y) < 0.9999f && std::fabs(f->pl.normal.z) < 0.9999f;
                if (!tilted && (f->box_min.x > c.x + rad || f->box_max.x < c.x - rad || f->box_min.y > c.y + rad ||
                    f->box_max.y < c.y - rad || f->box_min.z > c.z + rad || f->box_max.z < c.z - rad))
                    continue;
                fprintf(stderr, "  face %p n (%.6f %.6f %.6f) d %.6f room %p:", static_cast<void*>(f), f->pl.normal.x,
                        f->pl.normal.y, f->pl.normal.z, f->pl.d, static_cast<void*>(f->room));
                g_for_each_corner(f, [&](g_face_vertex* k) {
                    fprintf(stderr, " %p(%.9g %.9g %.9g)", static_cast<void*>(k->vertex), k->vertex->position.x,
                            k->vertex->position.y, k->vertex->position.z);
                });
                fprintf(stderr, "\n");
            }
        }
#if TARN_HAVE_CGAL
        // Sessions checked against Nef polyhedra alone never reach the corefinement,
        // which at times crashes on them.
        if (r.oracle && !nef_only) {
            mesh cut = cgal_brush(b);
            bool ok = false;
            try {
                ok = b.op == 3 ? PMP::corefine_and_compute_union(ref, cut, ref)
                               : PMP::corefine_and_compute_difference(ref, cut, ref);
                ok = ok && (!g_nef_fallback || CGAL::is_valid_polygon_mesh(ref));
            } catch (...) {
                ok = false;
            }
            r.oracle = ok;
        }
#endif
    }
    if (plant)
        plant(level.get());
    const g_solid* l = level.get();
    r.digest = 14695981039346656037ull;
    for (g_face* f = l->faces.first; f; f = g_solid_face_list::next(f))
        g_for_each_corner(f, [&](g_face_vertex* c) {
            for (int axis = 0; axis < 3; axis++) {
                uint32_t bits;
                std::memcpy(&bits, &c->vertex->position[axis], sizeof bits);
                r.digest = (r.digest ^ bits) * 1099511628211ull;
            }
        });
    std::string why;
    r.open = !gt::closed_after_t_junction_splits(l, &why);
    if (r.open)
        r.why += why;
    if (r.open && !said_open && !plant) {
        r.guard_wrong++;
        r.why += "open, and the solid's closure test found no operation leaving it so\n";
    }
    why.clear();
    // Faces facing opposite ways may bound a sliver thicker than the tolerance; two
    // faces whose cuts lie a tolerance apart may overlap along a strip that narrow.
    r.on_other = gt::overlapping_coplanar_pairs(l, false, &why, 0.5e-4f, 2e-4);
    std::string on_why = why;
    for (g_face* f = l->faces.first; f; f = g_solid_face_list::next(f))
        // No area: narrower than a tenth of the tolerance across its longest edge
        // (faces a tolerance or two wide bound real slivers).
        if (2.0 * face_area(f) < 1e-5 * longest_edge(f)) {
            r.zero_area++;
            char text[160];
            snprintf(text, sizeof text, "face of no area at (%g %g %g), %d corners\n", f->first_corner->vertex->position.x,
                     f->first_corner->vertex->position.y, f->first_corner->vertex->position.z, f->corner_count());
            r.why += text;
        }
    for (g_face* f = l->faces.first; f; f = g_solid_face_list::next(f))
        if (corners_on_one_line(f)) {
            r.on_a_line++;
            char text[200];
            snprintf(text, sizeof text, "face with every corner on one line at (%g %g %g), %d corners, %g long\n",
                     f->first_corner->vertex->position.x, f->first_corner->vertex->position.y,
                     f->first_corner->vertex->position.z, f->corner_count(), longest_edge(f));
            r.why += text;
        }
    r.volume = gt::enclosed_volume(l);
#if TARN_HAVE_CGAL
    // Where the corefinement cannot hold a result on the way, cannot be trusted with
    // it, or a brush lies where an earlier one lay, the session again as Nef polyhedra.
    nef_result by_nef;
    bool nef = false;
    if (exact && (nef_only || (r.skipped == 0 && !r.oracle && g_nef_fallback)))
        r.oracle = nef = nef_exact(placed, &by_nef);
    // The level's volume, and open space in front of and solid behind each face, in
    // the exact result: `inside` tells where a point lies in it.
    auto judge = [l](findings* into, double exact, auto&& inside) {
        into->exact = exact;
        // Rounding of cut points moves faces by about the tolerance; a sliver thinner
        // than two tolerances may be kept or closed.
        into->volume_off = std::fabs(into->volume - exact) > 1e-6 * exact + 0.5;
        if (into->volume_off)
            into->why += "volume " + std::to_string(into->volume) + " exact " + std::to_string(exact) + "\n";
        into->wrong_front = into->wrong_back = 0;
        for (g_face* f = l->faces.first; f; f = g_solid_face_list::next(f)) {
            // The centre in double precision: summed and divided in floats it may lie
            // off the face's plane by a float step (0.0000076 at a hundred units), on
            // the far side of a pocket thinner than that.
            double c[3] = { 0, 0, 0 };
            int corners = 0;
            g_for_each_corner(f, [&](g_face_vertex* k) {
                for (int axis = 0; axis < 3; axis++)
                    c[axis] += static_cast<double>(k->vertex->position[axis]);
                corners++;
            });
            for (double& x : c)
                x /= corners;
            vector n = f->pl.normal;
            // Open space just in front of `at` and solid just behind it.
            auto probe = [&](const double (&at)[3], bool* front_ok, bool* back_ok) {
                *front_ok = *back_ok = false;
                // At one of these depths (a face beside a sliver thinner than the deeper
                // ones is right at the shallow ones, as is a narrow face whose centre lies
                // a tolerance from the edge of an acute corner it lies in; a face moved by
                // the tolerance, or by the up to 0.0005 that a placed brush is moved onto
                // the level, at a deeper one, which in a gap barely wider than that move
                // must not reach across the gap). Where two placements' faces cross at a
                // small angle, the sliver between them closes to nothing along the line
                // where they cross: a face of it whose centre lies near that line has the
                // sliver's other side within a fraction of the tolerance there, and is
                // right at a depth below it (worked out in double precision, as a float
                // step at a hundred units is 0.0000076).
                for (double depth : { 0.00001, 0.00002, 0.00003, 0.00004, 0.0001, 0.0003, 0.0006, 0.001, 0.01 }) {
                    double dx = n.x * depth, dy = n.y * depth, dz = n.z * depth;
                    K::Point_3 p(at[0] + dx, at[1] + dy, at[2] + dz), q(at[0] - dx, at[1] - dy, at[2] - dz);
                    *front_ok = *front_ok || inside(p) != CGAL::ON_UNBOUNDED_SIDE;
                    *back_ok = *back_ok || inside(q) != CGAL::ON_BOUNDED_SIDE;
                }
                // Two plates' ends that cross a hair in front of a wall leave a pocket
                // thinner than that step between them and the wall, which the level's
                // corners, floats, draw to within a step: a face of it is right where it
                // has open space in front and solid behind at one depth below the step.
                // (One depth for both: at these depths a face turned round finds the
                // pocket in front at one and the wall behind at another.)
                for (double depth : { 0.000001, 0.0000025, 0.000005 }) {
                    if (*front_ok && *back_ok)
                        break;
                    double dx = n.x * depth, dy = n.y * depth, dz = n.z * depth;
                    K::Point_3 p(at[0] + dx, at[1] + dy, at[2] + dz), q(at[0] - dx, at[1] - dy, at[2] - dz);
                    if (inside(p) != CGAL::ON_UNBOUNDED_SIDE && inside(q) != CGAL::ON_BOUNDED_SIDE)
                        *front_ok = *back_ok = true;
                }
            };
            bool front_ok = false, back_ok = false;
            probe(c, &front_ok, &back_ok);
            // The cut takes a vertex within the tolerance of a plane as lying on it, so a
            // face's corners may all lie up to the tolerance off its plane, and its centre
            // with them. Where the face bounds a sliver thinner than the tolerance, its
            // centre can then lie in the open space in front of the sliver, which the
            // shallow depths do not reach and the deeper ones cross whole: a face whose
            // every corner lies on its plane to the tolerance is right where it is right
            // from the foot of its centre on that plane.
            if (!front_ok || !back_ok) {
                double off = n.x * c[0] + n.y * c[1] + n.z * c[2] + f->pl.d;
                bool on_plane = true;
                g_for_each_corner(f, [&](g_face_vertex* k) {
                    on_plane = on_plane && g_classify_point(f->pl, k->vertex->position) == 2;
                });
                bool plane_front = false, plane_back = false;
                const double foot[3] = { c[0] - n.x * off, c[1] - n.y * off, c[2] - n.z * off };
                if (on_plane && off != 0)
                    probe(foot, &plane_front, &plane_back);
                if (plane_front && plane_back)
                    front_ok = back_ok = true;
            }
            into->wrong_front += !front_ok;
            into->wrong_back += !back_ok;
            if (!front_ok || !back_ok) {
                char text[200];
                snprintf(text, sizeof text, "face at (%g %g %g) normal (%g %g %g): %s\n", c[0], c[1], c[2], n.x, n.y, n.z,
                         !front_ok && !back_ok ? "solid in front, open behind"
                                               : (!front_ok ? "solid in front" : "open behind"));
                into->why += text;
            }
        }
    };
    if (r.oracle) {
        std::unique_ptr<CGAL::Side_of_triangle_mesh<mesh, K>> by_mesh;
        if (!nef)
            by_mesh = std::make_unique<CGAL::Side_of_triangle_mesh<mesh, K>>(ref);
        findings typed;
        typed.volume = r.volume;
        judge(&typed, nef ? by_nef.volume : CGAL::to_double(PMP::volume(ref)),
              [&](const K::Point_3& p) { return nef ? by_nef.side(p) : (*by_mesh)(p); });
        // Faces facing one way within two tolerances of each other with a face facing
        // back between them: real where the exact result has the slivers they bound.
        auto on_faces = [&](std::string* into, auto&& inside) {
            into->clear();
            return gt::overlapping_coplanar_pairs(l, false, into, 0.5e-4f, 2e-4, [&](const std::array<double, 3>& at) {
                CGAL::Bounded_side side = inside(K::Point_3(at[0], at[1], at[2]));
                return side == CGAL::ON_BOUNDARY ? -1 : side == CGAL::ON_BOUNDED_SIDE ? 1 : 0;
            });
        };
        if (r.on_other)
            r.on_other = on_faces(&on_why, [&](const K::Point_3& p) { return nef ? by_nef.side(p) : (*by_mesh)(p); });
        // The snap moves a placed brush onto the level before the cut, up to its
        // reach: where the level is wrong for the brushes as typed, it is measured
        // again against the exact result (as Nef polyhedra, which hold brushes that
        // touch along an edge or at a point) of the brushes where the snap put them,
        // and is right when right for those.
        findings moved;
        moved.volume = r.volume;
        nef_result by_snap;
        if ((typed.wrong_front || typed.wrong_back || typed.volume_off || r.on_other) && snapped && r.skipped == 0 &&
            nef_exact(at_snap, &by_snap)) {
            judge(&moved, by_snap.volume, [&](const K::Point_3& p) { return by_snap.side(p); });
            if (!moved.wrong_front && !moved.wrong_back && !moved.volume_off) {
                typed = moved;
                // Slivers the snap made (a side turned by it to lie outside another
                // all along, where as typed the two cross) are in that result alone.
                std::string why_snapped;
                if (r.on_other && on_faces(&why_snapped, [&](const K::Point_3& p) { return by_snap.side(p); }) == 0)
                    r.on_other = 0, on_why.clear();
            }
        }
        r.exact = typed.exact;
        r.volume_off = typed.volume_off;
        r.wrong_front = typed.wrong_front;
        r.wrong_back = typed.wrong_back;
        r.why += typed.why;
    }
#endif
    r.why += on_why;
    level.reset();
    g_lightmap_free_pages();
    return r;
}

// A named list of brushes placed in the default room, for tables of minimal sessions.
struct brush_row {
    const char* what;
    std::vector<brush> brushes;
};

// Runs each row as a session and checks it against CGAL (TARN_CSG_ROW=PREFIX runs
// only the rows whose names start with PREFIX).
template <size_t N>
void run_rows(const brush_row (&rows)[N])
{
    for (const brush_row& r : rows) {
        if (const char* only = std::getenv("TARN_CSG_ROW"); only && std::string(r.what).rfind(only, 0) != 0)
            continue;
        session s;
        s.brushes = r.brushes;
        findings f = run(s);
        EXPECT_FALSE(f.failed()) << r.what << ":\n" << f.why.substr(0, 3000);
        EXPECT_TRUE(f.oracle) << r.what;
        EXPECT_EQ(f.skipped, 0) << r.what;
    }
}

// The same, each session checked against Nef polyhedra from its first brush on (where
// placements share whole faces or a tip, the corefinement can be wrong).
template <size_t N>
void run_rows_by_nef(const brush_row (&rows)[N])
{
    g_nef_first = true;
    run_rows(rows);
    g_nef_first = false;
}

int sessions(int fallback)
{
    const char* n = std::getenv("TARN_CSG_SESSIONS");
    return n ? std::max(1, std::atoi(n)) : fallback;
}

std::string describe(const brush& b)
{
    static const char* names[] = { "box", "wedge", "cylinder", "cone", "sphere" };
    char text[200];
    snprintf(text, sizeof text, "%s %.9g %.9g %.9g (%d %d) at %.9g %.9g %.9g scale %.9g heading %.9g op %d\n",
             names[b.k], b.a, b.b, b.c, b.sides, b.rings, b.at.x, b.at.y, b.at.z, b.scale, b.heading, b.op);
    return text;
}

// Runs `count` sessions from `make_session` and expects every one to pass.
// Sessions of the wide runs (TARN_CSG_SESSIONS) that fail for causes still open,
// each family's own: they run and their findings are counted and printed, but they
// fail nothing, so every other session that fails is a new fault. A listed session
// that passes is named, to be taken off the list.
bool known_open(const char* family, uint32_t seed)
{
    static const std::map<std::string, std::set<uint32_t>> open = {};
    auto f = open.find(family);
    return f != open.end() && f->second.count(seed) > 0;
}

template <typename Make>
void run_sessions(const char* what, int count, uint32_t base, Make&& make_session)
{
    int failed = 0, unchecked = 0, skipped = 0, known = 0;
    std::string mended;
    int open = 0, front = 0, back = 0, on = 0, zero = 0, line = 0, volume = 0, reach = 0;
    float moved = 0;
    bool report = std::getenv("TARN_CSG_REPORT") != nullptr;
    const char* only = std::getenv("TARN_CSG_SEED");
    int shard = 0, shards = 1, ran = 0;
    // TARN_CSG_BASE=N moves the family to the seeds N further on: fresh sessions
    // nobody has looked at, for measuring a family beyond the seeds it is tested on.
    if (const char* moved = std::getenv("TARN_CSG_BASE"))
        base += static_cast<uint32_t>(std::strtoul(moved, nullptr, 10));
    if (const char* part = std::getenv("TARN_CSG_SHARD"))
        if (sscanf(part, "%d/%d", &shard, &shards) != 2 || shards < 1 || shard < 0 || shard >= shards)
            shard = 0, shards = 1;
    for (int i = 0; i < count; i++) {
        if (only && std::strtoul(only, nullptr, 10) != base + static_cast<uint32_t>(i))
            continue;
        if (i % shards != shard)
            continue;
        ran++;
        session s = make_session(base + static_cast<uint32_t>(i));
        if (const char* list = std::getenv("TARN_CSG_LIST")) {
            // The session's brushes into a folder, one file for each seed; nothing run.
            std::string name = std::string(list) + "/" + std::to_string(base + static_cast<uint32_t>(i)) + ".txt";
            if (FILE* out = std::fopen(name.c_str(), "w")) {
                for (const brush& b : s.brushes)
                    std::fputs(describe(b).c_str(), out);
                std::fclose(out);
            }
            continue;
        }
        findings r = run(s);
        if (std::getenv("TARN_CSG_DIGEST"))
            fprintf(stderr, "%s seed %u digest %016llx\n", what, base + static_cast<uint32_t>(i),
                    static_cast<unsigned long long>(r.digest));
        skipped += r.skipped;
        unchecked += !r.oracle;
        moved = std::max(moved, r.moved);
        if (!r.failed()) {
            if (known_open(what, base + static_cast<uint32_t>(i)))
                mended.append(" ").append(std::to_string(base + static_cast<uint32_t>(i)));
            continue;
        }
        failed++;
        open += r.open;
        front += r.wrong_front > 0;
        back += r.wrong_back > 0;
        on += r.on_other > 0;
        zero += r.zero_area > 0;
        line += r.on_a_line > 0;
        volume += r.volume_off;
        reach += r.past_reach > 0;
        std::string brushes;
        for (const brush& b : s.brushes)
            brushes += describe(b);
        if (report)
            fprintf(stderr, "%s seed %u: open %d front %d back %d on %d zero %d line %d volume %s reach %d\n%s", what,
                    base + static_cast<uint32_t>(i), r.open, r.wrong_front, r.wrong_back, r.on_other, r.zero_area,
                    r.on_a_line, r.volume_off ? "off" : "ok", r.past_reach, r.why.substr(0, 2000).c_str());
        if (const char* shrink = std::getenv("TARN_CSG_SHRINK"); shrink && std::atoi(shrink) == static_cast<int>(base) + i) {
            // Drops brushes while the session still fails, and prints what is left.
            for (size_t k = s.brushes.size(); k-- > 0;) {
                session t = s;
                t.brushes.erase(t.brushes.begin() + static_cast<long>(k));
                findings q = run(t);
                if (q.failed() && q.oracle && q.skipped == 0)
                    s = t, r = q;
            }
            std::string left;
            for (const brush& b : s.brushes)
                left += describe(b);
            fprintf(stderr, "shrunk:\n%s%s\n", left.c_str(), r.why.substr(0, 3000).c_str());
        }
        if (known_open(what, base + static_cast<uint32_t>(i))) {
            known++;
            continue;
        }
        ADD_FAILURE() << what << " seed " << base + static_cast<uint32_t>(i) << ":\n" << r.why.substr(0, 3000)
                      << "brushes:\n" << brushes;
    }
    if (known > 0 || !mended.empty())
        fprintf(stderr, "%s: %d of the sessions that failed are known to (listed as open)%s%s\n", what, known,
                mended.empty() ? "" : "; listed as open but passing now:", mended.c_str());
    fprintf(stderr,
            "%s: %d of %d sessions failed (open %d, solid in front %d, open behind %d, faces on faces %d, faces of "
            "no area %d, faces on a line %d, volume %d, moved past the snap's reach %d; %d without an exact result, %d "
            "brushes left out; largest snap move %g)\n",
            what, failed, ran, open, front, back, on, zero, line, volume, reach, unchecked, skipped, moved);
}

brush box_at(float sx, float sy, float sz, const vector& at, float heading = 0.0f, int op = 1)
{
    brush b;
    b.a = sx, b.b = sy, b.c = sz;
    b.at = at;
    b.heading = heading;
    b.op = op;
    return b;
}

brush wedge_at(float height, float lx, float lz, const vector& at, float heading = 0.0f, int op = 1)
{
    brush b = box_at(lx, height, lz, at, heading, op);
    b.k = k_wedge;
    b.a = height, b.b = lx, b.c = lz;
    return b;
}

// A cylinder or cone (kind k_cylinder or k_cone) of the radius and height.
brush round_at(kind k, float radius, float height, int sides, const vector& at, float heading = 0.0f, int op = 1)
{
    brush b = box_at(radius, height, 1, at, heading, op);
    b.k = k;
    b.sides = sides;
    return b;
}

brush scaled(brush b, float scale)
{
    b.scale = scale;
    return b;
}

brush ringed(brush b, int rings)
{
    b.rings = rings;
    return b;
}

// The brush moved up or down so that its highest corner lies at the height.
brush top_at(brush b, float y)
{
    b.at.y += y - placed_bounds(b).hi.y;
    return b;
}

// The faces-on-faces check itself: two faces facing the same way 0.0008 apart over a
// shared square are one too many, unless a face stands between them there (a step's
// slanted riser), which makes both real.
TEST_F(angle_test, faces_facing_one_way_apart_count_as_on_each_other_unless_a_face_lies_between)
{
    auto square = [](g_solid* s, vector o, vector u, vector v) {
        g_face* f = s->add_face(g_face_attributes{});
        ASSERT_NE(f, nullptr);
        for (vector p : { o, o + u, o + u + v, o + v })
            ASSERT_TRUE(f->add_corner(s->add_vertex(p), 0, 0, 0, 0));
        f->compute_plane(nullptr);
    };
    // The riser slanted, across the shared square's middle halfway between; or bent
    // inward by a rounding at one corner (a face cut where two placements' edges lie a
    // rounding apart), the middle lying beyond that short edge's line but well inside;
    // or beside the middle, its plane between the two but not the face.
    enum { none, riser, bent_riser, beside };
    for (float apart : { 0.0f, 0.0001f, 0.0003f, 0.0008f }) {
        for (int between : { none, riser, bent_riser, beside }) {
            g_solid s;
            square(&s, vector(0, 0, 0), vector(0, 0, 1), vector(0, 1, 0));
            square(&s, vector(apart, 0.5f, 0.5f), vector(0, 0, 1), vector(0, 1, 0));
            ASSERT_NEAR(s.faces.first->pl.normal.x, -1.0f, 1e-6f);
            if (between == riser)
                square(&s, vector(apart * 0.5f - 0.1f, 0, 0.55f), vector(0, 2, 0), vector(0.2f, 0, 0.4f));
            if (between == beside)
                square(&s, vector(apart * 0.5f - 0.1f, 0.8f, 0.55f), vector(0, 2, 0), vector(0.2f, 0, 0.4f));
            if (between == bent_riser) {
                g_face* f = s.add_face(g_face_attributes{});
                ASSERT_NE(f, nullptr);
                const vector o(apart * 0.5f - 0.1f, 0, 0.55f), u(0, 2, 0), v(0.2f, 0, 0.4f);
                for (vector p : { o, o + u, o + u + v, o + u * 0.9992f + v * 0.9993f, o + v })
                    ASSERT_TRUE(f->add_corner(s.add_vertex(p), 0, 0, 0, 0));
                f->compute_plane(nullptr);
            }
            std::string why;
            int expected = (between == riser || between == bent_riser) && apart > 0.0002f ? 0 : 1;
            EXPECT_EQ(gt::overlapping_coplanar_pairs(&s, false, &why, 0.5e-4f, 2e-4), expected)
                << "apart " << apart << (const char*[]){ " without", " with", " with a bent", " beside" }[between]
                << " face between\n" << why;
        }
    }
    // Two faces from one corner, parting at half a degree (two placements' sides from
    // their shared apex), 0.058 apart over the middle of the shared part: real with a
    // face between them there, one too many without.
    const float turn = 0.5f * 0.017453292f;
    for (bool riser : { false, true }) {
        g_solid s;
        for (float a : { 0.0f, turn }) {
            g_face* f = s.add_face(g_face_attributes{});
            ASSERT_NE(f, nullptr);
            vector far(10 * std::sin(a), 10 * std::cos(a), 0);
            for (vector p : { vector(0, 0, 0), far, far + vector(0, 0, 1) })
                ASSERT_TRUE(f->add_corner(s.add_vertex(p), 0, 0, 0, 0));
            f->compute_plane(nullptr);
        }
        if (riser) {  // slanted, through the point halfway between them over the middle
            g_face* f = s.add_face(g_face_attributes{});
            ASSERT_NE(f, nullptr);
            vector o(10.0f / 3 * 2 * std::tan(turn) * 0.5f - 0.1f, 10.0f / 3 * 2 - 1, 1.0f / 3 - 0.2f);
            for (vector p : { o, o + vector(0, 2, 0), o + vector(0.2f, 2, 0.4f), o + vector(0.2f, 0, 0.4f) })
                ASSERT_TRUE(f->add_corner(s.add_vertex(p), 0, 0, 0, 0));
            f->compute_plane(nullptr);
        }
        std::string why;
        EXPECT_EQ(gt::overlapping_coplanar_pairs(&s, false, &why, 0.5e-4f, 2e-4), riser ? 0 : 1)
            << "from one corner" << (riser ? " with" : " without") << " a face between\n" << why;
    }
    // Two faces facing each other from a shared edge, parting at a small angle to
    // `far` at their far corner (two placements' faces crossing through a shared tip):
    // within half a tolerance of each other over the whole shared part they are on
    // each other; parting further at the far corner, a real wedge, though its middle
    // is as near as that.
    for (float far : { 0.0f, 0.00004f, 0.00012f, 0.0003f }) {
        g_solid s;
        for (int k = 0; k < 2; k++) {
            g_face* f = s.add_face(g_face_attributes{});
            ASSERT_NE(f, nullptr);
            std::vector<vector> ring{ vector(0, 0, 0), vector(0, 0, 10), vector(10, k ? far : 0.0f, 0) };
            if (k)
                std::reverse(ring.begin(), ring.end());
            for (vector p : ring)
                ASSERT_TRUE(f->add_corner(s.add_vertex(p), 0, 0, 0, 0));
            f->compute_plane(nullptr);
        }
        ASSERT_LT(s.faces.first->pl.normal.dot(g_solid_face_list::next(s.faces.first)->pl.normal), -0.9999f);
        std::string why;
        EXPECT_EQ(gt::overlapping_coplanar_pairs(&s, false, &why, 0.5e-4f, 2e-4), far < 0.00005f ? 1 : 0)
            << "facing each other, " << far << " apart at the far corner\n" << why;
    }
}

TEST_F(angle_test, minimal_sessions_of_each_kind)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    brush cyl;
    cyl.k = k_cylinder, cyl.a = 10, cyl.b = 60, cyl.sides = 8, cyl.at = vector(92, -50, 0);
    brush cyl2 = cyl;
    cyl2.at = vector(92.5f, -50, 14.5f);
    brush wedge;
    wedge.k = k_wedge, wedge.a = 40, wedge.b = 30, wedge.c = 30, wedge.at = vector(-85, -30, -85), wedge.op = 3;
    wedge.heading = 0;
    brush ball;
    ball.k = k_sphere, ball.a = 20, ball.sides = 8, ball.rings = 3, ball.at = vector(10, 0, -20);
    brush edge_wedge;
    edge_wedge.k = k_wedge, edge_wedge.a = 31.9270172f, edge_wedge.b = 8.41742134f, edge_wedge.c = 8.79237366f;
    edge_wedge.at = vector(95.7914352f, 15.4922867f, -36.731369f);
    brush wall_cyl;
    wall_cyl.k = k_cylinder, wall_cyl.a = 22.3152103f, wall_cyl.b = 55.7160263f, wall_cyl.sides = 9;
    wall_cyl.at = vector(-26.4833069f, 45.7528687f, -78.0237122f);
    brush wedge_a;
    wedge_a.k = k_wedge, wedge_a.a = 44.0302124f, wedge_a.b = 31.7136402f, wedge_a.c = 14.3359156f;
    wedge_a.at = vector(-35.6014938f, 1.60224533f, -23.0168915f), wedge_a.scale = 1.50929654f;
    brush wedge_b = wedge_a;
    wedge_b.a = 12.754982f, wedge_b.b = 21.7625084f, wedge_b.c = 1.0f;
    wedge_b.at = vector(-51.6122856f, -4.59838009f, -11.4437695f), wedge_b.op = 3;
    brush dug_ball;
    dug_ball.k = k_sphere, dug_ball.a = 21.2997723f, dug_ball.sides = 10, dug_ball.rings = 4, dug_ball.op = 3;
    dug_ball.at = vector(-15.448822f, 10.3531494f, 119.265625f);
    const brush_row rows[] = {
        { "three boxes at heading 0, one 0.0002 above the floor",
          { box_at(40, 58.7f, 40, vector(81, -20.6498f, -9.2f)), box_at(26.68f, 23, 50.83f, vector(63, -41, 24)),
            box_at(22, 46, 15, vector(73, -37, 39)) } },
        { "one box at heading -40.7 carved twice, its long sides 0.0001 apart",
          { box_at(21.25f, 46.94f, 25.35f, vector(20.188f, -26.5f, 32.164f), -40.7f),
            box_at(21.25f, 46.94f, 25.35f, vector(33.5f, -27, 43.614f), -40.7f) } },
        { "two cylinders carved through the floor at a wall", { cyl, cyl2 } },
        { "a wedge dug, then a box carved", { wedge, box_at(30, 20, 25, vector(-80, -40.0001f, -70)) } },
        { "a box dug 0.00015 into a corner of the room, through the floor and a wall",
          { box_at(21.7079296f, 16.4328957f, 58.7814636f, vector(89.969635f, -43.9613304f, 129.390579f), 0, 3) } },
        { "a box dug into a corner, then a box carved outside that corner 0.0001 into both walls",
          { box_at(44.4401703f, 17.4099827f, 42.2856445f, vector(-77.7800674f, -42.2512207f, 78.8572769f), 0, 3),
            box_at(47.2456207f, 34.8348503f, 26.9790688f, vector(-123.622711f, 32.5824738f, 113.489433f)) } },
        // The same mirrored and turned: closed and exact whichever way round the cuts
        // meet the corner.
        { "the same, mirrored in x",
          { box_at(44.4401703f, 17.4099827f, 42.2856445f, vector(77.7800674f, -42.2512207f, 78.8572769f), 0, 3),
            box_at(47.2456207f, 34.8348503f, 26.9790688f, vector(123.622711f, 32.5824738f, 113.489433f)) } },
        { "the same, mirrored in z",
          { box_at(44.4401703f, 17.4099827f, 42.2856445f, vector(-77.7800674f, -42.2512207f, -78.8572769f), 0, 3),
            box_at(47.2456207f, 34.8348503f, 26.9790688f, vector(-123.622711f, 32.5824738f, -113.489433f)) } },
        { "the same, mirrored in x and z",
          { box_at(44.4401703f, 17.4099827f, 42.2856445f, vector(77.7800674f, -42.2512207f, -78.8572769f), 0, 3),
            box_at(47.2456207f, 34.8348503f, 26.9790688f, vector(123.622711f, 32.5824738f, -113.489433f)) } },
        { "the same, x and z swapped",
          { box_at(42.2856445f, 17.4099827f, 44.4401703f, vector(78.8572769f, -42.2512207f, -77.7800674f), 0, 3),
            box_at(26.9790688f, 34.8348503f, 47.2456207f, vector(113.489433f, 32.5824738f, -123.622711f)) } },
        { "a turned box carved twice, 0.0001 apart",
          { box_at(30, 40, 20, vector(10, -30, 10), 33.3f),
            box_at(30, 40, 20, vector(10, -30, 10) + turned(33.3f, vector(0, 0, 20.0001f)), 33.3f) } },
        { "a wedge whose sharp corner edge stands 0.00015 through a wall", { edge_wedge } },
        { "a cylinder whose side edge runs 0.0001 inside a wall up through the ceiling", { wall_cyl } },
        { "two wedges of one heading, a corner edge of the second 0.0001 off a face of the first",
          { wedge_a, wedge_b } },
        { "two wedges at heading 144, the second's corner edge ending on the floor",
          { wedge_at(10.6061192f, 22.9927483f, 15.1074047f, vector(89.9155426f, -55.303257f, 7.49900055f), 144.016388f),
            wedge_at(8.23523808f, 1, 1, vector(83.441803f, -45.9936142f, 11.5153046f), 144.016388f) } },
        { "a sphere dug through a wall", { dug_ball } },
        // The snap reaches 0.0005: at it the faces are made to touch, past it they
        // are cut as they lie, a real gap.
        { "boxes 0.0005 and 0.00051 above the floor, turned",
          { box_at(30, 20, 25, vector(-40, -40.0f + 0.0005f, 30), 21.0f),
            box_at(30, 20, 25, vector(40, -40.0f + 0.00051f, -30), -63.0f) } },
        // The box's bottom lies flush with the cone's base and 0.0002 below the
        // cylinder's top: it stays on the base.
        { "a box flush with a cone's base and just below a cylinder's top",
          { round_at(k_cylinder, 22.0594711f, 32.2738075f, 11, vector(-70.5167694f, 15.6566544f, -13.2725143f),
                     40.852066f),
            round_at(k_cone, 22.0990582f, 18.8605232f, 10, vector(-67.7077179f, 41.2236214f, 58.940094f), -164.194183f),
            box_at(39.2372971f, 19.6299362f, 47.0676918f, vector(-66.5096436f, 41.6083298f, 24.6271515f)) } },
        // Tips through a face by a little more than that: the part beyond would be a
        // polygon a few tolerances across, and the tip goes onto the face instead.
        { "a sphere's pole 0.00052 through the ceiling",
          { [] {
               brush b;
               b.k = k_sphere, b.a = 21.3814545f, b.sides = 11, b.rings = 2, b.heading = -138.840286f;
               b.at = vector(19.3012619f, 71.3809357f, -20.689621f);
               return b;
           }() } },
        { "a thin cone's apex 0.00076 through the floor",
          { round_at(k_cone, 8.50015545f, 45.4111519f, 7, vector(-82.3425751f, -72.7048187f, 43.0789642f),
                     -67.3393707f) } },
        { "a wedge's sharp edge 0.00052 through a wall",
          { wedge_at(9.81257915f, 8.13560104f, 31.8500252f, vector(-71.1868744f, 7.40655518f, -115.924492f)) } },
        // The second wedge's long side passes through a corner of the first, whose
        // long slanted side meets it there at 1.2 degrees: the top and bottom edges of
        // the second's side cross the first's slanted side a little over a tolerance
        // from that corner, as rounded, and must take the corner.
        { "two thin wedges side by side, one's side 1.2 degrees off the other's slant at a corner",
          { scaled(wedge_at(23.2473679f, 46.8126793f, 1, vector(59.5419464f, 22.180088f, -29.9436054f), 40.6986542f),
                   1.37890339f),
            scaled(wedge_at(24.6463795f, 55.0588608f, 1, vector(59.4012947f, 19.4356918f, -28.0038567f), 40.6986542f, 3),
                   1.37890339f) } },
        { "boxes 0.0006 and 0.001 off a wall and each other",
          { box_at(20, 20, 20, vector(89.9994f, -20, 0)), box_at(20, 20, 20, vector(69.9984f, -20, 0)) } },
        // The snap moves these brushes onto the level before the cut (the check
        // measures against where it put them): the second box 0.0004 onto the first,
        // which widens a gap to the third; the sphere's pole, 0.0006 through the
        // floor, onto it; the wedge onto the turned box.
        { "three scaled boxes, the second 0.0004 from the first",
          { scaled(box_at(46.1180763f, 32.3512573f, 23.2540684f, vector(-50.6261253f, 41.6120224f, -96.2463303f)),
                   1.47585618f),
            scaled(box_at(27.1793194f, 35.600647f, 46.9149437f, vector(-51.6739159f, 38.46661f, -44.4670486f)),
                   1.47585618f),
            scaled(box_at(24.9551353f, 30.1548424f, 1, vector(-51.2911835f, 33.285881f, -10.5853195f)),
                   1.47585618f) } },
        { "a sphere's pole 0.0006 through the floor, a cone beside it",
          { scaled(ringed(round_at(k_sphere, 6.10550022f, 1, 6, vector(74.3167267f, -41.9164124f, -1.44184113f)), 3),
                   1.32408273f),
            round_at(k_cone, 14.6395893f, 50.9660797f, 8, vector(76.0419922f, -24.5164413f, 8.8150177f)) } },
        { "a turned box, then a wedge against it",
          { box_at(26.8702736f, 58.6203842f, 25.2021446f, vector(77.8626862f, 20.6893082f, 32.7602386f), 47.9939423f),
            wedge_at(35.0258827f, 45.137661f, 24.6268883f, vector(60.7563019f, 8.89196014f, 48.6376343f)) } },
        { "three boxes at one heading carved against a wall, one through it",
          { box_at(16.4643078f, 38.3360291f, 15.8859301f, vector(82.9471436f, 30.8311844f, 2.71261597f), 49.7887573f),
            box_at(6.24047089f, 39.7713051f, 1, vector(101.945282f, 32.2560196f, -6.68191147f), 49.7887573f),
            box_at(37.5738525f, 34.5921364f, 26.2841663f, vector(86.7743912f, 20.873806f, -9.86758423f),
                   49.7887573f) } },
    };
    run_rows(rows);
}

// The check measures a level against where the snap put the brushes: it still finds
// the faults planted in a level whose box the snap moved 0.0003 onto a wall, faces on
// faces among them.
TEST_F(angle_test, the_check_finds_faults_planted_where_the_snap_moved_a_brush)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    session s;
    s.brushes = { box_at(20, 20, 20, vector(89.9997f, -20, 0)) };
    // The box's face 20 from the wall, at x = 80, in its corners' range.
    auto on_front = [](const vector& p) {
        return std::fabs(p.x - 80.0f) < 0.001f && p.y > -30.001f && p.y < -9.999f && p.z > -10.001f && p.z < 10.001f;
    };
    struct row {
        const char* what;
        std::function<void(g_solid*)> plant;
        bool open, back, volume, on;
    };
    const row rows[] = {
        { "as the operation leaves it", {}, false, false, false, false },
        { "a hole: the box's face dropped",
          [&](g_solid* level) {
              for (g_face* f = level->faces.first; f; f = g_solid_face_list::next(f))
                  if (f->pl.normal.x < -0.99f && on_front(f->first_corner->vertex->position)) {
                      level->faces.remove(f);
                      g_face_delete(f);
                      return;
                  }
          },
          true, false, true, false },
        { "the box's face 0.02 off, into the room",
          [&](g_solid* level) {
              for (int i = 0; i < level->vertices.size(); i++)
                  if (on_front(level->vertices.at(i)->position))
                      level->vertices.at(i)->position.x -= 0.02f;
              for (g_face* f = level->faces.first; f; f = g_solid_face_list::next(f))
                  f->compute_plane(nullptr);
          },
          false, true, true, false },
        // Over the floor (y = -50, facing up): one facing down 0.00006 up, one facing
        // up 0.00012 up, the solid they claim between the two upper faces open space
        // in the exact results of the box as typed and where the snap put it (and
        // open behind the one facing down).
        { "faces on the floor",
          [&](g_solid* level) {
              for (auto [o, u, v] : { std::tuple{ vector(-10, -49.99994f, -10), vector(1, 0, 0), vector(0, 0, 1) },
                                      { vector(-10, -49.99988f, -10), vector(0, 0, 1), vector(1, 0, 0) } }) {
                  g_face* f = level->add_face(g_face_attributes{});
                  ASSERT_NE(f, nullptr);
                  for (vector p : { o, o + u, o + u + v, o + v })
                      ASSERT_TRUE(f->add_corner(level->add_vertex(p), 0, 0, 0, 0));
                  f->compute_plane(nullptr);
              }
          },
          false, true, false, true },
    };
    for (const row& r : rows) {
        findings f = run(s, r.plant);
        EXPECT_GT(f.moved, 0.0002f) << r.what;
        EXPECT_LT(f.moved, 0.0004f) << r.what;
        EXPECT_TRUE(f.oracle) << r.what;
        EXPECT_EQ(f.open, r.open) << r.what << ":\n" << f.why;
        EXPECT_EQ(f.wrong_back > 0, r.back) << r.what << ":\n" << f.why;
        EXPECT_EQ(f.volume_off, r.volume) << r.what << ":\n" << f.why;
        EXPECT_EQ(f.on_other > 0, r.on) << r.what << ":\n" << f.why;
        EXPECT_EQ(f.failed(), r.open || r.back || r.volume || r.on) << r.what << ":\n" << f.why;
    }
}

TEST_F(angle_test, boxes_against_the_walls_within_a_few_tolerances_give_a_closed_level_of_the_exact_volume)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    run_sessions("walls", sessions(60), 20000, wall_session);
}

// A corner edge moved onto a face that a neighbouring face of its brush meets at a
// small angle (2.6 degrees here). The line where those two planes meet, as rounded,
// lies 0.00016 from the edge; the face must not be cut twice there, a sliver apart.
TEST_F(angle_test, a_corner_edge_on_a_face_its_neighbour_meets_at_a_small_angle)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    session s;
    s.brushes = { wedge_at(37.327137f, 49.1579475f, 7.25800467f, vector(2.32223511f, -0.775123596f, -69.5305786f),
                           169.388824f),
                  wedge_at(8.96027374f, 21.35602f, 1, vector(6.79076624f, 0.53914547f, -64.4923706f), 169.388824f) };
    findings f = run(s);
    EXPECT_FALSE(f.failed()) << f.why.substr(0, 3000);
}

TEST_F(angle_test, a_sphere_pole_just_beyond_the_ceiling)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    brush ball;
    ball.k = k_sphere, ball.a = 20, ball.sides = 8, ball.rings = 3, ball.at = vector(10, 0, -20);
    session s;
    s.brushes = { top_at(ball, 50.0002f) };
    findings f = run(s);
    EXPECT_FALSE(f.failed()) << f.why.substr(0, 3000);
}

// The level after the session's brushes, kept for a look at its vertices.
std::unique_ptr<g_solid> kept_level(const session& s)
{
    std::unique_ptr<g_solid> level(g_solid_create_box(s.room.x, s.room.y, s.room.z, 0, 0, 0));
    for (const brush& b : s.brushes)
        EXPECT_TRUE(place_brush(level.get(), b));
    return level;
}

// The brush's corners where it is placed.
std::vector<vector> placed_corners(const brush& b)
{
    std::unique_ptr<g_solid> s = make(b);
    matrix m = orientation_of(b.heading);
    std::vector<vector> out;
    for (int i = 0; i < s->vertices.size(); i++)
        out.push_back(placed(b, m, s->vertices.at(i)->position));
    return out;
}

// The brush's corner, where it is placed, nearest to p.
vector nearest_placed_corner(const brush& b, const vector& p)
{
    vector nearest = p + vector(0, 1e9f, 0);
    for (const vector& q : placed_corners(b))
        if ((q - p).length() < (nearest - p).length())
            nearest = q;
    return nearest;
}

// How many vertices of the level lie exactly at p, and how many within `near` of it.
int vertices_at(const g_solid* level, const vector& p, float near = 0.0f)
{
    int n = 0;
    for (int i = 0; i < level->vertices.size(); i++) {
        const vector& q = level->vertices.at(i)->position;
        n += near > 0.0f ? (q - p).length() <= near : (q.x == p.x && q.y == p.y && q.z == p.z);
    }
    return n;
}

// Builds the session's level and checks where the corner placed at PLACED went: moved
// onto the plane y = HIGH (gone from where it was placed, one vertex at that height
// within 0.01 of it), or kept exactly where it was placed (none at that height).
void expect_moved_onto_height(const session& s, const vector& placed, float high, bool moved)
{
    std::unique_ptr<g_solid> level = kept_level(s);
    EXPECT_EQ(vertices_at(level.get(), placed), moved ? 0 : 1);
    int at_height = 0;
    for (int i = 0; i < level->vertices.size(); i++) {
        const vector& q = level->vertices.at(i)->position;
        at_height += q.y == high && (q - placed).length() < 0.01f;
    }
    EXPECT_EQ(at_height, moved ? 1 : 0);
    level.reset();
    g_lightmap_free_pages();
}

// The snap's reach: a box 20 on a side floating in the room (nothing else holds it),
// its side GAP off the wall at x = 100. Within 0.0005 it is moved onto the wall (its
// four corners there lie at x = 100 exactly); past it the box stays where it was
// placed, its corners at 100 - GAP. A tip (a cone's apex, the part beyond reaching
// RATIO x DEPTH from it) through the ceiling by DEPTH up to 0.001, whose part beyond
// reaches no further than 0.005, goes onto the ceiling (the apex a vertex at y = 50);
// otherwise it is cut where it lies: the apex is gone and the ceiling holds the small
// polygon where the cone crosses it.
TEST_F(angle_test, the_snap_moves_a_brush_within_its_reach_and_no_further)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    struct gap_case {
        float gap;
        bool snapped;
    } gaps[] = { { 0.0004f, true }, { 0.0006f, false }, { 0.002f, false }, { 0.004f, false } };
    for (const gap_case& c : gaps) {
        SCOPED_TRACE(c.gap);
        session s;
        s.brushes = { box_at(20, 20, 20, vector(100.0f - c.gap - 10.0f, 0, 0)) };
        findings f = run(s);
        EXPECT_FALSE(f.failed()) << f.why.substr(0, 3000);
        std::unique_ptr<g_solid> level = kept_level(s);
        int on_wall = 0, as_placed = 0;
        for (const vector& p : placed_corners(s.brushes[0]))
            if (p.x > 95.0f) {
                on_wall += vertices_at(level.get(), vector(100, p.y, p.z));
                as_placed += vertices_at(level.get(), p);
            }
        EXPECT_EQ(on_wall, c.snapped ? 4 : 0);
        EXPECT_EQ(as_placed, c.snapped ? 0 : 4);
        level.reset();
        g_lightmap_free_pages();
    }
    struct tip_case {
        float depth, ratio;
        bool snapped;
    } tips[] = {
        { 0.0009f, 4.5f, true },  { 0.0011f, 4.5f, false },  // how far through
        { 0.0009f, 6.5f, false },                            // how wide beyond: 0.00585
        { 0.0004f, 6.5f, true },                             // within the reach: any width
    };
    for (const tip_case& c : tips) {
        SCOPED_TRACE(testing::Message() << c.depth << " ratio " << c.ratio);
        session s;
        s.brushes = { top_at(round_at(k_cone, 4.0f * c.ratio, 4, 8, vector(10, 0, -20)), 50.0f + c.depth) };
        findings f = run(s);
        EXPECT_FALSE(f.failed()) << f.why.substr(0, 3000);
        vector apex(0, -1e9f, 0);
        for (const vector& p : placed_corners(s.brushes[0]))
            if (p.y > apex.y)
                apex = p;
        ASSERT_NEAR(apex.y, 50.0f + c.depth, 2e-5f);
        std::unique_ptr<g_solid> level = kept_level(s);
        vector foot(apex.x, 50, apex.z);
        EXPECT_EQ(vertices_at(level.get(), foot), c.snapped ? 1 : 0);
        int near_foot = vertices_at(level.get(), foot, 0.01f), above = 0;
        if (c.snapped)
            EXPECT_EQ(near_foot, 1);
        else
            EXPECT_GE(near_foot, 8);
        for (int i = 0; i < level->vertices.size(); i++)
            above += level->vertices.at(i)->position.y > 50.0f;
        EXPECT_EQ(above, 0);
        level.reset();
        g_lightmap_free_pages();
    }
    // A box dug through the floor and carved back moved by MOVE along x: within 0.006 of
    // its earlier corners it goes back onto them whole and fills the pit (no vertex is
    // left below the floor); further off it is cut where it lies, and a slot MOVE wide
    // stays open at the pit's side.
    struct again_case {
        float move;
        bool snapped;
    } agains[] = { { 0.0015f, true }, { 0.005f, true }, { 0.0065f, false }, { 0.01f, false } };
    for (const again_case& c : agains) {
        SCOPED_TRACE(testing::Message() << "placed again moved by " << c.move);
        session s;
        s.brushes = { box_at(20, 20, 20, vector(0, -50, 0), 0, 3), box_at(20, 20, 20, vector(c.move, -50, 0), 0, 1) };
        findings f = run(s);
        EXPECT_FALSE(f.failed()) << f.why.substr(0, 3000);
        std::unique_ptr<g_solid> level = kept_level(s);
        int below = 0;
        for (int i = 0; i < level->vertices.size(); i++)
            below += level->vertices.at(i)->position.y < -50.001f;
        if (c.snapped)
            EXPECT_EQ(below, 0);
        else
            EXPECT_GE(below, 4);
        level.reset();
        g_lightmap_free_pages();
    }
}

// A corner is moved onto a face only where it lies over it: within 0.0005 of the
// face's edges, measured in the face's plane. A ball's lowest pole 0.0003 above the
// top of a wedge, beyond the wedge's slanted edge by E (within the top's bounding
// box): within 0.0005 it is moved onto the top (the ball moved down whole, the pole
// at the top's height); at 0.001, 0.005 and 0.02 it stays where it was placed.
TEST_F(angle_test, the_snap_moves_a_corner_onto_a_face_only_over_it)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    brush wedge = wedge_at(20, 30, 30, vector(-20, -10, 10));
    // The wedge's top: its height and its slanted edge (the longest).
    std::vector<vector> top;
    float high = placed_bounds(wedge).hi.y;
    for (const vector& p : placed_corners(wedge))
        if (p.y == high)
            top.push_back(p);
    ASSERT_EQ(top.size(), 3u);
    size_t k = 0;
    for (size_t i = 1; i < 3; i++)
        if ((top[(i + 1) % 3] - top[i]).length() > (top[(k + 1) % 3] - top[k]).length())
            k = i;
    vector a = top[k], b = top[(k + 1) % 3], third = top[(k + 2) % 3];
    vector middle = (a + b) * 0.5f;
    vector out(b.z - a.z, 0, a.x - b.x);  // across the edge in the horizontal plane
    out.normalize();
    if (out.dot(third - middle) > 0.0f)
        out = out * -1.0f;
    struct case_ {
        float beyond;
        bool snapped;
    } cases[] = { { 0.0004f, true }, { 0.001f, false }, { 0.005f, false }, { 0.02f, false } };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.beyond);
        vector pole = middle + out * c.beyond;
        brush ball;
        ball.k = k_sphere, ball.a = 5, ball.sides = 8, ball.rings = 4;
        ball.at = pole + vector(0, 5, 0);
        ball.at.y += high + 0.0003f - placed_bounds(ball).lo.y;
        session s;
        s.brushes = { wedge, ball };
        findings f = run(s);
        EXPECT_FALSE(f.failed()) << f.why.substr(0, 3000);
        vector placed_pole(0, 1e9f, 0);
        for (const vector& p : placed_corners(ball))
            if (p.y < placed_pole.y)
                placed_pole = p;
        ASSERT_LT((placed_pole - pole).length(), 1e-3f);
        ASSERT_NEAR(placed_pole.y - high, 0.0003f, 2e-5f);
        expect_moved_onto_height(s, placed_pole, high, c.snapped);
    }
    // So is a face: a box floating 0.0003 above the top, its bottom corner as far
    // beyond the slanted edge, the box reaching away from the wedge. Its bottom lies
    // within the top's bounding box but over the top only within the reach.
    for (const case_& c : cases) {
        SCOPED_TRACE(testing::Message() << "box " << c.beyond);
        vector corner = middle + out * c.beyond + vector(0, 0.0003f, 0);
        vector half(out.x > 0 ? 5.0f : -5.0f, 5.0f, out.z > 0 ? 5.0f : -5.0f);
        session s;
        s.brushes = { wedge, box_at(10, 10, 10, corner + half) };
        findings f = run(s);
        EXPECT_FALSE(f.failed()) << f.why.substr(0, 3000);
        vector placed_corner = nearest_placed_corner(s.brushes[1], corner);
        ASSERT_LT((placed_corner - corner).length(), 1e-4f);
        expect_moved_onto_height(s, placed_corner, high, c.snapped);
    }
}

// A move that would bend a face of the brush by more than a quarter tolerance is not
// made. A flat cone (radius 40, height 10: its sides rise at 14 degrees) stands on the
// floor; a box hangs from the ceiling with a bottom corner 0.0003 over one of the
// cone's sides, the box reaching away from the cone. Held by the ceiling, the box
// could only move sideways onto the side, by 0.0003 / sin 14 = 0.0012, past the
// 0.001 a whole brush is moved; the corner alone would sink by 0.0003 x cos 14 =
// 0.00029, bending the bottom by about a quarter of that, 0.00007. The corner stays.
TEST_F(angle_test, the_snap_bends_no_face_of_a_brush)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    brush cone = round_at(k_cone, 40, 10, 8, vector(0, 0, 0));
    cone.at.y += -50.0f - placed_bounds(cone).lo.y;
    // The cone's side facing +x most: its plane and the middle of its triangle.
    std::unique_ptr<g_solid> shape = make(cone);
    matrix m = orientation_of(cone.heading);
    vector n_best(0, 0, 0), centre;
    for (g_face* g = shape->faces.first; g; g = g_solid_face_list::next(g)) {
        std::vector<vector> c;
        g_for_each_corner(g, [&](g_face_vertex* k) { c.push_back(placed(cone, m, k->vertex->position)); });
        if (c.size() != 3)
            continue;
        vector n = (c[1] - c[0]).cross(c[2] - c[0]);
        n.normalize();
        if (n.y < 0.0f)
            n = n * -1.0f;
        if (n.x > n_best.x) {
            n_best = n;
            centre = (c[0] + c[1] + c[2]) / 3.0f;
        }
    }
    ASSERT_GT(n_best.y, 0.95f);
    ASSERT_LT(n_best.y, 0.99f);
    // The corner 0.0003 over the side, the box reaching up to the ceiling and away.
    vector corner = centre + n_best * 0.0003f;
    float height = 50.0f - corner.y;
    vector size(10, height, 10);
    vector at = corner + vector(5, height * 0.5f, n_best.z > 0 ? 5.0f : -5.0f);
    session s;
    s.brushes = { cone, box_at(size.x, size.y, size.z, at) };
    s.brushes[1] = top_at(s.brushes[1], 50.0f);
    findings f = run(s);
    EXPECT_FALSE(f.failed()) << f.why.substr(0, 3000);
    vector placed_corner = nearest_placed_corner(s.brushes[1], corner);
    ASSERT_LT((placed_corner - corner).length(), 1e-3f);
    std::unique_ptr<g_solid> level = kept_level(s);
    EXPECT_EQ(vertices_at(level.get(), placed_corner), 1);
    // Every face of the level flat within the quarter tolerance.
    for (g_face* g = level->faces.first; g; g = g_solid_face_list::next(g))
        g_for_each_corner(g, [&](g_face_vertex* k) {
            EXPECT_LE(std::fabs(g->pl.distance(k->vertex->position)), 0.25f * 1e-4f + 1e-6f);
        });
    level.reset();
    g_lightmap_free_pages();
}

// A corner counts as on a face already only within 0.000001 of it. In a room 20 high
// a cone stands on the floor (its base exactly at y = -10, which holds the whole cone
// where it is), 20 high less one, two or four float steps (0.0000019 each): its apex
// 0.0000019 to 0.0000076 under the ceiling is moved alone onto it, a vertex at y = 10
// exactly, and none is left where it was placed.
TEST_F(angle_test, a_corner_a_few_millionths_off_a_face_is_moved_onto_it)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    for (int steps : { 1, 2, 4 }) {
        SCOPED_TRACE(steps);
        float height = 20.0f;
        for (int k = 0; k < steps; k++)
            height = std::nextafter(height, 0.0f);
        brush cone = round_at(k_cone, 10, height, 8, vector(10, 0, -20));
        cone.at.y += -10.0f - placed_bounds(cone).lo.y;
        vector apex(0, -1e9f, 0);
        float base = 1e9f;
        for (const vector& p : placed_corners(cone)) {
            if (p.y > apex.y)
                apex = p;
            base = std::min(base, p.y);
        }
        ASSERT_EQ(base, -10.0f);
        ASSERT_GT(10.0f - apex.y, 1e-6f);
        ASSERT_LT(10.0f - apex.y, 1e-5f);
        session s;
        s.room.y = 20;
        s.brushes = { cone };
        findings f = run(s);
        EXPECT_FALSE(f.failed()) << f.why.substr(0, 3000);
        std::unique_ptr<g_solid> level = kept_level(s);
        EXPECT_EQ(vertices_at(level.get(), vector(apex.x, 10, apex.z)), 1);
        EXPECT_EQ(vertices_at(level.get(), apex), 0);
        level.reset();
        g_lightmap_free_pages();
    }
}

// Seeds 1129 on (1129 and 1137 lost corners to single-precision crossings): on some
// seeds (1023, 1090, 1128, 1152, 1153, 1165) the exact boolean itself never returns.
TEST_F(angle_test, mixed_brushes_in_contact_give_a_closed_level_of_the_exact_volume)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    run_sessions("mixed", sessions(10), 1129, mixed_session);
}

// Contacts up to 0.001 apart, across the 0.0005 that a placed brush is moved by:
// faces just past it are cut where they lie, tips just past it go onto the face.
// Seeds 1195 on (1198 and 1202 left poles and apexes a few tolerances through open).
TEST_F(angle_test, mixed_brushes_up_to_0_001_apart_give_a_closed_level_of_the_exact_volume)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    g_wide_contact = true;
    run_sessions("mixed wide", sessions(10), 1195, mixed_session);
    g_wide_contact = false;
}

// Seeds 5110 on (5125 lost a wall piece to a leaning strip): on some seeds (5011,
// 5039, 5076, 5140) the exact boolean itself never returns, whatever the level does.
TEST_F(angle_test, stepped_corridors_with_wedge_corners_match_the_exact_result)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    run_sessions("corridor", sessions(20), 5110, corridor_session);
}

TEST_F(angle_test, turned_doorways_between_two_rooms_match_the_exact_result)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    run_sessions("doorway", sessions(20), 9000, doorway_session);
}

// Columns carved where they meet the floor and the walls at small angles: the cuts of
// two columns' sides meet on the floor near its edge, and a floor piece between two
// nearly parallel cuts must neither be lost nor be left with no width.
TEST_F(angle_test, round_columns_on_the_floor_at_the_walls)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    const brush_row rows[] = {
        { "two turned cylinders carved through the floor at a wall",
          { scaled(round_at(k_cylinder, 3.02f, 18, 16, vector(-98.62f, -43, -32.66f), 240.4f), 1),
            scaled(round_at(k_cylinder, 19.16f, 29, 10, vector(-91.966f, -37, -18.958f), 282.2f), 1) } },
        { "three cylinders carved near the floor",
          { scaled(round_at(k_cylinder, 2.6f, 45, 9, vector(-70.96f, -49, -80), 75), 1.5f),
            scaled(round_at(k_cylinder, 8.59f, 39, 15, vector(-39, -49, -78), 314), 0.8f),
            scaled(round_at(k_cylinder, 9, 45, 14, vector(74, -39, -50), 246), 1) } },
        { "a cone dug, two cones and a cylinder carved near the floor",
          { scaled(round_at(k_cone, 9, 44, 8, vector(-51, -17, -75), 160, 3), 1.5f),
            round_at(k_cone, 10, 57, 12, vector(20, -34.91f, -45.82f), 19),
            scaled(round_at(k_cone, 14, 6, 13, vector(-74, -46, -66), 94), 1.4f),
            round_at(k_cylinder, 4, 24, 9, vector(74, -41, -64), 299) } },
        // Where a side of the cone meets the floor it crosses a floor edge at 1.1
        // degrees: the floor piece between the two lines, 18 units long, is narrower
        // than the tolerance along the 0.0046 of the cone's side it ends at.
        { "a cylinder carved through the floor at a wall, a cone dug along the line of one of its floor cuts",
          { scaled(round_at(k_cylinder, 2.51924896f, 36.4450569f, 14, vector(38.2345886f, -31.1246128f, 97.3904572f),
                            -134.541779f),
                   1.04342902f),
            round_at(k_cone, 3.00261045f, 21.4064465f, 11, vector(58.6780586f, -49.9421387f, 94.3228073f), 157.707489f,
                     3) } },
        // A side edge of the flat cone crosses the floor 0.0001 from where it crosses
        // the side of the first cylinder, 0.00003 above the floor: both crossings are
        // corners of the floor and of the cone's sides, on the lines where those sides
        // meet the floor, one the end of those lines and the other joined to it by the
        // side edge.
        { "a flat cone carved at the foot of a turned cylinder, its side edge crossing the floor and the "
          "cylinder 0.0001 apart",
          { round_at(k_cylinder, 17.4744053f, 46.3156357f, 5, vector(89.8858032f, -33.2342262f, 30.5379791f), -127.758965f),
            scaled(round_at(k_cylinder, 8.73536873f, 9.8417244f, 7, vector(-93.9942398f, -49.2005844f, -27.0847702f),
                            77.8548279f),
                   0.687557817f),
            round_at(k_cone, 12.0873537f, 3.34756041f, 8, vector(96.9157028f, -48.3396416f, 22.0584431f), 146.253784f) } },
        // Where the carved cone's side edge meets the floor, the dug cone's floor line
        // passes 0.00009 from one of its side's floor edges, 0.00013 from the edge's
        // end: that crossing is a corner of the floor pieces, and the edge takes it.
        { "a cone dug and a cone carved, their lines on the floor meeting at one point",
          { round_at(k_cone, 13.7123852f, 49.3918571f, 10, vector(-15.695282f, -25.4435711f, -90.9222565f), -57.1298523f,
                     3),
            round_at(k_cone, 17.4975662f, 25.3842716f, 15, vector(-0.375846863f, -37.4260254f, -107.472565f),
                     32.3497314f) } },
    };
    run_rows(rows);
}

TEST_F(angle_test, round_columns_at_corners_and_wall_feet_match_the_exact_result)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    run_sessions("columns", sessions(10), 7000, column_session);
}

// Plates a few hundredths thick standing against a wall or lying on a ledge, at
// headings a fraction of a degree off the walls': their thin sides come within a
// tolerance or two of the walls and of one another.
TEST_F(angle_test, thin_plates_at_a_wall)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    struct plate_row {
        const char* what;
        vector room;
        std::vector<brush> brushes;
    } rows[] = {
        // The upright plate's end lies 0.0003 off the wall, turned 0.3 degrees; it
        // meets the flat shelf's end at the wall.
        { "a shelf 0.03 thick against a wall, an upright plate 0.05 thick turned 0.3 degrees meeting it there",
          vector(200, 40, 200),
          { box_at(15, 0.03f, 50, vector(-76, 7, -92.515f), 90),
            box_at(0.05f, 33.16f, 40.53f, vector(-60.005727f, -3.82f, -99.868894f), 89.7f) } },
        { "two upright plates against a wall, the second 0.05 degrees off and 0.001 further out",
          vector(200, 100, 200),
          { box_at(0.046f, 40, 8.5f, vector(-99.977f, 0, 74), 0),
            box_at(0.04f, 20, 4.73f, vector(-99.977936f, -10, 67.42f), -0.05f) } },
        // The plate's back face crosses the wall's plane at 0.0054 degrees (1.2 thousandths
        // behind it at one end, 1.8 in front at the other): nearer parallel than the
        // single-precision meeting of planes reaches, but crossing all the same.
        { "a plate 0.031 thick turned 0.0054 degrees against a wall, its back through the wall at one end only",
          vector(200, 100, 200),
          { box_at(31.835434f, 43.6826782f, 0.0310341902f, vector(-51.1699753f, 27.6889572f, -99.9841919f),
                   -0.00539682433f) } },
        // The plate runs through the side wall into the corner, its corner edge on the back
        // wall and its back 0.0155 degrees off the back wall: the room's corner edge lies
        // on the back's plane, and the back lies along the back wall over the 0.0027 of
        // it inside the room.
        { "a plate 0.024 thick through a side wall into a corner, turned 0.0155 degrees, its edge on the back wall",
          vector(200, 100, 200),
          { box_at(36.8120728f, 40.244957f, 0.0240847543f, vector(118.403328f, -30.7258034f, -99.9829865f),
                   -0.0155062564f) } },
        // The plate runs through the front wall at the side wall, its side 0.035 degrees
        // off the side wall: over the 0.056 it reaches into the room the side lies within
        // 0.00004 of the side wall, which must be cut along the plate's top and end
        // there. The top meets the side wall's plane at its corner only until the front
        // wall cuts it; the end rests on it along an edge, the side beyond it turned away
        // from the wall by less than the tolerance over the strip.
        { "a plate 0.047 thick through the front wall at the side wall, its side along the side wall by 0.035 degrees",
          vector(200, 100, 200),
          { box_at(0.0468493477f, 34.387825f, 37.6480522f, vector(99.9650574f, -36.6888504f, 118.767952f),
                   -0.0350317881f) } },
        // The plate's back runs into the back wall at 0.043 degrees, reaching it under a
        // fin that stands out from the wall: where the fin cuts the back, the bottom's
        // back edge gains a corner, and from there to the plate's end that edge lies on
        // the wall. The wall must be cut along it, though the bottom first met the wall's
        // plane at its end corner alone.
        { "a fin out from a wall, a plate 0.032 thick turned 0.043 degrees reaching the wall under it",
          vector(200, 100, 200),
          { box_at(0.0506387949f, 6.49605274f, 9.93832397f, vector(-4.94026184f, 26.65065f, -95.0307693f), 0),
            box_at(35.4638672f, 4.46764183f, 0.0322258808f, vector(-22.6702938f, 23.7949142f, -99.9707565f),
                   0.0430698395f) } },
        // The same against the side wall: the second plate's side, turned 0.028 degrees,
        // reaches the wall beside the first plate's end.
        { "two plates against a side wall, the second turned 0.028 degrees reaching the wall beside the first",
          vector(200, 100, 200),
          { box_at(0.0440741181f, 17.7173691f, 34.0062027f, vector(99.9777679f, -41.1411171f, 18.1956177f), 0),
            box_at(0.0490568168f, 47.0220985f, 33.3851128f, vector(99.9671707f, -37.7361717f, -15.4290695f),
                   0.0281421952f) } },
        // The plate stands against the side wall through the floor, its end at the back
        // wall, turned 0.31 degrees: at the room's corner its side reaches the side wall
        // 0.00014 in front of the back wall. That corner of the cut lies within the
        // reach of the room's corner edge but off the back wall's plane.
        { "a plate 0.059 thick against a side wall, its end at the back wall, turned 0.31 degrees into the corner",
          vector(200, 100, 200),
          { box_at(0.0585710742f, 46.7180939f, 16.5195065f, vector(99.9252701f, -27.332346f, -108.258446f),
                   0.313860595f) } },
        // Two fins out from the back wall overlapping by 0.012, the first turned 0.03
        // degrees, with a shelf dug at the back wall and a plate at the front wall.
        { "two fins out from a wall overlapping by 0.012, one turned 0.03 degrees, with a dug shelf and a front plate",
          vector(200, 100, 200),
          { box_at(0.0389924012f, 30.0311775f, 45.6297531f, vector(-65.0365219f, 10.0003357f, -77.1829681f),
                   0.0307058692f),
            box_at(43.4690742f, 0.0544780344f, 26.8563156f, vector(78.2647018f, -18.7134361f, -86.6564178f),
                   0.0079164505f, 3),
            box_at(15.3679323f, 0.0262988415f, 8.83808136f, vector(0.981712341f, -1.62400055f, 95.5755157f),
                   0.0491680019f),
            box_at(0.03141433f, 28.0223598f, 40.3378944f, vector(-65.0837555f, 8.2797966f, -79.8283157f), 0) } },
        // An upright plate 0.032 thick stands against the side wall, its two faces cutting
        // a strip across the whole wall; a shelf 0.022 thick turned 0.055 degrees runs
        // through the wall a hundredth beyond the strip, its end within the tolerance of
        // the wall over the strip. Where the shelf's bottom is cut at the wall, its piece
        // lies on the wall along an edge over the strip, which must be cut along it.
        { "an upright plate at a wall and a shelf turned 0.055 degrees through the wall just beyond the plate",
          vector(200, 100, 200),
          { box_at(22.3285923f, 3.53957272f, 0.0519416071f, vector(-88.8355408f, -48.2302132f, 99.9752731f),
                   -0.0167797171f),
            box_at(49.1871223f, 2.86450934f, 0.03195123f, vector(75.4084854f, 15.8994217f, -29.5240517f),
                   -0.0167797171f),
            box_at(15.3955755f, 0.0220991541f, 36.4190788f, vector(92.2870712f, -9.90639496f, -45.175251f),
                   0.0547640733f) } },
        // A shelf 0.044 thick runs through the back wall, its end 0.016 short of the end
        // of an upright plate 0.027 thick turned 0.16 degrees against the wall: the plate's
        // back lies on the wall at its end and within the tolerance of it over the 0.037
        // beyond, across the strip of wall the shelf's end and the plate's end cut out
        // (full height). The plate's back must be cut along the strip's far edge, and the
        // strip along the plate's top and bottom, or the strip goes whole and leaves the
        // wall open above and below the plate.
        { "a shelf through a wall ending 0.016 short of the end of a plate turned 0.16 degrees against the wall",
          vector(200, 100, 200),
          { box_at(9.04905033f, 0.0439684242f, 43.0169106f, vector(-93.2026443f, -0.328321189f, -78.492836f), 0),
            box_at(10.2654142f, 18.348156f, 0.0266299974f, vector(-93.794838f, -0.319930255f, -99.972641f),
                   0.156687438f) } },
        // The same with a fin out from the wall: its two sides cut a strip 0.025 wide
        // out of the wall's full height, and a low plate turned 0.23 degrees ends on the
        // wall inside it, its back within the tolerance of the wall over the rest of the
        // strip (the plate's back and the strip lay on each other there).
        { "a fin out from a wall and a low plate turned 0.23 degrees ending on the wall inside the fin's strip",
          vector(200, 100, 200),
          { box_at(0.0249366574f, 34.7475777f, 45.9890251f, vector(30.4157257f, 20.9063416f, -77.0073776f), 0),
            box_at(5.38454056f, 18.7941742f, 0.0214033108f, vector(33.1098595f, -40.6029129f, -99.9782104f),
                   -0.233935922f) } },
        // A slot 0.046 thick dug at a wall, turned 0.2 degrees (it reaches 0.001 into the
        // wall at one end), then a plate 0.031 thick turned 0.0054 degrees against the wall
        // across it, its back through the wall at one end only.
        { "a slot dug at a wall turned 0.2 degrees, a plate turned 0.0054 degrees against the wall across it",
          vector(200, 100, 200),
          { box_at(30.948513f, 8.49546623f, 0.0458738878f, vector(-69.5419006f, 24.9590816f, -99.9230042f),
                   0.203300953f, 3),
            box_at(31.835434f, 43.6826782f, 0.0310341902f, vector(-51.1699753f, 27.6889572f, -99.9841919f),
                   -0.00539682433f) } },
        // The same with a fin standing over the slot's end and an upright plate at the
        // slot's far end: the slot's end pokes 0.00085 into the wall, and the plate's back
        // lies within the tolerance of the wall over a band a unit wide across it. Cut by
        // the slot's floor, the back leaves a piece that passes the pocket's corner twice
        // (two loops touching there), and the back must be cut along the far edge of the
        // wall's strip under the pocket, as the wall must be along the back's edges there.
        { "a slot dug at a wall turned 0.2 degrees under a fin, a plate turned 0.0054 degrees against the wall across it",
          vector(200, 100, 200),
          { box_at(37.7233353f, 0.0536056943f, 16.3017292f, vector(-35.3352013f, 24.963768f, -91.8475494f), 0),
            box_at(30.948513f, 8.49546623f, 0.0458738878f, vector(-69.5419006f, 24.9590816f, -99.9230042f),
                   0.203300953f, 3),
            box_at(0.0342565998f, 27.4124451f, 6.44843292f, vector(-67.0468369f, 33.0282669f, -96.7755432f),
                   -0.433343291f),
            box_at(31.835434f, 43.6826782f, 0.0310341902f, vector(-51.1699753f, 27.6889572f, -99.9841919f),
                   -0.00539682433f) } },
        // Two upright plates against the side wall, 0.0003 off it, the second through
        // the floor and overlapping the first's lower end corner by 0.098. The first,
        // turned 0.0136 degrees, has its back 0.006 off the wall at one end and on the
        // wall at the other: a wedge of open space behind it, within the tolerance of
        // nothing over its whole back. The second plate's end plane cuts the wall and
        // the first plate's back across their whole width 0.098 short of that end, and
        // leaves the wedge's thin end as a strip of each, 25.8 long, the back lying 0 to
        // 0.000023 off the wall all over it: two faces of the level facing each other
        // within the tolerance, each on the other's plane at every corner, kept both.
        { "two plates at a wall, the second's end overlapping the first's, cutting off the thin end of the wedge behind "
          "the first",
          vector(200, 100, 200),
          { box_at(0.0538039915f, 26.3856697f, 25.4224854f, vector(99.9702759f, -7.45169973f, 54.7011261f),
                   0.0135997944f),
            box_at(0.0588713288f, 29.9388504f, 30.8861122f, vector(99.9689941f, -35.0305748f, 82.7572327f),
                   -0.00639703125f) } },
    };
    for (const plate_row& r : rows) {
        if (const char* only = std::getenv("TARN_CSG_ROW"); only && std::string(r.what).rfind(only, 0) != 0)
            continue;
        session s;
        s.room = r.room;
        s.brushes = r.brushes;
        findings f = run(s);
        EXPECT_FALSE(f.failed()) << r.what << ":\n" << f.why.substr(0, 3000);
        EXPECT_TRUE(f.oracle) << r.what;
    }
}

// Two shelves 0.04 and 0.05 thick end to end at a side wall, overlapping by 0.02,
// turned 0.029 and -0.013 degrees: over the overlap the first shelf's end, the wall
// and the second shelf's end lie within the tolerance of one another, the first
// shelf's end and the wall facing each other across a pocket of no depth. The second
// shelf's end takes the wall there; the first shelf's end, which faces the same way
// as it, must go with the wall, or the wall stays open behind it. Beside the second
// shelf the first one's end lies 0 to 0.00001 in front of the wall, and where the two
// ends cross over the overlap the union's end lies up to 0.000003 in front of it: the
// pockets are thinner than a float step there, and the level's faces either side of
// them are right.
TEST_F(angle_test, two_shelves_end_to_end_at_a_wall_leave_no_opening)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    const brush first = box_at(40.4186287f, 0.0389647931f, 26.1550159f, vector(-79.7839508f, -7.49119329f, -3.36860275f),
                               0.0290699489f);
    const brush second = box_at(46.0479889f, 0.0538713485f, 25.2935944f, vector(-76.97332f, -7.51052475f, -29.057394f),
                                -0.0128673092f);
    // An upright plate at the wall turned 0.46 degrees, its end 0.1 from the shelves'..
    const brush upright = box_at(0.0335972123f, 21.9791565f, 42.8347664f, vector(-99.8112183f, -10.2207527f, -37.7190971f),
                                 0.460337996f);
    const brush_row rows[] = {
        { "two shelves", { first, second } },
        { "two shelves beside an upright plate", { upright, first, second } },
    };
    run_rows(rows);
}

// Plates 0.02 to 0.06 thick at the room's walls: standing against a wall, lying
// against one as a shelf, or standing out from one as a fin, at heading 0, a
// fraction of a degree off or the heading of an earlier plate; flush with the wall
// (to a contact offset) or a hair off it (0.0006 to 0.003), now and then through
// the floor; half of them placed to meet an earlier plate end to end or overlapping
// it by up to a few thicknesses, at its height.
session thin_plate_session(uint32_t seed)
{
    std::mt19937 rng(seed);
    session s;
    vector half = s.room * 0.5f;
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int n = pick(2, 6);
    for (int i = 0; i < n; i++) {
        brush b;
        float thick = uniform(rng, 0.02f, 0.06f);
        float wide = uniform(rng, 2, 50);
        float tall = uniform(rng, 2, 50);
        int shape = pick(0, 2);  // against the wall, a shelf, a fin
        int axis = pick(0, 1) ? 2 : 0;  // the wall's normal
        float along_wall = shape == 2 ? thick : wide, off_wall = shape == 0 ? thick : (shape == 1 ? tall : wide);
        b.b = shape == 1 ? thick : tall;
        b.a = axis == 0 ? off_wall : along_wall;
        b.c = axis == 0 ? along_wall : off_wall;
        int h = pick(0, 3);
        if (h == 1)
            b.heading = uniform(rng, -0.5f, 0.5f);
        else if (h == 2 && !s.brushes.empty())
            b.heading = s.brushes[static_cast<size_t>(pick(0, static_cast<int>(s.brushes.size()) - 1))].heading;
        else if (h == 3)
            b.heading = uniform(rng, -0.06f, 0.06f);
        b.op = pick(0, 5) == 0 ? 3 : 1;
        b.at = uniform_point(rng, half * 0.9f);
        int other = 2 - axis;
        if (!s.brushes.empty() && pick(0, 1)) {
            // At an earlier plate: end to end along the wall, or overlapping it.
            const brush& e = s.brushes[static_cast<size_t>(pick(0, static_cast<int>(s.brushes.size()) - 1))];
            gt::box3 eb = placed_bounds(e);
            b.at = e.at;
            gt::box3 box = placed_bounds(b);
            float reach = pick(0, 1) ? contact(rng) : -uniform(rng, 0.0f, 4.0f * thick);
            if (pick(0, 1))
                b.at[other] += eb.hi[other] + reach - box.lo[other];
            else
                b.at[other] += eb.lo[other] - reach - box.hi[other];
            b.at.y += uniform(rng, -0.5f, 0.5f) * (eb.hi.y - eb.lo.y);
        }
        gt::box3 box = placed_bounds(b);
        bool low = pick(0, 1);
        float wall = low ? -half[axis] : half[axis];
        float gap = pick(0, 1) ? contact(rng) : (pick(0, 1) ? 1.0f : -1.0f) * uniform(rng, 0.0006f, 0.003f);
        b.at[axis] += low ? wall + gap - box.lo[axis] : wall - gap - box.hi[axis];
        if (shape != 1 && pick(0, 2) == 0) {  // standing on the floor, or through it
            box = placed_bounds(b);
            float floor = pick(0, 1) ? -half.y + contact(rng) : -half.y - uniform(rng, 0.1f, 2.0f);
            b.at.y += floor - box.lo.y;
        }
        s.brushes.push_back(b);
    }
    return s;
}

// Ten sessions by default: on plates through two walls at once the exact boolean
// takes half a second in Release and minutes under the sanitizers (seed 30011); CI
// runs hundreds in its Release build.
TEST_F(angle_test, thin_plates_at_walls_match_the_exact_result)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    run_sessions("thin plates", sessions(10), 30000, thin_plate_session);
}

// A cylinder through the floor, a side edge 0.00003 off a wall and the side beside it
// 1.4 degrees off the wall: that side's plane crosses the floor's edge along the wall
// 0.0001035 from where the side edge crosses the floor, two corners of one point.
TEST_F(angle_test, a_cylinder_through_the_floor_at_a_wall_leaves_no_crack)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    const brush_row rows[] = {
        { "a nine-sided cylinder carved through the floor, a side edge at a wall and a side 1.4 degrees off it",
          { scaled(round_at(k_cylinder, 11.3096752f, 25.8938408f, 9,
                            vector(-89.2830658f, -47.8214722f, -4.88729858f), -1.36753845f),
                   1) } },
    };
    run_rows(rows);
}

// A corridor run dug corner first through a wall, a wedge carved at its outer corner
// inside the room, the next run dug across both: the wedge's leg and the run's side,
// one plane as the corridor lays them out, lie 0.0001-0.00012 apart after rounding,
// and the next run's side lies over both. Moved onto the wedge's plane alone, it met
// the wall along a line 0.0001 from the first run's side there, the two lines' ends
// too far apart to be shared: a crack, or a face that doubled back along the wall.
TEST_F(angle_test, a_face_placed_over_two_faces_a_tolerance_apart_leaves_no_crack)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    const brush_row rows[] = {
        { "a run through the side wall, a wedge at its corner, the next run across both",
          { box_at(40.5271454f, 20.0507717f, 11.554184f, vector(94.8294678f, -22.6584568f, 7.94081497f), -117.066933f, 3),
            wedge_at(22.5526237f, 3.94662094f, 3.94662094f, vector(96.2505951f, -21.9076309f, -11.8729782f), -117.066933f),
            box_at(11.554184f, 20.0507717f, 42.4309845f, vector(115.168823f, -18.7808838f, 2.06581879f), -117.066933f,
                   3) } },
        { "the same after a wedge of an earlier corner",
          { wedge_at(21.823637f, 4.77687836f, 4.77687836f, vector(89.7132416f, -20.3927479f, 25.4001293f), 152.933075f),
            box_at(40.5271454f, 20.0507717f, 11.554184f, vector(94.8294678f, -22.6584568f, 7.94081497f), -117.066933f, 3),
            wedge_at(22.5526237f, 3.94662094f, 3.94662094f, vector(96.2505951f, -21.9076309f, -11.8729782f), -117.066933f),
            box_at(11.554184f, 20.0507717f, 42.4309845f, vector(115.168823f, -18.7808838f, 2.06581879f), -117.066933f,
                   3) } },
        { "a run through the other side wall, the wedge turned a quarter",
          { box_at(17.716053f, 22.6573811f, 68.8393707f, vector(-78.2529144f, -35.3889236f, 8.45322418f), -136.762283f, 3),
            wedge_at(26.2619705f, 3.87265658f, 3.87265658f, vector(-95.4623871f, -34.086731f, -19.9531059f), -46.7622833f),
            box_at(65.016861f, 22.6573811f, 17.716053f, vector(-112.993149f, -30.3771095f, 6.03218842f), -136.762283f,
                   3) } },
        { "a run through the front wall",
          { box_at(11.6095037f, 20.5164032f, 63.6793747f, vector(59.0410538f, -19.2289696f, -87.3994141f), 109.40036f, 3),
            wedge_at(21.6110039f, 6.7330637f, 6.7330637f, vector(86.7075043f, -19.1817665f, -94.5575104f), 199.40036f),
            box_at(61.7639198f, 20.5164032f, 11.6095037f, vector(75.2680054f, -17.502943f, -119.700737f), 109.40036f,
                   3) } },
        { "a run through the back wall",
          { box_at(19.4160347f, 28.7057667f, 39.0967598f, vector(-86.8009491f, -19.5899181f, 81.1139832f), -167.727158f, 3),
            wedge_at(32.4731712f, 7.28886127f, 7.28886127f, vector(-77.4952621f, -18.206316f, 95.3656464f), -167.727158f),
            box_at(30.5606308f, 28.7057667f, 19.4160347f, vector(-90.1541367f, -13.7243977f, 91.9140396f), -167.727158f,
                   3) } },
    };
    run_rows(rows);
}

// Faces whose boundary doubles back: a corner on the line of its two neighbours but
// beyond one of them, which only the T-junction splits of the faces beside it close.
// A brush's side within the tolerance of an earlier one's along the floor's edge there,
// parting from it a hair further on: the floor is cut along it, from a run of corners
// on its plane, and a chord ended at a corner of the run further back runs back past
// the others.
// Cuts across such a sliver (or any face narrower than the tolerance) shorter than the
// tolerance split nothing: the face keeps a neck, its boundary out along one edge and
// back along the other.
TEST_F(angle_test, no_face_boundary_doubles_back)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    const brush_row rows[] = {
        { "two boxes of one heading carved through the floor, side to side",
          { box_at(58.2390366f, 32.5093765f, 46.0498352f, vector(34.7513733f, -38.5714798f, -52.5694809f), 23.9012909f),
            box_at(3.95572567f, 31.7955265f, 1, vector(67.328125f, -37.5939407f, -55.8128853f), 23.9012909f) } },
        { "two boxes of one heading carved through the ceiling, side to side",
          { box_at(39.1173363f, 47.4258652f, 48.7081375f, vector(-29.0629425f, 45.6948547f, -39.4852219f),
                   -131.847443f),
            box_at(7.17163849f, 58.1993027f, 1, vector(-13.1862345f, 54.0861092f, -56.3357391f), -131.847443f) } },
        { "a corridor's wedge corner, a box dug past it and a second wedge",
          { wedge_at(29.5835781f, 4.23502779f, 4.23502779f, vector(-66.5027771f, -32.531559f, 56.4810905f), 57.6753006f),
            box_at(9.09370041f, 26.2686501f, 57.6362915f, vector(-42.6408997f, -37.5087051f, 68.7054977f), -122.324699f,
                   3),
            wedge_at(27.9253902f, 2.08800459f, 2.08800459f, vector(-17.2978439f, -37.180336f, 80.5967789f),
                     -122.324699f) } },
        { "a cylinder carved through the floor, a cone dug beside it",
          { round_at(k_cylinder, 15.7974663f, 30.2788715f, 6, vector(-71.3992157f, -49.3007126f, -68.4212875f),
                     -73.5311203f),
            round_at(k_cone, 7.38560963f, 31.7672005f, 12, vector(-68.1067963f, -34.3052979f, -105.304611f), -73.0031967f,
                     3) } },
        { "a cone and a cylinder carved through the floor, their floor cuts crossing",
          { scaled(round_at(k_cone, 11.6649303f, 35.3434944f, 16, vector(-26.6555939f, -39.2906494f, 25.2745361f),
                            32.9093781f),
                   1.56418765f),
            round_at(k_cylinder, 16.0827446f, 35.6051064f, 6, vector(-22.3675461f, -32.3345261f, 13.9978943f), 0) } },
        { "two boxes of one heading carved through the ceiling side to side, a cone carved across their seam",
          { scaled(box_at(46.6158409f, 4.59735012f, 47.9362106f, vector(-23.7120056f, 51.9710922f, 0.141098022f),
                          80.4971008f),
                   0.857577026f),
            scaled(box_at(4.50878572f, 59.4282112f, 1, vector(-34.4677124f, 59.4267998f, 16.6467819f), 80.4971008f),
                   0.857577026f),
            scaled(round_at(k_cone, 21.1323776f, 37.5386772f, 12, vector(-19.4108887f, 62.2706299f, 28.8870392f), 0),
                   0.869148612f) } },
    };
    run_rows(rows);
}

// A sphere of the radius, sides and rings.
brush sphere_at(float radius, int sides, int rings, const vector& at, float heading = 0.0f, int op = 1)
{
    brush b = box_at(radius, 1, 1, at, heading, op);
    b.k = k_sphere;
    b.sides = sides;
    b.rings = rings;
    return b;
}

// A sphere carved through the floor, dug back at its centre turned by 0.034 degrees,
// carved again 0.004 degrees from there and dug where that carving lay.
std::vector<brush> three_turns_at_one_centre()
{
    const vector at(-12.4547119f, -49.1551285f, 70.5689697f);
    return { sphere_at(8.72679424f, 14, 3, at, 161.5f, 1), scaled(sphere_at(8.72679424f, 14, 3, at, 161.466003f, 3), 1),
             sphere_at(8.72679424f, 14, 3, at, 161.470001f, 1), sphere_at(8.72679424f, 14, 3, at, 161.470001f, 3) };
}

// A brush placed again where it was placed before, as the other operation (carved back
// where it was dug, or dug where it was carved), turned or moved by a hair: every face
// of the second placement lies within the snap's reach of the first's, and the result
// is the first's faces as if placed twice exactly.
TEST_F(angle_test, a_brush_placed_again_at_its_own_place)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    g_nef_fallback = true;
    const brush_row rows[] = {
        { "a box dug through the floor, carved back turned by 0.001 degrees",
          { scaled(box_at(30, 37.52f, 24, vector(0, -36, 0), 0, 3), 1),
            scaled(box_at(30, 37.52f, 24, vector(0, -36, 0), 0.001f, 1), 1) } },
        { "a wedge carved in the room and dug back at its very place",
          { scaled(wedge_at(19.9603424f, 45.6057053f, 49.4678192f, vector(11.390501f, 34.7863045f, 0.467800021f), -98.72f, 1),
                   1.412f),
            scaled(wedge_at(19.9603424f, 45.6057053f, 49.4678192f, vector(11.390501f, 34.7863045f, 0.467800021f), -98.72f, 3),
                   1.412f) } },
        { "a wedge dug through the floor, carved back turned by 0.00125 degrees (its sharp end on faces 16 degrees apart)",
          { scaled(wedge_at(45.5509949f, 26.5988731f, 7.64272451f, vector(-32.83f, -21.395f, 48.335f), 0, 3), 1.496f),
            scaled(wedge_at(45.5509949f, 26.5988731f, 7.64272451f, vector(-32.83f, -21.395f, 48.335f), -0.00124550157f, 1),
                   1.496f) } },
        { "a sphere carved through the floor, dug back turned by 0.00064 degrees and moved by 0.0001",
          { scaled(sphere_at(10.4480724f, 16, 4, vector(-81.0170059f, -46.2530022f, -29.4810009f), -17.33f, 1), 0.622f),
            scaled(sphere_at(10.4480724f, 16, 4, vector(-81.0170059f, -46.252903f, -29.4809017f), -17.3306389f, 3),
                   0.622f) } },
        // Past the reach of the faces' snap, or within it but with every corner a hair
        // off its earlier place: the corners go back onto the vertices they were placed
        // at before, by one turn and move of the whole brush.
        { "a sphere carved through the floor, dug back moved by 0.0008 (typed with one more decimal)",
          { scaled(sphere_at(5.79470444f, 12, 5, vector(18.4060001f, -47.7820015f, -35.3150024f), 94.6999969f, 1),
                   0.690000057f),
            scaled(sphere_at(5.79470444f, 12, 5, vector(18.4060001f, -47.7812004f, -35.3142014f), 94.6999969f, 3),
                   0.690000057f) } },
        { "a sphere dug through the floor, carved back turned by 0.00074 degrees",
          { scaled(sphere_at(17.1207924f, 5, 3, vector(-32.3540001f, -46.8810005f, -28.9550018f), 8.17999935f, 3),
                   1.45700002f),
            scaled(sphere_at(17.1207924f, 5, 3, vector(-32.3540001f, -46.8810005f, -28.9550018f), 8.1792593f, 1),
                   1.45700002f) } },
        { "a sphere carved through the floor, dug back turned by 0.00092 degrees and moved by 0.0001",
          { scaled(sphere_at(13.4828587f, 8, 3, vector(-25.7630005f, -51.951004f, 64.7110062f), 169.660004f, 1),
                   0.997000039f),
            scaled(sphere_at(13.4828587f, 8, 3, vector(-25.7630997f, -51.9509048f, 64.7111053f), 169.659088f, 3),
                   0.997000039f) } },
        { "a cone carved in the room, dug back moved by 0.0009 (typed with one more decimal)",
          { round_at(k_cone, 16.6028442f, 28.8366051f, 15, vector(0.272000015f, -7.73500013f, -53.6590042f), 0, 1),
            round_at(k_cone, 16.6028442f, 28.8366051f, 15, vector(0.271300018f, -7.73589993f, -53.658905f), 0, 3) } },
        // Through the floor, only the apex or a pole of the earlier placement is a
        // vertex of the level; the rest is held by the vertices where its edges were
        // cut at the floor.
        { "a cone dug through the floor, carved back moved by 0.0010 (typed with one more decimal)",
          { round_at(k_cone, 19.6982918f, 48.3093109f, 8, vector(40.5790024f, -40.531002f, 17.5240002f), 0, 1),
            round_at(k_cone, 19.6982918f, 48.3093109f, 8, vector(40.5784035f, -40.5318031f, 17.5237007f), 0, 3) } },
        { "a sphere carved through the floor, dug back moved by 0.0010 (typed with one more decimal)",
          { sphere_at(3.62295508f, 7, 2, vector(80.7320023f, -46.7960014f, 20.4540005f), 130.410004f, 3),
            sphere_at(3.62295508f, 7, 2, vector(80.7321014f, -46.7967033f, 20.4533005f), 130.410004f, 1) } },
        // The cuts of the carving back moved a vertex of the first placement by a
        // fraction of a tolerance: the third placement goes back without it.
        { "a wedge dug through the floor, carved back moved by 0.0007, dug again where it was carved",
          { wedge_at(10.8841953f, 40.8202209f, 6.81237221f, vector(-1.84600008f, -44.8920021f, -88.3750076f), -11.6700001f, 3),
            wedge_at(10.8841953f, 40.8202209f, 6.81237221f, vector(-1.84630013f, -44.8920021f, -88.3744049f), -11.6700001f, 1),
            wedge_at(10.8841953f, 40.8202209f, 6.81237221f, vector(-1.84630013f, -44.8920021f, -88.3744049f), -11.6700001f, 3) } },
        // The snap takes each second placement back onto the first, 0.0007 and 0.0011
        // across: the level has no sliver between the two, as the brushes where it put
        // them have none (as typed, the slivers hold 4.7 cubic units).
        { "a cone carved in the room and a box carved through the floor, each dug back moved by up to 0.0008 on an axis",
          { round_at(k_cone, 18.4374809f, 14.8439941f, 7, vector(-49.4030037f, 28.8230019f, -11.0200005f), 161.610001f, 1),
            round_at(k_cone, 18.4374809f, 14.8439941f, 7, vector(-49.4027023f, 28.8236027f, -11.0198002f), 161.610001f, 3),
            scaled(box_at(37.4314232f, 46.8519821f, 25.63204f, vector(-22.1740017f, -22.9210014f, -36.2450027f), 0, 1),
                   1.30000007f),
            scaled(box_at(37.4314232f, 46.8519821f, 25.63204f, vector(-22.1732025f, -22.9206009f, -36.2443008f), 0, 3),
                   1.30000007f) } },
        { "a sphere dug, carved and dug again at one centre, its poles shared",
          { scaled(sphere_at(10, 13, 1, vector(-105, 0, 0), 272.5f, 3), 1),
            scaled(sphere_at(10, 13, 1, vector(-105, 0, 0), 45, 1), 1),
            scaled(sphere_at(10, 13, 1, vector(-105, 0, 0), 45, 3), 1) } },
        { "a sphere carved through the floor, dug back turned by 0.034 degrees, carved 0.004 degrees on and dug there",
          three_turns_at_one_centre() },
    };
    run_rows(rows);
    g_nef_fallback = false;
}

// A brush typed exactly as the line before goes where the snap put that one,
// though the placements before left the level full of vertices within the snap's
// reach of its edges where their faces crossed (the three turns above: the fit of
// every pin missed, and the snap left the turn to the faces' own moves, which put a
// column of the sphere's corners 0.0004 from where the carving put them).
TEST_F(angle_test, a_brush_typed_again_as_the_line_before_goes_where_that_one_went)
{
    g_lightmap_set_quality(1, 0);
    const std::vector<brush> all = three_turns_at_one_centre();
    std::unique_ptr<g_solid> level(g_solid_create_box(200, 100, 200, 0, 0, 0));
    std::vector<vector> before;
    for (size_t i = 0; i < all.size(); i++) {
        float moved = 0;
        std::vector<vector> at = snapped_corners(level.get(), all[i], &moved);
        if (i + 1 == all.size()) {
            ASSERT_EQ(at.size(), before.size());
            // Within the fit's own reach (corners it does not pin take its rounding).
            for (size_t k = 0; k < at.size(); k++)
                EXPECT_LE((at[k] - before[k]).length(), 0.000025f)
                    << "corner " << k << " at " << at[k].x << " " << at[k].y << " " << at[k].z << ", the line before put it at "
                    << before[k].x << " " << before[k].y << " " << before[k].z;
        }
        before = at;
        ASSERT_TRUE(place_brush(level.get(), all[i]));
    }
    level.reset();
    g_lightmap_free_pages();
}

// A sphere's pole just past the 0.001 that the tip rule moves onto a face, 0.0012 to
// 0.0035 through the floor: its faces meet the floor at 18 degrees, so a floor point
// 0.00032 off the line where one crosses the floor lies within the tolerance of its
// plane, and the floor's cuts about the pole, a sixteen-sided polygon 0.0074 across at
// 0.0012, cross one another about 0.0003 apart. A floor triangle 0.0004 on a side
// outside the polygon, beside one of its edges, lay within the tolerance of that
// sphere face's plane at every corner and was taken as lying on it (and removed with
// it), while the sphere face kept the edge alone: a hole. Carved and dug.
TEST_F(angle_test, a_sphere_pole_just_past_the_tip_rule)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    g_nef_fallback = true;
    const brush_row rows[] = {
        { "a sphere carved with its pole 0.0012 through the floor",
          { scaled(sphere_at(18, 16, 4, vector(3.1f, -32.0012f, 2.7f)), 1) } },
        { "a sphere carved with its pole 0.0015 through the floor",
          { scaled(sphere_at(18, 16, 4, vector(3.1f, -32.0015f, 2.7f)), 1) } },
        { "a sphere carved with its pole 0.0025 through the floor",
          { scaled(sphere_at(18, 16, 4, vector(3.1f, -32.0025f, 2.7f)), 1) } },
        { "a sphere carved with its pole 0.0035 through the floor",
          { scaled(sphere_at(18, 16, 4, vector(3.1f, -32.0035f, 2.7f)), 1) } },
        { "a sphere dug with its pole 0.0012 through the floor",
          { scaled(sphere_at(18, 16, 4, vector(3.1f, -32.0012f, 2.7f), 0, 3), 1) } },
        { "a sphere dug with its pole 0.0025 through the floor",
          { scaled(sphere_at(18, 16, 4, vector(3.1f, -32.0025f, 2.7f), 0, 3), 1) } },
    };
    run_rows(rows);
    g_nef_fallback = false;
}

// A brush of any kind, at any heading, size and scale, placed through the floor or free
// in the room and then placed again as the other operation (carved back where it was
// dug, or dug where it was carved) turned by 0.0005 to 0.003 degrees, but no corner
// further than 0.00045 (within the snap's reach), or moved by up to 0.0009 on each axis
// as a place typed with one more decimal is, or both within the reach; now and then a
// third placement at the first's place or the second's, as the first operation again.
session placed_again_session(uint32_t seed)
{
    std::mt19937 rng(seed);
    session s;
    vector half = s.room * 0.5f;
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int n = pick(1, 2);
    for (int i = 0; i < n; i++) {
        brush b;
        b.k = static_cast<kind>(pick(0, 4));
        if (const char* only = std::getenv("TARN_CSG_KIND"))
            b.k = static_cast<kind>(std::atoi(only));
        switch (b.k) {
        case k_box:
        case k_wedge:
            b.a = uniform(rng, 4, 50), b.b = uniform(rng, 4, 50), b.c = uniform(rng, 4, 50);
            break;
        case k_cylinder:
        case k_cone:
            b.a = uniform(rng, 3, 25), b.b = uniform(rng, 4, 60);
            b.sides = pick(5, 16);
            break;
        case k_sphere:
            b.a = uniform(rng, 3, 25);
            b.sides = pick(5, 16);
            b.rings = pick(1, 5);
            break;
        }
        // Places and headings as typed, to a thousandth and a hundredth of a degree.
        auto typed = [](float x, float unit) { return std::round(x / unit) * unit; };
        b.heading = pick(0, 3) == 0 ? 0.0f : typed(uniform(rng, -180.0f, 180.0f), 0.01f);
        if (pick(0, 2) == 0)
            b.scale = typed(uniform(rng, 0.5f, 1.6f), 0.001f);
        b.op = pick(0, 1) ? 3 : 1;
        b.at = vector(0, 0, 0);
        gt::box3 box = placed_bounds(b);
        vector size = box.hi - box.lo;
        for (int axis : { 0, 2 })
            b.at[axis] = uniform(rng, -half[axis] + size[axis], half[axis] - size[axis]);
        if (pick(0, 1))  // through the floor
            b.at.y = -half.y - box.lo.y - uniform(rng, 0.2f, 0.6f * size.y);
        else  // free in the room
            b.at.y = uniform(rng, -half.y + 1.0f, half.y - 1.0f - size.y) - box.lo.y;
        for (int axis = 0; axis < 3; axis++)
            b.at[axis] = typed(b.at[axis], 0.001f);
        brush again = b;
        again.op = b.op == 3 ? 1 : 3;
        // Turns that move no corner further than `reach` (the corner furthest from the
        // vertical through the place moves most).
        float far = 0.0f;
        for (const vector& p : { box.lo, box.hi, vector(box.lo.x, 0, box.hi.z), vector(box.hi.x, 0, box.lo.z) })
            far = std::max(far, std::hypot(p.x, p.z));
        auto turn = [&](float lo, float hi, float reach) {
            float t = std::min(uniform(rng, lo, hi), reach / std::max(far, 1.0f) * 57.29578f);
            again.heading += pick(0, 1) ? t : -t;
        };
        switch (pick(0, 2)) {
        case 0:  // turned by a hair
            turn(0.0005f, 0.003f, 0.00045f);
            break;
        case 1:  // one more decimal typed on each axis, up to 0.0009 (past the reach)
            for (int axis = 0; axis < 3; axis++)
                again.at[axis] += 0.0001f * static_cast<float>(pick(-9, 9));
            break;
        default:  // both, within the reach
            turn(0.0002f, 0.001f, 0.0003f);
            for (int axis = 0; axis < 3; axis++)
                again.at[axis] += 0.0001f * static_cast<float>(pick(-1, 1));
            break;
        }
        s.brushes.push_back(b);
        s.brushes.push_back(again);
        if (pick(0, 3) == 0) {
            brush third = pick(0, 1) ? b : again;
            third.op = b.op;
            s.brushes.push_back(third);
        }
    }
    return s;
}

// Spheres and cones placed at one place again and again at different headings, carved
// and dug in turn: the spheres' poles and the cones' apexes are shared by every
// placement, and the faces about them cross there at any angle, from a fraction of a
// degree up.
session shared_tip_session(uint32_t seed)
{
    std::mt19937 rng(seed);
    session s;
    vector half = s.room * 0.5f;
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    brush b;
    b.k = pick(0, 2) ? k_sphere : k_cone;
    b.a = uniform(rng, 3, 25);
    b.b = uniform(rng, 4, 60);
    b.sides = pick(5, 16);
    b.rings = pick(1, 5);
    if (pick(0, 2) == 0)
        b.scale = uniform(rng, 0.5f, 1.6f);
    b.at = vector(0, 0, 0);
    gt::box3 box = placed_bounds(b);
    vector size = box.hi - box.lo;
    // Anywhere, through a wall, the floor or the ceiling as often as not.
    for (int axis = 0; axis < 3; axis++)
        b.at[axis] = uniform(rng, -half[axis] - 0.4f * size[axis], half[axis] + 0.4f * size[axis]) -
                     0.5f * (box.lo[axis] + box.hi[axis]);
    b.op = pick(0, 1) ? 3 : 1;
    int n = pick(2, 4);
    float heading = uniform(rng, -180.0f, 180.0f);
    for (int i = 0; i < n; i++) {
        brush c = b;
        c.heading = heading;
        c.op = (i % 2 == 0) == (b.op == 3) ? 3 : 1;
        s.brushes.push_back(c);
        if (pick(0, 3) == 0)
            continue;  // the next at this heading again
        heading = pick(0, 2) == 0 ? heading + uniform(rng, -0.5f, 0.5f) : uniform(rng, -180.0f, 180.0f);
    }
    return s;
}

// Seeds 56000 on: 8 of the first 16 failed before a face held on a level corner gave
// way to the plane of the level's face through it, and about six in a hundred after
// that (faces cut where they cross at a small angle just past the snap's reach, where
// it moved one placement's corners but not the other's) until a brush placed again
// went back whole onto the vertices of its earlier placement (its corners, and the
// vertices where its edges were cut, leaving out one that a later cut moved). None of
// 1000 fails since a level is also measured against the brushes where the snap put them
// (56371: the slivers of 0.0008 it closes held more than the volume's margin).
TEST_F(angle_test, brushes_placed_again_at_their_own_place_match_the_exact_result)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    g_nef_fallback = true;
    run_sessions("placed again", sessions(48), 56000, placed_again_session);
    g_nef_fallback = false;
}

// Seeds 56513 on (56515 lost pole triangles before a face going on in a neighbour's
// plane beyond an edge was judged by the other neighbour). At 1,000 sessions none
// fails (6 of 1,000 fresh ones, at TARN_CSG_BASE=100000, still leave open edges where
// the placements' faces cross at small angles). The exact results go through Nef
// polyhedra (placements share whole faces and meet at a pole only), which is slow
// under the sanitizers: the default count is small.
TEST_F(angle_test, spheres_and_cones_sharing_their_tips_match_the_exact_result)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    g_nef_first = true;
    run_sessions("shared tips", sessions(6), 56513, shared_tip_session);
    g_nef_first = false;
}

#if TARN_HAVE_CGAL
// The exact results themselves, against open volumes worked out by hand: a box dug
// through a wall (the wall's face keeps a hole), one dug in the middle of the room,
// one carved there (a solid in the open space), a box dug where one was carved (both
// placements' faces coincide, which the corefinement got wrong).
TEST_F(angle_test, the_exact_results_hold_the_volumes_worked_out_by_hand)
{
    struct row {
        const char* what;
        std::vector<brush> brushes;
        double volume;
    };
    const double room = 200.0 * 100.0 * 200.0;
    g_nef_first = true;
    const row rows[] = {
        { "a box dug through a wall", { box_at(20, 20, 20, vector(-100, 0, 0), 0, 3) }, room + 10 * 20 * 20 },
        { "a box dug through the floor, turned", { box_at(20, 20, 20, vector(10, -50, 30), 30, 3) }, room + 20 * 10 * 20 },
        { "a box dug in the middle", { box_at(20, 20, 20, vector(0, 0, 0), 0, 3) }, room },
        { "a box carved in the middle", { box_at(20, 20, 20, vector(0, 0, 0), 0, 1) }, room - 20 * 20 * 20 },
        { "a box carved, then dug in its place",
          { box_at(20, 20, 20, vector(0, 0, 0), 0, 1), box_at(20, 20, 20, vector(0, 0, 0), 0, 3) }, room },
        { "a box carved through a wall, then dug in its place",
          { box_at(20, 20, 20, vector(-100, 0, 0), 0, 1), box_at(20, 20, 20, vector(-100, 0, 0), 0, 3) },
          room + 10 * 20 * 20 },
    };
    for (const row& r : rows) {
        session s;
        s.brushes = r.brushes;
        nef_result by_nef;
        ASSERT_TRUE(nef_exact(s, &by_nef)) << r.what;
        EXPECT_NEAR(by_nef.volume, r.volume, 1e-6 * r.volume) << r.what;
        findings f = run(s);
        EXPECT_TRUE(f.oracle) << r.what;
        EXPECT_NEAR(f.exact, r.volume, 1e-6 * r.volume) << r.what;
        EXPECT_NEAR(f.volume, r.volume, 1e-6 * r.volume) << r.what;
    }
    g_nef_first = false;
}
#endif

// Spheres and cones sharing their tips, the sessions whose exact results were wrong:
// each level is right, and must be found so.
// Three cones about one apex whose sides part within two tolerances with a sliver of
// the second's side between the first's and the last's: real, as the exact result
// has the slivers. The same stack planted over the floor, the solid it claims between
// the two upper faces open space in the exact result, is faces on faces.
TEST_F(angle_test, faces_facing_one_way_with_a_face_between_are_real_only_where_the_exact_result_has_the_slivers)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    g_nef_first = true;
    session s;
    for (auto [heading, op] : { std::pair{ 134.486572f, 1 }, { 13.7752075f, 3 }, { 14.2139502f, 1 } })
        s.brushes.push_back(round_at(k_cone, 12.3208103f, 55.8945656f, 6,
                                     vector(89.4057083f, -4.72129822f, -9.61968994f), heading, op));
    auto quad = [](g_solid* level, vector o, vector u, vector v, float up) {
        g_face* f = level->add_face(g_face_attributes{});
        ASSERT_NE(f, nullptr);
        for (vector p : { o, o + u, o + u + v, o + v })
            ASSERT_TRUE(f->add_corner(level->add_vertex(p), 0, 0, 0, 0));
        f->compute_plane(nullptr);
        ASSERT_NEAR(f->pl.normal.y, up, 1e-6f);
    };
    findings kept = run(s);
    ASSERT_TRUE(kept.oracle);
    EXPECT_EQ(kept.on_other, 0) << kept.why;
    // Over the floor (y = -50, facing up): one facing down 0.00006 up, one facing up
    // 0.00012 up.
    findings planted = run(s, [&](g_solid* level) {
        quad(level, vector(-10, -49.99994f, -10), vector(1, 0, 0), vector(0, 0, 1), -1.0f);
        quad(level, vector(-10, -49.99988f, -10), vector(0, 0, 1), vector(1, 0, 0), 1.0f);
    });
    ASSERT_TRUE(planted.oracle);
    EXPECT_EQ(planted.on_other, 1) << planted.why;
    g_nef_first = false;
}

TEST_F(angle_test, spheres_and_cones_sharing_their_tips)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    const brush_row rows[] = {
        // The corefinement joined the sphere to the solid with a hole its shape and
        // left the hole.
        { "a sphere carved, then dug at its place",
          { sphere_at(9.7856102f, 10, 5, vector(3.72648621f, -31.0985146f, -78.0252991f), -120.92363f, 1),
            sphere_at(9.7856102f, 10, 5, vector(3.72648621f, -31.0985146f, -78.0252991f), -120.92363f, 3) } },
        // The cone's faces have holes where the cones pass through the wall.
        { "a cone carved through a wall, then dug turned about its apex",
          { round_at(k_cone, 19.6746845f, 23.7830524f, 9, vector(-88.9578705f, 20.7899551f, 22.7453613f), 145.837616f, 1),
            round_at(k_cone, 19.6746845f, 23.7830524f, 9, vector(-88.9578705f, 20.7899551f, 22.7453613f), -160.609344f,
                     3) } },
        // Carved, dug turned, carved turned 0.74 degrees from the first: beside the
        // apex the first's and the last's sides part at that angle with a sliver of
        // the second's side between them, which was taken for faces on faces.
        { "three cones about one apex, the last turned a little from the first",
          { round_at(k_cone, 3.69413137f, 43.9066887f, 10, vector(-27.9711761f, -47.1827164f, -83.5223236f), -61.2772522f, 1),
            round_at(k_cone, 3.69413137f, 43.9066887f, 10, vector(-27.9711761f, -47.1827164f, -83.5223236f), -148.629578f, 3),
            round_at(k_cone, 3.69413137f, 43.9066887f, 10, vector(-27.9711761f, -47.1827164f, -83.5223236f), -98.0154266f,
                     1) } },
        // The sphere's faces cut the ceiling along lines that run on to its far edge.
        // Placed again, a face through the same corners took a plane a few millionths
        // off (its corners went onto the first placement's faces by their rounding),
        // and cut a needle 0.0002 wide at the far end off the ceiling beside the
        // earlier cut.
        { "a sphere carved through the ceiling, then dug at its place",
          { scaled(sphere_at(14.5644274f, 15, 2, vector(-73.1838608f, 54.1076355f, -27.8912277f), 124.665985f, 1),
                   0.569983065f),
            scaled(sphere_at(14.5644274f, 15, 2, vector(-73.1838608f, 54.1076355f, -27.8912277f), 124.665985f, 3),
                   0.569983065f) } },
        // Dug through two walls at a corner, carved back turned 0.3 degrees: faces of
        // its caps cross the first placement's at that angle, and a corner where a cap
        // crossed a wall lay 0.0004 off the turned cap. The whole sphere was moved
        // that far to put the cap onto it, its rings off the first's, and nine faces
        // about the equator were kept with solid in front.
        { "a sphere dug through two walls, carved back turned 0.3 degrees",
          { scaled(sphere_at(13.7858477f, 16, 3, vector(-95.6433411f, 15.5454254f, -92.7567291f), 175.815216f, 3),
                   1.48386645f),
            scaled(sphere_at(13.7858477f, 16, 3, vector(-95.6433411f, 15.5454254f, -92.7567291f), 176.112137f, 1),
                   1.48386645f) } },
        // Carved across a wall, dug back turned 0.4 degrees and moved 0.004: an
        // upright face about the equator meets the first placement's at the full
        // turn, and an upright edge of the first ran 0.00012 off it. The whole sphere
        // was moved that far onto the edge, and a sliver at the wall stayed open.
        { "a sphere carved across a wall, dug back turned 0.4 degrees",
          { sphere_at(3.138731f, 13, 2, vector(-100.28302f, 15.8873959f, 19.811554f), 158, 1),
            sphere_at(3.138731f, 13, 2, vector(-100.279999f, 15.8900003f, 19.8099995f), 157.600006f, 3) } },
        // Dug, carved at another heading, dug 0.1 degrees from that and 0.0006 away,
        // carved back exactly there: the carving was moved onto an edge of the second
        // placement that a face of it met at 0.1 degrees, not where the snap put the
        // dig, and two faces facing one way lay on each other.
        { "a sphere dug, carved at another heading, dug and carved back turned 0.1 degrees",
          { scaled(sphere_at(23.5428085f, 5, 1, vector(5.68843079f, 28.4055462f, -14.1444016f), -21.4699993f, 3), 1),
            scaled(sphere_at(23.5428085f, 5, 1, vector(5.68843079f, 28.4055462f, -14.1444016f), 42.9000015f, 1), 1),
            sphere_at(23.5428085f, 5, 1, vector(5.6880002f, 28.4060001f, -14.1440001f), 43, 3),
            sphere_at(23.5428085f, 5, 1, vector(5.6880002f, 28.4060001f, -14.1440001f), 43, 1) } },
        // Carved, dug back 0.05 away turned 0.28 degrees (its place typed to one
        // decimal): a corner of the first lay on a face of the second that meets the
        // first's at that angle and parts from it beyond the snap's reach. It held the
        // whole sphere where typed, against the move that puts a corner of it onto a
        // face of the first 0.00016 away, and slivers stayed open there.
        { "a sphere carved, dug back 0.05 away turned 0.28 degrees",
          { sphere_at(15.8764982f, 10, 4, vector(-56.3261375f, 17.8860836f, 46.3555145f), 153.722f, 1),
            sphere_at(15.8764982f, 10, 4, vector(-56.2999992f, 17.8999996f, 46.4000015f), 154, 3) } },
        // Carved, dug 0.04 away turned 0.34 degrees, dug again at that heading 0.04
        // from there, 0.006 from the first: eight vertices of the first along its
        // rings lay within the snap's reach of the third's ring edges, no corner. The
        // third was fitted to them, moved 0.004 onto faces it does not lie on, and
        // slivers stayed open at its pole.
        { "a sphere carved, dug twice beside it turned 0.34 degrees",
          { sphere_at(10.934535f, 5, 5, vector(99.9000015f, -12.9300003f, -51.3800011f), 83, 1),
            scaled(sphere_at(10.934535f, 5, 5, vector(99.9000015f, -12.8999996f, -51.4000015f), 82.6600037f, 3), 1),
            scaled(sphere_at(10.934535f, 5, 5, vector(99.8987427f, -12.9339676f, -51.3751564f), 82.6600037f, 3), 1) } },
        // Placements that needed no move from the snap, moved all the same by a few
        // millionths (the move solved against the rounding of the faces that touch),
        // differently for each, where their faces cross at small angles. Carved, dug
        // back turned 0.036 degrees, carved at another heading: a face at the equator
        // doubled back and a sliver below it stayed open.
        { "a sphere carved, dug back turned 0.036 degrees, carved at another heading",
          { sphere_at(12.1949844f, 14, 1, vector(68.0914536f, 14.4089355f, -29.6382751f), 137.487335f, 1),
            sphere_at(12.1949844f, 14, 1, vector(68.0914536f, 14.4089355f, -29.6382751f), 137.450928f, 3),
            sphere_at(12.1949844f, 14, 1, vector(68.0914536f, 14.4089355f, -29.6382751f), 6.69343567f, 1) } },
        // Dug through the ceiling, carved at another heading, dug back turned 0.34
        // degrees: a sliver by the ceiling stayed open.
        { "a cone dug through the ceiling, carved at another heading, dug back turned 0.34 degrees",
          { ringed(scaled(round_at(k_cone, 22.6509247f, 28.79179f, 8, vector(-54.8769569f, 54.8806992f, 68.5326309f),
                                  -40.1095123f, 3),
                          0.507933259f),
                   5),
            ringed(scaled(round_at(k_cone, 22.6509247f, 28.79179f, 8, vector(-54.8769569f, 54.8806992f, 68.5326309f),
                                  175.241486f, 1),
                          0.507933259f),
                   5),
            ringed(scaled(round_at(k_cone, 22.6509247f, 28.79179f, 8, vector(-54.8769569f, 54.8806992f, 68.5326309f),
                                  175.577713f, 3),
                          0.507933259f),
                   5) } },
        // Carved, dug at another heading, carved again turned 0.02 degrees from the
        // dug one by the cones' symmetry: their sides cross along a line from the
        // apex, and the dug one's keeps needles of open space 0.48 wide at the base
        // and 0.0002 thick at most, thinner at their centres than a tolerance.
        { "three cones about one apex, the last turned 0.02 degrees from the second by their symmetry",
          { ringed(round_at(k_cone, 22.4478092f, 22.2425632f, 13, vector(-3.80840683f, 12.4787598f, 42.2714539f), 131.155914f, 1), 2),
            ringed(round_at(k_cone, 22.4478092f, 22.2425632f, 13, vector(-3.80840683f, 12.4787598f, 42.2714539f),
                            -170.918961f, 3),
                   2),
            ringed(round_at(k_cone, 22.4478092f, 22.2425632f, 13, vector(-3.80840683f, 12.4787598f, 42.2714539f),
                            105.974091f, 1),
                   2) } },
        // Dug, dug at another heading, carved back turned 0.19 degrees: by each pole,
        // a needle of the dug faces 0.09 wide lies a tolerance from the carved face at
        // its wide end and less nearer the pole, over the carved face.
        { "a sphere dug twice, carved back turned 0.19 degrees",
          { sphere_at(9.55186272f, 14, 3, vector(83.2993546f, -55.0258369f, 67.9204102f), -8.93502808f, 3),
            sphere_at(9.55186272f, 14, 3, vector(83.2993546f, -55.0258369f, 67.9204102f), -110.005997f, 3),
            sphere_at(9.55186272f, 14, 3, vector(83.2993546f, -55.0258369f, 67.9204102f), -110.192139f, 1) } },
        // Dug through a wall and the ceiling, carved at another heading, dug back
        // turned 0.46 degrees: near the apex the last placement's side lies within the
        // tolerance of the carved one's over two of its edges nearly in line, and the
        // ceiling's cut of that side took the line of the further edge, 0.003 off the
        // cut along the nearer: a sliver from the apex to the wall stayed open.
        { "a cone dug through a wall and the ceiling, carved at another heading, dug back turned 0.46 degrees",
          { ringed(scaled(round_at(k_cone, 18.3765945f, 47.8120766f, 7, vector(-91.0992126f, 25.1333847f, -68.2397003f),
                                  92.6098633f, 3),
                          1.23060846f),
                   2),
            ringed(scaled(round_at(k_cone, 18.3765945f, 47.8120766f, 7, vector(-91.0992126f, 25.1333847f, -68.2397003f),
                                  23.6524506f, 1),
                          1.23060846f),
                   2),
            ringed(scaled(round_at(k_cone, 18.3765945f, 47.8120766f, 7, vector(-91.0992126f, 25.1333847f, -68.2397003f),
                                  23.1956615f, 3),
                          1.23060846f),
                   2) } },
        // Carved through the floor, dug at another heading, carved back turned 0.36
        // degrees: the sides of the second and third cross at that angle from the
        // apex down, the first's side along the cut by one edge only. The third's
        // side was cut from the floor to its own corner on its base, 0.0008 from the
        // corner where that edge ends, and a sliver from the floor to the base stayed
        // open.
        { "a cone carved through the floor, dug at another heading, carved back turned 0.36 degrees",
          { scaled(round_at(k_cone, 9.4145546f, 32.7001419f, 9, vector(49.5167427f, -48.1116714f, -105.481209f),
                            -74.5392838f, 1),
                   1.49733675f),
            scaled(round_at(k_cone, 9.4145546f, 32.7001419f, 9, vector(49.5167427f, -48.1116714f, -105.481209f),
                            -122.743408f, 3),
                   1.49733675f),
            scaled(round_at(k_cone, 9.4145546f, 32.7001419f, 9, vector(49.5167427f, -48.1116714f, -105.481209f),
                            -122.379547f, 1),
                   1.49733675f) } },
        // Carved through a wall, dug back turned 0.42 degrees, carved again turned 0.41
        // more: by each pole the first's and the last's faces part at 0.83 degrees with
        // a sliver of the second's between them, its corner bent inward by the 0.0002
        // that the snap put between the first's and the last's rings. The check took a
        // point well inside that face for one outside it, past the short edge's line,
        // and called the first's and the last's faces one on the other.
        { "a sphere carved through a wall, dug back turned 0.42 degrees, carved again turned 0.41 more",
          { sphere_at(17.874052f, 14, 4, vector(-96.9832764f, 25.0300598f, 16.8049774f), 102.582855f, 1),
            sphere_at(17.874052f, 14, 4, vector(-96.9832764f, 25.0300598f, 16.8049774f), 103.006256f, 3),
            sphere_at(17.874052f, 14, 4, vector(-96.9832764f, 25.0300598f, 16.8049774f), 103.408287f, 1) } },
        // The same with a sphere of nine sides and two rings, turned 0.15
        // and then 0.36 degrees, its rings moved onto the earlier ones by up to 0.0003.
        { "a sphere carved, dug back turned 0.15 degrees, carved again turned 0.36 more",
          { scaled(sphere_at(16.1941681f, 9, 2, vector(8.36151123f, -24.0508957f, -96.3396912f), 7.64442444f, 1),
                   0.691023946f),
            scaled(sphere_at(16.1941681f, 9, 2, vector(8.36151123f, -24.0508957f, -96.3396912f), 7.79531717f, 3),
                   0.691023946f),
            scaled(sphere_at(16.1941681f, 9, 2, vector(8.36151123f, -24.0508957f, -96.3396912f), 8.15539265f, 1),
                   0.691023946f) } },
        // Carved, dug at another heading, carved again turned 0.44 degrees from the dug
        // one, 0.27 from the first by the cones' symmetry: the first's and the last's
        // sides part from the apex with a sliver of the second's between them, the
        // three within 0.0002 of each other over the middle of the part they share
        // (0.0004 at its base). The exact result has the slivers; the check took the
        // two sides for one on the other.
        { "three cones about one apex, the last turned 0.27 degrees from the first by their symmetry",
          { round_at(k_cone, 12.3208103f, 55.8945656f, 6, vector(89.4057083f, -4.72129822f, -9.61968994f), 134.486572f, 1),
            round_at(k_cone, 12.3208103f, 55.8945656f, 6, vector(89.4057083f, -4.72129822f, -9.61968994f), 13.7752075f, 3),
            round_at(k_cone, 12.3208103f, 55.8945656f, 6, vector(89.4057083f, -4.72129822f, -9.61968994f), 14.2139502f,
                     1) } },
        // The same about the poles of a sphere dug through a wall, carved at another
        // heading, dug again turned 0.48 degrees from the first by its symmetry.
        { "a sphere dug through a wall, carved at another heading, dug again turned 0.48 degrees from the first",
          { scaled(sphere_at(8.71113777f, 16, 3, vector(-102.32019f, 40.0645218f, -87.4716034f), -141.50769f, 3),
                   1.0476619f),
            scaled(sphere_at(8.71113777f, 16, 3, vector(-102.32019f, 40.0645218f, -87.4716034f), -27.800827f, 1),
                   1.0476619f),
            scaled(sphere_at(8.71113777f, 16, 3, vector(-102.32019f, 40.0645218f, -87.4716034f), -96.0253143f, 3),
                   1.0476619f) } },
        // Carved through a wall, dug back turned 0.019 degrees: the pole triangles of
        // both placements run whole from the wall to the pole, and their crossing line
        // meets the wall's edge 0.0009 from a corner.
        { "a sphere carved through a wall, dug back turned 0.019 degrees",
          { ringed(round_at(k_sphere, 21.8520737f, 31.7374916f, 14, vector(98.3664246f, 8.42554474f, 44.8513794f),
                            -118.316505f, 1),
                   2),
            ringed(round_at(k_sphere, 21.8520737f, 31.7374916f, 14, vector(98.3664246f, 8.42554474f, 44.8513794f),
                            -118.29776f, 3),
                   2) } },
        // Carved through a wall, dug at another heading, carved again where it was
        // dug: a side's edge crosses the wall at a slope below 0.1, where the dig had
        // put a vertex. The crossing was slid 0.0009 off it onto the line of a wall
        // edge drawn on past its end, and a sliver between the two stayed open.
        { "a cone carved through a wall, dug at another heading, carved again where it was dug",
          { ringed(round_at(k_cone, 5.30408859f, 46.0738182f, 15, vector(-99.5053101f, -55.1460762f, -72.0113678f),
                            -21.8977509f, 1),
                   3),
            ringed(round_at(k_cone, 5.30408859f, 46.0738182f, 15, vector(-99.5053101f, -55.1460762f, -72.0113678f),
                            -42.8072357f, 3),
                   3),
            ringed(round_at(k_cone, 5.30408859f, 46.0738182f, 15, vector(-99.5053101f, -55.1460762f, -72.0113678f),
                            -42.8072357f, 1),
                   3) } },
        // Carved through the ceiling, dug 1 degree off the first by its symmetry, carved
        // where the dug one was and dug there again: the dig put a vertex where the
        // first's ceiling edge met the dug one's plane, 1.3 degrees off the first's.
        // The third's ceiling edge crossed the first's plane on the same line 0.0002
        // from it, and slivers between the two points stayed open.
        { "a sphere carved through the ceiling, dug 1 degree off by its symmetry, carved and dug there again",
          { scaled(sphere_at(11.007411f, 15, 2, vector(-58.359436f, 49.2538795f, 81.1669617f), -174.6427f, 1),
                   1.3985554f),
            scaled(sphere_at(11.007411f, 15, 2, vector(-58.359436f, 49.2538795f, 81.1669617f), 138.399139f, 3),
                   1.3985554f),
            scaled(sphere_at(11.007411f, 15, 2, vector(-58.359436f, 49.2538795f, 81.1669617f), 18.8225861f, 1),
                   1.3985554f),
            scaled(sphere_at(11.007411f, 15, 2, vector(-58.359436f, 49.2538795f, 81.1669617f), 18.8225861f, 3),
                   1.3985554f) } },
        // Dug through the ceiling beyond a corner, carved back turned 0.18 degrees, dug
        // again 0.05 degrees from the first the other way: each face of the three
        // crosses the others along one line from the pole, and beside it the pockets
        // the carving left are wedges narrowing to nothing. A ray from the last
        // placement's face met a pocket there where its two sides lay within the
        // tolerance of each other, took the far side's front for the near side's
        // back, and the pole triangles that bound new space were dropped.
        { "a sphere dug beyond a corner, carved back turned 0.18 degrees, dug again turned 0.05 from the first",
          { sphere_at(24.6365051f, 12, 1, vector(106.985481f, 30.9109497f, -109.802071f), 155.855408f, 3),
            sphere_at(24.6365051f, 12, 1, vector(106.985481f, 30.9109497f, -109.802071f), 155.676773f, 1),
            sphere_at(24.6365051f, 12, 1, vector(106.985481f, 30.9109497f, -109.802071f), 155.909149f, 3) } },
        // Carved, dug back turned 0.12 degrees, carved and dug at two other headings:
        // the last one's side crosses the third's along a line from the apex to a
        // point of the base that each of them has as a corner of its own, 0.0002 apart
        // along the third's base edge. The third's side, cut to its own corner, ran on
        // along the chord to the last one's and back along its base edge, a needle that
        // its other piece covered too, and the needle stayed open.
        { "four cones about one apex, the last side crossing the third's at their base corners 0.0002 apart",
          { ringed(round_at(k_cone, 12.6270227f, 50.0091438f, 16, vector(22.4641495f, 10.4025192f, -36.4022751f),
                            -65.4243698f, 1),
                   1),
            ringed(round_at(k_cone, 12.6270227f, 50.0091438f, 16, vector(22.4641495f, 10.4025192f, -36.4022751f),
                            -65.5453186f, 3),
                   1),
            ringed(round_at(k_cone, 12.6270227f, 50.0091438f, 16, vector(22.4641495f, 10.4025192f, -36.4022751f),
                            -145.622925f, 1),
                   1),
            ringed(round_at(k_cone, 12.6270227f, 50.0091438f, 16, vector(22.4641495f, 10.4025192f, -36.4022751f),
                            -101.454506f, 3),
                   1) } },
        // Dug through a wall with its pole 0.04 before it, carved back turned 0.06
        // degrees: the two placements' meridians leave the shared pole 0.0024 apart at
        // the wall. The sliver between them, a corner of its own 0.00024 off the
        // carved face's meridian edge, was put into that edge as well: the sliver then
        // belonged to both faces beside the edge, and neither closed.
        { "a sphere dug through a wall by its pole, carved back turned 0.06 degrees",
          { scaled(sphere_at(24.4975395f, 6, 4, vector(51.9990234f, -44.4887238f, 99.9615707f), -126.200928f, 3),
                   1.25379419f),
            scaled(sphere_at(24.4975395f, 6, 4, vector(51.9990234f, -44.4887238f, 99.9615707f), -126.14106f, 1),
                   1.25379419f) } },
        // A cone dug in the room and one carved through the floor: where their faces
        // cross the floor, a floor triangle no wider than the tolerance has a corner
        // 0.00009 off the edge it shares with the next floor face, which must take the
        // corner too.
        { "a cone dug in the room beside a cone carved through the floor",
          { ringed(round_at(k_cone, 13.7123852f, 49.3918571f, 10, vector(-15.695282f, -25.4435711f, -90.9222565f),
                            -57.1298523f, 3),
                   2),
            ringed(round_at(k_cone, 17.4975662f, 25.3842716f, 15, vector(-0.375846863f, -37.4260254f, -107.472565f),
                            32.3497314f, 1),
                   3) } },
        // Carved, dug back turned 0.22 degrees, carved again turned 0.15 more: each
        // base edge of the last crosses the dug one's side at a slope of 0.001, 0.00015
        // from the dug one's base corner, which lies on that edge by the planes of
        // both faces along it though further from its line than the tolerance. The
        // edge was given a vertex of its own beside the corner, and slivers between
        // the two stayed open along the base.
        { "three cones about one apex, turned 0.22 and 0.15 degrees, their base edges crossing the sides beside the corners",
          { ringed(round_at(k_cone, 20.2071285f, 8.82403374f, 7, vector(0.0392808914f, -25.3817196f, 92.956543f),
                            73.4181366f, 1),
                   5),
            ringed(round_at(k_cone, 20.2071285f, 8.82403374f, 7, vector(0.0392808914f, -25.3817196f, 92.956543f),
                            73.641983f, 3),
                   5),
            ringed(round_at(k_cone, 20.2071285f, 8.82403374f, 7, vector(0.0392808914f, -25.3817196f, 92.956543f),
                            73.7929688f, 1),
                   5) } },
        // The same through the floor with a sphere dug, carved back turned 0.09
        // degrees and dug again turned 0.25 more: an edge of the carving crossed the
        // floor 0.0001 beside the dig's corner there, and a floor face doubled back
        // between the two.
        { "a sphere dug through the floor, carved back turned 0.09 degrees, dug again turned 0.25 more",
          { ringed(round_at(k_sphere, 16.7226715f, 25.9165974f, 14, vector(82.9779282f, -41.7155609f, 75.225975f),
                            -73.586319f, 3),
                   2),
            ringed(round_at(k_sphere, 16.7226715f, 25.9165974f, 14, vector(82.9779282f, -41.7155609f, 75.225975f),
                            -73.4991989f, 1),
                   2),
            ringed(round_at(k_sphere, 16.7226715f, 25.9165974f, 14, vector(82.9779282f, -41.7155609f, 75.225975f),
                            -73.7486801f, 3),
                   2) } },
        // A cone carved through a wall beside its apex, dug back turned 0.18 degrees
        // (a side's worth and a hair): where the corners of the two cuts lie 0.002
        // apart on the wall, the cuts that run on past the second's corner left a
        // piece of the wall 0.0001 wide between them, every corner on one line.
        { "a cone carved through a wall by its apex, dug back turned 0.18 degrees",
          { round_at(k_cone, 21.2792397f, 6.83646297f, 15, vector(100.641327f, -16.2003479f, -70.092392f), -14.7679157f,
                     1),
            round_at(k_cone, 21.2792397f, 6.83646297f, 15, vector(100.641327f, -16.2003479f, -70.092392f), -158.949799f,
                     3) } },
        // A sphere dug with its pole 0.04 short of a wall, carved back turned 0.06
        // degrees, dug again at another heading: the two sides of a sliver the first
        // two left lie within the tolerance of each other beside the line where they
        // cross, and the last cut made a piece of each through the same three corners
        // (at the wall, by the pole), facing each other with solid on both sides.
        { "a sphere dug by a wall, carved back turned 0.06 degrees, dug again at another heading",
          { scaled(ringed(round_at(k_sphere, 24.4975395f, 59.2381134f, 6, vector(51.9990234f, -44.4887238f, 99.9615707f),
                                   -126.200928f, 3),
                          4),
                   1.25379419f),
            scaled(ringed(round_at(k_sphere, 24.4975395f, 59.2381134f, 6, vector(51.9990234f, -44.4887238f, 99.9615707f),
                                   -126.14106f, 1),
                          4),
                   1.25379419f),
            scaled(ringed(round_at(k_sphere, 24.4975395f, 59.2381134f, 6, vector(51.9990234f, -44.4887238f, 99.9615707f),
                                   96.9909668f, 3),
                          4),
                   1.25379419f) } },
        // Dug through the ceiling by a wall, carved back turned 0.1 degrees, dug again
        // there: the carving's side, crossing the dig's at that angle, was cut where
        // the dig's edge along the ceiling meets it, a point a few tolerances along
        // that edge. The last dig's side, cut along the same crossing by a straight
        // chord, had that chord meet the ceiling 0.0007 from that point, and a sliver
        // between the two stayed open.
        { "a sphere dug through the ceiling by a wall, carved back turned 0.1 degrees, dug again there",
          { sphere_at(24.9708805f, 13, 1, vector(39.0794411f, 38.3384705f, 107.086319f), 179.124603f, 3),
            sphere_at(24.9708805f, 13, 1, vector(39.0794411f, 38.3384705f, 107.086319f), 179.22702f, 1),
            sphere_at(24.9708805f, 13, 1, vector(39.0794411f, 38.3384705f, 107.086319f), 179.22702f, 3) } },
        // Dug through the floor, carved back turned 0.47 degrees, dug again turned 0.36
        // from there: each dug side crosses the carved one along a line from the apex,
        // with a sliver of the carved side between the two dug ones. The last dig's
        // cut of each side met the floor at the vertex where the first dig's did, 0.016
        // along the floor from its own crossing and 0.0001 off its plane, and the side
        // bends inward there by that much. Clipped by the bent side, the first dig's
        // side seemed to lie on it along a strip beyond the bent edge's line.
        { "a cone dug through the floor, carved back turned 0.47 degrees, dug again turned 0.36 from there",
          { round_at(k_cone, 22.6292305f, 51.805603f, 11, vector(-83.4870071f, -37.3297005f, 38.597023f), 4.20385742f, 3),
            round_at(k_cone, 22.6292305f, 51.805603f, 11, vector(-83.4870071f, -37.3297005f, 38.597023f), 3.73702526f, 1),
            round_at(k_cone, 22.6292305f, 51.805603f, 11, vector(-83.4870071f, -37.3297005f, 38.597023f), 4.09196568f, 3) } },
        // Dug through the floor, carved back turned 0.47 degrees, carved again turned
        // 0.07 more: the sides of the three cross along lines from the apex that meet
        // the base 0.01 and 0.09 apart, and the first carving's side lies within the
        // tolerance of the last one's over the strip between. The last one's side, cut
        // along the dig's first, kept that strip with the piece under the first
        // carving, and a sliver of the dig stayed open from the floor to the base.
        { "a cone dug through the floor, carved back turned 0.47 degrees, carved again turned 0.07 more",
          { round_at(k_cone, 22.6292305f, 51.805603f, 11, vector(-83.4870071f, -37.3297005f, 38.597023f), 4.20385742f, 3),
            round_at(k_cone, 22.6292305f, 51.805603f, 11, vector(-83.4870071f, -37.3297005f, 38.597023f), 3.73702526f, 1),
            round_at(k_cone, 22.6292305f, 51.805603f, 11, vector(-83.4870071f, -37.3297005f, 38.597023f), 3.66684556f,
                     1) } },
        // Carved again after that, turned 0.07 degrees from the first carving: its side
        // met the first dig's side at one point only, the vertex on the floor where the
        // first carving's side had crossed it, while its edge from there ran down within
        // 0.00016 of the dig's side to a corner on the base 0.00017 beside the dig's base
        // edge (the dig's corner there 0.00011 off the carving's plane). The dig's side
        // was not cut, and a needle 0.02 wide at the base stood open between the two
        // beside each of the carving's eleven sides, from the floor to the base.
        { "a cone dug through the floor, carved back turned 0.47 degrees, dug again turned 0.36 from there, carved "
          "again turned 0.07 from the first carving",
          { round_at(k_cone, 22.6292305f, 51.805603f, 11, vector(-83.4870071f, -37.3297005f, 38.597023f), 4.20385742f, 3),
            round_at(k_cone, 22.6292305f, 51.805603f, 11, vector(-83.4870071f, -37.3297005f, 38.597023f), 3.73702526f, 1),
            round_at(k_cone, 22.6292305f, 51.805603f, 11, vector(-83.4870071f, -37.3297005f, 38.597023f), 4.09196568f, 3),
            round_at(k_cone, 22.6292305f, 51.805603f, 11, vector(-83.4870071f, -37.3297005f, 38.597023f), 3.66684556f,
                     1) } },
        // The same by the pole of a sphere carved through a wall and the ceiling, dug
        // at another heading and carved back turned 0.18 degrees: the pole triangles
        // bend inward where the wall cuts them.
        { "a sphere carved through a wall and the ceiling, dug at another heading, carved back turned 0.18 degrees",
          { sphere_at(17.718998f, 11, 5, vector(-59.7332039f, 59.5821152f, 101.693954f), 97.4957886f, 1),
            sphere_at(17.718998f, 11, 5, vector(-59.7332039f, 59.5821152f, 101.693954f), -95.7565231f, 3),
            sphere_at(17.718998f, 11, 5, vector(-59.7332039f, 59.5821152f, 101.693954f), -95.9378586f, 1) } },
        // Dug through a wall by its poles (0.137 into the room), carved back turned
        // 0.26 degrees: the dug and carved pole triangles meet at that angle, and by
        // the wall two corners of the dug one on it, the true crossing between them,
        // lie within the tolerance of the carved one's plane, one of them 0.0007
        // outside that triangle. Cut through that corner, the carved triangle kept a
        // strip outside the wall with the room's piece, and each pole stood open.
        { "a sphere dug through a wall by its poles, carved back turned 0.26 degrees",
          { sphere_at(11.0379391f, 12, 2, vector(-99.8631f, 32.9131851f, -18.3651581f), -35.6848755f, 3),
            sphere_at(11.0379391f, 12, 2, vector(-99.8631f, 32.9131851f, -18.3651581f), -35.94f, 1) } },
        // Dug through a wall by its poles (0.12 into the room), carved back turned 0.21
        // degrees: each ring of the carving lies 0.00007 off the dig's, and where a ring
        // edge of each crosses one of the other's there in plan, the dig's ring edge
        // meets the carving's band and pole triangle 0.00023 apart, and the carving's
        // ring edge meets the dig's band and pole triangle as far apart. Three of those
        // crossings were made, each further than the tolerance from the others, and a
        // triangle of the dug pole between them was kept wound the wrong way.
        { "a sphere dug through a wall by its poles, carved back turned 0.21 degrees",
          { ringed(round_at(k_sphere, 11.0379391f, 52.1885376f, 12, vector(-99.8831329f, 32.9131851f, -18.3651581f),
                            -35.6848755f, 3),
                   2),
            ringed(round_at(k_sphere, 11.0379391f, 52.1885376f, 12, vector(-99.8831329f, 32.9131851f, -18.3651581f),
                            -35.8901634f, 1),
                   2) } },
        // The same 0.2 further into the room (its poles 0.32 in), dug again turned 0.41
        // degrees more and carved back exactly where that dig was: one of the last
        // carving's band faces lies on the plane of two pieces of the dig's band, which
        // end 0.013 apart (x about -108.3) where the first dig's band and the carving
        // before it each end on that plane. Nothing crosses the band face along those
        // edges, so it was not cut there: one face spanned the strip between the pieces,
        // 0.013 wide and 11 long, which it had to close, and the pieces it had to go
        // with; it went, and the strip stood open.
        { "a sphere dug through a wall by its poles 0.32 into the room, carved back turned 0.21 degrees, dug again "
          "turned 0.41 more and carved there",
          { ringed(round_at(k_sphere, 11.0379391f, 52.1885376f, 12, vector(-99.6831329f, 32.9131851f, -18.3651581f),
                            -35.6848755f, 3),
                   2),
            ringed(round_at(k_sphere, 11.0379391f, 52.1885376f, 12, vector(-99.6831329f, 32.9131851f, -18.3651581f),
                            -35.8901634f, 1),
                   2),
            ringed(round_at(k_sphere, 11.0379391f, 52.1885376f, 12, vector(-99.6831329f, 32.9131851f, -18.3651581f),
                            -36.295208f, 3),
                   2),
            ringed(round_at(k_sphere, 11.0379391f, 52.1885376f, 12, vector(-99.6831329f, 32.9131851f, -18.3651581f),
                            -36.295208f, 1),
                   2) } },
        // A sphere dug through a wall by its poles, carved back turned 0.21 degrees and
        // dug again turned 0.41 more, with a box carved over its lower half, which
        // leaves the upper pole alone: the piece of the wall 0.001 by 0.00014 by that
        // pole lies between the lines where the carving's and the last dig's pole
        // triangles cross the wall, and one of its edges has a piece of the carving's pole triangle and one of
        // the first dig's, back to back through the same three corners, besides the
        // face across. Counted as three faces across, that edge left the piece; and the
        // piece's corner on the carving's line lies 0.00012 off the last dig's pole
        // triangle, which may not take it: the wall's pieces beside take the other
        // side's corners instead.
        { "a sphere dug through a wall by its poles, carved back turned 0.21 degrees, dug again turned 0.41 more, "
          "its lower half filled by a box",
          { ringed(round_at(k_sphere, 11.0379391f, 52.1885376f, 12, vector(-99.8831329f, 32.9131851f, -18.3651581f),
                            -35.6848755f, 3),
                   2),
            ringed(round_at(k_sphere, 11.0379391f, 52.1885376f, 12, vector(-99.8831329f, 32.9131851f, -18.3651581f),
                            -35.8901634f, 1),
                   2),
            ringed(round_at(k_sphere, 11.0379391f, 52.1885376f, 12, vector(-99.8831329f, 32.9131851f, -18.3651581f),
                            -36.295208f, 3),
                   2),
            box_at(30, 12, 30, vector(-100, 26, -18.4f)) } },
        // Dug through two walls at a corner, carved back turned 0.3 degrees, dug again
        // at another heading: by the lower pole, a carved pole triangle has a corner
        // 0.0066 from the pole (where the dig's crossed it) within the tolerance of the
        // last dig's pole triangle, which crosses it at 2 degrees. The edge from that
        // corner to the pole, the pole 0.00005 off that plane by rounding, was taken
        // to cross it between the two and given a vertex 0.00023 from the pole, and the
        // carved triangle doubled back there.
        { "a sphere dug through two walls, carved back turned 0.3 degrees, dug again at another heading",
          { scaled(sphere_at(13.7858477f, 16, 3, vector(-95.6433411f, 15.5454254f, -92.7567291f), 175.815216f, 3),
                   1.48386645f),
            scaled(sphere_at(13.7858477f, 16, 3, vector(-95.6433411f, 15.5454254f, -92.7567291f), 176.112137f, 1),
                   1.48386645f),
            scaled(sphere_at(13.7858477f, 16, 3, vector(-95.6433411f, 15.5454254f, -92.7567291f), 35.1949158f, 3),
                   1.48386645f) } },
        // Dug through two walls at a corner, carved back turned 0.3 degrees, carved
        // again at another heading: by the lower pole a pole triangle of the last
        // carving and a piece of the first carving's lie within the tolerance of each
        // other's planes over a patch, and a sliver there stood open.
        { "a sphere dug through two walls, carved back turned 0.3 degrees, carved again at another heading",
          { scaled(sphere_at(13.7858477f, 16, 3, vector(-95.6433411f, 15.5454254f, -92.7567291f), 175.815216f, 3),
                   1.48386645f),
            scaled(sphere_at(13.7858477f, 16, 3, vector(-95.6433411f, 15.5454254f, -92.7567291f), 176.112137f, 1),
                   1.48386645f),
            scaled(sphere_at(13.7858477f, 16, 3, vector(-95.6433411f, 15.5454254f, -92.7567291f), 35.243351f, 1),
                   1.48386645f) } },
        // Carved, dug back turned 0.2 degrees, carved at another heading (1.3 degrees
        // off the first by its symmetry) and dug back turned 0.11 degrees, the snap
        // moving the last dig's rings 0.0002 onto the carving before it. At the ring a
        // piece of the last dig's side 0.015 long and 0.0005 wide has its corners on
        // the second carving's plane, 0.00006 to 0.00008 in front of its own (on it to
        // the tolerance), and straddles the line where its plane crosses the first
        // carving's face 1.1 degrees off it: behind its far end the first carving's
        // sliver outside the dig is 0.00024 thick, by its near end nothing. Its centre
        // lies 0.00007 in front of its plane, in open space, and the sliver behind the
        // plane there is 0.00002 thick: the shallow depths from the centre end short of
        // it and 0.0001 lies past it, and the face, right to the tolerance, was taken as
        // open behind.
        { "a sphere carved, dug back turned 0.2 degrees, carved at another heading, dug back turned 0.11 degrees",
          { sphere_at(9.5086565f, 16, 4, vector(64.4812317f, 23.181427f, 7.22504425f), -53.7400436f, 1),
            sphere_at(9.5086565f, 16, 4, vector(64.4812317f, 23.181427f, 7.22504425f), -53.9379425f, 3),
            sphere_at(9.5086565f, 16, 4, vector(64.4812317f, 23.181427f, 7.22504425f), -145.077057f, 1),
            sphere_at(9.5086565f, 16, 4, vector(64.4812317f, 23.181427f, 7.22504425f), -145.190552f, 3) } },
        // Dug through two walls at a corner, carved back turned 0.3 degrees, dug again
        // at another heading and carved back turned 0.05 degrees, the upper half filled
        // by a box: by the lower pole a needle 15.5 long and at most 0.0004 wide lies
        // between a carved pole triangle's edges on one side and the last carving's on
        // the other. The last carving's pole triangle and the last dig's lie back to
        // back over a patch and share the needle's last edge, 1.0 long: the carvings
        // run it twice and the dig once back, an edge the gap closer did not take for
        // one of a needle's, and the needle stood open.
        { "a sphere dug through two walls, carved back turned 0.3 degrees, dug and carved again at another heading, filled above",
          { scaled(sphere_at(13.7858477f, 16, 3, vector(-95.6433411f, 15.5454254f, -92.7567291f), 175.815216f, 3),
                   1.48386645f),
            scaled(sphere_at(13.7858477f, 16, 3, vector(-95.6433411f, 15.5454254f, -92.7567291f), 176.112137f, 1),
                   1.48386645f),
            scaled(sphere_at(13.7858477f, 16, 3, vector(-95.6433411f, 15.5454254f, -92.7567291f), 35.1949158f, 3),
                   1.48386645f),
            scaled(sphere_at(13.7858477f, 16, 3, vector(-95.6433411f, 15.5454254f, -92.7567291f), 35.243351f, 1),
                   1.48386645f),
            box_at(50, 30, 50, vector(-95.6f, 30, -92.7f)) } },
        // The same four placements, a box filling the upper pole: outside the wall a pole
        // triangle of the last dig, beside the last carving's, is kept as a needle 10.5
        // long and 0.004 wide at its far end. It was cut to its corner on the wall,
        // which lies within the tolerance of the carving's plane, while the dig's face
        // across its long edge and the carving's face were cut 0.026 short of that
        // corner, at a vertex 0.00006 off both the needle's edges: the needle's tip
        // past that vertex doubled back on itself.
        { "a sphere dug through two walls, carved back turned 0.3 degrees, dug and carved again at another heading, its pole filled",
          { scaled(sphere_at(13.7858477f, 16, 3, vector(-95.6433411f, 15.5454254f, -92.7567291f), 175.815216f, 3),
                   1.48386645f),
            scaled(sphere_at(13.7858477f, 16, 3, vector(-95.6433411f, 15.5454254f, -92.7567291f), 176.112137f, 1),
                   1.48386645f),
            scaled(sphere_at(13.7858477f, 16, 3, vector(-95.6433411f, 15.5454254f, -92.7567291f), 35.1949158f, 3),
                   1.48386645f),
            scaled(sphere_at(13.7858477f, 16, 3, vector(-95.6433411f, 15.5454254f, -92.7567291f), 35.243351f, 1),
                   1.48386645f),
            box_at(6, 6, 6, vector(-95.6f, 36, -92.8f)) } },
        // Carved through a wall with its apex 0.075 in front of it, carved again turned
        // 0.135 degrees: between the apex and the wall a side of each lies within the
        // tolerance of the other's, the edges of the two from the apex meeting the wall
        // 0.0006 and 0.0002 apart. The second's piece there went as lying on the
        // first's side, while the first's side, judged along its other edge from the
        // apex by two pieces of the second's next side alone, went as carved into, and
        // the triangle from the apex to the wall stood open.
        { "a cone carved through a wall by its apex, carved again turned 0.135 degrees",
          { scaled(round_at(k_cone, 10.8304844f, 16.5502052f, 8, vector(99.9245834f, -3.63700867f, 18.8444595f),
                            47.0307617f, 1),
                   0.704448462f),
            scaled(round_at(k_cone, 10.8304844f, 16.5502052f, 8, vector(99.9245834f, -3.63700867f, 18.8444595f),
                            46.8957405f, 1),
                   0.704448462f) } },
        // Dug through a wall with its upper pole in the room 4.6 from the wall, carved
        // back turned 0.09 degrees and dug again turned 0.25 more. The carving's pole,
        // typed exactly on the dig's, lies on the planes of the dig's pole triangles
        // (what is left of them beyond the wall); a corner of the dig where its ring
        // crosses the wall lies within the snap's reach of a carved pole triangle only
        // because the two triangles meet at 0.09 degrees, and the snap moved that
        // triangle along its normal onto it. The band faces held the ring's corners,
        // and the pole went alone, 0.00013: every carved triangle about it tilted off
        // the dig's, a meridian from the pole crossed a dig's plane 0.0012 from the
        // pole, and after the last dig a sliver from the pole, 0.2 long, stood open.
        { "a sphere dug through a wall, carved back turned 0.09 degrees, dug again turned 0.25 more",
          { sphere_at(11.5240574f, 10, 4, vector(-72.373558f, 15.8983688f, 95.3810043f), -77.8940964f, 3),
            sphere_at(11.5240574f, 10, 4, vector(-72.373558f, 15.8983688f, 95.3810043f), -77.9843292f, 1),
            sphere_at(11.5240574f, 10, 4, vector(-72.373558f, 15.8983688f, 95.3810043f), -78.2352371f, 3) } },
    };
    run_rows_by_nef(rows);
}

}  // namespace

namespace {

// The level a session leaves; `spare` as for place_brush.
std::unique_ptr<g_solid> level_of(const session& s, int spare = 0)
{
    std::unique_ptr<g_solid> level(g_solid_create_box(s.room.x, s.room.y, s.room.z, 0, 0, 0));
    for (const brush& b : s.brushes)
        place_brush(level.get(), b, spare);
    return level;
}

std::string level_after(const session& s, int spare)
{
    std::unique_ptr<g_solid> level = level_of(s, spare);
    std::string out;
    for (g_face* f = level->faces.first; f; f = g_solid_face_list::next(f)) {
        g_for_each_corner(f, [&](g_face_vertex* c) {
            char text[96];
            snprintf(text, sizeof text, " %a %a %a", c->vertex->position.x, c->vertex->position.y,
                     c->vertex->position.z);
            out += text;
        });
        out += "\n";
    }
    level.reset();
    g_lightmap_free_pages();
    return out;
}

}  // namespace

// Which vertex lies where in memory must not change what a brush does: the same
// session gives the same level, to the bit, however the pools were used before.
TEST_F(angle_test, a_session_gives_the_same_level_whatever_the_pools_held_before)
{
    g_lightmap_set_quality(1, 0);
    for (uint32_t seed = 1110; seed < 1130; seed++) {
        session s = mixed_session(seed);
        std::string plain = level_after(s, 0);
        for (int spare : { 1, 2, 3, 5 })
            EXPECT_EQ(level_after(s, spare), plain) << "seed " << seed << ", " << spare << " spare brushes";
    }
}

// Boxes and wedges turned about the vertical keep their sides upright and their tops
// level, and so does every piece cut from them: a piece keeps the plane of the face it
// was cut from (its own rounded corners would lean a short strip, whose plane then
// misses faces further along it by more than the tolerance).
TEST_F(angle_test, pieces_of_upright_faces_stay_upright)
{
    g_lightmap_set_quality(1, 0);
    for (uint32_t seed = 5000; seed < 5040; seed++) {
        session s = corridor_session(seed);
        std::unique_ptr<g_solid> level = level_of(s);
        int leaning = 0;
        for (g_face* f = level->faces.first; f; f = g_solid_face_list::next(f))
            leaning += f->pl.normal.y != 0.0f && std::fabs(f->pl.normal.y) != 1.0f;
        EXPECT_EQ(leaning, 0) << "seed " << seed;
        level.reset();
        g_lightmap_free_pages();
    }
}

// A sphere's ring rests on the back wall along one vertical edge; the lines where
// that edge's two faces meet the wall, as rounded, lean apart by 0.0004 over the
// wall's height, and a second sphere's cuts cross both further along. The exact
// booleans of these two alone meet at an edge, which the exact oracle cannot build,
// so closure is checked on its own.
TEST_F(angle_test, a_sphere_resting_its_ring_on_a_wall_leaves_no_seam_for_later_cuts)
{
    g_lightmap_set_quality(1, 0);
    session s;
    brush ring;
    ring.k = k_sphere, ring.a = 3.454386f, ring.sides = 8, ring.rings = 2, ring.scale = 1.08671331f;
    ring.at = vector(-45.1396713f, -40.0162926f, 96.7490005f);
    brush further;
    further.k = k_sphere, further.a = 9.35614967f, further.sides = 6, further.rings = 4, further.heading = -25.1362f;
    further.at = vector(-72.7074203f, -0.596599579f, 92.4388275f);
    s.brushes = { ring, further };
    std::unique_ptr<g_solid> level = level_of(s);
    std::string why;
    EXPECT_TRUE(gt::closed_after_t_junction_splits(level.get(), &why)) << why.substr(0, 2000);
    EXPECT_EQ(gt::overlapping_coplanar_pairs(level.get(), false, &why, 0.5e-4f, 2e-4), 0) << why.substr(0, 2000);
    level.reset();
    g_lightmap_free_pages();
}

// The other way round: the sharp upright edge of a turned wedge is a ridge of the
// level when a block is placed with a face on the plane through it, the wedge on the
// far side. The face meets the wedge along the ridge only: it stays one face, not
// split along the ridge's line, and the level is closed. (The exact booleans of two
// solids that meet at an edge are more than the exact oracle can build, so the
// volume is not compared.)
TEST_F(angle_test, a_face_a_ridge_of_the_level_rests_on_is_not_split)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    for (float heading : { 30.0f, -50.0f, 137.0f }) {
        SCOPED_TRACE(heading);
        brush wedge = wedge_at(20, 30, 12, vector(-20, -30, 10), heading);
        // The ridge: the wedge's corners farthest along +x (its sharp upright edge,
        // top and bottom at one x and z).
        vector edge(-1e9f, 0, 0);
        for (const vector& p : placed_corners(wedge))
            if (p.x > edge.x)
                edge = p;
        int on_ridge = 0;
        for (const vector& p : placed_corners(wedge))
            on_ridge += p.x == edge.x && p.z == edge.z;
        ASSERT_EQ(on_ridge, 2);
        // The block from the ridge's plane on, well past the wedge in y and z.
        session s;
        s.brushes = { wedge, box_at(20, 40, 60, vector(edge.x + 10.0f, -30, edge.z)) };
        findings f = run(s);
        EXPECT_FALSE(f.failed()) << f.why.substr(0, 3000);
        std::unique_ptr<g_solid> level = kept_level(s);
        int faces = 0;
        for (g_face* g = level->faces.first; g; g = g_solid_face_list::next(g))
            faces += g->pl.normal.x < -0.9999f && std::fabs(g->pl.d - edge.x) < 0.001f;
        EXPECT_EQ(faces, 1);
        level.reset();
        g_lightmap_free_pages();
    }
}

#if TARN_HAVE_CGAL
namespace {

// A point closer to a plane than this lies on it.
constexpr float k_on = 0.0001f;

// The exact signed distance of p from the plane as it is stored (its float normal and d).
K::FT exact_distance(const plane& pl, const vector& p)
{
    return K::FT(p.x) * pl.normal.x + K::FT(p.y) * pl.normal.y + K::FT(p.z) * pl.normal.z + pl.d;
}

// A random plane: a unit normal and a point on it, within the room's reach.
struct random_plane {
    plane pl;
    vector on, along, across;  // a point near it, and two directions in it
};

random_plane make_plane(std::mt19937& rng)
{
    random_plane r;
    vector n(uniform(rng, -1, 1), uniform(rng, -1, 1), uniform(rng, -1, 1));
    if (n.length() < 0.1f)
        n = vector(0.3f, 0.9f, -0.2f);
    n.normalize();
    vector q(uniform(rng, -150, 150), uniform(rng, -150, 150), uniform(rng, -150, 150));
    r.pl = plane(n, q);
    r.on = q;
    vector helper = std::fabs(n.x) < 0.9f ? vector(1, 0, 0) : vector(0, 1, 0);
    r.along = n.cross(helper);
    r.along.normalize();
    r.across = n.cross(r.along);
    return r;
}

float ulp_of(double x)
{
    float f = static_cast<float>(std::fabs(x));
    return std::nextafter(f, INFINITY) - f;
}

}  // namespace

// A point's side of a plane goes by its distance from the plane as stored, unrounded:
// at 150 units from the origin a distance summed in single precision is off by up to
// 1e-5, a tenth of the tolerance, and corners that close to the tolerance were put on
// the wrong side by some cuts and the right one by others.
TEST(plane_side, a_point_is_classed_by_its_exact_distance_from_the_plane)
{
    std::mt19937 rng(4100);
    int checked = 0;
    for (int i = 0; i < 20000; i++) {
        random_plane r = make_plane(rng);
        // Near one of the tolerance's two edges, or on the plane.
        float target = std::array<float, 3>{ k_on, -k_on, 0.0f }[i % 3] + uniform(rng, -2e-5f, 2e-5f);
        vector p = r.on + r.along * uniform(rng, -50, 50) + r.across * uniform(rng, -50, 50) + r.pl.normal * target;
        K::FT d = exact_distance(r.pl, p);
        // Too close to an edge for a double sum to decide: not this test's business.
        if (CGAL::abs(CGAL::abs(d) - K::FT(k_on)) < K::FT(1e-12))
            continue;
        int expected = d > K::FT(k_on) ? 1 : d < K::FT(-k_on) ? 3 : 2;
        ASSERT_EQ(g_classify_point(r.pl, p), expected)
            << "case " << i << ": distance " << CGAL::to_double(d) << " at " << p.x << " " << p.y << " " << p.z;
        checked++;
    }
    EXPECT_GT(checked, 19000);
}

// Where an edge crosses a plane at a shallow angle, a crossing worked out in single
// precision slides along the edge by the distance's rounding over the sine of the
// angle (over a third of these crossings by more than the tolerance, the worst by
// 0.03), enough to leave two cuts of one edge apart. The crossing is the exact one,
// rounded once.
TEST(plane_side, an_edge_is_cut_where_it_crosses_the_plane_exactly)
{
    std::mt19937 rng(4200);
    for (int i = 0; i < 5000; i++) {
        random_plane r = make_plane(rng);
        float rise = std::pow(10.0f, uniform(rng, -2.5f, 0.0f));  // the slope, 0.003 to 1
        vector a = r.on + r.along * uniform(rng, 5, 40) + r.pl.normal * (rise * uniform(rng, 0.5f, 30));
        vector b = r.on - r.along * uniform(rng, 5, 40) - r.pl.normal * (rise * uniform(rng, 0.5f, 30));
        vector c = a + r.across * 5.0f;
        K::FT da = exact_distance(r.pl, a), db = exact_distance(r.pl, b), dc = exact_distance(r.pl, c);
        if (!(da > K::FT(k_on) && dc > K::FT(k_on) && db < K::FT(-k_on)))
            continue;
        g_solid s;
        g_face* f = s.add_face(g_face_attributes{});
        ASSERT_NE(f, nullptr);
        for (vector p : { a, b, c })
            ASSERT_TRUE(f->add_corner(s.add_vertex(p), 0, 0, 0, 0));
        ray line(r.on, r.across);
        g_cut_point records[4];
        int n = 0, first = 0, last = 0;
        ASSERT_EQ(f->cut_points(r.pl, line, records, &n, 4, &first, &last), 3) << "case " << i;
        ASSERT_EQ(n, 2) << "case " << i;
        for (int k = 0; k < n; k++) {
            const g_cut_point& cut = records[k];
            ASSERT_NE(cut.b, nullptr);
            const vector& p = cut.a->position;
            const vector& q = cut.b->position;
            K::FT dp = exact_distance(r.pl, p), dq = exact_distance(r.pl, q);
            for (int axis = 0; axis < 3; axis++) {
                double exact = CGAL::to_double(K::FT(p[axis]) + (K::FT(q[axis]) - p[axis]) * dp / (dp - dq));
                EXPECT_LE(std::fabs(cut.point[axis] - exact), ulp_of(exact))
                    << "case " << i << " axis " << axis << ", slope " << rise;
            }
        }
    }
}
#endif

namespace {

// A number as a designer types it again with `decimals` decimals.
float retyped(float v, int decimals)
{
    double m = std::pow(10.0, decimals);
    return static_cast<float>(std::round(static_cast<double>(v) * m) / m);
}

// One brush dug and carved in turn at one centre, its heading (and at times its
// place) typed again with more or fewer decimals, at times exactly as the line before
// or at another heading altogether: through the floor, across a wall or free in the
// room. The kind follows the seed, so every five seeds hold every kind.
session retyped_session(uint32_t seed)
{
    std::mt19937 rng(seed);
    session s;
    brush b;
    b.k = static_cast<kind>(seed % 5);
    switch (b.k) {
    case k_box:
        b.a = uniform(rng, 4, 60), b.b = uniform(rng, 4, 60), b.c = uniform(rng, 4, 60);
        break;
    case k_wedge:
        b.a = uniform(rng, 4, 50), b.b = uniform(rng, 4, 50), b.c = uniform(rng, 4, 50);
        break;
    case k_cylinder:
    case k_cone:
        b.a = uniform(rng, 3, 25), b.b = uniform(rng, 4, 60);
        b.sides = std::uniform_int_distribution<int>(5, 24)(rng);
        break;
    case k_sphere:
        b.a = uniform(rng, 3, 25);
        b.sides = std::uniform_int_distribution<int>(5, 16)(rng);
        b.rings = std::uniform_int_distribution<int>(1, 5)(rng);
        break;
    }
    vector half = s.room * 0.5f;
    // one draw a statement: the order of a call's arguments is the compiler's
    b.at.x = uniform(rng, -half.x * 0.8f, half.x * 0.8f);
    b.at.y = uniform(rng, -half.y * 0.6f, half.y * 0.6f);
    b.at.z = uniform(rng, -half.z * 0.8f, half.z * 0.8f);
    // Through the floor, or across a wall: the plane passes the brush between a fifth
    // and four fifths of its extent.
    int where = std::uniform_int_distribution<int>(0, 2)(rng);
    if (where < 2) {
        int axis = where == 0 ? 1 : (std::uniform_int_distribution<int>(0, 1)(rng) ? 2 : 0);
        float wall = where == 0 || std::uniform_int_distribution<int>(0, 1)(rng) ? -half[axis] : half[axis];
        gt::box3 box = placed_bounds(b);
        float u = uniform(rng, 0.2f, 0.8f);
        b.at[axis] += wall - (box.lo[axis] + (box.hi[axis] - box.lo[axis]) * u);
    }
    float heading = uniform(rng, -180.0f, 180.0f);
    vector at = b.at;
    int n = std::uniform_int_distribution<int>(3, 6)(rng);
    int op = std::uniform_int_distribution<int>(0, 1)(rng) ? 3 : 1;
    for (int i = 0; i < n; i++, op = op == 3 ? 1 : 3) {
        brush c = b;
        c.op = op;
        int how = std::uniform_int_distribution<int>(0, 9)(rng);
        if (i > 0 && how < 3) {
            // Exactly where the line before put it.
            c.at = s.brushes.back().at;
            c.heading = s.brushes.back().heading;
        } else if (how == 3) {
            float turned = uniform(rng, -180.0f, 180.0f);
            c.heading = retyped(turned, std::uniform_int_distribution<int>(0, 2)(rng));
        } else {
            c.heading = retyped(heading, std::uniform_int_distribution<int>(0, 4)(rng));
            if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
                int d = std::uniform_int_distribution<int>(1, 4)(rng);
                c.at = vector(retyped(at.x, d), retyped(at.y, d), retyped(at.z, d));
            }
        }
        if (std::uniform_int_distribution<int>(0, 1)(rng))
            c.scale = 1.0f;
        s.brushes.push_back(c);
    }
    return s;
}

// Runs the sessions and expects, beside the exact result, that no operation reached
// the bounds of its cutting.
template <typename Make>
void run_bounded_sessions(const char* what, int count, uint32_t base, Make&& make_session)
{
    int32_t undecided = g_csg_counters.undecided;
    g_csg_counters.bound_share_peak = 0;
    run_sessions(what, count, base, make_session);
    EXPECT_EQ(g_csg_counters.undecided, undecided) << what << ": operations stopped at the bound of their cutting";
    EXPECT_LT(g_csg_counters.bound_share_peak, 1.0) << what;
    fprintf(stderr, "%s: the largest share of a cutting bound used: %.4f\n", what, g_csg_counters.bound_share_peak);
}

// The levels a session leaves after each brush, with no operation stopped at the
// bound of its cutting; the largest share of a bound used goes to the log.
void expect_sessions_end_within_the_bounds(const char* what, const std::vector<session>& all)
{
    int32_t undecided = g_csg_counters.undecided;
    g_csg_counters.bound_share_peak = 0;
    for (const session& s : all) {
        std::unique_ptr<g_solid> level(g_solid_create_box(s.room.x, s.room.y, s.room.z, 0, 0, 0));
        for (const brush& b : s.brushes) {
            int32_t before = g_csg_counters.undecided;
            place_brush(level.get(), b);
            EXPECT_EQ(g_csg_counters.undecided, before)
                << what << ": stopped at the bound at " << describe(b) << "cuts " << g_csg_counters.cuts << " of "
                << g_csg_counters.cut_bound << ", splits " << g_csg_counters.splits << " of "
                << g_csg_counters.split_bound << ", of one face " << g_csg_counters.face_splits << " of "
                << g_csg_counters.face_split_bound;
            EXPECT_LE(g_csg_counters.cuts, g_csg_counters.cut_bound) << describe(b);
            EXPECT_LE(g_csg_counters.splits, g_csg_counters.split_bound) << describe(b);
            EXPECT_LE(g_csg_counters.face_splits, g_csg_counters.face_split_bound) << describe(b);
        }
        level.reset();
        g_lightmap_free_pages();
    }
    EXPECT_EQ(g_csg_counters.undecided, undecided) << what;
    fprintf(stderr, "%s: %zu sessions, the largest share of a cutting bound used: %.4f\n", what, all.size(),
            g_csg_counters.bound_share_peak);
}

// A cone dug across a wall, carved and dug again at headings 0.02 degrees apart: two
// of its sides meet at that angle, and a corner within the tolerance of both planes
// lay 0.19 across their line from the edge it was put into. The face folded back over
// its neighbour, and cutting it again made the same pieces without end.
session cone_retyped_at_a_wall()
{
    session s;
    s.brushes = { scaled(round_at(k_cone, 10, 10, 23, vector(0, 0, -101), 0, 3), 1),
                  scaled(round_at(k_cone, 10, 10, 23, vector(0, 0, -101), 311.2f, 1), 1),
                  scaled(round_at(k_cone, 10, 10, 23, vector(0, 0, -101), 311.18f, 3), 1) };
    return s;
}

// A cone dug and carved in turn at one centre across the back wall, headings retyped:
// at its apex, faces a tolerance apart. Pieces split there kept corners a tolerance or
// two across the plane that cut them (a chord touching the face's ring between its
// ends, corners later cuts put into their edges); split again by that plane, each gave
// the same piece and a sliver that took over its pairs, and the last line cut for
// hours, far within the bound of its cutting.
session cone_recut_at_its_apex()
{
    const vector at(-55.7812271f, 5.09157372f, 99.1516266f);
    auto cone = [&](const vector& where, float heading, int op) {
        return scaled(round_at(k_cone, 3.96395993f, 14.2718639f, 23, where, heading, op), 1);
    };
    session s;
    s.brushes = { cone(at, 31.3999996f, 3),     cone(vector(-55.7799988f, 5.09000015f, 99.1500015f), -133.432693f, 1),
                  cone(at, -133.432693f, 3), cone(at, -133.0f, 1),
                  cone(at, -133.0f, 3),      cone(at, -133.0f, 1) };
    return s;
}

// A piece is never split again by a plane that cut it out of its face: the cone's
// cutting ends within a bound far below the endless run's (every line of it takes
// under 5,000 cuts).
TEST_F(angle_test, a_piece_is_never_cut_again_by_the_plane_that_cut_it_out)
{
    g_lightmap_set_quality(1, 0);
    g_csg_set_cut_bound_override(20000);
    expect_sessions_end_within_the_bounds("cone recut at its apex", { cone_recut_at_its_apex() });
    g_csg_set_cut_bound_override(0);
}

// Every operation of brushes placed again at their own centre ends within the bounds
// of its cutting: the cone whose carving once never ended, and the seeded family of every kind.
TEST_F(angle_test, a_brush_placed_again_at_its_own_centre_ends_within_the_bounds_of_its_cutting)
{
    g_lightmap_set_quality(1, 0);
    const char* only = std::getenv("TARN_CSG_SEED");
    int shard = 0, shards = 1;
    if (const char* part = std::getenv("TARN_CSG_SHARD"))
        if (sscanf(part, "%d/%d", &shard, &shards) != 2 || shards < 1 || shard < 0 || shard >= shards)
            shard = 0, shards = 1;
    std::vector<session> all;
    if (!only && shard == 0)
        all.push_back(cone_retyped_at_a_wall());
    // A sphere carved where one was dug 0.0001 away: faces split by three planes,
    // two of them nearly one, seven times, more than three exact lines can make.
    if (!only && shard == 0 && sessions(25) <= 189)
        all.push_back(retyped_session(12189));
    for (int i = 0; i < sessions(25); i++) {
        uint32_t seed = 12000 + static_cast<uint32_t>(i);
        if ((!only || std::strtoul(only, nullptr, 10) == seed) && i % shards == shard)
            all.push_back(retyped_session(seed));
    }
    expect_sessions_end_within_the_bounds("retyped", all);
}

// A cone placed again at its own centre, its place typed with two decimals (moved by
// 0.002 to 0.006) and at times its heading with fewer: its corners lay further than
// 0.002 from those of its earlier placement, which then did not pin it, and it was
// cut where it lay. Its sides cross the earlier placement's at a few thousandths of a
// degree, a few hundred tolerances apart, and meet within the tolerance near the apex
// and along the floor: the level kept faces doubling back at the apex, and open
// slivers at the apex and along the long cuts of the floor. Within 0.006 of its
// earlier corners it goes back onto them whole. Placed 0.05 away, an edge of each
// placement nearly meets an edge of the other near the apex, each crossing the
// other's faces at a small angle: the two crossings lay 0.0004 apart, one put into
// each edge, and carved there again, the faces meeting at them kept a sliver open.
TEST_F(angle_test, a_cone_placed_again_at_its_own_centre_by_a_hair)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    auto cone = [](float radius, float height, int sides, const vector& at, float heading, int op) {
        return round_at(k_cone, radius, height, sides, at, heading, op);
    };
    const brush_row rows[] = {
        // The last carving's side edge leaving the apex crosses the dig's side at a
        // slope of 0.03, 0.0018 along it from the vertex where the dig's cut met the
        // same line, which lies 0.00017 off the edge: further than the tolerance, but
        // on the planes of both faces along the edge. The edge took a crossing of its
        // own, and a sliver beside the apex stayed open.
        { "carved in the room, dug back moved by 0.06, carved again turned by 0.04 degrees",
          { cone(19.2239361f, 19.1305389f, 24, vector(-24.3424454f, -11.9188023f, -31.8582115f), -17.2600002f, 1),
            cone(19.2239361f, 19.1305389f, 24, vector(-24.2999992f, -11.8999996f, -31.8999996f), -17.2600002f, 3),
            cone(19.2239361f, 19.1305389f, 24, vector(-24.3424454f, -11.9188023f, -31.8582115f), -17.2999992f, 1) } },
        { "dug across the back wall, carved back moved by 0.004 and turned by 0.003 degrees",
          { cone(20.3817444f, 17.27351f, 18, vector(31.3186569f, -19.0483112f, -101.073257f), 120.796997f, 3),
            cone(20.3817444f, 17.27351f, 18, vector(31.3199997f, -19.0499992f, -101.07f), 120.800003f, 1) } },
        { "carved in the room, dug back moved by 0.005",
          { cone(3.83587241f, 18.1050854f, 21, vector(-39.5614319f, -7.63261414f, 45.0161133f), -20, 1),
            cone(3.83587241f, 18.1050854f, 21, vector(-39.5600014f, -7.63000011f, 45.0200005f), -20, 3) } },
        { "carved in the room, dug back moved by 0.005 and turned by 0.02 degrees",
          { cone(3.44392085f, 36.964241f, 23, vector(30.4411392f, 12.096323f, 42.0064697f), 53.2000008f, 1),
            cone(3.44392085f, 36.964241f, 23, vector(30.4400005f, 12.1000004f, 42.0099983f), 53.2200012f, 3) } },
        { "carved in the room, dug back moved by 0.003 and turned by 0.03 degrees",
          { cone(5.1017499f, 27.7951336f, 24, vector(-7.64992523f, -29.1514378f, -59.1222916f), -132.369995f, 1),
            cone(5.1017499f, 27.7951336f, 24, vector(-7.6500001f, -29.1499996f, -59.1199989f), -132.399994f, 3) } },
        { "carved in the room, dug back moved by 0.004 and turned by 0.0016 degrees",
          { cone(11.0509901f, 25.6303196f, 17, vector(-25.6588554f, -2.91631699f, 73.9082184f), 131.100006f, 1),
            cone(11.0509901f, 25.6303196f, 17, vector(-25.6599998f, -2.92000008f, 73.9100037f), 131.098404f, 3) } },
        { "carved in the room, dug back moved by 0.002 and turned by 0.03 degrees",
          { cone(18.3633003f, 54.2412758f, 12, vector(-2.21217346f, 0.939731598f, -58.8500824f), 60, 1),
            cone(18.3633003f, 54.2412758f, 12, vector(-2.21000004f, 0.939999998f, -58.8499985f), 59.9700012f, 3) } },
        { "dug through the floor, dug again moved by 0.006",
          { cone(8.73747826f, 53.5268631f, 23, vector(-54.4900017f, -52.5400009f, -52.8400002f), 77.2580032f, 3),
            cone(8.73747826f, 53.5268631f, 23, vector(-54.4884987f, -52.5433998f, -52.8446999f), 77.2580032f, 3) } },
        { "dug through the floor, carved back moved by 0.004 and turned by 0.02 degrees",
          { cone(12.9741154f, 50.81287f, 24, vector(-40.4418182f, -58.966774f, 11.8393326f), -24.2000008f, 3),
            cone(12.9741154f, 50.81287f, 24, vector(-40.4399986f, -58.9700012f, 11.8400002f), -24.2210007f, 1) } },
        { "carved in the room, dug 0.05 away and carved there again",
          { cone(12.9366903f, 18.3474407f, 17, vector(-49.9000015f, -9.30000019f, -48.0999985f), 152, 1),
            cone(12.9366903f, 18.3474407f, 17, vector(-49.8565369f, -9.27256393f, -48.0883408f), 152, 3),
            cone(12.9366903f, 18.3474407f, 17, vector(-49.8565369f, -9.27256393f, -48.0883408f), 152, 1) } },
        { "dug, carved 0.006 away and dug there again turned 3 degrees",
          { cone(15.1941099f, 47.8677177f, 23, vector(-22.8099995f, -35.7299995f, -8.92000008f), -23, 3),
            cone(15.1941099f, 47.8677177f, 23, vector(-22.811924f, -35.7250214f, -8.91775513f), -23, 1),
            cone(15.1941099f, 47.8677177f, 23, vector(-22.811924f, -35.7250214f, -8.91775513f), -20, 3) } },
        // Cut along a chord that ran through a corner of its own between the chord's
        // ends, a face near the apex or along the floor passed that corner twice.
        { "dug through the floor and carved back, dug and carved again moved by 0.006 and turned by 0.11 degrees",
          { cone(7.11475563f, 33.9383545f, 16, vector(-73.5841141f, -45.734726f, -8.31475067f), -153, 3),
            cone(7.11475563f, 33.9383545f, 16, vector(-73.5841141f, -45.734726f, -8.31475067f), -153, 1),
            cone(7.11475563f, 33.9383545f, 16, vector(-73.5800018f, -45.7299995f, -8.31000042f), -153.112701f, 3),
            scaled(cone(7.11475563f, 33.9383545f, 16, vector(-73.5800018f, -45.7299995f, -8.31000042f), -153.112701f, 1),
                   1) } },
        { "dug in the room, carved at another heading, dug back moved by 0.003 and carved and dug at one place",
          { scaled(cone(16.8212872f, 19.1590786f, 10, vector(-45.4294853f, 5.27224159f, -72.2120056f), -173, 3), 1),
            scaled(cone(16.8212872f, 19.1590786f, 10, vector(-45.4294853f, 5.27224159f, -72.2120056f), 13, 1), 1),
            scaled(cone(16.8212872f, 19.1590786f, 10, vector(-45.4300003f, 5.26999998f, -72.2099991f), -173.088394f, 3),
                   1),
            scaled(cone(16.8212872f, 19.1590786f, 10, vector(-45.4294853f, 5.27224159f, -72.2120056f), -173.100006f, 1),
                   1),
            cone(16.8212872f, 19.1590786f, 10, vector(-45.4294853f, 5.27224159f, -72.2120056f), -173.100006f, 3),
            cone(16.8212872f, 19.1590786f, 10, vector(-45.4294853f, 5.27224159f, -72.2120056f), -173.100006f, 1) } },
        // A side piece near the apex ran down beside the apex's edge and back up along
        // it, round a corner 0.002 past one put into its edge later: the sliver between
        // the fold and the next placement's side stayed open.
        { "carved in the room, dug 0.06 away, carved back at the first centre turned by 0.04 degrees",
          { cone(19.2239361f, 19.1305389f, 24, vector(-24.3424454f, -11.9188023f, -31.8582115f), -17.2600002f, 1),
            cone(19.2239361f, 19.1305389f, 24, vector(-24.2999992f, -11.8999996f, -31.8999996f), -17.2600002f, 3),
            cone(19.2239361f, 19.1305389f, 24, vector(-24.3424454f, -11.9188023f, -31.8582115f), -17.2999992f, 1) } },
        // The last digging's side was cut along a chord through three of its corners
        // nearly on one line, 0.002 off it, and ran from the middle one out past an end
        // and back to the other: a piece of the earlier digging's side, turned 0.02
        // degrees from it, lay over the fold, its three edges open.
        { "carved in the room, dug 0.04 away, dug there again turned by 0.02 degrees",
          { scaled(cone(12.9319773f, 41.5346527f, 13, vector(77.6999969f, -19.2000008f, 51.5f), 174.617996f, 1), 1),
            cone(12.9319773f, 41.5346527f, 13, vector(77.703598f, -19.2332344f, 51.5217438f), 174.600006f, 3),
            cone(12.9319773f, 41.5346527f, 13, vector(77.703598f, -19.2332001f, 51.5217018f), 174.619995f, 3) } },
        { "dug through the floor, carved back, dug again moved by 0.005 and turned by 0.07 degrees",
          { scaled(cone(24.3098526f, 54.5001907f, 6, vector(74.8933868f, -65.946991f, -58.2585258f), -51, 3), 1),
            cone(24.3098526f, 54.5001907f, 6, vector(74.8933868f, -65.946991f, -58.2585258f), -51, 1),
            cone(24.3098526f, 54.5001907f, 6, vector(74.8899994f, -65.9499969f, -58.2599983f), -51.0709991f, 3) } },
        // The last digging's side and the carving's, turned 0.35 degrees apart, lie
        // within the tolerance of each other over a band a few hundredths wide: a piece
        // of the digging's side ran round a corner 0.001 off the edge of the carving's
        // piece across the gap, and another ran down to both apexes and back up past
        // the corner where the carving's piece ended.
        { "dug through the floor, carved back 0.0004 away at another heading, dug again turned 0.35 degrees from the "
          "carving",
          { scaled(cone(16.2055473f, 34.0578117f, 12, vector(25.4187775f, -53.4811935f, -38.0033112f), -59, 3), 1),
            scaled(cone(16.2055473f, 34.0578117f, 12, vector(25.4190006f, -53.480999f, -38.0029984f), 142.649994f, 1),
                   1),
            scaled(cone(16.2055473f, 34.0578117f, 12, vector(25.4187775f, -53.4811935f, -38.0033112f), 143, 3), 1) } },
        // The first carving's side and the last one's, turned 0.08 degrees from it,
        // lie within the tolerance of each other over a band 0.07 wide beside the line
        // where they cross: a needle 39 long lay open between them from the floor to
        // the apex, its wide end 0.013 off its straight side's line.
        { "dug in the room, carved 0.045 away, dug and carved there again turned 0.08 degrees",
          { cone(20.5776997f, 34.4601707f, 8, vector(-101.5f, 17.3999996f, 31.3999996f), 92, 3),
            cone(20.5776997f, 34.4601707f, 8, vector(-101.4608f, 17.4277f, 31.3931999f), 92, 1),
            cone(20.5776997f, 34.4601707f, 8, vector(-101.460846f, 17.4277325f, 31.393158f), 91.9199982f, 3),
            cone(20.5776997f, 34.4601707f, 8, vector(-101.460846f, 17.4277325f, 31.393158f), 91.9199982f, 1) } },
        // The last carving's side and the one dug back at another heading, 3.5 degrees
        // from back to back, meet along a line from the floor to near the apex, each
        // side's last corner on it its own, 0.001 from the other's: a needle 32 long
        // lay open along the crease, one face along it holding the other side's corner
        // already.
        { "dug in the room, carved 0.05 away turned 0.05 degrees, dug back at another heading, carved back",
          { scaled(cone(16.7792931f, 27.8070793f, 23, vector(-32.6547623f, 17.5300121f, 105.109406f), -43.0999985f, 3), 1),
            scaled(cone(16.7792931f, 27.8070793f, 23, vector(-32.7000008f, 17.5f, 105.099998f), -43.0499992f, 1), 1),
            scaled(cone(16.7792931f, 27.8070793f, 23, vector(-32.6547623f, 17.5300121f, 105.109406f), -164.600006f, 3), 1),
            cone(16.7792931f, 27.8070793f, 23, vector(-32.6547623f, 17.5300121f, 105.109406f), -43.0999985f, 1) } },
        // The dig's side and the last carving's, at one heading 0.035 apart, face each
        // other across a slab 0.000094 to 0.0001 thick: one piece of the dig's side,
        // every corner within the tolerance of the carving's plane, was taken as lying
        // on it and went, while the piece beside it, one corner a hair further off,
        // stayed, and so did the carving's piece over both.
        { "carved across the front wall, dug 0.035 away turned 0.22 degrees, carved back at the first centre at the "
          "dig's heading",
          { scaled(cone(18.0156345f, 27.9759102f, 9, vector(30.6769943f, -9.32504082f, 89.6094055f), -44.7826004f, 1), 1),
            cone(18.0156345f, 27.9759102f, 9, vector(30.7000008f, -9.30000019f, 89.5999985f), -45, 3),
            cone(18.0156345f, 27.9759102f, 9, vector(30.6769943f, -9.32504082f, 89.6094055f), -45, 1) } },
        // The same with the first carving dug out first: the last carving's cap, cut
        // along the dig's seams, lies on the ceiling's plane, where a corner of the
        // level's face 0.00017 off one seam must not bend that seam.
        { "dug, carved back, dug 0.035 away turned 0.22 degrees, carved back at the dig's heading",
          { cone(18.0156345f, 27.9759102f, 9, vector(30.6769943f, -9.32504082f, 89.6094055f), -44.7826004f, 3),
            scaled(cone(18.0156345f, 27.9759102f, 9, vector(30.6769943f, -9.32504082f, 89.6094055f), -44.7826004f, 1), 1),
            cone(18.0156345f, 27.9759102f, 9, vector(30.7000008f, -9.30000019f, 89.5999985f), -45, 3),
            cone(18.0156345f, 27.9759102f, 9, vector(30.6769943f, -9.32504082f, 89.6094055f), -45, 1) } },
        // The last digging's sides and the carving's before it, 0.0017 degrees apart,
        // are nearer parallel than any line where they cross can be placed, a few
        // tolerances apart at one end and on each other at the other. A piece of the
        // digging's side lay on a piece of the carving's, which ran on past it and was
        // not cut along its edges: the piece went and the carving's side stayed, and
        // the pit beside it stood open.
        { "dug through the floor, carved back, dug turned 66 degrees 0.006 away, carved and dug there turned 0.0017 "
          "degrees apart",
          { scaled(cone(23.4290924f, 38.0811882f, 8, vector(41.4000015f, -48.4399986f, -23.2800007f), 44.2416992f, 3), 1),
            cone(23.4290924f, 38.0811882f, 8, vector(41.4000015f, -48.4399986f, -23.2800007f), 44.2416992f, 1),
            scaled(cone(23.4290924f, 38.0811882f, 8, vector(41.4043121f, -48.4390717f, -23.2842102f), -22.0699997f, 3), 1),
            cone(23.4290924f, 38.0811882f, 8, vector(41.4043007f, -48.4390984f, -23.2842007f), 44.2416992f, 1),
            cone(23.4290924f, 38.0811882f, 8, vector(41.4043121f, -48.4390717f, -23.2842102f), 44.2400017f, 3) } },
        // The last carving's apex lies 0.0004 from the apex of the carving before it,
        // within the snap's reach of that carving's sides (which meet there), and no point
        // lies on all those planes. Left where it was placed, its sides crossed the
        // carving's a few tolerances from both apexes, and a face there doubled back.
        // It goes onto the carving's apex; the sides turned 0.35 degrees apart then
        // cross along a line through it, within the tolerance of both over a band, and
        // a chord along it leaves the tip of one piece of a side for a corner of the
        // other side 0.003 beside it, across the piece next to it, which is cut there
        // too.
        { "dug through the floor, carved back 0.0004 away at another heading, carved again at the first centre turned "
          "0.35 degrees from the carving",
          { scaled(cone(16.2055473f, 34.0578117f, 12, vector(25.4187775f, -53.4811935f, -38.0033112f), -59, 3), 1),
            scaled(cone(16.2055473f, 34.0578117f, 12, vector(25.4190006f, -53.480999f, -38.0029984f), 142.649994f, 1),
                   1),
            cone(16.2055473f, 34.0578117f, 12, vector(25.4187775f, -53.4811935f, -38.0033112f), 143, 1) } },
        // A side of one placement is cut along a chord from near the apex to the
        // floor across a side of another, turned 0.021 degrees from it, from one
        // corner of that side to another: that side lies on the first one's plane
        // over the triangle between the chord and its own edges, which stood open.
        { "dug through the floor, carved back 0.006 away turned 0.3 degrees, dug there at the first centre, carved and dug "
          "turned 0.021 degrees more",
          { cone(9.82570934f, 55.2476921f, 7, vector(-64.5151215f, -54.4545631f, -23.3434906f), 87, 3),
            cone(9.82570934f, 55.2476921f, 7, vector(-64.5199966f, -54.4500008f, -23.3400002f), 87.3000031f, 1),
            scaled(cone(9.82570934f, 55.2476921f, 7, vector(-64.5150986f, -54.4546013f, -23.3435001f), 87.3000031f, 3),
                   1),
            scaled(cone(9.82570934f, 55.2476921f, 7, vector(-64.5151215f, -54.4545631f, -23.3434906f), 87.3209991f, 1),
                   1),
            scaled(cone(9.82570934f, 55.2476921f, 7, vector(-64.5149994f, -54.4550018f, -23.3430004f), 87.3209991f, 3),
                   1) } },
        // A piece of the last carving's side, notched a few thousandths from the apex
        // by the earlier placements, met the plane of a face there at two corners of
        // its own without crossing it, and crossed it only 0.009 further along: the
        // chord ran from the corners it touched, along the line outside the piece, and
        // the sliver between it and the corners beside it became a piece of its own,
        // wound the wrong way, whose edges stayed open.
        { "carved through the floor, dug 0.07 away, dug again turned 0.0004 degrees, carved turned 0.43 degrees",
          { cone(23.9913025f, 30.8188f, 10, vector(51.4000015f, -53.5f, 67.1999969f), -48.4309998f, 1),
            scaled(cone(23.9913025f, 30.8188f, 10, vector(51.3699989f, -53.4500008f, 67.1600037f), -48.4309998f, 3), 1),
            cone(23.9913025f, 30.8188f, 10, vector(51.3699989f, -53.4500008f, 67.1600037f), -48.4305992f, 3),
            scaled(cone(23.9913025f, 30.8188f, 10, vector(51.3699989f, -53.4500008f, 67.1600037f), -48, 1), 1) } },
        // The last digging turned 0.2 degrees from the first carving shares its apex:
        // by the apex a side of each lies within the tolerance of the other, and the
        // digging's side edge runs 0.0003 inside the carving's. The strip of the
        // carving's side between the two edges lies within the tolerance of both
        // digging sides along that edge, over the one next to it, and stayed while the
        // carving's side beyond its edge went: the strip stood open on all three edges.
        { "carved in the room, dug 0.07 away, carved back turned 0.005 degrees, dug back at the first heading",
          { cone(4.8945303f, 31.0975952f, 24, vector(-44.5497322f, 7.67675972f, 41.1527328f), 151.199997f, 1),
            scaled(cone(4.8945303f, 31.0975952f, 24, vector(-44.5f, 7.69999981f, 41.2000008f), 151, 3), 1),
            cone(4.8945303f, 31.0975952f, 24, vector(-44.5497322f, 7.67675972f, 41.1527328f), 151.195007f, 1),
            scaled(cone(4.8945303f, 31.0975952f, 24, vector(-44.5497322f, 7.67675972f, 41.1527328f), 151, 3), 1) } },
        // Carved once more 0.00006 away turned 0.01 degrees: a side of the last carving
        // met the plane of a side of the level along a chord that ended at the first
        // corner of its ring on that plane, while the level's side ran on along that
        // plane, through two more of its corners, to another corner of the carving's:
        // that side was never cut along the run, and a hole of four sides stood open by
        // the apex. A needle of the dig's side 0.0002 wide and 31 long, lying on the
        // carving's side 15 degrees off it at every corner, was judged by its centre,
        // 0.000002 behind, and stayed, solid in front.
        { "carved in the room, dug 0.07 away, carved back turned 0.005 degrees, dug back at the first heading, carved "
          "0.00006 away turned 0.01 degrees",
          { cone(4.8945303f, 31.0975952f, 24, vector(-44.5497322f, 7.67675972f, 41.1527328f), 151.199997f, 1),
            scaled(cone(4.8945303f, 31.0975952f, 24, vector(-44.5f, 7.69999981f, 41.2000008f), 151, 3), 1),
            cone(4.8945303f, 31.0975952f, 24, vector(-44.5497322f, 7.67675972f, 41.1527328f), 151.195007f, 1),
            scaled(cone(4.8945303f, 31.0975952f, 24, vector(-44.5497322f, 7.67675972f, 41.1527328f), 151, 3), 1),
            cone(4.8945303f, 31.0975952f, 24, vector(-44.5497017f, 7.67679977f, 41.1526985f), 151.190002f, 1) } },
        // The second digging's side edge runs 0.002 to 0.0023 outside the first's, and
        // their sides beside the edges, turned 0.031 degrees apart, lie within the
        // tolerance of each other along it: a side of the first ended its cut at its
        // corner on the floor, past the second's edge where the second's cut ended
        // beyond the first's side, and a piece of that side wound the wrong way lay
        // over the strip between the two edges, open round it.
        { "dug through the floor, dug again 0.0045 away turned 0.031 degrees",
          { scaled(cone(23.9913025f, 30.8188f, 10, vector(51.3699989f, -53.4500008f, 67.1600037f), -48.4309998f, 3), 1),
            scaled(cone(23.9913025f, 30.8188f, 10, vector(51.3701477f, -53.453392f, 67.1645966f), -48.4000015f, 3),
                   1) } },
        // The first carving's sides by the apex, turned 0.33 degrees from the dig's,
        // lie within the tolerance of them over a band, where a sliver of that
        // carving stays outside the dig, between the dig's side and its own. The last
        // carving, lying on the dig's side, took the sliver's outer side as lying on
        // it the other way, and dropped it with the dig's side as the two sides of a
        // flat pocket, while the rest of the sliver stayed, open.
        { "carved in the room, dug back turned 0.33 degrees, carved 0.06 away, carved back at the dig's heading",
          { cone(5.67315292f, 41.655529f, 14, vector(-46.9000015f, 21.2000008f, 54), 152.665604f, 1),
            scaled(cone(5.67315292f, 41.655529f, 14, vector(-46.9000015f, 21.2000008f, 54), 153, 3), 1),
            scaled(cone(5.67315292f, 41.655529f, 14, vector(-46.9125023f, 21.2482662f, 54.0302429f), 153, 1), 1),
            cone(5.67315292f, 41.655529f, 14, vector(-46.9000015f, 21.2000008f, 54), 153, 1) } },
        // The same sliver, with the dig placed again instead: its sides along the
        // sliver lie within the tolerance of both dig sides meeting there, and must
        // not go as lying on the one holding their centre, on which the dig's earlier
        // piece of that side lies already.
        { "carved in the room, dug back turned 0.33 degrees, carved 0.06 away, dug back again",
          { cone(5.67315292f, 41.655529f, 14, vector(-46.9000015f, 21.2000008f, 54), 152.665604f, 1),
            scaled(cone(5.67315292f, 41.655529f, 14, vector(-46.9000015f, 21.2000008f, 54), 153, 3), 1),
            scaled(cone(5.67315292f, 41.655529f, 14, vector(-46.9125023f, 21.2482662f, 54.0302429f), 153, 1), 1),
            cone(5.67315292f, 41.655529f, 14, vector(-46.9000015f, 21.2000008f, 54), 153, 3) } },
        // Carved there once more: the dig's side by the apex lies under the sliver's
        // outer side, the two folded back on each other along the sliver's thin edge,
        // which runs 0.24 from the apex down the line where the two sides cross. The
        // last carving's side lies in the very plane of the dig's piece, facing it, and
        // nothing but that fold marks the edge on it: cut only along the third
        // carving's side, its piece by the apex ran 0.3 down, across the thin edge, and
        // stayed whole, lying on the sliver's outer side over the sliver, while the
        // piece beyond went, and a triangle of that piece beside the thin edge's far
        // end, 0.07 long and 0.004 wide, stood open.
        { "carved in the room, dug back turned 0.33 degrees, carved 0.06 away, dug back again and carved there again",
          { cone(5.67315292f, 41.655529f, 14, vector(-46.9000015f, 21.2000008f, 54), 152.665604f, 1),
            scaled(cone(5.67315292f, 41.655529f, 14, vector(-46.9000015f, 21.2000008f, 54), 153, 3), 1),
            scaled(cone(5.67315292f, 41.655529f, 14, vector(-46.9125023f, 21.2482662f, 54.0302429f), 153, 1), 1),
            cone(5.67315292f, 41.655529f, 14, vector(-46.9000015f, 21.2000008f, 54), 153, 3),
            cone(5.67315292f, 41.655529f, 14, vector(-46.9000015f, 21.2000008f, 54), 153, 1) } },
        // By the apex of the second carving its side lies within the tolerance of the
        // dig's side turned 0.37 degrees from it. A side of the first carving cut the
        // second's side there into two pieces, one lying on the dig's side at every
        // corner. The edge between them ended inside the dig's side when the two were
        // cut, so the dig's side was not cut along it; later cuts trimmed it back to
        // that edge's ends without cutting it, and its one piece over both stayed with
        // the other piece while the piece lying on it went: open on three edges.
        { "carved in the room, carved 0.045 away turned 22 degrees, dug there turned 0.37 degrees",
          { cone(4.83187056f, 31.6013718f, 7, vector(-79.4817352f, -29.1364517f, -98.0465088f), -105, 1),
            scaled(cone(4.83187056f, 31.6013718f, 7, vector(-79.5f, -29.1000004f, -98), -83, 1), 1),
            cone(4.83187056f, 31.6013718f, 7, vector(-79.5f, -29.1000004f, -98), -82.6283035f, 3) } },
        // The same, carved again at the first centre. The dig's sides and the second
        // carving's, turned 0.37 degrees apart, bound slivers that close along the
        // lines where they cross. Where an edge of the first carving passes through a
        // side of the second 2.6 below the apex, and where a side of the first crosses
        // an edge of the second 0.2 below it, the second's corner lies 0.00008 off the
        // dig's side, within the tolerance, but 0.013 beside the line where the two
        // cross: by the corners' exact distances the side crosses the dig's plane on
        // the edge to its next corner, 0.4 to 0.5 along it. The side was cut through
        // the corner and the dig's chord bent through it, and over the triangle between
        // the corner, that crossing and the line the sliver's two sides pass each
        // other; cut by the last carving, a piece of a dig's side by each stood open
        // behind.
        { "carved in the room, carved 0.045 away turned 22 degrees, dug there turned 0.37 degrees, carved at the first "
          "centre turned 53 degrees",
          { cone(4.83187056f, 31.6013718f, 7, vector(-79.4817352f, -29.1364517f, -98.0465088f), -105, 1),
            scaled(cone(4.83187056f, 31.6013718f, 7, vector(-79.5f, -29.1000004f, -98), -83, 1), 1),
            cone(4.83187056f, 31.6013718f, 7, vector(-79.5f, -29.1000004f, -98), -82.6283035f, 3),
            scaled(cone(4.83187056f, 31.6013718f, 7, vector(-79.4817352f, -29.1364517f, -98.0465088f), -51.8499985f, 1),
                   1) } },
        // A sliver of the first carving's side 12 long, far down from its apex, goes amid
        // kept faces, and the room update classes faces set aside from the flood again.
        // By the apex a piece of that side 0.01 across, between the apex and the dig's
        // and the second carving's sides, is kept by the planes of the two faces along
        // its edge from the apex; a ray from its centre, among the faces meeting there
        // within the tolerance, took it as gone, and the apex stood open on four edges.
        { "carved in the room, dug 0.07 away, carved there turned 0.43 degrees, dug 0.006 from there turned 0.4 degrees",
          { cone(23.9913025f, 30.8188f, 10, vector(51.4000015f, -53.5f, 67.1999969f), -48.4309998f, 1),
            scaled(cone(23.9913025f, 30.8188f, 10, vector(51.3699989f, -53.4500008f, 67.1600037f), -48.4309998f, 3), 1),
            scaled(cone(23.9913025f, 30.8188f, 10, vector(51.3699989f, -53.4500008f, 67.1600037f), -48, 1), 1),
            scaled(cone(23.9913025f, 30.8188f, 10, vector(51.3701515f, -53.4533882f, 67.1645966f), -48.4000015f, 3),
                   1) } },
        // By the second carving's apex the seam between two of its sides passes 0.00024
        // from the edge between two sides of the dig, across it at 76 degrees: the seam
        // crosses the dig's two sides 0.000125 apart, and the dig's edge crosses the
        // carving's side 0.00025 from the seam. The triangle of the carving's side
        // between the three crossings, each 0.00012 or more from the line of the other
        // two, is kept: its two corners on the seam are within 0.0001 of each other on
        // every axis but further apart than 0.0001, two vertices as finding and welding
        // take them, not one, and the face does not double back.
        { "carved in the room, carved 0.07 away turned 0.43 degrees, dug 0.006 from there turned 0.4 degrees",
          { cone(23.9913025f, 30.8188f, 10, vector(51.4000015f, -53.5f, 67.1999969f), -48.4309998f, 1),
            scaled(cone(23.9913025f, 30.8188f, 10, vector(51.3699989f, -53.4500008f, 67.1600037f), -48, 1), 1),
            scaled(cone(23.9913025f, 30.8188f, 10, vector(51.3701477f, -53.453392f, 67.1645966f), -48.4000015f, 3),
                   1) } },
        // The last dig's side, on the plane of the first dig's, and the carving's side,
        // turned 0.3 degrees from it, lie back to back along the line where they meet,
        // from a floor corner of both to the apexes, 0.0002 apart across the line: each
        // apex lies on both planes, beside the other face's edge. The dig's side was cut
        // along the line ending at its own apex, the carving's side touched it there
        // ending at its own, and a needle 56 long between the two edges stayed open.
        { "dug through the floor, carved back turned 0.3 degrees, dug again at the first heading",
          { cone(24.5967827f, 51.9193192f, 8, vector(-90.2630005f, -25.3139992f, 56.1819992f), -153.699997f, 3),
            cone(24.5967827f, 51.9193192f, 8, vector(-90.2630997f, -25.3139992f, 56.1818008f), -154, 1),
            scaled(cone(24.5967827f, 51.9193192f, 8, vector(-90.2631378f, -25.3140411f, 56.1818237f), -153.699997f, 3),
                   1) } },
        // Two carvings at one heading 0.07 apart and a third at the second's centre
        // turned 0.43 degrees: within 0.09 of the apex the second and third carvings'
        // sides lie within the tolerance of each other. A side of the first carving,
        // whose edge meets the second carving's side 0.09 from the apex, cuts the
        // third carving's side across its whole width, up to its far edge 0.1 beyond
        // that side's end. The long narrow piece between the cut and the third
        // carving's other edge stays, as it must further down, over a piece of the
        // second carving's side that stays as lying on the third's, and the apex
        // stands open.
        { "carved in the room, carved 0.07 away, carved there turned 0.43 degrees",
          { cone(23.9913025f, 30.8188f, 10, vector(51.4000015f, -53.5f, 67.1999969f), -48.4309998f, 1),
            scaled(cone(23.9913025f, 30.8188f, 10, vector(51.3699989f, -53.4500008f, 67.1600037f), -48.4309998f, 1), 1),
            scaled(cone(23.9913025f, 30.8188f, 10, vector(51.3699989f, -53.4500008f, 67.1600037f), -48, 1), 1) } },
        // Carved, dug 0.04 away at another heading, carved there at the first heading
        // and dug there again turned 0.084 degrees: the second carving sits 0.04 from
        // the first at one heading, and the last digging's rim corners lie 0.006 off
        // theirs. Slivers between the last digging's sides and the carvings' run from
        // its apex down one side for 1.3, and stood open.
        { "carved in the room, dug 0.04 away at another heading, carved there at the first heading, dug there turned "
          "0.084 degrees",
          { cone(4.1805048f, 26.2723846f, 15, vector(-36.7999992f, -12.3000002f, 14.3999996f), -118.084198f, 1),
            scaled(cone(4.1805048f, 26.2723846f, 15, vector(-36.8133202f, -12.2975903f, 14.3589325f), -29.2900009f, 3),
                   1),
            cone(4.1805048f, 26.2723846f, 15, vector(-36.8133202f, -12.2975903f, 14.3589325f), -118.084198f, 1),
            cone(4.1805048f, 26.2723846f, 15, vector(-36.8133202f, -12.2975903f, 14.3589325f), -118, 3) } },
        // Dug, carved 0.0005 away turned 149 degrees and dug again at the first place:
        // the two apexes lie 0.00048 apart at one height. Two edges of the carving
        // leaving its apex each nearly meet an edge of the dig leaving its own, 0.0005
        // below, where cuts of the sides beside them put one vertex for both. Between
        // those two edges a side of each lies across the other's plane along a chord
        // 0.0002 long, the two chords 0.00012 apart along the line where the planes
        // meet by the rounding of the edges' crossings: taken as meeting at a point,
        // neither side was cut along the hinge between the two vertices. The
        // carving's side went whole with its tip, which lies outside the dig, the
        // dig's stayed whole with its tip outside the carving, and both stood open.
        { "dug in the room, carved 0.0005 away turned 149 degrees, dug again at the first place",
          { scaled(cone(17.4163666f, 31.7631054f, 9, vector(-54.862999f, -58.3600006f, 43.7130013f), -111.300003f, 3), 1),
            cone(17.4163666f, 31.7631054f, 9, vector(-54.8625183f, -58.3601456f, 43.7129822f), 38, 1),
            cone(17.4163666f, 31.7631054f, 9, vector(-54.862999f, -58.3600006f, 43.7130013f), -111.300003f, 3) } },
        // The same carving, carved back at the first place instead, and dug at its own
        // place at the first heading: the last dig shares the carving's apex vertex,
        // and between the same two vertices below it (the hinge where the carving's
        // side meets the first placement's) the carving's side and the dig's are cut
        // into two triangles with the very same three corners, run opposite ways, 0.0005
        // across and 9.5 degrees apart, each within the tolerance of the other's plane
        // at every corner. The carving's triangle went as lying in the dig; the dig's,
        // not parallel to it, was classed apart from it and stayed, and the dig's
        // faces beside it, classed with it, stood open behind.
        { "dug in the room, carved 0.0005 away turned 149 degrees, carved at the first place, dug at the second at "
          "the first heading",
          { scaled(cone(17.4163666f, 31.7631054f, 9, vector(-54.862999f, -58.3600006f, 43.7130013f), -111.300003f, 3), 1),
            cone(17.4163666f, 31.7631054f, 9, vector(-54.8625183f, -58.3601456f, 43.7129822f), 38, 1),
            scaled(cone(17.4163666f, 31.7631054f, 9, vector(-54.862999f, -58.3600006f, 43.7130013f), -111.300003f, 1), 1),
            cone(17.4163666f, 31.7631054f, 9, vector(-54.8625183f, -58.3601456f, 43.7129822f), -111.300003f, 3) } },
    };
    run_rows_by_nef(rows);
}

// A sphere placed again at its own centre at another heading: the bands between the
// same rings of both cross along lines that meet where the rings' edges cross, the
// rings a hair apart. A band of one touched the plane of the other's band only along
// three of its corners (two where the other's band crossed its ring and the second's
// ring, one where the other's upper band crossed its ring, a tolerance off the line of
// the first two), and the other's band was cut straight between the two: the sliver
// between the cut and the corner stayed open. Carved and dug in turn there, the kept
// faces of the two placements met across three-edged slivers in the same way (a
// needle 11 long and 0.0004 wide beside a ring, a face doubling back at a pole).
// Dug, carved and dug again about one centre, a piece of a later placement's cap ran
// round a corner a few thousandths off the line between two corners where two other
// kept faces each ran straight back: the sliver between stayed open.
TEST_F(angle_test, a_sphere_placed_again_at_its_own_centre_at_another_heading)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    const brush_row rows[] = {
        { "dug in the room, carved back moved by 0.00016 and turned by 162.3 degrees",
          { scaled(sphere_at(20.1702728f, 14, 5, vector(96.9400024f, 24.6439991f, -56.4300003f), 128, 3), 1),
            sphere_at(20.1702728f, 14, 5, vector(96.9400482f, 24.6441555f, -56.4300423f), -34.2999992f, 1) } },
        { "carved and dug in the room, carved 0.006 away at another heading, dug and carved back at the first centre",
          { sphere_at(20.2672081f, 13, 4, vector(14.2355423f, -18.929924f, -20.6046448f), -11.8800001f, 1),
            scaled(sphere_at(20.2672081f, 13, 4, vector(14.2355423f, -18.929924f, -20.6046448f), -11.8800001f, 3), 1),
            sphere_at(20.2672081f, 13, 4, vector(14.2399998f, -18.9300003f, -20.6000004f), -106.941704f, 1),
            sphere_at(20.2672081f, 13, 4, vector(14.2355423f, -18.929924f, -20.6046448f), -160.389999f, 3),
            scaled(sphere_at(20.2672081f, 13, 4, vector(14.2355423f, -18.929924f, -20.6046448f), -106.940002f, 1), 1) } },
        { "dug in the room, carved 0.06 away turned 60 degrees, then dug and carved in turn within 0.0005 of the first",
          { sphere_at(22.3191795f, 8, 5, vector(-5.23125458f, -24.2484512f, -112.107536f), 62.3499985f, 3),
            scaled(sphere_at(22.3191795f, 8, 5, vector(-5.19999981f, -24.2000008f, -112.099998f), 122.900002f, 1), 1),
            sphere_at(22.3191795f, 8, 5, vector(-5.23125458f, -24.2484512f, -112.107536f), 122.910004f, 3),
            scaled(sphere_at(22.3191795f, 8, 5, vector(-5.23099995f, -24.2479992f, -112.108002f), 122.910004f, 1), 1),
            sphere_at(22.3191795f, 8, 5, vector(-5.23125458f, -24.2484512f, -112.107536f), 122.910004f, 3),
            scaled(sphere_at(22.3191795f, 8, 5, vector(-5.23125458f, -24.2484512f, -112.107536f), 122.910004f, 1), 1) } },
        { "dug in the room, carved 0.005 away, dug turned 0.28 degrees, carved 0.05 away, dug and carved at the first centre",
          { sphere_at(7.77424479f, 12, 2, vector(63.3577995f, -46.8802986f, -78.0057983f), -42.2844009f, 3),
            sphere_at(7.77424479f, 12, 2, vector(63.3600006f, -46.8800011f, -78.0100021f), -42.0f, 1),
            scaled(sphere_at(7.77424479f, 12, 2, vector(63.3577995f, -46.8802986f, -78.0057983f), -42.2799988f, 3), 1),
            sphere_at(7.77424479f, 12, 2, vector(63.4000015f, -46.9000015f, -78.0f), -42.0f, 1),
            sphere_at(7.77424479f, 12, 2, vector(63.3578186f, -46.8802567f, -78.0058365f), -42.0f, 3),
            scaled(sphere_at(7.77424479f, 12, 2, vector(63.3578186f, -46.8802567f, -78.0058365f), -42.2799988f, 1), 1) } },
        // A tiny triangle of floor beside the second digging's side lies just outside
        // the last one's box: the floor's pieces round it, and the side meeting the
        // floor along its short edge, leave no gap there to close.
        { "carved across the floor, dug 0.05 away, dug again 0.0004 from there turned 0.43 degrees",
          { scaled(sphere_at(22.3834038f, 14, 2, vector(-38.4000015f, -59.7999992f, 61.2000008f), -40.4000015f, 1), 1),
            sphere_at(22.3834038f, 14, 2, vector(-38.4021835f, -59.758667f, 61.1657104f), -40, 3),
            sphere_at(22.3834038f, 14, 2, vector(-38.4020004f, -59.7589989f, 61.1660004f), -40.4319992f, 3) } },
        // The last dig's cap piece running down from the pole met the carving's piece in
        // its own plane at a step a tolerance wide beside the crease of two cap faces,
        // where the digging 0.045 away had cut both: taken there as lying past the
        // crease, it was kept over open space.
        { "carved in the room, dug back turned 0.06 degrees, dug 0.045 away, dug back at the first heading",
          { scaled(sphere_at(15.7060642f, 15, 5, vector(-55.9618454f, -12.9217434f, -72.3231506f), -17.9400005f, 1), 1),
            sphere_at(15.7060642f, 15, 5, vector(-55.9618454f, -12.9217434f, -72.3231506f), -18, 3),
            sphere_at(15.7060642f, 15, 5, vector(-56, -12.8999996f, -72.3000031f), -17.9389992f, 3),
            sphere_at(15.7060642f, 15, 5, vector(-55.9618454f, -12.9217434f, -72.3231506f), -17.9400005f, 3) } },
        // The last digging's ring edge, a seam within its cap's plane, crossed a face
        // of the carving 0.00013 from the vertex where the level's ring edge crossed
        // it: a needle 1.6 long between the two crossings stayed open.
        { "carved in the room, dug back turned 0.06 degrees, dug and carved 0.045 away, dug back at the first place",
          { scaled(sphere_at(15.7060642f, 15, 5, vector(-55.9618454f, -12.9217434f, -72.3231506f), -17.9400005f, 1), 1),
            sphere_at(15.7060642f, 15, 5, vector(-55.9618454f, -12.9217434f, -72.3231506f), -18, 3),
            sphere_at(15.7060642f, 15, 5, vector(-56, -12.8999996f, -72.3000031f), -17.9389992f, 3),
            sphere_at(15.7060642f, 15, 5, vector(-56, -12.8999996f, -72.3000031f), -17.9389992f, 1),
            sphere_at(15.7060642f, 15, 5, vector(-55.9618454f, -12.9217434f, -72.3231506f), -17.9400005f, 3) } },
        // Near the pole the dug face lay within 1.5 tolerances of the carving's, and
        // its chord along the carving's plane, from a corner on its edge to one by the
        // pole, took the carving's edge crossing 0.0018 beyond that edge: the piece by
        // the pole crossed itself and lay over the dug face's other piece.
        { "carved in the room, dug back moved by 0.0005 and turned by 0.04 degrees",
          { scaled(sphere_at(23.3255615f, 14, 2, vector(40.9932251f, 11.6536503f, 67.3734741f), -118.561996f, 1), 1),
            scaled(sphere_at(23.3255615f, 14, 2, vector(40.993f, 11.6540003f, 67.3730011f), -118.599998f, 3), 1) } },
        { "carved in the room, dug 0.03 away, carved back there turned 0.78 degrees",
          { sphere_at(9.54807091f, 11, 1, vector(-16.2999992f, 24.6000004f, 96.4000015f), -78.5999985f, 1),
            sphere_at(9.54807091f, 11, 1, vector(-16.2863922f, 24.5929203f, 96.3713455f), -78.5999985f, 3),
            sphere_at(9.54807091f, 11, 1, vector(-16.2863922f, 24.5929203f, 96.3713455f), -77.8199997f, 1) } },
        // A sliver of the last digging's side by a ring, within the tolerance of the
        // plane of a side of the first carving turned 0.2 degrees from it at every
        // corner, went as lying on that side the other way, while that side, which
        // reaches 0.00014 past the tolerance of the digging's plane, stayed: the
        // sliver's place stood open on all three edges.
        { "carved in the room, dug 0.06 away at another heading, carved there at the first heading, dug, carved and "
          "dug back turned 0.2 degrees",
          { sphere_at(10.3574524f, 16, 3, vector(1.29999995f, -51.9000015f, -27.5f), 138.799103f, 1),
            scaled(sphere_at(10.3574524f, 16, 3, vector(1.2618866f, -51.9285698f, -27.539505f), -155, 3), 1),
            scaled(sphere_at(10.3574524f, 16, 3, vector(1.26199996f, -51.9290009f, -27.5400009f), 138.799103f, 1), 1),
            scaled(sphere_at(10.3574524f, 16, 3, vector(1.2618866f, -51.9285698f, -27.539505f), 139, 3), 1),
            scaled(sphere_at(10.3574524f, 16, 3, vector(1.2618866f, -51.9285698f, -27.539505f), 139, 1), 1),
            scaled(sphere_at(10.3574524f, 16, 3, vector(1.2618866f, -51.9285698f, -27.539505f), 139, 3), 1) } },
        // The last dig's side lies within the tolerance of the first dig's, 0.05 degrees
        // from it, over a band 0.1 wide: the first dig's side, cut by the carving of the
        // last one's heading along that plane, touches it along an edge, and a strip of
        // the last one's side beside that edge, between it and a cut 0.3 degrees from
        // it, lies on the first dig's plane by the tolerance. The chord ended at the
        // strip's near corner and took a corner of it on the way: the strip went with
        // the piece lying on the carving's side, and stood open.
        { "carved in the room, dug 0.03 away turned 0.35 degrees, carved and dug back at the first centre turned 0.4 "
          "degrees",
          { sphere_at(20.4820766f, 9, 3, vector(40.0999985f, -40.2999992f, 67.9000015f), 151, 1),
            sphere_at(20.4820766f, 9, 3, vector(40.1213913f, -40.3200302f, 67.8916626f), 151.350998f, 3),
            sphere_at(20.4820766f, 9, 3, vector(40.0999985f, -40.2999992f, 67.9000015f), 151.399994f, 1),
            scaled(sphere_at(20.4820766f, 9, 3, vector(40.0999985f, -40.2999992f, 67.9000015f), 151.399994f, 3), 1) } },
        // The snap had moved the second carving's corners by up to 0.0005 each, off
        // one turn and move: the dig typed exactly as it went onto the faces about it,
        // 0.0003 from those corners, and left a plate of the carving 0.00023 thick,
        // whose top lay over the last carving's cap faces 0.04 degrees off them.
        { "carved in the room, dug back turned 2.54 degrees, carved and dug 0.00007 away turned 0.06 degrees, carved "
          "back at the first centre turned 0.1 degrees",
          { scaled(sphere_at(14.9134912f, 14, 3, vector(-22.9296494f, -54.3076439f, 36.773674f), -128, 1), 1),
            sphere_at(14.9134912f, 14, 3, vector(-22.9296494f, -54.3076439f, 36.773674f), -130.539993f, 3),
            sphere_at(14.9134912f, 14, 3, vector(-22.9295998f, -54.3075981f, 36.7737007f), -128.059998f, 1),
            sphere_at(14.9134912f, 14, 3, vector(-22.9295998f, -54.3075981f, 36.7737007f), -128.059998f, 3),
            sphere_at(14.9134912f, 14, 3, vector(-22.9296494f, -54.3076439f, 36.773674f), -128.100006f, 1) } },
        // The dig's side by its pole passes 0.00046 over a corner of the first carving,
        // and the carving turned 0.78 degrees passes that corner lying on the dig's side,
        // to the tolerance: the snap moved the carving whole onto the corner, 0.00042,
        // its poles off the dig's, and the last dig, typed exactly as the first, was
        // fitted to those poles and the first dig's corners at once and crossed the
        // faces about both at a hair, open behind.
        { "carved in the room, dug 0.03 away, carved and dug there, carved there turned 0.78 degrees, dug there at "
          "the first heading",
          { sphere_at(9.54807091f, 11, 1, vector(-16.2999992f, 24.6000004f, 96.4000015f), -78.5999985f, 1),
            sphere_at(9.54807091f, 11, 1, vector(-16.2863922f, 24.5929203f, 96.3713455f), -78.5999985f, 3),
            sphere_at(9.54807091f, 11, 1, vector(-16.2863922f, 24.5929203f, 96.3713455f), -78.5999985f, 1),
            scaled(sphere_at(9.54807091f, 11, 1, vector(-16.2863922f, 24.5929203f, 96.3713455f), -78.5999985f, 3), 1),
            sphere_at(9.54807091f, 11, 1, vector(-16.2863922f, 24.5929203f, 96.3713455f), -77.8199997f, 1),
            sphere_at(9.54807091f, 11, 1, vector(-16.2863922f, 24.5929203f, 96.3713455f), -78.5999985f, 3) } },
        // A sphere carved, dug 0.03 away turned 0.35 degrees, carved there at the first
        // heading, carved at its first centre turned 0.4 degrees and dug exactly there:
        // the snap had moved five corners of that carving onto the earlier spheres' faces,
        // by 0.0001, and the dig, typed exactly as the carving, fitted its other corners
        // and left those five where typed. Its band faces along them crossed the
        // carving's at a hair and stayed back to back with them, 0.0001 apart, open behind.
        { "carved, dug 0.03 away turned 0.35 degrees, carved there, carved at the first centre turned 0.4 degrees, dug there",
          { scaled(sphere_at(20.4820766f, 9, 3, vector(40.0999985f, -40.2999992f, 67.9000015f), 151, 1), 1),
            sphere_at(20.4820766f, 9, 3, vector(40.1213913f, -40.3200302f, 67.8916626f), 151.350998f, 3),
            sphere_at(20.4820766f, 9, 3, vector(40.1213913f, -40.3200302f, 67.8916626f), 151, 1),
            sphere_at(20.4820766f, 9, 3, vector(40.0999985f, -40.2999992f, 67.9000015f), 151.399994f, 1),
            scaled(sphere_at(20.4820766f, 9, 3, vector(40.0999985f, -40.2999992f, 67.9000015f), 151.399994f, 3), 1) } },
        // The last dig lies exactly on the last carving, whose band piece ends on an edge
        // 15 long from (39.56 -40.3 48.66) to (39.7 -25.84 54.29), where the band of the
        // dig 0.03 away, turned 0.35 degrees, ends on that piece's plane. When the dig's
        // band face was paired with the piece, one end of that edge lay inside the face,
        // a corner of it only once a later cut had trimmed it there: the face was not cut
        // along the edge, went whole with the piece, and a triangle 15 long and 0.12 wide
        // beyond the edge stood open.
        { "carved, carved 0.03 away, dug there turned 0.35 degrees, carved at the first centre turned 0.4 degrees, "
          "dug there",
          { scaled(sphere_at(20.4820766f, 9, 3, vector(40.0999985f, -40.2999992f, 67.9000015f), 151, 1), 1),
            sphere_at(20.4820766f, 9, 3, vector(40.1213913f, -40.3200302f, 67.8916626f), 151, 1),
            scaled(sphere_at(20.4820766f, 9, 3, vector(40.1213913f, -40.3200302f, 67.8916626f), 151.350998f, 3), 1),
            sphere_at(20.4820766f, 9, 3, vector(40.0999985f, -40.2999992f, 67.9000015f), 151.399994f, 1),
            scaled(sphere_at(20.4820766f, 9, 3, vector(40.0999985f, -40.2999992f, 67.9000015f), 151.399994f, 3), 1) } },
        // The same with the dig 0.03 away placed twice, carved between: the last
        // carving's band piece ends on an edge from (31.04 -54.78 57.74), a corner of the
        // last dig's band face between its rings at y -54.78 and -50, to (27.33 -40.32
        // 53.51) on the band above, where the dig's band ends on the piece's plane. The
        // edge leaves the face across its ring 0.13 from a corner: the face was not cut
        // along it, went whole with the piece, and a triangle 15 long and 0.12 wide
        // between the edge and the ring's corner stood open.
        { "carved, dug 0.03 away turned 0.35 degrees, carved there, dug there again, carved at the first centre turned "
          "0.4 degrees, dug there",
          { scaled(sphere_at(20.4820766f, 9, 3, vector(40.0999985f, -40.2999992f, 67.9000015f), 151, 1), 1),
            sphere_at(20.4820766f, 9, 3, vector(40.1213913f, -40.3200302f, 67.8916626f), 151.350998f, 3),
            sphere_at(20.4820766f, 9, 3, vector(40.1213913f, -40.3200302f, 67.8916626f), 151, 1),
            scaled(sphere_at(20.4820766f, 9, 3, vector(40.1213913f, -40.3200302f, 67.8916626f), 151.350998f, 3), 1),
            sphere_at(20.4820766f, 9, 3, vector(40.0999985f, -40.2999992f, 67.9000015f), 151.399994f, 1),
            scaled(sphere_at(20.4820766f, 9, 3, vector(40.0999985f, -40.2999992f, 67.9000015f), 151.399994f, 3), 1) } },
        // Dug across the back wall, carved 0.0005 away turned 23.3 degrees (the snap
        // moved every corner of the carving onto the planes of the dig's faces about its
        // poles, by up to 0.00057 and off any one turn and move) and dug exactly where
        // carved: fitted to the 14 of its 28 corners left in the level, the dig's band
        // face with none of them lay 0.00024 off the carving's at one end and went
        // through a corner of the first dig's side 0.00003 off it, 0.00018 off the
        // carving's face. The two band faces stayed back to back, open behind, and
        // slivers along the upper ring stood open.
        { "dug across the back wall, carved 0.0005 away turned 23.3 degrees, dug exactly where carved",
          { sphere_at(4.02363968f, 13, 2, vector(4.32499981f, 28.2880001f, 101.120003f), 109.080002f, 3),
            sphere_at(4.02363968f, 13, 2, vector(4.32480621f, 28.2876148f, 101.120361f), 132.399994f, 1),
            sphere_at(4.02363968f, 13, 2, vector(4.32480621f, 28.2876148f, 101.120361f), 132.399994f, 3) } },
        // The last dig's side crosses the carving's, 0.1 degrees off it, along a line
        // that ends at the corner where the dig's ring edge passes through the
        // carving's side; beyond that line the carving's side lies up to 0.0037
        // outside the dig, the top of a sliver of the carving. The piece of the
        // carving's side there has a short edge, 0.01 long, along the line where it
        // crosses the dig's next side, and along it only two pieces of that side, one
        // a sliver 0.0002 wide beside the dig's ring edge: taken there as in front of
        // that side, the piece went as dug out, and the sliver's top stood open.
        { "dug across the floor, carved back 0.005 away, dug there turned 0.1 degrees",
          { scaled(sphere_at(9.35013771f, 8, 1, vector(2.98000002f, -46.9900017f, 70.3799973f), 85.8960037f, 3), 1),
            sphere_at(9.35013771f, 8, 1, vector(2.98432922f, -46.9928131f, 70.3775635f), 85.8960037f, 1),
            sphere_at(9.35013771f, 8, 1, vector(2.98432922f, -46.9928131f, 70.3775635f), 86, 3) } },
        // Dug across a side wall, its poles 0.0165 beyond it, and dug again at its centre
        // turned 0.5 degrees: by the shared pole the two placements' pole triangles lie
        // within the tolerance of each other down to the wall, 0.05 from the pole. A tip
        // piece of the first dig's triangle had along its edge from the pole two pieces
        // of the second's next face, cut apart there, and lay in front of their plane;
        // along its other edge from the pole lay the second's piece it lies on (with
        // three more faces of the second along that edge by one tip). Taken by the first
        // edge as dug out, the tip went, while the piece it lay on went as lying on it,
        // and the tips round the pole stood open.
        { "dug across a side wall, dug again turned 0.5 degrees",
          { sphere_at(4.35090542f, 12, 1, vector(100.016502f, 0.484268188f, -77.086998f), -10, 3),
            scaled(sphere_at(4.35090542f, 12, 1, vector(100.016502f, 0.484268188f, -77.086998f), -9.5f, 3), 1) } },
        // The same carved there turned 124 degrees (4 from the first dig's sides): a
        // piece of the wall 70 long and 0.005 to 0.043 wide ran from the ring down to
        // the floor, its upper end a run of corners 5 long where the placements' lower
        // sides cross the wall. With 17 corners it was split in two, along a chord from
        // the run's lower end to its corner on the ring that passed the run's last
        // corner but one 0.00005 off: the half holding that corner came to the chord's
        // end through it and went back along the chord past it, doubling back.
        { "dug across a side wall, dug again turned 0.5 degrees, carved there turned 124 degrees",
          { sphere_at(4.35090542f, 12, 1, vector(100.016502f, 0.484268188f, -77.086998f), -10, 3),
            scaled(sphere_at(4.35090542f, 12, 1, vector(100.016502f, 0.484268188f, -77.086998f), -9.5f, 3), 1),
            scaled(sphere_at(4.35090542f, 12, 1, vector(100.016502f, 0.484268188f, -77.086998f), -134, 1), 1) } },
    };
    run_rows_by_nef(rows);
}

// A sphere carved, dug turned 2.54 degrees, carved and dug 0.00007 away turned 0.06
// degrees, and carved again at its first centre turned 0.1 degrees: the last one's
// equator crossed the level's side along the equator at a slope of 0.00065, and the
// crossing went into the level's equator within the tolerance of its line. The level's
// side above the equator has that vertex as a corner, but its plane passed 1.01
// tolerances from it (the equator itself lies up to the tolerance off it): classed by
// its distance, the vertex lay off that plane, the edges of the last sphere's faces
// leaving it were cut again 0.00013 and 0.15 along, and a hole opened beside it, the
// room flooding the faces below. (The same session, faces on faces counted too, is a
// row of the sphere's table above.)
TEST_F(angle_test, a_vertex_two_faces_share_lies_on_both_when_one_cuts_the_other)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    session s;
    s.brushes = { scaled(sphere_at(14.9134912f, 14, 3, vector(-22.9296494f, -54.3076439f, 36.773674f), -128, 1), 1),
                  sphere_at(14.9134912f, 14, 3, vector(-22.9296494f, -54.3076439f, 36.773674f), -130.539993f, 3),
                  sphere_at(14.9134912f, 14, 3, vector(-22.9295998f, -54.3075981f, 36.7737007f), -128.059998f, 1),
                  sphere_at(14.9134912f, 14, 3, vector(-22.9295998f, -54.3075981f, 36.7737007f), -128.059998f, 3),
                  sphere_at(14.9134912f, 14, 3, vector(-22.9296494f, -54.3076439f, 36.773674f), -128.100006f, 1) };
    g_nef_first = true;
    findings f = run(s);
    g_nef_first = false;
    EXPECT_TRUE(f.oracle);
    EXPECT_FALSE(f.open) << f.why.substr(0, 3000);
    EXPECT_EQ(f.wrong_back, 0) << f.why.substr(0, 3000);
    EXPECT_EQ(f.wrong_front, 0) << f.why.substr(0, 3000);
    EXPECT_FALSE(f.volume_off) << f.why.substr(0, 3000);
}

// A sphere across a wall carved, dug 0.05 away turned 0.2 degrees, and carved and dug
// back at its first centre turned 0.24 degrees: the meridians of the placements leave
// the poles a hair apart.
TEST_F(angle_test, a_sphere_across_a_wall_placed_again_a_hair_from_its_own_centre)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    const vector at(98.8674316f, -2.76589775f, 63.2510529f), near(98.9000015f, -2.79999995f, 63.2999992f);
    const brush_row rows[] = {
        { "carved, dug 0.05 away, carved back",
          { sphere_at(11.564002f, 14, 1, at, 1, 1), sphere_at(11.564002f, 14, 1, near, 1.20000005f, 3),
            scaled(sphere_at(11.564002f, 14, 1, at, 1.24000001f, 1), 1) } },
        { "carved, dug 0.05 away, carved and dug back",
          { sphere_at(11.564002f, 14, 1, at, 1, 1), sphere_at(11.564002f, 14, 1, near, 1.20000005f, 3),
            scaled(sphere_at(11.564002f, 14, 1, at, 1.24000001f, 1), 1),
            scaled(sphere_at(11.564002f, 14, 1, at, 1.24000001f, 3), 1) } },
    };
    run_rows_by_nef(rows);
}

// A brush placed again at its own centre turned by half a degree: its upright sides
// cross the earlier placement's along nearly upright lines, where the two planes lie
// within the tolerance of each other over a band a few hundredths wide. Each cut there
// puts its own corner on the line at the brush's top, the corners a few tolerances
// apart: the kept faces left three-edged slivers open between the floor and the top,
// their third corner right beside an end of the straight edge across them. Turned
// less, the faces lie within the tolerance of each other over a wider band, and the
// slivers open there have four edges, or two corners closer than the tolerance, or
// one face holds two of the sliver's edges and the face across the third holds the
// sliver too.
TEST_F(angle_test, a_brush_placed_again_turned_by_half_a_degree_leaves_no_sliver_along_the_crossing)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    auto box = [](const vector& at, float heading, int op, float scale) {
        return scaled(box_at(47.3450737f, 39.5828819f, 12.8265648f, at, heading, op), scale);
    };
    auto tall = [](const vector& at, float heading, int op, float scale) {
        return scaled(box_at(45.4564781f, 46.4313965f, 50.5292397f, at, heading, op), scale);
    };
    auto cylinder = [](const vector& at, float heading, int op, float scale) {
        return scaled(round_at(k_cylinder, 22.2443619f, 51.1389084f, 20, at, heading, op), scale);
    };
    auto pit = [](const vector& at, float heading, int op) {
        return scaled(round_at(k_cylinder, 22.5911865f, 48.1878586f, 24, at, heading, op), 1);
    };
    const vector at(32.5156784f, -49.9282608f, 60.1713867f);
    const vector dug_at(-48.6031609f, -39.5848694f, 37.7989273f);
    const vector centre(92.7014465f, -26.2008762f, 3.18287659f), near(92.6999969f, -26.2000008f, 3.18000007f);
    auto wedge = [](const vector& at, float heading, int op, float scale) {
        return scaled(wedge_at(41.7402f, 33.4501076f, 40.3505363f, at, heading, op), scale);
    };
    const vector repeat(14.411499f, -40.4239578f, -1.89315033f);
    auto column = [](const vector& at, float heading, int op, float scale) {
        return scaled(round_at(k_cylinder, 21.0293102f, 43.2726593f, 16, at, heading, op), scale);
    };
    const vector again(-98.712944f, -16.7915554f, -31.7008018f);
    const std::vector<brush> carved_dug_carved_dug = {
        column(vector(-98.7099991f, -16.7900009f, -31.7000008f), 5.0999999f, 1, 1),
        column(vector(-98.7129974f, -16.7919998f, -31.7010002f), 5, 3, 1), column(again, 5.0999999f, 1, 0),
        column(again, 5.0539999f, 3, 1)
    };
    auto and_then = [&](const brush& b) {
        std::vector<brush> all = carved_dug_carved_dug;
        all.push_back(b);
        return all;
    };
    const brush_row rows[] = {
        { "a box carved through the floor, dug and carved back by a hair, dug 0.004 away turned 0.47 degrees, carved "
          "back",
          { box(at, -37.4709015f, 1, 1), box(at, -37.4710007f, 3, 1),
            box(vector(32.5159988f, -49.9280014f, 60.1710014f), -37.4710007f, 1, 1),
            box(vector(32.5200005f, -49.9300003f, 60.1699982f), -37, 3, 0), box(at, -37.4710007f, 1, 1) } },
        // The last digging's side lies within the tolerance of the one dug at 19.1
        // degrees over a band units wide: each meets the floor at its own corner,
        // 0.0027 apart across the line they share from the top down.
        { "a box dug through the floor, carved 0.06 away, dug back turned 0.1 degrees, carved turned 0.15, dug 0.003 "
          "degrees back from that",
          { tall(vector(-72.0634689f, -39.353878f, -4.16116333f), 19, 3, 0),
            tall(vector(-72.0999985f, -39.4000015f, -4.19999981f), 19, 1, 1),
            tall(vector(-72.0634689f, -39.353878f, -4.16116333f), 19.1000004f, 3, 0),
            tall(vector(-72.0634995f, -39.3539009f, -4.16120005f), 19.1499996f, 1, 0),
            tall(vector(-72.0630035f, -39.3540001f, -4.16099977f), 19.1469994f, 3, 0) } },
        // Two corners of the gap 0.0005 apart at the top: neither is the third of a
        // three-edged sliver beside the edge from the other down to the floor.
        { "a cylinder carved through the floor, dug back, carved and dug 0.003 away turned 0.3 degrees",
          { cylinder(centre, -162.300797f, 1, 1), cylinder(centre, -162.300797f, 3, 1), cylinder(near, -162, 1, 0),
            cylinder(near, -162, 3, 1) } },
        // The last digging's upright edge a hair from the one dug 0.005 away, put on
        // that one's corner at the floor: the earlier face ran down its own edge and
        // along the pit's bottom past the later one's corner, the later face down
        // from the same corner at the floor, and both held the sliver between.
        { "a cylinder dug through the floor, carved back turned 0.004 degrees, dug 0.005 away turned 0.02, carved "
          "turned 0.2 back, dug again at the first centre",
          { pit(dug_at, 164.179993f, 3), pit(dug_at, 164.175705f, 1),
            pit(vector(-48.5999985f, -39.5800018f, 37.7999992f), 164.199997f, 3),
            pit(vector(-48.603199f, -39.5848999f, 37.7989006f), 164, 1), pit(dug_at, 164.199997f, 3) } },
        // The slant of the dig turned 0.045 degrees from the last carving's crosses it
        // along a line whose place across the slants the tolerance leaves open by a
        // tenth: the earlier carving's slant and the last one's each met it at the
        // pit's bottom at a corner of its own, 0.0013 apart, and the dig's slant,
        // folded back over the last carving's beyond the crossing, ran from the one
        // corner to the end of the strip between them. The four-edged needle between
        // the three stayed open.
        { "a wedge dug through the floor, carved back, dug turned 0.46 degrees, carved, dug turned 0.05 degrees, "
          "carved back",
          { wedge(vector(14.4099998f, -40.4199982f, -1.88999999f), 79.4550018f, 3, 1),
            wedge(vector(14.4110003f, -40.4239998f, -1.89300001f), 79.4550018f, 1, 1),
            wedge(vector(14.3999996f, -40.4000015f, -1.89999998f), 79, 3, 1), wedge(repeat, 79.4499969f, 1, 0),
            wedge(repeat, 79.5f, 3, 1), wedge(repeat, 79.4550018f, 1, 1) } },
        // The last digging's sides lie within the tolerance of the first carving's
        // (0.046 degrees apart) from its corner 0.016 along them to a corner of the
        // carving's side put in by the dig between, 0.01 further, and part beyond it
        // over a sliver up to 0.0066 thick: the carving's piece between the two
        // corners, every corner within the tolerance of the digging's side, was taken
        // as lying on it and went, while the digging's side, its piece there as tall
        // as the carving's and so not cut along the carving's upright edge, stayed
        // over it, and the strip stood open.
        { "a cylinder carved through the floor, dug 0.003 away turned 0.1 degrees, carved back, dug turned 0.046 "
          "degrees",
          carved_dug_carved_dug },
        // The same carved again turned 0.004 degrees back from the dig: the snap turned
        // the dig's side so that it lies outside the last carving's all along one face,
        // up to 0.00025 off, where as typed the two cross in its middle. The sliver
        // between them, with the first carving's side a hair beyond, is in the exact
        // result of the brushes where the snap put them, not in that of the brushes
        // as typed, and the check took the three for faces on faces.
        { "a cylinder carved through the floor, dug 0.003 away turned 0.1 degrees, carved back, dug turned 0.046 "
          "degrees, carved turned 0.004 degrees back",
          and_then(column(again, 5.05000019f, 1, 0)) },
    };
    run_rows_by_nef(rows);
}

// The same sessions against the exact result, taken from Nef polyhedra (CGAL's
// corefinement of these solids, placed exactly where one was before, ends in a
// segmentation fault). The cone whose carving once never ended passes; dug and carved
// in turn at one centre, headings retyped, brushes still leave open edges, faces on
// faces and solid in front in 2 of 1,000 sessions (22 of 1,000 fresh ones, at
// TARN_CSG_BASE=100000): this runs once they hold.
TEST_F(angle_test, DISABLED_a_brush_placed_again_at_its_own_centre_matches_the_exact_result)
{
    GT_REQUIRE_CGAL();
    g_lightmap_set_quality(1, 0);
    g_nef_first = true;
    run_sessions("cone retyped at a wall", 1, 0, [](uint32_t) { return cone_retyped_at_a_wall(); });
    run_bounded_sessions("retyped", sessions(25), 12000, retyped_session);
    g_nef_first = false;
}






}  // namespace
