// Fuzz target: the lightmap page block at version 127 or 128 (the first byte's low
// bit). Pages that load save in the newest layout and read back to the same bytes;
// a refused block adds no page.
#include "fuzz/fuzz_support.h"

#include "g_solid/g_solid.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/gr.h"
#include "qsdk/os/byte_stream.h"
#include "qsdk/qfile/qfile.h"

#include <cstdlib>

namespace {

int load(const uint8_t* data, size_t size, int version)
{
    typed_stream s;
    s.attach_memory(data, static_cast<int>(size), "fuzz");
    s.set_version(version);
    return g_lightmap_load_pages(&s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int runs = 0;
    if (runs++ == 0) {
        bm_init();
        gr_display.mode = GR_NO_BACKEND;  // texels stay as read
    }
    if (size < 1 || size > (1 << 24))
        return 0;
    int n = load(data + 1, size - 1, data[0] & 1 ? 128 : 127);
    if (n < 0 && g_lightmap_pages.size() != 0)
        std::abort();
    if (n > 0) {
        std::vector<uint8_t> first;
        g_lightmap_save_pages(&first);
        g_lightmap_free_pages();
        if (load(first.data(), first.size(), 128) != n)
            std::abort();
        std::vector<uint8_t> second;
        g_lightmap_save_pages(&second);
        if (first != second)
            std::abort();
    }
    g_lightmap_free_pages();
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
bool tarn_fuzz_write_seeds(const std::string& dir)
{
    bool ok = true;
    for (int v : { 127, 128 }) {
        byte_writer w;
        w.u8(v == 128 ? 1 : 0);
        w.i32(2);
        for (int page = 0; page < 2; page++) {
            w.i32(4);
            w.i32(2 + page);
            for (int i = 0; i < 4 * (2 + page); i++) {
                if (v == 128) {
                    w.u8(static_cast<uint8_t>(i * 9));
                    w.u8(static_cast<uint8_t>(i * 5));
                    w.u8(static_cast<uint8_t>(i));
                } else {
                    w.u16(static_cast<uint16_t>(i * 1234));
                }
            }
        }
        ok = ok && fuzz_write_seed(dir, "pages_v" + std::to_string(v) + ".bin", w.data());
    }
    return ok;
}
#endif
