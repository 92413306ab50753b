// The viewer host end to end: effects and static meshes opened by file name, played
// in steps, with per-step statistics that repeat from run to run.
#include "tests/geom/qfx_writer.h"
#include "tests/support/q3d_writer.h"
#include "tests/support/qcm_writer.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(tarnview, effect_statistics_repeat_and_particles_live)
{
    tarn::scratch_dir dir;
    qfx::effect fx = qfx::sample(0x40006);
    fx.frame_count = 15;
    fx.emitters[0].capacity = 64;
    tarn::write_file(dir / "fx/Fire.qfx", qfx::write(fx));
    std::vector<std::string> args = { "--stats", "--time", "1", "--step", "0.1", "fx/fire.qfx" };
    tarn::run_result a = tarn::run(tarn::program_path("tarnview"), args, dir.path());
    ASSERT_EQ(a.exit_code, 0) << a.err;
    tarn::run_result b = tarn::run(tarn::program_path("tarnview"), args, dir.path());
    EXPECT_EQ(a.out, b.out);  // the same run gives the same numbers, hashes included
    std::vector<std::string> out = lines(a.out);
    ASSERT_EQ(out.size(), 11u) << a.out;
    EXPECT_NE(out[0].find("kind 3"), std::string::npos) << out[0];
    // effect frame 1.5: the morph (3 vertices), rigid (2) and keyed (1) elements show,
    // the chain's frame 1 is hidden and the light's last frame is off
    EXPECT_NE(out[1].find("step 1 time 0.1000 elements 3 vertices 6"), std::string::npos) << out[1];
    EXPECT_NE(out[1].find("lights 0"), std::string::npos) << out[1];
    // emission: particles are alive midway
    EXPECT_EQ(out[5].find("particles 0 "), std::string::npos) << out[5];
}

TEST(tarnview, static_mesh_and_refusals)
{
    tarn::scratch_dir dir;
    q3d::model crate;
    crate.submeshes.push_back(q3d::cube("crate", "crate.tga", {}, 2.0f, false));
    tarn::write_file(dir / "crate.q3d", q3d::write_model(crate));
    tarn::write_file(dir / "crate.tga", q3d::write_tga(4, 4, false, 1, 2, 3, 255));
    tarn::run_result r = tarn::run(tarn::program_path("tarnview"), { "--stats", "--time", "0.2", "crate.q3d" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 4u) << r.out;
    EXPECT_NE(out[1].find("elements 1 vertices 8 particles 0 lights 0"), std::string::npos) << out[1];
    struct case_ {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        { {}, 2 },
        { { "--time", "-1", "crate.q3d" }, 2 },
        { { "--step", "0", "crate.q3d" }, 2 },
        { { "crate.txt" }, 2 },
        { { "missing.q3d" }, 1 },
        { { "guard.q3c" }, 1 },  // converted characters are not read
        { { "missing.qfx" }, 1 },  // the effect cache's error box
        { { "--shot", "view.png", "crate.q3d" }, 2 },       // a Targa or a JPEG only
        { { "--shot", "view.tga", "/no/such/crate.q3d" }, 2 },  // the shot is written below the root
        { { "--size", "0x10", "--shot", "view.tga", "crate.q3d" }, 2 },
        { { "--yaw", "nan", "--shot", "view.tga", "crate.q3d" }, 2 },
    };
    for (const case_& c : cases) {
        tarn::run_result x = tarn::run(tarn::program_path("tarnview"), c.args, dir.path());
        EXPECT_EQ(x.exit_code, c.code) << (c.args.empty() ? "" : c.args.back()) << x.err;
    }
}

TEST(tarnview, characters_open_through_their_handles)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "chars/guard.qcm", qcm::write_character(qcm::tube("guard", 3, 1, "skin.tga", "", false)));
    tarn::write_file(dir / "chars/skin.tga", q3d::write_tga(4, 4, false, 1, 2, 3, 255));
    tarn::run_result r =
        tarn::run(tarn::program_path("tarnview"), { "--stats", "--time", "0.2", "chars/guard.qcm" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 4u) << r.out;
    EXPECT_NE(out[0].find("kind 2, 3 sub-objects"), std::string::npos) << out[0];
    EXPECT_NE(out[1].find("elements 3 vertices "), std::string::npos) << out[1];
    r = tarn::run(tarn::program_path("tarnview"), { "chars/nobody.qcm" }, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.err;
}

} // namespace
