// Axis-aligned boxes against brute force over their eight corners.
#include "qsdk/math/box.h"

#include "tests/math/math_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using mt::e;

// Corner pair that box_test cases hand to the box functions as two separate vectors. random_box
// fills it with min no greater than max on each axis, and corner() and the hand-written boxes rely
// on that order.
struct box {
    vector min, max;
};

box random_box(mt::cases& c)
{
    // The two points are drawn in separate declarators, so a always comes before b in the sequence
    // of cases. box_from_points then sorts them axis by axis, so neither point needs to be the
    // lower one.
    vector a = c.point(), b = c.point();
    box out;
    box_from_points(&out.min, &out.max, a, b);
    return out;
}

// The corners as the numbering table gives them.
vector corner(int index, const box& b)
{
    // One row per corner, with 1 picking max and 0 picking min for x, y, z. Row 0 is (max, max,
    // min) and row 2 is all min. Rows k and k + 4 differ only in z, and each group of four walks
    // round its face, so neighbouring rows share an edge.
    static const bool high[8][3] = { { 1, 1, 0 }, { 1, 0, 0 }, { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 1 }, { 1, 0, 1 },
        { 0, 0, 1 }, { 0, 1, 1 } };
    return { high[index][0] ? b.max.x : b.min.x, high[index][1] ? b.max.y : b.min.y,
        high[index][2] ? b.max.z : b.min.z };
}

TEST(box, building_and_growing)
{
    vector min, max;
    // The points are mixed on purpose: x is larger in the first, y in the second, and z is equal
    // in both, which gives a flat box with min.z and max.z both 2.
    box_from_points(&min, &max, { 3.0f, -1.0f, 2.0f }, { 1.0f, 4.0f, 2.0f });
    EXPECT_EQ(min.x, 1.0f);
    EXPECT_EQ(max.x, 3.0f);
    EXPECT_EQ(min.y, -1.0f);
    EXPECT_EQ(max.z, 2.0f);
    // A point below min never also moves max on that axis.
    vector lo(0.0f, 0.0f, 0.0f), hi(-1.0f, 1.0f, 1.0f);
    box_add_point(&lo, &hi, { -2.0f, 0.5f, 3.0f });
    EXPECT_EQ(lo.x, -2.0f);
    EXPECT_EQ(hi.x, -1.0f);
    EXPECT_EQ(hi.z, 3.0f);

    mt::cases c(51);
    for (int i = 0; i < 200; i++) {
        box b = random_box(c);
        vector p = c.point(20.0f);
        box g = b;
        box_add_point(&g.min, &g.max, p);
        // A point outside b ends up exactly on a face of g, so this holds without a tolerance only
        // because containment includes the bounds.
        EXPECT_TRUE(box_contains_point(p, g.min, g.max));
        for (int k = 0; k < 8; k++) {
            EXPECT_TRUE(box_contains_point(corner(k, b), g.min, g.max));
        }

        box o = random_box(c), u = b;
        box_union(&u.min, &u.max, o.min, o.max);
        for (int k = 0; k < 8; k++) {
            EXPECT_TRUE(box_contains_point(corner(k, b), u.min, u.max));
            EXPECT_TRUE(box_contains_point(corner(k, o), u.min, u.max));
        }
        vector move = c.point();
        box s = b;
        box_sweep(&s.min, &s.max, move);
        for (int k = 0; k < 8; k++) {
            EXPECT_TRUE(box_contains_point(corner(k, b), s.min, s.max));
            EXPECT_TRUE(box_contains_point(corner(k, b) + move, s.min, s.max));
        }
        // Containment alone would accept a box that is too large. A sweep moves just one side per
        // axis, by the size of the move on that axis, so the three extents together grow by the
        // sum of the absolute components: a move of (2, -3, 0) adds 5.
        EXPECT_NEAR(e(s.max - s.min).sum(), e(b.max - b.min).sum() + e(move).cwiseAbs().sum(), 1e-3);
    }
}

TEST(box, corners_follow_the_numbering)
{
    // All six bounds differ, so a swapped axis or side gives a wrong coordinate in at least one
    // corner.
    box b{ { -1.0f, -2.0f, -3.0f }, { 1.0f, 2.0f, 3.0f } };
    for (int k = 0; k < 8; k++) {
        vector got;
        box_corner(&got, k, b.min, b.max);
        vector want = corner(k, b);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.z, want.z);
    }
}

TEST(box, overlap_containment_and_outcodes)
{
    box a{ { 0.0f, 0.0f, 0.0f }, { 1.0f, 1.0f, 1.0f } };
    box touching{ { 1.0f, 0.0f, 0.0f }, { 2.0f, 1.0f, 1.0f } };
    // The boxes share only the face x = 1, and that counts as overlap.
    EXPECT_TRUE(box_overlap(a.min, a.max, touching.min, touching.max));
    EXPECT_TRUE(box_contains_point(a.max, a.min, a.max));
    EXPECT_FALSE(box_contains_point({ 1.01f, 0.5f, 0.5f }, a.min, a.max));
    EXPECT_TRUE(box_contains_point_expanded({ 1.01f, 0.5f, 0.5f }, 0.02f, a.min, a.max));
    // The expected codes fit x above 1, x below 2, y above 4, y below 8, z below 16 and z above
    // 32, so the z pair runs the other way round from x and y. Here x is below and z above: 2 + 32
    // = 34.
    EXPECT_EQ(box_outcode(a.min, a.max, { -1.0f, 0.5f, 2.0f }), 34);
    // A coordinate equal to a bound sets no bit, matching the inclusive containment test.
    EXPECT_EQ(box_outcode(a.min, a.max, { 1.0f, 0.5f, 0.0f }), 0);
    EXPECT_EQ(box_outcode(a.min, a.max, { 2.0f, 2.0f, -1.0f }), 1 + 4 + 16);
    EXPECT_EQ(box_outcode(a.min, a.max, { 0.5f, -1.0f, 0.5f }), 8);

    // Overlap against sampled points of both boxes.
    mt::cases c(52);
    for (int i = 0; i < 300; i++) {
        box p = random_box(c), q = random_box(c);
        bool brute = true;
        // Boxes overlap when their intervals meet on all three axes: the larger min must not
        // exceed the smaller max. Using <= keeps touching boxes in.
        for (int axis = 0; axis < 3; axis++)
            brute = brute && std::max(p.min[axis], q.min[axis]) <= std::min(p.max[axis], q.max[axis]);
        EXPECT_EQ(box_overlap(p.min, p.max, q.min, q.max), brute);
        if (brute) {
            // Midpoint of the shared interval on each axis. For x ranges 0 to 4 and 3 to 9 it is
            // (3 + 4) / 2 = 3.5, which lies in both.
            vector inside((std::max(p.min.x, q.min.x) + std::min(p.max.x, q.max.x)) * 0.5f,
                (std::max(p.min.y, q.min.y) + std::min(p.max.y, q.max.y)) * 0.5f,
                (std::max(p.min.z, q.min.z) + std::min(p.max.z, q.max.z)) * 0.5f);
            EXPECT_TRUE(box_contains_point(inside, p.min, p.max) && box_contains_point(inside, q.min, q.max));
        }
    }
}

TEST(box, plane_corners_and_crossing_against_all_corners)
{
    int near_corner, far_corner;
    // A zero component is treated like a negative one: near takes max and far takes min on that
    // axis, giving corner 4 (all max) and corner 2 (all min).
    box_plane_corners(zero_vector, &near_corner, &far_corner);
    EXPECT_EQ(near_corner, 4);
    EXPECT_EQ(far_corner, 2);

    mt::cases c(53);
    for (int i = 0; i < 500; i++) {
        box b = random_box(c);
        vector n = c.unit();
        box_plane_corners(n, &near_corner, &far_corner);
        // "near" is the corner least along the normal, "far" the one most along it...
        float lo = 1e30f, hi = -1e30f;
        for (int k = 0; k < 8; k++) {
            lo = std::min(lo, corner(k, b).dot(n));
            hi = std::max(hi, corner(k, b).dot(n));
        }
        // Projections are compared instead of indices, because a normal with a component at or
        // near zero has several corners that tie for least or most.
        EXPECT_NEAR(corner(near_corner, b).dot(n), lo, 1e-4f);
        EXPECT_NEAR(corner(far_corner, b).dot(n), hi, 1e-4f);

        plane p(n, c.point());
        float dmin = 1e30f, dmax = -1e30f;
        for (int k = 0; k < 8; k++) {
            dmin = std::min(dmin, p.distance(corner(k, b)));
            dmax = std::max(dmax, p.distance(corner(k, b)));
        }
        // When either extreme distance is within 1e-3 of zero, rounding could decide the answer,
        // so such cases are skipped. Otherwise the box crosses when its least distance is not
        // positive and its greatest is not negative.
        if (std::fabs(dmin) > 1e-3f && std::fabs(dmax) > 1e-3f) {
            EXPECT_EQ(box_crosses_plane(b.min, b.max, p), dmin <= 0.0f && dmax >= 0.0f);
        }
    }
    // A near corner exactly on the plane crosses.
    box unit{ { 0.0f, 0.0f, 0.0f }, { 1.0f, 1.0f, 1.0f } };
    EXPECT_TRUE(box_crosses_plane(unit.min, unit.max, plane({ 0.0f, 0.0f, 1.0f }, { 0.0f, 0.0f, 0.0f })));
    // With the plane at z = -0.5 the nearest corner is 0.5 in front, so the whole box lies on one
    // side. The next check puts the plane at z = 1.5, where even the farthest corner is 0.5
    // behind.
    EXPECT_FALSE(box_crosses_plane(unit.min, unit.max, plane({ 0.0f, 0.0f, 1.0f }, { 0.0f, 0.0f, -0.5f })));
    EXPECT_FALSE(box_crosses_plane(unit.min, unit.max, plane({ 0.0f, 0.0f, 1.0f }, { 0.0f, 0.0f, 1.5f })));
}

TEST(box, transformed_box_holds_the_mapped_corners)
{
    box b{ { -1.0f, -2.0f, -3.0f }, { 1.0f, 2.0f, 3.0f } };
    vector lo, hi;
    box_transform(identity_matrix, { 1.0f, 2.0f, 3.0f }, b.min, b.max, &lo, &hi);
    EXPECT_EQ(lo.x, 0.0f);
    EXPECT_EQ(hi.z, 6.0f);

    mt::cases c(54);
    for (int i = 0; i < 300; i++) {
        box r = random_box(c);
        matrix m = c.rotation_matrix();
        vector pos = c.point();
        box_transform(m, pos, r.min, r.max, &lo, &hi);
        // The tightest box of the eight corners mapped by p * m + pos.
        vector want_lo(1e30f, 1e30f, 1e30f), want_hi(-1e30f, -1e30f, -1e30f);
        // Taking extremes over all eight mapped corners is needed because a rotation can make any
        // of them the outermost on an axis. Comparing both bounds then rejects a result that is
        // too loose as well as one that is too small.
        for (int k = 0; k < 8; k++) {
            vector p = corner(k, r) * m + pos;
            for (int axis = 0; axis < 3; axis++) {
                want_lo[axis] = std::min(want_lo[axis], p[axis]);
                want_hi[axis] = std::max(want_hi[axis], p[axis]);
            }
        }
        EXPECT_LT(mt::max_diff(e(lo), e(want_lo)), 1e-4);
        EXPECT_LT(mt::max_diff(e(hi), e(want_hi)), 1e-4);
    }
}

// The silhouette from p: the corners shared by a face turned toward p and one turned
// away, walked as a closed loop of box edges.
TEST(box, silhouette_against_visible_faces)
{
    box b{ { -1.0f, -2.0f, -3.0f }, { 2.0f, 1.0f, 0.5f } };
    vector corners[BOX_SILHOUETTE_MAX];
    EXPECT_EQ(box_silhouette(corners, { 0.0f, 0.0f, 0.0f }, b.min, b.max), 0);
    // Standing on a corner is not strictly beyond any face, so there is no outline, just as from
    // inside.
    EXPECT_EQ(box_silhouette(corners, b.max, b.min, b.max), 0);

    // Each axis gets one value below the box, one within and one above. The 27 combinations cover
    // the inside, 6 face, 12 edge and 8 corner regions.
    const float xs[] = { -5.0f, 0.5f, 6.0f }, ys[] = { -7.0f, -0.5f, 4.0f }, zs[] = { -8.0f, -1.0f, 3.0f };
    for (float x : xs) {
        for (float y : ys) {
            for (float z : zs) {
                vector p(x, y, z);
                // Number of axes on which p is beyond the box, which is also the number of faces
                // visible from it.
                int outside = (x != 0.5f) + (y != -0.5f) + (z != -1.0f);
                int count = box_silhouette(corners, p, b.min, b.max);
                if (outside == 0) {
                    EXPECT_EQ(count, 0);
                    continue;
                }
                // One visible face gives its own 4 corners. With two visible, the 2 corners
                // touching neither drop out; with three, the corner where they meet and the one
                // opposite drop out. Both leave 6.
                EXPECT_EQ(count, outside == 1 ? 4 : 6) << x << " " << y << " " << z;
                // Face f of axis a, side s (0 min, 1 max) is visible when p lies beyond it.
                auto visible = [&](int axis, int side) { return side ? p[axis] > b.max[axis] : p[axis] < b.min[axis]; };
                std::set<int> want;
                for (int k = 0; k < 8; k++) {
                    vector q = corner(k, b);
                    bool sees = false, hidden = false;
                    for (int axis = 0; axis < 3; axis++) {
                        // Exact comparison works because corner() copies the bounds and this box
                        // has min and max different on every axis.
                        int side = q[axis] == b.max[axis];
                        (visible(axis, side) ? sees : hidden) = true;
                    }
                    if (sees && hidden)
                        want.insert(k);
                }
                // Returned points are turned into corner numbers by exact equality. A repeated
                // point or one that is no corner leaves the set short of want. Being a set, it
                // leaves the starting corner and direction of the walk open.
                std::set<int> got;
                for (int k = 0; k < count; k++) {
                    for (int j = 0; j < 8; j++) {
                        vector q = corner(j, b);
                        if (q.x == corners[k].x && q.y == corners[k].y && q.z == corners[k].z)
                            got.insert(j);
                    }
                    // Consecutive corners share an edge: they differ on one axis.
                    const vector& a = corners[k];
                    // The remainder joins the last corner back to the first, so the closing edge
                    // is checked too.
                    const vector& n = corners[(k + 1) % count];
                    EXPECT_EQ((a.x != n.x) + (a.y != n.y) + (a.z != n.z), 1) << x << " " << y << " " << z;
                }
                EXPECT_EQ(got, want) << x << " " << y << " " << z;
            }
        }
    }
}

}  // namespace
