// Helpers of the image tests: deterministic fixture pictures, Targa, PCX, QANI and
// ".qbm" files built field by field (independently of the module's writers), and the
// independent Debian decoders that check them.
#pragma once

#include "tests/support/tarn_test.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bmt {

// A small deterministic generator (not the engine's).
struct lcg {
    uint32_t state;
    explicit lcg(uint32_t seed) : state(seed) {}
    uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    uint8_t byte() { return static_cast<uint8_t>(next()); }
};

// w x h pixels of `bpp` bytes, rows from the top: noise with flat stretches, some of
// which run from the end of one row into the next (so that run-length packets cross
// rows).
std::vector<uint8_t> make_picture(int w, int h, int bpp, uint32_t seed);

void put_u16(std::vector<uint8_t>* out, unsigned v);
void put_u32(std::vector<uint8_t>* out, uint32_t v);

// Targa run-length packets of a pixel stream (greedy; packets freely cross rows).
std::vector<uint8_t> tga_rle(const uint8_t* pixels, size_t count, int bpp);

struct tga_layout {
    int type = 2;
    int bits = 24;
    int w = 1, h = 1;
    int descriptor = 0x20;
    std::string id;  // identification field
    // Colour map entries in file order (blue, green, red), 3 bytes each.
    std::vector<uint8_t> colormap;
    bool colormap_present = false;
    int colormap_length = -1;  // -1: the map's own entry count
};
// A whole Targa file; `top_down` pixels are stored in the layout's row order and, for
// run-length types, packed with tga_rle.
std::vector<uint8_t> make_tga(const tga_layout& layout, const std::vector<uint8_t>& top_down);

// A whole 8-bit PCX file with bytes_per_line >= w.
std::vector<uint8_t> make_pcx(int w, int h, int bytes_per_line, const std::vector<uint8_t>& pixels,
                              const std::vector<uint8_t>& palette);

// Decoders of independent tools ---------------------------------------------------

constexpr const char* CONVERT = "/usr/bin/convert-im6.q16";
constexpr const char* TGATOPPM = "/usr/bin/tgatoppm";
constexpr const char* PCXTOPPM = "/usr/bin/pcxtoppm";
constexpr const char* PPMTOPCX = "/usr/bin/ppmtopcx";
constexpr const char* DJPEG = "/usr/bin/djpeg";
constexpr const char* FFMPEG = "/usr/bin/ffmpeg";

bool have(const char* program);

// ImageMagick's decode of a file as 8-bit RGBA (rows from the top, -auto-orient):
// empty when it fails.
std::vector<uint8_t> im_rgba(const std::string& path);
// ImageMagick's size of a file: "w h".
std::string im_size(const std::string& path);
// A netpbm tool's PPM output (P6, maxval up to 255) as RGB samples of that maxval:
// false when it fails.
bool netpbm_rgb(const char* program, const std::string& path, int* w, int* h, std::vector<uint8_t>* rgb,
                int* maxval = nullptr);
// Parses binary PPM (P6) or PGM (P5) bytes of a maxval up to 255 into RGB.
bool parse_pnm(const std::string& bytes, int* w, int* h, std::vector<uint8_t>* rgb, int* maxval = nullptr);

} // namespace bmt

namespace bmt {

// A whole "QANI" file: frames of w x h pixels (bits / 8 bytes each); 8-bit frames
// carry a palette each. Version 2 and above stores the frames run-length packed.
std::vector<uint8_t> make_qani(int version, int w, int h, int bits, int fps,
                               const std::vector<std::vector<uint8_t>>& frames,
                               const std::vector<std::vector<uint8_t>>& palettes = {});

// A whole ".qbm" file: header then the 16-bit pixels as given (little-endian words).
std::vector<uint8_t> make_qbm(uint32_t version, uint32_t w, uint32_t h, uint32_t format_code, uint32_t fps,
                              uint32_t frames, uint32_t extra_mips, const std::vector<uint16_t>& pixels);

} // namespace bmt
