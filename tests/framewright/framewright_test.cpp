// The framewright program, run as built: command line, frame and mip scan, size
// checks, formats, output size and pixels, and what a failure leaves behind.
#include "framewright/framewright.h"
#include "tests/framewright/fw_support.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/stat.h>

using fw_test::list_dir;
using fw_test::read_qbm;
using fw_test::tga_bytes;
using fw_test::tga_layout;

namespace {

// Starts the built program as a separate process with `dir` as its working directory, so a
// relative name such as fire.tga is found there and fire.qbm is written there. Tests that call
// frame_file_name or create_bitmap run those functions inside the test process instead.
tarn::run_result framewright(const std::string& dir, const std::vector<std::string>& args)
{
    return tarn::run(tarn::program_path("framewright"), args, dir);
}

// A Targa header (and `data_bytes` bytes of pixels) of any size and depth.
std::vector<uint8_t> tga_header_only(int width, int height, int depth, size_t data_bytes = 0, uint8_t type = 2)
{
    // The sizes are cut to 16 bits with no check, which lets a case pass 0x8000 as a width and see
    // the program report it as -32768. Sizes and data length are independent: 8 x 4 at 24 bits
    // needs 96 bytes, so asking for 95 makes a picture that is one byte short.
    tga_layout s;
    s.width = static_cast<uint16_t>(width);
    s.height = static_cast<uint16_t>(height);
    s.depth = static_cast<uint8_t>(depth);
    s.image_type = type;
    s.data.assign(data_bytes, 0x5A);
    return tga_bytes(s);
}

// The mip level a frame file's name carries: the letter after the last '-'.
int level_of(const std::string& name)
{
    // Gives 0 for a name without a mip letter. "fire-b0001.tga" has 'b' after the dash and gives
    // 2, "Fire-A0001.tga" gives 1, and "fire-0001.tga" has a digit there and gives 0, as does
    // "fire.tga", which has no dash.
    size_t dash = name.rfind('-');
    if (dash == std::string::npos || dash + 1 >= name.size())
        return 0;
    // tolower is undefined for negative values other than EOF, and plain char may be signed, hence
    // the step through unsigned char.
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(name[dash + 1])));
    return c >= 'a' && c <= 'z' ? c - 'a' + 1 : 0;
}

std::string lower(std::string s)
{
    // The loop changes the by-value copy, so the caller's string keeps its case. The scan test
    // uses the result as a map key, which lets a file made as FIRE-0001.TGA be looked up under the
    // name the program prints.
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string plural(int n, const char* word)
{
    // Only exactly 1 is singular, so 0 gives "0 mipmaps", as the program prints it.
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Checks that every pixel of `level` is the source picture converted by the formula.
void expect_pixels(const qbm_test::level& level, const fw_test::rgba_image& source, int depth, int format,
                   const std::string& what)
{
    // These two checks guard the indexing below, which uses the source's width for both pictures.
    // A failed ASSERT leaves only this helper, so the calling test carries on with its next
    // picture.
    ASSERT_EQ(level.width, source.width) << what;
    ASSERT_EQ(level.height, source.height) << what;
    int wrong = 0;
    for (int y = 0; y < source.height; y++) {
        for (int x = 0; x < source.width; x++) {
            uint16_t want = fw_test::expected_pixel(source.at(x, y), depth, format);
            uint16_t got = level.pixels[static_cast<size_t>(y) * source.width + x];
            // The count goes up for each differing pixel, because `wrong++` runs whenever the
            // values differ, but only the first five are reported one by one. The total is checked
            // after the loops, so a badly wrong picture gives a short log and still shows how many
            // pixels differ.
            if (got != want && wrong++ < 5)
                ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is 0x" << std::hex << got << ", not 0x"
                              << want;
        }
    }
    EXPECT_EQ(wrong, 0) << what;
}

// Compared with the program's whole output, so each space, blank line and line end here counts. A
// change to the program's usage message has to be made here too.
const char* const usage_text =
    "==========================================================================\n"
    "framewright - Make a QBM(\"Quarrix Bitmap file\") file out of one or\n"
    "          more Targa files.\n"
    "usage:    framewright <output format> <fps> <base filename>\n"
    "--------------------------------------------------------------------------\n"
    "The format parameter must be 1555, 4444, or 565 (all ARGB).\n"
    "\nThe base filename must be given with an extension, but without mipmap or\n"
    "frame information.\n"
    "\nFor example, a base filename of test.tga will automatically pull in\n"
    "test-0001.tga, test-0002.tga, and so on.  Mipmaps are specified by\n"
    "putting a letter before the frame number:  test-a0001.tga,\n"
    "test-b0001.tga, etc.  The first frame can be 0000 or 0001.\n"
    "\nFor single frame bitmaps, mipmaps can still be specified:  test-a.tga\n"
    "==========================================================================\n";

// A test name from a case's index and description: letters, digits and '_'.
std::string case_name(size_t index, const std::string& what)
{
    // GoogleTest accepts only letters, digits and '_' in these names and needs them to be unique.
    // Since other characters all turn into '_', two descriptions could become equal; the index in
    // front keeps them apart. Index 3 with "frames from 1" gives "03_frames_from_1".
    std::string name = std::to_string(index);
    if (name.size() < 2)
        name.insert(name.begin(), '0');
    name += '_';
    for (char c : what)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// Expected when neither the plain base file nor a frame 0 or 1 is present, which includes a folder
// that holds only mips or only later frames.
const char* const no_frames_text =
    "Either that file doesn't exist or there aren't any frames associated with\nthat base filename\n";

} // namespace

TEST(framewright_names, frame_file_name)
{
    // A frame of -1 means no frame number and level 0 means no mip letter, so -1 with 0 returns
    // the base unchanged. The number is padded to four digits but may grow longer, as 12345 does.
    // The insertion point is the last '.' of the whole string, even when that dot belongs to a
    // folder: "dir.old\\fire" becomes "dir-0001.old\\fire".
    struct case_ {
        const char* base;
        int frame;
        int level;
        const char* expected;
    } cases[] = {
        {"fire.tga", 1, 0, "fire-0001.tga"},
        {"fire.tga", 1, 2, "fire-b0001.tga"},
        {"fire.tga", -1, 1, "fire-a.tga"},
        {"fire.tga", -1, 0, "fire.tga"},
        {"fire.tga", 0, 0, "fire-0000.tga"},
        {"fire.tga", 12345, 26, "fire-z12345.tga"},
        {"art\\fx\\fire.big.tga", 7, 0, "art\\fx\\fire.big-0007.tga"},
        {"dir.old\\fire", 1, 0, "dir-0001.old\\fire"},
        {"dir.old\\fire", -1, 0, "dir.old\\fire"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frame_file_name(c.base, c.frame, c.level), c.expected) << c.base << " " << c.frame << " " << c.level;
}

TEST(framewright_args, usage_for_a_wrong_argument_count)
{
    // A usable fire.tga is present, so the refusal can come only from the number of arguments. The
    // closing directory check, made after all four runs, shows that none of them wrote anything.
    tarn::scratch_dir dir;
    fw_test::write_picture_tga(dir / "fire.tga", 2, 2, 1);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"1555"}, {"1555", "15"}, {"1555", "15", "fire.tga", "extra"}}) {
        tarn::run_result r = framewright(dir.path(), args);
        EXPECT_EQ(r.exit_code, 1) << args.size() << " arguments";
        EXPECT_EQ(r.out, usage_text) << args.size() << " arguments";
    }
    EXPECT_EQ(list_dir(dir.path()), (std::set<std::string>{"fire.tga"}));
}

namespace {

struct args_case {
    const char* format;
    const char* fps;
    const char* base;
    // Holds the whole expected output, not a part of it, since the test compares for equality.
    const char* refusal;  // null: accepted
    // Read only for accepted rows; the refused ones carry 0 as a filler.
    uint32_t fps_written;
};
// Rows with several faults fix the order of the checks: "bad", "0", "fire" complains of the
// format, and "1555", "0", "fire" of the fps, so the extension comes last. The format must match
// exactly, and a trailing space is refused. The fps is read leniently: leading blanks, a plus sign
// and trailing text are accepted, "0030" is decimal 30, and a number too large for an int becomes
// 2147483647.
const args_case args_cases[] = {
    {"555", "15", "fire.tga", "Unknown format parameter: 555.  Must be 1555, 4444, or 565.\n", 0},
    {"1555 ", "15", "fire.tga", "Unknown format parameter: 1555 .  Must be 1555, 4444, or 565.\n", 0},
    {"", "15", "fire.tga", "Unknown format parameter: .  Must be 1555, 4444, or 565.\n", 0},
    {"bad", "0", "fire", "Unknown format parameter: bad.  Must be 1555, 4444, or 565.\n", 0},
    {"1555", "0", "fire.tga", "Bad fps: 0.  Must be an integer greater than zero.\n", 0},
    {"1555", "abc", "fire.tga", "Bad fps: abc.  Must be an integer greater than zero.\n", 0},
    {"1555", "-3", "fire.tga", "Bad fps: -3.  Must be an integer greater than zero.\n", 0},
    {"1555", "", "fire.tga", "Bad fps: .  Must be an integer greater than zero.\n", 0},
    {"1555", "0", "fire", "Bad fps: 0.  Must be an integer greater than zero.\n", 0},
    {"1555", "15", "fire", "Input file doesn't have an extension: fire\n", 0},
    {"1555", "12", "fire.tga", nullptr, 12},
    {"1555", "12fps", "fire.tga", nullptr, 12},
    {"1555", " 7", "fire.tga", nullptr, 7},
    {"1555", "+5", "fire.tga", nullptr, 5},
    {"1555", "0030", "fire.tga", nullptr, 30},
    {"1555", "99999999999", "fire.tga", nullptr, 2147483647},
};

// GoogleTest finds this overload through the argument's namespace, so it must stay beside the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const args_case& c, std::ostream* os)
{
    *os << '"' << c.format << "\" \"" << c.fps << "\" \"" << c.base << '"';
}

class framewright_args_table : public testing::TestWithParam<args_case> {};

} // namespace

TEST_P(framewright_args_table, format_fps_and_extension)
{
    const args_case& c = GetParam();
    tarn::scratch_dir dir;
    // Written for the refused rows too, so a refusal cannot be caused by missing input.
    fw_test::write_picture_tga(dir / "fire.tga", 2, 2, 1);
    tarn::run_result r = framewright(dir.path(), {c.format, c.fps, c.base});
    if (c.refusal) {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, c.refusal);
        EXPECT_EQ(list_dir(dir.path()), (std::set<std::string>{"fire.tga"}));
    } else {
        // ASSERT rather than EXPECT, because after a failed run there is no fire.qbm for the next
        // line to read.
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(read_qbm(dir / "fire.qbm").fps, c.fps_written);
    }
}

INSTANTIATE_TEST_SUITE_P(all, framewright_args_table, testing::ValuesIn(args_cases),
                         [](const testing::TestParamInfo<args_case>& info) {
                             const args_case& c = info.param;
                             // Joins the three arguments into the description, so a case can be
                             // picked by name from the command line; the first row becomes
                             // "00_555_15_fire_tga".
                             return case_name(info.index, std::string(c.format) + " " + c.fps + " " + c.base);
                         });

namespace {

struct scan_case {
    const char* what;
    std::vector<std::string> files;
    int frames;  // 0: refused with `refusal`
    int mips;
    // Names as the program prints them, built from the base name and thus in lower case here even
    // when the files on disk differ. Order matters: for each frame its full-size picture comes
    // first and then its mips.
    std::vector<std::string> images;  // converted, in order
    const char* refusal;
};

std::vector<scan_case> scan_cases()
{
    // The rows fix the scan rules. A plain base file is taken as the only frame, even beside
    // numbered ones. Otherwise numbering starts at 0 or 1 and stops at the first gap. Mips count
    // from 'a' without a gap, so b alone counts as none. Each frame must have the same number of
    // mips, and file names match without regard to letter case.
    return {
        {"base alone", {"fire.tga"}, 1, 0, {"fire.tga"}, nullptr},
        {"base with two mips", {"fire.tga", "fire-a.tga", "fire-b.tga"}, 1, 2,
         {"fire.tga", "fire-a.tga", "fire-b.tga"}, nullptr},
        {"mip b without a is not a mip", {"fire.tga", "fire-b.tga"}, 1, 0, {"fire.tga"}, nullptr},
        {"frames from 1", {"fire-0001.tga", "fire-0002.tga", "fire-0003.tga"}, 3, 0,
         {"fire-0001.tga", "fire-0002.tga", "fire-0003.tga"}, nullptr},
        {"frames from 0", {"fire-0000.tga", "fire-0001.tga"}, 2, 0, {"fire-0000.tga", "fire-0001.tga"}, nullptr},
        {"a gap ends the sequence", {"fire-0000.tga", "fire-0001.tga", "fire-0003.tga"}, 2, 0,
         {"fire-0000.tga", "fire-0001.tga"}, nullptr},
        {"a gap after frame 1", {"fire-0001.tga", "fire-0003.tga"}, 1, 0, {"fire-0001.tga"}, nullptr},
        {"the base file wins over frames", {"fire.tga", "fire-0001.tga", "fire-0002.tga"}, 1, 0, {"fire.tga"},
         nullptr},
        {"mips per frame",
         {"fire-0001.tga", "fire-a0001.tga", "fire-0002.tga", "fire-a0002.tga"},
         2,
         1,
         {"fire-0001.tga", "fire-a0001.tga", "fire-0002.tga", "fire-a0002.tga"},
         nullptr},
        {"names in another letter case", {"FIRE-0001.TGA", "Fire-A0001.tga"}, 1, 1,
         {"fire-0001.tga", "fire-a0001.tga"}, nullptr},
        {"mips 2, 2 and 1",
         {"fire-0001.tga", "fire-a0001.tga", "fire-b0001.tga", "fire-0002.tga", "fire-a0002.tga", "fire-b0002.tga",
          "fire-0003.tga", "fire-a0003.tga"},
         0,
         0,
         {},
         "All frames don't have the same number of mipmaps.\n"},
        {"mips 0 then 2", {"fire-0001.tga", "fire-0002.tga", "fire-a0002.tga", "fire-b0002.tga"}, 0, 0, {},
         "All frames don't have the same number of mipmaps.\n"},
        {"nothing there", {}, 0, 0, {}, no_frames_text},
        {"frames 0 and 1 missing", {"fire-0002.tga", "fire-0003.tga"}, 0, 0, {}, no_frames_text},
        {"only mips", {"fire-a.tga", "fire-a0001.tga"}, 0, 0, {}, no_frames_text},
    };
}

void PrintTo(const scan_case& c, std::ostream* os)
{
    *os << c.what;
}

class framewright_scan_table : public testing::TestWithParam<scan_case> {};

} // namespace

TEST_P(framewright_scan_table, frames_and_mips_from_one_base_name)
{
    const scan_case& c = GetParam();
    tarn::scratch_dir dir;
    std::map<std::string, fw_test::rgba_image> pictures;  // by lower-case name
    int seed = 0;
    for (const auto& name : c.files) {
        int level = level_of(name);
        // Each mip letter halves both sides, so level 2 of the 8 x 4 picture is 2 x 1. A new seed
        // for each file keeps the pictures apart, so the pixel check can notice files taken in the
        // wrong order.
        fw_test::rgba_image pic = fw_test::make_picture(8 >> level, 4 >> level, ++seed);
        tarn::write_file(dir / name, fw_test::tga_raw(pic, 24));
        pictures[lower(name)] = pic;
    }
    // Taken after the inputs are written and before the run, so the comparison for a refusal also
    // catches a leftover under an unexpected name.
    std::set<std::string> before = list_dir(dir.path());
    tarn::run_result r = framewright(dir.path(), {"1555", "15", "fire.tga"});
    if (c.refusal) {
        EXPECT_EQ(r.exit_code, 1) << c.what;
        EXPECT_EQ(r.out, c.refusal) << c.what;
        EXPECT_EQ(list_dir(dir.path()), before) << c.what << ": a failed run leaves no file";
        return;
    }
    // Starts with the 32 bytes of the header. The source holds four bytes per pixel and the output
    // two, hence the division by 2. With two mips the levels have 32, 8 and 2 pixels, so the file
    // takes 32 + 84 = 116 bytes.
    size_t size = 32;
    for (const auto& image : c.images)
        size += pictures[image].rgba.size() / 2;
    std::string expected = plural(c.frames, "frame") + ", " + plural(c.mips, "mipmap") + " per frame\n" +
                           "8 x 4, 24bpp\n";
    for (const auto& image : c.images)
        expected += image + ":  Creating 1555 from 24bpp.\n";
    expected += "qbm file created:  fire.qbm (" + std::to_string(size) + " bytes)\nConversion complete.\n";
    EXPECT_EQ(r.exit_code, 0) << c.what;
    EXPECT_EQ(r.out, expected) << c.what;
    // The EXPECT above does not stop the test, and a failed run leaves no output to read.
    if (r.exit_code != 0)
        return;
    qbm_test::image q = read_qbm(dir / "fire.qbm");
    EXPECT_EQ(q.frames, static_cast<uint32_t>(c.frames)) << c.what;
    EXPECT_EQ(q.extra_mips, static_cast<uint32_t>(c.mips)) << c.what;
    ASSERT_EQ(q.frame.size(), static_cast<size_t>(c.frames)) << c.what;
    for (size_t i = 0; i < c.images.size(); i++) {
        // The image list is flat, so the position is split into frame and level. With one mip
        // `per` is 2, and image 3, fire-a0002.tga, is frame 1, level 1.
        size_t per = static_cast<size_t>(c.mips) + 1;
        expect_pixels(q.frame[i / per][i % per], pictures[c.images[i]], 24, 0, std::string(c.what) + " " + c.images[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(all, framewright_scan_table, testing::ValuesIn(scan_cases()),
                         [](const testing::TestParamInfo<scan_case>& info) {
                             return case_name(info.index, info.param.what);
                         });

TEST(framewright_scan, extension_after_a_folder_dot)
{
    // The base's last '.' may stand in a folder name: the rest is the "extension".
    struct case_ {
        // The path as made on disk, with a forward slash, while the program is given a backslash
        // and must still find the file.
        const char* file;
        // The name the program prints. The second row is found as frame 1, whose number goes
        // before the folder's dot.
        const char* image;
    } cases[] = {
        {"dir.old/fire", "dir.old\\fire"},
        {"dir-0001.old/fire", "dir-0001.old\\fire"},
    };
    for (const auto& c : cases) {
        tarn::scratch_dir dir;
        fw_test::write_picture_tga(dir / c.file, 4, 2, 3);
        tarn::run_result r = framewright(dir.path(), {"565", "10", "dir.old\\fire"});
        ASSERT_EQ(r.exit_code, 0) << c.file << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string(c.image) + ":  Creating 565 from 24bpp.\n"), std::string::npos) << r.out;
        // Everything from the last dot is replaced, so the output loses the file name and lands
        // beside the folder as dir.qbm. Its size is 32 + 4 x 2 x 2 = 48 bytes.
        EXPECT_NE(r.out.find("qbm file created:  dir.qbm (48 bytes)\n"), std::string::npos) << r.out;
        EXPECT_TRUE(tarn::file_exists(dir / "dir.qbm")) << c.file;
    }
}

namespace {

using files = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

struct refusal_case {
    const char* what;
    files input;
    const char* format;
    // The complete output, including the progress lines printed before the failure. It therefore
    // also fixes how far the program gets before it gives up.
    std::string expected;
};

std::vector<refusal_case> refusal_cases()
{
    auto picture = [](int w, int h, int depth) { return fw_test::tga_raw(fw_test::make_picture(w, h, 5), depth); };
    files many_frames;
    // Each frame takes 1024 x 512 x 3 = 1572864 bytes and passes the limit for one picture, but
    // the output would need 21 x 1024 x 512 x 2 + 32 = 22020128 bytes. The files hold headers
    // only, because the refusal must come before any pixels are read.
    for (int i = 1; i <= 21; i++) {
        char name[32];
        std::snprintf(name, sizeof(name), "fire-%04d.tga", i);
        many_frames.push_back({name, tga_header_only(1024, 512, 24)});
    }
    tga_layout rle_short;
    rle_short.width = 8;
    rle_short.height = 4;
    rle_short.image_type = 10;
    // In Targa run-length data the top bit marks a repeated pixel and the low seven bits hold the
    // count less one, so 0x8F repeats the three bytes that follow 16 times.
    rle_short.data = {0x8F, 1, 2, 3};  // only 16 of the 32 pixels

    // Size, depth and storage limits are judged from the first header before any conversion, so
    // those rows show no "Creating" line. Later pictures are checked as their turn comes, so
    // earlier ones are already reported when the run fails. 4 x 2 halves to 2 x 1 and then to 1 x
    // 0, which allows one mip. 725 x 725 x 4 is 2102500 bytes, just over the limit of 2097152. An
    // unreadable header after the first gets the same message as a size mismatch.
    return {
        {"zero width", {{"fire.tga", tga_header_only(0, 4, 24)}}, "1555",
         "1 frame, 0 mipmaps per frame\n0 x 4, 24bpp\n"
         "Bad image size: 0 x 4.  Width and height must be greater than zero.\n"},
        {"negative width", {{"fire.tga", tga_header_only(0x8000, 4, 24)}}, "1555",
         "1 frame, 0 mipmaps per frame\n-32768 x 4, 24bpp\n"
         "Bad image size: -32768 x 4.  Width and height must be greater than zero.\n"},
        {"zero height", {{"fire.tga", tga_header_only(4, 0, 32)}}, "4444",
         "1 frame, 0 mipmaps per frame\n4 x 0, 32bpp\n"
         "Bad image size: 4 x 0.  Width and height must be greater than zero.\n"},
        {"a mip level would be 0 pixels high",
         {{"fire.tga", picture(4, 2, 24)}, {"fire-a.tga", picture(2, 1, 24)}, {"fire-b.tga", tga_header_only(1, 0, 24)}},
         "1555",
         "1 frame, 2 mipmaps per frame\n4 x 2, 24bpp\nToo many mipmaps: 4 x 2 can be halved only 1 time, not 2.\n"},
        {"a 1 x 1 image has no mips", {{"fire.tga", picture(1, 1, 32)}, {"fire-a.tga", picture(1, 1, 32)}}, "4444",
         "1 frame, 1 mipmap per frame\n1 x 1, 32bpp\nToo many mipmaps: 1 x 1 can be halved only 0 times, not 1.\n"},
        {"larger than the pixel store at 24 bits", {{"fire.tga", tga_header_only(1024, 1024, 24)}}, "1555",
         "1 frame, 0 mipmaps per frame\n1024 x 1024, 24bpp\n"
         "Image too large: 1024 x 1024 at 24bpp takes 3145728 bytes, more than 2097152.\n"},
        {"larger than the pixel store at 32 bits", {{"fire.tga", tga_header_only(725, 725, 32)}}, "1555",
         "1 frame, 0 mipmaps per frame\n725 x 725, 32bpp\n"
         "Image too large: 725 x 725 at 32bpp takes 2102500 bytes, more than 2097152.\n"},
        {"larger than the output store", many_frames, "565",
         "21 frames, 0 mipmaps per frame\n1024 x 512, 24bpp\n"
         "Output too large: 22020128 bytes, more than 20971520.\n"},
        {"16-bit", {{"fire.tga", tga_header_only(4, 4, 16, 32)}}, "1555",
         "1 frame, 0 mipmaps per frame\n4 x 4, 16bpp\nOnly 24 and 32 bit Targas are supported.\n"},
        {"8-bit colour-mapped", {{"fire.tga", tga_header_only(4, 4, 8, 16, 1)}}, "1555",
         "1 frame, 0 mipmaps per frame\n4 x 4, 8bpp\nOnly 24 and 32 bit Targas are supported.\n"},
        {"first header unreadable", {{"fire.tga", tga_header_only(4, 4, 8, 16, 3)}}, "1555",
         "1 frame, 0 mipmaps per frame\nCouldn't read a Targa header from fire.tga\n"},
        {"mip of the wrong size", {{"fire.tga", picture(8, 4, 24)}, {"fire-a.tga", picture(4, 3, 24)}}, "1555",
         "1 frame, 1 mipmap per frame\n8 x 4, 24bpp\nfire.tga:  Creating 1555 from 24bpp.\n"
         "fire-a.tga:  Not all frames are of the same size and bits-per-pixel."},
        {"frame of another depth", {{"fire-0001.tga", picture(8, 4, 24)}, {"fire-0002.tga", picture(8, 4, 32)}},
         "1555",
         "2 frames, 0 mipmaps per frame\n8 x 4, 24bpp\nfire-0001.tga:  Creating 1555 from 24bpp.\n"
         "fire-0002.tga:  Not all frames are of the same size and bits-per-pixel."},
        {"frame of another size", {{"fire-0001.tga", picture(8, 4, 32)}, {"fire-0002.tga", picture(4, 8, 32)}},
         "4444",
         "2 frames, 0 mipmaps per frame\n8 x 4, 32bpp\nfire-0001.tga:  Creating 4444 from 32bpp.\n"
         "fire-0002.tga:  Not all frames are of the same size and bits-per-pixel."},
        {"later header unreadable", {{"fire-0001.tga", picture(8, 4, 24)}, {"fire-0002.tga", tga_header_only(8, 4, 24, 96, 3)}},
         "1555",
         "2 frames, 0 mipmaps per frame\n8 x 4, 24bpp\nfire-0001.tga:  Creating 1555 from 24bpp.\n"
         "fire-0002.tga:  Not all frames are of the same size and bits-per-pixel."},
        {"pixels cut short", {{"fire.tga", tga_header_only(8, 4, 24, 95)}}, "1555",
         "1 frame, 0 mipmaps per frame\n8 x 4, 24bpp\nfire.tga:  Couldn't read the pixels of fire.tga\n"},
        {"run-length data cut short", {{"fire-0001.tga", picture(8, 4, 24)}, {"fire-0002.tga", tga_bytes(rle_short)}},
         "1555",
         "2 frames, 0 mipmaps per frame\n8 x 4, 24bpp\nfire-0001.tga:  Creating 1555 from 24bpp.\n"
         "fire-0002.tga:  Couldn't read the pixels of fire-0002.tga\n"},
    };
}

void PrintTo(const refusal_case& c, std::ostream* os)
{
    *os << c.what;
}

class framewright_refusal_table : public testing::TestWithParam<refusal_case> {};

} // namespace

TEST_P(framewright_refusal_table, refusals_leave_no_file)
{
    const refusal_case& c = GetParam();
    tarn::scratch_dir dir;
    for (const auto& f : c.input)
        tarn::write_file(dir / f.first, f.second);
    // Comparing the whole folder, and not just looking for fire.qbm, also catches a temporary file
    // left behind.
    std::set<std::string> before = list_dir(dir.path());
    tarn::run_result r = framewright(dir.path(), {c.format, "15", "fire.tga"});
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.out, c.expected) << c.what;
    EXPECT_EQ(list_dir(dir.path()), before) << c.what << ": a failed run leaves no file";
}

INSTANTIATE_TEST_SUITE_P(all, framewright_refusal_table, testing::ValuesIn(refusal_cases()),
                         [](const testing::TestParamInfo<refusal_case>& info) {
                             return case_name(info.index, info.param.what);
                         });

TEST(framewright_sizes, output_size_formula)
{
    struct case_ {
        int width, height, depth, frames, mips;
        // For the first row the levels have 2048, 512 and 128 pixels; three frames of 2688 pixels
        // at two bytes each, plus 32, give 16160. Odd sizes round down when halved, so 37 x 23
        // goes to 18 x 11, 9 x 5 and 4 x 2.
        long expected;  // 32 + frames × the sum over levels of width × height × 2
    } cases[] = {
        {64, 32, 24, 3, 2, 32 + 3 * 2 * (64 * 32 + 32 * 16 + 16 * 8)},
        {1, 1, 32, 1, 0, 34},
        {5, 3, 24, 1, 1, 32 + 2 * (15 + 2)},
        {37, 23, 32, 2, 3, 32 + 2 * 2 * (37 * 23 + 18 * 11 + 9 * 5 + 4 * 2)},
        {8, 2, 24, 2, 1, 32 + 2 * 2 * (16 + 4)},
        {1024, 512, 32, 1, 0, 32 + 1024 * 512 * 2},  // fills the pixel store exactly
    };
    for (const auto& c : cases) {
        std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                           std::to_string(c.frames) + " frames, " + std::to_string(c.mips) + " mips";
        tarn::scratch_dir dir;
        std::vector<std::vector<fw_test::rgba_image>> sources(static_cast<size_t>(c.frames));
        for (int f = 0; f < c.frames; f++) {
            for (int l = 0; l <= c.mips; l++) {
                // A single frame goes under the plain base name, several are numbered from 1. The
                // mips then become fire-a.tga in the first case and fire-a0001.tga in the second.
                std::string name = frame_file_name("fire.tga", c.frames == 1 ? -1 : f + 1, l);
                // The shift rounds down just as the expected sizes do; a mip of any other size
                // would be refused by the program.
                fw_test::rgba_image pic = fw_test::make_picture(c.width >> l, c.height >> l, f * 10 + l);
                tarn::write_file(dir / name, fw_test::tga_raw(pic, c.depth));
                sources[static_cast<size_t>(f)].push_back(pic);
            }
        }
        tarn::run_result r = framewright(dir.path(), {"1555", "24", "fire.tga"});
        ASSERT_EQ(r.exit_code, 0) << what << "\n" << r.out;
        EXPECT_NE(r.out.find("qbm file created:  fire.qbm (" + std::to_string(c.expected) + " bytes)"), std::string::npos)
            << what << "\n" << r.out;
        std::string bytes = tarn::read_file(dir / "fire.qbm");
        // The size in the message is checked above and the size on disk here, so the two cannot
        // drift apart unnoticed.
        EXPECT_EQ(static_cast<long>(bytes.size()), c.expected) << what;
        ASSERT_GE(bytes.size(), 32u);
        // The header is eight 32-bit words, the first being the four characters of the mark. The
        // length check above keeps the copy inside the string, and copying avoids reading the
        // character buffer through a pointer of another type.
        uint32_t header[8];
        std::memcpy(header, bytes.data(), 32);  // the test host is little-endian, as the file
        EXPECT_EQ(std::string(bytes.data(), 4), ".qbm") << what;
        EXPECT_EQ(header[1], 1u) << what << ": version";
        EXPECT_EQ(header[2], static_cast<uint32_t>(c.width)) << what;
        EXPECT_EQ(header[3], static_cast<uint32_t>(c.height)) << what;
        EXPECT_EQ(header[4], 0u) << what << ": format";
        EXPECT_EQ(header[5], 24u) << what << ": fps";
        EXPECT_EQ(header[6], static_cast<uint32_t>(c.frames)) << what;
        EXPECT_EQ(header[7], static_cast<uint32_t>(c.mips)) << what;
        // The raw words are checked first, so a mistake shared by the program and the test's
        // reader would still show up in the header.
        qbm_test::image q = read_qbm(dir / "fire.qbm");
        for (size_t f = 0; f < q.frame.size(); f++)
            for (size_t l = 0; l < q.frame[f].size(); l++)
                expect_pixels(q.frame[f][l], sources[f][l], c.depth, 0, what);
    }
}

TEST(framewright_formats, conversions_and_fallbacks)
{
    struct case_ {
        int depth;
        const char* format;
        const char* notice;  // printed before the images, or ""
        const char* creating;
        // The format number stored in the file: 0 for 1555, 1 for 4444 and 2 for 565. It follows
        // the format really used, so 4444 asked of a 24-bit picture is stored as 0.
        uint32_t code;
    } cases[] = {
        {24, "1555", "", "Creating 1555 from 24bpp.\n", 0},
        {24, "4444", "There's no alpha in a 24bpp image!  Using 1555 format instead.\n", "Creating 1555 from 24bpp.\n",
         0},
        {24, "565", "", "Creating 565 from 24bpp.\n", 2},
        {32, "1555", "", "Creating 1555 from 32bpp.\n", 0},
        {32, "4444", "", "Creating 4444 from 32bpp.\n", 1},
        {32, "565", "Alpha channel is being dropped.\n", "Creating 565 from 32bpp.\n", 2},
    };
    for (const auto& c : cases) {
        std::string what = std::to_string(c.depth) + " bits to " + c.format;
        tarn::scratch_dir dir;
        fw_test::rgba_image pic = fw_test::make_picture(9, 7, c.depth);
        tarn::write_file(dir / "fire.tga", fw_test::tga_raw(pic, c.depth));
        tarn::run_result r = framewright(dir.path(), {c.format, "15", "fire.tga"});
        // The size is 32 + 9 x 7 x 2 = 158 bytes. The odd width shows that rows are not padded.
        // The notice must come after the picture's size and before the first image line.
        std::string expected = "1 frame, 0 mipmaps per frame\n9 x 7, " + std::to_string(c.depth) + "bpp\n" + c.notice +
                               "fire.tga:  " + c.creating + "qbm file created:  fire.qbm (158 bytes)\n" +
                               "Conversion complete.\n";
        EXPECT_EQ(r.exit_code, 0) << what;
        EXPECT_EQ(r.out, expected) << what;
        qbm_test::image q = read_qbm(dir / "fire.qbm");
        EXPECT_EQ(q.format, c.code) << what;
        ASSERT_EQ(q.frame.size(), 1u) << what;
        expect_pixels(q.frame[0][0], pic, c.depth, static_cast<int>(c.code), what);
    }
}

TEST(framewright_formats, known_pixels)
{
    // blue, green, red, alpha as stored in the Targa
    const std::vector<uint8_t> stored = {0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x01, 24, 16, 8, 0,
                                         0x40, 0x30, 0x20, 0x10, 0x07, 0x03, 0xF8, 0xFF};
    // Worked out by hand, so they do not depend on the formula in expected_pixel. Channels are
    // cut, not rounded. The fourth pixel has red 0x20, green 0x30, blue 0x40 and alpha 0x10: the
    // top four bits of each give 0x1234 for 4444, while 565 gives 4 << 11 | 12 << 5 | 8 = 0x2188.
    // In 1555 an alpha of 1 already clears bit 15, as the second pixel shows.
    struct case_ {
        const char* format;
        std::vector<uint16_t> expected;
    } cases[] = {
        {"1555", {0xFFFF, 0x7FFF, 0x8443, 0x10C8, 0x7C00}},  // bit 15 exactly for alpha 0
        {"4444", {0x0FFF, 0x0FFF, 0x0011, 0x1234, 0xFF00}},
        {"565", {0xFFFF, 0xFFFF, 0x0883, 0x2188, 0xF800}},
    };
    for (const auto& c : cases) {
        tarn::scratch_dir dir;
        tga_layout s;
        s.width = 5;
        s.height = 1;
        s.depth = 32;
        // In a Targa descriptor this means eight alpha bits and rows stored from the top. With a
        // single row the vertical order makes no difference here.
        s.descriptor = 0x28;
        s.data = stored;
        tarn::write_file(dir / "px.tga", tga_bytes(s));
        tarn::run_result r = framewright(dir.path(), {c.format, "1", "px.tga"});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        qbm_test::image q = read_qbm(dir / "px.qbm");
        ASSERT_EQ(q.frame.size(), 1u);
        EXPECT_EQ(q.frame[0][0].pixels, c.expected) << c.format;
    }
}

TEST(framewright_formats, unhandled_combinations_end_the_program)
{
    // The main road never asks for these; a caller that does ends the program.
    uint8_t pixels[4] = {1, 2, 3, 4};
    // Room for one 16-bit pixel, and the input above holds one 32-bit pixel, enough for the 1 x 1
    // picture.
    uint8_t output[2] = {0, 0};
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program. The
    // three calls cover a depth without alpha for 4444, an unknown format and an unsupported
    // depth; the command line replaces the first by 1555 and refuses the last.
    EXPECT_EXIT(create_bitmap(pixels, output, 1, 1, 24, FW_FORMAT_4444), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(create_bitmap(pixels, output, 1, 1, 32, 7), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(create_bitmap(pixels, output, 1, 1, 16, FW_FORMAT_1555), testing::ExitedWithCode(1), "");
}

TEST(framewright_output, a_write_that_fails_leaves_no_file)
{
    // The file-size limit makes the write fail part-way (SIGXFSZ is ignored, so the
    // write returns an error instead of ending the program).
    auto run_limited = [](const std::string& dir) {
        // The shell takes the program path as $0 and the rest as $@, then exec replaces it, so the
        // limit and the ignored signal carry over and the exit code is the program's own. The 64 x
        // 64 output needs 8224 bytes, above the limit whether the shell counts in blocks of 512 or
        // 1024 bytes.
        return tarn::run("/bin/sh",
                         {"-c", "ulimit -f 4 && trap '' XFSZ && exec \"$0\" \"$@\"", tarn::program_path("framewright"),
                          "1555", "15", "big.tga"},
                         dir);
    };
    {
        tarn::scratch_dir dir;
        fw_test::write_picture_tga(dir / "big.tga", 64, 64, 1);
        tarn::run_result r = run_limited(dir.path());
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("big.tga:  Creating 1555 from 24bpp.\nCouldn't write file: big.qbm\n"), std::string::npos)
            << r.out;
        // Neither a partial big.qbm nor a temporary file may remain.
        EXPECT_EQ(list_dir(dir.path()), (std::set<std::string>{"big.tga"}));
    }
    {
        tarn::scratch_dir dir;
        fw_test::write_picture_tga(dir / "big.tga", 64, 64, 1);
        // An existing output must survive a failed write, so the program cannot write straight
        // into big.qbm; it has to replace the file only once the new content is complete.
        tarn::write_file(dir / "big.qbm", std::string("earlier output"));
        tarn::run_result r = run_limited(dir.path());
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_EQ(tarn::read_file(dir / "big.qbm"), "earlier output") << "the earlier file stays whole";
        EXPECT_EQ(list_dir(dir.path()), (std::set<std::string>{"big.qbm", "big.tga"}));
    }
    {
        // the output name is taken by a folder: the rename fails
        tarn::scratch_dir dir;
        fw_test::write_picture_tga(dir / "big.tga", 4, 4, 1);
        // No size limit applies in this block and the picture is small, so the failure comes at
        // the last step, after the data has been written. The folder must remain and the temporary
        // file must be gone.
        std::filesystem::create_directory(dir / "big.qbm");
        tarn::run_result r = framewright(dir.path(), {"1555", "15", "big.tga"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.out.find("Couldn't write file: big.qbm\n"), std::string::npos) << r.out;
        EXPECT_EQ(list_dir(dir.path()), (std::set<std::string>{"big.qbm", "big.tga"}));
    }
}

TEST(framewright_output, replaces_an_earlier_output)
{
    tarn::scratch_dir dir;
    fw_test::write_picture_tga(dir / "fire.tga", 3, 3, 1);
    // Much longer than the new file of 32 + 3 x 3 x 2 = 50 bytes, so any old content left at the
    // end would show in the size check below.
    tarn::write_file(dir / "fire.qbm", std::string(5000, 'x'));
    tarn::run_result r = framewright(dir.path(), {"565", "15", "fire.tga"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(tarn::read_file(dir / "fire.qbm").size(), 32u + 18u);
    EXPECT_EQ(list_dir(dir.path()), (std::set<std::string>{"fire.qbm", "fire.tga"}));
}

TEST(framewright_output, a_read_only_output_is_not_replaced)
{
    tarn::scratch_dir dir;
    fw_test::write_picture_tga(dir / "fire.tga", 3, 3, 1);
    tarn::write_file(dir / "fire.qbm", std::string("earlier output"));
    // On POSIX systems a rename over a file depends on the rights of the folder, not of the file,
    // so it would replace a read-only output without complaint. The program has to test the file
    // itself to give this refusal.
    ASSERT_EQ(chmod((dir / "fire.qbm").c_str(), 0444), 0);
    tarn::run_result r = framewright(dir.path(), {"565", "15", "fire.tga"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("Couldn't open file for writing: fire.qbm.  Make sure file is not read-only!\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(tarn::read_file(dir / "fire.qbm"), "earlier output");
    EXPECT_EQ(list_dir(dir.path()), (std::set<std::string>{"fire.qbm", "fire.tga"}));
}

TEST(framewright_output, output_names_up_to_the_longest_legal_one)
{
    // Lengths of the whole file name, with its four-character extension. 255 bytes is the usual
    // limit for one name on Linux, so a temporary name made by adding a suffix to the output name
    // would be too long for the last cases. The folder check also shows that no temporary file
    // stays behind.
    for (size_t length : {243u, 244u, 250u, 255u}) {
        tarn::scratch_dir dir;
        std::string stem(length - 4, 'f');
        fw_test::write_picture_tga(dir / (stem + ".tga"), 3, 3, 1);
        tarn::run_result r = framewright(dir.path(), {"565", "15", stem + ".tga"});
        EXPECT_EQ(r.exit_code, 0) << length << r.out;
        EXPECT_EQ(list_dir(dir.path()), (std::set<std::string>{stem + ".qbm", stem + ".tga"})) << length;
    }
}

TEST(framewright_input, a_pipe_named_as_a_frame_is_refused_by_name)
{
    tarn::scratch_dir dir;
    // Opening a pipe for reading normally waits for a writer, and there is none here. The program
    // must look at the kind of file before it opens it, or this test would hang.
    ASSERT_EQ(mkfifo((dir / "fire.tga").c_str(), 0644), 0);
    tarn::run_result r = framewright(dir.path(), {"565", "15", "fire.tga"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("Not a regular file, skipped: fire.tga\n"), std::string::npos) << r.out;
    EXPECT_EQ(list_dir(dir.path()), (std::set<std::string>{"fire.tga"}));
}

TEST(framewright_input, a_pipe_in_a_sequence_is_skipped_and_the_sequence_goes_on)
{
    tarn::scratch_dir dir;
    for (const char* name : { "fire-0000.tga", "fire-0002.tga" })
        tarn::write_file(dir / name, fw_test::tga_raw(fw_test::make_picture(8, 4, 1), 24));
    // The pipe takes the place of frame 1. A missing frame 1 would end the sequence after frame 0,
    // as in the scan table, but a name that exists and is not a regular file is passed over, so
    // frames 0 and 2 become the two frames of the output.
    ASSERT_EQ(mkfifo((dir / "fire-0001.tga").c_str(), 0644), 0);
    tarn::run_result r = framewright(dir.path(), {"1555", "15", "fire.tga"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Not a regular file, skipped: fire-0001.tga\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 frames, 0 mipmaps per frame\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fire-0002.tga:  Creating"), std::string::npos) << r.out;
    EXPECT_EQ(read_qbm(dir / "fire.qbm").frames, 2u);
}
