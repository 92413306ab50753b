// Whole-solid operations: vertices inserted into edges and T-junction repair,
// merging vertices, face groups, mass properties with the occupancy mask,
// extrusion, fan triangulation and two per-face measures.
#include "g_solid/g_decal.h"
#include "g_solid/g_edit.h"
#include "g_solid/g_internal.h"

#include "qsdk/bmpman/bmpman.h"
#include "qsdk/math/intersect.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

// Edges and vertices ----------------------------------------------------------------------

void g_face_insert_edge_vertex(g_face* f, g_vertex* a, g_vertex* b, g_vertex* p)
{
    // Skips a face that already has p as a corner, and one whose detail flag differs from what a's
    // faces say. If a touches both kinds, only_detail_faces is false and only the faces that are
    // not detail take the new corner.
    if (f->uses_vertex(p) || f->attr.is_detail() != a->only_detail_faces())
        return;
    g_face_vertex* c = f->first_corner;
    if (c) {
        bool have_t = false;
        float t = 0.0f;
        g_face_vertex* first = c;
        do {
            g_face_vertex* n = c->next;
            bool forward = c->vertex == a && n->vertex == b;
            bool backward = c->vertex == b && n->vertex == a;
            if (forward || backward) {
                if (!have_t) {
                    // The fraction along a to b, found once and used for both directions. With a
                    // at 0, b at 8 and p at 2 it is 0.25: an edge running a to b takes k = 0.25,
                    // one running b to a takes 0.75, each measured from its own start. The two
                    // guards cover p on a and an edge of no length.
                    float pa = (p->position - a->position).length();
                    float ba = (b->position - a->position).length();
                    t = pa < G_EPSILON ? 0.0f : (ba < G_EPSILON ? 1.0f : pa / ba);
                    have_t = true;
                }
                float k = forward ? t : 1.0f - t;
                g_face_vertex* m = g_face_vertex_create();
                if (!m)
                    break;
                // The face is recorded at the vertex before the ring is touched, so a failure here
                // leaves the ring as it was.
                if (!p->faces.push_unique(f)) {
                    g_face_vertex_delete(m);
                    break;
                }
                m->vertex = p;
                m->u = c->u + (n->u - c->u) * k;
                m->v = c->v + (n->v - c->v) * k;
                m->lightmap_u = c->lightmap_u + (n->lightmap_u - c->lightmap_u) * k;
                m->lightmap_v = c->lightmap_v + (n->lightmap_v - c->lightmap_v) * k;
                m->prev = c;
                m->next = n;
                c->next = m;
                n->prev = m;
            }
            // Continues from the old next corner, stepping over the one just inserted. The walk
            // goes round the whole ring because a face may run along the same edge more than once.
            c = n;
        } while (c != first);
    }
    if (f->attr.flags & G_FACE_HAS_FACE_DECALS)
        f->attr.flags |= G_FACE_DECAL_REFIT;
}

// Puts p on the edge in the faces that share it, so that neighbours do not end up with a
// T-junction. Having both a and b is just a first sieve: g_face_insert_edge_vertex looks for them
// as consecutive corners and changes nothing in the ring otherwise.
void g_solid::insert_edge_vertex(g_vertex* a, g_vertex* b, g_vertex* p)
{
    std::vector<g_face*> shared;
    for (int i = 0; i < b->faces.size(); i++) {
        g_face* f = b->faces.at(i);
        if (a->faces.find(f) >= 0 && std::find(shared.begin(), shared.end(), f) == shared.end())
            shared.push_back(f);
    }
    for (g_face* f : shared)
        g_face_insert_edge_vertex(f, a, b, p);
}

// Moves v's faces over to w and frees v, so v must not be used afterwards. Faces with more than
// three corners are first cut into triangles, because moving one corner of a larger face could
// bend it out of its plane.
void g_solid::merge_vertex(g_vertex* v, g_vertex* w)
{
    if (!v || !w || v == w)
        return;
    // Worked from a copy, because triangulate_face deletes the face and so changes v's own array.
    std::vector<g_face*> around(v->faces.data(), v->faces.data() + v->faces.size());
    for (g_face* f : around) {
        g_face_vertex* c = f->find_corner(v);
        if (!c)
            continue;
        // The fan's start decides how many triangles touch v. If the face also has w, the fan
        // starts at v: a quad v, x, w, z gives v, x, w and v, w, z, which both collapse and are
        // deleted below. Otherwise it starts after v: a quad v, x, y, z gives x, y, z and x, z, v,
        // so just one triangle changes shape.
        triangulate_face(f, f->uses_vertex(w) ? c : c->next, false);
    }
    // Read again, since the triangles have replaced the faces listed before.
    around.assign(v->faces.data(), v->faces.data() + v->faces.size());
    for (g_face* f : around) {
        // A triangle with both vertices would have two corners at w and no area.
        if (f->uses_vertex(w)) {
            delete_face(f, false);
            continue;
        }
        g_face_vertex* c = f->find_corner(v);
        if (!c)
            continue;
        // The corner and both vertices' face arrays change together, because edge and group
        // searches rely on an array naming the faces that use its vertex. Plane and texture
        // mapping follow from the new position.
        c->vertex = w;
        v->faces.remove_value(f);
        w->faces.push_unique(f);
        f->compute_plane(nullptr);
        g_edit_apply_texture(f);
    }
    selected_vertices.remove_value(v);
    vertices.remove_value(v);
    g_vertex_free(v);
}

// Finds the edge of f that p lies on and inserts p there. False when p is off the plane, already a
// corner or on no edge. The first matching edge is used.
bool g_solid::split_edges_at_vertex(g_vertex* p, g_face* f)
{
    if (f->classify_point(p->position) != 2 || f->uses_vertex(p))
        return false;
    g_vertex* ea = nullptr;
    g_vertex* eb = nullptr;
    g_for_each_corner(f, [&](g_face_vertex* c) {
        if (ea)
            return;
        const vector& a = c->vertex->position;
        vector d = c->next->vertex->position - a;
        float len = d.length();
        if (len == 0.0f)
            d.set(1.0f, 0.0f, 0.0f);
        else
            d = d / len;
        float s = d.dot(p->position - a);
        // Along the edge, p has to be farther than the tolerance from both ends, so a point that
        // practically coincides with an end does not produce a tiny edge. Its distance from the
        // line has to be under the same tolerance.
        if (s > G_EPSILON && len - G_EPSILON > s && (p->position - (a + d * s)).length() < G_EPSILON) {
            ea = c->vertex;
            eb = c->next->vertex;
        }
    });
    if (!ea)
        return false;
    insert_edge_vertex(ea, eb, p);
    return true;
}

// Counts the faces in which p was found on an edge. With rooms it descends the box trees of the
// ordinary rooms and opens only boxes that hold p; without rooms it goes through the whole face
// list, leaving out detail faces.
int g_solid::fix_t_junctions_at(g_vertex* p)
{
    int n = 0;
    if (rooms.size() > 0) {
        std::vector<g_bbox*> stack;
        std::vector<g_face*> leaf;
        for (int i = 0; i < ordinary_rooms.size(); i++) {
            g_room* r = ordinary_rooms.at(i);
            if (!r->tree)
                continue;
            stack.assign(1, r->tree);
            while (!stack.empty()) {
                g_bbox* b = stack.back();
                stack.pop_back();
                if (!box_contains_point(p->position, b->min, b->max))
                    continue;
                for (g_bbox* c : b->child)
                    if (c)
                        stack.push_back(c);
                // The leaf's faces are copied to an array first, so the insertions do not run
                // while its list is being walked.
                leaf.clear();
                for (g_face* f = b->faces.first; f; f = g_leaf_face_list::next(f))
                    leaf.push_back(f);
                for (g_face* f : leaf)
                    n += split_edges_at_vertex(p, f);
            }
        }
        return n;
    }
    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f))
        if (!f->attr.is_detail() && box_contains_point(p->position, f->box_min, f->box_max))
            n += split_edges_at_vertex(p, f);
    return n;
}

void g_csg_cleanup_faces(g_solid* solid, g_solid_face_list* list);

void g_solid::fix_t_junctions()
{
    // Each insertion adds a corner at a vertex that was not a corner of that face, so
    // passes end; the bound only guards against a cycle of rounding.
    for (int pass = 0; pass < 64 && vertices.size() > 0; pass++) {
        int inserted = 0;
        for (int i = 0; i < vertices.size(); i++) {
            g_vertex* v = vertices.at(i);
            // One detail face is enough to leave a vertex out, so detail geometry does not cut
            // edges of the structure.
            bool detail = false;
            for (int k = 0; k < v->faces.size() && !detail; k++)
                detail = v->faces.at(k)->attr.is_detail();
            if (!detail)
                inserted += fix_t_junctions_at(v);
        }
        // A pass that inserts nothing shows that the remaining vertices lie on no open edge, so
        // further passes would change nothing.
        if (!inserted)
            break;
    }
    g_csg_cleanup_faces(this, &faces);
}

// Closure ------------------------------------------------------------------------------------

bool g_solid::closed() const
{
    // The corners in use, in order along x (then y and z); each joined to the corners
    // that vertex finding takes as its position (a chain of such corners is one).
    std::vector<const g_vertex*> used;
    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f))
        g_for_each_corner(f, [&](g_face_vertex* c) { used.push_back(c->vertex); });
    // Sorted by address to drop duplicates. The address order is kept in by_pointer as a lookup
    // table, while used is sorted again by position. index links the two: the rank of a vertex's
    // address gives its place in position order.
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    std::vector<const g_vertex*> by_pointer = used;
    std::sort(used.begin(), used.end(), [](const g_vertex* a, const g_vertex* b) {
        const vector &p = a->position, &q = b->position;
        return p.x != q.x ? p.x < q.x : p.y != q.y ? p.y < q.y : p.z < q.z;
    });
    std::vector<uint32_t> index(used.size()), parent(used.size());
    for (uint32_t i = 0; i < used.size(); i++) {
        index[static_cast<size_t>(std::lower_bound(by_pointer.begin(), by_pointer.end(), used[i]) -
                                  by_pointer.begin())] = i;
        parent[i] = i;
    }
    // Finds the representative of a set of joined corners and shortens the path on the way. The
    // smaller index becomes the root in each join, so a set is represented by its first corner in
    // position order.
    auto root = [&](uint32_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    // Since used is in order along x, the inner loop can stop at the first corner more than the
    // tolerance further along.
    for (size_t i = 0; i < used.size(); i++)
        for (size_t j = i + 1; j < used.size() && used[j]->position.x <= used[i]->position.x + G_EPSILON; j++)
            if (g_same_position(used[i]->position, used[j]->position)) {
                uint32_t a = root(static_cast<uint32_t>(i)), b = root(static_cast<uint32_t>(j));
                parent[std::max(a, b)] = std::min(a, b);
            }
    auto id = [&](const g_vertex* v) {
        return root(index[static_cast<size_t>(std::lower_bound(by_pointer.begin(), by_pointer.end(), v) -
                                              by_pointer.begin())]);
    };
    auto at = [&](uint32_t i) -> const vector& { return used[i]->position; };
    // One corner for each position, in order along each axis: the positions that may
    // lie on an edge are sought along the axis where fewest lie within its box (along
    // x, a wall's long edge would pass every position of the floor).
    std::vector<uint32_t> along[3];
    for (uint32_t i = 0; i < used.size(); i++)
        if (root(i) == i)
            along[0].push_back(i);
    for (int axis : { 1, 2 }) {
        along[axis] = along[0];
        std::sort(along[axis].begin(), along[axis].end(),
                  [&](uint32_t i, uint32_t j) { return at(i)[axis] < at(j)[axis]; });
    }

    // Every edge of every face, split at the positions lying on it within the
    // tolerance strictly between its ends.
    std::vector<uint64_t> edges, own;
    std::vector<std::pair<float, uint32_t>> inner;
    // A directed edge in one number, start in the upper half and end in the lower. From 1 to 2 and
    // from 2 to 1 are different keys, which is what the final count depends on.
    auto key = [](uint32_t a, uint32_t b) { return static_cast<uint64_t>(a) << 32 | b; };
    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f)) {
        own.clear();
        g_for_each_corner(f, [&](g_face_vertex* c) {
            uint32_t a = id(c->vertex), b = id(c->next->vertex);
            // An edge between corners taken as one position has no length and is left out, which
            // also keeps the division by length below from meeting it.
            if (a == b)
                return;
            vector pa = at(a), pb = at(b), d = pb - pa;
            float length = d.length();
            vector lo(std::min(pa.x, pb.x) - G_EPSILON, std::min(pa.y, pb.y) - G_EPSILON,
                      std::min(pa.z, pb.z) - G_EPSILON);
            vector hi(std::max(pa.x, pb.x) + G_EPSILON, std::max(pa.y, pb.y) + G_EPSILON,
                      std::max(pa.z, pb.z) + G_EPSILON);
            inner.clear();
            std::vector<uint32_t>::const_iterator first, last;
            for (int axis = 0; axis < 3; axis++) {
                const std::vector<uint32_t>& by = along[axis];
                auto from = std::lower_bound(by.begin(), by.end(), lo[axis],
                                             [&](uint32_t i, float x) { return at(i)[axis] < x; });
                auto to = std::upper_bound(from, by.end(), hi[axis],
                                           [&](float x, uint32_t i) { return x < at(i)[axis]; });
                // Axis 0 has to set the range, since first and last hold nothing before it. The
                // other axes replace it only when they leave fewer candidates.
                if (axis == 0 || to - from < last - first)
                    first = from, last = to;
            }
            for (auto it = first; it != last; ++it) {
                const vector& p = at(*it);
                // The range limits one axis only, so the other two are tested here, and the edge's
                // own ends are dropped.
                if (*it == a || *it == b || p.x < lo.x || p.x > hi.x || p.y < lo.y || p.y > hi.y || p.z < lo.z ||
                    p.z > hi.z)
                    continue;
                float t = (p - pa).dot(d) / length;
                if (t > G_EPSILON && t < length - G_EPSILON && (p - (pa + d * (t / length))).length() < G_EPSILON)
                    inner.push_back({ t, *it });
            }
            std::sort(inner.begin(), inner.end());
            // The edge becomes a chain through the positions on it. If A to B passes V, it is
            // stored as A to V and V to B, so two shorter faces on the other side, running B to V
            // and V to A, cancel it without sharing its corners.
            uint32_t from = a;
            for (auto& [t, v] : inner) {
                own.push_back(key(from, v));
                from = v;
            }
            own.push_back(key(from, b));
        });
        std::sort(own.begin(), own.end());
        // A face that runs along the same stretch both ways would cancel its own edges in the
        // final count and hide an opening, so it fails the test at once. Sorting own makes the
        // binary search valid.
        for (uint64_t e : own)
            if (std::binary_search(own.begin(), own.end(), key(static_cast<uint32_t>(e), static_cast<uint32_t>(e >> 32))))
                return false;
        edges.insert(edges.end(), own.begin(), own.end());
    }
    // Each edge met as often by edges running back along it.
    std::sort(edges.begin(), edges.end());
    for (size_t i = 0; i < edges.size();) {
        size_t j = i;
        while (j < edges.size() && edges[j] == edges[i])
            j++;
        uint64_t back = key(static_cast<uint32_t>(edges[i]), static_cast<uint32_t>(edges[i] >> 32));
        auto range = std::equal_range(edges.begin(), edges.end(), back);
        // Edges are compared by number, not just by presence: if three faces run from 1 to 2,
        // three must run from 2 to 1. A solid without faces has no edges and passes.
        if (range.second - range.first != static_cast<std::ptrdiff_t>(j - i))
            return false;
        i = j;
    }
    return true;
}

// Face groups --------------------------------------------------------------------------------

constexpr uint32_t no_group = static_cast<uint32_t>(-1);

// Clears the visit mark of every vertex and the group of every face.
static void clear_face_groups(g_solid* s)
{
    // Only the low byte of scratch is cleared, so the bits above it keep their values. Group
    // numbers live in the faces' attr.sort_key, so whatever was there before is lost.
    for (int i = 0; i < s->vertices.size(); i++)
        s->vertices.at(i)->scratch &= ~0xffu;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f))
        f->attr.sort_key = no_group;
}

// Gives `group` to the seed and to every face without a group that `joins` takes and
// that reaches it through shared vertices; the number of faces in the group.
template <class Joins>
static int flood_face_group(g_face* seed, uint32_t group, std::vector<g_face*>& stack, Joins joins)
{
    int count = 1;
    seed->attr.sort_key = group;
    stack.push_back(seed);
    while (!stack.empty()) {
        g_face* f = stack.back();
        stack.pop_back();
        g_for_each_corner(f, [&](g_face_vertex* c) {
            g_vertex* v = c->vertex;
            // A marked vertex has already offered its faces to a group, so it is not opened again.
            // The marks stay between floods, which works as long as they use the same joins test:
            // nothing around a marked vertex is left to take. The caller's stack is empty again on
            // return and can be reused.
            if (v->scratch & 0xffu)
                return;
            v->scratch |= 1u;
            for (int i = 0; i < v->faces.size(); i++) {
                g_face* g = v->faces.at(i);
                if (g->attr.sort_key == no_group && joins(g)) {
                    g->attr.sort_key = group;
                    count++;
                    stack.push_back(g);
                }
            }
        });
    }
    return count;
}

// Numbers the connected parts of the solid from 0 in the order of the face list and answers how
// many there are. Two faces are connected when they share a vertex, even without a common edge.
int g_solid::number_face_groups()
{
    clear_face_groups(this);
    std::vector<g_face*> stack;
    stack.reserve(static_cast<size_t>(faces.count));
    uint32_t groups = 0;
    for (g_face* s = faces.first; s; s = g_solid_face_list::next(s)) {
        if (s->attr.sort_key != no_group)
            continue;
        flood_face_group(s, groups, stack, [](const g_face*) { return true; });
        groups++;
    }
    return static_cast<int>(groups);
}

// Finds the solid parts not connected to the main structure. The answer is their count, and their
// faces keep the numbers 0 to count - 1. The largest group is taken as the main structure and
// loses its number, as do groups that faces_outward rejects. Fewer than two groups means that
// nothing is detached.
int g_solid::find_detached_groups()
{
    clear_face_groups(this);
    if (!faces.first || rooms.size() == 0)
        return 0;
    std::vector<g_face*> stack;
    std::vector<int> sizes;
    for (int r = 0; r < ordinary_rooms.size(); r++) {
        g_room* room = ordinary_rooms.at(r);
        if (room->unclipped)
            continue;
        for (g_face* s = room->faces.first; s; s = g_room_face_list::next(s)) {
            if (s->attr.sort_key != no_group || !s->attr.is_solid())
                continue;
            uint32_t group = static_cast<uint32_t>(sizes.size());
            sizes.push_back(flood_face_group(s, group, stack, [](const g_face* g) { return g->attr.is_solid(); }));
        }
    }
    int count = static_cast<int>(sizes.size());
    if (count < 2)
        return 0;
    // Size is the number of faces, not volume. On a tie, the lower number wins.
    int largest = 0;
    for (int k = 1; k < count; k++)
        if (sizes[static_cast<size_t>(k)] > sizes[static_cast<size_t>(largest)])
            largest = k;
    auto renumber = [&](uint32_t from, uint32_t to) {
        for (g_face* f = faces.first; f; f = g_solid_face_list::next(f))
            if (f->attr.sort_key == from)
                f->attr.sort_key = to;
    };
    int last = count - 1;
    // Swaps the largest group with the last number, using a spare number that no group has. The
    // loop below then needs to recognise just one index, and dropping that group shifts no others.
    if (largest != last) {
        renumber(static_cast<uint32_t>(largest), 0xfffffffeu);
        renumber(static_cast<uint32_t>(last), static_cast<uint32_t>(largest));
        renumber(0xfffffffeu, static_cast<uint32_t>(last));
    }
    // Removing a group closes the gap, so k stays in place to look at the group that moved down.
    // With sizes 5, 40, 6, 8 the swap puts the 40 at 3. If group 1 is rejected, 2 becomes 1 and 3
    // becomes 2; then the group at 2 is the last and goes, leaving 2 groups. Read as signed,
    // no_group is -1 and is not shifted.
    for (int k = 0; k < count;) {
        if (k != last && faces_outward(k)) {
            k++;
            continue;
        }
        for (g_face* f = faces.first; f; f = g_solid_face_list::next(f)) {
            int32_t g = static_cast<int32_t>(f->attr.sort_key);
            if (g == k)
                f->attr.sort_key = no_group;
            else if (g > k)
                f->attr.sort_key = static_cast<uint32_t>(g - 1);
        }
        count--;
        last--;
    }
    return count;
}

// Takes a numbered group out of the level into a solid of its own and answers that solid. What
// remains is closed up: faces in the home room vanish, while those in other rooms stay as portals
// between their room and the home room. The group numbers must be current, as find_detached_groups
// leaves them.
g_solid* g_solid::extract_group(int group)
{
    auto* out = new g_solid;
    for (int i = 0; i < vertices.size(); i++)
        vertices.at(i)->copy = nullptr;
    auto in_group = [&](const g_face* f) { return static_cast<int32_t>(f->attr.sort_key) == group; };
    // The home room is the one with the lowest index among the rooms that hold faces of the group,
    // so the choice does not depend on the order of the face list.
    g_room* home = nullptr;
    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f))
        if (in_group(f) && f->room && (!home || f->room->index < home->index))
            home = f->room;
    bool ok = true;
    for (g_face* f = faces.first; f;) {
        // The successor is read first, because f may be deleted below.
        g_face* next = g_solid_face_list::next(f);
        if (!in_group(f)) {
            f = next;
            continue;
        }
        g_face* clone = f->clone_into(out);
        if (!clone) {
            ok = false;
            break;
        }
        int si = f->attr.lightmap_surface;
        if (si >= 0 && si < surfaces.size()) {
            const g_lightmap_surface* from = surfaces.at(si);
            // The record gets its own index from the new solid when it is made. Assigning the old
            // surface over it would replace that index, so it is saved and put back.
            auto* to = new g_lightmap_surface(out);
            int index = to->index;
            *to = *from;
            to->index = index;
            clone->attr.lightmap_surface = static_cast<int16_t>(index);
            f->attr.lightmap_surface = -1;
        }
        if (!f->room || f->room == home) {
            // A face of no room has no room to open a portal from: it goes too.
            g_decal_remove_face_polys(f);
            delete_face(f, false);
        } else {
            // A portal needs a face on each side. The original stays in its own room and a
            // reversed copy goes to the home room, and each is made a portal face leading to the
            // other's room.
            g_face* k = f->reversed_copy();
            if (k) {
                faces.append(k);
                home->add_face(k);
                g_room* from_room = f->room;
                from_room->make_portal_face(this, f, home);
                home->make_portal_face(this, k, from_room);
            }
        }
        f = next;
    }
    for (int i = 0; i < vertices.size(); i++)
        vertices.at(i)->copy = nullptr;
    if (!ok) {
        delete out;
        return nullptr;
    }
    out->compute_bounds();
    // Frees the vertices that lost their last face and slides the others down in order. kept does
    // not run ahead of i, so no entry is overwritten before it is read. A freed vertex leaves the
    // selection first, so that no selected entry points at a returned record.
    int kept = 0;
    for (int i = 0; i < vertices.size(); i++) {
        g_vertex* v = vertices.at(i);
        if (v->faces.size() == 0) {
            selected_vertices.remove_value(v);
            g_vertex_free(v);
        } else {
            vertices.at(kept++) = v;
        }
    }
    vertices.resize(kept);
    compute_bounds();
    return out;
}

// Group -1 stands for the whole solid, not for the faces without a group. The group must have a
// face: without a match, the values passed in are only widened by the tolerance.
void g_solid::group_box(int group, vector* min, vector* max) const
{
    bool first = true;
    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f)) {
        if (group != -1 && static_cast<int32_t>(f->attr.sort_key) != group)
            continue;
        if (first) {
            *min = f->box_min;
            *max = f->box_max;
            first = false;
        } else {
            box_union(min, max, f->box_min, f->box_max);
        }
    }
    *min -= G_EPSILON;
    *max += G_EPSILON;
}

// Moving a whole level ---------------------------------------------------------------------------

namespace {

// A plane through points moved by minus the offset.
void move_plane(plane* pl, const vector& offset)
{
    // For points moved by minus the offset, n.p + d stays the same when d grows by n.offset. The
    // plane z = 5 has normal (0, 0, 1) and d = -5; an offset of 2 along z gives d = -3, which is
    // the plane z = 3.
    pl->d += pl->normal.dot(offset);
}

// Every node of a tree moved by minus the offset, then widened to hold its faces' and
// children's boxes (the faces' boxes were made anew from the moved corners, and the
// two roundings need not agree to the last bit).
void move_tree(g_bbox* root, const vector& offset)
{
    if (!root)
        return;
    std::vector<g_bbox*> order;
    order.push_back(root);
    for (size_t i = 0; i < order.size(); i++)
        for (g_bbox* c : order[i]->child)
            if (c)
                order.push_back(c);
    // children come after their parents: fitting from the back fits them first
    for (size_t i = order.size(); i-- > 0;) {
        g_bbox* n = order[i];
        n->min -= offset;
        n->max -= offset;
        for (g_face* f = n->faces.first; f; f = g_leaf_face_list::next(f))
            box_union(&n->min, &n->max, f->box_min, f->box_max);
        for (g_bbox* c : n->child)
            if (c)
                box_union(&n->min, &n->max, c->min, c->max);
    }
    g_bbox_layout_epoch++;
}

}  // namespace

// Moves a complete level by minus the offset, with what hangs on its geometry. translate has to
// come first, because trees and decals are fitted to faces already in their new places.
void g_solid::translate_level(const vector& offset)
{
    translate(offset);
    for (int i = 0; i < rooms.size(); i++) {
        g_room* r = rooms.at(i);
        r->box_min -= offset;
        r->box_max -= offset;
        move_plane(&r->pl, offset);
        // a room without a tree keeps none: its faces have no leaf to move
        if (r->tree)
            r->rebuild_tree();
        if (r->compiled)
            r->compiled->state = 2;
    }
    for (int i = 0; i < portals.size(); i++) {
        portals.at(i)->box_min -= offset;
        portals.at(i)->box_max -= offset;
    }
    for (int i = 0; i < surfaces.size(); i++) {
        g_lightmap_surface* sf = surfaces.at(i);
        sf->box_min -= offset;
        sf->box_max -= offset;
        move_plane(&sf->pl, offset);
        // u = p[u axis] x scale + offset: the same texel for the moved point
        if (sf->u_axis >= 0 && sf->u_axis <= 2 && sf->v_axis >= 0 && sf->v_axis <= 2) {
            // With scale 0.5 and offset 0.1, a point at 4 maps to 2.1. Moved by 2 it lies at 2,
            // and the offset becomes 0.1 + 2 x 0.5 = 1.1, which gives 2.1 again.
            sf->mapping_offset.x += offset[sf->u_axis] * sf->mapping_scale.x;
            sf->mapping_offset.y += offset[sf->v_axis] * sf->mapping_scale.y;
        }
    }
    for (int i = 0; i < path_nodes.size(); i++) {
        path_nodes.at(i)->base_position -= offset;
        path_nodes.at(i)->working_position -= offset;
    }
    move_tree(face_tree, offset);
    // Lights cached per room were found by the rooms' old boxes.
    g_light_change_counter++;
    // Decals lie on the faces: each is made again at its moved place in its room.
    std::vector<g_decal*> moved;
    g_decal* first = nullptr;
    int count = 0;
    g_decal_get_active(&first, &count);
    // the active decals form a ring of `count` records
    g_decal* d = first;
    // The matching decals are listed before the first is made again, so recreate may change the
    // ring without upsetting this walk. Decals with an owner are left out.
    for (int i = 0; d && i < count; i++, d = d->next)
        if (!d->owner && d->solid == this)
            moved.push_back(d);
    for (g_decal* m : moved) {
        m->pos -= offset;
        m->recreate();
    }
}

// Mass ------------------------------------------------------------------------------------------

namespace {

// A cell index from a position along an axis, clamped to the mask's four cells.
int cell_index(float from_low, float cell)
{
    float k = std::floor(from_low / cell);
    // Written so that a value that is not a number also ends up in cell 0 instead of reaching the
    // conversion to int.
    if (!(k >= 0.0f))
        return 0;
    return k > 3.0f ? 3 : static_cast<int>(k);
}

}  // namespace

// Estimates mass, centre of mass and inverse inertia from a coarse 4 x 4 x 4 mask. Vertical lines
// through the columns mark where the solid begins and ends, the slices between are filled, and
// filled cells count as point masses. The solid's bounds must be current, and nothing is moved.
// The mask, its cell size and its origin stay in the solid.
float g_solid::estimate_mass_properties(vector* com, matrix* inverse_inertia, float density)
{
    vector ext = box_max - box_min;
    // The cells are cubes with a side of a quarter of the longest axis.
    float c = std::max(ext.x, std::max(ext.y, ext.z)) * 0.25f;
    occupancy_cell = c;
    std::memset(occupancy, 0, sizeof occupancy);
    float m = c * c * c * density;
    com->zero();
    inverse_inertia->rvec.zero();
    inverse_inertia->uvec.zero();
    inverse_inertia->fvec.zero();
    // A box without extent has no cells, so the centre and the inverse inertia stay zero.
    if (!(c > 0.0f)) {
        return ext.x * ext.y * ext.z * density * 0.5f;
    }
    // The cells lie around the middle of the box (the origin for a solid centred on
    // its box), so the four cells of the longest axis span the box.
    vector o = (box_min + box_max) * 0.5f;
    // Columns over x and y; positions past the four cells of an axis land in the
    // nearest edge cell.
    int xi = 0;
    // The first line runs through the middle of the first cell: o.x - 1.5c is half a cell above
    // the mask's low side at o.x - 2c. The limit of 64 ends the loop even if adding c no longer
    // changes x.
    for (float x = o.x - 1.5f * c; x < box_max.x && xi < 64; x += c, xi++) {
        int yi = 0;
        for (float y = o.y - 1.5f * c; y < box_max.y && yi < 64; y += c, yi++) {
            int column = cell_index(x - o.x + 2.0f * c, c) * 4 + cell_index(y - o.y + 2.0f * c, c);
            vector a(x, y, o.z - 2.0f * c), b(x, y, o.z + 2.0f * c);
            vector d = b - a;
            for (g_face* f = faces.first; f; f = g_solid_face_list::next(f)) {
                vector scratch;
                if (!intersect_segment_box(f->box_min, f->box_max, a, b, &scratch))
                    continue;
                float dn = d.dot(f->pl.normal);
                if (dn == 0.0f)
                    continue;
                float t = -f->pl.distance(a) / dn;
                if (!(t >= 0.0f && t <= 1.0f) || !f->contains_point(a + d * t))
                    continue;
                // A cell is divided into four slices along z. A hit at t = 0.4 gives t4 = 1.6, so
                // cell 1, and 0.6 x 4 = 2.4, so slice 2. The limits of 3 keep t = 1 in the last
                // slice of the last cell.
                float t4 = 4.0f * t;
                int k = std::min(3, static_cast<int>(t4));
                int s = std::min(3, static_cast<int>((t4 - static_cast<float>(k)) * 4.0f));
                // Going up, the line enters the solid through a face that points down and leaves
                // it through one that points up. Bits 0 to 3 mark filled slices, bits 4 to 7
                // slices where filling stops.
                occupancy[column * 4 + k] |= static_cast<uint8_t>(f->pl.normal.z <= 0.0f ? 1 << s : 1 << (s + 4));
            }
        }
    }
    for (int column = 0; column < 16; column++)
        for (int k = 0; k < 4; k++) {
            uint8_t& cellb = occupancy[column * 4 + k];
            if ((cellb & 15) == 0)
                continue;
            // Carries the filling upwards until a stop bit, crossing into the next cell from slice
            // 3. Entering at slice 1 and leaving at slice 3 sets bits 1, 2 and 3, so the slice
            // with the exit counts too and the cell is three quarters full. Both loops have to run
            // upwards for carried bits to be seen.
            for (int s = 0; s < 4; s++) {
                if (!(cellb & (1 << s)) || (cellb & (1 << (s + 4))))
                    continue;
                if (s < 3)
                    cellb |= static_cast<uint8_t>(1 << (s + 1));
                else if (k + 1 < 4)
                    occupancy[column * 4 + k + 1] |= 1;
            }
        }
    // A cell's mass lies at the centre of its part inside the box, where the solid
    // is (a cell wholly outside it, filled from a face that faces away from the
    // space it bounds, gives the nearest point of the box): the cells of the shorter
    // axes reach past the box, and their centres with them.
    auto along = [&](int axis, int index) {
        float lo = o[axis] - 2.0f * c + static_cast<float>(index) * c, hi = lo + c;
        float a = std::max(lo, box_min[axis]), b = std::min(hi, box_max[axis]);
        if (a <= b)
            return (a + b) * 0.5f;
        return std::min(std::max(lo + 0.5f * c, box_min[axis]), box_max[axis]);
    };
    auto centre_of = [&](int i) {
        int column = i / 4, k = i % 4;
        return vector(along(0, column / 4), along(1, column % 4), along(2, k));
    };
    // Only the low four bits count as mass; the stop bits are masked off.
    auto fraction = [&](int i) { return static_cast<float>(__builtin_popcount(occupancy[i] & 15u)) * 0.25f; };
    float mass = 0.0f;
    vector sum(0, 0, 0);
    for (int i = 0; i < 64; i++) {
        float fr = fraction(i);
        if (fr > 0.0f) {
            mass += fr * m;
            // Summed relative to the box's middle, which is added back below.
            sum += (centre_of(i) - o) * (fr * m);
        }
    }
    *com = o;
    if (mass > 0.0f)
        *com = o + sum / mass;
    // The centre of the mask's first cell, measured from the centre of mass. Because it is
    // relative, it stays valid when compute_mass_properties moves the level.
    occupancy_origin = o - vector(1.5f * c, 1.5f * c, 1.5f * c) - *com;
    matrix t;
    t.rvec.zero();
    t.uvec.zero();
    t.fvec.zero();
    for (int i = 0; i < 64; i++) {
        float fr = fraction(i);
        if (!(fr > 0.0f))
            continue;
        float mf = fr * m;
        vector p = centre_of(i) - *com;
        // The inertia of point masses about the centre of mass: squared distances from the axis on
        // the diagonal, negated products off it. Each product is written to two places to keep the
        // matrix symmetric. A cell's inertia about its own centre is not added.
        t.rvec.x += mf * (p.y * p.y + p.z * p.z);
        t.uvec.y += mf * (p.x * p.x + p.z * p.z);
        t.fvec.z += mf * (p.x * p.x + p.y * p.y);
        t.rvec.y -= mf * p.x * p.y;
        t.uvec.x -= mf * p.x * p.y;
        t.rvec.z -= mf * p.x * p.z;
        t.fvec.x -= mf * p.x * p.z;
        t.uvec.z -= mf * p.y * p.z;
        t.fvec.y -= mf * p.y * p.z;
    }
    t.invert();
    *inverse_inertia = t;
    // When the mask stays empty, half the box's volume serves as an estimate: a box of 2 x 2 x 2
    // at density 1 gives 4.
    if (mass > 0.0f)
        return mass;
    return ext.x * ext.y * ext.z * density * 0.5f;
}

// Does the estimate, then moves the level so that its centre of mass is the origin. com still
// reports the point in the old coordinates, which is how far the level moved. The inverse inertia
// is already about that point and needs no change.
float g_solid::compute_mass_properties(vector* com, matrix* inverse_inertia, float density)
{
    float mass = estimate_mass_properties(com, inverse_inertia, density);
    if (!com->is_zero())
        translate_level(*com);
    return mass;
}

// Building ----------------------------------------------------------------------------------------

bool g_solid::extrude_face(g_face* f, const vector& offset)
{
    // The face itself moves to new vertices and becomes the far end, while its old vertices stay
    // with the neighbours. One four-cornered side per edge joins the two rings, so a quad gains
    // four sides.
    std::vector<g_face_vertex*> ring;
    std::vector<g_vertex*> old;
    g_for_each_corner(f, [&](g_face_vertex* c) { ring.push_back(c); });
    for (g_face_vertex* c : ring) {
        g_vertex* nv = add_vertex(c->vertex->position + offset);
        if (!nv)
            return false;
        old.push_back(c->vertex);
        // The corner changes vertex, so the face leaves the old vertex's array and enters the new
        // one's in the same step.
        c->vertex->faces.remove_value(f);
        nv->faces.push(f);
        c->vertex = nv;
    }
    f->compute_plane(nullptr);
    g_edit_apply_texture(f);
    size_t n = ring.size();
    for (size_t i = 0; i < n; i++) {
        g_face_vertex* c = ring[i];
        g_face_vertex* nx = ring[(i + 1) % n];
        g_face* side = add_face(f->attr);
        if (!side)
            return false;
        // A side inherits the attributes of the face, but must not share its lightmap rectangle.
        side->attr.lightmap_surface = -1;
        // The corners run new, old, next old, next new, which fixes the direction the side faces.
        // By now c->vertex is the moved vertex and old[i] the one it replaced; the modulo joins
        // the last edge to the first.
        side->add_corner(c->vertex, c->u, c->v, 0, 0);
        side->add_corner(old[i], c->u, c->v, 0, 0);
        side->add_corner(old[(i + 1) % n], nx->u, nx->v, 0, 0);
        side->add_corner(nx->vertex, nx->u, nx->v, 0, 0);
        side->compute_plane(nullptr);
        g_edit_apply_texture(side);
    }
    return true;
}

// Replaces a face by a fan of triangles from start, or from its first corner when start is null. A
// face of five corners gives three. The face is deleted, so callers must not use it afterwards,
// but one with three corners or fewer is left as it is.
void g_solid::triangulate_face(g_face* f, g_face_vertex* start, bool select)
{
    int n = f->corner_count();
    if (n <= 3)
        return;
    if (!start)
        start = f->first_corner;
    g_face_vertex* a = start->next;
    for (int k = 0; k < n - 2; k++, a = a->next) {
        g_face* t = add_face(f->attr);
        if (!t)
            break;
        bool ok = t->add_corner(start->vertex, start->u, start->v, start->lightmap_u, start->lightmap_v) &&
                  t->add_corner(a->vertex, a->u, a->v, a->lightmap_u, a->lightmap_v) &&
                  t->add_corner(a->next->vertex, a->next->u, a->next->v, a->next->lightmap_u, a->next->lightmap_v);
        // A triangle that gets no plane, for instance from corners in one line, is dropped and the
        // fan goes on. The old face's plane is passed in, so that face has to live until the loop
        // ends.
        if (!ok || !t->compute_plane(&f->pl)) {
            delete_face(t, true);
            continue;
        }
        // The triangle takes the old face's place in leaf and room; otherwise tree queries and
        // room lists would lose this part of the surface.
        g_face_share_leaf_and_room(t, f);
        if (select)
            selected_faces.push_unique(t);
    }
    delete_face(f, false);
}

void g_solid::triangulate_non_planar()
{
    // The bent faces are listed first, because triangulating changes the face list by appending
    // and deleting.
    std::vector<g_face*> bent;
    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f)) {
        bool off = false;
        g_for_each_corner(f, [&](g_face_vertex* c) { off = off || f->classify_point(c->vertex->position) != 2; });
        if (off)
            bent.push_back(f);
    }
    for (g_face* f : bent)
        triangulate_face(f, nullptr, false);
}

// A cheap test against this solid's box, grown on each side by the diagonal of the other's box. If
// the other solid measures 3 x 4 x 0, points up to 5 outside the box still pass along each axis.
bool g_solid::point_near(const g_solid* other, const vector& p) const
{
    float grow = (other->box_max - other->box_min).length();
    for (int i = 0; i < 3; i++)
        if (p[i] < box_min[i] - grow || p[i] > box_max[i] + grow)
            return false;
    return true;
}

// Measures -----------------------------------------------------------------------------------------

void g_face_closest_point(const g_face* f, const vector& p, vector* q)
{
    // The foot of the perpendicular on the plane is the nearest point if it lies within the face.
    // Otherwise the nearest point is on the boundary, so the edges are compared.
    vector on = p - f->pl.normal * f->pl.distance(p);
    if (f->contains_point(on)) {
        *q = on;
        return;
    }
    float best = FLT_MAX;
    *q = on;
    g_for_each_corner(f, [&](g_face_vertex* c) {
        vector x;
        intersect_closest_point_on_segment(p, c->vertex->position, c->next->vertex->position, &x);
        float d = (x - p).length();
        if (d < best) {
            best = d;
            *q = x;
        }
    });
}

// Texture lengths per unit of length on the face, as the root of the area ratio. A 4 x 4 square
// over which u and v run from 0 to 2 has a texture area of 4 and a true area of 16, so the answer
// is 0.5. A face without area gives 0.
float g_face_texel_ratio(const g_face* f)
{
    float area = f->area();
    if (!(area > 0.0f))
        return 0.0f;
    float sum = 0.0f;
    const g_face_vertex* first = f->first_corner;
    g_for_each_corner(f, [&](g_face_vertex* c) {
        // The fan starts at the third corner, where first, the previous corner and this one form a
        // triangle.
        if (c == first || c->prev == first)
            return;
        auto dist = [](const g_face_vertex* x, const g_face_vertex* y) {
            float du = x->u - y->u, dv = x->v - y->v;
            return std::sqrt(du * du + dv * dv);
        };
        float a = dist(first, c->prev), b = dist(c->prev, c), d = dist(c, first);
        float s = (a + b + d) * 0.5f;
        // Heron's formula from the three side lengths. For very thin triangles rounding can make
        // the product negative, and the root is then replaced by 0.
        float prod = s * (s - a) * (s - b) * (s - d);
        sum += prod > 0.0f ? std::sqrt(prod) : 0.0f;
    });
    return std::sqrt(sum / area);
}

// Counts how often faces run along the edge between a and b, in either direction. Two faces
// meeting there give 2. A face listed at both vertices is counted once, which is what seen is for.
int g_vertex_edge_count(const g_vertex* a, const g_vertex* b)
{
    std::vector<const g_face*> seen;
    int n = 0;
    auto count_in = [&](const g_vertex* v) {
        for (int i = 0; i < v->faces.size(); i++) {
            const g_face* f = v->faces.at(i);
            if (std::find(seen.begin(), seen.end(), f) != seen.end())
                continue;
            seen.push_back(f);
            g_for_each_corner(f, [&](g_face_vertex* c) {
                const g_vertex* x = c->vertex;
                const g_vertex* y = c->next->vertex;
                n += (x == a && y == b) || (x == b && y == a);
            });
        }
    };
    count_in(a);
    count_in(b);
    return n;
}

// Splitting ------------------------------------------------------------------------------------

int g_solid::split_texture_spans()
{
    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f))
        f->normalize_uv();
    int before = faces.count;
    // How often a texture may repeat across a face, by its size in texels. At the top of the bands
    // from 16 to 512 texels, size times repeats is 2048: 256 x 8, 64 x 32 or 16 x 128.
    auto allowed = [](int size) {
        if (size > 256)
            return 4.0f;
        if (size > 128)
            return 8.0f;
        if (size > 64)
            return 16.0f;
        if (size >= 33)
            return 32.0f;
        if (size >= 17)
            return 64.0f;
        return 128.0f;
    };
    for (g_face* f = faces.first; f;) {
        g_face* next = g_solid_face_list::next(f);
        if (f->attr.bitmap >= 0) {
            int w = 0, h = 0;
            bm_get_width_height(f->attr.bitmap, &w, &h);
            // A successful cut deletes f, so both loops have to end at once.
            bool done = false;
            for (int axis = 0; axis < 2 && !done; axis++) {
                float span = allowed(axis == 0 ? w : h);
                float lo = 0, hi = 0;
                bool first = true;
                g_for_each_corner(f, [&](g_face_vertex* c) {
                    float x = axis == 0 ? c->u : c->v;
                    lo = first ? x : std::min(lo, x);
                    hi = first ? x : std::max(hi, x);
                    first = false;
                });
                float r = hi - lo;
                if (!(r > span))
                    continue;
                float pieces = std::ceil(r / span);
                // Spans beyond any sensible repeat count are left alone.
                if (!(pieces >= 1.0f) || pieces > 65536.0f)
                    break;
                // Equal pieces instead of full spans with a remainder. For a span of 8 and u from
                // 0 to 20 there are 3 pieces of 6.67. The cut at 0 is refused because no corner
                // lies below it, and the one at 6.67 succeeds. The larger part, 13.33 wide, is cut
                // again when its turn comes.
                int n = static_cast<int>(pieces);
                float w_step = r / static_cast<float>(n);
                if (w_step > span)
                    break;
                // The halves are appended: they are visited later, unless this face was
                // the last (its successor, taken first, was none).
                for (int j = 0; j < n && !done; j++)
                    done = split_face_at_texture_coordinate(f, axis, lo + static_cast<float>(j) * w_step);
            }
        }
        f = next;
    }
    // The net gain in faces, as each cut replaces one face by its parts.
    return faces.count - before;
}

bool g_solid::split_face_at_texture_coordinate(g_face* f, int axis, float c)
{
    auto coord = [&](const g_face_vertex* k) { return axis == 0 ? k->u : k->v; };
    // 0 below the cut, 1 on it within the tolerance, 2 above it.
    auto side = [&](float x) { return x - G_EPSILON > c ? 2 : (x + G_EPSILON >= c ? 1 : 0); };
    struct crossing {
        g_face_vertex* a = nullptr;
        g_face_vertex* n = nullptr;
        bool at_n = false;
        vector point;
    } rise, fall;
    int rises = 0, falls = 0;
    g_for_each_corner(f, [&](g_face_vertex* a) {
        g_face_vertex* n = a->next;
        int sa = side(coord(a)), sn = side(coord(n));
        crossing x;
        x.a = a;
        x.n = n;
        x.at_n = sn == 1;
        // Only an edge that changes side is a crossing (and has a slope to cut).
        bool crosses = (sa == 0 && sn >= 1) || (sa == 2 && sn <= 1);
        if (crosses && !x.at_n) {
            float t = (c - coord(a)) / (coord(n) - coord(a));
            x.point = a->vertex->position + (n->vertex->position - a->vertex->position) * t;
        }
        // An edge that starts on the cut is not counted, because the edge that arrived there
        // already was. For corners at u = 0, 10, 10, 0 and a cut at 4, the first edge rises
        // through it at t = 0.4 and the third falls through it.
        if (sa == 0 && sn >= 1) {
            rise = x;
            rises++;
        } else if (sa == 2 && sn <= 1) {
            fall = x;
            falls++;
        }
    });
    // Exactly one rise and one fall means that the cut divides the face into two parts. A cut that
    // misses the face or crosses it more often is refused before anything is changed.
    if (rises != 1 || falls != 1)
        return false;
    g_cut_point records[2];
    crossing* both[2] = { &rise, &fall };
    for (int i = 0; i < 2; i++) {
        crossing& x = *both[i];
        g_vertex* v;
        if (x.at_n) {
            v = x.n->vertex;
        } else {
            v = add_vertex(x.point);
            if (!v)
                return false;
            // The new vertex goes into the neighbours along that edge too, so the cut leaves no
            // T-junction.
            insert_edge_vertex(x.a->vertex, x.n->vertex, v);
            // Insertion works out the coordinate from lengths. Writing the cut's value over it
            // makes both parts meet at exactly c.
            if (g_face_vertex* k = f->find_corner(v))
                (axis == 0 ? k->u : k->v) = c;
        }
        records[i] = { v, nullptr, v->position, static_cast<float>(i) };
    }
    g_face* a = nullptr;
    g_face* b = nullptr;
    if (!f->split_between(this, 0, 1, records, &a, &b))
        return false;
    if (a)
        a->normalize_uv();
    if (b)
        b->normalize_uv();
    delete_face(f, false);
    return true;
}

// Cuts the faces that cross the plane in two and keeps both parts in the solid. Nothing is
// removed.
void g_solid::split_by_plane(const plane& p)
{
    std::vector<g_face*> crossing;
    std::vector<g_cut_point> records;
    // Answers 0 for parallel planes, otherwise the result of cut_points, where 3 is taken as a
    // real crossing. records is shared between calls, so its contents are good only until the next
    // cut.
    auto cut = [&](g_face* f, ray* line, int* n, int* first, int* last) {
        if (!intersect_plane_plane(f->pl, p, line))
            return 0;
        records.resize(static_cast<size_t>(f->corner_count()) + 1);
        *n = 0;
        return f->cut_points(p, *line, records.data(), n, static_cast<int>(records.size()), first, last);
    };
    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f)) {
        ray line;
        int n = 0, first = 0, last = 0;
        if (cut(f, &line, &n, &first, &last) == 3)
            crossing.push_back(f);
    }
    for (g_face* f : crossing) {
        ray line;
        int n = 0, first = 0, last = 0;
        // Worked out again rather than kept from the first pass, because splitting an earlier face
        // may have put new corners on this one's edges.
        if (cut(f, &line, &n, &first, &last) != 3)
            continue;
        for (int i = 0; i < n; i++) {
            g_cut_point& r = records[static_cast<size_t>(i)];
            // An entry with b set lies inside the edge from a to b and needs a vertex there; one
            // without b already is a vertex. After the insertion the entry is rewritten to the
            // second form, which the split below uses.
            if (!r.b)
                continue;
            g_vertex* v = add_vertex(r.point);
            if (!v)
                return;
            insert_edge_vertex(r.a, r.b, v);
            r.a = v;
            r.b = nullptr;
        }
        g_cut_point ends[2] = { records[static_cast<size_t>(first)], records[static_cast<size_t>(last)] };
        g_face* a = nullptr;
        g_face* b = nullptr;
        // The same vertex at both ends would mean that the plane merely touches the face at a
        // point.
        if (ends[0].a != ends[1].a && f->split_between(this, 0, 1, ends, &a, &b))
            delete_face(f, false);
    }
}

void g_solid::slice_grid()
{
    // The box is copied first, so the grid is fixed before any cutting. Planes stand every 4 units
    // from the low side: a box from 0 to 10 is cut at 0, 4 and 8 along that axis.
    vector lo = box_min, hi = box_max;
    for (int axis = 0; axis < 3; axis++) {
        // Bounded: a box of more than 65536 steps is not sliced further.
        int steps = 0;
        for (float x = lo[axis]; x < hi[axis] && steps < 65536; x += 4.0f, steps++) {
            vector n(0, 0, 0), at(0, 0, 0);
            n[axis] = 1.0f;
            at[axis] = x;
            split_by_plane(plane(n, at));
        }
    }
}
