// The character road of model mode: a ".qcm" character (with its "_b", "_c" level
// files) becomes one ".q3c": a single LOD render block over the levels with the bone
// weights inside the render chunks, the levels' switch distances from the entity
// table, the collision spheres of the first level and the skeleton.
#include "grindworks/grind_mesh.h"
#include "grindworks/grind_sections.h"

#include "grindworks/grindworks.h"
#include "platform/win32/win32_path.h"
#include "qsdk/ca/character.h"
#include "qsdk/geom/mesh.h"
#include "qsdk/geom/mesh_bytes.h"
#include "qsdk/qfile/qfile.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The render block holds three levels; a material byte names a material of the
// written SUBM, which carries every level's materials.
constexpr int MAX_MATERIAL_RECORDS = 256;

// Switch distances of levels 1 and 2 of a character without an entity-table entry:
// 3j + 3.
float default_distance(int level)
{
    return static_cast<float>(3 * level + 3);
}

void write_material(grind_file_writer* w, const material& m)
{
    mesh_material_write(&w->out, m);
    w->counts[MESH_COUNT_MATERIALS]++;
}

// One bone record: name, the rotation of its base transform as a quaternion, its
// position and its parent index.
void grind_write_bone(grind_file_writer* w, const character_bone& b)
{
    quaternion q;
    q.set_from_matrix(b.base.orient);
    w->out.name(b.name, MESH_NAME_SIZE);
    w->out.quat(q);
    w->out.vec(b.base.position);
    w->out.i32(b.parent);
}

// The whole ".q3c" in memory; false when the block cannot be written.
bool build_q3c(std::vector<uint8_t>* bytes, const base_character* c, const lod_mesh* lod, int levels)
{
    const character_mesh& first = c->lod_meshes[0];
    const submesh* s = first.sub;
    grind_file_writer w;
    w.start(MESH_ID_THCM);

    grind_begin_section(&w, MESH_ID_SUBM);
    w.out.name(s->name, MESH_NAME_SIZE);
    w.out.name(s->parent_name, MESH_NAME_SIZE);
    if (lod_mesh_write(lod, &w.out) != 0)
        return false;
    uint32_t records = 0;
    for (int i = 0; i < levels; i++)
        records += static_cast<uint32_t>(c->lod_meshes[i].sub->num_materials);
    w.out.u32(records);
    for (int i = 0; i < levels; i++) {
        const submesh* level = c->lod_meshes[i].sub;
        for (int m = 0; m < level->num_materials; m++)
            write_material(&w, level->materials[m]);
    }
    w.out.u32(1);
    w.out.name(s->name, MESH_NAME_SIZE);
    w.out.u32(0);
    grind_end_section(&w);
    w.counts[MESH_COUNT_SUBMESHES]++;

    const mesh_file* mesh = first.file.get();
    for (int i = 0; i < mesh->num_spheres; i++)
        grind_write_csphere(&w, mesh->spheres[i]);

    grind_begin_section(&w, MESH_ID_BONE);
    w.out.u32(static_cast<uint32_t>(c->num_bones));
    for (int i = 0; i < c->num_bones; i++)
        grind_write_bone(&w, c->bones[i]);
    grind_end_section(&w);

    w.finish(bytes);  // vertices, faces, normals, levels of detail and dummies stay 0
    return true;
}

void free_block(lod_mesh* lod)
{
    lod_mesh_free(lod);
}

void release_character(base_character* c)
{
    grind_set_source_weights(nullptr, 0);
    if (c)
        character_free(c);
    grind_release_model();
}

} // namespace

int grind_write_q3c(const char* name, const base_character* character, const lod_mesh* lod, int path_id)
{
    char path[FILE_PATH_SIZE];
    if (!grind_get_output_path(path, name, path_id)) {
        grind_log_printf("Error trying to get proper output directory!\n");
        return 0;
    }
    std::vector<uint8_t> bytes;
    if (!build_q3c(&bytes, character, lod, lod->num_levels))
        return 0;
    win32_output_file out;
    if (!out.open(path)) {
        grind_log_printf("Error creating output file (%s): %s\n", path, out.reason());
        return 0;
    }
    if (!out.write(bytes.data(), bytes.size()) || !out.commit()) {
        grind_log_printf("Error writing output file (%s): %s\n", path, out.reason());
        return 0;
    }
    return 1;
}

namespace {

// The loader takes the further level files ("_b" to "_d") up to the first that is not
// there. One that is there but cannot be read (a folder, a pipe, a link that names no
// file) would end the levels early without a word: it is refused, naming it.
bool levels_are_files(const char* name)
{
    file_object source;
    if (!source.find(name, FILE_ALL_PATHS) || source.get_package_entry())
        return true;
    std::string path = source.get_path();
    std::string stem = path.substr(0, path.size() - std::strlen(file_get_extension(path.c_str())));
    for (char level = 'b'; level <= 'd'; level++) {
        std::string file = stem + "_" + level + ".qcm";
        win32_file_status status;
        const char* problem = win32_input_problem(file.c_str());
        if (problem) {
            std::string bare = file.substr(file.find_last_of("\\/") + 1);
            grind_log_printf("Error loading q3d file: level of detail %s is %s\n", bare.c_str(), problem);
            return false;
        }
        if (win32_stat(file.c_str(), &status) != 0)
            break;
    }
    return true;
}

} // namespace

int grind_convert_character(const char* name, const char* output_name)
{
    char character_name[GRIND_NAME_SIZE];
    std::snprintf(character_name, sizeof(character_name), "%s", name);
    if (char* dot = std::strrchr(character_name, '.'))
        *dot = 0;
    if (!levels_are_files(name))
        return GRIND_MODEL_STOPPED;
    // A character that does not load stops the run in the loader's error box.
    base_character* c = character_load(character_name, false);
    // The model's mesh file is the first level's: its name and its dummies (the prop
    // records) serve every level of the block.
    grind_set_model_mesh(c->lod_meshes[0].file.get());

    file_object source;
    if (!source.find(name, FILE_ALL_PATHS)) {
        grind_log_printf("Could not find source file!\n");
        release_character(c);
        return GRIND_MODEL_STOPPED;
    }
    int path_id = source.get_path_id();
    if (!grind_check_output_writable(output_name, path_id)) {
        release_character(c);
        return GRIND_MODEL_STOPPED;
    }

    int levels = c->num_lod_meshes;
    if (levels > LOD_MAX_LEVELS) {
        grind_log_printf("Level of detail %s_d.qcm does not fit the three levels of a render block and is left out.\n",
                         character_name);
        levels = LOD_MAX_LEVELS;
    }
    int materials = 0;
    for (int i = 0; i < levels; i++)
        materials += c->lod_meshes[i].sub->num_materials;
    if (materials > MAX_MATERIAL_RECORDS) {
        grind_log_printf("Character (%s) has %d materials over its levels of detail; at most %d can be named.\n",
                         character_name, materials, MAX_MATERIAL_RECORDS);
        release_character(c);
        return GRIND_MODEL_STOPPED;
    }

    const grind_entity* entity = grind_find_entity(name);
    auto* lod = new lod_mesh;
    int material_offset = 0;
    for (int i = 0; i < levels; i++) {
        const character_mesh& mesh = c->lod_meshes[i];
        std::vector<uint8_t> weights(8 * static_cast<size_t>(mesh.num_weights));
        for (int v = 0; v < mesh.num_weights; v++) {
            std::memcpy(&weights[8 * static_cast<size_t>(v)], mesh.weights[v].weights, 4);
            std::memcpy(&weights[8 * static_cast<size_t>(v) + 4], mesh.weights[v].bones, 4);
        }
        grind_set_source_weights(weights.data(), mesh.num_weights);
        lod_level* level = grind_chunk_submesh(mesh.sub, GRIND_FACE_LIMIT, false, true, false);
        grind_set_source_weights(nullptr, 0);
        if (!level) {
            free_block(lod);
            release_character(c);
            return GRIND_MODEL_STOPPED;
        }
        // the written SUBM carries the levels' materials one after the other
        for (int t = 0; t < level->num_textures; t++)
            level->material_bytes[t] = static_cast<uint8_t>(level->material_bytes[t] + material_offset);
        material_offset += mesh.sub->num_materials;
        lod->levels[i] = level;
        lod->num_levels = i + 1;
        if (i == 0)
            lod->distances[i] = 0.0f;
        else if (entity)
            lod->distances[i] = i - 1 < entity->num_distances ? entity->distances[i - 1] : 0.0f;
        else
            lod->distances[i] = default_distance(i);
    }
    const submesh* base = c->lod_meshes[0].sub;
    lod->center = base->center;
    lod->radius = base->radius;
    lod->box_min = base->box_min;
    lod->box_max = base->box_max;

    int written = grind_write_q3c(output_name, c, lod, path_id);
    if (!written)
        grind_log_printf("**************************\nTHERE WERE ERRORS CONVERTING (%s)\n**************************\n",
                         output_name);
    free_block(lod);
    release_character(c);
    return written ? GRIND_MODEL_WRITTEN : GRIND_MODEL_WRITE_FAILED;
}
