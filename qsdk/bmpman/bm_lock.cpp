// Bitmap pixels: locking and unloading, the loaders of each kind of file, and Targa
// mip chains put together from level files and averaged levels.
#include "qsdk/bmpman/anim.h"
#include "qsdk/bmpman/bm_internal.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/bmpman/m2v.h"
#include "qsdk/bmpman/pcx.h"
#include "qsdk/bmpman/targautils.h"
#include "qsdk/os/os.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void free_pixels(bitmap_entry* e)
{
    std::free(e->pixels);
    std::free(e->palette);
    e->pixels = nullptr;
    e->palette = nullptr;
}

// A still bitmap's pixels are read anew into a fresh block on every lock; the block
// of an earlier lock that was never unlocked is freed, not lost. Blocks start zeroed
// so that a level that cannot be read never hands out stale memory.
bool alloc_still_pixels(bitmap_entry* e, uint64_t bytes)
{
    free_pixels(e);
    if (bytes > INT32_MAX)
        return false;
    e->pixels = static_cast<uint8_t*>(std::calloc(bytes > 0 ? static_cast<size_t>(bytes) : 1, 1));
    if (e->format == BM_FORMAT_8BIT)
        e->palette = static_cast<uint8_t*>(std::calloc(BM_PALETTE_SIZE, 1));
    if (!e->pixels || (e->format == BM_FORMAT_8BIT && !e->palette)) {
        free_pixels(e);
        return false;
    }
    return true;
}

// Averages the 2 x 2 blocks of the previous level (sw x sh) into a w x h level. Source
// coordinates are clamped to the previous level, so a level of one row or one column
// averages each pixel with itself. Safe in place over the source: every destination
// pixel lies at or before the first of its source pixels, and is written only after
// they were read.
void compute_level(uint8_t* dest, int w, int h, const uint8_t* src, int sw, int sh, int format, int bpp)
{
    if (format != BM_FORMAT_24BIT && format != BM_FORMAT_32BIT && format != BM_FORMAT_565 &&
        format != BM_FORMAT_1555) {
        std::memset(dest, 0xFF, static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(bpp));
        return;
    }
    for (int y = 0; y < h; y++) {
        const int y0 = 2 * y < sh - 1 ? 2 * y : sh - 1;
        const int y1 = 2 * y + 1 < sh - 1 ? 2 * y + 1 : sh - 1;
        for (int x = 0; x < w; x++) {
            const int x0 = 2 * x < sw - 1 ? 2 * x : sw - 1;
            const int x1 = 2 * x + 1 < sw - 1 ? 2 * x + 1 : sw - 1;
            const size_t b = static_cast<size_t>(bpp);
            const uint8_t* p[4] = {
                src + (static_cast<size_t>(y0) * static_cast<size_t>(sw) + static_cast<size_t>(x0)) * b,
                src + (static_cast<size_t>(y0) * static_cast<size_t>(sw) + static_cast<size_t>(x1)) * b,
                src + (static_cast<size_t>(y1) * static_cast<size_t>(sw) + static_cast<size_t>(x0)) * b,
                src + (static_cast<size_t>(y1) * static_cast<size_t>(sw) + static_cast<size_t>(x1)) * b,
            };
            uint8_t* d = dest + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * b;
            if (format == BM_FORMAT_24BIT || format == BM_FORMAT_32BIT) {
                uint8_t out[4];
                for (int c = 0; c < bpp; c++)
                    out[c] = static_cast<uint8_t>((p[0][c] + p[1][c] + p[2][c] + p[3][c]) / 4);
                std::memcpy(d, out, b);
            } else {
                unsigned v[4];
                for (int i = 0; i < 4; i++)
                    v[i] = le_get_u16(p[i]);
                unsigned out;
                if (format == BM_FORMAT_565) {
                    unsigned r = (((v[0] >> 11) & 31) + ((v[1] >> 11) & 31) + ((v[2] >> 11) & 31) + ((v[3] >> 11) & 31)) / 4;
                    unsigned g = (((v[0] >> 5) & 63) + ((v[1] >> 5) & 63) + ((v[2] >> 5) & 63) + ((v[3] >> 5) & 63)) / 4;
                    unsigned bl = ((v[0] & 31) + (v[1] & 31) + (v[2] & 31) + (v[3] & 31)) / 4;
                    out = r << 11 | g << 5 | bl;
                } else {
                    unsigned r = (((v[0] >> 10) & 31) + ((v[1] >> 10) & 31) + ((v[2] >> 10) & 31) + ((v[3] >> 10) & 31)) / 4;
                    unsigned g = (((v[0] >> 5) & 31) + ((v[1] >> 5) & 31) + ((v[2] >> 5) & 31) + ((v[3] >> 5) & 31)) / 4;
                    unsigned bl = ((v[0] & 31) + (v[1] & 31) + (v[2] & 31) + (v[3] & 31)) / 4;
                    // Opaque when at least two of the four are: thin opaque parts
                    // survive, single stray pixels do not.
                    unsigned opaque = (v[0] >> 15) + (v[1] >> 15) + (v[2] >> 15) + (v[3] >> 15);
                    out = (opaque >= 2 ? 0x8000u : 0u) | r << 10 | g << 5 | bl;
                }
                le_put_u16(d, out);
            }
        }
    }
}

// Reads one Targa level file of exactly w x h pixels of the chain's depth into dest.
bool read_level_file(const char* name, int path_id, uint8_t* dest, int w, int h, int bits_per_pixel,
                     uint8_t* palette)
{
    int lw = 0;
    int lh = 0;
    int lbpp = 0;
    if (targa_read_header(name, &lw, &lh, &lbpp, path_id) != 0 || lw != w || lh != h || lbpp != bits_per_pixel)
        return false;
    targa_header header;
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(bits_per_pixel / 8);
    return targa_read_bitmap(name, dest, bytes, palette, path_id, &header) == 0 && header.width == w &&
           header.height == h && header.bits_per_pixel == bits_per_pixel;
}

} // namespace

// Lock and unload ------------------------------------------------------------------------

int bm_lock(int handle, uint8_t** pixels, uint8_t** palette)
{
    int slot = bm_get_current_index(handle);
    if (slot < 0)
        return 0;
    bitmap_entry* e = &bm_table[slot];
    if (e->type == BM_TYPE_USER) {
        *pixels = e->pixels;
        *palette = e->palette;
        return e->format;
    }
    load_hook_begin();
    bool ok = false;
    switch (e->type) {
    case BM_TYPE_PCX:
        ok = bm_load_pcx_pixels(slot);
        break;
    case BM_TYPE_TGA:
        ok = bm_load_targa_pixels(slot);
        break;
    case BM_TYPE_ANI:
        ok = bm_load_anim_frame(slot);
        break;
    case BM_TYPE_QBM:
        ok = bm_load_qbm_pixels(slot);
        break;
    case BM_TYPE_M2V:
        ok = bm_load_m2v_pixels(slot);
        break;
    default:
        FATAL_ERROR("Unsupported type in bm_lock");
    }
    load_hook_end();
    if (!ok)
        return 0;
    *pixels = e->pixels;
    *palette = e->palette;
    return e->format;
}

void bm_unlock(int handle)
{
    bm_unload(handle, false);
}

void bm_unload(int handle, bool force)
{
    int slot = -1;
    int play = bm_play_slot(handle);
    if (play >= 0)
        slot = bm_play_slots[play].bitmap;
    else
        slot = bm_handle_to_slot(handle);
    if (slot < 0 || slot >= BM_MAX_BITMAPS)
        return;
    bitmap_entry* e = &bm_table[slot];
    if (e->role == BM_ROLE_ANIMATION || e->role == BM_ROLE_FRAME) {
        int first = e->role == BM_ROLE_ANIMATION ? slot : bm_first_slot_of(slot);
        if (first < 0) {
            // a frame whose animation is gone: its pointers name nothing it owns
            e->pixels = nullptr;
            e->palette = nullptr;
            return;
        }
        bitmap_entry* f = &bm_table[first];
        if (!force && f->locked_frames > 0) {
            f->locked_frames--;
            if (f->locked_frames != 0)
                return;
        }
        free_pixels(f);
        f->locked_frames = 0;
        for (int k = 1; k <= f->frames && first + k < BM_MAX_BITMAPS; k++) {
            bitmap_entry* frame = &bm_table[first + k];
            if (frame->role != BM_ROLE_FRAME)
                break;
            frame->pixels = nullptr;
            frame->palette = nullptr;
        }
        return;
    }
    if (e->type == BM_TYPE_USER)
        return;
    free_pixels(e);
}

// Loaders ----------------------------------------------------------------------------------

bool bm_load_pcx_pixels(int slot)
{
    bitmap_entry* e = &bm_table[slot];
    const uint64_t bytes = static_cast<uint64_t>(e->pixel_count) * static_cast<uint64_t>(bm_bytes_per_pixel(e->format));
    if (!alloc_still_pixels(e, bytes))
        return false;
    if (pcx_read_bitmap(e->name, e->pixels, static_cast<size_t>(bytes), e->palette, e->path_id) != PCX_ERROR_NONE) {
        free_pixels(e);
        return false;
    }
    return true;
}

bool bm_load_anim_frame(int slot)
{
    bitmap_entry* e = &bm_table[slot];
    const int bpp = bm_bytes_per_pixel(e->format);
    if (e->role == BM_ROLE_STILL) {
        anim a;
        // The file must still be what the header promised, or its frames would not fit.
        if (a.open(e->name, false) != 0 || a.width != e->file_w || a.height != e->file_h ||
            a.pixel_format != e->format)
            return false;
        if (!alloc_still_pixels(e, static_cast<uint64_t>(e->pixel_count) * static_cast<uint64_t>(bpp)))
            return false;
        if (a.read_frame(0, e->pixels, e->palette) < 0) {
            free_pixels(e);
            return false;
        }
        return true;
    }

    int first = bm_first_slot_of(slot);
    if (first < 0)
        return false;
    bitmap_entry* f = &bm_table[first];
    if (f->pixels)
        return true;
    anim a;
    if (a.open(f->name, false) != 0 || a.width != f->file_w || a.height != f->file_h || a.pixel_format != f->format)
        return false;
    const int frames = f->frames;
    const size_t frame_bytes = static_cast<size_t>(f->pixel_count) * static_cast<size_t>(bpp);
    uint8_t* block = static_cast<uint8_t*>(std::calloc(frame_bytes * static_cast<size_t>(frames), 1));
    uint8_t* palettes = nullptr;
    if (f->format == BM_FORMAT_8BIT)
        palettes = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(frames) * BM_PALETTE_SIZE, 1));
    if (!block || (f->format == BM_FORMAT_8BIT && !palettes)) {
        std::free(block);
        std::free(palettes);
        return false;
    }
    for (int k = 0; k < frames; k++) {
        bitmap_entry* frame = &bm_table[first + 1 + k];
        frame->pixels = block + static_cast<size_t>(k) * frame_bytes;
        frame->palette = palettes ? palettes + static_cast<size_t>(k) * BM_PALETTE_SIZE : nullptr;
        if (a.read_frame(k, frame->pixels, frame->palette) < 0) {
            // Nothing of a half-read animation stays: a later lock must not take it
            // for loaded.
            for (int j = 0; j <= k; j++) {
                bm_table[first + 1 + j].pixels = nullptr;
                bm_table[first + 1 + j].palette = nullptr;
            }
            std::free(block);
            std::free(palettes);
            return false;
        }
    }
    f->pixels = block;
    f->palette = palettes;
    f->locked_frames = static_cast<uint16_t>(frames);
    return true;
}

bool bm_load_m2v_pixels(int slot)
{
    bitmap_entry* e = &bm_table[slot];
    free_pixels(e);
    uint8_t* data = nullptr;
    if (m2v_load_file(e->name, &data) == 0)
        return false;
    e->pixels = data;
    return true;
}

bool bm_load_targa_pixels(int slot)
{
    bitmap_entry* e = &bm_table[slot];
    bm_apply_texture_resolution(e->handle, bm_texture_level);
    const int bpp = bm_bytes_per_pixel(e->format);
    const int bits = bpp * 8;
    const int mip_files = e->mip_files > 0 ? e->mip_files : 1;
    // skip: the top levels of the file chain that are not handed out. Without the
    // mip-chain flag the chain ends at the last level file, unless the handed-out size
    // itself needs levels beyond it: those are computed then, so the handed-out chain
    // is always exactly what fills the block.
    const int skip = bm_resolution_drop(*e);
    const bool compute_missing = bm_mip_chain_flag || skip > mip_files - 1;

    std::vector<uint8_t> scratch;
    if (skip >= mip_files)
        scratch.resize(static_cast<size_t>(e->file_w) * static_cast<size_t>(e->file_h) * static_cast<size_t>(bpp));
    const uint64_t capacity = static_cast<uint64_t>(e->pixel_count) * static_cast<uint64_t>(bpp);
    if (!alloc_still_pixels(e, capacity))
        return false;

    if (e->mip_count < 2 && skip == 0) {
        targa_header header;
        if (targa_read_bitmap(e->name, e->pixels, static_cast<size_t>(capacity), e->palette, e->path_id, &header) != 0 ||
            header.width != e->file_w || header.height != e->file_h) {
            free_pixels(e);
            return false;
        }
        return true;
    }

    const char* dot = std::strchr(e->name, '.');
    const int stem = dot ? static_cast<int>(dot - e->name) : static_cast<int>(std::strlen(e->name));
    int w = e->file_w;
    int h = e->file_h;
    const uint8_t* prev = nullptr;
    int pw = 0;
    int ph = 0;
    size_t out = 0;
    for (int l = 0; l < e->file_mip_count; l++) {
        if (l >= mip_files && !compute_missing)
            break;
        const size_t level_bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(bpp);
        if (!(l < skip && l + 1 < mip_files)) {
            uint8_t* dest;
            if (l < skip) {
                dest = scratch.data();
            } else {
                if (level_bytes > capacity - out) {
                    free_pixels(e);
                    return false;
                }
                dest = e->pixels + out;
                out += level_bytes;
            }
            // What the computed level needs of the previous one, taken before an
            // in-place computation overwrites it.
            uint8_t prev_first[4] = {0, 0, 0, 0};
            if (prev)
                std::memcpy(prev_first, prev, static_cast<size_t>(bpp));

            bool read = false;
            if (l < mip_files) {
                char level_name[BM_NAME_SIZE + 32];
                if (l == 0)
                    std::snprintf(level_name, sizeof(level_name), "%s", e->name);
                else
                    std::snprintf(level_name, sizeof(level_name), "%.*s-mip%d.tga", stem, e->name, l);
                read = read_level_file(level_name, e->path_id, dest, w, h, bits, e->palette);
            }
            if (!read) {
                // A level file that is gone or no longer fits is computed instead;
                // the top level has nothing to be computed from.
                if (!prev) {
                    free_pixels(e);
                    return false;
                }
                compute_level(dest, w, h, prev, pw, ph, e->format, bpp);
                if (e->format == BM_FORMAT_32BIT) {
                    for (int y = 0; y < h; y++) {
                        for (int x = 0; x < w; x++) {
                            if (y == 0 || y == h - 1 || x == 0 || x == w - 1)
                                dest[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4 + 3] =
                                    prev_first[3];
                        }
                    }
                }
            }
            if (w == 1 && h == 1 && e->file_w != e->file_h && prev)
                std::memcpy(dest, prev_first, static_cast<size_t>(bpp));
            prev = dest;
            pw = w;
            ph = h;
        }
        w = w / 2 > 1 ? w / 2 : 1;
        h = h / 2 > 1 ? h / 2 : 1;
    }
    return true;
}
