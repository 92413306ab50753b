// Little-endian fields: every file format of the system stores its numbers this
// way. Header-only, so the tools that do not link the engine use it too.
#pragma once

#include <cstdint>
#include <cstring>

inline uint16_t le_get_u16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t le_get_u32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline float le_get_f32(const uint8_t* p)
{
    uint32_t bits = le_get_u32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline void le_put_u16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void le_put_u32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline void le_put_f32(uint8_t* p, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    le_put_u32(p, bits);
}
