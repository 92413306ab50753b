// The back end's 2D primitives: clears, the viewport, bitmaps as screen quads, 2D and
// 3D lines and screen polygons, all written into the shared vertex batch. A writer
// never goes past the range its batch locked: it starts a new batch when the
// primitive would not fit, and draws nothing when no batch is pending.
#include "qsdk/gr/directx/gr_direct3d.h"

#include "qsdk/bmpman/bmpman.h"

#include <algorithm>
#include <cmath>

namespace {

// Shared by bitmap quads and 2D lines, which both pair it with a w of 1, so all of them land at
// one depth.
constexpr float QUAD_Z = 0.99f;

// Room in the locked range for `vertices` and `indices` more; otherwise a new batch
// (which starts the buffers over when they are full). False when no batch can hold
// them.
bool make_room(int vertices, int indices, int type, int per)
{
    // A pending batch keeps the primitive type it was begun with, since type and per are used only
    // when a new one starts. Callers must therefore have a batch of the matching type pending
    // before they ask for room.
    if (!gr_direct3d_batch_pending)
        return false;
    // The two sums differ because the counters advance differently: the writers here move the
    // vertex total at once, but count new indices only in the batch. The batch's indices must be
    // added to the index total or the check would run behind.
    if (gr_direct3d_vertices_used + vertices > GR_D3D_MAX_VERTICES ||
        gr_direct3d_indices_used + gr_direct3d_batch_indices + indices > GR_D3D_MAX_INDICES) {
        gr_direct3d_batch_begin(type, per);
        if (!gr_direct3d_batch_pending)
            return false;
    }
    // Checked again because a fresh batch may still be too small, for instance for a polygon with
    // more vertices than the whole buffer.
    return gr_direct3d_vertices_used + vertices <= GR_D3D_MAX_VERTICES &&
           gr_direct3d_indices_used + gr_direct3d_batch_indices + indices <= GR_D3D_MAX_INDICES;
}

// The locked pointer stands at the batch's first vertex while the vertex total counts from the
// start of the buffer, hence the subtraction. With a batch begun at vertex 100 and 104 used, i = 1
// gives slot 5 of the locked range. Nothing is advanced here; the caller moves the counters after
// writing.
uint8_t* next_vertex(int i)
{
    return gr_direct3d_locked_vertices +
           static_cast<size_t>(gr_direct3d_vertices_used - gr_direct3d_batch_first_vertex + i) * D3D8_VERTEX_SIZE;
}

// Packs the current colour as alpha, red, green, blue from the top byte down, with 255 for a
// channel group whose vertex flag is off. The draw functions call it after setting their mode and
// reuse the word for the whole primitive.
uint32_t diffuse_word(bool premultiply_check)
{
    const color& c = gr_display.color;
    int r = gr_direct3d_use_vertex_rgb ? c.r : 255;
    int g = gr_direct3d_use_vertex_rgb ? c.g : 255;
    int b = gr_direct3d_use_vertex_rgb ? c.b : 255;
    int a = gr_direct3d_use_vertex_alpha ? c.a : 255;
    // When the device reports neither texture operation, alpha is folded into the colour instead:
    // red 200 at alpha 128 becomes 100, and the vertex goes out opaque.
    if (premultiply_check &&
        !(gr_direct3d_caps.TextureOpCaps & (D3DTEXOPCAPS_SELECTARG2 | D3DTEXOPCAPS_MODULATE))) {
        r = r * a / 255;
        g = g * a / 255;
        b = b * a / 255;
        a = 255;
    }
    if (gr_display.tint_on)
        gr_direct3d_apply_tint(&r, &g, &b);
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b);
}

// Call this after the four corners are written in order around the quad. It joins them as
// triangles 0-1-2 and 0-2-3 and then advances the counters, which moves the base that next_vertex
// works from.
void quad_indices()
{
    uint8_t* out = gr_direct3d_locked_indices + static_cast<size_t>(gr_direct3d_batch_indices) * 2;
    // Indices count from the start of the vertex buffer, not from the batch, so the base is the
    // running total.
    const int f = gr_direct3d_vertices_used;
    const int idx[6] = { f, f + 1, f + 2, f, f + 2, f + 3 };
    for (int i = 0; i < 6; i++) {
        // Each index is 16 bits, low byte first: 300 is stored as 44, then 1.
        out[2 * i] = static_cast<uint8_t>(idx[i]);
        out[2 * i + 1] = static_cast<uint8_t>(idx[i] >> 8);
    }
    gr_direct3d_vertices_used += 4;
    gr_direct3d_batch_vertices += 4;
    gr_direct3d_batch_indices += 6;
}

void line_vertices(float x1, float y1, float z1, float w1, float x2, float y2, float z2, float w2, uint32_t diffuse)
{
    if (!make_room(2, 2, D3DPT_LINELIST, 2))
        return;
    // The top byte of the specular word is the fog factor, as in the polygon writer; 255 leaves
    // the line unfogged.
    gr_direct3d_write_vertex(next_vertex(0), x1, y1, z1, w1, diffuse, 0xFF000000u, 0, 0, 0, 0);
    gr_direct3d_write_vertex(next_vertex(1), x2, y2, z2, w2, diffuse, 0xFF000000u, 0, 0, 0, 0);
    uint8_t* out = gr_direct3d_locked_indices + static_cast<size_t>(gr_direct3d_batch_indices) * 2;
    const int f = gr_direct3d_vertices_used;
    out[0] = static_cast<uint8_t>(f);
    out[1] = static_cast<uint8_t>(f >> 8);
    out[2] = static_cast<uint8_t>(f + 1);
    out[3] = static_cast<uint8_t>((f + 1) >> 8);
    gr_direct3d_vertices_used += 2;
    gr_direct3d_batch_vertices += 2;
    gr_direct3d_batch_indices += 2;
    // Each line is drawn at once, so its line list never stays pending for a later triangle writer
    // to append to.
    gr_direct3d_batch_flush();
}

} // namespace

void gr_direct3d_apply_tint(int* r, int* g, int* b)
{
    // The sum is taken before any channel is overwritten, as the inputs are also the outputs. Each
    // result is the brightness sum times that channel's tint: 100, 50, 50 sums to 200, so a tint
    // of 0.5 gives 100 and one of 1.5 is held at 255.
    float s = static_cast<float>(*r + *g + *b);
    auto channel = [s](float t) {
        float v = t * s;
        gr_clamp_float(&v, 0.0f, 255.0f);
        return static_cast<int>(v);
    };
    *r = channel(gr_display.tint_r);
    *g = channel(gr_display.tint_g);
    *b = channel(gr_display.tint_b);
}

void gr_direct3d_set_bitmaps_and_mode(gr_mode mode, int bitmap0, int bitmap1)
{
    // A negative handle means untextured drawing. No bind happens then, so a triangle batch is
    // begun here unless one is already pending or suspended.
    if (bitmap0 >= 0) {
        if (!gr_direct3d_bind_texture(0, bitmap0, 0, nullptr, nullptr, true))
            return;  // a failed texture leaves no batch pending: nothing is drawn
    } else if (!gr_direct3d_batch_pending && !gr_direct3d_batch_suspended) {
        gr_direct3d_batch_begin(D3DPT_TRIANGLELIST, 3);
    }
    if (bitmap1 >= 0)
        gr_direct3d_bind_texture(1, bitmap1, 0, nullptr, nullptr, true);
    gr_direct3d_set_mode(mode);
}

void gr_direct3d_preload_bitmap(int bitmap)
{
    if (bitmap >= 0)
        gr_direct3d_bind_texture(0, bitmap, 0, nullptr, nullptr, false);
}

void gr_direct3d_clear_screen()
{
    if (!gr_direct3d_up)
        return;
    gr_direct3d_set_mode(gr_mode(0, 0, 0, 0, 0, 0));
    // Primitives queued earlier must reach the target before the clear, or they would appear on
    // top of it.
    gr_direct3d_batch_flush();
    const display_info& d = gr_display;
    // The clip edges are inclusive but a D3DRECT excludes its right and bottom, hence the + 1: a
    // clip from 0 to 99 at offset 10 clears 10 up to 110.
    D3DRECT r{ d.clip_x + d.clip_left, d.clip_y + d.clip_top, d.clip_x + d.clip_right + 1, d.clip_y + d.clip_bottom + 1 };
    // The clear uses the current drawing colour, fully opaque and untinted.
    uint32_t c = 0xFF000000u | static_cast<uint32_t>(d.color.r) << 16 | static_cast<uint32_t>(d.color.g) << 8 |
                 d.color.b;
    gr_direct3d_device->Clear(1, &r, D3DCLEAR_TARGET, c, 0.0f, 0);
}

void gr_direct3d_clear_depth()
{
    if (!gr_direct3d_up || gr_display.depth_kind == 2)
        return;
    gr_direct3d_set_mode(gr_mode(0, 0, 0, 0, 4, 0));
    gr_direct3d_batch_flush();
    const display_info& d = gr_display;
    D3DRECT r{ d.clip_x + d.clip_left, d.clip_y + d.clip_top, d.clip_x + d.clip_right + 1, d.clip_y + d.clip_bottom + 1 };
    // Depth kind 0 clears to 0.0 and the other kinds that get this far to 1.0, the opposite end of
    // the range.
    gr_direct3d_device->Clear(1, &r, D3DCLEAR_ZBUFFER, 0, d.depth_kind != 0 ? 1.0f : 0.0f, 0);
}

void gr_direct3d_set_viewport()
{
    if (!gr_direct3d_up)
        return;
    // Queued primitives belong to the old viewport and are drawn before it changes.
    gr_direct3d_batch_flush();
    const display_info& d = gr_display;
    // Negative values are raised to 0 before the cast, since they would otherwise wrap to huge
    // unsigned numbers.
    D3DVIEWPORT8 vp{ static_cast<uint32_t>(std::max(0, d.clip_x + d.clip_left)),
                     static_cast<uint32_t>(std::max(0, d.clip_y + d.clip_top)),
                     static_cast<uint32_t>(std::max(0, d.clip_w)), static_cast<uint32_t>(std::max(0, d.clip_h)), 0.0f,
                     1.0f };
    // A screen size set larger than the back buffer (the device is not reset for it)
    // keeps the viewport on the back buffer.
    IDirect3DSurface8* back = nullptr;
    // GetBackBuffer adds a reference, which is released once the size is read. If the call fails,
    // the viewport is set without this limit.
    if (SUCCEEDED(gr_direct3d_device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back))) {
        D3DSURFACE_DESC desc;
        back->GetDesc(&desc);
        back->Release();
        // The origin is limited first so that the unsigned subtractions below cannot wrap. On a
        // back buffer 640 wide, X = 600 with width 100 leaves a width of 40.
        vp.X = std::min(vp.X, desc.Width);
        vp.Y = std::min(vp.Y, desc.Height);
        vp.Width = std::min(vp.Width, desc.Width - vp.X);
        vp.Height = std::min(vp.Height, desc.Height - vp.Y);
    }
    gr_direct3d_device->SetViewport(&vp);
}

void gr_direct3d_color_changed()
{
    // Vertices take their colour when written, so those already queued keep the diffuse word they
    // were given.
    gr_direct3d_batch_flush();
}

void gr_direct3d_draw_bitmap(int bitmap, int x, int y, int w, int h, int sx, int sy, int sw, int sh, bool flip_x,
                             bool flip_y, gr_mode mode)
{
    if (!gr_direct3d_up || w < 1 || h < 1)
        return;
    int bw, bh;
    bm_get_width_height(bitmap, &bw, &bh);
    if (bw <= 0 || bh <= 0 || sx < 0 || sy < 0)
        return;
    // Only the source is trimmed. With a 64 wide bitmap, sx = 50 and sw = 30 leave 14 texels,
    // which still span the full destination width w.
    if (sx + sw > bw) {
        sw = bw - sx;
        if (sw < 1)
            return;
    }
    if (sy + sh > bh) {
        sh = bh - sy;
        if (sh < 1)
            return;
    }
    // Make the textures so that the tile count is known.
    gr_direct3d_preload_bitmap(bitmap);
    int tiles = gr_direct3d_tile_count(bitmap);
    const display_info& d = gr_display;
    if (tiles <= 1) {
        gr_direct3d_set_bitmaps_and_mode(mode, bitmap, d.bitmap1);
        // Room is asked for after the texture and mode are set, because a failed bind leaves no
        // batch and this is where that stops the draw.
        if (!make_room(4, 6, D3DPT_TRIANGLELIST, 3))
            return;
        uint32_t diffuse = diffuse_word(true);
        float us, vs;
        gr_direct3d_stage_scales(0, &us, &vs);
        float du = sw != w ? 0.5f / static_cast<float>(bw) : 0.0f;
        float dv = sh != h ? 0.5f / static_cast<float>(bh) : 0.0f;
        // The stage scale maps the bitmap's full width to its share of the texture. With bw = 100,
        // us = 0.5, sx = 20 and sw = 40, u runs from 0.1 to 0.3.
        float ua = static_cast<float>(sx) * us / static_cast<float>(bw);
        float ub = static_cast<float>(sx + sw) * us / static_cast<float>(bw);
        float va = static_cast<float>(sy) * vs / static_cast<float>(bh);
        float vb = static_cast<float>(sy + sh) * vs / static_cast<float>(bh);
        // Flipping swaps texture coordinates and leaves the corners in place, so the winding stays
        // the same.
        float lu = flip_x ? ub : ua, ru = flip_x ? ua : ub;
        float tv = flip_y ? vb : va, bv = flip_y ? va : vb;
        lu += du;
        ru -= du;
        tv += dv;
        bv -= dv;
        // Direct3D 8 puts pixel centres on whole coordinates, so the quad moves back half a pixel
        // to line texels up with pixels: x = 10, w = 64 covers 9.5 to 73.5.
        float left = static_cast<float>(x + d.clip_x) - 0.5f, top = static_cast<float>(y + d.clip_y) - 0.5f;
        float right = static_cast<float>(x + d.clip_x + w) - 0.5f, bottom = static_cast<float>(y + d.clip_y + h) - 0.5f;
        gr_direct3d_write_vertex(next_vertex(0), left, top, QUAD_Z, 1.0f, diffuse, 0xFF000000u, lu, tv, lu, tv);
        gr_direct3d_write_vertex(next_vertex(1), right, top, QUAD_Z, 1.0f, diffuse, 0xFF000000u, ru, tv, ru, tv);
        gr_direct3d_write_vertex(next_vertex(2), right, bottom, QUAD_Z, 1.0f, diffuse, 0xFF000000u, ru, bv, ru, bv);
        gr_direct3d_write_vertex(next_vertex(3), left, bottom, QUAD_Z, 1.0f, diffuse, 0xFF000000u, lu, bv, lu, bv);
        quad_indices();
        return;
    }
    mode.set_texture_source(2);
    gr_direct3d_set_bitmaps_and_mode(mode, bitmap, d.bitmap1);
    if (!gr_direct3d_batch_pending)
        return;
    uint32_t diffuse = diffuse_word(true);
    for (int t = 0; t < tiles; t++) {
        int tx, ty, tw, th;
        if (!gr_direct3d_tile_rect(bitmap, t, &tx, &ty, &tw, &th))
            continue;
        // Cuts the source rectangle to this tile, in bitmap texels. A source of 100 to 300 over
        // tiles 256 wide gives 100 to 256 in the first and 256 to 300 in the second. Tiles it
        // misses are skipped before their texture is bound.
        int l = std::max(sx, tx), r = std::min(sx + sw, tx + tw);
        int tp = std::max(sy, ty), b = std::min(sy + sh, ty + th);
        if (l >= r || tp >= b)
            continue;
        float us, vs;
        if (!gr_direct3d_bind_texture(0, bitmap, t, &us, &vs, true))
            continue;
        gr_direct3d_set_mode(mode);
        if (!make_room(4, 6, D3DPT_TRIANGLELIST, 3))
            return;
        float du = sw != w ? 0.5f / static_cast<float>(tw) : 0.0f;
        float dv = sh != h ? 0.5f / static_cast<float>(th) : 0.0f;
        // Coordinates are relative to the tile, since each tile has its own texture. When the copy
        // is scaled, both ends are pulled in so that filtering stays off the tile's edge.
        float lu = static_cast<float>(l - tx) / static_cast<float>(tw) * us + du;
        float ru = static_cast<float>(r - tx) / static_cast<float>(tw) * us - du;
        float tv = static_cast<float>(tp - ty) / static_cast<float>(th) * vs + dv;
        float bv = static_cast<float>(b - ty) / static_cast<float>(th) * vs - dv;
        float fx = static_cast<float>(w) / static_cast<float>(sw), fy = static_cast<float>(h) / static_cast<float>(sh);
        // Edges are placed from the source position times the scale, so neighbouring tiles meet
        // exactly. In the example above, drawn 400 wide, the scale is 2 and both tiles put their
        // common edge at (256 - 100) * 2 = 312.
        float left = static_cast<float>(x + d.clip_x) + static_cast<float>(l - sx) * fx;
        float right = static_cast<float>(x + d.clip_x) + static_cast<float>(r - sx) * fx;
        float top = static_cast<float>(y + d.clip_y) + static_cast<float>(tp - sy) * fy;
        float bottom = static_cast<float>(y + d.clip_y) + static_cast<float>(b - sy) * fy;
        // Drops tiles that start beyond the right or bottom of the screen. No vertex or index has
        // been counted yet, so skipping leaves the batch intact.
        if (!(left < static_cast<float>(d.max_w) && top < static_cast<float>(d.max_h)))
            continue;
        gr_direct3d_write_vertex(next_vertex(0), left, top, QUAD_Z, 1.0f, diffuse, 0xFF000000u, lu, tv, 0, 0);
        gr_direct3d_write_vertex(next_vertex(1), right, top, QUAD_Z, 1.0f, diffuse, 0xFF000000u, ru, tv, 0, 0);
        gr_direct3d_write_vertex(next_vertex(2), right, bottom, QUAD_Z, 1.0f, diffuse, 0xFF000000u, ru, bv, 0, 0);
        gr_direct3d_write_vertex(next_vertex(3), left, bottom, QUAD_Z, 1.0f, diffuse, 0xFF000000u, lu, bv, 0, 0);
        quad_indices();
    }
}

namespace {

// A batch of its own for one line in `mode`; false when there is no device or no
// batch could be started.
bool begin_line(gr_mode mode)
{
    if (!gr_direct3d_up)
        return false;
    gr_direct3d_set_bitmaps_and_mode(mode, -1, -1);
    // Setting the mode may have begun a triangle batch, and an older one may be pending; it is
    // flushed so that the line list starts on its own.
    gr_direct3d_batch_flush();
    gr_direct3d_batch_begin(D3DPT_LINELIST, 2);
    return gr_direct3d_batch_pending;
}

} // namespace

void gr_direct3d_draw_line_2d(float x1, float y1, float x2, float y2, gr_mode mode)
{
    if (!begin_line(mode))
        return;
    uint32_t diffuse = diffuse_word(false);
    // Clamping comes first so that the conversion to int stays in range. The cast then drops the
    // fraction, snapping the end to a whole pixel: 10.9 becomes 10.
    float ax = static_cast<float>(gr_display.clip_x + static_cast<int>(std::clamp(x1, -1.0e6f, 1.0e6f)));
    float ay = static_cast<float>(gr_display.clip_y + static_cast<int>(std::clamp(y1, -1.0e6f, 1.0e6f)));
    float bx = static_cast<float>(gr_display.clip_x + static_cast<int>(std::clamp(x2, -1.0e6f, 1.0e6f)));
    float by = static_cast<float>(gr_display.clip_y + static_cast<int>(std::clamp(y2, -1.0e6f, 1.0e6f)));
    // Direct3D leaves out a line's last pixel, so an upright or level line is lengthened by half a
    // pixel at its larger end: y from 10 to 20 ends at 20.5. Two equal points also take this
    // branch and gain some length. Slanted lines are unchanged.
    if (ax == bx) {
        if (ay > by)
            ay += 0.5f;
        else
            by += 0.5f;
    } else if (ay == by) {
        if (ax > bx)
            ax += 0.5f;
        else
            bx += 0.5f;
    }
    line_vertices(ax, ay, QUAD_Z, 1.0f, bx, by, QUAD_Z, 1.0f, diffuse);
}

void gr_direct3d_draw_line_3d(const gr_vertex* a, const gr_vertex* b, gr_mode mode)
{
    if (!begin_line(mode))
        return;
    uint32_t diffuse = diffuse_word(true);
    // The points are already in screen coordinates, so no clip offset is added, unlike the 2D
    // line.
    line_vertices(a->sx, a->sy, gr_direct3d_depth_from_w(a->w), a->w, b->sx, b->sy, gr_direct3d_depth_from_w(b->w),
                  b->w, diffuse);
}

void gr_direct3d_draw_polygon(int count, gr_vertex** vertices, int flags, gr_mode mode)
{
    if (!gr_direct3d_up || count < 3)
        return;
    gr_direct3d_set_bitmaps_and_mode(mode, gr_display.bitmap0, -1);
    // A fan of count vertices makes count - 2 triangles of three indices each, so five vertices
    // need nine indices.
    if (!make_room(count, 3 * (count - 2), D3DPT_TRIANGLELIST, 3))
        return;
    float us = 1.0f, vs = 1.0f;
    gr_direct3d_stage_scales(0, &us, &vs);
    const color& c = gr_display.color;
    for (int i = 0; i < count; i++) {
        const gr_vertex* v = vertices[i];
        int a = 255, r = 255, g = 255, b = 255;
        // Flag 8 takes alpha from each vertex and flag 4 takes its colour; without them the
        // current colour serves the whole polygon.
        if (gr_direct3d_use_vertex_alpha)
            a = (flags & 8) ? v->a : c.a;
        if (gr_direct3d_use_vertex_rgb) {
            if (flags & 4) {
                // Only per-vertex colours pass through the gamma ramp; the current colour is used
                // as it stands.
                r = gr_gamma_ramp[v->r];
                g = gr_gamma_ramp[v->g];
                b = gr_gamma_ramp[v->b];
            } else {
                r = c.r;
                g = c.g;
                b = c.b;
            }
        }
        if (gr_display.tint_on)
            gr_direct3d_apply_tint(&r, &g, &b);
        uint32_t diffuse = static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 |
                           static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
        uint32_t specular = static_cast<uint32_t>(gr_direct3d_fog_factor(v->position.z)) << 24;
        float u0 = 0, v0 = 0;
        // Without flag 1 the vertex's own coordinates are not read and every corner samples 0, 0.
        if (flags & 1) {
            u0 = v->u * us;
            v0 = v->v * vs;
        }
        // The counters stay still during the loop, so i alone picks the slot. The fan indices must
        // come after the last vertex.
        gr_direct3d_write_vertex(next_vertex(i), v->sx, v->sy, gr_direct3d_depth_from_w(v->w),
                                 v->w * gr_direct3d_rhw_scale, diffuse, specular, u0, v0, u0, v0);
    }
    gr_direct3d_add_fan_indices(count);
}
