// Matrices: the 3x3 rotation held as three rows, the rotation with a position
// (matrix43) and the 3x4 affine form (matrix34).
//
// Conventions: vectors are rows, v * M = (dot(v, rvec), dot(v, uvec), dot(v, fvec))
// takes v into M's frame and rotate_by_transpose takes it back; `a * b` applies a
// first, then b: (v * a) * b == v * (a * b), result_ij = sum_k b_ik * a_kj.
#pragma once

#include "qsdk/math/vector.h"

struct quaternion;

// Rows right, up, forward. The empty constructor leaves the rows unset.
struct matrix {
    vector rvec, uvec, fvec;

    matrix() = default;
    constexpr matrix(const vector& r, const vector& u, const vector& f) : rvec(r), uvec(u), fvec(f) {}
    // From Euler angles in radians (set_angles).
    matrix(float pitch, float bank, float heading) { set_angles(pitch, bank, heading); }
    // From given sines and cosines (set_angles_sincos).
    matrix(float sp, float cp, float sb, float cb, float sh, float ch) { set_angles_sincos(sp, cp, sb, cb, sh, ch); }
    // Rotation about a unit axis (set_axis_angle).
    matrix(const vector& axis, float angle) { set_axis_angle(axis, angle); }

    void set_identity();
    // Heading turns the forward row about up from (0, 0, 1), positive pitch tilts it
    // toward -y, bank rolls right and up about it.
    void set_angles(float pitch, float bank, float heading);
    void set_angles_sincos(float sp, float cp, float sb, float cb, float sh, float ch);
    // The transpose of the quaternion matrix of (axis * sin(angle/2), cos(angle/2)).
    void set_axis_angle(const vector& axis, float angle);
    // The inverse of set_angles for a rotation; angles from math_atan2 (-pi/2..3pi/2).
    void get_angles(float* pitch, float* bank, float* heading) const;
    // The inverse of set_axis_angle: angle 0..pi; angle 0 gives axis (1, 0, 0).
    void get_axis_angle(vector* axis, float* angle) const;
    // forward = unit(direction), no roll; a vertical direction gives rvec (1, 0, 0).
    // No check for a zero direction.
    void set_from_direction(const vector& direction);
    // The same with the forward vector taken unchanged.
    void set_from_fvec(const vector& forward);
    // From forward and up; falls back to set_from_direction(forward) when up is zero
    // or parallel to forward.
    void set_from_fvec_uvec(const vector& forward, const vector& up);
    // From forward and right, with the same fallback.
    void set_from_fvec_rvec(const vector& forward, const vector& right);
    // A random orientation: forward from vector::set_random_direction, no roll.
    void set_random();
    // Turn about the own right, up or forward row.
    void rotate_pitch(float angle);
    void rotate_heading(float angle);
    void rotate_bank(float angle);
    // this = orthogonalized(frame * transpose(rotation) * transpose(frame) * this).
    void rotate_in_frame(const matrix& frame, const matrix& rotation);

    // This, then other.
    constexpr matrix operator*(const matrix& b) const
    {
        return { b.rvec.rotate_by_transpose(*this), b.uvec.rotate_by_transpose(*this),
            b.fvec.rotate_by_transpose(*this) };
    }
    // This, then the transpose of other: result_ij = sum_k other_ki * this_kj.
    constexpr matrix multiply_transposed(const matrix& other) const
    {
        return { vector(other.rvec.x, other.uvec.x, other.fvec.x).rotate_by_transpose(*this),
            vector(other.rvec.y, other.uvec.y, other.fvec.y).rotate_by_transpose(*this),
            vector(other.rvec.z, other.uvec.z, other.fvec.z).rotate_by_transpose(*this) };
    }
    constexpr matrix transposed() const
    {
        return { { rvec.x, uvec.x, fvec.x }, { rvec.y, uvec.y, fvec.y }, { rvec.z, uvec.z, fvec.z } };
    }
    constexpr void transpose() { *this = transposed(); }
    constexpr float determinant() const
    {
        return fvec.z * rvec.x * uvec.y + uvec.x * rvec.z * fvec.y + uvec.z * rvec.y * fvec.x
            - rvec.z * fvec.x * uvec.y - uvec.z * rvec.x * fvec.y - uvec.x * rvec.y * fvec.z;
    }
    // Cofactors over the determinant; a determinant of exactly 0 leaves it unchanged.
    matrix inverse() const;
    void invert();
    // Keeps the forward row's direction and rebuilds up and right from it.
    matrix orthogonalized() const;
    void orthogonalize();
    // Unit rows at right angles, with fallbacks for zero and parallel rows.
    matrix orthonormalized() const;
    void orthonormalize();
    // True when no element is a NaN.
    constexpr bool is_valid() const { return rvec.is_valid() && uvec.is_valid() && fvec.is_valid(); }
    // True when a row or a column is three exact zeros.
    bool is_degenerate() const;
};
static_assert(sizeof(matrix) == 36);

// Three rows of four floats: element (row, column) is float row * 4 + column;
// columns 0..2 hold a rotation or scale row, column 3 the translation.
struct matrix34 {
    float m[12];

    constexpr float& element(int row, int column) { return m[row * 4 + column]; }
    constexpr float element(int row, int column) const { return m[row * 4 + column]; }
    void set_identity();
};
static_assert(sizeof(matrix34) == 48);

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
    constexpr matrix43(const vector& p, const matrix& m) : orient(m), position(p) {}

    constexpr void set_position(const vector& v) { position = v; }
    constexpr vector get_position() const { return position; }
    constexpr void get_position(vector* out) const { *out = position; }
    constexpr void get_orient(matrix* out) const { *out = orient; }
    constexpr void set_orient(const matrix& m) { orient = m; }
    void set_orient_identity();
    void set_orient_clear_position(const matrix& m);
    // Orientation from the unit quaternion, then the position.
    void set(const quaternion& q, const vector& p);
    // this = a, then b: mapping by this equals mapping by a and then by b.
    void set_product(const matrix43& a, const matrix43& b);
    // The inverse of the rotation and translation.
    matrix43 inverse_rigid() const;
    // In place: the twelve floats become the matrix34 whose rows are the rotation's
    // columns with the position as column 3; read it with get_matrix34.
    void transpose_to_matrix34();
    // The twelve floats, in order, as a matrix34.
    matrix34 get_matrix34() const;

    constexpr vector operator*(const vector& p) const { return p.rotate_by_transpose(orient) + position; }
};
static_assert(sizeof(matrix43) == 48);

inline constexpr matrix identity_matrix{ { 1.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f } };
inline constexpr matrix43 identity_matrix43{ identity_matrix };
inline constexpr matrix34 identity_matrix34{ { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f } };

// Orientation by slerp of the two orientations' quaternions, position by linear blend.
void matrix43_interpolate(matrix43* out, const matrix43& a, const matrix43& b, float t);
// The matrix43 of slerp(qa, qb, t) and (1 - t) * pa + t * pb.
matrix43 matrix43_blend(const quaternion& qa, const quaternion& qb, const vector& pa, const vector& pb, float t);
void matrix43_blend_into(matrix43* out, const quaternion& qa, const quaternion& qb, const vector& pa,
    const vector& pb, float t);

// Builders; each starts from identity_matrix34. Angles in degrees.
matrix34 matrix34_identity();
matrix34 matrix34_rotation_x(float degrees);
matrix34 matrix34_rotation_y(float degrees);
matrix34 matrix34_rotation_z(float degrees);
matrix34 matrix34_translation(float x, float y, float z);
matrix34 matrix34_scale(float x, float y, float z);

constexpr vector vector::operator*(const matrix& m) const
{
    return { dot(m.rvec), dot(m.uvec), dot(m.fvec) };
}

constexpr vector& vector::operator*=(const matrix& m)
{
    *this = *this * m;
    return *this;
}

constexpr vector vector::rotate_by_transpose(const matrix& m) const
{
    return { x * m.rvec.x + y * m.uvec.x + z * m.fvec.x, x * m.rvec.y + y * m.uvec.y + z * m.fvec.y,
        x * m.rvec.z + y * m.uvec.z + z * m.fvec.z };
}

constexpr void vector::rotate_by_transpose_in_place(const matrix& m)
{
    *this = rotate_by_transpose(m);
}
