// Quaternions against Eigen, and the compressed form's given numbers.
#include "qsdk/math/quaternion.h"

#include "tests/math/math_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using mt::e;

// The three starting values differ. A default float quaternion is the identity, but a default
// compressed one has a raw w of 1, which decodes to about 6.1e-5. Code that wants "no turn" in the
// compressed form must use identity_compressed_quaternion, where 16383 stands for 1.0.
static_assert(quaternion().w == 1.0f);
static_assert(compressed_quaternion().w == 1);
static_assert(identity_compressed_quaternion.w == 16383);

// Treats q and -q as the same rotation and removes any scale first, so it suits conversions that
// may return either sign. Use expect_quat where the sign matters.
double angle_between(const quaternion& a, const quaternion& b)
{
    return e(a).normalized().angularDistance(e(b).normalized());
}

// Compares component by component, so q and -q count as different. A tolerance of 0 asks for equal
// values, though 0 and -0 still match.
void expect_quat(const quaternion& got, const quaternion& want, float tolerance)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
    EXPECT_NEAR(got.w, want.w, tolerance);
}

TEST(quaternion, products_and_matrices_match_eigen)
{
    mt::cases c(41);
    for (int i = 0; i < 300; i++) {
        quaternion a = c.rotation(), b = c.rotation();
        mt::Q ab = e(a) * e(b);
        expect_quat(a * b, mt::q(ab), 1e-6f);

        matrix m;
        a.get_matrix(&m);
        EXPECT_LT(mt::max_diff(e(m), e(a).toRotationMatrix()), 1e-6);
        // In the matrix convention a * b turns by b first.
        matrix mb, mab;
        b.get_matrix(&mb);
        (a * b).get_matrix(&mab);
        // The operands swap between the two forms: the matrix of a * b is mb * m. Writing m * mb
        // here would hold just for turns that commute.
        EXPECT_LT(mt::max_diff(e(mab), e(mb * m)), 1e-5);
        matrix43 m43;
        EXPECT_EQ(a.get_matrix43(&m43), &m43);
        EXPECT_TRUE(m43.position.is_zero());

        // Back to a quaternion, in every branch of the conversion: the same rotation.
        quaternion back(m);
        // The conversion may come back as -a, which is the same rotation, so the angle is checked
        // and not the components.
        EXPECT_LT(angle_between(back, a), 1e-3) << i;
        quaternion normalised;
        normalised.set_from_matrix(m);
        // set_from_matrix has to equal the converting constructor followed by a normalisation, to
        // the last bit.
        expect_quat(normalised, back.normalized(), 0.0f);
        EXPECT_NEAR(std::fabs(quaternion_dot(normalised, a)), 1.0f, 1e-5f);

        expect_quat(a.conjugated(), mt::q(e(a).conjugate()), 0.0f);
        // The sum is plain addition and is not brought back to unit length.
        expect_quat(a + b, { a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w }, 0.0f);
        expect_quat(-a, { -a.x, -a.y, -a.z, -a.w }, 0.0f);
        quaternion scaled(a.x * 3, a.y * 3, a.z * 3, a.w * 3);
        expect_quat(scaled.normalized(), a, 1e-6f);
    }
}

TEST(quaternion, matrix_conversion_branches)
{
    quaternion q(identity_matrix);
    expect_quat(q, identity_quaternion, 0.0f);
    // A half turn about y has the trace -1 + 1 - 1 = -1, so w is 0 and cannot be divided by. The
    // conversion has to start from the largest diagonal element, here the y one.
    quaternion half_y(matrix({ -1.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f }, { 0.0f, 0.0f, -1.0f }));
    expect_quat(half_y, { 0.0f, 1.0f, 0.0f, 0.0f }, 0.0f);
    // Half turns about x and z, and turns near them: each largest-diagonal branch.
    const vector axes[] = { { 1.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f }, { 0.6f, 0.8f, 0.0f } };
    for (const vector& axis : axes) {
        // The trace of a rotation is 1 + 2cos(angle), which gives about -1, -0.94 and -0.60 for
        // these angles. It stays negative, so w is small and the axis decides which diagonal
        // element is largest.
        for (float angle : { 3.1415927f, 2.9f, 2.5f }) {
            mt::Q want(Eigen::AngleAxisd(angle, e(axis)));
            matrix m = mt::m(want.toRotationMatrix());
            quaternion got(m);
            EXPECT_LT(angle_between(got, mt::q(want)), 1e-3);
            quaternion normalised;
            normalised.set_from_matrix(m);
            expect_quat(normalised, got.normalized(), 0.0f);
        }
    }
}

TEST(quaternion, slerp_matches_eigen)
{
    mt::cases c(42);
    for (int i = 0; i < 500; i++) {
        quaternion a = c.rotation(), b = c.rotation();
        if (i % 3 == 0)
            b = -b;  // the other sign of the same rotation: the shorter way is taken
        float t = c.uniform(0.0f, 1.0f);
        quaternion out;
        quaternion_slerp(&out, a, b, t);
        mt::Q want = e(a).slerp(t, e(b));
        EXPECT_LT(angle_between(out, mt::q(want)), 2e-3) << i;
        EXPECT_NEAR(e(out).norm(), 1.0, 1e-5);
    }
}

// The interpolation step by step as written, for comparing bits.
quaternion literal_slerp(const quaternion& a, const quaternion& b, float t)
{
    // Wraps by whole steps: -0.25 becomes 0.75, and 3.0 goes through 2.0 to 1.0. Both tests are
    // strict, so 0 and 1 stay as they are. Keep t small when calling this, because subtracting 1
    // from a very large float leaves it unchanged.
    while (t < 0.0f)
        t += 1.0f;
    while (t > 1.0f)
        t -= 1.0f;
    // Picks the sign of b that lies nearer to a. |a + b|^2 - |a - b|^2 equals 4 dot(a, b), so this
    // is a sign test on the dot product in exact arithmetic, and a tie negates b. Replacing it
    // with the dot product would change results where rounding decides.
    quaternion q = b;
    if (quaternion_dot(a + b, a + b) <= quaternion_dot(a - b, a - b))
        q = -b;
    float c = quaternion_dot(a, q);
    // True just for NaN. It has to come before the branches, since a NaN fails the comparison
    // below and would fall into the last one.
    if (c != c)
        return a;
    quaternion out;
    if (1.0f + c > 1e-6f) {
        // These weights return q itself. They stay in force when a and q nearly coincide, where
        // sin(theta) is close to 0 and dividing by it would blow up.
        float s0 = 0.0f, s1 = 1.0f;
        if (1.0f - c > 1e-6f) {
            float theta = std::acos(c);
            // Dividing by sin(theta) keeps the result at unit length. With 60 degrees between a
            // and q and t = 0.5, both weights are 0.5 / 0.866 = 0.577, and a + q has length 1.732,
            // so the product is 1.
            float r = 1.0f / std::sin(theta);
            s0 = std::sin((1.0f - t) * theta) * r;
            s1 = std::sin(t * theta) * r;
        }
        out = { s0 * a.x + s1 * q.x, s0 * a.y + s1 * q.y, s0 * a.z + s1 * q.z, s0 * a.w + s1 * q.w };
    } else {
        // Here q is close to -a and gives no usable plane to turn in. The blend uses (-q.y, q.x,
        // -q.w, q.z) instead, whose dot product with q is 0, and 1.5707964 is the quarter turn
        // between them.
        float s0 = std::sin((1.0f - t) * 1.5707964f), s1 = std::sin(t * 1.5707964f);
        out = { s0 * a.x - s1 * q.y, s0 * a.y + s1 * q.x, s0 * a.z - s1 * q.w, s0 * a.w + s1 * q.z };
    }
    // Matches -0 as well. The length needs no correction, because 1e-6 squared is far below float
    // precision next to 1.
    if (out.w == 0.0f)
        out.w = 1e-6f;
    return out;
}

TEST(quaternion, slerp_keeps_the_bits_of_the_written_steps)
{
    mt::cases c(46);
    for (int i = 0; i < 20000; i++) {
        quaternion a = c.rotation(), b = c.rotation();
        if (i % 2) {
            // Nearly perpendicular pairs, where the sign of dot(a, b) and the test on
            // |a + b| and |a - b| can disagree by rounding.
            quaternion p = a * quaternion{ c.uniform(-1, 1), c.uniform(-1, 1), c.uniform(-1, 1), 0.0f }.normalized();
            // The factor normalised above has w = 0, which makes p perpendicular to a. The nudge
            // of up to 1e-6 then puts dot(a, b) on either side of 0. b is not normalised again, as
            // that could disturb the nudge.
            b = quaternion(p.x + c.uniform(-1e-6f, 1e-6f), p.y, p.z, p.w);
        }
        float t = c.uniform(-2.0f, 3.0f);
        quaternion got, want = literal_slerp(a, b, t);
        quaternion_slerp(&got, a, b, t);
        // Exact comparison on purpose: reordering the arithmetic in quaternion_slerp can fail here
        // while the Eigen test still passes. ASSERT stops at the first bad case.
        ASSERT_EQ(got.x, want.x) << i;
        ASSERT_EQ(got.y, want.y) << i;
        ASSERT_EQ(got.z, want.z) << i;
        ASSERT_EQ(got.w, want.w) << i;
    }
}

TEST(quaternion, slerp_edge_cases)
{
    mt::cases c(43);
    quaternion a = c.rotation(), b = c.rotation();
    quaternion out, want;
    // t wraps into 0..1.
    quaternion_slerp(&out, a, b, -0.25f);
    quaternion_slerp(&want, a, b, 0.75f);
    expect_quat(out, want, 0.0f);
    quaternion_slerp(&out, a, b, 1.5f);
    quaternion_slerp(&want, a, b, 0.5f);
    expect_quat(out, want, 0.0f);
    // Whole numbers depend on the side they come from: 3.0 ends at 1.0 and gives the end at b,
    // while -1.0 ends at 0.0 and gives a.
    quaternion_slerp(&out, a, b, 3.0f);
    quaternion_slerp(&want, a, b, 1.0f);
    expect_quat(out, want, 0.0f);
    quaternion_slerp(&out, a, b, -1.0f);
    quaternion_slerp(&want, a, b, 0.0f);
    expect_quat(out, want, 0.0f);
    quaternion_slerp(&out, a, b, 1.0f);
    EXPECT_NEAR(std::fabs(quaternion_dot(out, b)), 1.0f, 1e-5f);
    // Huge and infinite t end at once (mended: the stepwise wrap never ended).
    quaternion_slerp(&out, a, b, 1e30f);
    EXPECT_TRUE(std::isfinite(out.w));
    quaternion_slerp(&out, a, b, std::numeric_limits<float>::infinity());
    expect_quat(out, a, 0.0f);
    quaternion_slerp(&out, a, b, std::numeric_limits<float>::quiet_NaN());
    expect_quat(out, a, 0.0f);

    // b = -a gives a for every t.
    for (float t : { 0.0f, 0.3f, 1.0f }) {
        quaternion_slerp(&out, a, -a, t);
        expect_quat(out, a, 1e-6f);
    }
    // A zero scalar part becomes 1e-6.
    quaternion_slerp(&out, { 1.0f, 0.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f, 0.0f }, 0.4f);
    // Both inputs have w = 0, so the blended w is 0 for every weight and the replacement value
    // shows through exactly.
    EXPECT_EQ(out.w, 1e-6f);
    // A NaN dot product returns a unchanged.
    quaternion_slerp(&out, a, { std::nanf(""), 0.0f, 0.0f, 1.0f }, 0.5f);
    expect_quat(out, a, 0.0f);
}

TEST(quaternion, log_exp_and_squad)
{
    expect_quat(identity_quaternion.log(), { 0.0f, 0.0f, 0.0f, 0.0f }, 0.0f);
    // A zero vector has no axis, so exp must return the identity here and not the 0/0 of sin(x)/x.
    expect_quat(quaternion(0.0f, 0.0f, 0.0f, 0.0f).exp(), identity_quaternion, 0.0f);
    mt::cases c(44);
    for (int i = 0; i < 200; i++) {
        quaternion a = c.rotation(), b = c.rotation();
        quaternion l = a.log();
        EXPECT_EQ(l.w, 0.0f);
        // The logarithm is half the rotation vector.
        Eigen::AngleAxisd aa(e(a));
        // A quarter turn, for example, has a logarithm of length pi/4, about 0.785, along its
        // axis.
        EXPECT_LT(mt::max_diff(e(vector(l.x, l.y, l.z)), aa.axis() * aa.angle() / 2), 1e-4);
        expect_quat(l.exp(), a, 1e-5f);
        quaternion d;
        quaternion_log_difference(&d, a, b);
        // The difference is the logarithm of conjugate(a) * b, so a * d.exp() leads back to b. The
        // order matters, since rotations do not commute.
        expect_quat(d.exp(), a.conjugated() * b, 1e-5f);

        // Squad passes through its keys and stays a rotation.
        quaternion p = c.rotation(), q = c.rotation(), out;
        // The outer arguments p and q are the keys, and a and b are the controls. The blend toward
        // the controls has the weight 2t(1 - t), which is 0 at both ends, so the controls drop out
        // there.
        quaternion_squad(&out, p, a, b, q, 0.0f);
        EXPECT_LT(angle_between(out, p), 1e-3);
        quaternion_squad(&out, p, a, b, q, 1.0f);
        EXPECT_LT(angle_between(out, q), 1e-3);
        quaternion_squad(&out, p, a, b, q, 0.37f);
        EXPECT_NEAR(e(out).norm(), 1.0, 1e-5);
        quaternion s1, s2, want;
        quaternion_slerp(&s1, p, q, 0.37f);
        quaternion_slerp(&s2, a, b, 0.37f);
        // The weight is 2 * 0.63 * 0.37, about 0.466. Its factors are multiplied in this order
        // because the result is compared exactly.
        quaternion_slerp(&want, s1, s2, 2.0f * (1.0f - 0.37f) * 0.37f);
        expect_quat(out, want, 0.0f);
    }
    quaternion in_place = quaternion(0.1f, 0.2f, 0.3f, 0.0f);
    quaternion copy = in_place.exp();
    in_place.set_exp();
    expect_quat(in_place, copy, 0.0f);
    in_place.set_log();
    expect_quat(in_place, { 0.1f, 0.2f, 0.3f, 0.0f }, 1e-6f);
    EXPECT_EQ(quaternion(0.0f, 0.0f, 0.0f, 0.0f).normalized().w, 1.0f);
}

TEST(compressed_quaternion, encoding_and_normalisation_give_the_numbers)
{
    compressed_quaternion c;
    c.set({ 1.0f, -0.99999f, 0.5f, -1.0f });
    // Encoding multiplies by 16383 and truncates toward zero: -0.99999 gives -16382.8 and is
    // stored as -16382, and 0.5 gives 8191.5 and is stored as 8191. Rounding to nearest would
    // yield -16383 and 8192.
    EXPECT_EQ(c.x, 16383);
    EXPECT_EQ(c.y, -16382);
    EXPECT_EQ(c.z, 8191);
    EXPECT_EQ(c.w, -16383);
    EXPECT_EQ(compressed_quaternion(0, 0, 0, 16383).decoded().w, 1.0f);
    EXPECT_EQ(COMPRESSED_QUATERNION_DECODE, 6.103888e-5f);

    compressed_quaternion n = compressed_quaternion(0, 0, 3000, 4000).normalized();
    EXPECT_EQ(n.x, 0);
    EXPECT_EQ(n.y, 0);
    // The raw length is 5000, so 3000 / 5000 * 16383 = 9829.8 is cut to 9829, and 4000 gives
    // 13106.4, cut to 13106.
    EXPECT_EQ(n.z, 9829);
    EXPECT_EQ(n.w, 13106);
    n = compressed_quaternion(0, 0, 0, 16384).normalized();
    EXPECT_EQ(n.w, 16383);
    // Raw extremes: the sum of squares needs more than 32 bits.
    n = compressed_quaternion(32767, 32767, 32767, 32767).normalized();
    EXPECT_EQ(n.x, 8191);
    EXPECT_EQ(n.w, 8191);
    n = compressed_quaternion(-32768, 0, 0, 0).normalized();
    // 268402689 is 16383 squared. The exact product is -16383, where the last bit of rounding
    // decides if truncation yields -16383 or -16382, so the expected value is computed and not
    // written out.
    EXPECT_EQ(n.x, int16_t(-32768 * std::sqrt(268402689.0 / (32768.0 * 32768.0))));
    n = compressed_quaternion(0, 0, 0, 0).normalized();
    EXPECT_EQ(n.w, 16383);
    n = compressed_quaternion(3, 4, 0, 0);
    n.normalize();
    EXPECT_EQ(n.x, 9829);

    // Out-of-range encodings saturate instead of wrapping.
    c.set({ 2.5f, -3.0f, 0.0f, 1.0f });
    // 2.5 * 16383 is about 40957. Cut to 16 bits it would wrap to -24579 and flip the sign of the
    // component.
    EXPECT_EQ(c.x, 32767);
    EXPECT_EQ(c.y, -32768);
}

TEST(compressed_quaternion, keys_decode_component_by_component)
{
    struct case_ {
        compressed_quaternion key;
        quaternion want;
    } cases[] = {
        { identity_compressed_quaternion, { 0.0f, 0.0f, 0.0f, 1.0f } },
        { compressed_quaternion(), { 0.0f, 0.0f, 0.0f, 6.103888e-5f } },  // the raw default
        { { -16383, 8191, -1, 16383 }, { -1.0f, 0.49997f, -6.103888e-5f, 1.0f } },
        { { INT16_MIN, INT16_MAX, 0, 0 }, { -2.00012f, 2.00006f, 0.0f, 0.0f } },
    };
    for (const case_& c : cases) {
        // Starts from values that no key here decodes to, so a component left unwritten shows up.
        quaternion q(9.0f, 9.0f, 9.0f, 9.0f);
        EXPECT_EQ(&q.set_from_compressed(c.key), &q);
        expect_quat(q, c.want, 1e-5f);
        // the one decoding: compressed_quaternion::decoded gives the same bits
        quaternion d = c.key.decoded();
        EXPECT_EQ(std::memcmp(&q, &d, sizeof(q)), 0);
    }
}

TEST(compressed_quaternion, integer_sums_do_not_overflow)
{
    compressed_quaternion big(32767, 32767, 32767, 32767);
    // The sum of the raw products is 4 * 32767^2, about twice what a signed 32-bit integer holds,
    // so it has to be accumulated in something wider.
    EXPECT_NEAR(compressed_quaternion_dot(big, big), 4.0 * 32767.0 * 32767.0 / (16383.0 * 16383.0), 1e-4);
    compressed_quaternion low(-32768, -32768, -32768, -32768);
    EXPECT_GT(compressed_quaternion_dot(low, low), 15.9f);
    EXPECT_LT(compressed_quaternion_dot(low, big), -15.9f);
    EXPECT_NEAR(compressed_quaternion_dot(identity_compressed_quaternion, identity_compressed_quaternion), 1.0f, 1e-6f);
}

TEST(compressed_quaternion, operations_follow_the_float_ones)
{
    mt::cases c(45);
    for (int i = 0; i < 300; i++) {
        quaternion a = c.rotation(), b = c.rotation();
        compressed_quaternion ca, cb;
        ca.set(a);
        cb.set(b);
        quaternion da = ca.decoded(), db = cb.decoded();
        expect_quat(da, a, 2.0f / 16383);

        compressed_quaternion prod = ca * cb;
        expect_quat(prod.decoded(), da * db, 2.0f / 16383);
        compressed_quaternion sum = ca + cb, diff = ca - cb, neg = -ca, conj = ca.conjugated();
        // Sums work on the raw integers. Unit inputs stay within 16383 per component, so a sum is
        // at most 32766 and still fits.
        EXPECT_EQ(sum.x, int16_t(ca.x + cb.x));
        EXPECT_EQ(diff.w, int16_t(ca.w - cb.w));
        EXPECT_EQ(neg.y, -ca.y);
        EXPECT_EQ(conj.w, ca.w);
        EXPECT_EQ(conj.z, -ca.z);

        float t = c.uniform(0.0f, 1.0f);
        compressed_quaternion cs;
        compressed_quaternion_slerp(&cs, ca, cb, t);
        quaternion fs;
        quaternion_slerp(&fs, da, db, t);
        EXPECT_LT(angle_between(cs.decoded(), fs), 1e-3) << i;
        EXPECT_NE(cs.w, 0);

        quaternion sq;
        compressed_quaternion_squad(&sq, ca, cb, ca, cb, t);
        EXPECT_NEAR(e(sq).norm(), 1.0, 1e-3);

        compressed_quaternion l = ca.log();
        EXPECT_EQ(l.w, 0);
        quaternion fl = da.log();
        EXPECT_NEAR(l.x * COMPRESSED_QUATERNION_DECODE, fl.x, 2e-4);
        compressed_quaternion back = l.exp();
        EXPECT_LT(angle_between(back.decoded(), da), 2e-3);
        // A logarithm longer than 2 (w below cos 2) does not fit the 16-bit form.
        quaternion relative = da.conjugated() * db;
        // acos(-0.4) is about 1.98, just under the 2.00006 that the largest raw value decodes to.
        if (relative.w > -0.4f) {
            compressed_quaternion d;
            compressed_quaternion_log_difference(&d, ca, cb);
            EXPECT_LT(angle_between(d.exp().decoded(), relative), 3e-3);
        }
    }
    // Slerp between opposite signs of one rotation stays on it; a raw w of 0 becomes 1.
    compressed_quaternion a(16383, 0, 0, 0), b(0, 16383, 0, 0), out;
    compressed_quaternion_slerp(&out, a, b, 0.5f);
    // The float replacement of 1e-6 would encode to 0 (1e-6 * 16383 = 0.016), so the compressed
    // form needs its own smallest w of 1.
    EXPECT_EQ(out.w, 1);
    compressed_quaternion_slerp(&out, a, -a, 0.3f);
    EXPECT_EQ(out.x, 16383);
    // The logarithm of a turn near a full turn would not fit 16 bits: it saturates.
    compressed_quaternion near_full(100, 0, 0, -16383);
    compressed_quaternion l = near_full.log();
    // The half angle is about 3.136, which would encode to roughly 51000.
    EXPECT_EQ(l.x, 32767);
    compressed_quaternion e0(0, 0, 0, 0);
    e0.set_exp();
    EXPECT_EQ(e0.w, 16383);
}

}  // namespace
