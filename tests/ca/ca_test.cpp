// Characters and motions: ".tha" sampling and refusals, base characters (depth
// order, levels of detail, the motion list, keep and free, refusals of bad files),
// instances (cycles, actions, leads, tags, blending, overrides, NaN and huge steps)
// and the ray test.
#include "qsdk/ca/character.h"

#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/qfile/qfile.h"
#include "tests/ca/tha_writer.h"
#include "tests/support/qcm_writer.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

// A scratch folder with the file system rooted there (".qcm", ".tha" and Targa
// files found) and the character system started. Files go in before start().
class ca_env {
public:
    // Entering the folder has to come first: start() takes the working directory as the root of
    // the file system, while write() goes through dir_ itself.
    ca_env() { dir_.enter(); }
    ~ca_env()
    {
        // Shut down in the reverse of start(): characters, meshes, bitmaps, then files. dir_ is a
        // member, so it is destroyed only after this body, when nothing uses the folder through
        // the file system.
        character_system_shutdown();
        mesh_free_all();
        bm_close();
        file_shutdown();
    }
    // Only puts bytes on disk and needs none of the systems running, so a test can write its files
    // before start(), as the class asks.
    void write(const std::string& name, const std::vector<uint8_t>& bytes) { tarn::write_file(dir_ / name, bytes); }
    void start()
    {
        char cwd[1024];
        _getcwd(cwd, sizeof(cwd));
        file_init(cwd, false);
        // The path added here, limited to the three extensions, becomes the root that later loads
        // search. It has to exist before the character system is started and the first file is
        // asked for.
        file_set_root_path_id(file_add_path("", ".qcm .tha .tga", 0));
        bm_init();
        character_system_start();
    }

private:
    tarn::scratch_dir dir_;
};

std::vector<uint8_t> texture()
{
    // The bytes are the same on each call, so several tubes in one folder can each write
    // "skin.tga" without changing it for the others.
    return q3d::write_tga(4, 4, false, 10, 20, 30, 255);
}

// A character file "name.qcm" from the tube generator with its texture.
void write_tube(ca_env& env, const std::string& name, int bones, int step = 1, bool blend = false)
{
    // The name serves twice, as the file name and as the name given to the generator. Levels of
    // detail are made by calling this again with "_b", "_c" or "_d" added to the name.
    env.write(name + ".qcm", qcm::write_character(qcm::tube(name, bones, step, "skin.tga", "", blend)));
    env.write("skin.tga", texture());
}

tha::motion_desc still_motion(int bones, int32_t start, int32_t end)
{
    // There is one track per bone and none has a key, so the motion moves nothing but still has a
    // length and a track count. Times are in ticks, 4800 to the second: a motion from 0 to 4800
    // plays for 1.0 s. Tests that need a misfit pass a track count below the character's bone
    // count.
    tha::motion_desc m;
    m.start = start;
    m.end = end;
    m.tracks.resize(static_cast<size_t>(bones));
    return m;
}

// The tube's rest pose as a motion: bone 0 at the origin, every other bone one up
// from its parent.
tha::motion_desc rest_motion(int bones)
{
    tha::motion_desc m = still_motion(bones, 0, 4800);
    for (int b = 1; b < bones; b++) {
        tha::position_key p;
        // The in and out values are absolute control points, not offsets from the key, so all
        // three must be 1 to keep the bone in place. Bone 0 gets no key and stays at the origin.
        p.value[1] = p.in[1] = p.out[1] = 1.0f;
        m.tracks[static_cast<size_t>(b)].positions.push_back(p);
    }
    return m;
}

// Motion files ----------------------------------------------------------------------------

TEST(motion, names_are_found_cut_at_the_last_dot_and_files_at_the_first)
{
    // No "run.fast.tha" is written. The motion's name becomes "run.fast" (cut at the last dot)
    // while its file is "run.tha" (cut at the first), which the end time of 960 below confirms.
    ca_env env;
    env.write("walk.tha", tha::write_motion(still_motion(1, 0, 4800)));
    env.write("run.tha", tha::write_motion(still_motion(1, 0, 960)));
    env.start();
    motion* walk = motion_get("walk.tha");
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(motion_get("WALK.THA"), walk);
    EXPECT_EQ(motion_get("walk"), walk);
    // Looking up a known motion counts as a reference as well: one from the call that made the
    // entry and two from the calls that found it again in other spellings.
    EXPECT_EQ(walk->references, 3u);
    motion* run = motion_get("run.fast.tha");
    EXPECT_NE(run, walk);
    EXPECT_EQ(motion_get("RUN.FAST.xyz"), run);
    // motion_get only makes the entry; the data arrives with the first load, so this call must
    // report a size above zero.
    EXPECT_GT(motion_load(run), 0u);
    EXPECT_EQ(run->get_end(), 960);
    // Zero also comes back when a file cannot be read, as the malformed files show, so a caller
    // that must tell the two apart has to ask is_loaded().
    EXPECT_EQ(motion_load(run), 0u) << "already loaded";
    // A name of 64 characters is refused with null rather than cut short, since a cut name could
    // match another motion.
    EXPECT_EQ(motion_find_or_alloc(std::string(64, 'x').c_str()), nullptr);
}

TEST(motion, ramped_weights_and_ease)
{
    ca_env env;
    tha::motion_desc d = still_motion(2, 0, 4800);
    // The ramps scale the weight near both ends. At 240 the ramp in gives 240 / 480 = 0.5; at 4320
    // there are 480 ticks left, so the ramp out gives 480 / 960 = 0.5. One tick outside the range
    // on either side gives 0.
    d.ramp_in = 480;
    d.ramp_out = 960;
    // Tiny but not zero: weight_at must still answer exactly 0, with either value of its last
    // argument. The blink test near the end uses the same weight to keep a motion's tracks out of
    // the pose.
    d.tracks[1].weight = 0.000001f;
    env.write("ramp.tha", tha::write_motion(d));
    env.start();
    // There is no motion_load here. Since motion_get does not read the file, the first weight_at
    // call has to load it on demand.
    motion* m = motion_get("ramp");
    struct case_ {
        int32_t time;
        float weight;
    } cases[] = { { 240, 0.5f }, { 2000, 1.0f }, { 4320, 0.5f }, { 4801, 0.0f }, { -1, 0.0f } };
    for (const case_& c : cases)
        EXPECT_FLOAT_EQ(m->weight_at(0, c.time, false), c.weight) << c.time;
    EXPECT_EQ(m->weight_at(1, 2000, false), 0.0f);
    EXPECT_EQ(m->weight_at(1, 2000, true), 0.0f);
    EXPECT_EQ(m->weight_at(7, 2000, true), 0.0f) << "no track for that bone";

    // With no ease the curve is the identity. With 0.5 and 0.5 the first half is a parabola: 0.25
    // * 0.25 / 0.5 = 0.125. In the last line both eases come to about 1, a sum of 2, and the
    // answer matches that of 0.5 and 0.5, so a sum above 1 is scaled back to 1.
    EXPECT_FLOAT_EQ(motion_ease(0.5f, 0.0f, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ(motion_ease(0.25f, 0.5f, 0.5f), 0.125f);
    EXPECT_FLOAT_EQ(motion_ease(0.25f, 127 * 0.007874016f, 127 * 0.007874016f), 0.125f);
}

TEST(motion, keys_hold_at_the_ends_and_pass_through_their_values)
{
    ca_env env;
    tha::motion_desc d = still_motion(1, 0, 4800);
    // A single key holds at all times, before and after its own. 0.6 and 0.8 make a unit
    // quaternion; the tolerance covers the 16-bit storage: 0.6 * 16383 = 9829.8 is cut to 9829,
    // which reads back as about 0.59995.
    tha::rotation_key r;
    r.time = 100;
    r.q[0] = 0.6f;
    r.q[3] = 0.8f;
    d.tracks[0].rotations.push_back(r);
    // The keys lie at 0, 1000 and 2000 with x values 0, 1 and 4. Between two keys the curve runs
    // from one value through its out point and the next key's in point to the next value. From key
    // 1 to key 2 that is 1, 6, -1, 4, which at the middle gives 0.125 + 2.25 - 0.375 + 0.5 = 2.5.
    for (int k = 0; k < 3; k++) {
        tha::position_key p;
        p.time = 1000 * k;
        p.value[0] = static_cast<float>(k * k);
        p.in[0] = p.value[0] - 5.0f;
        p.out[0] = p.value[0] + 5.0f;
        d.tracks[0].positions.push_back(p);
    }
    env.write("keys.tha", tha::write_motion(d));
    env.start();
    motion* m = motion_get("keys");
    for (int32_t t : { -500, 100, 2400, 99999 }) {
        quaternion q = m->rotation_at(0, t);
        EXPECT_NEAR(q.x, 0.6f, 1e-4f);
        EXPECT_NEAR(q.w, 0.8f, 1e-4f);
    }
    // At a key's own time the value is compared exactly, as the curve passes through it. Times
    // before the first key and after the last hold the end values 0 and 4.
    EXPECT_EQ(m->position_at(0, 1000).x, 1.0f);
    EXPECT_EQ(m->position_at(0, -7).x, 0.0f);
    EXPECT_EQ(m->position_at(0, 5000).x, 4.0f);
    // halfway: the Bezier of 1, 6, -1, 4 at s = 0.5
    EXPECT_FLOAT_EQ(m->position_at(0, 1500).x, 0.125f * 1 + 0.375f * 6 + 0.375f * -1 + 0.125f * 4);
}

TEST(motion, keyed_and_frame_morphs)
{
    ca_env env;
    tha::motion_desc keyed = still_motion(1, 0, 4800);
    // The indices name the target vertices in stored order: within each key the first three bytes
    // belong to vertex 2, the next three to vertex 0. Vertex 1 is not named and must stay as the
    // caller left it.
    keyed.morph_indices = { 2, 0 };
    keyed.morph_keys = 2;
    keyed.morph_times = { 1000, 3000 };
    // A byte is scaled by max / 255, so with 255 as the maximum the stored bytes read as plain
    // units in the checks below.
    keyed.morph_max[0] = keyed.morph_max[1] = keyed.morph_max[2] = 255.0f;
    keyed.morph_bytes = { 10, 20, 30, 40, 50, 60, 110, 120, 130, 140, 150, 160 };
    env.write("keyed.tha", tha::write_motion(keyed));
    tha::motion_desc frames = keyed;
    // Version 7 stores frames instead of timed keys. Two frames of two vertices are given: vertex
    // 2 goes from 1 to 3 and vertex 0 from 2 to 4.
    frames.version = 7;
    frames.morph_frames = { 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4 };
    env.write("frames.tha", tha::write_motion(frames));
    env.start();

    motion* m = motion_get("keyed");
    vector v[3] = { { -1, -1, -1 }, { -1, -1, -1 }, { -1, -1, -1 } };
    // Time 0 is before the first key at 1000, so key 0 holds: vertex 2 gets 10, 20, 30 and vertex
    // 0 gets 40, 50, 60.
    m->apply_morph(v, 3, 0);
    EXPECT_NEAR(v[2].x, 10.0f, 1e-3f);
    EXPECT_NEAR(v[0].z, 60.0f, 1e-3f);
    EXPECT_EQ(v[1].x, -1.0f);
    // 2000 is halfway from 1000 to 3000, so the y of vertex 2 is (20 + 120) / 2 = 70.
    m->apply_morph(v, 3, 2000);
    EXPECT_NEAR(v[2].y, 70.0f, 1e-3f);
    // The table is indexed by the motion's own target vertex and yields the vertex to write.
    // Target 2 goes to vertex 1, so that one receives key 1's 110, while target 0 maps to -1 and
    // is dropped.
    int16_t remap[3] = { -1, 1, 1 };
    v[0] = v[1] = v[2] = { -1, -1, -1 };
    m->apply_morph(v, 3, 5000, remap, 3);
    EXPECT_EQ(v[0].x, -1.0f) << "a remap entry of -1 leaves the vertex";
    EXPECT_NEAR(v[1].x, 110.0f, 1e-3f);
    vector small[1] = { { -1, -1, -1 } };
    m->apply_morph(small, 1, 0);  // target 2 lies past the count: skipped
    EXPECT_NEAR(small[0].x, 40.0f, 1e-3f);

    motion* f = motion_get("frames");
    v[0] = v[2] = { 0, 0, 0 };
    // The frames are evenly spaced over the motion, 2400 ticks each here. The key times copied
    // from the other motion play no part: by those, 1200 would be only a tenth of the way. At the
    // very end the last frame holds.
    f->apply_morph(v, 3, 1200);  // f = 0.5 of frame 0 -> 1
    EXPECT_FLOAT_EQ(v[2].x, 2.0f);
    EXPECT_FLOAT_EQ(v[0].x, 3.0f);
    f->apply_morph(v, 3, 4800);
    EXPECT_FLOAT_EQ(v[2].x, 3.0f);
}

TEST(motion, root_motion_and_zero_length)
{
    ca_env env;
    // 9600 ticks are 2 s, so a root translation of 10 gives a velocity of 5 per second. The root
    // rotation has a half angle of 0.5 over the whole motion; after one second half of it is done,
    // hence 0.25 in the checks.
    tha::motion_desc d = still_motion(1, 0, 9600);
    d.root_translation[2] = 10.0f;
    d.root_rotation[1] = std::sin(0.5f);
    d.root_rotation[3] = std::cos(0.5f);
    env.write("stride.tha", tha::write_motion(d));
    // Start and end are equal, so dividing by the length would be a division by zero. The answers
    // must be no velocity and the identity rotation.
    env.write("flat.tha", tha::write_motion(still_motion(1, 300, 300)));
    env.start();
    motion* m = motion_get("stride");
    EXPECT_FLOAT_EQ(m->get_root_velocity().z, 5.0f);
    quaternion half = m->get_root_rotation(1.0f);
    EXPECT_NEAR(half.y, std::sin(0.25f), 1e-5f);
    EXPECT_NEAR(half.w, std::cos(0.25f), 1e-5f);
    motion* flat = motion_get("flat");
    EXPECT_EQ(flat->get_root_velocity().z, 0.0f);
    EXPECT_EQ(flat->get_root_rotation(1.0f).w, 1.0f);
}

// Every bad file fails as a missing one does: no data, nothing leaked.
TEST(motion, malformed_files_fail_as_missing_ones)
{
    // This one has tracks and serves only for the cut file. The morph cases need a second good
    // file, with one vertex and one key, so that each can break a single field of it.
    std::vector<uint8_t> good = tha::write_motion(tha::random_motion(3, 2, 3, 0, 4800));
    tha::motion_desc morph = still_motion(1, 0, 4800);
    morph.morph_indices = { 0 };
    morph.morph_keys = 1;
    morph.morph_times = { 0 };
    morph.morph_bytes = { 1, 2, 3 };
    std::vector<uint8_t> morphed = tha::write_motion(morph);
    // Takes the bytes by value and returns a changed copy, so the good file stays intact for the
    // next case. The number is written low byte first.
    auto put = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return b;
    };
    // Cutting at 79 bytes ends the file just before the table of track offsets. Moving the morph
    // data to 2 bytes before the end leaves too little room for one vertex, which takes 3 bytes.
    // The huge counts test the size arithmetic: 0x7FFFFFFF keys of 3 bytes no longer fit in 32
    // bits.
    struct case_ {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        { "short", std::vector<uint8_t>(good.begin(), good.begin() + 79) },
        { "morph_index_table_outside", put(morphed, 72, 0xFFFFFFF0u) },
        { "morph_data_outside", put(morphed, 76, static_cast<uint32_t>(morphed.size()) - 2) },
        { "morph_keys_zero", put(morphed, 32, 0) },
        { "morph_keys_huge", put(morphed, 32, 0x7FFFFFFF) },
        { "morph_vertices_huge", put(morphed, 28, 0x40000000) },
        { "missing", {} },
    };
    ca_env env;
    for (const case_& c : cases) {
        // Only the case called "missing" is left without a file; any other case would be written
        // even with no bytes, giving an empty file.
        if (!c.bytes.empty() || std::string(c.name) != "missing")
            env.write(std::string(c.name) + ".tha", c.bytes);
    }
    env.start();
    for (const case_& c : cases) {
        motion* m = motion_get(c.name);
        // An entry is handed out even where no file exists. The failure shows only on loading, and
        // afterwards the motion must look empty, with an end time of 0.
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(motion_load(m), 0u) << c.name;
        EXPECT_FALSE(m->is_loaded()) << c.name;
        EXPECT_EQ(m->get_end(), 0) << c.name;
    }
}

TEST(motion, tracks_are_counted_only_while_they_lie_inside_the_file)
{
    std::vector<uint8_t> bytes = tha::write_motion(tha::random_motion(5, 3, 2, 0, 4800));
    // bone 1's track claims more keys than the file holds
    uint32_t track1 = bytes[84] | bytes[85] << 8 | bytes[86] << 16 | static_cast<uint32_t>(bytes[87]) << 24;
    // Sets the low 16 bits of the track's key count to 0x7FFF, 32767 keys where two were written.
    // The offset was read from the second entry of the track table, which is bone 1's.
    bytes[track1 + 4] = 0xFF;
    bytes[track1 + 5] = 0x7F;
    ca_env env;
    env.write("cut.tha", bytes);
    env.start();
    motion* m = motion_get("cut");
    ASSERT_GT(motion_load(m), 0u);
    // Counting stops at the first track that does not lie inside the file, so bone 2's track is
    // dropped too although it was not touched. Bone 0 stays usable, and a bone past the count gets
    // the identity rotation and weight 0.
    EXPECT_EQ(m->num_tracks, 1);
    EXPECT_TRUE(m->fits(1, 0));
    EXPECT_FALSE(m->fits(3, 0));
    EXPECT_EQ(m->rotation_at(1, 100).w, 1.0f);
    EXPECT_EQ(m->weight_at(1, 100, true), 0.0f);
}

// What a track's hint remembers only shortens the sampling: from any key index, at
// any earlier time, the answers are those of a sampling from nothing, bit for bit,
// also for keys of equal times and for keys out of order.
TEST(motion, remembered_keys_give_the_answers_of_a_fresh_search)
{
    // Three variants of the same random motion. Equal times make a span of zero length between two
    // keys, where an interpolation could divide by zero; swapped times break the order that a
    // search starting from a remembered key depends on.
    tha::motion_desc ordered = tha::random_motion(11, 2, 9, 0, 9600);
    tha::motion_desc equal = ordered;
    for (tha::track& t : equal.tracks) {
        t.rotations[4].time = t.rotations[3].time;
        t.positions[6].time = t.positions[5].time;
    }
    tha::motion_desc unordered = ordered;
    // Only bone 1 is put out of order, yet keys_in_order covers the whole motion, so it must be
    // false for this case. Keys with equal times still count as in order.
    std::swap(unordered.tracks[1].rotations[2].time, unordered.tracks[1].rotations[6].time);
    std::swap(unordered.tracks[1].positions[1].time, unordered.tracks[1].positions[7].time);
    struct case_ {
        const char* name;
        tha::motion_desc motion;
    } cases[] = { { "ordered", ordered }, { "equal", equal }, { "unordered", unordered } };
    ca_env env;
    for (const case_& c : cases)
        env.write(std::string(c.name) + ".tha", tha::write_motion(c.motion));
    env.start();
    // small steps on, back, jumps, the ends and past them
    std::vector<int32_t> times;
    // Steps of 157 ticks against nine keys over 9600 mostly stay in the same span or enter the
    // next one. The list made after it adds jumps and single steps back, where a remembered key
    // lies ahead of the time asked for.
    for (int32_t t = -200; t < 10000; t += 157)
        times.push_back(t);
    for (int32_t t : { 9600, 0, 4800, 4801, 4799, 100, 7000, 6999, 6998, 20000, -5, 3000 })
        times.push_back(t);
    for (const case_& c : cases) {
        motion* m = motion_get(c.name);
        ASSERT_GT(motion_load(m), 0u) << c.name;
        EXPECT_EQ(m->keys_in_order, std::string(c.name) != "unordered") << c.name;
        for (int b = 0; b < 2; b++) {
            // key indices left anywhere; the angle kept for the pair found last
            motion_track_hint hint = {};
            // With nine keys, index 8 is the last one, and 9 and 60000 lie outside the track. A
            // hint is only a suggestion, so even such an index must neither be read through nor
            // change the answer.
            for (uint16_t start : { 0, 5, 8, 9, 60000 }) {
                hint.rotation_key = hint.position_key = start;
                for (int32_t t : times) {
                    quaternion q = m->rotation_at(b, t, &hint), fresh_q = m->rotation_at(b, t);
                    vector p = m->position_at(b, t, &hint), fresh_p = m->position_at(b, t);
                    // Comparing the bytes is stricter than comparing the floats: it tells 0 from
                    // -0, and a last-bit difference from another order of operations would show.
                    ASSERT_EQ(std::memcmp(&q, &fresh_q, sizeof(q)), 0) << c.name << " bone " << b << " time " << t;
                    ASSERT_EQ(std::memcmp(&p, &fresh_p, sizeof(p)), 0) << c.name << " bone " << b << " time " << t;
                }
            }
        }
    }
}

// Base characters -----------------------------------------------------------------------------

TEST(character, depth_orders)
{
    // The order must put each parent before its children, sorted by depth and then by index. For
    // parents 3, 3, -1, 2, bone 2 is the root, bone 3 has depth 1, and bones 0 and 1 have depth 2,
    // so the order is 2, 3, 0, 1. The root need not be bone 0.
    struct case_ {
        std::vector<int32_t> parents;
        std::vector<int> order;
    } cases[] = {
        { { -1, 0, 1 }, { 0, 1, 2 } },
        { { 2, -1, 1 }, { 1, 2, 0 } },
        { { -1, 0, 0, 1, 2 }, { 0, 1, 2, 3, 4 } },
        { { 3, 3, -1, 2 }, { 2, 3, 0, 1 } },
    };
    for (const case_& c : cases) {
        ca_env env;
        qcm::character q = qcm::tube("rig", static_cast<int>(c.parents.size()), 1, "skin.tga", "", false);
        for (size_t i = 0; i < c.parents.size(); i++)
            q.bones[i].parent = c.parents[i];
        // All the attach points go on bone 0, which exists in each case, so that only the bones'
        // own parents differ between cases.
        for (q3d::sphere_desc& s : q.spheres)
            s.parent = 0;
        q.dummies[0].parent = 0;
        env.write("rig.qcm", qcm::write_character(q));
        env.write("skin.tga", texture());
        env.start();
        base_character* b = character_load("rig", false);
        ASSERT_EQ(b->num_bones, static_cast<int>(c.parents.size()));
        for (size_t i = 0; i < c.order.size(); i++)
            EXPECT_EQ(b->bone_order[i], c.order[i]);
        EXPECT_EQ(b->root_bone, c.order[0]);
    }
}

TEST(character, levels_of_detail_follow_the_files_that_exist)
{
    // Levels are looked for as "_b", "_c", "_d" and the search ends at the first one absent. In
    // the third case "_c" does not exist, so "_d" is never reached and the count stays at 2.
    struct case_ {
        std::vector<std::string> files;
        int levels;
    } cases[] = {
        { { "guard.qcm" }, 1 },
        { { "guard.qcm", "guard_b.qcm" }, 2 },
        { { "guard.qcm", "guard_b.qcm", "guard_d.qcm" }, 2 },
        { { "guard.qcm", "guard_b.qcm", "guard_c.qcm", "guard_d.qcm" }, 4 },
    };
    for (const case_& c : cases) {
        ca_env env;
        // Drops the four characters of ".qcm", since write_tube adds the ending itself.
        for (const std::string& f : c.files)
            write_tube(env, f.substr(0, f.size() - 4), 3);
        env.start();
        base_character* b = character_load("guard", false);
        EXPECT_EQ(b->num_lod_meshes, c.levels) << c.files.size();
        // A second load under another spelling must return the same character rather than fill
        // another slot.
        EXPECT_EQ(character_load("GUARD", false), b);
        EXPECT_TRUE(character_is_loaded("Guard.qcm"));
        EXPECT_NE(b->flags & CHARACTER_MESHES_LOADED, 0u);
    }
}

TEST(character, bones_attach_points_and_motion_list)
{
    ca_env env;
    write_tube(env, "guard", 3);
    env.write("walk.tha", tha::write_motion(still_motion(3, 0, 4800)));
    env.start();
    // The second argument marks the character as kept by its loader, a mark of its own that
    // character_free_all_unkept_by_loader respects.
    base_character* b = character_load("guard", true);
    EXPECT_NE(b->flags & CHARACTER_KEPT_BY_LOADER, 0u);
    EXPECT_STREQ(b->bones[1].name, "bone1");
    // Bones and attach points share one numbering: 0 to 2 are the bones, and the four attach
    // points follow as 3 to 6. Anything that takes a bone index has to allow for both ranges.
    EXPECT_EQ(character_find_bone(b, "BONE2"), 2);
    EXPECT_EQ(character_find_bone(b, "head"), 3) << "the first dummy of mesh 0 follows the bones";
    EXPECT_EQ(character_find_bone(b, "sphere0"), 4);
    EXPECT_EQ(character_find_bone(b, "nothing"), -1);
    EXPECT_EQ(b->find_bone_containing("ne1"), 1);
    EXPECT_EQ(b->num_attach_points, 4);

    // An entry is identified by motion and kind together. The same motion with the same kind
    // returns the existing index, whatever the case or ending of the name; with another kind it
    // gets a new entry.
    EXPECT_EQ(b->add_motion("walk", 2), 0);
    EXPECT_EQ(b->add_motion("WALK.tha", 2), 0);
    EXPECT_EQ(b->add_motion("walk", 0), 1);
    EXPECT_TRUE(b->motions[0].m->is_loaded());
    // Tags are given in frames but stored in ticks, 160 to a frame: frame 20 becomes 3200. They
    // are kept on the motion itself, not on the character's list entry.
    b->set_motion_tag(0, "step", 10);
    b->set_motion_tag(0, "land", 20);
    b->set_motion_tag(0, "late", 30);
    EXPECT_STREQ(b->motions[0].m->tags[0].name, "step");
    EXPECT_EQ(b->motions[0].m->tags[1].time, 3200);
}

TEST(character, keep_and_free)
{
    ca_env env;
    write_tube(env, "guard", 2);
    write_tube(env, "scout", 2);
    env.start();
    base_character* guard = character_load("guard", false);
    // Marks what is loaded at this moment, which is only "guard". "scout" is loaded afterwards, so
    // it carries no mark and is the one the next call frees.
    character_keep_all();
    base_character* scout = character_load("scout", false);
    character_free_unkept();
    EXPECT_TRUE(character_is_loaded("guard"));
    EXPECT_FALSE(character_is_loaded("scout"));
    EXPECT_EQ(character_find("scout"), nullptr) << "a freed slot keeps no name";
    // The pointer still reaches the slot after the free; only its contents were cleared. A stale
    // pointer therefore shows an empty name instead of the old character.
    EXPECT_EQ(scout->name[0], 0);
    base_character* again = character_load("scout", true);
    // The two kinds of keeping are separate: "guard" was marked by character_keep_all but not by
    // its loader, so this call frees it, while "scout", loaded with true, stays.
    character_free_all_unkept_by_loader();
    EXPECT_FALSE(character_is_loaded("guard"));
    EXPECT_TRUE(character_is_loaded("scout"));
    EXPECT_NE(guard, again);
    character_free_all();
    EXPECT_FALSE(character_is_loaded("scout"));
}

// Each bad file is refused at once: nothing registered, the slot free and unnamed,
// no leak (AddressSanitizer), and character_load ends in the fatal box.
TEST(character, malformed_files_are_refused)
{
    using edit = void (*)(qcm::character*);
    // Each case makes one change to a three-bone tube that would otherwise load, so a refusal can
    // only come from that change. A new case should likewise leave the rest of the file valid.
    struct case_ {
        const char* name;
        edit change;
    } cases[] = {
        { "no_bones", [](qcm::character* c) { c->bones.clear(); } },
        { "no_bone_section", [](qcm::character* c) { c->write_bones = false; } },
        { "fifty_one_bones",
          [](qcm::character* c) {
              // The added bones hang from bone 0 and form a proper tree, so the count of 51 is the
              // only thing wrong.
              while (c->bones.size() < 51) {
                  qcm::bone_desc b;
                  b.name = "extra";
                  b.parent = 0;
                  c->bones.push_back(b);
              }
          } },
        { "parent_outside", [](qcm::character* c) { c->bones[2].parent = 3; } },
        { "parent_below_minus_one", [](qcm::character* c) { c->bones[2].parent = -2; } },
        { "own_parent", [](qcm::character* c) { c->bones[1].parent = 1; } },
        { "cycle",
          [](qcm::character* c) {
              // Both parents are valid indices and bone 0 is still the only root, so a range check
              // alone would pass this. Bones 1 and 2 only lead to each other, and a walk up to the
              // root would never end.
              c->bones[1].parent = 2;
              c->bones[2].parent = 1;
          } },
        { "two_roots", [](qcm::character* c) { c->bones[2].parent = -1; } },
        { "two_submeshes", [](qcm::character* c) { c->submeshes.push_back(c->submeshes[0]); } },
        { "no_submesh", [](qcm::character* c) { c->submeshes.clear(); } },
        { "wait_count_short",
          [](qcm::character* c) {
              // The count disagrees with the number of weights by one, here below and in the next
              // case above, so both directions of the comparison are covered.
              c->override_weight_count = true;
              c->weight_count = static_cast<uint32_t>(c->weights.size()) - 1;
          } },
        { "wait_count_long",
          [](qcm::character* c) {
              c->override_weight_count = true;
              c->weight_count = static_cast<uint32_t>(c->weights.size()) + 1;
          } },
        { "weight_bone_outside",
          [](qcm::character* c) {
              // With three bones the highest valid index is 2. The weight is made non-zero on
              // purpose: beside a zero weight an index outside the range is allowed, as
              // empty_weight_slots_may_name_no_bone shows.
              c->weights[5].weight[0] = 200;
              c->weights[5].bone[0] = 3;
          } },
        { "wrong_magic", [](qcm::character* c) { c->magic = 0x54483344u; } },
        { "dummy_parent_outside", [](qcm::character* c) { c->dummies[0].parent = 9; } },
        { "two_weight_sections", [](qcm::character* c) { c->extra_sections.push_back({ 0x57414954u, { 0, 0, 0, 0 }, 1 }); } },
        { "too_many_attach_points",
          [](qcm::character* c) {
              while (c->spheres.size() < 33)
                  c->spheres.push_back(c->spheres[0]);
          } },
    };
    for (const case_& c : cases) {
        ca_env env;
        qcm::character q = qcm::tube("bad", 3, 1, "skin.tga", "", true);
        c.change(&q);
        env.write("bad.qcm", qcm::write_character(q));
        env.write("skin.tga", texture());
        env.start();
        // character_alloc reports a bad file by returning null, so the state left behind can be
        // checked here first. character_load treats the same failure as fatal.
        EXPECT_EQ(character_alloc("bad"), nullptr) << c.name;
        EXPECT_EQ(character_find("bad"), nullptr) << c.name;
        // Looks through the whole slot table, because a slot claimed before the refusal and then
        // forgotten would not be found by name.
        for (int i = 0; i < MAX_BASE_CHARACTERS; i++)
            EXPECT_EQ(character_slot(i)->flags, 0u) << c.name;
        std::string text = tarn::expect_fatal([] { character_load("bad", false); });
        EXPECT_NE(text.find("Couldn't load character bad in charanim.tbl file."), std::string::npos) << c.name;
    }
}

TEST(character, weights_may_come_before_the_submesh)
{
    ca_env env;
    qcm::character q = qcm::tube("early", 2, 1, "skin.tga", "", true);
    // The section starts with a 32-bit count, low byte first. Only the low byte is filled in, so
    // this holds as long as the tube has fewer than 256 weights.
    std::vector<uint8_t> wait = { static_cast<uint8_t>(q.weights.size()), 0, 0, 0 };
    for (const qcm::weight_desc& w : q.weights) {
        // Each vertex takes eight bytes, four pairs of weight and then bone. The order within a
        // pair matters, as both are plain bytes and a swap would not show in the size.
        for (int k = 0; k < 4; k++) {
            wait.push_back(w.weight[k]);
            wait.push_back(w.bone[k]);
        }
    }
    q.extra_sections.push_back({ 0x57414954u, wait, 0 });
    // The normal weight section has to be left out, since a file with two of them is refused.
    q.write_weights = false;
    env.write("early.qcm", qcm::write_character(q));
    env.write("skin.tga", texture());
    env.start();
    base_character* b = character_load("early", false);
    ASSERT_EQ(b->lod_meshes[0].num_weights, static_cast<int>(q.weights.size()));
    EXPECT_EQ(b->lod_meshes[0].weights[5].weights[1], q.weights[5].weight[1]);
    EXPECT_EQ(b->lod_meshes[0].weights[5].bones[1], q.weights[5].bone[1]);
}

TEST(character, empty_weight_slots_may_name_no_bone)
{
    // the exporter writes bone 255 beside a zero weight; skinning never reads it
    ca_env env;
    qcm::character q = qcm::tube("open", 2, 1, "skin.tga", "", true);
    // The slot has weight 0 and a bone far outside the two that exist; the file must load and keep
    // the 255 as stored.
    for (qcm::weight_desc& w : q.weights) {
        w.weight[3] = 0;
        w.bone[3] = 255;
    }
    env.write("open.qcm", qcm::write_character(q));
    env.write("skin.tga", texture());
    env.start();
    base_character* b = character_alloc("open");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->lod_meshes[0].weights[0].bones[3], 255);
    character_instance in(b);
    std::vector<vector> out(static_cast<size_t>(b->lod_meshes[0].sub->num_vertices));
    std::vector<uint8_t> colours(3 * out.size());
    // Sized for exactly the bones that exist, 6 bytes here. A colour read for bone 255 would start
    // at byte 765, far outside, and AddressSanitizer would report it.
    std::vector<uint8_t> bone_colours(3 * static_cast<size_t>(b->num_bones), 100);
    in.skin_mesh(out.data(), &b->lod_meshes[0], nullptr, colours.data(), bone_colours.data());
}

// A later level that does not read ends the list: the character keeps the levels
// before it, and a level after the broken one is not read either.
TEST(character, a_malformed_later_level_ends_the_level_list)
{
    ca_env env;
    write_tube(env, "guard", 3);
    qcm::character b = qcm::tube("guard_b", 3, 2, "skin.tga", "", false);
    // Bone 7 does not exist in a three-bone character, so level "_b" cannot be read. "_c" is a
    // good file and is written only to show that the search does not go on to it.
    b.weights[0].bone[0] = 7;
    env.write("guard_b.qcm", qcm::write_character(b));
    write_tube(env, "guard_c", 3);
    env.start();
    base_character* c = character_alloc("guard");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->num_lod_meshes, 1);
    // The broken level's entry must be left without a file, not half filled, since only
    // num_lod_meshes separates the valid levels from the rest.
    EXPECT_EQ(c->lod_meshes[1].file, nullptr);
    EXPECT_EQ(c->num_bones, 3);
}

// Instances ----------------------------------------------------------------------------------

// A character "hero" of `bones` bones with the given motions (name, kind) written
// as still motions of the given lengths unless written already.
struct hero {
    // The order of the members matters: they are destroyed from last to first, so the instance
    // goes while its character and the systems run by env still exist.
    ca_env env;
    base_character* base = nullptr;
    std::unique_ptr<character_instance> in;

    // Starts the systems, so a test has to write its motion files through env before calling this.
    void load(int bones)
    {
        write_tube(env, "hero", bones);
        env.start();
        base = character_load("hero", false);
        in = std::make_unique<character_instance>(base);
    }
};

TEST(instance, sixteen_motions_at_most_and_refused_plays)
{
    hero h;
    for (int i = 0; i < 18; i++)
        h.env.write("m" + std::to_string(i) + ".tha", tha::write_motion(still_motion(2, 0, 4800)));
    h.load(2);
    // Entry 17 gets kind 1 and the others kind 2, because play_motion below must refuse that kind
    // even though its index is valid.
    for (int i = 0; i < 18; i++)
        ASSERT_EQ(h.base->add_motion(("m" + std::to_string(i)).c_str(), i == 17 ? 1 : 2), i);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(h.in->add_motion(i), i);
    // All sixteen slots are taken. The refusal must leave the active ones as they are and not push
    // one out.
    EXPECT_EQ(h.in->add_motion(16), -1);
    EXPECT_EQ(h.in->num_active, 16);
    // Removing a slot moves the later ones down, so slot 0 always holds the next motion to remove
    // until none is left.
    while (h.in->num_active > 0)
        h.in->remove_motion(h.in->active[0].motion);
    // Each active slot counts as a use of its motion, and the count must return to zero once the
    // slots are gone.
    EXPECT_EQ(h.base->motions[0].m->uses, 0);

    // Four reasons to refuse: no weight, a kind that play_motion does not take, an index past the
    // list and a negative index. None may leave a slot behind.
    h.in->play_motion(0, 0.0f, false);
    h.in->play_motion(17, 1.0f, false);
    h.in->play_motion(99, 1.0f, false);
    h.in->play_motion(-1, 1.0f, false);
    EXPECT_EQ(h.in->num_active, 0);
    EXPECT_EQ(h.in->add_motion(99), -1);
    EXPECT_EQ(h.in->num_active, 0) << "the index is checked before appending";
}

// stop_cycles acts on kind 1 only and stop_actions on kind 0 only, so kinds 2 and 7 pass through
// both unchanged. Stopping sets the weight to 0 and nothing more.
TEST(instance, motion_kinds)
{
    struct case_ {
        uint8_t kind;
        bool plays;           // play_motion takes it
        bool stopped_by_cycles;
        bool stopped_by_actions;
    } cases[] = { { 0, true, false, true }, { 1, false, true, false }, { 2, true, false, false }, { 7, true, false, false } };
    for (const case_& c : cases) {
        hero h;
        h.env.write("m.tha", tha::write_motion(still_motion(2, 0, 4800)));
        h.load(2);
        int m = h.base->add_motion("m", c.kind);
        h.in->play_motion(m, 1.0f, false);
        EXPECT_EQ(h.in->num_active == 1, c.plays) << int(c.kind);
        // Gives the motion a slot in the case of kind 1, which play_motion refused; without this
        // the checks on active[0] would look at an empty slot.
        h.in->set_motion_weight(m, 0.5f);
        h.in->stop_cycles();
        EXPECT_EQ(h.in->active[0].weight == 0.0f, c.stopped_by_cycles) << int(c.kind);
        // Sets the weight again, as stop_cycles may just have cleared it and the next check must
        // see the effect of stop_actions alone.
        h.in->set_motion_weight(m, 0.5f);
        h.in->stop_actions();
        EXPECT_EQ(h.in->active[0].weight == 0.0f, c.stopped_by_actions) << int(c.kind);
        EXPECT_EQ(h.in->stop_motion(m), 0);
        EXPECT_EQ(h.in->active[0].weight, 0.0f);
        // The slot of a stopped motion is still there until the next update, which removes slots
        // of weight 0.
        h.in->update(0.1f);
        EXPECT_EQ(h.in->num_active, 0) << int(c.kind);
    }
}

TEST(instance, motions_that_do_not_load_or_fit_wait_for_removal)
{
    hero h;
    h.env.write("short.tha", tha::write_motion(still_motion(1, 0, 4800)));  // 1 track for 3 bones
    h.load(3);
    int missing = h.base->add_motion("missing", 0);
    int short_one = h.base->add_motion("short", 0);
    // Returns -1 although a slot was appended, unlike an index outside the list, which appends
    // nothing. Code that calls this cannot take -1 to mean that num_active is unchanged.
    EXPECT_EQ(h.in->add_motion(missing), -1);
    EXPECT_EQ(h.in->add_motion(short_one), -1);
    EXPECT_EQ(h.in->num_active, 2);
    h.in->update(0.1f);
    EXPECT_EQ(h.in->num_active, 0);
}

TEST(instance, cycles_share_one_phase_and_tags_pass_over_the_wrap)
{
    hero h;
    h.env.write("walk.tha", tha::write_motion(still_motion(2, 0, 4800)));
    h.env.write("run.tha", tha::write_motion(still_motion(2, 100, 9700)));
    h.load(2);
    int walk = h.base->add_motion("walk", 2);
    int run = h.base->add_motion("run", 2);
    h.in->set_motion_weight(walk, 1.0f);
    h.in->set_motion_weight(run, 1.0f);
    // The phase advances by the weighted mean of the cycles' rates, not of their lengths. Walk
    // lasts 1 s and run 2 s, so the rates are 1 and 0.5, and with equal weights the phase reaches
    // 0.75. Each cycle maps it to its own range: 0.75 * 4800 = 3600 and 100 + 0.75 * 9600 = 7300.
    h.in->update(1.0f);
    EXPECT_FLOAT_EQ(h.in->phase, 0.75f);
    EXPECT_EQ(h.in->active[0].time, 3600);
    EXPECT_EQ(h.in->active[1].time, 100 + 7200);
    // Both weights are equal, and on a tie the earlier slot counts as the heaviest.
    EXPECT_EQ(h.in->heaviest_slot, 0);

    // a tag at 100 of the heaviest cycle, passed when its time wraps from 4700 to 300
    h.base->set_motion_tag(walk, "step", 0);
    // The time is set directly because 100 ticks is no whole number of frames, which is what
    // set_motion_tag takes.
    h.base->motions[walk].m->tags[0].time = 100;
    h.in->set_motion_weight(run, 0.0f);
    // A step of zero moves no time but still removes the run, whose weight is now 0. The walk
    // alone then sets the pace.
    h.in->update(0.0f);
    h.in->set_motion_weight(walk, 1.0f);
    // Phase and slot time are set together, since the update works out the new time from the phase
    // and takes the tags between the slot's old time and the new one.
    h.in->phase = 4700.0f / 4800.0f;
    h.in->active[0].time = 4700;
    // At one cycle per second this step is 400 ticks: 4700 + 400 = 5100, which wraps to 300. The
    // tag at 100 lies in the part after the wrap, which a plain test for old < tag <= new would
    // not find.
    h.in->update(400.0f / 4800.0f);
    EXPECT_EQ(h.in->active[0].time, 300);
    EXPECT_TRUE(h.in->tag_passed("step"));
    // Asking for a tag uses it up, so one passing is reported once even when the same frame asks
    // again.
    EXPECT_FALSE(h.in->tag_passed("step"));
    EXPECT_FALSE(h.in->tag_passed("Step"));
}

TEST(instance, actions_end_or_hold)
{
    hero h;
    h.env.write("wave.tha", tha::write_motion(still_motion(2, 0, 4800)));
    h.load(2);
    int wave = h.base->add_motion("wave", 0);
    h.in->play_motion(wave, 1.0f, false);
    EXPECT_EQ(h.in->lead_slot, 0);
    // 1.5 s is longer than the motion's 1 s. Without hold the action is removed on reaching its
    // end and the lead is given up with it.
    h.in->update(1.5f);
    EXPECT_EQ(h.in->num_active, 0);
    EXPECT_EQ(h.in->lead_slot, -1);

    h.in->play_motion(wave, 1.0f, true);
    h.in->update(1.5f);
    EXPECT_EQ(h.in->held, 1);
    // With hold the time stops exactly at the end and does not wrap, and the instance counts as
    // held from then on.
    EXPECT_EQ(h.in->active[0].time, 4800);
    uint16_t stamp = h.in->frame_stamp;
    h.in->update(1.0f);
    EXPECT_EQ(h.in->frame_stamp, stamp) << "a held instance stands still";
    EXPECT_FLOAT_EQ(h.in->get_time_left(wave), 0.0f);
    EXPECT_FLOAT_EQ(h.in->get_motion_length(wave), 1.0f);
    // A held instance ignores updates, so stopping its actions must also release the hold;
    // otherwise the next update would never remove the slot.
    h.in->stop_actions();
    h.in->update(0.1f);
    EXPECT_EQ(h.in->num_active, 0);
}

TEST(instance, removing_a_slot_moves_the_lead_down)
{
    hero h;
    for (const char* n : { "a", "b", "c" })
        h.env.write(std::string(n) + ".tha", tha::write_motion(still_motion(2, 0, 4800)));
    h.load(2);
    for (const char* n : { "a", "b", "c" })
        h.in->add_motion(h.base->add_motion(n, 0));
    // Lead and hold are set by hand to cover both cases at once: the lead lies above the removed
    // slot and must follow its motion from 2 to 1, while the hold is on the removed slot itself
    // and must become -1.
    h.in->lead_slot = 2;
    h.in->hold_slot = 1;
    h.in->remove_motion(1);
    EXPECT_EQ(h.in->lead_slot, 1);
    EXPECT_EQ(h.in->hold_slot, -1);
    EXPECT_EQ(h.in->active[1].motion, 2);
}

TEST(instance, nan_huge_and_infinite_steps_end_and_stay_finite)
{
    hero h;
    h.env.write("walk.tha", tha::write_motion(tha::random_motion(1, 2, 4, 0, 4800)));
    h.env.write("wave.tha", tha::write_motion(tha::random_motion(2, 2, 4, 0, 4800)));
    // A cycle of zero length has no rate of its own, so working out the shared phase must not
    // divide by its length.
    h.env.write("flat.tha", tha::write_motion(still_motion(2, 50, 50)));
    h.load(2);
    int walk = h.base->add_motion("walk", 2);
    int flat = h.base->add_motion("flat", 2);
    int wave = h.base->add_motion("wave", 0);
    h.in->set_motion_weight(walk, 1.0f);
    h.in->set_motion_weight(flat, 1.0f);
    // The steps cover values that cannot be turned into ticks (NaN, the infinities, 1e30 and 3e9
    // seconds overflow a 32-bit time), a negative step, a whole day plus half a second and one far
    // below a tick.
    for (float step : { NAN, INFINITY, -INFINITY, 1e30f, 3.0e9f, -5.0f, 86400.5f, 1e-9f }) {
        // Started again each round, because the step before may have run the action to its end and
        // removed it.
        h.in->play_motion(wave, 1.0f, false);
        h.in->update(step);
        // Comparisons with NaN are false, so a phase that has become NaN fails here as well as one
        // outside the range from 0 up to 1.
        ASSERT_TRUE(h.in->phase >= 0.0f && h.in->phase < 1.0f) << step;
        for (int i = 0; i < h.in->num_active; i++) {
            motion* m = h.base->motions[h.in->active[i].motion].m;
            EXPECT_GE(h.in->active[i].time, m->get_start()) << step;
            EXPECT_LE(h.in->active[i].time, m->get_end()) << step;
        }
        matrix43 t = h.in->get_bone_transform(1);
        EXPECT_TRUE(std::isfinite(t.position.x) && std::isfinite(t.orient.rvec.x)) << step;
    }
}

TEST(instance, blending_two_motions_and_the_lead_damping)
{
    hero h;
    tha::motion_desc a = still_motion(1, 0, 4800), b = still_motion(1, 0, 4800);
    tha::rotation_key ka, kb;
    // Two rotations about different axes, x and y, so that the result depends on a true slerp and
    // not only on adding angles.
    ka.q[0] = std::sin(0.2f), ka.q[3] = std::cos(0.2f);
    kb.q[1] = std::sin(0.6f), kb.q[3] = std::cos(0.6f);
    a.tracks[0].rotations.push_back(ka);
    b.tracks[0].rotations.push_back(kb);
    tha::position_key pa, pb;
    pa.value[0] = 4.0f;
    pb.value[0] = 8.0f;
    a.tracks[0].positions.push_back(pa);
    b.tracks[0].positions.push_back(pb);
    h.env.write("a.tha", tha::write_motion(a));
    h.env.write("b.tha", tha::write_motion(b));
    h.load(1);
    int ia = h.base->add_motion("a", 2), ib = h.base->add_motion("b", 2);
    h.in->set_motion_weight(ia, 0.25f);
    h.in->set_motion_weight(ib, 0.75f);
    h.in->update(0.01f);
    matrix43 t = h.in->get_bone_transform(0);
    // Positions are blended linearly by weight: 4 * 0.25 + 8 * 0.75 = 7. The rotations are checked
    // separately below, with a wider tolerance for their 16-bit storage.
    EXPECT_NEAR(t.position.x, 4.0f * 0.25f + 8.0f * 0.75f, 1e-5f);
    // the keys as stored (each component x 16383, cut toward zero), slerped here in
    // double precision at b's share of the weight, 0.75
    auto stored = [](float c) { return std::trunc(static_cast<double>(c) * 16383.0) * 6.103888e-5; };
    const double qa[4] = { stored(ka.q[0]), 0.0, 0.0, stored(ka.q[3]) };
    const double qb[4] = { 0.0, stored(kb.q[1]), 0.0, stored(kb.q[3]) };
    double dot = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
    // The reference slerp has no step for flipping one quaternion to the shorter way round, so it
    // only holds while the dot product is positive. Here it is about cos 0.2 * cos 0.6 = 0.81.
    ASSERT_GT(dot, 0.0);
    double angle = std::acos(dot);
    double wa = std::sin(0.25 * angle) / std::sin(angle), wb = std::sin(0.75 * angle) / std::sin(angle);
    quaternion expect(static_cast<float>(wa * qa[0] + wb * qb[0]), static_cast<float>(wa * qa[1] + wb * qb[1]),
                      static_cast<float>(wa * qa[2] + wb * qb[2]), static_cast<float>(wa * qa[3] + wb * qb[3]));
    // The instance gives matrices, so the expected quaternion goes through the library's own
    // conversion and both sides share its conventions for rows and direction.
    matrix43 m;
    m.set(expect, zero_vector);
    EXPECT_NEAR(t.orient.rvec.y, m.orient.rvec.y, 1e-4f);
    EXPECT_NEAR(t.orient.fvec.x, m.orient.fvec.x, 1e-4f);
    EXPECT_NEAR(t.orient.uvec.z, m.orient.uvec.z, 1e-4f);
}

TEST(instance, overrides_fall_off_up_the_chain_and_stop_at_the_root)
{
    hero h;
    h.load(4);
    matrix turn(vector(0.0f, 1.0f, 0.0f), 1.0f);
    // The 2 is the number of parents that take part and 0.5 the factor per step up: bone 3 gets 1,
    // bone 2 gets 0.5 and bone 1 gets 0.25. Bone 0 is a step too far and stays untouched.
    h.in->set_bone_override(3, turn, 2, 0.5f);
    EXPECT_FLOAT_EQ(h.in->overrides[3].blend, 1.0f);
    EXPECT_FLOAT_EQ(h.in->overrides[2].blend, 0.5f);
    EXPECT_FLOAT_EQ(h.in->overrides[1].blend, 0.25f);
    EXPECT_EQ(h.in->overrides[0].enabled, 0);
    // Forty steps are asked for but bone 1 has only one parent above it. The walk must end at the
    // root, whose parent of -1 may not be used as an index.
    h.in->set_bone_override(1, turn, 40, 0.5f);  // runs out at the root
    EXPECT_EQ(h.in->overrides[0].enabled, 1);
    EXPECT_FLOAT_EQ(h.in->overrides[0].blend, 0.5f);

    hero none;
    none.load(4);
    // Indices from 4 on mean attach points, and there is none with number 7. Such an index and -1
    // are both ignored without enabling a bone.
    none.in->set_bone_override(4 + 7, turn, 1, 0.5f);  // no such attach point
    none.in->set_bone_override(-1, turn, 1, 0.5f);
    for (int b = 0; b < 4; b++)
        EXPECT_EQ(none.in->overrides[b].enabled, 0);
    // An attach point passes the override to the bone it hangs from. With zero steps only that
    // bone is affected, so bone 2 stays as it was.
    none.in->set_bone_override(4, turn, 0, 1.0f);  // attach point 0, the head, hangs from bone 3
    EXPECT_EQ(none.in->overrides[3].enabled, 1);
    EXPECT_EQ(none.in->overrides[2].enabled, 0);
}

TEST(instance, a_zero_weight_ends_the_influences_and_attach_points_follow_their_bone)
{
    ca_env env;
    qcm::character q = qcm::tube("hero", 3, 1, "skin.tga", "", false);
    // The second slot has weight 0 and the third has 200 for bone 2. Positions stop at the first
    // zero and follow bone 1 alone, whereas colours go on to the third slot.
    q.weights[4] = {};
    q.weights[4].weight[0] = 255;
    q.weights[4].bone[0] = 1;
    q.weights[4].weight[2] = 200;
    q.weights[4].bone[2] = 2;
    env.write("hero.qcm", qcm::write_character(q));
    env.write("skin.tga", texture());
    env.start();
    base_character* b = character_load("hero", false);
    character_instance in(b);
    std::vector<vector> out(static_cast<size_t>(b->lod_meshes[0].sub->num_vertices));
    std::vector<vector> normals(static_cast<size_t>(b->lod_meshes[0].sub->num_normals));
    std::vector<uint8_t> colours(3 * out.size());
    const uint8_t bone_colours[9] = { 255, 0, 0, 0, 255, 0, 0, 0, 255 };
    in.skin_mesh(out.data(), &b->lod_meshes[0], normals.data(), colours.data(), bone_colours);
    // no motion: every pose is the identity, so a vertex moves by its bone's base
    const vector& rest = b->lod_meshes[0].sub->vertices[4];
    // Without a motion bone 1 is not at its rest height of 1 but at the origin, so a vertex bound
    // fully to it moves down by 1.
    EXPECT_FLOAT_EQ(out[4].y, rest.y - 1.0f);
    EXPECT_FLOAT_EQ(out[4].x, rest.x);
    EXPECT_EQ(normals[4].x, b->lod_meshes[0].sub->normals[4].x) << "the first bone's rotation is the identity";
    EXPECT_EQ(normals[4].z, b->lod_meshes[0].sub->normals[4].z);
    // Green comes from bone 1 at the full 255. Blue comes from bone 2 in the slot behind the zero:
    // 255 * 200 / 255 = 200.
    EXPECT_EQ(colours[3 * 4 + 1], 255);
    EXPECT_EQ(colours[3 * 4 + 2], 200) << "colours sum every pair";
    EXPECT_EQ(&in, character_instance_current());
    // Index 3 is the first attach point, as three bones come before it. Its own offset of 0.8 is
    // all that remains, since its bone has the identity pose.
    matrix43 head = in.get_bone_transform(3);
    EXPECT_FLOAT_EQ(head.position.y, 0.8f);
    // Attach points end at index 6, so 7 names nothing and must give the identity rather than read
    // past the list.
    EXPECT_EQ(in.get_bone_transform(3 + 4).position.x, identity_matrix43.position.x);
}

// Vertices are skinned in groups by their number of influences; each result lands on
// its own vertex, and a vertex without influences is at the origin.
TEST(instance, every_count_of_influences_skins_its_own_vertices)
{
    ca_env env;
    qcm::character q = qcm::tube("hero", 3, 1, "skin.tga", "", false);
    // The cases write the weights of vertices 0 to 7, so the tube needs at least eight.
    ASSERT_GE(q.weights.size(), 8u);
    struct case_ {
        size_t vertex;
        uint8_t weight[4], bone[4];
    } cases[] = {
        { 0, { 0, 0, 0, 0 }, { 1, 2, 0, 0 } },          // none
        { 1, { 40, 30, 20, 10 }, { 2, 1, 0, 2 } },      // four
        { 2, { 255, 0, 0, 0 }, { 2, 0, 0, 0 } },        // one
        { 3, { 100, 155, 0, 90 }, { 1, 2, 0, 0 } },     // two (the zero ends them)
        { 4, { 0, 255, 255, 255 }, { 0, 1, 2, 0 } },    // none
        { 5, { 90, 90, 75, 0 }, { 0, 2, 1, 1 } },       // three
        { 6, { 200, 55, 0, 0 }, { 0, 1, 0, 0 } },       // two
        { 7, { 255, 0, 0, 0 }, { 1, 0, 0, 0 } },        // one
    };
    for (const case_& c : cases) {
        for (int k = 0; k < 4; k++) {
            q.weights[c.vertex].weight[k] = c.weight[k];
            q.weights[c.vertex].bone[k] = c.bone[k];
        }
    }
    env.write("hero.qcm", qcm::write_character(q));
    env.write("skin.tga", texture());
    // A random motion gives the three bones different transforms, so a result that used the wrong
    // bone or landed on the wrong vertex would show.
    tha::motion_desc bend = tha::random_motion(21, 3, 3, 0, 4800);
    env.write("bend.tha", tha::write_motion(bend));
    env.start();
    base_character* b = character_load("hero", false);
    character_instance in(b);
    in.set_motion_weight(b->add_motion("bend", 2), 1.0f);
    in.update(0.4f);
    const submesh* sub = b->lod_meshes[0].sub;
    // Filled with 7 beforehand so that a vertex the skinning skips is noticed. The ones without
    // influences must really be written as the origin, not left alone.
    std::vector<vector> out(static_cast<size_t>(sub->num_vertices), vector(7.0f, 7.0f, 7.0f));
    in.skin_mesh(out.data(), &b->lod_meshes[0]);
    for (const case_& c : cases) {
        vector expect = zero_vector;
        const vector& rest = sub->vertices[c.vertex];
        // Stops at the first zero weight just as the skinning does: vertex 3 takes 100 and 155 but
        // not the 90 behind the zero. The sum is not rescaled, so vertex 1, whose weights add up
        // to 100, gets only 100 / 255 of a full result.
        for (int k = 0; k < 4 && c.weight[k] != 0; k++) {
            // These matrices are built for the pose in use, so they are read only after skin_mesh
            // has run.
            const matrix43& m = in.skinning[c.bone[k]];
            expect += (rest.rotate_by_transpose(m.orient) + m.position) * (c.weight[k] / 255.0f);
        }
        EXPECT_NEAR(out[c.vertex].x, expect.x, 1e-5f) << "vertex " << c.vertex;
        EXPECT_NEAR(out[c.vertex].y, expect.y, 1e-5f) << "vertex " << c.vertex;
        EXPECT_NEAR(out[c.vertex].z, expect.z, 1e-5f) << "vertex " << c.vertex;
    }
}

// A slot that plays another motion after a removal samples it from nothing: its pose
// is that of an instance that never played anything else.
TEST(instance, a_slot_that_plays_another_motion_samples_it_afresh)
{
    ca_env env;
    write_tube(env, "hero", 4);
    env.write("a.tha", tha::write_motion(tha::random_motion(31, 4, 9, 0, 4800)));
    env.write("b.tha", tha::write_motion(tha::random_motion(32, 4, 9, 0, 9600)));
    env.start();
    base_character* b = character_load("hero", false);
    int first = b->add_motion("a", 2), second = b->add_motion("b", 2);
    character_instance in(b);
    in.set_motion_weight(first, 1.0f);
    in.set_motion_weight(second, 1.0f);
    // Updating and posing several times fills slot 0 with remembered keys of the first motion,
    // which the second must not take over. No output array is given because only the pose is
    // needed.
    for (float step : { 0.3f, 0.05f, 0.4f }) {
        in.update(step);
        in.skin_mesh(nullptr, &b->lod_meshes[0]);
    }
    in.remove_motion(first);  // the second moves into slot 0
    in.update(0.1f);
    character_instance fresh(b);
    fresh.set_motion_weight(second, 1.0f);
    // Gives both instances the same sampling time. Only what the slots remember can then differ,
    // and the poses must match byte for byte.
    fresh.active[0].time = in.active[0].time;
    for (int bone = 0; bone < 4; bone++) {
        matrix43 got = in.get_bone_transform(bone), expect = fresh.get_bone_transform(bone);
        EXPECT_EQ(std::memcmp(&got, &expect, sizeof(got)), 0) << "bone " << bone;
    }
}

TEST(instance, the_lead_action_morphs_level_zero_at_its_key_times)
{
    hero h;
    // Without this cycle each bone would sit at the origin instead of its rest place, and the
    // checks on vertices that are not morphed would not give the rest mesh.
    h.env.write("rest.tha", tha::write_motion(rest_motion(2)));
    tha::motion_desc blink = still_motion(2, 0, 4800);
    for (tha::track& t : blink.tracks)
        t.weight = 0.000001f;  // the bones take no part: only the morph shows
    blink.morph_indices = { 0 };
    blink.morph_keys = 2;
    blink.morph_times = { 0, 2400 };
    blink.morph_max[0] = blink.morph_max[1] = blink.morph_max[2] = 255.0f;
    blink.morph_bytes = { 1, 2, 3, 4, 5, 6 };
    h.env.write("blink.tha", tha::write_motion(blink));
    write_tube(h.env, "hero_b", 2, 2);
    h.load(2);
    ASSERT_EQ(h.base->num_lod_meshes, 2);
    int rest = h.base->add_motion("rest", 2);
    int act = h.base->add_motion("blink", 0);
    h.in->set_motion_weight(rest, 1.0f);
    // Held, so the action is still there and still leads after its time has been stepped on. The
    // lead is slot 1: the cycle in slot 0 is not an action and cannot lead.
    h.in->play_motion(act, 1.0f, true);
    EXPECT_EQ(h.in->lead_slot, 1);
    std::vector<vector> out(static_cast<size_t>(h.base->lod_meshes[0].sub->num_vertices));
    // The morph gives positions, not offsets: vertex 0 goes from 1, 2, 3 to 4, 5, 6 between ticks
    // 0 and 2400. The first step of 0.25 s is 1200 ticks, halfway, giving 2.5, 3.5, 4.5; the
    // second reaches the last key.
    struct case_ {
        float step;
        vector expected;
    } cases[] = { { 0.0f, { 1, 2, 3 } }, { 0.25f, { 2.5f, 3.5f, 4.5f } }, { 0.25f, { 4, 5, 6 } } };
    for (const case_& c : cases) {
        h.in->update(c.step);
        h.in->skin_mesh(out.data(), &h.base->lod_meshes[0]);
        EXPECT_NEAR(out[0].x, c.expected.x, 1e-4f) << c.step;
        EXPECT_NEAR(out[0].y, c.expected.y, 1e-4f) << c.step;
        EXPECT_NEAR(out[0].z, c.expected.z, 1e-4f) << c.step;
        EXPECT_NEAR(out[1].x, 0.3f, 1e-5f) << "vertex 1 is not morphed";
    }
    // only level 0 morphs; no_morph leaves it out there too
    std::vector<vector> low(static_cast<size_t>(h.base->lod_meshes[1].sub->num_vertices));
    // Level 1 has its own vertices, to which the morph's indices do not apply, so its vertex 0
    // stays at the rest x of -0.3.
    h.in->skin_mesh(low.data(), &h.base->lod_meshes[1]);
    EXPECT_NEAR(low[0].x, -0.3f, 1e-5f);
    h.in->skin_mesh(out.data(), &h.base->lod_meshes[0], nullptr, nullptr, nullptr, true);
    EXPECT_NEAR(out[0].x, -0.3f, 1e-5f);
}

TEST(instance, the_instance_list_links_and_unlinks)
{
    hero h;
    h.load(1);
    character_instance* first = h.in.get();
    // The instances form a ring with the newest as the current one. Each points to the one made
    // before it, and the oldest points back to the newest.
    auto second = std::make_unique<character_instance>(h.base);
    auto third = std::make_unique<character_instance>(h.base);
    EXPECT_EQ(character_instance_current(), third.get());
    EXPECT_EQ(third->next, second.get());
    EXPECT_EQ(first->next, third.get());
    // Removing the current instance has to do two things: make the one before it current and turn
    // the oldest's link to that one, or the ring would lead to freed memory.
    third.reset();
    EXPECT_EQ(character_instance_current(), second.get());
    EXPECT_EQ(first->next, second.get());
    EXPECT_EQ(second->next, first);
}

// Ray collision ------------------------------------------------------------------------------

TEST(character_ray, segments_and_spheres_hit_the_posed_tube)
{
    hero h;
    h.env.write("rest.tha", tha::write_motion(rest_motion(3)));
    h.load(3);
    // The ray is tested against the posed mesh, so the rest cycle is needed to put the bones, and
    // the tube's side with them, in their usual places.
    h.in->set_motion_weight(h.base->add_motion("rest", 2), 1.0f);
    h.in->update(0.01f);
    character_mesh* mesh = &h.base->lod_meshes[0];
    // The side facing the ray lies at z = -0.3. From -2 that is 1.7 of the 2 units, a fraction of
    // 0.85. A radius of 0.1 touches 0.1 earlier: 1.6 / 2 = 0.8. The radius of 0.02 still gives
    // 0.85 and not 0.84, so one this small is treated as a plain segment.
    struct case_ {
        vector start, delta;
        float radius;
        bool hit;
        float fraction;
    } cases[] = {
        // from outside the -z side toward the axis, in the rest pose
        { { 0.0f, 0.5f, -2.0f }, { 0.0f, 0.0f, 2.0f }, 0.0f, true, 0.85f },
        { { 0.0f, 0.5f, -2.0f }, { 0.0f, 0.0f, 2.0f }, 0.02f, true, 0.85f },
        { { 0.0f, 0.5f, -2.0f }, { 0.0f, 0.0f, 2.0f }, 0.1f, true, 0.8f },
        // from inside outward: the side looks away
        { { 0.0f, 0.5f, 0.0f }, { 0.0f, 0.0f, -2.0f }, 0.0f, false, 1.0f },
        // short of the side
        { { 0.0f, 0.5f, -2.0f }, { 0.0f, 0.0f, 1.0f }, 0.0f, false, 1.0f },
    };
    for (const case_& c : cases) {
        mesh_ray_query q{};
        q.position = zero_vector;
        q.orientation = identity_matrix;
        q.start = c.start;
        q.delta = c.delta;
        q.radius = c.radius;
        mesh_ray_hit hit{};
        EXPECT_EQ(mesh->ray_test(h.in.get(), &q, &hit, true), c.hit) << c.radius;
        // Checked on a miss as well, where the fraction must be 1, the full length of the segment.
        EXPECT_NEAR(hit.fraction, c.fraction, 1e-4f) << c.radius;
        if (c.hit) {
            EXPECT_NE(hit.face, nullptr);
            // The normal points back toward the start of the ray, out of the tube.
            EXPECT_NEAR(hit.normal.z, -1.0f, 1e-4f);
        }
    }
    // the object's frame: moved by 10 along x, the same segment moved too
    mesh_ray_query q{};
    // Object and segment are moved by the same amount, so the hit is the same in the object's own
    // frame. Leaving the position out of the conversion would make the segment pass 10 units
    // beside the tube.
    q.position = vector(10.0f, 0.0f, 0.0f);
    q.orientation = identity_matrix;
    q.start = vector(10.0f, 0.5f, -2.0f);
    q.delta = vector(0.0f, 0.0f, 2.0f);
    q.flags = MESH_RAY_FIRST_HIT;
    mesh_ray_hit hit{};
    EXPECT_TRUE(mesh->ray_test(h.in.get(), &q, &hit, true));
    EXPECT_NEAR(hit.point.z, -0.3f, 1e-4f);
}

} // namespace
