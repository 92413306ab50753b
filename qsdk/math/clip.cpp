// Polygon clipping and plane classification.
#include "qsdk/math/clip.h"

#include <cmath>

namespace {

// Cuts polygons by planes or by convex 2D regions, and tells on which side of a plane points and
// spheres lie. Both 3D clips run through this routine, which walks the edges in order and writes
// kept corners and crossing points, taking sides from clip_classify_point. The 2D clip instead
// hands lists of pointers from one region edge to the next and copies points out only at the end.
// No state is kept between calls, and the clips return 0 both for an empty result and for a
// refused one.
int clip_polygon_plane_checked(int count, const vector* points, vector* out_points, const plane& p, int capacity)
{
    if (count < 1)
        return 0;
    // Output can run ahead of the corner being read, and the last edge reads points[0] again, so
    // out_points must be a separate array.
    int written = 0;
    for (int k = 0; k < count; k++) {
        const vector& cur = points[k];
        const vector& next = points[k + 1 < count ? k + 1 : 0];
        bool cur_inside = clip_classify_point(p, cur, 0.0f) != CLIP_FRONT;
        bool next_inside = clip_classify_point(p, next, 0.0f) != CLIP_FRONT;
        if (cur_inside) {
            if (written >= capacity)
                return 0;
            out_points[written++] = cur;
        }
        if (cur_inside != next_inside) {
            if (written >= capacity)
                return 0;
            float dc = p.distance(cur);
            // The two ends are classified differently, so their distances differ and the divisor
            // is not zero. With distances -3 and 1, t is -3 / -4 = 0.75.
            float t = dc / (dc - p.distance(next));
            out_points[written++] = cur + (next - cur) * t;
        }
    }
    return written;
}

}  // namespace

int clip_classify_point(const plane& p, const vector& point, float offset)
{
    float dist = p.distance(point);
    if (dist > offset + MATH_TOLERANCE)
        return CLIP_FRONT;
    if (dist < offset - MATH_TOLERANCE)
        return CLIP_BEHIND;
    // A distance that is not a number fails both comparisons above and also ends up here.
    return CLIP_ON;
}

int clip_polygon_plane(int count, const vector* points, vector* out_points, const plane& p)
{
    // A polygon gains at most one point per edge.
    return clip_polygon_plane_checked(count, points, out_points, p, count < 1 ? 0 : 2 * count);
}

int clip_polygon_plane(int count, const vector* points, vector* out_points, const plane& p, int out_capacity)
{
    return clip_polygon_plane_checked(count, points, out_points, p, out_capacity);
}

// Every return of 0 leaves out_points unwritten and *out_result naming points.
int clip_polygon_2d(int region_count, const vector2* region, int count, const vector2* points, vector2* out_points,
    const vector2** out_result)
{
    *out_result = points;
    if (count < 0)
        count = 0;
    if (count > CLIP_2D_MAX_POINTS)
        return 0;

    // Crossing points live in the call's own pool; the two lists name points of the
    // input or the pool, and alternate as the current polygon. The distance array and
    // the current list carry one extra slot for the closing copy of the first point.
    vector2 clip_point_pool[CLIP_2D_POOL_SIZE];
    // Slots are not reused between edges, since the current list may still point at earlier
    // crossings.
    int pool_used = 0;
    const vector2* lists[2][CLIP_2D_MAX_POINTS];
    float distance[CLIP_2D_MAX_POINTS];
    int current = 0;
    for (int j = 0; j < count; j++)
        lists[current][j] = &points[j];
    int n = count;
    bool flip = false;
    bool changed = false;

    for (int i = 0; i < region_count; i++) {
        const vector2& cur = region[i];
        const vector2& next = region[i + 1 < region_count ? i + 1 : 0];
        float nx = next.y - cur.y;
        float ny = cur.x - next.x;
        float s = std::fabs(nx) + std::fabs(ny);
        if (s < MATH_TOLERANCE)
            continue;
        // Dividing by the sum of absolute values needs no root but leaves a slanted edge's normal
        // shorter than 1: (4, -3) becomes (4/7, -3/7). Signs and crossing ratios do not change;
        // the tolerance covers slightly more real distance.
        vector2 normal(nx / s, ny / s);
        float offset = cur.dot(normal);
        // The first edge fixes the sense: the normals must point out of the region. A
        // region of fewer than three points has no third point to ask, and keeps the
        // unflipped sense.
        if (i == 0 && region_count >= 3 && region[2].dot(normal) - offset > MATH_TOLERANCE)
            flip = true;
        if (flip) {
            normal.negate();
            offset = -offset;
        }

        int outside = 0;
        for (int j = 0; j < n; j++) {
            distance[j] = lists[current][j]->dot(normal) - offset;
            if (distance[j] > MATH_TOLERANCE)
                outside++;
        }
        if (outside == n)
            return 0;
        if (outside == 0)
            continue;
        if (n + 1 > CLIP_2D_MAX_POINTS)
            return 0;

        const vector2** from = lists[current];
        const vector2** to = lists[1 - current];
        from[n] = from[0];
        float closing = distance[0];
        int written = 0;
        for (int j = 0; j < n; j++) {
            float dj = distance[j];
            float dn = j + 1 < n ? distance[j + 1] : closing;
            bool keep = false, cross = false;
            // A point within the tolerance is kept as it is and makes no crossing, so no
            // near-duplicate is added beside it.
            if (dj < MATH_TOLERANCE) {
                keep = true;
                cross = dj < -MATH_TOLERANCE && dn > MATH_TOLERANCE;
            } else {
                cross = dn < -MATH_TOLERANCE;
            }
            if (keep) {
                if (written >= CLIP_2D_MAX_POINTS)
                    return 0;
                to[written++] = from[j];
            }
            if (cross) {
                if (written >= CLIP_2D_MAX_POINTS || pool_used >= CLIP_2D_POOL_SIZE)
                    return 0;
                // Both distances are beyond the tolerance with opposite signs, so t lies between 0
                // and 1: 2 and -1 give 2/3.
                float t = dj / (dj - dn);
                const vector2& a = *from[j];
                const vector2& b = *from[j + 1];
                clip_point_pool[pool_used] = a + t * (b - a);
                to[written++] = &clip_point_pool[pool_used++];
            }
        }
        current = 1 - current;
        n = written;
        changed = true;
    }

    if (n < 3)
        return 0;
    if (changed) {
        // Gather first: out_points may be the input array that the list points into.
        vector2 result[CLIP_2D_MAX_POINTS];
        for (int j = 0; j < n; j++)
            result[j] = *lists[current][j];
        for (int j = 0; j < n; j++)
            out_points[j] = result[j];
        *out_result = out_points;
    }
    return n;
}

int clip_any_point_in_front(int count, const vector* points, const plane& p)
{
    for (int i = 0; i < count; i++) {
        if (clip_classify_point(p, points[i], 0.0f) == CLIP_FRONT)
            return 1;
    }
    return 0;
}

// Different points may satisfy different planes, so 1 does not mean that a single point is behind
// all of them.
int clip_points_behind_each_plane(int count, const vector* points, const plane* planes, int plane_count, float offset)
{
    for (int k = 0; k < plane_count; k++) {
        bool found = false;
        for (int i = 0; i < count && !found; i++)
            found = clip_classify_point(planes[k], points[i], offset) == CLIP_BEHIND;
        if (!found)
            return 0;
    }
    return 1;
}

bool clip_sphere_touches_planes(const vector& centre, float radius, const plane* planes, int plane_count, float offset)
{
    // The sphere's nearest point decides: with radius 2 and offset 0 a centre at 1.5 passes and
    // one at 2 fails. Passing each plane singly does not prove contact with the space they
    // enclose.
    const float bound = radius + offset - MATH_TOLERANCE;
    for (int k = 0; k < plane_count; k++) {
        if (planes[k].distance(centre) >= bound)
            return false;
    }
    return true;
}

bool clip_sphere_behind_planes(const vector& centre, float radius, const plane* planes, int plane_count, float offset)
{
    // Here the farthest point decides: with radius 2 and offset 0 the centre must be below
    // -2.0001.
    const float bound = offset - MATH_TOLERANCE - radius;
    for (int k = 0; k < plane_count; k++) {
        if (planes[k].distance(centre) >= bound)
            return false;
    }
    return true;
}
