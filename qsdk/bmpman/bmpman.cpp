// The bitmap manager: start and end, lookup and queries, texture resolution and
// the renderer hooks. Slots and hash: bm_slots.cpp; loading: bm_load.cpp; playback:
// bm_play.cpp; pixels: bm_lock.cpp.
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

// Start and end ------------------------------------------------------------------------

void bm_init()
{
    if (bm_started)
        return;
    // The zeroed memory counts as initialised: a null hash pointer ends a probe, state 0 marks a
    // slot as fresh, and type 0 is BM_TYPE_NONE, so bm_alloc_slots can scan slots that reset_slot
    // has not touched yet.
    bm_table = static_cast<bitmap_entry*>(std::calloc(BM_MAX_BITMAPS, sizeof(bitmap_entry)));
    bm_hash = static_cast<bitmap_entry**>(std::calloc(BM_HASH_SIZE, sizeof(bitmap_entry*)));
    bm_slot_state = static_cast<uint8_t*>(std::calloc(BM_MAX_BITMAPS, 1));
    if (!bm_table || !bm_hash || !bm_slot_state)
        FATAL_ERROR("Unable to allocate memory for bitmaps.");
    ring_init(&bm_used_list);
    // The free ring starts empty because fresh slots are handed out by index through
    // bm_next_fresh; bm_alloc_slot turns to this ring once no fresh slot is left.
    ring_init(&bm_free_list);
    bm_next_fresh = 0;
    ring_init(&bm_play_used_list);
    ring_init(&bm_play_free_list);
    // Play slots have no fresh run, so all of them go on their free ring here, in index order.
    for (int i = 0; i < BM_MAX_PLAYING; i++) {
        bm_play_slots[i].handle = -1;
        bm_play_slots[i].bitmap = -1;
        ring_append(&bm_play_free_list, &bm_play_slots[i]);
    }
    make_default_pattern();
    bm_page_in_mark_slot = nullptr;
    // The shutdown is registered once per program: the converter restarts the
    // manager for every model.
    if (!bm_close_registered) {
        // bm_close returns at once while the manager is stopped, so this one registration serves
        // any number of restarts.
        win32_atexit(close_at_exit);
        bm_close_registered = true;
    }
    bm_started = true;
}

void bm_close()
{
    if (!bm_started)
        return;
    // The head is read anew on each turn instead of following a saved next pointer, since the
    // release may take slots off the ring.
    while (bm_used_list.next != &bm_used_list) {
        bitmap_entry* e = bm_used_list.next;
        // With no handle left, the slot index serves as one of generation 0: slot 7 gives 7, and 7
        // % 40000 is 7 again.
        int handle = e->handle >= 0 ? e->handle : slot_index(e);
        bm_unload(handle, true);
        bm_release(handle);
        // If the head has not moved, the release did not reach this slot, and without the direct
        // removal the loop would never end.
        if (bm_used_list.next == e) {
            // a slot whose handle no longer names it: take it off directly
            ring_unlink(e);
            reset_slot(e);
            ring_append(&bm_free_list, e);
        }
    }
    // The generation counters and bm_placeholder_made are left alone, so handles continue their
    // generations after a restart; bm_reset_program_state sets them back and asserts that the
    // manager is stopped.
    bm_started = false;
    std::free(bm_table);
    std::free(bm_hash);
    std::free(bm_slot_state);
    std::free(bm_default_pattern);
    // The null table is what bm_handle_to_slot, bm_play_slot and bm_find test, so lookups after
    // the close answer -1 instead of reading freed memory.
    bm_table = nullptr;
    bm_hash = nullptr;
    bm_slot_state = nullptr;
    bm_default_pattern = nullptr;
    bm_page_in_mark_slot = nullptr;
}

// Lookup and queries -------------------------------------------------------------------------

int bm_type_from_name(const char* name)
{
    if (!name)
        return BM_TYPE_NONE;
    // The last dot decides, so "a.b.tga" is a Targa file; count_targa_levels cuts its stem at the
    // first dot instead.
    const char* dot = std::strrchr(name, '.');
    if (!dot)
        return str_compare_nocase(name, BM_USER_NAME) == 0 ? BM_TYPE_USER : BM_TYPE_NONE;
    const char* ext = dot + 1;
    if (str_compare_nocase(ext, "pcx") == 0)
        return BM_TYPE_PCX;
    if (str_compare_nocase(ext, "tga") == 0)
        return BM_TYPE_TGA;
    if (str_compare_nocase(ext, "qbm") == 0)
        return BM_TYPE_QBM;
    if (str_compare_nocase(ext, "qaf") == 0)
        return BM_TYPE_ANI;
    if (str_compare_nocase(ext, "m2v") == 0)
        return BM_TYPE_M2V;
    return BM_TYPE_NONE;
}

bitmap_entry* bm_get_entry(int handle)
{
    // Bit 30 separates the two handle kinds: bm_play_slot refuses handles without it,
    // bm_handle_to_slot those with it.
    int play = bm_play_slot(handle);
    if (play >= 0) {
        int first = bm_play_slots[play].bitmap;
        // A play slot that has not been started holds -1 here, which gives null.
        return first >= 0 && first < BM_MAX_BITMAPS ? &bm_table[first] : nullptr;
    }
    int slot = bm_handle_to_slot(handle);
    if (slot < 0)
        return nullptr;
    // A frame slot keeps its number from 1 in frames, so slot 103 with number 3 leads to first
    // slot 100. Other slots answer -1 and stand for themselves.
    int first = bm_first_slot_of(slot);
    return &bm_table[first >= 0 ? first : slot];
}

void bm_get_width_height(int handle, int* w, int* h)
{
    int slot = bm_get_current_index(handle);
    *w = slot < 0 ? 0 : bm_table[slot].w;
    *h = slot < 0 ? 0 : bm_table[slot].h;
}

void bm_get_dimensions(int handle, int* w, int* h, int* pixel_count, int* mip_count)
{
    int slot = bm_get_current_index(handle);
    // On this path pixel_count and mip_count keep the caller's values, so a caller that reads them
    // must set them beforehand.
    if (slot < 0 || bm_table[slot].type == BM_TYPE_NONE) {
        *w = 0;
        *h = 0;
        return;
    }
    const bitmap_entry& e = bm_table[slot];
    *w = e.w;
    *h = e.h;
    *pixel_count = static_cast<int>(e.pixel_count);
    *mip_count = e.mip_count;
}

int bm_get_format(int handle)
{
    int slot = bm_get_current_index(handle);
    return slot < 0 ? BM_FORMAT_NONE : bm_table[slot].format;
}

bool bm_has_alpha(int handle)
{
    int format = bm_get_format(handle);
    return format == BM_FORMAT_4444 || format == BM_FORMAT_1555 || format == BM_FORMAT_32BIT;
}

int bm_get_type(int handle)
{
    int slot = bm_get_current_index(handle);
    return slot < 0 ? BM_TYPE_NONE : bm_table[slot].type;
}

int bm_get_data_size(int handle)
{
    int slot = bm_get_current_index(handle);
    return slot < 0 ? -1 : bm_table[slot].data_size;
}

int bm_get_texture_resolution(int handle)
{
    int slot = bm_get_current_index(handle);
    return slot < 0 ? 0 : bm_table[slot].resolution;
}

int bm_get_data(int handle, uint8_t** pixels, uint8_t** palette)
{
    int slot = bm_get_current_index(handle);
    if (slot < 0)
        return BM_FORMAT_NONE;
    *pixels = bm_table[slot].pixels;
    *palette = bm_table[slot].palette;
    return bm_table[slot].format;
}

int bm_get_total_bytes(int handle, int bytes_per_pixel)
{
    int slot = bm_get_current_index(handle);
    if (slot < 0)
        return -1;
    // The product is formed in 64 bits and capped. One level of 2048 x 2048 with 200 frames fits
    // at 2 bytes per pixel, but at 4 it comes to 3355443200 and is answered as INT32_MAX.
    int64_t total = static_cast<int64_t>(bm_table[slot].pixel_count) * bm_get_frame_count(handle, nullptr) *
                    bytes_per_pixel;
    return total > INT32_MAX ? INT32_MAX : static_cast<int>(total);
}

int bm_get_user_flag(int handle)
{
    // Frames and playing instances resolve to the first slot, so a whole animation shares one
    // flag.
    bitmap_entry* e = bm_get_entry(handle);
    return e ? e->user_flag : 0;
}

void bm_set_user_flag(int handle, uint8_t flag)
{
    bitmap_entry* e = bm_get_entry(handle);
    if (e)
        e->user_flag = flag;
}

bool bm_is_placeholder(int handle)
{
    if (handle == -1)
        return bm_placeholder_made;
    int slot = bm_handle_to_slot(handle);
    if (slot < 0)
        return false;
    const bitmap_entry& e = bm_table[slot];
    // Placeholders and created bitmaps share the user type; the name alone tells them apart.
    return e.type == BM_TYPE_USER && str_compare_nocase(e.name, BM_USER_NAME) != 0;
}

void bm_check_pcx(int handle, uint8_t* palette_out)
{
    bitmap_entry* e = bm_get_entry(handle);
    const char* name = e ? e->name : "";
    if (pcx_read_header(name, nullptr, nullptr, nullptr, palette_out, BM_PATH_ALL) != PCX_ERROR_NONE)
        FATAL_ERROR("Couldn't open %s.\n", name);
}

uint32_t bm_mip_chain_size(int width, int height, int levels)
{
    uint64_t n = bm_chain_pixels(width, height, levels);
    // Two levels of 65535 x 65535 make 5368512514 pixels, which is answered as UINT32_MAX rather
    // than wrapping round.
    return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

int bm_bytes_per_pixel(int format)
{
    switch (format) {
    case BM_FORMAT_565:
    case BM_FORMAT_4444:
    case BM_FORMAT_1555:
    case 8:
        return 2;
    case BM_FORMAT_24BIT:
        return 3;
    case BM_FORMAT_32BIT:
        return 4;
    // Paletted, absent and unknown formats count as one byte, so header_fits_slot never multiplies
    // by zero.
    default:
        return 1;
    }
}

int bm_bits_per_pixel(int format)
{
    return 8 * bm_bytes_per_pixel(format);
}

bool bm_is_power_of_two_size(int width, int height)
{
    // A power of two shares no bit with the number below it: 64 & 63 is 0, while 96 & 95 is 64.
    auto ok = [](int v) { return v >= 4 && v <= 256 && (v & (v - 1)) == 0; };
    return ok(width) && ok(height);
}

bool bm_get_mip_flag()
{
    return bm_mip_chain_flag;
}

void bm_set_mip_flag(bool flag)
{
    bm_mip_chain_flag = flag;
}

// Texture resolution -------------------------------------------------------------------------

void bm_set_texture_resolution(int level)
{
    if (level == bm_texture_level)
        return;
    // Stored before the table test, so a level chosen while the manager is stopped is kept.
    bm_texture_level = level;
    if (!bm_table)
        return;
    for (bitmap_entry* e = bm_used_list.next; e != &bm_used_list; e = e->next)
        bm_apply_texture_resolution(e->handle, level);
}

void bm_apply_texture_resolution(int handle, int level)
{
    int slot = bm_handle_to_slot(handle);
    if (slot < 0)
        return;
    bitmap_entry* e = &bm_table[slot];
    // Both sides must exceed 16, so even two dropped levels leave at least 4 pixels a side (17 >>
    // 2). With a single level there is nothing to drop.
    if (e->type == BM_TYPE_USER || e->role != BM_ROLE_STILL || e->resolution == level || e->file_w <= 16 ||
        e->file_h <= 16 || e->file_mip_count == 1)
        return;
    e->resolution = level;
    if (level >= 0 && level <= 2) {
        // At most all levels but the last are dropped, so that a bitmap of two levels
        // at low resolution keeps one.
        int drop = level < e->file_mip_count - 1 ? level : e->file_mip_count - 1;
        // Sizes derive from the file's values, not the current ones, so levels can change in
        // either direction without loss. A 256 x 128 file of 9 levels gives 64 x 32 with 7 at
        // level 2, then 128 x 64 with 8 at level 1.
        e->w = static_cast<uint16_t>(e->file_w >> drop);
        e->h = static_cast<uint16_t>(e->file_h >> drop);
        e->mip_count = static_cast<uint8_t>(e->file_mip_count - drop);
    }
    e->pixel_count = static_cast<uint32_t>(bm_chain_pixels(e->w, e->h, e->mip_count));
    // The renderer is told last, when the entry already holds its new size and pixel count.
    bm_renderer.bitmap_changed(e->handle);
}

void bm_cycle_texture_resolution()
{
    static const char* const names[] = {"high", "medium", "low"};
    int level = (bm_texture_level + 1) % 3;
    // The remainder of a negative number is negative in C++, and level indexes names below.
    if (level < 0)
        level = 0;
    bm_set_texture_resolution(level);
    char text[64];
    std::snprintf(text, sizeof(text), "Texture resolution set at %s!\n", names[level]);
    // The engine console is not started in this program; the message has no reader.
    (void)text;
}

// Renderer hooks ------------------------------------------------------------------------------

void bm_page_in_start()
{
    bm_renderer.hold_textures();
}

void bm_page_in_mark()
{
    // bm_alloc_slot inserts at the head, so slots it takes later stand in front of this mark. On
    // an empty ring the mark is the sentinel itself.
    bm_page_in_mark_slot = bm_table ? bm_used_list.next : nullptr;
}

void bm_page_in()
{
    if (!bm_table)
        return;
    // With a null mark the walk covers the whole used ring.
    for (bitmap_entry* e = bm_used_list.next; e != &bm_used_list && e != bm_page_in_mark_slot; e = e->next) {
        // Placeholders are of the user type too and are skipped with the rest.
        if (e->type != BM_TYPE_USER)
            bm_renderer.preload_bitmap(e->handle);
    }
}

void bm_page_in_stop()
{
    bm_renderer.release_textures(false);
}

void bm_pin(int handle)
{
    bm_renderer.pin_texture(handle);
}

void bm_unpin(int handle)
{
    bm_renderer.unpin_texture(handle);
}

void bm_clear(int handle)
{
    int w = 0;
    int h = 0;
    bm_get_width_height(handle, &w, &h);
    int tile_w = 0;
    int tile_h = 0;
    bm_renderer.texture_max(&tile_w, &tile_h);
    // Without a device there is no tile size and no texture to clear.
    if (w < 1 || h < 1 || tile_w < 1 || tile_h < 1)
        return;
    // Both divisions round up so that partial tiles count: 600 x 300 with 256 x 256 tiles gives 2
    // rows of 3, or 6 sections, while a side of exactly 256 needs one.
    const int sections = ((h - 1) / tile_h + 1) * ((w - 1) / tile_w + 1);
    for (int i = 0; i < sections; i++) {
        gr_lock_info lock;
        // A section that cannot be locked is passed over and the remaining ones are still cleared.
        if (bm_renderer.lock(handle, i, &lock, GR_LOCK_READ_WRITE)) {
            // The extent comes from the locked section's own height and pitch, so any padding at
            // the row ends is zeroed as well.
            std::memset(lock.data, 0, static_cast<size_t>(lock.h) * static_cast<size_t>(lock.pitch));
            bm_renderer.unlock(&lock);
        }
    }
}
