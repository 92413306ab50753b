// The CSG machine's working data, shared by its three sources.
#pragma once

#include "g_solid/g_csg.h"

#include <unordered_map>
#include <vector>

struct g_csg_work {
    vector box_min[2], box_max[2];  // box o is the one faces of operand o are tested against
    uint8_t box_known = 0;
    g_solid_face_list parked;
    std::vector<g_face*> candidates[2];
    g_csg_pair ring{ nullptr, nullptr, &ring, &ring };
    int32_t pair_count = 0;
    // For each face of a pending pair, the first of its pairs: a split finds the pairs
    // of the face it splits there, not by walking the whole ring.
    std::unordered_map<const g_face*, g_csg_pair*> pairs_of;
    std::vector<g_room*> touched;
    g_bbox* second_tree = nullptr;  // tree mode: over the copied faces, until step 3
    // From step 0 to step 6: the vertices of `shared_owner` where the operation may put
    // a vertex (those in the placed solid's box, and those it added). A vertex wanted
    // at the position of one of them is that one, so that faces meeting at a point
    // share one vertex record there.
    std::vector<g_vertex*> shared;
    g_solid* shared_owner = nullptr;
    bool cutting = false;  // within g_csg_intersect_pairs
    // The cutting's record of the pieces it has made: for each piece, the face there
    // when the cutting started that it comes from (its root), and the planes that cut
    // it out of that face.
    struct lineage {
        const g_face* root = nullptr;
        std::vector<plane> planes;
    };
    std::unordered_map<const g_face*, lineage> lineages;
    // Vertices within the tolerance of a cutting plane that keep their own side of it,
    // by their exact distances, in every later cut by that plane (see
    // g_csg_intersect_faces): the plane, and the vertex.
    std::vector<std::pair<plane, const g_vertex*>> own_side;
    // For each root split so far: its splits and the distinct planes that made them.
    struct root_splits {
        int64_t splits = 0;
        std::vector<plane> planes;
    };
    std::unordered_map<const g_face*, root_splits> roots;
    // Some root was split more often than the planes that split it can split a convex
    // face: its pieces are no longer convex, and the cuts are not decided.
    bool beyond = false;
    // Pairs the cutting passed over because one face (`touching`) met the other's plane
    // at a single point of the line where they meet, or met or crossed it beside the
    // other face: cut apart later, a piece of it may meet that plane along an edge,
    // and is paired with the other face again.
    struct touch {
        g_face* touching;
        g_face* other;
        int on = 0;  // the corners of `touching` on the other's plane when it was passed over
    };
    std::vector<touch> touches;
    // Pairs the cutting passed over because the two faces, each crossing the other's
    // plane, reach the line where the planes meet over stretches that overlap by less
    // than the tolerance: later cuts of their neighbours may give both, as corners,
    // vertices lying on both planes, and the two are paired again (see
    // pair_crossings_again). `shared`: the vertices of that kind the two had then.
    struct crossing {
        g_face* a;
        g_face* b;
        int shared = 0;
    };
    std::vector<crossing> crossings;
    // Faces of the level and the brush facing each other, one (`on`) lying on the
    // other's plane at every corner, where an edge of `on` ended inside the other
    // (`across`), so that the other was not cut along it (see imprint_edges): later
    // cuts may trim the other back to that edge's ends.
    // With `ending`, the two lie on one plane, and only edges of `on` where the faces
    // beyond end on it are taken (see g_csg_intersect_faces).
    struct imprint {
        g_face* on;
        g_face* across;
        bool ending = false;
    };
    std::vector<imprint> imprints;
    std::vector<imprint> imprints_due;  // those being tried again at the ring's end
    int64_t splits = 0;               // faces split by the cutting so far
    int64_t cut_bound_override = 0;   // above 0: both cutting bounds (for tests)
};
extern g_csg_work g_csg_data;

int g_face_rule(const g_face* f, int operation);
// Whether the solid has rooms and some face of its own (operand 0, in its face list or
// parked) that bounds space belongs to no room: space an earlier operation made that
// no room holds until the rooms are rebuilt. The rooms' trees do not reach such faces,
// so copies are classified against every face of the solid instead.
bool g_csg_has_roomless_faces(const g_solid* solid);
// Inclusive on every axis.
bool g_csg_boxes_touch(const vector& amin, const vector& amax, const vector& bmin, const vector& bmax);
// Puts a new pair on the ring just before `before` (the ring itself: at the end).
void g_csg_insert_pair(g_face* a, g_face* b, g_csg_pair* before);
void g_csg_append_pair(g_face* a, g_face* b);
// Puts a pair on the ring into the index of its faces' pairs.
void g_csg_index_pair(g_csg_pair* pair);
void g_csg_clear_pairs();
// Gathers the vertices of the solid that lie in the box (inclusive) and have an
// ordinary face; they and the vertices that `g_csg_vertex_at` adds are shared.
void g_csg_share_vertices(g_solid* solid, const vector& min, const vector& max);
void g_csg_forget_shared_vertices();
// Moves the placed corners of the second solid (indexed as its vertices) that lie a
// few tolerances off faces of the first onto those faces, where that leaves every
// face of the second flat.
// The most faces the cutting of the pending pairs may split, and the most pairs it
// may cut (see g_csg_intersect_pairs).
void g_csg_cut_bounds(int64_t* splits, int64_t* cuts);
// Whether the plane has cut the face out of its root already (in the cutting of the
// pending pairs; a face cut apart from it has no record).
bool g_csg_cut_out_by(const g_face* f, const plane& p);
// Records that plane p split face f into the pieces (null ones left out) in the
// cutting of the pending pairs; false when f's root has now been split more often than
// the distinct planes that split it can split a convex face.
bool g_csg_record_split(const g_face* f, g_face* const* pieces, int count, const plane& p);
// Faces of the second solid whose corners it put onto the plane of a face of the first
// get that plane in `planes` (when not null).
void g_csg_snap_to_faces(const g_solid* first, const g_solid* second, std::vector<vector>* placed,
                         std::vector<std::pair<const g_face*, plane>>* planes = nullptr);
// The shared vertex at the position (within 0.0001 on each axis, squared distance
// below 1e-8), or a new vertex of the solid there.
g_vertex* g_csg_vertex_at(g_solid* solid, const vector& p);
