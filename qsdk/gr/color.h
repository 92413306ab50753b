// The engine's colour value: four bytes red, green, blue, alpha.
#pragma once

#include <cstdint>

struct color {
    uint8_t r, g, b, a;

    color() = default;
    constexpr color(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_) : r(r_), g(g_), b(b_), a(a_) {}
    void set(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_)
    {
        r = r_;
        g = g_;
        b = b_;
        a = a_;
    }
};
static_assert(sizeof(color) == 4);

inline bool operator==(const color& x, const color& y)
{
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
}
