#include "tests/g_solid/g_csg_util.h"

#include "g_solid/g_csg.h"
#include "g_solid/g_edit.h"
#include "g_solid/g_internal.h"
#include "qsdk/math/box.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace gt {

bool closed_manifold(const g_solid* s)
{
    std::map<std::pair<const g_vertex*, const g_vertex*>, int> edges;
    bool ok = true;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        if (f->corner_count() < 3)
            ok = false;
        g_for_each_corner(f, [&](g_face_vertex* c) { edges[{ c->vertex, c->next->vertex }]++; });
    }
    for (auto& [e, n] : edges) {
        auto it = edges.find({ e.second, e.first });
        if (it == edges.end() || it->second != n) {
            ok = false;
            if (getenv("CSG_DEBUG"))
                fprintf(stderr, "edge %g %g %g -> %g %g %g x%d rev %d\n", e.first->position.x, e.first->position.y,
                        e.first->position.z, e.second->position.x, e.second->position.y, e.second->position.z, n,
                        it == edges.end() ? 0 : it->second);
        }
    }
    return ok;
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

tri_mesh outward_mesh(const g_solid* s)
{
    tri_mesh m;
    std::map<const g_vertex*, int> index;
    auto id = [&](const g_vertex* v) {
        auto it = index.find(v);
        if (it != index.end())
            return it->second;
        int n = static_cast<int>(m.points.size());
        m.points.push_back({ v->position.x, v->position.y, v->position.z });
        index[v] = n;
        return n;
    };
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        const g_face_vertex* first = f->first_corner;
        std::vector<int> polygon;
        g_for_each_corner(f, [&](g_face_vertex* c) {
            polygon.insert(polygon.begin(), id(c->vertex));
            if (c == first || c->next == first)
                return;
            m.triangles.push_back({ id(first->vertex), id(c->next->vertex), id(c->vertex) });
        });
        m.polygons.push_back(polygon);
    }
    return m;
}

g_solid* csg_sample_level(int ops)
{
    g_solid* level = g_solid_create_box(40, 40, 40, 0, 0, 0);
    for (int i = 0; i < ops; i++) {
        std::unique_ptr<g_solid> brush(g_solid_create_box(6 + i, 5, 7, 0, 0, 0));
        vector at(-10.0f + 7.5f * static_cast<float>(i), -17.0f + 3.0f * static_cast<float>(i % 2), 3.25f);
        g_csg_run(level, brush.get(), i % 3 == 2 ? 3 : 1, 0, &at, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr);
    }
    return level;
}

box3 placed_box(const placement& p)
{
    std::unique_ptr<g_solid> brush(g_solid_create_box(p.size.x, p.size.y, p.size.z, 0, 0, 0));
    box3 b{ brush->vertices.at(0)->position + p.at, brush->vertices.at(0)->position + p.at };
    for (int i = 1; i < brush->vertices.size(); i++)
        box_add_point(&b.lo, &b.hi, brush->vertices.at(i)->position + p.at);
    return b;
}

g_solid* carve_placed(const box3& room, const std::vector<placement>& brushes, const std::vector<int>& ops,
                      bool trees)
{
    std::unique_ptr<tree_mode> mode(trees ? new tree_mode : nullptr);
    vector size = room.hi - room.lo;
    g_solid* level = g_solid_create_box(size.x, size.y, size.z, 0, 0, 0);
    if (trees)
        roomless(level);
    for (size_t i = 0; i < brushes.size(); i++) {
        const placement& p = brushes[i];
        std::unique_ptr<g_solid> brush(g_solid_create_box(p.size.x, p.size.y, p.size.z, 0, 0, 0));
        vector at = p.at;
        int op = ops.empty() ? 1 : ops[i];
        EXPECT_TRUE(
            g_csg_run(level, brush.get(), op, 0, &at, nullptr, nullptr, 0, 0.0f, nullptr, 0, nullptr, nullptr));
    }
    return level;
}

g_solid* carve_boxes(const box3& room, const std::vector<box3>& boxes, const std::vector<int>& ops, bool trees)
{
    std::vector<placement> brushes;
    for (const box3& b : boxes)
        brushes.push_back({ b.hi - b.lo, (b.lo + b.hi) * 0.5f });
    return carve_placed(room, brushes, ops, trees);
}

bool open_after(const box3& room, const std::vector<box3>& boxes, const std::vector<int>& ops, const vector& p)
{
    auto holds = [&](const box3& b) {
        return p.x > b.lo.x && p.x < b.hi.x && p.y > b.lo.y && p.y < b.hi.y && p.z > b.lo.z && p.z < b.hi.z;
    };
    for (size_t i = boxes.size(); i-- > 0;)
        if (holds(boxes[i]))
            return !ops.empty() && ops[i] == 3;
    return holds(room);
}

double exact_open_volume(const box3& room, const std::vector<box3>& boxes, const std::vector<int>& ops)
{
    std::vector<float> c[3];
    for (int a = 0; a < 3; a++) {
        std::set<float> cuts{ room.lo[a], room.hi[a] };
        for (const box3& b : boxes) {
            cuts.insert(b.lo[a]);
            cuts.insert(b.hi[a]);
        }
        c[a].assign(cuts.begin(), cuts.end());
    }
    double open = 0;
    for (size_t i = 0; i + 1 < c[0].size(); i++)
        for (size_t j = 0; j + 1 < c[1].size(); j++)
            for (size_t k = 0; k + 1 < c[2].size(); k++) {
                vector m((c[0][i] + c[0][i + 1]) * 0.5f, (c[1][j] + c[1][j + 1]) * 0.5f,
                         (c[2][k] + c[2][k + 1]) * 0.5f);
                if (open_after(room, boxes, ops, m))
                    open += static_cast<double>(c[0][i + 1] - c[0][i]) * (c[1][j + 1] - c[1][j]) *
                            (c[2][k + 1] - c[2][k]);
            }
    return open;
}

namespace {

using cell = std::array<long, 3>;

cell weld_key(const vector& p)
{
    return { std::lround(p.x * 1024.0f), std::lround(p.y * 1024.0f), std::lround(p.z * 1024.0f) };
}

bool same_position(const vector& a, const vector& b)
{
    return std::fabs(a.x - b.x) <= 1e-4f && std::fabs(a.y - b.y) <= 1e-4f && std::fabs(a.z - b.z) <= 1e-4f;
}

std::string describe(const vector& p)
{
    char text[96];
    snprintf(text, sizeof text, "(%g %g %g)", p.x, p.y, p.z);
    return text;
}

// A face's corners in the two axes that its normal's largest component leaves,
// counter-clockwise.
std::vector<std::array<double, 2>> flat_ring(const g_face* f, int drop)
{
    int a = (drop + 1) % 3, b = (drop + 2) % 3;
    std::vector<std::array<double, 2>> ring;
    g_for_each_corner(f, [&](g_face_vertex* c) { ring.push_back({ c->vertex->position[a], c->vertex->position[b] }); });
    double area = 0;
    for (size_t i = 0; i < ring.size(); i++) {
        const auto& p = ring[i];
        const auto& q = ring[(i + 1) % ring.size()];
        area += p[0] * q[1] - q[0] * p[1];
    }
    if (area < 0)
        std::reverse(ring.begin(), ring.end());
    return ring;
}

int major_axis(const vector& n)
{
    vector a(std::fabs(n.x), std::fabs(n.y), std::fabs(n.z));
    return a.x >= a.y && a.x >= a.z ? 0 : (a.y >= a.z ? 1 : 2);
}

// Whether the counter-clockwise ring turns clockwise at some corner that lies further
// than the tolerance inside the line through the corners beside it (a corner on an
// edge, a rounding off its line, bends nothing).
bool bends_inward(const std::vector<std::array<double, 2>>& ring)
{
    for (size_t i = 0; i < ring.size(); i++) {
        const auto& p = ring[i];
        const auto& q = ring[(i + 1) % ring.size()];
        const auto& r = ring[(i + 2) % ring.size()];
        double turn = (q[0] - p[0]) * (r[1] - q[1]) - (q[1] - p[1]) * (r[0] - q[0]);
        if (turn < -1e-4 * std::hypot(r[0] - p[0], r[1] - p[1]))
            return true;
    }
    return false;
}

// The area two convex counter-clockwise polygons share (Sutherland-Hodgman), and the
// perimeter, the corner average and the corners of the shared polygon when wanted.
double shared_area(std::vector<std::array<double, 2>> subject, const std::vector<std::array<double, 2>>& clip,
                   double* perimeter = nullptr, std::array<double, 2>* middle = nullptr,
                   std::vector<std::array<double, 2>>* shared = nullptr)
{
    for (size_t i = 0; i < clip.size() && !subject.empty(); i++) {
        const auto& e0 = clip[i];
        const auto& e1 = clip[(i + 1) % clip.size()];
        auto side = [&](const std::array<double, 2>& p) {
            return (e1[0] - e0[0]) * (p[1] - e0[1]) - (e1[1] - e0[1]) * (p[0] - e0[0]);
        };
        std::vector<std::array<double, 2>> out;
        for (size_t k = 0; k < subject.size(); k++) {
            const auto& p = subject[k];
            const auto& q = subject[(k + 1) % subject.size()];
            double sp = side(p), sq = side(q);
            if (sp >= 0)
                out.push_back(p);
            if ((sp >= 0) != (sq >= 0)) {
                double t = sp / (sp - sq);
                out.push_back({ p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t });
            }
        }
        subject = out;
    }
    double area = 0, around = 0;
    for (size_t i = 0; i < subject.size(); i++) {
        const auto& p = subject[i];
        const auto& q = subject[(i + 1) % subject.size()];
        area += p[0] * q[1] - q[0] * p[1];
        around += std::hypot(q[0] - p[0], q[1] - p[1]);
    }
    if (perimeter)
        *perimeter = around;
    if (middle && !subject.empty()) {
        *middle = { 0, 0 };
        for (const auto& p : subject)
            *middle = { (*middle)[0] + p[0], (*middle)[1] + p[1] };
        *middle = { (*middle)[0] / static_cast<double>(subject.size()), (*middle)[1] / static_cast<double>(subject.size()) };
    }
    if (shared)
        *shared = subject;
    return std::fabs(area) * 0.5;
}

// The point of the face's plane over (u, v) in the two axes that `drop` leaves.
std::array<double, 3> lift(const g_face* f, int drop, const std::array<double, 2>& uv)
{
    int a = (drop + 1) % 3, b = (drop + 2) % 3;
    std::array<double, 3> p{};
    p[static_cast<size_t>(a)] = uv[0];
    p[static_cast<size_t>(b)] = uv[1];
    const vector& n = f->pl.normal;
    p[static_cast<size_t>(drop)] = -(f->pl.d + n[a] * uv[0] + n[b] * uv[1]) / n[drop];
    return p;
}

// Where a face other than `f` and `g` (facing back from `f`, when `facing_back`)
// crosses the segment from p to q, inside the face, at a parameter along the segment
// that `keep` accepts: that parameter; else -1.
template <class Keep>
double crossing_face(const g_solid* s, const g_face* f, const g_face* g, const std::array<double, 3>& p,
                     const std::array<double, 3>& q, bool facing_back, Keep keep)
{
    for (const g_face* h = s->faces.first; h; h = g_solid_face_list::next(h)) {
        if (h == f || h == g || (facing_back && h->pl.normal.dot(f->pl.normal) >= 0.0f))
            continue;
        const vector& n = h->pl.normal;
        double dp = n.x * p[0] + n.y * p[1] + n.z * p[2] + h->pl.d;
        double dq = n.x * q[0] + n.y * q[1] + n.z * q[2] + h->pl.d;
        if ((dp > 0) == (dq > 0) || dp == dq)
            continue;
        double t = dp / (dp - dq);
        if (!keep(t))
            continue;
        int drop = major_axis(n);
        int a = (drop + 1) % 3, b = (drop + 2) % 3;
        std::array<double, 2> at{ p[static_cast<size_t>(a)] + (q[static_cast<size_t>(a)] - p[static_cast<size_t>(a)]) * t,
                                  p[static_cast<size_t>(b)] + (q[static_cast<size_t>(b)] - p[static_cast<size_t>(b)]) * t };
        // Crossing count, not the sides of every edge: a face cut where two
        // placements' edges lie a rounding apart may bend inward by that much at a
        // corner, and a point well inside it lies beyond the short edge's line.
        std::vector<std::array<double, 2>> ring = flat_ring(h, drop);
        bool inside = false;
        for (size_t i = 0; i < ring.size(); i++) {
            const auto& e0 = ring[i];
            const auto& e1 = ring[(i + 1) % ring.size()];
            if ((e0[1] > at[1]) != (e1[1] > at[1]) &&
                at[0] < e0[0] + (e1[0] - e0[0]) * (at[1] - e0[1]) / (e1[1] - e0[1]))
                inside = !inside;
        }
        if (inside)
            return t;
    }
    return -1.0;
}

// Whether some face other than `f` and `g` crosses the open segment from p to q well
// inside both: a face between two faces that face the same way, a step's riser.
bool face_between(const g_solid* s, const g_face* f, const g_face* g, const std::array<double, 3>& p,
                  const std::array<double, 3>& q)
{
    return crossing_face(s, f, g, p, q, false, [](double t) { return t >= 0.05 && t <= 0.95; }) >= 0.0;
}

// Where a face facing back from `f` crosses the segment from p (on f) to q (on g)
// more than `gap` from both, inside it: the parameter along the segment; else -1.
double face_between_facing_back(const g_solid* s, const g_face* f, const g_face* g, const std::array<double, 3>& p,
                                const std::array<double, 3>& q, double gap)
{
    double length = std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) + (q[2] - p[2]) * (q[2] - p[2]));
    return crossing_face(s, f, g, p, q, true,
                         [&](double t) { return t * length > gap && (1.0 - t) * length > gap; });
}

// Open (1) or solid (0) just beside face f at point m, as the level has it: open in
// front of a face, solid behind it.
int open_beside(const g_face* f, const std::array<double, 3>& m)
{
    const vector& n = f->pl.normal;
    return n.x * m[0] + n.y * m[1] + n.z * m[2] + f->pl.d > 0 ? 1 : 0;
}

}  // namespace

bool closed_after_welding(const g_solid* s, std::string* why)
{
    std::map<std::pair<cell, cell>, int> edges;
    std::map<cell, vector> where;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f))
        g_for_each_corner(f, [&](g_face_vertex* c) {
            cell a = weld_key(c->vertex->position), b = weld_key(c->next->vertex->position);
            where[a] = c->vertex->position;
            if (a != b)
                edges[{ a, b }]++;
        });
    bool ok = true;
    for (auto& [e, n] : edges) {
        auto it = edges.find({ e.second, e.first });
        if (it == edges.end() || it->second != n) {
            ok = false;
            if (why)
                *why += "open edge " + describe(where[e.first]) + " -> " + describe(where[e.second]) + "\n";
        }
    }
    return ok;
}

bool closed_after_t_junction_splits(const g_solid* s, std::string* why)
{
    // The vertices the faces use, sorted by x; runs of positions the level takes as one
    // vertex joined into one (the lowest index of the run names it): the test of
    // vertex finding and welding, within the tolerance on each axis and closer than it.
    // Saving and loading keep every vertex as it is, and the T-junction repair puts a
    // vertex into an edge only within the tolerance of its line, so two corners
    // further apart than the tolerance stay two corners of the saved level (however
    // near on each axis), and the edge between them is an edge.
    std::vector<const g_vertex*> used;
    std::set<const g_vertex*> seen;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f))
        g_for_each_corner(f, [&](g_face_vertex* c) {
            if (seen.insert(c->vertex).second)
                used.push_back(c->vertex);
        });
    std::sort(used.begin(), used.end(),
              [](const g_vertex* a, const g_vertex* b) { return a->position.x < b->position.x; });
    std::vector<size_t> parent(used.size());
    for (size_t i = 0; i < used.size(); i++)
        parent[i] = i;
    auto root = [&](size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    for (size_t i = 0; i < used.size(); i++)
        for (size_t j = i + 1; j < used.size() && used[j]->position.x <= used[i]->position.x + 1e-4f; j++)
            if (g_same_position(used[i]->position, used[j]->position)) {
                size_t a = root(i), b = root(j);
                parent[std::max(a, b)] = std::min(a, b);
            }
    std::map<const g_vertex*, size_t> id;
    for (size_t i = 0; i < used.size(); i++)
        id[used[i]] = root(i);
    std::vector<size_t> reps;
    for (size_t i = 0; i < used.size(); i++)
        if (root(i) == i)
            reps.push_back(i);
    auto pos = [&](size_t i) { return used[i]->position; };
    std::map<std::pair<size_t, size_t>, int> edges;
    bool ok = true;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        // A face's own edges, split: one run both ways is a boundary that doubles back
        // (a corner on the line of its neighbours but beyond one of them), which the
        // face's own other edge would otherwise close.
        std::set<std::pair<size_t, size_t>> own;
        g_for_each_corner(f, [&](g_face_vertex* c) {
            size_t a = id[c->vertex], b = id[c->next->vertex];
            if (a == b)
                return;
            vector pa = pos(a), pb = pos(b), d = pb - pa;
            float len = d.length();
            vector lo = pa, hi = pa;
            box_add_point(&lo, &hi, pb);
            std::vector<std::pair<float, size_t>> inner;
            auto first = std::lower_bound(reps.begin(), reps.end(), lo.x - 1e-4f,
                                          [&](size_t r, float x) { return pos(r).x < x; });
            for (auto it = first; it != reps.end() && pos(*it).x <= hi.x + 1e-4f; ++it) {
                vector p = pos(*it);
                if (*it == a || *it == b || p.y < lo.y - 1e-4f || p.y > hi.y + 1e-4f || p.z < lo.z - 1e-4f ||
                    p.z > hi.z + 1e-4f)
                    continue;
                float t = (p - pa).dot(d) / len;
                if (t <= 1e-4f || t >= len - 1e-4f)
                    continue;
                if ((p - (pa + d * (t / len))).length() < 1e-4f)
                    inner.push_back({ t, *it });
            }
            std::sort(inner.begin(), inner.end());
            size_t from = a;
            for (auto& [t, v] : inner) {
                edges[{ from, v }]++;
                own.insert({ from, v });
                from = v;
            }
            edges[{ from, b }]++;
            own.insert({ from, b });
        });
        for (const auto& e : own)
            if (e.first < e.second && own.count({ e.second, e.first })) {
                ok = false;
                if (why)
                    *why += "face doubles back along " + describe(pos(e.first)) + " -> " + describe(pos(e.second)) +
                            "\n";
            }
    }
    for (auto& [e, n] : edges) {
        auto it = edges.find({ e.second, e.first });
        if (it == edges.end() || it->second != n) {
            ok = false;
            if (why)
                *why += "open edge " + describe(pos(e.first)) + " -> " + describe(pos(e.second)) + "\n";
        }
    }
    return ok;
}

std::vector<const g_face*> faces_not_facing_open_space(const g_solid* s, const box3& room,
                                                       const std::vector<box3>& boxes, const std::vector<int>& ops)
{
    std::vector<const g_face*> wrong;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        vector sum(0, 0, 0);
        int n = 0;
        g_for_each_corner(f, [&](g_face_vertex* c) {
            sum += c->vertex->position;
            n++;
        });
        vector normal = f->pl.normal;
        vector along(0.0123f, 0.0171f, 0.0093f);
        along -= normal * along.dot(normal);
        if (!open_after(room, boxes, ops, sum * (1.0f / static_cast<float>(n)) + along + normal * 0.25f))
            wrong.push_back(f);
    }
    return wrong;
}

int overlapping_coplanar_pairs(const g_solid* s, bool same_way, std::string* why, float opposite_apart,
                               double min_width, const std::function<int(const std::array<double, 3>&)>& open_at)
{
    std::vector<const g_face*> faces;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f))
        faces.push_back(f);
    int pairs = 0;
    for (size_t i = 0; i < faces.size(); i++)
        for (size_t j = i + 1; j < faces.size(); j++) {
            const g_face* f = faces[i];
            const g_face* g = faces[j];
            float cosine = f->pl.normal.dot(g->pl.normal);
            if (std::fabs(cosine) < 0.9999f || (same_way && cosine < 0.0f))
                continue;
            if (std::fabs(g->pl.distance(f->first_corner->vertex->position)) > (cosine < 0.0f ? opposite_apart : 1e-3f))
                continue;
            int drop = major_axis(f->pl.normal);
            double perimeter = 0;
            std::array<double, 2> middle{};
            std::vector<std::array<double, 2>> shared;
            // The clipping takes the second ring's edges as the sides of a convex
            // polygon. A face may bend inward at a corner, where its cut ran to a vertex
            // that the cut of a plane a hair off its own made on the same line: clipped
            // by it, the other face would keep a strip beyond the bent edge's line, and
            // lose the part the bend takes in. Such a face is the one clipped.
            std::vector<std::array<double, 2>> ring_f = flat_ring(f, drop), ring_g = flat_ring(g, drop);
            if (bends_inward(ring_g) && !bends_inward(ring_f))
                std::swap(ring_f, ring_g);
            double area = shared_area(ring_f, ring_g, &perimeter, &middle, &shared);
            if (area > 1e-3 && 2.0 * area > min_width * perimeter) {
                // Faces facing each other that meet at one end and part at a small
                // angle (a column's side touching a wall along its corner edge, two
                // placements' faces crossing at a small angle through a shared tip)
                // bound a real wedge of space or solid: they are as far apart as that
                // over the middle of the shared part, or at one of its corners (a
                // wedge whose thin end takes up the middle of the part).
                auto apart = [&](const std::array<double, 2>& at) {
                    return std::fabs(lift(f, drop, at)[static_cast<size_t>(drop)] -
                                     lift(g, drop, at)[static_cast<size_t>(drop)]) > opposite_apart;
                };
                if (cosine < 0.0f && (apart(middle) || std::any_of(shared.begin(), shared.end(), apart)))
                    continue;
                // Faces facing the same way more than two tolerances apart over the
                // middle of the shared part bound a real step where another face (its
                // riser, slanted) lies between them there. (Apart there, not at a
                // corner: faces that meet at a corner and part at a small angle, as
                // two placements' sides from a shared apex, are apart only further on.)
                std::array<double, 3> at_f = lift(f, drop, middle), at_g = lift(g, drop, middle);
                if (cosine > 0.0f &&
                    std::fabs(at_f[static_cast<size_t>(drop)] - at_g[static_cast<size_t>(drop)]) > 2e-4 &&
                    face_between(s, f, g, at_f, at_g))
                    continue;
                // Nearer than that, or with that face nearer one of them (as two
                // placements' sides part from a shared apex with a sliver of a third's
                // side between them: open space on one side of it, solid on the other,
                // closing to nothing at the apex), they are real where the exact
                // result has those slivers.
                if (cosine > 0.0f && open_at) {
                    double t = face_between_facing_back(s, f, g, at_f, at_g, 2e-5);
                    if (t > 0.0) {
                        std::array<double, 3> near_f{}, near_g{};
                        for (size_t k = 0; k < 3; k++) {
                            near_f[k] = at_f[k] + (at_g[k] - at_f[k]) * t * 0.5;
                            near_g[k] = at_f[k] + (at_g[k] - at_f[k]) * (1.0 + t) * 0.5;
                        }
                        if (open_at(near_f) == open_beside(f, near_f) && open_at(near_g) == open_beside(g, near_g))
                            continue;
                    }
                }
                pairs++;
                if (why)
                    *why += "faces at " + describe(f->first_corner->vertex->position) + " and " +
                            describe(g->first_corner->vertex->position) + " normals " + describe(f->pl.normal) +
                            " " + describe(g->pl.normal) + " share " + std::to_string(area) + "\n";
            }
        }
    return pairs;
}

int faces_with_zero_length_edges(const g_solid* s)
{
    int n = 0;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        bool zero = false;
        g_for_each_corner(f, [&](g_face_vertex* c) {
            zero = zero || same_position(c->vertex->position, c->next->vertex->position);
        });
        n += zero;
    }
    return n;
}

int repeated_vertex_positions(const g_solid* s)
{
    std::vector<const g_vertex*> v;
    for (int i = 0; i < s->vertices.size(); i++)
        v.push_back(s->vertices.at(i));
    std::sort(v.begin(), v.end(), [](const g_vertex* a, const g_vertex* b) { return a->position.x < b->position.x; });
    int n = 0;
    for (size_t i = 0; i < v.size(); i++)
        for (size_t j = i + 1; j < v.size() && v[j]->position.x <= v[i]->position.x + 1e-4f; j++)
            if (same_position(v[i]->position, v[j]->position)) {
                n++;
                break;
            }
    return n;
}

tree_mode::tree_mode() : saved_(g_face_flood_disabled)
{
    g_face_flood_disabled = 1;
}

tree_mode::~tree_mode()
{
    g_face_flood_disabled = saved_;
}

g_solid* roomless(g_solid* s)
{
    while (s->rooms.size() > 0) {
        g_room* r = s->rooms.at(0);
        if (!s->face_tree) {
            s->face_tree = r->tree;
            r->tree = nullptr;
        }
        while (r->faces.first)
            r->remove_face(r->faces.first);
        s->rooms.remove_value(r);
        s->ordinary_rooms.remove_value(r);
        s->detail_rooms.remove_value(r);
        delete r;
    }
    return s;
}

bool face_tree_holds_every_face(const g_solid* s)
{
    if (!s->face_tree)
        return false;
    std::set<const g_face*> in_tree;
    std::vector<const g_bbox*> stack{ s->face_tree };
    while (!stack.empty()) {
        const g_bbox* n = stack.back();
        stack.pop_back();
        for (const g_bbox* c : n->child)
            if (c)
                stack.push_back(c);
        for (g_face* f = n->faces.first; f; f = g_leaf_face_list::next(f))
            if (f->leaf != n || !in_tree.insert(f).second)
                return false;
    }
    int count = 0;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f), count++)
        if (!in_tree.count(f))
            return false;
    return count == static_cast<int>(in_tree.size());
}

}  // namespace gt
