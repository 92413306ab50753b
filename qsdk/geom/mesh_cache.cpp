// The mesh cache: every loaded mesh file, in load order, so that a file is read once.
#include "qsdk/geom/mesh.h"

#include "qsdk/os/os.h"
#include "qsdk/parse/text.h"
#include "qsdk/qfile/qfile.h"

#include <cstring>
#include <memory>

namespace {

mesh_file* mesh_cache[MESH_MAX_FILES];
int mesh_cache_used = 0;

int find_cached(const char* name)
{
    for (int i = 0; i < mesh_cache_used; i++) {
        if (str_compare_nocase(mesh_cache[i]->name, name) == 0)
            return i;
    }
    return -1;
}

void remove_at(int index)
{
    delete mesh_cache[index];
    for (int i = index; i + 1 < mesh_cache_used; i++)
        mesh_cache[i] = mesh_cache[i + 1];
    mesh_cache_used--;
    mesh_cache[mesh_cache_used] = nullptr;
}

} // namespace

mesh_file* mesh_load(const char* name)
{
    // A longer name would not fit the file's name field, and a cut one could name
    // another file: refused.
    if (!name || std::strlen(name) >= static_cast<size_t>(MESH_FILE_NAME_SIZE))
        return nullptr;
    int index = find_cached(name);
    if (index >= 0)
        return mesh_cache[index];
    if (mesh_cache_used >= MESH_MAX_FILES)
        return nullptr;
    auto mesh = std::make_unique<mesh_file>();
    load_hook_begin();
    int result = mesh->read(name);
    load_hook_end();
    if (result != 0)
        return nullptr;
    mesh_cache[mesh_cache_used++] = mesh.get();
    return mesh.release();
}

void mesh_free_all()
{
    while (mesh_cache_used > 0)
        remove_at(mesh_cache_used - 1);
}

void mesh_free(mesh_file* mesh)
{
    for (int i = 0; i < mesh_cache_used; i++) {
        if (mesh_cache[i] == mesh) {
            remove_at(i);
            return;
        }
    }
}

bool mesh_is_loaded(const char* name)
{
    return name && find_cached(name) >= 0;
}

void mesh_keep_all()
{
    for (int i = 0; i < mesh_cache_used; i++)
        mesh_cache[i]->flags |= MESH_FILE_KEEP;
}

void mesh_keep(mesh_file* mesh)
{
    if (mesh)
        mesh->flags |= MESH_FILE_KEEP;
}

void mesh_free_unkept()
{
    int kept = 0;
    for (int i = 0; i < mesh_cache_used; i++) {
        if (mesh_cache[i]->flags & MESH_FILE_KEEP)
            mesh_cache[kept++] = mesh_cache[i];
        else
            delete mesh_cache[i];
    }
    for (int i = kept; i < mesh_cache_used; i++)
        mesh_cache[i] = nullptr;
    mesh_cache_used = kept;
}

int mesh_cache_count()
{
    return mesh_cache_used;
}

int mesh_get_file_kind(const char* name)
{
    if (!name)
        return MESH_KIND_NONE;
    file_object file;
    if (file.open(name, FILE_MODE_READ, FILE_ALL_PATHS) != 0)
        return MESH_KIND_NONE;
    uint32_t magic = file.read_u32(0, 0);
    file.close();
    if (magic == MESH_ID_TH3D)
        return MESH_KIND_STATIC;
    if (magic == MESH_ID_THCM)
        return MESH_KIND_CHARACTER;
    return MESH_KIND_NONE;
}
