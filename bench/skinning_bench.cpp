// One character frame: update of three blended cycles on a 50-bone skeleton and
// linear blend skinning of 4,000 vertices with four influences each. Ours (a
// character instance: update, then skin_mesh) against a straightforward Eigen
// implementation of the same work from the same keys (sample each motion per bone,
// blend, compose with the parent, skin). Rounds alternate ours and Eigen; each round
// times FRAMES frames from the start of its input (the character's clock set back
// to zero before each round, outside the timing, then run on untimed by LEAD_IN
// frames times the input's number: the rounds rotate among INPUTS starts, both
// sides of a pair on the same, so a side giving its first round's vertices again
// is wrong). Prints the median time per frame and the
// ratio peer time / our time (goal: at least 1). Each frame notes one vertex of its
// output (a different one each frame) in the side's trace. Before every round a
// side's vertices and trace are wiped to NaN; after it the last frame's vertices and
// every frame's noted vertex must agree within TOLERANCE with those of the other
// side's untimed round, or the program ends with exit code 1 naming the side.
#include "bench/paired.h"
#include "qsdk/ca/character.h"
#include "tests/ca/tha_writer.h"
#include "tests/support/qcm_writer.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int BONES = 50;
// Largest difference allowed between a coordinate of a skinned vertex of ours and of
// the Eigen loop's, as a share of the largest coordinate.
constexpr double TOLERANCE = 1e-3;
constexpr int VERTICES = 4000;
constexpr int MOTIONS = 3;
constexpr int KEYS = 9;
constexpr int FRAMES = 200;
constexpr int ROUNDS = 15;
constexpr float FRAME_SECONDS = 1.0f / 30.0f;
constexpr int INPUTS = 3, LEAD_IN = 23;

struct rng {
    uint32_t state;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    }
    float range(float lo, float hi) { return lo + (hi - lo) * next(); }
};

qcm::character make_character()
{
    rng g{ 77 };
    qcm::character c;
    for (int b = 0; b < BONES; b++) {
        qcm::bone_desc d;
        char name[16];
        std::snprintf(name, sizeof(name), "b%d", b);
        d.name = name;
        d.parent = b == 0 ? -1 : static_cast<int32_t>(g.next() * static_cast<float>(b));
        d.position = { g.range(-1, 1), g.range(-1, 1), g.range(-1, 1) };
        c.bones.push_back(d);
    }
    q3d::submesh_desc m;
    m.name = "body";
    for (int v = 0; v < VERTICES; v++) {
        m.vertices.push_back({ g.range(-1, 1), g.range(-1, 1), g.range(-1, 1) });
        qcm::weight_desc w;
        const uint8_t share[4] = { 100, 70, 50, 35 };
        for (int k = 0; k < 4; k++) {
            w.weight[k] = share[k];
            w.bone[k] = static_cast<uint8_t>(g.next() * BONES) % BONES;
        }
        c.weights.push_back(w);
    }
    q3d::finish_submesh(&m);
    c.submeshes.push_back(m);
    return c;
}

// The Eigen side: keys decoded once, as the file stores them.
struct eigen_track {
    float weight;
    std::vector<int32_t> times;
    std::vector<Eigen::Quaternionf> rotations;
    std::vector<Eigen::Vector3f> values, ins, outs;
};

struct eigen_motion {
    int32_t start, end;
    std::vector<eigen_track> tracks;
};

eigen_motion to_eigen(const tha::motion_desc& m)
{
    eigen_motion e{ m.start, m.end, {} };
    for (const tha::track& t : m.tracks) {
        eigen_track et;
        et.weight = t.weight;
        for (size_t k = 0; k < t.rotations.size(); k++) {
            const tha::rotation_key& r = t.rotations[k];
            auto q = [](float c) { return std::trunc(c * 16383.0f) * 6.103888e-5f; };
            et.times.push_back(r.time);
            et.rotations.emplace_back(q(r.q[3]), q(r.q[0]), q(r.q[1]), q(r.q[2]));
            const tha::position_key& p = t.positions[k];
            et.values.emplace_back(p.value[0], p.value[1], p.value[2]);
            et.ins.emplace_back(p.in[0], p.in[1], p.in[2]);
            et.outs.emplace_back(p.out[0], p.out[1], p.out[2]);
        }
        e.tracks.push_back(et);
    }
    return e;
}

struct eigen_character {
    std::vector<int> parent, order;
    std::vector<Eigen::Affine3f> base;
    std::vector<Eigen::Vector3f> vertices;
    std::vector<std::array<float, 4>> weights;
    std::vector<std::array<int, 4>> bones;
    std::vector<eigen_motion> motions;
    float slot_weight[MOTIONS];
    float phase = 0.0f;
    std::vector<Eigen::Affine3f> pose, skin;
    std::vector<Eigen::Vector3f> out;

    void frame(float seconds)
    {
        // the cycles' shared phase, as the instance keeps it
        float rate = 0.0f, total = 0.0f;
        for (int i = 0; i < MOTIONS; i++) {
            rate += slot_weight[i] / static_cast<float>(motions[i].end - motions[i].start);
            total += slot_weight[i];
        }
        phase += rate / total * std::trunc(seconds * 4800.0f);
        phase -= std::floor(phase);
        int32_t time[MOTIONS];
        for (int i = 0; i < MOTIONS; i++)
            time[i] = static_cast<int32_t>(std::floor(static_cast<float>(motions[i].end - motions[i].start) * phase)) +
                      motions[i].start;

        for (int b : order) {
            Eigen::Quaternionf q[MOTIONS];
            Eigen::Vector3f p[MOTIONS];
            float w[MOTIONS], sum = 0.0f;
            for (int i = 0; i < MOTIONS; i++) {
                const eigen_track& t = motions[i].tracks[static_cast<size_t>(b)];
                size_t k = std::upper_bound(t.times.begin(), t.times.end(), time[i]) - t.times.begin();
                if (k == 0 || k >= t.times.size()) {
                    size_t at = k == 0 ? 0 : t.times.size() - 1;
                    q[i] = t.rotations[at];
                    p[i] = t.values[at];
                } else {
                    float s = static_cast<float>(time[i] - t.times[k - 1]) /
                              static_cast<float>(t.times[k] - t.times[k - 1]);
                    float u = 1.0f - s;
                    q[i] = t.rotations[k - 1].slerp(s, t.rotations[k]);
                    p[i] = u * u * u * t.values[k - 1] + 3 * s * u * u * t.outs[k - 1] + 3 * s * s * u * t.ins[k] +
                           s * s * s * t.values[k];
                }
                w[i] = t.weight * slot_weight[i];
                sum += w[i];
            }
            Eigen::Quaternionf r = Eigen::Quaternionf::Identity();
            Eigen::Vector3f position = Eigen::Vector3f::Zero();
            float running = 0.0f;
            for (int i = 0; i < MOTIONS; i++) {
                float wi = w[i] / sum;
                running += wi;
                r = r.slerp(wi / running, q[i]);
                position += p[i] * wi;
            }
            Eigen::Affine3f local = Eigen::Affine3f::Identity();
            local.linear() = r.toRotationMatrix().transpose();
            local.translation() = position;
            pose[static_cast<size_t>(b)] = parent[static_cast<size_t>(b)] < 0 ? local : pose[static_cast<size_t>(parent[static_cast<size_t>(b)])] * local;
            skin[static_cast<size_t>(b)] = pose[static_cast<size_t>(b)] * base[static_cast<size_t>(b)];
        }
        for (size_t v = 0; v < vertices.size(); v++) {
            Eigen::Vector3f acc = Eigen::Vector3f::Zero();
            for (int k = 0; k < 4; k++)
                acc += (skin[static_cast<size_t>(bones[v][k])] * vertices[v]) * weights[v][k];
            out[v] = acc;
        }
    }
};


} // namespace

int main()
{
    qcm::character ch = make_character();
    std::vector<uint8_t> bytes = qcm::write_character(ch);
    character_system_start();
    base_character* base = character_slot(0);
    if (!base->lod_meshes[0].read_bytes(base, "bench.qcm", bytes.data(), bytes.size())) {
        std::fprintf(stderr, "the bench character does not load\n");
        return 1;
    }
    base->num_lod_meshes = 1;
    base->flags = CHARACTER_IN_USE | CHARACTER_MESHES_LOADED;

    eigen_character peer;
    const float slot_weights[MOTIONS] = { 0.5f, 0.3f, 0.2f };
    for (int i = 0; i < MOTIONS; i++) {
        tha::motion_desc m = tha::random_motion(100 + static_cast<uint32_t>(i), BONES, KEYS, 0, 4800 * (i + 2));
        std::vector<uint8_t> file = tha::write_motion(m);
        uint8_t* block = motion_alloc_data(static_cast<uint32_t>(file.size()));
        std::memcpy(block, file.data(), file.size());
        char name[32];
        std::snprintf(name, sizeof(name), "cycle%d.tha", i);
        motion* slot = motion_set_data(name, block, static_cast<uint32_t>(file.size()));
        base->motions[base->num_motions++] = { slot, 2 };
        peer.motions.push_back(to_eigen(m));
        peer.slot_weight[i] = slot_weights[i];
    }
    // Our instance is made anew before each round, its clock at zero.
    std::unique_ptr<character_instance> ours;
    auto restart_ours = [&] {
        ours.reset();
        ours = std::make_unique<character_instance>(base);
        for (int i = 0; i < MOTIONS; i++)
            ours->set_motion_weight(i, slot_weights[i]);
    };
    restart_ours();

    for (int b = 0; b < BONES; b++) {
        peer.parent.push_back(base->bones[b].parent);
        peer.order.push_back(base->bone_order[b]);
        Eigen::Affine3f a = Eigen::Affine3f::Identity();
        const matrix43& m = base->bones[b].base;
        a.linear() << m.orient.rvec.x, m.orient.uvec.x, m.orient.fvec.x, m.orient.rvec.y, m.orient.uvec.y,
            m.orient.fvec.y, m.orient.rvec.z, m.orient.uvec.z, m.orient.fvec.z;
        a.translation() = Eigen::Vector3f(m.position.x, m.position.y, m.position.z);
        peer.base.push_back(a);
    }
    for (int v = 0; v < VERTICES; v++) {
        const q3d::vec3& p = ch.submeshes[0].vertices[static_cast<size_t>(v)];
        peer.vertices.emplace_back(p.x, p.y, p.z);
        std::array<float, 4> w;
        std::array<int, 4> bn;
        for (int k = 0; k < 4; k++) {
            w[static_cast<size_t>(k)] = ch.weights[static_cast<size_t>(v)].weight[k] / 255.0f;
            bn[static_cast<size_t>(k)] = ch.weights[static_cast<size_t>(v)].bone[k];
        }
        peer.weights.push_back(w);
        peer.bones.push_back(bn);
    }
    peer.pose.resize(BONES);
    peer.skin.resize(BONES);
    peer.out.resize(VERTICES);

    std::vector<vector> out(VERTICES), ours_trace(FRAMES);
    std::vector<Eigen::Vector3f> peer_trace(FRAMES);
    const character_mesh* mesh = &base->lod_meshes[0];
    std::printf("character frame: %d bones, %d vertices x 4 influences, %d blended cycles (samples of %d frames)\n",
                BONES, VERTICES, MOTIONS, FRAMES);
    // The vertex that frame f notes.
    auto noted = [](int f) { return static_cast<size_t>(f) * 37 % VERTICES; };
    auto run_ours = [&] {
        for (int f = 0; f < FRAMES; f++) {
            ours->update(FRAME_SECONDS);
            ours->skin_mesh(out.data(), mesh);
            ours_trace[static_cast<size_t>(f)] = out[noted(f)];
        }
    };
    auto run_peer = [&] {
        for (int f = 0; f < FRAMES; f++) {
            peer.frame(FRAME_SECONDS);
            peer_trace[static_cast<size_t>(f)] = peer.out[noted(f)];
        }
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    int input = 0;
    auto wipe_ours = [&] {
        restart_ours();
        for (int f = 0; f < input * LEAD_IN; f++)
            ours->update(FRAME_SECONDS);
        std::fill(out.begin(), out.end(), vector(nan, nan, nan));
        std::fill(ours_trace.begin(), ours_trace.end(), vector(nan, nan, nan));
    };
    auto wipe_peer = [&] {
        peer.phase = 0.0f;
        for (int f = 0; f < input * LEAD_IN; f++)
            peer.frame(FRAME_SECONDS);
        std::fill(peer.out.begin(), peer.out.end(), Eigen::Vector3f::Constant(nan));
        std::fill(peer_trace.begin(), peer_trace.end(), Eigen::Vector3f::Constant(nan));
    };
    // A side's vertices and trace as doubles, to compare.
    struct frames {
        std::vector<double> last, trace;
    };
    // Filled in place (their room kept): a check that made and freed blocks between
    // runs would change where the next run's blocks come from.
    frames ours_now, peer_now;
    auto ours_frames = [&]() -> const frames& {
        frames& f = ours_now;
        f.last.clear();
        f.trace.clear();
        for (const vector& p : out)
            f.last.insert(f.last.end(), { p.x, p.y, p.z });
        for (const vector& p : ours_trace)
            f.trace.insert(f.trace.end(), { p.x, p.y, p.z });
        return f;
    };
    auto peer_frames = [&]() -> const frames& {
        frames& f = peer_now;
        f.last.clear();
        f.trace.clear();
        for (const Eigen::Vector3f& p : peer.out)
            f.last.insert(f.last.end(), { p.x(), p.y(), p.z() });
        for (const Eigen::Vector3f& p : peer_trace)
            f.trace.insert(f.trace.end(), { p.x(), p.y(), p.z() });
        return f;
    };
    // What is wrong with `got` against `want`: a NaN left, or a coordinate apart by
    // more than TOLERANCE of the largest coordinate.
    auto differences = [](const frames& got, const frames& want) {
        double extent = 0.0;
        for (double c : want.last)
            extent = std::max(extent, std::fabs(c));
        for (int part = 0; part < 2; part++) {
            const std::vector<double>& a = part ? got.trace : got.last;
            const std::vector<double>& b = part ? want.trace : want.last;
            for (size_t i = 0; i < a.size(); i++)
                if (!(std::fabs(a[i] - b[i]) <= TOLERANCE * extent))
                    return part ? tarn_bench::text_of("the vertex noted in its frame %zu is %.4g, the other side's %.4g",
                                                      i / 3, a[i], b[i])
                                : tarn_bench::text_of("its last frame's vertex %zu is %.4g, the other side's %.4g",
                                                      i / 3, a[i], b[i]);
        }
        return std::string();
    };
    // An untimed round of each: every vertex and every frame's noted vertex a
    // number (a side that skips frames leaves NaN and is named), then held against
    // the other's.
    auto numbers = [](const frames& f) {
        for (size_t i = 0; i < f.trace.size(); i++)
            if (std::isnan(f.trace[i]))
                return tarn_bench::text_of("its frame %zu noted no vertex", i / 3);
        for (size_t i = 0; i < f.last.size(); i++)
            if (std::isnan(f.last[i]))
                return tarn_bench::text_of("its last frame left vertex %zu unset", i / 3);
        return std::string();
    };
    const char* title = "character update and skinning";
    auto ours_round = [&] {
        run_ours();
        return 0.0;
    };
    auto peer_round = [&] {
        run_peer();
        return 0.0;
    };
    std::vector<frames> ours_of, peer_of;  // an untimed round of each on each input
    for (input = 0; input < INPUTS; input++) {
        tarn_bench::checked_run(title, "ours", ours_round,
                                tarn_bench::run_check{ wipe_ours, [&] { return numbers(ours_frames()); } }, 0, ROUNDS);
        tarn_bench::checked_run(title, "Eigen loop", peer_round,
                                tarn_bench::run_check{ wipe_peer, [&] { return numbers(peer_frames()); } }, 0, ROUNDS);
        ours_of.push_back(ours_frames());
        peer_of.push_back(peer_frames());
        const std::string apart = differences(ours_of.back(), peer_of.back());
        tarn_bench::require(apart.empty(), "an untimed round of ours against the Eigen loop's on input %d: %s", input,
                            apart.c_str());
    }
    for (int k = 1; k < INPUTS; k++)
        tarn_bench::require(!differences(ours_of[static_cast<size_t>(k)], ours_of[0]).empty(),
                            "input %d gives input 0's vertices", k);
    const frames& ours_first = ours_of[0];
    const frames& peer_first = peer_of[0];
    tarn_bench::run_pairs_on(
        title, "Eigen loop", ROUNDS, tarn_bench::run_inputs{ INPUTS, [&](int k) { input = k; } }, run_ours, run_peer,
        tarn_bench::run_check{ wipe_ours,
                               [&] { return differences(ours_frames(), peer_of[static_cast<size_t>(input)]); } },
        tarn_bench::run_check{ wipe_peer,
                               [&] { return differences(peer_frames(), ours_of[static_cast<size_t>(input)]); } },
        1e6 / FRAMES, "us/frame");
    double largest = 0.0, extent = 0.0;
    for (size_t i = 0; i < ours_first.last.size(); i++) {
        largest = std::max(largest, std::fabs(ours_first.last[i] - peer_first.last[i]));
        extent = std::max(extent, std::fabs(peer_first.last[i]));
    }
    std::printf("largest vertex difference between the two: %.2g of coordinates up to %.3g, at most %.0e of that "
                "allowed\n",
                largest, extent, TOLERANCE);
    return 0;
}
