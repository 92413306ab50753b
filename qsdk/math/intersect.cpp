// Intersection tests.
#include "qsdk/math/intersect.h"

#include "qsdk/math/math_util.h"

#include <cfloat>
#include <cmath>

namespace {

// Tests segments, rays, spheres, moving shapes and boxes against each other and finds where they
// meet. Larger tests are built from smaller ones: the triangle tests find a plane hit and then ask
// the point-in-polygon test, and the oriented-box tests move their input into the box's frame and
// use the axis-aligned ones. Segment and sweep parameters are fractions of the movement, while a
// ray's t counts multiples of its direction. Several functions write outputs before a miss is
// known, so results count only when the return value says so. This range check includes both ends
// and refuses a value that is not a number, which matters where a divisor can be zero.
bool in_unit_range(float v)
{
    return v >= 0.0f && v <= 1.0f;
}

// The point at coordinate `value` on axis `axis` of the segment a..b, tested against
// the box's other two ranges.
bool segment_box_face(const vector& min, const vector& max, const vector& a, const vector& b, int axis, float value,
    vector* point)
{
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    // The caller has found a beyond this face and b not beyond it, so the divisor is not zero.
    // From (4,0,0) to (0,2,0) with the face x = 1, the fraction is -3 / -4 = 0.75 and y is 1.5.
    float cu = a[u] + (b[u] - a[u]) * (value - a[axis]) / (b[axis] - a[axis]);
    float cv = a[v] + (b[v] - a[v]) * (value - a[axis]) / (b[axis] - a[axis]);
    (*point)[axis] = value;
    (*point)[u] = cu;
    (*point)[v] = cv;
    return cu >= min[u] && cu <= max[u] && cv >= min[v] && cv <= max[v];
}

}  // namespace

bool intersect_point_in_front(const vector& p, const vector& normal, const vector& q)
{
    // Only the sign is used, so the normal may have any length; a point on the plane is not in
    // front.
    return (p - q).dot(normal) > 0.0f;
}

bool intersect_segment_plane_at_point(segment_hit* hit, const vector& start, const vector& delta,
    const vector& point_on_plane, const vector& normal)
{
    float denominator = -normal.dot(delta);
    if (denominator == 0.0f)
        return false;
    // The normal's length cancels out. A start 3 above the plane with a delta going 4 down gives t
    // = 0.75.
    float t = normal.dot(start - point_on_plane) / denominator;
    if (t < 0.0f || t > 1.0f)
        return false;
    hit->point = start + delta * t;
    hit->t = t;
    return true;
}

bool intersect_segment_plane(segment_hit* hit, const vector& start, const vector& delta, const plane& p)
{
    float denominator = -delta.dot(p.normal);
    if (denominator == 0.0f)
        return false;
    float t = p.distance(start) / denominator;
    // Stored before the range test, so a plane beyond either end still hands back its t, but no
    // point.
    hit->t = t;
    if (t < 0.0f || t > 1.0f)
        return false;
    hit->point = start + delta * t;
    return true;
}

bool intersect_segment_plane_front(const vector& start, const vector& delta, const plane& p, float* t)
{
    float dist = p.distance(start);
    if (dist < 0.0f)
        return false;
    float a = -delta.dot(p.normal);
    // The movement toward the plane must cover the starting distance: 4 against a distance of 3
    // gives t = 0.75, while 2 stops short. Moving away makes a negative and fails too.
    if (a < dist)
        return false;
    *t = dist / a;
    return true;
}

bool intersect_segment_slab(vector* point, const vector& start, const vector& delta, float r, const vector& n,
    const vector& q, float* t, float* span)
{
    float d = -n.dot(q);
    float ds = n.dot(start);
    float dd = n.dot(delta);
    if (std::fabs(dd) <= 1e-30f)
        return false;
    // t1 is where the signed distance to the plane through q equals r, t2 where it equals -r; the
    // direction of travel decides which comes first. From distance 5 with r = 1 and dd = -10 they
    // are 0.4 and 0.6, so the span is 0.2.
    float t1 = (r - (ds + d)) / dd;
    float t2 = (-d - ds - r) / dd;
    float tmin = t1 < t2 ? t1 : t2;
    float tmax = t1 < t2 ? t2 : t1;
    *t = tmin;
    // A start already within the slab can return true with tmin at or below 0, and then point is
    // left unwritten.
    if (tmin > 0.0f && tmin < 1.0f)
        vector_project_point_on_plane(point, start + delta * tmin, n, q);
    *span = tmax - tmin;
    return tmin < 1.0f && tmax > 0.0f;
}

bool intersect_ray_plane(const ray& r, const plane& p, float* t)
{
    // A plane behind the origin gives a negative t, which is still a success here.
    float along = r.direction.dot(p.normal);
    if (along == 0.0f)
        return false;
    *t = -p.distance(r.origin) / along;
    return true;
}

bool intersect_ray_plane_point(const ray& r, const plane& p, vector* point)
{
    float t;
    if (!intersect_ray_plane(r, p, &t))
        return false;
    *point = r.origin + r.direction * t;
    return true;
}

bool intersect_ray_plane_forward(const ray& r, const plane& p, vector* point)
{
    float t;
    if (!intersect_ray_plane(r, p, &t))
        return false;
    *point = r.origin + r.direction * t;
    return t >= 0.0f;
}

bool intersect_plane_plane(const plane& a, const plane& b, ray* line)
{
    vector direction = a.normal.cross(b.normal);
    float sx = direction.x * direction.x, sy = direction.y * direction.y, sz = direction.z * direction.z;
    const vector& na = a.normal;
    const vector& nb = b.normal;
    vector origin;
    // The largest component of the cross product is the divisor, and the line's origin gets 0 on
    // that axis. The planes are taken as normal.p + d = 0: x = 2 and y = 3 (d of -2 and -3) give
    // direction (0,0,1) and origin (2,3,0). Planes whose cross product has no component above
    // 0.0001 in size count as parallel.
    if (sz > sy && sz > sx && sz > 1e-8f) {
        origin = vector(na.y * b.d - nb.y * a.d, a.d * nb.x - na.x * b.d, 0.0f) / direction.z;
    } else if (sy > sx && sy > 1e-8f) {
        origin = vector(nb.z * a.d - na.z * b.d, 0.0f, na.x * b.d - a.d * nb.x) / direction.y;
    } else if (sx > 1e-8f) {
        origin = vector(0.0f, na.z * b.d - nb.z * a.d, nb.y * a.d - na.y * b.d) / direction.x;
    } else {
        return false;
    }
    line->origin = origin;
    // The origin above needed the unscaled cross product as its divisor, so the direction is made
    // unit length only now.
    line->direction = direction * (1.0f / std::sqrt(sx + sy + sz));
    return true;
}

// Splits the polygon into a fan of triangles around the first vertex, which suits convex polygons.
// The normal only picks two axes to project on, so p is assumed to lie in the polygon's plane.
// Each triangle is solved for p - p0 = alpha * a + beta * b; p is inside when neither weight is
// negative and their sum is at most 1.
bool intersect_point_in_polygon(const vector& p, int count, const vector* const* vertices, const vector& normal)
{
    if (count < 3)
        return false;
    int axis, u, v;
    normal.get_projection_axes(&axis, &u, &v);
    const vector& p0 = *vertices[0];
    const float pu = p[u] - p0[u], pv = p[v] - p0[v];
    for (int i = 2; i < count; i++) {
        const float au = (*vertices[i - 1])[u] - p0[u], av = (*vertices[i - 1])[v] - p0[v];
        const float bu = (*vertices[i])[u] - p0[u], bv = (*vertices[i])[v] - p0[v];
        float alpha, beta;
        // The general case divides by au, so a near-zero au needs its own solution: beta then
        // follows from the u axis alone. A zero bu gives an infinite or undefined beta, which the
        // range check refuses.
        if (au > -MATH_TOLERANCE && au < MATH_TOLERANCE) {
            beta = pu / bu;
            if (!in_unit_range(beta))
                continue;
            alpha = (pv - beta * bv) / av;
        } else {
            beta = (au * pv - av * pu) / (au * bv - bu * av);
            if (!in_unit_range(beta))
                continue;
            alpha = (pu - beta * bu) / au;
        }
        if (alpha >= 0.0f && alpha + beta <= 1.0f)
            return true;
    }
    return false;
}

bool intersect_segment_triangle(const ray& segment, const vector* const* vertices, const plane& p, vector* point,
    float* t)
{
    // The segment's direction spans its whole length, and only hits coming from the plane's front
    // side count.
    if (!intersect_segment_plane_front(segment.origin, segment.direction, p, t))
        return false;
    *point = segment.origin + segment.direction * *t;
    return intersect_point_in_polygon(*point, 3, vertices, p.normal);
}

bool intersect_ray_triangle(const ray& r, const vector* const* vertices, const plane& p, vector* point, float* t)
{
    // Unlike the segment form, this accepts both sides of the plane and a negative t.
    if (!intersect_ray_plane(r, p, t))
        return false;
    *point = r.origin + r.direction * *t;
    return intersect_point_in_polygon(*point, 3, vertices, p.normal);
}

bool intersect_ray_quad(const ray& r, const vector& a, const vector& b, const vector& c, const vector& d,
    vector* point, float* position)
{
    auto triangle = [&](const vector& p0, const vector& p1, const vector& p2, float* t) {
        const vector* corners[3] = { &p0, &p1, &p2 };
        plane pl;
        pl.set_from_points(p0, p1, p2);
        vector hit;
        return intersect_ray_triangle(r, corners, pl, &hit, t);
    };
    float t1, t2;
    // The quad is split along both diagonals, b-c here and a-d below, and must be hit in each
    // split. For a quad that is not flat the two hits differ, and their mean gives the point.
    if (!triangle(a, b, c, &t1) && !triangle(d, b, c, &t1))
        return false;
    if (!triangle(a, b, d, &t2) && !triangle(a, c, d, &t2))
        return false;
    *point = r.origin + r.direction * (t1 + t2) * 0.5f;
    vector ca = c - a, db = d - b;
    // The position runs from 0 at edge a-b to 1 at edge c-d, as the mean of the projections on a-c
    // and b-d.
    float pos = ((*point - a).dot(ca) / ca.length_squared() + (*point - b).dot(db) / db.length_squared()) * 0.5f;
    gr_clamp_float(&pos, 0.0f, 1.0f);
    *position = pos;
    return true;
}

bool intersect_segment_swept_edge(const ray& segment, const ray& edge, const vector& movement, vector* point,
    float* fraction)
{
    plane pl(edge.origin, edge.origin + edge.direction, edge.origin + movement);
    float t;
    if (!intersect_ray_plane(segment, pl, &t) || t < 0.0f || t > 1.0f)
        return false;
    vector hit = segment.origin + segment.direction * t;
    *point = hit;
    float c = edge.direction.dot(movement) / movement.dot(movement);
    vector across = edge.direction - movement * c;
    // across is the part of the edge at right angles to the movement, so this dot product drops
    // the distance moved. For edge (4,2,0), movement (0,2,0) and a hit at offset (2,2,0), across
    // is (4,0,0), s is 0.5 and the fraction is 0.5.
    float s = (hit - edge.origin).dot(across) / across.dot(across);
    if (!in_unit_range(s))
        return false;
    vector q = edge.origin + edge.direction * s;
    vector rest = hit - q;
    // The length below loses its sign, so a hit behind the edge's starting place must be refused
    // first.
    if (rest.dot(movement) <= 0.0f)
        return false;
    *fraction = rest.length() / movement.length();
    return in_unit_range(*fraction);
}

bool intersect_sphere_plane_sweep(const vector& centre, const vector& movement, float radius, const plane& p,
    float* t, vector* contact)
{
    float approach = -movement.dot(p.normal);
    if (approach <= 0.0f)
        return false;
    float dist = p.distance(centre);
    if (dist < 0.0f)
        return false;
    // A sphere already touching while moving toward the plane is in contact at once, at the
    // centre's projection.
    if (dist < radius) {
        *contact = centre - p.normal * dist;
        *t = 0.0f;
        return true;
    }
    // With a centre 5 above the plane, radius 1 and an approach of 8, the gap is 4 and t is 0.5.
    float gap = dist - radius;
    if (approach < gap)
        return false;
    *t = gap / approach;
    *contact = centre - p.normal * radius + movement * *t;
    return true;
}

// Solves for the time when the centre is radius away from the edge's infinite line, then, if that
// contact lies off the edge, tries the edge's start point. The end point is not tried; in a closed
// polygon it is the start of the next edge.
bool intersect_sphere_edge_sweep(vector* contact, const vector& start, const vector& movement, float radius,
    const vector& edge_start, const vector& edge_end, float* t, float limit)
{
    const vector e = edge_end - edge_start;
    const vector w = start - edge_start;
    const float ee = e.dot(e), em = e.dot(movement), mm = movement.dot(movement);
    const float we = w.dot(e), wm = w.dot(movement), ww = w.dot(w);

    // The infinite cylinder around the edge's line.
    float k2 = em * em - mm * ee;
    // k2 is zero when the movement is parallel to the edge or either has no length; only the start
    // point is then tried.
    if (k2 != 0.0f) {
        float k1 = 2.0f * (em * we - ee * wm);
        float k0 = ee * radius * radius + we * we - ee * ww;
        float disc = k1 * k1 - 4.0f * k2 * k0;
        // The start point's sphere lies inside the cylinder, so a path that misses or grazes the
        // cylinder cannot enter that sphere either. The same reasoning covers the other early
        // returns in this block.
        if (disc <= 0.0f)
            return false;
        float root = std::sqrt(disc);
        float r1 = (root - k1) / (2.0f * k2);
        float r2 = (-k1 - root) / (2.0f * k2);
        float tlo = r1 < r2 ? r1 : r2;
        float thi = r1 < r2 ? r2 : r1;
        bool try_cylinder = true;
        float tc = tlo;
        if (tlo >= -0.05f) {
            // A sphere that already slightly overlaps the cylinder touches at once.
            if (tlo < 0.0f)
                tc = 1e-6f;
            else if (tc > 1.0f)
                return false;
        } else {
            if (thi < 0.0f)
                return false;
            // The path entered the cylinder well before its start and has not left it, so only the
            // start point can still be met.
            try_cylinder = false;
        }
        if (try_cylinder) {
            if (tc >= limit)
                return false;
            vector p = start + movement * tc;
            float u = (p - edge_start).dot(e) / ee;
            if (in_unit_range(u)) {
                *contact = edge_start + e * u;
                *t = tc;
                return true;
            }
        }
    }

    // The edge's start point as a sphere.
    float disc = (2.0f * wm) * (2.0f * wm) - 4.0f * mm * (ww - radius * radius);
    // Without movement the discriminant is 0, so this also prevents a division by a zero mm.
    if (disc <= 0.0f)
        return false;
    float root = std::sqrt(disc);
    float r1 = (-2.0f * wm + root) / (2.0f * mm);
    float r2 = (-2.0f * wm - root) / (2.0f * mm);
    float tp = r1 < r2 ? r1 : r2;
    // A sphere already overlapping the corner has a negative root and is refused.
    if (tp < 0.0f || tp > 1.0f || tp >= limit)
        return false;
    *contact = edge_start;
    *t = tp;
    return true;
}

bool intersect_sphere_polygon_edges_sweep(vector* contact, const vector& start, const vector& movement, float radius,
    int count, const vector* const* vertices, float* t)
{
    float best = FLT_MAX;
    if (count < 1)
        return false;
    vector box_min, box_max;
    box_from_points(&box_min, &box_max, start - radius, start + radius);
    // The box now covers the sphere along its whole path, so edges that miss it need no sweep
    // test.
    box_sweep(&box_min, &box_max, movement);
    for (int i = 0; i < count; i++) {
        const vector& a = *vertices[i];
        const vector& b = *vertices[i + 1 < count ? i + 1 : 0];
        vector touch;
        if (!intersect_segment_box(box_min, box_max, a, b, &touch))
            continue;
        vector c;
        float te;
        // Passing the best time as the limit lets later edges give up early; on a tie the earlier
        // edge keeps its contact.
        if (intersect_sphere_edge_sweep(&c, start, movement, radius, a, b, &te, best) && te < best) {
            best = te;
            *contact = c;
        }
    }
    if (best > 1.0f)
        return false;
    *t = best;
    return true;
}

bool intersect_segment_box(const vector& min, const vector& max, const vector& a, const vector& b, vector* point)
{
    int ca = box_outcode(min, max, a);
    if (ca == 0) {
        *point = a;
        return true;
    }
    int cb = box_outcode(min, max, b);
    // With only b inside, the point handed back is b itself, not where the segment enters.
    if (cb == 0) {
        *point = b;
        return true;
    }
    // A shared bit puts both ends beyond the same face: codes 1 and 5 share 1. Otherwise the
    // segment can enter only through a face that a is beyond, so just those are tried.
    if (ca & cb)
        return false;
    if ((ca & (BOX_OUT_X_MAX | BOX_OUT_X_MIN))
        && segment_box_face(min, max, a, b, 0, (ca & BOX_OUT_X_MAX) ? max.x : min.x, point))
        return true;
    if ((ca & (BOX_OUT_Y_MAX | BOX_OUT_Y_MIN))
        && segment_box_face(min, max, a, b, 1, (ca & BOX_OUT_Y_MAX) ? max.y : min.y, point))
        return true;
    if ((ca & (BOX_OUT_Z_MAX | BOX_OUT_Z_MIN))
        && segment_box_face(min, max, a, b, 2, (ca & BOX_OUT_Z_MAX) ? max.z : min.z, point))
        return true;
    return false;
}

bool intersect_segments_2d(const vector2& a0, const vector2& a1, float b0x, float b0y, float b1x, float b1y)
{
    vector2 d = a1 - a0;
    vector2 e(b1x - b0x, b1y - b0y);
    float den = e.y * d.x - e.x * d.y;
    // Parallel segments are refused, even when they overlap on one line.
    if (den == 0.0f)
        return false;
    vector2 w(a0.x - b0x, a0.y - b0y);
    float s = (w.y * e.x - w.x * e.y) / den;
    float u = (w.y * d.x - w.x * d.y) / den;
    return in_unit_range(s) && in_unit_range(u);
}

float intersect_closest_point_on_segment(const vector& p, const vector& a, const vector& b, vector* closest)
{
    vector d = b - a;
    float length = d.length();
    if (length == 0.0f) {
        *closest = a;
        return 0.0f;
    }
    vector u = d / length;
    float s = u.dot(p - a);
    // The return value is a distance from a, not a fraction: on a segment of length 10, a
    // projection at 12 becomes 10.
    gr_clamp_float(&s, 0.0f, length);
    *closest = a + u * s;
    return s;
}

float intersect_closest_point_on_line(const vector& p, const ray& line, vector* closest)
{
    // The direction must have unit length for this to be the projection; points behind the origin
    // give a negative result.
    float s = (p - line.origin).dot(line.direction);
    *closest = line.origin + line.direction * s;
    return s;
}

bool intersect_spheres(const vector& a, const vector& b, float radius_a, float radius_b)
{
    float r = radius_a + radius_b;
    // Comparing squares needs no root; spheres that just touch do not count.
    return vector_distance_squared(a, b) < r * r;
}

bool intersect_segment_sphere(vector* point, const vector& start, const vector& end, const vector& centre,
    float radius)
{
    vector d = end - start;
    vector w = centre - start;
    float len = d.length();
    if (len <= 0.0f) {
        *point = start;
        return w.length() < radius;
    }
    vector u = d / len;
    float s = u.dot(w);
    if (s < -radius || s > len + radius)
        return false;
    vector q = start + u * s;
    float dist = (q - centre).length();
    if (dist >= radius)
        return false;
    // Steps back from the nearest point by half the chord: radius 5 and distance 3 give 4. A start
    // inside the sphere makes t negative, and the start is handed back.
    float t = s - std::sqrt(radius * radius - dist * dist);
    if (t >= 0.0f && t <= len)
        *point = start + u * t;
    else
        *point = start;
    return true;
}

bool intersect_ray_sphere(vector* point, float* fraction, const ray& r, float length, const vector& centre,
    float radius)
{
    if (length == 0.0f)
        return false;
    vector w = centre - r.origin;
    float p = r.direction.dot(w);
    if (p <= 0.0f || p - length > radius)
        return false;
    float ww = w.length_squared();
    float rr = radius * radius;
    if (ww <= rr) {
        *point = r.origin;
        *fraction = 0.0f;
        return true;
    }
    // This is half the chord, squared. With p = 12, ww = 153 and radius 5 it is 25 - 9 = 16, so t
    // is 8.
    float q = rr - (ww - p * p);
    if (q < 0.0f)
        return false;
    float t = p - std::sqrt(q);
    *fraction = t;
    // On this miss *fraction holds the distance t, not a share of length.
    if (t > length)
        return false;
    *fraction = t / length;
    *point = r.origin + r.direction * t;
    return true;
}

float intersect_segment_sphere_chord(const vector& start, const vector& end, const vector& centre, float radius)
{
    vector d = end - start;
    float len = d.normalize_safe_get_length();
    vector w = centre - start;
    float s = w.dot(d);
    if (s < -radius || s >= len + radius)
        return 0.0f;
    float q = radius * radius - (w.length_squared() - s * s);
    if (q <= 0.0f)
        return 0.0f;
    float root = std::sqrt(q);
    float t0 = s - root, t1 = s + root;
    // Clamping keeps only the part of the chord on the segment: -2 and 6 on a length of 10 become
    // 0 and 6. A chord wholly past one end collapses to 0.
    gr_clamp_float(&t0, 0.0f, len);
    gr_clamp_float(&t1, 0.0f, len);
    return t1 - t0;
}

bool intersect_sphere_tangent_cone(const vector& eye, const vector& centre, float radius, float* circle_radius,
    float* apex_angle, float* circle_offset)
{
    float d = vector_distance(eye, centre);
    if (d <= 0.0f || radius <= 0.0f || d <= radius)
        return false;
    // Works with a sphere of radius 1 and an eye k away, then scales back. For distance 5 and
    // radius 3, s is 0.6 and c is 0.8, giving a circle of radius 2.4 lying 1.8 from the centre
    // toward the eye.
    float k = d / radius;
    float c = std::sqrt(k * k - 1.0f) / k;
    float s = 1.0f / k;
    vector2 to_centre = vector2(0.0f, s) - vector2(0.0f, k);
    vector2 to_tangent = vector2(c, s) - vector2(0.0f, k);
    to_centre.normalize_get_length();
    to_tangent.normalize_get_length();
    float cosine = to_centre.dot(to_tangent);
    // Rounding can push the cosine above 1, where acos has no result.
    if (cosine > 1.0f)
        cosine = 1.0f;
    *apex_angle = 2.0f * std::acos(cosine);
    *circle_radius = radius * c;
    *circle_offset = radius * s;
    return true;
}

bool intersect_point_in_oriented_box(const vector& p, const vector& centre, const matrix& orient, const vector& size)
{
    // In the box's own frame the test becomes axis-aligned; size holds full extents, hence the
    // halving.
    vector local = (p - centre) * orient;
    vector half = size * 0.5f;
    return box_contains_point(local, -half, half);
}

bool intersect_point_in_oriented_box_expanded(const vector& p, float margin, const vector& centre,
    const matrix& orient, const vector& size)
{
    vector local = (p - centre) * orient;
    vector half = size * 0.5f;
    return box_contains_point(local, -half - margin, half + margin);
}

bool intersect_ray_box(const vector& min, const vector& max, const vector& origin, const vector& direction,
    vector* point)
{
    // Woo's method. The per-axis choices are selects rather than branches: with rays
    // from anywhere they follow the data and would mostly be mispredicted. A division
    // by a zero direction is made and then discarded (an axis without a candidate
    // plane, or a zero direction, takes t = -1).
    float candidate[3], t[3];
    bool outside[3];
    for (int i = 0; i < 3; i++) {
        const bool below = origin[i] < min[i];
        const bool above = origin[i] > max[i];
        outside[i] = below || above;
        candidate[i] = below ? min[i] : max[i];
        const float ti = (candidate[i] - origin[i]) / direction[i];
        t[i] = (outside[i] && direction[i] != 0.0f) ? ti : -1.0f;
    }
    if (!(outside[0] || outside[1] || outside[2])) {
        *point = origin;
        return true;
    }
    // The plane with the largest t; ties keep the earlier axis.
    int plane_axis = t[0] < t[1] ? 1 : 0;
    plane_axis = t[plane_axis] < t[2] ? 2 : plane_axis;
    // At a smaller t the ray would still be outside on this axis. For a box from -1 to 1, origin
    // (-3,0,-2) and direction (1,0,1), the candidates are 2, -1 and 1; at 2 the other coordinates
    // are 0, so the ray hits.
    const float tp = t[plane_axis];
    if (tp < 0.0f)
        return false;
    for (int i = 0; i < 3; i++) {
        // The plane's own value is stored, so rounding cannot move the point off the face.
        if (i == plane_axis) {
            (*point)[i] = candidate[i];
            continue;
        }
        const float coordinate = origin[i] + tp * direction[i];
        (*point)[i] = coordinate;
        if (coordinate < min[i] || coordinate > max[i])
            return false;
    }
    return true;
}

bool intersect_ray_oriented_box(const ray& r, const vector& centre, const matrix& orient, const vector& size,
    vector* point)
{
    vector origin = (r.origin - centre) * orient;
    // A direction is only rotated, never shifted by the centre. It keeps its length under a pure
    // rotation.
    vector direction = r.direction * orient;
    vector half = size * 0.5f;
    // A miss before any coordinate is found hands back the origin.
    vector local = origin;
    bool hit = intersect_ray_box(-half, half, origin, direction, &local);
    *point = local.rotate_by_transpose(orient) + centre;
    return hit;
}

bool intersect_segment_oriented_box(const vector& centre, const matrix& orient, const vector& size,
    const vector& start, const vector& end, vector* point)
{
    vector a = (start - centre) * orient;
    vector b = (end - centre) * orient;
    vector half = size * 0.5f;
    // When both ends are beyond the same face, the start is what gets rotated back into *point.
    vector local = a;
    bool hit = intersect_segment_box(-half, half, a, b, &local);
    *point = local.rotate_by_transpose(orient) + centre;
    return hit;
}

// Looks for an axis on which the boxes' projections do not meet and returns its number, or 0 when
// the boxes overlap or touch. Rotation and translation place the second box in the first one's
// frame, with its axes in the columns. Both sizes are half extents: unturned boxes of half size 1
// that are 2.5 apart along x return 1.
int intersect_oriented_boxes(const matrix34& rotation, const vector& translation, const vector& half_a,
    const vector& half_b)
{
    float r[3][3], b[3][3];
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            r[i][j] = rotation.element(i, j);
            // The small addition keeps near-parallel edges from separating falsely.
            b[i][j] = std::fabs(r[i][j]) + 1e-6f;
        }
    }
    const float t0 = translation.x, t1 = translation.y, t2 = translation.z;
    const float a0 = half_a.x, a1 = half_a.y, a2 = half_a.z;
    const float b0 = half_b.x, b1 = half_b.y, b2 = half_b.z;

    if (std::fabs(t0) > a0 + b0 * b[0][0] + b1 * b[0][1] + b2 * b[0][2])
        return 1;
    if (std::fabs(t0 * r[0][0] + t1 * r[1][0] + t2 * r[2][0]) > b0 + a0 * b[0][0] + a1 * b[1][0] + a2 * b[2][0])
        return 2;
    if (std::fabs(t1) > a1 + b0 * b[1][0] + b1 * b[1][1] + b2 * b[1][2])
        return 3;
    if (std::fabs(t2) > a2 + b0 * b[2][0] + b1 * b[2][1] + b2 * b[2][2])
        return 4;
    if (std::fabs(t0 * r[0][1] + t1 * r[1][1] + t2 * r[2][1]) > b1 + a0 * b[0][1] + a1 * b[1][1] + a2 * b[2][1])
        return 5;
    if (std::fabs(t0 * r[0][2] + t1 * r[1][2] + t2 * r[2][2]) > b2 + a0 * b[0][2] + a1 * b[1][2] + a2 * b[2][2])
        return 6;
    // Boxes can be apart edge to edge with no face axis showing it, so the cross products of one
    // axis from each box follow: 7 to 9 use the first box's x axis, 10 to 12 its y and 13 to 15
    // its z.
    if (std::fabs(t2 * r[1][0] - t1 * r[2][0]) > a1 * b[2][0] + a2 * b[1][0] + b1 * b[0][2] + b2 * b[0][1])
        return 7;
    if (std::fabs(t2 * r[1][1] - t1 * r[2][1]) > a1 * b[2][1] + a2 * b[1][1] + b0 * b[0][2] + b2 * b[0][0])
        return 8;
    if (std::fabs(t2 * r[1][2] - t1 * r[2][2]) > a1 * b[2][2] + a2 * b[1][2] + b0 * b[0][1] + b1 * b[0][0])
        return 9;
    if (std::fabs(t0 * r[2][0] - t2 * r[0][0]) > a0 * b[2][0] + a2 * b[0][0] + b1 * b[1][2] + b2 * b[1][1])
        return 10;
    if (std::fabs(t0 * r[2][1] - t2 * r[0][1]) > a0 * b[2][1] + a2 * b[0][1] + b0 * b[1][2] + b2 * b[1][0])
        return 11;
    if (std::fabs(t0 * r[2][2] - t2 * r[0][2]) > a0 * b[2][2] + a2 * b[0][2] + b0 * b[1][1] + b1 * b[1][0])
        return 12;
    if (std::fabs(t1 * r[0][0] - t0 * r[1][0]) > a0 * b[1][0] + a1 * b[0][0] + b1 * b[2][2] + b2 * b[2][1])
        return 13;
    if (std::fabs(t1 * r[0][1] - t0 * r[1][1]) > a0 * b[1][1] + a1 * b[0][1] + b0 * b[2][2] + b2 * b[2][0])
        return 14;
    if (std::fabs(t1 * r[0][2] - t0 * r[1][2]) > a0 * b[1][2] + a1 * b[0][2] + b0 * b[2][1] + b1 * b[2][0])
        return 15;
    return 0;
}
