// Characters through the mesh handles: the operations the character module installs
// at start-up, driven only through qmesh calls on a character written to disk.
#include "qsdk/ca/character.h"
#include "qsdk/geom/qmesh.h"

#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/qfile/qfile.h"
#include "tests/ca/tha_writer.h"
#include "tests/support/qcm_writer.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// A scratch folder holding the three-bone tube "guard" with its texture, a "rest"
// cycle (the bind pose) and a "turn" action (bone 0 turned a quarter about z), the
// file system rooted there and the character system started.
class character_handles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_.enter();
        tarn::write_file(dir_ / "guard.qcm", qcm::write_character(qcm::tube("guard", 3, 1, "skin.tga", "", false)));
        tarn::write_file(dir_ / "skin.tga", q3d::write_tga(4, 4, false, 10, 20, 30, 255));
        tha::motion_desc rest;
        rest.tracks.resize(3);
        for (int b = 1; b < 3; b++) {
            tha::position_key p;
            p.value[1] = p.in[1] = p.out[1] = 1.0f;
            rest.tracks[static_cast<size_t>(b)].positions.push_back(p);
        }
        tarn::write_file(dir_ / "rest.tha", tha::write_motion(rest));
        tha::motion_desc turn = rest;
        tha::rotation_key r;
        r.q[2] = std::sqrt(0.5f);
        r.q[3] = std::sqrt(0.5f);
        turn.tracks[0].rotations.push_back(r);
        tarn::write_file(dir_ / "turn.tha", tha::write_motion(turn));
        q3d::model crate;
        crate.submeshes.push_back(q3d::cube("crate", "skin.tga", {}, 2.0f, false));
        tarn::write_file(dir_ / "crate.q3d", q3d::write_model(crate));
        char cwd[1024];
        ASSERT_NE(_getcwd(cwd, sizeof(cwd)), nullptr);
        file_init(cwd, false);
        file_set_root_path_id(file_add_path("", ".qcm .q3d .tha .tga", 0));
        bm_init();
        character_system_start();
    }
    void TearDown() override
    {
        qmesh_free_all_handles();
        character_system_shutdown();
        mesh_free_all();
        bm_close();
        file_shutdown();
    }

    tarn::scratch_dir dir_;
};

struct box {
    vector min, max;
};

box vertex_box(qmesh* h)
{
    box b{};
    EXPECT_TRUE(qmesh_get_vertex_box(h, &b.min, &b.max));
    return b;
}

TEST_F(character_handles, a_character_handle_answers_from_its_files)
{
    qmesh* h = qmesh_create_character("guard.qcm", -1, true);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(qmesh_get_kind(h), QMESH_CHARACTER);
    EXPECT_NE(qmesh_get_character_instance(h), nullptr);
    EXPECT_EQ(qmesh_get_num_subobjects(h), 3);
    EXPECT_EQ(qmesh_get_root_bone(h), 0);
    EXPECT_EQ(qmesh_get_lod_count(h), 1);
    EXPECT_TRUE(qmesh_is_loaded("guard.qcm"));
    EXPECT_TRUE(qmesh_is_loaded("GUARD"));
    ASSERT_NE(qmesh_get_mesh_file(h), nullptr);
    // a second handle shares the loaded character
    qmesh* again = qmesh_create_character("guard", -1, false);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(qmesh_get_base(again), qmesh_get_base(h));
    EXPECT_EQ(qmesh_get_character_instance(again), nullptr);

    // a character that does not load gives no handle and keeps the program running
    int free_before = qmesh_get_pool_stats().free;
    EXPECT_EQ(qmesh_create_character("nobody.qcm", -1, true), nullptr);
    EXPECT_EQ(qmesh_get_pool_stats().free, free_before);

    EXPECT_TRUE(qmesh_free(again));
    EXPECT_TRUE(qmesh_free(h));
    EXPECT_FALSE(qmesh_free(h));
}

TEST_F(character_handles, playing_moves_the_bones_the_box_and_what_a_ray_hits)
{
    qmesh* h = qmesh_create_character("guard.qcm", -1, true);
    ASSERT_NE(h, nullptr);
    base_character* base = static_cast<base_character*>(qmesh_get_base(h));
    int rest = base->add_motion("rest", 1);
    int turn = base->add_motion("turn", 0);
    ASSERT_GE(rest, 0);
    ASSERT_GE(turn, 0);

    // the bind pose: the skinned box is the file's own
    qmesh_play_looping(h, rest, 1);
    EXPECT_TRUE(qmesh_process(h, 0.01f, &zero_vector, &identity_matrix));
    box b = vertex_box(h);
    const mesh_file* m = qmesh_get_mesh_file(h);
    vector lo = m->vertices[0], hi = m->vertices[0];
    for (uint32_t v = 0; v < m->pool_vertices; v++) {
        lo = vector(std::fmin(lo.x, m->vertices[v].x), std::fmin(lo.y, m->vertices[v].y),
            std::fmin(lo.z, m->vertices[v].z));
        hi = vector(std::fmax(hi.x, m->vertices[v].x), std::fmax(hi.y, m->vertices[v].y),
            std::fmax(hi.z, m->vertices[v].z));
    }
    EXPECT_TRUE(vector_nearly_equal(b.min, lo)) << b.min.x << " " << b.min.y << " " << b.min.z;
    EXPECT_TRUE(vector_nearly_equal(b.max, hi)) << b.max.x << " " << b.max.y << " " << b.max.z;

    vector p;
    matrix o;
    ASSERT_TRUE(qmesh_get_prop_transform(h, &p, &o, 2));
    EXPECT_TRUE(vector_nearly_equal(p, vector(0.0f, 2.0f, 0.0f)));
    EXPECT_TRUE(qmesh_get_prop_transform(h, &p, &o, 3)) << "the attach point after the bones";
    EXPECT_FALSE(qmesh_get_prop_transform(h, &p, &o, 3 + base->num_attach_points));
    EXPECT_FALSE(qmesh_get_prop_transform(h, &p, &o, -1));

    struct case_ {
        vector start, delta;
        float distance_before;
        bool reset, hit;
        float distance_after;
    } cases[] = {
        // toward the -z side from outside: 1.7 of 2 to go
        { { 0.0f, 0.5f, -2.0f }, { 0.0f, 0.0f, 2.0f }, 0.0f, true, true, 0.85f },
        // from inside outward: the side looks away
        { { 0.0f, 0.5f, 0.0f }, { 0.0f, 0.0f, -2.0f }, 0.0f, true, false, 1.0f },
        // a nearer hit already found is kept
        { { 0.0f, 0.5f, -2.0f }, { 0.0f, 0.0f, 2.0f }, 0.5f, false, false, 0.5f },
        // a farther one is replaced
        { { 0.0f, 0.5f, -2.0f }, { 0.0f, 0.0f, 2.0f }, 0.95f, false, true, 0.85f },
    };
    for (const case_& c : cases) {
        ray r(c.start, c.delta);
        float distance = c.distance_before;
        uint32_t hit = 0;
        EXPECT_EQ(qmesh_collide(h, -1, &r, &distance, &hit, c.reset), c.hit) << c.distance_before;
        EXPECT_NEAR(distance, c.distance_after, 1e-4f) << c.distance_before;
        EXPECT_EQ(hit, c.hit ? 1u : 0u) << c.distance_before;
    }

    // the turn held at its end lays the tube along x: the box turns with it and the
    // ray that hit the upright tube passes above it
    qmesh_stop_all(h);
    qmesh_process(h, 0.01f, &zero_vector, &identity_matrix);  // the stopped cycle goes
    qmesh_play_once(h, turn, 1, 1);
    qmesh_process(h, 2.0f, &zero_vector, &identity_matrix);
    b = vertex_box(h);
    EXPECT_GT(b.max.x - b.min.x, 2.5f);
    EXPECT_LT(b.max.y - b.min.y, 1.0f);
    ASSERT_TRUE(qmesh_get_prop_transform(h, &p, &o, 2));
    EXPECT_NEAR(std::fabs(p.x), 2.0f, 1e-3f);  // keys are stored compressed
    EXPECT_NEAR(p.y, 0.0f, 1e-3f);
    ray r(vector(0.0f, 1.5f, -2.0f), vector(0.0f, 0.0f, 2.0f));
    float distance = 0.0f;
    uint32_t hit = 0;
    EXPECT_FALSE(qmesh_collide(h, -1, &r, &distance, &hit, true));

    EXPECT_TRUE(qmesh_free(h));
}

TEST_F(character_handles, static_meshes_collide_through_the_installed_ray_test)
{
    qmesh* h = qmesh_create_static("crate.q3d", 1, -1);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(qmesh_get_mesh_file(h)->num_submeshes, 1);
    // from z = -5 toward +z over 10: the cube's near side at z = -1, 4 of the 10 away
    const float expect = 0.4f;
    struct case_ {
        int i;
        vector start, delta;
        bool hit;
        float distance;
    } cases[] = {
        { -1, { 0.0f, 0.0f, -5.0f }, { 0.0f, 0.0f, 10.0f }, true, expect },
        { 0, { 0.0f, 0.0f, -5.0f }, { 0.0f, 0.0f, 10.0f }, true, expect },
        { 1, { 0.0f, 0.0f, -5.0f }, { 0.0f, 0.0f, 10.0f }, false, 1.0f },  // no such submesh
        { -2, { 0.0f, 0.0f, -5.0f }, { 0.0f, 0.0f, 10.0f }, false, 1.0f },
        { -1, { 0.0f, 0.0f, -5.0f }, { 0.0f, 0.0f, -10.0f }, false, 1.0f },  // away from it
        { -1, { 0.0f, 5.0f, -5.0f }, { 0.0f, 0.0f, 10.0f }, false, 1.0f },   // above it
    };
    for (const case_& c : cases) {
        ray r(c.start, c.delta);
        float distance = 0.0f;
        uint32_t hit = 7;
        EXPECT_EQ(qmesh_collide(h, c.i, &r, &distance, &hit, true), c.hit) << c.i;
        EXPECT_NEAR(distance, c.distance, 1e-4f) << c.i;
        EXPECT_EQ(hit, c.hit ? 1u : 0u) << c.i;
    }
    // a nearer hit already found stays
    ray r(vector(0.0f, 0.0f, -5.0f), vector(0.0f, 0.0f, 10.0f));
    float distance = expect / 2.0f;
    uint32_t hit = 0;
    EXPECT_FALSE(qmesh_collide(h, -1, &r, &distance, &hit, false));
    EXPECT_FLOAT_EQ(distance, expect / 2.0f);
    EXPECT_TRUE(qmesh_free(h));
}

// A character whose levels differ: "wide" (sides at z = -0.3, switching at 10),
// "wide_b" (twice as wide, switching at 25) and "wide_c" (three times, no switch
// distance: the last level).
void write_wide_levels(const tarn::scratch_dir& dir)
{
    const char* names[3] = { "wide", "wide_b", "wide_c" };
    const float switch_at[3] = { 10.0f, 25.0f, -1.0f };
    for (int level = 0; level < 3; level++) {
        qcm::character c = qcm::tube(names[level], 3, 1, "skin.tga", "", false);
        for (q3d::vec3& v : c.submeshes[0].vertices) {
            v.x *= static_cast<float>(level + 1);
            v.z *= static_cast<float>(level + 1);
        }
        if (switch_at[level] > 0.0f)
            c.submeshes[0].lods.push_back({ "next", switch_at[level] });
        tarn::write_file(dir / (std::string(names[level]) + ".qcm"), qcm::write_character(c));
    }
    file_scan_path(file_get_root_path_id());  // the new files join the name index
}

// The level a character draws: by selector, or by distance against each level's
// switch distance, on both sides of every switch.
TEST_F(character_handles, character_level_by_selector_and_switch_distance)
{
    write_wide_levels(dir_);
    base_character* wide = character_load("wide", false);
    ASSERT_EQ(wide->num_lod_meshes, 3);
    base_character* guard = character_load("guard", false);
    ASSERT_EQ(guard->num_lod_meshes, 1);
    struct case_ {
        const base_character* character;
        int selector;
        float distance;
        int level;
    } cases[] = {
        { wide, -1, 0.0f, 0 },
        { wide, -1, 9.99f, 0 },
        { wide, -1, 10.0f, 1 },  // a switch distance must be exceeded
        { wide, -1, 24.99f, 1 },
        { wide, -1, 25.0f, 2 },
        { wide, -1, 1e30f, 2 },
        { wide, -1, INFINITY, 0 },  // past every switch distance
        { wide, 7, 12.0f, 1 },      // a selector outside -2..2 goes by distance
        { wide, -3, 30.0f, 2 },
        { wide, -2, 0.0f, 2 },
        { wide, 0, 30.0f, 0 },
        { wide, 1, 0.0f, 1 },
        { wide, 2, 0.0f, 2 },
        { guard, -1, 1e30f, 0 },  // one level
        { guard, -2, 0.0f, 0 },
        { guard, 1, 0.0f, -1 },   // no such level
        { nullptr, -1, 0.0f, -1 },
    };
    for (const case_& c : cases)
        EXPECT_EQ(qmesh_choose_character_lod(c.character, c.selector, c.distance), c.level)
            << c.selector << " at " << c.distance;
}

// A character's ray test takes its last level: the ray meets the widest tube's side.
TEST_F(character_handles, a_character_ray_test_takes_the_last_level)
{
    write_wide_levels(dir_);
    qmesh* h = qmesh_create_character("wide.qcm", -1, true);
    ASSERT_NE(h, nullptr);
    qmesh_process(h, 0.01f, &zero_vector, &identity_matrix);
    // from z = -2 over 2 toward +z: level 0's side at -0.3 (0.85), level 1's at -0.6
    // (0.7), level 2's at -0.9 (0.55)
    ray r(vector(0.0f, 0.5f, -2.0f), vector(0.0f, 0.0f, 2.0f));
    float distance = 0.0f;
    uint32_t hit = 0;
    EXPECT_TRUE(qmesh_collide(h, -1, &r, &distance, &hit, true));
    EXPECT_NEAR(distance, 0.55f, 1e-4f);
    EXPECT_TRUE(qmesh_free(h));
}

} // namespace
