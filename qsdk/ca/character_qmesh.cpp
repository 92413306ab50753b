// The character side of the mesh handles: the operations table that
// character_system_start installs in qsdk/geom (qmesh_set_character_ops), each entry a
// thin call into the character API. Handles pass the base character and the instance
// as untyped pointers; every entry takes them back as what the load and
// create_instance entries made.
#include "qsdk/ca/character.h"

#include "qsdk/geom/qmesh.h"
#include "qsdk/math/box.h"
#include "qsdk/gr/gr_3d.h"
#include "qsdk/parse/text.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

base_character* base_of(void* p)
{
    return static_cast<base_character*>(p);
}

character_instance* instance_of(void* p)
{
    return static_cast<character_instance*>(p);
}

// Handles name characters by file name ("guard.qcm") or by the character's name
// ("guard"); the table keeps the name without ".qcm".
std::string character_name(const char* name)
{
    std::string s = name ? name : "";
    if (s.size() > 4 && str_compare_nocase(s.c_str() + s.size() - 4, ".qcm") == 0)
        s.resize(s.size() - 4);
    return s;
}

// A load that fails answers null (the handle goes back) instead of stopping the
// program as character_load does. Character files are found under every path.
void* op_load(const char* name, int)
{
    std::string n = character_name(name);
    if (n.empty())
        return nullptr;
    base_character* c = character_find(n.c_str());
    if (c && (c->flags & CHARACTER_IN_USE))
        return c;
    return character_alloc(n.c_str());
}

void* op_create_instance(void* base)
{
    return new character_instance(base_of(base));
}

void op_free_instance(void* instance)
{
    delete instance_of(instance);
}

void op_free_base(void* base)
{
    character_free(base_of(base));
}

void op_free_all(bool motions_too)
{
    character_free_all();
    if (motions_too)
        motion_free_all_data();
}

void op_keep_all()
{
    character_keep_all();
}

void op_keep(void* base)
{
    character_keep(base_of(base));
}

void op_purge()
{
    character_free_unkept();
}

bool op_is_loaded(const char* name)
{
    return character_is_loaded(character_name(name).c_str());
}

mesh_file* op_first_lod_mesh(void* base)
{
    base_character* c = base_of(base);
    return c->num_lod_meshes > 0 ? c->lod_meshes[0].file.get() : nullptr;
}

int op_lod_count(void* base)
{
    return base_of(base)->num_lod_meshes;
}

int op_bone_count(void* base)
{
    return base_of(base)->num_bones;
}

int op_root_bone(void* base)
{
    return base_of(base)->root_bone;
}

const char* op_name(void* base)
{
    return base_of(base)->name;
}

// Bones, then attach points; false for an index that names neither.
bool op_bone_transform(void* instance, int bone, vector* position, matrix* orientation)
{
    character_instance* inst = instance_of(instance);
    if (bone < 0 || bone >= inst->base->num_bones + inst->base->num_attach_points)
        return false;
    matrix43 m = inst->get_bone_transform(bone);
    *position = m.position;
    *orientation = m.orient;
    return true;
}

void op_process(void* instance, float elapsed, const vector*, const matrix*)
{
    instance_of(instance)->update(elapsed);
}

// Looping gives the motion full weight (value 0 takes it away), which plays cycles
// and actions alike; once plays it from its start, held at its end when bit 0 of
// keep_drawing is set. Value 0 stops it.
void op_play(void* instance, int motion_index, int value, bool once, int keep_drawing)
{
    character_instance* inst = instance_of(instance);
    if (motion_index < 0 || motion_index >= inst->base->num_motions)
        return;
    if (!value)
        inst->stop_motion(motion_index);
    else if (once)
        inst->play_motion(motion_index, 1.0f, (keep_drawing & 1) != 0);
    else
        inst->set_motion_weight(motion_index, 1.0f);
}

// Stop ends the actions; stop-all the cycles too.
void op_stop(void* instance, bool all)
{
    character_instance* inst = instance_of(instance);
    inst->stop_actions();
    if (all)
        inst->stop_cycles();
}

// Turns the bone (an attach point stands for its parent) to the orientation; with
// recursive its parents up to the root follow at full blend. The position is not
// applied: bones only rotate.
void op_set_bone_transform(void* instance, int bone, const vector*, const matrix* orientation, bool recursive)
{
    character_instance* inst = instance_of(instance);
    const base_character* c = inst->base;
    if (!orientation || bone < 0 || bone >= c->num_bones + c->num_attach_points)
        return;
    int b = bone < c->num_bones ? bone : c->attach_points[bone - c->num_bones].parent;
    if (b < 0)
        return;
    int depth = 0;
    if (recursive) {
        // the parents are a tree (checked at load), so this walk ends at the root
        for (int p = c->bones[b].parent; p >= 0; p = c->bones[p].parent)
            depth++;
    }
    inst->set_bone_override(bone, *orientation, depth, 1.0f);
}

// The ray in the character's frame against its last (coarsest) level in the current
// pose. `distance` is the nearest hit so far as a fraction of the ray; a nearer hit
// lowers it and sets `hit` to 1.
// A segment test in the object's own frame (no radius).
mesh_ray_query local_segment(const ray& r)
{
    mesh_ray_query q{};
    q.position = zero_vector;
    q.orientation = identity_matrix;
    q.start = r.origin;
    q.delta = r.direction;
    q.radius = 0.0f;
    q.flags = MESH_RAY_LOCAL;
    return q;
}

bool op_collide(void* instance, const ray* r, float* distance, uint32_t* hit)
{
    character_instance* inst = instance_of(instance);
    base_character* c = inst->base;
    if (!r || c->num_lod_meshes < 1)
        return false;
    mesh_ray_query q = local_segment(*r);
    mesh_ray_hit h{};
    h.fraction = *distance;
    if (!c->lod_meshes[c->num_lod_meshes - 1].ray_test(inst, &q, &h, false))
        return false;
    *distance = h.fraction;
    *hit = 1;
    return true;
}

// The box of the skinned vertices of every level; false when no level has any.
bool op_vertex_box(void* instance, vector* min, vector* max)
{
    character_instance* inst = instance_of(instance);
    base_character* c = inst->base;
    std::vector<vector> skinned;
    bool any = false;
    for (int l = 0; l < c->num_lod_meshes; l++) {
        const character_mesh& m = c->lod_meshes[l];
        if (!m.sub || m.sub->num_vertices <= 0)
            continue;
        skinned.assign(static_cast<size_t>(m.sub->num_vertices), zero_vector);
        inst->skin_mesh(skinned.data(), &m);
        for (const vector& v : skinned) {
            if (!any)
                *min = *max = v;
            else
                box_add_point(min, max, v);
            any = true;
        }
    }
    return any;
}

// The first level's bounding sphere whatever the index (a character's sub-objects are
// bones, which have none of their own); the origin and 0 before it is loaded.
void op_bounding_sphere(void* base, int, vector* center, float* radius)
{
    base_character* c = base_of(base);
    if (c->num_lod_meshes > 0 && c->lod_meshes[0].file) {
        c->lod_meshes[0].file->get_bounding_sphere(center, radius);
    } else {
        *center = zero_vector;
        *radius = 0.0f;
    }
}

void op_preload_textures(void* instance)
{
    instance_of(instance)->preload_textures();
}

// The level by the selector, or level 0 while the host's level-zero switch is set.
void op_render(void* instance, void* base, const vector* position, const matrix* orientation,
    const qmesh_render_params* params)
{
    int selector = qmesh_character_lod_zero ? 0 : params ? params->lod : -1;
    float distance = position ? gr_lod_distance(position) : 0.0f;
    int level = qmesh_choose_character_lod(base_of(base), selector, distance);
    if (level < 0)
        return;
    gr_render_character_mesh(instance, level, position, orientation, params);
}

int op_material_count(void* base)
{
    base_character* c = base_of(base);
    int n = 0;
    for (int l = 0; l < c->num_lod_meshes; l++)
        n += c->lod_meshes[l].sub ? c->lod_meshes[l].sub->num_materials : 0;
    return n;
}

// Material i counted over the levels in order; null past the last.
material* op_materials(void* base, int i)
{
    base_character* c = base_of(base);
    if (i < 0)
        return nullptr;
    for (int l = 0; l < c->num_lod_meshes; l++) {
        submesh* s = c->lod_meshes[l].sub;
        int n = s ? s->num_materials : 0;
        if (i < n)
            return &s->materials[i];
        i -= n;
    }
    return nullptr;
}

// A static mesh in its own frame, segment tests (no radius).
bool static_collide(const mesh_file* mesh, int list, const ray* r, float* distance, uint32_t* hit)
{
    if (!r)
        return false;
    mesh_ray_query q = local_segment(*r);
    mesh_ray_hit h{};
    h.fraction = *distance;
    bool any = list == -1 ? mesh_file_ray_test(mesh, &q, &h, false)
                          : mesh_file_ray_test_lod_list(mesh, list, &q, &h, false);
    if (!any)
        return false;
    *distance = h.fraction;
    *hit = 1;
    return true;
}

} // namespace

void character_install_qmesh_ops()
{
    qmesh_character_ops ops;
    ops.load = op_load;
    ops.create_instance = op_create_instance;
    ops.free_instance = op_free_instance;
    ops.free_base = op_free_base;
    ops.free_all = op_free_all;
    ops.keep_all = op_keep_all;
    ops.keep = op_keep;
    ops.purge = op_purge;
    ops.is_loaded = op_is_loaded;
    ops.first_lod_mesh = op_first_lod_mesh;
    ops.lod_count = op_lod_count;
    ops.bone_count = op_bone_count;
    ops.root_bone = op_root_bone;
    ops.name = op_name;
    ops.bone_transform = op_bone_transform;
    ops.process = op_process;
    ops.play = op_play;
    ops.stop = op_stop;
    ops.set_bone_transform = op_set_bone_transform;
    ops.collide = op_collide;
    ops.vertex_box = op_vertex_box;
    ops.bounding_sphere = op_bounding_sphere;
    ops.preload_textures = op_preload_textures;
    ops.render = op_render;
    ops.material_count = op_material_count;
    ops.materials = op_materials;
    qmesh_set_character_ops(&ops);
    qmesh_set_static_collide(static_collide);
}

int qmesh_choose_character_lod(const base_character* character, int selector, float distance)
{
    if (!character)
        return -1;
    int n = character->num_lod_meshes;
    if (n < 1)
        return -1;
    if (selector == -2)
        return n - 1;
    if (selector >= 0 && selector <= 2)
        return selector < n ? selector : -1;
    if (n < 2)
        return 0;
    for (int level = 0; level < n; level++) {
        const mesh_file* m = character->lod_meshes[level].file.get();
        float switch_distance =
            m && m->num_lod_lists > 0 && m->lod_lists[0].num_levels > 0 ? m->lod_lists[0].distances[0] : MESH_LAST_DISTANCE;
        if (switch_distance > distance)
            return level;
    }
    return 0;
}
