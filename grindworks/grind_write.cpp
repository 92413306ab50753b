// The converted mesh writer: the ".q3m" file of a static mesh, built whole in
// memory (sections framed with their lengths, counts patched at the end) and then
// written under a temporary name that becomes the real one only when complete.
#include "grindworks/grind_mesh.h"
#include "grindworks/grind_sections.h"

#include "grindworks/grindworks.h"
#include "platform/win32/win32_path.h"
#include "qsdk/geom/mesh.h"
#include "qsdk/geom/mesh_bytes.h"
#include "qsdk/qfile/qfile.h"

#include <cerrno>
#include <cstring>

namespace {

bool grind_write_submesh(grind_file_writer* w, const submesh_lod_list& list, const lod_mesh* lod)
{
    const submesh* s = list.levels[0];
    grind_begin_section(w, MESH_ID_SUBM);
    w->out.name(s->name, MESH_NAME_SIZE);
    w->out.name(s->parent_name, MESH_NAME_SIZE);
    if (lod_mesh_write(lod, &w->out) != 0)
        return false;
    w->out.u32(static_cast<uint32_t>(s->num_materials));
    for (int i = 0; i < s->num_materials; i++) {
        mesh_material_write(&w->out, s->materials[i]);
        w->counts[MESH_COUNT_MATERIALS]++;
    }
    w->out.u32(1);
    w->out.name(s->name, MESH_NAME_SIZE);
    w->out.u32(0);
    grind_end_section(w);
    w->counts[MESH_COUNT_SUBMESHES]++;
    return true;
}

} // namespace

void grind_write_csphere(grind_file_writer* w, const mesh_csphere& sphere)
{
    grind_begin_section(w, MESH_ID_CSPH);
    w->out.name(sphere.name, MESH_NAME_SIZE);
    w->out.i32(sphere.parent);
    w->out.vec(sphere.position);
    w->out.f32(sphere.radius);
    grind_end_section(w);
    w->counts[MESH_COUNT_SPHERES]++;
}

bool grind_get_output_path(char* out, const char* name, int path_id)
{
    return file_make_full_path(path_id, name, out) != nullptr;
}

bool grind_write_mesh_file(std::vector<uint8_t>* bytes, const mesh_file* mesh, lod_mesh* const* lod_meshes,
                           uint32_t magic)
{
    grind_file_writer w;
    // The blocks' data make up nearly all of the file: room for them up front spares
    // the buffer its growing copies.
    size_t estimate = 4096;
    for (int i = 0; i < mesh->num_lod_lists; i++) {
        for (int j = 0; lod_meshes[i] && j < lod_meshes[i]->num_levels; j++)
            estimate += lod_meshes[i]->levels[j]->data_size + 1024;
    }
    w.out.data().reserve(estimate);
    w.start(magic);
    for (int i = 0; i < mesh->num_lod_lists; i++) {
        if (!grind_write_submesh(&w, mesh->lod_lists[i], lod_meshes[i]))
            return false;
    }
    for (int i = 0; i < mesh->num_spheres; i++)
        grind_write_csphere(&w, mesh->spheres[i]);
    w.finish(bytes);  // vertices, faces, normals, levels of detail and dummies stay 0
    return true;
}

int grind_write_q3m(const char* name, const mesh_file* mesh, lod_mesh* const* lod_meshes, int path_id)
{
    char path[FILE_PATH_SIZE];
    if (!grind_get_output_path(path, name, path_id)) {
        grind_log_printf("Error trying to get proper output directory!\n");
        return 0;
    }
    std::vector<uint8_t> bytes;
    if (!grind_write_mesh_file(&bytes, mesh, lod_meshes, MESH_ID_TH3D))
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
