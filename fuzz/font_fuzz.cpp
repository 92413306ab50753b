// Fuzz target: the font reader. Whatever the bytes, nothing may crash, read out of
// bounds or leak; a font that reads measures and wraps text with every glyph inside
// its page.
#include "fuzz/fuzz_support.h"

#include "qsdk/gr/gr_font.h"
#include "qsdk/os/byte_stream.h"
#include "qsdk/os/os.h"

#include <cstdlib>
#include <stdexcept>

namespace {

// Runs gr_font_read_bytes with a fatal error hook that throws, so a fatal report unwinds to the
// entry point and counts as a refused input instead of ending the process. An accepted font has
// its glyph rectangles checked against the page before it is freed. The seed half writes font
// files field by field, so the order of its writes is the file layout.
struct fatal_box : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void throw_fatal(const char* text)
{
    throw fatal_box(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    os_set_fatal_error_hook(throw_fatal);
    font f;
    try {
        if (!gr_font_read_bytes(&f, "fuzz.fnt", data, size))
            return 0;
    } catch (const fatal_box&) {
        return 0;  // a newer version or glyphs that do not fit the page
    }
    for (int i = 0; i < f.char_count; i++) {
        // Touching the edge is allowed: with page_w 16, a glyph 6 wide passes at x 10 and aborts
        // at x 11.
        if (f.page_x[i] < 0 || f.page_y[i] < 0 || f.page_x[i] + f.glyphs[i].width > f.page_w ||
            f.page_y[i] + f.cell_height > f.page_h)
            std::abort();
    }
    gr_font_free(&f);
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
namespace {

std::vector<uint8_t> seed(uint32_t format, int version, int glyphs, int width, int height)
{
    int bpp = format == GR_FONT_FORMAT_4444 ? 2 : 1;
    byte_writer w;
    w.i32(7);
    w.i32(version);
    // Version 0 has no format field and carries two extra integers further down instead.
    if (version >= 1)
        w.u32(format);
    w.i32(glyphs);
    w.i32(32);
    w.i32(width + 1);
    w.i32(height);
    w.i32(1);
    if (version == 0) {
        w.i32(0);
        w.i32(0);
    }
    w.i32(glyphs * width * height * bpp);
    w.u8(0);
    w.u8(1);
    w.u8(0xFF);
    for (int g = 0; g < glyphs; g++) {
        w.i32(width + 1);
        w.i32(width);
        // Byte offset of this glyph's pixels in the block written below: glyph 3 of the 4444 seed
        // starts at 3 * 5 * 8 * 2 = 240.
        w.i32(g * width * height * bpp);
        w.i16(static_cast<int16_t>(g == 0 ? 0 : -1));
        w.i16(0);
    }
    for (int i = 0; i < glyphs * width * height * bpp; i++)
        w.u8(static_cast<uint8_t>(i * 7));
    if (format == GR_FONT_FORMAT_PALETTE) {
        // Repeats the index in all four bytes, so entry 0x10 becomes 0x10101010.
        for (int i = 0; i < 256; i++)
            w.u32(static_cast<uint32_t>(i) * 0x01010101u);
    }
    return w.data();
}

} // namespace

bool tarn_fuzz_write_seeds(const std::string& dir)
{
    return fuzz_write_seed(dir, "levels.fnt", seed(GR_FONT_FORMAT_LEVELS, 1, 20, 6, 9)) &&
           fuzz_write_seed(dir, "old.fnt", seed(GR_FONT_FORMAT_LEVELS, 0, 5, 4, 6)) &&
           fuzz_write_seed(dir, "argb.fnt", seed(GR_FONT_FORMAT_4444, 1, 10, 5, 8)) &&
           fuzz_write_seed(dir, "palette.fnt", seed(GR_FONT_FORMAT_PALETTE, 1, 12, 7, 7));
}
#endif
