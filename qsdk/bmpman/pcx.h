// PCX image files: 8-bit run-length images with a 256-colour palette at the end of
// the file. Pixels in memory are rows from the top, one byte each; the palette is
// 256 entries of red, green, blue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int PCX_HEADER_SIZE = 128;
constexpr int PCX_PALETTE_SIZE = 768;
constexpr int PCX_MAX_RUN = 63;

// Result codes; pcx_error_text gives their texts.
constexpr int PCX_ERROR_NONE = 0;
constexpr int PCX_ERROR_OPENING = 1;
constexpr int PCX_ERROR_NO_HEADER = 2;
constexpr int PCX_ERROR_WRONG_VERSION = 3;
constexpr int PCX_ERROR_READING = 4;
constexpr int PCX_ERROR_NO_PALETTE = 5;
constexpr int PCX_ERROR_WRITING = 6;

struct pcx_header {
    uint8_t maker;     // 10
    uint8_t version;   // 5
    uint8_t encoding;  // 1
    uint8_t bits_per_pixel;  // 8
    int16_t min_x, min_y, max_x, max_y;
    uint8_t planes;  // 1
    uint16_t bytes_per_line;
};

// Memory ---------------------------------------------------------------------------

// Reads and checks the header of a PCX file of `file_size` bytes from its first
// `size` bytes: code 2 when fewer than 128 are given; 3 unless maker 10, version 5,
// encoding 1, 8 bits per pixel, 1 plane, a positive size and at least `width` bytes
// per line; 4 when the file is too short to hold the described rows at the densest
// packing. `header` may be null.
int pcx_parse_header(const uint8_t* data, size_t size, int64_t file_size, pcx_header* header, int* width,
                     int* height);

// Decodes a whole PCX file held in memory: width x height bytes into `pixels` (at
// most `capacity`: a larger image answers 4 and writes nothing) and the last 768
// bytes of the file into `palette` (code 5 when the file cannot hold one). Rows of
// bytes-per-line decoded bytes keep their first `width`; a run may go on into the
// next row. Data that ends too soon answers 4.
int pcx_decode(const uint8_t* data, size_t size, uint8_t* pixels, size_t capacity, uint8_t* palette, int* width,
               int* height);

// Appends one row in run-length form (runs of at most 63); answers the bytes written.
int pcx_encode_line(const uint8_t* line, int width, std::vector<uint8_t>* out);
// Appends one run: nothing for a count of 0, a lone byte below 0xC0 as itself, else
// (count | 0xC0) and the value. Answers the bytes written (0, 1 or 2).
int pcx_encode_run(uint8_t value, int count, std::vector<uint8_t>* out);

// The text of a result code; codes without one answer "Unknown PCX error.".
const char* pcx_error_text(int code);

// Files ----------------------------------------------------------------------------
// A name that does not open is tried again with its extension replaced by ".pcx".

// Reads the header: width, height and 8 bits per pixel (each out-pointer may be
// null) and, only when `palette` is given, the palette. Answers a result code.
int pcx_read_header(const char* name, int* width, int* height, int* bits_per_pixel, uint8_t* palette, int path_id);

// Reads the pixels (at most `capacity` bytes) and the palette. Answers a result code.
int pcx_read_bitmap(const char* name, uint8_t* pixels, size_t capacity, uint8_t* palette, int path_id);

// Writes an 8-bit PCX under the name with its extension replaced by ".pcx": `rows`
// holds `height` pointers to rows of `width` bytes. Answers 0, 1 when the file cannot
// be created, 6 when the size does not fit the format or a write fails (no file is
// left then).
int pcx_write_bitmap(const char* name, int width, int height, const uint8_t* const* rows, const uint8_t* palette);
