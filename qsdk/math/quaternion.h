// Quaternions: rotations as four floats (w last), and the 16-bit compressed form
// of motion and effect keys. The Hamilton product a * b rotates by b first, then a;
// get_matrix of a * b equals get_matrix(b) * get_matrix(a) in the matrix convention.
#pragma once

#include "qsdk/math/matrix.h"

#include <cmath>
#include <cstdint>

struct compressed_quaternion;

struct quaternion {
    float x, y, z, w;

    // The identity rotation.
    constexpr quaternion() : x(0.0f), y(0.0f), z(0.0f), w(1.0f) {}
    constexpr quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    // The rotation of a matrix, not normalised.
    explicit quaternion(const matrix& m);

    // The rotation of a matrix, normalised; returns *this.
    quaternion& set_from_matrix(const matrix& m);
    // The decoded form of a compressed key: each component * 6.103888e-5; returns
    // *this. Inline: motions decode a key for every bone of every frame.
    constexpr quaternion& set_from_compressed(const compressed_quaternion& c);
    // The rotation matrix of a unit quaternion.
    void get_matrix(matrix* out) const;
    // The same into a matrix43 with position (0, 0, 0); returns out.
    matrix43* get_matrix43(matrix43* out) const;
    constexpr void set_identity() { *this = quaternion(); }

    // Hamilton product this (x) other.
    constexpr quaternion operator*(const quaternion& o) const
    {
        // vector part (v * a + u * b) + u x v, w = b * a - dot(u, v), with this = (u, a)
        // and other = (v, b).
        return { (o.x * w + x * o.w) + (y * o.z - z * o.y), (o.y * w + y * o.w) + (z * o.x - x * o.z),
            (o.z * w + z * o.w) + (x * o.y - y * o.x), o.w * w - (x * o.x + y * o.y + z * o.z) };
    }
    constexpr quaternion operator+(const quaternion& o) const { return { x + o.x, y + o.y, z + o.z, w + o.w }; }
    constexpr quaternion operator-(const quaternion& o) const { return { x - o.x, y - o.y, z - o.z, w - o.w }; }
    constexpr quaternion operator-() const { return { -x, -y, -z, -w }; }
    // Each component times 1 / length. A zero quaternion gives the identity.
    quaternion normalized() const;
    void normalize();
    constexpr quaternion conjugated() const { return { -x, -y, -z, w }; }
    constexpr void conjugate() { *this = conjugated(); }
    // (v * atan2(|v|, w) / |v|, 0); the identity gives (0, 0, 0, 0).
    quaternion log() const;
    void set_log();
    // For w = 0: (v * sin|v| / |v|, cos|v|); |v| <= 1e-10 takes the factor 1.
    quaternion exp() const;
    void set_exp();
};
static_assert(sizeof(quaternion) == 16);

constexpr float quaternion_dot(const quaternion& a, const quaternion& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// The steps of spherical interpolation shared by the float and compressed forms;
// inline, since characters and effects interpolate every key of every frame.
namespace quaternion_slerp_detail {

// Wraps t into 0..1 as repeated steps of 1 would (t = 1 stays 1), in one step: the
// sum is exact for every t that the steps could reach, and huge values cannot hang.
inline float wrap(float t)
{
    if (t < 0.0f)
        return static_cast<float>(static_cast<double>(t) + std::ceil(-static_cast<double>(t)));
    if (t > 1.0f)
        return static_cast<float>(static_cast<double>(t) - (std::ceil(static_cast<double>(t)) - 1.0));
    return t;
}

// The weights of a and q; `opposite` for the nearly-opposite case, which blends
// toward the perpendicular quaternion (-q.y, q.x, -q.w, q.z).
struct weights {
    float s0, s1;
    bool opposite;
};

inline weights weights_for(float c, float t)
{
    weights w;
    if (1.0f + c > 1e-6f) {
        w.opposite = false;
        if (1.0f - c > 1e-6f) {
            // s0 = sin((1 - t) theta) * r, s1 = sin(t theta) * r with r = 1 / sin theta;
            // the three sines first, so that the division does not wait between them.
            float theta = std::acos(c);
            float sin0 = std::sin((1.0f - t) * theta);
            float sin1 = std::sin(t * theta);
            float r = 1.0f / std::sin(theta);
            w.s0 = sin0 * r;
            w.s1 = sin1 * r;
        } else {
            w.s0 = 0.0f;
            w.s1 = 1.0f;
        }
    } else {
        constexpr float half_pi = 1.5707964f;
        w.opposite = true;
        w.s0 = std::sin((1.0f - t) * half_pi);
        w.s1 = std::sin(t * half_pi);
    }
    return w;
}

}  // namespace quaternion_slerp_detail

// Spherical interpolation the shorter way round; t wraps into 0..1 (t = 1 stays 1);
// a NaN dot product or a t that is not finite gives a. A zero w becomes 1e-6.
inline void quaternion_slerp(quaternion* out, const quaternion& a, const quaternion& b, float t)
{
    if (!(t >= 0.0f && t <= 1.0f)) {
        if (!std::isfinite(t)) {
            *out = a;
            return;
        }
        t = quaternion_slerp_detail::wrap(t);
    }
    // q = b, or -b when |a + b|^2 <= |a - b|^2: the shorter way round. dot(a, -b) is
    // exactly -dot(a, b), and the sign of dot(a, b) almost always agrees with the
    // test, so the weights start from that guess and are redone only when the test
    // disagrees (rounding near a right angle): the trigonometry does not wait for it.
    const float dab = quaternion_dot(a, b);
    const float guess = dab < 0.0f ? -1.0f : 1.0f;
    const quaternion sum = a + b, difference = a - b;
    const float sign = quaternion_dot(sum, sum) <= quaternion_dot(difference, difference) ? -1.0f : 1.0f;
    float c = dab * guess;
    quaternion_slerp_detail::weights w = quaternion_slerp_detail::weights_for(c, t);
    if (sign != guess) {
        c = dab * sign;
        w = quaternion_slerp_detail::weights_for(c, t);
    }
    if (c != c) {
        *out = a;
        return;
    }
    const quaternion q(b.x * sign, b.y * sign, b.z * sign, b.w * sign);
    quaternion r;
    if (!w.opposite)
        r = { w.s0 * a.x + w.s1 * q.x, w.s0 * a.y + w.s1 * q.y, w.s0 * a.z + w.s1 * q.z, w.s0 * a.w + w.s1 * q.w };
    else
        r = { w.s0 * a.x - w.s1 * q.y, w.s0 * a.y + w.s1 * q.x, w.s0 * a.z - w.s1 * q.w, w.s0 * a.w + w.s1 * q.z };
    // A zero w (of either sign) becomes 1e-6; adding 0 leaves any other w as it is.
    r.w = r.w + (r.w == 0.0f ? 1e-6f : 0.0f);
    *out = r;
}
// slerp(slerp(p, q, t), slerp(a, b, t), 2 * (1 - t) * t).
void quaternion_squad(quaternion* out, const quaternion& p, const quaternion& a, const quaternion& b,
    const quaternion& q, float t);
// log(normalized(conjugated(a)) * b).
void quaternion_log_difference(quaternion* out, const quaternion& a, const quaternion& b);

// Each component times 16383, cut toward zero. The default value is the raw
// (0, 0, 0, 1), which is not the identity (0, 0, 0, 16383). Encodings of values
// beyond the 16-bit range saturate.
struct compressed_quaternion {
    int16_t x, y, z, w;

    constexpr compressed_quaternion() : x(0), y(0), z(0), w(1) {}
    constexpr compressed_quaternion(int16_t x_, int16_t y_, int16_t z_, int16_t w_) : x(x_), y(y_), z(z_), w(w_) {}

    // Encodes: each component * 16383, cut toward zero.
    void set(const quaternion& q);
    // Decodes: each component * 6.103888e-5.
    quaternion decoded() const;
    // Decodes both, multiplies, encodes.
    compressed_quaternion operator*(const compressed_quaternion& o) const;
    // Component-wise 16-bit sum and difference (wrapping).
    compressed_quaternion operator+(const compressed_quaternion& o) const;
    compressed_quaternion operator-(const compressed_quaternion& o) const;
    compressed_quaternion operator-() const;
    compressed_quaternion conjugated() const;
    void conjugate();
    // Scaled back to length 16383 (in double precision); all zeros give the identity.
    compressed_quaternion normalized() const;
    void normalize();
    compressed_quaternion log() const;
    compressed_quaternion exp() const;
    void set_exp();
};
static_assert(sizeof(compressed_quaternion) == 8);

// Decoding factor: the float nearest to 1/16383.
inline constexpr float COMPRESSED_QUATERNION_DECODE = 6.103888e-5f;
inline constexpr float COMPRESSED_QUATERNION_ONE = 16383.0f;

constexpr quaternion& quaternion::set_from_compressed(const compressed_quaternion& c)
{
    x = c.x * COMPRESSED_QUATERNION_DECODE;
    y = c.y * COMPRESSED_QUATERNION_DECODE;
    z = c.z * COMPRESSED_QUATERNION_DECODE;
    w = c.w * COMPRESSED_QUATERNION_DECODE;
    return *this;
}

// The 64-bit integer sum of the component products, as float, times 1/16383^2.
float compressed_quaternion_dot(const compressed_quaternion& a, const compressed_quaternion& b);
// Spherical interpolation on the raw components; a raw w of 0 becomes 1.
void compressed_quaternion_slerp(compressed_quaternion* out, const compressed_quaternion& a,
    const compressed_quaternion& b, float t);
// Squad with compressed slerps, written as a float quaternion (a raw w of 0 gives 1e-6).
void compressed_quaternion_squad(quaternion* out, const compressed_quaternion& p, const compressed_quaternion& a,
    const compressed_quaternion& b, const compressed_quaternion& q, float t);
// log(normalized(conjugated(a)) * b) with the compressed operations.
void compressed_quaternion_log_difference(compressed_quaternion* out, const compressed_quaternion& a,
    const compressed_quaternion& b);

inline constexpr quaternion identity_quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
inline constexpr compressed_quaternion identity_compressed_quaternion{ 0, 0, 0, 16383 };
