// "QANI" bitmap animations (reading, frame tables, the player) and pixel conversion.
#include "qsdk/bmpman/anim.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/gr.h"
#include "tests/bmpman/bm_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Byte i of frame n is n * 16 + i, or plain n * 16 where i is a multiple of 3, so frame 2 begins
// 32, 33, 34, 32, 36, 37. The first byte tells up to 16 frames apart, which lets a test see that
// it got the frame it asked for.
std::vector<std::vector<uint8_t>> numbered_frames(int count, size_t bytes)
{
    std::vector<std::vector<uint8_t>> frames;
    for (int n = 0; n < count; n++) {
        std::vector<uint8_t> f(bytes);
        for (size_t i = 0; i < bytes; i++)
            f[i] = static_cast<uint8_t>(n * 16 + (i % 3 == 0 ? 0 : i));  // short runs and literals
        frames.push_back(f);
    }
    return frames;
}

anim_header header_of(const std::vector<uint8_t>& file)
{
    // Zeroed first because EXPECT_TRUE does not stop the helper: a refused file still returns a
    // header, of zeros wherever the parser wrote nothing. ASSERT_TRUE cannot be used in a function
    // that returns a value.
    anim_header h{};
    EXPECT_TRUE(anim_parse_header(file.data(), file.size(), static_cast<int64_t>(file.size()), &h));
    return h;
}

TEST(anim_file, RawEightBitFramesWithPalettes)
{
    tarn::scratch_dir dir;
    auto frames = numbered_frames(2, 16);
    // Solid palettes of 1 and of 2, so a read that takes the other frame's palette shows up at
    // once.
    std::vector<std::vector<uint8_t>> palettes = {std::vector<uint8_t>(768, 1), std::vector<uint8_t>(768, 2)};
    std::vector<uint8_t> file = bmt::make_qani(1, 4, 4, 8, 15, frames, palettes);
    // the second table entry sits at 36 and names a frame of 768 + 16 bytes
    EXPECT_EQ(file[36] | file[37] << 8, 28 + 16 + 784);
    // The table starts at 28, after the header, with 8 bytes per entry: offset first, then size.
    // Entry 1 is therefore at 28 + 8 = 36 and its size at 40.
    EXPECT_EQ(file[40] | file[41] << 8, 784);
    const std::string path = dir / "two.qaf";
    tarn::write_file(path, file);

    anim a;
    ASSERT_EQ(a.open(path.c_str(), false), 0);
    EXPECT_EQ(a.width, 4);
    EXPECT_EQ(a.height, 4);
    EXPECT_EQ(a.frames, 2);
    EXPECT_EQ(a.fps, 15);
    EXPECT_EQ(a.pixel_format, BM_FORMAT_8BIT);
    EXPECT_EQ(a.frame_size, 16);
    EXPECT_TRUE(a.flags & ANIM_OPEN);
    std::vector<uint8_t> px(16), pal(768);
    // The result counts the decoded pixel bytes, 16, and not the 784 bytes stored. Frame 1 is read
    // before frame 0, so reading must also work backwards through the file.
    EXPECT_EQ(a.read_frame(1, px.data(), pal.data()), 16);
    EXPECT_EQ(px, frames[1]);
    EXPECT_EQ(pal, palettes[1]);
    EXPECT_EQ(a.read_frame(0, px.data(), nullptr), 16);  // the palette is skipped
    EXPECT_EQ(px, frames[0]);
    EXPECT_EQ(a.read_frame(2, px.data(), pal.data()), -1) << "no third frame";
    EXPECT_EQ(a.read_frame(-1, px.data(), pal.data()), -1);
}

TEST(anim_file, RunLengthFramesOfEveryDepth)
{
    for (int bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        // 7 x 5 gives 35 pixels, an odd count that leaves no room for assumed row padding: 35
        // bytes at 8 bits, 140 at 32.
        auto frames = numbered_frames(3, static_cast<size_t>(7 * 5 * (bits / 8)));
        std::vector<uint8_t> file = bmt::make_qani(2, 7, 5, bits, 10, frames);
        anim_header h = header_of(file);
        // One depth maps to one format number here, so 16 bits means 3 even though formats 4 and 5
        // are 16 bits wide as well.
        EXPECT_EQ(anim_pixel_format(bits), bits == 8 ? 1 : bits == 16 ? 3 : bits == 24 ? 6 : 7);
        for (int n = 0; n < 3; n++) {
            uint32_t offset = 0, size = 0;
            ASSERT_TRUE(anim_frame_location(h, &file[28 + 8 * n], static_cast<int64_t>(file.size()), &offset, &size));
            std::vector<uint8_t> px(frames[n].size());
            // Success is any result from 0 up and failure is -1, so the check is for at least 0
            // and not for an exact count.
            ASSERT_GE(anim_decode_frame(h, &file[offset], size, px.data(), nullptr), 0);
            EXPECT_EQ(px, frames[n]);
            // every shortening of the packed frame is refused, never read past
            for (uint32_t cut = 0; cut < size; cut++) {
                // The cut frame gets a vector of its own, exactly as long as the cut, so a decoder
                // that reads on leaves the allocation instead of finding the rest of the file. The
                // first cut is 0 bytes: an empty frame must be refused too.
                std::vector<uint8_t> part(file.begin() + offset, file.begin() + offset + cut);
                EXPECT_EQ(anim_decode_frame(h, part.data(), part.size(), px.data(), nullptr), -1) << cut;
            }
        }
    }
}

TEST(anim_file, RefusedHeadersAndFrameTables)
{
    auto frames = numbered_frames(2, 12);
    const std::vector<uint8_t> good = bmt::make_qani(1, 4, 3, 8, 15, frames);
    // Each case overwrites one 32-bit field of a header that otherwise parses, so only that field
    // can cause the refusal. A count of 1000 would need 28 + 8 * 1000 = 8028 bytes of table, and a
    // width of 1000 makes one frame 3000 bytes.
    struct case_ {
        const char* label;
        int offset;
        uint32_t value;
    } headers[] = {
        {"magic", 0, 0x494E4151u + 1},
        {"zero width", 8, 0},
        {"negative height", 12, 0xFFFFFFF0u},
        {"width past 65535", 8, 70000},
        {"12 bits per pixel", 16, 12},
        {"negative frame count", 24, 0xFFFFFFFFu},
        {"frame table past the end", 24, 1000},
        {"frames larger than the file", 8, 1000},
    };
    for (const case_& c : headers) {
        SCOPED_TRACE(c.label);
        // A fresh copy for each case keeps one case's damage out of the next.
        std::vector<uint8_t> f = good;
        for (int i = 0; i < 4; i++)
            f[c.offset + i] = static_cast<uint8_t>(c.value >> (8 * i));
        anim_header h;
        EXPECT_FALSE(anim_parse_header(f.data(), f.size(), static_cast<int64_t>(f.size()), &h));
    }
    anim_header h;
    // One byte short of the 28-byte header.
    EXPECT_FALSE(anim_parse_header(good.data(), 27, 27, &h));

    const anim_header ok = header_of(good);
    // A raw 8-bit frame of 4 x 3 must be exactly 768 + 12 = 780 bytes, so 781 and 779 both fail.
    // Offset 44 is the first byte after the two-entry table, 28 + 2 * 8. In the wrapping case
    // 0xFFFFFFF0 + 0x20 comes to 0x10 in 32 bits, which looks inside the file unless the sum is
    // made in a wider type.
    struct entry_case {
        const char* label;
        uint32_t offset, size;
    } entries[] = {
        {"raw frame larger than the frame", 44, 768 + 13},
        {"raw frame smaller than the frame", 44, 768 + 11},
        {"frame past the end of the file", static_cast<uint32_t>(good.size()) - 10, 780},
        {"offset and size wrapping 32 bits", 0xFFFFFFF0u, 0x20},
        {"8-bit frame without its palette", 44, 100},
    };
    for (const entry_case& c : entries) {
        SCOPED_TRACE(c.label);
        uint8_t entry[8];
        // Both fields are stored low byte first, the offset in bytes 0 to 3 and the size in bytes
        // 4 to 7.
        for (int i = 0; i < 4; i++) {
            entry[i] = static_cast<uint8_t>(c.offset >> (8 * i));
            entry[4 + i] = static_cast<uint8_t>(c.size >> (8 * i));
        }
        uint32_t o = 0, s = 0;
        EXPECT_FALSE(anim_frame_location(ok, entry, static_cast<int64_t>(good.size()), &o, &s));
    }
}

TEST(anim_file, OpenFailsForMissingAndForeignFiles)
{
    tarn::scratch_dir dir;
    anim a;
    EXPECT_EQ(a.open((dir / "none.qaf").c_str(), false), -1);
    // 4 + 40 = 44 bytes, longer than the header, so the file is refused for its contents and not
    // for its length.
    tarn::write_file(dir / "bad.qaf", std::string("QANX") + std::string(40, '\0'));
    EXPECT_EQ(a.open((dir / "bad.qaf").c_str(), false), -1);
    EXPECT_FALSE(a.flags & ANIM_OPEN);
    EXPECT_EQ(a.cache(), -1) << "named but not open";
    // The failed open above still left a name, which makes cache return -1. An anim that was not
    // opened at all has none, and that is a fatal error instead.
    anim nameless;
    std::string text = tarn::expect_fatal([&] { nameless.cache(); });
    EXPECT_NE(text.find("Trying to cache an anim without a name"), std::string::npos);
}

// The player, over an animation loaded through the bitmap manager.
class anim_player : public testing::Test {
protected:
    // The frame clock is a global that one of these tests moves to 100000, so it is put back to 0
    // for each test. The file system is not started here: the tests open the animation by its path
    // in the scratch folder.
    void SetUp() override
    {
        bm_init();
        frametime_total_ms = 0;
    }
    // The anim objects are locals of the test bodies, so they are destroyed before the manager
    // closes.
    void TearDown() override { bm_close(); }

    // Each call replaces the same player.qaf, so an anim opened on an earlier version should be
    // gone before different contents are written. A 2 x 2 frame of 24 bits takes the 12 bytes
    // asked for.
    std::string write(int frames, int fps)
    {
        path_ = dir_ / "player.qaf";
        tarn::write_file(path_, bmt::make_qani(1, 2, 2, 24, fps, numbered_frames(frames, 12)));
        return path_;
    }

    tarn::scratch_dir dir_;
    std::string path_;
};

TEST_F(anim_player, PlaysLoopsReversesAndEnds)
{
    anim a;
    // 33 frames per second is one of the rates the manager reports as they are
    ASSERT_EQ(a.open(write(4, 33).c_str(), false), 0);
    EXPECT_EQ(a.advance(0.01f), -1) << "not playing";
    a.play(true);
    // Advancing by 0 gets the first frame's handle without moving the time. The handles of the
    // later frames follow it, so frame n is first + n below. The rate and frame count checked next
    // are the ones the manager reports.
    int first = a.advance(0.0f);
    ASSERT_GE(first, 0);
    EXPECT_EQ(a.fps, 33);
    EXPECT_EQ(a.frames, 4);
    EXPECT_FLOAT_EQ(a.duration, 4.0f / 33.0f);
    EXPECT_EQ(bm_get_type(first), BM_TYPE_ANI);
    EXPECT_EQ(a.current_frame, 0);
    // One and a half frames of time drop to frame 1. Aiming at the middle of a frame keeps float
    // rounding from deciding the result.
    EXPECT_EQ(a.advance(1.5f / 33.0f), first + 1);
    // exactly at the duration the last frame shows and the animation goes on
    a.play(true);
    // play set the time back to 0, otherwise the 1.5 frames already played would push this past
    // the end. Time 4 / 33 works out as frame 4, which is held to the last one, 3.
    EXPECT_EQ(a.advance(a.duration), first + 3);
    EXPECT_TRUE(a.is_playing());
    // past the end without loop it stops
    EXPECT_EQ(a.advance(0.001f), -1);
    EXPECT_FALSE(a.is_playing());
    // with loop the time wraps to 0 and shows frame 0, or the last one reversed
    a.set_loop(true);
    a.play(true);
    a.advance(a.duration);
    EXPECT_EQ(a.advance(0.001f), first);
    // The wrap drops the overshoot: the time is exactly 0 and not the 0.001 left over.
    EXPECT_EQ(a.time, 0.0f);
    a.set_reverse(true);
    // More than a second past the end still wraps to time 0 just once, and time 0 played backwards
    // is the last frame, 3.
    a.advance(a.duration + 1.0f);
    EXPECT_EQ(a.current_frame, 3);

    // advance_and_draw holds the last frame when asked and honours pause
    a.set_loop(false);
    // Loop and reverse are cleared so that only the hold-last setting decides what happens past
    // the end.
    a.set_reverse(false);
    a.set_hold_last(true);
    a.play(true);
    // The return is a status, 0 for success, and not a bitmap handle as advance gives. Ten seconds
    // is far past the duration of about 0.12.
    EXPECT_EQ(a.advance_and_draw(10.0f), 0);
    EXPECT_EQ(a.current_frame, 3);
    EXPECT_TRUE(a.is_playing());
    a.play(true);
    a.pause();
    EXPECT_EQ(a.advance_and_draw(10.0f), 0);
    EXPECT_EQ(a.time, 0.0f);
    EXPECT_TRUE(a.is_paused());
    a.resume();
    a.stop();
    EXPECT_FALSE(a.is_playing());
    // A stopped animation is not an error for advance_and_draw, while advance answers -1 when
    // nothing is playing.
    EXPECT_EQ(a.advance_and_draw(1.0f), 0);
}

TEST_F(anim_player, ZeroRateOrZeroFramesDividesByNothing)
{
    {
        anim a;
        ASSERT_EQ(a.open(write(3, 0).c_str(), false), 0);
        a.set_loop(true);
        a.play(true);
        int first = a.advance(0.5f);
        ASSERT_GE(first, 0);
        // 3 frames / 0 in floating point is infinity, and no elapsed time passes it, so even with
        // loop on there is no wrap.
        EXPECT_TRUE(std::isinf(a.duration)) << "a whole rate of 0 has no end";
        EXPECT_EQ(a.current_frame, 0);
        // the manager's clock does not move a rate of 0 either
        frametime_total_ms = 100000;
        // first is the handle of frame 0 and the animation's own handle is the one before it. The
        // function returns a slot number, hence the remainder by BM_MAX_BITMAPS, and + 1 for the
        // first frame's slot.
        EXPECT_EQ(bm_get_current_index(first - 1), (first - 1) % BM_MAX_BITMAPS + 1);
        // Starts at -1 so that the 0 expected below must have been written by the call.
        float length = -1.0f;
        EXPECT_EQ(bm_get_frame_count(first - 1, &length), 3);
        EXPECT_EQ(length, 0.0f);
    }
    // The block above has destroyed the first anim, so the file can be replaced by one with no
    // frames.
    anim b;
    ASSERT_EQ(b.open(write(0, 15).c_str(), false), 0);
    EXPECT_EQ(b.frames, 0);
    b.set_loop(true);
    b.play(true);
    // The result is left unchecked: what counts is that no frames and a running loop neither
    // divide by zero nor move the frame number.
    b.advance(0.2f);
    EXPECT_EQ(b.current_frame, 0);
}

TEST_F(anim_player, OneFramePlaysOnWithoutLoopOrHoldLast)
{
    // One frame loads as a still bitmap, whose whole rate is 0: the duration has no
    // end and its frame keeps playing however much time passes.
    anim a;
    ASSERT_EQ(a.open(write(1, 15).c_str(), false), 0);
    a.play(true);
    int frame = a.advance(0.0f);
    ASSERT_GE(frame, 0);
    // The file says 15, but the rate now comes from the loaded still bitmap.
    EXPECT_EQ(a.fps, 0);
    EXPECT_EQ(a.frames, 1);
    EXPECT_TRUE(std::isinf(a.duration));
    // The steps add up to about 1e30, still finite and so below the infinite duration.
    for (float step : {1.0f, 1000.0f, 1e30f}) {
        EXPECT_EQ(a.advance(step), frame);
        EXPECT_TRUE(a.is_playing());
        EXPECT_EQ(a.current_frame, 0);
    }
    a.set_reverse(true);
    EXPECT_EQ(a.advance(5.0f), frame) << "reversed, the one frame is still frame 0";

    // The same rule through advance_and_draw, with loop and hold-last left unset.
    anim b;
    ASSERT_EQ(b.open(write(1, 15).c_str(), false), 0);
    b.play(true);
    EXPECT_EQ(b.advance_and_draw(60.0f), 0);
    EXPECT_TRUE(b.is_playing()) << "drawn, not stopped";
    EXPECT_EQ(b.current_frame, 0);
}

TEST_F(anim_player, StreamedFramesReachTheUserBitmap)
{
    anim a;
    // Passing true streams the frames: they are decoded into one user bitmap instead of being
    // loaded as an animation of the manager.
    ASSERT_EQ(a.open(write(4, 10).c_str(), true), 0);
    a.play(true);
    ASSERT_EQ(a.advance_and_draw(0.0f), 0);
    int bitmap = a.get_bitmap();
    ASSERT_GE(bitmap, 0);
    EXPECT_EQ(bm_get_type(bitmap), BM_TYPE_USER);
    uint8_t* px = nullptr;
    uint8_t* pal = nullptr;
    ASSERT_EQ(bm_lock(bitmap, &px, &pal), BM_FORMAT_24BIT);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(px, px + 12), numbered_frames(4, 12)[0]);
    // 0.25 * 10 = 2.5 drops to frame 2, so frame 1 is skipped. A player that moved one frame per
    // call would show 1.
    ASSERT_EQ(a.advance_and_draw(0.25f), 0);  // 10 frames per second: frame 2
    EXPECT_EQ(a.current_frame, 2);
    ASSERT_EQ(bm_lock(a.get_bitmap(), &px, &pal), BM_FORMAT_24BIT);
    EXPECT_EQ(std::vector<uint8_t>(px, px + 12), numbered_frames(4, 12)[2]);
    a.close();
    EXPECT_EQ(a.get_bitmap(), -1);
}

TEST(pixel_conversion, ExactValuesOfEveryPair)
{
    // The numbers are pixel formats: 1 is 8-bit, 3 is 565, 4 is 4444, 5 is 1555, 6 is 24-bit and 7
    // is 32-bit. In the first case blue 0x10, green 0x20 and red 0x30 shift down to 2, 4 and 6,
    // giving 0x1882. Alpha 0x80 adds bit 15 for 0x9882, and 0x7F does not. Sources without alpha
    // come out opaque. From 4444 a field v becomes 16 * v - 1, with 0 staying 0.
    struct case_ {
        int from, to;
        std::vector<uint8_t> source, expected;
    } cases[] = {
        // 32-bit bytes are blue, green, red, alpha; 16-bit pixels little-endian words
        {7, 5, {0x10, 0x20, 0x30, 0x80}, {0x82, 0x98}},
        {7, 5, {0x10, 0x20, 0x30, 0x7F}, {0x82, 0x18}},
        {7, 4, {0x1F, 0x2F, 0x3F, 0x4F}, {0x21, 0x43}},
        {7, 3, {0xFF, 0x00, 0xFF, 0x00}, {0x1F, 0xF8}},
        {7, 6, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 5, 6, 7}},
        {6, 3, {0x08, 0x04, 0x08}, {0x21, 0x08}},
        {6, 5, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}},
        {6, 5, {0x00, 0x00, 0x00}, {0x00, 0x80}},
        {3, 4, {0xFF, 0xFF}, {0xFF, 0xFF}},
        {3, 4, {0x00, 0x00}, {0x00, 0xF0}},
        {4, 7, {0xF0, 0xF0}, {0x00, 0xEF, 0x00, 0xEF}},
        {4, 7, {0x21, 0x43}, {0x0F, 0x1F, 0x2F, 0x3F}},
        {5, 5, {0x34, 0x12}, {0x34, 0x12}},
        {1, 1, {9}, {9}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        // Four extra bytes of 0xEE stand guard behind the expected pixels.
        std::vector<uint8_t> out(c.expected.size() + 4, 0xEE);
        // The converter takes a count of pixels, not bytes: 8 bytes of format 7 are 2 pixels.
        int count = static_cast<int>(c.source.size()) / bm_bytes_per_pixel(c.from);
        bm_convert_pixels(out.data(), c.to, c.source.data(), c.from, count);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(c.expected.size())), c.expected);
        for (size_t i = c.expected.size(); i < out.size(); i++)
            EXPECT_EQ(out[i], 0xEE) << "written past the pixels";
    }
    // 4444 fields of 15 give 239: the result never reaches 255
    uint8_t src[2] = {0xFF, 0xFF};
    uint8_t out[4];
    bm_convert_pixels(out, 7, src, 4, 1);
    EXPECT_EQ(out[0], 239);
    EXPECT_EQ(out[3], 239);
    // any other pair writes nothing
    for (int from : {1, 3, 4, 5, 6, 7}) {
        for (int to : {1, 3, 4, 5, 6, 7}) {
            // 6 equal pairs and 8 real conversions are left out, which leaves 22 of the 36 pairs
            // to check.
            bool known = from == to || (from == 6 && (to == 3 || to == 5)) ||
                         (from == 7 && (to == 3 || to == 4 || to == 5 || to == 6)) || (from == 3 && to == 4) ||
                         (from == 4 && to == 7);
            if (known)
                continue;
            // Four bytes hold one pixel of the widest format, and none of them is 0xEE, so a plain
            // copy would be noticed.
            uint8_t source[4] = {1, 2, 3, 4};
            uint8_t dest[4] = {0xEE, 0xEE, 0xEE, 0xEE};
            bm_convert_pixels(dest, to, source, from, 1);
            EXPECT_EQ(dest[0], 0xEE) << from << " -> " << to;
        }
    }
}

} // namespace
