// Quaternions: conversions, interpolation, logarithm and exponential, and the
// compressed 16-bit form.
#include "qsdk/math/quaternion.h"

#include <cmath>

namespace {

// The limits passed to the conversion are those of int16_t, so 1.0 encodes as 16383, 0.5 (8191.5)
// as 8191, and components up to about 2.0 still fit.
int16_t encode_component(float v)
{
    return static_cast<int16_t>(math_float_to_int_checked(v * COMPRESSED_QUATERNION_ONE, INT16_MIN, INT16_MAX));
}

// For values that already carry the 16383 scale; encode_component would apply that scale a second
// time.
int16_t cut_to_int16(float v)
{
    return static_cast<int16_t>(math_float_to_int_checked(v, INT16_MIN, INT16_MAX));
}

// Component-wise 16-bit arithmetic that wraps, as the stored keys were built.
int16_t wrap16(int v)
{
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

}  // namespace

quaternion::quaternion(const matrix& m)
{
    const float m00 = m.rvec.x, m01 = m.rvec.y, m02 = m.rvec.z;
    const float m10 = m.uvec.x, m11 = m.uvec.y, m12 = m.uvec.z;
    const float m20 = m.fvec.x, m21 = m.fvec.y, m22 = m.fvec.z;
    float trace = (m11 + m22) + m00;
    // For a rotation the trace is 4w^2 - 1, so t is 2|w|, and m21 - m12 is 4wx, which f = 1 / (4w)
    // turns into x. Taking this path only for a trace of 0 or more keeps t at 1 or above, so the
    // division stays well conditioned.
    if (trace >= 0.0f) {
        float t = std::sqrt(trace + 1.0f);
        w = t * 0.5f;
        float f = 0.5f / t;
        x = (m21 - m12) * f;
        y = (m02 - m20) * f;
        z = (m10 - m01) * f;
        return;
    }
    // With a negative trace w is small, so the root is taken of the component with the largest
    // diagonal element instead. A half turn about x has diagonal (1, -1, -1): i = 0, t = sqrt(4) =
    // 2, x = 1 and the rest 0. Ties keep the lower index.
    int i = m11 > m00 ? 1 : 0;
    float mii = i == 1 ? m11 : m00;
    if (m22 > mii)
        i = 2;
    if (i == 0) {
        float t = std::sqrt(m00 - (m11 + m22) + 1.0f);
        x = t * 0.5f;
        float f = 0.5f / t;
        y = (m10 + m01) * f;
        z = (m20 + m02) * f;
        w = (m21 - m12) * f;
    } else if (i == 1) {
        float t = std::sqrt(m11 - (m00 + m22) + 1.0f);
        y = t * 0.5f;
        float f = 0.5f / t;
        z = (m21 + m12) * f;
        x = (m10 + m01) * f;
        w = (m02 - m20) * f;
    } else {
        float t = std::sqrt(m22 - (m11 + m00) + 1.0f);
        z = t * 0.5f;
        float f = 0.5f / t;
        x = (m20 + m02) * f;
        y = (m21 + m12) * f;
        w = (m10 - m01) * f;
    }
}

quaternion& quaternion::set_from_matrix(const matrix& m)
{
    *this = quaternion(m);
    // Rounded or scaled rows give a length other than 1: twice the identity yields w = sqrt(7) /
    // 2, which becomes 1 here.
    normalize();
    return *this;
}

// Laid out to match the constructor from a matrix. Each term is a product of two components, so q
// and -q give the same matrix; nothing divides by the length, so a non-unit quaternion gives a
// matrix that is not a rotation.
void quaternion::get_matrix(matrix* out) const
{
    out->rvec.set(1.0f - 2.0f * y * y - 2.0f * z * z, 2.0f * x * y - 2.0f * w * z, 2.0f * (x * z + w * y));
    out->uvec.set(2.0f * (w * z + x * y), 1.0f - 2.0f * x * x - 2.0f * z * z, 2.0f * y * z - 2.0f * w * x);
    out->fvec.set(2.0f * x * z - 2.0f * w * y, 2.0f * (w * x + y * z), 1.0f - 2.0f * x * x - 2.0f * y * y);
}

matrix43* quaternion::get_matrix43(matrix43* out) const
{
    get_matrix(&out->orient);
    out->position = zero_vector;
    return out;
}

quaternion quaternion::normalized() const
{
    float len2 = x * x + y * y + z * z + w * w;
    // Also reached when the squares of tiny components underflow to 0.
    if (len2 == 0.0f)
        return identity_quaternion;
    float r = 1.0f / std::sqrt(len2);
    return { x * r, y * r, z * r, w * r };
}

void quaternion::normalize()
{
    *this = normalized();
}

quaternion quaternion::log() const
{
    float s = std::sqrt(x * x + y * y + z * z);
    // atan2 depends only on the ratio of s to w, so the input need not have unit length. (0, 0,
    // 0.7071, 0.7071) gives z = 0.7854, half of the 90 degree turn.
    float f = s > 0.0f ? std::atan2(s, w) / s : 0.0f;
    return { x * f, y * f, z * f, 0.0f };
}

void quaternion::set_log()
{
    *this = log();
}

// Undoes log for unit quaternions; the incoming w is ignored.
quaternion quaternion::exp() const
{
    float theta = std::sqrt(x * x + y * y + z * z);
    float f = theta > 1e-10f ? std::sin(theta) / theta : 1.0f;
    return { x * f, y * f, z * f, std::cos(theta) };
}

void quaternion::set_exp()
{
    *this = exp();
}

void quaternion_squad(quaternion* out, const quaternion& p, const quaternion& a, const quaternion& b,
    const quaternion& q, float t)
{
    quaternion outer, inner;
    quaternion_slerp(&outer, p, q, t);
    quaternion_slerp(&inner, a, b, t);
    // For t in 0..1 this weight is 0 at both ends and peaks at 0.5 for t = 0.5, so the curve
    // starts at p and ends at q, while a and b only bend the middle.
    quaternion_slerp(out, outer, inner, 2.0f * (1.0f - t) * t);
}

// For unit a and b, a * exp(out) gives b back. The sign of b is not adjusted: when dot(a, b) is
// negative, the logarithm is longer than pi/2.
void quaternion_log_difference(quaternion* out, const quaternion& a, const quaternion& b)
{
    *out = (a.conjugated().normalized() * b).log();
}

void compressed_quaternion::set(const quaternion& q)
{
    x = encode_component(q.x);
    y = encode_component(q.y);
    z = encode_component(q.z);
    w = encode_component(q.w);
}

quaternion compressed_quaternion::decoded() const
{
    return quaternion().set_from_compressed(*this);
}

compressed_quaternion compressed_quaternion::operator*(const compressed_quaternion& o) const
{
    compressed_quaternion r;
    // Encoding cuts each component toward zero, so long chains of products tend to lose length;
    // normalized() restores it.
    r.set(decoded() * o.decoded());
    return r;
}

compressed_quaternion compressed_quaternion::operator+(const compressed_quaternion& o) const
{
    return { wrap16(x + o.x), wrap16(y + o.y), wrap16(z + o.z), wrap16(w + o.w) };
}

compressed_quaternion compressed_quaternion::operator-(const compressed_quaternion& o) const
{
    return { wrap16(x - o.x), wrap16(y - o.y), wrap16(z - o.z), wrap16(w - o.w) };
}

compressed_quaternion compressed_quaternion::operator-() const
{
    return { wrap16(-x), wrap16(-y), wrap16(-z), wrap16(-w) };
}

compressed_quaternion compressed_quaternion::conjugated() const
{
    return { wrap16(-x), wrap16(-y), wrap16(-z), w };
}

void compressed_quaternion::conjugate()
{
    *this = conjugated();
}

compressed_quaternion compressed_quaternion::normalized() const
{
    // The sum of four squares of 16-bit values needs more than 32 bits.
    int64_t sum = int64_t(x) * x + int64_t(y) * y + int64_t(z) * z + int64_t(w) * w;
    if (sum == 0)
        return identity_compressed_quaternion;
    // 268402689 is 16383 squared. The raw default (0, 0, 0, 1) gets scale 16383 and so becomes the
    // identity.
    double scale = std::sqrt(268402689.0 / static_cast<double>(sum));
    auto cut = [scale](int16_t v) {
        return static_cast<int16_t>(math_float_to_int_checked(v * scale, INT16_MIN, INT16_MAX));
    };
    return { cut(x), cut(y), cut(z), cut(w) };
}

void compressed_quaternion::normalize()
{
    *this = normalized();
}

compressed_quaternion compressed_quaternion::log() const
{
    quaternion d = decoded();
    float s = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    float f = s > 0.0f ? std::atan2(s, d.w) / s : 0.0f;
    // The factor comes from the decoded values but multiplies the raw ones, so the result keeps
    // the 16383 scale: (0, 0, 11584, 11584) gives z = 12867, about pi/4. A component beyond about
    // 2 radians does not fit and saturates.
    return { cut_to_int16(x * f), cut_to_int16(y * f), cut_to_int16(z * f), 0 };
}

compressed_quaternion compressed_quaternion::exp() const
{
    quaternion d = decoded();
    float theta = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    float f = theta > 1e-10f ? std::sin(theta) / theta : 1.0f;
    // The vector part scales raw components, but the cosine is a plain number and needs the factor
    // 16383. A zero vector part gives the compressed identity.
    return { cut_to_int16(x * f), cut_to_int16(y * f), cut_to_int16(z * f),
        cut_to_int16(std::cos(theta) * COMPRESSED_QUATERNION_ONE) };
}

void compressed_quaternion::set_exp()
{
    *this = exp();
}

float compressed_quaternion_dot(const compressed_quaternion& a, const compressed_quaternion& b)
{
    // Four products of up to 2^30 each can exceed 32 bits; the sum stays exact until the
    // conversion to float.
    int64_t sum = int64_t(a.x) * b.x + int64_t(a.y) * b.y + int64_t(a.z) * b.z + int64_t(a.w) * b.w;
    return static_cast<float>(sum) * 3.725745e-9f;
}

void compressed_quaternion_slerp(compressed_quaternion* out, const compressed_quaternion& a,
    const compressed_quaternion& b, float t)
{
    if (!std::isfinite(t)) {
        *out = a;
        return;
    }
    // 1.25 becomes 0.25 and -0.25 becomes 0.75, while 2 becomes 1, not 0.
    t = quaternion_slerp_detail::wrap(t);
    compressed_quaternion q = b;
    // These sums wrap at 16 bits. Components within +-16383 add up to at most 32766 and fit, but
    // 20000 + 20000 turns into -25536 and can upset the comparison below.
    compressed_quaternion sum = a + b, difference = a - b;
    if (compressed_quaternion_dot(sum, sum) <= compressed_quaternion_dot(difference, difference))
        q = -b;
    float c = compressed_quaternion_dot(a, q);
    if (c != c) {
        *out = a;
        return;
    }
    // When c is within 1e-6 of 1, or above it for overlong keys, the weights are 0 and 1 and the
    // result is q whatever t is; this also keeps acos within its domain.
    quaternion_slerp_detail::weights w = quaternion_slerp_detail::weights_for(c, t);
    compressed_quaternion r;
    if (!w.opposite) {
        r = { cut_to_int16(w.s0 * a.x + w.s1 * q.x), cut_to_int16(w.s0 * a.y + w.s1 * q.y),
            cut_to_int16(w.s0 * a.z + w.s1 * q.z), cut_to_int16(w.s0 * a.w + w.s1 * q.w) };
    } else {
        r = { cut_to_int16(w.s0 * a.x - w.s1 * q.y), cut_to_int16(w.s0 * a.y + w.s1 * q.x),
            cut_to_int16(w.s0 * a.z - w.s1 * q.w), cut_to_int16(w.s0 * a.w + w.s1 * q.z) };
    }
    if (r.w == 0)
        r.w = 1;
    *out = r;
}

void compressed_quaternion_squad(quaternion* out, const compressed_quaternion& p, const compressed_quaternion& a,
    const compressed_quaternion& b, const compressed_quaternion& q, float t)
{
    compressed_quaternion outer, inner, r;
    compressed_quaternion_slerp(&outer, p, q, t);
    compressed_quaternion_slerp(&inner, a, b, t);
    compressed_quaternion_slerp(&r, outer, inner, 2.0f * (1.0f - t) * t);
    *out = r.decoded();
    // The slerp replaces a zero w in blended results, so a zero arrives here only when t is not
    // finite and p, with w = 0, was copied through both slerps.
    if (r.w == 0)
        out->w = 1e-6f;
}

// Every step cuts to 16 bits, so a difference whose vector components are below 1/16383 comes out
// as zero.
void compressed_quaternion_log_difference(compressed_quaternion* out, const compressed_quaternion& a,
    const compressed_quaternion& b)
{
    *out = (a.conjugated().normalized() * b).log();
}
