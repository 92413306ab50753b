// Smaller calls of the back end: the mode check, the whole-screen viewport, the
// channel masks of a pixel format, trilinear switches, bump mapping (never offered),
// depth helpers, point rotation and projection, and lines between two points.
#include "qsdk/gr/directx/gr_direct3d.h"

// The two values belong together: a triangle list takes 3 indices for each primitive.
int32_t gr_direct3d_batch_type = D3DPT_TRIANGLELIST;
int32_t gr_direct3d_batch_indices_per_primitive = 3;
gr_direct3d_channel_mask gr_direct3d_channel_masks[3];

bool gr_direct3d_mode_available(int w, int h, int bits_per_pixel)
{
    (void)w;
    (void)h;
    (void)bits_per_pixel;
    return true;
}

void gr_direct3d_full_viewport(bool inset)
{
    if (!gr_direct3d_up)
        return;
    // Polygons already gathered belong to the old viewport, so they are drawn before it changes.
    gr_direct3d_batch_flush();
    int w = gr_display.max_w - (inset ? 1 : 0);
    int h = gr_display.max_h - (inset ? 1 : 0);
    // Sizes are held at 0 because a negative int would turn into a huge unsigned width or height.
    D3DVIEWPORT8 vp{ 0, 0, static_cast<uint32_t>(w > 0 ? w : 0), static_cast<uint32_t>(h > 0 ? h : 0), 0.0f, 1.0f };
    gr_direct3d_device->SetViewport(&vp);
}

void gr_direct3d_mask_shifts(uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask)
{
    const uint32_t masks[3] = { red_mask, green_mask, blue_mask };
    for (int i = 0; i < 3; i++) {
        gr_direct3d_channel_mask& c = gr_direct3d_channel_masks[i];
        uint32_t m = masks[i];
        c = gr_direct3d_channel_mask{};
        if (m == 0)
            continue;  // a channel the format lacks: nothing to scale
        // Shifts the mask down to its lowest set bit, and ends because a zero mask was skipped
        // above. Mask 0xF800 gives shift 11, leaves 31, counts 5 bits and scales by 255 / 31,
        // about 8.23.
        while (!(m & 1u)) {
            m >>= 1;
            c.shift++;
        }
        for (uint32_t b = m; b; b >>= 1)
            c.bits += static_cast<int32_t>(b & 1u);
        c.scale = 255.0f / static_cast<float>(m);
    }
}

void gr_direct3d_trilinear_on()
{
    gr_set_mip_filter(1);
}

void gr_direct3d_trilinear_off()
{
    gr_set_mip_filter(0);
}

bool gr_direct3d_bump_supported()
{
    return false;
}

bool gr_direct3d_set_bump_matrix(float scale, float offset, float m00, float m01, float m10, float m11)
{
    (void)scale;
    (void)offset;
    (void)m00;
    (void)m01;
    (void)m10;
    (void)m11;
    return false;
}

void gr_direct3d_set_depth_bias(int n)
{
    (void)n;
}

float gr_direct3d_depth_of_vertex(const gr_vertex* v)
{
    return gr_direct3d_depth_from_w(v->w);
}

float gr_direct3d_depth_from_w2(float ignored, float w)
{
    (void)ignored;
    return gr_direct3d_depth_from_w(w);
}

// Moves world points into view space by subtracting the eye and measuring along its three axes.
// Screen coordinates are not filled in here.
void gr_direct3d_rotate_points(gr_vertex* out, const vector* points, int count)
{
    for (int i = 0; i < count; i++) {
        vector d = points[i] - gr_eye_pos;
        gr_vertex& v = out[i];
        v.position.set(gr_eye_matrix.rvec.dot(d), gr_eye_matrix.uvec.dot(d), gr_eye_matrix.fvec.dot(d));
        // Without perspective every point gets one fixed depth. It is set before the clip code is
        // worked out, so the code is based on that depth.
        if (!gr_view_perspective)
            v.position.z = gr_view_ortho_depth;
        v.flags = 0;
        gr_direct3d_clip_code(&v);
    }
}

void gr_direct3d_rotate_vector(vector* out, const vector* in)
{
    // A direction has no place, so the eye position is not subtracted as it is for points.
    out->set(in->dot(gr_eye_matrix.rvec), in->dot(gr_eye_matrix.uvec), in->dot(gr_eye_matrix.fvec));
}

bool gr_direct3d_project_point(const vector* point, float* sx, float* sy)
{
    gr_vertex v;
    gr_direct3d_rotate_points(&v, point, 1);
    // A point with any clip code set is refused, and *sx and *sy are written only on success.
    if (v.codes != 0)
        return false;
    if (!(gr_direct3d_project_vertex(&v) & GR_VERTEX_PROJECTED))
        return false;
    *sx = v.sx;
    *sy = v.sy;
    return true;
}

bool gr_direct3d_draw_line_points(const vector* p0, const vector* p1, gr_mode mode)
{
    gr_vertex a{}, b{};
    gr_direct3d_rotate_points(&a, p0, 1);
    gr_direct3d_rotate_points(&b, p1, 1);
    // Both ends are opaque white, so the vertices add no tint of their own.
    a.r = a.g = a.b = a.a = b.r = b.g = b.b = b.a = 255;
    return gr_direct3d_draw_line_vertices(&a, &b, mode);
}
