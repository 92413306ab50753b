// Fuzz target: drawing any LOD block that the reader accepts, from two views and with
// the clipping, guard-band and single-mode roads of the mesh renderer. Nothing may
// crash, read out of bounds, or break the graphics device's contract.
#include "fuzz/fuzz_support.h"

#include "qsdk/bmpman/bmpman.h"
#include "qsdk/geom/lod_mesh.h"
#include "qsdk/geom/mesh_bytes.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "qsdk/os/os.h"
#include "qsdk/qfile/qfile.h"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace {

struct fatal_box : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void throw_fatal(const char* text)
{
    throw fatal_box(text);
}

void start_renderer()
{
    char cwd[1024];
    if (!getcwd(cwd, sizeof cwd))
        std::abort();
    file_init(cwd, false);
    bm_init();
    gr_direct3d_install();
    gr_init(96, 64, 32, GR_DIRECT3D_REQUEST, GR_FULL_SCREEN, nullptr, 0, 0, -1, -1);
    // The device's textures belong to the renderer until it shuts down: bring it down
    // before the leak check at exit.
    std::atexit([] {
        gr_shutdown();
        bm_close();
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int runs = 0;
    if (runs == 0) {
        os_set_fatal_error_hook(throw_fatal);
        start_renderer();
    }
    // placeholder bitmaps for the names in the inputs fill the table: start over now
    // and then
    if (++runs % 1000 == 0) {
        gr_release_textures(true);
        bm_close();
        bm_init();
    }
    mesh_byte_reader in(data, size);
    lod_mesh* lod = nullptr;
    try {
        lod = lod_mesh_read(in);
    } catch (const fatal_box&) {
        return 0;
    }
    if (!lod)
        return 0;
    static const uint32_t flags[] = { 0, MESH_RENDER_CROSSES_VIEW, MESH_RENDER_FLAT, MESH_RENDER_GLOW };
    matrix view;
    for (int v = 0; v < 2; v++) {
        vector eye(v ? 0.5f : 3.0f, 1.0f, v ? -0.2f : -4.0f);
        view.set_from_direction(vector(0.0f, 0.0f, 0.0f) - eye);
        gr_setup_view(&view, &eye, 70.0f, true, true);
        for (uint32_t f : flags) {
            mesh_render_info info;
            info.flags = f;
            vector position(0.0f, 0.0f, 0.0f);
            matrix identity{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
            gr_direct3d_render_lod_mesh(lod, &position, &identity, &info);
        }
    }
    gr_present();
    lod_mesh_free(lod);
    if (d3d8_contract_errors() != 0) {
        std::fprintf(stderr, "%s\n", d3d8_last_contract_error().c_str());
        std::abort();
    }
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
#include "grindworks/grind_mesh.h"
#include "qsdk/geom/mesh.h"
#include "tests/support/q3d_writer.h"

#include <cstdio>

bool tarn_fuzz_write_seeds(const std::string& dir)
{
    bm_init();
    if (!std::freopen("/dev/null", "w", stdout))
        return false;
    q3d::model m;
    q3d::submesh_desc hull = q3d::grid("hull", "hull.tga", 3, 2, 0.0f, true);
    hull.lods = { { "hull_low", 20.0f } };
    m.submeshes.push_back(hull);
    m.submeshes.push_back(q3d::grid("hull_low", "hull.tga", 1, 1, 0.0f, false));
    m.submeshes.push_back(q3d::cube("crate", "crate.tga", {}, 1.0f, true));
    std::vector<uint8_t> bytes = q3d::write_model(m);
    mesh_file mesh;
    if (mesh.read_bytes("seed.q3d", bytes.data(), bytes.size()) != 0)
        return false;
    for (int i = 0; i < mesh.num_lod_lists; i++) {
        lod_mesh lod;
        for (int j = 0; j < mesh.lod_lists[i].num_levels; j++)
            lod.levels[lod.num_levels++] = grind_chunk_lod(&mesh, GRIND_FACE_LIMIT, j, false, i, true);
        mesh_byte_writer out;
        bool ok = lod_mesh_write(&lod, &out) == 0 && fuzz_write_seed(dir, "block" + std::to_string(i) + ".lod", out.data());
        for (int j = 0; j < lod.num_levels; j++)
            lod_level_free(lod.levels[j]);
        if (!ok)
            return false;
    }
    return true;
}
#endif
