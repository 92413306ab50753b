// LOD render blocks: layout of the data block, writer, reader and lookups.
#include "qsdk/geom/lod_mesh.h"
#include "qsdk/os/byte_order.h"

#include "qsdk/bmpman/bmpman.h"
#include "qsdk/geom/mesh_bytes.h"
#include "qsdk/parse/text.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Reads three consecutive 32-bit floats at bytes 0, 4 and 8, the packed 12-byte form shared by
// positions, normals, plane normals and prop positions.
vector get_vector(const uint8_t* p)
{
    return { le_get_f32(p), le_get_f32(p + 4), le_get_f32(p + 8) };
}

// Places arrays one after the other inside a block of `limit` bytes, each on the
// next multiple of 16 after the previous one's end.
struct array_placer {
    // Where the next array starts. It is a multiple of 16 on entry, because place_arrays rounds
    // the end of the records up, and place keeps it so.
    uint64_t offset;
    uint64_t limit;
    bool ok = true;

    // Returns the start of the array and moves offset past it. Once a size does not fit, ok stays
    // false, so a caller can place a whole run of arrays and test once at the end. The 0 returned
    // on failure looks like an absent array, so the offsets mean nothing unless ok still holds.
    uint32_t place(uint64_t size)
    {
        uint64_t start = offset;
        // The unrounded end is compared, so the last array may stop right at the limit without
        // padding after it.
        if (start + size > limit) {
            ok = false;
            return 0;
        }
        // Rounds the end up to 16: an array of 36 bytes at offset 64 ends at 100, and the next one
        // starts at (100 + 15) & ~15 = 112.
        offset = (start + size + (LOD_ALIGN - 1)) & ~static_cast<uint64_t>(LOD_ALIGN - 1);
        return static_cast<uint32_t>(start);
    }
};

// True when every face, same-position and source-map entry of a placed chunk names
// one of its vertices.
bool chunk_entries_valid(const lod_level* level, const lod_chunk& c)
{
    // Reads through the offsets in c, not those in the stored record, because
    // lod_level_link_chunks calls this before it writes the records back. The array sizes must
    // already have been checked against the counts.
    const uint8_t* faces = level->data + c.faces;
    for (uint32_t i = 0; i < c.num_faces; i++) {
        for (int k = 0; k < 3; k++) {
            // Face entries are 8 bytes apart; k covers the three indices at bytes 0, 2 and 4, and
            // the flag word at byte 6 is not an index.
            if (le_get_u16(faces + 8 * i + 2 * k) >= c.num_vertices)
                return false;
        }
    }
    const uint8_t* same = level->data + c.same_positions;
    for (uint32_t i = 0; i < c.num_vertices; i++) {
        // Stricter than a range test: an entry may name its own vertex or an earlier one. Vertex 5
        // may hold 0 to 5, while 6 is refused even if the chunk has that vertex.
        if (le_get_u16(same + 2 * i) > i)
            return false;
    }
    if (c.source_map) {
        const uint8_t* map = level->data + c.source_map;
        for (uint32_t s = 0; s < level->source_vertex_count; s++) {
            uint16_t v = le_get_u16(map + 2 * s);
            // In a chunk of 100 vertices, 0 to 99 and LOD_NO_VERTEX pass. The marker cannot be
            // mistaken for a vertex: position_size is 16 bits wide and needs 12 bytes per vertex,
            // which limits a linked chunk to 5461 vertices.
            if (v != LOD_NO_VERTEX && v >= c.num_vertices)
                return false;
        }
    }
    return true;
}

// Lets lod_level_read return early at any point and still release the data block along with the
// level.
struct level_deleter {
    void operator()(lod_level* level) const { lod_level_free(level); }
};

// Releases a partly read mesh through lod_mesh_free, which frees as many levels as num_levels
// counts.
struct mesh_deleter {
    void operator()(lod_mesh* lod) const { lod_mesh_free(lod); }
};

} // namespace

uint8_t* lod_alloc_data(uint32_t size)
{
    // An empty block still gets one byte, so a null result can only mean that the allocation
    // failed; lod_level_read relies on this.
    size_t bytes = size > 0 ? size : 1;
    // Memory from the aligned form of new has to go back through the aligned delete in
    // lod_free_data; a plain delete or free would not match it.
    auto* data = static_cast<uint8_t*>(::operator new(bytes, std::align_val_t{ LOD_ALIGN }, std::nothrow));
    if (data)
        std::memset(data, 0, bytes);
    return data;
}

void lod_free_data(uint8_t* data)
{
    if (data)
        ::operator delete(data, std::align_val_t{ LOD_ALIGN });
}

// Decodes a copy of the record. Changes to the result reach the data block only through
// lod_level_set_chunk.
lod_chunk lod_level_get_chunk(const lod_level* level, int index)
{
    const uint8_t* r = level->data + static_cast<size_t>(index) * LOD_CHUNK_RECORD_SIZE;
    lod_chunk c;
    c.mode = gr_mode::from_word(le_get_u32(r + LOD_CHUNK_MODE));
    c.positions = le_get_u32(r + LOD_CHUNK_POSITIONS);
    c.normals = le_get_u32(r + LOD_CHUNK_NORMALS);
    c.uvs = le_get_u32(r + LOD_CHUNK_UVS);
    c.planes = le_get_u32(r + LOD_CHUNK_PLANES);
    c.faces = le_get_u32(r + LOD_CHUNK_FACES);
    c.same_positions = le_get_u32(r + LOD_CHUNK_SAME_POSITIONS);
    c.weights = le_get_u32(r + LOD_CHUNK_WEIGHTS);
    c.texture = static_cast<int32_t>(le_get_u32(r + LOD_CHUNK_TEXTURE));
    c.source_map = le_get_u32(r + LOD_CHUNK_SOURCE_MAP);
    c.num_vertices = le_get_u16(r + LOD_CHUNK_NUM_VERTICES);
    c.num_faces = le_get_u16(r + LOD_CHUNK_NUM_FACES);
    c.position_size = le_get_u16(r + LOD_CHUNK_POSITION_SIZE);
    c.face_size = le_get_u16(r + LOD_CHUNK_FACE_SIZE);
    c.uv_size = le_get_u16(r + LOD_CHUNK_UV_SIZE);
    c.weight_size = le_get_u16(r + LOD_CHUNK_WEIGHT_SIZE);
    c.same_size = le_get_u16(r + LOD_CHUNK_SAME_SIZE);
    return c;
}

void lod_level_set_chunk(lod_level* level, int index, const lod_chunk& c)
{
    uint8_t* r = level->data + static_cast<size_t>(index) * LOD_CHUNK_RECORD_SIZE;
    le_put_u32(r + LOD_CHUNK_MODE, c.mode.word());
    le_put_u32(r + LOD_CHUNK_POSITIONS, c.positions);
    le_put_u32(r + LOD_CHUNK_NORMALS, c.normals);
    le_put_u32(r + LOD_CHUNK_UVS, c.uvs);
    le_put_u32(r + LOD_CHUNK_PLANES, c.planes);
    le_put_u32(r + LOD_CHUNK_FACES, c.faces);
    le_put_u32(r + LOD_CHUNK_SAME_POSITIONS, c.same_positions);
    le_put_u32(r + LOD_CHUNK_WEIGHTS, c.weights);
    le_put_u32(r + LOD_CHUNK_TEXTURE, static_cast<uint32_t>(c.texture));
    le_put_u32(r + LOD_CHUNK_SOURCE_MAP, c.source_map);
    le_put_u16(r + LOD_CHUNK_NUM_VERTICES, c.num_vertices);
    le_put_u16(r + LOD_CHUNK_NUM_FACES, c.num_faces);
    le_put_u16(r + LOD_CHUNK_POSITION_SIZE, c.position_size);
    le_put_u16(r + LOD_CHUNK_FACE_SIZE, c.face_size);
    le_put_u16(r + LOD_CHUNK_UV_SIZE, c.uv_size);
    le_put_u16(r + LOD_CHUNK_WEIGHT_SIZE, c.weight_size);
    le_put_u16(r + LOD_CHUNK_SAME_SIZE, c.same_size);
    // The last field ends at byte 54 of the 56-byte record; clearing the two bytes left over gives
    // the whole record defined contents.
    le_put_u16(r + 54, 0);
}

namespace {

// Places the arrays of `chunks` and the props in the block's order inside `limit`
// bytes (see lod_level_layout); the placer tells whether everything fitted.
array_placer place_arrays(const lod_level* level, lod_chunk* chunks, uint32_t* props, uint64_t limit)
{
    // The arrays start after the records, rounded up to 16: one chunk takes 56 bytes and its
    // arrays begin at 64, while two take 112, which is already a multiple.
    uint64_t records = static_cast<uint64_t>(level->num_chunks) * LOD_CHUNK_RECORD_SIZE;
    array_placer placer{ (records + (LOD_ALIGN - 1)) & ~static_cast<uint64_t>(LOD_ALIGN - 1), limit };
    for (int i = 0; i < level->num_chunks; i++) {
        lod_chunk& c = chunks[i];
        c.positions = placer.place(c.position_size);
        c.normals = placer.place(c.position_size);
        c.uvs = placer.place(c.uv_size);
        c.faces = placer.place(c.face_size);
        // An optional array that is left out gets offset 0. A placed one cannot have that offset,
        // since the chunk's own record lies at the start of the block. The order of these calls is
        // the data format: changing it would make existing blocks resolve to the wrong bytes.
        c.planes = (level->flags & LOD_LEVEL_PLANES) ? placer.place(16ull * c.num_faces) : 0;
        c.same_positions = placer.place(c.same_size);
        c.weights = c.weight_size ? placer.place(c.weight_size) : 0;
        c.source_map = (level->flags & LOD_LEVEL_SOURCE_MAP) ? placer.place(2ull * level->source_vertex_count) : 0;
    }
    *props = level->num_props ? placer.place(static_cast<uint64_t>(level->num_props) * LOD_PROP_RECORD_SIZE) : 0;
    return placer;
}

} // namespace

uint64_t lod_level_layout(const lod_level* level, lod_chunk* chunks, uint32_t* props)
{
    // This limit is far above what 16-bit chunk sizes and 32-bit counts can add up to, so no array
    // is refused and the sums cannot wrap.
    array_placer placer = place_arrays(level, chunks, props, UINT64_MAX / 2);
    // With props the size is exact, not rounded: one 100-byte prop record at offset 64 gives 164,
    // where the placer's own offset would say 176.
    return level->num_props ? *props + static_cast<uint64_t>(level->num_props) * LOD_PROP_RECORD_SIZE : placer.offset;
}

bool lod_level_link_chunks(lod_level* level)
{
    // The product is taken in 64 bits, and the records must lie inside the block before
    // lod_level_get_chunk may read them.
    uint64_t records = static_cast<uint64_t>(level->num_chunks) * LOD_CHUNK_RECORD_SIZE;
    if (!level->data || records > level->data_size)
        return false;
    // The offsets are worked out on decoded copies, so a refusal at any later check leaves the
    // stored records as they were.
    std::vector<lod_chunk> chunks(level->num_chunks);
    for (int i = 0; i < level->num_chunks; i++) {
        lod_chunk c = lod_level_get_chunk(level, i);
        uint32_t n = c.num_vertices;
        uint32_t f = c.num_faces;
        // Every array must hold what its count says, or a renderer would read past it.
        if (c.position_size < 12 * n || c.uv_size < 8 * n || c.face_size < 8 * f || c.same_size < 2 * n ||
            (c.weight_size != 0 && c.weight_size < 8 * n))
            return false;
        chunks[i] = c;
    }
    uint32_t props = 0;
    // Placement proves that each array lies inside the block, and the size test above proves that
    // each array covers its count. Both must hold before chunk_entries_valid walks the entries.
    if (!place_arrays(level, chunks.data(), &props, level->data_size).ok)
        return false;
    for (const lod_chunk& c : chunks) {
        if (!chunk_entries_valid(level, c))
            return false;
    }
    for (int i = 0; i < level->num_chunks; i++)
        lod_level_set_chunk(level, i, chunks[i]);
    level->props = props;
    return true;
}

// The index is widened before the multiplication, as in the other accessors, so the byte offset is
// not computed in int.
vector lod_chunk_position(const lod_level* level, const lod_chunk& chunk, int i)
{
    return get_vector(level->data + chunk.positions + 12 * static_cast<size_t>(i));
}

vector lod_chunk_normal(const lod_level* level, const lod_chunk& chunk, int i)
{
    return get_vector(level->data + chunk.normals + 12 * static_cast<size_t>(i));
}

void lod_chunk_uv(const lod_level* level, const lod_chunk& chunk, int i, float* u, float* v)
{
    const uint8_t* p = level->data + chunk.uvs + 8 * static_cast<size_t>(i);
    *u = le_get_f32(p);
    *v = le_get_f32(p + 4);
}

lod_face lod_chunk_face(const lod_level* level, const lod_chunk& chunk, int i)
{
    const uint8_t* p = level->data + chunk.faces + 8 * static_cast<size_t>(i);
    return { { le_get_u16(p), le_get_u16(p + 2), le_get_u16(p + 4) }, le_get_u16(p + 6) };
}

// Without planes the chunk's offset is 0, and this would decode the chunk records at the start of
// the block as a plane.
void lod_chunk_plane(const lod_level* level, const lod_chunk& chunk, int i, vector* normal, float* d)
{
    const uint8_t* p = level->data + chunk.planes + 16 * static_cast<size_t>(i);
    *normal = get_vector(p);
    *d = le_get_f32(p + 12);
}

// In a linked chunk the result is at most i, so following it leads to the same vertex or an
// earlier one.
uint16_t lod_chunk_same_position(const lod_level* level, const lod_chunk& chunk, int i)
{
    return le_get_u16(level->data + chunk.same_positions + 2 * static_cast<size_t>(i));
}

void lod_chunk_weights(const lod_level* level, const lod_chunk& chunk, int i, uint8_t out[8])
{
    std::memcpy(out, level->data + chunk.weights + 8 * static_cast<size_t>(i), 8);
}

// Here s counts vertices of the source submesh, not of the chunk, and must stay below
// source_vertex_count. Compare the result with LOD_NO_VERTEX before using it as an index.
uint16_t lod_chunk_source_vertex(const lod_level* level, const lod_chunk& chunk, int s)
{
    return le_get_u16(level->data + chunk.source_map + 2 * static_cast<size_t>(s));
}

lod_prop lod_level_get_prop(const lod_level* level, int i)
{
    const uint8_t* p = level->data + level->props + LOD_PROP_RECORD_SIZE * static_cast<size_t>(i);
    lod_prop prop;
    std::memcpy(prop.name, p, LOD_PROP_NAME_SIZE);
    // A stored name may fill all 64 bytes; the forced zero makes it a proper string for the
    // comparison in lod_mesh_find_prop.
    prop.name[LOD_PROP_NAME_SIZE - 1] = 0;
    // The orientation starts at 68 because bytes 64 to 67 hold the zero word that lod_prop_write
    // puts after the name.
    prop.orient = quaternion(le_get_f32(p + 68), le_get_f32(p + 72), le_get_f32(p + 76), le_get_f32(p + 80));
    prop.position = get_vector(p + 84);
    prop.parent = static_cast<int32_t>(le_get_u32(p + 96));
    return prop;
}

void lod_prop_write(mesh_byte_writer* out, const char* name, const quaternion& orient, const vector& position,
                    int32_t parent)
{
    // The pieces add up to the record size: 64 for the name, 4 for the zero word, 16 for the
    // quaternion, 12 for the position and 4 for the parent make 100.
    out->name(name, LOD_PROP_NAME_SIZE);
    out->u32(0);
    out->quat(orient);
    out->vec(position);
    out->i32(parent);
}

int lod_level_write(const lod_level* level, mesh_byte_writer* out)
{
    // These tests come before the first write, so a level refused here adds nothing to the output;
    // a texture refused further down leaves the earlier parts behind.
    if (!level || level->num_textures < 0 || level->num_textures > LOD_MAX_TEXTURES ||
        static_cast<uint64_t>(level->num_chunks) * LOD_CHUNK_RECORD_SIZE > level->data_size ||
        (level->data_size > 0 && !level->data))
        return -1;
    out->u32(level->flags & ~LOD_LEVEL_DATA_NOT_OWNED);
    out->u32(level->source_vertex_count);
    out->u16(level->num_chunks);
    out->u32(level->data_size);
    // The writer may already hold earlier data, so the start of this block is remembered. The
    // slots are then cleared in the written copy, and the level in memory stays usable.
    size_t block = out->size();
    out->bytes(level->data, level->data_size);
    // The array slots hold offsets in memory; in a file they are 0.
    for (int i = 0; i < level->num_chunks; i++) {
        uint8_t* r = out->data().data() + block + static_cast<size_t>(i) * LOD_CHUNK_RECORD_SIZE;
        // Clears bytes 4 to 31, the seven slots from positions to weights. The texture index at 32
        // has to survive, which is why the source map slot at 36 is cleared separately.
        std::memset(r + LOD_CHUNK_POSITIONS, 0, LOD_CHUNK_TEXTURE - LOD_CHUNK_POSITIONS);
        std::memset(r + LOD_CHUNK_SOURCE_MAP, 0, 4);
    }
    out->u32(level->reflection);
    // Repeats the counts, sizes and mode that the records also hold. The order, with same_size and
    // weight_size before uv_size, has to match the loop in lod_level_read.
    for (int i = 0; i < level->num_chunks; i++) {
        lod_chunk c = lod_level_get_chunk(level, i);
        out->u16(c.num_vertices);
        out->u16(c.num_faces);
        out->u16(c.position_size);
        out->u16(c.face_size);
        out->u16(c.same_size);
        out->u16(c.weight_size);
        out->u16(c.uv_size);
        out->u32(c.mode.word());
    }
    out->u32(level->num_props);
    out->u32(static_cast<uint32_t>(level->num_textures));
    for (int t = 0; t < level->num_textures; t++) {
        const bitmap_entry* entry = bm_get_entry(level->bitmaps[t]);
        // The length limit matches the name buffer in lod_level_read, so a name accepted here also
        // fits there.
        if (!entry || entry->name[0] == 0 || std::strlen(entry->name) > static_cast<size_t>(LOD_TEXTURE_NAME_MAX))
            return -1;
        out->u8(level->material_bytes[t]);
        out->cstring(entry->name);
    }
    return 0;
}

int lod_mesh_write(const lod_mesh* lod, mesh_byte_writer* out)
{
    if (!lod || lod->num_levels < 0 || lod->num_levels > LOD_MAX_LEVELS)
        return -1;
    out->u32(LOD_BLOCK_VERSION);
    out->u32(static_cast<uint32_t>(lod->num_levels));
    for (int i = 0; i < lod->num_levels; i++)
        out->f32(lod->distances[i]);
    out->vec(lod->center);
    out->f32(lod->radius);
    out->vec(lod->box_min);
    out->vec(lod->box_max);
    for (int i = 0; i < lod->num_levels; i++) {
        // A null level slot below num_levels is refused by lod_level_write and ends the whole
        // write.
        if (lod_level_write(lod->levels[i], out) != 0)
            return -1;
    }
    return 0;
}

lod_level* lod_level_read(mesh_byte_reader& in)
{
    std::unique_ptr<lod_level, level_deleter> level(new lod_level);
    // A stored level always owns its data once loaded: the not-owned flag would keep
    // it from ever being freed.
    level->flags = in.u32() & ~LOD_LEVEL_DATA_NOT_OWNED;
    level->source_vertex_count = in.u32();
    level->num_chunks = in.u16();
    uint32_t size = in.u32();
    // The size is compared with the bytes left before anything is allocated, so a damaged size
    // cannot ask for a huge block. The record test also keeps the le_put calls below inside the
    // block.
    if (in.failed() || size > in.remaining() ||
        static_cast<uint64_t>(level->num_chunks) * LOD_CHUNK_RECORD_SIZE > size)
        return nullptr;
    level->data = lod_alloc_data(size);
    if (!level->data)
        return nullptr;
    level->data_size = size;
    if (!in.read(level->data, size))
        return nullptr;
    level->reflection = in.u32();
    // The per-chunk list overrides what the data block's records say, so linking works from the
    // list's counts and sizes.
    for (int i = 0; i < level->num_chunks; i++) {
        uint8_t* r = level->data + static_cast<size_t>(i) * LOD_CHUNK_RECORD_SIZE;
        le_put_u16(r + LOD_CHUNK_NUM_VERTICES, in.u16());
        le_put_u16(r + LOD_CHUNK_NUM_FACES, in.u16());
        le_put_u16(r + LOD_CHUNK_POSITION_SIZE, in.u16());
        le_put_u16(r + LOD_CHUNK_FACE_SIZE, in.u16());
        le_put_u16(r + LOD_CHUNK_SAME_SIZE, in.u16());
        le_put_u16(r + LOD_CHUNK_WEIGHT_SIZE, in.u16());
        le_put_u16(r + LOD_CHUNK_UV_SIZE, in.u16());
        le_put_u32(r + LOD_CHUNK_MODE, in.u32());
    }
    level->num_props = in.u32();
    uint32_t textures = in.u32();
    // Linking has to wait until num_props is known, because the props are placed after the last
    // chunk's arrays and must fit as well.
    if (in.failed() || textures > LOD_MAX_TEXTURES || !lod_level_link_chunks(level.get()))
        return nullptr;
    for (int i = 0; i < level->num_chunks; i++) {
        // The index comes from the record in the data block, not from the list, and can be checked
        // only once the texture count is read; -1 is accepted as well.
        int32_t texture = lod_level_get_chunk(level.get(), i).texture;
        if (texture < -1 || texture >= static_cast<int32_t>(textures))
            return nullptr;
    }
    for (uint32_t t = 0; t < textures; t++) {
        char name[LOD_TEXTURE_NAME_MAX + 1];
        level->material_bytes[t] = in.u8();
        if (!in.cstring(name, LOD_TEXTURE_NAME_MAX))
            return nullptr;
        level->bitmaps[t] = bm_load(name, -1, true);
        // Raised after each load, so num_textures covers only slots whose material byte and bitmap
        // are both set.
        level->num_textures = static_cast<int>(t) + 1;
    }
    return level.release();
}

lod_mesh* lod_mesh_read(mesh_byte_reader& in)
{
    uint32_t version = in.u32();
    // Only lower versions are refused; a higher number is read with this same layout.
    if (in.failed() || version < LOD_BLOCK_VERSION)
        return nullptr;
    uint32_t count = in.u32();
    if (in.failed() || count > LOD_MAX_LEVELS)
        return nullptr;
    // owned here until complete: a texture that stops the program in the error box
    // (its hook may return by throwing) leaves nothing behind
    std::unique_ptr<lod_mesh, mesh_deleter> lod(new lod_mesh);
    for (uint32_t i = 0; i < count; i++)
        lod->distances[i] = in.f32();
    lod->center = in.vec();
    lod->radius = in.f32();
    lod->box_min = in.vec();
    lod->box_max = in.vec();
    for (uint32_t i = 0; i < count; i++) {
        // A reader that has already failed, for instance within the distances or the box, stops
        // here before a level is attempted.
        lod_level* level = in.failed() ? nullptr : lod_level_read(in);
        if (!level)
            return nullptr;
        lod->levels[i] = level;
        // Counted only once the level is stored: if the third level fails, num_levels is 2 and the
        // deleter frees exactly the two that were read.
        lod->num_levels = static_cast<int>(i) + 1;
    }
    // With a count of 0 the loop does not run, and this is the test that catches data ending
    // inside the distances, sphere or box.
    if (in.failed())
        return nullptr;
    return lod.release();
}

lod_mesh* lod_mesh_read(file_object* file)
{
    mesh_byte_reader in(file);
    return lod_mesh_read(in);
}

void lod_mesh_free(lod_mesh* lod)
{
    if (!lod)
        return;
    // The second bound keeps the loop inside the levels array even if num_levels is too large;
    // empty slots are passed over by lod_level_free.
    for (int i = 0; i < lod->num_levels && i < LOD_MAX_LEVELS; i++)
        lod_level_free(lod->levels[i]);
    delete lod;
}

void lod_level_free(lod_level* level)
{
    // For a level with the flag set, neither the data nor the lod_level itself is released, so
    // whoever set the flag keeps responsibility for both.
    if (!level || (level->flags & LOD_LEVEL_DATA_NOT_OWNED))
        return;
    lod_free_data(level->data);
    delete level;
}

int lod_mesh_find_prop(const lod_mesh* lod, const char* name)
{
    if (!lod || !name || lod->num_levels < 1 || !lod->levels[0])
        return -1;
    const lod_level* level = lod->levels[0];
    if (level->num_props == 0 || level->props == 0)
        return -1;
    // Decodes the records one by one, so each lookup is a linear scan; among names that differ
    // only in case, the lowest index wins.
    for (uint32_t i = 0; i < level->num_props; i++) {
        lod_prop prop = lod_level_get_prop(level, static_cast<int>(i));
        if (str_compare_nocase(prop.name, name) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

void lod_mesh_get_prop_transform(const lod_mesh* lod, int index, vector* position, matrix* orientation)
{
    if (!lod || lod->num_levels < 1 || !lod->levels[0])
        return;
    const lod_level* level = lod->levels[0];
    // The -1 of a failed lod_mesh_find_prop can be passed straight in: it is refused here before
    // the unsigned comparison. A caller that needs a defined result must set both outputs
    // beforehand.
    if (index < 0 || static_cast<uint32_t>(index) >= level->num_props || level->props == 0)
        return;
    lod_prop prop = lod_level_get_prop(level, index);
    *position = prop.position;
    prop.orient.get_matrix(orientation);
}
