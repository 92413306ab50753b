// The export routines that the mesh plug-ins compile into themselves: host space to
// game space, the mesh file's header counts and section framing, per-node messages
// with the optional export log, the name, dummy and collision-sphere sections, and
// the builders of material, triangle and vertex-normal-group records.
//
// Host space measures inches with z up; game space metres with y up. A file is built
// in a byte_writer and written out by the exporter once complete. None of these
// routines is re-entrant: the chunk state, the log and the pools are module-wide and
// serve one export at a time on the host's thread.
#pragma once

#include "platform/maxsdk/maxsdk.h"
#include "qsdk/geom/mesh_format.h"
#include "qsdk/os/byte_stream.h"

#include <cstdint>
#include <cstdio>

constexpr float EXPORT_UNITS_PER_INCH = 0.0254f;  // metres in an inch
constexpr int EXPORT_NAME_LENGTH = MESH_NAME_SIZE - 1;  // characters kept of a name
constexpr int EXPORT_HOST_NAME_SIZE = 256;   // a host name: 255 characters and the zero
constexpr int EXPORT_MESSAGE_SIZE = 1024;    // a formatted message, cut to fit

// printf into a fixed buffer, cut to fit (messages longer than their buffer are cut,
// never written past it).
void export_format(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Host space to game space, in place: (x, y, z) -> (-x, z, -y) x 0.0254.
void export_point(Point3& p);
// Rotation quaternion (x, y, z, w) -> (x, -z, y, w).
void export_quat(Quat& q);
// Direction without scaling: (x, y, z) -> (-x, z, -y).
void export_direction(Point3& p);
void export_length(float& length);
// Game position back to host space (the inverse of export_point).
void export_unpoint(Point3& p);

constexpr int EXPORT_MAX_VERTICES = 90000;
// The index of the first point bit-for-bit equal to p, else p appended (count rises).
// `points` holds EXPORT_MAX_VERTICES; when full the host's assertion reports it and
// -1 is answered (nothing is written past the array).
int export_add_vertex(Point3* points, int& count, const Point3& p);

// The eight header counts of a mesh file, in this order in memory.
struct export_counts {
    uint32_t submeshes = 0, vertices = 0, lods = 0, faces = 0, materials = 0, normals = 0, dummies = 0, spheres = 0;
    void clear() { *this = export_counts(); }
    // One SUBM section more, with its own counts.
    void add_submesh(int vertex_count, int face_count, int normal_count, int material_count, int lod_count)
    {
        submeshes++;
        vertices += static_cast<uint32_t>(vertex_count);
        faces += static_cast<uint32_t>(face_count);
        normals += static_cast<uint32_t>(normal_count);
        materials += static_cast<uint32_t>(material_count);
        lods += static_cast<uint32_t>(lod_count);
    }
    // The file's order: submeshes, vertices, faces, normal groups, materials, LOD
    // entries, dummies, spheres.
    void write(byte_writer& out) const;
    // The same record patched in at `offset` of `out` (the header's place).
    void patch(byte_writer& out, size_t offset) const;
};

// Sections: id, size (bytes after the size word), payload. Sections do not nest.
void export_begin_chunk(byte_writer& out, uint32_t id);
// Patches the open section's size.
void export_end_chunk(byte_writer& out);

// The export log: null when none is kept. The exporter opens and closes it.
void export_set_log(FILE* log);
FILE* export_get_log();

// "<node name>: <message>" (node "<null>") in a box titled "Node Warning!" (OK and
// Cancel, warning icon) or "Node Error!" (OK), and as a line in `log` when given.
// The warning answers true when the artist pressed OK.
bool export_node_warning(INode* node, const char* message, FILE* log);
void export_node_error(INode* node, const char* message, FILE* log);
// The same line in `log` only (nothing without a log), no box.
void export_node_log(INode* node, const char* message, FILE* log);

// The node's name and its parent's name ("None" below the scene root) as two
// 24-byte fields; longer names are cut with a message. False (nothing written) for a
// null node or output.
bool export_write_names(INode* node, byte_writer* out);

// A DUMB section for a dummy helper, a CSPH section for a sphere primitive; false
// (nothing written) for any other object. The parent transform is used only with a
// parent index of 0 or more. The counts receive the section.
bool export_write_dummy(INode* node, byte_writer* out, Interface* ip, export_counts& counts, int parent,
                        const Matrix3* parent_tm);
bool export_write_csphere(INode* node, byte_writer* out, Interface* ip, export_counts& counts, int parent,
                          const Matrix3* parent_tm);

// The function the exporters give the host's progress bar: does nothing.
DWORD export_progress(void* arg);

// Materials, triangles and vertex-normal groups -----------------------------------------

constexpr int EXPORT_MAX_TEXTURES = 7;        // distinct diffuse textures of one export
constexpr int EXPORT_MAX_TRIANGLES = 30000;   // triangles of one section (29999 accepted)
constexpr int EXPORT_MAX_NORMAL_GROUPS = 200000;
constexpr int EXPORT_MAX_GROUP_MEMBERS = 64;  // a full group takes no more faces
constexpr int EXPORT_MAX_MATERIALS = 64;      // material records of one section

constexpr Class_ID QSTDMAT_CLASS_ID(0x5E9A30D6, 0x0EFB3EAF);  // the extended standard material

// The 84-byte material record of a SUBM section.
struct export_material_record {
    char texture[MESH_TEXTURE_NAME_SIZE] = {};
    float self_illumination = 0.0f;
    float shader_value1 = 0.0f;
    float shader_value2 = 0.0f;
    float reflection_amount = 0.0f;
    char reflection[MESH_TEXTURE_NAME_SIZE] = {};
    uint32_t flags = 0;  // 1 two-sided, 2 additive, 4 subtractive
    void write(byte_writer& out) const;
};
constexpr uint32_t EXPORT_MATERIAL_SUBTRACTIVE = 4;

// export_material results.
constexpr int EXPORT_MATERIAL_OK = 0;
constexpr int EXPORT_MATERIAL_UNKNOWN_TYPE = 1;
constexpr int EXPORT_MATERIAL_NAME_TOO_LONG = 2;
constexpr int EXPORT_MATERIAL_NO_TEXTURE = 3;
constexpr int EXPORT_MATERIAL_TOO_MANY_TEXTURES = 4;
constexpr int EXPORT_MATERIAL_SPACE_IN_NAME = 5;

// Fills the record from a standard or extended standard material; `name` (at least
// EXPORT_HOST_NAME_SIZE bytes) receives the texture name the result is about, or the
// material's name for EXPORT_MATERIAL_NO_TEXTURE. A new diffuse texture name enters
// the export's texture list (and stays there whatever follows).
int export_material(Mtl* mtl, export_material_record* record, char* name);
void export_clear_textures();
int export_texture_count();
const char* export_texture_name(int i);

// One triangle of a host mesh, in memory.
struct export_triangle_record {
    uint32_t vertex[3] = {};
    int32_t normal_group[3] = { -1, -1, -1 };
    float uv[3][2] = {};
    Point3 normal;  // unit face normal in game space (zero for a degenerate face)
    uint32_t material = 0;
    uint32_t smoothing = 0;
};

// Plain (no initialisers), so the pool of 200,000 stays untouched memory until used.
struct export_normal_group {
    uint32_t smoothing;
    uint32_t vertex;
    uint32_t count;
    uint32_t members[EXPORT_MAX_GROUP_MEMBERS];
};

// Builds the record of face `face` of `mesh` (its normals built, its vertex indices
// inside the mesh): corner order reversed where the winding agrees with the face
// normal (negated when mirrored), game-space normal through `tm`, channel-1 texture
// coordinates (v negated; zeros without the channel).
void export_triangle(const Matrix3& tm, const Mesh& mesh, int face, export_triangle_record* record, bool mirrored);

// Gathers the corners of the triangles into vertex-normal groups: a corner joins the
// first group of its vertex that shares a smoothing bit with its face, has room, and
// whose members' normals all meet the face's with a dot product of at least -0.9;
// otherwise it starts a group. False when `capacity` groups would not do (the groups
// made so far stay).
bool normal_group(export_triangle_record* triangles, int count, export_normal_group* groups, int& group_count,
                  int capacity);

// The body of a SUBM section from its vertex count to its last triangle record: the
// vertices, the vertex-normal groups (the normalised sum of their faces' normals and
// their vertex), the material records and the triangle records.
void export_write_submesh_body(byte_writer& out, const Point3* vertices, int vertex_count,
                               const export_normal_group* groups, int group_count,
                               const export_material_record* materials, int material_count,
                               const export_triangle_record* triangles, int triangle_count);

// A point as its three floats.
void export_write_point(byte_writer& out, const Point3& p);

// One LOD entry of a SUBM section: the name of the node drawn from `distance` on.
struct export_lod_entry {
    char name[MESH_NAME_SIZE];
    float distance;
};

// The end of a SUBM section after its body: the bounding sphere (centre, radius), the
// box's low and high corners and the LOD entries (count, then name and distance each).
void export_write_submesh_bounds(byte_writer& out, const Point3& centre, float radius, const Point3& lo,
                                 const Point3& hi, const export_lod_entry* lods, int lod_count);

// The module-wide pools of the section writers.
Point3* export_vertex_pool();                     // EXPORT_MAX_VERTICES
export_triangle_record* export_triangle_pool();   // EXPORT_MAX_TRIANGLES
export_normal_group* export_normal_group_pool();  // EXPORT_MAX_NORMAL_GROUPS
