// Vectors: the engine's three-float and two-float value types, the plane and ray
// records built from them, and the free functions over them. Single precision
// throughout; nothing allocates. Operations marked "no zero check" divide by a
// length that the caller keeps non-zero.
#pragma once

#include "qsdk/math/math_util.h"

#include <cmath>

struct matrix;

// Three floats. The empty constructor leaves the components unset, so arrays of
// vectors hold no values until written.
struct vector {
    float x, y, z;

    vector() = default;
    constexpr vector(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    // Component 0 x, 1 y, 2 z; callers pass only 0, 1 or 2.
    constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    constexpr void set(float x_, float y_, float z_)
    {
        x = x_;
        y = y_;
        z = z_;
    }
    constexpr void zero() { set(0.0f, 0.0f, 0.0f); }

    constexpr vector operator+(const vector& o) const { return { x + o.x, y + o.y, z + o.z }; }
    constexpr vector operator-(const vector& o) const { return { x - o.x, y - o.y, z - o.z }; }
    constexpr vector operator-() const { return { -x, -y, -z }; }
    constexpr vector negated() const { return { -x, -y, -z }; }
    constexpr void negate() { set(-x, -y, -z); }
    constexpr vector operator*(float s) const { return { x * s, y * s, z * s }; }
    // Three divisions (not a multiplication by the reciprocal).
    constexpr vector operator/(float s) const { return { x / s, y / s, z / s }; }
    constexpr vector operator+(float s) const { return { x + s, y + s, z + s }; }
    constexpr vector operator-(float s) const { return { x - s, y - s, z - s }; }
    constexpr vector& operator+=(const vector& o)
    {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    constexpr vector& operator-=(const vector& o)
    {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    constexpr vector& operator*=(float s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    // r = 1 / s once, then each component times r.
    constexpr vector& operator/=(float s)
    {
        float r = 1.0f / s;
        x *= r;
        y *= r;
        z *= r;
        return *this;
    }
    constexpr vector& operator+=(float s)
    {
        x += s;
        y += s;
        z += s;
        return *this;
    }
    constexpr vector& operator-=(float s)
    {
        x -= s;
        y -= s;
        z -= s;
        return *this;
    }

    constexpr float dot(const vector& o) const { return x * o.x + y * o.y + z * o.z; }
    constexpr float dot_xyz(float ox, float oy, float oz) const { return x * ox + y * oy + z * oz; }
    // this x other.
    constexpr vector cross(const vector& o) const
    {
        return { y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x };
    }
    constexpr float length_squared() const { return x * x + y * y + z * z; }
    float length() const { return std::sqrt(x * x + y * y + z * z); }
    // largest + 0.375 * middle + 0.1875 * smallest of |x|, |y|, |z|.
    float length_approx() const;
    // True when all three components are exactly 0.
    constexpr bool is_zero() const { return x == 0.0f && y == 0.0f && z == 0.0f; }
    // True when no component is a NaN.
    constexpr bool is_valid() const { return x == x && y == y && z == z; }
    // The dominant axis (ties to the later axis) and the two axes of the projection
    // plane: {z, y} for x, {x, z} for y, {y, x} for z, swapped unless the dominant
    // component is > 0.
    void get_projection_axes(int* axis, int* first, int* second) const;

    // In place: each component times 1 / length; no zero check.
    void normalize()
    {
        float r = 1.0f / length();
        x *= r;
        y *= r;
        z *= r;
    }
    // As normalize; returns the former length.
    float normalize_get_length()
    {
        float l = length();
        float r = 1.0f / l;
        x *= r;
        y *= r;
        z *= r;
        return l;
    }
    // In place; a length of 0 (or NaN) gives (1, 0, 0).
    void normalize_safe() { normalize_safe_get_length(); }
    // As normalize_safe; returns the former length, or 1.0 when it set (1, 0, 0).
    float normalize_safe_get_length();
    // A unit-length copy; no zero check.
    vector normalized() const
    {
        vector v = *this;
        v.normalize();
        return v;
    }

    // (dot(v, rvec), dot(v, uvec), dot(v, fvec)): the vector in the matrix's frame.
    constexpr vector operator*(const matrix& m) const;
    constexpr vector& operator*=(const matrix& m);
    // x * rvec + y * uvec + z * fvec: from the matrix's frame back to the outer frame.
    constexpr vector rotate_by_transpose(const matrix& m) const;
    constexpr void rotate_by_transpose_in_place(const matrix& m);

    // Random unit vectors from the platform generator: z drawn first, then the angle.
    void set_random_direction();
    // z uniform in [z_min, 1].
    void set_random_direction_z_min(float z_min);
    // Within the cone of half-angle acos(cos_limit) around the unit `direction`.
    void set_random_direction_in_cone(const vector& direction, float cos_limit);
};
static_assert(sizeof(vector) == 12);

constexpr vector operator*(float s, const vector& v)
{
    return { v.x * s, v.y * s, v.z * s };
}

// Two floats; the empty constructor leaves them unset.
struct vector2 {
    float x, y;

    vector2() = default;
    constexpr vector2(float x_, float y_) : x(x_), y(y_) {}

    constexpr vector2 operator+(const vector2& o) const { return { x + o.x, y + o.y }; }
    constexpr vector2 operator-(const vector2& o) const { return { x - o.x, y - o.y }; }
    constexpr float dot(const vector2& o) const { return x * o.x + y * o.y; }
    constexpr float length_squared() const { return x * x + y * y; }
    float length() const { return std::sqrt(x * x + y * y); }
    constexpr void negate()
    {
        x = -x;
        y = -y;
    }
    // In place: both components divided by the length, which it returns; a length of 0
    // (or NaN) gives (1, 0) and returns 1.0.
    float normalize_get_length();
};
static_assert(sizeof(vector2) == 8);

constexpr vector2 operator*(float s, const vector2& v)
{
    return { v.x * s, v.y * s };
}

// normal then d; signed distance dot(normal, p) + d, positive on the normal's side.
// The normal is stored as given (not normalised) by the normal-and-point forms.
struct plane {
    vector normal;
    float d;

    plane() = default;
    constexpr plane(const vector& n, const vector& point) : normal(n), d(-n.dot(point)) {}
    // Through three points: the unit triangle normal of p0, p1, p2 (no zero check).
    plane(const vector& p0, const vector& p1, const vector& p2) { set_from_points(p0, p1, p2); }

    constexpr void set(const vector& n, const vector& point)
    {
        normal = n;
        d = -n.dot(point);
    }
    // normal = unit((p1 - p0) x (p2 - p1)), d = -dot(normal, p0).
    void set_from_points(const vector& p0, const vector& p1, const vector& p2);
    constexpr float distance(const vector& p) const { return p.dot(normal) + d; }
    // out = normal * -d (the plane's point nearest the origin for a unit normal); returns out.
    vector* closest_point_to_origin(vector* out) const
    {
        *out = normal * -d;
        return out;
    }
};
static_assert(sizeof(plane) == 16);

// origin then direction; a point of it is origin + direction * t. For a segment t
// runs 0..1 and direction is end - start. The empty constructor leaves both unset.
struct ray {
    vector origin, direction;

    ray() = default;
    constexpr ray(const vector& o, const vector& d) : origin(o), direction(d) {}
};
static_assert(sizeof(ray) == 24);

inline constexpr vector zero_vector{ 0.0f, 0.0f, 0.0f };
inline constexpr vector2 zero_vector2{ 0.0f, 0.0f };

// |a.c - b.c| < 0.0001 for each component, strictly.
constexpr bool vector_nearly_equal(const vector& a, const vector& b)
{
    return math_nearly_equal(a.x, b.x) && math_nearly_equal(a.y, b.y) && math_nearly_equal(a.z, b.z);
}

inline float vector_distance(const vector& a, const vector& b)
{
    return (a - b).length();
}
constexpr float vector_distance_squared(const vector& a, const vector& b)
{
    return (a - b).length_squared();
}
// length_approx of a - b.
float vector_distance_approx(const vector& a, const vector& b);
// out = a - b normalised; returns |a - b|; no zero check.
float vector_normalized_difference(vector* out, const vector& a, const vector& b);

// In place: p = (p - position) * orient.
void vector_world_to_local(vector* p, const vector& position, const matrix& orient);
// In place: p = rotate_by_transpose(p, orient) + position.
void vector_local_to_world(vector* p, const vector& position, const matrix& orient);

// out = (b - a) x (c - b), not normalised.
constexpr void vector_triangle_normal(vector* out, const vector& a, const vector& b, const vector& c)
{
    *out = (b - a).cross(c - b);
}
// The same, then normalised (no zero check).
void vector_triangle_unit_normal(vector* out, const vector& a, const vector& b, const vector& c);
// out = dir * dot(v, dir); returns dot(v, dir). dir is of unit length.
float vector_project_onto(vector* out, const vector& v, const vector& dir);
// out = v - dir * dot(v, dir).
void vector_reject_from(vector* out, const vector& v, const vector& dir);
// dot(normal, p - q): signed distance of p from the plane through q.
constexpr float vector_distance_to_plane(const vector& p, const vector& normal, const vector& q)
{
    return normal.dot(p - q);
}
// out = p - normal * (dot(p, normal) - dot(q, normal)).
constexpr void vector_project_point_on_plane(vector* out, const vector& p, const vector& normal, const vector& q)
{
    *out = p - normal * (p.dot(normal) - q.dot(normal));
}
// dot(v, unit(b - a)); no zero check.
float vector_dot_toward(const vector& v, const vector& a, const vector& b);
// The angle from a to b (0..pi), negative when dot(a x b, unit reference) < 0.
float vector_signed_angle(const vector& a, const vector& b, const vector& reference);
// out = point turned by `angle` about the line through pivot along axis (right-handed
// about -axis: (1, 0, 0) by +pi/2 about (0, 0, 1) gives (0, -1, 0)).
void vector_rotate_about_axis(vector* out, const vector& point, float angle, const vector& pivot, const vector& axis);
// Unit `from` turned `fraction` of the way toward unit `to` along the great circle;
// parallel vectors give no valid axis (no check).
void vector_rotate_toward(vector* out, const vector& from, const vector& to, float fraction);
// A sphere around the points (Ritter's method); count must be at least 1.
void vector_bounding_sphere(const vector* points, int count, vector* centre, float* radius);
// Area and centroid of a convex polygon of count >= 3 vertices (a fan from vertex 0);
// returns the area. A total area of 0 gives a NaN centroid.
float vector_polygon_area_centroid(int count, const vector* vertices, vector* centroid);

// |b - a|, |b - a|^2.
inline float vector2_distance(const vector2& a, const vector2& b)
{
    return (b - a).length();
}
constexpr float vector2_distance_squared(const vector2& a, const vector2& b)
{
    return (b - a).length_squared();
}
// Squared distance from p to the infinite line through a and b (a != b).
float vector2_line_distance_squared(const vector2& p, const vector2& a, const vector2& b);
// Squared distance from p to the segment a..b; writes the closest point.
float vector2_segment_distance_squared(const vector2& p, const vector2& a, const vector2& b, vector2* closest);

// The matrix operations of vector are defined with the matrix type.
#include "qsdk/math/matrix.h"
