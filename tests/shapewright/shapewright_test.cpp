// The static mesh exporter as the host runs it: the module loaded with dlopen, scenes
// built in the host, DoExport, and the file read back by the engine's mesh reader,
// compared with the tests' own ".q3d" writer and converted by grindlor; hostrun on a
// scene description.
#include "platform/maxsdk/maxsdk.h"
#include "qsdk/geom/lod_mesh.h"
#include "qsdk/geom/mesh.h"
#include "qsdk/geom/mesh_bytes.h"
#include "qsdk/os/byte_stream.h"
#include "tests/support/engine_env.h"
#include "tests/support/plugin_suite.h"
#include "tests/support/q3d_writer.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace {

// Loads the exporter module once for the suite and gives each test a started engine environment
// whose folder takes the exports. A test builds nodes in the host, selects them and calls
// export_to(), then checks the answer (1 or 0), the message boxes the host recorded and the file,
// through mesh_file or field by field with written_sections(). Selection drives the outcome: a
// node left unselected is not exported, and meshes stand in the file in the order they were
// selected. Tests that export several scenes in a loop call max_host::reset() before building each
// one.
class shapewright_test : public tarn::plugin_suite {
protected:
    // googletest calls this once before the first test of the suite, so the tests share one loaded
    // module and have to leave it fit for the next test.
    static void SetUpTestSuite() { load_plugin("shapewright.so"); }
    void SetUp() override
    {
        // This override replaces the base's SetUp, so it has to be called by hand. Without the
        // call the suite's own preparation for each test would be skipped.
        plugin_suite::SetUp();
        env_.start();
    }

    // Runs the export; answers are the scripted message-box answers.
    int export_to(const std::string& name, bool suppress = false, const std::vector<int>& answers = {})
    {
        // The order of the arguments changes here: export_scene takes the answers before the
        // suppress flag. The result is 1 for a written file and 0 for a refused, failed or
        // cancelled export.
        return export_scene(name, answers, suppress);
    }
    // The name is relative to the environment's folder, where the exports of these tests land, so
    // the same text serves for export_to() and for reading back.
    std::vector<uint8_t> bytes(const std::string& name) const { return file_bytes(env_.dir() / name); }

    // googletest constructs a new fixture object for each test, so this member is new each time
    // too. It must be started in SetUp before its folder is used.
    tarn::engine_env env_;
};

// A null texture leaves the diffuse slot empty, which the exporter refuses with "has no texture";
// the tests use that as the simplest way to get a node refused. The name need not be unique, and
// many scenes call several materials "m".
Mtl* standard(const char* name, const char* texture)
{
    Mtl* m = max_host::create_material(DMTL_CLASS_ID, name);
    if (texture)
        m->SetSubTexmap(ID_DI, max_host::create_bitmap(texture));
    return m;
}

// Slot i takes subs[i], so a face with material id i refers to that entry. A null entry makes an
// empty slot and an empty list a material without slots; the exporter has a separate message for
// each.
Mtl* multi(const std::vector<Mtl*>& subs)
{
    Mtl* m = max_host::create_material(MULTI_CLASS_ID, "multi");
    for (size_t i = 0; i < subs.size(); i++)
        m->SetSubMtl(static_cast<int>(i), subs[i]);
    return m;
}

// Makes a cube with the given edge in host units, so the default 10 comes out 0.254 wide in the
// file. The node is not selected: a scene that wants it exported passes it to max_host::select(),
// and leaving that out is how tests make a missing level of detail. A null material is allowed and
// gets the node refused.
INode* box_node(const char* name, Mtl* mtl, float size = 10.0f)
{
    INode* node = max_host::create_node(name, CreateBoxObject(size, size, size));
    node->SetMtl(mtl);
    return node;
}

// A flat grid of nx x ny quads (two triangles each) in the z = 0 plane, smooth.
TriObject* grid_object(int nx, int ny)
{
    // The vertices go in row by row, nx + 1 to a row, and the index arithmetic of the faces below
    // relies on that order. The totals are (nx + 1) * (ny + 1) vertices and 2 * nx * ny faces.
    auto* tri = new TriObject();
    Mesh& m = tri->mesh;
    for (int y = 0; y <= ny; y++)
        for (int x = 0; x <= nx; x++)
            m.verts.push_back({ static_cast<float>(x), static_cast<float>(y), 0 });
    for (int y = 0; y < ny; y++)
        for (int x = 0; x < nx; x++) {
            // a is the quad's corner nearest the origin, b the next in x, c the one above a and d
            // the one above b. With nx = 2 a row has 3 vertices, so the first quad has a = 0, b =
            // 1, c = 3, d = 4 and gives the triangles (0, 1, 4) and (4, 3, 0), both
            // counter-clockwise seen from above.
            uint32_t a = static_cast<uint32_t>(y * (nx + 1) + x), b = a + 1, c = a + static_cast<uint32_t>(nx) + 1,
                     d = c + 1;
            Face f1, f2;
            f1.setVerts(a, b, d);
            f2.setVerts(d, c, a);
            // With one group over the whole grid the corners that meet at a vertex share a normal,
            // so the number of normals stays at the number of vertices instead of growing with the
            // faces.
            f1.smGroup = f2.smGroup = 1;
            m.faces.push_back(f1);
            m.faces.push_back(f2);
        }
    return tri;
}

// Turns a host point in inches with z up into a game point in metres with y up: (10, 20, 5)
// becomes (-0.254, 0.127, -0.508). The mapping mirrors space (its determinant is negative), so a
// triangle keeps its outer side only when its corners are written in reverse, which is the order
// the tests expect.
Point3 game(const Point3& host)
{
    return { -host.x * 0.0254f, host.z * 0.0254f, -host.y * 0.0254f };
}

// b is the expected value and sets the scale. The tolerance is 1e-6 up to a magnitude of 1 and
// grows in proportion above it, to 2.5e-6 at 2.5, because the spacing of float values grows in the
// same way.
void expect_close(float a, float b)
{
    EXPECT_NEAR(a, b, 1e-6f * std::max(1.0f, std::fabs(b)));
}

// A name that fills its field may have no terminating zero, so the length is capped at the field
// size. Building a string straight from the pointer could read past the field.
std::string text_of(const char* field)
{
    return std::string(field, strnlen(field, MESH_NAME_SIZE));
}

// One SUBM section of an exported ".q3d" as the file holds it: its node name and the
// level-of-detail entries at its end (read field by field from the section's layout,
// not through the engine's reader, which links and drops lists).
struct written_section {
    // levels and distances run in parallel: entry k of one belongs to entry k of the other. The
    // base itself is not among them, so the engine's list for the same mesh has one level more
    // than there are entries here.
    std::string name;
    std::vector<std::string> levels;
    std::vector<float> distances;
};

// Walks the file from section to section, relying on each one starting with an id and a length
// that counts only the bytes after those two words. The result keeps the order of the file, and
// sections that are not meshes are passed over.
std::vector<written_section> written_sections(const std::vector<uint8_t>& file)
{
    std::vector<written_section> sections;
    mesh_byte_reader in(file.data(), file.size());
    // Eight bytes of magic and version, then eight 32-bit counts, 40 bytes in all. The counts are
    // not used here; tests that care about them read the header themselves.
    in.skip(8 + 8 * 4);  // magic, version, counts
    while (in.remaining() > 0) {
        uint32_t id = in.u32();
        uint32_t length = in.u32();
        // The failure test comes first because after a short read the id means nothing. Running
        // out of bytes ends the walk in the same way as the end section does, and the sections
        // found so far are returned.
        if (in.failed() || id == MESH_ID_END)
            break;
        // Taken after the id and the length, so that the distance covered from here can be
        // compared with the length.
        size_t start = in.position();
        if (id != MESH_ID_SUBM) {
            in.skip(length);
            continue;
        }
        written_section s;
        char name[MESH_NAME_SIZE];
        in.name(name, sizeof(name));
        s.name = name;
        in.skip(MESH_NAME_SIZE);                // parent
        // The count is widened to size_t before it is multiplied. In 32 bits a large count from a
        // damaged file could wrap to a small product, and the walk would go on from the wrong
        // place.
        in.skip(size_t{ in.u32() } * 12);       // vertices
        in.skip(size_t{ in.u32() } * 16);       // vertex-normal groups
        in.skip(size_t{ in.u32() } * 84);       // material records
        in.skip(size_t{ in.u32() } * 52);       // triangles
        // These fixed fields take 40 bytes and stand between the triangles and the level entries.
        // They have to be stepped over exactly, or the next word read would not be the number of
        // levels.
        in.skip(12 + 4 + 12 + 12);              // centre, radius, box
        uint32_t count = in.u32();
        // Stopping at a failed read keeps a damaged count from adding up to four billion empty
        // entries.
        for (uint32_t i = 0; i < count && !in.failed(); i++) {
            in.name(name, sizeof(name));
            s.levels.push_back(name);
            s.distances.push_back(in.f32());
        }
        // A helper that returns a value can only use the EXPECT forms, since the ASSERT forms
        // return without one. A failure is therefore recorded and the walk carries on.
        EXPECT_FALSE(in.failed());
        // The skips above follow a fixed idea of the layout. If a record changed its size, the
        // position would no longer match the section's length, and this check reports it by the
        // mesh's name instead of letting wrong level names through.
        EXPECT_EQ(in.position() - start, length) << s.name;
        sections.push_back(s);
    }
    return sections;
}

// The blocks of a converted ".q3m": each block's name and its number of levels (the
// textures it names are loaded through the running test's bitmap manager).
std::map<std::string, int> converted_blocks(const std::vector<uint8_t>& file)
{
    // Keyed by name, so the blocks come out in alphabetical order and not in file order, and of
    // two blocks with the same name only the later count would remain.
    std::map<std::string, int> blocks;
    mesh_byte_reader in(file.data(), file.size());
    in.skip(8 + 8 * 4);
    while (in.remaining() > 0) {
        uint32_t id = in.u32();
        uint32_t length = in.u32();
        if (in.failed() || id == MESH_ID_END)
            break;
        size_t start = in.position();
        if (id == MESH_ID_SUBM) {
            char name[MESH_NAME_SIZE];
            in.name(name, sizeof(name));
            in.skip(MESH_NAME_SIZE);
            // The reader is left wherever lod_mesh_read stopped, which is why the code after this
            // block works out the rest of the section from the position instead of skipping a
            // fixed amount.
            lod_mesh* lod = lod_mesh_read(in);
            EXPECT_NE(lod, nullptr) << name;
            // A block that cannot be read counts as 0 levels. A converted block has at least its
            // base level, so 0 cannot pass for a good result when the callers compare.
            blocks[name] = lod ? lod->num_levels : 0;
            lod_mesh_free(lod);
        }
        // Serves both paths: for a mesh block it skips what follows the converted levels, and for
        // another section, of which nothing has been read, it skips the full length.
        in.skip(length - (in.position() - start));
    }
    return blocks;
}

// Fixes what a host sees when it loads the module: the texts, the class ids, the version and the
// exact list of symbols. A changed id or text makes this test fail even when exporting still
// works.
TEST_F(shapewright_test, module_exports_the_entry_points_only)
{
    EXPECT_STREQ(plugin->description(), "Tarnhold Mesh Exporter");
    EXPECT_EQ(plugin->class_count(), 1);
    // With one class the valid index is 0, and the first index past it has to answer null rather
    // than read beyond the table.
    EXPECT_EQ(plugin->class_desc(1), nullptr);
    EXPECT_TRUE(max_host::custom_controls_initialised());
    ClassDesc* desc = plugin->class_desc(0);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->IsPublic(), 1);
    EXPECT_STREQ(desc->ClassName(), "Q3D Level Exp");
    EXPECT_STREQ(desc->Category(), "Quarrix Tools");
    EXPECT_EQ(desc->SuperClassID(), SCENE_EXPORT_CLASS_ID);
    EXPECT_EQ(desc->ClassID(), Class_ID(0x766B6905, 0x5D460E01));
    // Create hands over a new exporter, and the unique_ptr deletes it at the end of the test.
    // DoExport is not called on this one.
    std::unique_ptr<SceneExport> e(static_cast<SceneExport*>(desc->Create(TRUE)));
    EXPECT_EQ(e->ExtCount(), 1);
    EXPECT_STREQ(e->Ext(0), "q3d");
    EXPECT_STREQ(e->LongDesc(), "Tarnhold static mesh exporter - Version 4.32");
    EXPECT_STREQ(e->ShortDesc(), "TH Mesh - V4.32");
    EXPECT_STREQ(e->OtherMessage1(), "");
    // The version is a whole number in hundredths, so 432 has to agree with the "4.32" in the long
    // description and in the short one.
    EXPECT_EQ(e->Version(), 432u);
    EXPECT_FALSE(e->SupportsOptions(0, 0));

    auto nm = tarn::run("/usr/bin/nm", { "-D", "--defined-only", tarn::program_path("shapewright.so") }, ".");
    ASSERT_EQ(nm.exit_code, 0) << nm.err;
    std::set<std::string> names;
    std::istringstream in(nm.out);
    // nm prints an address, a type letter and the name on a line, and the name is what follows the
    // last blank. On a line without a blank find_last_of gives npos, and adding 1 wraps to 0, so
    // the whole line is taken.
    for (std::string line; std::getline(in, line);)
        names.insert(line.substr(line.find_last_of(' ') + 1));
    // Comparing whole sets catches both mistakes: an entry point that is no longer exported, and
    // an internal symbol that has become visible to other modules in the process.
    EXPECT_EQ(names, (std::set<std::string>{ "DllMain", "LibClassDesc", "LibDescription", "LibNumberClasses",
                                             "LibVersion" }));
}

// Covers two ways to fail: a file that is not there, and a real shared library that lacks the
// plug-in functions. The error text is read after the second attempt and so describes that one.
TEST_F(shapewright_test, modules_without_the_entry_points_are_refused)
{
    max_host::plugin_module other;
    EXPECT_FALSE(other.load((env_.dir() / "missing.so").c_str()));
    EXPECT_FALSE(other.load(tarn::program_path("libplatform_maxsdk.so").c_str()));
    EXPECT_NE(other.error().find("entry point"), std::string::npos);
}

// A scene of every kind of section, exported, read by the engine and converted.
TEST_F(shapewright_test, round_trip_through_the_engine_reader_and_grindlor)
{
    // One texture path has backslashes and the other has slashes. Further down both images are
    // written without a folder, so the conversion succeeds only if the exporter reduced each path
    // to its file name.
    Mtl* stone = standard("stone", "c:\\maps\\stone.tga");
    Mtl* roof = standard("roof", "maps/roof.tga");
    roof->SetTwoSided(TRUE);
    // One slot for each side of the box. Five of them hold the same material, and six material
    // records are still expected, so equal slots are not merged.
    std::vector<Mtl*> six(6, stone);
    six[1] = roof;
    INode* tower = box_node("tower", multi(six), 40.0f);
    Matrix3 tm;
    // Turning about a slanted axis and moving along all three host axes makes each coordinate
    // depend on the others, so a swapped axis or a wrong sign in the conversion cannot cancel out.
    Quat::from_axis_angle(Point3(0.3f, 0.2f, 1.0f), 0.7f).MakeMatrix(tm);
    tm.SetTrans(Point3(100, -50, 10));
    tower->SetNodeTM(0, tm);
    // The offset moves the mesh relative to its node. It belongs to the object's matrix and not to
    // the node's, so an export that used the node's matrix alone would be off by these 20 units.
    tower->SetObjOffsetPos(Point3(0, 0, -20));
    // The two entries are separated by a carriage return and a line feed, and the second distance
    // has a fraction, so both the splitting into lines and the reading of decimals are exercised.
    tower->SetUserPropBuffer("LOD1 = tower_med,40\r\nLOD2 = tower_low,90.5");
    INode* med = box_node("tower_med", stone, 30.0f);
    INode* low = box_node("tower_low", stone, 20.0f);
    INode* door = max_host::create_node("door", CreatePlainObject(HELPER_CLASS_ID, DUMMY_CLASS_ID));
    Matrix3 dtm;
    Quat::from_axis_angle(Point3(1, 0, 0), 3.14159265f / 2).MakeMatrix(dtm);
    dtm.SetTrans(Point3(0, -20, 0));
    door->SetNodeTM(0, dtm);
    // A sphere object whose name starts with "csphere", in any letter case, becomes a collision
    // sphere rather than a mesh.
    INode* sphere = max_host::create_node("CSphere01", CreateSphereObject(30.0f, 8));
    Matrix3 stm;
    stm.SetTrans(Point3(0, 0, 60));
    sphere->SetNodeTM(0, stm);
    // The checks further down rely on this order: tower, med and low become submeshes 0, 1 and 2.
    for (INode* n : { tower, med, low, door, sphere })
        max_host::select(n);

    ASSERT_EQ(export_to("tower.q3d", true), 1);
    EXPECT_EQ(Object::live_converted_count(), 0);  // the converted meshes were released
    EXPECT_TRUE(max_host::message_boxes().empty());
    // One start and one end show that the progress bar was closed again after the export.
    EXPECT_EQ(max_host::progress_starts(), 1);
    EXPECT_EQ(max_host::progress_ends(), 1);

    std::vector<uint8_t> file = bytes("tower.q3d");
    ASSERT_GE(file.size(), 8u);
    // The last eight bytes are an id and a length, both zero, which close the list of sections.
    EXPECT_EQ(std::vector<uint8_t>(file.end() - 8, file.end()), std::vector<uint8_t>(8, 0));
    mesh_file mesh;
    ASSERT_EQ(mesh.read_bytes("tower.q3d", file.data(), file.size()), 0);
    ASSERT_EQ(mesh.num_submeshes, 3);
    ASSERT_EQ(mesh.num_dummies, 1);
    ASSERT_EQ(mesh.num_spheres, 1);

    // vertices plus centre are the node-space vertices converted
    const submesh& s = mesh.submeshes[0];
    EXPECT_EQ(text_of(s.name), "tower");
    EXPECT_EQ(text_of(s.parent_name), "None");
    // The reference mesh is built again from the node's object, because the one the exporter
    // converted has been released. The face normals have to be computed by a separate call before
    // the comparison below can use them.
    Mesh host_mesh;
    tower->GetObjectRef()->build_mesh(host_mesh);
    host_mesh.buildNormals();
    ASSERT_EQ(s.num_vertices, host_mesh.getNumVerts());
    // This matrix includes the object's offset of -20, which the written vertices have to include
    // as well.
    Matrix3 otm = tower->GetObjectTM(0);
    for (int i = 0; i < s.num_vertices; i++) {
        Point3 expected = game(host_mesh.verts[static_cast<size_t>(i)] * otm);
        // The file stores vertices relative to the mesh's centre, so the centre is added back
        // before comparing with the converted point.
        expect_close(s.vertices[i].x + s.center.x, expected.x);
        expect_close(s.vertices[i].y + s.center.y, expected.y);
        expect_close(s.vertices[i].z + s.center.z, expected.z);
    }
    // corners reversed, materials by the faces' ids (6 sides, 2 faces each)
    ASSERT_EQ(s.num_faces, 12);
    ASSERT_EQ(s.num_materials, 6);
    for (int i = 0; i < 12; i++) {
        const Face& f = host_mesh.faces[static_cast<size_t>(i)];
        EXPECT_EQ(s.faces[i].vertex[0], f.v[2]);
        EXPECT_EQ(s.faces[i].vertex[1], f.v[1]);
        EXPECT_EQ(s.faces[i].vertex[2], f.v[0]);
        // A box lists the two triangles of a side one after the other, so faces 0 and 1 carry id 0
        // and faces 10 and 11 carry id 5.
        EXPECT_EQ(s.faces[i].material, static_cast<uint32_t>(i / 2));
    }
    // each side its own smoothing group: four groups a side, normals along the side's
    ASSERT_EQ(s.num_normals, 24);
    for (int i = 0; i < 12; i++)
        for (int c = 0; c < 3; c++) {
            // VectorTransform applies the rotation without the translation, as a direction needs.
            // The matrix has no scale here, so turning the normal like an ordinary vector is
            // correct.
            Point3 face_normal = Normalize(VectorTransform(otm, host_mesh.face_normals[static_cast<size_t>(i)]));
            // The same change of axes as game() but without the factor 0.0254, since a normal has
            // to keep its length of 1.
            Point3 expected(-face_normal.x, face_normal.z, -face_normal.y);
            const vector& n = s.normals[s.faces[i].normal[c]];
            EXPECT_NEAR(n.x, expected.x, 1e-5f);
            EXPECT_NEAR(n.y, expected.y, 1e-5f);
            EXPECT_NEAR(n.z, expected.z, 1e-5f);
        }

    // levels of detail linked by name
    int list = mesh.find_lod_list("tower");
    ASSERT_GE(list, 0);
    const submesh_lod_list& lods = mesh.lod_lists[list];
    // Three levels are the base at index 0 and the two named meshes. The distances have no entry
    // for the base, so distances[0] belongs to levels[1].
    EXPECT_EQ(lods.num_levels, 3);
    EXPECT_EQ(lods.levels[1], &mesh.submeshes[1]);
    EXPECT_EQ(lods.levels[2], &mesh.submeshes[2]);
    EXPECT_FLOAT_EQ(lods.distances[0], 40.0f);
    EXPECT_FLOAT_EQ(lods.distances[1], 90.5f);

    // the sphere in metres at its converted place; the dummy's rotation converted
    const mesh_csphere& cs = mesh.spheres[0];
    EXPECT_EQ(text_of(cs.name), "CSphere01");
    EXPECT_FLOAT_EQ(cs.radius, 30 * 0.0254f);
    // Host height becomes the game's y, so 60 units up give 1.524.
    EXPECT_FLOAT_EQ(cs.position.y, 60 * 0.0254f);
    const mesh_dummy& d = mesh.dummies[0];
    EXPECT_EQ(d.parent, -1);
    // 90 degrees about host x is 90 degrees about game x
    float half = std::sqrt(0.5f);
    EXPECT_NEAR(std::fabs(d.orient.x), half, 1e-6f);
    EXPECT_NEAR(d.orient.y, 0.0f, 1e-6f);
    EXPECT_NEAR(d.orient.z, 0.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(d.orient.w), half, 1e-6f);
    Point3 door_world = dtm.GetTrans();
    EXPECT_NEAR(d.position.x, game(door_world).x, 1e-5f);
    EXPECT_NEAR(d.position.z, game(door_world).z, 1e-5f);

    // grindlor converts it
    env_.write("stone.tga", q3d::write_tga(8, 8, false, 120, 120, 120, 255));
    env_.write("roof.tga", q3d::write_tga(8, 8, false, 200, 40, 40, 255));
    auto run = tarn::run(tarn::program_path("grindlor"), { "tower.q3d" }, env_.dir().path());
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_TRUE(tarn::file_exists(env_.dir() / "tower.q3m"));
}

// The bytes of a small scene equal what the tests' own writer makes of the same
// geometry converted here.
TEST_F(shapewright_test, bytes_match_the_independent_writer)
{
    // The fourth vertex is raised by 5, so the two triangles are not in one plane. Their normals
    // differ, and a mistake in how shared corners are averaged shows up in the bytes.
    auto* tri = new TriObject();
    Mesh& m = tri->mesh;
    m.verts = { { 0, 0, 0 }, { 10, 0, 0 }, { 10, 20, 0 }, { 0, 20, 5 } };
    Face f0, f1;
    f0.setVerts(2, 1, 0);  // clockwise from above, so that the written corners run 0, 1, 2
    f1.setVerts(0, 3, 2);
    f0.smGroup = f1.smGroup = 1;
    m.faces = { f0, f1 };
    m.Map(1).tv = { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, 0 } };
    // The texture faces list their corners in the same order as the faces above, because corner k
    // of one goes with corner k of the other. The exporter has to reverse both together.
    m.Map(1).tf = { { { 2, 1, 0 } }, { { 0, 3, 2 } } };
    INode* quad = max_host::create_node("quad", tri);
    quad->SetMtl(standard("floor", "floor.tga"));
    Matrix3 tm;
    tm.SetTrans(Point3(40, 0, 0));
    quad->SetNodeTM(0, tm);
    INode* dummy = max_host::create_node("hook", CreatePlainObject(HELPER_CLASS_ID, DUMMY_CLASS_ID));
    dummy->SetNodeTM(0, tm);
    INode* sphere = max_host::create_node("csphere_a", CreateSphereObject(4, 8));
    for (INode* n : { quad, dummy, sphere })
        max_host::select(n);
    ASSERT_EQ(export_to("quad.q3d", true), 1);

    q3d::model model;
    q3d::submesh_desc s;
    s.name = "quad";
    s.parent = "None";
    // Byte equality asks more than equal mathematics: the products must be formed from the same
    // float values in the same order, or the last bit can differ. The negation comes before the
    // multiplication, as in game().
    auto to_game = [](float x, float y, float z) { return q3d::vec3{ -x * 0.0254f, z * 0.0254f, -y * 0.0254f }; };
    // The node's shift of 40 in x is already included, so the vertex at host x = 10 appears here
    // as 50.
    std::vector<q3d::vec3> v = { to_game(40, 0, 0), to_game(50, 0, 0), to_game(50, 20, 0), to_game(40, 20, 5) };
    q3d::vec3 lo = v[0], hi = v[0];
    for (const auto& p : v) {
        lo = { std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z) };
        hi = { std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z) };
    }
    // The centre is the middle of the bounding box and not the average of the vertices. Here x
    // runs from -1.27 to -1.016, which puts it at -1.143.
    s.center = { (lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f };
    float r2 = 0;
    for (auto& p : v) {
        p = { p.x - s.center.x, p.y - s.center.y, p.z - s.center.z };
        // Measured from the centre just subtracted, so the order within the loop matters. The
        // squares are compared and one root is taken at the end; the radius comes to about 0.291.
        r2 = std::max(r2, p.x * p.x + p.y * p.y + p.z * p.z);
    }
    s.vertices = v;
    s.radius = std::sqrt(r2);
    // The box is stored relative to the centre like the vertices, which makes it symmetric up to
    // rounding, for example -0.127 to 0.127 in x.
    s.box_min = { lo.x - s.center.x, lo.y - s.center.y, lo.z - s.center.z };
    s.box_max = { hi.x - s.center.x, hi.y - s.center.y, hi.z - s.center.z };
    // face normals from the written corners (0, 1, 2) and (2, 3, 0) of the points
    // before centring, normalised as the host does (times the reciprocal length)
    std::vector<q3d::vec3> world = { to_game(40, 0, 0), to_game(50, 0, 0), to_game(50, 20, 0), to_game(40, 20, 5) };
    auto unit = [](q3d::vec3 n) {
        float l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        float k = 1.0f / l;
        return q3d::vec3{ n.x * k, n.y * k, n.z * k };
    };
    auto normal = [&](int a, int b, int c) {
        const auto& w = world;
        q3d::vec3 e1{ w[b].x - w[a].x, w[b].y - w[a].y, w[b].z - w[a].z };
        // The second edge starts at b and not at a. In exact arithmetic the cross product would be
        // the same, but the rounding differs, and the bytes would no longer match.
        q3d::vec3 e2{ w[c].x - w[b].x, w[c].y - w[b].y, w[c].z - w[b].z };
        return unit({ e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x });
    };
    // n0 points straight down, (0, -1, 0), since the first face runs clockwise seen from above. n1
    // is tilted by the raised vertex.
    q3d::vec3 n0 = normal(0, 1, 2), n1 = normal(2, 3, 0);
    // a group's normal sums its members' from zero (so a -0 member gives +0)
    auto sum = [&](q3d::vec3 a, q3d::vec3 b) {
        return unit({ 0.0f + a.x + b.x, 0.0f + a.y + b.y, 0.0f + a.z + b.z });
    };
    auto one = [&](q3d::vec3 a) { return unit({ 0.0f + a.x, 0.0f + a.y, 0.0f + a.z }); };
    // groups in the order the corners meet them: vertices 0, 1, 2 (face 0), then 3
    s.normals = { sum(n0, n1), one(n0), sum(n0, n1), one(n1) };
    q3d::material_desc mat;
    mat.texture = "floor.tga";
    mat.flags = 0;
    s.materials = { mat };
    q3d::face_desc a, b;
    a.v[0] = 0, a.v[1] = 1, a.v[2] = 2;
    a.n[0] = 0, a.n[1] = 1, a.n[2] = 2;
    // u is copied from the host's first texture coordinate and w is the second one negated. Where
    // the host has 0 the result is -0.0, whose bytes differ from those of +0.0, so the sign of the
    // zeros has to be written out here.
    a.u[0] = 0, a.u[1] = 1, a.u[2] = 1;
    a.w[0] = -0.0f, a.w[1] = -0.0f, a.w[2] = -1;
    b.v[0] = 2, b.v[1] = 3, b.v[2] = 0;
    b.n[0] = 2, b.n[1] = 3, b.n[2] = 0;
    b.u[0] = 1, b.u[1] = 0, b.u[2] = 0;
    b.w[0] = -1, b.w[1] = -1, b.w[2] = -0.0f;
    s.faces = { a, b };
    model.submeshes.push_back(s);
    q3d::dummy_desc hook;
    hook.name = "hook";
    hook.position = to_game(40, 0, 0);
    // The identity's z is +0, and negating it gives -0. A plain zero would compare equal as a
    // number but not as bytes.
    hook.orient[1] = -0.0f;  // (x, -z, y, w) of the identity
    model.dummies.push_back(hook);
    q3d::sphere_desc cs;
    cs.name = "csphere_a";
    cs.radius = 4 * 0.0254f;
    cs.position = to_game(0, 0, 0);
    model.spheres.push_back(cs);
    // the exporter writes sections in selection order: the same here
    std::vector<uint8_t> ours = bytes("quad.q3d"), theirs = q3d::write_model(model);
    // The form of mismatch with both ends stops at the end of the shorter range, so files of
    // different sizes still give a usable offset for the failure message.
    auto diff = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end());
    EXPECT_TRUE(ours == theirs) << "sizes " << ours.size() << " and " << theirs.size() << ", first difference at "
                                << (diff.first - ours.begin());

}

// One row of the table below: a scene, how it is exported, and the exact sequence of boxes the
// host should record. The order of the boxes is part of the expectation.
struct box_case {
    const char* name;
    // A function and not a finished scene, because the host is reset before each row and the nodes
    // have to be made after that.
    std::function<void()> scene;
    std::string file;
    bool suppress;
    // Used up in order, one for each box. A box beyond the end of the list gets its default
    // button: IDNO for the question about the logfile, IDOK for a warning.
    std::vector<int> answers;
    // caption, text, type, answer
    std::vector<message_box_record> boxes;
    // The loop also reads this as the expectation for the file: 1 means that a.q3d exists
    // afterwards, 0 that it does not.
    int result;
};

TEST_F(shapewright_test, message_boxes)
{
    const UINT warn = MB_OKCANCEL | MB_ICONWARNING;
    const message_box_record log_yes{ "Excuse me", "Would you like a logfile?", MB_YESNO | MB_DEFBUTTON2, IDYES };
    const message_box_record log_no{ "Excuse me", "Would you like a logfile?", MB_YESNO | MB_DEFBUTTON2, IDNO };
    // The box that follows a refused node when prompts are on, normally after the one giving the
    // reason. With prompts suppressed only the reason is shown.
    auto failed = [](const char* node) {
        return message_box_record{ "Node Error!", std::string(node) + ": Failed to process.  Skipping object.", MB_OK,
                                   IDOK };
    };
    auto error = [](const std::string& text) { return message_box_record{ "Node Error!", text, MB_OK, IDOK }; };
    // an export whose every node was refused writes nothing and fails
    const message_box_record nothing{ "Error!", "No mesh was exported: every selected node was refused.  Nothing written.",
                                      MB_OK, IDOK };
    // The material is fixed while the table is being built, before the reset of the row. The rows
    // use this helper with null only; real materials go through with_material, which makes them
    // when the scene runs.
    auto one_box = [](Mtl* mtl) { return [mtl] { max_host::select(box_node("crate", mtl)); }; };
    auto with_material = [](std::function<Mtl*()> make) {
        return [make] { max_host::select(box_node("crate", make())); };
    };
    // The rows show the order of the exporter's checks. A bad file name, an empty selection and a
    // looping level chain are reported before the question about the logfile, so those rows have
    // no log box; problems with single nodes come after it. A new row has to list its boxes in
    // that order and add the final "nothing" box when prompts are on and every node is refused.
    box_case cases[] = {
        { "space in the file name", [] { max_host::select(box_node("a", standard("m", "a.tga"))); }, "my dir/a.q3d",
          false, {}, { { "Error!", "Filename must not contain spaces!", MB_OK, IDOK } }, 0 },
        { "space, prompts suppressed", [] { max_host::select(box_node("a", standard("m", "a.tga"))); }, "my dir/a.q3d",
          true, {}, {}, 0 },
        { "nothing selected", [] { box_node("a", standard("m", "a.tga")); }, "a.q3d", false, {},
          { { "Error!", "No objects selected!", MB_OK, IDOK } }, 0 },
        { "no log by default", [] { max_host::select(box_node("a", standard("m", "a.tga"))); }, "a.q3d", false, {},
          { log_no }, 1 },
        { "a light among meshes",
          [] {
              // The light stands between two good boxes, so the result 1 shows that the export
              // goes on after a refused node.
              max_host::select(box_node("a", standard("m", "a.tga")));
              max_host::select(max_host::create_node("lamp", CreatePlainObject(LIGHT_CLASS_ID, OMNI_LIGHT_CLASS_ID)));
              max_host::select(box_node("b", standard("m", "a.tga")));
          },
          "a.q3d", false, { IDYES },
          { log_yes, error("lamp: Cannot handle this type of object yet."), failed("lamp") }, 1 },
        { "a helper other than the dummy",
          [] { max_host::select(max_host::create_node("pt", CreatePlainObject(HELPER_CLASS_ID, POINTHELP_CLASS_ID))); },
          "a.q3d", false, {}, { log_no, error("pt: Cannot handle this type of helper object yet."), failed("pt"), nothing },  0 },
        { "no material", one_box(nullptr), "a.q3d", false, {},
          { log_no, error("crate: Object has no texture."), failed("crate"), nothing },  0 },
        { "no material, prompts suppressed", one_box(nullptr), "a.q3d", true, {},
          { error("crate: Object has no texture.") }, 0 },
        { "another material class",
          with_material([] { return max_host::create_material(Class_ID(0x77, 0), "odd"); }), "a.q3d", false, {},
          { log_no, error("crate: Object material is not StdMat or MultiMat."), failed("crate"), nothing },  0 },
        { "material without a map", with_material([] { return standard("m", nullptr); }), "a.q3d", false, {},
          { log_no, error("crate: Material #1 has no texture."), failed("crate"), nothing },  0 },
        { "third sub-material without a map",
          with_material([] {
              // The message counts from 1, so the sub-material at index 2 is reported as #3.
              return multi({ standard("a", "a.tga"), standard("b", "b.tga"), standard("c", nullptr) });
          }),
          "a.q3d", false, {}, { log_no, error("crate: Sub-material #3 has no texture."), failed("crate"), nothing },  0 },
        { "space in a texture name", with_material([] { return standard("m", "c:\\my maps\\brick wall.tga"); }),
          "a.q3d", false, {},
          { log_no, error("crate: Texture 'brick wall.tga' contains a space in it's filename."), failed("crate"), nothing },  0 },
        { "long texture name",
          with_material([] { return standard("m", "abcdefghijklmnopqrstuvwxyz01.tga"); }), "a.q3d", false, {},
          { log_no, error("crate: Material name is too long. (abcdefghijklmnopqrstuvwxyz01.tga)"), failed("crate"), nothing },
           0 },
        { "sub-material of another class",
          with_material([] {
              // This sub-material does have a map, so the missing-texture check passes and the
              // class of the material is what gets it refused. The message names the map's file.
              Mtl* odd = max_host::create_material(Class_ID(9, 9), "x");
              odd->SetSubTexmap(ID_DI, max_host::create_bitmap("b.tga"));
              return multi({ standard("a", "a.tga"), odd });
          }),
          "a.q3d", false, {}, { log_no, error("crate: Unknown sub-material type. (b.tga)"), failed("crate"), nothing },  0 },
        { "eight textures",
          [] {
              // The eight names have to differ to go over the limit of seven textures.
              std::vector<Mtl*> subs;
              for (int i = 0; i < 8; i++)
                  subs.push_back(standard("m", ("t" + std::to_string(i) + ".tga").c_str()));
              max_host::select(box_node("crate", multi(subs)));
          },
          "a.q3d", false, {},
          { log_no, error("crate: Too many textures in model. (max textures = 7)"), failed("crate"), nothing },
           0 },
        { "multi-material without sub-materials", with_material([] { return multi({}); }), "a.q3d", false, {},
          { log_no, error("crate: Object material has no sub-materials."), failed("crate"), nothing },  0 },
        { "empty sub-material slot",
          with_material([] { return multi({ standard("a", "a.tga"), nullptr }); }), "a.q3d", false, {},
          { log_no, error("crate: Sub-material #2 is empty."), failed("crate"), nothing },  0 },
        { "65 sub-materials",
          with_material([] { return multi(std::vector<Mtl*>(65, standard("a", "a.tga"))); }), "a.q3d", false, {},
          { log_no, error("crate: Too many sub-materials in model. (max materials = 64)"), failed("crate"), nothing },  0 },
        { "a box named csphere",
          [] { max_host::select(box_node("csphere_box", standard("m", "a.tga"))); }, "a.q3d", false, {},
          { log_no, failed("csphere_box"), nothing },  0 },
        { "bogus LOD property",
          [] {
              // The comma between the name and the distance is left out, which makes the property
              // unreadable. The warning is answered with Cancel and the row still expects 1, so
              // Cancel does not stop the export here.
              INode* n = box_node("tower", standard("m", "a.tga"));
              n->SetUserPropBuffer("LOD1 = tower_med 40");
              max_host::select(n);
          },
          "a.q3d", false, { IDNO, IDCANCEL },
          { log_no, { "Node Warning!", "tower: bogus LOD userprop", warn, IDCANCEL } }, 1 },
        { "long LOD name",
          [] {
              // The name has 29 characters and the limit is 23. It is reported once as the level
              // named by the base and once as a node of its own. The first text says LOD0 for the
              // key LOD1, because the message counts from 0, and it quotes the value together with
              // its distance.
              INode* n = box_node("tower", standard("m", "a.tga"));
              n->SetUserPropBuffer("LOD1=a_very_long_level_name_indeed,12");
              max_host::select(n);
              // selected with its base: the level is exported, and its name is cut
              max_host::select(box_node("a_very_long_level_name_indeed", standard("m", "a.tga")));
          },
          "a.q3d", false, {},
          { log_no,
            { "Node Warning!",
              "tower: LOD0 mesh name (a_very_long_level_name_indeed,12) too long, continuing but this file is hosed. "
              "(max name length is 23)",
              warn, IDOK },
            { "Node Warning!",
              "a_very_long_level_name_indeed: node name too long.\nmax allowed characters is 23.  export will continue "
              "anyway.",
              warn, IDOK } },
          1 },
        { "a level of detail not selected with its base",
          [] {
              // The first level exists in the scene but is not selected, while the second is. No
              // box tells of it; the tests that run hostrun check the line this leaves in the log.
              INode* a = box_node("tower", standard("m", "a.tga"));
              a->SetUserPropBuffer("LOD1=tower_med,40\nLOD2=tower_low,80");
              box_node("tower_med", standard("m", "a.tga"));
              max_host::select(a);
              max_host::select(box_node("tower_low", standard("m", "a.tga")));
          },
          "a.q3d", false, {}, { log_no }, 1 },
        { "dummies with a camera",
          [] {
              // The camera is refused, but the two dummies are enough for a file, so the "nothing
              // was exported" box does not appear.
              max_host::select(max_host::create_node("hook", CreatePlainObject(HELPER_CLASS_ID, DUMMY_CLASS_ID)));
              max_host::select(max_host::create_node("eye", CreatePlainObject(CAMERA_CLASS_ID, SIMPLE_CAM_CLASS_ID)));
              max_host::select(max_host::create_node("ring", CreatePlainObject(HELPER_CLASS_ID, DUMMY_CLASS_ID)));
          },
          "a.q3d", false, {}, { log_no, error("eye: Cannot handle this type of object yet."), failed("eye") }, 1 },
        { "face with a material id past the sub-materials",
          [] {
              // a box's faces carry ids 0 to 5: with two sub-materials, 8 faces are out
              max_host::select(box_node("crate", multi({ standard("a", "a.tga"), standard("b", "b.tga") })));
          },
          "a.q3d", false, {},
          { log_no, { "Node Warning!", "crate: Encountered face with invalid material id, defaulting.", warn, IDOK },
            { "Node Warning!", "crate: Encountered face with invalid material id, defaulting.", warn, IDOK },
            { "Node Warning!", "crate: Encountered face with invalid material id, defaulting.", warn, IDOK },
            { "Node Warning!", "crate: Encountered face with invalid material id, defaulting.", warn, IDOK },
            { "Node Warning!", "crate: Encountered face with invalid material id, defaulting.", warn, IDOK },
            { "Node Warning!", "crate: Encountered face with invalid material id, defaulting.", warn, IDOK },
            { "Node Warning!", "crate: Encountered face with invalid material id, defaulting.", warn, IDOK },
            { "Node Warning!", "crate: Encountered face with invalid material id, defaulting.", warn, IDOK } },
          1 },
        { "a node naming itself as its level of detail",
          [] {
              // The shortest possible loop. It is found before anything is exported, and so even
              // before the question about the logfile.
              INode* n = box_node("tower", standard("m", "a.tga"));
              n->SetUserPropBuffer("LOD1=tower,40");
              max_host::select(n);
          },
          "a.q3d", false, {},
          { error("tower: The level-of-detail chain loops: tower -> tower.  Nothing exported.") }, 0 },
        { "a level-of-detail chain that loops",
          [] {
              // The second node refers back to "Tower" with a capital letter, so the loop is found
              // only if names are compared without regard to case. The message shows the names of
              // the nodes and not the spelling in the property.
              INode* a = box_node("tower", standard("m", "a.tga"));
              a->SetUserPropBuffer("LOD1=tower_med,40");
              INode* b = box_node("tower_med", standard("m", "a.tga"));
              b->SetUserPropBuffer("LOD1=Tower,80");
              max_host::select(a);
              max_host::select(b);
          },
          "a.q3d", false, {},
          { error("tower: The level-of-detail chain loops: tower -> tower_med -> tower.  Nothing exported.") }, 0 },
        { "cancel confirmed",
          [] {
              // The second scripted answer goes to the question whether to cancel. IDYES ends the
              // export with 0 and leaves no file.
              max_host::select(box_node("a", standard("m", "a.tga")));
              max_host::select(box_node("b", standard("m", "a.tga")));
              max_host::set_cancel_at_update(1);
          },
          "a.q3d", false, { IDNO, IDYES },
          { log_no, { "Question", "Really Cancel", MB_YESNO | MB_ICONQUESTION, IDYES } }, 0 },
        { "cancel withdrawn",
          [] {
              // The same scene as in the row before, but the answer is IDNO: the export runs to
              // its end and writes the file.
              max_host::select(box_node("a", standard("m", "a.tga")));
              max_host::select(box_node("b", standard("m", "a.tga")));
              max_host::set_cancel_at_update(1);
          },
          "a.q3d", false, { IDNO, IDNO },
          { log_no, { "Question", "Really Cancel", MB_YESNO | MB_ICONQUESTION, IDNO } }, 1 },
        { "cancel with prompts suppressed",
          [] {
              // With prompts suppressed there is nobody to ask, so the cancel takes effect at once
              // without a box.
              max_host::select(box_node("a", standard("m", "a.tga")));
              max_host::set_cancel_at_update(1);
          },
          "a.q3d", true, {}, {}, 0 },
        { "output folder missing", [] { max_host::select(box_node("a", standard("m", "a.tga"))); },
          "no_such_folder/a.q3d", false, {},
          { log_no,
            { "Error!", "Cannot create the file no_such_folder/a.q3d!\nno_such_folder/a.q3d: No such file or directory",
              MB_OK, IDOK } },
          0 },
    };
    for (const box_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comes before the scene, because the boxes, the selection and the nodes of the previous
        // row would otherwise be counted in this one.
        max_host::reset();
        c.scene();
        // The rows share one folder, and a file left by an earlier row would make the existence
        // check below meaningless.
        std::remove((env_.dir() / "a.q3d").c_str());
        int result = export_to(c.file, c.suppress, c.answers);
        EXPECT_EQ(result, c.result);
        const auto& boxes = max_host::message_boxes();
        // A wrong number of boxes ends the whole test here, because the loop below indexes both
        // lists together.
        ASSERT_EQ(boxes.size(), c.boxes.size());
        for (size_t i = 0; i < boxes.size(); i++) {
            EXPECT_EQ(boxes[i].caption, c.boxes[i].caption);
            EXPECT_EQ(boxes[i].text, c.boxes[i].text);
            // Types are compared as text so that a failure prints flag names instead of numbers.
            EXPECT_EQ(max_host::box_type_text(boxes[i].type), max_host::box_type_text(c.boxes[i].type));
            EXPECT_EQ(boxes[i].answer, c.boxes[i].answer);
        }
        // a refused or cancelled export leaves no file, and no temporary
        EXPECT_EQ(tarn::file_exists(env_.dir() / "a.q3d"), c.result == 1);
        // Checked for failed and cancelled rows too: the meshes converted during an export have to
        // be released on those paths as well.
        EXPECT_EQ(Object::live_converted_count(), 0);
    }
    // The temporary files are looked for once, after the last row, over the whole folder, so a
    // leftover from any row is found here.
    std::vector<std::string> stray;
    for (const auto& entry : std::filesystem::directory_iterator(env_.dir().path()))
        if (entry.path().filename().string().find(".tmp") != std::string::npos)
            stray.push_back(entry.path().filename().string());
    EXPECT_TRUE(stray.empty());
}

// Two of the four nodes are refused, one for its kind and one for its missing material. The
// header's counts stand ahead of the sections, so counting the selected nodes instead of the
// written ones would show in them.
TEST_F(shapewright_test, refused_nodes_leave_no_bytes_and_counts_cover_what_was_written)
{
    max_host::select(box_node("a", standard("m", "a.tga")));
    max_host::select(max_host::create_node("lamp", CreatePlainObject(LIGHT_CLASS_ID, OMNI_LIGHT_CLASS_ID)));
    max_host::select(box_node("b", nullptr));
    max_host::select(box_node("c", standard("m", "a.tga")));
    ASSERT_EQ(export_to("a.q3d", true), 1);
    mesh_file mesh;
    std::vector<uint8_t> file = bytes("a.q3d");
    ASSERT_EQ(mesh.read_bytes("a.q3d", file.data(), file.size()), 0);
    ASSERT_EQ(mesh.num_submeshes, 2);
    EXPECT_EQ(text_of(mesh.submeshes[1].name), "c");
    byte_reader in(file.data(), file.size());
    in.skip(8);
    // Two boxes of 8 vertices give 16, 12 triangles each give 24, and 24 normals each give 48;
    // with one material apiece there are 2 material records. No levels, dummies or spheres were
    // written, hence the zeros.
    const uint32_t expected[8] = { 2, 16, 24, 48, 2, 0, 0, 0 };
    for (uint32_t v : expected)
        EXPECT_EQ(in.u32(), v);
}

TEST_F(shapewright_test, face_material_ids_past_the_sub_materials_wrap)
{
    // a box's sides carry ids 0 to 5; with two sub-materials side k takes k mod 2
    max_host::select(box_node("crate", multi({ standard("a", "a.tga"), standard("b", "b.tga") })));
    ASSERT_EQ(export_to("crate.q3d", true), 1);
    // Ids 2 to 5 lie outside the two sub-materials, which is four sides of two faces, so eight
    // warnings. They appear although prompts are suppressed.
    EXPECT_EQ(max_host::message_boxes().size(), 8u);
    mesh_file mesh;
    std::vector<uint8_t> file = bytes("crate.q3d");
    ASSERT_EQ(mesh.read_bytes("crate.q3d", file.data(), file.size()), 0);
    ASSERT_EQ(mesh.submeshes[0].num_faces, 12);
    // Integer division gives the side and the remainder gives the slot: face 5 is on side 2 and
    // takes material 0, face 7 is on side 3 and takes material 1.
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(mesh.submeshes[0].faces[i].material, static_cast<uint32_t>((i / 2) % 2)) << i;
}

// A full disk (here: a file-size limit, with its signal ignored so that writes fail)
// makes the export answer 0 with a message, and leaves no file behind.
TEST_F(shapewright_test, a_failed_write_answers_0_and_leaves_nothing)
{
    // The sphere has 64 segments so that its file is larger than the limit set below; with a small
    // mesh the write would succeed.
    tarn::write_file(env_.dir() / "ball.txt", std::string("material m standard m.tga\n"
                                                          "node ball\n  object sphere 50 64\n  material m\n"
                                                          "select ball\n"));
    // bash counts this limit in units of 1024 bytes, so a file may reach 8 KiB. Going over it
    // normally raises a signal that ends the process; ignoring the signal is inherited through
    // exec, and the write call returns an error instead.
    std::string command = "trap '' XFSZ; ulimit -f 8; exec '" + tarn::program_path("hostrun") + "' '" +
                          tarn::program_path("shapewright.so") + "' ball.txt ball.q3d no";
    auto run = tarn::run("/bin/bash", { "-c", command }, env_.dir().path());
    // hostrun exits with 1 when the export itself fails and with 2 when it cannot use its
    // arguments, the scene or the plug-in.
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("message box \"Error!\" MB_OK -> IDOK\n  | Cannot write the file ball.q3d!\n"),
              std::string::npos)
        << run.out;
    EXPECT_FALSE(tarn::file_exists(env_.dir() / "ball.q3d"));
    for (const auto& entry : std::filesystem::directory_iterator(env_.dir().path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    // without the limit the same scene is written
    auto again = tarn::run(tarn::program_path("hostrun"),
                           { tarn::program_path("shapewright.so"), "ball.txt", "ball.q3d", "no" }, env_.dir().path());
    EXPECT_EQ(again.exit_code, 0);
    // Confirms that the scene really needs more than the 8 KiB allowed above, so the first run
    // failed because of the limit and not for another reason.
    EXPECT_GT(bytes("ball.q3d").size(), 8u * 1024);
}

TEST_F(shapewright_test, a_mirrored_node_keeps_the_corner_rule)
{
    // the mirrored flag is never set for static meshes: a negative scale comes out
    // with the same corners as the plain node, so inside out
    INode* plain = box_node("plain", standard("a", "a.tga"));
    INode* mirrored = box_node("mirrored", standard("a", "a.tga"));
    // Negating a single axis turns the sense of each triangle around. The two nodes have equal
    // boxes and differ in this matrix alone.
    mirrored->SetNodeTM(0, ScaleMatrix(Point3(-1, 1, 1)));
    max_host::select(plain);
    max_host::select(mirrored);
    ASSERT_EQ(export_to("m.q3d", true), 1);
    mesh_file mesh;
    std::vector<uint8_t> file = bytes("m.q3d");
    ASSERT_EQ(mesh.read_bytes("m.q3d", file.data(), file.size()), 0);
    ASSERT_EQ(mesh.num_submeshes, 2);
    for (int i = 0; i < 12; i++)
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(mesh.submeshes[0].faces[i].vertex[c], mesh.submeshes[1].faces[i].vertex[c]);
}

TEST_F(shapewright_test, face_and_vertex_pools)
{
    // The cases sit on both sides of each limit, and the limits behave differently: 29999 faces
    // pass and 30000 are refused, while 90000 vertices still pass and 90001 are refused.
    struct case_ {
        int nx;            // a grid of 2 * nx faces and 2 * (nx + 1) vertices
        int extra_faces;   // copies of the first face added
        int vertices;      // unused vertices added up to this count (0: none)
        const char* message;  // null: written
    } cases[] = {
        { 14999, 1, 0, nullptr },  // 29999 faces
        { 15000, 0, 0, "big: This object has too many faces to process!" },  // 30000
        { 10, 0, 90000, nullptr },
        { 10, 0, 90001, "big: This object has too many vertices to process!" },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.nx);
        max_host::reset();
        TriObject* tri = grid_object(c.nx, 1);
        // A quad adds two faces at a time, so copying one face is the way to reach an odd total: 2
        // * 14999 + 1 = 29999. The copies use existing vertices and leave that count alone.
        for (int i = 0; i < c.extra_faces; i++)
            tri->mesh.faces.push_back(tri->mesh.faces[0]);
        // The padding vertices belong to no face and still count towards the limit. With 0 in the
        // row the loop does not run.
        while (tri->mesh.getNumVerts() < c.vertices)
            tri->mesh.verts.push_back({ 1, 2, 3 });
        INode* node = max_host::create_node("big", tri);
        node->SetMtl(standard("m", "a.tga"));
        max_host::select(node);
        // The rows write to the same name, so the file of an earlier row has to go before its
        // absence can be checked.
        std::remove((env_.dir() / "big.q3d").c_str());
        // a refused mesh, the only one, leaves nothing to write: the export fails
        EXPECT_EQ(export_to("big.q3d", true), c.message ? 0 : 1);
        if (!c.message) {
            mesh_file mesh;
            std::vector<uint8_t> file = bytes("big.q3d");
            ASSERT_EQ(mesh.read_bytes("big.q3d", file.data(), file.size()), 0);
            EXPECT_TRUE(max_host::message_boxes().empty());
            ASSERT_EQ(mesh.num_submeshes, 1);
            // Faces that are exact copies are written like the others and not merged, so the total
            // includes them.
            EXPECT_EQ(mesh.submeshes[0].num_faces, 2 * c.nx + c.extra_faces);
        } else {
            EXPECT_FALSE(tarn::file_exists(env_.dir() / "big.q3d"));
            ASSERT_EQ(max_host::message_boxes().size(), 1u);
            EXPECT_EQ(max_host::message_boxes()[0].text, c.message);
        }
    }
}

TEST_F(shapewright_test, log_with_prompts_suppressed)
{
    // This node has no material. Its refusal gives the log a known line, while the second node
    // makes the export succeed once the folder exists.
    max_host::select(box_node("a", nullptr));
    max_host::select(box_node("b", standard("m", "b.tga")));
    ASSERT_EQ(export_to("sub/levels/keep.q3d", true), 0);  // no such folder: nothing written
    // The log goes into the environment's folder under the mesh's base name, not beside the mesh
    // in sub/levels. Removing it makes sure that the text read below comes from the second export.
    std::remove((env_.dir() / "keep.log").c_str());
    std::filesystem::create_directories(env_.dir() / "sub/levels");
    // The log holds the time to the second, and the export may cross from one second to the next,
    // so the times before and after mark the range of acceptable dates.
    std::time_t before = std::time(nullptr);
    ASSERT_EQ(export_to("sub/levels/keep.q3d", true), 1);
    std::time_t after = std::time(nullptr);
    std::string log = tarn::read_file(env_.dir() / "keep.log");
    std::istringstream in(log);
    std::string first, dashes, message, blank;
    std::getline(in, first);
    std::getline(in, dashes);
    std::getline(in, message);
    std::getline(in, blank);
    EXPECT_TRUE(first.starts_with("Level_exporter Log for sub/levels/keep.q3d -- ")) << first;
    // asctime text has 24 characters before its line feed.
    EXPECT_EQ(first.size(), std::string("Level_exporter Log for sub/levels/keep.q3d -- ").size() + 24);
    // the standard date text, as the C library's asctime writes it (the day padded
    // with a blank), at a second of the export
    std::string date = first.size() >= 24 ? first.substr(first.size() - 24) : "";
    bool matched = false;
    // Tries each second of the range in turn. The time is copied out of localtime's shared storage
    // before it is formatted.
    for (std::time_t t = before; t <= after && !matched; t++) {
        std::tm local = *std::localtime(&t);
        matched = date + "\n" == std::asctime(&local);
    }
    EXPECT_TRUE(matched) << date;
    // The line of dashes is as long as the title above it, so it changes with the length of the
    // file name.
    EXPECT_EQ(dashes, std::string(first.size(), '-'));
    EXPECT_EQ(message, "a: Object has no texture.");
    EXPECT_EQ(blank, "");
}

TEST_F(shapewright_test, hostrun_runs_a_scene_description_into_grindlor)
{
    env_.write("scene.txt", std::vector<uint8_t>{});
    // The lamp is selected between nodes that can be exported, so the run has to report it and
    // still succeed. The slab is given by explicit vertices and faces instead of a ready-made
    // shape, which exercises those keywords of the description.
    std::string scene = "# two meshes, a dummy and a sphere\n"
                        "material stone standard \"c:\\maps\\stone.tga\"\n"
                        "node slab\n"
                        "  object mesh\n"
                        "  vertex 0 0 0\n  vertex 10 0 0\n  vertex 10 10 0\n  vertex 0 10 0\n"
                        "  tvertex 0 0\n  tvertex 1 0\n  tvertex 1 1\n  tvertex 0 1\n"
                        "  face 0 1 2 smooth 1 tface 0 1 2\n"
                        "  face 2 3 0 smooth 1 tface 2 3 0\n"
                        "  material stone\n"
                        "  position 5 5 5\n"
                        "node hook parent slab\n  object dummy\n  rotation 0 0 1 45\n"
                        "node csphere_top\n  object sphere 12.5\n"
                        "node lamp\n  object light\n"
                        "select slab hook lamp csphere_top\n";
    tarn::write_file(env_.dir() / "scene.txt", scene);
    auto run = tarn::run(tarn::program_path("hostrun"),
                         { tarn::program_path("shapewright.so"), "scene.txt", "slab.q3d", "yes" }, env_.dir().path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // hostrun prints each box as a header line with its type and answer, followed by the text with
    // "  | " before each line.
    EXPECT_NE(run.out.find("message box \"Excuse me\" MB_YESNO|MB_DEFBUTTON2 -> IDYES\n"
                           "  | Would you like a logfile?\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("message box \"Node Error!\" MB_OK -> IDOK\n  | lamp: Cannot handle this type of object "
                           "yet.\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("DoExport returned 1\n"), std::string::npos);
    std::vector<uint8_t> file = bytes("slab.q3d");
    mesh_file mesh;
    ASSERT_EQ(mesh.read_bytes("slab.q3d", file.data(), file.size()), 0);
    // Four nodes were selected and the lamp was refused, which leaves one section of each kind.
    EXPECT_EQ(mesh.num_submeshes, 1);
    EXPECT_EQ(mesh.num_dummies, 1);
    EXPECT_EQ(mesh.num_spheres, 1);
    EXPECT_FLOAT_EQ(mesh.spheres[0].radius, 12.5f * 0.0254f);
    EXPECT_TRUE(tarn::file_exists(env_.dir() / "slab.log"));

    env_.write("stone.tga", q3d::write_tga(4, 4, false, 1, 2, 3, 255));
    // Run in the folder that holds both the mesh and the image just written, so that the texture
    // is found by its bare name.
    auto grind = tarn::run(tarn::program_path("grindlor"), { "slab.q3d" }, env_.dir().path());
    EXPECT_EQ(grind.exit_code, 0) << grind.out;

    // a malformed description names its line; a bad answer list is refused
    tarn::write_file(env_.dir() / "bad.txt", std::string("node a\n  object box 1 1\n"));
    auto bad = tarn::run(tarn::program_path("hostrun"), { tarn::program_path("shapewright.so"), "bad.txt", "b.q3d" },
                         env_.dir().path());
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("scene line 2: box needs length, width and height"), std::string::npos) << bad.err;
    // A folder in place of the scene file has to be refused as bad input too.
    auto folder = tarn::run(tarn::program_path("hostrun"), { tarn::program_path("shapewright.so"), ".", "b.q3d" },
                            env_.dir().path());
    EXPECT_EQ(folder.exit_code, 2);
    // The first answer is valid and the second is not, so the list has to be checked as a whole.
    auto answers = tarn::run(tarn::program_path("hostrun"),
                             { tarn::program_path("shapewright.so"), "scene.txt", "b.q3d", "yes,maybe" },
                             env_.dir().path());
    EXPECT_EQ(answers.exit_code, 2);
}

// The plug-in: a name without a folder is one in the working folder (never looked up
// on the library path), and a named pipe is refused before the loader sees it.
TEST_F(shapewright_test, hostrun_takes_plug_ins_from_the_working_folder_and_refuses_pipes)
{
    tarn::write_file(env_.dir() / "scene.txt",
                     std::string("material m standard m.tga\nnode a\n  object box 10 10 10\n  material m\nselect a\n"));
    // The copy gets a name without a slash. The loader would look up such a name on the library
    // path and not in the working folder, so hostrun has to make a path of it.
    std::filesystem::copy_file(tarn::program_path("shapewright.so"), env_.dir() / "local.so");
    auto run = tarn::run(tarn::program_path("hostrun"), { "local.so", "scene.txt", "a.q3d", "no" }, env_.dir().path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(tarn::file_exists(env_.dir() / "a.q3d"));
    // a name the library path knows, but the working folder does not
    run = tarn::run(tarn::program_path("hostrun"), { "libc.so.6", "scene.txt", "b.q3d", "no" }, env_.dir().path());
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("hostrun: libc.so.6: no such file"), std::string::npos) << run.err;
    // Opening a pipe for reading waits until somebody opens it for writing. Nobody does here, so
    // without the check on the kind of file the run would hang.
    ASSERT_EQ(mkfifo((env_.dir() / "pipe.so").c_str(), 0644), 0);
    run = tarn::run(tarn::program_path("hostrun"), { "pipe.so", "scene.txt", "c.q3d", "no" }, env_.dir().path());
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("hostrun: pipe.so: not a regular file"), std::string::npos) << run.err;
}

// An export over a read-only file (whoever runs the host) or a pipe fails with the
// exporter's message and, on the next line, the file and why; it changes nothing.
TEST_F(shapewright_test, hostrun_exports_refuse_read_only_files_and_pipes)
{
    tarn::write_file(env_.dir() / "scene.txt",
                     std::string("material m standard m.tga\nnode a\n  object box 10 10 10\n  material m\nselect a\n"));
    // The content is compared at the end, so a file that was emptied or replaced before the
    // refusal is noticed.
    tarn::write_file(env_.dir() / "locked.q3d", std::string("old"));
    // A privileged user can open such a file for writing regardless of its mode, so the refusal
    // cannot depend on the open call failing.
    std::filesystem::permissions(env_.dir() / "locked.q3d", std::filesystem::perms::owner_read);
    ASSERT_EQ(mkfifo((env_.dir() / "pipe.q3d").c_str(), 0644), 0);
    struct case_ {
        const char* file;
        // The text as hostrun prints it: the exporter's message on one line, then the file and the
        // reason on the next, each behind the prefix.
        const char* text;
    } cases[] = { { "locked.q3d", "  | Cannot create the file locked.q3d!\n  | locked.q3d: read-only\n" },
                  { "pipe.q3d", "  | Cannot create the file pipe.q3d!\n  | pipe.q3d: not a regular file\n" } };
    for (const case_& c : cases) {
        auto run = tarn::run(tarn::program_path("hostrun"),
                             { tarn::program_path("shapewright.so"), "scene.txt", c.file, "no" }, env_.dir().path());
        EXPECT_EQ(run.exit_code, 1) << c.file;
        EXPECT_NE(run.out.find(c.text), std::string::npos) << run.out;
    }
    EXPECT_EQ(tarn::read_file(env_.dir() / "locked.q3d"), "old");
}

// With prompts suppressed nobody sees a box: an export that fails says why in its
// log and on standard error, in the box's words. A folder, a pipe or a read-only file
// in the output's place, and a write that fails (a file-size limit).
TEST_F(shapewright_test, hostrun_with_prompts_suppressed_says_why_an_export_failed)
{
    tarn::write_file(env_.dir() / "scene.txt", std::string("suppress_prompts\nmaterial m standard m.tga\n"
                                                           "node ball\n  object sphere 50 64\n  material m\n"
                                                           "select ball\n"));
    std::filesystem::create_directory(env_.dir() / "folder.q3d");
    ASSERT_EQ(mkfifo((env_.dir() / "pipe.q3d").c_str(), 0644), 0);
    tarn::write_file(env_.dir() / "locked.q3d", std::string("old"));
    std::filesystem::permissions(env_.dir() / "locked.q3d", std::filesystem::perms::owner_read);
    // a base whose level of detail is refused: the file is written again without it
    tarn::write_file(env_.dir() / "tower.txt", std::string("suppress_prompts\nmaterial m standard m.tga\n"
                                                           "node ball\n  object sphere 50 64\n  material m\n"
                                                           "  prop LOD1 = eye,40\nnode eye\n  object camera\n"
                                                           "select ball eye\n"));
    // The paths are quoted because the shell reads this text; a blank in the build folder would
    // otherwise split them.
    std::string hostrun = "'" + tarn::program_path("hostrun") + "' '" + tarn::program_path("shapewright.so") + "'";
    struct case_ {
        const char* file;
        std::string shell;  // how hostrun runs
        const char* said;
        // The rows that do not name a scene get the one with the single ball; only the last row
        // asks for the tower.
        const char* scene = "scene.txt";
    } cases[] = {
        { "folder.q3d", "", "Cannot create the file folder.q3d!\nfolder.q3d: not a regular file\n" },
        { "pipe.q3d", "", "Cannot create the file pipe.q3d!\npipe.q3d: not a regular file\n" },
        { "locked.q3d", "", "Cannot create the file locked.q3d!\nlocked.q3d: read-only\n" },
        { "big.q3d", "ulimit -f 8; ", "Cannot write the file big.q3d!\nbig.q3d: File too large\n" },
        { "tower.q3d", "ulimit -f 8; ", "Cannot write the file tower.q3d!\ntower.q3d: File too large\n", "tower.txt" },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.file);
        // The log is named after the part of the file name before its first dot.
        std::string log = std::string(c.file).substr(0, std::string(c.file).find('.')) + ".log";
        // Two rows put a size limit in front but no trap. Expecting exit code 1 and the "File too
        // large" text therefore also requires that the limit's signal does not end the program.
        auto run = tarn::run("/bin/bash", { "-c", c.shell + "exec " + hostrun + " " + c.scene + " " + c.file },
                             env_.dir().path());
        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        // (the refused camera's own node message stays a box, as it is with prompts)
        EXPECT_EQ(run.out.find("message box \"Error!\""), std::string::npos) << run.out;
        // An exact comparison: the two lines have to be the whole of standard error, with nothing
        // added.
        EXPECT_EQ(run.err, c.said);
        std::string logged = tarn::read_file(env_.dir() / log);
        // The leading line feed requires the message to start a line of the log after at least one
        // earlier line.
        EXPECT_NE(logged.find(std::string("\n") + c.said), std::string::npos) << logged;
    }
    EXPECT_EQ(tarn::read_file(env_.dir() / "locked.q3d"), "old");
    EXPECT_FALSE(tarn::file_exists(env_.dir() / "big.q3d"));
    EXPECT_FALSE(tarn::file_exists(env_.dir() / "tower.q3d"));
    for (const auto& entry : std::filesystem::directory_iterator(env_.dir().path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// Through hostrun: dummies exported beside a refused camera make a file and exit 0
// (only an export whose every node was refused fails); a level of detail that is not
// written as a mesh (left out of the selection, refused by the exporter, or a node of
// another kind) is left out of its base's levels and said in the export log, no box
// added to the exporter's own; with or without the log, grindlor converts the file
// with the levels that were exported.
TEST_F(shapewright_test, hostrun_dummies_alone_and_levels_left_out_in_the_log)
{
    // The start of a scene, which ends inside the description of the tower. Each row that uses it
    // continues with the tower's material, stone for one that exports or bare for one that is
    // refused, since bare has no texture.
    const std::string tower = "material stone standard stone.tga\nmaterial bare standard -\n"
                              "node tower\n  object box 10 10 10\n  prop LOD1 = tower_med,40\n"
                              "  prop LOD2 = tower_low,90\n";
    struct case_ {
        const char* name;
        std::string scene;
        int exit_code;
        const char* log_lines;  // expected in the export log, or null
        const char* answer = "yes";  // to "Would you like a logfile?"
        // The number includes the base, so 1 means that no other level is left. Rows that keep -1
        // skip the reading of the lists and the conversion.
        int levels = -1;             // levels of the base's converted block, or -1: not converted
        // The mesh whose list is checked. It differs from the tower when the tower itself is
        // refused or when a second base is the one of interest.
        const char* base = "tower";
    } cases[] = {
        { "dummies and a camera",
          "node hook\n  object dummy\nnode eye\n  object camera\nnode ring\n  object dummy\nselect hook eye ring\n", 0,
          nullptr },
        { "a camera alone", "node eye\n  object camera\nselect eye\n", 1, nullptr },
        { "a level left out",
          "material stone standard stone.tga\nnode tower\n  object box 10 10 10\n  material stone\n"
          "  prop LOD1 = tower_med,40\nnode tower_med\n  object box 5 5 5\n  material stone\nselect tower\n",
          0, "tower: LOD1 mesh (tower_med) is not selected: left out of the levels; select it with its base.\n",
          "yes", 1 },
        { "a level with a blank in its name left out, no log",
          "material stone standard stone.tga\nnode tower\n  object box 10 10 10\n  material stone\n"
          "  prop LOD1 = medium detail,40\nnode \"medium detail\"\n  object box 5 5 5\n  material stone\nselect tower\n",
          0, nullptr, "no", 1 },
        { "the first level left out, the second exported",
          "material stone standard stone.tga\nnode tower\n  object box 10 10 10\n  material stone\n"
          "  prop LOD1 = tower_med,40\n  prop LOD2 = tower_low,90\nnode tower_med\n  object box 5 5 5\n"
          "  material stone\nnode tower_low\n  object box 2 2 2\n  material stone\nselect tower tower_low\n",
          0, "tower: LOD1 mesh (tower_med) is not selected: left out of the levels; select it with its base.\n",
          "yes", 2 },
        { "both levels exported",
          "material stone standard stone.tga\nnode tower\n  object box 10 10 10\n  material stone\n"
          "  prop LOD1 = tower_med,40\n  prop LOD2 = tower_low,90\nnode tower_med\n  object box 5 5 5\n"
          "  material stone\nnode tower_low\n  object box 2 2 2\n  material stone\n"
          "select tower tower_med tower_low\n",
          0, nullptr, "no", 3 },
        { "the low level selected but refused",
          tower + "  material stone\nnode tower_med\n  object box 5 5 5\n  material stone\n"
                  "node tower_low\n  object box 2 2 2\n  material bare\nselect tower tower_med tower_low\n",
          0, "tower: LOD2 mesh (tower_low) was refused: left out of the levels.\n", "yes", 2 },
        { "the medium level refused, the low one kept, no log",
          tower + "  material stone\nnode tower_med\n  object box 5 5 5\n  material bare\n"
                  "node tower_low\n  object box 2 2 2\n  material stone\nselect tower_low tower tower_med\n",
          0, nullptr, "no", 2 },
        { "the medium level refused, the low one kept",
          tower + "  material stone\nnode tower_med\n  object box 5 5 5\n  material bare\n"
                  "node tower_low\n  object box 2 2 2\n  material stone\nselect tower_low tower tower_med\n",
          0, "tower: LOD1 mesh (tower_med) was refused: left out of the levels.\n", "yes", 2 },
        { "both levels refused",
          tower + "  material stone\nnode tower_med\n  object box 5 5 5\n  material bare\n"
                  "node tower_low\n  object box 2 2 2\n  material bare\nselect tower tower_med tower_low\n",
          0,
          "tower: LOD1 mesh (tower_med) was refused: left out of the levels.\n"
          "tower: LOD2 mesh (tower_low) was refused: left out of the levels.\n",
          "yes", 1 },
        { "the base refused: its levels are blocks of their own",
          tower + "  material bare\nnode tower_med\n  object box 5 5 5\n  material stone\n"
                  "node tower_low\n  object box 2 2 2\n  material stone\nselect tower tower_med tower_low\n",
          0, nullptr, "yes", 1, "tower_med" },
        { "a refused level named by two bases",
          tower + "  material stone\nnode tower_med\n  object box 5 5 5\n  material stone\n"
                  "node tower_low\n  object box 2 2 2\n  material bare\n"
                  "node keep\n  object box 8 8 8\n  material stone\n  prop LOD1 = TOWER_LOW,50\n"
                  "select tower keep tower_med tower_low\n",
          0,
          "tower: LOD2 mesh (tower_low) was refused: left out of the levels.\n"
          "keep: LOD1 mesh (TOWER_LOW) was refused: left out of the levels.\n",
          "yes", 1, "keep" },
        { "a level that is a dummy",
          "material stone standard stone.tga\nnode tower\n  object box 10 10 10\n  material stone\n"
          "  prop LOD1 = door,40\nnode door\n  object dummy\nselect tower door\n",
          0, "tower: LOD1 mesh (door) is not a mesh: left out of the levels.\n", "yes", 1 },
    };
    env_.write("stone.tga", q3d::write_tga(4, 4, false, 1, 2, 3, 255));
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        tarn::write_file(env_.dir() / "scene.txt", c.scene);
        // The mesh, the log and the converted file are removed because the rows share their names,
        // and several checks below test that a file does not exist.
        std::remove((env_.dir() / "out.q3d").c_str());
        std::remove((env_.dir() / "out.log").c_str());
        std::remove((env_.dir() / "out.q3m").c_str());
        auto run = tarn::run(tarn::program_path("hostrun"),
                             { tarn::program_path("shapewright.so"), "scene.txt", "out.q3d", c.answer }, env_.dir().path());
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        EXPECT_EQ(tarn::file_exists(env_.dir() / "out.q3d"), c.exit_code == 0);
        // A level left out is no reason for a warning box. It is told in the log or, without a
        // log, not at all.
        EXPECT_EQ(run.out.find("Node Warning!"), std::string::npos) << run.out;
        if (c.levels > 0) {
            // the base lists only the levels that are in the file
            std::vector<uint8_t> file = bytes("out.q3d");
            mesh_file mesh;
            ASSERT_EQ(mesh.read_bytes("out.q3d", file.data(), file.size()), 0);
            int base = mesh.find_lod_list(c.base);
            ASSERT_GE(base, 0);
            EXPECT_EQ(mesh.lod_lists[base].num_levels, c.levels);
            for (int l = 0; l < c.levels; l++)
                EXPECT_NE(mesh.lod_lists[base].levels[l], nullptr) << l;
            // The raw names are checked in addition to the engine's lists, because the engine's
            // reader drops what it cannot link and could hide a name that leads nowhere.
            for (const written_section& s : written_sections(file))
                for (const std::string& level : s.levels) {
                    bool written = false;
                    // Letter case is ignored, since a base may name its level as TOWER_LOW while
                    // the mesh is called tower_low.
                    for (int k = 0; k < mesh.num_submeshes; k++)
                        written = written || strcasecmp(mesh.submeshes[k].name, level.c_str()) == 0;
                    EXPECT_TRUE(written) << s.name << " names " << level;
                }
            auto grind = tarn::run(tarn::program_path("grindlor"), { "out.q3d" }, env_.dir().path());
            EXPECT_EQ(grind.exit_code, 0) << grind.out << grind.err;
            EXPECT_EQ(grind.out.find("not found"), std::string::npos) << grind.out;
            ASSERT_TRUE(tarn::file_exists(env_.dir() / "out.q3m")) << grind.out;
            // The subscript adds a missing name with the value 0, so a base without a block of its
            // own fails the comparison instead of stopping the test.
            EXPECT_EQ(converted_blocks(bytes("out.q3m"))[c.base], c.levels);
        }
        // At present just the row with the dummies and the camera meets these conditions. Another
        // row of this form would be held to two dummies as well.
        if (c.exit_code == 0 && !c.log_lines && c.levels < 0) {
            std::vector<uint8_t> file = bytes("out.q3d");
            mesh_file mesh;
            ASSERT_EQ(mesh.read_bytes("out.q3d", file.data(), file.size()), 0);
            EXPECT_EQ(mesh.num_dummies, 2);
        }
        if (c.log_lines) {
            EXPECT_NE(tarn::read_file(env_.dir() / "out.log").find(c.log_lines), std::string::npos)
                << tarn::read_file(env_.dir() / "out.log");
        }
        // With the answer "no" the file must not exist at all, even when a level was left out and
        // there would have been something to say.
        if (std::string(c.answer) == "no") {
            EXPECT_FALSE(tarn::file_exists(env_.dir() / "out.log"));
        }
    }
}

// The class of the levels above, on random scenes: boxes that export, boxes refused
// for a material without a texture, dummies and collision spheres, each selected or
// not in a random order, boxes naming later nodes (in any letter case) as their
// levels. The oracle is the scene alone: a node is written as a mesh when it is a
// selected box with a texture, and each written base keeps exactly those of its
// levels, in their order; every level the file names is a mesh of the file; the file
// is the one exported without the refused nodes; and grindlor converts it into blocks
// of one level more than their entries.
TEST_F(shapewright_test, levels_not_written_as_meshes_are_left_out_of_every_list)
{
    enum kind { GOOD, REFUSED, DUMMY, SPHERE };
    // The seed is fixed and the generator's numbers are defined by the standard, so a failing
    // scene comes back on the next run. How shuffle uses those numbers is up to the library, so
    // the orders may differ between platforms.
    std::mt19937 random(20261216);
    env_.write("stone.tga", q3d::write_tga(4, 4, false, 1, 2, 3, 255));
    // Totals over all scenes, checked at the very end to show that both outcomes really occurred.
    int left_out = 0, kept = 0;
    for (int seed = 0; seed < 48; seed++) {
        SCOPED_TRACE("scene " + std::to_string(seed));
        max_host::reset();
        Mtl* stone = standard("stone", "stone.tga");
        Mtl* bare = standard("bare", nullptr);
        // Between 3 and 7 nodes.
        int count = 3 + static_cast<int>(random() % 5);
        std::vector<kind> kinds;
        std::vector<std::string> names;
        std::vector<INode*> nodes;
        for (int i = 0; i < count; i++) {
            unsigned pick = random() % 20;
            // Out of 20 values 11 give a good box, 6 a refused one, 2 a dummy and 1 a sphere.
            kind k = pick < 11 ? GOOD : pick < 17 ? REFUSED : pick < 19 ? DUMMY : SPHERE;
            kinds.push_back(k);
            // The index makes each name unique. The "csphere" prefix is kept for real spheres,
            // since a box of that name would be refused whatever its material.
            names.push_back((k == SPHERE ? "csphere" : "part") + std::to_string(i));
            if (k == DUMMY)
                nodes.push_back(
                    max_host::create_node(names.back().c_str(), CreatePlainObject(HELPER_CLASS_ID, DUMMY_CLASS_ID)));
            else if (k == SPHERE)
                nodes.push_back(max_host::create_node(names.back().c_str(), CreateSphereObject(5.0f, 8)));
            else
                nodes.push_back(box_node(names.back().c_str(), k == GOOD ? stone : bare, 10.0f + static_cast<float>(i)));
        }
        // levels: later nodes only, so that no chain loops
        std::vector<std::vector<int>> levels(static_cast<size_t>(count));
        for (int i = 0; i < count; i++) {
            // Dummies and spheres get no levels, and the last node has no later one to name; the
            // remainder below would also be taken by zero for it.
            if (kinds[i] == DUMMY || kinds[i] == SPHERE || i + 1 == count)
                continue;
            std::string props;
            // A new draw is made before each key and the first failure ends the list, so LOD2 does
            // not occur without LOD1.
            for (int key = 1; key <= 2 && random() % 3 != 0; key++) {
                // Picks an index from i + 1 to count - 1: with i = 1 and 5 nodes, one of 2, 3 and
                // 4. Both keys may pick the same node, and both entries are then expected.
                int target = i + 1 + static_cast<int>(random() % static_cast<unsigned>(count - i - 1));
                std::string name = names[target];
                if (random() % 2)
                    std::transform(name.begin(), name.end(), name.begin(), ::toupper);
                props += "LOD" + std::to_string(key) + " = " + name + "," + std::to_string(10 * key) + "\r\n";
                // Position k in this list stands for the key k + 1, from which the expected
                // distance is worked out later.
                levels[i].push_back(target);
            }
            nodes[i]->SetUserPropBuffer(props.c_str());
        }
        std::vector<int> order(static_cast<size_t>(count));
        for (int i = 0; i < count; i++)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        std::vector<bool> selected(static_cast<size_t>(count), false);
        for (int i : order)
            if (random() % 8 != 0) {
                selected[i] = true;
                max_host::select(nodes[i]);
            }
        // The rule of the oracle for being a mesh in the file. It looks at the scene alone and
        // takes nothing from the exporter's result.
        auto written = [&](int i) { return selected[i] && kinds[i] == GOOD; };
        bool any = false;
        // A file comes out when at least one selected node is not refused, and a dummy or a sphere
        // is enough for that. This is wider than the rule for meshes above.
        for (int i = 0; i < count; i++)
            any = any || (selected[i] && kinds[i] != REFUSED);

        int answer = export_to("random.q3d", true);
        ASSERT_EQ(answer, any ? 1 : 0);
        if (!any)
            continue;
        std::vector<uint8_t> file = bytes("random.q3d");
        std::vector<written_section> sections = written_sections(file);
        // the sections are the written meshes in selection order, each with its kept levels
        std::vector<int> expected;
        // Going through the shuffled order and not the node numbers gives the order in which the
        // sections are expected.
        for (int i : order)
            if (written(i))
                expected.push_back(i);
        ASSERT_EQ(sections.size(), expected.size());
        uint32_t entries = 0;
        for (size_t s = 0; s < sections.size(); s++) {
            int base = expected[s];
            EXPECT_EQ(sections[s].name, names[base]);
            std::vector<std::string> kept_names;
            std::vector<float> kept_distances;
            for (size_t k = 0; k < levels[base].size(); k++) {
                if (written(levels[base][k])) {
                    kept_names.push_back(names[levels[base][k]]);
                    // The distance stays with its own key. When LOD1 is left out and LOD2 is kept,
                    // the single remaining entry has 20 and not 10.
                    kept_distances.push_back(10.0f * static_cast<float>(k + 1));
                }
            }
            ASSERT_EQ(sections[s].levels.size(), kept_names.size()) << names[base];
            for (size_t k = 0; k < kept_names.size(); k++) {
                // The file keeps the spelling of the property, which may be in capitals, so the
                // comparison ignores letter case.
                EXPECT_EQ(strcasecmp(sections[s].levels[k].c_str(), kept_names[k].c_str()), 0);
                EXPECT_EQ(sections[s].distances[k], kept_distances[k]);
            }
            entries += static_cast<uint32_t>(kept_names.size());
            kept += static_cast<int>(kept_names.size());
            left_out += static_cast<int>(levels[base].size() - kept_names.size());
        }
        // the file is the one of the same selection without the refused nodes, byte
        // for byte: leaving a level out afterwards is leaving it out when writing
        max_host::clear_selection();
        // The same order again without the refused nodes. Good nodes that were not selected before
        // stay unselected, so their levels are still left out.
        for (int i : order)
            if (selected[i] && kinds[i] != REFUSED)
                max_host::select(nodes[i]);
        ASSERT_EQ(export_to("unrefused.q3d", true), 1);
        // Whole files are compared, which includes the header counts and the order of the
        // sections.
        EXPECT_EQ(bytes("unrefused.q3d"), file);
        // the header counts the entries written
        mesh_byte_reader header(file.data(), file.size());
        // Skips the magic, the version and the first five counts, 28 bytes, to reach the sixth,
        // which is the number of level entries.
        header.skip(8 + 5 * 4);
        EXPECT_EQ(header.u32(), entries);
        mesh_file mesh;
        ASSERT_EQ(mesh.read_bytes("random.q3d", file.data(), file.size()), 0);
        for (int l = 0; l < mesh.num_lod_lists; l++)
            for (int j = 0; j < mesh.lod_lists[l].num_levels; j++)
                EXPECT_NE(mesh.lod_lists[l].levels[j], nullptr) << mesh.lod_lists[l].names[j];

        // the converter on every sixth scene (each run is a process): the lists above
        // resolving is what it checks
        std::remove((env_.dir() / "random.q3m").c_str());
        // A file with only dummies or spheres has no mesh to convert. The second condition leaves
        // at most 8 of the 48 scenes for the converter.
        if (sections.empty() || seed % 6 != 0)
            continue;
        auto grind = tarn::run(tarn::program_path("grindlor"), { "random.q3d" }, env_.dir().path());
        EXPECT_EQ(grind.exit_code, 0) << grind.out;
        ASSERT_TRUE(tarn::file_exists(env_.dir() / "random.q3m")) << grind.out;
        for (const auto& block : converted_blocks(bytes("random.q3m"))) {
            // Each block has to come from a section of the same name. The opposite is not
            // demanded, because a mesh used as a level is part of its base's block and has none of
            // its own.
            auto s = std::find_if(sections.begin(), sections.end(),
                                  [&](const written_section& w) { return w.name == block.first; });
            ASSERT_NE(s, sections.end()) << block.first;
            // The base is the one extra level. An entry that the converter could not resolve would
            // make the block shorter.
            EXPECT_EQ(block.second, 1 + static_cast<int>(s->levels.size())) << block.first;
        }
    }
    // the scenes hit both sides of the rule
    EXPECT_GT(left_out, 10);
    EXPECT_GT(kept, 10);
}

} // namespace
