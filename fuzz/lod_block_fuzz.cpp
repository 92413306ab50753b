// Fuzz target: the LOD render block reader. Whatever the bytes, nothing may crash,
// read out of bounds or leak; a block that reads has every array inside its data
// block, and writing it again gives a block that reads the same.
#include "fuzz/fuzz_support.h"

#include "qsdk/bmpman/bmpman.h"
#include "qsdk/geom/lod_mesh.h"
#include "qsdk/geom/mesh_bytes.h"

#include "qsdk/os/os.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

struct fatal_box : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void throw_fatal(const char* text)
{
    throw fatal_box(text);
}

// Touches every element that the accessors reach, so that AddressSanitizer sees any
// array that the reader let stand outside the block.
void walk(const lod_level* level)
{
    volatile float sink = 0.0f;
    for (int i = 0; i < level->num_chunks; i++) {
        lod_chunk c = lod_level_get_chunk(level, i);
        for (int v = 0; v < c.num_vertices; v++) {
            float u, w;
            lod_chunk_uv(level, c, v, &u, &w);
            sink = sink + lod_chunk_position(level, c, v).x + lod_chunk_normal(level, c, v).y + u + w;
            int back = lod_chunk_same_position(level, c, v);
            if (back > v)
                std::abort();
            if (c.weights) {
                uint8_t bytes[8];
                lod_chunk_weights(level, c, v, bytes);
                sink = sink + bytes[7];
            }
        }
        for (int f = 0; f < c.num_faces; f++) {
            lod_face face = lod_chunk_face(level, c, f);
            for (uint16_t v : face.vertex) {
                if (v >= c.num_vertices)
                    std::abort();
            }
            if (c.planes) {
                vector n;
                float d;
                lod_chunk_plane(level, c, f, &n, &d);
                sink = sink + d;
            }
        }
        if (c.source_map) {
            for (uint32_t s = 0; s < level->source_vertex_count; s++)
                sink = sink + lod_chunk_source_vertex(level, c, static_cast<int>(s));
        }
        if (c.texture >= level->num_textures)
            std::abort();
    }
    for (uint32_t p = 0; p < level->num_props; p++)
        sink = sink + lod_level_get_prop(level, static_cast<int>(p)).position.x;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int runs = 0;
    if (runs == 0)
        os_set_fatal_error_hook(throw_fatal);
    // placeholder bitmaps for the names in the inputs fill the table: start over now
    // and then
    if (runs++ % 2000 == 0) {
        bm_close();
        bm_init();
    }
    mesh_byte_reader in(data, size);
    lod_mesh* lod = nullptr;
    try {
        lod = lod_mesh_read(in);
    } catch (const fatal_box&) {
        // a texture name the bitmap manager cannot tell the kind of: the error box
        return 0;
    }
    if (!lod)
        return 0;
    for (int i = 0; i < lod->num_levels; i++)
        walk(lod->levels[i]);
    lod_mesh_find_prop(lod, "muzzle");
    mesh_byte_writer out;
    if (lod_mesh_write(lod, &out) == 0) {
        mesh_byte_reader again(out.data().data(), out.size());
        lod_mesh* back = lod_mesh_read(again);
        if (!back || again.remaining() != 0)
            std::abort();
        // the block read back is the same block: written once more, byte for byte
        if (back->num_levels != lod->num_levels)
            std::abort();
        mesh_byte_writer twice;
        if (lod_mesh_write(back, &twice) != 0 || twice.data() != out.data())
            std::abort();
        lod_mesh_free(back);
    }
    lod_mesh_free(lod);
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
#include "grindworks/grind_mesh.h"
#include "qsdk/geom/mesh.h"
#include "tests/support/q3d_writer.h"

#include <cstdio>

namespace {

// The blocks that the converter makes of a small model.
bool write_blocks(const std::string& dir, const std::string& stem, const q3d::model& m, bool with_map)
{
    std::vector<uint8_t> bytes = q3d::write_model(m);
    mesh_file mesh;
    if (mesh.read_bytes("seed.q3d", bytes.data(), bytes.size()) != 0)
        return false;
    for (int i = 0; i < mesh.num_lod_lists; i++) {
        lod_mesh lod;
        for (int j = 0; j < mesh.lod_lists[i].num_levels; j++)
            lod.levels[lod.num_levels++] = grind_chunk_lod(&mesh, GRIND_FACE_LIMIT, j, with_map, i, !with_map);
        mesh_byte_writer out;
        bool ok = lod_mesh_write(&lod, &out) == 0 &&
                  fuzz_write_seed(dir, stem + std::to_string(i) + ".lod", out.data());
        for (int j = 0; j < lod.num_levels; j++)
            lod_level_free(lod.levels[j]);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

bool tarn_fuzz_write_seeds(const std::string& dir)
{
    bm_init();
    if (!std::freopen("/dev/null", "w", stdout))
        return false;
    q3d::model m;
    q3d::submesh_desc hull = q3d::grid("hull", "hull.tga", 3, 2, 0.0f, true);
    hull.lods = { { "hull_low", 20.0f } };
    q3d::material_desc glow;
    glow.texture = "glow.tga";
    glow.reflection = "sky.tga";
    glow.reflection_strength = 200.0f;
    glow.flags = 2;
    hull.materials.push_back(glow);
    hull.faces[0].material = 1;
    m.submeshes.push_back(hull);
    m.submeshes.push_back(q3d::grid("hull_low", "hull.tga", 1, 1, 0.0f, false));
    m.submeshes.push_back(q3d::cube("crate", "crate.tga", {}, 1.0f, true));
    q3d::dummy_desc d;
    d.name = "muzzle";
    m.dummies.push_back(d);
    return write_blocks(dir, "planes", m, false) && write_blocks(dir, "map", m, true);
}
#endif
