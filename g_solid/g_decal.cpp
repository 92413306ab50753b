// The decal table, its rings and limits, clipping onto faces, the per-frame update
// and the pieces that faces, the renderer and the room compile read.
#include "g_solid/g_decal.h"

#include "g_solid/g_edit.h"
#include "g_solid/g_internal.h"
#include "g_solid/g_render_api.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/gr.h"
#include "qsdk/gr/gr_device.h"
#include "qsdk/gr/gr_view.h"
#include "qsdk/math/box.h"
#include "qsdk/math/clip.h"
#include "qsdk/math/intersect.h"
#include "qsdk/math/math_util.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Once g_decal_init has run, a record is on one of two circular rings, active or free. ring_append
// adds at the tail, so active_head is the oldest decal and a search from it meets older decals
// first; the limits below rely on that order. Records never move, so a pointer stays readable
// after a free, though the record may by then hold another decal.
g_decal records[G_DECAL_MAX];
g_decal* active_head = nullptr;
g_decal* free_head = nullptr;
int active_count = 0;
// Recounted by g_decal_update. A decal marked for fading between two updates is not included until
// the next one.
int fading_count = 0;
// Both class counts follow the class bits in the flags: added to in g_decal_create, taken from in
// g_decal_release_record. Changing a class bit on an active decal would put them out.
int class_a_count = 0;
int class_b_count = 0;
bool initialised = false;

// One fixed pool serves the pieces of all decals. When it is full, clip_to_face adds nothing and
// older pieces stay.
g_pool<g_decal_poly, G_DECAL_POOL_SIZE> poly_pool("Decal poly pool");
// Working sets for placement: orient_to_surface fills both, and clip_to_faces then uses the
// gathered faces instead of searching the rooms again. reorient_owned borrows the normals.
g_array<g_face*> gathered;
vector_array normals;
std::vector<vector> clip_a, clip_b;

struct remembered_bitmap {
    char name[32];
    int32_t handle;
};
remembered_bitmap remembered[8];
int remembered_count = 0;

// The decal must be on the ring that starts at *head. Removing the head makes the next oldest the
// head, and removing the last member leaves a null head.
void ring_remove(g_decal** head, g_decal* d)
{
    if (d->next == d) {
        *head = nullptr;
    } else {
        d->prev->next = d->next;
        d->next->prev = d->prev;
        if (*head == d)
            *head = d->next;
    }
    d->next = d->prev = nullptr;
}

void ring_append(g_decal** head, g_decal* d)
{
    if (!*head) {
        d->next = d->prev = d;
        *head = d;
        return;
    }
    // The slot before the head is the tail of a circular ring, so linking here keeps age order
    // without a separate tail pointer.
    d->next = *head;
    d->prev = (*head)->prev;
    (*head)->prev->next = d;
    (*head)->prev = d;
}

template <int N>
void list_push(g_decal_list<N>* list, g_decal* d)
{
    // A full list drops the decal without telling the caller. The decal still exists and draws,
    // but code that reads this list won't see it.
    if (list->count < N)
        list->slots[list->count++] = d;
}

template <int N>
void list_remove(g_decal_list<N>* list, g_decal* d)
{
    for (int i = 0; i < list->count; i++) {
        if (list->slots[i] == d) {
            // Shifting down, rather than moving the last entry into the gap, keeps the list in age
            // order. Stepping i back tests the slot that was just refilled: removing A from A, A,
            // B leaves only B.
            for (int j = i; j + 1 < list->count; j++)
                list->slots[j] = list->slots[j + 1];
            list->count--;
            i--;
        }
    }
}

template <int N>
bool list_has(const g_decal_list<N>* list, const g_decal* d)
{
    for (int i = 0; i < list->count; i++)
        if (list->slots[i] == d)
            return true;
    return false;
}

void remove_from_room_and_links(g_room* room, g_decal* d)
{
    if (!room)
        return;
    list_remove(&room->decals, d);
    // clip_to_face can add a decal to the list of a detail room it merely reaches, so the linked
    // rooms are searched as well. Otherwise they would keep a pointer to a freed record.
    for (int i = 0; i < room->linked_rooms.size(); i++)
        if (room->linked_rooms.at(i))
            list_remove(&room->linked_rooms.at(i)->decals, d);
}

// Sets only the mark. The alpha comes down in g_decal_update, which also frees the decal at the
// end.
void start_fading(g_decal* d) { d->flags |= G_DECAL_FADING; }

// The room or solid limits on one list: free at 48, fade from 40.
template <int N>
void apply_list_limits(g_decal_list<N>* list)
{
    // Runs before a creation, so freeing one makes room for the one to come. With 48 listed, the
    // oldest that is neither permanent nor kept is freed, leaving 47, and the step below then
    // starts another fading. If all are protected, nothing is freed.
    if (list->count >= 48) {
        for (int i = 0; i < list->count; i++) {
            g_decal* d = list->slots[i];
            if (!(d->flags & (G_DECAL_PERMANENT | G_DECAL_KEPT))) {
                // The free takes the decal out of this same list and shifts the slots, so the loop
                // has to stop here.
                g_decal_free(d);
                break;
            }
        }
    }
    if (list->count >= 40) {
        for (int i = 0; i < list->count; i++) {
            g_decal* d = list->slots[i];
            if (!(d->flags & (G_DECAL_PERMANENT | G_DECAL_FADING))) {
                start_fading(d);
                break;
            }
        }
    }
}

// The class limit: free the oldest unkept member at `free_at`, fail when none can
// go; fade the oldest non-fading member from `fade_at`.
bool apply_class_limit(uint32_t flag, int* count, int free_at, int fade_at)
{
    // `count` must point to the live class counter, because g_decal_release_record lowers it and
    // that ends the loop. With limits 16 and 14 and 16 members, one is freed, 15 remain, and the
    // next part starts one fading.
    while (*count >= free_at) {
        g_decal* victim = nullptr;
        if (active_head) {
            g_decal* d = active_head;
            do {
                if ((d->flags & flag) && !(d->flags & G_DECAL_KEPT)) {
                    victim = d;
                    break;
                }
                d = d->next;
            } while (d != active_head);
        }
        if (!victim)
            return false;
        g_decal_free(victim);
    }
    if (*count >= fade_at && active_head) {
        g_decal* d = active_head;
        do {
            if ((d->flags & flag) && !(d->flags & G_DECAL_FADING)) {
                start_fading(d);
                break;
            }
            d = d->next;
        } while (d != active_head);
    }
    return true;
}

void add_normal(const vector& n)
{
    // Equal normals count once, so the number of faces in a wall doesn't weigh on the result. Ten
    // floor faces facing (0,1,0) and one wall facing (1,0,0) add up to (1,1,0), halfway between
    // the two. The comparison is exact, so normals that differ slightly count separately.
    for (int i = 0; i < normals.count; i++)
        if (normals.data[i].x == n.x && normals.data[i].y == n.y && normals.data[i].z == n.z)
            return;
    normals.push(n);
}

// The box-tree roots of the decal's rooms and their linked rooms.
void push_room_roots(std::vector<g_bbox*>* stack, g_room* room)
{
    if (!room)
        return;
    if (room->tree)
        stack->push_back(room->tree);
    for (int i = 0; i < room->linked_rooms.size(); i++)
        if (room->linked_rooms.at(i) && room->linked_rooms.at(i)->tree)
            stack->push_back(room->linked_rooms.at(i)->tree);
}

template <typename F>
void walk_room_faces(const g_decal* d, F&& visit)
{
    // Depth-first walk with its own stack; a node whose box misses the decal's box is dropped with
    // everything below it. The two rooms may share linked rooms, so a face can be visited twice,
    // and the visitors have to cope with that.
    std::vector<g_bbox*> stack;
    push_room_roots(&stack, d->room_a);
    push_room_roots(&stack, d->room_b);
    while (!stack.empty()) {
        g_bbox* node = stack.back();
        stack.pop_back();
        if (!box_overlap(node->min, node->max, d->box_min, d->box_max))
            continue;
        for (g_bbox* c : node->child)
            if (c)
                stack.push_back(c);
        for (g_face* f = node->faces.first; f; f = g_leaf_face_list::next(f))
            visit(f);
    }
}

g_array<g_lightmap_surface*>* surfaces_of(const g_decal* d)
{
    // An owned decal takes its lightmap surfaces from its owner, even when a solid is set too.
    g_solid* s = d->owner ? d->owner : d->solid;
    return s ? &s->surfaces : nullptr;
}

void set_lightmap_coords(const g_decal* d, g_decal_poly* piece)
{
    // The bitmap stays -1 when the face has no surface or its index is outside the array. The
    // piece's positions and vertex_count must be set before this call, since the loop below reads
    // them.
    piece->lightmap_bitmap = -1;
    g_array<g_lightmap_surface*>* surfaces = surfaces_of(d);
    int si = piece->face->attr.lightmap_surface;
    if (!surfaces || si < 0 || si >= surfaces->size())
        return;
    const g_lightmap_surface* s = surfaces->at(si);
    piece->lightmap_bitmap = s->page ? s->page->bitmap : -1;
    for (int i = 0; i < piece->vertex_count; i++)
        s->lightmap_uv(piece->vertices[i].position, &piece->vertices[i].lightmap_u, &piece->vertices[i].lightmap_v);
}

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

void unlink_piece(g_decal* d, g_decal_poly* p)
{
    // Takes the piece off the decal's ring only. The face's own list still names it and the pool
    // still counts it, so callers deal with both.
    if (p->next == p) {
        d->first_poly = nullptr;
    } else {
        p->prev->next = p->next;
        p->next->prev = p->prev;
        if (d->first_poly == p)
            d->first_poly = p->next;
    }
    p->next = p->prev = nullptr;
    d->poly_count--;
}

// The active decals in ring order (those with `flag` set, when one is given), so the
// caller may free or recreate them as it goes.
std::vector<g_decal*> active_decals(uint32_t flag = 0)
{
    std::vector<g_decal*> out;
    if (!active_head)
        return out;
    g_decal* d = active_head;
    do {
        if (!flag || (d->flags & flag))
            out.push_back(d);
        d = d->next;
    } while (d != active_head);
    return out;
}

}  // namespace

vector_array::~vector_array() { release(); }

bool vector_array::push(const vector& v)
{
    // Capacity goes 0, 16, 32, 64 and so on. The new block is obtained before the old one is
    // freed, so a failed allocation returns false with the contents intact.
    if (count == capacity) {
        int cap = capacity ? capacity * 2 : 16;
        auto* block = static_cast<vector*>(std::malloc(sizeof(vector) * static_cast<size_t>(cap)));
        if (!block)
            return false;
        if (count)
            std::memcpy(static_cast<void*>(block), data, sizeof(vector) * static_cast<size_t>(count));
        std::free(data);
        data = block;
        capacity = cap;
    }
    data[count++] = v;
    return true;
}

void vector_array::release()
{
    // Leaves an empty array that can be pushed to again, and a second call does no harm because
    // free accepts null.
    std::free(data);
    data = nullptr;
    count = capacity = 0;
}

// The table ----------------------------------------------------------------------------------

void g_decal_init()
{
    // Starts from empty rings and puts all records on the free one. Pieces still held would be
    // forgotten without going back to the pool, so the table must be empty at this point, as it is
    // on first use and after g_decal_reset.
    active_head = free_head = nullptr;
    active_count = fading_count = class_a_count = class_b_count = 0;
    for (auto& d : records) {
        d.first_poly = nullptr;
        d.poly_count = 0;
        ring_append(&free_head, &d);
    }
    initialised = true;
}

void g_decal_clear_all()
{
    // Each free changes the ring, so the search starts again from the head for every victim. It
    // stops when the ring is empty or holds only kept decals.
    while (active_head) {
        g_decal* victim = nullptr;
        g_decal* d = active_head;
        do {
            if (!(d->flags & G_DECAL_KEPT)) {
                victim = d;
                break;
            }
            d = d->next;
        } while (d != active_head);
        if (!victim)
            break;
        g_decal_free(victim);
    }
    gathered.reset();
    normals.release();
}

void g_decal_reset()
{
    // Every piece goes back to the pool and every list that names a decal forgets it,
    // so no face, room or solid keeps a pointer into a forgotten decal.
    while (active_head)
        g_decal_free(active_head);
    // The free ring is dropped as well. With `initialised` false, the next creation runs
    // g_decal_init, which links the records afresh.
    active_head = free_head = nullptr;
    active_count = fading_count = class_a_count = class_b_count = 0;
    gathered.reset();
    normals.release();
    initialised = false;
}

// The ring is circular and has no null end: a caller stops on coming back to `first`, or after
// `count` steps. `first` is null when there are no active decals.
void g_decal_get_active(g_decal** first, int* count)
{
    *first = active_head;
    *count = active_count;
}

int g_decal_active_count() { return active_count; }
int g_decal_polys_in_use() { return poly_pool.in_use(); }

void g_decal_release_record(g_decal* d)
{
    // The room and solid lists are not touched here; g_decal_free clears those first. The record
    // joins the tail of the free ring, so it is the last to be handed out again. Its flags survive
    // the move and are read just below for the class counts.
    ring_remove(&active_head, d);
    ring_append(&free_head, d);
    if (d->flags & G_DECAL_CLASS_A)
        class_a_count--;
    if (d->flags & G_DECAL_CLASS_B)
        class_b_count--;
    d->free_polys();
    active_count--;
}

void g_decal_free(g_decal* d)
{
    if (!d || !d->next)
        return;
    // Mirrors g_decal_create, which lists a decal either in its rooms or, without a room, in its
    // solid. An owned decal made by g_decal_create_owned has neither and is on no list.
    if (d->room_a) {
        remove_from_room_and_links(d->room_a, d);
        remove_from_room_and_links(d->room_b, d);
    } else if (d->solid) {
        list_remove(&d->solid->decals, d);
    }
    g_decal_release_record(d);
}

void g_decal::free_polys()
{
    // unlink_piece moves first_poly on, which ends the loop.
    while (first_poly) {
        g_decal_poly* p = first_poly;
        p->vertex_count = 0;
        // A kept decal's piece has no face once g_decal_remove_face_polys has run, so there is no
        // face list to leave. Otherwise the face loses its mark along with its last piece, and
        // g_decal_draw_face can skip it at once.
        if (p->face) {
            p->face->remove_decal_poly(p);
            if (!p->face->decal_polys)
                p->face->attr.flags &= ~G_FACE_HAS_DECALS;
        }
        unlink_piece(this, p);
        poly_pool.release(p);
    }
    poly_count = 0;
}

void g_decal_set_alpha(g_decal* d, uint8_t alpha) { d->alpha = alpha; }

// Geometry ------------------------------------------------------------------------------------

void g_decal::build_planes()
{
    // Three pairs of planes face outwards, each half a side from the centre: 0 and 1 along height,
    // 2 and 3 along depth, 4 and 5 along width. Texture coordinates are measured from planes 5 and
    // 0, so their order matters. With a width of 2, the centre lies 1 inside plane 5 and gets u =
    // 0.5.
    const float w = size.x, h = size.y, dp = size.z;
    planes[0].set(orient.uvec, pos + orient.uvec * (h * 0.5f));
    planes[1].set(-orient.uvec, pos - orient.uvec * (h * 0.5f));
    planes[2].set(orient.fvec, pos + orient.fvec * (dp * 0.5f));
    planes[3].set(-orient.fvec, pos - orient.fvec * (dp * 0.5f));
    planes[4].set(orient.rvec, pos + orient.rvec * (w * 0.5f));
    planes[5].set(-orient.rvec, pos - orient.rvec * (w * 0.5f));
}

static void bounding_cube(g_decal* d)
{
    float m = d->size.x > d->size.y ? d->size.x : d->size.y;
    m = m > d->size.z ? m : d->size.z;
    // Half the diagonal of a cube with the longest side, so the box holds the volume however it is
    // turned. A longest side of 2 gives 1.732 each way. This lets g_decal_create build the box
    // before the final orientation is known.
    float h = m * 0.5f * 1.73205f;
    d->box_min = d->pos - h;
    d->box_max = d->pos + h;
}

bool g_decal_face_in_reach(const g_decal* d, const g_face* f)
{
    float m = d->size.x > d->size.y ? d->size.x : d->size.y;
    m = m > d->size.z ? m : d->size.z;
    float h = m * 0.5f;
    // The box test spares most faces the closest-point work. What counts is a sphere half the
    // longest side in radius: a size of (2, 1, 0.5) reaches 1, and a face at exactly 1 is out.
    if (!box_overlap(f->box_min, f->box_max, d->pos - h, d->pos + h))
        return false;
    vector q;
    g_face_closest_point(f, d->pos, &q);
    return (q - d->pos).length() < h;
}

void g_decal::orient_to_surface()
{
    // Collects the faces around the decal and turns its forward axis against the sum of their
    // distinct normals, so it points into the surface. A copy of the forward axis serves the face
    // tests.
    const vector fwd = orient.fvec;
    auto consider = [&](g_face* f, bool liquid_test) {
        if (f->attr.is_portal() || (liquid_test && f->attr.is_liquid()) || f->attr.takes_no_decals())
            return;
        if (!(f->pl.normal.dot(fwd) > -0.5f) || !g_decal_face_in_reach(this, f))
            return;
        // The room walk can offer a face twice. Because it is stored once here, clip_to_faces can
        // skip the duplicate check for gathered faces.
        if (gathered.find(f) < 0) {
            gathered.push(f);
            add_normal(f->pl.normal);
        }
    };
    if (room_a) {
        walk_room_faces(this, [&](g_face* f) { consider(f, true); });
    } else if (solid) {
        for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f))
            consider(f, false);
    }
    vector sum(0, 0, 0);
    for (int i = 0; i < normals.count; i++)
        sum += normals.data[i];
    float length = sum.length();
    // Opposing normals such as (1,0,0) and (-1,0,0) cancel out and give no direction, so the given
    // orientation stays. The negated comparison also catches a length that is not a number.
    if (sum.is_zero() || !(length > 1e-20f) || !std::isfinite(length))
        return;
    sum /= length;
    vector F = -sum;
    if (flags & G_DECAL_RANDOM_ROLL) {
        // x, then y, then z, whatever order the compiler gives a call's arguments
        float rx = math_frand_range(-1.0f, 1.0f);
        float ry = math_frand_range(-1.0f, 1.0f);
        float rz = math_frand_range(-1.0f, 1.0f);
        vector r(rx, ry, rz);
        r.normalize_safe();
        // The cross product is at right angles to F, so a random vector becomes a random roll
        // about the forward axis without tilting the decal.
        vector R = r.cross(F);
        R.normalize_safe();
        orient.set_from_fvec_rvec(F, R);
    } else {
        orient.set_from_fvec(F);
    }
}

void g_decal_wrap_uvs(g_decal_poly* piece, int count, uint32_t flags)
{
    // Bit 0x40 set with 0x80 clear works on u; every other combination works on v.
    int k = (flags & 0xC0u) == 0x40u ? 0 : 1;
    float lo = piece->face_uv[0][k];
    bool outside = false;
    for (int i = 0; i < count; i++) {
        float v = piece->face_uv[i][k];
        lo = v < lo ? v : lo;
        outside = outside || v < 0.0f || v > 1.0f;
    }
    if (!outside)
        return;
    // A whole-number shift leaves a repeating texture looking the same and brings the lowest value
    // into 0 to 1. Values -1.25 and 0.5 have floor -2 and become 0.75 and 2.5. `count` must be at
    // least 1, since the first entry is read before the loop.
    float shift = std::floor(lo);
    for (int i = 0; i < count; i++)
        piece->face_uv[i][k] -= shift;
}

bool g_decal::clip_to_face(g_face* f, bool check_duplicate)
{
    // Returns true only when a piece was added. Every check that can fail comes before the piece
    // is taken from the pool, so no early return has to give one back.
    if (!f || f->attr.is_portal() || f->attr.is_liquid() || f->attr.refuses_decals() || f->attr.is_hidden())
        return false;
    if (f->room && f->room->unclipped)
        return false;
    if (!box_overlap(f->box_min, f->box_max, box_min, box_max) || !box_crosses_plane(box_min, box_max, f->pl))
        return false;
    // The face must look back at the decal. Head-on the product is -1; at -0.25 the face is turned
    // about 75 degrees away, and a wall at right angles gives 0 and is refused.
    if (orient.fvec.dot(f->pl.normal) > -0.25f)
        return false;
    // Needed when the caller may offer a face twice, as the room walk and g_decal_reclip_face can.
    // Callers that go through a plain face list save the search.
    if (check_duplicate)
        for (g_decal_poly* p = f->decal_polys; p; p = p->face_next)
            if (p->decal == this)
                return false;
    const g_face_vertex* c = f->first_corner;
    if (!c)
        return false;
    // A face decal covers every corner of the face; an ordinary piece is the clipped
    // polygon, and only that is held to the piece's corner limit.
    const int face_corners = f->corner_count();
    if ((flags & G_DECAL_FACE) && face_corners > G_DECAL_POLY_CORNERS)
        return false;
    // Clip buffers with room for what six planes add to the face (they grow, never shrink).
    const size_t cap = 2 * static_cast<size_t>(face_corners) + 16;
    if (clip_a.size() < cap) {
        clip_a.resize(cap);
        clip_b.resize(cap);
    }
    int n = 0;
    do {
        clip_a[static_cast<size_t>(n++)] = c->vertex->position;
        c = c->next;
    } while (c && c != f->first_corner && static_cast<size_t>(n) < cap);
    vector* in = clip_a.data();
    vector* out = clip_b.data();
    // Each plane cuts the polygon from one buffer into the other, and the two then swap, so the
    // result is always in `in`. Fewer than three corners means nothing of the face lies within the
    // volume.
    for (int i = 0; i < 6; i++) {
        n = clip_polygon_plane(n, in, out, planes[i], static_cast<int>(cap));
        if (n < 3)
            return false;
        vector* t = in;
        in = out;
        out = t;
    }
    if (!(flags & G_DECAL_FACE) && n > G_DECAL_POLY_CORNERS)
        return false;  // a piece holds 25 corners: refuse rather than overrun
    if (poly_pool.in_use() >= G_DECAL_POOL_SIZE)
        return false;
    g_decal_poly* piece = poly_pool.alloc();
    if (!piece)
        return false;
    // Pool entries are reused, so the fields are set afresh. vertex_count stays 0 for a face
    // decal, and g_decal_draw_poly uses that to pass over it.
    piece->seq = 0;
    piece->vertex_count = 0;
    piece->lightmap_bitmap = -1;
    piece->face = f;
    piece->decal = this;
    piece->face_next = nullptr;
    if (flags & G_DECAL_FACE) {
        // A face decal keeps no clipped polygon: the clipping above only proved that it touches
        // the face, and coordinates are stored for each face corner. The tile factor follows the
        // proportions: size 4 by 2 with tile 1 gives 2 repeats across. If both tile flags are set,
        // U wins.
        float mu = 1.0f, mv = 1.0f;
        if (flags & G_DECAL_TILE_U)
            mu = size.x / size.y * tile;
        else if (flags & G_DECAL_TILE_V)
            mv = size.y / size.x * tile;
        int i = 0;
        c = f->first_corner;
        do {
            piece->face_uv[i][0] = -planes[5].distance(c->vertex->position) / size.x * mu;
            piece->face_uv[i][1] = -planes[0].distance(c->vertex->position) / size.y * mv;
            i++;
            c = c->next;
        } while (c && c != f->first_corner && i < G_DECAL_POLY_CORNERS);
        g_decal_wrap_uvs(piece, i, flags);
    } else {
        for (int i = 0; i < n; i++) {
            g_decal_vertex& v = piece->vertices[i];
            v.position = in[i];
            // Clipped corners lie inside the volume, so the result is already between 0 and 1
            // apart from rounding, which the clamp removes.
            v.u = clamp01(-planes[5].distance(in[i]) / size.x);
            v.v = clamp01(-planes[0].distance(in[i]) / size.y);
            v.lightmap_u = v.lightmap_v = 0.0f;
        }
        piece->vertex_count = n;
        set_lightmap_coords(this, piece);
    }
    // New pieces join the tail of the decal's circular ring; the first one points to itself both
    // ways.
    if (!first_poly) {
        piece->next = piece->prev = piece;
        first_poly = piece;
    } else {
        piece->next = first_poly;
        piece->prev = first_poly->prev;
        first_poly->prev->next = piece;
        first_poly->prev = piece;
    }
    poly_count++;
    // The two marks tell drawing and collecting code which faces are worth searching, so they must
    // be set whenever a piece is added.
    f->attr.flags |= (flags & G_DECAL_FACE) ? G_FACE_HAS_FACE_DECALS : G_FACE_HAS_DECALS;
    if (f->room && f->room->detail && !list_has(&f->room->decals, this))
        list_push(&f->room->decals, this);
    f->add_decal_poly(piece);
    return true;
}

void g_decal::clip_to_faces()
{
    // The sources are tried in order: faces gathered while orienting, then rooms, then owner, then
    // solid. Gathered faces have already passed the takes_no_decals test, which is why it is not
    // repeated for them.
    if (gathered.size() > 0) {
        for (int i = 0; i < gathered.size(); i++)
            clip_to_face(gathered.at(i), false);
    } else if (room_a) {
        walk_room_faces(this, [&](g_face* f) {
            if (!f->attr.takes_no_decals())
                clip_to_face(f, true);
        });
    } else if (owner) {
        free_polys();
        for (g_face* f = owner->faces.first; f; f = g_solid_face_list::next(f))
            clip_to_face(f, false);
    } else if (solid) {
        for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f))
            if (!f->attr.takes_no_decals())
                clip_to_face(f, false);
    }
}

// Creation ----------------------------------------------------------------------------------

g_decal* g_decal_create(g_solid* solid, g_room* room_a, g_room* room_b, const vector* pos, const matrix* orient,
                        const vector* size, int bitmap, uint8_t alpha, uint32_t flags, int id, float tile)
{
    // A volume without width or height has no texture space: refused.
    if (!(size->x > 0.0f) || !(size->y > 0.0f) || !std::isfinite(size->x) || !std::isfinite(size->y) ||
        !std::isfinite(size->z))
        return nullptr;
    if (!initialised)
        g_decal_init();
    // A full table gives up its oldest decal that is neither permanent nor kept. If there is none,
    // the free ring stays empty and the creation returns null further down.
    if (active_count >= G_DECAL_MAX && active_head) {
        g_decal* d = active_head;
        do {
            if (!(d->flags & (G_DECAL_PERMANENT | G_DECAL_KEPT))) {
                if (d->flags & G_DECAL_FADING)
                    fading_count--;
                g_decal_free(d);
                break;
            }
            d = d->next;
        } while (d != active_head);
    }
    // Keeps the number of lasting decals down before the table is full: 100 active with 4 fading
    // makes 96, and the oldest suitable one starts to fade.
    if (active_count - fading_count >= 96 && active_head) {
        g_decal* d = active_head;
        do {
            if (!(d->flags & (G_DECAL_PERMANENT | G_DECAL_FADING))) {
                start_fading(d);
                break;
            }
            d = d->next;
        } while (d != active_head);
    }
    // The limits run before the new decal is listed, so it can't be chosen as its own victim.
    if (room_a) {
        apply_list_limits(&room_a->decals);
        if (room_b)
            apply_list_limits(&room_b->decals);
    } else if (solid) {
        apply_list_limits(&solid->decals);
    }
    // A class whose members are all kept makes the creation fail. No record has been taken at this
    // point, so there is nothing to undo.
    if ((flags & G_DECAL_CLASS_A) && !apply_class_limit(G_DECAL_CLASS_A, &class_a_count, 16, 14))
        return nullptr;
    if ((flags & G_DECAL_CLASS_B) && !apply_class_limit(G_DECAL_CLASS_B, &class_b_count, 32, 30))
        return nullptr;
    if (!free_head)
        return nullptr;
    g_decal* d = free_head;
    ring_remove(&free_head, d);
    ring_append(&active_head, d);
    active_count++;
    if (flags & G_DECAL_CLASS_A)
        class_a_count++;
    if (flags & G_DECAL_CLASS_B)
        class_b_count++;
    if (room_a) {
        list_push(&room_a->decals, d);
        if (room_b)
            list_push(&room_b->decals, d);
    } else if (solid) {
        list_push(&solid->decals, d);
    }
    d->pos = *pos;
    d->orient = *orient;
    d->size = *size;
    d->bitmap = bitmap;
    d->room_a = room_a;
    d->room_b = room_b;
    d->solid = solid;
    d->alpha = alpha;
    d->flags = flags;
    d->id = id;
    d->tile = tile;
    // The record may have held another decal, so its piece list must be empty before clipping adds
    // to it.
    d->first_poly = nullptr;
    d->poly_count = 0;
    d->life = 0.0f;
    d->owner = nullptr;
    // Order matters: orient_to_surface walks the room trees with this box, the planes need the
    // final orientation, and the clipping needs both box and planes.
    bounding_cube(d);
    if (!(flags & G_DECAL_KEEP_ORIENTATION))
        d->orient_to_surface();
    d->build_planes();
    if (flags & G_DECAL_LIQUID) {
        // Liquid faces are offered, and refused by the one-face clip: no pieces.
        for (g_room* r : { room_a, room_b })
            if (r && r->has_liquid)
                for (g_face* f = r->faces.first; f; f = g_room_face_list::next(f))
                    if (f->attr.is_liquid())
                        d->clip_to_face(f, false);
    } else {
        d->clip_to_faces();
    }
    if ((flags & G_DECAL_FACE) && d->first_poly) {
        std::vector<g_decal_poly*> mine;
        g_decal_poly* p = d->first_poly;
        do {
            mine.push_back(p);
            p = p->next;
        } while (p != d->first_poly);
        // Gives each new piece its place in the stack of face decals on its face and keeps that
        // stack short. Freeing a victim takes the whole decal, including its pieces on other
        // faces.
        for (g_decal_poly* piece : mine) {
            if (!d->next)
                break;  // freed by an earlier stacking step
            g_decal_poly* collected[17];
            int n = 17;
            g_decal_collect_face_polys(piece->face, nullptr, collected, &n, G_DECAL_FACE, 0);
            int highest = -1, protected_count = 0;
            g_decal_poly* lowest = nullptr;
            for (int i = 0; i < n; i++) {
                g_decal_poly* q = collected[i];
                if (q->decal->flags & G_DECAL_PERMANENT)
                    protected_count++;
                if (q == piece)
                    continue;
                // `highest` starts at -1, so the first face decal on a face gets 0 and each later
                // one goes above those found.
                highest = q->seq > highest ? q->seq : highest;
                if (!(q->decal->flags & G_DECAL_PERMANENT) && (!lowest || q->seq < lowest->seq))
                    lowest = q;
            }
            piece->seq = highest + 1;
            // The count includes the new piece: 15 older unprotected pieces plus this one make 16,
            // so the decal with the lowest sequence number goes. Permanent decals are neither
            // counted nor freed.
            if (n - protected_count >= 16 && lowest && lowest->decal != d)
                g_decal_free(lowest->decal);
        }
    }
    return d;
}

g_decal* g_decal_create_in_solid(g_solid* solid, const vector* pos, const matrix* orient, const vector* size,
                                 int bitmap, int, uint32_t flags, int id, float tile)
{
    g_decal* d = g_decal_create(solid, nullptr, nullptr, pos, orient, size, bitmap, 255, flags, id, tile);
    // Faces found for this decal must not steer the clipping of the next one.
    gathered.clear();
    return d;
}

g_decal* g_decal_create_from_params(g_decal_params* params)
{
    g_room* room_b = nullptr;
    if (params->solid && params->room) {
        float m = params->size.x > params->size.y ? params->size.x : params->size.y;
        m = m > params->size.z ? m : params->size.z;
        vector cmin = params->pos - m * 0.866025f, cmax = params->pos + m * 0.866025f;
        // The first portal in the list that touches the decal's cube and borders its room supplies
        // the second room, so a decal across a doorway is listed and clipped on both sides.
        for (int i = 0; i < params->solid->portals.size(); i++) {
            g_portal* p = params->solid->portals.at(i);
            if (!box_overlap(p->box_min, p->box_max, cmin, cmax))
                continue;
            if (p->room_a == params->room) {
                room_b = p->room_b;
                break;
            }
            if (p->room_b == params->room) {
                room_b = p->room_a;
                break;
            }
        }
    }
    uint8_t alpha = static_cast<uint8_t>(params->alpha);
    return g_decal_create(params->solid, params->room, room_b, &params->pos, &params->orient, &params->size,
                          params->bitmap, alpha, params->flags, -1, params->tile);
}

g_decal* g_decal_create_liquid(g_solid* solid, g_room* room, int animated_bitmap, const vector* pos,
                               const vector* normal, float size)
{
    g_decal_params p;
    p.solid = solid;
    p.room = room;
    p.pos = *pos;
    p.orient.set_from_fvec(-*normal);
    p.flags = 0x8000002;
    p.size = vector(size, size, 0.01f);
    p.bitmap = animated_bitmap;
    g_decal* d = g_decal_create_from_params(&p);
    if (!d)
        return nullptr;
    int frames = 1, fps = 0;
    if (animated_bitmap >= 0)
        bm_get_anim_fps(animated_bitmap, &frames, &fps);
    // The decal lives for one run of its animation: 30 frames at 15 per second give 2 seconds.
    // Without a usable frame rate it gets 1 second. This has to follow the creation, which sets
    // life to 0.
    d->life = fps >= 1 ? static_cast<float>(frames) / static_cast<float>(fps) : 1.0f;
    return d;
}

void g_decal::place(const vector* p, const matrix* o, const vector* s, int bm)
{
    // Planes and box are rebuilt before clipping, and the old pieces go first so that none stay
    // behind at the former position. The orientation is used as given, with no turning towards the
    // surface.
    pos = *p;
    orient = *o;
    size = *s;
    bitmap = bm;
    build_planes();
    bounding_cube(this);
    free_polys();
    clip_to_faces();
}

g_decal* g_decal_create_owned(g_solid* owner, const vector* pos, const matrix* orient, const vector* size,
                              uint8_t alpha, int bitmap)
{
    if (!(size->x > 0.0f) || !(size->y > 0.0f))
        return nullptr;
    if (!initialised)
        g_decal_init();
    // Unlike g_decal_create, this never frees or fades another decal to make room; a full table
    // means null.
    if (active_count >= G_DECAL_MAX || !free_head)
        return nullptr;
    g_decal* d = free_head;
    ring_remove(&free_head, d);
    ring_append(&active_head, d);
    active_count++;
    // All of this must be set before place, which reads the flags and owner while clipping and
    // would otherwise walk the piece list of the record's former decal.
    d->flags = 0;
    d->room_a = d->room_b = nullptr;
    d->solid = nullptr;
    d->alpha = alpha;
    d->owner = owner;
    d->first_poly = nullptr;
    d->poly_count = 0;
    d->id = -1;
    d->tile = 1.0f;
    d->life = 0.0f;
    d->place(pos, orient, size, bitmap);
    return d;
}

void g_decal::reorient_owned()
{
    if (!owner)
        return;
    // Same averaging of distinct normals as for an ordinary decal, but over the owner's faces
    // only. If the normals cancel out, the old orientation stays and the decal is still clipped
    // again.
    normals.count = 0;
    for (g_face* f = owner->faces.first; f; f = g_solid_face_list::next(f))
        if (g_decal_face_in_reach(this, f))
            add_normal(f->pl.normal);
    vector sum(0, 0, 0);
    for (int i = 0; i < normals.count; i++)
        sum += normals.data[i];
    float length = sum.length();
    if (!sum.is_zero() && length > 1e-20f && std::isfinite(length)) {
        sum /= length;
        orient.set_from_fvec(-sum);
    }
    vector p = pos, s = size;
    matrix o = orient;
    place(&p, &o, &s, bitmap);
}

void g_decal_replace_all_owned(g_solid* owner)
{
    // Takes over every active decal, whoever owned it before, and places it again with its own
    // values.
    for (g_decal* x : active_decals()) {
        x->owner = owner;
        vector p = x->pos, s = x->size;
        matrix o = x->orient;
        x->place(&p, &o, &s, x->bitmap);
    }
}

// Frees the decal and creates it again from its own fields; the new decal, or null.
static g_decal* recreate_decal(g_decal* d)
{
    // Everything is copied out first because the creation may hand out this very record again.
    // Life and owner are not carried over: the new decal starts with 0 and null.
    g_solid* s = d->solid;
    g_room* a = d->room_a;
    g_room* b = d->room_b;
    vector p = d->pos, sz = d->size;
    matrix o = d->orient;
    int bm = d->bitmap, id = d->id;
    uint8_t al = d->alpha;
    uint32_t fl = d->flags;
    float t = d->tile;
    g_decal_free(d);
    return g_decal_create(s, a, b, &p, &o, &sz, bm, al, fl, id, t);
}

// Afterwards the object is a free record or a different decal, so the caller must not go on using
// it as this one.
void g_decal::recreate() { recreate_decal(this); }

void g_decal_recreate_marked()
{
    for (g_decal* d : active_decals(G_DECAL_RECREATE)) {
        g_decal* n = recreate_decal(d);
        // The flags were copied from the old decal, mark included. Left set, it would make the
        // next call recreate the decal again.
        if (n)
            n->flags &= ~G_DECAL_RECREATE;
    }
}

void g_decal_replace_kept(g_solid* solid, const vector* offset)
{
    for (g_decal* d : active_decals(G_DECAL_KEPT)) {
        d->pos += *offset;
        d->solid = solid;
        d->room_a = solid ? solid->track_room(nullptr, d->pos, d->pos) : nullptr;
        d->room_b = nullptr;
        // Cleared before recreate copies the flags, otherwise the new decal would still count as
        // kept.
        d->flags &= ~G_DECAL_KEPT;
        int bm = -1;
        for (int i = 0; i < remembered_count; i++)
            if (remembered[i].handle == d->bitmap)
                bm = bm_load(remembered[i].name, -1, true);
        d->bitmap = bm;
        // The pieces lie on the old level's faces: they go back to the pool untouched.
        while (d->first_poly) {
            g_decal_poly* p = d->first_poly;
            unlink_piece(d, p);
            poly_pool.release(p);
        }
        d->poly_count = 0;
        // Only a decal with a loaded bitmap that isn't already fading is made again; the others
        // are freed.
        if (bm >= 0 && !(d->flags & G_DECAL_FADING))
            d->recreate();
        else
            g_decal_free(d);
    }
}

// The frame -------------------------------------------------------------------------------------

void g_decal_update()
{
    // Counted from scratch on each update, which also takes in decals marked since the last one.
    fading_count = 0;
    for (g_decal* x : active_decals()) {
        if (!x->next)
            continue;
        if (x->flags & G_DECAL_FADING) {
            float s = frametime * 255.0f;
            // Fading takes 255 per second, so full alpha lasts about a second. A frame of 0.02 s
            // gives 5.1, cut to 5, and 255 becomes 250. The bounds keep a very long or negative
            // frame time from giving a wild step.
            int step = s >= 255.0f ? 255 : (s > 0.0f ? static_cast<int>(s) : 0);
            // Strictly greater: alpha 5 with step 5 goes to 0 and stays for this update, and the
            // next one removes the decal.
            if (step > x->alpha) {
                x->alpha = 0;
                x->flags |= G_DECAL_REMOVE;
            } else {
                x->alpha = static_cast<uint8_t>(x->alpha - step);
                fading_count++;
            }
        }
        if (x->flags & G_DECAL_LIQUID) {
            x->life -= frametime;
            if (x->life <= 0.0f)
                x->flags |= G_DECAL_REMOVE;
        }
        if (x->flags & G_DECAL_REMOVE)
            g_decal_free(x);
    }
    gathered.clear();
    normals.count = 0;
}

// Faces and their pieces ----------------------------------------------------------------------

void g_decal_remove_face_polys(g_face* f)
{
    g_decal_poly* p = f->decal_polys;
    std::vector<g_decal*> emptied;
    while (p) {
        // Read before the release, since a released piece may no longer hold its link.
        g_decal_poly* next = p->face_next;
        g_decal* d = p->decal;
        if (d && !(d->flags & G_DECAL_KEPT)) {
            unlink_piece(d, p);
            p->face = nullptr;
            poly_pool.release(p);
            if (d->poly_count <= 0)
                emptied.push_back(d);
        } else if (d) {
            p->face = nullptr;  // the kept decal's piece stays in its ring
        }
        p = next;
    }
    f->clear_decal_polys();
    // Decals that lost their last piece are freed only after the face's list is cleared, so
    // nothing is freed while that list is being walked.
    for (g_decal* d : emptied)
        if (d->next)
            g_decal_free(d);
}

void g_decal_reclip_face(g_face* old_face, g_face** new_faces, int n)
{
    // Works in two passes: first all pieces of the old face go back to the pool and their decals
    // are noted once each, then every decal is clipped to the replacement faces. A decal left
    // without pieces anywhere is freed.
    std::vector<g_decal*> decals;
    g_decal_poly* p = old_face->decal_polys;
    while (p) {
        g_decal_poly* next = p->face_next;
        g_decal* d = p->decal;
        if (d) {
            unlink_piece(d, p);
            bool seen = false;
            for (g_decal* x : decals)
                seen = seen || x == d;
            if (!seen)
                decals.push_back(d);
        }
        p->face = nullptr;
        poly_pool.release(p);
        p = next;
    }
    // The list still names released pieces, so it must be emptied before clipping, which searches
    // and extends face lists.
    old_face->clear_decal_polys();
    for (g_decal* d : decals) {
        for (int i = 0; i < n; i++)
            if (new_faces[i])
                d->clip_to_face(new_faces[i], true);
        if (d->poly_count <= 0 && d->next)
            g_decal_free(d);
    }
}

// Whether the room is one of the solid's.
static bool room_of_solid(const g_solid* solid, const g_room* room)
{
    for (int i = 0; room && i < solid->rooms.size(); i++)
        if (solid->rooms.at(i) == room)
            return true;
    return false;
}

void g_decal_forget_rooms(g_solid* solid)
{
    if (!solid)
        return;
    for (g_decal* d : active_decals()) {
        if (d->owner || (d->solid != solid && !room_of_solid(solid, d->room_a) && !room_of_solid(solid, d->room_b)))
            continue;
        // The rooms' own lists go with the rooms; the solid's list is rebuilt below.
        d->room_a = d->room_b = nullptr;
        // First half of a pair with g_decal_find_rooms, to run before the rooms go. Leaving the
        // solid's list here keeps the second half from entering the decal twice, and setting the
        // solid is how the second half recognises it.
        list_remove(&solid->decals, d);
        d->solid = solid;
    }
}

void g_decal_find_rooms(g_solid* solid)
{
    if (!solid)
        return;
    for (g_decal* d : active_decals()) {
        // Decals that still have a room are left alone. Those without one are expected to be off
        // the solid's list already, because they are added below without a check.
        if (d->owner || d->solid != solid || d->room_a || d->room_b)
            continue;
        g_room* a = solid->rooms.size() ? solid->room_of_point(d->pos) : nullptr;
        g_room* b = nullptr;
        if (a) {
            // The room behind the nearest portal, as a decal made from parameters finds it.
            float m = d->size.x > d->size.y ? d->size.x : d->size.y;
            m = m > d->size.z ? m : d->size.z;
            vector cmin = d->pos - m * 0.866025f, cmax = d->pos + m * 0.866025f;
            // The search ends at the first portal that yields a neighbour. The cube uses half the
            // diagonal again, so the decal's rotation doesn't matter.
            for (int i = 0; i < solid->portals.size() && !b; i++) {
                g_portal* p = solid->portals.at(i);
                if (box_overlap(p->box_min, p->box_max, cmin, cmax) && (p->room_a == a || p->room_b == a))
                    b = p->room_a == a ? p->room_b : p->room_a;
            }
        }
        d->room_a = a;
        d->room_b = b;
        if (a) {
            list_push(&a->decals, d);
            if (b)
                list_push(&b->decals, d);
        } else {
            list_push(&solid->decals, d);
        }
        // Detail rooms list the decals lying on their faces.
        if (!d->first_poly)
            continue;
        // A decal can have several pieces in one detail room, hence the list_has test before each
        // entry.
        g_decal_poly* p = d->first_poly;
        do {
            g_room* r = p->face ? p->face->room : nullptr;
            if (r && r->detail && !list_has(&r->decals, d))
                list_push(&r->decals, d);
            p = p->next;
        } while (p != d->first_poly);
    }
}

void g_decal_update_face_uvs(g_solid*, g_face* f)
{
    int done = 0;
    // Face decals store coordinates by face corner, so they can be refreshed in place from the
    // decal's planes, without clipping again. Ordinary pieces carry their own vertices and are
    // passed over. At most 25 face decals are handled for one face.
    for (g_decal_poly* p = f->decal_polys; p && done < 25; p = p->face_next) {
        if (!p->decal || !(p->decal->flags & G_DECAL_FACE))
            continue;
        done++;
        const g_decal* d = p->decal;
        int i = 0;
        const g_face_vertex* c = f->first_corner;
        if (!c)
            continue;
        do {
            p->face_uv[i][0] = -d->planes[5].distance(c->vertex->position) / d->size.x;
            p->face_uv[i][1] = -d->planes[0].distance(c->vertex->position) / d->size.y;
            i++;
            c = c->next;
        } while (c && c != f->first_corner && i < G_DECAL_POLY_CORNERS);
    }
}

void g_decal_update_lightmap_uvs()
{
    if (!active_head)
        return;
    g_decal* d = active_head;
    do {
        // Face decals have no vertices of their own and so no lightmap coordinates to refresh. For
        // the rest, both the page bitmap and the coordinates are read again from the surface.
        if (!(d->flags & G_DECAL_FACE) && d->first_poly) {
            g_decal_poly* p = d->first_poly;
            do {
                if (p->face && p->face->attr.lightmap_surface >= 0)
                    set_lightmap_coords(d, p);
                p = p->next;
            } while (p != d->first_poly);
        }
        d = d->next;
    } while (d != active_head);
}

void g_decal_collect_face_polys(g_face* f, g_solid*, g_decal_poly** out, int* n, uint32_t mask, uint32_t exclude)
{
    // `n` carries the capacity in and the number found out; pieces beyond the capacity are left
    // out without notice. A decal needs every bit of `mask` and none of `exclude`, so a zero mask
    // accepts all that are not excluded.
    int cap = *n;
    if (!(f->attr.flags & (G_FACE_HAS_DECALS | G_FACE_HAS_FACE_DECALS)) || !f->decal_polys) {
        *n = 0;
        return;
    }
    int k = 0;
    for (g_decal_poly* p = f->decal_polys; p && k < cap; p = p->face_next) {
        if (!p->decal)
            continue;
        uint32_t fl = p->decal->flags;
        if ((fl & mask) == mask && !(fl & exclude))
            out[k++] = p;
    }
    *n = k;
}

void g_decal_get_face_polys(g_face* f, g_solid*, g_decal_poly** face_decals, int* face_count,
                            g_decal_poly** others, int* other_count)
{
    // Both counts are capacities on entry and results on return. When one array is full, the walk
    // goes on so that the other can still fill.
    int cap_a = *face_count, cap_b = *other_count;
    int a = 0, b = 0;
    for (g_decal_poly* p = f->decal_polys; p; p = p->face_next) {
        if (p->decal && (p->decal->flags & G_DECAL_FACE)) {
            if (a < cap_a)
                face_decals[a++] = p;
        } else if (b < cap_b) {
            others[b++] = p;
        }
    }
    *face_count = a;
    *other_count = b;
}

// Drawing ----------------------------------------------------------------------------------------

void g_decal_draw_poly(g_face* f, g_decal* d, int)
{
    if (!d->first_poly)
        return;
    g_decal_poly* p = d->first_poly;
    do {
        if (p->face == f)
            break;
        p = p->next;
    } while (p != d->first_poly);
    // The search above also stops after a full circle with no match, so the face is tested again.
    // Pieces of face decals have no vertices and end here too.
    if (p->face != f || p->vertex_count < 3)
        return;
    // The fixed arrays suffice because clip_to_face refuses an ordinary piece with more than
    // G_DECAL_POLY_CORNERS corners.
    vector points[G_DECAL_POLY_CORNERS];
    float uvs[G_DECAL_POLY_CORNERS * 2];
    for (int i = 0; i < p->vertex_count; i++) {
        points[i] = p->vertices[i].position;
        uvs[i * 2] = p->vertices[i].u;
        uvs[i * 2 + 1] = p->vertices[i].v;
    }
    color c(255, 255, 255, d->alpha);
    // The piece lies in the plane of its face, so without a bias the two would compete in the
    // depth test. It goes back to 0 so that later drawing isn't shifted.
    gr_set_depth_bias(12);
    gr_draw_poly_3d(d->bitmap, p->vertex_count, points, uvs, gr_mode(1, 1, 3, 3, 1, 0), &c);
    gr_set_depth_bias(0);
}

void g_decal_draw_face(g_face* f)
{
    if (!(f->attr.flags & G_FACE_HAS_DECALS) || !active_head)
        return;
    bool drawn = false;
    // Going through the ring from its head draws older decals first, so newer ones end up on top.
    g_decal* d = active_head;
    do {
        if (d->first_poly) {
            g_decal_poly* p = d->first_poly;
            do {
                if (p->face == f) {
                    g_decal_draw_poly(f, d, 0);
                    drawn = true;
                }
                p = p->next;
            } while (p != d->first_poly);
        }
        d = d->next;
    } while (d != active_head);
    // A face without pieces loses its mark and is skipped at once next time; clip_to_face sets it
    // again with the next piece.
    if (!drawn)
        f->attr.flags &= ~G_FACE_HAS_DECALS;
}
