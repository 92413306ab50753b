// framewright: turns one Targa file, or a numbered sequence of Targa frames with
// optional mip levels, into one ".qbm" animated bitmap of 16-bit pixels.
//
// Command line: framewright <output format> <fps> <base filename>. Frames of the base
// fire.tga are fire-0000.tga or fire-0001.tga onwards; mip level 1, 2, ... of a frame
// is fire-a0001.tga, fire-b0001.tga, ... (fire-a.tga for a single image). Everything
// is reported on the standard output; the exit code is 0 on success, 1 on any failure,
// and a failed run leaves no output file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int FW_FORMAT_1555 = 0;
constexpr int FW_FORMAT_4444 = 1;
constexpr int FW_FORMAT_565 = 2;

constexpr size_t FW_PIXEL_STORE_SIZE = 2097152;             // the image being converted
constexpr size_t FW_OUTPUT_STORE_SIZE = 20 * 1024 * 1024;  // the whole output file
constexpr int QBM_HEADER_SIZE = 32;
constexpr uint32_t QBM_VERSION = 1;
constexpr int FW_MAX_MIP_LEVELS = 26;  // levels are named by the letters a to z

// True when `name` opens for reading as a file.
bool frame_file_exists(const char* name);
// What is under `name`: FW_FRAME_MISSING, FW_FRAME_FILE (a regular file that opens),
// or FW_FRAME_SKIPPED (something else, a named pipe say: said, and left out).
constexpr int FW_FRAME_MISSING = 0, FW_FRAME_FILE = 1, FW_FRAME_SKIPPED = 2;
int frame_file_kind(const char* name);

// The file of `frame` (-1: none) at mip `level` for `base`: the stem (the base up to
// its last '.'), "-" when a frame or a level above 0 is named, the level's letter
// ('a' for 1), the frame as "%04d", then the extension (from that '.' on).
std::string frame_file_name(const char* base, int frame, int level);

// How many mip levels 1, 2, ... of `frame` exist in a row (at most FW_MAX_MIP_LEVELS).
int count_mip_files(const char* base, int frame);

struct frame_scan {
    int frame_count = 0;   // 0 when neither the base nor a first frame exists
    int mip_count = 0;     // of the first frame; levels besides level 0
    int first_frame = -1;  // -1: the base file itself is the one frame
    bool consistent = true;  // every frame has mip_count levels
    std::vector<int> frames;  // the numbers of the frames taken, in order (a skipped one left out)
};
// Finds the frames and mip levels of `base`: the base file itself when it exists,
// else the frames from 0 (or 1, when frame 0 is absent) up to the first gap.
frame_scan scan_frames(const char* base);

// The output store: appended at the write position; false (nothing appended) when the
// store is full. qbm_reset empties it; qbm_data and qbm_size give what it holds.
void qbm_reset();
bool qbm_put_u32(uint32_t value);
bool qbm_put_bytes(const void* bytes, size_t count);
const uint8_t* qbm_data();
size_t qbm_size();
// Writes the output store into `name` (replacing it only once all is written); false,
// with nothing left under the name, when the file cannot be written completely, and
// `*reason` (when given) says why.
bool qbm_save(const char* name, std::string* reason = nullptr);
// Appends the 32-byte header: ".qbm", version 1, then the six values.
bool qbm_write_header(int width, int height, int format, int fps, int frame_count, int mip_count);

// Bytes of one output frame: level 0 and `mip_count` halvings, 2 bytes a pixel.
int64_t qbm_frame_size(int width, int height, int mip_count);

// Reads, checks and converts every frame and level into the output store; prints a
// line per image. False, with its message printed, when an image does not match the
// expected size and `depth`, cannot be read, or does not fit.
// The same over the frames a scan took.
bool add_scanned_frames(const char* base, int width, int height, int depth, int format, const frame_scan& scan);
bool add_frames(const char* base, int width, int height, int depth, int format, int first_frame, int frame_count,
                int mip_count);

// Converts `width` × `height` pixels of `depth` bits into 16-bit `format` pixels at
// `output` (little-endian). An unhandled combination ends the program with exit code 1.
void create_bitmap(const uint8_t* pixels, uint8_t* output, int width, int height, int depth, int format);

// The converters: each prints its line, then converts the pixels in order.
void convert_24_to_1555(const uint8_t* pixels, uint8_t* output, int count);
void convert_24_to_565(const uint8_t* pixels, uint8_t* output, int count);
void convert_32_to_1555(const uint8_t* pixels, uint8_t* output, int count);
void convert_32_to_4444(const uint8_t* pixels, uint8_t* output, int count);
void convert_32_to_565(const uint8_t* pixels, uint8_t* output, int count);

// The program: arguments as main receives them; returns the exit code.
int framewright_main(int argc, char** argv);
