// Matrices against Eigen, with the row-vector convention: v * M is Eigen's M * v and
// a * b (a first) is Eigen's B * A.
#include "qsdk/math/matrix.h"

#include "qsdk/math/quaternion.h"
#include "tests/math/math_test_util.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

namespace {

using mt::e;
using Eigen::AngleAxisd;

// Default construction has to stay trivial: a plain "matrix m;" holds indeterminate values, and
// the tests below fill such objects through a setter or an out-parameter before they read them. A
// member initialiser or a user-written default constructor would stop the build here.
static_assert(std::is_trivially_default_constructible_v<matrix>);
static_assert(std::is_trivially_default_constructible_v<matrix43>);
// Twelve floats of 4 bytes with no padding, which the 3x4 test relies on when it walks m[0] to
// m[11].
static_assert(sizeof(matrix34) == 48);
// These compile only while the identity constants, is_zero and the vector-matrix product remain
// usable in constant expressions.
static_assert(identity_matrix.rvec.x == 1.0f && identity_matrix.uvec.y == 1.0f && identity_matrix.fvec.z == 1.0f);
static_assert(identity_matrix43.position.is_zero());
static_assert((vector(1, 2, 3) * identity_matrix).y == 2.0f);

const mt::V3 X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);

// A general (not orthogonal) matrix with entries in -range..range.
matrix general(mt::cases& c, float range = 3.0f)
{
    // Braces evaluate their elements left to right, so the rows are drawn in the order rvec, uvec,
    // fvec and a seed gives the same matrix on each run.
    return { c.point(range), c.point(range), c.point(range) };
}

// Compares the largest absolute difference of the nine entries. The test is "less or equal", so a
// tolerance of 0.0 is a usable request for equal entries; a strict "less" could never pass with
// it.
void expect_matrix(const matrix& got, const mt::M3& want, double tolerance, const char* what = "")
{
    EXPECT_LE(mt::max_diff(e(got), want), tolerance) << what << "\n" << e(got) << "\nwant\n" << want;
}

// Uses general matrices because rotations would hide mistakes: for a rotation the transpose is
// also the inverse and the determinant is 1.
TEST(matrix, products_transposes_and_determinants_match_eigen)
{
    mt::cases c(21);
    for (int i = 0; i < 300; i++) {
        matrix a = general(c), b = general(c);
        vector v = c.point();
        expect_matrix(a * b, e(b) * e(a), 1e-4, "a * b");
        // Pins the order of the product: a acts first, then b. The bound is wider than for a * b
        // because the numbers are larger: components up to 10 times entries up to 3, summed over
        // three terms, reach 90 after a and 810 after b.
        EXPECT_LT(mt::max_diff(e((v * a) * b), e(v * (a * b))), 1e-3);
        // Applies a and then the transpose of b; when b is a rotation, that is a followed by
        // undoing b.
        expect_matrix(a.multiply_transposed(b), e(b).transpose() * e(a), 1e-4, "multiply_transposed");
        expect_matrix(a.transposed(), e(a).transpose(), 0.0, "transposed");
        // The in-place form must agree exactly with the copying one, which fails if a cell is
        // overwritten before its mirror cell has been read.
        matrix t = a;
        t.transpose();
        expect_matrix(t, e(a).transpose(), 0.0, "transpose");
        EXPECT_NEAR(a.determinant(), e(a).determinant(), 1e-3);
    }
}

TEST(matrix, inverse_matches_eigen_and_leaves_singular_matrices)
{
    mt::cases c(22);
    for (int i = 0; i < 300; i++) {
        matrix a = general(c);
        double det = e(a).determinant();
        // The inverse divides by the determinant, so rounding errors grow as it nears 0. Small
        // determinants are skipped, and the tolerance below grows with the size of the inverse for
        // the rest.
        if (std::fabs(det) < 0.5)
            continue;
        expect_matrix(a.inverse(), e(a).inverse(), 1e-4 * (1 + e(a).inverse().norm()), "inverse");
        matrix r = c.rotation_matrix();
        expect_matrix(r.inverse(), e(r).transpose(), 1e-5, "rotation inverse");
    }
    // With a zero row every product in the determinant has a factor 0, so it is exactly 0 with no
    // rounding residue. invert must then leave all nine entries as they were.
    matrix zero_row({ 1.0f, 2.0f, 3.0f }, { 0.0f, 0.0f, 0.0f }, { 4.0f, 5.0f, 6.0f });
    matrix m = zero_row;
    m.invert();
    expect_matrix(m, e(zero_row), 0.0);
    EXPECT_TRUE(zero_row.is_degenerate());
    // Here each row is nonzero but the x column is zero, so looking at the rows alone would not
    // find this case.
    EXPECT_TRUE(matrix({ 0.0f, 1.0f, 2.0f }, { 0.0f, 3.0f, 4.0f }, { 0.0f, 5.0f, 6.0f }).is_degenerate());
    EXPECT_FALSE(identity_matrix.is_degenerate());
    EXPECT_TRUE(identity_matrix.is_valid());
    // A single NaN entry has to be enough to make the whole matrix invalid.
    m.uvec.y = std::nanf("");
    EXPECT_FALSE(m.is_valid());
}

TEST(matrix, euler_angles_match_the_composed_rotations)
{
    matrix m;
    m.set_angles(0.0f, 0.0f, 0.0f);
    expect_matrix(m, mt::M3::Identity(), 0.0);

    // The orientation (columns right, up, forward) is Ry(heading) Rx(pitch) Rz(bank);
    // the rows hold its transpose.
    mt::cases c(23);
    for (int i = 0; i < 300; i++) {
        // Pitch stays inside +-pi/2 (1.5708), where heading and bank would merge into one turn.
        // Bank and heading stay inside (-pi/2, 3pi/2], about -1.571 to 4.712, the range of
        // math_atan2, so the angles read back can be compared without allowing for a full turn.
        float p = c.uniform(-1.5f, 1.5f), b = c.uniform(-1.5f, 4.6f), h = c.uniform(-1.5f, 4.6f);
        m.set_angles(p, b, h);
        // The arguments come as pitch, bank, heading, but the turns compose in another order: on a
        // column vector bank acts first, then pitch, then heading.
        mt::M3 o = (AngleAxisd(h, Y) * AngleAxisd(p, X) * AngleAxisd(b, Z)).toRotationMatrix();
        expect_matrix(m, o.transpose(), 1e-5, "set_angles");
        matrix same(p, b, h);
        expect_matrix(same, e(m), 0.0);
        // Takes sine and cosine pairs in the order pitch, bank, heading. The zero tolerance asks
        // for the same floats as set_angles gives from the angles themselves.
        matrix sc(std::sin(p), std::cos(p), std::sin(b), std::cos(b), std::sin(h), std::cos(h));
        expect_matrix(sc, e(m), 0.0);

        float gp, gb, gh;
        m.get_angles(&gp, &gb, &gh);
        EXPECT_NEAR(gp, p, 2e-3) << i;
        EXPECT_NEAR(gb, b, 2e-3) << i;
        EXPECT_NEAR(gh, h, 2e-3) << i;
    }
    float gp, gb, gh;
    m.set_angles(float(M_PI / 6), 0.0f, float(M_PI / 4));
    m.get_angles(&gp, &gb, &gh);
    EXPECT_NEAR(gp, M_PI / 6, 1e-6);
    EXPECT_NEAR(gb, 0.0, 1e-6);
    EXPECT_NEAR(gh, M_PI / 4, 1e-6);
    // Straight up: heading 0, bank read from the rows.
    m.set_angles(float(M_PI / 2), 0.3f, 0.0f);
    m.get_angles(&gp, &gb, &gh);
    // The sine is flat at a quarter turn: an error of 6e-8 in it shifts the angle by about sqrt(2
    // * 6e-8) = 3.5e-4, so this bound is 1e-3 where the one above is 1e-6.
    EXPECT_NEAR(gp, M_PI / 2, 1e-3);
}

TEST(matrix, axis_and_angle_match_eigen)
{
    mt::cases c(24);
    for (int i = 0; i < 300; i++) {
        vector axis = c.unit();
        // Keeps away from both ends: at 0 any axis fits, and at pi an axis and its negative
        // describe the same turn. In between, a positive angle has just one axis, so the signs can
        // be compared.
        float angle = c.uniform(0.01f, 3.13f);
        matrix m(axis, angle);
        // The rows hold the rotation about axis by +angle transposed.
        expect_matrix(m, AngleAxisd(angle, e(axis)).toRotationMatrix().transpose(), 1e-5, "set_axis_angle");
        vector got_axis;
        float got_angle;
        m.get_axis_angle(&got_axis, &got_angle);
        EXPECT_NEAR(got_angle, angle, 2e-3);
        EXPECT_LT(mt::max_diff(e(got_axis), e(axis)), 2e-3);
        // The transpose of the quaternion matrix of (axis sin(angle/2), cos(angle/2)).
        quaternion q(axis.x * std::sin(angle / 2), axis.y * std::sin(angle / 2), axis.z * std::sin(angle / 2),
            std::cos(angle / 2));
        matrix qm;
        q.get_matrix(&qm);
        // The same axis and angle give opposite turns through this constructor and through
        // quaternion::get_matrix, so code that mixes the two needs a transpose.
        expect_matrix(m, e(qm).transpose(), 1e-5, "quaternion transpose");
    }
    vector axis;
    float angle;
    // No turn has no axis of its own; the convention is angle 0 about x.
    identity_matrix.get_axis_angle(&axis, &angle);
    EXPECT_EQ(angle, 0.0f);
    EXPECT_EQ(axis.x, 1.0f);
    // Half turns take the largest-diagonal branch.
    struct case_ {
        vector axis;
    } half_turns[] = { { { 0.0f, 1.0f, 0.0f } }, { { 1.0f, 0.0f, 0.0f } }, { { 0.0f, 0.0f, 1.0f } },
        { { 0.6f, 0.0f, 0.8f } }, { { 0.0f, -0.8f, 0.6f } } };
    for (const case_& h : half_turns) {
        // A half turn is a symmetric matrix, so the differences of mirrored entries that normally
        // give the axis vanish. The diagonal still holds 2 * a * a - 1 for each axis component a:
        // for (0.6, 0, 0.8) it is -0.28, -1, 0.28, and the largest gives z = sqrt((0.28 + 1) / 2)
        // = 0.8.
        matrix m(h.axis, MATH_PI);
        m.get_axis_angle(&axis, &angle);
        EXPECT_EQ(angle, MATH_PI);
        // Either sign of the axis is right for a half turn, hence the absolute value.
        EXPECT_NEAR(std::fabs(axis.dot(h.axis)), 1.0f, 1e-5f);
    }
    matrix m({ 0.0f, 1.0f, 0.0f }, MATH_PI);
    m.get_axis_angle(&axis, &angle);
    EXPECT_NEAR(axis.y, 1.0f, 1e-6f);
}

TEST(matrix, orientation_from_directions)
{
    // The directions need not have unit length. A vertical one leaves right undetermined, so x is
    // taken and up is forward x right: (0, 1, 0) x (1, 0, 0) = (0, 0, -1). In the second case x =
    // 0.00005 counts as vertical and is dropped: keeping it would leave fvec.x 5e-5 off, beyond
    // the 1e-6 allowed.
    struct case_ {
        vector direction, rvec, uvec, fvec;
    } cases[] = {
        { { 0.0f, 5.0f, 0.0f }, { 1.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, -1.0f }, { 0.0f, 1.0f, 0.0f } },
        { { 0.00005f, -1.0f, 0.0f }, { 1.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 1.0f }, { 0.0f, -1.0f, 0.0f } },
        { { 1.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, -1.0f }, { 0.0f, 1.0f, 0.0f }, { 1.0f, 0.0f, 0.0f } },
        { { 0.0f, 0.0f, 2.0f }, { 1.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f } },
    };
    for (const case_& k : cases) {
        matrix m;
        m.set_from_direction(k.direction);
        EXPECT_LT(mt::max_diff(e(m.rvec), e(k.rvec)), 1e-6);
        EXPECT_LT(mt::max_diff(e(m.uvec), e(k.uvec)), 1e-6);
        EXPECT_LT(mt::max_diff(e(m.fvec), e(k.fvec)), 1e-6);
    }

    mt::cases c(25);
    for (int i = 0; i < 300; i++) {
        vector f = c.point(), u = c.point(), r = c.point();
        matrix m;
        m.set_from_direction(f);
        mt::M3 E = e(m);
        // E times its transpose is the identity when the rows are unit and perpendicular; the
        // determinant of +1 then rules out a mirrored frame.
        EXPECT_LT((E * E.transpose() - mt::M3::Identity()).cwiseAbs().maxCoeff(), 1e-5);
        EXPECT_NEAR(E.determinant(), 1.0, 1e-5);
        EXPECT_LT(mt::max_diff(e(m.fvec), e(f).normalized()), 1e-6);
        EXPECT_NEAR(m.rvec.y, 0.0f, 1e-6f);  // no roll

        // Forward is kept exactly and the second vector is only a hint, since it is rarely
        // perpendicular to forward.
        m.set_from_fvec_uvec(f, u);
        EXPECT_LT(mt::max_diff(e(m.fvec), e(f).normalized()), 1e-6);
        // up lies in the plane of forward and the given up, on its side.
        EXPECT_NEAR(m.uvec.dot(f.cross(u).normalized()), 0.0f, 1e-5f);
        EXPECT_GT(m.uvec.dot(u), 0.0f);
        EXPECT_LT((e(m) * e(m).transpose() - mt::M3::Identity()).cwiseAbs().maxCoeff(), 1e-5);

        m.set_from_fvec_rvec(f, r);
        EXPECT_LT(mt::max_diff(e(m.fvec), e(f).normalized()), 1e-6);
        EXPECT_NEAR(m.rvec.dot(f.cross(r).normalized()), 0.0f, 1e-5f);
        EXPECT_GT(m.rvec.dot(r), 0.0f);
        EXPECT_NEAR(e(m).determinant(), 1.0, 1e-5);
    }
    // A zero or parallel second vector falls back to the direction alone.
    matrix expected, m;
    vector f(1.0f, 2.0f, 3.0f);
    expected.set_from_direction(f);
    m.set_from_fvec_uvec(f, zero_vector);
    // Zero tolerance: the zero vector has to give the very result of set_from_direction. The
    // parallel vector below is allowed 1e-6.
    expect_matrix(m, e(expected), 0.0);
    m.set_from_fvec_uvec(f, f * 2.0f);
    expect_matrix(m, e(expected), 1e-6);
    m.set_from_fvec_rvec(f, zero_vector);
    expect_matrix(m, e(expected), 0.0);
}

TEST(matrix, turning_about_the_own_axes)
{
    mt::cases c(26);
    for (int i = 0; i < 200; i++) {
        matrix m = c.rotation_matrix();
        float a = c.uniform(-3.0f, 3.0f);
        // The rows turn as vector_rotate_about_axis turns them: by -a about the axis.
        matrix p = m;
        p.rotate_pitch(a);
        // A turn about an own axis leaves that row in place, so the expected values can use the
        // axis of the unturned m: rvec for pitch, uvec for heading, fvec for bank.
        EXPECT_LT(mt::max_diff(e(p.uvec), AngleAxisd(-a, e(m.rvec)) * e(m.uvec)), 1e-4);
        EXPECT_LT(mt::max_diff(e(p.fvec), AngleAxisd(-a, e(m.rvec)) * e(m.fvec)), 1e-4);
        matrix h = m;
        h.rotate_heading(a);
        EXPECT_LT(mt::max_diff(e(h.fvec), AngleAxisd(-a, e(m.uvec)) * e(m.fvec)), 1e-4);
        EXPECT_LT(mt::max_diff(e(h.rvec), AngleAxisd(-a, e(m.uvec)) * e(m.rvec)), 1e-4);
        matrix b = m;
        b.rotate_bank(a);
        EXPECT_LT(mt::max_diff(e(b.uvec), AngleAxisd(-a, e(m.fvec)) * e(m.uvec)), 1e-4);
        EXPECT_LT(mt::max_diff(e(b.rvec), AngleAxisd(-a, e(m.fvec)) * e(m.rvec)), 1e-4);

        matrix frame = c.rotation_matrix(), rotation = c.rotation_matrix();
        matrix r = m;
        r.rotate_in_frame(frame, rotation);
        // Read for one row of m, from left to right: the product with the frame's transpose gives
        // its components along the frame's axes, the next factor turns them, and the last brings
        // them back out of the frame.
        expect_matrix(r, e(m) * e(frame).transpose() * e(rotation).transpose() * e(frame), 1e-4, "rotate_in_frame");
    }
}

TEST(matrix, orthonormalisation)
{
    struct case_ {
        matrix in;
    } to_identity[] = {
        { { { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 2.0f } } },
        { { { 0.0f, 0.0f, 0.0f }, { 0.0f, 3.0f, 0.0f }, { 0.0f, 0.0f, 2.0f } } },
        { { { 2.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.5f } } },
    };
    for (const case_& k : to_identity)
        expect_matrix(k.in.orthonormalized(), mt::M3::Identity(), 1e-6, "orthonormalize");
    // A zero forward row becomes up x right, which points backward for right-handed rows.
    matrix no_forward({ 2.0f, 0.0f, 0.0f }, { 0.0f, 3.0f, 0.0f }, { 0.0f, 0.0f, 0.0f });
    // Forward becomes (0, 1, 0) x (1, 0, 0) = (0, 0, -1). Right is then up x forward = (0, 1, 0) x
    // (0, 0, -1) = (-1, 0, 0), so the given right row ends up reversed and the determinant stays
    // +1.
    mt::M3 turned;
    turned << -1, 0, 0, 0, 1, 0, 0, 0, -1;
    expect_matrix(no_forward.orthonormalized(), turned, 1e-6, "zero forward");

    mt::cases c(27);
    for (int i = 0; i < 300; i++) {
        // A rotation disturbed a little: the result is a rotation that keeps fvec's
        // direction and is close to the start.
        matrix r = c.rotation_matrix();
        // fvec is only scaled, never tilted, which is why its direction can be held to 1e-5 below
        // while the whole matrix is allowed 0.2.
        matrix m(r.rvec + c.point(0.05f), r.uvec + c.point(0.05f), r.fvec * c.uniform(0.5f, 2.0f));
        matrix o = m.orthonormalized();
        mt::M3 E = e(o);
        EXPECT_LT((E * E.transpose() - mt::M3::Identity()).cwiseAbs().maxCoeff(), 1e-5);
        EXPECT_NEAR(E.determinant(), 1.0, 1e-5);
        EXPECT_LT(mt::max_diff(e(o.fvec), e(r.fvec)), 1e-5);
        EXPECT_LT(mt::max_diff(E, e(r)), 0.2);

        matrix g = m.orthogonalized();
        // r.fvec has unit length and m.fvec was scaled by 0.5 to 2, so this also shows that
        // orthogonalized normalises forward.
        EXPECT_LT(mt::max_diff(e(g.fvec), e(r.fvec)), 1e-5);
        EXPECT_NEAR(g.rvec.dot(g.fvec), 0.0f, 1e-5f);
        EXPECT_NEAR(g.uvec.dot(g.fvec), 0.0f, 1e-5f);
        EXPECT_NEAR(g.uvec.dot(g.rvec), 0.0f, 1e-5f);
    }
    // A zero up takes forward x right; zero up and right a fixed up.
    matrix g = matrix({ 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f }, { 0.0f, 2.0f, 0.0f }).orthogonalized();
    // Forward (0, 2, 0) is normalised to (0, 1, 0). Right is (0, 0, 1) x (0, 1, 0) = (-1, 0, 0)
    // and up is forward x right = (0, 0, 1).
    EXPECT_LT(mt::max_diff(e(g.uvec), mt::V3(0, 1, 0).cross(mt::V3(0, 0, 1).cross(mt::V3(0, 1, 0)))), 1e-6);
}

TEST(matrix, rigid_transforms_match_eigen)
{
    mt::cases c(28);
    for (int i = 0; i < 300; i++) {
        matrix43 a(c.point(), c.rotation_matrix()), b(c.point(), c.rotation_matrix());
        vector p = c.point();
        // The transpose matters: a matrix43 times p is p.x * rvec + p.y * uvec + p.z * fvec +
        // position, so the rows are the images of the axes. A vector times a plain matrix takes
        // dot products with the rows instead, which is the opposite turn.
        Eigen::Isometry3d ea = Eigen::Translation3d(e(a.position)) * Eigen::Isometry3d(e(a.orient).transpose());
        Eigen::Isometry3d eb = Eigen::Translation3d(e(b.position)) * Eigen::Isometry3d(e(b.orient).transpose());
        EXPECT_LT(mt::max_diff(e(a * p), ea * e(p)), 1e-4);

        matrix43 ab;
        // set_product(a, b) applies a first, so in Eigen's order b stands on the left.
        ab.set_product(a, b);
        EXPECT_LT(mt::max_diff(e(ab * p), (eb * ea) * e(p)), 1e-3);
        EXPECT_LT(mt::max_diff(e(ab * p), e(b * (a * p))), 1e-3);
        // The rigid inverse of the product maps b's images back to a's inputs.
        matrix43 inv = ab.inverse_rigid();
        EXPECT_LT(mt::max_diff(e(inv * (b * (a * p))), e(p)), 1e-3);
        EXPECT_LT(mt::max_diff(e(inv * p), ea.inverse() * eb.inverse() * e(p)), 1e-3);
        // The product may be written into one of its operands.
        matrix43 in_place = a;
        // The destination is also the first operand, so set_product must not overwrite a value
        // that it still has to read.
        in_place.set_product(in_place, b);
        EXPECT_LT(mt::max_diff(e(in_place * p), e(ab * p)), 1e-5);
    }
}

TEST(matrix, matrix43_members_and_the_3x4_form)
{
    // The entries 1 to 9 are no rotation, but being distinct they show where each one ends up.
    matrix43 m(vector(1.0f, 2.0f, 3.0f), matrix({ 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 }));
    EXPECT_EQ(m.get_position().y, 2.0f);
    vector p;
    m.get_position(&p);
    EXPECT_EQ(p.z, 3.0f);
    matrix o;
    m.get_orient(&o);
    EXPECT_EQ(o.uvec.z, 6.0f);
    matrix34 before = m.get_matrix34();
    EXPECT_EQ(before.element(0, 1), 2.0f);
    // Rewrites m's own storage, which get_matrix34 then reads as three rows of four: the first is
    // rvec.x, uvec.x, fvec.x, position.x = 1, 4, 7, 1. After this m no longer holds a usable
    // matrix43 until it is set again.
    m.transpose_to_matrix34();
    matrix34 t = m.get_matrix34();
    const float want[12] = { 1, 4, 7, 1, 2, 5, 8, 2, 3, 6, 9, 3 };
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(t.m[i], want[i]) << i;
    }

    // Resets the position as well as the orientation, in spite of its name.
    m.set_orient_identity();
    EXPECT_TRUE(m.position.is_zero());
    // o was copied out before the transposition, so it still has the original rows and fvec.x is
    // 7.
    m.set_orient_clear_position(o);
    EXPECT_EQ(m.orient.fvec.x, 7.0f);
    EXPECT_TRUE(m.position.is_zero());
    matrix43 from_rows(identity_matrix);
    EXPECT_TRUE(from_rows.position.is_zero());

    matrix34 tr = matrix34_translation(1.0f, 2.0f, 3.0f);
    for (int r = 0; r < 3; r++) {
        EXPECT_EQ(tr.element(r, 3), float(r + 1));
        for (int col = 0; col < 3; col++) {
            EXPECT_EQ(tr.element(r, col), r == col ? 1.0f : 0.0f);
        }
    }
    // The matrix34 builders take degrees and turn column vectors: at 90 about x, element (1, 2) is
    // -sin = -1 and element (2, 1) is +1.
    matrix34 rx = matrix34_rotation_x(90.0f);
    EXPECT_NEAR(rx.element(1, 2), -1.0f, 1e-6f);
    EXPECT_NEAR(rx.element(2, 1), 1.0f, 1e-6f);
    EXPECT_NEAR(rx.element(1, 1), 0.0f, 1e-6f);
    // Column-vector rotations: the same as Eigen's about x, y and z.
    mt::cases c(29);
    for (int i = 0; i < 50; i++) {
        float deg = c.uniform(-360.0f, 360.0f);
        matrix34 ms[3] = { matrix34_rotation_x(deg), matrix34_rotation_y(deg), matrix34_rotation_z(deg) };
        const mt::V3 axes[3] = { X, Y, Z };
        for (int k = 0; k < 3; k++) {
            // No transpose here, unlike the axis and angle constructor of matrix, whose rows hold
            // the transposed turn.
            mt::M3 want3 = AngleAxisd(deg * M_PI / 180, axes[k]).toRotationMatrix();
            for (int r = 0; r < 3; r++)
                for (int col = 0; col < 3; col++) {
                    EXPECT_NEAR(ms[k].element(r, col), want3(r, col), 1e-5);
                }
        }
    }
    matrix34 s = matrix34_scale(2.0f, 3.0f, 4.0f);
    EXPECT_EQ(s.element(1, 1), 3.0f);
    EXPECT_EQ(s.element(0, 3), 0.0f);
    s.set_identity();
    EXPECT_EQ(s.element(0, 0), 1.0f);
    EXPECT_EQ(matrix34_identity().element(2, 2), 1.0f);
}

TEST(matrix, interpolation_of_rigid_transforms)
{
    mt::cases c(30);
    for (int i = 0; i < 100; i++) {
        matrix43 a(c.point(), c.rotation_matrix()), b(c.point(), c.rotation_matrix());
        float t = c.uniform(0.0f, 1.0f);
        matrix43 out;
        matrix43_interpolate(&out, a, b, t);
        // The quaternion of a matrix is Eigen's quaternion of the rows read as its matrix.
        mt::Q qa(e(a.orient)), qb(e(b.orient));
        expect_matrix(out.orient, qa.slerp(t, qb).toRotationMatrix(), 1e-4, "interpolate");
        // The position moves on a straight line, independently of the turn: t = 0 gives a's and t
        // = 1 gives b's.
        EXPECT_LT(mt::max_diff(e(out.position), e(a.position) * (1 - t) + e(b.position) * t), 1e-4);

        quaternion q1 = c.rotation(), q2 = c.rotation();
        vector p1 = c.point(), p2 = c.point();
        matrix43 blend = matrix43_blend(q1, q2, p1, p2, t);
        quaternion s;
        quaternion_slerp(&s, q1, q2, t);
        matrix rows;
        s.get_matrix(&rows);
        // The quaternion's matrix goes into the rows as it is, with no transpose, and the blend
        // must equal slerp followed by get_matrix to the last bit.
        expect_matrix(blend.orient, e(rows), 0.0);
        matrix43 into;
        matrix43_blend_into(&into, q1, q2, p1, p2, t);
        EXPECT_EQ(into.position.x, blend.position.x);
        matrix43 set;
        set.set(q1, p1);
        EXPECT_EQ(set.position.y, p1.y);
    }
}

TEST(matrix, random_orientation_is_a_rotation)
{
    // The orientations do not come from a seeded mt::cases, so only properties that hold for any
    // rotation are checked: perpendicular unit rows and a determinant of +1.
    for (int i = 0; i < 50; i++) {
        matrix m;
        m.set_random();
        EXPECT_NEAR(e(m).determinant(), 1.0, 1e-5);
        EXPECT_LT((e(m) * e(m).transpose() - mt::M3::Identity()).cwiseAbs().maxCoeff(), 1e-5);
    }
}

}  // namespace
