// Modifiers through a loadable module: applied to nodes' stacks and evaluated, saved
// and loaded through the scene-file chunks (every cut of the block refused), and the
// module's page driven as the artist would (spinner drags, clicks, held keys, picks
// by name) with the messages its procedure receives.
#include "platform/maxsdk/maxsdk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The tests lean on these shapes: plate's vertex 0 lies at the origin and vertex 1 at (1, 0, 0),
// so a moved coordinate reads off directly, while Dummy01 and secret are there to be left out of
// the pick dialog.
const char* const SCENE = "node plate\n  object mesh\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n"
                          "  face 0 1 2\n"
                          "node twin\n  object box 2 2 2\n"
                          "node base\n  object dummy\n"
                          "node ball\n  object sphere 3\n"
                          "node Dummy01\n  object dummy\n"
                          "node secret\n  object dummy\n  hidden\n";

class modifier_test : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, so the tests use desc_ and the scene without
    // checking them again. TearDown still runs.
    void SetUp() override
    {
        max_host::reset();
        ASSERT_TRUE(module_.load(TEST_MODIFIER_MODULE)) << module_.error();
        desc_ = module_.find_class(OSM_CLASS_ID);
        ASSERT_NE(desc_, nullptr);
        std::string error;
        ASSERT_TRUE(max_host::load_scene_text(SCENE, nullptr, &error)) << error;
    }
    void TearDown() override
    {
        max_host::reset();  // the modifiers go before the module that made them
        module_.unload();
    }

    // The cast is only right because SetUp asked for the class by OSM_CLASS_ID. The new modifier
    // is in no stack until add_modifier puts it there.
    Modifier* make() { return static_cast<Modifier*>(desc_->Create(FALSE)); }
    static INode* node(const char* name) { return GetCOREInterface()->GetINodeByName(name); }
    // Matches a whole line anywhere in the log, so a line once written keeps being found. A check
    // that something was not traced must therefore stand before the step that traces it.
    static bool traced(const std::string& line)
    {
        const auto& lines = max_host::debug_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    max_host::plugin_module module_;
    // Points into the loaded module, so it must not be used after module_.unload().
    ClassDesc* desc_ = nullptr;
};

// Puts one modifier in two stacks and evaluates at different times, to show that results neither
// pile up nor leak into the nodes' own objects, and that each stack has its own context.
TEST_F(modifier_test, stack_evaluates_each_application_afresh)
{
    Modifier* mod = make();
    INode* plate = node("plate");
    INode* twin = node("twin");
    max_host::add_modifier(plate, mod);
    max_host::add_modifier(twin, mod);  // one modifier in two stacks
    ASSERT_EQ(plate->NumModifiers(), 1);
    EXPECT_EQ(plate->GetModifier(0), mod);
    EXPECT_EQ(plate->GetModifier(1), nullptr);

    // lifted by 1 and moved along x by the frame; the node's own mesh stays
    ObjectState os = plate->EvalWorldState(320);
    ASSERT_NE(os.obj, nullptr);
    ASSERT_EQ(os.obj->ClassID(), TRIOBJ_CLASS_ID);
    // Time 320 is frame 2 at 160 ticks a frame, so vertex 1 goes from x = 1 to 1 + 2 = 3, and the
    // lift takes z from 0 to 1.
    EXPECT_EQ(static_cast<TriObject*>(os.obj)->mesh.getVert(1), Point3(3, 0, 1));
    EXPECT_EQ(static_cast<TriObject*>(plate->GetObjectRef())->mesh.getVert(1), Point3(1, 0, 0));
    os = plate->EvalWorldState(0);
    // Back at frame 0 the x is 1 again and z is still 1, not 2: evaluation starts from the node's
    // own mesh, not from the last result.
    EXPECT_EQ(static_cast<TriObject*>(os.obj)->mesh.getVert(1), Point3(1, 0, 1));
    EXPECT_TRUE(traced("modify 2"));

    // a primitive below the modifier reaches it as a triangle mesh
    os = twin->EvalWorldState(0);
    EXPECT_EQ(os.obj->ClassID(), TRIOBJ_CLASS_ID);
    // The box stands on z = 0, so its first vertex shows the lift of 1 alone.
    EXPECT_EQ(static_cast<TriObject*>(os.obj)->mesh.getVert(0).z, 1.0f);
    EXPECT_EQ(Object::live_converted_count(), 0);

    ModContextList contexts;
    INodeTab nodes;
    // Fills two parallel lists: contexts[i] belongs to nodes[i], in the order in which the
    // modifier was applied.
    mod->GetModContexts(contexts, nodes);
    ASSERT_EQ(contexts.size(), 2u);
    EXPECT_EQ(nodes[0], plate);
    EXPECT_EQ(nodes[1], twin);
    EXPECT_EQ(contexts[0], plate->GetModContext(0));
    EXPECT_NE(contexts[0]->localData, nullptr);  // each application keeps its own data
    EXPECT_NE(contexts[0]->localData, contexts[1]->localData);

    // A disabled modifier stays in the stack but is passed over, so vertex 1 is back at its
    // unlifted place. It is enabled again before the change notice below.
    mod->DisableMod();
    os = plate->EvalWorldState(0);
    EXPECT_EQ(static_cast<TriObject*>(os.obj)->mesh.getVert(1), Point3(1, 0, 0));
    mod->EnableMod();

    max_host::notify_object_changed(plate, PART_TOPO);
    EXPECT_TRUE(traced("input changed 1"));
    // a node without modifiers is its object, as before
    EXPECT_EQ(node("base")->EvalWorldState(0).obj, node("base")->GetObjectRef());
}

// Copies a filled mesh into an empty one under several channel masks. A channel that is not named
// must leave the target at its defaults.
TEST_F(modifier_test, mesh_copies_the_channels_named)
{
    Mesh from;
    from.verts = { { 1, 2, 3 }, { 4, 5, 6 } };
    from.faces.resize(1);
    // Maps count from 0, so writing map 1 makes the count 2, which is what the row with
    // TEXMAP_CHANNEL expects.
    from.Map(1).tv = { { 0.5f, 0.5f, 0 } };
    from.vertSel.SetSize(2);
    from.vertSel.Set(1);
    from.selLevel = MESH_VERTEX;
    from.SetDispFlag(DISP_SELVERTS);
    struct case_ {
        ChannelMask mask;
        int verts, faces, maps, selected;
        DWORD level, flags;
    } cases[] = {
        { GEOM_CHANNEL, 2, 0, 0, 0, MESH_OBJECT, 0 },
        { TOPO_CHANNEL | GEOM_CHANNEL | TEXMAP_CHANNEL, 2, 1, 2, 0, MESH_OBJECT, 0 },
        { SELECT_CHANNEL | SUBSEL_TYPE_CHANNEL | DISP_ATTRIB_CHANNEL, 0, 0, 0, 1, MESH_VERTEX, DISP_SELVERTS },
    };
    for (const case_& c : cases) {
        // A new target for each row, so that nothing copied under an earlier mask can satisfy a
        // later one.
        Mesh to;
        to.DeepCopy(&from, c.mask);
        EXPECT_EQ(to.getNumVerts(), c.verts) << c.mask;
        EXPECT_EQ(to.getNumFaces(), c.faces) << c.mask;
        EXPECT_EQ(to.getNumMaps(), c.maps) << c.mask;
        EXPECT_EQ(to.vertSel.NumberSet(), c.selected) << c.mask;
        EXPECT_EQ(to.selLevel, c.level) << c.mask;
        EXPECT_EQ(to.dispFlags, c.flags) << c.mask;
    }
    EXPECT_FALSE(from.vertSel[2]);  // outside the row
    // No expectation follows for index -1; the call only has to return without harm, as the read
    // past the end did.
    from.vertSel.Set(-1);
    from.buildBoundingBox();
    EXPECT_EQ(from.getBoundingBox().pmin, Point3(1, 2, 3));
    EXPECT_EQ(from.getBoundingBox().pmax, Point3(4, 5, 6));
    // With no vertices the box must stay empty, rather than become a point at the origin.
    Mesh empty;
    empty.buildBoundingBox();
    EXPECT_TRUE(empty.getBoundingBox().IsEmpty());
}

// Writes three chunks by hand and reads them back in the same order, covering values at the far
// ends of float and texts with and without a terminator.
TEST_F(modifier_test, matrices_and_texts_in_chunks)
{
    Matrix3 m({ 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 }, { -1.5f, 1e-30f, 3e30f });
    ISave save;
    save.BeginChunk(3000);
    EXPECT_EQ(m.Save(&save), IO_OK);
    save.EndChunk();
    save.BeginChunk(2000);
    ULONG n = 0;
    // 17 bytes: 11 for the name, its terminator, 4 for the junk and the literal's own terminator.
    // The reader must stop at the first terminator.
    save.Write("Bip01 Spine\0junk", 17, &n);
    save.EndChunk();
    save.BeginChunk(2001);
    save.Write("unended", 7, &n);
    save.EndChunk();
    const std::vector<uint8_t>& b = save.bytes();
    // Each chunk has a 6-byte header before its data, and the matrix is 12 floats of 4 bytes, 48
    // in all. The byte checks below start at 6, just past the first header.
    ASSERT_EQ(b.size(), 6u + 48 + 6 + 17 + 6 + 7);
    EXPECT_EQ(b[6], 0x00);  // 1.0f little-endian: 00 00 80 3f
    EXPECT_EQ(b[8], 0x80);
    EXPECT_EQ(b[9], 0x3F);

    ILoad load(b.data(), b.size());
    Matrix3 back(0);
    CStr text = "old";
    EXPECT_EQ(load.ReadCStringChunk(text), IO_ERROR);  // outside a chunk
    ASSERT_EQ(load.OpenChunk(), IO_OK);
    EXPECT_EQ(back.Load(&load), IO_OK);
    for (int r = 0; r < 4; r++)
        EXPECT_EQ(back.GetRow(r), m.GetRow(r)) << r;
    // The first read used up all 48 bytes, so this one fails, and the last row must keep what the
    // first read gave it.
    EXPECT_EQ(back.Load(&load), IO_ERROR);  // nothing left in the chunk
    EXPECT_EQ(back.GetRow(3), m.GetRow(3));
    load.CloseChunk();
    ASSERT_EQ(load.OpenChunk(), IO_OK);
    EXPECT_EQ(load.ReadCStringChunk(text), IO_OK);
    EXPECT_EQ(text, "Bip01 Spine");
    load.CloseChunk();
    ASSERT_EQ(load.OpenChunk(), IO_OK);
    EXPECT_EQ(load.ReadCStringChunk(text), IO_OK);
    EXPECT_EQ(text, "unended");  // the chunk's end ends the text
    load.CloseChunk();
    // The end of the data is told apart from an error, so a caller can loop over chunks until
    // IO_END.
    EXPECT_EQ(load.OpenChunk(), IO_END);
}

TEST_F(modifier_test, modifier_block_round_trips_and_refuses_what_is_malformed)
{
    Modifier* mod = make();
    max_host::add_modifier(node("plate"), mod);
    mod->SetName("lifted");
    mod->BeginEditParams(GetCOREInterface(), 0, nullptr);
    // Moves the lift off its starting value of 1, so that a loaded modifier holding only defaults
    // would fail the height check below.
    ASSERT_TRUE(max_host::drag_spinner(max_host::find_page("Lift"), 1002, 40));
    mod->EndEditParams(GetCOREInterface(), 0, nullptr);

    ISave save;
    ASSERT_TRUE(max_host::save_modifier(&save, mod));
    std::vector<uint8_t> bytes = save.bytes();
    ILoad load(bytes.data(), bytes.size());
    std::string error;
    Modifier* back = max_host::load_modifier(&load, &error);
    ASSERT_NE(back, nullptr) << error;
    EXPECT_EQ(back->ClassID(), mod->ClassID());
    EXPECT_EQ(back->GetName(), "lifted");
    EXPECT_EQ(load.OpenChunk(), IO_END);  // the whole block was read
    max_host::add_modifier(node("base"), back);
    max_host::add_modifier(node("ball"), back);
    ObjectState os = node("ball")->EvalWorldState(0);
    // The sphere's first vertex is its top at z = 3, the radius, and the loaded lift of 40 brings
    // it to 43.
    EXPECT_EQ(static_cast<TriObject*>(os.obj)->mesh.getVert(0).z, 3.0f + 40.0f);

    // the host's data first, then the modifier's own chunks, which it may skip
    ILoad inner(bytes.data(), bytes.size());
    // Opens the outer block, then steps over the class chunk unread: closing a chunk moves on to
    // its end, so the next open finds the data chunk beside it.
    ASSERT_EQ(inner.OpenChunk(), IO_OK);
    ASSERT_EQ(inner.OpenChunk(), IO_OK);
    inner.CloseChunk();
    ASSERT_EQ(inner.OpenChunk(), IO_OK);
    EXPECT_EQ(inner.CurChunkID(), max_host::MODIFIER_DATA_CHUNK);
    EXPECT_EQ(inner.PeekNextChunkID(), MODIFIER_BASE_CHUNK);

    // every cut of the block is refused without a modifier made
    for (size_t cut = 0; cut < bytes.size(); cut++) {
        // Cut 0 gives an empty buffer, and the last cut lacks only the final byte. The whole block
        // is not among them.
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        ILoad l(part.data(), part.size());
        EXPECT_EQ(max_host::load_modifier(&l, &error), nullptr) << cut;
    }
    // Offsets follow the layout: block header at 0, class chunk header at 6, super class at 12,
    // class id at 16 and data chunk header at 24. A change to the saved format moves them.
    struct case_ {
        size_t offset;
        uint8_t value;
        const char* error;
    } bad[] = {
        { 0, 0x99, "not a modifier block" },
        { 6, 0x99, "the modifier block has no class chunk" },
        { 12, 0x11, "no loaded module has the modifier's class" },        // super class
        { 16, 0x02, "no loaded module has the modifier's class" },        // class id
        { 24, 0x99, "the modifier block has no data chunk" },
        { 37, 0xFF, "the modifier could not read its chunks" },           // name length
    };
    for (const case_& c : bad) {
        // Each case spoils one byte of a fresh copy, so the error comes from that byte alone.
        std::vector<uint8_t> b = bytes;
        ASSERT_LT(c.offset, b.size());
        b[c.offset] = c.value;
        ILoad l(b.data(), b.size());
        EXPECT_EQ(max_host::load_modifier(&l, &error), nullptr) << c.offset;
        EXPECT_EQ(error, c.error) << c.offset;
    }

    // without the module the class is unknown
    max_host::reset();
    // The same order as TearDown, which will run both calls again, so reset and unload must bear
    // being repeated. Neither mod nor back may be used from here on.
    module_.unload();
    ILoad again(bytes.data(), bytes.size());
    EXPECT_EQ(max_host::load_modifier(&again, &error), nullptr);
    // The last bad case left a different text in error, so this match shows that the failed load
    // wrote it anew.
    EXPECT_EQ(error, "no loaded module has the modifier's class");
}

// One long session on a single page: later steps depend on the values, log lines and picks that
// earlier ones left, so the order of the blocks matters.
TEST_F(modifier_test, page_records_follow_the_artists_hand)
{
    Modifier* mod = make();
    INode* plate = node("plate");
    max_host::add_modifier(plate, mod);
    // Evaluates at frame 0, and plate's vertex 0 starts at z = 0, so its height is the lift
    // itself.
    auto lift = [plate] { return static_cast<TriObject*>(plate->EvalWorldState(0).obj)->mesh.getVert(0).z; };

    Interface* ip = GetCOREInterface();
    mod->BeginEditParams(ip, 0, nullptr);
    HWND page = max_host::find_page("Lift");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(max_host::rollup_pages().size(), 1u);
    EXPECT_TRUE(max_host::page_record(page)->registered);
    EXPECT_EQ(max_host::page_record(page)->resource, 201);
    EXPECT_TRUE(traced("init"));
    const dialog_control* spin = max_host::control_record(page, 1002);
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->fvalue, 1.0f);
    EXPECT_EQ(spin->max, 100.0f);
    EXPECT_EQ(max_host::control_record(page, 1001)->text, "1");  // the linked edit
    // The open page keeps one spinner handle. Each handle the test takes must be released for the
    // count to reach 0 at the end.
    EXPECT_EQ(max_host::spinners_held(), 1);

    // A drag is heard as button down, value and button up, while a typed value gives the value
    // message alone. The null entries are left out of the expected lines.
    struct case_ {
        bool drag;
        float value;
        float lift;
        const char* traces[3];
    } spins[] = {
        { true, 40, 40, { "spinner down", "spinner 1002 at 40", "spinner up" } },
        { true, 150, 100, { "spinner down", "spinner 1002 at 100", "spinner up" } },  // held to the limit
        { false, 2.5f, 2.5f, { "spinner 1002 at 2.5", nullptr, nullptr } },
    };
    for (const case_& c : spins) {
        // Only the lines written after this point are compared, in exact order. The lift is read
        // after they are copied, since evaluating writes trace lines too.
        size_t before = max_host::debug_lines().size();
        ASSERT_TRUE(c.drag ? max_host::drag_spinner(page, 1002, c.value) : max_host::type_spinner(page, 1002, c.value));
        std::vector<std::string> got(max_host::debug_lines().begin() + static_cast<std::ptrdiff_t>(before),
                                     max_host::debug_lines().end());
        std::vector<std::string> want;
        for (const char* t : c.traces)
            if (t)
                want.push_back(t);
        EXPECT_EQ(got, want) << c.value;
        EXPECT_EQ(lift(), c.lift);
    }
    // One notice for each of the three value changes; the button messages add none.
    EXPECT_EQ(mod->dependents_notified(), 3);
    EXPECT_EQ(max_host::control_record(page, 1001)->text, "2.5");

    // an integer spinner holds whole numbers within its limits
    ISpinnerControl* steps = SetupIntSpinner(page, 1007, 1008, 0, 10, 3);
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(max_host::control_record(page, 1008)->text, "3");
    // Typed numbers are rounded, then held to 0 to 10: 7.6 gives 8, 99 gives 10 and -4 gives 0.
    // NaN compares false with both limits, so it needs handling of its own, and ends at 0.
    struct int_case {
        float typed;
        int value;
    } ints[] = { { 7.6f, 8 }, { 99, 10 }, { -4, 0 }, { NAN, 0 } };
    for (const int_case& c : ints) {
        ASSERT_TRUE(max_host::type_spinner(page, 1007, c.typed));
        EXPECT_EQ(steps->GetIVal(), c.value) << c.typed;
        // The float reading gives the stored whole number, 8 for a typed 7.6, and not what was
        // typed.
        EXPECT_EQ(steps->GetFVal(), static_cast<float>(c.value)) << c.typed;
        EXPECT_EQ(max_host::control_record(page, 1008)->text, std::to_string(c.value));
    }
    steps->SetIndeterminate();
    EXPECT_EQ(max_host::control_record(page, 1008)->text, "");  // an indeterminate spinner shows nothing
    ReleaseISpinner(steps);
    EXPECT_EQ(SetupIntSpinner(page, 1003, 1008, 0, 1, 0), nullptr);  // not a spinner

    // a check box toggles before its procedure hears of it; held keys are seen
    EXPECT_TRUE(max_host::click(page, 1003));
    EXPECT_TRUE(max_host::control_record(page, 1003)->checked);
    EXPECT_EQ(IsDlgButtonChecked(page, 1003), BST_CHECKED);
    // Has to come before the click with the key held, as the log keeps that line from then on.
    EXPECT_FALSE(traced("with control"));
    max_host::set_keys_held(true, false);
    EXPECT_TRUE(max_host::click(page, 1003));
    EXPECT_TRUE(traced("with control"));
    EXPECT_FALSE(max_host::control_record(page, 1003)->checked);

    // Reset zeroes the lift and disables itself: a disabled, missing or passive
    // control takes no click
    EXPECT_TRUE(max_host::click(page, 1004));
    EXPECT_EQ(lift(), 0.0f);
    EXPECT_EQ(max_host::control_record(page, 1002)->fvalue, 0.0f);
    EXPECT_FALSE(max_host::control_record(page, 1004)->enabled);
    // A refused click or drag must not reach the page's procedure, so the log may not grow over
    // the four calls below.
    size_t lines = max_host::debug_lines().size();
    EXPECT_FALSE(max_host::click(page, 1004));
    EXPECT_FALSE(max_host::click(page, 1000));
    EXPECT_FALSE(max_host::click(page, 4242));
    EXPECT_FALSE(max_host::drag_spinner(page, 1003, 1));
    EXPECT_EQ(max_host::debug_lines().size(), lines);

    // picking by name: hidden and filtered nodes are not offered, names not offered
    // and repeats are passed over; no script left cancels
    max_host::set_picks({ { "ball", "Dummy01", "nope", "ball", "base" } });
    EXPECT_TRUE(max_host::click(page, 1005));
    // The first click used up the only script, so this dialog opens, is recorded and is cancelled,
    // answering 0.
    EXPECT_TRUE(max_host::click(page, 1005));
    ASSERT_EQ(max_host::pick_dialogs().size(), 2u);
    const pick_dialog_record& pick = max_host::pick_dialogs()[0];
    EXPECT_EQ(pick.title, "Pick Targets");
    EXPECT_EQ(pick.button, "Pick");
    // Scene order, without secret, which is hidden, and Dummy01. The filter cannot go by object
    // type, as base is a dummy too and is offered.
    EXPECT_EQ(pick.offered, (std::vector<std::string>{ "plate", "twin", "base", "ball" }));
    EXPECT_EQ(pick.highlighted, (std::vector<std::string>{ "base", "ball" }));
    // Kept in script order, unlike the offered list: Dummy01 and nope were not on offer and the
    // second ball is a repeat, which leaves two.
    EXPECT_EQ(pick.picked, (std::vector<std::string>{ "ball", "base" }));
    EXPECT_TRUE(traced("picked 2"));
    EXPECT_TRUE(traced("pick answered 1"));
    EXPECT_TRUE(traced("pick answered 0"));

    // the first pick is the modifier's reference 1: deleting that node tells it so;
    // the node's children move up, and it leaves the selection
    ASSERT_EQ(mod->NumRefs(), 2);
    EXPECT_NE(mod->GetReference(0), nullptr);
    EXPECT_EQ(mod->GetReference(1), node("ball"));
    // With two references the valid indexes are 0 and 1, so 2 is refused.
    EXPECT_EQ(mod->MakeRefByID(FOREVER, 2, node("base")), REF_FAIL);
    INode* ball = node("ball");
    INode* child = max_host::create_node("ball child", nullptr, ball);
    max_host::select(ball);
    // base was picked as well, but second, so it is not reference 1 and its deletion must go
    // unheard.
    max_host::delete_node(node("base"));
    EXPECT_FALSE(traced("target deleted"));
    max_host::delete_node(ball);
    EXPECT_TRUE(traced("target deleted"));
    // The reference is cleared along with the message, so the modifier keeps no pointer to the
    // deleted node.
    EXPECT_EQ(mod->GetReference(1), nullptr);
    EXPECT_EQ(node("ball"), nullptr);
    EXPECT_TRUE(child->GetParentNode()->IsRootNode());
    EXPECT_EQ(GetCOREInterface()->GetSelNodeCount(), 0);

    // a spinner handle kept past its page does nothing
    ISpinnerControl* kept = GetISpinner(GetDlgItem(page, 1002));
    ASSERT_NE(kept, nullptr);
    mod->EndEditParams(ip, 0, nullptr);
    EXPECT_TRUE(traced("destroy"));
    EXPECT_TRUE(max_host::rollup_pages().empty());
    EXPECT_EQ(kept->GetIVal(), 0);
    kept->SetValue(5, TRUE);
    // The handle outlives its page but still counts as held until released here.
    ReleaseISpinner(kept);
    EXPECT_EQ(max_host::spinners_held(), 0);
    // page is now a stale handle: lookups give null, and writes and clicks are refused.
    EXPECT_EQ(GetDlgItem(page, 1002), nullptr);
    EXPECT_FALSE(SetDlgItemText(page, 1001, "x"));
    EXPECT_FALSE(max_host::click(page, 1003));
    // a resource the module does not have makes no page
    EXPECT_EQ(ip->AddRollupPage(nullptr, MAKEINTRESOURCE(201), nullptr, "none"), nullptr);
}

} // namespace
