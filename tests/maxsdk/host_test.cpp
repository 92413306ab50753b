// The host stand-in: what a text scene description builds, the line it names for each
// malformed directive and mangled texts that must never crash it; scene-file chunks
// and the scripted save dialog.
#include "platform/maxsdk/maxsdk.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// The scene text that the first and third tests of scene_text_test share: the first loads it as it
// stands and checks what each directive built, the third loads damaged copies of it. The expected
// numbers in builds_the_scene are tied to these lines, so a change here means working them out
// again. Order matters inside the text too, because a name has to be defined before another
// directive uses it: stone and glass come before the multi material, and base before the node that
// names it as parent.
const char* const SAMPLE = "# sample\n"
                           "material stone standard \"c:\\my maps\\stone.tga\" two_sided transparency additive\n"
                           "material glass extended glass.tga shader 0.5 0.25 reflection env.tga 0.4\n"
                           "material both multi stone - glass\n"
                           "node base\n"
                           "  object mesh\n"
                           "  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n"
                           "  tvertex 0 0\n  tvertex 1 0\n  tvertex 0 1\n"
                           "  face 0 1 2 smooth 3 matid 2 tface 0 1 2\n"
                           "  material both\n"
                           "  position 1 2 3\n  rotation 0 0 1 90\n  scale 2 2 2\n"
                           "  prop LOD1 = base_low, 30\n"
                           "node top parent base\n  object dummy\n  hidden\n"
                           "node ball\n  object sphere 5 8\n"
                           "select top base\n"
                           "axis local\n"
                           "suppress_prompts\n"
                           "cancel_at 3\n";

// The loader fills one global host scene that is reached through GetCOREInterface(). It is reset
// before each test so that nothing left by another suite counts, and after it so that nothing
// leaks onward, even when an ASSERT ends the test body early.
class scene_text_test : public ::testing::Test {
protected:
    void SetUp() override { max_host::reset(); }
    void TearDown() override { max_host::reset(); }
};

// Loads SAMPLE once and walks the result through the same interface a plug-in uses: selection,
// node tree, transform, mesh, materials, user properties and progress. The ASSERT lines guard
// counts and class ids that the following lines index or cast by, so a wrong scene stops the test
// instead of reading past an end.
TEST_F(scene_text_test, builds_the_scene)
{
    max_host::scene_options options;
    std::string error;
    ASSERT_TRUE(max_host::load_scene_text(SAMPLE, &options, &error)) << error;
    EXPECT_TRUE(options.suppress_prompts);
    Interface* ip = GetCOREInterface();
    // The selection keeps the order of the words in "select top base", not the order in which the
    // nodes were created, so index 0 is top although base comes first in the text.
    ASSERT_EQ(ip->GetSelNodeCount(), 2);
    INode* top = ip->GetSelNode(0);
    INode* base = ip->GetSelNode(1);
    EXPECT_STREQ(top->GetName(), "top");
    EXPECT_EQ(top->GetParentNode(), base);
    EXPECT_TRUE(top->IsHidden());
    // A node without a parent in the text still has one in the tree: the root node, not null.
    EXPECT_TRUE(base->GetParentNode()->IsRootNode());
    EXPECT_EQ(top->EvalWorldState(0).obj->ClassID(), DUMMY_CLASS_ID);

    // scale, then rotation, then position
    Point3 p = Point3(1, 0, 0) * base->GetNodeTM(0);
    // Traced: (1, 0, 0) scaled by 2 is (2, 0, 0), turned 90 degrees about +z is (0, 2, 0), and
    // moved by (1, 2, 3) is (1, 4, 3). Another order gives another point; moving before turning,
    // for example, would not leave x at 1.
    EXPECT_NEAR(p.x, 1.0f, 1e-5f);
    EXPECT_NEAR(p.y, 4.0f, 1e-5f);
    EXPECT_NEAR(p.z, 3.0f, 1e-5f);
    BOOL local = FALSE;
    ip->GetTransformAxis(base, 0, &local);
    EXPECT_TRUE(local);

    // The cast is unchecked and holds only because SAMPLE gives base "object mesh"; another object
    // kind there would make it undefined behaviour.
    Mesh& mesh = static_cast<TriObject*>(base->GetObjectRef())->GetMesh();
    ASSERT_EQ(mesh.getNumFaces(), 1);
    EXPECT_EQ(mesh.faces[0].smGroup, 3u);
    EXPECT_EQ(mesh.faces[0].getMatID(), 2);
    // Map channel 1 holds the texture faces, one for the single tface in the text. They are stored
    // apart from the geometry faces, so both counts are checked.
    EXPECT_EQ(mesh.Map(1).getNumFaces(), 1);

    Mtl* both = base->GetMtl();
    ASSERT_EQ(both->ClassID(), MULTI_CLASS_ID);
    // The "-" in "multi stone - glass" takes up a slot with no material in it, so glass stays at
    // index 2. Dropping the empty slot would shift the material ids that faces select by.
    ASSERT_EQ(both->NumSubMtls(), 3);
    EXPECT_EQ(both->GetSubMtl(1), nullptr);
    Mtl* stone = both->GetSubMtl(0);
    // The quotes keep the space inside one word, and the loader takes backslashes literally: the
    // doubled ones here are C++ escapes, so text and result both hold single ones.
    EXPECT_STREQ(static_cast<BitmapTex*>(stone->GetSubTexmap(ID_DI))->GetMapName(), "c:\\my maps\\stone.tga");
    EXPECT_TRUE(stone->GetTwoSided());
    EXPECT_EQ(stone->GetTransparencyType(), TRANSP_ADDITIVE);
    Mtl* glass = both->GetSubMtl(2);
    // The second number after "shader" is the specular level; both are fractions, not percentages.
    EXPECT_EQ(glass->GetShader()->GetSpecularLevel(0), 0.25f);
    float amount = 0;
    Interval valid = FOREVER;
    // The reflection amount is one element of a parameter indexed by map slot, hence the extra
    // ID_RL argument. The return value is checked as well, since amount starts at 0 and a failed
    // read would leave nothing to tell it by.
    EXPECT_TRUE(glass->GetParamBlock(3)->GetValue(2, 0, amount, valid, ID_RL));
    EXPECT_EQ(amount, 0.4f);

    TSTR value;
    // The text spells the key LOD1, so this lookup also shows that case is ignored. The value is
    // everything after the equals sign with the space around it removed, comma included.
    EXPECT_TRUE(base->GetUserPropString("lod1", value));
    EXPECT_EQ(value, "base_low, 30");
    EXPECT_FALSE(base->GetUserPropString("LOD2", value));

    // the cancel button at the third progress update
    ip->ProgressStart("x", TRUE, nullptr, nullptr);
    ip->ProgressUpdate(1);
    // Two updates are still below the 3 of "cancel_at 3", so the button must not read as pressed
    // yet; the check after the next update shows that it turns on exactly there.
    ip->ProgressUpdate(2);
    EXPECT_FALSE(ip->GetCancel());
    ip->ProgressUpdate(3);
    EXPECT_TRUE(ip->GetCancel());
}

TEST_F(scene_text_test, malformed_lines_are_named)
{
    struct case_ {
        const char* text;
        const char* error;
    } cases[] = {
        { "vertex 1 2 3\n", "scene line 1: vertex outside a node" },
        { "node a\nobject mesh\nvertex 1 2\n", "scene line 3: vertex needs three numbers" },
        { "node a\nobject mesh\nvertex 1 2 3\nface 0 0 1\n", "scene line 4: face vertex index out of range" },
        { "node a\nobject mesh\nvertex 0 0 0\nface 0 0 0 smooth\n", "scene line 4: unknown face setting smooth" },
        { "node a\nobject mesh\nvertex 1 2 nan\n", "scene line 3: vertex needs three numbers" },
        { "node a\nobject mesh\nvertex 1 2 1e999\n", "scene line 3: vertex needs three numbers" },
        { "node a\nobject mesh\nvertex 0 0 0\nface -1 0 0\n", "scene line 4: face vertex index out of range" },
        { "node a\nobject mesh\nvertex 0 0 0\ntvertex 0 0\nface 0 0 0\n",
          "scene line 5: every face of a mesh with tvertices needs its tface, and only then" },
        { "node a parent b\n", "scene line 1: unknown parent b" },
        { "material m multi x\n", "scene line 1: unknown sub-material x" },
        { "material m standard \"open\n", "scene line 1: unclosed quote" },
        { "node a\nobject sphere\n", "scene line 2: sphere needs a radius" },
        { "node a\nrotation 0 0 0 90\n", "scene line 2: rotation needs a non-zero axis" },
        { "select nobody\n", "scene line 1: unknown node nobody" },
        { "teleport\n", "scene line 1: unknown directive teleport" },
        { "cancel_at -1\n", "scene line 1: cancel_at needs a progress update number" },
        // words past what a directive takes are never dropped silently
        { "node a\nobject box 1 2 3 4\n", "scene line 2: object box takes at most 3 values" },
        { "node a\nobject dummy 5\n", "scene line 2: object dummy takes at most 0 values" },
        { "node a\nposition 1 2 3 4\n", "scene line 2: position needs three numbers" },
        { "node a\nrotation 0 0 1 90 5\n", "scene line 2: rotation needs an axis and an angle in degrees" },
        { "node a\nobject mesh\nvertex 1 2 3 4\n", "scene line 3: vertex needs three numbers" },
        { "node a\nobject mesh\ntvertex 1 2 3\n", "scene line 3: tvertex needs two numbers" },
        { "node a\nhidden now\n", "scene line 2: hidden takes nothing after it" },
        { "node a\nend 1\n", "scene line 2: end takes nothing after it" },
        { "select\n", "scene line 1: select needs nodes" },
        { "node a\nobject shape open\n", "scene line 2: object shape takes only closed after it" },
        { "node a\nobject shape\nspline_point 1 2 3 4\n", "scene line 3: spline_point needs three numbers" },
        { "node a\nobject shape\nspline_curve 2\n", "scene line 3: spline_curve takes only closed after it" },
        { "node a\nobject warp planar 1 2 3 4 5 6\n", "scene line 2: object warp takes fewer values" },
        { "material m standard -\ndiffuse m 1 1 1 1\n", "scene line 2: diffuse needs a material and r g b" },
    };
    for (const case_& c : cases) {
        // A refused text may already have built nodes from its earlier lines, so each row starts
        // from an empty scene.
        max_host::reset();
        std::string error;
        EXPECT_FALSE(max_host::load_scene_text(c.text, nullptr, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// Applies one to six random edits to SAMPLE in each round, each replacing a character, erasing up
// to eight or inserting one. A round then ends in one of two checks: a refusal must name a line
// that exists, and an accepted text must load a second time with the same result.
TEST_F(scene_text_test, mangled_texts_never_crash)
{
    // The seed is fixed and mt19937 yields the same sequence on every platform, so a failing round
    // can be repeated.
    std::mt19937 rng(3);
    std::string sample = SAMPLE;
    const char alphabet[] = " \n\"#-0123456789.eabcdfxyz";
    for (int round = 0; round < 3000; round++) {
        std::string text = sample;
        int edits = 1 + static_cast<int>(rng() % 6);
        // Erasing can empty the text, and the modulo by its size below would then divide by zero,
        // so the loop also stops on an empty string.
        for (int e = 0; e < edits && !text.empty(); e++) {
            size_t at = rng() % text.size();
            switch (rng() % 3) {
            case 0:
                // The array's size includes the terminating null; subtracting 1 keeps that
                // character out of the edits.
                text[at] = alphabet[rng() % (sizeof(alphabet) - 1)];
                break;
            case 1:
                // An erase that runs past the end is cut off there by std::string, so the length
                // needs no check.
                text.erase(at, 1 + rng() % 8);
                break;
            default:
                text.insert(at, 1, alphabet[rng() % (sizeof(alphabet) - 1)]);
                break;
            }
        }
        max_host::reset();
        std::string error;
        bool ok = max_host::load_scene_text(text, nullptr, &error);
        if (!ok) {
            // a refusal names a line of the text
            int line = 0;
            ASSERT_EQ(std::sscanf(error.c_str(), "scene line %d: ", &line), 1) << error;
            // A text with n line breaks has n + 1 lines, the last of which may be empty; that
            // makes n + 1 the highest number a message can name.
            int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
            EXPECT_GE(line, 1) << error;
            EXPECT_LE(line, lines) << error;
            continue;
        }
        // a text that loads builds the same scene again from an empty one
        Interface* ip = GetCOREInterface();
        int nodes = ip->GetRootNode()->NumberOfChildren(), selected = ip->GetSelNodeCount();
        // ip is fetched before this reset and used after it, so the test relies on the interface
        // object outliving the scene it describes.
        max_host::reset();
        EXPECT_EQ(ip->GetRootNode()->NumberOfChildren(), 0);
        ASSERT_TRUE(max_host::load_scene_text(text, nullptr, &error)) << error;
        // Only direct children of the root are counted, not whole subtrees. State left over from
        // the first load, such as names still registered, would show up as a refusal or a
        // different count.
        EXPECT_EQ(ip->GetRootNode()->NumberOfChildren(), nodes);
        EXPECT_EQ(ip->GetSelNodeCount(), selected);
    }
}

} // namespace

namespace {

// The save-dialog script, the scripted answers, the recorded message boxes and the nodes are
// global host state, so these tests need the same reset on both sides. The chunk streams and
// graphics windows are local objects and do not depend on it.
class host_services_test : public ::testing::Test {
protected:
    void SetUp() override { max_host::reset(); }
    void TearDown() override { max_host::reset(); }
};

// Writes a chunk that holds data and a nested chunk, followed by an empty one, and reads them back
// in the same order. The same bytes are then cut short or given wrong sizes to show that the
// reader reports an error instead of going past its buffer.
TEST_F(host_services_test, scene_file_chunks_round_trip_and_refuse_what_does_not_fit)
{
    ISave save;
    save.BeginChunk(0x4248);
    ULONG n = 0;
    uint32_t value = 0xA1B2C3D4;
    EXPECT_EQ(save.Write(&value, 4, &n), IO_OK);
    save.BeginChunk(7);
    EXPECT_EQ(save.Write("bone", 4, &n), IO_OK);
    save.EndChunk();
    save.EndChunk();
    save.BeginChunk(9);
    save.EndChunk();
    const std::vector<uint8_t>& b = save.bytes();
    // Each header takes 6 bytes, a 2-byte id and a 4-byte size. The first chunk is 6 + 4 + 6 + 4 =
    // 20 bytes with its nested chunk, and the empty chunk adds 6, for 26 in all.
    ASSERT_EQ(b.size(), 6u + 4 + 6 + 4 + 6);

    ILoad load(b.data(), b.size());
    ASSERT_EQ(load.OpenChunk(), IO_OK);
    EXPECT_EQ(load.CurChunkID(), 0x4248);
    uint32_t back = 0;
    EXPECT_EQ(load.Read(&back, 4, &n), IO_OK);
    EXPECT_EQ(back, value);
    ASSERT_EQ(load.OpenChunk(), IO_OK);
    EXPECT_EQ(load.CurChunkID(), 7);
    char text[8] = {};
    EXPECT_EQ(load.Read(text, 5, &n), IO_ERROR);  // only 4 bytes in the chunk
    EXPECT_EQ(n, 0u);
    // The refused read consumed nothing, so the same four bytes can still be read in full.
    EXPECT_EQ(load.Read(text, 4, &n), IO_OK);
    EXPECT_STREQ(text, "bone");
    EXPECT_EQ(load.CloseChunk(), IO_OK);
    // The end is relative to the open chunk: the outer one has no further children, although
    // another chunk follows it in the file. Closing the outer chunk brings that one within reach.
    EXPECT_EQ(load.OpenChunk(), IO_END);
    EXPECT_EQ(load.CloseChunk(), IO_OK);
    ASSERT_EQ(load.OpenChunk(), IO_OK);
    EXPECT_EQ(load.CurChunkID(), 9);
    EXPECT_EQ(load.CloseChunk(), IO_OK);
    EXPECT_EQ(load.OpenChunk(), IO_END);

    // every cut of the bytes, and a size that overstates its chunk
    for (size_t cut = 1; cut < b.size(); cut++) {
        std::vector<uint8_t> part(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(cut));
        ILoad l(part.data(), part.size());
        IOResult r = l.OpenChunk();
        if (cut >= 20) {  // the first chunk is whole
            EXPECT_EQ(r, IO_OK);
            l.CloseChunk();
            r = l.OpenChunk();
        }
        // Cuts of 1 to 19 bytes break the first chunk, and the first open fails. A cut of 20
        // leaves exactly one whole chunk, so the second open reports the end. Cuts of 21 to 25
        // leave 1 to 5 bytes of the next header, which is an error and not an end.
        EXPECT_EQ(r, cut == 20 ? IO_END : IO_ERROR) << cut;  // a cut between chunks is a shorter file
    }
    std::vector<uint8_t> bad = b;
    // Byte 2 is the low byte of the first size. It changes from 20 to 255, well past the 26 bytes
    // there are.
    bad[2] = 0xFF;
    ILoad l(bad.data(), bad.size());
    EXPECT_EQ(l.OpenChunk(), IO_ERROR);

    // a size counts the 6-byte header: below it the chunk is refused (it would end
    // inside its own header), 6 is an empty chunk
    for (uint8_t size : { 0, 1, 5, 6 }) {
        std::vector<uint8_t> one = { 3, 0, size, 0, 0, 0 };
        ILoad small(one.data(), one.size());
        // Peeking returns 0 for a chunk that cannot be opened, and it does not advance: the open
        // that follows still finds the same chunk.
        EXPECT_EQ(small.PeekNextChunkID(), size == 6 ? 3 : 0) << int(size);
        ASSERT_EQ(small.OpenChunk(), size == 6 ? IO_OK : IO_ERROR) << int(size);
        if (size == 6) {
            EXPECT_EQ(small.CloseChunk(), IO_OK);
            EXPECT_EQ(small.OpenChunk(), IO_END);
        }
    }
}

// Each call takes the next name from the script, and a call after the last name counts as a
// cancel. The third name has 300 characters and cannot fit the 260-byte buffer, so it is refused,
// not truncated. All four calls are recorded, whatever their result.
TEST_F(host_services_test, save_dialog_answers_from_the_script)
{
    max_host::set_save_file_names({ "c:\\chars\\guard.qcm", "", std::string(300, 'x') });
    char name[260] = "proposed";
    OPENFILENAMEA ofn;
    ofn.lpstrFile = name;
    ofn.nMaxFile = sizeof(name);
    ofn.lpstrTitle = "Save character";
    EXPECT_TRUE(GetSaveFileNameA(&ofn));
    EXPECT_STREQ(name, "c:\\chars\\guard.qcm");
    EXPECT_FALSE(GetSaveFileNameA(&ofn));  // cancelled
    EXPECT_FALSE(GetSaveFileNameA(&ofn));  // does not fit
    EXPECT_FALSE(GetSaveFileNameA(&ofn));  // script used up
    EXPECT_EQ(max_host::save_dialogs().size(), 4u);
    EXPECT_EQ(max_host::save_dialogs()[0], "Save character");
}

TEST_F(host_services_test, save_dialog_flags_act_as_the_dialog_does)
{
    tarn::scratch_dir dir;
    // The folder of this path is never created, so it fails the path check, while fresh has a
    // folder that exists and only lacks the file.
    std::string existing = dir / "old.qcm", fresh = dir / "new.qcm", nowhere = dir / "no/such/folder/x.qcm";
    tarn::write_file(existing, std::string("x"));
    char name[260] = "";
    OPENFILENAMEA ofn;
    ofn.lpstrFile = name;
    ofn.nMaxFile = sizeof(name);
    ofn.lpstrTitle = "Save";
    struct {
        DWORD flags;
        std::string file;
        int answer;
        BOOL result;
        // Counts the message boxes the dialog raised, whether an error notice or the replace
        // question. Rows that expect 0 show that a flag stays quiet when its condition is met;
        // their scripted answer goes unused.
        size_t boxes;
    } cases[] = {
        { OFN_FILEMUSTEXIST, fresh, IDOK, FALSE, 1 },          // a new file cannot be chosen
        { OFN_FILEMUSTEXIST, existing, IDOK, TRUE, 0 },
        { OFN_PATHMUSTEXIST, nowhere, IDOK, FALSE, 1 },
        { OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT, fresh, IDOK, TRUE, 0 },
        { OFN_OVERWRITEPROMPT, existing, IDNO, FALSE, 1 },     // replace? no
        { OFN_OVERWRITEPROMPT, existing, IDYES, TRUE, 1 },
    };
    for (const auto& c : cases) {
        // The box count is compared per row, so the record has to start empty each time. The
        // script is set after the reset, which would otherwise clear it.
        max_host::reset();
        max_host::set_save_file_names({ c.file });
        max_host::set_answers({ c.answer });
        ofn.Flags = c.flags;
        EXPECT_EQ(GetSaveFileNameA(&ofn), c.result) << c.flags << " " << c.file;
        EXPECT_EQ(max_host::message_boxes().size(), c.boxes) << c.flags << " " << c.file;
        EXPECT_EQ(max_host::save_dialog_flags().back(), c.flags);
    }
}

TEST_F(host_services_test, parameter_blocks_from_a_descriptor_start_at_zero_of_their_types)
{
    const ParamBlockDescID desc[] = { { TYPE_INT, nullptr, FALSE, 0 }, { TYPE_FLOAT, nullptr, TRUE, 1 } };
    IParamBlock* block = CreateParameterBlock(desc, 2, 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->NumParams(), 2);
    // Both variables start at 7, so a read that returned TRUE without storing anything would be
    // noticed. Their types choose the int or float overload of GetValue.
    int i = 7;
    float f = 7.0f;
    Interval valid = FOREVER;
    EXPECT_TRUE(block->GetValue(0, 0, i, valid));
    EXPECT_TRUE(block->GetValue(1, 0, f, valid));
    EXPECT_EQ(i, 0);
    EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(CreateParameterBlock(desc, 0, 1), nullptr);
}

// A float parameter read as an int is cut toward zero and held to the int range; an
// integer property is held there too.
TEST_F(host_services_test, float_parameters_and_properties_read_as_ints_stay_in_range)
{
    const ParamBlockDescID desc[] = { { TYPE_FLOAT, nullptr, TRUE, 0 } };
    IParamBlock* block = CreateParameterBlock(desc, 1, 1);
    ASSERT_NE(block, nullptr);
    // INT32_MAX has no exact float; the nearest is 2147483648, one too large, and converting that
    // to int is undefined in C++. The limit therefore has to be tested before the cast.
    // -2147483648 is exact and fits.
    struct case_ {
        float value;
        int as_int;
    } cases[] = { { 1e30f, INT32_MAX }, { -1e30f, INT32_MIN }, { 2.9f, 2 }, { -2.9f, -2 },
                  { 2147483648.0f, INT32_MAX }, { -2147483648.0f, INT32_MIN }, { 16777216.0f, 16777216 } };
    for (const case_& c : cases) {
        block->SetValue(0, c.value);
        int i = 7;
        Interval valid = FOREVER;
        EXPECT_TRUE(block->GetValue(0, 0, i, valid));
        EXPECT_EQ(i, c.as_int) << c.value;
    }
    INode* node = max_host::create_node("n", nullptr, nullptr);
    // An integer property is read from its leading digits, so "12abc" gives 12. Text without
    // digits gives 0 and still counts as found, which is why the call returns TRUE in each row.
    struct prop_ {
        const char* text;
        int value;
    } props[] = { { "fps = 99999999999", INT32_MAX }, { "fps = -99999999999", INT32_MIN }, { "fps = 12abc", 12 },
                  { "fps = 2147483647", INT32_MAX }, { "fps = x", 0 } };
    for (const prop_& p : props) {
        node->SetUserPropBuffer(p.text);
        int v = 7;
        EXPECT_TRUE(node->GetUserPropInt("fps", v));
        EXPECT_EQ(v, p.value) << p.text;
    }
}

TEST_F(host_services_test, viewport_hit_tests_find_vertices_near_a_pixel_and_markers_are_recorded)
{
    Mesh mesh;
    // Vertices 1 and 2 differ only in height and vertex 2 is selected, which gives the test two
    // hits on one pixel that the selection filter can tell apart.
    mesh.verts = { { 0, 0, 0 }, { 10, 0, 0 }, { 10, 0, 50 }, { 0, 10, 0 } };
    mesh.vertSel.SetSize(4);
    mesh.vertSel.Set(2);
    GraphicsWindow gw;
    gw.set_view(2.0f, 100, 100);
    gw.setTransform(TransMatrix(Point3(5, 0, 0)));
    IPoint2 p = gw.project(mesh.verts[1]);
    // Traced: x 10 moved by the transform's 5 is 15, times the scale of 2 is 30, plus the centre's
    // 100 is 130. Vertices 0 and 3 land at x 110, 20 pixels away and outside the region's 4.
    EXPECT_EQ(p.x, 130);
    EXPECT_EQ(p.y, 100);
    HitRegion region;
    MakeHitRegion(region, POINT_RGN, 0, 4, &p);
    SubObjHitList hits;
    EXPECT_TRUE(mesh_vertex_hit_test(mesh, &gw, &region, 0, hits));
    ASSERT_EQ(hits.size(), 2u);  // vertex 2 stands above vertex 1 in a top view
    EXPECT_EQ(hits[0].index, 1);
    hits.clear();
    mesh_vertex_hit_test(mesh, &gw, &region, SUBHIT_UNSELONLY, hits);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].index, 1);
    IPoint2 far{ 0, 0 };
    MakeHitRegion(region, POINT_RGN, 0, 4, &far);
    hits.clear();
    EXPECT_FALSE(mesh_vertex_hit_test(mesh, &gw, &region, 0, hits));
    gw.setColor(LINE_COLOR, 0.25f, 0.0f, 0.75f);
    gw.marker(&mesh.verts[0], PLUS_SIGN_MRKR);
    ASSERT_EQ(gw.markers().size(), 1u);
    EXPECT_EQ(gw.markers()[0].color, Point3(0.25f, 0.0f, 0.75f));
    // The marker is recorded in world space, after the window's transform: the vertex at the
    // origin appears at x 5.
    EXPECT_EQ(gw.markers()[0].world, Point3(5, 0, 0));
}

// Views and pixels at the ends of their types: vertices far off the window project
// to pixels that no hit region's sum leaves, and regions at the far ends of int find
// nothing (the sanitizers watch the arithmetic).
TEST_F(host_services_test, viewport_pixels_at_the_ends_of_int)
{
    Mesh mesh;
    mesh.verts = { { 1e30f, -1e30f, 0 }, { -1e30f, 1e30f, 0 }, { 0, 0, 0 } };
    mesh.vertSel.SetSize(3);
    // The pixels are chosen so that 32-bit differences would wrap. In the last row the origin
    // vertex belongs at y INT32_MAX and the region at INT32_MIN; their difference wraps to -1,
    // which would pass for a hit within 4 pixels.
    struct case_ {
        float scale;
        int centre_x, centre_y;
        IPoint2 pixel;
    } cases[] = {
        { 1e6f, INT32_MAX, INT32_MIN, { INT32_MIN, INT32_MAX } },
        { 1e6f, 0, 0, { INT32_MAX, INT32_MIN } },
        { 1.0f, INT32_MIN, INT32_MAX, { INT32_MIN, INT32_MIN } },
    };
    for (const case_& c : cases) {
        GraphicsWindow gw;
        gw.set_view(c.scale, c.centre_x, c.centre_y);
        for (const Point3& v : mesh.verts) {
            IPoint2 p = gw.project(v);
            // The projection is held to 2^29 either way, which leaves room to add or subtract such
            // pixels within int. The value is widened first because the absolute value of
            // INT32_MIN does not fit an int.
            EXPECT_LE(std::abs(static_cast<int64_t>(p.x)), 1 << 29);
            EXPECT_LE(std::abs(static_cast<int64_t>(p.y)), 1 << 29);
        }
        IPoint2 pixel = c.pixel;
        HitRegion region;
        MakeHitRegion(region, POINT_RGN, 0, 4, &pixel);
        SubObjHitList hits;
        EXPECT_FALSE(mesh_vertex_hit_test(mesh, &gw, &region, 0, hits));
    }
}

} // namespace
