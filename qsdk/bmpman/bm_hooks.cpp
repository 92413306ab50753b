// The no-renderer defaults of the bitmap manager's renderer hooks.
#include "qsdk/bmpman/bm_hooks.h"

#include "qsdk/bmpman/bmpman.h"

namespace {

void no_bitmap_call(int bitmap)
{
    (void)bitmap;
}

void default_hold()
{
    bm_set_mip_flag(true);
}

void default_release(bool free_all)
{
    (void)free_all;
    bm_set_mip_flag(false);
}

bool default_lock(int bitmap, int section, gr_lock_info* lock, int mode)
{
    (void)bitmap;
    (void)section;
    // The mode is the one field written here; data, format and the sizes stay as the caller left
    // them, so they may be read only after a true answer, as bm_create_placeholder does.
    lock->mode = mode;
    return false;
}

void default_unlock(gr_lock_info* lock)
{
    (void)lock;
}

void default_draw(int bitmap, int x, int y, bool alpha)
{
    (void)bitmap;
    (void)x;
    (void)y;
    (void)alpha;
}

void default_texture_max(int* w, int* h)
{
    *w = 0;
    *h = 0;
}

uint32_t default_frame_clock()
{
    return 0;
}

// The values go by position and must keep the member order of bm_renderer_hooks. Four members
// share the signature of no_bitmap_call, so the compiler would not notice those being swapped.
constexpr bm_renderer_hooks defaults = {
    no_bitmap_call, no_bitmap_call, default_hold,   default_release,     no_bitmap_call,      no_bitmap_call,
    default_lock,   default_unlock, default_draw,   default_texture_max, default_frame_clock,
};

template <typename F>
void pick(F* to, F from, F fallback)
{
    *to = from ? from : fallback;
}

} // namespace

// Since defaults is constexpr, this copy is in place before any dynamic initialiser runs, so hooks
// can be called or installed during program start.
bm_renderer_hooks bm_renderer = defaults;

// Each call sets the whole table instead of merging: a null member drops a hook that an earlier
// call installed. A new hook needs its own line here.
void bm_install_renderer_hooks(const bm_renderer_hooks& h)
{
    pick(&bm_renderer.preload_bitmap, h.preload_bitmap, defaults.preload_bitmap);
    pick(&bm_renderer.bitmap_changed, h.bitmap_changed, defaults.bitmap_changed);
    pick(&bm_renderer.hold_textures, h.hold_textures, defaults.hold_textures);
    pick(&bm_renderer.release_textures, h.release_textures, defaults.release_textures);
    pick(&bm_renderer.pin_texture, h.pin_texture, defaults.pin_texture);
    pick(&bm_renderer.unpin_texture, h.unpin_texture, defaults.unpin_texture);
    pick(&bm_renderer.lock, h.lock, defaults.lock);
    pick(&bm_renderer.unlock, h.unlock, defaults.unlock);
    pick(&bm_renderer.draw_bitmap, h.draw_bitmap, defaults.draw_bitmap);
    pick(&bm_renderer.texture_max, h.texture_max, defaults.texture_max);
    pick(&bm_renderer.frame_clock_ms, h.frame_clock_ms, defaults.frame_clock_ms);
}
