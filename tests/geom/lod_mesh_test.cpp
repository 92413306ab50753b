// LOD render blocks: the data block's layout, writing and reading back, malformed
// blocks, props.
#include "qsdk/geom/lod_mesh.h"

#include "qsdk/geom/mesh_bytes.h"
#include "tests/support/engine_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace {

// Builds small LOD meshes by hand, writes them to bytes, reads the bytes back and compares both
// sides down to single offsets. The one-chunk level from example_level feeds example_mesh,
// write_block turns that mesh into a byte vector, and read_copy parses the vector or a cut or
// spoiled version of it. The fixture starts an engine environment and loads one bitmap, because
// the writer stores textures by name and the reader turns the name back into a handle. A level
// built by hand holds array sizes only, so lod_level_link_chunks must run before its offsets or
// props are queried; a level that was read back arrives linked.
struct lod_deleter {
    void operator()(lod_mesh* lod) const { lod_mesh_free(lod); }
};
using lod_ptr = std::unique_ptr<lod_mesh, lod_deleter>;

// Copies the float's four bytes with memcpy, so p needs no float alignment and may point anywhere
// in a byte block.
void put_f32(uint8_t* p, float f)
{
    std::memcpy(p, &f, 4);
}

// One chunk of 3 vertices and 1 face, no planes: the data block of 256 bytes whose
// arrays stand at 64 (positions, 36 of 48 bytes used), 112 (normals), 160 (texture
// coordinates, 24 of 32), 192 (the face, 8), 208 (same-position, 6 of 10) and 224
// (weights, 24 of 32). Optionally followed by props.
lod_level* example_level(int bitmap, uint32_t props = 0)
{
    auto* level = new lod_level;
    // Prop records follow the 256 bytes of chunk data, so the first one starts at offset 256 and a
    // level without props ends exactly there.
    level->data_size = 256 + props * LOD_PROP_RECORD_SIZE;
    level->data = lod_alloc_data(level->data_size);
    level->num_chunks = 1;
    level->num_props = props;
    level->source_vertex_count = 3;
    level->num_textures = 1;
    level->bitmaps[0] = bitmap;
    level->material_bytes[0] = 2;
    lod_chunk c;
    // The first five arguments sit five bits apart in the mode word: 1 + (2 << 5) + (3 << 10) + (3
    // << 15) + (5 << 20) = 0x518C41, the value the layout test expects in the file.
    c.mode = gr_mode(1, 2, 3, 3, 5, 0);
    c.texture = 0;
    c.num_vertices = 3;
    c.num_faces = 1;
    // Only sizes are set here; the offsets come from linking. Each array starts at the next
    // multiple of 16: the 8 face bytes at 192 end at 200, so the next array starts at 208, and its
    // 10 bytes end at 218, so the weights start at 224.
    c.position_size = 48;
    c.face_size = 8;
    c.uv_size = 32;
    c.weight_size = 32;
    c.same_size = 10;
    lod_level_set_chunk(level, 0, c);
    uint8_t* d = level->data;
    const float positions[9] = { 0, 0, 0, 1, 0, 0, 0, 1, 0 };
    for (int i = 0; i < 9; i++) {
        put_f32(d + 64 + 4 * i, positions[i]);
        // The third component of each triple is 1, which gives all three vertices the normal (0,
        // 0, 1).
        put_f32(d + 112 + 4 * i, i % 3 == 2 ? 1.0f : 0.0f);
    }
    const float uvs[6] = { 0, 0, 1, 0, 0, 1 };
    for (int i = 0; i < 6; i++)
        put_f32(d + 160 + 4 * i, uvs[i]);
    // Three 16-bit vertex indices 0, 1, 2, low byte first, then the flags value 32, which the
    // round trip expects back as LOD_FACE_TWO_SIDED.
    const uint8_t face[8] = { 0, 0, 1, 0, 2, 0, 32, 0 };
    std::memcpy(d + 192, face, 8);
    // Weights take 8 bytes per vertex, so vertex 1 begins 8 bytes into the array.
    d[224 + 8] = 255;  // vertex 1's first weight
    for (uint32_t i = 0; i < props; i++) {
        uint8_t* p = d + 256 + LOD_PROP_RECORD_SIZE * i;
        std::snprintf(reinterpret_cast<char*>(p), LOD_PROP_NAME_SIZE, "%s", i == 0 ? "hatch" : "muzzle");
        put_f32(p + 68 + 12, 1.0f);  // w of the orientation
        // The x coordinate of the position: 5 for "hatch" and 6 for "muzzle", so a test can tell
        // which record it was given.
        put_f32(p + 84, static_cast<float>(i + 5));
    }
    return level;
}

// The mesh and its level come from new and pass to the caller, who puts them in a lod_ptr so that
// lod_mesh_free releases them.
lod_mesh* example_mesh(int bitmap, uint32_t props = 0)
{
    auto* lod = new lod_mesh;
    lod->num_levels = 1;
    lod->levels[0] = example_level(bitmap, props);
    lod->center = { 0.5f, 0.5f, 0.0f };
    lod->radius = 1.0f;
    lod->box_max = { 1.0f, 1.0f, 0.0f };
    return lod;
}

std::vector<uint8_t> write_block(const lod_mesh* lod)
{
    mesh_byte_writer w;
    EXPECT_EQ(lod_mesh_write(lod, &w), 0);
    return w.data();
}

// The heap copy has exactly the size the reader is told, so AddressSanitizer can catch a read past
// a shortened block. It is freed on return, so the mesh must not keep pointers into it. For size 0
// one byte is allocated, but the reader still sees none.
lod_mesh* read_copy(const std::vector<uint8_t>& bytes, size_t size)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size > 0 ? size : 1]);
    if (size > 0)
        std::memcpy(copy.get(), bytes.data(), size);
    mesh_byte_reader in(copy.get(), size);
    return lod_mesh_read(in);
}

// Meshes are locals of the test bodies, so they are freed before the fixture's env goes away.
class lod_block : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.write("skin.tga", q3d::write_tga(4, 4, false, 1, 2, 3, 255));
        env.start();
        bitmap = bm_load("skin.tga", -1, true);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with the handle
        // -1 by accident.
        ASSERT_GE(bitmap, 0);
    }
    tarn::engine_env env;
    int bitmap = -1;
};

// Where the level starts in a one-level block, and where its data block starts.
constexpr size_t LEVEL_AT = 4 + 4 + 4 + 12 + 4 + 24;
// With LEVEL_AT at 52 this is 66. The four fields in between are the level's flags, a 4-byte
// field, the 16-bit chunk count at DATA_AT - 6 and the data size at DATA_AT - 4; the malformed
// cases patch them by these distances.
constexpr size_t DATA_AT = LEVEL_AT + 4 + 4 + 2 + 4;
constexpr size_t AFTER_DATA = DATA_AT + 256;

TEST_F(lod_block, layout_of_a_one_chunk_level)
{
    lod_ptr lod(example_mesh(bitmap));
    lod_level* level = lod->levels[0];
    // Works out the offsets checked below from the sizes that example_level stored.
    ASSERT_TRUE(lod_level_link_chunks(level));
    lod_chunk c = lod_level_get_chunk(level, 0);
    EXPECT_EQ(c.positions, 64u);
    EXPECT_EQ(c.normals, 112u);
    EXPECT_EQ(c.uvs, 160u);
    EXPECT_EQ(c.faces, 192u);
    EXPECT_EQ(c.planes, 0u);
    EXPECT_EQ(c.same_positions, 208u);
    EXPECT_EQ(c.weights, 224u);
    EXPECT_EQ(c.source_map, 0u);
    // Zero stands for "no props"; it is not the offset 256 where they would have begun.
    EXPECT_EQ(level->props, 0u);
    // the arrays end exactly at the block's end: one byte less and they do not fit
    level->data_size = 255;
    EXPECT_FALSE(lod_level_link_chunks(level));
    // Restored before writing, since the file must carry the full 256 bytes.
    level->data_size = 256;

    std::vector<uint8_t> bytes = write_block(lod.get());
    uint32_t word;
    std::memcpy(&word, &bytes[0], 4);
    EXPECT_EQ(word, 7u);
    std::memcpy(&word, &bytes[DATA_AT - 4], 4);
    EXPECT_EQ(word, 256u);
    // the record in the file: the word, zero slots, the texture index, the counts
    const uint8_t* r = &bytes[DATA_AT];
    std::memcpy(&word, r, 4);
    EXPECT_EQ(word, 0x518C41u);
    // Linking has already run on this level, yet the slots have to be zero in the file.
    for (size_t i = 4; i < 32; i++)
        EXPECT_EQ(r[i], 0) << "slot byte " << i;
    EXPECT_EQ(r[40], 3);
    EXPECT_EQ(r[42], 1);
    EXPECT_EQ(r[44], 48);
    EXPECT_EQ(r[46], 8);
    EXPECT_EQ(r[48], 32);
    EXPECT_EQ(r[50], 32);
    EXPECT_EQ(r[52], 10);
    // after the block: reflection, the chunk list (n, f, positions, faces, same,
    // weights, texture coordinates, word), props, textures
    const uint8_t expected_tail[] = { 0, 0, 0, 0, 3, 0, 1, 0, 48, 0, 8, 0, 10, 0, 32, 0, 32, 0,
                                      0x41, 0x8C, 0x51, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2 };
    // Must stop the test when the block is too short, because the comparisons below read that far.
    ASSERT_GE(bytes.size(), AFTER_DATA + sizeof(expected_tail));
    EXPECT_EQ(std::memcmp(&bytes[AFTER_DATA], expected_tail, sizeof(expected_tail)), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[AFTER_DATA + sizeof(expected_tail)]), "skin.tga");
    // The name takes 8 characters and its zero, so the block is 322 + 31 + 9 = 362 bytes long.
    EXPECT_EQ(bytes.size(), AFTER_DATA + sizeof(expected_tail) + 9);
}

TEST_F(lod_block, round_trip_through_the_reader)
{
    lod_ptr lod(example_mesh(bitmap, 2));
    // The not-owned flag is set just for the write, to show that it does not reach the file.
    lod->levels[0]->flags = LOD_LEVEL_REFLECTION | LOD_LEVEL_DATA_NOT_OWNED;
    lod->levels[0]->reflection = 64;
    std::vector<uint8_t> bytes = write_block(lod.get());
    // Cleared again before lod_ptr frees the mesh: lod_level_free leaves a level with the
    // not-owned flag alone, and this level was allocated with new.
    lod->levels[0]->flags = LOD_LEVEL_REFLECTION;

    lod_ptr back(read_copy(bytes, bytes.size()));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->num_levels, 1);
    EXPECT_EQ(back->center.x, 0.5f);
    EXPECT_EQ(back->box_max.y, 1.0f);
    const lod_level* level = back->levels[0];
    EXPECT_EQ(level->flags, LOD_LEVEL_REFLECTION);  // the not-owned flag is never stored
    EXPECT_EQ(level->reflection, 64u);
    EXPECT_EQ(level->num_textures, 1);
    // The file holds the name "skin.tga"; loading it again gives the handle the fixture already
    // has.
    EXPECT_EQ(level->bitmaps[0], bitmap);
    EXPECT_EQ(level->material_bytes[0], 2);
    lod_chunk c = lod_level_get_chunk(level, 0);
    EXPECT_EQ(c.mode, gr_mode(1, 2, 3, 3, 5, 0));
    EXPECT_EQ(c.positions, 64u);
    EXPECT_EQ(lod_chunk_position(level, c, 1).x, 1.0f);
    EXPECT_EQ(lod_chunk_normal(level, c, 2).z, 1.0f);
    float u, v;
    lod_chunk_uv(level, c, 2, &u, &v);
    EXPECT_EQ(u, 0.0f);
    EXPECT_EQ(v, 1.0f);
    lod_face f = lod_chunk_face(level, c, 0);
    EXPECT_EQ(f.vertex[2], 2);
    EXPECT_EQ(f.flags, LOD_FACE_TWO_SIDED);
    uint8_t w[8];
    lod_chunk_weights(level, c, 1, w);
    EXPECT_EQ(w[0], 255);
    EXPECT_EQ(level->num_props, 2u);
    // Nothing here links the level, so the offset shows that the reader did it.
    EXPECT_EQ(level->props, 256u);

    // written again, the bytes are the same
    EXPECT_EQ(write_block(back.get()), bytes);
}

TEST_F(lod_block, props_are_found_without_regard_to_case)
{
    lod_ptr lod(example_mesh(bitmap, 2));
    // The prop offset is set by linking, so this comes before the lookups.
    ASSERT_TRUE(lod_level_link_chunks(lod->levels[0]));
    EXPECT_EQ(lod_mesh_find_prop(lod.get(), "Muzzle"), 1);
    EXPECT_EQ(lod_mesh_find_prop(lod.get(), "HATCH"), 0);
    EXPECT_EQ(lod_mesh_find_prop(lod.get(), "tail"), -1);
    EXPECT_EQ(lod_mesh_find_prop(nullptr, "muzzle"), -1);
    vector p{ 9, 9, 9 };
    matrix o{};
    lod_mesh_get_prop_transform(lod.get(), 1, &p, &o);
    // Prop 1 was given x = 1 + 5. The matrix started as zeros, so a 1 in fvec.z shows that the
    // identity orientation was converted and stored.
    EXPECT_EQ(p.x, 6.0f);
    EXPECT_EQ(o.fvec.z, 1.0f);
    vector untouched{ 9, 9, 9 };
    // Index 2 is one past the last prop; the call must leave the output position as it was.
    lod_mesh_get_prop_transform(lod.get(), 2, &untouched, &o);
    EXPECT_EQ(untouched.x, 9.0f);
    lod_ptr bare(example_mesh(bitmap));
    ASSERT_TRUE(lod_level_link_chunks(bare->levels[0]));
    EXPECT_EQ(lod_mesh_find_prop(bare.get(), "muzzle"), -1);
}

TEST_F(lod_block, every_prefix_is_refused)
{
    lod_ptr lod(example_mesh(bitmap, 1));
    std::vector<uint8_t> bytes = write_block(lod.get());
    // Even the longest prefix fails, because the block's last byte is the zero that ends the
    // texture name.
    for (size_t n = 0; n < bytes.size(); n++) {
        lod_ptr back(read_copy(bytes, n));
        EXPECT_EQ(back, nullptr) << n;
    }
    lod_ptr whole(read_copy(bytes, bytes.size()));
    EXPECT_NE(whole, nullptr);
}

TEST_F(lod_block, malformed_blocks_are_refused)
{
    lod_ptr lod(example_mesh(bitmap));
    const std::vector<uint8_t> good = write_block(lod.get());
    auto u16_at = [](std::vector<uint8_t>& b, size_t at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto u32_at = [&](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        u16_at(b, at, static_cast<uint16_t>(v));
        u16_at(b, at + 2, static_cast<uint16_t>(v >> 16));
    };
    // Skips the 4-byte reflection field. From here the 16-bit sizes follow in the order of the
    // expected tail above: vertices at 0, faces at 2, then positions at 4, faces at 6,
    // same-position at 8 and weights at 10; the prop count is at 18 and the texture count at 22.
    const size_t list = AFTER_DATA + 4;  // the chunk list
    // Each case breaks one rule of a good block. Three vertices need 36 position bytes, so 32 is
    // too few, and five need 60, more than the 48 present. In the same-position array, vertex 2
    // with a step of 3 would land on vertex -1. Source map, planes and props fail because the
    // example's arrays already fill the block to its last byte.
    struct case_ {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
    } cases[] = {
        { "version 6", [&](auto& b) { u32_at(b, 0, 6); } },
        { "four levels", [&](auto& b) { u32_at(b, 4, 4); } },
        { "data block larger than the file", [&](auto& b) { u32_at(b, DATA_AT - 4, 0xFFFFFFF0u); } },
        { "more chunk records than the block holds", [&](auto& b) { u16_at(b, DATA_AT - 6, 5); } },
        { "position array past the block", [&](auto& b) { u16_at(b, list + 4, 0xFFF0); } },
        { "position array too small for its vertices", [&](auto& b) { u16_at(b, list + 4, 32); } },
        { "more vertices than the arrays hold", [&](auto& b) { u16_at(b, list, 5); } },
        { "face array too small", [&](auto& b) { u16_at(b, list + 6, 4); } },
        { "weight array too small", [&](auto& b) { u16_at(b, list + 10, 16); } },
        { "face index past the vertices", [&](auto& b) { u16_at(b, DATA_AT + 192 + 4, 3); } },
        { "same-position step before the first vertex", [&](auto& b) { u16_at(b, DATA_AT + 208 + 4, 3); } },
        { "texture index past the list", [&](auto& b) { u32_at(b, DATA_AT + 32, 1); } },
        { "texture index below -1", [&](auto& b) { u32_at(b, DATA_AT + 32, 0xFFFFFFFEu); } },
        { "source map past the block", [&](auto& b) {
              u32_at(b, LEVEL_AT, LOD_LEVEL_SOURCE_MAP);
              u32_at(b, LEVEL_AT + 4, 100);
          } },
        { "planes past the block", [&](auto& b) { u32_at(b, LEVEL_AT, LOD_LEVEL_PLANES | 0x40); } },
        { "props past the block", [&](auto& b) { u32_at(b, list + 18, 1); } },
        { "eight textures", [&](auto& b) { u32_at(b, list + 22, 8); } },
        { "texture name without its end", [&](auto& b) { b.pop_back(); } },
        { "texture name of 512 characters", [&](auto& b) {
              b.pop_back();
              b.insert(b.end(), 512 - 8, 'x');
              b.push_back(0);
          } },
    };
    for (const case_& c : cases) {
        // Starts again from the good bytes, so the damage of one case cannot hide the next.
        std::vector<uint8_t> bytes = good;
        c.spoil(bytes);
        lod_ptr back(read_copy(bytes, bytes.size()));
        EXPECT_EQ(back, nullptr) << c.what;
    }
    // a 511-character name is still fine (it names a bitmap that does not exist)
    std::vector<uint8_t> longest = good;
    longest.pop_back();
    longest.insert(longest.end(), 511 - 8, 'x');
    longest.push_back(0);
    lod_ptr back(read_copy(longest, longest.size()));
    EXPECT_NE(back, nullptr);
}

TEST_F(lod_block, reads_from_a_file_object)
{
    lod_ptr lod(example_mesh(bitmap, 2));
    std::vector<uint8_t> bytes = { 'j', 'u', 'n', 'k' };
    std::vector<uint8_t> block = write_block(lod.get());
    bytes.insert(bytes.end(), block.begin(), block.end());
    tarn::write_file(env.dir() / "block.bin", bytes);
    file_object file;
    ASSERT_EQ(file.open((env.dir() / "block.bin").c_str(), FILE_MODE_READ), 0);
    // Moves past the four junk bytes: the block is read from the file's current position, not from
    // its start.
    ASSERT_EQ(file.seek(4, 0), 0);
    lod_ptr back(lod_mesh_read(&file));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(lod_mesh_find_prop(back.get(), "muzzle"), 1);
    // Shows that the reader consumed the block to its last byte and stopped there.
    EXPECT_TRUE(file.at_end());
}

TEST_F(lod_block, writer_needs_a_named_bitmap_for_every_texture)
{
    // The handle -1 has no file name to store, so the write must fail.
    lod_ptr lod(example_mesh(-1));
    mesh_byte_writer w;
    EXPECT_EQ(lod_mesh_write(lod.get(), &w), -1);
    lod->levels[0]->bitmaps[0] = bitmap;
    // Eight textures are refused here as they are in the reader, even though the first bitmap is
    // now valid.
    lod->levels[0]->num_textures = 8;
    EXPECT_EQ(lod_mesh_write(lod.get(), &w), -1);
}

TEST(lod_level, free_leaves_levels_whose_data_it_does_not_own)
{
    lod_level_free(nullptr);
    uint8_t outside[64] = {};
    lod_level level;
    level.flags = LOD_LEVEL_DATA_NOT_OWNED;
    level.data = outside;
    level.data_size = sizeof(outside);
    lod_level_free(&level);  // a stack object and outside memory: nothing is freed
    // The level can still be inspected after the call, and its data pointer has not been cleared.
    EXPECT_EQ(level.data, outside);
    lod_mesh_free(nullptr);
}

} // namespace
