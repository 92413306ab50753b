// The CSG machine against CGAL's corefinement: boxes carved out of a box room give
// the volume CGAL's difference gives, a closed mesh without self-intersections, and
// faces whose centres, nudged into the room, lie in CGAL's result. Boxes on a dyadic
// grid also give the exact volume found by coordinate compression.
#include "tests/g_solid/g_csg_util.h"

#include "g_solid/g_csg.h"
#include "g_solid/g_edit.h"

#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>

#if TARN_HAVE_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Polygon_mesh_processing/triangulate_faces.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/generators.h>
#endif

namespace {

using cgal_test = gt::level_fixture;

using gt::box3;

// The level: a room of edge 20 at the origin with the boxes carved out of it.
// In tree mode the room is a solid without rooms whose faces lie in its face tree.
std::unique_ptr<g_solid> carve_all(const std::vector<box3>& boxes, bool trees = false)
{
    return std::unique_ptr<g_solid>(gt::carve_boxes({ vector(-10, -10, -10), vector(10, 10, 10) }, boxes, {}, trees));
}

// Six boxes on the quarter-unit grid.
std::vector<box3> dyadic_boxes(std::mt19937& rng)
{
    std::uniform_int_distribution<int> pos(-32, 28), size(2, 14);
    std::vector<box3> boxes;
    for (int i = 0; i < 6; i++) {
        vector lo{ pos(rng) * 0.25f, pos(rng) * 0.25f, pos(rng) * 0.25f };
        vector hi = lo + vector{ size(rng) * 0.25f, size(rng) * 0.25f, size(rng) * 0.25f };
        boxes.push_back({ lo, hi });
    }
    return boxes;
}

double exact_volume(const std::vector<box3>& boxes)
{
    return gt::exact_open_volume({ vector(-10, -10, -10), vector(10, 10, 10) }, boxes);
}

#if TARN_HAVE_CGAL
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using mesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

mesh cgal_box(const vector& lo, const vector& hi)
{
    mesh m;
    CGAL::make_hexahedron(K::Point_3(lo.x, lo.y, lo.z), K::Point_3(hi.x, lo.y, lo.z), K::Point_3(hi.x, hi.y, lo.z),
                          K::Point_3(lo.x, hi.y, lo.z), K::Point_3(lo.x, hi.y, hi.z), K::Point_3(lo.x, lo.y, hi.z),
                          K::Point_3(hi.x, lo.y, hi.z), K::Point_3(hi.x, hi.y, hi.z), m);
    PMP::triangulate_faces(m);
    if (PMP::volume(m) < 0)
        PMP::reverse_face_orientations(m);
    return m;
}

mesh to_cgal(const gt::tri_mesh& t)
{
    mesh m;
    std::vector<mesh::Vertex_index> v;
    for (auto& p : t.points)
        v.push_back(m.add_vertex(K::Point_3(p[0], p[1], p[2])));
    // Faces whole (corners inserted along edges lie on straight runs), triangulated by
    // CGAL so no degenerate fan triangle stands for a collinear run.
    for (auto& f : t.polygons) {
        std::vector<mesh::Vertex_index> ring;
        for (int i : f)
            ring.push_back(v[static_cast<size_t>(i)]);
        EXPECT_NE(m.add_face(ring), mesh::null_face());
    }
    PMP::triangulate_faces(m);
    return m;
}

// CGAL's difference of the room and the boxes, and our level checked against it.
void check_against_cgal(const std::vector<box3>& boxes, bool trees = false)
{
    std::unique_ptr<g_solid> level = carve_all(boxes, trees);
    mesh ref = cgal_box(vector(-10, -10, -10), vector(10, 10, 10));
    for (const box3& b : boxes) {
        mesh cut = cgal_box(b.lo, b.hi);
        ASSERT_TRUE(PMP::corefine_and_compute_difference(ref, cut, ref));
    }
    double ours = gt::enclosed_volume(level.get());
    double theirs = PMP::volume(ref);
    EXPECT_NEAR(ours, theirs, std::abs(theirs) * 1e-5);
    EXPECT_TRUE(gt::closed_manifold(level.get()));
    mesh ours_mesh = to_cgal(gt::outward_mesh(level.get()));
    EXPECT_TRUE(CGAL::is_closed(ours_mesh));
    EXPECT_NEAR(PMP::volume(ours_mesh), theirs, std::abs(theirs) * 1e-5);
    EXPECT_FALSE(PMP::does_self_intersect(ours_mesh));
    CGAL::Side_of_triangle_mesh<mesh, K> inside(ref);
    int misplaced = 0;
    for (g_face* f = level->faces.first; f; f = g_solid_face_list::next(f)) {
        vector c;
        f->centre(&c);
        vector p = c + f->pl.normal * 0.01f;
        misplaced += inside(K::Point_3(p.x, p.y, p.z)) != CGAL::ON_BOUNDED_SIDE;
    }
    EXPECT_EQ(misplaced, 0);
    level.reset();
    g_lightmap_free_pages();
}
#endif

TEST_F(cgal_test, random_boxes_carved_out_of_a_room_match_cgal)
{
    GT_REQUIRE_CGAL();
#if TARN_HAVE_CGAL
    g_lightmap_set_quality(1, 0);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-9.0f, 9.0f), size(0.7f, 4.3f);
    for (int round = 0; round < 12; round++) {
        SCOPED_TRACE(round);
        std::vector<box3> boxes;
        for (int i = 0; i < 10; i++) {
            vector c{ pos(rng), pos(rng), pos(rng) }, h{ size(rng), size(rng), size(rng) };
            boxes.push_back({ c - h * 0.5f, c + h * 0.5f });
        }
        check_against_cgal(boxes);
    }
#endif
}

TEST_F(cgal_test, dyadic_boxes_give_the_exact_volume)
{
    GT_REQUIRE_CGAL();
#if TARN_HAVE_CGAL
    g_lightmap_set_quality(1, 0);
    std::mt19937 rng(5);
    for (int round = 0; round < 12; round++) {
        SCOPED_TRACE(round);
        std::vector<box3> boxes = dyadic_boxes(rng);
        std::unique_ptr<g_solid> level = carve_all(boxes);
        EXPECT_NEAR(gt::enclosed_volume(level.get()), exact_volume(boxes), 1e-3);
        level.reset();
        check_against_cgal(boxes);
    }
#endif
}

TEST_F(cgal_test, tree_mode_gives_the_exact_volume_and_matches_cgal)
{
    g_lightmap_set_quality(1, 0);
    std::mt19937 rng(5);
    for (int round = 0; round < 12; round++) {
        SCOPED_TRACE(round);
        std::vector<box3> boxes = dyadic_boxes(rng);
        std::unique_ptr<g_solid> level = carve_all(boxes, true);
        EXPECT_NEAR(gt::enclosed_volume(level.get()), exact_volume(boxes), 1e-3);
        EXPECT_TRUE(gt::closed_manifold(level.get()));
        EXPECT_TRUE(gt::face_tree_holds_every_face(level.get()));
        level.reset();
#if TARN_HAVE_CGAL
        check_against_cgal(boxes, true);
#endif
    }
    GT_REQUIRE_CGAL();  // the exact volumes were checked either way
}

}  // namespace
