// Fuzz target: the level-geometry chunk reader at the version the first byte picks
// (40 to 295). Whatever the bytes, nothing may crash, hang, read out of bounds or
// leak pool records; a chunk that loads saves, reloads at the newest version and
// saves again to the same bytes.
#include "fuzz/fuzz_support.h"

#include "g_solid/g_solid.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/os/os.h"
#include "qsdk/qfile/qfile.h"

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

g_solid* load(const uint8_t* data, size_t size, int version)
{
    typed_stream s;
    s.attach_memory(data, static_cast<int>(size), "fuzz");
    s.set_version(version);
    return g_solid_load(&s, nullptr);
}

}  // namespace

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
    if (size < 1 || size > (1 << 24))
        return 0;
    const g_pool_counts baseline = g_pool_in_use();
    int version = 40 + data[0];
    g_solid* s = nullptr;
    try {
        s = load(data + 1, size - 1, version);
    } catch (const fatal_box&) {
        // the bitmap manager's box for a PCX texture that cannot be read
    }
    if (s) {
        std::vector<uint8_t> first;
        g_solid_save(&first, s, false);
        delete s;
        g_solid* again = load(first.data(), first.size(), G_SOLID_FILE_VERSION);
        if (!again)
            std::abort();  // the writer's own chunk must read back
        std::vector<uint8_t> second;
        g_solid_save(&second, again, false);
        delete again;
        if (first != second)
            std::abort();
    }
    if (!(g_pool_in_use() == baseline))
        std::abort();
    g_lightmap_free_pages();
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
#include "g_solid/g_csg.h"
#include "tests/g_solid/g_csg_util.h"

bool tarn_fuzz_write_seeds(const std::string& dir)
{
    bool ok = true;
    for (int v : { 60, 100, 120, 128, 180, 181, 200 }) {
        std::vector<uint8_t> seed{ static_cast<uint8_t>(v - 40) };
        std::vector<uint8_t> chunk = gt::write_chunk(gt::sample_level(), v);
        seed.insert(seed.end(), chunk.begin(), chunk.end());
        ok = ok && fuzz_write_seed(dir, "level_v" + std::to_string(v) + ".bin", seed);
    }
    // Levels built by the CSG machine: cut faces, shared edge vertices, many corners.
    g_csg_set_placeholder_lightmaps(0);
    for (int ops : { 3, 7 }) {
        g_solid* level = gt::csg_sample_level(ops);
        std::vector<uint8_t> seed{ static_cast<uint8_t>(G_SOLID_FILE_VERSION - 40) };
        g_solid_save(&seed, level, true);
        delete level;
        ok = ok && fuzz_write_seed(dir, "csg_" + std::to_string(ops) + ".bin", seed);
    }
    g_csg_set_placeholder_lightmaps(1);
    g_lightmap_free_pages();
    return ok;
}
#endif
