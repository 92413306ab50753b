// Quaternions: rotations as four floats (w last), and the 16-bit compressed form
// of motion and effect keys.
#pragma once

#include <cstdint>

struct quaternion {
    float x, y, z, w;

    // The identity rotation.
    constexpr quaternion() : x(0.0f), y(0.0f), z(0.0f), w(1.0f) {}
    constexpr quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
};
static_assert(sizeof(quaternion) == 16);

// Each component times 16383, cut toward zero. The default value is the raw
// (0, 0, 0, 1), which is not the identity (0, 0, 0, 16383).
struct compressed_quaternion {
    int16_t x, y, z, w;

    constexpr compressed_quaternion() : x(0), y(0), z(0), w(1) {}
    constexpr compressed_quaternion(int16_t x_, int16_t y_, int16_t z_, int16_t w_) : x(x_), y(y_), z(z_), w(w_) {}
};
static_assert(sizeof(compressed_quaternion) == 8);

inline constexpr quaternion identity_quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
inline constexpr compressed_quaternion identity_compressed_quaternion{ 0, 0, 0, 16383 };
