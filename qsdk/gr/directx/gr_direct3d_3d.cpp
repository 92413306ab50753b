// The back end's 3D objects: clipped lines and polygons of rotated vertices,
// textured polygons through points, billboards, sprites, beams (plain, capped and
// tapered), chains and wireframe shapes.
#include "qsdk/gr/directx/gr_direct3d.h"

#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/gr_3d.h"
#include "qsdk/math/intersect.h"
#include "qsdk/math/math_util.h"

#include <algorithm>
#include <cmath>

namespace {

// Turns world-space points into camera-space vertices with clip codes, then clips, projects and
// draws them as polygons or lines. Filled shapes go through gr_direct3d_draw_vertex_polygon and
// wireframes through gr_direct3d_draw_line_vertices; the tapered beam instead lays out its corners
// on the screen and draws them directly. The code reads the shared eye position, eye matrix and
// view settings, so the view must be set up first. Several shapes also depend on, or replace, the
// currently selected bitmap and draw colour. Vertices the clipper makes are released by the
// function that asked for the clipping.
constexpr int MAX_POLY_POINTS = 48;
// Room for the clipper: each of the seven planes may add a vertex, and the ring
// needs two entries beyond.
constexpr int CLIP_LIST_SIZE = MAX_POLY_POINTS + 16;

// The ring mixes the caller's vertices with ones the clipper made; only the marked ones go back to
// the pool.
void free_temporaries(gr_vertex** list, int count)
{
    // A temporary keeps its mark when it is projected (the projection adds bit 0).
    for (int i = 0; i < count; i++) {
        if (list[i]->flags & GR_VERTEX_TEMPORARY)
            gr_direct3d_clip_free_small(list[i]);
    }
}

// The shorter side of the bitmap gets `size` and the longer one grows by the aspect ratio: size 2
// with a 64 by 128 bitmap gives hx 2 and hy 4. Without a bitmap, or with an empty one, the result
// is a square.
void half_extents(float size, float* hx, float* hy)
{
    *hx = *hy = size;
    // The shape comes from the bitmap selected at this moment, so callers must select theirs
    // before asking for a billboard or sprite.
    int bitmap = gr_display.bitmap0;
    if (bitmap < 0)
        return;
    int w, h;
    bm_get_width_height(bitmap, &w, &h);
    if (w <= 0 || h <= 0)
        return;
    if (w < h)
        *hy = size * static_cast<float>(h) / static_cast<float>(w);
    else if (w > h)
        *hx = size * static_cast<float>(w) / static_cast<float>(h);
}

// Builds a quad around one camera-space vertex. The corners are offset in camera space and share
// the centre's z, so the quad stays parallel to the screen whatever the camera does.
bool billboard_vertex(gr_vertex* v, float angle, float hx, float hy, float depth_pull, bool bias, gr_mode mode)
{
    if (!(v->flags & GR_VERTEX_PROJECTED))
        gr_direct3d_project_vertex(v);
    // The projection can decline a vertex, which shows as the flag still being clear; the
    // billboard is then dropped.
    if (!(v->flags & GR_VERTEX_PROJECTED))
        return false;
    float s = std::sin(angle), c = std::cos(angle);
    // Each row holds the x sign, y sign, u and v. v runs against y, so v 0 lies on the upper edge.
    static const float corners[4][4] = { { -1, -1, 0, 1 }, { 1, -1, 1, 1 }, { 1, 1, 1, 0 }, { -1, 1, 0, 0 } };
    gr_vertex q[4];
    gr_vertex* list[4];
    uint8_t and_codes = 255;
    for (int i = 0; i < 4; i++) {
        float X = corners[i][0] * hx, Y = corners[i][1] * hy;
        q[i] = gr_vertex{};
        // The corner is turned first and scaled to the view afterwards; the other order would skew
        // the quad whenever the two view scales differ.
        q[i].position.set(v->position.x + (X * c - Y * s) * gr_view_scale_x,
                          v->position.y + (X * s + Y * c) * gr_view_scale_y, v->position.z);
        q[i].u = corners[i][2];
        q[i].v = corners[i][3];
        q[i].r = q[i].g = q[i].b = q[i].a = 255;
        q[i].flags = 0;
        // The code is worked out from the position, so this must follow the position being set.
        // The AND keeps only the planes that all four corners are outside of.
        and_codes &= gr_direct3d_clip_code(&q[i]);
        list[i] = &q[i];
    }
    if (and_codes != 0)
        return false;
    float z = v->position.z;
    // The depth is pulled towards the eye only while the result stays positive: z 10 with a pull
    // of 2 gives 8, but z 1.5 keeps 1.5.
    float depth = depth_pull < z ? z - depth_pull : z;
    if (bias)
        gr_set_depth_bias(16);
    return gr_direct3d_draw_vertex_polygon(4, list, 1, mode, true, depth);
}

// Moves a world point into camera space by taking its offset from the eye along the three eye
// axes. The vertex comes out white, opaque and unprojected, with fresh clip codes.
void rotate(gr_vertex* out, const vector& p)
{
    vector d = p - gr_eye_pos;
    out->position.set(gr_eye_matrix.rvec.dot(d), gr_eye_matrix.uvec.dot(d), gr_eye_matrix.fvec.dot(d));
    // An orthographic view gives each point the same depth. This has to happen before the clip
    // code is computed, since that looks at the position.
    if (!gr_view_perspective)
        out->position.z = gr_view_ortho_depth;
    out->flags = 0;
    out->r = out->g = out->b = out->a = 255;
    gr_direct3d_clip_code(out);
}

bool line_points(const vector& a, const vector& b, gr_mode mode)
{
    gr_vertex va{}, vb{};
    rotate(&va, a);
    rotate(&vb, b);
    return gr_direct3d_draw_line_vertices(&va, &vb, mode);
}

} // namespace

// Both ends need valid clip codes on entry. An end that needs no clipping is projected in place,
// so the caller's vertex is changed. The result tells whether the line was handed on for drawing.
bool gr_direct3d_draw_line_vertices(gr_vertex* a, gr_vertex* b, gr_mode mode)
{
    if ((a->codes & b->codes) != 0)
        return false;
    // The clipper may point these at temporaries, so local copies keep the caller's own pointers
    // intact.
    gr_vertex* ea = a;
    gr_vertex* eb = b;
    if (a->codes | b->codes) {
        gr_direct3d_clip_line(&ea, &eb, static_cast<uint8_t>(a->codes | b->codes));
        // A code left after clipping means the segment misses the view. Any temporary made on the
        // way must still be released before leaving.
        if (ea->codes | eb->codes) {
            // Nothing has been projected since clipping, so the mark can be compared whole. After
            // projection another bit is set as well and the mask test further down is needed.
            if (ea->flags == GR_VERTEX_TEMPORARY)
                gr_direct3d_clip_free_small(ea);
            if (eb->flags == GR_VERTEX_TEMPORARY)
                gr_direct3d_clip_free_small(eb);
            return false;
        }
    }
    gr_direct3d_project_vertex(ea);
    gr_direct3d_project_vertex(eb);
    // Both ends must have projected. If one was refused the line is skipped, but control still
    // reaches the release of the temporaries.
    bool drawn = (ea->flags & GR_VERTEX_PROJECTED) && (eb->flags & GR_VERTEX_PROJECTED);
    if (drawn)
        gr_direct3d_draw_line_3d(ea, eb, mode);
    if (ea->flags & GR_VERTEX_TEMPORARY)
        gr_direct3d_clip_free_small(ea);
    if (eb->flags & GR_VERTEX_TEMPORARY)
        gr_direct3d_clip_free_small(eb);
    return drawn;
}

// The common path for filled shapes: reject, clip if needed, project, optionally replace the
// depth, draw. Returns false for a bad count, a polygon wholly outside one plane or a refused
// vertex. A polygon that clipping reduces to nothing still returns true.
bool gr_direct3d_draw_vertex_polygon(int count, gr_vertex** vertices, int flags, gr_mode mode, bool use_depth,
                                     float depth)
{
    if (count < 3 || count > MAX_POLY_POINTS)
        return false;
    // The starting values are neutral for OR and AND. Codes 1, 3 and 1 give an OR of 3, so some
    // vertex is outside, and an AND of 1, so the polygon is rejected.
    gr_clip_codes codes{ 0, 255 };
    for (int i = 0; i < count; i++) {
        codes.or_codes |= vertices[i]->codes;
        codes.and_codes &= vertices[i]->codes;
    }
    if (codes.and_codes != 0)
        return false;
    gr_vertex* list_a[CLIP_LIST_SIZE];
    gr_vertex* list_b[CLIP_LIST_SIZE];
    gr_vertex** list = vertices;
    bool clipped = false;
    // Clipping runs only while projection clamping is on. Otherwise vertices outside the view go
    // straight to projection, which may refuse them below.
    if (gr_direct3d_clamp_projection && codes.or_codes != 0) {
        // Only the pointers are copied, so the caller's array keeps its order while the clipper
        // works between the two lists. The count and codes are updated to describe the returned
        // ring.
        std::copy(vertices, vertices + count, list_a);
        list = gr_direct3d_clip_polygon(list_a, list_b, &count, &codes, GR_CLIP_UV | GR_CLIP_UV2 | GR_CLIP_RGB |
                                                                             GR_CLIP_ALPHA);
        clipped = true;
        if (count < 3 || codes.and_codes != 0) {
            free_temporaries(list, count);
            return true;
        }
    }
    for (int i = 0; i < count; i++) {
        gr_vertex* v = list[i];
        // Vertices that arrive already projected are left as they are.
        if (!(v->flags & GR_VERTEX_PROJECTED))
            gr_direct3d_project_vertex(v);
        if (v->flags & GR_VERTEX_REFUSED) {
            if (clipped)
                free_temporaries(list, count);
            return false;
        }
        // The replacement comes after projection, so the screen position keeps the true
        // perspective while z and w take the new depth. The two are kept in step: a depth of 8
        // gives a w of 0.125.
        if (use_depth && depth > 0.0f) {
            v->position.z = depth;
            v->w = 1.0f / depth;
        }
    }
    gr_direct3d_draw_polygon(count, list, flags, mode);
    if (clipped)
        free_temporaries(list, count);
    return true;
}

// `uvs` holds two floats per point, u then v. The count is checked before the bitmap and colour
// are changed; both stay selected after the call.
bool gr_direct3d_draw_poly_3d(int bitmap, int count, const vector* points, const float* uvs, gr_mode mode, int r,
                              int g, int b, int a)
{
    if (count < 3 || count > MAX_POLY_POINTS)
        return false;
    gr_select_bitmaps(bitmap, -1);
    gr_set_draw_color(r, g, b, a);
    gr_vertex v[MAX_POLY_POINTS];
    gr_vertex* list[MAX_POLY_POINTS];
    for (int i = 0; i < count; i++) {
        v[i] = gr_vertex{};
        rotate(&v[i], points[i]);
        v[i].u = uvs[2 * i];
        v[i].v = uvs[2 * i + 1];
        list[i] = &v[i];
    }
    return gr_direct3d_draw_vertex_polygon(count, list, 1, mode, false, 0.0f);
}

// The radius is the half size of the bitmap's shorter side and also sets how far the depth is
// pulled forward.
bool gr_direct3d_draw_billboard_vertex(gr_vertex* v, float angle, float radius, gr_mode mode)
{
    float hx, hy;
    half_extents(radius, &hx, &hy);
    return billboard_vertex(v, angle, hx, hy, gr_depth_of_distance(radius), true, mode);
}

// Width and height are full sizes, hence the halving. They are used as given, without the bitmap's
// aspect ratio and without a depth bias.
bool gr_direct3d_draw_billboard_ex_vertex(gr_vertex* v, float angle, float width, float height, gr_mode mode)
{
    return billboard_vertex(v, angle, width * 0.5f, height * 0.5f, gr_depth_of_distance(width * 0.5f), false, mode);
}

// World-space entry: the centre is rotated and projected first, and nothing is drawn if that
// fails.
bool gr_direct3d_draw_billboard(const vector* point, float angle, float radius, gr_mode mode)
{
    gr_vertex v{};
    rotate(&v, *point);
    gr_direct3d_project_vertex(&v);
    if (!(v.flags & GR_VERTEX_PROJECTED))
        return false;
    return gr_direct3d_draw_billboard_vertex(&v, angle, radius, mode);
}

bool gr_direct3d_draw_billboard_ex(const vector* point, float angle, float width, float height, gr_mode mode)
{
    gr_vertex v{};
    rotate(&v, *point);
    gr_direct3d_project_vertex(&v);
    if (!(v.flags & GR_VERTEX_PROJECTED))
        return false;
    return gr_direct3d_draw_billboard_ex_vertex(&v, angle, width, height, mode);
}

// A flat sprite fixed to the axes of `o` rather than to the camera, and drawn from one side only.
bool gr_direct3d_draw_oriented_sprite(const vector* centre, const matrix* o, float size, gr_mode mode)
{
    if (!gr_direct3d_is_point_facing(&o->fvec, centre))
        return false;
    float hx, hy;
    half_extents(size, &hx, &hy);
    // u runs against rvec, the reverse of the billboard table, because a viewer in front of the
    // sprite sees its right axis pointing left.
    static const float corners[4][4] = { { -1, -1, 1, 1 }, { 1, -1, 0, 1 }, { 1, 1, 0, 0 }, { -1, 1, 1, 0 } };
    gr_vertex v[4];
    gr_vertex* list[4];
    for (int i = 0; i < 4; i++) {
        v[i] = gr_vertex{};
        rotate(&v[i], *centre + o->rvec * (corners[i][0] * hx) + o->uvec * (corners[i][1] * hy));
        v[i].u = corners[i][2];
        v[i].v = corners[i][3];
        list[i] = &v[i];
    }
    return gr_direct3d_draw_vertex_polygon(4, list, 1, mode, false, 0.0f);
}

// Draws a flat rectangle that turns about its own axis to face the eye. The result is true even
// when the polygon itself was rejected.
bool gr_direct3d_draw_beam(const vector* p0, const vector* p1, float width, gr_mode mode)
{
    vector axis = *p0 - *p1;
    axis.normalize_safe();
    vector mid = (*p0 + *p1) * 0.5f;
    vector to_eye = gr_eye_pos - mid;
    to_eye.normalize_safe();
    // The cross product is at right angles to both the beam and the sight line from its midpoint,
    // which shows the quad at its full width. One side vector serves both ends, so the edges stay
    // parallel.
    vector side = axis.cross(to_eye);
    side.normalize_safe();
    float h = width * 0.5f;
    vector pts[4] = { *p0 + side * h, *p1 + side * h, *p1 - side * h, *p0 - side * h };
    static const float uv[4][2] = { { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 0 } };
    gr_vertex v[4];
    gr_vertex* list[4];
    for (int i = 0; i < 4; i++) {
        v[i] = gr_vertex{};
        rotate(&v[i], pts[i]);
        v[i].u = uv[i][0];
        v[i].v = uv[i][1];
        list[i] = &v[i];
    }
    gr_direct3d_draw_vertex_polygon(4, list, 1, mode, false, 0.0f);
    return true;
}

// The cylinder is centred on `position` and its height runs along the local y axis, half to each
// side.
bool gr_direct3d_draw_cylinder(const vector* position, const matrix* o, float radius, float height, gr_mode mode)
{
    vector top[16], bottom[16];
    for (int i = 0; i < 16; i++) {
        // The step is a full turn divided by 16, or 22.5 degrees.
        float a = static_cast<float>(i) * 0.3926991f;
        vector lo(radius * std::cos(a), -height * 0.5f, radius * std::sin(a));
        vector hi(radius * std::cos(a), height * 0.5f, radius * std::sin(a));
        bottom[i] = lo.rotate_by_transpose(*o) + *position;
        top[i] = hi.rotate_by_transpose(*o) + *position;
    }
    for (int i = 0; i < 16; i++) {
        // The modulo joins point 15 back to point 0 and closes both rings.
        int j = (i + 1) % 16;
        line_points(bottom[i], bottom[j], mode);
        line_points(top[i], top[j], mode);
        line_points(bottom[i], top[i], mode);
    }
    return true;
}

// The apex is the local origin and the ring lies `length` along the local z axis, so the cone
// opens forwards.
bool gr_direct3d_draw_cone(const vector* apex, const matrix* o, float radius, float length, gr_mode mode)
{
    vector ring[16];
    for (int i = 0; i < 16; i++) {
        float a = static_cast<float>(i) * 0.3926991f;
        ring[i].set(radius * std::cos(a), radius * std::sin(a), length);
        vector_local_to_world(&ring[i], *apex, *o);
    }
    for (int i = 0; i < 16; i++) {
        line_points(*apex, ring[i], mode);
        line_points(ring[i], ring[(i + 1) % 16], mode);
    }
    return true;
}

// Draws three circles at right angles to each other, plus the diameter along each circle's normal.
bool gr_direct3d_draw_sphere(const vector* centre, float radius, gr_mode mode)
{
    gr_direct3d_set_mode(mode);
    gr_vertex c{};
    rotate(&c, *centre);
    // The projected size sets the smoothness and is taken only for a centre in front of the eye;
    // otherwise the lowest count is used. A value of 12 gives 12 segments of 30 degrees.
    float projected = c.position.z > 0.0f ? gr_projected_radius(&c.position, radius) : 5.0f;
    int segments = std::clamp(math_float_to_int_checked(projected, 5, 32), 5, 32);
    const float step = 6.2831855f / static_cast<float>(segments);
    static const vector forwards[3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    for (const vector& f : forwards) {
        matrix m;
        m.set_from_fvec(f);
        // This is the circle's point at angle 0, so the last segment, at a full turn, ends where
        // the first began.
        vector prev = *centre + m.uvec * radius;
        for (int i = 1; i <= segments; i++) {
            float a = static_cast<float>(i) * step;
            vector p = *centre + m.rvec * (radius * std::sin(a)) + m.uvec * (radius * std::cos(a));
            line_points(prev, p, mode);
            prev = p;
        }
        line_points(*centre + m.fvec * radius, *centre - m.fvec * radius, mode);
    }
    return true;
}

// The two strokes of the head start at nine tenths of the length and meet at the end point. For a
// length of 16 they start 14.4 along and 1 to each side.
void gr_direct3d_draw_arrow(float x1, float y1, float z1, float x2, float y2, float z2, int r, int g, int b)
{
    vector p0(x1, y1, z1), p1(x2, y2, z2);
    vector d = p1 - p0;
    float len = d.length();
    if (len < 0.00001f)
        return;
    gr_vertex a{}, e{};
    rotate(&a, p0);
    rotate(&e, p1);
    // Equal camera x and y mean the arrow runs straight along the view direction, where the cross
    // product below would be zero and give no side for the head.
    if (a.position.x == e.position.x && a.position.y == e.position.y)
        return;
    gr_set_draw_color(r, g, b, 255);
    line_points(p0, p1, gr_mode_line);
    vector head = p0 + d * 0.9f;
    // Crossing with the view direction spreads the head across the screen, so it is not seen edge
    // on.
    vector side = gr_eye_matrix.fvec.cross(d);
    side.normalize_safe();
    line_points(head + side * (len / 16.0f), p1, gr_mode_line);
    line_points(head - side * (len / 16.0f), p1, gr_mode_line);
}

// The head sits at the middle of the line. For a length of 16 its tip is 2 past the midpoint and
// its strokes end 1 to each side of it.
void gr_direct3d_draw_line_mid_arrow(float x1, float y1, float z1, float x2, float y2, float z2, int r, int g, int b)
{
    vector p0(x1, y1, z1), p1(x2, y2, z2);
    vector d = p1 - p0;
    float len = d.length();
    // Also keeps the division by `len` below away from zero.
    if (len < 0.00001f)
        return;
    gr_set_draw_color(r, g, b, 255);
    line_points(p0, p1, gr_mode_line);
    vector mid = (p0 + p1) * 0.5f;
    vector dir = d / len;
    vector side = gr_view_axes.fvec.cross(d);
    side.normalize_safe();
    vector tip = mid + dir * (len / 8.0f);
    line_points(tip, mid + side * (len / 16.0f), gr_mode_line);
    line_points(tip, mid - side * (len / 16.0f), gr_mode_line);
}

void gr_direct3d_draw_quad_3d(const vector* p0, const vector* p1, const vector* p2, const vector* p3)
{
    gr_vertex v[4];
    const vector* pts[4] = { p0, p1, p2, p3 };
    for (int i = 0; i < 4; i++) {
        v[i] = gr_vertex{};
        rotate(&v[i], *pts[i]);
        v[i].r = 255;
        v[i].g = 255;
        v[i].b = 127;
        v[i].a = i == 3 ? 0 : 63;
    }
    gr_select_bitmaps(-1, -1);
    gr_set_draw_color(0, 0, 0, 0);
    // These are all four ways to pick three of the four corners, so corners that do not lie in one
    // plane are drawn as a closed solid.
    static const int tris[4][3] = { { 0, 1, 2 }, { 0, 1, 3 }, { 0, 2, 3 }, { 1, 2, 3 } };
    for (const auto& t : tris) {
        // Drawing projects vertices in place, so each triangle works on fresh copies and starts
        // from unprojected corners.
        gr_vertex copy[3] = { v[t[0]], v[t[1]], v[t[2]] };
        gr_vertex* list[3] = { &copy[0], &copy[1], &copy[2] };
        gr_direct3d_draw_vertex_polygon(3, list, 12, gr_mode_flat_glow, false, 0.0f);
    }
}

// Capped and tapered beams, chains -------------------------------------------------------

namespace {

// The unit forward axis of the camera in the current space.
vector camera_forward()
{
    vector f = gr_eye_matrix.fvec;
    f.normalize_safe();
    return f;
}

// Draws with whatever bitmap and colour are current, so the caller chooses both beforehand.
bool draw_quad_points(const vector* pts, const float* uvs, gr_mode mode)
{
    const color c = gr_display.color;
    return gr_direct3d_draw_poly_3d(gr_display.bitmap0, 4, pts, uvs, mode, c.r, c.g, c.b, c.a);
}

} // namespace

// The shape lies in the plane through p0 that is parallel to the screen, so p1 affects only its
// direction and its length across the view.
bool gr_direct3d_draw_capped_beam(const vector* p0, const vector* p1, float width, gr_mode mode)
{
    vector d = *p1 - *p0;
    // The test is on the squared length, so ends closer than about 0.03 become a billboard, with
    // `width` as its radius.
    if (d.dot(d) < 0.001f)
        return gr_direct3d_draw_billboard(p0, 0.0f, width, mode);
    vector n = -camera_forward();
    vector dir = d;
    dir.normalize_safe();
    vector side = n.cross(dir);
    side.normalize_safe();
    // This is the beam direction with its part along the view removed, leaving the direction seen
    // on the screen.
    vector axis = side.cross(n);
    axis.normalize_safe();
    float h = width * 0.5f;
    // The first and third corners reach half a width beyond the ends. With width 2 and a seen
    // length of 10 they lie 11 ahead of p0 and 1 behind it.
    const vector pts[4] = { *p0 + axis * (axis.dot(d) + h), *p0 + side * h, *p0 - axis * h, *p0 - side * h };
    static const float uvs[8] = { 0, 0, 1, 0, 1, 1, 0, 1 };
    return draw_quad_points(pts, uvs, mode);
}

bool gr_direct3d_draw_capped_beam_near(const vector* p0, const vector* p1, float width, gr_mode mode)
{
    constexpr float NEAR_DEPTH = 0.16f;
    vector e[2] = { *p0, *p1 };
    if ((e[1] - e[0]).dot(e[1] - e[0]) < 0.001f)
        return gr_direct3d_draw_billboard(p0, 0.0f, width, mode);
    float depth[2];
    for (int i = 0; i < 2; i++)
        depth[i] = (e[i] - gr_eye_pos).dot(gr_eye_matrix.fvec);
    // With both ends nearer than the limit, nothing of the beam can be shown.
    if (depth[0] < NEAR_DEPTH && depth[1] < NEAR_DEPTH)
        return false;
    const float span = std::fabs(depth[0]) + std::fabs(depth[1]);
    for (int i = 0; i < 2; i++) {
        if (depth[i] < NEAR_DEPTH && span > 0.0f) {
            const vector other = e[1 - i];
            e[i] = e[i] + (other - e[i]) * ((NEAR_DEPTH - depth[i]) / span);
        }
    }
    // On equal depths the first end counts as the near one.
    const int near_end = depth[0] <= depth[1] ? 0 : 1;
    const vector N = e[near_end], F = e[1 - near_end];
    const vector forward = camera_forward();
    plane through_near;
    through_near.set(-gr_eye_matrix.fvec, N);
    vector sight = F - gr_eye_pos;
    sight.normalize_safe();
    vector H;
    // F is slid along its sight line onto the plane through N that faces the camera. H therefore
    // appears at the same place on the screen as F, while the whole quad lies at N's depth.
    // Without a hit nothing is drawn.
    if (!intersect_ray_plane_point(ray(F, sight), through_near, &H))
        return false;
    vector axis = H - N;
    axis.normalize_safe();
    // The side runs across the beam in the plane facing the camera (one unit long, so
    // that the beam is `width` wide).
    vector side = axis.cross(-forward);
    side.normalize_safe();
    float h = width * 0.5f;
    // The quad runs half a width past both N and H: 10 apart with width 2 gives a quad 12 long and
    // 2 wide.
    const vector pts[4] = { N - axis * h - side * h, N - axis * h + side * h, H + axis * h + side * h,
                            H + axis * h - side * h };
    static const float uvs[8] = { 0, 0, 1, 0, 1, 1, 0, 1 };
    return draw_quad_points(pts, uvs, mode);
}

// Works on the screen: both ends are projected, their widths converted to screen size, and the
// quad is built around the line between them. Returns the mean distance of the ends, or 0 when
// nothing is drawn.
float gr_direct3d_draw_tapered_beam(const vector* p0, float width0, const vector* p1, float width1, gr_mode mode,
                                    float max_length)
{
    gr_vertex A{}, B{};
    rotate(&A, *p0);
    rotate(&B, *p1);
    gr_direct3d_project_vertex(&A);
    gr_direct3d_project_vertex(&B);
    if ((A.flags & GR_VERTEX_REFUSED) || (B.flags & GR_VERTEX_REFUSED) || (A.codes & B.codes) != 0)
        return 0.0f;
    // An end at the eye (z' of 0, only without clamping) has no projected width.
    if (!(A.position.z > 0.0f) || !(B.position.z > 0.0f))
        return 0.0f;
    float r0 = gr_projected_radius(&A.position, width0);
    float r1 = gr_projected_radius(&B.position, width1);
    float dx = B.sx - A.sx, dy = B.sy - A.sy;
    float len = std::sqrt(dx * dx + dy * dy);
    // A limit of 1 or less means no limit. Shortening moves B towards A and takes the width at the
    // cut: length 200 with limit 50 gives s 0.25, so widths of 10 and 2 become 10 and 8.
    if (max_length > 1.0f && max_length < len) {
        float s = max_length / len;
        B.sx = A.sx + dx * s;
        B.sy = A.sy + dy * s;
        r1 = r0 + (r1 - r0) * s;
        dx = B.sx - A.sx;
        dy = B.sy - A.sy;
        len = std::sqrt(dx * dx + dy * dy);
    }
    // The larger width, at least 1, is the shortest length the quad may have.
    float m = std::max(std::max(r0, r1), 1.0f);
    float L, h0, h1, angle;
    if (len >= m) {
        L = len;
        h0 = r0;
        h1 = r1;
        angle = math_atan2(dy, dx);
    } else {
        // A beam seen nearly end on is stretched to m, and its ends widen as the length falls.
        // With widths 10 and 4 and length 6, m is 10, h0 is capped at 10 and h1 becomes 8. At
        // length 0 it is a square, and at length m the widths match the other branch.
        L = m;
        h0 = std::min(m - len + r0, m);
        h1 = std::min(m - len + r1, m);
        angle = std::fabs(dx) > 0.01f ? math_atan2(dy, dx) : 0.0f;
    }
    h0 = std::max(h0, 1.0f);
    h1 = std::max(h1, 1.0f);
    float cx = (A.sx + B.sx) * 0.5f, cy = (A.sy + B.sy) * 0.5f;
    float ddx = std::cos(angle), ddy = std::sin(angle);
    // The beam direction turned by a quarter, used to step across the beam.
    float nx = -ddy, ny = ddx;
    float depth = (gr_distance_of_point(&A.position) + gr_distance_of_point(&B.position)) * 0.5f;
    if (depth < 0.0f)
        depth = 0.0f;
    // `along` is a fraction of the length measured from the centre, `across` is already in screen
    // units, and `end` supplies the depth and w for that corner.
    struct corner_ {
        float along, across;
        const gr_vertex* end;
        float u, v;
    } corners[4] = { { -0.5f, h0 * 0.5f, &A, 0, 0 },
                     { 0.5f, h1 * 0.5f, &B, 1, 0 },
                     { 0.5f, -h1 * 0.5f, &B, 1, 1 },
                     { -0.5f, -h0 * 0.5f, &A, 0, 1 } };
    gr_vertex q[4];
    for (int i = 0; i < 4; i++) {
        const corner_& c = corners[i];
        q[i] = gr_vertex{};
        q[i].position = c.end->position;
        q[i].w = c.end->w;
        q[i].sx = cx + ddx * L * c.along + nx * c.across;
        q[i].sy = cy + ddy * L * c.along + ny * c.across;
        q[i].codes = 0;
        // The screen position is written by hand, so the vertex is marked as projected already,
        // with no clip codes.
        q[i].flags = GR_VERTEX_PROJECTED;
        q[i].u = c.u;
        q[i].v = c.v;
        q[i].r = q[i].g = q[i].b = q[i].a = 255;
    }
    gr_vertex* list[4] = { &q[3], &q[2], &q[1], &q[0] };
    gr_direct3d_draw_polygon(4, list, 13, mode);
    return depth;
}

// Draws a ribbon through the points, turned towards the eye at each of them. The result is true if
// at least one triangle was drawn.
bool gr_direct3d_draw_chain(const gr_chain* chain, gr_mode mode)
{
    const int count = std::clamp(chain->count, 0, GR_CHAIN_MAX_POINTS);
    if (count < 2)
        return false;
    gr_select_bitmaps(chain->bitmap, -1);
    const float h = chain->width * 0.5f;
    // Both edges begin at the first point, so the ribbon starts as a tip and reaches full width at
    // the second point.
    vector left = chain->points[0], right = chain->points[0];
    vector direction(1.0f, 0.0f, 0.0f);
    bool drawn = false;
    for (int i = 1; i < count; i++) {
        const vector& p = chain->points[i];
        // An inner point takes the direction of the segment after it; the last has none and takes
        // the one before. With three points, both steps use points[1] - points[2].
        direction = i + 1 < count ? chain->points[i] - chain->points[i + 1] : chain->points[i - 1] - chain->points[i];
        direction.normalize_safe();
        vector to_eye = gr_eye_pos - p;
        to_eye.normalize_safe();
        vector side = direction.cross(to_eye);
        side.normalize_safe();
        const vector next_left = p + side * h, next_right = p - side * h;
        // The quad from the previous edge pair to this one, as two triangles.
        const vector quad[4] = { left, right, next_right, next_left };
        static const float uvs[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
        static const int tris[2][3] = { { 0, 1, 2 }, { 0, 2, 3 } };
        for (const auto& t : tris) {
            gr_vertex v[3];
            gr_vertex* list[3];
            for (int k = 0; k < 3; k++) {
                v[k] = gr_vertex{};
                rotate(&v[k], quad[t[k]]);
                v[k].u = uvs[t[k]][0];
                v[k].v = uvs[t[k]][1];
                list[k] = &v[k];
            }
            // The call stands on the right of |=, so it runs for each triangle even once `drawn`
            // is true.
            drawn |= gr_direct3d_draw_vertex_polygon(3, list, 1, mode, false, 0.0f);
        }
        // The next quad starts from these same edge points, so neighbouring segments meet without
        // a gap.
        left = next_left;
        right = next_right;
    }
    return drawn;
}
