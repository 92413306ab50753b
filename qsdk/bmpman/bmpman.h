// The bitmap manager: every image of the engine is named by a 32-bit bitmap handle.
// Loading reads a file's header only; pixels come in on bm_lock and go on
// bm_unlock / bm_unload. Handles are slot + generation x BM_MAX_BITMAPS (bit 30 set:
// a playing instance of an animated bitmap, play slot + generation x BM_MAX_PLAYING);
// -1 names none. The generation is never checked: a stale handle names whatever its
// slot holds now.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int BM_MAX_BITMAPS = 40000;
constexpr int BM_HASH_SIZE = BM_MAX_BITMAPS + 1;
constexpr int BM_MAX_PLAYING = 3000;
constexpr int BM_MAX_GENERATION = (1 << 28) / BM_MAX_BITMAPS;  // 6710
constexpr int BM_MAX_PLAY_GENERATION = 178956;
constexpr int32_t BM_PLAYING_BIT = 1 << 30;
static_assert(BM_MAX_GENERATION == 6710);
static_assert(static_cast<int64_t>(BM_MAX_GENERATION + 1) * BM_MAX_BITMAPS < BM_PLAYING_BIT);
static_assert(static_cast<int64_t>(BM_MAX_PLAY_GENERATION + 1) * BM_MAX_PLAYING < BM_PLAYING_BIT);

// A bitmap's name with its terminating zero: any engine file name fits.
constexpr int BM_NAME_SIZE = 260;
constexpr int BM_PALETTE_SIZE = 768;
constexpr int BM_DEFAULT_PATTERN_SIZE = 32;

// Path id meaning every registered path (the default of the loads).
constexpr int BM_PATH_ALL = 9999999;

// Kinds.
constexpr int BM_TYPE_NONE = 0;
constexpr int BM_TYPE_PCX = 1;
constexpr int BM_TYPE_TGA = 2;
constexpr int BM_TYPE_USER = 3;
constexpr int BM_TYPE_ANI = 4;  // ".qaf", the "QANI" bitmap animation
constexpr int BM_TYPE_QBM = 5;
constexpr int BM_TYPE_M2V = 6;

// Roles.
constexpr int BM_ROLE_STILL = 0;
constexpr int BM_ROLE_ANIMATION = 1;  // first slot of an animated bitmap
constexpr int BM_ROLE_FRAME = 2;      // one frame of an animated bitmap

// Pixel formats.
constexpr int BM_FORMAT_NONE = 0;
constexpr int BM_FORMAT_8BIT = 1;  // paletted, with a palette of 256 x red, green, blue
constexpr int BM_FORMAT_565 = 3;
constexpr int BM_FORMAT_4444 = 4;
constexpr int BM_FORMAT_1555 = 5;  // bit 15 set means opaque
constexpr int BM_FORMAT_24BIT = 6;  // blue, green, red
constexpr int BM_FORMAT_32BIT = 7;  // blue, green, red, alpha

// Play modes of bm_start_animation.
constexpr int BM_PLAY_ONCE = 0;
constexpr int BM_PLAY_LOOP = 1;
constexpr int BM_PLAY_LOOP_MIRRORED = 2;  // loops; after the first pass odd positions mirrored

// One slot of the bitmap table.
struct bitmap_entry {
    char name[BM_NAME_SIZE];  // empty for a free slot and for frame slots
    int32_t name_hash;        // -1 while not in the name hash
    int32_t handle;           // -1 for a free slot
    uint16_t file_w, file_h;  // as stored in the file
    uint16_t w, h;            // as handed out, after the texture resolution
    uint32_t pixel_count;     // pixels of one frame's handed-out mip chain
    int32_t type;             // kind
    int32_t role;
    int32_t format;
    uint8_t mip_count;        // handed-out levels
    uint8_t file_mip_count;   // levels of the full chain
    uint8_t mip_files;        // Targa: levels that exist as files (1: the base file)
    uint16_t frames;          // frame count (still: 1); on a frame slot its number from 1
    uint8_t version;          // ".qbm" header version; 1 other files; 0 user bitmaps
    uint8_t* pixels;          // null while not locked
    float frames_per_ms;
    uint8_t* palette;         // 768 bytes for format 1 once loaded
    bitmap_entry* next;
    bitmap_entry* prev;
    uint16_t locked_frames;   // animated bitmaps: frames still locked
    uint8_t user_flag;
    int32_t data_size;        // bytes of one frame's pixels (".m2v": the file size)
    int32_t path_id;
    int32_t resolution;       // texture resolution level applied: 0, 1 or 2
};

// One playing instance of an animated bitmap.
struct bitmap_play_slot {
    int32_t bitmap;  // slot index of the animated bitmap's first slot
    bitmap_play_slot* next;
    bitmap_play_slot* prev;
    int32_t handle;  // -1 while free
    float frames_per_ms;
    int32_t mode;
    uint8_t start_frame;
    int32_t state;  // 0 not started, 1 playing, 2 ended
    uint32_t start_time;  // frame clock milliseconds
};

// Start and end -------------------------------------------------------------------

// Starts the manager once (later calls do nothing); its close runs at program exit.
void bm_init();
// Frees every bitmap and the manager's memory; bm_init may start it again.
void bm_close();

// Loading and creating -------------------------------------------------------------

// Loads a bitmap by file name (path id -1: every path). With mip_chain_allowed false a
// Targa file loaded by this call gets no mip chain. Answers the handle, a placeholder
// bitmap for a file that cannot be read, or -1 when no slot is free.
int bm_load(const char* name, int path_id = -1, bool mip_chain_allowed = true);
// The same with the mip-chain flag as it stands. A Targa name loads a ".qbm" of the
// same stem instead when one is found; that bitmap bears the ".qbm" name.
int bm_load_file(const char* name, int path_id);
// Reads a bitmap file's header. Answers the kind (0 when the file cannot be read)
// and fills every out-pointer; stops the program for an unknown extension and for a
// PCX file that cannot be read.
int bm_read_header(const char* name, int* width, int* height, int* format, int* mip_count, int* mip_files,
                   int* frames, int* fps, int* file_size, int* version, int path_id);
// True when the file's header reads with a kind and a pixel format.
bool bm_read_size(const char* name, int* width, int* height);
// A new user bitmap ("USERBMAP") without pixels; -1 when no slot is free or the size
// is not 1 .. 65535 on each side.
int bm_create(int format, int width, int height);
// The bitmap that stands in for a file that cannot be loaded, under that name.
int bm_create_placeholder(const char* name);
// Points a user bitmap at pixels and a palette that stay the caller's; the manager
// never frees them.
void bm_set_user_data(int handle, uint8_t* pixels, uint8_t* palette);
// Frees a bitmap's slot (or a playing instance); pixels still loaded are freed first.
void bm_release(int handle);
// Loads an animated bitmap: answers its first slot's handle and reports its frame
// count and whole frames per second (1 and 0 when not animated).
int bm_load_animated(const char* name, int* frames, int* fps, int path_id = -1);
// The same, answering the handle of frame 1 of an animated bitmap.
int bm_load_animated_first_frame(const char* name, int* frames, int* fps);

// Locking --------------------------------------------------------------------------

// Brings in the pixels of the frame shown now (a still bitmap anew on each lock) and
// answers the pixel format, or 0 when they cannot be loaded (out-pointers untouched).
int bm_lock(int handle, uint8_t** pixels, uint8_t** palette);
// bm_unload(handle, false).
void bm_unlock(int handle);
// Frees a bitmap's pixels: an animated bitmap's once all its frames are unlocked (at
// once with force); user bitmaps are left alone.
void bm_unload(int handle, bool force);

// Loaders by kind, each given a slot index; true on success.
bool bm_load_pcx_pixels(int slot);
bool bm_load_targa_pixels(int slot);
bool bm_load_anim_frame(int slot);
bool bm_load_qbm_pixels(int slot);
bool bm_load_m2v_pixels(int slot);

// Lookup and queries ---------------------------------------------------------------

// The handle of the bitmap loaded under this name (case ignored), or -1.
int bm_find(const char* name);
// Non-negative hash of the name (case ignored); -1 for null.
int bm_hash_name(const char* name);
// The kind by the name's extension ("USERBMAP" without one is a user bitmap).
int bm_type_from_name(const char* name);
// The slot index shown now (the current frame for animated bitmaps and playing
// instances), or -1.
int bm_get_current_index(int handle);
// The slot of the handle; for a playing instance or a frame, its animated bitmap's
// first slot. Null for -1 and handles that name no slot.
bitmap_entry* bm_get_entry(int handle);
// Handed-out size; 0, 0 when the handle names nothing.
void bm_get_width_height(int handle, int* w, int* h);
// Handed-out size, pixel count and mip count; only w and h (0) for a free slot.
void bm_get_dimensions(int handle, int* w, int* h, int* pixel_count, int* mip_count);
int bm_get_format(int handle);
// True for formats 4, 5 and 7.
bool bm_has_alpha(int handle);
// The kind; 0 when the handle names nothing.
int bm_get_type(int handle);
// Bytes of one frame's pixels; -1 when the handle names nothing.
int bm_get_data_size(int handle);
int bm_get_texture_resolution(int handle);
// The current pixel and palette pointers, without loading; answers the format.
int bm_get_data(int handle, uint8_t** pixels, uint8_t** palette);
// Pixel count x frame count x bytes_per_pixel; -1 when the handle names nothing.
int bm_get_total_bytes(int handle, int bytes_per_pixel);
int bm_get_user_flag(int handle);
void bm_set_user_flag(int handle, uint8_t flag);
// For -1: whether any placeholder was made; else whether the bitmap is one.
bool bm_is_placeholder(int handle);
// Reads the PCX header of the bitmap's file into palette_out; stops the program with
// "Couldn't open %s.\n" when it cannot be read.
void bm_check_pcx(int handle, uint8_t* palette_out);
// Pixels of `levels` mip levels, each halving width and height (never below 1).
uint32_t bm_mip_chain_size(int width, int height, int levels);
int bm_bytes_per_pixel(int format);
int bm_bits_per_pixel(int format);
// True when width and height are each one of 4, 8, 16, 32, 64, 128, 256.
bool bm_is_power_of_two_size(int width, int height);
bool bm_get_mip_flag();
void bm_set_mip_flag(bool flag);

// Texture resolution (0 high, 1 medium, 2 low) ---------------------------------------

void bm_set_texture_resolution(int level);
// Lowers a still bitmap of more than 16 x 16 with a mip chain by `level` top levels
// (at most all but its last level) and tells the renderer.
void bm_apply_texture_resolution(int handle, int level);
// Steps the level high -> medium -> low -> high.
void bm_cycle_texture_resolution();

// Renderer hooks --------------------------------------------------------------------

void bm_page_in_start();
void bm_page_in_mark();
// Preloads every non-user bitmap taken since bm_page_in_mark.
void bm_page_in();
void bm_page_in_stop();
void bm_pin(int handle);
void bm_unpin(int handle);
// Zeroes every texture section of a bitmap through the renderer's lock.
void bm_clear(int handle);

// Animated bitmaps -------------------------------------------------------------------

// The frame slot of an animated bitmap shown at the frame clock, for an instance
// started at start_time; -1 once a play-once instance has run out.
int bm_frame_at_time(int first_slot, uint32_t start_time, float frames_per_ms, int mode);
// Starts a playing instance of an animated bitmap at `speed` times its rate; answers
// its bit-30 handle, or -1 when every play slot is taken or the handle is not an
// animated bitmap.
int bm_start_animation(int handle, float speed, uint8_t start_frame, int mode);
int bm_next_play_generation();
// Frame count and length in seconds (1 and 1.0 for a still bitmap).
int bm_get_frame_count(int handle, float* length_seconds);
// Frames and whole frames per second of an animated bitmap (1 and 0 otherwise).
int bm_get_anim_fps(int handle, int* frames, int* fps);

// ".qbm" files -------------------------------------------------------------------------

constexpr int BM_QBM_HEADER_SIZE = 32;

struct bm_qbm_header {
    uint32_t version;
    uint32_t width, height;
    uint32_t format_code;  // 0 1555, 1 4444, other 565
    uint32_t fps;
    uint32_t frames;
    uint32_t extra_mips;  // levels beyond level 0
};

// Reads a ".qbm" header from its first 32 bytes and checks it against the length of
// the file: false when fewer bytes are given, a side is not 1 .. 65535, the mip count
// passes 255, the frames need more than 39999 slots, or the file is too short for
// every frame's chain.
bool bm_parse_qbm_header(const uint8_t* data, size_t size, int64_t file_size, bm_qbm_header* out);
// Pixel format of a ".qbm" format code.
int bm_qbm_pixel_format(uint32_t format_code);
// Reads a ".qbm" header through the file system; false when the file does not open or
// bm_parse_qbm_header refuses it.
bool bm_read_qbm_header(const char* name, int* width, int* height, int* format, int* frames, int* mip_count,
                        int* fps, int* version, int path_id);
// Inverts bit 15 of `count` 16-bit pixels.
void bm_flip_alpha_bits(uint8_t* pixels, int64_t count);

// Pixel conversion ---------------------------------------------------------------------

// Converts `count` pixels between formats: copies when they are equal, converts the
// pairs 6->3, 6->5, 7->3, 7->4, 7->5, 7->6, 3->4 and 4->7; writes nothing otherwise.
void bm_convert_pixels(uint8_t* dest, int dest_format, const uint8_t* source, int source_format, int count);
