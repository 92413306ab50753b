// Vectors: the engine's three-float value type.
#pragma once

// Three floats. The empty constructor leaves the components unset, so arrays of
// vectors hold no values until written.
struct vector {
    float x, y, z;

    vector() = default;
    constexpr vector(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
};
static_assert(sizeof(vector) == 12);

inline constexpr vector zero_vector{ 0.0f, 0.0f, 0.0f };
