// Fuzz target: tarnlevel's level file container ("TLVL", version, chunk size, the
// level-geometry chunk, the lightmap page block) on any bytes. Whatever the bytes,
// nothing may crash, hang, read out of bounds or leak pool records or pages; a file
// that loads saves, reloads and saves again to the same bytes, but for the texels of
// the pages: without a renderer every load doubles them (2c + 1, at most 255).
#include "fuzz/fuzz_support.h"

#include "hosts/tarnlevel_file.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/os/os.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace {

struct fatal_box : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void throw_fatal(const char* text)
{
    throw fatal_box(text);
}

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

// Two files of the writer: the same container, chunk and page sizes, each texel of
// `second` the doubled texel of `first`.
bool same_but_doubled(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second)
{
    if (first.size() != second.size() || first.size() < 16)
        return false;
    size_t pages_at = 12 + static_cast<size_t>(u32_at(first, 8));
    if (pages_at + 4 > first.size() || !std::equal(first.begin(), first.begin() + static_cast<ptrdiff_t>(pages_at + 4),
                                                   second.begin()))
        return false;
    size_t at = pages_at + 4;
    for (uint32_t p = 0; p < u32_at(first, pages_at); p++) {
        if (at + 8 > first.size() || u32_at(first, at) != u32_at(second, at) ||
            u32_at(first, at + 4) != u32_at(second, at + 4))
            return false;
        size_t texels = static_cast<size_t>(u32_at(first, at)) * u32_at(first, at + 4) * 3;
        at += 8;
        if (texels > first.size() - at)
            return false;
        for (size_t i = 0; i < texels; i++, at++) {
            int doubled = 2 * first[at] + 1;
            if (second[at] != (doubled > 255 ? 255 : doubled))
                return false;
        }
    }
    return at == first.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int runs = 0;
    if (runs == 0)
        os_set_fatal_error_hook(throw_fatal);
    if (runs++ % 1000 == 0) {
        // placeholder bitmaps for the names in the inputs fill the table
        g_lightmap_free_pages();
        bm_close();
        bm_init();
    }
    if (size > (1 << 24))
        return 0;
    const g_pool_counts baseline = g_pool_in_use();
    std::unique_ptr<g_solid> level;
    std::string why;
    try {
        level = tarnlevel_read_level(data, size, &why);
    } catch (const fatal_box&) {
        // the bitmap manager's box for a PCX texture that cannot be read
        level.reset();
    }
    if (!level && g_lightmap_pages.size() != 0)
        std::abort();  // a refused file keeps no pages
    if (level) {
        std::vector<uint8_t> first = tarnlevel_write_level(level.get(), false);
        level.reset();
        std::unique_ptr<g_solid> again = tarnlevel_read_level(first.data(), first.size(), &why);
        if (!again)
            std::abort();  // the writer's own file must read back
        std::vector<uint8_t> second = tarnlevel_write_level(again.get(), false);
        if (!same_but_doubled(first, second))
            std::abort();
    }
    if (!(g_pool_in_use() == baseline))
        std::abort();
    g_lightmap_free_pages();
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
#include "g_solid/g_solid.h"
#include "qsdk/os/byte_stream.h"
#include "tests/g_solid/g_test_util.h"

bool tarn_fuzz_write_seeds(const std::string& dir)
{
    // the sample level with one page of 2 x 2 texels of three bytes each
    std::vector<uint8_t> chunk = gt::write_chunk(gt::sample_level(), 200);
    byte_writer w;
    w.bytes("TLVL", 4);
    w.i32(200);
    w.i32(static_cast<int32_t>(chunk.size()));
    w.bytes(chunk.data(), chunk.size());
    w.i32(1);
    w.i32(2);
    w.i32(2);
    for (int i = 0; i < 12; i++)
        w.u8(static_cast<uint8_t>(i * 20));
    byte_writer empty;
    empty.bytes("TLVL", 4);
    empty.i32(200);
    empty.i32(0);
    empty.i32(0);
    return fuzz_write_seed(dir, "sample.tlvl", w.data()) && fuzz_write_seed(dir, "empty.tlvl", empty.data());
}
#endif
