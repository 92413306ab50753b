// The graphics front end (one header, qsdk/gr/gr.h, and one file per group of calls):
// the screen record, mode, setters and frame calls here; textures and locks in
// gr_texture.cpp, 2D drawing in gr_draw.cpp and gr_2d.cpp, start-up in gr_start.cpp,
// the 3D view in gr_3d.cpp, the frame timer in gr_frametime.cpp, fonts in gr_font.cpp;
// at the end of this file, the hooks it installs for the lower floors. Every call that
// needs a device tests the renderer mode and reaches the Direct3D back end only in
// GR_DIRECT3D, through the routines the back end installs (gr_device.h); in every
// other mode it takes its no-renderer road.
#include "qsdk/gr/gr.h"
#include "qsdk/gr/gr_device.h"
#include "qsdk/gr/gr_font.h"

#include "qsdk/bmpman/bm_hooks.h"
#include "qsdk/os/os.h"
#include "qsdk/parse/text.h"

#include <cmath>

display_info gr_display;
float gr_gamma = 1.0f;
int32_t gr_gamma_percent = 100;
int32_t gr_gamma_ramp[256];
int32_t frametime_total_ms = 0;

namespace {

int gr_saved_mode = GR_NONE;
bool gr_depth_clear_on = false;

// Clip edge relative to an origin at `origin` for a span of `size` pixels on a screen
// of `screen` pixels: keeps the span's absolute position on the screen.
void clip_edges(int origin, int size, int screen, int32_t* low, int32_t* high)
{
    *low = 0;
    *high = size - 1;
    if (origin < 0)
        *low = -origin;
    else if (origin > screen - 1)
        *low = screen - 1 - origin;
    int last = origin + size - 1;
    if (last < 0)
        *high = -origin;
    else if (last >= screen - 1)
        *high = screen - 1 - origin;
}

} // namespace

void gr_before_error_box()
{
}

void gr_suspend()
{
    if (gr_display.mode != GR_NONE) {
        gr_saved_mode = gr_display.mode;
        gr_display.mode = GR_NONE;
    }
}

void gr_resume_mode_set(int mode)
{
    gr_saved_mode = mode;
}

void gr_resume()
{
    gr_display.mode = gr_saved_mode;
    gr_present();
}

int gr_display_width()
{
    return gr_display.max_w;
}

int gr_display_height()
{
    return gr_display.max_h;
}

int gr_get_mode()
{
    return gr_display.mode;
}

int gr_get_depth_kind()
{
    return gr_display.depth_kind;
}

float gr_get_aspect()
{
    return gr_display.aspect;
}

void gr_set_aspect(float aspect)
{
    gr_display.aspect = aspect;
}

void gr_set_user_flag(uint8_t flag)
{
    gr_display.user_flag = flag;
}

void gr_get_clip_rect(int* x, int* y, int* w, int* h)
{
    *x = gr_display.clip_x;
    *y = gr_display.clip_y;
    *w = gr_display.clip_w;
    *h = gr_display.clip_h;
}

int gr_get_clip_width()
{
    return gr_display.clip_w;
}

int gr_get_clip_height()
{
    return gr_display.clip_h;
}

void gr_zero_pair_query(int* a, int* b)
{
    *a = 0;
    *b = 0;
}

void gr_set_clip_rect(int x, int y, int w, int h)
{
    gr_display.clip_x = x;
    gr_display.clip_y = y;
    clip_edges(x, w, gr_display.max_w, &gr_display.clip_left, &gr_display.clip_right);
    clip_edges(y, h, gr_display.max_h, &gr_display.clip_top, &gr_display.clip_bottom);
    gr_display.clip_w = gr_display.clip_right - gr_display.clip_left + 1;
    gr_display.clip_h = gr_display.clip_bottom - gr_display.clip_top + 1;
    if (gr_direct3d_active())
        gr_direct3d_backend->set_viewport();
}

void gr_clip_whole_screen()
{
    gr_set_clip_rect(0, 0, gr_display.max_w, gr_display.max_h);
}

void gr_set_draw_color(int r, int g, int b, int a)
{
    color c(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), static_cast<uint8_t>(a));
    if (c == gr_display.color)
        return;
    if (gr_direct3d_active())
        gr_direct3d_backend->color_changed();  // earlier geometry keeps its colour
    gr_display.color = c;
}

void gr_set_draw_color_rec(const color* c)
{
    gr_set_draw_color(c->r, c->g, c->b, c->a);
}

void gr_set_draw_alpha(int a)
{
    gr_set_draw_color(gr_display.color.r, gr_display.color.g, gr_display.color.b, a);
}

void gr_select_bitmaps(int bitmap0, int bitmap1)
{
    gr_display.bitmap0 = bitmap0;
    gr_display.bitmap1 = bitmap1;
}

void gr_set_tint(bool on, float r, float g, float b)
{
    gr_display.tint_on = on ? 1 : 0;
    if (on) {
        gr_display.tint_r = r;
        gr_display.tint_g = g;
        gr_display.tint_b = b;
    }
}

void gr_set_depth_bias(int bias)
{
    bias = int_clamp(bias, 0, 16);
    if (bias != gr_display.depth_bias)
        gr_display.depth_bias = bias;
}

void gr_clear_depth(bool on)
{
    gr_depth_clear_on = on;
    if (on && gr_direct3d_active())
        gr_direct3d_backend->clear_depth();
}

bool gr_get_clear_depth()
{
    return gr_depth_clear_on;
}

void gr_set_gamma_level(float gamma)
{
    gr_clamp_float(&gamma, 0.7f, 2.2f);
    gr_gamma = gamma;
    gr_gamma_percent = static_cast<int32_t>(gamma * 100.0f);
    const float inverse_255 = 1.0f / 255.0f;
    for (int i = 0; i < 256; i++) {
        float v = std::pow(static_cast<float>(i) * inverse_255, 1.0f / gamma) * 255.0f;
        // v lies in [0, 255] for these gammas; the clamp keeps the cut defined.
        gr_clamp_float(&v, 0.0f, 255.0f);
        gr_gamma_ramp[i] = static_cast<int32_t>(v);
    }
    if (gr_direct3d_active())
        gr_direct3d_backend->set_gamma(gamma);
}

bool gr_set_screen_res(int w, int h, int bits_per_pixel)
{
    (void)bits_per_pixel;  // the depth is the first one the back end has: 32, else 16
    if (!gr_direct3d_active())
        return false;
    int depth = gr_direct3d_backend->mode_available(w, h, 32) ? 32 : 16;
    gr_display.max_w = w;
    gr_display.max_h = h;
    gr_display.bits_per_pixel = depth;
    gr_display.bytes_per_pixel = (depth + 7) / 8;
    gr_clip_whole_screen();
    return true;
}

void gr_present()
{
    gr_clip_whole_screen();
    if (gr_direct3d_active())
        gr_direct3d_backend->present();
}

void gr_clear_screen()
{
    if (gr_direct3d_active())
        gr_direct3d_backend->clear_screen();
}

bool gr_mode_supported(const gr_mode* mode)
{
    if (gr_direct3d_active())
        return gr_direct3d_backend->mode_supported(mode);
    return gr_display.mode == GR_NO_BACKEND;
}

bool gr_bump_env_supported()
{
    return gr_direct3d_active() && gr_direct3d_backend->bump_supported();
}

bool gr_set_bump_env(float l_scale, float l_offset, float m00, float m01, float m10, float m11)
{
    return gr_direct3d_active() && gr_direct3d_backend->set_bump_matrix(l_scale, l_offset, m00, m01, m10, m11);
}

// Start-up -------------------------------------------------------------------------------
// The lower floors reach the renderer only through hooks it installs: the fatal box's
// before-error call, and the bitmap manager's texture calls and frame clock. This
// front end installs them when the program starts, from this file, which holds the
// screen record and the frame clock: whenever a program can change what the hooks
// report, they are installed. A device back end's gr_init installs its own the same way.
namespace {

void draw_for_bitmap_manager(int bitmap, int x, int y, bool alpha)
{
    gr_draw_bitmap(bitmap, x, y, alpha ? gr_mode_tiled_alpha_nofog : gr_mode_tiled_fade);
}

void texture_max_for_bitmap_manager(int* w, int* h)
{
    *w = gr_display.texture_max_w;
    *h = gr_display.texture_max_h;
}

uint32_t frame_clock_for_bitmap_manager()
{
    return static_cast<uint32_t>(frametime_total_ms);
}

struct gr_install_hooks {
    gr_install_hooks()
    {
        os_set_before_error_box_hook(gr_before_error_box);
        bm_install_renderer_hooks({
            gr_preload_bitmap, gr_bitmap_changed, gr_hold_textures, gr_release_textures, gr_pin_texture,
            gr_unpin_texture, gr_lock, gr_unlock, draw_for_bitmap_manager, texture_max_for_bitmap_manager,
            frame_clock_for_bitmap_manager,
        });
    }
};

const gr_install_hooks gr_hooks_installed;

} // namespace
