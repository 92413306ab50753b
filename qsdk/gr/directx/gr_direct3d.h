// The Direct3D 8 back end of the renderer: the device layer (start-up with the card's
// capability switches, the device information file, the frame, screen reads), the
// view routines, the render-state setter, vertex batching through the one dynamic
// vertex buffer and 16-bit index buffer, the texture manager, the 2D primitives, the
// frustum clipper, 3D objects and the mesh renderer for converted static meshes.
//
// gr_direct3d_install() puts its routines into the graphics front end; a host calls it
// once before gr_init asks for mode 102.
#pragma once

#include "platform/d3d8/d3d8.h"
#include "qsdk/geom/lod_mesh.h"
#include "qsdk/gr/gr_3d.h"
#include "qsdk/gr/gr_device.h"

#include <cstdint>

void gr_direct3d_install();

// Device layer -------------------------------------------------------------------

extern IDirect3D8* gr_direct3d_object;
extern IDirect3DDevice8* gr_direct3d_device;
extern int32_t gr_direct3d_up;
// The window drawn into, the adapter used (0 the default; a start given one of 0 or
// more keeps it) and whether the window mode is a window (1) or the full screen (0).
extern void* gr_direct3d_window;
extern int32_t gr_direct3d_adapter;
extern uint8_t gr_direct3d_windowed;
extern D3DCAPS8 gr_direct3d_caps;
extern D3DADAPTER_IDENTIFIER8 gr_direct3d_identifier;
extern D3DFORMAT gr_direct3d_screen_format;
extern D3DFORMAT gr_direct3d_texture_format;
extern D3DFORMAT gr_direct3d_texture_format_1555;
extern D3DFORMAT gr_direct3d_alpha_texture_format;
extern uint8_t gr_direct3d_bad_guard_band;
extern uint8_t gr_direct3d_w_range;
extern uint8_t gr_direct3d_voodoo2;
extern uint8_t gr_direct3d_voodoo;
extern int32_t gr_direct3d_square_textures;
extern int32_t gr_direct3d_pow2_textures;
extern uint8_t gr_direct3d_multitexture;
extern uint8_t gr_direct3d_modulate2x;
extern uint8_t gr_direct3d_depth_tweak;
extern int32_t gr_direct3d_fog_caps_value;
extern float gr_direct3d_rhw_scale;
extern uint32_t gr_direct3d_lock_flags_restart;
extern uint32_t gr_direct3d_lock_flags_append;
extern D3DPRESENT_PARAMETERS gr_direct3d_present_params;
// The start-up bitmaps: "glograd.tga", "metal_detailmap01.tga",
// "ground_detailmap01.tga", "gray16x16.tga" (-1 when not found).
extern int32_t gr_direct3d_start_bitmaps[4];

void gr_direct3d_start(void* window, bool flag, int adapter, int back_buffer_format);
void gr_direct3d_shutdown();
void gr_direct3d_begin_scene();
void gr_direct3d_end_scene();
void gr_direct3d_present();
void gr_direct3d_window_resized(void* window);
// Copies the w x h rectangle at (x, y) of the back buffer into `buffer` (rows of w
// pixels one after the other). The part outside the back buffer is not read (those
// bytes stay as they are). Answers the bitmap manager's pixel format code, or 0.
int gr_direct3d_read_screen(int x, int y, int w, int h, uint8_t* buffer);
bool gr_direct3d_texture_format_ok(D3DFORMAT format);
void gr_direct3d_set_fog(int n);
bool gr_direct3d_mode_supported(const gr_mode* mode);
// Writes the device file "thd3d.id" in the root folder through the output rule; a
// failure is said once on standard error and changes nothing else.
void gr_direct3d_write_device_info();
const char* gr_direct3d_error_text(HRESULT code);

// View ------------------------------------------------------------------------------

void gr_direct3d_setup_view(const matrix* orientation, const vector* position, float fov, bool clear_depth,
                            bool perspective);
void gr_direct3d_build_view_planes();
// full: the whole view's planes again. Otherwise the four side planes are limited to
// the screen rectangle (x1, y1) - (x2, y2) relative to the clip origin; the near and
// far planes stay. A rectangle without area leaves the view as it is.
void gr_direct3d_clip_view_to_rect(bool full, float x1, float y1, float x2, float y2);
void gr_direct3d_push_instance(const vector* position, const matrix* orientation);
void gr_direct3d_pop_instance();
uint8_t gr_direct3d_clip_code(gr_vertex* v);
uint8_t gr_direct3d_project_vertex(gr_vertex* v);
bool gr_direct3d_is_facing(const plane* p);
bool gr_direct3d_is_point_facing(const vector* normal, const vector* point);
float gr_direct3d_lod_distance(const vector* position);
void gr_direct3d_set_gamma(float gamma);
void gr_direct3d_set_mip_filter(int n);

// Render states ------------------------------------------------------------------------

extern gr_mode gr_direct3d_current_mode;
extern uint8_t gr_direct3d_use_vertex_rgb;
extern uint8_t gr_direct3d_use_vertex_alpha;
void gr_direct3d_set_mode(gr_mode mode);
// Filtering switches and their console handlers (run mode only; help does nothing):
// trilinear flips stage 0's mip filter between linear and point, detail textures flip
// stage 1's mip filter and level-of-detail bias (linear, -1.5 / none, 0). Each reports
// its new state on the console; without a device only the switch changes.
extern uint8_t gr_direct3d_trilinear;        // false at start
extern uint8_t gr_direct3d_detail_textures;  // true at start
void gr_direct3d_toggle_trilinear();
void gr_direct3d_toggle_detail_textures();

// Vertex batching -----------------------------------------------------------------------

constexpr int GR_D3D_MAX_VERTICES = 6000;
constexpr int GR_D3D_MAX_INDICES = 10000;
constexpr int GR_D3D_BATCH_ROOM_VERTICES = 640;
constexpr int GR_D3D_BATCH_ROOM_INDICES = 960;

extern int32_t gr_direct3d_batch_type;                   // D3DPRIMITIVETYPE of the pending batch
extern int32_t gr_direct3d_batch_indices_per_primitive;  // 2 lines, 3 triangles
extern uint8_t gr_direct3d_batch_pending;
extern uint8_t gr_direct3d_batch_suspended;
extern int32_t gr_direct3d_vertices_used, gr_direct3d_indices_used;
extern int32_t gr_direct3d_batch_first_vertex, gr_direct3d_batch_first_index;
extern int32_t gr_direct3d_batch_vertices, gr_direct3d_batch_indices;
extern uint8_t* gr_direct3d_locked_vertices;
extern uint8_t* gr_direct3d_locked_indices;
extern IDirect3DVertexBuffer8* gr_direct3d_vertex_buffer;
extern IDirect3DIndexBuffer8* gr_direct3d_index_buffer;

void gr_direct3d_batch_begin(int type, int indices_per_primitive);
void gr_direct3d_batch_flush();
// Appends a fan over the next `count` vertices (count >= 3).
void gr_direct3d_add_fan_indices(int count);
void gr_direct3d_fill_fan_indices(int count);
float gr_direct3d_depth_from_w(float w);
int gr_direct3d_fog_factor(float z);
int gr_direct3d_float_to_byte(float value);
uint32_t gr_direct3d_float_bits(float value);
// Writes one 40-byte device vertex at `out`.
void gr_direct3d_write_vertex(uint8_t* out, float x, float y, float z, float rhw, uint32_t diffuse, uint32_t specular,
                              float u0, float v0, float u1, float v1);

// Texture manager --------------------------------------------------------------------

void gr_direct3d_texture_init();
void gr_direct3d_texture_shutdown();
bool gr_direct3d_bind_texture(int stage, int bitmap, int tile, float* u_scale, float* v_scale, bool bind);
void gr_direct3d_hold_textures();
void gr_direct3d_release_textures(bool free_all);
void gr_direct3d_pin_texture(int bitmap);
void gr_direct3d_unpin_texture(int bitmap);
void gr_direct3d_bitmap_changed(int bitmap);
bool gr_direct3d_lock(int bitmap, int section, gr_lock_info* lock);
void gr_direct3d_unlock(gr_lock_info* lock);
void gr_direct3d_get_texel(int bitmap, float u, float v, color* out);
int gr_direct3d_tile_count(int bitmap);
bool gr_direct3d_tile_rect(int bitmap, int tile, int* x, int* y, int* w, int* h);
// The bitmap's textures made resident; its first tile's texture (null when none).
IDirect3DTexture8* gr_direct3d_texture_interface(int bitmap);
// The u and v scales of the tile bound to a stage.
void gr_direct3d_stage_scales(int stage, float* u_scale, float* v_scale);
// Textures alive (tiles with a texture) over all slots, for tests.
int gr_direct3d_texture_count();

// 2D primitives -----------------------------------------------------------------------

void gr_direct3d_set_bitmaps_and_mode(gr_mode mode, int bitmap0, int bitmap1);
void gr_direct3d_preload_bitmap(int bitmap);
void gr_direct3d_clear_screen();
void gr_direct3d_clear_depth();
void gr_direct3d_set_viewport();
void gr_direct3d_color_changed();
void gr_direct3d_apply_tint(int* r, int* g, int* b);
void gr_direct3d_draw_bitmap(int bitmap, int x, int y, int w, int h, int sx, int sy, int sw, int sh, bool flip_x,
                             bool flip_y, gr_mode mode);
void gr_direct3d_draw_line_2d(float x1, float y1, float x2, float y2, gr_mode mode);
void gr_direct3d_draw_line_3d(const gr_vertex* a, const gr_vertex* b, gr_mode mode);
void gr_direct3d_draw_polygon(int count, gr_vertex** vertices, int flags, gr_mode mode);

// Frustum clipper ------------------------------------------------------------------------

constexpr int GR_CLIP_POOL_SIZE = 48;
void gr_direct3d_clip_reset_small_pool();
gr_vertex* gr_direct3d_clip_alloc_small();
void gr_direct3d_clip_free_small(gr_vertex* v);
int gr_direct3d_clip_small_in_use();
// Attribute masks.
constexpr int GR_CLIP_UV = 1;
constexpr int GR_CLIP_UV2 = 2;
constexpr int GR_CLIP_RGB = 4;
constexpr int GR_CLIP_ALPHA = 8;
gr_vertex* gr_direct3d_clip_edge(int plane_bit, const gr_vertex* a, const gr_vertex* b, int mask);
// Lists need room for count + 2 entries beyond what they hold; each plane can add
// one vertex, so a list for an n-gon clipped by all seven planes holds n + 9.
int gr_direct3d_clip_to_plane(int plane_bit, gr_vertex** in, gr_vertex** out, int count, gr_clip_codes* codes,
                              int mask);
gr_vertex** gr_direct3d_clip_polygon(gr_vertex** list_a, gr_vertex** list_b, int* count, gr_clip_codes* codes,
                                     int mask);
void gr_direct3d_clip_line(gr_vertex** a, gr_vertex** b, uint8_t or_codes);

// The vertex of the multi-texture face renderers: up to GR_VERTEX_MULTI_PAIRS
// texture-coordinate pairs (pair j is u[j], v[j]).
constexpr int GR_VERTEX_MULTI_PAIRS = 12;
struct gr_vertex_multi {
    vector position;  // view space
    float sx, sy, w;
    uint8_t codes;
    uint8_t flags;  // GR_VERTEX_TEMPORARY for a clipper vertex
    int32_t pair_count;
    float u[GR_VERTEX_MULTI_PAIRS];
    float v[GR_VERTEX_MULTI_PAIRS];
    uint8_t r, g, b, a;
};

// The large pool: 48 gr_vertex_multi temporaries, the last freed handed out first.
void gr_direct3d_clip_reset_large_pool();
gr_vertex_multi* gr_direct3d_clip_alloc_large();
void gr_direct3d_clip_free_large(gr_vertex_multi* v);
int gr_direct3d_clip_large_in_use();
// As the small clipper on large vertices. Masks: GR_CLIP_RGB and GR_CLIP_ALPHA; every
// pair in use (the count taken from the inside vertex, at most 12) is interpolated.
gr_vertex_multi* gr_direct3d_clip_edge_large(int plane_bit, const gr_vertex_multi* a, const gr_vertex_multi* b,
                                             int mask);
int gr_direct3d_clip_to_plane_large(int plane_bit, gr_vertex_multi** in, gr_vertex_multi** out, int count,
                                    gr_clip_codes* codes, int mask);
gr_vertex_multi** gr_direct3d_clip_polygon_large(gr_vertex_multi** list_a, gr_vertex_multi** list_b, int* count,
                                                 gr_clip_codes* codes, int mask);
// Room a clip list needs for a polygon of n vertices: one more per plane and the two
// entries that close the ring. A plane that would add more than one vertex (a
// polygon that is not convex) drops the polygon instead.
constexpr int gr_clip_list_size(int n)
{
    return n + 7 + 2;
}

// 3D objects -----------------------------------------------------------------------------

bool gr_direct3d_draw_line_vertices(gr_vertex* a, gr_vertex* b, gr_mode mode);
bool gr_direct3d_draw_vertex_polygon(int count, gr_vertex** vertices, int flags, gr_mode mode, bool use_depth,
                                     float depth);
bool gr_direct3d_draw_poly_3d(int bitmap, int count, const vector* points, const float* uvs, gr_mode mode, int r,
                              int g, int b, int a);
bool gr_direct3d_draw_billboard(const vector* point, float angle, float radius, gr_mode mode);
bool gr_direct3d_draw_billboard_ex(const vector* point, float angle, float width, float height, gr_mode mode);
bool gr_direct3d_draw_oriented_sprite(const vector* centre, const matrix* orientation, float size, gr_mode mode);
bool gr_direct3d_draw_beam(const vector* p0, const vector* p1, float width, gr_mode mode);
// A beam of `width` from p0 towards p1 drawn as a kite facing the camera, its tip
// beyond p1 (a billboard at p0 when the ends nearly meet). Current colour, bitmap0.
bool gr_direct3d_draw_capped_beam(const vector* p0, const vector* p1, float width, gr_mode mode);
// A camera-facing quad from the nearer end to where the line of sight through the
// farther end meets the nearer end's depth; ends nearer than view depth 0.16 are
// moved out to it, and nothing is drawn when both are.
bool gr_direct3d_draw_capped_beam_near(const vector* p0, const vector* p1, float width, gr_mode mode);
// A screen-space quad from p0 to p1 as wide as each end's projected width, cut to
// max_length pixels when that is above 1; answers the mean view distance of the ends
// (0 when nothing is drawn).
float gr_direct3d_draw_tapered_beam(const vector* p0, float width0, const vector* p1, float width1, gr_mode mode,
                                    float max_length);
// A strip through the chain's points (at most GR_CHAIN_MAX_POINTS), pointed at the
// first, facing the camera, with the chain's bitmap on stage 0.
bool gr_direct3d_draw_chain(const gr_chain* chain, gr_mode mode);
bool gr_direct3d_draw_cylinder(const vector* position, const matrix* orientation, float radius, float height,
                               gr_mode mode);
bool gr_direct3d_draw_cone(const vector* apex, const matrix* orientation, float radius, float length, gr_mode mode);
bool gr_direct3d_draw_sphere(const vector* centre, float radius, gr_mode mode);
void gr_direct3d_draw_arrow(float x1, float y1, float z1, float x2, float y2, float z2, int r, int g, int b);
void gr_direct3d_draw_line_mid_arrow(float x1, float y1, float z1, float x2, float y2, float z2, int r, int g, int b);
void gr_direct3d_draw_quad_3d(const vector* p0, const vector* p1, const vector* p2, const vector* p3);

// Further device and view calls ------------------------------------------------------------

// Every size is available (the back buffer follows the screen record).
bool gr_direct3d_mode_available(int w, int h, int bits_per_pixel);
// A viewport over the whole screen, one pixel smaller each way with `inset`.
void gr_direct3d_full_viewport(bool inset);
// Shift (trailing zero bits), bit count and 255 / (mask shifted down) of the red,
// green and blue masks of a pixel format, kept in gr_direct3d_channel_masks.
struct gr_direct3d_channel_mask {
    int32_t shift = 0, bits = 0;
    float scale = 0.0f;
};
extern gr_direct3d_channel_mask gr_direct3d_channel_masks[3];
void gr_direct3d_mask_shifts(uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask);
// Trilinear filtering on and off (the mip filter of stage 0, through the front end).
void gr_direct3d_trilinear_on();
void gr_direct3d_trilinear_off();
// Bump mapping is never available: both answer false.
bool gr_direct3d_bump_supported();
bool gr_direct3d_set_bump_matrix(float scale, float offset, float m00, float m01, float m10, float m11);
// The depth bias is only recorded by the front end: nothing here.
void gr_direct3d_set_depth_bias(int n);
float gr_direct3d_depth_of_vertex(const gr_vertex* v);
float gr_direct3d_depth_from_w2(float ignored, float w);
void gr_direct3d_rotate_points(gr_vertex* out, const vector* points, int count);
void gr_direct3d_rotate_vector(vector* out, const vector* in);
bool gr_direct3d_project_point(const vector* point, float* sx, float* sy);
bool gr_direct3d_draw_line_points(const vector* p0, const vector* p1, gr_mode mode);

// Character drawing, triangle by triangle -----------------------------------------------

struct character_instance;
struct base_character;
struct submesh;

constexpr uint8_t GR_CHARACTER_FLAT = 1;              // the whole mesh flat, as an overlay
constexpr uint8_t GR_CHARACTER_FIXED_COLOUR = 2;      // the record's colour instead of lighting
constexpr uint8_t GR_CHARACTER_HALF_TRANSPARENT = 8;  // the flat overlay half transparent
constexpr uint8_t GR_CHARACTER_EDGES = 0x20;          // the edges of each triangle too
constexpr uint8_t GR_CHARACTER_LIGHT_AT_POSITION = 0x40;
constexpr int GR_CHARACTER_MAX_NORMALS = 16384;

struct gr_character_params {
    uint8_t flags = 0;
    float light_scale = 1.0f;
    uint8_t alpha = 255;
    uint8_t colour_r = 255, colour_g = 255, colour_b = 255;
    color edge_colour{ 0, 0, 0, 255 };
};

// Skins the instance's first mesh and draws it. A mesh with more vertices than the
// shared vertex pool or more normals than GR_CHARACTER_MAX_NORMALS is counted in
// gr_direct3d_characters_refused and not drawn.
void gr_direct3d_render_character(character_instance* instance, base_character* character, const vector* position,
                                  const matrix* orientation, const gr_character_params* params);
// Positions and normals may be null: the submesh's own are taken.
void gr_direct3d_render_character_submesh(character_instance* instance, const submesh* sub, const vector* position,
                                          const matrix* orientation, const gr_character_params* params,
                                          const vector* positions, const vector* normals);
extern int32_t gr_direct3d_characters_refused;

// Effect drawing -------------------------------------------------------------------------

// Effect triangles not drawn because their mesh has more vertices than the vertex pool.
extern int32_t gr_direct3d_effect_triangles_refused;
void gr_direct3d_render_fx_mesh(fx_mesh_instance* instance, float frame);
void gr_direct3d_render_fx_mesh_billboards(fx_mesh_instance* instance, float frame);
void gr_direct3d_render_fx_billboard(fx_mesh_instance* instance);
void gr_direct3d_render_particle(fx_particle_emitter_instance* instance, int index, float frame);

struct fx_face;
// The normal of an effect triangle from the positions its vertices index, normalised;
// kept while flag bit 0 says it is valid.
void gr_direct3d_triangle_normal(fx_face* triangle, const vector* positions);
// Rotates the triangle's corners (once per draw), and when it is in view and faces
// the eye, queues it for the sorted draw: by material, farthest first.
void gr_direct3d_effect_triangle(fx_face* triangle, const vector* positions, fx_mesh_instance* instance);

// A lightning element: up to four strands from a start point through further points
// to an end point, drawn as lines without a bitmap or as a textured strip with one.
constexpr uint32_t GR_LIGHTNING_FADE_SHORT = 2;  // strands of little life fade out
constexpr uint32_t GR_LIGHTNING_ADDITIVE = 4;
constexpr int GR_LIGHTNING_STRANDS = 4;
struct gr_lightning_strand {
    float life = 0.0f;
    vector start{ 0, 0, 0 }, end{ 0, 0, 0 };
    const vector* points = nullptr;  // the further points in between
    int32_t point_count = 0;
};
struct gr_lightning {
    int32_t bitmap = -1;
    uint32_t flags = 0;
    color colour{ 255, 255, 255, 255 };
    float width = 1.0f;
    gr_lightning_strand strands[GR_LIGHTNING_STRANDS];
};
// The two points across a strand at `point` for a direction and width; `extra` is the
// caller's value handed through. Null: point +- unit(direction x unit(eye - point))
// x width / 2, as the chain drawing does.
using gr_lightning_edge_fn = void (*)(void* extra, const vector* direction, const vector* point, float width,
                                      vector* a, vector* b);
extern gr_lightning_edge_fn gr_direct3d_lightning_edges;
// steady: the same brightness (0.5) and width (0.75) every draw, else random ones.
void gr_direct3d_render_fx_lightning(const gr_lightning* record, void* extra, bool steady);
// A box element: 8 local corners, 12 textured triangles, placed by its position and
// orientation; and a plane element: one textured quad.
struct gr_fx_box {
    int32_t bitmap = -1;
    vector position{ 0, 0, 0 };
    matrix orientation{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    vector corners[8];
    struct corner_ref {
        int32_t corner;
        float u, v;
    } triangles[12][3];
};
struct gr_fx_plane {
    int32_t bitmap = -1;
    vector position{ 0, 0, 0 };
    matrix orientation{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    color colour{ 255, 255, 255, 255 };
    struct corner {
        vector point;
        float u, v;
    } corners[4];
};
void gr_direct3d_render_fx_box(const gr_fx_box* record, uint8_t alpha);
void gr_direct3d_render_fx_plane(const gr_fx_plane* record);
// The front end's entries (nothing unless Direct3D is up).
void gr_render_fx_lightning(const gr_lightning* record, void* extra, bool steady);
void gr_render_fx_box(const gr_fx_box* record, uint8_t alpha);
void gr_render_fx_plane(const gr_fx_plane* record);
bool gr_direct3d_draw_billboard_vertex(gr_vertex* vertex, float angle, float radius, gr_mode mode);
bool gr_direct3d_draw_billboard_ex_vertex(gr_vertex* vertex, float angle, float width, float height, gr_mode mode);

// Room renderer ----------------------------------------------------------------------------

struct g_solid;
struct g_room;

// Draws the compiled rooms in list order (compiling a room that has no compiled data
// or whose data is out of date). A room of more than 8000 vertices is counted in
// gr_direct3d_rooms_refused and not drawn.
void gr_direct3d_render_rooms(g_solid* solid, g_room** rooms, int count);
extern int32_t gr_direct3d_rooms_refused;
// When set, sees every draw of the room renderer before it goes to the device: the
// vertices written (device layout, D3D8_VERTEX_SIZE bytes each) and the 16-bit
// triangle-list indices, which count from first_vertex. Benchmarks record frames so.
extern void (*gr_direct3d_rooms_observer)(const uint8_t* vertices, int vertex_count, const uint8_t* indices,
                                          int index_count, int first_vertex);
// round(clamp(255 - z x fog scale, 0, 255)).
int gr_direct3d_fog_from_depth(float z, float fog_scale);
// The front end's entry of the level geometry: the room renderer while Direct3D is up.
void gr_render_rooms(g_solid* solid, g_room** rooms, int count);
// Puts the renderer's level drawing calls into the level geometry's table
// (gr_direct3d_install does).
void gr_direct3d_install_level_calls();

// Solids face by face ---------------------------------------------------------------------

struct g_face;

// Every facing face of the solid (see-through faces after the rest), with its
// lightmap, decals and dynamic-light splats; `outline` adds a black outline per face.
void gr_direct3d_render_solid(g_solid* solid, const vector* position, const matrix* orientation, bool outline);
bool gr_direct3d_render_solid_face(g_solid* solid, g_face* face, bool outline);
// The face in the current colour; `codes` is the OR of its corners' clip codes.
bool gr_direct3d_render_face(g_solid* solid, g_face* face, gr_mode mode, int bitmap, uint8_t codes);
// The face with its lightmap, then a pass per face decal (flag bit 21) and per dynamic
// light touching it (flag bit 18, at most four); only while the editor switch is on.
bool gr_direct3d_render_lightmapped_face(g_solid* solid, g_face* face, gr_mode mode, int bitmap, int lightmap,
                                         uint8_t codes);
// A list of faces in the current colour, blended when either flag is set.
void gr_direct3d_render_faces(g_solid* solid, g_room* ignored, int count, g_face** faces, bool alpha1, bool alpha2);
// The facing faces sorted into an opaque and a see-through list (16384 each; more
// are counted in gr_direct3d_faces_refused), each drawn as one pass.
void gr_direct3d_render_solid_batched(g_solid* solid, const vector* position, const matrix* orientation,
                                      bool ignored);
// Faces not drawn: more corners than the face paths hold, or beyond a full list.
extern int32_t gr_direct3d_faces_refused;
// Projects the face's corners (each vertex once per draw of the solid) to their view
// positions and clip codes; answers the corner count, the AND of the codes in *and_codes
// and their OR in *or_codes.
int gr_direct3d_project_face(g_solid* solid, g_face* face, uint8_t* and_codes, uint8_t* or_codes);
// The front end's entries (nothing unless Direct3D is up).
void gr_render_solid(g_solid* solid, const vector* position, const matrix* orientation, uint32_t outline);
void gr_render_faces(g_solid* solid, g_room* room, int count, g_face** faces, int alpha1, int alpha2);
bool gr_render_face_with_lights(g_solid* solid, g_face* face, gr_mode mode, int bitmap, int lightmap,
                                uint8_t codes);
void gr_render_solid_batched(g_solid* solid, const vector* position, const matrix* orientation, bool ignored);

// Solid views and face debug drawing ----------------------------------------------------------

// The solid's own faces and its rooms' (255 rooms at most), textured without lightmaps;
// see-through faces (256 at most) after the rest, farthest first.
void gr_direct3d_render_solid_rooms(g_solid* solid);
// The same drawing of a room's faces and those of its linked rooms: the sky room of
// the level's frame (the level's offset and sky rotation place the corners). The
// front end's gr_render_solid_lit, which the level's frame calls.
void gr_direct3d_render_room_lit(g_room* room);
void gr_render_solid_lit(g_room* room);
// Every face lit per vertex (the normal summed over the faces at the vertex), the
// light colour unscaled.
void gr_direct3d_render_solid_vertex_lit(g_solid* solid, int ignored1, int ignored2, int ignored3, int ignored4,
                                         const vector* position, const matrix* orientation, uint8_t alpha);
// Flat colours with outlines under the grey or room-colour switch, else the lightmap
// (or texture) view under the no-lightmaps or lightmap-view switch, else nothing.
void gr_direct3d_render_faces_debug(g_solid* solid, g_room* room, int count, g_face** faces);
void gr_direct3d_render_faces_flat_debug(g_solid* solid, g_room* room, int count, g_face** faces);
void gr_direct3d_render_faces_lightmap_debug(g_solid* solid, g_room* room, int count, g_face** faces);
// Answers the corners outlined (25 at most).
int gr_direct3d_draw_face_outline(g_solid* solid, g_face* face);
void gr_direct3d_draw_solid_outlines(g_solid* solid);
uint8_t gr_direct3d_draw_face_highlight(g_face* face);
void gr_draw_solid_outlines(g_solid* solid);
void gr_draw_face_outline(g_solid* solid, g_face* face);
void gr_draw_face_highlight(g_face* face);

// Batched face lists --------------------------------------------------------------------

constexpr int GR_FACE_BATCHES = 100;
constexpr int GR_FACE_BATCH_INDICES = 6000;
// Triangles of one bitmap pair, render-state word and layer: 4 lightmap alone
// (single-stage cards), 3 surface, 2 face decals, 1 decals with polygons of their own,
// 0 dynamic-light splats. Layers are drawn from the highest down to 0.
struct face_batch {
    int32_t bitmap_a = -1, bitmap_b = -1;
    gr_mode mode;
    int32_t index_count = 0;
    int32_t layer = 0;
    face_batch();
};
// The table: kept after a list is drawn (for tests); emptied when a list starts.
extern face_batch gr_direct3d_face_batches[GR_FACE_BATCHES];
extern int32_t gr_direct3d_face_batch_count;
// Draws faces already found visible and facing: `first` blends the surface, `second`
// marks see-through faces (alpha-tested, one pass on any card).
void gr_direct3d_render_faces_batched(g_solid* solid, g_room* ignored, int count, g_face** faces, bool first,
                                      bool second);
// Appends a polygon of n device vertices as a fan to a batch of its keys (the cached
// number first); a polygon that finds no batch when all 100 are open is dropped.
void gr_direct3d_face_batch_add(int* cache, const uint8_t* vertices, int n, int bitmap_a, int bitmap_b, gr_mode mode,
                                int layer);
// Draws every batch that holds indices, layer by layer (the table stays).
void gr_direct3d_face_batch_flush();
void gr_render_faces_batched(g_solid* solid, g_room* room, int count, g_face** faces, int first, int second);

// Mesh renderer ----------------------------------------------------------------------------

constexpr uint32_t MESH_RENDER_FLAT = 1;
constexpr uint32_t MESH_RENDER_KEEP_COLOR = 2;
constexpr uint32_t MESH_RENDER_GLOW = 8;
constexpr uint32_t MESH_RENDER_KEEP_AMBIENT = 0x80;
constexpr uint32_t MESH_RENDER_CROSSES_VIEW = 0x100;
constexpr uint32_t MESH_RENDER_FLAT_DYNAMIC = 0x400;
constexpr int GR_MESH_MAX_CHUNK_VERTICES = 8000;

struct mesh_render_info {
    uint32_t flags = 0;
    uint8_t alpha = 255;
    color colour{ 255, 255, 255, 255 };
    const int32_t* textures = nullptr;          // bitmap per material number, or null
    const uint8_t* const* prelit = nullptr;     // per level: r, g, b per vertex, or null
    int32_t overlay0 = -1, overlay1 = -1;
    uint8_t ambient_r = 0, ambient_g = 0, ambient_b = 0;
    matrix light_frame{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
};

bool gr_direct3d_set_mesh_fixed_light(bool on);
// Draws one converted mesh block of a static mesh. The level of detail follows the view distance.
void gr_direct3d_render_lod_mesh(const lod_mesh* mesh, const vector* position, const matrix* orientation,
                                 mesh_render_info* info);
// The same for a character: the instance's skinning matrices are refreshed (on a
// lower level only every second draw while fast animations are on) and the level is
// skinned here, level 0 with the morph of the first active motion that has one.
void gr_direct3d_render_lod_mesh(const lod_mesh* mesh, const vector* position, const matrix* orientation,
                                 character_instance* instance, mesh_render_info* info);
// One level, its texture table the record's (bitmap per texture of the level) or the
// level's own bitmaps.
void gr_direct3d_render_static_lod(const lod_mesh* mesh, const lod_level* level, const vector* position,
                                   const matrix* orientation, int level_number, mesh_render_info* info);
void gr_direct3d_render_skinned_lod(const lod_mesh* mesh, const lod_level* level, const vector* position,
                                    const matrix* orientation, character_instance* instance, int level_number,
                                    mesh_render_info* info);
// The chunk's positions with the slot's motion morph applied at the slot's time,
// through the chunk's source-vertex map; false (nothing morphed) without a map.
bool gr_direct3d_morph_chunk(const lod_level* level, int chunk_index, character_instance* instance, int slot);
// Render chunks not drawn because they hold more vertices than the work arrays
// (GR_MESH_MAX_CHUNK_VERTICES); a chunk that is only larger than the shared buffers
// is drawn in several batches.
extern int32_t gr_direct3d_mesh_chunks_refused;
// Fills the key, fill and dynamic light records and the ambient term for a mesh at
// the position; the dynamic light is the nearest dynamic one of the level's
// relevant-light list whose sphere holds the position.
void gr_direct3d_setup_mesh_lights(const mesh_render_info* info, const vector* position, const matrix* orientation);
// One vertex lit from the light records: ambient plus each light's colour times the
// clamped cosine, each channel held to 255 and rounded.
void gr_direct3d_light_mesh_vertex(const mesh_render_info* info, uint8_t out[3], const vector* normal);
// The light records of the last set-up (key, fill, dynamic), for tests.
void gr_direct3d_mesh_light_state(vector* directions, vector* colours, vector* ambient);
// The level that the dispatcher picks for a view distance (exposed for tests).
int gr_direct3d_pick_lod(const lod_mesh* mesh, float distance);
