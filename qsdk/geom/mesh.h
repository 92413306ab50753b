// Mesh files: the chunked container of static meshes (".q3d", read here), character
// meshes (".qcm") and their converted forms (".q3m", ".q3c"). mesh_file loads a
// static mesh file with its submeshes, materials, dummies, collision spheres and
// level-of-detail lists, links each top-level submesh with its levels, and keeps
// every loaded file in a cache of up to 500 files so that a file is read once.
#pragma once

#include "qsdk/geom/material.h"
#include "qsdk/geom/mesh_format.h"
#include "qsdk/math/matrix.h"
#include "qsdk/math/quaternion.h"
#include "qsdk/math/vector.h"

#include <cstddef>
#include <cstdint>

class byte_writer;
class mesh_byte_reader;

constexpr int MESH_MAX_LODS = 3;         // levels of one list, the submesh's own included
constexpr int MESH_MAX_LOD_ENTRIES = 2;  // level-of-detail entries of one SUBM
constexpr float MESH_LAST_DISTANCE = 3.4028235e38f;  // FLT_MAX: the distance after the last level
constexpr int MESH_MAX_FILES = 500;
constexpr int MESH_FILE_NAME_SIZE = 68;  // 67 characters and the zero

// The most records of `record_size` bytes that `remaining` bytes of a file can hold:
// a header count above it can never be filled, so no pool is made larger.
inline uint32_t mesh_pool_capacity(uint32_t count, size_t remaining, size_t record_size)
{
    size_t most = remaining / record_size;
    return count < most ? count : static_cast<uint32_t>(most);
}

// A pool of `count` records (null for none); the caller frees it with delete[].
template <typename T>
T* mesh_new_pool(uint32_t count)
{
    return count > 0 ? new T[count] : nullptr;
}

// Writes one material record of a mesh file's SUBM section (the form read back by
// the loader): texture name, self-illumination, highlight strength and threshold,
// reflection strength and name, flags.
void mesh_material_write(byte_writer* out, const material& m);

// mesh_get_file_kind results.
constexpr int MESH_KIND_NONE = 0;
constexpr int MESH_KIND_STATIC = 1;
constexpr int MESH_KIND_CHARACTER = 2;

// Three vertex, three normal and one material index, all within the face's submesh
// (checked when the file is read), and a (u, v) pair per corner.
struct mesh_face {
    uint32_t vertex[3];
    uint32_t normal[3];
    float u[3], v[3];
    uint32_t material;

    // Shifts the three u by one whole number and the three v by another, so that the
    // face keeps its texture position but lies near the unit square.
    void normalize_uvs();
};

// Where the submeshes read so far have got to in the file-wide pools.
struct mesh_pool_cursors {
    vector* vertices = nullptr;
    vector* normals = nullptr;
    int32_t* normal_vertices = nullptr;  // character files only
    mesh_face* faces = nullptr;
    material* materials = nullptr;
    // What is left of each pool.
    uint32_t vertices_left = 0, normals_left = 0, faces_left = 0, materials_left = 0;
};

struct submesh {
    vector center;
    float radius;
    vector box_min, box_max;
    char name[MESH_NAME_SIZE];
    char parent_name[MESH_NAME_SIZE];
    int num_materials = 0;
    material* materials = nullptr;
    int num_vertices = 0;
    vector* vertices = nullptr;
    int num_normals = 0;
    vector* normals = nullptr;
    int32_t* normal_vertices = nullptr;  // none for static files
    int num_faces = 0;
    mesh_face* faces = nullptr;

    // Reads one exchange-form SUBM body up to its level-of-detail list into the pools
    // at the cursors. False on malformed data (an index out of range, more than the
    // pools hold, a name without its zero, a short read). An empty texture name stops
    // the program with the fatal error box.
    bool read(mesh_byte_reader& in, mesh_pool_cursors* cursors);

    vector get_center() const { return center; }
    float get_radius() const { return radius; }
    vector get_box_min() const { return box_min; }
    vector get_box_max() const { return box_max; }
};

// A top-level submesh with its levels of detail.
struct submesh_lod_list {
    int num_levels = 0;  // 1 to 3 while in use; 0 for an empty slot
    submesh* levels[MESH_MAX_LODS] = {};  // null for a level whose name matched nothing
    // distances[i]: beyond it level i + 1 is used; after the last level MESH_LAST_DISTANCE.
    float distances[MESH_MAX_LODS] = {};
    char names[MESH_MAX_LODS][MESH_NAME_SIZE] = {};

    // Reads the submesh as level 0 and then the level-of-detail entries. False on
    // malformed data (also more than 2 entries).
    bool read(mesh_byte_reader& in, mesh_pool_cursors* cursors, submesh* sub);
};

struct mesh_dummy {
    char name[MESH_NAME_SIZE] = {};
    int32_t parent = 0;
    quaternion orient;  // identity by default
    vector position{ 0.0f, 0.0f, 0.0f };

    bool read(mesh_byte_reader& in);
};

struct mesh_csphere {
    char name[MESH_NAME_SIZE] = {};
    int32_t parent = 0;
    vector position{ 0.0f, 0.0f, 0.0f };
    float radius = 0.0f;

    bool read(mesh_byte_reader& in);
};

// Result codes of mesh_file::read besides 0 and the file system's negative codes.
constexpr int MESH_ERROR_OPEN = -1;       // cannot be opened, or not a TH3D file
constexpr int MESH_ERROR_MALFORMED = -2;  // counts, indices or names do not hold

constexpr uint32_t MESH_FILE_KEEP = 1;

class mesh_file {
public:
    mesh_file() = default;
    ~mesh_file();
    mesh_file(const mesh_file&) = delete;
    mesh_file& operator=(const mesh_file&) = delete;

    // Opens the name under every path and reads it: 0, MESH_ERROR_OPEN, or a
    // negative code for malformed data or a failed read.
    int read(const char* name);
    // The same over the file's bytes (the name is only stored).
    int read_bytes(const char* name, const uint8_t* data, size_t size);

    // Index of the top-level list whose level-0 name equals the text (case
    // matters); -1 when none or for null.
    int find_lod_list(const char* name) const;
    int get_lod_list_count() const { return num_lod_lists; }
    // Index of the first dummy or sphere whose name begins with the text (case
    // matters); -1 when none or for null.
    int find_dummy(const char* prefix) const;
    int find_csphere(const char* prefix) const;
    // The dummies and the collision spheres with their counts; the arrays belong to
    // the mesh (null when it has none).
    mesh_dummy* get_dummies(int* count) const
    {
        *count = num_dummies;
        return dummies;
    }
    mesh_csphere* get_spheres(int* count) const
    {
        *count = num_spheres;
        return spheres;
    }
    // False for an index outside the dummies; else its position and orientation.
    bool get_dummy_transform(int index, vector* position, matrix* orientation) const;
    bool get_dummy_transform_by_name(const char* prefix, vector* position, matrix* orientation) const;
    // Centre: the mean of the submeshes' centres; radius: the largest distance to a
    // submesh's centre plus its radius.
    void get_bounding_sphere(vector* center, float* radius) const;
    // The union of the submeshes' boxes (an empty file gives the empty box).
    void get_bounding_box(vector* min, vector* max) const;
    // Asks the graphics front end to prepare the first texture of every material.
    void preload_textures() const;
    // Writes a memory report to the engine log; returns its total in bytes.
    int print_totals() const;

    char name[MESH_FILE_NAME_SIZE] = {};
    int version = 0;
    uint32_t flags = 0;  // MESH_FILE_KEEP
    int num_submeshes = 0;
    submesh* submeshes = nullptr;
    int num_lod_lists = 0;  // the first num_lod_lists slots are in use after loading
    submesh_lod_list* lod_lists = nullptr;  // one slot per submesh
    int num_dummies = 0;
    mesh_dummy* dummies = nullptr;
    int num_spheres = 0;
    mesh_csphere* spheres = nullptr;
    // The file-wide pools that the submeshes point into.
    uint32_t pool_vertices = 0, pool_faces = 0, pool_normals = 0, pool_materials = 0;
    vector* vertices = nullptr;
    mesh_face* faces = nullptr;
    material* materials = nullptr;
    vector* normals = nullptr;
    int32_t* normal_vertices = nullptr;  // character files only

private:
    int parse(mesh_byte_reader& in);
    void link_levels();
    void free_pools();
};

// Cache -------------------------------------------------------------------------------

// The cached file of that name (case ignored), else a newly read one that is added to
// the cache. Null when it cannot be read, the name is longer than 67 characters or
// the cache holds 500 files.
mesh_file* mesh_load(const char* name);
// Deletes every cached file.
void mesh_free_all();
// Deletes one cached file and closes the gap; a file not in the cache is left alone.
void mesh_free(mesh_file* mesh);
bool mesh_is_loaded(const char* name);
// Keep marks: mesh_free_unkept deletes every cached file without one. A mark stays
// until the file is deleted.
void mesh_keep_all();
void mesh_keep(mesh_file* mesh);
void mesh_free_unkept();
int mesh_cache_count();
// MESH_KIND_STATIC for a TH3D file, MESH_KIND_CHARACTER for a THCM file, else
// MESH_KIND_NONE (also when it cannot be opened); searched under every path.
int mesh_get_file_kind(const char* name);
