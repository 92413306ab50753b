// Fuzz target: the static mesh reader, and the render-chunk builder, the LOD block
// writer and reader over what it loads. Whatever the bytes, nothing may crash, read
// out of bounds or leak; a file that loads either converts into a block that reads
// back, or is refused by the builder with its message.
#include "fuzz/fuzz_support.h"

#include "grindworks/grind_mesh.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/geom/lod_mesh.h"
#include "qsdk/geom/mesh.h"
#include "qsdk/geom/mesh_bytes.h"
#include "qsdk/os/os.h"

#include <cstdio>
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

void convert_and_read_back(const mesh_file& mesh)
{
    for (int i = 0; i < mesh.num_lod_lists; i++) {
        // the levels built so far are freed however the builder stops, the error box
        // included
        struct built_levels {
            lod_mesh lod;
            ~built_levels()
            {
                for (int j = 0; j < lod.num_levels; j++)
                    lod_level_free(lod.levels[j]);
            }
        } built;
        lod_mesh& lod = built.lod;
        for (int j = 0; j < mesh.lod_lists[i].num_levels; j++) {
            lod_level* level = grind_chunk_lod(&mesh, GRIND_FACE_LIMIT, j, j == 1, i, j != 2);
            if (!level)
                break;
            lod.levels[lod.num_levels++] = level;
        }
        mesh_byte_writer out;
        if (lod.num_levels > 0 && lod_mesh_write(&lod, &out) == 0) {
            mesh_byte_reader in(out.data().data(), out.size());
            lod_mesh* back = lod_mesh_read(in);
            // the converter's own blocks always read back
            if (!back || in.remaining() != 0)
                std::abort();
            lod_mesh_free(back);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int runs = 0;
    if (runs == 0) {
        os_set_fatal_error_hook(throw_fatal);
        // the builder reports on the console; that is not what is tested here
        if (!std::freopen("/dev/null", "w", stdout))
            std::abort();
    }
    // placeholder bitmaps for the names in the inputs fill the table: start over now
    // and then
    if (runs++ % 2000 == 0) {
        bm_close();
        bm_init();
    }
    try {
        mesh_file mesh;
        if (mesh.read_bytes("fuzz.q3d", data, size) == 0) {
            vector c, lo, hi;
            float r;
            mesh.get_bounding_sphere(&c, &r);
            mesh.get_bounding_box(&lo, &hi);
            mesh.find_dummy("d");
            convert_and_read_back(mesh);
        }
    } catch (const fatal_box&) {
        // an empty texture name or a face that repeats a vertex: the error box
    }
    grind_set_model_mesh(nullptr);
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
#include "tests/support/q3d_writer.h"

bool tarn_fuzz_write_seeds(const std::string& dir)
{
    q3d::model cube;
    cube.submeshes.push_back(q3d::cube("crate", "crate.tga", {}, 2.0f, true));
    q3d::model levels;
    q3d::submesh_desc hull = q3d::grid("hull", "hull.tga", 3, 2, 0.0f, true);
    hull.lods = { { "hull_med", 10.0f }, { "hull_low", 30.0f } };
    q3d::material_desc glow;
    glow.texture = "glow.tga";
    glow.reflection = "sky.tga";
    glow.flags = 3;
    hull.materials.push_back(glow);
    hull.faces[1].material = 1;
    levels.submeshes.push_back(hull);
    levels.submeshes.push_back(q3d::grid("hull_med", "hull.tga", 2, 1, 0.0f, false));
    levels.submeshes.push_back(q3d::grid("hull_low", "hull.tga", 1, 1, 0.0f, false));
    q3d::dummy_desc d;
    d.name = "door";
    levels.dummies.push_back(d);
    q3d::sphere_desc s;
    s.name = "body";
    s.radius = 3.0f;
    levels.spheres.push_back(s);
    levels.extra_sections.push_back({ 0x41424344u, { 1, 2, 3 }, 1 });
    q3d::model open = cube;
    open.end_section = false;
    return fuzz_write_seed(dir, "cube.q3d", q3d::write_model(cube)) &&
           fuzz_write_seed(dir, "levels.q3d", q3d::write_model(levels)) &&
           fuzz_write_seed(dir, "open.q3d", q3d::write_model(open));
}
#endif
