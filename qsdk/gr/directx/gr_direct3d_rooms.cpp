// The room renderer: the level's visible rooms drawn from their compiled form. Per
// room the faces are culled against the view (whole room, or the box tree with
// shrinking plane masks) and their planes, the vertices that visible faces use are
// transformed once, every batch is drawn with its texture and lightmap straight into
// the shared buffers, and the level's dynamic lights are added as light splats on the
// faces they reach, one draw per light.
#include "qsdk/gr/directx/gr_direct3d.h"

#include "g_solid/g_render_api.h"
#include "g_solid/g_solid.h"
#include "qsdk/os/byte_order.h"

#include <algorithm>
#include <cmath>

namespace {

// Sizes the per-room arrays and also g_batch_vertex, so it limits both a room's positions and a
// batch's corners. Rooms above it are refused and batches above it are not drawn.
constexpr int MAX_ROOM_VERTICES = 8000;
constexpr int NODE_STACK = 1024;
// Must not exceed 32, because a set of lights is kept as one bit per light in a 32-bit mask.
constexpr int MAX_LIGHTS = 32;
// Extra vertices and extra indices asked for per lock while clipping is on, since cutting a face
// at the view's edges can add corners.
constexpr int CLIP_RESERVE = 768;
// Size of the per-face arrays on the stack; the drawing loops skip faces with more corners before
// they write to those arrays.
constexpr int MAX_CORNERS = 48;

// A room vertex after projection. When codes is not 0 the vertex lies outside the view and the
// other fields still hold values from earlier use, so they may be read only for vertices whose
// codes are 0.
struct screen_vertex {
    float x, y, z, rhw;
    uint8_t fog;
    uint8_t codes;
};

// g_view, g_screen and g_needed are indexed by room position and reused by every room. An entry is
// valid only for the room being drawn, and only where g_needed is 0.
vector g_view[MAX_ROOM_VERTICES];
screen_vertex g_screen[MAX_ROOM_VERTICES];
// 0 means that a visible face uses the vertex, 255 that none does, the same sense as the face
// flags.
uint8_t g_needed[MAX_ROOM_VERTICES];
// Per batch corner: written to the buffer as this vertex (-1 not yet).
int32_t g_batch_vertex[MAX_ROOM_VERTICES];

// Number of the current render call, used as the node stamp. Raising it makes all stamps of
// earlier calls stale without visiting the trees.
int32_t g_calls = 0;
float g_scroll_clock = 0.0f;

// The mask holds view planes still to be tested in walk_tree, but lights that may still reach the
// node in assign_lights. The two walks run one after the other, so they can share g_stack.
struct node_entry {
    g_render_node* node;
    uint32_t mask;
};
node_entry g_stack[NODE_STACK];

// The view is copied once at the start of a render call, so that all rooms of the call are culled
// and projected with the same values.
matrix g_rows;
vector g_eye;
float g_cx, g_cy, g_sx, g_sy, g_fog_scale;

uint32_t diffuse_word(uint32_t argb)
{
    return argb;
}

// Perspective division of a view-space point. With p.x = 2, p.z = 4, g_sx = 320 and g_cx = 320, w
// is 0.25 and the screen x is 0.25 * 320 * 2 + 320 = 480. With clipping on, only vertices with
// clip code 0 come here.
void project(int v, const vector& p)
{
    screen_vertex& s = g_screen[v];
    s.fog = static_cast<uint8_t>(gr_direct3d_fog_from_depth(p.z, g_fog_scale));
    float w = 1.0f / p.z;
    s.x = w * g_sx * p.x + g_cx;
    s.y = w * g_sy * p.y + g_cy;
    s.z = gr_direct3d_depth_from_w(w);
    s.rhw = w * gr_direct3d_rhw_scale;
}

// The device vertex of a clipped (or otherwise view-space) corner.
void write_clipped(uint8_t* out, gr_vertex* v, uint32_t diffuse)
{
    // Has to run first: the screen position and w read on the next line are its results. The fog
    // value then goes into the top byte of the second colour.
    gr_direct3d_project_vertex(v);
    gr_direct3d_write_vertex(out, v->sx, v->sy, gr_direct3d_depth_from_w(v->w), v->w * gr_direct3d_rhw_scale, diffuse,
                             static_cast<uint32_t>(gr_direct3d_fog_from_depth(v->position.z, g_fog_scale)) << 24,
                             v->u, v->v, v->u2, v->v2);
}

// Clips one face given by room vertices and texture pairs; answers the polygon (null
// when nothing is left) and its count.
gr_vertex** clip_face(int n, const int* room_vertex, const float (*pairs)[4], gr_vertex* corners, int* count)
{
    // The lists are static and point into the caller's corners, and the clip pool starts over with
    // each call. The polygon returned must therefore be written out before the next face is
    // clipped.
    static gr_vertex* list_a[gr_clip_list_size(MAX_CORNERS)];
    static gr_vertex* list_b[gr_clip_list_size(MAX_CORNERS)];
    gr_direct3d_clip_reset_small_pool();
    // Neutral start values for the OR and the AND. Corner codes 1, 0, 1 give or_codes 1 and
    // and_codes 0, a face that crosses a plane; codes 1, 1, 1 leave and_codes at 1, a face wholly
    // outside it.
    gr_clip_codes codes{ 0, 255 };
    for (int k = 0; k < n; k++) {
        gr_vertex& c = corners[k];
        c = gr_vertex{};
        c.position = g_view[room_vertex[k]];
        c.codes = g_screen[room_vertex[k]].codes;
        c.flags = 0;
        c.u = pairs[k][0];
        c.v = pairs[k][1];
        c.u2 = pairs[k][2];
        c.v2 = pairs[k][3];
        c.r = c.g = c.b = c.a = 255;
        list_a[k] = &c;
        codes.or_codes |= c.codes;
        codes.and_codes &= c.codes;
    }
    *count = n;
    // Only the two texture pairs are flagged for the clipper. The callers hand the colour to the
    // vertex writer themselves, so the white set above does not reach the buffer.
    gr_vertex** poly = gr_direct3d_clip_polygon(list_a, list_b, count, &codes, GR_CLIP_UV | GR_CLIP_UV2);
    if (*count < 3 || codes.and_codes != 0)
        return nullptr;
    return poly;
}

}  // namespace

// Optional hook that sees each draw just before it is issued. It gets the locked buffer memory, so
// the pointers hold only during the call, and the indices count from the start of the shared
// buffer, so subtract first_vertex to index into vertices.
void (*gr_direct3d_rooms_observer)(const uint8_t* vertices, int vertex_count, const uint8_t* indices, int index_count,
                                   int first_vertex) = nullptr;

namespace {

// One locked stretch of the two shared buffers. vb and ib point at the start of the stretch, the
// room fields give its size, and vertices and indices count what has been written so far and must
// stay within that room.
struct locked {
    uint8_t* vb = nullptr;
    uint8_t* ib = nullptr;
    int first_vertex = 0, first_index = 0;
    int vertex_room = 0, index_room = 0;
    int vertices = 0, indices = 0;
};

// Reserves n vertices and m indices. After a true answer the caller must call finish, which
// unlocks both buffers; after false nothing is left locked.
bool lock_buffers(int n, int m, locked* l)
{
    if (n > GR_D3D_MAX_VERTICES || m > GR_D3D_MAX_INDICES)
        return false;
    // When either buffer would fill up, both start again at 0. They have to restart together
    // because the lock flags for both are chosen from the vertex level alone.
    if (gr_direct3d_vertices_used + n >= GR_D3D_MAX_VERTICES || gr_direct3d_indices_used + m >= GR_D3D_MAX_INDICES)
        gr_direct3d_vertices_used = gr_direct3d_indices_used = 0;
    uint32_t flags = gr_direct3d_vertices_used == 0 ? gr_direct3d_lock_flags_restart : gr_direct3d_lock_flags_append;
    l->first_vertex = gr_direct3d_vertices_used;
    l->first_index = gr_direct3d_indices_used;
    l->vertex_room = std::min(n, GR_D3D_MAX_VERTICES - l->first_vertex);
    l->index_room = std::min(m, GR_D3D_MAX_INDICES - l->first_index);
    l->vertices = l->indices = 0;
    if (FAILED(gr_direct3d_vertex_buffer->Lock(static_cast<uint32_t>(l->first_vertex) * D3D8_VERTEX_SIZE,
                                               static_cast<uint32_t>(l->vertex_room) * D3D8_VERTEX_SIZE, &l->vb, flags)))
        return false;
    if (FAILED(gr_direct3d_index_buffer->Lock(static_cast<uint32_t>(l->first_index) * 2,
                                              static_cast<uint32_t>(l->index_room) * 2, &l->ib, flags))) {
        // The caller does not call finish after a failure, so the lock already taken is given back
        // here.
        gr_direct3d_vertex_buffer->Unlock();
        return false;
    }
    return true;
}

// Indices are stored relative to the whole shared buffer: with first_vertex 100, local vertex 3 is
// written as 103. Each takes 16 bits.
void put_index(locked* l, int vertex)
{
    le_put_u16(l->ib + static_cast<size_t>(l->indices++) * 2, static_cast<uint16_t>(l->first_vertex + vertex));
}

// Unlocks and draws what was written; the fill levels move on.
void finish(locked* l)
{
    // Has to come before the unlocks, while vb and ib still point at mapped memory.
    if (gr_direct3d_rooms_observer && l->indices > 0)
        gr_direct3d_rooms_observer(l->vb, l->vertices, l->ib, l->indices, l->first_vertex);
    gr_direct3d_vertex_buffer->Unlock();
    gr_direct3d_index_buffer->Unlock();
    if (l->indices > 0)
        gr_direct3d_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, static_cast<uint32_t>(l->first_vertex),
                                                 static_cast<uint32_t>(l->vertices),
                                                 static_cast<uint32_t>(l->first_index),
                                                 static_cast<uint32_t>(l->indices / 3));
    // The levels advance by what was written, not by what was locked. If 800 vertices were
    // reserved and 32 written, the next lock starts 32 further on, so a generous reserve costs no
    // buffer space.
    gr_direct3d_vertices_used = l->first_vertex + l->vertices;
    gr_direct3d_indices_used = l->first_index + l->indices;
}

// Walks the box tree from the root: face flags of the faces in surviving nodes
// become 0 and surviving nodes take this call's stamp.
void walk_tree(g_render_room* cr, uint32_t all_planes)
{
    // The caller has set all face flags to 255, so a crossing room without a tree shows no faces.
    if (!cr->root)
        return;
    int top = 0;
    g_stack[top++] = { cr->root, all_planes };
    while (top > 0) {
        node_entry e = g_stack[--top];
        uint32_t mask = e.mask;
        // The test works on a copy of the mask and can drop planes the box is wholly inside.
        // Children inherit the reduced mask, and once it is 0 the whole subtree is accepted
        // without further tests.
        if (mask != 0 && gr_cull_box_masked(&e.node->min, &e.node->max, &mask))
            continue;
        e.node->stamp = g_calls;
        for (int c = 0; c < 2; c++) {
            // A tree deeper than the stack: its lower nodes are not walked.
            if (e.node->child[c] && top < NODE_STACK)
                g_stack[top++] = { e.node->child[c], mask };
        }
        for (int i = 0; i < e.node->face_count; i++) {
            int f = e.node->faces[i];
            if (f >= 0 && f < cr->face_record_count)
                cr->face_bytes[f] = 0;
        }
    }
}

// Light masks of the visible faces in the nodes that each light's sphere reaches.
void assign_lights(g_render_room* cr, int n, bool crossing)
{
    if (!cr->root || n == 0)
        return;
    vector pos[MAX_LIGHTS];
    float radius[MAX_LIGHTS];
    for (int j = 0; j < n; j++) {
        // The colour and the dynamic flag are needed only to satisfy the call; draw_light fetches
        // the light again when it draws.
        float r, g, b;
        uint8_t dynamic;
        g_light_get_relevant(j, &pos[j], nullptr, &radius[j], &r, &g, &b, &dynamic);
    }
    int top = 0;
    // Shifting a 32-bit value by 32 is undefined, so a full set is written out. Three lights give
    // (1 << 3) - 1 = 7.
    g_stack[top++] = { cr->root, n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1 };
    while (top > 0) {
        node_entry e = g_stack[--top];
        // An old stamp means that walk_tree rejected this node or an ancestor, so nothing below it
        // is in view either. In a room wholly inside the view that walk did not run, and stamps
        // say nothing.
        if (crossing && e.node->stamp != g_calls)
            continue;
        // Only lights that reached the parent are tried. The node's box is grown by the radius on
        // each side: a box from 0 to 10 in x and a radius of 5 accept a light from -5 to 15. At
        // the box corners this lets through a little more than the sphere itself, which
        // draw_light's own distance test does not need to be exact about.
        uint32_t mask = 0;
        for (int j = 0; j < n; j++) {
            if (!(e.mask & (1u << j)))
                continue;
            const vector& p = pos[j];
            float r = radius[j];
            if (p.x >= e.node->min.x - r && p.x <= e.node->max.x + r && p.y >= e.node->min.y - r &&
                p.y <= e.node->max.y + r && p.z >= e.node->min.z - r && p.z <= e.node->max.z + r)
                mask |= 1u << j;
        }
        if (mask == 0)
            continue;
        for (int c = 0; c < 2; c++) {
            if (e.node->child[c] && top < NODE_STACK)
                g_stack[top++] = { e.node->child[c], mask };
        }
        for (int i = 0; i < e.node->face_count; i++) {
            int f = e.node->faces[i];
            // Hidden faces are passed over, so the face flags must be final before this runs. The
            // mask replaces the face's former one.
            if (f >= 0 && f < cr->face_record_count && cr->face_bytes[f] == 0)
                cr->face_records[f].light_mask = mask;
        }
    }
}

// Makes sure that the room has a usable compiled form. If compiling fails, all compiled rooms are
// reset and it is tried once more; other rooms of the call are then compiled again when their turn
// comes.
bool compiled_room(g_solid* solid, g_room* room)
{
    if (!room->compiled || room->compiled->state == 2) {
        if (g_render_compile_room(solid, room) != 0) {
            g_render_reset_rooms();
            if (g_render_compile_room(solid, room) != 0)
                return false;
        }
    }
    return room->compiled != nullptr;
}

// Marks faces visible (flag 0) whose plane the eye is in front of; culled ones 255.
// With `tested_only` only faces already at 0 are tested.
void cull_faces(g_render_room* cr, bool tested_only)
{
    // Runs in step with face_bytes across all batches, so secondary batches must advance it
    // although their faces are not tested. After batches of 10 faces and 4 secondary faces, the
    // next batch starts at flag 14.
    int counter = 0;
    for (int bi = 0; bi < cr->batch_count; bi++) {
        g_render_batch& b = cr->batches[bi];
        if (b.secondary) {
            counter += b.face_count;
            continue;
        }
        for (int k = 0; k < b.face_count; k++, counter++) {
            uint8_t& flag = cr->face_bytes[counter];
            if (tested_only && flag != 0)
                continue;
            const g_render_face& f = b.faces[k];
            // Written as a negation so that an eye exactly on the plane, or a distance that is not
            // a number, culls the face too.
            if (!(f.pl.distance(g_eye) > 0.0f)) {
                flag = 255;
                continue;
            }
            flag = 0;
            // Three steps lead to a room position: the face's corner, the batch corner it names,
            // and the position that batch corner uses. Vertices not marked here are not
            // transformed, so every face left at 0 must mark all of its corners.
            for (int c = 0; c < f.corner_count; c++)
                g_needed[b.position_indices[f.indices[c]]] = 0;
        }
    }
}

// Draws the visible faces of one batch with a single call. last_bitmap carries the texture bound
// to stage 0 from batch to batch. The early returns all come before the lock, so past it every way
// out has to go through finish.
void draw_batch(g_render_room* cr, g_render_batch& b, int* last_bitmap)
{
    // A secondary batch repeats faces of other batches and takes over their flags through the
    // render index. Culling of the room is complete by now, so the order of the batches does not
    // matter. A face with an index out of range stays hidden.
    if (b.secondary && b.render_indices) {
        for (int k = 0; k < b.face_count; k++) {
            int r = b.render_indices[k];
            b.face_bytes[k] = r >= 0 && r < cr->face_record_count ? cr->face_bytes[r] : 255;
        }
    }
    if (b.corner_count <= 0 || b.corner_count > MAX_ROOM_VERTICES)
        return;
    // The lightmap pass of faces without a lightmap page has nothing to multiply the
    // screen with (drawn in its vertex colour it would cover the faces).
    if (b.texture < 0 && b.mode.alpha_blend() == 5)
        return;
    // A batch without a texture is drawn untextured in its vertex colour; one without
    // a lightmap page takes the one-texture form of its word (an unbound second stage
    // would draw black), clamped where the word clamps both axes (a decal copy over a
    // whole face must not repeat).
    gr_mode mode = b.mode;
    if (b.texture < 0 && b.mode.texture_source() != 0)
        mode = gr_mode(0, 0, 0, 0, 4, 0);
    else if (b.lightmap < 0 && b.mode.texture_source() >= 4)
        mode = gr_mode(b.mode.texture_source() == 6 ? 2 : 1, b.mode.color_source(), b.mode.alpha_source(),
                       b.mode.alpha_blend(), b.mode.zbuffer_type(), b.mode.fog_type());
    if (gr_direct3d_current_mode != mode)
        gr_direct3d_set_mode(mode);
    float us = 1.0f, vs = 1.0f, us2 = 1.0f, vs2 = 1.0f;
    if (b.texture >= 0 && b.texture != *last_bitmap) {
        if (!gr_direct3d_bind_texture(0, b.texture, 0, &us, &vs, true))
            return;
        *last_bitmap = b.texture;
    } else if (b.texture >= 0) {
        // The binding can be skipped, but the scales are locals that start at 1, so those of the
        // bound texture have to be read back.
        gr_direct3d_stage_scales(0, &us, &vs);
    }
    if (b.lightmap >= 0 && !gr_direct3d_bind_texture(1, b.lightmap, 0, &us2, &vs2, true))
        return;
    if (b.scrolls) {
        // Time since this batch was last scrolled, not since the last frame: a batch that was out
        // of view catches up in one step.
        float dt = g_scroll_clock - b.scroll_offset;
        b.scroll_offset = g_scroll_clock;
        float du = dt * b.scroll_speed_u, dv = dt * b.scroll_speed_v;
        // Takes whole tiles off once the origin has passed 1, which keeps the coordinates small
        // without moving a repeating texture. An origin of 1.3 with a step of 0.2 gets du = 0.2 -
        // 1 = -0.8 and ends at 0.5, the same place in the tile as 1.5.
        if (b.scroll_origin_u > 1.0f)
            du -= std::floor(b.scroll_origin_u);
        if (b.scroll_origin_v > 1.0f)
            dv -= std::floor(b.scroll_origin_v);
        b.scroll_origin_u += du;
        b.scroll_origin_v += dv;
        // The stored corners are changed for good, and all by the same step, so the mapping across
        // faces stays intact. Only the first texture pair moves; the lightmap pair stays.
        for (int k = 0; k < b.corner_count; k++) {
            b.corners[4 * k] += du;
            b.corners[4 * k + 1] += dv;
        }
    }
    const bool clamp = gr_direct3d_clamp_projection != 0;
    int n = b.corner_count + (clamp ? CLIP_RESERVE : 0);
    int m = 3 * b.triangle_count + (clamp ? CLIP_RESERVE : 0);
    locked l;
    // The request is capped rather than refused, so a batch too large for the buffers still draws
    // the faces that fit. The room tests below drop the rest.
    if (!lock_buffers(std::min(n, GR_D3D_MAX_VERTICES - 1), std::min(m, GR_D3D_MAX_INDICES - 1), &l))
        return;
    for (int k = 0; k < b.corner_count; k++)
        g_batch_vertex[k] = -1;
    const uint32_t diffuse = diffuse_word(b.colour);
    // Writes a batch corner on first use and answers its vertex number, so faces share vertices:
    // two quads with two common batch corners write 6 vertices, not 8. Answers -1 when the locked
    // room is full. It reads g_screen, so the corner must have been projected.
    auto corner_vertex = [&](int k) {
        if (g_batch_vertex[k] >= 0)
            return g_batch_vertex[k];
        if (l.vertices >= l.vertex_room)
            return -1;
        const screen_vertex& s = g_screen[b.position_indices[k]];
        const float* c = &b.corners[4 * k];
        gr_direct3d_write_vertex(l.vb + static_cast<size_t>(l.vertices) * D3D8_VERTEX_SIZE, s.x, s.y, s.z, s.rhw,
                                 diffuse, static_cast<uint32_t>(s.fog) << 24, c[0] * us, c[1] * vs, c[2] * us2,
                                 c[3] * vs2);
        g_batch_vertex[k] = l.vertices++;
        return g_batch_vertex[k];
    };
    for (int fi = 0; fi < b.face_count; fi++) {
        if (b.face_bytes[fi] != 0)
            continue;
        const g_render_face& f = b.faces[fi];
        const int cn = f.corner_count;
        if (cn < 3 || cn > MAX_CORNERS)
            continue;
        uint8_t or_codes = 0, and_codes = 255;
        int rv[MAX_CORNERS];
        for (int c = 0; c < cn; c++) {
            rv[c] = b.position_indices[f.indices[c]];
            or_codes |= g_screen[rv[c]].codes;
            and_codes &= g_screen[rv[c]].codes;
        }
        // All corners lie outside the same plane, so nothing of the face can be seen.
        if (clamp && and_codes)
            continue;
        // At least one corner has no valid screen position, so the face is clipped from its
        // view-space corners. The resulting vertices belong to this face alone and are not entered
        // in g_batch_vertex.
        if (clamp && or_codes) {
            float pairs[MAX_CORNERS][4];
            for (int c = 0; c < cn; c++) {
                const float* src = &b.corners[4 * f.indices[c]];
                pairs[c][0] = src[0] * us;
                pairs[c][1] = src[1] * vs;
                pairs[c][2] = src[2] * us2;
                pairs[c][3] = src[3] * vs2;
            }
            gr_vertex corners[MAX_CORNERS];
            int count = 0;
            gr_vertex** poly = clip_face(cn, rv, pairs, corners, &count);
            // A polygon of count corners becomes count - 2 triangles, so 5 corners need 9 indices.
            // Room is tested before anything is written, so a face is left out whole.
            if (!poly || l.vertices + count >= l.vertex_room || l.indices + 3 * (count - 2) >= l.index_room)
                continue;
            int first = l.vertices;
            for (int k = 0; k < count; k++)
                write_clipped(l.vb + static_cast<size_t>(l.vertices++) * D3D8_VERTEX_SIZE, poly[k], diffuse);
            for (int t = 1; t + 1 < count; t++) {
                put_index(&l, first);
                put_index(&l, first + t);
                put_index(&l, first + t + 1);
            }
            continue;
        }
        if (l.indices + 3 * (cn - 2) > l.index_room)
            continue;
        int v0 = corner_vertex(f.indices[0]);
        int prev = corner_vertex(f.indices[1]);
        if (v0 < 0 || prev < 0)
            continue;
        // A fan around the first corner: five corners give (0,1,2), (0,2,3) and (0,3,4). If the
        // vertices run out midway, the triangles already written stay valid.
        for (int t = 2; t < cn; t++) {
            int v = corner_vertex(f.indices[t]);
            if (v < 0)
                break;
            put_index(&l, v0);
            put_index(&l, prev);
            put_index(&l, v);
            prev = v;
        }
    }
    finish(&l);
}

// One light's splats over every visible face whose mask holds it.
void draw_light(g_render_room* cr, int j)
{
    vector pos;
    float radius, lr, lg, lb;
    uint8_t dynamic;
    g_light_get_relevant(j, &pos, nullptr, &radius, &lr, &lg, &lb, &dynamic);
    // The radius is a divisor below, so zero, negative and not-a-number values all stop here.
    if (!(radius > 0.0f))
        return;
    // A first pass adds up what the lit faces need, so that one lock and one draw serve the whole
    // light. Secondary batches are left out in both passes, or their faces would be lit twice.
    int total_v = 0, total_i = 0;
    for (int bi = 0; bi < cr->batch_count; bi++) {
        const g_render_batch& b = cr->batches[bi];
        if (b.secondary)
            continue;
        for (int k = 0; k < b.face_count; k++) {
            if (b.face_bytes[k] == 0 && (b.faces[k].light_mask & (1u << j))) {
                total_v += b.faces[k].corner_count;
                total_i += 3 * b.faces[k].corner_count - 6;
            }
        }
    }
    if (total_v == 0)
        return;
    const bool clamp = gr_direct3d_clamp_projection != 0;
    total_v = std::min(total_v + (clamp ? CLIP_RESERVE : 0), GR_D3D_MAX_VERTICES - 1);
    total_i = std::min(total_i + (clamp ? CLIP_RESERVE : 0), GR_D3D_MAX_INDICES - 1);
    locked l;
    if (!lock_buffers(total_v, total_i, &l))
        return;
    for (int bi = 0; bi < cr->batch_count; bi++) {
        const g_render_batch& b = cr->batches[bi];
        if (b.secondary)
            continue;
        for (int k = 0; k < b.face_count; k++) {
            const g_render_face& f = b.faces[k];
            if (b.face_bytes[k] != 0 || !(f.light_mask & (1u << j)))
                continue;
            const int cn = f.corner_count;
            if (cn < 3 || cn > MAX_CORNERS)
                continue;
            // Leaves only this batch; later batches may still hold faces small enough to fit.
            if (l.vertices + cn > l.vertex_room || l.indices + 3 * (cn - 2) > l.index_room)
                break;
            // Signed distance of the light from the face's plane. Negative values down to the
            // radius pass, so a light slightly behind a face still lights it.
            float d = f.pl.distance(pos);
            if (!(-radius <= d && d < radius))
                continue;
            // The point of the plane nearest to the light, where the splat is centred.
            vector foot = pos - f.pl.normal * d;
            // The splat shrinks with a quarter cosine as the light moves off the plane: with
            // radius 10 it is 10 at distance 0, about 7.07 at distance 5, and close to 0 at
            // distance 10.
            float R = radius * std::cos(std::fabs(d) * 1.5707964f / radius);
            if (!(R > 0.0f))
                continue;
            // Brightness falls off linearly: radius 10 and distance 5 give 255 - 127.5 = 127.5. A
            // colour channel of 0.5 then comes to 63.75 before it is turned into a byte.
            float strength = std::max(0.0f, 255.0f - std::fabs(d) * 255.0f / radius);
            uint32_t rgb[3];
            const float channel[3] = { lr, lg, lb };
            for (int c = 0; c < 3; c++) {
                float v = strength * channel[c];
                // Keeps a channel above 1 from spilling into its neighbour when the bytes are
                // packed.
                gr_clamp_float(&v, 0.0f, 255.0f);
                rgb[c] = static_cast<uint32_t>(gr_direct3d_float_to_byte(v));
            }
            const uint32_t colour = 0xFF000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
            matrix frame;
            frame.set_from_fvec(f.pl.normal);
            int rv[MAX_CORNERS];
            float pairs[MAX_CORNERS][4];
            uint8_t or_codes = 0, and_codes = 255;
            for (int c = 0; c < cn; c++) {
                rv[c] = b.position_indices[f.indices[c]];
                // Uses the room's own positions, not g_view, because the light and the plane are
                // in the same untransformed space.
                vector rel = cr->positions[rv[c]] - foot;
                const float* src = &b.corners[4 * f.indices[c]];
                // Projects the corner onto two axes lying in the face. The foot point maps to 0.5,
                // and with R = 8 a corner 4 units along an axis maps to 1.0, so the splat image
                // spans a square of side R around the foot.
                pairs[c][0] = rel.dot(frame.rvec) / R + 0.5f;
                pairs[c][1] = rel.dot(frame.uvec) / R + 0.5f;
                // The second pair is the face's own texture mapping repeated four times as often,
                // for the second bitmap of the detail form.
                pairs[c][2] = src[0] * 4.0f;
                pairs[c][3] = src[1] * 4.0f;
                or_codes |= g_screen[rv[c]].codes;
                and_codes &= g_screen[rv[c]].codes;
            }
            if (clamp && and_codes)
                continue;
            int first = l.vertices;
            int count = cn;
            if (clamp && or_codes) {
                gr_vertex corners[MAX_CORNERS];
                gr_vertex** poly = clip_face(cn, rv, pairs, corners, &count);
                // Clipping may have added corners, so the room is tested again with the real
                // count.
                if (!poly || l.vertices + count > l.vertex_room || l.indices + 3 * (count - 2) > l.index_room)
                    continue;
                for (int c = 0; c < count; c++) {
                    gr_vertex* v = poly[c];
                    gr_direct3d_project_vertex(v);
                    // The fog byte is fixed at 255, the value gr_direct3d_fog_from_depth gives at
                    // depth 0, so splats do not take the fog of their depth. That is the
                    // difference from write_clipped.
                    gr_direct3d_write_vertex(l.vb + static_cast<size_t>(l.vertices++) * D3D8_VERTEX_SIZE, v->sx, v->sy,
                                             gr_direct3d_depth_from_w(v->w), v->w * gr_direct3d_rhw_scale, colour,
                                             0xFF000000u, v->u, v->v, v->u2, v->v2);
                }
            } else {
                for (int c = 0; c < cn; c++) {
                    const screen_vertex& s = g_screen[rv[c]];
                    gr_direct3d_write_vertex(l.vb + static_cast<size_t>(l.vertices++) * D3D8_VERTEX_SIZE, s.x, s.y,
                                             s.z, s.rhw, colour, 0xFF000000u, pairs[c][0], pairs[c][1], pairs[c][2],
                                             pairs[c][3]);
                }
            }
            for (int t = 1; t + 1 < count; t++) {
                put_index(&l, first);
                put_index(&l, first + t);
                put_index(&l, first + t + 1);
            }
        }
    }
    finish(&l);
}

} // namespace

namespace {

// The decals of a room laid on its faces that are in view, drawn through the 3D
// polygon call (which clips them) a little toward the eye. Face decals, drawn with
// their faces' own corners, are not drawn here.
void draw_decals(const g_render_room* cr, const g_room* room, g_decal* first, int count)
{
    static gr_vertex corners[G_DECAL_POLY_CORNERS];
    static gr_vertex* list[G_DECAL_POLY_CORNERS];
    // The polygon call is made with batching allowed again; the room renderer's suspended state is
    // put back at the end.
    gr_direct3d_batch_suspended = 0;
    gr_project_depth_offset = gr_depth_of_distance(0.025f);
    gr_set_draw_color(255, 255, 255, 255);
    int seen = 0;
    for (g_decal* d = first; d && seen < count; d = d->next, seen++) {
        // A decal can belong to two rooms and is then met once for each. The test of the face's
        // room below makes sure that a polygon is drawn only with the room its face is in.
        if ((d->flags & 8u) || (d->room_a != room && d->room_b != room))
            continue;
        gr_select_bitmaps(d->bitmap, -1);
        int polys = 0;
        for (g_decal_poly* p = d->first_poly; p && polys < d->poly_count; p = p->next, polys++) {
            const g_face* f = p->face;
            // The face must have passed this room's culling, so face_bytes must still hold this
            // room's result.
            if (!f || f->room != room || f->render_index < 0 || f->render_index >= cr->face_record_count ||
                cr->face_bytes[f->render_index] != 0 || p->vertex_count < 3 || p->vertex_count > G_DECAL_POLY_CORNERS)
                continue;
            for (int k = 0; k < p->vertex_count; k++) {
                gr_vertex& v = corners[k];
                v = gr_vertex{};
                // Decal corners are not room vertices, so they have no entry in g_view and are
                // transformed here.
                gr_rotate_point(&v, &p->vertices[k].position);
                v.u = p->vertices[k].u;
                v.v = p->vertices[k].v;
                v.r = v.g = v.b = 255;
                v.a = d->alpha;
                list[k] = &v;
            }
            gr_direct3d_draw_vertex_polygon(p->vertex_count, list, 9, gr_mode(2, 0, 2, 3, 1, 0), false, 0.0f);
        }
    }
    // Sends out polygons still queued before the lights, which write into the shared buffers
    // directly, are drawn.
    gr_direct3d_batch_flush();
    gr_direct3d_batch_suspended = 1;
    gr_project_depth_offset = 0.0f;
}

}  // namespace

// Counts rooms skipped because their vertex count is out of range. It goes up each time such a
// room is met, so one room drawn over many frames keeps raising it.
int32_t gr_direct3d_rooms_refused = 0;

// Falls linearly from 255 at depth 0 and is held within 0 to 255: depth 100 at scale 0.5 gives
// 205. A scale of 0 gives 255 at every finite depth, which is how the room renderer turns fog off.
int gr_direct3d_fog_from_depth(float z, float fog_scale)
{
    float f = 255.0f - z * fog_scale;
    f = std::clamp(f, 0.0f, 255.0f);
    return static_cast<int>(std::nearbyint(f));
}

void gr_direct3d_render_rooms(g_solid* solid, g_room** rooms, int count)
{
    if (!gr_direct3d_up || !gr_direct3d_vertex_buffer || !gr_direct3d_index_buffer || !solid || !rooms)
        return;
    // The compile draws texture and lightmap in one pass only where the device can;
    // rooms compiled for the other way are compiled again.
    const uint8_t one_pass = gr_direct3d_multitexture ? 1 : 0;
    if (g_render_multitexture != one_pass) {
        g_render_multitexture = one_pass;
        g_render_reset_rooms();
    }
    g_scroll_clock += frametime;
    // Must change before any tree is walked, or stamps left by the previous call would pass as
    // current.
    g_calls++;
    g_rows = gr_eye_matrix;
    g_eye = gr_eye_pos;
    g_cx = gr_proj_centre_x;
    g_cy = gr_proj_centre_y;
    g_sx = gr_proj_scale_x;
    g_sy = gr_proj_scale_y;
    g_fog_scale = gr_display.fog_on ? gr_display.fog_scale : 0.0f;
    g_decal* first_decal = nullptr;
    int decal_count = 0;
    g_decal_get_active(&first_decal, &decal_count);
    // Geometry queued earlier has to go out first, since from here on the rooms write to the
    // shared buffers themselves.
    gr_direct3d_batch_flush();
    gr_direct3d_batch_suspended = 1;
    // The light numbers used as mask bits refer to this collection, so it must stay unchanged
    // until it is cleared after the last room.
    g_light_collect_relevant(solid, true, false);
    const int lights = std::min(g_light_num_relevant(), MAX_LIGHTS);
    const uint32_t all_planes = gr_num_view_planes >= 32 ? 0xFFFFFFFFu : (1u << gr_num_view_planes) - 1;

    for (int ri = 0; ri < count; ri++) {
        g_room* room = rooms[ri];
        if (!room || !compiled_room(solid, room))
            continue;
        g_render_room* cr = room->compiled;
        if (cr->vertex_count > MAX_ROOM_VERTICES || cr->vertex_count < 0) {
            gr_direct3d_rooms_refused++;
            continue;
        }
        g_render_set_room(room);
        std::fill(g_needed, g_needed + cr->vertex_count, uint8_t{ 255 });
        // 1 means that the room is out of view, -1 that it is wholly inside, and 0 that it crosses
        // the edge. Only the last needs the tree; a room wholly inside goes straight to the plane
        // test of all its faces.
        int in_view = gr_box_in_view(&room->box_min, &room->box_max);
        if (in_view == 1) {
            g_render_set_room(nullptr);
            continue;
        }
        if (in_view == -1) {
            cull_faces(cr, false);
        } else {
            std::fill(cr->face_bytes, cr->face_bytes + cr->face_record_count, uint8_t{ 255 });
            walk_tree(cr, all_planes);
            cull_faces(cr, true);
        }
        g_render_set_room(nullptr);
        // Has to follow the culling, since it reads the face flags and, for a crossing room, the
        // stamps.
        if (lights > 0)
            assign_lights(cr, lights, in_view == 0);

        const bool clamp = gr_direct3d_clamp_projection != 0;
        for (int v = 0; v < cr->vertex_count; v++) {
            if (g_needed[v] != 0)
                continue;
            // Moves the position relative to the eye and then measures it along the view's right,
            // up and forward axes, so p.z is the depth.
            vector d = cr->positions[v] - g_eye;
            vector p(g_rows.rvec.dot(d), g_rows.uvec.dot(d), g_rows.fvec.dot(d));
            g_view[v] = p;
            g_screen[v].codes = 0;
            if (clamp) {
                gr_vertex tmp;
                tmp.position = p;
                g_screen[v].codes = gr_direct3d_clip_code(&tmp);
                // A vertex outside the view gets no screen position. Its view position is already
                // stored, which is all that clip_face needs.
                if (g_screen[v].codes)
                    continue;
            }
            project(v, p);
        }
        // Starts afresh for each room, because the decals and lights of the room before may have
        // bound other textures to stage 0.
        int last_bitmap = -1;
        for (int bi = 0; bi < cr->batch_count; bi++)
            draw_batch(cr, cr->batches[bi], &last_bitmap);
        if (decal_count > 0)
            draw_decals(cr, room, first_decal, decal_count);

        if (lights > 0) {
            // Splats come after all batches and decals of the room, and the bitmaps and mode are
            // set once for all its lights. The detail form needs a second texture stage and its
            // own bitmap; otherwise the plain glow is used.
            const int glow = gr_direct3d_start_bitmaps[0];
            if (gr_direct3d_multitexture && gr_direct3d_depth_tweak && gr_direct3d_start_bitmaps[2] >= 0) {
                gr_direct3d_set_bitmaps_and_mode(gr_mode_detail_glow, glow, gr_direct3d_start_bitmaps[2]);
            } else {
                gr_direct3d_set_bitmaps_and_mode(gr_mode_glow, glow, -1);
            }
            for (int j = 0; j < lights; j++)
                draw_light(cr, j);
        }
    }
    gr_direct3d_batch_suspended = 0;
    g_light_clear_relevant();
}

// The front end's entries for the level geometry --------------------------------------

void gr_render_rooms(g_solid* solid, g_room** rooms, int count)
{
    if (gr_direct3d_active())
        gr_direct3d_render_rooms(solid, rooms, count);
}

void gr_direct3d_install_level_calls()
{
    g_render_backend.gr_render_rooms = gr_render_rooms;
    g_render_backend.gr_render_solid = gr_render_solid;
    g_render_backend.gr_render_solid_lit = gr_render_solid_lit;
    g_render_backend.gr_render_faces = gr_render_faces;
    g_render_backend.gr_render_faces_batched = gr_render_faces_batched;
    g_render_backend.gr_draw_solid_outlines = gr_draw_solid_outlines;
    g_render_backend.gr_draw_face_outline = gr_draw_face_outline;
    g_render_backend.gr_draw_face_highlight = gr_draw_face_highlight;
}
