// Level geometry: the solid model of a level (faces, corners, vertices and box
// nodes in fixed pools; rooms, portals, scroll groups, lightmap surfaces and path
// nodes owned by their solid), the level-geometry chunk reader and writer with the
// lightmap page block, box trees, ray, swept-sphere and box queries, and the
// path-finding graph. Records are in g_records.h.
//
// Everything runs on the caller's one thread; the static work areas (the collected
// faces, the room render buffer) serve one call at a time.
#pragma once

#include "g_solid/g_records.h"

#include <cstdint>
#include <vector>

class typed_stream;
class file_object;

// Pools ----------------------------------------------------------------------------

constexpr int G_FACE_POOL_SIZE = 30000;
constexpr int G_FACE_VERTEX_POOL_SIZE = 150000;
constexpr int G_VERTEX_POOL_SIZE = 50000;
constexpr int G_BBOX_POOL_SIZE = 5000;

// In-use counts of the four pools (for statistics and leak checks). `arrays` counts
// only in g_pool_refusals: the growable arrays' growths that found no memory.
struct g_pool_counts {
    int faces, corners, vertices, nodes;
    int arrays = 0;
    bool operator==(const g_pool_counts&) const = default;
};
g_pool_counts g_pool_in_use();

int g_face_read_peak();
int g_face_vertex_read_peak();
int g_vertex_read_peak();
int g_bbox_read_peak();
// How many records each pool has refused since the program started (exhausted, with
// the overflow switch clear, or the heap out of room with it set), and how many array
// growths found no memory: work that saw a count rise has lost records it needed.
g_pool_counts g_pool_refusals();
// Gives the heap records that the overflow switch let the pools take, and that are
// free again, back to the heap: each pool then holds its fixed number of records.
void g_pool_trim_overflow();
// The true number of records each pool can still hand out without the heap.
int g_face_free_count();
int g_face_vertex_free_count();
int g_vertex_free_count();
int g_bbox_free_count();

// Faces, corners and vertices -------------------------------------------------------

// A face from the pool with the attribute block; no corners, room or leaf. Null when
// the pool is exhausted.
g_face* g_face_create(const g_face_attributes& attr);
// Drops the face's decal pieces, corners (and its entries in their vertices' face
// arrays), leaves its leaf and room lists and returns it to the pool. The caller
// takes it out of the solid's list first.
void g_face_delete(g_face* f);
g_face_vertex* g_face_vertex_create();
void g_face_vertex_delete(g_face_vertex* c);
// A vertex at p with id -1 and scratch 0; null when the pool is exhausted.
g_vertex* g_vertex_create(const vector& p);
void g_vertex_free(g_vertex* v);

// Point against a plane: 1 front (> 0.0001), 2 on, 3 behind (< -0.0001).
int g_classify_point(const plane& pl, const vector& p);
// The signed distance, in double precision: the float plane's own, unrounded.
double g_plane_distance(const plane& pl, const vector& p);
// Where the segment a-b crosses the plane (a and b on opposite sides), computed in
// double precision and rounded once.
vector g_plane_crossing(const plane& pl, const vector& a, const vector& b);
// Distance from p to the line through a and b (to a when they are closer than 0.0001).
float point_line_distance(const vector& a, const vector& b, const vector& p);

// Box trees ---------------------------------------------------------------------------

// A node with no children and no faces; null when the pool is exhausted.
g_bbox* g_bbox_create();
void g_bbox_free_tree(g_bbox* node);
bool g_face_inside_box(const g_face* f, const vector& min, const vector& max);
bool g_face_strictly_inside_box(const g_face* f, const vector& min, const vector& max);
bool g_bbox_strictly_inside_box(const g_bbox* node, const vector& min, const vector& max);
bool g_point_above_corner(const vector& p, const vector& corner);
// 1 when the box is wholly in front of a plane, 0 when it crosses one, else -1.
int g_box_classify_planes(const vector& min, const vector& max, int count, const plane* planes,
                          const int* near_corners, const int* far_corners);

// Rooms ---------------------------------------------------------------------------------

// The room id counter starts at 2147483647 and counts down.
void g_room_reset_ids();
// A room's liquid surface face at a height over the room's box, its corners new
// vertices of the solid: liquid and see-through, textured with the room's procedural
// texture when it has one, else with its liquid texture; null when a pool ran out.
g_face* g_liquid_surface_face(g_solid* solid, g_room* room, float height);

// Texture-scroll groups and lightmaps ------------------------------------------------------

extern g_array<g_lightmap_page*> g_lightmap_pages;
extern g_lightmap_settings g_lightmap_settings_record;
extern uint8_t g_lightmap_share_pages;
extern uint8_t g_csg_placeholder_lightmaps;

void g_lightmap_alloc(int w, int h, int* page_index, int* x, int* y);
void g_lightmap_free_pages();
// Destroys the pages that no surface of any solid names and numbers the rest anew;
// answers how many went.
int g_lightmap_release_unused_pages();
// The first solid alive (the list runs through g_solid::live_next).
g_solid* g_solid_first_live();
int g_lightmap_set_quality(uint8_t grouped, uint8_t borderless);

// Lightmap surfaces (g_lightmap_surface.cpp) ----------------------------------------------

// The point of a surface's plane whose u-axis and v-axis components are a and b,
// indexed by the surface's major axis.
using g_lightmap_unproject_fn = vector (*)(const g_lightmap_surface* s, float a, float b);
extern const g_lightmap_unproject_fn g_lightmap_unproject[3];
float vector_negated_dot(const vector& a, const vector& b);

// Lights: the ambient state and the change counter (g_light_ambient.cpp) --------------------

// Raised whenever a light or the ambient colour changes; light caches compare
// their stamp with it.
extern uint32_t g_light_change_counter;
void g_light_set_ambient(float r, float g, float b);
void g_light_get_ambient(float* r, float* g, float* b);
uint32_t g_light_change_count();

// Level-geometry chunk -------------------------------------------------------------------

// The newest layout; the writer stamps nothing itself (the container's version
// belongs to the caller) but writes what a reader of this version expects.
constexpr int G_SOLID_FILE_VERSION = 200;

extern uint8_t g_solid_embed_textures;
extern uint8_t g_solid_load_embedded_textures;

// Reads one chunk at the stream's version. Without a target: the new solid. With a
// target: the faces read are dropped and the surfaces, late scroll groups, bounds
// and room trees go into the target, which is answered. Null (with everything
// read freed) when the chunk is truncated, names an index outside its table, holds
// an impossible count or a rectangle outside its page, or a pool runs out.
g_solid* g_solid_load(typed_stream* stream, g_solid* target);
// Block 10 into the solid; false on bad data (surfaces read so far stay).
bool g_solid_load_lightmap_surfaces(typed_stream* stream, g_solid* solid);
// Appends one chunk of the newest layout.
void g_solid_save(std::vector<uint8_t>* out, g_solid* solid, bool no_lightmaps);
// The same through a file object; false when a write failed.
bool g_solid_save(file_object* file, g_solid* solid, bool no_lightmaps);

// Reads the page block (the stream's version decides the texel size); answers the
// pages read, or -1 (nothing added) for a truncated or impossible block.
int g_lightmap_load_pages(typed_stream* stream);
int g_lightmap_load_pages(file_object* file);
// Appends the page block of every page in the newest layout (3 bytes per texel).
void g_lightmap_save_pages(std::vector<uint8_t>* out);

// Ray and box queries ---------------------------------------------------------------------

constexpr int G_COLLECTED_FACES_MAX = 1024;

struct g_collected_faces_list {
    g_face* faces[G_COLLECTED_FACES_MAX];
    int32_t count;
    uint8_t full;
    const g_solid* owner;  // the solid the faces belong to
};
extern g_collected_faces_list g_collected_faces;

bool g_face_ray_test(g_face* f, g_ray_query* query, g_ray_hit* hit);
void g_bbox_ray_walk(g_bbox* root, g_ray_query* query, g_ray_hit* hit);
int g_solid_collect_box_faces(g_solid* solid, const vector& min, const vector& max, g_room* room);
void g_collected_faces_add(g_face* f, const vector& min, const vector& max);
void g_bbox_collect_walk(g_bbox* root, const vector& min, const vector& max);
void g_collected_faces_reset();
// Forgets the collection when it holds a face of this solid (called when faces or
// solids go away, so the list never names a deleted face).
void g_collected_faces_forget_solid(const g_solid* solid);
void g_collected_faces_forget_face(const g_face* f);
bool box_overlap_strict(const vector& min1, const vector& max1, const vector& min2, const vector& max2);

// Path graph -----------------------------------------------------------------------------

bool g_path_find_path(g_array<g_path_node*>* graph, g_path_request* request);
bool g_path_find_hidden(g_array<g_path_node*>* graph, g_path_request* request, const vector& point);
bool g_path_wander(g_array<g_path_node*>* graph, g_path_request* request);
g_path_node* g_path_find_nearest_node(g_array<g_path_node*>* graph, g_path_request* request, const vector& point,
                                      const vector* avoided);
bool g_path_line_of_sight(g_solid* solid, const g_path_node* node, const vector& point, float radius);
bool g_path_keeps_clear(const vector& avoided, const vector& start, const vector& end, float limit);
void g_path_random_point(const g_path_request* request, const g_path_node* node, vector* p);
void g_path_free_nodes(g_array<g_path_node*>* graph);

// Room render buffer bookkeeping and display switches --------------------------------------

extern int32_t g_render_show_portals;
extern int32_t g_render_show_hidden;
extern int32_t g_render_room_colours;
extern int32_t g_render_untextured;
extern int32_t g_render_lightmaps_only;
extern int32_t g_render_no_lightmaps;

constexpr int G_RENDER_MAX_COMPILED_ROOMS = 256;

// Takes the buffer from the heap (freed at exit); 0, or -1 when refused.
int g_render_alloc_buffer(int size);
void g_render_free_buffer();
// Forgets every compiled room and rewinds the buffer.
void g_render_reset_rooms();
// State 1 becomes 2 on every compiled room.
void g_render_invalidate_rooms();
// Reserves n bytes (8-aligned) of the buffer; null when they do not fit. For the
// room compile.
void* g_render_buffer_take(int n);
// The cursor, and a rewind to it (a failed compile leaves the buffer as it was).
uint8_t* g_render_buffer_mark();
uint8_t* g_render_buffer_end();
// Moves the cursor to a place inside the buffer.
void g_render_buffer_rewind(uint8_t* mark);
// Draws texture and lightmap in one pass (the renderer sets it from its device).
extern uint8_t g_render_multitexture;
// Records a compiled room so that a reset clears it; false when the list is full.
bool g_render_note_compiled(g_room* room);
// Forgets one room (when it is destroyed) so a reset never reaches it.
void g_render_forget_room(g_room* room);

// Decal pieces on faces (correct while no decal exists) -------------------------------------

void g_decal_remove_face_polys(g_face* f);
// Room rebuilding: every decal of the solid lets go of its rooms before they are
// destroyed, and finds the rooms that hold it once they are built again.
void g_decal_forget_rooms(g_solid* solid);
void g_decal_find_rooms(g_solid* solid);
void g_decal_reclip_face(g_face* old_face, g_face** new_faces, int n);
void g_decal_get_face_polys(g_face* f, g_solid* solid, g_decal_poly** face_decals, int* face_count,
                            g_decal_poly** others, int* other_count);
void g_decal_collect_face_polys(g_face* f, g_solid* solid, g_decal_poly** out, int* n, uint32_t mask,
                                uint32_t exclude);
