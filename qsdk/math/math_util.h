// Numeric utilities of the math library: random numbers over the platform's 15-bit
// generator, rounding, the engine's arc tangent, tolerance comparisons, table square
// roots, float-to-text, gradient noise, and the one checked float-to-integer conversion.
#pragma once

#include "platform/win32/win32_number.h"

#include <cstdint>

// The tolerance of the nearly-equal comparisons, point-on-plane tests and clipping.
inline constexpr float MATH_TOLERANCE = 0.0001f;
// pi as the engine stores it (the float nearest to pi).
inline constexpr float MATH_PI = 3.1415927f;

// Float (or double) to integer, cut toward zero, saturated to lo..hi; NaN gives 0.
// Every conversion of a value that may be out of range goes through here; the rule
// itself is the platform floor's, shared with the modelling host and its plug-ins.
constexpr int32_t math_float_to_int_checked(double value, int32_t lo = INT32_MIN, int32_t hi = INT32_MAX)
{
    return win32_float_to_int_checked(value, lo, hi);
}

// a when a > b, otherwise b (so b when they are equal or either is NaN).
constexpr float math_max(float a, float b)
{
    return a > b ? a : b;
}
// a when a < b or either is NaN, otherwise b (so b when they are equal).
constexpr float math_min(float a, float b)
{
    return !(a >= b) ? a : b;
}

// win32_rand() / 32768: 0 <= result < 1. Draws once from the platform generator.
float math_frand();
// math_frand() * (hi - lo) + lo.
float math_frand_range(float lo, float hi);
// True with the chance of at least one success in `tries` draws of `probability`;
// a fractional rest of tries weights the last draw.
bool math_chance(float probability, float tries);

// Where `time` lies between two key times, 0 to 1, taken in double so that tick
// differences spanning the whole 32-bit range never overflow. Key times out of order
// (a malformed file) give 0 rather than a division by nothing.
float math_key_fraction(int32_t time, int32_t t0, int32_t t1);

// x + 0.5 cut toward zero (so -1.7 gives -1), saturated to the int range.
int math_round(float x);
// x rounded by the current rounding mode (ties to even by default), saturated.
int math_round_nearest(float x);
// (x + step / 2) / step cut toward zero, times step.
float math_snap(float x, float step);
// atan(y / x), plus pi when x < 0; for x = 0: pi/2, -pi/2 or 0 by the sign of y.
// Results lie in (-pi/2, 3pi/2].
float math_atan2(float y, float x);
// a * d - b * c.
constexpr float math_det2(float a, float b, float c, float d)
{
    return a * d - b * c;
}
// sqrt(|x|).
float math_sqrt_abs(float x);

// -0.0001 < a - b < 0.0001, strictly.
constexpr bool math_nearly_equal(float a, float b)
{
    float d = a - b;
    return d > -MATH_TOLERANCE && d < MATH_TOLERANCE;
}
// a - b > 0.0001 or a - b < -0.0001.
constexpr bool math_not_nearly_equal(float a, float b)
{
    float d = a - b;
    return d > MATH_TOLERANCE || d < -MATH_TOLERANCE;
}

constexpr int MATH_SQRT_TABLE_SIZE = 1024;
extern uint32_t math_rsqrt_table[MATH_SQRT_TABLE_SIZE];
extern uint32_t math_sqrt_table[MATH_SQRT_TABLE_SIZE];

// Builds the two square-root tables once; later calls do nothing. Call it before
// any of the fast square roots.
void math_sqrt_tables_init();
// Table approximations with ten mantissa bits, for positive finite x.
float math_fast_rsqrt(float x);
float math_fast_sqrt(float x);
// math_fast_sqrt refined by one Newton step: (3 - y*y / x) * y * 0.5.
float math_fast_sqrt_refined(float x);

// Writes `value` as decimal text (up to six fraction digits, trailing zeros kept)
// into `buffer` of `size` bytes, always terminated; returns the characters written.
// Infinity and NaN are written "inf" and "nan". Never writes past `size`.
int math_float_to_text(char* buffer, float value, int size);

// Gradient noise, 0 at integer coordinates. The first call of any of the three
// builds the tables from the platform's random generator.
float noise_1d(float x);
float noise_2d(float x, float y);
float noise_3d(float x, float y, float z);

// Clamps in place: a value not at least `min` (NaN included) becomes `min`;
// otherwise a value above `max` becomes `max`. (The renderer's name; it lives on the
// math floor, the lowest that uses it.)
void gr_clamp_float(float* value, float min, float max);
