// The CSG machine: combines a second solid (a brush placed by an offset, an
// orientation, a uniform scale and an optional stretch) into a first solid face by
// face, in eight steps a host may run one per frame. Faces that cross are cut along
// their lines of intersection, every face is classified against the other solid,
// and a rule table chosen by the operation removes, keeps or reverses it; then the
// rooms, portals and box trees of the first solid are brought up to date.
//
// Operations: 0 keep both, 1 carve the second solid's space out of the first (the
// first solid's open space grows by the brush), 2 the opposite, 3 join open spaces,
// 4 as 3 with removed faces turned into portal faces, 5 keep the copies inside as
// portal faces, 6 the liquid merge, 7 drop every copy. All state is static: one
// operation at a time, on the caller's thread.
#pragma once

#include "g_solid/g_solid.h"

#include <cstdint>

// Rule values: 0 no decision, 1 remove, 2 keep, 3 reverse and keep.
extern const int32_t g_csg_rules[2 * 8 * 5];
inline int g_csg_rule(int operand, int operation, int cls)
{
    return g_csg_rules[(operation + 8 * operand) * 5 + cls];
}

struct g_csg_pair {
    g_face* a;
    g_face* b;
    g_csg_pair* prev;
    g_csg_pair* next;
    // The other pending pairs of face a (side 0) and of face b (side 1).
    g_csg_pair* face_prev[2] = { nullptr, nullptr };
    g_csg_pair* face_next[2] = { nullptr, nullptr };
};

struct g_csg_state_record {
    int32_t step = -1;
    g_solid* first = nullptr;
    g_solid* second = nullptr;
    int32_t operation = 0;
    int32_t second_operation = 0;
    uint8_t timing_option = 0;
    uint8_t spare_option = 0;
    const vector* offset = nullptr;
    const matrix* orientation = nullptr;
    g_solid* other = nullptr;
    float scale = 0.0f;
    float* area_out = nullptr;
    const vector* stretch1 = nullptr;
    const vector* stretch2 = nullptr;
    g_room* target_room = nullptr;
    float target_lowest_y = 0.0f;
    // The cutting reached its bound: the geometry was not decided and the result is
    // not to be kept (the caller puts the solid back as it was).
    bool undecided = false;
};
extern g_csg_state_record g_csg_state;
extern const char* const g_csg_step_names[8];

// Peaks and counts of the last operations, for statistics and tests.
struct g_csg_stats {
    int32_t pairs_peak;       // most pairs pending at once
    int32_t candidates_peak;  // most candidates of one operand
    int32_t touched_peak;     // most touched rooms of one operation
    int32_t tree_rebuilds;    // room trees rebuilt because they grew too deep
    // The cutting of the last operation: pairs cut and faces split, each with its bound,
    // derived from the pairs when the cutting started; of the face it split most often,
    // its splits and its own bound (the most splits the distinct planes that split it
    // make in a convex face); the largest share of the first two bounds that any
    // operation used; operations stopped at a bound.
    int64_t cuts, cut_bound, splits, split_bound;
    int64_t face_splits, face_split_bound;
    double bound_share_peak;
    int32_t undecided;
};
extern g_csg_stats g_csg_counters;
// Box trees deeper than this are rebuilt when an operation adds faces to them.
constexpr int G_CSG_TREE_DEPTH_LIMIT = 40;
int g_bbox_depth(const g_bbox* root);

// Stores the arguments and sets the machine going; false (nothing changed) while an
// operation is under way, for a missing solid, or when the pools cannot hold the
// result.
bool g_csg_start(g_solid* first, g_solid* second, int operation, uint8_t timing_option, const vector* offset,
                 const matrix* orientation, g_solid* other, int second_operation, float scale, float* area_out,
                 uint8_t spare_option, const vector* stretch1, const vector* stretch2);
// Runs the next step; false when idle or just finished.
bool g_csg_step();
// Start, then every step; answers whether the operation was started (and so ran).
bool g_csg_run(g_solid* first, g_solid* second, int operation, uint8_t timing_option, const vector* offset,
               const matrix* orientation, g_solid* other, int second_operation, float scale, float* area_out,
               uint8_t spare_option, const vector* stretch1, const vector* stretch2);
bool g_csg_busy();
// Whether the last operation stopped cutting at its bound (g_csg_state.undecided).
bool g_csg_undecided();
// Test hook: above 0, both cutting bounds of later operations (0 restores them).
void g_csg_set_cut_bound_override(int64_t bound);
uint8_t g_csg_set_placeholder_lightmaps(uint8_t value);

// The steps (called by g_csg_step and the liquid merge).
void g_csg_merge_faces(g_solid* first, g_solid* second, const vector* offset, const matrix* orientation, float scale,
                       const vector* stretch1, const vector* stretch2);
void g_csg_find_pairs(g_solid* first, int operation);
void g_csg_intersect_pairs(g_solid* solid, uint8_t keep, int operand);
void g_csg_classify(g_solid* first, int operation);
// The clean-ups of the faces the operation keeps, once every face is classed: after
// classing, and again where the room update classes faces anew.
void g_csg_close_kept_gaps(g_solid* first, int operation);
void g_csg_copy_to_other(g_solid* first, g_solid* other, int second_operation, float* area_out);
void g_csg_update_rooms(g_solid* solid, int operation);
void g_csg_remove_unused_vertices(g_solid* first);
void g_csg_placeholder_pass(g_solid* first);

// Face intersection.
void g_csg_intersect_faces(g_solid* solid, g_face* a, g_face* b, uint8_t keep, int operand);
void g_csg_repair_pairs(g_face* face, g_face** pieces, int count);
void g_csg_remove_pair(g_csg_pair* pair);
int g_csg_record_index(const g_vertex* vertex, int count, g_cut_point* const* records);
void g_csg_insert_edge_vertex_except(g_solid* solid, g_vertex* a, g_vertex* b, g_vertex* v, int operand);
void g_csg_cleanup_faces(g_solid* solid, g_solid_face_list* list);

// Room update and the liquid merge.
bool g_csg_needs_reclassify(g_solid* solid, int operation);
int g_csg_merge_liquid(g_solid* solid, g_solid* liquid, g_room* room);
void g_csg_classify_liquid(g_solid* solid, g_room* room);
void g_csg_apply_liquid(g_solid* solid, int operation, g_room* room);
