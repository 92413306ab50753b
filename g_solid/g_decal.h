// Decals: up to 128 textured rectangles laid onto the level's faces. A decal's volume
// (a box of its width, height and depth) is cut out of every face it touches; each
// piece comes from the "Decal poly pool" and hangs both on the decal (a ring) and on
// the face (its piece list). Decals fade, live for a time, and are pushed out oldest
// first when the table, a room, a face or a class holds too many.
#pragma once

#include "g_solid/g_records.h"

#include <cstdint>

constexpr int G_DECAL_MAX = 128;
constexpr int G_DECAL_POOL_SIZE = 2000;

constexpr uint32_t G_DECAL_PERMANENT = 0x1;
constexpr uint32_t G_DECAL_KEEP_ORIENTATION = 0x2;
constexpr uint32_t G_DECAL_RANDOM_ROLL = 0x4;
constexpr uint32_t G_DECAL_FACE = 0x8;
constexpr uint32_t G_DECAL_RECREATE = 0x10;
constexpr uint32_t G_DECAL_CLAMPED = 0x20;
constexpr uint32_t G_DECAL_TILE_U = 0x40;
constexpr uint32_t G_DECAL_TILE_V = 0x80;
constexpr uint32_t G_DECAL_CLASS_A = 0x100;
constexpr uint32_t G_DECAL_CLASS_B = 0x200;
constexpr uint32_t G_DECAL_KEPT = 0x400;
constexpr uint32_t G_DECAL_LIQUID = 0x8000000;
constexpr uint32_t G_DECAL_FADING = 0x40000000;
constexpr uint32_t G_DECAL_REMOVE = 0x80000000;

struct g_decal {
    vector pos;
    matrix orient;  // fvec into the surface, rvec the texture's u, uvec its up
    vector size;    // width, height, depth
    int32_t bitmap;
    g_room* room_a;
    g_room* room_b;
    g_solid* solid;
    uint8_t alpha;
    uint32_t flags;
    int32_t id;
    float tile;
    plane planes[6];
    vector box_min, box_max;
    g_decal_poly* first_poly;
    int32_t poly_count;
    float life;
    g_decal* next;
    g_decal* prev;
    g_solid* owner;

    void place(const vector* p, const matrix* o, const vector* s, int bm);
    void reorient_owned();
    void orient_to_surface();
    void clip_to_faces();
    // False when no piece was made.
    bool clip_to_face(g_face* f, bool check_duplicate);
    void recreate();
    void free_polys();
    void build_planes();
};

struct g_decal_params {
    vector pos{ 0, 0, 0 };
    matrix orient{ vector(1, 0, 0), vector(0, 1, 0), vector(0, 0, 1) };
    vector size{ 1, 1, 1 };
    int32_t bitmap = -1;
    g_room* room = nullptr;
    int32_t alpha = -1;
    uint32_t flags = 0;
    int32_t word = -1;
    g_solid* solid = nullptr;
    float tile = 1.0f;
};

// A growable array of vectors.
struct vector_array {
    int32_t count = 0;
    int32_t capacity = 0;
    vector* data = nullptr;
    ~vector_array();
    bool push(const vector& v);
    void release();
};

void g_decal_init();
void g_decal_clear_all();
// Forgets every decal: their pieces go back to the pool and the faces, rooms and
// solids that listed them forget them.
void g_decal_reset();
void g_decal_update();
void g_decal_get_active(g_decal** first, int* count);
g_decal* g_decal_create(g_solid* solid, g_room* room_a, g_room* room_b, const vector* pos, const matrix* orient,
                        const vector* size, int bitmap, uint8_t alpha, uint32_t flags, int id, float tile);
g_decal* g_decal_create_in_solid(g_solid* solid, const vector* pos, const matrix* orient, const vector* size,
                                 int bitmap, int ignored, uint32_t flags, int id, float tile);
g_decal* g_decal_create_from_params(g_decal_params* params);
g_decal* g_decal_create_liquid(g_solid* solid, g_room* room, int animated_bitmap, const vector* pos,
                               const vector* normal, float size);
g_decal* g_decal_create_owned(g_solid* owner, const vector* pos, const matrix* orient, const vector* size,
                              uint8_t alpha, int bitmap);
void g_decal_replace_all_owned(g_solid* owner);
void g_decal_recreate_marked();
void g_decal_replace_kept(g_solid* solid, const vector* offset);
void g_decal_set_alpha(g_decal* d, uint8_t alpha);
void g_decal_free(g_decal* d);
void g_decal_release_record(g_decal* d);
void g_decal_update_face_uvs(g_solid* solid, g_face* f);
void g_decal_update_lightmap_uvs();
void g_decal_draw_face(g_face* f);
void g_decal_draw_poly(g_face* f, g_decal* d, int ignored);
bool g_decal_face_in_reach(const g_decal* d, const g_face* f);
// The point of the face nearest to p.
void g_face_closest_point(const g_face* f, const vector& p, vector* out);
void g_decal_wrap_uvs(g_decal_poly* piece, int count, uint32_t flags);
int g_decal_active_count();
int g_decal_polys_in_use();
