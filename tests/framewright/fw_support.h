// Helpers of the framewright tests: Targa files built by hand, test pictures,
// ImageMagick as the independent encoder and decoder, the expected 16-bit pixels, and
// folder listings to prove that a failed run left nothing behind.
#pragma once

#include "tests/framewright/qbm_reader.h"
#include "tests/support/tga_writer.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace fw_test {

// A picture as red, green, blue, alpha bytes, rows from the top.
struct rgba_image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

// A deterministic picture with gradients, runs of equal pixels (within and across
// rows) and alpha values 0, 1, 7, 8, 15, 16, 127, 128, 254 and 255.
rgba_image make_picture(int width, int height, int seed);

// Every field of a Targa file (tests/support/tga_writer.h).
using tarn::tga_layout;
std::vector<uint8_t> tga_bytes(const tga_layout& layout);

// An uncompressed top-down Targa of the picture at 24 (blue, green, red) or 32 bits.
std::vector<uint8_t> tga_raw(const rgba_image& picture, int depth);
// Writes make_picture(width, height, seed) as an uncompressed top-down Targa.
void write_picture_tga(const std::string& path, int width, int height, int seed, int depth = 24);

// The path of a program found on PATH; fails the test (throws) when it is missing.
std::string tool_path(const std::string& name);

// ImageMagick (convert-im6.q16) writes the picture as a Targa of `depth` 24 or 32,
// rows stored top to bottom or bottom to top, uncompressed or run-length.
void im_encode(const rgba_image& picture, const std::string& path, int depth, bool top_down, bool rle);
// ImageMagick decodes a Targa into a picture in display order (-auto-orient).
rgba_image im_decode(const std::string& path);

// The 16-bit pixel that a source pixel (red, green, blue, alpha) becomes, written
// out plainly with divisions: format 0 1555 (bit 15 for alpha 0 of a 32-bit
// source), 1 4444, 2 565.
uint16_t expected_pixel(const uint8_t* rgba, int source_depth, int format);

// Reads and parses a ".qbm" file (a test failure when it does not parse).
qbm_test::image read_qbm(const std::string& path);

// The names below `dir`, folders included, relative and sorted.
std::set<std::string> list_dir(const std::string& dir);

} // namespace fw_test
