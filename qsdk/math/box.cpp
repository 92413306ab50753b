// Axis-aligned boxes.
#include "qsdk/math/box.h"

namespace {

// Per corner: bit 0 x from max, bit 1 y from max, bit 2 z from max.
constexpr int corner_bits[BOX_CORNER_COUNT] = { 3, 1, 0, 2, 7, 5, 4, 6 };

// Near and far corners by the signs of the normal (x > 0 is bit 2, y bit 1, z bit 0).
constexpr int plane_corners[8][2] = { { 4, 2 }, { 0, 6 }, { 5, 3 }, { 1, 7 }, { 7, 1 }, { 3, 5 }, { 6, 0 }, { 2, 4 } };

// The outline of the box from each of the 27 regions around it (9 * x class + 3 * y
// class + z class; class 0 inside the slab, 1 below, 2 above). The mark 8 ends a
// row of four corners; row 0 (inside) has none.
constexpr int SILHOUETTE_MARK = 8;
// Entries are corner numbers for box_corner, in order around the outline. Rows of six corners have
// no mark and are ended by the count limit in box_silhouette.
constexpr int silhouette_table[27][8] = {
    { 8, 8, 8, 8, 8, 8, 0, 0 },
    { 3, 0, 1, 2, 8, 8, 0, 0 },
    { 4, 7, 6, 5, 8, 8, 0, 0 },
    { 2, 1, 5, 6, 8, 8, 0, 0 },
    { 6, 2, 3, 0, 1, 5, 0, 0 },
    { 1, 5, 4, 7, 6, 2, 0, 0 },
    { 7, 4, 0, 3, 8, 8, 0, 0 },
    { 2, 3, 7, 4, 0, 1, 0, 0 },
    { 3, 7, 6, 5, 4, 0, 0, 0 },
    { 7, 3, 2, 6, 8, 8, 0, 0 },
    { 7, 3, 0, 1, 2, 6, 0, 0 },
    { 4, 7, 3, 2, 6, 5, 0, 0 },
    { 3, 2, 1, 5, 6, 7, 0, 0 },
    { 3, 0, 1, 5, 6, 7, 0, 0 },
    { 3, 2, 1, 5, 4, 7, 0, 0 },
    { 6, 7, 4, 0, 3, 2, 0, 0 },
    { 6, 7, 4, 0, 1, 2, 0, 0 },
    { 4, 0, 3, 2, 6, 5, 0, 0 },
    { 0, 4, 5, 1, 8, 8, 0, 0 },
    { 3, 0, 4, 5, 1, 2, 0, 0 },
    { 0, 4, 7, 6, 5, 1, 0, 0 },
    { 4, 5, 6, 2, 1, 0, 0, 0 },
    { 4, 5, 6, 2, 3, 0, 0, 0 },
    { 0, 4, 7, 6, 2, 1, 0, 0 },
    { 1, 0, 3, 7, 4, 5, 0, 0 },
    { 3, 7, 4, 5, 1, 2, 0, 0 },
    { 0, 3, 7, 6, 5, 1, 0, 0 },
};
static_assert(sizeof(silhouette_table) / sizeof(silhouette_table[0]) == 27);

// A point exactly on either face counts as inside the slab.
int slab_class(float p, float lo, float hi)
{
    if (p < lo)
        return 1;
    if (p > hi)
        return 2;
    return 0;
}

}  // namespace

void box_from_points(vector* min, vector* max, const vector& a, const vector& b)
{
    for (int i = 0; i < 3; i++) {
        if (a[i] >= b[i]) {
            (*min)[i] = b[i];
            (*max)[i] = a[i];
        } else {
            (*min)[i] = a[i];
            (*max)[i] = b[i];
        }
    }
}

// The box must already be valid, with min not above max: a point below min is not tested against
// max. Start from a first point, with min and max both equal to it.
void box_add_point(vector* min, vector* max, const vector& p)
{
    for (int i = 0; i < 3; i++) {
        if (p[i] < (*min)[i])
            (*min)[i] = p[i];
        else if (p[i] > (*max)[i])
            (*max)[i] = p[i];
    }
}

void box_union(vector* min, vector* max, const vector& other_min, const vector& other_max)
{
    for (int i = 0; i < 3; i++) {
        (*min)[i] = math_min((*min)[i], other_min[i]);
        (*max)[i] = math_max((*max)[i], other_max[i]);
    }
}

void box_sweep(vector* min, vector* max, const vector& movement)
{
    // Only the side facing the movement is pushed out, so the result covers both the start and the
    // end position. A box from 0 to 1 on each axis moved by (3, -2, 0) spans 0 to 4 in x and -2 to
    // 1 in y.
    for (int i = 0; i < 3; i++) {
        if (movement[i] >= 0.0f)
            (*max)[i] += movement[i];
        else
            (*min)[i] += movement[i];
    }
}

bool box_overlap(const vector& min1, const vector& max1, const vector& min2, const vector& max2)
{
    // The comparisons include equality, so boxes that merely touch overlap.
    return min1.x <= max2.x && max1.x >= min2.x && min1.y <= max2.y && max1.y >= min2.y && min1.z <= max2.z
        && max1.z >= min2.z;
}

bool box_contains_point(const vector& p, const vector& min, const vector& max)
{
    return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
}

bool box_contains_point_expanded(const vector& p, float margin, const vector& min, const vector& max)
{
    return box_contains_point(p, min - margin, max + margin);
}

int box_outcode(const vector& min, const vector& max, const vector& p)
{
    // Each axis sets at most one bit, and 0 means inside or on a face. Two points that share a bit
    // lie beyond the same face, so the segment between them misses the box.
    int code = 0;
    if (p.x > max.x)
        code |= BOX_OUT_X_MAX;
    else if (p.x < min.x)
        code |= BOX_OUT_X_MIN;
    if (p.y > max.y)
        code |= BOX_OUT_Y_MAX;
    else if (p.y < min.y)
        code |= BOX_OUT_Y_MIN;
    if (p.z > max.z)
        code |= BOX_OUT_Z_MAX;
    else if (p.z < min.z)
        code |= BOX_OUT_Z_MIN;
    return code;
}

void box_corner(vector* out, int index, const vector& min, const vector& max)
{
    // An index out of range falls back to corner 0, which takes x and y from max and z from min.
    // Index 4 has all three bits set and gives max itself.
    int bits = corner_bits[index >= 0 && index < BOX_CORNER_COUNT ? index : 0];
    out->set((bits & 1) ? max.x : min.x, (bits & 2) ? max.y : min.y, (bits & 4) ? max.z : min.z);
}

void box_plane_corners(const vector& normal, int* near_corner, int* far_corner)
{
    // Normal (0, 1, 0) selects row 2, corners 5 and 3: the first takes y from min, the second from
    // max. A zero component counts as not positive, which is harmless because that axis adds
    // nothing to the distance.
    int row = (normal.x > 0.0f ? 4 : 0) | (normal.y > 0.0f ? 2 : 0) | (normal.z > 0.0f ? 1 : 0);
    *near_corner = plane_corners[row][0];
    *far_corner = plane_corners[row][1];
}

bool box_crosses_plane(const vector& min, const vector& max, const plane& p)
{
    int near_index, far_index;
    box_plane_corners(p.normal, &near_index, &far_index);
    vector near_corner, far_corner;
    box_corner(&near_corner, near_index, min, max);
    // If the corner of smallest distance is in front, the whole box is; the far corner likewise
    // settles the other side. A distance of exactly 0 counts as crossing.
    if (p.distance(near_corner) > 0.0f)
        return false;
    box_corner(&far_corner, far_index, min, max);
    if (p.distance(far_corner) < 0.0f)
        return false;
    return true;
}

void box_transform(const matrix& orient, const vector& position, const vector& min, const vector& max,
    vector* out_min, vector* out_max)
{
    // The new bounds are built without visiting the eight corners: each output axis starts at the
    // position, and each matrix entry adds its smaller product to lo and its larger to hi. An
    // entry of -1 with bounds 2 and 5 adds -5 to lo and -2 to hi. Because the results are gathered
    // in locals, the outputs may be the input vectors.
    vector lo = position, hi = position;
    const vector* rows[3] = { &orient.rvec, &orient.uvec, &orient.fvec };
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            float a = (*rows[i])[j] * min[j];
            float b = (*rows[i])[j] * max[j];
            if (a >= b) {
                hi[i] += a;
                lo[i] += b;
            } else {
                hi[i] += b;
                lo[i] += a;
            }
        }
    }
    *out_min = lo;
    *out_max = hi;
}

int box_silhouette(vector* corners, const vector& p, const vector& min, const vector& max)
{
    // A point below the box in x, level with it in y and above it in z gives 9 + 0 + 2 = 11, a row
    // of six corners.
    int code = 9 * slab_class(p.x, min.x, max.x) + 3 * slab_class(p.y, min.y, max.y) + slab_class(p.z, min.z, max.z);
    if (code == 0)
        return 0;
    int count = 0;
    // The caller provides room for BOX_SILHOUETTE_MAX corners; the limit is tested before the
    // table is read.
    while (count < BOX_SILHOUETTE_MAX && silhouette_table[code][count] != SILHOUETTE_MARK) {
        box_corner(&corners[count], silhouette_table[code][count], min, max);
        count++;
    }
    return count;
}
