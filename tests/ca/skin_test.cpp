// Skinning against an independent computation with Eigen: seeded random skeletons,
// meshes and pairs of blended cycles; the reference decodes the keys itself,
// interpolates with Eigen's slerp, composes the parents as affine transforms and
// blends the vertices linearly by their weights.
#include "qsdk/ca/character.h"

#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/qfile/qfile.h"
#include "tests/ca/tha_writer.h"
#include "tests/support/qcm_writer.h"
#include "tests/support/tarn_test.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <vector>

namespace {

using Eigen::Affine3d;
using Eigen::Quaterniond;
using Eigen::Vector3d;

// A small linear congruential generator, so that a seed alone settles the sequence of numbers. The
// state wraps modulo 2^32, which unsigned arithmetic defines.
struct rng {
    uint32_t state;
    double next()
    {
        state = state * 1103515245u + 12345u;
        // The low eight bits are dropped and the upper 24 divided by 2^24, so the result is at
        // least 0 and below 1.
        return static_cast<double>(state >> 8) / 16777216.0;
    }
    double range(double lo, double hi) { return lo + (hi - lo) * next(); }
    // n must be positive. A draw of 0.99 with n = 4 gives 3.96, cut to 3, so results run from 0 to
    // n - 1.
    int below(int n) { return static_cast<int>(next() * n) % n; }
};

// The stored form of a key component, decoded: cut toward zero at 16383 steps.
double quantize(double c)
{
    return std::trunc(c * 16383.0) / 16383.0;
}

Quaterniond decode_key(const tha::rotation_key& k)
{
    // Eigen's constructor takes w first, while a key holds x, y, z, w; hence index 3 leads.
    return Quaterniond(quantize(k.q[3]), quantize(k.q[0]), quantize(k.q[1]), quantize(k.q[2]));
}

// The engine keeps interpolated keys in the stored form too.
Quaterniond quantize(const Quaterniond& q)
{
    return Quaterniond(quantize(q.w()), quantize(q.x()), quantize(q.y()), quantize(q.z()));
}

// Times outside the keys hold the nearest end key, and a track without keys does not rotate. The
// result goes through the stored form once more after the slerp. Ease values are not applied,
// which suits random_motion, as it leaves them at zero.
Quaterniond rotation_at(const tha::track& t, int32_t time)
{
    const auto& k = t.rotations;
    if (k.empty())
        return Quaterniond::Identity();
    if (time <= k.front().time)
        return decode_key(k.front());
    if (time >= k.back().time)
        return decode_key(k.back());
    // Finds the first key later than the time. The two returns above guarantee that one exists and
    // that it is not key 0. With keys at 0, 2400 and 4800, time 3600 gives i = 2 and s = 1200 /
    // 2400 = 0.5; time 2400 starts the second segment with s = 0.
    size_t i = 1;
    while (k[i].time <= time)
        i++;
    double s = static_cast<double>(time - k[i - 1].time) / static_cast<double>(k[i].time - k[i - 1].time);
    return quantize(decode_key(k[i - 1]).slerp(s, decode_key(k[i])));
}

// Clamps at the ends as rotation_at does, but nothing is quantized, because positions are stored
// as floats.
Vector3d position_at(const tha::track& t, int32_t time)
{
    const auto& k = t.positions;
    auto v = [](const float* p) { return Vector3d(p[0], p[1], p[2]); };
    if (k.empty())
        return Vector3d::Zero();
    if (time <= k.front().time)
        return v(k.front().value);
    if (time >= k.back().time)
        return v(k.back().value);
    size_t i = 1;
    while (k[i].time <= time)
        i++;
    double s = static_cast<double>(time - k[i - 1].time) / static_cast<double>(k[i].time - k[i - 1].time);
    // A cubic Bezier curve from the earlier key through its out point and the later key's in
    // point. The factors sum to 1; at s = 0.5 they are 1/8, 3/8, 3/8 and 1/8.
    double u = 1.0 - s;
    return u * u * u * v(k[i - 1].value) + 3 * s * u * u * v(k[i - 1].out) + 3 * s * s * u * v(k[i].in) +
           s * s * s * v(k[i].value);
}

// The engine's matrix43 from a rotation and a position maps p to R^T p + position.
// Keys are used as decoded, not normalised (their stored form is a little short of
// unit length), so the matrix is taken from the quaternion as it stands.
Affine3d transform(const Quaterniond& q, const Vector3d& p)
{
    Affine3d a = Affine3d::Identity();
    a.linear() = q.toRotationMatrix().transpose();
    a.translation() = p;
    return a;
}

// The descriptions serve twice: they are written to the files the engine loads, and the reference
// computes from them directly, so both sides start from the same numbers.
struct scene {
    qcm::character ch;
    std::vector<tha::motion_desc> motions;
};

// One generator supplies the bones, vertices and weights in turn, so adding or moving a draw
// changes everything drawn after it.
scene random_scene(uint32_t seed, int bones, int vertices)
{
    rng g{ seed };
    scene s;
    s.ch.bones.resize(static_cast<size_t>(bones));
    for (int b = 0; b < bones; b++) {
        qcm::bone_desc& d = s.ch.bones[static_cast<size_t>(b)];
        d.name = "b" + std::to_string(b);
        // A parent is drawn from the bones before this one, so the skeleton is a single tree
        // rooted at bone 0 and cannot hold a cycle.
        d.parent = b == 0 ? -1 : g.below(b);
        // Keeping w at 0.3 or more keeps the length away from zero, so normalising is well
        // defined.
        Quaterniond q(g.range(0.3, 1.0), g.range(-1, 1), g.range(-1, 1), g.range(-1, 1));
        q.normalize();
        d.rotation[0] = static_cast<float>(q.x());
        d.rotation[1] = static_cast<float>(q.y());
        d.rotation[2] = static_cast<float>(q.z());
        d.rotation[3] = static_cast<float>(q.w());
        d.position = { static_cast<float>(g.range(-0.3, 0.3)), static_cast<float>(g.range(-0.3, 0.3)),
                       static_cast<float>(g.range(-0.3, 0.3)) };
    }
    q3d::submesh_desc m;
    m.name = "body";
    for (int v = 0; v < vertices; v++) {
        m.vertices.push_back({ static_cast<float>(g.range(-0.5, 0.5)), static_cast<float>(g.range(-0.5, 0.5)),
                               static_cast<float>(g.range(-0.5, 0.5)) });
        qcm::weight_desc w;
        // Splits 255 into one to four shares; the last one takes what is left, so the sum is
        // exactly 255. With n = 3, shares of 100 and 55 leave 100 for the third. If the rest runs
        // out early, the loop stops with fewer shares. A bone may be drawn twice, and its shares
        // then add up.
        int n = 1 + g.below(4);
        int left = 255;
        for (int k = 0; k < n; k++) {
            int share = k + 1 == n ? left : 1 + g.below(left > 1 ? left - 1 : 1);
            if (share > left)
                share = left;
            w.weight[k] = static_cast<uint8_t>(share);
            w.bone[k] = static_cast<uint8_t>(g.below(bones));
            left -= share;
            if (left <= 0)
                break;
        }
        s.ch.weights.push_back(w);
    }
    q3d::finish_submesh(&m);
    s.ch.submeshes.push_back(m);
    // The two motions differ in length (4800 and 9600) and in key count (3 and 4), so their inner
    // keys fall at different times.
    for (int i = 0; i < 2; i++)
        s.motions.push_back(tha::random_motion(seed * 7 + static_cast<uint32_t>(i), bones, 3 + i, 0,
                                               4800 * (i + 1)));
    return s;
}

// For each seed, writes a random character and two motions to disk, lets the engine load and blend
// them, and recomputes every skinned vertex from the descriptions after each of three updates.
TEST(skinning, agrees_with_an_eigen_reference)
{
    double worst = 0.0;
    for (uint32_t seed = 1; seed <= 12; seed++) {
        tarn::scratch_dir dir;
        dir.enter();
        // Over the twelve seeds this gives between 3 and 47 bones: seed 9 gives 2 + 45, seed 10
        // gives 2 + 50 % 49 = 3.
        int bones = 2 + static_cast<int>(seed * 5 % 49);
        scene s = random_scene(seed, bones, 60);
        // The files are written before the path is added below, so that they are there when the
        // directory is indexed.
        tarn::write_file(dir / "rig.qcm", qcm::write_character(s.ch));
        for (size_t i = 0; i < s.motions.size(); i++)
            tarn::write_file(dir / ("m" + std::to_string(i) + ".tha"), tha::write_motion(s.motions[i]));
        char cwd[1024];
        _getcwd(cwd, sizeof(cwd));
        file_init(cwd, false);
        file_set_root_path_id(file_add_path("", ".qcm .tha", 0));
        bm_init();
        character_system_start();
        {
            // The inner block ends the instance's life before the character system is shut down.
            base_character* base = character_load("rig", false);
            character_instance in(base);
            // Slot weights of 0.3 to 0.5 against 0.6 are multiplied by each track's own weight, so
            // the shares need not sum to 1 and have to be normalised for each bone.
            float slot_weight[2] = { 0.3f + 0.05f * static_cast<float>(seed % 5), 0.6f };
            for (int i = 0; i < 2; i++)
                in.set_motion_weight(base->add_motion(("m" + std::to_string(i)).c_str(), 2), slot_weight[i]);
            const submesh* sub = base->lod_meshes[0].sub;
            std::vector<vector> out(static_cast<size_t>(sub->num_vertices));
            // The steps add up on one instance, to 0.13, 0.54 and 1.31, so later poses also depend
            // on the earlier updates.
            for (float step : { 0.13f, 0.41f, 0.77f }) {
                in.update(step);
                in.skin_mesh(out.data(), &base->lod_meshes[0]);

                std::vector<Affine3d> pose(static_cast<size_t>(bones)), skin(static_cast<size_t>(bones));
                for (int k = 0; k < bones; k++) {
                    // Follows the engine's bone order, which must place a parent before its
                    // children: pose[parent] is read below and has to be filled by then.
                    int b = base->bone_order[k];
                    double c[2], sum = 0.0;
                    Quaterniond q[2];
                    Vector3d p[2];
                    for (int i = 0; i < 2; i++) {
                        const tha::track& t = s.motions[i].tracks[static_cast<size_t>(b)];
                        // The time comes from the instance, so the comparison covers sampling,
                        // blending and skinning but not how update advances the clock.
                        int32_t time = in.active[i].time;
                        c[i] = static_cast<double>(t.weight) * slot_weight[i];
                        q[i] = rotation_at(t, time);
                        p[i] = position_at(t, time);
                        sum += c[i];
                    }
                    // The second motion's share of the blend. Contributions of 0.24 and 0.30 give
                    // 0.30 / 0.54, about 0.556. The sum is positive, as random track weights are
                    // at least 0.5.
                    double w1 = c[1] / sum;
                    Affine3d local = transform(q[0].slerp(w1, q[1]), p[0] * (1.0 - w1) + p[1] * w1);
                    int parent = s.ch.bones[static_cast<size_t>(b)].parent;
                    pose[static_cast<size_t>(b)] = parent < 0 ? local : pose[static_cast<size_t>(parent)] * local;
                    const qcm::bone_desc& bd = s.ch.bones[static_cast<size_t>(b)];
                    Quaterniond bq(bd.rotation[3], bd.rotation[0], bd.rotation[1], bd.rotation[2]);
                    // The bone's own transform acts on the vertex first and the pose second. Its
                    // rotation is normalised here, unlike the keys.
                    skin[static_cast<size_t>(b)] =
                        pose[static_cast<size_t>(b)] * transform(bq.normalized(), Vector3d(bd.position.x, bd.position.y, bd.position.z));
                }
                for (int v = 0; v < sub->num_vertices; v++) {
                    const q3d::vec3& src = s.ch.submeshes[0].vertices[static_cast<size_t>(v)];
                    Vector3d x(src.x, src.y, src.z), expect = Vector3d::Zero();
                    const qcm::weight_desc& w = s.ch.weights[static_cast<size_t>(v)];
                    // Shares are filled from the front, so the first zero ends the list. Dividing
                    // by 255 makes them total 1.
                    for (int k = 0; k < 4 && w.weight[k] != 0; k++)
                        expect += skin[w.bone[k]] * x * (w.weight[k] / 255.0);
                    // The engine interpolates keys in their 16-bit stored form in single
                    // precision and cuts toward zero, so an interpolated component may
                    // land one step (1/16383) away from the double-precision reference:
                    // up to about 1.2e-4 per unit of lever arm. 1e-4 holds otherwise.
                    double tolerance = 2.5e-4 * std::max(1.0, expect.cwiseAbs().maxCoeff());
                    Vector3d got(out[static_cast<size_t>(v)].x, out[static_cast<size_t>(v)].y, out[static_cast<size_t>(v)].z);
                    worst = std::max(worst, (got - expect).cwiseAbs().maxCoeff());
                    for (int c = 0; c < 3; c++)
                        ASSERT_NEAR(got[c], expect[c], tolerance) << "seed " << seed << " vertex " << v << " axis " << c;
                }
            }
        }
        // Shuts down in the reverse order of the start, so the next seed begins with nothing
        // loaded.
        character_system_shutdown();
        mesh_free_all();
        bm_close();
        file_shutdown();
    }
    // For information only; the assertions above use each vertex's own tolerance.
    std::printf("largest difference from the reference: %.3g\n", worst);
}

} // namespace
