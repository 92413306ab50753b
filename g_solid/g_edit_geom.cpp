// Editing the geometry of a solid around its face or vertex selection:
// triangulating, flipping the shared edge of two triangles, extruding, bevelling,
// welding and collapsing vertices, scaling and reversing.
#include "g_solid/g_edit.h"
#include "g_solid/g_internal.h"

#include "qsdk/console/console.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// The selected faces in selection order, each once: a face selected twice (selecting
// by id appends faces already selected) is worked on once, never again after the
// operation replaced and deleted it.
std::vector<g_face*> selection_copy(const g_array<g_face*>& sel)
{
    // filled one by one: g++ 12 at -O3 misreads the range constructor here as
    // freeing a pointer into the middle of a block
    std::vector<g_face*> copy;
    std::unordered_set<const g_face*> seen;
    copy.reserve(static_cast<size_t>(sel.size()));
    // The insert succeeds just the first time a pointer is seen, so a selection of A, B, A gives
    // A, B and a face keeps its earliest place.
    for (int i = 0; i < sel.size(); i++)
        if (seen.insert(sel.data()[i]).second)
            copy.push_back(sel.data()[i]);
    return copy;
}

// Plane and texture rule of a new face.
void finish_face(g_face* f)
{
    // The answer is not looked at: a face without area keeps the fallback plane that compute_plane
    // writes. The plane is set first so that the texture rule runs on the face as it now lies.
    f->compute_plane(nullptr);
    g_edit_apply_texture(f);
}

}  // namespace

vector g_face_corner_centre(const g_face* f)
{
    vector c(0, 0, 0);
    int n = 0;
    g_for_each_corner(f, [&](g_face_vertex* k) {
        c += k->vertex->position;
        n++;
    });
    return n ? c / static_cast<float>(n) : c;
}

// Per-face operations ------------------------------------------------------------------------

g_face* g_solid::copy_face_with_new_vertices(g_face* f)
{
    g_face* n = add_face(f->attr);
    if (!n)
        return nullptr;
    g_for_each_corner(f, [&](g_face_vertex* c) {
        g_vertex* v = add_vertex(c->vertex->position);
        if (!v)
            return;
        // The link from old vertex to new stays set after the return. bevel_selection reads it to
        // build its vertex maps and then clears it, because clone_into takes a non-null copy for a
        // vertex it may reuse.
        c->vertex->copy = v;
        n->add_corner(v, c->u, c->v, c->lightmap_u, c->lightmap_v);
    });
    n->compute_plane(nullptr);
    return n;
}

// Moves the vertices themselves, so every other face that uses them is bent along with this one;
// bevel_selection therefore calls it on a copy that has its own vertices. With the centre at 4 and
// a factor of 0.5, a corner at 10 goes to 4 + 6 * 0.5 = 7.
void g_solid::scale_face(g_face* f, float factor)
{
    vector c = g_face_corner_centre(f);
    g_for_each_corner(f, [&](g_face_vertex* k) { k->vertex->position = c + (k->vertex->position - c) * factor; });
    finish_face(f);
}

// Replaces a face by one triangle per edge, all meeting in a new vertex at the corner centre, so a
// pentagon gives five. With keep set the old face stays. False means that nothing was split,
// because the face has under three corners or no centre vertex could be made.
bool g_solid::fan_face(g_face* f, bool keep, bool select, g_array<g_face*>* pieces)
{
    if (f->corner_count() < 3)
        return false;
    g_vertex* centre = add_vertex(g_face_corner_centre(f));
    if (!centre)
        return false;
    std::vector<g_face_vertex*> ring;
    g_for_each_corner(f, [&](g_face_vertex* c) { ring.push_back(c); });
    for (g_face_vertex* c : ring) {
        g_face* t = add_face(f->attr);
        if (!t)
            break;
        // Centre, corner, next corner runs the same way round as f, so the triangles face the way
        // f did.
        t->add_corner(centre, 0, 0, 0, 0);
        t->add_corner(c->vertex, 0, 0, 0, 0);
        t->add_corner(c->next->vertex, 0, 0, 0, 0);
        // The triangle takes over f's plane instead of computing its own, which keeps all pieces
        // in one plane. The call still fails for a triangle with no area against that plane, such
        // as one whose edge points straight at the centre, and that piece is dropped.
        if (!t->compute_plane(&f->pl)) {
            delete_face(t, true);
            continue;
        }
        g_edit_apply_texture(t);
        g_face_share_leaf_and_room(t, f);
        if (select)
            selected_faces.push_unique(t);
        if (pieces)
            pieces->push(t);
    }
    // The old face goes last, since the loop reads its plane, attributes, leaf and room for every
    // piece.
    if (!keep)
        delete_face(f, false);
    return true;
}

// Fits the plane to the corners as they are now and splits the face if a corner is off it by more
// than G_EPSILON (classify_point answers 2 for a point on the plane). A triangle normally passes,
// while a quad with one lifted corner does not.
void g_solid::replanarize_face(g_face* f)
{
    f->compute_plane(nullptr);
    bool flat = true;
    g_for_each_corner(f, [&](g_face_vertex* c) { flat = flat && f->classify_point(c->vertex->position) == 2; });
    if (!flat)
        triangulate_face(f, nullptr, false);
}

void g_solid::replanarize_vertex_faces(g_vertex* v)
{
    // Works from a copy because splitting a face changes the vertex's own list. Each face is
    // looked up again before use, as an earlier round may have removed it.
    std::vector<g_face*> around(v->faces.data(), v->faces.data() + v->faces.size());
    for (g_face* f : around)
        if (v->faces.find(f) >= 0)
            replanarize_face(f);
}

// A neighbour is a face that has both end vertices of one of f's edges. The two vertices need not
// be next to each other in its ring, and a face sharing several edges is listed once.
void g_solid::edge_neighbours(g_array<g_face*>* out, const g_face* f) const
{
    g_for_each_corner(f, [&](g_face_vertex* c) {
        g_vertex* a = c->vertex;
        g_vertex* b = c->next->vertex;
        for (int i = 0; i < a->faces.size(); i++) {
            g_face* g = a->faces.at(i);
            if (g != f && b->faces.find(g) >= 0)
                out->push_unique(g);
        }
    });
}

bool g_solid::edge_used_by_other(const g_vertex* a, const g_vertex* b, const g_array<g_face*>& list, int skip) const
{
    for (int i = 0; i < list.size(); i++) {
        if (i == skip)
            continue;
        bool found = false;
        // Neighbouring faces with matching winding run along their common edge in opposite
        // directions, so the edge a to b of one face is looked for as b to a in the others. An
        // edge used in the same direction does not count.
        g_for_each_corner(list.at(i), [&](g_face_vertex* c) { found = found || (c->vertex == b && c->next->vertex == a); });
        if (found)
            return true;
    }
    return false;
}

// Selection operations --------------------------------------------------------------------------

void g_solid::triangulate_selection()
{
    for (g_face* f : selection_copy(selected_faces))
        triangulate_face(f, nullptr, true);
}

void g_solid::fan_selection()
{
    // fan_face adds its triangles to the selection and deletes the face it split, so the loop must
    // not walk the live list.
    for (g_face* f : selection_copy(selected_faces))
        fan_face(f, false, true);
}

// Takes the first two selected faces, which must be triangles of one room sharing an edge. With A
// = (a, p, q) and B = (b, q, p), the shared edge p-q is replaced by a-b, giving (a, b, q) and (b,
// a, p). Any refusal comes before A or B is changed.
bool g_solid::flip_selected_edge()
{
    if (selected_faces.size() < 2)
        return false;
    g_face* A = selected_faces.at(0);
    g_face* B = selected_faces.at(1);
    if (A->corner_count() != 3 || B->corner_count() != 3)
        return false;
    if (A->room != B->room) {
        console_output(g_edit_room_span_message, nullptr);
        return false;
    }
    // The corner of A that B lacks is the one opposite the shared edge, so its two neighbours in
    // the ring are that edge's ends. If B has all three vertices there is no such corner and the
    // flip is refused.
    g_face_vertex* a = nullptr;
    g_for_each_corner(A, [&](g_face_vertex* c) {
        if (!B->uses_vertex(c->vertex))
            a = c;
    });
    if (!a)
        return false;
    g_face_vertex* b = nullptr;
    g_for_each_corner(B, [&](g_face_vertex* c) {
        if (c->vertex != a->next->vertex && c->vertex != a->prev->vertex)
            b = c;
    });
    // Triangles that touch in a single vertex get this far too; both ends of the edge must belong
    // to B.
    if (!b || !B->uses_vertex(a->next->vertex) || !B->uses_vertex(a->prev->vertex))
        return false;
    g_face* made[2];
    made[0] = add_face(A->attr);
    made[1] = add_face(B->attr);
    // Both faces are needed before any corner is placed. If one is missing the other is given
    // back, and the old pair stays as it was.
    if (!made[0] || !made[1]) {
        for (g_face* f : made)
            if (f)
                delete_face(f, true);
        return false;
    }
    auto put = [](g_face* f, const g_face_vertex* c) {
        f->add_corner(c->vertex, c->u, c->v, c->lightmap_u, c->lightmap_v);
    };
    put(made[0], a);
    put(made[0], b);
    put(made[0], b->next);
    put(made[1], b);
    put(made[1], a);
    put(made[1], a->next);
    g_room* rooms_of[2] = { A->room, B->room };
    for (int i = 0; i < 2; i++) {
        g_face* t = made[i];
        // When a, b and one end of the old edge lie in a line, that new triangle has no area and
        // is dropped, leaving just its partner.
        if (!t->compute_plane(nullptr)) {
            delete_face(t, true);
            continue;
        }
        g_edit_apply_texture(t);
        selected_faces.push(t);
        if (rooms_of[i])
            rooms_of[i]->add_face(t);
    }
    if (A->room && A->room->tree)
        A->room->tree->add_faces(&A->room->faces);
    delete_face(A, false);
    delete_face(B, false);
    return true;
}

// Cuts the selected faces loose from their surroundings and fills the cut with quads. Nothing
// moves yet: for the top of a cube, the four side faces get four new vertices at the old
// positions, the top keeps its own, and four quads of no width join the two sets until the
// selected vertices are moved.
void g_solid::extrude_selection()
{
    select_vertices_of_selected_faces();
    // A vertex is on the border when at least one face around it is not selected. Vertices with
    // selected faces alone need no twin.
    std::vector<g_vertex*> border;
    for (int i = 0; i < selected_vertices.size(); i++) {
        g_vertex* v = selected_vertices.at(i);
        for (int k = 0; k < v->faces.size(); k++)
            if (selected_faces.find(v->faces.at(k)) < 0) {
                border.push_back(v);
                break;
            }
    }
    std::vector<g_vertex*> made;
    for (g_vertex* v : border) {
        g_vertex* n = add_vertex(v->position);
        // A failed vertex is stored as null too, so that made[i] stays the twin of border[i].
        made.push_back(n);
        if (!n)
            continue;
        // The loop takes faces out of v's own list, so it runs over a copy. The corner and both
        // vertices' face lists have to change together, or later searches by vertex would miss the
        // face.
        std::vector<g_face*> around(v->faces.data(), v->faces.data() + v->faces.size());
        for (g_face* f : around) {
            if (selected_faces.find(f) >= 0)
                continue;
            g_face_vertex* c = f->find_corner(v);
            if (!c)
                continue;
            c->vertex = n;
            v->faces.remove_value(f);
            n->faces.push_unique(f);
        }
    }
    auto new_of = [&](g_vertex* v) -> g_vertex* {
        for (size_t i = 0; i < border.size(); i++)
            if (border[i] == v)
                return made[i];
        return nullptr;
    };
    for (size_t i = 0; i < border.size(); i++) {
        g_vertex* v = border[i];
        g_vertex* n = made[i];
        if (!n)
            continue;
        // Collected before any quad is built, because add_corner appends each quad to v's face
        // list.
        g_array<g_face*> sel_faces;
        for (int k = 0; k < v->faces.size(); k++)
            if (selected_faces.find(v->faces.at(k)) >= 0)
                sel_faces.push_unique(v->faces.at(k));
        // Each face contributes just the edge that leaves v. The edge arriving at v is handled
        // when its own start vertex has its turn, so no edge is filled twice.
        for (int k = 0; k < sel_faces.size(); k++) {
            g_face* f = sel_faces.at(k);
            g_face_vertex* c = f->find_corner(v);
            g_vertex* w = c->next->vertex;
            g_vertex* nw = new_of(w);
            // No quad is made where the far end has no twin, or where another selected face runs
            // the same edge backwards: that edge lies inside the selection and was not cut.
            if (!nw || edge_used_by_other(v, w, sel_faces, k))
                continue;
            g_face* q = add_face(f->attr);
            if (!q)
                continue;
            q->add_corner(v, 0, 0, 0, 0);
            q->add_corner(n, 0, 0, 0, 0);
            q->add_corner(nw, 0, 0, 0, 0);
            q->add_corner(w, 0, 0, 0, 0);
        }
    }
}

// Every face is raised on its own, with a wall on each of its edges, so two selected faces that
// share an edge both get a wall there. The old face is deleted, leaving the raised one and its
// walls.
void g_solid::extrude_faces_individually(float distance, float inset, bool flip)
{
    for (g_face* f : selection_copy(selected_faces)) {
        g_face* f2 = add_face(f->attr);
        if (!f2)
            continue;
        vector offset = f->pl.normal * (flip ? -distance : distance);
        std::vector<g_face_vertex*> ring;
        g_for_each_corner(f, [&](g_face_vertex* c) { ring.push_back(c); });
        for (g_face_vertex* c : ring) {
            vector e1 = c->next->vertex->position - c->vertex->position;
            vector e2 = c->prev->vertex->position - c->vertex->position;
            // With unit directions the inset does not depend on edge length. At a right-angled
            // corner an inset of 2 brings both adjoining sides in by 2; at a 60 degree corner they
            // come in by 2 * sin 60, about 1.73.
            e1.normalize_safe();
            e2.normalize_safe();
            g_vertex* v = add_vertex(c->vertex->position + e1 * inset + e2 * inset + offset);
            if (v)
                f2->add_corner(v, c->u, c->v, c->lightmap_u, c->lightmap_v);
        }
        finish_face(f2);
        g_face_vertex* d = f2->first_corner;
        // The corners of f2 were added in ring order, so d and ring[i] step together and each wall
        // joins an old edge to the raised edge made from it.
        for (size_t i = 0; d && i < ring.size(); i++, d = d->next) {
            g_face* q = add_face(f->attr);
            if (!q)
                continue;
            q->add_corner(ring[i]->vertex, 0, 0, 0, 0);
            q->add_corner(ring[i]->next->vertex, 0, 0, 0, 0);
            q->add_corner(d->next->vertex, 0, 0, 0, 0);
            q->add_corner(d->vertex, 0, 0, 0, 0);
            finish_face(q);
        }
        delete_face(f, false);
    }
    selected_faces.clear();
}

// Gives each selected face a scaled copy with its own vertices, then fills the gaps: a strip along
// the edges, a face where copies meet round an inner vertex, triangles at outer ones. The old
// faces go last. A cube with all faces selected ends with 6 copies, 12 strips and 8 corner
// triangles, 26 faces.
void g_solid::bevel_selection(float factor)
{
    std::vector<g_face*> sel = selection_copy(selected_faces);
    if (sel.empty())
        return;
    select_vertices_of_selected_faces();
    // Each selected face's place in the selection (its first), found by lookup: the
    // walks below ask for every edge and every corner, and a selection can hold the
    // whole level.
    std::unordered_map<const g_face*, size_t> place;
    for (size_t i = 0; i < sel.size(); i++)
        place.emplace(sel[i], i);
    auto selected = [&](const g_face* f) { return place.count(f) != 0; };
    // An inner vertex has selected faces only and is replaced entirely by its copies. An outer one
    // also serves an unselected face and has to survive.
    std::vector<g_vertex*> inner, outer;
    for (int i = 0; i < selected_vertices.size(); i++) {
        g_vertex* v = selected_vertices.at(i);
        bool all = true;
        for (int k = 0; k < v->faces.size(); k++)
            all = all && selected(v->faces.at(k));
        (all ? inner : outer).push_back(v);
    }
    // Copies: per selected face, the copy face and old vertex -> new vertex.
    std::vector<g_face*> copies;
    std::vector<std::vector<std::pair<g_vertex*, g_vertex*>>> maps;
    for (g_face* f : sel) {
        g_face* c = copy_face_with_new_vertices(f);
        std::vector<std::pair<g_vertex*, g_vertex*>> m;
        // The pairs are taken before the copy links are cleared. Clearing must happen within each
        // round, since the next face may use the same vertices and needs copies of its own.
        g_for_each_corner(f, [&](g_face_vertex* k) { m.push_back({ k->vertex, k->vertex->copy }); });
        for (auto& pr : m)
            pr.first->copy = nullptr;
        copies.push_back(c);
        maps.push_back(m);
        if (c)
            scale_face(c, factor);
    }
    // Null means that the face has no such corner or that its copy could not be made. new_face
    // refuses a list holding a null, so a full pool leaves gaps rather than broken faces.
    auto copy_in = [&](size_t fi, g_vertex* v) -> g_vertex* {
        for (auto& pr : maps[fi])
            if (pr.first == v)
                return pr.second;
        return nullptr;
    };
    // For each corner vertex, the selected faces that have it, in selection order:
    // the only faces whose copy_in can answer for it.
    std::unordered_map<const g_vertex*, std::vector<size_t>> faces_at;
    for (size_t i = 0; i < maps.size(); i++)
        for (auto& pr : maps[i]) {
            std::vector<size_t>& at = faces_at[pr.first];
            // Faces are visited by rising index, so comparing with the last entry is enough to
            // list a face once even if a vertex occurs twice in its ring.
            if (at.empty() || at.back() != i)
                at.push_back(i);
        }
    static const std::vector<size_t> none;
    auto selected_at = [&](const g_vertex* v) -> const std::vector<size_t>& {
        auto it = faces_at.find(v);
        return it == faces_at.end() ? none : it->second;
    };
    std::vector<g_face*> made;
    auto new_face = [&](const g_face_attributes& a, std::initializer_list<g_vertex*> vs) {
        for (g_vertex* v : vs)
            if (!v)
                return;
        g_face* q = add_face(a);
        if (!q)
            return;
        for (g_vertex* v : vs)
            q->add_corner(v, 0, 0, 0, 0);
        finish_face(q);
        made.push_back(q);
    };
    for (size_t i = 0; i < sel.size(); i++) {
        g_face* f = sel[i];
        g_array<g_face*> around;
        edge_neighbours(&around, f);
        g_for_each_corner(f, [&](g_face_vertex* c) {
            g_vertex* e0 = c->vertex;
            g_vertex* e1 = c->next->vertex;
            for (int k = 0; k < around.size(); k++) {
                g_face* g = around.at(k);
                if (!g->uses_vertex(e0) || !g->uses_vertex(e1))
                    continue;
                // An edge between two selected faces is met from both sides, and the test on the
                // indices lets just the earlier face build its strip. An edge to an unselected
                // face is met once, and its strip runs from the old edge to the scaled one.
                auto it = place.find(g);
                if (it != place.end()) {
                    size_t j = it->second;
                    if (j > i)
                        new_face(f->attr, { copy_in(j, e1), copy_in(j, e0), copy_in(i, e1), copy_in(i, e0) });
                } else {
                    new_face(f->attr, { e0, e1, copy_in(i, e1), copy_in(i, e0) });
                }
            }
        });
    }
    for (g_vertex* v : inner) {
        // The copies of v, walked from copy face to copy face through the corner before it.
        std::vector<g_vertex*> ring;
        const std::vector<size_t>& at = selected_at(v);
        size_t start = sel.size();
        for (size_t i : at)
            if (copy_in(i, v)) {
                start = i;
                break;
            }
        if (start == sel.size())
            continue;
        size_t cur = start;
        // The bound stops the walk on faces whose links run into a loop that misses the starting
        // face.
        for (size_t guard = 0; guard <= sel.size(); guard++) {
            g_vertex* cv = copy_in(cur, v);
            ring.push_back(cv);
            g_face_vertex* oc = sel[cur]->find_corner(v);
            g_vertex* before = oc->prev->vertex;
            size_t next = sel.size();
            for (size_t j : at)
                if (j != cur && copy_in(j, v) && sel[j]->find_corner(v) && sel[j]->find_corner(v)->next->vertex == before) {
                    next = j;
                    break;
                }
            if (next == sel.size() || next == start)
                break;
            cur = next;
        }
        // Two copies span no area, so a vertex with two faces gets no face of its own.
        if (ring.size() >= 3) {
            g_face* q = add_face(sel[start]->attr);
            if (q) {
                for (g_vertex* x : ring)
                    q->add_corner(x, 0, 0, 0, 0);
                finish_face(q);
                made.push_back(q);
            }
        }
    }
    for (g_vertex* v : outer) {
        std::vector<g_face*> used;
        const std::vector<size_t>& at = selected_at(v);
        for (size_t i : at) {
            g_vertex* x = copy_in(i, v);
            if (!x)
                continue;
            std::vector<g_face*> around(x->faces.data(), x->faces.data() + x->faces.size());
            for (g_face* f : around) {
                if (std::find(used.begin(), used.end(), f) != used.end())
                    continue;
                used.push_back(f);
                g_face_vertex* c = f->find_corner(x);
                g_vertex* before = c ? c->prev->vertex : nullptr;
                bool copy_of_v = false;
                for (size_t k : at)
                    copy_of_v = copy_of_v || (before && k != i && copy_in(k, v) == before);
                // Where a face runs from another copy of v straight to x, the triangle takes that
                // edge backwards, as a neighbour must, and reaches back to the old vertex.
                if (copy_of_v)
                    new_face(f->attr, { v, x, before });
            }
        }
    }
    // Deleted this late because the steps above still read the old rings through find_corner and
    // the edge walk.
    for (auto it = sel.rbegin(); it != sel.rend(); ++it)
        delete_face(*it, false);
    // Inner vertices may now have no faces. They are taken out of both lists before being freed,
    // so neither list keeps a pointer to them.
    for (g_vertex* v : inner)
        if (v->faces.size() == 0) {
            vertices.remove_value(v);
            selected_vertices.remove_value(v);
            g_vertex_free(v);
        }
    for (g_face* c : copies)
        if (c)
            made.push_back(c);
    // The new faces join the selection once each. It can hold hundreds of thousands
    // of them by now: membership is kept in a set beside it rather than searched for.
    std::unordered_set<const g_face*> in_selection(selected_faces.data(),
                                                   selected_faces.data() + selected_faces.size());
    auto select_new = [&](g_face* f) {
        if (!in_selection.count(f) && selected_faces.push(f))
            in_selection.insert(f);
    };
    g_array<g_face*> pieces;
    for (g_face* f : made) {
        // More than four corners occur in copies of larger faces and where five or more copies
        // meet at a vertex. These are fanned, and their triangles are selected in their place.
        if (f->corner_count() > 4) {
            pieces.clear();
            if (fan_face(f, false, false, &pieces))
                in_selection.erase(f);  // deleted, and taken out of the selection with it
            for (int i = 0; i < pieces.size(); i++)
                select_new(pieces.at(i));
        } else {
            select_new(f);
        }
    }
}

// The vertex selected last stays where it is and the others are merged into it, so selection order
// decides the final position.
void g_solid::weld_selected_vertices()
{
    if (selected_vertices.size() < 2)
        return;
    g_vertex* last = selected_vertices.at(selected_vertices.size() - 1);
    // The list is copied, and last is fetched, before merging starts; afterwards last is put back
    // into the selection if it is no longer there.
    std::vector<g_vertex*> others(selected_vertices.data(), selected_vertices.data() + selected_vertices.size() - 1);
    for (g_vertex* v : others)
        if (v != last)
            merge_vertex(v, last);
    selected_vertices.push_unique(last);
}

// Merges each labelled group into its first vertex, placed at the mean of the group. Vertices at x
// = 0, 2 and 10 become one at 12 / 3 = 4. The mean is taken before anything moves.
void g_solid::collapse_vertex_groups()
{
    int counter = 0;
    label_vertex_groups(&counter);
    for (int g = 0; g < counter; g++) {
        std::vector<g_vertex*> group;
        for (int i = 0; i < selected_vertices.size(); i++)
            if (selected_vertices.at(i)->scratch == static_cast<uint32_t>(g))
                group.push_back(selected_vertices.at(i));
        if (group.empty())
            continue;
        vector centre(0, 0, 0);
        for (g_vertex* v : group)
            centre += v->position;
        centre = centre / static_cast<float>(group.size());
        g_vertex* keep = group[0];
        keep->position = centre;
        for (size_t i = 1; i < group.size(); i++)
            merge_vertex(group[i], keep);
        // Moving a corner can lift it out of the plane of faces with more than three corners, so
        // the faces around it are refitted and split where needed.
        replanarize_vertex_faces(keep);
    }
}

void g_solid::scale_selected_vertices(float factor)
{
    if (selected_vertices.size() == 0)
        return;
    vector centre(0, 0, 0);
    for (int i = 0; i < selected_vertices.size(); i++)
        centre += selected_vertices.at(i)->position;
    // The centre is fixed before the first vertex moves. Vertices at 0 and 10 with a factor of 2
    // go to 5 - 10 = -5 and 5 + 10 = 15.
    centre = centre / static_cast<float>(selected_vertices.size());
    for (int i = 0; i < selected_vertices.size(); i++) {
        vector& p = selected_vertices.at(i)->position;
        p = centre + (p - centre) * factor;
    }
}

// All faces turn together, so neighbours still run along their common edges in opposite
// directions, as edge_used_by_other expects.
void g_solid::reverse_all_faces()
{
    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f))
        f->reverse();
}
