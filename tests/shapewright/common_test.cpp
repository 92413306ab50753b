// The shared export routines on their own: game-space conversion, names and node
// messages, the dummy and sphere sections, material records, triangles and
// vertex-normal groups.
#include "plugins/common/export_common.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace {

// Fixture for the tests below. The simulated host and the table of textures already used are
// global state shared by the tests, so each test starts with both emptied; otherwise nodes,
// message boxes or texture names left by one test would change the results of the next.
class common_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        max_host::reset();
        // The limit on distinct textures counts across calls of export_material, so a table left
        // filled would make an unrelated material test fail with the too-many-textures result.
        export_clear_textures();
    }
    void TearDown() override { max_host::reset(); }
};

// The tolerance is absolute and applies to each component by itself, so a failure names the axis
// that is off.
void expect_near3(const Point3& a, const Point3& b, float tolerance)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// The same rotation: q and -q.
void expect_same_rotation(const Quat& a, const Quat& b, float tolerance)
{
    // For unit quaternions the dot product is the cosine of half the angle between the two
    // rotations, so 1 and -1 both mean the same rotation; fabs folds the two together.
    float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    EXPECT_NEAR(std::fabs(dot), 1.0f, tolerance);
}

Quat random_rotation(std::mt19937& rng)
{
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    // Adding 2 puts z in the range 1 to 3, so the axis can never be near the zero vector, which
    // has no direction to turn about.
    Point3 axis{ d(rng), d(rng), d(rng) + 2.0f };
    return Quat::from_axis_angle(axis, d(rng) * 3.0f);
}

// A host matrix in game space: rotation through export_quat, translation through
// export_point.
Matrix3 converted(const Matrix3& m)
{
    Quat q(m);
    export_quat(q);
    Matrix3 out;
    q.MakeMatrix(out);
    // The translation is taken from the host matrix, since the quaternion carries only the
    // rotation. The result therefore holds no scale, so pass matrices made of rotation and
    // translation.
    Point3 t = m.GetTrans();
    export_point(t);
    out.SetTrans(t);
    return out;
}

TEST_F(common_test, unit_and_axis_figures)
{
    Point3 p(1.0f, 2.0f, 3.0f);
    export_point(p);
    // One host unit is an inch, 0.0254 m, and (x, y, z) becomes (-x, z, -y): 2 host units along y
    // end up as -0.0508 in game z.
    expect_near3(p, Point3(-0.0254f, 0.0762f, -0.0508f), 1e-7f);
    export_unpoint(p);
    // The tolerance is wider than on the way out because dividing by 0.0254 enlarges the rounding
    // error about 39 times.
    expect_near3(p, Point3(1.0f, 2.0f, 3.0f), 1e-5f);
    Point3 d(1.0f, 2.0f, 3.0f);
    export_direction(d);
    // Directions get the same axis swap but no change of unit, so the result is exact.
    EXPECT_EQ(d, Point3(-1.0f, 3.0f, -2.0f));
    float length = 100.0f;
    export_length(length);
    EXPECT_FLOAT_EQ(length, 2.54f);
    Quat q(0.1f, 0.2f, 0.3f, 0.9f);
    // The axis swap is a mirroring, which reverses the sense of a turn. The rotation axis is
    // therefore swapped and negated as well: (x, y, z) becomes (x, -z, y), and w stays.
    export_quat(q);
    EXPECT_EQ(q.x, 0.1f);
    EXPECT_EQ(q.y, -0.3f);
    EXPECT_EQ(q.z, 0.2f);
    EXPECT_EQ(q.w, 0.9f);
}

// Converting a product of transforms gives the product of the converted transforms,
// and a converted point moved by a converted transform lands where the converted
// moved point does: the rotation conversion fits the axis swap.
TEST_F(common_test, conversion_keeps_products)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-100.0f, 100.0f);
    for (int i = 0; i < 200; i++) {
        Matrix3 a, b;
        random_rotation(rng).MakeMatrix(a);
        random_rotation(rng).MakeMatrix(b);
        a.SetTrans(Point3{ d(rng), d(rng), d(rng) });
        b.SetTrans(Point3{ d(rng), d(rng), d(rng) });
        // The left side multiplies in host space and then converts, the right side converts first.
        // They agree only if export_quat and export_point use the same axis swap.
        Matrix3 product = converted(a * b), separate = converted(a) * converted(b);
        // Rows 0 to 2 are the rotation and row 3 is the translation.
        for (int r = 0; r < 4; r++)
            expect_near3(product.GetRow(r), separate.GetRow(r), 2e-4f);
        Point3 p{ d(rng), d(rng), d(rng) };
        Point3 moved = p * a;
        export_point(moved);
        Point3 game = p;
        export_point(game);
        expect_near3(game * converted(a), moved, 2e-4f);

        Quat qa(a), qb(b);
        // The product is taken before the conversions because export_quat changes its argument in
        // place; afterwards qa and qb are already in game space.
        Quat qab = qa * qb;
        export_quat(qa);
        export_quat(qb);
        export_quat(qab);
        // The two results may differ in sign, so they are compared as rotations and not component
        // by component.
        expect_same_rotation(qab, qa * qb, 1e-5f);
    }
}

TEST_F(common_test, header_counts_in_file_order)
{
    export_counts c;
    // Each field gets a different value, so two fields swapped in the written header cannot go
    // unnoticed.
    c.submeshes = 1, c.vertices = 2, c.lods = 3, c.faces = 4, c.materials = 5, c.normals = 6, c.dummies = 7,
    c.spheres = 8;
    byte_writer out;
    c.write(out);
    // The file order differs from the order of assignment above: submeshes, vertices, faces,
    // normals, materials, lods, dummies, spheres.
    const uint32_t expected[8] = { 1, 2, 4, 6, 5, 3, 7, 8 };
    byte_reader in(out.data().data(), out.size());
    for (uint32_t v : expected)
        EXPECT_EQ(in.u32(), v);
    c.clear();
    // Patching overwrites the header already written at offset 0. The comparison with 32 zero
    // bytes also shows that nothing was appended.
    c.patch(out, 0);
    EXPECT_EQ(out.data(), std::vector<uint8_t>(32, 0));
}

TEST_F(common_test, section_framing_counts_bytes_after_the_size)
{
    byte_writer out;
    // Four bytes ahead of the chunk put its start at offset 4, so a size measured from the start
    // of the buffer would be wrong here.
    out.u32(99);
    export_begin_chunk(out, MESH_ID_SUBM);
    out.zeros(10);
    export_end_chunk(out);
    byte_reader in(out.data().data(), out.size());
    in.u32();
    EXPECT_EQ(in.u32(), MESH_ID_SUBM);
    // The size covers the ten payload bytes only, not the eight bytes of code and size before
    // them.
    EXPECT_EQ(in.u32(), 10u);
    EXPECT_EQ(out.data()[4], 'M');  // codes read backwards in the file
}

TEST_F(common_test, names_cut_at_23_characters_with_their_messages)
{
    // The cases sit on both sides of the limit: 23 characters pass silently, 24 are cut with a
    // warning. A long parent name raises an error instead, and a missing parent is written as
    // "None". In the last case the message itself quotes only 255 of the 300 characters.
    struct case_ {
        std::string name, parent;
        std::string written_name, written_parent;
        std::vector<std::string> boxes;  // "caption|text"
    } cases[] = {
        { std::string(23, 'a'), "", std::string(23, 'a'), "None", {} },
        { std::string(24, 'b'), "", std::string(23, 'b'), "None",
          { "Node Warning!|" + std::string(24, 'b') +
            ": node name too long.\nmax allowed characters is 23.  export will continue anyway." } },
        { "child", "papa", "child", "papa", {} },
        { "child", std::string(30, 'p'), "child", std::string(23, 'p'),
          { "Node Error!|node parent name too long: " + std::string(30, 'p') +
            ".\n(max allowed characters is 23.)\nexport will continue but this file is hosed." } },
        { std::string(300, 'c'), "", std::string(23, 'c'), "None",
          { "Node Warning!|" + std::string(255, 'c') +
            ": node name too long.\nmax allowed characters is 23.  export will continue anyway." } },
    };
    for (const case_& c : cases) {
        // The message boxes pile up in the host, so it is reset for each case to compare only the
        // boxes of that case.
        max_host::reset();
        INode* parent = c.parent.empty() ? nullptr : max_host::create_node(c.parent.c_str(), nullptr);
        INode* node = max_host::create_node(c.name.c_str(), nullptr, parent);
        byte_writer out;
        ASSERT_TRUE(export_write_names(node, &out));
        // Two fields of 24 bytes, the node's name and then its parent's, each 23 characters plus a
        // terminator.
        ASSERT_EQ(out.size(), 48u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data().data())), c.written_name);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data().data() + 24)), c.written_parent);
        // Even a name cut at 23 characters keeps its terminating zero, which the string reads
        // above depend on.
        EXPECT_EQ(out.data()[23], 0);
        std::vector<std::string> boxes;
        for (const auto& b : max_host::message_boxes())
            boxes.push_back(b.caption + "|" + b.text);
        EXPECT_EQ(boxes, c.boxes) << c.name;
    }
    byte_writer out;
    // Without a node the call fails before it writes anything, so the output holds no half-written
    // record.
    EXPECT_FALSE(export_write_names(nullptr, &out));
    EXPECT_EQ(out.size(), 0u);
}

TEST_F(common_test, node_messages_go_to_the_box_and_the_log)
{
    FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    // The answers are used up in order: Cancel makes the first warning return false, OK makes the
    // second return true.
    max_host::set_answers({ IDCANCEL, IDOK });
    EXPECT_FALSE(export_node_warning(nullptr, "first", log));
    INode* node = max_host::create_node("crate", nullptr);
    EXPECT_TRUE(export_node_warning(node, "second", log));
    export_node_error(node, "third", log);
    // With no log the message still gets its box, which is why there are four boxes below but only
    // three lines in the log.
    export_node_error(node, "unlogged", nullptr);
    const auto& boxes = max_host::message_boxes();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].text, "<null>: first");
    EXPECT_EQ(boxes[0].caption, "Node Warning!");
    EXPECT_EQ(boxes[0].type, MB_OKCANCEL | MB_ICONWARNING);
    EXPECT_EQ(boxes[2].caption, "Node Error!");
    EXPECT_EQ(boxes[2].type, MB_OK);
    // The stream was last written to, so it has to be repositioned before it can be read.
    std::rewind(log);
    char text[256] = {};
    size_t n = std::fread(text, 1, sizeof(text) - 1, log);
    std::fclose(log);
    EXPECT_EQ(std::string(text, n), "<null>: first\ncrate: second\ncrate: third\n");
}

TEST_F(common_test, messages_longer_than_their_buffer_are_cut)
{
    std::string message(5000, 'm');
    INode* node = max_host::create_node(std::string(1000, 'n').c_str(), nullptr);
    export_node_error(node, message.c_str(), nullptr);
    ASSERT_EQ(max_host::message_boxes().size(), 1u);
    // One byte of the buffer goes to the terminator, and the text is cut at its end.
    EXPECT_EQ(max_host::message_boxes()[0].text.size(), static_cast<size_t>(EXPORT_MESSAGE_SIZE - 1));
    // The name is cut to 255 characters on its own first, so the ": " after it and the start of
    // the message still fit: 255 + 2 = 257.
    EXPECT_EQ(max_host::message_boxes()[0].text.substr(0, 257), std::string(255, 'n') + ": ");
}

TEST_F(common_test, sphere_radius_in_metres_without_the_node_scale)
{
    INode* node = max_host::create_node("csphere01", CreateSphereObject(10.0f, 8));
    // The scale of 2 must not reach the radius: 10 units give 0.254 m below, not 0.508.
    Matrix3 tm = ScaleMatrix(Point3(2, 2, 2));
    tm.SetTrans(Point3(10, 20, 30));
    node->SetNodeTM(0, tm);
    byte_writer out;
    export_counts counts;
    ASSERT_TRUE(export_write_csphere(node, &out, GetCOREInterface(), counts, -1, nullptr));
    EXPECT_EQ(counts.spheres, 1u);
    ASSERT_EQ(out.size(), 8 + MESH_CSPHERE_RECORD_SIZE);
    byte_reader in(out.data().data(), out.size());
    EXPECT_EQ(in.u32(), MESH_ID_CSPH);
    EXPECT_EQ(in.u32(), MESH_CSPHERE_RECORD_SIZE);
    // Skips the two name fields of 24 bytes less one: only the sphere's own name comes before the
    // parent index.
    in.skip(24);
    EXPECT_EQ(in.i32(), -1);
    EXPECT_FLOAT_EQ(in.f32(), -10 * 0.0254f);
    EXPECT_FLOAT_EQ(in.f32(), 30 * 0.0254f);
    EXPECT_FLOAT_EQ(in.f32(), -20 * 0.0254f);
    EXPECT_FLOAT_EQ(in.f32(), 0.254f);
    // a box is no sphere
    INode* box = max_host::create_node("csphere02", CreateBoxObject(1, 1, 1));
    // A refused object leaves the count alone, so the header still matches the records written.
    EXPECT_FALSE(export_write_csphere(box, &out, GetCOREInterface(), counts, -1, nullptr));
    EXPECT_EQ(counts.spheres, 1u);
}

TEST_F(common_test, dummy_rotation_and_position_converted)
{
    INode* parent = max_host::create_node("base", nullptr);
    Matrix3 ptm;
    ptm.SetTrans(Point3(100, 0, 0));
    parent->SetNodeTM(0, ptm);
    INode* node = max_host::create_node("door", CreatePlainObject(HELPER_CLASS_ID, DUMMY_CLASS_ID), parent);
    Matrix3 local;
    Quat::from_axis_angle(Point3(0, 0, 1), 3.14159265f / 2).MakeMatrix(local);
    // With row vectors the left factor acts first, so the scale applies before the rotation. The
    // translation is set afterwards and stays unscaled.
    local = ScaleMatrix(Point3(3, 3, 3)) * local;  // the scale is removed
    local.SetTrans(Point3(0, -20, 5));
    node->SetNodeTM(0, local);
    // The dummy sits at x 0 relative to a parent at x 100. Written without a parent index its x is
    // 100; with index 0 and the parent's transform, the parent's part is taken out and x is 0.
    struct case_ {
        int parent;
        bool give_parent_tm;
        Point3 host_position;
    } cases[] = {
        { -1, false, { 100, -20, 5 } },
        { -1, true, { 100, -20, 5 } },  // index -1 takes the object transform anyway
        { 0, true, { 0, -20, 5 } },
    };
    for (const case_& c : cases) {
        byte_writer out;
        export_counts counts;
        ASSERT_TRUE(export_write_dummy(node, &out, GetCOREInterface(), counts, c.parent,
                                       c.give_parent_tm ? &ptm : nullptr));
        ASSERT_EQ(out.size(), 8 + MESH_DUMMY_RECORD_SIZE);
        byte_reader in(out.data().data(), out.size());
        EXPECT_EQ(in.u32(), MESH_ID_DUMB);
        EXPECT_EQ(in.u32(), MESH_DUMMY_RECORD_SIZE);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.span(24))), "door");
        EXPECT_EQ(in.i32(), c.parent);
        // 90 degrees about host z is 90 degrees about game -y
        Quat q{ in.f32(), in.f32(), in.f32(), in.f32() };
        // Half of 90 degrees has sine and cosine sqrt(0.5); host z turned into game -y puts the
        // sine, negated, in y.
        expect_same_rotation(q, Quat(0, -std::sqrt(0.5f), 0, std::sqrt(0.5f)), 1e-6f);
        Point3 p = c.host_position;
        // The braces matter: they fix the evaluation from left to right, so the three reads take
        // x, y and z in file order. Parentheses would leave the order open.
        Point3 pos{ in.f32(), in.f32(), in.f32() };
        expect_near3(pos, Point3(-p.x * 0.0254f, p.z * 0.0254f, -p.y * 0.0254f), 1e-5f);
        EXPECT_EQ(counts.dummies, 1u);
    }
    // The point helper shares the superclass of the dummy, so the refusal shows that the class ID
    // is checked too.
    INode* point = max_host::create_node("p", CreatePlainObject(HELPER_CLASS_ID, POINTHELP_CLASS_ID));
    byte_writer out;
    export_counts counts;
    EXPECT_FALSE(export_write_dummy(point, &out, GetCOREInterface(), counts, -1, nullptr));
    EXPECT_EQ(out.size(), 0u);
}

// Builds a new material on each call, always named "mat", with a bitmap in the diffuse slot unless
// the texture is null.
Mtl* standard(const char* texture, Class_ID id = DMTL_CLASS_ID)
{
    Mtl* m = max_host::create_material(id, "mat");
    if (texture)
        m->SetSubTexmap(ID_DI, max_host::create_bitmap(texture));
    return m;
}

TEST_F(common_test, material_results_and_name_buffer)
{
    // The name buffer gets the file name without its folder, whichever slash is used, or the
    // material's name when there is no diffuse map. It is filled for the failing results too. The
    // length limit lies between 31 characters (27 digits and ".tga"), accepted, and 32, refused.
    struct case_ {
        const char* texture;  // null: no diffuse map
        Class_ID mtl_class;
        int result;
        std::string name;
    } cases[] = {
        { "c:\\maps\\stone.tga", DMTL_CLASS_ID, EXPORT_MATERIAL_OK, "stone.tga" },
        { "maps/brick wall.tga", DMTL_CLASS_ID, EXPORT_MATERIAL_SPACE_IN_NAME, "brick wall.tga" },
        { nullptr, DMTL_CLASS_ID, EXPORT_MATERIAL_NO_TEXTURE, "mat" },
        { "a/012345678901234567890123456.tga", DMTL_CLASS_ID, EXPORT_MATERIAL_OK, "012345678901234567890123456.tga" },
        { "a/0123456789012345678901234567.tga", DMTL_CLASS_ID, EXPORT_MATERIAL_NAME_TOO_LONG,
          "0123456789012345678901234567.tga" },
        { "wood.tga", Class_ID(0x1234, 0), EXPORT_MATERIAL_UNKNOWN_TYPE, "wood.tga" },
    };
    for (const case_& c : cases) {
        export_material_record record;
        char name[EXPORT_HOST_NAME_SIZE];
        EXPECT_EQ(export_material(standard(c.texture, c.mtl_class), &record, name), c.result) << c.name;
        EXPECT_EQ(std::string(name), c.name);
    }
    // a diffuse map that is no bitmap
    Mtl* m = max_host::create_material(DMTL_CLASS_ID, "checkers");
    m->SetSubTexmap(ID_DI, max_host::create_texmap(CHECKER_CLASS_ID, "checker"));
    export_material_record record;
    char name[EXPORT_HOST_NAME_SIZE];
    EXPECT_EQ(export_material(m, &record, name), EXPORT_MATERIAL_UNKNOWN_TYPE);
}

TEST_F(common_test, seven_distinct_textures_per_export)
{
    export_material_record record;
    char name[EXPORT_HOST_NAME_SIZE];
    for (int i = 0; i < 7; i++) {
        std::string t = "t" + std::to_string(i) + ".tga";
        ASSERT_EQ(export_material(standard(t.c_str()), &record, name), 0);
        // This is a second material object with the same file name, so textures are told apart by
        // name and not by material or map.
        ASSERT_EQ(export_material(standard(t.c_str()), &record, name), 0);  // counted once
    }
    EXPECT_EQ(export_texture_count(), 7);
    // The eighth name is refused, but the buffer still receives it so that a message can quote it.
    EXPECT_EQ(export_material(standard("t7.tga"), &record, name), EXPORT_MATERIAL_TOO_MANY_TEXTURES);
    EXPECT_STREQ(name, "t7.tga");
    // A name already in the table needs no new entry, so it is accepted even when the table is
    // full.
    EXPECT_EQ(export_material(standard("t3.tga"), &record, name), 0);
    export_clear_textures();
    EXPECT_EQ(export_material(standard("t7.tga"), &record, name), 0);
}

TEST_F(common_test, material_record_fields)
{
    Mtl* plain = standard("x/plain.tga");
    plain->SetTwoSided(TRUE);
    plain->SetTransparencyType(TRANSP_ADDITIVE);
    plain->SetSelfIllum(0.25f);
    plain->GetShader()->specular_level = 9.0f;  // only the extended kind reads it
    Mtl* sub = standard("sub.tga");
    sub->SetTransparencyType(TRANSP_SUBTRACTIVE);
    Mtl* ext = standard("ext.tga", QSTDMAT_CLASS_ID);
    ext->GetShader()->specular_level = 0.5f;
    ext->GetShader()->glossiness = 0.75f;
    ext->SetSubTexmap(ID_RL, max_host::create_bitmap("d:\\env\\chrome.tga"));
    // In the reflection slot, parameter 0 switches the map on and parameter 2 holds its amount.
    ext->GetParamBlock(3)->SetValue(0, 1, ID_RL);
    ext->GetParamBlock(3)->SetValue(2, 0.4f, ID_RL);
    Mtl* off = standard("off.tga", QSTDMAT_CLASS_ID);  // reflection map present, not enabled
    off->SetSubTexmap(ID_RL, max_host::create_bitmap("chrome.tga"));
    off->GetParamBlock(3)->SetValue(2, 0.4f, ID_RL);

    // Two-sided and additive together give flags 3, subtractive gives 4. The last case has a
    // reflection map and an amount of 0.4, but since the map is not switched on both the name and
    // the amount stay empty.
    struct case_ {
        Mtl* mtl;
        uint32_t flags;
        float self_illumination, shader1, shader2, amount;
        std::string reflection;
    } cases[] = {
        { plain, 3, 0.25f, 0, 0, 0, "" },
        { sub, 4, 0, 0, 0, 0, "" },
        { ext, 0, 0, 0.5f, 0.75f, 0.4f, "chrome.tga" },
        { off, 0, 0, 0, 0, 0, "" },
    };
    for (const case_& c : cases) {
        export_material_record r;
        char name[EXPORT_HOST_NAME_SIZE];
        ASSERT_EQ(export_material(c.mtl, &r, name), 0);
        EXPECT_EQ(r.flags, c.flags);
        EXPECT_EQ(r.self_illumination, c.self_illumination);
        EXPECT_EQ(r.shader_value1, c.shader1);
        EXPECT_EQ(r.shader_value2, c.shader2);
        EXPECT_EQ(r.reflection_amount, c.amount);
        EXPECT_EQ(std::string(r.reflection), c.reflection);
        byte_writer out;
        r.write(out);
        EXPECT_EQ(out.size(), MESH_MATERIAL_RECORD_SIZE);
    }
}

// A mesh of faces given as vertex triples; every face smoothing group `bits`.
Mesh make_mesh(const std::vector<Point3>& verts, const std::vector<std::array<uint32_t, 4>>& faces)
{
    Mesh m;
    m.verts = verts;
    // Each face is three vertex indices followed by its smoothing bits.
    for (const auto& f : faces) {
        Face face;
        face.setVerts(f[0], f[1], f[2]);
        face.smGroup = f[3];
        m.faces.push_back(face);
    }
    m.buildNormals();
    return m;
}

// Exports with an identity transform and no mirroring, so the normals differ from the host's only
// by the axis swap.
std::vector<export_triangle_record> triangles_of(const Mesh& m)
{
    std::vector<export_triangle_record> t(m.faces.size());
    for (size_t i = 0; i < t.size(); i++)
        export_triangle(Matrix3(), m, static_cast<int>(i), &t[i], false);
    return t;
}

// Also fills normal_group in the records passed in, so callers can check which group each corner
// got.
std::vector<export_normal_group> groups_of(std::vector<export_triangle_record>& t)
{
    // In the worst case each corner opens a group of its own, three per triangle; the extra entry
    // keeps the pool larger than that.
    std::vector<export_normal_group> g(3 * t.size() + 1);
    int count = 0;
    EXPECT_TRUE(normal_group(t.data(), static_cast<int>(t.size()), g.data(), count, static_cast<int>(g.size())));
    g.resize(static_cast<size_t>(count));
    return g;
}

TEST_F(common_test, triangle_corner_order_normal_and_uvs)
{
    Mesh m = make_mesh({ { 0, 0, 0 }, { 10, 0, 0 }, { 0, 10, 0 } }, { { 0, 1, 2, 1 } });
    m.Map(1).tv = { { 0.1f, 0.2f, 0 }, { 0.3f, 0.4f, 0 }, { 0.5f, 0.6f, 0 } };
    m.Map(1).tf = { { { 0, 1, 2 } } };
    export_triangle_record r;
    export_triangle(Matrix3(), m, 0, &r, false);
    // the winding agrees with the normal: reversed
    EXPECT_EQ(r.vertex[0], 2u);
    EXPECT_EQ(r.vertex[1], 1u);
    EXPECT_EQ(r.vertex[2], 0u);
    // The texture coordinates follow their corners through the reversal: the first written corner
    // is the mesh's third, (0.5, 0.6), with v negated.
    EXPECT_FLOAT_EQ(r.uv[0][0], 0.5f);
    EXPECT_FLOAT_EQ(r.uv[0][1], -0.6f);
    EXPECT_FLOAT_EQ(r.uv[2][0], 0.1f);
    EXPECT_EQ(r.smoothing, 1u);
    // The export leaves the groups unassigned at -1; normal_group fills them in later.
    EXPECT_EQ(r.normal_group[0], -1);
    // host +z is game +y
    expect_near3(r.normal, Point3(0, 1, 0), 1e-6f);
    // mirrored: the order is kept
    export_triangle(Matrix3(), m, 0, &r, true);
    EXPECT_EQ(r.vertex[0], 0u);
    // no texture channel: zeros
    Mesh bare = make_mesh({ { 0, 0, 0 }, { 10, 0, 0 }, { 0, 10, 0 } }, { { 0, 1, 2, 1 } });
    export_triangle(Matrix3(), bare, 0, &r, false);
    for (auto& uv : r.uv)
        EXPECT_EQ(uv[0] + uv[1], 0.0f);
}

TEST_F(common_test, degenerate_face_has_a_zero_normal_never_nan)
{
    // Three points on one line and one point used three times both give a cross product of zero
    // length, which cannot be normalised by dividing by its length.
    Mesh m = make_mesh({ { 0, 0, 0 }, { 1, 1, 1 }, { 2, 2, 2 } }, { { 0, 1, 2, 1 }, { 0, 0, 0, 1 } });
    auto t = triangles_of(m);
    for (const auto& r : t) {
        EXPECT_EQ(r.normal, Point3(0, 0, 0));
        // With a zero normal the winding agrees with nothing, so the corners are not reversed as
        // they are for an ordinary face.
        EXPECT_EQ(r.vertex[0], 0u);  // kept order
    }
    auto g = groups_of(t);
    EXPECT_FALSE(g.empty());
}

// Two triangles sharing the edge 0-1, the second folded about it so that their
// normals are `angle` degrees apart.
std::vector<export_triangle_record> hinge(float angle, uint32_t bits_a, uint32_t bits_b)
{
    float r = angle * 3.14159265f / 180.0f;
    // At angle 0 the fourth point is (5, -10, 0), flat beside the first triangle. The second face
    // runs along the edge the other way, 1 to 0, so both normals then point to the same side and
    // their dot product is the cosine of the angle.
    Mesh m = make_mesh({ { 0, 0, 0 }, { 10, 0, 0 }, { 5, 10, 0 }, { 5, -10 * std::cos(r), 10 * std::sin(r) } },
                       { { 0, 1, 2, bits_a }, { 1, 0, 3, bits_b } });
    return triangles_of(m);
}

TEST_F(common_test, normal_groups_by_smoothing_and_angle)
{
    // Two faces have six corners. If they smooth together, the two corners on the shared edge join
    // existing groups and four remain; otherwise all six stand alone.
    struct case_ {
        float fold;  // degrees; 0 is flat
        uint32_t a, b;
        size_t groups;
    } cases[] = {
        { 0, 1, 3, 4 },      // shared bit: the edge's two corners share their groups
        { 0, 1, 2, 6 },      // no shared bit
        { 0, 0, 0, 6 },      // smoothing 0: every corner alone
        { 150, 1, 1, 4 },    // a ridge at 150 degrees (dot -0.87) still smooths
        { 160, 1, 1, 6 },    // 160 degrees (dot -0.94) does not
    };
    for (const case_& c : cases) {
        auto t = hinge(c.fold, c.a, c.b);
        auto g = groups_of(t);
        EXPECT_EQ(g.size(), c.groups) << c.fold << " " << c.a << " " << c.b;
    }
    // a face with bits 2 joins a group holding 1 | 3
    Mesh m = make_mesh({ { 0, 0, 0 }, { 10, 0, 0 }, { 5, 10, 0 }, { 5, -10, 0 }, { -5, 5, 0 } },
                       { { 0, 1, 2, 1 }, { 1, 0, 3, 3 }, { 0, 2, 4, 2 } });
    auto t = triangles_of(m);
    auto g = groups_of(t);
    int vertex0 = 0;
    for (const auto& group : g)
        if (group.vertex == 0) {
            vertex0++;
            EXPECT_EQ(group.count, 3u);
            // The third face shares no bit with the first, 1 and 2, but the second has widened the
            // group to 1 | 3 = 3, so the third finds a common bit.
            EXPECT_EQ(group.smoothing, 3u);
        }
    EXPECT_EQ(vertex0, 1);
}

TEST_F(common_test, a_full_group_starts_another)
{
    // a fan of 130 triangles around vertex 0, all smooth: 64 + 64 + 2
    std::vector<Point3> v{ { 0, 0, 0 } };
    std::vector<std::array<uint32_t, 4>> f;
    // This makes 131 rim points for 130 triangles, so the last one ends at vertex 131 and the fan
    // stays open by one step.
    for (int i = 0; i <= 130; i++) {
        float a = 6.2831853f * static_cast<float>(i) / 131.0f;
        v.push_back({ std::cos(a), std::sin(a), 0 });
    }
    for (uint32_t i = 1; i <= 130; i++)
        f.push_back({ 0, i, i + 1, 1 });
    // The fan is flat and has one smoothing bit, so only the member limit can split the groups at
    // the centre.
    Mesh m = make_mesh(v, f);
    auto t = triangles_of(m);
    auto g = groups_of(t);
    std::vector<uint32_t> centre_counts;
    for (const auto& group : g)
        if (group.vertex == 0)
            centre_counts.push_back(group.count);
    EXPECT_EQ(centre_counts, (std::vector<uint32_t>{ 64, 64, 2 }));
}

// The search over all groups in order, as a reference for the per-vertex search.
std::vector<std::array<int32_t, 3>> reference_groups(std::vector<export_triangle_record> t, size_t* group_count)
{
    std::vector<export_normal_group> g;
    std::vector<std::array<int32_t, 3>> out;
    for (size_t f = 0; f < t.size(); f++) {
        std::array<int32_t, 3> corners{};
        for (int c = 0; c < 3; c++) {
            int joined = -1;
            // The lowest-numbered fitting group wins, and a face with smoothing 0 skips the
            // search. normal_group has to make the same choice for the indices to match.
            for (size_t i = 0; i < g.size() && joined < 0 && t[f].smoothing; i++) {
                bool ok = g[i].vertex == t[f].vertex[c] && (g[i].smoothing & t[f].smoothing) &&
                          g[i].count < EXPORT_MAX_GROUP_MEMBERS;
                // The new face is tested against each member and not just the first, so one member
                // facing too far away keeps it out.
                for (uint32_t m = 0; ok && m < g[i].count; m++)
                    ok = DotProd(t[f].normal, t[g[i].members[m]].normal) >= -0.9f;
                if (ok)
                    joined = static_cast<int>(i);
            }
            if (joined < 0) {
                export_normal_group n{};
                n.vertex = t[f].vertex[c];
                n.smoothing = t[f].smoothing;
                n.members[n.count++] = static_cast<uint32_t>(f);
                g.push_back(n);
                corners[c] = static_cast<int32_t>(g.size() - 1);
            } else {
                export_normal_group& group = g[static_cast<size_t>(joined)];
                group.members[group.count++] = static_cast<uint32_t>(f);
                // Taking in the face's bits lets later faces join through a bit that the group's
                // first face did not have.
                group.smoothing |= t[f].smoothing;
                corners[c] = joined;
            }
        }
        out.push_back(corners);
    }
    *group_count = g.size();
    return out;
}

TEST_F(common_test, per_vertex_group_search_matches_the_search_over_all_groups)
{
    std::mt19937 rng(11);
    // 40 vertices for up to 300 faces put many corners on each vertex, and bits from 0 to 7
    // include faces that never share.
    std::uniform_int_distribution<uint32_t> vert(0, 39), bits(0, 7);
    std::uniform_real_distribution<float> coord(-10, 10);
    for (int round = 0; round < 20; round++) {
        std::vector<Point3> v;
        for (int i = 0; i < 40; i++)
            v.push_back({ coord(rng), coord(rng), coord(rng) });
        std::vector<std::array<uint32_t, 4>> f;
        for (int i = 0; i < 300; i++) {
            uint32_t a = vert(rng), b = vert(rng), c = vert(rng);
            if (a == b || b == c || a == c)
                continue;
            f.push_back({ a, b, c, bits(rng) });
        }
        Mesh m = make_mesh(v, f);
        auto t = triangles_of(m);
        size_t expected_count = 0;
        // The reference works on its own copy of the records, so groups_of afterwards starts from
        // the same unassigned input.
        auto expected = reference_groups(t, &expected_count);
        auto g = groups_of(t);
        ASSERT_EQ(g.size(), expected_count);
        for (size_t i = 0; i < t.size(); i++)
            for (int c = 0; c < 3; c++)
                ASSERT_EQ(t[i].normal_group[c], expected[i][static_cast<size_t>(c)]);
    }
}

TEST_F(common_test, group_pool_exhaustion_is_refused)
{
    // Two faces with smoothing 0 need six groups. The pool of four runs out in the second face,
    // and the count stops at 4 instead of passing the end.
    Mesh m = make_mesh({ { 0, 0, 0 }, { 10, 0, 0 }, { 0, 10, 0 } }, { { 0, 1, 2, 0 }, { 0, 1, 2, 0 } });
    auto t = triangles_of(m);
    std::vector<export_normal_group> g(4);
    int count = 0;
    EXPECT_FALSE(normal_group(t.data(), 2, g.data(), count, 4));
    EXPECT_EQ(count, 4);
}

TEST_F(common_test, add_vertex_finds_equal_points_and_stops_at_the_pool)
{
    std::vector<Point3> pool(EXPORT_MAX_VERTICES);
    int count = 0;
    EXPECT_EQ(export_add_vertex(pool.data(), count, { 1, 2, 3 }), 0);
    EXPECT_EQ(export_add_vertex(pool.data(), count, { 1, 2, 4 }), 1);
    EXPECT_EQ(export_add_vertex(pool.data(), count, { 1, 2, 3 }), 0);
    EXPECT_EQ(export_add_vertex(pool.data(), count, { -0.0f, 2, 3 }), 2);  // bit for bit
    // Setting the count by hand makes the pool full without adding every vertex.
    count = EXPORT_MAX_VERTICES;
    // Only the difference is checked, as earlier calls may already have raised assertions.
    int asserts = max_host::assertion_count();
    EXPECT_EQ(export_add_vertex(pool.data(), count, { 9, 9, 9 }), -1);
    EXPECT_EQ(count, EXPORT_MAX_VERTICES);
    EXPECT_EQ(max_host::assertion_count(), asserts + 1);
}

} // namespace
