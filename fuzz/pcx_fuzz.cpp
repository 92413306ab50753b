// Fuzz target: the PCX reader on any bytes: header checks and decoding into a
// destination sized from the header, and one byte too small.
#include "fuzz/fuzz_support.h"

#include "qsdk/bmpman/pcx.h"

#include <vector>

#ifdef TARN_FUZZ_SEEDS
#include "tests/bmpman/bm_test_util.h"
#endif

// Lets the header decide whether anything is decoded: a refused header or an area above 16 MiB
// ends the run before any buffer is allocated. Accepted bytes are decoded twice, the second time
// without a palette and with less room, and neither result is read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int w = 0;
    int h = 0;
    if (pcx_parse_header(data, size, static_cast<int64_t>(size), nullptr, &w, &h) != PCX_ERROR_NONE)
        return 0;
    const size_t image = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (image > (16u << 20))
        return 0;
    std::vector<uint8_t> pixels(image);
    std::vector<uint8_t> palette(PCX_PALETTE_SIZE);
    pcx_decode(data, size, pixels.data(), pixels.size(), palette.data(), nullptr, nullptr);
    std::vector<uint8_t> short_pixels(image - 1);
    pcx_decode(data, size, short_pixels.data(), short_pixels.size(), nullptr, nullptr, nullptr);
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
bool tarn_fuzz_write_seeds(const std::string& dir)
{
    struct seed {
        const char* name;
        // The first seed's line is one longer than its width, 6 against 5; in the others the two
        // are equal.
        int w, h, line;
    } seeds[] = {{"a.pcx", 5, 3, 6}, {"b.pcx", 16, 8, 16}, {"c.pcx", 70, 2, 70}};
    bool ok = true;
    for (const seed& s : seeds) {
        std::vector<uint8_t> picture = bmt::make_picture(s.w, s.h, 1, 5);
        std::vector<uint8_t> palette(768, 0x33);
        // The write stands left of && so that a failed seed does not keep the later ones from
        // being written.
        ok = fuzz_write_seed(dir, s.name, bmt::make_pcx(s.w, s.h, s.line, picture, palette)) && ok;
    }
    return ok;
}
#endif
