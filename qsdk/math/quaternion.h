// Quaternions: rotations as four floats (w last), and the 16-bit compressed form
// of motion and effect keys. The Hamilton product a * b rotates by b first, then a;
// get_matrix of a * b equals get_matrix(b) * get_matrix(a) in the matrix convention.
#pragma once

#include "qsdk/math/matrix.h"

#include <cstdint>

struct quaternion {
    float x, y, z, w;

    // The identity rotation.
    constexpr quaternion() : x(0.0f), y(0.0f), z(0.0f), w(1.0f) {}
    constexpr quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    // The rotation of a matrix, not normalised.
    explicit quaternion(const matrix& m);

    // The rotation of a matrix, normalised; returns *this.
    quaternion& set_from_matrix(const matrix& m);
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
// Spherical interpolation the shorter way round; t wraps into 0..1 (t = 1 stays 1);
// a NaN dot product or a t that is not finite gives a. A zero w becomes 1e-6.
void quaternion_slerp(quaternion* out, const quaternion& a, const quaternion& b, float t);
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
