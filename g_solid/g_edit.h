// Level geometry: the editing state and texture rule of a level editor, the
// primitive solids a level starts from, and single-face geometry helpers of the
// whole-solid operations. The operations on a solid's selection are members of
// g_solid (g_records.h).
#pragma once

#include "g_solid/g_solid.h"

// Editing state (g_edit.cpp) ---------------------------------------------------------------

// Texture rules for new and changed faces.
constexpr int G_EDIT_LEAVE = 1;
constexpr int G_EDIT_TEXTURE_ONLY = 2;
constexpr int G_EDIT_PLANAR = 3;
constexpr int G_EDIT_AXIS = 4;

// The default texture's file name (loaded by g_edit_init).
extern const char* const g_edit_default_texture_name;

void g_edit_init();
void g_edit_set_texture(int bitmap);
void g_edit_set_ceiling_texture(int bitmap);
void g_edit_set_floor_texture(int bitmap);
void g_edit_set_mode(int mode);
void g_edit_set_scale(float scale);
int g_edit_get_mode();
int g_edit_get_texture();
float g_edit_get_scale();
// Applies the current texture rule to one face.
void g_edit_apply_texture(g_face* f);
void g_vertex_neighbours(const g_vertex* v, g_array<g_vertex*>* out);
// Reported when an edge flip would span two rooms.
extern const char* const g_edit_room_span_message;

// Whole-solid helpers (g_solid_ops.cpp) ----------------------------------------------------

void g_face_insert_edge_vertex(g_face* f, g_vertex* a, g_vertex* b, g_vertex* p);
void g_face_closest_point(const g_face* f, const vector& p, vector* q);
float g_face_texel_ratio(const g_face* f);
// The average of a face's corner positions: the centre that bevelling, scaling and
// fanning a face work around (g_edit_geom.cpp).
vector g_face_corner_centre(const g_face* f);
int g_vertex_edge_count(const g_vertex* a, const g_vertex* b);

// Primitive solids (g_prim.cpp) ------------------------------------------------------------
//
// Each answers a new solid with one room holding all its faces, or null when an
// argument is out of range (no segment or side count below its minimum, no length
// at or below 0) or a pool ran out.

g_solid* g_solid_create_box(float sx, float sy, float sz, int nx, int ny, int nz);
g_solid* g_solid_create_wedge(float height, float length_x, float length_z);
// A free-standing regular polygon face in the x-z plane at height y (not in a solid).
g_face* g_face_create_polygon(int sides, float radius, float y);
g_solid* g_solid_create_cylinder(int sides, float radius, float height, int segments);
g_solid* g_solid_create_cone(int sides, float radius, float height);
g_solid* g_solid_create_sphere(int sides, float radius, int rings);
g_solid* g_solid_create_disc(int sides, float radius);
g_solid* g_solid_create_hardcoded(const char* mesh_name);
