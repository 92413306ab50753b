// The math library side by side with Eigen 3 (matrices, slerp) or, where Eigen has
// no equivalent, a plainly written reference loop named for its method (ray against
// box, segment against polygon and triangle). Each pair runs over the same seeded
// data in alternating samples (bench/paired.h); every line gives the medians per item
// and peer time / our time (goal: at least 1). A sample repeats the work REPS times;
// repetition r takes item (i + r + s) mod N as its i-th item, s the start of the
// pair's input (one of INPUTS, both sides of a pair on the same), so each repetition
// and each run writes other outputs, and its output at r mod N is noted in the side's
// trace (one copy a repetition: nothing next to the N items' work). Around every
// timed sample each side's outputs and trace are wiped to NaN and then held against
// the same loop on the same input worked out untimed with the other side's calls (ours' against Eigen's or the
// reference loop's, theirs against our library's): the same hits, products and
// slerps within TOLERANCE, or the program ends with exit code 1 naming the side.
#include "qsdk/math/intersect.h"
#include "qsdk/math/matrix.h"
#include "qsdk/math/quaternion.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include "bench/paired.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

constexpr int N = 1024;  // a power of two
// Largest difference allowed between a component of ours and of Eigen's.
constexpr double TOLERANCE = 1e-4;

struct data_set {
    std::vector<vector> points, directions;
    std::vector<matrix> matrices;
    std::vector<quaternion> qa, qb;
    std::vector<float> t;
    std::vector<Eigen::Vector3f> e_points;
    std::vector<Eigen::Matrix3f> e_matrices;
    std::vector<Eigen::Quaternionf> e_qa, e_qb;
    std::vector<vector> box_min, box_max;

    data_set()
    {
        std::mt19937 rng(2024);
        std::uniform_real_distribution<float> d(-10.0f, 10.0f), u(0.0f, 1.0f);
        for (int i = 0; i < N; i++) {
            vector p{ d(rng), d(rng), d(rng) };
            points.push_back(p);
            e_points.emplace_back(p.x, p.y, p.z);
            vector dir{ d(rng), d(rng), d(rng) };
            directions.push_back(dir.normalized());
            matrix m;
            vector angles{ d(rng), d(rng), d(rng) };
            m.set_angles(angles.x, angles.y, angles.z);
            matrices.push_back(m);
            Eigen::Matrix3f em;
            em << m.rvec.x, m.rvec.y, m.rvec.z, m.uvec.x, m.uvec.y, m.uvec.z, m.fvec.x, m.fvec.y, m.fvec.z;
            e_matrices.push_back(em);
            Eigen::Quaternionf a(Eigen::AngleAxisf{ d(rng), Eigen::Vector3f{ d(rng), d(rng), d(rng) }.normalized() });
            Eigen::Quaternionf b(Eigen::AngleAxisf{ d(rng), Eigen::Vector3f{ d(rng), d(rng), d(rng) }.normalized() });
            e_qa.push_back(a);
            e_qb.push_back(b);
            qa.emplace_back(a.x(), a.y(), a.z(), a.w());
            qb.emplace_back(b.x(), b.y(), b.z(), b.w());
            t.push_back(u(rng));
            vector c{ d(rng), d(rng), d(rng) }, h{ 1 + u(rng) * 4, 1 + u(rng) * 4, 1 + u(rng) * 4 };
            box_min.push_back(c - h);
            box_max.push_back(c + h);
        }
    }
};

constexpr int MASK = N - 1;
constexpr int REPS = 2000;

// The runs' inputs: the same items taken from another start, so that every
// repetition of a run gives other outputs than the same repetition of the run
// before (a side that gives its first run's outputs again is wrong).
constexpr int INPUTS = 3;
constexpr int INPUT_SHIFT[INPUTS] = { 0, 389, 722 };
int input_shift = 0;  // that of the run's input, set before each pair

// The item that repetition `rep` takes as its i-th.
inline int item_of(int i, int rep)
{
    return (i + rep + input_shift) & MASK;
}

// What a side's sample leaves: the last repetition's N outputs and the trace, one
// output of each repetition (its output at rep mod N).
template <class T>
struct outputs {
    std::vector<T> out = std::vector<T>(N);
    std::vector<T> trace = std::vector<T>(REPS);
    // Of an untimed sample: which items hit (a miss may leave its output as it was
    // or write any point, and is not compared). Empty: every item writes its output.
    std::vector<char> hits;
};

const data_set& data()
{
    static const data_set d;
    return d;
}

outputs<vector> mv_ours;

void bm_matrix_vector_ours(int reps)
{
    const data_set& d = data();
    std::vector<vector>& out = mv_ours.out;
    for (int rep = 0; rep < reps; rep++) {
        const matrix& m = d.matrices[0];
        for (int i = 0; i < N; i++)
            out[i] = d.points[item_of(i, rep)] * m;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        mv_ours.trace[rep] = out[rep & MASK];
    }
}

outputs<Eigen::Vector3f> mv_eigen;

void bm_matrix_vector_eigen(int reps)
{
    const data_set& d = data();
    std::vector<Eigen::Vector3f>& out = mv_eigen.out;
    for (int rep = 0; rep < reps; rep++) {
        const Eigen::Matrix3f& m = d.e_matrices[0];
        for (int i = 0; i < N; i++)
            out[i].noalias() = m * d.e_points[item_of(i, rep)];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        mv_eigen.trace[rep] = out[rep & MASK];
    }
}

outputs<matrix> mm_ours;

void bm_matrix_matrix_ours(int reps)
{
    const data_set& d = data();
    std::vector<matrix>& out = mm_ours.out;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < N; i++) {
            const int k = item_of(i, rep);
            out[i] = d.matrices[k] * d.matrices[(k + 1) & MASK];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        mm_ours.trace[rep] = out[rep & MASK];
    }
}

outputs<Eigen::Matrix3f> mm_eigen;

void bm_matrix_matrix_eigen(int reps)
{
    const data_set& d = data();
    std::vector<Eigen::Matrix3f>& out = mm_eigen.out;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < N; i++) {
            const int k = item_of(i, rep);
            out[i].noalias() = d.e_matrices[(k + 1) & MASK] * d.e_matrices[k];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        mm_eigen.trace[rep] = out[rep & MASK];
    }
}

outputs<quaternion> slerp_ours;

void bm_slerp_ours(int reps)
{
    const data_set& d = data();
    std::vector<quaternion>& out = slerp_ours.out;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < N; i++) {
            const int k = item_of(i, rep);
            quaternion_slerp(&out[i], d.qa[k], d.qb[k], d.t[k]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        slerp_ours.trace[rep] = out[rep & MASK];
    }
}

outputs<Eigen::Quaternionf> slerp_eigen;

void bm_slerp_eigen(int reps)
{
    const data_set& d = data();
    std::vector<Eigen::Quaternionf>& out = slerp_eigen.out;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < N; i++) {
            const int k = item_of(i, rep);
            out[i] = d.e_qa[k].slerp(d.t[k], d.e_qb[k]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        slerp_eigen.trace[rep] = out[rep & MASK];
    }
}

// Rays from random points in random directions against random boxes.
outputs<vector> box_ours;

void bm_ray_box_ours(int reps)
{
    const data_set& d = data();
    std::vector<vector>& out = box_ours.out;
    int hits = 0;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < N; i++) {
            const int k = item_of(i, rep);
            hits += intersect_ray_box(d.box_min[k], d.box_max[k], d.points[k], d.directions[k], &out[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(hits);
        box_ours.trace[rep] = out[rep & MASK];
    }
}

// The reference: the slab method, written plainly (Eigen's boxes have no ray test).
bool reference_ray_box(const vector& min, const vector& max, const vector& origin, const vector& direction,
    vector* point)
{
    float t0 = 0.0f, t1 = 3.4e38f;
    for (int a = 0; a < 3; a++) {
        float inv = 1.0f / direction[a];
        float ta = (min[a] - origin[a]) * inv, tb = (max[a] - origin[a]) * inv;
        if (ta > tb)
            std::swap(ta, tb);
        t0 = ta > t0 ? ta : t0;
        t1 = tb < t1 ? tb : t1;
        if (t0 > t1)
            return false;
    }
    *point = origin + direction * t0;
    return true;
}

outputs<vector> box_reference;

void bm_ray_box_reference(int reps)
{
    const data_set& d = data();
    std::vector<vector>& out = box_reference.out;
    int hits = 0;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < N; i++) {
            const int k = item_of(i, rep);
            hits += reference_ray_box(d.box_min[k], d.box_max[k], d.points[k], d.directions[k], &out[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(hits);
        box_reference.trace[rep] = out[rep & MASK];
    }
}

// Segments against a fixed set of convex hexagons (and triangles), each with its
// plane prepared, as the level geometry keeps them.
struct polygon_set {
    std::vector<std::vector<vector>> corners;
    std::vector<std::vector<const vector*>> lists;
    std::vector<plane> planes;
    std::vector<ray> segments;

    explicit polygon_set(int sides)
    {
        std::mt19937 rng(77);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f), angle(0.0f, 6.2831853f);
        corners.resize(N);
        for (int i = 0; i < N; i++) {
            matrix m;
            vector angles{ angle(rng), angle(rng), angle(rng) };
            m.set_angles(angles.x, angles.y, angles.z);
            vector centre{ d(rng), d(rng), d(rng) };
            for (int k = 0; k < sides; k++) {
                float a = 6.2831853f * k / sides;
                corners[i].push_back(vector(std::cos(a), std::sin(a), 0.0f).rotate_by_transpose(m) + centre);
            }
            plane p;
            p.set_from_points(corners[i][0], corners[i][1], corners[i][2]);
            planes.push_back(p);
            // Segments from in front of the polygon's plane toward it.
            float lift = 1.0f + d(rng) * 0.5f;
            vector start = centre + p.normal * lift + vector{ d(rng), d(rng), d(rng) } * 0.6f;
            segments.emplace_back(start, (centre + vector{ d(rng), d(rng), d(rng) } * 0.6f - start) * 1.5f);
        }
        for (int i = 0; i < N; i++) {
            lists.emplace_back();
            for (const vector& v : corners[i])
                lists.back().push_back(&v);
        }
    }
};

const polygon_set& hexagons()
{
    static const polygon_set s(6);
    return s;
}

const polygon_set& triangles()
{
    static const polygon_set s(3);
    return s;
}

bool ours_segment_polygon(const polygon_set& s, int i, vector* point)
{
    float t;
    const ray& seg = s.segments[i];
    if (!intersect_segment_plane_front(seg.origin, seg.direction, s.planes[i], &t))
        return false;
    *point = seg.origin + seg.direction * t;
    return intersect_point_in_polygon(*point, int(s.lists[i].size()), s.lists[i].data(), s.planes[i].normal);
}

// The reference: the plane crossing, then the point on the inner side of every edge.
bool reference_segment_polygon(const polygon_set& s, int i, vector* point)
{
    const ray& seg = s.segments[i];
    const plane& p = s.planes[i];
    float ds = p.distance(seg.origin), de = p.distance(seg.origin + seg.direction);
    if (ds < 0.0f || de > 0.0f)
        return false;
    *point = seg.origin + seg.direction * (ds / (ds - de));
    const std::vector<vector>& c = s.corners[i];
    const int n = int(c.size());
    for (int k = 0; k < n; k++) {
        const vector& a = c[k];
        const vector& b = c[k + 1 < n ? k + 1 : 0];
        if ((b - a).cross(*point - a).dot(p.normal) < 0.0f)
            return false;
    }
    return true;
}

outputs<vector> polygon_ours;

void bm_segment_polygon_ours(int reps)
{
    const polygon_set& s = hexagons();
    std::vector<vector>& out = polygon_ours.out;
    int hits = 0;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < N; i++) {
            const int k = item_of(i, rep);
            hits += ours_segment_polygon(s, k, &out[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(hits);
        polygon_ours.trace[rep] = out[rep & MASK];
    }
}

outputs<vector> polygon_reference;

void bm_segment_polygon_reference(int reps)
{
    const polygon_set& s = hexagons();
    std::vector<vector>& out = polygon_reference.out;
    int hits = 0;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < N; i++) {
            const int k = item_of(i, rep);
            hits += reference_segment_polygon(s, k, &out[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(hits);
        polygon_reference.trace[rep] = out[rep & MASK];
    }
}

outputs<vector> triangle_ours;

void bm_segment_triangle_ours(int reps)
{
    const polygon_set& s = triangles();
    std::vector<vector>& out = triangle_ours.out;
    int hits = 0;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < N; i++) {
            const int k = item_of(i, rep);
            float t;
            hits += intersect_segment_triangle(s.segments[k], s.lists[k].data(), s.planes[k], &out[i], &t);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(hits);
        triangle_ours.trace[rep] = out[rep & MASK];
    }
}

// The reference: Moller and Trumbore's segment-triangle test, front faces only. The
// engine's front face winds clockwise seen from the front: there the determinant is
// positive, so both sides take the same segments.
bool reference_segment_triangle(const ray& seg, const vector* const* v, vector* point)
{
    vector e1 = *v[1] - *v[0], e2 = *v[2] - *v[0];
    vector p = seg.direction.cross(e2);
    float det = e1.dot(p);
    if (det < 1e-8f)
        return false;
    float inv = 1.0f / det;
    vector s = seg.origin - *v[0];
    float u = s.dot(p) * inv;
    if (u < 0.0f || u > 1.0f)
        return false;
    vector q = s.cross(e1);
    float w = seg.direction.dot(q) * inv;
    if (w < 0.0f || u + w > 1.0f)
        return false;
    float t = e2.dot(q) * inv;
    if (t < 0.0f || t > 1.0f)
        return false;
    *point = seg.origin + seg.direction * t;
    return true;
}

outputs<vector> triangle_reference;

void bm_segment_triangle_reference(int reps)
{
    const polygon_set& s = triangles();
    std::vector<vector>& out = triangle_reference.out;
    int hits = 0;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < N; i++) {
            const int k = item_of(i, rep);
            hits += reference_segment_triangle(s.segments[k], s.lists[k].data(), &out[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(hits);
        triangle_reference.trace[rep] = out[rep & MASK];
    }
}

// A side's output element as floats in one order for both sides: a vector's or a
// point's x, y, z; a matrix's rows; a quaternion's x, y, z, w.
std::array<float, 3> floats_of(const vector& v)
{
    return { v.x, v.y, v.z };
}

std::array<float, 3> floats_of(const Eigen::Vector3f& v)
{
    return { v(0), v(1), v(2) };
}

std::array<float, 9> floats_of(const matrix& m)
{
    return { m.rvec.x, m.rvec.y, m.rvec.z, m.uvec.x, m.uvec.y, m.uvec.z, m.fvec.x, m.fvec.y, m.fvec.z };
}

std::array<float, 9> floats_of(const Eigen::Matrix3f& m)
{
    return { m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), m(2, 0), m(2, 1), m(2, 2) };
}

std::array<float, 4> floats_of(const quaternion& q)
{
    return { q.x, q.y, q.z, q.w };
}

std::array<float, 4> floats_of(const Eigen::Quaternionf& q)
{
    return { q.x(), q.y(), q.z(), q.w() };
}

// The largest difference between two elements, NaN when one is NaN and the other not
// (both NaN: a miss on both sides, 0). A quaternion and its negation are one rotation.
template <size_t K>
double apart(const std::array<float, K>& a, const std::array<float, K>& b, bool signless)
{
    double worst[2] = {};
    for (int sign = 0; sign < (signless ? 2 : 1); sign++)
        for (size_t c = 0; c < K; c++) {
            const double x = a[c], y = sign ? -b[c] : b[c];
            if (std::isnan(x) != std::isnan(y))
                return std::nan("");
            if (!std::isnan(x))
                worst[sign] = std::max(worst[sign], std::fabs(x - y) / std::max(1.0, std::fabs(y)));
        }
    return signless ? std::min(worst[0], worst[1]) : worst[0];
}

// A sample of `item` (which writes item k's output into its second argument; a test
// answers whether it hit) worked out untimed as the timed loops do it, from outputs
// wiped to NaN.
template <class T, class Item>
outputs<T> worked_out(Item item)
{
    outputs<T> o;
    std::memset(static_cast<void*>(o.out.data()), 0xFF, o.out.size() * sizeof(T));
    for (int rep = 0; rep < REPS; rep++) {
        for (int i = 0; i < N; i++) {
            const int k = item_of(i, rep);
            if constexpr (std::is_same_v<decltype(item(k, &o.out[0])), bool>) {
                o.hits.resize(N);
                o.hits[static_cast<size_t>(k)] = item(k, &o.out[static_cast<size_t>(i)]);
            } else {
                item(k, &o.out[static_cast<size_t>(i)]);
            }
        }
        o.trace[static_cast<size_t>(rep)] = o.out[static_cast<size_t>(rep & MASK)];
    }
    return o;
}

// What is wrong with a side's outputs `got` against `want` (the other side's calls,
// worked out), empty when every element and every repetition's is within TOLERANCE.
template <class T, class U>
std::string differences(const outputs<T>& got, const outputs<U>& want, bool signless)
{
    // Output i of the last repetition is item item_of(i, REPS - 1)'s; the trace's
    // entry of repetition r is item item_of(r mod N, r)'s.
    auto compared = [&want](int item) { return want.hits.empty() || want.hits[static_cast<size_t>(item)]; };
    for (int i = 0; i < N; i++) {
        if (!compared(item_of(i, REPS - 1)))
            continue;
        const double d = apart(floats_of(got.out[static_cast<size_t>(i)]), floats_of(want.out[static_cast<size_t>(i)]),
                               signless);
        if (!(d <= TOLERANCE))
            return tarn_bench::text_of("its output %d is %.3g apart from the other side's", i, d);
    }
    for (int rep = 0; rep < REPS; rep++) {
        if (!compared(item_of(rep & MASK, rep)))
            continue;
        const double d = apart(floats_of(got.trace[static_cast<size_t>(rep)]),
                               floats_of(want.trace[static_cast<size_t>(rep)]), signless);
        if (!(d <= TOLERANCE))
            return tarn_bench::text_of("its repetition %d left an output %.3g apart from the other side's", rep, d);
    }
    return {};
}

// A side's outputs wiped to NaN (all bits set) before each sample and held against
// `want` after it.
template <class T, class U>
tarn_bench::run_check outputs_check(outputs<T>* got, const outputs<U>* want, bool signless)
{
    return { [got] {
                std::memset(static_cast<void*>(got->out.data()), 0xFF, got->out.size() * sizeof(T));
                std::memset(static_cast<void*>(got->trace.data()), 0xFF, got->trace.size() * sizeof(T));
            },
             [got, want, signless] { return differences(*got, *want, signless); } };
}

// One row: the sides timed in pairs, each held against the other side's calls
// worked out on the run's input. `ours_item` and `theirs_item` work out one item
// with each side's calls (see worked_out).
template <class T, class U, class OursItem, class TheirsItem>
void row(const char* title, const char* peer, int pairs, void (*ours)(int), void (*theirs)(int), outputs<T>* ours_out,
         outputs<U>* theirs_out, OursItem ours_item, TheirsItem theirs_item, bool signless = false)
{
    std::vector<outputs<T>> ours_calls;
    std::vector<outputs<U>> theirs_calls;
    for (int k = 0; k < INPUTS; k++) {
        input_shift = INPUT_SHIFT[k];
        ours_calls.push_back(worked_out<T>(ours_item));
        theirs_calls.push_back(worked_out<U>(theirs_item));
        // the two calls' own results first: they must agree before either side is held to them
        const std::string calls = differences(ours_calls.back(), theirs_calls.back(), signless);
        tarn_bench::require(calls.empty(), "%s: our library's results against the other side's: %s", title,
                            calls.c_str());
    }
    int input = 0;
    tarn_bench::run_pairs_on(title, peer, pairs,
                             tarn_bench::run_inputs{ INPUTS,
                                                     [&](int k) {
                                                         input = k;
                                                         input_shift = INPUT_SHIFT[k];
                                                     } },
                             [&] { ours(REPS); }, [&] { theirs(REPS); },
                             tarn_bench::run_check{ outputs_check(ours_out, &theirs_calls[0], signless).wipe,
                                                    [&] { return differences(*ours_out, theirs_calls[input], signless); } },
                             tarn_bench::run_check{ outputs_check(theirs_out, &ours_calls[0], signless).wipe,
                                                    [&] { return differences(*theirs_out, ours_calls[input], signless); } },
                             1e9 / (double(REPS) * N), "ns");
    input_shift = 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // pairs of samples; each sample runs the N items REPS times
    int pairs = argc > 1 ? std::atoi(argv[1]) : 31;
    const data_set& d = data();
    const polygon_set& hex = hexagons();
    const polygon_set& tri = triangles();
    // Both sides of a pair must do the same work: the same hits over the data.
    {
        int box[2] = {}, polygon[2] = {}, triangle[2] = {};
        vector point;
        float t;
        for (int i = 0; i < N; i++) {
            box[0] += intersect_ray_box(d.box_min[i], d.box_max[i], d.points[i], d.directions[i], &point);
            box[1] += reference_ray_box(d.box_min[i], d.box_max[i], d.points[i], d.directions[i], &point);
            polygon[0] += ours_segment_polygon(hex, i, &point);
            polygon[1] += reference_segment_polygon(hex, i, &point);
            triangle[0] += intersect_segment_triangle(tri.segments[i], tri.lists[i].data(), tri.planes[i], &point, &t);
            triangle[1] += reference_segment_triangle(tri.segments[i], tri.lists[i].data(), &point);
        }
        std::printf("hits of %d (ours / peer): ray against box %d / %d, segment against hexagon %d / %d, "
                    "segment against triangle %d / %d\n",
                    N, box[0], box[1], polygon[0], polygon[1], triangle[0], triangle[1]);
        tarn_bench::require(box[0] == box[1] && polygon[0] == polygon[1] && triangle[0] == triangle[1],
                            "the hits differ between ours and the reference loops");
    }
    std::printf("%d alternating pairs; times per item; every sample's outputs held against the other side's calls "
                "(within %.0e)\n",
                pairs, TOLERANCE);
    row("matrix x vector", "Eigen 3", pairs, bm_matrix_vector_ours, bm_matrix_vector_eigen, &mv_ours, &mv_eigen,
        [&](int k, vector* o) { *o = d.points[k] * d.matrices[0]; },
        [&](int k, Eigen::Vector3f* o) { *o = d.e_matrices[0] * d.e_points[k]; });
    row("matrix x matrix", "Eigen 3", pairs, bm_matrix_matrix_ours, bm_matrix_matrix_eigen, &mm_ours, &mm_eigen,
        [&](int k, matrix* o) { *o = d.matrices[k] * d.matrices[(k + 1) & MASK]; },
        [&](int k, Eigen::Matrix3f* o) { *o = d.e_matrices[(k + 1) & MASK] * d.e_matrices[k]; });
    row("quaternion slerp", "Eigen 3", pairs, bm_slerp_ours, bm_slerp_eigen, &slerp_ours, &slerp_eigen,
        [&](int k, quaternion* o) { quaternion_slerp(o, d.qa[k], d.qb[k], d.t[k]); },
        [&](int k, Eigen::Quaternionf* o) { *o = d.e_qa[k].slerp(d.t[k], d.e_qb[k]); }, true);
    row("ray against box", "slab-method loop", pairs, bm_ray_box_ours, bm_ray_box_reference, &box_ours,
        &box_reference,
        [&](int k, vector* o) {
            return intersect_ray_box(d.box_min[k], d.box_max[k], d.points[k], d.directions[k], o);
        },
        [&](int k, vector* o) {
            return reference_ray_box(d.box_min[k], d.box_max[k], d.points[k], d.directions[k], o);
        });
    row("segment against hexagon", "edge-side loop", pairs, bm_segment_polygon_ours, bm_segment_polygon_reference,
        &polygon_ours, &polygon_reference, [&](int k, vector* o) { return ours_segment_polygon(hex, k, o); },
        [&](int k, vector* o) { return reference_segment_polygon(hex, k, o); });
    row("segment against triangle", "Moller-Trumbore loop", pairs, bm_segment_triangle_ours,
        bm_segment_triangle_reference, &triangle_ours, &triangle_reference,
        [&](int k, vector* o) {
            float t;
            return intersect_segment_triangle(tri.segments[k], tri.lists[k].data(), tri.planes[k], o, &t);
        },
        [&](int k, vector* o) { return reference_segment_triangle(tri.segments[k], tri.lists[k].data(), o); });
    return 0;
}
