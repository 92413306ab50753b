// The frame timer: the real time between two frames, held within limits (a frame
// that came too fast sleeps), scaled, and published as the engine's frame time.
#include "qsdk/gr/gr_device.h"
#include "qsdk/gr/gr_services.h"
#include "qsdk/os/os.h"
#include "platform/win32/win32.h"

#include <cmath>

// Measures the time since the previous frame, keeps it between a minimum and a maximum, divides it
// by a scale and publishes the result in the globals below. Each unpaused frametime_update makes
// one pass: read the clock, limit the time, record it in a ring of recent frames, then advance the
// game clocks. The limits act on real time, before the scale. The first update runs
// frametime_reset, so a scale or limits set before it are lost. Pause and hold are counters, so
// their calls must be paired.
float frametime = 1.0f / 30.0f;
float frametime_raw = 1.0f / 30.0f;
float frametime_fps = 30.0f;
int32_t frametime_frame_count = 0;

namespace {

constexpr int HISTORY = 16;
constexpr float DEFAULT_MIN = 1.0f / 120.0f;
constexpr float DEFAULT_MAX = 0.25f;

float frametime_scale = 1.0f;
float frametime_min = DEFAULT_MIN, frametime_max = DEFAULT_MAX;
float frametime_saved_min = DEFAULT_MIN, frametime_saved_max = DEFAULT_MAX;
float frametime_history[HISTORY];
// -1 makes the next update clear the ring before it stores a time.
int32_t frametime_history_index = -1;
float frametime_history_sum = 0.0f;
int32_t frametime_last_us = 0;
int32_t frametime_pause_count = 0, frametime_hold_count = 0;
bool frametime_started = false;

int32_t now_us()
{
    return static_cast<int32_t>(timer_get_time(1000000));
}

} // namespace

void frametime_reset()
{
    frametime = frametime_raw = 1.0f / 30.0f;
    frametime_fps = 30.0f;
    frametime_scale = 1.0f;
    frametime_min = DEFAULT_MIN;
    frametime_max = DEFAULT_MAX;
    frametime_history_index = -1;
    frametime_history_sum = 0.0f;
    frametime_frame_count = 0;
    frametime_total_ms = 0;
    frametime_last_us = 0;
}

void frametime_update()
{
    if (!frametime_started) {
        frametime_reset();
        frametime_started = true;
    }
    // While paused, the published values all keep those of the last update.
    if (frametime_pause_count != 0)
        return;
    int32_t now = 0;
    float t = 0.0f;
    for (int attempt = 1;; attempt++) {
        now = now_us();
        int32_t elapsed;
        // A reading below the last one cannot be subtracted. If negative, the previous frame time
        // stands in for it; otherwise the reading itself is the elapsed time.
        if (now < frametime_last_us)
            elapsed = now < 0 ? static_cast<int32_t>(std::fmin(frametime * 1000000.0f, 2.0e9f)) : now;
        else
            elapsed = now - frametime_last_us;
        t = static_cast<float>(elapsed) * 0.000001f;
        frametime_raw = frametime = t;
        if (t < frametime_min) {
            // Only the first short reading sleeps and measures again from the same start. With a
            // minimum of 8.33 ms and 3 ms elapsed it sleeps 5 ms, as the fraction is dropped; a
            // second short reading is raised to the minimum.
            if (attempt == 1) {
                if (frametime_min - t < 0.5f)
                    Sleep(static_cast<DWORD>((frametime_min - t) * 1000.0f));
                continue;
            }
            t = frametime_min;
            break;
        }
        if (t > frametime_max)
            t = frametime_max;
        break;
    }
    frametime_last_us = now;
    if (frametime_history_index == -1) {
        frametime_history_sum = 0.0f;
        frametime_history_index = 0;
        for (float& h : frametime_history)
            h = 0.0f;
    }
    // The slot's old time leaves the sum as the new one enters, which is why the ring must start
    // zeroed.
    frametime_history_sum = frametime_history_sum - frametime_history[frametime_history_index] + t;
    frametime_history[frametime_history_index] = t;
    frametime_history_index = (frametime_history_index + 1) % HISTORY;
    int n = frametime_frame_count < HISTORY ? frametime_frame_count : HISTORY;
    frametime_fps = frametime_history_sum == 0.0f ? 0.0f : static_cast<float>(n) / frametime_history_sum;
    frametime = t / frametime_scale;
    frametime_frame_count++;
    int ms = static_cast<int>(std::fmin(frametime * 1000.0f, 2.0e9f));
    gr_services_advance_clocks(ms);
    if (frametime_hold_count == 0)
        frametime_total_ms += ms;
}

void frametime_set_scale(float scale)
{
    // A zero, negative or not-a-number scale would make every frame time infinite or
    // meaningless; it is refused and the old scale kept.
    if (scale > 0.0f && std::isfinite(scale))
        frametime_scale = scale;
}

float frametime_get_scale()
{
    return frametime_scale;
}

void frametime_set_limits(float a, float b)
{
    frametime_min = a < b ? a : b;
    frametime_max = a < b ? b : a;
}

void frametime_get_limits(float* min, float* max)
{
    if (min)
        *min = frametime_min;
    if (max)
        *max = frametime_max;
}

void frametime_unlimit()
{
    frametime_saved_min = frametime_min;
    frametime_saved_max = frametime_max;
    frametime_min = 0.00001f;
    frametime_max = 10.0f;
}

void frametime_restore_limits()
{
    frametime_min = frametime_saved_min;
    frametime_max = frametime_saved_max;
}

void frametime_pause()
{
    frametime_pause_count++;
}

void frametime_resume()
{
    frametime_pause_count--;
    // Restarting the measurement here keeps the paused time out of the next frame.
    frametime_last_us = now_us();
}

void frametime_hold_total()
{
    frametime_hold_count++;
}

void frametime_release_total()
{
    frametime_hold_count--;
}

// Both pointers must be valid. With no frames recorded it answers 0 and leaves min 1 and max 0.
int frametime_get_min_max(float* min, float* max)
{
    *min = 1.0f;
    *max = 0.0f;
    int n = frametime_frame_count < HISTORY ? frametime_frame_count : HISTORY;
    for (int i = 0; i < n; i++) {
        if (frametime_history[i] > *max)
            *max = frametime_history[i];
        if (!(frametime_history[i] >= *min))
            *min = frametime_history[i];
    }
    return n;
}
