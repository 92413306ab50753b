// The tests' one Targa writer: every header field as given, then the identification
// field, the colour map and the pixel data as stored. Header-only, so the sample
// maker that the main job builds on its own needs no more than this header.
#pragma once

#include <cstdint>
#include <vector>

namespace tarn {

// Every field of a Targa file, for building good and bad ones by hand.
struct tga_layout {
    uint8_t color_map_type = 0;
    uint8_t image_type = 2;
    uint16_t color_map_first = 0;
    uint16_t color_map_length = 0;
    uint8_t color_map_entry_size = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t depth = 24;
    uint8_t descriptor = 0x20;
    std::vector<uint8_t> id;         // identification field
    std::vector<uint8_t> color_map;  // as stored
    std::vector<uint8_t> data;       // pixel data as stored
};

// The whole file.
inline std::vector<uint8_t> tga_file(const tga_layout& s)
{
    std::vector<uint8_t> b;
    auto u8 = [&](unsigned v) { b.push_back(static_cast<uint8_t>(v)); };
    auto u16 = [&](unsigned v) {
        u8(v & 0xFF);
        u8(v >> 8);
    };
    u8(static_cast<unsigned>(s.id.size()));
    u8(s.color_map_type);
    u8(s.image_type);
    u16(s.color_map_first);
    u16(s.color_map_length);
    u8(s.color_map_entry_size);
    u16(0);
    u16(0);
    u16(s.width);
    u16(s.height);
    u8(s.depth);
    u8(s.descriptor);
    b.insert(b.end(), s.id.begin(), s.id.end());
    b.insert(b.end(), s.color_map.begin(), s.color_map.end());
    b.insert(b.end(), s.data.begin(), s.data.end());
    return b;
}

} // namespace tarn
