// Character drawing on the software device: a posed character drawn skinned triangle
// by triangle covers the pixels of the same mesh skinned on the processor by the
// engine and drawn as plain world polygons, and not those of its rest pose; and
// tarnview draws a character along a motion file. The converted character's render
// block, skinned by the mesh renderer, covers the same pixels too.
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/ca/character.h"
#include "qsdk/geom/lod_mesh.h"
#include "qsdk/geom/mesh.h"
#include "qsdk/geom/mesh_bytes.h"
#include "qsdk/geom/mesh_format.h"
#include "qsdk/geom/qmesh.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "tests/ca/tha_writer.h"
#include "tests/gr/gr_body.h"
#include "tests/gr/gr_scene.h"
#include "tests/support/qcm_writer.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int W = 96, H = 96;

// The tube's rest pose along +y, with bone 4 turning a quarter round z over the
// motion's second.
tha::motion_desc bend_motion(int bones)
{
    tha::motion_desc m = gr_body::upright(bones, 4800);
    tha::rotation_key straight, bent;
    bent.time = 4800;
    bent.q[2] = std::sin(0.7853982f);
    bent.q[3] = std::cos(0.7853982f);
    m.tracks[4].rotations = { straight, bent };
    return m;
}

void write_rig(const tarn::scratch_dir& dir)
{
    tarn::write_file(dir / "rig.qcm", qcm::write_character(qcm::tube("rig", 8, 1, "rig.tga", "rig.tga", true)));
    tarn::write_file(dir / "rig.tga", q3d::write_tga(8, 8, false, 255, 255, 255, 255));
    tarn::write_file(dir / "bend.tha", tha::write_motion(bend_motion(8)));
}

std::vector<bool> mask()
{
    std::vector<uint8_t> raw(W * H * 4);
    EXPECT_EQ(gr_read_screen(0, 0, W, H, raw.data()), BM_FORMAT_32BIT);
    std::vector<bool> out(W * H);
    for (int i = 0; i < W * H; i++)
        out[i] = raw[4 * i] > 128;
    return out;
}

int differing(const std::vector<bool>& a, const std::vector<bool>& b)
{
    int n = 0;
    for (size_t i = 0; i < a.size(); i++)
        n += a[i] != b[i] ? 1 : 0;
    return n;
}

int covered(const std::vector<bool>& a)
{
    int n = 0;
    for (bool b : a)
        n += b ? 1 : 0;
    return n;
}

// Clears the screen and looks at the tube's middle from 12 units in front of it.
void clear_view()
{
    static const matrix view{ { -1, 0, 0 }, { 0, 1, 0 }, { 0, 0, -1 } };
    static const vector eye(0.0f, 3.5f, 12.0f);
    gr_set_draw_color(0, 0, 0, 255);
    gr_clear_screen();
    gr_setup_view(&view, &eye, 60.0f, true, true);
}

// The submesh's faces at these positions drawn as plain white world polygons: what
// they cover.
std::vector<bool> draw_plain(const submesh* sub, const vector* positions)
{
    clear_view();
    for (int f = 0; f < sub->num_faces; f++) {
        const mesh_face& face = sub->faces[f];
        vector p[3] = { positions[face.vertex[0]], positions[face.vertex[1]], positions[face.vertex[2]] };
        const float uv[6] = {};
        gr_draw_poly_3d(-1, 3, p, uv, gr_mode(0, 0, 0, 0, 0, 0), &static_cast<const color&>(color(255, 255, 255, 255)));
    }
    return mask();
}

// What was drawn has the outline of the pose as the engine skins it on the processor
// (edges may round apart by a pixel), and not that of the rest pose. Answers what the
// processor-skinned pose covers.
std::vector<bool> expect_outline_of_the_pose(const std::vector<bool>& drawn, character_instance* instance)
{
    const character_mesh* mesh = &instance->base->lod_meshes[0];
    const submesh* sub = mesh->get_submesh();
    std::vector<vector> skinned(static_cast<size_t>(sub->num_vertices));
    instance->skin_mesh(skinned.data(), mesh);
    std::vector<bool> reference = draw_plain(sub, skinned.data());
    std::vector<bool> rest = draw_plain(sub, sub->vertices);
    EXPECT_GT(covered(reference), 200);
    EXPECT_LT(differing(drawn, reference), covered(reference) / 20);
    EXPECT_GT(differing(drawn, rest), covered(reference) / 5);
    return reference;
}

TEST(GrCharacter, SkinnedSilhouetteMatchesTheProcessorSkinnedMesh)
{
    tarn::scratch_dir dir;
    dir.enter();
    write_rig(dir);
    ASSERT_GE(gr_scene::start(W, H, ".qcm .tha .tga"), 0);
    character_system_start();

    qmesh* h = qmesh_create_character("rig.qcm", -1, true);
    ASSERT_NE(h, nullptr);
    auto* instance = static_cast<character_instance*>(qmesh_get_character_instance(h));
    ASSERT_NE(instance, nullptr);
    int motion = instance->base->add_motion("bend", 1);
    ASSERT_GE(motion, 0);
    ASSERT_GE(instance->set_motion_weight(motion, 1.0f), 0);
    instance->update(0.75f);

    clear_view();
    gr_character_params params;
    params.flags = GR_CHARACTER_FIXED_COLOUR;
    gr_direct3d_render_character(instance, instance->base, &zero_vector, &identity_matrix, &params);
    expect_outline_of_the_pose(mask(), instance);

    qmesh_free_all_handles();
    qmesh_free_everything();
    character_system_shutdown();
    gr_scene::stop();
}

// The converted render block drawn through the mesh renderer's skinned path in a
// pose covers what the engine's processor skinning of the source mesh covers, and
// differs from the rest pose.
TEST(GrCharacter, SkinnedRenderBlockMatchesTheProcessorSkinnedMesh)
{
    tarn::scratch_dir dir;
    dir.enter();
    write_rig(dir);
    tarn::run_result r = tarn::run(tarn::program_path("grindlor"), { "rig.qcm" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_GE(gr_scene::start(W, H, ".qcm .tha .tga"), 0);
    character_system_start();

    lod_mesh* lod = gr_scene::read_render_block(dir / "rig.q3c", MESH_ID_THCM);
    ASSERT_NE(lod, nullptr);
    qmesh* h = qmesh_create_character("rig.qcm", -1, true);
    ASSERT_NE(h, nullptr);
    auto* instance = static_cast<character_instance*>(qmesh_get_character_instance(h));
    ASSERT_NE(instance, nullptr);
    int motion = instance->base->add_motion("bend", 1);
    ASSERT_GE(motion, 0);
    ASSERT_GE(instance->set_motion_weight(motion, 1.0f), 0);
    instance->update(0.75f);

    clear_view();
    int32_t textures[256];
    std::fill(std::begin(textures), std::end(textures), bm_load("rig.tga"));
    mesh_render_info info;
    info.flags = MESH_RENDER_FLAT | MESH_RENDER_KEEP_COLOR;
    info.colour = color(255, 255, 255, 255);
    info.textures = textures;
    gr_direct3d_render_lod_mesh(lod, &zero_vector, &identity_matrix, instance, &info);
    const std::vector<bool> reference = expect_outline_of_the_pose(mask(), instance);

    // Lit and textured (the chunk's own word): the same outline.
    clear_view();
    mesh_render_info lit;
    lit.textures = textures;
    lit.flags = MESH_RENDER_KEEP_AMBIENT;
    lit.ambient_r = lit.ambient_g = lit.ambient_b = 255;
    gr_direct3d_render_lod_mesh(lod, &zero_vector, &identity_matrix, instance, &lit);
    std::vector<bool> lit_mask = mask();
    EXPECT_LT(differing(lit_mask, reference), covered(reference) / 20);

    lod_mesh_free(lod);
    qmesh_free_all_handles();
    qmesh_free_everything();
    character_system_shutdown();
    gr_scene::stop();
}

TEST(Tarnview, DrawsACharacterAlongAMotion)
{
    tarn::scratch_dir dir;
    write_rig(dir);
    std::vector<std::string> sizes;
    for (const char* t : { "0.1", "1.0" }) {
        tarn::run_result r = tarn::run(tarn::program_path("tarnview"),
                                       { "rig.qcm", "--motion", "bend.tha", "--time", t, "--size", "64x64",
                                         "--distance", "12", "--shot", std::string("pose") + t + ".tga" },
                                       dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        sizes.push_back(tarn::read_file(dir / (std::string("pose") + t + ".tga")));
    }
    EXPECT_NE(sizes[0], sizes[1]);  // another pose, another picture
    tarn::run_result r = tarn::run(tarn::program_path("tarnview"),
                                   { "rig.qcm", "--motion", "missing.tha", "--shot", "x.tga" }, dir.path());
    EXPECT_EQ(r.exit_code, 1);
}

} // namespace
