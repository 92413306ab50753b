// The bitmap manager's loading: by name (Targa, PCX, ".qbm", "QANI", ".m2v"),
// creating, placeholders, user data and release.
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

// Loading and creating ---------------------------------------------------------------------

int bm_load(const char* name, int path_id, bool mip_chain_allowed)
{
    // The flag is shared by the whole manager, so it is put back after success and failure alike.
    // Passing true does not switch it on but leaves the current setting in force, and a bitmap
    // that is already loaded comes back as it is, whatever the flag.
    bool saved = bm_mip_chain_flag;
    if (!mip_chain_allowed)
        bm_mip_chain_flag = false;
    int handle = bm_load_file(name, path_id);
    bm_mip_chain_flag = saved;
    return handle;
}

// Looks for a loaded bitmap first, then reads the header and fills the slots, whose pixels and
// palette start null. An unusable header gives a placeholder under the requested name; -1 is left
// for a closed manager, a null or overlong name, or a lack of slots.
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
        // A ".qbm" is preferred to the Targa of the same name: "ship.tga" takes a loaded
        // "ship.qbm", then a "ship.qbm" file, and only then itself. The slot keeps the name really
        // used, so a second load of "ship.tga" misses in the first bm_find and is caught by this
        // one.
        char qbm_name[BM_NAME_SIZE];
        file_change_extension(qbm_name, sizeof(qbm_name), name, ".qbm");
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
    // This has to come before a slot is taken and before the casts below, which narrow sizes and
    // frame counts to 16 bits and level counts to 8.
    if (kind == BM_TYPE_NONE || kind == BM_TYPE_USER ||
        !header_fits_slot(kind, width, height, format, mip_count, frames))
        return bm_create_placeholder(name);

    const uint32_t pixel_count = static_cast<uint32_t>(bm_chain_pixels(width, height, mip_count));
    const bool animated = frames > 1;
    // An animation needs one slot for the whole and one for each frame, side by side: 10 frames
    // take 11 slots, e itself and e + 1 to e + 10. A single frame is an ordinary still.
    bitmap_entry* e = animated ? bm_alloc_slots(frames + 1) : bm_alloc_slot();
    if (!e)
        return -1;

    e->type = kind;
    e->role = animated ? BM_ROLE_ANIMATION : BM_ROLE_STILL;
    e->format = format;
    e->version = static_cast<uint8_t>(version);
    copy_name(e, use_name);
    e->name_hash = bm_hash_name(e->name);
    bm_hash_insert(e);
    e->frames = static_cast<uint16_t>(animated ? frames : 1);
    // Frames per second become frames per millisecond: 15 fps is stored as 0.015.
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
    // Runs once the file's sizes and level counts are in the slot, and before data_size and the
    // frame slots, which read their values back from e.
    bm_apply_texture_resolution(e->handle, bm_texture_level);
    e->data_size = kind == BM_TYPE_M2V ? file_size
                                       : static_cast<int32_t>(bm_bytes_per_pixel(format) * e->pixel_count);

    if (animated) {
        // Frame slots have no name and are not put in the hash, so a search by name leads to the
        // first slot. Their frames field holds the frame's own number, counted from 1, where the
        // first slot holds the total.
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

// The outputs get defaults first, so they are defined even when BM_TYPE_NONE is answered, and each
// case sets only what its format knows.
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
        // An unreadable PCX is a fatal error, while the other readers answer BM_TYPE_NONE, which
        // bm_load_file turns into a placeholder.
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
        // The size answered is kept as file_size, which bm_load_file uses as data_size instead of
        // a pixel count. The frame count stays 1, so a movie takes a single slot.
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
    // A user bitmap's name is a known kind but leaves the format at BM_FORMAT_NONE, so it counts
    // as having no size to read.
    return kind != BM_TYPE_NONE && format != BM_FORMAT_NONE;
}

int bm_create(int format, int width, int height)
{
    if (!bm_table || width < 1 || height < 1 || width > BM_MAX_SIDE || height > BM_MAX_SIDE)
        return -1;
    // Worked out in 64 bits so that the product cannot wrap before the limit check; data_size is a
    // signed 32-bit field. 256 x 128 at 2 bytes a pixel gives 65536 bytes and a pixel_count of
    // 32768.
    const uint64_t bytes = static_cast<uint64_t>(bm_bytes_per_pixel(format)) * static_cast<uint64_t>(width) *
                           static_cast<uint64_t>(height);
    if (bytes > INT32_MAX)
        return -1;
    bitmap_entry* e = bm_alloc_slot();
    if (!e)
        return -1;
    e->type = BM_TYPE_USER;
    e->role = BM_ROLE_STILL;
    // User bitmaps all carry this one name and stay out of the hash, so they are reached by
    // handle. The pixels stay null until bm_set_user_data supplies them.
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

// Makes a user bitmap and then files it under the missing image's name, so later loads of that
// name find this handle instead of trying the file again.
int bm_create_placeholder(const char* name)
{
    bm_placeholder_made = true;
    if (!name || std::strlen(name) >= static_cast<size_t>(BM_NAME_SIZE))
        return -1;
    int handle = bm_create(BM_FORMAT_24BIT, BM_DEFAULT_PATTERN_SIZE, BM_DEFAULT_PATTERN_SIZE);
    if (handle < 0)
        return -1;
    gr_lock_info lock;
    // The pattern is converted to whatever format the lock reports. With the default hooks the
    // lock answers false, and the placeholder is returned without its pattern.
    if (bm_renderer.lock(handle, 0, &lock, GR_LOCK_READ_WRITE)) {
        bm_convert_pixels(lock.data, lock.format, bm_default_pattern, BM_FORMAT_24BIT,
                          BM_DEFAULT_PATTERN_SIZE * BM_DEFAULT_PATTERN_SIZE);
        bm_renderer.unlock(&lock);
    }
    bitmap_entry* e = &bm_table[bm_handle_to_slot(handle)];
    copy_name(e, name);
    e->name_hash = bm_hash_name(e->name);
    bm_hash_insert(e);
    return handle;
}

// Only the pointers are stored: the buffers stay the caller's and must outlive their use here.
// Earlier pointers are overwritten without being freed, and handles of other types are ignored.
void bm_set_user_data(int handle, uint8_t* pixels, uint8_t* palette)
{
    int slot = bm_handle_to_slot(handle);
    if (slot < 0 || bm_table[slot].type != BM_TYPE_USER)
        return;
    bm_table[slot].pixels = pixels;
    bm_table[slot].palette = palette;
}

void bm_release(int handle)
{
    // Play handles are tried first, since bm_handle_to_slot covers only handles with bit 30 clear.
    // Releasing one gives back the play slot and leaves the bitmap it was playing loaded.
    int play = bm_play_slot(handle);
    if (play >= 0) {
        bitmap_play_slot* p = &bm_play_slots[play];
        p->handle = -1;
        ring_unlink(p);
        ring_insert_head(&bm_play_free_list, p);
        return;
    }
    int slot = bm_handle_to_slot(handle);
    if (slot < 0)
        return;
    bitmap_entry* e = &bm_table[slot];
    // Pixels still loaded are freed here rather than lost; a frame slot's pixels
    // belong to its first slot, and a user bitmap's to its caller.
    if (e->type != BM_TYPE_NONE && e->type != BM_TYPE_USER && e->role != BM_ROLE_FRAME && (e->pixels || e->palette))
        bm_unload(e->handle, true);
    // The unload above works through the handle and the slot's contents, so it has to come before
    // this reset.
    reset_slot(e);
    if (bm_slot_state[slot] & SLOT_TAKEN)
        ring_unlink(e);
    else
        bm_slot_state[slot] |= SLOT_TAKEN;  // a fresh slot leaves its run for the ring's tail
    // The slot has left any ring it was in by now, so it is never linked into two at once.
    ring_append(&bm_free_list, e);
}

int bm_load_animated(const char* name, int* frames, int* fps, int path_id)
{
    int handle = bm_load_file(name, path_id);
    *frames = 1;
    *fps = 0;
    // A failed load needs no test of its own: -1 has bit 30 set, so it has no table slot, and the
    // caller keeps 1 frame at 0 fps.
    int slot = bm_handle_to_slot(handle);
    if (slot >= 0 && bm_table[slot].role == BM_ROLE_ANIMATION)
        bm_get_anim_fps(handle, frames, fps);
    return handle;
}

int bm_load_animated_first_frame(const char* name, int* frames, int* fps)
{
    int handle = bm_load_animated(name, frames, fps, -1);
    int slot = bm_handle_to_slot(handle);
    // The frame slots directly follow the first slot, so handle + 1 is frame 1. Stills and failed
    // loads are passed on unchanged.
    if (slot >= 0 && bm_table[slot].role == BM_ROLE_ANIMATION)
        return handle + 1;
    return handle;
}
