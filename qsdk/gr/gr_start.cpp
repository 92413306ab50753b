// Bringing the renderer up and down, and the fog settings of the screen record.
#include "qsdk/console/console.h"
#include "qsdk/gr/gr_device.h"
#include "qsdk/gr/gr_font.h"
#include "qsdk/gr/gr_services.h"
#include "qsdk/os/os.h"

#include <cstdlib>
#include <cstring>

// Starts and stops the renderer around two shared things: the record gr_display and the pointer to
// the installed back end. Device calls are forwarded only while gr_direct3d_active holds, which
// needs both the Direct3D mode in the record and a back end pointer. A Direct3D start therefore
// needs gr_install_backend before gr_init, which otherwise ends in a fatal error. gr_init rebuilds
// the record first, then starts the device, and only then sets fog, gamma and clip and clears the
// screen.
const gr_backend* gr_direct3d_backend = nullptr;
uint8_t gr_fast_animations = 1;

namespace {

int32_t g_signature_counter = 0;
// The desktop of a headless run: there is no display to ask.
constexpr int DESKTOP_W = 1024;
constexpr int DESKTOP_H = 768;

void gr_check_dualhead()
{
    const char* env = std::getenv("SST_DUALHEAD");
    // The zero fill and the copy of at most 31 characters keep the text terminated. A value that
    // is not a number reads as 0, so "1" turns dual head on and "yes" does not.
    char text[32] = {};
    if (env)
        std::strncpy(text, env, sizeof text - 1);
    gr_display.dual_head = (env && std::atoi(text) != 0) ? 1 : 0;
}

} // namespace

void gr_install_backend(const gr_backend* backend)
{
    gr_direct3d_backend = backend;
}

bool gr_direct3d_active()
{
    return gr_display.mode == GR_DIRECT3D && gr_direct3d_backend != nullptr;
}

int gr_init(int width, int height, int bits_per_pixel, int mode, int window_mode, void* window, int user_word,
            uint8_t user_flag, int adapter, int back_buffer_format)
{
    // A second start shuts the first device down before the record is cleared.
    if (gr_direct3d_active())
        gr_direct3d_backend->shutdown();

    gr_fast_animations = gr_services_registry_dword("Fast Animations", 1) != 0 ? 1 : 0;

    gr_display = display_info{};
    // The counter lives outside the record and so survives its reset: the first start gets 0, the
    // second 1.
    gr_display.signature = g_signature_counter++;
    gr_display.mode = mode == GR_DIRECT3D_REQUEST ? GR_DIRECT3D : mode;
    gr_display.bits_per_pixel = bits_per_pixel;
    gr_display.bytes_per_pixel = bits_per_pixel / 8;
    gr_display.max_w = gr_display.clip_w = width;
    gr_display.max_h = gr_display.clip_h = height;
    gr_display.window_mode = window_mode;
    gr_display.user_word = user_word;
    gr_display.user_flag = user_flag;
    gr_display.aspect = 1.0f;
    gr_display.clip_left = 0;
    gr_display.clip_top = 0;
    // The right and bottom clip edges are inclusive: a width of 640 gives 639.
    gr_display.clip_right = width - 1;
    gr_display.clip_bottom = height - 1;
    gr_display.depth_kind = 1;
    gr_display.bitmap0 = gr_display.bitmap1 = -1;
    gr_display.fog_near = 0.0f;
    gr_display.fog_far = 60.0f;
    gr_display.depth_bias = 0;
    if (window_mode == GR_FULL_SCREEN)
        gr_check_dualhead();
    gr_resume_mode_set(gr_display.mode);

    // There are no windows to place on a headless run; only the aspect follows the
    // window mode.
    switch (window_mode) {
    case GR_WINDOWED:
    case GR_CALLER_WINDOW:
        // The aspect is relative to a 4:3 screen, so the 1024 by 768 desktop gives exactly 1.0.
        gr_display.aspect = static_cast<float>(DESKTOP_W) / static_cast<float>(DESKTOP_H) * 0.75f;
        break;
    case GR_FULL_SCREEN:
        // A 1280 by 1024 mode gives 1.25 * 0.75 = 0.9375.
        gr_display.aspect = static_cast<float>(width) / static_cast<float>(height) * 0.75f;
        break;
    default:
        os_fatal_error("gr", 1101, "Invalid window_mode passed to gr_init\n");
    }

    gr_direct3d_clamp_projection = 1;
    // The console draws its panel over the 3D view through the renderer.
    console_set_panel_drawer(console_draw_3d);
    if (gr_display.mode == GR_DIRECT3D) {
        if (!gr_direct3d_backend)
            os_fatal_error("gr_direct3d", 1772, "DirectX 8 not found!");
        gr_direct3d_backend->start(window, true, adapter, back_buffer_format);
    }

    // The first call stores the range 0 to 60 and its scale; the second switches fog off, and its
    // negative distances leave that range in place.
    gr_set_fog_params(true, 0, 0, 0, 0.0f, 60.0f);
    gr_set_fog_params(false, 0, 0, 0, -1.0f, -1.0f);
    gr_set_gamma_level(1.0f);
    gr_clip_whole_screen();
    gr_clear_screen();
    if (window)
        gr_present();
    return 0;
}

void gr_shutdown()
{
    if (gr_direct3d_active())
        gr_direct3d_backend->shutdown();
    gr_font_close_all();
}

void gr_window_resized(void* window)
{
    if (!gr_direct3d_active())
        return;
    gr_direct3d_backend->window_resized(window);
    gr_clip_whole_screen();
}

void gr_set_fog_params(bool on, int r, int g, int b, float near_distance, float far_distance)
{
    gr_display.fog_color.set(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 255);
    gr_display.fog_on = on ? 1 : 0;
    // Colour and switch are taken on each call, but the range changes only when fog goes on with
    // ordered, non-negative distances. With a far distance of 60 and a zoom of 1 the scale is
    // 4.25.
    if (on && near_distance >= 0.0f && far_distance >= near_distance) {
        gr_display.fog_near = near_distance;
        gr_display.fog_far = far_distance;
        gr_display.fog_scale = 255.0f / (far_distance * gr_view_zoom);
    }
    if (gr_direct3d_active())
        gr_direct3d_backend->set_fog(1);
}

bool gr_get_fog_params(int* r, int* g, int* b, float* near_distance, float* far_distance)
{
    *r = gr_display.fog_color.r;
    *g = gr_display.fog_color.g;
    *b = gr_display.fog_color.b;
    *near_distance = gr_display.fog_near;
    *far_distance = gr_display.fog_far;
    return gr_display.fog_on != 0;
}
