// Targa files for framewright: the header and pixel reader, the run-length decoder,
// and the run-length true-colour writer with its encoder.
//
// The reader takes uncompressed and run-length colour-mapped and true-colour files of
// 8, 16, 24 or 32 bits and delivers the pixels as stored (24 bits blue, green, red;
// 32 bits blue, green, red, alpha; 16 bits the 2-byte word; 8 bits the palette index),
// rows always from the top. Run-length packets may run on from one row into the next.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int TGA_HEADER_SIZE = 18;
constexpr int TGA_PALETTE_ENTRIES = 256;          // a palette holds 256 red, green, blue entries
constexpr int TGA_RLE_MAX_PACKET = 128;           // pixels per run-length packet

// Reads the header of `name`: 0 and the width, height (each sign-extended from 16 bits)
// and depth in bits, or 1 (outputs unchanged) when the file cannot be opened, is too
// short or its header is not accepted.
int tga_read_header(const char* name, int* width, int* height, int* depth);

// Reads the pixels of `name` into `pixels` (packed rows from the top) and, for a file
// with a colour map, the palette (256 × red, green, blue; entries past the map are 0).
// 0, or 1 when the file is refused: not openable, header not accepted, width or height
// not positive, more than `pixels_size` bytes of pixels, a colour map that is not
// 24-bit, longer than 256 entries or without a `palette`, or pixel data that is missing,
// short or run-length coded past its end.
int tga_read_bitmap(const char* name, uint8_t* pixels, size_t pixels_size, uint8_t* palette);

// A run-length packet left unfinished at the end of a row, continued by the next row.
struct tga_rle_state {
    int pending = 0;       // pixels of the packet still to deliver
    bool run = false;      // they repeat `pixel`; else they follow in the source
    uint8_t pixel[4] = {0, 0, 0, 0};
};

// Decodes one row of `width` pixels of `bytes_per_pixel` (1 to 4) bytes from `source`
// (`source_size` bytes) into `destination`, first finishing the packet in `state`.
// The number of source bytes used, or -1 when the source ends before the row does.
long tga_rle_decompress(uint8_t* destination, const uint8_t* source, size_t source_size, int width,
                        int bytes_per_pixel, tga_rle_state* state);

// Writes `width` × `height` pixels of 3 bytes (blue, green, red, rows from the top) as
// a run-length true-colour Targa (rows top to bottom); `unused` is ignored. Only depth
// 24 and sizes of 1 to 32767 are taken. 0, or 1 when nothing was written (no file is
// left behind when a write fails).
int tga_write_rle24(const char* name, const uint8_t* pixels, const uint8_t* unused, int width, int height,
                    int depth);

// The most bytes that tga_rle_compress writes for `pixel_count` pixels: the pixels
// plus one count byte per 128 of them.
size_t tga_rle_bound(size_t pixel_count, int bytes_per_pixel);

// Encodes `byte_count` / `stride` pixels of `bytes_per_pixel` (1 to 4) bytes as one
// stream of run-length packets (they may span rows) into `output`, which holds
// `output_size` bytes. The number of bytes written, or -1 when `output` is too small
// (see tga_rle_bound). The stride must equal the bytes per pixel.
long tga_rle_compress(uint8_t* output, size_t output_size, const uint8_t* pixels, int bytes_per_pixel,
                      int stride, size_t byte_count);
