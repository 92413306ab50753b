// The front end's texture and lock calls (Part group: textures): without a renderer
// none reaches a device; the mip-chain flag is still set and cleared.
#include "qsdk/gr/gr.h"

#include "qsdk/bmpman/bmpman.h"

void gr_preload_bitmap(int bitmap)
{
    (void)bitmap;
}

void gr_bitmap_changed(int bitmap)
{
    (void)bitmap;
}

void gr_hold_textures()
{
    bm_set_mip_flag(true);
}

void gr_release_textures(bool free_all)
{
    (void)free_all;
    bm_set_mip_flag(false);
}

void gr_pin_texture(int bitmap)
{
    (void)bitmap;
}

void gr_unpin_texture(int bitmap)
{
    (void)bitmap;
}

bool gr_lock(int bitmap, int section, gr_lock_info* lock, int mode)
{
    (void)bitmap;
    (void)section;
    lock->mode = mode;
    return false;
}

void gr_unlock(gr_lock_info* lock)
{
    (void)lock;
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
    (void)bitmap;
    (void)u;
    (void)v;
    out->set(255, 255, 255, 255);
}

void gr_set_mip_filter(int filter)
{
    (void)filter;
}
