// The room compile: a room's drawable faces (with those of its visible detail rooms
// and one render copy per face-decal piece) sorted into batches of equal texture,
// lightmap page and scroll group, each with its own deduplicated corners and
// per-face index lists in a vertex-cache friendly order, and the room's box tree
// flattened into nodes that list the faces below them; all of it in the room render
// buffer.
#include "g_solid/g_internal.h"
#include "g_solid/g_decal.h"
#include "g_solid/g_render_api.h"
#include "qsdk/gr/gr.h"

#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

// Turns a room into draw data in one run: faces are gathered into scratch arrays, keyed, sorted,
// cut into batches, reordered, numbered, and then referred to by number from the node tree. The
// scratch is static state that each compile starts over, so compiles cannot nest or run side by
// side. Output is carved with a private cursor from the free end of the room buffer, whose own
// cursor advances only at the final commit, so a failure gives the space back. The order matters:
// node lists and decal batches store face numbers that exist only after the batches are reordered.
uint8_t g_render_multitexture = 1;

int g_render_build_node(g_room* room, g_render_room* header, uint8_t** cursor, int depth, g_bbox* node,
                        g_render_node** out);

namespace {

constexpr int max_faces = 16384;
constexpr int max_batch_faces = 640;
constexpr int max_batches = 512;
constexpr int max_copy_decals = 16;
constexpr int max_node_faces = 5000;
constexpr int max_depth = 12;
constexpr int copy_area_size = 131072;

struct collected {
    g_face* face;
    int32_t scroll;  // 0 none; 1 + group index; the liquid key above all groups
    int32_t sort;
    g_scroll_group* group;
};

collected faces[max_faces];
int face_count = 0;
int record_count = 0;
g_render_batch batches[max_batches];
int batch_count = 0;
std::vector<g_room*> linked;  // the linked rooms whose faces are collected
int32_t liquid_key = 0;
float liquid_u = 0.0f, liquid_v = 0.0f;

// Render copies: a face followed by its source, corners behind it.
struct render_copy {
    g_face face;
    g_face* source;
};
// Scratch for the render copies, refilled from offset 0 by each compile; a pointer into it must
// not survive into the finished data.
alignas(16) uint8_t copy_area[copy_area_size];
size_t copy_used = 0;

uint8_t* cur = nullptr;
uint8_t* end_of_buffer = nullptr;

// Carves from the private cursor with the same 8-byte rounding as the shared buffer. A null result
// leaves the cursor where it was, and the callers turn it into a failed compile.
void* take(size_t n)
{
    size_t aligned = (n + 7u) & ~static_cast<size_t>(7u);
    if (!cur || aligned > static_cast<size_t>(end_of_buffer - cur))
        return nullptr;
    void* p = cur;
    cur += aligned;
    return p;
}

// Two passes are needed only on Direct3D with multitexturing switched off; a plain face then gets
// a second record for its lightmap.
bool single_pass()
{
    return gr_display.mode != GR_DIRECT3D || g_render_multitexture;
}

// These views replace the normal texturing, so no decal copies are made while one of them is on.
bool debug_view() { return g_render_room_colours || g_render_untextured || g_render_lightmaps_only; }

// Clones a face for one decal piece: the face and its corners sit together in the scratch area,
// with the decal's texture coordinates in place of the face's own. Null when the face has no
// corners or more than G_DECAL_POLY_CORNERS, or when the scratch is full; the caller then goes on
// without the remaining pieces.
render_copy* make_copy(g_face* f, g_decal_poly* poly)
{
    int n = f->corner_count();
    if (n <= 0 || n > G_DECAL_POLY_CORNERS)
        return nullptr;
    size_t need = sizeof(render_copy) + sizeof(g_face_vertex) * static_cast<size_t>(n);
    need = (need + 15u) & ~static_cast<size_t>(15u);
    if (copy_used + need > sizeof copy_area)
        return nullptr;
    auto* rc = new (copy_area + copy_used) render_copy;
    auto* corners = reinterpret_cast<g_face_vertex*>(copy_area + copy_used + sizeof(render_copy));
    copy_used += need;
    // The byte copy brings the lightmap surface along, so the clone can find its lightmap page
    // without going back to the source.
    std::memcpy(static_cast<void*>(&rc->face), f, sizeof(g_face));
    rc->source = f;
    rc->face.attr.flags |= G_FACE_RENDER_COPY;
    rc->face.decal_polys = poly;
    const g_face_vertex* c = f->first_corner;
    for (int i = 0; i < n; i++, c = c->next) {
        corners[i] = *c;
        corners[i].u = poly->face_uv[i][0];
        corners[i].v = poly->face_uv[i][1];
        // The clone gets a closed ring of its own: with 4 corners, the last one's next is corner 0
        // and the first one's prev is corner 3.
        corners[i].next = &corners[(i + 1) % n];
        corners[i].prev = &corners[(i + n - 1) % n];
    }
    rc->face.first_corner = &corners[0];
    return rc;
}

g_face* source_of(g_face* f)
{
    // The cast relies on the face being the first member of render_copy, so that a pointer to the
    // clone is also a pointer to the whole record.
    return (f->attr.flags & G_FACE_RENDER_COPY) ? reinterpret_cast<render_copy*>(f)->source : f;
}

void collect_face(g_face* f, bool skip_see_through, int passes)
{
    // Cleared before the filters, because the node lists take faces whose render_index is not
    // negative; a filtered face must not keep its number from an earlier compile.
    f->render_index = -1;
    if (f->attr.flags & G_FACE_NOT_DRAWN)
        return;
    if (f->attr.is_portal() && !g_render_show_portals)
        return;
    if (f->attr.is_hidden() && !g_render_show_hidden)
        return;
    if (skip_see_through && f->attr.is_see_through())
        return;
    if (face_count >= max_faces)
        return;
    // A liquid face takes the liquid key for now; a scroll group found later replaces it.
    faces[face_count++] = { f, liquid_key && f->attr.is_liquid() ? liquid_key : 0, 0, nullptr };
    // Keeps an upper bound for the record array: one record per pass for the face itself, and
    // below one for each decal copy, which is drawn in a single pass.
    record_count += passes;
    if (debug_view())
        return;
    g_decal_poly* pieces[max_copy_decals];
    g_decal_poly* others[1];
    int n = max_copy_decals, m = 0;
    g_decal_get_face_polys(f, nullptr, pieces, &n, others, &m);
    for (int i = 0; i < n && face_count < max_faces; i++) {
        render_copy* rc = make_copy(f, pieces[i]);
        if (!rc)
            break;
        faces[face_count++] = { &rc->face, 0, 0, nullptr };
        record_count++;
    }
}

// Used for a descending sort, scroll key before texture key, so scrolling faces come first, with
// liquid ahead of the scroll groups.
bool key_greater(const collected& a, const collected& b)
{
    return a.scroll != b.scroll ? a.scroll > b.scroll : a.sort > b.sort;
}

// Spreads the bits of the room index over the three channels so that nearby indices get distinct
// colours: index 5 gives R 1 * 43 = 43, G 0 and B 4 * 43 = 172. Index 0 would be black and becomes
// grey 48; a null room is grey 127.
uint32_t room_colour(const g_room* room)
{
    int R = 127, G = 127, B = 127;
    if (room) {
        int i = room->index;
        R = ((i & 0x40) + (i & 0x08) + (i & 0x01)) * 43 % 256;
        G = ((i & ~0x7F) + (i & 0x10) + (i & 0x02)) * 43 % 256;
        B = ((i & 0x20) + (i & 0x04)) * 43 % 256;
        R = R < 0 ? R + 256 : R;
        G = G < 0 ? G + 256 : G;
        if (R + G + B <= 16)
            R = G = B = 48;
    }
    return 0xFF000000u + static_cast<uint32_t>(R) * 65536u + static_cast<uint32_t>(G) * 256u + static_cast<uint32_t>(B);
}

// A face without a valid surface, or with a surface that has no page, yields -1, the same value
// the batches use for no lightmap.
int lightmap_bitmap(g_solid* solid, const g_face* f)
{
    int s = f->attr.lightmap_surface;
    if (s < 0 || s >= solid->surfaces.size() || !solid->surfaces.at(s)->page)
        return -1;
    return solid->surfaces.at(s)->page->bitmap;
}

int lightmap_page_index(g_solid* solid, const g_face* f)
{
    int s = f->attr.lightmap_surface;
    if (s < 0 || s >= solid->surfaces.size() || !solid->surfaces.at(s)->page)
        return 0;
    return solid->surfaces.at(s)->page->index;
}

std::unordered_map<const g_vertex*, int> vertex_numbers;
std::vector<int> chain_head;  // per room vertex: first distinct corner of the batch, -1
// Links the distinct corners of one vertex, so a lookup compares only the corners at that vertex
// and not the whole batch.
std::vector<int> chain_next;
std::vector<int> touched;

// Fills one batch over faces [first, first + n) for the given pass.
bool fill_batch(g_solid* solid, g_room* room, int first, int n, int pass, bool two_pass, g_render_face** records,
                const vector* positions)
{
    (void)positions;
    if (batch_count >= max_batches)
        return false;
    g_render_batch& b = batches[batch_count++];
    std::memset(static_cast<void*>(&b), 0, sizeof b);
    // The caller passes a run of faces with equal sort and scroll keys, so the material and the
    // scroll speeds are read from the first face alone.
    g_face* f0 = faces[first].face;
    b.scroll_offset = 0.0f;
    if (faces[first].scroll) {
        b.scrolls = 1;
        // A scroll key without a group means liquid, whose speeds come from the room.
        if (faces[first].group) {
            b.scroll_speed_u = faces[first].group->u_speed;
            b.scroll_speed_v = faces[first].group->v_speed;
        } else {
            b.scroll_speed_u = liquid_u;
            b.scroll_speed_v = liquid_v;
        }
    }
    b.colour = 0xFFFFFFFFu;
    bool copy = (f0->attr.flags & G_FACE_RENDER_COPY) != 0;
    bool lightmap_coords = false;
    if (g_render_room_colours) {
        b.texture = b.lightmap = -1;
        b.mode = gr_mode(0, 0, 0, 0, 4, 0);
        b.colour = room_colour(source_of(f0)->room);
    } else if (g_render_untextured) {
        b.texture = b.lightmap = -1;
        b.colour = 0x3F7F7F7Fu;
        b.mode = gr_mode(0, 0, 2, 0, 0, 0);
    } else if (copy) {
        const g_decal* d = f0->decal_polys ? f0->decal_polys->decal : nullptr;
        uint32_t fl = d ? d->flags : 0;
        b.secondary = 1;
        b.texture = d ? d->bitmap : -1;
        b.mode = (fl & 0x20) ? gr_mode(2, 1, 2, 3, 1, 0)
                 : (fl & 0x40) ? gr_mode(8, 1, 3, 3, 1, 0)
                 : (fl & 0x80) ? gr_mode(9, 1, 3, 3, 1, 0)
                               : gr_mode(6, 1, 3, 3, 1, 0);
        // The two-stage words light the decal with its face's lightmap page (the
        // copy keeps the face's lightmap coordinates); drawn one texture at a time it
        // goes without.
        b.lightmap = b.mode.texture_source() >= 4 && !two_pass ? lightmap_bitmap(solid, f0) : -1;
    } else {
        b.secondary = static_cast<uint8_t>(pass);
        b.texture = f0->attr.bitmap;
        if (two_pass)
            b.mode = pass == 0 ? gr_mode(1, 1, 0, 0, 4, 2) : gr_mode(1, 1, 2, 5, 4, 2);
        else if (g_render_no_lightmaps || g_render_lightmaps_only)
            b.mode = gr_mode(1, 1, 0, 0, 4, 0);
        else
            b.mode = gr_mode(4, 1, 0, 0, 4, 0);
        // A normal first pass carries the texture with the lightmap beside it. The second pass and
        // the lightmaps-only view draw the lightmap page as the texture itself, so the corners
        // must then hold lightmap coordinates in their first pair.
        if (pass == 0 && !g_render_lightmaps_only) {
            b.lightmap = lightmap_bitmap(solid, f0);
        } else {
            b.texture = lightmap_bitmap(solid, f0);
            b.lightmap = -1;
            lightmap_coords = true;
        }
    }
    // Distinct corners.
    int total_corners = 0;
    for (int i = 0; i < n; i++)
        total_corners += faces[first + i].face->corner_count();
    // The three arrays are sized for the worst case, in which no corner is shared, because the
    // distinct count is known only after the loop.
    auto* pos_idx = static_cast<uint16_t*>(take(sizeof(uint16_t) * static_cast<size_t>(total_corners)));
    auto* corners = static_cast<float*>(take(sizeof(float) * 4 * static_cast<size_t>(total_corners)));
    auto* lists = static_cast<uint16_t*>(take(sizeof(uint16_t) * static_cast<size_t>(total_corners)));
    if (!pos_idx || !corners || !lists)
        return false;
    chain_next.assign(static_cast<size_t>(total_corners), -1);
    touched.clear();
    int distinct = 0;
    int written = 0;
    int triangles = 0;
    for (int i = 0; i < n; i++) {
        g_face* f = faces[first + i].face;
        g_render_face* rec = (*records)++;
        rec->corner_count = static_cast<int16_t>(f->corner_count());
        rec->indices = lists + written;
        rec->pl = f->pl;
        rec->light_mask = 0;
        rec->face = f;
        // A face of n corners counts as n - 2 triangles, so a quad adds 2.
        triangles += rec->corner_count - 2;
        const g_face_vertex* c = f->first_corner;
        do {
            int vn = vertex_numbers[c->vertex];
            float cu = lightmap_coords ? c->lightmap_u : c->u;
            float cv = lightmap_coords ? c->lightmap_v : c->v;
            float clu = lightmap_coords ? 0.0f : c->lightmap_u;
            float clv = lightmap_coords ? 0.0f : c->lightmap_v;
            int found = -1;
            // A corner is reused only when its vertex and all four coordinates match exactly. Two
            // quads sharing an edge with equal coordinates give 8 list entries but 6 distinct
            // corners; a texture seam along that edge keeps all 8.
            for (int k = chain_head[static_cast<size_t>(vn)]; k >= 0; k = chain_next[static_cast<size_t>(k)]) {
                const float* q = corners + 4 * k;
                if (q[0] == cu && q[1] == cv && q[2] == clu && q[3] == clv) {
                    found = k;
                    break;
                }
            }
            if (found < 0) {
                found = distinct++;
                pos_idx[found] = static_cast<uint16_t>(vn);
                float* q = corners + 4 * found;
                q[0] = cu;
                q[1] = cv;
                q[2] = clu;
                q[3] = clv;
                if (chain_head[static_cast<size_t>(vn)] < 0)
                    touched.push_back(vn);
                chain_next[static_cast<size_t>(found)] = chain_head[static_cast<size_t>(vn)];
                chain_head[static_cast<size_t>(vn)] = found;
            }
            lists[written++] = static_cast<uint16_t>(found);
            c = c->next;
        } while (c && c != f->first_corner);
    }
    // Only the heads this batch used go back to -1, so the cost follows the batch and not the
    // room. A head left set would lead the next batch to corner numbers that are not its own.
    for (int vn : touched)
        chain_head[static_cast<size_t>(vn)] = -1;
    if (distinct > 65535 || triangles > 32767)
        return false;
    b.position_indices = pos_idx;
    b.corners = corners;
    b.index_lists = lists;
    // The record cursor has moved past this batch's n records, so the first of them lies n back.
    b.faces = *records - n;
    b.corner_count = static_cast<int16_t>(distinct);
    b.face_count = static_cast<int16_t>(n);
    b.triangle_count = static_cast<int16_t>(triangles);
    (void)room;
    return true;
}

// Corner numbers start over in each batch, so the comparison means something only for two faces of
// the same batch.
int shared_count(const g_render_face& a, const g_render_face& b)
{
    int n = 0;
    for (int i = 0; i < a.corner_count; i++)
        for (int j = 0; j < b.corner_count; j++)
            n += a.indices[i] == b.indices[j];
    return n;
}

std::vector<int> remap;
std::vector<uint16_t> tmp_pos;
std::vector<float> tmp_corners;

// Puts faces that share corners next to each other, then renumbers the corners by first use, so
// that neighbouring triangles reuse recent vertices. Records change places here, so a face's
// position in the batch must not be stored before this has run.
void reorder_batch(g_render_batch& b)
{
    int n = b.face_count;
    // Greedy choice: each slot takes the remaining face with the most corners in common with the
    // face before it, the earliest on a tie. Face 0 stays put, and the last slot has no choice
    // left.
    for (int i = 1; i + 1 < n; i++) {
        int best = i, best_shared = -1;
        for (int k = i; k < n; k++) {
            int s = shared_count(b.faces[i - 1], b.faces[k]);
            if (s > best_shared) {
                best_shared = s;
                best = k;
            }
        }
        if (best != i) {
            g_render_face t = b.faces[i];
            b.faces[i] = b.faces[best];
            b.faces[best] = t;
        }
    }
    int nc = b.corner_count;
    // Maps old corner numbers to their order of first use: the lists 4 2 7 and 7 2 5 become 0 1 2
    // and 2 1 3.
    remap.assign(static_cast<size_t>(nc), -1);
    int next = 0;
    for (int i = 0; i < n; i++)
        for (int k = 0; k < b.faces[i].corner_count; k++) {
            int old = b.faces[i].indices[k];
            if (remap[static_cast<size_t>(old)] < 0)
                remap[static_cast<size_t>(old)] = next++;
        }
    // Positions and corners are rewritten in place, so the old order is read from copies; an entry
    // could otherwise be overwritten before it was moved.
    tmp_pos.assign(b.position_indices, b.position_indices + nc);
    tmp_corners.assign(b.corners, b.corners + 4 * nc);
    for (int old = 0; old < nc; old++) {
        int nw = remap[static_cast<size_t>(old)];
        if (nw < 0)
            continue;
        b.position_indices[nw] = tmp_pos[static_cast<size_t>(old)];
        std::memcpy(b.corners + 4 * nw, &tmp_corners[static_cast<size_t>(4 * old)], sizeof(float) * 4);
    }
    // The index lists are rewritten in the faces' new order, packed face after face.
    std::vector<uint16_t> packed;
    // All lists are gathered before one is written back, because the faces still point into the
    // storage about to be overwritten.
    for (int i = 0; i < n; i++)
        for (int k = 0; k < b.faces[i].corner_count; k++)
            packed.push_back(static_cast<uint16_t>(remap[b.faces[i].indices[k]]));
    size_t at = 0;
    for (int i = 0; i < n; i++) {
        b.faces[i].indices = b.index_lists + at;
        for (int k = 0; k < b.faces[i].corner_count; k++, at++)
            b.index_lists[at] = packed[at];
    }
}

std::vector<uint16_t> node_list;

// Gathers the numbered faces of a whole subtree into one list, for the nodes where the output tree
// stops.
void collect_subtree(g_bbox* node)
{
    if (!node)
        return;
    for (g_face* f = node->faces.first; f; f = g_leaf_face_list::next(f)) {
        if (static_cast<int>(node_list.size()) >= max_node_faces)
            return;
        if (f->render_index >= 0)
            node_list.push_back(static_cast<uint16_t>(f->render_index));
    }
    collect_subtree(node->child[0]);
    collect_subtree(node->child[1]);
}

bool box_inside(const vector& imin, const vector& imax, const vector& omin, const vector& omax)
{
    return imin.x >= omin.x && imin.y >= omin.y && imin.z >= omin.z && imax.x <= omax.x && imax.y <= omax.y &&
           imax.z <= omax.z;
}

// Linked rooms that fit the node give it their faces; a full list ends the node's
// collection at once, so the rooms not reached stay for a later node (the root).
void collect_linked(g_room* room, g_bbox* node)
{
    for (size_t i = 0; i < linked.size() && static_cast<int>(node_list.size()) < max_node_faces;) {
        g_room* l = linked[i];
        // The root accepts each linked room that is left, other nodes only a room whose box fits
        // wholly inside theirs. A room is removed once taken, so its faces are listed under one
        // node; since children are finished before their parent's list, that is the first fitting
        // node from the bottom up.
        if (node == room->tree || box_inside(l->box_min, l->box_max, node->min, node->max)) {
            linked.erase(linked.begin() + static_cast<std::ptrdiff_t>(i));
            for (g_face* f = l->faces.first; f && static_cast<int>(node_list.size()) < max_node_faces;
                 f = g_room_face_list::next(f))
                if (f->render_index >= 0)
                    node_list.push_back(static_cast<uint16_t>(f->render_index));
        } else {
            i++;
        }
    }
}

// Sorts the face numbers ascending and copies them into the buffer. An empty list is stored only
// for nodes that end a branch; an inner node without faces keeps a null list and a count of 0.
bool store_list(g_render_node* out, uint8_t** cursor, bool even_empty)
{
    int n = static_cast<int>(node_list.size());
    if (n == 0 && !even_empty)
        return true;
    // Shell sort with halving gaps: 10 entries use the gaps 5, 2 and 1.
    for (int gap = n / 2; gap > 0; gap /= 2)
        for (int i = gap; i < n; i++) {
            uint16_t v = node_list[static_cast<size_t>(i)];
            int j = i;
            while (j >= gap && node_list[static_cast<size_t>(j - gap)] > v) {
                node_list[static_cast<size_t>(j)] = node_list[static_cast<size_t>(j - gap)];
                j -= gap;
            }
            node_list[static_cast<size_t>(j)] = v;
        }
    cur = *cursor;
    auto* list = static_cast<uint16_t*>(take(sizeof(uint16_t) * static_cast<size_t>(n > 0 ? n : 1)));
    if (!list)
        return false;
    *cursor = cur;
    if (n > 0)
        std::memcpy(list, node_list.data(), sizeof(uint16_t) * static_cast<size_t>(n));
    out->face_count = n;
    out->faces = list;
    return true;
}

}  // namespace

// Copies one box node into the buffer and recurses into its children; returns 0, or -1 when space
// runs out. The caller's cursor steps past each piece taken. A node without children, or one at
// max_depth, becomes a leaf that lists the faces of everything beneath it.
int g_render_build_node(g_room* room, g_render_room* header, uint8_t** cursor, int depth, g_bbox* node,
                        g_render_node** out)
{
    cur = *cursor;
    auto* rn = static_cast<g_render_node*>(take(sizeof(g_render_node)));
    if (!rn)
        return -1;
    *cursor = cur;
    rn->stamp = 0;
    rn->min = node->min;
    rn->max = node->max;
    rn->child[0] = rn->child[1] = nullptr;
    rn->face_count = 0;
    rn->faces = nullptr;
    *out = rn;
    if (depth < max_depth && (node->child[0] || node->child[1])) {
        for (int k = 0; k < 2; k++)
            if (node->child[k] && g_render_build_node(room, header, cursor, depth + 1, node->child[k], &rn->child[k]))
                return -1;
        // The scratch list is shared by the whole recursion, so it is filled only after both
        // children are done with it.
        node_list.clear();
        for (g_face* f = node->faces.first; f && static_cast<int>(node_list.size()) < max_node_faces;
             f = g_leaf_face_list::next(f))
            if (f->render_index >= 0)
                node_list.push_back(static_cast<uint16_t>(f->render_index));
        collect_linked(room, node);
        return store_list(rn, cursor, false) ? 0 : -1;
    }
    node_list.clear();
    collect_subtree(node);
    collect_linked(room, node);
    return store_list(rn, cursor, true) ? 0 : -1;
}

// The room has no compiled data while this runs and receives the header as the last step. Failures
// after the mark is taken go through the fail helper, which puts the buffer's cursor back, so a
// caller can reset the buffer and compile again.
int g_render_compile_room(g_solid* solid, g_room* room)
{
    if (!solid || !room)
        return -1;
    bool had = room->compiled != nullptr;
    room->compiled = nullptr;
    uint8_t* mark = g_render_buffer_mark();
    if (!mark)
        return -1;
    cur = mark;
    end_of_buffer = g_render_buffer_end();
    auto fail = [&] {
        g_render_buffer_rewind(mark);
        room->compiled = nullptr;
        return -1;
    };
    const bool two_pass = !single_pass();
    const int passes = two_pass ? 2 : 1;
    liquid_key = 0;
    if (room->has_liquid && room->liquid_scroll_u != 0.0f && room->liquid_scroll_v != 0.0f) {
        // Scroll groups use the keys 1 to size, so size + 1 puts liquid above them: with 3 groups,
        // liquid gets 4.
        liquid_key = solid->scroll_groups.size() + 1;
        liquid_u = room->liquid_scroll_u;
        liquid_v = room->liquid_scroll_v;
    }
    face_count = 0;
    record_count = 0;
    copy_used = 0;
    batch_count = 0;
    for (g_face* f = room->faces.first; f; f = g_room_face_list::next(f))
        collect_face(f, false, passes);
    // Entries from this index on come from linked rooms. The sort keys test against it, so they
    // must be computed before the sort moves the entries.
    const int own = face_count;
    linked.clear();
    for (int i = 0; i < room->linked_rooms.size(); i++) {
        g_room* l = room->linked_rooms.at(i);
        if (!l || l->all_hidden)
            continue;
        linked.push_back(l);
        for (g_face* f = l->faces.first; f; f = g_room_face_list::next(f))
            collect_face(f, true, passes);
    }
    // Scroll groups.
    for (int i = 0; i < face_count; i++)
        faces[i].face->attr.sort_key = 0;
    std::vector<std::pair<g_face*, int>> grouped;
    for (int gi = 0; gi < solid->scroll_groups.size(); gi++) {
        g_scroll_group* g = solid->scroll_groups.at(gi);
        for (int k = 0; k < g->faces.size(); k++) {
            g_face* f = g->faces.at(k);
            // Narrows the groups to faces that may have been collected, which keeps the search for
            // each face below short.
            if (f && (f->room == room || (f->room && f->room->detail)))
                grouped.push_back({ f, gi });
        }
    }
    for (int i = 0; i < face_count; i++) {
        g_face* f = faces[i].face;
        if (f->attr.flags & G_FACE_RENDER_COPY)
            continue;
        for (auto& [gf, gi] : grouped)
            if (gf == f) {
                // The search goes on after a match, so a face listed in several groups ends up
                // with the last one.
                faces[i].scroll = gi + 1;
                faces[i].group = solid->scroll_groups.at(gi);
            }
    }
    // Sort keys.
    for (int i = 0; i < face_count; i++) {
        g_face* f = faces[i].face;
        if (g_render_room_colours) {
            // A batch has a single colour, so in this view the faces are grouped by their room.
            faces[i].sort = source_of(f)->room ? source_of(f)->room->index : -1;
            continue;
        }
        int page = lightmap_page_index(solid, source_of(f)) & 0xFFFF;
        uint32_t high;
        if (f->attr.flags & G_FACE_RENDER_COPY) {
            const g_decal* d = f->decal_polys ? f->decal_polys->decal : nullptr;
            high = (static_cast<uint32_t>(d ? d->bitmap : -1) | 0x8000u) & 0xFFFFu;
        } else if (i >= own && f->room && f->room->detail && f->room->has_alpha_texture) {
            high = static_cast<uint32_t>(f->attr.bitmap) & 0x3FFFu;
        } else {
            high = (static_cast<uint32_t>(f->attr.bitmap) & 0x3FFFu) | 0x4000u;
        }
        // The texture fills the high half and the lightmap page the low half: bitmap 5 on page 2
        // gives 0x40050002. In descending order that precedes 0x00050002, the same bitmap in a
        // linked detail room with alpha textures. A decal's 0x80050002 is negative as a signed
        // number and so comes after both.
        faces[i].sort = static_cast<int32_t>(high << 16 | static_cast<uint32_t>(page));
    }
    // Faces with equal keys may change places in this sort; the batches need them side by side but
    // in no particular order.
    for (int gap = face_count / 2; gap > 0; gap /= 2)
        for (int i = gap; i < face_count; i++) {
            collected v = faces[i];
            int j = i;
            while (j >= gap && key_greater(v, faces[j - gap])) {
                faces[j] = faces[j - gap];
                j -= gap;
            }
            faces[j] = v;
        }
    // Room vertex numbers and positions.
    vertex_numbers.clear();
    std::vector<const g_vertex*> order;
    for (int i = 0; i < face_count; i++) {
        const g_face_vertex* c = faces[i].face->first_corner;
        if (!c)
            continue;
        do {
            // The insertion succeeds only at the first sight of a vertex, so its number is its
            // index in the order list and its position is stored once.
            if (vertex_numbers.emplace(c->vertex, static_cast<int>(order.size())).second)
                order.push_back(c->vertex);
            c = c->next;
        } while (c && c != faces[i].face->first_corner);
    }
    // Vertex numbers are stored in 16 unsigned bits and face numbers in 16 signed bits, hence the
    // two limits.
    if (order.size() > 65535 || record_count > 32767)
        return fail();
    auto* positions = static_cast<vector*>(take(sizeof(vector) * (order.size() ? order.size() : 1)));
    if (!positions)
        return fail();
    for (size_t i = 0; i < order.size(); i++)
        positions[i] = order[i]->position;
    auto* records = static_cast<g_render_face*>(take(sizeof(g_render_face) * static_cast<size_t>(record_count ? record_count : 1)));
    if (!records)
        return fail();
    chain_head.assign(order.size(), -1);
    g_render_face* next_record = records;
    for (int first = 0; first < face_count;) {
        int n = 1;
        // Cuts the sorted faces into runs of equal keys, at most max_batch_faces long: 1500 equal
        // faces become batches of 640, 640 and 220.
        while (first + n < face_count && n < max_batch_faces && faces[first + n].sort == faces[first].sort &&
               faces[first + n].scroll == faces[first].scroll)
            n++;
        if (!fill_batch(solid, room, first, n, 0, two_pass, &next_record, positions))
            return fail();
        bool plain = !(faces[first].face->attr.flags & G_FACE_RENDER_COPY) && !g_render_room_colours &&
                     !g_render_untextured;
        // The second pass directly follows the first over the same faces; decal copies, room
        // colours and the untextured view make do with one.
        if (two_pass && plain && !fill_batch(solid, room, first, n, 1, two_pass, &next_record, positions))
            return fail();
        first += n;
    }
    const int records_used = static_cast<int>(next_record - records);
    auto* header = static_cast<g_render_room*>(take(sizeof(g_render_room)));
    auto* batch_copy = static_cast<g_render_batch*>(take(sizeof(g_render_batch) * static_cast<size_t>(batch_count ? batch_count : 1)));
    auto* face_bytes = static_cast<uint8_t*>(take(static_cast<size_t>(records_used ? records_used : 1)));
    if (!header || !batch_copy || !face_bytes)
        return fail();
    std::memcpy(static_cast<void*>(batch_copy), batches, sizeof(g_render_batch) * static_cast<size_t>(batch_count));
    header->positions = positions;
    header->vertex_count = static_cast<int32_t>(order.size());
    header->face_record_count = records_used;
    header->face_records = records;
    header->face_bytes = face_bytes;
    header->batches = batch_copy;
    header->batch_count = static_cast<uint16_t>(batch_count);
    header->root = nullptr;
    header->state = 0;
    int running = 0;
    for (int i = 0; i < batch_count; i++) {
        g_render_batch& b = batch_copy[i];
        reorder_batch(b);
        // The byte array runs parallel to the records, one byte for each, so the same offset fits
        // both.
        b.face_bytes = face_bytes + (b.faces - records);
        if (!b.secondary) {
            // A face's number is the position of its first-pass record in the whole record array,
            // so secondary batches advance the count without numbering their faces. Batches of 3
            // first-pass, 3 second-pass and 2 first-pass records give the numbers 0 to 2, then 6
            // and 7.
            for (int k = 0; k < b.face_count; k++) {
                b.faces[k].face->render_index = static_cast<int16_t>(running++);
                b.faces[k].pl = b.faces[k].face->pl;
            }
        } else {
            running += b.face_count;
        }
    }
    if (room->tree) {
        // The tree has to wait for the numbering above, because its lists store render_index
        // values.
        uint8_t* c = cur;
        if (g_render_build_node(room, header, &c, 0, room->tree, &header->root))
            return fail();
        cur = c;
    }
    // A second loop, because a secondary batch refers to its faces by number and a decal's source
    // may sit in a different batch; all first-pass faces must be numbered by now.
    for (int i = 0; i < batch_count; i++) {
        g_render_batch& b = batch_copy[i];
        if (b.secondary) {
            b.scrolls = 0;
            auto* list = static_cast<uint16_t*>(take(sizeof(uint16_t) * static_cast<size_t>(b.face_count ? b.face_count : 1)));
            if (!list)
                return fail();
            for (int k = 0; k < b.face_count; k++) {
                g_face* src = source_of(b.faces[k].face);
                list[k] = static_cast<uint16_t>(src->render_index);
                // The copy lives in scratch that the next compile reuses.
                b.faces[k].face = src;
            }
            b.render_indices = list;
        }
        if (b.scrolls && b.corner_count > 0) {
            // The smallest u and v of the batch become its scroll origin; a corner is four floats,
            // hence the stride. Corners at u 2.0, 3.5 and 2.5 give 2.0.
            float mu = b.corners[0], mv = b.corners[1];
            for (int k = 1; k < b.corner_count; k++) {
                mu = b.corners[4 * k] < mu ? b.corners[4 * k] : mu;
                mv = b.corners[4 * k + 1] < mv ? b.corners[4 * k + 1] : mv;
            }
            b.scroll_origin_u = mu;
            b.scroll_origin_v = mv;
        }
    }
    // A room that had compiled data is already listed, so only a newcomer needs a place, and a
    // full list fails the compile.
    if (!had && !g_render_note_compiled(room))
        return fail();
    // Commit: the buffer's cursor moves past everything written.
    g_render_buffer_rewind(cur);
    room->compiled = header;
    return 0;
}
