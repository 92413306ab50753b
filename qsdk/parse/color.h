// The engine's colour value: four bytes red, green, blue, alpha. It lives on the
// parse floor, the lowest that uses it (table files read colours).
#pragma once

#include <cstdint>

struct color {
    uint8_t r, g, b, a;

    color() = default;
    constexpr color(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_) : r(r_), g(g_), b(b_), a(a_) {}
    constexpr void set(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_)
    {
        r = r_;
        g = g_;
        b = b_;
        a = a_;
    }
    // From a packed value whose bytes in memory order (little-endian) are r, g, b, a.
    constexpr void set_packed(uint32_t value)
    {
        r = static_cast<uint8_t>(value);
        g = static_cast<uint8_t>(value >> 8);
        b = static_cast<uint8_t>(value >> 16);
        a = static_cast<uint8_t>(value >> 24);
    }
};
static_assert(sizeof(color) == 4);

constexpr bool operator==(const color& x, const color& y)
{
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
}
