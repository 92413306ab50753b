// Further views of a level-geometry solid: its rooms textured without lightmaps (the
// see-through faces sorted far to near), the solid lit per vertex by the relevant
// lights, the flat and lightmap debug views of a face list, face and solid outlines,
// and a translucent highlight of one face. Every face becomes gr_vertex records that
// the clipped polygon and line calls draw.
#include "qsdk/gr/directx/gr_direct3d.h"

#include "g_solid/g_render_api.h"
#include "qsdk/gr/gr.h"

#include <algorithm>

namespace {

// The room and lit drawing size their stack arrays by this and skip a face with more corners.
constexpr int MAX_CORNERS = 25;
constexpr int DEBUG_CORNERS = 48;
constexpr int MAX_ROOMS = 255;
constexpr int MAX_SEE_THROUGH = 256;

struct keyed_face {
    float key;
    g_face* face;
};
// Refilled from index 0 by successive calls of render_room_lists; entries at or past its local
// count are leftovers and must not be read.
keyed_face g_listed[MAX_SEE_THROUGH];

// The corner's place in the world: turned by the level's rotation about its origin
// and put at the view position, or moved by the level's offset.
vector placed(const vector& p)
{
    if (g_render_sky_matrix) {
        // The dot products turn the offset from the rotation origin into the matrix's axes, so a
        // corner lying on g_render_sky_origin lands exactly on gr_view_pos.
        vector d = p - g_render_sky_origin;
        const matrix& m = *g_render_sky_matrix;
        return vector(m.rvec.dot(d), m.uvec.dot(d), m.fvec.dot(d)) + gr_view_pos;
    }
    return p + g_render_offset;
}

void room_colour(const g_face* face, int* r, int* g, int* b, int none)
{
    *r = *g = *b = none;
    if (!face->room)
        return;
    // The masks share out the low eight bits of the id: 0, 3 and 6 make red, 1, 4 and 7 green, 2
    // and 5 blue. Id 6 gives green 2 * 43 = 86 and blue 4 * 43 = 172; ids that differ by 256 look
    // alike.
    int id = face->room->id;
    *r = ((id & 73) * 43) & 255;
    *g = ((id & 146) * 43) & 255;
    *b = ((id & 36) * 43) & 255;
    // The products can wrap round to nearly black: id 18 gives green 774 & 255 = 6, so it becomes
    // grey 48, as id 0 does.
    if (*r + *g + *b < 17)
        *r = *g = *b = 48;
}

// Rotates the face's corners into `out` (at most `limit`); answers the count and the
// AND of the codes in *and_codes (255 when the face has more corners than the limit).
int rotate_corners(const g_face* face, gr_vertex* out, gr_vertex** list, int limit, bool place, uint8_t* and_codes)
{
    int n = 0;
    // Starts with all bits set, so a bit survives the AND only when every corner's code has it;
    // draw_room_face takes such a bit as its reason to skip the face.
    uint8_t codes = 255;
    bool too_many = false;
    g_for_each_corner(face, [&](g_face_vertex* c) {
        // The return leaves the lambda for this corner but does not stop the walk; later corners
        // come here too and change nothing.
        if (n == limit) {
            too_many = true;
            return;
        }
        gr_vertex& v = out[n];
        v = gr_vertex{};
        vector p = place ? placed(c->vertex->position) : c->vertex->position;
        codes &= gr_rotate_point(&v, &p);
        v.u = c->u;
        v.v = c->v;
        v.r = v.g = v.b = v.a = 255;
        // The list points into `out`, so both arrays must outlive the draw call, and later edits
        // of out[i] show through list[i].
        list[n++] = &v;
    });
    *and_codes = too_many || n < 3 ? 255 : codes;
    // After an overflow this equals the limit, so the count alone does not reveal it; *and_codes
    // does, and it is also 255 for fewer than three corners.
    return n;
}

void draw_room_face(g_face* face, gr_mode mode)
{
    gr_vertex corners[MAX_CORNERS];
    gr_vertex* list[MAX_CORNERS];
    uint8_t and_codes;
    int n = rotate_corners(face, corners, list, MAX_CORNERS, true, &and_codes);
    // One test covers three cases: corners that share a code, more than 25 corners, and fewer than
    // three.
    if (and_codes != 0)
        return;
    gr_select_bitmaps(face->attr.bitmap, -1);
    gr_direct3d_draw_vertex_polygon(n, list, 1, mode, false, 0.0f);
}

}  // namespace

namespace {

// The room-list drawing of a face list and of the face lists of up to 255 rooms
// (hidden rooms only with the show-hidden switch): opaque faces as they come, then
// the see-through faces far to near.
void render_room_lists(const g_room_face_list& own, const g_array<g_room*>& rooms)
{
    // The two modes differ in the fifth value alone, 4 for opaque and 1 for see-through.
    const gr_mode opaque(1, 1, 2, 3, 4, 3), see_through(1, 1, 2, 3, 1, 3);
    int listed = 0;
    auto walk = [&](const g_room_face_list& faces) {
        for (g_face* f = faces.first; f; f = g_room_face_list::next(f)) {
            if (f->attr.is_hidden() && !g_render_show_hidden)
                continue;
            vector at;
            // Any point of the plane serves the facing test, and this one needs no walk over the
            // corners. Faces turned away are dropped before they can take one of the 256 places.
            f->pl.closest_point_to_origin(&at);
            at += g_render_offset;
            if (!gr_is_point_facing(&f->pl.normal, &at))
                continue;
            if (f->attr.is_see_through()) {
                // A full list drops the face and counts it; opaque faces are still drawn.
                if (listed == MAX_SEE_THROUGH) {
                    gr_direct3d_faces_refused++;
                    continue;
                }
                // Far to near as drawn: the corners where they are placed.
                float sum = 0.0f;
                int n = 0;
                g_for_each_corner(f, [&](g_face_vertex* c) {
                    // The key becomes the mean distance of the corners from the viewer: 10, 20 and
                    // 30 give 20. A face without corners gets 0 and sorts to the end.
                    sum += (placed(c->vertex->position) - gr_view_pos).length();
                    n++;
                });
                g_listed[listed++] = { n ? sum / static_cast<float>(n) : 0.0f, f };
                continue;
            }
            draw_room_face(f, opaque);
        }
    };
    walk(own);
    int taken = 0;
    // The cap counts rooms that are walked, so null and hidden rooms use up none of the 255, and
    // the faces of `own` stand outside it.
    for (int i = 0; i < rooms.size() && taken < MAX_ROOMS; i++) {
        g_room* room = rooms.at(i);
        if (!room || (room->is_hidden() && !g_render_show_hidden))
            continue;
        taken++;
        walk(room->faces);
    }
    // Sorting waits until all rooms are walked, because see-through faces of different rooms can
    // overlap and must follow the opaque ones. The stable sort keeps faces at equal distance in
    // list order.
    std::stable_sort(g_listed, g_listed + listed, [](const keyed_face& a, const keyed_face& b) { return a.key > b.key; });
    for (int i = 0; i < listed; i++)
        draw_room_face(g_listed[i].face, see_through);
}

}  // namespace

// The solid's own faces and its rooms go through the same routine that gr_direct3d_render_room_lit
// feeds with one room and its linked rooms.
void gr_direct3d_render_solid_rooms(g_solid* solid)
{
    if (solid)
        render_room_lists(solid->room_faces, solid->rooms);
}

void gr_direct3d_render_room_lit(g_room* room)
{
    if (room)
        render_room_lists(room->faces, room->linked_rooms);
}

void gr_direct3d_render_solid_vertex_lit(g_solid* solid, int, int, int, int, const vector* position,
                                         const matrix* orientation, uint8_t alpha)
{
    if (!solid)
        return;
    // Without both a position and an orientation the solid is drawn in the current space. The flag
    // remembers whether a pop is due, which keeps the instance stack balanced.
    const bool pushed = position && orientation && gr_push_instance(position, orientation);
    // Must come after the push and before the first g_light_calc_color, which is given vertex
    // positions in the solid's own coordinates.
    g_light_transform_relevant();
    const gr_mode mode = alpha == 255 ? gr_mode(1, 4, 0, 3, 4, 0) : gr_mode(1, 4, 3, 3, 4, 0);
    gr_set_draw_color(255, 255, 255, alpha);
    gr_vertex corners[MAX_CORNERS];
    gr_vertex* list[MAX_CORNERS];
    for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f)) {
        gr_select_bitmaps(f->attr.bitmap, -1);
        int n = 0;
        bool too_many = false;
        g_for_each_corner(f, [&](g_face_vertex* c) {
            if (n == MAX_CORNERS) {
                too_many = true;
                return;
            }
            gr_vertex& v = corners[n];
            v = gr_vertex{};
            gr_rotate_point(&v, &c->vertex->position);
            // Summing the normals of all faces at the vertex lets shading run smoothly over an
            // edge: (1, 0, 0) and (0, 1, 0) give about (0.71, 0.71, 0). It is worked out again for
            // each corner that uses the vertex.
            vector normal(0, 0, 0);
            for (int k = 0; k < c->vertex->faces.size(); k++)
                normal += c->vertex->faces.at(k)->pl.normal;
            normal.normalize_safe();
            g_light_calc_color(&v.r, &v.g, &v.b, true, &c->vertex->position, &normal, -1.0f);  // no scale
            v.a = alpha;
            v.u = c->u;
            v.v = c->v;
            list[n++] = &v;
        });
        // Codes are not gathered here, so a face out of view still reaches the polygon call.
        if (too_many || n < 3)
            continue;
        gr_direct3d_draw_vertex_polygon(n, list, 5, mode, false, 0.0f);
    }
    if (pushed)
        gr_pop_instance();
}

void gr_direct3d_render_faces_flat_debug(g_solid* solid, g_room* room, int count, g_face** faces)
{
    (void)solid;
    if (!faces)
        return;
    gr_select_bitmaps(-1, -1);
    gr_set_draw_color(255, 255, 255, 255);
    const bool rooms = g_render_room_colours != 0;
    const gr_mode mode = rooms ? gr_mode(0, 0, 0, 0, 4, 0) : gr_mode_highlight;
    gr_vertex corners[DEBUG_CORNERS];
    gr_vertex* list[DEBUG_CORNERS];
    for (int i = 0; i < count; i++) {
        uint8_t and_codes;
        int n = rotate_corners(faces[i], corners, list, DEBUG_CORNERS, false, &and_codes);
        if (n < 3 || n > DEBUG_CORNERS)
            continue;
        // A face without a room stays white, since room_colour then hands back its last argument.
        int r = 255, g = 255, b = 255;
        if (rooms)
            room_colour(faces[i], &r, &g, &b, 255);
        for (int k = 0; k < n; k++) {
            corners[k].r = static_cast<uint8_t>(r);
            corners[k].g = static_cast<uint8_t>(g);
            corners[k].b = static_cast<uint8_t>(b);
            corners[k].a = rooms ? 255 : 63;
        }
        // The polygon call gets copies, so whatever it does to its vertices cannot reach the
        // corners that the outline below still needs.
        gr_vertex copies[DEBUG_CORNERS];
        gr_vertex* copy_list[DEBUG_CORNERS];
        for (int k = 0; k < n; k++) {
            copies[k] = corners[k];
            copy_list[k] = &copies[k];
        }
        gr_direct3d_draw_vertex_polygon(n, copy_list, 12, mode, false, 0.0f);
        // Black edges mark the selected room; a null room gets white edges even when nothing is
        // selected.
        const int shade = room && room == g_render_selected_room ? 0 : 255;
        gr_set_draw_color(shade, shade, shade, 255);
        for (int k = 0; k < n; k++) {
            // Joins a corner to the one before it; adding n lets k = 0 reach n - 1 instead of -1.
            // Four corners give 0-3, 1-0, 2-1 and 3-2. Each corner ends two lines, hence fresh
            // copies.
            gr_vertex a = corners[k], b2 = corners[(k + n - 1) % n];
            gr_direct3d_draw_line_vertices(&a, &b2, mode);
        }
        gr_set_draw_color(255, 255, 255, 255);
    }
}

void gr_direct3d_render_faces_lightmap_debug(g_solid* solid, g_room* room, int count, g_face** faces)
{
    (void)room;
    if (!solid || !faces)
        return;
    const gr_mode mode(1, 1, 2, 0, 4, 0);
    gr_vertex corners[DEBUG_CORNERS];
    gr_vertex* list[DEBUG_CORNERS];
    for (int i = 0; i < count; i++) {
        g_face* f = faces[i];
        int bitmap = f->attr.bitmap;
        bool lightmap = !g_render_no_lightmaps;
        if (lightmap) {
            int index = f->attr.lightmap_surface;
            // A face whose index, surface or page is missing has no lightmap to show and is left
            // out; with lightmaps off it would be drawn with its own bitmap.
            if (index < 0 || index >= solid->surfaces.size() || !solid->surfaces.at(index) ||
                !solid->surfaces.at(index)->page)
                continue;
            bitmap = solid->surfaces.at(index)->page->bitmap;
        }
        uint8_t and_codes;
        int n = rotate_corners(f, corners, list, DEBUG_CORNERS, false, &and_codes);
        if (n < 3 || and_codes == 255)
            continue;
        if (lightmap) {
            int k = 0;
            // Replaces the texture coordinates by the lightmap's. This relies on the walk visiting
            // corners in the order rotate_corners saw them.
            g_for_each_corner(f, [&](g_face_vertex* c) {
                if (k < n) {
                    corners[k].u = c->lightmap_u;
                    corners[k].v = c->lightmap_v;
                }
                k++;
            });
        }
        gr_select_bitmaps(bitmap, -1);
        gr_direct3d_draw_vertex_polygon(n, list, 1, mode, false, 0.0f);
    }
}

void gr_direct3d_render_faces_debug(g_solid* solid, g_room* room, int count, g_face** faces)
{
    // The flat view wins when switches from both groups are set; with none set nothing is drawn.
    if (g_render_untextured || g_render_room_colours)
        gr_direct3d_render_faces_flat_debug(solid, room, count, faces);
    else if (g_render_no_lightmaps || g_render_lightmaps_only)
        gr_direct3d_render_faces_lightmap_debug(solid, room, count, faces);
}

int gr_direct3d_draw_face_outline(g_solid* solid, g_face* face)
{
    (void)solid;
    if (!face)
        return 0;
    gr_vertex corners[MAX_CORNERS];
    gr_vertex* list[MAX_CORNERS];
    uint8_t and_codes;
    int n = rotate_corners(face, corners, list, MAX_CORNERS, false, &and_codes);
    // The modulo closes the loop by joining the last corner to the first. A lone corner draws no
    // line but is still counted in the result.
    for (int k = 0; k < n && n >= 2; k++) {
        gr_vertex a = corners[k], b = corners[(k + 1) % n];
        gr_direct3d_draw_line_vertices(&a, &b, gr_mode_line);
    }
    return n;
}

void gr_direct3d_draw_solid_outlines(g_solid* solid)
{
    if (!solid)
        return;
    // An edge that two faces share is drawn twice, once from either face.
    for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f))
        gr_direct3d_draw_face_outline(solid, f);
}

uint8_t gr_direct3d_draw_face_highlight(g_face* face)
{
    if (!face)
        return 0;
    gr_vertex corners[DEBUG_CORNERS];
    gr_vertex* list[DEBUG_CORNERS];
    uint8_t and_codes;
    int n = rotate_corners(face, corners, list, DEBUG_CORNERS, false, &and_codes);
    // Tests for 255 rather than nonzero, so a face out of view is passed on and the polygon call's
    // own answer decides the result.
    if (n < 3 || and_codes == 255)
        return 0;
    for (int k = 0; k < n; k++) {
        corners[k].r = 63;
        corners[k].g = 255;
        corners[k].b = 0;
        corners[k].a = 63;
    }
    return gr_direct3d_draw_vertex_polygon(n, list, 12, gr_mode(0, 0, 0, 3, 1, 0), false, 0.0f) ? 1 : 0;
}

// The front end's entries ----------------------------------------------------------------

void gr_render_solid_lit(g_room* room)
{
    // The entries from here on do nothing unless this renderer is active, and they drop any count
    // or flag the inner call returns.
    if (gr_direct3d_active())
        gr_direct3d_render_room_lit(room);
}

void gr_draw_solid_outlines(g_solid* solid)
{
    if (gr_direct3d_active())
        gr_direct3d_draw_solid_outlines(solid);
}

void gr_draw_face_outline(g_solid* solid, g_face* face)
{
    if (gr_direct3d_active())
        gr_direct3d_draw_face_outline(solid, face);
}

void gr_draw_face_highlight(g_face* face)
{
    if (gr_direct3d_active())
        gr_direct3d_draw_face_highlight(face);
}
