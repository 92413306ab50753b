// The host's math: points, quaternions, row-vector matrices and time intervals.
#pragma once

#include "platform/maxsdk/maxsdk_base.h"

// Math -------------------------------------------------------------------------------

struct Point3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    constexpr Point3() = default;
    constexpr Point3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
    constexpr float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    constexpr float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    constexpr Point3 operator+(const Point3& b) const { return { x + b.x, y + b.y, z + b.z }; }
    constexpr Point3 operator-(const Point3& b) const { return { x - b.x, y - b.y, z - b.z }; }
    constexpr Point3 operator-() const { return { -x, -y, -z }; }
    constexpr Point3 operator*(float s) const { return { x * s, y * s, z * s }; }
    constexpr Point3& operator+=(const Point3& b) { return *this = *this + b; }
    constexpr Point3& operator-=(const Point3& b) { return *this = *this - b; }
    constexpr bool operator==(const Point3&) const = default;
};
// The cross product: the host spells it `a ^ b`.
constexpr Point3 operator^(const Point3& a, const Point3& b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}
constexpr float DotProd(const Point3& a, const Point3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
constexpr Point3 CrossProd(const Point3& a, const Point3& b)
{
    return a ^ b;
}
MAXAPI float Length(const Point3& p);
constexpr float LengthSquared(const Point3& p)
{
    return DotProd(p, p);
}
// The unit vector along p; a zero vector stays zero (never NaN).
MAXAPI Point3 Normalize(const Point3& p);

struct Point2 {
    float x = 0.0f, y = 0.0f;
};

// A rotation: the unit quaternion (x, y, z, w).
struct Quat {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
    constexpr Quat() = default;
    constexpr Quat(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
    // The rotation part of a matrix without scale: the quaternion whose rotation
    // maps p to p * m.
    MAXAPI explicit Quat(const class Matrix3& m);
    // Rotation by the right-hand rule: `angle` radians about `axis`.
    MAXAPI static Quat from_axis_angle(const Point3& axis, float angle);
    // Applies this rotation after `b` (b first, then this), as matrices m(b) * m(this).
    MAXAPI Quat operator*(const Quat& b) const;
    // The row-vector matrix of the rotation (translation zero).
    MAXAPI void MakeMatrix(class Matrix3& m) const;
    // Scales to unit length; a zero quaternion becomes the identity.
    MAXAPI Quat& Normalize();
    constexpr Quat Conjugate() const { return { -x, -y, -z, w }; }
    constexpr bool operator==(const Quat&) const = default;
};
constexpr float DotProd(const Quat& a, const Quat& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
// The logarithm of a unit quaternion: half its rotation angle times its unit axis
// (w is 0); the exponential is the inverse of it.
MAXAPI Quat LogN(const Quat& q);
MAXAPI Quat Exp(const Quat& q);
// The logarithm of the rotation that takes p to q: LogN(p^-1 q), with q on p's side
// of the sphere.
MAXAPI Quat LnDif(const Quat& p, const Quat& q);
// The arc from a to b at fraction u (the shorter way round).
MAXAPI Quat Slerp(const Quat& a, const Quat& b, float u);

class Matrix3 {
public:
    Matrix3() = default;  // identity
    // Matrix3(1) is the identity too; Matrix3(0) all zeros.
    MAXAPI explicit Matrix3(int init);
    MAXAPI Matrix3(const Point3& r0, const Point3& r1, const Point3& r2, const Point3& r3);

    Point3 GetRow(int i) const { return rows_[i & 3]; }
    void SetRow(int i, const Point3& p) { rows_[i & 3] = p; }
    Point3 GetTrans() const { return rows_[3]; }
    void SetTrans(const Point3& p) { rows_[3] = p; }
    MAXAPI void IdentityMatrix();
    // Scales the three axis rows to unit length.
    MAXAPI void NoScale();
    // Makes the axis rows perpendicular (Gram-Schmidt, keeping row 0's direction).
    MAXAPI void Orthogonalize();
    // Rotation and scale applied after this matrix.
    MAXAPI void Scale(const Point3& s);
    MAXAPI void SetRotate(const Quat& q);
    // p * this: p as a point (with the translation).
    MAXAPI Point3 PointTransform(const Point3& p) const;
    // p * this without the translation.
    MAXAPI Point3 VectorTransform(const Point3& p) const;
    // a * b applies a first, then b.
    MAXAPI Matrix3 operator*(const Matrix3& b) const;
    // True when the axes form a left-handed frame (a negative scale mirrors).
    MAXAPI bool Parity() const;
    // In a scene file: the four rows, 12 f32 little-endian. Load leaves the matrix as
    // it was when the chunk holds fewer bytes.
    MAXAPI IOResult Save(ISave* isave) const;
    MAXAPI IOResult Load(ILoad* iload);
    // A rotation applied before this matrix, and a scale applied after it.
    MAXAPI void PreRotateMatrix(const Quat& q);
    // A translation applied before this matrix.
    MAXAPI void PreTranslate(const Point3& p);
    MAXAPI void ApplyScaling(const Point3& s);

private:
    Point3 rows_[4] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 0, 0, 0 } };
};
inline Point3 operator*(const Point3& p, const Matrix3& m)
{
    return m.PointTransform(p);
}
inline Point3 VectorTransform(const Matrix3& m, const Point3& p)
{
    return m.VectorTransform(p);
}
// The inverse of an affine matrix (a singular one gives the identity).
MAXAPI Matrix3 Inverse(const Matrix3& m);
// Translation, rotation and scale as matrices.
MAXAPI Matrix3 TransMatrix(const Point3& p);
MAXAPI Matrix3 ScaleMatrix(const Point3& s);
// Splits a matrix made as scale, then rotation, then translation: the translation
// row, the rotation of the unscaled axes and the axes' lengths (the last one negated
// when the axes mirror).
MAXAPI void DecomposeMatrix(const Matrix3& m, Point3& p, Quat& q, Point3& s);

class Interval {
public:
    constexpr Interval() = default;  // empty
    constexpr Interval(TimeValue start, TimeValue end) : start_(start), end_(end) {}
    constexpr TimeValue Start() const { return start_; }
    constexpr TimeValue End() const { return end_; }
    constexpr bool InInterval(TimeValue t) const { return t >= start_ && t <= end_; }
    constexpr void SetInfinite()
    {
        start_ = INT32_MIN;
        end_ = INT32_MAX;
    }

private:
    TimeValue start_ = INT32_MIN + 1, end_ = INT32_MIN + 1;
};
constexpr Interval FOREVER(INT32_MIN, INT32_MAX);
