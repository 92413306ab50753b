// Face-by-face drawing of the level geometry's solids, as the editor and tools see
// them: a whole solid (lightmaps, decals, dynamic light splats, procedural textures
// and relighting), a list of faces in the current colour, and a solid whose facing
// faces are sorted into an opaque and a see-through list. The game's compiled rooms
// go through the room renderer instead.
//
// Each vertex of a solid is rotated and clip-coded once per call: the solid's draw
// counter goes up by one per call and a vertex whose stamp is older takes it.
#include "qsdk/gr/directx/gr_direct3d.h"

#include "g_solid/g_render_api.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/gr.h"
#include "qsdk/math/box.h"
#include "qsdk/os/byte_order.h"

#include <algorithm>
#include <cmath>

// Grows when a face is dropped for having too many corners or because a draw list is full. A face
// with fewer than three corners, or one that lies outside the view, is skipped without being
// counted.
int32_t gr_direct3d_faces_refused = 0;

namespace {

// Size of the corner arrays in gr_direct3d_render_face and of the outline's ring, and the limit
// that gr_direct3d_render_faces passes on, so a face must pass this test before its corners are
// stored.
constexpr int FLAT_CORNERS = 25;
// Holds for a lightmapped face both before and after clipping. A clip plane can add a corner, so
// clip_lit tests the count again on the clipped polygon.
constexpr int LIT_CORNERS = 48;
constexpr int MAX_DECALS = 16;
constexpr int MAX_LIGHTS = 4;
// One texture pair, one lightmap pair, 16 decals and 4 lights give 22 coordinate pairs per corner,
// the second dimension of lit_polygon's tables.
constexpr int MAX_PAIRS = 2 + MAX_DECALS + MAX_LIGHTS;
// Set on a face once it has been drawn. gr_direct3d_render_faces takes it off its whole list
// before returning, while gr_direct3d_render_solid leaves it on.
constexpr uint32_t DRAWN = G_FACE_DRAWN_MARK;

// Bitmap handles for faces that have no bitmap of their own, one per entry point. A negative value
// means not loaded yet.
int32_t g_placeholder_faces = -1;
int32_t g_placeholder_solid = -1;

int placeholder(int32_t* handle)
{
    // The load runs on first use and its handle is kept. If the load leaves the handle negative,
    // the next face without a bitmap tries again.
    if (*handle < 0)
        *handle = bm_load("blahblah.tga", -1, true);
    return *handle;
}

// Projects the face's corners (once per call) and answers the OR of their codes in
// *or_codes and the AND as the result; a face of more than `limit` corners answers
// 255 (not drawn).
uint8_t project_corners(g_solid* solid, g_face* face, uint8_t* or_codes, int limit)
{
    // Callers test the result against zero alone. A nonzero AND means that all corners lie outside
    // one same plane, and 255 for a refused face takes the same path, so both are skipped by one
    // test.
    uint8_t and_codes = 255;
    int n = gr_direct3d_project_face(solid, face, &and_codes, or_codes);
    if (n < 3 || n > limit) {
        if (n > limit)
            gr_direct3d_faces_refused++;
        return 255;
    }
    return and_codes;
}

bool make_room(int vertices, int indices)
{
    // A new batch is begun when none is pending, when the pending one isn't a triangle list, or
    // when the face would overrun either buffer. The vertex count already includes the pending
    // batch, whereas its indices are counted apart, which is why batch_indices is added for the
    // index test.
    if (!gr_direct3d_batch_pending || gr_direct3d_batch_type != D3DPT_TRIANGLELIST ||
        gr_direct3d_vertices_used + vertices > GR_D3D_MAX_VERTICES ||
        gr_direct3d_indices_used + gr_direct3d_batch_indices + indices > GR_D3D_MAX_INDICES)
        gr_direct3d_batch_begin(D3DPT_TRIANGLELIST, 3);
    // Tested again because beginning a batch may leave none pending, and because a request larger
    // than a whole buffer doesn't fit a fresh one either. On false the caller must write nothing.
    return gr_direct3d_batch_pending && gr_direct3d_vertices_used + vertices <= GR_D3D_MAX_VERTICES &&
           gr_direct3d_indices_used + gr_direct3d_batch_indices + indices <= GR_D3D_MAX_INDICES;
}

uint8_t* next_vertex(int i)
{
    // The locked pointer stands at the batch's first vertex, not at the start of the buffer. With
    // the batch begun at 100 and 106 vertices used, i = 2 lands 8 vertices past the pointer. The
    // used count must not move until all corners of the face are written.
    return gr_direct3d_locked_vertices +
           static_cast<size_t>(gr_direct3d_vertices_used - gr_direct3d_batch_first_vertex + i) * D3D8_VERTEX_SIZE;
}

uint32_t colour_word()
{
    // Packed with alpha in the top byte, then red, green and blue. The grey 127, 127, 127 with
    // alpha 63 becomes 0x3F7F7F7F.
    const color& c = gr_display.color;
    return static_cast<uint32_t>(c.a) << 24 | static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 |
           static_cast<uint32_t>(c.b);
}

// A corner ready for the vertex buffer: pixel position, depth value, reciprocal of the view depth,
// and the fog factor moved into the top byte of its word.
struct screen_point {
    float x, y, z, rhw;
    uint32_t fog;
};

screen_point project_view(const vector& p)
{
    // Divides by the view depth, so a corner at depth zero must not get here. The callers run
    // their clip step first whenever a corner has a clip code.
    float w = 1.0f / p.z;
    // A point at x = 2 and depth 4 has w = 0.25, so it lands half of gr_proj_scale_x to the side
    // of the centre. The depth value comes from both z and w, and fog from the distance along the
    // view axis.
    return { w * p.x * gr_proj_scale_x + gr_proj_centre_x, w * p.y * gr_proj_scale_y + gr_proj_centre_y,
             gr_direct3d_depth_from_w2(p.z, w), w, static_cast<uint32_t>(gr_direct3d_fog_factor(p.z)) << 24 };
}

// A dynamic light's splat on a face.
struct light_splat {
    // The centre is the light's foot on the face's plane, in the space of the solid's own
    // vertices. The size is the width that one whole glow bitmap covers there, and the corner
    // coordinates are divided by it.
    vector centre;
    float size;
    uint32_t diffuse;
};

int channel(float t, float c)
{
    float v = t * 255.0f * c;
    // Written as a negated test so that a NaN gives 0 too and doesn't reach the cast. Values from
    // 255 up are held at 255 and the rest is cut down: t = 0.5 with c = 1 gives 127.
    if (!(v > 0.0f))
        return 0;
    return v >= 255.0f ? 255 : static_cast<int>(v);
}

int gather_lights(g_face* face, matrix* axes, light_splat* out)
{
    // Builds two axes lying in the face's plane from its normal. The caller projects the corners
    // on them for the splat coordinates, so they are filled even when no light is kept.
    axes->set_from_fvec(face->pl.normal);
    int kept = 0;
    int count = g_light_num_relevant();
    // Lights are taken in list order until MAX_LIGHTS are kept. Later ones are left out even if
    // they are nearer or brighter.
    for (int i = 0; i < count && kept < MAX_LIGHTS; i++) {
        vector pos;
        float radius, r, g, b;
        uint8_t dynamic = 0;
        g_light_get_relevant(i, &pos, nullptr, &radius, &r, &g, &b, &dynamic);
        // The radius is a divisor below, so a zero, negative or NaN radius has to be turned away
        // here.
        if (!dynamic || !(radius > 0.0f))
            continue;
        // The distance is signed, and a light behind the face counts as well as one in front as
        // long as its sphere reaches the plane.
        float d = face->pl.distance(pos);
        if (!(d >= -radius && d < radius))
            continue;
        float ad = std::fabs(d);
        light_splat& s = out[kept++];
        // Stepping back along the normal by the signed distance puts the centre on the plane from
        // either side. This needs a normal of unit length.
        s.centre = pos - face->pl.normal * d;
        // The splat shrinks along a quarter cosine as the light moves off the plane. With radius
        // 10 it is 20 wide at distance 0 and about 14.1 at distance 5.
        s.size = 2.0f * radius * std::cos(ad * 1.5707964f / radius);
        // Brightness falls in a straight line with the distance from the plane, for example to 0.5
        // at half the radius. The spread within the plane comes from the glow bitmap instead.
        float t = std::clamp(1.0f - ad / radius, 0.0f, 1.0f);
        s.diffuse = 0xFF000000u | static_cast<uint32_t>(channel(t, r)) << 16 |
                    static_cast<uint32_t>(channel(t, g)) << 8 | static_cast<uint32_t>(channel(t, b));
    }
    return kept;
}

// The corners of a lightmapped face after clipping: view position and every pair.
struct lit_polygon {
    // Corners in use. While clip_lit is filling a polygon, -1 here means that no group of pairs
    // has been stored yet.
    int count = 0;
    vector position[LIT_CORNERS];
    float u[LIT_CORNERS][MAX_PAIRS];
    float v[LIT_CORNERS][MAX_PAIRS];
};

// Output of clip_lit, overwritten by the next clipped face, so it is good for the passes of one
// face at most.
lit_polygon g_lit;
// Filled anew for each face that has decals. The pointers belong to the decal code and are used
// within the one call.
g_decal_poly* g_face_decals[MAX_DECALS];
g_decal_poly* g_other_decals[MAX_DECALS];

// Clips the corners carrying `pairs` coordinate pairs. The clipper carries at most
// GR_VERTEX_MULTI_PAIRS pairs, so larger sets go through it in groups: the clipped
// positions depend on the positions alone, so every group gives the same polygon.
bool clip_lit(const lit_polygon& in, const uint8_t* codes, int pairs, lit_polygon* out)
{
    // Static work space shared by all calls, so this must not be entered again while a call is
    // running. Both lists have the larger clip size because clipping can add corners.
    static gr_vertex_multi corners[LIT_CORNERS];
    static gr_vertex_multi* list_a[gr_clip_list_size(LIT_CORNERS)];
    static gr_vertex_multi* list_b[gr_clip_list_size(LIT_CORNERS)];
    out->count = -1;
    // Each round clips the same corners with the next group of pairs. With 22 pairs and a group
    // limit of 8, say, the rounds would carry 8, 8 and 6.
    for (int first = 0; first < pairs; first += GR_VERTEX_MULTI_PAIRS) {
        int group = std::min(GR_VERTEX_MULTI_PAIRS, pairs - first);
        // Each group takes its new corners from the pool afresh. This is possible because the
        // previous group's results were copied into the output before its corners were given back.
        gr_direct3d_clip_reset_large_pool();
        // Starting values that leave the first OR and the first AND unchanged.
        gr_clip_codes cc{ 0, 255 };
        for (int k = 0; k < in.count; k++) {
            gr_vertex_multi& c = corners[k];
            // Clearing the whole record also clears the temporary flag, so the freeing loop below
            // can't mistake one of these static corners for a pool corner.
            c = gr_vertex_multi{};
            c.position = in.position[k];
            c.codes = codes[k];
            c.pair_count = group;
            for (int j = 0; j < group; j++) {
                c.u[j] = in.u[k][first + j];
                c.v[j] = in.v[k][first + j];
            }
            c.r = c.g = c.b = c.a = 255;
            list_a[k] = &c;
            cc.or_codes |= c.codes;
            cc.and_codes &= c.codes;
        }
        int n = in.count;
        // The result may stand in either list, so it is read through the returned pointer. n and
        // the codes are updated by the clip.
        gr_vertex_multi** poly = gr_direct3d_clip_polygon_large(list_a, list_b, &n, &cc, 0);
        // The polygon needs three corners, must not lie wholly outside a plane, must fit the
        // tables and must have as many corners as the earlier groups gave. A differing count would
        // pair coordinates with the wrong positions.
        bool ok = n >= 3 && cc.and_codes == 0 && n <= LIT_CORNERS && (out->count < 0 || out->count == n);
        if (ok) {
            for (int k = 0; k < n; k++) {
                out->position[k] = poly[k]->position;
                for (int j = 0; j < group; j++) {
                    out->u[k][first + j] = poly[k]->u[j];
                    out->v[k][first + j] = poly[k]->v[j];
                }
            }
            out->count = n;
        }
        // Runs before the failure return, so a rejected polygon of normal size gives its new
        // corners back too.
        for (int k = 0; k < n && n <= LIT_CORNERS; k++)
            if (poly[k]->flags & GR_VERTEX_TEMPORARY)
                gr_direct3d_clip_free_large(poly[k]);
        if (!ok)
            return false;
    }
    return out->count >= 3;
}

// The place of one face in the shared buffers, in vertices and 16-bit indices, not bytes. All
// passes of the face use the same range, which lets them share one set of indices.
struct face_range {
    int first_vertex, first_index, n;
};

// Writes the polygon's vertices with stage 0 from pair `stage0` and stage 1 from
// pair `stage1` (-1: stage 0's again), and the fan's indices on the first pass.
bool write_pass(const lit_polygon& p, const face_range& r, int stage0, int stage1, uint32_t diffuse, bool indices)
{
    // A range at vertex 0 restarts the buffers and one further on appends. Later passes rewrite
    // vertices that an earlier draw may still be reading, so neither promise holds for them and
    // they lock with no flags.
    uint32_t flags = r.first_vertex == 0 ? gr_direct3d_lock_flags_restart : gr_direct3d_lock_flags_append;
    if (!indices)
        flags = 0;
    uint8_t* vb = nullptr;
    if (FAILED(gr_direct3d_vertex_buffer->Lock(static_cast<uint32_t>(r.first_vertex) * D3D8_VERTEX_SIZE,
                                               static_cast<uint32_t>(r.n) * D3D8_VERTEX_SIZE, &vb, flags)))
        return false;
    for (int k = 0; k < r.n; k++) {
        screen_point s = project_view(p.position[k]);
        int s1 = stage1 < 0 ? stage0 : stage1;
        // The reciprocal depth is scaled here, on top of what project_view returns. Colour and fog
        // are the same for both texture stages, and only the coordinate pairs differ.
        gr_direct3d_write_vertex(vb + static_cast<size_t>(k) * D3D8_VERTEX_SIZE, s.x, s.y, s.z,
                                 s.rhw * gr_direct3d_rhw_scale, diffuse, s.fog, p.u[k][stage0], p.v[k][stage0],
                                 p.u[k][s1], p.v[k][s1]);
    }
    gr_direct3d_vertex_buffer->Unlock();
    if (indices) {
        uint8_t* ib = nullptr;
        // A fan of n corners has n - 2 triangles, so five corners need 9 indices.
        int m = 3 * (r.n - 2);
        if (FAILED(gr_direct3d_index_buffer->Lock(static_cast<uint32_t>(r.first_index) * 2,
                                                  static_cast<uint32_t>(m) * 2, &ib, flags)))
            return false;
        // The indices are absolute vertex numbers in the shared buffer. For first_vertex 10 and
        // four corners they are 10, 11, 12 and 10, 12, 13, six bytes per triangle.
        for (int k = 1; k + 1 < r.n; k++) {
            le_put_u16(ib + static_cast<size_t>(k - 1) * 6, static_cast<uint16_t>(r.first_vertex));
            le_put_u16(ib + static_cast<size_t>(k - 1) * 6 + 2, static_cast<uint16_t>(r.first_vertex + k));
            le_put_u16(ib + static_cast<size_t>(k - 1) * 6 + 4, static_cast<uint16_t>(r.first_vertex + k + 1));
        }
        gr_direct3d_index_buffer->Unlock();
    }
    return true;
}

void draw_range(const face_range& r)
{
    // Takes n - 2 triangles, so n must be at least 3. Both the corner test and the clip test
    // ensure that before a range is made.
    gr_direct3d_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, static_cast<uint32_t>(r.first_vertex),
                                             static_cast<uint32_t>(r.n), static_cast<uint32_t>(r.first_index),
                                             static_cast<uint32_t>(r.n - 2));
}

// A surface whose state asks for any work (the dynamic overlay, a relight, an upload)
// has it done before its face is drawn, its box placed with the solid.
void relight_if_asked(g_solid* solid, g_face* face, const vector* position, const matrix* orientation)
{
    // A negative number means the face has no lightmap surface, and the upper test keeps a number
    // from outside the solid's list away from the lookup.
    int index = face->attr.lightmap_surface;
    if (index < 0 || index >= solid->surfaces.size())
        return;
    g_lightmap_surface* surface = solid->surfaces.at(index);
    if (!surface || surface->state == 0)
        return;
    // The stored box is in the solid's own space. It is replaced by the placed box just for the
    // relight and put back afterwards, as otherwise the next relight would place an already placed
    // box.
    vector min = surface->box_min, max = surface->box_max;
    if (position && orientation)
        box_transform(*orientation, *position, min, max, &surface->box_min, &surface->box_max);
    // Comes before the face is drawn, so that the draw uses the renewed lightmap.
    g_lightmap_relight_timed(solid, surface);
    surface->box_min = min;
    surface->box_max = max;
}

void draw_listed(g_solid* solid, g_face* face, const vector* position, const matrix* orientation, bool outline)
{
    // See-through faces are left out because gr_direct3d_render_solid has relit them just before
    // calling this.
    if (!face->attr.is_see_through())
        relight_if_asked(solid, face, position, orientation);
    gr_direct3d_render_solid_face(solid, face, outline);
    // The mark is made whether or not the face was drawn, since the result of the draw isn't
    // looked at.
    if (face->attr.flags & G_FACE_PROCEDURAL)
        g_proc_texture_mark_used(face->attr.bitmap);
}

// Capacity of the two lists below. The see-through list serves both solid renderers, so one of
// them must not run inside the other.
constexpr int LIST_SIZE = 16384;
g_face* g_see_through[LIST_SIZE];
g_face* g_opaque[LIST_SIZE];

}  // namespace

int gr_direct3d_project_face(g_solid* solid, g_face* face, uint8_t* and_codes, uint8_t* or_codes)
{
    // A face without corners leaves these as they are, which gives AND 255 and OR 0.
    uint8_t all = 255, any = 0;
    int n = 0;
    g_for_each_corner(face, [&](g_face_vertex* c) {
        g_vertex* v = c->vertex;
        // Corners shared between faces are rotated for the first face that meets them. The caller
        // has to raise draw_count first, as otherwise the positions of an earlier view would be
        // reused.
        if (v->view_stamp < solid->draw_count) {
            v->view_stamp = solid->draw_count;
            gr_vertex out{};
            v->clip_codes = gr_rotate_point(&out, &v->position);
            v->view_position = out.position;
        }
        // Corner codes 1, 1 and 3 give AND 1, so the face is wholly outside a plane. Codes 1, 2
        // and 0 give AND 0 and OR 3, so it may be partly visible and needs clipping.
        all &= v->clip_codes;
        any |= v->clip_codes;
        n++;
    });
    *and_codes = all;
    *or_codes = any;
    return n;
}

bool gr_direct3d_render_face(g_solid* solid, g_face* face, gr_mode mode, int bitmap, uint8_t codes)
{
    (void)solid;
    static gr_vertex corners[FLAT_CORNERS];
    static gr_vertex* list_a[gr_clip_list_size(FLAT_CORNERS)];
    static gr_vertex* list_b[gr_clip_list_size(FLAT_CORNERS)];
    if (!gr_direct3d_up)
        return false;
    // The corners are read as gr_direct3d_project_face left them, so it must have run for this
    // face under the current draw count. The codes argument is the OR it answered.
    int n = 0;
    bool too_many = false;
    g_for_each_corner(face, [&](g_face_vertex* c) {
        // The return leaves just this one corner's call, so the flag carries the refusal out of
        // the walk.
        if (n == FLAT_CORNERS) {
            too_many = true;
            return;
        }
        gr_vertex& g = corners[n];
        g = gr_vertex{};
        g.position = c->vertex->view_position;
        g.codes = c->vertex->clip_codes;
        g.u = c->u;
        g.v = c->v;
        g.r = g.g = g.b = g.a = 255;
        list_a[n++] = &g;
    });
    if (too_many || n < 3)
        return false;
    gr_vertex** poly = list_a;
    bool clipped = false;
    // With an OR of zero all corners are inside and the polygon goes through as it is.
    if (codes != 0) {
        gr_direct3d_clip_reset_small_pool();
        gr_clip_codes cc{ 0, 255 };
        for (int k = 0; k < n; k++) {
            cc.or_codes |= list_a[k]->codes;
            cc.and_codes &= list_a[k]->codes;
        }
        poly = gr_direct3d_clip_polygon(list_a, list_b, &n, &cc, GR_CLIP_UV);
        clipped = true;
        // Nothing is left to draw, but the clip may have taken pool corners on the way, and they
        // go back before leaving.
        if (n < 3 || cc.and_codes != 0) {
            for (int k = 0; k < n; k++)
                if (poly[k]->flags & GR_VERTEX_TEMPORARY)
                    gr_direct3d_clip_free_small(poly[k]);
            return false;
        }
    }
    gr_direct3d_set_mode(mode);
    float us = 1.0f, vs = 1.0f;
    // Binding also answers the scale from a 0..1 coordinate to the part of the texture that the
    // bitmap fills, so it comes before the vertices are written.
    gr_direct3d_bind_texture(0, bitmap, 0, &us, &vs, true);
    bool drawn = make_room(n, 3 * (n - 2));
    if (drawn) {
        uint32_t diffuse = colour_word();
        // The colour comes from the current draw colour, not from the 255s put into the corners.
        // Both stages get the same coordinates.
        for (int k = 0; k < n; k++) {
            screen_point s = project_view(poly[k]->position);
            gr_direct3d_write_vertex(next_vertex(k), s.x, s.y, s.z, s.rhw, diffuse, s.fog, poly[k]->u * us,
                                     poly[k]->v * vs, poly[k]->u * us, poly[k]->v * vs);
        }
        // Must follow the vertex loop, since next_vertex counts from the number of vertices used
        // before this face.
        gr_direct3d_add_fan_indices(n);
    }
    // Done when no room was found as well, so a face that isn't drawn holds on to no pool corners.
    if (clipped)
        for (int k = 0; k < n; k++)
            if (poly[k]->flags & GR_VERTEX_TEMPORARY)
                gr_direct3d_clip_free_small(poly[k]);
    return drawn;
}

bool gr_direct3d_render_lightmapped_face(g_solid* solid, g_face* face, gr_mode mode, int bitmap, int lightmap,
                                         uint8_t codes)
{
    // Works in the editor alone and refuses portal faces. The false result tells the caller that
    // nothing was drawn.
    if (!gr_direct3d_up || !g_editor_mode || face->attr.is_portal())
        return false;
    if (!gr_direct3d_multitexture)
        mode = gr_mode_tiled_alpha_zbuffered;
    int n = face->corner_count();
    if (n < 3 || n > LIT_CORNERS) {
        if (n > LIT_CORNERS)
            gr_direct3d_faces_refused++;
        return false;
    }
    // The passes below write at the used counts directly, so a batch still being filled there has
    // to be drawn first.
    gr_direct3d_batch_flush();

    int decals = 0, others = 0;
    if (face->attr.flags & (G_FACE_HAS_DECALS | G_FACE_HAS_FACE_DECALS)) {
        // The counts go in as the room in each list and come back as the number found. The clamp
        // below keeps the answer within the array.
        decals = MAX_DECALS;
        others = MAX_DECALS;
        g_decal_get_face_polys(face, solid, g_face_decals, &decals, g_other_decals, &others);
        decals = std::clamp(decals, 0, MAX_DECALS);
        if (!(face->attr.flags & G_FACE_HAS_FACE_DECALS))
            decals = 0;
    }
    matrix axes;
    light_splat lights[MAX_LIGHTS];
    // Lights are looked up only for a face flagged for them. Without the flag the count is 0 and
    // the axes stay unused.
    int light_count = (face->attr.flags & G_FACE_DYNAMIC_LIGHT) ? gather_lights(face, &axes, lights) : 0;

    // Corners with every coordinate pair: 0 texture, 1 lightmap, then the decals', then
    // the lights'.
    static lit_polygon corners;
    static uint8_t corner_codes[LIT_CORNERS];
    // A face decal piece holds coordinates for the face's first corners only.
    if (n > G_DECAL_POLY_CORNERS)
        decals = 0;
    // With 3 decals and 2 lights there are 7 pairs: decal d is at 2 + d and light l at 5 + l. The
    // passes below repeat this sum to find their pair.
    int pairs = 2 + decals + light_count;
    int k = 0;
    g_for_each_corner(face, [&](g_face_vertex* c) {
        if (k >= LIT_CORNERS)
            return;
        corners.position[k] = c->vertex->view_position;
        corner_codes[k] = c->vertex->clip_codes;
        corners.u[k][0] = c->u;
        corners.v[k][0] = c->v;
        corners.u[k][1] = c->lightmap_u;
        corners.v[k][1] = c->lightmap_v;
        for (int d = 0; d < decals; d++) {
            corners.u[k][2 + d] = g_face_decals[d]->face_uv[k][0];
            corners.v[k][2 + d] = g_face_decals[d]->face_uv[k][1];
        }
        for (int l = 0; l < light_count; l++) {
            // Measured on the solid's own positions, not the view positions, to match the light's
            // centre. The centre maps to 0.5 and a corner half the size away along an axis maps to
            // 0 or 1: with size 20, 10 units along rvec give u = 1.
            vector rel = c->vertex->position - lights[l].centre;
            corners.u[k][2 + decals + l] = rel.dot(axes.rvec) / lights[l].size + 0.5f;
            corners.v[k][2 + decals + l] = rel.dot(axes.uvec) / lights[l].size + 0.5f;
        }
        k++;
    });
    corners.count = k;
    const lit_polygon* poly = &corners;
    if (codes != 0) {
        // Leaving here needs no undoing, since the buffers aren't locked and batching isn't
        // suspended yet.
        if (!clip_lit(corners, corner_codes, pairs, &g_lit))
            return false;
        poly = &g_lit;
    }
    face_range r{ gr_direct3d_vertices_used, gr_direct3d_indices_used, poly->count };
    int m = 3 * (r.n - 2);
    // When the face doesn't fit behind what is used, both buffers go back to the start together,
    // because write_pass chooses the restart flags for both from the vertex number alone.
    if (r.first_vertex + r.n > GR_D3D_MAX_VERTICES || r.first_index + m > GR_D3D_MAX_INDICES) {
        gr_direct3d_vertices_used = gr_direct3d_indices_used = 0;
        r.first_vertex = r.first_index = 0;
    }
    // Stays set through all passes and is cleared at the single exit below.
    gr_direct3d_batch_suspended = 1;
    gr_direct3d_set_bitmaps_and_mode(mode, bitmap, lightmap);
    // The one pass that writes indices. The decal and light passes rewrite the vertices in place
    // and draw with the same indices.
    bool ok = write_pass(*poly, r, 0, 1, 0xFFFFFFFFu, true);
    if (ok) {
        draw_range(r);
        if (face->attr.flags & G_FACE_HAS_FACE_DECALS) {
            // The decals lie on the same polygon as the face, so they are biased in depth to show
            // over it. The break inside the loop still reaches the reset.
            gr_set_depth_bias(16);
            for (int d = 0; d < decals; d++) {
                const g_decal* decal = g_face_decals[d]->decal;
                if (!decal)
                    continue;
                // The first matching bit wins, in the order 0x20, 0x40, 0x80, and a decal with
                // none of them gets the last mode. A decal with 0x60 is drawn as 0x20.
                uint32_t f = decal->flags;
                gr_mode word = (f & 0x20) ? gr_mode(2, 1, 2, 3, 1, 0)
                               : (f & 0x40) ? gr_mode(8, 1, 3, 3, 1, 0)
                               : (f & 0x80) ? gr_mode(9, 1, 3, 3, 1, 0)
                                            : gr_mode(6, 1, 3, 3, 1, 0);
                gr_direct3d_set_bitmaps_and_mode(word, decal->bitmap, lightmap);
                // White with the decal's alpha. Stage 1 keeps the lightmap pair, so the decal is
                // lit like the wall under it.
                if (!write_pass(*poly, r, 2 + d, 1, static_cast<uint32_t>(decal->alpha) << 24 | 0xFFFFFFu, false))
                    break;
                draw_range(r);
            }
            gr_set_depth_bias(0);
        }
        if (light_count > 0) {
            // A single glow bitmap serves all lights and each light's colour comes from its
            // vertices, so the state is set once before the loop.
            gr_direct3d_set_bitmaps_and_mode(gr_mode_glow, gr_direct3d_start_bitmaps[0], -1);
            for (int l = 0; l < light_count; l++) {
                if (!write_pass(*poly, r, 2 + decals + l, -1, lights[l].diffuse, false))
                    break;
                draw_range(r);
            }
        }
        // The request for light holds for one drawing. It has to be set again for the splats to
        // appear next time.
        if (face->attr.flags & G_FACE_DYNAMIC_LIGHT)
            face->attr.flags &= ~G_FACE_DYNAMIC_LIGHT;
        // Moved on once for all passes, since they shared one range. If the base pass couldn't be
        // written, the counts aren't advanced past it.
        gr_direct3d_vertices_used = r.first_vertex + r.n;
        gr_direct3d_indices_used = r.first_index + m;
    }
    gr_direct3d_batch_suspended = 0;
    return ok;
}

bool gr_direct3d_render_solid_face(g_solid* solid, g_face* face, bool outline)
{
    uint8_t or_codes = 0;
    if (project_corners(solid, face, &or_codes, LIT_CORNERS) != 0)
        return false;
    // A face without a bitmap is drawn with the placeholder instead of being skipped.
    int bitmap = face->attr.bitmap >= 0 ? face->attr.bitmap : placeholder(&g_placeholder_solid);
    // Remains -1 when the face has no surface or its surface has no page yet, which sends the face
    // to the unlit branch.
    int lightmap = -1;
    int index = face->attr.lightmap_surface;
    if (index >= 0 && index < solid->surfaces.size() && solid->surfaces.at(index) &&
        solid->surfaces.at(index)->page)
        lightmap = solid->surfaces.at(index)->page->bitmap;
    gr_set_depth_bias(0);
    bool drawn;
    // The debug switches are tried in order: untextured wins over room colours, and both win over
    // lightmaps.
    if (g_render_untextured) {
        gr_set_draw_color(127, 127, 127, 63);
        drawn = gr_direct3d_render_face(solid, face, gr_mode(0, 0, 0, 3, 0, 0), bitmap, or_codes);
    } else if (g_render_room_colours) {
        int r = 127, g = 127, b = 127;
        if (face->room) {
            int id = face->room->id;
            // The three masks share out the low eight bits of the room number, so neighbouring
            // rooms get different mixtures. Room 1 is (43, 0, 0), room 2 is (0, 86, 0) and room 3
            // is (43, 86, 0).
            r = ((id & 73) * 43) & 255;
            g = ((id & 146) * 43) & 255;
            b = ((id & 36) * 43) & 255;
            // A number such as 0 would come out black, so it gets a dark grey.
            if (r + g + b < 17)
                r = g = b = 48;
        }
        gr_set_draw_color(r, g, b, 255);
        drawn = gr_direct3d_render_face(solid, face, gr_mode(0, 0, 0, 0, 4, 0), bitmap, or_codes);
    } else if (!g_render_no_lightmaps && lightmap >= 0) {
        drawn = gr_direct3d_render_lightmapped_face(solid, face, gr_mode(5, 1, 2, 3, 4, 0), bitmap, lightmap,
                                                    or_codes);
    } else {
        gr_set_draw_color(255, 255, 255, 255);
        drawn = gr_direct3d_render_face(solid, face, gr_mode(1, 1, 2, 3, 4, 0), bitmap, or_codes);
    }
    if (drawn) {
        face->attr.flags |= DRAWN;
        g_render_faces_drawn++;
    }
    // Doesn't depend on whether the fill was drawn. It uses the corners before clipping, with
    // their codes, and leaves cutting to the line drawing.
    if (outline) {
        gr_vertex ring[FLAT_CORNERS];
        int n = 0;
        g_for_each_corner(face, [&](g_face_vertex* c) {
            if (n == FLAT_CORNERS)
                return;
            ring[n] = gr_vertex{};
            ring[n].position = c->vertex->view_position;
            ring[n].codes = c->vertex->clip_codes;
            n++;
        });
        gr_set_draw_color(0, 0, 0, 255);
        for (int k = 0; k < n; k++) {
            // Each corner ends one edge and starts the next, so copies are passed and the ring
            // stays the same for the following edge. The remainder joins the last corner to the
            // first.
            gr_vertex a = ring[k], b = ring[(k + 1) % n];
            gr_direct3d_draw_line_vertices(&a, &b, gr_mode_line);
        }
    }
    return drawn;
}

void gr_direct3d_render_solid(g_solid* solid, const vector* position, const matrix* orientation, bool outline)
{
    if (!solid)
        return;
    // Makes the stamp of each vertex old, so all of them are rotated for the present view.
    solid->draw_count++;
    int listed = 0;
    for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f)) {
        if ((f->attr.flags & G_FACE_NOT_DRAWN) || (f->attr.is_portal() && !g_render_show_portals) ||
            !gr_direct3d_is_facing(&f->pl))
            continue;
        // See-through faces wait until the opaque ones are down, since they blend with what is
        // behind them. They are drawn in the solid's order, not sorted by distance.
        if (f->attr.is_see_through()) {
            if (listed < LIST_SIZE)
                g_see_through[listed++] = f;
            else
                gr_direct3d_faces_refused++;
            continue;
        }
        draw_listed(solid, f, position, orientation, outline);
    }
    for (int i = 0; i < listed; i++) {
        relight_if_asked(solid, g_see_through[i], position, orientation);
        draw_listed(solid, g_see_through[i], position, orientation, outline);
    }
    // Runs after the faces here, so the textures marked while drawing are updated behind this
    // drawing. The batched version marks and updates first.
    g_proc_texture_update_all();
    // Faces still waiting in the batch need their textures, so they are drawn before both stages
    // are unbound.
    gr_direct3d_batch_flush();
    gr_direct3d_bind_texture(0, -1, 0, nullptr, nullptr, true);
    gr_direct3d_bind_texture(1, -1, 0, nullptr, nullptr, true);
}

void gr_direct3d_render_faces(g_solid* solid, g_room* ignored, int count, g_face** faces, bool alpha1, bool alpha2)
{
    (void)ignored;
    if (!solid || !faces || count <= 0)
        return;
    solid->draw_count++;
    // Either flag chooses the see-through mode, and the two words differ in their fourth argument
    // alone.
    gr_mode word = (alpha1 || alpha2) ? gr_mode(1, 2, 3, 3, 4, 0) : gr_mode(1, 2, 3, 0, 4, 0);
    for (int i = 0; i < count; i++) {
        g_face* f = faces[i];
        uint8_t or_codes = 0;
        // Facing isn't tested here, so the caller decides which faces the list holds. The list
        // must not contain null.
        if (project_corners(solid, f, &or_codes, FLAT_CORNERS) != 0)
            continue;
        int bitmap = f->attr.bitmap >= 0 ? f->attr.bitmap : placeholder(&g_placeholder_faces);
        gr_set_depth_bias(0);
        if (gr_direct3d_render_face(solid, f, word, bitmap, or_codes)) {
            f->attr.flags |= DRAWN;
            g_render_faces_drawn++;
        }
    }
    // Goes over the whole list, including faces that were skipped, so no mark from this call or
    // from before stays on it.
    for (int i = 0; i < count; i++)
        faces[i]->attr.flags &= ~DRAWN;
}

void gr_direct3d_render_solid_batched(g_solid* solid, const vector* position, const matrix* orientation,
                                      bool ignored)
{
    (void)ignored;
    if (!solid)
        return;
    solid->draw_count++;
    // The instance is pushed before the facing tests, which must see the eye from the solid's own
    // space. It is popped at the end only if it was pushed here.
    bool pushed = position && orientation && gr_push_instance(position, orientation);
    int opaque = 0, see_through = 0;
    for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f)) {
        if ((f->attr.is_hidden() && !g_render_show_hidden) || (f->attr.flags & G_FACE_NOT_DRAWN) ||
            (f->attr.is_portal() && !g_render_show_portals) || !gr_is_facing(&f->pl))
            continue;
        if (f->attr.is_see_through()) {
            if (see_through < LIST_SIZE)
                g_see_through[see_through++] = f;
            else
                gr_direct3d_faces_refused++;
        } else if (opaque < LIST_SIZE) {
            g_opaque[opaque++] = f;
        } else {
            gr_direct3d_faces_refused++;
        }
        // Marked while sorting, so that the update further down can renew these textures before
        // they are drawn.
        if (f->attr.flags & G_FACE_PROCEDURAL)
            g_proc_texture_mark_used(f->attr.bitmap);
    }
    bool collected = false;
    // Lights are gathered here only if the caller hasn't prepared a list. The flag remembers this,
    // so that a caller's list isn't cleared at the end.
    if (!g_light_relevant_ready()) {
        // The collection works on the solid's box, so the box is placed for that time and then put
        // back, ready to be placed again next time.
        vector min = solid->box_min, max = solid->box_max;
        if (position && orientation)
            box_transform(*orientation, *position, min, max, &solid->box_min, &solid->box_max);
        g_light_collect_relevant(solid, true, false);
        solid->box_min = min;
        solid->box_max = max;
        // Follows the collection, so the lights just found are brought into the pushed instance's
        // space along with the faces.
        g_light_transform_relevant();
        collected = true;
    }
    g_proc_texture_update_all();
    // The opaque list, then the see-through one; the list renderer counts the faces.
    gr_direct3d_render_faces_batched(solid, nullptr, opaque, g_opaque, false, false);
    // Drawn second so that see-through faces blend over the opaque ones. The last argument is what
    // sets the two calls apart.
    gr_direct3d_render_faces_batched(solid, nullptr, see_through, g_see_through, false, true);
    if (collected)
        g_light_clear_relevant();
    if (pushed)
        gr_pop_instance();
}

// The front end's entries ----------------------------------------------------------------

void gr_render_solid(g_solid* solid, const vector* position, const matrix* orientation, uint32_t outline)
{
    // The four entries below do nothing unless Direct3D is the active renderer, and the one with a
    // result answers false.
    if (gr_direct3d_active())
        gr_direct3d_render_solid(solid, position, orientation, outline != 0);
}

void gr_render_faces(g_solid* solid, g_room* room, int count, g_face** faces, int alpha1, int alpha2)
{
    if (gr_direct3d_active())
        gr_direct3d_render_faces(solid, room, count, faces, alpha1 != 0, alpha2 != 0);
}

bool gr_render_face_with_lights(g_solid* solid, g_face* face, gr_mode mode, int bitmap, int lightmap,
                                uint8_t codes)
{
    return gr_direct3d_active() && gr_direct3d_render_lightmapped_face(solid, face, mode, bitmap, lightmap, codes);
}

void gr_render_solid_batched(g_solid* solid, const vector* position, const matrix* orientation, bool ignored)
{
    if (gr_direct3d_active())
        gr_direct3d_render_solid_batched(solid, position, orientation, ignored);
}
