// Vectors, planes and the free vector functions.
#include "qsdk/math/vector.h"

#include <cmath>

float vector::length_approx() const
{
    float a = std::fabs(x), b = std::fabs(y), c = std::fabs(z);
    float largest, middle, smallest;
    if (a >= b && a >= c) {
        largest = a;
        middle = b >= c ? b : c;
        smallest = b >= c ? c : b;
    } else if (b >= c) {
        largest = b;
        middle = a >= c ? a : c;
        smallest = a >= c ? c : a;
    } else {
        largest = c;
        middle = a >= b ? a : b;
        smallest = a >= b ? b : a;
    }
    // s holds an eighth of the smallest and a quarter of the middle; adding half of s again gives
    // the 0.1875 and 0.375 weights. For (3, 4, 0) the result is 5.125 where the true length is 5.
    float s = smallest * 0.125f + middle * 0.25f;
    return s + s * 0.5f + largest;
}

void vector::get_projection_axes(int* axis, int* first, int* second) const
{
    // Selects, not branches: callers walk faces of every orientation.
    static constexpr int pairs[3][2] = { { 2, 1 }, { 0, 2 }, { 1, 0 } };
    const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    const int major = (ax > ay && ax > az) ? 0 : (ay > az ? 1 : 2);
    const float component = major == 0 ? x : (major == 1 ? y : z);
    // The swap makes first x second point against the dominant component for either sign, so a
    // polygon's winding in the projection doesn't depend on which way its normal faces. For (0, 0,
    // -1) the axes are x then y, whose cross product is +z.
    const int swap = component > 0.0f ? 0 : 1;
    *axis = major;
    *first = pairs[major][swap];
    *second = pairs[major][1 - swap];
}

float vector::normalize_safe_get_length()
{
    float l = length();
    // l != l holds only for a NaN. The returned value is never 0, so a caller can divide by it.
    if (l == 0.0f || l != l) {
        set(1.0f, 0.0f, 0.0f);
        return 1.0f;
    }
    float r = 1.0f / l;
    x *= r;
    y *= r;
    z *= r;
    return l;
}

void vector::set_random_direction()
{
    // A z uniform over -1..1 spreads directions evenly over the whole sphere, because bands of
    // equal height on a sphere have equal area.
    set_random_direction_z_min(-1.0f);
}

void vector::set_random_direction_z_min(float z_min)
{
    // The two draws in this order: a seeded sequence gives the same vectors.
    float zz = math_frand_range(z_min, 1.0f);
    float angle = math_frand() * 6.2831855f;
    // Radius of the unit sphere's circle at height zz, 0.8 for zz 0.6. A z_min below -1 could make
    // the root's argument negative and r a NaN.
    float r = std::sqrt(1.0f - zz * zz);
    x = std::cos(angle) * r;
    y = std::sin(angle) * r;
    z = zz;
}

void vector::set_random_direction_in_cone(const vector& direction, float cos_limit)
{
    matrix m;
    // The direction becomes the frame's fvec, so the z drawn below is the cosine of the angle to
    // it. A cos_limit of 0.5 keeps v within 60 degrees.
    m.set_from_fvec(direction);
    vector v;
    v.set_random_direction_z_min(cos_limit);
    *this = v.rotate_by_transpose(m);
}

float vector2::normalize_get_length()
{
    float l = length();
    if (l == 0.0f || l != l) {
        x = 1.0f;
        y = 0.0f;
        return 1.0f;
    }
    x = x / l;
    y = y / l;
    return l;
}

void plane::set_from_points(const vector& p0, const vector& p1, const vector& p2)
{
    vector_triangle_normal(&normal, p0, p1, p2);
    normal.normalize();
    // Taken after normalising, since distance() adds d to a dot product with the unit normal.
    d = -normal.dot(p0);
}

float vector_distance_approx(const vector& a, const vector& b)
{
    return (a - b).length_approx();
}

float vector_normalized_difference(vector* out, const vector& a, const vector& b)
{
    *out = a - b;
    return out->normalize_get_length();
}

// Subtracts before rotating, where vector_local_to_world rotates before adding. The two undo each
// other only in this order and with an orthonormal orient.
void vector_world_to_local(vector* p, const vector& position, const matrix& orient)
{
    *p = (*p - position) * orient;
}

void vector_local_to_world(vector* p, const vector& position, const matrix& orient)
{
    *p = p->rotate_by_transpose(orient) + position;
}

void vector_triangle_unit_normal(vector* out, const vector& a, const vector& b, const vector& c)
{
    vector_triangle_normal(out, a, b, c);
    out->normalize();
}

float vector_project_onto(vector* out, const vector& v, const vector& dir)
{
    // Computed before out is written, so out may be the same object as v or dir.
    float d = v.dot(dir);
    *out = dir * d;
    return d;
}

void vector_reject_from(vector* out, const vector& v, const vector& dir)
{
    *out = v - dir * v.dot(dir);
}

float vector_dot_toward(const vector& v, const vector& a, const vector& b)
{
    return v.dot((b - a).normalized());
}

float vector_signed_angle(const vector& a, const vector& b, const vector& reference)
{
    vector ua = a.normalized(), ub = b.normalized(), ur = reference.normalized();
    // Rounding can carry the dot of two unit vectors just past 1: hold it to acos's domain.
    float c = ua.dot(ub);
    if (c > 1.0f)
        c = 1.0f;
    else if (c < -1.0f)
        c = -1.0f;
    float angle = std::acos(c);
    // acos can't tell the sides apart, so the cross product supplies the sign. From x to y with
    // reference z the angle is +pi/2, with reference -z it is -pi/2. Parallel and opposite vectors
    // have a zero cross product and keep the positive angle.
    return a.cross(b).dot(ur) < 0.0f ? -angle : angle;
}

void vector_rotate_about_axis(vector* out, const vector& point, float angle, const vector& pivot, const vector& axis)
{
    matrix m;
    m.set_from_direction(axis);
    matrix r;
    r.set_angles(0.0f, angle, 0.0f);
    // Taking the offset from pivot puts the axis through the origin. The offset then goes into the
    // frame built from axis, is turned there by r and comes back through the transpose.
    vector v = point - pivot;
    v = v * m;
    v = v * r;
    v = v.rotate_by_transpose(m);
    *out = v + pivot;
}

void vector_rotate_toward(vector* out, const vector& from, const vector& to, float fraction)
{
    vector axis = from.cross(to).normalized();
    float angle = std::acos(from.dot(to));
    // The cross product turns from toward to right-handedly, but vector_rotate_about_axis turns
    // the other way, hence the minus. From x to y gives axis z and -pi/2, which lands on y.
    vector_rotate_about_axis(out, from, -angle * fraction, zero_vector, axis);
}

void vector_bounding_sphere(const vector* points, int count, vector* centre, float* radius)
{
    // Start values that the first point replaces, provided that its coordinates lie strictly
    // between -1e8 and 1e8.
    vector xmin(1e8f, 0.0f, 0.0f), ymin(0.0f, 1e8f, 0.0f), zmin(0.0f, 0.0f, 1e8f);
    vector xmax(-1e8f, 0.0f, 0.0f), ymax(0.0f, -1e8f, 0.0f), zmax(0.0f, 0.0f, -1e8f);
    for (int i = 0; i < count; i++) {
        const vector& p = points[i];
        if (p.x < xmin.x)
            xmin = p;
        // Not an else of the test above: the first point has to become both minimum and maximum.
        if (p.x > xmax.x)
            xmax = p;
        if (p.y < ymin.y)
            ymin = p;
        if (p.y > ymax.y)
            ymax = p;
        if (p.z < zmin.z)
            zmin = p;
        if (p.z > zmax.z)
            zmax = p;
    }
    // The widest of the three extreme pairs serves as the first diameter.
    float span_x = vector_distance_squared(xmax, xmin);
    float span_y = vector_distance_squared(ymax, ymin);
    float span_z = vector_distance_squared(zmax, zmin);
    vector lo = xmin, hi = xmax;
    float span = span_x;
    if (span_y > span) {
        lo = ymin;
        hi = ymax;
        span = span_y;
    }
    if (span_z > span) {
        lo = zmin;
        hi = zmax;
    }

    vector c = (lo + hi) * 0.5f;
    float r2 = vector_distance_squared(hi, c);
    float r = std::sqrt(r2);
    for (int i = 0; i < count; i++) {
        const vector& p = points[i];
        float d2 = vector_distance_squared(p, c);
        if (d2 > r2) {
            float d = std::sqrt(d2);
            // The far side of the sphere stays put while the near side moves out to p. Centre 0,
            // radius 1 and p at 3 give radius 2 and centre 1, spanning -1 to 3. The centre
            // formulas need this new r, not the old one.
            r = (r + d) * 0.5f;
            r2 = r * r;
            float rest = d - r;
            c.x = (r * c.x + rest * p.x) / d;
            c.y = (r * c.y + rest * p.y) / d;
            c.z = (r * c.z + rest * p.z) / d;
        }
    }
    *centre = c;
    *radius = r;
}

float vector_polygon_area_centroid(int count, const vector* vertices, vector* centroid)
{
    auto triangle_area = [&](int i) {
        vector n;
        // A length has no sign, so areas only add up. A reflex corner would be counted too large,
        // hence the convex requirement.
        vector_triangle_normal(&n, vertices[0], vertices[i - 1], vertices[i]);
        return n.length() * 0.5f;
    };
    float total = 0.0f;
    // The total must be complete before the second pass, which weights each triangle's centre by
    // its share of it. Fewer than three vertices skip both passes and give area 0 and a zero
    // centroid.
    for (int i = 2; i < count; i++)
        total += triangle_area(i);
    vector c = zero_vector;
    for (int i = 2; i < count; i++) {
        vector corners = vertices[0] + vertices[i - 1] + vertices[i];
        c += (corners / 3.0f) * (triangle_area(i) / total);
    }
    *centroid = c;
    return total;
}

float vector2_line_distance_squared(const vector2& p, const vector2& a, const vector2& b)
{
    vector2 e = p - a;
    vector2 d = b - a;
    float t = e.dot(d);
    // Pythagoras without a root: p (3, 4) against the x axis up to (10, 0) gives 25 - 30 * 30 /
    // 100 = 16.
    return e.length_squared() - t * t / d.length_squared();
}

float vector2_segment_distance_squared(const vector2& p, const vector2& a, const vector2& b, vector2* closest)
{
    vector2 d = b - a;
    vector2 e = p - a;
    // Position along the segment as a fraction, held to 0..1 so that points beyond an end measure
    // to that end. For a (0, 0), b (4, 0) and p (6, 3), 1.5 becomes 1 and the result is 13.
    float t = d.dot(e) / d.length_squared();
    t = math_max(t, 0.0f);
    t = math_min(t, 1.0f);
    *closest = a + t * d;
    return (*closest - p).length_squared();
}
