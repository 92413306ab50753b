// Polygon clipping against analytic areas, a double-precision reference clipper and
// sampled points, plus the limits of the working storage.
#include "qsdk/math/clip.h"

#include "tests/math/math_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using mt::e;

using poly2 = std::vector<vector2>;

double area2(const vector2* p, int n)
{
    double a = 0;
    for (int i = 0; i < n; i++) {
        const vector2& u = p[i];
        const vector2& v = p[(i + 1) % n];
        a += double(u.x) * v.y - double(v.x) * u.y;
    }
    return std::fabs(a) / 2;
}

double area2(const poly2& p)
{
    return area2(p.data(), int(p.size()));
}

// A convex polygon: points on an ellipse, counter-clockwise.
poly2 convex(mt::cases& c, int n, float cx, float cy, float rx, float ry)
{
    std::vector<float> angles(n);
    for (float& a : angles)
        a = c.uniform(0.0f, 6.2831853f);
    std::sort(angles.begin(), angles.end());
    poly2 p;
    for (float a : angles)
        p.push_back({ cx + rx * std::cos(a), cy + ry * std::sin(a) });
    return p;
}

// Sutherland-Hodgman in double against a counter-clockwise convex region.
std::vector<Eigen::Vector2d> reference_clip(const poly2& subject, const poly2& region)
{
    std::vector<Eigen::Vector2d> out;
    for (const vector2& p : subject)
        out.emplace_back(p.x, p.y);
    int m = int(region.size());
    for (int i = 0; i < m && !out.empty(); i++) {
        Eigen::Vector2d a(region[i].x, region[i].y), b(region[(i + 1) % m].x, region[(i + 1) % m].y);
        auto side = [&](const Eigen::Vector2d& p) { return (b - a).x() * (p - a).y() - (b - a).y() * (p - a).x(); };
        std::vector<Eigen::Vector2d> in = out;
        out.clear();
        for (size_t k = 0; k < in.size(); k++) {
            const Eigen::Vector2d& cur = in[k];
            const Eigen::Vector2d& next = in[(k + 1) % in.size()];
            double sc = side(cur), sn = side(next);
            if (sc >= 0)
                out.push_back(cur);
            if ((sc >= 0) != (sn >= 0))
                out.push_back(cur + (next - cur) * (sc / (sc - sn)));
        }
    }
    return out;
}

double reference_area(const poly2& subject, const poly2& region)
{
    std::vector<Eigen::Vector2d> p = reference_clip(subject, region);
    double a = 0;
    for (size_t i = 0; i < p.size(); i++)
        a += p[i].x() * p[(i + 1) % p.size()].y() - p[(i + 1) % p.size()].x() * p[i].y();
    return std::fabs(a) / 2;
}

// Inside a counter-clockwise convex polygon, or within `tolerance` of it.
bool inside_convex(const poly2& p, double x, double y, double tolerance = 0.0)
{
    int n = int(p.size());
    for (int i = 0; i < n; i++) {
        const vector2& a = p[i];
        const vector2& b = p[(i + 1) % n];
        double length = std::hypot(double(b.x) - a.x, double(b.y) - a.y);
        if (length == 0)
            continue;
        if (((double(b.x) - a.x) * (y - a.y) - (double(b.y) - a.y) * (x - a.x)) / length < -tolerance)
            return false;
    }
    return true;
}

TEST(clip, classification_bounds_are_inclusive)
{
    plane p({ 0, 0, 1 }, { 0, 0, 0 });
    // The bounds are computed as offset +- 0.0001 in single precision.
    const float offset = 2.0f;
    EXPECT_EQ(clip_classify_point(p, { 0, 0, offset + 0.0001f }, offset), CLIP_ON);
    EXPECT_EQ(clip_classify_point(p, { 0, 0, offset - 0.0001f }, offset), CLIP_ON);
    EXPECT_EQ(clip_classify_point(p, { 0, 0, 0.0001f }, 0.0f), CLIP_ON);
    EXPECT_EQ(clip_classify_point(p, { 0, 0, -0.0001f }, 0.0f), CLIP_ON);
    EXPECT_EQ(clip_classify_point(p, { 0, 0, 0.0002f }, 0.0f), CLIP_FRONT);
    EXPECT_EQ(clip_classify_point(p, { 0, 0, -0.0002f }, 0.0f), CLIP_BEHIND);
}

TEST(clip, polygon_against_a_plane)
{
    const vector tri[] = { { 0, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 } };
    vector out[8];
    // Wholly in front: nothing; wholly behind or on: the points unchanged.
    EXPECT_EQ(clip_polygon_plane(3, tri, out, plane({ 0, 0, 1 }, { 0, 0, -1 })), 0);
    EXPECT_EQ(clip_polygon_plane(3, tri, out, plane({ 0, 0, 1 }, { 0, 0, 0 })), 3);
    EXPECT_EQ(out[1].x, 2.0f);
    EXPECT_EQ(clip_polygon_plane(0, tri, out, plane({ 0, 0, 1 }, { 0, 0, 0 })), 0);
    // One corner in front: four points.
    EXPECT_EQ(clip_polygon_plane(3, tri, out, plane({ 1, 0, 0 }, { 1, 0, 0 })), 4);
    // A result that does not fit the given room is refused.
    EXPECT_EQ(clip_polygon_plane(3, tri, out, plane({ 1, 0, 0 }, { 1, 0, 0 }), 3), 0);
    EXPECT_EQ(clip_polygon_plane(3, tri, out, plane({ 1, 0, 0 }, { 1, 0, 0 }), 4), 4);

    // A unit square cut by random lines through it: the kept area is that of the
    // half-plane, and every point is on or behind the plane.
    mt::cases c(71);
    const vector square[] = { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, 0 } };
    for (int i = 0; i < 500; i++) {
        float a = c.uniform(0.0f, 6.2831853f);
        vector n(std::cos(a), std::sin(a), 0.0f);
        plane p(n, { c.uniform(-0.2f, 1.2f), c.uniform(-0.2f, 1.2f), 0.0f });
        int count = clip_polygon_plane(4, square, out, p, 8);
        ASSERT_LE(count, 5);
        // Sampled area of the kept half of the square.
        const int grid = 300;
        int kept = 0;
        for (int x = 0; x < grid; x++)
            for (int y = 0; y < grid; y++)
                kept += p.distance({ (x + 0.5f) / grid, (y + 0.5f) / grid, 0.0f }) <= 0.0f;
        double want = double(kept) / (grid * grid);
        vector centroid;
        double got = count >= 3 ? vector_polygon_area_centroid(count, out, &centroid) : 0.0;
        EXPECT_NEAR(got, want, 0.01) << i;
        for (int k = 0; k < count; k++) {
            EXPECT_LE(p.distance(out[k]), 1e-4f);
        }
    }
}

TEST(clip, two_d_polygon_against_convex_regions)
{
    mt::cases c(72);
    // the draws one by one, in order
    auto random_convex = [&](int most_sides, float reach, float least_radius) {
        int sides = c.integer(3, most_sides);
        float x = c.uniform(-reach, reach);
        float y = c.uniform(-reach, reach);
        float rx = c.uniform(least_radius, 4);
        float ry = c.uniform(least_radius, 4);
        return convex(c, sides, x, y, rx, ry);
    };
    int clipped = 0;
    for (int i = 0; i < 1000; i++) {
        poly2 region = random_convex(8, 2, 1);
        poly2 subject = random_convex(12, 3, 0.5f);
        if (area2(region) < 0.5 || area2(subject) < 0.1)
            continue;
        double want = reference_area(subject, region);

        vector2 out[CLIP_2D_MAX_POINTS];
        const vector2* result = nullptr;
        int count = clip_polygon_2d(int(region.size()), region.data(), int(subject.size()), subject.data(), out, &result);
        double got = count ? area2(result, count) : 0.0;
        EXPECT_NEAR(got, want, 2e-3 * (1 + want)) << i;
        if (count && result == out)
            clipped++;

        // The same region wound the other way keeps the same part.
        poly2 backward(region.rbegin(), region.rend());
        vector2 out2[CLIP_2D_MAX_POINTS];
        const vector2* result2 = nullptr;
        int count2 = clip_polygon_2d(int(backward.size()), backward.data(), int(subject.size()), subject.data(), out2,
            &result2);
        EXPECT_NEAR(count2 ? area2(result2, count2) : 0.0, got, 1e-3 * (1 + want)) << i;

        // Every result point lies in both polygons (within the tolerance).
        for (int k = 0; k < count; k++) {
            EXPECT_TRUE(inside_convex(region, result[k].x, result[k].y, 1e-3)) << i;
            EXPECT_TRUE(inside_convex(subject, result[k].x, result[k].y, 1e-3)) << i;
        }
    }
    EXPECT_GT(clipped, 200);
}

TEST(clip, two_d_sampled_overlap)
{
    // A triangle against a square, checked against sampled points of both.
    poly2 square = { { 0, 0 }, { 2, 0 }, { 2, 2 }, { 0, 2 } };
    poly2 tri = { { -1, -1 }, { 3, 0.5f }, { 0.5f, 3 } };
    vector2 out[CLIP_2D_MAX_POINTS];
    const vector2* result;
    int count = clip_polygon_2d(4, square.data(), 3, tri.data(), out, &result);
    ASSERT_GE(count, 3);
    EXPECT_EQ(result, out);
    const int grid = 400;
    int both = 0;
    for (int x = 0; x < grid; x++)
        for (int y = 0; y < grid; y++) {
            double px = -1 + 4.0 * (x + 0.5) / grid, py = -1 + 4.0 * (y + 0.5) / grid;
            both += inside_convex(square, px, py) && inside_convex(tri, px, py);
        }
    EXPECT_NEAR(area2(result, count), both * 16.0 / (grid * grid), 0.02);
}

TEST(clip, two_d_given_cases)
{
    poly2 square = { { 0, 0 }, { 4, 0 }, { 4, 4 }, { 0, 4 } };
    poly2 inner = { { 1, 1 }, { 2, 1 }, { 2, 2 } };
    vector2 out[CLIP_2D_MAX_POINTS];
    const vector2* result = nullptr;

    // No region edges: the input count when three or more, else 0.
    EXPECT_EQ(clip_polygon_2d(0, square.data(), 3, inner.data(), out, &result), 3);
    EXPECT_EQ(result, inner.data());
    EXPECT_EQ(clip_polygon_2d(0, square.data(), 2, inner.data(), out, &result), 0);
    // Wholly inside: the input, nothing written.
    out[0] = vector2(99, 99);
    EXPECT_EQ(clip_polygon_2d(4, square.data(), 3, inner.data(), out, &result), 3);
    EXPECT_EQ(result, inner.data());
    EXPECT_EQ(out[0].x, 99.0f);
    // Wholly outside one edge: 0. An empty input: 0.
    poly2 far = { { 10, 1 }, { 12, 1 }, { 11, 2 } };
    EXPECT_EQ(clip_polygon_2d(4, square.data(), 3, far.data(), out, &result), 0);
    EXPECT_EQ(clip_polygon_2d(4, square.data(), 0, far.data(), out, &result), 0);

    // A two-point input that one edge crosses grows to three points.
    poly2 two = { { 2, 2 }, { 6, 2 } };
    EXPECT_EQ(clip_polygon_2d(4, square.data(), 2, two.data(), out, &result), 3);
    EXPECT_EQ(result, out);
    EXPECT_FLOAT_EQ(out[1].x, 4.0f);
    EXPECT_FLOAT_EQ(out[2].x, 4.0f);

    // A corner within the tolerance of an edge line stays and makes no crossing point.
    poly2 touching = { { 4.00005f, 2 }, { 5, 1 }, { 5, 3 } };
    poly2 near_edge = { { 3.99995f, 2 }, { 6, 1 }, { 6, 3 } };
    EXPECT_EQ(clip_polygon_2d(4, square.data(), 3, touching.data(), out, &result), 0);
    EXPECT_EQ(clip_polygon_2d(4, square.data(), 3, near_edge.data(), out, &result), 0);
    poly2 straddle = { { 3.99995f, 2 }, { 6, 1 }, { 2, 1 } };
    int count = clip_polygon_2d(4, square.data(), 3, straddle.data(), out, &result);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(out[0].x, 3.99995f);

    // In place: out points may be the input array.
    poly2 big = { { -1, -1 }, { 5, -1 }, { 5, 5 }, { -1, 5 } };
    big.resize(CLIP_2D_MAX_POINTS);
    count = clip_polygon_2d(4, square.data(), 4, big.data(), big.data(), &result);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(result, big.data());
    EXPECT_NEAR(area2(big.data(), 4), 16.0, 1e-4);

    // A first region edge shorter than the tolerance: no flip test, so a clockwise
    // region keeps what lies outside its edges.
    poly2 cw = { { 0, 0 }, { 0.00001f, 0 }, { 0, 4 }, { 4, 4 }, { 4, 0 } };
    poly2 ccw_sense = { { 0, 0 }, { 4, 0 }, { 4, 4 }, { 0, 4 }, { 0.00001f, 0 } };
    poly2 subject = { { 1, 1 }, { 3, 1 }, { 3, 3 }, { 1, 3 } };
    EXPECT_EQ(clip_polygon_2d(5, ccw_sense.data(), 4, subject.data(), out, &result), 4);
    EXPECT_EQ(clip_polygon_2d(5, cw.data(), 4, subject.data(), out, &result), 0);
}

TEST(clip, two_d_limits_refuse_what_does_not_fit)
{
    // A large region clipping a 31-gon: every point is within the limits.
    mt::cases c(73);
    poly2 circle;
    for (int k = 0; k < 31; k++)
        circle.push_back({ 3 * std::cos(k * 6.2831853f / 31), 3 * std::sin(k * 6.2831853f / 31) });
    poly2 square = { { -2.5f, -2.5f }, { 2.5f, -2.5f }, { 2.5f, 2.5f }, { -2.5f, 2.5f } };
    vector2 out[CLIP_2D_MAX_POINTS];
    const vector2* result;
    int count = clip_polygon_2d(4, square.data(), 31, circle.data(), out, &result);
    EXPECT_GT(count, 4);
    EXPECT_NEAR(area2(result, count), reference_area(circle, square), 1e-3);

    // 32 points fit the list, but a polygon that an edge cuts holds at most 31.
    poly2 ring32;
    for (int k = 0; k < 32; k++)
        ring32.push_back({ 3 * std::cos(k * 6.2831853f / 32), 3 * std::sin(k * 6.2831853f / 32) });
    EXPECT_EQ(clip_polygon_2d(4, square.data(), 32, ring32.data(), out, &result), 0);
    poly2 huge = { { -10, -10 }, { 10, -10 }, { 10, 10 }, { -10, 10 } };
    EXPECT_EQ(clip_polygon_2d(4, huge.data(), 32, ring32.data(), out, &result), 32);
    // 33 points never fit.
    ring32.push_back({ 3, 0.001f });
    EXPECT_EQ(clip_polygon_2d(4, huge.data(), 33, ring32.data(), out, &result), 0);

    // A region of many edges that each cut a corner off: the polygon would grow past
    // the list: refused, never written past.
    poly2 many;
    for (int k = 0; k < 40; k++)
        many.push_back({ 2.9f * std::cos((k + 0.5f) * 6.2831853f / 40), 2.9f * std::sin((k + 0.5f) * 6.2831853f / 40) });
    poly2 ring31(circle);
    count = clip_polygon_2d(40, many.data(), 31, ring31.data(), out, &result);
    EXPECT_EQ(count, 0);
}

TEST(clip, two_point_region_reads_no_third_point)
{
    // The region as a heap array of exactly two points: AddressSanitizer sees any read
    // of a third.
    std::unique_ptr<vector2[]> region(new vector2[2]{ { 0, 0 }, { 4, 0 } });
    poly2 crossing = { { 1, -1 }, { 3, -1 }, { 2, 1 } };
    vector2 out[CLIP_2D_MAX_POINTS];
    const vector2* result;
    int count = clip_polygon_2d(2, region.get(), 3, crossing.data(), out, &result);
    // The two edges run both ways along the line: only the line itself remains.
    EXPECT_EQ(count, 0);
    poly2 on_line = { { 1, 0 }, { 3, 0 }, { 2, 0 } };
    EXPECT_EQ(clip_polygon_2d(2, region.get(), 3, on_line.data(), out, &result), 3);
    std::unique_ptr<vector2[]> one(new vector2[1]{ { 1, 1 } });
    EXPECT_EQ(clip_polygon_2d(1, one.get(), 3, crossing.data(), out, &result), 3);
    EXPECT_EQ(result, crossing.data());
}

TEST(clip, points_and_spheres_against_planes)
{
    // The unit cube as six outward planes.
    const plane cube[6] = {
        plane({ 1, 0, 0 }, { 1, 0, 0 }), plane({ -1, 0, 0 }, { 0, 0, 0 }), plane({ 0, 1, 0 }, { 0, 1, 0 }),
        plane({ 0, -1, 0 }, { 0, 0, 0 }), plane({ 0, 0, 1 }, { 0, 0, 1 }), plane({ 0, 0, -1 }, { 0, 0, 0 }),
    };
    const vector pts[] = { { 0.5f, 0.5f, 0.5f }, { 3, 0.5f, 0.5f } };
    EXPECT_EQ(clip_any_point_in_front(2, pts, cube[0]), 1);
    EXPECT_EQ(clip_any_point_in_front(1, pts, cube[0]), 0);
    EXPECT_EQ(clip_any_point_in_front(0, pts, cube[0]), 0);
    EXPECT_EQ(clip_points_behind_each_plane(1, pts, cube, 6, 0.0f), 1);
    EXPECT_EQ(clip_points_behind_each_plane(1, pts + 1, cube, 6, 0.0f), 0);
    EXPECT_EQ(clip_points_behind_each_plane(0, pts, cube, 6, 0.0f), 0);
    EXPECT_EQ(clip_points_behind_each_plane(0, pts, cube, 0, 0.0f), 1);

    EXPECT_TRUE(clip_sphere_touches_planes({ 1.5f, 0.5f, 0.5f }, 0.6f, cube, 6, 0.0f));
    EXPECT_FALSE(clip_sphere_touches_planes({ 1.5f, 0.5f, 0.5f }, 0.4f, cube, 6, 0.0f));
    EXPECT_TRUE(clip_sphere_touches_planes({ 9, 9, 9 }, 0.1f, cube, 0, 0.0f));
    EXPECT_TRUE(clip_sphere_behind_planes({ 0.5f, 0.5f, 0.5f }, 0.4f, cube, 6, 0.0f));
    EXPECT_FALSE(clip_sphere_behind_planes({ 0.5f, 0.5f, 0.5f }, 0.6f, cube, 6, 0.0f));
    EXPECT_TRUE(clip_sphere_behind_planes({ 9, 9, 9 }, 0.1f, cube, 0, 0.0f));

    // Against the distances from every plane, for random spheres.
    mt::cases c(74);
    for (int i = 0; i < 1000; i++) {
        vector centre = c.point(2.0f);
        float r = c.uniform(0.05f, 1.0f), offset = c.uniform(-0.2f, 0.2f);
        double nearest_gap = 1e30;
        bool touches = true, behind = true;
        for (const plane& p : cube) {
            double d = p.distance(centre);
            touches = touches && d < r + offset - 0.0001;
            behind = behind && d < offset - 0.0001 - r;
            nearest_gap = std::min({ nearest_gap, std::fabs(d - (r + offset - 0.0001)), std::fabs(d - (offset - 0.0001 - r)) });
        }
        if (nearest_gap < 1e-5)
            continue;
        EXPECT_EQ(clip_sphere_touches_planes(centre, r, cube, 6, offset), touches);
        EXPECT_EQ(clip_sphere_behind_planes(centre, r, cube, 6, offset), behind);
    }
}

}  // namespace
