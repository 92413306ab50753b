// The bitmap manager's calls into the renderer's texture manager, as installed hooks:
// the bitmap manager stands below the renderer (cmake/layers.cmake), so the renderer
// installs its functions at its start-up (qsdk/gr/gr.cpp does, at program start, for
// the no-renderer front end). Until then, and for every hook left null, the defaults
// are the no-renderer behaviour: nothing reaches a device, hold/release set and clear
// the mip-chain flag, a lock writes its mode and answers false, there is no texture
// size (0 x 0) and the frame clock stands at 0.
#pragma once

#include <cstdint>

// Lock modes of gr_lock_info.mode.
constexpr int GR_LOCK_READ = 0;
constexpr int GR_LOCK_READ_WRITE = 1;
constexpr int GR_LOCK_WRITE = 2;

// What a texture lock fills for direct pixel access to one section of a bitmap.
struct gr_lock_info {
    int32_t bitmap;   // bitmap handle
    int32_t section;  // texture section (tile) number
    int32_t format;   // pixel format code of the bitmap manager
    uint8_t* data;    // first byte of the section's pixels
    int32_t w, h;
    int32_t pitch;    // bytes from one row to the next
    int32_t mode;     // GR_LOCK_READ, GR_LOCK_READ_WRITE or GR_LOCK_WRITE
};

struct bm_renderer_hooks {
    void (*preload_bitmap)(int bitmap);       // gr_preload_bitmap
    void (*bitmap_changed)(int bitmap);       // gr_bitmap_changed
    void (*hold_textures)();                  // gr_hold_textures
    void (*release_textures)(bool free_all);  // gr_release_textures
    void (*pin_texture)(int bitmap);          // gr_pin_texture
    void (*unpin_texture)(int bitmap);        // gr_unpin_texture
    bool (*lock)(int bitmap, int section, gr_lock_info* lock, int mode);  // gr_lock
    void (*unlock)(gr_lock_info* lock);       // gr_unlock
    // Draws a whole bitmap at (x, y); `alpha` picks the alpha-blended tiled mode.
    void (*draw_bitmap)(int bitmap, int x, int y, bool alpha);
    void (*texture_max)(int* w, int* h);      // the device's largest texture
    uint32_t (*frame_clock_ms)();             // the frame timer's millisecond total
};

// The hooks in force (never null).
extern bm_renderer_hooks bm_renderer;

// Installs the non-null members of `hooks`; null members restore the defaults.
void bm_install_renderer_hooks(const bm_renderer_hooks& hooks);
