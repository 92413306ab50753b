// The front end's 3D view and 3D drawing: the shared view state, points rotated,
// coded and projected, culling, the instance stack guard, and the debug shapes built
// from 3D lines. The device work is the back end's (gr_device.h).
#include "qsdk/gr/gr_3d.h"
#include "qsdk/gr/gr_device.h"
#include "qsdk/gr/gr_font.h"
#include "qsdk/math/box.h"

#include <algorithm>
#include <cmath>

// The camera pose as gr_get_view_pose hands it out. The initial values of these globals describe a
// view at the origin looking along z, so the functions below have defined input before the first
// set-up.
vector gr_view_pos{ 0.0f, 0.0f, 0.0f };
matrix gr_view_matrix{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
matrix gr_view_axes{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
// The pose gr_rotate_point measures from. It is kept apart from gr_view_pos and gr_view_axes,
// which gr_screen_to_ray uses.
vector gr_eye_pos{ 0.0f, 0.0f, 0.0f };
matrix gr_eye_matrix{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
vector gr_instance_pos{ 0.0f, 0.0f, 0.0f };
matrix gr_instance_matrix{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
gr_instance_frame gr_instance_stack[GR_MAX_INSTANCES];
// Number of frames in use. The push and pop wrappers test it against the stack's limits but leave
// changing it to the back end.
int32_t gr_instance_depth = 0;
// Zero selects a parallel view: rotated points then share one depth, and gr_screen_to_ray returns
// parallel rays.
uint8_t gr_view_perspective = 1;
// Scales a distance into view depth. gr_view_inv_zoom holds the reciprocal, and the two must
// change together, or gr_depth_of_distance and gr_distance_of_point stop undoing each other.
float gr_view_zoom = 0.98f / 1000.0f;
float gr_view_scale_x = 0.98f / 1000.0f;
float gr_view_scale_y = 0.98f / 1000.0f;
float gr_view_inv_zoom = 1000.0f / 0.98f;
// Half the view's size in pixels. Zero means that no view has been set up yet, which
// gr_screen_to_ray tests before dividing.
float gr_view_half_w = 0.0f, gr_view_half_h = 0.0f;
float gr_proj_centre_x = 0.0f, gr_proj_centre_y = 0.0f, gr_proj_scale_x = 0.0f, gr_proj_scale_y = 0.0f;
uint8_t gr_view_far_on = 0;
float gr_view_far = 0.0f, gr_view_far_scaled = 0.0f;
float gr_view_fade_distance = 0.0f, gr_view_fade_scaled = 0.0f;
float gr_view_ortho_depth = 0.98f;
float gr_wfar = 1000.0f;
// The planes face outwards: a positive distance means outside. Only the first gr_num_view_planes
// entries count, and with none of them nothing is culled.
gr_view_plane gr_view_planes[GR_MAX_VIEW_PLANES];
int32_t gr_num_view_planes = 0;
uint8_t gr_user_plane_on = 0;
vector gr_user_plane_normal{ 0.0f, 0.0f, 1.0f }, gr_user_plane_point{ 0.0f, 0.0f, 0.0f };
float gr_direct3d_depth_scale = 0.000588f;
float gr_project_depth_offset = 0.0f;
uint8_t gr_direct3d_clamp_projection = 1;

// Stores the plane and picks the two box corners the culling tests will use. Which corners these
// are depends only on the direction of the normal, so they are found once here and must be renewed
// whenever the plane changes.
void gr_view_plane::set(int k, const vector& normal, const vector& point)
{
    kind = static_cast<uint8_t>(k);
    p.set(normal, point);
    box_plane_corners(p.normal, &near_corner, &far_corner);
}

// As set, but the normal follows from the order of the three points. Swapping two of them turns
// the plane round and makes its inside the outside.
void gr_view_plane::set_from_points(int k, const vector& p0, const vector& p1, const vector& p2)
{
    kind = static_cast<uint8_t>(k);
    p.set_from_points(p0, p1, p2);
    box_plane_corners(p.normal, &near_corner, &far_corner);
}

// Sets the view through the back end and then refreshes the fog scale that depends on it. Bad
// input leaves the previous view and fog in force.
void gr_setup_view(const matrix* orientation, const vector* position, float fov, bool clear_depth, bool perspective)
{
    // A view of no width (field of view or clip rectangle) would divide by zero: the
    // old view is kept.
    if (!(fov > 0.0f) || !(fov < (perspective ? 179.0f : 1.0e30f)) || gr_display.clip_w <= 0 ||
        gr_display.clip_h <= 0)
        return;
    if (gr_direct3d_active())
        gr_direct3d_backend->setup_view(orientation, position, fov, clear_depth, perspective);
    if (gr_display.fog_on)
        gr_display.fog_scale = 255.0f / (gr_view_zoom * gr_display.fog_far);
}

void gr_rebuild_view_planes()
{
    if (gr_direct3d_active())
        gr_direct3d_backend->build_view_planes();
}

void gr_clip_view_to_rect(bool full, float x1, float y1, float x2, float y2)
{
    if (gr_direct3d_active())
        gr_direct3d_backend->clip_view_to_rect(full, x1, y1, x2, y2);
}

// Enters an object's own space until the matching gr_pop_instance. Call the pop only when this
// returned true: a refused push added no frame, and an extra pop would remove the one of an outer
// caller.
bool gr_push_instance(const vector* position, const matrix* orientation)
{
    // Without an active back end a test may supply its own push. The depth limit is not applied on
    // this route.
    if (!gr_direct3d_active() && gr_3d_get_test_hooks().push_instance) {
        gr_3d_get_test_hooks().push_instance(position, orientation);
        return true;
    }
    // The stack holds GR_MAX_INSTANCES frames; a push beyond them is refused.
    if (!gr_direct3d_active() || gr_instance_depth >= GR_MAX_INSTANCES)
        return false;
    gr_direct3d_backend->push_instance(position, orientation);
    return true;
}

// Leaves the space entered by the last push. False means that there was nothing to pop, or neither
// a back end nor a test hook to do it.
bool gr_pop_instance()
{
    if (!gr_direct3d_active() && gr_3d_get_test_hooks().pop_instance) {
        gr_3d_get_test_hooks().pop_instance();
        return true;
    }
    if (!gr_direct3d_active() || gr_instance_depth <= 0)
        return false;
    gr_direct3d_backend->pop_instance();
    return true;
}

void gr_get_view_pose(vector* position, matrix* orientation)
{
    *position = gr_view_pos;
    *orientation = gr_view_matrix;
}

// Sets how far the view reaches. A distance of 1 or less turns the limit off and stores 0, so
// gr_get_far_clip returns 0 for no limit. The planes are rebuilt at once, so culling follows the
// new distance without another gr_setup_view.
void gr_set_far_clip(float distance)
{
    if (distance <= 1.0f) {
        gr_view_far_on = 0;
        gr_view_far = 0.0f;
    } else {
        gr_view_far_on = 1;
        gr_view_far = distance;
    }
    gr_rebuild_view_planes();
}

float gr_get_far_clip()
{
    return gr_view_far;
}

// Uses the same threshold as gr_set_far_clip: 1 or less is stored as 0.
void gr_set_fade_distance(float distance)
{
    gr_view_fade_distance = distance <= 1.0f ? 0.0f : distance;
    gr_rebuild_view_planes();
}

// Moves a point into view space and returns its clip codes, one bit for each plane it lies outside
// of. Zero means inside them all, but it is also the result without a back end, when out is left
// unwritten. Callers that go on to use the vertex have to tell these cases apart.
uint8_t gr_rotate_point(gr_vertex* out, const vector* point)
{
    if (!gr_direct3d_active())
        return 0;
    // The dot products with the eye's three axes give the offset to the right, up and ahead. A
    // point 5 units ahead of the eye along fvec gets the position 0, 0, 5.
    vector d = *point - gr_eye_pos;
    out->position.set(gr_eye_matrix.rvec.dot(d), gr_eye_matrix.uvec.dot(d), gr_eye_matrix.fvec.dot(d));
    if (!gr_view_perspective)
        out->position.z = gr_view_ortho_depth;
    // A vertex used before may still carry the projected flag, and its old screen position would
    // then be taken as current.
    out->flags = 0;
    return gr_direct3d_backend->clip_code(out);
}

void gr_rotate_points(gr_vertex* out, const vector* points, int count)
{
    if (gr_direct3d_active())
        gr_direct3d_backend->rotate_points(out, points, count);
}

void gr_rotate_vector(vector* out, const vector* in)
{
    if (gr_direct3d_active())
        gr_direct3d_backend->rotate_vector(out, in);
}

// Recomputes the codes of a vertex already in view space, for instance one whose position was
// changed after gr_rotate_point.
uint8_t gr_code_point(gr_vertex* v)
{
    if (!gr_direct3d_active())
        return 0;
    return gr_direct3d_backend->clip_code(v);
}

// Without a back end the result is 0, which lacks GR_VERTEX_PROJECTED, so a caller testing that
// flag stops by itself.
uint8_t gr_project_vertex(gr_vertex* v)
{
    if (!gr_direct3d_active())
        return 0;
    return gr_direct3d_backend->project_vertex(v);
}

// When this returns false for want of a back end, sx and sy have not been written.
bool gr_project_point(const vector* point, float* sx, float* sy)
{
    return gr_direct3d_active() && gr_direct3d_backend->project_point(point, sx, sy);
}

bool gr_is_facing(const plane* p)
{
    return gr_direct3d_active() && gr_direct3d_backend->is_facing(p);
}

bool gr_is_point_facing(const vector* normal, const vector* point)
{
    return gr_direct3d_active() && gr_direct3d_backend->is_point_facing(normal, point);
}

// The test hook replaces the result only while no back end is active. With neither, the distance
// is 0.
float gr_lod_distance(const vector* position)
{
    if (!gr_direct3d_active() && gr_3d_get_test_hooks().lod_distance)
        return gr_3d_get_test_hooks().lod_distance(position);
    return gr_direct3d_active() ? gr_direct3d_backend->lod_distance(position) : 0.0f;
}

// Gives a sphere's radius in pixels from its centre in view space. With a half width of 320, a
// horizontal scale of 1, radius 10 and z 100 the result is 32. The z is a divisor, so the caller
// must already have ruled out points at or behind the eye.
float gr_projected_radius(const vector* view_point, float radius)
{
    return gr_view_half_w * radius * gr_view_scale_x / view_point->z;
}

// Turns a world distance into the depth scale used by view space. With the starting zoom, 1000
// becomes 0.98, and gr_distance_of_point takes 0.98 back to 1000.
float gr_depth_of_distance(float d)
{
    return gr_view_zoom * d;
}

float gr_distance_of_point(const vector* view_point)
{
    return gr_view_inv_zoom * view_point->z;
}

// Turns a screen position into a world-space ray, for example to find what lies under a pointer.
// It undoes the projection: pixels become the range -1 to 1, then view space, then world space.
void gr_screen_to_ray(ray* out, float sx, float sy)
{
    // Before any view set-up (no clip size) every point is the centre.
    float nx = gr_view_half_w > 0.0f ? (sx - gr_view_half_w) / gr_view_half_w : 0.0f;
    // Screen y grows downwards and view y upwards, hence the minus. With a half height of 240, sy
    // 120 gives 0.5.
    float ny = gr_view_half_h > 0.0f ? -(sy - gr_view_half_h) / gr_view_half_h : 0.0f;
    vector d(gr_view_zoom * nx / gr_view_scale_x, gr_view_zoom * ny / gr_view_scale_y,
             gr_view_perspective ? 1.0f : 0.0f);
    // In perspective all rays start at the view position and differ in direction. In a parallel
    // view they share the direction fvec and differ in origin, so there d is an offset across the
    // view and must keep its length instead of being normalized.
    if (gr_view_perspective) {
        d.normalize_safe();
        d.rotate_by_transpose_in_place(gr_view_axes);
        *out = ray(gr_view_pos, d);
    } else {
        d.rotate_by_transpose_in_place(gr_view_axes);
        *out = ray(gr_view_pos + d, gr_view_axes.fvec);
    }
}

// Returns true when the sphere lies wholly beyond one plane. The test leans towards keeping: a
// sphere near a corner of the view may be invisible and still be kept, as no single plane excludes
// it. One that just touches a plane is kept too.
bool gr_cull_sphere(const vector* centre, float radius)
{
    if (!gr_direct3d_active() && gr_3d_get_test_hooks().cull_sphere)
        return gr_3d_get_test_hooks().cull_sphere(centre, radius);
    for (int i = 0; i < gr_num_view_planes; i++) {
        if (gr_view_planes[i].p.distance(*centre) > radius)
            return true;
    }
    return false;
}

// Tests one corner for each plane, the one lying deepest on the inner side. If even that corner is
// outside, so are the other seven. With a plane at x 10 facing +x and a box from x 12 to 15, the
// corner at 12 is 2 units outside and the box is culled.
bool gr_cull_box(const vector* min, const vector* max)
{
    for (int i = 0; i < gr_num_view_planes; i++) {
        vector c;
        box_corner(&c, gr_view_planes[i].near_corner, *min, *max);
        if (gr_view_planes[i].p.distance(c) > 0.0f)
            return true;
    }
    return false;
}

// Sorts a box into three cases: 1 is outside, 0 crosses at least one plane, and -1 is wholly
// inside. A caller that gets -1 can skip further plane tests for whatever the box contains.
int gr_box_in_view(const vector* min, const vector* max)
{
    bool crossing = false;
    for (int i = 0; i < gr_num_view_planes; i++) {
        vector c;
        box_corner(&c, gr_view_planes[i].near_corner, *min, *max);
        if (gr_view_planes[i].p.distance(c) > 0.0f)
            return 1;
        box_corner(&c, gr_view_planes[i].far_corner, *min, *max);
        // A crossing is only noted, not returned, because a later plane may still put the whole
        // box outside.
        if (gr_view_planes[i].p.distance(c) > 0.0f)
            crossing = true;
    }
    return crossing ? 0 : -1;
}

// Wrappers of the back end's 3D objects --------------------------------------------

bool gr_draw_line_vertices(gr_vertex* a, gr_vertex* b, gr_mode mode)
{
    return gr_direct3d_active() && gr_direct3d_backend->draw_line_vertices(a, b, mode);
}

// Rotates both ends into temporary vertices and draws between them. The clip codes returned are
// not needed here, since ends outside the view are left to the back end's line call.
bool gr_draw_line_3d(const vector* p0, const vector* p1, gr_mode mode)
{
    if (!gr_direct3d_active())
        return false;
    gr_vertex a, b;
    gr_rotate_point(&a, p0);
    gr_rotate_point(&b, p1);
    return gr_direct3d_backend->draw_line_vertices(&a, &b, mode);
}

// Fewer than three vertices enclose no area, so they are refused before the back end sees them.
bool gr_draw_vertex_polygon(int count, gr_vertex** vertices, int flags, gr_mode mode, bool use_depth, float depth)
{
    if (count < 3 || !gr_direct3d_active())
        return false;
    return gr_direct3d_backend->draw_vertex_polygon(count, vertices, flags, mode, use_depth, depth);
}

// The colour is read only when a back end is active, and then c must point to one.
bool gr_draw_poly_3d(int bitmap, int count, const vector* points, const float* uvs, gr_mode mode, const color* c)
{
    return gr_direct3d_active() &&
           gr_direct3d_backend->draw_poly_3d(bitmap, count, points, uvs, mode, c->r, c->g, c->b, c->a);
}

bool gr_draw_billboard(const vector* point, float angle, float radius, gr_mode mode)
{
    return gr_direct3d_active() && gr_direct3d_backend->draw_billboard(point, angle, radius, mode);
}

bool gr_draw_billboard_ex(const vector* point, float angle, float width, float height, gr_mode mode)
{
    return gr_direct3d_active() && gr_direct3d_backend->draw_billboard_ex(point, angle, width, height, mode);
}

bool gr_draw_oriented_sprite(const vector* centre, const matrix* orientation, float size, gr_mode mode)
{
    return gr_direct3d_active() && gr_direct3d_backend->draw_oriented_sprite(centre, orientation, size, mode);
}

bool gr_draw_beam(const vector* p0, const vector* p1, float width, gr_mode mode)
{
    return gr_direct3d_active() && gr_direct3d_backend->draw_beam(p0, p1, width, mode);
}

bool gr_draw_capped_beam(const vector* p0, const vector* p1, float width, gr_mode mode)
{
    return gr_direct3d_active() && gr_direct3d_backend->draw_capped_beam(p0, p1, width, mode);
}

bool gr_draw_capped_beam_near(const vector* p0, const vector* p1, float width, gr_mode mode)
{
    return gr_direct3d_active() && gr_direct3d_backend->draw_capped_beam_near(p0, p1, width, mode);
}

float gr_draw_tapered_beam(const vector* p0, float width0, const vector* p1, float width1, gr_mode mode,
                           float max_length)
{
    if (!gr_direct3d_active())
        return 0.0f;
    return gr_direct3d_backend->draw_tapered_beam(p0, width0, p1, width1, mode, max_length);
}

bool gr_draw_cylinder(const vector* position, const matrix* orientation, float radius, float height, gr_mode mode)
{
    return gr_direct3d_active() && gr_direct3d_backend->draw_cylinder(position, orientation, radius, height, mode);
}

bool gr_draw_cone(const vector* apex, const matrix* orientation, float radius, float length, gr_mode mode)
{
    return gr_direct3d_active() && gr_direct3d_backend->draw_cone(apex, orientation, radius, length, mode);
}

bool gr_draw_sphere(const vector* centre, float radius, gr_mode mode)
{
    return gr_direct3d_active() && gr_direct3d_backend->draw_sphere(centre, radius, mode);
}

void gr_draw_arrow(float x1, float y1, float z1, float x2, float y2, float z2, int r, int g, int b)
{
    if (gr_direct3d_active())
        gr_direct3d_backend->draw_arrow(x1, y1, z1, x2, y2, z2, r, g, b);
}

void gr_draw_line_mid_arrow(float x1, float y1, float z1, float x2, float y2, float z2, int r, int g, int b)
{
    if (gr_direct3d_active())
        gr_direct3d_backend->draw_line_mid_arrow(x1, y1, z1, x2, y2, z2, r, g, b);
}

void gr_draw_quad_3d(const vector* p0, const vector* p1, const vector* p2, const vector* p3)
{
    if (gr_direct3d_active())
        gr_direct3d_backend->draw_quad_3d(p0, p1, p2, p3);
}

void gr_render_static_mesh()
{
}

void gr_render_character_mesh()
{
}

// Debug shapes -------------------------------------------------------------------

namespace {

// Expects the corner order of debug_box_corners: 0 to 3 go round one face, 4 to 7 round the
// opposite one in the same direction. The last four edges join corner i to corner i + 4.
void draw_box_edges(const vector c[8], gr_mode mode)
{
    static const int edges[12][2] = { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 0 }, { 4, 5 }, { 5, 6 },
                                      { 6, 7 }, { 7, 4 }, { 0, 4 }, { 1, 5 }, { 2, 6 }, { 3, 7 } };
    for (const auto& e : edges)
        gr_draw_line_3d(&c[e[0]], &c[e[1]], mode);
}

// Fills the corners of the low y face first, then those of the high y face. gr_box_screen_extents
// numbers its corners differently, so the index tables of the two cannot be exchanged.
void debug_box_corners(vector c[8], const vector& lo, const vector& hi)
{
    c[0].set(lo.x, lo.y, lo.z);
    c[1].set(hi.x, lo.y, lo.z);
    c[2].set(hi.x, lo.y, hi.z);
    c[3].set(lo.x, lo.y, hi.z);
    c[4].set(lo.x, hi.y, lo.z);
    c[5].set(hi.x, hi.y, lo.z);
    c[6].set(hi.x, hi.y, hi.z);
    c[7].set(lo.x, hi.y, hi.z);
}

constexpr int GR_CLIP_UV_ALL = 15;
// Work lists shared by all calls of gr_clip_project_polygon. A list from one call is overwritten
// by the next, so the function must not be entered twice at once.
gr_vertex* g_polygon[GR_MAX_CLIP_PROJECT + 16];
gr_vertex* g_polygon_b[GR_MAX_CLIP_PROJECT + 16];

} // namespace

bool gr_draw_box(const vector* min, const vector* max, gr_mode mode)
{
    vector c[8];
    debug_box_corners(c, *min, *max);
    draw_box_edges(c, mode);
    return true;
}

// Draws a box given in local coordinates. Each corner is turned into world space first and moved
// by position afterwards, since the other order would swing the box around the world origin.
bool gr_draw_box_transformed(const vector* min, const vector* max, const vector* position, const matrix* orientation,
                             gr_mode mode)
{
    vector c[8];
    debug_box_corners(c, *min, *max);
    for (vector& v : c)
        v = v.rotate_by_transpose(*orientation) + *position;
    draw_box_edges(c, mode);
    return true;
}

// Here size holds full edge lengths about the centre: a size of 4 along an axis reaches from -2 to
// 2.
bool gr_draw_oriented_box(const vector* centre, const matrix* o, const vector* size, gr_mode mode)
{
    vector h = *size * 0.5f;
    vector c[8];
    vector lo(-h.x, -h.y, -h.z), hi(h.x, h.y, h.z);
    debug_box_corners(c, lo, hi);
    for (vector& v : c)
        v = *centre + o->rvec * v.x + o->uvec * v.y + o->fvec * v.z;
    draw_box_edges(c, mode);
    return true;
}

// The draw colour set here stays in force after the call, unlike in gr_draw_axes.
bool gr_draw_line_rgb(float x1, float y1, float z1, float x2, float y2, float z2, int r, int g, int b, gr_mode mode)
{
    gr_set_draw_color(r, g, b, 255);
    vector p0(x1, y1, z1), p1(x2, y2, z2);
    return gr_draw_line_3d(&p0, &p1, mode);
}

// Draws the orientation's axes as arrows: rvec red, uvec green and fvec blue. The draw colour
// changes on the way, so it is saved first and put back at the end.
void gr_draw_axes(const vector* position, const matrix* orientation, float length)
{
    color kept = gr_display.color;
    const vector* axes[3] = { &orientation->rvec, &orientation->uvec, &orientation->fvec };
    const int colours[3][3] = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 } };
    for (int i = 0; i < 3; i++) {
        vector end = *position + *axes[i] * length;
        gr_set_draw_color(colours[i][0], colours[i][1], colours[i][2], 255);
        gr_draw_arrow(position->x, position->y, position->z, end.x, end.y, end.z, colours[i][0], colours[i][1],
                      colours[i][2]);
    }
    gr_set_draw_color_rec(&kept);
}

// Writes text at the screen position of a 3D point, shifted by dx, dy pixels. The text is dropped
// whole as soon as the point lies outside any view plane, even if some letters would still have
// been visible.
void gr_draw_text_at_point(const vector* point, const char* text, int dx, int dy)
{
    gr_vertex v;
    if (gr_rotate_point(&v, point) != 0)
        return;
    // This also ends the call without a back end, where gr_rotate_point returned 0 and left v
    // unset.
    if (!(gr_project_vertex(&v) & GR_VERTEX_PROJECTED))
        return;
    // Converting a float too large for an int is undefined, so extreme positions are limited
    // first.
    int x = static_cast<int>(std::clamp(v.sx, -1.0e6f, 1.0e6f)) + dx;
    int y = static_cast<int>(std::clamp(v.sy, -1.0e6f, 1.0e6f)) + dy;
    gr_draw_text(x, y, text, -1, gr_mode_text);
}

// Clips a polygon to the view and writes the result to out as x, y pairs, returning the number of
// points or 0 when nothing is visible. The vertices must already be rotated and coded. Clipping
// can add points, so out needs room for more than count pairs.
int gr_clip_project_polygon(int count, gr_vertex** vertices, float* out)
{
    if (!gr_direct3d_active() || count < 3 || count > GR_MAX_CLIP_PROJECT)
        return 0;
    // The clipper gets a copy of the pointers, so the caller's array keeps its order. The vertices
    // themselves are shared and receive their projection.
    for (int i = 0; i < count; i++)
        g_polygon[i] = vertices[i];
    gr_clip_codes codes{ 0, 255 };
    // A bit left in the AND means that all vertices are outside the same plane, and a bit in the
    // OR that at least one is outside some plane. Codes 1, 1, 3 give an AND of 1 and are rejected,
    // while 0, 1, 2 give 0 and 3 and need clipping.
    for (int i = 0; i < count; i++) {
        codes.and_codes &= vertices[i]->codes;
        codes.or_codes |= vertices[i]->codes;
    }
    if (codes.and_codes != 0)
        return 0;
    gr_vertex** list = g_polygon;
    bool clipped = false;
    if (codes.or_codes != 0) {
        // Each plane may add a vertex and the ring needs two entries beyond: the lists
        // have room for that.
        list = gr_direct3d_backend->clip_polygon(g_polygon, g_polygon_b, &count, &codes, GR_CLIP_UV_ALL);
        clipped = true;
        if (count < 3 || codes.and_codes != 0)
            count = 0;
    }
    int n = 0;
    for (int i = 0; i < count; i++) {
        gr_vertex* v = list[i];
        // Vertices shared between polygons, such as box corners, are projected once and reused.
        if (!(v->flags & GR_VERTEX_PROJECTED))
            gr_project_vertex(v);
        // One vertex that cannot be projected voids the whole polygon, as leaving it out would
        // change the shape.
        if (v->flags & GR_VERTEX_REFUSED) {
            n = 0;
            break;
        }
        out[2 * n] = v->sx;
        out[2 * n + 1] = v->sy;
        n++;
    }
    if (clipped) {
        // Runs to count and not to n, so a refused vertex above does not keep the temporaries
        // after it from being given back.
        for (int i = 0; i < count; i++) {
            if (list[i]->flags & GR_VERTEX_TEMPORARY)
                gr_direct3d_backend->clip_free(list[i]);
        }
    }
    return n;
}

// Finds the screen rectangle around the visible part of a box. Projecting just the eight corners
// would not do, since some may lie behind the eye, so each face is clipped and its remaining
// points are merged. The outputs are written only when the result is true.
bool gr_box_screen_extents(const vector* min, const vector* max, float* x1, float* y1, float* x2, float* y2)
{
    vector c[8];
    c[0].set(min->x, min->y, min->z);
    c[1].set(max->x, min->y, min->z);
    c[2].set(max->x, max->y, min->z);
    c[3].set(min->x, max->y, min->z);
    c[4].set(min->x, min->y, max->z);
    c[5].set(max->x, min->y, max->z);
    c[6].set(max->x, max->y, max->z);
    c[7].set(min->x, max->y, max->z);
    gr_vertex v[8];
    uint8_t and_codes = 255;
    for (int i = 0; i < 8; i++)
        and_codes &= gr_rotate_point(&v[i], &c[i]);
    // Codes common to all corners mean that the box is beyond one plane. The back end is tested as
    // well, because without one the codes are 0 and the vertices unset.
    if (and_codes != 0 || !gr_direct3d_active())
        return false;
    static const int faces[6][4] = { { 3, 2, 1, 0 }, { 4, 5, 6, 7 }, { 7, 6, 2, 3 },
                                     { 0, 1, 5, 4 }, { 1, 2, 6, 5 }, { 4, 7, 3, 0 } };
    bool any = false;
    for (const auto& f : faces) {
        gr_vertex* list[4] = { &v[f[0]], &v[f[1]], &v[f[2]], &v[f[3]] };
        float pts[2 * 48];
        int n = gr_clip_project_polygon(4, list, pts);
        for (int i = 0; i < n; i++) {
            // The first visible point starts the extents, so the caller need not initialise them.
            // Faces that are clipped away return 0 points and are passed over.
            if (!any) {
                *x1 = *x2 = pts[0];
                *y1 = *y2 = pts[1];
                any = true;
            }
            *x1 = std::min(*x1, pts[2 * i]);
            *x2 = std::max(*x2, pts[2 * i]);
            *y1 = std::min(*y1, pts[2 * i + 1]);
            *y2 = std::max(*y2, pts[2 * i + 1]);
        }
    }
    return any;
}
