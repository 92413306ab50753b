// Materials: the frame of an animated texture at a time, and the sampled tracks.
#include "qsdk/geom/material.h"

#include "tests/support/engine_env.h"

#include <gtest/gtest.h>

namespace {

// A ".qbm" animated bitmap of `frames` 4 x 4 frames at `fps` frames per second.
std::vector<uint8_t> qbm(uint32_t frames, uint32_t fps)
{
    std::vector<uint8_t> b;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (char c : { 'Q', 'B', 'M', ' ' })
        b.push_back(static_cast<uint8_t>(c));
    for (uint32_t v : { 1u, 4u, 4u, 2u, fps, frames, 0u })
        u32(v);
    b.resize(b.size() + frames * 16 * 2, 0x7F);
    return b;
}

class material_frames : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.write("four.qbm", qbm(4, 4));  // 4 frames, 1 second
        env.write("still.tga", q3d::write_tga(4, 4, false, 9, 9, 9, 255));
        env.start();
        four = bm_load("four.qbm", -1, true);
        still = bm_load("still.tga", -1, true);
        ASSERT_GE(four, 0);
        float length = 0.0f;
        ASSERT_EQ(bm_get_frame_count(four, &length), 4);
        ASSERT_EQ(length, 1.0f);
    }
    tarn::engine_env env;
    int four = -1;
    int still = -1;
};

TEST_F(material_frames, frame_at_time_by_end_mode)
{
    material_map map;
    map.bitmap = four;
    struct case_ {
        int32_t end_mode;
        int32_t first_frame;
        float rate;
        float t;
        int frame;  // -1: the handle itself
    } cases[] = {
        { MATERIAL_END_LOOP, 0, 1.0f, 0.0f, 0 },
        { MATERIAL_END_LOOP, 0, 1.0f, 11.25f, 3 },
        { MATERIAL_END_LOOP, 0, 1.0f, 15.0f, 0 },   // 4 mod 4
        { MATERIAL_END_LOOP2, 0, 1.0f, 18.75f, 1 },
        { MATERIAL_END_HOLD, 0, 1.0f, 30.0f, 3 },   // the last frame holds
        { 7, 0, 1.0f, 30.0f, 3 },                  // other modes hold too
        { MATERIAL_END_LOOP, 0, 2.0f, 3.75f, 2 },   // twice as fast
        { MATERIAL_END_LOOP, 15, 1.0f, 18.75f, 1 }, // starts at frame 15
        { MATERIAL_END_LOOP, 15, 1.0f, 5.0f, 0 },   // before its start: the first frame
    };
    for (const case_& c : cases) {
        map.end_mode = c.end_mode;
        map.first_frame = c.first_frame;
        map.rate = c.rate;
        EXPECT_EQ(map.frame_at_time(c.t), four + c.frame + 1) << "mode " << c.end_mode << " t " << c.t;
    }
    material_map one;
    one.bitmap = still;
    EXPECT_EQ(one.frame_at_time(0.0f), still);
    EXPECT_EQ(one.frame_at_time(1234.0f), still);
    material_map none;
    EXPECT_EQ(none.frame_at_time(3.0f), -1);
    EXPECT_EQ(none.frame_at_fraction(0.5f), -1);
}

TEST_F(material_frames, frame_at_fraction)
{
    material_map map;
    map.bitmap = four;
    struct case_ {
        int32_t end_mode;
        int32_t first_frame;
        float f;
        int frame;
    } cases[] = {
        { MATERIAL_END_LOOP, 0, 0.0f, 0 },  { MATERIAL_END_LOOP, 0, 0.5f, 2 },
        { MATERIAL_END_LOOP, 0, 1.0f, 0 },  { MATERIAL_END_HOLD, 0, 1.0f, 3 },
        { MATERIAL_END_LOOP, 1, 0.0f, 3 },  // -1 wraps to the last frame
        { MATERIAL_END_LOOP, 9, 0.0f, 0 },  // still below 0 after wrapping: 0
        { 5, 0, 2.0f, 3 },
    };
    for (const case_& c : cases) {
        map.end_mode = c.end_mode;
        map.first_frame = c.first_frame;
        EXPECT_EQ(map.frame_at_fraction(c.f), four + c.frame + 1) << c.f << " first " << c.first_frame;
    }
    material_map one;
    one.bitmap = still;
    EXPECT_EQ(one.frame_at_fraction(0.7f), still);
}

TEST(material, tracks_interpolate_hold_and_clamp)
{
    material m;
    m.kind = MATERIAL_KIND_TWO_MAPS;
    float blend[3] = { 0.0f, 1.0f, 0.5f };
    m.map_blend = { 3, blend };
    EXPECT_FLOAT_EQ(m.map_blend_at(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(m.map_blend_at(1.0f), 1.0f);
    EXPECT_FLOAT_EQ(m.map_blend_at(1.5f), 0.75f);
    EXPECT_FLOAT_EQ(m.map_blend_at(5.0f), 0.5f);  // the last sample holds
    m.frame_rate = 30;
    EXPECT_FLOAT_EQ(m.map_blend_at(0.25f), 0.5f);
    m.kind = MATERIAL_KIND_ONE_MAP;
    EXPECT_EQ(m.map_blend_at(0.5f), 0.0f);  // only two-map materials blend

    float glow[2] = { 1.7f, -0.5f };
    m.self_illumination = { 2, glow };
    m.frame_rate = 15;
    EXPECT_EQ(m.self_illumination.samples[0], 1.7f);
    EXPECT_EQ(m.self_illumination_at(0.0f), 1.0f);
    EXPECT_EQ(m.self_illumination_at(1.0f), 0.0f);
    float fade[1] = { 0.3f };
    m.opacity = { 1, fade };
    EXPECT_FLOAT_EQ(m.track3_at(9.0f), 0.3f);
    EXPECT_FLOAT_EQ(m.track3_at(-4.0f), 0.3f);  // before the start: the first sample
    material empty;
    EXPECT_EQ(empty.self_illumination_at(2.0f), 0.0f);
    // the tracks above belong to this test, not to the material
    m.map_blend = {};
    m.self_illumination = {};
    m.opacity = {};
}

TEST(material, defaults_and_owned_tracks)
{
    material m;
    EXPECT_EQ(m.kind, MATERIAL_KIND_UNSET);
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(m.color, (color{ 255, 255, 255, 255 }));
    EXPECT_EQ(m.maps[0].bitmap, -1);
    EXPECT_EQ(m.maps[1].bitmap, -1);
    EXPECT_EQ(m.frame_rate, 15);
    EXPECT_EQ(m.reflection_bitmap, -1);
    m.set_self_illumination(0.4f);
    m.set_self_illumination(0.6f);  // the first track is freed, not leaked
    EXPECT_EQ(m.flags & MATERIAL_OWNS_TRACKS, MATERIAL_OWNS_TRACKS);
    EXPECT_FLOAT_EQ(m.self_illumination_at(3.0f), 0.6f);
}

} // namespace
