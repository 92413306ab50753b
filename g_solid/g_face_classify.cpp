// Cutting, splitting and merging faces, and the ray classification that decides
// whether a face lies inside, outside or on another solid.
#include "g_solid/g_internal.h"

#include "qsdk/math/intersect.h"
#include "qsdk/math/matrix.h"
#include "qsdk/parse/text.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

int32_t g_face_flood_disabled = 0;
g_classify_stats g_classify_counters = {};

int g_face_flood_disabled_get()
{
    return g_face_flood_disabled;
}

void g_face_flood_disabled_set(int value)
{
    g_face_flood_disabled = value;
}

// Cutting ---------------------------------------------------------------------------------

int g_face::cut_points(const plane& p, const ray& line, g_cut_point* records, int* count, int capacity,
                       int* first, int* last, const g_face* by, const std::vector<const g_vertex*>* own_side) const
{
    // A vertex of both faces is a point of both planes: one put into an edge of the
    // cutting face within the tolerance of its line can lie a hair further than the
    // tolerance from the plane of a face along that edge, and classed by its distance
    // it would have the edges leaving it cut again beside it.
    auto side = [&](const g_vertex* v) {
        if (by && by->uses_vertex(v))
            return 2;
        if (own_side && std::find(own_side->begin(), own_side->end(), v) != own_side->end()) {
            const double d = g_plane_distance(p, v->position);
            if (d != 0.0)
                return d > 0.0 ? 1 : 3;
        }
        return g_classify_point(p, v->position);
    };
    int front = 0, on = 0, behind = 0;
    float lo = 0.0f, hi = 0.0f;
    bool any = false;
    g_for_each_corner(this, [&](g_face_vertex* c) {
        const vector& a = c->vertex->position;
        const vector& b = c->next->vertex->position;
        int ca = side(c->vertex), cb = side(c->next->vertex);
        if (ca == 1)
            front++;
        else if (ca == 2)
            on++;
        else
            behind++;
        g_cut_point cut;
        bool have = false;
        if (ca == 2) {
            cut = { c->vertex, nullptr, a, 0.0f };
            have = true;
        } else if ((ca == 1 && cb == 3) || (ca == 3 && cb == 1)) {
            vector x = g_plane_crossing(p, a, b);
            if (std::fabs(p.distance(x)) > G_EPSILON) {
                // Bisection over the edge until a point lies within the tolerance.
                vector lo_p = a, hi_p = b;
                bool lo_front = ca == 1;
                have = false;
                for (int step = 0; step < 64; step++) {
                    x = (lo_p + hi_p) * 0.5f;
                    float dx = p.distance(x);
                    if (std::fabs(dx) <= G_EPSILON) {
                        have = true;
                        break;
                    }
                    if ((dx > 0.0f) == lo_front)
                        lo_p = x;
                    else
                        hi_p = x;
                }
            } else {
                have = true;
            }
            if (have)
                cut = { c->vertex, c->next->vertex, x, 0.0f };
        }
        if (!have)
            return;
        cut.parameter = (cut.point - line.origin).dot(line.direction);
        if (*count < capacity) {
            records[*count] = cut;
            if (!any || cut.parameter < lo) {
                lo = cut.parameter;
                *first = *count;
            }
            if (!any || cut.parameter > hi) {
                hi = cut.parameter;
                *last = *count;
            }
            any = true;
            (*count)++;
        }
    });
    if (front == 0 && behind == 0)
        return 0;
    if (on == 0 && (front == 0 || behind == 0))
        return 1;
    if (front == 0 || behind == 0)
        return 2;
    return 3;
}

// Adds the corners from `from` to `to` (both included, in ring order) to face f.
static bool copy_ring_run(g_face* f, g_face_vertex* from, g_face_vertex* to)
{
    for (g_face_vertex* c = from;; c = c->next) {
        if (!f->add_corner(c->vertex, c->u, c->v, c->lightmap_u, c->lightmap_v))
            return false;
        if (c == to)
            return true;
    }
}

// A corner on the chord at a cut point, its coordinates interpolated between the
// corners of the chord's ends by the parameters. `next` is the vertex the chord goes
// on to. A vertex the half has already is left out where its corner there meets the
// chord (a run of corners on the chord itself), but put in again where the half is a
// strip folded across the chord, its other side passing the point away from the
// chord: left out there, the edge of the half across the chord would stay open.
static bool add_chord_corner(g_face* f, const g_cut_point& cut, const g_cut_point& ri, const g_cut_point& rj,
                             const g_face_vertex* ci, const g_face_vertex* cj, const g_vertex* next)
{
    if (cut.b || !cut.a)
        return true;
    if (const g_face_vertex* had = f->find_corner(cut.a)) {
        const g_vertex* last = f->first_corner ? f->first_corner->prev->vertex : nullptr;
        if (had->vertex == last || had->prev->vertex == last || had->next->vertex == last ||
            had->prev->vertex == next || had->next->vertex == next)
            return true;
    }
    float span = rj.parameter - ri.parameter;
    float t = span != 0.0f ? (cut.parameter - ri.parameter) / span : 0.0f;
    return f->add_corner(cut.a, ci->u + (cj->u - ci->u) * t, ci->v + (cj->v - ci->v) * t,
                         ci->lightmap_u + (cj->lightmap_u - ci->lightmap_u) * t,
                         ci->lightmap_v + (cj->lightmap_v - ci->lightmap_v) * t) != nullptr;
}

// Gives a new half its plane, leaf and room, or deletes it when its plane fails.
static g_face* finish_half(g_solid* solid, const g_face* from, g_face* f, bool ok)
{
    if (!ok || !f->compute_plane(&from->pl)) {
        solid->delete_face(f, true);
        return nullptr;
    }
    g_face_share_leaf_and_room(f, from);
    return f;
}

bool g_face::split_between(g_solid* solid, int i, int j, const g_cut_point* records, g_face** out_first,
                           g_face** out_second)
{
    *out_first = *out_second = nullptr;
    g_face_vertex* ci = find_corner(records[i].a);
    g_face_vertex* cj = find_corner(records[j].a);
    if (!ci || !cj || ci == cj || ci->next == cj || cj->next == ci)
        return false;
    g_face* a = solid->add_face(attr);
    g_face* b = a ? solid->add_face(attr) : nullptr;
    if (!b) {
        if (a)
            solid->delete_face(a, true);
        return false;
    }
    int step = i < j ? 1 : -1;
    bool ok_a = copy_ring_run(a, ci, cj);
    for (int k = j - step; ok_a && k != i; k -= step)
        ok_a = add_chord_corner(a, records[k], records[i], records[j], ci, cj, records[k - step].a);
    bool ok_b = copy_ring_run(b, cj, ci);
    for (int k = i + step; ok_b && k != j; k += step)
        ok_b = add_chord_corner(b, records[k], records[i], records[j], ci, cj, records[k + step].a);
    *out_first = finish_half(solid, this, a, ok_a);
    *out_second = finish_half(solid, this, b, ok_b);
    return true;
}

// Whether every corner of the loop lies within the tolerance of one line: the line
// through its two corners furthest apart.
static bool loop_on_a_line(const std::vector<g_face_vertex*>& loop)
{
    size_t n = loop.size();
    if (n < 3)
        return true;
    double far = -1.0;
    size_t p = 0, q = 0;
    for (size_t i = 0; i < n; i++)
        for (size_t j = i + 1; j < n; j++) {
            double d = (loop[i]->vertex->position - loop[j]->vertex->position).length_squared();
            if (d > far)
                far = d, p = i, q = j;
        }
    const vector& a = loop[p]->vertex->position;
    const vector& b = loop[q]->vertex->position;
    for (const g_face_vertex* c : loop)
        if (point_line_distance(a, b, c->vertex->position) > G_EPSILON)
            return false;
    return true;
}

bool g_face::split_at_neck(g_solid* solid, g_face** out_first, g_face** out_second)
{
    *out_first = *out_second = nullptr;
    std::vector<g_face_vertex*> ring;
    g_for_each_corner(this, [&](g_face_vertex* c) { ring.push_back(c); });
    const size_t n = ring.size();
    if (n < 4)
        return false;
    // Makes a face of each loop that does not lie on one line (none when neither
    // does); the loops together hold every corner of the ring.
    auto split_into = [&](std::vector<g_face_vertex*>(&loops)[2]) {
        bool keep[2] = { !loop_on_a_line(loops[0]), !loop_on_a_line(loops[1]) };
        if (!keep[0] && !keep[1])
            return false;
        g_face* made[2] = { nullptr, nullptr };
        for (int h = 0; h < 2; h++) {
            if (!keep[h])
                continue;
            g_face* piece = solid->add_face(attr);
            bool ok = piece != nullptr;
            for (size_t i = 0; ok && i < loops[h].size(); i++) {
                const g_face_vertex* c = loops[h][i];
                ok = piece->add_corner(c->vertex, c->u, c->v, c->lightmap_u, c->lightmap_v) != nullptr;
            }
            if (piece)
                made[h] = finish_half(solid, this, piece, ok);
        }
        *out_first = made[0];
        *out_second = made[1];
        if (attr.flags & G_FACE_HAS_FACE_DECALS)
            g_decal_reclip_face(this, made, 2);
        return true;
    };
    // A ring that passes one vertex twice (a cut whose chord ran through a corner of
    // the face between its ends) is two loops touching at that vertex.
    for (size_t k = 0; k < n; k++)
        for (size_t m = k + 1; m < n; m++) {
            if (ring[k]->vertex != ring[m]->vertex)
                continue;
            std::vector<g_face_vertex*> loops[2];
            for (size_t i = k; i < m; i++)
                loops[0].push_back(ring[i]);
            for (size_t i = m; i != k; i = (i + 1) % n)
                loops[1].push_back(ring[i]);
            if (split_into(loops))
                return true;
        }
    for (size_t k = 0; k < n; k++) {
        const g_vertex* v = ring[k]->vertex;
        const vector& x = v->position;
        for (size_t e = 0; e < n; e++) {
            size_t f = (e + 1) % n;
            if (e == k || f == k || ring[e]->vertex == v || ring[f]->vertex == v)
                continue;
            const vector& p0 = ring[e]->vertex->position;
            const vector& p1 = ring[f]->vertex->position;
            vector d = p1 - p0;
            float len = d.length();
            if (!(len > 2.0f * G_EPSILON))
                continue;
            float t = (x - p0).dot(d) / len;
            if (t <= G_EPSILON || t >= len - G_EPSILON || point_line_distance(p0, p1, x) > G_EPSILON)
                continue;
            // The loops: from the edge's end round to the corner (closed by the part of
            // the edge from the corner on), and from the corner round to the edge's start
            // (closed by the part of the edge up to the corner).
            std::vector<g_face_vertex*> loops[2];
            for (size_t i = f;; i = (i + 1) % n) {
                loops[0].push_back(ring[i]);
                if (i == k)
                    break;
            }
            for (size_t i = k;; i = (i + 1) % n) {
                loops[1].push_back(ring[i]);
                if (i == e)
                    break;
            }
            if (split_into(loops))
                return true;
        }
    }
    return false;
}

bool g_face::split_at_flat_run(g_solid* solid, g_face** out_first, g_face** out_second)
{
    *out_first = *out_second = nullptr;
    std::vector<g_face_vertex*> ring;
    g_for_each_corner(this, [&](g_face_vertex* c) { ring.push_back(c); });
    int n = static_cast<int>(ring.size());
    if (n < 4)
        return false;
    int major, a, b;
    pl.normal.get_projection_axes(&major, &a, &b);
    std::vector<bool> flat(static_cast<size_t>(n));
    int bends = 0;
    for (int k = 0; k < n; k++) {
        const vector& p = ring[static_cast<size_t>(k)]->prev->vertex->position;
        const vector& c = ring[static_cast<size_t>(k)]->vertex->position;
        const vector& q = ring[static_cast<size_t>(k)]->next->vertex->position;
        // Flat: the corner lies within the tolerance of the line through its two
        // neighbours. The cross product itself grows with the edges' lengths: taken
        // as it is, corners on a long straight edge count as bends, and a split
        // between two of them leaves a half whose corners all lie on that edge.
        double ux = static_cast<double>(q[a]) - p[a], uy = static_cast<double>(q[b]) - p[b];
        double cross = ux * (static_cast<double>(c[b]) - p[b]) - uy * (static_cast<double>(c[a]) - p[a]);
        double span = std::sqrt(ux * ux + uy * uy);
        flat[static_cast<size_t>(k)] = span > 0.0 && std::fabs(cross) <= G_EPSILON * span;
        bends += !flat[static_cast<size_t>(k)];
    }
    // Runs are followed round the ring from the first bend, so a straight edge that
    // passes the first corner is one run: taken as two, the second split corner can
    // fall on the same edge as the first.
    int first_bend = 0;
    while (first_bend < n && flat[static_cast<size_t>(first_bend)])
        first_bend++;
    int best_len = 0, best_start = 0, run = 0, run_start = 0;
    for (int m = 1; bends > 0 && m <= n; m++) {
        int k = (first_bend + m) % n;
        if (flat[static_cast<size_t>(k)]) {
            if (run == 0)
                run_start = k;
            run++;
            if (run >= 2 && run > best_len) {
                best_len = run;
                best_start = run_start;
            }
        } else {
            run = 0;
        }
    }
    int s0 = 0, s1 = n / 2;
    if (best_len >= 2) {
        s0 = (best_start + best_len / 2) % n;
        s1 = (best_start + (n - best_len) / 2 + best_len) % n;
    }
    // The chord passes no other corner within the tolerance: where it does, the half
    // that comes to the chord's end through that corner goes back along the chord past
    // it, a spike of no width at the end. The far end moves round the ring to the
    // nearest corner whose chord passes none; where no chord from s0 does, it stays.
    auto passes_a_corner = [&](int from, int to) {
        const vector& p0 = ring[static_cast<size_t>(from)]->vertex->position;
        const vector& p1 = ring[static_cast<size_t>(to)]->vertex->position;
        const vector d = p1 - p0;
        const float len = d.length();
        for (int k = 0; k < n; k++) {
            if (k == from || k == to)
                continue;
            const vector& x = ring[static_cast<size_t>(k)]->vertex->position;
            const float t = len > 0.0f ? (x - p0).dot(d) / len : 0.0f;
            if (t > G_EPSILON && t < len - G_EPSILON && point_line_distance(p0, p1, x) <= G_EPSILON)
                return true;
        }
        return false;
    };
    if (passes_a_corner(s0, s1))
        for (int step = 1; step < n / 2; step++) {
            int moved = -1;
            for (int k : { (s1 + step) % n, (s1 - step + n) % n })
                if (moved < 0 && k != s0 && (k + 1) % n != s0 && (s0 + 1) % n != k && !passes_a_corner(s0, k))
                    moved = k;
            if (moved >= 0) {
                s1 = moved;
                break;
            }
        }
    g_cut_point cuts[2] = { { ring[static_cast<size_t>(s0)]->vertex, nullptr, ring[static_cast<size_t>(s0)]->vertex->position, 0.0f },
                            { ring[static_cast<size_t>(s1)]->vertex, nullptr, ring[static_cast<size_t>(s1)]->vertex->position, 1.0f } };
    if (!split_between(solid, 0, 1, cuts, out_first, out_second))
        return false;
    if (attr.flags & G_FACE_HAS_FACE_DECALS) {
        g_face* halves[2] = { *out_first, *out_second };
        g_decal_reclip_face(this, halves, 2);
    }
    return true;
}

bool g_face_merge_coplanar(g_solid* solid, g_face* a, g_face* b, text_buffer* messages)
{
    auto refuse = [&](const char* text) {
        if (messages)
            messages->printf("%s", text);
        return false;
    };
    if (a->pl.normal.dot(b->pl.normal) < G_COPLANAR_COSINE)
        return refuse("Faces aren't coplanar.\n");
    bool off = false;
    g_for_each_corner(a, [&](g_face_vertex* c) { off = off || g_classify_point(b->pl, c->vertex->position) != 2; });
    g_for_each_corner(b, [&](g_face_vertex* c) { off = off || g_classify_point(a->pl, c->vertex->position) != 2; });
    if (off)
        return refuse("Faces aren't coplanar.\n");
    int shared = 0;
    g_for_each_corner(a, [&](g_face_vertex* ca) {
        g_for_each_corner(b, [&](g_face_vertex* cb) { shared += ca->vertex == cb->vertex; });
    });
    if (shared != 2)
        return refuse("Faces must share exactly two vertices.\n");
    // The edge P -> Q of a that b runs Q -> P.
    g_face_vertex* pa = nullptr;
    g_face_vertex* qb = nullptr;
    g_for_each_corner(a, [&](g_face_vertex* c) {
        if (pa)
            return;
        g_face_vertex* q = b->find_corner(c->next->vertex);
        if (q && q->next->vertex == c->vertex) {
            pa = c;
            qb = q;
        }
    });
    if (!pa)
        return refuse("No common edge found between them.\n");
    g_face_vertex* qa = pa->next;  // Q in a
    g_face_vertex* pb = qb->next;  // P in b
    vector n1, n2;
    vector_triangle_normal(&n1, pa->prev->vertex->position, pa->vertex->position, pb->next->vertex->position);
    vector_triangle_normal(&n2, qb->prev->vertex->position, qa->vertex->position, qa->next->vertex->position);
    if (n1.dot(a->pl.normal) < -G_EPSILON || n2.dot(a->pl.normal) < -G_EPSILON)
        return refuse("Faces would form a concave polygon.\n");
    g_face* m = solid->add_face(a->attr);
    if (!m)
        return false;
    bool ok = true;
    for (g_face_vertex* c = qa; ok && c != pa; c = c->next)
        ok = m->add_corner(c->vertex, c->u, c->v, c->lightmap_u, c->lightmap_v) != nullptr;
    for (g_face_vertex* c = pb; ok && c != qb; c = c->next)
        ok = m->add_corner(c->vertex, c->u, c->v, c->lightmap_u, c->lightmap_v) != nullptr;
    if (!ok) {
        solid->delete_face(m, true);
        return false;
    }
    m->compute_plane(&a->pl);
    solid->delete_face(a, false);
    solid->delete_face(b, false);
    return true;
}

// Classification ----------------------------------------------------------------------------

namespace {

// The pieces of the face f was cut from that hang together with f: the faces that
// share a corner with one of them and keep the very same plane (a piece keeps its
// parent's plane as it was).
void pieces_of_one_plane(const g_face* f, std::vector<const g_face*>* out)
{
    constexpr size_t most = 256;
    out->assign(1, f);
    for (size_t i = 0; i < out->size() && out->size() < most; i++) {
        g_for_each_corner((*out)[i], [&](g_face_vertex* c) {
            const g_vertex* v = c->vertex;
            for (int k = 0; k < v->faces.size() && out->size() < most; k++) {
                const g_face* g = v->faces.at(k);
                if (g->pl.normal.x == f->pl.normal.x && g->pl.normal.y == f->pl.normal.y &&
                    g->pl.normal.z == f->pl.normal.z && g->pl.d == f->pl.d &&
                    std::find(out->begin(), out->end(), g) == out->end())
                    out->push_back(g);
            }
        });
    }
}

}  // namespace

int g_parallel_planes_apart(const g_face* f, const g_face* g)
{
    if (!g_faces_parallel(f, g))
        return 0;
    const vector& n = f->pl.normal;
    const vector& m = g->pl.normal;
    const double cosine =
        static_cast<double>(n.x) * m.x + static_cast<double>(n.y) * m.y + static_cast<double>(n.z) * m.z;
    // How far f's plane lies in front of g's at each corner of the pieces of both,
    // each corner taken on its own piece's plane (cutting leaves corners up to a
    // tolerance off it, and which of two pieces side by side comes within the
    // tolerance of the other plane would follow that rounding).
    double lo = 0.0, hi = 0.0;
    bool any = false;
    auto take = [&](double x) {
        lo = any ? std::min(lo, x) : x;
        hi = any ? std::max(hi, x) : x;
        any = true;
    };
    std::vector<const g_face*> pieces;
    pieces_of_one_plane(f, &pieces);
    for (const g_face* p : pieces)
        g_for_each_corner(p, [&](g_face_vertex* c) {
            const vector& x = c->vertex->position;
            take(g_plane_distance(g->pl, x) - cosine * g_plane_distance(f->pl, x));
        });
    pieces_of_one_plane(g, &pieces);
    for (const g_face* p : pieces)
        g_for_each_corner(p, [&](g_face_vertex* c) {
            const vector& x = c->vertex->position;
            take(-cosine * (g_plane_distance(f->pl, x) - cosine * g_plane_distance(g->pl, x)));
        });
    // Within the tolerance throughout, the two are one plane. Apart, they stay at
    // least half the tolerance apart over all of it: planes that come nearer than
    // that at one end (the same brush face placed again a hair askew) leave the
    // pieces there to be judged by their own corners.
    if (!any || std::max(-lo, hi) <= G_EPSILON)
        return 0;
    if (lo > 0.5 * G_EPSILON)
        return 1;
    if (hi < -0.5 * G_EPSILON)
        return 3;
    return 0;
}

void g_ray_classifier::start(const g_face* source_face, const vector& from, const vector& dir, float length,
                             uint8_t f)
{
    origin = from;
    direction = dir;
    end = from + dir * length;
    source = source_face;
    nearest = nullptr;
    nearest_distance = 0.0f;
    from_front = 0;
    coplanar = 0;
    hits = 0;
    flag = f;
}

// Whether two corners of face f lie further apart than `reach`.
static bool reaches_along(const g_face* f, float reach)
{
    std::vector<vector> corners;
    g_for_each_corner(f, [&](const g_face_vertex* c) { corners.push_back(c->vertex->position); });
    for (size_t i = 0; i < corners.size(); i++)
        for (size_t j = i + 1; j < corners.size(); j++)
            if ((corners[i] - corners[j]).length_squared() > reach * reach)
                return true;
    return false;
}

bool g_ray_classifier::test_face(const g_face* face)
{
    vector scratch;
    if (!intersect_segment_box(face->box_min, face->box_max, origin, end, &scratch))
        return false;
    float dn = direction.dot(face->pl.normal);
    if (dn == 0.0f)
        return false;
    float t = -(origin.dot(face->pl.normal) + face->pl.d) / dn;
    if (t <= -G_EPSILON)
        return false;
    uint8_t front = 1, copl = 0;
    int side = g_classify_point(face->pl, origin);
    if (side == 3) {
        front = 0;
    } else if (int apart = side == 2 && source ? g_parallel_planes_apart(source, face) : 0) {
        // The planes lie apart over the pieces of both: on that side, as every
        // piece of the source's face is.
        front = apart == 1;
    } else if (side == 2 && source) {
        int nf = 0, nb = 0;
        g_for_each_corner(source, [&](g_face_vertex* c) {
            int k = g_classify_point(face->pl, c->vertex->position);
            nf += k == 1;
            nb += k == 3;
        });
        if (nf || nb) {
            front = nf > nb;
        } else if (!g_faces_parallel(source, face) &&
                   !(source->pl.normal.dot(face->pl.normal) > 0.0f && reaches_along(source, 0.01f))) {
            // A face too small to reach past the tolerance of a plane it meets at a
            // wide angle (a floor piece a few tolerances across beside the edge where
            // a sloping face meets the floor) lies on one side of it, by its centre.
            // A face facing the same way that reaches further along the plane with
            // every corner on it is a needle lying in the plane, and goes as lying on
            // the face (a sliver of a cone's side 0.0002 wide and 31 long on a side
            // turned 15 degrees from it: by its centre, 0.000002 behind, it stayed with
            // solid in front). One facing the other way is no surface the face holds
            // twice: by its centre still (a sliver between two placements of a cone
            // along the edge where two of its sides meet, taken with the side its
            // centre lies on as the two sides of a flat pocket, went and left the rest
            // of the sliver open).
            front = g_plane_distance(face->pl, origin) > 0.0;
        } else {
            copl = 1;
            front = source->pl.normal.dot(face->pl.normal) < 0.0f;
        }
    }
    float at = std::fabs(t);
    bool against = false;  // within the tolerance of the nearest hit, facing the other way
    if (nearest) {
        if (at > nearest_distance + G_EPSILON)
            return false;
        if (std::fabs(at - nearest_distance) <= G_EPSILON) {
            if (front != from_front)
                against = true;
            else if (!(at < nearest_distance))
                return false;
        }
    }
    vector hit = origin + direction * t;
    if (!face->contains_point(hit))
        return false;
    if (t > G_EPSILON && face->point_on_edge_line(hit))
        return true;
    if (against) {
        // Away from the origin, two faces hit within the tolerance of each other, one
        // from in front and one from behind, are the two sides of a pocket or a slab
        // thinner than the tolerance there (two placements of a brush turned a hair
        // apart meet along a line, the space between them a wedge that narrows to
        // nothing): which of them comes first is not decided, and neither is the
        // answer. The ray is turned.
        if (t > G_EPSILON && nearest_distance > G_EPSILON)
            return true;
        if (!front)
            return false;
    }
    nearest_distance = at;
    hits++;
    nearest = face;
    from_front = front;
    coplanar = copl;
    end = hit;
    return false;
}

int g_ray_classifier::result() const
{
    if (!nearest)
        return 2;
    if (!coplanar)
        return from_front ? 1 : 2;
    return from_front ? 4 : 3;
}

void perturb_direction(vector* direction, float cosine)
{
    matrix m;
    m.set_from_fvec(*direction);
    float c[3] = { std::fabs(direction->x), std::fabs(direction->y), std::fabs(direction->z) };
    // Largest and middle of the three.
    float large = std::max(c[0], std::max(c[1], c[2]));
    float small = std::min(c[0], std::min(c[1], c[2]));
    float middle = c[0] + c[1] + c[2] - large - small;
    float theta = 6.2831853f * (large + (cosine + 1.0f) * 0.5f * (middle - large));
    float r = std::sqrt(std::max(0.0f, 1.0f - cosine * cosine));
    vector local(r * std::cos(theta), r * std::sin(theta), cosine);
    *direction = local.rotate_by_transpose(m);
}

namespace {

// Casts rays from the face's centre over the candidates that `each` offers until an
// answer is not ambiguous (15 turns at most), and stores the class.
template <typename Each>
void classify_with(g_face* face, float length, Each&& each)
{
    g_classify_counters.classifications++;
    vector centre;
    face->centre(&centre);
    float cosine = 0.9753f;
    int ambiguous = 0;
    g_ray_classifier ray;
    for (;;) {
        vector dir = face->pl.normal;
        perturb_direction(&dir, cosine);
        ray.start(face, centre, dir, length, 0);
        bool again = false;
        each(ray, [&](const g_face* candidate) {
            if (again)
                return;
            // The first fifteen ambiguous answers turn the ray; from the sixteenth on
            // the face is passed over, as in point location.
            if (ray.test_face(candidate) && ++ambiguous < 16)
                again = true;
        });
        if (!again)
            break;
        if (cosine > -1.0f)
            cosine = std::max(-1.0f, cosine - 0.13579f);
        g_classify_counters.retries++;
    }
    face->attr.set_class(ray.result());
}

float extent_sum(const vector& min, const vector& max)
{
    vector e = max - min;
    return e.x + e.y + e.z + G_EPSILON;
}

// Walks a box tree, entering nodes whose box the segment meets, offering each face.
template <typename F>
void walk_tree(g_bbox* root, const g_ray_classifier& ray, F&& offer)
{
    if (!root)
        return;
    std::vector<g_bbox*> stack{ root };
    vector scratch;
    while (!stack.empty()) {
        g_bbox* n = stack.back();
        stack.pop_back();
        if (!intersect_segment_box(n->min, n->max, ray.origin, ray.end, &scratch))
            continue;
        for (g_face* f = n->faces.first; f; f = g_leaf_face_list::next(f))
            offer(f);
        for (g_bbox* c : n->child)
            if (c)
                stack.push_back(c);
    }
}

}  // namespace

bool g_face::classify_against_faces(g_solid* solid, g_solid_face_list* other)
{
    bool operand = attr.csg_operand();
    classify_with(this, extent_sum(solid->box_min, solid->box_max), [&](const g_ray_classifier&, auto&& offer) {
        for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f))
            if (f->attr.is_solid() && f->attr.csg_operand() != operand)
                offer(f);
        if (other)
            for (g_face* f = other->first; f; f = g_solid_face_list::next(f))
                if (f->attr.is_solid() && f->attr.csg_operand() != operand)
                    offer(f);
    });
    return true;
}

bool g_face::classify_against_rooms(g_solid* solid)
{
    bool operand = attr.csg_operand();
    classify_with(this, extent_sum(solid->box_min, solid->box_max), [&](const g_ray_classifier& ray, auto&& offer) {
        for (int i = 0; i < solid->rooms.size(); i++) {
            g_room* r = solid->rooms.at(i);
            if (r->detail)
                continue;
            walk_tree(r->tree, ray, [&](g_face* f) {
                if (f->attr.is_solid() && f->attr.csg_operand() != operand)
                    offer(f);
            });
        }
    });
    return true;
}

bool g_face::classify_against_room(g_room* room)
{
    classify_with(this, extent_sum(room->box_min, room->box_max), [&](const g_ray_classifier&, auto&& offer) {
        for (g_face* f = room->faces.first; f; f = g_room_face_list::next(f))
            if (f != this && f->attr.is_room_boundary())
                offer(f);
    });
    return true;
}

bool g_face::classify_against_tree(g_bbox* node)
{
    if (!node)
        return true;
    classify_with(this, extent_sum(node->min, node->max), [&](const g_ray_classifier& ray, auto&& offer) {
        walk_tree(node, ray, [&](g_face* f) {
            if (f->attr.is_solid())
                offer(f);
        });
    });
    return true;
}

void g_face::flood_class()
{
    int cls = attr.get_class();
    if (g_face_flood_disabled || (cls != 1 && cls != 2) || attr.is_flood_excluded() || !attr.is_solid())
        return;
    constexpr size_t limit = 16384;
    bool operand = attr.csg_operand();
    std::vector<g_face*> stack{ this };
    std::unordered_set<const g_vertex*> done;
    while (!stack.empty()) {
        g_face* f = stack.back();
        stack.pop_back();
        g_for_each_corner(f, [&](g_face_vertex* c) {
            g_vertex* v = c->vertex;
            if (done.count(v))
                return;
            bool settled = true;
            for (int i = 0; i < v->faces.size(); i++) {
                g_face* g = v->faces.at(i);
                if (g->attr.get_class() != 0 || !g->attr.is_solid() || g->attr.is_flood_excluded())
                    continue;
                if (g->attr.csg_operand() == operand) {
                    g->attr.set_class(cls);
                    if (stack.size() < limit)
                        stack.push_back(g);
                    continue;
                }
                settled = false;
            }
            if (settled)
                done.insert(v);
        });
    }
}

bool g_face_lies_on_plane(const g_face* f, const plane& p)
{
    bool on = true;
    g_for_each_corner(f, [&](g_face_vertex* c) { on = on && g_classify_point(p, c->vertex->position) == 2; });
    return on;
}

bool g_same_plane_exactly(const plane& p, const plane& q)
{
    return p.normal.x == q.normal.x && p.normal.y == q.normal.y && p.normal.z == q.normal.z && p.d == q.d;
}

namespace {

// Whether x lies within the tolerance of the line through p and q.
bool near_line(const vector& p, const vector& q, const vector& x)
{
    double u[3] = { static_cast<double>(q.x) - p.x, static_cast<double>(q.y) - p.y, static_cast<double>(q.z) - p.z };
    double w[3] = { static_cast<double>(x.x) - p.x, static_cast<double>(x.y) - p.y, static_cast<double>(x.z) - p.z };
    double c[3] = { u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0] };
    double span = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    return span > 0.0 && std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) <= G_EPSILON * span;
}

// Whether the face is narrower than the tolerance along the edge from c: the edge lies
// on the lines of both edges beside it, and those two lines are not one line. The
// face's corner between them lies somewhere along the edge, and which side of a plane
// through the edge the face is on says nothing about the face beyond that corner.
bool narrow_at_edge(const g_face_vertex* c)
{
    const vector& u = c->prev->vertex->position;
    const vector& a = c->vertex->position;
    const vector& b = c->next->vertex->position;
    const vector& w = c->next->next->vertex->position;
    return near_line(u, a, b) && near_line(b, w, a) && !near_line(b, w, u);
}

// Whether faces f and g, lying in one plane and both along the edge from a to b, lie
// on opposite sides of the edge.
bool beyond_edge(const g_face* f, const g_face* g, const g_vertex* a, const g_vertex* b)
{
    vector cf, cg;
    f->centre(&cf);
    g->centre(&cg);
    const vector& p = a->position;
    vector d = b->position - p;
    vector m = f->pl.normal.cross(d);
    double sf = static_cast<double>(m.dot(cf - p)), sg = static_cast<double>(m.dot(cg - p));
    double reach = G_EPSILON * static_cast<double>(m.length());
    return (sf > reach && sg < -reach) || (sf < -reach && sg > reach);
}

// A face of f's solid along one of f's edges, facing against f, that lies in the very
// plane pl (a piece of an earlier placement of the brush face of that plane): f and it
// are the two sides of a sliver of f's solid, thinner than the tolerance where they
// meet. None where no such face runs along f.
const g_face* own_face_turned_back_in_plane(const g_face* f, const plane& pl)
{
    const bool operand = f->attr.csg_operand();
    const g_face* found = nullptr;
    g_for_each_corner(f, [&](g_face_vertex* c) {
        const g_vertex* a = c->vertex;
        const g_vertex* b = c->next->vertex;
        for (int i = 0; i < a->faces.size() && !found; i++) {
            const g_face* g = a->faces.at(i);
            if (g == f || !g->attr.is_solid() || g->attr.csg_operand() != operand || !g_same_plane_exactly(g->pl, pl))
                continue;
            const g_face_vertex* u = g->find_corner(a);
            if (u && u->prev->vertex == b && g->pl.normal.dot(f->pl.normal) < 0.0f)
                found = g;
        }
    });
    return found;
}

// The side of X's plane on which face f, parallel to X and within the tolerance of its
// plane at every corner in a plane of its own, lies as the far side of a sliver whose
// near side lies in X's very plane (own_face_turned_back_in_plane): the solid between
// the two lies behind that near side, so f lies behind X (3) where the near side faces
// as X does and in front of it (1) where it faces the other way; 0 where no such face
// runs along f. A cone carved, dug back turned 0.33 degrees, carved 0.06 away and
// carved back at the dig's heading: a sliver of the first carving stayed by the apex
// outside the dig, between the dig's side and its own; the last carving, lying on the
// dig's side, took the sliver's outer side as lying on it the other way and dropped it
// with the dig's side as the two sides of a flat pocket, and the sliver stood open.
int far_side_of_sliver(const g_face* f, const g_face* x)
{
    if (g_same_plane_exactly(f->pl, x->pl) || !g_faces_parallel(f, x) || !g_face_lies_on_plane(f, x->pl))
        return 0;
    const g_face* near = own_face_turned_back_in_plane(f, x->pl);
    if (!near)
        return 0;
    return near->pl.normal.dot(x->pl.normal) > 0.0f ? 3 : 1;
}

// Whether g has the very corners of f (the same vertex records, as many): the two are
// one polygon, whichever planes they were given.
bool same_corners(const g_face* f, const g_face* g)
{
    if (f->corner_count() != g->corner_count())
        return false;
    bool all = true;
    g_for_each_corner(f, [&](g_face_vertex* c) { all = all && g->uses_vertex(c->vertex); });
    g_for_each_corner(g, [&](g_face_vertex* c) { all = all && f->uses_vertex(c->vertex); });
    return all;
}

// Where face f lies on a face X of the other solid that has both ends of one of f's
// edges (X parallel to f, each within the tolerance of the other's plane at every
// corner, X holding f's centre, and the two planes not apart over their pieces), f is
// on that solid's surface there: 3 where X faces as f does, 4 where it faces the other
// way; 0 where no such face runs along f, or two such faces face different ways. The
// faces along f's other edges may tell a side by their planes, and an edge may have
// more than two faces of that solid along it: neither says more of f than a face it
// lies on. (A sphere dug across a wall, its pole 0.0165 beyond it, and dug again
// turned 0.5 degrees: by the shared pole the two placements' pole triangles lie within
// the tolerance of each other for 0.05 down to the wall. A tip piece of the first dig's
// triangle had along its edge from the pole the two pieces of the second's next face,
// one side of the meridian where that face was cut, and in front of that face's plane
// went as dug out, while the second's piece it lay on, along its other edge, went as
// lying on it, and the tip stood open.)
int lies_on_face_along_an_edge(const g_face* f, const vector& centre)
{
    const bool operand = f->attr.csg_operand();
    int on = 0;
    bool mixed = false;
    g_for_each_corner(f, [&](g_face_vertex* c) {
        if (mixed || narrow_at_edge(c))
            return;
        const g_vertex* va = c->vertex;
        const g_vertex* vb = c->next->vertex;
        for (int i = 0; i < va->faces.size(); i++) {
            const g_face* x = va->faces.at(i);
            if (!x->attr.is_solid() || x->attr.csg_operand() == operand || vb->faces.find(const_cast<g_face*>(x)) < 0)
                continue;
            if (g_classify_point(x->pl, centre) != 2 || !g_faces_parallel(f, x) || !g_face_lies_on_plane(f, x->pl) ||
                !g_face_lies_on_plane(x, f->pl) || !x->contains_point(centre))
                continue;
            if (g_parallel_planes_apart(f, x) || far_side_of_sliver(f, x))
                continue;
            int cls = f->pl.normal.dot(x->pl.normal) >= 0.0f ? 3 : 4;
            mixed = mixed || (on != 0 && on != cls);
            on = cls;
        }
    });
    return mixed ? 0 : on;
}

}  // namespace

bool g_face::classify_by_edge_neighbours()
{
    if (g_face_flood_disabled)
        return false;
    bool operand = attr.csg_operand();
    vector centre;
    this->centre(&centre);
    if (int on = lies_on_face_along_an_edge(this, centre)) {
        attr.set_class(on);
        return true;
    }
    bool decided = false, refused = false;
    // The class the first edge gives by the sides of the two faces of the other solid
    // along it; every later edge that gives one by those sides must give the same, or
    // the face is left to the rays. The two faces along an edge tell the other solid's
    // shape only near it: where one of them is a piece narrower than a few tolerances
    // beside a crease of that solid, the face's centre lies past the crease, on the
    // side of its plane that the solid has turned away from. (A sphere dug across the
    // floor, carved back 0.005 away and dug there turned 0.1 degrees: a piece of the
    // carving's side beyond the line where the dig's side crosses it, outside the dig
    // by up to 0.0037, had a short edge 0.01 long along the dig's next side, whose
    // only pieces there were a sliver 0.0002 wide beside the dig's ring edge and the
    // piece beyond it. In front of that side, the piece went as dug out, while its
    // edge along the crossing had it outside the dig, and the sliver of the carving
    // beside it stood open.)
    int told = 0;
    auto tell = [&](int cls) {
        if (told == 0)
            told = cls;
        else if (told != cls)
            refused = true;
    };
    g_for_each_corner(this, [&](g_face_vertex* c) {
        if (decided || refused)
            return;
        if (narrow_at_edge(c))
            return;
        g_vertex* va = c->vertex;
        g_vertex* vb = c->next->vertex;
        g_face* found[2] = {};
        int n = 0;
        for (int i = 0; i < va->faces.size(); i++) {
            g_face* g = va->faces.at(i);
            if (!g->attr.is_solid() || g->attr.csg_operand() == operand || vb->faces.find(g) < 0)
                continue;
            if (n > 0 && found[0] == g)
                continue;
            if (n > 1 && found[1] == g)
                continue;
            if (n == 2) {
                refused = refused || told == 0;
                return;
            }
            found[n++] = g;
        }
        if (n < 2)
            return;
        int s0 = g_classify_point(found[0]->pl, centre), s1 = g_classify_point(found[1]->pl, centre);
        // A face parallel to X whose plane lies apart from X's over the pieces of
        // both lies on that side of X, however near its own corners come: judged
        // by its corners, it would lie in X's plane while a piece beside it,
        // one corner a hair further off, lay apart.
        // So does the far side of a sliver of the face's own solid whose near side
        // lies in X's very plane (see far_side_of_sliver).
        int apart0 = s0 == 2 ? g_parallel_planes_apart(this, found[0]) : 0;
        int apart1 = s1 == 2 ? g_parallel_planes_apart(this, found[1]) : 0;
        if (s0 == 2 && !apart0)
            apart0 = far_side_of_sliver(this, found[0]);
        if (s1 == 2 && !apart1)
            apart1 = far_side_of_sliver(this, found[1]);
        for (g_face* x : found) {
            // Only a face that lies in X's plane is coplanar with it: the centre of a
            // sliver standing across the plane (narrower than the tolerance) lies on
            // it too, and that face has open space or solid on both sides of X. And
            // only where X lies in this face's plane as well: X reaching past the
            // tolerance of it is classed apart from it, and would stay where this face
            // went as lying on it (a sphere carved, dug 0.06 away at another heading,
            // carved there at the first heading, dug, carved and dug back turned 0.2
            // degrees: a sliver of the last digging's side within the tolerance of a
            // side of the first carving went, while that side, 0.00014 behind the
            // digging's plane at a corner, stayed, and the sliver's place stood open).
            if (told == 0 && (x == found[0] ? s0 == 2 && !apart0 : s1 == 2 && !apart1) && g_faces_parallel(this, x) &&
                g_face_lies_on_plane(this, x->pl) && g_face_lies_on_plane(x, pl) && x->contains_point(centre)) {
                attr.set_class(pl.normal.dot(x->pl.normal) >= 0.0f ? 3 : 4);
                decided = true;
                return;
            }
            // So is a face with the very corners of X, the same vertex records, whatever
            // the angle between the planes the two were given: one polygon, cut out of
            // two planes that cross within the tolerance of all its corners, which is
            // not only too small to reach beyond X but has no extent beyond it at all.
            // A cone dug, carved 0.0005 away turned 149 degrees, carved back at the
            // first place and dug at the carving's place at the first heading: below the
            // shared apex the carving's side and the dig's were cut into two triangles
            // with the apex and the same two vertices of a hinge 0.0005 below it, run
            // opposite ways, 9.5 degrees apart; the carving's went as lying in the dig,
            // the dig's was classed apart from it and stayed, and the dig's faces
            // beside it stood open behind.
            if (told == 0 && same_corners(this, x)) {
                attr.set_class(pl.normal.dot(x->pl.normal) >= 0.0f ? 3 : 4);
                decided = true;
                return;
            }
        }
        // A sliver along the edge, within the tolerance of both planes at every corner
        // and parallel to one of them alone (a carving's side by an apex it shares with
        // a digging turned a hair from it, between the digging's side edge and its own),
        // lies on the surface the two make there, whichever side of the crease its
        // centre falls on: it goes as lying on the one of them that holds its centre.
        // Not where a face of its own solid, turned back against it along an edge,
        // lies in that one's very plane: that face is what lies on it, and this one is
        // the far side of a sliver of its own solid behind that face (a cone carved,
        // dug back turned 0.33 degrees, carved 0.06 away and dug back again: a side of
        // the first carving's sliver by the apex, taken as lying on the dig's side the
        // other way, went, while the sliver's other side, the dig's earlier piece
        // lying on that side, stayed, open behind).
        if (told == 0 && s0 == 2 && s1 == 2 && !apart0 && !apart1 &&
            g_faces_parallel(this, found[0]) != g_faces_parallel(this, found[1]) &&
            g_face_lies_on_plane(this, found[0]->pl) && g_face_lies_on_plane(this, found[1]->pl))
            for (g_face* x : found)
                if (x->contains_point(centre)) {
                    if (own_face_turned_back_in_plane(this, x->pl))
                        break;
                    attr.set_class(pl.normal.dot(x->pl.normal) >= 0.0f ? 3 : 4);
                    decided = true;
                    return;
                }
        if (apart0)
            s0 = apart0;
        if (apart1)
            s1 = apart1;
        // The face goes on in the plane of one of them beyond the edge (a piece of a
        // brush face placed again where it was before, beyond the end of its earlier
        // piece): the other alone says which side it is on. Where the two meet
        // enclosing open space between them, the first's plane turned on past the
        // edge leaves that space, behind the other; where they enclose solid, it
        // enters the space, in front of the other. The face is past the crease only
        // where the other's plane has it on the side the piece in its plane does not
        // reach: an edge where the two pieces meet off the crease (a step a
        // tolerance wide beside it, where later cuts left a corner just off the
        // crease) has the face beside that piece, on its own side, and tells nothing.
        bool beyond = false;
        for (int k = 0; k < 2 && !beyond; k++) {
            int s_on = k == 0 ? s0 : s1, s_other = k == 0 ? s1 : s0;
            if (s_on != 2 || s_other == 2 || !g_face_lies_on_plane(this, found[k]->pl) || !beyond_edge(this, found[k], va, vb))
                continue;
            const plane& other_pl = found[1 - k]->pl;
            bool beside = false;
            g_for_each_corner(found[k], [&](g_face_vertex* c) {
                beside = beside || g_classify_point(other_pl, c->vertex->position) == s_other;
            });
            if (beside)
                continue;
            tell(s_other == 1 ? 1 : 2);
            beyond = true;
        }
        if (beyond)
            return;
        if (s0 == 1 && s1 == 1)
            tell(1);
        else if (s0 == 3 && s1 == 3)
            tell(2);
        else if (s0 != 2 && s1 != 2 && told == 0)
            refused = true;
        // Otherwise the centre lies in the plane of one of them but outside it (past
        // the end of a flush face, often on the seam between two such faces, where
        // rounding puts it on either side): that pair tells nothing, the next edge
        // decides.
    });
    if (decided)
        return true;
    if (refused || told == 0)
        return false;
    attr.set_class(told);
    return true;
}
