// The bitmap manager's playback: frames of animated bitmaps and playing instances.
#include "qsdk/bmpman/bmpman.h"

#include "platform/win32/win32.h"
#include "qsdk/bmpman/anim.h"
#include "qsdk/bmpman/bm_hooks.h"
#include "qsdk/bmpman/bm_internal.h"
#include "qsdk/bmpman/bm_slots.h"
#include "qsdk/bmpman/m2v.h"
#include "qsdk/bmpman/pcx.h"
#include "qsdk/bmpman/targautils.h"
#include "qsdk/os/os.h"
#include "qsdk/parse/text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace bm_detail;

// Animated bitmaps -------------------------------------------------------------------------------

int bm_get_current_index(int handle)
{
    // Playing handles are resolved first, then plain bitmap handles. The result is the slot to
    // show now, or -1. bm_lock loads whichever slot comes back, so locking one animated handle at
    // different times can yield different frames.
    int play = bm_play_slot(handle);
    if (play >= 0) {
        bitmap_play_slot* p = &bm_play_slots[play];
        if (p->bitmap < 0 || p->bitmap >= BM_MAX_BITMAPS || p->state == 2)
            return -1;
        if (p->state == 0) {
            // The clock starts at the first lookup, not in bm_start_animation. Moving the start
            // back makes playback begin at start_frame: at 0.03125 frames per ms, start frame 4
            // gives an offset of 128 ms. Without a positive rate the offset stays 0.
            p->state = 1;
            uint32_t offset = 0;
            if (p->frames_per_ms > 0.0f)
                offset = static_cast<uint32_t>(
                    math_float_to_int_checked(1.0f / p->frames_per_ms * static_cast<float>(p->start_frame), 0, INT32_MAX));
            p->start_time = bm_frame_clock() - offset;
        }
        int slot = bm_frame_at_time(p->bitmap, p->start_time, p->frames_per_ms, p->mode);
        // State 2 is final: the check above then answers -1 without looking at the clock, so a
        // finished instance cannot come back to life when the elapsed time wraps.
        if (slot < 0)
            p->state = 2;
        return slot;
    }
    int slot = bm_handle_to_slot(handle);
    if (slot < 0)
        return -1;
    // A start time of 0 ties the frame to the clock alone, so all users of this handle see the
    // same frame at the same moment.
    if (bm_table[slot].role == BM_ROLE_ANIMATION)
        return bm_frame_at_time(slot, 0, bm_table[slot].frames_per_ms, BM_PLAY_LOOP);
    return slot;
}

int bm_frame_at_time(int first_slot, uint32_t start_time, float frames_per_ms, int mode)
{
    if (!bm_table || first_slot < 0 || first_slot >= BM_MAX_BITMAPS)
        return -1;
    const bitmap_entry& e = bm_table[first_slot];
    const int frames = e.frames;
    // A still bitmap (or one without frames) shows itself: there is no frame slot
    // after it to count into.
    if (e.role != BM_ROLE_ANIMATION || frames < 1)
        return first_slot;
    // Unsigned subtraction stays right when the clock wraps past zero between start and now.
    const uint32_t elapsed = bm_frame_clock() - start_time;
    int64_t n = 0;
    // A zero or negative rate leaves n at 0, which holds the first frame for good.
    if (frames_per_ms > 0.0f)
        n = math_float_to_int_checked(static_cast<float>(elapsed) * frames_per_ms, 0, INT32_MAX);
    // Frame n lives n + 1 slots after the animation's own slot, which holds no frame itself.
    if (n < frames)
        return first_slot + 1 + static_cast<int>(n);
    if (mode == BM_PLAY_ONCE)
        return -1;
    // With 10 frames in plain loop mode, n = 23 gives r = 3, the slot first_slot + 4.
    int r = static_cast<int>(n % frames);
    if (mode == BM_PLAY_LOOP_MIRRORED && (r & 1))
        r = frames - 1 - r;
    return first_slot + 1 + r;
}

int bm_start_animation(int handle, float speed, uint8_t start_frame, int mode)
{
    int slot = bm_handle_to_slot(handle);
    if (slot < 0 || bm_table[slot].type == BM_TYPE_NONE)
        return -1;
    // The list head doubles as the end mark: a head whose next is itself means no free play slot
    // is left.
    bitmap_play_slot* p = bm_play_free_list.next;
    if (p == &bm_play_free_list)
        return -1;
    ring_unlink(p);
    ring_insert_head(&bm_play_used_list, p);
    p->bitmap = slot;
    p->state = 0;
    // Speed scales the bitmap's own rate: 2.0 on 0.03 frames per ms plays at 0.06.
    p->frames_per_ms = speed * bm_table[slot].frames_per_ms;
    p->start_frame = start_frame;
    p->mode = mode;
    p->start_time = 0;
    // The generation makes the handle differ from earlier ones given out for the same play slot.
    p->handle = (static_cast<int>(p - bm_play_slots) + bm_next_play_generation() * BM_MAX_PLAYING) | BM_PLAYING_BIT;
    return p->handle;
}

int bm_next_play_generation()
{
    int g = bm_play_generation++;
    // The count restarts at 1, not 0, after the highest generation has been handed out.
    if (bm_play_generation > BM_MAX_PLAY_GENERATION)
        bm_play_generation = 1;
    return g;
}

int bm_get_frame_count(int handle, float* length_seconds)
{
    const bitmap_entry* e = nullptr;
    int play = bm_play_slot(handle);
    if (play >= 0) {
        int first = bm_play_slots[play].bitmap;
        if (first >= 0 && first < BM_MAX_BITMAPS)
            e = &bm_table[first];
    } else {
        int slot = bm_handle_to_slot(handle);
        if (slot >= 0 && bm_table[slot].role == BM_ROLE_ANIMATION)
            e = &bm_table[slot];
    }
    // Stills, single frame slots and unknown handles report one frame lasting one second.
    if (!e) {
        if (length_seconds)
            *length_seconds = 1.0f;
        return 1;
    }
    // Frames divided by frames per ms gives milliseconds: 30 at 0.03 is 1000 ms, so 1.0 second.
    // The rate is the bitmap's own, so an instance's speed does not change the length.
    if (length_seconds)
        *length_seconds = e->frames_per_ms > 0.0f ? static_cast<float>(e->frames) / e->frames_per_ms * 0.001f : 0.0f;
    return e->frames;
}

int bm_get_anim_fps(int handle, int* frames, int* fps)
{
    *frames = 1;
    *fps = 0;
    int slot = bm_handle_to_slot(handle);
    if (slot < 0) {
        int play = bm_play_slot(handle);
        if (play < 0)
            return handle;
        slot = bm_play_slots[play].bitmap;
        if (slot < 0 || slot >= BM_MAX_BITMAPS)
            return handle;
    }
    // A frame slot looks at the slot before it: frame 1 finds its first slot there.
    if (bm_table[slot].role == BM_ROLE_FRAME)
        slot = slot - 1;
    const bitmap_entry& e = bm_table[slot];
    if (e.role != BM_ROLE_ANIMATION)
        return handle;
    *frames = e.frames;
    // The product is taken in double: the rate per millisecond, a float a little above
    // rate x 0.001, so makes nearly every whole rate report one more.
    const double per_second = std::ceil(static_cast<double>(e.frames_per_ms) * 1000.0);
    *fps = std::isnan(per_second)       ? 0
           : per_second >= INT32_MAX   ? INT32_MAX
           : per_second <= INT32_MIN   ? INT32_MIN
                                       : static_cast<int>(per_second);
    // This is the animation's own handle, even when a playing handle was passed in.
    return e.handle;
}
