// The skeletal modifier held to exact numbers: the bytes of its scene-file chunks and of
// the old chunks it still reads, the weight rules of the deformation at their
// thresholds, the bone limit and the bone-name limit, the root checks, the sections
// of the ".qcm" file read byte by byte, and the sample times, weight and ease bytes,
// ramps and tags of the ".mvf" file. Every expected value is worked out by hand.
#include "plugins/skinwright/skelmod.h"
#include "tests/skinwright/mvf_reader.h"
#include "tests/skinwright/skin_sample.h"
#include "tests/support/le_fields.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

extern "C" BOOL DllMain(HINSTANCE module, ULONG reason, void* reserved);

namespace {

int module_tag;

// Two rings of four vertices on two bones: "hips" at the origin (travelling 30 inches
// along x over 0..3200) and "chest" 20 inches above it, turning with eased TCB keys.
const char* const scene = R"(material skin standard guard.tga
node body
  object mesh
  vertex 10 0 0
  vertex 0 10 0
  vertex -10 0 0
  vertex 0 -10 0
  vertex 10 0 20
  vertex 0 10 20
  vertex -10 0 20
  vertex 0 -10 20
  face 0 1 5 smooth 1
  face 0 5 4 smooth 1
  face 1 2 6 smooth 1
  face 1 6 5 smooth 1
  face 2 3 7 smooth 1
  face 2 7 6 smooth 1
  face 3 0 4 smooth 1
  face 3 4 7 smooth 1
  material skin
node hips
  object point
  key linear_position 0 0 0 0
  key linear_position 3200 30 0 0
node chest parent hips
  object point
  position 0 0 20
  key rotation 0 0 0 1 0 ease 20 10
  key rotation 3200 1 0 0 45 ease 50 0
node hand parent chest
  object dummy
  position 10 0 10
range 0 3200
)";

using reader = tarn::le_fields;

std::string name_field(const std::string& name, size_t size)
{
    std::string s = name;
    s.resize(size, '\0');
    return s;
}

class skinwright_exact : public ::testing::Test {
protected:
    static void SetUpTestSuite() { DllMain(&module_tag, DLL_PROCESS_ATTACH, nullptr); }
    void SetUp() override { max_host::reset(); }
    void TearDown() override { max_host::reset(); }

    // The scene with the modifier on "body", both bones added, ring 0 on hips, ring 1
    // on chest.
    Skinwright* build()
    {
        std::string error;
        skin_sample::character c = skin_sample::on_scene_body(scene, { "hips", "chest" }, false, &error);
        body = c.mesh;
        Skinwright* mod = c.mod;
        EXPECT_NE(mod, nullptr) << error;
        for (int v = 0; mod && v < 4; v++) {
            mod->set_vertex_weight(v, 0, 1.0f);
            mod->set_vertex_weight(v + 4, 1, 1.0f);
        }
        return mod;
    }

    // The payloads of the top-level chunks of saved bytes, by id, in order.
    static std::vector<std::pair<int, std::vector<uint8_t>>> chunks(const std::vector<uint8_t>& bytes)
    {
        std::vector<std::pair<int, std::vector<uint8_t>>> out;
        ILoad iload(bytes.data(), bytes.size());
        while (iload.OpenChunk() == IO_OK) {
            std::vector<uint8_t> payload;
            uint8_t c;
            ULONG n = 0;
            while (iload.Read(&c, 1, &n) == IO_OK && n == 1)
                payload.push_back(c);
            out.emplace_back(iload.CurChunkID(), payload);
            iload.CloseChunk();
        }
        return out;
    }

    INode* body = nullptr;
};

std::vector<uint8_t> le(std::initializer_list<int32_t> values)
{
    std::vector<uint8_t> out;
    for (int32_t v : values)
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return out;
}

void put_chunk(ISave& s, USHORT id, const std::vector<uint8_t>& payload)
{
    ULONG n = 0;
    s.BeginChunk(id);
    if (!payload.empty())
        s.Write(payload.data(), static_cast<ULONG>(payload.size()), &n);
    s.EndChunk();
}

// Scene chunks ---------------------------------------------------------------------------------

// The payloads of the chunks the modifier saves, byte by byte.
TEST_F(skinwright_exact, saved_chunk_payloads)
{
    Skinwright* mod = build();
    mod->vertex_count = 2;
    mod->bones[1].anim_weight = 0.5f;
    mod->bones[1].mesh_selected = 1;
    mod->death = 1;
    mod->ramp_in = 4;
    mod->ramp_out = 7;
    mod->frame_rate = 12;
    std::strcpy(mod->tags[0].name, "step");
    mod->tags[0].frame = 9;
    std::memset(mod->tags[4].name, 'x', 255);
    mod->tags[4].name[255] = 0;
    mod->tags[4].frame = -2;
    ISave isave;
    ASSERT_EQ(mod->Save(&isave), IO_OK);
    auto saved = chunks(isave.bytes());
    std::map<int, std::vector<uint8_t>> by_id;
    std::vector<int> order;
    for (auto& [id, payload] : saved) {
        by_id[id] = payload;
        order.push_back(id);
    }
    std::vector<int> expected_order = { MODIFIER_BASE_CHUNK, 1002, 1000, 17000, 17001, 3000, 3001, 4000, 4001,
                                        1001, 18000, 18001, 1003, 8000 };
    EXPECT_EQ(order, expected_order);
    // header: "THBN" read big-endian, then version 1
    EXPECT_EQ(by_id[1002], (std::vector<uint8_t>{ 'N', 'B', 'H', 'T', 1, 0, 0, 0 }));
    EXPECT_EQ(by_id[1000], le({ 2 }));
    // bone 1: 24-byte name, parent 0, weight 0.5, selected 1
    std::vector<uint8_t> chest(24, 0);
    std::memcpy(chest.data(), "chest", 5);
    auto tail = le({ 0, 0x3F000000 });
    chest.insert(chest.end(), tail.begin(), tail.end());
    chest.push_back(1);
    EXPECT_EQ(by_id[17001], chest);
    EXPECT_EQ(by_id[17000].size(), 33u);
    EXPECT_EQ(by_id[1001], le({ 2 }));
    // vertex 0: (1.0, bone 0) then three empty slots (0.0, -1)
    EXPECT_EQ(by_id[18000], le({ 0x3F800000, 0, 0, -1, 0, -1, 0, -1 }));
    std::vector<uint8_t> mvf = { 1, 0 };
    auto ints = le({ 4, 7, 12 });
    mvf.insert(mvf.end(), ints.begin(), ints.end());
    EXPECT_EQ(by_id[1003], mvf);
    // tags: 5 x {255 bytes of the name field, s32 frame}
    const std::vector<uint8_t>& tags = by_id[8000];
    ASSERT_EQ(tags.size(), 5u * 259u);
    reader r{ tags };
    EXPECT_EQ(r.field(255), name_field("step", 255));
    EXPECT_EQ(r.i32(), 9);
    r.at = 4 * 259;
    EXPECT_EQ(r.field(255), std::string(255, 'x'));  // no terminating zero
    EXPECT_EQ(r.i32(), -2);

    // loaded back: the 255-character tag keeps its first 254 characters
    Skinwright fresh;
    ILoad iload(isave.bytes().data(), isave.bytes().size());
    ASSERT_EQ(fresh.Load(&iload), IO_OK);
    EXPECT_EQ(std::string(fresh.tags[4].name), std::string(254, 'x'));
    EXPECT_EQ(fresh.tags[4].frame, -2);
    EXPECT_STREQ(fresh.tags[0].name, "step");
    EXPECT_EQ(fresh.ramp_in, 4);
    EXPECT_EQ(fresh.ramp_out, 7);
    EXPECT_EQ(fresh.frame_rate, 12);
    EXPECT_EQ(fresh.death, 1);
    EXPECT_FLOAT_EQ(fresh.bones[1].anim_weight, 0.5f);
    EXPECT_EQ(fresh.bones[1].mesh_selected, 1);
}

// Old chunks: animation weights in tenths, old vertex weights in sixteenths (only those
// above 0), bone names cut to 23 characters.
TEST_F(skinwright_exact, old_chunks_by_their_scales)
{
    struct {
        uint8_t byte;
        float weight;
    } tenths[] = { { 0, 0.0f }, { 1, 0.1f }, { 7, 0.7f }, { 10, 1.0f }, { 25, 2.5f } };
    for (auto c : tenths) {
        ISave s;
        put_chunk(s, 1000, le({ 4 }));
        put_chunk(s, 6002, { c.byte });
        Skinwright mod;
        ILoad l(s.bytes().data(), s.bytes().size());
        mod.Load(&l);
        EXPECT_FLOAT_EQ(mod.bones[2].anim_weight, c.weight) << int(c.byte);
    }
    struct {
        int32_t value;
        float weight;  // 0: no influence
    } sixteenths[] = { { 16, 1.0f }, { 8, 0.5f }, { 1, 0.0625f }, { 0, 0.0f }, { -16, 0.0f }, { 24, 1.5f } };
    for (auto c : sixteenths) {
        ISave s;
        put_chunk(s, 1000, le({ 4 }));
        put_chunk(s, 1001, le({ 2 }));
        put_chunk(s, 5003, le({ 2, 0, c.value }));
        Skinwright mod;
        ILoad l(s.bytes().data(), s.bytes().size());
        mod.Load(&l);
        EXPECT_EQ(mod.vertices[0].influence[0].bone, -1) << c.value;
        if (c.weight > 0) {
            EXPECT_EQ(mod.vertices[1].influence[0].bone, 3) << c.value;
            EXPECT_FLOAT_EQ(mod.vertices[1].influence[0].weight, c.weight) << c.value;
        } else {
            EXPECT_EQ(mod.vertices[1].influence[0].bone, -1) << c.value;
        }
    }
    // the vertex count clears the weights read so far and keeps their bones
    {
        ISave s;
        put_chunk(s, 1000, le({ 2 }));
        put_chunk(s, 1001, le({ 2 }));
        put_chunk(s, 18001, le({ 0x3F000000, 1, 0x3E800000, 0, 0, -1, 0, -1 }));
        put_chunk(s, 1001, le({ 2 }));
        Skinwright mod;
        ILoad l(s.bytes().data(), s.bytes().size());
        mod.Load(&l);
        EXPECT_EQ(mod.vertices[1].influence[0].weight, 0.0f);
        EXPECT_EQ(mod.vertices[1].influence[0].bone, 1);
        EXPECT_EQ(mod.vertices[1].influence[1].weight, 0.0f);
        EXPECT_EQ(mod.vertices[1].influence[1].bone, 0);
    }
    struct {
        std::string name, kept;
    } names[] = {
        { std::string(23, 'a'), std::string(23, 'a') },
        { std::string(24, 'b'), std::string(23, 'b') },
        { "arm", "arm" },
    };
    for (const auto& c : names) {
        ISave s;
        put_chunk(s, 1000, le({ 2 }));
        std::vector<uint8_t> text(c.name.begin(), c.name.end());
        text.push_back(0);
        put_chunk(s, 2001, text);
        Skinwright mod;
        ILoad l(s.bytes().data(), s.bytes().size());
        mod.Load(&l);
        EXPECT_EQ(std::string(mod.bones[1].name), c.kept);
    }
}

// Weights and deformation ----------------------------------------------------------------------

// The influences the deformation takes: weights divided by their sum unless it is 1.0;
// a sum below 0.01 leaves the vertex alone; slots are taken in order while the divided
// weight is at least 0.01.
TEST_F(skinwright_exact, influences_the_deformation_takes)
{
    struct {
        std::vector<std::pair<int, float>> slots;  // bone, weight in slot order
        bool unmoved;
        std::vector<std::pair<int, float>> used;
    } cases[] = {
        { { { 0, 0.5f }, { 1, 0.5f } }, false, { { 0, 0.5f }, { 1, 0.5f } } },
        { { { 0, 0.004f }, { 1, 0.001f } }, true, {} },
        { { { 0, 0.0099f } }, true, {} },
        { { { 0, 0.01f } }, false, { { 0, 1.0f } } },
        { { { 0, 1.5f }, { 1, 0.5f } }, false, { { 0, 0.75f }, { 1, 0.25f } } },
        { { { 3, 0.99f }, { 1, 0.01f } }, false, { { 3, 0.99f }, { 1, 0.01f } } },  // sum exactly 1.0f
        { { { 3, 0.985f }, { 1, 0.005f }, { 2, 0.01f } }, false, { { 3, 0.985f } } },
        { { { 0, 0.005f }, { 1, 0.995f } }, false, {} },  // first below 0.01: nothing taken
        { { { 0, 0.25f }, { 1, 0.25f }, { 2, 0.25f }, { 3, 0.25f } }, false,
          { { 0, 0.25f }, { 1, 0.25f }, { 2, 0.25f }, { 3, 0.25f } } },
    };
    for (const auto& c : cases) {
        Skinwright mod;
        for (auto [bone, w] : c.slots)
            mod.set_vertex_weight(0, bone, w);
        skin_influence used[SKIN_INFLUENCES];
        bool unmoved = false;
        int n = mod.used_influences(0, used, &unmoved);
        std::string what = ::testing::PrintToString(c.slots);
        EXPECT_EQ(unmoved, c.unmoved) << what;
        ASSERT_EQ(n, static_cast<int>(c.used.size())) << what;
        for (int j = 0; j < n; j++) {
            EXPECT_EQ(used[j].bone, c.used[static_cast<size_t>(j)].first) << what;
            EXPECT_NEAR(used[j].weight, c.used[static_cast<size_t>(j)].second, 1e-6f) << what;
        }
    }
}

// Setting weights: a free slot takes the bone, the bone's own slot is changed or removed
// (later slots move up), a fifth bone is dropped.
TEST_F(skinwright_exact, set_vertex_weight_slot_rules)
{
    struct {
        std::vector<std::pair<int, float>> steps;
        int bones[4];
        float weights[4];
    } cases[] = {
        { { { 3, 0.1f }, { 7, 0.2f }, { 9, 0.3f }, { 2, 0.4f }, { 7, 0.0f } }, { 3, 9, 2, -1 }, { 0.1f, 0.3f, 0.4f, 0 } },
        { { { 3, 0.1f }, { 7, 0.2f }, { 9, 0.3f }, { 2, 0.4f }, { 2, 0.0f } }, { 3, 7, 9, -1 }, { 0.1f, 0.2f, 0.3f, 0 } },
        { { { 3, 0.1f }, { 7, 0.2f }, { 9, 0.3f }, { 2, 0.4f }, { 5, 0.9f } }, { 3, 7, 9, 2 }, { 0.1f, 0.2f, 0.3f, 0.4f } },
        { { { 3, 0.1f }, { 7, 0.2f }, { 3, 0.6f } }, { 3, 7, -1, -1 }, { 0.6f, 0.2f, 0, 0 } },
        { { { 3, 0.0f }, { 4, -1.0f } }, { -1, -1, -1, -1 }, { 0, 0, 0, 0 } },
        { { { 3, 0.1f }, { 3, 0.0f }, { 5, 0.5f } }, { 5, -1, -1, -1 }, { 0.5f, 0, 0, 0 } },
    };
    for (const auto& c : cases) {
        Skinwright mod;
        for (auto [bone, w] : c.steps)
            mod.set_vertex_weight(0, bone, w);
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(mod.vertices[0].influence[k].bone, c.bones[k]) << ::testing::PrintToString(c.steps) << k;
            EXPECT_FLOAT_EQ(mod.vertices[0].influence[k].weight, c.weights[k]) << ::testing::PrintToString(c.steps);
        }
    }
    // normalising divides by the sum; a vertex without weight is left alone
    Skinwright mod;
    mod.vertex_count = 2;
    mod.set_vertex_weight(0, 1, 0.2f);
    mod.set_vertex_weight(0, 4, 0.6f);
    EXPECT_EQ(mod.normalize_vweights(), 2);
    EXPECT_FLOAT_EQ(mod.vertices[0].influence[0].weight, 0.25f);
    EXPECT_FLOAT_EQ(mod.vertices[0].influence[1].weight, 0.75f);
    EXPECT_EQ(mod.vertices[1].influence[0].bone, -1);
}

// Bones: 50 at most (the 50th gets index 49, the 51st -1); names of 23 characters kept
// whole, longer ones cut with the artist's box; parents by the bones' nodes, and the
// root checks' boxes.
TEST_F(skinwright_exact, bone_limits_names_and_roots)
{
    Skinwright* mod = build();
    Interface* ip = GetCOREInterface();
    for (int i = 2; i < 50; i++) {
        std::string name = "b" + std::to_string(i);
        INode* n = max_host::create_node(name.c_str(), CreatePlainObject(HELPER_CLASS_ID, POINTHELP_CLASS_ID),
                                         ip->GetINodeByName("chest"));
        EXPECT_EQ(mod->add_bone_node(n), i);
    }
    EXPECT_EQ(mod->get_num_bones(), 50);
    INode* extra = max_host::create_node("extra", CreatePlainObject(HELPER_CLASS_ID, POINTHELP_CLASS_ID));
    EXPECT_EQ(mod->add_bone_node(extra), -1);
    EXPECT_EQ(mod->get_num_bones(), 50);
    mod->build_parent_list();
    EXPECT_EQ(mod->bones[0].parent, -1);
    EXPECT_EQ(mod->bones[1].parent, 0);
    EXPECT_EQ(mod->bones[49].parent, 1);
    EXPECT_TRUE(max_host::message_boxes().empty());
    mod->delete_bone(49);

    struct {
        std::string name;
        std::string kept;
        bool box;
    } names[] = {
        { std::string(23, 'n'), std::string(23, 'n'), false },
        { std::string(24, 'm'), std::string(23, 'm'), true },
    };
    for (const auto& c : names) {
        size_t seen = max_host::message_boxes().size();
        INode* n = max_host::create_node(c.name.c_str(), CreatePlainObject(HELPER_CLASS_ID, POINTHELP_CLASS_ID));
        int at = mod->add_bone_node(n);
        ASSERT_EQ(at, 49);
        EXPECT_EQ(std::string(mod->bones[at].name), c.kept);
        if (c.box) {
            ASSERT_EQ(max_host::message_boxes().size(), seen + 1);
            EXPECT_EQ(max_host::message_boxes()[seen].caption, "Artist Error");
            EXPECT_EQ(max_host::message_boxes()[seen].text,
                      "Bone name too long - " + c.name +
                          ". (max name len = 23)\nIf this keeps up you will be beaten with sticks.");
        } else {
            EXPECT_EQ(max_host::message_boxes().size(), seen);
        }
        mod->delete_bone(49);
    }

    // a second root: "extra" below the scene root
    size_t seen = max_host::message_boxes().size();
    EXPECT_EQ(mod->add_bone_node(extra), 49);
    mod->build_parent_list();
    ASSERT_EQ(max_host::message_boxes().size(), seen + 1);
    EXPECT_EQ(max_host::message_boxes()[seen].caption, "Bone Hierarchy Warning");
    EXPECT_EQ(max_host::message_boxes()[seen].text, "Multiple root bones found, you greedy bastard.");
    // no bone at all
    Skinwright none;
    none.build_parent_list();
    ASSERT_EQ(max_host::message_boxes().size(), seen + 2);
    EXPECT_EQ(max_host::message_boxes()[seen + 1].text, "No root bone found.  Bad artist, no cookie.");
}

// When the input mesh gains vertices, every vertex takes the influences of the old
// vertex whose rest position is nearest (strictly nearer wins, so the first of equals).
TEST_F(skinwright_exact, gained_vertices_copy_the_nearest_old_weights)
{
    Skinwright* mod = build();
    mod->set_vertex_weight(1, 0, 0.0f);
    mod->set_vertex_weight(1, 1, 0.7f);  // vertex 1 (0,10,0) on chest, vertex 0 (10,0,0) on hips
    auto* tri = static_cast<TriObject*>(body->GetObjectRef());
    struct {
        Point3 at;
        int bone;
        float weight;
    } added[] = {
        { Point3(9, 1, 19), 1, 1.0f },   // nearest vertex 4 (10,0,20)
        { Point3(1, 1, 1), 0, 1.0f },    // as near vertex 0 as vertex 1: the first
        { Point3(1, 9, 0), 1, 0.7f },    // nearest vertex 1
        { Point3(0, -10, 0), 0, 1.0f },  // on vertex 3
    };
    for (const auto& a : added)
        tri->mesh.verts.push_back(a.at);
    mod->NotifyInputChanged(FOREVER, PART_TOPO, REFMSG_CHANGE, nullptr);
    body->EvalWorldState(0);
    ASSERT_EQ(mod->vertex_count, 12);
    for (int i = 0; i < 4; i++) {
        const skin_vertex& v = mod->vertices[8 + i];
        EXPECT_EQ(v.influence[0].bone, added[i].bone) << i;
        EXPECT_FLOAT_EQ(v.influence[0].weight, added[i].weight) << i;
        EXPECT_EQ(v.influence[1].bone, -1) << i;
    }
    // the old vertices keep theirs
    EXPECT_EQ(mod->vertices[1].influence[0].bone, 1);
    EXPECT_EQ(mod->vertices[5].influence[0].bone, 1);
}

// The character mesh is refused before its first byte: without a material, with a
// material of another class, and with a second unlinked bone (named by its index).
TEST_F(skinwright_exact, character_refusals)
{
    struct {
        const char* change;
        std::string box;
    } cases[] = {
        { "no material", "Node Error!|body: Object has no material." },
        { "other material", "Node Error!|body: Invalid material type." },
        { "second root", "Node Error!|body: Found unlinked bone - #1." },
    };
    for (const auto& c : cases) {
        max_host::reset();
        Skinwright* mod = build();
        std::string change = c.change;
        if (change == "no material")
            body->SetMtl(nullptr);
        if (change == "other material")
            body->SetMtl(max_host::create_material(Class_ID(0x100, 0), "blend"));
        if (change == "second root")
            mod->bones[1].parent = -1;
        size_t seen = max_host::message_boxes().size();
        byte_writer out;
        EXPECT_FALSE(qcm_build_file(mod, out)) << change;
        ASSERT_EQ(max_host::message_boxes().size(), seen + 1) << change;
        const auto& box = max_host::message_boxes()[seen];
        EXPECT_EQ(box.caption + "|" + box.text, c.box);
    }
}

// Panels --------------------------------------------------------------------------------------------

// The mesh page's spinners show the first selected vertex's weight for each bone in
// percent (x 100 + 0.5, cut), 0 without an influence; a second selected vertex with
// another value makes that spinner indeterminate. The movement page's spinners show
// the animation weights the same way.
TEST_F(skinwright_exact, spinner_percentages_and_indeterminate_rows)
{
    Skinwright* mod = build();
    Interface* ip = GetCOREInterface();
    mod->BeginEditParams(ip, 0, nullptr);
    HWND mesh = max_host::find_page("Mesh Parameters");
    HWND mvf = max_host::find_page("MVF Parameters");
    ASSERT_TRUE(mesh && mvf);
    struct {
        float weight;
        int percent;
    } cases[] = { { 0.125f, 13 }, { 0.124f, 12 }, { 0.995f, 100 }, { 0.004f, 0 }, { 0.5f, 50 }, { 0.335f, 34 } };
    for (auto c : cases) {
        mod->vertices[2].influence[0] = { c.weight, 1 };
        mod->vertices[2].influence[1] = { 0.0f, -1 };
        mod->ClearSelection(1);
        HitRecord hit;
        hit.hitInfo = 2;
        mod->SelectSubComponent(&hit, TRUE, FALSE);
        mod->update_weight_spinners();
        EXPECT_EQ(max_host::control_record(mesh, IDC_WEIGHT_SPIN + 1)->ivalue, c.percent) << c.weight;
        EXPECT_FALSE(max_host::control_record(mesh, IDC_WEIGHT_SPIN + 1)->indeterminate) << c.weight;
        EXPECT_EQ(max_host::control_record(mesh, IDC_WEIGHT_SPIN + 0)->ivalue, 0) << c.weight;
        mod->bones[1].anim_weight = c.weight;
        mod->updateui();
        EXPECT_EQ(max_host::control_record(mvf, IDC_WEIGHT_SPIN + 1)->ivalue, c.percent) << c.weight;
    }
    // vertex 0 only on bone 0, vertex 5 on bone 1 with 0.3: rows 0 and 1 indeterminate,
    // every other row 0
    mod->vertices[5].influence[0] = { 0.3f, 1 };
    mod->ClearSelection(1);
    for (int v : { 0, 5 }) {
        HitRecord hit;
        hit.hitInfo = static_cast<ULONG>(v);
        mod->SelectSubComponent(&hit, TRUE, FALSE);
    }
    mod->update_weight_spinners();
    EXPECT_TRUE(max_host::control_record(mesh, IDC_WEIGHT_SPIN + 0)->indeterminate);
    EXPECT_TRUE(max_host::control_record(mesh, IDC_WEIGHT_SPIN + 1)->indeterminate);
    for (int row = 2; row < 50; row += 47) {
        EXPECT_FALSE(max_host::control_record(mesh, IDC_WEIGHT_SPIN + row)->indeterminate) << row;
        EXPECT_EQ(max_host::control_record(mesh, IDC_WEIGHT_SPIN + row)->ivalue, 0) << row;
    }
    // two vertices with equal weights: determinate
    mod->vertices[0].influence[0] = { 0.3f, 1 };
    mod->update_weight_spinners();
    EXPECT_FALSE(max_host::control_record(mesh, IDC_WEIGHT_SPIN + 1)->indeterminate);
    EXPECT_EQ(max_host::control_record(mesh, IDC_WEIGHT_SPIN + 1)->ivalue, 30);
    mod->EndEditParams(ip, 0, nullptr);
}

// The attachment picker offers dummies whose names do not begin with "dummy" and
// spheres named "csphere..." (case aside) and keeps 64 of the nodes picked.
TEST_F(skinwright_exact, attachment_picker_filters_and_keeps_64)
{
    Skinwright* mod = build();
    std::vector<std::string> names;
    for (int i = 0; i < 70; i++) {
        names.push_back("att" + std::to_string(i));
        max_host::create_node(names.back().c_str(), CreatePlainObject(HELPER_CLASS_ID, DUMMY_CLASS_ID));
    }
    max_host::set_picks({ names });
    mod->pick_attachments();
    EXPECT_EQ(mod->attachment_count, 64);
    EXPECT_EQ(mod->attachments[63], GetCOREInterface()->GetINodeByName("att63"));

    std::string error;
    ASSERT_TRUE(max_host::load_scene_text("node Sphere01\n  object sphere 5\nnode CSphere_head\n  object sphere 5\n"
                                          "node dummy_hand\n  object dummy\nnode DUMMY2\n  object dummy\n",
                                          nullptr, &error))
        << error;
    struct {
        const char* name;
        bool offered;
    } cases[] = { { "Sphere01", false }, { "CSphere_head", true }, { "dummy_hand", false }, { "DUMMY2", false },
                  { "att5", true }, { "hips", false } };
    for (auto c : cases) {
        max_host::set_picks({ { c.name } });
        mod->pick_attachments();
        EXPECT_EQ(mod->attachment_count, c.offered ? 1 : 0) << c.name;
    }
}

// The character mesh file -----------------------------------------------------------------------

// Header counts in file order, the sections in order with their sizes, the bones and
// the weight bytes.
TEST_F(skinwright_exact, character_file_sections_and_weight_bytes)
{
    Skinwright* mod = build();
    // vertex 4: chest 1.0 then hips 0.25; vertex 5: chest 1.0 then hips 0.005
    mod->set_vertex_weight(4, 0, 0.25f);
    mod->set_vertex_weight(5, 0, 0.005f);
    mod->attachments[0] = GetCOREInterface()->GetINodeByName("hand");
    mod->attachment_count = 1;
    byte_writer out;
    ASSERT_TRUE(qcm_build_file(mod, out));
    const std::vector<uint8_t>& b = out.data();
    reader r{ b };
    EXPECT_EQ(r.field(4), "MCHT");
    EXPECT_EQ(r.u32(), 0x00010000u);
    // submeshes, vertices, faces, groups, materials, LOD entries, dummies, spheres
    std::vector<uint32_t> counts;
    for (int i = 0; i < 8; i++)
        counts.push_back(r.u32());
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(counts[1], 8u);
    EXPECT_EQ(counts[2], 8u);
    EXPECT_EQ(counts[4], 1u);
    EXPECT_EQ(counts[5], 0u);
    EXPECT_EQ(counts[6], 1u);
    EXPECT_EQ(counts[7], 0u);
    std::vector<std::string> ids;
    size_t bone_at = 0, wait_at = 0, dumb_at = 0;
    while (r.at + 8 <= b.size()) {
        std::string id = r.field(4);
        uint32_t size = r.u32();
        ids.push_back(id);
        if (id == "ENOB")
            bone_at = r.at;
        if (id == "TIAW")
            wait_at = r.at;
        if (id == "BMUD")
            dumb_at = r.at;
        if (id == std::string(4, '\0')) {
            EXPECT_EQ(size, 0u);
            break;
        }
        r.at += size;
    }
    EXPECT_EQ(r.at, b.size());
    EXPECT_EQ(ids, (std::vector<std::string>{ "MBUS", "ENOB", "TIAW", "BMUD", std::string(4, '\0') }));

    // BONE: count, then per bone 24-byte name, quaternion, position, parent (56 bytes)
    reader bones{ b, bone_at - 4 };
    EXPECT_EQ(bones.u32(), 4u + 2u * 56u);
    ASSERT_EQ(bones.u32(), 2u);
    EXPECT_EQ(bones.field(24), name_field("hips", 24));
    bones.at += 28;
    EXPECT_EQ(bones.i32(), -1);
    EXPECT_EQ(bones.field(24), name_field("chest", 24));
    bones.at += 28;
    EXPECT_EQ(bones.i32(), 0);

    // WAIT: a record of 4 x {weight byte, bone byte} per vertex, holding the influences
    // the deformation takes (divided by their sum, those below 0.01 left out)
    reader w{ b, wait_at - 4 };
    EXPECT_EQ(w.u32(), 4u + 8u * 8u);
    ASSERT_EQ(w.u32(), 8u);
    struct {
        int vertex;
        uint8_t bytes[8];
    } expect[] = {
        { 0, { 255, 0, 0, 255, 0, 255, 0, 255 } },
        { 4, { 204, 1, 51, 0, 0, 255, 0, 255 } },   // 0.8 x 255.5 = 204.4, 0.2 x 255.5 = 51.1
        { 5, { 254, 1, 0, 255, 0, 255, 0, 255 } },  // 1 / 1.005 x 255.5 = 254.2; 0.005 / 1.005 < 0.01
    };
    for (const auto& e : expect) {
        reader v{ b, wait_at + 4 + 8 * static_cast<size_t>(e.vertex) };
        for (int k = 0; k < 8; k++)
            EXPECT_EQ(v.u8(), e.bytes[k]) << "vertex " << e.vertex << " byte " << k;
    }
    // DUMB: the hand below chest's node: parent index 1
    reader d{ b, dumb_at };
    EXPECT_EQ(d.field(24), name_field("hand", 24));
}

// Weight bytes at their edges: w x 255.5 cut, 0 below 2 (2 / 255.5 = 0.00783).
TEST_F(skinwright_exact, weight_byte_table)
{
    struct {
        float weight;
        int byte;
    } cases[] = { { 1.0f, 255 }, { 0.5f, 127 }, { 0.25f, 63 }, { 0.005f, 0 }, { 0.0078f, 0 },
                  { 0.0079f, 2 }, { 0.00783f, 2 }, { 0.75f, 191 }, { 0.1f, 25 }, { 0.9f, 229 } };
    for (auto c : cases)
        EXPECT_EQ(qcm_weight_byte(c.weight), c.byte) << c.weight;
}

// The movement file ------------------------------------------------------------------------------

// Sampling: step = (30 / frame rate) x 160 cut; a track without keys is sampled at
// start, start + step ... below the end, and at the end.
TEST_F(skinwright_exact, movement_sample_times_by_frame_rate)
{
    struct {
        int rate;
        std::vector<int32_t> times;
    } cases[] = {
        { 10, { 0, 480, 960, 1000 } },
        { 7, { 0, 685, 1000 } },
        { 30, { 0, 160, 320, 480, 640, 800, 960, 1000 } },
        { 1, { 0, 1000 } },
        { 20, { 0, 240, 480, 720, 960, 1000 } },
        { 16, { 0, 300, 600, 900, 1000 } },
    };
    Skinwright* mod = build();
    max_host::set_anim_range(Interval(0, 1000));
    for (const auto& c : cases) {
        mod->frame_rate = c.rate;
        byte_writer out;
        ASSERT_TRUE(mvf_build_file(mod, out));
        mvf::file f;
        ASSERT_TRUE(mvf::read(out.data(), &f));
        std::vector<int32_t> rot, pos;
        for (const auto& k : f.bones[0].rotations)
            rot.push_back(k.time);
        for (const auto& k : f.bones[1].positions)
            pos.push_back(k.time);
        EXPECT_EQ(rot, c.times) << c.rate;
        EXPECT_EQ(pos, c.times) << c.rate;
        EXPECT_EQ(f.rotation_total, static_cast<uint32_t>(c.times.size() + 1)) << c.rate;  // chest: 1 key
        EXPECT_EQ(f.position_total, static_cast<uint32_t>(2 * c.times.size())) << c.rate;
    }
}

// Position tangents of three records at 0, 100 and 300 ticks with values (0,0,0),
// (3,0,0) and (9,6,0), by the inner record's tangent types: smooth (vp - vn) x w with
// vp = (-0.03,0,0), vn = (0.03,0.03,0), w = 300 x 0.25 / 3 = 25; fast two thirds of the
// way to the neighbour; slow zero; anything else a third. The first record's in
// tangent and the last's out tangent are zero; their smooth other sides turn fast.
TEST_F(skinwright_exact, movement_position_tangents_by_type)
{
    struct {
        int in_type, out_type;
        Point3 in, out;
    } cases[] = {
        { 0, 0, Point3(-1.5f, -0.75f, 0), Point3(1.5f, 0.75f, 0) },
        { 3, 3, Point3(-2, 0, 0), Point3(4, 4, 0) },
        { 4, 4, Point3(0, 0, 0), Point3(0, 0, 0) },
        { 1, 1, Point3(-1, 0, 0), Point3(2, 2, 0) },
        { 2, 5, Point3(-1, 0, 0), Point3(2, 2, 0) },
        { 3, 0, Point3(-2, 0, 0), Point3(1.5f, 0.75f, 0) },
    };
    for (auto c : cases) {
        mvf_pos_key keys[3] = {};
        int32_t times[3] = { 0, 100, 300 };
        Point3 values[3] = { Point3(0, 0, 0), Point3(3, 0, 0), Point3(9, 6, 0) };
        for (int i = 0; i < 3; i++) {
            keys[i].time = times[i];
            keys[i].value = values[i];
            keys[i].in_type = 0;
            keys[i].out_type = 0;
        }
        keys[1].in_type = c.in_type;
        keys[1].out_type = c.out_type;
        mvf_position_tangents(keys, 3);
        std::string what = std::to_string(c.in_type) + "/" + std::to_string(c.out_type);
        for (int a = 0; a < 3; a++) {
            EXPECT_NEAR(keys[1].in[a], c.in[a], 1e-5f) << what << " axis " << a;
            EXPECT_NEAR(keys[1].out[a], c.out[a], 1e-5f) << what << " axis " << a;
            // first: in zero, out fast (2/3 of (3,0,0)); last: out zero, in fast
            EXPECT_NEAR(keys[0].in[a], 0.0f, 1e-6f);
            EXPECT_NEAR(keys[0].out[a], Point3(2, 0, 0)[a], 1e-5f) << what;
            EXPECT_NEAR(keys[2].in[a], Point3(-4, -4, 0)[a], 1e-5f) << what;
            EXPECT_NEAR(keys[2].out[a], 0.0f, 1e-6f);
        }
    }
}

// Weight bytes (weight x 10 + 0.5 cut), ease bytes (ease x 2.54 cut), ramps, tags with
// frames in ticks, the header and the root's travel taken out.
TEST_F(skinwright_exact, movement_bytes_weights_eases_ramps_tags)
{
    struct {
        float weight;
        uint8_t byte;
    } weights[] = { { 0.75f, 8 }, { 0.7f, 7 }, { 0.04f, 0 }, { 1.0f, 10 }, { 0.0f, 0 }, { 0.25f, 3 } };
    Skinwright* mod = build();
    max_host::set_anim_range(Interval(0, 3200));
    mod->ramp_in = 2;
    mod->ramp_out = 9;
    std::strcpy(mod->tags[1].name, "land");
    mod->tags[1].frame = 3;
    for (auto c : weights) {
        mod->bones[0].anim_weight = c.weight;
        byte_writer out;
        ASSERT_TRUE(mvf_build_file(mod, out));
        const std::vector<uint8_t>& b = out.data();
        reader r{ b };
        EXPECT_EQ(r.field(4), "QMVF");
        EXPECT_EQ(r.u32(), 5u);
        EXPECT_EQ(r.i32(), 0);
        EXPECT_EQ(r.i32(), 3200);
        mvf::file f;
        ASSERT_TRUE(mvf::read(b, &f));
        EXPECT_EQ(f.bones[0].weight, c.byte) << c.weight;
        EXPECT_EQ(f.bones[1].weight, 10);
        // the chest's TCB keys at 0 and 3200, eases 20, 10 and 50, 0: 50.8, 25.4, 127, 0
        ASSERT_EQ(f.bones[1].rotations.size(), 2u);
        EXPECT_EQ(f.bones[1].rotations[0].time, 0);
        EXPECT_EQ(f.bones[1].rotations[0].ease_in, 50);
        EXPECT_EQ(f.bones[1].rotations[0].ease_out, 25);
        EXPECT_EQ(f.bones[1].rotations[1].time, 3200);
        EXPECT_EQ(f.bones[1].rotations[1].ease_in, 127);
        EXPECT_EQ(f.bones[1].rotations[1].ease_out, 0);
        EXPECT_EQ(f.ramp_in, 2);
        EXPECT_EQ(f.ramp_out, 9);
        EXPECT_EQ(f.tags[1].name, "land");
        EXPECT_EQ(f.tags[1].time, 480);  // 3 frames of 160 ticks
        EXPECT_EQ(f.tags[0].time, 0);
        EXPECT_FALSE(f.facial);
        // the root travels 30 inches along host x: D's translation is game (-0.762, 0, 0);
        // death off: its first and last position keys stand at the same place
        EXPECT_NEAR(f.root_translation[0], -30 * 0.0254f, 1e-5f);
        EXPECT_NEAR(f.root_translation[1], 0.0f, 1e-6f);
        EXPECT_NEAR(f.root_translation[2], 0.0f, 1e-6f);
        const auto& hips = f.bones[0].positions;
        ASSERT_GE(hips.size(), 2u);
        for (int a = 0; a < 3; a++)
            EXPECT_NEAR(hips.back().value[a], hips.front().value[a], 1e-5f);
    }
}

// Rotation keys: each quaternion normalised, turned into game space (x, -z, y, w), into
// the files' turning sense (x, y and z negated), each component x 16383 cut toward
// zero. sin 45 deg x 16383 = 11584.53; half of 16383 = 8191.5.
TEST_F(skinwright_exact, movement_rotation_key_bytes)
{
    const float s = 0.70710678f;
    struct {
        const char* what;
        Quat q;
        int16_t bytes[4];
    } cases[] = {
        { "identity", Quat(0, 0, 0, 1), { 0, 0, 0, 16383 } },
        { "identity, not unit", Quat(0, 0, 0, 2), { 0, 0, 0, 16383 } },
        { "quarter turn about host x", Quat(s, 0, 0, s), { -11584, 0, 0, 11584 } },
        { "quarter turn about host y", Quat(0, s, 0, s), { 0, 0, -11584, 11584 } },
        { "quarter turn about host z", Quat(0, 0, s, s), { 0, 11584, 0, 11584 } },
        { "all halves, not unit", Quat(2, 2, 2, 2), { -8191, 8191, -8191, 8191 } },
        { "all halves, w negative", Quat(-1, 1, -1, -1), { 8191, -8191, -8191, -8191 } },
    };
    for (const auto& c : cases) {
        byte_writer out;
        mvf_write_quat(out, c.q);
        ASSERT_EQ(out.data().size(), 8u) << c.what;
        reader r{ out.data() };
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(r.s16(), c.bytes[k]) << c.what << " component " << k;
    }
    // In the file: the chest's key at 0 is the identity; its key at 3200 a turn of 45
    // degrees about x (sin 22.5 deg x 16383 = 6269.50, cos 22.5 deg x 16383 = 15135.82).
    Skinwright* mod = build();
    max_host::set_anim_range(Interval(0, 3200));
    byte_writer out;
    ASSERT_TRUE(mvf_build_file(mod, out));
    mvf::file f;
    ASSERT_TRUE(mvf::read(out.data(), &f));
    ASSERT_EQ(f.bones[1].rotations.size(), 2u);
    const int16_t* v0 = f.bones[1].rotations[0].value;
    EXPECT_EQ(std::vector<int16_t>(v0, v0 + 4), (std::vector<int16_t>{ 0, 0, 0, 16383 }));
    const int16_t* v1 = f.bones[1].rotations[1].value;
    EXPECT_EQ(v1[0] < 0 ? -v1[0] : v1[0], 6269);
    EXPECT_EQ(v1[1], 0);
    EXPECT_EQ(v1[2], 0);
    EXPECT_EQ(v1[3], 15135);
}

} // namespace
