// The solid record: its faces and vertices, bounds, moving, copying and room lookups.
#include "g_solid/g_internal.h"

#include <algorithm>
#include <cmath>

// Vertices ---------------------------------------------------------------------------

g_vertex* g_vertex_create(const vector& p)
{
    g_vertex* v = g_vertex_pool.alloc();
    if (!v)
        return nullptr;
    v->position = p;
    v->view_position = p;
    v->view_stamp = -1;
    v->clip_codes = 0;
    v->id = -1;
    // Work fields. The face-group floods use the low byte of scratch as a visit mark, and
    // g_solid::copy keeps in copy the vertex that stands for this one in the new solid.
    v->scratch = 0;
    v->copy = nullptr;
    return v;
}

void g_vertex_free(g_vertex* v)
{
    if (!v)
        return;
    // g_vertex_create does not touch the face array, so it has to be emptied here or the next
    // vertex made from this record would start with old faces.
    v->faces.reset();
    g_vertex_pool.release(v);
}

// A vertex with no faces also answers true. Welding in g_solid::copy and edge insertion both use
// this to keep detail geometry apart from the rest.
bool g_vertex::only_detail_faces() const
{
    for (int i = 0; i < faces.size(); i++)
        if (!faces.at(i)->attr.is_detail())
            return false;
    return true;
}

// Construction and destruction ---------------------------------------------------------

namespace {
g_solid* live_head = nullptr;
}

g_solid* g_solid_first_live()
{
    return live_head;
}

g_solid::g_solid()
{
    // A new solid goes to the head of the list of live solids, so g_solid_first_live gives the
    // newest one and live_next leads to older ones.
    live_next = live_head;
    if (live_head)
        live_head->live_prev = this;
    live_head = this;
}

// The order of the steps matters. Faces go first, because deleting one takes it out of its
// vertices' face arrays and its leaf and room lists, so vertices, rooms and trees must still exist
// then. The render buffer and the collected faces are told before anything they may point at is
// destroyed.
g_solid::~g_solid()
{
    if (live_prev)
        live_prev->live_next = live_next;
    else
        live_head = live_next;
    if (live_next)
        live_next->live_prev = live_prev;
    g_render_reset_rooms();
    g_collected_faces_forget_solid(this);
    while (faces.first) {
        // The face is unlinked before it is deleted, since g_face_delete leaves the solid's own
        // list to its caller.
        g_face* f = faces.first;
        faces.remove(f);
        g_face_delete(f);
    }
    for (int i = 0; i < rooms.size(); i++) {
        g_render_forget_room(rooms.at(i));
        delete rooms.at(i);
    }
    rooms.reset();
    ordinary_rooms.reset();
    detail_rooms.reset();
    for (int i = 0; i < vertices.size(); i++)
        g_vertex_free(vertices.at(i));
    vertices.reset();
    g_path_free_nodes(&path_nodes);
    for (int i = 0; i < portals.size(); i++)
        delete portals.at(i);
    portals.reset();
    for (int i = 0; i < surfaces.size(); i++)
        delete surfaces.at(i);
    surfaces.reset();
    for (int i = 0; i < scroll_groups.size(); i++)
        delete scroll_groups.at(i);
    scroll_groups.reset();
    g_bbox_free_tree(face_tree);
    face_tree = nullptr;
    name[0] = 0;
    light_cache.reset();
}

// Faces and vertices -------------------------------------------------------------------------

g_face* g_solid::add_face(const g_face_attributes& attr)
{
    g_face* f = g_face_create(attr);
    if (f)
        faces.append(f);
    return f;
}

// Takes in a face made elsewhere and records those of its vertices that the solid does not hold
// yet. The face joins the list even when the answer is false, so false means that the vertex list
// is incomplete, not that the face was refused.
bool g_solid::attach_face(g_face* f)
{
    bool ok = true;
    g_for_each_corner(f, [&](g_face_vertex* c) {
        if (!vertices.push_unique(c->vertex))
            ok = false;
    });
    faces.append(f);
    return ok;
}

// With keep_selection set, the selection arrays are left alone. triangulate_face uses that for a
// triangle it has just made and rejects: the triangle was not selected yet, and its corners belong
// to a face whose selection must survive. Without it, the face's vertices leave the selection even
// if other faces still use them.
void g_solid::delete_face(g_face* f, bool keep_selection)
{
    if (!keep_selection) {
        if (selected_vertices.size() > 0)
            g_for_each_corner(f, [&](g_face_vertex* c) { selected_vertices.remove_value(c->vertex); });
        // selecting by id appends faces already selected: every entry goes
        while (selected_faces.find(f) >= 0)
            selected_faces.remove_value(f);
    }
    faces.remove(f);
    g_face_delete(f);
}

g_vertex* g_solid::add_vertex(const vector& p)
{
    g_vertex* v = g_vertex_create(p);
    // If the array cannot take the vertex, the record goes back to the pool, so null means that
    // nothing was added.
    if (v && !vertices.push(v)) {
        g_vertex_free(v);
        return nullptr;
    }
    return v;
}

// Searches the vertices in array order and takes the first within the tolerance of
// g_same_position, so the cost grows with the vertex count. found may be null. When no vertex
// matches and none can be made, the answer is null with *found at 0.
g_vertex* g_solid::find_or_add_vertex(const vector& p, int* found)
{
    for (int i = 0; i < vertices.size(); i++) {
        g_vertex* v = vertices.at(i);
        if (g_same_position(v->position, p)) {
            if (found)
                *found = 1;
            return v;
        }
    }
    if (found)
        *found = 0;
    return add_vertex(p);
}

// Bounds ---------------------------------------------------------------------------------------

void g_solid::compute_bounds()
{
    // A solid without vertices keeps the bounds it had.
    if (vertices.size() == 0)
        return;
    box_min = box_max = vertices.at(0)->position;
    for (int i = 1; i < vertices.size(); i++)
        box_add_point(&box_min, &box_max, vertices.at(i)->position);
    // The box is widened by the tolerance on each side, so that vertices on its boundary lie
    // inside it. The sphere below is built from the vertices themselves, not from the widened box.
    box_min -= G_EPSILON;
    box_max += G_EPSILON;
    compute_bounding_sphere();
}

// Makes a close, not necessarily smallest, sphere in two passes. The first finds the two extreme
// vertices along each axis and takes the pair farthest apart as a starting diameter. The second
// grows the sphere for each vertex still outside it.
void g_solid::compute_bounding_sphere()
{
    int n = vertices.size();
    if (n == 0) {
        sphere_radius = 0.0f;
        sphere_centre.zero();
        return;
    }
    const vector* lo[3];
    const vector* hi[3];
    for (int a = 0; a < 3; a++)
        lo[a] = hi[a] = &vertices.at(0)->position;
    for (int i = 1; i < n; i++) {
        const vector& p = vertices.at(i)->position;
        for (int a = 0; a < 3; a++) {
            if (p[a] < (*lo[a])[a])
                lo[a] = &p;
            if (p[a] > (*hi[a])[a])
                hi[a] = &p;
        }
    }
    int pick = 0;
    float best = vector_distance_squared(*lo[0], *hi[0]);
    for (int a = 1; a < 3; a++) {
        float d = vector_distance_squared(*lo[a], *hi[a]);
        if (d > best) {
            best = d;
            pick = a;
        }
    }
    vector c = (*lo[pick] + *hi[pick]) * 0.5f;
    float r = std::sqrt(best) * 0.5f;
    float r2 = r * r;
    for (int i = 0; i < n; i++) {
        const vector& p = vertices.at(i)->position;
        float d2 = vector_distance_squared(p, c);
        // The new sphere spans from the old one's far side to the vertex. With r = 1 and a vertex
        // at d = 3, the new radius is (1 + 3) / 2 = 2, and the centre moves a third of the way to
        // the vertex, one unit. It is then 2 from the vertex and 2 from the old far side, so
        // vertices already covered stay covered.
        if (d2 > r2) {
            float d = std::sqrt(d2);
            float nr = (r + d) * 0.5f;
            c = (p * (d - nr) + c * nr) / d;
            r = nr;
            r2 = r * r;
        }
    }
    sphere_centre = c;
    sphere_radius = r;
}

// Moving -----------------------------------------------------------------------------------------

void g_solid::centroid(vector* out) const
{
    vector s(0, 0, 0);
    for (int i = 0; i < vertices.size(); i++)
        s += vertices.at(i)->position;
    *out = vertices.size() ? s / static_cast<float>(vertices.size()) : s;
}

// The middle of the vertices' extent, measured afresh rather than read from box_min and box_max.
// Unlike centroid, it does not shift towards places where vertices are dense.
void g_solid::box_centre(vector* out) const
{
    if (vertices.size() == 0) {
        out->zero();
        return;
    }
    vector mn = vertices.at(0)->position, mx = mn;
    for (int i = 1; i < vertices.size(); i++)
        box_add_point(&mn, &mx, vertices.at(i)->position);
    *out = (mn + mx) * 0.5f;
}

// The offset is subtracted: passing a point makes that point the new origin. Vertices, face planes
// and the solid's own bounds are moved here; translate_level calls this and then moves rooms,
// portals, surfaces, path nodes and trees.
void g_solid::translate(const vector& offset)
{
    for (int i = 0; i < vertices.size(); i++)
        vertices.at(i)->position -= offset;
    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f)) {
        // A face with fewer than three corners cannot define a plane, so it keeps the one it had
        // when the computation fails.
        plane keep = f->pl;
        if (!f->compute_plane(nullptr) && f->corner_count() < 3)
            f->pl = keep;
    }
    box_min -= offset;
    box_max -= offset;
    // The sphere's centre stays where it is, so the radius grows by the distance moved. The old
    // sphere shifted by that distance lies inside the larger one, which therefore still holds the
    // solid, though loosely.
    sphere_radius += offset.length();
}

void g_solid::recentre_on_centroid()
{
    vector c;
    centroid(&c);
    translate(c);
}

// Moves the vertices so that the middle of their box is the origin, then derives the rest from the
// moved positions: the sphere around the origin, the face planes and the lightmap mapping of faces
// that have a surface.
void g_solid::recentre_on_box()
{
    if (vertices.size() == 0)
        return;
    vector mn = vertices.at(0)->position, mx = mn;
    for (int i = 1; i < vertices.size(); i++)
        box_add_point(&mn, &mx, vertices.at(i)->position);
    mn -= G_EPSILON;
    mx += G_EPSILON;
    vector c = (mn + mx) * 0.5f;
    box_min = mn - c;
    box_max = mx - c;
    float r2 = 0.0f;
    for (int i = 0; i < vertices.size(); i++) {
        vertices.at(i)->position -= c;
        r2 = std::max(r2, vertices.at(i)->position.length_squared());
    }
    sphere_centre.zero();
    sphere_radius = std::sqrt(r2);
    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f)) {
        // The plane has to be renewed before it is copied to the surface below, since the
        // surface's projection axes are chosen from its normal.
        f->compute_plane(nullptr);
        int si = f->attr.lightmap_surface;
        if (si < 0 || si >= surfaces.size())
            continue;
        g_lightmap_surface* s = surfaces.at(si);
        s->pl = f->pl;
        f->pl.normal.get_projection_axes(&s->major_axis, &s->u_axis, &s->v_axis);
        s->box_min -= c;
        s->box_max -= c;
        float umin = 0, umax = 0, vmin = 0, vmax = 0;
        bool first = true;
        g_for_each_corner(f, [&](g_face_vertex* k) {
            float u = k->vertex->position[s->u_axis], v = k->vertex->position[s->v_axis];
            if (first) {
                umin = umax = u;
                vmin = vmax = v;
                first = false;
            }
            umin = std::min(umin, u);
            umax = std::max(umax, u);
            vmin = std::min(vmin, v);
            vmax = std::max(vmax, v);
        });
        // Without a page or with no extent along an axis, the scale would divide by nothing, so
        // the old mapping stays.
        if (!s->page || umax == umin || vmax == vmin)
            continue;
        float pw = static_cast<float>(s->page->width), ph = static_cast<float>(s->page->height);
        // Maps the face's extent onto the surface's rectangle less a border of one texel. For a
        // page 128 wide, a rectangle at x = 10 of width 18 and u from -4 to 4, the scale is (16 /
        // 128) / 8 = 0.015625 and the offset 11 / 128 + 0.0625. So u = -4 lands on texel 11 and u
        // = 4 on texel 27.
        s->mapping_scale.x = ((static_cast<float>(s->width) - 2.0f) / pw) / (umax - umin);
        s->mapping_scale.y = ((static_cast<float>(s->height) - 2.0f) / ph) / (vmax - vmin);
        s->mapping_offset.x = (static_cast<float>(s->x) + 1.0f) / pw - s->mapping_scale.x * umin;
        s->mapping_offset.y = (static_cast<float>(s->y) + 1.0f) / ph - s->mapping_scale.y * vmin;
    }
}

// Copy ------------------------------------------------------------------------------------------------

g_solid* g_solid::copy(bool weld)
{
    auto* out = new g_solid;
    // The sort reorders this solid's own vertex array, not a copy of it, so positions in that
    // array held from before the call no longer name the same vertices. The sweep below needs the
    // order along x.
    std::sort(vertices.data(), vertices.data() + vertices.size(),
              [](const g_vertex* a, const g_vertex* b) { return a->position.x < b->position.x; });
    bool ok = out->selected_vertices.resize(selected_vertices.size());
    int s = 0;
    for (int i = 0; ok && i < vertices.size(); i++) {
        g_vertex* vi = vertices.at(i);
        vi->scratch = 0;
        vi->copy = nullptr;
        if (weld) {
            bool di = vi->only_detail_faces();
            // Only vertices within the tolerance along x can match. Index s follows the last one
            // too far left, which stays too far left for later vertices because x does not
            // decrease. A match hands over its own copy, already made since j < i. Detail-only
            // vertices are not welded to others.
            for (int j = s; j < i; j++) {
                g_vertex* vj = vertices.at(j);
                if (vj->position.x < vi->position.x - G_EPSILON) {
                    s = j;
                    continue;
                }
                if (vj->position.x > vi->position.x + G_EPSILON)
                    break;
                if (g_same_position(vj->position, vi->position) && vj->only_detail_faces() == di) {
                    vi->copy = vj->copy;
                    break;
                }
            }
        }
        if (!vi->copy) {
            vi->copy = out->add_vertex(vi->position);
            if (!vi->copy)
                ok = false;
        }
    }
    for (int i = 0; ok && i < selected_vertices.size(); i++)
        out->selected_vertices.at(i) = selected_vertices.at(i)->copy;
    if (ok)
        ok = out->selected_faces.resize(selected_faces.size());
    for (int i = 0; i < out->selected_faces.size(); i++)
        out->selected_faces.at(i) = nullptr;
    for (g_face* f = faces.first; ok && f; f = g_solid_face_list::next(f)) {
        g_face* clone = f->clone_into(out);
        int at = selected_faces.find(f);
        if (at >= 0)
            out->selected_faces.at(at) = clone;
    }
    for (int i = 0; ok && i < scroll_groups.size(); i++) {
        auto* g = new g_scroll_group;
        g->id = scroll_groups.at(i)->id;
        g->set_speeds(scroll_groups.at(i)->u_speed, scroll_groups.at(i)->v_speed);
        out->scroll_groups.push(g);
        // The group gathers from the new solid, so this has to follow the cloning of the faces.
        g->gather(out);
    }
    // Cleared on success and failure alike, so that no vertex here keeps pointing into the new
    // solid, which may be deleted next.
    for (int i = 0; i < vertices.size(); i++)
        vertices.at(i)->copy = nullptr;
    if (!ok) {
        delete out;
        return nullptr;
    }
    out->compute_bounds();
    return out;
}

// Rooms ---------------------------------------------------------------------------------------------------

g_room* g_solid::find_room_by_id(int id) const
{
    for (int i = 0; i < rooms.size(); i++)
        if (rooms.at(i)->id == id)
            return rooms.at(i);
    return nullptr;
}

// Searches breadth first through portals and answers 1 or -1, so the result must not be tested as
// a boolean. A null room gives -1, and a room is connected to itself whatever its marks.
int g_solid::rooms_connected(g_room* a, g_room* b)
{
    if (!a || !b)
        return -1;
    if (a == b)
        return 1;
    for (int i = 0; i < ordinary_rooms.size(); i++) {
        g_room* r = ordinary_rooms.at(i);
        // Rooms without portals and rooms with renderer_mark set start out as visited, which
        // closes them to the search. A path cannot pass through or end in such a room, but the
        // starting room is queued regardless.
        r->visited_mark = (r->portals.size() > 0 && r->renderer_mark == 0) ? 0 : 1;
    }
    // Every room enters the queue at most once, so a queue of the room count never
    // overflows.
    std::vector<g_room*> queue;
    queue.reserve(static_cast<size_t>(rooms.size()) + 1);
    queue.push_back(a);
    a->visited_mark = 1;
    for (size_t head = 0; head < queue.size(); head++) {
        g_room* r = queue[head];
        for (int i = 0; i < r->portals.size(); i++) {
            g_portal* p = r->portals.at(i);
            g_room* other = p->room_a == r ? p->room_b : p->room_a;
            if (!other || other->visited_mark)
                continue;
            other->visited_mark = 1;
            if (other == b)
                return 1;
            queue.push_back(other);
        }
    }
    return -1;
}

void g_solid::reset_detail_room_stamps()
{
    for (int i = 0; i < detail_rooms.size(); i++)
        detail_rooms.at(i)->frame_stamps[0] = detail_rooms.at(i)->frame_stamps[1] = -1;
}

void g_solid::clear_room_marks()
{
    for (int i = 0; i < rooms.size(); i++)
        rooms.at(i)->renderer_mark = 0;
}

bool g_solid_rebuild_room_trees(g_solid* solid)
{
    bool ok = true;
    // A failure does not stop the loop, so the remaining rooms still get their trees.
    for (int i = 0; i < solid->rooms.size(); i++)
        if (!solid->rooms.at(i)->rebuild_tree())
            ok = false;
    return ok;
}
