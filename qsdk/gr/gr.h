// The graphics front end: the one door through which the engine reaches the screen.
// Without a renderer (the converter and the tools never start one) the setters only
// record their values and every other call does nothing.
#pragma once

#include "qsdk/bmpman/bm_hooks.h"
#include "qsdk/parse/color.h"
#include "qsdk/math/math_util.h"
#include "qsdk/gr/gr_mode.h"

#include <cstdint>

// Renderer modes of gr_display.mode. Any value other than these behaves like none.
constexpr int GR_NONE = 0;
constexpr int GR_DIRECT3D = 102;
constexpr int GR_NO_BACKEND = 104;  // the front end runs, nothing is drawn
constexpr int GR_DIRECT3D_REQUEST = 106;  // asked of gr_init; becomes GR_DIRECT3D

// Window modes.
constexpr int GR_WINDOWED = 200;
constexpr int GR_FULL_SCREEN = 201;
constexpr int GR_CALLER_WINDOW = 202;


// gr_lock_info and the lock modes GR_LOCK_* live with the bitmap manager's renderer
// hooks (qsdk/bmpman/bm_hooks.h), which this front end installs at program start.

// The one screen record.
struct display_info {
    int32_t signature;      // stamped by each gr_init from a running counter
    int32_t max_w, max_h;   // screen size in pixels
    int32_t mode;           // GR_NONE, GR_DIRECT3D, GR_NO_BACKEND
    int32_t window_mode;
    uint8_t dual_head;
    float aspect;
    int32_t bits_per_pixel, bytes_per_pixel;
    int32_t user_word;
    int32_t clip_x, clip_y;  // screen position of the clip origin
    int32_t clip_w, clip_h;
    int32_t texture_max_w, texture_max_h;  // largest texture of the device; 0 without one
    // The clip rectangle relative to the clip origin, inclusive on all four sides.
    int32_t clip_left, clip_right, clip_top, clip_bottom;
    ::color color;  // the current drawing colour
    int32_t bitmap0, bitmap1;  // texture stages 0 and 1 of the next drawing call, -1 none
    uint8_t fog_on;
    ::color fog_color;  // its alpha is always 255
    float fog_near, fog_far, fog_scale;
    uint8_t tint_on;
    float tint_r, tint_g, tint_b;
    uint8_t user_flag;
    int32_t depth_bias;  // 0 to 16
    int32_t depth_kind;  // 0 z-buffer, 1 w-buffer
};

extern display_info gr_display;

// Gamma curve: gr_gamma, gr_gamma_percent (gamma x 100 cut toward zero) and the
// 256-entry ramp of values 0 to 255 that colour values are looked up in.
extern float gr_gamma;
extern int32_t gr_gamma_percent;
extern int32_t gr_gamma_ramp[256];

// The frame timer's millisecond total: the clock of the bitmap manager's animations.
// It stands still unless a host program's frame loop advances it.
extern int32_t frametime_total_ms;

// Called by the fatal error box before it shows its message; nothing to do here.
void gr_before_error_box();

// gr_clamp_float lives on the math floor (qsdk/math/math_util.h).

// Mode ----------------------------------------------------------------------------

// Puts a non-zero renderer mode aside and sets none: every call then behaves as
// without a renderer. A second call keeps the first mode.
void gr_suspend();
// Restores the mode put aside and presents.
void gr_resume();

int gr_display_width();
int gr_display_height();
int gr_get_mode();
int gr_get_depth_kind();
float gr_get_aspect();
void gr_set_aspect(float aspect);
void gr_set_user_flag(uint8_t flag);
// Clip origin and size.
void gr_get_clip_rect(int* x, int* y, int* w, int* h);
int gr_get_clip_width();
int gr_get_clip_height();
// Writes 0 to both outputs.
void gr_zero_pair_query(int* a, int* b);

// Setters: they record in every mode --------------------------------------------

// Clip origin (x, y) and a w x h rectangle, kept on the screen in absolute terms.
void gr_set_clip_rect(int x, int y, int w, int h);
void gr_clip_whole_screen();
// Stores the colour (each value cut to a byte); nothing when it is the current one.
void gr_set_draw_color(int r, int g, int b, int a);
void gr_set_draw_color_rec(const color* c);
// Changes only the alpha of the current colour.
void gr_set_draw_alpha(int a);
// The bitmaps of texture stages 0 and 1 (-1 none).
void gr_select_bitmaps(int bitmap0, int bitmap1);
// Stores the switch and, only when on, the three components.
void gr_set_tint(bool on, float r, float g, float b);
// Clamps to 0 .. 16 and stores.
void gr_set_depth_bias(int bias);
// Stores the switch; with a renderer, clears the depth buffer when on.
void gr_clear_depth(bool on);
// The switch last given to gr_clear_depth.
bool gr_get_clear_depth();
// Clamps gamma to 0.7 .. 2.2 and rebuilds gr_gamma, gr_gamma_percent and the ramp.
void gr_set_gamma_level(float gamma);
// Changes the screen size with a renderer; false (nothing stored) without one.
bool gr_set_screen_res(int w, int h, int bits_per_pixel);

// Frame calls ----------------------------------------------------------------------

// Resets the clip to the whole screen (and presents with a renderer).
void gr_present();
// Clears the clip rectangle to the current colour with a renderer; nothing without.
void gr_clear_screen();
// Whether the device can draw a render-state word: true with no back end (104),
// false without a renderer.
bool gr_mode_supported(const gr_mode* mode);
// Bump mapping through the back end (which never offers it); false in every other mode.
bool gr_bump_env_supported();
bool gr_set_bump_env(float l_scale, float l_offset, float m00, float m01, float m10, float m11);

// Texture and lock calls: they reach the texture manager only with a renderer ------

// Creates the bitmap's textures when missing, without binding them.
void gr_preload_bitmap(int bitmap);
// Marks the bitmap's textures for rebuilding.
void gr_bitmap_changed(int bitmap);
// Sets the bitmap manager's mip-chain flag (in every mode), so that Targa bitmaps
// loaded until gr_release_textures get mip chains.
void gr_hold_textures();
// Clears the bitmap manager's mip-chain flag (in every mode).
void gr_release_textures(bool free_all);
void gr_pin_texture(int bitmap);
void gr_unpin_texture(int bitmap);
// Stores `mode` into the lock record, then locks one texture section of a bitmap;
// without a renderer answers false and fills nothing else.
bool gr_lock(int bitmap, int section, gr_lock_info* lock, int mode);
void gr_unlock(gr_lock_info* lock);
// True for lock modes 0 and 1 / 2 and 1.
bool gr_lock_reads(const gr_lock_info* lock);
bool gr_lock_writes(const gr_lock_info* lock);
// The texel at (u, v) of a bitmap; opaque white without a renderer.
void gr_get_texel(int bitmap, float u, float v, color* out);
// 0 point, 1 linear mip filtering; nothing without a renderer.
void gr_set_mip_filter(int filter);

// 2D drawing -----------------------------------------------------------------------

// Draws a whole bitmap at (x, y), relative to the clip origin; nothing without a
// renderer.
void gr_draw_bitmap(int bitmap, int x, int y, gr_mode mode);
