// The effects exporter as the host runs it: the module loaded with dlopen, scenes
// built from scene text, DoExport, and every file walked chunk by chunk and read back
// by the engine's effect reader.
#include "platform/maxsdk/maxsdk.h"
#include "qsdk/geom/anim_fx.h"
#include "tests/effectwright/sample_effect.h"
#include "tests/support/plugin_suite.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include "tools/effectwright/effectwright.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <dlfcn.h>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace {


uint32_t u32_at(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Host position to game space, as the engine expects it.
vector game(const Point3& p)
{
    return { -p.x * 0.0254f, p.z * 0.0254f, -p.y * 0.0254f };
}

void expect_pools_consumed(const anim_fx& fx);

class IdentityViewForTest : public View {
public:
    Point2 ViewToScreen(Point3 p) override { return { p.x, p.y }; }
};

class effectwright : public tarn::plugin_suite {
protected:
    static void SetUpTestSuite() { load_plugin("effectwright.so"); }
    void SetUp() override
    {
        plugin_suite::SetUp();
        space_warp_list_init();
    }
    void TearDown() override
    {
        anim_mesh_free_all();
        space_warp_list_shutdown();
        plugin_suite::TearDown();
    }

    void scene(const std::string& text)
    {
        std::string error;
        ASSERT_TRUE(max_host::load_scene_text(text, nullptr, &error)) << error;
    }
    int run_export(const std::vector<int>& answers = {})
    {
        return export_scene(out_, answers);
    }
    std::vector<uint8_t> bytes() const { return file_bytes(out_); }
    std::vector<std::string> boxes() const { return box_texts(); }
    std::unique_ptr<anim_fx> load(const std::vector<uint8_t>& b)
    {
        auto fx = std::make_unique<anim_fx>();
        if (!fx->read_bytes("test.qfx", b.data(), b.size()))
            return nullptr;
        return fx;
    }
    // Exports the scene and reads the file back with every pool consumed; null, with
    // the failure recorded, when the export or the read fails.
    std::unique_ptr<anim_fx> export_and_load()
    {
        int result = run_export();
        EXPECT_EQ(result, 1) << ::testing::PrintToString(boxes());
        if (result != 1)
            return nullptr;
        auto fx = load(bytes());
        EXPECT_NE(fx, nullptr);
        if (fx)
            expect_pools_consumed(*fx);
        return fx;
    }

    tarn::scratch_dir dir_;
    std::string out_ = dir_ / "out.qfx";
};

// Chunk walk: lengths chain exactly to the end of the file, none is zero, and the
// chunks of each kind add up to the header's counts.
void walk_chunks(const std::vector<uint8_t>& b)
{
    ASSERT_GE(b.size(), 128u);
    ASSERT_EQ(std::memcmp(b.data(), "QSFX", 4), 0);
    EXPECT_EQ(u32_at(b, 4), 0x40006u);
    std::map<std::string, uint32_t> tags;
    size_t at = 128;
    while (at < b.size()) {
        ASSERT_LE(at + 8, b.size()) << "chunk head past the end at " << at;
        std::string tag(reinterpret_cast<const char*>(&b[at]), 4);
        uint32_t length = u32_at(b, at + 4);
        ASSERT_GT(length, 4u) << tag << " at " << at;
        ASSERT_LE(at + 4 + length, b.size()) << tag << " at " << at;
        tags[tag]++;
        at += 4 + length;
    }
    EXPECT_EQ(at, b.size());
    auto count = [&](int file_index) { return u32_at(b, 16 + 4 * static_cast<size_t>(file_index)); };
    EXPECT_EQ(count(0), tags["SFXO"] + tags["CHNE"]);
    EXPECT_EQ(count(1), tags["ALGT"]);
    EXPECT_EQ(count(2), tags["DMMY"]);
    EXPECT_EQ(count(3), tags["PART"]);
    EXPECT_EQ(count(4), tags["WARP"]);
    EXPECT_EQ(count(5), tags["CMRA"]);
    EXPECT_EQ(count(6), tags["SELS"]);
    EXPECT_EQ(count(7), tags["MATL"]);
    EXPECT_LE(tags["MMOD"], 1u);
}

// Every pool the header announces is taken whole by the chunks.
void expect_pools_consumed(const anim_fx& fx)
{
#define POOL(p) EXPECT_EQ(fx.p.used, fx.p.count) << #p
    POOL(map_blend);
    POOL(self_illumination);
    POOL(opacity);
    POOL(faces);
    POOL(material_refs);
    POOL(shading_vertices);
    POOL(face_refs);
    POOL(frames);
    POOL(uv_sets);
    POOL(transforms);
    POOL(key_sets);
    POOL(position_keys);
    POOL(rotation_keys);
    POOL(scale_keys);
    POOL(light_frames);
    POOL(dummy_frames);
    POOL(particle_frames);
    POOL(warp_frames);
    POOL(camera_frames);
    POOL(selection_members);
#undef POOL
}

const fx_mesh* mesh_named(const anim_fx& fx, const char* name)
{
    for (int i = 0; i < fx.num_meshes; i++)
        if (std::strcmp(fx.meshes[i].name, name) == 0)
            return &fx.meshes[i];
    return nullptr;
}

TEST_F(effectwright, sample_effect_walks_and_loads_with_every_pool_consumed)
{
    scene(fx_sample::scene);
    ASSERT_EQ(run_export(), 1) << ::testing::PrintToString(boxes());
    EXPECT_TRUE(boxes().empty()) << ::testing::PrintToString(boxes());
    std::vector<uint8_t> b = bytes();
    walk_chunks(b);
    EXPECT_EQ(u32_at(b, 8), 1u);    // rotate-placement
    EXPECT_EQ(u32_at(b, 12), 15u);  // 4800 ticks at 15 per second
    auto fx = load(b);
    ASSERT_NE(fx, nullptr);
    expect_pools_consumed(*fx);
    EXPECT_EQ(fx->num_meshes, 4);
    EXPECT_EQ(fx->num_lights, 1);
    EXPECT_EQ(fx->num_emitters, 1);
    EXPECT_EQ(fx->num_warps, 1);
    EXPECT_EQ(fx->num_cameras, 1);
    EXPECT_EQ(fx->num_dummies, 1);
    EXPECT_EQ(fx->num_materials, 4);
    ASSERT_NE(fx->modifier, nullptr);
    EXPECT_EQ(fx->modifier->material, 1);  // glow, second in the table (after flame)
    // a top-level node's parent reads as the scene root
    EXPECT_STREQ(fx->meshes[0].parent_name, "Scene Root");
}

// The morphing mesh: every decoded vertex of every sample lies within one quantum of
// the host's render mesh at that sample, converted to game space.
TEST_F(effectwright, morph_vertices_within_one_quantum_at_every_sample)
{
    scene(fx_sample::scene);
    auto fx = export_and_load();
    ASSERT_NE(fx, nullptr);
    const fx_mesh* m = mesh_named(*fx, "blob");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->num_frames, 16);
    ASSERT_EQ(m->num_vertices, 4);
    INode* node = GetCOREInterface()->GetINodeByName("blob");
    ASSERT_NE(node, nullptr);
    std::vector<int> source(4, -1);
    for (int k = 0; k < m->num_frames; k++) {
        TimeValue t = k * 320;
        IdentityViewForTest view;
        BOOL del = FALSE;
        std::unique_ptr<Mesh> host(node->GetObjectRef()->GetRenderMesh(t, node, view, del));
        const fx_frame& fr = m->frames[k];
        ASSERT_NE(fr.vertices, nullptr) << k;
        for (int i = 0; i < 4; i++) {
            vector v = fx_decompress_vertex(fr.vertices + 3 * i, fr.offset, fr.scale);
            if (k == 0) {
                for (int h = 0; h < 4; h++) {
                    vector e = game(host->verts[static_cast<size_t>(h)] * node->GetObjectTM(t));
                    if (std::fabs(e.x - v.x) <= fr.scale.x && std::fabs(e.y - v.y) <= fr.scale.y &&
                        std::fabs(e.z - v.z) <= fr.scale.z)
                        source[static_cast<size_t>(i)] = h;
                }
                ASSERT_GE(source[static_cast<size_t>(i)], 0) << "vertex " << i;
            }
            vector e = game(host->verts[static_cast<size_t>(source[static_cast<size_t>(i)])] * node->GetObjectTM(t));
            EXPECT_LE(std::fabs(e.x - v.x), fr.scale.x) << k << " " << i;
            EXPECT_LE(std::fabs(e.y - v.y), fr.scale.y) << k << " " << i;
            EXPECT_LE(std::fabs(e.z - v.z), fr.scale.z) << k << " " << i;
        }
    }
}

// The keyed box: the engine's key set puts the box where the host has its node at
// the key times and between them (the handles are the control points the host's
// Bezier uses); eases come back as 127ths of the host's 0..50.
TEST_F(effectwright, keyed_positions_follow_the_host)
{
    scene(fx_sample::scene);
    auto fx = export_and_load();
    ASSERT_NE(fx, nullptr);
    const fx_mesh* m = mesh_named(*fx, "spinner");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->has_keys());
    ASSERT_EQ(m->keys->num_position, 2);
    INode* node = GetCOREInterface()->GetINodeByName("spinner");
    for (TimeValue t : { 0, 1200, 2400, 4000, 4800 }) {
        vector e = game(node->GetNodeTM(t).GetTrans());
        vector v = m->keys->position_at(t);
        EXPECT_NEAR(v.x, e.x, 1e-4f) << t;
        EXPECT_NEAR(v.y, e.y, 1e-4f) << t;
        EXPECT_NEAR(v.z, e.z, 1e-4f) << t;
    }
    ASSERT_EQ(m->keys->num_rotation, 2);
    EXPECT_EQ(m->keys->rotation[1].ease_in, 63);
    EXPECT_EQ(m->keys->rotation[1].ease_out, 127);
}

TEST_F(effectwright, lights_warps_particles_and_selection_sets_come_back)
{
    scene(fx_sample::scene);
    auto fx = export_and_load();
    ASSERT_NE(fx, nullptr);
    const fx_light& l = fx->lights[0];
    ASSERT_EQ(l.num_frames, 16);
    EXPECT_FLOAT_EQ(l.frames[0].r, 1.0f);
    EXPECT_FLOAT_EQ(l.frames[0].g, 0.5f);
    EXPECT_FLOAT_EQ(l.frames[0].b, 0.2f);
    EXPECT_FLOAT_EQ(l.frames[0].attenuation_end, 200 * 0.0254f);
    EXPECT_FLOAT_EQ(l.frames[15].r, 0.2f);
    EXPECT_FLOAT_EQ(l.frames[15].b, 1.0f);
    EXPECT_FLOAT_EQ(l.frames[15].attenuation_end, 100 * 0.0254f);
    EXPECT_FLOAT_EQ(l.frames[15].intensity, 1.0f);

    const fx_space_warp& w = fx->warps[0];
    EXPECT_EQ(w.kind, FX_WARP_PLANAR);
    ASSERT_EQ(w.num_frames, 16);
    EXPECT_FLOAT_EQ(w.frames[3].strength, 0.0001f * (0.0254f * 4800.0f * 4800.0f));
    EXPECT_FLOAT_EQ(w.frames[3].decay, 0.5f / 0.0254f);
    EXPECT_FLOAT_EQ(w.frames[3].noise_strength, 0.25f * (0.0254f * 4800.0f * 4800.0f));
    EXPECT_FLOAT_EQ(w.frames[3].noise_frequency, 1.0f);
    EXPECT_FLOAT_EQ(w.frames[3].noise_scale, 2.0f);

    const fx_particle_emitter& e = fx->emitters[0];
    ASSERT_EQ(e.num_warps(), 1);
    EXPECT_EQ(e.warps[0], &fx->warps[0]);
    EXPECT_EQ(e.start_frame, 0);
    EXPECT_EQ(e.capacity, 50);

    // $fx: the flame, the sparks and the trail, each resolved to its element
    int sets = 0;
    for (int s = 0; s < fx->num_selection_sets; s++) {
        const fx_selection_set& set = fx->selection_sets[s];
        if (std::strcmp(set.name, "$fx") != 0)
            continue;
        sets++;
        ASSERT_EQ(set.num_members, 3);
        for (int i = 0; i < 3; i++)
            EXPECT_NE(set.members[i].element, nullptr) << i;
        EXPECT_EQ(set.members[1].kind, 1u);
        EXPECT_STREQ(set.members[1].element->name, "sparks");
    }
    EXPECT_EQ(sets, 1);
    EXPECT_EQ(fx->num_selection_sets, 1);  // "other" has no "$"
}

// A multi-material whose second slot is unusable: the face of the third slot names
// the third material's place in the object's list, which is the second id written.
TEST_F(effectwright, face_materials_name_their_place_in_the_written_list)
{
    scene(R"(
material a standard -
material bad standard checker
material c standard c.tga
material m multi a bad c
node tri
  object mesh
  vertex 0 0 0
  vertex 10 0 0
  vertex 0 10 0
  vertex 0 0 0
  face 0 1 2 matid 0
  face 0 2 1 matid 2
  face 0 3 1 matid 1
  material m
select tri
)");
    auto fx = export_and_load();
    ASSERT_NE(fx, nullptr);
    const fx_mesh& m = fx->meshes[0];
    ASSERT_EQ(m.num_materials, 2);
    ASSERT_EQ(m.num_faces, 3);
    EXPECT_EQ(m.faces[0].material, 0);
    EXPECT_EQ(m.faces[1].material, 1);
    EXPECT_EQ(m.faces[2].material, -1);
    for (int i = 0; i < m.num_faces; i++)
        EXPECT_FALSE(std::isnan(m.faces[i].normal.x)) << i;  // face 2 is degenerate
}

// A range that starts later than tick 0: every element counts its frames and key
// times from the range's start, the effect's frame 0.
TEST_F(effectwright, times_count_from_the_range_start)
{
    scene(R"(
range 480 4800
node box
  object box 10 10 10
  key position 480 0 0 0 out 0 0 0.01
  key position 4800 0 0 50
node lamp
  object light
  light at 480 omni 1 0 0 1 10
  light at 4800 omni 0 0 1 1 10
node marker
  object dummy
  key position 480 0 0 0
  key position 4800 0 100 0
node cam
  object camera
  key position 480 0 0 0
  key position 4800 0 100 0
select box lamp marker cam
)");
    auto fx = export_and_load();
    ASSERT_NE(fx, nullptr);
    const fx_mesh& m = fx->meshes[0];
    EXPECT_FLOAT_EQ(m.start_time, 0.0f);
    // real keys count from the range's start; the one key made for a track without
    // keys (rotation, scale) holds the start tick itself
    ASSERT_NE(m.keys, nullptr);
    ASSERT_EQ(m.keys->num_position, 2);
    EXPECT_EQ(m.keys->position[0].time, 0);
    EXPECT_EQ(m.keys->position[1].time, 4320);
    ASSERT_EQ(m.keys->num_rotation, 1);
    EXPECT_EQ(m.keys->rotation[0].time, 480);
    ASSERT_EQ(m.keys->num_scale, 1);
    EXPECT_EQ(m.keys->scale[0].time, 480);
    INode* box = GetCOREInterface()->GetINodeByName("box");
    for (TimeValue t : { 480, 1000, 3000, 4800 }) {
        vector e = game(box->GetNodeTM(t).GetTrans());
        vector v = m.keys->position_at(t - 480);
        EXPECT_NEAR(v.z, e.z, 1e-4f) << t;
        EXPECT_NEAR(v.y, e.y, 1e-4f) << t;
    }
    ASSERT_EQ(fx->lights[0].num_frames, 14);
    EXPECT_FLOAT_EQ(fx->lights[0].frames[0].r, 1.0f);
    INode* marker = GetCOREInterface()->GetINodeByName("marker");
    ASSERT_EQ(fx->dummies[0].num_frames(), 14);
    for (int i : { 0, 5, 13 }) {
        vector e = game(marker->GetNodeTM(480 + 320 * i).GetTrans());
        EXPECT_NEAR(fx->dummies[0].frames[i].position.z, e.z, 1e-5f) << i;
    }
    EXPECT_EQ(fx->cameras[0].first_frame, 0);
    EXPECT_EQ(fx->cameras[0].last_frame, 13);
}

// A facing card of 1 by 2 inches in the node's XY plane: width 2 inches, height 0,
// in every sample.
TEST_F(effectwright, facing_quad_sizes)
{
    scene(R"(
range 0 960
node card
  object mesh
  vertex 0 0 0
  vertex 1 0 0
  vertex 1 2 0
  vertex 0 2 0
  face 0 1 2
  face 0 2 3
  prop facing
  prop morph
select card
)");
    auto fx = export_and_load();
    ASSERT_NE(fx, nullptr);
    const fx_mesh& m = fx->meshes[0];
    ASSERT_EQ(m.num_frames, 4);
    for (int k = 0; k < m.num_frames; k++) {
        EXPECT_FLOAT_EQ(m.frames[k].width, 2.0f * 0.0254f) << k;
        EXPECT_FLOAT_EQ(m.frames[k].height, 0.0f) << k;
    }
}

// A track of 150 keys inside the range (more than a fixed scratch of 100 would
// hold): every key is written and the engine puts the node where the host has it.
TEST_F(effectwright, long_key_tracks_are_written_whole)
{
    std::string text = "range 0 24000\nnode box\n object box 1 1 1\n";
    for (int k = 0; k < 150; k++)
        text += " key position " + std::to_string(k * 160) + " " + std::to_string(k % 7) + " 0 " +
                std::to_string(k) + "\n";
    scene(text + "select box\n");
    auto fx = export_and_load();
    ASSERT_NE(fx, nullptr);
    const fx_mesh& m = fx->meshes[0];
    ASSERT_EQ(m.keys->num_position, 150);
    INode* box = GetCOREInterface()->GetINodeByName("box");
    for (TimeValue t : { 0, 160 * 99, 160 * 120, 160 * 149 }) {
        vector e = game(box->GetNodeTM(t).GetTrans());
        vector v = m.keys->position_at(t);
        EXPECT_NEAR(v.x, e.x, 1e-4f) << t;
        EXPECT_NEAR(v.y, e.y, 1e-4f) << t;
    }
}

// A track holds at most 65,535 keys inside the range, as the engine's effect reader
// keeps its count in 16 bits: a track of that many exports and loads whole, one more
// refuses the node with a message naming the track.
TEST_F(effectwright, key_tracks_at_and_one_past_what_the_engine_holds)
{
    struct case_ {
        const char* track;  // the key directive's kind and what follows its tick
        const char* name;   // in the message
    } tracks[] = { { "position %d 0 0", "translation" }, { "rotation 0 0 1 %d", "rotation" },
                   { "scale 1 1 %d", "scale" } };
    for (const case_& c : tracks)
        for (int keys : { 65535, 65536 }) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(keys));
            max_host::reset();
            // ticks 0 .. keys - 1 inside the range 0 .. 65535 (frames 0 to 409)
            std::string text = "range 0 65535\nnode box\n object box 1 1 1\n";
            char line[80];
            for (int k = 0; k < keys; k++) {
                // "<kind> <tick> <values>"
                char values[64];
                std::snprintf(values, sizeof(values), c.track, k % 90 + 1);
                const char* blank = std::strchr(values, ' ');
                std::snprintf(line, sizeof(line), " key %.*s %d%s\n", static_cast<int>(blank - values), values, k, blank);
                text += line;
            }
            scene(text + "select box\n");
            std::remove(out_.c_str());
            if (keys == 65536) {
                EXPECT_EQ(run_export(), 0);
                EXPECT_EQ(boxes(), (std::vector<std::string>{
                                       "Node Error!|box: Too many " + std::string(c.name) +
                                           " keys between frames 0 and 409! (65536, at most 65535)",
                                       "Node Error!|box: Failed to process.  Skipping object.",
                                       "Error!|No effect was exported: every selected node was refused." }));
                EXPECT_FALSE(tarn::file_exists(out_));
                continue;
            }
            auto fx = export_and_load();
            ASSERT_NE(fx, nullptr);
            const fx_key_set& k = *fx->meshes[0].keys;
            int n = c.name[0] == 't' ? k.num_position : c.name[0] == 'r' ? k.num_rotation : k.num_scale;
            EXPECT_EQ(n, 65535);
        }
}

// The reader takes at most 1,048,576 samples of mesh objects and chains in one file:
// the node that would take the effect past that is refused. A node sampled every
// tick over 0..R takes R + 1 samples, every n ticks R / n + 1 (cut): 786432 +
// 262144 (n = 3) at R = 786431 make 1048576; 699051 + 349526 (n = 2) at R = 699050
// make 1048577.
TEST_F(effectwright, samples_of_all_mesh_objects_at_and_one_past_what_the_engine_holds)
{
    struct case_ {
        int end;
        int fps_b;
        int frames_a, frames_b;
    } cases[] = { { 786431, 1600, 786432, 262144 }, { 699050, 2400, 699051, 349526 } };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.end);
        max_host::reset();
        scene("range 0 " + std::to_string(c.end) + "\nnode a\n object box 1 1 1\n prop fps = 4800\nnode b\n" +
              " object box 1 1 1\n prop fps = " + std::to_string(c.fps_b) + "\nselect a b\n");
        if (c.frames_a + c.frames_b <= (1 << 20)) {
            auto fx = export_and_load();
            ASSERT_NE(fx, nullptr);
            ASSERT_EQ(fx->num_meshes, 2);
            EXPECT_EQ(fx->meshes[0].num_frames, c.frames_a);
            EXPECT_EQ(fx->meshes[1].num_frames, c.frames_b);
            continue;
        }
        ASSERT_EQ(run_export(), 1);
        EXPECT_EQ(boxes(), (std::vector<std::string>{ "Node Error!|b: Too many samples in the effect: 1048577 (at most "
                                                      "1048576)!",
                                                      "Node Error!|b: Failed to process.  Skipping object." }));
        auto fx = load(bytes());
        ASSERT_NE(fx, nullptr);
        ASSERT_EQ(fx->num_meshes, 1);
        EXPECT_EQ(fx->meshes[0].num_frames, c.frames_a);
    }
}

bool finite(const vector& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Every float the engine took of a mesh element and of a dummy is finite.
void expect_finite(const anim_fx& fx)
{
    for (int i = 0; i < fx.num_meshes; i++) {
        const fx_mesh& m = fx.meshes[i];
        EXPECT_TRUE(finite(m.center) && std::isfinite(m.radius)) << m.name;
        EXPECT_TRUE(finite(m.base_position) && finite(m.base_scale)) << m.name;
        for (int f = 0; f < m.num_frames; f++)
            EXPECT_TRUE(finite(m.frames[f].offset) && finite(m.frames[f].scale) && std::isfinite(m.frames[f].width) &&
                        std::isfinite(m.frames[f].height))
                << m.name << " frame " << f;
        if (m.transforms && !m.has_keys()) {
            for (int f = 0; f < m.num_frames; f++)
                EXPECT_TRUE(finite(m.transforms[f].position) && finite(m.transforms[f].scale)) << m.name << " " << f;
        }
        if (m.keys) {
            for (int k = 0; k < m.keys->num_position; k++)
                EXPECT_TRUE(finite(m.keys->position[k].value) && finite(m.keys->position[k].in) &&
                            finite(m.keys->position[k].out))
                    << m.name;
            for (int k = 0; k < m.keys->num_scale; k++)
                EXPECT_TRUE(finite(m.keys->scale[k].value) && finite(m.keys->scale[k].in) &&
                            finite(m.keys->scale[k].out))
                    << m.name;
        }
    }
    for (int i = 0; i < fx.num_dummies; i++)
        for (int f = 0; f < fx.dummies[i].num_frames(); f++)
            EXPECT_TRUE(finite(fx.dummies[i].frames[f].position)) << fx.dummies[i].name;
}

// A node whose values overflow the file's floats (a size or position of 1e30 scaled
// by 1e30) is refused with a message, as the other limits are; everything it wrote
// is taken back, and the rest of the selection exports with finite values only.
TEST_F(effectwright, nodes_whose_values_overflow_are_refused)
{
    const std::string overflow = "Values overflow: a position, size or vertex of this object is beyond what an effect holds!";
    struct case_ {
        const char* what;
        const char* nodes;  // defines the node "big" (and what it needs)
        bool refused;
    } cases[] = {
        { "a box placed 1e30 out", "node big\n object box 10 10 10\n position 1e30 -1e30 1e30\n", false },
        { "a box scaled by 1e30 and placed 1e30 out",
          "node big\n object box 10 10 10\n scale 1e30 1e30 1e30\n position 1e30 0 0\n", true },
        { "vertices 1e30 apart in a node scaled by 1e30",
          "node big\n object mesh\n vertex 1e30 0 0\n vertex -1e30 0 0\n vertex 0 1e30 0\n face 0 1 2\n"
          " scale 1e30 1e30 1e30\n", true },
        { "a mesh below a parent scaled by 1e30",
          "node up\n object dummy\n scale 1e30 1e30 1e30\nnode big parent up\n object box 10 10 10\n"
          " scale 1e30 1e30 1e30\n position 0 0 1e30\n", true },
        { "a dummy placed 1e30 out below a parent scaled by 1e30",
          "node up\n object dummy\n scale 1e30 1e30 1e30\nnode big parent up\n object dummy\n position 1e30 1e30 1e30\n",
          true },
        { "a morph target 1e30 out in a node scaled by 1e30",
          "node big\n object morph\n vertex 0 0 0\n vertex 1 0 0\n vertex 0 1 0\n face 0 1 2\n"
          " morph_target 0 0 0 0 1 0 0 0 1 0\n morph_target 960 1e30 0 0 1 0 0 0 1 0\n prop morph\n"
          " scale 1e30 1e30 1e30\n", true },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        max_host::reset();
        std::remove(out_.c_str());
        scene(std::string("range 0 960\n") + c.nodes + "node mark\n object dummy\n position 1 2 3\nselect big mark\n");
        ASSERT_EQ(run_export(), 1) << ::testing::PrintToString(boxes());
        std::vector<std::string> got = boxes();
        if (c.refused) {
            EXPECT_EQ(got, (std::vector<std::string>{ "Node Error!|big: " + overflow,
                                                      "Node Error!|big: Failed to process.  Skipping object." }));
        } else {
            EXPECT_EQ(std::count(got.begin(), got.end(), "Node Error!|big: " + overflow), 0)
                << ::testing::PrintToString(got);
        }
        std::vector<uint8_t> b = bytes();
        walk_chunks(b);
        auto fx = load(b);
        ASSERT_NE(fx, nullptr);
        expect_finite(*fx);
        if (c.refused) {
            // only the marker is in the file
            EXPECT_EQ(fx->num_meshes, 0);
            ASSERT_EQ(fx->num_dummies, 1);
            EXPECT_STREQ(fx->dummies[0].name, "mark");
        }
    }
}

// The module's entry points and the exporter's answers.
TEST_F(effectwright, entry_points_and_descriptions)
{
    void* handle = dlopen(tarn::program_path("effectwright.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto class_desc = reinterpret_cast<ClassDesc* (*)(int)>(dlsym(handle, "LibClassDesc"));
    auto version = reinterpret_cast<ULONG (*)()>(dlsym(handle, "LibVersion"));
    ASSERT_NE(class_desc, nullptr);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(class_desc(1), nullptr);
    EXPECT_EQ(class_desc(-1), nullptr);
    ASSERT_NE(class_desc(0), nullptr);
    EXPECT_EQ(class_desc(0), class_desc(0));
    EXPECT_EQ(version(), 0x0FA00800u);
    ClassDesc* desc = class_desc(0);
    EXPECT_STREQ(desc->ClassName(), "QFX Effect Exp");
    EXPECT_STREQ(desc->Category(), "Quarrix Tools");
    EXPECT_EQ(desc->ClassID(), Class_ID(0x3356733C, 0x0D765BB8));
    std::unique_ptr<SceneExport> e(static_cast<SceneExport*>(desc->Create(FALSE)));
    EXPECT_STREQ(e->Ext(0), "qfx");
    EXPECT_STREQ(e->Ext(3), "qfx");
    EXPECT_EQ(e->Version(), 406u);
    const char* text = e->LongDesc();
    EXPECT_STREQ(text, "Quarrix F/X Exporter - Version 4.6");
    e->ShortDesc();
    EXPECT_STREQ(text, "QFX  - V 4.6");
    dlclose(handle);
}

// The scene keyword: whole words split at blanks and line feeds, case and a carriage
// return count.
TEST_F(effectwright, scene_keyword_in_the_comments)
{
    const std::pair<const char*, uint32_t> cases[] = {
        { "rotate-placement", 1 }, { "fire rotate-placement", 1 }, { "rotate-placement\nmore", 1 },
        { "Rotate-Placement", 0 }, { "rotate-placement\r\n", 0 }, { "rotate-placements", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        max_host::reset();
        scene("range 0 320\nnode d\n object dummy\nselect d\n");
        max_host::set_file_property("Comments", c.first);
        ASSERT_EQ(run_export(), 1);
        EXPECT_EQ(u32_at(bytes(), 8), c.second);
    }
}

struct box_case {
    const char* name;
    const char* scene;
    std::vector<int> answers;
    int result;
    std::vector<std::string> boxes;
};

TEST_F(effectwright, message_boxes)
{
    const std::string ok_range = "range 0 4800\n";
    // an export of nothing but refused nodes writes nothing and answers 0
    const char* const refused_all = "Error!|No effect was exported: every selected node was refused.";
    const box_case cases[] = {
        { "nothing selected", "node a\n object box 1 1 1\n", {}, 0, { "Error!|No objects selected!" } },
        { "range below one frame", "range 0 319\nnode a\n object box 1 1 1\nselect a\n", {}, 0,
          { "Error!|Animation range must contain > 0 frames!" } },
        { "facing and facing-rod", "node a\n object box 1 1 1\n prop facing\n prop facing-rod\nselect a\n", {}, 0,
          { "Node Error!|a: Object is marked as both facing and facing-rod!",
            "Node Error!|a: Failed to process.  Skipping object.", refused_all } },
        { "fps 0", "node a\n object box 1 1 1\n prop fps = 0\nselect a\n", {}, 0,
          { "Node Error!|a: Invalid framerate: 0", "Node Error!|a: Failed to process.  Skipping object.", refused_all } },
        { "two cameras", "node c1\n object camera\nnode c2\n object camera\nselect c1 c2\n", {}, 1,
          { "Too many cameras!|Only one camera object allowed per effect!.",
            "Node Error!|c2: Failed to process.  Skipping object." } },
        { "no object", "node a\nselect a\n", {}, 0,
          { "Node Error!|a: Cannot handle this type of object yet.",
            "Node Error!|a: Failed to process.  Skipping object.", refused_all } },
        { "particles without material", "node p\n object particles\nselect p\n", {}, 0,
          { "Node Error!|p: This particle system doesn't have a material!",
            "Node Error!|p: Failed to process.  Skipping object.", refused_all } },
        { "shrink", "material s standard s.tga\nnode p\n object particles\n fparam 17 0.5\n fparam 18 0.2\n material s\nselect p\n",
          {}, 0,
          { "Node Error!|p: Shrink at birth is greater than shrink at death!",
            "Node Error!|p: Failed to process.  Skipping object.", refused_all } },
        { "65536 particles", "material s standard s.tga\nnode p\n object particles\n iparam 0 65536\n material s\nselect p\n",
          {}, 1, {} },
        { "65537 particles", "material s standard s.tga\nnode p\n object particles\n iparam 0 65537\n material s\nselect p\n",
          {}, 0,
          { "Node Error!|p: Particle count 65537 is outside 0 to 65536!",
            "Node Error!|p: Failed to process.  Skipping object.", refused_all } },
        { "facing particles need a bitmap", "material s standard -\nnode p\n object particles\n iparam 5 1\n material s\nselect p\n",
          {}, 0,
          { "Node Error!|p: Material for facing particles must have a bitmap!",
            "Node Error!|p: Failed to process.  Skipping object.", refused_all } },
        { "ambient light cancelled", "node l\n object light\n light ambient 1 1 1 1 10\nselect l\n", { IDCANCEL }, 0,
          { "Node Warning!|l: This light is ambient.  Is this correct?",
            "Node Error!|l: Failed to process.  Skipping object.", refused_all } },
        { "ambient light accepted", "node l\n object light\n light ambient 1 1 1 1 10\nselect l\n", { IDOK }, 1,
          { "Node Warning!|l: This light is ambient.  Is this correct?" } },
        { "texture name too long", "material s standard maps/abcdefghijklmnopqrstuv.tga\nnode a\n object box 1 1 1\n material s\nselect a\n",
          {}, 0,
          { "Node Error!|a: Material name is too long! (abcdefghijklmnopqrstuv)",
            "Node Error!|a: Failed to process.  Skipping object.", refused_all } },
        { "21 characters fit", "material s standard maps/abcdefghijklmnopqrstu.tga\nnode a\n object box 1 1 1\n material s\nselect a\n",
          {}, 1, {} },
        { "foreign sub-material", "material o other -\nmaterial m multi o\nnode a\n object box 1 1 1\n material m\nselect a\n", {}, 0,
          { "Node Error!|a: Object sub-material is not StdMat or QStdMat!",
            "Node Error!|a: Failed to process.  Skipping object.", refused_all } },
        { "closed spline", "node s\n object shape closed\n spline_point 0 0 0\n spline_point 1 0 0\n spline_point 0 1 0\nselect s\n",
          {}, 0,
          { "Node Error!|s: This spline object is closed.  Can't process. Skipping.",
            "Node Error!|s: Failed to process.  Skipping object.", refused_all } },
        { "name over 64 characters",
          "node a234567890123456789012345678901234567890123456789012345678901234x\n object box 1 1 1\n"
          "select a234567890123456789012345678901234567890123456789012345678901234x\n",
          {}, 0,
          { "Node Error!|a234567890123456789012345678901234567890123456789012345678901234x: Name is too long! (more "
            "than 64 characters)",
            "Node Error!|a234567890123456789012345678901234567890123456789012345678901234x: Failed to process.  "
            "Skipping object.",
            refused_all } },
        { "name of 64 characters",
          "node a234567890123456789012345678901234567890123456789012345678901234\n object box 1 1 1\n"
          "select a234567890123456789012345678901234567890123456789012345678901234\n",
          {}, 1, {} },
        { "fps past one sample a tick", "node a\n object box 1 1 1\n prop fps = 4801\nselect a\n", {}, 0,
          { "Node Error!|a: Invalid framerate: 4801", "Node Error!|a: Failed to process.  Skipping object.", refused_all } },
        { "chain fps past one sample a tick",
          "node s\n object shape\n spline_point 0 0 0\n spline_point 1 0 0\n prop fps = 4801\nselect s\n", {}, 0,
          { "Node Error!|s: Invalid framerate: 4801", "Node Error!|s: Failed to process.  Skipping object.", refused_all } },
        { "fps of one sample a tick", "node a\n object box 1 1 1\n prop fps = 4800\nselect a\n", {}, 1, {} },
        { "range of the most frames the engine takes", "range 0 335544319\nnode l\n object light\nselect l\n", {}, 1, {} },
        { "range one frame longer", "range 0 335544320\nnode l\n object light\nselect l\n", {}, 0,
          { "Error!|Animation range is too long: 1048576 frames (at most 1048575)!" } },
        { "dummy of the most samples", "range 0 10485120\nnode d\n object dummy\nselect d\n", {}, 1, {} },
        { "dummy of one sample more", "range 0 10485440\nnode d\n object dummy\nselect d\n", {}, 0,
          { "Node Error!|d: Too many samples: 32768 (at most 32767)", "Node Error!|d: Failed to process.  Skipping object.",
            refused_all } },
        { "mesh samples past the engine's frames", "range 0 1048576\nnode a\n object box 1 1 1\n prop fps = 4800\nselect a\n",
          {}, 0,
          { "Node Error!|a: Too many samples: 1048577 (at most 1048576)",
            "Node Error!|a: Failed to process.  Skipping object.", refused_all } },
        { "keyed with one key in range", "node a\n object box 1 1 1\n key position 0 0 0 0\nselect a\n", {}, 0,
          { "Node Error!|a: Only one translation key found between frames 0 and 30!",
            "Node Error!|a: Failed to process.  Skipping object.", refused_all } },
    };
    for (const box_case& c : cases) {
        SCOPED_TRACE(c.name);
        max_host::reset();
        std::remove(out_.c_str());
        scene((std::string(c.scene).rfind("range", 0) == 0 ? "" : ok_range) + c.scene);
        EXPECT_EQ(run_export(c.answers), c.result);
        EXPECT_EQ(boxes(), c.boxes);
        EXPECT_EQ(tarn::file_exists(out_), c.result == 1);
        if (c.result == 1) {
            std::vector<uint8_t> b = bytes();
            walk_chunks(b);
            auto fx = load(b);
            ASSERT_NE(fx, nullptr);
            expect_pools_consumed(*fx);
        }
    }
}

// Warps: one bound to a particle system and selected after it is written once,
// before the particle system; another node of the same name is refused.
TEST_F(effectwright, bound_warps_written_once_before_their_particles)
{
    scene(R"(
range 0 4800
material s standard s.tga
node w
  object warp spherical 1 0
node p
  object particles
  bind w
  material s
select p w
)");
    ASSERT_EQ(run_export(), 1);
    std::vector<uint8_t> b = bytes();
    walk_chunks(b);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[128]), 4), "WARP");
    EXPECT_EQ(u32_at(b, 16 + 4 * 4), 1u);
    auto fx = load(b);
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->emitters[0].warps[0], &fx->warps[0]);
    EXPECT_EQ(fx->warps[0].kind, FX_WARP_SPHERICAL);
}

// Parameter 12 set with parameter 7 at 0: the birth rate is 0, never a division by 0.
TEST_F(effectwright, birth_rate_from_counts_without_a_divisor_is_zero)
{
    for (int divisor : { 0, 10 }) {
        max_host::reset();
        scene("range 0 960\nmaterial s standard s.tga\nnode p\n object particles\n iparam 0 30\n iparam 12 1\n iparam 7 " +
              std::to_string(divisor) + "\n material s\nselect p\n");
        ASSERT_EQ(run_export(), 1);
        auto fx = load(bytes());
        ASSERT_NE(fx, nullptr);
        const fx_particle_emitter& e = fx->emitters[0];
        ASSERT_EQ(e.num_frames, 4);
        for (int i = 0; i < e.num_frames; i++)
            EXPECT_EQ(e.frames[i].birth_rate, divisor ? 3.0f : 0.0f);
    }
}

// A light that cannot be evaluated at a sample: the begun chunk is taken back, the
// file holds whole chunks only and counts no light.
TEST_F(effectwright, failed_chunk_is_taken_back)
{
    scene("range 0 960\nnode d\n object dummy\n");
    auto* light = new LightObject();
    light->fail_at(640);
    INode* l = max_host::create_node("l", light);
    max_host::select(GetCOREInterface()->GetINodeByName("d"));
    max_host::select(l);
    ASSERT_EQ(run_export(), 1);
    EXPECT_EQ(boxes(), (std::vector<std::string>{ "Node Error!|l: Could not evaluate this light.  Skipping.",
                                                 "Node Error!|l: Failed to process.  Skipping object." }));
    std::vector<uint8_t> b = bytes();
    walk_chunks(b);
    EXPECT_EQ(u32_at(b, 16 + 4), 0u);
    auto fx = load(b);
    ASSERT_NE(fx, nullptr);
    expect_pools_consumed(*fx);
}

// More materials than the table holds: the extra nodes are refused with a message,
// nothing is written past the table and the file loads.
TEST_F(effectwright, material_table_full_refuses_the_node)
{
    std::string text = "range 0 320\n";
    std::string select = "select";
    for (int i = 0; i < 130; i++) {
        std::string n = std::to_string(i);
        text += "material m" + n + " standard -\nnode a" + n + "\n object box 1 1 1\n material m" + n + "\nend\n";
        select += " a" + n;
    }
    scene(text + select + "\n");
    ASSERT_EQ(run_export(), 1);
    std::vector<std::string> b = boxes();
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[0], "Node Error!|a128: Too many materials in this effect! (> 128)");
    auto fx = load(bytes());
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->num_materials, 128);
    EXPECT_EQ(fx->num_meshes, 128);
    expect_pools_consumed(*fx);
}

// A target that cannot be created: an error box and 0; an earlier file under the
// name stays as it was when the export stops before writing.
TEST_F(effectwright, unwritable_target_and_early_stop_leave_files_alone)
{
    scene("node a\n object box 1 1 1\nselect a\n");
    out_ = dir_ / "missing/folder/out.qfx";
    EXPECT_EQ(run_export(), 0);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], "Error!|Cannot create \"" + out_ + "\"! (No such file or directory)");

    // a target that may not be replaced: the box says why
    max_host::reset();
    out_ = dir_ / "ro.qfx";
    tarn::write_file(out_, std::string("earlier"));
    std::filesystem::permissions(out_, std::filesystem::perms::owner_read);
    scene("node a\n object box 1 1 1\nselect a\n");
    EXPECT_EQ(run_export(), 0);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], "Error!|Cannot create \"" + out_ + "\"! (read-only)");
    EXPECT_EQ(tarn::read_file(out_), "earlier");

    max_host::reset();
    out_ = dir_ / "kept.qfx";
    tarn::write_file(out_, std::string("earlier"));
    scene("range 0 100\nnode a\n object box 1 1 1\nselect a\n");
    EXPECT_EQ(run_export(), 0);
    EXPECT_EQ(tarn::read_file(out_), "earlier");
}

// The exporter's own limits are the effect reader's.
static_assert(QFX_MAX_SAMPLES == FX_MAX_FRAMELESS_RECORDS);
static_assert(QFX_MAX_DUMMY_SAMPLES == 0x7FFF && QFX_MAX_FPS == FX_TICKS_PER_SECOND);
static_assert(QFX_MAX_PARTICLES == FX_MAX_PARTICLES);
// a track's key count is held in 16 bits
static_assert(QFX_MAX_KEYS == std::numeric_limits<decltype(fx_key_set::num_position)>::max());

// hostrun on an effect scene, ended after 60 s so that a hang fails the test.
tarn::run_result hostrun_effect(const tarn::scratch_dir& dir, const std::string& scene)
{
    tarn::write_file(dir / "scene.txt", scene);
    return tarn::run("/usr/bin/timeout", { "60", tarn::program_path("hostrun"), tarn::program_path("effectwright.so"),
                                            "scene.txt", "fx.qfx" },
                     dir.path());
}

// A sampling rate of a mesh object or chain that cannot be sampled (below 1 or above
// one sample a tick) refuses the node; with nothing else selected the export answers
// 0 and writes nothing. Rates that can be sampled export and load.
TEST_F(effectwright, hostrun_refuses_rates_that_cannot_be_sampled)
{
    std::mt19937 random(34);
    std::uniform_int_distribution<int> above(QFX_MAX_FPS + 1, INT32_MAX), below(INT32_MIN, 0), good(1, QFX_MAX_FPS);
    const char* const objects[] = { "object box 10 10 10", "object shape\n spline_point 0 0 0\n spline_point 10 0 0" };
    for (int round = 0; round < 12; round++) {
        for (const char* object : objects) {
            int fps = round % 3 == 0 ? below(random) : round % 3 == 1 ? above(random) : good(random);
            bool usable = fps >= 1 && fps <= QFX_MAX_FPS;
            SCOPED_TRACE(std::string(object) + " fps " + std::to_string(fps));
            tarn::scratch_dir dir;
            auto r = hostrun_effect(dir, "range 0 960\nnode a\n " + std::string(object) + "\n prop fps = " +
                                             std::to_string(fps) + "\nselect a\n");
            if (!usable) {
                EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
                EXPECT_NE(r.out.find("a: Invalid framerate: " + std::to_string(fps)), std::string::npos) << r.out;
                EXPECT_NE(r.out.find("No effect was exported: every selected node was refused."), std::string::npos);
                EXPECT_FALSE(tarn::file_exists(dir / "fx.qfx"));
                continue;
            }
            ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
            std::string text = tarn::read_file(dir / "fx.qfx");
            std::vector<uint8_t> b(text.begin(), text.end());
            walk_chunks(b);
            auto fx = load(b);
            ASSERT_NE(fx, nullptr);
            expect_pools_consumed(*fx);
            // every sample of the stretch: 960 ticks at the node's step, and the end
            EXPECT_EQ(fx->meshes[0].num_frames, 960 / static_cast<int>(4800.0 / fps) + 1);
        }
    }
}

// Ranges the effect cannot hold are refused before anything is sampled (a range of
// the whole tick span used to run for hours), also at its far ends.
TEST_F(effectwright, hostrun_refuses_ranges_past_the_engine_frames)
{
    const char* const ranges[] = { "0 2147483647", "-2147483648 2147483647", "-2147483648 -1", "-1 335544320" };
    for (const char* range : ranges) {
        SCOPED_TRACE(range);
        tarn::scratch_dir dir;
        auto r = hostrun_effect(dir, std::string("range ") + range + "\nnode a\n object box 1 1 1\nselect a\n");
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("Animation range is too long"), std::string::npos) << r.out;
        EXPECT_FALSE(tarn::file_exists(dir / "fx.qfx"));
    }
    // ranges at both ends of the tick span that the effect holds: every sample time
    // stays a tick (the sanitizers watch the arithmetic)
    for (const char* range : { "2147000000 2147483647", "-2147483648 -2147000000" }) {
        SCOPED_TRACE(range);
        tarn::scratch_dir dir;
        auto r = hostrun_effect(dir, std::string("range ") + range +
                                         "\nnode a\n object box 1 1 1\n prop fps = 30\nnode t\n object shape\n"
                                         " spline_point 0 0 0\n spline_point 10 0 0\nnode d\n object dummy\nselect a t d\n");
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        std::string text = tarn::read_file(dir / "fx.qfx");
        auto fx = load({ text.begin(), text.end() });
        ASSERT_NE(fx, nullptr);
        EXPECT_EQ(fx->meshes[0].num_frames, 483647 / 160 + 1);
    }
}

// What the exporter writes, the engine loads: particle capacities outside 0 to 65,536
// (seeded random ones among them) and bitmaps of no image kind the bitmap manager
// loads are refused at export, with the node named; those inside export and play in
// the viewer.
TEST_F(effectwright, hostrun_refuses_what_the_engine_would_refuse)
{
    std::mt19937 random(34);
    std::vector<int> capacities = { -1, 0, 65536, 65537, INT32_MIN, INT32_MAX };
    for (int i = 0; i < 6; i++)
        capacities.push_back(static_cast<int>(random()));
    for (int capacity : capacities) {
        SCOPED_TRACE(capacity);
        tarn::scratch_dir dir;
        tarn::write_file(dir / "spark.tga", std::string("not drawn"));
        auto r = hostrun_effect(dir, "range 0 960\nmaterial s standard spark.tga\nnode p\n object particles\n iparam 0 " +
                                         std::to_string(capacity) + "\n material s\nselect p\n");
        bool fits = capacity >= 0 && capacity <= QFX_MAX_PARTICLES;
        EXPECT_EQ(r.exit_code, fits ? 0 : 1) << r.out << r.err;
        if (!fits) {
            EXPECT_NE(r.out.find("p: Particle count " + std::to_string(capacity) + " is outside 0 to 65536!"),
                      std::string::npos)
                << r.out;
            continue;
        }
        std::string text = tarn::read_file(dir / "fx.qfx");
        EXPECT_NE(load({ text.begin(), text.end() }), nullptr);
    }
    struct case_ {
        const char* map;
        bool exported;
    } maps[] = { { "spark.png", false }, { "spark", false }, { "spark.TGA", true }, { "spark.pcx", true },
                 { "spark.qbm", true },  { "spark.jpg", false }, { "spark.tga.bak", false } };
    const char* const users[] = { "node p\n object particles\n material s\nselect p\n",
                                  "node a\n object box 1 1 1\n material s\nselect a\n" };
    for (const case_& c : maps)
        for (const char* user : users) {
            SCOPED_TRACE(std::string(c.map) + " on " + user);
            tarn::scratch_dir dir;
            auto r = hostrun_effect(dir, std::string("range 0 960\nmaterial s standard ") + c.map + "\n" + user);
            EXPECT_EQ(r.exit_code, c.exported ? 0 : 1) << r.out << r.err;
            if (!c.exported) {
                EXPECT_NE(r.out.find(std::string("Bitmap ") + c.map + " is of no image kind the engine reads"),
                          std::string::npos)
                    << r.out;
            }
        }
    // a chain's glow bitmap too
    tarn::scratch_dir dir;
    auto r = hostrun_effect(dir, "range 0 960\nnode t\n object shape\n spline_point 0 0 0\n spline_point 1 0 0\n"
                                 " prop glow = halo.png\nselect t\n");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("t: Bitmap halo.png is of no image kind the engine reads"), std::string::npos) << r.out;
}

// The host's effect stand-in blends material keys the whole tick span apart, with
// values far apart, without leaving its number types.
TEST_F(effectwright, hostrun_material_keys_at_the_ends_of_time)
{
    tarn::scratch_dir dir;
    auto r = hostrun_effect(dir, "range 0 960\nmaterial g standard -\nopacity_key g -2147483648 1e30\n"
                                 "opacity_key g 2147483647 -1e30\nself_illum_key g -2147483648 -1e30\n"
                                 "self_illum_key g 2147483647 1e30\nnode a\n object box 1 1 1\n material g\nselect a\n");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
}

} // namespace
