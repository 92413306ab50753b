// Vectors, planes and the free vector functions, against Eigen and brute force.
#include "qsdk/math/vector.h"

#include "platform/win32/win32.h"
#include "tests/math/math_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace {

using mt::expect_vec;
using mt::e;

// Declaring one of these leaves its components unset, so a value must be written before it is
// read. In return, large arrays cost nothing to create, and vectors can be copied as plain bytes.
static_assert(std::is_trivially_default_constructible_v<vector>);
static_assert(std::is_trivially_copyable_v<vector>);
static_assert(std::is_trivially_default_constructible_v<vector2>);
static_assert(std::is_trivially_default_constructible_v<ray>);
static_assert(std::is_trivially_default_constructible_v<plane>);
static_assert(zero_vector.is_zero());

TEST(vector, arithmetic_matches_eigen)
{
    mt::cases c(1);
    for (int i = 0; i < 200; i++) {
        vector a = c.point(), b = c.point();
        float s = c.uniform(-3.0f, 3.0f);
        EXPECT_LT(mt::max_diff(e(a + b), e(a) + e(b)), 1e-5);
        EXPECT_LT(mt::max_diff(e(a - b), e(a) - e(b)), 1e-5);
        EXPECT_LT(mt::max_diff(e(a * s), e(a) * s), 1e-4);
        EXPECT_LT(mt::max_diff(e(s * a), e(a) * s), 1e-4);
        EXPECT_LT(mt::max_diff(e(a.cross(b)), e(a).cross(e(b))), 1e-3);
        EXPECT_NEAR(a.dot(b), e(a).dot(e(b)), 1e-3);
        EXPECT_NEAR(a.length(), e(a).norm(), 1e-4);
        EXPECT_LT(mt::max_diff(e(a.normalized()), e(a).normalized()), 1e-6);
        vector n = a;
        // Normalises n in place and returns the length from before, which is why n is checked
        // again on the next line.
        EXPECT_NEAR(n.normalize_get_length(), e(a).norm(), 1e-4);
        EXPECT_NEAR(n.length(), 1.0f, 1e-6f);
        vector q = a;
        q /= s;
        EXPECT_LT(mt::max_diff(e(q), e(a) / s), 1e-3);
        EXPECT_LT(mt::max_diff(e(a + s), e(a).array() + s), 1e-5);
        EXPECT_NEAR(vector_distance(a, b), (e(a) - e(b)).norm(), 1e-4);
    }
    vector v(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[2], 3.0f);
    v[1] = 5.0f;
    EXPECT_EQ(v.y, 5.0f);
    v.negate();
    expect_vec(v, { -1.0f, -5.0f, -3.0f }, 0.0f);
    EXPECT_TRUE(v.is_valid());
    v.x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(v.is_valid());
}

TEST(vector, safe_normalisation_of_zero_and_nan)
{
    vector z = zero_vector;
    // A zero vector is replaced by the x axis and the returned length is 1, not 0. A caller can't
    // tell this case from a real unit vector by the length alone.
    EXPECT_EQ(z.normalize_safe_get_length(), 1.0f);
    expect_vec(z, { 1.0f, 0.0f, 0.0f }, 0.0f);
    vector n(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f);
    n.normalize_safe();
    expect_vec(n, { 1.0f, 0.0f, 0.0f }, 0.0f);
    vector a(0.0f, 3.0f, 4.0f);
    EXPECT_EQ(a.normalize_safe_get_length(), 5.0f);
    expect_vec(a, { 0.0f, 0.6f, 0.8f }, 1e-7f);

    vector2 z2 = zero_vector2;
    // The two-dimensional form has the same fallback under its plain name: zero becomes (1, 0)
    // with length 1.
    EXPECT_EQ(z2.normalize_get_length(), 1.0f);
    EXPECT_EQ(z2.x, 1.0f);
    EXPECT_EQ(z2.y, 0.0f);
    vector2 b(3.0f, 4.0f);
    EXPECT_EQ(b.normalize_get_length(), 5.0f);
    EXPECT_FLOAT_EQ(b.x, 0.6f);
}

TEST(vector, nearly_equal_is_strict_at_the_tolerance)
{
    vector a(0.0001f, 0.0f, 0.0f);
    EXPECT_FALSE(vector_nearly_equal(a, zero_vector));
    // The tolerance applies per component and not to the distance: this vector is about 0.000127
    // long, yet it counts as equal to zero.
    EXPECT_TRUE(vector_nearly_equal({ 0.00009f, -0.00009f, 0.0f }, zero_vector));
}

TEST(vector, projection_axes_and_approximate_length)
{
    struct case_ {
        vector v;
        int axis, first, second;
    } cases[] = {
        { { 0.0f, -2.0f, 1.0f }, 1, 2, 0 },
        { { 3.0f, 0.0f, 0.0f }, 0, 2, 1 },
        { { -3.0f, 0.0f, 0.0f }, 0, 1, 2 },
        { { 1.0f, 1.0f, 0.0f }, 1, 0, 2 },
        { { 1.0f, 1.0f, 1.0f }, 2, 1, 0 },
        { { 0.0f, 0.0f, -1.0f }, 2, 0, 1 },
        { { 0.0f, 0.0f, 0.0f }, 2, 0, 1 },
        { { 0.0f, 5.0f, 0.0f }, 1, 0, 2 },
    };
    for (const case_& c : cases) {
        int axis, first, second;
        // The main axis is the one with the largest magnitude, and ties go to the later axis, so
        // (1, 1, 1) and the zero vector both give z. The order of the other two follows the sign:
        // first cross second points against the vector's main component. For x = 3 the pair is z,
        // y, and for x = -3 it is y, z. This keeps the winding of a projected polygon consistent
        // for either facing. A main component of zero is ordered like a negative one.
        c.v.get_projection_axes(&axis, &first, &second);
        EXPECT_EQ(axis, c.axis);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
    // The expected numbers fit the largest magnitude plus 3/8 of the middle one plus 3/16 of the
    // smallest: 4 + 3 * 0.375 = 5.125, where the true length is 5, and 1 + 0.375 + 0.1875 =
    // 1.5625. Use it for rough comparisons, not for normalising.
    EXPECT_EQ(vector(3.0f, 4.0f, 0.0f).length_approx(), 5.125f);
    EXPECT_EQ(vector(1.0f, 1.0f, 1.0f).length_approx(), 1.5625f);
    EXPECT_EQ(vector(0.0f, 0.0f, -2.0f).length_approx(), 2.0f);
    EXPECT_EQ(vector(0.0f, -4.0f, 3.0f).length_approx(), 5.125f);
    EXPECT_EQ(vector_distance_approx({ 1.0f, 1.0f, 1.0f }, { 4.0f, 5.0f, 1.0f }), 5.125f);
}

TEST(vector, changes_of_frame_match_eigen)
{
    mt::cases c(2);
    for (int i = 0; i < 200; i++) {
        matrix m = c.rotation_matrix();
        vector p = c.point(), pos = c.point();
        EXPECT_LT(mt::max_diff(e(p * m), e(m) * e(p)), 1e-4);
        // The transpose of a rotation is its inverse, so this undoes p * m. With a scaled or
        // skewed matrix it would not.
        EXPECT_LT(mt::max_diff(e(p.rotate_by_transpose(m)), e(m).transpose() * e(p)), 1e-4);
        vector q = p;
        q *= m;
        EXPECT_EQ(q.x, (p * m).x);
        q.rotate_by_transpose_in_place(m);
        expect_vec(q, p, 1e-4f);

        vector w = p;
        // w is both input and output. The position is subtracted before the turn, and the way back
        // turns first and then adds it, so the two calls cancel.
        vector_world_to_local(&w, pos, m);
        EXPECT_LT(mt::max_diff(e(w), e(m) * (e(p) - e(pos))), 1e-4);
        vector_local_to_world(&w, pos, m);
        expect_vec(w, p, 1e-4f);
    }
}

TEST(vector, free_functions_against_their_definitions)
{
    mt::cases c(3);
    for (int i = 0; i < 200; i++) {
        vector a = c.point(), b = c.point(), d = c.point(), dir = c.unit();
        vector n;
        vector_triangle_normal(&n, a, b, d);
        // The normal keeps its length, twice the area of the triangle, and its sign follows the
        // order of the points. Swapping two of them flips it.
        EXPECT_LT(mt::max_diff(e(n), (e(b) - e(a)).cross(e(d) - e(b))), 1e-2);
        vector_triangle_unit_normal(&n, a, b, d);
        EXPECT_LT(mt::max_diff(e(n), (e(b) - e(a)).cross(e(d) - e(b)).normalized()), 1e-5);

        vector out;
        // dir has to be a unit vector: the returned value is the signed length along it, and out
        // is dir times that value.
        float along = vector_project_onto(&out, a, dir);
        EXPECT_NEAR(along, e(a).dot(e(dir)), 1e-4);
        EXPECT_LT(mt::max_diff(e(out), e(dir) * e(a).dot(e(dir))), 1e-4);
        vector_reject_from(&out, a, dir);
        EXPECT_NEAR(out.dot(dir), 0.0f, 1e-4f);

        // The plane is given by its unit normal dir and the point b on it.
        vector_project_point_on_plane(&out, a, dir, b);
        EXPECT_NEAR(vector_distance_to_plane(out, dir, b), 0.0f, 1e-4f);
        EXPECT_NEAR(vector_distance_to_plane(a, dir, b), (e(a) - e(b)).dot(e(dir)), 1e-4);
        // The direction runs from the second argument to the third and is normalised, so the
        // distance between a and b does not affect the result.
        EXPECT_NEAR(vector_dot_toward(d, a, b), e(d).dot((e(b) - e(a)).normalized()), 1e-4);

        vector diff;
        EXPECT_NEAR(vector_normalized_difference(&diff, a, b), (e(a) - e(b)).norm(), 1e-4);
        EXPECT_NEAR(diff.length(), 1.0f, 1e-6f);

        // Signed angle: the angle between a and b, signed by the reference.
        double angle = std::acos(std::clamp(e(a).normalized().dot(e(b).normalized()), -1.0, 1.0));
        // The reference d supplies just the sign, and a triple product of exactly 0 counts as
        // positive.
        double sign = e(a).cross(e(b)).dot(e(d)) < 0 ? -1 : 1;
        EXPECT_NEAR(vector_signed_angle(a, b, d), sign * angle, 1e-3);
    }
    // Parallel vectors give 0, never NaN.
    vector u(0.3f, 0.4f, 0.5f);
    // Rounding can push the cosine of parallel vectors slightly above 1, where acos returns NaN,
    // so the exact 0 here needs that case handled.
    EXPECT_EQ(vector_signed_angle(u, u * 3.0f, { 0.0f, 0.0f, 1.0f }), 0.0f);
}

TEST(vector, rotation_about_an_axis)
{
    vector out;
    vector_rotate_about_axis(&out, { 1.0f, 0.0f, 0.0f }, MATH_PI / 2, zero_vector, { 0.0f, 0.0f, 1.0f });
    // A positive angle turns x toward -y about z, the opposite of the right-hand rule. This sign
    // convention is what the -angle in the general case below stands for.
    expect_vec(out, { 0.0f, -1.0f, 0.0f }, 1e-6f);
    vector_rotate_about_axis(&out, { 0.0f, 1.0f, 0.0f }, MATH_PI / 2, zero_vector, { 1.0f, 0.0f, 0.0f });
    expect_vec(out, { 0.0f, 0.0f, -1.0f }, 1e-6f);

    // In general: the right-handed turn by -angle about unit(axis), through the pivot.
    mt::cases c(4);
    for (int i = 0; i < 300; i++) {
        vector p = c.point(), pivot = c.point(), axis = c.point(2.0f);
        if (i % 10 == 0)
            axis = vector(0.0f, c.uniform(-2.0f, 2.0f), 0.0f);  // vertical axes take the fallback rows
        // The direction of a very short axis is dominated by rounding, so such cases are left out.
        // This also drops short vertical axes from the line above.
        if (axis.length() < 0.1f)
            continue;
        float angle = c.uniform(-6.0f, 6.0f);
        vector_rotate_about_axis(&out, p, angle, pivot, axis);
        mt::V3 want = Eigen::AngleAxisd(-angle, e(axis).normalized()) * (e(p) - e(pivot)) + e(pivot);
        EXPECT_LT(mt::max_diff(e(out), want), 1e-4) << i;
    }
}

TEST(vector, rotation_toward_another_direction)
{
    mt::cases c(5);
    for (int i = 0; i < 200; i++) {
        vector from = c.unit(), to = c.unit();
        // Nearly parallel or opposite directions, within about 8 degrees, do not define the plane
        // of the turn well enough to compare.
        if (std::fabs(from.dot(to)) > 0.99f)
            continue;
        vector out;
        vector_rotate_toward(&out, from, to, 0.0f);
        expect_vec(out, from, 1e-5f);
        vector_rotate_toward(&out, from, to, 1.0f);
        expect_vec(out, to, 1e-4f);
        // The last argument is the fraction of the angle to cover. Both inputs are unit vectors,
        // so their normalised sum is the direction halfway between them.
        vector_rotate_toward(&out, from, to, 0.5f);
        expect_vec(out, (from + to).normalized(), 1e-4f);
    }
}

TEST(vector, bounding_sphere_given_cases_and_containment)
{
    vector c;
    float r;
    const vector two[] = { { -1.0f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f } };
    vector_bounding_sphere(two, 2, &c, &r);
    expect_vec(c, zero_vector, 0.0f);
    EXPECT_EQ(r, 1.0f);
    const vector three[] = { { -2.0f, 0.0f, 0.0f }, { 2.0f, 0.0f, 0.0f }, { 0.0f, 3.0f, 0.0f } };
    vector_bounding_sphere(three, 3, &c, &r);
    // The x extremes give a first sphere about the origin with radius 2. The point at y = 3 lies
    // outside, so the radius grows to (2 + 3) / 2 = 2.5 and the centre moves 0.5 toward it. The
    // smallest possible sphere has a radius of about 2.17, so this one contains the points without
    // being minimal.
    expect_vec(c, { 0.0f, 0.5f, 0.0f }, 0.0f);
    EXPECT_EQ(r, 2.5f);
    const vector one[] = { { 4.0f, -5.0f, 6.0f } };
    vector_bounding_sphere(one, 1, &c, &r);
    expect_vec(c, one[0], 0.0f);
    EXPECT_EQ(r, 0.0f);

    mt::cases cs(6);
    for (int i = 0; i < 100; i++) {
        std::vector<vector> points(cs.integer(1, 60));
        vector centre = cs.point(100.0f);
        for (vector& p : points)
            p = centre + cs.point(cs.uniform(0.1f, 20.0f));
        vector_bounding_sphere(points.data(), int(points.size()), &c, &r);
        double farthest = 0;
        for (const vector& p : points) {
            // The fixed part of the margin matters when there is a single point, where the radius
            // is 0 and a relative margin would vanish.
            EXPECT_LE((e(p) - e(c)).norm(), r * (1 + 1e-5) + 1e-4) << i;
            for (const vector& q : points)
                farthest = std::max(farthest, (e(p) - e(q)).norm());
        }
        // Ritter's sphere is never smaller than half the widest pair, and not far above.
        EXPECT_GE(r, farthest / 2 - 1e-3);
        EXPECT_LE(r, farthest * 0.75 + 1e-3);
    }
}

TEST(vector, polygon_area_and_centroid)
{
    const vector square[] = { { 0.0f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f }, { 1.0f, 1.0f, 0.0f }, { 0.0f, 1.0f, 0.0f } };
    vector centroid;
    EXPECT_EQ(vector_polygon_area_centroid(4, square, &centroid), 1.0f);
    expect_vec(centroid, { 0.5f, 0.5f, 0.0f }, 1e-7f);

    // Regular polygons in random planes: area n/2 r^2 sin(2pi/n), centroid the centre.
    mt::cases c(7);
    for (int i = 0; i < 100; i++) {
        int n = c.integer(3, 12);
        float radius = c.uniform(0.5f, 5.0f);
        matrix m = c.rotation_matrix();
        vector centre = c.point();
        std::vector<vector> poly(n);
        float start = c.uniform(0.0f, 6.0f);
        for (int k = 0; k < n; k++) {
            float a = start + 2.0f * float(M_PI) * k / n;
            // The polygon is built in the xy plane around the origin, then turned and moved, so
            // its area is unchanged and its centroid lands on centre.
            poly[k] = vector(std::cos(a) * radius, std::sin(a) * radius, 0.0f).rotate_by_transpose(m) + centre;
        }
        float area = vector_polygon_area_centroid(n, poly.data(), &centroid);
        // For n = 4 and radius 1 the formula gives 2 * sin(90 degrees) = 2, the area of a square
        // with diagonal 2.
        EXPECT_NEAR(area, n / 2.0 * radius * radius * std::sin(2 * M_PI / n), 1e-3 * area);
        expect_vec(centroid, centre, 1e-3f);
    }
}

TEST(vector, two_dimensional_distances)
{
    vector2 closest;
    // Both ends coincide, so the projection would divide by a zero length. The result has to be
    // the distance to that point, 3^2 + 4^2 = 25.
    EXPECT_EQ(vector2_segment_distance_squared({ 3.0f, 4.0f }, { 0.0f, 0.0f }, { 0.0f, 0.0f }, &closest), 25.0f);
    EXPECT_EQ(closest.x, 0.0f);
    EXPECT_EQ(closest.y, 0.0f);
    // The projection falls beyond the end and is clamped to (2, 0), giving 3^2 + 1^2 = 10. The
    // line version below does not clamp and gives 1.
    EXPECT_EQ(vector2_segment_distance_squared({ 5.0f, 1.0f }, { 0.0f, 0.0f }, { 2.0f, 0.0f }, &closest), 10.0f);
    EXPECT_EQ(closest.x, 2.0f);
    EXPECT_EQ(vector2_line_distance_squared({ 5.0f, 1.0f }, { 0.0f, 0.0f }, { 2.0f, 0.0f }), 1.0f);
    EXPECT_EQ(vector2_distance({ 1.0f, 1.0f }, { 4.0f, 5.0f }), 5.0f);
    EXPECT_EQ(vector2_distance_squared({ 1.0f, 1.0f }, { 4.0f, 5.0f }), 25.0f);

    // Against a brute-force scan of the segment.
    mt::cases c(8);
    for (int i = 0; i < 200; i++) {
        vector2 p{ c.uniform(-5, 5), c.uniform(-5, 5) }, a{ c.uniform(-5, 5), c.uniform(-5, 5) },
            b{ c.uniform(-5, 5), c.uniform(-5, 5) };
        double best = 1e30;
        for (int k = 0; k <= 2000; k++) {
            double t = k / 2000.0;
            double x = a.x + (b.x - a.x) * t, y = a.y + (b.y - a.y) * t;
            best = std::min(best, (x - p.x) * (x - p.x) + (y - p.y) * (y - p.y));
        }
        float got = vector2_segment_distance_squared(p, a, b, &closest);
        // The scan can miss the true nearest point by up to half a step, so best may be slightly
        // too large. The margin covers that.
        EXPECT_NEAR(got, best, 1e-2 + best * 1e-3);
        EXPECT_NEAR(vector2_distance_squared(closest, p), got, 1e-3);
    }
}

TEST(vector, random_directions_are_seeded_and_in_range)
{
    win32_srand(77);
    std::vector<vector> first(50);
    for (vector& v : first)
        v.set_random_direction();
    // The same seed must replay the same directions bit for bit, so the number of draws per call
    // cannot change without changing every later value.
    win32_srand(77);
    for (const vector& f : first) {
        vector v;
        v.set_random_direction();
        EXPECT_EQ(v.x, f.x);
        EXPECT_EQ(v.y, f.y);
        EXPECT_EQ(v.z, f.z);
        EXPECT_NEAR(v.length(), 1.0f, 1e-5f);
    }
    // The first draw is z, the second the angle.
    win32_srand(9);
    // The order of the two draws is fixed. Swapping them would still give even directions, but
    // different ones for a given seed.
    float z = math_frand_range(-1.0f, 1.0f);
    float angle = math_frand() * 6.2831855f;
    win32_srand(9);
    vector v;
    v.set_random_direction();
    EXPECT_EQ(v.z, z);
    // The drawn angle runs from 0 to 2 pi, while atan2 returns -pi to pi. The remainder folds it
    // over: 4.0 becomes about -2.28.
    EXPECT_NEAR(std::atan2(v.y, v.x), std::remainder(angle, 2 * M_PI), 1e-5);

    mt::cases c(10);
    double mean_z = 0;
    for (int i = 0; i < 4000; i++) {
        v.set_random_direction_z_min(0.5f);
        EXPECT_GE(v.z, 0.5f);
        mean_z += v.z;
        vector dir = c.unit();
        // 0.8 is the cosine of the cone's half angle, about 37 degrees, and not an angle itself.
        v.set_random_direction_in_cone(dir, 0.8f);
        EXPECT_GE(v.dot(dir), 0.8f - 1e-5f);
        EXPECT_NEAR(v.length(), 1.0f, 1e-5f);
    }
    // Directions spread evenly over the cap have z uniform in 0.5 to 1, with the mean 0.75. The
    // mean of 4000 draws has a standard error of about 0.0023, so the margin is over four times
    // that.
    EXPECT_NEAR(mean_z / 4000, 0.75, 0.01);
}

TEST(vector, planes)
{
    plane p({ 0.0f, 0.0f, 2.0f }, { 1.0f, 1.0f, 3.0f });
    // d is minus the dot product of the normal and the point: -(2 * 3) = -6.
    EXPECT_EQ(p.d, -6.0f);
    EXPECT_EQ(p.normal.z, 2.0f);  // stored as given
    // With a normal of length 2 the result is scaled as well: 2 * 4 - 6 = 2, although the point is
    // 1 away. Real distances need a unit normal, which the constructor from three points provides.
    EXPECT_EQ(p.distance({ 0.0f, 0.0f, 4.0f }), 2.0f);

    mt::cases c(11);
    for (int i = 0; i < 200; i++) {
        vector a = c.point(), b = c.point(), d = c.point();
        plane q(a, b, d);
        EXPECT_NEAR(q.normal.length(), 1.0f, 1e-5f);
        EXPECT_NEAR(q.distance(a), 0.0f, 1e-3f);
        EXPECT_NEAR(q.distance(b), 0.0f, 1e-3f);
        EXPECT_NEAR(q.distance(d), 0.0f, 1e-3f);
        // The normal is that of the triangle (b - a) x (d - b).
        EXPECT_GT(q.normal.dot((b - a).cross(d - b)), 0.0f);
        vector o;
        EXPECT_EQ(q.closest_point_to_origin(&o), &o);
        EXPECT_NEAR(q.distance(o), 0.0f, 1e-3f);
        // Removing the part of o along the normal must leave nothing. Together with lying on the
        // plane, this makes o the foot of the perpendicular from the origin.
        EXPECT_LT((e(o) - e(q.normal) * e(o).dot(e(q.normal))).norm(), 1e-3);
    }
}

}  // namespace
