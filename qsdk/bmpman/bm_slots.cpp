// The bitmap manager's slot table: slots set up on first use, the used and free
// rings, handles and generations, the name hash and the shared helpers.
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

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace bm_detail;

bitmap_entry* bm_table = nullptr;
bitmap_play_slot bm_play_slots[BM_MAX_PLAYING];
bool bm_mip_chain_flag = false;
int bm_texture_level = 0;

namespace bm_detail {

bitmap_entry** bm_hash = nullptr;
int bm_generation = 1;
int bm_play_generation = 1;
uint8_t* bm_default_pattern = nullptr;
bool bm_placeholder_made = false;
bool bm_started = false;
bool bm_close_registered = false;
bitmap_entry* bm_page_in_mark_slot = nullptr;
uint8_t* bm_slot_state = nullptr;
int bm_next_fresh = 0;  // no slot below it is fresh
bitmap_entry bm_used_list;  // sentinels of the two rings through the slots
bitmap_entry bm_free_list;
bitmap_play_slot bm_play_used_list;
bitmap_play_slot bm_play_free_list;

int slot_index(const bitmap_entry* e)
{
    return static_cast<int>(e - bm_table);
}

// The free state of a slot (the fields bm_init clears; the others keep their values).
void reset_slot(bitmap_entry* e)
{
    e->name[0] = 0;
    e->name_hash = -1;
    e->handle = -1;
    e->type = BM_TYPE_NONE;
    e->w = 0;
    e->h = 0;
    e->mip_count = 0;
    e->pixel_count = 0;
    e->format = BM_FORMAT_NONE;
    e->pixels = nullptr;
    e->palette = nullptr;
    e->locked_frames = 0;
    e->data_size = 0;
    e->resolution = 0;
}

// Runs reset_slot on a slot that has not had it yet.
void set_up_slot(int slot)
{
    if (!(bm_slot_state[slot] & SLOT_SET_UP)) {
        reset_slot(&bm_table[slot]);
        bm_slot_state[slot] |= SLOT_SET_UP;
    }
}

// Takes a fresh slot out of the fresh run; it is on no ring afterwards.
void take_fresh_slot(int slot)
{
    set_up_slot(slot);
    bm_slot_state[slot] |= SLOT_TAKEN;
}

int bm_next_generation()
{
    int g = bm_generation++;
    if (bm_generation > BM_MAX_GENERATION)
        bm_generation = 1;
    return g;
}

// Takes the head of the free list onto the head of the used list; null when no slot
// is free (the sentinel is never handed out).
bitmap_entry* bm_alloc_slot()
{
    while (bm_next_fresh < BM_MAX_BITMAPS && (bm_slot_state[bm_next_fresh] & SLOT_TAKEN))
        bm_next_fresh++;
    bitmap_entry* e;
    if (bm_next_fresh < BM_MAX_BITMAPS) {
        e = &bm_table[bm_next_fresh];
        take_fresh_slot(bm_next_fresh);
    } else {
        e = bm_free_list.next;
        if (e == &bm_free_list)
            return nullptr;
        ring_unlink(e);
    }
    ring_insert_head(&bm_used_list, e);
    e->handle = slot_index(e) + bm_next_generation() * BM_MAX_BITMAPS;
    return e;
}

// Takes the first run of n consecutive free slots, with one generation for the run,
// onto the tail of the used list; null when there is none.
bitmap_entry* bm_alloc_slots(int n)
{
    if (n < 1 || n > BM_MAX_BITMAPS)
        return nullptr;
    int run = 0;
    for (int i = 0; i < BM_MAX_BITMAPS; i++) {
        run = bm_table[i].type == BM_TYPE_NONE ? run + 1 : 0;
        if (run == n) {
            int first = i - n + 1;
            int generation = bm_next_generation();
            for (int k = first; k <= i; k++) {
                bitmap_entry* e = &bm_table[k];
                if (bm_slot_state[k] & SLOT_TAKEN)
                    ring_unlink(e);
                else
                    take_fresh_slot(k);
                e->handle = generation * BM_MAX_BITMAPS + k;
                ring_append(&bm_used_list, e);
            }
            return &bm_table[first];
        }
    }
    return nullptr;
}

// Linear probing from hash mod 40001 to the first empty pointer. A pointer left
// behind by an earlier bitmap of the same slot is taken again: every lookup that
// starts where this probe started passes it before any empty pointer. When all
// pointers are taken the slot stays unhashed (bm_find then does not see it).
void bm_hash_insert(bitmap_entry* e)
{
    if (e->name_hash < 0)
        return;
    int i = e->name_hash % BM_HASH_SIZE;
    for (int probes = 0; probes < BM_HASH_SIZE; probes++) {
        if (!bm_hash[i] || bm_hash[i] == e) {
            bm_hash[i] = e;
            return;
        }
        i = (i + 1) % BM_HASH_SIZE;
    }
}

void copy_name(bitmap_entry* e, const char* name)
{
    std::snprintf(e->name, sizeof(e->name), "%s", name);
}

void make_default_pattern()
{
    bm_default_pattern = static_cast<uint8_t*>(std::malloc(BM_DEFAULT_PATTERN_SIZE * BM_DEFAULT_PATTERN_SIZE * 3));
    if (!bm_default_pattern)
        FATAL_ERROR("Unable to allocate memory for bitmaps.");
    for (int y = 0; y < BM_DEFAULT_PATTERN_SIZE; y++) {
        for (int x = 0; x < BM_DEFAULT_PATTERN_SIZE; x++) {
            uint8_t* p = bm_default_pattern + 3 * (y * BM_DEFAULT_PATTERN_SIZE + x);
            bool line = x % 8 == 0 || y % 8 == 0;
            p[0] = line ? 0x40 : 0x8E;
            p[1] = line ? 0x40 : 0x79;
            p[2] = line ? 0x40 : 0x79;
        }
    }
}

// Counts a Targa file's mip levels: the whole chain when the mip-chain flag is set
// and the size allows one, and the levels stored in files of their own.
void count_targa_levels(const char* name, int width, int height, int bits_per_pixel, int path_id, int* mip_count,
                        int* mip_files)
{
    // Any power of two up to 256 takes a chain, 1 and 2 included; the renderer's own
    // test (bm_is_power_of_two_size, from 4) decides later what it can draw.
    auto chain_side = [](int v) { return v >= 1 && v <= 256 && (v & (v - 1)) == 0; };
    if (bm_mip_chain_flag && chain_side(width) && chain_side(height)) {
        int a = width / 2 > 1 ? width / 2 : 1;
        int b = height / 2 > 1 ? height / 2 : 1;
        (*mip_count)++;
        while ((a > b ? a : b) > 1) {
            a = a / 2 > 1 ? a / 2 : 1;
            b = b / 2 > 1 ? b / 2 : 1;
            (*mip_count)++;
        }
    }
    const char* dot = std::strchr(name, '.');
    const int stem = dot ? static_cast<int>(dot - name) : static_cast<int>(std::strlen(name));
    int w = width / 2;
    int h = height / 2;
    for (int level = 1; (w < h ? w : h) > 0; level++) {
        char level_name[BM_NAME_SIZE + 32];
        int n = std::snprintf(level_name, sizeof(level_name), "%.*s-mip%d.tga", stem, name, level);
        if (n > BM_MAX_MIP_NAME)
            break;
        int lw = 0;
        int lh = 0;
        int lbpp = 0;
        if (targa_read_header(level_name, &lw, &lh, &lbpp, path_id) != 0 || lw != w || lh != h ||
            lbpp != bits_per_pixel)
            break;
        (*mip_files)++;
        w /= 2;
        h /= 2;
    }
}

int format_of_targa_depth(int bits_per_pixel)
{
    switch (bits_per_pixel) {
    case 8:
        return BM_FORMAT_8BIT;
    case 16:
        return BM_FORMAT_1555;
    case 24:
        return BM_FORMAT_24BIT;
    case 32:
        return BM_FORMAT_32BIT;
    default:
        return BM_FORMAT_NONE;
    }
}

// Whether a header's numbers fit the slot's fields and a frame's data size: sides of
// at most 65535, at most 255 mip levels, and all frames' pixels in 2^31 - 1 bytes.
bool header_fits_slot(int kind, int width, int height, int format, int mip_count, int frames)
{
    if (kind == BM_TYPE_M2V)
        return width >= 0 && height >= 0 && width <= BM_MAX_SIDE && height <= BM_MAX_SIDE;
    if (width < 1 || height < 1 || width > BM_MAX_SIDE || height > BM_MAX_SIDE || mip_count < 1 || mip_count > 255)
        return false;
    if (frames < 0 || frames > BM_MAX_BITMAPS - 1)
        return false;
    uint64_t bytes = bm_chain_pixels(width, height, mip_count) * static_cast<uint64_t>(bm_bytes_per_pixel(format)) *
                     static_cast<uint64_t>(frames > 1 ? frames : 1);
    return bytes <= INT32_MAX;
}

void close_at_exit()
{
    bm_close();
}

} // namespace bm_detail

// Shared helpers ---------------------------------------------------------------------

int bm_handle_to_slot(int handle)
{
    if (!bm_table || handle < 0 || (handle & BM_PLAYING_BIT))
        return -1;
    int slot = handle % BM_MAX_BITMAPS;
    set_up_slot(slot);  // a slot reached through any handle reads as a reset one
    return slot;
}

int bm_play_slot(int handle)
{
    if (!bm_table || handle < 0 || !(handle & BM_PLAYING_BIT))
        return -1;
    return (handle & ~BM_PLAYING_BIT) % BM_MAX_PLAYING;
}

int bm_first_slot_of(int slot)
{
    if (slot < 0 || slot >= BM_MAX_BITMAPS || bm_table[slot].role != BM_ROLE_FRAME)
        return -1;
    int first = slot - bm_table[slot].frames;
    if (first < 0 || first >= slot || bm_table[first].role != BM_ROLE_ANIMATION)
        return -1;
    return first;
}

int bm_resolution_drop(const bitmap_entry& e)
{
    if (e.role != BM_ROLE_STILL || e.file_mip_count <= e.mip_count)
        return 0;
    return e.file_mip_count - e.mip_count;
}

uint64_t bm_chain_pixels(int width, int height, int levels)
{
    if (levels < 1 || width < 1 || height < 1)
        return 0;
    uint64_t total = 0;
    uint64_t w = static_cast<uint64_t>(width);
    uint64_t h = static_cast<uint64_t>(height);
    for (int l = 0; l < levels; l++) {
        total += w * h;
        w = w / 2 > 1 ? w / 2 : 1;
        h = h / 2 > 1 ? h / 2 : 1;
    }
    return total;
}

uint32_t bm_frame_clock()
{
    return bm_renderer.frame_clock_ms();
}

// Name hash -------------------------------------------------------------------------------

int bm_find(const char* name)
{
    if (!bm_table || !name)
        return -1;
    int h = bm_hash_name(name);
    int i = h % BM_HASH_SIZE;
    for (int probes = 0; probes < BM_HASH_SIZE && bm_hash[i]; probes++) {
        const bitmap_entry* e = bm_hash[i];
        if (e->name_hash == h && str_compare_nocase(e->name, name) == 0)
            return e->handle;
        i = (i + 1) % BM_HASH_SIZE;
    }
    return -1;
}

int bm_hash_name(const char* name)
{
    if (!name)
        return -1;
    uint32_t h = 0;
    for (const char* p = name; *p; p++) {
        int c = static_cast<signed char>(*p);
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        h = (h << 6 | h >> 26) ^ static_cast<uint32_t>(c);
    }
    int32_t v = static_cast<int32_t>(h);
    // The one value without a positive counterpart stands as the largest: the hash
    // must never be negative, or the probe would start outside the table.
    if (v == INT32_MIN)
        return INT32_MAX;
    return v < 0 ? -v : v;
}

void bm_reset_program_state()
{
    using namespace bm_detail;
    assert(!bm_started);
    bm_generation = 1;
    bm_play_generation = 1;
    bm_placeholder_made = false;
}
