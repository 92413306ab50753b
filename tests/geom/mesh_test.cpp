// Static mesh files: the reader field by field, malformed files, level-of-detail
// linking, the questions a loaded file answers, and the cache.
#include "qsdk/geom/mesh.h"

#include "qsdk/math/matrix.h"
#include "tests/support/engine_env.h"
#include "tests/support/q3d_writer.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using q3d::vec3;

// hull (levels hull_med at 10 and hull_low at 30), hull_med, hull_low, crate; a door
// dummy; two spheres.
q3d::model sample_model()
{
    q3d::model m;
    // A grid of 2 by 1 cells has 3 x 2 = 6 vertices and 4 faces; the 1 by 1 grids below have 4
    // vertices and 2 faces. The pool totals in the tests rest on these counts.
    q3d::submesh_desc hull = q3d::grid("hull", "hull.tga", 2, 1, -3.0f, false);
    hull.parent = "root";
    // The upper-case name refers to the submesh "hull_med", so linking has to ignore case. Each
    // number is the distance given with that level.
    hull.lods = { { "HULL_MED", 10.0f }, { "hull_low", 30.0f } };
    hull.materials[0].self_illumination = 0.25f;
    hull.materials[0].highlight_strength = 0.5f;
    hull.materials[0].highlight_threshold = 0.75f;
    hull.materials[0].reflection_strength = 64.0f;
    // File flag 1 is expected back as MATERIAL_TWO_SIDED, and flag 2 on the glow material below as
    // MATERIAL_ALPHA together with the additive mark.
    hull.materials[0].flags = 1;
    m.submeshes.push_back(hull);
    m.submeshes.push_back(q3d::grid("hull_med", "hull.tga", 1, 1, -3.0f, false));
    m.submeshes.push_back(q3d::grid("hull_low", "hull.tga", 1, 1, -3.0f, false));
    // The cube spans 3 to 5 in x and -3 to -1 in z. Together with the grids at z = -3 this keeps
    // the whole model at negative z, which the bounding box test needs.
    q3d::submesh_desc crate = q3d::cube("crate", "crate.tga", { 4.0f, 0.0f, -2.0f }, 2.0f, false);
    q3d::material_desc glow;
    glow.texture = "glow.tga";
    glow.reflection = "sky.tga";
    glow.flags = 2;
    crate.materials.push_back(glow);
    // Face 11 is the last of the cube's 12 and the one that uses the added material, so a reader
    // that ignored the material index would be noticed.
    crate.faces[11].material = 1;
    // The mean of 2.2, 2.5 and 2.9 is about 2.53, so reading should shift the face by -2 to 0.2,
    // 0.5 and 0.9.
    crate.faces[11].u[0] = 2.2f;
    crate.faces[11].u[1] = 2.5f;
    crate.faces[11].u[2] = 2.9f;
    m.submeshes.push_back(crate);
    q3d::dummy_desc door;
    door.name = "door_left";
    // Parents of dummies and spheres are submesh indices; 3 is the crate.
    door.parent = 3;
    door.position = { 1.0f, 2.0f, 3.0f };
    m.dummies.push_back(door);
    q3d::sphere_desc s1;
    s1.name = "body";
    s1.radius = 5.0f;
    m.spheres.push_back(s1);
    q3d::sphere_desc s2;
    s2.name = "crate_top";
    s2.parent = 3;
    s2.position = { 4.0f, 1.0f, -2.0f };
    s2.radius = 1.0f;
    m.spheres.push_back(s2);
    return m;
}

// Reads the bytes from a fresh copy of exactly their size, so that a read past the
// end is an AddressSanitizer error.
int read_copy(mesh_file* mesh, const std::vector<uint8_t>& bytes, size_t size)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size > 0 ? size : 1]);
    if (size > 0)
        std::memcpy(copy.get(), bytes.data(), size);
    // The name passed here is the one the mesh reports afterwards; nothing is opened under it.
    return mesh->read_bytes("test.q3d", copy.get(), size);
}

TEST(mesh_file, known_good_file_field_by_field)
{
    q3d::model m = sample_model();
    std::vector<uint8_t> bytes = q3d::write_model(m);
    mesh_file mesh;
    ASSERT_EQ(read_copy(&mesh, bytes, bytes.size()), 0);

    EXPECT_STREQ(mesh.name, "test.q3d");
    EXPECT_EQ(mesh.version, 0x40000);
    EXPECT_EQ(mesh.num_submeshes, 4);
    // The four terms follow the submeshes in file order: hull, hull_med, hull_low, crate. The
    // faces below are added up the same way.
    EXPECT_EQ(mesh.pool_vertices, 6u + 4 + 4 + 8);
    EXPECT_EQ(mesh.pool_faces, 4u + 2 + 2 + 12);
    // One material for each of the three hull submeshes and two for the crate.
    EXPECT_EQ(mesh.pool_materials, 5u);

    // Four submeshes give two lists, because hull_med and hull_low become levels of the hull and
    // get no list of their own.
    ASSERT_EQ(mesh.num_lod_lists, 2);
    const submesh_lod_list& hull = mesh.lod_lists[0];
    ASSERT_EQ(hull.num_levels, 3);
    EXPECT_EQ(hull.levels[0], &mesh.submeshes[0]);
    EXPECT_EQ(hull.levels[1], &mesh.submeshes[1]);  // matched without regard to case
    EXPECT_EQ(hull.levels[2], &mesh.submeshes[2]);
    EXPECT_STREQ(hull.names[0], "hull");
    EXPECT_STREQ(hull.names[1], "HULL_MED");
    // Distances move down one place: the 10 written beside HULL_MED is stored with level 0 and the
    // 30 of hull_low with level 1. The last level has no successor, so it gets MESH_LAST_DISTANCE,
    // as does the crate's single level.
    EXPECT_EQ(hull.distances[0], 10.0f);
    EXPECT_EQ(hull.distances[1], 30.0f);
    EXPECT_EQ(hull.distances[2], MESH_LAST_DISTANCE);
    const submesh_lod_list& crate = mesh.lod_lists[1];
    EXPECT_EQ(crate.num_levels, 1);
    EXPECT_EQ(crate.levels[0], &mesh.submeshes[3]);
    EXPECT_EQ(crate.distances[0], MESH_LAST_DISTANCE);

    const submesh& h = mesh.submeshes[0];
    EXPECT_STREQ(h.name, "hull");
    EXPECT_STREQ(h.parent_name, "root");
    ASSERT_EQ(h.num_vertices, 6);
    // Submeshes point into arrays that belong to the mesh_file; the first one starts where the
    // shared vertex array starts.
    EXPECT_EQ(h.vertices, mesh.vertices);
    // Vertex 5 is the far corner of the 2 by 1 grid.
    EXPECT_EQ(h.vertices[5].x, 2.0f);
    EXPECT_EQ(h.vertices[5].y, 1.0f);
    EXPECT_EQ(h.vertices[5].z, -3.0f);
    EXPECT_EQ(h.num_normals, 6);
    EXPECT_EQ(h.normal_vertices, nullptr);  // static files drop the normal's vertex
    ASSERT_EQ(h.num_faces, 4);
    // Compares with the description the file was written from. In face_desc the second texture
    // coordinate is called w, because v already names the vertex indices.
    const q3d::face_desc& fd = m.submeshes[0].faces[3];
    for (int c = 0; c < 3; c++) {
        EXPECT_EQ(h.faces[3].vertex[c], fd.v[c]);
        EXPECT_EQ(h.faces[3].normal[c], fd.n[c]);
        EXPECT_EQ(h.faces[3].u[c], fd.u[c]);
        EXPECT_EQ(h.faces[3].v[c], fd.w[c]);
    }
    EXPECT_EQ(h.center.x, 1.0f);
    EXPECT_EQ(h.box_min.z, -3.0f);
    EXPECT_EQ(h.box_max.x, 2.0f);

    ASSERT_EQ(h.num_materials, 1);
    const material& hm = h.materials[0];
    EXPECT_EQ(hm.kind, MATERIAL_KIND_ONE_MAP);
    EXPECT_STREQ(hm.maps[0].name, "hull.tga");
    // The single number in the file becomes a track with one sample, allocated for the material;
    // that is why MATERIAL_OWNS_TRACKS is expected in the flags below.
    EXPECT_EQ(hm.self_illumination.count, 1);
    EXPECT_EQ(hm.self_illumination.samples[0], 0.25f);
    EXPECT_EQ(hm.highlight_strength, 0.5f);
    EXPECT_EQ(hm.highlight_threshold, 0.75f);
    EXPECT_EQ(hm.reflection_strength, 64.0f);
    EXPECT_EQ(hm.reflection_name[0], 0);
    EXPECT_EQ(hm.reflection_bitmap, -1);
    EXPECT_EQ(hm.flags, MATERIAL_OWNS_TRACKS | MATERIAL_TWO_SIDED);
    EXPECT_EQ(hm.additive, 0);

    const submesh& c = mesh.submeshes[3];
    ASSERT_EQ(c.num_materials, 2);
    // The three hull submeshes use the first three materials, so the crate's begin at index 3 of
    // the shared array.
    EXPECT_EQ(c.materials, mesh.materials + 3);
    EXPECT_STREQ(c.materials[1].reflection_name, "sky.tga");
    EXPECT_EQ(c.materials[1].flags, MATERIAL_OWNS_TRACKS | MATERIAL_ALPHA);
    EXPECT_EQ(c.materials[1].additive, 1);
    EXPECT_EQ(c.faces[11].material, 1u);
    // the face's u values were brought near the unit square
    EXPECT_NEAR(c.faces[11].u[0], 0.2f, 1e-6);
    // Compared with a tolerance, since taking 2 from a float near 2.9 does not give exactly 0.9f.
    EXPECT_NEAR(c.faces[11].u[2], 0.9f, 1e-6);

    ASSERT_EQ(mesh.num_dummies, 1);
    EXPECT_STREQ(mesh.dummies[0].name, "door_left");
    EXPECT_EQ(mesh.dummies[0].parent, 3);
    EXPECT_EQ(mesh.dummies[0].orient.w, 1.0f);
    EXPECT_EQ(mesh.dummies[0].position.z, 3.0f);
    ASSERT_EQ(mesh.num_spheres, 2);
    EXPECT_STREQ(mesh.spheres[1].name, "crate_top");
    EXPECT_EQ(mesh.spheres[1].parent, 3);
    EXPECT_EQ(mesh.spheres[1].position.y, 1.0f);
    EXPECT_EQ(mesh.spheres[1].radius, 1.0f);
}

TEST(mesh_file, every_prefix_reads_safely_and_whole_sections_load)
{
    std::vector<uint8_t> bytes = q3d::write_model(sample_model());
    // Where each section ends: a prefix ending there is a file without its end
    // section, which loads as far as it goes.
    std::vector<size_t> boundaries;
    // Walks the sections as the reader must: a 4-byte id, a 4-byte length, then that many bytes.
    // The condition keeps the length field inside the vector, and each step advances by at least
    // 8, so the walk ends.
    for (size_t at = MESH_HEADER_SIZE; at + 8 <= bytes.size();) {
        uint32_t length;
        std::memcpy(&length, &bytes[at + 4], 4);
        at += 8 + length;
        boundaries.push_back(at);
    }
    // Runs up to and including the full size, so the complete file is tried as well.
    for (size_t n = 0; n <= bytes.size(); n++) {
        mesh_file mesh;
        int result = read_copy(&mesh, bytes, n);
        // The bare header is also accepted: it is a file with no sections. A cut at any other
        // place falls inside the header or a section and has to give an error.
        bool whole = n == MESH_HEADER_SIZE || std::find(boundaries.begin(), boundaries.end(), n) != boundaries.end();
        if (whole)
            EXPECT_EQ(result, 0) << n;
        else
            EXPECT_LT(result, 0) << n;
    }
}

TEST(mesh_file, file_without_end_section_and_with_unknown_sections_loads)
{
    q3d::model m;
    m.submeshes.push_back(q3d::cube("a", "a.tga", {}, 1.0f, false));
    m.submeshes.push_back(q3d::cube("b", "b.tga", {}, 1.0f, false));
    m.extra_sections.push_back({ 0x57484154u, { 1, 2, 3, 4, 5 }, 1 });  // between the two
    // An empty unknown section after the last submesh. The one before it has an odd length of 5,
    // so the second cube is found only if the reader skips by exactly the stored length.
    m.extra_sections.push_back({ 0x57484154u, {}, 2 });
    m.end_section = false;
    std::vector<uint8_t> bytes = q3d::write_model(m);
    mesh_file mesh;
    ASSERT_EQ(read_copy(&mesh, bytes, bytes.size()), 0);
    EXPECT_EQ(mesh.num_lod_lists, 2);
    EXPECT_STREQ(mesh.submeshes[1].name, "b");
    EXPECT_EQ(mesh.submeshes[1].num_faces, 12);

    // bytes after the end section are not read
    m.end_section = true;
    bytes = q3d::write_model(m);
    // Three bytes are too few for a section's id and length, so a reader that went on past the end
    // section would have to fail.
    bytes.insert(bytes.end(), { 0xFF, 0xFF, 0xFF });
    mesh_file again;
    EXPECT_EQ(read_copy(&again, bytes, bytes.size()), 0);
}

TEST(mesh_file, malformed_files_are_refused)
{
    struct case_ {
        const char* what;
        // A plain function pointer is enough, as none of the lambdas captures anything.
        void (*spoil)(q3d::model*);
        int result;
    } cases[] = {
        { "not a static mesh", [](q3d::model* m) { m->magic = 0x5448434Du; }, MESH_ERROR_OPEN },
        { "three level entries", [](q3d::model* m) {
              m->submeshes[0].lods = { { "a", 1 }, { "b", 2 }, { "c", 3 } };
          }, MESH_ERROR_MALFORMED },
        { "vertex index past the submesh", [](q3d::model* m) { m->submeshes[0].faces[0].v[2] = 8; },
          MESH_ERROR_MALFORMED },
        { "normal index past the submesh", [](q3d::model* m) { m->submeshes[0].faces[1].n[0] = 8; },
          MESH_ERROR_MALFORMED },
        { "material index past the submesh", [](q3d::model* m) { m->submeshes[1].faces[3].material = 1; },
          MESH_ERROR_MALFORMED },
        { "more vertices than the header", [](q3d::model* m) {
              // Fills in the true counts first, so that afterwards just one of them is wrong;
              // override_counts then makes the writer use these numbers. The same order is used in
              // the cases below.
              q3d::model_counts(*m, m->counts);
              m->counts[1] -= 1;
              m->override_counts = true;
          }, MESH_ERROR_MALFORMED },
        { "more faces than the header", [](q3d::model* m) {
              q3d::model_counts(*m, m->counts);
              // Two cubes have 24 faces, so 23 is short by one and only the last face has no room.
              m->counts[2] = 23;
              m->override_counts = true;
          }, MESH_ERROR_MALFORMED },
        { "more submeshes than the header", [](q3d::model* m) {
              q3d::model_counts(*m, m->counts);
              m->counts[0] = 1;
              m->override_counts = true;
          }, MESH_ERROR_MALFORMED },
        { "more spheres than the header", [](q3d::model* m) {
              q3d::model_counts(*m, m->counts);
              m->counts[7] = 0;
              m->override_counts = true;
          }, MESH_ERROR_MALFORMED },
        { "name without its zero", [](q3d::model* m) { m->submeshes[1].name = std::string(24, 'n'); },
          MESH_ERROR_MALFORMED },
        { "texture name without its zero", [](q3d::model* m) {
              m->submeshes[0].materials[0].texture = std::string(32, 't');
          }, MESH_ERROR_MALFORMED },
        { "unknown section past the end", [](q3d::model* m) {
              m->extra_sections.push_back({ 0x41424344u, {}, 2 });
          }, 0 },
    };
    // Each case starts from the same valid model of two cubes and a sphere. A cube has 8 vertices
    // and 12 faces, so index 8 is the first invalid vertex or normal, and 1 the first invalid
    // material. The names of 24 and 32 characters fill their fields and leave no space for the
    // closing zero.
    for (const case_& c : cases) {
        q3d::model m;
        m.submeshes.push_back(q3d::cube("a", "a.tga", {}, 1.0f, false));
        m.submeshes.push_back(q3d::cube("b", "b.tga", {}, 1.0f, false));
        q3d::sphere_desc s;
        s.name = "s";
        m.spheres.push_back(s);
        c.spoil(&m);
        std::vector<uint8_t> bytes = q3d::write_model(m);
        // This case cannot be described by the model, so the bytes are edited by hand. It checks
        // for MESH_ERROR_MALFORMED itself and skips the common check, so the 0 in its table row is
        // not used.
        if (std::strcmp(c.what, "unknown section past the end") == 0) {
            // its length says more bytes follow than the file has
            size_t at = bytes.size() - 8 - 8 - 52;  // before the sphere and the end section
            // Drops the end section (8 bytes) and the sphere section (8 of id and length, 52 of
            // content). The eight bytes appended next are the id 0x41424344 and the length
            // 0x7FFFFFFF, both low byte first, with no content behind them.
            std::vector<uint8_t> spoiled(bytes.begin(), bytes.begin() + static_cast<long>(at));
            for (uint8_t b : { 0x44, 0x43, 0x42, 0x41, 0xFF, 0xFF, 0xFF, 0x7F })
                spoiled.push_back(b);
            bytes = spoiled;
            mesh_file mesh;
            EXPECT_EQ(read_copy(&mesh, bytes, bytes.size()), MESH_ERROR_MALFORMED) << c.what;
            continue;
        }
        mesh_file mesh;
        EXPECT_EQ(read_copy(&mesh, bytes, bytes.size()), c.result) << c.what;
        EXPECT_EQ(mesh.num_submeshes, 0) << c.what;  // nothing is kept of a refused file
    }
}

TEST(mesh_file, huge_header_counts_allocate_only_what_the_file_can_hold)
{
    q3d::model m;
    m.submeshes.push_back(q3d::cube("a", "a.tga", {}, 1.0f, false));
    // Sets every header count to the largest 32-bit value. At 12 bytes per vertex, taking that at
    // its word would ask for about 48 GB.
    for (uint32_t& count : m.counts)
        count = 0xFFFFFFFFu;
    m.override_counts = true;
    std::vector<uint8_t> bytes = q3d::write_model(m);
    mesh_file mesh;
    // Loading succeeds because the counts are upper limits: a file with fewer items than announced
    // is accepted, while one with more is refused.
    ASSERT_EQ(read_copy(&mesh, bytes, bytes.size()), 0);
    EXPECT_EQ(mesh.num_submeshes, 1);
    // A vertex takes 12 bytes in the file, so the file's size limits how many it can hold; the
    // faces are bounded in the same way by their record size.
    EXPECT_LE(mesh.pool_vertices * 12, bytes.size());
    EXPECT_LE(mesh.pool_faces * MESH_FACE_RECORD_SIZE, bytes.size());
}

TEST(mesh_file, empty_texture_name_stops_with_the_fatal_message)
{
    q3d::model m;
    m.submeshes.push_back(q3d::cube("crate", "", {}, 1.0f, false));
    std::vector<uint8_t> bytes = q3d::write_model(m);
    mesh_file mesh;
    // An empty texture name does not come back as an error code. The read ends in the engine's
    // fatal error, which expect_fatal catches and returns as text.
    std::string text = tarn::expect_fatal([&] { read_copy(&mesh, bytes, bytes.size()); });
    // The message names the submesh "crate", not the file.
    EXPECT_NE(text.find("Error: Material has no texture.  Mesh is crate\n"), std::string::npos) << text;
}

TEST(mesh_face, normalize_uvs_keeps_the_face_near_the_unit_square)
{
    // Coordinates move by whole numbers, which leaves a repeating texture looking the same. The
    // shift is taken from the mean: -0.5, -0.2 and 0.1 have the mean -0.2, so they move up by 1 to
    // 0.5, 0.8 and 1.1. If the smallest would then be below zero, the face is moved up by one
    // more.
    struct case_ {
        float in[3];
        float out[3];
    } cases[] = {
        { { 2.2f, 2.5f, 2.9f }, { 0.2f, 0.5f, 0.9f } },
        { { -0.5f, -0.2f, 0.1f }, { 0.5f, 0.8f, 1.1f } },
        { { 0.1f, 0.5f, 0.9f }, { 0.1f, 0.5f, 0.9f } },
        { { -3.0f, -2.0f, -1.0f }, { 0.0f, 1.0f, 2.0f } },  // mean -2: shift 2, smallest -1: one more
        { { 0.9f, 1.2f, 1.5f }, { 0.9f, 1.2f, 1.5f } },     // mean 1.2: shift -1, smallest -0.1: back
    };
    for (const case_& c : cases) {
        mesh_face f{};
        for (int i = 0; i < 3; i++) {
            // The same numbers go into u and v, so one table tests both, and the exact comparison
            // below shows that both are treated alike.
            f.u[i] = c.in[i];
            f.v[i] = c.in[i];
        }
        f.normalize_uvs();
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(f.u[i], c.out[i], 1e-6) << c.in[0] << " corner " << i;
            EXPECT_EQ(f.u[i], f.v[i]);
        }
    }
}

TEST(mesh_file, levels_link_by_name_and_compact)
{
    // the first submesh is the second's medium level
    q3d::model m;
    m.submeshes.push_back(q3d::cube("tower_med", "t.tga", {}, 1.0f, false));
    q3d::submesh_desc tower = q3d::cube("tower", "t.tga", {}, 1.0f, false);
    // One level stands earlier in the file than its parent and the other does not exist, so links
    // can be resolved only once the submeshes have been read.
    tower.lods = { { "tower_med", 20.0f }, { "tower_gone", 40.0f } };
    m.submeshes.push_back(tower);
    m.submeshes.push_back(q3d::cube("flag", "t.tga", {}, 1.0f, false));
    std::vector<uint8_t> bytes = q3d::write_model(m);
    mesh_file mesh;
    ASSERT_EQ(read_copy(&mesh, bytes, bytes.size()), 0);
    // The submesh tower_med gets no list although it comes first; the remaining lists close up,
    // with tower at 0 and flag at 1.
    ASSERT_EQ(mesh.get_lod_list_count(), 2);
    EXPECT_STREQ(mesh.lod_lists[0].names[0], "tower");
    EXPECT_EQ(mesh.lod_lists[0].levels[1], &mesh.submeshes[0]);
    // A level that is not found keeps its place and its name but has a null pointer, so code that
    // walks the levels must check the pointer.
    EXPECT_EQ(mesh.lod_lists[0].levels[2], nullptr);  // no submesh of that name
    EXPECT_STREQ(mesh.lod_lists[0].names[2], "tower_gone");
    EXPECT_STREQ(mesh.lod_lists[1].names[0], "flag");
    EXPECT_EQ(mesh.find_lod_list("flag"), 1);
    EXPECT_EQ(mesh.find_lod_list("FLAG"), -1);  // case matters here
    // The search compares only the names of the lists themselves, not those of their lower levels.
    EXPECT_EQ(mesh.find_lod_list("tower_med"), -1);
    EXPECT_EQ(mesh.find_lod_list(nullptr), -1);
}

TEST(mesh_file, dummies_spheres_bounds)
{
    std::vector<uint8_t> bytes = q3d::write_model(sample_model());
    mesh_file mesh;
    ASSERT_EQ(read_copy(&mesh, bytes, bytes.size()), 0);
    // The dummy is called "door_left": the start of a name is enough to find it, but case has to
    // match. Sphere names below are matched by their start too, so "crate" finds "crate_top".
    EXPECT_EQ(mesh.find_dummy("door"), 0);
    EXPECT_EQ(mesh.find_dummy("Door"), -1);
    EXPECT_EQ(mesh.find_dummy(nullptr), -1);
    EXPECT_EQ(mesh.find_csphere("crate"), 1);
    EXPECT_EQ(mesh.find_csphere("x"), -1);
    // Starts at -1, so that the checks fail if the calls do not store the counts.
    int dummies = -1, spheres = -1;
    const mesh_dummy* d = mesh.get_dummies(&dummies);
    const mesh_csphere* s = mesh.get_spheres(&spheres);
    ASSERT_EQ(dummies, 1);
    ASSERT_EQ(spheres, 2);
    EXPECT_STREQ(d[0].name, "door_left");
    EXPECT_STREQ(s[1].name, "crate_top");

    vector p;
    matrix o;
    // The only dummy has index 0, so 1 and -1 are the nearest indices outside the range.
    EXPECT_FALSE(mesh.get_dummy_transform(1, &p, &o));
    EXPECT_FALSE(mesh.get_dummy_transform(-1, &p, &o));
    ASSERT_TRUE(mesh.get_dummy_transform_by_name("door_l", &p, &o));
    EXPECT_EQ(p.x, 1.0f);
    // A matrix with ones on its diagonal: the dummy's orientation is the identity quaternion, with
    // w = 1.
    EXPECT_EQ(o.rvec.x, 1.0f);
    EXPECT_EQ(o.uvec.y, 1.0f);
    EXPECT_EQ(o.fvec.z, 1.0f);

    // every vertex has a negative z: so has the maximum
    vector lo, hi;
    mesh.get_bounding_box(&lo, &hi);
    EXPECT_EQ(lo.x, 0.0f);
    // The crate reaches from 3 to 5 in x, further than the hull, which ends at 2.
    EXPECT_EQ(hi.x, 5.0f);
    EXPECT_EQ(lo.z, -3.0f);
    EXPECT_EQ(hi.z, -1.0f);

    vector c;
    float r;
    mesh.get_bounding_sphere(&c, &r);
    // centres (1, .5, -3), (.5, .5, -3) twice, (4, 0, -2)
    EXPECT_FLOAT_EQ(c.x, 1.5f);
    // The centre is the plain mean of the four submesh centres, lower levels included: x = (1 +
    // 0.5 + 0.5 + 4) / 4 = 1.5 and z = (-3 - 3 - 3 - 2) / 4 = -2.75.
    EXPECT_FLOAT_EQ(c.z, -2.75f);
    // The distance from (1.5, 0.375, -2.75) to the crate's centre (4, 0, -2), plus the crate's own
    // radius. No other submesh reaches further, so this is the radius of the whole.
    float reach_crate = std::sqrt(2.5f * 2.5f + 0.375f * 0.375f + 0.75f * 0.75f) + mesh.submeshes[3].radius;
    EXPECT_FLOAT_EQ(r, reach_crate);

    mesh_file empty;
    // Without submeshes the box keeps its starting values, with the minimum above the maximum.
    // Callers must expect such an inverted box from an empty mesh.
    empty.get_bounding_box(&lo, &hi);
    EXPECT_EQ(lo.x, MESH_LAST_DISTANCE);
    EXPECT_EQ(hi.x, -MESH_LAST_DISTANCE);
}

TEST(mesh_file, runtime_material_flags)
{
    tarn::engine_env env;
    env.write("plain.tga", q3d::write_tga(4, 4, false, 1, 2, 3, 255));
    env.write("alpha.tga", q3d::write_tga(4, 4, true, 1, 2, 3, 128));
    env.start();
    struct case_ {
        const char* texture;
        uint32_t file_flags;
        uint32_t flags;
        uint8_t additive;
    } cases[] = {
        { "plain.tga", 0, MATERIAL_OWNS_TRACKS, 0 },
        { "plain.tga", 1, MATERIAL_OWNS_TRACKS | MATERIAL_TWO_SIDED, 0 },
        { "plain.tga", 2, MATERIAL_OWNS_TRACKS | MATERIAL_ALPHA, 1 },
        { "plain.tga", 3, MATERIAL_OWNS_TRACKS | MATERIAL_ALPHA | MATERIAL_TWO_SIDED, 1 },
        { "alpha.tga", 0, MATERIAL_OWNS_TRACKS | MATERIAL_ALPHA, 0 },
        { "missing.tga", 0, MATERIAL_OWNS_TRACKS, 0 },
    };
    q3d::model m;
    q3d::submesh_desc s = q3d::cube("box", "plain.tga", {}, 1.0f, false);
    // The cube brings a material of its own; it is removed so that material i belongs to case i.
    s.materials.clear();
    for (const case_& c : cases) {
        q3d::material_desc d;
        d.texture = c.texture;
        d.flags = c.file_flags;
        s.materials.push_back(d);
    }
    m.submeshes.push_back(s);
    std::vector<uint8_t> bytes = q3d::write_model(m);
    mesh_file mesh;
    ASSERT_EQ(read_copy(&mesh, bytes, bytes.size()), 0);
    // Alpha can come from two sources: file flag 2, which also makes the material additive, or a
    // texture with an alpha channel, which does not.
    for (size_t i = 0; i < std::size(cases); i++) {
        const material& mat = mesh.submeshes[0].materials[i];
        EXPECT_EQ(mat.flags, cases[i].flags) << i;
        EXPECT_EQ(mat.additive, cases[i].additive) << i;
        EXPECT_GE(mat.maps[0].bitmap, 0) << i;  // a missing file gets a placeholder
    }
    // Both materials name plain.tga, and loading it a second time gives the same handle.
    EXPECT_EQ(mesh.submeshes[0].materials[0].maps[0].bitmap, mesh.submeshes[0].materials[1].maps[0].bitmap);
}

TEST(mesh_cache, loads_once_and_frees_in_order)
{
    tarn::engine_env env;
    q3d::model m;
    m.submeshes.push_back(q3d::cube("a", "a.tga", {}, 1.0f, false));
    for (const char* name : { "one.q3d", "two.q3d", "three.q3d" })
        env.write(name, q3d::write_model(m));
    q3d::model character = m;
    // The same model under another magic number, which marks it as a character file. The reader of
    // static meshes must refuse it.
    character.magic = 0x5448434Du;
    env.write("guard.qcm", q3d::write_model(character));
    env.write("junk.q3d", { 1, 2, 3, 4, 5, 6, 7, 8 });
    env.start();

    EXPECT_EQ(mesh_get_file_kind("one.q3d"), MESH_KIND_STATIC);
    // The file was written as "guard.qcm", so the lookup ignores case.
    EXPECT_EQ(mesh_get_file_kind("GUARD.QCM"), MESH_KIND_CHARACTER);
    EXPECT_EQ(mesh_get_file_kind("junk.q3d"), MESH_KIND_NONE);
    EXPECT_EQ(mesh_get_file_kind("nothing.q3d"), MESH_KIND_NONE);

    mesh_file* one = mesh_load("one.q3d");
    ASSERT_NE(one, nullptr);
    // gone from the disk: the second load is answered from the cache
    std::remove((env.dir() / "one.q3d").c_str());
    EXPECT_EQ(mesh_load("ONE.Q3D"), one);
    EXPECT_TRUE(mesh_is_loaded("One.q3d"));
    EXPECT_EQ(mesh_load("guard.qcm"), nullptr);  // not a static mesh
    EXPECT_EQ(mesh_load("junk.q3d"), nullptr);
    EXPECT_EQ(mesh_load(nullptr), nullptr);
    EXPECT_EQ(mesh_load((std::string(64, 'x') + ".q3d").c_str()), nullptr);  // 68 characters

    mesh_file* two = mesh_load("two.q3d");
    mesh_file* three = mesh_load("three.q3d");
    ASSERT_NE(three, nullptr);
    // The refused loads above have left no entries, and the repeated load of the first file has
    // not added one.
    EXPECT_EQ(mesh_cache_count(), 3);

    mesh_file outsider;
    // A mesh that did not come from mesh_load is ignored. It lives on the stack, so freeing it
    // would be an error.
    mesh_free(&outsider);
    EXPECT_EQ(mesh_cache_count(), 3);
    // One call removes the file although mesh_load returned it twice. Loads are not counted, so
    // the first mesh_free makes the pointer invalid for everyone who holds it.
    mesh_free(one);
    EXPECT_EQ(mesh_cache_count(), 2);
    EXPECT_FALSE(mesh_is_loaded("one.q3d"));

    // Marks the file so that mesh_free_unkept passes over it; two.q3d has no mark and goes.
    mesh_keep(three);
    mesh_free_unkept();
    EXPECT_EQ(mesh_cache_count(), 1);
    EXPECT_FALSE(mesh_is_loaded("two.q3d"));
    EXPECT_TRUE(mesh_is_loaded("three.q3d"));
    (void)two;
    mesh_keep_all();
    mesh_free_unkept();
    EXPECT_EQ(mesh_cache_count(), 1);
    // Removes kept files too, unlike mesh_free_unkept.
    mesh_free_all();
    EXPECT_EQ(mesh_cache_count(), 0);
}

TEST(mesh_cache, holds_at_most_500_files)
{
    tarn::engine_env env;
    q3d::model m;
    // A submesh without vertices, faces or materials keeps the files small and needs no textures.
    m.submeshes.push_back(q3d::submesh_desc{});
    m.submeshes[0].name = "empty";
    std::vector<uint8_t> bytes = q3d::write_model(m);
    auto name_of = [](int i) {
        char name[32];
        std::snprintf(name, sizeof(name), "m%d.q3d", i);
        return std::string(name);
    };
    // Runs one past the limit, so that m500.q3d exists on disk and its refusal can only come from
    // the full cache.
    for (int i = 0; i <= MESH_MAX_FILES; i++)
        env.write(name_of(i), bytes);
    env.start();
    for (int i = 0; i < MESH_MAX_FILES; i++)
        ASSERT_NE(mesh_load(name_of(i).c_str()), nullptr) << i;
    // The name is written out for a limit of 500 and has to change along with MESH_MAX_FILES.
    EXPECT_EQ(mesh_load("m500.q3d"), nullptr);
    EXPECT_NE(mesh_load("m0.q3d"), nullptr);  // a cached one is still answered
}

TEST(mesh_file, memory_report_adds_up)
{
    std::vector<uint8_t> bytes = q3d::write_model(sample_model());
    mesh_file mesh;
    ASSERT_EQ(read_copy(&mesh, bytes, bytes.size()), 0);
    // The totals for the sample model: 4 submeshes, 1 dummy, 6 + 4 + 4 + 8 = 22 vertices and as
    // many normals, 4 + 2 + 2 + 12 = 20 faces, and 5 materials. The spheres and the level lists
    // are not part of the sum.
    int records = static_cast<int>(4 * sizeof(submesh) + 1 * sizeof(mesh_dummy) + 22 * sizeof(vector) +
                                   20 * sizeof(mesh_face) + 5 * sizeof(material) + 22 * sizeof(vector));
    EXPECT_EQ(mesh.print_totals(), records);  // no bitmap manager: no pixels to count
}

} // namespace
