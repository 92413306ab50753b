// The level's frame: the portal walk, the sky room, the room passes, the statistics,
// the timed relight budget and the display toggles; and the object queue.
#include "g_solid/g_render_pass.h"

#include "g_solid/g_internal.h"
#include "qsdk/console/console.h"
#include "qsdk/gr/gr.h"
#include "qsdk/gr/gr_device.h"
#include "qsdk/gr/gr_font.h"
#include "qsdk/gr/gr_view.h"
#include "qsdk/os/os.h"

#include <cstdio>

// Draws one view of a solid: a portal walk from the start room fills a bounded visible list, the
// sky room is drawn first, then the listed rooms are drawn last to first. For each room a pass
// queues its objects, picks its liquid faces and hands both to an object pass that orders them
// against planes and the liquid. The parts share file-level state (the visible list, the current
// room, the object queue and a see-through batch), so a queue must be collected before its object
// pass, and a room must be set before its objects are lit. Counters add up until the statistics
// are drawn, and relight time is summed from one arming to the next.
g_render_backend_calls g_render_backend{};

uint32_t g_render_flags = 0;
uint32_t g_render_portals_enabled = 1;
uint32_t g_render_clip_to_rooms = 1;
uint8_t g_render_sky_enabled = 1;
uint32_t g_render_objects_enabled = 1;
uint32_t g_render_detail_objects = 1;
uint32_t g_render_show_object_spheres = 0;
uint32_t g_render_relight_enabled = 1;
int32_t g_render_object_times = 0;
// Set only while the sky room is drawn; the object queue reads it to cull objects where the sky
// transform puts them.
g_render_sky_state g_render_sky_pass{};
g_render_stats g_render_counters{};

namespace {

// Kept in draw order reversed: the last entry is drawn first and entry 0 last.
g_room* visible[G_RENDER_MAX_VISIBLE_ROOMS];
int visible_count = 0;
bool visible_overflow = false;
g_room* start_room = nullptr;
g_room* sky_room = nullptr;
// Set once the walk accepts a room; the sky is drawn only when this is set.
uint8_t rooms_visited = 0;
g_room* current_room = nullptr;

uint8_t relight_armed = 0;
int32_t relight_total = 0;
int32_t relight_peak = 0;

g_face* liquid_faces[G_RENDER_MAX_LIQUID_FACES];

// Object queue state.
g_render_queue_entry queue[G_RENDER_QUEUE_MAX];
int queue_count = 0;
g_render_queue_entry* candidates[G_RENDER_QUEUE_MAX];
g_render_queue_entry* plain_sorted[G_RENDER_QUEUE_MAX];
g_render_object_group groups[G_RENDER_MAX_GROUPS];
int group_count = 0;
g_render_object_group* groups_before[G_RENDER_MAX_GROUPS];
g_render_object_group* groups_after[G_RENDER_MAX_GROUPS];
g_render_queue_entry* sorted_before[G_RENDER_QUEUE_MAX];
g_render_queue_entry* sorted_after[G_RENDER_QUEUE_MAX];
// Faces from several objects gather here and go out in one call when the batch fills, the solid
// changes, another kind of object is drawn or the room ends.
g_face* see_through[G_RENDER_SEE_THROUGH_MAX];
int see_through_count = 0;
g_solid* see_through_solid = nullptr;
g_render_object_source object_source = nullptr;
void* object_source_context = nullptr;

bool room_in_solid(const g_solid* solid, const g_room* room)
{
    for (int i = 0; i < solid->rooms.size(); i++)
        if (solid->rooms.at(i) == room)
            return true;
    return false;
}

// Bit 1 of the frame flags picks the unbatched call with a fixed draw colour; otherwise the
// batched call is used. A backend entry that is null draws nothing.
void draw_faces(g_solid* solid, g_room* room, int count, g_face** faces, int a, int b)
{
    if (g_render_flags & 2u) {
        gr_set_draw_color(8, 32, 8, 255);
        if (g_render_backend.gr_render_faces)
            g_render_backend.gr_render_faces(solid, room, count, faces, a, b);
    } else if (g_render_backend.gr_render_faces_batched) {
        g_render_backend.gr_render_faces_batched(solid, room, count, faces, a, b);
    }
}

// Shell sort, largest key first: five items are passed over with gaps 2 and then 1. The strict
// compare leaves equal keys unshifted within a gap, but the sort as a whole does not promise to
// keep their order.
template <typename T>
void shell_sort_far_first(T** items, int n, float (*key)(const T*))
{
    for (int gap = n / 2; gap > 0; gap /= 2)
        for (int i = gap; i < n; i++) {
            T* v = items[i];
            int j = i;
            while (j >= gap && key(items[j - gap]) < key(v)) {
                items[j] = items[j - gap];
                j -= gap;
            }
            items[j] = v;
        }
}

float entry_key(const g_render_queue_entry* e) { return e->eye_distance; }
float group_key(const g_render_object_group* g) { return g->first->eye_distance; }

// Draws what lies beyond the plane before the plane's own entry. An entry can be a member of
// several groups, so its drawn mark makes it appear once, with the first of those groups to be
// drawn.
void draw_group(g_render_object_group* g, g_solid* solid)
{
    for (int i = 0; i < g->count; i++) {
        g_render_queue_entry* m = g->members[i];
        if (m->drawn)
            continue;
        m->drawn = 1;
        g_render_draw_object(m, m->object, solid);
    }
    g_render_draw_object(g->first, g->first->object, solid);
}

// Members get spheres and each group's first entry gets an arrow along its plane normal; reading
// plane_of is valid because only entries with a plane head a group.
void show_spheres(g_render_object_group** gs, int ng, g_render_queue_entry** es, int ne, int r, int g, int b)
{
    gr_set_draw_color(r, g, b, 255);
    gr_mode mode(0, 0, 0, 0, 0, 0);
    for (int i = 0; i < ng; i++) {
        for (int k = 0; k < gs[i]->count; k++)
            gr_draw_sphere(&gs[i]->members[k]->pos, gs[i]->members[k]->radius, mode);
        const g_render_queue_entry* f = gs[i]->first;
        vector tip = f->pos + f->plane_of->normal;
        gr_draw_arrow(f->pos.x, f->pos.y, f->pos.z, tip.x, tip.y, tip.z, r, g, b);
    }
    for (int i = 0; i < ne; i++)
        gr_draw_sphere(&es[i]->pos, es[i]->radius, mode);
}

// Any nonzero value counts as on and becomes 0. The reset comes after the flip, so it runs with
// the new value in place.
void toggle(int32_t* sw)
{
    *sw = *sw == 0 ? 1 : 0;
    g_render_reset_rooms();
}

}  // namespace

// Frame ------------------------------------------------------------------------------

void g_render_level(g_solid* solid, g_room* start, uint32_t flags, const matrix* sky_rotation)
{
    if (!solid)
        return;
    // A start room that belongs to another solid is dropped, which makes the room search list the
    // solid's rooms without following portals.
    if (start && !room_in_solid(solid, start))
        start = nullptr;
    start_room = start;
    g_lightmap_relight_arm();
    gr_set_draw_color(255, 255, 255, 255);
    solid->draw_count++;
    // Stored globally because the face drawing helper reads it later, from calls that are not
    // passed the flags.
    g_render_flags = flags;
    g_render_find_rooms(solid, start, flags);
    // The sky goes before the rooms because its pass ends by clearing depth; run later, it would
    // discard the depth the rooms had written.
    if (sky_room && rooms_visited) {
        g_render_set_room(sky_room);
        g_render_sky_room(solid, sky_room, sky_rotation);
        g_render_set_room(nullptr);
    }
    g_render_counters.rooms_rendered += visible_count;
    int frame = frametime_frame_count;
    // Gives each linked detail room one container per frame, the first visible room that links to
    // it. If visible[0] and visible[3] both link to it, visible[0] gets it, and since drawing runs
    // backwards it appears with the room drawn last of the two.
    for (int i = 0; i < visible_count; i++) {
        g_room* room = visible[i];
        for (int j = 0; j < room->linked_rooms.size(); j++) {
            g_room* d = room->linked_rooms.at(j);
            if (!d || (d->frame_stamps[0] == frame && d->frame_stamps[1] == frame))
                continue;
            d->frame_stamps[0] = d->frame_stamps[1] = frame;
            d->container = room;
        }
    }
    if (g_render_backend.gr_render_rooms)
        g_render_backend.gr_render_rooms(solid, visible, visible_count);
    // Runs from the end of the list so that rooms reached deeper in the walk are drawn before the
    // rooms they are seen through. The clip is set and released around each room.
    for (int i = visible_count - 1; i >= 0; i--) {
        g_render_set_room(visible[i]);
        g_render_room_pass(solid, visible[i]);
        g_render_set_room(nullptr);
    }
}

// The first ordinary room marked unclipped is the sky. With the sky disabled the result is null,
// yet the walk still refuses such rooms, so they are not drawn as plain rooms instead.
g_room* g_render_find_sky_room(g_solid* solid)
{
    if (!g_render_sky_enabled)
        return nullptr;
    for (int i = 0; i < solid->ordinary_rooms.size(); i++)
        if (solid->ordinary_rooms.at(i)->unclipped)
            return solid->ordinary_rooms.at(i);
    return nullptr;
}

void g_render_find_rooms(g_solid* solid, g_room* start, uint32_t flags)
{
    vector eye;
    matrix orient;
    gr_get_view_pose(&eye, &orient);
    int n = solid->ordinary_rooms.size();
    // Portals are followed only with at least two rooms and a known start; otherwise every room is
    // offered to the walk.
    bool recurse = g_render_portals_enabled && n >= 2 && start;
    visible_count = 0;
    visible_overflow = false;
    sky_room = nullptr;
    rooms_visited = 0;
    g_render_counters.rooms_total = n;
    sky_room = g_render_find_sky_room(solid);
    // Marks from the previous search must go first: a stale visited mark would make the walk merge
    // into an old rectangle, and a low depth would block a portal.
    for (int i = 0; i < n; i++) {
        g_room* r = solid->ordinary_rooms.at(i);
        r->walk_depth = 255;
        r->visited_mark = 0;
        r->visible_mark = 0;
    }
    // Forces each portal's screen box to be worked out again for this view; within one search the
    // result is then reused.
    for (int i = 0; i < solid->portals.size(); i++)
        solid->portals.at(i)->tested_mark = 0;
    if (recurse) {
        g_render_walk_room(solid, start, nullptr, 0, flags, eye);
    } else {
        // Bit 0 stops each walk at its own room, so the list follows the solid's room order and
        // each room gets the whole screen as its rectangle.
        for (int i = 0; i < n; i++)
            g_render_walk_room(solid, solid->ordinary_rooms.at(i), nullptr, 0, flags | 1u, eye);
    }
}

// Records the room with the screen rectangle it is seen through, then recurses through each portal
// with that rectangle cut down to the portal's. A null rectangle means the whole screen. Sky and
// detail rooms are refused, as they are drawn by other paths.
void g_render_walk_room(g_solid* solid, g_room* room, const float* rect, int depth, uint32_t flags,
                        const vector& eye)
{
    if (!room || room->unclipped || room->detail)
        return;
    rooms_visited = 1;
    float whole[4] = { 0.0f, 0.0f, static_cast<float>(gr_display_width()), static_cast<float>(gr_display_height()) };
    if (!rect)
        rect = whole;
    // A room seen through a second opening keeps the box around both: (0,0,100,50) and
    // (80,20,200,90) give (0,0,200,90). The recursion below still uses only the rectangle of the
    // present path.
    if (room->visited_mark) {
        float* r = room->screen_rect;
        r[0] = rect[0] < r[0] ? rect[0] : r[0];
        r[1] = rect[1] < r[1] ? rect[1] : r[1];
        r[2] = rect[2] > r[2] ? rect[2] : r[2];
        r[3] = rect[3] > r[3] ? rect[3] : r[3];
        int at = -1;
        for (int i = 0; i < visible_count; i++)
            if (visible[i] == room)
                at = i;
        // Moves the room to the end so it is drawn before the rooms it was just reached through.
        // With A, B, C listed, a new visit to B gives A, C, B, drawn as B, C, A.
        if (at >= 0) {
            for (int i = at; i + 1 < visible_count; i++)
                visible[i] = visible[i + 1];
            visible[visible_count - 1] = room;
        }
    } else {
        // The list is bounded: a room past its end is walked but not recorded.
        if (visible_count < G_RENDER_MAX_VISIBLE_ROOMS)
            visible[visible_count++] = room;
        else
            visible_overflow = true;
        for (int i = 0; i < 4; i++)
            room->screen_rect[i] = rect[i];
    }
    // Counts visits, not distinct rooms, so the searched figure can exceed the room total.
    g_render_counters.rooms_searched++;
    room->visited_mark = 1;
    room->visible_mark = 1;
    room->walk_depth = depth;
    if (flags & 1u)
        return;
    // A marked room is listed but ends the walk, unless it is the start room, which must still
    // open onto its neighbours.
    if (room->renderer_mark && room != start_room)
        return;
    for (int i = 0; i < room->portals.size(); i++) {
        g_portal* p = room->portals.at(i);
        g_room* other = p->room_a == room ? p->room_b : p->room_a;
        // Rooms on the path that led here hold a smaller depth, so this stops the walk from
        // turning back and looping.
        if (!other || other->walk_depth < room->walk_depth)
            continue;
        if (!p->tested_mark) {
            p->tested_mark = 1;
            p->hidden_mark = 0;
            // With the eye inside the portal's box, or within 1.0 of it, the portal counts as
            // filling the screen and no projection is tried.
            if (box_contains_point_expanded(eye, 1.0f, p->box_min, p->box_max)) {
                for (int k = 0; k < 4; k++)
                    p->screen_rect[k] = whole[k];
            } else if (gr_cull_box(&p->box_min, &p->box_max)) {
                p->hidden_mark = 1;
            } else if (!gr_box_screen_extents(&p->box_min, &p->box_max, &p->screen_rect[0], &p->screen_rect[1],
                                              &p->screen_rect[2], &p->screen_rect[3])) {
                p->hidden_mark = 1;
            }
        }
        if (p->hidden_mark)
            continue;
        // Overlap of the two rectangles: (0,0,640,480) with a portal at (600,100,700,200) gives
        // (600,100,640,200). An overlap without width or height ends this branch.
        float cut[4] = { rect[0] > p->screen_rect[0] ? rect[0] : p->screen_rect[0],
                         rect[1] > p->screen_rect[1] ? rect[1] : p->screen_rect[1],
                         rect[2] < p->screen_rect[2] ? rect[2] : p->screen_rect[2],
                         rect[3] < p->screen_rect[3] ? rect[3] : p->screen_rect[3] };
        if (cut[0] < cut[2] && cut[1] < cut[3]) {
            g_render_walk_room(solid, other, cut, depth + 1, flags, eye);
            // Frees the room once its branch is done, so another portal can reach it again and
            // widen its rectangle.
            other->walk_depth = 255;
        }
    }
}

// Publishes the sky transform, draws the room and its objects under it, then puts the state back
// to neutral so later rooms are not shifted. The rotation is kept by pointer and must stay valid
// for the call; null means no turning.
void g_render_sky_room(g_solid* solid, g_room* room, const matrix* rotation)
{
    vector eye;
    matrix orient;
    gr_get_view_pose(&eye, &orient);
    g_render_sky_pass.on = 1;
    g_render_sky_pass.pivot = (room->box_min + room->box_max) * 0.5f;
    // Moves the room's middle onto the eye: with the eye at (100,0,0) and the middle at (10,0,0)
    // the offset is (90,0,0).
    g_render_sky_pass.offset = eye - g_render_sky_pass.pivot;
    g_render_sky_pass.rotation = rotation;
    if (rotation)
        g_render_sky_pass.inverse = rotation->inverse();
    // What the renderer reads: the room and its objects drawn around the eye, turned
    // by the rotation about the room's middle (the same transform the queue culls by).
    g_render_sky = 1;
    g_render_sky_matrix = rotation;
    g_render_sky_origin = g_render_sky_pass.pivot;
    g_render_offset = g_render_sky_pass.offset;
    if (g_render_backend.gr_render_solid_lit)
        g_render_backend.gr_render_solid_lit(room);
    g_render_collect_objects(nullptr, room, true);
    g_render_object_pass(room, solid, 0, nullptr);
    g_render_sky_pass.on = 0;
    g_render_sky_pass.offset = vector(0, 0, 0);
    g_render_sky_pass.rotation = nullptr;
    g_render_sky = 0;
    g_render_sky_matrix = nullptr;
    g_render_sky_origin = vector(0, 0, 0);
    g_render_offset = vector(0, 0, 0);
    // Drops the depth written by the sky room so it cannot hide the level drawn afterwards.
    gr_clear_depth(true);
}

// Expects the room to be set as current already, since object lighting depends on it.
void g_render_room_pass(g_solid* solid, g_room* room)
{
    g_render_collect_objects(nullptr, room, false);
    int n = 0;
    if (gr_box_in_view(&room->box_min, &room->box_max) != 1 && room->has_liquid) {
        // Takes liquid faces that face the viewer until the array is full; further ones are left
        // out.
        for (g_face* f = room->faces.first; f && n < G_RENDER_MAX_LIQUID_FACES; f = g_room_face_list::next(f)) {
            if (!f->attr.is_liquid() || !gr_is_facing(&f->pl))
                continue;
            liquid_faces[n++] = f;
            if (f->attr.flags & G_FACE_PROCEDURAL)
                g_proc_texture_mark_used(f->attr.bitmap);
            // Page 0 stands in when the face has no valid lightmap surface or the surface has no
            // page.
            int page = 0;
            int s = f->attr.lightmap_surface;
            if (s >= 0 && s < solid->surfaces.size() && solid->surfaces.at(s)->page)
                page = solid->surfaces.at(s)->page->index;
            // Bitmap in the high half, page in the low half, so sorting groups by bitmap first:
            // bitmap 3 with page 5 gives 196613.
            f->attr.sort_key = static_cast<uint32_t>(f->attr.bitmap) << 16 | static_cast<uint32_t>(page);
        }
    }
    g_render_counters.faces_rendered += n;
    // Runs after the loop so all procedural textures marked there are updated together, before the
    // faces are drawn.
    if (n > 0)
        g_proc_texture_update_all();
    g_render_object_pass(room, solid, n, liquid_faces);
    // The batch must go out while this room's clip is still set; left over, its faces would be
    // drawn under another room's rectangle.
    g_render_flush_see_through();
}

void g_render_set_room(g_room* room)
{
    // Recorded before the clip switch is tested, because object lighting needs the room even when
    // clipping is off.
    current_room = room;
    if (!g_render_clip_to_rooms)
        return;
    if (!room || room->unclipped)
        gr_clip_view_to_rect(true, 0.0f, 0.0f, 0.0f, 0.0f);
    else
        gr_clip_view_to_rect(false, room->screen_rect[0], room->screen_rect[1], room->screen_rect[2],
                             room->screen_rect[3]);
}

g_room* g_render_current_room() { return current_room; }

// Hands out the internal array itself, not a copy; the next room search overwrites it.
void g_render_get_visible_rooms(g_room*** list, int* count)
{
    *list = visible;
    *count = visible_count;
}

void g_render_stats_lines(char lines[G_RENDER_STATS_LINES][G_RENDER_STATS_LINE_SIZE])
{
    const g_render_stats& c = g_render_counters;
    std::snprintf(lines[0], G_RENDER_STATS_LINE_SIZE, "Rooms searched: %d/%d", c.rooms_searched, c.rooms_total);
    std::snprintf(lines[1], G_RENDER_STATS_LINE_SIZE, "Rooms rendered: %d", c.rooms_rendered);
    std::snprintf(lines[2], G_RENDER_STATS_LINE_SIZE, "Faces rendered: %d", c.faces_rendered);
    std::snprintf(lines[3], G_RENDER_STATS_LINE_SIZE, "Objects rendered: %d", c.objects_rendered);
    std::snprintf(lines[4], G_RENDER_STATS_LINE_SIZE, "Total faces: %llu",
                  static_cast<unsigned long long>(g_render_faces_drawn));
}

void g_render_draw_stats()
{
    gr_set_draw_color(0, 255, 0, 128);
    int h = gr_font_cell_height(-1);
    char lines[G_RENDER_STATS_LINES][G_RENDER_STATS_LINE_SIZE];
    g_render_stats_lines(lines);
    gr_mode mode(0, 0, 0, 0, 0, 0);
    for (int i = 0; i < G_RENDER_STATS_LINES; i++)
        gr_draw_text(0, 300 + i * h, lines[i], -1, mode);
    // Reading and clearing go together: the lines cover everything counted since the last time
    // they were drawn, which may be several level draws.
    g_render_counters = g_render_stats{};
    g_render_faces_drawn = 0;
}

// Folds the finished total into the peak before zeroing it, so the peak does not include the
// running total until the next arming.
void g_lightmap_relight_arm()
{
    if (relight_total > relight_peak)
        relight_peak = relight_total;
    relight_armed = 1;
    relight_total = 0;
}

void g_lightmap_relight_budget(int* frame_total, int* peak)
{
    *frame_total = relight_total;
    *peak = relight_peak;
}

// Times only the lighting call and adds it to the running total; it measures and does not refuse
// work when the total grows. Nothing is lit before the first arming. The unsigned subtraction
// stays right if the timer wraps once.
void g_lightmap_relight_timed(g_solid* solid, g_lightmap_surface* surface)
{
    if (!relight_armed || !g_render_relight_enabled || !solid || !surface)
        return;
    uint32_t t0 = timer_get_time(1000000);
    surface->light(solid, 1);
    relight_total += static_cast<int32_t>(timer_get_time(1000000) - t0);
}

void show_obj_times()
{
    if (console_help) {
        console_output("Usage: show_obj_times <N>\n", nullptr);
        return;
    }
    if (console_run) {
        console_get_arg(ARG_INT);
        g_render_object_times = console_arg_int;
    }
}

void g_render_toggle_room_colours() { toggle(&g_render_room_colours); }
void g_render_toggle_lightmaps_only() { toggle(&g_render_lightmaps_only); }
void g_render_toggle_untextured() { toggle(&g_render_untextured); }
void g_render_toggle_no_lightmaps() { toggle(&g_render_no_lightmaps); }
void g_render_toggle_show_hidden() { toggle(&g_render_show_hidden); }

// Object queue -----------------------------------------------------------------------------

bool g_render_queue_object(void* object, const vector* pos, const vector* cull_pos, float radius,
                           g_render_object_callback callback, uint8_t sorted, const plane* plane_of,
                           const vector* low, const vector* high, uint8_t lit, uint8_t include_static)
{
    vector P = *cull_pos + g_render_sky_pass.offset;
    // Turns the point about the room's middle and then shifts it: a point at the middle ends up at
    // the eye.
    if (g_render_sky_pass.on && g_render_sky_pass.rotation)
        P = (*cull_pos - g_render_sky_pass.pivot) * *g_render_sky_pass.rotation +
            (g_render_sky_pass.offset + g_render_sky_pass.pivot);
    if (gr_cull_sphere(&P, radius))
        return false;
    if (!callback)
        return true;
    // Groups are bounded too: a plane entry past the last group is refused.
    if (queue_count >= G_RENDER_QUEUE_MAX)
        return false;
    if (plane_of) {
        int planes = 0;
        for (int i = 0; i < queue_count; i++)
            planes += queue[i].plane_of != nullptr;
        if (planes >= G_RENDER_MAX_GROUPS)
            return false;
    }
    g_render_queue_entry& e = queue[queue_count++];
    e.object = object;
    e.pos = *pos;
    e.radius = radius;
    e.sorted = sorted;
    e.drawn = 0;
    e.claimed = 0;
    e.lit = lit;
    e.include_static = include_static;
    e.plane_of = plane_of;
    e.low = low;
    e.high = high;
    e.eye_distance = 0.0f;
    e.callback = callback;
    g_render_counters.objects_rendered++;
    return true;
}

int g_render_queue_count() { return queue_count; }

// Starts a new queue for the room: its visible detail rooms with see-through textures first, then
// whatever the object source adds. Force, used for the sky room, admits a detail room but skips
// the linked ones.
void g_render_collect_objects(void*, g_room* room, bool force)
{
    if (room && room->detail && !force)
        return;
    queue_count = 0;
    if (!room)
        return;
    for (int i = 0; !force && g_render_detail_objects && i < room->linked_rooms.size(); i++) {
        g_room* d = room->linked_rooms.at(i);
        // The container test keeps a detail room linked to several rooms from being queued more
        // than once.
        if (!d || (d->all_hidden && !g_render_show_hidden) || !d->has_alpha_texture || d->container != room)
            continue;
        if (gr_cull_box(&d->box_min, &d->box_max))
            continue;
        // Bounding sphere of the box, with half the diagonal as radius: a box from (0,0,0) to
        // (2,4,4) gives 3.
        vector centre = (d->box_min + d->box_max) * 0.5f;
        float radius = (centre - d->box_min).length();
        g_render_queue_object(d, &centre, &centre, radius, g_render_batch_see_through, 1, &d->pl, &d->box_min,
                              &d->box_max, 0, 1);
    }
    if (object_source)
        object_source(room, object_source_context);
}

// Source and context are kept for later rooms, so the context must stay valid until replaced; a
// null source leaves only the linked detail rooms.
void g_render_set_object_source(g_render_object_source source, void* context)
{
    object_source = source;
    object_source_context = context;
}

void g_render_draw_object(g_render_queue_entry* entry, void* object, g_solid* solid)
{
    if (!g_render_objects_enabled)
        return;
    // Batched faces were queued earlier and so must appear before this object; drawing it first
    // would break the far-to-near order.
    if (entry->callback != g_render_batch_see_through)
        g_render_flush_see_through();
    // Lights are gathered around the object for this one callback and cleared after it, so they do
    // not carry over to the next.
    bool gather = entry->lit && current_room;
    if (gather)
        g_light_find_relevant_sphere(current_room, &entry->pos, entry->radius, true, entry->include_static != 0);
    entry->callback(object, solid);
    if (gather)
        g_light_clear_relevant();
}

void g_render_batch_see_through(void* object, g_solid* solid)
{
    auto* room = static_cast<g_room*>(object);
    // A batch is drawn with a single solid, so faces waiting for another one are drawn first.
    if (see_through_count > 0 && see_through_solid != solid)
        g_render_flush_see_through();
    see_through_solid = solid;
    if (!room)
        return;
    for (g_face* f = room->faces.first; f; f = g_room_face_list::next(f)) {
        if (!f->attr.is_see_through())
            continue;
        if (!gr_is_facing(&f->pl) && !(f->attr.flags & G_FACE_TWO_SIDED))
            continue;
        if (see_through_count >= G_RENDER_SEE_THROUGH_MAX) {
            g_render_flush_see_through();
            // The flush has just cleared the solid, so it is set again for the faces that follow.
            see_through_solid = solid;
        }
        see_through[see_through_count++] = f;
    }
}

void g_render_flush_see_through()
{
    if (see_through_count > 0) {
        g_render_counters.faces_rendered += see_through_count;
        draw_faces(see_through_solid, nullptr, see_through_count, see_through, 0, 1);
    }
    see_through_count = 0;
    see_through_solid = nullptr;
}

// Gives -1 when the eye and the point lie on opposite sides, else 1. A point on the plane counts
// as in front: distances 2 and -1 give -1, 2 and 0 give 1.
int g_render_plane_separates(const plane* p, const vector& eye, const vector& point)
{
    bool eye_front = p->distance(eye) >= 0.0f;
    bool point_front = p->distance(point) >= 0.0f;
    return eye_front != point_front ? -1 : 1;
}

// Draws unsorted entries at once in queue order, then sorted ones far to near, split into those
// before and those after the liquid surface. Plane entries head groups that hold the plain entries
// beyond them.
void g_render_object_pass(g_room* room, g_solid* solid, int liquid_count, g_face** liquid)
{
    if (room && room->detail)
        return;
    vector eye;
    matrix orient;
    gr_get_view_pose(&eye, &orient);
    int nc = 0;
    for (int i = 0; i < queue_count; i++) {
        g_render_queue_entry* e = &queue[i];
        if (e->sorted) {
            // A negative radius puts the entry at the far end: it is drawn first.
            e->eye_distance = e->radius < 0.0f ? 3.4028235e38f : (e->pos - eye).length();
            candidates[nc++] = e;
        } else {
            g_render_draw_object(e, e->object, solid);
        }
    }
    group_count = 0;
    int np = 0;
    for (int i = 0; i < nc && group_count < G_RENDER_MAX_GROUPS; i++) {
        g_render_queue_entry* c = candidates[i];
        if (!c->plane_of)
            continue;
        g_render_object_group& g = groups[group_count++];
        g.first = c;
        g.count = 0;
        // A plain entry joins every group whose plane stands between it and the eye; being claimed
        // keeps it out of the plain list, so it is drawn only through its groups.
        for (int k = 0; k < nc; k++) {
            g_render_queue_entry* m = candidates[k];
            if (m->plane_of || g_render_plane_separates(c->plane_of, eye, m->pos) != -1)
                continue;
            g.members[g.count++] = m;
            m->claimed = 1;
        }
    }
    for (int i = 0; i < nc; i++)
        if (!candidates[i]->plane_of && !candidates[i]->claimed)
            plain_sorted[np++] = candidates[i];
    g_render_object_group* gptr[G_RENDER_MAX_GROUPS];
    for (int i = 0; i < group_count; i++)
        gptr[i] = &groups[i];
    // A group is placed by the distance of its plane entry alone; its members follow it, however
    // far they are.
    shell_sort_far_first(gptr, group_count, group_key);
    shell_sort_far_first(plain_sorted, np, entry_key);

    int gb = 0, ga = 0, sb = 0, sa = 0;
    bool liquid_room = room && room->has_liquid;
    bool eye_in = liquid_room && room->is_in_liquid(eye);
    // Decides whether an entry is on the eye's side of the liquid and so drawn after the surface.
    // From inside, its top must be in the liquid; from outside, its bottom must be out. At height
    // 5 with radius 2 and no bounds given, the points tested are at 7 and 3. An entry that
    // straddles the surface goes before it.
    auto goes_after = [&](const g_render_queue_entry* e) {
        if (!liquid_room)
            return false;
        if (eye_in) {
            vector t = e->high ? *e->high : vector(e->pos.x, e->pos.y + e->radius, e->pos.z);
            return room->is_in_liquid(t);
        }
        vector t = e->low ? *e->low : vector(e->pos.x, e->pos.y - e->radius, e->pos.z);
        return !room->is_in_liquid(t);
    };
    for (int i = 0; i < group_count; i++) {
        // The plane entry decides for the whole group, so its members stay on the same side of the
        // liquid draw as it does.
        if (goes_after(gptr[i]->first))
            groups_after[ga++] = gptr[i];
        else
            groups_before[gb++] = gptr[i];
    }
    for (int i = 0; i < np; i++) {
        if (goes_after(plain_sorted[i]))
            sorted_after[sa++] = plain_sorted[i];
        else
            sorted_before[sb++] = plain_sorted[i];
    }
    for (int i = 0; i < gb; i++)
        draw_group(groups_before[i], solid);
    for (int i = 0; i < sb; i++)
        g_render_draw_object(sorted_before[i], sorted_before[i]->object, solid);
    if (room && liquid_count > 0) {
        // See-through faces from the entries before the liquid must be drawn now, or they would
        // land on top of it.
        g_render_flush_see_through();
        draw_faces(solid, room, liquid_count, liquid, 1, 1);
    }
    for (int i = 0; i < ga; i++)
        draw_group(groups_after[i], solid);
    for (int i = 0; i < sa; i++)
        g_render_draw_object(sorted_after[i], sorted_after[i]->object, solid);
    // Green marks what was drawn before the liquid, blue what came after.
    if (g_render_show_object_spheres) {
        show_spheres(groups_before, gb, sorted_before, sb, 0, 255, 0);
        show_spheres(groups_after, ga, sorted_after, sa, 0, 0, 255);
    }
}
