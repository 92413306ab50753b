// The LOD render block: the converted, ready-to-draw form of one top-level submesh.
// Up to three levels of detail with their switch distances; each level is one data
// block that holds its render chunks (56-byte records) and all their arrays, every
// array starting on a 16-byte boundary, so that a renderer can use it in place.
// The records' array slots are kept as 32-bit offsets from the start of the level's
// data block (0: none) and resolved through the accessors below; files store them
// as 0.
#pragma once

#include "qsdk/gr/gr_mode.h"
#include "qsdk/math/matrix.h"
#include "qsdk/math/quaternion.h"
#include "qsdk/math/vector.h"

#include <cstddef>
#include <cstdint>

class file_object;
class mesh_byte_reader;
class mesh_byte_writer;

constexpr uint32_t LOD_BLOCK_VERSION = 7;
constexpr int LOD_MAX_LEVELS = 3;
constexpr int LOD_MAX_TEXTURES = 7;
constexpr uint32_t LOD_CHUNK_RECORD_SIZE = 56;
constexpr uint32_t LOD_PROP_RECORD_SIZE = 100;
constexpr int LOD_PROP_NAME_SIZE = 64;
constexpr int LOD_TEXTURE_NAME_MAX = 511;  // characters of a texture's file name
constexpr uint32_t LOD_ALIGN = 16;
// Bytes of one entry of the per-chunk list in a file: seven u16 and the word.
constexpr uint32_t LOD_CHUNK_LIST_ENTRY_SIZE = 7 * 2 + 4;

// Level flags.
constexpr uint32_t LOD_LEVEL_SOURCE_MAP = 1;     // every chunk carries a source-vertex map
constexpr uint32_t LOD_LEVEL_CHARACTER = 2;      // built from a character mesh
constexpr uint32_t LOD_LEVEL_REFLECTION = 4;     // the reflection value is above 0
constexpr uint32_t LOD_LEVEL_DATA_NOT_OWNED = 8; // never stored; such a level is not freed
constexpr uint32_t LOD_LEVEL_FLAG16 = 16;        // set by the converter for one configured model
constexpr uint32_t LOD_LEVEL_PLANES = 0x20;      // every chunk carries face planes

// Face flag word: drawn from both sides.
constexpr uint16_t LOD_FACE_TWO_SIDED = 32;
// Source-vertex map entry of a source vertex that the chunk does not hold.
constexpr uint16_t LOD_NO_VERTEX = 0xFFFF;

// Offsets of the fields within a chunk record.
constexpr uint32_t LOD_CHUNK_MODE = 0;
constexpr uint32_t LOD_CHUNK_POSITIONS = 4;
constexpr uint32_t LOD_CHUNK_NORMALS = 8;
constexpr uint32_t LOD_CHUNK_UVS = 12;
constexpr uint32_t LOD_CHUNK_PLANES = 16;
constexpr uint32_t LOD_CHUNK_FACES = 20;
constexpr uint32_t LOD_CHUNK_SAME_POSITIONS = 24;
constexpr uint32_t LOD_CHUNK_WEIGHTS = 28;
constexpr uint32_t LOD_CHUNK_TEXTURE = 32;
constexpr uint32_t LOD_CHUNK_SOURCE_MAP = 36;
constexpr uint32_t LOD_CHUNK_NUM_VERTICES = 40;
constexpr uint32_t LOD_CHUNK_NUM_FACES = 42;
constexpr uint32_t LOD_CHUNK_POSITION_SIZE = 44;
constexpr uint32_t LOD_CHUNK_FACE_SIZE = 46;
constexpr uint32_t LOD_CHUNK_UV_SIZE = 48;
constexpr uint32_t LOD_CHUNK_WEIGHT_SIZE = 50;
constexpr uint32_t LOD_CHUNK_SAME_SIZE = 52;

// A chunk record, decoded. Slots are offsets into the level's data block, 0 for none.
struct lod_chunk {
    gr_mode mode;
    uint32_t positions = 0;  // n x three f32
    uint32_t normals = 0;    // n x three f32
    uint32_t uvs = 0;        // n x (u, v)
    uint32_t planes = 0;     // f x (unit normal, d)
    uint32_t faces = 0;      // f x (three u16 indices, u16 flag word)
    uint32_t same_positions = 0;  // n x u16
    uint32_t weights = 0;    // n x (four weight bytes, four bone bytes)
    int32_t texture = -1;    // index in the level's texture list
    uint32_t source_map = 0; // source vertex count x u16
    uint16_t num_vertices = 0;
    uint16_t num_faces = 0;
    uint16_t position_size = 0;  // bytes; the normal array has the same size
    uint16_t face_size = 0;
    uint16_t uv_size = 0;
    uint16_t weight_size = 0;    // 0: no weight array
    uint16_t same_size = 0;
};

struct lod_face {
    uint16_t vertex[3];
    uint16_t flags;  // LOD_FACE_TWO_SIDED
};

struct lod_prop {
    char name[LOD_PROP_NAME_SIZE];
    quaternion orient;
    vector position;
    int32_t parent;
};

struct lod_level {
    uint32_t data_size = 0;
    uint8_t* data = nullptr;  // 16-byte aligned; the chunk records are its first bytes
    uint16_t num_chunks = 0;
    uint32_t props = 0;       // offset of the prop records in the data block, 0 for none
    uint32_t num_props = 0;
    uint8_t material_bytes[LOD_MAX_TEXTURES] = {};
    int32_t bitmaps[LOD_MAX_TEXTURES] = { -1, -1, -1, -1, -1, -1, -1 };
    int num_textures = 0;
    uint32_t flags = 0;
    uint32_t source_vertex_count = 0;  // vertices of the submesh the level was built from
    uint32_t reflection = 0;           // 0 to 128
};

struct lod_mesh {
    int num_levels = 0;  // 1 to 3
    lod_level* levels[LOD_MAX_LEVELS] = {};
    float distances[LOD_MAX_LEVELS] = {};  // level i is used from distances[i] on
    vector center{ 0.0f, 0.0f, 0.0f };
    float radius = 0.0f;
    vector box_min{ 0.0f, 0.0f, 0.0f };
    vector box_max{ 0.0f, 0.0f, 0.0f };
};

// x raised to the next multiple of 16.
constexpr uint32_t lod_align(uint32_t x)
{
    return (x + (LOD_ALIGN - 1)) & ~(LOD_ALIGN - 1);
}

// A zeroed, 16-byte aligned data block of `size` bytes, or null when it cannot be
// allocated. Freed with lod_free_data (or with the level).
uint8_t* lod_alloc_data(uint32_t size);
void lod_free_data(uint8_t* data);

// Reads and writes chunk record `index` of the level's data block (the caller keeps
// the index below num_chunks).
lod_chunk lod_level_get_chunk(const lod_level* level, int index);
void lod_level_set_chunk(lod_level* level, int index, const lod_chunk& chunk);

// The one layout of the data block, shared by the reader (lod_level_link_chunks) and
// the converter's writer: places the arrays of `chunks` (level->num_chunks records
// whose counts and sizes are set) after the chunk records, each on the next multiple
// of 16 after the previous one's end, in the block's order (positions, normals, uvs,
// faces, planes when the level has LOD_LEVEL_PLANES, same positions, weights when
// sized, the source map when the level has LOD_LEVEL_SOURCE_MAP), then the level's
// num_props prop records. Stores the offsets in `chunks` and `*props` (0 without
// props) and returns the data size the block needs (past the props, or the aligned
// end of the last array without props). Offsets are exact while the size fits 32 bits.
uint64_t lod_level_layout(const lod_level* level, lod_chunk* chunks, uint32_t* props);

// Places every chunk's arrays after the records in the order of the data block
// (each on the next multiple of 16 after the previous one's end) and the prop
// records after the last chunk, and stores the offsets in the records. False, with
// nothing stored, when an array or the props would lie outside the block, a size is
// too small for its count, or a face, same-position or source-map entry names a
// vertex outside its chunk.
bool lod_level_link_chunks(lod_level* level);

// Element accessors of a linked chunk; the caller keeps i below the count.
vector lod_chunk_position(const lod_level* level, const lod_chunk& chunk, int i);
vector lod_chunk_normal(const lod_level* level, const lod_chunk& chunk, int i);
void lod_chunk_uv(const lod_level* level, const lod_chunk& chunk, int i, float* u, float* v);
lod_face lod_chunk_face(const lod_level* level, const lod_chunk& chunk, int i);
// The face plane (unit normal and d); only for a chunk with planes.
void lod_chunk_plane(const lod_level* level, const lod_chunk& chunk, int i, vector* normal, float* d);
uint16_t lod_chunk_same_position(const lod_level* level, const lod_chunk& chunk, int i);
// Four weight bytes then four bone indices; only for a chunk with weights.
void lod_chunk_weights(const lod_level* level, const lod_chunk& chunk, int i, uint8_t out[8]);
// Entry s of the source-vertex map; only for a chunk with one.
uint16_t lod_chunk_source_vertex(const lod_level* level, const lod_chunk& chunk, int s);
// Prop record i of the level (i below num_props).
lod_prop lod_level_get_prop(const lod_level* level, int i);
// Appends one prop record (LOD_PROP_RECORD_SIZE bytes), as lod_level_get_prop reads it.
void lod_prop_write(mesh_byte_writer* out, const char* name, const quaternion& orient, const vector& position,
                    int32_t parent);

// Writes the block: 0, or -1 when a level cannot be written (a texture whose bitmap
// has no file name, more than 7 textures, more than 3 levels); levels are written in
// order and the first failure stops, leaving a partly written block.
int lod_mesh_write(const lod_mesh* lod, mesh_byte_writer* out);
int lod_level_write(const lod_level* level, mesh_byte_writer* out);

// Reads a block; null for a version below 7, more than 3 levels, or any level that
// does not read (nothing is left allocated but bitmaps already loaded). The result
// is owned by the caller and freed with lod_mesh_free. Texture bitmaps are loaded
// through the bitmap manager.
lod_mesh* lod_mesh_read(mesh_byte_reader& in);
lod_mesh* lod_mesh_read(file_object* file);
// Reads one level; null when its counts, sizes or offsets do not hold within the
// data block, a texture count is above 7, or the data ends early.
lod_level* lod_level_read(mesh_byte_reader& in);

// Frees every level and the block (null: nothing).
void lod_mesh_free(lod_mesh* lod);
// Frees the data block and the level; nothing for null or a level whose data is
// not owned (LOD_LEVEL_DATA_NOT_OWNED).
void lod_level_free(lod_level* level);

// Index of the first prop of level 0 whose name equals the text without regard to
// case; -1 when none, or when the block is null or level 0 has no props.
int lod_mesh_find_prop(const lod_mesh* lod, const char* name);
// For a valid prop index of level 0: its position and orientation; otherwise both
// outputs are left unchanged.
void lod_mesh_get_prop_transform(const lod_mesh* lod, int index, vector* position, matrix* orientation);
