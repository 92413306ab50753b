// Effects: the ".qfx" reader over every file version, refusal of malformed files,
// key evaluation, playback, the effect cache, lights, cameras and the warp list.
#include "qsdk/geom/anim_fx.h"
#include "qsdk/gr/gr_3d.h"

#include "qsdk/os/byte_stream.h"
#include "qsdk/os/os.h"
#include "qsdk/qfile/qfile.h"
#include "tests/geom/qfx_writer.h"
#include "tests/support/engine_env.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Returns null when read_bytes refuses the bytes, and the half-read effect is freed with its owner
// on that path. The default name matters: the reader stores it on each space warp, and the round
// trip checks for "test.qfx" there.
std::unique_ptr<anim_fx> load(const std::vector<uint8_t>& bytes, const char* name = "test.qfx")
{
    auto fx = std::make_unique<anim_fx>();
    if (!fx->read_bytes(name, bytes.data(), bytes.size()))
        return nullptr;
    return fx;
}

void expect_vec(const vector& a, const vector& b, const char* what)
{
    EXPECT_FLOAT_EQ(a.x, b.x) << what;
    EXPECT_FLOAT_EQ(a.y, b.y) << what;
    EXPECT_FLOAT_EQ(a.z, b.z) << what;
}

// Compares component by component, so q and -q, which are the same rotation, count as different
// here.
void expect_quat(const quaternion& a, const quaternion& b, const char* what)
{
    EXPECT_FLOAT_EQ(a.x, b.x) << what;
    EXPECT_FLOAT_EQ(a.y, b.y) << what;
    EXPECT_FLOAT_EQ(a.z, b.z) << what;
    EXPECT_FLOAT_EQ(a.w, b.w) << what;
}

// Switches the warp list on around each test, because the reader binds emitters to warps through
// that list and leaves null pointers when it is off. Effects held in a test's own variables are
// gone before TearDown runs.
class effects : public ::testing::Test {
protected:
    void SetUp() override { space_warp_list_init(); }
    void TearDown() override
    {
        // Cached effects go first: destroying an effect takes its warps off the list, so the list
        // has to be standing still.
        anim_mesh_free_all();
        space_warp_list_shutdown();
    }
};

// Every element, frame, key and sample of the sample effect comes back as written,
// in each file version, with the version's defaults where it lacks a field.
TEST_F(effects, round_trip_over_versions)
{
    // The versions lie on both sides of the points where the layout changes: 0x30009 brings the
    // frame rate, 0x3000a the facing width, 0x3000d stored texture coordinates, 0x40005 opacity
    // samples. A change to a version test in the reader should show up in one of the checks below.
    for (int32_t version : { 0x30000, 0x30009, 0x3000a, 0x3000c, 0x3000d, 0x30012, 0x40005, 0x40006, 0x50000 }) {
        SCOPED_TRACE(testing::Message() << std::hex << "version 0x" << version);
        qfx::effect d = qfx::sample(version);
        auto fx = load(qfx::write(d));
        ASSERT_TRUE(fx);
        EXPECT_EQ(fx->version, version);
        // Files before 0x30008 have no flags field in the header, so the value reads as 0 there.
        EXPECT_EQ(fx->file_flags, version >= 0x30008 ? 1 : 0);
        EXPECT_EQ(fx->num_frames, 6);
        ASSERT_EQ(fx->num_meshes, static_cast<int>(d.meshes.size()));
        for (int i = 0; i < fx->num_meshes; i++) {
            const fx_mesh& m = fx->meshes[i];
            const qfx::mesh& w = d.meshes[i];
            EXPECT_STREQ(m.name, w.name.c_str());
            EXPECT_EQ(m.kind, w.chain ? FX_MESH_CHAIN : FX_MESH_OBJECT);
            EXPECT_EQ(m.num_vertices, w.num_vertices);
            ASSERT_EQ(m.num_frames, static_cast<int>(w.frames.size()));
            EXPECT_EQ(m.fps(), version >= 0x30009 ? w.fps : 15);
            // The start time is in seconds at the mesh's own rate: first frame 1 at 15 frames per
            // second gives 1/15 s.
            EXPECT_FLOAT_EQ(m.start_time, static_cast<float>(w.first) / static_cast<float>(m.fps()));
            EXPECT_TRUE(m.save_parent());
            EXPECT_EQ(m.has_keys(), w.keys);
            // The three masked bits are settled by the loader and not by the written flags: the
            // selection sets clear the shown bit, and the material can bring in the additive one.
            // All the other bits must come back unchanged.
            EXPECT_EQ(m.object_flags & ~(FX_OBJECT_SHOWN | FX_OBJECT_ADDITIVE | FX_OBJECT_ALPHA_MAP), w.flags);
            bool morph = (w.flags & FX_OBJECT_MORPH) != 0;
            for (int f = 0; f < m.num_frames; f++) {
                // Only a morphing mesh has vertices of its own in each frame. For the others every
                // loaded frame must show the vertices of written frame 0, since their movement
                // comes from transforms or keys.
                const qfx::frame& wf = w.frames[static_cast<size_t>(morph ? f : 0)];
                expect_vec(m.frames[f].offset, wf.offset, "offset");
                for (int k = 0; k < m.num_vertices * 3; k++)
                    EXPECT_EQ(m.frames[f].vertices[k], wf.vertices[static_cast<size_t>(k)]);
                // Visibility is stored per frame for chains only; any other mesh must have the
                // flag set in each of its frames.
                if (w.chain)
                    EXPECT_EQ((m.frames[f].flags & FX_FRAME_VISIBLE) != 0, w.frames[static_cast<size_t>(f)].visible);
                else
                    EXPECT_TRUE(m.frames[f].flags & FX_FRAME_VISIBLE);
                // A morphing mesh moves by its vertices and a keyed one by its keys, so per-frame
                // transforms are compared only for the remaining meshes.
                if (!morph && !w.keys) {
                    expect_vec(m.transforms[f].position, w.frames[static_cast<size_t>(f)].xf.position, "position");
                    expect_vec(m.transforms[f].scale, w.frames[static_cast<size_t>(f)].xf.scale, "scale");
                }
            }
            if (w.flags & FX_OBJECT_FACING) {
                // -1 stands in for the width when the file is older than the field.
                float width = version >= 0x3000a ? 2.0f : -1.0f;
                EXPECT_FLOAT_EQ(m.frames[0].width, width);
            }
            if (!w.chain && !w.faces.empty()) {
                const fx_face& face = m.faces[0];
                EXPECT_EQ(face.vertex[1], 1);
                EXPECT_EQ(face.material, 0);
                EXPECT_EQ(face.r[0], 255);
                EXPECT_EQ(face.g[0], 127);  // 0.5 x 255 cut toward zero
                // Faces and shading vertices refer to each other by pointer after loading. Both
                // directions must land inside this mesh's own arrays, so an index that was turned
                // into a pointer against the wrong base fails here.
                EXPECT_EQ(face.shading[2], &m.shading_vertices[2]);
                EXPECT_EQ(m.shading_vertices[1].faces[0], &m.faces[0]);
                EXPECT_FLOAT_EQ(m.shading_vertices[1].u, 0.1f);
                // With the dump-UVs flag there is one set of coordinates per frame; without it a
                // single set serves the whole mesh.
                int sets = (w.flags & FX_OBJECT_DUMP_UVS) ? m.num_frames : 1;
                ASSERT_EQ(m.num_uv_sets, sets);
                for (int s = 0; s < sets; s++) {
                    const float* set = m.uv_sets[s];
                    // A set holds six floats per face, the three u values and then the three v
                    // values. Index 1 is therefore u of corner 1 and index 5 is v of corner 2.
                    // Files before 0x3000d get the coordinates without a stored set.
                    if (version >= 0x3000d) {
                        for (int k = 0; k < 6; k++)
                            EXPECT_FLOAT_EQ(set[k], w.frames[static_cast<size_t>(s)].uvs[static_cast<size_t>(k)]);
                    } else {
                        EXPECT_FLOAT_EQ(set[1], 1.0f);  // u of corner 1
                        EXPECT_FLOAT_EQ(set[5], 1.0f);  // v of corner 2
                    }
                }
            }
            if (w.keys) {
                ASSERT_TRUE(m.keys);
                ASSERT_EQ(m.keys->num_position, 2);
                // Key times are in ticks, 4800 to the second as the playback test uses them, so
                // 640 ticks are 4 frames at 30 frames per second.
                EXPECT_EQ(m.keys->position[1].time, 640);
                expect_vec(m.keys->position[1].in, vector(2, 0, 0), "in handle");
                ASSERT_EQ(m.keys->num_rotation, 2);
                EXPECT_EQ(m.keys->rotation[1].rotation.y, 11584);  // 0.70710677 x 16383
                EXPECT_EQ(m.keys->rotation[1].ease_in, 127);
                ASSERT_EQ(m.keys->num_scale, 1);
                expect_vec(m.base_position, w.base_position, "base position");
            }
        }
        // chain bounds: frame 0's offset and its farthest point
        const fx_mesh& chain = fx->meshes[fx->num_meshes - 1];
        EXPECT_FLOAT_EQ(chain.radius, 3.0f);
        EXPECT_STREQ(fx->meshes[0].parent_name, "body");  // after the first hyphen
        EXPECT_STREQ(fx->meshes[1].parent_name, "Scene Root");

        ASSERT_EQ(fx->num_lights, 1);
        ASSERT_EQ(fx->lights[0].num_frames, 2);
        EXPECT_FLOAT_EQ(fx->lights[0].frames[1].attenuation_end, 20.0f);
        EXPECT_EQ(fx->lights[0].frames[1].flags, 0u);
        EXPECT_FLOAT_EQ(fx->lights[0].b, 0.25f);

        ASSERT_EQ(fx->num_warps, 1);
        EXPECT_STREQ(fx->warps[0].file_name, "test.qfx");
        EXPECT_EQ(fx->warps[0].kind, FX_WARP_SPHERICAL);
        EXPECT_FLOAT_EQ(fx->warps[0].frames[0].decay, 0.5f);

        ASSERT_EQ(fx->num_emitters, 1);
        const fx_particle_emitter& e = fx->emitters[0];
        EXPECT_EQ(e.num_warps(), 1);
        // The file names the warp, and the reader turns that name into a pointer to the warp of
        // this same effect.
        EXPECT_EQ(e.warps[0], &fx->warps[0]);
        EXPECT_EQ(e.flags & ~FX_EMITTER_SHOWN, FX_EMITTER_GRAVITY);
        EXPECT_EQ(e.capacity, 16);
        EXPECT_EQ(e.num_frames, 4);
        EXPECT_FLOAT_EQ(e.max_speed, 2.0f);
        EXPECT_FLOAT_EQ(e.max_speed_variation, 0.5f);
        EXPECT_FLOAT_EQ(e.shrink_death, 1.0f);
        EXPECT_FLOAT_EQ(e.fade_death, 1.0f);

        ASSERT_EQ(fx->num_dummies, 1);
        EXPECT_EQ(fx->dummies[0].num_frames(), 2);
        expect_quat(fx->dummies[0].frames[1].rotation, quaternion(0, 0, 1, 0), "dummy rotation");

        ASSERT_EQ(fx->num_cameras, 1);
        EXPECT_EQ(fx->cameras[0].num_frames, 3);
        EXPECT_EQ(fx->cameras[0].first_frame, 1);

        ASSERT_TRUE(fx->modifier);
        // From 0x40000 on materials are records of their own and elements refer to them by index,
        // so the emitter and the modifier can share slot 1. Before that each user carries its
        // material inline, and the same sample needs three slots.
        if (version >= 0x40000) {
            ASSERT_EQ(fx->num_materials, 2);
            const material& one = fx->materials[0];
            EXPECT_EQ(one.kind, MATERIAL_KIND_TWO_MAPS);
            EXPECT_TRUE(one.flags & MATERIAL_MAP2_ORIGINAL);
            EXPECT_EQ(one.maps[1].bitmap, -1);
            EXPECT_EQ(one.self_illumination.count, 2);
            EXPECT_FLOAT_EQ(one.self_illumination.samples[1], 1.7f);  // taken as stored
            EXPECT_FLOAT_EQ(one.self_illumination_at(1.0f), 1.0f);   // sampled clamped
            ASSERT_EQ(one.map_blend.count, 4);
            EXPECT_FLOAT_EQ(one.map_blend.samples[1], 0.5f);
            // Stored opacity samples exist from 0x40005 on; an earlier 4.x file would leave the
            // material with none.
            EXPECT_EQ(one.opacity.count, version >= 0x40005 ? 2 : 0);
            EXPECT_EQ(fx->materials[1].kind, MATERIAL_KIND_FLAT);
            EXPECT_EQ(fx->materials[1].color.g, 128);
            EXPECT_EQ(fx->modifier->material, 1);
            EXPECT_EQ(e.material, 1);
            EXPECT_TRUE(fx->meshes[0].object_flags & FX_OBJECT_ADDITIVE);
        } else {
            // inline materials take the slots in chunk order: mesh, emitter, modifier
            EXPECT_EQ(fx->meshes[0].materials[0], 0);
            EXPECT_EQ(e.material, 1);
            EXPECT_EQ(fx->modifier->material, 2);
            const material& m = fx->materials[0];
            EXPECT_EQ(m.kind, MATERIAL_KIND_TWO_MAPS);
            // The opacity samples of an inline material are gathered from the element's frames,
            // one per frame. The material must therefore run at the mesh's rate, or its opacity
            // would drift away from the movement.
            EXPECT_EQ(m.frame_rate, fx->meshes[0].fps());
            ASSERT_EQ(m.opacity.count, 4);
            EXPECT_FLOAT_EQ(m.opacity.samples[3], 0.75f);  // from the frames
            ASSERT_EQ(fx->materials[1].opacity.count, 4);
            EXPECT_FLOAT_EQ(fx->materials[1].opacity.samples[2], 0.5f);
            EXPECT_EQ(m.map_blend.count, 4);
            // Self-illumination is stored from 0x30011 on, and 0 takes its place in older files.
            EXPECT_FLOAT_EQ(m.self_illumination.samples[0], version >= 0x30011 ? 0.25f : 0.0f);
        }
        // Set members are stored as a name and a kind and become pointers on loading. A member
        // that cannot be matched stays null and does not make the file fail.
        if (version >= 0x3000f) {
            ASSERT_EQ(fx->num_selection_sets, 1);
            const fx_selection_set& s = fx->selection_sets[0];
            EXPECT_EQ(s.members[0].element, &fx->meshes[1]);
            EXPECT_EQ(s.members[1].element, &fx->emitters[0]);
            EXPECT_EQ(s.members[2].element, nullptr);  // a mesh's name under kind 1
            EXPECT_FALSE(fx->meshes[1].object_flags & FX_OBJECT_SHOWN);
            EXPECT_FALSE(e.flags & FX_EMITTER_SHOWN);
        }
        // Mesh 0 belongs to no hiding set, so it must stay shown in every version.
        EXPECT_TRUE(fx->meshes[0].object_flags & FX_OBJECT_SHOWN);
        // Reading never marks an effect as kept; that is left to anim_mesh_keep.
        EXPECT_FALSE(fx->is_kept());
    }
}

// A set hides its members when its name begins with the four characters "$vis", in lower case.
// Text after them makes no difference, which is why "$visible_later" hides as well, while "$vi" is
// too short and "$VIS" differs in case.
TEST_F(effects, only_vis_sets_hide_their_members)
{
    struct case_ {
        const char* name;
        bool hides;
    } cases[] = { { "$vis", true }, { "$visible_later", true }, { "$vi", false }, { "$VIS", false }, { "vis", false } };
    for (const case_& c : cases) {
        qfx::effect d = qfx::sample(0x40006);
        d.sets[0].name = c.name;
        auto fx = load(qfx::write(d));
        ASSERT_TRUE(fx);
        // Hidden means the shown bit is clear, so the bit is compared with 0 before it meets the
        // expected answer.
        EXPECT_EQ((fx->meshes[1].object_flags & FX_OBJECT_SHOWN) == 0, c.hides) << c.name;
        EXPECT_EQ((fx->emitters[0].flags & FX_EMITTER_SHOWN) == 0, c.hides) << c.name;
    }
}

TEST_F(effects, versions_and_magic)
{
    std::vector<uint8_t> bytes = qfx::write(qfx::sample(0x40006));
    std::vector<uint8_t> bad = bytes;
    bad[0] = 'X';
    EXPECT_FALSE(load(bad));
    qfx::effect old = qfx::sample(0x30000);
    // One below 0x30000, the oldest version that the round trip loads.
    old.version = 0x2FFFF;
    EXPECT_FALSE(load(qfx::write(old)));
    // These versions end in a fatal message and not in a plain refusal, so the call has to run
    // inside expect_fatal. The message must carry the name that was passed to load.
    for (int32_t v : { 0x40000, 0x40004 }) {
        qfx::effect fx = qfx::sample(0x40006);
        fx.version = v;
        std::vector<uint8_t> b = qfx::write(fx);
        std::string text = tarn::expect_fatal([&] { load(b, "fire.qfx"); });
        EXPECT_NE(text.find("Incompatible .qfx version. Please re-export \"fire.qfx\"."), std::string::npos) << text;
    }
    // a name of 64 characters is refused
    EXPECT_FALSE(load(bytes, std::string(64, 'a').c_str()));
    // The same bytes load under 63 characters and fail under 64, so the length of the name alone
    // decides.
    EXPECT_TRUE(load(bytes, std::string(63, 'a').c_str()));
}

// Every prefix of a good file is refused without reading past its end (a fresh
// copy each time, so the sanitizer sees each read); trailing bytes too.
TEST_F(effects, every_prefix_is_refused)
{
    // One version for each of the two header layouts.
    for (int32_t version : { 0x30000, 0x40006 }) {
        std::vector<uint8_t> bytes = qfx::write(qfx::sample(version));
        // a file cut between two chunks is a file with fewer chunks: it may load
        std::vector<size_t> boundaries;
        size_t at = version >= 0x30008 ? 16 + 4 * 28 : 12 + 4 * 16 + 4;  // 0x30000: 16 counts and 4 bytes
        // A chunk is a 4-byte tag, a 4-byte length and the payload, and the length counts itself.
        // The next chunk therefore starts 4 + length further on: a length of 12 means 8 payload
        // bytes and 16 bytes in all. The walk begins at byte 128 for the new header and at byte 80
        // for the old one.
        while (at + 8 <= bytes.size()) {
            boundaries.push_back(at);
            at += 4 + (bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 | static_cast<size_t>(bytes[at + 7]) << 24);
        }
        // The walk must end exactly on the last byte. If it did not, the collected boundaries
        // would be wrong and the loop below would judge prefixes by them.
        ASSERT_EQ(at, bytes.size());
        for (size_t n = 0; n < bytes.size(); n++) {
            std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
            bool boundary = std::find(boundaries.begin(), boundaries.end(), n) != boundaries.end();
            // At a boundary the result is left open, but the load still runs so that its reads are
            // exercised.
            if (!boundary)
                EXPECT_FALSE(load(part)) << n;
            else
                load(part);
        }
        // One extra byte is too little for a chunk's 8-byte tag and length, so it cannot pass as
        // another chunk.
        bytes.push_back(0);
        EXPECT_FALSE(load(bytes));
    }
}

// Malformed files, each made from a good one by one change.
TEST_F(effects, malformed_files_are_refused)
{
    // Mesh 0 of the sample has three vertices, three shading vertices and one face, so indices 3
    // and 1 are the first ones out of range. A face's material indexes the mesh's own short list,
    // which is why 1 fails although the file has two materials; the mesh's list indexes the file's
    // materials, where 2 is the first bad value. The last two cases pass the largest values of
    // their bit fields, 32767 and 16383.
    struct case_ {
        const char* what;
        void (*change)(qfx::effect&);
    } cases[] = {
        { "face vertex out of range", [](qfx::effect& fx) { fx.meshes[0].faces[0].vertex[2] = 3; } },
        { "face material out of range", [](qfx::effect& fx) { fx.meshes[0].faces[0].material = 1; } },
        { "shading vertex out of range", [](qfx::effect& fx) { fx.meshes[0].faces[0].shading[0] = 3; } },
        { "shading face out of range", [](qfx::effect& fx) { fx.meshes[0].shading[0].faces = { 1 }; } },
        { "shading vertex index", [](qfx::effect& fx) { fx.meshes[0].shading[0].vertex = -1; } },
        { "material reference", [](qfx::effect& fx) { fx.meshes[0].materials = { 2 }; } },
        { "emitter material", [](qfx::effect& fx) { fx.emitters[0].material = 2; } },
        { "modifier material", [](qfx::effect& fx) { fx.modifier_material = 5; } },
        { "four bound warps", [](qfx::effect& fx) { fx.emitters[0].warps = { "push", "push", "push", "push" }; } },
        { "huge capacity", [](qfx::effect& fx) { fx.emitters[0].capacity = 1000000000; } },
        { "dummy frames beyond 15 bits",
            [](qfx::effect& fx) { fx.dummies[0].frames.resize(40000); } },
        { "fps beyond its 14 bits", [](qfx::effect& fx) { fx.meshes[1].fps = 20000; } },
    };
    for (const case_& c : cases) {
        // A fresh sample for each case, so that one change never hides behind an earlier one.
        qfx::effect fx = qfx::sample(0x40006);
        c.change(fx);
        EXPECT_FALSE(load(qfx::write(fx))) << c.what;
    }
}

// Overwrites four bytes in little-endian order; the caller must see to it that at + 4 is within
// the buffer. The shift works on the unsigned value, so a negative number is written as its two's
// complement.
void put_i32(std::vector<uint8_t>& b, size_t at, int32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

TEST_F(effects, counts_must_fit_the_file)
{
    std::vector<uint8_t> bytes = qfx::write(qfx::sample(0x40006));
    // header: magic, version, flags, frame count, then the 28 counts
    for (int k : { FX_COUNT_FACES, FX_COUNT_FRAMES, FX_COUNT_MESHES, FX_COUNT_OPACITY, FX_COUNT_SELECTION_MEMBERS }) {
        std::vector<uint8_t> b = bytes;
        put_i32(b, 16 + 4 * static_cast<size_t>(k), 1000000000);
        EXPECT_FALSE(load(b)) << k;
    }
    // a pool one record short: the element that needs it is refused
    for (int k : { FX_COUNT_FACES, FX_COUNT_FRAMES, FX_COUNT_POSITION_KEYS, FX_COUNT_LIGHT_FRAMES,
             FX_COUNT_MAP_BLEND, FX_COUNT_SELECTION_MEMBERS, FX_COUNT_MESHES, FX_COUNT_MATERIALS }) {
        std::vector<uint8_t> b = bytes;
        size_t at = 16 + 4 * static_cast<size_t>(k);
        int32_t c = static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
        put_i32(b, at, c - 1);
        EXPECT_FALSE(load(b)) << k;
    }
    // an old file whose frame count makes the derived opacity pool too large
    qfx::effect old = qfx::sample(0x30012);
    old.frame_count = 2000000000;
    EXPECT_FALSE(load(qfx::write(old)));
}

TEST_F(effects, unknown_chunks_are_skipped_by_their_length)
{
    qfx::effect fx = qfx::sample(0x40006);
    // The eight payload bytes plus the length's own four make the 12.
    fx.extra.push_back({ "ABCD", { 1, 2, 3, 4, 5, 6, 7, 8 } });  // length 12
    auto loaded = load(qfx::write(fx));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->num_materials, 2);  // the MATL chunks after it were read
    // the length counts its own 4 bytes: 4 is an empty chunk, below 4 would step back
    // into the chunk's own frame
    for (uint8_t length : { 0, 2, 3, 4 }) {
        std::vector<uint8_t> b = qfx::write(qfx::sample(0x40006));
        std::vector<uint8_t> chunk = { 'Z', 'Z', 'Z', 'Z', length, 0, 0, 0 };
        b.insert(b.end(), chunk.begin(), chunk.end());
        EXPECT_EQ(load(b) != nullptr, length == 4) << int(length);
    }
}

// Key evaluation -------------------------------------------------------------------------

TEST(fx_keys, bezier_position_at_and_between_keys)
{
    // The fields are time, value, incoming handle and outgoing handle. Handles are points on the
    // same axis as the values, not offsets from them: the segment's control points are 0, 1 (out
    // of key 0), 2 (into key 1) and 3.
    fx_position_key keys[2] = { { 0, { 0, 0, 0 }, { 0, 0, 0 }, { 1, 0, 0 } }, { 100, { 3, 0, 0 }, { 2, 0, 0 }, { 3, 0, 0 } } };
    fx_key_set set;
    // The set is lent arrays from the stack and must not free them. Position and scale keys have
    // the same type, so one array serves both.
    set.num_position = 2;
    set.position = keys;
    set.num_scale = 2;
    set.scale = keys;
    // u = 0.5: 3 u (1 - u)^2 x 1 + 3 u^2 (1 - u) x 2 + u^3 x 3 = 0.375 + 0.75 + 0.375
    EXPECT_FLOAT_EQ(set.position_at(50).x, 1.5f);
    // u = 0.25: 3 x 0.25 x 0.5625 + 3 x 0.0625 x 0.75 x 2 + 0.015625 x 3 = 0.75
    EXPECT_FLOAT_EQ(set.position_at(25).x, 0.75f);
    // Outside the keys the nearest one holds, and nothing is extrapolated.
    EXPECT_FLOAT_EQ(set.position_at(-10).x, 0.0f);  // before the first key
    EXPECT_FLOAT_EQ(set.position_at(100).x, 3.0f);
    EXPECT_FLOAT_EQ(set.position_at(500).x, 3.0f);
    EXPECT_FLOAT_EQ(set.scale_at(50).x, 1.5f);
    // A set without keys leaves a mesh where it is: zero position and no turn.
    fx_key_set none;
    expect_vec(none.position_at(5), zero_vector, "no keys");
    expect_quat(none.rotation_at(5), identity_quaternion, "no keys");
}

TEST(fx_keys, ease_curve)
{
    // With no ease at either end the curve is a straight line, so the input comes back.
    EXPECT_FLOAT_EQ(fx_ease(0.25f, 0.0f, 0.0f), 0.25f);
    EXPECT_FLOAT_EQ(fx_ease(0.25f, 1.0f, 1.0f), 0.125f);  // normalised to 0.5 and 0.5, k = 1
    // With equal ease at both ends the curve mirrors about its middle: 1 - 0.125 = 0.875.
    EXPECT_FLOAT_EQ(fx_ease(0.75f, 1.0f, 1.0f), 0.875f);
    // a = 0.5, b = 0: k = 1 / 1.5; u = 0.75 >= a: k (2u - a) = 2 / 3
    EXPECT_FLOAT_EQ(fx_ease(0.75f, 0.5f, 0.0f), 1.0f / 1.5f);
    // Whatever the ease, a segment must arrive at exactly 1, otherwise the rotation would jump at
    // the key.
    EXPECT_FLOAT_EQ(fx_ease(1.0f, 0.3f, 0.3f), 1.0f);
}

TEST(fx_keys, rotation_keys_slerp_with_ease)
{
    fx_rotation_key keys[2] = {};
    keys[0].time = 0;
    keys[0].rotation = identity_compressed_quaternion;
    keys[1].time = 100;
    keys[1].rotation.set(quaternion(0.0f, 0.70710677f, 0.0f, 0.70710677f));  // 90 degrees about y
    fx_key_set set;
    set.num_rotation = 2;
    set.rotation = keys;
    // Gives the turn's size from w alone. The absolute value treats q and -q as the same rotation,
    // and the cap at 1 keeps acos in its domain when rounding in the compressed form pushes w
    // slightly over.
    auto angle = [](const quaternion& q) { return 2.0f * std::acos(std::fmin(1.0f, std::fabs(q.w))); };
    // the compressed form is good to a few hundredths of a radian near the identity
    EXPECT_NEAR(angle(set.rotation_at(50)), 3.14159265f / 4.0f, 0.03f);
    EXPECT_NEAR(angle(set.rotation_at(0)), 0.0f, 0.03f);
    // Past the last key the full quarter turn holds.
    EXPECT_NEAR(angle(set.rotation_at(200)), 3.14159265f / 2.0f, 0.03f);
    // The set points at these keys, so the change takes effect at the next evaluation. 127 is the
    // largest ease a key stores, and it acts as 1.0.
    keys[0].ease_out = 127;
    keys[1].ease_in = 127;
    // u = 0.25 eases to 0.125 of the turn
    EXPECT_NEAR(angle(set.rotation_at(25)), 3.14159265f / 2.0f * 0.125f, 0.03f);
    int32_t first, last;
    set.rotation_time_range(&first, &last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 100);
}

// From INT32_MIN to INT32_MAX is 4294967295 ticks, about twice what a signed 32-bit difference can
// hold. Subtracting the times as plain ints would overflow and spoil the fraction.
TEST(fx_keys, key_times_across_the_whole_32_bit_range)
{
    // key times come from the file: the span between two keys can exceed 32 bits
    fx_position_key keys[2] = { { INT32_MIN, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } },
        { INT32_MAX, { 8, 0, 0 }, { 8, 0, 0 }, { 8, 0, 0 } } };
    fx_rotation_key turns[2] = {};
    turns[0].time = INT32_MIN;
    turns[0].rotation = identity_compressed_quaternion;
    turns[1].time = INT32_MAX;
    turns[1].rotation.set(quaternion(0.0f, 0.70710677f, 0.0f, 0.70710677f));
    fx_key_set set;
    set.num_position = 2;
    set.position = keys;
    set.num_rotation = 2;
    set.rotation = turns;
    // t = 0 lies half-way: the curve's points are 0, 0, 8, 8, so x = 8 (3/8 + 1/8) = 4
    EXPECT_NEAR(set.position_at(0).x, 4.0f, 1e-4f);
    auto angle = [](const quaternion& q) { return 2.0f * std::acos(std::fmin(1.0f, std::fabs(q.w))); };
    // Half-way through the quarter turn leaves 45 degrees.
    EXPECT_NEAR(angle(set.rotation_at(0)), 3.14159265f / 4.0f, 0.03f);
}

// Playback ------------------------------------------------------------------------------

TEST_F(effects, mesh_frames_follow_the_clock)
{
    qfx::effect d = qfx::sample(0x40006);
    // The emitter goes so that only meshes are in play, and the sets go because the sample's set
    // hides the rigid mesh and the emitter.
    d.emitters.clear();
    d.sets.clear();
    // The steps below add up to effect frame 6.5. The sample's own 6 frames would end the effect
    // before the last check.
    d.frame_count = 10;
    auto fx = load(qfx::write(d));
    ASSERT_TRUE(fx);
    anim_fx_instance inst;
    inst.init(fx.get());
    EXPECT_FALSE(inst.play(0.1f, nullptr, nullptr));  // finished until started
    inst.start_once(false);
    // the morph element starts at element frame 1 (start time 1/15 s) and has 4 frames
    ASSERT_TRUE(inst.play(2.5f / 15.0f, nullptr, nullptr));  // effect frame 2.5: element frame 1.5
    // A reference into the instance, so it shows the new state after each later call to play.
    const fx_mesh_instance& m = inst.meshes[0];
    EXPECT_TRUE(m.visible);
    // vertex 1 x: frame 1 is 1 + 200 x 0.01 = 3, frame 2 is 2 + 300 x 0.01 = 5
    EXPECT_FLOAT_EQ(m.vertices[1].x, 4.0f);
    // Element frame 1.5 is half-way between two frames, so positions and coordinates come out as
    // the mean of both, like the vertex above.
    EXPECT_FLOAT_EQ(m.position.x, 1.5f);
    EXPECT_FLOAT_EQ(m.uvs[5], 1.5f);  // dump-UVs blend sets 1 and 2
    // rigid element at frame 2.5: between transforms 2 and (past the end) 2
    const fx_mesh_instance& r = inst.meshes[1];
    EXPECT_FLOAT_EQ(r.vertices[0].y, 2.0f + 2.0f);
    EXPECT_FLOAT_EQ(r.width, 2.0f * 3.0f);
    // keyed element (fps 30): effect frame 2.5 is 1/6 s = 800 ticks, past the last key
    const fx_mesh_instance& k = inst.meshes[2];
    // (1, 0, 0) turned a quarter about y, moved by the last position key (3, 0, 0)
    // and the base position (0, 0, 1)
    EXPECT_NEAR(k.vertices[0].x, 3.0f, 1e-3f);
    // The quarter turn moves the vertex from x to z, at a distance of 1 from the base position.
    // The absolute value accepts either direction of turn, and the tolerance allows for the
    // compressed quaternion.
    EXPECT_NEAR(std::fabs(k.vertices[0].z - 1.0f), 1.0f, 1e-3f);
    // the chain's frame 1 is not visible
    ASSERT_TRUE(inst.play(0.0f, nullptr, nullptr));
    // The step of zero seconds evaluated the effect again without moving its clock.
    EXPECT_FALSE(inst.meshes[3].visible);
    // past the morph element's last frame (element frame 4 at effect frame 5)
    ASSERT_TRUE(inst.play(4.0f / 15.0f, nullptr, nullptr));
    EXPECT_FALSE(m.visible);
}

TEST_F(effects, loop_wrap_end_and_particles_outliving_the_effect)
{
    qfx::effect d = qfx::sample(0x40006);
    // 15 frames at 15 frames per second make the effect exactly one second long, which keeps the
    // numbers below easy to follow.
    d.frame_count = 15;
    auto fx = load(qfx::write(d));
    ASSERT_TRUE(fx);
    anim_fx_instance loop;
    loop.init(fx.get());
    loop.start_looping();
    ASSERT_TRUE(loop.play(2.5f, nullptr, nullptr));
    // 2.5 s less two whole loops leaves 0.5 s, and 0.5 x 15 is frame 7.5.
    EXPECT_FLOAT_EQ(loop.time, 0.5f);
    EXPECT_FLOAT_EQ(loop.frame, 7.5f);
    // a huge time wraps in one step
    ASSERT_TRUE(loop.play(1.0e7f, nullptr, nullptr));
    EXPECT_LT(loop.time, 1.0f);

    anim_fx_instance once;
    once.init(fx.get());
    once.start_once(false);
    // Fourteen steps stop one frame short of the end.
    for (int i = 0; i < 14; i++)
        ASSERT_TRUE(once.play(1.0f / 15.0f, nullptr, nullptr));
    // Without live particles at this point the checks on an effect outliving its last frame would
    // prove nothing.
    ASSERT_GT(once.live_particles(), 0);
    ASSERT_TRUE(once.play(1.0f / 15.0f, nullptr, nullptr));  // frame 15: ended, particles live on
    // The effect counts as ended although play has just returned true: the return value says that
    // something is still left to update, here the particles.
    EXPECT_TRUE(once.is_ended());
    int steps = 0;
    while (once.play(1.0f / 15.0f, nullptr, nullptr))
        ASSERT_LT(++steps, 100);
    EXPECT_EQ(once.live_particles(), 0);
    EXPECT_GE(steps, 1);
    EXPECT_FALSE(once.play(1.0f / 15.0f, nullptr, nullptr));
    // The frame stays at the effect's end while the particles die off; it does not keep counting.
    EXPECT_FLOAT_EQ(once.frame, 15.0f);

    // an effect of no frames never loops
    qfx::effect empty = qfx::sample(0x40006);
    // With no frames the loop length is 0 and there is nothing to wrap by, so the time must simply
    // run on to 1.0.
    empty.frame_count = 0;
    auto none = load(qfx::write(empty));
    ASSERT_TRUE(none);
    anim_fx_instance zero;
    zero.init(none.get());
    zero.start_looping();
    zero.play(1.0f, nullptr, nullptr);
    EXPECT_FLOAT_EQ(zero.time, 1.0f);
}

TEST_F(effects, draw_items_map_and_reach_the_renderer)
{
    auto fx = load(qfx::write(qfx::sample(0x40006)));
    ASSERT_TRUE(fx);
    // 4 meshes, 16 particle slots, 1 emitter, 1 light, 1 dummy
    ASSERT_EQ(fx->get_draw_item_count(), 4 + 16 + 1 + 1 + 1);
    struct case_ {
        int item, kind, index, sub;
    } cases[] = { { 0, 0, 0, 0 }, { 3, 0, 3, 0 }, { 4, 1, 0, 0 }, { 19, 1, 0, 15 }, { 20, 2, 0, 0 },
        { 21, 3, 0, 0 }, { 22, 4, 0, 0 } };
    for (const case_& c : cases) {
        int kind, index, sub;
        fx->get_draw_item(c.item, &kind, &index, &sub);
        EXPECT_EQ(kind, c.kind) << c.item;
        EXPECT_EQ(index, c.index) << c.item;
        EXPECT_EQ(sub, c.sub) << c.item;
    }
    // Static, so that the hooks' lambdas can count without capturing anything. They are set to 0
    // separately because statics keep their values if the test runs again in the same process.
    static int meshes, particles, chains, pushes;
    meshes = particles = chains = pushes = 0;
    gr_3d_test_hooks hooks;
    hooks.render_fx_mesh = [](fx_mesh_instance*, float, bool) { meshes++; };
    hooks.render_particle = [](fx_particle_emitter_instance*, int, float) { particles++; };
    // Adds up the points in the chains, not the calls, which is why one chain gives 4 below.
    hooks.draw_chain = [](const gr_chain* c, gr_mode) {
        chains += c->count;
        return true;
    };
    hooks.push_instance = [](const vector*, const matrix*) { pushes++; };
    // The renderer is given the address of a local variable, so the hooks have to be taken off
    // again before this function returns.
    gr_3d_set_test_hooks(&hooks);
    anim_fx_instance inst;
    inst.init(fx.get());
    inst.start_once(false);
    ASSERT_TRUE(inst.play(0.5f / 15.0f, nullptr, nullptr));
    for (int i = 0; i < fx->get_draw_item_count(); i++)
        inst.draw_item(i, nullptr, nullptr);
    EXPECT_EQ(meshes, 2);      // the rigid and keyed elements (the morph starts at frame 1)
    EXPECT_EQ(particles, 16);  // every slot goes to the renderer, which skips free ones
    EXPECT_EQ(chains, 4);
    EXPECT_EQ(pushes, 0);      // a chain at the world origin pushes no instance
    vector at(1, 0, 0);
    // Item 3 is the chain. With a position and a matrix given, it must be drawn inside exactly one
    // pushed instance.
    inst.draw_item(3, &at, &identity_matrix);
    EXPECT_EQ(pushes, 1);
    gr_3d_set_test_hooks(nullptr);
}

TEST_F(effects, cache_keeps_and_frees)
{
    tarn::scratch_dir dir;
    dir.enter();
    tarn::write_file(dir / "sub.qfx", qfx::write(qfx::sample(0x40006)));
    tarn::write_file(dir / "other.qfx", qfx::write(qfx::sample(0x30012)));
    char cwd[1024];
    ASSERT_TRUE(_getcwd(cwd, sizeof(cwd)));
    file_init(cwd, false);
    file_add_path("", ".qfx .tga", 0);
    // Cleans up from a destructor because a failed ASSERT returns from the function at once. It is
    // declared after the scratch directory and therefore runs before that directory is removed;
    // within it, the effects go before the file system.
    struct stop {
        ~stop()
        {
            anim_mesh_free_all();
            file_shutdown();
        }
    } stopper;
    anim_fx* a = anim_mesh_load("sub.qfx", -1);
    ASSERT_TRUE(a);
    // Names are matched without regard to case, so the second load must hand back the same object
    // and add nothing to the cache.
    EXPECT_EQ(anim_mesh_load("SUB.QFX", -1), a);
    anim_fx* b = anim_mesh_load("other.qfx", -1);
    EXPECT_EQ(anim_mesh_count(), 2);
    // An effect that the cache does not own. It lives on the stack, so anim_mesh_free must
    // recognise that and neither delete it nor change the count.
    anim_fx stray;
    anim_mesh_free(&stray);
    EXPECT_EQ(anim_mesh_count(), 2);
    anim_mesh_keep(b);
    // The purge removes what is not marked as kept. The pointer a is dead from here on, and b
    // moves up to index 0.
    anim_mesh_purge();
    ASSERT_EQ(anim_mesh_count(), 1);
    EXPECT_EQ(anim_mesh_get(0), b);
    EXPECT_TRUE(b->is_kept());
    // The kept mark protects from the purge only; an explicit free still removes the effect.
    anim_mesh_free(b);
    EXPECT_EQ(anim_mesh_count(), 0);
    // Loading through the cache treats a missing file as fatal, where read_bytes merely returns
    // false.
    std::string text = tarn::expect_fatal([] { anim_mesh_load("missing.qfx", -1); });
    EXPECT_NE(text.find("Unable to load animated effect missing.qfx.  File doesn't exist or is corrupt."),
        std::string::npos);
}

// Lights, cameras, dummies --------------------------------------------------------------

TEST(dynamic_lights, pool_of_fifty)
{
    // The pool is global and shared by all tests in the process, so it is emptied first.
    dynamic_light_free_all();
    for (int i = 0; i < DYNAMIC_LIGHT_MAX; i++)
        ASSERT_EQ(dynamic_light_alloc(zero_vector, 1.0f, 10.0f, 1, 1, 1), i);
    EXPECT_EQ(dynamic_light_alloc(zero_vector, 1.0f, 10.0f, 1, 1, 1), -1);
    dynamic_light_free(3);
    dynamic_light_free(99);  // outside the pool: ignored
    // The directed kind draws on the same pool and gets the slot just freed, the only one open.
    // Type 1 below marks it as directed.
    EXPECT_EQ(dynamic_light_alloc_directed(zero_vector, 1.0f, 0.5f, 0.25f, 0.0f, 5.0f, 1, 1, 1, 1), 3);
    EXPECT_EQ(dynamic_lights[3].type, 1);
    dynamic_light_free_all();
    EXPECT_EQ(dynamic_light_count_used(), 0);
}

namespace light_record {

// One stored record; the name only when one is given (files from version 0x30007).
std::vector<uint8_t> bytes(uint8_t type, const char* name)
{
    byte_writer w;
    w.u8(type);
    for (float f : { 0.0f, 0.6f, 0.0f, 0.8f })  // orientation x, y, z, w
        w.f32(f);
    for (float f : { 1.0f, 2.0f, 3.0f })  // position
        w.f32(f);
    for (float f : { 0.25f, 0.5f, 0.75f, 2.5f, 10.0f, 20.0f })  // r, g, b, intensity, parameters 1 and 2
        w.f32(f);
    if (type == 4)
        w.f32(30.0f);
    w.u8(0);       // on
    w.f32(5.0f);   // attenuation start
    w.f32(50.0f);  // attenuation end
    w.u8(7);       // flag byte
    if (name) {
        // A 16-bit length and then the characters, with no terminating zero. "lamp" takes 6 bytes.
        w.u16(static_cast<uint16_t>(strlen(name)));
        w.bytes(name, strlen(name));
    }
    return w.data();
}

} // namespace light_record

// A stored light record: the third parameter only for type 4, the name only from
// version 0x30007; a file that ends early leaves the typed reads' defaults.
TEST(dynamic_lights, read_stored_record)
{
    tarn::engine_env env;  // its root lists .tbl among its extensions
    env.write("lamp.tbl", light_record::bytes(4, "lamp"));
    env.write("old.tbl", light_record::bytes(1, nullptr));
    // Just the type byte, so each field after it lies past the end of the file.
    env.write("short.tbl", { 1 });
    env.start();

    struct case_ {
        const char* file;
        int version;
        uint8_t type;
        float parameter_3;
        const char* name;
    } cases[] = {
        { "lamp.tbl", 0x30007, 4, 30.0f, "lamp" },
        { "old.tbl", 0x30006, 1, 0.0f, "" },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.file);
        file_object f;
        ASSERT_EQ(f.open(c.file, FILE_MODE_READ), FILE_OK);
        // A bare record has no header to take a version from, so the test sets it on the open
        // file. It must be set before the read, which decides by it whether a name follows.
        f.set_version(c.version);
        dynamic_light l;
        // For the older file the name must come back empty, so read has to clear this text even
        // when no name is stored.
        strcpy(l.name, "stale");
        l.read(&f);
        EXPECT_EQ(l.type, c.type);
        expect_quat(l.orientation, { 0.0f, 0.6f, 0.0f, 0.8f }, "orientation");
        expect_vec(l.position, { 1.0f, 2.0f, 3.0f }, "position");
        EXPECT_FLOAT_EQ(l.r, 0.25f);
        EXPECT_FLOAT_EQ(l.g, 0.5f);
        EXPECT_FLOAT_EQ(l.b, 0.75f);
        EXPECT_FLOAT_EQ(l.intensity, 2.5f);
        EXPECT_FLOAT_EQ(l.parameter[0], 10.0f);
        EXPECT_FLOAT_EQ(l.parameter[1], 20.0f);
        EXPECT_FLOAT_EQ(l.parameter[2], c.parameter_3);
        EXPECT_EQ(l.on, 0);
        EXPECT_FLOAT_EQ(l.attenuation_start, 5.0f);
        EXPECT_FLOAT_EQ(l.attenuation_end, 50.0f);
        EXPECT_EQ(l.flag, 7);
        EXPECT_STREQ(l.name, c.name);
        // The whole record must have been used up. One field too many or too few would leave
        // whatever follows in a real file misaligned.
        EXPECT_TRUE(f.at_end());
    }

    file_object f;
    ASSERT_EQ(f.open("short.tbl", FILE_MODE_READ), FILE_OK);
    f.set_version(0x30007);
    dynamic_light l;
    l.read(&f);
    EXPECT_EQ(l.type, 1);
    // On and the flag byte fall back to 1. The full records store 0 and 7 there, so a default and
    // a stored value cannot be confused.
    EXPECT_EQ(l.on, 1);
    EXPECT_EQ(l.flag, 1);
    EXPECT_STREQ(l.name, "");
}

TEST_F(effects, lights_hold_a_slot_and_follow_their_frames)
{
    dynamic_light_free_all();
    auto fx = load(qfx::write(qfx::sample(0x40006)));
    ASSERT_TRUE(fx);
    {
        anim_fx_instance inst;
        inst.init(fx.get());
        // The slot is taken in init, before the effect is started.
        EXPECT_EQ(dynamic_light_count_used(), 1);
        inst.start_once(false);
        ASSERT_TRUE(inst.play(0.5f / 15.0f, nullptr, nullptr));
        const fx_light_instance& l = inst.lights[0];
        ASSERT_GE(l.slot, 0);
        EXPECT_FLOAT_EQ(l.local_position.y, 1.0f);
        // Half-way between frames 0 and 1: (10 + 20) / 2 = 15.
        EXPECT_FLOAT_EQ(l.attenuation_end, 15.0f);
        EXPECT_FALSE(l.placement & FX_LIGHT_ON);  // frame 1 says off; the slot stays
        vector at(10, 0, 0);
        // A step of zero seconds places the effect without advancing it. The light's world
        // position is the effect's position plus its local one, (10, 0, 0) + (0, 1, 0).
        ASSERT_TRUE(inst.play(0.0f, &at, &identity_matrix));
        EXPECT_FLOAT_EQ(dynamic_lights[l.slot].position.x, 10.0f);
        EXPECT_FLOAT_EQ(dynamic_lights[l.slot].position.y, 1.0f);
    }
    // The instance's destructor gives the slot back; the inner block is there to make that happen
    // before this line.
    EXPECT_EQ(dynamic_light_count_used(), 0);
}

// An effect of lights only: the size check reads a light frame as the file stores it
// (33 bytes), and only the pool's 50 slots light anything.
TEST_F(effects, an_effect_of_lights_only_loads_and_only_lights_with_a_slot_are_on)
{
    dynamic_light_free_all();
    // Builds a file with nothing but lights, so there are no other chunks whose bytes could cover
    // for a size check that takes a light frame as too large.
    auto lights_only = [](int count) {
        qfx::effect e;
        for (int i = 0; i < count; i++) {
            qfx::light l;
            l.name = "light" + std::to_string(i);
            l.frames.assign(15, qfx::light_frame{});
            e.lights.push_back(l);
        }
        return qfx::write(e);
    };
    auto two = load(lights_only(2));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->num_lights, 2);
    EXPECT_EQ(two->lights[1].num_frames, 15);

    // Two more lights than the pool has slots. The effect must still load and play.
    auto many = load(lights_only(52));
    ASSERT_TRUE(many);
    anim_fx_instance inst;
    inst.init(many.get());
    inst.start_once(false);
    ASSERT_TRUE(inst.play(1.0f / 15.0f, nullptr, nullptr));
    int on = 0, slots = 0;
    for (int i = 0; i < many->num_lights; i++) {
        // The on flag and the slot are counted separately: a light that got no slot must not claim
        // to be on.
        on += (inst.lights[i].placement & FX_LIGHT_ON) ? 1 : 0;
        slots += inst.lights[i].slot >= 0 ? 1 : 0;
    }
    EXPECT_EQ(slots, DYNAMIC_LIGHT_MAX);
    EXPECT_EQ(on, DYNAMIC_LIGHT_MAX);
}

// The cache keeps effects by a name of at most 63 characters: a longer one ends in
// the error box naming the name as the problem, not the file.
TEST_F(effects, a_name_longer_than_the_cache_keeps_is_named_as_the_problem)
{
    // 60 + 4 = 64 characters, one over the limit. No such file is written, yet the message must
    // blame the name and not the missing file.
    std::string name = std::string(60, 'f') + ".qfx";
    std::string text = tarn::expect_fatal([&] { anim_mesh_load(name.c_str(), -1); });
    EXPECT_NE(text.find("Its name is longer than the 63 characters an effect name may have."), std::string::npos)
        << text;
}

TEST_F(effects, camera_path_and_ownership)
{
    fx_camera cam;
    // Effect frame 10 is entry 0 of the path and frame 20 is entry 10, so frame 18.9 reads entry
    // 8.9.
    cam.first_frame = 10;
    cam.last_frame = 20;
    fx_camera_frame frames[11];
    for (int i = 0; i < 11; i++)
        frames[i].position = vector(static_cast<float>(i), 0, 0);
    cam.frames = frames;
    cam.num_frames = 11;
    fx_camera_frame r;
    EXPECT_FALSE(cam.at(&r, 9.5f));
    EXPECT_TRUE(cam.at(&r, 10.0f));
    EXPECT_FLOAT_EQ(r.position.x, 0.0f);
    EXPECT_TRUE(cam.at(&r, 18.9f));
    EXPECT_NEAR(r.position.x, 8.9f, 1e-4f);
    // Frame 20 falls on the last entry, and blending would need the one after it. The range
    // therefore ends just before last_frame.
    EXPECT_FALSE(cam.at(&r, 20.0f));  // frame 11 of the path does not exist

    auto fx = load(qfx::write(qfx::sample(0x40006)));
    ASSERT_TRUE(fx);
    auto first = std::make_unique<anim_fx_instance>();
    anim_fx_instance second;
    first->init(fx.get());
    second.init(fx.get());
    // Both instances carry the same camera, but there is only one camera record to fill, and the
    // first to play its path holds it.
    first->start_once(false);
    second.start_once(false);
    // The sample's camera starts at frame 1, so frame 1.5 is already on its path and lets the
    // instance take the record.
    first->play(1.5f / 15.0f, nullptr, nullptr);
    EXPECT_EQ(anim_fx_camera_owner(), first.get());
    vector p;
    quaternion q;
    anim_fx_get_camera(&p, &q);
    EXPECT_FLOAT_EQ(p.z, -4.5f);
    second.play(1.5f / 15.0f, nullptr, nullptr);
    // A second player does not push out the current owner.
    EXPECT_EQ(anim_fx_camera_owner(), first.get());
    // The record points at the instance, so the destructor has to clear it or the pointer would
    // dangle.
    first.reset();  // a destroyed owner leaves the record
    EXPECT_EQ(anim_fx_camera_owner(), nullptr);
    anim_fx_get_camera(&p, &q);
    expect_vec(p, zero_vector, "no owner");
    // With the record free again, a step of zero seconds on the path is enough to take it.
    second.play(0.0f, nullptr, nullptr);
    EXPECT_EQ(anim_fx_camera_owner(), &second);
}

TEST_F(effects, dummies_interpolate_and_hold)
{
    auto fx = load(qfx::write(qfx::sample(0x40006)));
    ASSERT_TRUE(fx);
    fx_dummy_instance d;
    d.init(&fx->dummies[0]);
    // update takes a frame number here, not seconds.
    d.update(0.5f, nullptr, nullptr);
    EXPECT_FLOAT_EQ(d.position.x, 1.5f);
    d.update(7.0f, nullptr, nullptr);
    expect_vec(d.position, vector(2, 2, 3), "last frame holds");
    // With this flag set the caller decides the position, and update must leave it alone.
    d.placement |= FX_DUMMY_PLACED;
    d.position = vector(9, 9, 9);
    d.update(0.0f, nullptr, nullptr);
    expect_vec(d.position, vector(9, 9, 9), "placed by the caller");
}

// Past the last whole frame an int holds, dummies and lights hold their last frame,
// as at any frame past the end.
TEST_F(effects, a_frame_past_the_int_range_holds_the_last_frame)
{
    dynamic_light_free_all();
    auto fx = load(qfx::write(qfx::sample(0x40006)));
    ASSERT_TRUE(fx);
    // The reference values come from frame 1000, well past the end but still an ordinary int.
    fx_dummy_instance end_dummy;
    end_dummy.init(&fx->dummies[0]);
    end_dummy.update(1000.0f, nullptr, nullptr);
    anim_fx_instance end;
    end.init(fx.get());
    end.lights[0].update(1000.0f, nullptr, nullptr);
    // 2147483520 is the largest float below 2^31 and 2147483648 is 2^31 itself, the first that no
    // int can hold. Converting such a float to int is undefined in C++, so the frame has to be
    // limited before the conversion.
    for (float frame : { 2147483520.0f, 2147483648.0f, 3e9f, 1e30f }) {
        SCOPED_TRACE(frame);
        fx_dummy_instance d;
        d.init(&fx->dummies[0]);
        d.update(frame, nullptr, nullptr);
        expect_vec(d.position, end_dummy.position, "dummy");
        anim_fx_instance inst;
        inst.init(fx.get());
        fx_light_instance& l = inst.lights[0];
        l.update(frame, nullptr, nullptr);
        expect_vec(l.local_position, end.lights[0].local_position, "light");
        EXPECT_FLOAT_EQ(l.intensity, end.lights[0].intensity);
    }
}

// Space warps ------------------------------------------------------------------------------

TEST_F(effects, warps_are_found_by_name_and_file)
{
    qfx::effect d = qfx::sample(0x40006);
    // The directory part is dropped when the warp is registered: it is found under "one.qfx"
    // alone.
    auto a = load(qfx::write(d), "data\\one.qfx");
    auto b = load(qfx::write(d), "two.qfx");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(fx_space_warp_find("push", "one.qfx"), &a->warps[0]);
    EXPECT_EQ(fx_space_warp_find("push", "two.qfx"), &b->warps[0]);
    EXPECT_EQ(fx_space_warp_find("push", "three.qfx"), nullptr);
    // Both files have a warp called "push" and the first file's was registered earlier. The
    // emitter must still be bound to the one from its own file.
    EXPECT_EQ(b->emitters[0].warps[0], &b->warps[0]);
    auto c = load(qfx::write(d), "three.qfx");
    ASSERT_EQ(space_warp_list_count(), 3);
    // The list keeps the order of loading, so the oldest warp is its head.
    EXPECT_EQ(space_warp_list_head(), &a->warps[0]);
    // Warps are linked into the list where they lie inside the effect, so the effect must unlink
    // them as it is destroyed.
    a.reset();  // the head goes: the next becomes head
    EXPECT_EQ(space_warp_list_head(), &b->warps[0]);
    EXPECT_EQ(space_warp_list_count(), 2);
    b.reset();
    c.reset();
    EXPECT_EQ(space_warp_list_head(), nullptr);

    // before the list is switched on, names resolve to nothing
    space_warp_list_shutdown();
    auto off = load(qfx::write(d));
    ASSERT_TRUE(off);
    EXPECT_EQ(off->emitters[0].warps[0], nullptr);
}

TEST(space_warps, single_frame_and_interpolation)
{
    fx_space_warp w;
    fx_warp_frame frames[2];
    frames[0].position = vector(0, 0, 0);
    frames[0].strength = 1.0f;
    frames[1].position = vector(2, 0, 0);
    frames[1].strength = 3.0f;
    frames[1].rotation = quaternion(0.0f, 0.0f, 0.70710677f, 0.70710677f);  // 90 degrees about z
    w.frames = frames;
    // The array has two frames but the warp admits to one, so evaluating at frame 5 must use frame
    // 0 and nothing beyond it.
    w.num_frames = 1;
    space_warp_instance one(&w);
    one.update(0.0f);
    space_warp_record r;
    one.evaluate(&r, 5.0f);
    EXPECT_FLOAT_EQ(r.strength, 1.0f);
    // An unrotated warp points along +y.
    expect_vec(r.direction, vector(0, 1, 0), "identity direction");
    w.num_frames = 2;
    space_warp_instance two(&w);
    // evaluation blends the last two updates' positions, the parameters by frame
    two.update(0.0f);
    two.update(0.5f);
    two.update(1.0f);
    two.evaluate(&r, 0.5f);
    // The three updates put the warp at x = 0, 1 and 2. The last two blended by 0.5 give 1.5,
    // whereas the strength is read at frame 0.5 and gives 1 + 0.5 x (3 - 1) = 2. The one argument
    // serves as blend fraction and as frame.
    EXPECT_FLOAT_EQ(r.position.x, 1.5f);
    EXPECT_FLOAT_EQ(r.strength, 2.0f);
    two.evaluate(&r, -3.0f);  // before the first frame: frame 0
    EXPECT_FLOAT_EQ(r.strength, 1.0f);
    two.evaluate(&r, 1.0f);
    // The absolute value leaves the sense of the turn open.
    EXPECT_NEAR(std::fabs(r.direction.x), 1.0f, 1e-5f);  // (0, 1, 0) turned a quarter about z
}

} // namespace
