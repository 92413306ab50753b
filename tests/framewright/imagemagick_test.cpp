// framewright on Targa files written by ImageMagick, every output pixel checked
// against ImageMagick's own decode of the same file.
#include "framewright/framewright.h"
#include "framewright/targa.h"
#include "tests/framewright/fw_support.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

namespace {

// One way to store a Targa file; it serves both as the test parameter and as a table entry in the
// sequence test.
struct variant {
    int depth;
    bool top_down;
    bool rle;
};

// The result doubles as a GoogleTest parameter name, so it must stay unique and hold just letters,
// digits and underscores: {32, false, true} gives "32_bottom_up_rle".
std::string variant_name(const variant& v)
{
    return std::to_string(v.depth) + (v.top_down ? "_top_down" : "_bottom_up") + (v.rle ? "_rle" : "_raw");
}

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in variant's namespace;
// otherwise failures show the struct's raw bytes.
void PrintTo(const variant& v, std::ostream* os)
{
    *os << variant_name(v);
}

// Checks the header that ImageMagick wrote, so that each variant covers what it says.
void expect_targa_kind(const std::string& path, const variant& v)
{
    std::string b = tarn::read_file(path);
    // The fixed Targa header is 18 bytes long: byte 2 is the image type, 10 for run-length and 2
    // for uncompressed true colour, byte 16 the depth and byte 17 the descriptor. A failed ASSERT
    // leaves just this helper, and the calling test goes on.
    ASSERT_GE(b.size(), 18u) << path;
    EXPECT_EQ(static_cast<uint8_t>(b[2]), v.rle ? 10 : 2) << path << ": image type";
    EXPECT_EQ(static_cast<uint8_t>(b[16]), v.depth) << path << ": depth";
    EXPECT_EQ((static_cast<uint8_t>(b[17]) & 0x20) != 0, v.top_down) << path << ": row order";
}

// Maps the command-line word to the format number that expected_pixel and the bitmap header share.
int format_code(const std::string& word, int depth)
{
    if (word == "4444")
        return depth == 24 ? 0 : 1;  // 24-bit images fall back to 1555
    return word == "565" ? 2 : 0;
}

void expect_level_matches(const qbm_test::level& level, const fw_test::rgba_image& decoded, int depth, int format,
                          const std::string& what)
{
    // Sizes come first because the loops index level.pixels by the decoded width and height.
    ASSERT_EQ(level.width, decoded.width) << what;
    ASSERT_EQ(level.height, decoded.height) << what;
    int wrong = 0;
    for (int y = 0; y < decoded.height; y++) {
        for (int x = 0; x < decoded.width; x++) {
            uint16_t want = fw_test::expected_pixel(decoded.at(x, y), depth, format);
            uint16_t got = level.pixels[static_cast<size_t>(y) * decoded.width + x];
            // wrong goes up for each mismatch, but just the first five are printed; the check
            // after the loops reports the full count.
            if (got != want && wrong++ < 5)
                ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is 0x" << std::hex << got << ", not 0x"
                              << want;
        }
    }
    EXPECT_EQ(wrong, 0) << what;
}

class framewright_imagemagick : public testing::TestWithParam<variant> {};

} // namespace

TEST_P(framewright_imagemagick, every_pixel_matches_an_independent_decode)
{
    const variant v = GetParam();
    tarn::scratch_dir dir;
    // Each variant gets its own seed: 24 to 27 at 24 bits, 32 to 35 at 32 bits.
    fw_test::rgba_image source = fw_test::make_picture(37, 23, v.depth + v.top_down * 2 + v.rle);
    ASSERT_NO_THROW(fw_test::im_encode(source, dir / "pic.tga", v.depth, v.top_down, v.rle));
    expect_targa_kind(dir / "pic.tga", v);
    fw_test::rgba_image decoded = fw_test::im_decode(dir / "pic.tga");
    ASSERT_EQ(decoded.width, 37);
    ASSERT_EQ(decoded.height, 23);
    // A bottom-up file shows the source upside down: its first stored row is the
    // picture's last, and the reader must turn it round.
    const uint8_t* first_source_row = source.rgba.data();
    // Row 22 is the last of 23. Three bytes are compared because a 24-bit file keeps no alpha.
    const uint8_t* shown = decoded.at(0, v.top_down ? 0 : 22);
    EXPECT_EQ(std::vector<uint8_t>(shown, shown + 3), std::vector<uint8_t>(first_source_row, first_source_row + 3));

    for (const std::string format : {"1555", "4444", "565"}) {
        std::string what = variant_name(v) + " to " + format;
        // Each pass writes pic.qbm again, so it is read back before the next format runs.
        tarn::run_result r = tarn::run(tarn::program_path("framewright"), {format, "15", "pic.tga"}, dir.path());
        ASSERT_EQ(r.exit_code, 0) << what << "\n" << r.out;
        qbm_test::image q = fw_test::read_qbm(dir / "pic.qbm");
        ASSERT_EQ(q.frame.size(), 1u) << what;
        EXPECT_EQ(q.format, static_cast<uint32_t>(format_code(format, v.depth))) << what;
        expect_level_matches(q.frame[0][0], decoded, v.depth, format_code(format, v.depth), what);
    }
}

// The values are all eight combinations of two depths, two row orders and two compressions.
INSTANTIATE_TEST_SUITE_P(all, framewright_imagemagick,
                         testing::Values(variant{24, true, false}, variant{24, true, true}, variant{24, false, false},
                                         variant{24, false, true}, variant{32, true, false}, variant{32, true, true},
                                         variant{32, false, false}, variant{32, false, true}),
                         [](const testing::TestParamInfo<variant>& info) { return variant_name(info.param); });

TEST(framewright_imagemagick_sequence, frames_with_mips_in_mixed_encodings)
{
    // Two frames of 37 × 23 with two mip levels (18 × 11, 9 × 5); the six files use
    // every row order and compression at 32 bits.
    tarn::scratch_dir dir;
    const variant kinds[] = {{32, true, false}, {32, false, true}, {32, true, true}, {32, false, false}};
    std::vector<std::vector<fw_test::rgba_image>> decoded(2);
    // n runs on over both frames, so the six files take kinds 0, 1, 2, 3, 0, 1 and seeds 10 to 15.
    // With a seed of its own for each file, a swapped frame or level shows up as wrong pixels.
    int n = 0;
    for (int frame = 1; frame <= 2; frame++) {
        for (int level = 0; level <= 2; level++, n++) {
            std::string name = frame_file_name("smoke.tga", frame, level);
            fw_test::rgba_image source = fw_test::make_picture(37 >> level, 23 >> level, 10 + n);
            const variant& v = kinds[n % 4];
            ASSERT_NO_THROW(fw_test::im_encode(source, dir / name, v.depth, v.top_down, v.rle));
            expect_targa_kind(dir / name, v);
            // Frames are numbered from 1 in the file names but from 0 in decoded.
            decoded[static_cast<size_t>(frame - 1)].push_back(fw_test::im_decode(dir / name));
        }
    }
    tarn::run_result r = tarn::run(tarn::program_path("framewright"), {"4444", "30", "smoke.tga"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // Without a line end in the output, npos + 1 wraps to 0 and the empty string fails the
    // comparison.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "2 frames, 2 mipmaps per frame\n");
    qbm_test::image q = fw_test::read_qbm(dir / "smoke.qbm");
    EXPECT_EQ(q.fps, 30u);
    ASSERT_EQ(q.frame.size(), 2u);
    // Depth 32 and format 1 match the 32-bit sources and the word "4444".
    for (size_t f = 0; f < 2; f++)
        for (size_t l = 0; l < 3; l++)
            expect_level_matches(q.frame[f][l], decoded[f][l], 32, 1,
                                 "frame " + std::to_string(f + 1) + " level " + std::to_string(l));
}

TEST(framewright_imagemagick_sequence, files_of_our_own_writer)
{
    // The run-length writer's packets run on across rows; framewright reads them back
    // as ImageMagick does.
    tarn::scratch_dir dir;
    fw_test::rgba_image source = fw_test::make_picture(29, 17, 4);
    // The writer takes blue, green, red with no alpha byte, so the picture's fourth byte is
    // dropped here.
    std::vector<uint8_t> bgr;
    for (size_t i = 0; i < source.rgba.size(); i += 4)
        bgr.insert(bgr.end(), {source.rgba[i + 2], source.rgba[i + 1], source.rgba[i]});
    ASSERT_EQ(tga_write_rle24((dir / "own.tga").c_str(), bgr.data(), nullptr, 29, 17, 24), 0);
    fw_test::rgba_image decoded = fw_test::im_decode(dir / "own.tga");
    tarn::run_result r = tarn::run(tarn::program_path("framewright"), {"565", "15", "own.tga"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    qbm_test::image q = fw_test::read_qbm(dir / "own.qbm");
    ASSERT_EQ(q.frame.size(), 1u);
    expect_level_matches(q.frame[0][0], decoded, 24, 2, "own writer");
}
