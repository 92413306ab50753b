// grindlor's model mode: the render-chunk builder that turns each level of detail
// of a submesh into a lod_level, the model conversion that builds one LOD render
// block per top-level submesh, and the writer of the converted ".q3m" file.
#pragma once

#include "qsdk/geom/lod_mesh.h"
#include "qsdk/gr/gr_mode.h"
#include "qsdk/math/vector.h"

#include <cstdint>
#include <vector>

class mesh_file;
struct submesh;
struct submesh_lod_list;
struct mesh_csphere;

// Limits of the builder's working tables.
constexpr int GRIND_FACE_LIMIT = 4000;           // faces of one chunk (the conversion's face limit)
constexpr int GRIND_MAX_FACES = 4000;            // faces of one submesh
constexpr int GRIND_MAX_VERTICES = 4000;         // vertices of one submesh
constexpr int GRIND_MAX_EXTRA_VERTICES = 4000;   // seam vertices of one chunk
constexpr int GRIND_MAX_CHUNK_VERTICES = 7000;   // vertices of one chunk
constexpr int GRIND_MAX_CHUNKS = 4000;           // chunks of one level
constexpr int GRIND_MAX_MATERIALS = 256;         // materials of one submesh: a texture names one by a byte
// A chunk's array sizes are stored as 16-bit byte counts: 12 x 5460 bytes of
// positions (a whole number of 16-byte units) is the most that fits.
constexpr int GRIND_MAX_STORED_CHUNK_VERTICES = 5460;
static_assert(12 * GRIND_MAX_STORED_CHUNK_VERTICES <= 0xFFFF && 12 * (GRIND_MAX_STORED_CHUNK_VERTICES + 1) + 4 > 0xFFFF);
// Corners of one vertex whose texture coordinates differ by more than this get
// their own chunk vertex.
constexpr float GRIND_UV_TOLERANCE = 0.03f;

// Render-state words of the converted chunks: textured, lit, alpha-tested and
// depth-buffered; and the additive one for materials with the additive byte.
inline constexpr gr_mode GRIND_MODE_SOLID{ 1, 2, 3, 3, 5, 0 };
inline constexpr gr_mode GRIND_MODE_ADDITIVE{ 1, 1, 3, 2, 1, 0 };
static_assert(GRIND_MODE_SOLID.word() == 0x518c41 && GRIND_MODE_ADDITIVE.word() == 0x110c21);

// Model-name settings, compared without regard to case; an empty setting names no
// model. grind_two_sided_model: every face of that input is two-sided;
// grind_plain_mode_model: that mesh never gets the additive word; grind_flag16_model:
// every level of that output gets LOD_LEVEL_FLAG16.
extern const char* grind_two_sided_model;
extern const char* grind_plain_mode_model;
extern const char* grind_flag16_model;

// Render-chunk builder -----------------------------------------------------------------

// One chunk while it is built: its arrays until the level is assembled.
struct grind_chunk {
    gr_mode mode;
    std::vector<vector> positions;
    std::vector<vector> normals;
    std::vector<float> uvs;             // u, v per vertex
    std::vector<float> planes;          // unit normal and d per face; empty without planes
    std::vector<uint16_t> faces;        // three indices and the flag word per face
    std::vector<uint16_t> same_positions;
    std::vector<uint8_t> weights;       // four weight bytes, four bone bytes per vertex
    std::vector<uint16_t> source_map;   // per source vertex; empty without a map
    std::vector<vector> source_normals; // per face: the normal of its source triangle
    int32_t texture = -1;
    int num_vertices = 0;
    int num_faces = 0;
    uint16_t position_size = 0, face_size = 0, uv_size = 0, weight_size = 0, same_size = 0;
};

// The level of detail `level` of top-level list `list_index` of the mesh, built with
// grind_chunk_submesh; null when the mesh is null or has no lists, the level has no
// submesh, or the builder refuses the submesh. The mesh becomes the model whose
// name and dummies the builder uses.
lod_level* grind_chunk_lod(const mesh_file* mesh, int face_limit, int level, bool with_source_map, int list_index,
                           bool with_planes);
// Builds a level from one submesh (null: null). totals_off leaves the conversion
// totals alone. Null, with a message in the log, when the submesh does not fit the
// working tables. The level is owned by the caller (lod_level_free).
lod_level* grind_chunk_submesh(submesh* sub, int face_limit, bool totals_off, bool with_source_map,
                               bool with_planes);
// The model whose name and dummies the builder uses (null: none).
void grind_set_model_mesh(const mesh_file* mesh);
// A character's bone weights for the levels built from now on: 8 bytes per source
// vertex (four weight bytes, then four bone indices), copied into every chunk vertex
// of that source vertex, and the levels get LOD_LEVEL_CHARACTER. Null: a static mesh.
void grind_set_source_weights(const uint8_t* weights, int count);
// From now on every face is built two-sided (the input matched grind_two_sided_model).
void grind_set_two_sided_input();
// True when the setting is not empty and equals the name without regard to case.
bool grind_setting_matches(const char* setting, const char* name);
// The conversion totals since start: faces, start vertices, end vertices.
void grind_get_stats(int* faces, int* start_vertices, int* end_vertices);
// Clears the totals and the two-sided flag (a new run).
void grind_reset_stats();
// Pairs (corner of a, corner of b) with equal index, 0 to 9; 4 or more stops the
// program in the fatal error box (a face that repeats an index).
int grind_shared_vertex_count(const grind_chunk& chunk, int a, int b);
// Reorders the faces so that neighbours follow each other, renumbers the vertices
// in order of first use and fills the same-position array; prints its statistics
// on the console.
void grind_optimize_chunk_faces(grind_chunk* chunk);

// Model conversion ---------------------------------------------------------------------

// Results of grind_convert_model.
constexpr int GRIND_MODEL_STOPPED = 0;       // not converted: load, source, output or build failure
constexpr int GRIND_MODEL_WRITTEN = 1;       // built and written
constexpr int GRIND_MODEL_SKIPPED = 2;       // a second or third level file of a character
constexpr int GRIND_MODEL_WRITE_FAILED = 3;  // built, but the file could not be written

// Registers the input's directory as a search path and converts the input; true when
// it was converted (or deliberately skipped).
bool grind_register_dir_and_convert(const char* name);
// Converts one model found by its name under every path into `output_base` with the
// extension ".q3m"; one of the results above.
int grind_convert_model(const char* name, const char* output_base, bool is_character);
// False (logged) when the output file exists and cannot be written.
bool grind_check_output_writable(const char* output_name, int path_id);
// Forgets the model and empties the mesh cache.
void grind_release_model();
// The character road of grind_convert_model: loads the character "name" without
// its extension with its further level files, builds one LOD render block over
// its levels (at most three; a fourth is logged and left out) with the bone weights
// in the chunks, and writes `output_name` (".q3c") with the collision spheres and the
// bones beside the source. One of the results above; a character that does not
// load is logged ("Error loading q3d file!") and nothing is written.
int grind_convert_character(const char* name, const char* output_name);
// Writes the converted character: one SUBM over all levels carrying the materials
// of every level in level order, the spheres of the first level, the bones. 1, or 0
// when the path or a block cannot be written.
struct base_character;
int grind_write_q3c(const char* name, const base_character* character, const lod_mesh* lod, int path_id);

// Converted mesh writer ----------------------------------------------------------------

// The output's full path: the root, the path's directory and the name; false when
// it does not fit.
bool grind_get_output_path(char* out, const char* name, int path_id);
// Writes the converted static mesh beside its source under a temporary name that
// becomes the real one only when every byte is written. 1, or 0 when the path,
// a LOD render block or the file cannot be written.
int grind_write_q3m(const char* name, const mesh_file* mesh, lod_mesh* const* lod_meshes, int path_id);
// The whole converted file in memory (magic TH3D or THCM); false when a LOD render
// block cannot be written.
bool grind_write_mesh_file(std::vector<uint8_t>* out, const mesh_file* mesh, lod_mesh* const* lod_meshes,
                           uint32_t magic);
