// Particle emitters against closed forms and an independent integrator: a fall
// under gravity in one step and at catch-up, birth counts over frames, a planar and
// a spherical warp, and the block-wise step against the one-particle step.
#include "qsdk/geom/anim_fx.h"
#include "qsdk/gr/gr_3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// One emitter element of `frames` frames that emits nothing by itself.
struct rig {
    fx_particle_frame frames[16];
    fx_particle_emitter emitter;
    fx_space_warp warp;
    fx_warp_frame warp_frame;
    fx_particle_emitter_instance inst;

    explicit rig(int num_frames = 16, int capacity = 4)
    {
        emitter.capacity = capacity;
        emitter.num_frames = num_frames;
        emitter.frames = frames;
        emitter.life = 4800 * 100;  // 100 s
        emitter.emission_start = 0;
        emitter.flags = FX_EMITTER_NO_CULL;
    }
    void bind(int32_t kind, const vector& position, float strength, float decay)
    {
        warp.kind = kind;
        warp.num_frames = 1;
        warp.frames = &warp_frame;
        warp_frame.position = position;
        warp_frame.strength = strength;
        warp_frame.decay = decay;
        emitter.warps[0] = &warp;
        emitter.warp_word = 1;
    }
    // Starts the instance with one particle at rest at p.
    void start(const vector& p)
    {
        inst.init(&emitter);
        inst.update(0.0f, nullptr, nullptr, false, false);
        inst.particles[0].age = 0.0f;
        inst.particles[0].life = 100.0f;
        inst.particles[0].position = p;
        inst.particles[0].velocity = zero_vector;
        inst.num_live = 1;
    }
};

TEST(particles, gravity_fall_in_one_step)
{
    rig r;
    r.emitter.flags |= FX_EMITTER_GRAVITY;
    r.start(zero_vector);
    r.inst.update(6.0f, nullptr, nullptr, false, false);  // 0.4 s in one step
    EXPECT_NEAR(r.inst.particles[0].position.y, -0.5f * 9.8f * 0.4f * 0.4f, 1e-5f);
    EXPECT_NEAR(r.inst.particles[0].velocity.y, -9.8f * 0.4f, 1e-5f);
}

TEST(particles, gravity_fall_at_catch_up)
{
    rig r;
    r.emitter.flags = FX_EMITTER_GRAVITY;  // culling applies
    r.frames[0].width = r.frames[0].height = 1.0f;
    r.start(zero_vector);
    static bool culled;
    gr_3d_test_hooks hooks;
    hooks.cull_sphere = [](const vector*, float) { return culled; };
    gr_3d_set_test_hooks(&hooks);
    culled = true;
    for (int f = 1; f <= 9; f++)
        r.inst.update(static_cast<float>(f), nullptr, nullptr, false, false);
    EXPECT_FLOAT_EQ(r.inst.particles[0].position.y, 0.0f);  // nothing moves while culled
    EXPECT_TRUE(r.inst.placement & FX_PLACE_CULLED);
    culled = false;
    r.inst.update(10.0f, nullptr, nullptr, false, false);  // the missed 10 frames in 1/30 s steps
    gr_3d_set_test_hooks(nullptr);
    float t = 10.0f / 15.0f;
    EXPECT_NEAR(r.inst.particles[0].position.y, -0.5f * 9.8f * t * t, 1e-4f);
    EXPECT_FALSE(r.inst.placement & FX_PLACE_CULLED);
}

TEST(particles, birth_counts_over_frames)
{
    rig r(8, 20);
    for (fx_particle_frame& f : r.frames)
        f.birth_rate = 1.0f / 128.0f;  // 2.5 particles per frame, exact in floats
    r.emitter.emission_start = -1;
    r.inst.init(&r.emitter);
    // emission runs from the emission start, frame -1: five frames by frame 4
    int expected[] = { 2, 5, 7, 10, 12 };
    for (int f = 0; f <= 4; f++) {
        r.inst.update(static_cast<float>(f), nullptr, nullptr, false, true);
        EXPECT_EQ(r.inst.num_live, expected[f]) << f;
    }
    // they fill the slots in order
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(r.inst.particles[i].age >= 0.0f, i < 12) << i;
    // a full array takes no more until a slot frees
    rig small(8, 4);
    for (fx_particle_frame& f : small.frames)
        f.birth_rate = 0.01f;
    small.inst.init(&small.emitter);
    for (int f = 0; f <= 5; f++)
        small.inst.update(static_cast<float>(f), nullptr, nullptr, false, true);
    EXPECT_EQ(small.inst.num_live, 4);
}

TEST(particles, life_ends_on_the_update_that_reaches_it)
{
    rig r(16, 8);
    r.frames[0].birth_rate = 1.0f / 320.0f;  // one particle in frame 0
    r.emitter.life = 4800;  // 1 s
    r.inst.init(&r.emitter);
    r.inst.update(0.0f, nullptr, nullptr, false, true);
    r.inst.update(1.0f, nullptr, nullptr, false, true);  // frame 0's one particle
    ASSERT_EQ(r.inst.num_live, 1);
    float born_age = r.inst.particles[0].age;
    EXPECT_GE(born_age, 0.0f);
    EXPECT_LE(born_age, 1.0f / 15.0f);
    for (int f = 2; f <= 17 && r.inst.num_live; f++)
        r.inst.update(static_cast<float>(f), nullptr, nullptr, false, true);
    EXPECT_EQ(r.inst.num_live, 0);
}

// The same scheme in double precision, written from the force law: sub-steps of at
// most 1/30 s, velocity by the acceleration, position by the mean velocity.
struct reference {
    int kind;
    double px, py, pz;  // warp position
    double strength, decay;
    double x, y, z, vx = 0, vy = 0, vz = 0;

    void advance(double dt)
    {
        double ax, ay, az;
        if (kind == FX_WARP_PLANAR) {
            // normal (0, 1, 0): a constant push along it
            double d = y - py;
            double f = strength * std::exp(-decay * d);
            ax = 0.0;
            ay = f;
            az = 0.0;
        } else {
            double rx = x - px, ry = y - py, rz = z - pz;
            double d = std::sqrt(rx * rx + ry * ry + rz * rz);
            double f = strength * std::exp(-decay * d) / d;
            ax = rx * f;
            ay = ry * f;
            az = rz * f;
        }
        double k = 0.0001 * 0.0625;
        double nvx = vx + ax * k * dt, nvy = vy + ay * k * dt, nvz = vz + az * k * dt;
        x += 0.5 * (vx + nvx) * dt;
        y += 0.5 * (vy + nvy) * dt;
        z += 0.5 * (vz + nvz) * dt;
        vx = nvx;
        vy = nvy;
        vz = nvz;
    }
};

TEST(particles, warps_against_an_independent_integrator)
{
    struct case_ {
        int32_t kind;
        float strength, decay;
        vector start;
    } cases[] = {
        { FX_WARP_PLANAR, 16000.0f, 0.0f, { 0.5f, 2.0f, 0.0f } },
        { FX_WARP_PLANAR, 16000.0f, 0.3f, { 0.0f, 1.0f, 0.0f } },
        { FX_WARP_SPHERICAL, 32000.0f, 0.5f, { 1.0f, 0.5f, -0.5f } },
        { FX_WARP_SPHERICAL, -16000.0f, 0.0f, { 3.0f, 0.0f, 0.0f } },
    };
    for (const case_& c : cases) {
        rig r;
        r.bind(c.kind, zero_vector, c.strength, c.decay);
        r.start(c.start);
        reference ref{ c.kind, 0, 0, 0, c.strength, c.decay, c.start.x, c.start.y, c.start.z };
        // 12 frames played in uneven steps: pieces cut at whole frames, sub-steps of 1/30 s
        float frames[] = { 0.5f, 2.0f, 2.25f, 5.0f, 12.0f };
        float last = 0.0f;
        for (float f : frames) {
            r.inst.update(f, nullptr, nullptr, false, false);
            double remaining = (f - last) / 15.0;
            // the engine cuts at whole frames, then into 1/30 s sub-steps
            double at = last;
            while (at < f) {
                double next = std::fmin(std::floor(at) + 1.0, f);
                double piece = (next - at) / 15.0;
                while (piece > 1e-12) {
                    double s = std::fmin(piece, 1.0 / 30.0);
                    ref.advance(s);
                    piece -= s;
                }
                at = next;
            }
            (void)remaining;
            last = f;
        }
        const particle& p = r.inst.particles[0];
        EXPECT_NEAR(p.position.x, ref.x, 1e-4) << c.kind;
        EXPECT_NEAR(p.position.y, ref.y, 1e-4) << c.kind;
        EXPECT_NEAR(p.position.z, ref.z, 1e-4) << c.kind;
        if (c.kind == FX_WARP_PLANAR && c.decay == 0.0f) {
            // constant acceleration 16000 x 0.0001 x 0.0625 = 0.1: the closed form
            float t = 12.0f / 15.0f;
            EXPECT_NEAR(p.position.y, 2.0f + 0.5f * 0.1f * t * t, 1e-5f);
        }
    }
}

// The step moves the particles a block at a time through all sub-steps of an update;
// it must land every particle exactly where advance_particle, one particle and one
// sub-step at a time, puts it. Warps of 16 frames whose strength, decay and noise
// change per frame, so that each piece of the update runs under other records; a
// capacity that is not a whole number of blocks, free slots, a particle at a warp's
// centre; noise on one frame only, so that one-by-one pieces sit between block-wise
// ones; 24 sub-steps, more than one batch of them. Without warps the update is one
// step of its whole length.
TEST(particles, block_step_matches_the_one_particle_step)
{
    struct warp_case {
        int32_t kind;
        vector position;
        float tilt;  // about z, radians
        float strength, decay, noise_strength;
    };
    struct case_ {
        const char* what;
        bool gravity;
        int num_warps;
        warp_case warps[FX_MAX_BOUND_WARPS];
    } cases[] = {
        { "no warps", true, 0, {} },
        { "tilted plane with decay", true, 1, { { FX_WARP_PLANAR, { 0.0f, -1.0f, 0.0f }, 0.4f, 24000.0f, 0.3f, 0.0f } } },
        { "plane without decay", false, 1, { { FX_WARP_PLANAR, { 0.5f, 0.0f, 0.0f }, -0.7f, -8000.0f, 0.0f, 0.0f } } },
        { "sphere with decay", true, 1, { { FX_WARP_SPHERICAL, { 0.25f, 0.5f, 0.0f }, 0.0f, -16000.0f, 0.2f, 0.0f } } },
        { "three warps", true, 3,
            { { FX_WARP_PLANAR, { 0.0f, -2.0f, 0.0f }, 0.2f, 32000.0f, 0.1f, 0.0f },
                { FX_WARP_SPHERICAL, { 0.25f, 0.5f, 0.0f }, 0.0f, -16000.0f, 0.2f, 0.0f },
                { FX_WARP_SPHERICAL, { -1.0f, 1.0f, 0.5f }, 0.0f, 8000.0f, 0.0f, 0.0f } } },
        { "noise on frame 5", true, 2,
            { { FX_WARP_SPHERICAL, { 0.25f, 0.5f, 0.0f }, 0.0f, 12000.0f, 0.4f, 300.0f },
                { FX_WARP_PLANAR, { 0.0f, 0.0f, 1.0f }, 1.1f, 4000.0f, 0.0f, 0.0f } } },
    };
    constexpr int CAPACITY = 300;
    constexpr int FRAMES = 12;
    for (const case_& c : cases) {
        fx_particle_frame frames[16];
        fx_particle_emitter emitter;
        fx_space_warp warps[FX_MAX_BOUND_WARPS];
        fx_warp_frame warp_frames[FX_MAX_BOUND_WARPS][16];
        emitter.capacity = CAPACITY;
        emitter.num_frames = 16;
        emitter.frames = frames;
        emitter.life = 4800 * 100;
        emitter.flags = FX_EMITTER_NO_CULL | (c.gravity ? FX_EMITTER_GRAVITY : 0u);
        emitter.warp_word = static_cast<uint32_t>(c.num_warps);
        for (int w = 0; w < c.num_warps; w++) {
            const warp_case& wc = c.warps[w];
            warps[w].kind = wc.kind;
            warps[w].num_frames = 16;
            warps[w].frames = warp_frames[w];
            for (int k = 0; k < 16; k++) {
                fx_warp_frame& f = warp_frames[w][k];
                f.position = wc.position;
                f.rotation = quaternion{ 0.0f, 0.0f, std::sin(wc.tilt / 2.0f), std::cos(wc.tilt / 2.0f) };
                f.strength = wc.strength * (1.0f + 0.05f * static_cast<float>(k));
                f.decay = wc.decay * (1.0f + 0.1f * static_cast<float>(k));
                f.noise_strength = k == 5 ? wc.noise_strength : 0.0f;
                f.noise_frequency = 0.5f;
                f.noise_scale = 0.3f;
            }
            emitter.warps[w] = &warps[w];
        }
        fx_particle_emitter_instance blocks, one;
        for (fx_particle_emitter_instance* inst : { &blocks, &one }) {
            inst->init(&emitter);
            inst->update(0.0f, nullptr, nullptr, false, true);
            for (int i = 0; i < CAPACITY; i++) {
                particle& p = inst->particles[i];
                float u = static_cast<float>(i);
                p.position = vector(std::sin(u) * 2.0f, std::cos(u * 0.7f) * 2.0f, std::sin(u * 1.3f));
                p.velocity = vector(std::cos(u), 0.5f * std::sin(u * 0.3f), -0.25f * std::cos(u * 2.1f));
                p.age = i % 7 == 3 ? -1.0f : 0.0f;  // every seventh a free slot
                p.life = 100.0f;
            }
            inst->particles[0].position = c.num_warps > 0 ? c.warps[0].position : zero_vector;
            inst->num_live = CAPACITY - CAPACITY / 7;
        }
        // one update over 12 whole frames: a piece of 1/15 s at each, two sub-steps each
        blocks.update(static_cast<float>(FRAMES), nullptr, nullptr, false, true);
        for (int w = 0; w < c.num_warps; w++)
            one.warps[w]->update(static_cast<float>(FRAMES));
        one.age = blocks.age;  // the noise's phase
        if (c.num_warps == 0) {
            // without warps the whole update is one step
            for (int i = 0; i < CAPACITY; i++)
                one.advance_particle(i, nullptr, 0, static_cast<float>(FRAMES) / 15.0f);
        }
        for (int k = 0; k < FRAMES && c.num_warps > 0; k++) {
            space_warp_record records[FX_MAX_BOUND_WARPS];
            for (int w = 0; w < c.num_warps; w++)
                one.warps[w]->evaluate(&records[w], static_cast<float>(k));  // the world is the identity
            for (int s = 0; s < 2; s++) {
                for (int i = 0; i < CAPACITY; i++)
                    one.advance_particle(i, records, c.num_warps, 1.0f / 30.0f);
            }
        }
        for (int i = 0; i < CAPACITY; i++) {
            const particle& a = blocks.particles[i];
            const particle& b = one.particles[i];
            // bit for bit: the same arithmetic in the same order
            EXPECT_EQ(std::memcmp(&a.position, &b.position, sizeof(vector)), 0)
                << c.what << " slot " << i << ": " << a.position.x << " " << b.position.x;
            EXPECT_EQ(std::memcmp(&a.velocity, &b.velocity, sizeof(vector)), 0) << c.what << " slot " << i;
        }
    }
}

TEST(particles, unknown_warp_kind_leaves_the_particle)
{
    rig r;
    r.emitter.flags |= FX_EMITTER_GRAVITY;
    r.bind(7, zero_vector, 16000.0f, 0.0f);
    r.start(vector(1, 1, 1));
    r.inst.update(3.0f, nullptr, nullptr, false, false);
    EXPECT_FLOAT_EQ(r.inst.particles[0].position.y, 1.0f);
}

// A frame past the last whole frame an int holds takes the last frame, as any frame
// past the end does: the emitter's own track and a bound warp's.
TEST(particles, a_frame_past_the_int_range_takes_the_last_frame)
{
    for (float frame : { 2147483520.0f, 2147483648.0f, 3e9f, 1e30f }) {
        rig r(2, 4);
        r.frames[0].size = 1.0f, r.frames[1].size = 2.0f;
        r.bind(7, vector(1, 2, 3), 5.0f, 0.0f);
        r.warp.num_frames = 1;
        r.start(vector(1, 1, 1));
        r.inst.update(frame, nullptr, nullptr, false, true);
        EXPECT_FLOAT_EQ(r.inst.size, 2.0f) << frame;
        space_warp_instance w(&r.warp);
        w.update(frame);
        space_warp_record record;
        w.evaluate(&record, frame);
        EXPECT_FLOAT_EQ(record.strength, 5.0f) << frame;
        EXPECT_FLOAT_EQ(w.position.z, 3.0f) << frame;
    }
}

} // namespace
