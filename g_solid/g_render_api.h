// What the renderer takes from the level geometry: the records it walks (faces and
// their corners, vertices, rooms, lightmap surfaces and pages, compiled rooms), the
// face and room accessors, the room render buffer's reset, the decal pieces of a
// face, and the display switches and frame state the level keeps for it. The
// renderer includes this header only; the level geometry never includes the
// renderer's back end.
#pragma once

#include "g_solid/g_records.h"
#include "g_solid/g_decal.h"
#include "g_solid/g_light.h"
#include "g_solid/g_proc_texture.h"

// Drawing calls of the renderer that the level's frame and debug views make. The
// renderer fills the entries it offers; an empty entry draws nothing.
struct g_render_backend_calls {
    void (*gr_render_rooms)(g_solid* solid, g_room** rooms, int count);
    void (*gr_render_solid_lit)(g_room* room);
    void (*gr_render_faces)(g_solid* solid, g_room* room, int count, g_face** faces, int flag_a, int flag_b);
    void (*gr_render_faces_batched)(g_solid* solid, g_room* room, int count, g_face** faces, int flag_a,
                                    int flag_b);
    void (*gr_render_solid)(g_solid* solid, const vector* position, const matrix* orientation, uint32_t flag);
    void (*gr_draw_solid_outlines)(g_solid* solid);
    void (*gr_draw_face_outline)(g_solid* solid, g_face* face);
    void (*gr_draw_face_highlight)(g_face* face);
};
extern g_render_backend_calls g_render_backend;

// Makes the room the one being drawn; with clipping to rooms on, limits the view to
// its screen rectangle (the whole view for an unclipped room or null).
void g_render_set_room(g_room* room);
// Compiles the room into the room render buffer (state 0); 0, or -1 when the buffer
// or its room list is full (the room then has no compiled data).
int g_render_compile_room(g_solid* solid, g_room* room);
// Relights the surface from the dynamic lights when timed relighting is armed for the
// frame, adding the time taken to the frame's total.
void g_lightmap_relight_timed(g_solid* solid, g_lightmap_surface* surface);
// The first active decal and the number of active decals.
void g_decal_get_active(g_decal** first, int* count);

// Room render buffer: forgets every compiled room (the room renderer calls it when a
// compile fails and on every display switch).
void g_render_reset_rooms();

// Decal pieces of a face, split into pieces of face decals and the others, each up
// to the capacity passed in its count; both counts are written.
void g_decal_get_face_polys(g_face* f, g_solid* solid, g_decal_poly** face_decals, int* face_count,
                            g_decal_poly** others, int* other_count);

// Display switches (0 off, 1 on; the level's console toggles flip the last four).
extern int32_t g_render_show_portals;
extern int32_t g_render_show_hidden;
extern int32_t g_render_room_colours;
extern int32_t g_render_untextured;
extern int32_t g_render_lightmaps_only;
extern int32_t g_render_no_lightmaps;

// Frame state shared with the renderers.
// Faces drawn since the statistics were last shown ("Total faces:"); the face
// renderers add one per face drawn and g_render_draw_stats starts it over.
extern uint64_t g_render_faces_drawn;
extern g_room* g_render_selected_room;    // the room the debug views outline
// While the sky room is drawn: the sky switch, the sky's rotation (null when none) and
// its origin; a point of the sky is drawn at (point - origin) x rotation + the view
// position, or without a rotation at point + g_render_offset, which then holds the
// view position - origin. The sky pass sets all four and puts them back to 0, null and
// zero when it ends.
extern uint8_t g_render_sky;
extern const matrix* g_render_sky_matrix;
extern vector g_render_sky_origin;
extern vector g_render_offset;            // added to the level's positions when drawn
extern uint8_t g_editor_mode;             // the lightmapped face path draws only while set
