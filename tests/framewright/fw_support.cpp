/*
 * Builds small pictures with known pixels, stores them as Targa bytes directly or through
 * ImageMagick, and turns results back into a form that tests can compare. Data flows from
 * make_picture into tga_raw or im_encode, then through the program under test, and comes back
 * through read_qbm, to be held against im_decode and expected_pixel. The functions share no state;
 * they meet in rgba_image and in files whose paths the caller picks. Failures of outside tools are
 * thrown as std::runtime_error, while a bitmap that does not parse is recorded as a test failure.
 */
#include "tests/framewright/fw_support.h"

#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace fw_test {

rgba_image make_picture(int width, int height, int seed)
{
    static const uint8_t alphas[] = {0, 1, 7, 8, 15, 16, 127, 128, 254, 255};
    rgba_image img;
    img.width = width;
    img.height = height;
    img.rgba.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            int i = y * width + x;
            uint8_t* p = img.rgba.data() + static_cast<size_t>(i) * 4;
            // Stretches come round every 60 pixels: with width 37 and seed 0, pixels 60 to 79 run
            // from x 23 of row 1 to x 5 of row 2.
            if ((i / 20 + seed) % 3 == 0) {
                // a stretch of 20 equal pixels in reading order, often across a row end
                int band = i / 60 + seed;
                // The casts to a byte wrap, so a large band still gives a colour: band 7 makes
                // green 200 - 203 = -3, stored as 253.
                p[0] = static_cast<uint8_t>(40 + band * 53);
                p[1] = static_cast<uint8_t>(200 - band * 29);
                p[2] = static_cast<uint8_t>(band * 91 + 3);
                p[3] = band % 2 ? 255 : 0;
            } else {
                p[0] = static_cast<uint8_t>(x * 37 + y * 11 + seed * 13);
                p[1] = static_cast<uint8_t>(x * 5 + y * 71 + seed);
                p[2] = static_cast<uint8_t>(x * x + y * 3 + seed * 7);
                // The index steps by one along a row, so ten neighbouring pixels outside the equal
                // stretches meet all ten alphas.
                p[3] = alphas[(x + 2 * y + seed) % 10];
            }
        }
    }
    return img;
}

std::vector<uint8_t> tga_bytes(const tga_layout& s)
{
    return tarn::tga_file(s);
}

std::vector<uint8_t> tga_raw(const rgba_image& picture, int depth)
{
    tga_layout s;
    s.width = static_cast<uint16_t>(picture.width);
    s.height = static_cast<uint16_t>(picture.height);
    s.depth = static_cast<uint8_t>(depth);
    // Bit 0x20 marks rows stored from the top; the low four bits give the number of alpha bits, 8
    // for a 32-bit file.
    s.descriptor = depth == 32 ? 0x28 : 0x20;
    for (size_t i = 0; i < picture.rgba.size(); i += 4) {
        s.data.push_back(picture.rgba[i + 2]);
        s.data.push_back(picture.rgba[i + 1]);
        s.data.push_back(picture.rgba[i + 0]);
        if (depth == 32)
            s.data.push_back(picture.rgba[i + 3]);
    }
    return tga_bytes(s);
}

void write_picture_tga(const std::string& path, int width, int height, int seed, int depth)
{
    tarn::write_file(path, tga_raw(make_picture(width, height, seed), depth));
}

std::string tool_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        // An empty PATH entry is skipped, since it would turn into a name in the root folder.
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    throw std::runtime_error(name + " is not installed (scripts/setup.sh test installs it)");
}

namespace {

std::string folder_of(const std::string& path)
{
    std::filesystem::path p(path);
    return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

void run_tool(const std::vector<std::string>& args, const std::string& cwd)
{
    tarn::run_result r = tarn::run(tool_path("convert-im6.q16"), args, cwd);
    if (r.exit_code != 0)
        throw std::runtime_error("convert-im6.q16 failed: " + r.err);
}

} // namespace

void im_encode(const rgba_image& picture, const std::string& path, int depth, bool top_down, bool rle)
{
    // Raw RGBA has no header, so ImageMagick must be told the size and depth before the input's
    // name.
    std::string raw = path + ".source.rgba";
    tarn::write_file(raw, picture.rgba);
    std::vector<std::string> args = {"-size", std::to_string(picture.width) + "x" + std::to_string(picture.height),
                                     "-depth", "8", "rgba:" + raw};
    if (depth == 24) {
        args.insert(args.end(), {"-alpha", "off", "-type", "TrueColor"});
    } else {
        args.insert(args.end(), {"-type", "TrueColorAlpha"});
    }
    // ImageMagick stores the rows as they are and records the order asked for.
    args.insert(args.end(), {"-orient", top_down ? "TopLeft" : "BottomLeft", "-compress", rle ? "RLE" : "None", path});
    run_tool(args, folder_of(path));
    std::filesystem::remove(raw);
}

rgba_image im_decode(const std::string& path)
{
    std::string raw = path + ".decoded.rgba";
    tarn::run_result r = tarn::run(tool_path("convert-im6.q16"),
                                   {path, "-auto-orient", "-depth", "8", "-print", "%w %h", "rgba:" + raw},
                                   folder_of(path));
    if (r.exit_code != 0)
        throw std::runtime_error("convert-im6.q16 failed: " + r.err);
    rgba_image img;
    // The raw output carries no dimensions either, so they come from the "%w %h" that -print
    // writes to standard output.
    if (std::sscanf(r.out.c_str(), "%d %d", &img.width, &img.height) != 2)
        throw std::runtime_error("convert-im6.q16 gave no size: " + r.out);
    std::string bytes = tarn::read_file(raw);
    std::filesystem::remove(raw);
    if (bytes.size() != static_cast<size_t>(img.width) * img.height * 4)
        throw std::runtime_error("decoded size does not match " + r.out);
    img.rgba.assign(bytes.begin(), bytes.end());
    return img;
}

uint16_t expected_pixel(const uint8_t* rgba, int source_depth, int format)
{
    int r = rgba[0];
    int g = rgba[1];
    int b = rgba[2];
    int a = rgba[3];
    // Integer division drops the low bits and multiplication places the field: (255, 128, 8) as
    // 565 gives 31 * 2048 + 32 * 32 + 1 = 0xFC01.
    switch (format) {
    case 0:
        return static_cast<uint16_t>((source_depth == 32 && a == 0 ? 32768 : 0) + r / 8 * 1024 + g / 8 * 32 + b / 8);
    case 1:
        return static_cast<uint16_t>(a / 16 * 4096 + r / 16 * 256 + g / 16 * 16 + b / 16);
    default:
        return static_cast<uint16_t>(r / 8 * 2048 + g / 4 * 32 + b / 8);
    }
}

qbm_test::image read_qbm(const std::string& path)
{
    qbm_test::image img;
    std::string error;
    // parse fills img on success alone, so after a failure the caller gets an image with no frames
    // and must check frame.size() before indexing.
    if (!qbm_test::parse(tarn::read_file(path), &img, &error))
        ADD_FAILURE() << path << ": " << error;
    return img;
}

std::set<std::string> list_dir(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        names.insert(std::filesystem::relative(entry.path(), dir).string());
    return names;
}

} // namespace fw_test
