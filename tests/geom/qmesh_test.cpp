// Mesh handles over static meshes, effects and (through the operations table)
// characters: creation, playing, sub-objects, transforms, attachment, hiding,
// material override and release; the pool's limits and refusals.
#include "qsdk/geom/qmesh.h"
#include "qsdk/os/pool_switch.h"

#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/qfile/qfile.h"
#include "tests/geom/qfx_writer.h"
#include "tests/support/q3d_writer.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Gives each test its own scratch directory holding two effects and a textured static mesh, with
// the file system, bitmap manager, warp list and light slots started around it. TearDown releases
// whatever handles a test leaves behind, so tests need not free their own.
class handles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before _getcwd below, whose result becomes the root that file_init receives.
        dir.enter();
        qfx::effect fx = qfx::sample(0x40006);
        // a parent chain: dummy under the light, the light under the emitter
        fx.lights[0].parent = "emitter";
        // Puts the dummy two steps below the emitter, so a recursive call on the emitter reaches
        // it only by passing through the light.
        fx.dummies[0].parent = "light";
        tarn::write_file(dir / "fire.qfx", qfx::write(fx));
        // Same sample with its mesh elements and selection sets removed, for the queries that must
        // answer without any mesh to measure.
        qfx::effect bare = qfx::sample(0x40006);
        bare.meshes.clear();
        bare.sets.clear();
        tarn::write_file(dir / "bare.qfx", qfx::write(bare));
        q3d::model crate;
        crate.submeshes.push_back(q3d::cube("crate", "crate.tga", {}, 2.0f, false));
        q3d::sphere_desc s;
        s.name = "body";
        s.radius = 3.0f;
        crate.spheres.push_back(s);
        tarn::write_file(dir / "crate.q3d", q3d::write_model(crate));
        tarn::write_file(dir / "crate.tga", q3d::write_tga(4, 4, false, 1, 2, 3, 255));
        char cwd[1024];
        // A failure here ends SetUp and skips the test body, but gtest still calls TearDown.
        ASSERT_TRUE(_getcwd(cwd, sizeof(cwd)));
        file_init(cwd, false);
        file_add_path("", ".qfx .q3d .tga", 0);
        bm_init();
        space_warp_list_init();
        // Light slots are global; the effect test expects exactly one in use, so it has to start
        // from none.
        dynamic_light_free_all();
    }
    void TearDown() override
    {
        // Handles go before the resources they refer to, and the bitmap manager and file system
        // close after both.
        qmesh_free_all_handles();
        qmesh_free_everything();
        bm_close();
        file_shutdown();
        space_warp_list_shutdown();
    }
    tarn::scratch_dir dir;
};

// Fills the pool completely, then works with the one slot that is freed and taken again, so the
// expected free count moves only between 0 and 1.
TEST_F(handles, pool_exhaustion_and_refusals)
{
    std::vector<qmesh*> taken;
    for (int i = 0; i < QMESH_POOL_SIZE; i++) {
        // The last argument asks for no playing instance; the handles here only have to occupy
        // slots.
        qmesh* h = qmesh_create_effect("fire.qfx", -1, false);
        ASSERT_TRUE(h) << i;
        taken.push_back(h);
    }
    EXPECT_EQ(qmesh_create_effect("fire.qfx", -1, false), nullptr);  // overflow is off
    EXPECT_EQ(qmesh_get_pool_stats().free, 0);
    // An arbitrary handle from the middle; the index needs QMESH_POOL_SIZE to be above 500.
    qmesh* back = taken[500];
    EXPECT_TRUE(qmesh_free(back));
    EXPECT_FALSE(qmesh_free(back));  // a double free is refused
    EXPECT_EQ(qmesh_get_pool_stats().free, 1);
    // Only one slot is free, so the new handle must have the same address, even though it now
    // holds a static mesh instead of an effect.
    EXPECT_EQ(qmesh_create_static("crate.q3d", 1, -1), back);  // the freed handle again
    // A handle on the stack belongs to neither the pool nor the heap overflow, so freeing it is
    // refused and queries give their neutral answers, 0 and -1.
    qmesh foreign;
    EXPECT_FALSE(qmesh_free(&foreign));
    EXPECT_FALSE(qmesh_free(nullptr));
    EXPECT_EQ(qmesh_get_kind(&foreign), 0);
    EXPECT_EQ(qmesh_get_num_subobjects(&foreign), -1);
    os_pool_set_overflow_allowed(true);
    qmesh* extra = qmesh_create_effect("fire.qfx", -1, false);
    // Switched off before the assertion, since a failed ASSERT returns at once and TearDown does
    // not reset this switch.
    os_pool_set_overflow_allowed(false);
    ASSERT_TRUE(extra);
    // The pool was full again after the static mesh took the last slot, so this handle had to come
    // from the heap.
    EXPECT_EQ(qmesh_get_pool_stats().heap, 1);
    EXPECT_TRUE(qmesh_free(extra));
    // a failed load gives the handle back
    EXPECT_TRUE(qmesh_free(back));
    EXPECT_EQ(qmesh_create_static("missing.q3d", 1, -1), nullptr);
    // Still 1, as after the free above: the failed load did not keep a slot.
    EXPECT_EQ(qmesh_get_pool_stats().free, 1);
    // no character module installed: character handles are not made
    EXPECT_EQ(qmesh_create_character("guard.qcm", -1, true), nullptr);
}

TEST_F(handles, static_mesh_queries)
{
    qmesh* h = qmesh_create_static("crate.q3d", 1, -1);
    ASSERT_TRUE(h);
    EXPECT_EQ(qmesh_get_kind(h), QMESH_STATIC);
    EXPECT_STREQ(qmesh_get_name(h), "crate.q3d");
    ASSERT_TRUE(qmesh_get_mesh_file(h));
    EXPECT_EQ(qmesh_get_num_subobjects(h), 1);
    // Names match without regard to case; the submesh is stored as "crate".
    EXPECT_EQ(qmesh_find_subobject(h, "CRATE"), 0);
    EXPECT_STREQ(qmesh_get_subobject_parent_name(h, 0), "Scene Root");
    EXPECT_EQ(qmesh_get_num_cspheres(h), 1);
    EXPECT_EQ(qmesh_find_csphere(h, "body"), 0);
    vector c;
    float r;
    EXPECT_TRUE(qmesh_get_csphere(h, 0, &c, &r));
    EXPECT_FLOAT_EQ(r, 3.0f);
    // The model has one sphere, so index 1 is the first one out of range.
    EXPECT_FALSE(qmesh_get_csphere(h, 1, &c, &r));
    vector lo, hi;
    ASSERT_TRUE(qmesh_get_vertex_box(h, &lo, &hi));
    // Matches the size of 2.0 given to the cube in SetUp.
    EXPECT_FLOAT_EQ(hi.x - lo.x, 2.0f);
    int count = 0;
    material* m = qmesh_get_material_override(h, &count);
    ASSERT_EQ(count, 1);
    // Edits the handle's own copy of the material; the mesh file's material has to keep its 0
    // through the render below.
    m[0].additive = 1;
    qmesh_render(h, -1, &zero_vector, &identity_matrix, nullptr);
    EXPECT_EQ(qmesh_get_mesh_file(h)->submeshes[0].materials[0].additive, 0);  // swapped back
    EXPECT_TRUE(qmesh_is_loaded("CRATE.Q3D"));
    // Loading a file that is already loaded returns the same mesh_file, so handles share it.
    EXPECT_EQ(qmesh_load_mesh("crate.q3d", 1, -1), qmesh_get_mesh_file(h));
    EXPECT_TRUE(qmesh_free_with_resource(h));
    // One release empties the cache even though the file was requested twice, by the create and by
    // the load.
    EXPECT_EQ(mesh_cache_count(), 0);
    EXPECT_FALSE(qmesh_is_loaded("crate.q3d"));
}

TEST_F(handles, effect_play_subobjects_and_release)
{
    qmesh* h = qmesh_create_effect("fire.qfx", -1, true);
    ASSERT_TRUE(h);
    anim_fx* fx = qmesh_get_effect(h);
    ASSERT_TRUE(fx);
    // the sample's 4 meshes, 16 particle slots, 1 light, 1 dummy and 1 emitter
    EXPECT_EQ(qmesh_get_num_subobjects(h), 4 + 16 + 1 + 1 + 1);
    EXPECT_FLOAT_EQ(qmesh_get_length(h), 6.0f / 15.0f);
    EXPECT_EQ(qmesh_get_lod_count(h), 1);
    EXPECT_FALSE(qmesh_process(h, 0.1f, nullptr, nullptr));  // not started
    qmesh_play_once(h, 0, 1, 0);
    EXPECT_TRUE(qmesh_process(h, 1.0f / 15.0f, nullptr, nullptr));
    // One frame of the six has passed: 6/15 - 1/15 = 5/15 of a second. The tolerance allows for
    // float rounding.
    EXPECT_NEAR(qmesh_get_remaining_time(h), 5.0f / 15.0f, 1e-5f);
    int light = qmesh_find_subobject(h, "LIGHT");
    int dummy = qmesh_find_subobject(h, "dummy");
    int emitter = qmesh_get_num_subobjects(h) - 1;  // the emitter item comes last
    ASSERT_GE(light, 0);
    ASSERT_GE(dummy, 0);
    EXPECT_STREQ(qmesh_get_subobject_name(h, emitter), "emitter");
    EXPECT_STREQ(qmesh_get_subobject_parent_name(h, dummy), "light");
    EXPECT_TRUE(qmesh_get_subobject_save_parent(h, light));
    // An index out of range gives an empty string, not null, so the result can be compared
    // directly.
    EXPECT_STREQ(qmesh_get_subobject_name(h, 99999), "");
    EXPECT_FALSE(qmesh_collide(h, 0, nullptr, nullptr, nullptr, false));

    // recursive placing moves the children by the parent's step
    vector p0, p1;
    matrix o;
    // Both positions are read before the move, because the expected result is computed from them.
    ASSERT_TRUE(qmesh_get_prop_transform(h, &p0, &o, dummy));
    vector to(5, 0, 0);
    ASSERT_TRUE(qmesh_get_prop_transform(h, &p1, &o, emitter));
    qmesh_set_subobject_transform(h, emitter, &to, &identity_matrix, true);
    vector after;
    ASSERT_TRUE(qmesh_get_prop_transform(h, &after, &o, dummy));
    // The dummy shifts by the emitter's displacement and is not put at the target. With the
    // emitter at x = 1 and the dummy at x = 2, moving the emitter to 5 would take the dummy to 2 +
    // (5 - 1) = 6.
    EXPECT_FLOAT_EQ(after.x, p0.x + (to.x - p1.x));
    anim_fx_instance* inst = qmesh_get_effect_instance(h);
    EXPECT_TRUE(inst->lights[0].placement & FX_LIGHT_PLACED);

    // recursive hiding follows parent names; the light gives its slot back
    EXPECT_EQ(dynamic_light_count_used(), 1);
    qmesh_hide_subobject(h, emitter, true, true);
    EXPECT_TRUE(inst->emitters[0].placement & FX_PLACE_HIDDEN);
    EXPECT_TRUE(inst->lights[0].placement & FX_LIGHT_HIDDEN);
    EXPECT_TRUE(inst->dummies[0].placement & FX_DUMMY_HIDDEN);
    EXPECT_EQ(dynamic_light_count_used(), 0);
    qmesh_hide_subobject(h, emitter, false, true);
    EXPECT_FALSE(inst->dummies[0].placement & FX_DUMMY_HIDDEN);
    // Unhiding clears the flags but does not take a light slot back at once.
    EXPECT_EQ(inst->lights[0].slot, -1);

    // a mesh element attached to a static mesh's prop point follows it
    qmesh* crate = qmesh_create_static("crate.q3d", 1, -1);
    // Sub-object 0 is mesh element 0, as the checks on inst->meshes[0] show: meshes come first in
    // the numbering and the emitter last.
    qmesh_attach_subobject(h, 0, crate, 0);
    EXPECT_TRUE(inst->meshes[0].attach & FX_ATTACH_PROP);
    EXPECT_EQ(inst->meshes[0].attach_target, crate);

    int count = 0;
    material* m = qmesh_get_material_override(h, &count);
    ASSERT_EQ(count, fx->num_materials);
    // The opposite of the effect's own value of 1, so a render that left the override in place
    // would show in the check below.
    m[0].additive = 0;
    qmesh_render(h, -1, &zero_vector, &identity_matrix, nullptr);
    EXPECT_EQ(fx->materials[0].additive, 1);
    qmesh_disable_material_override(h);
    EXPECT_EQ(h->override_on, 0u);

    qmesh_stop(h);
    EXPECT_FLOAT_EQ(qmesh_get_remaining_time(h), 0.0f);
    qmesh_play_looping(h, 0, 1);
    // Ten seconds are 25 lengths of 0.4 s; a looping effect still reports that it is playing.
    EXPECT_TRUE(qmesh_process(h, 10.0f, nullptr, nullptr));
    EXPECT_TRUE(qmesh_free_with_resource(h));
    // The crate handle is still alive here, so this count does not include static meshes.
    EXPECT_EQ(anim_mesh_count(), 0);
}

// The light "a" and the dummy "b" name each other as parent. A recursive walk that did not
// remember where it had been would never return, so reaching the last check is itself part of the
// test.
TEST_F(handles, cycles_of_parent_names_end)
{
    qfx::effect fx = qfx::sample(0x40006);
    fx.lights[0].name = "a";
    fx.lights[0].parent = "b";
    fx.dummies[0].name = "b";
    fx.dummies[0].parent = "a";
    tarn::write_file(dir / "loop.qfx", qfx::write(fx));
    // Registers the path again now that loop.qfx exists; SetUp did so before it was written.
    file_add_path("", ".qfx .q3d .tga", 0);
    qmesh* h = qmesh_create_effect("loop.qfx", -1, true);
    ASSERT_TRUE(h);
    int a = qmesh_find_subobject(h, "a");
    vector to(1, 1, 1);
    qmesh_set_subobject_transform(h, a, &to, &identity_matrix, true);
    qmesh_hide_subobject(h, a, true, true);
    EXPECT_TRUE(qmesh_get_effect_instance(h)->dummies[0].placement & FX_DUMMY_HIDDEN);
}

TEST_F(handles, effect_without_instance_and_without_meshes)
{
    qmesh* h = qmesh_create_effect("bare.qfx", -1, false);
    ASSERT_TRUE(h);
    // The length comes from the effect itself and needs no instance, while processing does and
    // returns false.
    EXPECT_FLOAT_EQ(qmesh_get_length(h), 6.0f / 15.0f);
    EXPECT_FALSE(qmesh_process(h, 0.1f, nullptr, nullptr));
    vector c;
    float r;
    ASSERT_TRUE(qmesh_get_bounding_sphere(h, -1, &c, &r));
    // With no meshes to measure, the sphere has a radius of 25, and the box below spans the same
    // distance from the origin.
    EXPECT_FLOAT_EQ(r, 25.0f);
    vector lo, hi;
    ASSERT_TRUE(qmesh_get_box(h, -1, &lo, &hi));
    EXPECT_FLOAT_EQ(lo.y, -25.0f);
    EXPECT_EQ(qmesh_get_num_cspheres(h), 0);
    EXPECT_EQ(qmesh_find_csphere(h, "x"), -1);
}

// Characters reach the handles through the operations table.
int fake_base = 7, fake_instance = 9;
// The two fakes serve only as distinct addresses behind void pointers; their values are not read.
TEST_F(handles, character_kind_through_the_operations_table)
{
    qmesh_character_ops ops;
    ops.load = [](const char* name, int) -> void* { return std::strcmp(name, "guard.qcm") == 0 ? &fake_base : nullptr; };
    ops.create_instance = [](void*) -> void* { return &fake_instance; };
    ops.bone_count = [](void*) { return 12; };
    ops.root_bone = [](void*) { return 0; };
    // Static because the lambda below must stay without captures to convert to a plain function
    // pointer. It is set to zero separately, since a static keeps its value when the test is
    // repeated in one process.
    static int freed;
    freed = 0;
    ops.free_instance = [](void*) { freed++; };
    qmesh_set_character_ops(&ops);
    qmesh* h = qmesh_create_character("guard.qcm", -1, true);
    ASSERT_TRUE(h);
    EXPECT_EQ(qmesh_get_kind(h), QMESH_CHARACTER);
    EXPECT_EQ(qmesh_get_character_instance(h), &fake_instance);
    EXPECT_EQ(qmesh_get_num_subobjects(h), 12);
    EXPECT_EQ(qmesh_get_root_bone(h), 0);
    // The load operation returns null for this name, so no handle is made; the count of 1 below
    // also shows that no instance was freed for it.
    EXPECT_EQ(qmesh_create_character("other.qcm", -1, true), nullptr);
    EXPECT_TRUE(qmesh_free(h));
    EXPECT_EQ(freed, 1);
    // Comes after the free, which needs free_instance, and before ops goes out of scope. It also
    // restores the state without characters that the pool test relies on.
    qmesh_set_character_ops(nullptr);
}

// The level of a static submesh: by selector, or by distance on both sides of each
// switch distance (a distance must be exceeded; past the last, the first level).
TEST(qmesh_levels, choose_lod_by_selector_and_at_each_switch_distance)
{
    // This test does not use the fixture, so it starts the bitmap manager itself; the mesh is read
    // from memory and needs no files.
    bm_init();
    q3d::model m;
    q3d::submesh_desc hull = q3d::grid("hull", "hull.tga", 2, 2, 0.0f, false);
    // Lower levels are separate submeshes found by name, each with the distance at which it takes
    // over.
    hull.lods = { { "hull_med", 10.0f }, { "hull_low", 30.0f } };
    m.submeshes.push_back(hull);
    m.submeshes.push_back(q3d::grid("hull_med", "hull.tga", 1, 1, 0.0f, false));
    m.submeshes.push_back(q3d::grid("hull_low", "hull.tga", 1, 1, 0.0f, false));
    m.submeshes.push_back(q3d::grid("crate", "hull.tga", 1, 1, 0.0f, false));
    std::vector<uint8_t> bytes = q3d::write_model(m);
    mesh_file mesh;
    ASSERT_EQ(mesh.read_bytes("ship.q3d", bytes.data(), bytes.size()), 0);
    // Four submeshes make two lists: hull with its two lower levels, and crate alone.
    ASSERT_EQ(mesh.num_lod_lists, 2);
    const int ship = mesh.find_lod_list("hull"), crate = mesh.find_lod_list("crate");
    ASSERT_GE(ship, 0);
    ASSERT_GE(crate, 0);
    auto named = [](const submesh* s) { return s ? std::string(s->name) : std::string("none"); };
    // With selector -1 the distance decides: 9.99 gives hull, exactly 10.0 already gives hull_med,
    // 30.0 gives hull_low, and infinity returns to hull. Selectors 0, 1 and 2 name a level
    // whatever the distance, and -2 takes the last level. For the ship, 5 and -3 fall back to
    // distance, but 1 on the single-level crate gives null, as do list indices 7 and -1.
    struct case_ {
        int list, selector;
        float distance;
        const char* level;
    } cases[] = {
        { ship, -1, 0.0f, "hull" },       { ship, -1, 9.99f, "hull" },      { ship, -1, 10.0f, "hull_med" },
        { ship, -1, 29.99f, "hull_med" }, { ship, -1, 30.0f, "hull_low" },  { ship, -1, 1e30f, "hull_low" },
        { ship, -1, INFINITY, "hull" },   { ship, 5, 12.0f, "hull_med" },   { ship, -3, 31.0f, "hull_low" },
        { ship, -2, 0.0f, "hull_low" },   { ship, 0, 50.0f, "hull" },       { ship, 1, 0.0f, "hull_med" },
        { ship, 2, 0.0f, "hull_low" },    { crate, -1, 1e30f, "crate" },    { crate, -2, 0.0f, "crate" },
        { crate, 0, 0.0f, "crate" },      { crate, 1, 0.0f, "none" },       { 7, -1, 0.0f, "none" },
        { -1, 0, 0.0f, "none" },
    };
    for (const case_& c : cases)
        EXPECT_EQ(named(qmesh_choose_lod(&mesh, c.list, c.selector, c.distance)), c.level)
            << c.list << " " << c.selector << " at " << c.distance;
    EXPECT_EQ(qmesh_choose_lod(nullptr, 0, -1, 0.0f), nullptr);
    bm_close();
}

} // namespace
