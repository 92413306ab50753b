// The mesh renderer's static path: one converted mesh block drawn at the level of
// detail its view distance picks, lit by a key, a fill and the nearest dynamic light
// over an ambient term, transformed, fogged and projected here and written straight
// into the shared buffers, one indexed draw per render chunk.
#include "qsdk/gr/directx/gr_direct3d.h"

#include "g_solid/g_light.h"
#include "qsdk/ca/character.h"
#include "qsdk/os/byte_order.h"

#include <algorithm>
#include <cmath>

namespace {

// A directional light in the mesh's frame. The direction points toward the light, so a positive
// dot product with a normal means lit.
struct mesh_light {
    vector direction;
    vector colour;  // 0..255 per channel
};

// Written by setup_lights for one mesh and read by light_vertex for its vertices, so the setup
// must come first and must not be repeated for another mesh in between.
mesh_light g_key, g_fill, g_dynamic;
vector g_ambient;
// Makes the key light stronger and fixes its direction in the mesh's frame, and also keeps
// gr_direct3d_pick_lod at level 0.
bool g_fixed_light = false;

// The level geometry's ambient colour times 255, each channel held to a byte.
void level_ambient_255(float out[3])
{
    g_light_get_ambient(&out[0], &out[1], &out[2]);
    // Stays in floats: 0.5 becomes 127.5 and 1.2 is held at 255. The conversion to bytes is left
    // to the callers.
    for (int i = 0; i < 3; i++)
        out[i] = std::clamp(out[i] * 255.0f, 0.0f, 255.0f);
}

// Work arrays indexed by chunk vertex.
vector g_screen[GR_MESH_MAX_CHUNK_VERTICES];
// View positions for the clipper, stored while clipping is on and stale otherwise.
vector g_view[GR_MESH_MAX_CHUNK_VERTICES];
// In clip mode these are clip codes, in guard mode 1 marks a vertex outside the guard band, and
// with neither they are all 0.
uint8_t g_flag[GR_MESH_MAX_CHUNK_VERTICES];
uint8_t g_colour[GR_MESH_MAX_CHUNK_VERTICES][3];
uint8_t g_fog[GR_MESH_MAX_CHUNK_VERTICES];
// Skinned path: each vertex skinned into the character's frame, its blended normal,
// and the chunk's positions after a motion's morph.
vector g_skinned[GR_MESH_MAX_CHUNK_VERTICES];
vector g_skinned_normal[GR_MESH_MAX_CHUNK_VERTICES];
// Holds the result of the last gr_direct3d_morph_chunk and is overwritten by the next one.
vector g_morphed[GR_MESH_MAX_CHUNK_VERTICES];
// Maps a source vertex number to the chunk's vertex, with -1 for one that the chunk doesn't use.
// The size covers all 16-bit source numbers.
int16_t g_morph_remap[65536];
// Takes the place of the chunk's own mode for textured characters.
constexpr gr_mode SKINNED_MODE(1, 2, 3, 3, 5, 0);

// Blends a chunk vertex over its bone weights (weight bytes as fractions of 255, as
// the engine's own skinning; stopping at the first zero weight; a bone outside the
// skeleton adds nothing).
void skin_vertex(const lod_level* level, const lod_chunk& chunk, int i, const vector& p, const vector& q,
                 const character_instance* instance, vector* out_p, vector* out_q)
{
    // A chunk without weights isn't bound to bones, so its points pass through unchanged.
    if (chunk.weight_size == 0) {
        *out_p = p;
        *out_q = q;
        return;
    }
    // The first four bytes are weights and the last four are the bone numbers that go with them.
    uint8_t w[8];
    lod_chunk_weights(level, chunk, i, w);
    vector sp(0, 0, 0), sq(0, 0, 0);
    const int bones = instance->base ? instance->base->num_bones : 0;
    for (int k = 0; k < 4 && w[k] != 0; k++) {
        if (w[4 + k] >= bones)
            continue;
        const matrix43& m = instance->skinning[w[4 + k]];
        float f = static_cast<float>(w[k]) / 255.0f;
        // Weights 128 and 127 add up to 1. The sum isn't evened out afterwards, so weights that
        // total less than 255, or a skipped bone, pull the point toward the origin.
        sp += (m.orient.rvec * p.x + m.orient.uvec * p.y + m.orient.fvec * p.z + m.position) * f;
        // A normal takes the rotation but not the bone's position. Blending shortens it, and the
        // caller makes it unit length again.
        sq += (m.orient.rvec * q.x + m.orient.uvec * q.y + m.orient.fvec * q.z) * f;
    }
    *out_p = sp;
    *out_q = sq;
}

// Room for the clipper's new vertices and indices per chunk.
constexpr int CLIP_RESERVE = 768;

// A chunk too large for the shared buffers is built here (with room for what the
// clipper adds) and drawn in batches.
constexpr int STAGE_EXTRA_VERTICES = 4096;
constexpr int STAGE_EXTRA_INDICES = 8192;
// Sizes of the staging arrays: the largest chunk plus what the clipper may add, and for indices
// room for 65535 triangles plus the same kind of reserve.
constexpr int STAGE_MAX_VERTICES = GR_MESH_MAX_CHUNK_VERTICES + STAGE_EXTRA_VERTICES;
constexpr int STAGE_MAX_INDICES = 3 * 65535 + STAGE_EXTRA_INDICES;
uint8_t g_stage_vertices[static_cast<size_t>(STAGE_MAX_VERTICES) * D3D8_VERTEX_SIZE];
uint8_t g_stage_indices[static_cast<size_t>(STAGE_MAX_INDICES) * 2];
// Per staged vertex: the batch that last took it and its number there.
uint32_t g_stage_mark[STAGE_MAX_VERTICES];
// Valid only while the vertex's mark equals the current generation.
uint16_t g_stage_slot[STAGE_MAX_VERTICES];
// Raising this number makes all marks old at once, which saves clearing the mark array for each
// batch. It is raised before first use, so marks of zero don't count as taken.
uint32_t g_stage_generation = 0;
// One batch: its vertices' staged numbers and its indices.
uint16_t g_batch_source[GR_D3D_MAX_VERTICES];
uint8_t g_batch_indices[static_cast<size_t>(GR_D3D_MAX_INDICES) * 2];

vector in_frame(const vector& v, const matrix& frame)
{
    // Treats the components of v as amounts along the frame's three axes and adds them up.
    return frame.rvec * v.x + frame.uvec * v.y + frame.fvec * v.z;
}

// The light toward the nearest dynamic light of the relevant list whose sphere holds
// the mesh position (the earlier of two at the same distance), in the mesh's frame.
void setup_dynamic_light(const mesh_render_info* info, const vector* position, const matrix* orientation)
{
    // Cleared first, so a mesh that no dynamic light reaches gets a black light, which adds
    // nothing.
    g_dynamic.direction.zero();
    g_dynamic.colour.zero();
    const int n = g_light_num_relevant();
    int best = -1;
    float best_s = 0.0f, best_r2 = 0.0f;
    vector best_pos = zero_vector;
    float best_rgb[3] = {};
    for (int i = 0; i < n; i++) {
        vector pos;
        float radius, r, g, b;
        uint8_t dynamic;
        g_light_get_relevant(i, &pos, nullptr, &radius, &r, &g, &b, &dynamic);
        if (!dynamic)
            continue;
        // Compared as squares, which avoids a square root for each light. The root is taken once,
        // for the winner.
        float s = (pos - *position).length_squared();
        float r2 = radius * radius;
        // Drops a light whose sphere doesn't reach the position and one that isn't strictly nearer
        // than the best so far. The best < 0 case lets the first one in.
        if (s > r2 || (best >= 0 && !(s < best_s)))
            continue;
        best = i;
        best_s = s;
        best_r2 = r2;
        best_pos = pos;
        best_rgb[0] = r;
        best_rgb[1] = g;
        best_rgb[2] = b;
    }
    if (best < 0)
        return;
    vector d = best_pos - *position;
    // The safe form is used because the light may stand exactly at the mesh position, which leaves
    // no direction.
    d.normalize_safe();
    if (info->flags & MESH_RENDER_FLAT_DYNAMIC) {
        // Gives the direction a fixed upward part, whatever the light's height. A light straight
        // along x turns from (1, 0, 0) into about (0.89, 0.45, 0).
        d.y = 0.5f;
        d.normalize_safe();
    }
    // The dot products with the mesh's axes turn the world direction into the mesh's frame, where
    // the normals are.
    g_dynamic.direction.set(d.dot(orientation->rvec), d.dot(orientation->uvec), d.dot(orientation->fvec));
    // Falls in a straight line from 255 at the light to 0 at the edge of its sphere. At distance 3
    // with radius 4 the root is 0.75, so k is 63.75. A zero radius is kept out of the division.
    float k = best_r2 > 0.0f ? (1.0f - std::sqrt(best_s / best_r2)) * 255.0f : 0.0f;
    g_dynamic.colour.set(k * best_rgb[0], k * best_rgb[1], k * best_rgb[2]);
}

void setup_lights(const mesh_render_info* info, const vector* position, const matrix* orientation)
{
    float r = info->ambient_r, g = info->ambient_g, b = info->ambient_b;
    // The weights add up to 1.32, so this is brighter than a mean: an ambient of 100 in all
    // channels gives 132.
    float L = 0.33f * r + 0.66f * g + 0.33f * b;
    float ambient[3];
    level_ambient_255(ambient);
    // The base term comes from the level itself, not from info. An ambient kept by the caller
    // therefore changes the key and fill lights but not this.
    g_ambient.set(ambient[0], ambient[1], ambient[2]);
    // With ambient 100 the key is 130, or 195 with the fixed light.
    float k = g_fixed_light ? 1.95f : 1.3f;
    // The fixed direction is given straight in the mesh's frame, so here the light doesn't follow
    // info->light_frame, while the fill below still does.
    if (g_fixed_light)
        g_key.direction.set(0.33686f, 0.42108f, 0.84215f);
    else
        g_key.direction = in_frame(vector(0.45584f, 0.56980f, 0.68377f), info->light_frame);
    g_key.colour.set(std::clamp(k * r, 0.0f, 255.0f), std::clamp(k * g, 0.0f, 255.0f), std::clamp(k * b, 0.0f, 255.0f));
    g_fill.direction = in_frame(vector(-0.44444f, -0.22222f, -0.44444f), info->light_frame);
    // Not clamped here, as light_vertex clamps the total. With ambient 100 it is 0.5625 * 232 =
    // 130.5 per channel.
    g_fill.colour.set(0.5625f * (L + r), 0.5625f * (L + g), 0.5625f * (L + b));
    setup_dynamic_light(info, position, orientation);
}

void light_vertex(uint8_t out[3], const vector& normal)
{
    float c[3] = { g_ambient.x, g_ambient.y, g_ambient.z };
    for (const mesh_light* l : { &g_key, &g_fill, &g_dynamic }) {
        // A surface turned away from a light gets nothing from it instead of being darkened. The
        // normal should have unit length.
        float f = std::max(0.0f, normal.dot(l->direction));
        c[0] += l->colour.x * f;
        c[1] += l->colour.y * f;
        c[2] += l->colour.z * f;
    }
    for (int i = 0; i < 3; i++) {
        float v = c[i];
        // Ambient and three lights can add up to far more than 255, so the sum is held to a byte's
        // range before it is converted.
        gr_clamp_float(&v, 0.0f, 255.0f);
        out[i] = static_cast<uint8_t>(gr_direct3d_float_to_byte(v));
    }
}

uint32_t diffuse_of(const uint8_t rgb[3], uint8_t alpha)
{
    return static_cast<uint32_t>(alpha) << 24 | static_cast<uint32_t>(rgb[0]) << 16 |
           static_cast<uint32_t>(rgb[1]) << 8 | rgb[2];
}

// Draws one level: a static mesh, or with an instance a character skinned here.
void draw_level(const lod_level* level, int level_number, const vector* position, const matrix* orientation,
                mesh_render_info* info, const int32_t* textures, character_instance* instance)
{
    // Flat and glow drawing use one mode for the whole mesh, bind no textures and draw no
    // overlays.
    const bool single = (info->flags & (MESH_RENDER_FLAT | MESH_RENDER_GLOW)) != 0;
    // At most one of the two modes is on. Clip mode cuts triangles at the view's planes, while
    // guard mode drops any triangle with a corner outside the card's guard band. With neither,
    // vertices go to the card untested.
    const bool clip_mode = gr_direct3d_bad_guard_band ||
                           (gr_direct3d_clamp_projection && (info->flags & MESH_RENDER_CROSSES_VIEW));
    const bool guard_mode = !gr_direct3d_bad_guard_band && gr_direct3d_clamp_projection &&
                            !(info->flags & MESH_RENDER_CROSSES_VIEW);
    const D3DCAPS8& caps = gr_direct3d_caps;

    // This function locks the shared buffers itself, so the pending batch is drawn first and
    // batching stays suspended until the end.
    gr_direct3d_batch_flush();
    gr_direct3d_batch_suspended = 1;
    // From here on the eye position and matrix are in the mesh's frame, which is why the vertex
    // pass can subtract the eye from mesh coordinates.
    const bool pushed = gr_push_instance(position, orientation);
    if (info->flags & MESH_RENDER_FLAT)
        gr_direct3d_set_mode(gr_mode_flat_alpha_zbuffered);
    else if (info->flags & MESH_RENDER_GLOW)
        gr_direct3d_set_mode(gr_mode(0, 0, 0, 2, 0, 0));
    // Working copies of the used counts. They are stored back once after the last chunk, also when
    // a failed lock ends the loop early.
    int next_vertex = gr_direct3d_vertices_used;
    int next_index = gr_direct3d_indices_used;
    // Three colour bytes per vertex, laid out chunk after chunk, so the pointer moves on as chunks
    // are dealt with.
    const uint8_t* prelit = info->prelit ? info->prelit[0] : nullptr;

    for (int ci = 0; ci < level->num_chunks && gr_direct3d_vertex_buffer; ci++) {
        lod_chunk chunk = lod_level_get_chunk(level, ci);
        // A chunk is left out when its texture number is outside the table, when it has no faces,
        // or when the table holds a negative handle for it. This also applies to flat and glow
        // drawing.
        if (chunk.texture < 0 || chunk.texture >= LOD_MAX_TEXTURES || chunk.num_faces == 0 ||
            textures[chunk.texture] < 0)
            continue;
        const int n = chunk.num_vertices;
        // Clipping can add vertices and triangles, so clip mode asks for more room than the chunk
        // itself needs.
        int reserve_n = n + (clip_mode ? CLIP_RESERVE : 0);
        int reserve_m = 3 * chunk.num_faces + (clip_mode ? CLIP_RESERVE : 0);
        // A chunk larger than the work arrays cannot be drawn: it is counted.
        if (n > GR_MESH_MAX_CHUNK_VERTICES) {
            gr_direct3d_mesh_chunks_refused++;
            if (prelit)
                prelit += static_cast<size_t>(n) * 3;
            continue;
        }
        // A chunk larger than the shared buffers is built in the staging arrays and
        // drawn in several batches that each fit them.
        const bool staged = reserve_n > GR_D3D_MAX_VERTICES || reserve_m > GR_D3D_MAX_INDICES;
        // The staging arrays have room to spare, so the clipper gets a larger reserve there than
        // in the shared buffers.
        if (staged) {
            reserve_n = n + STAGE_EXTRA_VERTICES;
            reserve_m = 3 * chunk.num_faces + STAGE_EXTRA_INDICES;
        }
        // Coordinates are scaled to the part of the texture that its bitmap fills.
        float us = 1.0f, vs = 1.0f;
        if (!single) {
            gr_direct3d_set_mode(instance ? SKINNED_MODE : chunk.mode);
            // Without its texture the chunk is skipped, and the colour pointer still moves past
            // its vertices.
            if (!gr_direct3d_bind_texture(0, textures[chunk.texture], 0, &us, &vs, true)) {
                if (prelit)
                    prelit += static_cast<size_t>(n) * 3;
                continue;
            }
        }
        // Level 0 of a character takes the morph of the first active motion that has one.
        const vector* morphed = nullptr;
        if (instance && level_number == 0 && instance->base) {
            // Stops at the first motion whose morph was applied. Later motions with a morph don't
            // add to it.
            for (int slot = 0; slot < instance->num_active && !morphed; slot++) {
                int index = instance->active[slot].motion;
                if (index < 0 || index >= instance->base->num_motions || !instance->base->motions[index].m ||
                    !instance->base->motions[index].m->has_morph())
                    continue;
                if (gr_direct3d_morph_chunk(level, ci, instance, slot))
                    morphed = g_morphed;
            }
        }
        uint8_t* vb = nullptr;
        uint8_t* ib = nullptr;
        // Index numbers are chunk vertex numbers plus this (0 while staged).
        int base_vertex = next_vertex;
        if (staged) {
            vb = g_stage_vertices;
            ib = g_stage_indices;
            base_vertex = 0;
        } else {
            // Vertex and index positions restart together, because the lock flags of both buffers
            // depend on the vertex position being 0.
            if (next_vertex + reserve_n > GR_D3D_MAX_VERTICES || next_index + reserve_m > GR_D3D_MAX_INDICES)
                next_vertex = next_index = 0;
            base_vertex = next_vertex;
            uint32_t flags = next_vertex == 0 ? gr_direct3d_lock_flags_restart : gr_direct3d_lock_flags_append;
            // A failed lock ends the whole level. The break leads to the common ending, where the
            // instance is popped and batching resumes.
            if (FAILED(gr_direct3d_vertex_buffer->Lock(static_cast<uint32_t>(next_vertex) * D3D8_VERTEX_SIZE,
                                                       static_cast<uint32_t>(reserve_n) * D3D8_VERTEX_SIZE, &vb, flags)))
                break;
            if (FAILED(gr_direct3d_index_buffer->Lock(static_cast<uint32_t>(next_index) * 2,
                                                      static_cast<uint32_t>(reserve_m) * 2, &ib, flags))) {
                // The vertex buffer is already locked at this point and must not stay so.
                gr_direct3d_vertex_buffer->Unlock();
                break;
            }
        }

        // Vertex pass.
        for (int i = 0; i < n; i++) {
            // How many places back an earlier vertex with the same position stands, or 0 for none.
            // For i = 7 and k = 2 the work done for vertex 5 is reused.
            int k = chunk.same_positions ? lod_chunk_same_position(level, chunk, i) : 0;
            float u, v;
            lod_chunk_uv(level, chunk, i, &u, &v);
            u *= us;
            v *= vs;
            uint8_t* out = vb + static_cast<size_t>(i) * D3D8_VERTEX_SIZE;
            // The upper bound keeps the base from falling before the chunk's first vertex.
            if (k > 0 && k <= i) {
                int base = i - k;
                g_flag[i] = g_flag[base];
                g_screen[i] = g_screen[base];
                g_view[i] = g_view[base];
                g_fog[i] = g_fog[base];
                g_skinned[i] = g_skinned[base];
                // A static mesh's prelit colours may differ between vertices at one position, so
                // those are read for this vertex itself. Otherwise the base's colour is taken, and
                // the vertex's own normal isn't lit.
                const uint8_t* rgb = prelit && !instance ? prelit + static_cast<size_t>(i) * 3 : g_colour[base];
                std::copy(rgb, rgb + 3, g_colour[i]);
                // A flagged vertex isn't written out. The face pass either drops its triangles or
                // clips them, and the clipper puts new corners in its place.
                if (g_flag[base] != 0)
                    continue;
                const vector& sc = g_screen[base];
                gr_direct3d_write_vertex(out, sc.x, sc.y, gr_direct3d_depth_from_w(sc.z), sc.z * gr_direct3d_rhw_scale,
                                         diffuse_of(g_colour[i], info->alpha), static_cast<uint32_t>(g_fog[i]) << 24, u,
                                         v, 0.0f, 0.0f);
                continue;
            }
            vector object = morphed ? morphed[i] : lod_chunk_position(level, chunk, i);
            vector normal = lod_chunk_normal(level, chunk, i);
            if (instance) {
                // The skinned position is also kept in g_skinned, since the face pass needs it to
                // tell which side a triangle shows.
                skin_vertex(level, chunk, i, object, normal, instance, &g_skinned[i], &g_skinned_normal[i]);
                object = g_skinned[i];
                normal = g_skinned_normal[i];
                normal.normalize_safe();
                g_skinned_normal[i] = normal;
            }
            vector d = object - gr_eye_pos;
            vector view(gr_eye_matrix.rvec.dot(d), gr_eye_matrix.uvec.dot(d), gr_eye_matrix.fvec.dot(d));
            // Without perspective all points get the same depth, so the division below scales them
            // alike.
            if (!gr_view_perspective)
                view.z = gr_view_ortho_depth;
            g_flag[i] = 0;
            if (clip_mode) {
                gr_vertex tmp;
                tmp.position = view;
                g_flag[i] = gr_direct3d_clip_code(&tmp);
                g_view[i] = view;
            }
            g_fog[i] = static_cast<uint8_t>(gr_direct3d_fog_factor(view.z));
            float w = 1.0f / view.z;
            float sx = w * view.x * gr_proj_scale_x + gr_proj_centre_x;
            float sy = w * gr_proj_scale_y * view.y + gr_proj_centre_y;
            g_screen[i].set(sx, sy, w);
            // The whole condition is negated, so a coordinate that is NaN fails too. The test on w
            // catches points behind the eye, which would otherwise be projected to the wrong side.
            if (guard_mode && !(caps.GuardBandLeft < sx && sx < caps.GuardBandRight && caps.GuardBandTop < sy &&
                                sy < caps.GuardBandBottom && w >= 0.0f)) {
                // Leaves the vertex's bytes in the buffer unwritten. The face pass must drop each
                // triangle that uses it, and does so by this flag.
                g_flag[i] = 1;
                continue;
            }
            // The order matters: a flat or glowing character takes the colour from info, while a
            // flat or glowing static mesh is white unless it has prelit colours.
            if (instance && single) {
                g_colour[i][0] = info->colour.r;
                g_colour[i][1] = info->colour.g;
                g_colour[i][2] = info->colour.b;
            } else if (instance) {
                light_vertex(g_colour[i], normal);
            } else if (prelit) {
                std::copy(prelit + static_cast<size_t>(i) * 3, prelit + static_cast<size_t>(i) * 3 + 3, g_colour[i]);
            } else if (single) {
                g_colour[i][0] = g_colour[i][1] = g_colour[i][2] = 255;
            } else {
                light_vertex(g_colour[i], normal);
            }
            gr_direct3d_write_vertex(out, sx, sy, gr_direct3d_depth_from_w(w), w * gr_direct3d_rhw_scale,
                                     diffuse_of(g_colour[i], info->alpha), static_cast<uint32_t>(g_fog[i]) << 24, u, v,
                                     0.0f, 0.0f);
        }

        // Face pass.
        int extra = 0;   // clipper vertices written after the chunk's own
        int written = 0; // indices
        auto put_index = [&](int chunk_vertex) {
            // Indices are absolute in the shared buffer, so the chunk's place there is added.
            // While staging it is 0, since the batches renumber the vertices later.
            le_put_u16(ib + static_cast<size_t>(written) * 2, static_cast<uint16_t>(chunk_vertex + base_vertex));
            written++;
        };
        for (int f = 0; f < chunk.num_faces; f++) {
            lod_face face = lod_chunk_face(level, chunk, f);
            const int a = face.vertex[0], b = face.vertex[1], c = face.vertex[2];
            // One bad corner is enough to drop the triangle, as there is no clipping in this mode.
            if (guard_mode && (g_flag[a] | g_flag[b] | g_flag[c]))
                continue;
            // A common bit means that all three corners lie outside the same plane, so no part can
            // be visible.
            if (clip_mode && (g_flag[a] & g_flag[b] & g_flag[c]))
                continue;
            if (!(face.flags & LOD_FACE_TWO_SIDED) && instance) {
                vector pa = g_skinned[a], pb = g_skinned[b], pc = g_skinned[c];
                // The stored planes belong to the unposed mesh, so a character's facing is worked
                // out from its skinned corners. The normal's length doesn't matter for the sign.
                vector n = (pb - pa).cross(pc - pb);
                if (!gr_direct3d_is_point_facing(&n, &pa))
                    continue;
            } else if (!(face.flags & LOD_FACE_TWO_SIDED) && chunk.planes) {
                plane p;
                lod_chunk_plane(level, chunk, f, &p.normal, &p.d);
                if (!gr_direct3d_is_facing(&p))
                    continue;
            }
            if (clip_mode && (g_flag[a] | g_flag[b] | g_flag[c])) {
                // Takes back all corners that the previous triangle's clip used. They are not
                // freed one by one, so nothing may hold on to them beyond the current triangle.
                gr_direct3d_clip_reset_small_pool();
                gr_vertex corners[3];
                gr_vertex* list_a[16];
                gr_vertex* list_b[16];
                gr_clip_codes codes{ 0, 255 };
                const int idx[3] = { a, b, c };
                for (int k = 0; k < 3; k++) {
                    gr_vertex& cv = corners[k];
                    int i = idx[k];
                    int back = chunk.same_positions ? lod_chunk_same_position(level, chunk, i) : 0;
                    int base = back > 0 && back <= i ? i - back : i;
                    cv.position = g_view[base];
                    cv.codes = g_flag[i];
                    cv.flags = 0;
                    // Remembers which of the three corners this is. After the clip has reordered
                    // the list, this is how an untouched corner finds its chunk vertex again.
                    cv.spare0 = static_cast<uint8_t>(k);
                    lod_chunk_uv(level, chunk, i, &cv.u, &cv.v);
                    cv.u *= us;
                    cv.v *= vs;
                    // The colours go in already lit, so the clipper can blend them along a cut
                    // edge.
                    cv.r = g_colour[i][0];
                    cv.g = g_colour[i][1];
                    cv.b = g_colour[i][2];
                    cv.a = info->alpha;
                    list_a[k] = &cv;
                    codes.or_codes |= cv.codes;
                    codes.and_codes &= cv.codes;
                }
                int count = 3;
                gr_vertex** poly = gr_direct3d_clip_polygon(list_a, list_b, &count, &codes, GR_CLIP_UV | GR_CLIP_RGB);
                if (count < 3 || codes.and_codes != 0)
                    continue;
                int temporaries = 0;
                for (int k = 0; k < count; k++)
                    temporaries += (poly[k]->flags & GR_VERTEX_TEMPORARY) ? 1 : 0;
                // Tested before anything is written, so a polygon is stored whole or not at all. A
                // triangle cut to four corners with two new ones needs 2 vertices and 6 indices.
                if (n + extra + temporaries >= reserve_n || written + 3 * (count - 2) >= reserve_m)
                    continue;
                int numbers[16];
                for (int k = 0; k < count; k++) {
                    gr_vertex* pv = poly[k];
                    if (pv->flags & GR_VERTEX_TEMPORARY) {
                        // A corner made by the clipper has just a view position, so it is
                        // projected here.
                        gr_direct3d_project_vertex(pv);
                        // New vertices go behind the chunk's own n. With n = 100 the first is
                        // number 100, the next 101.
                        int number = n + extra++;
                        numbers[k] = number;
                        uint8_t rgb[3] = { pv->r, pv->g, pv->b };
                        gr_direct3d_write_vertex(vb + static_cast<size_t>(number) * D3D8_VERTEX_SIZE, pv->sx, pv->sy,
                                                 gr_direct3d_depth_from_w(pv->w), pv->w * gr_direct3d_rhw_scale,
                                                 diffuse_of(rgb, info->alpha),
                                                 static_cast<uint32_t>(gr_direct3d_fog_factor(pv->position.z)) << 24,
                                                 pv->u, pv->v, 0.0f, 0.0f);
                    } else {
                        // This corner was inside the view, so the vertex pass already wrote it and
                        // its number is used again.
                        numbers[k] = idx[pv->spare0 % 3];
                    }
                }
                // The clipped polygon is convex and is split as a fan from its first corner: five
                // corners give three triangles.
                for (int t = 1; t + 1 < count; t++) {
                    put_index(numbers[0]);
                    put_index(numbers[t]);
                    put_index(numbers[t + 1]);
                }
                continue;
            }
            // Clipped triangles may have used up the reserve. Without clipping the test isn't
            // needed, since the reserve covers three indices for each face.
            if (clip_mode && written + 3 > reserve_m)
                continue;
            put_index(a);
            put_index(b);
            put_index(c);
        }
        if (prelit)
            prelit += static_cast<size_t>(n) * 3;
        // One draw of a range, then the overlays over the same triangles.
        auto draw_range = [&](int first_vertex, int vertex_count, int first_index, int triangles) {
            gr_direct3d_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, static_cast<uint32_t>(first_vertex),
                                                     static_cast<uint32_t>(vertex_count),
                                                     static_cast<uint32_t>(first_index),
                                                     static_cast<uint32_t>(triangles));
            // The overlays are laid over the triangles just drawn, using the same vertices and
            // indices. The second one is tried only if the first is set and its texture could be
            // bound.
            if (!single && info->overlay0 >= 0) {
                gr_direct3d_set_mode(gr_mode(2, 1, 2, 2, 1, 3));
                if (gr_direct3d_bind_texture(0, info->overlay0, 0, nullptr, nullptr, true))
                    gr_direct3d_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, static_cast<uint32_t>(first_vertex),
                                                             static_cast<uint32_t>(vertex_count),
                                                             static_cast<uint32_t>(first_index),
                                                             static_cast<uint32_t>(triangles));
                if (info->overlay1 >= 0 && gr_direct3d_bind_texture(0, info->overlay1, 0, nullptr, nullptr, true))
                    gr_direct3d_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, static_cast<uint32_t>(first_vertex),
                                                             static_cast<uint32_t>(vertex_count),
                                                             static_cast<uint32_t>(first_index),
                                                             static_cast<uint32_t>(triangles));
                if (instance)
                    gr_direct3d_set_mode(SKINNED_MODE);
            }
        };
        if (staged) {
            // Batches of whole triangles, each with the vertices it uses renumbered
            // from 0, each in buffers started afresh.
            bool first_batch = true;
            // Overlays leave their own mode and texture behind, so a later batch of the same chunk
            // sets the chunk's again. The first batch still has them from the start of the chunk.
            // The scales aren't asked for, as the staged coordinates already contain them.
            auto restore_chunk_state = [&]() {
                if (!first_batch && !single && info->overlay0 >= 0) {
                    gr_direct3d_set_mode(instance ? SKINNED_MODE : chunk.mode);
                    gr_direct3d_bind_texture(0, textures[chunk.texture], 0, nullptr, nullptr, true);
                }
                first_batch = false;
            };
            int batch_vertices = 0, batch_indices = 0;
            // Makes marks left by an earlier chunk old before the first triangle is looked at.
            g_stage_generation++;
            auto flush_batch = [&]() {
                // An empty batch counts as success, which lets the last call below run without a
                // test.
                if (batch_indices == 0)
                    return true;
                uint8_t* bv = nullptr;
                uint8_t* bi = nullptr;
                if (FAILED(gr_direct3d_vertex_buffer->Lock(0, static_cast<uint32_t>(batch_vertices) * D3D8_VERTEX_SIZE,
                                                           &bv, gr_direct3d_lock_flags_restart)))
                    return false;
                if (FAILED(gr_direct3d_index_buffer->Lock(0, static_cast<uint32_t>(batch_indices) * 2, &bi,
                                                          gr_direct3d_lock_flags_restart))) {
                    gr_direct3d_vertex_buffer->Unlock();
                    return false;
                }
                // Vertices are copied in the order in which the batch first used them, which
                // matches the numbers in its indices.
                for (int k = 0; k < batch_vertices; k++)
                    std::copy_n(g_stage_vertices + static_cast<size_t>(g_batch_source[k]) * D3D8_VERTEX_SIZE,
                                D3D8_VERTEX_SIZE, bv + static_cast<size_t>(k) * D3D8_VERTEX_SIZE);
                std::copy_n(g_batch_indices, static_cast<size_t>(batch_indices) * 2, bi);
                gr_direct3d_vertex_buffer->Unlock();
                gr_direct3d_index_buffer->Unlock();
                restore_chunk_state();
                draw_range(0, batch_vertices, 0, batch_indices / 3);
                // The next chunk that is drawn directly continues behind this batch instead of
                // writing over it.
                next_vertex = batch_vertices;
                next_index = batch_indices;
                batch_vertices = batch_indices = 0;
                // The vertices taken so far belong to the batch just drawn. The next batch must
                // take its own copies, even of the same vertices.
                g_stage_generation++;
                return true;
            };
            bool ok = true;
            for (int t = 0; ok && t + 2 < written; t += 3) {
                int fresh = 0;
                for (int k = 0; k < 3; k++) {
                    int v = le_get_u16(ib + static_cast<size_t>(t + k) * 2);
                    // A corner that occurs twice in one triangle is counted twice, which can at
                    // worst start a new batch slightly early.
                    fresh += g_stage_mark[v] == g_stage_generation ? 0 : 1;
                }
                // Flushed before the triangle is added, so no triangle is split between batches.
                // The loops stop when the flush fails.
                if (batch_vertices + fresh > GR_D3D_MAX_VERTICES || batch_indices + 3 > GR_D3D_MAX_INDICES)
                    ok = flush_batch();
                for (int k = 0; ok && k < 3; k++) {
                    int v = le_get_u16(ib + static_cast<size_t>(t + k) * 2);
                    // A vertex gets a number the first time the batch meets it. Triangles 500,
                    // 501, 502 and 502, 501, 503 become 0, 1, 2 and 2, 1, 3, with four vertices
                    // copied.
                    if (g_stage_mark[v] != g_stage_generation) {
                        g_stage_mark[v] = g_stage_generation;
                        g_stage_slot[v] = static_cast<uint16_t>(batch_vertices);
                        g_batch_source[batch_vertices++] = static_cast<uint16_t>(v);
                    }
                    le_put_u16(g_batch_indices + static_cast<size_t>(batch_indices++) * 2, g_stage_slot[v]);
                }
            }
            // Draws the triangles that didn't fill a batch.
            if (ok)
                flush_batch();
            continue;
        }
        gr_direct3d_vertex_buffer->Unlock();
        gr_direct3d_index_buffer->Unlock();
        // If all triangles were culled there is nothing to draw, though the vertices still take up
        // their place.
        if (written > 0)
            draw_range(next_vertex, n + extra, next_index, written / 3);
        // Moves on by what was written and not by what was reserved, so the next chunk can use the
        // rest of the reserve.
        next_vertex += n + extra;
        next_index += written;
    }
    gr_direct3d_vertices_used = next_vertex;
    gr_direct3d_indices_used = next_index;
    if (pushed)
        gr_pop_instance();
    gr_direct3d_batch_suspended = 0;
}

} // namespace

// Grows by one for each chunk with more vertices than the work arrays hold.
int32_t gr_direct3d_mesh_chunks_refused = 0;

void gr_direct3d_setup_mesh_lights(const mesh_render_info* info, const vector* position, const matrix* orientation)
{
    // Has to be called before gr_direct3d_render_static_lod, gr_direct3d_render_skinned_lod or
    // gr_direct3d_light_mesh_vertex, since those use whatever lights were set last.
    setup_lights(info, position, orientation);
}

void gr_direct3d_light_mesh_vertex(const mesh_render_info* info, uint8_t out[3], const vector* normal)
{
    (void)info;
    light_vertex(out, *normal);
}

void gr_direct3d_mesh_light_state(vector* directions, vector* colours, vector* ambient)
{
    // Fills three entries of each array in the order key, fill, dynamic, so the caller must
    // provide room for three.
    const mesh_light* lights[3] = { &g_key, &g_fill, &g_dynamic };
    for (int i = 0; i < 3; i++) {
        directions[i] = lights[i]->direction;
        colours[i] = lights[i]->colour;
    }
    *ambient = g_ambient;
}

bool gr_direct3d_set_mesh_fixed_light(bool on)
{
    g_fixed_light = on;
    // Answers the new setting, not the one it replaced, so a caller that wants to restore the old
    // state must keep it.
    return on;
}

int gr_direct3d_pick_lod(const lod_mesh* mesh, float d)
{
    if (mesh->num_levels <= 1 || g_fixed_light)
        return 0;
    // Searches from the coarsest level to the finest and takes the first one whose distance has
    // been reached. With distances 0, 20 and 50, d = 30 picks level 1 and d = 20 does too. If none
    // is reached, level 0 is used.
    for (int i = mesh->num_levels - 1; i >= 0; i--) {
        if (!(mesh->distances[i] > d))
            return i;
    }
    return 0;
}

bool gr_direct3d_morph_chunk(const lod_level* level, int chunk_index, character_instance* instance, int slot)
{
    // Without the level's source map the morph, which is stored by source vertex, can't be matched
    // to the chunk, so the caller keeps the unmorphed positions.
    if (!level || !instance || !instance->base || slot < 0 || slot >= instance->num_active ||
        chunk_index < 0 || chunk_index >= level->num_chunks || !(level->flags & LOD_LEVEL_SOURCE_MAP))
        return false;
    lod_chunk chunk = lod_level_get_chunk(level, chunk_index);
    int motion_index = instance->active[slot].motion;
    if (chunk.num_vertices > GR_MESH_MAX_CHUNK_VERTICES || motion_index < 0 ||
        motion_index >= instance->base->num_motions || !instance->base->motions[motion_index].m)
        return false;
    const int n = chunk.num_vertices;
    // Held to the size of g_morph_remap, whatever count the level gives.
    const int sources = static_cast<int>(std::min<uint32_t>(level->source_vertex_count, 65536u));
    // The morph changes positions in place, so it starts from the chunk's own ones and not from
    // the result of an earlier call.
    for (int i = 0; i < n; i++)
        g_morphed[i] = lod_chunk_position(level, chunk, i);
    for (int s = 0; s < sources; s++) {
        uint16_t v = lod_chunk_source_vertex(level, chunk, s);
        // A number beyond the chunk's vertices means that this source vertex isn't in the chunk.
        g_morph_remap[s] = v < n ? static_cast<int16_t>(v) : static_cast<int16_t>(-1);
    }
    instance->base->motions[motion_index].m->apply_morph(g_morphed, n, instance->active[slot].time, g_morph_remap,
                                                         sources);
    return true;
}

void gr_direct3d_render_static_lod(const lod_mesh* mesh, const lod_level* level, const vector* position,
                                   const matrix* orientation, int level_number, mesh_render_info* info)
{
    (void)mesh;
    // Takes a level chosen by the caller and sets no lights, so those must be ready.
    if (!level)
        return;
    int32_t table[LOD_MAX_TEXTURES];
    // The caller's table is read directly by texture slot here, without the material step that
    // gr_direct3d_render_lod_mesh makes. Slots past the level's textures get -1, which leaves
    // their chunks out.
    for (int t = 0; t < LOD_MAX_TEXTURES; t++)
        table[t] = info->textures ? info->textures[t] : (t < level->num_textures ? level->bitmaps[t] : -1);
    draw_level(level, level_number, position, orientation, info, table, nullptr);
}

void gr_direct3d_render_skinned_lod(const lod_mesh* mesh, const lod_level* level, const vector* position,
                                    const matrix* orientation, character_instance* instance, int level_number,
                                    mesh_render_info* info)
{
    (void)mesh;
    // The skinning matrices aren't renewed here. The instance must already have those of the
    // wanted pose.
    if (!level || !instance)
        return;
    int32_t table[LOD_MAX_TEXTURES];
    for (int t = 0; t < LOD_MAX_TEXTURES; t++)
        table[t] = info->textures ? info->textures[t] : (t < level->num_textures ? level->bitmaps[t] : -1);
    draw_level(level, level_number, position, orientation, info, table, instance);
}

void gr_direct3d_render_lod_mesh(const lod_mesh* mesh, const vector* position, const matrix* orientation,
                                 mesh_render_info* info)
{
    gr_direct3d_render_lod_mesh(mesh, position, orientation, nullptr, info);
}

void gr_direct3d_render_lod_mesh(const lod_mesh* mesh, const vector* position, const matrix* orientation,
                                 character_instance* instance, mesh_render_info* info)
{
    // A block without levels draws nothing.
    if (!mesh || !gr_direct3d_up || mesh->num_levels < 1 || mesh->num_levels > LOD_MAX_LEVELS)
        return;
    // The level's ambient is stored into the caller's info, unless the caller asked to keep its
    // own or supplies finished colours.
    if (!(info->flags & MESH_RENDER_KEEP_AMBIENT) && !info->prelit) {
        float ambient[3];
        level_ambient_255(ambient);
        info->ambient_r = static_cast<uint8_t>(ambient[0]);
        info->ambient_g = static_cast<uint8_t>(ambient[1]);
        info->ambient_b = static_cast<uint8_t>(ambient[2]);
    }
    int level_index;
    // Flat and glow drawing show no detail, so they take the coarsest level at any distance.
    if (info->flags & (MESH_RENDER_FLAT | MESH_RENDER_GLOW))
        level_index = mesh->num_levels - 1;
    else
        level_index = gr_direct3d_pick_lod(mesh, mesh->num_levels > 1 && !g_fixed_light ? gr_lod_distance(position) : 0.0f);
    const lod_level* level = mesh->levels[level_index];
    if (!level)
        return;
    // Comes after the ambient was stored, because the key and fill lights are made from it.
    gr_direct3d_setup_mesh_lights(info, position, orientation);
    if ((info->flags & (MESH_RENDER_FLAT | MESH_RENDER_GLOW)) && !(info->flags & MESH_RENDER_KEEP_COLOR))
        info->colour = color(0, 0, 0, 0);
    // The caller's table has one entry per level, but draw_level reads entry 0. A one-entry table
    // with the chosen level's colours is therefore put in its place.
    const uint8_t* prelit_level = info->prelit ? info->prelit[level_index] : nullptr;
    const uint8_t* const prelit_table[1] = { prelit_level };
    info->prelit = prelit_level ? prelit_table : nullptr;
    int32_t table[LOD_MAX_TEXTURES];
    // A slot is first turned into a material number and then into the caller's texture: with
    // material_bytes[2] = 5, slot 2 uses textures[5]. Without a caller's table the level's own
    // bitmaps are used.
    for (int t = 0; t < LOD_MAX_TEXTURES; t++)
        table[t] = t < level->num_textures ? (info->textures ? info->textures[level->material_bytes[t]]
                                                             : level->bitmaps[t])
                                           : -1;
    if (!instance) {
        draw_level(level, level_index, position, orientation, info, table, nullptr);
    } else {
        // The skinning matrices for the frame; a lower level refreshes them on every
        // second draw only while fast animations are on.
        if (level_index != 0 && gr_fast_animations && instance->refresh_toggle) {
            instance->refresh_toggle = 0;
        } else {
            instance->refresh_toggle = 1;
            if (instance->base && instance->base->num_lod_meshes > 0)
                instance->skin_mesh(nullptr, &instance->base->lod_meshes[0]);
        }
        draw_level(level, level_index, position, orientation, info, table, instance);
    }
    // The one-entry table is local to this call, so the pointer to it must not survive. A caller
    // with prelit colours has to set the field again before the next draw.
    info->prelit = nullptr;
}
