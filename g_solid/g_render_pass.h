// The level's frame: which rooms are seen through the portals (with the screen
// rectangle each is seen through), the sky room, the hand-over of the visible rooms
// to the room renderer, and per room the liquid faces and the object queue: objects
// offer a bounding sphere and a draw callback, are culled, and are drawn so that
// transparency stays right (sorted far to near, objects behind a separating plane
// before that plane, and around a liquid surface by the side they are on).
//
// The drawing calls of the renderer that live above the level geometry reach it
// through g_render_backend (g_render_api.h), which the renderer fills.
#pragma once

#include "g_solid/g_render_api.h"

#include <cstdint>

constexpr int G_RENDER_MAX_VISIBLE_ROOMS = 1024;
constexpr int G_RENDER_MAX_LIQUID_FACES = 16384;
constexpr int G_RENDER_QUEUE_MAX = 2048;
constexpr int G_RENDER_MAX_GROUPS = 128;
constexpr int G_RENDER_SEE_THROUGH_MAX = 16384;

// Bit 0: no portal recursion; bit 1: see-through and liquid faces one by one in a
// flat colour.
extern uint32_t g_render_flags;
extern uint32_t g_render_portals_enabled;
extern uint32_t g_render_clip_to_rooms;
extern uint8_t g_render_sky_enabled;
extern uint32_t g_render_objects_enabled;
extern uint32_t g_render_detail_objects;
extern uint32_t g_render_show_object_spheres;
extern uint32_t g_render_relight_enabled;
extern int32_t g_render_object_times;

// Sky pass state, read by the object queue and by the renderer's mesh drawing.
struct g_render_sky_state {
    uint8_t on;
    vector offset;
    vector pivot;
    const matrix* rotation;
    matrix inverse;
};
extern g_render_sky_state g_render_sky_pass;

// The frame statistics; the sixth, the total of faces drawn, is g_render_faces_drawn
// (g_render_api.h), which the renderers feed.
struct g_render_stats {
    int32_t rooms_total, rooms_searched, rooms_rendered, faces_rendered, objects_rendered;
};
extern g_render_stats g_render_counters;
constexpr int G_RENDER_STATS_LINES = 5;
constexpr int G_RENDER_STATS_LINE_SIZE = 64;

void g_render_level(g_solid* solid, g_room* start, uint32_t flags, const matrix* sky_rotation);
void g_render_find_rooms(g_solid* solid, g_room* start, uint32_t flags);
// rect: x1, y1, x2, y2 or null for the whole screen.
void g_render_walk_room(g_solid* solid, g_room* room, const float* rect, int depth, uint32_t flags,
                        const vector& eye);
g_room* g_render_find_sky_room(g_solid* solid);
void g_render_sky_room(g_solid* solid, g_room* room, const matrix* rotation);
void g_render_room_pass(g_solid* solid, g_room* room);
void g_render_get_visible_rooms(g_room*** list, int* count);
g_room* g_render_current_room();
// The statistics' lines as g_render_draw_stats draws them.
void g_render_stats_lines(char lines[G_RENDER_STATS_LINES][G_RENDER_STATS_LINE_SIZE]);
// Draws the statistics' lines and starts every counter over.
void g_render_draw_stats();
void g_lightmap_relight_arm();
// Microseconds of timed relighting in this frame and the largest frame so far.
void g_lightmap_relight_budget(int* frame_total, int* peak);

// Console handlers (a host registers them under names of its choosing).
void show_obj_times();
void g_render_toggle_room_colours();
void g_render_toggle_lightmaps_only();
void g_render_toggle_untextured();
void g_render_toggle_no_lightmaps();
void g_render_toggle_show_hidden();

// Object queue ----------------------------------------------------------------------

using g_render_object_callback = void (*)(void* object, g_solid* solid);

struct g_render_queue_entry {
    void* object;
    vector pos;
    float radius;  // below 0: a sorted entry at the far end
    uint8_t sorted;
    uint8_t drawn;
    uint8_t claimed;
    uint8_t lit;
    uint8_t include_static;
    const plane* plane_of;  // a separating plane object: forms a group
    const vector* low;
    const vector* high;
    float eye_distance;
    g_render_object_callback callback;
};

struct g_render_object_group {
    g_render_queue_entry* first;
    g_render_queue_entry* members[G_RENDER_QUEUE_MAX];
    int32_t count;
};

bool g_render_queue_object(void* object, const vector* pos, const vector* cull_pos, float radius,
                           g_render_object_callback callback, uint8_t sorted, const plane* plane_of,
                           const vector* low, const vector* high, uint8_t lit, uint8_t include_static);
// Empties the queue and queues the room's objects: unless forced (the sky room), its
// visible alpha-textured detail rooms; then whatever the host's object source queues
// for the room.
void g_render_collect_objects(void* ignored, g_room* room, bool force);
// The host's objects: the source is called with the room and the context each time a
// room's objects are collected (the sky room's too), and queues them with
// g_render_queue_object. Null: the level's own objects only.
using g_render_object_source = void (*)(g_room* room, void* context);
void g_render_set_object_source(g_render_object_source source, void* context);
void g_render_draw_object(g_render_queue_entry* entry, void* object, g_solid* solid);
// The draw callback of an alpha-textured detail room: adds its see-through faces to
// the batch.
void g_render_batch_see_through(void* room, g_solid* solid);
void g_render_flush_see_through();
void g_render_object_pass(g_room* room, g_solid* solid, int liquid_count, g_face** liquid_faces);
// -1 when the point and the eye lie on different sides of the plane (0 counts as
// in front), else 1.
int g_render_plane_separates(const plane* p, const vector& eye, const vector& point);
int g_render_queue_count();

// Debug drawing of the path-finding graph: nodes as cylinders, links as boxes (one-way
// links with an arrow), working positions as small spheres.
void g_path_draw_debug(const g_array<g_path_node*>* graph);
