// Numeric utilities: the checked conversion, rounding, arc tangent, tolerances,
// random numbers, table square roots, float-to-text and noise.
#include "qsdk/math/math_util.h"

#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

namespace {

uint32_t bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

float from_bits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

constexpr float inf = std::numeric_limits<float>::infinity();
const float nan_value = std::numeric_limits<float>::quiet_NaN();

TEST(math_util, float_to_int_checked_cuts_toward_zero_and_saturates)
{
    struct case_ {
        double value;
        int32_t lo, hi, expected;
    } cases[] = {
        { 1.9, INT32_MIN, INT32_MAX, 1 },
        { -1.9, INT32_MIN, INT32_MAX, -1 },
        { -0.5, INT32_MIN, INT32_MAX, 0 },
        { 2147483647.0, INT32_MIN, INT32_MAX, INT32_MAX },
        { 3e9, INT32_MIN, INT32_MAX, INT32_MAX },
        { -3e9, INT32_MIN, INT32_MAX, INT32_MIN },
        { inf, INT32_MIN, INT32_MAX, INT32_MAX },
        { -inf, INT32_MIN, INT32_MAX, INT32_MIN },
        { nan_value, INT32_MIN, INT32_MAX, 0 },
        { 40000.7, INT16_MIN, INT16_MAX, 32767 },
        { -40000.7, INT16_MIN, INT16_MAX, -32768 },
        { 32766.9, INT16_MIN, INT16_MAX, 32766 },
        { 12.5, 0, 9, 9 },
    };
    for (const case_& c : cases) {
        EXPECT_EQ(math_float_to_int_checked(c.value, c.lo, c.hi), c.expected) << c.value;
    }
    static_assert(math_float_to_int_checked(-7.99) == -7);
}

TEST(math_util, min_and_max_keep_the_second_on_ties_and_their_nan_rules)
{
    EXPECT_TRUE(std::signbit(math_max(0.0f, -0.0f)));
    EXPECT_FALSE(std::signbit(math_max(-0.0f, 0.0f)));
    EXPECT_TRUE(std::signbit(math_min(0.0f, -0.0f)));
    EXPECT_FALSE(std::signbit(math_min(-0.0f, 0.0f)));
    EXPECT_EQ(math_max(nan_value, 0.0f), 0.0f);
    EXPECT_TRUE(std::isnan(math_max(0.0f, nan_value)));
    EXPECT_TRUE(std::isnan(math_min(nan_value, 1.0f)));
    EXPECT_EQ(math_min(1.0f, nan_value), 1.0f);
    EXPECT_EQ(math_max(2.0f, 3.0f), 3.0f);
    EXPECT_EQ(math_min(2.0f, 3.0f), 2.0f);
}

TEST(math_util, rounding_and_snapping)
{
    struct case_ {
        float x;
        int round, nearest;
    } cases[] = {
        { 2.5f, 3, 2 }, { -2.5f, -2, -2 }, { -0.4f, 0, 0 }, { -1.7f, -1, -2 }, { -0.5f, 0, 0 }, { 3.5f, 4, 4 },
        { 1e20f, INT32_MAX, INT32_MAX }, { -1e20f, INT32_MIN, INT32_MIN },
    };
    for (const case_& c : cases) {
        EXPECT_EQ(math_round(c.x), c.round) << c.x;
        EXPECT_EQ(math_round_nearest(c.x), c.nearest) << c.x;
    }
    EXPECT_EQ(math_snap(-1.2f, 1.0f), 0.0f);
    EXPECT_EQ(math_snap(2.4f, 0.5f), 2.5f);
    EXPECT_EQ(math_snap(2.2f, 0.5f), 2.0f);
    EXPECT_EQ(math_snap(7.0f, 2.0f), 8.0f);
}

TEST(math_util, atan2_has_the_engine_range)
{
    const float pi = MATH_PI;
    EXPECT_FLOAT_EQ(math_atan2(-1.0f, -1.0f), 5.0f * pi / 4.0f);
    EXPECT_EQ(math_atan2(0.0f, 0.0f), 0.0f);
    EXPECT_EQ(math_atan2(1.0f, 0.0f), pi * 0.5f);
    EXPECT_EQ(math_atan2(-1.0f, 0.0f), -pi * 0.5f);
    EXPECT_FLOAT_EQ(math_atan2(1.0f, -1.0f), 3.0f * pi / 4.0f);
    EXPECT_FLOAT_EQ(math_atan2(-1.0f, 1.0f), -pi / 4.0f);
    EXPECT_EQ(math_atan2(0.0f, -2.0f), pi);

    // Against the library's atan2, moved into (-pi/2, 3pi/2].
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-10.0f, 10.0f);
    for (int i = 0; i < 2000; i++) {
        float y = d(rng), x = d(rng);
        double expected = std::atan2(double(y), double(x));
        if (expected <= -M_PI / 2)
            expected += 2 * M_PI;
        float got = math_atan2(y, x);
        EXPECT_NEAR(got, expected, 2e-6) << y << " " << x;
        EXPECT_GT(got, -pi * 0.5f - 1e-6f);
        EXPECT_LE(got, 1.5f * pi + 1e-6f);
    }
}

TEST(math_util, tolerance_comparisons_are_strict)
{
    EXPECT_FALSE(math_nearly_equal(0.0001f, 0.0f));
    EXPECT_FALSE(math_not_nearly_equal(0.0001f, 0.0f));
    EXPECT_FALSE(math_nearly_equal(0.0f, 0.0001f));
    EXPECT_FALSE(math_not_nearly_equal(0.0f, 0.0001f));
    EXPECT_TRUE(math_nearly_equal(0.00009f, 0.0f));
    EXPECT_TRUE(math_not_nearly_equal(0.00011f, 0.0f));
    EXPECT_TRUE(math_not_nearly_equal(-0.00011f, 0.0f));
    EXPECT_EQ(math_det2(1.0f, 2.0f, 3.0f, 4.0f), -2.0f);
    EXPECT_EQ(math_sqrt_abs(-9.0f), 3.0f);
    EXPECT_EQ(math_sqrt_abs(16.0f), 4.0f);
}

TEST(math_util, random_numbers_come_from_the_platform_generator)
{
    win32_srand(1);
    int first = win32_rand();
    win32_srand(1);
    EXPECT_EQ(math_frand(), first / 32768.0f);
    win32_srand(99);
    for (int i = 0; i < 1000; i++) {
        float f = math_frand_range(-3.0f, 5.0f);
        EXPECT_GE(f, -3.0f);
        EXPECT_LT(f, 5.0f);
    }
}

// The number of draws a call made, measured on the generator's sequence.
template <typename F>
int draws_of(F&& f)
{
    win32_srand(1234);
    f();
    int next = win32_rand();
    win32_srand(1234);
    for (int n = 0; n < 100; n++) {
        if (win32_rand() == next)
            return n;
    }
    return -1;
}

TEST(math_util, chance_draws_once_per_try)
{
    EXPECT_EQ(draws_of([] { math_chance(0.5f, 1.0f); }), 1);
    EXPECT_EQ(draws_of([] { math_chance(0.5f, 0.3f); }), 1);
    EXPECT_EQ(draws_of([] { EXPECT_FALSE(math_chance(0.0f, 3.0f)); }), 3);
    EXPECT_EQ(draws_of([] { EXPECT_TRUE(math_chance(1.0f, 3.0f)); }), 1);

    // tries 2.5 at p: p, p and p / 2.
    win32_srand(5);
    int hits = 0;
    const int n = 40000;
    for (int i = 0; i < n; i++)
        hits += math_chance(0.2f, 2.5f);
    EXPECT_NEAR(hits / double(n), 1.0 - 0.8 * 0.8 * 0.9, 0.01);
}

TEST(math_util, fast_square_roots_match_the_given_values)
{
    math_sqrt_tables_init();
    math_sqrt_tables_init();
    EXPECT_EQ(bits(math_fast_rsqrt(1.0f)), bits(0.99951172f));
    EXPECT_EQ(bits(math_fast_rsqrt(1.0f)), 0x3F7FE000u);
    EXPECT_EQ(bits(math_fast_rsqrt(4.0f)), bits(0.49975586f));
    EXPECT_EQ(math_fast_sqrt(4.0f), 2.0f);
    EXPECT_EQ(math_fast_sqrt(1.0f), 1.0f);
    EXPECT_EQ(math_fast_sqrt_refined(4.0f), 2.0f);
    EXPECT_EQ(math_rsqrt_table[512], 0x7FE000u);
    EXPECT_EQ(math_sqrt_table[512], 0u);

    // Every entry is the top ten mantissa bits of the true root: the result is
    // within 2^-9 of it.
    std::mt19937 rng(3);
    for (int i = 0; i < 5000; i++) {
        float x = from_bits((rng() % 0x7E000000u) + 0x00800000u);
        double r = 1.0 / std::sqrt(double(x)), s = std::sqrt(double(x));
        EXPECT_NEAR(math_fast_rsqrt(x) / r, 1.0, 1.0 / 512) << x;
        EXPECT_NEAR(math_fast_sqrt(x) / s, 1.0, 1.0 / 512) << x;
        EXPECT_NEAR(math_fast_sqrt_refined(x) / s, 1.0, 1e-5) << x;
    }
}

// Runs the writer on a heap buffer of exactly `size` bytes, so that a write past it
// is seen by AddressSanitizer.
std::string to_text(float value, int size, int* count)
{
    std::unique_ptr<char[]> buffer(new char[size > 0 ? size : 1]);
    std::memset(buffer.get(), 'X', size > 0 ? size : 1);
    *count = math_float_to_text(size > 0 ? buffer.get() : buffer.get(), value, size);
    if (size < 1)
        return "";
    EXPECT_NE(std::memchr(buffer.get(), 0, size), nullptr) << "not terminated";
    return buffer.get();
}

TEST(math_util, float_to_text_writes_the_given_texts)
{
    struct case_ {
        float value;
        int size;
        const char* text;
        int count;
    } cases[] = {
        { -0.5f, 16, "-0.500000", 9 },
        { 0.0f, 3, "", 0 },
        { 0.0f, 4, "0.0", 3 },
        { 120.0f, 5, "120.", 4 },
        { 1.5f, 16, "1.500000", 8 },
        { 120.0f, 16, "120.0", 5 },
        { 3.5f, 6, "3.500", 5 },
        // The fraction digits are cut, not rounded, from a remainder in floats.
        { 3.25f, 16, "3.249999", 8 },
        { 0.25f, 1, "", 0 },
        { 42.0f, 1, "", 0 },
        { -2.0f, 2, "-", 1 },
        { 7.0f, 2, "7", 1 },
        // Mended: every call stays inside the buffer and ends on infinity and NaN.
        { -0.5f, 3, "-0", 2 },
        { -0.5f, 1, "", 0 },
        { 0.25f, 2, "0", 1 },
        { inf, 16, "inf", 3 },
        { -inf, 16, "-inf", 4 },
        { nan_value, 16, "nan", 3 },
        { inf, 3, "in", 2 },
    };
    for (const case_& c : cases) {
        int count;
        EXPECT_EQ(to_text(c.value, c.size, &count), c.text) << c.value << " size " << c.size;
        EXPECT_EQ(count, c.count) << c.value << " size " << c.size;
    }
    EXPECT_EQ(math_float_to_text(nullptr, 1.0f, 16), 0);
}

TEST(math_util, float_to_text_writes_only_digits)
{
    // Near 1e37 the quotients of the place values round past 9 (and the remainder
    // below 0): the digits are held to 0..9.
    int count;
    std::string text = to_text(from_bits(0x7CF0BDC2u), 64, &count);
    EXPECT_EQ(text.find_first_not_of("0123456789."), std::string::npos) << text;
    EXPECT_NEAR(std::strtod(text.c_str(), nullptr) / 1e37, 1.0, 1e-6) << text;

    std::mt19937 rng(17);
    for (int i = 0; i < 20000; i++) {
        float value = from_bits(rng());
        if (!std::isfinite(value))
            continue;
        int size = 1 + int(rng() % 60);
        text = to_text(value, size, &count);
        ASSERT_EQ(int(text.size()), count);
        ASSERT_LE(count, size - 1);
        ASSERT_EQ(text.find_first_not_of("-0123456789."), std::string::npos) << value << ": " << text;
    }
    // The text reads back as the value, to the six fraction digits it keeps.
    std::uniform_real_distribution<float> d(-1e5f, 1e5f);
    for (int i = 0; i < 2000; i++) {
        float value = d(rng);
        text = to_text(value, 32, &count);
        EXPECT_NEAR(std::strtod(text.c_str(), nullptr), value, std::fabs(value) * 1e-6 + 2e-6) << text;
    }
}

TEST(math_util, noise_is_zero_on_the_lattice_and_smooth_between)
{
    win32_srand(4242);
    EXPECT_EQ(noise_1d(5.0f), 0.0f);
    EXPECT_EQ(noise_3d(1.0f, 2.0f, 3.0f), 0.0f);
    EXPECT_EQ(noise_2d(-3.0f, 7.0f), 0.0f);
    EXPECT_EQ(noise_3d(-4000.0f, 0.0f, 12.0f), 0.0f);

    std::mt19937 rng(8);
    std::uniform_real_distribution<float> d(-50.0f, 50.0f);
    float largest = 0.0f;
    for (int i = 0; i < 3000; i++) {
        float x = d(rng), y = d(rng), z = d(rng);
        float n1 = noise_1d(x), n2 = noise_2d(x, y), n3 = noise_3d(x, y, z);
        ASSERT_TRUE(std::isfinite(n1) && std::isfinite(n2) && std::isfinite(n3));
        EXPECT_LE(std::fabs(n1), 1.0f);
        EXPECT_LE(std::fabs(n2), 1.0f);
        EXPECT_LE(std::fabs(n3), 1.1f);
        // Gradients of at most unit length: a step of 1e-3 moves the value little.
        EXPECT_NEAR(noise_3d(x + 1e-3f, y, z), n3, 5e-3f);
        largest = std::fmax(largest, std::fabs(n3));
    }
    EXPECT_GT(largest, 0.2f);
    // Far coordinates stay defined.
    EXPECT_TRUE(std::isfinite(noise_3d(1e30f, -1e30f, 3e38f)));
}

TEST(math_util, noise_cells_below_minus_4096_are_cut_toward_zero)
{
    // Within a cell the noise along x is f(r) = r A (1 - s(r)) + s(r) (r - 1) B, r the
    // offset from the cell's corner and A, B the corners' gradients. The cell is the
    // shifted coordinate cut toward zero, so below -4096 (shifted value negative) the
    // offset r is negative and the cell is the one above, not the one below: -4096.3
    // and -12288.3 (shifted -0.3 and -8192.3) share cell 0 with -4095.7 at r = -0.3.
    // Two samples inside cell 0 fix A and B; the far points must follow them.
    auto along_x = [](float x, bool three_d) { return three_d ? noise_3d(x, 5.0f, 9.0f) : noise_1d(x); };
    for (bool three_d : { false, true }) {
        SCOPED_TRACE(three_d ? "noise_3d" : "noise_1d");
        auto s = [](double r) { return r * r * (3.0 - 2.0 * r); };
        // f(r) = a(r) A + b(r) B
        auto a = [&](double r) { return r * (1.0 - s(r)); };
        auto b = [&](double r) { return s(r) * (r - 1.0); };
        const double r1 = 0.25, r2 = 0.5;
        double f1 = along_x(-4096.0f + 0.25f, three_d), f2 = along_x(-4096.0f + 0.5f, three_d);
        double det = a(r1) * b(r2) - a(r2) * b(r1);
        ASSERT_NE(det, 0.0);
        double A = (f1 * b(r2) - f2 * b(r1)) / det;
        double B = (a(r1) * f2 - a(r2) * f1) / det;
        if (A == 0.0 && B == 0.0)
            GTEST_SKIP() << "both gradients zero: nothing to tell the cells apart";
        struct case_ {
            float x;
            double r;
        } cases[] = { { -4096.3f, -0.3 }, { -4096.75f, -0.75 }, { -12288.3f, -0.3 }, { -4095.7f, 0.3 } };
        for (const case_& c : cases) {
            double r = static_cast<double>(c.x) + 4096.0 - std::trunc(static_cast<double>(c.x) + 4096.0);
            ASSERT_NEAR(r, c.r, 1e-3);
            double want = a(r) * A + b(r) * B;
            EXPECT_NEAR(along_x(c.x, three_d), want, 1e-4) << c.x;
        }
    }
}

}  // namespace
