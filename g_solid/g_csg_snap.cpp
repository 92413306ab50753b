// Step 0's snap: corners of the placed solid that lie a few tolerances off the first
// solid's faces are moved onto them before anything is cut. Two faces that nearly
// touch are the one case the tolerant cuts cannot decide the same way everywhere:
// a face 0.0001 off a parallel face is "on" it for some points and not for others,
// its neighbours are cut along lines a tolerance from their ends, and the strips and
// slivers between get classed from both sides. Made to touch exactly, the faces
// take the flush path, which is decided alike everywhere.
#include "g_solid/g_csg_internal.h"
#include "g_solid/g_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <deque>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// How far a corner may be moved; faces further apart than this are cut as they lie.
constexpr float G_CSG_SNAP = 5.0f * G_EPSILON;
// Nearer than this a corner counts as on the face already and is left alone.
constexpr float G_CSG_SNAP_ON = 1e-6f;
// Parallel faces of the first solid whose planes lie this near one another over a face
// of the placed solid are one plane to it (midway, each lies within the tolerance).
constexpr float G_CSG_SNAP_MIDWAY = 1.3f * G_EPSILON;
// Planes whose normals agree this well are parallel.
constexpr float G_CSG_SNAP_PARALLEL = 0.99999f;
// A tip of the placed solid (a pole, an apex, the sharp edge of a wedge) through a face
// by up to this much, whose part beyond the face reaches no further than
// G_CSG_TIP_WIDE from the tip, goes onto the face: cut as it lies, its cross-section
// would be a polygon a few tolerances across, which the tolerant cuts cannot make.
constexpr float G_CSG_TIP = 2.0f * G_CSG_SNAP;
constexpr float G_CSG_TIP_WIDE = 50.0f * G_EPSILON;
// A corner of the placed solid this near a vertex of the level may be one placed there
// before (a brush placed again where it was, the place typed with a decimal or two
// more or fewer: two decimals round it by up to 0.005 on an axis). Cut where it lies,
// such a brush crosses its earlier placement's faces at a few thousandths of a degree,
// a few tens of tolerances apart, and they meet within the tolerance near its tips and
// along the long cuts of a floor it passes through.
constexpr float G_CSG_AGAIN = 60.0f * G_EPSILON;
// How near one turn and move must take every such corner onto its vertex.
constexpr float G_CSG_AGAIN_FIT = 0.25f * G_EPSILON;

struct corner_plane {
    double n[3] = { 0, 0, 0 };
    double d = 0;
    bool ok = false;
};

// Newell's plane of the placed corners.
corner_plane plane_of(const std::vector<int>& ring, const std::vector<vector>& at)
{
    corner_plane p;
    if (ring.size() < 3)
        return p;
    const vector& o = at[static_cast<size_t>(ring[0])];
    g_newell_sums newell(o);
    for (size_t k = 0; k < ring.size(); k++)
        newell.add_edge(at[static_cast<size_t>(ring[k])], at[static_cast<size_t>(ring[(k + 1) % ring.size()])]);
    double len = newell.length();
    if (!(len > 1e-12))
        return p;
    for (int i = 0; i < 3; i++)
        p.n[i] = newell.n[i] / len;
    double k = static_cast<double>(ring.size());
    p.d = -(p.n[0] * (newell.centre_sum[0] / k + o.x) + p.n[1] * (newell.centre_sum[1] / k + o.y) +
            p.n[2] * (newell.centre_sum[2] / k + o.z));
    p.ok = true;
    return p;
}

// The largest distance of a corner from the ring's own plane.
double bend_of(const std::vector<int>& ring, const std::vector<vector>& at)
{
    corner_plane p = plane_of(ring, at);
    if (!p.ok)
        return 0.0;
    double worst = 0;
    for (int i : ring) {
        const vector& a = at[static_cast<size_t>(i)];
        worst = std::max(worst, std::fabs(p.n[0] * a.x + p.n[1] * a.y + p.n[2] * a.z + p.d));
    }
    return worst;
}

bool moved_from(const std::vector<vector>& moved, const std::vector<vector>& at, int i)
{
    const vector& a = moved[static_cast<size_t>(i)];
    const vector& b = at[static_cast<size_t>(i)];
    return a.x != b.x || a.y != b.y || a.z != b.z;
}

struct box {
    vector lo, hi;
};

box bounds_of(const std::vector<int>& ring, const std::vector<vector>& at, float widen)
{
    box b{ at[static_cast<size_t>(ring[0])], at[static_cast<size_t>(ring[0])] };
    for (int i : ring)
        box_add_point(&b.lo, &b.hi, at[static_cast<size_t>(i)]);
    b.lo -= widen;
    b.hi += widen;
    return b;
}

// A corner on several planes: moved to the point that lies on all of them, solved
// at once. With one or two planes that is the nearest such point; with three or more
// it is the point that best meets them all, as the planes of faces meeting at one
// vertex agree only to their rounding. Projected onto the planes in turn instead,
// the corner closes in on that point only slowly where two planes meet at a small
// angle (at 16 degrees, 16 rounds leave a quarter of the move to go), and the corner
// at a wedge's sharp end stayed where it was while the rest of its face moved.
bool project_onto(vector* p, const std::vector<const plane*>& planes)
{
    // With fewer than three planes the move is a sum of their normals, lambda_i n_i,
    // whose factors solve the normals' Gram system; with more, the point solves the
    // planes' normal equations (least squares).
    const size_t k = planes.size();
    double q[3] = { p->x, p->y, p->z };
    if (k == 0)
        return true;
    const size_t rows = k < 3 ? k : 3;
    double g[3][4] = {};
    if (k < 3) {
        for (size_t i = 0; i < k; i++) {
            const vector& ni = planes[i]->normal;
            for (size_t j = 0; j < k; j++) {
                const vector& nj = planes[j]->normal;
                g[i][j] = static_cast<double>(ni.x) * nj.x + static_cast<double>(ni.y) * nj.y +
                          static_cast<double>(ni.z) * nj.z;
            }
            g[i][3] = -g_plane_distance(*planes[i], *p);
        }
    } else {
        for (const plane* pl : planes) {
            double n[3] = { pl->normal.x, pl->normal.y, pl->normal.z };
            double r = -g_plane_distance(*pl, *p);
            for (int a = 0; a < 3; a++) {
                for (int b = 0; b < 3; b++)
                    g[a][b] += n[a] * n[b];
                g[a][3] += n[a] * r;
            }
        }
    }
    for (size_t c = 0; c < rows; c++) {
        size_t best = c;
        for (size_t r = c + 1; r < rows; r++)
            if (std::fabs(g[r][c]) > std::fabs(g[best][c]))
                best = r;
        if (!(std::fabs(g[best][c]) > 1e-12))
            return false;
        std::swap(g[c], g[best]);
        for (size_t r = 0; r < rows; r++) {
            if (r == c)
                continue;
            double f = g[r][c] / g[c][c];
            for (size_t j = c; j < 4; j++)
                g[r][j] -= f * g[c][j];
        }
    }
    for (size_t i = 0; i < rows; i++) {
        double x = g[i][3] / g[i][i];
        if (k < 3) {
            const vector& n = planes[i]->normal;
            q[0] += x * n.x, q[1] += x * n.y, q[2] += x * n.z;
        } else {
            q[i] += x;
        }
    }
    vector r(static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]));
    for (const plane* pl : planes)
        if (std::fabs(pl->distance(r)) > 0.1f * G_EPSILON)
            return false;
    if ((r - *p).length() > 2.0f * G_CSG_SNAP)
        return false;
    *p = r;
    return true;
}

// Whether p, taken into the polygon's plane, lies inside it or within `margin` of
// one of its edges.
bool inside_or_near(const std::vector<vector>& poly, const vector& normal, const vector& p, float margin)
{
    int major, a, b;
    normal.get_projection_axes(&major, &a, &b);
    bool inside = false;
    float near2 = margin * margin;
    for (size_t k = 0; k < poly.size(); k++) {
        const vector& cur = poly[k];
        const vector& prev = poly[(k + poly.size() - 1) % poly.size()];
        if ((cur[b] > p[b]) != (prev[b] > p[b])) {
            float t = (p[b] - prev[b]) / (cur[b] - prev[b]);
            if (prev[a] + t * (cur[a] - prev[a]) > p[a])
                inside = !inside;
        }
        float ex = cur[a] - prev[a], ey = cur[b] - prev[b];
        float px = p[a] - prev[a], py = p[b] - prev[b];
        float len2 = ex * ex + ey * ey;
        float t = len2 > 0.0f ? std::clamp((px * ex + py * ey) / len2, 0.0f, 1.0f) : 0.0f;
        float dx = px - ex * t, dy = py - ey * t;
        if (dx * dx + dy * dy <= near2)
            return true;
    }
    return inside;
}

// Whether the segment from p to q, taken into the polygon's plane, meets the polygon
// or passes within `margin` of it.
bool segment_over(const std::vector<vector>& poly, const vector& normal, const vector& p, const vector& q, float margin)
{
    if (inside_or_near(poly, normal, p, margin) || inside_or_near(poly, normal, q, margin))
        return true;
    int major, a, b;
    normal.get_projection_axes(&major, &a, &b);
    float ex = q[a] - p[a], ey = q[b] - p[b];
    float len2 = ex * ex + ey * ey;
    auto side = [&](const vector& r) { return ex * (r[b] - p[b]) - ey * (r[a] - p[a]); };
    for (size_t k = 0; k < poly.size(); k++) {
        const vector& c = poly[k];
        const vector& d = poly[(k + 1) % poly.size()];
        // A corner of the polygon near the segment.
        float t = len2 > 0.0f ? std::clamp(((c[a] - p[a]) * ex + (c[b] - p[b]) * ey) / len2, 0.0f, 1.0f) : 0.0f;
        float dx = c[a] - p[a] - ex * t, dy = c[b] - p[b] - ey * t;
        if (dx * dx + dy * dy <= margin * margin)
            return true;
        // An edge of the polygon crossing the segment.
        float sc = side(c), sd = side(d);
        float fx = d[a] - c[a], fy = d[b] - c[b];
        float sp = fx * (p[b] - c[b]) - fy * (p[a] - c[a]), sq = fx * (q[b] - c[b]) - fy * (q[a] - c[a]);
        if (((sc < 0.0f) != (sd < 0.0f)) && ((sp < 0.0f) != (sq < 0.0f)))
            return true;
    }
    return false;
}

// Whether corner i of the placed solid is the tip of a small part of it on its own
// side of the plane, a point or an edge: every neighbour (a corner it shares an edge
// with) lies across the plane but one at most, which lies on its side within
// G_CSG_TIP (the other end of a sharp edge); at least one lies across; and every edge
// across crosses the plane within G_CSG_TIP_WIDE of the corner's foot on the plane. A
// corner with two neighbours on its side is a corner of a face that lies beyond the
// plane, which is cut as it lies.
bool is_tip(const plane& pl, const std::vector<vector>& at, int i, const std::vector<int>& neighbours)
{
    const vector& p = at[static_cast<size_t>(i)];
    double di = g_plane_distance(pl, p);
    vector foot = p - pl.normal * static_cast<float>(di);
    bool across = false;
    int beside = 0;
    for (int j : neighbours) {
        const vector& q = at[static_cast<size_t>(j)];
        double dj = g_plane_distance(pl, q);
        if ((dj > 0.0) == (di > 0.0) && std::fabs(dj) > G_EPSILON) {
            if (std::fabs(dj) > G_CSG_TIP || ++beside > 1)
                return false;
            continue;
        }
        vector x = std::fabs(dj) <= G_EPSILON ? q : g_plane_crossing(pl, p, q);
        if ((x - foot).length() > G_CSG_TIP_WIDE)
            return false;
        across = true;
    }
    return across;
}

// Whether the placed face (its ring at `at`, its plane `own`) meets a face of the
// first solid at the vertex (and at `also`, where given: at their edge) at a small
// angle, within the angle at which one face may lie on another, and parts from that
// face's plane beyond the snap's reach: the two are turned a fraction of a degree
// one against the other (a sphere placed again at its centre, turned), and the
// vertex lies near the placed face's plane because it lies near the line where
// their planes meet. Moved onto the vertex, the placed face stays turned and parts
// from that face all the same, a little further along. At 0.4 degrees an upright
// face of a sphere turned about its axis meets the earlier placement's at the full
// turn, and the earlier placement's upright edges run along it.
// A corner of the level that is no vertex of such a face counts as well where the
// placed face passes it lying on one, to the tolerance, with the corner within the
// snap's reach of that face and over it: the corner lies near the placed face only
// because it lies near that face. (A sphere dug at the centre of a
// carving 0.03 away, and carved there again turned 0.78 degrees: the dig's side by
// its pole passes 0.00046 over a corner of the first carving, the carving's side
// passes it on the dig's side, to the tolerance, and the carving was moved whole onto
// that corner, 0.00042, its poles off the dig's. A dig typed exactly as the first was
// fitted to those poles and the first dig's corners at once, and crossed the faces
// about both at a hair, open behind.)
bool slants_off_a_face_at(const g_vertex* v, const std::vector<int>& ring, const std::vector<vector>& at,
                          const corner_plane& own, const g_vertex* also = nullptr,
                          const std::vector<const g_face*>* near = nullptr,
                          const std::vector<std::vector<vector>>* near_corners = nullptr)
{
    auto slants_off = [&](const g_face* g) {
        double dot = own.n[0] * g->pl.normal.x + own.n[1] * g->pl.normal.y + own.n[2] * g->pl.normal.z;
        if (std::fabs(dot) < G_COPLANAR_COSINE)
            return false;
        for (int i : ring)
            if (std::fabs(g_plane_distance(g->pl, at[static_cast<size_t>(i)])) > G_CSG_SNAP)
                return true;
        return false;
    };
    for (int k = 0; k < v->faces.size(); k++) {
        const g_face* g = v->faces.at(k);
        if (also && !g->uses_vertex(also))
            continue;
        if (slants_off(g))
            return true;
    }
    if (!near || !near_corners)
        return false;
    // Where the placed face passes the corner: the corner taken along its normal.
    const vector& p = v->position;
    double off = own.n[0] * p.x + own.n[1] * p.y + own.n[2] * p.z + own.d;
    vector foot(static_cast<float>(p.x - own.n[0] * off), static_cast<float>(p.y - own.n[1] * off),
                static_cast<float>(p.z - own.n[2] * off));
    for (size_t n = 0; n < near->size(); n++) {
        const g_face* g = (*near)[n];
        if (g->uses_vertex(v) || std::fabs(g_plane_distance(g->pl, foot)) > G_EPSILON ||
            std::fabs(g_plane_distance(g->pl, p)) > G_CSG_SNAP ||
            !inside_or_near((*near_corners)[n], g->pl.normal, p, G_CSG_SNAP))
            continue;
        if (slants_off(g))
            return true;
    }
    return false;
}

std::vector<vector> corners_of(const g_face* f)
{
    std::vector<vector> out;
    g_for_each_corner(f, [&](g_face_vertex* c) { out.push_back(c->vertex->position); });
    return out;
}

// Some corners of the placed solid and the plane they are to go onto.
struct snap {
    float distance;
    std::vector<int> corners;
    plane pl;
    // For a face of the placed solid moved along its normal onto a corner or an edge
    // of the first solid: that corner, or that edge's ends. A plane through them
    // keeps the face on them just as well.
    std::vector<vector> anchors = {};
    std::vector<const g_vertex*> anchored = {};  // the level's vertices there
    const g_face* from = nullptr;                // for a face's own plane: that face
    int ring = -1;                               // for a whole face onto a parallel face: its ring
    bool crossing = false;  // a level corner or edge the face slants off a level face at (slants_off_a_face_at)
};

// The move of the whole placed solid that puts the corners of as many snaps as it
// can, nearest first, onto their planes at once (snaps whose corners lie on their
// plane already count, so the move keeps the faces that touch in place); none when
// no snap can be met that way. A face that meets a face of the first solid at a
// small angle is not moved onto a corner or an edge of that face: they lie near it
// only because they lie near the line where the two planes meet, and the whole
// solid, moved a few tolerances for them (a sphere placed again at its centre turned
// by 0.3 degrees, moved 0.0004), parts from everything it met exactly.
vector rigid_shift(const std::vector<snap>& snaps, const std::vector<vector>& at)
{
    std::vector<std::pair<vector, float>> kept;  // normal . shift = value
    auto solve = [](const std::vector<std::pair<vector, float>>& rows, vector* out) {
        vector t(0, 0, 0);
        for (int round = 0; round < 32; round++)
            for (const auto& [n, c] : rows)
                t -= n * (n.dot(t) - c);
        for (const auto& [n, c] : rows)
            if (std::fabs(n.dot(t) - c) > 0.05f * G_EPSILON)
                return false;
        if (t.length() > 2.0f * G_CSG_SNAP)
            return false;
        *out = t;
        return true;
    };
    vector shift(0, 0, 0);
    bool moving = false;
    for (const snap& s : snaps) {
        if (s.crossing)
            continue;
        float lo = 0.0f, hi = 0.0f, sum = 0.0f;
        for (size_t k = 0; k < s.corners.size(); k++) {
            float d = s.pl.distance(at[static_cast<size_t>(s.corners[k])]);
            lo = k == 0 ? d : std::min(lo, d);
            hi = k == 0 ? d : std::max(hi, d);
            sum += d;
        }
        if (hi - lo > 0.5f * G_EPSILON)
            continue;
        kept.push_back({ s.pl.normal, -sum / static_cast<float>(s.corners.size()) });
        // Corners on their plane to the rounding of their coordinates (a few
        // millionths at a hundred units) ask for no move.
        float size = 0.0f;
        for (int i : s.corners) {
            const vector& p = at[static_cast<size_t>(i)];
            size = std::max({ size, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z) });
        }
        float rounding = std::max(G_CSG_SNAP_ON, 2.0f * std::numeric_limits<float>::epsilon() * size);
        bool on = std::max(std::fabs(lo), std::fabs(hi)) <= rounding;
        vector t;
        if (solve(kept, &t)) {
            shift = t;
            moving = moving || !on;
        } else {
            kept.pop_back();
        }
    }
    // Where no snap kept asks for a move, the solid stays where it was placed: solved
    // against the rounding of faces that touch already, the move comes out a few
    // millionths in some direction, different for every placement, which parts the
    // placed solid from the vertices it shares with the level (a pole, an apex) and
    // decides by chance how its faces cross the level's at small angles.
    return moving ? shift : vector(0, 0, 0);
}

// A brush placed again where it was placed before, turned or moved by a hair: its
// corners lie a few tolerances from the vertices of the level placed there before,
// and its edges a few tolerances from the vertices where the earlier placement's edges
// were cut (at a floor it passes through), all by one small turn and move. A pin holds
// one of them: a corner (b < 0) to go onto the vertex q, or the point a + (b - a) s of
// an edge whose line is to pass through q.
struct pin {
    int a, b;
    float s;
    vector q;
    const g_vertex* v;  // the level's vertex at q
};

vector pinned_point(const std::vector<vector>& at, const pin& n)
{
    const vector& pa = at[static_cast<size_t>(n.a)];
    return n.b < 0 ? pa : pa + (at[static_cast<size_t>(n.b)] - pa) * n.s;
}

// How far the pin's vertex lies from its corner, or from its edge's line.
float pin_miss(const std::vector<vector>& at, const pin& n)
{
    if (n.b < 0)
        return (at[static_cast<size_t>(n.a)] - n.q).length();
    const vector& pa = at[static_cast<size_t>(n.a)];
    const vector& pb = at[static_cast<size_t>(n.b)];
    return point_line_distance(pa, pb, n.q);
}

// The turn and move that best meet the pins (least squares over the turn vector w and
// the move t, to first order: p + w x (p - c) + t, with c the pinned points' centre,
// meets q along each direction a pin holds), applied to every corner. False when the
// pins hold fewer than nine such directions, do not fix the turn and move, or cannot
// all be met by one turn and move to within `within`.
bool fit_once(const std::vector<vector>& at, const std::vector<pin>& pins, std::vector<vector>* out,
              float within = G_CSG_AGAIN_FIT)
{
    out->clear();
    int rows_held = 0;
    for (const pin& n : pins)
        rows_held += n.b < 0 ? 3 : 2;
    if (rows_held < 9)
        return false;
    double c[3] = { 0, 0, 0 };
    for (const pin& n : pins) {
        vector p = pinned_point(at, n);
        for (int a = 0; a < 3; a++)
            c[a] += p[a];
    }
    for (double& x : c)
        x /= static_cast<double>(pins.size());
    // Normal equations of the six unknowns (w, t): along a direction e, a pinned point
    // at r = p - c gives the row (r x e, e) with right side e . (q - p), as
    // e . (w x r) = w . (r x e).
    double g[6][7] = {};
    auto add_row = [&](const double r[3], const double e[3], double rhs) {
        double row[6] = { r[1] * e[2] - r[2] * e[1], r[2] * e[0] - r[0] * e[2], r[0] * e[1] - r[1] * e[0], e[0], e[1], e[2] };
        for (int i = 0; i < 6; i++) {
            for (int j = 0; j < 6; j++)
                g[i][j] += row[i] * row[j];
            g[i][6] += row[i] * rhs;
        }
    };
    for (const pin& n : pins) {
        vector p = pinned_point(at, n);
        double r[3] = { p.x - c[0], p.y - c[1], p.z - c[2] };
        double e[3] = { n.q.x - static_cast<double>(p.x), n.q.y - static_cast<double>(p.y), n.q.z - static_cast<double>(p.z) };
        if (n.b < 0) {
            for (int a = 0; a < 3; a++) {
                double axis[3] = { 0, 0, 0 };
                axis[a] = 1;
                add_row(r, axis, e[a]);
            }
            continue;
        }
        // Across the edge: two directions square to it.
        vector d = at[static_cast<size_t>(n.b)] - at[static_cast<size_t>(n.a)];
        d.normalize_safe();
        vector u = std::fabs(d.x) < 0.6f ? vector(1, 0, 0) : vector(0, 1, 0);
        vector e1 = d.cross(u);
        e1.normalize_safe();
        vector e2 = d.cross(e1);
        for (const vector& f : { e1, e2 }) {
            double fd[3] = { f.x, f.y, f.z };
            add_row(r, fd, fd[0] * e[0] + fd[1] * e[1] + fd[2] * e[2]);
        }
    }
    // The turn and move are not fixed (corners on one line, edges of one direction):
    // a pivot vanishes against the spread of the pins.
    double spread = 0;
    for (int i = 0; i < 3; i++)
        spread = std::max(spread, g[i][i]);
    for (int col = 0; col < 6; col++) {
        int best = col;
        for (int r = col + 1; r < 6; r++)
            if (std::fabs(g[r][col]) > std::fabs(g[best][col]))
                best = r;
        double floor = col < 3 ? 1e-6 * spread : 0.1;
        if (!(std::fabs(g[best][col]) > floor))
            return false;
        std::swap(g[col], g[best]);
        for (int r = 0; r < 6; r++) {
            if (r == col)
                continue;
            double f = g[r][col] / g[col][col];
            for (int j = col; j < 7; j++)
                g[r][j] -= f * g[col][j];
        }
    }
    double w[3], t[3];
    for (int i = 0; i < 3; i++)
        w[i] = g[i][6] / g[i][i], t[i] = g[i + 3][6] / g[i + 3][i + 3];
    // The turn itself (Rodrigues), not its first order.
    double angle = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    double u[3] = { 0, 0, 1 };
    if (angle > 0)
        for (int i = 0; i < 3; i++)
            u[i] = w[i] / angle;
    double cs = std::cos(angle), sn = std::sin(angle);
    std::vector<vector>& moved = *out;
    moved = at;
    for (vector& p : moved) {
        double r[3] = { p.x - c[0], p.y - c[1], p.z - c[2] };
        double ur = u[0] * r[0] + u[1] * r[1] + u[2] * r[2];
        double x[3] = { u[1] * r[2] - u[2] * r[1], u[2] * r[0] - u[0] * r[2], u[0] * r[1] - u[1] * r[0] };
        double q[3];
        for (int a = 0; a < 3; a++)
            q[a] = r[a] * cs + x[a] * sn + u[a] * ur * (1 - cs) + c[a] + t[a];
        p = vector(static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]));
    }
    for (const pin& n : pins)
        if (pin_miss(moved, n) > within)
            return false;
    for (size_t i = 0; i < at.size(); i++)
        if ((moved[i] - at[i]).length() > 2.0f * G_CSG_AGAIN)
            return false;
    return true;
}

// The fit of the pins, leaving out the one that misses most while the rest do not all
// fit: a vertex that a later cut moved by a fraction of a tolerance, or one that only
// happens to lie near. At most a third of the pins are left out; those left out are
// dropped from `pins`.
bool rigid_fit(const std::vector<vector>& at, std::vector<pin>* pins, std::vector<vector>* out,
               float within = G_CSG_AGAIN_FIT)
{
    size_t most_left_out = pins->size() / 3;
    for (size_t left_out = 0;; left_out++) {
        if (fit_once(at, *pins, out, within))
            return true;
        if (left_out == most_left_out || out->size() != at.size())
            return false;
        size_t worst = pins->size();
        float miss = within;
        for (size_t k = 0; k < pins->size(); k++) {
            float m = pin_miss(*out, (*pins)[k]);
            if (m > miss)
                worst = k, miss = m;
        }
        if (worst == pins->size())
            return false;
        pins->erase(pins->begin() + static_cast<long>(worst));
    }
}

// Where the pins do not fit as a whole: the fit of the corners' pins alone, with the
// edges' pins that it meets taken back and everything fitted again. A brush placed
// again where several placements a hair apart were cut before (dug, carved back,
// dug again) passes within reach of many vertices where their faces crossed one
// another. As edge pins those outnumber the vertices of its corners and pull the fit
// of all the pins off every one of them, so that leaving out the worst one by one
// leaves out good pins with the bad: a brush typed exactly as the line before was
// left where typed, 0.0004 from where the snap had put that one, and crossed its
// faces at a hair. The earlier placement's corners need not fit one turn and move
// either: the snap moved each of them onto the faces it met there by up to its
// reach. A sphere dug typed exactly as the carving before it, whose corners the snap
// had moved by up to 0.0005, met them up to 0.0004 off any one turn and move and was
// snapped onto the faces about it instead, 0.0003 from the carving's corners: a
// plate 0.00023 thick of the carving stayed under the dig's faces, and a later
// carving 0.04 degrees off lay under its top. Corners fitted to within the snap's
// reach go onto their vertices as well. False when the corners' pins do not fit
// either.
bool refit_by_corners(const std::vector<vector>& at, std::vector<pin>* pins, std::vector<vector>* out)
{
    std::vector<pin> corners, edges;
    for (const pin& n : *pins)
        (n.b < 0 ? corners : edges).push_back(n);
    if (edges.empty())
        return false;
    std::vector<pin> every_corner = corners;
    if (!rigid_fit(at, &corners, out)) {
        corners = std::move(every_corner);
        if (!rigid_fit(at, &corners, out, G_CSG_SNAP))
            return false;
        *pins = std::move(corners);
        return true;
    }
    std::vector<pin> kept = corners;
    for (const pin& n : edges)
        if (pin_miss(*out, n) <= G_CSG_AGAIN_FIT)
            kept.push_back(n);
    std::vector<vector> again;
    if (kept.size() > corners.size() && fit_once(at, kept, &again))
        *out = std::move(again), corners = std::move(kept);
    *pins = std::move(corners);
    return true;
}

}  // namespace

void g_csg_snap_to_faces(const g_solid* first, const g_solid* second, std::vector<vector>* placed,
                         std::vector<std::pair<const g_face*, plane>>* planes)
{
    if (planes)
        planes->clear();
    std::vector<vector>& at = *placed;
    int nv = second->vertices.size();
    if (nv == 0 || static_cast<size_t>(nv) != at.size())
        return;
    std::unordered_map<const g_vertex*, int> index;
    for (int i = 0; i < nv; i++)
        index[second->vertices.at(i)] = i;
    std::vector<std::vector<int>> rings;
    std::vector<const g_face*> ring_faces;
    for (g_face* f = second->faces.first; f; f = g_solid_face_list::next(f)) {
        std::vector<int> ring;
        g_for_each_corner(f, [&](g_face_vertex* c) {
            auto it = index.find(c->vertex);
            if (it != index.end())
                ring.push_back(it->second);
        });
        if (ring.size() >= 3) {
            rings.push_back(std::move(ring));
            ring_faces.push_back(f);
        }
    }
    if (rings.empty())
        return;
    // Each corner's neighbours along the edges of the faces, in the order the faces
    // name them.
    std::vector<std::vector<int>> neighbours(static_cast<size_t>(nv));
    for (const std::vector<int>& ring : rings)
        for (size_t k = 0; k < ring.size(); k++) {
            int i = ring[k], j = ring[(k + 1) % ring.size()];
            for (auto [a, b] : { std::pair{ i, j }, std::pair{ j, i } }) {
                std::vector<int>& list = neighbours[static_cast<size_t>(a)];
                if (a != b && std::find(list.begin(), list.end(), b) == list.end())
                    list.push_back(b);
            }
        }
    // The tips of fans: corners where only triangles of the placed solid meet, more of
    // them than at any corner next to it (a sphere's pole, a cone's apex).
    std::vector<bool> fan_tip(static_cast<size_t>(nv), false);
    {
        std::vector<int> triangles(static_cast<size_t>(nv), 0), others(static_cast<size_t>(nv), 0);
        for (const std::vector<int>& ring : rings)
            for (int i : ring)
                (ring.size() == 3 ? triangles : others)[static_cast<size_t>(i)]++;
        for (size_t i = 0; i < fan_tip.size(); i++) {
            bool most = triangles[i] >= 3 && others[i] == 0;
            for (int j : neighbours[i])
                most = most && triangles[i] > triangles[static_cast<size_t>(j)] + others[static_cast<size_t>(j)];
            fan_tip[i] = most;
        }
    }
    // The first solid's faces near the placed solid.
    box all{ at[0], at[0] };
    for (const vector& p : at)
        box_add_point(&all.lo, &all.hi, p);
    all.lo -= G_CSG_TIP;
    all.hi += G_CSG_TIP;
    std::vector<const g_face*> near;
    for (const g_face* g = first->faces.first; g; g = g_solid_face_list::next(g))
        if (g->attr.is_solid() && g_csg_boxes_touch(g->box_min, g->box_max, all.lo, all.hi))
            near.push_back(g);
    if (near.empty())
        return;

    // A brush placed again a hair from where it was placed before goes back there
    // whole: its corners onto the vertices they were placed at, the rest by the same
    // turn and move, so its faces lie on the faces of the first placement.
    bool placed_again = false;
    std::unordered_set<const g_vertex*> pinned;  // the vertices its corners went onto
    {
        std::vector<const g_vertex*> level;
        for (int k = 0; k < first->vertices.size(); k++) {
            const g_vertex* v = first->vertices.at(k);
            if (box_contains_point(v->position, all.lo - G_CSG_AGAIN, all.hi + G_CSG_AGAIN) && !v->only_detail_faces())
                level.push_back(v);
        }
        std::vector<pin> pins;
        std::vector<bool> used(level.size(), false);
        for (int i = 0; i < nv; i++) {
            if (neighbours[static_cast<size_t>(i)].empty())
                continue;
            const vector& p = at[static_cast<size_t>(i)];
            int best = -1;
            float nearest = G_CSG_AGAIN;
            for (size_t k = 0; k < level.size(); k++) {
                float d = (level[k]->position - p).length();
                if (d <= nearest)
                    best = static_cast<int>(k), nearest = d;
            }
            if (best >= 0) {
                pins.push_back({ i, -1, 0.0f, level[static_cast<size_t>(best)]->position, level[static_cast<size_t>(best)] });
                used[static_cast<size_t>(best)] = true;
            }
        }
        // The vertices of the level along an edge, away from its ends: where the
        // earlier placement's edge was cut.
        for (const std::vector<int>& ring : rings)
            for (size_t k = 0; k < ring.size(); k++) {
                int i = ring[k], j = ring[(k + 1) % ring.size()];
                if (i > j)
                    continue;
                const vector& pa = at[static_cast<size_t>(i)];
                const vector& pb = at[static_cast<size_t>(j)];
                vector e = pb - pa;
                float len2 = e.length_squared();
                if (!(len2 > 0.0f))
                    continue;
                for (size_t m = 0; m < level.size(); m++) {
                    if (used[m])
                        continue;
                    const vector& q = level[m]->position;
                    float s = (q - pa).dot(e) / len2;
                    float len = std::sqrt(len2);
                    if (s * len <= G_CSG_AGAIN || (1.0f - s) * len <= G_CSG_AGAIN)
                        continue;
                    if ((pa + e * s - q).length() > G_CSG_AGAIN)
                        continue;
                    pins.push_back({ i, j, s, q, level[m] });
                    used[m] = true;
                }
            }
        std::vector<vector> moved;
        const std::vector<pin> found = pins;
        std::vector<pin> every_pin = pins;
        bool fitted = rigid_fit(at, &pins, &moved);
        if (!fitted) {
            pins = std::move(every_pin);
            fitted = refit_by_corners(at, &pins, &moved);
        }
        // An edge's pin holds where the earlier placement's face along that edge is
        // there (and a corner's, at that corner): fitted, a face of the placed solid
        // along the edge lies on a face of the level at the vertex, every corner within
        // the snap's reach of its plane.
        // The vertices where an earlier placement turned a third of a degree was cut
        // lie along a ring's edges as well, and a sphere placed beside it, fitted to
        // eight of them and no corner, was moved 0.004 onto faces it does not lie on.
        auto lies_on_a_face_at = [&](const pin& n, const std::vector<vector>& where) {
            for (const std::vector<int>& ring : rings) {
                if (std::find(ring.begin(), ring.end(), n.a) == ring.end() ||
                    (n.b >= 0 && std::find(ring.begin(), ring.end(), n.b) == ring.end()))
                    continue;
                for (int k = 0; k < n.v->faces.size(); k++) {
                    const g_face* g = n.v->faces.at(k);
                    bool on = true;
                    for (int i : ring)
                        on = on && std::fabs(g_plane_distance(g->pl, where[static_cast<size_t>(i)])) <= G_CSG_SNAP;
                    if (on)
                        return true;
                }
            }
            return false;
        };
        if (fitted) {
            std::vector<pin> held;
            for (const pin& n : pins)
                if (n.b < 0 || lies_on_a_face_at(n, moved))
                    held.push_back(n);
            if (held.size() < pins.size()) {
                pins = std::move(held);
                fitted = rigid_fit(at, &pins, &moved);
            }
        }
        if (fitted) {
            // The earlier placement's corners need not fit one turn and move: the snap
            // moved some of them onto the faces they met by up to its reach, and the fit
            // leaves those out. Left where the fit puts them, 0.0001 off their vertices,
            // the faces along them cross the earlier placement's at a hair (a sphere dug
            // typed exactly as the carving before it, five of whose corners the snap had
            // moved onto an earlier sphere's faces: the carving's band faces stayed back
            // to back with the dig's, 0.0001 apart, open behind). A corner the fit takes
            // to within the snap's reach of its vertex goes onto it too where a face of
            // the level there lies on a face of the placed solid at that corner, unless
            // another corner goes there. (A vertex of another placement within that
            // reach, a pole placed 0.00016 away at another heading, is no such corner.)
            for (const pin& n : found) {
                if (n.b >= 0 || pin_miss(moved, n) > G_CSG_SNAP || !lies_on_a_face_at(n, moved))
                    continue;
                bool taken = false;
                for (const pin& m : pins)
                    taken = taken || (m.b < 0 && (m.a == n.a || m.v == n.v));
                if (!taken)
                    pins.push_back(n);
            }
            for (const pin& n : pins)
                if (n.b < 0) {
                    moved[static_cast<size_t>(n.a)] = n.q;
                    pinned.insert(n.v);
                }
            at = std::move(moved);
            placed_again = true;
        }
    }

    std::vector<std::vector<vector>> near_corners;
    for (const g_face* g : near)
        near_corners.push_back(corners_of(g));

    // The snaps the corners at `at` call for, nearest first, those whose corners lie
    // on their plane already among them.
    auto collect = [&](const std::vector<vector>& at) {
        std::vector<snap> snaps;
        // A face of the placed solid parallel to a face it nearly touches and overlaps:
        // every corner goes onto that face's plane.
        std::vector<corner_plane> own(rings.size());
        for (size_t r = 0; r < rings.size(); r++) {
            own[r] = plane_of(rings[r], at);
            if (!own[r].ok)
                continue;
            box fb = bounds_of(rings[r], at, G_CSG_SNAP);
            for (size_t n = 0; n < near.size(); n++) {
                const g_face* g = near[n];
                double dot = own[r].n[0] * g->pl.normal.x + own[r].n[1] * g->pl.normal.y + own[r].n[2] * g->pl.normal.z;
                if (std::fabs(dot) < G_CSG_SNAP_PARALLEL || !g_csg_boxes_touch(g->box_min, g->box_max, fb.lo, fb.hi))
                    continue;
                float most = 0.0f;
                for (int i : rings[r])
                    most = std::max(most, std::fabs(g->pl.distance(at[static_cast<size_t>(i)])));
                if (most > G_CSG_SNAP)
                    continue;
                // Over the face, not only within its box: an edge of the one meets the
                // other (or passes within the reach), or a corner of the face lies inside.
                std::vector<vector> poly;
                for (int i : rings[r])
                    poly.push_back(at[static_cast<size_t>(i)]);
                bool over = !near_corners[n].empty() && inside_or_near(poly, g->pl.normal, near_corners[n][0], G_CSG_SNAP);
                for (size_t k = 0; k < poly.size() && !over; k++)
                    over = segment_over(near_corners[n], g->pl.normal, poly[k], poly[(k + 1) % poly.size()], G_CSG_SNAP);
                if (over)
                    snaps.push_back({ most, rings[r], g->pl, {}, {}, g, static_cast<int>(r) });
            }
        }
        // An edge of the placed solid that runs along a face, a tolerance or two off it
        // (the corner edge of a turned prism against a wall): both ends go onto it.
        for (const std::vector<int>& ring : rings)
            for (size_t k = 0; k < ring.size(); k++) {
                int i = ring[k], j = ring[(k + 1) % ring.size()];
                if (i > j)
                    continue;  // each edge once, from the face that runs it upwards
                const vector& pa = at[static_cast<size_t>(i)];
                const vector& pb = at[static_cast<size_t>(j)];
                box eb{ pa, pa };
                box_add_point(&eb.lo, &eb.hi, pb);
                eb.lo -= G_CSG_SNAP;
                eb.hi += G_CSG_SNAP;
                for (size_t n = 0; n < near.size(); n++) {
                    const g_face* g = near[n];
                    float da = std::fabs(g->pl.distance(pa)), db = std::fabs(g->pl.distance(pb));
                    float most = std::max(da, db);
                    if (most > G_CSG_SNAP || !g_csg_boxes_touch(g->box_min, g->box_max, eb.lo, eb.hi))
                        continue;
                    if (segment_over(near_corners[n], g->pl.normal, pa, pb, G_CSG_SNAP))
                        snaps.push_back({ most, { i, j }, g->pl, {}, {}, g });
                }
            }
        // A corner just off a face it lies over (a pole, an apex, the end of an edge that
        // meets the face) goes onto it, and so does a tip a little further through.
        for (int i = 0; i < nv; i++) {
            if (neighbours[static_cast<size_t>(i)].empty())
                continue;
            const vector& p = at[static_cast<size_t>(i)];
            for (size_t n = 0; n < near.size(); n++) {
                const g_face* g = near[n];
                if (!box_contains_point(p, g->box_min - G_CSG_TIP, g->box_max + G_CSG_TIP))
                    continue;
                float d = std::fabs(g->pl.distance(p));
                bool reach = d <= G_CSG_SNAP || (d <= G_CSG_TIP && is_tip(g->pl, at, i, neighbours[static_cast<size_t>(i)]));
                if (reach && inside_or_near(near_corners[n], g->pl.normal, p, G_CSG_SNAP))
                    snaps.push_back({ d, { i }, g->pl, {}, {}, g });
            }
        }
        // A corner of the first solid just off a face of the placed one, over it, and
        // an edge of the first solid along such a face, just off it (a corner edge of
        // an earlier brush passing by): the face moves along its normal onto them.
        // Each corner and edge once, in the order the faces name them first: ties
        // between snaps are taken in this order, so it must not hang on where the
        // vertices happen to lie in memory.
        std::vector<const g_vertex*> level_corners;
        std::vector<std::pair<const g_vertex*, const g_vertex*>> level_edges;
        std::unordered_set<const g_vertex*> corner_seen;
        std::set<std::pair<const g_vertex*, const g_vertex*>> edge_seen;
        for (const g_face* g : near)
            g_for_each_corner(g, [&](g_face_vertex* c) {
                if (corner_seen.insert(c->vertex).second)
                    level_corners.push_back(c->vertex);
                std::pair<const g_vertex*, const g_vertex*> e{ c->vertex, c->next->vertex };
                std::pair<const g_vertex*, const g_vertex*> key = std::minmax(e.first, e.second);
                if (edge_seen.insert(key).second)
                    level_edges.push_back(e);
            });
        std::vector<snap> along_edges;  // after those of corners, as ties are taken in order
        for (size_t r = 0; r < rings.size(); r++) {
            if (!own[r].ok)
                continue;
            vector n(static_cast<float>(own[r].n[0]), static_cast<float>(own[r].n[1]), static_cast<float>(own[r].n[2]));
            box fb = bounds_of(rings[r], at, G_CSG_SNAP);
            std::vector<vector> poly;
            for (int i : rings[r])
                poly.push_back(at[static_cast<size_t>(i)]);
            for (const g_vertex* v : level_corners) {
                const vector& p = v->position;
                if (!box_contains_point(p, fb.lo, fb.hi))
                    continue;
                double d = own[r].n[0] * p.x + own[r].n[1] * p.y + own[r].n[2] * p.z + own[r].d;
                if (std::fabs(d) > G_CSG_SNAP || !inside_or_near(poly, n, p, G_CSG_SNAP))
                    continue;
                snaps.push_back({ static_cast<float>(std::fabs(d)), rings[r], plane(n, p), { p }, { v } });
                snaps.back().crossing = slants_off_a_face_at(v, rings[r], at, own[r], nullptr, &near, &near_corners);
            }
            for (const auto& [va, vb] : level_edges) {
                const vector& pa = va->position;
                const vector& pb = vb->position;
                box eb{ pa, pa };
                box_add_point(&eb.lo, &eb.hi, pb);
                if (!g_csg_boxes_touch(eb.lo, eb.hi, fb.lo, fb.hi))
                    continue;
                double da = own[r].n[0] * pa.x + own[r].n[1] * pa.y + own[r].n[2] * pa.z + own[r].d;
                double db = own[r].n[0] * pb.x + own[r].n[1] * pb.y + own[r].n[2] * pb.z + own[r].d;
                // Nearly parallel to the face (a rise of 0.0001 over a length of 1), and
                // near it where it passes the face's middle.
                double length = static_cast<double>((pb - pa).length());
                if (!(length > 0.0) || std::fabs(da - db) > 1e-4 * length)
                    continue;
                vector mid = (fb.lo + fb.hi) * 0.5f;
                double t = std::clamp(static_cast<double>((mid - pa).dot(pb - pa)) / (length * length), 0.0, 1.0);
                double d = da + (db - da) * t;
                if (std::fabs(d) > G_CSG_SNAP)
                    continue;
                if (!segment_over(poly, n, pa, pb, G_CSG_SNAP))
                    continue;
                along_edges.push_back({ static_cast<float>(std::fabs(d)), rings[r],
                                        plane(n, pa + (pb - pa) * static_cast<float>(t)), { pa, pb }, { va, vb } });
                along_edges.back().crossing = slants_off_a_face_at(va, rings[r], at, own[r], vb);
            }
        }
        snaps.insert(snaps.end(), along_edges.begin(), along_edges.end());
        std::stable_sort(snaps.begin(), snaps.end(), [](const snap& a, const snap& b) { return a.distance < b.distance; });
        return snaps;
    };
    // First the whole solid moves, as far as that leaves every face it touches in
    // place; then single corners, edges and faces.
    vector shift = rigid_shift(collect(at), at);
    if (shift.x != 0.0f || shift.y != 0.0f || shift.z != 0.0f)
        for (vector& p : at)
            p += shift;
    std::vector<snap> snaps = collect(at);
    // Which planes each corner is to lie on: one of each direction, the nearest. A
    // plane it lies on already is the nearest of its direction, and holds it there
    // against a further one of that direction (a face flush with one face and a
    // tolerance or two off a parallel one stays on the first).
    // A face moved onto (or held on) a corner or an edge of the first solid gives
    // way to the plane of a face of the first solid, of its direction, that has that
    // corner or edge and passes through it: the face then lies on both. Held on the plane through the corner alone, a face turned by a hair
    // against the face it was placed on before stays turned, its far end a few
    // tolerances through that face.
    auto keeps = [](const snap& taken, const snap& s) {
        if (taken.anchors.empty() || !s.from)
            return false;
        for (const g_vertex* v : taken.anchored)
            if (!s.from->uses_vertex(v))
                return false;
        for (const vector& p : taken.anchors)
            if (std::fabs(g_plane_distance(s.pl, p)) > 0.5 * G_EPSILON)
                return false;
        return true;
    };
    // A brush placed again (fitted to its earlier placement above): a face moved onto a
    // corner or an edge of the level that no corner of it went onto gives way to the
    // plane of a face of the level, of its direction, that it lies along within the
    // snap's reach and overlaps: the earlier placement's face. The snap moved that
    // placement's corners one by one onto the faces they met, off any one turn and
    // move, and the fit leaves the corners it finds no vertex for (cut away since) a
    // few tolerances off where they went; the corners of the level near the fitted
    // face, where other faces crossed the earlier placement's, lie near it by chance.
    // (A sphere dug across the back wall, carved 0.0005 away turned 23.3 degrees,
    // every corner moved up to 0.00057 onto the dig's faces about its poles, and dug
    // exactly where carved: fitted to the 14 of its 28 corners left in the level, a
    // band face with none of them lay 0.00024 off the carving's at one end and went
    // through a corner of the dig's side 0.00003 off it, which lies 0.00018 off the
    // carving's face. The two stayed back to back, open behind, and slivers along the
    // ring stayed open.) A face through a vertex a corner of it went onto stays there.
    auto gives_way = [&](const snap& taken, const snap& s) {
        if (!placed_again || taken.anchors.empty() || !s.from || s.ring < 0)
            return false;
        for (const g_vertex* v : taken.anchored)
            if (pinned.count(v) > 0)
                return false;
        return true;
    };
    std::vector<std::vector<const snap*>> wanted_by(static_cast<size_t>(nv));
    for (const snap& s : snaps)
        for (int i : s.corners) {
            std::vector<const snap*>& w = wanted_by[static_cast<size_t>(i)];
            bool have = false;
            for (const snap*& q : w)
                if (std::fabs(q->pl.normal.dot(s.pl.normal)) >= G_CSG_SNAP_PARALLEL) {
                    have = true;
                    if (keeps(*q, s) || gives_way(*q, s))
                        q = &s;
                    break;
                }
            if (!have)
                w.push_back(&s);
        }
    // A face of the placed solid over two or more parallel faces of the first solid
    // whose planes lie within G_CSG_SNAP_MIDWAY of one another at its corners (faces
    // laid on one plane by different brushes, rounded apart) goes onto the plane
    // midway between them, every corner of it that any of those faces' planes would
    // take, so that every one of them lies on it within the tolerance. On the nearest
    // one alone it stayed a tolerance off the others, and the lines where they and
    // it meet a face across them ran that far apart, beyond where vertices are shared.
    struct between {
        std::vector<int> corners;
        std::vector<const g_face*> faces;
        plane pl;
    };
    std::deque<between> midway;
    for (const snap& s : snaps) {
        if (!s.from || s.corners.size() < 3)
            continue;
        bool done = false;
        for (const between& b : midway)
            done = done || (b.corners == s.corners && std::find(b.faces.begin(), b.faces.end(), s.from) != b.faces.end());
        if (done)
            continue;
        double n[3] = { s.pl.normal.x, s.pl.normal.y, s.pl.normal.z }, d = s.pl.d;
        between b{ s.corners, { s.from }, s.pl };
        // The distinct planes, each with the sign that turns it the way of the first: a
        // plane within half a tolerance of one taken already is that one (pieces of a
        // face, planes of one placement repeated), and moves nothing.
        std::vector<std::pair<const plane*, float>> planes{ { &s.pl, 1.0f } };
        for (const snap& o : snaps) {
            if (!o.from || o.corners != s.corners || std::find(b.faces.begin(), b.faces.end(), o.from) != b.faces.end())
                continue;
            float dot = s.pl.normal.dot(o.pl.normal);
            if (std::fabs(dot) < G_CSG_SNAP_PARALLEL)
                continue;
            float sign = dot < 0.0f ? -1.0f : 1.0f;
            // How far apart the planes lie at the face's corners, from each one taken.
            float apart = G_CSG_SNAP_MIDWAY, most = 0.0f;
            for (const auto& [q, qs] : planes) {
                float here = 0.0f;
                for (int c : s.corners) {
                    const vector& p = at[static_cast<size_t>(c)];
                    here = std::max(here, std::fabs(qs * q->distance(p) - sign * o.pl.distance(p)));
                }
                apart = std::min(apart, here);
                most = std::max(most, here);
            }
            if (most > G_CSG_SNAP_MIDWAY)
                continue;
            b.faces.push_back(o.from);
            if (apart <= 0.5f * G_EPSILON)
                continue;
            planes.push_back({ &o.pl, sign });
            n[0] += sign * o.pl.normal.x, n[1] += sign * o.pl.normal.y, n[2] += sign * o.pl.normal.z;
            d += sign * o.pl.d;
        }
        if (planes.size() < 2)
            continue;
        double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        b.pl.normal = vector(static_cast<float>(n[0] / length), static_cast<float>(n[1] / length),
                             static_cast<float>(n[2] / length));
        b.pl.d = static_cast<float>(d / length);
        midway.push_back(std::move(b));
    }
    auto plane_for = [&](int i, const snap* s) -> const plane* {
        if (!s->from)
            return &s->pl;
        for (const between& b : midway)
            if (std::find(b.corners.begin(), b.corners.end(), i) != b.corners.end() &&
                std::find(b.faces.begin(), b.faces.end(), s->from) != b.faces.end() &&
                std::fabs(b.pl.normal.dot(s->pl.normal)) >= G_CSG_SNAP_PARALLEL)
                return &b.pl;
        return &s->pl;
    };
    std::vector<std::vector<const plane*>> wanted(static_cast<size_t>(nv));
    std::vector<bool> moves(static_cast<size_t>(nv), false);
    // The tip of a fan does not go onto the plane of a face at it that the snap moves along
    // its normal onto a level corner or edge lying near it only because the face slants off
    // a level face there (see slants_off_a_face_at), where the tip lies on that level
    // face's plane as nearly as a brush fitted back onto its earlier placement lies on it,
    // and the move is further: the two faces are turned about the tip, the earlier
    // placement's tip, which that face still passes through. A triangle never bends, so the
    // check that keeps faces flat (below) never holds such a corner back: where the face's
    // other corners stay (held by the faces beside them), the tip goes alone, off the
    // earlier tip and every face about it. (A sphere dug through a wall, carved back turned
    // 0.09 degrees and dug again: a corner of the dig where its ring crosses the wall lay
    // within the snap's reach of a carved pole triangle, which meets the dig's at 0.09
    // degrees; the band faces held the ring's corners, and the carving's pole, typed on the
    // dig's, went alone 0.00013 off it. A meridian from it crossed a dig's plane 0.0012
    // from the pole, and a sliver from the pole stood open after the last dig.) A tip
    // within the tolerance of that plane only by chance, a few thousandths from the earlier
    // tip, goes onto it as before (a sphere dug 0.006 from a carving and turned 0.4 degrees
    // from it, its pole 0.0001 off the plane of the carving's pole triangle: kept off it,
    // it left the level open).
    auto turned_about = [](const snap& s, const vector& tip) {
        for (const g_vertex* v : s.anchored)
            for (int k = 0; k < v->faces.size(); k++) {
                const g_face* g = v->faces.at(k);
                if (std::fabs(g->pl.normal.dot(s.pl.normal)) >= G_COPLANAR_COSINE &&
                    std::fabs(g_plane_distance(g->pl, tip)) <= G_CSG_AGAIN_FIT)
                    return true;
            }
        return false;
    };
    for (int i = 0; i < nv; i++)
        for (const snap* s : wanted_by[static_cast<size_t>(i)]) {
            const vector& p = at[static_cast<size_t>(i)];
            if (s->crossing && fan_tip[static_cast<size_t>(i)] &&
                std::fabs(g_plane_distance(s->pl, p)) > G_CSG_AGAIN_FIT && turned_about(*s, p))
                continue;
            const plane* pl = plane_for(i, s);
            wanted[static_cast<size_t>(i)].push_back(pl);
            if (s->distance > G_CSG_SNAP_ON || pl != &s->pl)
                moves[static_cast<size_t>(i)] = true;
        }

    std::vector<vector> moved = at;
    std::vector<bool> keep(static_cast<size_t>(nv), false);
    for (int i = 0; i < nv; i++)
        if (moves[static_cast<size_t>(i)])
            keep[static_cast<size_t>(i)] = project_onto(&moved[static_cast<size_t>(i)], wanted[static_cast<size_t>(i)]);
    // A corner that cannot go onto every plane it reaches at once, within the snap's
    // reach of a vertex of the level where three or more of the faces it reaches meet
    // (the apex of an earlier placement, the faces of another placement crossing a few
    // tolerances off it): it goes onto that vertex, which lies on those faces. Not
    // where a face at the corner goes whole onto a face of the level that the vertex
    // lies off: moved alone, the corner would tilt that face off the face it lies on.
    // Unless that face of the level lies far from the corner, where the face tilted
    // about its other corners still passes within half the tolerance of every corner
    // of it. (A cone dug through the floor, carved back turned 0.3 degrees and dug
    // again at the first heading: the last dig's sides went onto what was left of the
    // first dig's under the floor, 50 below the apex, and its apex, 0.0002 beside the
    // carving's, stayed there. Its sides and the carving's, back to back, crossed
    // along lines to both apexes, and a needle 56 long and the faces about the two
    // apexes stood open. Moved onto the carving's apex, the sides pass within 0.00005
    // of the first dig's faces, where the wall cuts them 23 below the apex.)
    auto still_on_when_tilted = [&](const snap* s, int i, const vector& to) {
        if (s->ring < 0)
            return false;
        std::vector<vector> tilted_at = at;
        tilted_at[static_cast<size_t>(i)] = to;
        const corner_plane tilted = plane_of(rings[static_cast<size_t>(s->ring)], tilted_at);
        bool on = tilted.ok;
        g_for_each_corner(s->from, [&](g_face_vertex* c) {
            const vector& q = c->vertex->position;
            const double d = tilted.n[0] * q.x + tilted.n[1] * q.y + tilted.n[2] * q.z + tilted.d;
            on = on && std::fabs(d) <= 0.5 * G_EPSILON;
        });
        return on;
    };
    for (int i = 0; i < nv; i++) {
        if (!moves[static_cast<size_t>(i)] || keep[static_cast<size_t>(i)])
            continue;
        const vector& p = at[static_cast<size_t>(i)];
        std::unordered_map<const g_vertex*, int> meets;
        for (const snap* s : wanted_by[static_cast<size_t>(i)])
            if (s->from && s->corners.size() == 1)
                g_for_each_corner(s->from, [&](g_face_vertex* c) { meets[c->vertex]++; });
        // The nearest; of two as near, the first by position (not by where they lie in
        // memory).
        auto before = [](const vector& a, const vector& b) {
            return a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.z < b.z;
        };
        const g_vertex* best = nullptr;
        float nearest = G_CSG_SNAP;
        for (const auto& [v, n] : meets) {
            float d = (v->position - p).length();
            if (n < 3 || d > nearest || (d == nearest && best && !before(v->position, best->position)))
                continue;
            bool lies_on = true;
            for (const snap* s : wanted_by[static_cast<size_t>(i)])
                if (s->from && s->corners.size() >= 3 &&
                    std::fabs(g_plane_distance(s->pl, v->position)) > 0.1 * G_EPSILON &&
                    !still_on_when_tilted(s, i, v->position))
                    lies_on = false;
            if (lies_on)
                best = v, nearest = d;
        }
        if (best) {
            moved[static_cast<size_t>(i)] = best->position;
            keep[static_cast<size_t>(i)] = true;
        }
    }
    for (int i = 0; i < nv; i++)
        if (!keep[static_cast<size_t>(i)])
            moved[static_cast<size_t>(i)] = at[static_cast<size_t>(i)];
    // A face the moves would bend (beyond a quarter tolerance, where it was flat)
    // keeps its corners where they were; that may bend another, so round again.
    for (int pass = 0; pass < 8; pass++) {
        bool changed = false;
        for (const std::vector<int>& ring : rings) {
            bool touched = false;
            for (int i : ring)
                touched = touched || moved_from(moved, at, i);
            if (!touched || bend_of(ring, moved) <= 0.25 * G_EPSILON + bend_of(ring, at))
                continue;
            for (int i : ring)
                if (moved_from(moved, at, i)) {
                    moved[static_cast<size_t>(i)] = at[static_cast<size_t>(i)];
                    changed = true;
                }
        }
        if (!changed)
            break;
    }
    // A face whose every corner now lies on the plane of a parallel face of the first
    // solid takes that plane as its own (turned round where it faces the other way).
    // Worked out again from its corners, the plane comes out a few millionths off: a
    // brush placed again where it was takes its faces back through the corners they
    // had, but far along a long face of the level that the earlier placement cut
    // (across a room's ceiling) the line where such a face meets it parts from the
    // earlier cut by more than the tolerance, and a needle between the two is cut off.
    if (planes) {
        std::vector<bool> done(rings.size(), false);
        for (const snap& s : snaps) {
            if (s.ring < 0 || done[static_cast<size_t>(s.ring)])
                continue;
            const std::vector<int>& ring = rings[static_cast<size_t>(s.ring)];
            bool on = true;
            for (int i : ring)
                on = on && std::fabs(g_plane_distance(s.pl, moved[static_cast<size_t>(i)])) <= 0.1 * G_EPSILON;
            if (!on)
                continue;
            corner_plane own = plane_of(ring, moved);
            if (!own.ok)
                continue;
            plane p = s.pl;
            if (own.n[0] * p.normal.x + own.n[1] * p.normal.y + own.n[2] * p.normal.z < 0.0) {
                p.normal = -p.normal;
                p.d = -p.d;
            }
            done[static_cast<size_t>(s.ring)] = true;
            planes->push_back({ ring_faces[static_cast<size_t>(s.ring)], p });
        }
    }
    at = std::move(moved);
}
