// Matrices: the 3x3 rotation held as three rows, and the rotation with a position.
#pragma once

#include "qsdk/math/vector.h"

// Rows right, up, forward. Vectors are rows: v * M = (dot(v, rvec), dot(v, uvec),
// dot(v, fvec)). The empty constructor leaves the rows unset.
struct matrix {
    vector rvec, uvec, fvec;

    matrix() = default;
    constexpr matrix(const vector& r, const vector& u, const vector& f) : rvec(r), uvec(u), fvec(f) {}
};
static_assert(sizeof(matrix) == 36);

// A rotation followed by a position: maps a point p of its own frame to the outer
// frame as p.x * rvec + p.y * uvec + p.z * fvec + position.
struct matrix43 {
    matrix orient;
    vector position;

    matrix43() = default;
    constexpr matrix43(const matrix& m) : orient(m), position(0.0f, 0.0f, 0.0f) {}
    constexpr matrix43(const vector& r, const vector& u, const vector& f, const vector& p)
        : orient(r, u, f), position(p)
    {
    }
};
static_assert(sizeof(matrix43) == 48);

inline constexpr matrix identity_matrix{ { 1.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f } };
inline constexpr matrix43 identity_matrix43{ identity_matrix };
