// The bitmap manager: the slot table, handles, the name hash, loading by name,
// queries, texture resolution and the renderer hooks. Pixels: bm_lock.cpp.
#include "qsdk/bmpman/bmpman.h"

#include "platform/win32/win32.h"
#include "qsdk/bmpman/anim.h"
#include "qsdk/bmpman/bm_hooks.h"
#include "qsdk/bmpman/bm_internal.h"
#include "qsdk/bmpman/m2v.h"
#include "qsdk/bmpman/pcx.h"
#include "qsdk/bmpman/targautils.h"
#include "qsdk/os/os.h"
#include "qsdk/parse/text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bitmap_entry* bm_table = nullptr;
bitmap_play_slot bm_play_slots[BM_MAX_PLAYING];
bool bm_mip_chain_flag = false;
int bm_texture_level = 0;

namespace {

constexpr char BM_USER_NAME[] = "USERBMAP";
constexpr int BM_MAX_SIDE = 65535;
constexpr int BM_MAX_MIP_NAME = 40;  // a separately stored level's name is at most this long

bitmap_entry** bm_hash = nullptr;
bitmap_entry bm_used_list;  // sentinels of the two rings through the slots
bitmap_entry bm_free_list;
bitmap_play_slot bm_play_used_list;
bitmap_play_slot bm_play_free_list;
int bm_generation = 1;
int bm_play_generation = 1;
uint8_t* bm_default_pattern = nullptr;
bool bm_placeholder_made = false;
bool bm_started = false;
bool bm_close_registered = false;
bitmap_entry* bm_page_in_mark_slot = nullptr;

// Slots are set up on first use rather than all in bm_init: touching all 40000 of
// them costs more than a whole run of the converter. A slot that was never taken is
// "fresh"; the fresh slots stand, in index order, in front of every slot on the free
// ring, which is where a ring built in full at start-up would hold them.
constexpr uint8_t SLOT_SET_UP = 1;  // reset_slot has run on it
constexpr uint8_t SLOT_TAKEN = 2;   // it has left the fresh run
uint8_t* bm_slot_state = nullptr;
int bm_next_fresh = 0;  // no slot below it is fresh

template <typename T>
void ring_init(T* head)
{
    head->next = head;
    head->prev = head;
}

template <typename T>
void ring_unlink(T* e)
{
    e->prev->next = e->next;
    e->next->prev = e->prev;
}

template <typename T>
void ring_insert_head(T* head, T* e)
{
    e->next = head->next;
    e->prev = head;
    head->next->prev = e;
    head->next = e;
}

template <typename T>
void ring_append(T* head, T* e)
{
    e->prev = head->prev;
    e->next = head;
    head->prev->next = e;
    head->prev = e;
}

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

int next_generation()
{
    int g = bm_generation++;
    if (bm_generation > BM_MAX_GENERATION)
        bm_generation = 1;
    return g;
}

// Takes the head of the free list onto the head of the used list; null when no slot
// is free (the sentinel is never handed out).
bitmap_entry* alloc_slot()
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
    e->handle = slot_index(e) + next_generation() * BM_MAX_BITMAPS;
    return e;
}

// Takes the first run of n consecutive free slots, with one generation for the run,
// onto the tail of the used list; null when there is none.
bitmap_entry* alloc_slots(int n)
{
    if (n < 1 || n > BM_MAX_BITMAPS)
        return nullptr;
    int run = 0;
    for (int i = 0; i < BM_MAX_BITMAPS; i++) {
        run = bm_table[i].type == BM_TYPE_NONE ? run + 1 : 0;
        if (run == n) {
            int first = i - n + 1;
            int generation = next_generation();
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
void hash_insert(bitmap_entry* e)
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
    if (bm_mip_chain_flag && bm_is_power_of_two_size(width, height)) {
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

} // namespace

// Shared helpers ---------------------------------------------------------------------

int bm_table_slot(int handle)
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

// Start and end ------------------------------------------------------------------------

void bm_init()
{
    if (bm_started)
        return;
    bm_table = static_cast<bitmap_entry*>(std::calloc(BM_MAX_BITMAPS, sizeof(bitmap_entry)));
    bm_hash = static_cast<bitmap_entry**>(std::calloc(BM_HASH_SIZE, sizeof(bitmap_entry*)));
    bm_slot_state = static_cast<uint8_t*>(std::calloc(BM_MAX_BITMAPS, 1));
    if (!bm_table || !bm_hash || !bm_slot_state)
        FATAL_ERROR("Unable to allocate memory for bitmaps.");
    ring_init(&bm_used_list);
    ring_init(&bm_free_list);
    bm_next_fresh = 0;
    ring_init(&bm_play_used_list);
    ring_init(&bm_play_free_list);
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
        win32_atexit(close_at_exit);
        bm_close_registered = true;
    }
    bm_started = true;
}

void bm_close()
{
    if (!bm_started)
        return;
    while (bm_used_list.next != &bm_used_list) {
        bitmap_entry* e = bm_used_list.next;
        int handle = e->handle >= 0 ? e->handle : slot_index(e);
        bm_unload(handle, true);
        bm_release(handle);
        if (bm_used_list.next == e) {
            // a slot whose handle no longer names it: take it off directly
            ring_unlink(e);
            reset_slot(e);
            ring_append(&bm_free_list, e);
        }
    }
    bm_started = false;
    std::free(bm_table);
    std::free(bm_hash);
    std::free(bm_slot_state);
    std::free(bm_default_pattern);
    bm_table = nullptr;
    bm_hash = nullptr;
    bm_slot_state = nullptr;
    bm_default_pattern = nullptr;
    bm_page_in_mark_slot = nullptr;
}

// Loading and creating ---------------------------------------------------------------------

int bm_load(const char* name, int path_id, bool mip_chain_allowed)
{
    bool saved = bm_mip_chain_flag;
    if (!mip_chain_allowed)
        bm_mip_chain_flag = false;
    int handle = bm_load_file(name, path_id);
    bm_mip_chain_flag = saved;
    return handle;
}

int bm_load_file(const char* name, int path_id)
{
    if (!bm_table || !name || std::strlen(name) >= static_cast<size_t>(BM_NAME_SIZE))
        return -1;
    int found = bm_find(name);
    if (found >= 0)
        return found;
    if (path_id == -1)
        path_id = BM_PATH_ALL;

    char use_name[BM_NAME_SIZE];
    std::snprintf(use_name, sizeof(use_name), "%s", name);
    if (bm_type_from_name(name) == BM_TYPE_TGA) {
        char qbm_name[BM_NAME_SIZE];
        bm_change_extension(qbm_name, sizeof(qbm_name), name, ".qbm");
        found = bm_find(qbm_name);
        if (found >= 0)
            return found;
        if (bm_file_exists(qbm_name, path_id))
            std::snprintf(use_name, sizeof(use_name), "%s", qbm_name);
    }

    int width = 0, height = 0, format = 0, mip_count = 1, mip_files = 1, frames = 1, fps = 0, file_size = -1,
        version = 1;
    int kind = bm_read_header(use_name, &width, &height, &format, &mip_count, &mip_files, &frames, &fps, &file_size,
                              &version, path_id);
    if (kind == BM_TYPE_NONE || kind == BM_TYPE_USER ||
        !header_fits_slot(kind, width, height, format, mip_count, frames))
        return bm_create_placeholder(name);

    const uint32_t pixel_count = static_cast<uint32_t>(bm_chain_pixels(width, height, mip_count));
    const bool animated = frames > 1;
    bitmap_entry* e = animated ? alloc_slots(frames + 1) : alloc_slot();
    if (!e)
        return -1;

    e->type = kind;
    e->role = animated ? BM_ROLE_ANIMATION : BM_ROLE_STILL;
    e->format = format;
    e->version = static_cast<uint8_t>(version);
    copy_name(e, use_name);
    e->name_hash = bm_hash_name(e->name);
    hash_insert(e);
    e->frames = static_cast<uint16_t>(animated ? frames : 1);
    e->frames_per_ms = static_cast<float>(fps) * 0.001f;
    e->file_w = e->w = static_cast<uint16_t>(width);
    e->file_h = e->h = static_cast<uint16_t>(height);
    e->file_mip_count = e->mip_count = static_cast<uint8_t>(mip_count);
    e->mip_files = static_cast<uint8_t>(mip_files);
    e->pixel_count = pixel_count;
    e->pixels = nullptr;
    e->palette = nullptr;
    e->locked_frames = 0;
    e->user_flag = 0;
    e->path_id = path_id;
    e->resolution = 0;
    bm_apply_texture_resolution(e->handle, bm_texture_level);
    e->data_size = kind == BM_TYPE_M2V ? file_size
                                       : static_cast<int32_t>(bm_bytes_per_pixel(format) * e->pixel_count);

    if (animated) {
        for (int k = 1; k <= frames; k++) {
            bitmap_entry* f = e + k;
            f->name[0] = 0;
            f->name_hash = -1;
            f->type = kind;
            f->role = BM_ROLE_FRAME;
            f->format = format;
            f->w = e->w;
            f->h = e->h;
            f->mip_count = e->mip_count;
            f->pixel_count = e->pixel_count;
            f->frames = static_cast<uint16_t>(k);
            f->pixels = nullptr;
            f->palette = nullptr;
            f->path_id = path_id;
            f->data_size = e->data_size;
        }
    }
    return e->handle;
}

int bm_read_header(const char* name, int* width, int* height, int* format, int* mip_count, int* mip_files,
                   int* frames, int* fps, int* file_size, int* version, int path_id)
{
    *width = 0;
    *height = 0;
    *format = BM_FORMAT_NONE;
    *mip_count = 1;
    *mip_files = 1;
    *frames = 1;
    *fps = 0;
    *file_size = -1;
    *version = 1;
    int kind = bm_type_from_name(name);
    switch (kind) {
    case BM_TYPE_PCX:
        if (pcx_read_header(name, width, height, nullptr, nullptr, path_id) != PCX_ERROR_NONE)
            FATAL_ERROR("Could not open file: %s", name);
        *format = BM_FORMAT_8BIT;
        break;
    case BM_TYPE_TGA: {
        int bits = 0;
        if (targa_read_header(name, width, height, &bits, path_id) != 0)
            return BM_TYPE_NONE;
        *format = format_of_targa_depth(bits);
        count_targa_levels(name, *width, *height, bits, path_id, mip_count, mip_files);
        break;
    }
    case BM_TYPE_USER:
        break;
    case BM_TYPE_ANI: {
        anim a;
        if (a.open(name, false) != 0)
            return BM_TYPE_NONE;
        *width = a.width;
        *height = a.height;
        *frames = a.frames;
        *fps = a.fps;
        *format = a.pixel_format;
        break;
    }
    case BM_TYPE_QBM:
        if (!bm_read_qbm_header(name, width, height, format, frames, mip_count, fps, version, path_id))
            return BM_TYPE_NONE;
        break;
    case BM_TYPE_M2V: {
        int size = m2v_read_size(name, width, height);
        if (size < 1)
            return BM_TYPE_NONE;
        *file_size = size;
        *format = BM_FORMAT_1555;
        break;
    }
    default:
        FATAL_ERROR("Cannot determine bitmap type in bm_read_header for file %s", name);
    }
    return kind;
}

bool bm_read_size(const char* name, int* width, int* height)
{
    int format = 0, mip_count = 1, mip_files = 1, frames = 1, fps = 0, file_size = -1, version = 1;
    int kind = bm_read_header(name, width, height, &format, &mip_count, &mip_files, &frames, &fps, &file_size,
                              &version, BM_PATH_ALL);
    return kind != BM_TYPE_NONE && format != BM_FORMAT_NONE;
}

int bm_create(int format, int width, int height)
{
    if (!bm_table || width < 1 || height < 1 || width > BM_MAX_SIDE || height > BM_MAX_SIDE)
        return -1;
    const uint64_t bytes = static_cast<uint64_t>(bm_bytes_per_pixel(format)) * static_cast<uint64_t>(width) *
                           static_cast<uint64_t>(height);
    if (bytes > INT32_MAX)
        return -1;
    bitmap_entry* e = alloc_slot();
    if (!e)
        return -1;
    e->type = BM_TYPE_USER;
    e->role = BM_ROLE_STILL;
    copy_name(e, BM_USER_NAME);
    e->name_hash = -1;
    e->format = format;
    e->file_w = e->w = static_cast<uint16_t>(width);
    e->file_h = e->h = static_cast<uint16_t>(height);
    e->file_mip_count = e->mip_count = 1;
    e->mip_files = 1;
    e->frames = 1;
    e->frames_per_ms = 0.0f;
    e->version = 0;
    e->pixel_count = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
    e->pixels = nullptr;
    e->palette = nullptr;
    e->locked_frames = 0;
    e->user_flag = 0;
    e->path_id = 0;
    e->resolution = 0;
    e->data_size = static_cast<int32_t>(bytes);
    return e->handle;
}

int bm_create_placeholder(const char* name)
{
    bm_placeholder_made = true;
    if (!name || std::strlen(name) >= static_cast<size_t>(BM_NAME_SIZE))
        return -1;
    int handle = bm_create(BM_FORMAT_24BIT, BM_DEFAULT_PATTERN_SIZE, BM_DEFAULT_PATTERN_SIZE);
    if (handle < 0)
        return -1;
    gr_lock_info lock;
    if (bm_renderer.lock(handle, 0, &lock, GR_LOCK_READ_WRITE)) {
        bm_convert_pixels(lock.data, lock.format, bm_default_pattern, BM_FORMAT_24BIT,
                          BM_DEFAULT_PATTERN_SIZE * BM_DEFAULT_PATTERN_SIZE);
        bm_renderer.unlock(&lock);
    }
    bitmap_entry* e = &bm_table[bm_table_slot(handle)];
    copy_name(e, name);
    e->name_hash = bm_hash_name(e->name);
    hash_insert(e);
    return handle;
}

void bm_set_user_data(int handle, uint8_t* pixels, uint8_t* palette)
{
    int slot = bm_table_slot(handle);
    if (slot < 0 || bm_table[slot].type != BM_TYPE_USER)
        return;
    bm_table[slot].pixels = pixels;
    bm_table[slot].palette = palette;
}

void bm_release(int handle)
{
    int play = bm_play_slot(handle);
    if (play >= 0) {
        bitmap_play_slot* p = &bm_play_slots[play];
        p->handle = -1;
        ring_unlink(p);
        ring_insert_head(&bm_play_free_list, p);
        return;
    }
    int slot = bm_table_slot(handle);
    if (slot < 0)
        return;
    bitmap_entry* e = &bm_table[slot];
    // Pixels still loaded are freed here rather than lost; a frame slot's pixels
    // belong to its first slot, and a user bitmap's to its caller.
    if (e->type != BM_TYPE_NONE && e->type != BM_TYPE_USER && e->role != BM_ROLE_FRAME && (e->pixels || e->palette))
        bm_unload(e->handle, true);
    reset_slot(e);
    if (bm_slot_state[slot] & SLOT_TAKEN)
        ring_unlink(e);
    else
        bm_slot_state[slot] |= SLOT_TAKEN;  // a fresh slot leaves its run for the ring's tail
    ring_append(&bm_free_list, e);
}

int bm_load_animated(const char* name, int* frames, int* fps, int path_id)
{
    int handle = bm_load_file(name, path_id);
    *frames = 1;
    *fps = 0;
    int slot = bm_table_slot(handle);
    if (slot >= 0 && bm_table[slot].role == BM_ROLE_ANIMATION)
        bm_get_anim_fps(handle, frames, fps);
    return handle;
}

int bm_load_animated_first_frame(const char* name, int* frames, int* fps)
{
    int handle = bm_load_animated(name, frames, fps, -1);
    int slot = bm_table_slot(handle);
    if (slot >= 0 && bm_table[slot].role == BM_ROLE_ANIMATION)
        return handle + 1;
    return handle;
}

// Lookup and queries -------------------------------------------------------------------------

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

int bm_type_from_name(const char* name)
{
    if (!name)
        return BM_TYPE_NONE;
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
    int play = bm_play_slot(handle);
    if (play >= 0) {
        int first = bm_play_slots[play].bitmap;
        return first >= 0 && first < BM_MAX_BITMAPS ? &bm_table[first] : nullptr;
    }
    int slot = bm_table_slot(handle);
    if (slot < 0)
        return nullptr;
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
    int64_t total = static_cast<int64_t>(bm_table[slot].pixel_count) * bm_get_frame_count(handle, nullptr) *
                    bytes_per_pixel;
    return total > INT32_MAX ? INT32_MAX : static_cast<int>(total);
}

int bm_get_user_flag(int handle)
{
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
    int slot = bm_table_slot(handle);
    if (slot < 0)
        return false;
    const bitmap_entry& e = bm_table[slot];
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
    bm_texture_level = level;
    if (!bm_table)
        return;
    for (bitmap_entry* e = bm_used_list.next; e != &bm_used_list; e = e->next)
        bm_apply_texture_resolution(e->handle, level);
}

void bm_apply_texture_resolution(int handle, int level)
{
    int slot = bm_table_slot(handle);
    if (slot < 0)
        return;
    bitmap_entry* e = &bm_table[slot];
    if (e->type == BM_TYPE_USER || e->role != BM_ROLE_STILL || e->resolution == level || e->file_w <= 16 ||
        e->file_h <= 16 || e->file_mip_count == 1)
        return;
    e->resolution = level;
    if (level >= 0 && level <= 2) {
        // At most all levels but the last are dropped, so that a bitmap of two levels
        // at low resolution keeps one.
        int drop = level < e->file_mip_count - 1 ? level : e->file_mip_count - 1;
        e->w = static_cast<uint16_t>(e->file_w >> drop);
        e->h = static_cast<uint16_t>(e->file_h >> drop);
        e->mip_count = static_cast<uint8_t>(e->file_mip_count - drop);
    }
    e->pixel_count = static_cast<uint32_t>(bm_chain_pixels(e->w, e->h, e->mip_count));
    bm_renderer.bitmap_changed(e->handle);
}

void bm_cycle_texture_resolution()
{
    static const char* const names[] = {"high", "medium", "low"};
    int level = (bm_texture_level + 1) % 3;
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
    bm_page_in_mark_slot = bm_table ? bm_used_list.next : nullptr;
}

void bm_page_in()
{
    if (!bm_table)
        return;
    for (bitmap_entry* e = bm_used_list.next; e != &bm_used_list && e != bm_page_in_mark_slot; e = e->next) {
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
    const int sections = ((h - 1) / tile_h + 1) * ((w - 1) / tile_w + 1);
    for (int i = 0; i < sections; i++) {
        gr_lock_info lock;
        if (bm_renderer.lock(handle, i, &lock, GR_LOCK_READ_WRITE)) {
            std::memset(lock.data, 0, static_cast<size_t>(lock.h) * static_cast<size_t>(lock.pitch));
            bm_renderer.unlock(&lock);
        }
    }
}

// Animated bitmaps -------------------------------------------------------------------------------

int bm_get_current_index(int handle)
{
    int play = bm_play_slot(handle);
    if (play >= 0) {
        bitmap_play_slot* p = &bm_play_slots[play];
        if (p->bitmap < 0 || p->bitmap >= BM_MAX_BITMAPS || p->state == 2)
            return -1;
        if (p->state == 0) {
            p->state = 1;
            uint32_t offset = 0;
            if (p->frames_per_ms > 0.0f)
                offset = static_cast<uint32_t>(
                    bm_float_to_int(1.0f / p->frames_per_ms * static_cast<float>(p->start_frame), 0, INT32_MAX));
            p->start_time = bm_frame_clock() - offset;
        }
        int slot = bm_frame_at_time(p->bitmap, p->start_time, p->frames_per_ms, p->mode);
        if (slot < 0)
            p->state = 2;
        return slot;
    }
    int slot = bm_table_slot(handle);
    if (slot < 0)
        return -1;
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
    const uint32_t elapsed = bm_frame_clock() - start_time;
    int64_t n = 0;
    if (frames_per_ms > 0.0f)
        n = bm_float_to_int(static_cast<float>(elapsed) * frames_per_ms, 0, INT32_MAX);
    if (n < frames)
        return first_slot + 1 + static_cast<int>(n);
    if (mode == BM_PLAY_ONCE)
        return -1;
    int r = static_cast<int>(n % frames);
    if (mode == BM_PLAY_LOOP_MIRRORED && (r & 1))
        r = frames - 1 - r;
    return first_slot + 1 + r;
}

int bm_start_animation(int handle, float speed, uint8_t start_frame, int mode)
{
    int slot = bm_table_slot(handle);
    if (slot < 0 || bm_table[slot].type == BM_TYPE_NONE)
        return -1;
    bitmap_play_slot* p = bm_play_free_list.next;
    if (p == &bm_play_free_list)
        return -1;
    ring_unlink(p);
    ring_insert_head(&bm_play_used_list, p);
    p->bitmap = slot;
    p->state = 0;
    p->frames_per_ms = speed * bm_table[slot].frames_per_ms;
    p->start_frame = start_frame;
    p->mode = mode;
    p->start_time = 0;
    p->handle = (static_cast<int>(p - bm_play_slots) + bm_next_play_generation() * BM_MAX_PLAYING) | BM_PLAYING_BIT;
    return p->handle;
}

int bm_next_play_generation()
{
    int g = bm_play_generation++;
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
        int slot = bm_table_slot(handle);
        if (slot >= 0 && bm_table[slot].role == BM_ROLE_ANIMATION)
            e = &bm_table[slot];
    }
    if (!e) {
        if (length_seconds)
            *length_seconds = 1.0f;
        return 1;
    }
    if (length_seconds)
        *length_seconds = e->frames_per_ms > 0.0f ? static_cast<float>(e->frames) / e->frames_per_ms * 0.001f : 0.0f;
    return e->frames;
}

int bm_get_anim_fps(int handle, int* frames, int* fps)
{
    *frames = 1;
    *fps = 0;
    int slot = bm_table_slot(handle);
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
    return e.handle;
}
