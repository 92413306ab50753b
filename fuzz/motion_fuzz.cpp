// Fuzz target: the ".tha" motion reader, and character instances playing the motion
// as an action and as a cycle through NaN, infinite, negative and huge time steps,
// posing, skinning (with morphs) and sampling at odd times. Whatever the bytes,
// nothing may crash, read out of bounds, hang or leak, and the instance's phase and
// its motions' times stay in range.
#include "fuzz/fuzz_support.h"

#include "qsdk/bmpman/bmpman.h"
#include "qsdk/ca/character.h"
#include "qsdk/os/os.h"
#include "tests/support/qcm_writer.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int FUZZ_BONES = 4;

// A small character of FUZZ_BONES bones, read once.
base_character* rig()
{
    static base_character* c = nullptr;
    if (!c) {
        bm_init();
        c = character_slot(0);
        c->reset();
        std::vector<uint8_t> bytes = qcm::write_character(qcm::tube("rig", FUZZ_BONES, 1, "rig.tga", "", true));
        if (!c->lod_meshes[0].read_bytes(c, "rig.qcm", bytes.data(), bytes.size()))
            std::abort();
        c->num_lod_meshes = 1;
        c->flags = CHARACTER_IN_USE | CHARACTER_MESHES_LOADED;
    }
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    base_character* c = rig();
    uint8_t* block = motion_alloc_data(static_cast<uint32_t>(size));
    if (size)
        std::memcpy(block, data, size);
    motion* m = motion_set_data("fuzz.tha", block, static_cast<uint32_t>(size));
    if (!m)
        return 0;
    for (int32_t t : { INT_MIN, -1, 0, 1, 160, 4799, 4800, 100000, INT_MAX }) {
        for (int b = -1; b <= FUZZ_BONES; b++) {
            m->weight_at(b, t, false);
            m->rotation_at(b, t);
            m->position_at(b, t);
        }
        m->get_root_rotation(static_cast<float>(t));
    }
    m->get_root_velocity();
    std::vector<vector> out(static_cast<size_t>(c->lod_meshes[0].sub->num_vertices));
    std::vector<vector> normals(static_cast<size_t>(c->lod_meshes[0].sub->num_normals));
    int16_t remap[3] = { 2, -1, 0 };
    m->apply_morph(out.data(), static_cast<int>(out.size()), 100);
    m->apply_morph(out.data(), 1, 100, remap, 3);

    c->motions[0] = { m, 0 };
    c->motions[1] = { m, 2 };
    c->num_motions = 2;
    {
        character_instance in(c);
        in.play_motion(0, 1.0f, size % 2 == 0);
        in.set_motion_weight(1, 0.5f);
        for (float step : { 0.01f, NAN, INFINITY, -3.0f, 1e30f, 0.25f, 86400.0f, 0.5f }) {
            in.update(step);
            // whatever the step, the cycle phase and every playing motion's time stay
            // in range
            if (!(in.phase >= 0.0f && in.phase < 1.0f))
                std::abort();
            if (in.num_active < 0 || in.num_active > CHARACTER_MAX_ACTIVE_MOTIONS)
                std::abort();
            for (int i = 0; i < in.num_active; i++) {
                // a file may give an end before its start: then between the two
                motion* played = c->motions[in.active[i].motion].m;
                const int32_t start = played->get_start(), end = played->get_end();
                const int32_t t = in.active[i].time;
                if (t < (start < end ? start : end) || t > (start < end ? end : start))
                    std::abort();
            }
            in.skin_mesh(out.data(), &c->lod_meshes[0], normals.data());
            in.get_bone_transform(FUZZ_BONES);
            if (in.num_active == 0)
                in.play_motion(0, 1.0f, false);
        }
    }
    c->num_motions = 0;
    motion_release(m, true);
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
#include "tests/ca/tha_writer.h"

bool tarn_fuzz_write_seeds(const std::string& dir)
{
    tha::motion_desc walk = tha::random_motion(1, FUZZ_BONES, 3, 0, 4800);
    walk.ramp_in = 400;
    walk.ramp_out = 800;
    walk.tracks[1].rotations[1].ease_in = 127;
    walk.tracks[1].rotations[0].ease_out = 60;
    tha::motion_desc keyed = tha::random_motion(2, FUZZ_BONES, 2, 100, 2500);
    keyed.morph_indices = { 0, 5, 19 };
    keyed.morph_keys = 2;
    keyed.morph_times = { 100, 2000 };
    keyed.morph_max[0] = keyed.morph_max[1] = keyed.morph_max[2] = 1.0f;
    keyed.morph_bytes.assign(2 * 3 * 3, 200);
    tha::motion_desc frames = keyed;
    frames.version = 5;
    frames.morph_frames.assign(2 * 3 * 3, 0.5f);
    tha::motion_desc flat = tha::random_motion(3, FUZZ_BONES, 1, 300, 300);
    return fuzz_write_seed(dir, "walk.tha", tha::write_motion(walk)) &&
           fuzz_write_seed(dir, "keyed.tha", tha::write_motion(keyed)) &&
           fuzz_write_seed(dir, "frames.tha", tha::write_motion(frames)) &&
           fuzz_write_seed(dir, "flat.tha", tha::write_motion(flat));
}
#endif
