// Intersection tests: segments, rays, points and moving spheres against planes,
// polygons, spheres and boxes (axis-aligned and oriented), and a few 2D and
// closest-point tests. Every test answers true or false and writes its outputs
// through the caller's pointers only where its comment says so. Segments run from
// t = 0 (start) to t = 1 (start + delta); a `ray` record carries (start, delta).
// Polygons are arrays of pointers to their vertices, so they can share a mesh's.
// The tests keep no state and may run on several threads.
#pragma once

#include "qsdk/math/box.h"
#include "qsdk/math/matrix.h"
#include "qsdk/math/vector.h"

struct segment_hit {
    vector point;
    float t;
};

// Planes and slabs -----------------------------------------------------------------

// dot(p - q, normal) > 0.
bool intersect_point_in_front(const vector& p, const vector& normal, const vector& q);
// The segment against the plane through `point_on_plane`; t in 0..1 inclusive.
// Writes hit only on success; a parallel segment is false.
bool intersect_segment_plane_at_point(segment_hit* hit, const vector& start, const vector& delta,
    const vector& point_on_plane, const vector& normal);
// The same against a plane record; hit->t is written before the range test, also
// when the answer is false (not for a parallel segment).
bool intersect_segment_plane(segment_hit* hit, const vector& start, const vector& delta, const plane& p);
// True for a start on or in front of the plane that reaches it within the segment.
bool intersect_segment_plane_front(const vector& start, const vector& delta, const plane& p, float* t);
// The segment against the slab of half thickness r around the plane (normal n
// through q): t is where it enters, span how long it stays; the entry point is
// written (projected onto the plane) only when 0 < t < 1.
bool intersect_segment_slab(vector* point, const vector& start, const vector& delta, float r, const vector& n,
    const vector& q, float* t, float* span);
// The ray's t (any sign) where it meets the plane; false only when parallel.
bool intersect_ray_plane(const ray& r, const plane& p, float* t);
// The same, writing the point.
bool intersect_ray_plane_point(const ray& r, const plane& p, vector* point);
// The point is written whenever not parallel; true only for t >= 0.
bool intersect_ray_plane_forward(const ray& r, const plane& p, vector* point);
// The line where two planes meet: a unit direction and the point whose coordinate on
// the direction's dominant axis is 0; false for (nearly) parallel planes.
bool intersect_plane_plane(const plane& a, const plane& b, ray* line);

// Polygons ---------------------------------------------------------------------------

// p (on the polygon's plane) inside the convex polygon or on its edges.
bool intersect_point_in_polygon(const vector& p, int count, const vector* const* vertices, const vector& normal);
// The segment against a triangle in the given plane, entering from its front side.
bool intersect_segment_triangle(const ray& segment, const vector* const* vertices, const plane& p, vector* point,
    float* t);
// The ray (any t) against a triangle in the given plane.
bool intersect_ray_triangle(const ray& r, const vector* const* vertices, const plane& p, vector* point, float* t);
// The ray against the quad a, b, c, d; position is the mean place along its diagonals.
bool intersect_ray_quad(const ray& r, const vector& a, const vector& b, const vector& c, const vector& d,
    vector* point, float* position);
// The segment against the parallelogram that `edge` sweeps moving by `movement`.
bool intersect_segment_swept_edge(const ray& segment, const ray& edge, const vector& movement, vector* point,
    float* fraction);

// Moving spheres ---------------------------------------------------------------------

// A sphere moving by `movement` against the plane, from its front side.
bool intersect_sphere_plane_sweep(const vector& centre, const vector& movement, float radius, const plane& p,
    float* t, vector* contact);
// A moving sphere against the edge's cylinder and its start point; never reports a
// t at or above `limit`.
bool intersect_sphere_edge_sweep(vector* contact, const vector& start, const vector& movement, float radius,
    const vector& edge_start, const vector& edge_end, float* t, float limit);
// A moving sphere against every edge of a polygon; the nearest hit.
bool intersect_sphere_polygon_edges_sweep(vector* contact, const vector& start, const vector& movement, float radius,
    int count, const vector* const* vertices, float* t);

// Boxes, 2D and closest points ---------------------------------------------------------

// The segment a..b against the box: an end inside answers itself, otherwise the
// entry point on a face named by a's outcode. point may hold a rejected candidate
// after a false answer.
bool intersect_segment_box(const vector& min, const vector& max, const vector& a, const vector& b, vector* point);
// Two 2D segments cross (ends included); parallel segments never do.
bool intersect_segments_2d(const vector2& a0, const vector2& a1, float b0x, float b0y, float b1x, float b1y);
// The point of segment a..b closest to p; returns its distance from a.
float intersect_closest_point_on_segment(const vector& p, const vector& a, const vector& b, vector* closest);
// The point of the line (unit direction) closest to p; returns its parameter.
float intersect_closest_point_on_line(const vector& p, const ray& line, vector* closest);

// Spheres and oriented boxes ------------------------------------------------------------

// |a - b|^2 < (ra + rb)^2: touching spheres do not overlap.
bool intersect_spheres(const vector& a, const vector& b, float radius_a, float radius_b);
// The segment against the sphere: true when it touches it; point is the entry, or
// the start when the entry lies before the start or beyond the end.
bool intersect_segment_sphere(vector* point, const vector& start, const vector& end, const vector& centre,
    float radius);
// A ray of unit direction and the given length against the sphere ahead of it;
// fraction = t / length.
bool intersect_ray_sphere(vector* point, float* fraction, const ray& r, float length, const vector& centre,
    float radius);
// The length of the segment's part inside the sphere.
float intersect_segment_sphere_chord(const vector& start, const vector& end, const vector& centre, float radius);
// The cone from the eye that touches the sphere: its apex angle, the radius of the
// circle of tangency and that circle's offset from the centre toward the eye.
bool intersect_sphere_tangent_cone(const vector& eye, const vector& centre, float radius, float* circle_radius,
    float* apex_angle, float* circle_offset);
// p in the box of full size `size` centred at `centre` with orientation `orient`.
bool intersect_point_in_oriented_box(const vector& p, const vector& centre, const matrix& orient, const vector& size);
bool intersect_point_in_oriented_box_expanded(const vector& p, float margin, const vector& centre,
    const matrix& orient, const vector& size);
// The ray against the box (Woo's method); from inside the origin itself.
bool intersect_ray_box(const vector& min, const vector& max, const vector& origin, const vector& direction,
    vector* point);
// The ray against an oriented box; point written back in the outer frame, also after a miss.
bool intersect_ray_oriented_box(const ray& r, const vector& centre, const matrix& orient, const vector& size,
    vector* point);
// The segment start..end against an oriented box (intersect_segment_box in its frame).
bool intersect_segment_oriented_box(const vector& centre, const matrix& orient, const vector& size,
    const vector& start, const vector& end, vector* point);
// Separating-axis test: rotation of B in A's frame (column 3 not read), B's centre in
// A's frame, half sizes. 0 when they overlap, else the first separating axis 1..15.
int intersect_oriented_boxes(const matrix34& rotation, const vector& translation, const vector& half_a,
    const vector& half_b);
