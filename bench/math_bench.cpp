// The math library side by side with Eigen 3 (matrices, slerp) or, where Eigen has
// no equivalent, a plainly written reference loop named for its method (ray against
// box, segment against polygon and triangle). Each pair runs over the same seeded
// data in alternating samples (bench/paired.h); every line gives the medians per item
// and peer time / our time (goal: at least 1). Before the timing both sides' answers
// are compared: the same hits, products and slerps within TOLERANCE; and each side's
// outputs of its last timed sample (wiped before it) must be those of an untimed
// sample before the timing, bit for bit, or the program ends with exit code 1.
#include "qsdk/math/intersect.h"
#include "qsdk/math/matrix.h"
#include "qsdk/math/quaternion.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include "bench/paired.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int N = 1024;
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
            vector p(d(rng), d(rng), d(rng));
            points.push_back(p);
            e_points.emplace_back(p.x, p.y, p.z);
            vector dir(d(rng), d(rng), d(rng));
            directions.push_back(dir.normalized());
            matrix m;
            m.set_angles(d(rng), d(rng), d(rng));
            matrices.push_back(m);
            Eigen::Matrix3f em;
            em << m.rvec.x, m.rvec.y, m.rvec.z, m.uvec.x, m.uvec.y, m.uvec.z, m.fvec.x, m.fvec.y, m.fvec.z;
            e_matrices.push_back(em);
            Eigen::Quaternionf a(Eigen::AngleAxisf(d(rng), Eigen::Vector3f(d(rng), d(rng), d(rng)).normalized()));
            Eigen::Quaternionf b(Eigen::AngleAxisf(d(rng), Eigen::Vector3f(d(rng), d(rng), d(rng)).normalized()));
            e_qa.push_back(a);
            e_qb.push_back(b);
            qa.emplace_back(a.x(), a.y(), a.z(), a.w());
            qb.emplace_back(b.x(), b.y(), b.z(), b.w());
            t.push_back(u(rng));
            vector c(d(rng), d(rng), d(rng)), h(1 + u(rng) * 4, 1 + u(rng) * 4, 1 + u(rng) * 4);
            box_min.push_back(c - h);
            box_max.push_back(c + h);
        }
    }
};

// A side's output block: what its last sample wrote.
struct output {
    void* data;
    size_t bytes;
};

template <class T>
output output_of(std::vector<T>& v)
{
    return { static_cast<void*>(v.data()), v.size() * sizeof(T) };
}

const data_set& data()
{
    static const data_set d;
    return d;
}

std::vector<vector> mv_ours(N);

void bm_matrix_vector_ours(int reps)
{
    const data_set& d = data();
    std::vector<vector>& out = mv_ours;
    for (int rep = 0; rep < reps; rep++) {
        const matrix& m = d.matrices[0];
        for (int i = 0; i < N; i++)
            out[i] = d.points[i] * m;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

std::vector<Eigen::Vector3f> mv_eigen(N);

void bm_matrix_vector_eigen(int reps)
{
    const data_set& d = data();
    std::vector<Eigen::Vector3f>& out = mv_eigen;
    for (int rep = 0; rep < reps; rep++) {
        const Eigen::Matrix3f& m = d.e_matrices[0];
        for (int i = 0; i < N; i++)
            out[i].noalias() = m * d.e_points[i];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

std::vector<matrix> mm_ours(N);

void bm_matrix_matrix_ours(int reps)
{
    const data_set& d = data();
    std::vector<matrix>& out = mm_ours;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < N; i++)
            out[i] = d.matrices[i] * d.matrices[(i + 1) & (N - 1)];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

std::vector<Eigen::Matrix3f> mm_eigen(N);

void bm_matrix_matrix_eigen(int reps)
{
    const data_set& d = data();
    std::vector<Eigen::Matrix3f>& out = mm_eigen;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < N; i++)
            out[i].noalias() = d.e_matrices[(i + 1) & (N - 1)] * d.e_matrices[i];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

std::vector<quaternion> slerp_ours(N);

void bm_slerp_ours(int reps)
{
    const data_set& d = data();
    std::vector<quaternion>& out = slerp_ours;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < N; i++)
            quaternion_slerp(&out[i], d.qa[i], d.qb[i], d.t[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

std::vector<Eigen::Quaternionf> slerp_eigen(N);

void bm_slerp_eigen(int reps)
{
    const data_set& d = data();
    std::vector<Eigen::Quaternionf>& out = slerp_eigen;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < N; i++)
            out[i] = d.e_qa[i].slerp(d.t[i], d.e_qb[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// Rays from random points in random directions against random boxes.
std::vector<vector> box_ours(N);

void bm_ray_box_ours(int reps)
{
    const data_set& d = data();
    std::vector<vector>& out = box_ours;
    int hits = 0;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < N; i++)
            hits += intersect_ray_box(d.box_min[i], d.box_max[i], d.points[i], d.directions[i], &out[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(hits);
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

std::vector<vector> box_reference(N);

void bm_ray_box_reference(int reps)
{
    const data_set& d = data();
    std::vector<vector>& out = box_reference;
    int hits = 0;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < N; i++)
            hits += reference_ray_box(d.box_min[i], d.box_max[i], d.points[i], d.directions[i], &out[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(hits);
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
            m.set_angles(angle(rng), angle(rng), angle(rng));
            vector centre(d(rng), d(rng), d(rng));
            for (int k = 0; k < sides; k++) {
                float a = 6.2831853f * k / sides;
                corners[i].push_back(vector(std::cos(a), std::sin(a), 0.0f).rotate_by_transpose(m) + centre);
            }
            plane p;
            p.set_from_points(corners[i][0], corners[i][1], corners[i][2]);
            planes.push_back(p);
            // Segments from in front of the polygon's plane toward it.
            vector start = centre + p.normal * (1.0f + d(rng) * 0.5f) + vector(d(rng), d(rng), d(rng)) * 0.6f;
            segments.emplace_back(start, (centre + vector(d(rng), d(rng), d(rng)) * 0.6f - start) * 1.5f);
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

std::vector<vector> polygon_ours(N);

void bm_segment_polygon_ours(int reps)
{
    const polygon_set& s = hexagons();
    std::vector<vector>& out = polygon_ours;
    int hits = 0;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < N; i++)
            hits += ours_segment_polygon(s, i, &out[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(hits);
    }
}

std::vector<vector> polygon_reference(N);

void bm_segment_polygon_reference(int reps)
{
    const polygon_set& s = hexagons();
    std::vector<vector>& out = polygon_reference;
    int hits = 0;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < N; i++)
            hits += reference_segment_polygon(s, i, &out[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(hits);
    }
}

std::vector<vector> triangle_ours(N);

void bm_segment_triangle_ours(int reps)
{
    const polygon_set& s = triangles();
    std::vector<vector>& out = triangle_ours;
    int hits = 0;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < N; i++) {
            float t;
            hits += intersect_segment_triangle(s.segments[i], s.lists[i].data(), s.planes[i], &out[i], &t);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(hits);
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

std::vector<vector> triangle_reference(N);

void bm_segment_triangle_reference(int reps)
{
    const polygon_set& s = triangles();
    std::vector<vector>& out = triangle_reference;
    int hits = 0;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 0; i < N; i++)
            hits += reference_segment_triangle(s.segments[i], s.lists[i].data(), &out[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(hits);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // pairs of samples; each sample runs the N items REPS times
    int pairs = argc > 1 ? std::atoi(argv[1]) : 31;
    constexpr int REPS = 2000;
    struct entry {
        const char* title;
        const char* peer;
        void (*ours)(int);
        void (*theirs)(int);
        output ours_out, theirs_out;
    } entries[] = {
        { "matrix x vector", "Eigen 3", bm_matrix_vector_ours, bm_matrix_vector_eigen, output_of(mv_ours),
          output_of(mv_eigen) },
        { "matrix x matrix", "Eigen 3", bm_matrix_matrix_ours, bm_matrix_matrix_eigen, output_of(mm_ours),
          output_of(mm_eigen) },
        { "quaternion slerp", "Eigen 3", bm_slerp_ours, bm_slerp_eigen, output_of(slerp_ours), output_of(slerp_eigen) },
        { "ray against box", "slab-method loop", bm_ray_box_ours, bm_ray_box_reference, output_of(box_ours),
          output_of(box_reference) },
        { "segment against hexagon", "edge-side loop", bm_segment_polygon_ours, bm_segment_polygon_reference,
          output_of(polygon_ours), output_of(polygon_reference) },
        { "segment against triangle", "Moller-Trumbore loop", bm_segment_triangle_ours, bm_segment_triangle_reference,
          output_of(triangle_ours), output_of(triangle_reference) },
    };
    // Both sides of a pair must do the same work: the same hits over the data.
    {
        const data_set& d = data();
        const polygon_set& hex = hexagons();
        const polygon_set& tri = triangles();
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
        // The same products and slerps, within float rounding.
        double worst[3] = {};
        auto note = [](double* w, float a, float b) { *w = std::max(*w, static_cast<double>(std::fabs(a - b))); };
        for (int i = 0; i < N; i++) {
            const vector p = d.points[i] * d.matrices[0];
            const Eigen::Vector3f ep = d.e_matrices[0] * d.e_points[i];
            for (int a = 0; a < 3; a++)
                note(&worst[0], p[a], ep(a));
            const matrix m = d.matrices[i] * d.matrices[(i + 1) & (N - 1)];
            const Eigen::Matrix3f em = d.e_matrices[(i + 1) & (N - 1)] * d.e_matrices[i];
            const vector* rows[3] = { &m.rvec, &m.uvec, &m.fvec };
            for (int r = 0; r < 3; r++)
                for (int c = 0; c < 3; c++)
                    note(&worst[1], (*rows[r])[c], em(r, c));
            quaternion q;
            quaternion_slerp(&q, d.qa[i], d.qb[i], d.t[i]);
            Eigen::Quaternionf eq = d.e_qa[i].slerp(d.t[i], d.e_qb[i]);
            if (q.x * eq.x() + q.y * eq.y() + q.z * eq.z() + q.w * eq.w() < 0.0f)
                eq.coeffs() = -eq.coeffs();  // the same rotation
            note(&worst[2], q.x, eq.x());
            note(&worst[2], q.y, eq.y());
            note(&worst[2], q.z, eq.z());
            note(&worst[2], q.w, eq.w());
        }
        std::printf("largest difference from Eigen: matrix x vector %.2g, matrix x matrix %.2g, slerp %.2g (at most "
                    "%.0e allowed)\n",
                    worst[0], worst[1], worst[2], TOLERANCE);
        tarn_bench::require(worst[0] <= TOLERANCE && worst[1] <= TOLERANCE && worst[2] <= TOLERANCE,
                            "the results differ from Eigen's by more than %.0e", TOLERANCE);
    }
    std::printf("%d alternating pairs; times per item\n", pairs);
    // Each side's output block, wiped to all-ones bits (NaN) and then written by one
    // untimed sample, is what its last timed sample (wiped before it too) must leave:
    // misses leave their points as they were.
    auto wipe = [](const output& o) { std::memset(o.data, 0xFF, o.bytes); };
    auto first_of = [&](void (*side)(int), const output& o) {
        wipe(o);
        side(1);
        const uint8_t* p = static_cast<const uint8_t*>(o.data);
        return std::vector<uint8_t>(p, p + o.bytes);
    };
    auto check = [&](const output& o, const std::vector<uint8_t>& first) {
        return tarn_bench::last_run_check{ [&wipe, o] { wipe(o); },
                                           [o, &first] {
                                               return std::memcmp(o.data, first.data(), o.bytes) == 0
                                                          ? std::string()
                                                          : std::string("its outputs are not those of its first sample");
                                           } };
    };
    for (const entry& e : entries) {
        const std::vector<uint8_t> ours_first = first_of(e.ours, e.ours_out), theirs_first = first_of(e.theirs, e.theirs_out);
        tarn_bench::run_pairs(e.title, e.peer, pairs, [&] { e.ours(REPS); }, [&] { e.theirs(REPS); },
                              check(e.ours_out, ours_first), check(e.theirs_out, theirs_first), 1e9 / (double(REPS) * N),
                              "ns");
    }
    return 0;
}
