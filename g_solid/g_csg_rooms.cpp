// CSG room update: the rule table applied to the classified faces, removed faces
// of other rooms turned into portals into the target room, copies joined to it, a
// liquid surface extended into new space, and the trees, bounds and detail-room
// links refreshed. Also the liquid merge, a short fixed run of the machine.
#include "g_solid/g_csg_internal.h"
#include "g_solid/g_edit.h"
#include "g_solid/g_internal.h"

#include "qsdk/bmpman/bmpman.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

constexpr uint32_t G_FACE_PORTAL_FROM = 0x1000000;   // a face of another room that becomes a portal
constexpr uint32_t G_FACE_PORTAL_COPY = 0x2000000;   // its reversed copy in the target room
constexpr uint32_t G_FACE_TO_DELETE = 0x4000000;

bool g_csg_has_roomless_faces(const g_solid* solid)
{
    if (solid->rooms.size() == 0)
        return false;
    const g_solid_face_list* lists[] = { &solid->faces, &g_csg_data.parked };
    for (const g_solid_face_list* list : lists)
        for (const g_face* f = list->first; f; f = g_solid_face_list::next(f))
            if (!f->room && !f->attr.csg_operand() && f->attr.is_solid())
                return true;
    return false;
}

namespace {

// Whether face f goes by the operation while more than two of its edges each have
// exactly one kept face along them: a face gone amid kept faces, a hole in the level
// unless the classes about it are wrong.
bool gone_amid_kept_faces(g_face* f, int operation)
{
    if (g_face_rule(f, operation) != 1 || !f->attr.is_solid())
        return false;
    int edges = 0;
    g_for_each_corner(f, [&](g_face_vertex* c) {
        g_vertex* nv = c->next->vertex;
        int count = 0;
        for (int i = 0; i < nv->faces.size(); i++) {
            g_face* g = nv->faces.at(i);
            if (g != f && g->attr.is_solid() && g_face_rule(g, operation) != 1 && c->vertex->faces.find(g) >= 0)
                count++;
        }
        edges += count == 1;
    });
    return edges > 2;
}

// Whether the edge rule's class 1 or 2 of face f still stands on an edge of f: the
// two faces of the other operand along it have f's centre past the tolerance in front
// of both (1) or behind both (2), and no corner of f lies past the tolerance on the
// other side of either. A needle along a crease, judged by its centre far from the
// edge that decided it, is not held so.
bool edge_class_held(g_face* f)
{
    const int cls = f->attr.get_class();
    if (cls != 1 && cls != 2)
        return false;
    const int side = cls == 1 ? 1 : 3, across = cls == 1 ? 3 : 1;
    const bool operand = f->attr.csg_operand();
    vector centre;
    f->centre(&centre);
    bool held = false;
    g_for_each_corner(f, [&](g_face_vertex* c) {
        if (held)
            return;
        g_vertex* va = c->vertex;
        g_vertex* vb = c->next->vertex;
        const g_face* found[2] = {};
        int n = 0;
        for (int i = 0; i < va->faces.size() && n <= 2; i++) {
            g_face* g = va->faces.at(i);
            if (!g->attr.is_solid() || g->attr.csg_operand() == operand || vb->faces.find(g) < 0)
                continue;
            if ((n > 0 && found[0] == g) || (n > 1 && found[1] == g))
                continue;
            if (n < 2)
                found[n] = g;
            n++;
        }
        if (n != 2 || g_classify_point(found[0]->pl, centre) != side || g_classify_point(found[1]->pl, centre) != side)
            return;
        bool none_across = true;
        g_for_each_corner(f, [&](g_face_vertex* k) {
            const vector& p = k->vertex->position;
            none_across = none_across && g_classify_point(found[0]->pl, p) != across &&
                          g_classify_point(found[1]->pl, p) != across;
        });
        held = none_across;
    });
    return held;
}

}  // namespace

bool g_csg_needs_reclassify(g_solid* solid, int operation)
{
    if (os_pool_overflow_allowed())
        return false;
    // A face gone amid kept faces says that its own class or those of the faces along
    // its edges are wrong. Faces set aside from the flood are classed again by rays,
    // but one the edge rule classed keeps its class where it lies away from such a
    // face and the planes along one of its edges still hold all of it on the side the
    // rule gave (edge_class_held). By a gone face the edge rule can be wrong (a cone
    // carved, carved 0.045 away turned 22 degrees and dug there turned 0.37 degrees:
    // the gone face and a sliver along it, both taken as gone by the edge rule, are
    // kept by rays), and so it can for a needle judged by its centre far from its
    // deciding edge. Elsewhere a ray from the centre of a small piece by an apex, among
    // faces meeting there within the tolerance, judges worse than the planes along its
    // edge (a cone carved, dug 0.07 away, carved there turned 0.43 degrees and dug
    // 0.006 from there turned 0.4 degrees: a sliver gone amid kept faces 12 down the
    // first carving's side sent a piece of that side 0.01 across by its apex, behind
    // the plane of the two faces along an edge by 18 tolerances, to rays, which took
    // it as gone, and the apex stood open).
    std::unordered_set<const g_face*> doubted;
    for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f)) {
        if (!gone_amid_kept_faces(f, operation))
            continue;
        doubted.insert(f);
        g_for_each_corner(f, [&](g_face_vertex* c) {
            for (int i = 0; i < c->vertex->faces.size(); i++) {
                g_face* g = c->vertex->faces.at(i);
                if (g->uses_vertex(c->next->vertex))
                    doubted.insert(g);
            }
        });
    }
    if (doubted.empty())
        return false;
    for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f))
        if (f->attr.is_flood_excluded() && (!f->attr.is_edge_classed() || doubted.count(f) || !edge_class_held(f)))
            f->attr.set_class(0);
    int by_rooms = solid->rooms.size() > 0 ? -1 : 0;  // -1: not looked at yet
    for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f)) {
        if (f->attr.get_class() != 0)
            continue;
        if (!f->attr.csg_operand()) {
            f->classify_against_faces(solid, nullptr);
            continue;
        }
        if (by_rooms < 0)
            by_rooms = g_csg_has_roomless_faces(solid) ? 0 : 1;
        if (by_rooms == 1)
            f->classify_against_rooms(solid);
        else
            f->classify_against_faces(solid, solid->rooms.size() > 0 ? &g_csg_data.parked : nullptr);
    }
    return true;
}

namespace {

void delete_from_list(g_solid* solid, g_face* f)
{
    g_decal_remove_face_polys(f);
    solid->faces.remove(f);
    solid->selected_faces.remove_value(f);
    g_face_delete(f);
}

void link_detail_rooms(g_solid* solid, const std::vector<g_room*>& touched)
{
    for (g_room* t : touched) {
        for (int k = 0; k < solid->detail_rooms.size(); k++) {
            g_room* d = solid->detail_rooms.at(k);
            if (t->linked_rooms.find(d) >= 0 || !box_overlap(d->box_min, d->box_max, t->box_min, t->box_max))
                continue;
            bool overlap = false;
            for (g_face* g = d->faces.first; g && !overlap; g = g_room_face_list::next(g)) {
                if (!box_overlap(g->box_min, g->box_max, t->box_min, t->box_max))
                    continue;
                for (g_face* h = t->faces.first; h && !overlap; h = g_room_face_list::next(h))
                    overlap = box_overlap(g->box_min, g->box_max, h->box_min, h->box_max);
            }
            if (overlap) {
                t->linked_rooms.push(d);
            } else if (d->faces.first) {
                const vector& p = d->faces.first->first_corner->vertex->position;
                if (solid->track_room(nullptr, p, p) == t)
                    t->linked_rooms.push(d);
            }
        }
    }
}

// Gives the solid its face list back: the parked faces first, then the working faces.
void unpark_faces(g_solid* solid, g_csg_work& w)
{
    g_solid_face_list work = solid->faces;
    if (work.first) {
        if (w.parked.first) {
            w.parked.last->links[G_LINK_SOLID] = work.first;
            w.parked.last = work.last;
            w.parked.count += work.count;
        } else {
            w.parked = work;
        }
    }
    solid->faces = w.parked;
    w.parked.clear();
}

}  // namespace

void g_csg_update_rooms(g_solid* solid, int operation)
{
    g_csg_work& w = g_csg_data;
    g_csg_state_record& st = g_csg_state;
    // Faces classed anew may leave the gaps the clean-ups after classing closed.
    if (g_csg_needs_reclassify(solid, operation))
        g_csg_close_kept_gaps(solid, operation);

    w.touched.clear();
    for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f))
        if (g_face_rule(f, operation) == 1 && !f->attr.csg_operand() && f->room &&
            std::find(w.touched.begin(), w.touched.end(), f->room) == w.touched.end())
            w.touched.push_back(f->room);
    g_csg_counters.touched_peak = std::max(g_csg_counters.touched_peak, static_cast<int32_t>(w.touched.size()));
    g_room* target = nullptr;
    for (g_room* r : w.touched)
        if (!target || r->index < target->index)
            target = r;
    if (!target) {
        // Nothing of the level was removed: a solid placed wholly in a room's open
        // space. Its kept faces join the room they face, found in front of the first
        // of them, instead of belonging to no room (unseen by queries and by later
        // operations).
        for (g_face* f = solid->faces.first; f && !target; f = g_solid_face_list::next(f)) {
            int r = g_face_rule(f, operation);
            if (!f->attr.csg_operand() || (r != 2 && r != 3) || !f->attr.is_solid())
                continue;
            vector c;
            f->centre(&c);
            float side = r == 3 ? -0.01f : 0.01f;
            target = solid->room_of_point(c + f->pl.normal * side);
        }
        if (target && target->compiled)
            target->compiled->state = 1;
    }
    st.target_room = target;
    if (target)
        st.target_lowest_y = target->box_min.y;
    for (g_room* r : w.touched)
        if (r->compiled)
            r->compiled->state = 1;

    for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f)) {
        f->attr.flags &= ~(G_FACE_PORTAL_FROM | G_FACE_PORTAL_COPY | G_FACE_TO_DELETE);
        f->attr.sort_key = static_cast<uint32_t>(-1);
    }
    for (g_face* f = solid->faces.first; f;) {
        g_face* next = g_solid_face_list::next(f);
        int r = g_face_rule(f, operation);
        bool operand1 = f->attr.csg_operand();
        if (r == 3) {
            f->reverse();
            r = 2;
        }
        if (r == 2) {
            if (operand1 && operation == 5)
                f->attr.mark_portal();
        } else if (r == 1 && operation == 4) {
            if (!operand1) {
                f->attr.mark_portal();
                g_face* k = f->reversed_copy();
                if (k) {
                    k->attr.mark_portal();
                    solid->faces.prepend(k);
                }
            } else {
                f->attr.flags |= G_FACE_TO_DELETE;
            }
        } else if (r == 1) {
            if (!operand1 && target && f->room && f->room != target) {
                g_face* k = f->reversed_copy();
                if (k) {
                    target->add_face(k);
                    solid->faces.prepend(k);
                    k->attr.flags |= G_FACE_PORTAL_COPY;
                    f->attr.flags |= G_FACE_PORTAL_FROM;
                    k->attr.sort_key = f->attr.sort_key = static_cast<uint32_t>(f->room->index);
                } else {
                    f->attr.flags |= G_FACE_TO_DELETE;
                }
            } else {
                f->attr.flags |= G_FACE_TO_DELETE;
            }
        }
        f = next;
    }
    if (target)
        for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f))
            if (f->attr.csg_operand() && !f->room)
                target->add_face(f);
    for (g_face* f = solid->faces.first; f;) {
        g_face* next = g_solid_face_list::next(f);
        if (!f->attr.csg_operand() && (f->attr.flags & G_FACE_TO_DELETE))
            delete_from_list(solid, f);
        f = next;
    }

    if (target && target->has_liquid) {
        target->liquid_depth += st.target_lowest_y - target->box_min.y;
        float s = target->box_min.y + target->liquid_depth;
        float radius = (st.scale > 0.0001f ? st.scale : 1.0f) * (st.second ? st.second->sphere_radius : 0.0f);
        // Without an offset the placed solid's height is unknown: the surface stays.
        if (st.offset && st.offset->y + radius > s && st.offset->y - radius < s) {
            g_face* q = g_liquid_surface_face(solid, target, s);
            if (q) {
                g_csg_clear_pairs();
                for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f)) {
                    f->attr.set_class(1);
                    if (f->attr.csg_operand() && g_csg_boxes_touch(f->box_min, f->box_max, q->box_min, q->box_max))
                        g_csg_append_pair(f, q);
                }
                target->add_face(q);
                solid->faces.prepend(q);
                q->attr.set_flood_excluded(false);
                q->attr.set_class(0);
                q->attr.set_csg_operand(0);
                g_csg_intersect_pairs(solid, 1, 1);
                for (g_face* f = solid->faces.first; f;) {
                    g_face* next = g_solid_face_list::next(f);
                    if (!f->attr.csg_operand() && f->attr.get_class() == 0) {
                        f->classify_against_faces(solid, nullptr);
                        g_face* k = f->attr.get_class() == 1 ? f->reversed_copy() : nullptr;
                        if (k) {
                            target->add_face(k);
                            solid->faces.prepend(k);
                        } else {
                            delete_from_list(solid, f);
                        }
                    }
                    f = next;
                }
            }
        }
    }

    for (g_face* f = solid->faces.first; f;) {
        g_face* next = g_solid_face_list::next(f);
        if (f->attr.csg_operand() && (f->attr.flags & G_FACE_TO_DELETE))
            delete_from_list(solid, f);
        f = next;
    }
    if (target)
        for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f)) {
            if (!(f->attr.flags & (G_FACE_PORTAL_FROM | G_FACE_PORTAL_COPY)))
                continue;
            int from = static_cast<int32_t>(f->attr.sort_key);
            if (from >= 0 && from < solid->rooms.size())
                solid->rooms.at(from)->make_portal_face(solid, f, target);
        }
    for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f)) {
        if (!f->attr.csg_operand())
            continue;
        if (operation != 6)
            g_edit_apply_texture(f);
        if (f->attr.lightmap_surface < 0) {
            f->attr.lightmap_surface = -1;
            solid->make_face_lightmap(f, 4.0f);
        }
    }

    unpark_faces(solid, w);

    if (target) {
        if (target->tree) {
            target->tree->add_faces(&target->faces);
            // Each operation nests its faces one level deeper; past the limit the tree
            // is built afresh so depth and node count stay bounded.
            if (g_bbox_depth(target->tree) > G_CSG_TREE_DEPTH_LIMIT) {
                target->rebuild_tree();
                g_csg_counters.tree_rebuilds++;
            }
        } else {
            target->rebuild_tree();
        }
        solid->compute_bounds();
    }
    link_detail_rooms(solid, w.touched);
}

// Liquid merge ------------------------------------------------------------------------------------

void g_csg_classify_liquid(g_solid* solid, g_room* room)
{
    for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f)) {
        if (!f->attr.csg_operand())
            f->attr.set_class(1);
        else if (f->attr.get_class() == 0)
            f->classify_against_room(room);
    }
}

void g_csg_apply_liquid(g_solid* solid, int operation, g_room* room)
{
    g_csg_work& w = g_csg_data;
    for (g_face* f = solid->faces.first; f;) {
        g_face* next = g_solid_face_list::next(f);
        int r = g_face_rule(f, operation);
        if (r == 1)
            delete_from_list(solid, f);
        else if (r == 2 && !f->room)
            room->add_face(f);
        f = next;
    }
    for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f))
        if (f->attr.csg_operand())
            f->normalize_uv();
    std::vector<g_face*> surface;
    for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f))
        if (f->attr.csg_operand())
            surface.push_back(f);
    for (g_face* f : surface) {
        g_face* k = f->reversed_copy();
        if (!k)
            continue;
        solid->faces.prepend(k);
        room->add_face(k);
    }
    unpark_faces(solid, w);
    g_csg_state.target_room = room;
}

int g_csg_merge_liquid(g_solid* solid, g_solid* liquid, g_room* room)
{
    if (!solid || !liquid || !room || g_csg_busy())
        return solid ? solid->vertices.size() : 0;
    int saved = g_face_flood_disabled;
    g_face_flood_disabled = 0;
    g_csg_state_record& st = g_csg_state;
    st.target_room = nullptr;
    st.first = solid;
    st.second = liquid;
    st.operation = 6;
    st.second_operation = 0;
    st.timing_option = st.spare_option = 0;
    st.offset = nullptr;
    st.orientation = nullptr;
    st.other = nullptr;
    st.scale = 0.0f;
    st.area_out = nullptr;
    g_csg_merge_faces(solid, liquid, nullptr, nullptr, 0.0f, nullptr, nullptr);
    g_csg_find_pairs(solid, 6);
    g_csg_intersect_pairs(solid, 1, 0);
    g_csg_classify_liquid(solid, room);
    g_csg_apply_liquid(solid, 6, room);
    g_csg_remove_unused_vertices(solid);
    g_face_flood_disabled = saved;
    return solid->vertices.size();
}
