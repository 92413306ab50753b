// Materials: animated texture frames and sampled tracks.
#include "qsdk/geom/material.h"

#include "qsdk/bmpman/bmpman.h"
#include "qsdk/math/math_util.h"

#include <cmath>

namespace {

// Keeps a frame number within an animation of n frames by the end mode.
int wrap_frame(int i, int n, int32_t end_mode)
{
    // Only the upper end is handled here. With n = 4, frame 9 loops to 1 and otherwise holds at 3;
    // a negative frame passes unchanged, so frame_at_time clamps it before the call and
    // frame_at_fraction repairs it after.
    if (end_mode == MATERIAL_END_LOOP || end_mode == MATERIAL_END_LOOP2) {
        if (i >= n)
            i %= n;
    } else if (i >= n) {
        i = n - 1;
    }
    return i;
}

} // namespace

int material_map::frame_at_time(float t) const
{
    if (bitmap < 0)
        return -1;
    float length = 0.0f;
    int n = bm_get_frame_count(bitmap, &length);
    if (n <= 1)
        return bitmap;
    // Effect frames since the start, times animation frames per second, divided by 15. With t =
    // 37, first_frame = 15, n = 10, length = 2 and rate = 1 this is 22 * 5 / 15 = 7.33, so frame 7
    // and handle bitmap + 8.
    float f = std::floor((t - static_cast<float>(first_frame)) * (static_cast<float>(n) / length * rate) *
                         (1.0f / MATERIAL_FRAMES_PER_SECOND));
    int i = math_float_to_int_checked(f);
    // Times before first_frame show the first frame, whatever the end mode.
    if (i < 0)
        i = 0;
    i = wrap_frame(i, n, end_mode);
    if (i >= n)
        i = n - 1;
    return bitmap + i + 1;
}

int material_map::frame_at_fraction(float f) const
{
    if (bitmap < 0)
        return -1;
    // The length is not needed here, as a fraction depends on neither time nor rate.
    int n = bm_get_frame_count(bitmap, nullptr);
    if (n <= 1)
        return bitmap;
    int i = math_float_to_int_checked(std::floor(static_cast<float>(n) * f));
    // a frame number far below zero stays there: the wrap below brings it to 0
    i = i < INT32_MIN + first_frame ? INT32_MIN : i - first_frame;
    i = wrap_frame(i, n, end_mode);
    // With n = 10, f = 0.5 and first_frame = 7, i is -2 and becomes 8. Only one animation length
    // is added, so anything further below zero ends at frame 0.
    if (i < 0) {
        i += n;
        if (i < 0)
            i = 0;
    }
    if (i >= n)
        i = n - 1;
    return bitmap + i + 1;
}

material::~material()
{
    // Without the flag the arrays belong to someone else, such as an effect's pools, and must not
    // be freed here.
    if (flags & MATERIAL_OWNS_TRACKS) {
        delete[] map_blend.samples;
        delete[] self_illumination.samples;
        delete[] opacity.samples;
    }
}

void material::set_self_illumination(float value)
{
    // The old array is freed only if already owned. Setting the flag makes the destructor free all
    // three tracks, so map_blend and opacity must then be empty or allocated with new[].
    if (flags & MATERIAL_OWNS_TRACKS)
        delete[] self_illumination.samples;
    flags |= MATERIAL_OWNS_TRACKS;
    self_illumination.samples = new float[1]{ value };
    self_illumination.count = 1;
}

float material_sample_track(const material_track& track, int32_t frame_rate, float t)
{
    if (track.count <= 0 || !track.samples)
        return 0.0f;
    float s = static_cast<float>(frame_rate) * t * (1.0f / MATERIAL_FRAMES_PER_SECOND);
    float fi = std::floor(s);
    int i = math_float_to_int_checked(fi);
    float value;
    if (i < 0)
        value = track.samples[0];  // before the start the first sample holds
    else if (i < track.count - 1) {
        // Linear blend between neighbours; i + 1 exists because i is below count - 1. At 10
        // samples per second, t = 4 gives s = 2.67, so a third of sample 2 plus two thirds of
        // sample 3.
        float u = s - fi;
        value = (1.0f - u) * track.samples[i] + u * track.samples[i + 1];
    } else
        value = track.samples[track.count - 1];
    // Tracks filled by read_samples hold unclamped file values, so the range is enforced here.
    if (value > 1.0f)
        value = 1.0f;
    if (value < 0.0f)
        value = 0.0f;
    return value;
}

float material::map_blend_at(float t) const
{
    if (kind != MATERIAL_KIND_TWO_MAPS)
        return 0.0f;
    return material_sample_track(map_blend, frame_rate, t);
}

float material::self_illumination_at(float t) const
{
    return material_sample_track(self_illumination, frame_rate, t);
}

float material::track3_at(float t) const
{
    // Samples the opacity track, despite the method's name.
    return material_sample_track(opacity, frame_rate, t);
}
