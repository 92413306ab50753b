// The batched face-list renderer: a list of visible, facing faces of one solid is
// written once per layer it needs (surface with lightmap, a separate lightmap layer on
// single-stage cards, face decals, decals with polygons of their own, dynamic-light
// splats) into the shared vertex buffer, while the triangle indices gather in up to
// 100 batches keyed by bitmaps, render-state word and layer. When the list ends, or
// the buffer or the table runs full, the batches are drawn layer by layer, from 5
// down to 0, one indexed draw each.
#include "qsdk/gr/directx/gr_direct3d.h"

#include "g_solid/g_render_api.h"
#include "qsdk/gr/gr.h"
#include "qsdk/os/byte_order.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Only entries below gr_direct3d_face_batch_count hold live data. Slot i here pairs with row i of
// g_indices, and a slot is filled again from scratch when the count passes it after a reset.
face_batch gr_direct3d_face_batches[GR_FACE_BATCHES];
int32_t gr_direct3d_face_batch_count = 0;

namespace {

// A face with more corners is counted as refused and skipped. The work arrays add 9 to this:
// clipping runs over seven planes and each adds at most one corner, so 46 can grow to 53, which
// fits in 55.
constexpr int MAX_CORNERS = 46;
constexpr int MAX_DECALS = 16;
constexpr int MAX_LIGHTS = 4;
// Besides the texture pair, a clipped corner carries 11 pairs: the lightmap pair and
// at most 10 decal and light pairs together.
constexpr int MAX_EXTRA = GR_VERTEX_MULTI_PAIRS - 2;
constexpr int PAIRS = GR_VERTEX_MULTI_PAIRS;
// Past this position the next face first draws what has gathered and starts the buffer again at 0.
// RELOCK_VERTICES is the lower mark tested once, when a list begins.
constexpr int RESTART_VERTICES = 5488;
constexpr int RELOCK_VERTICES = 4500;

// Indices wait here in system memory, one row per batch, because polygons of different batches
// arrive interleaved. The flush copies each row to the index buffer as one run.
uint16_t g_indices[GR_FACE_BATCHES][GR_FACE_BATCH_INDICES];

// One corner of a face's polygon after any clipping: where it lands and every pair
// (0 texture, 1 lightmap, then decals, then lights).
struct corner {
    float x, y, z, rhw;
    uint32_t fog;
    float u[PAIRS], v[PAIRS];
};
corner g_corners[MAX_CORNERS + 9];
uint8_t g_device[(MAX_CORNERS + 9) * D3D8_VERTEX_SIZE];
g_decal_poly* g_face_decals[MAX_DECALS];
g_decal_poly* g_own_decals[MAX_DECALS];

// True only between a successful Lock and the Unlock in the flush. While it is false,
// gr_direct3d_face_batch_add drops its polygons, so nothing is written through a stale pointer.
bool g_locked = false;

void lock_vertices(bool restart)
{
    // A new list carries on behind the vertices of earlier ones unless little room is left.
    // Position 0 uses the restart flags and a later position the append flags.
    if (restart || gr_direct3d_vertices_used > RELOCK_VERTICES)
        gr_direct3d_vertices_used = 0;
    uint32_t flags = gr_direct3d_vertices_used == 0 ? gr_direct3d_lock_flags_restart : gr_direct3d_lock_flags_append;
    // The lock covers everything from the current position to the end of the buffer. With 1200
    // vertices used, the locked pointer stands at vertex 1200, so copies count from 0 through
    // gr_direct3d_batch_vertices while indices count from 1200.
    uint32_t offset = static_cast<uint32_t>(gr_direct3d_vertices_used) * D3D8_VERTEX_SIZE;
    gr_direct3d_batch_first_vertex = gr_direct3d_vertices_used;
    gr_direct3d_batch_vertices = 0;
    g_locked = SUCCEEDED(gr_direct3d_vertex_buffer->Lock(
        offset, static_cast<uint32_t>(GR_D3D_MAX_VERTICES) * D3D8_VERTEX_SIZE - offset, &gr_direct3d_locked_vertices,
        flags));
}

// The screen place of a view-space point, computed the way the room renderer computes
// it for a face drawn whole or clipped: a face that both draw (a liquid surface drawn
// again over itself) gets bit-identical vertices and so the same depths.
corner place(const vector& p, bool clipped)
{
    // Both branches give the same place mathematically but may round differently, so the order of
    // the factors in the unclipped formulas must not be changed.
    corner c{};
    float w = 1.0f / p.z;
    if (clipped) {
        gr_vertex v{};
        v.position = p;
        gr_direct3d_project_vertex(&v);
        c.x = v.sx;
        c.y = v.sy;
    } else {
        c.x = w * gr_proj_scale_x * p.x + gr_proj_centre_x;
        c.y = w * gr_proj_scale_y * p.y + gr_proj_centre_y;
    }
    c.z = gr_direct3d_depth_from_w(w);
    c.rhw = w * gr_direct3d_rhw_scale;
    c.fog = static_cast<uint32_t>(gr_direct3d_fog_factor(p.z)) << 24;
    return c;
}

// Writes the polygon as device vertices with the pairs chosen for stages 0 and 1
// (-1: none) and adds it to a batch.
void emit(int n, int pair0, int pair1, uint32_t diffuse, int bitmap_a, int bitmap_b, gr_mode mode, int layer,
          int* cache)
{
    for (int k = 0; k < n; k++) {
        const corner& c = g_corners[k];
        // A stage without a pair gets 0, 0. Pair 0 has no such test, so callers must pass a real
        // index for it.
        float u1 = pair1 >= 0 ? c.u[pair1] : 0.0f, v1 = pair1 >= 0 ? c.v[pair1] : 0.0f;
        gr_direct3d_write_vertex(g_device + static_cast<size_t>(k) * D3D8_VERTEX_SIZE, c.x, c.y, c.z, c.rhw, diffuse,
                                 c.fog, c.u[pair0], c.v[pair0], u1, v1);
    }
    gr_direct3d_face_batch_add(cache, g_device, n, bitmap_a, bitmap_b, mode, layer);
}

// One light as it falls on the face plane: foot is the nearest point of the plane, size the width
// in world units that the falloff bitmap spans, and colour the already dimmed light colour.
struct splat {
    vector foot;
    float size;
    uint32_t colour;
};

// Scales a channel and holds it within a byte. With f 127.5 and c 1.0 the answer is 127, and with
// f 255 and c 2.0 it is 255. The negated test also turns a NaN into 0.
int held(float f, float c)
{
    float v = f * c;
    if (!(v > 0.0f))
        return 0;
    return v >= 255.0f ? 255 : static_cast<int>(v);
}

// Fills up to MAX_LIGHTS splats, taking lights in list order and not by strength. The frame is
// built from the face normal, and build_corners later measures along its rvec and uvec.
int find_lights(const g_face* face, matrix* frame, splat* out)
{
    frame->set_from_fvec(face->pl.normal);
    int found = 0;
    for (int i = 0, n = g_light_num_relevant(); i < n && found < MAX_LIGHTS; i++) {
        vector pos;
        float radius, r, g, b;
        uint8_t dynamic = 0;
        g_light_get_relevant(i, &pos, nullptr, &radius, &r, &g, &b, &dynamic);
        if (!(radius > 0.0f))
            continue;
        float d = face->pl.distance(pos);
        // Keeps a light whose sphere reaches the plane from either side. The distance equal to
        // radius on the front is left out.
        if (!(d >= -radius && d < radius))
            continue;
        float ad = std::fabs(d);
        splat& s = out[found++];
        s.foot = pos - face->pl.normal * d;
        // The splat shrinks as the light moves off the plane. With radius 10 the size is 20 at
        // distance 0 and about 14.1 at distance 5, where the brightness factor f has fallen from
        // 255 to 127.5.
        s.size = 2.0f * radius * std::cos(ad * 1.5707964f / radius);
        float f = std::clamp(255.0f - ad * 255.0f / radius, 0.0f, 255.0f);
        s.colour = 0xFF000000u | static_cast<uint32_t>(held(f, r)) << 16 | static_cast<uint32_t>(held(f, g)) << 8 |
                   static_cast<uint32_t>(held(f, b));
    }
    return found;
}

gr_mode decal_mode(uint32_t flags)
{
    // The first matching bit wins, so flags 0x60 give the clamped alpha mode and the test for 0x40
    // is not reached.
    if (flags & 0x20)
        return gr_mode_level_clamped_alpha;
    if (flags & 0x40)
        return gr_mode_level_dual_wrap_u;
    if (flags & 0x80)
        return gr_mode_level_dual_wrap_v;
    return gr_mode_level_dual_clamped;
}

// The face's corners as placed corners with every pair, clipped when they cross a view
// plane; the count, or 0 when nothing is left.
int build_corners(g_face* face, int pairs, int decals, const g_decal_poly* const* face_decals, int lights,
                  const splat* splats, const matrix& frame, uint8_t or_codes)
{
    // The pointer lists are longer than the corner array, since clip_to_plane writes two
    // wrap-around entries behind the polygon. Being static, these arrays serve one face at a time.
    static gr_vertex_multi multi[MAX_CORNERS];
    static gr_vertex_multi* list_a[gr_clip_list_size(MAX_CORNERS)];
    static gr_vertex_multi* list_b[gr_clip_list_size(MAX_CORNERS)];
    int n = 0;
    gr_clip_codes codes{ 0, 255 };
    // Each clipped face starts with the whole pool free. The reset also has to come before the
    // first allocation, because it is what fills the pool's stack.
    if (or_codes)
        gr_direct3d_clip_reset_large_pool();
    // The lambda uses n as the write position without a bound, so the caller must already have
    // refused faces with more than MAX_CORNERS corners.
    g_for_each_corner(face, [&](g_face_vertex* c) {
        gr_vertex_multi& m = multi[n];
        m = gr_vertex_multi{};
        m.position = c->vertex->view_position;
        m.codes = c->vertex->clip_codes;
        m.pair_count = pairs;
        m.u[0] = c->u;
        m.v[0] = c->v;
        m.u[1] = c->lightmap_u;
        m.v[1] = c->lightmap_v;
        for (int d = 0; d < decals; d++) {
            m.u[2 + d] = face_decals[d]->face_uv[n][0];
            m.v[2 + d] = face_decals[d]->face_uv[n][1];
        }
        for (int l = 0; l < lights; l++) {
            // Measures the corner from the light's foot along the two axes of the face. The foot
            // maps to 0.5, and with size 20 a corner 10 units along rvec gets 10 / 20 + 0.5 = 1.0.
            vector rel = c->vertex->position - splats[l].foot;
            m.u[2 + decals + l] = rel.dot(frame.rvec) / splats[l].size + 0.5f;
            m.v[2 + decals + l] = rel.dot(frame.uvec) / splats[l].size + 0.5f;
        }
        m.r = m.g = m.b = m.a = 255;
        codes.or_codes |= m.codes;
        codes.and_codes &= m.codes;
        list_a[n] = &m;
        n++;
    });
    gr_vertex_multi** poly = list_a;
    if (or_codes) {
        // Mask 0 leaves out colours, which g_corners does not keep. The texture pairs are
        // interpolated whatever the mask says.
        poly = gr_direct3d_clip_polygon_large(list_a, list_b, &n, &codes, 0);
        // A failed or empty clip leaves fewer than 3 corners or a nonzero and_codes. Temporaries
        // still in the list go back to the pool before the face is given up.
        if (n < 3 || codes.and_codes != 0 || n > MAX_CORNERS + 9) {
            for (int k = 0; k < n && k < MAX_CORNERS + 9; k++)
                if (poly[k]->flags & GR_VERTEX_TEMPORARY)
                    gr_direct3d_clip_free_large(poly[k]);
            return 0;
        }
    }
    for (int k = 0; k < n; k++) {
        corner& c = g_corners[k];
        // The choice of formula follows the codes of the whole face, so corners that clipping left
        // alone are placed the same way as the new ones beside them.
        c = place(poly[k]->position, or_codes != 0);
        for (int j = 0; j < pairs; j++) {
            c.u[j] = poly[k]->u[j];
            c.v[j] = poly[k]->v[j];
        }
        // The record may be reused once released, so this comes after its position and pairs have
        // been copied.
        if (poly[k]->flags & GR_VERTEX_TEMPORARY)
            gr_direct3d_clip_free_large(poly[k]);
    }
    return n;
}

// A decal piece with a polygon of its own, pulled toward the eye beyond the threshold.
void emit_own_decal(const g_decal_poly* piece, bool clip, float threshold, float offset, int* cache)
{
    static gr_vertex verts[G_DECAL_POLY_CORNERS];
    static gr_vertex* list_a[gr_clip_list_size(G_DECAL_POLY_CORNERS)];
    static gr_vertex* list_b[gr_clip_list_size(G_DECAL_POLY_CORNERS)];
    const g_decal* decal = piece->decal;
    int n = piece->vertex_count;
    // The upper bound protects the static arrays, which have room for G_DECAL_POLY_CORNERS
    // corners.
    if (!decal || n < 3 || n > G_DECAL_POLY_CORNERS)
        return;
    gr_clip_codes codes{ 0, 255 };
    if (clip)
        gr_direct3d_clip_reset_small_pool();
    for (int k = 0; k < n; k++) {
        gr_vertex& g = verts[k];
        g = gr_vertex{};
        uint8_t c = gr_rotate_point(&g, &piece->vertices[k].position);
        // When the face itself crosses no view plane its decal piece is taken as inside too. The
        // codes are then zeroed and both the rejection and the clipping are skipped.
        g.codes = clip ? c : 0;
        g.flags = 0;
        g.u = piece->vertices[k].u;
        g.v = piece->vertices[k].v;
        g.u2 = piece->vertices[k].lightmap_u;
        g.v2 = piece->vertices[k].lightmap_v;
        codes.or_codes |= g.codes;
        codes.and_codes &= g.codes;
        list_a[k] = &g;
    }
    if (codes.and_codes != 0)
        return;
    gr_vertex** poly = list_a;
    if (clip && codes.or_codes) {
        // Both coordinate sets must be named in the mask, because a small-pool vertex gets only
        // the fields that are asked for.
        poly = gr_direct3d_clip_polygon(list_a, list_b, &n, &codes, GR_CLIP_UV | GR_CLIP_UV2);
        if (n < 3 || codes.and_codes != 0) {
            for (int k = 0; k < n; k++)
                if (poly[k]->flags & GR_VERTEX_TEMPORARY)
                    gr_direct3d_clip_free_small(poly[k]);
            return;
        }
    }
    n = std::min(n, MAX_CORNERS + 9);
    uint32_t diffuse = static_cast<uint32_t>(decal->alpha) << 24 | 0xFFFFFFu;
    for (int k = 0; k < n; k++) {
        const vector& p = poly[k]->position;
        float w = 1.0f / p.z;
        // Only depth and rhw use the pulled distance, while the screen position keeps the true w,
        // so the piece comes forward without shifting on screen. With z 10 and offset 0.1, depth
        // comes from 1 / 9.9 instead of 1 / 10. At or below the threshold the true distance stays,
        // since a z close to the offset would make the reciprocal run away.
        float pulled = p.z > threshold ? 1.0f / (p.z - offset) : w;
        gr_direct3d_write_vertex(g_device + static_cast<size_t>(k) * D3D8_VERTEX_SIZE,
                                 w * p.x * gr_proj_scale_x + gr_proj_centre_x,
                                 w * p.y * gr_proj_scale_y + gr_proj_centre_y, gr_direct3d_depth_from_w(pulled),
                                 pulled * gr_direct3d_rhw_scale, diffuse,
                                 static_cast<uint32_t>(gr_direct3d_fog_factor(p.z)) << 24, poly[k]->u, poly[k]->v,
                                 poly[k]->u2, poly[k]->v2);
    }
    gr_direct3d_face_batch_add(cache, g_device, n, decal->bitmap, piece->lightmap_bitmap, gr_mode(6, 1, 3, 3, 1, 0),
                               1);
    for (int k = 0; k < n; k++)
        if (poly[k]->flags & GR_VERTEX_TEMPORARY)
            gr_direct3d_clip_free_small(poly[k]);
}

// Answers -1, meaning no bitmap, for an index out of range, an empty surface entry or a surface
// without a page.
int lightmap_of(g_solid* solid, const g_face* face)
{
    int index = face->attr.lightmap_surface;
    if (index < 0 || index >= solid->surfaces.size())
        return -1;
    const g_lightmap_surface* s = solid->surfaces.at(index);
    return s && s->page ? s->page->bitmap : -1;
}

void start_over()
{
    // The order matters: the flush unlocks the buffer and draws from the vertices written so far,
    // and only then may the position return to 0. If the count were kept, old indices would be
    // drawn again over new vertices.
    gr_direct3d_face_batch_flush();
    gr_direct3d_face_batch_count = 0;
    lock_vertices(true);
}

}  // namespace

face_batch::face_batch() : mode() {}

// Appends a convex polygon as a triangle fan to a fitting batch. The slot in *cache is taken
// without comparing bitmaps, mode or layer, so a caller must set it to -1 whenever one of these
// changes.
void gr_direct3d_face_batch_add(int* cache, const uint8_t* vertices, int n, int bitmap_a, int bitmap_b, gr_mode mode,
                                int layer)
{
    // A polygon that cannot be stored is dropped without a report, which is why the face loop
    // makes room before it emits.
    if (n < 3 || !g_locked || gr_direct3d_vertices_used + n > GR_D3D_MAX_VERTICES)
        return;
    // A fan of n corners has n - 2 triangles, so 5 corners need 9 indices.
    int need = 3 * (n - 2);
    int index = *cache;
    if (index < 0 || index >= gr_direct3d_face_batch_count ||
        gr_direct3d_face_batches[index].index_count + need > GR_FACE_BATCH_INDICES) {
        index = -1;
        for (int i = 0; i < gr_direct3d_face_batch_count; i++) {
            const face_batch& b = gr_direct3d_face_batches[i];
            // The room test is part of the match, so one key can own several batches once the
            // first is full.
            if (b.bitmap_a == bitmap_a && b.bitmap_b == bitmap_b && b.mode == mode && b.layer == layer &&
                b.index_count + need <= GR_FACE_BATCH_INDICES) {
                index = i;
                break;
            }
        }
        if (index < 0) {
            // With no slot left the polygon is lost, and the cache is cleared so that the next
            // call searches afresh.
            if (gr_direct3d_face_batch_count >= GR_FACE_BATCHES) {
                *cache = -1;
                return;
            }
            index = gr_direct3d_face_batch_count++;
            face_batch& b = gr_direct3d_face_batches[index];
            b.bitmap_a = bitmap_a;
            b.bitmap_b = bitmap_b;
            b.mode = mode;
            b.layer = layer;
            b.index_count = 0;
        }
        *cache = index;
    }
    face_batch& b = gr_direct3d_face_batches[index];
    std::memcpy(gr_direct3d_locked_vertices + static_cast<size_t>(gr_direct3d_batch_vertices) * D3D8_VERTEX_SIZE,
                vertices, static_cast<size_t>(n) * D3D8_VERTEX_SIZE);
    // Indices are absolute positions in the vertex buffer, unlike the copy above, which counts
    // from the locked pointer. For base 100 and 4 corners the loop writes 100, 101, 102 and 100,
    // 102, 103.
    const int base = gr_direct3d_vertices_used;
    uint16_t* out = g_indices[index] + b.index_count;
    for (int t = 0; t < n - 2; t++) {
        *out++ = static_cast<uint16_t>(base);
        *out++ = static_cast<uint16_t>(base + t + 1);
        *out++ = static_cast<uint16_t>(base + t + 2);
    }
    b.index_count += need;
    gr_direct3d_vertices_used += n;
    gr_direct3d_batch_vertices += n;
}

void gr_direct3d_face_batch_flush()
{
    // Direct3D needs the buffer unlocked before it can draw from it. The batch count is left as it
    // was, so whoever goes on gathering must zero it, or the same batches would be drawn twice.
    if (g_locked) {
        gr_direct3d_vertex_buffer->Unlock();
        g_locked = false;
    }
    // Higher layers go first because later ones blend over them: the separate lightmap is 4, the
    // surface 3, face decals 2, decals with their own polygons 1 and light splats 0. Within a
    // layer, batches keep the order in which they were opened.
    for (int layer = 5; layer >= 0; layer--) {
        for (int i = 0; i < gr_direct3d_face_batch_count; i++) {
            const face_batch& b = gr_direct3d_face_batches[i];
            if (b.layer != layer || b.index_count <= 0)
                continue;
            gr_direct3d_set_bitmaps_and_mode(b.mode, b.bitmap_a, b.bitmap_b);
            uint32_t flags = gr_direct3d_indices_used == 0 ? gr_direct3d_lock_flags_restart
                                                           : gr_direct3d_lock_flags_append;
            // A run that would reach or pass the end goes to the start of the index buffer
            // instead, with the restart flags, so that each batch stays in one piece for its
            // single draw.
            if (gr_direct3d_indices_used + b.index_count >= GR_D3D_MAX_INDICES) {
                gr_direct3d_indices_used = 0;
                flags = gr_direct3d_lock_flags_restart;
            }
            uint8_t* ib = nullptr;
            // Offset and size are in bytes, two for each index. If the lock fails only this batch
            // is lost and the position does not move.
            if (FAILED(gr_direct3d_index_buffer->Lock(static_cast<uint32_t>(gr_direct3d_indices_used) * 2,
                                                      static_cast<uint32_t>(b.index_count) * 2, &ib, flags)))
                continue;
            for (int k = 0; k < b.index_count; k++)
                le_put_u16(ib + static_cast<size_t>(k) * 2, g_indices[i][k]);
            gr_direct3d_index_buffer->Unlock();
            gr_direct3d_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0,
                                                     static_cast<uint32_t>(gr_direct3d_vertices_used),
                                                     static_cast<uint32_t>(gr_direct3d_indices_used),
                                                     static_cast<uint32_t>(b.index_count / 3));
            gr_direct3d_indices_used += b.index_count;
        }
    }
}

void gr_direct3d_render_faces_batched(g_solid* solid, g_room* ignored, int count, g_face** faces, bool first,
                                      bool second)
{
    (void)ignored;
    if (!gr_direct3d_up || !solid || !faces || count <= 0 || !gr_direct3d_vertex_buffer)
        return;
    const float threshold = gr_depth_of_distance(0.5f);
    const float offset = gr_depth_of_distance(0.05f);
    // Polygons waiting in the ordinary batcher go out before this list begins. The suspended flag
    // is set after the early return above, and the loop leaves only by break, so the last line
    // always clears it.
    gr_direct3d_batch_flush();
    gr_direct3d_batch_suspended = 1;
    gr_direct3d_face_batch_count = 0;
    // When both are set, first decides the mode, though second still forces the single pass.
    const gr_mode base = first ? gr_mode_level_tiled_alpha : second ? gr_mode_level_dual_alphatest : gr_mode_level_dual;
    lock_vertices(false);
    solid->draw_count++;
    const bool one_pass = gr_direct3d_multitexture || second;
    const int falloff = gr_direct3d_start_bitmaps[0];
    for (int i = 0; i < count && g_locked; i++) {
        g_face* face = faces[i];
        uint8_t and_codes = 255, or_codes = 0;
        int n = gr_direct3d_project_face(solid, face, &and_codes, &or_codes);
        // A nonzero and_codes means that all corners lie beyond one common plane, so nothing of
        // the face can show.
        if (n < 3 || and_codes != 0)
            continue;
        if (n > MAX_CORNERS) {
            gr_direct3d_faces_refused++;
            continue;
        }
        int decals = 0, own = 0;
        if (face->attr.flags & (G_FACE_HAS_DECALS | G_FACE_HAS_FACE_DECALS)) {
            // The counts go in as the capacity of the two arrays and come back as the number
            // found.
            decals = own = MAX_DECALS;
            g_decal_get_face_polys(face, solid, g_face_decals, &decals, g_own_decals, &own);
            decals = std::clamp(decals, 0, MAX_DECALS);
            own = std::clamp(own, 0, MAX_DECALS);
            // Face decals are read through face_uv by corner number, so a face with more corners
            // than that limit goes without them.
            if (n > G_DECAL_POLY_CORNERS)
                decals = 0;
        }
        matrix frame;
        splat splats[MAX_LIGHTS];
        int lights = (face->attr.flags & G_FACE_DYNAMIC_LIGHT) ? find_lights(face, &frame, splats) : 0;
        // Lights are served first. With 4 lights, 6 of the 10 extra pairs remain for face decals,
        // and further decals are left out.
        decals = std::min(decals, MAX_EXTRA - lights);
        // Room for every layer of the face, and for the batches it may open.
        int layers = 2 + decals + lights;
        // Worst case, with 9 spare corners for clipping in each polygon. A square face with 2
        // decals and 1 light has 5 layers and asks for 13 * 5 = 65 vertices, before its
        // own-polygon decals.
        int needed = (n + 9) * layers + own * (G_DECAL_POLY_CORNERS + 9);
        // Starting over is decided here, between faces, so that the layers of one face are
        // gathered into the same flush.
        if (gr_direct3d_vertices_used > RESTART_VERTICES || gr_direct3d_vertices_used + needed > GR_D3D_MAX_VERTICES ||
            gr_direct3d_face_batch_count + 12 >= GR_FACE_BATCHES)
            start_over();
        if (!g_locked)
            break;
        int pairs = 2 + decals + lights;
        int corners = build_corners(face, pairs, decals, g_face_decals, lights, splats, frame, or_codes);
        if (corners < 3)
            continue;
        g_render_faces_drawn++;
        int texture = face->attr.bitmap;
        int lightmap = lightmap_of(solid, face);
        int cache = -1;
        if (one_pass) {
            emit(corners, 0, 1, 0xFFFFFFFFu, texture, lightmap, base, 3, &cache);
        } else {
            // Without a second stage the lightmap goes into layer 4, which is drawn first, and the
            // texture in layer 3 then multiplies it.
            emit(corners, 0, -1, 0xFFFFFFFFu, texture, -1, gr_mode_lightmap_multiply, 3, &cache);
            cache = -1;
            emit(corners, 1, -1, 0xFFFFFFFFu, lightmap, -1, gr_mode_clamped_solid, 4, &cache);
        }
        for (int d = 0; d < decals; d++) {
            const g_decal* decal = g_face_decals[d]->decal;
            if (!decal)
                continue;
            cache = -1;
            // The decal's pair 2 + d matches the order in which build_corners stored them, and
            // pair 1 lights it with the lightmap of the face.
            emit(corners, 2 + d, 1, static_cast<uint32_t>(decal->alpha) << 24 | 0xFFFFFFu, decal->bitmap, lightmap,
                 decal_mode(decal->flags), 2, &cache);
        }
        for (int l = 0; l < lights; l++) {
            cache = -1;
            emit(corners, 2 + decals + l, -1, splats[l].colour, falloff, -1, gr_mode_glow, 0, &cache);
        }
        // Cleared only after splats were emitted. A face that was skipped, or that no light
        // reached, keeps the flag.
        if (lights > 0)
            face->attr.flags &= ~G_FACE_DYNAMIC_LIGHT;
        for (int d = 0; d < own; d++) {
            cache = -1;
            emit_own_decal(g_own_decals[d], or_codes != 0, threshold, offset, &cache);
        }
    }
    // Draws what the last faces gathered, and also runs when a failed lock ended the loop early.
    gr_direct3d_face_batch_flush();
    gr_direct3d_batch_suspended = 0;
}

void gr_render_faces_batched(g_solid* solid, g_room* room, int count, g_face** faces, int first, int second)
{
    if (gr_direct3d_active())
        gr_direct3d_render_faces_batched(solid, room, count, faces, first != 0, second != 0);
}
