// Axis-aligned boxes, passed as a min and a max vector side by side (there is no box
// type). Corners 0..7: x from max for 0, 1, 4, 5; y from max for 0, 3, 4, 7; z from
// min for 0..3 and from max for 4..7.
#pragma once

#include "qsdk/math/vector.h"

// Outcode bits: x above 1 / below 2, y above 4 / below 8, z above 32 / below 16.
constexpr int BOX_OUT_X_MAX = 1;
constexpr int BOX_OUT_X_MIN = 2;
constexpr int BOX_OUT_Y_MAX = 4;
constexpr int BOX_OUT_Y_MIN = 8;
constexpr int BOX_OUT_Z_MIN = 16;
constexpr int BOX_OUT_Z_MAX = 32;

constexpr int BOX_CORNER_COUNT = 8;
// box_silhouette writes at most this many corners.
constexpr int BOX_SILHOUETTE_MAX = 6;

// Per axis, the smaller and the larger of a and b.
void box_from_points(vector* min, vector* max, const vector& a, const vector& b);
// Per axis: p below min moves min, otherwise p above max moves max.
void box_add_point(vector* min, vector* max, const vector& p);
// Grows the first box to hold the second (math_min / math_max per component).
void box_union(vector* min, vector* max, const vector& other_min, const vector& other_max);
// Sweeps the box along the movement: a component >= 0 goes to max, else to min.
void box_sweep(vector* min, vector* max, const vector& movement);
// True when the boxes overlap or touch on every axis.
bool box_overlap(const vector& min1, const vector& max1, const vector& min2, const vector& max2);
// True when min <= p <= max on every axis.
bool box_contains_point(const vector& p, const vector& min, const vector& max);
// The same against the box grown by margin on every side.
bool box_contains_point_expanded(const vector& p, float margin, const vector& min, const vector& max);
// The 6-bit outcode of p (0 inside or on the box).
int box_outcode(const vector& min, const vector& max, const vector& p);
// Corner `index` (0..7; other values are a caller error and give corner 0).
void box_corner(vector* out, int index, const vector& min, const vector& max);
// The corners with the smallest and the largest signed distance along the normal;
// a zero component counts as negative.
void box_plane_corners(const vector& normal, int* near_corner, int* far_corner);
// True when the box touches or straddles the plane.
bool box_crosses_plane(const vector& min, const vector& max, const plane& p);
// The box of the box mapped by p -> p * orient + position.
void box_transform(const matrix& orient, const vector& position, const vector& min, const vector& max,
    vector* out_min, vector* out_max);
// The outline corners of the box seen from p, written to `corners` (room for
// BOX_SILHOUETTE_MAX); returns 0 (p inside or on the box), 4 or 6.
int box_silhouette(vector* corners, const vector& p, const vector& min, const vector& max);
