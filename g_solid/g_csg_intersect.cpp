// CSG face intersection: every pair of faces whose boxes touch is cut along the
// line where their planes meet; crossing points become vertices shared with the
// neighbours of the crossed edges so the mesh stays watertight.
#include "g_solid/g_csg_internal.h"
#include "g_solid/g_decal.h"
#include "g_solid/g_edit.h"
#include "g_solid/g_internal.h"

#include "qsdk/math/intersect.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

// How far off an edge along the cut a point of the cut may lie and still go into it.
constexpr float G_CSG_EDGE_REACH = 10.0f * G_EPSILON;

// The side of the pair that face f is (0 for a, 1 for b).
static int side_of(const g_csg_pair* pair, const g_face* f)
{
    return pair->a == f ? 0 : 1;
}

static void link_side(g_csg_pair* pair, int side)
{
    const g_face* f = side ? pair->b : pair->a;
    g_csg_pair*& head = g_csg_data.pairs_of[f];
    pair->face_prev[side] = nullptr;
    pair->face_next[side] = head;
    if (head)
        head->face_prev[side_of(head, f)] = pair;
    head = pair;
}

static void unlink_side(g_csg_pair* pair, int side)
{
    const g_face* f = side ? pair->b : pair->a;
    g_csg_pair* before = pair->face_prev[side];
    g_csg_pair* after = pair->face_next[side];
    if (before)
        before->face_next[side_of(before, f)] = after;
    else if (after)
        g_csg_data.pairs_of[f] = after;
    else
        g_csg_data.pairs_of.erase(f);
    if (after)
        after->face_prev[side_of(after, f)] = before;
    pair->face_prev[side] = pair->face_next[side] = nullptr;
}

void g_csg_index_pair(g_csg_pair* pair)
{
    link_side(pair, 0);
    link_side(pair, 1);
}

void g_csg_remove_pair(g_csg_pair* pair)
{
    unlink_side(pair, 0);
    unlink_side(pair, 1);
    pair->prev->next = pair->next;
    pair->next->prev = pair->prev;
    pair->next = pair->prev = nullptr;
    delete pair;
    g_csg_data.pair_count--;
}

int g_csg_record_index(const g_vertex* vertex, int count, g_cut_point* const* records)
{
    for (int i = 0; i < count; i++)
        if (records[i]->a == vertex)
            return i;
    return 0;
}

void g_csg_insert_edge_vertex_except(g_solid*, g_vertex* a, g_vertex* b, g_vertex* v, int operand)
{
    std::vector<g_face*> of_a(a->faces.data(), a->faces.data() + a->faces.size());
    std::vector<g_face*> of_b(b->faces.data(), b->faces.data() + b->faces.size());
    for (g_face* f : of_b)
        if (std::find(of_a.begin(), of_a.end(), f) != of_a.end() && (f->attr.csg_operand() ? 1 : 0) != operand)
            g_face_insert_edge_vertex(f, a, b, v);
}

// Pairs two faces again, the first solid's face first, as the cutting pairs them.
static void pair_again(g_face* x, g_face* y)
{
    const bool y_first = !y->attr.csg_operand();
    g_csg_append_pair(y_first ? y : x, y_first ? x : y);
}

// A face of a pair passed over because it met the other's plane at one point only (see
// g_csg_work::touches) is split: its pieces that reach the other face are paired with
// it again. Split on its own, the other face hands the record to its pieces.
static void repair_touches(g_face* face, g_face** pieces, int count)
{
    g_csg_work& w = g_csg_data;
    if (!w.cutting || w.touches.empty())
        return;
    std::vector<g_csg_work::touch> kept, again;
    for (const g_csg_work::touch& t : w.touches) {
        if (t.touching != face && t.other != face) {
            kept.push_back(t);
            continue;
        }
        bool touching = t.touching == face;
        g_face* partner = touching ? t.other : t.touching;
        for (int i = 0; i < count; i++) {
            g_face* piece = pieces[i];
            if (!piece || !g_csg_boxes_touch(piece->box_min, piece->box_max, partner->box_min, partner->box_max))
                continue;
            if (touching)
                again.push_back({ piece, partner });
            else
                kept.push_back({ partner, piece, t.on });
        }
    }
    w.touches = std::move(kept);
    for (const g_csg_work::touch& t : again)
        pair_again(t.touching, t.other);
}

// A face named by records of a pair passed over (the record's faces `one` and
// `other`) is split: its pieces that reach the other face take the record, in the
// face's place.
template <typename R>
static void hand_records_to_pieces(std::vector<R>* list, g_face* R::*one, g_face* R::*other, g_face* face,
                                   g_face** pieces, int count)
{
    std::vector<R> kept;
    for (const R& r : *list) {
        if (r.*one != face && r.*other != face) {
            kept.push_back(r);
            continue;
        }
        g_face* R::*side = r.*one == face ? one : other;
        g_face* partner = r.*one == face ? r.*other : r.*one;
        for (int i = 0; i < count; i++) {
            g_face* piece = pieces[i];
            if (!piece || !g_csg_boxes_touch(piece->box_min, piece->box_max, partner->box_min, partner->box_max))
                continue;
            kept.push_back(r);
            kept.back().*side = piece;
        }
    }
    *list = std::move(kept);
}

// A face of a pair passed over as crossing the other at a point (see
// g_csg_work::crossings), or of an imprint passed over (see g_csg_work::imprints), to
// be tried again, is split.
static void repair_crossings_and_imprints(g_face* face, g_face** pieces, int count)
{
    g_csg_work& w = g_csg_data;
    if (!w.cutting)
        return;
    using crossing = g_csg_work::crossing;
    using imprint = g_csg_work::imprint;
    hand_records_to_pieces(&w.crossings, &crossing::a, &crossing::b, face, pieces, count);
    for (std::vector<imprint>* list : { &w.imprints, &w.imprints_due })
        hand_records_to_pieces(list, &imprint::on, &imprint::across, face, pieces, count);
}

void g_csg_repair_pairs(g_face* face, g_face** pieces, int count)
{
    g_decal_reclip_face(face, pieces, count);
    repair_touches(face, pieces, count);
    repair_crossings_and_imprints(face, pieces, count);
    // Each pair of the face is handed to its pieces in its own place on the ring (the
    // new pairs go just before it), so the order they are taken in changes nothing.
    std::vector<g_csg_pair*> of_face;
    if (auto it = g_csg_data.pairs_of.find(face); it != g_csg_data.pairs_of.end())
        for (g_csg_pair* p = it->second; p; p = p->face_next[side_of(p, face)])
            of_face.push_back(p);
    for (g_csg_pair* p : of_face) {
        bool face_is_a = p->a == face;
        g_face* x = face_is_a ? p->b : p->a;
        bool used = false;
        for (int i = 0; i < count; i++) {
            g_face* piece = pieces[i];
            if (!piece || !g_csg_boxes_touch(piece->box_min, piece->box_max, x->box_min, x->box_max))
                continue;
            if (!used) {
                const int side = face_is_a ? 0 : 1;
                unlink_side(p, side);
                (face_is_a ? p->a : p->b) = piece;
                link_side(p, side);
                used = true;
            } else {
                g_csg_insert_pair(face_is_a ? piece : x, face_is_a ? x : piece, p);
            }
        }
        if (!used)
            g_csg_remove_pair(p);
    }
}

void g_csg_cleanup_faces(g_solid* solid, g_solid_face_list* list)
{
    // A face split in two goes; its pieces were appended to the solid's list: when that
    // is the list walked, they come later and are cleaned up in turn.
    auto replace_by_pieces = [&](g_face* f, g_face* a, g_face* b, g_face** next) {
        list->remove(f);
        solid->selected_faces.remove_value(f);
        g_face_delete(f);
        if (*next == nullptr && list == &solid->faces)
            *next = a ? a : b;
    };
    for (g_face* f = list->first; f;) {
        g_face* next = g_solid_face_list::next(f);
        g_face* a = nullptr;
        g_face* b = nullptr;
        // A face narrower than the tolerance in places (a sliver crossed by cuts too
        // short to split it) keeps a neck there: its boundary runs out along one edge
        // and back along the other. Split at the neck, the loop with no width goes.
        if (f->split_at_neck(solid, &a, &b)) {
            replace_by_pieces(f, a, b, &next);
        } else if (f->corner_count() < 17) {
            if ((f->attr.flags & G_FACE_HAS_FACE_DECALS) && (f->attr.flags & G_FACE_DECAL_REFIT)) {
                f->attr.flags &= ~G_FACE_DECAL_REFIT;
                // New corners shifted the ring: the face decals' coordinates follow it.
                g_decal_update_face_uvs(solid, f);
            }
        } else if (a = nullptr, b = nullptr; f->split_at_flat_run(solid, &a, &b)) {
            replace_by_pieces(f, a, b, &next);
        }
        f = next;
    }
}

static void add_distinct(std::vector<plane>* planes, const plane& p)
{
    for (const plane& q : *planes)
        if (g_same_plane_exactly(p, q))
            return;
    planes->push_back(p);
}

// The most splits m distinct planes make in a convex face. Exactly, the lines where
// they meet its plane divide it into at most 1 + m + m(m - 1)/2 regions. But a plane
// parts corners only beyond the tolerance, and a chord may run anywhere within the
// band between its two offsets by it: each plane is held to the two lines that bound
// its band, and 2m lines make at most 1 + 2m + m(2m - 1) regions, m(2m + 1) splits.
static int64_t most_splits(int64_t m)
{
    return m * (2 * m + 1);
}

// The bounds of the cutting. A piece is never cut again by a plane that cut it out of
// its root (the face there when the cutting started; see g_csg_cut_out_by), so the
// pieces of a root are regions of the lines where the planes of its partners meet it:
// a root whose pairs bring k distinct planes is split at most s = most_splits(k)
// times, and each root is held to that count for the planes that did split it (past
// it, its pieces are not those of planes cutting a convex face, and the cutting
// stops). A cut takes one pair off the ring and only splits add pairs: the pieces of a
// split piece take over its pairs, each after the first adding one for each, and
// those are with live pieces of the root's partners, at most 1 + s_g of partner g. So
// at most P + sum over the pairs (f, g) of s_f(1 + s_g) + s_g(1 + s_f) pairs are ever
// cut, P the pairs at the start.
void g_csg_cut_bounds(int64_t* splits, int64_t* cuts)
{
    g_csg_pair* ring = &g_csg_data.ring;
    std::unordered_map<const g_face*, std::vector<plane>> partner_planes;
    int64_t pairs = 0;
    for (g_csg_pair* p = ring->next; p != ring; p = p->next) {
        add_distinct(&partner_planes[p->a], p->b->pl);
        add_distinct(&partner_planes[p->b], p->a->pl);
        pairs++;
    }
    std::unordered_map<const g_face*, int64_t> most;
    *splits = 0;
    for (const auto& [face, planes] : partner_planes) {
        int64_t s = most_splits(static_cast<int64_t>(planes.size()));
        most[face] = s;
        *splits += s;
    }
    *cuts = pairs;
    for (g_csg_pair* p = ring->next; p != ring; p = p->next)
        *cuts += most[p->a] * (1 + most[p->b]) + most[p->b] * (1 + most[p->a]);
}

bool g_csg_cut_out_by(const g_face* f, const plane& p)
{
    if (!g_csg_data.cutting)
        return false;
    auto it = g_csg_data.lineages.find(f);
    if (it == g_csg_data.lineages.end())
        return false;
    for (const plane& q : it->second.planes)
        if (g_same_plane_exactly(p, q))
            return true;
    return false;
}

bool g_csg_record_split(const g_face* f, g_face* const* pieces, int count, const plane& p)
{
    g_csg_work& w = g_csg_data;
    if (!w.cutting)
        return true;
    g_csg_work::lineage from;
    if (auto it = w.lineages.find(f); it != w.lineages.end()) {
        from = std::move(it->second);
        w.lineages.erase(it);
    } else {
        from.root = f;
    }
    from.planes.push_back(p);
    for (int i = 0; i < count; i++)
        if (pieces[i])
            w.lineages[pieces[i]] = from;
    g_csg_work::root_splits& r = w.roots[from.root];
    r.splits++;
    add_distinct(&r.planes, p);
    return r.splits <= most_splits(static_cast<int64_t>(r.planes.size()));
}

// The corners of the face that lie on the plane, and whether two of them are joined by
// one of its edges.
static int corners_on_plane(const g_face* f, const plane& p, bool* along_edge)
{
    int on = 0;
    *along_edge = false;
    g_for_each_corner(f, [&](g_face_vertex* c) {
        if (g_classify_point(p, c->vertex->position) != 2)
            return;
        on++;
        *along_edge = *along_edge || (g_classify_point(p, c->next->vertex->position) == 2 &&
                                      (c->next->vertex->position - c->vertex->position).length_squared() >
                                          G_EPSILON * G_EPSILON);
    });
    return on;
}

// The records of `list` (pairs passed over, of the faces `one` and `other`) that
// `ready` takes come off the list and are paired again; false when none was.
template <typename R, typename Ready>
static bool pair_again_where(std::vector<R>* list, g_face* R::*one, g_face* R::*other, Ready ready)
{
    std::vector<R> kept, again;
    for (const R& r : *list)
        (ready(r) ? again : kept).push_back(r);
    *list = std::move(kept);
    for (const R& r : again)
        pair_again(r.*one, r.*other);
    return !again.empty();
}

// A face passed over because it met the other's plane at one point (see
// g_csg_work::touches) may have been given corners on that plane since, put into its
// edges by the cutting of its neighbours, without being split itself: a plate's
// bottom whose back edge runs into a wall at a twentieth of a degree, given a corner
// where the plate's back is cut, lies on the wall's plane from that corner to the
// bottom's end. Where it now meets the plane along an edge, by more corners than when
// it was passed over, it is paired with the other face again, so that the other face
// is cut along it. False when none was.
static bool pair_touches_again()
{
    using touch = g_csg_work::touch;
    return pair_again_where(&g_csg_data.touches, &touch::touching, &touch::other, [](const touch& t) {
        bool along = false;
        int on = corners_on_plane(t.touching, t.other->pl, &along);
        return along && on > t.on;
    });
}

// The vertices that both faces have as corners and that lie within the tolerance of
// both planes.
static int corners_on_both(const g_face* a, const g_face* b)
{
    int shared = 0;
    g_for_each_corner(a, [&](g_face_vertex* c) {
        const vector& p = c->vertex->position;
        if (b->uses_vertex(c->vertex) && g_classify_point(a->pl, p) == 2 && g_classify_point(b->pl, p) == 2)
            shared++;
    });
    return shared;
}

// A pair passed over as crossing at a point (see g_csg_work::crossings) whose faces
// both have, as corners, two or more vertices lying on both planes, more than they
// had then, is paired again: the two meet along the stretch between those vertices,
// which the cuts of their neighbours put into both where an edge of each nearly meets
// an edge of the other, and are cut along it. A cone dug, carved 0.0005 away turned
// 149 degrees and dug again at the first place: two edges of the carving leaving its
// apex each nearly meet an edge of the dig 0.0005 below its apex, and between them a
// side of each crosses the other's plane along a chord 0.0002 long, the two chords
// 0.00012 apart along the line by the rounding of the edges' crossings. Passed over,
// the carving's side went whole with its tip outside the dig and the dig's stayed
// whole with its tip outside the carving, both open round the hinge between the two
// vertices. False when none was paired again.
static bool pair_crossings_again()
{
    using crossing = g_csg_work::crossing;
    return pair_again_where(&g_csg_data.crossings, &crossing::a, &crossing::b, [](const crossing& r) {
        const int shared = corners_on_both(r.a, r.b);
        return shared >= 2 && shared > r.shared;
    });
}

using g_csg_edge_list = std::vector<std::pair<vector, vector>>;

static void imprint_edge_list(g_solid* solid, const g_csg_edge_list& edges, const plane& on_pl, g_face* across,
                              std::vector<g_face*>* made, bool whole_lines, g_face* on);
static bool ends_on_plane_beyond(const g_face* f, const g_vertex* u, const g_vertex* v, const plane& p);
static int ends_clear_of(const g_face* f, const g_vertex* u, const g_vertex* v);

// Imprints passed over (see g_csg_work::imprints) where later cuts have trimmed the
// other face back to both ends of an edge of the face lying on it, which now runs from
// one of its corners to another not beside it: it is cut along that edge, and its piece
// over the face lying on it goes with that face (a cone carved, carved 0.045 away
// turned 22 degrees and dug there turned 0.37 degrees: by the apex a side of the first
// carving cut the second's side in two, one piece lying on the dig's side at every
// corner; the dig's side, trimmed back to the ends of the edge between the pieces only
// after the two were paired, kept one piece over both and stayed, while the piece
// lying on it went, and it stood open on three edges). Not where the two planes lie
// apart over their pieces (a slab a tolerance thick): the classing judges each piece
// by the planes' sides, and a cut there only parts pieces of one surface (a cone carved
// across the front wall, dug 0.035 away turned 0.22 degrees and carved back: a piece
// of the carving then stood with solid in front). False when no face was cut; stops
// taking records once the splits pass `split_bound`. A record of two faces on one plane
// takes only edges where the faces beyond end on it, whose ends are each a corner of
// the other face or lie well outside it (see g_csg_intersect_faces): a sphere carved,
// carved 0.03 away, dug there turned 0.35 degrees, and carved and dug at its first
// centre turned 0.4 degrees, where one end of such an edge of the last carving's band
// piece lay inside the last dig's band face when the two were paired and became its
// corner only later; not cut along the edge, the face went whole with the piece, and a
// triangle 15 long and 0.12 wide beyond the edge stood open.
static bool imprint_trimmed_faces(g_solid* solid, int64_t split_bound)
{
    g_csg_work& w = g_csg_data;
    const int64_t splits = w.splits;
    // A split hands the records of the face split to its pieces on both lists.
    w.imprints_due = std::move(w.imprints);
    w.imprints.clear();
    while (!w.imprints_due.empty() && w.splits <= split_bound && !w.beyond) {
        const g_csg_work::imprint r = w.imprints_due.back();
        w.imprints_due.pop_back();
        if (g_parallel_planes_apart(r.on, r.across))
            continue;
        g_csg_edge_list edges;
        g_for_each_corner(r.on, [&](g_face_vertex* c) {
            const g_face_vertex* u = r.across->find_corner(c->vertex);
            const g_face_vertex* v = r.across->find_corner(c->next->vertex);
            if (r.ending ? ends_clear_of(r.across, c->vertex, c->next->vertex) == 1 &&
                               ends_on_plane_beyond(r.on, c->vertex, c->next->vertex, r.across->pl)
                         : u && v && u->next != v && v->next != u)
                edges.push_back({ c->vertex->position, c->next->vertex->position });
        });
        if (!edges.empty())
            imprint_edge_list(solid, edges, r.on->pl, r.across, nullptr, false, r.on);
    }
    return w.splits > splits;
}

void g_csg_intersect_pairs(g_solid* solid, uint8_t keep, int operand)
{
    g_csg_work& w = g_csg_data;
    g_csg_pair* ring = &w.ring;
    int64_t split_bound = 0, cut_bound = 0;
    g_csg_cut_bounds(&split_bound, &cut_bound);
    if (w.cut_bound_override > 0)
        cut_bound = split_bound = w.cut_bound_override;
    w.splits = 0;
    w.touches.clear();
    w.crossings.clear();
    w.imprints.clear();
    w.imprints_due.clear();
    w.lineages.clear();
    w.own_side.clear();
    w.roots.clear();
    w.beyond = false;
    w.cutting = true;
    int64_t cuts = 0;
    bool stopped = false;
    // Past a bound the pieces are no longer those of planes cutting convex faces: the
    // geometry is not decided, and the operation's result is not kept.
    auto past_bound = [&]() {
        if (cuts < cut_bound && w.splits <= split_bound && !w.beyond)
            return false;
        g_csg_clear_pairs();
        g_csg_state.undecided = true;
        g_csg_counters.undecided++;
        return true;
    };
    for (;;) {
        while (ring->prev != ring) {
            if ((stopped = past_bound()))
                break;
            g_csg_pair* p = ring->prev;
            g_face* a = p->a;
            g_face* b = p->b;
            g_csg_remove_pair(p);
            g_csg_intersect_faces(solid, a, b, keep, operand);
            cuts++;
        }
        if (stopped)
            break;
        const bool touches_again = pair_touches_again();
        const bool crossings_again = pair_crossings_again();
        const bool imprinted = imprint_trimmed_faces(solid, split_bound);
        // The cuts along passed-over edges count towards the bound as well, pairs or none.
        if ((!imprinted && !touches_again && !crossings_again) || (stopped = past_bound()))
            break;
    }
    // The root split most often (of those, the one with the least bound).
    int64_t face_splits = 0, face_bound = 0;
    for (const auto& [root, r] : w.roots) {
        int64_t bound = most_splits(static_cast<int64_t>(r.planes.size()));
        if (r.splits > face_splits || (r.splits == face_splits && bound < face_bound))
            face_splits = r.splits, face_bound = bound;
    }
    g_csg_counters.cuts = cuts;
    g_csg_counters.cut_bound = cut_bound;
    g_csg_counters.splits = w.splits;
    g_csg_counters.split_bound = split_bound;
    g_csg_counters.face_splits = face_splits;
    g_csg_counters.face_split_bound = face_bound;
    if (cut_bound > 0)
        g_csg_counters.bound_share_peak = std::max(
            { g_csg_counters.bound_share_peak, static_cast<double>(cuts) / static_cast<double>(cut_bound),
              static_cast<double>(w.splits) / static_cast<double>(std::max<int64_t>(split_bound, 1)) });
    w.pair_count = 0;
    w.pairs_of.clear();
    w.cutting = false;
    w.touches.clear();
    w.crossings.clear();
    w.imprints.clear();
    w.imprints_due.clear();
    w.lineages.clear();
    w.own_side.clear();
    w.roots.clear();
    g_csg_cleanup_faces(solid, &solid->faces);
    g_csg_cleanup_faces(solid, &w.parked);
}

// Whether face f, which touches the other plane without crossing it, does so along an
// edge whose neighbour across that edge (a face of the same operand) lies on f's side
// too: a ridge of its solid resting on the plane (a sphere's ring on a wall, a wedge's
// sharp edge), which meets the plane along the edge only. Split along the whole line
// where the two rounded planes meet, the face of the plane would keep a strip between
// the nearly parallel lines of the ridge's two faces, which later cuts cross at
// points a tolerance apart.
static bool rests_on_ridge(const g_face* f, const plane& other)
{
    int on = 0, side = 0;
    const g_vertex* u = nullptr;
    const g_vertex* w = nullptr;
    g_for_each_corner(f, [&](g_face_vertex* c) {
        int k = g_classify_point(other, c->vertex->position);
        if (k != 2) {
            side = k;
            return;
        }
        on++;
        if (g_classify_point(other, c->next->vertex->position) == 2)
            u = c->vertex, w = c->next->vertex;
    });
    if (on != 2 || !u || side == 0)
        return false;
    const g_face* across = nullptr;
    for (int i = 0; i < u->faces.size(); i++) {
        const g_face* g = u->faces.at(i);
        if (g != f && g->attr.csg_operand() == f->attr.csg_operand() && g->uses_vertex(w))
            across = g;
    }
    if (!across)
        return false;
    // A face of the ridge nearly parallel to the plane meets it along a line further
    // from the edge than the tolerance it lies off the plane: the two lie along each
    // other over a strip (a plate turned by a hair, its corner edge on a wall), which
    // is real and must be cut out.
    for (const g_face* g : { f, across }) {
        double sine = static_cast<double>(g->pl.normal.cross(other.normal).length());
        double off =
            std::max(std::fabs(g_plane_distance(other, u->position)), std::fabs(g_plane_distance(other, w->position)));
        if (off > static_cast<double>(G_CSG_EDGE_REACH) * sine)
            return false;
        // Nor is a face that lies within the tolerance of the plane over a band wider
        // than the reach beyond the edge (a plate's side turned by a hair against a
        // wall, its end on the wall): it lies along the plane there, and the face of
        // the plane is cut along its end.
        if (static_cast<double>(G_EPSILON) - off > static_cast<double>(G_CSG_EDGE_REACH) * sine)
            return false;
    }
    bool beside = false;
    bool crosses = false;
    g_for_each_corner(across, [&](g_face_vertex* c) {
        int k = g_classify_point(other, c->vertex->position);
        beside = beside || k == side;
        crosses = crosses || (k != 2 && k != side);
    });
    return beside && !crosses;
}

// Whether an edge of the face lies within the tolerance of the plane over a stretch
// that reaches, along the line, into [lo, hi].
static bool stretch_on_plane_reaches(const g_face* f, const plane& p, const ray& line, float lo, float hi)
{
    bool reaches = false;
    g_for_each_corner(f, [&](g_face_vertex* c) {
        const vector& p0 = c->vertex->position;
        const vector& p1 = c->next->vertex->position;
        double d0 = g_plane_distance(p, p0), d1 = g_plane_distance(p, p1);
        const double eps = static_cast<double>(G_EPSILON);
        // The part of the edge, from s0 to s1 along it, within the band.
        double s0 = 0.0, s1 = 1.0;
        if (d0 == d1) {
            if (std::fabs(d0) > eps)
                return;
        } else {
            double a0 = (eps - d0) / (d1 - d0), a1 = (-eps - d0) / (d1 - d0);
            s0 = std::max(0.0, std::min(a0, a1));
            s1 = std::min(1.0, std::max(a0, a1));
            if (s0 > s1)
                return;
        }
        double t0 = (p0 - line.origin).dot(line.direction), t1 = (p1 - line.origin).dot(line.direction);
        double u0 = t0 + (t1 - t0) * s0, u1 = t0 + (t1 - t0) * s1;
        if (std::min(u0, u1) <= hi && std::max(u0, u1) >= lo)
            reaches = true;
    });
    return reaches;
}

// The line where the planes of two faces meet when they lie within 0.006 degrees of
// each other, which the single-precision meeting of planes takes for parallel: a
// plate turned by a hair against a wall still passes through the wall's plane, its
// face a few tolerances behind it at one end and in front of it at the other, and the
// two faces must be cut where they cross. Worked out in double precision from the
// planes as they are stored, and put through the projection of a corner of the first
// face, so that the parameters along it stay small.
static bool meeting_line_of_near_planes(const g_face* a, const g_face* b, ray* line)
{
    const vector& na = a->pl.normal;
    const vector& nb = b->pl.normal;
    double n1[3] = { na.x, na.y, na.z }, n2[3] = { nb.x, nb.y, nb.z };
    auto cross = [](const double* x, const double* y, double* out) {
        out[0] = x[1] * y[2] - x[2] * y[1];
        out[1] = x[2] * y[0] - x[0] * y[2];
        out[2] = x[0] * y[1] - x[1] * y[0];
    };
    double u[3];
    cross(n1, n2, u);
    double uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    // Nearer parallel than 1e-5 radians (0.0006 degrees), the planes are one plane
    // given twice in single precision (a face of one brush and a face of another
    // at headings a right angle apart): the line where they cross would be placed
    // along them by their rounding, and a face that passes the other's plane by a
    // tolerance or two cut along it.
    if (!(uu > 1e-10) || !a->first_corner)
        return false;
    // n1.p = h1 and n2.p = h2 at p = (h1 (n2 x u) + h2 (u x n1)) / u.u.
    double h1 = -static_cast<double>(a->pl.d), h2 = -static_cast<double>(b->pl.d);
    double n2u[3], un1[3], p[3];
    cross(n2, u, n2u);
    cross(u, n1, un1);
    double len = std::sqrt(uu);
    double dir[3] = { u[0] / len, u[1] / len, u[2] / len };
    for (int k = 0; k < 3; k++)
        p[k] = (h1 * n2u[k] + h2 * un1[k]) / uu;
    const vector& c = a->first_corner->vertex->position;
    double along = (c.x - p[0]) * dir[0] + (c.y - p[1]) * dir[1] + (c.z - p[2]) * dir[2];
    line->origin = vector(static_cast<float>(p[0] + dir[0] * along), static_cast<float>(p[1] + dir[1] * along),
                          static_cast<float>(p[2] + dir[2] * along));
    line->direction = vector(static_cast<float>(dir[0]), static_cast<float>(dir[1]), static_cast<float>(dir[2]));
    return true;
}

// Whether point p lies on the edge from a to b, between its ends: within the tolerance
// of it, or, where the edge is the meeting of two faces that are not coplanar, within
// the tolerance of both their planes (as the cutting classifies points) and within the
// reach of the edge. With `seams`, also where the two faces lie on one plane facing one
// way (the edge a seam within it, left by an earlier cut), within the tolerance of that
// plane and twice the tolerance of the edge: put into the edge, the point bends it
// within the plane, and both faces stay flat (a sphere carved, dug back turned 0.06
// degrees, dug and carved 0.045 away and dug again at its first place: the last
// digging's ring edge, a seam of its cap, crossed a face of the carving 0.00013 from a
// vertex of the level where the level's ring edge had crossed it, on the cap's plane,
// and the needle between, 1.6 long, stood open). Two edges that nearly meet cross each
// other's faces at points a few tolerances apart where they meet those planes at a
// small angle, and each such point lies on both edges by the planes that make them. Not
// a corner of either face along the edge: put into the edge, it would join the face to
// itself, and the face across it would take the corner while the face that has it kept
// the edge whole (a sphere's face bent back on itself at a wall, its corner 0.0003 off
// the edge beside it, left a sliver open there). Nor a point within the tolerance of
// another edge leaving either end: it lies on that edge, and near a vertex where many
// faces meet (an apex), every point a few tolerances from it lies on the planes of the
// faces along each of its edges (cones at one apex turned 3 degrees apart: one crossing
// went into two edges leaving the apex, and the faces around it stayed open).
static bool lies_on_edge(const g_vertex* a, const g_vertex* b, const g_vertex* v, bool seams)
{
    const vector& p = v->position;
    const vector& p0 = a->position;
    const vector& p1 = b->position;
    vector d = p1 - p0;
    float t = (p - p0).dot(d);
    if (!(t > 0.0f && t < d.dot(d)))
        return false;
    float off = point_line_distance(p0, p1, p);
    if (off <= G_EPSILON)
        return true;
    if (off > G_CSG_EDGE_REACH)
        return false;
    const g_face* along[2] = { nullptr, nullptr };
    int faces = 0;
    for (int q = 0; q < a->faces.size(); q++) {
        const g_face* g = a->faces.at(q);
        if (!g->uses_vertex(b))
            continue;
        if (faces < 2)
            along[faces] = g;
        faces++;
        if (g_classify_point(g->pl, p) != 2 || g->uses_vertex(v))
            return false;
    }
    if (faces != 2 || (g_faces_parallel(along[0], along[1]) &&
                       (!seams || along[0]->pl.normal.dot(along[1]->pl.normal) <= 0.0f || off > 2.0f * G_EPSILON)))
        return false;
    for (const g_vertex* end : { a, b })
        for (int q = 0; q < end->faces.size(); q++) {
            const g_face_vertex* c = end->faces.at(q)->find_corner(end);
            if (!c)
                continue;
            for (const g_vertex* w : { c->prev->vertex, c->next->vertex }) {
                if (w == a || w == b)
                    continue;
                vector e = w->position - end->position;
                float s = (p - end->position).dot(e);
                if (s > 0.0f && s < e.dot(e) && point_line_distance(end->position, w->position, p) <= G_EPSILON)
                    return false;
            }
        }
    return true;
}

// A vertex that a face has between a and b, next to both, within the reach of the
// edge's line and between its ends, lying on the plane; null when none does.
static g_vertex* bend_of_edge_on(const g_vertex* a, const g_vertex* b, const plane& p)
{
    const vector d = b->position - a->position;
    for (int q = 0; q < a->faces.size(); q++) {
        const g_face_vertex* c = a->faces.at(q)->find_corner(a);
        if (!c)
            continue;
        for (const g_face_vertex* w : { c->next, c->prev }) {
            const g_face_vertex* beyond = w == c->next ? w->next : w->prev;
            if (beyond->vertex != b || w->vertex == b)
                continue;
            const vector& x = w->vertex->position;
            float t = (x - a->position).dot(d);
            if (t > 0.0f && t < d.dot(d) && point_line_distance(a->position, b->position, x) <= G_CSG_EDGE_REACH &&
                std::fabs(g_plane_distance(p, x)) <= G_EPSILON)
                return w->vertex;
        }
    }
    return nullptr;
}

// Calls fn with each face other than f that runs the edge from u to v, while fn answers
// true; false where it stopped.
template <typename Fn>
static bool each_face_along(const g_face* f, const g_vertex* u, const g_vertex* v, Fn fn)
{
    for (int q = 0; q < u->faces.size(); q++) {
        const g_face* g = u->faces.at(q);
        if (g != f && g->uses_vertex(v) && !fn(g))
            return false;
    }
    return true;
}

// Whether the faces other than f along the edge from u to v all end on the plane there,
// at least one of them leaving it by more than the tolerance and none crossing it.
static bool ends_on_plane_beyond(const g_face* f, const g_vertex* u, const g_vertex* v, const plane& p)
{
    bool leaves = false;
    const bool none_crosses = each_face_along(f, u, v, [&](const g_face* g) {
        bool front = false, behind = false;
        g_for_each_corner(g, [&](g_face_vertex* c) {
            const int side = g_classify_point(p, c->vertex->position);
            front = front || side == 1;
            behind = behind || side == 3;
        });
        leaves = leaves || front || behind;
        return !(front && behind);
    });
    return none_crosses && leaves;
}

// Whether the edge from u to v of face f is the thin edge of a sliver lying on the
// plane: every other face along it lies within the tolerance of the plane at every
// corner, and one of them faces away from f, folded back over it.
static bool folds_back_on_plane(const g_face* f, const g_vertex* u, const g_vertex* v, const plane& p)
{
    bool folds = false;
    const bool all_on = each_face_along(f, u, v, [&](const g_face* g) {
        folds = folds || g->pl.normal.dot(f->pl.normal) < 0.0f;
        return g_face_lies_on_plane(g, p);
    });
    return all_on && folds;
}

// How two faces, one of the level and one of the brush, lie in the result of a carve
// or a dig (a carve keeps the brush's faces turned round, a dig as they are): 1 facing
// each other, 2 facing the same way, 0 for other operations or two faces of one solid.
static int facing_in_result(const g_face* a, const g_face* b)
{
    const int op = g_csg_state.operation & 7;
    if ((op != 1 && op != 3) || a->attr.csg_operand() == b->attr.csg_operand())
        return 0;
    const bool same = a->pl.normal.dot(b->pl.normal) > 0.0f;
    return (op == 1) == same ? 1 : 2;
}

static bool face_each_other(const g_face* a, const g_face* b)
{
    return facing_in_result(a, b) == 1;
}

static bool face_same_way(const g_face* a, const g_face* b)
{
    return facing_in_result(a, b) == 2;
}

static g_csg_edge_list edges_of(const g_face* f)
{
    g_csg_edge_list edges;
    g_for_each_corner(f, [&](g_face_vertex* c) { edges.push_back({ c->vertex->position, c->next->vertex->position }); });
    return edges;
}

// Cuts face `across` (and its pieces in turn) along the line of each edge in the list,
// each cut by the plane through the edge square to plane `on_pl`; the pieces no edge
// cuts go into `made`. Unless `whole_lines`, only along edges that run right across
// the face and on past it; one ending inside the face is recorded as passed over when
// `on`, the face of the edges, is given (see g_csg_work::imprints).
static void imprint_edge_list(g_solid* solid, const g_csg_edge_list& edges, const plane& on_pl, g_face* across,
                              std::vector<g_face*>* made = nullptr, bool whole_lines = false,
                              g_face* on = nullptr);

// Face `on` lies within the tolerance of the plane of face `across` at every corner,
// while `across` is turned from it by a hair and leaves its plane further off (a plate
// turned a sixth of a degree against a wall, its end on the wall, and the strip of the
// wall between its end and a shelf's end there, no wider than the band over which the
// plate's back lies within the tolerance of the wall). Over `on` the two are one
// surface with no depth between, and go together. But `across` runs on past an edge
// of `on` inside that band, where nothing cuts it (the planes that cut `on` there
// cross `across` beside it, or not at all): kept whole, it stays over the strip and
// the strip goes, or the strip stays and lies on it. So it is cut along each edge of
// `on` that runs across it: its piece over `on` goes with `on`, and the rest meets the
// faces beyond that edge. The cut's new corners go into the edges it crosses, in every
// face along them; the faces beside (the plate's top and bottom) then lie on the wall
// along an edge over the strip, and are paired with it again to cut it in turn.
static void imprint_edges(g_solid* solid, g_face* on, g_face* across)
{
    if (!g_faces_parallel(on, across) || !on->first_corner)
        return;
    imprint_edge_list(solid, edges_of(on), on->pl, across, nullptr, false, on);
}

// Puts the two pieces of face f in its place: the split counted and recorded as made
// by plane p (an operation that passes its bound is marked), f's pairs moved onto them.
static void put_pieces_in_place(g_solid* solid, g_face* f, g_face** pieces, const plane& p)
{
    g_csg_data.splits++;
    if (!g_csg_record_split(f, pieces, 2, p))
        g_csg_data.beyond = true;
    g_csg_repair_pairs(f, pieces, 2);
    solid->delete_face(f, false);
}

// Records that face `across` was not cut along an edge of face `on` ending inside it
// (with `ending`, an edge where the faces beyond end on the plane both lie on).
static void pass_over_imprint(g_face* on, g_face* across, bool ending = false)
{
    g_csg_work& w = g_csg_data;
    if (!w.cutting)
        return;
    for (const g_csg_work::imprint& r : w.imprints)
        if (r.on == on && r.across == across && r.ending == ending)
            return;
    w.imprints.push_back({ on, across, ending });
}

// A new piece of a cut is set aside from the room's flooding and classed afresh.
static void set_aside(g_face* piece)
{
    piece->attr.set_flood_excluded(true);
    piece->attr.set_class(0);
}

// Whether face f has corners at both p0 and p1 with one corner between them that lies
// within the reach of an edge of the segment from p0 to p1: f runs along that edge
// already, bent where an earlier cut crossed it, and cut along it, it would only part
// the sliver between the edge and the bend (a sphere across a wall carved, dug 0.05
// away turned 0.2 degrees, and carved and dug back at its first centre turned 0.24
// degrees: the last dig's pole triangle, bent 0.0002 from the carving's corner by the
// pole, was cut along the carving's edge from that corner and kept a needle 14 long).
static bool runs_along_bent(const g_face* f, const vector& p0, const vector& p1)
{
    const g_face_vertex* c0 = nullptr;
    const g_face_vertex* c1 = nullptr;
    g_for_each_corner(f, [&](g_face_vertex* c) {
        if ((c->vertex->position - p0).length_squared() == 0.0f)
            c0 = c;
        else if ((c->vertex->position - p1).length_squared() == 0.0f)
            c1 = c;
    });
    if (!c0 || !c1)
        return false;
    for (const g_face_vertex* w : { c0->next, c0->prev }) {
        const g_face_vertex* beyond = w == c0->next ? w->next : w->prev;
        if (beyond != c1 || w == c1)
            continue;
        vector closest;
        intersect_closest_point_on_segment(w->vertex->position, p0, p1, &closest);
        if ((w->vertex->position - closest).length() <= G_CSG_EDGE_REACH)
            return true;
    }
    return false;
}

static void imprint_edge_list(g_solid* solid, const g_csg_edge_list& edges, const plane& on_pl, g_face* across,
                              std::vector<g_face*>* made, bool whole_lines, g_face* on)
{
    std::vector<g_face*> work{ across };
    while (!work.empty()) {
        g_face* f = work.back();
        work.pop_back();
        bool split = false;
        for (const auto& [p0, p1] : edges) {
            vector along = p1 - p0;
            vector n = along.cross(on_pl.normal);
            float length = n.length();
            if (!(length > 0.0f) || along.length() <= G_EPSILON)
                continue;
            plane cutter(n * (1.0f / length), p0);
            if (g_csg_cut_out_by(f, cutter) || runs_along_bent(f, p0, p1))
                continue;
            ray line;
            if (!intersect_plane_plane(f->pl, cutter, &line))
                continue;
            std::vector<g_cut_point> records(static_cast<size_t>(f->corner_count()) + 1);
            int n_records = 0, first = 0, last = 0;
            if (f->cut_points(cutter, line, records.data(), &n_records, static_cast<int>(records.size()), &first,
                              &last) != 3)
                continue;
            // Only where the edge runs right across the face, on past it or ending with
            // its chord at both ends (the strip runs past the plate; a carving's side
            // piece as tall as the piece of a dig's side over it, which runs on beside
            // it): an edge that ends inside the face bounds a face that is the same
            // surface as this one there (a brush placed again a hair from its earlier
            // place), which the classing sorts out as it is.
            float t0 = (p0 - line.origin).dot(line.direction), t1 = (p1 - line.origin).dot(line.direction);
            float e0 = std::min(t0, t1), e1 = std::max(t0, t1);
            float c0 = records[static_cast<size_t>(first)].parameter, c1 = records[static_cast<size_t>(last)].parameter;
            if (!whole_lines && (e0 > c0 + G_EPSILON || e1 < c1 - G_EPSILON)) {
                if (on)
                    pass_over_imprint(on, f);
                continue;
            }
            for (int i = 0; i < n_records; i++) {
                g_cut_point& r = records[static_cast<size_t>(i)];
                if (!r.b)
                    continue;
                g_vertex* v = g_csg_vertex_at(solid, r.point);
                if (!v)
                    return;
                solid->insert_edge_vertex(r.a, r.b, v);
                g_vertex* old_a = r.a;
                g_vertex* old_b = r.b;
                for (int k = 0; k < n_records; k++) {
                    g_cut_point& q = records[static_cast<size_t>(k)];
                    if (q.b && ((q.a == old_a && q.b == old_b) || (q.a == old_b && q.b == old_a)))
                        q.a = v, q.b = nullptr;
                }
            }
            g_cut_point ends[2] = { records[static_cast<size_t>(first)], records[static_cast<size_t>(last)] };
            g_face* pieces[2] = { nullptr, nullptr };
            if (ends[0].a == ends[1].a || !f->split_between(solid, 0, 1, ends, &pieces[0], &pieces[1]))
                continue;
            put_pieces_in_place(solid, f, pieces, cutter);
            for (g_face* piece : pieces)
                if (piece) {
                    set_aside(piece);
                    work.push_back(piece);
                }
            split = true;
            break;
        }
        if (!split && made)
            made->push_back(f);
    }
}

// Whether the ring of face f, seen along its plane's normal, has two edges that are not
// neighbours crossing each other.
static bool ring_crosses_itself(const g_face* f)
{
    std::vector<const vector*> ring;
    g_for_each_corner(f, [&](const g_face_vertex* c) { ring.push_back(&c->vertex->position); });
    const size_t n = ring.size();
    if (n < 4)
        return false;
    int major, ax, bx;
    f->pl.normal.get_projection_axes(&major, &ax, &bx);
    auto side = [&](const vector& p, const vector& q, const vector& r) {
        double o = (static_cast<double>(q[ax]) - p[ax]) * (static_cast<double>(r[bx]) - p[bx]) -
                   (static_cast<double>(q[bx]) - p[bx]) * (static_cast<double>(r[ax]) - p[ax]);
        return o > 0.0 ? 1 : o < 0.0 ? -1 : 0;
    };
    for (size_t e = 0; e < n; e++)
        for (size_t g = e + 2; g < n; g++) {
            if (e == 0 && g == n - 1)
                continue;
            const vector &p0 = *ring[e], &p1 = *ring[(e + 1) % n], &q0 = *ring[g], &q1 = *ring[(g + 1) % n];
            if (side(p0, p1, q0) * side(p0, p1, q1) < 0 && side(q0, q1, p0) * side(q0, q1, p1) < 0)
                return true;
        }
    return false;
}

// How far point p, seen along the normal of face f, lies outside the ring of its
// corners (0 inside it).
static double outside_ring(const g_face* f, const vector& p)
{
    int major, ax, bx;
    f->pl.normal.get_projection_axes(&major, &ax, &bx);
    bool inside = false;
    double nearest = HUGE_VAL;
    g_for_each_corner(f, [&](const g_face_vertex* c) {
        const vector& q0 = c->vertex->position;
        const vector& q1 = c->next->vertex->position;
        if ((q0[bx] > p[bx]) != (q1[bx] > p[bx])) {
            double x = static_cast<double>(q0[ax]) + (static_cast<double>(p[bx]) - q0[bx]) *
                                                         (static_cast<double>(q1[ax]) - q0[ax]) /
                                                         (static_cast<double>(q1[bx]) - q0[bx]);
            if (static_cast<double>(p[ax]) < x)
                inside = !inside;
        }
        vector closest;
        intersect_closest_point_on_segment(p, q0, q1, &closest);
        nearest = std::min(nearest, static_cast<double>((p - closest).length()));
    });
    return inside ? 0.0 : nearest;
}

// How an edge from u to v, of a face lying on the plane of face f, ends over f: 1 where
// each end is a corner of f or lies outside its ring further than the reach of an edge
// (and the edge is none of f's), 2 where an end lies inside the ring or near it but is
// no corner (later cuts may make it one), 0 where the edge is one of f's.
static int ends_clear_of(const g_face* f, const g_vertex* u, const g_vertex* v)
{
    const g_face_vertex* cu = f->find_corner(u);
    const g_face_vertex* cv = f->find_corner(v);
    if (cu && cv && (cu->next == cv || cv->next == cu))
        return 0;
    for (const g_vertex* end : { u, v }) {
        if (f->find_corner(end))
            continue;
        if (outside_ring(f, end->position) <= G_CSG_EDGE_REACH)
            return 2;
    }
    return 1;
}

// Splits the face of plane `own` that holds both e and q as corners, not next to each
// other, between them, and puts its pieces in its place. Returns false where no such
// face is found or its split fails; else *split is the face that was split (gone now:
// only its address is left, to find it among records) and `halves` its pieces.
static bool split_same_plane_between(g_solid* solid, g_vertex* e, g_vertex* q, const plane& own,
                                     const plane& other, g_face** split, g_face* halves[2])
{
    for (int n = 0; n < e->faces.size(); n++) {
        g_face* g = e->faces.at(n);
        if (q->faces.find(g) < 0 || !g_same_plane_exactly(g->pl, own))
            continue;
        const g_face_vertex* c = g->find_corner(e);
        if (!c || c->next->vertex == q || c->prev->vertex == q)
            continue;
        g_cut_point ends[2] = { { e, nullptr, e->position, 0.0f }, { q, nullptr, q->position, 1.0f } };
        halves[0] = halves[1] = nullptr;
        if (!g->split_between(solid, 0, 1, ends, &halves[0], &halves[1]))
            return false;
        put_pieces_in_place(solid, g, halves, other);
        *split = g;
        return true;
    }
    return false;
}

// A chord that leaves an end corner e of its face for a corner q of the other face
// lying off this face (two sides turned 0.35 degrees apart, the line where they meet
// within the tolerance of both over a band: q lies 0.003 beside this face's narrow
// tip at e, 0.002 further along the line) runs from e to q across the face of the same
// plane beside it, and a piece of this face crosses itself there. A face of that plane
// holding both e and q as corners, not next to each other, is split between them as
// well, so that its pieces meet the pieces of this face along the same edges (left
// whole, it kept the triangle between q, e and the apex beyond them, and its edges
// there stayed open). Its pieces go into `made`.
static void split_beside_along(g_solid* solid, g_vertex* e, g_vertex* q, const plane& own, const plane& other,
                               std::vector<g_face*>* made)
{
    g_face* split = nullptr;
    g_face* halves[2] = { nullptr, nullptr };
    if (!split_same_plane_between(solid, e, q, own, other, &split, halves))
        return;
    for (g_face* half : halves)
        if (half)
            made->push_back(half);
}

// Whether the ring of face f passes one vertex twice.
static bool passes_a_vertex_twice(const g_face* f)
{
    std::vector<const g_vertex*> seen;
    bool twice = false;
    g_for_each_corner(f, [&](const g_face_vertex* c) {
        twice = twice || std::find(seen.begin(), seen.end(), c->vertex) != seen.end();
        seen.push_back(c->vertex);
    });
    return twice;
}

// A piece of a cut whose chord ran along a stretch of the face's own boundary (a notch
// in the face with its tips on the line) passes the notch's tip twice: two loops
// touching there, with the stretch between them run out and back. Left as one face,
// a later cut across the notch splits it along a chord outside the face, and its
// pieces overlap. So the piece is split at that corner into its loops at once, each
// recorded as cut by the same plane.
static void split_where_passed_twice(g_solid* solid, g_face* f, const plane& p, std::vector<g_face*>* out)
{
    if (!passes_a_vertex_twice(f)) {
        out->push_back(f);
        return;
    }
    std::vector<g_face*> work{ f };
    while (!work.empty()) {
        g_face* g = work.back();
        work.pop_back();
        g_face* pieces[2] = { nullptr, nullptr };
        if (!g->split_at_neck(solid, &pieces[0], &pieces[1])) {
            out->push_back(g);
            continue;
        }
        put_pieces_in_place(solid, g, pieces, p);
        for (g_face* piece : pieces)
            if (piece)
                work.push_back(piece);
    }
}

// The point where the segment from p0 to p1 meets a plane they lie d0 and d1 from, on
// opposite sides.
static vector where_segment_meets(const vector& p0, const vector& p1, double d0, double d1)
{
    const double t = d0 / (d0 - d1);
    return vector(static_cast<float>(p0.x + t * (static_cast<double>(p1.x) - p0.x)),
                  static_cast<float>(p0.y + t * (static_cast<double>(p1.y) - p0.y)),
                  static_cast<float>(p0.z + t * (static_cast<double>(p1.z) - p0.z)));
}

// Makes the crossing r, at corner c of a face, the point where the edge from c to its
// neighbour `across` meets the plane p (c lies d0 from it, `across` on the far side),
// unless that point lies within the tolerance of either end.
static void cross_where_edge_meets(g_cut_point* r, const g_face_vertex* c, const g_face_vertex* across, const plane& p,
                                   double d0, const ray& line)
{
    const double d1 = g_plane_distance(p, across->vertex->position);
    const vector& p0 = c->vertex->position;
    const vector& p1 = across->vertex->position;
    const vector m = where_segment_meets(p0, p1, d0, d1);
    if ((m - p0).length() <= G_EPSILON || (m - p1).length() <= G_EPSILON)
        return;
    r->a = across == c->next ? c->vertex : across->vertex;
    r->b = across == c->next ? across->vertex : c->vertex;
    r->point = m;
    r->parameter = (m - line.origin).dot(line.direction);
}

// Face `cut` crosses the plane of face `touching`, which meets cut's plane at one point
// only: a corner of both, one end of cut's chord, the other end where cut's edge crosses
// touching's plane. Where the two planes meet at a small angle, touching's edge from the
// shared corner may run on within twice the tolerance of cut's plane to a corner of its
// own lying within twice the tolerance of that crossed edge, no further along it than
// the crossing could slide by that much, on the plane of the face across the edge, which
// has that corner already next to an end of the edge. There the two faces meet along
// touching's edge, not along the chord: the chord's end on the crossed edge and
// touching's corner are two points for one, and the triangle between them and the
// shared corner lies within twice the tolerance of both planes. Cut at its chord alone
// (or, as here, not at all, as the faces meet at one point), the piece of cut beyond
// touching's edge and touching's piece beyond the chord each kept a needle the other
// did not, and the needle stood open (a cone dug through the floor, carved back turned
// 0.47 degrees, dug again turned 0.36 from there and carved again turned 0.07 from the
// first carving: beside each side of the last carving a needle 0.02 wide, from the floor
// to the base). The corner goes into the crossed edge, the face across it is split from
// the corner to the edge's other end, and cut from the shared corner to the corner.
// False where no such corner is found; true once the edge has taken the corner, with
// cut split and deleted, its pieces set aside from flooding (or cut set aside, where its
// split fails).
static bool along_touching_edge(g_solid* solid, g_face* cut, g_face* touching, const g_cut_point* records, int first,
                                int last)
{
    const g_cut_point* ends[2] = { &records[first], &records[last] };
    for (int e = 0; e < 2; e++) {
        const g_cut_point* shared = ends[e];
        const g_cut_point* far = ends[1 - e];
        if (shared->b || !shared->a || !far->b || !touching->uses_vertex(shared->a))
            continue;
        const g_face_vertex* c = touching->find_corner(shared->a);
        if (!c)
            continue;
        for (const g_face_vertex* nb : { c->prev, c->next }) {
            g_vertex* w = nb->vertex;
            if (cut->uses_vertex(w) || std::fabs(g_plane_distance(cut->pl, w->position)) > 2.0 * G_EPSILON)
                continue;
            const vector& p0 = far->a->position;
            const vector& p1 = far->b->position;
            vector d = p1 - p0;
            float t = (w->position - p0).dot(d);
            // No further along the edge than its crossing could slide by twice the
            // tolerance, over the edge's slope against the touching plane.
            const float length = d.length();
            const float slope = length > 0.0f ? std::fabs(d.dot(touching->pl.normal)) / length : 0.0f;
            if (!(t > 0.0f && t < d.dot(d)) || point_line_distance(p0, p1, w->position) > 2.0f * G_EPSILON ||
                static_cast<double>((w->position - far->point).length()) * slope > 2.0 * G_EPSILON)
                continue;
            bool on_neighbour = true;
            for (int q = 0; q < far->a->faces.size(); q++) {
                const g_face* g = far->a->faces.at(q);
                if (g != cut && g->uses_vertex(far->b) && g_classify_point(g->pl, w->position) != 2)
                    on_neighbour = false;
            }
            if (!on_neighbour)
                continue;
            const plane own = cut->pl;
            // A face across the edge that has w already, next to one end of the edge,
            // holds the needle between the edge and w: it is split from w to the other end.
            std::vector<std::pair<g_vertex*, plane>> across;
            for (int q = 0; q < far->a->faces.size(); q++) {
                const g_face* g = far->a->faces.at(q);
                if (g == cut || !g->uses_vertex(far->b) || !g->uses_vertex(w))
                    continue;
                const g_face_vertex* k = g->find_corner(w);
                if (k && (k->next->vertex == far->a || k->prev->vertex == far->a))
                    across.push_back({ far->b, g->pl });
                else if (k && (k->next->vertex == far->b || k->prev->vertex == far->b))
                    across.push_back({ far->a, g->pl });
            }
            if (across.empty())
                continue;
            solid->insert_edge_vertex(far->a, far->b, w);
            for (auto& [end, pl] : across) {
                g_face* g = nullptr;
                g_face* halves[2] = { nullptr, nullptr };
                if (split_same_plane_between(solid, end, w, pl, cut->pl, &g, halves))
                    for (g_face* half : halves)
                        if (half)
                            set_aside(half);
            }
            g_face* g = nullptr;
            g_face* halves[2] = { nullptr, nullptr };
            if (!split_same_plane_between(solid, shared->a, w, own, touching->pl, &g, halves)) {
                cut->attr.set_flood_excluded(true);
                return true;
            }
            for (g_face* half : halves)
                if (half)
                    set_aside(half);
            return true;
        }
    }
    return false;
}

// The edge of face f where the plane q, through f's corner `tip`, truly leaves f: the
// one edge not at the tip whose ends lie on the two sides of q by their exact
// distances, and the point on it where it meets q. The corner on the side that f only
// reaches within the tolerance must lie across by a quarter of the tolerance or more
// (further than the rounding of planes stored in single precision at a hundred units),
// and the point further than the tolerance from both ends. False where no edge, or more
// than one, crosses q, or the crossing falls short of those.
static bool exact_crossing_from_tip(const g_face* f, const g_vertex* tip, const plane& q, g_vertex** from,
                                    g_vertex** to, vector* at)
{
    int crossings = 0;
    bool clear = false;
    g_for_each_corner(f, [&](g_face_vertex* c) {
        g_vertex* u = c->vertex;
        g_vertex* w = c->next->vertex;
        if (u == tip || w == tip)
            return;
        const double d0 = g_plane_distance(q, u->position), d1 = g_plane_distance(q, w->position);
        if (!(d0 * d1 < 0.0))
            return;
        crossings++;
        const vector& p0 = u->position;
        const vector& p1 = w->position;
        *at = where_segment_meets(p0, p1, d0, d1);
        *from = u;
        *to = w;
        clear = std::min(std::fabs(d0), std::fabs(d1)) >= 0.25 * static_cast<double>(G_EPSILON) &&
                (*at - p0).length() > G_EPSILON && (*at - p1).length() > G_EPSILON;
    });
    return crossings == 1 && clear;
}

// Two faces, one of the level and one of the brush, that share one corner and face
// the same way in the result, each only touching the other's plane though crossing it
// by the exact distances of its corners: the planes meet at a small angle, near the
// shared corner (the tip of both) each lies within the tolerance of the other's plane
// over a band, and the line where the planes truly meet runs out from the tip across
// both. Left whole, each is judged by its corners off the band, though beyond the line
// it lies on the other side of the other face; facing the same way, one surface seen
// from one side, the two must keep one of them on each side of the line, and judged
// whole both may go (a sphere dug, carved back turned 0.3 degrees and carved again at
// another heading: by the lower pole the first carving's face and the last carving's
// pole triangle meet at 2.3 degrees, each within the tolerance of the other's plane
// over a band 0.0025 wide; both went, and a sliver 0.0025 wide by the pole stood
// open). So both are cut along that line out from the tip, as far as the nearer of the
// two points where it leaves them: the face it leaves there is cut from the tip to that
// point, the other from the tip through that point to where the line leaves it, so
// that the pieces of both meet along the same edge. (Faces facing each other across
// the band bound a slab no thicker than the tolerance: kept or gone together they
// leave the level closed, and are left to the rules below.) False where no such line
// is found; nothing is changed then.
static bool split_at_crossing_from_tip(g_solid* solid, g_face* a, g_face* b)
{
    g_vertex* tip = nullptr;
    int shared = 0;
    g_for_each_corner(a, [&](g_face_vertex* c) {
        if (b->uses_vertex(c->vertex)) {
            tip = c->vertex;
            shared++;
        }
    });
    if (shared != 1)
        return false;
    g_vertex *a0 = nullptr, *a1 = nullptr, *b0 = nullptr, *b1 = nullptr;
    vector xa, xb;
    if (!exact_crossing_from_tip(a, tip, b->pl, &a0, &a1, &xa) || !exact_crossing_from_tip(b, tip, a->pl, &b0, &b1, &xb))
        return false;
    const vector& t = tip->position;
    const float la = (xa - t).length(), lb = (xb - t).length();
    if (la <= G_EPSILON || lb <= G_EPSILON || (xa - t).dot(xb - t) <= 0.0f)
        return false;
    // The line leaves both through the same edge line when the two points are one.
    const bool a_nearer = la <= lb;
    const vector near_at = a_nearer ? xa : xb;
    const vector mid = (t + near_at) * 0.5f;
    if (outside_ring(a, mid) > 0.0 || outside_ring(b, mid) > 0.0)
        return false;
    g_vertex* v_near = g_csg_vertex_at(solid, near_at);
    g_vertex* v_far = std::fabs(la - lb) <= G_EPSILON ? v_near : g_csg_vertex_at(solid, a_nearer ? xb : xa);
    if (!v_near || !v_far)
        return false;
    solid->insert_edge_vertex(a0, a1, a_nearer ? v_near : v_far);
    solid->insert_edge_vertex(b0, b1, a_nearer ? v_far : v_near);
    const plane pa = a->pl, pb = b->pl;
    for (g_face* f : { a, b }) {
        const bool nearer = (f == a) == a_nearer;
        std::vector<g_cut_point> chord{ { tip, nullptr, t, 0.0f } };
        if (!nearer && v_far != v_near)
            chord.push_back({ v_near, nullptr, v_near->position, std::min(la, lb) / std::max(la, lb) });
        chord.push_back({ nearer ? v_near : v_far, nullptr, (nearer ? v_near : v_far)->position, 1.0f });
        g_face* halves[2] = { nullptr, nullptr };
        if (!f->find_corner(tip) ||
            !f->split_between(solid, 0, static_cast<int>(chord.size()) - 1, chord.data(), &halves[0], &halves[1]))
            continue;
        put_pieces_in_place(solid, f, halves, f == a ? pb : pa);
        for (g_face* half : halves)
            if (half)
                set_aside(half);
    }
    return true;
}

// Where the segment from p0 to p1 crosses the segment from q0 to q1, lines nearly in
// one plane: the point of the first nearest the second, where the two pass within the
// tolerance of each other and each point lies inside its segment, further than the
// tolerance from its ends. False where they do not cross so.
static bool segments_cross(const vector& p0, const vector& p1, const vector& q0, const vector& q1, vector* at)
{
    const double u[3] = { static_cast<double>(p1.x) - p0.x, static_cast<double>(p1.y) - p0.y,
                          static_cast<double>(p1.z) - p0.z };
    const double w[3] = { static_cast<double>(q1.x) - q0.x, static_cast<double>(q1.y) - q0.y,
                          static_cast<double>(q1.z) - q0.z };
    const double d[3] = { static_cast<double>(p0.x) - q0.x, static_cast<double>(p0.y) - q0.y,
                          static_cast<double>(p0.z) - q0.z };
    auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    const double uu = dot(u, u), uw = dot(u, w), ww = dot(w, w), ud = dot(u, d), wd = dot(w, d);
    const double den = uu * ww - uw * uw;
    if (!(den > 1e-12 * uu * ww))
        return false;
    const double sp = (uw * wd - ww * ud) / den, tq = (uu * wd - uw * ud) / den;
    const double eps = static_cast<double>(G_EPSILON);
    if (sp * std::sqrt(uu) <= eps || (1.0 - sp) * std::sqrt(uu) <= eps || tq * std::sqrt(ww) <= eps ||
        (1.0 - tq) * std::sqrt(ww) <= eps)
        return false;
    double gap[3];
    for (int k = 0; k < 3; k++)
        gap[k] = d[k] + sp * u[k] - tq * w[k];
    if (dot(gap, gap) > eps * eps)
        return false;
    *at = vector(static_cast<float>(p0.x + sp * u[0]), static_cast<float>(p0.y + sp * u[1]),
                 static_cast<float>(p0.z + sp * u[2]));
    return true;
}

void g_csg_intersect_faces(g_solid* solid, g_face* a, g_face* b, uint8_t keep, int operand)
{
    ray line;
    // Planes nearer parallel than any line where they meet can be placed are one plane
    // given twice: nothing cuts along them. But where one face lies on the other's
    // plane at every corner, the other is still cut along its edges, as below for
    // planes that meet (two placements of a cone a thousandth of a degree apart: a
    // piece of the later one's side lay on the earlier one's side over part of it, and
    // only that piece went).
    const bool one_plane = !intersect_plane_plane(a->pl, b->pl, &line) && !meeting_line_of_near_planes(a, b, &line);
    if (one_plane) {
        if (keep || !a->first_corner)
            return;
        // Only the imprint below runs: the line gives no more than the parameters of
        // the corners it passes over.
        const vector& n = a->pl.normal;
        line.origin = a->first_corner->vertex->position;
        line.direction = n.cross(std::fabs(n.x) < 0.5f ? vector(1, 0, 0) : vector(0, 1, 0));
        line.direction.normalize_safe_get_length();
    }
    // One record per corner of each face at most.
    std::vector<g_cut_point> records(static_cast<size_t>(a->corner_count() + b->corner_count() + 2));
    int capacity = static_cast<int>(records.size());
    int n = 0;
    int first_a = 0, last_a = 0, first_b = 0, last_b = 0;
    // The vertices keeping their own side of each plane (see below).
    std::vector<const g_vertex*> own_side_a, own_side_b;
    for (const auto& [p, v] : g_csg_data.own_side) {
        if (g_same_plane_exactly(p, b->pl))
            own_side_a.push_back(v);
        if (g_same_plane_exactly(p, a->pl))
            own_side_b.push_back(v);
    }
    int ra = a->cut_points(b->pl, line, records.data(), &n, capacity, &first_a, &last_a, b, &own_side_a);
    // Where the two lie on one plane, b is cut along each edge of a, none of b's own,
    // where the faces beyond that edge end on b's plane, and whose ends are each a
    // corner of b or lie outside b's ring by more than the reach of an edge: a is a
    // piece of the same face placed before, cut there along the plane of a face that
    // ends on b's, and nothing else cuts b along it. b's part over a goes with a, and
    // the rest meets the faces beyond the edge on its own (a sphere dug through a wall
    // by its poles, carved back turned 0.21 degrees, dug again turned 0.41 more and
    // carved where it was dug: the last carving's band face lay on the plane of two
    // pieces of the dig's band ending 0.013 apart, where the first dig's band and the
    // carving before each ended on that plane; cut along neither edge, it spanned the
    // strip between, which it had to close, and the pieces, which it had to go with,
    // went, and left the strip open). The edge may run on past b's ring (a sphere
    // carved, dug 0.03 away turned 0.35 degrees, carved and dug there again, and carved
    // and dug at its first centre turned 0.4 degrees: the last carving's band piece
    // ended on an edge from a corner of the last dig's band face, where the dig 0.03
    // away ended on its plane, across the face's ring 0.13 from a corner to the band
    // beyond; taken only between two corners of the face, it went whole with the piece
    // and a triangle 15 long and 0.12 wide stood open). An edge with an end inside b,
    // or by its ring but at none of its corners, is passed over until later cuts have
    // trimmed b back to that end (see imprint_trimmed_faces): cut there, a piece of b
    // could end a hair from a corner of b and fold back. Not where the faces beyond lie
    // on the plane too, or one crosses it (a sphere carved, dug 0.04 away, and carved
    // and dug back at its first centre in turn, turned by up to 0.03 degrees: a dig's
    // pole triangle, cut along such an edge 0.0025 from the pole, left the triangle
    // beyond open).
    // So is b, at once, along an edge of a that runs into b's inside from no more than
    // one of its corners, where the face beyond folds back over a on the plane: the
    // thin edge of a sliver of solid thinner than the tolerance, whose outer side meets
    // a along the line where the two planes truly cross. Nothing crossing b's plane
    // ends there, and b's part over the sliver goes with a while its part beyond, over
    // neither, stays (a cone carved, dug back turned 0.33 degrees, carved 0.06 away,
    // dug back again and carved there again: the last carving's side, in the very plane
    // of the dig's piece under the first carving's sliver by the apex, kept a piece
    // across the sliver's thin edge, 0.24 long, lying on the sliver's outer side, and a
    // triangle beyond the edge's far end stood open). Between two of b's corners such
    // an edge is left as above, the faces beyond lying on the plane (the same spheres:
    // the last carving's pole triangle, cut along a dig's fold 0.0024 from the pole,
    // kept its tip, open behind once dug again).
    if (ra == 0 && !keep && face_each_other(a, b)) {
        if (!g_face_lies_on_plane(b, a->pl)) {
            imprint_edges(solid, a, b);
        } else if (one_plane && g_faces_parallel(a, b)) {
            g_csg_edge_list chords;
            bool later = false;
            g_for_each_corner(a, [&](g_face_vertex* c) {
                const int ends = ends_clear_of(b, c->vertex, c->next->vertex);
                if (ends == 0)
                    return;
                if (ends_on_plane_beyond(a, c->vertex, c->next->vertex, b->pl)) {
                    if (ends == 1)
                        chords.push_back({ c->vertex->position, c->next->vertex->position });
                    else
                        later = true;
                } else if (!(b->find_corner(c->vertex) && b->find_corner(c->next->vertex)) &&
                           folds_back_on_plane(a, c->vertex, c->next->vertex, b->pl)) {
                    chords.push_back({ c->vertex->position, c->next->vertex->position });
                }
            });
            if (!chords.empty())
                imprint_edge_list(solid, chords, a->pl, b, nullptr, false, a);
            if (later)
                pass_over_imprint(a, b, true);
        }
    }
    if (ra == 0 || ra == 1)
        return;
    const int of_a = n;  // records before this one are of a's corners and edges, cut by b's plane
    int rb = b->cut_points(a->pl, line, records.data(), &n, capacity, &first_b, &last_b, a, &own_side_b);
    // Face b lies within the tolerance of a's plane at every corner, while a leaves b's
    // plane (a plate's back against a wall, turned 0.0054 degrees, the wall reaching
    // 0.00075 off the back where it runs on beyond the band the back lies on it over).
    // Where a carve leaves the two facing each other, b is cut along the edges of a that
    // run across it as well (the edge of a strip of the wall cut out under a pocket): a
    // piece of the back over the strip and one over the wall beyond go different ways.
    // The wall is then cut along the edges of each piece, even where they end inside it
    // (the line where the back's band crosses it), so each piece of the back has the
    // piece of the wall it lies on.
    if (rb == 0 && !keep && face_each_other(a, b)) {
        const bool carve = g_faces_parallel(a, b) && a->first_corner && a->pl.normal.dot(b->pl.normal) > 0.0f;
        if (!carve) {
            imprint_edges(solid, b, a);
            return;
        }
        const g_csg_edge_list a_edges = edges_of(a);
        const plane a_pl = a->pl;
        std::vector<g_face*> made;
        imprint_edge_list(solid, a_edges, a_pl, b, &made);
        if (made.size() == 1 && made[0] == b) {
            imprint_edges(solid, b, a);
        } else {
            std::vector<g_face*> a_pieces{ a };
            for (g_face* piece : made) {
                const g_csg_edge_list piece_edges = edges_of(piece);
                const plane piece_pl = piece->pl;
                std::vector<g_face*> next;
                for (g_face* ap : a_pieces)
                    imprint_edge_list(solid, piece_edges, piece_pl, ap, &next, true);
                a_pieces = std::move(next);
            }
        }
    }
    if (rb == 0 || rb == 1 || one_plane)
        return;
    if (ra == 2 && rb == 2 && !keep && face_same_way(a, b) &&
        !g_csg_cut_out_by(a, b->pl) && !g_csg_cut_out_by(b, a->pl) && split_at_crossing_from_tip(solid, a, b))
        return;
    if ((ra == 3 && rb == 2 && rests_on_ridge(b, a->pl)) || (rb == 3 && ra == 2 && rests_on_ridge(a, b->pl))) {
        a->attr.set_flood_excluded(true);
        b->attr.set_flood_excluded(true);
        return;
    }
    // A face is not split again by a plane that cut it out of its root: it lies on one
    // side of that plane but for corners a tolerance or two across (put into its edges
    // by later cuts, or left by a chord that touched its ring between the ends), and
    // split again it gives the same piece and a sliver, whose pairs the cutting takes
    // up in turn, without end.
    bool split_a = !(keep && (a->attr.csg_operand() ? 1 : 0) == operand) && !g_csg_cut_out_by(a, b->pl);
    bool split_b = !(keep && (b->attr.csg_operand() ? 1 : 0) == operand) && !g_csg_cut_out_by(b, a->pl);
    auto par = [&](int i) { return records[static_cast<size_t>(i)].parameter; };
    if (par(last_a) <= par(first_b) - G_EPSILON || par(last_b) + G_EPSILON <= par(first_a)) {
        // The two faces reach the line apart from each other by the crossings of their
        // edges. But an edge that meets the other's plane at a small angle lies within
        // the tolerance of it over a stretch around its crossing (a shelf turned a
        // twentieth of a degree, its end through a wall a hundredth beyond a strip of
        // the wall, lies on the wall over a tenth either side): where that stretch
        // reaches over the other face, the face cut apart later has a piece lying on
        // the plane along an edge over the other face, which must then be cut along
        // it. Such a pair is kept as a touch: paired again when the face is split, or
        // when it has come to lie on the plane along an edge by more corners.
        if (!keep) {
            for (int side = 0; side < 2; side++) {
                g_face* f = side == 0 ? a : b;
                g_face* other = side == 0 ? b : a;
                float lo = par(side == 0 ? first_b : first_a) - G_EPSILON;
                float hi = par(side == 0 ? last_b : last_a) + G_EPSILON;
                if (stretch_on_plane_reaches(f, other->pl, line, lo, hi)) {
                    bool along = false;
                    g_csg_data.touches.push_back({ f, other, corners_on_plane(f, other->pl, &along) });
                }
            }
        }
        return;
    }
    int ends[4] = { first_a, last_a, first_b, last_b };
    for (int i = 0; i < 3; i++)
        for (int j = i; j < 4; j++)
            if (par(ends[j]) < par(ends[i]))
                std::swap(ends[i], ends[j]);
    float t_lo = par(ends[1]), t_hi = par(ends[2]);
    if (t_hi - t_lo < G_EPSILON) {
        // One face meets the other's plane at a point, the other crosses it there: a
        // piece of the first, cut apart later, may meet that plane along an edge (a
        // plate's side turned by a hair against a wall, its top cut at the wall across
        // only later), which must then cut the other face after all.
        if (!keep && ((ra == 3 && rb == 2) || (ra == 2 && rb == 3))) {
            bool along = false;
            g_face* touching = ra == 2 ? a : b;
            g_face* other = ra == 2 ? b : a;
            g_csg_data.touches.push_back({ touching, other, corners_on_plane(touching, other->pl, &along) });
            const bool split_other = !g_csg_cut_out_by(other, touching->pl);
            if (split_other && along_touching_edge(solid, other, touching, records.data(), ra == 2 ? first_b : first_a,
                                                   ra == 2 ? last_b : last_a)) {
                // `other` is gone, its pieces set aside already, unless its split failed.
                touching->attr.set_flood_excluded(true);
                return;
            }
        }
        // Both crossing: where an edge of each nearly meets an edge of the other, each
        // crosses the other's plane between those edges, and the crossings slide along
        // the line by the planes' rounding over the edges' slopes, so that the two
        // stretches of one segment may overlap by less than the tolerance. Later cuts
        // of their neighbours may put the points where the edges meet into both.
        if (!keep && ra == 3 && rb == 3)
            g_csg_data.crossings.push_back({ a, b, corners_on_both(a, b) });
        a->attr.set_flood_excluded(true);
        b->attr.set_flood_excluded(true);
        return;
    }
    // A corner of one face that lies on the other's plane within the tolerance, next
    // to a corner that does too on the other side of it by their exact distances,
    // where the face passes through the plane along that edge, but that lies off the
    // other face beyond one of its edges while the line runs on over the other face:
    // the two planes meet at so small an angle that both corners lie on the line by
    // the tolerance, though the true crossing lies between them, further than the
    // tolerance from each. Taken as the crossing, the corner bends the other face's
    // chord out past its own edge, and a piece of that face crosses the edge (a
    // sphere dug through a wall by its poles, carved back turned a quarter of a
    // degree: the carved pole triangle, cut through a corner of the dug one on the
    // wall 0.0007 outside it, kept a strip outside the wall with the room's triangle,
    // both went, and each pole stood open). The crossing is then the point of that
    // edge on the plane, put into every face along it: both chords pass through it.
    auto beyond_face = [](const g_face* g, const vector& p) {
        vector centre;
        g->centre(&centre);
        double most = -HUGE_VAL;
        g_for_each_corner(g, [&](g_face_vertex* c) {
            const vector& q0 = c->vertex->position;
            vector w = g->pl.normal.cross(c->next->vertex->position - q0);
            float length = w.length();
            if (!(length > 0.0f))
                return;
            double inward = static_cast<double>(w.dot(centre - q0)) >= 0.0 ? 1.0 : -1.0;
            most = std::max(most, -inward * static_cast<double>(w.dot(p - q0)) / length);
        });
        return most;
    };
    for (int i = 0; i < n; i++) {
        g_cut_point& r = records[static_cast<size_t>(i)];
        if (r.b || !r.a)
            continue;
        const g_face* own = i < of_a ? a : b;
        const g_face* other = i < of_a ? b : a;
        const float lo = par(i < of_a ? first_b : first_a), hi = par(i < of_a ? last_b : last_a);
        if ((i < of_a ? ra : rb) != 3 || r.parameter <= lo + G_EPSILON || r.parameter >= hi - G_EPSILON ||
            other->uses_vertex(r.a))
            continue;
        g_face_vertex* c = own->find_corner(r.a);
        if (!c || beyond_face(other, r.a->position) <= G_EPSILON)
            continue;
        // The neighbour on the far side of the plane, the other one on the corner's.
        const double d0 = g_plane_distance(other->pl, r.a->position);
        const double before = g_plane_distance(other->pl, c->prev->vertex->position) * d0;
        const double after = g_plane_distance(other->pl, c->next->vertex->position) * d0;
        if (d0 == 0.0 || !((before < 0.0 && after > 0.0) || (before > 0.0 && after < 0.0)))
            continue;
        g_face_vertex* across = before < 0.0 ? c->prev : c->next;
        // A corner the other face has lies on its plane, wherever rounding left it (as
        // cut_points takes it): the edge meets the plane there, at its end.
        if (g_classify_point(other->pl, across->vertex->position) != 2 || other->uses_vertex(across->vertex))
            continue;
        cross_where_edge_meets(&r, c, across, other->pl, d0, line);
    }
    // How far apart along the line two points lying on both planes by the tolerance
    // each way can be: twice the tolerance over the sine of the angle between them.
    const float sine = a->pl.normal.cross(b->pl.normal).length();
    const float band = 2.0f * G_EPSILON / std::max(sine, 1e-6f);
    // A corner of one face alone on the other's plane within the tolerance, between
    // neighbours off it on its two sides, that the other face's chord would pass on its
    // way (not an end), further than the reach of an edge beside the line: the planes
    // meet at so small an angle that the corner lies on the other plane by the
    // tolerance only, while by the exact distances the face crosses that plane on the
    // edge to the neighbour across, at a point further along the line than the band
    // where both planes hold within the tolerance. Taken as the crossing, the corner
    // bends the other face's chord off the line, and over the triangle between the
    // corner, that point and the line the two faces pass each other (a cone carved in
    // the room, carved 0.045 away turned 22 degrees, dug there turned 0.37 degrees and
    // carved at the first centre: where an edge of the first carving passes through a
    // side of the second, the second's corner lay 0.00008 off the dig's side and 0.013
    // beside the line, the side crossing the dig's plane 0.5 along its next edge; a
    // sliver of the two sides stood crossed, and the last carving left a piece of the
    // dig's side by it open behind). The crossing is then where that edge meets the
    // plane, and the corner keeps its own side of that plane in every later cut by it
    // (the other faces at the corner: taken as a point of their chords it would bend
    // the pieces of the other face through it again).
    for (int i = 0; i < n; i++) {
        g_cut_point& r = records[static_cast<size_t>(i)];
        if (r.b || !r.a || ra != 3 || rb != 3)
            continue;
        const g_face* own = i < of_a ? a : b;
        const g_face* other = i < of_a ? b : a;
        const float lo = par(i < of_a ? first_b : first_a), hi = par(i < of_a ? last_b : last_a);
        if (r.parameter <= lo + G_EPSILON || r.parameter >= hi - G_EPSILON || other->uses_vertex(r.a) ||
            point_line_distance(line.origin, line.origin + line.direction, r.a->position) <= G_CSG_EDGE_REACH)
            continue;
        g_face_vertex* c = own->find_corner(r.a);
        if (!c)
            continue;
        const int before = g_classify_point(other->pl, c->prev->vertex->position);
        const int after = g_classify_point(other->pl, c->next->vertex->position);
        const double d0 = g_plane_distance(other->pl, r.a->position);
        if (before == 2 || after == 2 || before == after || d0 == 0.0)
            continue;
        g_face_vertex* across = (d0 > 0.0) == (before == 3) ? c->prev : c->next;
        const double d1 = g_plane_distance(other->pl, across->vertex->position);
        const vector m = where_segment_meets(r.a->position, across->vertex->position, d0, d1);
        if (std::fabs(static_cast<double>((m - r.a->position).dot(line.direction))) <= static_cast<double>(band))
            continue;
        cross_where_edge_meets(&r, c, across, other->pl, d0, line);
        if (r.b && g_csg_data.cutting)
            g_csg_data.own_side.push_back({ other->pl, c->vertex });
    }
    // A corner of one face on the other's plane that ends this face's run along the
    // line past where the other face's run ends, at a point of the other face lying
    // on this face's plane but beyond this face's edge leaving that corner: the two
    // planes meet at so small an angle that the corner and that point both lie on
    // the line by the tolerance, though the line leaves this face through that edge
    // and never reaches the corner over the other face. Taken as the crossing, the
    // corner ends a chord that runs out through that point and back (two cones dug
    // 0.0045 apart, turned 0.031 degrees: a side of the first, cut by the second's
    // side, ended its chord at its corner on the floor past the second's edge 0.0023
    // beyond its own, and a piece wound the wrong way lay over the strip between the
    // two edges). The crossing is then where that edge meets the plane.
    for (int side = 0; side < 2; side++) {
        if ((side == 0 ? ra : rb) != 3 || (side == 0 ? rb : ra) != 3)
            continue;
        const g_face* own = side == 0 ? a : b;
        const g_face* other = side == 0 ? b : a;
        for (int which = 0; which < 2; which++) {
            const int ei = side == 0 ? (which == 0 ? first_a : last_a) : (which == 0 ? first_b : last_b);
            const int oi = side == 0 ? (which == 0 ? first_b : last_b) : (which == 0 ? first_a : last_a);
            g_cut_point& r = records[static_cast<size_t>(ei)];
            const g_cut_point& q = records[static_cast<size_t>(oi)];
            if (r.b || !r.a || !q.a || (!q.b && own->uses_vertex(q.a)))
                continue;
            const bool past = which == 0 ? r.parameter < q.parameter - G_EPSILON : r.parameter > q.parameter + G_EPSILON;
            if (!past)
                continue;
            const vector qp = q.b ? q.point : q.a->position;
            if (std::fabs(g_plane_distance(own->pl, qp)) > G_EPSILON || beyond_face(own, qp) <= G_EPSILON)
                continue;
            g_face_vertex* c = own->find_corner(r.a);
            if (!c)
                continue;
            const double d0 = g_plane_distance(other->pl, r.a->position);
            g_face_vertex* across = nullptr;
            for (g_face_vertex* nb : { c->prev, c->next })
                if (d0 * g_plane_distance(other->pl, nb->vertex->position) < 0.0 &&
                    g_classify_point(other->pl, nb->vertex->position) != 2)
                    across = nb;
            if (!across || d0 == 0.0)
                continue;
            vector closest;
            intersect_closest_point_on_segment(qp, r.a->position, across->vertex->position, &closest);
            if (static_cast<double>((qp - closest).length()) > outside_ring(own, qp) + 1e-6)
                continue;
            cross_where_edge_meets(&r, c, across, other->pl, d0, line);
        }
    }
    // Where the other face lies along this face's plane by an edge (it meets this
    // face along that edge's line) and an edge of this face crosses the other's
    // plane at a small angle (a slope below 0.1), the crossing is where the edge
    // meets that line, when that lies within the tolerance over the slope of it: the
    // planes' rounding would slide it along the edge by several tolerances, apart
    // from where the other face's neighbours cut the same edge. An edge of the other
    // face that the crossing lies on goes before the lines of edges it lies beyond:
    // where two planes meet at a small angle, the other face may lie within the
    // tolerance of this face's plane by several edges, nearly in line, and the line
    // of one of them drawn on past its end is not where this face is cut (two cones
    // sharing their apex, turned half a degree apart: the line of the edge beyond
    // the one along the cut met a ceiling's edge 0.003 from where the cut did, and
    // left a sliver open there).
    // An edge crossing the plane more steeply is moved the same way onto an edge of
    // the other face whose line passes within the tolerance of it, between that
    // edge's ends, when the crossing lies further than the tolerance from where the
    // two edges meet (and no further than it could slide): there the other face's
    // edge is the meeting of two of its faces, and this edge crosses each of their
    // planes at its own point, as the other edge crosses the two faces along this
    // one. A sphere dug and carved back turned 0.2 degrees, its rings 0.00007 apart
    // in height: where a ring edge of each crossed one of the other's, the four
    // crossings lay 0.00023 apart, and a triangle of the dug pole between three of
    // them was kept wound the wrong way. Moved onto where the edges meet, all four
    // are one vertex.
    for (int i = 0; i < n; i++) {
        g_cut_point& r = records[static_cast<size_t>(i)];
        if (!r.b)
            continue;
        const g_face* own = i < of_a ? a : b;
        const g_face* other = i < of_a ? b : a;
        vector u = r.b->position - r.a->position;
        float length = u.length();
        float slope = std::fabs(u.dot(other->pl.normal)) / (length > 0.0f ? length : 1.0f);
        if (!(length > 0.0f))
            continue;
        const bool shallow = slope <= 0.1f;
        // No further than the crossing could slide: the tolerance over the slope.
        double reach = static_cast<double>(G_EPSILON) / std::max(slope, 1e-6f);
        double best = -1.0;
        bool best_beyond = false;
        bool meets_there = false;
        vector found;
        g_for_each_corner(other, [&](g_face_vertex* c) {
            const vector& q0 = c->vertex->position;
            const vector& q1 = c->next->vertex->position;
            if (shallow && (g_classify_point(own->pl, q0) != 2 || g_classify_point(own->pl, q1) != 2))
                return;
            // The points of the two lines nearest each other.
            double pu[3] = { u.x, u.y, u.z };
            double w[3] = { static_cast<double>(q1.x) - q0.x, static_cast<double>(q1.y) - q0.y,
                            static_cast<double>(q1.z) - q0.z };
            double d0[3] = { static_cast<double>(r.a->position.x) - q0.x, static_cast<double>(r.a->position.y) - q0.y,
                             static_cast<double>(r.a->position.z) - q0.z };
            auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
            double uu = dot(pu, pu), uw = dot(pu, w), ww = dot(w, w), ud = dot(pu, d0), wd = dot(w, d0);
            double den = uu * ww - uw * uw;
            if (!(den > 1e-12 * uu * ww))
                return;
            double sp = (uw * wd - ww * ud) / den, tq = (uu * wd - uw * ud) / den;
            if (sp <= 0.0 || sp >= 1.0)
                return;
            double slack = static_cast<double>(G_EPSILON) / std::sqrt(ww);
            bool beyond = tq < -slack || tq > 1.0 + slack;
            if (!shallow && beyond)
                return;
            double gap[3];
            for (int k = 0; k < 3; k++)
                gap[k] = d0[k] + sp * pu[k] - tq * w[k];
            if (dot(gap, gap) > static_cast<double>(G_EPSILON) * G_EPSILON)
                return;
            vector at(static_cast<float>(r.a->position.x + sp * pu[0]), static_cast<float>(r.a->position.y + sp * pu[1]),
                      static_cast<float>(r.a->position.z + sp * pu[2]));
            double moved = (at - r.point).length_squared();
            if (moved > reach * reach)
                return;
            if (!shallow && moved <= static_cast<double>(G_EPSILON) * G_EPSILON) {
                meets_there = true;
                return;
            }
            if (best < 0.0 || (best_beyond && !beyond) || (best_beyond == beyond && moved < best))
                best = moved, found = at, best_beyond = beyond;
        });
        // A crossing at a vertex of the level that lies on the edge and on the plane
        // stays there: that vertex is this crossing, made before by a cut of the same
        // edge by the same plane (a brush dug again where it was carved), and the
        // faces that have it go on meeting the edge there.
        if (meets_there)
            best = -1.0;
        if (best >= 0.0 && g_csg_data.shared_owner == solid)
            for (const g_vertex* s : g_csg_data.shared)
                if (g_same_position(s->position, r.point) &&
                    std::fabs(g_plane_distance(other->pl, s->position)) <= G_EPSILON &&
                    point_line_distance(r.a->position, r.b->position, s->position) <= G_EPSILON) {
                    best = -1.0;
                    break;
                }
        if (best >= 0.0) {
            r.point = found;
            r.parameter = (found - line.origin).dot(line.direction);
        }
    }
    // The crossings steepest first: where an edge meets the plane cutting it at a
    // small angle, the crossing may slide along the edge by several tolerances, and
    // a crossing of the other face's edge nearby, made first, is where both meet (it
    // lies on that edge and on the plane, which the rule below takes).
    std::vector<int> order;
    std::vector<float> steep(static_cast<size_t>(n), 0.0f);
    for (int i = 0; i < n; i++) {
        const g_cut_point& r = records[static_cast<size_t>(i)];
        if (!r.b)
            continue;
        vector along = r.b->position - r.a->position;
        float length = along.length();
        const plane& cut_by = i < of_a ? b->pl : a->pl;
        steep[static_cast<size_t>(i)] = length > 0.0f ? std::fabs(along.dot(cut_by.normal)) / length : 0.0f;
        order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](int x, int y) { return steep[static_cast<size_t>(x)] > steep[static_cast<size_t>(y)]; });
    for (int i : order) {
        g_cut_point& r = records[static_cast<size_t>(i)];
        if (!r.b)
            continue;
        // A crossing at a corner of the other face (or at a crossing made already)
        // takes that vertex, so the two faces keep meeting at one vertex.
        g_vertex* v = nullptr;
        for (int k = 0; k < n && !v; k++) {
            const g_cut_point& q = records[static_cast<size_t>(k)];
            if (k != i && !q.b && q.a && (q.a->position - r.point).length_squared() < G_EPSILON * G_EPSILON)
                v = q.a;
        }
        // So does one at a vertex that lies on the edge and on the plane cutting it,
        // both within the tolerance: where the edge meets the plane at a small angle,
        // its crossing can lie several tolerances along the edge from such a vertex,
        // though both are points of the edge on the plane.
        // (Not an end of the edge: where the crossing lies between two corners that
        // both lie on the plane, each is within the tolerance of it.)
        const plane& cut_by = i < of_a ? b->pl : a->pl;
        for (int k = 0; k < n && !v; k++) {
            const g_cut_point& q = records[static_cast<size_t>(k)];
            if (k == i || q.b || !q.a || q.a == r.a || q.a == r.b ||
                std::fabs(g_plane_distance(cut_by, q.a->position)) > G_EPSILON)
                continue;
            vector closest;
            intersect_closest_point_on_segment(q.a->position, r.a->position, r.b->position, &closest);
            if ((q.a->position - closest).length_squared() < G_EPSILON * G_EPSILON)
                v = q.a;
        }
        // So does a vertex of the level that lies on the edge and on the plane, where
        // an earlier cut met the same line along another face (the edge meets the
        // plane at a small angle, and the crossing of each slides along the line by
        // the planes' rounding over the slope): two crossings for one point, 0.0002
        // apart, leave a sliver between the faces that take each.
        if (!v && g_csg_data.shared_owner == solid) {
            double reach = static_cast<double>(G_EPSILON) / std::max(steep[static_cast<size_t>(i)], 1e-6f);
            double nearest = reach * reach;
            for (g_vertex* s : g_csg_data.shared) {
                const vector& p = s->position;
                double moved = (p - r.point).length_squared();
                if (moved > nearest || std::fabs(g_plane_distance(cut_by, p)) > G_EPSILON ||
                    (p - r.a->position).length_squared() <= G_EPSILON * G_EPSILON ||
                    (p - r.b->position).length_squared() <= G_EPSILON * G_EPSILON)
                    continue;
                vector closest;
                intersect_closest_point_on_segment(p, r.a->position, r.b->position, &closest);
                if ((p - closest).length_squared() < G_EPSILON * G_EPSILON)
                    v = s, nearest = moved;
            }
        }
        // So does a vertex that another face has between the edge's two ends, next to
        // both, where that lies on the plane and the edge crosses the plane steeply:
        // the other face runs along the same edge, bent at that vertex by a crossing
        // made before. The edge may be a chord between two planes that meet at a small
        // angle, and a point on both planes and on this one may lie several tolerances
        // off its line: a sphere dug, carved back turned 0.1 degrees and dug again
        // there. The carving's side was cut along its crossing with the first dig's,
        // bent where the first dig's edge along the ceiling met it; the last dig's
        // side, cut along the same crossing by a straight chord, had that chord meet
        // the ceiling 0.0007 from the bend, and a sliver stayed open between them. (An edge
        // meeting the plane at a small angle is left to the rules above: its crossing
        // slides along it, and a vertex bending another face there may lie further
        // along than the point where the edge meets the plane.)
        if (!v && steep[static_cast<size_t>(i)] > 0.1f)
            v = bend_of_edge_on(r.a, r.b, cut_by);
        // Failing those, a corner of the other face on the plane that lies on the edge
        // by the planes of the two faces meeting there, though further from the edge's
        // line than the tolerance: where an edge of one placement nearly meets an edge
        // of another (two cones at one place, moved by a hair), each edge crossing the
        // other's faces at a small angle, the two crossings lay 0.0004 apart, one put
        // into each edge, and the four faces meeting there kept a sliver between them
        // open. Not onto a seam: the other face's corner there is where that face
        // ends, not a crossing of the same line made before, and bending the seam to
        // it joins the other face to the pieces on both sides of the seam (a cone dug,
        // carved back, dug 0.035 away turned 0.22 degrees and carved back at the dig's
        // heading: the last carving's side, split along the ceiling, lay 0.00013 from
        // the dig's side facing it, its seam bent to a corner of the dig's next side
        // 0.00017 off it, and a piece of it above the ceiling stayed, solid in front).
        for (int k = 0; k < n && !v; k++) {
            const g_cut_point& q = records[static_cast<size_t>(k)];
            if (k != i && !q.b && q.a && std::fabs(g_plane_distance(cut_by, q.a->position)) <= G_EPSILON &&
                lies_on_edge(r.a, r.b, q.a, false))
                v = q.a;
        }
        // Or, nearest first, a vertex of the level on the plane that lies on the edge
        // by those planes, as far along it as the crossing could slide: where a cut
        // of another face met the same line before, its vertex may lie a little
        // further from the edge's line than the tolerance. A cone carved, dug back
        // 0.06 away and carved again turned 0.04 degrees: the last one's edge leaving
        // the apex crossed the dig's side 0.0018 along it from such a vertex, 0.00017
        // off its line, and a sliver beside the apex stayed open. Such a vertex is
        // taken onto a seam too (lies_on_edge).
        if (!v && g_csg_data.shared_owner == solid) {
            double reach = static_cast<double>(G_EPSILON) / std::max(steep[static_cast<size_t>(i)], 1e-6f);
            double nearest = reach * reach;
            for (g_vertex* s : g_csg_data.shared) {
                double moved = (s->position - r.point).length_squared();
                if (moved <= nearest && std::fabs(g_plane_distance(cut_by, s->position)) <= G_EPSILON &&
                    lies_on_edge(r.a, r.b, s, true))
                    v = s, nearest = moved;
            }
        }
        if (!v)
            v = g_csg_vertex_at(solid, r.point);
        if (!v)
            return;
        if (keep)
            g_csg_insert_edge_vertex_except(solid, r.a, r.b, v, operand);
        else
            solid->insert_edge_vertex(r.a, r.b, v);
        g_vertex* old_a = r.a;
        g_vertex* old_b = r.b;
        // Every record of the same edge names the new vertex too.
        for (int k = 0; k < n; k++) {
            g_cut_point& q = records[static_cast<size_t>(k)];
            if (q.b && ((q.a == old_a && q.b == old_b) || (q.a == old_b && q.b == old_a))) {
                q.a = v;
                q.b = nullptr;
            }
        }
    }
    std::vector<g_cut_point*> list;
    for (int i = 0; i < n; i++)
        list.push_back(&records[static_cast<size_t>(i)]);
    for (int i = 0; i + 1 < n; i++)
        for (int j = i; j < n; j++)
            if (list[static_cast<size_t>(i)]->parameter > list[static_cast<size_t>(j)]->parameter)
                std::swap(list[static_cast<size_t>(i)], list[static_cast<size_t>(j)]);
    std::vector<g_cut_point*> distinct;
    for (g_cut_point* r : list) {
        bool seen = false;
        for (g_cut_point* q : distinct)
            seen = seen || q->a == r->a;
        if (!seen)
            distinct.push_back(r);
    }
    int m = static_cast<int>(distinct.size());
    std::vector<g_cut_point> ordered;
    for (g_cut_point* r : distinct)
        ordered.push_back(*r);
    auto index_of = [&](int rec) { return g_csg_record_index(records[static_cast<size_t>(rec)].a, m, distinct.data()); };
    int i_a = index_of(first_a), j_a = index_of(last_a), i_b = index_of(first_b), j_b = index_of(last_b);
    // Where the chord ends in a run of corners that lie on the cutting plane within the
    // tolerance, between corners on its two sides, the end is the corner of the run at
    // which the face passes from one side to the other by their exact distances. The
    // corner furthest along the line may lie a fraction of the tolerance on the far
    // side: ended there, the chord leaves that corner, and the edge it starts, in the
    // piece on the near side, which is then judged by that edge from the wrong side.
    auto settle_end = [&](const g_face* f, const g_face* by, const g_vertex* touch0, const g_vertex* touch1,
                          const plane& cutter, int pos, int other) {
        g_face_vertex* c = f->find_corner(distinct[static_cast<size_t>(pos)]->a);
        if (!c)
            return pos;
        const int corners = f->corner_count();
        g_face_vertex* first = c;
        int run = 1;
        while (run < corners && g_classify_point(cutter, first->prev->vertex->position) == 2)
            first = first->prev, run++;
        g_face_vertex* last = c;
        while (run < corners && g_classify_point(cutter, last->next->vertex->position) == 2)
            last = last->next, run++;
        if (run >= corners)
            return pos;
        int before = g_classify_point(cutter, first->prev->vertex->position);
        int after = g_classify_point(cutter, last->next->vertex->position);
        if (before == after)
            return pos;
        // The cost of ending at a corner: how far it lies off the plane (it joins both
        // pieces), and how far the corners before it lie beyond the side they join and
        // the corners after it beyond theirs.
        double s_before = before == 1 ? 1.0 : -1.0, s_after = -s_before;
        std::vector<g_face_vertex*> ring;
        std::vector<double> d;
        for (g_face_vertex* k = first;; k = k->next) {
            ring.push_back(k);
            d.push_back(g_plane_distance(cutter, k->vertex->position));
            if (k == last)
                break;
        }
        // Two corners of the run each a hair on the other's side cost the same: then
        // the end is the one nearer the chord's other end along the line. The run
        // lies along the chord there, and ended at the further one the chord would
        // run back over the run's edge to the nearer (a piece doubling back).
        const float towards = distinct[static_cast<size_t>(other)]->parameter;
        auto from_other = [&](const g_face_vertex* k) {
            for (int q = 0; q < m; q++)
                if (distinct[static_cast<size_t>(q)]->a == k->vertex)
                    return std::fabs(distinct[static_cast<size_t>(q)]->parameter - towards);
            return HUGE_VALF;
        };
        // Only a corner of the run within the tolerance, along the line, of the one
        // nearest the chord's other end may end it. Ended at a corner further back, the
        // chord runs back past the corners between, which lie on its line: the piece
        // across keeps the run's edges out to them and comes back along the chord, a
        // boundary that doubles back (its corners there a hair on that side by their
        // exact distances, the piece no wider than the tolerance). Ended at the nearest,
        // those corners stay in the piece before, on edges along the cutting plane.
        // Not where the other face only touches the cutting plane, along a stretch that
        // ends at a corner of the run further back (and not at the chord's other end),
        // and each corner of the run nearer along the line lies off the chord by more
        // than the reach of an edge, across it from the other face, and on the side of
        // the plane of the piece it goes with by half the tolerance: the run then bounds
        // a strip of this face beside the other face's edge that the other face does not
        // reach, on the plane by the tolerance only where the two meet at a small angle,
        // and the chord ends with the other face's stretch. (A sphere carved, dug 0.03
        // away turned 0.35 degrees, and carved and dug back at its first centre turned
        // 0.05 degrees from the dig: the last one's side lay within the tolerance of the
        // dig's over a strip 0.1 wide between the dig's edge and an earlier cut 0.3
        // degrees from it. Ended at the strip's near corner, the chord left the strip
        // with the piece lying on the carving's side, and it went with that side, open.)
        float nearest = HUGE_VALF;
        for (const g_face_vertex* k : ring)
            nearest = std::min(nearest, from_other(k));
        const g_cut_point* far_end = distinct[static_cast<size_t>(other)];
        const vector from = far_end->a ? far_end->a->position : far_end->point;
        auto ends_with_touching_stretch = [&](size_t k) {
            const g_vertex* v = ring[k]->vertex;
            if (!touch0 || (v != touch0 && v != touch1) || far_end->a == touch0 || far_end->a == touch1)
                return false;
            const vector rise = cutter.normal - f->pl.normal * cutter.normal.dot(f->pl.normal);
            double by_side = 0.0;
            g_for_each_corner(by, [&](g_face_vertex* q) {
                double x = static_cast<double>(rise.dot(q->vertex->position - from));
                if (std::fabs(x) > std::fabs(by_side))
                    by_side = x;
            });
            for (size_t j = 0; j < ring.size(); j++) {
                if (j == k || from_other(ring[j]) >= from_other(ring[k]) - G_EPSILON)
                    continue;
                const vector& p = ring[j]->vertex->position;
                vector closest;
                intersect_closest_point_on_segment(p, from, ring[k]->vertex->position, &closest);
                if ((j < k ? s_before : s_after) * d[j] < 0.5 * static_cast<double>(G_EPSILON) ||
                    static_cast<double>(rise.dot(p - from)) * by_side >= 0.0 ||
                    (p - closest).length() <= G_CSG_EDGE_REACH)
                    return false;
            }
            return true;
        };
        size_t best = 0;
        double best_cost = 0.0;
        bool chosen = false;
        for (size_t k = 0; k < ring.size(); k++) {
            if (from_other(ring[k]) > nearest + G_EPSILON && !ends_with_touching_stretch(k))
                continue;
            double cost = std::fabs(d[k]);
            for (size_t i = 0; i < ring.size(); i++)
                if (i < k)
                    cost += std::max(0.0, -s_before * d[i]);
                else if (i > k)
                    cost += std::max(0.0, -s_after * d[i]);
            if (!chosen || cost < best_cost ||
                (cost == best_cost && (from_other(ring[k]) < from_other(ring[best]) ||
                                       (from_other(ring[k]) == from_other(ring[best]) && ring[k] == c))))
                best = k, best_cost = cost, chosen = true;
        }
        if (ring[best] == c)
            return pos;
        const g_vertex* v = ring[best]->vertex;
        for (int k = 0; k < m; k++)
            if (distinct[static_cast<size_t>(k)]->a == v)
                return k != other ? k : pos;
        return pos;
    };
    // A point of the chord that lies on an edge of the face at one of the chord's ends
    // (within the tolerance of it, and further than that from its ends: the chord and
    // the edge meet at less than the tolerance there) goes into that edge, in every
    // face along it, before the ends are settled: the two then form a run of corners
    // on the cutting plane, and the chord ends at the one it reaches first. Left out,
    // the piece between the chord and the edge runs along the edge to the end and
    // back along the chord to the point: a boundary that doubles back on itself.
    // So do the ends of the other face's chord where that face only touches this
    // face's plane (along an edge, which the pieces of this face must meet): where
    // the two planes cross at a small angle, the corner ending that edge and this
    // face's corner where its edge crosses the other's plane are two points for one
    // (0.0008 apart for two cones sharing their apex turned 0.36 degrees apart), and
    // the chord, ended at its own, left a sliver open beside the touching edge.
    auto onto_end_edges = [&](g_face* f, int r, bool split, int i, int j, int r_other, int other_i, int other_j) {
        if (keep || r != 3 || !split)
            return;
        std::vector<int> points;
        for (int k = std::min(i, j) + 1; k < std::max(i, j); k++)
            points.push_back(k);
        if (r_other == 2)
            for (int k : { other_i, other_j })
                if (k < std::min(i, j) || k > std::max(i, j))
                    points.push_back(k);
        for (int end : { i, j }) {
            g_face_vertex* c = f->find_corner(distinct[static_cast<size_t>(end)]->a);
            if (!c)
                continue;
            for (int k : points) {
                g_vertex* v = distinct[static_cast<size_t>(k)]->a;
                if (!v || f->uses_vertex(v))
                    continue;
                for (g_face_vertex* n : { c->prev, c->next }) {
                    const vector& p0 = c->vertex->position;
                    const vector& p1 = n->vertex->position;
                    vector d = p1 - p0;
                    float t = (v->position - p0).dot(d);
                    if (point_line_distance(p0, p1, v->position) <= G_EPSILON && t > 0.0f && t < d.dot(d) &&
                        (v->position - p0).length() > G_EPSILON && (v->position - p1).length() > G_EPSILON) {
                        solid->insert_edge_vertex(c->vertex, n->vertex, v);
                        break;
                    }
                }
            }
        }
    };
    onto_end_edges(a, ra, split_a, i_a, j_a, rb, i_b, j_b);
    onto_end_edges(b, rb, split_b, i_b, j_b, ra, i_a, j_a);
    // The ends of the stretch along which a face that only touches the other's plane
    // lies on it.
    const g_vertex* a_touch0 = ra == 2 ? distinct[static_cast<size_t>(i_a)]->a : nullptr;
    const g_vertex* a_touch1 = ra == 2 ? distinct[static_cast<size_t>(j_a)]->a : nullptr;
    const g_vertex* b_touch0 = rb == 2 ? distinct[static_cast<size_t>(i_b)]->a : nullptr;
    const g_vertex* b_touch1 = rb == 2 ? distinct[static_cast<size_t>(j_b)]->a : nullptr;
    if (ra == 3 && split_a) {
        i_a = settle_end(a, b, b_touch0, b_touch1, b->pl, i_a, j_a);
        j_a = settle_end(a, b, b_touch0, b_touch1, b->pl, j_a, i_a);
    }
    if (rb == 3 && split_b) {
        i_b = settle_end(b, a, a_touch0, a_touch1, a->pl, i_b, j_b);
        j_b = settle_end(b, a, a_touch0, a_touch1, a->pl, j_b, i_b);
    }
    // An end of the chord joined by one of the face's own edges, along the cutting plane,
    // to an end of the other face's chord that lies between this chord's ends goes onto
    // that end, so both chords end at one corner. Left at its own, the chord runs past
    // that corner, which (an end of the other chord) stays a corner of the chord: both
    // pieces of the face then hold the triangle between the two ends and the chord's
    // other end (two placements of a sphere whose equator edges meet 0.04 apart).
    auto onto_other_end = [&](const g_face* f, const plane& cutter, int& i, int& j, int oi, int oj) {
        for (int* e : { &i, &j }) {
            g_face_vertex* c = f->find_corner(distinct[static_cast<size_t>(*e)]->a);
            if (!c)
                continue;
            const int other = e == &i ? j : i;
            const int lo = std::min(i, j), hi = std::max(i, j);
            int onto = -1;
            for (g_face_vertex* n : { c->prev, c->next })
                for (int k : { oi, oj })
                    if (onto < 0 && k > lo && k < hi && k != other && distinct[static_cast<size_t>(k)]->a == n->vertex &&
                        g_classify_point(cutter, n->vertex->position) == 2)
                        onto = k;
            if (onto >= 0)
                *e = onto;
        }
    };
    if (ra == 3 && split_a)
        onto_other_end(a, b->pl, i_a, j_a, i_b, j_b);
    if (rb == 3 && split_b)
        onto_other_end(b, a->pl, i_b, j_b, i_a, j_a);
    // Where both chords leave one vertex, and the other face's chord ends at a corner
    // this face has too, in the run of this face's corners on the cutting plane at this
    // chord's other end, this chord goes on along the line to that corner: both chords
    // then end at one vertex. Ended at the run's corner nearest along the line, the
    // piece across from it kept the rest of the run, and with it a strip the other
    // face's piece there does not reach (a sphere carved, dug 0.03 away and carved
    // back there turned 0.78 degrees: the carving's pole triangle lay within the
    // tolerance of the dug one over a band 0.02 wide by the pole, the dug one's chord
    // ended at a corner of the run 0.02 on from where the carving's did, and the
    // carving's strip by the pole beyond it went with the dug face it did not lie on).
    // No further along the line than two ends could lie apart by the tolerance each way
    // over the sine of the angle between the planes (band, above).
    auto onto_shared_run_end = [&](const g_face* f, const g_face* g, const plane& cutter, int& i, int& j, int oi,
                                   int oj) {
        for (int* e : { &i, &j }) {
            const int other = e == &i ? j : i;
            int far = -1;
            if (distinct[static_cast<size_t>(oi)]->a == distinct[static_cast<size_t>(other)]->a)
                far = oj;
            else if (distinct[static_cast<size_t>(oj)]->a == distinct[static_cast<size_t>(other)]->a)
                far = oi;
            if (far < 0 || far == *e || far == other)
                continue;
            g_vertex* target = distinct[static_cast<size_t>(far)]->a;
            g_face_vertex* c = f->find_corner(distinct[static_cast<size_t>(*e)]->a);
            if (!c || !target || !g->uses_vertex(target) || !f->uses_vertex(target) ||
                std::fabs(distinct[static_cast<size_t>(far)]->parameter - distinct[static_cast<size_t>(*e)]->parameter) >
                    band)
                continue;
            for (bool forward : { true, false }) {
                bool found = false;
                g_face_vertex* k = c;
                for (int step = 0; step < f->corner_count(); step++) {
                    k = forward ? k->next : k->prev;
                    if (k == c || g_classify_point(cutter, k->vertex->position) != 2)
                        break;
                    if (k->vertex == target) {
                        found = true;
                        break;
                    }
                }
                if (found) {
                    *e = far;
                    break;
                }
            }
        }
    };
    if (ra == 3 && rb == 3 && split_a && split_b) {
        onto_shared_run_end(a, b, b->pl, i_a, j_a, i_b, j_b);
        onto_shared_run_end(b, a, a->pl, i_b, j_b, i_a, j_a);
    }

    // A corner of either face that lies on the line between the chord's ends, joined
    // to an end by one of that face's own edges, is no corner of the chord: that edge
    // stays in one piece of the face, and the chord goes straight on from the end. The
    // other face's chord leaves it out too, so both meet along the same edges.
    std::vector<bool> off_chord(static_cast<size_t>(m), false);
    auto own_edge_neighbours = [&](const g_face* f, int r, int i, int j) {
        if (r != 3)
            return;
        for (int e : { i, j }) {
            const g_face_vertex* c = f->find_corner(ordered[static_cast<size_t>(e)].a);
            if (!c)
                continue;
            for (const g_face_vertex* n : { c->prev, c->next })
                for (int k = std::min(i, j) + 1; k < std::max(i, j); k++)
                    if (ordered[static_cast<size_t>(k)].a == n->vertex)
                        off_chord[static_cast<size_t>(k)] = true;
        }
    };
    own_edge_neighbours(a, ra, i_a, j_a);
    own_edge_neighbours(b, rb, i_b, j_b);
    for (int k = 0; k < m; k++)
        if (off_chord[static_cast<size_t>(k)] && k != i_a && k != j_a && k != i_b && k != j_b)
            ordered[static_cast<size_t>(k)].a = nullptr;
    struct result {
        g_face* face;
        plane carried;
    };
    std::vector<result> results;
    // Vertices put into an edge of a face where its chord was drawn back inside it, to
    // go into the other face's chord too: the ends of that chord's edge, and the vertex.
    struct drawn_back {
        g_vertex* from;
        g_vertex* to;
        g_vertex* at;
    };
    std::vector<drawn_back> drawn;
    auto cut = [&](g_face* f, int r, bool split, int i, int j, const plane& other) {
        if (r == 3 && split) {
            // A crossing of the other face that the chord would take between two corners
            // of this face, one of them a corner of its ring that the chord passes on its
            // way (not an end), is no corner of this face's chord where it lies off the
            // face, further than the tolerance beyond its ring. Where the two planes meet
            // at a small angle, this face lies within the tolerance of the other's plane
            // over a band: the chord reaches the ring at that corner and runs on to a
            // corner of the ring further along the band, and the other face's crossing
            // of this plane, found beyond this face's edge from that corner, bends the
            // chord out of the face and back. A sphere carved and dug back 0.0005 away,
            // turned 0.04 degrees: near the pole the dug face lay within 1.5 tolerances
            // of the carving's, the carving's edge crossed its plane 0.0018 beyond the
            // dug face's edge, and the piece between the chord and that edge, 0.0006
            // wide, crossed itself and lay over the piece across the chord.
            std::vector<g_cut_point> chord = ordered;
            const int lo = std::min(i, j), hi = std::max(i, j);
            auto own_at = [&](int k, int step) {
                for (k += step; k >= lo && k <= hi; k += step)
                    if (ordered[static_cast<size_t>(k)].a)
                        return f->uses_vertex(ordered[static_cast<size_t>(k)].a) ? k : -1;
                return -1;
            };
            for (int k = lo + 1; k < hi; k++) {
                g_vertex* v = chord[static_cast<size_t>(k)].a;
                const int before = own_at(k, -1), after = own_at(k, 1);
                if (v && !f->uses_vertex(v) && before >= 0 && after >= 0 && (before != lo || after != hi) &&
                    outside_ring(f, v->position) > G_EPSILON)
                    chord[static_cast<size_t>(k)].a = nullptr;
            }
            // Nor is a corner of this face's own ring that the chord would take between
            // two points of the other face where it lies further than the reach of an
            // edge off the line between the chord's ends, on the side of it that its
            // exact distance from the other plane gives: the other face's edge runs
            // along the chord there, the corner lies on that plane by the tolerance only
            // because the planes meet at a small angle, and the chord bent out to it and
            // back would leave the strip between with the piece across (a sphere dug,
            // carved and dug back turned 0.05 degrees from the dig: the last one's side
            // was cut along the dig's edge, and a corner of an earlier cut 0.1 beside it,
            // on the dig's plane by the tolerance, took the triangle between into the
            // piece lying on the carving's side).
            const g_vertex* end0 = chord[static_cast<size_t>(lo)].a;
            const g_vertex* end1 = chord[static_cast<size_t>(hi)].a;
            if (end0 && end1) {
                const vector p0 = end0->position, p1 = end1->position;
                const vector rise = other.normal - f->pl.normal * other.normal.dot(f->pl.normal);
                for (int k = lo + 1; k < hi; k++) {
                    g_vertex* v = chord[static_cast<size_t>(k)].a;
                    if (!v || !f->uses_vertex(v))
                        continue;
                    const g_vertex* before = nullptr;
                    const g_vertex* after = nullptr;
                    for (int q = k - 1; q >= lo && !before; q--)
                        before = chord[static_cast<size_t>(q)].a;
                    for (int q = k + 1; q <= hi && !after; q++)
                        after = chord[static_cast<size_t>(q)].a;
                    if (!before || !after || f->uses_vertex(before) || f->uses_vertex(after))
                        continue;
                    vector closest;
                    intersect_closest_point_on_segment(v->position, p0, p1, &closest);
                    const double d = g_plane_distance(other, v->position);
                    const double toward = static_cast<double>(rise.dot(v->position - closest));
                    if ((v->position - closest).length() > G_CSG_EDGE_REACH &&
                        std::fabs(d) >= 0.5 * static_cast<double>(G_EPSILON) && (d > 0.0) == (toward > 0.0))
                        chord[static_cast<size_t>(k)].a = nullptr;
                }
            }
            // An end of the chord at a corner of this face from which the chord runs on
            // through points of the other face lying outside this face's ring, further
            // than the tolerance beyond it and one of them further than the reach of an
            // edge (nearer, the cutting takes a point as lying on the edge), before it
            // comes back inside across an edge of this face leaving that corner where the
            // surface folds back (every other face along it faces away from this one:
            // the thin edge of a sliver): where the two planes meet at a small angle,
            // the other face's corners and crossings within the band where both planes
            // hold may lie beyond that edge, and a piece of this face cut along the chord
            // bent out through them reaches past its own edge, over the face across it,
            // where nothing trims it again (faces of the level are never cut by each
            // other), while the other face's piece there is cut by that face's plane. The
            // chord is drawn back inside: it ends where its stretch back into the face
            // crosses that edge, a new vertex put into the edge (in every face along it)
            // and, once both faces are cut, into the other face's chord there. (Across a
            // seam, an edge with another piece of the same surface beyond it, the piece
            // reaching past meets the other face's piece there as it is.)
            // A cone carved, dug 0.04 away at another heading, carved there at the first
            // heading and dug there turned 0.084 degrees: a side of the last carving,
            // bounded 0.3 from the apex by an edge where the dig before crossed it, had
            // its chord run through corners of the last dig's side 0.001 and 0.011 beyond
            // that edge and back across it 1.2 from the apex; the dig's side, cut there
            // by the earlier dig's side, lost the strip beyond, the carving's piece kept
            // it, and the strip's edges stood open.
            for (int end : { lo, hi }) {
                if (keep || lo >= hi)
                    break;
                g_vertex* e = chord[static_cast<size_t>(end)].a;
                g_face_vertex* ce = e ? f->find_corner(e) : nullptr;
                if (!ce)
                    continue;
                const int step = end == lo ? 1 : -1;
                const int far_end = end == lo ? hi : lo;
                int k = end + step, last_out = -1;
                double furthest = 0.0;
                for (; k != far_end; k += step) {
                    const g_vertex* v = chord[static_cast<size_t>(k)].a;
                    if (!v)
                        continue;
                    const double beyond = f->uses_vertex(v) ? 0.0 : outside_ring(f, v->position);
                    if (beyond <= G_EPSILON)
                        break;
                    furthest = std::max(furthest, beyond);
                    last_out = k;
                }
                g_vertex* out = last_out >= 0 ? chord[static_cast<size_t>(last_out)].a : nullptr;
                g_vertex* back = chord[static_cast<size_t>(k)].a;
                if (!out || !back || furthest <= G_CSG_EDGE_REACH || outside_ring(f, back->position) > G_EPSILON)
                    continue;
                vector at;
                g_face_vertex* across = nullptr;
                for (g_face_vertex* nb : { ce->next, ce->prev })
                    if (!across && segments_cross(out->position, back->position, e->position, nb->vertex->position, &at))
                        across = nb;
                // Only across a fold: every other face along the edge faces away.
                bool any = false, away = true;
                if (across)
                    each_face_along(f, e, across->vertex, [&](const g_face* g) {
                        any = true;
                        away = away && g->pl.normal.dot(f->pl.normal) < 0.0f;
                        return true;
                    });
                const bool fold = any && away;
                g_vertex* m = fold ? g_csg_vertex_at(solid, at) : nullptr;
                if (!m || f->uses_vertex(m) || m == out || m == back)
                    continue;
                solid->insert_edge_vertex(e, across->vertex, m);
                const g_face_vertex* cm = f->find_corner(m);
                if (!cm || (cm->next->vertex != e && cm->prev->vertex != e))
                    continue;
                for (int q = end + step; q != k; q += step)
                    chord[static_cast<size_t>(q)].a = nullptr;
                chord[static_cast<size_t>(end)].a = m;
                chord[static_cast<size_t>(end)].parameter = (at - line.origin).dot(line.direction);
                drawn.push_back({ out, back, m });
            }
            g_face* pieces[2] = { nullptr, nullptr };
            const bool was_crossed = ring_crosses_itself(f);
            if (f->split_between(solid, i, j, chord.data(), &pieces[0], &pieces[1])) {
                // Where a piece crosses itself and the face did not, the corners of
                // the other face next to the chord's ends that this face lacks.
                std::vector<std::pair<g_vertex*, g_vertex*>> spurs;
                if (!was_crossed && ((pieces[0] && ring_crosses_itself(pieces[0])) ||
                                     (pieces[1] && ring_crosses_itself(pieces[1])))) {
                    for (int end : { lo, hi }) {
                        const int step = end == lo ? 1 : -1;
                        int k = end + step;
                        while (k > lo && k < hi && !chord[static_cast<size_t>(k)].a)
                            k += step;
                        g_vertex* e = chord[static_cast<size_t>(end)].a;
                        g_vertex* q = k > lo && k < hi ? chord[static_cast<size_t>(k)].a : nullptr;
                        if (e && q && !f->uses_vertex(q))
                            spurs.push_back({ e, q });
                    }
                }
                const plane own = f->pl;
                put_pieces_in_place(solid, f, pieces, other);
                std::vector<g_face*> beside;
                for (const auto& [e, q] : spurs)
                    split_beside_along(solid, e, q, own, other, &beside);
                for (g_face* piece : beside)
                    results.push_back({ piece, other });
                std::vector<g_face*> made;
                for (g_face* piece : pieces)
                    if (piece)
                        split_where_passed_twice(solid, piece, other, &made);
                for (g_face* piece : made)
                    results.push_back({ piece, other });
                return;
            }
        }
        results.push_back({ f, other });
    };
    // A face cut apart before need not be convex: it may reach the cutting plane at a
    // run of its corners whose neighbours on both sides lie on one side of the plane,
    // touching it there, and cross it only further along the line. A chord ending at
    // such a run runs along the line outside the face as far as the crossing, and the
    // sliver between that stretch and the corners just off the line beside it becomes
    // a piece of its own, wound the wrong way. So the chord ends instead at the corner
    // nearest that end, between the two, where the face passes from one side to the
    // other (a cone carved at its own centre turned 0.43 degrees, where three earlier
    // placements had notched a piece of its side a few thousandths from the apex: the
    // chord ran from two corners the piece touched the plane at, 0.009 short of where
    // it crossed, and the sliver's edges stayed open).
    auto from_crossings = [&](const g_face* f, const g_face* by, int& i, int& j) {
        const plane& cutter = by->pl;
        auto side = [&](const g_vertex* v) {
            return by->uses_vertex(v) ? 2 : g_classify_point(cutter, v->position);
        };
        const int corners = f->corner_count();
        // 1: the face crosses the plane at the corner's run; 0: it only touches it
        // there; -1: not a corner of the face, or every corner lies on the plane.
        auto crossing = [&](int k) {
            const g_vertex* v = ordered[static_cast<size_t>(k)].a;
            g_face_vertex* c = v ? f->find_corner(v) : nullptr;
            if (!c || side(v) != 2)
                return -1;
            g_face_vertex* first = c;
            g_face_vertex* last = c;
            int run = 1;
            while (run < corners && side(first->prev->vertex) == 2)
                first = first->prev, run++;
            while (run < corners && side(last->next->vertex) == 2)
                last = last->next, run++;
            if (run >= corners)
                return -1;
            return side(first->prev->vertex) != side(last->next->vertex) ? 1 : 0;
        };
        if (i == j || (crossing(i) != 0 && crossing(j) != 0))
            return;
        const int step = i < j ? 1 : -1;
        int ni = i, nj = j;
        if (crossing(i) == 0) {
            ni = -1;
            for (int k = i + step; k != j; k += step)
                if (crossing(k) == 1) {
                    ni = k;
                    break;
                }
        }
        if (crossing(j) == 0) {
            nj = -1;
            for (int k = j - step; k != i; k -= step)
                if (crossing(k) == 1) {
                    nj = k;
                    break;
                }
        }
        if (ni < 0 || nj < 0 || ni == nj || (nj - ni) * step < 0)
            return;
        i = ni, j = nj;
    };
    if (ra == 3 && split_a)
        from_crossings(a, b, i_a, j_a);
    if (rb == 3 && split_b)
        from_crossings(b, a, i_b, j_b);
    plane pa = a->pl, pb = b->pl;
    g_vertex* chord_ends[2][2] = { { distinct[static_cast<size_t>(i_a)]->a, distinct[static_cast<size_t>(j_a)]->a },
                                   { distinct[static_cast<size_t>(i_b)]->a, distinct[static_cast<size_t>(j_b)]->a } };
    // The chord of a face cut by one that only touches its plane (along a run of its
    // corners) may run from one corner of that face to another across it, not along
    // its edges: the planes meet at so small an angle that the toucher lies on the cut
    // face's plane over the stretch between the chord and the run, and off it beyond.
    // The piece of the cut face there is judged as lying on the toucher; the toucher,
    // left whole, is judged by its centre off the plane, the two go different ways,
    // and the stretch stands open (a cone dug and carved back in turn at one centre,
    // turned 0.021 degrees: a triangle of a side from the floor to the apex, 0.04 wide
    // at the top). The toucher is split along the same stretch, so that its piece there
    // is judged with the cut face's piece over it.
    std::vector<std::pair<g_vertex*, g_vertex*>> across_toucher;
    auto stretches_across = [&](const g_face* cut_face, int r, bool split, int i, int j, const g_face* toucher,
                                int r_toucher) {
        if (keep || r != 3 || !split || r_toucher != 2)
            return;
        const int lo = std::min(i, j), hi = std::max(i, j);
        g_vertex* last = nullptr;
        for (int k = lo; k <= hi; k++) {
            g_vertex* v = ordered[static_cast<size_t>(k)].a;
            if (!v)
                continue;
            const g_face_vertex* c = last ? toucher->find_corner(last) : nullptr;
            if (c && toucher->uses_vertex(v) && c->next->vertex != v && c->prev->vertex != v) {
                // Every corner of the toucher on one side of the stretch lies on the
                // cut face's plane, and one of them further than the tolerance from it.
                for (bool forward : { true, false }) {
                    bool on = true, wide = false;
                    for (const g_face_vertex* n = forward ? c->next : c->prev; n->vertex != v && on;
                         n = forward ? n->next : n->prev) {
                        on = g_classify_point(cut_face->pl, n->vertex->position) == 2;
                        wide = wide ||
                               point_line_distance(last->position, v->position, n->vertex->position) > G_EPSILON;
                    }
                    if (on && wide) {
                        across_toucher.push_back({ last, v });
                        break;
                    }
                }
            }
            last = v;
        }
    };
    stretches_across(a, ra, split_a, i_a, j_a, b, rb);
    stretches_across(b, rb, split_b, i_b, j_b, a, ra);
    // The toucher may also run on past an end of the cut face's chord, along the cut
    // face's plane and inside it, through corners of its own to another corner of the
    // cut face: the chord ended at the first corner of the cut face's ring on the plane,
    // and the cut face's piece beyond it, left whole, was judged as one while the
    // toucher's corners there divide it into a stretch lying on the toucher and one
    // off it (a cone carved once more at its own centre turned 0.01 degrees: the side
    // met the level's side along a chord ending at a corner of the side's ring, the
    // level's side ran on over two more of its corners to another, and a hole of four
    // sides stood open by the apex). The piece holding both ends of such a run is split
    // along it, as the toucher's edges lie. So it is where the run is a single edge of
    // the toucher, from the chord's end straight across the cut face's inside to a
    // corner of it not next to that end (a carving's side and a dig's side at one apex
    // turned 0.084 degrees apart, within the tolerance of each other over a band 0.07
    // wide each way from the line where they cross: the carving's side ended its chord
    // at a corner of an earlier cut 1.3 from the apex and 0.016 off the line, where the
    // dig's piece touching it ran on along one edge to the side's corner 0.5 from the
    // apex 0.011 off the line the other way; left whole, the carving's piece kept the
    // triangle between the two corners and the apex, which the dig's piece did not
    // reach, and its edges stood open).
    struct run_beyond {
        std::vector<g_vertex*> corners;  // the run, from the chord's end to the other corner
        plane own, other;
    };
    std::vector<run_beyond> beyond_ends;
    auto runs_beyond_ends = [&](const g_face* cut_face, int r, bool split, int i, int j, const g_face* toucher,
                                int r_toucher) {
        if (keep || r != 3 || !split || r_toucher != 2)
            return;
        const int lo = std::min(i, j), hi = std::max(i, j);
        auto on_chord = [&](const g_vertex* v) {
            for (int k = lo; k <= hi; k++)
                if (ordered[static_cast<size_t>(k)].a == v)
                    return true;
            return false;
        };
        const int corners = toucher->corner_count();
        for (int end : { lo, hi }) {
            g_vertex* e = ordered[static_cast<size_t>(end)].a;
            const g_face_vertex* own = e ? cut_face->find_corner(e) : nullptr;
            const g_face_vertex* c = own ? toucher->find_corner(e) : nullptr;
            if (!c)
                continue;
            for (bool forward : { true, false }) {
                run_beyond run{ { e }, cut_face->pl, toucher->pl };
                const g_face_vertex* n = forward ? c->next : c->prev;
                for (int steps = 1; steps < corners && n->vertex != e && !cut_face->uses_vertex(n->vertex);
                     steps++, n = forward ? n->next : n->prev) {
                    const vector& p = n->vertex->position;
                    if (g_classify_point(cut_face->pl, p) != 2 || on_chord(n->vertex) || outside_ring(cut_face, p) > 0.0)
                        break;
                    run.corners.push_back(n->vertex);
                }
                if (n->vertex == e || !cut_face->uses_vertex(n->vertex))
                    continue;
                // A single edge (of the brush's face, across a face of the level): to a
                // corner not next to the end, through the inside.
                if (run.corners.size() < 2 &&
                    (cut_face->attr.csg_operand() || on_chord(n->vertex) || own->next->vertex == n->vertex ||
                     own->prev->vertex == n->vertex ||
                     outside_ring(cut_face, (e->position + n->vertex->position) * 0.5f) > 0.0))
                    continue;
                run.corners.push_back(n->vertex);
                beyond_ends.push_back(std::move(run));
            }
        }
    };
    runs_beyond_ends(a, ra, split_a, i_a, j_a, b, rb);
    runs_beyond_ends(b, rb, split_b, i_b, j_b, a, ra);
    cut(a, ra, split_a, i_a, j_a, pb);
    cut(b, rb, split_b, i_b, j_b, pa);
    for (const drawn_back& d : drawn)
        solid->insert_edge_vertex(d.from, d.to, d.at);
    for (result& r : results)
        set_aside(r.face);
    // The face `gone` of the results, split in two, gives way to its halves.
    auto replace_result = [&](const g_face* gone, g_face* const (&halves)[2], const plane& carried) {
        std::vector<result> kept;
        for (const result& r : results)
            if (r.face != gone)
                kept.push_back(r);
        results = std::move(kept);
        for (g_face* half : halves)
            if (half) {
                set_aside(half);
                results.push_back({ half, carried });
            }
    };
    for (const auto& [e, q] : across_toucher) {
        const plane& own = ra == 2 ? pa : pb;
        const plane& other = ra == 2 ? pb : pa;
        g_face* g = nullptr;
        g_face* halves[2] = { nullptr, nullptr };
        if (!split_same_plane_between(solid, e, q, own, other, &g, halves))
            continue;
        replace_result(g, halves, other);
    }
    for (const run_beyond& run : beyond_ends) {
        g_vertex* e = run.corners.front();
        g_vertex* q = run.corners.back();
        for (size_t n = 0; n < results.size(); n++) {
            g_face* g = results[n].face;
            const g_face_vertex* c = g_same_plane_exactly(g->pl, run.own) ? g->find_corner(e) : nullptr;
            if (!c || !g->uses_vertex(q) || c->next->vertex == q || c->prev->vertex == q)
                continue;
            bool inside = true;
            for (size_t m = 1; m + 1 < run.corners.size() && inside; m++)
                inside = !g->uses_vertex(run.corners[m]) && outside_ring(g, run.corners[m]->position) == 0.0;
            if (!inside)
                continue;
            // A single edge parts no more than a sliver where the piece's corners on
            // either side of it all lie within the reach of its line (a run along the
            // chord, or along the piece's own edges): those take it as lying on it.
            bool wide = true;
            for (bool forward : { true, false }) {
                double most = 0.0;
                for (const g_face_vertex* k = forward ? c->next : c->prev; run.corners.size() == 2 && k->vertex != q;
                     k = forward ? k->next : k->prev) {
                    const float off = point_line_distance(e->position, q->position, k->vertex->position);
                    most = std::max(most, static_cast<double>(off));
                }
                wide = wide && (run.corners.size() > 2 || most > static_cast<double>(G_CSG_EDGE_REACH));
            }
            if (!wide)
                break;
            // The run's corners as points of a chord from e to q, each at its place
            // along the line between them.
            const vector along = q->position - e->position;
            const float length = along.length_squared();
            std::vector<g_cut_point> chord;
            for (g_vertex* v : run.corners)
                chord.push_back({ v, nullptr, v->position,
                                  length > 0.0f ? (v->position - e->position).dot(along) / length : 0.0f });
            chord.front().parameter = 0.0f;
            chord.back().parameter = 1.0f;
            g_face* halves[2] = { nullptr, nullptr };
            if (!g->split_between(solid, 0, static_cast<int>(chord.size()) - 1, chord.data(), &halves[0], &halves[1]))
                break;
            put_pieces_in_place(solid, g, halves, run.other);
            replace_result(g, halves, run.other);
            break;
        }
    }
    if (keep)
        return;
    // Where one face only touches the other's plane, along a run of its corners from
    // one end of the other face's chord to the other, the corners of the run between
    // go into the chord's edge: the two faces then bound the same strip whichever is
    // kept. The chord runs straight between the ends, and a corner of the run a
    // tolerance off that line (two spheres' ring bands crossing near where both rings
    // cross, the rings 0.00016 apart) left the sliver between the two open.
    auto onto_touching_run = [&](const g_face* touching, int r, int r_cut, int i, int j) {
        if (r != 2 || r_cut != 3 || i == j)
            return;
        g_vertex* e0 = distinct[static_cast<size_t>(i)]->a;
        g_vertex* e1 = distinct[static_cast<size_t>(j)]->a;
        g_face_vertex* c0 = e0 ? touching->find_corner(e0) : nullptr;
        if (!c0 || !touching->uses_vertex(e1) || c0->next->vertex == e1 || c0->prev->vertex == e1)
            return;
        const plane& cutter = touching == a ? pb : pa;
        for (bool forward : { true, false }) {
            std::vector<g_vertex*> run;
            bool on = true;
            for (g_face_vertex* k = forward ? c0->next : c0->prev; k->vertex != e1 && on;
                 k = forward ? k->next : k->prev) {
                const vector& p = k->vertex->position;
                on = g_classify_point(cutter, p) == 2 &&
                     point_line_distance(e0->position, e1->position, p) <= G_CSG_EDGE_REACH &&
                     (p - e0->position).length_squared() > G_EPSILON * G_EPSILON &&
                     (p - e1->position).length_squared() > G_EPSILON * G_EPSILON;
                run.push_back(k->vertex);
            }
            if (!on || run.empty())
                continue;
            g_vertex* from = e0;
            for (g_vertex* v : run) {
                solid->insert_edge_vertex(from, e1, v);
                from = v;
            }
            return;
        }
    };
    if (split_b)
        onto_touching_run(a, ra, rb, i_b, j_b);
    if (split_a)
        onto_touching_run(b, rb, ra, i_a, j_a);
    for (g_cut_point* e : distinct) {
        if (e->parameter < t_lo || e->parameter > t_hi || !e->a)
            continue;
        for (result& r : results) {
            g_face* f = r.face;
            if (f->uses_vertex(e->a))
                continue;
            g_face_vertex* c = f->first_corner;
            if (!c)
                continue;
            g_face_vertex* start = c;
            do {
                const vector& p0 = c->vertex->position;
                const vector& p1 = c->next->vertex->position;
                // An edge on the line takes the point when the point lies inside it,
                // whichever way the edge runs; at an end there is a vertex already,
                // unless the point lies within the tolerance of the edge but further
                // than that from the end's vertex: then it is a corner of the faces
                // beside the edge of its own, and the edge passing it leaves a gap.
                float t0 = (p0 - line.origin).dot(line.direction), t1 = (p1 - line.origin).dot(line.direction);
                auto apart = [&](const vector& p) {
                    return (e->a->position - p).length_squared() > G_EPSILON * G_EPSILON &&
                           point_line_distance(p0, p1, e->a->position) <= G_EPSILON;
                };
                float lo = std::min(t0, t1), hi = std::max(t0, t1);
                bool past_lo = lo + G_EPSILON < e->parameter || (lo < e->parameter && apart(t0 < t1 ? p0 : p1));
                bool before_hi = e->parameter < hi - G_EPSILON || (e->parameter < hi && apart(t0 < t1 ? p1 : p0));
                // The point must lie on the edge, not only between its ends along the
                // line: where the two planes meet at a small angle, a corner within the
                // tolerance of both can lie far across the line from the edge (0.2
                // for planes 0.02 degrees apart). Put into the edge, it folds the face
                // back over its neighbour, and the next cut of that face by the same
                // plane makes the same piece again, without end (and where a face lies
                // within the tolerance of the other's plane along a band, as a plate
                // turned a twentieth of a degree against a wall, an edge across the band
                // has its ends on both planes too). Points moved onto the
                // level by the placing lie up to twice its reach (0.001) off the edge.
                if (g_classify_point(r.carried, p0) == 2 && g_classify_point(r.carried, p1) == 2 && past_lo &&
                    before_hi && point_line_distance(p0, p1, e->a->position) <= G_CSG_EDGE_REACH) {
                    // Into every face along the edge: the face across it (often one
                    // lying in the other face's plane, which no pair cuts) would keep
                    // the whole edge and leave it open.
                    // Not where the point lies off the plane of a face along the edge
                    // by more than the tolerance (the other wall at a room's corner
                    // edge, where a plate turned by a hair ends 0.00014 short of it):
                    // put into that face's ring, it bends the face out of its plane,
                    // and a later cut of it along the corner makes a piece whose ring
                    // runs back over itself. Left out, the point lies within the reach
                    // of the edge, which the faces beside it share whole.
                    // Nor where the point lies further than the tolerance off the edge
                    // and a face along the edge keeps the edge whole and has the point
                    // as a corner of its own besides: the point lies off the edge on
                    // that face's side, and put into this face's ring it folds this
                    // face over that one (the sliver between two placements' meridians
                    // where they leave a shared pole, 0.00024 from the edge, then
                    // belonged to both faces and closed neither). A face that has the
                    // point in its own run of the edge (the edge's ends no longer next
                    // to each other in its ring) leaves it to every face along the
                    // edge: kept out of this one, the two went on meeting along the
                    // edge on one side and along the two pieces on the other, open.
                    // Within the tolerance the face across is no wider than a point
                    // on the edge, and both go on meeting at the point.
                    bool off_a_plane = false, corner_across = false;
                    const bool beyond_tolerance = point_line_distance(p0, p1, e->a->position) > G_EPSILON;
                    for (int k = 0; k < c->vertex->faces.size(); k++) {
                        const g_face* g = c->vertex->faces.at(k);
                        if (!g->uses_vertex(c->next->vertex))
                            continue;
                        if (g_classify_point(g->pl, e->a->position) != 2)
                            off_a_plane = true;
                        if (g == f || !beyond_tolerance || !g->uses_vertex(e->a))
                            continue;
                        const g_face_vertex* u = g->find_corner(c->vertex);
                        if (u && (u->next->vertex == c->next->vertex || u->prev->vertex == c->next->vertex))
                            corner_across = true;
                    }
                    if (!off_a_plane && !corner_across)
                        solid->insert_edge_vertex(c->vertex, c->next->vertex, e->a);
                    break;
                }
                c = c->next;
            } while (c != start);
        }
    }
    // Where one face only touches the other's plane along an edge and the other face's
    // chord runs along that edge from one of its corners, the chord's other end goes
    // into the edge (in every face along it, where it lies on all their planes): the touching face
    // then has the corner where the cut face's piece along the edge ends, and a later
    // cut of it across there ends at that corner. Left out, the touching face went on
    // along the edge past the corner the cut face's pieces meet at. Three cones about
    // one apex, dug, carved back turned 0.47 degrees and carved again turned 0.07 more:
    // the base of the dig was cut along the last one's base edge, from where the dig's
    // side crosses it to where the first carving's does, 0.09 on; the last one's side
    // lay within the tolerance of the first carving's over the strip between, was not
    // cut at that point and went whole with its piece under the first carving, and a
    // sliver of the dig stayed open from the floor to the base.
    auto chord_end_onto_touching_edge = [&](g_face* touching, int r, int r_cut, bool split_cut, g_vertex* e0,
                                            g_vertex* e1) {
        if (r != 2 || r_cut != 3 || !split_cut || !touching->first_corner)
            return;
        for (g_vertex* v : { e0, e1 }) {
            g_vertex* w = v == e0 ? e1 : e0;
            if (!v || !w || v == w || touching->uses_vertex(v) || !touching->uses_vertex(w))
                continue;
            g_face_vertex* c = touching->first_corner;
            g_face_vertex* start = c;
            do {
                const vector& p0 = c->vertex->position;
                const vector& p1 = c->next->vertex->position;
                vector d = p1 - p0;
                float t = (v->position - p0).dot(d);
                if ((c->vertex == w || c->next->vertex == w) && point_line_distance(p0, p1, v->position) <= G_EPSILON &&
                    t > 0.0f && t < d.dot(d) && (v->position - p0).length() > G_EPSILON &&
                    (v->position - p1).length() > G_EPSILON) {
                    bool off = false;
                    for (int k = 0; k < c->vertex->faces.size(); k++) {
                        const g_face* g = c->vertex->faces.at(k);
                        if (g->uses_vertex(c->next->vertex) && g_classify_point(g->pl, v->position) != 2)
                            off = true;
                    }
                    if (!off)
                        solid->insert_edge_vertex(c->vertex, c->next->vertex, v);
                    break;
                }
                c = c->next;
            } while (c != start);
        }
    };
    chord_end_onto_touching_edge(b, rb, ra, split_a, chord_ends[0][0], chord_ends[0][1]);
    chord_end_onto_touching_edge(a, ra, rb, split_b, chord_ends[1][0], chord_ends[1][1]);
}
