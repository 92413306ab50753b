// Helpers of the CSG tests: mesh checks on a solid's faces and CSG-built levels.
#pragma once

#include "tests/g_solid/g_test_util.h"
#include "tests/support/tarn_test.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

// In a test that compares with CGAL's exact booleans: skips it where the test was built
// without CGAL, or fails it under CI=true.
#if TARN_HAVE_CGAL
#define GT_REQUIRE_CGAL() \
    do {              \
    } while (0)
#else
#define GT_REQUIRE_CGAL() TARN_ORACLE_MISSING("CGAL (libcgal-dev) is missing")
#endif

namespace gt {

// Every directed edge (corner to next corner, by vertex) has its reverse exactly as
// often, and no face has fewer than 3 corners.
bool closed_manifold(const g_solid* s);
// The volume the faces enclose, with faces facing into it (room faces): minus the
// signed volume of the fans.
double enclosed_volume(const g_solid* s);
// The faces as outward triangles (reversed room faces), for independent tools.
struct tri_mesh {
    std::vector<std::array<double, 3>> points;
    std::vector<std::array<int, 3>> triangles;
    std::vector<std::vector<int>> polygons;  // the faces whole, reversed
};
tri_mesh outward_mesh(const g_solid* s);
// Tree mode of the CSG machine: the flood switch set for the holder's lifetime.
class tree_mode {
public:
    tree_mode();
    ~tree_mode();
    tree_mode(const tree_mode&) = delete;
    tree_mode& operator=(const tree_mode&) = delete;

private:
    int saved_;
};
// A primitive turned into a solid without rooms whose faces lie in its own face tree
// (the room's tree becomes the solid's), as tree mode works on.
g_solid* roomless(g_solid* s);
// Every face of the solid lies in exactly one leaf of its face tree, and the tree
// holds no other face.
bool face_tree_holds_every_face(const g_solid* s);
// A 40-unit box room with `ops` boxes carved and dug by the CSG machine.
g_solid* csg_sample_level(int ops);

// An axis-aligned box by its corners.
struct box3 {
    vector lo, hi;
};
// A box brush of the size, placed with its centre at the point.
struct placement {
    vector size, at;
};
// The box that placing the brush makes, to the bit: the brush's corners as the CSG
// machine moves them.
box3 placed_box(const placement& p);
// The room (a box primitive, centred on the origin) with each placed brush carved
// out of it or dug into it, in order, by `ops` as for `carve_boxes`.
g_solid* carve_placed(const box3& room, const std::vector<placement>& brushes, const std::vector<int>& ops = {},
                      bool trees = false);
// The room (a box primitive, centred on the origin) with each box carved out of it
// (operation 1) or dug into it (operation 3, the box's space joins the open space),
// in order, by `ops` (every box carved when it is empty), each placed at its centre.
// In tree mode the room is a solid without rooms whose faces lie in its face tree.
g_solid* carve_boxes(const box3& room, const std::vector<box3>& boxes, const std::vector<int>& ops = {},
                     bool trees = false);
// Whether a point lies in the open space that carving and digging the boxes in order
// leaves: the last box that holds it decides, else the room.
bool open_after(const box3& room, const std::vector<box3>& boxes, const std::vector<int>& ops, const vector& p);
// The open volume, exactly, by compressing the coordinates into a grid of cells each
// wholly in or out of every box.
double exact_open_volume(const box3& room, const std::vector<box3>& boxes, const std::vector<int>& ops = {});
// Every directed edge has its reverse as often once corners at one position count as
// one vertex and the zero-length edges that leaves are dropped; the open edges are
// described in `why`.
bool closed_after_welding(const g_solid* s, std::string* why);
// Every directed edge has its reverse as often once corners that the level takes as
// one vertex (within 0.0001 of each other on every axis and closer than 0.0001, as
// vertex finding and welding take them) count as one and each edge is split at the
// vertices that lie inside it (within 0.0001 of it: T-junctions), and no face runs
// along one of its split edges both ways (its boundary doubling back); the open edges
// and the faces that double back are described in `why`.
bool closed_after_t_junction_splits(const g_solid* s, std::string* why);
// The faces whose open side is not open space (`open_after`) at a point just in
// front of the face's corner average, nudged along the face so it meets no box side.
std::vector<const g_face*> faces_not_facing_open_space(const g_solid* s, const box3& room,
                                                       const std::vector<box3>& boxes,
                                                       const std::vector<int>& ops = {});
// Pairs of faces in one plane whose polygons overlap by more than a sliver; with
// `same_way` only those that face the same way.
// Pairs that face opposite ways count only when their planes lie within
// `opposite_apart` (a sliver of open space or solid between them may be real), and
// only pairs whose shared polygon is wider than `min_width` (twice its area over its
// perimeter) count.
// With `open_at` (the exact result: 1 where it has open space, 0 where solid, -1 on
// its boundary), faces facing the same way do not count either when a face facing
// back lies between them over the middle of the shared part, more than a fifth of the
// tolerance from each, and the exact result has the open space and the solid that the
// three bound there.
int overlapping_coplanar_pairs(const g_solid* s, bool same_way, std::string* why, float opposite_apart = 1e-3f,
                               double min_width = 0.0,
                               const std::function<int(const std::array<double, 3>&)>& open_at = {});
// Faces with two consecutive corners at one position (within 0.0001 on each axis).
int faces_with_zero_length_edges(const g_solid* s);
// Vertex records whose position another record repeats (within 0.0001 on each axis).
int repeated_vertex_positions(const g_solid* s);

}  // namespace gt
