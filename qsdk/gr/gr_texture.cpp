// The front end's texture and lock calls: each reaches the installed back end when a
// device is up; without one none does, and the mip-chain flag is still set and cleared.
#include "qsdk/gr/gr.h"
#include "qsdk/gr/gr_device.h"
#include "qsdk/gr/gr_font.h"

#include "qsdk/bmpman/bmpman.h"

// Forwards texture, lock and texel calls to the back end, testing gr_direct3d_active on each call
// so that callers need no device check of their own. gr_hold_textures and gr_release_textures form
// a pair around the bitmap manager's mip flag. A successful gr_lock fills the record that
// gr_unlock later takes back.
void gr_preload_bitmap(int bitmap)
{
    if (gr_direct3d_active())
        gr_direct3d_backend->preload_bitmap(bitmap);
}

void gr_bitmap_changed(int bitmap)
{
    if (gr_direct3d_active())
        gr_direct3d_backend->bitmap_changed(bitmap);
}

void gr_hold_textures()
{
    if (gr_direct3d_active())
        gr_direct3d_backend->hold_textures();
    bm_set_mip_flag(true);
}

void gr_release_textures(bool free_all)
{
    if (gr_direct3d_active())
        gr_direct3d_backend->release_textures(free_all);
    bm_set_mip_flag(false);
    // This tests the mode alone, not the back end pointer, so font pages are also forgotten in a
    // mode whose device is not active.
    if (gr_display.mode != GR_NO_BACKEND)
        gr_font_forget_pages();
}

void gr_pin_texture(int bitmap)
{
    if (gr_direct3d_active())
        gr_direct3d_backend->pin_texture(bitmap);
}

void gr_unpin_texture(int bitmap)
{
    if (gr_direct3d_active())
        gr_direct3d_backend->unpin_texture(bitmap);
}

bool gr_lock(int bitmap, int section, gr_lock_info* lock, int mode)
{
    // The mode is stored before the back end sees the record, and stays there even when the lock
    // fails; gr_lock_reads and gr_lock_writes depend on it.
    lock->mode = mode;
    if (gr_direct3d_active())
        return gr_direct3d_backend->lock(bitmap, section, lock);
    return false;
}

void gr_unlock(gr_lock_info* lock)
{
    if (gr_direct3d_active())
        gr_direct3d_backend->unlock(lock);
}

bool gr_lock_reads(const gr_lock_info* lock)
{
    return lock->mode == GR_LOCK_READ || lock->mode == GR_LOCK_READ_WRITE;
}

bool gr_lock_writes(const gr_lock_info* lock)
{
    return lock->mode == GR_LOCK_WRITE || lock->mode == GR_LOCK_READ_WRITE;
}

void gr_get_texel(int bitmap, float u, float v, color* out)
{
    if (gr_direct3d_active()) {
        gr_direct3d_backend->get_texel(bitmap, u, v, out);
        return;
    }
    out->set(255, 255, 255, 255);
}

void gr_set_mip_filter(int filter)
{
    if (gr_direct3d_active())
        gr_direct3d_backend->set_mip_filter(filter);
}
