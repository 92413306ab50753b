// "QANI" bitmap animations (".qaf"): a header, a frame table, and frames of raw or
// run-length pixels, 8-bit ones with their own palette. The anim object reads them
// for the bitmap manager and plays one by frame time.
#pragma once

#include "qsdk/bmpman/bm_internal.h"
#include "qsdk/bmpman/bmpman.h"

#include <cstddef>
#include <cstdint>

constexpr int ANIM_HEADER_SIZE = 28;
constexpr int ANIM_TABLE_ENTRY_SIZE = 8;
constexpr int ANIM_PALETTE_SIZE = 768;
constexpr int ANIM_RLE_VERSION = 2;  // from this version on, frames are run-length packets

// Flags of anim.
constexpr uint32_t ANIM_LOOP = 1;
constexpr uint32_t ANIM_REVERSE = 2;
constexpr uint32_t ANIM_ALPHA = 4;      // draw with the alpha-blended render-state word
constexpr uint32_t ANIM_HOLD_LAST = 8;  // keep showing the last frame at the end
constexpr uint32_t ANIM_STREAMED = 16;  // frames read one at a time into a user bitmap
constexpr uint32_t ANIM_OPEN = 32;
constexpr uint32_t ANIM_PLAYING = 64;
constexpr uint32_t ANIM_PAUSED = 128;

struct anim_header {
    int32_t version;
    int32_t width, height;
    int32_t bits_per_pixel;
    int32_t fps;
    int32_t frames;
};

// Reads the 28-byte header and checks it against a file of `file_size` bytes: false
// for fewer bytes, another magic, a side not 1 .. 65535, a depth other than 8, 16, 24
// or 32, a frame count below 0 or above 39999, or a file too short for the frame
// table and every frame at its densest packing.
bool anim_parse_header(const uint8_t* data, size_t size, int64_t file_size, anim_header* out);
// Pixel format of a depth: 1, 3, 6 or 7 (0 for others).
int anim_pixel_format(int bits_per_pixel);
// Bytes of one frame's pixels (without the palette).
int64_t anim_frame_bytes(const anim_header& header);
// Checks frame table entry bytes (offset, size) against the file: false when the
// frame lies past the file's end or its size disagrees with the frame (raw frames
// hold exactly the palette and the pixels; run-length ones at least the palette).
bool anim_frame_location(const anim_header& header, const uint8_t* entry, int64_t file_size, uint32_t* offset,
                         uint32_t* size);
// Decodes one frame's `size` bytes into `pixels` (anim_frame_bytes) and its palette
// into `palette` (may be null). Answers the pixel bytes or -1 when the data are short
// or malformed.
int64_t anim_decode_frame(const anim_header& header, const uint8_t* data, size_t size, uint8_t* pixels,
                          uint8_t* palette);

class anim {
public:
    anim();
    ~anim();
    anim(const anim&) = delete;
    anim& operator=(const anim&) = delete;

    // Reads the header of the named file; 0, or -1 when it cannot be read.
    int open(const char* name, bool streamed);
    int read_header();
    // Reads frame n into pixels (and palette, when given, for 8-bit frames); answers
    // the frame's pixel bytes or -1. The file stays open for the next frame.
    int64_t read_frame(int n, uint8_t* pixels, uint8_t* palette);
    // Loads the frames as an animated bitmap (or, streamed, makes the user bitmap the
    // frames are read into); 0 or -1. Stops the program for an anim without a name.
    int cache();
    void uncache();
    void free_buffers();
    // Seconds of play for frames at a whole rate: without end (infinity) at a rate of
    // 0, 0 without frames.
    static float play_duration(int frame_count, int whole_fps);
    int create_stream_bitmap();
    int load_frames();
    void close();
    // Forgets the bitmap without releasing it.
    void drop_bitmap();

    void set_position(int px, int py);
    void set_loop(bool on);
    void set_reverse(bool on);
    void set_draw_mode(bool alpha);
    void set_hold_last(bool on);
    void play(bool from_start);
    void stop();
    void pause();
    void resume();
    bool is_paused() const;
    bool is_playing() const;
    int get_bitmap() const;
    // Advances by frame_seconds (unless paused) and draws the current frame; 0, or -1
    // when the frames cannot be cached.
    int advance_and_draw(float frame_seconds);
    // Advances by frame_seconds; answers the handle of the frame to show, or -1 when
    // not playing or when a run without loop has ended.
    int advance(float frame_seconds);

    char name[BM_NAME_SIZE];
    int32_t version;
    int32_t width, height;
    int32_t bits_per_pixel;
    int32_t pixel_format;
    int32_t frames;
    int32_t fps;
    int32_t bitmap;
    int32_t x, y;
    float duration;
    float time;
    uint8_t* frame_buffer;
    uint8_t* palette_buffer;
    bm_file file;
    int32_t frame_size;
    int32_t current_frame;
    uint32_t flags;

private:
    // Moves the clock and picks the current frame; false when the run has ended.
    bool step(float frame_seconds, bool honour_pause, bool hold_last);
    int read_stream_frame();
};
