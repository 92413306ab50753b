// The Targa reader, the run-length coder and writer, and the file wrapper, in-process.
#include "framewright/raw_file.h"
#include "framewright/targa.h"
#include "tests/framewright/fw_support.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using fw_test::tga_bytes;
using fw_test::tga_layout;

namespace {

using bytes = std::vector<uint8_t>;

// What one call of tga_read_bitmap left behind. The starting code of -1 is neither the 0 of
// success nor the 1 of a refusal that the tests expect.
struct read_result {
    int code = -1;
    bytes pixels;
    bytes palette;
};

// Writes `file` and reads it back with room for `room` bytes of pixels.
read_result read_tga(const bytes& file, size_t room = 4096, bool with_palette = true)
{
    tarn::scratch_dir dir;
    std::string path = dir / "in.tga";
    tarn::write_file(path, file);
    read_result r;
    // Both buffers start as 0xEE, so a test can tell bytes the reader wrote from bytes it left
    // alone, such as the one just past the image.
    r.pixels.assign(room, 0xEE);
    r.palette.assign(TGA_PALETTE_ENTRIES * 3, 0xEE);
    // Without a palette the reader gets a null pointer, which the refusal of a colour-mapped file
    // relies on; r.palette then keeps its 0xEE filling.
    r.code = tga_read_bitmap(path.c_str(), r.pixels.data(), r.pixels.size(), with_palette ? r.palette.data() : nullptr);
    return r;
}

// The caller must make sure that b holds at least n bytes, since the iterator range is not
// checked.
bytes first(const bytes& b, size_t n)
{
    return bytes(b.begin(), b.begin() + static_cast<long>(n));
}

// Data goes in exactly as it will lie in the file, whether pixels or packets. The image type stays
// at the default of tga_layout, so tests of run-length or colour-mapped files set it afterwards.
// Width and height are cut to 16 bits, which lets 0xFFFE stand for a height of -2.
tga_layout true_color(int width, int height, int depth, bytes data, uint8_t descriptor = 0x20)
{
    tga_layout s;
    s.width = static_cast<uint16_t>(width);
    s.height = static_cast<uint16_t>(height);
    s.depth = static_cast<uint8_t>(depth);
    s.descriptor = descriptor;
    s.data = std::move(data);
    return s;
}

} // namespace

TEST(targa_read, bottom_up_rows_are_delivered_from_the_top)
{
    // stored bottom row first: (1,2,3)(4,5,6) then (7,8,9)(10,11,12)
    read_result r = read_tga(tga_bytes(true_color(2, 2, 24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0x00)));
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(first(r.pixels, 12), (bytes{7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}));
    // Two rows of two 3-byte pixels take bytes 0 to 11, so byte 12 must still hold the filling.
    EXPECT_EQ(r.pixels[12], 0xEE) << "wrote past the image";

    // The same data with bit 0x20 set is already in top-down order and must come back unchanged.
    r = read_tga(tga_bytes(true_color(2, 2, 24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0x20)));
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(first(r.pixels, 12), (bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(targa_read, run_and_raw_packets)
{
    // A count byte with the top bit set starts a run, otherwise a raw packet follows; the low
    // seven bits hold the pixel count less one. So 0x83 repeats one pixel 4 times and 0x01 brings
    // 2 raw pixels, which fills the width of 6.
    tga_layout s = true_color(6, 1, 24, {0x83, 9, 8, 7, 0x01, 1, 2, 3, 4, 5, 6});
    s.image_type = 10;
    read_result r = read_tga(tga_bytes(s));
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(first(r.pixels, 18), (bytes{9, 8, 7, 9, 8, 7, 9, 8, 7, 9, 8, 7, 1, 2, 3, 4, 5, 6}));
}

TEST(targa_read, packets_may_run_on_into_the_next_row)
{
    // 3 × 2 at 32 bits, bottom to top: a run of 4 covers the first stored row and one
    // pixel of the second; a raw packet of 2 ends it.
    tga_layout s = true_color(3, 2, 32, {0x83, 1, 2, 3, 4, 0x01, 5, 6, 7, 8, 9, 10, 11, 12}, 0x08);
    s.image_type = 10;
    read_result r = read_tga(tga_bytes(s));
    ASSERT_EQ(r.code, 0);
    // With P for the run's pixel and Q, R for the raw ones, the stored rows are P P P and P Q R.
    // Descriptor 0x08 leaves bit 0x20 clear, so the second stored row is delivered first.
    EXPECT_EQ(first(r.pixels, 24), (bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,  //
                                          1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}));
}

// The header alone decides here: the same 8 data bytes serve all cases, although they are far too
// few for the sizes given, and tga_read_header must still accept the good ones.
TEST(targa_read, header_check)
{
    struct case_ {
        const char* what;
        uint8_t image_type;
        uint8_t depth;
        uint8_t descriptor;
        int expected;
    } cases[] = {
        {"24-bit true colour", 2, 24, 0x20, 0},
        {"32-bit with 8 alpha bits", 2, 32, 0x28, 0},
        {"32-bit without alpha bits", 10, 32, 0x00, 0},
        {"16-bit without alpha bits", 2, 16, 0x00, 0},
        {"8-bit colour-mapped", 1, 8, 0x00, 0},
        {"8-bit run-length colour-mapped", 9, 8, 0x00, 0},
        {"16-bit with 1 alpha bit", 2, 16, 0x01, 1},
        {"15-bit", 2, 15, 0x00, 1},
        {"32-bit with 4 alpha bits", 2, 32, 0x24, 1},
        {"grey (type 3)", 3, 8, 0x00, 1},
        {"run-length grey (type 11)", 11, 8, 0x00, 1},
        {"no image data (type 0)", 0, 24, 0x00, 1},
    };
    tarn::scratch_dir dir;
    for (const auto& c : cases) {
        tga_layout s = true_color(300, 2, c.depth, bytes(8, 0), c.descriptor);
        // The stored value is 65436, and 65436 - 65536 = -100. It replaces the width of 300 passed
        // to true_color.
        s.width = 0xFF9C;  // -100 as a signed 16-bit value
        s.image_type = c.image_type;
        tarn::write_file(dir / "h.tga", tga_bytes(s));
        // The sevens are markers: after a refusal they must still add up to 21, which shows that
        // the outputs were left alone.
        int w = 7, h = 7, d = 7;
        EXPECT_EQ(tga_read_header((dir / "h.tga").c_str(), &w, &h, &d), c.expected) << c.what;
        if (c.expected == 0) {
            EXPECT_EQ(w, -100) << c.what << ": the width is signed";
            EXPECT_EQ(h, 2) << c.what;
            EXPECT_EQ(d, c.depth) << c.what;
        } else {
            EXPECT_EQ(w + h + d, 21) << c.what << ": outputs changed on a refused header";
        }
    }
    int w = 7, h = 7, d = 7;
    EXPECT_EQ(tga_read_header((dir / "missing.tga").c_str(), &w, &h, &d), 1);
    EXPECT_EQ(tga_read_header(dir.path().c_str(), &w, &h, &d), 1) << "a folder is no file";
}

// Cuts a raw file of 38 bytes and a run-length file of 23 bytes at each shorter length. The uncut
// files are read first, so that a refusal of a prefix can be put down to the missing bytes.
TEST(targa_read, every_prefix_of_a_good_file_is_refused_without_overrun)
{
    tga_layout s = true_color(3, 2, 24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    s.id = {'a', 'b'};
    bytes good = tga_bytes(s);
    // 0x85 is a run of 6, so one packet of 5 bytes covers the whole 3 × 2 image, and losing a
    // single byte of it must be noticed.
    tga_layout rle = true_color(3, 2, 32, {0x85, 1, 2, 3, 4});
    rle.image_type = 10;
    bytes good_rle = tga_bytes(rle);
    for (const bytes* file : {&good, &good_rle}) {
        ASSERT_EQ(read_tga(*file).code, 0);
        tarn::scratch_dir dir;
        for (size_t n = 0; n < file->size(); n++) {
            tarn::write_file(dir / "p.tga", first(*file, n));
            int w = 0, h = 0, d = 0;
            int header = tga_read_header((dir / "p.tga").c_str(), &w, &h, &d);
            // From the full header length on, the header reads well even though the pixels are cut
            // short; the missing data is then for tga_read_bitmap to refuse.
            EXPECT_EQ(header, n < TGA_HEADER_SIZE ? 1 : 0) << "prefix " << n;
            // a fresh block of exactly the image's size, so that any overrun shows
            std::vector<uint8_t> pixels(static_cast<size_t>(3 * 2 * (d ? d / 8 : 4)));
            // If the header was refused, d is still 0 and the block is sized for 4 bytes a pixel,
            // 24 in all; a 24-bit header gives 18.
            EXPECT_EQ(tga_read_bitmap((dir / "p.tga").c_str(), pixels.data(), pixels.size(), nullptr), 1)
                << "prefix " << n;
        }
    }
}

TEST(targa_read, identification_field_is_skipped)
{
    tga_layout s = true_color(1, 1, 24, {10, 20, 30});
    s.id = {'h', 'e', 'l', 'l', 'o'};
    bytes file = tga_bytes(s);
    // The header takes 18 bytes and "hello" 5, so the three pixel bytes follow at 23.
    ASSERT_EQ(file.size(), 23u + 3u) << "pixels start at position 23";
    read_result r = read_tga(file);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(first(r.pixels, 3), (bytes{10, 20, 30}));
}

TEST(targa_read, colour_map_entries_become_red_green_blue)
{
    // Index 99 is the last entry of the 100-entry map, so the highest index in the pixels is still
    // within it.
    tga_layout s = true_color(4, 1, 8, {0, 1, 99, 42});
    s.image_type = 1;
    s.color_map_type = 1;
    s.color_map_length = 100;
    s.color_map_entry_size = 24;
    // Entries are stored blue, green, red. Entry i is (i, i + 1, 200) in the file and must reach
    // the palette as (200, i + 1, i).
    for (int i = 0; i < 100; i++)
        s.color_map.insert(s.color_map.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i + 1), 200});
    read_result r = read_tga(tga_bytes(s));
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(first(r.pixels, 4), (bytes{0, 1, 99, 42})) << "indices stay as stored";
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(r.palette[i * 3 + 0], 200) << i;
        EXPECT_EQ(r.palette[i * 3 + 1], i + 1) << i;
        EXPECT_EQ(r.palette[i * 3 + 2], i) << i;
    }
    // read_tga filled the palette with 0xEE, so zeros here prove that the reader clears the
    // entries the file does not supply.
    for (int i = 300; i < TGA_PALETTE_ENTRIES * 3; i++)
        ASSERT_EQ(r.palette[i], 0) << "entry " << i / 3 << " past the map";
}

TEST(targa_read, refusals)
{
    // Builds a colour-mapped image whose map is as long as its header says: 257 entries of 24 bits
    // get 771 bytes. A refusal then comes from the entry count or entry size, not from missing map
    // data.
    auto mapped = [](uint16_t length, uint8_t entry_size) {
        tga_layout s = true_color(2, 1, 8, {0, 1});
        s.image_type = 1;
        s.color_map_type = 1;
        s.color_map_length = length;
        s.color_map_entry_size = entry_size;
        s.color_map.assign(static_cast<size_t>(length) * entry_size / 8, 5);
        return s;
    };
    auto rle24 = [](int width, int height, bytes data) {
        tga_layout s = true_color(width, height, 24, std::move(data));
        s.image_type = 10;
        return s;
    };
    // Each case breaks one rule and must give code 1. Among the sizes, 2 × 2 pixels at 24 bits
    // need 12 bytes, so 11 bytes of data or 11 bytes of room are one short, and the run of 4
    // leaves half of a 4 × 2 image without data.
    struct case_ {
        const char* what;
        tga_layout layout;
        size_t room;
        bool palette;
    } cases[] = {
        {"16-bit colour map entries", mapped(4, 16), 4096, true},
        {"257 colour map entries", mapped(257, 24), 4096, true},
        {"colour map without a palette", mapped(4, 24), 4096, false},
        {"nothing after the header", true_color(1, 1, 24, {}), 4096, true},
        {"raw pixels short by a byte", true_color(2, 2, 24, bytes(11, 1)), 4096, true},
        {"run-length data ends early", rle24(4, 2, {0x83, 1, 2, 3}), 4096, true},
        {"run pixel cut off", rle24(4, 1, {0x83, 1, 2}), 4096, true},
        {"raw packet cut off", rle24(4, 1, {0x03, 1, 2, 3, 4, 5, 6}), 4096, true},
        {"zero width", true_color(0, 4, 24, bytes(12, 1)), 4096, true},
        {"negative height", true_color(2, 0xFFFE, 24, bytes(12, 1)), 4096, true},
        {"more pixels than the room given", true_color(2, 2, 24, bytes(12, 1)), 11, true},
    };
    for (const auto& c : cases) {
        read_result r = read_tga(tga_bytes(c.layout), c.room, c.palette);
        EXPECT_EQ(r.code, 1) << c.what;
    }
    // The other side of the limit: room for exactly 12 bytes is enough, so the check must not ask
    // for a spare byte.
    EXPECT_EQ(read_tga(tga_bytes(true_color(2, 2, 24, bytes(12, 1))), 12).code, 0) << "exactly the room given";
    std::vector<uint8_t> pixels(16);
    EXPECT_EQ(tga_read_bitmap("no/such/file.tga", pixels.data(), pixels.size(), nullptr), 1);
}

// Compares the encoder's output byte for byte, which fixes its choice of packets and not just that
// the result decodes. A change that picks other valid packets fails here even if the round trip
// still works.
TEST(targa_rle, compress_packets)
{
    const bytes A = {1, 2, 3}, B = {4, 5, 6}, C = {7, 8, 9};
    // Joins pixels and count bytes into one stream; a count byte is passed as a one-byte list such
    // as {0x81}.
    auto px = [](std::initializer_list<bytes> list) {
        bytes out;
        for (const auto& p : list)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    auto repeat = [](const bytes& p, int n) {
        bytes out;
        for (int i = 0; i < n; i++)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // The first byte counts from 0 to 128, so no two neighbours are equal and the encoder finds no
    // run.
    bytes distinct129;
    for (int i = 0; i < 129; i++)
        distinct129.insert(distinct129.end(), {static_cast<uint8_t>(i), 0, 0});
    // A packet holds at most 128 pixels. 0x7F announces 128 raw ones, which take 128 * 3 = 384
    // bytes, and the last pixel, (128, 0, 0), needs a raw packet of its own.
    bytes raw128_then_one = {0x7F};
    raw128_then_one.insert(raw128_then_one.end(), distinct129.begin(), distinct129.begin() + 384);
    raw128_then_one.insert(raw128_then_one.end(), {0x00, 128, 0, 0});

    // The 130 equal pixels split into a run of 128 (0xFF) and a run of 2 (0x81). For 1-byte pixels
    // a run needs three equal ones: a run of two takes 2 bytes, no fewer than the two pixels
    // inside a raw packet, and breaking that packet up can cost another count byte.
    struct case_ {
        const char* what;
        int bpp;
        bytes pixels;
        bytes expected;
    } cases[] = {
        {"one pixel", 3, A, px({{0x00}, A})},
        {"two equal pixels make a run", 3, px({A, A}), px({{0x81}, A})},
        {"two different pixels", 3, px({A, B}), px({{0x01}, A, B})},
        {"raw then run", 3, px({A, B, B}), px({{0x00}, A, {0x81}, B})},
        {"run then raw", 3, px({A, A, B}), px({{0x81}, A, {0x00}, B})},
        {"raw, run, raw", 3, px({C, A, A, A, B, C}), px({{0x00}, C, {0x82}, A, {0x01}, B, C})},
        {"130 equal pixels", 3, repeat(A, 130), px({{0xFF}, A, {0x81}, A})},
        {"256 equal pixels", 3, repeat(A, 256), px({{0xFF}, A, {0xFF}, A})},
        {"129 different pixels", 3, distinct129, raw128_then_one},
        {"1-byte pixels: two equal stay raw", 1, {5, 5}, {0x01, 5, 5}},
        {"1-byte pixels: three equal run", 1, {5, 5, 5}, {0x82, 5}},
        {"1-byte pixels: raw, run, raw", 1, {0, 1, 1, 1, 2}, {0x00, 0, 0x82, 1, 0x00, 2}},
        {"1-byte pixels: pairs stay raw", 1, {1, 1, 2, 2}, {0x03, 1, 1, 2, 2}},
        {"nothing", 3, {}, {}},
    };
    for (const auto& c : cases) {
        size_t count = c.pixels.size() / static_cast<size_t>(c.bpp);
        // The 8 extra bytes lie beyond the capacity passed to the encoder, so the 0xEE at index
        // tga_rle_bound shows whether it kept within it.
        bytes out(tga_rle_bound(count, c.bpp) + 8, 0xEE);
        long n = tga_rle_compress(out.data(), tga_rle_bound(count, c.bpp), c.pixels.data(), c.bpp, c.bpp,
                                  c.pixels.size());
        // Zero is a valid length, namely for empty input; a negative value means failure.
        ASSERT_GE(n, 0) << c.what;
        EXPECT_EQ(first(out, static_cast<size_t>(n)), c.expected) << c.what;
        EXPECT_EQ(out[tga_rle_bound(count, c.bpp)], 0xEE) << c.what << ": wrote past the bound";
    }
    // One 3-byte pixel needs 4 bytes with its count byte, so room for 3 must be refused.
    bytes small(3);
    EXPECT_EQ(tga_rle_compress(small.data(), small.size(), A.data(), 3, 3, 3), -1) << "output too small";
}

TEST(targa_rle, round_trip_across_rows)
{
    // Streams with long runs, short runs and noise, at every pixel size; decoded row by
    // row at several widths, so that packets start and end anywhere in a row.
    for (int bpp = 1; bpp <= 4; bpp++) {
        for (int seed = 0; seed < 4; seed++) {
            // 420 pixels divide evenly by each of the widths tried below, so the rows cover the
            // whole stream.
            const int count = 7 * 60;
            bytes pixels;
            uint32_t state = 12345u + static_cast<uint32_t>(seed) * 977u;
            uint8_t value = 0;
            int left = 0;
            for (int i = 0; i < count * bpp; i++) {
                if (left == 0) {
                    // A fixed generator with unsigned wrap-around, seeded from the loop, gives the
                    // same streams on each run, so a failure can be repeated.
                    state = state * 1103515245u + 12345u;
                    // Lengths count bytes, not pixels: seed 0 gives 1 to 3 equal bytes at a time,
                    // seed 3 gives 1 to 183. With wider pixels a stretch can therefore begin or
                    // end in the middle of one.
                    left = 1 + static_cast<int>((state >> 16) % (seed * 60 + 3));
                    value = static_cast<uint8_t>(state >> 24);
                }
                pixels.push_back(value);
                left--;
            }
            bytes encoded(tga_rle_bound(count, bpp));
            long n = tga_rle_compress(encoded.data(), encoded.size(), pixels.data(), bpp, bpp, pixels.size());
            ASSERT_GT(n, 0);
            for (int width : {1, 7, 60, 140, 420}) {
                bytes decoded(pixels.size() + 4, 0xEE);
                // st carries a packet that is not used up from one row to the next, so there is
                // one for each decoded stream: new for each width, but kept across its rows.
                tga_rle_state st;
                size_t pos = 0;
                for (int row = 0; row < count / width; row++) {
                    long used = tga_rle_decompress(decoded.data() + static_cast<size_t>(row) * width * bpp,
                                                   encoded.data() + pos, static_cast<size_t>(n) - pos, width, bpp, &st);
                    // A row filled wholly from a packet begun earlier may use no new bytes, so 0
                    // is allowed here.
                    ASSERT_GE(used, 0) << "bpp " << bpp << " width " << width << " row " << row;
                    pos += static_cast<size_t>(used);
                }
                // Leftover bytes would mean that the decoder lost step with the packets even if
                // the pixels came out right.
                EXPECT_EQ(pos, static_cast<size_t>(n)) << "every encoded byte used";
                EXPECT_EQ(first(decoded, pixels.size()), pixels) << "bpp " << bpp << " seed " << seed << " width " << width;
                EXPECT_EQ(decoded[pixels.size()], 0xEE);
            }
        }
    }
}

// Checks the written file in three ways: its header bytes, a read through tga_read_bitmap, and a
// decode by ImageMagick. The last one would catch an error that our writer and reader share.
TEST(targa_write, rle24_round_trip_through_our_reader_and_imagemagick)
{
    tarn::scratch_dir dir;
    fw_test::rgba_image picture = fw_test::make_picture(37, 23, 2);
    bytes bgr;
    for (size_t i = 0; i < picture.rgba.size(); i += 4)
        bgr.insert(bgr.end(), {picture.rgba[i + 2], picture.rgba[i + 1], picture.rgba[i]});
    std::string path = dir / "w.tga";
    ASSERT_EQ(tga_write_rle24(path.c_str(), bgr.data(), nullptr, 37, 23, 24), 0);

    std::string written = tarn::read_file(path);
    bytes file(written.begin(), written.end());
    ASSERT_GE(file.size(), 18u);
    // Type 10 is run-length true colour, and 0x20 marks rows from the top. Sizes are stored low
    // byte first, so 37 and 23 are each followed by a zero.
    EXPECT_EQ(first(file, 18), (bytes{0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 37, 0, 23, 0, 24, 0x20}));
    EXPECT_LT(file.size(), 18 + bgr.size()) << "the picture's runs compress";

    bytes pixels(bgr.size() + 3, 0xEE);
    ASSERT_EQ(tga_read_bitmap(path.c_str(), pixels.data(), pixels.size(), nullptr), 0);
    EXPECT_EQ(first(pixels, bgr.size()), bgr);

    fw_test::rgba_image decoded = fw_test::im_decode(path);
    ASSERT_EQ(decoded.width, 37);
    ASSERT_EQ(decoded.height, 23);
    // i steps over four bytes a pixel and j over three; the channels are crossed because bgr
    // starts with blue. The decoded alpha is not compared.
    for (size_t i = 0, j = 0; i < decoded.rgba.size(); i += 4, j += 3) {
        ASSERT_EQ(decoded.rgba[i + 0], bgr[j + 2]) << "pixel " << i / 4;
        ASSERT_EQ(decoded.rgba[i + 1], bgr[j + 1]) << "pixel " << i / 4;
        ASSERT_EQ(decoded.rgba[i + 2], bgr[j + 0]) << "pixel " << i / 4;
    }
}

TEST(targa_read, incompressible_pictures_of_raw_packets_only)
{
    // Run-length data with no runs is larger than the image: one count byte per
    // packet besides every pixel. The reader must take all of it, at the worst case
    // of one-pixel packets and at the writer's 128-pixel packets.
    const int w = 33, h = 9, bpp = 3;
    bytes bgr;
    // The low byte of i repeats after 256 pixels, but the second byte then turns from 0 to 1, so
    // all 297 pixels differ.
    for (int i = 0; i < w * h; i++)  // no two neighbours equal
        bgr.insert(bgr.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i * 7 + 1)});
    bytes one_pixel_packets;
    for (int i = 0; i < w * h; i++) {
        // Count byte 0x00 is a raw packet of one pixel, so each pixel takes 4 bytes: 1188 in the
        // file for an image of 891.
        one_pixel_packets.push_back(0x00);
        one_pixel_packets.insert(one_pixel_packets.end(), bgr.begin() + i * bpp, bgr.begin() + (i + 1) * bpp);
    }
    tga_layout s = true_color(w, h, 24, one_pixel_packets);
    s.image_type = 10;
    // One byte of room beyond the image keeps its 0xEE and shows whether the longer packet data
    // spilled into the output.
    read_result r = read_tga(tga_bytes(s), bgr.size() + 1);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(first(r.pixels, bgr.size()), bgr);
    EXPECT_EQ(r.pixels[bgr.size()], 0xEE) << "wrote past the image";

    tarn::scratch_dir dir;
    std::string path = dir / "raw_packets.tga";
    ASSERT_EQ(tga_write_rle24(path.c_str(), bgr.data(), nullptr, w, h, 24), 0);
    EXPECT_GT(tarn::read_file(path).size(), 18 + bgr.size()) << "nothing to compress";
    // The buffer is exactly the image's size although the file holds more, so the reader may not
    // ask for room by the length of the packed data.
    bytes pixels(bgr.size(), 0);
    ASSERT_EQ(tga_read_bitmap(path.c_str(), pixels.data(), pixels.size(), nullptr), 0);
    EXPECT_EQ(pixels, bgr);
}

TEST(targa_write, refusals_leave_no_file)
{
    tarn::scratch_dir dir;
    // These 48 bytes fit the 4 × 4 cases but not a width of 32768, so that size must be refused
    // before any pixel is read.
    bytes bgr(4 * 4 * 3, 9);
    struct case_ {
        const char* what;
        std::string name;
        int width, height, depth;
    } cases[] = {
        {"depth 32", dir / "a.tga", 4, 4, 32},
        {"zero width", dir / "b.tga", 0, 4, 24},
        {"width beyond 16 bits signed", dir / "c.tga", 32768, 1, 24},
        {"folder missing", dir / "no/d.tga", 4, 4, 24},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tga_write_rle24(c.name.c_str(), bgr.data(), nullptr, c.width, c.height, c.depth), 1) << c.what;
    // The listing includes folders, so it also shows that the missing folder "no" was not created.
    EXPECT_TRUE(fw_test::list_dir(dir.path()).empty());
}

TEST(raw_file, reads_writes_and_reports_errors)
{
    tarn::scratch_dir dir;
    std::string path = dir / "f.bin";
    {
        raw_file f;
        // Writing goes to a temporary, and the name appears on a successful close; hence the check
        // for the file before close and the read after it.
        ASSERT_EQ(f.open(path.c_str(), RAW_FILE_WRITE), 0);
        EXPECT_TRUE(f.write_u8(0xAB));
        EXPECT_TRUE(f.write_u16(0x1234));
        EXPECT_TRUE(f.write("xyz", 3));
        EXPECT_FALSE(tarn::file_exists(path)) << "nothing under the name before close";
        EXPECT_EQ(f.close(), 0);
    }
    // Two-byte values are stored low byte first, so 0x1234 becomes 34 12.
    EXPECT_EQ(tarn::read_file(path), std::string("\xAB\x34\x12xyz", 6));
    {
        raw_file f;
        ASSERT_EQ(f.open(path.c_str(), RAW_FILE_READ), 0);
        EXPECT_EQ(f.length(), 6);
        EXPECT_EQ(f.read_u8(), 0xAB);
        EXPECT_EQ(f.read_u16(), 0x1234);
        // The reads so far took 1 + 2 + 1 bytes, so the position is 4 and "yz" remains.
        EXPECT_EQ(f.read_i8(), 'x');
        EXPECT_EQ(f.tell(), 4);
        EXPECT_FALSE(f.error());
        char buf[4];
        // Asking for 3 bytes with 2 left must fail as a whole and set the error flag, which was
        // still clear one step before.
        EXPECT_FALSE(f.read(buf, 3)) << "only two bytes are left";
        EXPECT_TRUE(f.error());
        // After the failed read, a seek back to position 1 must make the file readable again, and
        // the same 0x1234 comes back.
        EXPECT_EQ(f.seek(1), 0);
        EXPECT_EQ(f.read_u16(), 0x1234);
    }
    {
        // A failed open gives -1 each time, and the same object is tried again with the next name.
        raw_file f;
        EXPECT_EQ(f.open(path.c_str(), 3), -1) << "unknown mode";
        EXPECT_EQ(f.open(dir.path().c_str(), RAW_FILE_READ), -1) << "a folder";
        EXPECT_EQ(f.open((dir / "none").c_str(), RAW_FILE_READ), -1);
    }
    {
        // abandoned before close: neither the file nor its temporary stays
        raw_file f;
        ASSERT_EQ(f.open((dir / "g.bin").c_str(), RAW_FILE_WRITE), 0);
        f.write("abc", 3);
    }
    // The one name left is the file that was closed properly; the listing would also show a
    // temporary that had been left behind.
    EXPECT_EQ(fw_test::list_dir(dir.path()), (std::set<std::string>{"f.bin"}));
}

TEST(raw_file, names_go_through_the_boundary)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "Sub/Fire.TGA", std::string("q"));
    raw_file f;
    // The file is stored as Sub/Fire.TGA but asked for with backslashes and in lower case, so open
    // must both convert the separators and find the name whatever its case.
    std::string name = dir.path() + "\\sub\\fire.tga";
    ASSERT_EQ(f.open(name.c_str(), RAW_FILE_READ), 0) << "backslashes and any letter case";
    EXPECT_EQ(f.read_u8(), 'q');
}
