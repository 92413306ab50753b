// Intersection tests against independent solutions in double precision, sampled
// points and box corners, plus their own edge cases.
#include "qsdk/math/intersect.h"

#include "tests/math/math_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using mt::expect_vec;
using mt::e;
using mt::V3;

// The part [t0, t1] of the segment p + d t, t in [lo, hi], inside the box (slabs, in
// double); false when there is none. `margin` is how clear of a face the answer is.
bool slab_clip(const V3& p, const V3& d, const V3& min, const V3& max, double lo, double hi, double* t0, double* t1,
    double* margin)
{
    *t0 = lo;
    *t1 = hi;
    *margin = 1.0;  // a miss beside a slab that the segment runs along is a clear one
    // Each axis narrows the range to the part of the segment between its two faces. With p.x = 2,
    // d.x = -4 and faces at 0 and 1, a is 0.5 and b is 0.25; the swap puts the nearer face first,
    // leaving 0.25 to 0.5.
    for (int i = 0; i < 3; i++) {
        // A segment parallel to this pair of faces would divide by zero, and one lying in a face's
        // plane would give 0/0, a NaN. It is either outside for good or leaves the range
        // unchanged.
        if (d[i] == 0) {
            if (p[i] < min[i] || p[i] > max[i])
                return false;
            continue;
        }
        double a = (min[i] - p[i]) / d[i], b = (max[i] - p[i]) / d[i];
        if (a > b)
            std::swap(a, b);
        *t0 = std::max(*t0, a);
        *t1 = std::min(*t1, b);
    }
    *margin = *t1 - *t0;
    // On a miss found here the margin is negative, so its size tells how clearly the answer holds
    // either way. The callers drop cases below 1e-3, where float rounding could turn a graze into
    // the opposite result.
    return *t0 <= *t1;
}

// Fixed cases pin down the ends of the range, the side of approach and what is written when the
// answer is false; the random loop then compares the same functions with signed distances in
// double.
TEST(intersect, segment_and_plane)
{
    segment_hit hit;
    vector n(0.0f, 0.0f, 1.0f);
    // t exactly 0 and exactly 1 are accepted; a parallel segment is not.
    EXPECT_TRUE(intersect_segment_plane_at_point(&hit, { 0, 0, 0 }, { 0, 0, 2 }, { 5, 5, 0 }, n));
    EXPECT_EQ(hit.t, 0.0f);
    EXPECT_TRUE(intersect_segment_plane_at_point(&hit, { 0, 0, -2 }, { 0, 0, 2 }, { 5, 5, 0 }, n));
    EXPECT_EQ(hit.t, 1.0f);
    EXPECT_FALSE(intersect_segment_plane_at_point(&hit, { 0, 0, 1 }, { 3, 0, 0 }, { 5, 5, 0 }, n));
    // The segment climbs from z = 1 to z = 1.5, so its line meets z = 0 only at t = -2, outside
    // 0..1.
    EXPECT_FALSE(intersect_segment_plane_at_point(&hit, { 0, 0, 1 }, { 0, 0, 0.5f }, { 5, 5, 0 }, n));

    plane ground(n, { 0, 0, 0 });
    // A value that no case here produces, so the check after the failing call can tell a fresh
    // write from a leftover. The line from z = 4 falling by 2 meets the plane at t = 2.
    hit.t = -99.0f;
    EXPECT_FALSE(intersect_segment_plane(&hit, { 0, 0, 4 }, { 0, 0, -2 }, ground));
    EXPECT_EQ(hit.t, 2.0f);  // written before the range test
    EXPECT_TRUE(intersect_segment_plane(&hit, { 1, 2, 4 }, { 0, 0, -8 }, ground));
    expect_vec(hit.point, { 1, 2, 0 });

    float t;
    // Only a crossing from the side the normal points to counts: from z = 1 falling by 4 the plane
    // is reached at t = 1/4. The three refusals below start behind, stop short and move away.
    EXPECT_TRUE(intersect_segment_plane_front({ 0, 0, 1 }, { 0, 0, -4 }, ground, &t));
    EXPECT_EQ(t, 0.25f);
    EXPECT_FALSE(intersect_segment_plane_front({ 0, 0, -1 }, { 0, 0, 4 }, ground, &t));  // from behind
    EXPECT_FALSE(intersect_segment_plane_front({ 0, 0, 1 }, { 0, 0, -0.5f }, ground, &t));  // short
    EXPECT_FALSE(intersect_segment_plane_front({ 0, 0, 1 }, { 0, 0, 4 }, ground, &t));  // away

    EXPECT_TRUE(intersect_point_in_front({ 0, 0, 1 }, n, { 0, 0, 0 }));
    EXPECT_FALSE(intersect_point_in_front({ 0, 0, 0 }, n, { 0, 0, 0 }));

    // The ray starts at z = 2 and points away from the plane, so the solution is t = -2. The plain
    // ray tests accept a negative t, while the forward one refuses it although it still fills in
    // the point.
    ray r({ 0, 0, 2 }, { 0, 0, 1 });
    vector p;
    EXPECT_TRUE(intersect_ray_plane(r, ground, &t));
    EXPECT_EQ(t, -2.0f);
    EXPECT_TRUE(intersect_ray_plane_point(r, ground, &p));
    expect_vec(p, { 0, 0, 0 });
    p = vector(9, 9, 9);
    EXPECT_FALSE(intersect_ray_plane_forward(r, ground, &p));  // behind the origin: written, false
    expect_vec(p, { 0, 0, 0 });
    EXPECT_FALSE(intersect_ray_plane(ray({ 0, 0, 2 }, { 1, 0, 0 }), ground, &t));

    // Random segments against random planes, in double.
    mt::cases c(61);
    for (int i = 0; i < 500; i++) {
        vector start = c.point(), delta = c.point(), q = c.point(), normal = c.unit();
        plane pl(normal, q);
        // Signed distances of the two ends from the plane. They differ in sign when the segment
        // crosses, and the crossing lies at ds / (ds - de): for ds = 3 and de = -1 that is 3/4 of
        // the way.
        double ds = e(normal).dot(e(start) - e(q)), de = e(normal).dot(e(start) + e(delta) - e(q));
        bool crosses = (ds >= 0) != (de >= 0);
        // An end this close to the plane could fall on either side after rounding to float, so the
        // expected answer would not be reliable.
        if (std::fabs(ds) < 1e-3 || std::fabs(de) < 1e-3)
            continue;
        EXPECT_EQ(intersect_segment_plane_at_point(&hit, start, delta, q, normal), crosses);
        if (crosses) {
            EXPECT_NEAR(hit.t, ds / (ds - de), 1e-4);
            EXPECT_NEAR(pl.distance(hit.point), 0.0f, 1e-3f);
        }
        EXPECT_EQ(intersect_segment_plane(&hit, start, delta, pl), crosses);
        // The one-sided test must agree with the others on the crossing and also needs the start
        // on the positive side, hence the extra ds > 0.
        EXPECT_EQ(intersect_segment_plane_front(start, delta, pl, &t), crosses && ds > 0);
    }
}

TEST(intersect, slab_and_two_planes)
{
    vector point(7, 7, 7);
    float t, span;
    // A segment through the slab |z| <= 1 from z = 3 to z = -3.
    EXPECT_TRUE(intersect_segment_slab(&point, { 1, 1, 3 }, { 0, 0, -6 }, 1.0f, { 0, 0, 1 }, { 0, 0, 0 }, &t, &span));
    // The segment falls 6 from z = 3: it enters at z = 1 after 2/6 and leaves at z = -1 after 4/6,
    // so t and span are both 1/3. The point is not the entry but where the middle plane z = 0 is
    // crossed, at t = 1/2.
    EXPECT_FLOAT_EQ(t, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(span, 1.0f / 3.0f);
    expect_vec(point, { 1, 1, 0 });
    // Running parallel to the slab at z = 3, outside it, is a miss; so is starting at z = 5 and
    // moving further away in the next case.
    EXPECT_FALSE(intersect_segment_slab(&point, { 1, 1, 3 }, { 1, 0, 0 }, 1.0f, { 0, 0, 1 }, { 0, 0, 0 }, &t, &span));
    EXPECT_FALSE(intersect_segment_slab(&point, { 1, 1, 5 }, { 0, 0, 2 }, 1.0f, { 0, 0, 1 }, { 0, 0, 0 }, &t, &span));

    ray line;
    EXPECT_TRUE(intersect_plane_plane(plane({ 0, 0, 1 }, { 0, 0, 0 }), plane({ 1, 0, 0 }, { 0, 0, 0 }), &line));
    expect_vec(line.origin, { 0, 0, 0 });
    // The planes z = 0 and x = 0 share the y axis. The line may run either way along it, so only
    // the size of the component is checked.
    EXPECT_NEAR(std::fabs(line.direction.y), 1.0f, 1e-6f);
    EXPECT_FALSE(intersect_plane_plane(plane({ 0, 0, 1 }, { 0, 0, 0 }), plane({ 0, 0, 1 }, { 0, 0, 5 }), &line));

    mt::cases c(62);
    for (int i = 0; i < 500; i++) {
        plane a(c.unit(), c.point()), b(c.unit(), c.point());
        // For unit normals the length of the cross product is the sine of the angle between the
        // planes. Near zero the common line is poorly determined and small rounding errors move it
        // far, beyond the tolerances used below.
        if (a.normal.cross(b.normal).length() < 0.05f)
            continue;
        ASSERT_TRUE(intersect_plane_plane(a, b, &line));
        EXPECT_NEAR(line.direction.length(), 1.0f, 1e-5f);
        EXPECT_NEAR(line.direction.dot(a.normal), 0.0f, 1e-5f);
        EXPECT_NEAR(line.direction.dot(b.normal), 0.0f, 1e-5f);
        // Two separate points of the line lying on both planes show that the whole line does; the
        // origin alone would not test the direction.
        for (float s : { 0.0f, 3.0f }) {
            vector p = line.origin + line.direction * s;
            EXPECT_NEAR(a.distance(p), 0.0f, 2e-3f) << i;
            EXPECT_NEAR(b.distance(p), 0.0f, 2e-3f) << i;
        }
        // The origin's coordinate on the direction's dominant axis is 0.
        int axis, first, second;
        line.direction.get_projection_axes(&axis, &first, &second);
        EXPECT_NEAR(line.origin[axis], 0.0f, 1e-4f);
    }
}

// A convex polygon: a regular n-gon in a random plane, with its vertex pointers.
struct polygon {
    std::vector<vector> points;
    // These point into the buffer of `points`, so that vector must not grow once they are taken.
    // Moving a polygon keeps the buffer and the pointers valid, but the pointers in a copy would
    // still refer to the source object's vertices.
    std::vector<const vector*> list;
    vector normal, centre;
    float radius;
};

// The vertices are laid on a circle in the local plane z = 0, turned into the world with
// rotate_by_transpose and shifted to the centre. A random start angle keeps the first vertex off a
// fixed axis.
polygon random_polygon(mt::cases& c, int n)
{
    polygon p;
    matrix m = c.rotation_matrix();
    p.centre = c.point();
    p.radius = c.uniform(1.0f, 5.0f);
    float start = c.uniform(0.0f, 6.0f);
    for (int k = 0; k < n; k++) {
        float a = start + 2.0f * float(M_PI) * k / n;
        p.points.push_back(vector(std::cos(a) * p.radius, std::sin(a) * p.radius, 0.0f).rotate_by_transpose(m) + p.centre);
    }
    // Taken in a second pass, after the last push_back, because a growing vector may move its
    // elements and leave earlier addresses dangling.
    for (const vector& v : p.points)
        p.list.push_back(&v);
    p.normal = m.fvec;  // counter-clockwise about +z of the frame
    return p;
}

// Inside a convex polygon: on the inner side of every edge, by more than `margin`
// (positive) or outside by more than it (negative); 0 near an edge.
int brute_inside(const polygon& p, const vector& q, double margin)
{
    int n = int(p.points.size());
    bool all_in = true;
    for (int k = 0; k < n; k++) {
        V3 a = e(p.points[k]), b = e(p.points[(k + 1) % n]);
        // The signed distance from q to the edge's line: the cross product along the unit normal
        // is edge length times distance, and the division removes the length. For an edge from
        // (0,0) to (4,0) and q = (1,2) it is 8 / 4 = 2, positive on the inner side.
        double side = (b - a).cross(e(q) - a).dot(e(p.normal)) / (b - a).norm();
        // This measures to the whole line of the edge, not just the part between its vertices, so
        // a point well outside may also be reported as undecided. That only costs a sample.
        if (std::fabs(side) < margin)
            return 0;
        all_in = all_in && side > 0;
    }
    return all_in ? 1 : -1;
}

TEST(intersect, point_in_polygon_against_edge_sides)
{
    const vector square[] = { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, 0 } };
    const vector* list[] = { &square[0], &square[1], &square[2], &square[3] };
    vector up(0, 0, 1);
    EXPECT_TRUE(intersect_point_in_polygon({ 0.5f, 0.5f, 0 }, 4, list, up));
    EXPECT_FALSE(intersect_point_in_polygon({ 1.5f, 0.5f, 0 }, 4, list, up));
    // Only the first three vertices are used here, so the polygon is the triangle (0,0), (1,0),
    // (1,1) and the point is its last corner. Corners and edges count as inside.
    EXPECT_TRUE(intersect_point_in_polygon({ 1, 1, 0 }, 3, list, up));  // a vertex
    EXPECT_TRUE(intersect_point_in_polygon({ 0.5f, 0, 0 }, 4, list, up));  // an edge
    // Reversing the normal must not change the answer; the random loop checks the same by flipping
    // it on even rounds. Lists of two or zero vertices enclose nothing and give false.
    EXPECT_TRUE(intersect_point_in_polygon({ 0.5f, 0.5f, 0 }, 4, list, -up));
    EXPECT_FALSE(intersect_point_in_polygon({ 0.5f, 0.5f, 0 }, 2, list, up));
    EXPECT_FALSE(intersect_point_in_polygon({ 0.5f, 0.5f, 0 }, 0, list, up));

    mt::cases c(63);
    int inside = 0, outside = 0;
    for (int i = 0; i < 200; i++) {
        polygon p = random_polygon(c, c.integer(3, 9));
        vector n = i % 2 ? p.normal : -p.normal;
        for (int k = 0; k < 20; k++) {
            // The offset reaches 1.3 radii along two perpendicular directions, so both inside and
            // outside points turn up. Below it is divided by the radius because the vector to
            // vertex 0, and its cross product with the unit normal, are already one radius long.
            vector local{ c.uniform(-1.3f, 1.3f) * p.radius, c.uniform(-1.3f, 1.3f) * p.radius, 0.0f };
            matrix frame;
            frame.set_from_fvec_uvec(p.normal, p.points[0] - p.centre);
            // A point of the polygon's plane.
            vector q = p.centre + (p.points[0] - p.centre) * (local.x / p.radius)
                + p.normal.cross(p.points[0] - p.centre) * (local.y / p.radius);
            int want = brute_inside(p, q, 1e-3);
            if (want == 0)
                continue;
            EXPECT_EQ(intersect_point_in_polygon(q, int(p.list.size()), p.list.data(), n), want > 0) << i;
            (want > 0 ? inside : outside)++;
        }
    }
    // Guards the loop itself: of at most 4000 samples a fair number must land on each side, or
    // agreement with the brute-force answer would prove little.
    EXPECT_GT(inside, 500);
    EXPECT_GT(outside, 500);
}

TEST(intersect, triangles_and_quads)
{
    const vector tri[] = { { 0, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 } };
    const vector* list[] = { &tri[0], &tri[1], &tri[2] };
    plane p;
    // The vertices run counter-clockwise seen from +z, so the front of the plane faces up. The
    // first ray comes down from z = 1 and meets it at t = 1/2; the one from z = -1 arrives at the
    // back and is refused.
    p.set_from_points(tri[0], tri[1], tri[2]);
    vector point;
    float t;
    EXPECT_TRUE(intersect_segment_triangle(ray({ 0.5f, 0.5f, 1 }, { 0, 0, -2 }), list, p, &point, &t));
    EXPECT_EQ(t, 0.5f);
    expect_vec(point, { 0.5f, 0.5f, 0 });
    EXPECT_FALSE(intersect_segment_triangle(ray({ 1.5f, 1.5f, 1 }, { 0, 0, -2 }), list, p, &point, &t));
    EXPECT_FALSE(intersect_segment_triangle(ray({ 0.5f, 0.5f, -1 }, { 0, 0, 2 }), list, p, &point, &t));  // back side
    EXPECT_TRUE(intersect_ray_triangle(ray({ 0.5f, 0.5f, 1 }, { 0, 0, 2 }), list, p, &point, &t));  // any t
    EXPECT_EQ(t, -0.5f);

    // A quad: the mean position along its diagonals.
    vector a(0, 0, 0), b(2, 0, 0), c(2, 2, 0), d(0, 2, 0);
    float position;
    EXPECT_TRUE(intersect_ray_quad(ray({ 1, 1, 5 }, { 0, 0, -1 }), a, b, c, d, &point, &position));
    expect_vec(point, { 1, 1, 0 });
    EXPECT_FLOAT_EQ(position, 0.5f);
    EXPECT_TRUE(intersect_ray_quad(ray({ 0.2f, 0.2f, 5 }, { 0, 0, -1 }), a, b, c, d, &point, &position));
    EXPECT_FLOAT_EQ(position, 0.3f);  // 0.1 along a..c, 0.5 along b..d
    EXPECT_FALSE(intersect_ray_quad(ray({ 3, 1, 5 }, { 0, 0, -1 }), a, b, c, d, &point, &position));

    // Random rays against random triangles, in double (barycentric coordinates).
    mt::cases cs(64);
    for (int i = 0; i < 500; i++) {
        vector v[3] = { cs.point(), cs.point(), cs.point() };
        const vector* l[3] = { &v[0], &v[1], &v[2] };
        plane pl(v[0], v[1], v[2]);
        // The cross product's length is twice the triangle's area, so triangles smaller than 0.5
        // are dropped; on thin ones the inside test depends too much on rounding.
        if (((v[1] - v[0]).cross(v[2] - v[1])).length() < 1.0f)
            continue;
        ray r(cs.point(20.0f), cs.point());
        Eigen::Matrix3d A;
        // Setting origin + t * direction equal to v0 + u * (v1 - v0) + w * (v2 - v0) gives three
        // equations. The edges and the negated direction are the columns, so the solution holds u,
        // w and t in that order.
        A << e(v[1] - v[0]), e(v[2] - v[0]), -e(r.direction);
        V3 x = A.colPivHouseholderQr().solve(e(r.origin) - e(v[0]));
        double u = x[0], w = x[1];
        // The smallest of the three barycentric weights is positive inside and negative outside: u
        // = 0.7 and w = 0.5 leave -0.2 for the third, a miss.
        double edge_margin = std::min({ u, w, 1 - u - w });
        // Besides points near an edge, this drops rays almost parallel to the triangle, for which
        // the determinant is near zero and the solution is unstable.
        if (std::fabs(edge_margin) < 1e-3 || std::fabs(A.determinant()) < 1e-2)
            continue;
        bool want = edge_margin > 0;
        EXPECT_EQ(intersect_ray_triangle(r, l, pl, &point, &t), want) << i;
        if (want) {
            // The tolerance grows with t, since the error of a far hit scales with its distance
            // along the ray. A negative t is fine here, as the ray test does not limit it.
            EXPECT_NEAR(t, x[2], 1e-3 * (1 + std::fabs(x[2])));
        }
    }
}

TEST(intersect, swept_edge)
{
    // The edge from (0,0,0) along x, moving by (0, 2, 0): the parallelogram z = 0,
    // 0 <= x <= 1, 0 <= y <= 2.
    ray edge({ 0, 0, 0 }, { 1, 0, 0 });
    vector move(0, 2, 0), point;
    float fraction;
    EXPECT_TRUE(intersect_segment_swept_edge(ray({ 0.5f, 1.5f, 1 }, { 0, 0, -2 }), edge, move, &point, &fraction));
    expect_vec(point, { 0.5f, 1.5f, 0 });
    // The fraction tells how far the edge has moved when it passes the hit point, 1.5 of 2. It is
    // not the position along the segment, which would be 0.5 here.
    EXPECT_FLOAT_EQ(fraction, 0.75f);
    // The four misses each break one limit: beyond the end of the move, beyond the end of the
    // edge, before the start of the move, and a segment that stops at z = 0.5 above the
    // parallelogram.
    EXPECT_FALSE(intersect_segment_swept_edge(ray({ 0.5f, 2.5f, 1 }, { 0, 0, -2 }), edge, move, &point, &fraction));
    EXPECT_FALSE(intersect_segment_swept_edge(ray({ 1.5f, 1.5f, 1 }, { 0, 0, -2 }), edge, move, &point, &fraction));
    EXPECT_FALSE(intersect_segment_swept_edge(ray({ 0.5f, -0.5f, 1 }, { 0, 0, -2 }), edge, move, &point, &fraction));
    EXPECT_FALSE(intersect_segment_swept_edge(ray({ 0.5f, 1.5f, 1 }, { 0, 0, -0.5f }), edge, move, &point, &fraction));
}

TEST(intersect, sphere_against_a_plane)
{
    plane ground({ 0, 0, 1 }, { 0, 0, 0 });
    float t;
    vector contact;
    // Already touching: t 0 and the foot point.
    EXPECT_TRUE(intersect_sphere_plane_sweep({ 1, 2, 0.5f }, { 0, 0, -1 }, 1.0f, ground, &t, &contact));
    EXPECT_EQ(t, 0.0f);
    expect_vec(contact, { 1, 2, 0 });
    // Overlap at the start is not enough: the same sphere moving parallel to the plane is refused.
    // The next two stop at height 4, still out of reach, and start behind the plane while moving
    // away from it.
    EXPECT_FALSE(intersect_sphere_plane_sweep({ 1, 2, 0.5f }, { 1, 0, 0 }, 1.0f, ground, &t, &contact));
    EXPECT_FALSE(intersect_sphere_plane_sweep({ 1, 2, 5 }, { 0, 0, -1 }, 1.0f, ground, &t, &contact));
    EXPECT_FALSE(intersect_sphere_plane_sweep({ 1, 2, -5 }, { 0, 0, -10 }, 1.0f, ground, &t, &contact));
    EXPECT_TRUE(intersect_sphere_plane_sweep({ 1, 2, 5 }, { 2, 0, -8 }, 1.0f, ground, &t, &contact));
    // The centre's height is 5 - 8t and equals the radius 1 at t = 0.5. By then x has gone from 1
    // to 2, and the contact is the centre dropped onto the plane.
    EXPECT_FLOAT_EQ(t, 0.5f);
    expect_vec(contact, { 2, 2, 0 });
}

// The first time (sampled, then bisected) at which the moving sphere touches the
// segment a..b; 2 when it never does within 0..1.
double brute_first_touch(const vector& start, const vector& move, float r, const vector& a, const vector& b)
{
    // Gap between the sphere's surface and the closest point of the segment at time t, zero or
    // less when they touch. The clamp keeps that point between a and b; the division needs a and b
    // to differ.
    auto dist = [&](double t) {
        V3 p = e(start) + e(move) * t, ab = e(b) - e(a);
        double s = std::clamp((p - e(a)).dot(ab) / ab.squaredNorm(), 0.0, 1.0);
        return (p - (e(a) + ab * s)).norm() - r;
    };
    // A touch that begins and ends between two neighbouring samples goes unseen, so the step count
    // sets how brief a graze can be noticed.
    const int steps = 1000;
    if (dist(0) <= 0)
        return 0;
    for (int k = 1; k <= steps; k++) {
        double t = double(k) / steps;
        if (dist(t) <= 0) {
            double lo = double(k - 1) / steps, hi = t;
            // Between these two samples lo stays clear and hi stays touching. Forty halvings
            // shrink the interval of 0.001 far below the tolerance of the comparison, and
            // returning hi gives a time at which contact holds.
            for (int j = 0; j < 40; j++) {
                double mid = (lo + hi) / 2;
                (dist(mid) <= 0 ? hi : lo) = mid;
            }
            return hi;
        }
    }
    // Larger than a time within the move, so the caller can take the minimum over the edges and
    // test the result against 1.
    return 2;
}

TEST(intersect, moving_sphere_against_polygon_edges)
{
    // The nearest edge answers.
    const vector square[] = { { 0, 0, 0 }, { 4, 0, 0 }, { 4, 4, 0 }, { 0, 4, 0 } };
    const vector* list[] = { &square[0], &square[1], &square[2], &square[3] };
    vector contact;
    float t;
    EXPECT_TRUE(intersect_sphere_polygon_edges_sweep(&contact, { 2, -3, 0 }, { 0, 10, 0 }, 1.0f, 4, list, &t));
    // The centre rises from y = -3 by 10 and is one radius from the bottom edge at y = -1, after
    // 2/10 of the move. The top edge would be touched later, so its time must not win.
    EXPECT_NEAR(t, 0.2f, 1e-5f);
    expect_vec(contact, { 2, 0, 0 }, 1e-4f);
    EXPECT_FALSE(intersect_sphere_polygon_edges_sweep(&contact, { 2, -3, 0 }, { 0, 10, 0 }, 1.0f, 0, list, &t));
    EXPECT_FALSE(intersect_sphere_polygon_edges_sweep(&contact, { 9, -3, 0 }, { 0, 10, 0 }, 1.0f, 4, list, &t));

    // The limit is never reached.
    EXPECT_FALSE(intersect_sphere_edge_sweep(&contact, { 2, -3, 0 }, { 0, 10, 0 }, 1.0f, square[0], square[1], &t, 0.2f));
    // The touch is at 0.2, so a limit of 0.21 lets it through while the same limit of 0.2 above
    // shuts it out.
    EXPECT_TRUE(intersect_sphere_edge_sweep(&contact, { 2, -3, 0 }, { 0, 10, 0 }, 1.0f, square[0], square[1], &t, 0.21f));
    // The edge's start point as a sphere.
    EXPECT_TRUE(intersect_sphere_edge_sweep(&contact, { -3, 0, 0 }, { 10, 0, 0 }, 1.0f, square[0], square[3], &t, 2.0f));
    expect_vec(contact, square[0], 0.0f);
    EXPECT_NEAR(t, 0.2f, 1e-5f);

    // Random polygons: the first touch of the edges (the time and the place), brute force.
    mt::cases c(65);
    int hits = 0;
    for (int i = 0; i < 150; i++) {
        polygon p = random_polygon(c, c.integer(3, 7));
        // Aim near a point of an edge, so that about half of the paths touch it.
        int k0 = c.integer(0, int(p.points.size()) - 1);
        vector on_edge = p.points[k0] + (p.points[(k0 + 1) % p.points.size()] - p.points[k0]) * c.uniform(0.0f, 1.0f);
        float r = c.uniform(0.2f, 1.5f);
        vector move = c.unit() * c.uniform(3.0f, 10.0f);
        // Working back from the edge places the centre near on_edge at some point between 0.1 and
        // 0.9 of the move. The offset scales with the radius, so some paths touch and others pass
        // by.
        vector start = on_edge + c.point(1.5f * r) - move * c.uniform(0.1f, 0.9f);
        double want = 2;
        int n = int(p.points.size());
        for (int k = 0; k < n; k++)
            want = std::min(want, brute_first_touch(start, move, r, p.points[k], p.points[(k + 1) % n]));
        if (want == 0)
            continue;  // starting inside the reach of an edge is not a sweep
        bool got = intersect_sphere_polygon_edges_sweep(&contact, start, move, r, n, p.list.data(), &t);
        // A first touch right at the end of the move may fall on either side of 1 after rounding,
        // so neither answer is required.
        if (std::fabs(want - 1) < 1e-3)
            continue;
        EXPECT_EQ(got, want <= 1) << i << " want " << want;
        if (got && want <= 1) {
            hits++;
            EXPECT_NEAR(t, want, 2e-3) << i;
            vector centre = start + move * t;
            // At the moment of first touch the contact lies on the sphere's surface. This ties the
            // returned time and the returned point together, which checking the time alone would
            // not.
            EXPECT_NEAR(vector_distance(centre, contact), r, 2e-2f) << i;
        }
    }
    EXPECT_GT(hits, 40);
}

TEST(intersect, segment_against_box_by_slabs)
{
    vector min(0, 0, 0), max(1, 1, 1), point;
    // An end inside the box is itself the answer, returned bit for bit, whichever of the two ends
    // it is.
    EXPECT_TRUE(intersect_segment_box(min, max, { 0.5f, 0.5f, 0.5f }, { 5, 5, 5 }, &point));
    expect_vec(point, { 0.5f, 0.5f, 0.5f }, 0.0f);
    EXPECT_TRUE(intersect_segment_box(min, max, { 5, 5, 5 }, { 0.5f, 0.5f, 0.5f }, &point));
    expect_vec(point, { 0.5f, 0.5f, 0.5f }, 0.0f);
    EXPECT_FALSE(intersect_segment_box(min, max, { 2, 0.5f, 0.5f }, { 3, 0.2f, 0.2f }, &point));
    EXPECT_TRUE(intersect_segment_box(min, max, { 2, 0.5f, 0.5f }, { -2, 0.5f, 0.5f }, &point));
    expect_vec(point, { 1, 0.5f, 0.5f });

    mt::cases c(66);
    int hits = 0;
    for (int i = 0; i < 3000; i++) {
        vector a = c.point(), b = c.point(), lo = c.point(5.0f), hi = c.point(5.0f);
        box_from_points(&min, &max, lo, hi);
        double t0, t1, margin;
        // The direction is the full difference b - a, so the range 0..1 covers exactly the segment
        // and t0 is the entry as a fraction of it.
        bool want = slab_clip(e(a), e(b - a), e(min), e(max), 0.0, 1.0, &t0, &t1, &margin);
        if (std::fabs(margin) < 1e-3)
            continue;
        bool got = intersect_segment_box(min, max, a, b, &point);
        EXPECT_EQ(got, want) << i;
        if (got) {
            hits++;
            // The answer is an end inside, or the entry point.
            EXPECT_TRUE(box_contains_point_expanded(point, 1e-3f, min, max));
            // Only when both ends are outside must the answer be the entry point. With b alone
            // inside, the function answers b itself, while t0 still marks the entry on a face.
            if (box_outcode(min, max, a) != 0 && box_outcode(min, max, b) != 0) {
                EXPECT_LT(mt::max_diff(e(point), e(a) + e(b - a) * t0), 1e-3) << i;
            }
        }
    }
    EXPECT_GT(hits, 100);
}

TEST(intersect, ray_against_box_by_slabs)
{
    vector min(0, 0, 0), max(1, 1, 1), point;
    EXPECT_TRUE(intersect_ray_box(min, max, { 0.5f, 0.5f, 0.5f }, { 1, 0, 0 }, &point));
    expect_vec(point, { 0.5f, 0.5f, 0.5f }, 0.0f);
    EXPECT_FALSE(intersect_ray_box(min, max, { 2, 0.5f, 0.5f }, { 1, 0, 0 }, &point));
    EXPECT_TRUE(intersect_ray_box(min, max, { 2, 0.5f, 0.5f }, { -1, 0, 0 }, &point));
    // The tolerance is zero because the coordinate on the face that was hit should be the box's
    // own value, not one recomputed from the ray.
    expect_vec(point, { 1, 0.5f, 0.5f }, 0.0f);

    mt::cases c(67);
    int hits = 0;
    for (int i = 0; i < 3000; i++) {
        vector origin = c.point(), direction = c.unit(), lo = c.point(5.0f), hi = c.point(5.0f);
        box_from_points(&min, &max, lo, hi);
        double t0, t1, margin;
        // A ray has no far end, so a limit much larger than the distances in play takes the place
        // of infinity.
        bool want = slab_clip(e(origin), e(direction), e(min), e(max), 0.0, 1e9, &t0, &t1, &margin);
        if (std::fabs(margin) < 1e-3)
            continue;
        bool got = intersect_ray_box(min, max, origin, direction, &point);
        EXPECT_EQ(got, want) << i;
        if (got) {
            hits++;
            EXPECT_LT(mt::max_diff(e(point), e(origin) + e(direction) * t0), 1e-3);
        }
        // The same box turned and moved: the oriented test agrees.
        matrix m = c.rotation_matrix();
        // The box's centre becomes the pivot: the ray is taken relative to it, turned and moved to
        // world_centre. The oriented test must then undo this and arrive at the same answer as the
        // axis-aligned one.
        vector centre = (min + max) * 0.5f;
        vector world_centre = c.point();
        vector size = max - min;
        // The ray in the world: origin' = (origin - centre) taken back through m.
        ray r((origin - centre).rotate_by_transpose(m) + world_centre, direction.rotate_by_transpose(m));
        vector world_point;
        EXPECT_EQ(intersect_ray_oriented_box(r, world_centre, m, size, &world_point), want);
        if (want) {
            // The expected point is the axis-aligned hit carried through the same turn and move as
            // the ray.
            EXPECT_LT(mt::max_diff(e(world_point), e((point - centre).rotate_by_transpose(m) + world_centre)), 1e-3);
        }
    }
    EXPECT_GT(hits, 50);
}

// Woo's method written plainly, axis by axis: the engine's form must give the same
// answer, the same bits and the same partial writes on a miss.
bool plain_ray_box(const vector& min, const vector& max, const vector& origin, const vector& direction,
    vector* point)
{
    float candidate[3], t[3];
    bool outside[3];
    for (int i = 0; i < 3; i++) {
        const bool below = origin[i] < min[i];
        const bool above = origin[i] > max[i];
        outside[i] = below || above;
        // The face on the side where the origin lies. When the origin is between the faces, max is
        // only a filler, as the -1 given to t below keeps the axis from being chosen over a real
        // hit.
        candidate[i] = below ? min[i] : max[i];
        // With the origin at 2, faces at 0 and 1 and direction -1, the candidate is 1 and t is 1.
        // An axis the ray does not move along also gets -1, so it never divides by zero.
        t[i] = (outside[i] && direction[i] != 0.0f) ? (candidate[i] - origin[i]) / direction[i] : -1.0f;
    }
    if (!(outside[0] || outside[1] || outside[2])) {
        *point = origin;
        return true;
    }
    // The entry is the last of the candidate planes to be crossed, so the largest t wins. The
    // strict comparisons keep the lower axis on a tie and the earlier choice against a NaN, and
    // both affect which components are written.
    int plane_axis = t[0] < t[1] ? 1 : 0;
    plane_axis = t[plane_axis] < t[2] ? 2 : plane_axis;
    const float tp = t[plane_axis];
    // No candidate plane lies ahead of the origin, so the miss is known before a component of the
    // point is written.
    if (tp < 0.0f)
        return false;
    for (int i = 0; i < 3; i++) {
        // The chosen axis takes the face's coordinate directly; computing it from tp could land
        // slightly off the face.
        if (i == plane_axis) {
            (*point)[i] = candidate[i];
            continue;
        }
        const float coordinate = origin[i] + tp * direction[i];
        (*point)[i] = coordinate;
        // The coordinate is stored before this check, so a miss leaves the axes up to this one
        // changed and later ones as they were. A NaN coordinate fails both comparisons and passes.
        if (coordinate < min[i] || coordinate > max[i])
            return false;
    }
    return true;
}

TEST(intersect, ray_box_gives_the_bits_and_partial_writes_of_the_plain_form)
{
    const float inf = INFINITY, nan = NAN;
    // Values where rearranged arithmetic tends to give itself away: both zeros, a subnormal, sizes
    // that overflow or vanish when combined, infinities and NaN.
    const float specials[] = { 0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 1e-30f, -1e-30f, 1e30f, -1e30f, 1e-45f,
        FLT_MAX, inf, -inf, nan };
    mt::cases c(71);
    int hits = 0, misses_after_writes = 0;
    for (int i = 0; i < 200000; i++) {
        vector min{}, max{}, origin{}, direction{};
        // The rounds rotate through four kinds of input: plain random, one direction component set
        // to zero, the origin exactly on a face's plane, and the special values.
        if (i % 4 == 3) {
            // special values and axis-aligned rays, boxes touching and empty
            auto pick = [&] { return specials[c.integer(0, int(sizeof(specials) / sizeof(specials[0])) - 1)]; };
            for (int a = 0; a < 3; a++) {
                min[a] = pick();
                max[a] = c.integer(0, 2) == 0 ? min[a] : pick();
                origin[a] = c.integer(0, 1) == 0 ? pick() : min[a];
                direction[a] = pick();
            }
        } else {
            box_from_points(&min, &max, c.point(5.0f), c.point(5.0f));
            origin = c.point(10.0f);
            direction = c.unit();
            if (i % 4 == 1)
                direction[c.integer(0, 2)] = 0.0f;
            if (i % 4 == 2) {
                int a = c.integer(0, 2);
                origin[a] = c.integer(0, 1) == 0 ? min[a] : max[a];  // on a face's plane
            }
        }
        // Both points start from the same unusual values, so a component that neither form writes
        // stays equal, and one that only one of them writes shows up as a difference.
        const vector fill(12345.0f, -6789.0f, 4242.0f);
        vector want_point = fill, got_point = fill;
        bool want = plain_ray_box(min, max, origin, direction, &want_point);
        bool got = intersect_ray_box(min, max, origin, direction, &got_point);
        ASSERT_EQ(got, want) << i;
        for (int a = 0; a < 3; a++) {
            // a NaN's sign and payload follow operand order, which the compiler may swap
            if (std::isnan(want_point[a]) && std::isnan(got_point[a]))
                continue;
            uint32_t wb, gb;
            // Comparing the raw bits tells -0 from +0, which == would treat as equal.
            std::memcpy(&wb, &want_point[a], 4);
            std::memcpy(&gb, &got_point[a], 4);
            ASSERT_EQ(gb, wb) << i << " axis " << a;
        }
        hits += want;
        // Counts misses that had already changed the point. Without enough of them the promise
        // about partial writes would hardly be tested, which the last check of this test enforces.
        misses_after_writes += !want && std::memcmp(&want_point, &fill, sizeof(fill)) != 0;
    }
    EXPECT_GT(hits, 10000);
    EXPECT_GT(misses_after_writes, 10000);
}

TEST(intersect, oriented_boxes_and_points)
{
    matrix m = identity_matrix;
    m.set_angles(0.3f, 0.2f, 0.1f);
    // The size holds full side lengths, so the box reaches 1, 2 and 3 from its centre along its
    // own axes. Hence 0.9, 1.9, -2.9 is inside and 1.1 along the first axis is out, until it is
    // expanded by 0.2.
    vector centre(5, 5, 5), size(2, 4, 6);
    EXPECT_TRUE(intersect_point_in_oriented_box(centre, centre, m, size));
    vector inside = vector(0.9f, 1.9f, -2.9f).rotate_by_transpose(m) + centre;
    vector outside = vector(1.1f, 0.0f, 0.0f).rotate_by_transpose(m) + centre;
    EXPECT_TRUE(intersect_point_in_oriented_box(inside, centre, m, size));
    EXPECT_FALSE(intersect_point_in_oriented_box(outside, centre, m, size));
    EXPECT_TRUE(intersect_point_in_oriented_box_expanded(outside, 0.2f, centre, m, size));

    vector point;
    vector a = vector(-3, 0.5f, 0.5f).rotate_by_transpose(m) + centre, b = vector(3, 0.5f, 0.5f).rotate_by_transpose(m) + centre;
    EXPECT_TRUE(intersect_segment_oriented_box(centre, m, size, a, b, &point));
    expect_vec(point, vector(-1, 0.5f, 0.5f).rotate_by_transpose(m) + centre, 1e-4f);
    // At 5 along the second axis the segment passes well clear of the box, which reaches only 2
    // there.
    vector far_a = vector(-3, 5, 0).rotate_by_transpose(m) + centre, far_b = vector(3, 5, 0).rotate_by_transpose(m) + centre;
    EXPECT_FALSE(intersect_segment_oriented_box(centre, m, size, far_a, far_b, &point));
    EXPECT_TRUE(std::isfinite(point.x));  // written back also after a miss
}

// Separation of two oriented boxes by all 15 axes, built independently in double.
bool brute_separated(const mt::M3& R, const V3& T, const V3& a, const V3& b, double* slack)
{
    // Three face normals from each box and the nine cross products of their edges: two convex
    // boxes are apart exactly when their projections on at least one of these do not overlap.
    std::vector<V3> axes;
    for (int i = 0; i < 3; i++) {
        axes.push_back(mt::M3::Identity().col(i));
        axes.push_back(R.col(i));
    }
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            axes.push_back(mt::M3::Identity().col(i).cross(R.col(j)));
    *slack = 1e30;
    bool separated = false;
    for (const V3& L : axes) {
        // Parallel edges have a zero cross product, which cannot be normalized. Nothing is lost,
        // because the face normals then cover the separation.
        if (L.norm() < 1e-6)
            continue;
        V3 l = L.normalized();
        // Half the length of the first box's shadow on the axis; rb is the same for the second
        // box, whose axes are the columns of R. Unit boxes 2.5 apart along x leave a gap of 2.5 -
        // (1 + 1) = 0.5.
        double ra = a.x() * std::fabs(l.x()) + a.y() * std::fabs(l.y()) + a.z() * std::fabs(l.z());
        double rb = 0;
        for (int j = 0; j < 3; j++)
            rb += b[j] * std::fabs(l.dot(R.col(j)));
        double gap = std::fabs(T.dot(l)) - (ra + rb);
        *slack = std::min(*slack, std::fabs(gap));
        separated = separated || gap > 0;
    }
    return separated;
}

TEST(intersect, oriented_box_overlap_against_all_axes)
{
    matrix34 identity = identity_matrix34;
    // The result is 0 for an overlap and otherwise a number for a separating axis: 1 for a gap
    // along x, 3 for one along y. Boxes that just touch count as overlapping.
    EXPECT_EQ(intersect_oriented_boxes(identity, { 2.5f, 0, 0 }, { 1, 1, 1 }, { 1, 1, 1 }), 1);
    EXPECT_EQ(intersect_oriented_boxes(identity, { 1.5f, 0, 0 }, { 1, 1, 1 }, { 1, 1, 1 }), 0);
    EXPECT_EQ(intersect_oriented_boxes(identity, { 0, 2.5f, 0 }, { 1, 1, 1 }, { 1, 1, 1 }), 3);
    EXPECT_EQ(intersect_oriented_boxes(identity, { 2.0f, 0, 0 }, { 1, 1, 1 }, { 1, 1, 1 }), 0);  // touching

    mt::cases c(68);
    int separated = 0, overlapping = 0;
    for (int i = 0; i < 3000; i++) {
        matrix rot = c.rotation_matrix();
        mt::M3 R = e(rot);
        matrix34 r34 = identity_matrix34;
        for (int row = 0; row < 3; row++)
            for (int col = 0; col < 3; col++)
                r34.element(row, col) = float(R(row, col));
        vector t = c.point(6.0f), ha{ c.uniform(0.2f, 3), c.uniform(0.2f, 3), c.uniform(0.2f, 3) },
                hb{ c.uniform(0.2f, 3), c.uniform(0.2f, 3), c.uniform(0.2f, 3) };
        double slack;
        bool want = brute_separated(R, e(t), e(ha), e(hb), &slack);
        // The slack is the smallest gap or overlap over the axes, so a pair is dropped if even one
        // axis is nearly touching, including pairs that another axis clearly separates.
        if (slack < 1e-3)
            continue;
        int got = intersect_oriented_boxes(r34, t, ha, hb);
        // Only zero against non-zero is compared, because several axes may separate the same pair
        // and the brute-force answer does not say which one should be reported.
        EXPECT_EQ(got != 0, want) << i;
        EXPECT_GE(got, 0);
        EXPECT_LE(got, 15);
        (want ? separated : overlapping)++;
    }
    EXPECT_GT(separated, 300);
    EXPECT_GT(overlapping, 300);
}

TEST(intersect, spheres_segments_and_rays)
{
    vector o(0, 0, 0), point;
    // Two unit spheres exactly 2 apart only touch, which does not count here, unlike touching
    // boxes.
    EXPECT_FALSE(intersect_spheres(o, { 2, 0, 0 }, 1.0f, 1.0f));
    EXPECT_TRUE(intersect_spheres(o, { 1.999f, 0, 0 }, 1.0f, 1.0f));

    EXPECT_TRUE(intersect_segment_sphere(&point, { 0.2f, 0, 0 }, { 5, 0, 0 }, o, 1.0f));
    expect_vec(point, { 0.2f, 0, 0 }, 0.0f);
    // Both ends are outside the sphere and the segment stops at x = -0.8, short of the line's
    // entry at x = -0.6. The answer is still true, with the start as the point.
    EXPECT_TRUE(intersect_segment_sphere(&point, { -1.8f, 0.8f, 0 }, { -0.8f, 0.8f, 0 }, o, 1.0f));
    expect_vec(point, { -1.8f, 0.8f, 0 }, 0.0f);
    EXPECT_TRUE(intersect_segment_sphere(&point, { -3, 0, 0 }, { 3, 0, 0 }, o, 1.0f));
    expect_vec(point, { -1, 0, 0 });
    EXPECT_FALSE(intersect_segment_sphere(&point, { -3, 2, 0 }, { 3, 2, 0 }, o, 1.0f));
    // A segment of zero length has no direction to follow, so it turns into a test of whether its
    // point is inside the sphere.
    EXPECT_TRUE(intersect_segment_sphere(&point, { 0.5f, 0, 0 }, { 0.5f, 0, 0 }, o, 1.0f));
    EXPECT_FALSE(intersect_segment_sphere(&point, { 1.5f, 0, 0 }, { 1.5f, 0, 0 }, o, 1.0f));

    float fraction;
    // The centre behind the origin: false even from inside.
    EXPECT_FALSE(intersect_ray_sphere(&point, &fraction, ray({ 0.5f, 0, 0 }, { 1, 0, 0 }), 10.0f, o, 1.0f));
    EXPECT_TRUE(intersect_ray_sphere(&point, &fraction, ray({ -0.5f, 0, 0 }, { 1, 0, 0 }), 10.0f, o, 1.0f));
    EXPECT_EQ(fraction, 0.0f);
    EXPECT_TRUE(intersect_ray_sphere(&point, &fraction, ray({ -5, 0, 0 }, { 1, 0, 0 }), 8.0f, o, 1.0f));
    // The surface is 4 ahead of the origin and the ray is 8 long, so the fraction is 4/8. A length
    // of 3 falls short of it, and a length of 0 is refused.
    EXPECT_FLOAT_EQ(fraction, 0.5f);
    expect_vec(point, { -1, 0, 0 });
    EXPECT_FALSE(intersect_ray_sphere(&point, &fraction, ray({ -5, 0, 0 }, { 1, 0, 0 }), 3.0f, o, 1.0f));
    EXPECT_FALSE(intersect_ray_sphere(&point, &fraction, ray({ -5, 0, 0 }, { 1, 0, 0 }), 0.0f, o, 1.0f));

    // The result is the length inside the sphere, cut off at the ends of the segment: the full
    // diameter here, half of it when the segment stops at the centre, and 0 for a miss.
    EXPECT_FLOAT_EQ(intersect_segment_sphere_chord({ -2, 0, 0 }, { 2, 0, 0 }, o, 1.0f), 2.0f);
    EXPECT_FLOAT_EQ(intersect_segment_sphere_chord({ -2, 0, 0 }, { 0, 0, 0 }, o, 1.0f), 1.0f);
    EXPECT_EQ(intersect_segment_sphere_chord({ -2, 3, 0 }, { 2, 3, 0 }, o, 1.0f), 0.0f);

    // Random cases against the quadratic in double.
    mt::cases c(69);
    for (int i = 0; i < 2000; i++) {
        vector a = c.point(), b = c.point(), centre = c.point(5.0f);
        float r = c.uniform(0.5f, 4.0f);
        V3 d = e(b - a), w = e(a) - e(centre);
        double A = d.dot(d), B = 2 * d.dot(w), C = w.dot(w) - double(r) * r;
        double disc = B * B - 4 * A * C;
        double chord = 0, t0 = 0, t1 = 0;
        if (disc > 0) {
            // Clamping both roots cuts the chord to the segment. If the sphere lies wholly beyond
            // the end, roots such as 1.5 and 2 both become 1 and the chord is 0.
            t0 = std::clamp((-B - std::sqrt(disc)) / (2 * A), 0.0, 1.0);
            t1 = std::clamp((-B + std::sqrt(disc)) / (2 * A), 0.0, 1.0);
            chord = (t1 - t0) * std::sqrt(A);
        }
        if (std::fabs(disc) < 1e-2 || std::fabs(C) < 1e-2)
            continue;
        EXPECT_NEAR(intersect_segment_sphere_chord(a, b, centre, r), chord, 1e-3) << i;

        // The segment test answers for the line through the segment, within the
        // radius beyond either end (a segment stopping short still answers true, with
        // its start).
        double len = d.norm(), along = d.normalized().dot(-w);
        // `along` is the distance from a to the foot of the centre on the line, and `dist` is how
        // far the centre stands from that foot.
        double dist = (e(a) + d.normalized() * along - e(centre)).norm();
        if (std::fabs(dist - r) < 1e-3 || std::fabs(along + r) < 1e-3 || std::fabs(along - len - r) < 1e-3)
            continue;
        bool want = dist < r && along >= -r && along <= len + r;
        EXPECT_EQ(intersect_segment_sphere(&point, a, b, centre, r), want) << i;
        if (want) {
            // Half the chord comes from the right triangle of radius and distance. In the fixed
            // case above, along 1.8 and distance 0.8 give 1.8 - 0.6 = 1.2, past the length of 1,
            // so the start is expected.
            double entry = along - std::sqrt(double(r) * r - dist * dist);
            if (std::fabs(entry) < 1e-3 || std::fabs(entry - len) < 1e-3)
                continue;
            V3 expected = entry >= 0 && entry <= len ? e(a) + d.normalized() * entry : e(a);
            EXPECT_LT(mt::max_diff(e(point), expected), 1e-3) << i;
        }
    }
}

TEST(intersect, tangent_cone)
{
    float circle_radius, apex, offset;
    // Seen from distance 2, a unit sphere fills a full angle of 2 * asin(1/2), or pi/3. The
    // tangent circle has radius sqrt(3)/2 and lies 1/2 from the sphere's centre.
    ASSERT_TRUE(intersect_sphere_tangent_cone({ 0, 0, 2 }, { 0, 0, 0 }, 1.0f, &circle_radius, &apex, &offset));
    EXPECT_NEAR(apex, M_PI / 3, 1e-6);
    EXPECT_NEAR(circle_radius, std::sqrt(3.0) / 2, 1e-6);
    EXPECT_NEAR(offset, 0.5, 1e-6);
    // From inside the sphere there are no tangents, and a radius of zero leaves no cone, so both
    // are refused.
    EXPECT_FALSE(intersect_sphere_tangent_cone({ 0, 0, 0.5f }, { 0, 0, 0 }, 1.0f, &circle_radius, &apex, &offset));
    EXPECT_FALSE(intersect_sphere_tangent_cone({ 0, 0, 2 }, { 0, 0, 0 }, 0.0f, &circle_radius, &apex, &offset));
    for (float d : { 1.5f, 3.0f, 10.0f, 100.0f }) {
        ASSERT_TRUE(intersect_sphere_tangent_cone({ d, 0, 0 }, { 0, 0, 0 }, 1.0f, &circle_radius, &apex, &offset));
        // A ratio keeps the check equally strict as the angle shrinks: at distance 100 it is only
        // about 0.02, where a fixed tolerance would say little.
        EXPECT_NEAR(apex / (2 * std::asin(1.0 / d)), 1.0, 1e-3);
    }
}

TEST(intersect, closest_points_and_2d_segments)
{
    vector closest;
    // The return value is a distance from the segment's start, not a fraction: the projection at 5
    // is held to the end at 2. If both ends coincide it is 0 and the closest point is that end.
    EXPECT_EQ(intersect_closest_point_on_segment({ 5, 1, 0 }, { 0, 0, 0 }, { 2, 0, 0 }, &closest), 2.0f);
    expect_vec(closest, { 2, 0, 0 }, 0.0f);
    EXPECT_EQ(intersect_closest_point_on_segment({ -5, 1, 0 }, { 0, 0, 0 }, { 2, 0, 0 }, &closest), 0.0f);
    EXPECT_EQ(intersect_closest_point_on_segment({ 1, 1, 0 }, { 3, 3, 3 }, { 3, 3, 3 }, &closest), 0.0f);
    expect_vec(closest, { 3, 3, 3 }, 0.0f);
    // The line has no ends, so the projection at 4 is kept although the direction is only 1 long.
    EXPECT_EQ(intersect_closest_point_on_line({ 4, 1, 0 }, ray({ 0, 0, 0 }, { 1, 0, 0 }), &closest), 4.0f);
    expect_vec(closest, { 4, 0, 0 }, 0.0f);

    EXPECT_TRUE(intersect_segments_2d({ 0, 0 }, { 2, 2 }, 0, 2, 2, 0));
    EXPECT_TRUE(intersect_segments_2d({ 0, 0 }, { 1, 1 }, 1, 1, 2, 0));  // meeting at an end
    EXPECT_FALSE(intersect_segments_2d({ 0, 0 }, { 2, 0 }, 1, 0, 3, 0));  // collinear, overlapping
    EXPECT_FALSE(intersect_segments_2d({ 0, 0 }, { 1, 1 }, 3, 0, 2, 1));

    mt::cases c(70);
    for (int i = 0; i < 2000; i++) {
        vector2 a0{ c.uniform(-5, 5), c.uniform(-5, 5) }, a1{ c.uniform(-5, 5), c.uniform(-5, 5) };
        vector2 b0{ c.uniform(-5, 5), c.uniform(-5, 5) }, b1{ c.uniform(-5, 5), c.uniform(-5, 5) };
        // Twice the signed area of the triangle p, q, r: positive when r lies to the left of the
        // line from p to q, negative to the right.
        auto orient = [](vector2 p, vector2 q, vector2 r) {
            return (double(q.x) - p.x) * (double(r.y) - p.y) - (double(q.y) - p.y) * (double(r.x) - p.x);
        };
        double o1 = orient(a0, a1, b0), o2 = orient(a0, a1, b1), o3 = orient(b0, b1, a0), o4 = orient(b0, b1, a1);
        if (std::min({ std::fabs(o1), std::fabs(o2), std::fabs(o3), std::fabs(o4) }) < 1e-3)
            continue;
        // Two segments cross when the ends of each lie on opposite sides of the other's line. The
        // near-zero areas skipped above are the touching and collinear cases, where the sign is
        // unreliable.
        bool want = (o1 > 0) != (o2 > 0) && (o3 > 0) != (o4 > 0);
        EXPECT_EQ(intersect_segments_2d(a0, a1, b0.x, b0.y, b1.x, b1.y), want) << i;

        // The search below tries 2001 points per case, so it runs on one round in eight.
        if (i % 8)
            continue;
        vector p = c.point(), a = c.point(), b = c.point();
        float s = intersect_closest_point_on_segment(p, a, b, &closest);
        double best = 1e30, best_s = 0;
        for (int k = 0; k <= 2000; k++) {
            double t = k / 2000.0;
            double dist = (e(a) + e(b - a) * t - e(p)).norm();
            if (dist < best) {
                best = dist;
                // Scaled by the segment's length to match the distance that the function returns.
                // The samples are spaced, so the best one can sit slightly off the true foot,
                // which the tolerances below allow for.
                best_s = t * (e(b) - e(a)).norm();
            }
        }
        EXPECT_NEAR(vector_distance(closest, p), best, 1e-2);
        EXPECT_NEAR(s, best_s, 4e-2);
    }
}

}  // namespace
