// Rooms grown from a solid's faces, portals between them, point location and room
// tracking along a segment.
#include "g_solid/g_internal.h"

#include "qsdk/bmpman/bmpman.h"
#include "qsdk/math/intersect.h"

#include <algorithm>
#include <cmath>
#include <vector>

// Rebuilds a solid's rooms by flooding from face to face over shared vertices, with portal faces
// as barriers, and then links the rooms through those portals. A side-of-plane vote decides which
// faces a portal keeps apart. Rays settle the rest: whether a set of faces encloses solid space,
// which makes a room a detail room, and which ordinary room holds a point. Tracking along a
// segment builds on that lookup and pays for it only when there is no starting room or a boundary
// is crossed.
bool g_face::is_in_front_of(const g_face* plane_face) const
{
    int front = 0, behind = 0, on = 0;
    g_for_each_corner(this, [&](g_face_vertex* c) {
        int k = g_classify_point(plane_face->pl, c->vertex->position);
        front += k == 1;
        on += k == 2;
        behind += k == 3;
    });
    // The majority of the corners off the plane decides, and a tie counts as not in front: two in
    // front and two behind give false, one in front and three on the plane give true.
    if (front || behind)
        return front > behind;
    // All corners lie on the plane, so the direction the face looks in decides.
    return pl.normal.dot(plane_face->pl.normal) >= 0.0f;
}

namespace {

// Casts from beyond each face back onto it until a ray is not ambiguous: met from
// the front means the faces enclose solid space.
template <typename Each>
bool outward_test(const vector& box_min, const vector& box_max, Each&& each)
{
    vector e = box_max - box_min;
    // The sum of the extents is at least the box's diagonal, so a start that far from a face
    // centre is not inside the box. For a box of 10 by 20 by 30 the ray starts 60 out and runs 61,
    // one past the face.
    float size = e.x + e.y + e.z;
    bool answer = false, decided = false;
    each([&](g_face* f) {
        if (decided)
            return;
        vector centre;
        f->centre(&centre);
        g_ray_classifier ray;
        ray.start(nullptr, centre + f->pl.normal * size, -f->pl.normal, size + 1.0f, 0);
        bool ambiguous = false;
        each([&](g_face* g) {
            if (!ambiguous)
                ambiguous = ray.test_face(g);
        });
        if (!ambiguous) {
            answer = ray.nearest && ray.result() == 1;
            decided = true;
        }
    });
    // Stays false when there are no faces or every ray was ambiguous.
    return answer;
}

}  // namespace

bool g_room::faces_outward() const
{
    return outward_test(box_min, box_max, [&](auto&& visit) {
        for (g_face* f = faces.first; f; f = g_room_face_list::next(f))
            visit(f);
    });
}

// A negative id tests all faces of the solid; otherwise only those whose sort key equals the id.
bool g_solid::faces_outward(int id) const
{
    vector mn(0, 0, 0), mx(0, 0, 0);
    group_box(id < 0 ? -1 : id, &mn, &mx);
    return outward_test(mn, mx, [&](auto&& visit) {
        for (g_face* f = faces.first; f; f = g_solid_face_list::next(f))
            if (id < 0 || static_cast<int32_t>(f->attr.sort_key) == id)
                visit(f);
    });
}

namespace {

// Destroys every room and portal of the solid and clears the faces' rooms.
void drop_rooms(g_solid* s)
{
    // The faces outlive the rooms, so their pointers are cleared before the rooms are deleted.
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        f->room = nullptr;
        f->leaf = nullptr;
        f->links[G_LINK_ROOM] = nullptr;
    }
    for (int i = 0; i < s->rooms.size(); i++) {
        g_render_forget_room(s->rooms.at(i));
        delete s->rooms.at(i);
    }
    s->rooms.reset();
    s->ordinary_rooms.reset();
    s->detail_rooms.reset();
    for (int i = 0; i < s->portals.size(); i++)
        delete s->portals.at(i);
    s->portals.reset();
}

void refresh_surface_rooms(g_solid* s)
{
    // The marks are needed because -1 can be a real answer: if a surface's first face has no room,
    // later faces do not change it.
    std::vector<char> seen(static_cast<size_t>(s->surfaces.size()), 0);
    for (int i = 0; i < s->surfaces.size(); i++)
        s->surfaces.at(i)->room_index = -1;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        int si = f->attr.lightmap_surface;
        if (si < 0 || si >= s->surfaces.size() || seen[static_cast<size_t>(si)])
            continue;
        seen[static_cast<size_t>(si)] = 1;
        s->surfaces.at(si)->room_index = f->room ? f->room->index : -1;
    }
}

// Compares bounding boxes only, so it can be true for faces that do not touch.
bool faces_overlap_rooms(const g_room* d, const g_room* r)
{
    for (g_face* g = d->faces.first; g; g = g_room_face_list::next(g)) {
        if (!box_overlap(g->box_min, g->box_max, r->box_min, r->box_max))
            continue;
        for (g_face* h = r->faces.first; h; h = g_room_face_list::next(h))
            if (box_overlap(g->box_min, g->box_max, h->box_min, h->box_max))
                return true;
    }
    return false;
}

}  // namespace

// All earlier pointers to this solid's rooms and portals are dead after this call, and portal
// faces that join no two rooms are deleted from the solid.
void g_solid::build_rooms()
{
    // Decals name the rooms that are about to go: they let go first and find their
    // rooms again at the end.
    g_decal_forget_rooms(this);
    drop_rooms(this);
    std::vector<g_face*> stack;
    // A face gets its room before it is pushed, so it is on the stack at most once and this size
    // suffices.
    stack.reserve(static_cast<size_t>(faces.count));
    std::vector<g_face*> portals_met, candidates;
    std::vector<uint8_t> sides;
    for (g_face* s = faces.first; s; s = g_solid_face_list::next(s)) {
        if (s->room || !(s->attr.is_solid() || s->attr.is_detail()))
            continue;
        auto* room = new g_room(this, s->box_min, s->box_max);
        room->add_face(s);
        // The first face fixes the kind of room: a detail room gathers detail faces only and
        // ignores portals, while any other gathers solid faces and stops at portals.
        bool detail_room = s->attr.is_detail();
        if (detail_room)
            room->set_detail(this, true);
        stack.push_back(s);
        while (!stack.empty()) {
            g_face* f = stack.back();
            stack.pop_back();
            portals_met.clear();
            candidates.clear();
            g_for_each_corner(f, [&](g_face_vertex* c) {
                g_array<g_face*>& around = c->vertex->faces;
                for (int i = 0; i < around.size(); i++) {
                    g_face* g = around.at(i);
                    if (g == f)
                        continue;
                    if (g->attr.is_portal()) {
                        if (!detail_room && std::find(portals_met.begin(), portals_met.end(), g) == portals_met.end())
                            portals_met.push_back(g);
                    } else if ((!detail_room && g->attr.is_solid()) || (detail_room && g->attr.is_detail())) {
                        if (std::find(candidates.begin(), candidates.end(), g) == candidates.end())
                            candidates.push_back(g);
                    }
                }
            });
            sides.clear();
            for (g_face* q : portals_met) {
                bool s_q = f->is_in_front_of(q);
                sides.push_back(s_q ? 1 : 0);
                // A portal face goes to the first room found in front of it. It is not pushed, so
                // the flood does not run on through it.
                if (s_q && !q->room)
                    room->add_face(q);
            }
            for (g_face* g : candidates) {
                if (g->room)
                    continue;
                // A neighbour joins only if it is on the same side as f of every portal face
                // touching f. With f in front of a portal and g behind it, g is left for another
                // path or for a room of its own.
                bool same = true;
                for (size_t k = 0; k < portals_met.size() && same; k++)
                    same = (g->is_in_front_of(portals_met[k]) ? 1 : 0) == sides[k];
                if (same) {
                    room->add_face(g);
                    stack.push_back(g);
                }
            }
        }
    }

    // This walks rooms, not ordinary_rooms, because set_detail takes entries out of the latter.
    for (int i = 0; i < rooms.size(); i++) {
        g_room* r = rooms.at(i);
        if (!r->detail && r->faces_outward())
            r->set_detail(this, true);
        if (r->detail) {
            r->has_alpha_texture = 0;
            for (g_face* f = r->faces.first; f; f = g_room_face_list::next(f))
                if (f->attr.bitmap >= 0 && bm_has_alpha(f->attr.bitmap)) {
                    r->has_alpha_texture = 1;
                    break;
                }
        }
    }

    for (int i = 0; i < ordinary_rooms.size(); i++) {
        g_room* r = ordinary_rooms.at(i);
        r->linked_rooms.clear();
        for (int k = 0; k < detail_rooms.size(); k++) {
            g_room* d = detail_rooms.at(k);
            // The box test comes first because the point lookup casts a ray through the ordinary
            // rooms. One detail room can be linked to several of them.
            if (!box_overlap(d->box_min, d->box_max, r->box_min, r->box_max) || !d->faces.first)
                continue;
            if (room_of_point(d->faces.first->first_corner->vertex->position) == r || faces_overlap_rooms(d, r))
                r->linked_rooms.push(d);
        }
    }

    std::vector<g_room*> others;
    for (g_face* f = faces.first; f;) {
        // The next face is fetched first, since f may be deleted below.
        g_face* next = g_solid_face_list::next(f);
        if (f->attr.is_portal()) {
            others.clear();
            g_for_each_corner(f, [&](g_face_vertex* c) {
                g_array<g_face*>& around = c->vertex->faces;
                for (int i = 0; i < around.size(); i++) {
                    g_face* g = around.at(i);
                    if (g != f && g->attr.is_solid() && g->room && g->room != f->room &&
                        std::find(others.begin(), others.end(), g->room) == others.end())
                        others.push_back(g->room);
                }
            });
            // A portal needs its own room and exactly one other solid room at its corners. If it
            // touches two others, or none, the face is deleted.
            if (f->room && others.size() == 1)
                f->room->make_portal_face(this, f, others[0]);
            else
                delete_face(f, true);
        }
        f = next;
    }
    // The trees come after the portal step, so that they are built without the deleted faces.
    g_solid_rebuild_room_trees(this);
    // A surface names the room of its first face: the rooms are new.
    refresh_surface_rooms(this);
    g_decal_find_rooms(this);
}

// The nearest boundary face on a ray from the point names the room. Detail rooms are not searched,
// so the answer is an ordinary room, or null when nothing is met or the result is 2.
g_room* g_solid::room_of_point(const vector& p)
{
    vector e = box_max - box_min;
    float length = e.x + e.y + e.z + G_EPSILON;
    g_classify_counters.room_lookups++;
    float cosine = 0.9753f;
    vector dir(0.0f, 1.0f, 0.0f);
    perturb_direction(&dir, cosine);
    // The count runs over the whole lookup and is not reset on a retry, which limits the loop to
    // fifteen retries.
    int ambiguous = 0;
    g_ray_classifier ray;
    std::vector<g_bbox*> stack;
    for (;;) {
        ray.start(nullptr, p, dir, length, 0);
        bool again = false;
        auto offer = [&](g_face* f) {
            if (again || !f->attr.is_room_boundary())
                return;
            // The first fifteen ambiguous tests turn the ray; from the sixteenth on
            // the face is passed over.
            if (ray.test_face(f) && ++ambiguous < 16)
                again = true;
        };
        for (int i = 0; i < ordinary_rooms.size() && !again; i++) {
            g_room* r = ordinary_rooms.at(i);
            if (r->unclipped)
                continue;
            // build_rooms looks points up before it builds the trees, so a room without one is
            // searched face by face.
            if (!r->tree) {
                for (g_face* f = r->faces.first; f && !again; f = g_room_face_list::next(f))
                    offer(f);
                continue;
            }
            stack.assign(1, r->tree);
            vector scratch;
            while (!stack.empty() && !again) {
                g_bbox* n = stack.back();
                stack.pop_back();
                if (!intersect_segment_box(n->min, n->max, ray.origin, ray.end, &scratch))
                    continue;
                for (g_face* f = n->faces.first; f && !again; f = g_leaf_face_list::next(f))
                    offer(f);
                for (g_bbox* c : n->child)
                    if (c)
                        stack.push_back(c);
            }
        }
        if (!again)
            break;
        // Each retry may turn the ray further: the cosine goes from 0.9753 to 0.83951 and so on.
        // The fifteenth step would give about -1.06, hence the lower bound.
        if (cosine > -1.0f)
            cosine = std::max(-1.0f, cosine - 0.13579f);
        perturb_direction(&dir, cosine);
        g_classify_counters.retries++;
    }
    if (!ray.nearest || ray.result() == 2)
        return nullptr;
    return ray.nearest->room;
}

// A null room means all ordinary rooms. Unlike room_of_point, a room without a tree reports no
// hit.
bool g_solid::segment_hits_face(g_room* room, const vector& start, const vector& end)
{
    vector smin, smax;
    box_from_points(&smin, &smax, start, end);
    // A segment along an axis has a flat box, which the strict overlap tests below could miss
    // without this margin.
    smin -= G_EPSILON;
    smax += G_EPSILON;
    vector d = end - start;
    std::vector<g_bbox*> stack;
    auto test_room = [&](g_room* r) {
        if (!r->tree)
            return false;
        stack.assign(1, r->tree);
        vector scratch;
        while (!stack.empty()) {
            g_bbox* n = stack.back();
            stack.pop_back();
            if (!box_overlap_strict(n->min, n->max, smin, smax) ||
                !intersect_segment_box(n->min, n->max, start, end, &scratch))
                continue;
            for (g_bbox* c : n->child)
                if (c)
                    stack.push_back(c);
            for (g_face* f = n->faces.first; f; f = g_leaf_face_list::next(f)) {
                if (!f->attr.is_room_boundary() || !box_overlap_strict(f->box_min, f->box_max, smin, smax))
                    continue;
                float dn = d.dot(f->pl.normal);
                // A segment parallel to the face's plane is no hit, and dn could not be divided
                // by.
                if (dn == 0.0f)
                    continue;
                // t is the fraction of the segment at the plane: starting 3 in front with dn = -6
                // gives 0.5. The slight excess over 1 keeps a hit at the very end despite
                // rounding.
                float t = -f->pl.distance(start) / dn;
                if (std::fabs(t) <= 1.0001f && f->contains_point(start + d * t))
                    return true;
            }
        }
        return false;
    };
    if (room)
        return test_room(room);
    for (int i = 0; i < ordinary_rooms.size(); i++)
        if (test_room(ordinary_rooms.at(i)))
            return true;
    return false;
}

// The hint must be the room that holds from: while no boundary is crossed it is returned
// unchecked, so a wrong hint stays wrong. After a crossing the result can be null.
g_room* g_solid::track_room(g_room* hint, const vector& from, const vector& to)
{
    if (!hint)
        return room_of_point(to);
    if ((to - from).length() <= 0.0f || !segment_hits_face(nullptr, from, to))
        return hint;
    return room_of_point(to);
}
