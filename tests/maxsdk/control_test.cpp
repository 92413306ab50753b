// Controllers: keyed tracks evaluated at and between their keys against values worked
// out by hand, the key interface's refusals, node transforms and visibility driven by
// tracks, and keys from the text scene description.
#include "platform/maxsdk/maxsdk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

class control_test : public ::testing::Test {
protected:
    void SetUp() override { max_host::reset(); }
    void TearDown() override { max_host::reset(); }
};

float value_at(Control* c, TimeValue t)
{
    float v = -1;
    Interval valid = FOREVER;
    c->GetValue(t, &v, valid);
    return v;
}

Point3 point_at(Control* c, TimeValue t)
{
    Point3 v;
    Interval valid = FOREVER;
    c->GetValue(t, &v, valid);
    return v;
}

// The angle in degrees of a rotation about +z.
float z_degrees(Control* c, TimeValue t)
{
    Quat q;
    Interval valid = FOREVER;
    c->GetValue(t, &q, valid);
    EXPECT_NEAR(q.x, 0.0f, 1e-6f);
    EXPECT_NEAR(q.y, 0.0f, 1e-6f);
    return 2.0f * std::atan2(q.z, q.w) * 180.0f / 3.14159265358979f;
}

TEST_F(control_test, bezier_tracks_between_their_keys)
{
    // position along x: 0 at tick 0 leaving at 0.03 a tick, 30 at tick 300 arriving
    // flat; the control points are 0, 0 + 0.03 * 100, 30, 30
    Control* pos = CreateController(BEZIER_POSITION_CLASS_ID);
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(pos->SuperClassID(), CTRL_POSITION_CLASS_ID);
    IKeyControl* keys = GetKeyControlInterface(pos);
    ASSERT_NE(keys, nullptr);
    IBezPoint3Key k;
    k.time = 300;  // appended out of order: the list stays in time order
    k.val = { 30, 0, 0 };
    EXPECT_EQ(keys->AppendKey(&k), 0);
    k.time = 0;
    k.val = {};
    k.outtan = { 0.03f, 0, 0 };
    EXPECT_EQ(keys->AppendKey(&k), 0);
    ASSERT_EQ(keys->GetNumKeys(), 2);

    struct case_ {
        TimeValue t;
        float x;
    } cases[] = {
        { -10, 0.0f },     // before the first key
        { 0, 0.0f },       // at a key
        { 75, 5.953125f },  // u = 1/4: 3 * 9/16 * 1/4 * 3 + 3 * 3/4 * 1/16 * 30 + 1/64 * 30
        { 150, 16.125f },  // u = 1/2: (0 + 3 * 3 + 3 * 30 + 30) / 8
        { 300, 30.0f },
        { 400, 30.0f },  // after the last
    };
    for (const case_& c : cases) {
        Point3 p = point_at(pos, c.t);
        EXPECT_NEAR(p.x, c.x, 1e-4f) << c.t;
        EXPECT_EQ(p.y, 0.0f);
    }

    // a step out tangent holds the value up to the next key
    keys->GetKey(0, &k);
    k.flags = SetOutTanType(k.flags, BEZKEY_STEP);
    keys->SetKey(0, &k);
    EXPECT_EQ(point_at(pos, 299).x, 0.0f);
    EXPECT_EQ(point_at(pos, 300).x, 30.0f);
    EXPECT_EQ(GetOutTanType(k.flags), BEZKEY_STEP);
    EXPECT_EQ(GetInTanType(k.flags), BEZKEY_SMOOTH);

    // a float track: 1 down to 0 with flat tangents is 0.5 half way
    Control* f = CreateController(BEZIER_FLOAT_CLASS_ID);
    IBezFloatKey fk;
    fk.val = 1;
    GetKeyControlInterface(f)->AppendKey(&fk);
    fk.time = 100;
    fk.val = 0;
    GetKeyControlInterface(f)->AppendKey(&fk);
    EXPECT_FLOAT_EQ(value_at(f, 50), 0.5f);
    EXPECT_FLOAT_EQ(value_at(f, 25), 0.84375f);  // 27/64 + 27/64

    // linear position
    Control* lin = CreateController(LININTERP_POSITION_CLASS_ID);
    ILinPoint3Key lk;
    GetKeyControlInterface(lin)->AppendKey(&lk);
    lk.time = 200;
    lk.val = { 10, 20, -30 };
    GetKeyControlInterface(lin)->AppendKey(&lk);
    EXPECT_EQ(point_at(lin, 50), Point3(2.5f, 5, -7.5f));
}

TEST_F(control_test, tcb_rotation_between_its_keys)
{
    // Keys about +z at 0, 60 and 180 degrees, evenly spaced. In half angles the steps
    // are 30 and 60 degrees; the middle key's tangents are (1 - tension) * 45 in and
    // out. Within a segment the half angle is L + 2u(1 - u)(M - L), L running from
    // key to key and M between the control rotations (chord - leaving tangent) / 2
    // past the start and (chord - arriving tangent) / 2 past the end.
    struct case_ {
        float tension;
        TimeValue t;
        float degrees;
    } cases[] = {
        { 0, 0, 0 },
        { 0, 40, 13.59375f },  // u 1/4: L 7.5, M 0 + (22.5 - 0) / 4 = 5.625
        { 0, 80, 26.25f },     // u 1/2: L 15, M 11.25
        { 0, 160, 60 },
        { 0, 240, 116.25f },   // u 1/2 of the second: L 60, M 22.5 + (90 - 22.5) / 2
        { 0, 320, 180 },
        { 0, 400, 180 },
        { 1, 80, 37.5f },      // no tangent at the middle key: M (0 + 45) / 2
    };
    for (const case_& c : cases) {
        Control* rot = CreateController(TCB_ROTATION_CLASS_ID);
        IKeyControl* keys = GetKeyControlInterface(rot);
        const float angles[] = { 0, 60, 180 };
        for (int i = 0; i < 3; i++) {
            ITCBRotKey k;
            k.time = 160 * i;
            k.val = Quat::from_axis_angle({ 0, 0, 1 }, angles[i] * 3.14159265358979f / 180.0f);
            k.tens = i == 1 ? c.tension : 0.0f;
            keys->AppendKey(&k);
        }
        EXPECT_NEAR(z_degrees(rot, c.t), c.degrees, 2e-3f) << c.tension << " " << c.t;
    }

    // two keys turn at an even rate, also the long way from a negated quaternion
    Control* rot = CreateController(TCB_ROTATION_CLASS_ID);
    ITCBRotKey k;
    GetKeyControlInterface(rot)->AppendKey(&k);
    k.time = 100;
    Quat q = Quat::from_axis_angle({ 0, 0, 1 }, 3.14159265358979f / 2);
    k.val = { -q.x, -q.y, -q.z, -q.w };
    GetKeyControlInterface(rot)->AppendKey(&k);
    Quat mid;
    Interval valid = FOREVER;
    rot->GetValue(50, &mid, valid);
    EXPECT_NEAR(std::fabs(2.0f * std::atan2(mid.z, mid.w) * 180.0f / 3.14159265358979f), 45.0f, 1e-3f);
    EXPECT_EQ(valid.Start(), 50);  // the value moves there
    EXPECT_EQ(valid.End(), 50);
}

TEST_F(control_test, key_interface_refuses_foreign_records_and_bad_indices)
{
    Control* pos = CreateController(BEZIER_POSITION_CLASS_ID);
    IKeyControl* keys = GetKeyControlInterface(pos);
    IBezPoint3Key k;
    k.val = { 1, 2, 3 };
    keys->AppendKey(&k);
    int before = max_host::assertion_count();
    ITCBRotKey other;
    other.time = 77;
    keys->GetKey(0, &other);  // another kind of record
    EXPECT_EQ(other.time, 77);
    EXPECT_EQ(keys->AppendKey(&other), -1);
    IBezPoint3Key out;
    out.time = 5;
    keys->GetKey(1, &out);
    keys->GetKey(-1, &out);
    keys->SetKey(3, &out);
    keys->GetKey(0, nullptr);
    keys->SetNumKeys(-1);
    EXPECT_EQ(out.time, 5);
    EXPECT_EQ(keys->GetNumKeys(), 1);
    EXPECT_EQ(max_host::assertion_count(), before + 7);
    // a key at the time of another replaces it
    k.val = { 4, 5, 6 };
    EXPECT_EQ(keys->AppendKey(&k), 0);
    EXPECT_EQ(keys->GetNumKeys(), 1);
    // without keys a track is its constant; with keys SetValue sets the key at t
    keys->SetNumKeys(0);
    Point3 v(7, 8, 9);
    pos->SetValue(10, &v);
    EXPECT_EQ(keys->GetNumKeys(), 0);
    EXPECT_EQ(point_at(pos, 500), v);
    EXPECT_EQ(CreateController(Class_ID(0x1234, 0)), nullptr);
    EXPECT_EQ(GetKeyControlInterface(nullptr), nullptr);
}

TEST_F(control_test, node_transform_and_visibility_follow_the_tracks)
{
    INode* parent = max_host::create_node("parent", nullptr);
    INode* child = max_host::create_node("child", nullptr, parent);
    parent->SetNodeTM(0, TransMatrix({ 0, 0, 10 }));
    child->SetNodeTM(0, ScaleMatrix({ 2, 2, 2 }) * TransMatrix({ 1, 0, 0 }));
    Control* tm = child->GetTMController();
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(tm->ClassID(), PRS_CONTROL_CLASS_ID);
    EXPECT_EQ(tm->GetPositionController(), nullptr);

    Control* pos = CreateController(LININTERP_POSITION_CLASS_ID);
    Control* rot = CreateController(TCB_ROTATION_CLASS_ID);
    EXPECT_FALSE(tm->SetPositionController(rot));  // not a position track
    ASSERT_TRUE(tm->SetPositionController(pos));
    ASSERT_TRUE(tm->SetRotationController(rot));
    ILinPoint3Key lk;
    lk.val = { 1, 0, 0 };
    GetKeyControlInterface(pos)->AppendKey(&lk);
    lk.time = 100;
    lk.val = { 5, 0, 0 };
    GetKeyControlInterface(pos)->AppendKey(&lk);
    ITCBRotKey rk;
    GetKeyControlInterface(rot)->AppendKey(&rk);
    rk.time = 100;
    rk.val = Quat::from_axis_angle({ 0, 0, 1 }, 3.14159265358979f / 2);
    GetKeyControlInterface(rot)->AppendKey(&rk);

    // at tick 100: x scaled by 2 (the matrix's scale stays), turned to +y, moved to
    // x 5 and up by the parent's 10
    Point3 p = Point3(1, 0, 0) * child->GetNodeTM(100);
    EXPECT_NEAR(p.x, 5.0f, 1e-5f);
    EXPECT_NEAR(p.y, 2.0f, 1e-5f);
    EXPECT_NEAR(p.z, 10.0f, 1e-5f);
    p = Point3(0, 0, 0) * child->GetNodeTM(50);
    EXPECT_NEAR(p.x, 3.0f, 1e-5f);
    Matrix3 relative = TransMatrix({ 0, 0, 1 });
    Interval valid = FOREVER;
    tm->GetValue(0, &relative, valid, CTRL_RELATIVE);
    EXPECT_NEAR(relative.GetTrans().z, 1.0f, 1e-6f);
    EXPECT_NEAR(relative.GetTrans().x, 1.0f, 1e-6f);

    EXPECT_EQ(child->GetVisibility(30), 1.0f);
    Control* vis = CreateController(BEZIER_FLOAT_CLASS_ID);
    child->SetVisController(pos);  // not a float track: refused
    EXPECT_EQ(child->GetVisController(), nullptr);
    child->SetVisController(vis);
    IBezFloatKey vk;
    vk.val = 0.25f;
    GetKeyControlInterface(vis)->AppendKey(&vk);
    EXPECT_EQ(child->GetVisibility(30), 0.25f);
}

TEST_F(control_test, scene_keys_build_tracks)
{
    const char* text = "range 0 480\n"
                       "node mover\n"
                       "  object dummy\n"
                       "  position 1 2 3\n"
                       "  key position 0 0 0 0 out 0.03 0 0 types 1 3\n"
                       "  key position 300 30 0 0\n"
                       "  key rotation 0 0 0 1 0\n"
                       "  key rotation 160 0 0 1 60 tcb 1 0 0 ease 10 0\n"
                       "  key rotation 320 0 0 1 180\n"
                       "  key scale 0 1 2 3\n"
                       "  key visibility 0 1\n  key visibility 100 0\n"
                       "node slider\n"
                       "  key linear_position 0 0 0 0\n  key linear_position 200 10 20 -30\n";
    std::string error;
    ASSERT_TRUE(max_host::load_scene_text(text, nullptr, &error)) << error;
    EXPECT_EQ(GetCOREInterface()->GetAnimRange().End(), 480);
    INode* mover = GetCOREInterface()->GetINodeByName("mover");
    Control* tm = mover->GetTMController();
    Control* pos = tm->GetPositionController();
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(pos->ClassID(), BEZIER_POSITION_CLASS_ID);
    IBezPoint3Key k;
    GetKeyControlInterface(pos)->GetKey(0, &k);
    EXPECT_EQ(GetInTanType(k.flags), BEZKEY_LINEAR);
    EXPECT_EQ(GetOutTanType(k.flags), BEZKEY_FAST);
    EXPECT_NEAR(point_at(pos, 150).x, 16.125f, 1e-4f);
    EXPECT_NEAR(z_degrees(tm->GetRotationController(), 80), 37.5f, 2e-3f);
    ITCBRotKey rk;
    GetKeyControlInterface(tm->GetRotationController())->GetKey(1, &rk);
    EXPECT_EQ(rk.tens, 1.0f);
    EXPECT_EQ(rk.easeIn, 10.0f);
    EXPECT_EQ(point_at(tm->GetScaleController(), 99), Point3(1, 2, 3));
    EXPECT_FLOAT_EQ(mover->GetVisibility(50), 0.5f);
    INode* slider = GetCOREInterface()->GetINodeByName("slider");
    Point3 p = Point3(0, 0, 0) * slider->GetNodeTM(50);
    EXPECT_EQ(p, Point3(2.5f, 5, -7.5f));

    struct case_ {
        const char* text;
        const char* error;
    } bad[] = {
        { "key position 0 0 0 0\n", "scene line 1: key outside a node" },
        { "node a\nkey position x 0 0 0\n", "scene line 2: bad key tick x" },
        { "node a\nkey position 0 0 0\n", "scene line 2: position key needs three numbers" },
        { "node a\nkey position 0 0 0 0 types 1 9\n", "scene line 2: tangent types are 0 to 6" },
        { "node a\nkey position 0 0 0 0 in 1\n", "scene line 2: unknown key setting in" },
        { "node a\nkey linear_position 0 0 0 0\nkey position 5 0 0 0\n",
          "scene line 3: the node's position track is of another kind" },
        { "node a\nkey linear_position 0 0 0 0 out 1 1 1\n", "scene line 2: a linear key has no tangents" },
        { "node a\nkey rotation 0 0 0 0 30\n", "scene line 2: rotation key needs a non-zero axis" },
        { "node a\nkey rotation 0 0 0 1 30 tcb 1\n", "scene line 2: unknown key setting tcb" },
        { "node a\nkey wobble 0 1\n", "scene line 2: unknown key track wobble" },
        { "node a\nkey position 99999999999 0 0 0\n", "scene line 2: bad key tick 99999999999" },
        { "range 10 0\n", "scene line 1: range needs a start and an end tick, start first" },
    };
    for (const case_& c : bad) {
        max_host::reset();
        std::string why;
        EXPECT_FALSE(max_host::load_scene_text(c.text, nullptr, &why)) << c.text;
        EXPECT_EQ(why, c.error);
    }

    // mangled key texts load or are refused, and what loads evaluates anywhere
    std::mt19937 rng(5);
    const std::string sample = text;
    const char alphabet[] = " \n-0123456789.eatkyz";
    for (int round = 0; round < 2000; round++) {
        std::string mangled = sample;
        int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits && !mangled.empty(); e++) {
            size_t at = rng() % mangled.size();
            if (rng() % 2)
                mangled[at] = alphabet[rng() % (sizeof(alphabet) - 1)];
            else
                mangled.erase(at, 1 + rng() % 8);
        }
        max_host::reset();
        std::string why;
        if (!max_host::load_scene_text(mangled, nullptr, &why))
            continue;
        for (INode* n : { GetCOREInterface()->GetINodeByName("mover"), GetCOREInterface()->GetINodeByName("slider") })
            if (n)
                for (TimeValue t : { INT32_MIN, -1, 0, 80, 240, 479, INT32_MAX }) {
                    n->GetNodeTM(t);
                    n->GetVisibility(t);
                }
    }
}

} // namespace
