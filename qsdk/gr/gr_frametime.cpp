// The frame timer: the real time between two frames, held within limits (a frame
// that came too fast sleeps), scaled, and published as the engine's frame time.
#include "qsdk/gr/gr_device.h"
#include "qsdk/gr/gr_services.h"
#include "qsdk/os/os.h"
#include "platform/win32/win32.h"

#include <cmath>

float frametime = 1.0f / 30.0f;
float frametime_raw = 1.0f / 30.0f;
float frametime_fps = 30.0f;
int32_t frametime_frame_count = 0;

namespace {

constexpr int HISTORY = 16;
constexpr float DEFAULT_MIN = 1.0f / 120.0f;
constexpr float DEFAULT_MAX = 0.25f;

float g_scale = 1.0f;
float g_min = DEFAULT_MIN, g_max = DEFAULT_MAX;
float g_saved_min = DEFAULT_MIN, g_saved_max = DEFAULT_MAX;
float g_history[HISTORY];
int32_t g_history_index = -1;
float g_history_sum = 0.0f;
int32_t g_last_us = 0;
int32_t g_pause_count = 0, g_hold_count = 0;
bool g_started = false;

int32_t now_us()
{
    return static_cast<int32_t>(timer_get_time(1000000));
}

} // namespace

void frametime_reset()
{
    frametime = frametime_raw = 1.0f / 30.0f;
    frametime_fps = 30.0f;
    g_scale = 1.0f;
    g_min = DEFAULT_MIN;
    g_max = DEFAULT_MAX;
    g_history_index = -1;
    g_history_sum = 0.0f;
    frametime_frame_count = 0;
    frametime_total_ms = 0;
    g_last_us = 0;
}

void frametime_update()
{
    if (!g_started) {
        frametime_reset();
        g_started = true;
    }
    if (g_pause_count != 0)
        return;
    int32_t now = 0;
    float t = 0.0f;
    for (int attempt = 1;; attempt++) {
        now = now_us();
        int32_t elapsed;
        if (now < g_last_us)
            elapsed = now < 0 ? static_cast<int32_t>(std::fmin(frametime * 1000000.0f, 2.0e9f)) : now;
        else
            elapsed = now - g_last_us;
        t = static_cast<float>(elapsed) * 0.000001f;
        frametime_raw = frametime = t;
        if (t < g_min) {
            if (attempt == 1) {
                if (g_min - t < 0.5f)
                    Sleep(static_cast<DWORD>((g_min - t) * 1000.0f));
                continue;
            }
            t = g_min;
            break;
        }
        if (t > g_max)
            t = g_max;
        break;
    }
    g_last_us = now;
    if (g_history_index == -1) {
        g_history_sum = 0.0f;
        g_history_index = 0;
        for (float& h : g_history)
            h = 0.0f;
    }
    g_history_sum = g_history_sum - g_history[g_history_index] + t;
    g_history[g_history_index] = t;
    g_history_index = (g_history_index + 1) % HISTORY;
    int n = frametime_frame_count < HISTORY ? frametime_frame_count : HISTORY;
    frametime_fps = g_history_sum == 0.0f ? 0.0f : static_cast<float>(n) / g_history_sum;
    frametime = t / g_scale;
    frametime_frame_count++;
    int ms = static_cast<int>(std::fmin(frametime * 1000.0f, 2.0e9f));
    gr_services_advance_clocks(ms);
    if (g_hold_count == 0)
        frametime_total_ms += ms;
}

void frametime_set_scale(float scale)
{
    // A zero, negative or not-a-number scale would make every frame time infinite or
    // meaningless; it is refused and the old scale kept.
    if (scale > 0.0f && std::isfinite(scale))
        g_scale = scale;
}

float frametime_get_scale()
{
    return g_scale;
}

void frametime_set_limits(float a, float b)
{
    g_min = a < b ? a : b;
    g_max = a < b ? b : a;
}

void frametime_get_limits(float* min, float* max)
{
    if (min)
        *min = g_min;
    if (max)
        *max = g_max;
}

void frametime_unlimit()
{
    g_saved_min = g_min;
    g_saved_max = g_max;
    g_min = 0.00001f;
    g_max = 10.0f;
}

void frametime_restore_limits()
{
    g_min = g_saved_min;
    g_max = g_saved_max;
}

void frametime_pause()
{
    g_pause_count++;
}

void frametime_resume()
{
    g_pause_count--;
    g_last_us = now_us();
}

void frametime_hold_total()
{
    g_hold_count++;
}

void frametime_release_total()
{
    g_hold_count--;
}

int frametime_get_min_max(float* min, float* max)
{
    *min = 1.0f;
    *max = 0.0f;
    int n = frametime_frame_count < HISTORY ? frametime_frame_count : HISTORY;
    for (int i = 0; i < n; i++) {
        if (g_history[i] > *max)
            *max = g_history[i];
        if (!(g_history[i] >= *min))
            *min = g_history[i];
    }
    return n;
}
