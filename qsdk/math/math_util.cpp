// Numeric utilities and gradient noise.
#include "qsdk/math/math_util.h"

#include "platform/win32/win32.h"

#include <cmath>
#include <cstring>

// Supplies scalar helpers that share two groups of lookup tables. The square-root tables are
// filled by math_sqrt_tables_init, which has to run before the fast roots read them; until then
// they hold zeros and those roots come out as bare powers of two. The noise tables fill themselves
// on the first noise call, which takes its numbers from win32_rand and so advances the same
// generator that math_frand and math_chance draw from. Each noise function splits its coordinates
// into lattice cells, hashes the corners to gradients and blends the results.
uint32_t math_rsqrt_table[MATH_SQRT_TABLE_SIZE];
uint32_t math_sqrt_table[MATH_SQRT_TABLE_SIZE];

namespace {

bool sqrt_tables_built = false;

uint32_t float_bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float bits_float(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Noise tables: a permutation and gradients, each doubled (+2) so that the lattice
// lookups p[i + b] never need a wrap.
constexpr int NOISE_B = 256;
constexpr int NOISE_MASK = 255;
constexpr int NOISE_TABLE_SIZE = NOISE_B + NOISE_B + 2;
constexpr float NOISE_OFFSET = 4096.0f;

bool noise_start = true;
int noise_p[NOISE_TABLE_SIZE];
float noise_g1[NOISE_TABLE_SIZE];
float noise_g2[NOISE_TABLE_SIZE][2];
float noise_g3[NOISE_TABLE_SIZE][3];

// The remainder 0..511 less 256, divided by 256: 0 gives -1, 256 gives 0 and 511 gives 0.99609375,
// so +1 is not reached.
float noise_random_gradient()
{
    return static_cast<float>((win32_rand() % (NOISE_B + NOISE_B)) - NOISE_B) * 0.00390625f;
}

// A gradient of length 0 stays 0 instead of turning into NaN.
void noise_normalize2(float* v)
{
    float s = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    if (s > 0.0f) {
        v[0] = v[0] / s;
        v[1] = v[1] / s;
    }
}

void noise_normalize3(float* v)
{
    float s = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (s > 0.0f) {
        v[0] = v[0] / s;
        v[1] = v[1] / s;
        v[2] = v[2] / s;
    }
}

// The order of the draws is part of the result: six per entry for the gradients, then 255 for the
// shuffle. Reordering them changes the noise that a given seed produces.
void noise_init()
{
    int i;
    for (i = 0; i < NOISE_B; i++) {
        noise_p[i] = i;
        noise_g1[i] = noise_random_gradient();
        for (int j = 0; j < 2; j++)
            noise_g2[i][j] = noise_random_gradient();
        noise_normalize2(noise_g2[i]);
        for (int j = 0; j < 3; j++)
            noise_g3[i][j] = noise_random_gradient();
        noise_normalize3(noise_g3[i]);
    }
    // Entries are only swapped, so the table stays a permutation of 0..255 whatever partners are
    // drawn.
    for (i = NOISE_B - 1; i > 0; i--) {
        int j = win32_rand() % NOISE_B;
        int k = noise_p[i];
        noise_p[i] = noise_p[j];
        noise_p[j] = k;
    }
    // For i = 256 and 257 the source is a copy this loop made at i = 0 and 1, so the order must
    // stay ascending.
    for (i = 0; i < NOISE_B + 2; i++) {
        noise_p[NOISE_B + i] = noise_p[i];
        noise_g1[NOISE_B + i] = noise_g1[i];
        for (int j = 0; j < 2; j++)
            noise_g2[NOISE_B + i][j] = noise_g2[i][j];
        for (int j = 0; j < 3; j++)
            noise_g3[NOISE_B + i][j] = noise_g3[i][j];
    }
}

void noise_check_start()
{
    if (noise_start) {
        noise_start = false;
        noise_init();
    }
}

// The lattice cell of one coordinate: b0 and b1 are masked to 0..255, so every
// table index below stays within 2 * 255 + 1 < NOISE_TABLE_SIZE.
struct noise_axis {
    int b0, b1;
    float r0, r1;
};

// The offset is a multiple of 256, so it leaves the cell number alone but makes coordinates down
// to -4096 positive, where cutting equals rounding down. For c = -1.25: t = 4094.75, b0 = 254, b1
// = 255, r0 = 0.75 and r1 = -0.25. Cell 255 has 0 as its neighbour, so the pattern repeats every
// 256 units.
noise_axis noise_setup(float c)
{
    // The cell is the integer part modulo 256 (two's complement, as the mask of a cut
    // toward zero gives); taken through fmod so that coordinates beyond the int range
    // keep a defined cell.
    float t = c + NOISE_OFFSET;
    float whole = std::trunc(t);
    noise_axis a;
    a.b0 = math_float_to_int_checked(std::fmod(whole, static_cast<float>(NOISE_B))) & NOISE_MASK;
    a.b1 = (a.b0 + 1) & NOISE_MASK;
    a.r0 = t - whole;
    a.r1 = a.r0 - 1.0f;
    return a;
}

// The slope is 0 at both ends, which keeps the noise smooth across cell borders; 0.25 gives
// 0.15625.
float noise_fade(float t)
{
    return t * t * (3.0f - 2.0f * t);
}

float noise_lerp(float t, float a, float b)
{
    return a + t * (b - a);
}

// Appends one character when there is room for it and the terminator.
struct text_sink {
    char* buffer;
    int size;
    int count;

    // One byte is kept back for the terminator: size 5 is full at four characters. put does not
    // test for room itself, so callers check full() first.
    bool full() const { return count >= size - 1; }
    void put(char c)
    {
        buffer[count++] = c;
        buffer[count] = '\0';
    }
};

}  // namespace

float math_frand()
{
    return static_cast<float>(win32_rand()) * 3.0517578e-5f;
}

float math_frand_range(float lo, float hi)
{
    return math_frand() * (hi - lo) + lo;
}

// Whole tries are drawn one by one and stop at the first success, so the number of draws varies.
// For tries = 2.5 the loop draws twice, leaving n = -0.5, and the last draw compares against 0.5 *
// probability.
bool math_chance(float probability, float tries)
{
    float n = tries - 1.0f;
    while (n > 0.0f) {
        if (math_frand() < probability)
            return true;
        n = n - 1.0f;
    }
    return (n + 1.0f) * probability > math_frand();
}

float math_key_fraction(int32_t time, int32_t t0, int32_t t1)
{
    if (t1 <= t0 || time <= t0)
        return 0.0f;
    if (time >= t1)
        return 1.0f;
    return static_cast<float>(static_cast<double>(static_cast<int64_t>(time) - t0) /
                              static_cast<double>(static_cast<int64_t>(t1) - t0));
}

int math_round(float x)
{
    return math_float_to_int_checked(x + 0.5f);
}

int math_round_nearest(float x)
{
    return math_float_to_int_checked(std::nearbyint(x));
}

// With step 5, 7 becomes 9.5 / 5 = 1.9, cut to 1, giving 5; 8 becomes 2.1, giving 10.
float math_snap(float x, float step)
{
    return static_cast<float>(math_float_to_int_checked((x + step * 0.5f) / step)) * step;
}

// The left half plane continues past pi instead of turning negative: y = -1, x = -1 has ratio 1
// and gives 5pi/4, where std::atan2 gives -3pi/4. Code that compares angles must allow for this
// range.
float math_atan2(float y, float x)
{
    if (x == 0.0f) {
        if (y > 0.0f)
            return MATH_PI * 0.5f;
        if (y < 0.0f)
            return -MATH_PI * 0.5f;
        return 0.0f;
    }
    float a = static_cast<float>(std::atan(static_cast<double>(y / x)));
    if (x < 0.0f)
        a = a + MATH_PI;
    return a;
}

float math_sqrt_abs(float x)
{
    return x < 0.0f ? std::sqrt(-x) : std::sqrt(x);
}

void math_sqrt_tables_init()
{
    if (sqrt_tables_built)
        return;
    sqrt_tables_built = true;
    const uint32_t one = float_bits(1.0f);
    for (uint32_t i = 0; i < MATH_SQRT_TABLE_SIZE; i++) {
        // The index covers the lowest exponent bit and the top nine mantissa bits. Indices 0..511
        // stand for 0.5 up to 1 and 512..1023 for 1 up to 2, because a root's mantissa depends on
        // whether the exponent is odd or even.
        float f = bits_float((one & ~(0x3FFu << 14)) | (i << 14));
        float root = std::sqrt(f);
        float inverse = 1.0f / root;
        // At f = 1 the inverse is exactly 1, one exponent above its neighbours in the upper half.
        // math_fast_rsqrt supplies the lower exponent there, so the largest mantissa is stored:
        // its result for 1 is 0.99951, where a zero mantissa would give 0.5.
        math_rsqrt_table[i] = inverse == 1.0f ? 0x7FE000u : (float_bits(inverse) & 0x7FE000u);
        math_sqrt_table[i] = root == 1.0f ? 0u : (float_bits(root) & 0x7FE000u);
    }
}

float math_fast_rsqrt(float x)
{
    uint32_t u = float_bits(x);
    uint32_t e = u & 0x7F800000u;
    uint32_t index = (u >> 14) & 0x3FFu;
    // The subtraction negates and halves the exponent, and the mask drops the odd bit that the
    // table index already covers. For 4 the exponent part is 0.25, and the full mantissa makes it
    // 0.49976.
    return bits_float((((0xBE000000u - e) >> 1) & 0x7F800000u) | math_rsqrt_table[index]);
}

float math_fast_sqrt(float x)
{
    uint32_t u = float_bits(x);
    uint32_t e = u & 0x7F800000u;
    uint32_t index = (u >> 14) & 0x3FFu;
    // For 2 the halved exponent gives 1 and table entry 0 adds the mantissa of 0.7071, so the
    // result is 1.4140625.
    return bits_float((((e + 0x3F800000u) >> 1) & 0x7F800000u) | math_sqrt_table[index]);
}

float math_fast_sqrt_refined(float x)
{
    float y = math_fast_sqrt(x);
    // The relative error is roughly squared: 1.4140625 for x = 2 becomes about 1.4142135. x must
    // not be 0, as it is the divisor.
    return (3.0f - y * y / x) * y * 0.5f;
}

// When the buffer fills, the text simply ends: 123.5 with size 3 gives "12". The digits are cut,
// not rounded, after the sixth place.
int math_float_to_text(char* buffer, float value, int size)
{
    if (!buffer || size < 1)
        return 0;
    text_sink out{ buffer, size, 0 };
    buffer[0] = '\0';

    if (value < 0.0f) {
        if (out.full())
            return 0;
        out.put('-');
        if (size - 1 < 2)
            return out.count;
    }
    if (value == 0.0f) {
        if (size < 4)
            return 0;
        std::memcpy(buffer, "0.0", 4);
        return 3;
    }
    if (std::isinf(value) || std::isnan(value)) {
        for (const char* s = std::isnan(value) ? "nan" : "inf"; *s && !out.full(); s++)
            out.put(*s);
        return out.count;
    }

    if (out.full())
        return out.count;
    float a = std::fabs(value);
    if (a < 1.0f) {
        out.put('0');
        if (out.full())
            return out.count;
    } else {
        float p = 0.1f;
        int k = -1;
        // Finds the leading place: 123.5 takes three steps and ends with p = 100 and k = 2, so the
        // next loop writes three digits.
        for (float scan = a; scan >= 1.0f; scan *= 0.1f) {
            p *= 10.0f;
            k++;
        }
        for (; k >= 0; k--) {
            // Rounding can make the quotient reach 10: the digit is held to 0..9.
            int digit = math_float_to_int_checked(a / p, 0, 9);
            out.put(static_cast<char>('0' + digit));
            if (out.full())
                return out.count;
            a = a - p * static_cast<float>(digit);
            p *= 0.1f;
        }
    }

    out.put('.');
    if (!out.full()) {
        // A whole number gets a single zero, so 5 gives "5.0", while 0.5 gives "0.500000".
        if (a > 0.0f) {
            float m = 10.0f;
            for (int place = 0; place < 6; place++) {
                int digit = math_float_to_int_checked(m * a, 0, 9);
                out.put(static_cast<char>('0' + digit));
                if (out.full())
                    return out.count;
                a = a - static_cast<float>(digit) / m;
                m *= 10.0f;
            }
        } else {
            out.put('0');
        }
    }
    return out.count;
}

float noise_1d(float x)
{
    noise_check_start();
    noise_axis ax = noise_setup(x);
    float sx = noise_fade(ax.r0);
    // Each end contributes its gradient times the signed distance to it; at an integer r0 and the
    // blend are both 0, hence the zero there.
    float u = ax.r0 * noise_g1[noise_p[ax.b0]];
    float v = ax.r1 * noise_g1[noise_p[ax.b1]];
    return noise_lerp(sx, u, v);
}

float noise_2d(float x, float y)
{
    noise_check_start();
    noise_axis ax = noise_setup(x);
    noise_axis ay = noise_setup(y);
    int i = noise_p[ax.b0];
    int j = noise_p[ax.b1];
    // Hashing x first and adding y before the second lookup gives each corner its own entry; the
    // sum reaches at most 510.
    int b00 = noise_p[i + ay.b0];
    int b10 = noise_p[j + ay.b0];
    int b01 = noise_p[i + ay.b1];
    int b11 = noise_p[j + ay.b1];
    float sx = noise_fade(ax.r0);
    float sy = noise_fade(ay.r0);

    auto at2 = [](const float* q, float rx, float ry) { return rx * q[0] + ry * q[1]; };
    float u = at2(noise_g2[b00], ax.r0, ay.r0);
    float v = at2(noise_g2[b10], ax.r1, ay.r0);
    float a = noise_lerp(sx, u, v);
    u = at2(noise_g2[b01], ax.r0, ay.r1);
    v = at2(noise_g2[b11], ax.r1, ay.r1);
    float b = noise_lerp(sx, u, v);
    return noise_lerp(sy, a, b);
}

float noise_3d(float x, float y, float z)
{
    noise_check_start();
    noise_axis ax = noise_setup(x);
    noise_axis ay = noise_setup(y);
    noise_axis az = noise_setup(z);
    int i = noise_p[ax.b0];
    int j = noise_p[ax.b1];
    int b00 = noise_p[i + ay.b0];
    int b10 = noise_p[j + ay.b0];
    int b01 = noise_p[i + ay.b1];
    int b11 = noise_p[j + ay.b1];
    float t = noise_fade(ax.r0);
    float sy = noise_fade(ay.r0);
    float sz = noise_fade(az.r0);

    auto at3 = [](const float* q, float rx, float ry, float rz) { return rx * q[0] + ry * q[1] + rz * q[2]; };
    // z is added straight to the gradient index without a third permutation lookup, which is why
    // the gradient table is doubled too.
    float u = at3(noise_g3[b00 + az.b0], ax.r0, ay.r0, az.r0);
    float v = at3(noise_g3[b10 + az.b0], ax.r1, ay.r0, az.r0);
    float a = noise_lerp(t, u, v);
    u = at3(noise_g3[b01 + az.b0], ax.r0, ay.r1, az.r0);
    v = at3(noise_g3[b11 + az.b0], ax.r1, ay.r1, az.r0);
    float b = noise_lerp(t, u, v);
    float c = noise_lerp(sy, a, b);

    u = at3(noise_g3[b00 + az.b1], ax.r0, ay.r0, az.r1);
    v = at3(noise_g3[b10 + az.b1], ax.r1, ay.r0, az.r1);
    a = noise_lerp(t, u, v);
    u = at3(noise_g3[b01 + az.b1], ax.r0, ay.r1, az.r1);
    v = at3(noise_g3[b11 + az.b1], ax.r1, ay.r1, az.r1);
    b = noise_lerp(t, u, v);
    float d = noise_lerp(sy, a, b);
    return noise_lerp(sz, c, d);
}

void gr_clamp_float(float* value, float min, float max)
{
    // The negated test is what catches NaN; *value < min would be false for it and let it through.
    if (!(*value >= min))
        *value = min;
    else if (*value > max)
        *value = max;
}
