// Fuzz target: the ".qbm" reader on any bytes: the header checks against the
// length, then the file through the bitmap manager (every frame locked).
#include "fuzz/bm_fuzz_support.h"
#include "fuzz/fuzz_support.h"

#ifdef TARN_FUZZ_SEEDS
#include "tests/bmpman/bm_test_util.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    bm_qbm_header h;
    bm_parse_qbm_header(data, size, static_cast<int64_t>(size), &h);
    std::string path = bm_fuzz::write_input("f.qbm", data, size);
    if (!path.empty()) {
        bm_set_texture_resolution(size % 3 == 0 ? 1 : 0);
        bm_fuzz::load_lock_release(path, false);
        bm_set_texture_resolution(0);
    }
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
bool tarn_fuzz_write_seeds(const std::string& dir)
{
    bool ok = fuzz_write_seed(dir, "still.qbm", bmt::make_qbm(1, 4, 4, 0, 15, 1, 2, std::vector<uint16_t>(21, 0x8001)));
    ok = fuzz_write_seed(dir, "anim.qbm", bmt::make_qbm(1, 2, 2, 2, 10, 3, 1, std::vector<uint16_t>(15, 7))) && ok;
    ok = fuzz_write_seed(dir, "big.qbm", bmt::make_qbm(2, 32, 32, 1, 10, 1, 1, std::vector<uint16_t>(1280, 9))) && ok;
    return ok;
}
#endif
