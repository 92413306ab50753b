// Fuzz target: the Targa reader on any bytes. The decoder runs on the bytes in
// memory (with a destination sized from the header), the run-length expander on the
// bytes after the header, and the whole file goes through the bitmap manager, with
// and without mip chains.
#include "fuzz/bm_fuzz_support.h"
#include "fuzz/fuzz_support.h"

#include "qsdk/bmpman/targautils.h"

#include <vector>

#ifdef TARN_FUZZ_SEEDS
#include "tests/bmpman/bm_test_util.h"
#endif

namespace {

constexpr size_t MAX_IMAGE_BYTES = 16u << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    targa_header h;
    if (targa_parse_header(data, size, &h)) {
        const size_t image = targa_image_bytes(h);
        // the readers check the file's length before any allocation; so does this
        if (image <= MAX_IMAGE_BYTES && targa_fits_file(h, static_cast<int64_t>(size))) {
            std::vector<uint8_t> pixels(image);
            std::vector<uint8_t> palette(TARGA_PALETTE_SIZE);
            targa_decode(data, size, pixels.data(), pixels.size(), palette.data(), nullptr);
            // a destination one byte short is refused, never overrun
            if (image > 0) {
                std::vector<uint8_t> short_pixels(image - 1);
                targa_decode(data, size, short_pixels.data(), short_pixels.size(), nullptr, nullptr);
            }
        }
        std::vector<uint8_t> run(4 * 300);
        const int bpp = 1 + h.descriptor % 4;
        targa_rle_decompress(run.data(), data + TARGA_HEADER_SIZE, size - TARGA_HEADER_SIZE, 300, bpp);
    }
    std::string path = bm_fuzz::write_input("f.tga", data, size);
    if (!path.empty()) {
        bm_fuzz::load_lock_release(path, false);
        bm_fuzz::load_lock_release(path, true);
    }
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
bool tarn_fuzz_write_seeds(const std::string& dir)
{
    struct seed {
        const char* name;
        int type, bits, w, h, descriptor, entries;
    } seeds[] = {
        {"raw24.tga", 2, 24, 7, 5, 0x00, 0},   {"raw32.tga", 2, 32, 8, 8, 0x28, 0},
        {"raw16.tga", 2, 16, 5, 3, 0x21, 0},   {"rle24.tga", 10, 24, 9, 4, 0x00, 0},
        {"rle32.tga", 10, 32, 16, 16, 0x28, 0}, {"map8.tga", 1, 8, 6, 6, 0x20, 16},
        {"rlemap8.tga", 9, 8, 8, 4, 0x00, 40},
    };
    bool ok = true;
    for (const seed& s : seeds) {
        bmt::tga_layout layout;
        layout.type = s.type;
        layout.bits = s.bits;
        layout.w = s.w;
        layout.h = s.h;
        layout.descriptor = s.descriptor;
        layout.id = "seed";
        std::vector<uint8_t> picture = bmt::make_picture(s.w, s.h, s.bits / 8, 3);
        if (s.entries) {
            layout.colormap_present = true;
            layout.colormap.assign(static_cast<size_t>(s.entries) * 3, 0x55);
            for (auto& v : picture)
                v = static_cast<uint8_t>(v % s.entries);
        }
        ok = fuzz_write_seed(dir, s.name, bmt::make_tga(layout, picture)) && ok;
    }
    return ok;
}
#endif
