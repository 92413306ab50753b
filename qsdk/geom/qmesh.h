// Mesh handles: one handle from a pool of 1000 names a static mesh, a character or
// an animated effect, with an optional playing instance; every query, play, placing,
// material and drawing call dispatches on the handle's kind. Static meshes come from
// the mesh cache and effects from the effect cache; characters are reached through
// a table of operations that the character module installs (qmesh_set_character_ops):
// until it does, creating a character handle fails and character queries answer as
// for an unknown kind.
//
// A handle that is not in use (freed, or not from this pool) is refused by every
// call: creation calls return null, queries answer their "none" value.
#pragma once

#include "qsdk/geom/anim_fx.h"
#include "qsdk/geom/material.h"
#include "qsdk/geom/mesh.h"
#include "qsdk/parse/color.h"
#include "qsdk/math/matrix.h"
#include "qsdk/math/vector.h"

#include <cstdint>
#include <memory>

constexpr int QMESH_POOL_SIZE = 1000;
constexpr int QMESH_NAME_SIZE = 64;

constexpr int32_t QMESH_STATIC = 1;
constexpr int32_t QMESH_CHARACTER = 2;
constexpr int32_t QMESH_EFFECT = 3;

// Draw-item kinds of an effect handle's sub-objects.
constexpr int QMESH_ITEM_MESH = 0;
constexpr int QMESH_ITEM_PARTICLE = 1;
constexpr int QMESH_ITEM_LIGHT = 2;
constexpr int QMESH_ITEM_DUMMY = 3;
constexpr int QMESH_ITEM_EMITTER = 4;

struct qmesh {
    int32_t kind = 0;
    void* instance = nullptr;  // character_instance or anim_fx_instance (null without one)
    void* base = nullptr;      // mesh_file, base_character or anim_fx
    char name[QMESH_NAME_SIZE] = {};
    std::unique_ptr<material[]> override_materials;
    int32_t override_count = 0;
    uint32_t override_on = 0;
    // pool bookkeeping
    qmesh* next_free = nullptr;
    bool in_use = false;
    bool from_heap = false;
};

struct qmesh_render_params {
    uint32_t flags = 0;
    int32_t lod = -1;  // -1 by distance, -2 the lowest level, 0..2 that level
    int32_t alpha = 255;
    color color1{ 255, 255, 255, 255 };
    uint32_t word1 = 0;
    float value = -1.0f;
    color color2{ 255, 255, 255, 255 };
    uint32_t word2 = 0;
    int32_t words[2] = { -1, -1 };
    color color3{ 255, 255, 255, 255 };
    matrix orientation = identity_matrix;

    void reset() { *this = qmesh_render_params{}; }
};

// Character operations: installed by the character module at start-up. Each
// pointer may be null, which answers as "nothing there".
struct qmesh_character_ops {
    void* (*load)(const char* name, int path_id) = nullptr;  // base character, null on failure
    void* (*create_instance)(void* base) = nullptr;
    void (*free_instance)(void* instance) = nullptr;
    void (*free_base)(void* base) = nullptr;
    void (*free_all)(bool motions_too) = nullptr;
    void (*keep_all)() = nullptr;
    void (*keep)(void* base) = nullptr;
    void (*purge)() = nullptr;
    bool (*is_loaded)(const char* name) = nullptr;
    mesh_file* (*first_lod_mesh)(void* base) = nullptr;
    int (*lod_count)(void* base) = nullptr;
    int (*bone_count)(void* base) = nullptr;
    int (*root_bone)(void* base) = nullptr;
    const char* (*name)(void* base) = nullptr;
    bool (*bone_transform)(void* instance, int bone, vector* position, matrix* orientation) = nullptr;
    void (*process)(void* instance, float elapsed, const vector* position, const matrix* orientation) = nullptr;
    void (*play)(void* instance, int motion, int value, bool once, int keep_drawing) = nullptr;
    void (*stop)(void* instance, bool all) = nullptr;
    void (*set_bone_transform)(void* instance, int bone, const vector* position, const matrix* orientation,
        bool recursive) = nullptr;
    bool (*collide)(void* instance, const ray* r, float* distance, uint32_t* hit) = nullptr;
    bool (*vertex_box)(void* instance, vector* min, vector* max) = nullptr;
    void (*bounding_sphere)(void* base, int i, vector* center, float* radius) = nullptr;
    void (*preload_textures)(void* instance) = nullptr;
    void (*render)(void* instance, void* base, const vector* position, const matrix* orientation,
        const qmesh_render_params* params) = nullptr;
    int (*material_count)(void* base) = nullptr;
    material* (*materials)(void* base, int i) = nullptr;  // material i over its levels
};
void qmesh_set_character_ops(const qmesh_character_ops* ops);

// The ray test of static meshes, installed by the character module beside its
// operations (the mesh ray tests live there): the ray (origin, end - origin) in the
// mesh's frame against one top-level level-of-detail list at its coarsest level, or
// against every list for -1. `distance` is the nearest hit so far as a fraction of the
// ray; a nearer hit lowers it, sets `hit` to 1 and answers true. Until one is
// installed (or after null), static meshes are never hit.
using qmesh_static_collide_fn = bool (*)(const mesh_file* mesh, int list, const ray* r, float* distance,
    uint32_t* hit);
void qmesh_set_static_collide(qmesh_static_collide_fn fn);

// The pool ---------------------------------------------------------------------------

// An empty pool takes handles from the heap only while the engine's pool overflow
// switch (qsdk/os/pool_switch.h) is set; it is clear in this system.
struct qmesh_pool_stats {
    int heap = 0, free = QMESH_POOL_SIZE, heap_high = 0, used_high = 0, used = 0;
};
qmesh_pool_stats qmesh_get_pool_stats();

// Creation: null when the pool is empty (and overflow is off) or the load fails.
// A path id of -1 means every path. The effect entry point stops the program when
// the file cannot be loaded (the effect cache's fatal message).
qmesh* qmesh_create_static(const char* name, int flag, int path_id);
qmesh* qmesh_create_character(const char* name, int path_id, bool with_instance);
qmesh* qmesh_create_effect(const char* name, int path_id, bool with_instance);
// Deletes the instance and the override and gives the handle back; false for a
// handle that is not in use (a double free, or not a handle of this pool).
bool qmesh_free(qmesh* handle);
// Also releases the loaded resource from its cache.
bool qmesh_free_with_resource(qmesh* handle);
void qmesh_free_all_resources();
void qmesh_free_everything();
void qmesh_keep_all();
void qmesh_keep(qmesh* handle);
void qmesh_purge();
// Loading without a handle: the cached mesh, character or effect (null when it cannot
// be loaded; an effect that cannot be loaded stops the program).
mesh_file* qmesh_load_mesh(const char* name, int flag, int path_id);
void* qmesh_load_character(const char* name, int path_id);
anim_fx* qmesh_load_effect(const char* name, int path_id);
// True when a mesh or character of that name is loaded.
bool qmesh_is_loaded(const char* name);
// Gives back every handle in use (tests and hosts at shutdown).
void qmesh_free_all_handles();
bool qmesh_is_valid(const qmesh* handle);

// Queries ----------------------------------------------------------------------------

int qmesh_get_kind(const qmesh* handle);
const char* qmesh_get_name(const qmesh* handle);
void* qmesh_get_instance(const qmesh* handle);
void* qmesh_get_base(const qmesh* handle);
void* qmesh_get_character_instance(const qmesh* handle);
mesh_file* qmesh_get_mesh_file(const qmesh* handle);
anim_fx* qmesh_get_effect(const qmesh* handle);
anim_fx_instance* qmesh_get_effect_instance(const qmesh* handle);
int qmesh_get_lod_count(const qmesh* handle);
int qmesh_get_num_subobjects(const qmesh* handle);
int qmesh_get_root_bone(const qmesh* handle);
int qmesh_find_subobject(const qmesh* handle, const char* name);
const char* qmesh_get_subobject_name(const qmesh* handle, int i);
const char* qmesh_get_subobject_parent_name(const qmesh* handle, int i);
bool qmesh_get_subobject_save_parent(const qmesh* handle, int i);
// The sub-object's transform in the handle's frame; false (outputs untouched) when
// there is none.
bool qmesh_get_prop_transform(qmesh* handle, vector* position, matrix* orientation, int i);
bool qmesh_get_prop_transform_world(qmesh* handle, vector* position, matrix* orientation, int i,
    const matrix* world_orientation, const vector* world_position);
int qmesh_get_num_cspheres(const qmesh* handle);
int qmesh_find_csphere(const qmesh* handle, const char* name);
bool qmesh_get_csphere(const qmesh* handle, int i, vector* center, float* radius);
bool qmesh_get_csphere_world(const qmesh* handle, int i, vector* center, float* radius,
    const matrix* world_orientation, const vector* world_position);
bool qmesh_get_bounding_sphere(const qmesh* handle, int i, vector* center, float* radius);
bool qmesh_get_box(const qmesh* handle, int i, vector* min, vector* max);
float qmesh_get_remaining_time(const qmesh* handle);
float qmesh_get_length(const qmesh* handle);

// Playing ----------------------------------------------------------------------------

// False once an effect has finished (or for a handle without an instance).
bool qmesh_process(qmesh* handle, float elapsed, const vector* position, const matrix* orientation);
void qmesh_play_looping(qmesh* handle, int motion, int value);
void qmesh_play_once(qmesh* handle, int motion, int value, int keep_drawing);
void qmesh_stop(qmesh* handle);
void qmesh_stop_all(qmesh* handle);
void qmesh_preload_textures(qmesh* handle);

// Placing and hiding -----------------------------------------------------------------

void qmesh_attach_subobject(qmesh* handle, int i, qmesh* target, int prop_index);
void qmesh_set_subobject_transform(qmesh* handle, int i, const vector* position, const matrix* orientation,
    bool recursive);
void qmesh_hide_subobject(qmesh* handle, int i, bool hide, bool recursive);

// Materials --------------------------------------------------------------------------

// The override array (created on first use, then switched on) and its count; null
// and 0 when the handle's kind has no materials to copy.
material* qmesh_get_material_override(qmesh* handle, int* count);
void qmesh_disable_material_override(qmesh* handle);
// A copy that owns its own track arrays.
void qmesh_copy_material(material* dst, const material& src);

// Drawing and tests ------------------------------------------------------------------

void qmesh_render(qmesh* handle, int i, const vector* position, const matrix* orientation,
    const qmesh_render_params* params);
// While set, characters are drawn at level 0 whatever the selector. Clear at start;
// a host program may set it.
extern bool qmesh_character_lod_zero;
// The level to draw of a submesh: see the selector of qmesh_render_params.
submesh* qmesh_choose_lod(mesh_file* mesh, int lod_list, int selector, float distance);
// Resets the result first when asked. A static mesh: submesh i's level-of-detail list
// (i must name a top-level submesh), or the whole mesh for -1; a character: its last
// level; effects never hit.
bool qmesh_collide(qmesh* handle, int i, const ray* r, float* distance, uint32_t* hit, bool reset);
bool qmesh_get_vertex_box(qmesh* handle, vector* min, vector* max);
