// The CSG machine against CGAL's corefinement: 100 random boxes subtracted from a
// box of edge 100, ours carving them out of a box room, CGAL (EPICK kernel, one
// thread) taking the difference of closed triangle meshes. Both sides build from the
// same boxes in each pair, one of three sets of boxes, the set changing from pair to
// pair. The enclosed volumes of an untimed run of each on each set are compared,
// and the volume of what each side made in every run (kept after the run and
// measured outside the clock; handed to the side's next run to free before it) with
// the other side's untimed one of the same set: one that differs from the other side's by more than
// VOLUME_TOLERANCE (relative) ends the program with exit code 1. The pools' peaks
// are reported.
#include "bench/paired.h"

#include "g_solid/g_csg.h"
#include "g_solid/g_edit.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/triangulate_faces.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/generators.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using mesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;
constexpr double VOLUME_TOLERANCE = 1e-5;

struct box3 {
    float lo[3], hi[3];
};

mesh cgal_box(const float* lo, const float* hi)
{
    mesh m;
    CGAL::make_hexahedron(K::Point_3(lo[0], lo[1], lo[2]), K::Point_3(hi[0], lo[1], lo[2]),
                          K::Point_3(hi[0], hi[1], lo[2]), K::Point_3(lo[0], hi[1], lo[2]),
                          K::Point_3(lo[0], hi[1], hi[2]), K::Point_3(lo[0], lo[1], hi[2]),
                          K::Point_3(hi[0], lo[1], hi[2]), K::Point_3(hi[0], hi[1], hi[2]), m);
    PMP::triangulate_faces(m);
    if (PMP::volume(m) < 0)
        PMP::reverse_face_orientations(m);
    return m;
}

double enclosed_volume(const g_solid* s)
{
    double v = 0;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        const vector& o = f->first_corner->vertex->position;
        g_for_each_corner(f, [&](g_face_vertex* c) {
            if (c == f->first_corner || c->next == f->first_corner)
                return;
            const vector& a = c->vertex->position;
            const vector& b = c->next->vertex->position;
            v += (static_cast<double>(o.x) * (static_cast<double>(a.y) * b.z - static_cast<double>(a.z) * b.y) -
                  static_cast<double>(o.y) * (static_cast<double>(a.x) * b.z - static_cast<double>(a.z) * b.x) +
                  static_cast<double>(o.z) * (static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x)) /
                 6.0;
        });
    }
    return -v;
}

// Ours: the box room carved; the level is kept in `kept` for the check (the level
// of the run before freed first, inside the clock, as a run that frees what it
// made).
void ours(const std::vector<box3>& boxes, std::unique_ptr<g_solid>* kept)
{
    kept->reset();
    std::unique_ptr<g_solid> level(g_solid_create_box(100, 100, 100, 0, 0, 0));
    for (const box3& b : boxes) {
        std::unique_ptr<g_solid> brush(
            g_solid_create_box(b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2], 0, 0, 0));
        vector at((b.lo[0] + b.hi[0]) * 0.5f, (b.lo[1] + b.hi[1]) * 0.5f, (b.lo[2] + b.hi[2]) * 0.5f);
        g_csg_run(level.get(), brush.get(), 1, 0, &at, nullptr, nullptr, 0, 0.0f, nullptr, 0, nullptr, nullptr);
    }
    *kept = std::move(level);
}

// CGAL: the difference of closed triangle meshes; the mesh is kept in `kept` (the
// one of the run before freed first, inside the clock).
void peer(const std::vector<box3>& boxes, std::unique_ptr<mesh>* kept)
{
    kept->reset();
    const float lo[3] = { -50, -50, -50 }, hi[3] = { 50, 50, 50 };
    auto level = std::make_unique<mesh>(cgal_box(lo, hi));
    for (const box3& b : boxes) {
        mesh cut = cgal_box(b.lo, b.hi);
        PMP::corefine_and_compute_difference(*level, cut, *level);
    }
    *kept = std::move(level);
}

}  // namespace

int main()
{
    // Geometry only: no placeholder lightmaps on either side.
    g_lightmap_set_quality(1, 0);
    g_csg_set_placeholder_lightmaps(0);
    // The runs' inputs: sets of 100 boxes of their own seeds, so that a side that
    // gives its first run's level again is wrong on the next run.
    constexpr int INPUTS = 3;
    std::vector<std::vector<box3>> inputs;
    for (int k = 0; k < INPUTS; k++) {
        std::mt19937 rng(2026 + static_cast<unsigned>(k));
        std::uniform_real_distribution<float> pos(-48.0f, 48.0f), size(2.0f, 16.0f);
        std::vector<box3> boxes;
        for (int i = 0; i < 100; i++) {
            box3 b;
            for (int a = 0; a < 3; a++) {
                float c = pos(rng), h = size(rng) * 0.5f;
                b.lo[a] = c - h;
                b.hi[a] = c + h;
            }
            boxes.push_back(b);
        }
        inputs.push_back(boxes);
    }
    g_face_read_peak();
    g_face_vertex_read_peak();
    g_vertex_read_peak();
    g_bbox_read_peak();
    // What each side made last: kept after its run, its volume taken by the check
    // outside the clock; wiped (handed to the side's next run to free) before each
    // run, so a run that carves nothing leaves nothing to measure.
    std::unique_ptr<g_solid> ours_level, ours_to_free;
    std::unique_ptr<mesh> peer_mesh, peer_to_free;
    // Each input carved untimed by both sides: their volumes must agree, and each
    // side's every run is held to the other side's volume of the run's input.
    std::vector<double> ours_volume, peer_volume;
    for (int k = 0; k < INPUTS; k++) {
        ours(inputs[static_cast<size_t>(k)], &ours_level);
        peer(inputs[static_cast<size_t>(k)], &peer_mesh);
        const double first_ours = enclosed_volume(ours_level.get()), first_peer = PMP::volume(*peer_mesh);
        const double relative = std::abs(first_ours - first_peer) / std::abs(first_peer);
        std::printf("volume of input %d: ours %.6f, CGAL %.6f, relative difference %.2e (at most %.0e allowed)\n", k,
                    first_ours, first_peer, relative, VOLUME_TOLERANCE);
        tarn_bench::require(relative <= VOLUME_TOLERANCE,
                            "volume of input %d: ours %.6f, CGAL %.6f, relative difference %.2e", k, first_ours,
                            first_peer, relative);
        ours_volume.push_back(first_ours);
        peer_volume.push_back(first_peer);
    }
    // A side's volume against the other side's untimed one.
    auto volume_wrong = [](double v, double other) {
        const double apart = std::abs(v - other) / std::abs(other);
        return apart <= VOLUME_TOLERANCE ? std::string()
                                         : tarn_bench::text_of("volume %.6f, the other side's %.6f", v, other);
    };
    size_t input = 0;
    tarn_bench::pair_result r = tarn_bench::run_pairs_on(
        "100 boxes out of 100^3", "CGAL corefinement", 15,
        tarn_bench::run_inputs{ INPUTS, [&](int k) { input = static_cast<size_t>(k); } },
        [&] {
            ours_to_free.reset();
            ours(inputs[input], &ours_level);
        },
        [&] {
            peer_to_free.reset();
            peer(inputs[input], &peer_mesh);
        },
        tarn_bench::run_check{ [&] { ours_to_free = std::move(ours_level); },
                               [&] {
                                   return ours_level ? volume_wrong(enclosed_volume(ours_level.get()), peer_volume[input])
                                                     : std::string("it made no level");
                               } },
        tarn_bench::run_check{ [&] { peer_to_free = std::move(peer_mesh); },
                               [&] {
                                   return peer_mesh ? volume_wrong(PMP::volume(*peer_mesh), ours_volume[input])
                                                    : std::string("it made no mesh");
                               } });
    std::printf("boxes per second: ours %.1f, CGAL %.1f\n", 100.0 / r.ours_median, 100.0 / r.peer_median);
    std::printf("pool peaks: g_face %d, g_face_vertex %d, g_vertex %d, g_bbox %d; pairs peak %d, "
                "candidates peak %d, tree rebuilds %d\n",
                g_face_read_peak(), g_face_vertex_read_peak(), g_vertex_read_peak(), g_bbox_read_peak(),
                g_csg_counters.pairs_peak, g_csg_counters.candidates_peak, g_csg_counters.tree_rebuilds);
    ours_level.reset();
    ours_to_free.reset();
    g_lightmap_free_pages();
    return 0;
}
