// PCX files: files of independent writers decoded as netpbm decodes them, our writer's
// output decoded by netpbm and ImageMagick, the run coder and malformed input.
#include "qsdk/bmpman/bm_internal.h"
#include "qsdk/bmpman/pcx.h"
#include "tests/bmpman/bm_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct paletted {
    int w, h;
    std::vector<uint8_t> index;    // w x h
    std::vector<uint8_t> palette;  // 768
};

// Fills the first colours entries of the palette at random and leaves the others black. The modulo
// keeps each index inside the filled part, so colours must lie between 1 and 256: 0 would divide
// by zero and more would write past the 768 bytes.
paletted make_paletted(int w, int h, int colours, uint32_t seed)
{
    paletted p{w, h, bmt::make_picture(w, h, 1, seed), std::vector<uint8_t>(768, 0)};
    bmt::lcg r(seed * 31);
    for (int i = 0; i < colours * 3; i++)
        p.palette[i] = r.byte();
    for (auto& v : p.index)
        v = static_cast<uint8_t>(v % colours);
    return p;
}

// Turns indices into colours. Another writer may number its palette differently, so pictures from
// outside can be compared by colour but not by index. The palette must cover the highest index
// used.
std::vector<uint8_t> to_rgb(const std::vector<uint8_t>& index, const uint8_t* palette)
{
    std::vector<uint8_t> rgb;
    for (uint8_t i : index)
        rgb.insert(rgb.end(), {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]});
    return rgb;
}

// A binary PPM: a text header, then raw samples. With 255 as the highest value each sample takes
// one byte.
std::string ppm_bytes(int w, int h, const std::vector<uint8_t>& rgb)
{
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    s.append(rgb.begin(), rgb.end());
    return s;
}

TEST(pcx_foreign, FilesOfOtherWritersDecodeAsPcxtoppmDoes)
{
    if (!bmt::have(bmt::PPMTOPCX) || !bmt::have(bmt::PCXTOPPM) || !bmt::have(bmt::CONVERT))
        TARN_ORACLE_MISSING("netpbm or ImageMagick missing");
    tarn::scratch_dir dir;
    const paletted p = make_paletted(61, 37, 200, 4);  // odd width: odd bytes per line
    // At most 200 colours are in use, so both writers can fit them into a palette of 256 without
    // loss and the result may be compared exactly.
    const std::vector<uint8_t> source = to_rgb(p.index, p.palette.data());
    tarn::write_file(dir / "source.ppm", ppm_bytes(p.w, p.h, source));

    struct writer {
        const char* label;
        std::string program;
        std::vector<std::string> args;
    } writers[] = {
        {"ppmtopcx", bmt::PPMTOPCX, {"-8bit", dir / "source.ppm"}},
        {"ImageMagick", bmt::CONVERT, {dir / "source.ppm", "-type", "palette", "pcx:-"}},
    };
    for (const writer& wr : writers) {
        SCOPED_TRACE(wr.label);
        tarn::run_result made = tarn::run(wr.program, wr.args, dir.path());
        ASSERT_EQ(made.exit_code, 0) << made.err;
        const std::string path = dir / "foreign.pcx";
        // Both programs deliver the PCX on standard output, so the captured text, zero bytes
        // included, becomes the file.
        tarn::write_file(path, made.out);

        int w = 0, h = 0, bits = 0;
        // The header is read first because its size determines the index buffer that
        // pcx_read_bitmap fills.
        ASSERT_EQ(pcx_read_header(path.c_str(), &w, &h, &bits, nullptr, BM_ALL_PATHS), PCX_ERROR_NONE);
        ASSERT_EQ(w, p.w);
        ASSERT_EQ(h, p.h);
        EXPECT_EQ(bits, 8);
        std::vector<uint8_t> index(static_cast<size_t>(w) * h);
        std::vector<uint8_t> palette(768);
        ASSERT_EQ(pcx_read_bitmap(path.c_str(), index.data(), index.size(), palette.data(), BM_ALL_PATHS),
                  PCX_ERROR_NONE);
        const std::vector<uint8_t> ours = to_rgb(index, palette.data());
        // Compared with the source first and with pcxtoppm afterwards, so a failure shows whether
        // our reader or the foreign file differs from the original picture.
        EXPECT_EQ(ours, source);

        int tw = 0, th = 0;
        std::vector<uint8_t> theirs;
        ASSERT_TRUE(bmt::netpbm_rgb(bmt::PCXTOPPM, path, &tw, &th, &theirs));
        EXPECT_EQ(tw, w);
        EXPECT_EQ(th, h);
        EXPECT_EQ(ours, theirs);
    }
}

TEST(pcx_writer, OutputDecodesWithNetpbmAndImageMagick)
{
    if (!bmt::have(bmt::PCXTOPPM) || !bmt::have(bmt::CONVERT))
        TARN_ORACLE_MISSING("netpbm or ImageMagick missing");
    tarn::scratch_dir dir;
    const paletted p = make_paletted(150, 41, 256, 9);  // rows with runs longer than 63
    // The writer takes one pointer per row. These point into p.index, which therefore must stay in
    // place until the write is done.
    std::vector<const uint8_t*> rows;
    for (int y = 0; y < p.h; y++)
        rows.push_back(&p.index[static_cast<size_t>(y) * p.w]);
    // the extension is replaced by ".pcx"
    ASSERT_EQ(pcx_write_bitmap((dir / "written.tga").c_str(), p.w, p.h, rows.data(), p.palette.data()), PCX_ERROR_NONE);
    const std::string path = dir / "written.pcx";
    const std::string bytes = tarn::read_file(path);
    // 128 header bytes and 769 for the palette block, a marker and 256 colours of three bytes;
    // anything beyond that is picture data.
    ASSERT_GT(bytes.size(), 128u + 769u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[bytes.size() - 769]), 12) << "the palette marker";

    std::vector<uint8_t> index(p.index.size());
    std::vector<uint8_t> palette(768);
    ASSERT_EQ(pcx_read_bitmap(path.c_str(), index.data(), index.size(), palette.data(), BM_ALL_PATHS), PCX_ERROR_NONE);
    // Here the indices themselves must match, since our writer stores the given palette in its
    // given order.
    EXPECT_EQ(index, p.index);
    EXPECT_EQ(palette, p.palette);

    const std::vector<uint8_t> expected = to_rgb(p.index, p.palette.data());
    int tw = 0, th = 0;
    std::vector<uint8_t> theirs;
    ASSERT_TRUE(bmt::netpbm_rgb(bmt::PCXTOPPM, path, &tw, &th, &theirs));
    EXPECT_EQ(tw, p.w);
    EXPECT_EQ(th, p.h);
    EXPECT_EQ(theirs, expected);
    std::vector<uint8_t> im = bmt::im_rgba(path);
    ASSERT_EQ(im.size(), static_cast<size_t>(p.w) * p.h * 4);
    // ImageMagick reports four channels per pixel and expected has three. The alpha channel is
    // left out because PCX stores none.
    for (int i = 0; i < p.w * p.h; i++)
        for (int c = 0; c < 3; c++)
            ASSERT_EQ(im[4 * i + c], expected[3 * i + c]) << "pixel " << i;
}

TEST(pcx_decoding, BytesPastTheWidthAreDroppedAndRunsGoOnIntoTheNextRow)
{
    std::vector<uint8_t> palette(768, 0);
    // 5 pixels a row, 6 bytes per line: the sixth decoded byte of each line is dropped
    std::vector<uint8_t> index = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::vector<uint8_t> file = bmt::make_pcx(5, 2, 6, index, palette);
    // The fill value occurs in neither picture, so a pixel that the decoder skips stands out.
    std::vector<uint8_t> px(10, 0xEE);
    int w = 0, h = 0;
    ASSERT_EQ(pcx_decode(file.data(), file.size(), px.data(), px.size(), nullptr, &w, &h), PCX_ERROR_NONE);
    EXPECT_EQ(px, index);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 2);

    // one run of 9 covers the first line (6 bytes) and 3 bytes of the second
    std::vector<uint8_t> f(file.begin(), file.begin() + 128);
    // 0xC9 is 0xC0 plus a count of 9. Of the nine sevens, six fill the first line, whose last one
    // is dropped, and three open the second. The pixels are thus five sevens, then 7, 7, 7, 8, 9.
    f.insert(f.end(), {0xC9, 7, 8, 9, 10});
    // The value 12 marks the 768 palette bytes that end the file.
    f.push_back(12);
    f.insert(f.end(), palette.begin(), palette.end());
    ASSERT_EQ(pcx_decode(f.data(), f.size(), px.data(), px.size(), nullptr, nullptr, nullptr), PCX_ERROR_NONE);
    EXPECT_EQ(px, (std::vector<uint8_t>{7, 7, 7, 7, 7, 7, 7, 7, 8, 9}));  // 10 is a sixth byte too
}

TEST(pcx_decoding, MalformedHeadersAndShortData)
{
    const paletted p = make_paletted(20, 9, 16, 2);
    const std::vector<uint8_t> good = bmt::make_pcx(p.w, p.h, 20, p.index, p.palette);
    // Each case overwrites the bytes at offset in a good file and names the code expected.
    // Two-byte values are little-endian: F0 FF is -16 as a signed number, and FF 7F makes the last
    // row 32767, far more rows than the file or the 180-byte destination can hold.
    struct case_ {
        const char* label;
        int offset;
        std::vector<uint8_t> bytes;
        int code;
    } cases[] = {
        {"maker", 0, {11}, PCX_ERROR_WRONG_VERSION},
        {"version", 1, {4}, PCX_ERROR_WRONG_VERSION},
        {"encoding", 2, {0}, PCX_ERROR_WRONG_VERSION},
        {"bits per pixel", 3, {4}, PCX_ERROR_WRONG_VERSION},
        {"planes", 65, {3}, PCX_ERROR_WRONG_VERSION},
        {"maximum x below minimum x", 8, {0xF0, 0xFF}, PCX_ERROR_WRONG_VERSION},
        {"bytes per line below the width", 66, {19, 0}, PCX_ERROR_WRONG_VERSION},
        {"a size the file cannot hold", 10, {0xFF, 0x7F}, PCX_ERROR_READING},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh copy for each case keeps exactly one field wrong at a time.
        std::vector<uint8_t> f = good;
        std::copy(c.bytes.begin(), c.bytes.end(), f.begin() + c.offset);
        std::vector<uint8_t> px(p.index.size());
        EXPECT_EQ(pcx_decode(f.data(), f.size(), px.data(), px.size(), nullptr, nullptr, nullptr), c.code);
    }
    // Every prefix, each in a block of its own size so that a read past it is seen.
    // The palette is the file's last 768 bytes, so only prefixes too short for the
    // header, the rows and a palette can be told apart from a whole file.
    ASSERT_LT(good.size() - 769, 896u);
    for (size_t n = 0; n < good.size(); n++) {
        std::vector<uint8_t> prefix(good.begin(), good.begin() + static_cast<long>(n));
        std::vector<uint8_t> px(p.index.size());
        std::vector<uint8_t> palette(768);
        int code = pcx_decode(prefix.data(), prefix.size(), px.data(), px.size(), palette.data(), nullptr, nullptr);
        // 896 is the 128-byte header plus 768 palette bytes. Longer prefixes are still decoded,
        // but for them the result code is left open and the run just exercises the bounds.
        if (n < 896) {
            ASSERT_NE(code, PCX_ERROR_NONE) << n;
        }
    }
    // One byte less than the 20 x 9 pixels need.
    std::vector<uint8_t> px(p.index.size() - 1);
    EXPECT_EQ(pcx_decode(good.data(), good.size(), px.data(), px.size(), nullptr, nullptr, nullptr), PCX_ERROR_READING)
        << "a destination too small is refused";
}

TEST(pcx_encode, RunsAndLines)
{
    std::vector<uint8_t> out;
    // A byte with both top bits set would be taken for a run count, so even a single 0xC5 needs
    // the count byte 0xC1 in front. 0x41 has no such bits and stands alone. The result is the
    // number of bytes produced.
    EXPECT_EQ(pcx_encode_run(0xC5, 1, &out), 2);
    EXPECT_EQ(out, (std::vector<uint8_t>{0xC1, 0xC5}));
    out.clear();
    EXPECT_EQ(pcx_encode_run(0x41, 1, &out), 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x41}));
    out.clear();
    EXPECT_EQ(pcx_encode_run(0x41, 0, &out), 0);
    EXPECT_TRUE(out.empty());

    std::vector<uint8_t> line(70, 9);
    EXPECT_EQ(pcx_encode_line(line.data(), 70, &out), 4);
    // A count has six bits and so ends at 63; 70 equal pixels become runs of 63 and 7.
    EXPECT_EQ(out, (std::vector<uint8_t>{0xC0 | 63, 9, 0xC0 | 7, 9}));
}

TEST(pcx_files, HeaderPaletteExtensionFallbackAndErrorTexts)
{
    tarn::scratch_dir dir;
    const paletted p = make_paletted(8, 4, 10, 5);
    tarn::write_file(dir / "pic.pcx", bmt::make_pcx(p.w, p.h, 8, p.index, p.palette));
    std::vector<uint8_t> palette(768);
    int w = 0, h = 0;
    // a name that does not open is tried with its extension replaced by ".pcx"
    ASSERT_EQ(pcx_read_header((dir / "pic.tga").c_str(), &w, &h, nullptr, palette.data(), BM_ALL_PATHS),
              PCX_ERROR_NONE);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(palette, p.palette);
    EXPECT_EQ(pcx_read_header((dir / "none.pcx").c_str(), &w, &h, nullptr, nullptr, BM_ALL_PATHS), PCX_ERROR_OPENING);
    // 100 bytes are fewer than the 128 of a header, which is reported as a missing header and not
    // as a wrong version.
    tarn::write_file(dir / "short.pcx", std::string(100, '\0'));
    EXPECT_EQ(pcx_read_header((dir / "short.pcx").c_str(), &w, &h, nullptr, nullptr, BM_ALL_PATHS),
              PCX_ERROR_NO_HEADER);

    EXPECT_STREQ(pcx_error_text(0), "No error.");
    EXPECT_STREQ(pcx_error_text(5), "Couldn't find palette information.");
    EXPECT_STREQ(pcx_error_text(6), "Error writing data.");
    // Codes outside 0 to 6, negative ones included, fall back to one common text.
    EXPECT_STREQ(pcx_error_text(7), "Unknown PCX error.");
    EXPECT_STREQ(pcx_error_text(-1), "Unknown PCX error.");
}

} // namespace
