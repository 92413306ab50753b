// The skeletal modifier inside the host: its chunks in the scene file, the
// deformation, the panels, the ".qcm" file read back by the engine's character reader
// and skinned by the engine, the ".mvf" file read by the tests' own reader, and the
// road through hostrun and grindlor.
#include "plugins/skinwright/skelmod.h"
#include "qsdk/ca/character.h"
#include "tests/skinwright/mvf_reader.h"
#include "tests/skinwright/skin_sample.h"
#include "tests/support/engine_env.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

extern "C" BOOL DllMain(HINSTANCE module, ULONG reason, void* reserved);

namespace {

int module_tag;

// A column of three rings of four vertices (z 0, 20, 40) on two bones: "hips" at the
// origin and "chest" at z 20 below it; a dummy "hand" on the chest.
const char* const column_scene = R"(material skin standard guard.tga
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
  vertex 10 0 40
  vertex 0 10 40
  vertex -10 0 40
  vertex 0 -10 40
  face 0 1 5 smooth 1
  face 0 5 4 smooth 1
  face 1 2 6 smooth 1
  face 1 6 5 smooth 1
  face 2 3 7 smooth 1
  face 2 7 6 smooth 1
  face 3 0 4 smooth 1
  face 3 4 7 smooth 1
  face 4 5 9 smooth 1
  face 4 9 8 smooth 1
  face 5 6 10 smooth 1
  face 5 10 9 smooth 1
  face 6 7 11 smooth 1
  face 6 11 10 smooth 1
  face 7 4 8 smooth 1
  face 7 8 11 smooth 1
  material skin
  position 5 -3 2
node hips
  object point
  position 0 0 0
  key linear_position 0 0 0 0
  key linear_position 3200 30 0 0
node chest parent hips
  object point
  position 0 0 20
  key rotation 0 0 1 0 0
  key rotation 3200 1 0 0 45
node hand parent chest
  object dummy
  position 10 0 10
range 0 3200
)";

class skinwright_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { DllMain(&module_tag, DLL_PROCESS_ATTACH, nullptr); }
    void SetUp() override
    {
        max_host::reset();
        env_.start();
    }
    void TearDown() override { max_host::reset(); }

    // The column scene with the modifier on "body", its panels open, both bones added
    // and the vertices weighted: ring 0 on hips, ring 2 on chest, ring 1 half and half.
    Skinwright* column(bool weights = true)
    {
        std::string error;
        skin_sample::character c = skin_sample::on_scene_body(column_scene, { "hips", "chest" }, true, &error);
        body = c.mesh;
        Skinwright* mod = c.mod;
        EXPECT_NE(mod, nullptr) << error;
        if (mod && weights) {
            for (int v = 0; v < 4; v++) {
                mod->set_vertex_weight(v, 0, 1.0f);
                mod->set_vertex_weight(v + 4, 0, 0.5f);
                mod->set_vertex_weight(v + 4, 1, 0.5f);
                mod->set_vertex_weight(v + 8, 1, 1.0f);
            }
        }
        return mod;
    }

    static std::vector<uint8_t> save(Skinwright* mod)
    {
        ISave isave;
        EXPECT_EQ(mod->Save(&isave), IO_OK);
        return isave.bytes();
    }

    static void load(Skinwright* mod, const std::vector<uint8_t>& bytes)
    {
        ILoad iload(bytes.data(), bytes.size());
        EXPECT_EQ(mod->Load(&iload), IO_OK);
    }

    // The top-level chunk ids of saved bytes.
    static std::vector<int> chunk_ids(const std::vector<uint8_t>& bytes)
    {
        std::vector<int> ids;
        ILoad iload(bytes.data(), bytes.size());
        while (iload.OpenChunk() == IO_OK) {
            ids.push_back(iload.CurChunkID());
            iload.CloseChunk();
        }
        return ids;
    }

    std::vector<uint8_t> file_bytes(const std::string& name) const
    {
        std::string text = tarn::read_file(env_.dir() / name);
        return std::vector<uint8_t>(text.begin(), text.end());
    }

    tarn::engine_env env_;
    INode* body = nullptr;
};

// Chunks in the scene file ------------------------------------------------------------------

TEST_F(skinwright_test, saves_its_chunks_in_order_and_loads_them_back_byte_for_byte)
{
    Skinwright* mod = column();
    mod->vertex_count = 3;
    std::vector<uint8_t> first = save(mod);
    std::vector<int> expected = { MODIFIER_BASE_CHUNK, 1002, 1000, 17000, 17001, 3000, 3001, 4000, 4001,
                                  1001, 18000, 18001, 18002, 1003, 8000 };
    EXPECT_EQ(chunk_ids(first), expected);

    Skinwright fresh;
    load(&fresh, first);
    EXPECT_EQ(fresh.get_num_bones(), 2);
    EXPECT_EQ(fresh.bones[1].parent, 0);
    EXPECT_STREQ(fresh.bones[1].name, "chest");
    EXPECT_FLOAT_EQ(fresh.vertices[0].influence[0].weight, 1.0f);
    EXPECT_EQ(save(&fresh), first);
}

TEST_F(skinwright_test, fifty_thousand_vertices_come_back_identical_through_one_bulk_chunk)
{
    Skinwright* mod = column(false);
    mod->vertex_count = 50000;
    for (int v = 0; v < mod->vertex_count; v++) {
        mod->set_vertex_weight(v, v % 2, 0.25f + static_cast<float>(v % 7) * 0.1f);
        mod->set_vertex_weight(v, 1 - v % 2, 0.125f);
    }
    std::vector<uint8_t> first = save(mod);
    std::vector<int> ids = chunk_ids(first);
    // no per-vertex chunk: ids 18000 + i would wrap past 65535 into other chunks' ids
    EXPECT_EQ(std::count(ids.begin(), ids.end(), static_cast<int>(SKIN_CHUNK_WEIGHTS)), 1);
    for (int id : ids)
        EXPECT_LT(id, SKIN_CHUNK_VERTEX);
    Skinwright fresh;
    load(&fresh, first);
    EXPECT_EQ(fresh.vertex_count, 50000);
    EXPECT_EQ(fresh.vertices[49999].influence[1].bone, 0);
    EXPECT_EQ(save(&fresh), first);
}

// Writes one chunk into a modifier block as the host would.
void chunk(ISave& s, USHORT id, const std::vector<uint8_t>& payload)
{
    ULONG n = 0;
    s.BeginChunk(id);
    if (!payload.empty())
        s.Write(payload.data(), static_cast<ULONG>(payload.size()), &n);
    s.EndChunk();
}

std::vector<uint8_t> le32(std::initializer_list<int32_t> values)
{
    std::vector<uint8_t> out;
    for (int32_t v : values)
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return out;
}

std::vector<uint8_t> influence_bytes(std::initializer_list<std::pair<float, int32_t>> slots)
{
    std::vector<uint8_t> out;
    for (auto [w, b] : slots) {
        uint8_t f[4];
        std::memcpy(f, &w, 4);
        out.insert(out.end(), f, f + 4);
        auto bb = le32({ b });
        out.insert(out.end(), bb.begin(), bb.end());
    }
    return out;
}

TEST_F(skinwright_test, reads_the_chunks_of_older_versions_and_ignores_counts_and_ids_out_of_range)
{
    ISave s;
    chunk(s, 1000, le32({ 4 }));
    chunk(s, 1001, le32({ 2 }));
    chunk(s, 5002, le32({ 2, 16, 0 }));           // old weights of bone 2: vertex 0 full
    chunk(s, 6003, { 7 });                        // animation weight of bone 3: 0.7
    chunk(s, 9001, le32({ 0 }));                  // parent of bone 1
    chunk(s, 9002, le32({ 77 }));                 // a parent outside the table
    chunk(s, 2001, { 'a', 'r', 'm', 0 });         // a bone name as text
    chunk(s, 7000, le32({ 5, 6 }));               // ramps
    chunk(s, 13000, le32({ 12, 0 }));             // frame rate and 4 unused bytes
    chunk(s, 16000, { 1 });                       // death
    chunk(s, 1000, le32({ 60 }));                 // more bones than the table: ignored
    chunk(s, 1001, le32({ 100000 }));             // more vertices than the table: ignored
    chunk(s, 17070, std::vector<uint8_t>(33, 1)); // a bone past the table: ignored
    chunk(s, 18001, influence_bytes({ { 0.5f, 77 }, { 0.5f, 1 }, { 0.0f, -1 }, { 0.0f, -1 } }));
    Skinwright mod;
    load(&mod, s.bytes());
    EXPECT_EQ(mod.get_num_bones(), 4);
    EXPECT_EQ(mod.vertex_count, 2);
    EXPECT_FLOAT_EQ(mod.vertices[0].influence[0].weight, 1.0f);
    EXPECT_EQ(mod.vertices[0].influence[0].bone, 2);
    EXPECT_FLOAT_EQ(mod.bones[3].anim_weight, 0.7f);
    EXPECT_EQ(mod.bones[1].parent, 0);
    EXPECT_EQ(mod.bones[2].parent, -1);
    EXPECT_STREQ(mod.bones[1].name, "arm");
    EXPECT_EQ(mod.ramp_in, 5);
    EXPECT_EQ(mod.ramp_out, 6);
    EXPECT_EQ(mod.frame_rate, 12);
    EXPECT_EQ(mod.death, 1);
    // the influence naming bone 77 is dropped, the other kept
    EXPECT_EQ(mod.vertices[1].influence[0].bone, -1);
    EXPECT_EQ(mod.vertices[1].influence[1].bone, 1);

    // a frame rate of 0 from chunks would never advance the sampling
    ISave zero;
    chunk(zero, 1003, { 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0 });
    Skinwright z;
    load(&z, zero.bytes());
    EXPECT_EQ(z.frame_rate, 1);
}

TEST_F(skinwright_test, a_loaded_scene_keeps_its_saved_weights_through_the_first_evaluation)
{
    Skinwright* mod = column();
    // coincident vertices (a texture seam) with weights of their own
    mod->set_vertex_weight(0, 0, 0.0f);
    mod->set_vertex_weight(0, 1, 0.8f);
    std::vector<uint8_t> saved = save(mod);
    auto* tri = new TriObject();
    tri->mesh = static_cast<TriObject*>(body->GetObjectRef())->mesh;
    tri->mesh.verts[4] = tri->mesh.verts[0];  // seam: vertex 4 where vertex 0 is
    INode* copy = max_host::create_node("copy", tri);
    auto* loaded = new Skinwright();
    load(loaded, saved);
    max_host::add_modifier(copy, loaded);
    copy->EvalWorldState(0);
    EXPECT_EQ(save(loaded), saved);
}

// Weights and deformation ---------------------------------------------------------------------

TEST_F(skinwright_test, weight_bytes_follow_the_weights_and_never_wrap)
{
    struct {
        float weight;
        int byte;
    } cases[] = { { 1.0f, 255 }, { 0.5f, 127 }, { 0.005f, 0 }, { 1.002f, 255 }, { 1.5f, 255 }, { 0.0078f, 0 },
                  { 0.008f, 2 }, { -0.5f, 0 } };
    for (auto c : cases)
        EXPECT_EQ(qcm_weight_byte(c.weight), c.byte) << c.weight;
}

TEST_F(skinwright_test, set_vertex_weight_keeps_influences_packed)
{
    Skinwright mod;
    for (int b : { 3, 7, 9, 2 })
        mod.set_vertex_weight(0, b, 0.25f);
    mod.set_vertex_weight(0, 5, 0.5f);  // a fifth influence is dropped
    mod.set_vertex_weight(0, 7, 0.0f);
    int expect[] = { 3, 9, 2, -1 };
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(mod.vertices[0].influence[k].bone, expect[k]);
    mod.set_vertex_weight(0, 2, 0.0f);
    EXPECT_EQ(mod.vertices[0].influence[2].bone, -1);
    EXPECT_EQ(mod.vertices[0].influence[2].weight, 0.0f);
}

TEST_F(skinwright_test, bind_pose_keeps_the_mesh_and_weights_are_normalised_as_the_host_shows_them)
{
    Skinwright* mod = column();
    mod->set_vertex_weight(1, 0, 2.0f);  // sums to 2: moved as if halved
    Mesh bind = static_cast<TriObject*>(body->EvalWorldState(0).obj)->mesh;
    const Mesh& input = *mod->input_copy;
    for (int v = 0; v < input.getNumVerts(); v++)
        for (int a = 0; a < 3; a++)
            EXPECT_NEAR(bind.verts[static_cast<size_t>(v)][a], input.verts[static_cast<size_t>(v)][a], 1e-4f) << v;
    EXPECT_EQ(mod->add_bone_node(nullptr), -1);
}

TEST_F(skinwright_test, deleting_a_bone_moves_the_later_bones_down)
{
    Skinwright* mod = column();
    INode* extra = max_host::create_node("tail", CreatePlainObject(HELPER_CLASS_ID, POINTHELP_CLASS_ID));
    EXPECT_EQ(mod->add_bone_node(extra), 2);
    mod->set_vertex_weight(8, 2, 0.3f);
    mod->delete_bone(0);
    EXPECT_EQ(mod->get_num_bones(), 2);
    EXPECT_STREQ(mod->bones[1].name, "tail");
    EXPECT_EQ(mod->vertices[8].influence[0].bone, 0);  // chest
    EXPECT_EQ(mod->vertices[8].influence[1].bone, 1);  // tail
    EXPECT_EQ(mod->vertices[0].influence[0].bone, -1); // hips' influence gone
}

// The character file read by the engine ------------------------------------------------------

// The engine's frame of a host transform taken relative to the mesh's object space.
matrix43 game_transform(const Matrix3& host)
{
    Matrix3 m = host;
    m.NoScale();
    Quat q(m);
    q.Normalize();
    export_quat(q);
    q = q.Conjugate();  // the engine's turning sense
    Point3 p = host.GetTrans();
    export_point(p);
    matrix43 out;
    out.set(quaternion(q.x, q.y, q.z, q.w), vector(p.x, p.y, p.z));
    return out;
}

// Skins the file's mesh in the engine with every bone posed where the host has it at t.
std::vector<vector> engine_skin(base_character* base, Skinwright* mod, INode* body, TimeValue t)
{
    character_instance in(base);
    Matrix3 meshinv = Inverse(body->GetNodeTM(0));
    in.frame_stamp = 7;
    for (int b = 0; b < base->num_bones; b++) {
        in.pose[b] = game_transform(mod->bones[b].node->GetNodeTM(t) * meshinv);
        in.overrides[b].pose_stamp = in.frame_stamp;
        in.overrides[b].skinning_stamp = 0;
    }
    std::vector<vector> out(static_cast<size_t>(base->lod_meshes[0].sub->num_vertices));
    in.skin_mesh(out.data(), &base->lod_meshes[0], nullptr, nullptr, nullptr, true);
    return out;
}

TEST_F(skinwright_test, the_engine_reads_the_character_and_skins_it_as_the_host_deforms_it)
{
    Skinwright* mod = column();
    max_host::set_save_file_names({ env_.dir() / "guard.qcm" });
    max_host::set_picks({ { "hand" } });
    ASSERT_TRUE(max_host::click(max_host::find_page("Mesh Parameters"), IDC_EXPORT_QCM));
    ASSERT_TRUE(tarn::file_exists(env_.dir() / "guard.qcm"));
    EXPECT_EQ(max_host::save_dialog_flags().back(), OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST);
    std::vector<uint8_t> bytes = file_bytes("guard.qcm");

    character_system_start();
    base_character* base = character_slot(0);
    base->reset();
    character_mesh& mesh = base->lod_meshes[0];
    ASSERT_TRUE(mesh.read_bytes(base, "guard.qcm", bytes.data(), bytes.size()));
    ASSERT_EQ(base->num_bones, 2);
    EXPECT_EQ(base->bones[1].parent, 0);
    ASSERT_EQ(mesh.num_weights, 12);
    EXPECT_EQ(mesh.weights[0].weights[0], 255);
    EXPECT_EQ(mesh.weights[4].weights[0], 127);
    EXPECT_EQ(mesh.weights[4].weights[1], 127);
    EXPECT_EQ(mesh.weights[0].bones[1], 255);
    EXPECT_EQ(mesh.file->num_dummies, 1);
    EXPECT_EQ(mesh.file->dummies[0].parent, 1);
    base->num_lod_meshes = 1;

    for (TimeValue t : { 0, 1600, 3200 }) {
        std::vector<vector> skinned = engine_skin(base, mod, body, t);
        const Mesh& host = static_cast<TriObject*>(body->EvalWorldState(t).obj)->mesh;
        for (int v = 0; v < 12; v++) {
            Point3 p = host.verts[static_cast<size_t>(v)];
            export_point(p);
            // weights of 127/255 for a half: the byte form loses up to 0.4 % per influence
            float tolerance = v >= 4 && v < 8 ? 0.006f : 1e-4f;
            EXPECT_NEAR(skinned[static_cast<size_t>(v)].x, p.x, tolerance) << "t " << t << " vertex " << v;
            EXPECT_NEAR(skinned[static_cast<size_t>(v)].y, p.y, tolerance) << "t " << t << " vertex " << v;
            EXPECT_NEAR(skinned[static_cast<size_t>(v)].z, p.z, tolerance) << "t " << t << " vertex " << v;
        }
    }
    character_system_shutdown();
}

TEST_F(skinwright_test, a_refused_mesh_or_cancelled_dialog_writes_no_file)
{
    Skinwright* mod = column();
    mod->bones[1].parent = -1;  // two roots
    max_host::set_save_file_names({ env_.dir() / "two_roots.qcm" });
    EXPECT_FALSE(mod->export_qcm_file());
    EXPECT_FALSE(tarn::file_exists(env_.dir() / "two_roots.qcm"));
    max_host::set_save_file_names({ "" });
    EXPECT_FALSE(mod->export_qcm_file());
    EXPECT_FALSE(mod->export_mvf_file());
}

// Message boxes: trigger, caption, text, type, answer and what the call answers.
TEST_F(skinwright_test, message_boxes)
{
    struct box_case {
        const char* trigger;
        std::function<bool(Skinwright*)> run;
        std::string caption;
        std::string text;
        UINT type;
        int answer;
        bool result;
    };
    std::string existing = env_.dir() / "old.qcm";
    tarn::write_file(existing, std::string("old"));
    // the ".qcm" export with one bone's parent link set
    auto qcm_with_parent = [&](int bone, int parent) {
        return [&, bone, parent](Skinwright* m) {
            m->bones[bone].parent = parent;
            max_host::set_save_file_names({ env_.dir() / "a.qcm" });
            return m->export_qcm_file();
        };
    };
    std::vector<box_case> cases = {
        { "two root bones", qcm_with_parent(1, -1), "Node Error!", "body: Found unlinked bone - #1.", MB_OK, IDOK,
          false },
        { "no root bone", qcm_with_parent(0, 1), "Node Error!", "body: no root bone found.", MB_OK, IDOK, false },
        { "bone of its own", qcm_with_parent(1, 1), "Node Error!",
          "body: Bone #1 has a parent link outside one tree of bones.", MB_OK, IDOK, false },
        { "parent past the bones", qcm_with_parent(1, 2), "Node Error!",
          "body: Bone #1 has a parent link outside one tree of bones.", MB_OK, IDOK, false },
        { "no material",
          [&](Skinwright* m) {
              GetCOREInterface()->GetINodeByName("body")->SetMtl(nullptr);
              max_host::set_save_file_names({ env_.dir() / "a.qcm" });
              return m->export_qcm_file();
          },
          "Node Error!", "body: Object has no material.", MB_OK, IDOK, false },
        { "replace an existing file: no",
          [&](Skinwright* m) {
              max_host::set_save_file_names({ existing });
              return m->export_qcm_file();
          },
          "Save Quarrix Character Mesh", existing + " already exists.\nDo you want to replace it?",
          MB_YESNO | MB_ICONWARNING, IDNO, false },
        { "two roots in the hierarchy",
          [&](Skinwright* m) {
              m->bones[1].node->GetParentNode()->detach_child(m->bones[1].node);
              GetCOREInterface()->GetRootNode()->AttachChild(m->bones[1].node);
              m->build_parent_list();
              return true;
          },
          "Bone Hierarchy Warning", "Multiple root bones found, you greedy bastard.", MB_OK | MB_ICONWARNING, IDOK,
          true },
        { "no bones in the hierarchy",
          [&](Skinwright* m) {
              m->delete_bone(1);
              m->delete_bone(0);
              m->build_parent_list();
              return true;
          },
          "Bone Hierarchy Warning", "No root bone found.  Bad artist, no cookie.", MB_OK | MB_ICONWARNING, IDOK, true },
        { "movement file without a root",
          [&](Skinwright* m) {
              m->bones[0].parent = 1;
              m->bones[1].parent = 0;
              max_host::set_save_file_names({ env_.dir() / "a.mvf" });
              return m->export_mvf_file();
          },
          "Export Error", "No root bone found.  We warned you\nabout this before, export can not continue.",
          MB_OK | MB_ICONERROR, IDOK, false },
        { "long bone name",
          [&](Skinwright* m) {
              INode* n = max_host::create_node("a_bone_with_a_name_of_30_chars",
                                               CreatePlainObject(HELPER_CLASS_ID, POINTHELP_CLASS_ID));
              return m->add_bone_node(n) == 2;
          },
          "Artist Error",
          "Bone name too long - a_bone_with_a_name_of_30_chars. (max name len = 23)\nIf this keeps up you will be "
          "beaten with sticks.",
          MB_OK | MB_ICONWARNING, IDOK, true },
    };
    for (const box_case& c : cases) {
        max_host::reset();
        Skinwright* mod = column();
        size_t before = max_host::message_boxes().size();
        max_host::set_answers({ c.answer });
        EXPECT_EQ(c.run(mod), c.result) << c.trigger;
        ASSERT_EQ(max_host::message_boxes().size(), before + 1) << c.trigger;
        const message_box_record& box = max_host::message_boxes().back();
        EXPECT_EQ(box.caption, c.caption) << c.trigger;
        EXPECT_EQ(box.text, c.text) << c.trigger;
        EXPECT_EQ(box.type, c.type) << c.trigger;
        EXPECT_EQ(box.answer, c.answer) << c.trigger;
    }
    EXPECT_EQ(tarn::read_file(existing), "old");
}

// Panels and vertex selection ------------------------------------------------------------------

TEST_F(skinwright_test, panel_rows_and_spinners_follow_the_bones_and_the_selected_vertices)
{
    Skinwright* mod = column();
    HWND mesh = max_host::find_page("Mesh Parameters");
    HWND mvf = max_host::find_page("MVF Parameters");
    ASSERT_TRUE(mesh && mvf && max_host::find_page("Version"));
    EXPECT_EQ(max_host::control_record(max_host::find_page("Version"), IDC_VERSION_TEXT)->text, "V1.53 - Quarrix");
    mod->updateui();
    EXPECT_EQ(max_host::control_record(mesh, IDC_BONE_CHECK + 1)->text, "chest");
    EXPECT_FALSE(max_host::control_record(mesh, IDC_BONE_CHECK + 2)->enabled);
    EXPECT_EQ(max_host::control_record(mvf, IDC_FRAME_RATE_SPIN)->ivalue, 10);

    // select vertices 4 and 8 in the viewport: the chest spinner is indeterminate
    max_host::set_sub_object_level(mod, 1);
    EXPECT_EQ(max_host::transform_modes().select, mod->select_mode);
    EXPECT_EQ(max_host::transform_modes().move, nullptr);
    ViewExp* vpt = max_host::viewport();
    vpt->getGW()->set_view(2.0f, 200, 200);
    body->EvalWorldState(0);
    // a top view sees the rings on top of each other: vertices 4 and 8 by hit records
    mod->ClearSelection(1);
    for (int v : { 4, 8 }) {
        HitRecord hit;
        hit.hitInfo = static_cast<ULONG>(v);
        mod->SelectSubComponent(&hit, TRUE, FALSE);
    }
    mod->update_weight_spinners();
    EXPECT_TRUE(max_host::control_record(mesh, IDC_WEIGHT_SPIN + 1)->indeterminate);
    EXPECT_TRUE(max_host::control_record(mesh, IDC_WEIGHT_SPIN + 0)->indeterminate);
    // dragging row 0 to 40 gives both selected vertices 0.4 of hips
    max_host::drag_spinner(mesh, IDC_WEIGHT_SPIN + 0, 40);
    EXPECT_FLOAT_EQ(mod->vertices[4].influence[0].weight, 0.4f);
    EXPECT_FLOAT_EQ(mod->vertices[8].influence[1].weight, 0.4f);

    // the viewport: clicking a vertex of the top ring hits the three rings under it
    mod->ClearSelection(1);
    vpt->getGW()->setTransform(body->GetObjectTM(0));
    IPoint2 pixel = vpt->getGW()->project(mod->output_copy->getVert(0));
    EXPECT_EQ(max_host::click_sub_objects(mod, body, pixel, true, false), 3);
    EXPECT_EQ(mod->output_copy->vertSel.NumberSet(), 3);

    // markers: a plus per vertex coloured by the checked bones' weight, a box per selected one
    max_host::set_keys_held(false, false);
    max_host::click(mesh, IDC_BONE_CHECK + 1);
    vpt->getGW()->clear_markers();
    mod->Display(0, body, vpt, 0, nullptr);
    const auto& markers = vpt->getGW()->markers();
    ASSERT_EQ(markers.size(), 15u);
    EXPECT_EQ(markers[0].type, PLUS_SIGN_MRKR);
    EXPECT_EQ(markers[1].type, HOLLOW_BOX_MRKR);
    EXPECT_EQ(markers.back().color, Point3(1.0f, 0.0f, 0.0f));  // vertex 11: chest only

    // movement page: with rows 0 and 1 checked, row 0's spinner sets both weights
    max_host::click(mvf, IDC_BONE_CHECK + 0);
    max_host::set_keys_held(true, false);
    max_host::click(mvf, IDC_BONE_CHECK + 1);
    max_host::set_keys_held(false, false);
    max_host::type_spinner(mvf, IDC_WEIGHT_SPIN + 0, 60);
    EXPECT_FLOAT_EQ(mod->bones[0].anim_weight, 0.6f);
    EXPECT_FLOAT_EQ(mod->bones[1].anim_weight, 0.6f);
    mod->EndEditParams(GetCOREInterface(), 0, nullptr);
    EXPECT_EQ(max_host::find_page("Mesh Parameters"), nullptr);
}

// The movement file --------------------------------------------------------------------------

TEST_F(skinwright_test, movement_file_holds_the_keys_the_sample_times_and_the_root_travel)
{
    Skinwright* mod = column();
    max_host::set_anim_range(Interval(0, 1000));
    max_host::set_save_file_names({ env_.dir() / "walk.mvf" });
    ASSERT_TRUE(max_host::click(max_host::find_page("MVF Parameters"), IDC_EXPORT_MVF));
    mvf::file f;
    ASSERT_TRUE(mvf::read(file_bytes("walk.mvf"), &f));
    EXPECT_EQ(f.start, 0);
    EXPECT_EQ(f.end, 1000);
    ASSERT_EQ(f.bones.size(), 2u);
    // hips: a Bezier position track, no rotation track: rotations sampled every 480 ticks
    std::vector<int32_t> times;
    for (const mvf::rot_key& k : f.bones[0].rotations)
        times.push_back(k.time);
    EXPECT_EQ(times, (std::vector<int32_t>{ 0, 480, 960, 1000 }));
    // chest: its TCB keys at 0 and 3200; only the first lies in the range
    EXPECT_EQ(f.bones[1].rotations.size(), 1u);
    uint32_t rot = 0, pos = 0;
    for (const mvf::bone& b : f.bones) {
        rot += static_cast<uint32_t>(b.rotations.size());
        pos += static_cast<uint32_t>(b.positions.size());
        EXPECT_EQ(b.weight, 10);
    }
    EXPECT_EQ(f.rotation_total, rot);
    EXPECT_EQ(f.position_total, pos);
    // the root's travel is taken out: its first and last keys stand at the same place
    const auto& hips = f.bones[0].positions;
    ASSERT_GE(hips.size(), 1u);
    EXPECT_NEAR(hips.back().value[0], hips.front().value[0], 1e-5f);
    // the travel over the range: 30 x 1000 / 3200 inches along x, as game -x
    EXPECT_NEAR(f.root_translation[0], -30.0f * 1000.0f / 3200.0f * 0.0254f, 1e-5f);
    EXPECT_FALSE(f.facial);
    // the chest stands 20 inches above the hips at every sample: game (0, 0.508, 0)
    ASSERT_EQ(f.bones[1].positions.size(), 4u);
    for (const mvf::pos_key& k : f.bones[1].positions) {
        EXPECT_NEAR(k.value[0], 0.0f, 1e-6f);
        EXPECT_NEAR(k.value[1], 20.0f * 0.0254f, 1e-6f);
        EXPECT_NEAR(k.value[2], 0.0f, 1e-6f);
    }
    // the chest's second rotation key lies past the range: its end key is missing
    ASSERT_EQ(max_host::message_boxes().size(), 1u);
    EXPECT_EQ(max_host::message_boxes()[0].text, "Bone missing rotation key at end frame.");
    EXPECT_EQ(max_host::message_boxes()[0].caption, "chest");

    // death keeps the travel in the end key
    mod->death = 1;
    max_host::set_save_file_names({ env_.dir() / "die.mvf" });
    ASSERT_TRUE(mod->export_mvf_file());
    mvf::file d;
    ASSERT_TRUE(mvf::read(file_bytes("die.mvf"), &d));
    EXPECT_NEAR(d.bones[0].positions.back().value[0] - d.bones[0].positions.front().value[0],
                -30.0f * 1000.0f / 3200.0f * 0.0254f, 1e-4f);
}

TEST_F(skinwright_test, movement_tangents_and_bytes)
{
    // evenly spaced inner record, tension, continuity and bias 0: ta = tb = (g1 - g2) / 4
    mvf_rot_key keys[3];
    for (int i = 0; i < 3; i++) {
        keys[i] = {};
        keys[i].time = i * 100;
        Quat q = Quat::from_axis_angle(Point3(0, 0, 1), 0.3f * static_cast<float>(i * i));
        q.MakeMatrix(keys[i].tm);
    }
    mvf_rotation_tangents(keys, 3);
    Quat q0 = Quat::from_axis_angle(Point3(0, 0, 1), 0.0f), q1 = Quat::from_axis_angle(Point3(0, 0, 1), 0.3f),
         q2 = Quat::from_axis_angle(Point3(0, 0, 1), 1.2f);
    Quat g1 = LnDif(q0, q1), g2 = LnDif(q1, q2);
    Quat t((g1.x - g2.x) * 0.25f, (g1.y - g2.y) * 0.25f, (g1.z - g2.z) * 0.25f, (g1.w - g2.w) * 0.25f);
    Quat expect = q1 * Exp(t);
    EXPECT_NEAR(keys[1].a.z, expect.z, 1e-5f);
    EXPECT_NEAR(keys[1].b.w, expect.w, 1e-5f);
    // one record alone (start equal to end) and equal times stay finite
    mvf_pos_key one[1] = {};
    one[0].value = Point3(1, 2, 3);
    mvf_position_tangents(one, 1);
    EXPECT_TRUE(std::isfinite(one[0].in.x) && std::isfinite(one[0].out.x));
    mvf_rot_key lone[1] = {};
    mvf_rotation_tangents(lone, 1);
    EXPECT_TRUE(std::isfinite(lone[0].a.w));

    EXPECT_FALSE(vertex_moves(std::vector<Point3>(3, Point3(1, 1, 1)).data(), 3));
    std::vector<Point3> moving = { Point3(1, 1, 1), Point3(1, 1, 1), Point3(1, 1, 1.5f) };
    EXPECT_TRUE(vertex_moves(moving.data(), 3));
}

TEST_F(skinwright_test, facial_block_and_a_range_of_one_instant)
{
    Skinwright* mod = column();
    mod->facial = 1;
    max_host::set_anim_range(Interval(480, 480));
    byte_writer out;
    ASSERT_TRUE(mvf_build_file(mod, out));
    mvf::file f;
    ASSERT_TRUE(mvf::read(out.data(), &f));
    EXPECT_TRUE(f.facial);
    EXPECT_EQ(f.facial_frames, 1u);
    EXPECT_EQ(f.moving_vertices.size(), 0u);  // nothing moves below the modifier
    EXPECT_EQ(f.bones[0].rotations.size(), 1u);
}

// The road through the programs ----------------------------------------------------------------

TEST_F(skinwright_test, hostrun_exports_saves_and_reloads_and_grindlor_converts)
{
    std::string scene = std::string(column_scene) + R"(
skin body
bones hips chest
hierarchy
weight hips 100 0 1 2 3
weight chest 100 8 9 10 11
weight hips 50 4 5 6 7
weight chest 50 4 5 6 7
attach hand
export qcm guard.qcm
export mvf guard.mvf
save_chunks guard.chunks
)";
    tarn::write_file(env_.dir() / "guard.txt", scene);
    auto r = tarn::run(tarn::program_path("hostrun"),
                       { tarn::program_path("skinwright.so"), "guard.txt", "guard.qcm" }, env_.dir().path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("export guard.qcm: written"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("export guard.mvf: written"), std::string::npos) << r.out;

    // the saved chunks loaded onto the same node export the same file
    std::string reload = std::string(column_scene) + R"(
load_chunks guard.chunks body
attach hand
export qcm again.qcm
save_chunks again.chunks
)";
    tarn::write_file(env_.dir() / "again.txt", reload);
    r = tarn::run(tarn::program_path("hostrun"), { tarn::program_path("skinwright.so"), "again.txt", "x.qcm" },
                  env_.dir().path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(tarn::read_file(env_.dir() / "again.chunks"), tarn::read_file(env_.dir() / "guard.chunks"));
    EXPECT_EQ(tarn::read_file(env_.dir() / "again.qcm"), tarn::read_file(env_.dir() / "guard.qcm"));

    r = tarn::run(tarn::program_path("grindlor"), { "guard.qcm" }, env_.dir().path());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(tarn::file_exists(env_.dir() / "guard.q3c")) << r.out;
}

// hostrun with the modifier on a scene: the column and the directives after it.
tarn::run_result hostrun_skin(const tarn::engine_env& env, const std::string& directives,
                              const std::string& scene = column_scene)
{
    tarn::write_file(env.dir() / "skin.txt", scene + directives);
    return tarn::run("/usr/bin/timeout", { "60", tarn::program_path("hostrun"), tarn::program_path("skinwright.so"),
                                           "skin.txt", "skin.qcm" },
                     env.dir().path());
}

int lines_of(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Every directive that names what the scene or the modifier lacks, or a number its
// setting cannot hold, stops the run with exit 2 and a message naming its line; the
// numbers include seeded random ones out of range or not numbers at all.
TEST_F(skinwright_test, hostrun_refuses_bad_directives_by_line)
{
    std::vector<std::string> bad = {
        "bones hips nosuch", "drop_bones nosuch", "attach hand nosuch", "weight nosuch 50 0", "paint nosuch 50 0 0",
        "motion weight nosuch 50", "weight hips 101 0", "weight hips -1 0", "weight hips 50 12", "weight hips 50 -1",
        "weight hips 50 1.5", "motion death maybe", "motion facial 1", "motion death", "motion weight hips 100.5",
        "weight hips 100 nan", "weight hips nan 0", "paint hips 50 1e30 0", "paint hips 50 -2147483648 0",
        "paint hips 50 0", "view 1 nan 0", "view 0 0 0", "view inf 0 0", "time 1e30", "time 0.5", "time nan",
        "motion rate inf", "motion ramp_in 1e300", "load_chunks nosuch.chunks body",
        // numbers the panel's spinners would change (rate 1 to 30, ramps 0 to 10, whole)
        "motion rate 0", "motion rate -5", "motion rate 1000000", "motion rate 31", "motion rate 2.5",
        "motion ramp_in 11", "motion ramp_in -1", "motion ramp_out 10.5", "motion ramp_out 1e6",
        // a node that is not a bone, nothing to weight or paint, words after a directive
        "drop_bones hand", "drop_bones chest hand", "drop_bones body", "weight hips 50", "paint hips 50",
        "hierarchy now", "normalize 1", "transforms hips", "export qcm a.qcm b.qcm",
    };
    std::mt19937 random(34);
    const char* const junk[] = { "nan", "-nan", "inf", "-inf", "1e39", "-1e39", "1e300", "0x", "12abc", "" };
    std::uniform_real_distribution<double> exponent(10.0, 300.0);
    for (int i = 0; i < 40; i++) {
        std::string number = i % 2 ? junk[random() % 10]
                                   : (random() % 2 ? "-" : "") + std::string("1e") +
                                         std::to_string(static_cast<int>(exponent(random)));
        if (number.empty())
            number = "\"\"";
        const char* const forms[] = { "weight hips %s 0", "weight hips 50 %s", "paint hips 50 %s 0", "paint hips 50 0 %s",
                                      "view %s 0 0",      "view 1 %s 0",       "time %s",             "motion rate %s",
                                      "motion weight hips %s" };
        std::string form = forms[random() % 9];
        bad.push_back(form.replace(form.find("%s"), 2, number));
    }
    std::string head = "skin body\nbones hips chest\n";
    int line = lines_of(column_scene) + 3;
    for (const std::string& directive : bad) {
        SCOPED_TRACE(directive);
        auto r = hostrun_skin(env_, head + directive + "\n");
        EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("skin.txt: line " + std::to_string(line) + ": "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    }
    // the same directives with what they name present run
    auto r = hostrun_skin(env_, head + "weight hips 100 0 11\npaint chest 0 -1000000 1000000\nview 2 320 240\n"
                                       "motion death on\nmotion facial off\nmotion weight hips 100\ntime 1600\n"
                                       "motion rate 1\nmotion rate 30\nmotion ramp_in 0\nmotion ramp_out 10\n"
                                       "drop_bones chest\n");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("left out"), std::string::npos) << r.out;
}

// The modifier's own limits hold (50 bones, four bones a vertex) and the run names
// what they left out.
TEST_F(skinwright_test, hostrun_names_what_the_modifier_left_out)
{
    std::string scene = column_scene;
    std::string bones = "bones";
    for (int i = 0; i < 55; i++) {
        scene += "node b" + std::to_string(i) + "\n  object point\n  position 0 0 " + std::to_string(i) + "\n";
        bones += " b" + std::to_string(i);
    }
    auto r = hostrun_skin(env_, "skin body\n" + bones + " hips\n", scene);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("bones: left out by the modifier: b50 b51 b52 b53 b54 hips\n"), std::string::npos) << r.out;

    r = hostrun_skin(env_, "skin body\nbones b0 b1 b2 b3 b4\nweight b0 20 0 1\nweight b1 20 0 1\nweight b2 20 0 1\n"
                           "weight b3 20 0 1\nweight b4 20 0 1 2\nweight b4 0 0 1 2\nweight b0 30 0\n",
                     scene);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("weight b4: left out by the modifier (four bones already) on vertices 0 1\n"),
              std::string::npos)
        << r.out;
    // a weight of 0 takes a bone away, and a bone the vertex has is set again: nothing is said
    EXPECT_EQ(r.out.find("left out"), r.out.rfind("left out")) << r.out;

    // painted: in a top view at one pixel an inch, vertex 0 of the body (at 15, -3) lies
    // on pixel (15, 3) above vertices 4 and 8; only vertex 0 has four bones already
    r = hostrun_skin(env_, "skin body\nbones b0 b1 b2 b3 b4\nweight b0 20 0\nweight b1 20 0\nweight b2 20 0\n"
                           "weight b3 20 0\nview 1 0 0\npaint b4 20 15 3\n",
                     scene);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("weight b4: left out by the modifier (four bones already) on vertices 0\n"),
              std::string::npos)
        << r.out;
}

// Two bones whose names agree in their first 23 characters (all the file keeps of a
// name): directives tell them apart by their nodes' whole names, and the ".qcm"
// export is refused naming both; with one of them dropped the other exports with the
// weights it was given.
TEST_F(skinwright_test, bones_of_one_name_in_the_file_are_refused_naming_both)
{
    std::string scene = std::string(column_scene) +
                        "node guard_left_forearm_bone_twist\n  object point\n"
                        "node guard_left_forearm_bone_roll parent guard_left_forearm_bone_twist\n  object point\n"
                        "  position 0 0 20\n";
    std::string head = "skin body\nbones guard_left_forearm_bone_twist guard_left_forearm_bone_roll\nhierarchy\n"
                       "weight guard_left_forearm_bone_roll 100 0 1 2 3 4 5 6 7 8 9 10 11\n";
    auto r = hostrun_skin(env_, head + "export qcm twins.qcm\n", scene);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("body: Bones #0 guard_left_forearm_bone_twist and #1 guard_left_forearm_bone_roll have the "
                         "same name in the file (guard_left_forearm_bone): rename one of them."),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(tarn::file_exists(env_.dir() / "twins.qcm"));

    r = hostrun_skin(env_, head + "drop_bones guard_left_forearm_bone_twist\nhierarchy\nexport qcm one.qcm\n", scene);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<uint8_t> b = file_bytes("one.qcm");
    // WAIT: its id's bytes, the length, the vertex count, then (weight, bone) a slot
    auto at = std::search(b.begin(), b.end(), std::begin("TIAW"), std::begin("TIAW") + 4);
    ASSERT_NE(at, b.end());
    size_t w = static_cast<size_t>(at - b.begin()) + 8;
    ASSERT_LE(w + 4 + 12 * 8, b.size());
    EXPECT_EQ(b[w], 12);
    for (size_t v = 0; v < 12; v++) {
        EXPECT_EQ(b[w + 4 + v * 8], 255) << v;
        EXPECT_EQ(b[w + 4 + v * 8 + 1], 0) << v;
    }
}

// Saved chunks loaded onto a scene whose bone was renamed: loading names the bone,
// the movement export fails with a message and no file; a missing chunk file and an
// unknown node get their own messages.
TEST_F(skinwright_test, hostrun_names_bones_not_found_again)
{
    auto r = hostrun_skin(env_, "skin body\nbones hips chest\nhierarchy\nweight hips 100 0 1 2 3\n"
                                "weight chest 100 4 5 6 7 8 9 10 11\nsave_chunks saved.chunks\n");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string renamed = column_scene;
    for (std::string from : { "node chest parent hips", "node hand parent chest" }) {
        std::string to = from;
        to.replace(to.find("chest"), 5, "torso");
        renamed.replace(renamed.find(from), from.size(), to);
    }
    r = hostrun_skin(env_, "load_chunks saved.chunks body\nexport mvf moved.mvf\n", renamed);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("load_chunks: saved.chunks names node chest, which the scene does not have"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Bone chest is not in the scene."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("export moved.mvf: no file"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("host assertion"), std::string::npos) << r.err;
    EXPECT_FALSE(tarn::file_exists(env_.dir() / "moved.mvf"));

    r = hostrun_skin(env_, "load_chunks nosuch.chunks body\n");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("load_chunks: no chunk file nosuch.chunks"), std::string::npos) << r.err;
    r = hostrun_skin(env_, "load_chunks saved.chunks nobody\n");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("load_chunks: no node named nobody"), std::string::npos) << r.err;
}

// Skeletons whose saved parent links are not one tree (a cycle, a bone naming itself,
// a parent past the bone count), generated at random: loading drops the bad links and
// says which bones lost them; what the export then writes, grindlor converts, and an
// export that is refused leaves no file.
TEST_F(skinwright_test, saved_skeletons_that_are_no_tree_never_export_what_the_engine_refuses)
{
    std::string scene = column_scene;
    const char* const names[] = { "bone_a", "bone_b", "bone_c", "bone_d", "bone_e" };
    for (int i = 0; i < 5; i++)
        scene += std::string("node ") + names[i] + (i ? std::string(" parent ") + names[i - 1] : "") +
                 "\n  object point\n  position 0 0 " + std::to_string(8 * i) + "\n";
    auto r = hostrun_skin(env_, "skin body\nbones bone_a bone_b bone_c bone_d bone_e\nhierarchy\n"
                                "weight bone_a 100 0 1 2 3 4 5\nweight bone_e 100 6 7 8 9 10 11\nsave_chunks good.chunks\n",
                          scene);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string good = tarn::read_file(env_.dir() / "good.chunks");
    std::mt19937 random(34);
    std::uniform_int_distribution<int> parent(-1, 4);
    int refused = 0, written = 0;
    for (int round = 0; round < 24; round++) {
        // a random tree (every other round random links), then at least one link that
        // makes no tree: its root's parent set to itself, past the count or into its
        // own descendants (a cycle)
        int parents[5], order[5] = { 0, 1, 2, 3, 4 };
        std::shuffle(order, order + 5, random);
        for (int j = 0; j < 5; j++)
            parents[order[j]] = round % 2 ? parent(random) : j == 0 ? -1 : order[random() % j];
        int root = order[0], kind = (round / 2) % 3;
        if (kind == 0)
            parents[root] = root;
        else if (kind == 1)
            parents[root] = 5 + static_cast<int>(random() % 40);
        else if (round % 2 == 0)
            parents[root] = order[1 + random() % 4];  // every other bone descends from the root
        else
            parents[order[0]] = order[1], parents[order[1]] = order[0];
        std::string chunks = good;
        for (int i = 0; i < 5; i++) {
            size_t at = chunks.find(std::string(names[i]) + '\0');
            ASSERT_NE(at, std::string::npos);
            for (int b = 0; b < 4; b++)
                chunks[at + 24 + static_cast<size_t>(b)] =
                    static_cast<char>((static_cast<uint32_t>(parents[i]) >> (8 * b)) & 0xFF);
        }
        std::string label = "parents";
        for (int p : parents)
            label += " " + std::to_string(p);
        SCOPED_TRACE(label);
        tarn::write_file(env_.dir() / "bad.chunks", chunks);
        std::remove((env_.dir() / "bad.qcm").c_str());
        std::remove((env_.dir() / "bad.q3c").c_str());
        r = hostrun_skin(env_, "load_chunks bad.chunks body\nexport qcm bad.qcm\n", scene);
        EXPECT_NE(r.out.find("Bad parent links dropped from bones #"), std::string::npos) << r.out;
        bool exported = tarn::file_exists(env_.dir() / "bad.qcm");
        EXPECT_EQ(r.exit_code, exported ? 0 : 1) << r.out << r.err;
        if (!exported) {
            refused++;
            continue;
        }
        written++;
        auto g = tarn::run(tarn::program_path("grindlor"), { "bad.qcm" }, env_.dir().path());
        EXPECT_EQ(g.exit_code, 0) << g.out << g.err;
        EXPECT_TRUE(tarn::file_exists(env_.dir() / "bad.q3c")) << g.out;
        auto v = tarn::run(tarn::program_path("tarnview"), { "--stats", "--time", "0.1", "bad.qcm" }, env_.dir().path());
        EXPECT_EQ(v.exit_code, 0) << v.out << v.err;
    }
    // the links dropped leave several roots or one tree: both outcomes were met
    EXPECT_GT(refused, 0);
    EXPECT_GT(written, 0);
}

// Ranges and transforms a movement file cannot hold are refused before sampling.
TEST_F(skinwright_test, movement_ranges_and_values_past_the_file_are_refused)
{
    const std::string head = "skin body\nbones hips chest\nhierarchy\nweight hips 100 0 1 2 3 4 5 6 7 8 9 10 11\n";
    struct case_ {
        const char* range;
        const char* transform;  // replaces chest's position line
        const char* message;
        size_t records = 0;  // sampled records a bone, when written
    } cases[] = {
        { "range -2147483648 2147483647", nullptr, "The animation range is too long" },
        { "range 0 2147483647", nullptr, "The animation range is too long" },
        // frame rate 30 steps 160 ticks: samples at 0, 160, ... while below the end,
        // then the end; 655200 = 4095 steps makes 4096 records (the pools' size),
        // one tick more or one step more makes 4097
        { "range 0 655040", nullptr, nullptr, 4095 },
        { "range 0 655200", nullptr, nullptr, 4096 },
        { "range 0 655201", nullptr, "it would take 4097 samples a bone (at most 4096)" },
        { "range 0 655360", nullptr, "it would take 4097 samples a bone (at most 4096)" },
        { "range 0 3200", "  position 0 0 1e30\n  scale 1e30 1e30 1e30", nullptr },
        { "range 0 3200", "  position 0 0 20\n  key linear_position 3200 1e30 1e30 1e30", nullptr },
        { "range 0 3200", "  position 0 0 20\n  scale 1e20 1e20 1e20\n  key rotation 1600 0 1 0 90", nullptr },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.range) + " " + (c.transform ? c.transform : ""));
        std::string scene = column_scene;
        scene.replace(scene.find("range 0 3200"), 12, c.range);
        if (c.transform)
            scene.replace(scene.find("  position 0 0 20"), 17, c.transform);
        std::remove((env_.dir() / "m.mvf").c_str());
        auto r = hostrun_skin(env_, head + "motion rate 30\nexport mvf m.mvf\n", scene);
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        if (c.message) {
            EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
            EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
            EXPECT_FALSE(tarn::file_exists(env_.dir() / "m.mvf"));
            continue;
        }
        if (r.exit_code != 0) {
            // refused: then with a message, and no file
            EXPECT_NE(r.out.find("moves beyond what a movement file holds"), std::string::npos) << r.out;
            EXPECT_FALSE(tarn::file_exists(env_.dir() / "m.mvf"));
            continue;
        }
        std::string text = tarn::read_file(env_.dir() / "m.mvf");
        mvf::file f;
        ASSERT_TRUE(mvf::read({ text.begin(), text.end() }, &f));
        for (float v : f.root_rotation)
            EXPECT_TRUE(std::isfinite(v));
        for (float v : f.root_translation)
            EXPECT_TRUE(std::isfinite(v));
        // hips has no rotation track and a linear position track: both sampled, one
        // record a step and the end
        if (c.records) {
            ASSERT_EQ(f.bones.size(), 2u);
            EXPECT_EQ(f.bones[0].rotations.size(), c.records);
            EXPECT_EQ(f.bones[0].positions.size(), c.records);
            EXPECT_EQ(f.bones[0].rotations.back().time, f.end);
            EXPECT_EQ(f.bones[0].rotations[c.records - 2].time, f.end - 160);
        }
        for (const mvf::bone& b : f.bones)
            for (const mvf::pos_key& k : b.positions)
                for (int i = 0; i < 3; i++)
                    EXPECT_TRUE(std::isfinite(k.value[i]) && std::isfinite(k.in[i]) && std::isfinite(k.out[i]));
    }
}

// save_chunks writes through the one output boundary: a read-only file and the target
// of a dangling link are refused and left as they are.
TEST_F(skinwright_test, save_chunks_refuses_what_every_writer_refuses)
{
    tarn::write_file(env_.dir() / "locked.chunks", std::string("earlier"));
    chmod((env_.dir() / "locked.chunks").c_str(), 0444);
    ASSERT_EQ(symlink("nowhere/else.chunks", (env_.dir() / "dangling.chunks").c_str()), 0);
    for (const char* name : { "locked.chunks", "dangling.chunks" }) {
        SCOPED_TRACE(name);
        auto r = hostrun_skin(env_, std::string("skin body\nbones hips\nsave_chunks ") + name + "\n");
        EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(std::string("cannot write ") + name), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("not replaced"), std::string::npos) << r.err;
    }
    EXPECT_EQ(tarn::read_file(env_.dir() / "locked.chunks"), "earlier");
    EXPECT_FALSE(tarn::file_exists(env_.dir() / "nowhere/else.chunks"));
}

} // namespace
