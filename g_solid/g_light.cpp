// The light table, its two lists, the caches, the relevant-light list and the lighting
// formulas.
#include "g_solid/g_light.h"

#include "g_solid/g_internal.h"
#include "qsdk/gr/gr.h"
#include "qsdk/gr/gr_view.h"
#include "qsdk/math/box.h"
#include "qsdk/math/intersect.h"
#include "qsdk/os/pool_switch.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Distance d at or past r is outside what these four formulas expect: the linear one turns
// negative and the square root has no real value. The lighting code tests d against the radius
// before it calls them, which also keeps r from being zero. Halfway out (d = 5, r = 10) they give
// 0.5, 0.25, about 0.707 and about 0.707.
float atten_linear(float d, float r) { return (r - d) / r; }
float atten_squared(float d, float r)
{
    float f = (r - d) / r;
    return f * f;
}
// The bracket reduces to d / r, so this is a quarter cosine wave: 1 at the light, 0 at the radius.
float atten_cosine(float d, float r) { return std::cos((1.0f - (r - d) / r) * 1.5707964f); }
float atten_sqrt(float d, float r) { return std::sqrt((r - d) / r); }

// A light's index in this table is the handle that the create functions return. Slots do not move,
// so the lists, caches and relevant list can hold plain pointers into it.
g_light lights[G_LIGHT_MAX];
// The two list heads; linked to themselves from the start, so a light made before
// the first reset still joins a sound list.
g_light dynamic_head;
g_light static_head;
struct heads_linker {
    heads_linker()
    {
        dynamic_head.next = dynamic_head.prev = &dynamic_head;
        static_head.next = static_head.prev = &static_head;
    }
} heads_linked;

// Count of slots taken by g_light_alloc and not yet given back; it says nothing about which slots
// they are, as a release can leave a gap.
int lights_in_use = 0;
constexpr float directional_factor = 0.25f;
uint32_t lighting_on = 1;
// Starts at 1, so lighting_ready() answers false until g_light_reset_all has run once with
// lighting on.
uint32_t not_reset = 1;
uint8_t dynamic_enabled = 1;

// Result of the last search, read by the lighting functions. It holds pointers into the table, so
// g_light_alloc and g_light_release empty it.
g_light* relevant[G_LIGHT_MAX];
int relevant_count = 0;
// Tells an empty result from no result: a search sets it even when it finds no light, and
// g_light_clear_relevant drops it.
uint8_t relevant_is_ready = 0;

g_array<g_light*> global_cache;
// Value of g_light_change_counter when global_cache was filled. A differing counter means the
// cache is stale, which is how the room and solid caches work too.
uint32_t global_cache_stamp = 0xFFFFFFFFu;

g_solid* level_solid = nullptr;
// Address of the caller's head pointer, not the head itself, so that adding and removing entries
// can change the head the caller sees.
g_light_moving_solid** moving_ring = nullptr;

uint32_t box_test_count = 0;
uint32_t sphere_test_count = 0;

// The searches, the sum and the specular code all ask this first, so lighting that is disabled or
// not yet reset takes one common path.
bool lighting_ready() { return not_reset == 0 && lighting_on != 0; }
// True while an instance is pushed. P_of, E_of and D_of then read the obj_ fields, which
// g_light::to_object_space must have filled for that same instance.
bool in_object_space() { return gr_instance_depth > 0; }

// The old tail is reached through head->prev, so that pointer has to be overwritten last. On an
// empty list head->prev is the head itself, and the same four lines still work.
void link_tail(g_light* head, g_light* l)
{
    l->prev = head->prev;
    l->next = head;
    head->prev->next = l;
    head->prev = l;
}

void unlink(g_light* l)
{
    // A slot that is on no list has null links and must not be followed; clearing the links
    // afterwards makes a second unlink do nothing.
    if (l->next && l->prev) {
        l->prev->next = l->next;
        l->next->prev = l->prev;
    }
    l->next = l->prev = nullptr;
}

// Common gate for the functions that take an index: a bad index and a free slot both give null,
// and the callers then do nothing or return a default.
g_light* in_use(int index)
{
    if (index < 0 || index >= G_LIGHT_MAX || lights[index].type == G_LIGHT_FREE)
        return nullptr;
    return &lights[index];
}

// Marks before and after a change when the light is dynamic, counting the change
// in between.
template <typename F>
void change_marked(g_light* l, F&& change)
{
    // The first mark reaches the surfaces lit from the old place or size, the second those lit
    // from the new one. With just one of them, either old light would stay behind or new light
    // would not appear.
    if (l->dynamic)
        g_light_mark_surfaces(l, false);
    change();
    g_light_change_counter++;
    if (l->dynamic)
        g_light_mark_surfaces(l, false);
}

// Nearest point to p on the segment a..b.
vector segment_nearest(const vector& p, const vector& a, const vector& b)
{
    vector c;
    intersect_closest_point_on_segment(p, a, b, &c);
    return c;
}

bool tube_meets_box(const g_light* l, const vector& min, const vector& max)
{
    // Growing the box by the radius turns the tube into a plain segment test. The grown box has
    // square corners, so a tube slightly beyond the radius from a corner can still be accepted.
    vector gmin = min - l->radius;
    vector gmax = max + l->radius;
    vector hit;
    return intersect_segment_box(gmin, gmax, l->pos, l->end, &hit);
}

// Works on world positions. A directional light has no place or range, so it reaches every box.
bool light_reaches_box(const g_light* l, const vector& min, const vector& max)
{
    switch (l->type) {
    case G_LIGHT_DIRECTIONAL:
        return true;
    case G_LIGHT_POINT:
    case G_LIGHT_SPOT:
        return box_contains_point_expanded(l->pos, l->radius, min, max);
    case G_LIGHT_TUBE:
        return tube_meets_box(l, min, max);
    default:
        return false;
    }
}

void rebuild_cache(g_array<g_light*>* cache, const vector& min, const vector& max)
{
    cache->clear();
    // Must pick the list by the same rule as g_light_alloc. While overflow is allowed, new dynamic
    // lights join the static list, so that one list holds both kinds; otherwise just the dynamic
    // list is scanned and static lights are left out.
    g_light* head = os_pool_overflow_allowed() ? &static_head : &dynamic_head;
    for (g_light* l = head->next; l != head; l = l->next) {
        // g_light_alloc links a slot before its type is set, so a listed slot can still be free.
        if (l->type == G_LIGHT_FREE)
            continue;
        box_test_count++;
        if (light_reaches_box(l, min, max))
            cache->push(l);
    }
}

// Switched-off and black lights are dropped here and not in the caches, so a cache may hold lights
// that add nothing.
bool passes_filter(const g_light* l, bool include_dynamic, bool include_static)
{
    if (!l->on)
        return false;
    if (l->r == 0.0f && l->g == 0.0f && l->b == 0.0f)
        return false;
    // The light's own kind decides which of the two switches applies to it.
    if (l->dynamic ? !include_dynamic : !include_static)
        return false;
    return true;
}

// For a directional light the returned value is a direction, since such a light keeps its
// direction in pos.
const vector& P_of(const g_light* l) { return in_object_space() ? l->obj_pos : l->pos; }
const vector& E_of(const g_light* l) { return in_object_space() ? l->obj_end : l->end; }
const vector& D_of(const g_light* l) { return in_object_space() ? l->obj_dir : l->dir; }

// The cosine c is negative inside the cone: -1 on the axis, rising toward the edge. With
// neg_cos_inner -0.9 and neg_cos_outer -0.5, c = -0.7 gives 1 - 0.2 / 0.4 = 0.5, or 0.25 when
// squared.
float spot_falloff(const g_light* l, float c, bool allow_square)
{
    // Callers have already rejected c at or beyond the outer edge, so when inner and outer are
    // equal this return is taken and the division by zero below is not reached.
    if (c < l->neg_cos_inner)
        return 1.0f;
    float f = 1.0f - (c - l->neg_cos_inner) / (l->neg_cos_outer - l->neg_cos_inner);
    if (allow_square && l->squared_falloff)
        f *= f;
    return f;
}

float tube_distance(const vector& point, const vector& P, const vector& E)
{
    vector u = E - P;
    float len = u.length();
    u.normalize_safe();
    // Distance along the tube of the foot of the perpendicular from the point. For a tube from
    // (0,0,0) to (10,0,0) and the point (4,3,0), t is 4 and the result 3; below 0 or past len the
    // nearer end is used. A tube of zero length ends up at P by each of the three branches.
    float t = u.dot(point - P);
    vector nearest = t < 0.0f ? P : (t > len ? E : P + u * t);
    return (nearest - point).length();
}

// One light's contribution at a point (step 2 of the sum, after k is applied).
// Answers false when the light adds nothing.
bool light_factor(const g_light* l, const vector& point, const vector* normal, const uint8_t* soft_flag,
                  bool directional_adds, float* out)
{
    const vector& P = P_of(l);
    // The mask keeps the index inside the four-entry table whatever the field holds.
    g_light_atten_fn atten = g_light_attenuation_table[l->atten_kind & 3u];
    switch (l->type) {
    case G_LIGHT_DIRECTIONAL: {
        if (!directional_adds)
            return false;
        // P is the direction toward the light, so a surface facing away gets a negative product
        // and is rejected below. Without a normal the light adds a flat 0.25.
        float f = normal ? directional_factor * P.dot(*normal) : directional_factor;
        if (f <= 0.0f)
            return false;
        *out = f;
        return true;
    }
    case G_LIGHT_POINT: {
        float d, factor;
        if (normal) {
            factor = g_light_point_factors(&point, normal, &P, l->radius, soft_flag, &d);
        } else {
            d = (P - point).length();
            // With no normal there is no angle to use, so the factor is a tenth of the distance:
            // 0.5 at d = 5, and 0 at the light itself, where the test below then rejects it.
            factor = d * 0.1f;
        }
        if (factor <= 0.0f || d >= l->radius)
            return false;
        *out = atten(d, l->radius) * factor;
        return true;
    }
    case G_LIGHT_SPOT: {
        float d, factor, c;
        const vector& D = D_of(l);
        if (normal) {
            factor = g_light_spot_factors(&point, normal, &P, &D, l->radius, soft_flag, &c, &d);
        } else {
            vector L = P - point;
            d = L.length();
            factor = d * 0.1f;
            L.normalize_safe();
            // L points from the surface to the light while D points out of the light, so a point
            // on the axis gives c = -1.
            c = L.dot(D);
        }
        // Testing the cone edge here is what lets spot_falloff assume that c lies below
        // neg_cos_outer.
        if (factor <= 0.0f || d >= l->radius || c >= l->neg_cos_outer)
            return false;
        // A bias above zero shortens the distance used for the falloff, but not the one used for
        // the range test. With bias 0.5, radius 10 and d = 8, the linear formula sees 4 and gives
        // 0.6 instead of 0.2.
        float a = atten((1.0f - l->distance_bias) * d, l->radius);
        *out = a * spot_falloff(l, c, true) * factor;
        return true;
    }
    case G_LIGHT_TUBE: {
        // The normal plays no part for a tube: distance alone sets its contribution.
        float d = tube_distance(point, P, E_of(l));
        if (d >= l->radius)
            return false;
        *out = atten(d, l->radius);
        return true;
    }
    default:
        return false;
    }
}

// Fills the fields common to the four kinds. The caller must have set radius beforehand, since
// radius_sq is derived from it, and must call after_create once the fields are in place.
void finish_create(g_light* l, int type, const vector& pos, float intensity, float r, float g, float b, bool dynamic,
                   uint32_t shadows, uint32_t atten_kind)
{
    l->type = type;
    l->pos = pos;
    // Intensity is folded into the colour and not kept, so intensity 2 with red 0.5 is stored as
    // 1.0.
    l->r = intensity * r;
    l->g = intensity * g;
    l->b = intensity * b;
    l->on = 1;
    l->dynamic = dynamic ? 1 : 0;
    l->shadows = shadows;
    l->atten_kind = atten_kind & 3u;
    // Zero means one holder, the creator: the first release without an added reference frees the
    // light.
    l->refs = 0;
    l->word = 0;
    l->radius_sq = l->radius * l->radius;
}

void after_create(g_light* l)
{
    // Makes the caches stale, so that the new light is picked up the next time one is asked for.
    g_light_change_counter++;
    if (l->dynamic)
        g_light_mark_surfaces(l, false);
}

// Marking in one solid ------------------------------------------------------------------

struct mark_shape {
    // The light supplies type and radius, while P, E and D hold its place in the space of the
    // solid being marked. Planes and corners are filled for spots alone and must not be read for
    // other kinds.
    const g_light* light;
    vector P, E, D;
    plane planes[6];
    int corners[6];
};

bool shape_touches_box(const mark_shape& s, const vector& min, const vector& max)
{
    const g_light* l = s.light;
    switch (l->type) {
    case G_LIGHT_POINT:
        return box_contains_point_expanded(s.P, l->radius, min, max);
    case G_LIGHT_TUBE: {
        vector hit;
        return intersect_segment_box(min - l->radius, max + l->radius, s.P, s.E, &hit);
    }
    case G_LIGHT_SPOT:
        for (int i = 0; i < 6; i++) {
            vector c;
            box_corner(&c, s.corners[i], min, max);
            // The planes face outward, so a box whose chosen corner is not behind a plane by at
            // least 0.001 counts as outside. A box is accepted when no single plane rejects it,
            // which can let through one lying just off an edge of the volume.
            if (s.planes[i].distance(c) > -0.001f)
                return false;
        }
        return true;
    default:
        return false;
    }
}

void mark_face(g_solid* solid, const mark_shape& s, g_face* f, bool flag)
{
    // A face without a valid lightmap surface has nothing to mark, and the range test also
    // protects the lookup below.
    if (f->attr.is_portal() || f->attr.lightmap_surface < 0 || f->attr.lightmap_surface >= solid->surfaces.size())
        return;
    g_lightmap_surface* surf = solid->surfaces.at(f->attr.lightmap_surface);
    // State only climbs here: an unflagged mark takes 0 to 1, a flagged one takes 0 or 1 to 3, and
    // a later unflagged mark leaves 3 alone. Checking this before the geometry also makes repeated
    // visits cheap.
    if ((!flag && (surf->state & 1)) || (flag && (surf->state & 2)))
        return;
    if (shape_touches_box(s, f->box_min, f->box_max))
        surf->state = flag ? 3 : 1;
}

void mark_in_solid(g_solid* solid, const g_light* l, bool flag)
{
    // Directional lights mark nothing: they have no bounds with which to pick out surfaces.
    if (!solid || l->type == G_LIGHT_DIRECTIONAL)
        return;
    mark_shape s;
    s.light = l;
    bool obj = in_object_space();
    // In object space the caller must have run to_object_space for the current instance, or these
    // would be the positions left from an earlier one.
    s.P = obj ? l->obj_pos : l->pos;
    s.E = obj ? l->obj_end : l->end;
    s.D = obj ? l->obj_dir : l->dir;
    if (l->type == G_LIGHT_SPOT) {
        // The spot's volume is a square pyramid with its tip at the light. Q is the centre of the
        // far square, one radius along the axis, and end_half_size is half that square's side.
        vector Q = s.P + s.D * l->radius;
        matrix m;
        m.set_from_fvec(s.D);
        vector U = m.uvec * l->end_half_size;
        vector Rt = m.rvec * l->end_half_size;
        s.planes[0].set(-s.D, s.P);
        s.planes[1].set(s.D, Q);
        s.planes[2].set_from_points(Q + U - Rt, Q + U + Rt, s.P);
        s.planes[3].set_from_points(Q - U - Rt, Q + U - Rt, s.P);
        s.planes[4].set_from_points(s.P, Q - U + Rt, Q - U - Rt);
        s.planes[5].set_from_points(Q + U + Rt, Q - U + Rt, s.P);
        for (int i = 0; i < 6; i++) {
            int far_corner;
            // The corner depends on the plane's normal alone, so it is worked out once per plane
            // and reused for the boxes tested afterwards.
            box_plane_corners(s.planes[i].normal, &s.corners[i], &far_corner);
        }
    }
    // A solid without rooms has no trees to walk, so one test of its whole box stands in for them
    // before its faces are tried one by one.
    if (solid->rooms.size() == 0) {
        if (!shape_touches_box(s, solid->box_min, solid->box_max))
            return;
        for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f))
            mark_face(solid, s, f, flag);
        return;
    }
    // The box trees of the touched rooms and their touched linked rooms, walked with a
    // stack that grows as needed.
    std::vector<g_bbox*> stack;
    for (int i = 0; i < solid->rooms.size(); i++) {
        g_room* room = solid->rooms.at(i);
        if (!shape_touches_box(s, room->box_min, room->box_max))
            continue;
        // A tree may be pushed twice, by its own room and by a room that links to it. That costs
        // time but changes nothing, because mark_face skips surfaces already in the wanted state.
        if (room->tree)
            stack.push_back(room->tree);
        for (int j = 0; j < room->linked_rooms.size(); j++) {
            g_room* linked = room->linked_rooms.at(j);
            if (linked && linked->tree && shape_touches_box(s, linked->box_min, linked->box_max))
                stack.push_back(linked->tree);
        }
    }
    while (!stack.empty()) {
        g_bbox* node = stack.back();
        stack.pop_back();
        // A node that the light misses ends its branch: neither its children nor its own faces are
        // looked at.
        if (!shape_touches_box(s, node->min, node->max))
            continue;
        for (g_bbox* c : node->child)
            if (c)
                stack.push_back(c);
        for (g_face* f = node->faces.first; f; f = g_leaf_face_list::next(f))
            mark_face(solid, s, f, flag);
    }
}

}  // namespace

// The order is part of the data: a light's atten_kind is the index into this table.
const g_light_atten_fn g_light_attenuation_table[4] = { atten_linear, atten_squared, atten_cosine, atten_sqrt };

// Writes the obj_ fields from the world ones for the instance now pushed. They are not refreshed
// when the light or the instance changes, so this must run again before object-space use.
void g_light::to_object_space()
{
    const vector& O = gr_instance_pos;
    const matrix& M = gr_instance_matrix;
    switch (type) {
    case G_LIGHT_DIRECTIONAL:
        // The value in pos is a direction here, so it is rotated without subtracting the
        // instance's origin.
        obj_pos = pos * M;
        break;
    case G_LIGHT_POINT:
        obj_pos = (pos - O) * M;
        break;
    case G_LIGHT_SPOT:
        obj_pos = (pos - O) * M;
        obj_dir = dir * M;
        break;
    case G_LIGHT_TUBE:
        obj_pos = (pos - O) * M;
        obj_end = (end - O) * M;
        break;
    default:
        break;
    }
}

// Creation and release ---------------------------------------------------------------------

g_light* g_light_alloc(bool dynamic)
{
    // Takes the first free slot and gives null when the table is full. The slot still counts as
    // free until finish_create sets its type, so that must happen before the next call, or the
    // same slot would be handed out and linked twice.
    for (auto& l : lights) {
        if (l.type != G_LIGHT_FREE)
            continue;
        lights_in_use++;
        link_tail(dynamic && !os_pool_overflow_allowed() ? &dynamic_head : &static_head, &l);
        g_light_clear_relevant();
        return &l;
    }
    return nullptr;
}

static int index_of(const g_light* l) { return static_cast<int>(l - lights); }

// The direction toward the light is stored in pos, so g_light_set_position and
// g_light_get_position change and return it. Like the other create functions, this gives -1 when
// no slot is free.
int g_light_create_directional(const vector* direction, float intensity, float r, float g, float b, bool dynamic,
                               uint32_t shadows, uint32_t atten_kind)
{
    g_light* l = g_light_alloc(dynamic);
    if (!l)
        return -1;
    l->radius = 0.0f;
    finish_create(l, G_LIGHT_DIRECTIONAL, *direction, intensity, r, g, b, dynamic, shadows, atten_kind);
    after_create(l);
    return index_of(l);
}

int g_light_create_point(const vector* position, float radius, float intensity, float r, float g, float b,
                         bool dynamic, uint32_t shadows, uint32_t atten_kind)
{
    g_light* l = g_light_alloc(dynamic);
    if (!l)
        return -1;
    l->radius = radius;
    finish_create(l, G_LIGHT_POINT, *position, intensity, r, g, b, dynamic, shadows, atten_kind);
    after_create(l);
    return index_of(l);
}

int g_light_create_spot(const vector* position, const vector* direction, float inner_angle, float outer_angle,
                        float radius, float intensity, float r, float g, float b, bool dynamic, uint32_t shadows,
                        float distance_bias, uint32_t atten_kind, bool squared_falloff)
{
    g_light* l = g_light_alloc(dynamic);
    if (!l)
        return -1;
    l->radius = radius;
    l->dir = *direction;
    l->distance_bias = distance_bias;
    l->squared_falloff = squared_falloff ? 1 : 0;
    // Slots are reused, so an old angle could remain. Zero tells g_light_set_cone that there is no
    // earlier cone whose surfaces need marking.
    l->inner_angle = 0.0f;
    finish_create(l, G_LIGHT_SPOT, *position, intensity, r, g, b, dynamic, shadows, atten_kind);
    after_create(l);
    int index = index_of(l);
    // Has to follow finish_create, since g_light_set_cone ignores a light whose type is not yet
    // spot, and it needs the radius to size the far end.
    g_light_set_cone(index, inner_angle, outer_angle);
    return index;
}

int g_light_create_tube(const vector* start, const vector* end, float radius, float intensity, float r, float g,
                        float b, bool dynamic, uint32_t shadows, uint32_t atten_kind)
{
    g_light* l = g_light_alloc(dynamic);
    if (!l)
        return -1;
    // The stored radius is 0.1 smaller than the one passed in, and g_light_get_radius returns the
    // stored one: 5 becomes 4.9. A result of zero or less is replaced by 0.1.
    float rr = radius - 0.1f;
    l->radius = rr > 0.0f ? rr : 0.1f;
    l->end = *end;
    finish_create(l, G_LIGHT_TUBE, *start, intensity, r, g, b, dynamic, shadows, atten_kind);
    after_create(l);
    return index_of(l);
}

void g_light_release(int index, bool flag)
{
    g_light* l = in_use(index);
    if (!l)
        return;
    // n extra references: the (n + 1)-th release frees the light.
    l->refs--;
    if (l->refs < 0) {
        // Caches hold pointers to this slot, so they must be rebuilt before the slot is used for
        // another light.
        g_light_change_counter++;
        // Marking needs the light's type and position, so it comes before the slot is freed. With
        // the flag set, a static light marks its surfaces as well.
        if (l->dynamic || flag)
            g_light_mark_surfaces(l, flag);
        unlink(l);
        l->type = G_LIGHT_FREE;
        lights_in_use--;
    }
    // Runs even when just a reference was dropped, so a release ends the use of the current
    // relevant list.
    g_light_clear_relevant();
}

// Each call has to be matched by one more g_light_release before the slot is freed.
void g_light_add_ref(int index)
{
    if (g_light* l = in_use(index))
        l->refs++;
}

g_light* g_light_get(int index) { return in_use(index); }

// Properties ------------------------------------------------------------------------------

void g_light_set_position(int index, const vector* p)
{
    if (g_light* l = in_use(index))
        change_marked(l, [&] { l->pos = *p; });
}

void g_light_set_end(int index, const vector* p)
{
    if (g_light* l = in_use(index))
        change_marked(l, [&] { l->end = *p; });
}

// When the index is not in use, out keeps its old value, so callers should set it beforehand.
void g_light_get_position(int index, vector* out)
{
    if (g_light* l = in_use(index))
        *out = l->pos;
}

void g_light_get_end(int index, vector* out)
{
    if (g_light* l = in_use(index))
        *out = l->end;
}

void g_light_set_on(int index, bool on)
{
    g_light* l = in_use(index);
    if (!l)
        return;
    l->on = on ? 1 : 0;
    g_light_change_counter++;
    // One mark is enough, because the light's shape does not change. Marking does not look at the
    // on flag, so a light just switched off still gets its surfaces marked.
    if (l->dynamic)
        g_light_mark_surfaces(l, false);
}

bool g_light_is_on(int index)
{
    g_light* l = in_use(index);
    return l && l->on;
}

void g_light_set_radius(int index, int, float radius)
{
    if (g_light* l = in_use(index))
        change_marked(l, [&] {
            l->radius = radius;
            // radius_sq is a stored copy of the square and must change together with radius.
            l->radius_sq = radius * radius;
        });
}

void g_light_get_radius(int index, int, float* radius)
{
    if (g_light* l = in_use(index))
        *radius = l->radius;
}

void g_light_set_color(int index, float intensity, float r, float g, float b)
{
    g_light* l = in_use(index);
    if (!l)
        return;
    l->r = intensity * r;
    l->g = intensity * g;
    l->b = intensity * b;
    if (l->dynamic)
        g_light_mark_surfaces(l, false);
    else
        g_light_change_counter++;
}

// The stored colour already contains the intensity, so 1.0 is reported. Passing the four results
// back to g_light_set_color leaves the light as it was.
void g_light_get_color(int index, float* intensity, float* r, float* g, float* b)
{
    g_light* l = in_use(index);
    if (!l)
        return;
    *intensity = 1.0f;
    *r = l->r;
    *g = l->g;
    *b = l->b;
}

// Applies to spots alone; a directional light's direction is changed through g_light_set_position.
void g_light_set_direction(int index, const vector* d)
{
    g_light* l = in_use(index);
    if (l && l->type == G_LIGHT_SPOT)
        change_marked(l, [&] { l->dir = *d; });
}

void g_light_get_direction(int index, vector* out)
{
    g_light* l = in_use(index);
    if (!l)
        return;
    *out = l->type == G_LIGHT_SPOT ? l->dir : vector(1.0f, 0.0f, 0.0f);
}

// Takes full cone angles in radians and halves them. An outer angle of 1.5707964 gives
// neg_cos_outer of about -0.707 and, as the tangent is 1, an end_half_size equal to the radius.
void g_light_set_cone(int index, float inner_angle, float outer_angle)
{
    g_light* l = in_use(index);
    if (!l || l->type != G_LIGHT_SPOT)
        return;
    // Marks with the old cone before the fields change; the mark at the end covers the new one. A
    // spot still being created has inner angle 0 and skips this.
    if (l->dynamic && l->inner_angle > 0.0f)
        g_light_mark_surfaces(l, false);
    l->inner_angle = inner_angle;
    l->outer_angle = outer_angle;
    // The cosines are stored negated to match the sign of L dot D, so the lighting code compares
    // them directly.
    l->neg_cos_inner = -std::cos(inner_angle * 0.5f);
    l->neg_cos_outer = -std::cos(outer_angle * 0.5f);
    l->end_half_size = std::tan(outer_angle * 0.5f) * l->radius;
    g_light_change_counter++;
    if (l->dynamic)
        g_light_mark_surfaces(l, false);
}

void g_light_get_cone(int index, float* inner_angle, float* outer_angle)
{
    g_light* l = in_use(index);
    if (!l)
        return;
    // Other kinds shine all round, which is reported as an inner angle of 0 and an outer angle of
    // a full turn.
    if (l->type == G_LIGHT_SPOT) {
        *inner_angle = l->inner_angle;
        *outer_angle = l->outer_angle;
    } else {
        *inner_angle = 0.0f;
        *outer_angle = 6.2831855f;
    }
}

void g_light_set_dynamic(int index, bool dynamic)
{
    g_light* l = in_use(index);
    if (!l)
        return;
    uint8_t v = dynamic ? 1 : 0;
    // Marks on a change in either direction, as g_light_mark_surfaces does not test the dynamic
    // flag itself.
    if (v != l->dynamic)
        g_light_mark_surfaces(l, false);
    l->dynamic = v;
}

bool g_light_is_dynamic(int index)
{
    g_light* l = in_use(index);
    return l && l->dynamic;
}

void g_light_set_shadows(int index, uint32_t shadows)
{
    g_light* l = in_use(index);
    if (!l)
        return;
    if (shadows != l->shadows)
        g_light_mark_surfaces(l, false);
    l->shadows = shadows;
}

uint32_t g_light_get_shadows(int index)
{
    g_light* l = in_use(index);
    return l ? l->shadows : 0;
}

// Module --------------------------------------------------------------------------------

void g_light_reset_all()
{
    if (!lighting_on)
        return;
    // The caches still point at lights about to be wiped; moving the counter forces them to be
    // rebuilt.
    g_light_change_counter++;
    // The heads lie outside the table, so the memset does not reach them, and they would keep
    // pointing at wiped slots.
    dynamic_head.next = dynamic_head.prev = &dynamic_head;
    static_head.next = static_head.prev = &static_head;
    // Clearing frees the slots without running releases or marking surfaces. It depends on
    // G_LIGHT_FREE being zero.
    std::memset(static_cast<void*>(lights), 0, sizeof lights);
    lights_in_use = 0;
    relevant_count = 0;
    not_reset = 0;
    g_light_clear_relevant();
}

void g_light_enable() { lighting_on = 1; }
void g_light_disable() { lighting_on = 0; }
bool g_light_is_enabled() { return lighting_on != 0; }
// When off, the searches leave out dynamic lights whatever their caller asked for; the lights
// themselves stay in the table and on their lists.
void g_light_set_dynamic_enabled(bool on) { dynamic_enabled = on ? 1 : 0; }

void g_light_reset_stats()
{
    box_test_count = 0;
    sphere_test_count = 0;
}

// The unnamed pointer is ignored and not written. Box tests include those made while a room or
// solid cache is rebuilt.
void g_light_get_stats(uint32_t* box_tests, int*, uint32_t* sphere_tests)
{
    *box_tests = box_test_count;
    *sphere_tests = sphere_test_count;
}

int g_light_count() { return lights_in_use; }

// The head is a marker and not a light: start at its next and stop on coming back to it.
g_light* g_light_list_head(bool dynamic) { return dynamic ? &dynamic_head : &static_head; }

// Without a level solid, g_light_mark_surfaces does nothing at all; without a ring cell, moving
// solids cannot be added and are not marked.
void g_light_set_solids(g_solid* level, g_light_moving_solid** ring_cell)
{
    level_solid = level;
    moving_ring = ring_cell;
}

// Position and orientation are kept as pointers, so marking sees the solid's present place. Both
// must outlive the entry, which ends with g_light_remove_moving_solid or
// g_light_clear_moving_solids.
g_light_moving_solid* g_light_add_moving_solid(g_solid* solid, const vector* position, const matrix* orientation)
{
    if (!moving_ring)
        return nullptr;
    auto* e = new (std::nothrow) g_light_moving_solid{ nullptr, nullptr, solid, position, orientation };
    if (!e)
        return nullptr;
    g_light_moving_solid* head = *moving_ring;
    if (!head) {
        // A lone entry points at itself both ways, so the ring has no null links and walks end on
        // returning to the head.
        e->next = e->prev = e;
        *moving_ring = e;
    } else {
        e->prev = head->prev;
        e->next = head;
        head->prev->next = e;
        head->prev = e;
    }
    return e;
}

void g_light_remove_moving_solid(g_solid* solid)
{
    if (!moving_ring || !*moving_ring)
        return;
    g_light_moving_solid* head = *moving_ring;
    g_light_moving_solid* e = head;
    do {
        // Removes the first entry for this solid and stops; a solid added twice needs two calls.
        if (e->solid == solid) {
            if (e->next == e) {
                *moving_ring = nullptr;
            } else {
                e->prev->next = e->next;
                e->next->prev = e->prev;
                // The caller's head must not be left on the entry about to be deleted.
                if (e == head)
                    *moving_ring = e->next;
            }
            delete e;
            return;
        }
        e = e->next;
    } while (e != head);
}

void g_light_clear_moving_solids()
{
    if (!moving_ring || !*moving_ring)
        return;
    g_light_moving_solid* head = *moving_ring;
    // The head goes last, because its address is what ends the loop.
    g_light_moving_solid* e = head->next;
    while (e != head) {
        g_light_moving_solid* next = e->next;
        delete e;
        e = next;
    }
    delete head;
    *moving_ring = nullptr;
}

void g_light_mark_surfaces(g_light* light, bool flag)
{
    // Marking happens just in the mode where overflow is allowed, which spares callers from
    // testing for it.
    if (!os_pool_overflow_allowed() || !level_solid || !light)
        return;
    mark_in_solid(level_solid, light, flag);
    if (!moving_ring || !*moving_ring)
        return;
    g_light_moving_solid* head = *moving_ring;
    g_light_moving_solid* e = head;
    do {
        if (e->solid && e->position && e->orientation) {
            bool pushed = gr_push_instance(e->position, e->orientation);
            // Overwrites the light's obj_ fields for each moving solid in turn, so afterwards they
            // belong to the last one handled.
            light->to_object_space();
            mark_in_solid(e->solid, light, flag);
            // Pops just what was pushed, so that a refused push does not remove an instance
            // belonging to the caller.
            if (pushed)
                gr_pop_instance();
        }
        e = e->next;
    } while (e != head);
}

void g_light_draw_debug()
{
    gr_set_draw_color(0, 255, 0, 255);
    gr_mode mode(0, 0, 0, 0, 0, 0);
    for (int i = 0; i < lights_in_use && i < G_LIGHT_MAX; i++)
        gr_draw_sphere(&lights[i].pos, 1.0f, mode);
}

// Caches and the relevant list ----------------------------------------------------------

g_array<g_light*>* g_light_room_lights(g_room* room)
{
    // With no room there is no box to test against, so the answer is the whole static list, which
    // in this mode also holds the dynamic lights created in it.
    if (!room) {
        if (!os_pool_overflow_allowed())
            return nullptr;
        if (global_cache_stamp == g_light_change_counter)
            return &global_cache;
        global_cache_stamp = g_light_change_counter;
        global_cache.clear();
        for (g_light* l = static_head.next; l != &static_head; l = l->next)
            if (l->type != G_LIGHT_FREE)
                global_cache.push(l);
        return &global_cache;
    }
    if (static_cast<uint32_t>(room->lights_stamp) == g_light_change_counter)
        return &room->lights;
    // The field is signed while the counter is not; the casts here and in the test above match, so
    // equal values still compare equal.
    room->lights_stamp = static_cast<int32_t>(g_light_change_counter);
    rebuild_cache(&room->lights, room->box_min, room->box_max);
    return &room->lights;
}

// Same scheme as for a room, with the solid's own box. The array belongs to the solid, and its
// contents hold until the change counter moves.
g_array<g_light*>* g_light_solid_lights(g_solid* solid)
{
    if (!solid)
        return nullptr;
    if (solid->light_cache_stamp == g_light_change_counter)
        return &solid->light_cache;
    solid->light_cache_stamp = g_light_change_counter;
    rebuild_cache(&solid->light_cache, solid->box_min, solid->box_max);
    return &solid->light_cache;
}

// Fills the relevant list with the lights of `list` that pass the filter and that
// `reaches` takes, counting each test in `tests`.
template <class Reaches>
static int fill_relevant(g_array<g_light*>* list, bool include_dynamic, bool include_static, uint32_t& tests,
                         Reaches reaches)
{
    // Set before the null check, so a missing list still leaves a valid, empty result.
    relevant_is_ready = 1;
    relevant_count = 0;
    if (!list)
        return 0;
    for (int i = 0; i < list->size(); i++) {
        g_light* l = list->at(i);
        // The cheap filter comes first, so the statistics count just the lights whose geometry was
        // really tested.
        if (!passes_filter(l, include_dynamic, include_static))
            continue;
        tests++;
        if (reaches(l) && relevant_count < G_LIGHT_MAX)
            relevant[relevant_count++] = l;
    }
    return relevant_count;
}

int g_light_find_relevant_sphere(g_room* room, const vector* centre, float radius, bool include_dynamic,
                                 bool include_static)
{
    if (!lighting_ready())
        return 0;
    // The module-wide switch overrules the caller's request; the box and solid searches do the
    // same.
    if (!dynamic_enabled)
        include_dynamic = false;
    return fill_relevant(g_light_room_lights(room), include_dynamic, include_static, sphere_test_count,
                         [&](const g_light* l) {
                             // Two spheres meet when their centres are closer than the sum of
                             // their radii. Comparing squares avoids a square root: radii 2 and 5
                             // at distance 6 give 36 < 49, so the light is taken.
                             float reach = radius + l->radius;
                             switch (l->type) {
                             case G_LIGHT_DIRECTIONAL:
                                 return true;
                             case G_LIGHT_POINT:
                             case G_LIGHT_SPOT:
                                 return (l->pos - *centre).length_squared() < reach * reach;
                             case G_LIGHT_TUBE:
                                 return (segment_nearest(*centre, l->pos, l->end) - *centre).length_squared() <
                                        reach * reach;
                             default:
                                 return false;
                             }
                         });
}

// The cached list was chosen for a whole room or solid; testing again narrows it to this box.
static int fill_relevant_box(g_array<g_light*>* list, const vector& min, const vector& max, bool include_dynamic,
                             bool include_static)
{
    return fill_relevant(list, include_dynamic, include_static, box_test_count,
                         [&](const g_light* l) { return light_reaches_box(l, min, max); });
}

int g_light_find_relevant_box(g_room* room, const vector* min, const vector* max, bool include_dynamic,
                              bool include_static)
{
    if (!lighting_ready())
        return 0;
    if (!dynamic_enabled)
        include_dynamic = false;
    return fill_relevant_box(g_light_room_lights(room), *min, *max, include_dynamic, include_static);
}

int g_light_find_relevant_solid(g_solid* solid, bool include_dynamic, bool include_static)
{
    if (!lighting_ready())
        return 0;
    if (!dynamic_enabled)
        include_dynamic = false;
    g_array<g_light*>* list = g_light_solid_lights(solid);
    if (!list)
        return 0;
    return fill_relevant_box(list, solid->box_min, solid->box_max, include_dynamic, include_static);
}

int g_light_collect_relevant(g_solid* solid, bool include_dynamic, bool include_static)
{
    if (!lighting_ready())
        return 0;
    // Needed for a null solid: the search below then returns before fill_relevant, and this leaves
    // an empty list that counts as ready.
    relevant_is_ready = 1;
    relevant_count = 0;
    return g_light_find_relevant_solid(solid, include_dynamic, include_static);
}

int g_light_clear_relevant()
{
    relevant_count = 0;
    relevant_is_ready = 0;
    return 0;
}

bool g_light_relevant_ready() { return relevant_is_ready != 0; }
int g_light_num_relevant() { return relevant_count; }
// No range check: i must be at least 0 and below g_light_num_relevant().
g_light* g_light_relevant_at(int i) { return relevant[i]; }

// The position is in the current space, and for a directional light it is a direction. The unnamed
// pointer is not used, and i must be a valid index.
void g_light_get_relevant(int i, vector* pos, void*, float* radius, float* r, float* g, float* b, uint8_t* dynamic)
{
    const g_light* l = relevant[i];
    *pos = P_of(l);
    *radius = l->radius;
    *r = l->r;
    *g = l->g;
    *b = l->b;
    *dynamic = l->dynamic;
}

// Call after pushing an instance and before lighting in it, since P_of and its companions then
// read the obj_ fields. A search made later needs another call.
void g_light_transform_relevant()
{
    if (!lighting_ready() || !in_object_space())
        return;
    for (int i = 0; i < relevant_count; i++)
        relevant[i]->to_object_space();
}

// Lighting ------------------------------------------------------------------------------

float g_light_distance_to(const vector* point, const vector* light_pos, vector* out_dir)
{
    vector L = *light_pos - *point;
    float d = L.length();
    if (out_dir) {
        L.normalize_safe();
        *out_dir = L;
    }
    return d;
}

float g_light_point_factors(const vector* point, const vector* normal, const vector* light_pos, float radius,
                            const uint8_t* soft_flag, float* distance)
{
    vector L = *light_pos - *point;
    float d = L.length();
    L.normalize_safe();
    *distance = d;
    if (d >= radius)
        return 0.0f;
    // A flag that is present and zero selects softer shading: the product works out to (2 + N.L) /
    // 3. It runs from 1 facing the light, through 2/3 edge-on, to 1/3 facing away, so the back
    // side is still lit.
    if (soft_flag && *soft_flag == 0) {
        vector bent = (L * 2.0f + *normal) * 0.33333334f;
        return bent.dot(L);
    }
    return normal->dot(L);
}

float g_light_spot_factors(const vector* point, const vector* normal, const vector* light_pos,
                           const vector* axis, float radius, const uint8_t* soft_flag, float* axis_cosine,
                           float* distance)
{
    vector L = *light_pos - *point;
    float d = L.length();
    L.normalize_safe();
    *distance = d;
    // Both outputs are written on this path too, so callers can read them without checking the
    // result first.
    if (d >= radius) {
        *axis_cosine = 0.0f;
        return 0.0f;
    }
    // Half normal and half light direction gives (1 + N.L) / 2: 1 facing the light, 0.5 edge-on
    // and 0 facing away, a weaker softening than for point lights.
    vector n = (soft_flag && *soft_flag == 0) ? (L + *normal) * 0.5f : *normal;
    *axis_cosine = L.dot(*axis);
    return n.dot(L);
}

// Adds to the values passed in, so the caller must set them first, to black or ambient. The sum is
// not limited to 1.0.
void g_light_sum_relevant(float* r, float* g, float* b, const vector* point, const vector* normal,
                          const int32_t* index_array, const uint8_t* intensities, const uint8_t* soft_flag)
{
    if (!lighting_ready()) {
        *r = *g = *b = 1.0f;
        return;
    }
    for (int i = 0; i < relevant_count; i++) {
        const g_light* l = relevant[i];
        float k = 1.0f;
        // The index array runs parallel to the relevant list and picks a byte per light from
        // intensities, which must then be given too. A byte of 0 skips the light, 255 gives full
        // strength and 128 about 0.502.
        if (index_array) {
            uint8_t byte = intensities[index_array[i]];
            if (byte == 0)
                continue;
            k = byte * 0.003921569f;
        }
        float f;
        if (!light_factor(l, *point, normal, soft_flag, true, &f))
            continue;
        *r += f * (k * l->r);
        *g += f * (k * l->g);
        *b += f * (k * l->b);
    }
}

void g_light_calc_color(uint8_t* r, uint8_t* g, uint8_t* b, bool use_ambient, const vector* point,
                        const vector* normal, float scale)
{
    float ambient_r, ambient_g, ambient_b;
    g_light_get_ambient(&ambient_r, &ambient_g, &ambient_b);
    float cr = use_ambient ? ambient_r : 0.0f;
    float cg = use_ambient ? ambient_g : 0.0f;
    float cb = use_ambient ? ambient_b : 0.0f;
    g_light_sum_relevant(&cr, &cg, &cb, point, normal, nullptr, nullptr, nullptr);
    // Dividing by the largest channel keeps the hue where cutting each at 1 would shift it: (2, 1,
    // 0.5) becomes (1, 0.5, 0.25).
    float m = cr > cg ? cr : cg;
    m = m > cb ? m : cb;
    if (m > 1.0f) {
        cr /= m;
        cg /= m;
        cb /= m;
    }
    // A negative scale skips both the scaling and the limits below it.
    if (scale >= 0.0f) {
        cr *= scale;
        cg *= scale;
        cb *= scale;
        if (scale > 1.0f) {
            cr = cr > 1.0f ? 1.0f : cr;
            cg = cg > 1.0f ? 1.0f : cg;
            cb = cb > 1.0f ? 1.0f : cb;
        } else {
            // Scaling down cannot take a channel below ambient: 0.6 at scale 0.5 gives 0.3, which
            // ambient 0.4 raises to 0.4. The floor applies even when use_ambient is false.
            cr = cr < ambient_r ? ambient_r : cr;
            cg = cg < ambient_g ? ambient_g : cg;
            cb = cb < ambient_b ? ambient_b : cb;
        }
    }
    // Channels are at most 1.0 here unless the caller's scale or ambient says
    // otherwise; the byte keeps the value's low bits the way a cut toward zero would,
    // without an out-of-range conversion.
    auto to_byte = [](float c) {
        float v = c * 255.0f;
        // Written as a negated test so that a value that is not a number gives 0 as well.
        if (!(v > 0.0f))
            return static_cast<uint8_t>(0);
        if (v >= 4294967296.0f)
            return static_cast<uint8_t>(255);
        // Past 255 the byte wraps: 1.5 becomes 382 and is stored as 126.
        return static_cast<uint8_t>(static_cast<uint32_t>(v));
    };
    *r = to_byte(cr);
    *g = to_byte(cg);
    *b = to_byte(cb);
}

bool g_light_calc_specular(const vector* point, const vector* normal, uint8_t* r, uint8_t* g, uint8_t* b,
                           float strength, float threshold, bool include_dynamic)
{
    if (!lighting_ready()) {
        *r = *g = *b = 0;
        return false;
    }
    vector V = gr_eye_pos - *point;
    V.normalize_safe();
    const vector& N = *normal;
    float sr = 0.0f, sg = 0.0f, sb = 0.0f;
    bool any = false;
    // Stretches the span from threshold to 1 over 0 to 1, so threshold must stay below 1. With
    // 0.5, a product of 0.75 becomes 0.5 and, squared below, 0.25.
    float inv = 1.0f / (1.0f - threshold);
    for (int i = 0; i < relevant_count; i++) {
        const g_light* l = relevant[i];
        // The relevant list may have been collected with dynamic lights, so this call applies its
        // own choice again.
        if (!l->on || (l->dynamic && !include_dynamic))
            continue;
        const vector& P = P_of(l);
        float w;
        vector L;
        if (l->type == G_LIGHT_POINT) {
            vector Ld = P - *point;
            float d = Ld.length();
            if (d >= l->radius || N.dot(Ld) <= 0.0f)
                continue;
            // Point highlights use the squared falloff whatever the light's atten_kind says; spots
            // use their table entry.
            float att = (l->radius - d) / l->radius;
            w = att * att;
            L = Ld;
            L.normalize_safe();
        } else if (l->type == G_LIGHT_SPOT) {
            float c, d;
            const vector& D = D_of(l);
            float factor = g_light_spot_factors(point, normal, &P, &D, l->radius, nullptr, &c, &d);
            if (factor <= 0.0f || d >= l->radius || c >= l->neg_cos_outer)
                continue;
            g_light_atten_fn atten = g_light_attenuation_table[l->atten_kind & 3u];
            // False keeps the cone edge linear for highlights even when the light has
            // squared_falloff set.
            w = atten((1.0f - l->distance_bias) * d, l->radius) * spot_falloff(l, c, false);
            L = P - *point;
            L.normalize_safe();
        } else {
            // Directional and tube lights give no highlight.
            continue;
        }
        // L mirrored about the normal; the highlight is strongest where this points at the eye.
        // The formula needs a normal of unit length.
        vector R = N * (2.0f * N.dot(L)) - L;
        float s = (R.dot(V) - threshold) * inv;
        float m = s > 0.0f ? s : 0.0f;
        if (m == 0.0f)
            continue;
        any = true;
        float k = m * m * w * strength;
        sr += k * l->r;
        sg += k * l->g;
        sb += k * l->b;
    }
    float mx = sr > sg ? sr : sg;
    mx = mx > sb ? mx : sb;
    if (mx > 1.0f) {
        sr /= mx;
        sg /= mx;
        sb /= mx;
    }
    auto to_byte = [](float c) { return static_cast<uint8_t>(c > 0.0f ? static_cast<int>(c * 255.0f) : 0); };
    *r = to_byte(sr);
    *g = to_byte(sg);
    *b = to_byte(sb);
    // True when some light passed the threshold, even if its colour rounds to black.
    return any;
}

void g_envmap_uv(float* u, float* v, const vector* point, const vector* normal)
{
    vector E = gr_eye_pos - *point;
    // The eye vector need not be normalized first: the mirrored vector scales with it and is
    // normalized afterwards.
    vector R = *normal * (2.0f * normal->dot(E)) - E;
    R.normalize_safe();
    *u = (std::atan2(R.z, R.x) * 0.31830987f + 1.0f) * 0.5f;
    *v = (1.0f - R.y) * 0.5f;
}

void g_light_reflection_uv(float* u, float* v, const vector* point, const vector* normal)
{
    g_envmap_uv(u, v, point, normal);
}

// Gives one number, the three channels added together, with no regard to a surface normal or the
// on flag. It reads the world-space fields even while an instance is pushed, so point must be in
// world space.
float g_light_brightness_at(const g_light* l, const vector* point)
{
    float sum = l->r + l->g + l->b;
    g_light_atten_fn atten = g_light_attenuation_table[l->atten_kind & 3u];
    switch (l->type) {
    case G_LIGHT_DIRECTIONAL:
        return sum;
    case G_LIGHT_POINT: {
        float d = (l->pos - *point).length();
        return d < l->radius ? atten(d, l->radius) * sum : 0.0f;
    }
    case G_LIGHT_SPOT: {
        vector L = l->pos - *point;
        float d = L.length();
        L.normalize_safe();
        float c = L.dot(l->dir);
        // Cutting off at the outer edge first keeps spot_falloff inside its range.
        if (d >= l->radius || c >= l->neg_cos_outer)
            return 0.0f;
        return atten((1.0f - l->distance_bias) * d, l->radius) * spot_falloff(l, c, true) * sum;
    }
    case G_LIGHT_TUBE: {
        float d = tube_distance(*point, l->pos, l->end);
        return d < l->radius ? atten(d, l->radius) * sum : 0.0f;
    }
    default:
        return 0.0f;
    }
}

// Adds one light without a normal, so point and spot lights use the distance-based factor in
// light_factor. Directional lights add nothing here, and an index out of range leaves the colour
// unchanged.
void g_light_add_relevant_at(int i, float* r, float* g, float* b, const vector* point)
{
    if (i < 0 || i >= relevant_count)
        return;
    const g_light* l = relevant[i];
    float f;
    if (!light_factor(l, *point, nullptr, nullptr, false, &f))
        return;
    *r += f * l->r;
    *g += f * l->g;
    *b += f * l->b;
}
