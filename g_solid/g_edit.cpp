// Editing a solid for a level editor: the editing state and the texture rule for
// new and changed faces, texture mapping of the selection, face and vertex
// selections and their queries.
#include "g_solid/g_edit.h"
#include "g_solid/g_proc_texture.h"
#include "g_solid/g_internal.h"

#include "qsdk/bmpman/bmpman.h"
#include "qsdk/math/intersect.h"

#include <cmath>
#include <vector>

// The same setting as the procedural textures' fallback file.
const char* const g_edit_default_texture_name = g_proc_texture_fallback_file;
const char* const g_edit_room_span_message = "The triangles cannot span a room!\nYou can hit continue.";

namespace {

// One shared editing state for the whole program: the setters write it, and g_edit_apply_texture
// and the selection mapping methods read it when they run. Changing it does not touch faces that
// are already mapped. A bitmap of -1 means none has been chosen.
struct edit_state {
    int mode = G_EDIT_AXIS;
    int texture = -1;
    int ceiling = -1;
    int floor = -1;
    float scale = 32.0f;
} state;

// Gives the divisors that turn a scaled position into u and v. With scale 32 and a bitmap 64 wide,
// one world unit advances u by 32 / 64 = 0.5, so the bitmap repeats every 2 units.
void texel_size(int bitmap, float* w, float* h)
{
    int iw = 0, ih = 0;
    if (bitmap >= 0)
        bm_get_width_height(bitmap, &iw, &ih);
    // A negative bitmap, or one that reports no size, counts as 16 by 16, so callers can divide by
    // the result without checking it.
    if (iw <= 0 || ih <= 0) {
        iw = 16;
        ih = 16;
    }
    *w = static_cast<float>(iw);
    *h = static_cast<float>(ih);
}

}  // namespace

// Puts the state back to its defaults and loads the default texture, so it belongs before the
// first use of the editing texture.
void g_edit_init()
{
    state.mode = G_EDIT_AXIS;
    int t = bm_load(g_edit_default_texture_name, -1, true);
    // Ceiling and floor get a bitmap of their own here. A later g_edit_set_texture does not change
    // them, so in axis mode level faces keep this one until their own setters are called.
    state.texture = state.ceiling = state.floor = t;
    state.scale = 32.0f;
}

void g_edit_set_texture(int bitmap)
{
    // A negative bitmap is ignored and the current texture stays, so a failed load can be passed
    // in without harm to the state.
    if (bitmap >= 0)
        state.texture = bitmap;
}

void g_edit_set_ceiling_texture(int bitmap)
{
    // Ignoring negatives also means the setter cannot return the ceiling to -1, the value that
    // makes axis mode fall back to the general texture.
    if (bitmap >= 0)
        state.ceiling = bitmap;
}

void g_edit_set_floor_texture(int bitmap)
{
    if (bitmap >= 0)
        state.floor = bitmap;
}

void g_edit_set_mode(int mode)
{
    // The mode is stored unchecked. A value that g_edit_apply_texture does not know makes it leave
    // the face as it is.
    state.mode = mode;
}

void g_edit_set_scale(float scale)
{
    // The factor multiplies u and v directly: doubling it makes the texture appear half as large,
    // and zero collapses every corner mapped afterwards to the same u and v.
    state.scale = scale;
}

int g_edit_get_mode()
{
    return state.mode;
}

int g_edit_get_texture()
{
    return state.texture;
}

float g_edit_get_scale()
{
    return state.scale;
}

// Applies the current mode to one face. The planar and axis modes read the face's plane, so it
// must be up to date with the vertices before the call.
void g_edit_apply_texture(g_face* f)
{
    switch (state.mode) {
    // Corners keep their u and v here, so the new bitmap is laid out by the old mapping.
    case G_EDIT_TEXTURE_ONLY:
        f->attr.bitmap = state.texture;
        break;
    // Projects the corners onto two axes lying in the face's own plane, so a slanted face is not
    // stretched as it can be when mapped along the world axes.
    case G_EDIT_PLANAR: {
        matrix m;
        m.set_from_fvec(f->pl.normal);
        float w, h;
        texel_size(f->attr.bitmap, &w, &h);
        vector origin = f->pl.normal * -f->pl.d;
        g_for_each_corner(f, [&](g_face_vertex* c) {
            vector p = c->vertex->position - origin;
            c->u = p.dot(m.rvec) * state.scale / w;
            c->v = -p.dot(m.uvec) * state.scale / h;
        });
        f->attr.bitmap = state.texture;
        break;
    }
    // Maps by world position along the two axes left when the dominant axis of the normal is
    // dropped. Neighbouring faces with the same dominant axis and the same bitmap therefore line
    // up across their shared edge.
    case G_EDIT_AXIS: {
        int major, a, b;
        f->pl.normal.get_projection_axes(&major, &a, &b);
        int bitmap = state.texture;
        // Axis 1 is y, so the face is mostly level. A normal pointing down takes the ceiling
        // bitmap, any other the floor bitmap; -1 in either keeps the general texture.
        if (major == 1) {
            int t = f->pl.normal.y < 0.0f ? state.ceiling : state.floor;
            if (t >= 0)
                bitmap = t;
        }
        f->attr.bitmap = bitmap;
        float w, h;
        // The size is read after the bitmap has been chosen, since a floor or ceiling bitmap may
        // differ in size from the general one.
        texel_size(bitmap, &w, &h);
        g_for_each_corner(f, [&](g_face_vertex* c) {
            c->u = state.scale / w * c->vertex->position[a];
            c->v = state.scale / h * c->vertex->position[b];
        });
        break;
    }
    default:
        break;
    }
}

// Texture mapping of the selection ------------------------------------------------------------

void g_solid::box_map_selection(const vector& offset, const vector& factors)
{
    // The mapping is measured on a scaled and shifted copy, so this solid's vertices never move;
    // only u and v are written back. If the copy fails, nothing has changed.
    g_solid* moved = copy(false);
    if (!moved)
        return;
    for (int i = 0; i < moved->vertices.size(); i++) {
        vector& p = moved->vertices.at(i)->position;
        // Scaling comes before the offset, so the offset is in final units: x = 2 with factor 3
        // and offset 1 gives 7, not 9.
        p = vector(p.x * factors.x, p.y * factors.y, p.z * factors.z) + offset;
    }
    // Uneven factors tilt the faces, so the copied planes are stale. Without this step the
    // dominant axis below could be picked from the old normal.
    for (g_face* f = moved->faces.first; f; f = g_solid_face_list::next(f))
        f->compute_plane(nullptr);
    // Faces are paired by their index in the two selections, which relies on the copy holding its
    // selection in the same order. The double bound guards against a shorter list.
    for (int i = 0; i < selected_faces.size() && i < moved->selected_faces.size(); i++) {
        g_face* f = selected_faces.at(i);
        g_face* m = moved->selected_faces.at(i);
        if (f->attr.bitmap == -1 || !m)
            continue;
        int major, a, b;
        m->pl.normal.get_projection_axes(&major, &a, &b);
        float w, h;
        texel_size(f->attr.bitmap, &w, &h);
        float su = state.scale / w, sv = state.scale / h;
        // c walks the original face in step with mc on the copy, so both faces must have the same
        // corners in the same order.
        g_face_vertex* c = f->first_corner;
        g_for_each_corner(m, [&](g_face_vertex* mc) {
            const vector& p = mc->vertex->position;
            if (major == 1) {
                // The sign of u flips with the side the face looks to, so the texture is not
                // mirrored between opposite sides. With su = 0.5 and x = 3, u is -1.5 on an upward
                // face and 1.5 on a downward one.
                c->u = m->pl.normal.y > 0.0f ? -su * p.x : su * p.x;
                c->v = sv * p.z;
            } else if (major == 2) {
                c->u = m->pl.normal.z > 0.0f ? -su * p.x : su * p.x;
                c->v = -sv * p.y;
            } else {
                c->u = m->pl.normal.x <= 0.0f ? -su * p.z : su * p.z;
                c->v = -sv * p.y;
            }
            c = c->next;
        });
    }
    delete moved;
}

namespace {

// A vertex position taken from the frame it is given in into world space, then into
// the mapping frame.
vector into_frame(const vector& p, const vector* from_position, const matrix* from_orientation,
                  const vector* frame_position, const matrix* frame_orientation)
{
    // The two halves undo each other's order: rotate then translate to reach world space,
    // translate then rotate to enter the mapping frame. A null pointer skips its step, standing
    // for no offset or no rotation.
    vector w = from_orientation ? p.rotate_by_transpose(*from_orientation) : p;
    if (from_position)
        w += *from_position;
    if (frame_position)
        w -= *frame_position;
    return frame_orientation ? w * *frame_orientation : w;
}

// Toggles the item in the selection, or (not toggling) makes it the only one unless
// it is already selected.
template <class T>
void select_in(g_array<T*>& selection, T* item, bool toggle)
{
    // Clicking an item that is already selected without toggling keeps the whole selection, so a
    // group can be acted on through one of its members.
    int at = selection.find(item);
    if (!toggle) {
        if (at < 0) {
            selection.clear();
            selection.push(item);
        }
        return;
    }
    if (at < 0)
        selection.push(item);
    else
        selection.remove_at(at);
}

}  // namespace

// Drops the depth along the mapping frame's z axis and uses x and y as the texture directions.
// Faces without a bitmap are skipped.
void g_solid::planar_map_selection(const vector* from_position, const matrix* from_orientation,
                                   const vector* frame_position, const matrix* frame_orientation)
{
    for (int i = 0; i < selected_faces.size(); i++) {
        g_face* f = selected_faces.at(i);
        if (f->attr.bitmap == -1)
            continue;
        float w, h;
        texel_size(f->attr.bitmap, &w, &h);
        g_for_each_corner(f, [&](g_face_vertex* c) {
            vector p = into_frame(c->vertex->position, from_position, from_orientation, frame_position,
                                  frame_orientation);
            c->u = state.scale / w * p.x;
            c->v = state.scale / h * p.y;
        });
    }
}

// Wraps the texture around the mapping frame's y axis: u follows the angle in radians and v the
// height. Distance from the axis has no effect on u.
void g_solid::cylinder_map_selection(const vector* from_position, const matrix* from_orientation,
                                     const vector* frame_position, const matrix* frame_orientation, float repeats)
{
    const float two_pi = 6.2831855f;
    for (int i = 0; i < selected_faces.size(); i++) {
        g_face* f = selected_faces.at(i);
        if (f->attr.bitmap == -1)
            continue;
        float w, h;
        texel_size(f->attr.bitmap, &w, &h);
        bool below = false, above = false;
        g_for_each_corner(f, [&](g_face_vertex* c) {
            vector p = into_frame(c->vertex->position, from_position, from_orientation, frame_position,
                                  frame_orientation);
            // The angle jumps from a full turn back to 0 on the half-plane z = 0, x > 0. Only
            // corners with positive x are tested, because crossing z = 0 on the far side is
            // continuous.
            if (p.x > 0.0f) {
                below = below || p.z < 0.0f;
                above = above || p.z >= 0.0f;
            }
        });
        bool seam = below && above;
        g_for_each_corner(f, [&](g_face_vertex* c) {
            vector p = into_frame(c->vertex->position, from_position, from_orientation, frame_position,
                                  frame_orientation);
            float angle = std::atan2(p.z, p.x);
            if (angle < 0.0f)
                angle += two_pi;
            // On a face across the seam, corners just past 0 move up a turn. Angles of 6.1 and 0.2
            // become 6.1 and 6.48, a short step; otherwise the whole texture would be squeezed
            // backwards into that face.
            if (seam && p.z >= 0.0f)
                angle += two_pi;
            c->u = state.scale / w * angle * repeats;
            c->v = state.scale / h * p.y;
        });
    }
}

// Carries the source face's mapping over to the faces here that share its id. Each corner is first
// brought into the source's space by the given origin and orientation.
void g_solid::project_uv_from_face(const g_face* source, const vector& origin, const matrix& orientation)
{
    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f)) {
        if (f->attr.id != source->attr.id)
            continue;
        g_for_each_corner(f, [&](g_face_vertex* c) {
            vector p = (c->vertex->position - origin) * orientation;
            float u, v;
            if (source->contains_point_uv(p, &u, &v)) {
                c->u = u;
                c->v = v;
                // Leaves only the lambda for this corner; the walk goes on with the next one.
                return;
            }
            // The corner lies outside the source, so it takes u and v from the nearest point on
            // the source's outline, interpolated along that edge. A quarter of the way from u = 0
            // to u = 2 gives 0.5.
            float best = 3.4e38f;
            g_for_each_corner(source, [&](g_face_vertex* e) {
                vector q;
                const vector& a = e->vertex->position;
                const vector& b = e->next->vertex->position;
                intersect_closest_point_on_segment(p, a, b, &q);
                float d = (q - p).length();
                if (d < best) {
                    best = d;
                    float len = (b - a).length();
                    // An edge of zero length would divide by zero, so its first corner's values
                    // are used.
                    float t = len > 0.0f ? (q - a).length() / len : 0.0f;
                    c->u = e->u + (e->next->u - e->u) * t;
                    c->v = e->v + (e->next->v - e->v) * t;
                }
            });
        });
    }
}

void g_solid::replace_bitmap_everywhere(int old_bitmap, int new_bitmap)
{
    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f))
        f->replace_bitmap(old_bitmap, new_bitmap);
}

// When several faces share the id, the first in list order decides. An unknown id gives default
// attributes, which the caller cannot tell apart from a real match by the return alone.
g_face_attributes g_solid::attributes_with_id(int id) const
{
    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f))
        if (f->attr.id == id)
            return f->attr;
    return g_face_attributes{};
}

// Selections ---------------------------------------------------------------------------------------

void g_solid::select_face(g_face* f, bool toggle) { select_in(selected_faces, f, toggle); }

void g_solid::select_vertex(g_vertex* v, bool toggle) { select_in(selected_vertices, v, toggle); }

void g_solid::clear_face_selection()
{
    selected_faces.clear();
}

void g_solid::clear_vertex_selection()
{
    selected_vertices.clear();
}

void g_solid::select_all_faces()
{
    selected_faces.clear();
    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f))
        selected_faces.push(f);
}

void g_solid::select_all_vertices()
{
    selected_vertices.clear();
    for (int i = 0; i < vertices.size(); i++)
        selected_vertices.push(vertices.at(i));
}

// Adds to the present selection instead of replacing it, unlike select_all_faces.
void g_solid::select_faces_with_id(int id)
{
    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f))
        if (f->attr.id == id)
            selected_faces.push(f);
}

void g_solid::deselect_faces_with_id(int id)
{
    // Runs from the end so that a removal cannot make the loop step over an entry it has not
    // tested yet.
    for (int i = selected_faces.size() - 1; i >= 0; i--)
        if (selected_faces.at(i)->attr.id == id)
            selected_faces.remove_at(i);
}

void g_solid::select_vertices_of_selected_faces()
{
    selected_vertices.clear();
    // Faces meeting at a vertex each have a corner on it, so push_unique is what keeps the vertex
    // in the selection once.
    for (int i = 0; i < selected_faces.size(); i++)
        g_for_each_corner(selected_faces.at(i), [&](g_face_vertex* c) { selected_vertices.push_unique(c->vertex); });
}

// True only when the vertices of all the face's corners are selected; a single selected one is not
// enough.
bool g_solid::is_face_vertex_selected(const g_face* f) const
{
    bool all = true;
    g_for_each_corner(f, [&](g_face_vertex* c) { all = all && selected_vertices.find(c->vertex) >= 0; });
    return all;
}

// Collects the vertices joined to v by a face edge. Results are added to what out already holds,
// so a caller reusing the array must clear it first.
void g_vertex_neighbours(const g_vertex* v, g_array<g_vertex*>* out)
{
    for (int i = 0; i < v->faces.size(); i++) {
        g_face_vertex* c = v->faces.at(i)->find_corner(v);
        if (!c)
            continue;
        out->push_unique(c->prev->vertex);
        out->push_unique(c->next->vertex);
    }
}

// Numbers each connected island of selected vertices in the vertices' scratch field, where -1
// means unlabelled. The counter carries on from the caller's value: starting at 5, two islands get
// 5 and 6 and leave it at 7.
void g_solid::label_vertex_groups(int* counter)
{
    for (int i = 0; i < vertices.size(); i++)
        vertices.at(i)->scratch = static_cast<uint32_t>(-1);
    for (int i = 0; i < selected_vertices.size(); i++) {
        g_vertex* v = selected_vertices.at(i);
        if (v->scratch != static_cast<uint32_t>(-1))
            continue;
        label_vertex_group(v, (*counter)++);
    }
}

void g_solid::label_vertex_group(g_vertex* v, int number)
{
    // Iterative: a group may hold every vertex of a large solid.
    std::vector<g_vertex*> stack{ v };
    v->scratch = static_cast<uint32_t>(number);
    g_array<g_vertex*> around;
    while (!stack.empty()) {
        g_vertex* x = stack.back();
        stack.pop_back();
        around.clear();
        g_vertex_neighbours(x, &around);
        for (int i = 0; i < around.size(); i++) {
            g_vertex* n = around.at(i);
            // Only selected vertices pass the label on, so two selected areas joined through
            // unselected vertices stay separate groups.
            if (n->scratch == static_cast<uint32_t>(-1) && selected_vertices.find(n) >= 0) {
                // Labelled when pushed, not when popped, so a vertex reached from several
                // neighbours enters the stack once.
                n->scratch = static_cast<uint32_t>(number);
                stack.push_back(n);
            }
        }
    }
}

// Queries --------------------------------------------------------------------------------------------

void g_solid::vertex_orientation(const g_vertex* v, matrix* out) const
{
    vector sum(0, 0, 0);
    for (int i = 0; i < v->faces.size(); i++) {
        const g_face* f = v->faces.at(i);
        float a = f->area();
        // Dividing by the area gives small faces more weight: an area of 0.5 counts double, one of
        // 4 a quarter. A face with no area adds its plain normal, avoiding a division by zero.
        sum += a > 0.0f ? f->pl.normal / a : f->pl.normal;
    }
    sum.normalize_safe();
    out->set_from_fvec(sum);
}

// The sum is not normalized: its length grows with the selected area, and equal faces looking
// opposite ways cancel to zero.
void g_solid::selection_weighted_normal(vector* out) const
{
    out->zero();
    for (int i = 0; i < selected_faces.size(); i++)
        *out += selected_faces.at(i)->pl.normal * selected_faces.at(i)->area();
}

// Needs the labels from label_vertex_groups still in scratch; anything that overwrites that field
// in between breaks the match. The resulting forward axis points against the group's summed
// normals.
void g_solid::group_orientation(int group, matrix* out) const
{
    vector sum(0, 0, 0);
    for (int i = 0; i < selected_faces.size(); i++) {
        const g_face* f = selected_faces.at(i);
        // One corner is enough to place a face when all its vertices are selected, since they are
        // joined by its edges and so share a label.
        if (f->first_corner && f->first_corner->vertex->scratch == static_cast<uint32_t>(group))
            sum += f->pl.normal;
    }
    sum = -sum;
    sum.normalize_safe();
    out->set_from_fvec(sum);
}

void g_solid::size(vector* out) const
{
    vector mn(0, 0, 0), mx(0, 0, 0);
    for (int i = 0; i < vertices.size(); i++)
        box_add_point(&mn, &mx, vertices.at(i)->position);
    *out = mx - mn;
}

// Widens the box passed in, so the caller must set min and max beforehand; with nothing selected
// they come back unchanged. Points are rotated before the position is added, and a null argument
// skips its step.
void g_solid::selected_vertex_bounds(vector* min, vector* max, const vector* position, const matrix* orientation) const
{
    for (int i = 0; i < selected_vertices.size(); i++) {
        vector p = selected_vertices.at(i)->position;
        if (orientation)
            p = p.rotate_by_transpose(*orientation);
        if (position)
            p += *position;
        box_add_point(min, max, p);
    }
}

bool g_solid::has_lightmaps() const
{
    // The lightmap pages are shared, not this solid's own, so its surfaces must be checked as
    // well.
    return faces.count > 0 && g_lightmap_pages.size() > 0 && surfaces.size() > 0;
}
