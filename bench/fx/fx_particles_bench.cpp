// 10,000 particles under gravity and 3 space warps (planar with decay, spherical
// with decay, spherical without) for 300 effect frames of 1/15 s: the engine's
// emitter instance against a straightforward structure-of-arrays loop written with
// Eigen arrays doing the same physics (sub-steps of 1/30 s, velocity by the
// acceleration, position by the mean velocity). Goal: ours at most 1.5 times the
// loop's time (ratio >= 0.67). Both end positions are compared before the timing,
// and each side's end positions after every run (wiped to NaN before it)
// against the other side's before the timing: positions apart by more than
// TOLERANCE (the sum over the axes) or another count of live particles end the
// program with exit code 1. The pairs rotate among INPUTS starts (every particle
// moved by the same offset, both sides of a pair from the same start), each run
// held to the other side's end positions from its start, so a side giving its first
// run's positions again is wrong.
//
// The loop does what the emitter has to: it takes the planar warp's normal as data
// (the emitter turns it out of the warp's rotation), so the plane distance and the
// push have all three components, and it ages every particle each frame against
// its life, as the emitter does to find the ones that die.
#include "bench/paired.h"
#include "qsdk/geom/anim_fx.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double TOLERANCE = 1e-3;  // metres

constexpr int N = 10000;
constexpr int STEPS = 300;

struct warp_desc {
    int32_t kind;
    vector position;
    float strength, decay;
    vector normal;  // planar: the warp's (0, 1, 0) under its rotation, here none
};
const warp_desc warps[3] = {
    { FX_WARP_PLANAR, { 0.0f, -2.0f, 0.0f }, 32000.0f, 0.1f, { 0.0f, 1.0f, 0.0f } },
    { FX_WARP_SPHERICAL, { 1.0f, 0.0f, 0.0f }, -16000.0f, 0.2f, {} },
    { FX_WARP_SPHERICAL, { -1.0f, 1.0f, 0.5f }, 8000.0f, 0.0f, {} },
};

// The runs' inputs: the particles' starts moved by input * 0.05 m along x and z.
constexpr int INPUTS = 3;
int input = 0;

vector start_position(int i)
{
    const float shift = static_cast<float>(input) * 0.05f;
    return { static_cast<float>(i % 100) * 0.02f - 1.0f + shift, static_cast<float>((i / 100) % 100) * 0.02f,
        static_cast<float>(i % 7) * 0.1f + 0.05f + shift };
}

struct engine_side {
    fx_particle_frame frame;
    fx_particle_emitter emitter;
    fx_space_warp w[3];
    fx_warp_frame wf[3];
    fx_particle_emitter_instance inst;

    engine_side()
    {
        emitter.capacity = N;
        emitter.num_frames = 1;
        emitter.frames = &frame;
        emitter.life = 4800 * 1000;
        emitter.flags = FX_EMITTER_GRAVITY | FX_EMITTER_NO_CULL;
        emitter.warp_word = 3;
        for (int k = 0; k < 3; k++) {
            w[k].kind = warps[k].kind;
            w[k].num_frames = 1;
            w[k].frames = &wf[k];
            wf[k].position = warps[k].position;
            wf[k].strength = warps[k].strength;
            wf[k].decay = warps[k].decay;
            emitter.warps[k] = &w[k];
        }
    }
    void run()
    {
        reset();
        simulate();
    }
    void reset()
    {
        inst.init(&emitter);
        inst.update(0.0f, nullptr, nullptr, false, true);
        for (int i = 0; i < N; i++) {
            particle& p = inst.particles[i];
            p.age = 0.0f;
            p.life = 1000.0f;
            p.position = start_position(i);
            p.velocity = zero_vector;
        }
        inst.num_live = N;
    }
    void simulate()
    {
        for (int s = 1; s <= STEPS; s++)
            inst.update(static_cast<float>(s), nullptr, nullptr, false, true);
    }
};

struct eigen_side {
    Eigen::ArrayXf x, y, z, vx, vy, vz, age, life;
    Eigen::Index live = 0;

    void run()
    {
        reset();
        simulate();
    }
    void reset()
    {
        x.resize(N);
        y.resize(N);
        z.resize(N);
        for (int i = 0; i < N; i++) {
            vector p = start_position(i);
            x[i] = p.x;
            y[i] = p.y;
            z[i] = p.z;
        }
        vx = Eigen::ArrayXf::Zero(N);
        vy = Eigen::ArrayXf::Zero(N);
        vz = Eigen::ArrayXf::Zero(N);
        age = Eigen::ArrayXf::Zero(N);
        life = Eigen::ArrayXf::Constant(N, 1000.0f);
    }
    void simulate()
    {
        const float k = 0.0001f * 0.0625f;
        const float dt = 1.0f / 30.0f;
        Eigen::ArrayXf ax(N), ay(N), az(N), rx(N), ry(N), rz(N), d(N), f(N);
        for (int s = 0; s < STEPS * 2; s++) {
            if (s % 2 == 0) {
                // a new frame of 1/15 s: every particle ages; none reaches its life
                age += 2.0f * dt;
                live = (age < life).count();
            }
            ax.setZero();
            ay.setConstant(-9.8f);
            az.setZero();
            for (const warp_desc& w : warps) {
                if (w.kind == FX_WARP_PLANAR) {
                    const vector& n = w.normal;
                    d = n.x * (x - w.position.x) + n.y * (y - w.position.y) + n.z * (z - w.position.z);
                    if (w.decay != 0.0f)
                        f = w.strength * k * (-w.decay * d).exp();
                    else
                        f.setConstant(w.strength * k);
                    ax += n.x * f;
                    ay += n.y * f;
                    az += n.z * f;
                } else {
                    rx = x - w.position.x;
                    ry = y - w.position.y;
                    rz = z - w.position.z;
                    d = (rx * rx + ry * ry + rz * rz).sqrt();
                    f = w.strength * k / d;
                    if (w.decay != 0.0f)
                        f *= (-w.decay * d).exp();
                    ax += rx * f;
                    ay += ry * f;
                    az += rz * f;
                }
            }
            Eigen::ArrayXf nvx = vx + ax * dt, nvy = vy + ay * dt, nvz = vz + az * dt;
            x += 0.5f * (vx + nvx) * dt;
            y += 0.5f * (vy + nvy) * dt;
            z += 0.5f * (vz + nvz) * dt;
            vx = nvx;
            vy = nvy;
            vz = nvz;
        }
    }
};

// The end positions and live count of a side.
struct end_state {
    std::vector<vector> positions;
    int live = 0;
};

end_state state_of(const engine_side& e)
{
    end_state out;
    for (int i = 0; i < N; i++)
        out.positions.push_back(e.inst.particles[i].position);
    out.live = static_cast<int>(e.inst.num_live);
    return out;
}

end_state state_of(const eigen_side& e)
{
    end_state out;
    for (int i = 0; i < N; i++)
        out.positions.emplace_back(e.x[i], e.y[i], e.z[i]);
    out.live = static_cast<int>(e.live);
    return out;
}

// The largest distance (the sum over the axes) between the end positions of `a` and
// `b`; infinite where one is not a number.
double worst_apart(const end_state& a, const end_state& b)
{
    double worst = 0.0;
    for (int i = 0; i < N; i++) {
        const vector& p = a.positions[static_cast<size_t>(i)];
        const vector& q = b.positions[static_cast<size_t>(i)];
        const double e = std::fabs(p.x - q.x) + std::fabs(p.y - q.y) + std::fabs(p.z - q.z);
        worst = std::isnan(e) ? HUGE_VAL : std::max(worst, e);
    }
    return worst;
}

// What is wrong with a side's end state `last` against the other side's `other`.
std::string wrong_against(const end_state& last, const end_state& other)
{
    const double worst = worst_apart(last, other);
    if (worst <= TOLERANCE && last.live == other.live)
        return {};
    return tarn_bench::text_of("end positions %.6f m from the other side's, %d particles alive against %d", worst,
                               last.live, other.live);
}

} // namespace

int main()
{
    static engine_side ours;
    static eigen_side peer;
    std::vector<end_state> ours_of, peer_of;  // an untimed run of each from each start
    for (input = 0; input < INPUTS; input++) {
        ours.run();
        peer.run();
        ours_of.push_back(state_of(ours));
        peer_of.push_back(state_of(peer));
        const double worst = worst_apart(ours_of.back(), peer_of.back());
        std::printf("start %d: largest difference of an end position: %.6f m (at most %.0e allowed); particles "
                    "alive: %d and %d\n",
                    input, worst, TOLERANCE, ours_of.back().live, peer_of.back().live);
        tarn_bench::require(worst <= TOLERANCE && ours_of.back().live == peer_of.back().live,
                            "start %d: end positions apart by %.6f m, %d and %d particles alive", input, worst,
                            ours_of.back().live, peer_of.back().live);
        tarn_bench::require(input == 0 || worst_apart(ours_of.back(), ours_of[0]) > TOLERANCE,
                            "start %d ends where start 0 does", input);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    tarn_bench::run_timed_pairs_on(
        "10,000 particles, 3 warps, 300 frames", "engine emitter instance", "Eigen SoA loop", 15,
        tarn_bench::run_inputs{ INPUTS, [](int k) { input = k; } },
        [] {
            ours.reset();
            return tarn_bench::seconds_of([] { ours.simulate(); });
        },
        [] {
            peer.reset();
            return tarn_bench::seconds_of([] { peer.simulate(); });
        },
        { [nan] {
             for (int i = 0; i < N; i++)
                 ours.inst.particles[i].position = vector(nan, nan, nan);
             ours.inst.num_live = 0;
         },
          [&] { return wrong_against(state_of(ours), peer_of[static_cast<size_t>(input)]); } },
        { [nan] {
             peer.x.setConstant(nan);
             peer.y.setConstant(nan);
             peer.z.setConstant(nan);
             peer.live = 0;
         },
          [&] { return wrong_against(state_of(peer), ours_of[static_cast<size_t>(input)]); } });
    return 0;
}
