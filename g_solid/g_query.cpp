// Ray, swept-sphere and box queries against a solid.
#include "g_solid/g_internal.h"

#include "qsdk/gr/gr.h"
#include "qsdk/math/intersect.h"

#include <vector>

g_collected_faces_list g_collected_faces = {};

namespace {

// The walks' explicit stack; it grows instead of overflowing on deep trees and
// keeps its storage between queries.
std::vector<g_bbox*>& walk_stack()
{
    static std::vector<g_bbox*> stack = [] {
        std::vector<g_bbox*> s;
        s.reserve(1024);
        return s;
    }();
    return stack;
}

bool first_hit(const g_ray_query* q)
{
    return (q->flags & G_RAY_FIRST_HIT) != 0;
}

vector local_end(const g_ray_query* q)
{
    return q->local_start + q->local_movement;
}

void set_up(g_ray_query* q)
{
    if (q->flags & G_RAY_LOCAL) {
        q->local_start = q->start;
        q->local_movement = q->movement;
    } else {
        q->local_start = (q->start - q->position) * q->orientation;
        vector e = (q->start + q->movement - q->position) * q->orientation;
        q->local_movement = e - q->local_start;
    }
}

// box_overlap (inclusive) in line: a ray query asks it of every room.
inline bool room_box_overlap(const g_room* r, const vector& min, const vector& max)
{
    return r->box_min.x <= max.x && r->box_max.x >= min.x && r->box_min.y <= max.y && r->box_max.y >= min.y &&
           r->box_min.z <= max.z && r->box_max.z >= min.z;
}

// Tests the liquid faces of a room; true when a first-hit query should end.
bool test_liquid_faces(g_room* r, g_ray_query* q, g_ray_hit* hit)
{
    for (g_face* f = r->faces.first; f; f = g_room_face_list::next(f))
        if (f->attr.is_liquid() && g_face_ray_test(f, q, hit) && first_hit(q))
            return true;
    return false;
}

}  // namespace

float g_segment_box_entry(const vector& min, const vector& max, const vector& start, const vector& movement)
{
    float entry = 0.0f;
    for (int i = 0; i < 3; i++) {
        float m = movement[i];
        if (m == 0.0f)
            continue;
        float t0 = (min[i] - start[i]) / m, t1 = (max[i] - start[i]) / m;
        float near = t0 < t1 ? t0 : t1;
        entry = near > entry ? near : entry;
    }
    return entry;
}

bool box_overlap_strict(const vector& min1, const vector& max1, const vector& min2, const vector& max2)
{
    for (int i = 0; i < 3; i++)
        if (!(min1[i] < max2[i] && min2[i] < max1[i]))
            return false;
    return true;
}

bool g_face_ray_test(g_face* f, g_ray_query* q, g_ray_hit* hit)
{
    uint32_t ff = f->attr.flags, qf = q->flags;
    if ((qf & G_RAY_SKIP_SEE_THROUGH) && (ff & G_FACE_SEE_THROUGH))
        return false;
    if ((qf & G_RAY_SKIP_BIT7) && (ff & G_FACE_REFUSES_DECALS))
        return false;
    if ((qf & G_RAY_SKIP_LIVING_DETAIL) && f->room && f->room->detail && f->room->lifeless == 0)
        return false;
    if (!(qf & G_RAY_PORTALS) && f->attr.is_portal())
        return false;
    if (!(qf & G_RAY_LIQUID) && (ff & G_FACE_LIQUID))
        return false;
    if (!(qf & G_RAY_ALL_FACES)) {
        if ((ff & G_FACE_HIDDEN) && !(qf & G_RAY_HIDDEN))
            return false;
        if ((ff & G_FACE_NOT_DRAWN) && !(qf & G_RAY_NOT_DRAWN))
            return false;
    }

    const vector& ls = q->local_start;
    const vector& lm = q->local_movement;
    vector le = ls + lm;
    vector scratch;
    float t;
    vector point;
    bool sphere = !(q->radius < 0.0001f);
    if (!sphere) {
        // The plane first: it is the cheaper test and turns away most faces; a face
        // must pass both, so the order changes no answer.
        // written so that a fraction that is no number (a ray of huge coordinates) never hits
        if (!intersect_segment_plane_front(ls, lm, f->pl, &t) || !(t <= hit->fraction))
            return false;
        if (!intersect_segment_box(f->box_min, f->box_max, ls, le, &scratch))
            return false;
        point = ls + lm * t;
    } else {
        if (!intersect_segment_box(f->box_min - q->radius, f->box_max + q->radius, ls, le, &scratch))
            return false;
        if (!intersect_sphere_plane_sweep(ls, lm, q->radius, f->pl, &t, &point))
            return false;
    }
    if (!(t <= hit->fraction))
        return false;

    if (f->contains_point(point)) {
        if (f->attr.bitmap >= 0 && (((qf & G_RAY_ALPHA_SEE_THROUGH) && (ff & G_FACE_SEE_THROUGH)) ||
                                    ((qf & G_RAY_ALPHA_BIT7) && (ff & G_FACE_REFUSES_DECALS)))) {
            float u = 0.0f, v = 0.0f;
            f->contains_point_uv(point, &u, &v);
            color c;
            gr_get_texel(f->attr.bitmap, u, v, &c);
            if (c.a < 128)
                return false;
        }
        hit->fraction = t;
        hit->point = point;
        hit->normal = f->pl.normal;
        hit->kind = 0;
        hit->face = f;
        hit->count++;
        return true;
    }

    if (sphere && f->first_corner) {
        vector bmin, bmax;
        box_from_points(&bmin, &bmax, ls, le);
        bmin -= q->radius;
        bmax += q->radius;
        bool any = false;
        float best = hit->fraction;
        vector contact, best_contact;
        g_for_each_corner(f, [&](g_face_vertex* c) {
            const vector& e0 = c->vertex->position;
            const vector& e1 = c->next->vertex->position;
            if (!intersect_segment_box(bmin, bmax, e0, e1, &scratch))
                return;
            float te;
            if (intersect_sphere_edge_sweep(&contact, ls, lm, q->radius, e0, e1, &te, best)) {
                best = te;
                best_contact = contact;
                any = true;
            }
        });
        if (any) {
            hit->fraction = best;
            hit->point = best_contact;
            vector n = ls + lm * best - best_contact;
            n.normalize_safe();
            hit->normal = n;
            hit->kind = 1;
            hit->face = f;
            hit->count++;
        }
    }
    return hit->count > 0;
}

// The walk over the node records themselves; g_bbox_ray_walk (g_bbox_walk.cpp) walks
// a packed copy of the tree and answers exactly as this one does.
void g_bbox_ray_walk_unpacked(g_bbox* root, g_ray_query* q, g_ray_hit* hit)
{
    if (!root)
        return;
    std::vector<g_bbox*>& stack = walk_stack();
    size_t base = stack.size();
    stack.push_back(root);
    vector ls = q->local_start, le = local_end(q);
    const vector lm = q->local_movement;
    float r = q->radius;
    const bool plain = r < 0.0001f;
    vector scratch, smin, smax;
    box_from_points(&smin, &smax, ls, le);
    while (stack.size() > base) {
        g_bbox* n = stack.back();
        stack.pop_back();
        // A node whose box misses the segment's box on an axis cannot meet the
        // segment (both ends lie beyond one side): skip it without the full test.
        vector nmin = n->min - r, nmax = n->max + r;
        if (nmin.x > smax.x || nmax.x < smin.x || nmin.y > smax.y || nmax.y < smin.y || nmin.z > smax.z ||
            nmax.z < smin.z)
            continue;
        if (!intersect_segment_box(nmin, nmax, ls, le, &scratch))
            continue;
        // Once a hit is held, a node that the segment enters only beyond it holds no
        // nearer face (every face lies in its node's box): the margin keeps rounding
        // from ever turning a face away that the face test would take.
        if (plain && hit->count > 0 && g_segment_box_entry(nmin, nmax, ls, lm) > hit->fraction + 0.001f)
            continue;
        if (n->child[0])
            __builtin_prefetch(n->child[0]);
        if (n->child[1])
            __builtin_prefetch(n->child[1]);
        for (g_face* f = n->faces.first; f; f = g_leaf_face_list::next(f)) {
            // The faces of a leaf lie apart in the pool: ask for the next one early.
            if (g_face* next = g_leaf_face_list::next(f))
                __builtin_prefetch(next);
            // A ray (no radius) meets a face only from its front within the segment and
            // before the nearest hit so far: the face test's own first checks, made here
            // in line with the same operations, turn most faces away without the call.
            if (plain) {
                float dist = f->pl.distance(ls);
                if (dist < 0.0f)
                    continue;
                float a = -lm.dot(f->pl.normal);
                if (a < dist || (a > 0.0f && dist / a > hit->fraction))
                    continue;
            }
            if (g_face_ray_test(f, q, hit) && first_hit(q)) {
                stack.resize(base);
                return;
            }
        }
        g_bbox* near_child = n->child[0];
        g_bbox* far_child = n->child[1];
        // The child nearer the start along the segment is walked first, so that a
        // near hit lets the entry test above turn the farther nodes away.
        if (plain && near_child && far_child &&
            ((near_child->min + near_child->max) - ls * 2.0f).dot(lm) >
                ((far_child->min + far_child->max) - ls * 2.0f).dot(lm)) {
            g_bbox* t = near_child;
            near_child = far_child;
            far_child = t;
        }
        if (far_child)
            stack.push_back(far_child);
        if (near_child)
            stack.push_back(near_child);
    }
}

void g_solid::ray_query(g_ray_query* q, g_ray_hit* hit, bool reset_fraction)
{
    hit->count = 0;
    hit->kind = 0;
    hit->face = nullptr;
    if (reset_fraction)
        hit->fraction = 1.0f;
    if (q->movement.is_zero())
        return;
    set_up(q);
    vector ls = q->local_start, le = local_end(q);

    if (first_hit(q) && q->hint) {
        if (g_face_ray_test(q->hint, q, hit))
            return;
    }

    vector scratch;
    if (g_collected_faces.count > 0 && !g_collected_faces.full && g_collected_faces.owner == this) {
        for (int i = 0; i < g_collected_faces.count; i++)
            if (g_face_ray_test(g_collected_faces.faces[i], q, hit) && first_hit(q))
                return;
        if (q->flags & G_RAY_LIQUID) {
            for (int i = 0; i < ordinary_rooms.size(); i++) {
                g_room* r = ordinary_rooms.at(i);
                if (r->has_liquid && intersect_segment_box(r->box_min, r->box_max, ls, le, &scratch) &&
                    test_liquid_faces(r, q, hit))
                    return;
            }
        }
        return;
    }

    if (rooms.size() > 0) {
        vector smin, smax;
        box_from_points(&smin, &smax, ls, le);
        smin -= q->radius;
        smax += q->radius;
        for (int i = 0; i < ordinary_rooms.size(); i++) {
            g_room* r = ordinary_rooms.at(i);
            if (!((q->flags & G_RAY_ALL_FACES) || !r->unclipped))
                continue;
            // The linked rooms by their own boxes: a detail room may reach beyond the
            // box of the room it is linked to, and its faces there are met all the same.
            bool overlap = room_box_overlap(r, smin, smax);
            if (overlap) {
                g_bbox_ray_walk(r->tree, q, hit);
                if (first_hit(q) && hit->count >= 1)
                    return;
            }
            for (int k = 0; k < r->linked_rooms.size(); k++) {
                g_room* l = r->linked_rooms.at(k);
                if (!room_box_overlap(l, smin, smax))
                    continue;
                g_bbox_ray_walk(l->tree, q, hit);
                if (first_hit(q) && hit->count >= 1)
                    return;
            }
            if ((q->flags & G_RAY_LIQUID) && overlap && r->has_liquid && test_liquid_faces(r, q, hit))
                return;
        }
        return;
    }

    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f))
        if (g_face_ray_test(f, q, hit) && first_hit(q))
            return;
}

void g_solid::ray_query_room(g_ray_query* q, g_ray_hit* hit, g_room* room)
{
    hit->count = 0;
    hit->kind = 0;
    hit->face = nullptr;
    if (!faces.first || q->movement.is_zero() || !room)
        return;
    set_up(q);
    g_bbox_ray_walk(room->tree, q, hit);
}

// Box collection ------------------------------------------------------------------------------

void g_collected_faces_reset()
{
    g_collected_faces.count = 0;
    g_collected_faces.full = 0;
    g_collected_faces.owner = nullptr;
}

void g_collected_faces_forget_solid(const g_solid* solid)
{
    if (g_collected_faces.owner == solid)
        g_collected_faces_reset();
}

void g_collected_faces_forget_face(const g_face* f)
{
    for (int i = 0; i < g_collected_faces.count; i++) {
        if (g_collected_faces.faces[i] == f) {
            g_collected_faces.faces[i] = g_collected_faces.faces[--g_collected_faces.count];
            i--;
        }
    }
}

void g_collected_faces_add(g_face* f, const vector& min, const vector& max)
{
    if (g_collected_faces.full || !box_overlap_strict(f->box_min, f->box_max, min, max))
        return;
    g_collected_faces.faces[g_collected_faces.count++] = f;
    if (g_collected_faces.count >= G_COLLECTED_FACES_MAX)
        g_collected_faces.full = 1;
}

void g_bbox_collect_walk(g_bbox* root, const vector& min, const vector& max)
{
    if (!root)
        return;
    std::vector<g_bbox*>& stack = walk_stack();
    size_t base = stack.size();
    stack.push_back(root);
    while (stack.size() > base) {
        g_bbox* n = stack.back();
        stack.pop_back();
        for (g_face* f = n->faces.first; f; f = g_leaf_face_list::next(f)) {
            g_collected_faces_add(f, min, max);
            if (g_collected_faces.full) {
                stack.resize(base);
                return;
            }
        }
        for (int i = 0; i < 2; i++)
            if (n->child[i] && box_overlap_strict(n->child[i]->min, n->child[i]->max, min, max))
                stack.push_back(n->child[i]);
    }
}

int g_solid_collect_box_faces(g_solid* solid, const vector& min, const vector& max, g_room* room)
{
    g_collected_faces_reset();
    g_collected_faces.owner = solid;
    if (solid->rooms.size() > 0) {
        if (room) {
            g_bbox_collect_walk(room->tree, min, max);
        } else {
            for (int i = 0; i < solid->ordinary_rooms.size() && !g_collected_faces.full; i++) {
                g_room* r = solid->ordinary_rooms.at(i);
                if (r->unclipped)
                    continue;
                // Linked rooms by their own boxes, as the ray query walks them.
                if (box_overlap_strict(r->box_min, r->box_max, min, max))
                    g_bbox_collect_walk(r->tree, min, max);
                for (int k = 0; k < r->linked_rooms.size() && !g_collected_faces.full; k++) {
                    g_room* l = r->linked_rooms.at(k);
                    if (box_overlap_strict(l->box_min, l->box_max, min, max))
                        g_bbox_collect_walk(l->tree, min, max);
                }
            }
        }
    } else {
        for (g_face* f = solid->faces.first; f && !g_collected_faces.full; f = g_solid_face_list::next(f))
            g_collected_faces_add(f, min, max);
    }
    return g_collected_faces.count;
}
