// Fuzz target: the "QANI" reader on any bytes: the header, each frame table entry
// and frame decoded from memory, then the file through the bitmap manager.
#include "fuzz/bm_fuzz_support.h"
#include "fuzz/fuzz_support.h"

#include "qsdk/bmpman/anim.h"

#include <vector>

#ifdef TARN_FUZZ_SEEDS
#include "tests/bmpman/bm_test_util.h"
#endif

// Decodes frames straight from the input, then hands the same bytes to the bitmap manager as a
// file. The two halves are independent: a header refused in the first still reaches the second.
// The frames share one pixel and one palette buffer, so a later decode runs over what an earlier
// one left.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    anim_header h;
    // The parse comes first because anim_frame_bytes reads the h it fills; the size limit is
    // tested before the buffers are allocated.
    if (anim_parse_header(data, size, static_cast<int64_t>(size), &h) && anim_frame_bytes(h) <= (16 << 20)) {
        std::vector<uint8_t> pixels(static_cast<size_t>(anim_frame_bytes(h)));
        std::vector<uint8_t> palette(ANIM_PALETTE_SIZE);
        // A header claiming 1000 frames still costs at most 64 decodes.
        for (int n = 0; n < h.frames && n < 64; n++) {
            uint32_t offset = 0;
            uint32_t bytes = 0;
            // Entry n starts n entries past the header; a refused location skips only that frame.
            if (anim_frame_location(h, data + ANIM_HEADER_SIZE + ANIM_TABLE_ENTRY_SIZE * n, static_cast<int64_t>(size),
                                    &offset, &bytes))
                anim_decode_frame(h, data + offset, bytes, pixels.data(), palette.data());
        }
    }
    std::string path = bm_fuzz::write_input("f.qaf", data, size);
    if (!path.empty())
        bm_fuzz::load_lock_release(path, false);
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
bool tarn_fuzz_write_seeds(const std::string& dir)
{
    std::vector<std::vector<uint8_t>> frames8 = {bmt::make_picture(4, 4, 1, 1), bmt::make_picture(4, 4, 1, 2)};
    std::vector<std::vector<uint8_t>> frames24 = {bmt::make_picture(5, 3, 3, 1), bmt::make_picture(5, 3, 3, 2),
                                                  bmt::make_picture(5, 3, 3, 3)};
    bool ok = fuzz_write_seed(dir, "raw8.qaf", bmt::make_qani(1, 4, 4, 8, 15, frames8));
    ok = fuzz_write_seed(dir, "rle8.qaf", bmt::make_qani(2, 4, 4, 8, 15, frames8)) && ok;
    ok = fuzz_write_seed(dir, "raw24.qaf", bmt::make_qani(1, 5, 3, 24, 10, frames24)) && ok;
    ok = fuzz_write_seed(dir, "rle24.qaf", bmt::make_qani(2, 5, 3, 24, 10, frames24)) && ok;
    return ok;
}
#endif
