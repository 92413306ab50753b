// Fuzz target: the level-geometry chunk reader at the version the first byte picks
// (40 to 295). Whatever the bytes, nothing may crash, hang, read out of bounds or
// leak pool records; a chunk that loads saves, reloads at the newest version and
// saves again to the same bytes.
#include "fuzz/fuzz_support.h"

#include "g_solid/g_decal.h"
#include "g_solid/g_light.h"
#include "g_solid/g_solid.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/os/os.h"
#include "qsdk/os/pool_switch.h"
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

// A small loaded level is lit with traced shadows from a light at its centre and
// takes a decal at its centre; neither may crash or leak, whatever its faces.
void light_and_mark(g_solid* s)
{
    int faces = 0;
    for (g_face* f = s->faces.first; f && faces < 300; f = g_solid_face_list::next(f))
        faces++;
    if (faces >= 300 || !s->box_min.is_valid() || !s->box_max.is_valid())
        return;
    vector centre = (s->box_min + s->box_max) * 0.5f;
    if (!centre.is_valid() || centre.length() > 1.0e6f)
        return;
    g_light_enable();
    g_light_reset_all();
    int light = g_light_create_point(&centre, 20.0f, 1.0f, 1, 1, 1, false, 1, 0);
    // Static lights reach the lightmaps while the overflow switch is on; lighting
    // takes no pool records.
    bool was = os_pool_set_overflow_allowed(true);
    s->light_surfaces(2, nullptr, nullptr);
    os_pool_set_overflow_allowed(was);
    g_light_release(light, false);
    g_decal_init();
    matrix m;
    m.set_from_fvec(vector(0, -1, 0));
    vector size(2, 2, 2);
    g_decal_create(s, nullptr, nullptr, &centre, &m, &size, -1, 255, 0, 0, 1.0f);
    g_decal_reset();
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
        light_and_mark(s);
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
    // Lit levels with decals: box rooms with quads inside, lightmaps laid out and lit
    // with traced shadows, decals on the floors, saved by the library's writer.
    g_light_enable();
    bool was = os_pool_set_overflow_allowed(true);
    g_lightmap_set_quality(1, 0);
    for (int k = 0; k < 2; k++) {
        g_light_reset_all();
        g_decal_init();
        g_solid* s = gt::build_box_level(2 + k, 3, 21 + static_cast<uint32_t>(k));
        s->build_lightmap_surfaces(1.0f, nullptr, nullptr);
        vector p(5, 8, 5);
        g_light_create_point(&p, 14.0f, 1.0f, 1, 0.9f, 0.8f, false, 1, 0);
        s->light_surfaces(2, nullptr, nullptr);
        matrix m;
        m.set_from_fvec(vector(0, -1, 0));
        vector pos(5, 0, 5), size(3, 3, 1);
        g_decal_create(s, s->rooms.at(0), nullptr, &pos, &m, &size, -1, 255, G_DECAL_KEEP_ORIENTATION, 0, 1.0f);
        std::vector<uint8_t> seed{ static_cast<uint8_t>(G_SOLID_FILE_VERSION - 40) };
        g_solid_save(&seed, s, false);
        ok = ok && fuzz_write_seed(dir, "lit_decals_" + std::to_string(k) + ".bin", seed);
        g_decal_reset();
        delete s;
        g_lightmap_free_pages();
    }
    os_pool_set_overflow_allowed(was);
    g_light_reset_all();
    return ok;
}
#endif
