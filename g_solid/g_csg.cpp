// The CSG step machine: start, step and run, the rule table, and the steps that
// merge the second solid's faces in, find the pairs of faces to cut, classify,
// copy to an other solid, drop unused vertices and give new faces lightmaps.
#include "g_solid/g_csg.h"
#include "g_solid/g_csg_internal.h"
#include "g_solid/g_edit.h"
#include "g_solid/g_internal.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <vector>

// clang-format off
const int32_t g_csg_rules[2 * 8 * 5] = {
    // operand 0
    0, 2, 2, 2, 2,
    0, 1, 2, 1, 2,
    0, 2, 1, 2, 1,
    0, 1, 2, 2, 1,
    0, 1, 2, 2, 1,
    0, 2, 2, 2, 2,
    0, 2, 2, 2, 2,
    0, 1, 2, 1, 2,
    // operand 1
    0, 2, 2, 2, 2,
    0, 3, 1, 1, 1,
    0, 1, 3, 1, 1,
    0, 1, 2, 1, 1,
    0, 1, 2, 1, 1,
    0, 2, 1, 1, 1,
    0, 2, 1, 1, 1,
    0, 1, 1, 1, 1,
};
// clang-format on

const char* const g_csg_step_names[8] = { "Merging faces",     "Finding pairs",           "Intersecting faces",
                                          "Classify faces",    "Do other solid",          "Update rooms/resize boxes",
                                          "Remove unused verts", "Update path finding" };

g_csg_state_record g_csg_state;
g_csg_stats g_csg_counters = {};
g_csg_work g_csg_data;

int g_face_rule(const g_face* f, int operation)
{
    int cls = f->attr.get_class();
    return g_csg_rule(f->attr.csg_operand() ? 1 : 0, operation & 7, cls <= 4 ? cls : 0);
}

bool g_csg_boxes_touch(const vector& amin, const vector& amax, const vector& bmin, const vector& bmax)
{
    for (int i = 0; i < 3; i++)
        if (!(amin[i] <= bmax[i] && amax[i] >= bmin[i]))
            return false;
    return true;
}

void g_csg_insert_pair(g_face* a, g_face* b, g_csg_pair* before)
{
    auto* p = new g_csg_pair{ a, b, before->prev, before };
    before->prev->next = p;
    before->prev = p;
    g_csg_index_pair(p);
    g_csg_data.pair_count++;
    g_csg_counters.pairs_peak = std::max(g_csg_counters.pairs_peak, g_csg_data.pair_count);
}

void g_csg_append_pair(g_face* a, g_face* b)
{
    g_csg_insert_pair(a, b, &g_csg_data.ring);
}

void g_csg_clear_pairs()
{
    while (g_csg_data.ring.next != &g_csg_data.ring)
        g_csg_remove_pair(g_csg_data.ring.next);
    g_csg_data.pair_count = 0;
    g_csg_data.pairs_of.clear();
}

void g_csg_share_vertices(g_solid* solid, const vector& min, const vector& max)
{
    g_csg_work& w = g_csg_data;
    w.shared.clear();
    w.shared_owner = solid;
    for (int i = 0; i < solid->vertices.size(); i++) {
        g_vertex* v = solid->vertices.at(i);
        if (box_contains_point(v->position, min, max) && !v->only_detail_faces())
            w.shared.push_back(v);
    }
}

void g_csg_forget_shared_vertices()
{
    g_csg_data.shared.clear();
    g_csg_data.shared_owner = nullptr;
}

g_vertex* g_csg_vertex_at(g_solid* solid, const vector& p)
{
    g_csg_work& w = g_csg_data;
    if (w.shared_owner != solid)
        return solid->add_vertex(p);
    for (g_vertex* v : w.shared)
        if (g_same_position(v->position, p))
            return v;
    g_vertex* v = solid->add_vertex(p);
    if (v)
        w.shared.push_back(v);
    return v;
}

int g_bbox_depth(const g_bbox* root)
{
    if (!root)
        return 0;
    int deepest = 0;
    std::vector<std::pair<const g_bbox*, int>> stack{ { root, 1 } };
    while (!stack.empty()) {
        auto [n, d] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, d);
        for (const g_bbox* c : n->child)
            if (c)
                stack.push_back({ c, d + 1 });
    }
    return deepest;
}

// Start, step, run ------------------------------------------------------------------------

namespace {

int corner_total(const g_solid* s)
{
    int n = 0;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f))
        n += f->corner_count();
    return n;
}

}  // namespace

bool g_csg_start(g_solid* first, g_solid* second, int operation, uint8_t timing_option, const vector* offset,
                 const matrix* orientation, g_solid* other, int second_operation, float scale, float* area_out,
                 uint8_t spare_option, const vector* stretch1, const vector* stretch2)
{
    if (g_csg_busy() || !first || !second || operation < 0 || operation > 7 || second_operation < 0 ||
        second_operation > 7)
        return false;
    // A stretch is scaled by the placed solid's size: a solid of no size cannot take one.
    if (offset && stretch1 && !stretch1->is_zero() && !(scale * second->sphere_radius > 0.0f))
        return false;
    // Beyond the fixed reserve, the copies of the second solid and the pieces the cuts
    // make must fit: every copied face may be cut into several pieces and every cut
    // adds corners to both faces and their neighbours.
    int faces_needed = 325 + 4 * second->faces.count;
    int corners_needed = 1500 + 6 * corner_total(second);
    int vertices_needed = 1500 + 4 * second->vertices.size();
    int nodes_needed = 50 + 2 * second->faces.count;
    if (g_face_free_count() < faces_needed || g_face_vertex_free_count() < corners_needed ||
        g_vertex_free_count() < vertices_needed || g_bbox_free_count() < nodes_needed)
        return false;
    g_csg_state.first = first;
    g_csg_state.second = second;
    g_csg_state.operation = operation;
    g_csg_state.timing_option = timing_option;
    g_csg_state.offset = offset;
    g_csg_state.orientation = orientation;
    g_csg_state.other = other;
    g_csg_state.second_operation = second_operation;
    g_csg_state.scale = scale;
    g_csg_state.area_out = area_out;
    g_csg_state.spare_option = spare_option;
    g_csg_state.stretch1 = stretch1;
    g_csg_state.stretch2 = stretch2;
    g_csg_state.step = 0;
    g_csg_state.undecided = false;
    g_csg_forget_shared_vertices();
    return true;
}

bool g_csg_step()
{
    g_csg_state_record& s = g_csg_state;
    if (s.step < 0)
        return false;
    int step = s.step++;
    switch (step) {
    case 0:
        g_csg_merge_faces(s.first, s.second, s.offset, s.orientation, s.scale, s.stretch1, s.stretch2);
        break;
    case 1:
        g_csg_find_pairs(s.first, s.operation);
        break;
    case 2:
        g_csg_intersect_pairs(s.first, 0, 0);
        break;
    case 3:
        g_csg_classify(s.first, s.operation);
        break;
    case 4:
        g_csg_copy_to_other(s.first, s.other, s.second_operation, s.area_out);
        break;
    case 5:
        g_csg_update_rooms(s.first, s.operation);
        break;
    case 6:
        g_csg_remove_unused_vertices(s.first);
        break;
    default:
        g_csg_placeholder_pass(s.first);
        g_render_invalidate_rooms();
        s.step = -1;
        return false;
    }
    return true;
}

bool g_csg_run(g_solid* first, g_solid* second, int operation, uint8_t timing_option, const vector* offset,
               const matrix* orientation, g_solid* other, int second_operation, float scale, float* area_out,
               uint8_t spare_option, const vector* stretch1, const vector* stretch2)
{
    if (!g_csg_start(first, second, operation, timing_option, offset, orientation, other, second_operation, scale,
                     area_out, spare_option, stretch1, stretch2))
        return false;
    while (g_csg_step()) {
    }
    return true;
}

bool g_csg_busy()
{
    return g_csg_state.step >= 0;
}

bool g_csg_undecided()
{
    return g_csg_state.undecided;
}

void g_csg_set_cut_bound_override(int64_t bound)
{
    g_csg_data.cut_bound_override = bound;
}

uint8_t g_csg_set_placeholder_lightmaps(uint8_t value)
{
    g_csg_placeholder_lightmaps = value;
    return value;
}

// Step 0: merging faces ---------------------------------------------------------------------------

void g_csg_merge_faces(g_solid* first, g_solid* second, const vector* offset, const matrix* orientation, float scale,
                       const vector* stretch1, const vector* stretch2)
{
    g_csg_work& w = g_csg_data;
    if (!first || !second || first == second)
        return;
    first->csg_word = 0;
    second->csg_word = 0;
    if (g_face_flood_disabled) {
        // Tree mode: the first solid's face tree gives its box; a solid without one
        // gets an empty root and its box is unknown.
        if (first->face_tree) {
            w.box_min[1] = first->face_tree->min;
            w.box_max[1] = first->face_tree->max;
            w.box_known = 1;
        } else {
            first->face_tree = g_bbox_create();
            w.box_known = 0;
        }
    } else {
        first->compute_bounds();
        w.box_min[1] = first->box_min;
        w.box_max[1] = first->box_max;
        w.box_known = 1;
    }
    g_csg_clear_pairs();
    for (g_face* f = first->faces.first; f; f = g_solid_face_list::next(f)) {
        f->attr.set_flood_excluded(false);
        f->attr.set_edge_classed(false);
        f->attr.set_csg_operand(0);
        f->attr.set_class(0);
        if (f->room)
            f->attr.flags = f->room->detail ? f->attr.flags | G_FACE_DETAIL : f->attr.flags & ~G_FACE_DETAIL;
    }
    for (g_face* f = second->faces.first; f; f = g_solid_face_list::next(f)) {
        f->attr.set_flood_excluded(false);
        f->attr.set_edge_classed(false);
        f->attr.set_csg_operand(1);
        f->attr.set_class(0);
    }
    // A stretch needs an offset to measure from and a size to scale by.
    bool stretch = offset && stretch1 && !stretch1->is_zero();
    float radius = scale * second->sphere_radius;
    if (stretch && !(radius > 0.0f))
        stretch = false;
    vector d[2];
    float len[2] = { 0.0f, 0.0f };
    int stretches = 0;
    if (stretch) {
        d[0] = *stretch1;
        len[0] = d[0].normalize_safe_get_length();
        stretches = 1;
        if (stretch2 && !stretch2->is_zero()) {
            d[1] = *stretch2;
            len[1] = d[1].normalize_safe_get_length();
            stretches = 2;
        }
    }
    std::vector<vector> placed(static_cast<size_t>(second->vertices.size()));
    for (int i = 0; i < second->vertices.size(); i++) {
        vector p = second->vertices.at(i)->position;
        if (orientation)
            p = p.rotate_by_transpose(*orientation);
        if (scale > 0.0001f)
            p *= scale;
        if (offset) {
            p += *offset;
            if (stretches) {
                vector e = p - *offset;
                e.normalize_safe();
                for (int k = 0; k < stretches; k++) {
                    if (e.dot(d[k]) > 0.0f) {
                        float dist = std::fabs((p - *offset).dot(d[k]));
                        p += d[k] * (len[k] * dist / radius);
                    }
                }
            }
        }
        placed[static_cast<size_t>(i)] = p;
    }
    std::vector<std::pair<const g_face*, plane>> snapped_planes;
    g_csg_snap_to_faces(first, second, &placed, &snapped_planes);
    for (size_t i = 0; i < placed.size(); i++) {
        if (i == 0)
            w.box_min[0] = w.box_max[0] = placed[i];
        else
            box_add_point(&w.box_min[0], &w.box_max[0], placed[i]);
    }
    w.box_min[0] -= G_EPSILON;
    w.box_max[0] += G_EPSILON;
    // A corner of the placed solid that falls on a vertex of the first solid takes
    // that vertex: two records at one position would give the faces that later meet
    // there edges of no length, which every edge walk after this trips over.
    g_csg_share_vertices(first, w.box_min[0], w.box_max[0]);
    for (int i = 0; i < second->vertices.size(); i++)
        second->vertices.at(i)->copy = g_csg_vertex_at(first, placed[static_cast<size_t>(i)]);
    w.second_tree = g_face_flood_disabled ? g_bbox_create() : nullptr;
    for (g_face* f = second->faces.first; f; f = g_solid_face_list::next(f)) {
        g_face* c = f->clone_into(first);
        for (const auto& [from, p] : snapped_planes)
            if (c && from == f)
                c->compute_plane(&p);
        if (c && w.second_tree) {
            w.second_tree->faces.append(c);
            c->leaf = w.second_tree;
        }
    }
    if (w.second_tree) {
        w.second_tree->fit();
        w.second_tree->split(0);
    }
    for (int i = 0; i < second->vertices.size(); i++)
        second->vertices.at(i)->copy = nullptr;
}

// Step 1: finding pairs ------------------------------------------------------------------------------

namespace {

constexpr size_t G_CSG_WALK_STACK = 1024;

// Tree mode: walks a box tree of one operand's faces against the other solid's box
// (none when it is unknown), classing whole nodes that lie inside or outside it and
// passing over the nodes whose faces the rule keeps untouched.
void find_candidates_in_tree(g_solid* first, g_bbox* root, int operand, int operation, const vector* bmin,
                             const vector* bmax)
{
    g_csg_work& w = g_csg_data;
    if (!root)
        return;
    std::vector<std::pair<g_bbox*, int>> stack;
    stack.reserve(G_CSG_WALK_STACK);
    stack.push_back({ root, 0 });
    while (!stack.empty()) {
        auto [node, c] = stack.back();
        stack.pop_back();
        if (c == 0) {
            if (!bmin) {
                c = 2;
            } else if (box_overlap(node->min, node->max, *bmin, *bmax)) {
                if (box_contains_point(node->min, *bmin, *bmax) && box_contains_point(node->max, *bmin, *bmax))
                    c = 1;
            } else {
                c = 2;
            }
        }
        if (g_csg_rule(operand, operation & 7, c) == 2)
            continue;
        for (g_bbox* child : node->child)
            if (child && stack.size() < G_CSG_WALK_STACK)
                stack.push_back({ child, c });
        for (g_face* f = node->faces.first; f; f = g_leaf_face_list::next(f)) {
            if (c == 1)
                f->attr.set_class(0);
            else if (c == 2 || !bmin || !g_csg_boxes_touch(f->box_min, f->box_max, *bmin, *bmax))
                f->attr.set_class(2);
            int cls = f->attr.get_class();
            bool candidate = g_csg_rule(operand, operation & 7, cls <= 4 ? cls : 0) != 2 &&
                             (f->attr.is_solid() || operation == 6);
            if (candidate && w.parked.remove(f)) {
                w.candidates[operand].push_back(f);
                first->faces.append(f);
            }
        }
    }
}

}  // namespace

void g_csg_find_pairs(g_solid* first, int operation)
{
    g_csg_work& w = g_csg_data;
    w.parked = first->faces;
    first->faces.clear();
    w.candidates[0].clear();
    w.candidates[1].clear();
    if (g_face_flood_disabled && operation != 5 && operation != 6) {
        find_candidates_in_tree(first, first->face_tree, 0, operation, &w.box_min[0], &w.box_max[0]);
        bool known = w.box_known == 1;
        find_candidates_in_tree(first, w.second_tree, 1, operation, known ? &w.box_min[1] : nullptr,
                                known ? &w.box_max[1] : nullptr);
    }
    for (g_face* f = g_face_flood_disabled && operation != 5 && operation != 6 ? nullptr : w.parked.first; f;) {
        g_face* next = g_solid_face_list::next(f);
        int o = f->attr.csg_operand() ? 1 : 0;
        if (!w.box_known && o == 1)
            f->attr.set_class(2);
        else if (!g_csg_boxes_touch(f->box_min, f->box_max, w.box_min[o], w.box_max[o]))
            f->attr.set_class(2);
        bool candidate = !(o == 0 && g_face_rule(f, operation) == 2) && (f->attr.is_solid() || f->attr.is_liquid());
        if (candidate) {
            w.candidates[o].push_back(f);
            w.parked.remove(f);
            first->faces.append(f);
        }
        f = next;
    }
    g_csg_counters.candidates_peak =
        std::max(g_csg_counters.candidates_peak,
                 static_cast<int32_t>(std::max(w.candidates[0].size(), w.candidates[1].size())));
    for (g_face* a : w.candidates[0])
        for (g_face* b : w.candidates[1])
            if (g_csg_boxes_touch(a->box_min, a->box_max, b->box_min, b->box_max))
                g_csg_append_pair(a, b);
}

// Step 3: classify ----------------------------------------------------------------------------------

namespace {

// Whether level faces f and g face each other within the tolerance of one plane,
// g over f's centre: the two sides of a pocket thinner than the tolerance.
bool faces_of_a_flat_pocket(const g_face* f, const g_face* g)
{
    if (f->pl.normal.dot(g->pl.normal) > -G_COPLANAR_COSINE)
        return false;
    vector centre;
    f->centre(&centre);
    return g_face_lies_on_plane(f, g->pl) && g->contains_point(centre);
}

// A brush's face lying on both sides of a pocket of the level thinner than the
// tolerance finds one side facing its own way and the other facing against it. Where
// that decides the two sides apart (the side facing the brush's inside is taken, the
// other kept), the pocket is opened on one side alone: the kept side faces the
// removed one across no space, with the brush's solid on both of them or on neither.
// Either way the pocket goes: the kept side goes with the removed one.
void close_flat_pockets(g_solid* first, int operation)
{
    const int op = operation & 7;
    if (g_csg_rule(0, op, 3) != 1 || g_csg_rule(0, op, 4) != 2 || g_csg_rule(0, op, 1) != 1)
        return;
    for (g_face* f = first->faces.first; f; f = g_solid_face_list::next(f)) {
        if (f->attr.csg_operand() || f->attr.get_class() != 4)
            continue;
        bool closed = false;
        g_for_each_corner(f, [&](g_face_vertex* c) {
            const g_vertex* v = c->vertex;
            for (int i = 0; i < v->faces.size() && !closed; i++) {
                const g_face* g = v->faces.at(i);
                closed = g != f && !g->attr.csg_operand() && g->attr.get_class() == 3 && g->attr.is_solid() &&
                         faces_of_a_flat_pocket(f, g);
            }
        });
        if (closed)
            f->attr.set_class(3);
    }
}

}  // namespace

// How the operation keeps a solid face that is not detail: 2 as it is, 3 turned round;
// 0 where it drops the face or the face is not such a one.
static int kept_rule(const g_face* f, int operation)
{
    const int r = g_face_rule(f, operation);
    return (r == 2 || r == 3) && f->attr.is_solid() && !f->attr.is_detail() ? r : 0;
}

namespace {

// Maps keyed by a directed edge, from one vertex to another.
using vertex_pair = std::pair<const g_vertex*, const g_vertex*>;
struct vertex_pair_hash {
    size_t operator()(const vertex_pair& e) const
    {
        return std::hash<const void*>()(e.first) * 31u ^ std::hash<const void*>()(e.second);
    }
};
template <typename T>
using edge_map = std::unordered_map<vertex_pair, T, vertex_pair_hash>;

// The edge leaving corner c, and the way the face faces, as a face kept by `rule`
// (kept_rule: 3 keeps it turned round) runs it and faces.
vertex_pair kept_run(const g_face_vertex* c, int rule)
{
    return rule == 3 ? vertex_pair{ c->next->vertex, c->vertex } : vertex_pair{ c->vertex, c->next->vertex };
}
vector kept_normal(const g_face* f, int rule)
{
    return rule == 3 ? -f->pl.normal : f->pl.normal;
}

// Every edge of every face the operation keeps, from u to v as the operation keeps the
// face (a face kept turned round runs the other way round its ring), counted in
// `count` and handed to fn(face, corner, rule, u, v) in the order of the face list.
template <typename Fn>
void for_each_kept_edge(g_solid* first, int operation, edge_map<int>* count, Fn&& fn)
{
    for (g_face* f = first->faces.first; f; f = g_solid_face_list::next(f)) {
        const int r = kept_rule(f, operation);
        if (r == 0)
            continue;
        g_for_each_corner(f, [&](g_face_vertex* c) {
            g_vertex* u = r == 2 ? c->vertex : c->next->vertex;
            g_vertex* v = r == 2 ? c->next->vertex : c->vertex;
            (*count)[{ u, v }]++;
            fn(f, c, r, u, v);
        });
    }
}

// How many times the kept faces run the edge from u to v.
int times_run(const edge_map<int>& count, const g_vertex* u, const g_vertex* v)
{
    auto a = count.find({ u, v });
    return a != count.end() ? a->second : 0;
}

// Whether any face the operation keeps runs the edge from u to v as it keeps the face,
// among all the faces at u: those of the cut and those set aside beyond its reach
// alike, which the edge counts of the faces being cut do not see.
bool some_kept_face_runs(const g_vertex* u, const g_vertex* v, int operation)
{
    for (int i = 0; i < u->faces.size(); i++) {
        const g_face* g = u->faces.at(i);
        const int r = kept_rule(g, operation);
        if (r == 0)
            continue;
        bool runs = false;
        g_for_each_corner(g, [&](g_face_vertex* c) {
            runs = runs || (r == 2 ? c->vertex == u && c->next->vertex == v : c->vertex == v && c->next->vertex == u);
        });
        if (runs)
            return true;
    }
    return false;
}

// Takes corner c out of face f's ring: the face runs straight from the corner before it
// to the one after.
void take_out_corner(g_face* f, g_face_vertex* c)
{
    if (f->first_corner == c)
        f->first_corner = c->next;
    c->prev->next = c->next;
    c->next->prev = c->prev;
    c->vertex->faces.remove_value(f);
    g_face_vertex_delete(c);
}

// Deletes the faces, with the pieces of decals on them.
void delete_faces(g_solid* first, const std::vector<g_face*>& gone)
{
    for (g_face* f : gone) {
        g_decal_remove_face_polys(f);
        first->delete_face(f, false);
    }
}

}  // namespace

// Where the faces the operation keeps leave a three-edged gap no wider than the reach
// of an edge (one kept face runs straight from one vertex to another, and others come
// back the other way through a third vertex beside that edge, on the first face's
// plane within the tolerance), the third vertex goes into the straight edge. Two
// placements' edges crossing where each was cut a tolerance apart (rings of a sphere
// placed again at its centre, 0.0001 apart) give each solid's faces their own corner
// there, and the kept faces of both meet across such a sliver. The third vertex may
// lie beside an end of the edge, as far along it as the tolerance past the end: where
// upright faces of two placements cross at half a degree, each cut puts its own corner
// on the crossing at the brush's top, the two a few tolerances apart across the edge
// running down to the floor, and the third vertex lies right beside its top end.
// Where the face of the straight edge comes to its start from the third vertex itself,
// the face folds back over the gap there (a cone carved again at its centre turned
// 0.04 degrees: a thin side piece ran down beside the apex's edge to a corner 0.002
// past a corner later put into that side, and back up along the edge): the start
// leaves the face, which runs from the third vertex to the edge's end.
static void close_slivers_between_kept_faces(g_solid* first, int operation)
{
    if (operation != 1 && operation != 3)
        return;
    edge_map<int> count;
    struct half {
        g_vertex* from;
        g_vertex* to;
        g_face* face;
        bool turned;  // the face kept turned round: its ring runs from `to` to `from`
    };
    std::vector<half> halves;
    for_each_kept_edge(first, operation, &count, [&](g_face* f, g_face_vertex*, int r, g_vertex* u, g_vertex* v) {
        halves.push_back({ u, v, f, r == 3 });
    });
    auto open = [&](const g_vertex* u, const g_vertex* v) { return times_run(count, u, v) > times_run(count, v, u); };
    std::unordered_map<const g_vertex*, std::vector<g_vertex*>> out;
    for (const half& h : halves)
        if (open(h.from, h.to))
            out[h.from].push_back(h.to);
    // The corner of h's start in its face where the face, as kept, comes to it from w
    // and goes on to h's end; null where it has none such, or too few corners to
    // lose one.
    auto fold_corner = [](const half& h, const g_vertex* w) -> g_face_vertex* {
        g_face_vertex* found = nullptr;
        if (h.face->corner_count() < 4)
            return nullptr;
        g_for_each_corner(h.face, [&](g_face_vertex* c) {
            const g_vertex* before = h.turned ? c->next->vertex : c->prev->vertex;
            const g_vertex* after = h.turned ? c->prev->vertex : c->next->vertex;
            if (!found && c->vertex == h.from && before == w && after == h.to)
                found = c;
        });
        return found;
    };
    std::vector<std::pair<g_vertex*, g_vertex*>> done;
    for (const half& h : halves) {
        if (!open(h.from, h.to))
            continue;
        auto next = out.find(h.to);
        if (next == out.end())
            continue;
        const vector& p0 = h.from->position;
        const vector& p1 = h.to->position;
        vector d = p1 - p0;
        for (g_vertex* w : next->second) {
            const vector& q = w->position;
            float t = (q - p0).dot(d);
            const float slack = G_EPSILON * d.length();
            g_face_vertex* fold = h.face->uses_vertex(w) ? fold_corner(h, w) : nullptr;
            if (w == h.from || !open(w, h.from) || (h.face->uses_vertex(w) && !fold) ||
                !(t > -slack && t < d.dot(d) + slack) || (q - p0).length_squared() <= G_EPSILON * G_EPSILON ||
                (q - p1).length_squared() <= G_EPSILON * G_EPSILON ||
                point_line_distance(p0, p1, q) > 10.0f * G_EPSILON || g_classify_point(h.face->pl, q) != 2)
                continue;
            if (std::find(done.begin(), done.end(), std::make_pair(h.from, h.to)) != done.end())
                break;
            done.push_back({ h.from, h.to });
            if (fold) {
                // The face itself comes back from the third vertex to the edge's start
                // and goes on along the edge past it: the start is a corner of no width
                // folded over the gap, and the face goes straight from the third vertex
                // to the edge's end instead.
                take_out_corner(h.face, fold);
                if (h.face->attr.flags & G_FACE_HAS_FACE_DECALS)
                    h.face->attr.flags |= G_FACE_DECAL_REFIT;
                count[{ h.from, h.to }]--;
                count[{ w, h.from }]--;
                count[{ w, h.to }]++;
                break;
            }
            first->insert_edge_vertex(h.from, h.to, w);
            // The gap is closed: none of its three edges is open any more.
            count[{ h.from, h.to }]--;
            count[{ h.from, w }]++;
            count[{ w, h.to }]++;
            break;
        }
    }
}

// Where face f's boundary comes to its corner at v and goes straight back: one of the
// corner's neighbours lies within G_EPSILON of the edge to the other, between its
// ends. The corner is then the tip of a spike of no width, and leaves the face (the
// faces across its two edges meet the face along the shorter one, and across the rest
// of the longer one at a junction on it). Not where the face would be left with fewer
// than three corners.
static void drop_spike_corner(g_face* f, g_vertex* v)
{
    if (f->corner_count() < 4)
        return;
    g_face_vertex* tip = nullptr;
    g_for_each_corner(f, [&](g_face_vertex* c) {
        if (tip || c->vertex != v)
            return;
        const vector& p = v->position;
        auto on = [&](const vector& near, const vector& far) {
            const vector d = far - p;
            const float len = d.length();
            if (!(len > G_EPSILON))
                return false;
            const float t = (near - p).dot(d) / len;
            return t > G_EPSILON && t < len - G_EPSILON && point_line_distance(p, far, near) < G_EPSILON;
        };
        const vector& before = c->prev->vertex->position;
        const vector& after = c->next->vertex->position;
        if (on(after, before) || on(before, after))
            tip = c;
    });
    if (!tip)
        return;
    take_out_corner(f, tip);
    if (f->attr.flags & G_FACE_HAS_FACE_DECALS)
        f->attr.flags |= G_FACE_DECAL_REFIT;
}

// Where the kept faces still leave a gap of three to six edges whose corners all lie
// within a hundredth of the line through the two furthest apart, the gap is a needle:
// its boundary runs out along the line on one side and back on the other. Each side's
// corners go into the other side's edges where they lie between the edge's ends along
// the line and on the plane of the face along that edge (corners at one place along it
// in the order of the sides), and the two sides then meet along one run of corners.
// Upright faces of two placements turned 0.05 degrees apart lie within the tolerance
// of each other over a band units wide: each met the floor at its own corner, 0.003
// across from the other's, and ran from the brush's top down to its bottom through it.
// Or two corners of a three-edged gap lay closer than the tolerance, so neither was the
// third beside the edge from the other. The faces round the gap may meet at a crease
// as well: only corners on a face's plane go into its edges, so nothing moves by more
// than the tolerance (two cone sides 3.5 degrees from back to back met along the
// line from the floor to near the apex, each side's last corner on it its own, 0.001
// from the other's). An edge is part of a gap only where no kept face runs back along
// it, the faces set aside beyond the cut's reach among them: the floor's pieces round a
// tiny triangle of floor just outside the brush's box are no gap. Returns whether a
// gap was closed with a corner left out of a face that holds it already; the sliver
// of three edges then left beside that corner is for the sliver closer.
static bool close_needles_between_kept_faces(g_solid* first, int operation)
{
    if (operation != 1 && operation != 3)
        return false;
    struct half {
        g_vertex* from;
        g_vertex* to;
        g_face* face;
        int rule;
    };
    edge_map<int> count;
    std::vector<half> halves;
    for_each_kept_edge(first, operation, &count, [&](g_face* f, g_face_vertex*, int r, g_vertex* u, g_vertex* v) {
        halves.push_back({ u, v, f, r });
    });
    edge_map<std::vector<const half*>> along;
    for (const half& h : halves)
        along[{ h.from, h.to }].push_back(&h);
    auto times = [&](const g_vertex* u, const g_vertex* v) { return times_run(count, u, v); };
    // Whether one of the faces running the edge from u to v and the one running it back
    // face away from each other within a degree: the two lie back to back along it.
    auto back_to_back_along = [&](const g_vertex* u, const g_vertex* v) {
        const half* back = along.at({ v, u }).front();
        const vector nb = kept_normal(back->face, back->rule);
        for (const half* h : along.at({ u, v })) {
            if (kept_normal(h->face, h->rule).dot(nb) < -0.99985f)
                return true;
        }
        return false;
    };
    // Only edges one kept face runs along and none runs back along: the face across is
    // then known. An edge two kept faces run along and one back is as good, where one
    // of the two and the one running back face away from each other within a degree:
    // those two lie back to back there and cancel along it, and the other runs it
    // alone (the pole triangles of two placements of a sphere turned 0.05 degrees
    // apart, one dug and one carved, sharing the last edge of a needle's side).
    auto lone = [&](const g_vertex* u, const g_vertex* v) {
        const int ahead = times(u, v), back = times(v, u);
        if (ahead == 1 && back == 0)
            return !some_kept_face_runs(v, u, operation);
        return ahead == 2 && back == 1 && back_to_back_along(u, v);
    };
    std::unordered_map<const g_vertex*, std::vector<const half*>> out;
    for (const half& h : halves)
        if (lone(h.from, h.to))
            out[h.from].push_back(&h);
    edge_map<bool> closed;
    constexpr size_t most = 6;
    const double reach = 100.0 * G_EPSILON;

    // Whether a face along the needle found last holds a corner of the other side already,
    // and whether any closed needle had one.
    bool left_out = false, any_left_out = false;

    // Whether the loop of halves is a needle; if so, each half's corners to take.
    auto needle = [&](const std::vector<const half*>& loop, std::vector<std::vector<g_vertex*>>& into) {
        const size_t n = loop.size();
        left_out = false;
        std::vector<vector> at(n);
        for (size_t i = 0; i < n; i++)
            at[i] = loop[i]->from->position;
        size_t p = 0, q = 0;
        double far = -1.0;
        for (size_t i = 0; i < n; i++)
            for (size_t j = i + 1; j < n; j++) {
                const double dx = static_cast<double>(at[j].x) - at[i].x, dy = static_cast<double>(at[j].y) - at[i].y,
                             dz = static_cast<double>(at[j].z) - at[i].z;
                if (const double l = dx * dx + dy * dy + dz * dz; l > far)
                    far = l, p = i, q = j;
            }
        if (!(far > static_cast<double>(G_EPSILON) * G_EPSILON))
            return false;
        const double ux = static_cast<double>(at[q].x) - at[p].x, uy = static_cast<double>(at[q].y) - at[p].y,
                     uz = static_cast<double>(at[q].z) - at[p].z;
        std::vector<double> t(n);
        bool wide = false;
        for (size_t i = 0; i < n; i++) {
            const double dx = static_cast<double>(at[i].x) - at[p].x, dy = static_cast<double>(at[i].y) - at[p].y,
                         dz = static_cast<double>(at[i].z) - at[p].z;
            t[i] = (dx * ux + dy * uy + dz * uz) / far;
            const double ex = dx - t[i] * ux, ey = dy - t[i] * uy, ez = dz - t[i] * uz;
            const double off = ex * ex + ey * ey + ez * ez;
            if (off > 4.0 * reach * reach)
                return false;
            wide = wide || off > reach * reach;
        }
        // Up to twice as far off the line where every corner lies within the tolerance
        // of every face round the gap: the needle is then no wider than the tolerance
        // across, only along the band where the faces' planes come within it.
        for (size_t i = 0; i < n && wide; i++)
            for (size_t j = 0; j < n; j++)
                if (g_classify_point(loop[i]->face->pl, at[j]) != 2)
                    return false;
        size_t lo = 0, hi = 0;
        for (size_t i = 1; i < n; i++) {
            if (t[i] < t[lo])
                lo = i;
            if (t[i] > t[hi])
                hi = i;
        }
        // Out from the lowest to the highest on one side, back on the other.
        std::vector<int> side(n);
        for (size_t k = 0; k < n; k++) {
            const size_t i = (lo + k) % n, j = (i + 1) % n;
            const bool out_side = k < (hi + n - lo) % n;
            side[i] = out_side ? 0 : 1;
            if (out_side ? !(t[j] > t[i]) : !(t[j] < t[i]))
                return false;
        }
        // Along the line corners at one place come in the order of the sides, the
        // ends of the needle before and after all.
        auto before = [&](size_t a, size_t b) {
            if (a == lo || b == hi)
                return a != b;
            if (a == hi || b == lo)
                return false;
            return t[a] < t[b] || (t[a] == t[b] && side[a] < side[b]);
        };
        into.assign(n, {});
        for (size_t i = 0; i < n; i++) {
            const size_t j = (i + 1) % n;
            const bool up = side[i] == 0;
            std::vector<size_t> between;
            for (size_t m = 0; m < n; m++)
                if (side[m] != side[i] && m != lo && m != hi && (up ? before(i, m) && before(m, j)
                                                                    : before(j, m) && before(m, i)))
                    between.push_back(m);
            std::sort(between.begin(), between.end(),
                      [&](size_t a, size_t b) { return up ? before(a, b) : before(b, a); });
            for (size_t m : between) {
                g_vertex* v = loop[m]->from;
                if (g_classify_point(loop[i]->face->pl, v->position) != 2)
                    return false;
                // A corner the face holds already is left out: the face comes to it
                // by another edge, and what is left of the gap beside it is a sliver
                // of three edges.
                if (loop[i]->face->uses_vertex(v)) {
                    left_out = true;
                    continue;
                }
                into[i].push_back(v);
            }
        }
        return true;
    };

    for (const half& h : halves) {
        if (!lone(h.from, h.to) || closed.count({ h.from, h.to }))
            continue;
        // The first loop of lone halves from this one back to its start that is a needle.
        std::vector<const half*> loop{ &h };
        std::vector<std::vector<g_vertex*>> into;
        bool found = false;
        int budget = 256;
        std::function<void()> walk = [&]() {
            const half* last = loop.back();
            if (last->to == h.from) {
                found = loop.size() >= 3 && needle(loop, into);
                return;
            }
            if (loop.size() == most)
                return;
            auto next = out.find(last->to);
            if (next == out.end())
                return;
            for (const half* g : next->second) {
                if (found || --budget < 0)
                    return;
                bool seen = closed.count({ g->from, g->to }) > 0;
                for (const half* k : loop)
                    seen = seen || (k->from == g->to && g->to != h.from);
                if (seen)
                    continue;
                loop.push_back(g);
                walk();
                if (!found)
                    loop.pop_back();
            }
        };
        walk();
        if (!found)
            continue;
        any_left_out = any_left_out || left_out;
        for (size_t i = 0; i < loop.size(); i++) {
            closed[{ loop[i]->from, loop[i]->to }] = true;
            g_vertex* a = loop[i]->from;
            g_vertex* b = loop[i]->to;
            for (g_vertex* v : into[i]) {
                first->insert_edge_vertex(a, b, v);
                a = v;
            }
        }
        // A side's end may now be the tip of a spike in its own face: the face comes
        // to it along a line through the corner just put in after it, and goes back
        // along that line (the sides of a needle between faces folded back over one
        // another, where the fold's own edge runs on from the needle's end).
        for (size_t i = 0; i < loop.size(); i++)
            if (!into[i].empty()) {
                drop_spike_corner(loop[i]->face, loop[i]->from);
                drop_spike_corner(loop[i]->face, loop[i]->to);
            }
    }
    return any_left_out;
}

// A corner of a kept face with its neighbours before and after it, in the order the
// operation keeps the face (turned round where it keeps the face facing back).
struct kept_corner {
    g_face* face;
    g_face_vertex* corner;
    g_vertex* before;
    g_vertex* after;
};

static kept_corner kept_corner_at(g_face* f, g_face_vertex* c, int r)
{
    return { f, c, r == 2 ? c->prev->vertex : c->next->vertex, r == 2 ? c->next->vertex : c->prev->vertex };
}

// Where a kept face runs from u round a corner w to v, and another kept face runs
// straight back from v to u with w a corner of its own already (so it cannot take w
// into that edge), each of the three edges one more time one way than the other, and
// w lies on both faces' planes within a hundredth of the line from u to v (between
// its ends, or as far past one as the tolerance), the first face drops the corner w
// and runs straight from u to v: the two faces then meet along that edge, whether
// the sliver between was open or held by both. Two placements'
// upright edges a hair apart at the bottom of a pit, the later one put on the earlier
// one's corner at the floor: the earlier face ran down its own edge and along the
// bottom past the later one's corner, the later face down the other edge from the
// same corner at the floor, and both held the sliver between.
static void drop_corners_of_notches_between_kept_faces(g_solid* first, int operation)
{
    if (operation != 1 && operation != 3)
        return;
    edge_map<int> count;
    std::vector<kept_corner> corners;  // w, with u before it and v after it
    edge_map<std::vector<g_face*>> along;
    for_each_kept_edge(first, operation, &count, [&](g_face* f, g_face_vertex* c, int r, g_vertex* u, g_vertex* v) {
        along[{ u, v }].push_back(f);
        corners.push_back(kept_corner_at(f, c, r));
    });
    auto excess = [&](const g_vertex* a, const g_vertex* b) { return times_run(count, a, b) - times_run(count, b, a); };
    std::vector<g_face_vertex*> gone;
    std::vector<g_face*> touched;
    for (const kept_corner& k : corners) {
        g_vertex* w = k.corner->vertex;
        if (k.before == k.after || k.before == w || k.after == w || excess(k.before, w) != 1 || excess(w, k.after) != 1 ||
            excess(k.after, k.before) != 1 || k.face->corner_count() < 4 ||
            std::find(touched.begin(), touched.end(), k.face) != touched.end())
            continue;
        const std::vector<g_face*>& back = along[{ k.after, k.before }];
        if (back.size() != 1 || back[0] == k.face || !back[0]->uses_vertex(w) ||
            std::find(touched.begin(), touched.end(), back[0]) != touched.end())
            continue;
        const vector& p = w->position;
        if ((p - k.before->position).length_squared() <= G_EPSILON * G_EPSILON ||
            (p - k.after->position).length_squared() <= G_EPSILON * G_EPSILON ||
            point_line_distance(k.before->position, k.after->position, p) > 100.0f * G_EPSILON ||
            g_classify_point(back[0]->pl, p) != 2 || g_classify_point(k.face->pl, p) != 2)
            continue;
        const vector d = k.after->position - k.before->position;
        const float t = (p - k.before->position).dot(d);
        const float slack = G_EPSILON * d.length();
        if (!(t > -slack && t < d.dot(d) + slack))
            continue;
        touched.push_back(k.face);
        touched.push_back(back[0]);
        gone.push_back(k.corner);
    }
    for (size_t i = 0; i < gone.size(); i++) {
        take_out_corner(touched[2 * i], gone[i]);
    }
}

// A face of no width one of whose corners lies further than the tolerance off the
// plane of the face across the other side, which would take it (every corner lies
// within the tolerance of the line, but that face meets the line at an angle), closes
// the other way where every face across its own side lies in its very plane and is
// kept as it is: pieces of one surface with it. Those faces take the other side's
// corners, each corner of their own side joined to the other side's corner nearest it
// along the line, and the faces across the other side keep their rings and planes. A
// sphere dug through a wall by its poles, carved back turned 0.21 degrees and dug
// again turned 0.41 more left by each pole a piece of the wall 0.001 by 0.00014
// between the lines where the carving's and the last dig's pole triangles cross it;
// its corner put into the dig's pole triangle lay 0.00012 off that triangle's plane,
// and a carving placed exactly where the dig was no longer found the triangle's piece
// lying on its own face: the piece stayed, the carving's went, and a triangle 10 long
// stood open. Returns whether `into` now holds, for each edge, the corners the face
// across takes; false where neither side's faces lie in the plane or no joining fits.
static bool route_through_own_plane(const g_face* f, int operation, const std::vector<g_face_vertex*>& corners,
                                    const std::vector<float>& t, size_t p, size_t q,
                                    const std::vector<g_face*>& across, std::vector<std::vector<g_vertex*>>* into)
{
    const size_t n = corners.size();
    const int rule = kept_rule(f, operation);
    auto out_edge = [&](size_t i) { return (i + n - p) % n < (q + n - p) % n; };
    for (int side = 0; side < 2; side++) {
        const bool out = side == 0;
        bool surface = true;
        for (size_t i = 0; i < n && surface; i++)
            if (out_edge(i) == out)
                surface = g_same_plane_exactly(across[i]->pl, f->pl) &&
                          kept_rule(across[i], operation) == rule;
        if (!surface)
            continue;
        // The other side's corners between the ends.
        std::vector<size_t> others;
        for (size_t m = 0; m < n; m++)
            if (m != p && m != q && out_edge(m) != out)
                others.push_back(m);
        if (others.empty())
            continue;
        // Each corner of this side between the ends joins the other side's corner
        // nearest it along the line; the ends are their own.
        std::vector<size_t> joined(n);
        for (size_t m = 0; m < n; m++) {
            joined[m] = m;
            if (m == p || m == q || out_edge(m) != out)
                continue;
            size_t best = others.front();
            for (size_t o : others)
                if (std::fabs(t[o] - t[m]) < std::fabs(t[best] - t[m]))
                    best = o;
            joined[m] = best;
        }
        std::vector<std::vector<g_vertex*>> routed(n);
        bool fits = true;
        for (size_t i = 0; i < n && fits; i++) {
            if (out_edge(i) != out)
                continue;
            const size_t a = i, b = (i + 1) % n;
            const size_t ja = joined[a], jb = joined[b];
            std::vector<size_t> run;
            if (ja != a)
                run.push_back(ja);
            std::vector<std::pair<float, size_t>> between;
            for (size_t o : others)
                if (o != ja && o != jb && t[o] > std::min(t[ja], t[jb]) && t[o] < std::max(t[ja], t[jb]))
                    between.push_back({ std::fabs(t[o] - t[ja]), o });
            std::sort(between.begin(), between.end());
            for (const auto& [distance, o] : between)
                run.push_back(o);
            if (jb != b && jb != ja)
                run.push_back(jb);
            for (size_t o : run) {
                g_vertex* v = corners[o]->vertex;
                fits = fits && !across[i]->uses_vertex(v) &&
                       std::find(routed[i].begin(), routed[i].end(), v) == routed[i].end();
                routed[i].push_back(v);
            }
        }
        if (!fits)
            continue;
        *into = std::move(routed);
        return true;
    }
    return false;
}

// A kept face whose every corner lies within the tolerance of the line through its two
// corners furthest apart has no width: its boundary runs out from one of those corners
// to the other along one side and back along the other, and the faces across the two
// sides meet each other across it. Each side's corners go into the other side's
// edges, in the kept face across that edge, where they lie between the edge's ends
// along the line; the two sides' faces then meet along the same run of corners, and
// the face goes. Two placements of one cone through a wall, turned 0.18 degrees
// about its apex, left a piece of the wall 0.002 long and 0.0001 wide between the
// corner of the first's cut and the second's, bounded by cuts of the wall that run
// on past the second's corner. A corner goes into a face across only where it lies
// on that face's plane; where one would not, the face closes through the faces of
// its own plane instead (route_through_own_plane), or stays.
static void close_faces_of_no_width(g_solid* first, int operation)
{
    if (operation != 1 && operation != 3)
        return;
    auto kept = [&](const g_face* g) { return kept_rule(g, operation) != 0; };
    std::vector<g_face*> thin;
    for (g_face* f = first->faces.first; f; f = g_solid_face_list::next(f)) {
        if (!kept(f) || f->corner_count() < 3)
            continue;
        std::vector<const g_vertex*> ring;
        g_for_each_corner(f, [&](g_face_vertex* c) { ring.push_back(c->vertex); });
        size_t p = 0, q = 0;
        double far = -1.0;
        for (size_t i = 0; i < ring.size(); i++)
            for (size_t j = i + 1; j < ring.size(); j++)
                if (double l = static_cast<double>((ring[j]->position - ring[i]->position).length_squared()); l > far)
                    far = l, p = i, q = j;
        if (!(far > static_cast<double>(G_EPSILON) * G_EPSILON))
            continue;
        bool on_line = true;
        for (const g_vertex* v : ring)
            on_line = on_line && point_line_distance(ring[p]->position, ring[q]->position, v->position) <= G_EPSILON;
        if (on_line)
            thin.push_back(f);
    }
    for (g_face* f : thin) {
        // Its corners in ring order, where each lies along the line, and for each edge
        // the one kept face across it.
        std::vector<g_face_vertex*> corners;
        g_for_each_corner(f, [&](g_face_vertex* c) { corners.push_back(c); });
        const size_t n = corners.size();
        size_t p = 0, q = 0;
        float far = -1.0f;
        for (size_t i = 0; i < n; i++)
            for (size_t j = i + 1; j < n; j++)
                if (float l = (corners[j]->vertex->position - corners[i]->vertex->position).length_squared(); l > far)
                    far = l, p = i, q = j;
        const vector from = corners[p]->vertex->position;
        const vector along = corners[q]->vertex->position - from;
        std::vector<float> t(n);
        for (size_t i = 0; i < n; i++)
            t[i] = (corners[i]->vertex->position - from).dot(along) / far;
        std::vector<g_face*> across(n, nullptr);
        bool whole = true;
        for (size_t i = 0; i < n && whole; i++) {
            const g_vertex* a = corners[i]->vertex;
            const g_vertex* b = corners[(i + 1) % n]->vertex;
            int found = 0;
            for (int k = 0; k < a->faces.size(); k++) {
                g_face* g = a->faces.at(k);
                if (g == f || !g->uses_vertex(b) || !kept(g))
                    continue;
                across[i] = g;
                found++;
            }
            whole = found == 1;
        }
        // The corners run out along the line on one side and back on the other, and no
        // two lie at one place along it.
        for (size_t k = 0; k < n && whole; k++) {
            size_t i = (p + k) % n, j = (i + 1) % n;
            bool out = k < (q + n - p) % n;
            whole = out ? t[j] > t[i] : t[j] < t[i];
            for (size_t m = 0; m < n && whole; m++)
                whole = m == i || std::fabs(t[m] - t[i]) * std::sqrt(far) > 1e-6f;
        }
        // Nor is one face across both sides: it would meet itself.
        for (size_t i = 0; i < n && whole; i++)
            for (size_t j = 0; j < n && whole; j++) {
                bool out_i = (i + n - p) % n < (q + n - p) % n, out_j = (j + n - p) % n < (q + n - p) % n;
                whole = out_i == out_j || across[i] != across[j];
            }
        if (!whole)
            continue;
        // Each edge takes, in the face across it, the other side's corners between its
        // ends, in order from its start; not where that face has one of them already
        // (it would not take it, and the two sides would not meet).
        std::vector<std::vector<g_vertex*>> into(n);
        bool on_planes = true;
        for (size_t i = 0; i < n && whole; i++) {
            const float ta = t[i], tb = t[(i + 1) % n];
            std::vector<std::pair<float, g_vertex*>> between;
            for (size_t m = 0; m < n; m++)
                if (t[m] > std::min(ta, tb) && t[m] < std::max(ta, tb))
                    between.push_back({ std::fabs(t[m] - ta), corners[m]->vertex });
            std::sort(between.begin(), between.end(),
                      [](const auto& x, const auto& y) { return x.first < y.first; });
            for (const auto& [distance, v] : between) {
                whole = whole && !across[i]->uses_vertex(v);
                on_planes = on_planes && g_classify_point(across[i]->pl, v->position) == 2;
                into[i].push_back(v);
            }
        }
        if (!whole)
            continue;
        if (!on_planes && !route_through_own_plane(f, operation, corners, t, p, q, across, &into))
            continue;
        for (size_t i = 0; i < n; i++) {
            g_vertex* at = corners[i]->vertex;
            g_vertex* b = corners[(i + 1) % n]->vertex;
            for (g_vertex* v : into[i]) {
                g_face_insert_edge_vertex(across[i], at, b, v);
                at = v;
            }
        }
        g_decal_remove_face_polys(f);
        first->delete_face(f, false);
    }
}

// Two kept faces of the level facing each other, each within the tolerance of the
// other's plane at every corner, bound a pocket thinner than the tolerance. Where the
// one lies over a part of the other that a single chord cuts off (every edge of the
// one but that chord is run back by the other, a corner of the one lying on an edge
// of the other going into that edge), both sides of the pocket go: the one face goes,
// and the other leaves out its corners between the chord's ends and runs along the
// chord as the one did, so the level stays closed. (Brush faces lying on level faces
// are decided by the classing.) Two upright plates at a side wall, the first turned
// 0.0136 degrees with its back reaching the wall at its end, the second overlapping
// that end: the second's end plane cut the wall and the first's back across their
// whole width 0.098 short of the end, and the strips of each beyond lay 0 to 0.000023
// apart.
static void close_pockets_cut_off_by_a_chord(g_solid* first, int operation)
{
    if (operation != 1 && operation != 3)
        return;
    auto level_kept = [&](const g_face* f) {
        return !f->attr.csg_operand() && kept_rule(f, operation) != 0 && f->corner_count() >= 3;
    };
    auto ring_of = [&](const g_face* f) {
        std::vector<g_vertex*> ring;
        g_for_each_corner(f, [&](g_face_vertex* c) { ring.push_back(c->vertex); });
        if (kept_rule(f, operation) == 3)
            std::reverse(ring.begin(), ring.end());
        return ring;
    };
    // Closes the pocket between cap and face where the cap lies over a part of the
    // face cut off by one chord; false where it does not.
    auto close = [&](g_face* cap, g_face* f) {
        const std::vector<g_vertex*> top = ring_of(cap);
        std::vector<g_vertex*> ring = ring_of(f);
        // The cap's corners that lie on an edge of the face (not at its ends) go into
        // that edge: first in the copy of its ring, and only once the pair is known.
        struct junction {
            g_vertex *u, *w, *at;
        };
        std::vector<junction> junctions;
        for (g_vertex* v : top) {
            if (std::find(ring.begin(), ring.end(), v) != ring.end())
                continue;
            const size_t n = ring.size();
            size_t edge = n;
            for (size_t i = 0; i < n && edge == n; i++) {
                const vector& p0 = ring[i]->position;
                const vector& p1 = ring[(i + 1) % n]->position;
                const vector d = p1 - p0;
                const float t = (v->position - p0).dot(d);
                if (t > 0.0f && t < d.dot(d) && (v->position - p0).length() > G_EPSILON &&
                    (v->position - p1).length() > G_EPSILON && point_line_distance(p0, p1, v->position) <= G_EPSILON)
                    edge = i;
            }
            if (edge == n)
                return false;
            junctions.push_back({ ring[edge], ring[(edge + 1) % n], v });
            ring.insert(ring.begin() + static_cast<long>(edge) + 1, v);
        }
        // Every edge of the cap but one runs back along the face; that one, the
        // chord, runs from p to q, and the face runs from p round to q through the
        // cap's other corners.
        const size_t n = ring.size(), m = top.size();
        auto position = [&](const g_vertex* v) {
            return static_cast<size_t>(std::find(ring.begin(), ring.end(), v) - ring.begin());
        };
        size_t chord = m;
        for (size_t i = 0; i < m; i++) {
            const size_t a = position(top[i]), b = position(top[(i + 1) % m]);
            if ((b + 1) % n == a)
                continue;
            if (chord != m)
                return false;
            chord = i;
        }
        if (chord == m || n < m + 1)
            return false;
        g_vertex* p = top[chord];
        g_vertex* q = top[(chord + 1) % m];
        const size_t from = position(p);
        for (size_t k = 1; k + 1 < m; k++)
            if (ring[(from + k) % n] != top[(chord + m - k) % m])
                return false;
        if (ring[(from + m - 1) % n] != q)
            return false;
        for (const junction& j : junctions)
            first->insert_edge_vertex(j.u, j.w, j.at);
        for (size_t k = 1; k + 1 < m; k++) {
            g_face_vertex* c = f->find_corner(top[(chord + m - k) % m]);
            if (c)
                take_out_corner(f, c);
        }
        if (f->attr.flags & G_FACE_HAS_FACE_DECALS)
            f->attr.flags |= G_FACE_DECAL_REFIT;
        return true;
    };
    std::vector<g_face*> gone;
    for (g_face* cap = first->faces.first; cap; cap = g_solid_face_list::next(cap)) {
        if (!level_kept(cap) || std::find(gone.begin(), gone.end(), cap) != gone.end())
            continue;
        const vector up = kept_normal(cap, kept_rule(cap, operation));
        g_face* closed = nullptr;
        g_for_each_corner(cap, [&](g_face_vertex* c) {
            const g_vertex* v = c->vertex;
            for (int i = 0; i < v->faces.size() && !closed; i++) {
                g_face* f = v->faces.at(i);
                if (f == cap || !level_kept(f) || std::find(gone.begin(), gone.end(), f) != gone.end() ||
                    up.dot(kept_normal(f, kept_rule(f, operation))) > -G_COPLANAR_COSINE ||
                    !g_face_lies_on_plane(cap, f->pl) || !g_face_lies_on_plane(f, cap->pl))
                    continue;
                if (close(cap, f))
                    closed = f;
            }
        });
        if (closed)
            gone.push_back(cap);
    }
    delete_faces(first, gone);
}

// Two kept faces with the same corners, the one's ring running the other way round
// from the other's as the operation leaves them, face each other across no space:
// both go (each edge of the one is an edge of the other, run the other way, so the
// level stays closed). The two sides of a sliver between two placements of a sphere
// turned 0.06 degrees apart lie within the tolerance of each other beside the line
// where they cross, and a later cut there made one piece of each through the same
// three corners: solid on both sides of the pair, and each face on the other.
static void drop_faces_back_to_back(g_solid* first, int operation)
{
    if (operation != 1 && operation != 3)
        return;
    struct ring_of {
        g_face* face;
        std::vector<const g_vertex*> ring;  // as the operation leaves it
    };
    auto back_to_back = [](const std::vector<const g_vertex*>& x, const std::vector<const g_vertex*>& y) {
        const size_t n = x.size();
        if (y.size() != n)
            return false;
        for (size_t s = 0; s < n; s++) {
            bool same = true;
            for (size_t k = 0; k < n && same; k++)
                same = x[k] == y[(s + n - k) % n];
            if (same)
                return true;
        }
        return false;
    };
    // The faces seen so far and not yet paired, by the least of their corners; each
    // face is paired with the first before it in the list that it meets back to back.
    std::unordered_map<const g_vertex*, std::vector<ring_of>> by_least;
    std::vector<g_face*> gone;
    for (g_face* f = first->faces.first; f; f = g_solid_face_list::next(f)) {
        const int r = kept_rule(f, operation);
        if (r == 0 || f->corner_count() < 3)
            continue;
        ring_of k{ f, {} };
        g_for_each_corner(f, [&](g_face_vertex* c) { k.ring.push_back(c->vertex); });
        if (r == 3)
            std::reverse(k.ring.begin(), k.ring.end());
        const g_vertex* least = *std::min_element(k.ring.begin(), k.ring.end(), std::less<const g_vertex*>());
        std::vector<ring_of>& seen = by_least[least];
        auto match =
            std::find_if(seen.begin(), seen.end(), [&](const ring_of& o) { return back_to_back(o.ring, k.ring); });
        if (match != seen.end()) {
            gone.push_back(match->face);
            gone.push_back(f);
            seen.erase(match);
        } else {
            seen.push_back(std::move(k));
        }
    }
    delete_faces(first, gone);
}

// A kept face every edge of which the kept faces run one more time its way than the
// other, one of them run its way by another kept face too, covers a fold of its
// neighbours: a face beside it comes to a corner and goes back out past it along
// nearly the same line, so that over the face's region the neighbour lies doubled
// back on itself, and the face lies on the neighbour's fold the other way round. Without
// it each of its edges is run as often one way as the other, and it goes. Two
// placements of a cone dug at one centre turned 0.02 degrees apart: the later one's side
// was cut along a chord through three corners nearly on one line, 0.002 off it, and
// ran from the middle one out to an end and back past it to the other, and a piece of
// the earlier one's side filled the fold between the three.
static void drop_faces_over_folds(g_solid* first, int operation)
{
    if (operation != 1 && operation != 3)
        return;
    edge_map<int> count;
    std::vector<std::pair<g_face*, std::vector<vertex_pair>>> faces;
    for_each_kept_edge(first, operation, &count, [&](g_face* f, g_face_vertex*, int, g_vertex* u, g_vertex* v) {
        if (faces.empty() || faces.back().first != f)
            faces.push_back({ f, {} });
        faces.back().second.push_back({ u, v });
    });
    auto times = [&](const g_vertex* u, const g_vertex* v) { return times_run(count, u, v); };
    std::vector<g_face*> gone;
    for (const auto& [f, edges] : faces) {
        if (edges.size() < 3)
            continue;
        bool over = true, doubled = false;
        for (const vertex_pair& e : edges) {
            over = over && e.first != e.second && times(e.first, e.second) == times(e.second, e.first) + 1;
            doubled = doubled || times(e.first, e.second) > 1;
        }
        if (!over || !doubled)
            continue;
        for (const vertex_pair& e : edges)
            count[e]--;
        gone.push_back(f);
    }
    delete_faces(first, gone);
}

// Where a kept face runs from u through one to four corners to v along edges no kept
// face runs back along, and other kept faces run straight back from v to u, the gap
// between is closed by the first face dropping the corners and running straight from
// u to v, where each corner lies within a hundredth of the stretch from u to v and on
// the plane of one of the faces running back. The
// corners may lie past an end: the face then runs out beyond v and back to it along
// nearly the same line, a spike no wider than the gap, which goes with them. Two
// placements of a cone dug and carved at one centre turned 0.35 degrees apart lie
// within the tolerance of each other over a band a few hundredths wide about the line
// where their sides cross: a piece of the later side ran from the crossing down to
// the apexes 0.0003 apart and back up past the corner where the earlier side's piece
// ended, or round a corner 0.001 off the earlier piece's edge, which it did not have.
// A sphere carved and dug back 0.0006 away turned 0.04 degrees: a piece of the
// digging's lower cap ran round a corner 0.004 off the line between two corners, and
// the carving's cap and another piece of the digging's cap both ran straight back.
static void drop_runs_of_open_corners(g_solid* first, int operation)
{
    if (operation != 1 && operation != 3)
        return;
    edge_map<int> count;
    edge_map<std::vector<g_face*>> along;
    std::vector<g_face*> faces;
    for_each_kept_edge(first, operation, &count, [&](g_face* f, g_face_vertex*, int, g_vertex* u, g_vertex* v) {
        along[{ u, v }].push_back(f);
        if (faces.empty() || faces.back() != f)
            faces.push_back(f);
    });
    auto excess = [&](const g_vertex* a, const g_vertex* b) { return times_run(count, a, b) - times_run(count, b, a); };
    constexpr size_t most = 4;
    const float reach = 100.0f * G_EPSILON;
    std::vector<g_face*> touched;
    auto is_touched = [&](const g_face* f) { return std::find(touched.begin(), touched.end(), f) != touched.end(); };
    for (g_face* f : faces) {
        if (is_touched(f))
            continue;
        const bool turned = kept_rule(f, operation) == 3;
        // The corners in the order the operation keeps the ring.
        std::vector<g_face_vertex*> ring;
        g_for_each_corner(f, [&](g_face_vertex* c) { ring.push_back(c); });
        if (turned)
            std::reverse(ring.begin(), ring.end());
        const size_t n = ring.size();
        auto at = [&](size_t i) { return ring[i % n]->vertex; };
        bool done = false;
        for (size_t s = 0; s < n && !done; s++) {
            if (excess(at(s), at(s + 1)) != 1)
                continue;
            for (size_t k = 1; k <= most && k + 3 <= n && !done; k++) {
                // Edges s .. s + k all open; u = at(s), v = at(s + k + 1).
                if (excess(at(s + k), at(s + k + 1)) != 1)
                    break;
                g_vertex* u = at(s);
                g_vertex* v = at(s + k + 1);
                if (u == v || excess(v, u) != 1)
                    continue;
                auto back = along.find({ v, u });
                if (back == along.end())
                    continue;
                bool others = true;
                for (const g_face* b : back->second)
                    others = others && b != f && !is_touched(b);
                if (!others)
                    continue;
                const vector& p0 = u->position;
                const vector d = v->position - p0;
                const float length2 = d.dot(d);
                if (!(length2 > G_EPSILON * G_EPSILON))
                    continue;
                bool near = true;
                for (size_t m = 1; m <= k && near; m++) {
                    const g_vertex* w = at(s + m);
                    const vector& p = w->position;
                    const float t = std::clamp((p - p0).dot(d) / length2, 0.0f, 1.0f);
                    bool on_one = false;
                    for (const g_face* b : back->second)
                        on_one = on_one || g_classify_point(b->pl, p) == 2;
                    near = w != u && w != v && (p - (p0 + d * t)).length() <= reach && on_one;
                }
                if (!near)
                    continue;
                for (size_t m = 0; m <= k; m++)
                    count[{ at(s + m), at(s + m + 1) }]--;
                count[{ u, v }]++;
                for (size_t m = 1; m <= k; m++) {
                    take_out_corner(f, ring[(s + m) % n]);
                }
                if (f->attr.flags & G_FACE_HAS_FACE_DECALS)
                    f->attr.flags |= G_FACE_DECAL_REFIT;
                touched.push_back(f);
                touched.insert(touched.end(), back->second.begin(), back->second.end());
                done = true;
            }
        }
    }
}

// Where a kept face comes to a corner v from u and goes on to x, each edge run by it
// alone and by no kept face back, and other kept faces come back from x to u through a
// vertex w (again along edges run once and never back) that lies on the face's plane
// within the tolerance of both edges, between the ends of each, the face's corner v is
// the tip of a spike of no width beyond w: the faces across its two edges both end at
// w, and what the face covers past w lies within the tolerance of one edge or the
// other. The face runs from u through w to x instead and meets those faces along both
// edges; no corner moves, and the faces that have v keep it. A sphere dug through two
// walls, carved back turned 0.3 degrees, dug again at another heading and carved back
// turned 0.05 degrees: outside the wall a pole triangle of the last dig, a needle 10.5
// long and 0.004 wide at its far end beside the last carving's pole triangle, was cut
// to its corner on the wall, which lay within the tolerance of the carving's plane,
// while the dig's face across its long edge and the carving's face were cut 0.026
// short of that corner, at a vertex 0.00006 off both the needle's edges; the needle's
// tip past that vertex doubled back on itself.
static void cut_off_spikes_between_kept_faces(g_solid* first, int operation)
{
    if (operation != 1 && operation != 3)
        return;
    edge_map<int> count;
    std::vector<kept_corner> corners;  // v, with u before it and x after it
    std::vector<std::pair<g_vertex*, g_vertex*>> edges;
    for_each_kept_edge(first, operation, &count, [&](g_face* f, g_face_vertex* c, int r, g_vertex* u, g_vertex* v) {
        corners.push_back(kept_corner_at(f, c, r));
        edges.push_back({ u, v });
    });
    // Run once by the kept faces and never back, by any kept face at its start.
    auto lone = [&](const g_vertex* a, const g_vertex* b) {
        return times_run(count, a, b) == 1 && times_run(count, b, a) == 0 && !some_kept_face_runs(b, a, operation);
    };
    std::unordered_map<const g_vertex*, std::vector<g_vertex*>> out;
    for (const auto& [a, b] : edges)
        if (lone(a, b))
            out[a].push_back(b);
    // Whether w lies within the tolerance of the edge from a to b, further than the
    // tolerance from both ends.
    auto beside = [](const g_vertex* a, const g_vertex* b, const g_vertex* w) {
        const vector d = b->position - a->position;
        const float length = d.length();
        if (!(length > 2.0f * G_EPSILON))
            return false;
        const float t = (w->position - a->position).dot(d) / length;
        return t > G_EPSILON && t < length - G_EPSILON &&
               point_line_distance(a->position, b->position, w->position) <= G_EPSILON;
    };
    std::vector<g_face*> touched;
    for (const kept_corner& k : corners) {
        g_vertex* v = k.corner->vertex;
        if (k.before == k.after || k.before == v || k.after == v || !lone(k.before, v) || !lone(v, k.after) ||
            std::find(touched.begin(), touched.end(), k.face) != touched.end())
            continue;
        auto next = out.find(k.after);
        if (next == out.end())
            continue;
        for (g_vertex* w : next->second) {
            if (w == v || w == k.before || k.face->uses_vertex(w) || !lone(k.after, w) || !lone(w, k.before) ||
                !beside(k.before, v, w) || !beside(v, k.after, w) || g_classify_point(k.face->pl, w->position) != 2)
                continue;
            g_face_insert_edge_vertex(k.face, k.before, v, w);
            if (!k.face->uses_vertex(w))
                break;
            take_out_corner(k.face, k.corner);
            if (k.face->attr.flags & G_FACE_HAS_FACE_DECALS)
                k.face->attr.flags |= G_FACE_DECAL_REFIT;
            touched.push_back(k.face);
            count[{ k.before, v }]--;
            count[{ v, k.after }]--;
            count[{ k.before, w }]++;
            count[{ w, k.after }]++;
            break;
        }
    }
}

// A face of the level kept as lying on a brush face (classed with it) that runs one of
// its edges the same way as a piece of a brush face kept on its own, parallel to it and
// facing as it does, lies under that piece beyond the edge where it lies within the
// tolerance of the piece's plane at every corner: the two cover one stretch twice.
// Where the piece reaches off the level face's plane past the tolerance, it bounds the
// result on beyond the stretch where the two planes lie within the tolerance of each
// other; the level face goes, and the pieces of that brush face's plane that went as
// lying on it, running one of its edges the same way, are kept in its place (none
// such: the face is left as it is). A cone carved, carved 0.07 away at the same heading
// and carved at that centre turned 0.43 degrees: within 0.09 of the apex the last two
// carvings' sides lie within the tolerance of each other, and a side of the first
// carving cut the last one's side across its whole width. The long piece beside that
// side's other edge stayed as open space in front, as it must 2.4 down, over a piece
// of the second carving's side kept as lying on the last one's, while the pieces of
// the last side it went with lay over faces of the second that went, and the apex
// stood open.
static void yield_faces_lying_under_kept_pieces(g_solid* first, int operation)
{
    if (operation != 1 && operation != 3)
        return;
    auto coplanar = [](const g_face* f) { return f->attr.get_class() == 3 || f->attr.get_class() == 4; };
    edge_map<int> count;
    edge_map<std::vector<g_face*>> along;
    std::vector<g_face*> kept_level;
    for_each_kept_edge(first, operation, &count, [&](g_face* f, g_face_vertex*, int, g_vertex* u, g_vertex* v) {
        along[{ u, v }].push_back(f);
        if (!f->attr.csg_operand() && coplanar(f) && (kept_level.empty() || kept_level.back() != f))
            kept_level.push_back(f);
    });
    // The brush class that keeps a brush face in this operation.
    const int keep_brush = g_csg_rule(1, operation & 7, 1) != 1 ? 1 : 2;
    const int brush_rule = g_csg_rule(1, operation & 7, keep_brush);
    for (g_face* l : kept_level) {
        const g_face* over = nullptr;
        std::vector<vertex_pair> edges;
        const int rule = kept_rule(l, operation);
        g_for_each_corner(l, [&](g_face_vertex* c) {
            const vertex_pair e = kept_run(c, rule);
            edges.push_back(e);
            auto run = along.find(e);
            if (over || run == along.end())
                return;
            for (const g_face* k : run->second)
                if (!over && k->attr.csg_operand() && !coplanar(k) && g_faces_parallel(l, k) &&
                    kept_normal(l, rule).dot(kept_normal(k, kept_rule(k, operation))) > 0.0f &&
                    g_face_lies_on_plane(l, k->pl) && !g_face_lies_on_plane(k, l->pl))
                    over = k;
        });
        if (!over)
            continue;
        std::vector<g_face*> pieces;
        for (const vertex_pair& e : edges)
            for (int i = 0; i < e.first->faces.size(); i++) {
                g_face* b = e.first->faces.at(i);
                if (!b->attr.csg_operand() || !coplanar(b) || !b->attr.is_solid() || b->attr.is_detail() ||
                    !g_same_plane_exactly(b->pl, over->pl) ||
                    std::find(pieces.begin(), pieces.end(), b) != pieces.end())
                    continue;
                bool same_way = false;
                g_for_each_corner(b, [&](g_face_vertex* c) {
                    same_way = same_way || kept_run(c, brush_rule) == e;
                });
                if (same_way)
                    pieces.push_back(b);
            }
        if (pieces.empty())
            continue;
        l->attr.set_class(1);
        for (g_face* b : pieces)
            b->attr.set_class(keep_brush);
    }
}

void g_csg_close_kept_gaps(g_solid* first, int operation)
{
    yield_faces_lying_under_kept_pieces(first, operation);
    close_flat_pockets(first, operation);
    close_slivers_between_kept_faces(first, operation);
    if (close_needles_between_kept_faces(first, operation))
        close_slivers_between_kept_faces(first, operation);
    drop_corners_of_notches_between_kept_faces(first, operation);
    // Faces back to back go before faces of no width are closed: two of them across an
    // edge of such a face are no face across it, and with them the closer would find
    // three kept faces there and leave it (a sphere dug through a wall by its poles,
    // carved back turned 0.21 degrees and dug again turned 0.41 more: by each pole a
    // piece of the wall 0.001 by 0.00014 beside a piece of the carving's pole triangle
    // and one of the first dig's through the same three corners).
    drop_faces_back_to_back(first, operation);
    close_faces_of_no_width(first, operation);
    close_pockets_cut_off_by_a_chord(first, operation);
    drop_faces_over_folds(first, operation);
    drop_runs_of_open_corners(first, operation);
    cut_off_spikes_between_kept_faces(first, operation);
}

void g_csg_classify(g_solid* first, int operation)
{
    if (g_face_flood_disabled) {
        g_csg_work& w = g_csg_data;
        for (g_face* f = first->faces.first; f; f = g_solid_face_list::next(f))
            if (operation == 6 || (operation == 5 && !f->attr.csg_operand()))
                f->attr.set_class(1);
        for (g_face* f = first->faces.first; f; f = g_solid_face_list::next(f))
            if (f->attr.get_class() == 0 &&
                f->classify_against_tree(f->attr.csg_operand() ? first->face_tree : w.second_tree))
                f->flood_class();
        if (w.second_tree) {
            if (first->face_tree)
                first->face_tree->insert(w.second_tree);
            else
                first->face_tree = w.second_tree;
            w.second_tree = nullptr;
        }
        return;
    }
    if (operation == 5 || operation == 6)
        for (g_face* f = first->faces.first; f; f = g_solid_face_list::next(f))
            f->attr.set_class(1);
    for (g_face* f = first->faces.first; f; f = g_solid_face_list::next(f))
        if (f->attr.get_class() == 0)
            f->attr.set_edge_classed(f->classify_by_edge_neighbours());
    for (g_face* f = first->faces.first; f; f = g_solid_face_list::next(f))
        if (f->attr.get_class() != 0)
            f->flood_class();
    int by_rooms = first->rooms.size() > 0 ? -1 : 0;  // -1: not looked at yet
    for (g_face* f = first->faces.first; f; f = g_solid_face_list::next(f)) {
        if (f->attr.get_class() != 0)
            continue;
        bool operand1 = f->attr.csg_operand();
        if (operand1 && by_rooms < 0)
            by_rooms = g_csg_has_roomless_faces(first) ? 0 : 1;
        g_solid_face_list* parked = operand1 && first->rooms.size() > 0 ? &g_csg_data.parked : nullptr;
        bool answered = operand1 && by_rooms == 1 ? f->classify_against_rooms(first)
                                                  : f->classify_against_faces(first, parked);
        if (answered)
            f->flood_class();
    }
    g_csg_close_kept_gaps(first, operation);
}

// Step 4: do other solid -----------------------------------------------------------------------------

void g_csg_copy_to_other(g_solid* first, g_solid* other, int second_operation, float* area_out)
{
    if (other)
        for (int i = 0; i < first->vertices.size(); i++)
            first->vertices.at(i)->copy = nullptr;
    if (area_out)
        *area_out = 0.0f;
    if (!other && !area_out)
        return;
    for (g_face* f = first->faces.first; f; f = g_solid_face_list::next(f)) {
        int r = g_face_rule(f, second_operation);
        if (r != 2 && r != 3)
            continue;
        if (other) {
            g_face* c = f->clone_into(other);
            if (c) {
                if (r == 3)
                    c->reverse();
                if (f->attr.csg_operand())
                    g_edit_apply_texture(c);
            }
        }
        if (area_out)
            *area_out += f->area();
    }
    if (other)
        for (int i = 0; i < first->vertices.size(); i++)
            first->vertices.at(i)->copy = nullptr;
}

// Steps 6 and 7 ------------------------------------------------------------------------------------------

void g_csg_remove_unused_vertices(g_solid* first)
{
    g_csg_forget_shared_vertices();
    int kept = 0;
    for (int i = 0; i < first->vertices.size(); i++) {
        g_vertex* v = first->vertices.at(i);
        if (v->faces.size() == 0) {
            first->selected_vertices.remove_value(v);
            g_vertex_free(v);
        } else {
            first->vertices.at(kept++) = v;
        }
    }
    first->vertices.resize(kept);
}

void g_csg_placeholder_pass(g_solid* first)
{
    // Surfaces of faces the operation deleted go, and with them pages nothing names.
    first->drop_unused_lightmap_surfaces();
    g_lightmap_release_unused_pages();
    if (g_csg_placeholder_lightmaps != 1)
        return;
    for (g_face* f = first->faces.first; f; f = g_solid_face_list::next(f)) {
        if (f->attr.lightmap_surface >= 0)
            continue;
        f->attr.lightmap_surface = -1;
        if (f->room)
            first->make_face_lightmap(f, 2.0f);
    }
}
