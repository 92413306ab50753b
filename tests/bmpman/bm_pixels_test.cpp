// Bitmap pixels: locking and unloading, Targa mip chains from level files and
// averaged levels, ".qbm" pixels and alpha bits, animated bitmaps by the frame clock.
#include "qsdk/bmpman/targautils.h"
#include "tests/bmpman/bm_fixture.h"

#include <cstdio>
#include <cstring>

namespace {

using bm_locking = bm_fixture;

TEST_F(bm_locking, StillBitmapsLoadOnLockAndFreeOnUnlock)
{
    std::vector<uint8_t> pic = picture(6, 5, 24);
    // Descriptor 0 leaves bit 0x20 clear, which in a Targa file means that the bottom row comes
    // first.
    write_tga("s.tga", 6, 5, 24, pic, 0x00);
    std::vector<uint8_t> pal(768);
    for (int i = 0; i < 768; i++)
        pal[i] = static_cast<uint8_t>(i * 7);
    write("p.pcx", bmt::make_pcx(6, 5, 6, std::vector<uint8_t>(30, 3), pal));
    start();
    int s = bm_load("s.tga");
    uint8_t* px = nullptr;
    uint8_t* palette = nullptr;
    // The format is known from the slot even while no pixels are held, so a nonzero result does
    // not mean that px can be used.
    EXPECT_EQ(bm_get_data(s, &px, &palette), BM_FORMAT_24BIT);
    EXPECT_EQ(px, nullptr) << "loading reads the header only";
    std::vector<uint8_t> bottom_up_rows = locked(s, pic.size());
    // the fixture stored the picture's rows bottom-up: they come back top-down
    EXPECT_EQ(bottom_up_rows, pic);
    // a second lock reads anew; one unlock frees
    EXPECT_EQ(locked(s, pic.size()), pic);
    // Still bitmaps do not count their locks: two locks came before this single unlock. Animated
    // bitmaps do count, as the tests further down show.
    bm_unlock(s);
    EXPECT_EQ(bm_get_data(s, &px, &palette), BM_FORMAT_24BIT);
    EXPECT_EQ(px, nullptr);

    int p = bm_load("p.pcx");
    ASSERT_EQ(bm_lock(p, &px, &palette), BM_FORMAT_8BIT);
    // Index 29 is the last of the 6 x 5 pixels, so the whole picture has been unpacked.
    EXPECT_EQ(px[29], 3);
    EXPECT_EQ(std::vector<uint8_t>(palette, palette + 768), pal);
    bm_unlock(p);
    uint8_t check[768];
    // The palette can be had without a lock: the bitmap was unlocked just before.
    bm_check_pcx(p, check);
    EXPECT_EQ(std::vector<uint8_t>(check, check + 768), pal);
}

// A slot takes its size from the file at load, while the pixels are read at lock. If the file has
// grown in between, the lock must fail before it writes more than the slot's block holds.
TEST_F(bm_locking, AFileThatChangedSinceLoadingIsRefusedNotOverrun)
{
    write_tga_picture("c.tga", 8, 8, 24);
    // One 4 x 4 frame of 24 bits is 48 bytes. The replacement below is 8 x 8 and needs 192.
    write("c.qaf", bmt::make_qani(1, 4, 4, 24, 10, {std::vector<uint8_t>(48, 1)}));
    start();
    int c = bm_load("c.tga");
    int q = bm_load("c.qaf");
    write_tga_picture("c.tga", 16, 16, 24);  // larger than the slot's block
    write("c.qaf", bmt::make_qani(1, 8, 8, 24, 10, {std::vector<uint8_t>(192, 1)}));
    // Null to begin with, so the check at the end covers both failed locks.
    uint8_t* px = nullptr;
    uint8_t* pal = nullptr;
    EXPECT_EQ(bm_lock(c, &px, &pal), 0);
    EXPECT_EQ(bm_lock(q, &px, &pal), 0);
    EXPECT_EQ(px, nullptr) << "a failed lock writes no out-pointer";
}

TEST_F(bm_locking, UnsupportedKindsAtLockAreFatal)
{
    start();
    int h = bm_create(BM_FORMAT_8BIT, 2, 2);
    // After the release the handle names a slot that holds no bitmap, so the lock has no kind of
    // pixels to load and ends in the fatal error.
    bm_release(h);
    uint8_t* px;
    uint8_t* pal;
    std::string text = tarn::expect_fatal([&] { bm_lock(h, &px, &pal); });
    EXPECT_NE(text.find("Unsupported type in bm_lock"), std::string::npos);
}

// Pixel (x, y) of a level of a 32-bit chain.
const uint8_t* at(const std::vector<uint8_t>& chain, size_t level_offset, int w, int x, int y)
{
    // level_offset is in bytes and w is the width of that level, not of level 0. The pointer goes
    // into the chain, so the vector must outlive it.
    return &chain[level_offset + 4 * (static_cast<size_t>(y) * w + x)];
}

using bm_mip_chain = bm_fixture;

TEST_F(bm_mip_chain, LevelFilesThenAveragedLevels)
{
    // 64 x 64 with files for levels 1 and 2 only: 7 levels, 0 to 2 from files
    const std::vector<uint8_t> l0 = picture(64, 64, 32, 1);
    // Each level has its own seed, so a level read from its file cannot be mistaken for an average
    // of the one above.
    const std::vector<uint8_t> l1 = picture(32, 32, 32, 2);
    const std::vector<uint8_t> l2 = picture(16, 16, 32, 3);
    write_tga("m.tga", 64, 64, 32, l0);
    write_tga("m-mip1.tga", 32, 32, 32, l1);
    write_tga("m-mip2.tga", 16, 16, 32, l2);
    write_tga_picture("m-mip4.tga", 4, 4, 32);  // after a gap: not a level file
    start();
    bm_set_mip_flag(true);
    int h = bm_load("m.tga");
    bitmap_entry* e = bm_get_entry(h);
    // The sides run 64, 32, 16, 8, 4, 2, 1, which makes 7 levels. The file count includes level 0
    // itself.
    EXPECT_EQ(e->mip_count, 7);
    EXPECT_EQ(e->mip_files, 3);
    // The chain size is in pixels: 4096 + 1024 + 256 + 64 + 16 + 4 + 1 = 5461, times 4 bytes for
    // 21844.
    const size_t total = bm_mip_chain_size(64, 64, 7) * 4;
    std::vector<uint8_t> chain = locked(h, total);
    ASSERT_EQ(chain.size(), total);
    EXPECT_TRUE(std::equal(l0.begin(), l0.end(), chain.begin()));
    EXPECT_TRUE(std::equal(l1.begin(), l1.end(), chain.begin() + 64 * 64 * 4));
    EXPECT_TRUE(std::equal(l2.begin(), l2.end(), chain.begin() + (64 * 64 + 32 * 32) * 4));
    // level 3 averages level 2; its border alpha is level 2's first alpha
    const size_t o3 = (64 * 64 + 32 * 32 + 16 * 16) * 4;
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            const uint8_t* d = at(chain, o3, 8, x, y);
            for (int c = 0; c < 4; c++) {
                // Pixel (x, y) of level 3 covers the 2 x 2 block at (2x, 2y) of level 2, whose
                // rows are 16 pixels wide.
                int sum = l2[4 * ((2 * y) * 16 + 2 * x) + c] + l2[4 * ((2 * y) * 16 + 2 * x + 1) + c] +
                          l2[4 * ((2 * y + 1) * 16 + 2 * x) + c] + l2[4 * ((2 * y + 1) * 16 + 2 * x + 1) + c];
                bool border = x == 0 || y == 0 || x == 7 || y == 7;
                // The division drops the fraction. Only alpha is special on the border; the
                // colours there are averaged like the others.
                int expected = (c == 3 && border) ? l2[3] : sum / 4;
                ASSERT_EQ(d[c], expected) << x << "," << y << " channel " << c;
            }
        }
    }
    bm_unlock(h);
}

TEST_F(bm_mip_chain, LowResolutionReadsItsFirstLevelFileDirectly)
{
    std::vector<std::vector<uint8_t>> levels;
    // Sides 32 down to 1 make six files, each with its own seed, so a level put in the wrong place
    // does not compare equal.
    for (int l = 0, s = 32; s >= 1; l++, s /= 2) {
        levels.push_back(picture(s, s, 24, 10 + l));
        char name[32];
        // Level 0 has no number in its name. Its format string ignores the extra argument, which C
        // allows.
        std::snprintf(name, sizeof(name), l ? "r-mip%d.tga" : "r.tga", l);
        write_tga(name, s, s, 24, levels.back());
    }
    start();
    bm_set_mip_flag(true);
    int h = bm_load("r.tga");
    EXPECT_EQ(bm_get_entry(h)->mip_files, 6);
    // Each step of the resolution setting drops one level from the top, so the chain now starts at
    // 16 x 16. Setting it after the load is enough, since the levels are chosen at lock.
    bm_set_texture_resolution(1);
    // level 0 is never read: the lock works without it
    ASSERT_EQ(std::remove((dir / "r.tga").c_str()), 0);
    // Five levels from 16 x 16 down: 256 + 64 + 16 + 4 + 1 = 341 pixels of 3 bytes.
    std::vector<uint8_t> chain = locked(h, bm_mip_chain_size(16, 16, 5) * 3);
    ASSERT_FALSE(chain.empty());
    size_t offset = 0;
    for (int l = 1; l <= 5; l++) {
        EXPECT_TRUE(std::equal(levels[l].begin(), levels[l].end(), chain.begin() + static_cast<long>(offset))) << l;
        // The levels lie one after the other without padding, so each starts where the one before
        // ends.
        offset += levels[l].size();
    }
    bm_unlock(h);
}

TEST_F(bm_mip_chain, LowResolutionWithoutLevelFilesComputesThroughScratch)
{
    const std::vector<uint8_t> l0 = picture(32, 32, 24, 4);
    write_tga("s.tga", 32, 32, 24, l0);
    start();
    bm_set_mip_flag(true);
    int h = bm_load("s.tga");
    bm_set_texture_resolution(2);
    // the top handed-out level is level 2 of the file: averages of averages
    std::vector<uint8_t> chain = locked(h, bm_mip_chain_size(8, 8, 4) * 3);
    ASSERT_FALSE(chain.empty());
    // Level 1 is worked out here because rounding at each step shows in the result. Four blocks
    // with sums 3, 3, 3 and 7 average to 0, 0, 0 and 1, and then to 0, while their sixteen pixels
    // together give 16 / 16 = 1.
    std::vector<uint8_t> l1(16 * 16 * 3);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            for (int c = 0; c < 3; c++)
                l1[3 * (y * 16 + x) + c] = static_cast<uint8_t>(
                    (l0[3 * (2 * y * 32 + 2 * x) + c] + l0[3 * (2 * y * 32 + 2 * x + 1) + c] +
                     l0[3 * ((2 * y + 1) * 32 + 2 * x) + c] + l0[3 * ((2 * y + 1) * 32 + 2 * x + 1) + c]) / 4);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            for (int c = 0; c < 3; c++)
                ASSERT_EQ(chain[3 * (y * 8 + x) + c],
                          (l1[3 * (2 * y * 16 + 2 * x) + c] + l1[3 * (2 * y * 16 + 2 * x + 1) + c] +
                           l1[3 * ((2 * y + 1) * 16 + 2 * x) + c] + l1[3 * ((2 * y + 1) * 16 + 2 * x + 1) + c]) / 4);
    // Unlocking frees the pixels, so the lock below has to build the chain again with the flag
    // off.
    bm_unlock(h);
    // locked later without the mip-chain flag, the handed-out chain is still whole
    bm_set_mip_flag(false);
    std::vector<uint8_t> again = locked(h, bm_mip_chain_size(8, 8, 4) * 3);
    EXPECT_EQ(again, chain);
    bm_unlock(h);
}

TEST_F(bm_mip_chain, ComputedLevelsOfEachFormat)
{
    // 16-bit 1555: fields averaged; opaque when at least two of four are
    std::vector<uint8_t> p16(4 * 4 * 2);
    // Blue, green and red each appear at 31 in one of the four pixels, so each field averages to
    // 31 / 4 = 7. Two of the four have bit 15 set, just enough for an opaque result: 0x9CE7.
    const uint16_t block[4] = {0x801F, 0x83E0, 0x7C00, 0x0000};  // blue, green opaque; red, black clear
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            // The pattern repeats in each 2 x 2 block, so the four pixels of level 1 all come out
            // the same.
            uint16_t v = block[(y % 2) * 2 + (x % 2)];
            p16[2 * (y * 4 + x)] = static_cast<uint8_t>(v);
            p16[2 * (y * 4 + x) + 1] = static_cast<uint8_t>(v >> 8);
        }
    write_tga("a16.tga", 4, 4, 16, p16);
    // 8-bit: levels that must be computed are solid 0xFF
    write_tga("a8.tga", 4, 4, 8, std::vector<uint8_t>(16, 3));
    // 8 x 4: the last level, 1 x 1 of a file that is not square, copies the level
    // before's first pixel
    write_tga("wide.tga", 8, 4, 24, picture(8, 4, 24, 6));
    start();
    bm_set_mip_flag(true);
    int a16 = bm_load("a16.tga");
    std::vector<uint8_t> c16 = locked(a16, (16 + 4 + 1) * 2);
    ASSERT_FALSE(c16.empty());
    // Level 1 follows the 16 pixels of level 0, at byte 16 * 2 = 32.
    uint16_t l1 = static_cast<uint16_t>(c16[32] | c16[33] << 8);
    EXPECT_EQ(l1, 0x8000 | (31 / 4) << 10 | (31 / 4) << 5 | (31 / 4)) << std::hex << l1;
    bm_unlock(a16);

    int a8 = bm_load("a8.tga");
    std::vector<uint8_t> c8 = locked(a8, 16 + 4 + 1);
    ASSERT_EQ(c8.size(), 21u);
    EXPECT_EQ(std::vector<uint8_t>(c8.begin(), c8.begin() + 16), std::vector<uint8_t>(16, 3));
    // The 8-bit pixels are palette indices, and the mean of two indices names an unrelated colour.
    // The 4 + 1 pixels of the computed levels are therefore filled and not averaged.
    EXPECT_EQ(std::vector<uint8_t>(c8.begin() + 16, c8.end()), std::vector<uint8_t>(5, 0xFF));
    bm_unlock(a8);

    int wide = bm_load("wide.tga");
    EXPECT_EQ(bm_get_entry(wide)->mip_count, 4);  // 8x4, 4x2, 2x1, 1x1
    std::vector<uint8_t> cw = locked(wide, (32 + 8 + 2 + 1) * 3);
    ASSERT_FALSE(cw.empty());
    // The 2 x 1 level starts after 32 + 8 pixels, at byte 120. The last pixel must equal its first
    // one and not the mean of the two.
    const size_t level2 = (32 + 8) * 3;
    EXPECT_EQ(std::vector<uint8_t>(cw.end() - 3, cw.end()),
              std::vector<uint8_t>(cw.begin() + level2, cw.begin() + level2 + 3));
    bm_unlock(wide);
}

// A level file counts only if it has half the size and the same depth as the picture, and the
// first one that does not match ends the search. The count is made at load, without the mip-chain
// flag being set.
TEST_F(bm_mip_chain, LevelFilesOfAnotherSizeOrDepthEndTheSearch)
{
    write_tga_picture("d.tga", 16, 16, 24);
    write_tga_picture("d-mip1.tga", 8, 8, 24);
    write_tga_picture("d-mip2.tga", 4, 4, 32);  // another depth
    write_tga_picture("e.tga", 16, 16, 24);
    write_tga_picture("e-mip1.tga", 8, 4, 24);  // another size
    start();
    // Level 0 and the matching level 1 make 2. For the other picture only level 0 is left.
    EXPECT_EQ(bm_get_entry(bm_load("d.tga"))->mip_files, 2);
    EXPECT_EQ(bm_get_entry(bm_load("e.tga"))->mip_files, 1);
}

TEST_F(bm_mip_chain, ALevelFileThatNoLongerFitsIsComputedInstead)
{
    const std::vector<uint8_t> l0 = picture(8, 8, 24, 1);
    write_tga("f.tga", 8, 8, 24, l0);
    write_tga_picture("f-mip1.tga", 4, 4, 24);
    start();
    bm_set_mip_flag(true);
    int h = bm_load("f.tga");
    // The count made at load still promises a file for level 1, so the lock finds out about the
    // replacement only when it reads it.
    ASSERT_EQ(bm_get_entry(h)->mip_files, 2);
    write_tga_picture("f-mip1.tga", 64, 64, 24);  // replaced after loading
    std::vector<uint8_t> chain = locked(h, bm_mip_chain_size(8, 8, 4) * 3);
    ASSERT_FALSE(chain.empty());
    // Byte 192 is the first channel of level 1. Rows of level 0 are 24 bytes, so its 2 x 2 block
    // has that channel at bytes 0, 3, 24 and 27.
    EXPECT_EQ(chain[8 * 8 * 3], (l0[0] + l0[3] + l0[24] + l0[27]) / 4);
    bm_unlock(h);
}

using bm_qbm = bm_fixture;

TEST_F(bm_qbm, AlphaBitsAreInvertedForFilesBeforeVersion2)
{
    // Inverting bit 15 turns 0x8000 into 0 and 0x1234 into 0x9234, leaving the 15 colour bits
    // alone.
    const std::vector<uint16_t> px = {0x8000, 0x7FFF, 0x1234, 0x9234};
    write("v1.qbm", bmt::make_qbm(1, 2, 2, 0, 10, 1, 0, px));
    write("v2.qbm", bmt::make_qbm(2, 2, 2, 0, 10, 1, 0, px));
    // The first of the two frames has the same four pixels as the still files, so the results can
    // be compared directly.
    write("v2anim.qbm", bmt::make_qbm(2, 2, 2, 0, 10, 2, 0, {0x8000, 0x7FFF, 0x1234, 0x9234, 1, 2, 3, 4}));
    write("c4444.qbm", bmt::make_qbm(1, 2, 2, 1, 10, 1, 0, px));
    start();
    // Joins the bytes into 16-bit words, low byte first. An odd byte at the end is dropped.
    auto words = [](const std::vector<uint8_t>& b) {
        std::vector<uint16_t> w;
        for (size_t i = 0; i + 1 < b.size(); i += 2)
            w.push_back(static_cast<uint16_t>(b[i] | b[i + 1] << 8));
        return w;
    };
    int format = 0;
    int v1 = bm_load("v1.qbm");
    EXPECT_EQ(words(locked(v1, 8, &format)), (std::vector<uint16_t>{0x0000, 0xFFFF, 0x9234, 0x1234}));
    EXPECT_EQ(format, BM_FORMAT_1555);
    EXPECT_EQ(bm_get_entry(v1)->version, 1);
    int v2 = bm_load("v2.qbm");
    EXPECT_EQ(words(locked(v2, 8)), px) << "a still file of version 2 keeps bit 15";
    int anim = bm_load("v2anim.qbm");
    EXPECT_EQ(words(locked(anim, 8)), (std::vector<uint16_t>{0x0000, 0xFFFF, 0x9234, 0x1234}))
        << "animated files are always inverted";
    int c = bm_load("c4444.qbm");
    // In 4444 bit 15 is part of a four-bit alpha, so these pixels stay as stored even in a version
    // 1 file.
    EXPECT_EQ(words(locked(c, 8, &format)), px);
    EXPECT_EQ(format, BM_FORMAT_4444);
    EXPECT_EQ(bm_qbm_pixel_format(2), BM_FORMAT_565);
    EXPECT_EQ(bm_qbm_pixel_format(3), BM_FORMAT_565);
    // A format code that is not known is taken as 565.
    EXPECT_EQ(bm_qbm_pixel_format(99), BM_FORMAT_565);
}

TEST_F(bm_qbm, ResolutionSkipsTheLevelsAboveIt)
{
    // 64 x 32, 7 levels (2731 pixels); each pixel holds its index in the file
    std::vector<uint16_t> px(2731);
    for (size_t i = 0; i < px.size(); i++)
        px[i] = static_cast<uint16_t>(i);
    write("r.qbm", bmt::make_qbm(2, 64, 32, 2, 10, 1, 6, px));
    start();
    int h = bm_load("r.qbm");
    bm_set_texture_resolution(1);
    int w, hh, count, mips;
    bm_get_dimensions(h, &w, &hh, &count, &mips);
    // Without the 2048 pixels of the top level, 2731 - 2048 = 683 are left in 6 levels.
    EXPECT_EQ(count, 683);
    EXPECT_EQ(mips, 6);
    std::vector<uint8_t> b = locked(h, 683 * 2);
    ASSERT_EQ(b.size(), 683u * 2);
    EXPECT_EQ(b[0] | b[1] << 8, 2048) << "the first 4096 bytes of pixels are skipped";
    EXPECT_EQ(b[2 * 682] | b[2 * 682 + 1] << 8, 2730);
    // The pixels are let go before the resolution changes, so the next lock reads from the new
    // starting level.
    bm_unlock(h);
    bm_set_texture_resolution(2);
    b = locked(h, 2);
    // Two levels skipped are 2048 + 512 = 2560 pixels.
    EXPECT_EQ(b[0] | b[1] << 8, 2048 + 512);
    bm_unlock(h);
}

TEST_F(bm_qbm, FramesFollowEachOther)
{
    // three 8 x 8 frames without extra levels: frames at offsets 32, 160 and 288
    std::vector<uint16_t> px(3 * 64);
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < 64; i++)
            px[k * 64 + i] = static_cast<uint16_t>(0x100 * (k + 1) + i);
    std::vector<uint8_t> file = bmt::make_qbm(1, 8, 8, 2, 10, 3, 0, px);
    // Checks the test file itself first: the frames are 64 * 2 = 128 bytes long and start after 32
    // bytes of header. A wrong layout stops the test here instead of looking like a loader error.
    ASSERT_EQ(file[160] | file[161] << 8, 0x200);
    ASSERT_EQ(file[288] | file[289] << 8, 0x300);
    write("f.qbm", file);
    start();
    int h = bm_load("f.qbm");
    for (int k = 1; k <= 3; k++) {
        // Handle h is the animation and h + 1 to h + 3 are its frames, so k counts from 1.
        std::vector<uint8_t> b = locked(h + k, 4);
        EXPECT_EQ(b[0] | b[1] << 8, 0x100 * k);
        EXPECT_EQ(b[2] | b[3] << 8, 0x100 * k + 1);
    }
}

TEST_F(bm_qbm, AShortFileAtLockIsAFailureNotStaleMemory)
{
    write("t.qbm", bmt::make_qbm(1, 4, 4, 2, 10, 1, 0, std::vector<uint16_t>(16, 5)));
    start();
    int h = bm_load("t.qbm");
    // The header still promises 16 pixels, 32 bytes, but only 20 bytes follow it.
    write("t.qbm", bmt::make_qbm(1, 4, 4, 2, 10, 1, 0, std::vector<uint16_t>(10, 5)));
    uint8_t* px = nullptr;
    uint8_t* pal = nullptr;
    EXPECT_EQ(bm_lock(h, &px, &pal), 0);
}

using bm_animated = bm_fixture;

TEST_F(bm_animated, FramesStayUntilEveryFrameIsUnlocked)
{
    write("four.qbm", bmt::make_qbm(1, 2, 2, 2, 10, 4, 0, std::vector<uint16_t>(16, 1)));
    start();
    int h = bm_load("four.qbm");
    uint8_t* px;
    uint8_t* pal;
    // Locking one frame loads all four and counts one lock for each of them.
    ASSERT_NE(bm_lock(h + 2, &px, &pal), 0);
    for (int i = 0; i < 3; i++) {
        // The count belongs to the whole animation, so four unlocks of the same frame are as good
        // as one for each.
        bm_unlock(h + 2);
        EXPECT_NE(bm_get_entry(h)->pixels, nullptr) << i;
    }
    bm_unlock(h + 2);
    EXPECT_EQ(bm_get_entry(h)->pixels, nullptr);
    // The frame slots must lose their pointers too, or they would go on pointing at freed memory.
    for (int k = 1; k <= 4; k++)
        EXPECT_EQ(bm_get_entry(h)[k].pixels, nullptr);
}

TEST_F(bm_animated, FrameCountsPastAByteNeverFreeFramesInUse)
{
    // 300 frames: a lock count of 8 bits would hold 44 and free the frames early
    write("many.qbm", bmt::make_qbm(1, 1, 1, 2, 10, 300, 0, std::vector<uint16_t>(300, 9)));
    start();
    int h = bm_load("many.qbm");
    ASSERT_GE(h, 0);
    EXPECT_EQ(bm_get_frame_count(h, nullptr), 300);
    // Locking the last frame brings in all 300, so 300 unlocks are now owed.
    EXPECT_EQ(locked(h + 300, 2), std::vector<uint8_t>({9, 0}));
    // 299 unlocks leave a count of 1. A count kept in 8 bits would have started at 300 - 256 = 44
    // and reached 0 long before.
    for (int i = 0; i < 299; i++)
        bm_unlock(h + 1 + i);
    EXPECT_NE(bm_get_entry(h)->pixels, nullptr);
    bm_unlock(h + 300);
    EXPECT_EQ(bm_get_entry(h)->pixels, nullptr);
}

TEST_F(bm_animated, FramesByTheFrameClock)
{
    write("eight.qbm", bmt::make_qbm(1, 1, 1, 2, 10, 8, 0, std::vector<uint16_t>(8, 0)));
    start();
    int h = bm_load("eight.qbm");
    // bm_get_current_index answers with slot numbers, so the handle is reduced to its slot. The
    // frames are in the slots after it.
    const int first = h % BM_MAX_BITMAPS;
    frametime_total_ms = 1500;
    // At 10 frames per second 1500 ms is frame 15, and 15 % 8 = 7. At 1600 ms, 16 % 8 = 0. The
    // clock uses the stored rate of 10: the 11 reported further down would already give frame 16
    // here.
    EXPECT_EQ(bm_get_current_index(h), first + 1 + 7);
    frametime_total_ms = 1600;
    EXPECT_EQ(bm_get_current_index(h), first + 1 + 0) << "every animated bitmap loops";
    EXPECT_EQ(bm_get_current_index(h + 3), first + 3) << "a frame's handle names that frame";
    float length = 0;
    EXPECT_EQ(bm_get_frame_count(h, &length), 8);
    // 8 frames / 10 per second, again from the stored rate.
    EXPECT_NEAR(length, 0.8f, 1e-5f);
    int frames = 0, fps = 0;
    EXPECT_EQ(bm_get_anim_fps(h, &frames, &fps), h);
    EXPECT_EQ(frames, 8);
    EXPECT_EQ(fps, 11);
    // a frame handle looks at the slot before it: frame 1 finds the animation
    EXPECT_EQ(bm_get_anim_fps(h + 1, &frames, &fps), h);
    EXPECT_EQ(fps, 11);
    // The slot before frame 2 is frame 1 and not the animation, so the handle is answered as a
    // still: one frame and a rate of 0.
    EXPECT_EQ(bm_get_anim_fps(h + 2, &frames, &fps), h + 2);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(fps, 0);
}

TEST_F(bm_animated, PlayingInstances)
{
    write("four.qbm", bmt::make_qbm(1, 1, 1, 2, 10, 4, 0, std::vector<uint16_t>(4, 0)));
    write_tga_picture("still.tga", 4, 4, 24);
    start();
    int h = bm_load("four.qbm");
    const int first = h % BM_MAX_BITMAPS;
    // The instances start on a clock that is not 0, so their frames must be counted from the
    // moment they were started.
    frametime_total_ms = 5000;
    int once = bm_start_animation(h, 1.0f, 0, BM_PLAY_ONCE);
    int mirrored = bm_start_animation(h, 1.0f, 0, BM_PLAY_LOOP_MIRRORED);
    int late = bm_start_animation(h, 2.0f, 2, BM_PLAY_LOOP);
    ASSERT_TRUE(once & BM_PLAYING_BIT);
    // An instance has no slot of its own among the bitmaps: its handle carries the playing bit and
    // leads to the animation's entry.
    EXPECT_EQ(bm_get_entry(once), bm_get_entry(h));
    std::vector<int> seen;
    for (int step = 0; step < 8; step++) {
        frametime_total_ms = 5000 + 100 * step;
        seen.push_back(bm_get_current_index(mirrored) - first - 1);
        if (step == 0) {
            int shown = bm_get_current_index(late);
            EXPECT_TRUE(shown > first && shown <= first + 4) << "a frame of the animation";
        }
        // Four frames of 100 ms last 400 ms, so the play-once instance is followed only for steps
        // 0 to 3.
        if (step < 4) {
            EXPECT_EQ(bm_get_current_index(once), first + 1 + step);
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 0, 2, 2, 0}));
    EXPECT_EQ(bm_get_current_index(once), -1) << "a play-once instance runs out";
    // Turning the clock back to the start does not revive it: the end is remembered and not worked
    // out from the time again.
    frametime_total_ms = 5000;
    EXPECT_EQ(bm_get_current_index(once), -1) << "and stays out";
    uint8_t* px;
    uint8_t* pal;
    // An instance that has run out has no frame to lock, so the lock fails with 0. Its frame count
    // and length can still be asked for.
    EXPECT_EQ(bm_lock(once, &px, &pal), 0);
    float length = 0;
    EXPECT_EQ(bm_get_frame_count(once, &length), 4);
    EXPECT_NEAR(length, 0.4f, 1e-5f);
    // Gives back one play slot, which the count at the end of the test relies on.
    bm_release(once);

    // a still bitmap's instance shows the still
    int still = bm_load("still.tga");
    int s = bm_start_animation(still, 1.0f, 0, BM_PLAY_ONCE);
    // A still has no frame slots behind it, so the answer is its own slot, without the + 1 used
    // for animations.
    EXPECT_EQ(bm_get_current_index(s), still % BM_MAX_BITMAPS);
    EXPECT_EQ(bm_start_animation(-1, 1.0f, 0, 0), -1);

    // all play slots taken
    int taken = 0;
    // Starting fails with a negative result once the slots are used up, which ends the loop.
    while (bm_start_animation(h, 1.0f, 0, BM_PLAY_LOOP) >= 0)
        taken++;
    // Four instances were started above and one was released, so three slots are still held.
    EXPECT_EQ(taken, BM_MAX_PLAYING - 3);
}

TEST_F(bm_animated, WholeRatesPerSecondRoundUpAsStored)
{
    struct case_ {
        int stored, reported;
    } cases[] = {{10, 11}, {15, 16}, {20, 21}, {25, 26}, {30, 31}, {33, 33}, {66, 66}};
    // The stored rate is part of the name, so each case has its own file and its own bitmap.
    auto name_of = [](int stored) {
        char name[32];
        std::snprintf(name, sizeof(name), "r%d.qbm", stored);
        return std::string(name);
    };
    for (const case_& c : cases)
        write(name_of(c.stored), bmt::make_qbm(1, 1, 1, 2, static_cast<uint32_t>(c.stored), 2, 0, {0, 0}));
    start();
    for (const case_& c : cases) {
        int frames = 0, fps = 0;
        // The frame count and the rate come back from the load itself. Two frames make each file
        // an animation and not a still.
        bm_load_animated(name_of(c.stored).c_str(), &frames, &fps);
        EXPECT_EQ(fps, c.reported) << c.stored;
        EXPECT_EQ(frames, 2);
    }
}

// One bitmap is taken before the mark and two after it, one from a file and one created without a
// file, so paging in must cope with both kinds. The checks show that the mip-chain flag is on from
// start until stop.
TEST_F(bm_animated, PageInVisitsTheBitmapsTakenSinceTheMark)
{
    write_tga_picture("a.tga", 4, 4, 24);
    write_tga_picture("b.tga", 4, 4, 24);
    start();
    bm_page_in_start();
    EXPECT_TRUE(bm_get_mip_flag());
    bm_load("a.tga");
    bm_page_in_mark();
    bm_load("b.tga");
    bm_create(BM_FORMAT_8BIT, 2, 2);
    bm_page_in();
    bm_page_in_stop();
    EXPECT_FALSE(bm_get_mip_flag());
}

TEST_F(bm_animated, FramewrightOutputLoads)
{
    const std::string program = tarn::program_path("framewright");
    // The program is built separately, so the test is skipped and not failed where it is absent.
    if (!tarn::file_exists(program))
        GTEST_SKIP() << "framewright is not built";
    // two 32-bit frames with one level file each, made into 1555
    std::vector<std::vector<uint8_t>> frames;
    // k is both the seed and the number in the file names, and both count from 1.
    for (int k = 1; k <= 2; k++) {
        std::vector<uint8_t> f = picture(8, 4, 32, static_cast<uint32_t>(k));
        // Starts at the alpha of pixel 0 and steps 16 bytes, so every fourth pixel, 8 of the 32,
        // becomes transparent.
        for (size_t i = 3; i < f.size(); i += 16)
            f[i] = 0;  // some transparent pixels
        frames.push_back(f);
        char name[32];
        std::snprintf(name, sizeof(name), "fire-%04d.tga", k);
        write_tga(name, 8, 4, 32, f);
        std::snprintf(name, sizeof(name), "fire-a%04d.tga", k);
        write_tga(name, 4, 2, 32, picture(4, 2, 32, static_cast<uint32_t>(10 + k)));
    }
    tarn::run_result r = tarn::run(program, {"1555", "12", "fire.tga"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Started only now, because the file made by the program must be in the folder when the folder
    // is indexed.
    start();
    int h = bm_load("fire.tga");  // the ".qbm" stands in
    ASSERT_GE(h, 0);
    EXPECT_EQ(bm_get_type(h), BM_TYPE_QBM);
    EXPECT_EQ(bm_get_frame_count(h, nullptr), 2);
    for (int k = 1; k <= 2; k++) {
        // 8 * 4 pixels of 2 bytes cover level 0 only. The smaller level from the second file is
        // not compared.
        std::vector<uint8_t> b = locked(h + k, 8 * 4 * 2);
        ASSERT_EQ(b.size(), 64u);
        for (int i = 0; i < 32; i++) {
            const uint8_t* s = &frames[k - 1][4 * i];
            // Any alpha other than 0 counts as opaque here, unlike bm_convert_pixels, which needs
            // 0x80. Loading an animated file inverts bit 15, so the program must have stored the
            // opposite bit for these values to come out.
            unsigned expected = (s[3] != 0 ? 0x8000u : 0u) | (s[2] >> 3u) << 10 | (s[1] >> 3u) << 5 | s[0] >> 3u;
            ASSERT_EQ(static_cast<unsigned>(b[2 * i] | b[2 * i + 1] << 8), expected) << "frame " << k << " pixel " << i;
        }
    }
}

} // namespace
