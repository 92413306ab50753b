// The bitmap manager: handles and their generations, the name hash, headers of every
// kind, the ".qbm" stand-in for a Targa, placeholders and texture resolution.
#include "qsdk/bmpman/bm_internal.h"
#include "qsdk/bmpman/pcx.h"
#include "qsdk/bmpman/targautils.h"
#include "tests/bmpman/bm_fixture.h"

#include <cstring>
#include <functional>

namespace {

using bm_handles = bm_fixture;

TEST_F(bm_handles, SameNameSameHandleWhateverTheCase)
{
    write_tga_picture("stone.tga", 8, 8, 24);
    start();
    int h = bm_load("stone.tga");
    ASSERT_GE(h, 0);
    EXPECT_EQ(bm_load("stone.tga"), h);
    EXPECT_EQ(bm_load("STONE.TGA"), h);
    EXPECT_EQ(bm_find("Stone.Tga"), h);
    EXPECT_EQ(bm_find("never.tga"), -1);
    // A handle is the generation times BM_MAX_BITMAPS plus the slot, so division gives the
    // generation and the remainder gives the slot. Generations start at 1.
    EXPECT_EQ(h / BM_MAX_BITMAPS, 1) << "the first generation";
    EXPECT_EQ(bm_get_type(h), BM_TYPE_TGA);
    EXPECT_FALSE(bm_is_placeholder(h));
}

// A handle finds its entry by the slot alone. After the release the old handle answers nothing,
// but once the slot is taken again it describes the new bitmap, although the generations differ.
TEST_F(bm_handles, AReleasedSlotsHandleNamesItsNextOccupant)
{
    write_tga_picture("a.tga", 4, 4, 24);
    // Two frames of 2 x 2 pixels need 8 words. An animation is used because a single bitmap would
    // take a fresh slot before the released slot 0.
    write("anim.qbm", bmt::make_qbm(1, 2, 2, 2, 10, 2, 0, std::vector<uint16_t>(8, 7)));
    start();
    int a = bm_load("a.tga");
    ASSERT_EQ(a % BM_MAX_BITMAPS, 0);
    bm_release(a);
    EXPECT_EQ(bm_find("a.tga"), -1);
    EXPECT_EQ(bm_get_type(a), BM_TYPE_NONE);
    // an animated bitmap takes the first run of free slots: slot 0 again
    int b = bm_load("anim.qbm");
    ASSERT_GE(b, 0);
    EXPECT_EQ(b % BM_MAX_BITMAPS, 0);
    EXPECT_NE(b, a);
    EXPECT_EQ((b - a) % BM_MAX_BITMAPS, 0);
    EXPECT_EQ(bm_get_entry(a), bm_get_entry(b)) << "the generation is never compared";
    EXPECT_EQ(bm_get_type(a), BM_TYPE_QBM);
}

TEST_F(bm_handles, GenerationsWrapAfter6710)
{
    start();
    // The generation belongs to the manager and not to a slot: each creation raises it by one,
    // whichever slot it gets. After BM_MAX_GENERATION it goes back to 1, not to 0.
    for (int k = 1; k <= BM_MAX_GENERATION; k++) {
        int h = bm_create(BM_FORMAT_24BIT, 4, 4);
        ASSERT_EQ(h / BM_MAX_BITMAPS, k);
        bm_release(h);
    }
    int h = bm_create(BM_FORMAT_24BIT, 4, 4);
    EXPECT_EQ(h / BM_MAX_BITMAPS, 1);
    EXPECT_EQ(h & BM_PLAYING_BIT, 0);
}

TEST_F(bm_handles, NoSlotLeftAnswersMinusOne)
{
    start();
    for (int i = 0; i < BM_MAX_BITMAPS; i++)
        ASSERT_GE(bm_create(BM_FORMAT_8BIT, 1, 1), 0) << i;
    EXPECT_EQ(bm_create(BM_FORMAT_8BIT, 1, 1), -1);
    EXPECT_EQ(bm_create_placeholder("x.tga"), -1);
    // A missing file normally gets a placeholder, but that needs a slot as well, so the load fails
    // too.
    EXPECT_EQ(bm_load("missing.tga"), -1);
}

// Free slots form a queue. Slots 0, 1 and 2 are taken first; releasing 1 and then 4 puts both
// behind the unused ones, so the next creations get 3, 5, 6 and so on to the last slot, then 1,
// then 4.
TEST_F(bm_handles, FreshSlotsComeBeforeReleasedOnes)
{
    start();
    int a = bm_create(BM_FORMAT_8BIT, 1, 1);
    int b = bm_create(BM_FORMAT_8BIT, 1, 1);
    int c = bm_create(BM_FORMAT_8BIT, 1, 1);
    ASSERT_EQ(b % BM_MAX_BITMAPS, 1);
    bm_release(b);
    // a handle of a slot that was never used, released: that slot joins the back
    bm_release(BM_MAX_BITMAPS + 4);
    // Asking about a slot that was never used answers none and leaves the queue alone: slot 5 is
    // still handed out in its turn.
    EXPECT_EQ(bm_get_type(BM_MAX_BITMAPS + 5), BM_TYPE_NONE);
    EXPECT_EQ(bm_create(BM_FORMAT_8BIT, 1, 1) % BM_MAX_BITMAPS, 3);
    EXPECT_EQ(bm_create(BM_FORMAT_8BIT, 1, 1) % BM_MAX_BITMAPS, 5);
    for (int slot = 6; slot < BM_MAX_BITMAPS; slot++)
        ASSERT_EQ(bm_create(BM_FORMAT_8BIT, 1, 1) % BM_MAX_BITMAPS, slot);
    // then the released ones, in the order they were released
    EXPECT_EQ(bm_create(BM_FORMAT_8BIT, 1, 1) % BM_MAX_BITMAPS, 1);
    EXPECT_EQ(bm_create(BM_FORMAT_8BIT, 1, 1) % BM_MAX_BITMAPS, 4);
    EXPECT_EQ(bm_create(BM_FORMAT_8BIT, 1, 1), -1);
    // The two bitmaps that were never released keep their entries while the table fills up around
    // them.
    EXPECT_EQ(bm_get_type(a), BM_TYPE_USER);
    EXPECT_EQ(bm_get_type(c), BM_TYPE_USER);
}

TEST_F(bm_handles, TheMostNegativeHashStaysInsideTheTable)
{
    // 31 blanks hash to 0x80000000 before the absolute value
    std::string name(31, ' ');
    // The absolute value of the most negative 32-bit integer does not fit in 32 bits, so this one
    // hash has to be replaced by INT32_MAX to stay non-negative.
    EXPECT_EQ(bm_hash_name(name.c_str()), INT32_MAX);
    start();
    int h = bm_create_placeholder(name.c_str());
    ASSERT_GE(h, 0);
    EXPECT_EQ(bm_find(name.c_str()), h);
}

TEST(bm_names, HashTypesAndSizes)
{
    // An empty name has a hash of its own, 0, while a null name answers -1, which no real name can
    // give because hashes are not negative.
    EXPECT_EQ(bm_hash_name(""), 0);
    EXPECT_EQ(bm_hash_name(nullptr), -1);
    EXPECT_EQ(bm_hash_name("Rock.TGA"), bm_hash_name("rock.tga"));
    EXPECT_EQ(bm_hash_name("a"), 'a');
    // Each character is mixed in after a shift by six bits: 97 * 64 is 6208, and 6208 ^ 98 is
    // 6178.
    EXPECT_EQ(bm_hash_name("ab"), ('a' << 6) ^ 'b');
    // Bytes above 0x7F are negative where char is signed; the hash must still come out
    // non-negative.
    EXPECT_GE(bm_hash_name("\xff\xfe\xfd\xfc\xfb\xfa"), 0);

    // The last extension decides, without regard to case. A dot in a directory name does not
    // count, a further extension such as .bak hides the one before it, and USERBMAP is recognised
    // as a whole name.
    struct case_ {
        const char* name;
        int kind;
    } kinds[] = {
        {"a.pcx", BM_TYPE_PCX}, {"a.TGA", BM_TYPE_TGA}, {"a.qbm", BM_TYPE_QBM}, {"a.qaf", BM_TYPE_ANI},
        {"a.m2v", BM_TYPE_M2V}, {"USERBMAP", BM_TYPE_USER}, {"userbmap", BM_TYPE_USER}, {"a.bmp", BM_TYPE_NONE},
        {"noext", BM_TYPE_NONE}, {"dir.v2\\a.tga", BM_TYPE_TGA}, {"a.tga.bak", BM_TYPE_NONE},
    };
    for (const case_& c : kinds)
        EXPECT_EQ(bm_type_from_name(c.name), c.kind) << c.name;

    // Sides halve per level and stop at 1, and the sizes are pixel counts. 8 x 2 gives 16 + 4 + 2
    // + 1 = 23; 64 x 32 gives 2048 + 512 + 128 + 32 + 8 + 2 + 1 = 2731.
    EXPECT_EQ(bm_mip_chain_size(8, 2, 4), 23u);
    EXPECT_EQ(bm_mip_chain_size(64, 32, 7), 2731u);
    EXPECT_EQ(bm_mip_chain_size(8, 8, 0), 0u);
    EXPECT_EQ(bm_bytes_per_pixel(1), 1);
    EXPECT_EQ(bm_bytes_per_pixel(3), 2);
    EXPECT_EQ(bm_bytes_per_pixel(8), 2);
    EXPECT_EQ(bm_bytes_per_pixel(6), 3);
    EXPECT_EQ(bm_bits_per_pixel(7), 32);
    EXPECT_EQ(bm_bytes_per_pixel(2), 1);
    // Both sides must be powers of two from 4 to 256. This is stricter than the rule for building
    // a mip chain, which also takes sides of 1 and 2.
    EXPECT_TRUE(bm_is_power_of_two_size(4, 256));
    EXPECT_FALSE(bm_is_power_of_two_size(2, 4));
    EXPECT_FALSE(bm_is_power_of_two_size(512, 4));
    EXPECT_FALSE(bm_is_power_of_two_size(48, 64));
}

using bm_headers = bm_fixture;

TEST_F(bm_headers, EveryKind)
{
    write_tga_picture("t8.tga", 4, 2, 8);
    write_tga_picture("t16.tga", 4, 2, 16);
    write_tga_picture("t24.tga", 4, 2, 24);
    write_tga_picture("t32.tga", 4, 2, 32);
    // A width of 5 stored in lines of 6 bytes: the header reader has to report the width and not
    // the line length.
    write("p.pcx", bmt::make_pcx(5, 3, 6, std::vector<uint8_t>(15, 1), std::vector<uint8_t>(768, 2)));
    write("still.qaf", bmt::make_qani(1, 3, 2, 16, 12, {std::vector<uint8_t>(12, 4)}));
    write("moving.qaf", bmt::make_qani(2, 3, 2, 32, 20, {std::vector<uint8_t>(24, 4), std::vector<uint8_t>(24, 5)}));
    // The size follows the four-byte start code as two 12-bit numbers: 2D 02 40 splits into 0x2D0
    // = 720 and 0x240 = 576. The file has 11 bytes, the size expected in the table below.
    write("v.m2v", {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33, 9, 9, 9});
    // One base level and two extra ones: 16 + 4 + 1 = 21 words, reported as 3 levels.
    write("q.qbm", bmt::make_qbm(1, 4, 4, 1, 15, 1, 2, std::vector<uint16_t>(21, 3)));
    start();
    // Only the m2v row expects a file size; the other kinds report -1. A missing file of the
    // listed kinds answers BM_TYPE_NONE. There is no row for a missing PCX because that one is
    // fatal and has its own test.
    struct case_ {
        const char* name;
        int kind, w, h, format, mips, frames, fps, file_size;
    } cases[] = {
        {"t8.tga", BM_TYPE_TGA, 4, 2, BM_FORMAT_8BIT, 1, 1, 0, -1},
        {"t16.tga", BM_TYPE_TGA, 4, 2, BM_FORMAT_1555, 1, 1, 0, -1},
        {"t24.tga", BM_TYPE_TGA, 4, 2, BM_FORMAT_24BIT, 1, 1, 0, -1},
        {"t32.tga", BM_TYPE_TGA, 4, 2, BM_FORMAT_32BIT, 1, 1, 0, -1},
        {"p.pcx", BM_TYPE_PCX, 5, 3, BM_FORMAT_8BIT, 1, 1, 0, -1},
        {"still.qaf", BM_TYPE_ANI, 3, 2, BM_FORMAT_565, 1, 1, 12, -1},
        {"moving.qaf", BM_TYPE_ANI, 3, 2, BM_FORMAT_32BIT, 1, 2, 20, -1},
        {"v.m2v", BM_TYPE_M2V, 720, 576, BM_FORMAT_1555, 1, 1, 0, 11},
        {"q.qbm", BM_TYPE_QBM, 4, 4, BM_FORMAT_4444, 3, 1, 15, -1},
        {"USERBMAP", BM_TYPE_USER, 0, 0, 0, 1, 1, 0, -1},
        {"gone.tga", BM_TYPE_NONE, 0, 0, 0, 1, 1, 0, -1},
        {"gone.qbm", BM_TYPE_NONE, 0, 0, 0, 1, 1, 0, -1},
        {"gone.qaf", BM_TYPE_NONE, 0, 0, 0, 1, 1, 0, -1},
        {"gone.m2v", BM_TYPE_NONE, 0, 0, 0, 1, 1, 0, -1},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start at values the table does not expect, so one that is left unwritten
        // shows up. For size that value is 0, since -1 is a valid answer there.
        int w = -1, h = -1, format = -1, mips = -1, mip_files = -1, frames = -1, fps = -1, size = 0, version = -1;
        int kind = bm_read_header(c.name, &w, &h, &format, &mips, &mip_files, &frames, &fps, &size, &version, BM_PATH_ALL);
        EXPECT_EQ(kind, c.kind);
        if (kind == BM_TYPE_NONE)
            continue;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(mips, c.mips);
        EXPECT_EQ(mip_files, 1);
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(fps, c.fps);
        EXPECT_EQ(size, c.file_size);
        EXPECT_EQ(version, 1);
    }
    int w = 0, h = 0;
    EXPECT_TRUE(bm_read_size("t24.tga", &w, &h));
    EXPECT_EQ(w, 4);
    EXPECT_FALSE(bm_read_size("gone.tga", &w, &h));
}

TEST_F(bm_headers, HeaderReadersRefuseFilesTooShortForTheirPixels)
{
    // Each header reader bounds what a lock will allocate by the file's length on its
    // own: one byte short of the least size the pixels need is refused there, before
    // any decoder runs; the least size itself is accepted.
    auto targa = [](int type, int w, int h, int bits, int colormap_length, size_t file_size) {
        std::vector<uint8_t> b(file_size, 0);
        b[1] = colormap_length ? 1 : 0;
        b[2] = static_cast<uint8_t>(type);
        b[5] = static_cast<uint8_t>(colormap_length);
        b[6] = static_cast<uint8_t>(colormap_length >> 8);
        b[7] = colormap_length ? 24 : 0;
        b[12] = static_cast<uint8_t>(w);
        b[13] = static_cast<uint8_t>(w >> 8);
        b[14] = static_cast<uint8_t>(h);
        b[15] = static_cast<uint8_t>(h >> 8);
        b[16] = static_cast<uint8_t>(bits);
        return b;
    };
    auto pcx = [](int w, int h, size_t file_size) {
        std::vector<uint8_t> b(file_size, 0);
        b[0] = 10;
        b[1] = 5;
        b[2] = 1;
        b[3] = 8;
        b[8] = static_cast<uint8_t>(w - 1);
        b[9] = static_cast<uint8_t>((w - 1) >> 8);
        b[10] = static_cast<uint8_t>(h - 1);
        b[11] = static_cast<uint8_t>((h - 1) >> 8);
        b[65] = 1;
        b[66] = static_cast<uint8_t>(w);
        b[67] = static_cast<uint8_t>(w >> 8);
        return b;
    };
    // least sizes: header, colour map, then one packet byte and one pixel per 128
    // pixels (run-length), every pixel (raw), two bytes per 63 decoded bytes (PCX)
    struct sized {
        const char* name;
        size_t least;
        std::function<std::vector<uint8_t>(size_t)> make;
    } cases[] = {
        {"rle32.tga", 18 + 32 * 5, [=](size_t n) { return targa(10, 64, 64, 32, 0, n); }},
        {"rle8.tga", 18 + 768 + 32 * 2, [=](size_t n) { return targa(9, 64, 64, 8, 256, n); }},
        {"raw24.tga", 18 + 48, [=](size_t n) { return targa(2, 4, 4, 24, 0, n); }},
        {"p100.pcx", 128 + 2 * 159, [=](size_t n) { return pcx(100, 100, n); }},
    };
    for (const sized& c : cases) {
        SCOPED_TRACE(c.name);
        // The same name is rewritten with the second size, so the file system and the manager are
        // started and shut down again within each turn.
        for (size_t size : {c.least - 1, c.least}) {
            write(c.name, c.make(size));
            start();
            int w = 0, h = 0, bits = 0;
            bool fits = size >= c.least;
            if (std::strstr(c.name, ".pcx"))
                EXPECT_EQ(pcx_read_header(c.name, &w, &h, &bits, nullptr, BM_PATH_ALL) == PCX_ERROR_NONE, fits) << size;
            else
                EXPECT_EQ(targa_read_header(c.name, &w, &h, &bits, BM_PATH_ALL) == 0, fits) << size;
            bm_close();
            file_shutdown();
        }
    }
}

TEST_F(bm_headers, UnknownExtensionsAndUnreadablePcxAreFatal)
{
    start();
    std::string text = tarn::expect_fatal([] { bm_load("picture.bmp"); });
    EXPECT_NE(text.find("Cannot determine bitmap type in bm_read_header for file picture.bmp"), std::string::npos);
    // An absent PCX stops the program, unlike an absent Targa, which loads as a placeholder.
    text = tarn::expect_fatal([] { bm_load("gone.pcx"); });
    EXPECT_NE(text.find("Could not open file: gone.pcx"), std::string::npos);
}

TEST_F(bm_headers, LoadedBitmapsOfEveryKind)
{
    // 14 00 F0 splits into 0x140 = 320 and 0x0F0 = 240. Locking gives the file's 13 bytes as they
    // are, not decoded pixels.
    write("v.m2v", {0, 0, 1, 0xB3, 0x14, 0x00, 0xF0, 0x33, 9, 9, 9, 9, 9});
    // Each frame has 3 * 2 * 3 = 18 bytes filled with its own value, 4, 5 or 6, so the locked
    // bytes tell which frame was read.
    write("moving.qaf", bmt::make_qani(1, 3, 2, 24, 20, {std::vector<uint8_t>(18, 4), std::vector<uint8_t>(18, 5),
                                                         std::vector<uint8_t>(18, 6)}));
    start();
    int v = bm_load("v.m2v");
    EXPECT_EQ(bm_get_format(v), BM_FORMAT_1555);
    EXPECT_EQ(bm_get_data_size(v), 13) << "the file size";
    int w = 0, h = 0;
    bm_get_width_height(v, &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(locked(v, 13), std::vector<uint8_t>({0, 0, 1, 0xB3, 0x14, 0x00, 0xF0, 0x33, 9, 9, 9, 9, 9}));
    bm_unlock(v);

    int m = bm_load("moving.qaf");
    // The animation's own entry comes first and its frames follow directly after it in the table.
    // The field `frames` holds the count in the first entry and the frame's number, from 1, in the
    // others.
    bitmap_entry* first = bm_get_entry(m);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->role, BM_ROLE_ANIMATION);
    EXPECT_EQ(first->frames, 3);
    for (int k = 1; k <= 3; k++) {
        const bitmap_entry& f = first[k];
        EXPECT_EQ(f.role, BM_ROLE_FRAME);
        EXPECT_EQ(f.frames, k);
        EXPECT_EQ(f.handle, m + k) << "frames take consecutive handles";
        EXPECT_EQ(f.name[0], 0);
        // Looking up a frame's handle answers the animation's entry; the frame's own entry is
        // reached by its index from there.
        EXPECT_EQ(bm_get_entry(m + k), first);
    }
    // Six pixels of 3 bytes over 3 frames, 54 bytes.
    EXPECT_EQ(bm_get_total_bytes(m, 3), 6 * 3 * 3);
    EXPECT_EQ(bm_get_total_bytes(-1, 3), -1);
    int frames = 0, fps = 0;
    // This call answers the handle of the first frame and not that of the animation, which is one
    // lower.
    EXPECT_EQ(bm_load_animated_first_frame("moving.qaf", &frames, &fps), m + 1);
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(fps, 21) << "20 frames per second stored as a rate per millisecond";
    // the frame shown at clock 0 is frame 1; each locks its own pixels
    EXPECT_EQ(locked(m, 18), std::vector<uint8_t>(18, 4));
    EXPECT_EQ(locked(m + 3, 18), std::vector<uint8_t>(18, 6));
    bm_unload(m, true);
}

TEST_F(bm_headers, QbmStandsInForATargaOfTheSameStem)
{
    write_tga_picture("wall.tga", 4, 4, 24);
    write("wall.qbm", bmt::make_qbm(1, 4, 4, 2, 15, 1, 0, std::vector<uint16_t>(16, 0x1234)));
    start();
    int h = bm_load("wall.tga");
    ASSERT_GE(h, 0);
    EXPECT_EQ(bm_get_type(h), BM_TYPE_QBM);
    EXPECT_STREQ(bm_get_entry(h)->name, "wall.qbm");
    EXPECT_EQ(bm_load("wall.tga"), h);
    EXPECT_EQ(bm_find("wall.qbm"), h);
    EXPECT_EQ(bm_find("wall.tga"), -1);
    // The word 0x1234 lies in memory low byte first.
    EXPECT_EQ(locked(h, 2), std::vector<uint8_t>({0x34, 0x12}));
    bm_unlock(h);
}

TEST_F(bm_headers, MissingFilesGetAPlaceholderUnderTheirName)
{
    start();
    EXPECT_FALSE(bm_is_placeholder(-1));
    int h = bm_load("lost.tga");
    ASSERT_GE(h, 0);
    EXPECT_TRUE(bm_is_placeholder(h));
    // The answer for -1 turns from false to true once a placeholder exists, so it depends on what
    // was loaded before and says nothing about the handle being valid.
    EXPECT_TRUE(bm_is_placeholder(-1));
    EXPECT_EQ(bm_load("lost.tga"), h);
    EXPECT_EQ(bm_get_type(h), BM_TYPE_USER);
    int w = 0, hh = 0;
    bm_get_width_height(h, &w, &hh);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(hh, 32);
    // Starts as a non-null value to show that bm_lock itself writes the null.
    uint8_t* px = reinterpret_cast<uint8_t*>(1);
    uint8_t* pal = nullptr;
    EXPECT_EQ(bm_lock(h, &px, &pal), BM_FORMAT_24BIT);
    EXPECT_EQ(px, nullptr) << "without a renderer the placeholder has no pixels";

    // The 30 bytes below are 3 * 5 pixels of 2 bytes. A side of zero is refused with -1.
    int user = bm_create(BM_FORMAT_565, 3, 5);
    EXPECT_FALSE(bm_is_placeholder(user));
    EXPECT_EQ(bm_get_data_size(user), 30);
    EXPECT_STREQ(bm_get_entry(user)->name, "USERBMAP");
    EXPECT_EQ(bm_find("USERBMAP"), -1) << "user bitmaps are not hashed";
    bm_clear(user);  // no renderer: no texture sections, nothing to do
    EXPECT_EQ(bm_create(BM_FORMAT_565, 0, 5), -1);
}

TEST_F(bm_headers, MalformedQbmHeadersAreRefusedBeforeAnyAllocation)
{
    // Exactly one 8 x 8 frame with three extra levels: 85 words, or 202 bytes with the header. One
    // byte less is refused, while trailing bytes are accepted.
    const std::vector<uint16_t> px(64 + 16 + 4 + 1, 0);
    // Read as a signed number, 0xFFFFFFF0 is -16, and -16 * 170 bytes would pass a plain
    // comparison with the file length. Sides of 65535 are within the side limit, so the pixel
    // count must refuse them. The file with 255 extra levels does hold its 256 words, so it is the
    // level count that fails.
    struct case_ {
        const char* label;
        std::vector<uint8_t> file;
        bool loads;
    } cases[] = {
        {"good", bmt::make_qbm(1, 8, 8, 0, 10, 1, 3, px), true},
        {"trailing bytes", [&] { auto f = bmt::make_qbm(1, 8, 8, 0, 10, 1, 3, px); f.resize(f.size() + 9); return f; }(),
         true},
        {"one pixel short", [&] { auto f = bmt::make_qbm(1, 8, 8, 0, 10, 1, 3, px); f.pop_back(); return f; }(), false},
        {"frames past the file", bmt::make_qbm(1, 8, 8, 0, 10, 2, 3, px), false},
        {"huge frame count", bmt::make_qbm(1, 8, 8, 0, 10, 0xFFFFFFF0u, 3, px), false},
        {"zero width", bmt::make_qbm(1, 0, 8, 0, 10, 1, 3, px), false},
        {"width past 65535", bmt::make_qbm(1, 70000, 1, 0, 10, 1, 0, px), false},
        {"huge sides", bmt::make_qbm(1, 65535, 65535, 0, 10, 1, 0, px), false},
        {"255 extra levels", bmt::make_qbm(1, 1, 1, 0, 10, 1, 255, std::vector<uint16_t>(256, 0)), false},
        {"short header", std::vector<uint8_t>(31, 1), false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.label);
        bm_qbm_header h;
        EXPECT_EQ(bm_parse_qbm_header(c.file.data(), c.file.size(), static_cast<int64_t>(c.file.size()), &h), c.loads);
    }
    // Index 2 is the row that is one byte short; a row inserted above it shifts this index. A
    // refused header ends in a placeholder, not in a fatal error.
    write("short.qbm", cases[2].file);
    start();
    EXPECT_TRUE(bm_is_placeholder(bm_load("short.qbm")));
}

TEST_F(bm_headers, MipChainFlagCountsEveryPowerOfTwoSideUpTo256)
{
    // Sides 1 and 2 take a chain too; past 256 or off a power of two there is none.
    struct case_ {
        // The count follows the longer side: 64 gives 7 levels down to 1, and 256 gives 9. The
        // exception is 1 x 1, which counts 2 instead of 1.
        int w, h, mips;
    } cases[] = {
        {1, 1, 2}, {2, 2, 2}, {4, 2, 3}, {2, 4, 3}, {64, 1, 7}, {256, 2, 9}, {256, 64, 9},
        {256, 256, 9}, {4, 4, 3}, {512, 4, 1}, {48, 64, 1}, {3, 4, 1},
    };
    for (const case_& c : cases)
        write_tga_picture("m" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".tga", c.w, c.h, 24);
    start();
    // The flag changes what the header reader reports, so it has to be set before the headers are
    // read.
    bm_set_mip_flag(true);
    for (const case_& c : cases) {
        std::string name = "m" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".tga";
        SCOPED_TRACE(name);
        int w = -1, h = -1, format = -1, mips = -1, mip_files = -1, frames = -1, fps = -1, size = 0, version = -1;
        ASSERT_EQ(bm_read_header(name.c_str(), &w, &h, &format, &mips, &mip_files, &frames, &fps, &size, &version,
                                 BM_PATH_ALL),
                  BM_TYPE_TGA);
        EXPECT_EQ(mips, c.mips);
        // the whole chain is built when the bitmap is locked
        int handle = bm_load(name.c_str());
        ASSERT_GE(handle, 0);
        uint8_t* px = nullptr;
        uint8_t* pal = nullptr;
        EXPECT_NE(bm_lock(handle, &px, &pal), 0);
        EXPECT_NE(px, nullptr);
        int bw, bh, count, bmips;
        bm_get_dimensions(handle, &bw, &bh, &count, &bmips);
        EXPECT_EQ(bmips, c.mips);
        // The pixel count covers the whole chain and not just the top level.
        EXPECT_EQ(count, static_cast<int>(bm_mip_chain_size(c.w, c.h, c.mips)));
        bm_unlock(handle);
    }
}

using bm_resolution = bm_fixture;

TEST_F(bm_resolution, LowersOnlyBitmapsWithAChainLargerThan16)
{
    write_tga_picture("big.tga", 64, 64, 24);
    write_tga_picture("thin.tga", 16, 256, 24);
    write_tga_picture("flat.tga", 32, 32, 24);
    write_tga_picture("wide.tga", 256, 64, 24);
    write("two.qbm", bmt::make_qbm(1, 32, 32, 2, 15, 1, 1, std::vector<uint16_t>(1024 + 256, 1)));
    start();
    int flat = bm_load("flat.tga");  // loaded without the mip-chain flag: one level
    bm_set_mip_flag(true);
    int big = bm_load("big.tga");
    int thin = bm_load("thin.tga");
    int wide = bm_load("wide.tga");
    int two = bm_load("two.qbm");
    // Loading the name again with the flag set returns the existing entry, which keeps its single
    // level.
    int unused = bm_load("flat.tga", -1, false);
    EXPECT_EQ(unused, flat);
    int w, h, count, mips;
    bm_get_dimensions(big, &w, &h, &count, &mips);
    EXPECT_EQ(mips, 7);
    bm_get_dimensions(wide, &w, &h, &count, &mips);
    EXPECT_EQ(mips, 9) << "a 256 x 64 file counts 9 levels";

    // Level 1 drops the top level: 64 x 64 with 7 levels becomes 32 x 32 with 6, or 1365 pixels.
    // The thin bitmap is only 16 wide and is left alone, and its recorded level stays 0 as well.
    bm_set_texture_resolution(1);
    bm_get_dimensions(big, &w, &h, &count, &mips);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);
    EXPECT_EQ(mips, 6);
    EXPECT_EQ(count, static_cast<int>(bm_mip_chain_size(32, 32, 6)));
    EXPECT_EQ(bm_get_texture_resolution(big), 1);
    EXPECT_EQ(bm_get_entry(big)->file_w, 64) << "the file's size stays";
    bm_get_dimensions(thin, &w, &h, &count, &mips);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 256);
    EXPECT_EQ(bm_get_texture_resolution(thin), 0);
    bm_get_dimensions(flat, &w, &h, &count, &mips);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(mips, 1);

    bm_set_texture_resolution(2);
    bm_get_dimensions(big, &w, &h, &count, &mips);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(mips, 5);
    // a chain of two levels keeps one at low resolution
    bm_get_dimensions(two, &w, &h, &count, &mips);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(mips, 1);
    EXPECT_EQ(count, 256);

    // Going back to level 0 restores the full size, which is possible because the entry keeps the
    // file's dimensions.
    bm_set_texture_resolution(0);
    bm_get_dimensions(big, &w, &h, &count, &mips);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(mips, 7);
    EXPECT_EQ(count, static_cast<int>(bm_mip_chain_size(64, 64, 7)));

    // a level the manager does not know leaves the size as it was
    bm_apply_texture_resolution(big, 1);
    // The width stays at the 32 of level 1, yet the unknown number is still recorded as the
    // bitmap's level.
    bm_apply_texture_resolution(big, 5);
    bm_get_dimensions(big, &w, &h, &count, &mips);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(bm_get_texture_resolution(big), 5);
}

TEST_F(bm_resolution, CyclingStepsHighMediumLow)
{
    write_tga_picture("big.tga", 64, 64, 24);
    start();
    bm_set_mip_flag(true);
    int big = bm_load("big.tga");
    int user = bm_create(BM_FORMAT_8BIT, 1, 1);
    int w, h, count, mips;
    // high -> medium -> low -> high, each step applied to every loaded bitmap
    const int widths[] = { 32, 16, 64 };
    for (int step = 0; step < 3; step++) {
        bm_cycle_texture_resolution();
        EXPECT_EQ(bm_texture_level, (step + 1) % 3);
        bm_get_dimensions(big, &w, &h, &count, &mips);
        EXPECT_EQ(w, widths[step]);
        EXPECT_EQ(bm_get_texture_resolution(big), (step + 1) % 3);
        bm_get_dimensions(user, &w, &h, &count, &mips);
        EXPECT_EQ(w, 1) << "a user bitmap keeps its size";
    }
    // from low the next step is high again
    bm_set_texture_resolution(2);
    bm_cycle_texture_resolution();
    EXPECT_EQ(bm_texture_level, 0);
    bm_get_dimensions(big, &w, &h, &count, &mips);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(mips, 7);
}

using bm_restart = bm_fixture;

TEST_F(bm_restart, CloseFreesEverythingAndInitStartsAgain)
{
    write_tga_picture("a.tga", 4, 4, 32);
    write("anim.qbm", bmt::make_qbm(1, 2, 2, 0, 10, 3, 0, std::vector<uint16_t>(12, 7)));
    start();
    int a = bm_load("a.tga");
    int m = bm_load("anim.qbm");
    // 4 x 4 pixels of 4 bytes are 64 bytes, and one 2 x 2 frame of 16-bit pixels is 8. Both
    // bitmaps have been locked before the close, so it has pixel data to deal with.
    ASSERT_FALSE(locked(a, 64).empty());
    ASSERT_FALSE(locked(m, 8).empty());
    bm_close();
    EXPECT_EQ(bm_find("a.tga"), -1);
    EXPECT_EQ(bm_get_type(a), BM_TYPE_NONE);
    bm_init();
    // Slots are handed out from 0 again, but the generation counter is not reset, so a handle kept
    // from before the close differs from the new one.
    int again = bm_load("a.tga");
    EXPECT_EQ(again % BM_MAX_BITMAPS, 0);
    EXPECT_NE(again, a) << "generations go on across a restart";
}

} // namespace
