// The render-chunk builder in-process: layout, seams, modes, face order, limits.
#include "grindworks/grind_mesh.h"
#include "grindworks/grindworks.h"

#include "qsdk/geom/mesh.h"
#include "tests/support/engine_env.h"
#include "tests/support/q3d_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Builds render levels from small models described in code and checks the resulting blocks through
// the lod_ accessors. The fixture's build writes a model to bytes, reads it into the mesh member
// and runs the chunk builder on it, and the level_ptr that comes back is null when the mesh was
// refused. The builder also obeys global settings for two-sided and plain-mode models, which are
// cleared after each test. Two tests skip the loading step and hand the face optimizer a chunk
// filled by hand.
struct level_deleter {
    void operator()(lod_level* level) const { lod_level_free(level); }
};
using level_ptr = std::unique_ptr<lod_level, level_deleter>;

// Constructed anew for each test, so every test has its own engine environment and an unread mesh.
class chunk_builder : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.start();
        grind_reset_stats();
    }
    // These settings are global and outlive the test, so one left behind would change the chunks
    // built by later tests.
    void TearDown() override
    {
        // The mesh member dies with the fixture, so no global pointer to a mesh may remain.
        grind_set_model_mesh(nullptr);
        grind_two_sided_model = "";
        grind_plain_mode_model = "";
        grind_reset_stats();
    }
    // Loads the model's bytes and builds level `level` of list `list`.
    level_ptr build(const q3d::model& m, int list = 0, int level = 0, bool with_map = false, bool with_planes = true)
    {
        std::vector<uint8_t> bytes = q3d::write_model(m);
        // A read error is recorded but does not stop the test, so callers still check the returned
        // level for null.
        EXPECT_EQ(mesh.read_bytes("model.q3d", bytes.data(), bytes.size()), 0);
        // The level is built from the mesh member, which a second call reads anew. Levels built
        // earlier are separate blocks and stay usable.
        return level_ptr(grind_chunk_lod(&mesh, GRIND_FACE_LIMIT, level, with_map, list, with_planes));
    }
    tarn::engine_env env;
    // Declared after env, so it is destroyed while the engine environment still exists.
    mesh_file mesh;
};

// The smallest useful mesh: a right triangle in the z = 0 plane, wound so that its normal points
// along +z.
q3d::submesh_desc one_triangle(float u2 = 0.0f)
{
    q3d::submesh_desc s;
    s.name = "tri";
    s.vertices = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } };
    q3d::material_desc m;
    m.texture = "tri.tga";
    s.materials.push_back(m);
    q3d::face_desc f;
    f.v[0] = 0;
    f.v[1] = 1;
    f.v[2] = 2;
    f.u[1] = 1.0f;
    f.w[2] = 1.0f;
    f.u[2] = u2;
    s.faces.push_back(f);
    q3d::finish_submesh(&s);
    return s;
}

// Pins the block layout byte for byte, with neither source map nor planes so that just the basic
// arrays are present.
TEST_F(chunk_builder, one_triangle_makes_the_256_byte_block)
{
    q3d::model m;
    m.submeshes.push_back(one_triangle());
    level_ptr level = build(m, 0, 0, false, false);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->data_size, 256u);
    EXPECT_EQ(level->num_chunks, 1);
    EXPECT_EQ(level->flags, 0u);
    EXPECT_EQ(level->source_vertex_count, 3u);
    lod_chunk c = lod_level_get_chunk(level.get(), 0);
    EXPECT_EQ(c.mode.word(), 0x518C41u);
    EXPECT_EQ(c.texture, 0);
    EXPECT_EQ(c.num_vertices, 3);
    EXPECT_EQ(c.position_size, 48);
    EXPECT_EQ(c.uv_size, 32);
    EXPECT_EQ(c.face_size, 8);
    EXPECT_EQ(c.same_size, 10);
    EXPECT_EQ(c.weight_size, 32);
    // Each array starts at the next multiple of 16. Positions run from 64 to 112, normals to 160
    // and texture coordinates to 192. The face ends at 200, so the next array starts at 208, and
    // its 10 bytes end at 218, so the weights start at 224 and end at 256.
    EXPECT_EQ(c.positions, 64u);
    EXPECT_EQ(c.normals, 112u);
    EXPECT_EQ(c.uvs, 160u);
    EXPECT_EQ(c.faces, 192u);
    EXPECT_EQ(c.same_positions, 208u);
    EXPECT_EQ(c.weights, 224u);
    uint8_t w[8];
    lod_chunk_weights(level.get(), c, 2, w);
    for (uint8_t b : w)
        EXPECT_EQ(b, 0);  // static meshes have zero weights
    // the smooth normal of a single triangle is its own normal: (b - a) x (c - b) = +z
    EXPECT_EQ(lod_chunk_normal(level.get(), c, 0).z, 1.0f);
}

// Corners at one position are merged while their texture coordinates differ by little. Differences
// of 0 and 0.02 share a vertex and 0.04 splits it.
TEST_F(chunk_builder, corners_within_003_share_a_vertex)
{
    struct case_ {
        float second_u;
        int vertices;
    } cases[] = { { 0.52f, 3 }, { 0.54f, 4 }, { 0.50f, 3 } };
    for (const case_& c : cases) {
        // two triangles sharing vertex 0; its u is 0.50 in the first, second_u in the other
        q3d::submesh_desc s;
        s.name = "pair";
        s.vertices = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { -1, 0, 0 } };
        q3d::material_desc mat;
        mat.texture = "p.tga";
        s.materials.push_back(mat);
        q3d::face_desc a;
        a.v[0] = 0, a.v[1] = 1, a.v[2] = 2;
        a.u[0] = 0.50f;
        q3d::face_desc b;
        b.v[0] = 0, b.v[1] = 2, b.v[2] = 3;
        b.u[0] = c.second_u;
        s.faces = { a, b };
        q3d::finish_submesh(&s);
        q3d::model m;
        m.submeshes.push_back(s);
        level_ptr level = build(m);
        ASSERT_NE(level, nullptr);
        // The two triangles cover four positions, so merging gives 4 vertices and splitting vertex
        // 0 gives 5. The table holds one less than the chunk's count, hence the added 1.
        EXPECT_EQ(lod_level_get_chunk(level.get(), 0).num_vertices, c.vertices + 1) << c.second_u;
    }
}

// Checks the back references that tie together vertices at the same position but with different
// texture coordinates, and the numbering of vertices by first use.
TEST_F(chunk_builder, seam_vertices_point_at_their_twin)
{
    q3d::model m;
    m.submeshes.push_back(q3d::cube("box", "box.tga", {}, 2.0f, true));
    level_ptr level = build(m);
    ASSERT_NE(level, nullptr);
    lod_chunk c = lod_level_get_chunk(level.get(), 0);
    EXPECT_EQ(c.num_vertices, 12);
    EXPECT_EQ(c.num_faces, 12);
    int twins = 0;
    for (int i = 0; i < c.num_vertices; i++) {
        // The stored value is a distance back, not an index: vertex i has its twin at i - back.
        // Zero marks the first vertex at its position.
        uint16_t back = lod_chunk_same_position(level.get(), c, i);
        if (back == 0)
            continue;
        twins++;
        // Keeps i - back from going negative before it is used as an index.
        ASSERT_LE(back, i);
        vector a = lod_chunk_position(level.get(), c, i);
        vector b = lod_chunk_position(level.get(), c, i - back);
        EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z) << i;
        // References do not chain. However many vertices share a position, each points straight at
        // the first of them.
        EXPECT_EQ(lod_chunk_same_position(level.get(), c, i - back), 0) << "the first at that position";
        for (int k = 0; k < i - back; k++) {
            vector o = lod_chunk_position(level.get(), c, k);
            EXPECT_FALSE(o.x == a.x && o.y == a.y && o.z == a.z) << "an earlier vertex at " << k;
        }
    }
    EXPECT_EQ(twins, 4);
    // every vertex is met by the faces in order: first uses are 0, 1, 2, ...
    int next = 0;
    for (int f = 0; f < c.num_faces; f++) {
        lod_face face = lod_chunk_face(level.get(), c, f);
        for (uint16_t v : face.vertex) {
            ASSERT_LE(v, next);
            if (v == next)
                next++;
        }
    }
    // Reaching 12 means that every vertex of the chunk is used by some face.
    EXPECT_EQ(next, 12);
}

// Checks that faces are split into one chunk per texture and that the optional plane of each face
// fits its corners.
TEST_F(chunk_builder, three_textures_three_chunks_with_planes)
{
    q3d::submesh_desc s = q3d::cube("box", "a.tga", {}, 2.0f, false);
    q3d::material_desc b, c;
    b.texture = "b.tga";
    c.texture = "c.tga";
    s.materials.push_back(b);
    s.materials.push_back(c);
    // Faces 0 to 3 keep the first material, 4 to 7 get the second and 8 to 11 the third, which
    // makes four faces per chunk.
    for (int f = 4; f < 12; f++)
        s.faces[f].material = f < 8 ? 1 : 2;
    q3d::model m;
    m.submeshes.push_back(s);
    level_ptr level = build(m);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->num_chunks, 3);
    EXPECT_EQ(level->flags, LOD_LEVEL_PLANES);
    EXPECT_EQ(level->num_textures, 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(level->material_bytes[i], i);
        lod_chunk ch = lod_level_get_chunk(level.get(), i);
        EXPECT_EQ(ch.texture, i);
        EXPECT_EQ(ch.num_faces, 4);
        // An offset of zero stands for an array that is absent.
        ASSERT_NE(ch.planes, 0u);
        for (int f = 0; f < ch.num_faces; f++) {
            vector n;
            float d;
            lod_chunk_plane(level.get(), ch, f, &n, &d);
            EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-6);
            lod_face face = lod_chunk_face(level.get(), ch, f);
            for (uint16_t v : face.vertex) {
                vector p = lod_chunk_position(level.get(), ch, v);
                EXPECT_NEAR(n.x * p.x + n.y * p.y + n.z * p.z + d, 0.0f, 1e-6);
            }
            // the plane faces outward: the cube's centre lies behind it
            EXPECT_LT(d, 0.0f);
        }
    }
}

// The mode word follows the materials that faces really use, and naming the model as a plain-mode
// model overrides even those.
TEST_F(chunk_builder, additive_word_for_used_additive_materials_only)
{
    q3d::submesh_desc s = q3d::cube("box", "plain.tga", {}, 2.0f, false);
    q3d::material_desc glow, idle;
    glow.texture = "glow.tga";
    glow.flags = 2;
    idle.texture = "plain.tga";  // additive, same texture as material 0, but used by no face
    idle.flags = 2;
    s.materials.push_back(glow);
    s.materials.push_back(idle);
    // One face uses the glowing material and none the idle one, so there are two chunks, one per
    // texture.
    s.faces[0].material = 1;
    q3d::model m;
    m.submeshes.push_back(s);
    level_ptr level = build(m);
    ASSERT_NE(level, nullptr);
    ASSERT_EQ(level->num_chunks, 2);
    EXPECT_EQ(lod_level_get_chunk(level.get(), 0).mode.word(), 0x518C41u);
    EXPECT_EQ(lod_level_get_chunk(level.get(), 1).mode.word(), 0x110C21u);
    // The idle material shares its texture with material 0. Left set, its additive mark could
    // spill over to the ordinary chunk.
    EXPECT_EQ(mesh.submeshes[0].materials[2].additive, 0);  // cleared: no face uses it

    // Written in capitals to show that the model name is matched regardless of case. It is set
    // before the second mesh is read and built.
    grind_plain_mode_model = "MODEL.Q3D";
    mesh_file again;
    std::vector<uint8_t> bytes = q3d::write_model(m);
    ASSERT_EQ(again.read_bytes("model.q3d", bytes.data(), bytes.size()), 0);
    level_ptr plain(grind_chunk_lod(&again, GRIND_FACE_LIMIT, 0, false, 0, true));
    ASSERT_NE(plain, nullptr);
    // The glowing chunk now carries the same word as the ordinary one.
    EXPECT_EQ(lod_level_get_chunk(plain.get(), 1).mode.word(), 0x518C41u);
}

// A face is marked two-sided by its own material, or together with all others when the whole input
// is switched to two-sided.
TEST_F(chunk_builder, face_flags_from_the_material_or_the_two_sided_model)
{
    q3d::submesh_desc s = q3d::cube("box", "a.tga", {}, 2.0f, false);
    q3d::material_desc both;
    both.texture = "a.tga";
    both.flags = 1;
    s.materials.push_back(both);
    // Both materials have the same texture, so the face stays in the one chunk and the mark has to
    // be kept per face.
    s.faces[3].material = 1;
    q3d::model m;
    m.submeshes.push_back(s);
    level_ptr level = build(m);
    ASSERT_NE(level, nullptr);
    lod_chunk c = lod_level_get_chunk(level.get(), 0);
    int two_sided = 0;
    for (int f = 0; f < c.num_faces; f++)
        two_sided += lod_chunk_face(level.get(), c, f).flags == LOD_FACE_TWO_SIDED ? 1 : 0;
    EXPECT_EQ(two_sided, 1);

    grind_set_two_sided_input();
    // Built after the switch was set. The earlier level is left as it was, which is why a second
    // one is needed.
    level_ptr all = build(m);
    c = lod_level_get_chunk(all.get(), 0);
    for (int f = 0; f < c.num_faces; f++)
        EXPECT_EQ(lod_chunk_face(all.get(), c, f).flags, LOD_FACE_TWO_SIDED);
}

// Covers the optional parts of a level: the reflection value, the map from source vertices to
// chunk vertices, and the named points carried over from the model's dummies.
TEST_F(chunk_builder, reflection_value_source_map_and_props)
{
    q3d::submesh_desc s = q3d::cube("box", "a.tga", {}, 2.0f, true);
    s.materials[0].reflection = "env.tga";
    s.materials[0].reflection_strength = 255.0f;
    q3d::model m;
    m.submeshes.push_back(s);
    q3d::dummy_desc d;
    d.name = "muzzle";
    d.position = { 0.0f, 0.0f, 2.0f };
    m.dummies.push_back(d);
    level_ptr level = build(m, 0, 0, true, false);
    // With the source map and without planes, so the flags compared below are exactly the
    // reflection and map bits.
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->reflection, 128u);
    // The full strength of 255 in the material becomes 128 in the level.
    EXPECT_EQ(level->flags, LOD_LEVEL_REFLECTION | LOD_LEVEL_SOURCE_MAP);
    EXPECT_EQ(level->num_props, 1u);
    EXPECT_STREQ(lod_level_get_prop(level.get(), 0).name, "muzzle");
    EXPECT_EQ(lod_level_get_prop(level.get(), 0).position.z, 2.0f);
    lod_chunk c = lod_level_get_chunk(level.get(), 0);
    ASSERT_NE(c.source_map, 0u);
    // each source vertex maps to the first chunk vertex at its position
    for (int v = 0; v < 8; v++) {
        uint16_t k = lod_chunk_source_vertex(level.get(), c, v);
        ASSERT_LT(k, c.num_vertices);
        vector p = lod_chunk_position(level.get(), c, k);
        const vector& src = mesh.submeshes[0].vertices[v];
        EXPECT_TRUE(p.x == src.x && p.y == src.y && p.z == src.z) << v;
        // Zero confirms that the map leads to the first vertex at the position and not to one of
        // its later twins.
        EXPECT_EQ(lod_chunk_same_position(level.get(), c, k), 0);
    }

    mesh_file negative;
    // A negative strength is brought up to 0, and the level then does not claim a reflection at
    // all, although the material still names a map.
    s.materials[0].reflection_strength = -40.0f;
    m.submeshes[0] = s;
    std::vector<uint8_t> bytes = q3d::write_model(m);
    ASSERT_EQ(negative.read_bytes("n.q3d", bytes.data(), bytes.size()), 0);
    level_ptr none(grind_chunk_lod(&negative, GRIND_FACE_LIMIT, 0, false, 0, false));
    EXPECT_EQ(none->reflection, 0u);
    EXPECT_EQ(none->flags & LOD_LEVEL_REFLECTION, 0u);
}

// Runs the optimizer alone on three hand-made faces, of which the first and the last share an
// edge.
TEST_F(chunk_builder, optimizer_puts_neighbours_together)
{
    grind_chunk chunk;
    chunk.num_vertices = 7;
    chunk.num_faces = 3;
    // Four numbers per face, three vertices and the flags: (0, 1, 2), (4, 5, 6) and (1, 2, 3). The
    // arrays below hold two texture numbers and eight weight bytes per vertex, and one source
    // normal per face.
    chunk.faces = { 0, 1, 2, 0, 4, 5, 6, 0, 1, 2, 3, 0 };
    for (int i = 0; i < 7; i++)
        chunk.positions.push_back({ static_cast<float>(i), 0.0f, 0.0f });
    chunk.normals.assign(7, zero_vector);
    chunk.uvs.assign(14, 0.0f);
    chunk.weights.assign(56, 0);
    chunk.same_positions.assign(7, 0);
    chunk.source_normals.assign(3, zero_vector);
    testing::internal::CaptureStdout();
    grind_optimize_chunk_faces(&chunk);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Naive chunk face optimizer -- 1 face reorderings, 1 without matches.\n");
    const std::vector<uint16_t> expected = { 0, 1, 2, 0, 1, 2, 3, 0, 4, 5, 6, 0 };
    EXPECT_EQ(chunk.faces, expected);
    EXPECT_EQ(chunk.num_vertices, 7);
    // In the new order the faces already meet the vertices as 0 to 6, so no vertex has to move.
    EXPECT_EQ(chunk.positions[4].x, 4.0f);
}

// Degenerate faces end in a fatal error and not in a wrongly ordered chunk.
TEST_F(chunk_builder, face_repeating_a_vertex_stops_the_optimizer)
{
    grind_chunk chunk;
    chunk.num_vertices = 3;
    chunk.num_faces = 2;
    // Both faces name vertex 0 twice.
    chunk.faces = { 0, 0, 1, 0, 0, 0, 2, 0 };
    chunk.positions.assign(3, zero_vector);
    chunk.normals.assign(3, zero_vector);
    chunk.uvs.assign(6, 0.0f);
    chunk.weights.assign(24, 0);
    chunk.same_positions.assign(3, 0);
    chunk.source_normals.assign(2, zero_vector);
    testing::internal::CaptureStdout();
    std::string text = tarn::expect_fatal([&] { grind_optimize_chunk_faces(&chunk); });
    // The text is not needed, but the capture must be ended, since only one can be active at a
    // time.
    testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("Bad adjacency count.  Cannot optimize VIF mesh because of the plethora of bugs."),
              std::string::npos);
}

// Each limit is exceeded by a mesh that keeps within the limits checked before it, so the message
// shows which one was hit. The first case sits exactly on the face limit and has to pass.
TEST_F(chunk_builder, meshes_beyond_the_tables_are_refused_with_a_message)
{
    struct case_ {
        const char* what;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        q3d::submesh_desc (*make)();
        const char* message;
    } cases[] = {
        { "4001 faces", [] { return q3d::grid("big", "g.tga", 50, 40, 0.0f, false); },  // 4000 faces, 2091 vertices
          nullptr },
        { "4002 faces", [] {
              q3d::submesh_desc s = q3d::grid("big", "g.tga", 50, 40, 0.0f, false);
              // Repeating two faces goes over the face limit alone. The vertices stay at 51 x 41 =
              // 2091.
              s.faces.push_back(s.faces[0]);
              s.faces.push_back(s.faces[1]);
              return s;
          }, "Mesh (big) has 2091 vertices and 4002 faces; at most 4000 of each can be converted.\n" },
        { "a chunk of 5499 vertices", [] {
              q3d::submesh_desc s;
              s.name = "wide";
              q3d::material_desc mat;
              mat.texture = "w.tga";
              s.materials.push_back(mat);
              for (int i = 0; i < 3999; i++)
                  s.vertices.push_back({ static_cast<float>(i), static_cast<float>(i % 7), 0.0f });
              // The first pass gives each of the 3999 vertices to one face. The second reuses the
              // first 1500 with a u of 0.5, too far from 0 to merge, so the chunk needs 3999 +
              // 1500 = 5499 vertices. The source itself stays below 4000 vertices and faces.
              for (int pass = 0; pass < 2; pass++) {
                  for (uint32_t i = 0; i < (pass == 0 ? 1333u : 500u); i++) {
                      q3d::face_desc f;
                      for (int c = 0; c < 3; c++) {
                          f.v[c] = 3 * i + c;
                          f.u[c] = pass * 0.5f;
                      }
                      s.faces.push_back(f);
                  }
              }
              q3d::finish_submesh(&s);
              return s;
          }, "Mesh (wide) has a render chunk of 5499 vertices; at most 5460 fit.\n" },
        { "more than 4000 seam vertices", [] {
              q3d::submesh_desc s;
              s.name = "seams";
              q3d::material_desc mat;
              mat.texture = "s.tga";
              s.materials.push_back(mat);
              for (int i = 0; i < 4000; i++)
                  s.vertices.push_back({ static_cast<float>(i), static_cast<float>(i % 5), 0.0f });
              for (uint32_t j = 0; j < 4000; j++) {
                  q3d::face_desc f;
                  for (uint32_t c = 0; c < 3; c++) {
                      // Vertex i is a corner of faces i, i - 1 and i - 2, wrapping round at 4000.
                      f.v[c] = (j + c) % 4000;
                      // Neighbouring faces differ in u by at least 0.05, so no corners merge. Each
                      // position then needs three vertices, two of them seam vertices, which would
                      // come to 8000 in all.
                      f.u[c] = 0.05f * static_cast<float>(j % 19);
                      f.w[c] = 0.05f * static_cast<float>(j / 19 % 19);
                  }
                  s.faces.push_back(f);
              }
              q3d::finish_submesh(&s);
              return s;
          }, "Mesh (seams) has a render chunk with more than 4000 seam vertices.\n" },
    };
    for (const case_& c : cases) {
        q3d::model m;
        m.submeshes.push_back(c.make());
        // The refusal is printed on standard output, so the capture has to surround the build.
        testing::internal::CaptureStdout();
        level_ptr level = build(m);
        std::string out = testing::internal::GetCapturedStdout();
        // A case without a message is one that must succeed.
        if (!c.message) {
            EXPECT_NE(level, nullptr) << c.what;
            continue;
        }
        EXPECT_EQ(level, nullptr) << c.what;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.what << "\n" << out;
    }
}

// A submesh without vertices is still converted, to a level without chunks or data. Its growth is
// reported as 0.00 although the starting count it is measured against is zero.
TEST_F(chunk_builder, empty_submesh_grows_by_nothing)
{
    q3d::model m;
    q3d::submesh_desc empty;
    empty.name = "nothing";
    m.submeshes.push_back(empty);
    testing::internal::CaptureStdout();
    level_ptr level = build(m);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->num_chunks, 0);
    EXPECT_EQ(level->data_size, 0u);
    EXPECT_EQ(out, "Building texture list...\nChunkifying mesh...\n"
                   "Mesh comparison (nothing), start = 0 verts, end = 0 verts, 0.00 increase\n");
}

// Writes the same level twice and changes just the bitmap handle in between, so the second result
// can only be due to that.
TEST_F(chunk_builder, writer_fails_for_a_texture_without_a_bitmap_name)
{
    q3d::model m;
    m.submeshes.push_back(one_triangle());
    level_ptr level = build(m);
    ASSERT_NE(level, nullptr);
    lod_mesh lod;
    lod.num_levels = 1;
    // Borrowed: level still owns the block and frees it at the end of the test.
    lod.levels[0] = level.get();
    lod_mesh* blocks[1] = { &lod };
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(grind_write_mesh_file(&bytes, &mesh, blocks, MESH_ID_TH3D));
    // A handle of -1 has no bitmap behind it and so no file name to write. The writer reports this
    // by returning false.
    level->bitmaps[0] = -1;
    EXPECT_FALSE(grind_write_mesh_file(&bytes, &mesh, blocks, MESH_ID_TH3D));
}

} // namespace
