// Targa files: every accepted and refused kind, checked against ImageMagick and
// netpbm; the run-length coder; the writers decoded by the same tools.
#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bm_internal.h"
#include "qsdk/bmpman/targautils.h"
#include "qsdk/qfile/qfile.h"
#include "tests/bmpman/bm_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using bmt::tga_layout;

// Our decoded pixels as RGBA, the way an independent decoder reports them.
std::vector<uint8_t> to_rgba(const std::vector<uint8_t>& px, const uint8_t* palette, int bits, int alpha_bits,
                             int count)
{
    // The result has four bytes per pixel at any depth, but the colours of 16-bit pixels stay in
    // their range of 0 to 31. expect_same_pixels relies on that when it shifts the other side
    // down.
    std::vector<uint8_t> out;
    for (int i = 0; i < count; i++) {
        uint8_t r, g, b, a = 255;
        // Palette entries are already red, green, blue here. This is the one branch that reads the
        // palette, so callers with deeper pixels may pass null.
        if (bits == 8) {
            r = palette[3 * px[i] + 0];
            g = palette[3 * px[i] + 1];
            b = palette[3 * px[i] + 2];
        } else if (bits == 16) {
            // A little-endian word with five bits each for red, green and blue from the top down,
            // below one spare bit: 0x7C00 gives red 31 and nothing else.
            unsigned p = px[2 * i] | px[2 * i + 1] << 8;
            r = static_cast<uint8_t>((p >> 10) & 31);
            g = static_cast<uint8_t>((p >> 5) & 31);
            b = static_cast<uint8_t>(p & 31);
            // The top bit counts as alpha only if the file declares one alpha bit; otherwise the
            // pixel is opaque.
            if (alpha_bits == 1)
                a = (p & 0x8000) ? 255 : 0;
        } else {
            // 24-bit and 32-bit pixels are stored blue first.
            const int bpp = bits / 8;
            b = px[bpp * i + 0];
            g = px[bpp * i + 1];
            r = px[bpp * i + 2];
            if (bits == 32)
                a = px[bpp * i + 3];
        }
        out.insert(out.end(), {r, g, b, a});
    }
    return out;
}

// A tool's channels against ours: 5-bit fields are compared on the top bits of an
// 8-bit sample, which every scaling from 5 to 8 bits keeps, or as they are when the
// tool reports them at maxval 31.
void expect_same_pixels(const std::vector<uint8_t>& ours, const uint8_t* theirs, int channels, int count, int bits,
                        const char* tool, int maxval = 255)
{
    // At maxval 31 both sides hold plain 5-bit values. Clearing bits turns off the shift below and
    // asks for exact equality.
    if (maxval == 31)
        bits = 0;
    int mismatches = 0;
    // The limit is tested between pixels, so a pixel once begun is finished: at most 4 + 4
    // failures are printed for one picture.
    for (int i = 0; i < count && mismatches < 5; i++) {
        for (int c = 0; c < channels; c++) {
            // Ours has four channels per pixel and theirs has as many as channels says, so the two
            // indices advance at different rates.
            int mine = ours[4 * i + c];
            int other = theirs[channels * i + c];
            // For example, our 16 may come back as 132, and 132 >> 3 is 16 again. Alpha in channel
            // 3 is 0 or 255 on both sides and is compared whole.
            bool same = (bits == 16 && c < 3) ? (other >> 3) == mine : other == mine;
            if (!same) {
                ADD_FAILURE() << tool << ": pixel " << i << " channel " << c << " ours " << mine << " theirs "
                              << other;
                mismatches++;
            }
        }
    }
}

// The bytes are in file order, blue, green, red for each entry, and the same seed gives the same
// map again.
std::vector<uint8_t> palette_of(int entries, uint32_t seed)
{
    bmt::lcg r(seed);
    std::vector<uint8_t> map(static_cast<size_t>(entries) * 3);
    for (auto& b : map)
        b = r.byte();
    return map;
}

// Indices that only use the first `entries` colours.
std::vector<uint8_t> indices(int w, int h, int entries, uint32_t seed)
{
    // The modulo needs entries to be between 1 and 256; below 256 it keeps each index off colours
    // that the map does not hold.
    std::vector<uint8_t> p = bmt::make_picture(w, h, 1, seed);
    for (auto& v : p)
        v = static_cast<uint8_t>(v % entries);
    return p;
}

// The low four bits of descriptor are the number of alpha bits, and 0x20 says that the top row
// comes first. With entries at 0 the file has no colour map; id is the text stored between the
// header and the map.
struct accepted_case {
    const char* label;
    int type, bits, descriptor, entries;
    const char* id;
};

// Types 1 and 2 are raw, 9 and 10 the same kinds with run-length packets. 0x21, for example, is
// top-down with one alpha bit. The labels also become test names, so they must remain different
// once punctuation is replaced.
const accepted_case accepted_cases[] = {
    {"raw 24 bottom-up", 2, 24, 0x00, 0, ""},
    {"raw 24 top-down with identification", 2, 24, 0x20, 0, "an identification"},
    {"raw 32 bottom-up", 2, 32, 0x08, 0, ""},
    {"raw 32 top-down", 2, 32, 0x28, 0, ""},
    {"raw 16 one alpha bit", 2, 16, 0x21, 0, ""},
    {"raw 16 no alpha", 2, 16, 0x00, 0, ""},
    {"rle 24 bottom-up", 10, 24, 0x00, 0, ""},
    {"rle 32 top-down with identification", 10, 32, 0x28, 0, "id"},
    {"rle 16 bottom-up", 10, 16, 0x01, 0, ""},
    {"colour-mapped 256 bottom-up", 1, 8, 0x00, 256, ""},
    {"colour-mapped 16 top-down with identification", 1, 8, 0x20, 16, "eight by"},
    {"rle colour-mapped 200 bottom-up", 9, 8, 0x00, 200, ""},
};

class targa_accepted : public testing::TestWithParam<accepted_case> {};

// The picture is wrapped into a file by make_tga, decoded by our reader and compared with the
// original bytes; then two outside tools decode the same file. The first comparison covers the
// pixels, the others also cover the palette and channel order, which the raw bytes alone do not
// show.
TEST_P(targa_accepted, DecodesAsImageMagickAndNetpbmDo)
{
    const accepted_case& c = GetParam();
    if (!bmt::have(bmt::CONVERT) || !bmt::have(bmt::TGATOPPM))
        TARN_ORACLE_MISSING("ImageMagick or netpbm missing");
    tarn::scratch_dir dir;
    const int w = 37, h = 23;  // odd sizes: packets run across row ends
    const int bpp = c.bits / 8;
    tga_layout s;
    s.type = c.type;
    s.bits = c.bits;
    s.w = w;
    s.h = h;
    s.descriptor = c.descriptor;
    s.id = c.id;
    std::vector<uint8_t> picture;
    if (c.entries) {
        s.colormap_present = true;
        s.colormap = palette_of(c.entries, 7);
        picture = indices(w, h, c.entries, 11);
    } else {
        picture = bmt::make_picture(w, h, bpp, 5);
    }
    const std::string path = dir / "fixture.tga";
    tarn::write_file(path, bmt::make_tga(s, picture));

    // Recognisable fill values instead of zeros make bytes that the reader leaves untouched show
    // up as mismatches.
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * bpp, 0xCD);
    std::vector<uint8_t> palette(768, 0xAA);
    ASSERT_EQ(targa_read_bitmap(path.c_str(), pixels.data(), pixels.size(), palette.data(), BM_ALL_PATHS), 0);
    // The expectation is the same for both row orders, because the reader turns bottom-up files
    // round and the destination starts with the top row in either case.
    EXPECT_EQ(pixels, picture) << "the rows land top-down as stored";
    int rw = 0, rh = 0, rbits = 0;
    ASSERT_EQ(targa_read_header(path.c_str(), &rw, &rh, &rbits, BM_ALL_PATHS), 0);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    EXPECT_EQ(rbits, c.bits);

    // The low four bits of the descriptor give the alpha count, which matters to to_rgba for
    // 16-bit pixels alone.
    std::vector<uint8_t> ours = to_rgba(pixels, palette.data(), c.bits, c.descriptor & 15, w * h);
    std::vector<uint8_t> im = bmt::im_rgba(path);
    // expect_same_pixels gets a bare pointer without a length, so the size has to be settled here.
    ASSERT_EQ(im.size(), static_cast<size_t>(w) * h * 4) << "ImageMagick decode";
    // ImageMagick gives a 16-bit pixel without alpha bits its own alpha; compare colour.
    expect_same_pixels(ours, im.data(), 4, w * h, c.bits, "ImageMagick");

    int pw = 0, ph = 0;
    int maxval = 0;
    std::vector<uint8_t> rgb;
    // For 16-bit files the tool may report samples on a scale up to 31, so maxval is passed on to
    // the comparison.
    ASSERT_TRUE(bmt::netpbm_rgb(bmt::TGATOPPM, path, &pw, &ph, &rgb, &maxval));
    ASSERT_EQ(pw, w);
    ASSERT_EQ(ph, h);
    expect_same_pixels(ours, rgb.data(), 3, w * h, c.bits, "tgatoppm", maxval);
}

INSTANTIATE_TEST_SUITE_P(kinds_of_pixels, targa_accepted, testing::ValuesIn(accepted_cases),
                         [](const testing::TestParamInfo<accepted_case>& info) {
                             // GoogleTest accepts only letters, digits and underscores in such
                             // names, so "raw 24 bottom-up" becomes raw_24_bottom_up.
                             std::string n;
                             for (const char* p = info.param.label; *p; p++)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(targa_refused, KindsTheReaderDoesNotAccept)
{
    // Each case breaks one rule of the reader. header_ok tells whether the header alone still
    // passes, as it does for an unsupported type or depth; a bad size or a map longer than the
    // file already fails there. colormap_length 257 claims far more entries than the 4 stored.
    struct case_ {
        const char* label;
        int type, bits, descriptor, w, h, entries, colormap_length;
        bool header_ok;  // targa_read_header accepts any type and depth
        bool imagemagick_reads;
    } cases[] = {
        {"grey", 3, 8, 0x20, 5, 4, 0, -1, true, true},
        {"rle grey", 11, 8, 0x20, 5, 4, 0, -1, true, true},
        {"15 bits per pixel", 2, 15, 0x20, 5, 4, 0, -1, true, false},
        {"16 bits with 4 alpha bits", 2, 16, 0x24, 5, 4, 0, -1, true, false},
        {"colour map of 300 entries", 1, 8, 0x20, 5, 4, 300, -1, true, false},
        {"colour map length past its entries", 1, 8, 0x20, 5, 4, 4, 257, false, false},
        {"refused depth the file cannot hold", 2, 101, 0x20, 30, 30, 0, -1, false, false},
        {"negative width", 2, 24, 0x20, -16, 4, 0, -1, false, false},
        {"zero height", 2, 24, 0x20, 5, 0, 0, -1, false, false},
        {"unknown type", 4, 24, 0x20, 5, 4, 0, -1, true, false},
    };
    tarn::scratch_dir dir;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.label);
        tga_layout s;
        s.type = c.type;
        s.bits = c.bits;
        s.w = c.w;
        s.h = c.h;
        s.descriptor = c.descriptor;
        s.colormap_length = c.colormap_length;
        if (c.entries) {
            s.colormap_present = true;
            s.colormap = palette_of(c.entries, 3);
        }
        // A 15-bit pixel occupies two bytes, whereas 15 / 8 would give 1.
        const int bpp = c.bits == 15 ? 2 : c.bits / 8;
        // With a zero or negative size there are no pixels to store, so a picture of 1 x 0 is made
        // and the file ends after its header.
        const int pixels_count = c.w > 0 && c.h > 0 ? c.w * c.h : 0;
        std::vector<uint8_t> picture = bmt::make_picture(pixels_count ? c.w : 1, pixels_count ? c.h : 0, bpp, 9);
        // Indices below 4 are valid for the smallest map in the table, so the map length is what
        // gets refused and not the indices.
        if (c.entries)
            for (auto& v : picture)
                v = static_cast<uint8_t>(v % 4);
        std::vector<uint8_t> file = bmt::make_tga(s, picture);
        const std::string path = dir / "refused.tga";
        tarn::write_file(path, file);

        std::vector<uint8_t> pixels(4096, 0xCD);
        // 32 guard bytes follow the 768 that a palette may use. A map of 300 entries would need
        // 900 bytes and run into them.
        std::vector<uint8_t> palette(800, 0xAA);
        // The in-memory decoder and the file reader must refuse alike, with 1.
        EXPECT_EQ(targa_decode(file.data(), file.size(), pixels.data(), pixels.size(), palette.data(), nullptr), 1);
        EXPECT_EQ(targa_read_bitmap(path.c_str(), pixels.data(), pixels.size(), palette.data(), BM_ALL_PATHS), 1);
        // The result pointers may be null when just the verdict is wanted.
        EXPECT_EQ(targa_read_header(path.c_str(), nullptr, nullptr, nullptr, BM_ALL_PATHS) == 0, c.header_ok);
        for (int i = 768; i < 800; i++)
            ASSERT_EQ(palette[i], 0xAA) << "nothing is written past 256 palette entries";
        // A missing ImageMagick skips this check alone; the refusals above need no outside tool.
        if (c.imagemagick_reads && bmt::have(bmt::CONVERT)) {
            EXPECT_EQ(bmt::im_rgba(path).size(), static_cast<size_t>(c.w * c.h * 4))
                << "a well-formed file that the engine has no pixel format for";
        }
    }
}

TEST(targa_refused, EveryTruncationOfAGoodFile)
{
    // Both raw and run-length kinds, with and without a colour map. Bottom-up order and an
    // identification add further offsets that a short file can cut through.
    for (int type : {1, 2, 9, 10}) {
        SCOPED_TRACE(type);
        tga_layout s;
        s.type = type;
        // Types 1 and 9 hold indices into a map; the other two get 32-bit pixels.
        s.bits = type == 1 || type == 9 ? 8 : 32;
        s.w = 9;
        s.h = 7;
        s.descriptor = 0;
        s.id = "ident";
        if (s.bits == 8) {
            s.colormap_present = true;
            s.colormap = palette_of(20, 1);
        }
        std::vector<uint8_t> picture = bmt::make_picture(s.w, s.h, s.bits / 8, 2);
        if (s.bits == 8)
            for (auto& v : picture)
                v = static_cast<uint8_t>(v % 20);
        const std::vector<uint8_t> file = bmt::make_tga(s, picture);
        const size_t image = picture.size();
        // Since every shorter length must fail, the file has to end with its last pixel byte: any
        // trailing bytes would make the longest prefixes decodable.
        for (size_t n = 0; n < file.size(); n++) {
            // a fresh block of exactly n bytes, so that any read past it is seen
            std::vector<uint8_t> prefix(file.begin(), file.begin() + static_cast<long>(n));
            std::vector<uint8_t> pixels(image);
            std::vector<uint8_t> palette(768);
            ASSERT_EQ(targa_decode(prefix.data(), prefix.size(), pixels.data(), pixels.size(), palette.data(), nullptr), 1)
                << "prefix of " << n << " bytes";
            targa_header h;
            // Only raw files are asked here, since their full length follows from the header,
            // while the packed length of the other two types does not. The header has 18 bytes, so
            // shorter prefixes are not handed to the parser.
            if ((type == 1 || type == 2) && n >= 18 && targa_parse_header(prefix.data(), n, &h)) {
                EXPECT_FALSE(targa_fits_file(h, static_cast<int64_t>(n))) << n;
            }
        }
        std::vector<uint8_t> pixels(image);
        std::vector<uint8_t> palette(768);
        // The complete file must decode, or the refusals above would prove nothing.
        EXPECT_EQ(targa_decode(file.data(), file.size(), pixels.data(), pixels.size(), palette.data(), nullptr), 0);
        EXPECT_EQ(pixels, picture);
        // too small a destination is refused before anything is written
        std::vector<uint8_t> small(image - 1);
        EXPECT_EQ(targa_decode(file.data(), file.size(), small.data(), small.size(), palette.data(), nullptr), 1);
    }
}

// The 18 header bytes without identification, colour map or origin. Tests patch them by offset: 0
// is the identification length, 1 the colour map flag, 5 and 7 the map length and entry size, 16
// the depth and 17 the descriptor.
std::vector<uint8_t> header_bytes(int type, int w, int h, int bits, int descriptor)
{
    std::vector<uint8_t> f = {0, 0, static_cast<uint8_t>(type), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bmt::put_u16(&f, static_cast<unsigned>(w));
    bmt::put_u16(&f, static_cast<unsigned>(h));
    f.push_back(static_cast<uint8_t>(bits));
    f.push_back(static_cast<uint8_t>(descriptor));
    return f;
}

TEST(targa_decoding, RowOrderOfATwoByTwo)
{
    // file rows: (1,2) then (3,4), one byte each as 8-bit grey would be; here 24-bit
    std::vector<uint8_t> f = header_bytes(2, 2, 2, 24, 0);
    // The three bytes of a pixel are equal, so channel order plays no part and only the order of
    // the rows can change the result.
    const uint8_t rows[] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    f.insert(f.end(), rows, rows + 12);
    std::vector<uint8_t> px(12);
    ASSERT_EQ(targa_decode(f.data(), f.size(), px.data(), px.size(), nullptr, nullptr), 0);
    EXPECT_EQ(px, (std::vector<uint8_t>{3, 3, 3, 4, 4, 4, 1, 1, 1, 2, 2, 2}));
    // Byte 17 is the descriptor. The same data read as top-down must come out exactly as stored.
    f[17] = 0x20;
    ASSERT_EQ(targa_decode(f.data(), f.size(), px.data(), px.size(), nullptr, nullptr), 0);
    EXPECT_EQ(px, (std::vector<uint8_t>(rows, rows + 12)));
}

TEST(targa_decoding, RunAndRawPackets)
{
    std::vector<uint8_t> f = header_bytes(10, 3, 1, 24, 0x20);
    // The top bit of a packet byte marks a run and the low seven bits hold the count less one.
    // 0x81 repeats one pixel twice, and 0x00 brings a single literal pixel.
    const uint8_t packets[] = {0x81, 10, 20, 30, 0x00, 40, 50, 60};
    f.insert(f.end(), packets, packets + sizeof(packets));
    std::vector<uint8_t> px(9);
    ASSERT_EQ(targa_decode(f.data(), f.size(), px.data(), px.size(), nullptr, nullptr), 0);
    EXPECT_EQ(px, (std::vector<uint8_t>{10, 20, 30, 10, 20, 30, 40, 50, 60}));
}

TEST(targa_decoding, PacketsAcrossRowEndsKeepTheirPlace)
{
    // 3 x 2 bottom-up: one run of 4 covers the whole first file row (the bottom row)
    // and the first pixel of the second; a raw packet of 2 ends the second row.
    std::vector<uint8_t> f = header_bytes(10, 3, 2, 8, 0);
    f[1] = 1;  // a colour map of one entry
    f[5] = 1;
    // 24 bits per entry, hence the three bytes inserted next, between the header and the packets.
    // The reader must step over them to find the first packet.
    f[7] = 24;
    f.insert(f.begin() + 18, {9, 9, 9});
    // 0x83 is four times 7 and 0x01 two literals, so the file rows are 7 7 7 and 7 5 6. The first
    // row belongs at the bottom, which puts 7 5 6 first in the result. The run must carry over to
    // the other row rather than continue in memory.
    const uint8_t packets[] = {0x83, 7, 0x01, 5, 6};
    f.insert(f.end(), packets, packets + sizeof(packets));
    std::vector<uint8_t> px(6);
    ASSERT_EQ(targa_decode(f.data(), f.size(), px.data(), px.size(), nullptr, nullptr), 0);
    EXPECT_EQ(px, (std::vector<uint8_t>{7, 5, 6, 7, 7, 7}));
}

TEST(targa_decoding, AnOverlongLastPacketStopsAtTheImageEnd)
{
    std::vector<uint8_t> f = header_bytes(10, 2, 2, 32, 0);
    const uint8_t packets[] = {0xFF, 1, 2, 3, 4};  // 128 pixels for an image of 4
    f.insert(f.end(), packets, packets + sizeof(packets));
    // Eight guard bytes lie behind the image; the decoder is told of the 16 before them.
    std::vector<uint8_t> px(16 + 8, 0xEE);
    // The surplus of the packet is cut off and the file still counts as good, unlike a file that
    // ends too early.
    ASSERT_EQ(targa_decode(f.data(), f.size(), px.data(), 16, nullptr, nullptr), 0);
    for (int i = 0; i < 16; i += 4)
        EXPECT_EQ(px[i], 1);
    for (int i = 16; i < 24; i++)
        EXPECT_EQ(px[i], 0xEE) << "written past the image at " << i;
}

TEST(targa_decoding, ShortColourMapClearsTheRestOfThePalette)
{
    tga_layout s;
    s.type = 1;
    s.bits = 8;
    s.w = 4;
    s.h = 4;
    s.colormap_present = true;
    s.colormap = palette_of(16, 4);
    s.id = "12345678";  // an 8-byte identification before the map
    std::vector<uint8_t> picture = indices(4, 4, 16, 8);
    std::vector<uint8_t> file = bmt::make_tga(s, picture);
    std::vector<uint8_t> px(16);
    // The palette starts out filled with 0xAA, so the zeros expected after the 16 stored colours
    // must have been written by the decoder.
    std::vector<uint8_t> palette(768, 0xAA);
    ASSERT_EQ(targa_decode(file.data(), file.size(), px.data(), px.size(), palette.data(), nullptr), 0);
    EXPECT_EQ(px, picture);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(palette[3 * i + 0], s.colormap[3 * i + 2]);  // stored blue, green, red
        EXPECT_EQ(palette[3 * i + 2], s.colormap[3 * i + 0]);
    }
    // 16 entries of three bytes end at 48.
    for (int i = 48; i < 768; i++)
        ASSERT_EQ(palette[i], 0);
    // without a palette the map is skipped, not stored
    ASSERT_EQ(targa_decode(file.data(), file.size(), px.data(), px.size(), nullptr, nullptr), 0);
    EXPECT_EQ(px, picture);
}

TEST(targa_run_length, CompressorPackets)
{
    // Two equal pixels of one byte do not become a run: the single literal packet takes 4 bytes,
    // as many as a run of two and a literal of one would need.
    const uint8_t bytes[] = {5, 5, 7};
    uint8_t out[16];
    ASSERT_EQ(targa_rle_compress(out, sizeof(out), bytes, 1, 1, 3), 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x02, 5, 5, 7}));

    // With three bytes per pixel a run of two already pays, as it saves a whole pixel. The last
    // argument counts bytes, so three pixels are 9.
    const uint8_t rgb[] = {1, 2, 3, 1, 2, 3, 9, 8, 7};
    ASSERT_EQ(targa_rle_compress(out, sizeof(out), rgb, 3, 3, 9), 8);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{0x81, 1, 2, 3, 0x00, 9, 8, 7}));

    // From three equal pixels on, a run is made for single bytes as well: 0x82 stands for three.
    const uint8_t three[] = {4, 4, 4, 6};
    ASSERT_EQ(targa_rle_compress(out, sizeof(out), three, 1, 1, 4), 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x82, 4, 0x00, 6}));

    // The packed form needs 4 bytes; with room for 3 the compressor gives up with -1.
    EXPECT_EQ(targa_rle_compress(out, 3, bytes, 1, 1, 3), -1) << "the output bound is kept";
}

TEST(targa_run_length, RoundTripsOfEveryDepth)
{
    for (int bpp = 1; bpp <= 4; bpp++) {
        SCOPED_TRACE(bpp);
        for (uint32_t seed = 1; seed <= 4; seed++) {
            // 301 x 3 is the 903 pixels that the decompressor is asked for. The data is treated as
            // one sequence, so packets may cross row ends.
            std::vector<uint8_t> pic = bmt::make_picture(301, 3, bpp, seed);
            std::vector<uint8_t> packed(pic.size() * 2 + 16);
            int64_t n = targa_rle_compress(packed.data(), packed.size(), pic.data(), bpp, bpp,
                                           static_cast<int64_t>(pic.size()));
            ASSERT_GT(n, 0);
            std::vector<uint8_t> back(pic.size());
            // A copy of exactly the packed length makes a read beyond the last packet leave the
            // block.
            std::vector<uint8_t> exact(packed.begin(), packed.begin() + n);
            // The result is the number of source bytes consumed, not pixels written, and so equals
            // what the compressor returned.
            EXPECT_EQ(targa_rle_decompress(back.data(), exact.data(), exact.size(), 903, bpp), n);
            EXPECT_EQ(back, pic);
            EXPECT_EQ(targa_rle_decompress(back.data(), exact.data(), exact.size() - 1, 903, bpp), -1)
                << "a short source is refused";
        }
    }
    // runs of 128 and longer, and literal packets of 128
    std::vector<uint8_t> flat(1000, 3);
    // The second half counts up, starting at 244 and wrapping after 255, so no neighbours are
    // equal. A packet holds at most 128 pixels, so each half of 500 has to be split into four or
    // more.
    for (int i = 500; i < 1000; i++)
        flat[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> packed(4000);
    int64_t n = targa_rle_compress(packed.data(), packed.size(), flat.data(), 1, 1, 1000);
    std::vector<uint8_t> back(1000);
    EXPECT_EQ(targa_rle_decompress(back.data(), packed.data(), static_cast<size_t>(n), 1000, 1), n);
    EXPECT_EQ(back, flat);
}

TEST(targa_run_length, CopyPixelsWidens565)
{
    // The words are 0xFFFF, 0x001F and 0xF800: white, pure blue and pure red. Five bits are
    // shifted up by three and six by two, so 31 becomes 248 and 63 becomes 252, not 255. The
    // output is blue first, and the result counts the bytes written.
    const uint8_t p565[] = {0xFF, 0xFF, 0x1F, 0x00, 0x00, 0xF8};
    uint8_t out[9];
    EXPECT_EQ(targa_copy_pixels(out, p565, 3, 2, 3), 9);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 9), (std::vector<uint8_t>{248, 252, 248, 248, 0, 0, 0, 0, 248}));
}

class targa_writers : public testing::TestWithParam<int> {};

TEST_P(targa_writers, OutputDecodesWithImageMagickAndNetpbm)
{
    const int bits = GetParam();
    if (!bmt::have(bmt::CONVERT) || !bmt::have(bmt::TGATOPPM))
        TARN_ORACLE_MISSING("ImageMagick or netpbm missing");
    tarn::scratch_dir dir;
    const int w = 53, h = 19, bpp = bits / 8;
    std::vector<uint8_t> pic = bmt::make_picture(w, h, bpp, 77);
    // Both writers get the same picture. The output is read back by our reader first, then by the
    // two tools, so that an error shared by our writer and reader would still show.
    for (bool rle : {false, true}) {
        SCOPED_TRACE(rle ? "run-length" : "raw");
        // the extension is replaced by ".tga"
        const std::string name = dir / (rle ? "packed.bin" : "plain.bin");
        const std::string path = dir / (rle ? "packed.tga" : "plain.tga");
        ASSERT_EQ(rle ? targa_write_rle(name.c_str(), pic.data(), w, h, bits, BM_ALL_PATHS)
                      : targa_write(name.c_str(), pic.data(), w, h, bits, BM_ALL_PATHS),
                  0);
        std::vector<uint8_t> back(pic.size());
        // No palette is needed at these depths, so null is passed.
        ASSERT_EQ(targa_read_bitmap(path.c_str(), back.data(), back.size(), nullptr, BM_ALL_PATHS), 0);
        EXPECT_EQ(back, pic);

        // For 32 bits the alpha comes from the fourth byte; the alpha count of 0 matters to 16-bit
        // pixels alone.
        std::vector<uint8_t> ours = to_rgba(pic, nullptr, bits, 0, w * h);
        std::vector<uint8_t> im = bmt::im_rgba(path);
        ASSERT_EQ(im.size(), static_cast<size_t>(w) * h * 4);
        // the writer's descriptor names no alpha bits: compare colour only
        for (int i = 0; i < w * h; i++)
            im[4 * i + 3] = ours[4 * i + 3];
        expect_same_pixels(ours, im.data(), 4, w * h, bits, "ImageMagick");
        int pw = 0, ph = 0;
        std::vector<uint8_t> rgb;
        ASSERT_TRUE(bmt::netpbm_rgb(bmt::TGATOPPM, path, &pw, &ph, &rgb));
        ASSERT_EQ(pw, w);
        ASSERT_EQ(ph, h);
        expect_same_pixels(ours, rgb.data(), 3, w * h, bits, "tgatoppm");
    }
}

INSTANTIATE_TEST_SUITE_P(depths, targa_writers, testing::Values(24, 32));

// The rule reads the name as it is given (a "." anywhere in it counts), so the names
// are the engine's own: bare, found on the file system's paths.
TEST(targa_files, HeaderTriesTheTargaExtensionForANameWithoutOne)
{
    tarn::scratch_dir dir;
    std::vector<uint8_t> f = header_bytes(2, 2, 1, 24, 0x20);
    // Two pixels of three bytes make the file complete, since the header reader also rejects files
    // too short for their size.
    f.resize(f.size() + 6, 1);
    tarn::write_file(dir / "plain.tga", f);
    // The file system root is given in the engine's path form and ends with a backslash.
    file_init((win32_engine_path(dir.path().c_str()) + "\\").c_str(), false);
    // file_add_path returns the index of the new path, 0 for the first.
    ASSERT_EQ(file_add_path("", ".tga", 0), 0);
    int w = 0;
    EXPECT_EQ(targa_read_header("plain", &w, nullptr, nullptr, BM_ALL_PATHS), 0);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(targa_read_header("missing.tga", &w, nullptr, nullptr, BM_ALL_PATHS), 1);
    EXPECT_EQ(targa_read_header("missing", &w, nullptr, nullptr, BM_ALL_PATHS), 1);
    // file_init has set up shared state, so it is taken down before another test starts it again.
    file_shutdown();
}

TEST(targa_files, PixelsOfAFileThatDoesNotOpenAreFatal)
{
    tarn::scratch_dir dir;
    // The name ends in .pcx but the message below speaks of gone.tga: the extension is replaced
    // before the file is opened.
    std::string name = dir / "gone.pcx";
    uint8_t px[4];
    // Unlike targa_read_header, which answers 1 for a missing file, the pixel reader stops the
    // program with a message.
    std::string text = tarn::expect_fatal([&] { targa_read_bitmap(name.c_str(), px, sizeof(px), nullptr, BM_ALL_PATHS); });
    EXPECT_NE(text.find("Could not open file: " + (dir / "gone.tga")), std::string::npos) << text;
}

TEST(targa_files, ANewFileGoesWhereTheFileSystemPutsItsKind)
{
    tarn::scratch_dir dir;
    file_init((win32_engine_path(dir.path().c_str()) + "\\").c_str(), false);
    ASSERT_EQ(file_add_path("", ".pcx", 0), 0);
    ASSERT_EQ(file_add_path("shots", ".tga", 0), 1);  // the folder does not exist yet
    uint8_t px[6] = {1, 2, 3, 4, 5, 6};
    // The bare name carries no folder. The .tga extension selects the second path, and the missing
    // folder is created by the write.
    EXPECT_EQ(targa_write("pic.tga", px, 2, 1, 24, BM_ALL_PATHS), 0);
    EXPECT_TRUE(tarn::file_exists(dir / "shots/pic.tga"));
    file_shutdown();
}

TEST(targa_files, WritersRefuseSizesTheHeaderCannotHold)
{
    tarn::scratch_dir dir;
    uint8_t px[3] = {1, 2, 3};
    EXPECT_EQ(targa_write((dir / "a.tga").c_str(), px, 0, 1, 24, BM_ALL_PATHS), -1);
    // The width field has 16 bits, in which 70000 would wrap to 4464. px holds a single pixel, so
    // the size must be refused before the pixels are read.
    EXPECT_EQ(targa_write((dir / "a.tga").c_str(), px, 70000, 1, 24, BM_ALL_PATHS), -1);
    // Both calls used this name, so one check shows that neither left a file behind.
    EXPECT_FALSE(tarn::file_exists(dir / "a.tga"));
}

} // namespace
