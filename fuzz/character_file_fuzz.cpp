// Fuzz target: the character mesh reader (THCM), and the render-chunk builder, the
// LOD block writer and reader over what it loads, weights included. Whatever the
// bytes, nothing may crash, read out of bounds, hang or leak; a file that loads has
// a one-tree skeleton and used weights that name its bones, and converts into a block
// that reads back. The seeds include characters exported by the skeletal modifier.
#include "fuzz/fuzz_support.h"

#include "grindworks/grind_mesh.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/ca/character.h"
#include "qsdk/geom/lod_mesh.h"
#include "qsdk/geom/mesh_bytes.h"
#include "qsdk/os/os.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

struct fatal_box : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void throw_fatal(const char* text)
{
    throw fatal_box(text);
}

void check_skeleton(const base_character* c, const character_mesh& mesh)
{
    if (c->num_bones < 1 || c->num_bones > CHARACTER_MAX_BONES || c->root_bone < 0)
        std::abort();
    for (int i = 0; i < mesh.num_weights; i++) {
        const vertex_bone_weights& w = mesh.weights[i];
        for (int k = 0; k < CHARACTER_INFLUENCES && w.weights[k] != 0; k++) {
            if (w.bones[k] >= c->num_bones)
                std::abort();
        }
    }
}

void convert_and_read_back(const character_mesh& mesh)
{
    std::vector<uint8_t> weights(8 * static_cast<size_t>(mesh.num_weights));
    for (int v = 0; v < mesh.num_weights; v++) {
        for (int k = 0; k < 4; k++) {
            weights[8 * static_cast<size_t>(v) + k] = mesh.weights[v].weights[k];
            weights[8 * static_cast<size_t>(v) + 4 + k] = mesh.weights[v].bones[k];
        }
    }
    grind_set_model_mesh(mesh.file.get());
    grind_set_source_weights(weights.data(), mesh.num_weights);
    lod_level* level = grind_chunk_submesh(mesh.sub, GRIND_FACE_LIMIT, true, true, false);
    grind_set_source_weights(nullptr, 0);
    grind_set_model_mesh(nullptr);
    if (!level)
        return;
    lod_mesh lod;
    lod.levels[0] = level;
    lod.num_levels = 1;
    mesh_byte_writer out;
    if (lod_mesh_write(&lod, &out) == 0) {
        mesh_byte_reader in(out.data().data(), out.size());
        lod_mesh* back = lod_mesh_read(in);
        if (!back || in.remaining() != 0)
            std::abort();
        lod_mesh_free(back);
    }
    lod_level_free(level);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int runs = 0;
    if (runs == 0) {
        os_set_fatal_error_hook(throw_fatal);
        if (!std::freopen("/dev/null", "w", stdout))
            std::abort();
    }
    if (runs++ % 2000 == 0) {
        bm_close();
        bm_init();
    }
    base_character* c = character_slot(0);
    c->reset();
    try {
        character_mesh& mesh = c->lod_meshes[0];
        if (mesh.read_bytes(c, "fuzz.qcm", data, size)) {
            check_skeleton(c, mesh);
            convert_and_read_back(mesh);
        }
    } catch (const fatal_box&) {
        // an empty texture name or a face that repeats a vertex: the error box
    }
    grind_set_source_weights(nullptr, 0);
    grind_set_model_mesh(nullptr);
    c->reset();
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
#include "tests/skinwright/skin_sample.h"
#include "tests/support/qcm_writer.h"

bool tarn_fuzz_write_seeds(const std::string& dir)
{
    qcm::character two = qcm::tube("guard", 4, 1, "guard.tga", "belt.tga", true);
    qcm::character low = qcm::tube("guard_b", 6, 3, "guard.tga", "", false);
    low.bones[2].parent = 0;
    low.bones[5].parent = 3;
    qcm::character open = two;
    open.end_section = false;
    open.extra_sections.push_back({ 0x41424344u, { 1, 2, 3 }, 0 });
    skin_sample::character tube = skin_sample::build(4, 5, 3, 10);
    std::vector<uint8_t> exported = skin_sample::qcm_bytes(tube);
    skin_sample::character chain = skin_sample::build(9, 3, 8, 10);
    std::vector<uint8_t> exported_chain = skin_sample::qcm_bytes(chain);
    return !exported.empty() && !exported_chain.empty() && fuzz_write_seed(dir, "exported.qcm", exported) &&
           fuzz_write_seed(dir, "exported_chain.qcm", exported_chain) &&
           fuzz_write_seed(dir, "guard.qcm", qcm::write_character(two)) &&
           fuzz_write_seed(dir, "guard_b.qcm", qcm::write_character(low)) &&
           fuzz_write_seed(dir, "open.qcm", qcm::write_character(open));
}
#endif
