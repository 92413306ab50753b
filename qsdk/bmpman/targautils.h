// Targa image files: reading (colour-mapped and true colour, raw and run-length) and
// writing (raw and run-length true colour). Pixels in memory are rows from the top,
// packed, with the file's own byte order (blue, green, red[, alpha]; 16-bit as 1555);
// an 8-bit image comes with a palette of 256 entries of red, green, blue.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int TARGA_HEADER_SIZE = 18;
constexpr int TARGA_MAX_COLORMAP = 256;  // entries; a larger colour map is refused
constexpr int TARGA_PALETTE_SIZE = 768;

// Image types.
constexpr int TARGA_COLORMAPPED = 1;
constexpr int TARGA_TRUECOLOR = 2;
constexpr int TARGA_GREY = 3;
constexpr int TARGA_RLE_COLORMAPPED = 9;
constexpr int TARGA_RLE_TRUECOLOR = 10;
constexpr int TARGA_RLE_GREY = 11;

// Descriptor bit: rows are stored from the top.
constexpr int TARGA_TOP_FIRST = 0x20;

struct targa_header {
    uint8_t id_length;
    uint8_t colormap_type;  // 0 none
    uint8_t image_type;
    uint16_t colormap_first;  // ignored
    uint16_t colormap_length;  // entries, each read as 3 bytes blue, green, red
    uint8_t colormap_entry_size;  // ignored
    int16_t x_origin, y_origin;  // ignored
    int16_t width, height;
    uint8_t bits_per_pixel;
    uint8_t descriptor;  // bits 0-3 alpha bits, 0x20 top row first
};

// Memory ---------------------------------------------------------------------------

// Reads the 18 header bytes; false when fewer are given.
bool targa_parse_header(const uint8_t* data, size_t size, targa_header* out);

// True when the pixel reader accepts the header: image type 1, 2, 9 or 10; 8, 16,
// 24 or 32 bits per pixel; 0, 1 or 8 alpha bits; width and height at least 1; a
// colour map of at most 256 entries.
bool targa_is_readable(const targa_header& header);

// Bytes of the image's pixels in memory (width x height x bytes per pixel); 0 for a
// header whose size is not positive.
size_t targa_image_bytes(const targa_header& header);

// False when a file of `file_size` bytes cannot hold what the header describes:
// identification, colour map, and the pixels (of (bits + 7) / 8 bytes, at least 1)
// raw or, for types 9 to 11, at the densest run-length packing.
bool targa_fits_file(const targa_header& header, int64_t file_size);

// Decodes a whole Targa file held in memory into `pixels` (rows top-down) and, when
// `palette` is given, its colour map into the palette (entries past the map cleared).
// Refuses (answers 1, having written nothing past `capacity`) a header that is not
// readable, an image larger than `capacity` bytes, and data that ends too soon.
// Answers 0 on success. `header_out` may be null.
int targa_decode(const uint8_t* data, size_t size, uint8_t* pixels, size_t capacity, uint8_t* palette,
                 targa_header* header_out);

// Expands run-length packets into exactly `pixel_count` pixels (a packet that runs
// past them is cut). Answers the source bytes consumed, or -1 when the source's
// `source_size` bytes end first.
int64_t targa_rle_decompress(uint8_t* dest, const uint8_t* source, size_t source_size, int64_t pixel_count,
                             int bytes_per_pixel);

// Copies count x bytes_per_pixel bytes and advances both pointers past them.
void targa_copy_advance(int count, uint8_t** dest, const uint8_t** source, int bytes_per_pixel);

// Run-length compresses `source_bytes` bytes of source pixels into `dest` (packets of
// at most 128 pixels; a run needs 3 equal 1-byte pixels, or 2 equal larger ones).
// Answers the bytes written, or -1 when they would pass `dest_capacity`.
int64_t targa_rle_compress(uint8_t* dest, size_t dest_capacity, const uint8_t* source, int source_bytes_per_pixel,
                           int dest_bytes_per_pixel, int64_t source_bytes);

// Copies `count` pixels, turning 16-bit 565 ones into 24-bit when 2 bytes become 3.
// Answers count x dest_bytes_per_pixel.
int64_t targa_copy_pixels(uint8_t* dest, const uint8_t* source, int64_t count, int source_bytes_per_pixel,
                          int dest_bytes_per_pixel);

// True when the first n bytes of a and b agree.
bool targa_pixels_equal(const uint8_t* a, const uint8_t* b, int n);

// Files ----------------------------------------------------------------------------

// Reads a Targa file's header (a name without "." is tried again with ".tga"
// appended). Any type and depth is accepted. Answers 0 and the size and depth, or 1
// when the file does not open, the header does not read, the size is not positive or
// the file cannot hold the pixels it describes (targa_fits_file). Out-pointers may be
// null.
int targa_read_header(const char* name, int* width, int* height, int* bits_per_pixel, int path_id);

// Reads a Targa file's pixels into `pixels` (at most `capacity` bytes) and its colour
// map into `palette` when given. A name that does not open is tried with its
// extension replaced by ".tga", on the path and then on every path; when that fails
// too the program stops with "Could not open file: %s". Answers 0, or 1 for a file
// that targa_decode refuses. `header_out` may be null.
int targa_read_bitmap(const char* name, uint8_t* pixels, size_t capacity, uint8_t* palette, int path_id,
                      targa_header* header_out = nullptr);

// Writes a raw true-colour Targa (type 2, top row first) under the name with its
// extension replaced by ".tga": width x height pixels of (bits_per_pixel + 7) / 8
// bytes. Answers 0, or -1 when the size does not fit the format or the file cannot
// be written (no file is left then).
int targa_write(const char* name, const uint8_t* pixels, int width, int height, int bits_per_pixel, int path_id);
// The same run-length compressed (type 10); packets may run across row ends.
int targa_write_rle(const char* name, const uint8_t* pixels, int width, int height, int bits_per_pixel,
                    int path_id);
