// The 3D view of the graphics front end: the renderer's vertex, the camera state that
// the front end and the Direct3D back end share, the instance stack, and the calls
// that rotate, code, project and cull points. The rotation, coding and projection
// calls reach the back end only while the renderer mode is Direct3D; without it they
// answer 0 or false and leave their outputs alone.
#pragma once

#include "qsdk/parse/color.h"
#include "qsdk/gr/gr_mode.h"
#include "qsdk/math/matrix.h"
#include "qsdk/math/vector.h"

#include <cstdint>

// Clip-code bits of a point.
constexpr uint8_t GR_CLIP_FADE = 1;
constexpr uint8_t GR_CLIP_FAR = 2;
constexpr uint8_t GR_CLIP_LEFT = 4;
constexpr uint8_t GR_CLIP_RIGHT = 8;
constexpr uint8_t GR_CLIP_BOTTOM = 16;
constexpr uint8_t GR_CLIP_TOP = 32;
constexpr uint8_t GR_CLIP_USER = 64;
constexpr uint8_t GR_CLIP_BEHIND = 128;

// Flag bits of a gr_vertex.
constexpr uint8_t GR_VERTEX_PROJECTED = 1;
constexpr uint8_t GR_VERTEX_REFUSED = 2;
constexpr uint8_t GR_VERTEX_TEMPORARY = 4;  // the whole flag byte of a clipper vertex

// The renderer's vertex. Its empty constructor builds only the leading position.
struct gr_vertex {
    vector position;  // view space once rotated
    float sx, sy, w;  // screen position and 1/z once projected
    uint8_t codes;
    uint8_t flags;
    uint8_t spare0;  // copied by the clipper; the mesh renderer's corner number
    uint8_t spare1;  // a rotated-in-this-draw mark
    float u, v;      // texture stage 0
    float u2, v2;    // texture stage 1
    uint8_t r, g, b, a;
};

// The OR and the AND of a polygon's clip codes.
struct gr_clip_codes {
    uint8_t or_codes;
    uint8_t and_codes;
};

constexpr int GR_MAX_INSTANCES = 5;
constexpr int GR_MAX_VIEW_PLANES = 8;

struct gr_view_plane {
    uint8_t kind;  // the clip-code bit the plane stands for
    plane p;       // unit normal pointing out of the view, and d
    int32_t near_corner, far_corner;  // box corners of smallest / largest distance
    void set(int kind, const vector& normal, const vector& point);
    void set_from_points(int kind, const vector& p0, const vector& p1, const vector& p2);
};

struct gr_instance_frame {
    matrix eye_matrix;
    vector eye_pos;
    matrix instance_matrix;
    vector instance_pos;
};

// View state (one view at a time).
extern vector gr_view_pos;
extern matrix gr_view_matrix;
extern matrix gr_view_axes;
extern vector gr_eye_pos;
extern matrix gr_eye_matrix;
extern vector gr_instance_pos;
extern matrix gr_instance_matrix;
extern gr_instance_frame gr_instance_stack[GR_MAX_INSTANCES];
extern int32_t gr_instance_depth;
extern uint8_t gr_view_perspective;
extern float gr_view_zoom, gr_view_scale_x, gr_view_scale_y, gr_view_inv_zoom;
extern float gr_view_half_w, gr_view_half_h;
extern float gr_proj_centre_x, gr_proj_centre_y, gr_proj_scale_x, gr_proj_scale_y;
extern uint8_t gr_view_far_on;
extern float gr_view_far, gr_view_far_scaled;
extern float gr_view_fade_distance, gr_view_fade_scaled;
extern float gr_view_ortho_depth;
extern float gr_wfar;
extern gr_view_plane gr_view_planes[GR_MAX_VIEW_PLANES];
extern int32_t gr_num_view_planes;
extern uint8_t gr_user_plane_on;
extern vector gr_user_plane_normal, gr_user_plane_point;
extern float gr_direct3d_depth_scale;
extern float gr_project_depth_offset;
// True unless the device transforms in hardware: points behind the eye are then not
// projected and projected points are held on the screen.
extern uint8_t gr_direct3d_clamp_projection;

// Set-up and state ------------------------------------------------------------------

// fov: full horizontal angle in degrees (perspective) or the view's width in world
// units (parallel). Afterwards, in every mode, the fog scale follows the new zoom.
// A field of view that is not above 0 (or 179 degrees and more in perspective) or an
// empty clip rectangle is refused and the old view kept.
void gr_setup_view(const matrix* orientation, const vector* position, float fov, bool clear_depth, bool perspective);
void gr_rebuild_view_planes();
void gr_clip_view_to_rect(bool full, float x1, float y1, float x2, float y2);
// At most GR_MAX_INSTANCES nested; a push beyond them and a pop at depth 0 are
// refused (nothing changes) and answer false.
bool gr_push_instance(const vector* position, const matrix* orientation);
bool gr_pop_instance();
void gr_get_view_pose(vector* position, matrix* orientation);
// distance <= 1 switches the far clip off.
void gr_set_far_clip(float distance);
float gr_get_far_clip();
void gr_set_fade_distance(float distance);

// Points ------------------------------------------------------------------------------

// Rotates a point of the current space into view space and codes it; answers the codes.
uint8_t gr_rotate_point(gr_vertex* out, const vector* point);
void gr_rotate_points(gr_vertex* out, const vector* points, int count);
void gr_rotate_vector(vector* out, const vector* in);
// The clip codes of a rotated vertex (without the user plane), stored and answered.
uint8_t gr_code_point(gr_vertex* v);
// Projects a rotated vertex; answers its flag byte.
uint8_t gr_project_vertex(gr_vertex* v);
bool gr_project_point(const vector* point, float* sx, float* sy);
bool gr_is_facing(const plane* p);
bool gr_is_point_facing(const vector* normal, const vector* point);
// Distance of a position from the camera scaled by the view's zoom; 0 without Direct3D.
float gr_lod_distance(const vector* position);
float gr_projected_radius(const vector* view_point, float radius);
float gr_depth_of_distance(float d);
float gr_distance_of_point(const vector* view_point);

// The ray through a screen point (relative to the clip origin) of the last view set-up:
// from the camera along the line of sight in perspective, along the forward axis from
// the point on the view window in parallel projection. Every mode.
void gr_screen_to_ray(ray* out, float sx, float sy);

// Scratch vertices of the effect drawing, built before the main function.
constexpr int GR_VERTEX_POOL_SIZE = 7000;
extern gr_vertex gr_vertex_pool[GR_VERTEX_POOL_SIZE];

// Culling (world space) ---------------------------------------------------------------

bool gr_cull_sphere(const vector* centre, float radius);
bool gr_cull_box(const vector* min, const vector* max);
// 1 wholly outside, -1 wholly inside (or no planes), 0 crossing.
int gr_box_in_view(const vector* min, const vector* max);

// 3D drawing (front end of the back end's objects) ------------------------------------

bool gr_draw_line_vertices(gr_vertex* a, gr_vertex* b, gr_mode mode);
bool gr_draw_line_3d(const vector* p0, const vector* p1, gr_mode mode);
bool gr_draw_vertex_polygon(int count, gr_vertex** vertices, int flags, gr_mode mode, bool use_depth, float depth);
bool gr_draw_poly_3d(int bitmap, int count, const vector* points, const float* uvs, gr_mode mode, const color* c);
bool gr_draw_billboard(const vector* point, float angle, float radius, gr_mode mode);
bool gr_draw_billboard_ex(const vector* point, float angle, float width, float height, gr_mode mode);
bool gr_draw_oriented_sprite(const vector* centre, const matrix* orientation, float size, gr_mode mode);
bool gr_draw_beam(const vector* p0, const vector* p1, float width, gr_mode mode);
bool gr_draw_capped_beam(const vector* p0, const vector* p1, float width, gr_mode mode);
bool gr_draw_capped_beam_near(const vector* p0, const vector* p1, float width, gr_mode mode);
// Answers the mean view distance of the two ends; 0 when nothing was drawn.
float gr_draw_tapered_beam(const vector* p0, float width0, const vector* p1, float width1, gr_mode mode,
                           float max_length);
bool gr_draw_cylinder(const vector* position, const matrix* orientation, float radius, float height, gr_mode mode);
bool gr_draw_cone(const vector* apex, const matrix* orientation, float radius, float length, gr_mode mode);
bool gr_draw_sphere(const vector* centre, float radius, gr_mode mode);
void gr_draw_arrow(float x1, float y1, float z1, float x2, float y2, float z2, int r, int g, int b);
void gr_draw_line_mid_arrow(float x1, float y1, float z1, float x2, float y2, float z2, int r, int g, int b);
void gr_draw_quad_3d(const vector* p0, const vector* p1, const vector* p2, const vector* p3);
// Level and effect drawing have no back end yet: they draw nothing in every mode.
void gr_render_static_mesh();
void gr_render_character_mesh();

// Debug shapes built from 3D lines (always true).
bool gr_draw_box(const vector* min, const vector* max, gr_mode mode);
bool gr_draw_box_transformed(const vector* min, const vector* max, const vector* position, const matrix* orientation,
                             gr_mode mode);
bool gr_draw_oriented_box(const vector* centre, const matrix* orientation, const vector* size, gr_mode mode);
bool gr_draw_line_rgb(float x1, float y1, float z1, float x2, float y2, float z2, int r, int g, int b, gr_mode mode);
void gr_draw_axes(const vector* position, const matrix* orientation, float length);
void gr_draw_text_at_point(const vector* point, const char* text, int dx, int dy);
// Clips and projects a polygon of at most GR_MAX_CLIP_PROJECT rotated vertices;
// writes its screen points (x, y pairs) into `out` (room for count + 8 points) and
// answers their number (0 when nothing is visible).
constexpr int GR_MAX_CLIP_PROJECT = 32;
int gr_clip_project_polygon(int count, gr_vertex** vertices, float* out);
bool gr_box_screen_extents(const vector* min, const vector* max, float* x1, float* y1, float* x2, float* y2);

// Further view calls --------------------------------------------------------------------

// The view planes of one object, in the current instance's space (gr_select_planes_for_sphere).
extern gr_view_plane gr_active_planes[GR_MAX_VIEW_PLANES];
extern int32_t gr_num_active_planes;
// Keeps every view plane that a sphere (world centre) is not wholly inside of,
// taken into the current instance's space.
void gr_select_planes_for_sphere(const vector* centre, float radius);
// The user clip plane: given in world space, kept in view space. A normal whose
// length is outside 0.1 .. 1.5 is ignored (the earlier plane stays).
void gr_set_user_clip_plane(const vector* point, const vector* normal);
void gr_clear_user_clip_plane();
// True when the plane is on and the view-space point lies on its cut side (or on it).
bool gr_user_plane_test(const vector* view_point);
// The clip codes of a rotated vertex including GR_CLIP_USER; stored and answered
// (0 without Direct3D).
uint8_t gr_clip_code_with_user_plane(gr_vertex* v);
// dot(direction, unit(eye - point)): how squarely a surface faces the eye.
float gr_view_facing_cosine(const vector* direction, const vector* point);
float gr_inverse_depth_of_distance(float d);
// 255 up to the fade distance, 0 from the far clip on, linear (cut toward zero) between.
int gr_fog_factor(float z);
// As gr_cull_box over the planes whose bit is set in *mask (bit i for plane i); when
// the box is not culled, *mask keeps only the planes the box still crosses.
bool gr_cull_box_masked(const vector* min, const vector* max, uint32_t* mask);
// A box in its own frame (orientation, position) against the view planes.
bool gr_cull_box_local(const matrix* orientation, const vector* position, const vector* min, const vector* max);
// A world plane taken into the frame of (orientation, position).
void plane_to_local(const plane& p, plane* out, const matrix& orientation, const vector& position);
// Copies every view plane (and its kind byte when `kinds` is given); answers the count.
int gr_get_view_planes(plane* planes, uint8_t* kinds);
// Clears bit 0 of each vertex's codes, raises *flag for a vertex beyond the fade
// distance, and ORs / ANDs the codes into the pair.
void gr_mark_beyond_fade(gr_vertex** vertices, int count, gr_clip_codes* codes, uint8_t* flag);
// A switch that is stored and read back, nothing more.
void gr_set_3d_switch(uint8_t on);
uint8_t gr_get_3d_switch();
// Records of four floats sorted so that no record is gr_point_less than the one after it.
bool gr_point_less(const float* a, const float* b, bool use_tolerance);
void gr_shell_sort_points(float (*records)[4], int count, bool use_tolerance);
