// A small self-contained reader of ".qbm" animated bitmaps, for tests: the header
// fields and every frame's mip levels as 16-bit pixels as stored. It depends on
// nothing but the standard library, so any test can include it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qbm_test {

struct level {
    int width = 0;
    int height = 0;
    std::vector<uint16_t> pixels;  // rows from the top, as stored in the file
};

struct image {
    char magic[4] = {0, 0, 0, 0};
    uint32_t version = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;      // 0 1555, 1 4444, 2 565
    uint32_t fps = 0;
    uint32_t frames = 0;
    uint32_t extra_mips = 0;  // levels besides level 0
    std::vector<std::vector<level>> frame;  // [frame][level]
};

// Parses `bytes`; false with a reason in `error` when the header is short, a size is
// absurd or the file is not exactly as long as its header says. Level l of a frame
// has max(1, width >> l) × max(1, height >> l) pixels.
inline bool parse(const std::string& bytes, image* out, std::string* error)
{
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
    };
    if (bytes.size() < 32) {
        *error = "shorter than the 32-byte header";
        return false;
    }
    image img;
    for (int i = 0; i < 4; i++)
        img.magic[i] = bytes[static_cast<size_t>(i)];
    img.version = u32(4);
    img.width = u32(8);
    img.height = u32(12);
    img.format = u32(16);
    img.fps = u32(20);
    img.frames = u32(24);
    img.extra_mips = u32(28);
    if (img.width == 0 || img.height == 0 || img.width > 32767 || img.height > 32767 || img.extra_mips > 31 ||
        img.frames > 1000000) {
        *error = "header sizes out of range";
        return false;
    }
    uint64_t frame_pixels = 0;
    for (uint32_t l = 0; l <= img.extra_mips; l++) {
        uint64_t w = img.width >> l ? img.width >> l : 1;
        uint64_t h = img.height >> l ? img.height >> l : 1;
        frame_pixels += w * h;
    }
    uint64_t expected = 32 + uint64_t{img.frames} * frame_pixels * 2;
    if (bytes.size() != expected) {
        *error = "file holds " + std::to_string(bytes.size()) + " bytes, header says " + std::to_string(expected);
        return false;
    }
    size_t at = 32;
    for (uint32_t f = 0; f < img.frames; f++) {
        std::vector<level> levels;
        for (uint32_t l = 0; l <= img.extra_mips; l++) {
            level lv;
            lv.width = static_cast<int>(img.width >> l ? img.width >> l : 1);
            lv.height = static_cast<int>(img.height >> l ? img.height >> l : 1);
            lv.pixels.resize(static_cast<size_t>(lv.width) * static_cast<size_t>(lv.height));
            for (auto& p : lv.pixels) {
                p = static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
                at += 2;
            }
            levels.push_back(std::move(lv));
        }
        img.frame.push_back(std::move(levels));
    }
    *out = std::move(img);
    return true;
}

} // namespace qbm_test
