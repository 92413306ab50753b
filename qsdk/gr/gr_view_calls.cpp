// The view's further calls: plane selection for one object, the user clip plane,
// masked and local box culling, fog and depth helpers, and the point sort.
#include "qsdk/gr/gr_device.h"
#include "qsdk/gr/gr_view.h"
#include "qsdk/math/box.h"

#include <utility>

// Answers questions about the current view from the shared camera state and gr_view_planes, whose
// normals point out of the view, so a positive distance means outside. Box culling tests the
// corner nearest the inside first: if even that one is outside, the whole box is.
// gr_select_planes_for_sphere fills gr_active_planes for one object, and its result holds only
// until the next call or a change of view or instance.
gr_view_plane gr_active_planes[GR_MAX_VIEW_PLANES];
int32_t gr_num_active_planes = 0;

namespace {

uint8_t g_3d_switch = 0;

// Takes a vector into the frame of the matrix by measuring it along each of the three axes; a
// position must be made relative to the frame's origin first.
vector rotated(const vector& v, const matrix& m)
{
    return { v.dot(m.rvec), v.dot(m.uvec), v.dot(m.fvec) };
}

} // namespace

void gr_select_planes_for_sphere(const vector* centre, float radius)
{
    gr_num_active_planes = 0;
    for (int i = 0; i < gr_num_view_planes && i < GR_MAX_VIEW_PLANES; i++) {
        const gr_view_plane& vp = gr_view_planes[i];
        // A sphere wholly inside a plane cannot be cut by it. With radius 5, a distance of -3
        // keeps the plane and -5 drops it.
        if (!(vp.p.distance(*centre) > -radius))
            continue;
        gr_view_plane& out = gr_active_planes[gr_num_active_planes++];
        out.kind = vp.kind;
        out.near_corner = vp.near_corner;
        out.far_corner = vp.far_corner;
        vector point = gr_view_pos - gr_instance_pos;
        if (vp.kind == GR_CLIP_FAR)
            point = gr_view_pos + gr_view_matrix.fvec * gr_view_far - gr_instance_pos;
        out.p.set(rotated(vp.p.normal, gr_instance_matrix), rotated(point, gr_instance_matrix));
    }
}

void gr_set_user_clip_plane(const vector* point, const vector* normal)
{
    float length = normal->length();
    // Written as a negated range so that a NaN length is refused too.
    if (!(length >= 0.1f && length <= 1.5f))
        return;
    gr_user_plane_on = 1;
    gr_user_plane_normal = rotated(*normal, gr_eye_matrix);
    gr_user_plane_normal.normalize_safe();
    gr_user_plane_point = rotated(*point - gr_eye_pos, gr_eye_matrix);
    gr_rebuild_view_planes();
}

void gr_clear_user_clip_plane()
{
    gr_user_plane_on = 0;
}

bool gr_user_plane_test(const vector* view_point)
{
    return gr_user_plane_on && (*view_point - gr_user_plane_point).dot(gr_user_plane_normal) <= 0.0f;
}

uint8_t gr_clip_code_with_user_plane(gr_vertex* v)
{
    uint8_t codes = gr_code_point(v);
    if (!gr_direct3d_active())
        return 0;
    if (gr_user_plane_test(&v->position))
        codes |= GR_CLIP_USER;
    // gr_code_point has already stored the codes without the user plane, so they are stored again
    // with its bit.
    v->codes = codes;
    return codes;
}

float gr_view_facing_cosine(const vector* direction, const vector* point)
{
    vector to_eye = gr_eye_pos - *point;
    to_eye.normalize_safe();
    return direction->dot(to_eye);
}

float gr_inverse_depth_of_distance(float d)
{
    return 1.0f / (gr_view_zoom * d);
}

int gr_fog_factor(float z)
{
    if (z <= gr_view_fade_scaled)
        return 255;
    if (z >= gr_view_far_scaled)
        return 0;
    // With fade at 100 and far at 200, a depth of 150 gives 127. Equal distances cannot divide by
    // zero here, because the two tests above have already answered.
    return static_cast<int>((1.0f - (z - gr_view_fade_scaled) / (gr_view_far_scaled - gr_view_fade_scaled)) * 255.0f);
}

bool gr_cull_box_masked(const vector* min, const vector* max, uint32_t* mask)
{
    // A culled box returns early and leaves the caller's mask as it was. Otherwise, a plane the
    // box is wholly inside of loses its bit, so boxes contained in this one can skip that plane
    // when given the new mask.
    const uint32_t in = *mask;
    uint32_t crossing = 0;
    for (int i = 0; i < gr_num_view_planes; i++) {
        if (!(in & (1u << i)))
            continue;
        const gr_view_plane& vp = gr_view_planes[i];
        vector c;
        box_corner(&c, vp.near_corner, *min, *max);
        if (vp.p.distance(c) > 0.0f)
            return true;
        box_corner(&c, vp.far_corner, *min, *max);
        if (vp.p.distance(c) > 0.0f)
            crossing |= 1u << i;
    }
    *mask = crossing;
    return false;
}

void plane_to_local(const plane& p, plane* out, const matrix& orientation, const vector& position)
{
    // For a unit normal this is p.d plus the normal's dot with the position: normal (0, 1, 0), d
    // -10 and position (0, 4, 0) give -6. It is computed before out is written, so both may be the
    // same plane.
    float d = p.normal.dot(p.normal * p.d + position);
    out->normal = rotated(p.normal, orientation);
    out->d = d;
}

bool gr_cull_box_local(const matrix* orientation, const vector* position, const vector* min, const vector* max)
{
    for (int i = 0; i < gr_num_view_planes; i++) {
        plane local;
        plane_to_local(gr_view_planes[i].p, &local, *orientation, *position);
        int near_corner, far_corner;
        // The corners stored with the view plane do not apply here, since rotation can change the
        // signs of the normal.
        box_plane_corners(local.normal, &near_corner, &far_corner);
        vector c;
        box_corner(&c, near_corner, *min, *max);
        if (local.distance(c) > 0.0f)
            return true;
    }
    return false;
}

int gr_get_view_planes(plane* planes, uint8_t* kinds)
{
    for (int i = 0; i < gr_num_view_planes; i++) {
        planes[i] = gr_view_planes[i].p;
        if (kinds)
            kinds[i] = gr_view_planes[i].kind;
    }
    return gr_num_view_planes;
}

void gr_mark_beyond_fade(gr_vertex** vertices, int count, gr_clip_codes* codes, uint8_t* flag)
{
    for (int i = 0; i < count; i++) {
        gr_vertex* v = vertices[i];
        v->codes = static_cast<uint8_t>(v->codes & ~GR_CLIP_FADE);
        if (v->position.z > gr_view_fade_scaled)
            *flag = 1;
        // The codes and the flag only accumulate, so the caller sets their starting values, and
        // several calls can share them.
        codes->or_codes |= v->codes;
        codes->and_codes &= v->codes;
    }
}

void gr_set_3d_switch(uint8_t on)
{
    g_3d_switch = on;
}

uint8_t gr_get_3d_switch()
{
    return g_3d_switch;
}

bool gr_point_less(const float* a, const float* b, bool use_tolerance)
{
    if (use_tolerance) {
        constexpr float tolerance = 0.003f;
        if (b[0] - a[0] > tolerance)
            return true;
        if (b[1] - a[1] > tolerance)
            return true;
        if (b[2] - a[2] > tolerance)
            return true;
    }
    // Without tolerance, or when no axis differs by more than it, the first float alone decides.
    return a[0] < b[0];
}

void gr_shell_sort_points(float (*records)[4], int count, bool use_tolerance)
{
    // A record moves back while the one before it is less, so larger values come first: without
    // tolerance, first floats 1, 3, 2 end as 3, 2, 1. All four floats move together. A count of 0
    // or 1 gives a gap of 0 and no work.
    for (int gap = count / 2; gap > 0; gap /= 2) {
        for (int i = gap; i < count; i++) {
            for (int j = i - gap; j >= 0 && gr_point_less(records[j], records[j + gap], use_tolerance); j -= gap)
                std::swap(records[j][0], records[j + gap][0]), std::swap(records[j][1], records[j + gap][1]),
                    std::swap(records[j][2], records[j + gap][2]), std::swap(records[j][3], records[j + gap][3]);
        }
    }
}
