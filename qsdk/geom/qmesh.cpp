// Mesh handles: the pool and the dispatch on the handle's kind.
#include "qsdk/geom/qmesh.h"

#include "qsdk/geom/fx_reader.h"
#include "qsdk/gr/gr.h"
#include "qsdk/gr/gr_3d.h"
#include "qsdk/math/box.h"
#include "qsdk/os/pool_switch.h"
#include "qsdk/parse/text.h"
#include "qsdk/qfile/qfile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>


namespace {

// The pool's handles begin their lives when first handed out, in order (handles
// [0, fresh)); given-back handles wait on the free list and are taken before fresh
// ones, which is the order a list of the whole pool would give. The pool is never
// destroyed at exit: a program that makes no handle touches none of its pages.
union handle_table {
    char none;
    qmesh slots[QMESH_POOL_SIZE];
    constexpr handle_table() : none() {}
    ~handle_table() {}
};
constinit handle_table table;
qmesh* const qmesh_pool = table.slots;  // the 1000 handles
int fresh = 0;
qmesh* free_list = nullptr;
qmesh_pool_stats stats;
std::vector<qmesh*> heap_handles;  // every handle taken from the heap
qmesh_character_ops character_ops;
qmesh_static_collide_fn static_collide = nullptr;

bool prop_hook(qmesh* target, int index, vector* position, matrix* orientation)
{
    return qmesh_get_prop_transform(target, position, orientation, index);
}

struct pool_start {
    pool_start()
    {
        fx_set_prop_transform_hook(prop_hook);
        std::atexit([] {
            // heap handles go back on the free list when freed: delete them there
            for (qmesh* h : heap_handles)
                delete h;
            heap_handles.clear();
        });
    }
} pool_started;

bool is_pool_handle(const qmesh* h)
{
    if (!h)
        return false;
    if (h >= qmesh_pool && h < qmesh_pool + fresh)
        return true;
    for (const qmesh* x : heap_handles) {
        if (x == h)
            return true;
    }
    return false;
}

qmesh* take_handle()
{
    qmesh* h = free_list;
    if (h) {
        free_list = h->next_free;
        stats.free--;
    } else if (fresh < QMESH_POOL_SIZE) {
        h = std::construct_at(&qmesh_pool[fresh++]);
        stats.free--;
    } else if (os_pool_overflow_allowed()) {
        h = new qmesh;
        h->from_heap = true;
        heap_handles.push_back(h);
        stats.heap++;
        if (stats.heap > stats.heap_high)
            stats.heap_high = stats.heap;
    } else {
        return nullptr;
    }
    h->next_free = nullptr;
    h->in_use = true;
    h->kind = 0;
    h->instance = h->base = nullptr;
    h->name[0] = 0;
    h->override_materials.reset();
    h->override_count = 0;
    h->override_on = 0;
    stats.used++;
    if (stats.used > stats.used_high)
        stats.used_high = stats.used;
    return h;
}

void give_back(qmesh* h)
{
    h->in_use = false;
    h->kind = 0;
    h->instance = h->base = nullptr;
    h->next_free = free_list;
    free_list = h;
    stats.used--;
    if (!h->from_heap)
        stats.free++;
}

anim_fx* effect_of(const qmesh* h)
{
    return qmesh_is_valid(h) && h->kind == QMESH_EFFECT ? static_cast<anim_fx*>(h->base) : nullptr;
}

anim_fx_instance* effect_instance_of(const qmesh* h)
{
    return qmesh_is_valid(h) && h->kind == QMESH_EFFECT ? static_cast<anim_fx_instance*>(h->instance) : nullptr;
}

mesh_file* mesh_of(const qmesh* h)
{
    return qmesh_is_valid(h) && h->kind == QMESH_STATIC ? static_cast<mesh_file*>(h->base) : nullptr;
}

// The element behind an effect's draw item (null out of range).
const fx_element* item_element(const anim_fx* fx, int i, int* kind, int* index, int* sub)
{
    if (!fx || i < 0 || i >= fx->get_draw_item_count())
        return nullptr;
    fx->get_draw_item(i, kind, index, sub);
    switch (*kind) {
    case QMESH_ITEM_MESH: return &fx->meshes[*index];
    case QMESH_ITEM_PARTICLE: return &fx->emitters[*index];
    case QMESH_ITEM_LIGHT: return &fx->lights[*index];
    case QMESH_ITEM_DUMMY: return &fx->dummies[*index];
    default: return *index < fx->num_emitters ? &fx->emitters[*index] : nullptr;
    }
}

void free_instance(qmesh* h)
{
    if (h->kind == QMESH_EFFECT)
        delete static_cast<anim_fx_instance*>(h->instance);
    else if (h->kind == QMESH_CHARACTER && h->instance && character_ops.free_instance)
        character_ops.free_instance(h->instance);
    h->instance = nullptr;
}

// The pose of an effect instance's draw item in the effect's frame.
bool item_pose(anim_fx_instance* inst, int i, vector* position, matrix* orientation)
{
    anim_fx* fx = inst->fx;
    if (i == -1) {
        if (fx->num_meshes <= 0)
            return false;
        *position = inst->meshes[0].world_position;
        *orientation = inst->meshes[0].world_orientation;
        return true;
    }
    int kind, index, sub;
    if (!item_element(fx, i, &kind, &index, &sub))
        return false;
    switch (kind) {
    case QMESH_ITEM_MESH:
        *position = inst->meshes[index].world_position;
        *orientation = inst->meshes[index].world_orientation;
        return true;
    case QMESH_ITEM_LIGHT:
        *position = inst->lights[index].local_position;
        *orientation = identity_matrix;
        return true;
    case QMESH_ITEM_DUMMY:
        *position = inst->dummies[index].position;
        inst->dummies[index].rotation.get_matrix(orientation);
        return true;
    case QMESH_ITEM_EMITTER:
        *position = inst->emitters[index].local_offset;
        inst->emitters[index].local_rotation.get_matrix(orientation);
        return true;
    default: return false;
    }
}

void store_name(qmesh* h, const char* name)
{
    std::snprintf(h->name, sizeof(h->name), "%s", name ? name : "");
}

} // namespace

void qmesh_set_static_collide(qmesh_static_collide_fn fn)
{
    static_collide = fn;
}

void qmesh_set_character_ops(const qmesh_character_ops* ops)
{
    character_ops = ops ? *ops : qmesh_character_ops{};
}

qmesh_pool_stats qmesh_get_pool_stats()
{
    return stats;
}

bool qmesh_is_valid(const qmesh* handle)
{
    return is_pool_handle(handle) && handle->in_use;
}

qmesh* qmesh_create_static(const char* name, int, int)
{
    qmesh* h = take_handle();
    if (!h)
        return nullptr;
    h->kind = QMESH_STATIC;
    store_name(h, name);
    h->base = mesh_load(name);
    if (!h->base) {
        give_back(h);
        return nullptr;
    }
    return h;
}

qmesh* qmesh_create_character(const char* name, int path_id, bool with_instance)
{
    if (!character_ops.load)
        return nullptr;
    qmesh* h = take_handle();
    if (!h)
        return nullptr;
    h->kind = QMESH_CHARACTER;
    store_name(h, name);
    h->base = character_ops.load(name, path_id == -1 ? FILE_ALL_PATHS : path_id);
    if (!h->base) {
        give_back(h);
        return nullptr;
    }
    if (with_instance && character_ops.create_instance)
        h->instance = character_ops.create_instance(h->base);
    return h;
}

qmesh* qmesh_create_effect(const char* name, int path_id, bool with_instance)
{
    qmesh* h = take_handle();
    if (!h)
        return nullptr;
    h->kind = QMESH_EFFECT;
    store_name(h, name);
    anim_fx* fx = anim_mesh_load(name, path_id == -1 ? FILE_ALL_PATHS : path_id);
    h->base = fx;
    if (with_instance) {
        auto* inst = new anim_fx_instance;
        inst->init(fx);
        h->instance = inst;
    }
    return h;
}

bool qmesh_free(qmesh* handle)
{
    if (!qmesh_is_valid(handle))
        return false;
    free_instance(handle);
    handle->override_materials.reset();
    handle->override_count = 0;
    handle->override_on = 0;
    give_back(handle);
    return true;
}

bool qmesh_free_with_resource(qmesh* handle)
{
    if (!qmesh_is_valid(handle))
        return false;
    int32_t kind = handle->kind;
    void* base = handle->base;
    qmesh_free(handle);
    if (kind == QMESH_STATIC)
        mesh_free(static_cast<mesh_file*>(base));
    else if (kind == QMESH_EFFECT)
        anim_mesh_free(static_cast<anim_fx*>(base));
    else if (kind == QMESH_CHARACTER && character_ops.free_base)
        character_ops.free_base(base);
    return true;
}

void qmesh_free_all_resources()
{
    mesh_free_all();
    anim_mesh_free_all();
    if (character_ops.free_all)
        character_ops.free_all(false);
}

void qmesh_free_everything()
{
    mesh_free_all();
    anim_mesh_free_all();
    if (character_ops.free_all)
        character_ops.free_all(true);
}

void qmesh_keep_all()
{
    mesh_keep_all();
    anim_mesh_keep_all();
    if (character_ops.keep_all)
        character_ops.keep_all();
}

void qmesh_keep(qmesh* handle)
{
    if (!qmesh_is_valid(handle))
        return;
    if (handle->kind == QMESH_STATIC)
        mesh_keep(static_cast<mesh_file*>(handle->base));
    else if (handle->kind == QMESH_EFFECT)
        anim_mesh_keep(static_cast<anim_fx*>(handle->base));
    else if (handle->kind == QMESH_CHARACTER && character_ops.keep)
        character_ops.keep(handle->base);
}

void qmesh_purge()
{
    mesh_free_unkept();
    anim_mesh_purge();
    if (character_ops.purge)
        character_ops.purge();
}

mesh_file* qmesh_load_mesh(const char* name, int, int)
{
    return mesh_load(name);
}

void* qmesh_load_character(const char* name, int path_id)
{
    return character_ops.load ? character_ops.load(name, path_id == -1 ? FILE_ALL_PATHS : path_id) : nullptr;
}

anim_fx* qmesh_load_effect(const char* name, int path_id)
{
    return anim_mesh_load(name, path_id == -1 ? FILE_ALL_PATHS : path_id);
}

bool qmesh_is_loaded(const char* name)
{
    return mesh_is_loaded(name) || (character_ops.is_loaded && character_ops.is_loaded(name));
}

void qmesh_free_all_handles()
{
    for (int i = 0; i < fresh; i++) {
        if (qmesh_pool[i].in_use)
            qmesh_free(&qmesh_pool[i]);
    }
    for (qmesh* h : heap_handles) {
        if (h->in_use)
            qmesh_free(h);
    }
}

// Queries ----------------------------------------------------------------------------

int qmesh_get_kind(const qmesh* handle)
{
    return qmesh_is_valid(handle) ? handle->kind : 0;
}

const char* qmesh_get_name(const qmesh* handle)
{
    return qmesh_is_valid(handle) ? handle->name : "";
}

void* qmesh_get_instance(const qmesh* handle)
{
    if (!qmesh_is_valid(handle))
        return nullptr;
    if (handle->kind == QMESH_STATIC)
        return handle->base;
    return handle->kind == QMESH_CHARACTER || handle->kind == QMESH_EFFECT ? handle->instance : nullptr;
}

void* qmesh_get_base(const qmesh* handle)
{
    return qmesh_is_valid(handle) ? handle->base : nullptr;
}

void* qmesh_get_character_instance(const qmesh* handle)
{
    return qmesh_is_valid(handle) && handle->kind == QMESH_CHARACTER ? handle->instance : nullptr;
}

mesh_file* qmesh_get_mesh_file(const qmesh* handle)
{
    if (mesh_file* m = mesh_of(handle))
        return m;
    if (qmesh_is_valid(handle) && handle->kind == QMESH_CHARACTER && character_ops.first_lod_mesh)
        return character_ops.first_lod_mesh(handle->base);
    return nullptr;
}

anim_fx* qmesh_get_effect(const qmesh* handle)
{
    return effect_of(handle);
}

anim_fx_instance* qmesh_get_effect_instance(const qmesh* handle)
{
    return effect_instance_of(handle);
}

int qmesh_get_lod_count(const qmesh* handle)
{
    if (mesh_file* m = mesh_of(handle))
        return m->num_lod_lists > 0 ? m->num_submeshes / m->num_lod_lists : 0;
    if (qmesh_is_valid(handle) && handle->kind == QMESH_CHARACTER)
        return character_ops.lod_count ? character_ops.lod_count(handle->base) : 0;
    return effect_of(handle) ? 1 : 0;
}

int qmesh_get_num_subobjects(const qmesh* handle)
{
    if (anim_fx* fx = effect_of(handle))
        return fx->get_draw_item_count();
    if (mesh_file* m = mesh_of(handle))
        return m->num_submeshes;
    if (qmesh_is_valid(handle) && handle->kind == QMESH_CHARACTER && character_ops.bone_count)
        return character_ops.bone_count(handle->base);
    return -1;
}

int qmesh_get_root_bone(const qmesh* handle)
{
    if (qmesh_is_valid(handle) && handle->kind == QMESH_CHARACTER && character_ops.root_bone)
        return character_ops.root_bone(handle->base);
    return -1;
}

int qmesh_find_subobject(const qmesh* handle, const char* name)
{
    if (!name)
        return -1;
    if (anim_fx* fx = effect_of(handle)) {
        int n = fx->get_draw_item_count();
        for (int i = 0; i < n; i++) {
            int kind, index, sub;
            const fx_element* e = item_element(fx, i, &kind, &index, &sub);
            if (e && str_compare_nocase(e->name, name) == 0)
                return i;
        }
        return -1;
    }
    if (mesh_file* m = mesh_of(handle)) {
        for (int i = 0; i < m->num_submeshes; i++) {
            if (str_compare_nocase(m->submeshes[i].name, name) == 0)
                return i;
        }
    }
    return -1;
}

const char* qmesh_get_subobject_name(const qmesh* handle, int i)
{
    int kind, index, sub;
    if (anim_fx* fx = effect_of(handle)) {
        const fx_element* e = item_element(fx, i, &kind, &index, &sub);
        return e ? e->name : "";
    }
    if (mesh_file* m = mesh_of(handle))
        return i >= 0 && i < m->num_submeshes ? m->submeshes[i].name : "";
    if (qmesh_is_valid(handle) && handle->kind == QMESH_CHARACTER && character_ops.name)
        return character_ops.name(handle->base);
    return "";
}

const char* qmesh_get_subobject_parent_name(const qmesh* handle, int i)
{
    int kind, index, sub;
    if (anim_fx* fx = effect_of(handle)) {
        const fx_element* e = item_element(fx, i, &kind, &index, &sub);
        return e ? e->parent_name : "";
    }
    return "Scene Root";
}

bool qmesh_get_subobject_save_parent(const qmesh* handle, int i)
{
    int kind, index, sub;
    anim_fx* fx = effect_of(handle);
    if (!item_element(fx, i, &kind, &index, &sub))
        return false;
    switch (kind) {
    case QMESH_ITEM_MESH: return fx->meshes[index].save_parent();
    case QMESH_ITEM_LIGHT: return (fx->lights[index].element_flags & 1) != 0;
    case QMESH_ITEM_DUMMY: return (fx->dummies[index].word & 0x8000) != 0;
    default: return (fx->emitters[index].warp_word & 0x80000000u) != 0;
    }
}

bool qmesh_get_prop_transform(qmesh* handle, vector* position, matrix* orientation, int i)
{
    if (anim_fx_instance* inst = effect_instance_of(handle))
        return item_pose(inst, i, position, orientation);
    if (mesh_file* m = mesh_of(handle))
        return m->get_dummy_transform(i, position, orientation);
    if (qmesh_is_valid(handle) && handle->kind == QMESH_CHARACTER && handle->instance &&
        character_ops.bone_transform)
        return character_ops.bone_transform(handle->instance, i, position, orientation);
    return false;
}

bool qmesh_get_prop_transform_world(qmesh* handle, vector* position, matrix* orientation, int i,
    const matrix* world_orientation, const vector* world_position)
{
    vector p;
    matrix o;
    if (!qmesh_get_prop_transform(handle, &p, &o, i))
        return false;
    *position = p.rotate_by_transpose(*world_orientation) + *world_position;
    *orientation = o * *world_orientation;
    return true;
}

int qmesh_get_num_cspheres(const qmesh* handle)
{
    mesh_file* m = qmesh_get_mesh_file(handle);
    return m && !effect_of(handle) ? m->num_spheres : 0;
}

int qmesh_find_csphere(const qmesh* handle, const char* name)
{
    mesh_file* m = qmesh_get_mesh_file(handle);
    return m && !effect_of(handle) ? m->find_csphere(name) : -1;
}

bool qmesh_get_csphere(const qmesh* handle, int i, vector* center, float* radius)
{
    mesh_file* m = qmesh_get_mesh_file(handle);
    if (!m || effect_of(handle) || i < 0 || i >= m->num_spheres)
        return false;
    *center = m->spheres[i].position;
    *radius = m->spheres[i].radius;
    return true;
}

bool qmesh_get_csphere_world(const qmesh* handle, int i, vector* center, float* radius,
    const matrix* world_orientation, const vector* world_position)
{
    vector c;
    if (!qmesh_get_csphere(handle, i, &c, radius))
        return false;
    *center = c.rotate_by_transpose(*world_orientation) + *world_position;
    return true;
}

bool qmesh_get_bounding_sphere(const qmesh* handle, int i, vector* center, float* radius)
{
    if (anim_fx* fx = effect_of(handle)) {
        anim_fx_instance* inst = effect_instance_of(handle);
        if (i == -1) {
            *center = zero_vector;
            float r = 0.0f;
            for (int k = 0; k < fx->num_meshes; k++) {
                float reach = fx->meshes[k].center.length() + fx->meshes[k].radius;
                if (reach > r)
                    r = reach;
            }
            *radius = fx->num_meshes > 0 ? r : 25.0f;
            return true;
        }
        int kind, index, sub;
        if (!item_element(fx, i, &kind, &index, &sub))
            return false;
        switch (kind) {
        case QMESH_ITEM_MESH:
            *center = inst ? inst->meshes[index].position : fx->meshes[index].center;
            *radius = fx->meshes[index].radius;
            return true;
        case QMESH_ITEM_PARTICLE:
            *center = inst ? inst->emitters[index].particles[sub].position : zero_vector;
            *radius = fx->emitters[index].num_frames > 0 ? fx->emitters[index].frames[0].size : 0.0f;
            return true;
        case QMESH_ITEM_LIGHT:
            *center = inst ? inst->lights[index].local_position : fx->lights[index].position;
            *radius = inst ? inst->lights[index].attenuation_end : fx->lights[index].attenuation_end;
            return true;
        case QMESH_ITEM_DUMMY:
            *center = inst ? inst->dummies[index].position : fx->dummies[index].position;
            *radius = 0.0f;
            return true;
        default: {
            const fx_particle_emitter& e = fx->emitters[index];
            if (e.num_frames <= 0)
                return false;
            const fx_particle_frame& f = e.frames[0];
            *center = f.position;
            *radius = e.shape == FX_SHAPE_RECTANGLE ? std::sqrt(f.width * f.width * 0.25f + f.height * f.height * 0.25f)
                                                    : f.width;
            return true;
        }
        }
    }
    if (mesh_file* m = mesh_of(handle)) {
        if (i == -1) {
            m->get_bounding_sphere(center, radius);
            return true;
        }
        if (i < 0 || i >= m->num_submeshes)
            return false;
        *center = m->submeshes[i].center;
        *radius = m->submeshes[i].radius;
        return true;
    }
    if (qmesh_is_valid(handle) && handle->kind == QMESH_CHARACTER && character_ops.bounding_sphere) {
        character_ops.bounding_sphere(handle->base, i, center, radius);
        return true;
    }
    return false;
}

bool qmesh_get_box(const qmesh* handle, int i, vector* min, vector* max)
{
    vector c;
    float r;
    if (!qmesh_get_bounding_sphere(handle, i, &c, &r))
        return false;
    *min = vector(-r, -r, -r);
    *max = vector(r, r, r);
    return true;
}

float qmesh_get_remaining_time(const qmesh* handle)
{
    anim_fx_instance* inst = effect_instance_of(handle);
    if (!inst || (inst->flags & FX_PLAY_FINISHED))
        return 0.0f;
    float left = (static_cast<float>(inst->fx->num_frames) - inst->frame) / FX_FRAMES_PER_SECOND;
    if (left > 0.0f)
        return left;
    return inst->live_particles() > 0 ? 0.0001f : 0.0f;
}

float qmesh_get_length(const qmesh* handle)
{
    anim_fx* fx = effect_of(handle);
    return fx ? static_cast<float>(fx->num_frames) / FX_FRAMES_PER_SECOND : 0.0f;
}

// Playing ----------------------------------------------------------------------------

bool qmesh_process(qmesh* handle, float elapsed, const vector* position, const matrix* orientation)
{
    if (anim_fx_instance* inst = effect_instance_of(handle))
        return inst->play(elapsed, position, orientation);
    if (qmesh_is_valid(handle) && handle->kind == QMESH_CHARACTER && handle->instance && character_ops.process) {
        character_ops.process(handle->instance, elapsed, position, orientation);
        return true;
    }
    return false;
}

void qmesh_play_looping(qmesh* handle, int motion, int value)
{
    if (anim_fx_instance* inst = effect_instance_of(handle)) {
        if (value)
            inst->start_looping();
        else
            inst->flags |= FX_PLAY_FINISHED;
    } else if (qmesh_is_valid(handle) && handle->kind == QMESH_CHARACTER && handle->instance && character_ops.play) {
        character_ops.play(handle->instance, motion, value, false, 0);
    }
}

void qmesh_play_once(qmesh* handle, int motion, int value, int keep_drawing)
{
    if (anim_fx_instance* inst = effect_instance_of(handle)) {
        if (value)
            inst->start_once((keep_drawing & 1) != 0);
        else
            inst->flags |= FX_PLAY_FINISHED;
    } else if (qmesh_is_valid(handle) && handle->kind == QMESH_CHARACTER && handle->instance && character_ops.play) {
        character_ops.play(handle->instance, motion, value, true, keep_drawing);
    }
}

void qmesh_stop(qmesh* handle)
{
    if (anim_fx_instance* inst = effect_instance_of(handle))
        inst->stop();
    else if (qmesh_is_valid(handle) && handle->kind == QMESH_CHARACTER && handle->instance && character_ops.stop)
        character_ops.stop(handle->instance, false);
}

void qmesh_stop_all(qmesh* handle)
{
    if (anim_fx_instance* inst = effect_instance_of(handle))
        inst->stop();
    else if (qmesh_is_valid(handle) && handle->kind == QMESH_CHARACTER && handle->instance && character_ops.stop)
        character_ops.stop(handle->instance, true);
}

void qmesh_preload_textures(qmesh* handle)
{
    if (anim_fx* fx = effect_of(handle))
        fx->preload_textures();
    else if (mesh_file* m = mesh_of(handle))
        m->preload_textures();
    else if (qmesh_is_valid(handle) && handle->kind == QMESH_CHARACTER && handle->instance &&
             character_ops.preload_textures)
        character_ops.preload_textures(handle->instance);
}

// Placing and hiding -----------------------------------------------------------------

void qmesh_attach_subobject(qmesh* handle, int i, qmesh* target, int prop_index)
{
    anim_fx_instance* inst = effect_instance_of(handle);
    int kind, index, sub;
    if (!inst || !item_element(inst->fx, i, &kind, &index, &sub) || prop_index < 0)
        return;
    uint32_t p = static_cast<uint32_t>(prop_index);
    switch (kind) {
    case QMESH_ITEM_MESH: {
        fx_mesh_instance& m = inst->meshes[index];
        m.attach_target = target;
        m.attach = (m.attach & ~FX_ATTACH_PROP_INDEX) | FX_ATTACH_PROP | (p & FX_ATTACH_PROP_INDEX);
        break;
    }
    case QMESH_ITEM_PARTICLE:
    case QMESH_ITEM_EMITTER: {
        fx_particle_emitter_instance& e = inst->emitters[index];
        e.attach_target = target;
        e.placement = (e.placement & ~FX_PLACE_PROP_INDEX) | FX_PLACE_PROP | (p & FX_PLACE_PROP_INDEX);
        break;
    }
    case QMESH_ITEM_LIGHT: {
        fx_light_instance& l = inst->lights[index];
        l.attach_target = target;
        l.placement = (l.placement & ~FX_LIGHT_PROP_INDEX) | FX_LIGHT_PROP | (p & FX_LIGHT_PROP_INDEX);
        break;
    }
    default: {
        fx_dummy_instance& d = inst->dummies[index];
        d.attach_target = target;
        d.placement = (d.placement & ~FX_DUMMY_PROP_INDEX) | FX_DUMMY_PROP | (p & FX_DUMMY_PROP_INDEX);
        break;
    }
    }
}

namespace {

// Applies the transform to item i and, when recursive, to the items whose parent
// name is its element's name. Element names may repeat, so a chain of parent names
// can come back to an item already placed: `done` keeps it from being placed again.
void set_transform(anim_fx_instance* inst, int i, const vector& position, const matrix& orientation, bool recursive,
    std::vector<bool>& done)
{
    anim_fx* fx = inst->fx;
    int kind, index, sub;
    const fx_element* e = item_element(fx, i, &kind, &index, &sub);
    if (!e || done[static_cast<size_t>(i)])
        return;
    done[static_cast<size_t>(i)] = true;
    vector before;
    switch (kind) {
    case QMESH_ITEM_MESH: {
        fx_mesh_instance& m = inst->meshes[index];
        m.own_translation = position;
        m.own_rotation = orientation;
        m.attach |= FX_ATTACH_OWN_TRANSFORM;
        return;  // no children are moved
    }
    case QMESH_ITEM_LIGHT: {
        fx_light_instance& l = inst->lights[index];
        before = l.local_position;
        l.local_position = position;
        l.placement |= FX_LIGHT_PLACED;
        break;
    }
    case QMESH_ITEM_DUMMY: {
        fx_dummy_instance& d = inst->dummies[index];
        before = d.position;
        d.position = position;
        d.rotation.set_from_matrix(orientation);
        d.placement |= FX_DUMMY_PLACED;
        break;
    }
    case QMESH_ITEM_EMITTER: {
        fx_particle_emitter_instance& em = inst->emitters[index];
        before = em.local_offset;
        em.local_offset = position;
        em.local_rotation.set_from_matrix(orientation);
        em.placement |= FX_PLACE_BY_CALLER;
        break;
    }
    default: return;  // a particle slot
    }
    if (!recursive)
        return;
    vector delta = position - before;
    int n = fx->get_draw_item_count();
    for (int k = 0; k < n; k++) {
        int ck, ci, cs;
        const fx_element* child = item_element(fx, k, &ck, &ci, &cs);
        if (k == i || !child || ck == QMESH_ITEM_PARTICLE || done[static_cast<size_t>(k)] ||
            std::strcmp(child->parent_name, e->name) != 0)
            continue;
        vector p;
        matrix o;
        if (!item_pose(inst, k, &p, &o))
            continue;
        set_transform(inst, k, ck == QMESH_ITEM_MESH ? delta : p + delta, o, true, done);
    }
}

} // namespace

void qmesh_set_subobject_transform(qmesh* handle, int i, const vector* position, const matrix* orientation,
    bool recursive)
{
    if (!position || !orientation)
        return;
    if (qmesh_is_valid(handle) && handle->kind == QMESH_CHARACTER) {
        if (handle->instance && character_ops.set_bone_transform)
            character_ops.set_bone_transform(handle->instance, i, position, orientation, recursive);
        return;
    }
    anim_fx_instance* inst = effect_instance_of(handle);
    if (!inst || i < 0 || i >= inst->fx->get_draw_item_count())
        return;
    std::vector<bool> done(static_cast<size_t>(inst->fx->get_draw_item_count()));
    set_transform(inst, i, *position, *orientation, recursive, done);
}

namespace {

void hide(anim_fx_instance* inst, int i, bool on, bool recursive, std::vector<bool>& done)
{
    anim_fx* fx = inst->fx;
    int kind, index, sub;
    const fx_element* e = item_element(fx, i, &kind, &index, &sub);
    if (!e || kind == QMESH_ITEM_PARTICLE || done[static_cast<size_t>(i)])
        return;
    done[static_cast<size_t>(i)] = true;
    switch (kind) {
    case QMESH_ITEM_MESH: {
        uint32_t& w = inst->meshes[index].attach;
        w = on ? w | FX_ATTACH_HIDDEN : w & ~FX_ATTACH_HIDDEN;
        break;
    }
    case QMESH_ITEM_LIGHT: {
        fx_light_instance& l = inst->lights[index];
        l.placement = on ? l.placement | FX_LIGHT_HIDDEN : l.placement & ~FX_LIGHT_HIDDEN;
        // a hidden light gives its slot back; showing it again takes none
        if (on && l.slot >= 0) {
            dynamic_light_free(l.slot);
            l.slot = -1;
        }
        break;
    }
    case QMESH_ITEM_DUMMY: {
        uint32_t& w = inst->dummies[index].placement;
        w = on ? w | FX_DUMMY_HIDDEN : w & ~FX_DUMMY_HIDDEN;
        break;
    }
    default: {
        uint32_t& w = inst->emitters[index].placement;
        w = on ? w | FX_PLACE_HIDDEN : w & ~FX_PLACE_HIDDEN;
        break;
    }
    }
    if (!recursive)
        return;
    int n = fx->get_draw_item_count();
    for (int k = 0; k < n; k++) {
        int ck, ci, cs;
        const fx_element* child = item_element(fx, k, &ck, &ci, &cs);
        if (k != i && child && ck != QMESH_ITEM_PARTICLE && std::strcmp(child->parent_name, e->name) == 0)
            hide(inst, k, on, true, done);
    }
}

} // namespace

void qmesh_hide_subobject(qmesh* handle, int i, bool on, bool recursive)
{
    anim_fx_instance* inst = effect_instance_of(handle);
    if (!inst || i < 0 || i >= inst->fx->get_draw_item_count())
        return;
    std::vector<bool> done(static_cast<size_t>(inst->fx->get_draw_item_count()));
    hide(inst, i, on, recursive, done);
}

// Materials --------------------------------------------------------------------------

void qmesh_copy_material(material* dst, const material& src)
{
    if (dst->flags & MATERIAL_OWNS_TRACKS) {
        delete[] dst->map_blend.samples;
        delete[] dst->self_illumination.samples;
        delete[] dst->opacity.samples;
    }
    dst->kind = src.kind;
    dst->flags = src.flags | MATERIAL_OWNS_TRACKS;
    dst->additive = src.additive;
    dst->color = src.color;
    dst->maps[0] = src.maps[0];
    dst->maps[1] = src.maps[1];
    dst->frame_rate = src.frame_rate;
    dst->highlight_strength = src.highlight_strength;
    dst->highlight_threshold = src.highlight_threshold;
    dst->reflection_strength = src.reflection_strength;
    std::memcpy(dst->reflection_name, src.reflection_name, sizeof(dst->reflection_name));
    dst->reflection_bitmap = src.reflection_bitmap;
    auto copy = [](material_track* to, const material_track& from) {
        to->count = from.count > 0 && from.samples ? from.count : 0;
        to->samples = to->count ? new float[static_cast<size_t>(to->count)] : nullptr;
        if (to->count)
            std::memcpy(to->samples, from.samples, sizeof(float) * static_cast<size_t>(to->count));
    };
    copy(&dst->map_blend, src.map_blend);
    copy(&dst->self_illumination, src.self_illumination);
    copy(&dst->opacity, src.opacity);
}

namespace {

// The handle's own material array that the override stands for.
material* own_materials(qmesh* h, int* count)
{
    *count = 0;
    if (anim_fx* fx = effect_of(h)) {
        *count = fx->num_materials;
        return fx->materials.get();
    }
    if (mesh_file* m = mesh_of(h)) {
        if (m->num_lod_lists > 1 || m->num_submeshes < 1)
            return nullptr;
        *count = m->submeshes[0].num_materials;
        return m->submeshes[0].materials;
    }
    return nullptr;
}

// Swaps the handle's materials with the override's (for one draw).
void swap_override(qmesh* h)
{
    if (!h->override_on || !h->override_materials)
        return;
    int count;
    material* own = own_materials(h, &count);
    if (!own || count != h->override_count)
        return;
    for (int i = 0; i < count; i++) {
        material& a = own[i];
        material& b = h->override_materials[i];
        material t;
        // a shallow swap of the records: the track arrays change owners with them
        std::memcpy(static_cast<void*>(&t), &a, sizeof(material));
        std::memcpy(static_cast<void*>(&a), &b, sizeof(material));
        std::memcpy(static_cast<void*>(&b), &t, sizeof(material));
        std::memset(static_cast<void*>(&t), 0, sizeof(material));
    }
}

} // namespace

material* qmesh_get_material_override(qmesh* handle, int* count)
{
    *count = 0;
    if (!qmesh_is_valid(handle))
        return nullptr;
    if (!handle->override_materials) {
        int n;
        material* own = own_materials(handle, &n);
        if (!own || n <= 0)
            return nullptr;
        handle->override_materials.reset(new material[static_cast<size_t>(n)]);
        for (int i = 0; i < n; i++)
            qmesh_copy_material(&handle->override_materials[i], own[i]);
        handle->override_count = n;
    }
    handle->override_on = 1;
    *count = handle->override_count;
    return handle->override_materials.get();
}

void qmesh_disable_material_override(qmesh* handle)
{
    if (qmesh_is_valid(handle))
        handle->override_on = 0;
}

// Drawing and tests ------------------------------------------------------------------

bool qmesh_character_lod_zero = false;

submesh* qmesh_choose_lod(mesh_file* mesh, int lod_list, int selector, float distance)
{
    if (!mesh || lod_list < 0 || lod_list >= mesh->num_lod_lists)
        return nullptr;
    const submesh_lod_list& list = mesh->lod_lists[lod_list];
    if (list.num_levels <= 0)
        return nullptr;
    if (selector == -2)
        return list.levels[list.num_levels - 1];
    if (selector >= 0 && selector <= 2)
        return selector < list.num_levels ? list.levels[selector] : nullptr;
    for (int k = 0; k < list.num_levels; k++) {
        if (list.distances[k] > distance)
            return list.levels[k];
    }
    return list.levels[0];
}

void qmesh_render(qmesh* handle, int i, const vector* position, const matrix* orientation,
    const qmesh_render_params* params)
{
    if (!qmesh_is_valid(handle))
        return;
    qmesh_render_params defaults;
    if (!params)
        params = &defaults;
    float distance = position ? gr_lod_distance(position) : 0.0f;
    swap_override(handle);
    if (mesh_file* m = mesh_of(handle)) {
        if (i == -1) {
            for (int pass = 0; pass < 2; pass++) {
                for (int k = 0; k < m->num_lod_lists; k++) {
                    submesh* s = qmesh_choose_lod(m, k, params->lod, distance);
                    if (!s)
                        continue;
                    bool additive = s->num_materials > 0 && s->materials[0].additive;
                    if (additive == (pass == 1))
                        gr_render_static_mesh(s, position, orientation, params);
                }
            }
        } else if (i >= 0 && i < m->num_submeshes) {
            gr_render_static_mesh(&m->submeshes[i], position, orientation, params);
        }
    } else if (handle->kind == QMESH_CHARACTER) {
        if (handle->instance && character_ops.render)
            character_ops.render(handle->instance, handle->base, position, orientation, params);
    } else if (anim_fx_instance* inst = effect_instance_of(handle)) {
        anim_fx* fx = inst->fx;
        if (i != -1) {
            inst->draw_item(i, position, orientation);
        } else {
            for (int k = 0; k < fx->num_lights; k++)
                inst->lights[k].update(inst->frame, position, orientation);
            if (str_compare_nocase(fx->name, "sub.qfx") == 0) {
                for (int k = 0; k < fx->num_meshes; k++)
                    inst->draw_item(k, position, orientation);
            } else {
                // Three passes: plain surfaces, then those with an alpha map, then the
                // additive ones. An element with both flags is drawn once, in the
                // additive pass, which comes last.
                for (int pass = 0; pass < 3; pass++) {
                    for (int k = 0; k < fx->num_meshes; k++) {
                        uint32_t f = fx->meshes[k].object_flags;
                        int want = (f & FX_OBJECT_ADDITIVE) ? 2 : (f & FX_OBJECT_ALPHA_MAP) ? 1 : 0;
                        if (want == pass)
                            inst->draw_item(k, position, orientation);
                    }
                }
            }
            int first = fx->num_meshes;
            for (int e = 0; e < fx->num_emitters; e++) {
                for (int s = 0; s < fx->emitters[e].capacity; s++)
                    inst->draw_item(first + s, position, orientation);
                first += fx->emitters[e].capacity;
            }
        }
    }
    swap_override(handle);
}

bool qmesh_collide(qmesh* handle, int i, const ray* r, float* distance, uint32_t* hit, bool reset)
{
    if (reset) {
        *distance = 1.0f;
        *hit = 0;
    }
    if (mesh_file* m = mesh_of(handle)) {
        if (!static_collide)
            return false;
        if (i == -1)
            return static_collide(m, -1, r, distance, hit);
        if (i < 0 || i >= m->num_submeshes)
            return false;
        for (int k = 0; k < m->num_lod_lists; k++) {
            if (m->lod_lists[k].num_levels > 0 && m->lod_lists[k].levels[0] == &m->submeshes[i])
                return static_collide(m, k, r, distance, hit);
        }
        return false;
    }
    if (qmesh_is_valid(handle) && handle->kind == QMESH_CHARACTER && handle->instance && character_ops.collide)
        return character_ops.collide(handle->instance, r, distance, hit);
    return false;
}

bool qmesh_get_vertex_box(qmesh* handle, vector* min, vector* max)
{
    bool any = false;
    auto add = [&](const vector& v) {
        if (!any)
            *min = *max = v;
        else
            box_add_point(min, max, v);
        any = true;
    };
    if (anim_fx_instance* inst = effect_instance_of(handle)) {
        for (int k = 0; k < inst->fx->num_meshes; k++) {
            for (int v = 0; v < inst->fx->meshes[k].num_vertices; v++)
                add(inst->meshes[k].vertices[v]);
        }
    } else if (mesh_file* m = mesh_of(handle)) {
        for (uint32_t v = 0; v < m->pool_vertices; v++)
            add(m->vertices[v]);
    } else if (qmesh_is_valid(handle) && handle->kind == QMESH_CHARACTER && handle->instance &&
               character_ops.vertex_box) {
        return character_ops.vertex_box(handle->instance, min, max);
    }
    return any;
}
