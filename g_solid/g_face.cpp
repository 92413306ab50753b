// Faces, their corner rings, face lists and the geometry of single faces.
#include "g_solid/g_internal.h"

#include "qsdk/bmpman/bmpman.h"

#include <algorithm>
#include <cmath>

// Face lists ---------------------------------------------------------------------------

template <int Link>
void g_face_list_of<Link>::append(g_face* f)
{
    // Changes to leaf lists advance g_bbox_layout_epoch, as do compute_plane and reverse; the
    // solid and room lists leave it alone.
    if constexpr (Link == G_LINK_LEAF)
        g_bbox_layout_epoch++;
    count++;
    // A face has a single link for each kind of list, so it must not already be in a list of this
    // kind: clearing the link would cut off everything behind it there.
    f->links[Link] = nullptr;
    if (!first)
        first = f;
    else
        last->links[Link] = f;
    last = f;
}

template <int Link>
bool g_face_list_of<Link>::remove(g_face* f)
{
    if constexpr (Link == G_LINK_LEAF)
        g_bbox_layout_epoch++;
    if (!f || !first)
        return false;
    // The head has no predecessor to relink, so it is handled apart. If it was also the last face,
    // both ends become null and the list is empty again.
    if (first == f) {
        first = f->links[Link];
        if (last == f)
            last = nullptr;
        count--;
        return true;
    }
    // The links run one way, so the predecessor is found by walking from the front, and removal
    // takes time in proportion to the face's place. False means that the face was not in this
    // list.
    for (g_face* p = first; p->links[Link]; p = p->links[Link]) {
        if (p->links[Link] == f) {
            p->links[Link] = f->links[Link];
            if (last == f)
                last = p;
            f->links[Link] = nullptr;
            count--;
            return true;
        }
    }
    return false;
}

// The member templates are defined in this source file, so other files can link to them only
// through these instantiations. A further kind of link needs its own line.
template struct g_face_list_of<G_LINK_SOLID>;
template struct g_face_list_of<G_LINK_LEAF>;
template struct g_face_list_of<G_LINK_ROOM>;

// Creation and release ------------------------------------------------------------------

g_face* g_face_create(const g_face_attributes& attr)
{
    g_face* f = g_face_pool.alloc();
    if (!f)
        return nullptr;
    // Every field below is set by hand, so nothing depends on what the pool's memory held. The
    // plane starts with a unit normal, and the face is in no list and has no corners yet.
    f->attr = attr;
    f->first_corner = nullptr;
    f->room = nullptr;
    f->leaf = nullptr;
    f->decal_polys = nullptr;
    f->render_index = -1;
    f->links[0] = f->links[1] = f->links[2] = nullptr;
    f->pl.normal.set(1.0f, 0.0f, 0.0f);
    f->pl.d = 0.0f;
    f->box_min.zero();
    f->box_max.zero();
    return f;
}

// Releases a face and its corners but not its vertices, which merely lose the face from their
// lists. The leaf and room lists are unlinked here; the solid's list is not, so that remains with
// the caller.
void g_face_delete(g_face* f)
{
    if (!f)
        return;
    // Both calls come first, while the face still has its corners, leaf and room.
    g_decal_remove_face_polys(f);
    g_collected_faces_forget_face(f);
    g_face_vertex* c = f->first_corner;
    if (c) {
        g_face_vertex* first = c;
        do {
            // The link is read before the corner goes back to the pool, where its contents can no
            // longer be relied on.
            g_face_vertex* next = c->next;
            if (c->vertex)
                c->vertex->faces.remove_value(f);
            g_face_vertex_pool.release(c);
            c = next;
        } while (c && c != first);
    }
    f->first_corner = nullptr;
    if (f->leaf)
        f->leaf->faces.remove(f);
    if (f->room)
        f->room->faces.remove(f);
    g_face_pool.release(f);
}

g_face_vertex* g_face_vertex_create()
{
    return g_face_vertex_pool.alloc();
}

void g_face_vertex_delete(g_face_vertex* c)
{
    g_face_vertex_pool.release(c);
}

// Links c behind the last corner of the face's ring (or as its only corner).
static void link_corner(g_face* f, g_face_vertex* c)
{
    if (!f->first_corner) {
        c->next = c->prev = c;
        f->first_corner = c;
        return;
    }
    g_face_vertex* first = f->first_corner;
    // The ring is circular, so the corner before the first one is the last, and appending needs no
    // walk.
    g_face_vertex* last = first->prev;
    c->prev = last;
    c->next = first;
    last->next = c;
    first->prev = c;
}

// Adds a corner at the end of the ring and enters the face in the vertex's list. The plane and box
// are not touched, so compute_plane has to follow once the ring is complete.
g_face_vertex* g_face::add_corner(g_vertex* vx, float u, float v_, float lu, float lv)
{
    g_face_vertex* c = g_face_vertex_create();
    if (!c)
        return nullptr;
    // The step that can fail comes before the ring is changed, so giving up means releasing just
    // the new corner.
    if (!vx->faces.push(this)) {
        g_face_vertex_delete(c);
        return nullptr;
    }
    c->vertex = vx;
    c->u = u;
    c->v = v_;
    c->lightmap_u = lu;
    c->lightmap_v = lv;
    link_corner(this, c);
    return c;
}

// Takes a corner out of one face's ring and puts it at the end of this one, keeping its texture
// coordinates. The vertex's face list follows, but neither face's plane or box is recomputed.
void g_face::move_corner(g_face* from, g_face_vertex* c)
{
    if (c->next == c) {
        from->first_corner = nullptr;
    } else {
        // The first corner must move on before c is unlinked, or the old face would start from a
        // corner that is now in another ring.
        if (from->first_corner == c)
            from->first_corner = c->next;
        c->prev->next = c->next;
        c->next->prev = c->prev;
    }
    c->vertex->faces.remove_value(from);
    link_corner(this, c);
    c->vertex->faces.push(this);
}

int g_face::corner_count() const
{
    int n = 0;
    g_for_each_corner(this, [&](g_face_vertex*) { n++; });
    return n;
}

bool g_face::uses_vertex(const g_vertex* vx) const
{
    return find_corner(vx) != nullptr;
}

g_face_vertex* g_face::find_corner(const g_vertex* vx) const
{
    g_face_vertex* found = nullptr;
    g_for_each_corner(this, [&](g_face_vertex* c) {
        if (!found && c->vertex == vx)
            found = c;
    });
    return found;
}

// A ring with a null link counts as open, and a face without corners as closed.
bool g_face::is_ring_closed() const
{
    g_face_vertex* c = first_corner;
    if (!c)
        return true;
    do {
        c = c->next;
        if (!c)
            return false;
    } while (c != first_corner);
    return true;
}

void g_face::replace_bitmap(int old_bitmap, int new_bitmap)
{
    if (attr.bitmap == old_bitmap)
        attr.bitmap = new_bitmap;
}

void g_face::add_decal_poly(g_decal_poly* poly)
{
    poly->face_next = decal_polys;
    decal_polys = poly;
}

void g_face::remove_decal_poly(g_decal_poly* poly)
{
    // p points at the link that leads to the current entry, so removing the head and removing a
    // later entry are the same assignment.
    for (g_decal_poly** p = &decal_polys; *p; p = &(*p)->face_next) {
        if (*p == poly) {
            *p = poly->face_next;
            poly->face_next = nullptr;
            break;
        }
    }
    // The flag goes when the list is empty, whether or not this call removed something.
    // G_FACE_HAS_DECALS is left alone here, while clear_decal_polys drops both flags.
    if (!decal_polys)
        attr.flags &= ~G_FACE_HAS_FACE_DECALS;
}

void g_face::clear_decal_polys()
{
    decal_polys = nullptr;
    attr.flags &= ~(G_FACE_HAS_DECALS | G_FACE_HAS_FACE_DECALS);
}

// Geometry -------------------------------------------------------------------------------

double g_plane_distance(const plane& pl, const vector& p)
{
    return static_cast<double>(p.x) * pl.normal.x + static_cast<double>(p.y) * pl.normal.y +
           static_cast<double>(p.z) * pl.normal.z + pl.d;
}

// The point where the line from a to b meets the plane. The distances must differ, normally by
// having opposite signs: with a 3 in front and b 1 behind, t = 3 / (3 + 1) = 0.75, three quarters
// of the way to b.
vector g_plane_crossing(const plane& pl, const vector& a, const vector& b)
{
    double da = g_plane_distance(pl, a), db = g_plane_distance(pl, b);
    double t = da / (da - db);
    return vector(static_cast<float>(a.x + (static_cast<double>(b.x) - a.x) * t),
                  static_cast<float>(a.y + (static_cast<double>(b.y) - a.y) * t),
                  static_cast<float>(a.z + (static_cast<double>(b.z) - a.z) * t));
}

// Answers 1 in front, 2 on the plane and 3 behind. A distance of exactly G_EPSILON either way
// still counts as on the plane.
int g_classify_point(const plane& pl, const vector& p)
{
    double d = g_plane_distance(pl, p);
    if (d > G_EPSILON)
        return 1;
    if (d < -G_EPSILON)
        return 3;
    return 2;
}

int g_face::classify_point(const vector& p) const
{
    return g_classify_point(pl, p);
}

// Whether a plane's normal is exactly the unit vector along the axis, either way.
static bool lies_along_axis(const plane& p, int axis)
{
    return std::fabs(p.normal[axis]) == 1.0f && p.normal[(axis + 1) % 3] == 0.0f &&
           p.normal[(axis + 2) % 3] == 0.0f;
}

// Puts the plane of a face whose corners share one coordinate (to the tolerance)
// into that axis plane, when the face's own plane is nearly that already. Rounding
// in the Newell sums tilts such a plane a little, and far along it a crossing lands
// off the place where the neighbouring faces were cut.
static void snap_to_shared_axis(g_face* f)
{
    plane& pl = f->pl;
    vector m(std::fabs(pl.normal.x), std::fabs(pl.normal.y), std::fabs(pl.normal.z));
    int axis = m.x >= m.y && m.x >= m.z ? 0 : (m.y >= m.z ? 1 : 2);
    // A face that is really sloped must keep its slope, so the normal's largest part has to be
    // almost 1 before anything is changed.
    if (m[axis] < 0.9999f)
        return;
    float lo = f->first_corner->vertex->position[axis], hi = lo;
    g_for_each_corner(f, [&](g_face_vertex* c) {
        lo = std::min(lo, c->vertex->position[axis]);
        hi = std::max(hi, c->vertex->position[axis]);
    });
    // Written as a negated comparison so that a spread which is not a number also leaves the plane
    // alone.
    if (!(hi - lo <= G_EPSILON))
        return;
    // Corners that differ slightly put the plane midway between the extremes. A floor with corners
    // at 64 and a normal tilted just off +y becomes normal (0, 1, 0) with d = -64.
    float at = lo == hi ? lo : lo + (hi - lo) * 0.5f;
    float sign = pl.normal[axis] > 0.0f ? 1.0f : -1.0f;
    // Planes exact already keep their bits.
    if (!lies_along_axis(pl, axis) || pl.normal[axis] != sign) {
        pl.normal.set(0.0f, 0.0f, 0.0f);
        pl.normal[axis] = sign;
    }
    // Zero and negative zero compare equal, so a plane through the origin is not rewritten merely
    // to change the sign of its zero.
    if (pl.d != -sign * at)
        pl.d = -sign * at;
}

// Refreshes the plane and the box, and tells whether the face has usable area. With a given plane
// that plane is taken as it is, and the corners are only checked against it. False still leaves a
// plane and a box filled in, so callers that care must test the answer.
bool g_face::compute_plane(const plane* given)
{
    g_bbox_layout_epoch++;
    int count = 0;
    vector sum(0, 0, 0), fan(0, 0, 0);
    const g_face_vertex* first = first_corner;
    g_newell_sums newell(first ? first->vertex->position : vector(0, 0, 0));
    g_for_each_corner(this, [&](g_face_vertex* c) {
        const vector& a = c->vertex->position;
        const vector& b = c->next->vertex->position;
        newell.add_edge(a, b);
        sum += a;
        // Triangles from the first corner; edges that touch that corner span none and are left
        // out. Their sum serves only the area test at the end.
        if (c != first && c->next != first) {
            const vector& o = first->vertex->position;
            fan += (a - o).cross(b - o);
        }
        count++;
    });

    bool ok = true;
    if (given) {
        pl = *given;
    } else {
        double len = newell.length();
        if (len == 0.0) {
            // Corners in a line or at one point have no direction to offer. The face gets a unit
            // normal along x through its first corner, so later plane tests still have something
            // valid to divide the world by.
            pl.normal.set(1.0f, 0.0f, 0.0f);
            pl.d = first ? -first->vertex->position.x : 0.0f;
            ok = false;
        } else {
            pl.normal = vector(static_cast<float>(newell.n[0] / len), static_cast<float>(newell.n[1] / len),
                               static_cast<float>(newell.n[2] / len));
            // The plane goes through the mean of the corners, which spreads the error of a
            // slightly bent face over all of them. count is not 0 here, since a face without
            // corners has length 0 and took the branch above.
            pl.d = -pl.normal.dot(sum) / static_cast<float>(count);
            snap_to_shared_axis(this);
        }
    }

    if (first) {
        box_min = box_max = first->vertex->position;
        g_for_each_corner(this, [&](g_face_vertex* c) { box_add_point(&box_min, &box_max, c->vertex->position); });
        // The box is widened on all sides, so even a face flat along an axis has a box with some
        // thickness.
        box_min -= G_EPSILON;
        box_max += G_EPSILON;
    } else {
        box_min.zero();
        box_max.zero();
    }
    // Also catches a given plane that stands at right angles to the corners: the face then has no
    // area as seen along that normal.
    if (count < 3 || pl.normal.dot(fan) == 0.0f)
        ok = false;
    return ok;
}

// Half the fan's cross products measured along the normal; parts of a concave face covered twice
// cancel out. The unit square gives 1 + 1 = 2, halved to 1. The result is negative if the ring
// runs against the normal.
float g_face::area() const
{
    vector fan(0, 0, 0);
    const g_face_vertex* first = first_corner;
    g_for_each_corner(this, [&](g_face_vertex* c) {
        if (c != first && c->next != first) {
            const vector& o = first->vertex->position;
            fan += (c->vertex->position - o).cross(c->next->vertex->position - o);
        }
    });
    return 0.5f * pl.normal.dot(fan);
}

// The solid angle of the face as seen from p, positive from the front and negative from behind. It
// is the angle sum of the face projected on a unit sphere, less that of a flat polygon. From the
// origin, the triangle (1,0,0), (0,1,0), (0,0,1) has three right angles: 3 * pi/2 - pi = pi/2, an
// eighth of the sphere.
float g_face::solid_angle(const vector& p) const
{
    const int side = classify_point(p);
    const int corners = corner_count();
    if (side == 2 || corners < 3)
        return 0.0f;
    // Corner i of the spherical polygon lies between the planes through p and the
    // edges (i - 1, i) and (i, i + 1): its angle is pi less the angle between their
    // normals, whichever way the ring runs.
    double sum = 0.0;
    bool degenerate = false;
    g_for_each_corner(this, [&](g_face_vertex* c) {
        const vector a = c->prev->vertex->position - p;
        const vector b = c->vertex->position - p;
        const vector d = c->next->vertex->position - p;
        vector n0 = a.cross(b);
        vector n1 = b.cross(d);
        const double l0 = n0.length(), l1 = n1.length();
        // If p lies in line with an edge, that edge spans no plane with it and the corner angle is
        // undefined. The whole result is then 0.
        if (l0 == 0.0 || l1 == 0.0) {
            degenerate = true;
            return;
        }
        double cosine = (static_cast<double>(n0.x) * n1.x + static_cast<double>(n0.y) * n1.y +
                         static_cast<double>(n0.z) * n1.z) / (l0 * l1);
        // Rounding can push the cosine just past 1, for which acos has no answer.
        cosine = cosine < -1.0 ? -1.0 : cosine > 1.0 ? 1.0 : cosine;
        sum += M_PI - std::acos(cosine);
    });
    if (degenerate)
        return 0.0f;
    const double excess = sum - (corners - 2) * M_PI;
    return static_cast<float>(side == 1 ? excess : -excess);
}

void g_face::centre(vector* out) const
{
    vector s(0, 0, 0);
    int n = 0;
    g_for_each_corner(this, [&](g_face_vertex* c) {
        s += c->vertex->position;
        n++;
    });
    *out = n ? s / static_cast<float>(n) : s;
}

void g_face::average_uv(float* u, float* v) const
{
    float su = 0, sv = 0;
    int n = 0;
    g_for_each_corner(this, [&](g_face_vertex* c) {
        su += c->u;
        sv += c->v;
        n++;
    });
    *u = n ? su / static_cast<float>(n) : 0.0f;
    *v = n ? sv / static_cast<float>(n) : 0.0f;
}

// Texels per unit of length along the first edge, measured in u alone. If u falls from 1 to 0 over
// 4 units on a texture 128 wide, the result is 1 / 4 * 128 = 32; a rising u gives a negative
// value. A missing or zero-length edge gives 8.
float g_face::texel_scale() const
{
    const g_face_vertex* a = first_corner;
    if (!a || !a->next)
        return 8.0f;
    float len = vector_distance(a->vertex->position, a->next->vertex->position);
    if (len == 0.0f)
        return 8.0f;
    int w = 0, h = 0;
    bm_get_width_height(attr.bitmap, &w, &h);
    return (a->u - a->next->u) / len * static_cast<float>(w);
}

// Shifts all corners by whole texture repeats so that the average lies between 0 and 1. Whole
// steps leave a repeating texture looking the same. An average u of -1.3 has floor -2 and is
// raised by 2 to 0.7; one of 2.3 is lowered by 2 to 0.3.
void g_face::normalize_uv()
{
    float au, av;
    average_uv(&au, &av);
    float du = 0.0f, dv = 0.0f;
    if (au < 0.0f)
        du = std::fabs(std::floor(au));
    else if (au > 1.0f)
        du = -std::floor(au);
    if (av < 0.0f)
        dv = std::fabs(std::floor(av));
    else if (av > 1.0f)
        dv = -std::floor(av);
    if (du == 0.0f && dv == 0.0f)
        return;
    g_for_each_corner(this, [&](g_face_vertex* c) {
        c->u += du;
        c->v += dv;
    });
}

void g_face::shift_uv(float du, float dv)
{
    g_for_each_corner(this, [&](g_face_vertex* c) {
        c->u += du;
        c->v += dv;
    });
    // Keeps repeated shifts from building up: an average of 0.5 moved by 1.25 comes to 1.75 and is
    // folded back to 0.75.
    normalize_uv();
}

// Counts how often a line from p towards larger a crosses the outline; an odd count is inside. The
// test works in two projected axes, so concave faces are fine, but p's distance from the plane is
// not checked and must be settled by the caller.
bool g_face::contains_point(const vector& p) const
{
    if (!first_corner)
        return false;
    int major, a, b;
    pl.normal.get_projection_axes(&major, &a, &b);
    bool inside = false;
    const g_face_vertex* c = first_corner;
    do {
        const vector& cur = c->vertex->position;
        const vector& prev = c->prev->vertex->position;
        bool cur_above = cur[b] > p[b];
        bool prev_above = prev[b] > p[b];
        // A corner exactly at p's height counts as not above, so a line through it is not counted
        // for both of its edges. It also means that the two heights differ, so the division below
        // cannot be by zero.
        if (cur_above != prev_above) {
            float t = (p[b] - prev[b]) / (cur[b] - prev[b]);
            float x = prev[a] + t * (cur[a] - prev[a]);
            if (x > p[a])
                inside = !inside;
        }
        c = c->next;
    } while (c && c != first_corner);
    return inside;
}

// The fan test shared by the two interpolating point tests.
static bool fan_contains(const g_face* f, const vector& p, float* u, float* v, bool lightmap)
{
    const g_face_vertex* p0 = f->first_corner;
    if (!p0)
        return false;
    int major, a, b;
    f->pl.normal.get_projection_axes(&major, &a, &b);
    const vector& o = p0->vertex->position;
    float da = p[a] - o[a], db = p[b] - o[b];
    // Splits the face into triangles from its first corner and solves p - o = alpha * e1 + beta *
    // e2 in each. The point is inside when both weights are at least 0 and their sum at most 1.
    // This suits convex faces, as the triangles of a concave one can reach outside it.
    for (const g_face_vertex* pi = p0->next; pi && pi != p0 && pi->next != p0; pi = pi->next) {
        const g_face_vertex* pj = pi->next;
        float e1a = pi->vertex->position[a] - o[a], e1b = pi->vertex->position[b] - o[b];
        float e2a = pj->vertex->position[a] - o[a], e2b = pj->vertex->position[b] - o[b];
        float alpha, beta;
        // The solution divides by e1a, so an edge with almost no extent along the first axis takes
        // the other branch, which treats e1a as 0 and divides by e2a and e1b.
        if (std::fabs(e1a) >= G_EPSILON) {
            float den = e2b * e1a - e1b * e2a;
            if (den == 0.0f)
                continue;
            beta = (e1a * db - e1b * da) / den;
            alpha = (da - e2a * beta) / e1a;
        } else {
            if (e2a == 0.0f)
                continue;
            beta = da / e2a;
            if (e1b == 0.0f)
                continue;
            alpha = (db - e2b * beta) / e1b;
        }
        if (beta < 0.0f || beta > 1.0f)
            continue;
        if (alpha >= 0.0f && alpha + beta <= 1.0f) {
            if (u && v) {
                // The three weights add up to 1. With alpha 0.25 and beta 0.5 the first corner
                // counts 0.25. Passing null for u or v asks for the inside test alone.
                float g = 1.0f - alpha - beta;
                if (lightmap) {
                    *u = beta * pj->lightmap_u + g * p0->lightmap_u + alpha * pi->lightmap_u;
                    *v = beta * pj->lightmap_v + g * p0->lightmap_v + alpha * pi->lightmap_v;
                } else {
                    *u = beta * pj->u + g * p0->u + alpha * pi->u;
                    *v = beta * pj->v + g * p0->v + alpha * pi->v;
                }
            }
            return true;
        }
    }
    return false;
}

bool g_face::contains_point_uv(const vector& p, float* u, float* v) const
{
    return fan_contains(this, p, u, v, false);
}

bool g_face::contains_point_lightmap_uv(const vector& p, float* u, float* v) const
{
    return fan_contains(this, p, u, v, true);
}

float point_line_distance(const vector& a, const vector& b, const vector& p)
{
    vector ab = b - a;
    float len = ab.length();
    // Too short an edge gives no reliable direction, so the distance to its start is used.
    if (len < G_EPSILON)
        return vector_distance(p, a);
    return (p - a).cross(ab).length() / len;
}

// Tests the endless line through each edge, not the stretch between its corners: for an edge from
// (0,0) to (1,0), the point (5,0) counts as on it.
bool g_face::point_on_edge_line(const vector& p) const
{
    bool on = false;
    g_for_each_corner(this, [&](g_face_vertex* c) {
        if (!on && point_line_distance(c->vertex->position, c->next->vertex->position, p) < 1e-8f)
            on = true;
    });
    return on;
}

bool g_face::is_outside_box(const vector& min, const vector& max)
{
    for (int i = 0; i < 3; i++) {
        if (box_min[i] > max[i] || box_max[i] < min[i]) {
            // Besides answering, this marks the face with class 2, so callers rely on the
            // attribute as well. A box that merely touches is not outside, and the class is then
            // left as it was.
            attr.set_class(2);
            return true;
        }
    }
    return false;
}

bool g_face::shares_vertex_with(const g_face* other) const
{
    bool shared = false;
    g_for_each_corner(this, [&](g_face_vertex* c) {
        if (!shared && c->vertex->faces.find(const_cast<g_face*>(other)) >= 0)
            shared = true;
    });
    return shared;
}

// The average normal of this face and the others that have both a and b, brought back to unit
// length. With no such neighbour the face's own normal comes back unchanged.
void g_face::edge_normal(const g_vertex* a, const g_vertex* b, vector* out) const
{
    vector sum = pl.normal;
    int n = 1;
    for (int i = 0; i < a->faces.size(); i++) {
        g_face* f = a->faces.at(i);
        if (f == this || b->faces.find(f) < 0)
            continue;
        sum += f->pl.normal;
        n++;
    }
    if (n >= 2) {
        sum = sum / static_cast<float>(n);
        sum.normalize_safe();
    }
    *out = sum;
}

g_face* g_face::clone_into(g_solid* solid) const
{
    g_face_attributes a = attr;
    if (a.bitmap < 0)
        a.bitmap = -1;
    a.lightmap_surface = -1;
    g_face* f = solid->add_face(a);
    if (!f)
        return nullptr;
    bool ok = true;
    g_for_each_corner(this, [&](g_face_vertex* c) {
        if (!ok)
            return;
        g_vertex* copy = c->vertex->copy;
        // Vertices are copied on first use and found again through their copy link, so faces
        // cloned one after another share vertices as the originals do. The links must be null
        // before a run and are left set after it.
        if (!copy) {
            copy = solid->add_vertex(c->vertex->position);
            c->vertex->copy = copy;
            if (!copy) {
                ok = false;
                return;
            }
        }
        // A vertex that comes up again in the ring is skipped, so the clone may have fewer corners
        // than the original; the count is checked below.
        if (!f->uses_vertex(copy) && !f->add_corner(copy, c->u, c->v, c->lightmap_u, c->lightmap_v))
            ok = false;
    });
    if (!ok || f->corner_count() < 3 || !f->compute_plane(nullptr)) {
        solid->delete_face(f, true);
        return nullptr;
    }
    return f;
}

void g_face::reverse()
{
    // Swapping each corner's links reverses the ring in place, whatever its length.
    g_face_vertex* c = first_corner;
    if (c) {
        do {
            g_face_vertex* next = c->next;
            c->next = c->prev;
            c->prev = next;
            c = next;
        } while (c && c != first_corner);
    }
    // Negating both parts keeps the plane in the same place but swaps its front and back, to match
    // the reversed ring. The box needs no change.
    pl.normal = -pl.normal;
    pl.d = -pl.d;
    g_bbox_layout_epoch++;
}

// Gives a face outside any solid, leaf or room that shares this one's vertices and is entered in
// their face lists. The caller owns it. The plane and box are copied before reversing, so they
// match the original exactly and need no new computation.
g_face* g_face::reversed_copy() const
{
    g_face* f = g_face_create(attr);
    if (!f)
        return nullptr;
    bool ok = true;
    g_for_each_corner(this, [&](g_face_vertex* c) {
        if (ok && !f->add_corner(c->vertex, c->u, c->v, c->lightmap_u, c->lightmap_v))
            ok = false;
    });
    if (!ok) {
        g_face_delete(f);
        return nullptr;
    }
    f->pl = pl;
    f->box_min = box_min;
    f->box_max = box_max;
    f->reverse();
    return f;
}

// False needs every corner to be clear of the plane by more than G_EPSILON on one side. A face
// that lies in the plane, or touches it with a single corner, therefore answers true.
bool g_face::straddles_plane(const g_face* other) const
{
    bool all_front = true, all_behind = true;
    g_for_each_corner(this, [&](g_face_vertex* c) {
        float d = other->pl.distance(c->vertex->position);
        if (!(d > G_EPSILON))
            all_front = false;
        if (!(d < -G_EPSILON))
            all_behind = false;
    });
    return !(all_front || all_behind);
}
