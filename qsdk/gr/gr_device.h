// The front end's device road: bringing the renderer up and down, the back end's
// entry points (installed by the Direct3D back end, which stands above this floor),
// the 2D drawing calls, screenshots and the frame timer.
//
// Every call here that needs a device tests the renderer mode and reaches the back end
// only in GR_DIRECT3D; in every other mode it does nothing and answers 0 or false.
#pragma once

#include "qsdk/gr/gr.h"
#include "qsdk/gr/gr_view.h"

#include <cstdint>

struct gr_chain;
struct fx_mesh_instance;
struct fx_particle_emitter_instance;

// The back end's routines that the front end calls. The Direct3D back end fills one
// and installs it (gr_direct3d_install) before gr_init asks for a device.
struct gr_backend {
    void (*start)(void* window, bool flag, int adapter, int back_buffer_format);
    void (*shutdown)();
    void (*window_resized)(void* window);
    void (*present)();
    void (*clear_screen)();
    void (*clear_depth)();
    void (*set_viewport)();
    void (*color_changed)();
    void (*set_gamma)(float gamma);
    void (*set_fog)(int n);
    void (*set_mip_filter)(int n);
    bool (*mode_supported)(const gr_mode* mode);
    void (*preload_bitmap)(int bitmap);
    void (*bitmap_changed)(int bitmap);
    void (*hold_textures)();
    void (*release_textures)(bool free_all);
    void (*pin_texture)(int bitmap);
    void (*unpin_texture)(int bitmap);
    bool (*lock)(int bitmap, int section, gr_lock_info* lock);
    void (*unlock)(gr_lock_info* lock);
    void (*get_texel)(int bitmap, float u, float v, color* out);
    int (*read_screen)(int x, int y, int w, int h, uint8_t* buffer);
    void (*batch_flush)();
    int (*tile_count)(int bitmap);
    void (*draw_bitmap)(int bitmap, int x, int y, int w, int h, int sx, int sy, int sw, int sh, bool flip_x,
                        bool flip_y, gr_mode mode);
    void (*draw_line_2d)(float x1, float y1, float x2, float y2, gr_mode mode);
    void (*draw_polygon)(int count, gr_vertex** vertices, int flags, gr_mode mode);
    void (*setup_view)(const matrix* orientation, const vector* position, float fov, bool clear_depth,
                       bool perspective);
    void (*build_view_planes)();
    void (*clip_view_to_rect)(bool full, float x1, float y1, float x2, float y2);
    void (*push_instance)(const vector* position, const matrix* orientation);
    void (*pop_instance)();
    uint8_t (*clip_code)(gr_vertex* v);
    uint8_t (*project_vertex)(gr_vertex* v);
    bool (*is_facing)(const plane* p);
    bool (*is_point_facing)(const vector* normal, const vector* point);
    float (*lod_distance)(const vector* position);
    bool (*draw_line_vertices)(gr_vertex* a, gr_vertex* b, gr_mode mode);
    bool (*draw_vertex_polygon)(int count, gr_vertex** vertices, int flags, gr_mode mode, bool use_depth,
                                float depth);
    bool (*draw_poly_3d)(int bitmap, int count, const vector* points, const float* uvs, gr_mode mode, int r, int g,
                         int b, int a);
    bool (*draw_billboard)(const vector* point, float angle, float radius, gr_mode mode);
    bool (*draw_billboard_ex)(const vector* point, float angle, float width, float height, gr_mode mode);
    bool (*draw_oriented_sprite)(const vector* centre, const matrix* orientation, float size, gr_mode mode);
    bool (*draw_beam)(const vector* p0, const vector* p1, float width, gr_mode mode);
    bool (*draw_cylinder)(const vector* position, const matrix* orientation, float radius, float height,
                          gr_mode mode);
    bool (*draw_cone)(const vector* apex, const matrix* orientation, float radius, float length, gr_mode mode);
    bool (*draw_sphere)(const vector* centre, float radius, gr_mode mode);
    void (*draw_arrow)(float x1, float y1, float z1, float x2, float y2, float z2, int r, int g, int b);
    void (*draw_line_mid_arrow)(float x1, float y1, float z1, float x2, float y2, float z2, int r, int g, int b);
    void (*draw_quad_3d)(const vector* p0, const vector* p1, const vector* p2, const vector* p3);
    // The frustum clipper (small pool) for the front end's polygon projection.
    gr_vertex** (*clip_polygon)(gr_vertex** list_a, gr_vertex** list_b, int* count, gr_clip_codes* codes, int mask);
    void (*clip_free)(gr_vertex* v);
    bool (*draw_capped_beam)(const vector* p0, const vector* p1, float width, gr_mode mode);
    bool (*draw_capped_beam_near)(const vector* p0, const vector* p1, float width, gr_mode mode);
    float (*draw_tapered_beam)(const vector* p0, float width0, const vector* p1, float width1, gr_mode mode,
                               float max_length);
    bool (*draw_chain)(const gr_chain* chain, gr_mode mode);
    bool (*mode_available)(int w, int h, int bits_per_pixel);
    bool (*bump_supported)();
    bool (*set_bump_matrix)(float scale, float offset, float m00, float m01, float m10, float m11);
    void (*rotate_points)(gr_vertex* out, const vector* points, int count);
    void (*rotate_vector)(vector* out, const vector* in);
    bool (*project_point)(const vector* point, float* sx, float* sy);
    void (*render_fx_mesh)(fx_mesh_instance* instance, float frame);
    void (*render_fx_mesh_billboards)(fx_mesh_instance* instance, float frame);
    void (*render_fx_billboard)(fx_mesh_instance* instance);
    void (*render_particle)(fx_particle_emitter_instance* instance, int index, float frame);
};

// The installed back end, null until one is installed.
extern const gr_backend* gr_direct3d_backend;
void gr_install_backend(const gr_backend* backend);

// True when the renderer mode is Direct3D and a back end is installed.
bool gr_direct3d_active();

// Start and stop ----------------------------------------------------------------------

// Brings the renderer up (a second call starts afresh: a device already up is shut
// down first). Always answers 0; a requested 106 becomes 102. Window modes other
// than 200, 201 and 202 end the program. `window` may point at a d3d8_window giving
// the windowed size.
int gr_init(int width, int height, int bits_per_pixel, int mode, int window_mode, void* window, int user_word,
            uint8_t user_flag, int adapter, int back_buffer_format);
// Shuts the device down (Direct3D) and frees every loaded font; the mode stays.
void gr_shutdown();
// The mode that gr_resume restores (gr_init sets the mode it chose).
void gr_resume_mode_set(int mode);
void gr_window_resized(void* window);
// Set from the registry value "Fast Animations" by gr_init; true before.
extern uint8_t gr_fast_animations;

// Fog: colour (alpha 255) and switch always; near, far and the scale only when on
// with 0 <= near <= far. Answers the switch / fills the outputs.
void gr_set_fog_params(bool on, int r, int g, int b, float near_distance, float far_distance);
bool gr_get_fog_params(int* r, int* g, int* b, float* near_distance, float* far_distance);

// 2D drawing (coordinates relative to the clip origin) -------------------------------

// The whole bitmap at (x, y) (the body of gr_draw_bitmap).
void gr_draw_bitmap_whole(int bitmap, int x, int y, gr_mode mode);
void gr_draw_bitmap_section(int bitmap, int x, int y, int w, int h, int sx, int sy, gr_mode mode);
void gr_draw_bitmap_ex(int bitmap, int x, int y, int w, int h, int sx, int sy, int sw, int sh, bool flip_x,
                       bool flip_y, gr_mode mode);
void gr_draw_bitmap_stretched(int bitmap, int x, int y, int w, int h, int left, int top, int right, int bottom,
                              gr_mode mode);
void gr_draw_bitmap_rotated(int bitmap, float cx, float cy, float scale, float angle, gr_mode mode);
void gr_draw_line(float x1, float y1, float x2, float y2, gr_mode mode);
void gr_draw_circle(int x, int y, int r, gr_mode mode);
void gr_fill_rect(int x, int y, int w, int h, gr_mode mode);
void gr_draw_rect(int x, int y, int w, int h);
// Screen polygon of projected vertices; flags: 1 texture coordinates, 4 vertex
// colours, 8 vertex alpha. Fewer than 3 points draw nothing.
void gr_draw_polygon(int count, gr_vertex** vertices, int flags, gr_mode mode);

// Screen and bitmap copies -----------------------------------------------------------

// Copies a rectangle of the back buffer (cut to the screen; w x h of the buffer stay
// the caller's size, pixels outside the screen are left as they are) and answers its
// pixel format code, or 0 without a renderer.
int gr_read_screen(int x, int y, int w, int h, uint8_t* buffer);
// Writes the clip rectangle of the screen as "<name>.tga" (run-length, 24-bit) or
// "<name>.jpg". Answers false when nothing was written (no renderer, no memory, a
// name too long, a failed write); errno then holds the system's reason for a failed
// write, and 0 for the others.
bool gr_save_screenshot(const char* name, bool as_jpeg, int path_id);
bool gr_write_screenshot(const uint8_t* pixels, int format, int w, int h, const char* name, bool as_jpeg,
                         int path_id);
void gr_copy_screen_to_bitmap(int x, int y, int w, int h, int bitmap);
void gr_copy_bitmap_rect(int dst_x, int dst_y, int dst_bitmap, int src_x, int src_y, int w, int h, int src_bitmap);

// Frame timer --------------------------------------------------------------------------

extern float frametime;
extern float frametime_raw;
extern float frametime_fps;
extern int32_t frametime_frame_count;
void frametime_update();
void frametime_reset();
// Ignored (the old value kept) unless it is a finite number above 0.
void frametime_set_scale(float scale);
float frametime_get_scale();
void frametime_set_limits(float a, float b);
// Writes each limit through its pointer when the pointer is not null.
void frametime_get_limits(float* min, float* max);
void frametime_unlimit();
void frametime_restore_limits();
void frametime_pause();
void frametime_resume();
void frametime_hold_total();
void frametime_release_total();
int frametime_get_min_max(float* min, float* max);

// Console ------------------------------------------------------------------------------

// The console's panel over the 3D view: slides by the frame time, then the background,
// the prompt lines with the blinking cursor and the scroll-back in the default font.
// gr_init installs it as the console's panel drawer.
void console_draw_3d();
// One line of console text at (x, y) of the clip area in the colour (null: the
// console's text colour), with the default font and gr_mode_text.
void console_draw_line(int x, int y, const char* text, const color* c);
// Console handlers (no command record names them; a program registers them under names
// of its own). wfar <float>: sets gr_wfar until the next view set-up and rebuilds the
// view planes. screen_res w h [bits per pixel]: gr_set_screen_res, reported.
void gr_wfar_command();
void gr_screen_res_command();
