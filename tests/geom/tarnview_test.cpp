// The viewer host end to end: effects and static meshes opened by file name, played
// in steps, with per-step statistics that repeat from run to run.
#include "tests/geom/qfx_writer.h"
#include "tests/support/q3d_writer.h"
#include "tests/support/qcm_writer.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include <sys/stat.h>

namespace {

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
    std::vector<std::string> out = tarn::lines_of(a.out);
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
    std::vector<std::string> out = tarn::lines_of(r.out);
    ASSERT_EQ(out.size(), 4u) << r.out;
    EXPECT_NE(out[1].find("elements 1 vertices 8 particles 0 lights 0"), std::string::npos) << out[1];
    // A mistake on the command line is one line naming the option; the usage is for a
    // line without a file.
    struct case_ {
        std::vector<std::string> args;
        int code;
        const char* said;  // the whole of standard error, when given
    } cases[] = {
        { {}, 2, nullptr },
        { { "--time", "-1", "crate.q3d" }, 2, "tarnview: --time -1: seconds above 0, at most 1000000\n" },
        { { "--step", "0", "crate.q3d" }, 2, "tarnview: --step 0: seconds above 0, at most 1000000\n" },
        { { "crate.txt" }, 1, nullptr },  // no such file, whatever its kind
        { { "missing.q3d" }, 1, nullptr },
        { { "guard.q3c" }, 1, nullptr },  // converted characters are not read
        { { "missing.qfx" }, 1, nullptr },  // the effect cache's error box
        { { "--shot", "view.png", "crate.q3d" }, 2, "tarnview: --shot view.png: a .tga or .jpg name\n" },
        { { "--shot", "view.tga", "/no/such/crate.q3d" }, 2, nullptr },  // the shot is written below the root
        { { "--size", "0x10", "--shot", "view.tga", "crate.q3d" }, 2, "tarnview: --size 0x10: WxH, each side 1 to 4096\n" },
        { { "--yaw", "nan", "--shot", "view.tga", "crate.q3d" }, 2,
          "tarnview: --yaw nan: a number from -1000000 to 1000000\n" },
        { { "--at", "1,2", "crate.q3d" }, 2, "tarnview: --at 1,2: x,y,z (three finite numbers)\n" },
        { { "crate.q3d", "--pitch" }, 2, "tarnview: --pitch: a value must follow\n" },
        { { "--colour", "crate.q3d" }, 2, "tarnview: --colour: unknown option\n" },
        { { "crate.q3d", "other.q3d" }, 2, "tarnview: other.q3d: one file only (crate.q3d is given)\n" },
    };
    for (const case_& c : cases) {
        tarn::run_result x = tarn::run(tarn::program_path("tarnview"), c.args, dir.path());
        EXPECT_EQ(x.exit_code, c.code) << (c.args.empty() ? "" : c.args.back()) << x.err;
        if (c.said) {
            EXPECT_EQ(x.err, c.said);
        }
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
    std::vector<std::string> out = tarn::lines_of(r.out);
    ASSERT_EQ(out.size(), 4u) << r.out;
    EXPECT_NE(out[0].find("kind 2, 3 sub-objects"), std::string::npos) << out[0];
    EXPECT_NE(out[1].find("elements 3 vertices "), std::string::npos) << out[1];
    r = tarn::run(tarn::program_path("tarnview"), { "chars/nobody.qcm" }, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.err;
}

// A character's further level file that is there but is no file (a folder, a named
// pipe, a link that names nothing) is refused in one line naming it; one that is not
// there ends the levels as before.
TEST(tarnview, a_level_file_that_is_not_a_file_is_refused_naming_it)
{
    // where `said` is empty the character opens with its levels
    for (const tarn::not_a_file& c : tarn::not_a_file_cases()) {
        SCOPED_TRACE(c.what);
        tarn::scratch_dir dir;
        tarn::write_file(dir / "chars/guard.qcm", qcm::write_character(qcm::tube("guard", 3, 1, "skin.tga", "", false)));
        tarn::write_file(dir / "chars/guard_b.qcm",
                         qcm::write_character(qcm::tube("guard_b", 3, 2, "skin.tga", "", false)));
        tarn::write_file(dir / "chars/skin.tga", q3d::write_tga(4, 4, false, 1, 2, 3, 255));
        ASSERT_TRUE(c.make(dir / "chars/guard_c.qcm"));
        tarn::run_result r =
            tarn::run(tarn::program_path("tarnview"), { "--stats", "--time", "0.2", "chars/guard.qcm" }, dir.path());
        if (*c.said) {
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_EQ(r.err, std::string("tarnview: chars/guard_c.qcm ") + c.said + "\n");
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(tarn::lines_of(r.out).size(), 4u) << r.out;
        }
    }
}

// Fifty-two lights: only the pool's 50 slots light anything, and only those count.
TEST(tarnview, lights_without_a_slot_are_not_counted_as_lit)
{
    tarn::scratch_dir dir;
    qfx::effect fx;
    for (int i = 0; i < 52; i++) {
        qfx::light l;
        l.name = "light" + std::to_string(i);
        l.frames.assign(15, qfx::light_frame{});
        fx.lights.push_back(l);
    }
    tarn::write_file(dir / "lights.qfx", qfx::write(fx));
    tarn::run_result r = tarn::run(tarn::program_path("tarnview"), { "--stats", "--time", "0.2", "lights.qfx" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> out = tarn::lines_of(r.out);
    ASSERT_EQ(out.size(), 4u) << r.out;
    EXPECT_NE(out[1].find("lights 50 "), std::string::npos) << out[1];
}

// A converted crate, made by the real converter.
void convert_crate(const tarn::scratch_dir& dir)
{
    q3d::model crate;
    crate.submeshes.push_back(q3d::cube("crate", "crate.tga", {}, 2.0f, false));
    tarn::write_file(dir / "crate.q3d", q3d::write_model(crate));
    tarn::write_file(dir / "crate.tga", q3d::write_tga(4, 4, false, 200, 60, 40, 255));
    tarn::run_result r = tarn::run(tarn::program_path("grindlor"), { "crate.q3d" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
}

// Every kind tarnview opens plays; a shot of a kind it cannot draw (a static mesh not
// yet converted) is refused, never an empty picture reported as success.
TEST(tarnview, converted_meshes_play_and_shots_of_other_kinds_are_refused)
{
    tarn::scratch_dir dir;
    convert_crate(dir);
    tarn::run_result r = tarn::run(tarn::program_path("tarnview"), { "--stats", "--time", "0.2", "crate.q3m" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> out = tarn::lines_of(r.out);
    ASSERT_EQ(out.size(), 4u) << r.out;
    EXPECT_EQ(out[0], "crate.q3m: 1 render blocks");
    EXPECT_NE(out[1].find("elements 1 vertices 8 particles 0 lights 0"), std::string::npos) << out[1];
    tarn::write_file(dir / "fire.qfx", qfx::write(qfx::sample(0x40006)));
    tarn::write_file(dir / "guard.qcm", qcm::write_character(qcm::tube("guard", 3, 1, "crate.tga", "", false)));
    r = tarn::run(tarn::program_path("tarnview"), { "--shot", "view.tga", "crate.q3d" }, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("--shot draws a static mesh from its converted form (.q3m)"), std::string::npos) << r.err;
    EXPECT_FALSE(tarn::file_exists(dir / "view.tga"));
}

// Sections that run past the end of the file, a cut block or a missing end marker:
// the file is refused, not drawn in part.
TEST(tarnview, a_truncated_converted_mesh_is_refused)
{
    tarn::scratch_dir dir;
    convert_crate(dir);
    std::string whole = tarn::read_file(dir / "crate.q3m");
    for (size_t cut : { whole.size() - 1, whole.size() - 8, whole.size() / 2, size_t{ 60 } }) {
        tarn::write_file(dir / "cut.q3m", whole.substr(0, cut));
        for (bool shot : { false, true }) {
            std::vector<std::string> args = { "cut.q3m" };
            if (shot)
                args = { "--shot", "cut.tga", "cut.q3m" };
            tarn::run_result r = tarn::run(tarn::program_path("tarnview"), args, dir.path());
            EXPECT_EQ(r.exit_code, 1) << cut;
            EXPECT_NE(r.err.find("cannot open cut.q3m as a converted mesh"), std::string::npos) << r.err;
            EXPECT_FALSE(tarn::file_exists(dir / "cut.tga"));
        }
    }
}

// A file that is there but does not open as its kind says why: its size where that
// rules it out (empty; past the 2^31 - 1 bytes a file of the engine can hold), else
// what it holds.
TEST(tarnview, a_file_that_does_not_open_says_why)
{
    tarn::scratch_dir dir;
    const std::string junk(300, 'j');
    struct case_ {
        const char* name;
        std::string bytes;
        uintmax_t size;  // the file made this long (sparse) when above its bytes
        const char* said;
    } cases[] = {
        { "empty.qcm", "", 0, "cannot open empty.qcm as a character: the file is empty" },
        { "empty.q3m", "", 0, "cannot open empty.q3m as a converted mesh: the file is empty" },
        { "empty.q3d", "", 0, "cannot open empty.q3d as a static mesh: the file is empty" },
        { "junk.qcm", junk, 0, "cannot open junk.qcm as a character: damaged, or not a file of this kind" },
        { "junk.q3d", junk, 0, "cannot open junk.q3d as a static mesh: damaged, or not a file of this kind" },
        { "junk.q3m", junk, 0, "cannot open junk.q3m as a converted mesh: damaged, or not a file of this kind" },
        { "at.qcm", junk, uintmax_t{ 1 } << 31, "cannot open at.qcm as a character: larger than 2147483647 bytes" },
        { "at.q3m", junk, uintmax_t{ 1 } << 31, "cannot open at.q3m as a converted mesh: larger than 2147483647 bytes" },
    };
    for (const case_& c : cases) {
        tarn::write_file(dir / c.name, c.bytes);
        if (c.size > c.bytes.size())
            std::filesystem::resize_file(dir / c.name, c.size);
        tarn::run_result r = tarn::run(tarn::program_path("tarnview"), { c.name }, dir.path());
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_EQ(r.err, std::string("tarnview: ") + c.said + "\n") << c.name;
    }
}

TEST(tarnview, refused_sizes_names_and_screenshots)
{
    tarn::scratch_dir dir;
    convert_crate(dir);
    // The largest sizes on each side are taken; one more is refused.
    for (const char* size : { "4096x1", "1x4096" }) {
        tarn::run_result r = tarn::run(tarn::program_path("tarnview"), { "--size", size, "--shot", "s.tga", "crate.q3m" },
                                       dir.path());
        EXPECT_EQ(r.exit_code, 0) << size << r.err;
        EXPECT_TRUE(tarn::file_exists(dir / "s.tga")) << size;
        std::filesystem::remove(dir / "s.tga");
    }
    // Numbers of the view up to 1e6 either way are taken; past it refused.
    for (const char* option : { "--yaw", "--distance", "--pitch" }) {
        for (const char* value : { "1e6", "-1e6", "1000000.1", "-1000000.1" }) {
            bool taken = std::strlen(value) <= 4;
            tarn::run_result r =
                tarn::run(tarn::program_path("tarnview"), { option, value, "--time", "0.1", "crate.q3m" }, dir.path());
            EXPECT_EQ(r.exit_code, taken ? 0 : 2) << option << " " << value << r.err;
        }
    }
    for (const char* size : { "4294967297x1", "1x4294967297", "640x480x", "x480", "4097x1", "1x4097", "-1x5", "64 x48" }) {
        tarn::run_result r = tarn::run(tarn::program_path("tarnview"), { "--size", size, "--shot", "s.tga", "crate.q3m" },
                                       dir.path());
        EXPECT_EQ(r.exit_code, 2) << size;
        EXPECT_FALSE(tarn::file_exists(dir / "s.tga")) << size;
    }
    // the screenshot is refused at the one boundary of every writer, before drawing
    tarn::write_file(dir / "locked.tga", std::string("old"));
    std::filesystem::permissions(dir / "locked.tga", std::filesystem::perms::owner_read);
    ASSERT_EQ(mkfifo((dir / "pipe.tga").c_str(), 0644), 0);
    for (const char* shot : { "locked.tga", "pipe.tga" }) {
        tarn::run_result r = tarn::run(tarn::program_path("tarnview"), { "--shot", shot, "crate.q3m" }, dir.path());
        EXPECT_EQ(r.exit_code, 1) << shot;
        EXPECT_NE(r.err.find(std::string(shot) + " is "), std::string::npos) << r.err;
    }
    EXPECT_EQ(tarn::read_file(dir / "locked.tga"), "old");
    // an effect's name longer than the engine keeps is named as the problem
    std::string name = std::string(60, 'f') + ".qfx";
    tarn::write_file(dir / name, qfx::write(qfx::sample(0x40006)));
    tarn::run_result r = tarn::run(tarn::program_path("tarnview"), { name }, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("an effect's file name has at most 63 characters"), std::string::npos) << r.err;
}

// A close view: the crate crosses the view's planes, and the renderer is asked to
// clip it, so its near faces are drawn (not dropped whole).
TEST(tarnview, a_mesh_that_crosses_the_view_is_clipped_not_dropped)
{
    // a box of 80 inches (about 2 m) around its pivot, exported and converted by the
    // real programs
    tarn::scratch_dir dir;
    tarn::write_file(dir / "scene.txt", std::string("material m standard m.tga\nnode crate\n  object box 80 80 80\n"
                                                    "  position 0 0 -40\n  material m\nselect crate\n"));
    tarn::write_file(dir / "m.tga", q3d::write_tga(4, 4, false, 200, 60, 40, 255));
    tarn::run_result r = tarn::run(tarn::program_path("hostrun"),
                                   { tarn::program_path("shapewright.so"), "scene.txt", "crate.q3d", "no" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    r = tarn::run(tarn::program_path("grindlor"), { "crate.q3d" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    r = tarn::run(tarn::program_path("tarnview"),
                  { "--size", "64x48", "--distance", "1.2", "--yaw", "20", "--shot", "near.tga", "crate.q3m" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(r.out, found, std::regex("([0-9]+) pixels"))) << r.out;
    // the crate fills the view (unclipped, the faces that reach behind the eye are
    // dropped and nothing is drawn)
    EXPECT_GE(std::stoll(found[1].str()), 64 * 48 * 9 / 10) << r.out;
}

// The file named is the one opened, never one of its name in the working folder, and
// a name that does not exist stops the run naming it.
TEST(tarnview, opens_exactly_the_file_named)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "guard.qcm", qcm::write_character(qcm::tube("guard", 3, 1, "skin.tga", "", false)));
    tarn::write_file(dir / "other/guard.qcm", qcm::write_character(qcm::tube("guard", 8, 1, "skin.tga", "", false)));
    tarn::write_file(dir / "skin.tga", q3d::write_tga(4, 4, false, 1, 2, 3, 255));
    qfx::effect few, many;
    for (int i = 0; i < 5; i++) {
        qfx::light l;
        l.name = "light" + std::to_string(i);
        l.frames.assign(15, qfx::light_frame{});
        if (i < 2)
            few.lights.push_back(l);
        many.lights.push_back(l);
    }
    tarn::write_file(dir / "spark.qfx", qfx::write(few));
    tarn::write_file(dir / "other/spark.qfx", qfx::write(many));
    std::filesystem::create_directory(dir / "other/folder.qcm");
    // converted meshes: one block here, two in the other folder
    convert_crate(dir);
    q3d::model two;
    two.submeshes.push_back(q3d::cube("crate", "crate.tga", {}, 2.0f, false));
    two.submeshes.push_back(q3d::cube("lid", "crate.tga", {}, 1.0f, false));
    tarn::write_file(dir / "other/crate.q3d", q3d::write_model(two));
    tarn::write_file(dir / "other/crate.tga", q3d::write_tga(4, 4, false, 200, 60, 40, 255));
    ASSERT_EQ(tarn::run(tarn::program_path("grindlor"), { "other/crate.q3d" }, dir.path()).exit_code, 0);
    struct case_ {
        const char* file;
        int exit_code;
        const char* expect;  // in the output, or the first line of the errors
    } cases[] = {
        { "guard.qcm", 0, "kind 2, 3 sub-objects" },
        { "other/guard.qcm", 0, "kind 2, 8 sub-objects" },
        { "nosuchdir/guard.qcm", 1, "tarnview: no file nosuchdir/guard.qcm" },
        { "other/nobody.qcm", 1, "tarnview: no file other/nobody.qcm" },
        { "spark.qfx", 0, " lights 2 " },
        { "other/spark.qfx", 0, " lights 5 " },
        { "nosuchdir/spark.qfx", 1, "tarnview: no file nosuchdir/spark.qfx" },
        { "crate.q3m", 0, "crate.q3m: 1 render blocks" },
        { "other/crate.q3m", 0, "crate.q3m: 2 render blocks" },
        { "nosuchdir/guard.q3m", 1, "tarnview: no file nosuchdir/guard.q3m" },
        { "nosuchdir/level.tlv", 1, "tarnview: no file nosuchdir/level.tlv" },
        { "other/folder.qcm", 1, "tarnview: other/folder.qcm is not a regular file" },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.file);
        tarn::run_result r = tarn::run(tarn::program_path("tarnview"), { "--stats", "--time", "0.1", c.file }, dir.path());
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        std::string shown = c.exit_code ? r.err.substr(0, r.err.find('\n')) : r.out;
        EXPECT_NE(shown.find(c.expect), std::string::npos) << shown;
    }
}

// A damaged effect stops the run with one line naming it (not the fatal box with a
// source place); a shot is written under exactly the name given.
TEST(tarnview, damaged_effects_and_shot_names)
{
    tarn::scratch_dir dir;
    std::vector<uint8_t> fx = qfx::write(qfx::sample(0x40006));
    fx.resize(fx.size() / 2);
    tarn::write_file(dir / "cut.qfx", fx);
    tarn::run_result r = tarn::run(tarn::program_path("tarnview"), { "--stats", "cut.qfx" }, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(tarn::lines_of(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("tarnview: Unable to load animated effect cut.qfx."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".cpp"), std::string::npos) << r.err;

    convert_crate(dir);
    for (const char* shot : { "V.TGA", "w.Jpg", "x.tga" }) {
        SCOPED_TRACE(shot);
        r = tarn::run(tarn::program_path("tarnview"), { "--size", "32x24", "--shot", shot, "crate.q3m" }, dir.path());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        EXPECT_NE(std::find(names.begin(), names.end(), shot), names.end()) << ::testing::PrintToString(names);
        std::string stem = std::string(shot).substr(0, 1);
        EXPECT_EQ(std::count_if(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(stem, 0) == 0; }),
                  1)
            << ::testing::PrintToString(names);
    }
}

// A level of two rooms made by tarnlevel, as "demo.tlv".
void make_level(const tarn::scratch_dir& dir)
{
    tarn::write_file(dir / "level.txt", "rooms 2\nsave demo.tlv\n");
    tarn::run_result r = tarn::run(tarn::program_path("tarnlevel"), { "level.txt" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

// A screenshot that cannot be written stops the run before drawing, with one line
// naming it as given (no engine path, no backslashes) and exit code 1; names up to
// the longest the file system takes are written, whatever the case of their extension.
TEST(tarnview, shots_that_cannot_be_written_are_named_as_given)
{
    tarn::scratch_dir dir;
    convert_crate(dir);
    make_level(dir);
    std::string longest = std::string(247, 's') + ".TGA", longest_lower = std::string(247, 't') + ".tga";
    std::string too_long = std::string(252, 'u') + ".TGA";
    struct case_ {
        std::string shot;
        int exit_code;
        std::string message;  // the whole of the errors
    } cases[] = {
        { "nofolder/v.tga", 1, "tarnview: cannot write nofolder/v.tga: No such file or directory\n" },
        { "nofolder/V.TGA", 1, "tarnview: cannot write nofolder/V.TGA: No such file or directory\n" },
        { too_long, 1, "tarnview: cannot write " + too_long + ": File name too long\n" },
        { longest, 0, "" },
        { longest_lower, 0, "" },
    };
    for (const char* file : { "crate.q3m", "demo.tlv" }) {
        for (const case_& c : cases) {
            SCOPED_TRACE(std::string(file) + " " + c.shot.substr(0, 20));
            std::error_code ignored;  // (a name too long to exist cannot be removed either)
            std::filesystem::remove(dir / c.shot, ignored);
            std::vector<std::string> args = { "--size", "32x24", "--shot", c.shot, file };
            if (std::string(file) == "demo.tlv")
                args.insert(args.begin(), { "--at", "5,5,5" });
            tarn::run_result r = tarn::run(tarn::program_path("tarnview"), args, dir.path());
            EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
            EXPECT_EQ(r.err, c.message);
            EXPECT_EQ(tarn::file_exists(dir / c.shot), c.exit_code == 0);
        }
        // nothing of the program's own is left beside the shots
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
}

// The named file that is a folder, or of a kind tarnview does not open, is said in
// one line naming it.
TEST(tarnview, a_folder_or_an_unknown_kind_is_named)
{
    tarn::scratch_dir dir;
    std::filesystem::create_directory(dir / "adir");
    tarn::write_file(dir / "notes.txt", std::string("text"));
    struct case_ {
        const char* file;
        int exit_code;
        const char* message;
    } cases[] = {
        { "adir", 1, "tarnview: adir is not a regular file\n" },
        { "missing", 1, "tarnview: no file missing\n" },
        { "notes.txt", 2, "tarnview: notes.txt is none of the kinds it opens (.q3d, .q3m, .qcm, .qfx, .tlv)\n" },
    };
    for (const case_& c : cases) {
        tarn::run_result r = tarn::run(tarn::program_path("tarnview"), { c.file }, dir.path());
        EXPECT_EQ(r.exit_code, c.exit_code) << c.file;
        EXPECT_EQ(r.err, c.message);
    }
}

// Every number of --light lies from -1000000 to 1000000: at the bound it is taken,
// past it the line names the bound.
TEST(tarnview, light_numbers_are_bounded_by_a_million)
{
    tarn::scratch_dir dir;
    make_level(dir);
    struct case_ {
        const char* light;
        int exit_code;
        const char* why;
    } cases[] = {
        { "5,5,5,1000000,1,1,1", 0, nullptr },
        { "-1000000,5,5,4,1,1,1", 0, nullptr },
        { "5,5,5,1000000.5,1,1,1", 1, "a number lies beyond -1000000 to 1000000" },
        { "5,-1e30,5,4,1,1,1", 1, "a number lies beyond -1000000 to 1000000" },
        { "5,5,inf,4,1,1,1", 1, "a number is not finite" },
        { "5,5,nan,4,1,1,1", 1, "a number is not finite" },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.light);
        std::filesystem::remove(dir / "lit.tga");
        tarn::run_result r = tarn::run(tarn::program_path("tarnview"),
                                       { "--size", "32x24", "--at", "5,5,5", "--light", c.light, "--shot", "lit.tga",
                                         "demo.tlv" },
                                       dir.path());
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        if (c.why) {
            EXPECT_EQ(r.err, std::string("tarnview: --light ") + c.light + ": " + c.why + "\n");
        }
        EXPECT_EQ(tarn::file_exists(dir / "lit.tga"), c.exit_code == 0);
    }
}

} // namespace
