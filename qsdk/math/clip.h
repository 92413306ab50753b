// Polygon clipping: a 3D polygon cut to the back of a plane, a 2D polygon cut to a
// convex 2D region, and points and spheres classified against planes. The
// tolerance of every test is 0.0001.
#pragma once

#include "qsdk/math/vector.h"

constexpr int CLIP_FRONT = 1;
constexpr int CLIP_BEHIND = 2;
constexpr int CLIP_ON = 3;

// clip_polygon_2d's limits: the input and every intermediate polygon hold at most
// CLIP_2D_MAX_POINTS points, a polygon that an edge cuts at most one fewer (its
// closing copy takes a slot), and one call makes at most CLIP_2D_POOL_SIZE crossing
// points. A call that would need more is refused: it returns 0.
constexpr int CLIP_2D_MAX_POINTS = 32;
constexpr int CLIP_2D_POOL_SIZE = 64;

// 1 (in front) when distance(point) > offset + 0.0001, 2 (behind) when below
// offset - 0.0001, otherwise 3 (on the plane; both bounds inclusive).
int clip_classify_point(const plane& p, const vector& point, float offset);

// Writes the part of the polygon on or behind the plane to out_points (not the input
// array) and returns its point count; 0 when count < 1 or the polygon is wholly in
// front. out_points must have room for 2 * count points.
int clip_polygon_plane(int count, const vector* points, vector* out_points, const plane& p);
// The same with the room of out_points given: a result that would not fit is
// refused (returns 0).
int clip_polygon_plane(int count, const vector* points, vector* out_points, const plane& p, int out_capacity);

// Clips the 2D polygon to the convex region (either winding, at least three points
// for a sense to be found) and returns the result's point count, 0 when fewer than
// three points remain or the limits above are exceeded. *out_result names the
// array that holds the result: `points` when no edge changed it (nothing written),
// else out_points (which may be `points` itself; room for CLIP_2D_MAX_POINTS).
int clip_polygon_2d(int region_count, const vector2* region, int count, const vector2* points, vector2* out_points,
    const vector2** out_result);

// 1 when any point classifies as in front of the plane (offset 0), else 0.
int clip_any_point_in_front(int count, const vector* points, const plane& p);
// 1 when every plane has at least one point behind it (at the offset); 1 for no
// planes, 0 for planes but no points.
int clip_points_behind_each_plane(int count, const vector* points, const plane* planes, int plane_count, float offset);
// False when the sphere lies in front of any plane: distance(centre) >=
// radius + offset - 0.0001; true for no planes.
bool clip_sphere_touches_planes(const vector& centre, float radius, const plane* planes, int plane_count, float offset);
// True when the sphere lies behind every plane: distance(centre) < offset - 0.0001 -
// radius for all; true for no planes.
bool clip_sphere_behind_planes(const vector& centre, float radius, const plane* planes, int plane_count, float offset);
