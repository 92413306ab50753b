// JPEG writing, decoded again by djpeg.
#include "qsdk/bmpman/jpegwrite.h"
#include "tests/bmpman/bm_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

// Each channel swings by 100 around 128, so samples stay between 28 and 228 and the casts drop
// just the fraction. The slow waves carry little fine detail, which keeps the loss of JPEG
// compression within the limits of the decoding test.
std::vector<uint8_t> smooth_picture(int w, int h)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = &rgb[3 * (static_cast<size_t>(y) * w + x)];
            p[0] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.05));
            p[1] = static_cast<uint8_t>(128 + 100 * std::cos(y * 0.03));
            p[2] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.1) * std::cos(y * 0.07));
        }
    return rgb;
}

TEST(jpeg, DjpegDecodesItCloseToTheSource)
{
    if (!bmt::have(bmt::DJPEG))
        TARN_ORACLE_MISSING("djpeg missing");
    tarn::scratch_dir dir;
    struct case_ {
        int w, h;
    } cases[] = {{96, 64}, {37, 23}, {8, 1100}};  // more rows than the 1024 of a fixed row table
    for (const case_& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const std::vector<uint8_t> rgb = smooth_picture(c.w, c.h);
        // The cases share this path, so each write has to replace the file of the one before.
        const std::string path = dir / "shot.jpg";
        ASSERT_TRUE(write_jpeg(path.c_str(), rgb.data(), c.w, c.h));
        tarn::run_result r = tarn::run(bmt::DJPEG, {"-pnm", path}, dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        int w = 0, h = 0;
        std::vector<uint8_t> back;
        ASSERT_TRUE(bmt::parse_pnm(r.out, &w, &h, &back));
        // The sizes must agree before the loop below, which indexes back by the length of rgb.
        ASSERT_EQ(w, c.w);
        ASSERT_EQ(h, c.h);
        double sum = 0;
        int worst = 0;
        for (size_t i = 0; i < rgb.size(); i++) {
            int d = std::abs(static_cast<int>(rgb[i]) - static_cast<int>(back[i]));
            sum += d;
            worst = std::max(worst, d);
        }
        // The mean shows a shift of the whole picture, the worst sample a local one such as a
        // single bad block.
        EXPECT_LT(sum / static_cast<double>(rgb.size()), 2.5);
        EXPECT_LT(worst, 40);
    }
}

TEST(jpeg, NoFileWhenItCannotBeWritten)
{
    tarn::scratch_dir dir;
    const std::vector<uint8_t> rgb = smooth_picture(16, 16);
    EXPECT_FALSE(write_jpeg((dir / "no/such/folder/shot.jpg").c_str(), rgb.data(), 16, 16));
    EXPECT_FALSE(write_jpeg((dir / "zero.jpg").c_str(), rgb.data(), 0, 16));
    // JPEG keeps each side in 16 bits, so 70000 is past the limit of 65535. The buffer holds 16 x
    // 16 pixels, so the refusal must come before a row is read.
    EXPECT_FALSE(write_jpeg((dir / "huge.jpg").c_str(), rgb.data(), 70000, 1));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no file and no temporary is left";
}

} // namespace
