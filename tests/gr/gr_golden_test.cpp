// Golden frames of the room renderer against llvmpipe: a grey room lit by a dynamic
// light (the base pass and the light's additive pass) drawn by our device and by the
// peer from the same captured calls.
#include "g_solid/g_light.h"
#include "g_solid/g_render_api.h"
#include "g_solid/g_solid.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "tests/gr/gr_golden.h"
#include "tests/gr/gr_scene.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int W = 160, H = 120;

class golden_rooms : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        if (!gr_golden::peer_ready(&reason))
            TARN_ORACLE_MISSING("no Mesa llvmpipe here: " << reason);
        dir_.enter();
        ASSERT_GE(gr_scene::start(W, H), 0);
        ASSERT_EQ(g_render_alloc_buffer(4 << 20), 0);
        ready_ = true;
    }
    void TearDown() override
    {
        if (!ready_)
            return;
        g_light_reset_all();
        g_render_untextured = 0;
        g_render_free_buffer();
        gr_scene::stop();
    }
    tarn::scratch_dir dir_;
    bool ready_ = false;
};

TEST_F(golden_rooms, DynamicLightPassOverAGreyRoom)
{
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    g_room* list[1] = { s->rooms.at(0) };
    g_light_reset_all();
    g_render_untextured = 1;
    const vector at(3.0f, 4.0f, 8.5f);
    ASSERT_GE(g_light_create_point(&at, 5.0f, 1.0f, 0.9f, 0.5f, 0.25f, true, 0, 0), 0);
    gr_golden::start();
    gr_scene::look(vector(6.0f, 5.0f, 1.0f), vector(-0.2f, -0.1f, 1.0f));
    gr_direct3d_render_rooms(s.get(), list, 1);
    gr_golden::frame f = gr_golden::finish("dynamic-light");
    EXPECT_GE(f.draws, 2);
    EXPECT_LE(f.apart * 200, f.pixels) << f.describe();
}

} // namespace
