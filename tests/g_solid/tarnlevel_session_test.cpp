// Whole editing sessions through the tarnlevel host: rooms rebuilt under decals,
// lightmaps rebuilt after CSG, saves that reload and saved bytes that never depend
// on what the memory held before.
#include "tests/g_solid/g_test_util.h"
#include "g_solid/g_edit.h"
#include "qsdk/os/pool_switch.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>

namespace {

tarn::run_result run_tarnlevel(const tarn::scratch_dir& dir, const std::string& script,
                               const std::vector<std::string>& env = {})
{
    tarn::write_file(dir / "script.txt", script);
    std::vector<std::string> args = env;
    args.push_back(tarn::program_path("tarnlevel"));
    args.push_back("script.txt");
    return tarn::run("/usr/bin/env", args, dir.path());
}

// The number printed after `key` on the last line that starts with it; -1 when none.
long last_number(const std::string& out, const std::string& key)
{
    long value = -1;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key))
            value = std::strtol(line.c_str() + key.size(), nullptr, 10);
    return value;
}

using tarn::lines_of;

// Every regular file of a folder with its bytes.
std::map<std::string, std::string> files_of(const std::string& folder)
{
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename() != "script.txt")
            out[e.path().filename().string()] = tarn::read_file(e.path().string());
    return out;
}

// Fresh memory filled with one byte: glibc's allocator reads MALLOC_PERTURB_, the
// address sanitizer's its own fill byte.
std::vector<std::string> fill_env(int byte)
{
    std::string asan = "ASAN_OPTIONS=malloc_fill_byte=" + std::to_string(byte) + ":max_malloc_fill_size=268435456";
    if (const char* old = std::getenv("ASAN_OPTIONS"); old && *old)
        asan += std::string(":") + old;
    return { "MALLOC_PERTURB_=" + std::to_string(byte), asan };
}

// Rebuilding the rooms under live decals: every later decal reset, level change or
// the end of the script finds the decals' rooms alive.
TEST(tarnlevel_session_test, decals_outlive_a_room_rebuild)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "one.tlv", std::string());
    const char* after[] = { "decal-reset\n", "rooms 1\n", "primitive box 4 4 4\n", "", "free\n",
                            "decal-frame 0.1\ndecal 15 0.2 5 0 -1 0 2 2\ndecal-reset\n",
                            "build-rooms\ndecal-reset\n" };
    for (const char* tail : after) {
        tarn::run_result r =
            run_tarnlevel(dir, std::string("rooms 2\ndecal 5 0.2 5 0 -1 0 3 3\ndecal 10 5 5 1 0 0 2 2\nbuild-rooms\n"
                                           "decals\n") + tail);
        EXPECT_EQ(r.exit_code, 0) << tail << r.err;
        EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << tail << r.err;
        // Both decals keep their pieces.
        EXPECT_NE(r.out.find("decals 2 pieces 2\n"), std::string::npos) << tail << r.out;
    }
}

// A level saved after the rooms were rebuilt loads again, with or without lightmaps;
// from the first reload on (faces without texture then show the stand-in) saves repeat.
TEST(tarnlevel_session_test, a_level_saved_after_build_rooms_loads_again)
{
    const char* builds[] = {
        "rooms 2\nlightmaps 1\nbuild-rooms\n",
        "rooms 3 4 2\nlightmaps 2 grouped\nbuild-rooms\n",
        "rooms 2\nbuild-rooms\nlightmaps 1\nbuild-rooms\nbuild-rooms\n",
        "primitive box 40 20 40\nbrush b box 6 6 6\ncsg 1 b 10 0 10\nlightmaps 1\ncsg 1 b -10 0 -10\nbuild-rooms\n",
    };
    for (const char* build : builds) {
        tarn::scratch_dir dir;
        tarn::run_result r = run_tarnlevel(dir, std::string(build) +
                                                    "save r.tlv\nsave-chunk r.chunk\nload r.tlv\nsave again.tlv\n"
                                                    "load again.tlv\nsave third.tlv\nload-chunk r.chunk 200\n");
        EXPECT_EQ(r.exit_code, 0) << build << r.err;
        EXPECT_NE(r.out.find("loaded r.tlv\n"), std::string::npos) << build << r.out;
        EXPECT_NE(r.out.find("loaded r.chunk at version 200\n"), std::string::npos) << build << r.out;
        EXPECT_TRUE(tarn::read_file(dir / "third.tlv") == tarn::read_file(dir / "again.tlv")) << build;
    }
}

// Every file a session writes holds the same bytes whatever fresh memory held.
TEST(tarnlevel_session_test, saved_levels_and_pages_do_not_depend_on_fresh_memory)
{
    const char* sessions[] = {
        // the README's lit example
        "rooms 2 6 7\nlight point 5 8 5 14 1 1 1\nlightmaps 2\nrelight 2\npages lit\nsave lit.tlv\n",
        "rooms 3 2 9\nlightmaps 1 grouped\nrelight 1\ndecal 5 0.2 5 0 -1 0 3 3\npages g\nsave g.tlv\n"
        "save-chunk g.chunk\nbuild-rooms\nsave r.tlv\n",
        // placeholder lightmaps of carved faces, then a rebuild
        "primitive box 60 30 60\nbrush b box 8 8 8\ncsg 1 b 0 -11 0\ncsg 1 b 8 -11 0\nsave c.tlv\npages c\n"
        "lightmaps 3\nrelight 0\nsave d.tlv\npages d\n",
        // carving, a decal, rebuilt rooms and grouped lightmaps lit with projected shadows
        "primitive box 48 24 48\nbrush b box 8 16 8\ncsg 1 b 8 -4 0\ncsg 3 b -12 -4 8\n"
        "light point 0 6 0 30 1 1 1\ndecal 0 -11.9 0 0 -1 0 4 4\nbuild-rooms\nlightmaps 1 grouped\n"
        "relight 1\npages e\nsave e.tlv\nsave-chunk e.chunk\n",
        // a level moved by `mass`, saved with and without lightmaps
        "rooms 2 3 4\nlightmaps 1\nlight point 5 8 5 14 1 1 1\nrelight 0\nnode 5 1 5\nmass 1\nsave m.tlv\n"
        "save n.tlv no-lightmaps\npages m\n",
    };
    for (const char* session : sessions) {
        std::map<std::string, std::string> first;
        for (int byte : { 0x55, 0xaa }) {
            tarn::scratch_dir dir;
            tarn::run_result r = run_tarnlevel(dir, session, fill_env(byte));
            ASSERT_EQ(r.exit_code, 0) << session << r.err;
            std::map<std::string, std::string> files = files_of(dir.path());
            EXPECT_GE(files.size(), 2u) << session;
            if (first.empty()) {
                first = files;
                continue;
            }
            for (const auto& [name, bytes] : files)
                EXPECT_TRUE(bytes == first[name]) << session << name;
        }
    }
}

// Surfaces follow their faces through CSG, and a lightmap rebuild leaves only the
// pages it fills: as many as the same faces get when loaded without lightmaps.
TEST(tarnlevel_session_test, lightmap_surfaces_and_pages_hold_only_live_faces)
{
    std::mt19937 rng(33);
    for (int set = 0; set < 6; set++) {
        std::string carve = "primitive box 128 96 128\n";
        std::uniform_int_distribution<int> side(1, 4), cell(-6, 6);
        for (int k = 0; k < 6; k++) {
            int sides[3] = { side(rng) * 8, side(rng) * 8, side(rng) * 8 };
            int at[3] = { cell(rng) * 8, cell(rng) * 4, cell(rng) * 8 };
            carve += "brush b box " + std::to_string(sides[0]) + " " + std::to_string(sides[1]) + " " +
                     std::to_string(sides[2]) + "\n";
            carve += "csg 1 b " + std::to_string(at[0]) + " " + std::to_string(at[1]) + " " + std::to_string(at[2]) +
                     "\ncounts\n";
        }
        // A box swallowing an earlier one deletes every face of it.
        carve += "brush big box 40 40 40\ncsg 1 big 0 0 0\ncounts\n";
        tarn::scratch_dir dir;
        tarn::run_result r = run_tarnlevel(dir, carve + "save-chunk bare.chunk no-lightmaps\nlightmaps 1 grouped\n"
                                                        "counts\nlightmaps 1 grouped\ncounts\n");
        ASSERT_EQ(r.exit_code, 0) << carve << r.err;
        std::istringstream in(r.out);
        long faces = -1;
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("faces "))
                faces = std::strtol(line.c_str() + 6, nullptr, 10);
            if (line.starts_with("surfaces ")) {
                EXPECT_LE(std::strtol(line.c_str() + 9, nullptr, 10), faces) << carve << r.out;
            }
        }
        long rebuilt = last_number(r.out, "lightmap pages ");
        tarn::run_result fresh = run_tarnlevel(dir, "load-chunk bare.chunk 200\nlightmaps 1 grouped\ncounts\n");
        ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
        EXPECT_EQ(rebuilt, last_number(fresh.out, "lightmap pages ")) << carve << r.out << fresh.out;
    }
}

}  // namespace

namespace {

// Numbers a command cannot use refuse their line, with a message naming the script's
// line; the script goes on and exits 1. Each limit is tried at its edge too.
TEST(tarnlevel_session_test, unusable_numbers_refuse_their_line)
{
    struct case_ {
        const char* line;
        const char* message;  // null: the line is taken
    } cases[] = {
        { "mass abc", "mass: DENSITY: \"abc\" is not a number" },
        { "mass 0", "mass: DENSITY: \"0\" is not a number" },
        { "mass 2", nullptr },
        { "light point 5 5 5 0 1 1 1", "light: the radius is above 0" },
        { "light point 5 5 5 -3 1 1 1", "light: the radius is above 0" },
        { "light point 5 5 5 nan 1 1 1", "light: \"nan\" is not a number" },
        { "light point 5 5 5 3 1 1 1 shadows 2.5", "light: shadows: \"2.5\" is not a whole number" },
        { "light directional 0 0 0 1 1 1", "light: the direction is not zero" },
        { "light spot 5 9 5 0 -1 0 50 40 15 1 1 1", "light: spot angles lie in 0 <= INNER <= OUTER < 180" },
        { "light spot 5 9 5 0 -1 0 40 180 15 1 1 1", "light: spot angles lie in 0 <= INNER <= OUTER < 180" },
        { "light spot 5 9 5 0 -1 0 40 40 15 1 1 1", nullptr },
        { "light tube 1 1 1 2 2 2 0 1 1 1", "light: the radius is above 0" },
        { "lightmaps 0", "lightmaps: DENSITY: \"0\" is not a number" },
        { "lightmaps -1", "lightmaps: DENSITY: \"-1\" is not a number" },
        { "lightmaps 1 group", "lightmaps DENSITY [grouped]" },
        { "texture-mode 99", "texture-mode: \"99\" is not a number from 1 to 4" },
        { "texture-mode 1e10", "texture-mode: \"1e10\" is not a number from 1 to 4" },
        { "texture-mode 0", "texture-mode: \"0\" is not a number from 1 to 4" },
        { "texture-mode 4", nullptr },
        { "texture-mode 2.5", "texture-mode: \"2.5\" is not a whole number" },
        { "brush b cylinder 1e10 1 1", "cylinder: \"1e10\" is not a number" },
        { "brush b cylinder 8 3.4e38 1", "cylinder: \"3.4e38\" is not a number" },
        { "brush b cylinder 8.5 1 1", "cylinder: a count is a whole number" },
        { "brush b cylinder 8 1e9 1", nullptr },
        { "brush b cylinder 8 1.0001e9 1", "cylinder: \"1.0001e9\" is not a number" },
        { "csg 1 box4 1 1 1 -1", "csg: the scale is never negative" },
        { "csg 3 box4 1e38 -4 0", "csg: \"1e38\" is not a number" },
        { "csg 8 box4 1 1 1", "csg: OP: \"8\" is not a number from 0 to 7" },
        { "csg 1 box4 1 1 1 0.5", nullptr },
        { "csg 7 box4 1 1 1", nullptr },
        { "csg 1 box4 1 1 1 0.0001", "csg: the scale lies above 0.0001" },
        { "csg 1 box4 1 1 1 0", "csg: the scale lies above 0.0001" },
        { "csg 1 box4 1 1 1 0.0002", nullptr },
        { "csg 1 box4 1e9 0 0 1e9", "csg: the placed brush would leave the limits of +-1e9" },
        // the brush's corners at +-2 x 5e8 reach the limits exactly
        { "csg 7 box4 0 0 0 5e8", nullptr },
        { "csg 7 box4 0 0 0 5.1e8", "csg: the placed brush would leave the limits of +-1e9" },
        // scaled by 250 the corners lie at +-500 about the offset: at 999999488 the
        // farthest rounds to 1e9 (taken), at the next float 999999552 to 1000000064
        { "csg 7 box4 999999488 0 0 250", nullptr },
        { "csg 7 box4 999999552 0 0 250", "csg: the placed brush would leave the limits of +-1e9" },
        { "csg 7 box4 0 -999999488 0 250", nullptr },
        { "csg 7 box4 0 -999999552 0 250", "csg: the placed brush would leave the limits of +-1e9" },
        { "ray 5 5 5 3e38 0 0", "ray: \"3e38\" is not a number" },
        { "ray 5 5 5 inf 0 0", "ray: \"inf\" is not a number" },
        { "rooms 2 x", "rooms: \"x\" is not a number" },
        { "rooms 1 0 4294967296", "rooms: SEED: \"4294967296\" is not a number" },
        { "rooms 1 0 4294967295", nullptr },
        { "csg-step 0", "csg-step: \"0\" is not a number" },
        { "csg-step 1", nullptr },
        { "csg-bound -1", "csg-bound: \"-1\" is not a number" },
        { "csg-bound 2147483648", "csg-bound: \"2147483648\" is not a number" },
        { "csg-bound 2147483647", nullptr },
        { "csg-bound 0", nullptr },
        { "relight 1.5", "relight: \"1.5\" is not a whole number" },
        { "decal 5 0.2 5 0 -1 0 3 3 zz", "decal: FLAGS is one hexadecimal number" },
        { "decal-frame 3601", "decal-frame: \"3601\" is not a number" },
        { "decal-frame 3600", nullptr },
        { "select face 1e12", "select: \"1e12\" is not a number" },
        // one room: six faces and eight vertices, numbered from 0
        { "select face 5", nullptr },
        { "select face 6", "select" },
        { "select vertex 7", nullptr },
        { "select vertex 8", "select" },
        { "proc 64 64 0 foo", "proc: BASE names no image kind: foo" },
        { "proc 257 64 0", "proc: \"257\" is not a number from 1 to 256" },
        { "proc 256 64 0", nullptr },
        { "proc 64 0 0", "proc: \"0\" is not a number from 1 to 256" },
        { "proc 64 1 0", nullptr },
        { "save x.tlv lightmaps", "save FILE [no-lightmaps]" },
        { "load-chunk x.chunk 1e3", "load-chunk: the version lies from 40 to 200" },
    };
    tarn::scratch_dir dir;
    // the procedural textures' fallback
    tarn::write_file(dir / "misc-static.tga", gt::flat_targa(16, 8, 0x60));
    // One script: each case on a level made afresh, then `counts`; a refused line
    // gives one message naming its line, a line taken none, and the script goes on.
    std::string script;
    std::vector<std::string> expected;
    int refused = 0;
    for (size_t i = 0; i < std::size(cases); i++) {
        script += std::string("rooms 1\nbrush box4 box 4 4 4\n") + cases[i].line + "\ncounts\n";
        if (cases[i].message) {
            expected.push_back("tarnlevel: script.txt:" + std::to_string(4 * i + 3) + ": " + cases[i].message);
            refused++;
        }
    }
    tarn::run_result r = run_tarnlevel(dir, script);
    EXPECT_EQ(r.exit_code, refused ? 1 : 0);
    std::vector<std::string> err = lines_of(r.err);
    ASSERT_EQ(err.size(), expected.size()) << r.err;
    for (size_t i = 0; i < err.size(); i++)
        EXPECT_TRUE(err[i].starts_with(expected[i])) << expected[i] << "\n" << err[i];
    size_t counted = 0;
    for (const std::string& l : lines_of(r.out))
        counted += l.starts_with("lightmap pages ");
    EXPECT_EQ(counted, std::size(cases));
}

// A line holding a NUL byte is refused whole: the name it holds is never cut short.
TEST(tarnlevel_session_test, a_nul_byte_refuses_its_line)
{
    tarn::scratch_dir dir;
    static const char script[] = "rooms 1\nsave a\0b.tlv\nsave c.tlv\0\n";
    tarn::run_result r = run_tarnlevel(dir, std::string(script, sizeof script - 1));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("script.txt:2: a NUL byte in the line"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("script.txt:3: a NUL byte in the line"), std::string::npos) << r.err;
    EXPECT_FALSE(tarn::file_exists(dir / "a"));
    EXPECT_FALSE(tarn::file_exists(dir / "c.tlv"));
}

// `save` and `save-chunk` wait for the operation under way, as the editing commands do.
TEST(tarnlevel_session_test, saves_are_refused_while_an_operation_runs)
{
    tarn::scratch_dir dir;
    tarn::run_result r = run_tarnlevel(dir, "primitive box 40 20 40\nbrush b box 6 6 6\ncsg-start 1 b 0 -7 0\n"
                                            "csg-step 3\nsave half.tlv\nsave-chunk half.chunk\ncsg-step 10\n"
                                            "save whole.tlv\nload whole.tlv\ncounts\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("script.txt:5: save: a csg operation is under way"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("script.txt:6: save-chunk: a csg operation is under way"), std::string::npos) << r.err;
    EXPECT_FALSE(tarn::file_exists(dir / "half.tlv"));
    EXPECT_FALSE(tarn::file_exists(dir / "half.chunk"));
    EXPECT_NE(r.out.find("faces 14\n"), std::string::npos) << r.out;  // the finished level
}

// Messages and results keep the script's order when both streams go to one file.
TEST(tarnlevel_session_test, messages_and_results_keep_their_order_in_one_file)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "script.txt", "rooms 1\nmass abc\ncounts\nbogus\nlights\nrooms 2\n");
    tarn::run_result r = tarn::run("/bin/sh", { "-c", "\"$0\" script.txt >all.txt 2>&1", tarn::program_path("tarnlevel") },
                                   dir.path());
    EXPECT_EQ(r.exit_code, 1);
    std::string all = tarn::read_file(dir / "all.txt");
    size_t made = all.find("made 1 rooms"), mass = all.find("script.txt:2:"), counts = all.find("name \"\"");
    size_t bogus = all.find("script.txt:4:"), last = all.find("made 2 rooms");
    ASSERT_NE(last, std::string::npos) << all;
    EXPECT_TRUE(made < mass && mass < counts && counts < bogus && bogus < last) << all;
}

}  // namespace

namespace {

// A procedural texture over no base, or over a base that is not 4444, ripples the
// editor's default texture "misc-static.tga" and takes its size.
TEST(tarnlevel_session_test, procedural_textures_fall_back_to_the_editors_default_texture)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "misc-static.tga", gt::flat_targa(16, 8, 0x60));
    tarn::write_file(dir / "plain.tga", gt::flat_targa(16, 8, 0x60));
    tarn::run_result r = run_tarnlevel(dir, "proc 64 64 0\nproc 32 32 1 plain.tga\nproc-frame\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("proc 0 16x8\nproc 1 16x8\n"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// The script's snapshot of the level: everything `save` writes, and the decals.
const char* const SNAPSHOT_BEFORE = "save before.tlv\ndecals\n";
const char* const SNAPSHOT_AFTER = "save after.tlv\ndecals\n";

// Runs SETUP and then every line, each as it stands, in one script: each is taken
// (the script ends with exit code 0 and says nothing on standard error).
template <size_t N>
void expect_each_taken(const tarn::scratch_dir& dir, const std::string& setup, const char* const (&lines)[N])
{
    std::string taken = setup;
    for (const char* line : lines)
        taken += std::string(line) + "\n";
    tarn::run_result whole = run_tarnlevel(dir, taken);
    EXPECT_EQ(whole.exit_code, 0) << whole.err;
    EXPECT_EQ(whole.err, "");
}

// Runs SETUP, a snapshot, then each of the REFUSED lines in turn, each followed by a
// snapshot: every line is refused with one message naming its script line, and the
// level (its saved bytes) and its decals stay as they were throughout.
void expect_each_refused_keeps_level(const tarn::scratch_dir& dir, const std::string& setup,
                                     const std::vector<std::string>& refused)
{
    std::string script = setup + SNAPSHOT_BEFORE;
    int at = 1 + static_cast<int>(std::count(script.begin(), script.end(), '\n'));
    std::vector<std::string> expected;
    for (size_t i = 0; i < refused.size(); i++) {
        script += refused[i] + "\nsave s" + std::to_string(i) + ".tlv\ndecals\n";
        expected.push_back("tarnlevel: script.txt:" + std::to_string(at) + ": ");
        at += 3;
    }
    tarn::run_result r = run_tarnlevel(dir, script);
    EXPECT_EQ(r.exit_code, 1);
    std::vector<std::string> err = lines_of(r.err);
    ASSERT_EQ(err.size(), expected.size()) << r.err;
    for (size_t i = 0; i < err.size(); i++)
        EXPECT_TRUE(err[i].starts_with(expected[i])) << expected[i] << "\n" << err[i];
    std::string before = tarn::read_file(dir / "before.tlv");
    for (size_t i = 0; i < refused.size(); i++)
        EXPECT_TRUE(tarn::read_file(dir / ("s" + std::to_string(i) + ".tlv")) == before) << refused[i];
    std::string decals;
    for (const std::string& l : lines_of(r.out))
        if (l.starts_with("decals ")) {
            if (decals.empty())
                decals = l;
            EXPECT_EQ(l, decals);
        }
}

// Runs SETUP, a snapshot, the refused LINE, a snapshot: the line is refused with one
// message naming its script line, and the level (its saved bytes, with pages) and
// its decals are as they were.
void expect_refused_keeps_level(const tarn::scratch_dir& dir, const std::string& setup, const std::string& line,
                                const char* message = nullptr)
{
    int line_number = 2;
    for (char c : setup)
        line_number += c == '\n';
    tarn::run_result r = run_tarnlevel(dir, setup + SNAPSHOT_BEFORE + line + "\n" + SNAPSHOT_AFTER);
    EXPECT_EQ(r.exit_code, 1) << setup << line << "\n" << r.err;
    std::vector<std::string> err = lines_of(r.err);
    ASSERT_EQ(err.size(), 1u) << setup << line << "\n" << r.err;
    std::string where = "tarnlevel: script.txt:" + std::to_string(line_number + 1) + ": ";
    EXPECT_TRUE(err[0].starts_with(where)) << line << "\n" << r.err;
    if (message) {
        EXPECT_NE(err[0].find(message), std::string::npos) << line << "\n" << r.err;
    }
    ASSERT_TRUE(tarn::file_exists(dir / "before.tlv")) << setup << r.err;
    EXPECT_TRUE(tarn::read_file(dir / "before.tlv") == tarn::read_file(dir / "after.tlv")) << setup << line;
    std::vector<std::string> decals;
    for (const std::string& l : lines_of(r.out))
        if (l.starts_with("decals "))
            decals.push_back(l);
    ASSERT_EQ(decals.size(), 2u) << r.out;
    EXPECT_EQ(decals[0], decals[1]) << line;
}

// A refused `load`, `load-chunk` or `rooms` keeps the level being edited, its pages
// and its decals.
TEST(tarnlevel_session_test, refused_levels_leave_the_level_being_edited)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "text.tlv", std::string("just some text\n"));
    // a level file whose chunk ends early
    tarn::write_file(dir / "cut.tlv", std::string("TLVL\xc8\0\0\0\x10\0\0\0", 12) + std::string(16, '\x7f'));
    tarn::write_file(dir / "cut.chunk", std::string(9, '\x01'));
    const char* setup = "rooms 3 2 5\nlightmaps 1\nrelight 0\ndecal 5 0.2 5 0 -1 0 3 3\n";
    struct case_ {
        const char* line;
        const char* message;
    } cases[] = {
        { "load nosuch.tlv", "no such file: nosuch.tlv" },
        { "load text.tlv", "not a level file: text.tlv" },
        { "load cut.tlv", "in cut.tlv" },
        { "load-chunk cut.chunk 200", "bad level geometry in cut.chunk" },
        { "load-chunk nosuch.chunk 200", "no such file: nosuch.chunk" },
        { "rooms 1000 5000", "rooms: the pools ran out" },
        { "load .", "not a regular file: ." },
    };
    for (const case_& c : cases)
        expect_refused_keeps_level(dir, setup, c.line, c.message);
}

// Every command of the host, given one word more than it takes, is refused whole
// (one message naming the line) and leaves the level as it was.
TEST(tarnlevel_session_test, a_command_with_one_word_too_many_is_refused)
{
    tarn::scratch_dir dir;
    const std::string setup = "rooms 2 3 4\nlightmaps 1\nlight point 5 8 5 14 1 1 1\nnode 1 1 1\nnode 8 1 1\n"
                              "brush b box 4 4 4\nsave f.tlv\nsave-chunk f.chunk\ndecal 5 0.2 5 0 -1 0 3 3\n"
                              "select face 0\n";
    // In this order each follows the one before it in one script (the level-replacing
    // lines last, the operation left under way at the very end).
    const char* lines[] = {
        "counts", "pools", "ray 5 5 5 0 -10 0 0.5 8", "ray-collected 5 5 5 0 -10 0 0.5 8", "box 0 0 0 5 5 5",
        "node 1 2 1 1 2", "link 0 1", "path 1 1 2 1 0.5 1", "ambient 1 1 1",
        "light point 5 8 5 14 1 1 1 dynamic shadows 2", "light directional 0 -1 0 1 1 1 dynamic",
        "light spot 5 9 5 0 -1 0 40 80 15 1 1 1 dynamic shadows 1",
        "light tube 1 1 1 2 2 2 3 1 1 1 dynamic shadows 0", "unlight 0", "lights", "relight 0", "pages p",
        "decal 5 0.2 5 0 -1 0 3 3 8", "decals", "decal-frame 0.5", "decal-reset", "proc 8 8 0 base.tga",
        "proc-frame", "brush c box 4 4 4 1 1 1", "brush c wedge 2 4 6", "brush c cylinder 8 2 4 1",
        "brush c cone 8 2 4", "brush c sphere 8 2 4", "brush c disc 8 2", "brush c mesh hole.q3d", "select all",
        "select none", "select id 0", "select face 1 toggle", "edit extrude", "edit extrude-faces 1 0.1 1",
        "edit bevel 0.5", "edit triangulate", "edit fan", "edit flip", "edit reverse", "edit fix-t-junctions",
        "edit box-map 0 0 0 1 1 1", "select vertices", "select vertex 0", "edit scale-vertices 1.5", "edit weld",
        "edit collapse", "texture-mode 2", "texture-scale 16", "mass 1", "build-rooms", "lightmaps 1 grouped",
        "summary", "save g.tlv no-lightmaps", "save-chunk g.chunk no-lightmaps", "csg 1 b 5 5 5 1 30",
        "csg-bound 40", "free", "load f.tlv", "load-chunk f.chunk 200", "rooms 1 0 1",
        "primitive box 40 20 40 1 1 1", "primitive disc 8 2", "csg-start 1 b 5 5 5 1 30",
    };
    tarn::write_file(dir / "misc-static.tga", gt::flat_targa(16, 8, 0x60));
    expect_each_taken(dir, setup, lines);
    // With one word more, each is refused, one after another in one script, each
    // followed by a snapshot of the level.
    std::vector<std::string> longer;
    for (const char* line : lines)
        for (const char* extra : { " 7", " x" })
            longer.push_back(std::string(line) + extra);
    expect_each_refused_keeps_level(dir, setup, longer);
    // `csg-step N` runs only while an operation is under way: the level is then
    // compared by its counts, as a save is refused meanwhile.
    tarn::run_result r = run_tarnlevel(dir, "primitive box 40 20 40\nbrush b box 6 6 6\ncsg-start 1 b 0 -7 0\n"
                                            "counts\ncsg-step 1 7\ncounts\ncsg-step 8\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.out.find("csg step"), r.out.rfind("csg step \"Merging faces\"")) << r.out;
    // A misspelt `toggle` never replaces the selection.
    r = run_tarnlevel(dir, "rooms 1\nselect face 0\nselect face 1 togle\nselect face 2 toggle\n");
    EXPECT_NE(r.out.find("selected faces 1 vertices 0\nselected faces 2 vertices 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("script.txt:3: select face I [toggle]: unexpected \"togle\""), std::string::npos) << r.err;
}

// Every command that takes words, given one word fewer than its shortest form, is
// refused whole (one message naming the line) and leaves the level as it was; the
// shortest form itself is taken.
TEST(tarnlevel_session_test, a_command_with_one_word_too_few_is_refused)
{
    tarn::scratch_dir dir;
    const std::string setup = "rooms 2 3 4\nlightmaps 1\nlight point 5 8 5 14 1 1 1\nnode 1 1 1\nnode 8 1 1\n"
                              "brush b box 4 4 4\nsave f.tlv\nsave-chunk f.chunk\ndecal 5 0.2 5 0 -1 0 3 3\n"
                              "select face 0\n";
    // In this order each follows the one before it in one script (the level-replacing
    // lines last, the operation left under way at the very end).
    const char* lines[] = {
        "ray 5 5 5 0 -10 0", "ray-collected 5 5 5 0 -10 0", "box 0 0 0 5 5 5", "node 1 2 1", "link 0 1",
        "path 1 1 2 1", "ambient 1 1 1", "light point 5 8 5 14 1 1 1", "light directional 0 -1 0 1 1 1",
        "light spot 5 9 5 0 -1 0 40 80 15 1 1 1", "light tube 1 1 1 2 2 2 3 1 1 1", "unlight 0", "relight 0",
        "pages p", "decal 5 0.2 5 0 -1 0 3 3", "decal-frame 0.5", "proc 8 8 0", "brush c box 4 4 4",
        "brush c wedge 2 4 6", "brush c cylinder 8 2 4", "brush c cone 8 2 4", "brush c sphere 8 2 4",
        "brush c disc 8 2", "brush c mesh hole.q3d", "select all", "select id 0", "select face 1", "select vertex 0",
        "edit box-map 0 0 0 1 1 1", "edit weld", "csg-bound 0", "texture-mode 2", "texture-scale 16", "lightmaps 1", "save g.tlv",
        "save-chunk g.chunk", "csg 1 b 5 5 5", "load f.tlv", "load-chunk f.chunk 200", "rooms 1",
        "primitive disc 8 2", "primitive box 40 20 40", "csg-start 1 b 5 5 5",
    };
    tarn::write_file(dir / "misc-static.tga", gt::flat_targa(16, 8, 0x60));
    expect_each_taken(dir, setup, lines);
    // Without its last word, each is refused, one after another in one script, each
    // followed by a snapshot of the level.
    std::vector<std::string> shorter;
    for (const char* line : lines) {
        shorter.emplace_back(line);
        shorter.back().erase(shorter.back().rfind(' '));
    }
    expect_each_refused_keeps_level(dir, setup, shorter);
    // `edit box-map` takes six numbers exactly: five and seven are refused with the
    // level as it was, six change the selected face's texture coordinates.
    expect_refused_keeps_level(dir, setup, "edit box-map 0 0 0 1 1", "edit: unknown operation or arguments");
    expect_refused_keeps_level(dir, setup, "edit box-map 0 0 0 1 1 1 1", "edit: unknown operation or arguments");
    tarn::run_result r =
        run_tarnlevel(dir, setup + SNAPSHOT_BEFORE + "edit box-map 0 0 0 0.5 0.5 0.5\n" + SNAPSHOT_AFTER);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(tarn::read_file(dir / "before.tlv") == tarn::read_file(dir / "after.tlv"));
}

// A brush is checked against the limits where it is placed: its offset and scale
// with it. A box of 1000 placed at x = 1e9 has a corner at 1,000,000,512.
TEST(tarnlevel_session_test, a_brush_placed_past_the_limits_is_refused)
{
    tarn::scratch_dir dir;
    expect_refused_keeps_level(dir, "rooms 1\nbrush b box 1000 1000 1000\n", "csg 1 b 1e9 0 0",
                               "csg: the placed brush would leave the limits of +-1e9");
    expect_refused_keeps_level(dir, "rooms 1\nbrush b box 1000 1000 1000\n", "csg 1 b 0 0 -1e9",
                               "csg: the placed brush would leave the limits of +-1e9");
}

}  // namespace

namespace {

// An edit that would move a vertex past +-1e9 (or to no number) is refused, so every
// level a script holds saves and loads again.
TEST(tarnlevel_session_test, edits_that_would_leave_the_limits_are_refused)
{
    tarn::scratch_dir dir;
    // room 0 spans 0 to 10: scaled about its centre (5, 5, 5) by 1e8 the corners reach
    // 5 + 5e8 (taken); by 1e9 they would reach 5e9
    // after 1e8 the corners lie at +-5e8 about the centre 0: by 2 they reach the limits
    // exactly
    tarn::run_result r = run_tarnlevel(dir, "rooms 1\nselect all\nselect vertices\nedit scale-vertices 1e9\n"
                                            "edit scale-vertices 1e8\nedit scale-vertices 1e9\nedit scale-vertices 2\n"
                                            "edit scale-vertices 1.9\nsummary\nsave a.tlv\nload a.tlv\nsummary\n"
                                            "select face 0\nedit extrude-faces 1e9 0 1\nedit bevel 1e9\n"
                                            "edit extrude-faces 1e8\nsave b.tlv\nload b.tlv\n");
    EXPECT_EQ(r.exit_code, 1);
    std::vector<std::string> err = lines_of(r.err);
    ASSERT_EQ(err.size(), 5u) << r.err;
    for (int line : { 4, 6, 8 })
        EXPECT_NE(r.err.find("script.txt:" + std::to_string(line) + ": edit scale-vertices: a vertex would leave the "
                                                                     "limits of +-1e9"),
                  std::string::npos)
            << r.err;
    EXPECT_NE(r.err.find("script.txt:14: edit extrude-faces: a vertex would leave"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("script.txt:15: edit bevel: a vertex would leave"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("loaded a.tlv\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("loaded b.tlv\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("inf"), std::string::npos) << r.out;
}

// Selecting by id appends faces already selected; the operations that replace each
// selected face work on each once, and no deleted face stays selected: the results
// are those of the plain selection, and they save and load again.
TEST(tarnlevel_session_test, a_face_selected_twice_is_edited_once)
{
    for (const char* op : { "extrude-faces 1", "bevel 0.5", "triangulate", "fan" }) {
        tarn::scratch_dir dir;
        tarn::run_result twice = run_tarnlevel(dir, std::string("rooms 1\nselect id -1\nselect id -1\nedit ") + op +
                                                        "\nsummary\nsave a.tlv\nload a.tlv\nsave b.tlv\n");
        EXPECT_EQ(twice.exit_code, 0) << op << twice.err;
        tarn::run_result once = run_tarnlevel(dir, std::string("rooms 1\nselect all\nedit ") + op + "\nsummary\n");
        size_t a = twice.out.find("edit "), b = once.out.find("edit ");
        ASSERT_NE(a, std::string::npos);
        ASSERT_NE(b, std::string::npos);
        EXPECT_EQ(twice.out.substr(a, twice.out.find("saved") - a), once.out.substr(b)) << op;
        EXPECT_TRUE(tarn::file_exists(dir / "b.tlv")) << op;
    }
}

// `save FILE no-lightmaps` writes an empty page block: loaded, the level has neither
// surfaces nor pages.
TEST(tarnlevel_session_test, a_save_without_lightmaps_writes_no_pages)
{
    tarn::scratch_dir dir;
    tarn::run_result r =
        run_tarnlevel(dir, "rooms 2\nlightmaps 1\nsave lit.tlv\nsave bare.tlv no-lightmaps\nload bare.tlv\ncounts\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string bare = tarn::read_file(dir / "bare.tlv");
    ASSERT_GE(bare.size(), 16u);
    uint32_t chunk = 0;
    for (int i = 0; i < 4; i++)
        chunk |= static_cast<uint32_t>(static_cast<uint8_t>(bare[8 + i])) << (8 * i);
    // "TLVL", version, chunk size, the chunk, then a page count of 0 and nothing more
    EXPECT_EQ(bare.size(), 12u + chunk + 4u);
    EXPECT_EQ(bare.substr(bare.size() - 4), std::string(4, '\0'));
    EXPECT_NE(r.out.find("surfaces 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("lightmap pages 0\n"), std::string::npos) << r.out;
    EXPECT_GT(tarn::read_file(dir / "lit.tlv").size(), bare.size() + 128u * 128u * 3u);
}

// `mass` estimates on the level centred on its box. A room of side 10 turned inside
// out is a closed cube facing outwards: all 64 cells of 2.50005 (a quarter of its box
// side, grown by 0.0001 either way) are full, the mass is 64 x 2.50005^3 = 1000.06
// and the centre of mass is the cube's centre (5, 5, 5).
TEST(tarnlevel_session_test, mass_of_a_closed_cube_anywhere)
{
    tarn::scratch_dir dir;
    tarn::run_result r = run_tarnlevel(dir, "rooms 1\nedit reverse\nmass 1\nmass 2\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("mass 1000.06 centre 5 5 5 cell 2.50005\n"), std::string::npos) << r.out;
    // moved to the origin, the same cells again
    EXPECT_NE(r.out.find("mass 2000.12 centre "), std::string::npos) << r.out;
}

// The centre that `mass` printed ("... centre X Y Z").
::testing::AssertionResult printed_centre(const std::string& out, double* x, double* y, double* z)
{
    size_t at = out.find(" centre ");
    if (at == std::string::npos || std::sscanf(out.c_str() + at, " centre %lf %lf %lf", x, y, z) != 3)
        return ::testing::AssertionFailure() << "no centre printed in: " << out;
    return ::testing::AssertionSuccess();
}

// `mass` moves the whole level: rooms, their trees and their faces alike, so both
// kinds of ray find the floor where it went.
TEST(tarnlevel_session_test, mass_moves_the_rooms_with_the_level)
{
    tarn::scratch_dir dir;
    tarn::run_result r = run_tarnlevel(dir, "rooms 2\nmass 1\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    double cx = 0, cy = 0, cz = 0;
    ASSERT_TRUE(printed_centre(r.out, &cx, &cy, &cz));
    // the centre of room 1, where the level went
    char query[256];
    std::snprintf(query, sizeof query, "ray %.9g %.9g %.9g 0 -10 0\nbox %.9g %.9g %.9g %.9g %.9g %.9g\n"
                                       "ray-collected %.9g %.9g %.9g 0 -10 0\n",
                  15 - cx, 5 - cy, 5 - cz, 11 - cx, -1 - cy, 1 - cz, 19 - cx, 6 - cy, 9 - cz, 15 - cx, 5 - cy,
                  5 - cz);
    r = run_tarnlevel(dir, std::string("rooms 2\nsummary\nmass 1\n") + query +
                               "summary\nsave m.tlv\nload m.tlv\nsummary\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> hits;
    std::vector<std::array<double, 6>> boxes;
    for (const std::string& l : lines_of(r.out)) {
        if (l.starts_with("ray "))
            hits.push_back(l);
        std::array<double, 6> b{};
        size_t at_box = l.find(" box ");
        if (l.starts_with("room 1 faces") && at_box != std::string::npos &&
            std::sscanf(l.c_str() + at_box, " box %lf %lf %lf %lf %lf %lf", &b[0], &b[1], &b[2], &b[3], &b[4],
                        &b[5]) == 6)
            boxes.push_back(b);
    }
    ASSERT_EQ(hits.size(), 2u) << r.out;
    EXPECT_NE(hits[0].find(" room 1 fraction 0.5 "), std::string::npos) << hits[0];
    EXPECT_EQ(hits[0], hits[1]);
    // the room's box moved with its faces, and saved it loads the same
    ASSERT_EQ(boxes.size(), 3u) << r.out;
    const double moved[6] = { cx, cy, cz, cx, cy, cz };
    for (int k = 0; k < 6; k++) {
        EXPECT_NEAR(boxes[1][k], boxes[0][k] - moved[k], 1e-3) << k << r.out;
        EXPECT_EQ(boxes[1][k], boxes[2][k]) << k;
    }
}

// A brush the pools cannot hold says so; a page that cannot be written is reported
// once.
TEST(tarnlevel_session_test, messages_name_what_went_wrong_once)
{
    tarn::scratch_dir dir;
    // 302 x 302 x 2 corners: more than the 50000 vertices of the pool
    tarn::run_result r = run_tarnlevel(dir, "brush big box 10 10 10 300 0 300\nbrush bad box 10 10 10 1001 0 0\n"
                                            "rooms 1\nlightmaps 1\npages nosuchfolder/p\npools\n");
    EXPECT_EQ(r.exit_code, 1);
    std::vector<std::string> err = lines_of(r.err);
    ASSERT_EQ(err.size(), 3u) << r.err;
    EXPECT_TRUE(err[0].starts_with("tarnlevel: script.txt:1: brush: the pools ran out: ")) << err[0];
    EXPECT_TRUE(err[1].starts_with("tarnlevel: script.txt:2: brush: bad primitive: ")) << err[1];
    EXPECT_TRUE(err[2].starts_with("tarnlevel: script.txt:5: ")) << err[2];
    EXPECT_NE(err[2].find("nosuchfolder/p_0.tga"), std::string::npos) << err[2];
    // the failed brush gave back every record it took
    EXPECT_NE(r.out.find("pools in use: g_face 6, g_face_vertex 24, g_vertex 8,"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// Seeded editing sessions whose numbers reach the limits: every level a save writes
// loads again.
TEST(tarnlevel_session_test, every_saved_level_of_generated_sessions_loads_again)
{
    std::mt19937 rng(4711);
    auto pick = [&](std::initializer_list<const char*> words) {
        std::uniform_int_distribution<size_t> d(0, words.size() - 1);
        return std::string(*(words.begin() + d(rng)));
    };
    auto number = [&](std::initializer_list<const char*> words) { return " " + pick(words); };
    for (int session = 0; session < 24; session++) {
        std::string script = pick({ "rooms 2 3 " , "rooms 1 0 ", "primitive box 40 20 40 ", "primitive cylinder 8 20 10 " });
        script += script.starts_with("rooms") ? std::to_string(session) + "\n" : "\n";
        script += "brush b " + pick({ "box 6 6 6", "wedge 4 6 8", "sphere 8 3 3", "cone 6 3 5" }) + "\n";
        int saves = 0;
        std::uniform_int_distribution<int> kind(0, 9);
        for (int k = 0; k < 14; k++) {
            switch (kind(rng)) {
            case 0:
                script += "select" + number({ " all", " face 0", " face 3 toggle", " id -1" }) + "\nselect vertices\n";
                break;
            case 1:
                script += "edit scale-vertices" + number({ "0.5", "3", "1e4", "1e9", "-1e9", "0" }) + "\n";
                break;
            case 2:
                script += "edit extrude-faces" + number({ "1", "-2", "1e9", "-1e9" }) + number({ "0", "0.5", "1e9" }) +
                          number({ "0", "1" }) + "\n";
                break;
            case 3:
                script += "edit bevel" + number({ "0.5", "2", "1e9", "-1e9" }) + "\n";
                break;
            case 4:
                script += "edit" + number({ "triangulate", "fan", "collapse", "weld", "reverse", "fix-t-junctions",
                                            "extrude", "box-map 1e9 0 0 1e9 1 1" }) +
                          "\n";
                break;
            case 5:
                script += "csg" + number({ "0", "1", "3" }) + " b" + number({ "0", "5", "-1e9", "1e9" }) +
                          number({ "0", "-3" }) + number({ "0", "2" }) + number({ "1", "0.5", "1e8", "1e9" }) +
                          number({ "0", "30", "-40.7" }) + "\n";
                break;
            case 6:
                script += pick({ "mass 1", "build-rooms", "lightmaps 1", "summary" }) + "\n";
                break;
            default:
                script += "save s" + std::to_string(saves++) + ".tlv" + number({ "", "no-lightmaps" }) + "\n";
                break;
            }
        }
        script += "save s" + std::to_string(saves++) + ".tlv\n";
        tarn::scratch_dir dir;
        tarn::run_result r = run_tarnlevel(dir, script);
        ASSERT_EQ(r.err.find("Sanitizer"), std::string::npos) << script << r.err;
        ASSERT_EQ(r.err.find("runtime error"), std::string::npos) << script << r.err;
        std::string loads;
        int written = 0;
        for (int i = 0; i < saves; i++) {
            std::string name = "s";
            name += std::to_string(i) + ".tlv";
            if (tarn::file_exists(dir / name)) {
                loads += "load " + name + "\nsave again.tlv\n";
                written++;
            }
        }
        EXPECT_GE(written, 1) << script << r.err;
        tarn::run_result back = run_tarnlevel(dir, loads);
        EXPECT_EQ(back.exit_code, 0) << script << "\n" << back.err;
    }
}

}  // namespace

namespace {

// The lightmap surfaces move with the level: a light moved by the same amount lights
// the moved level's pages as it lit them before the move.
TEST(tarnlevel_session_test, lightmaps_move_with_the_level)
{
    tarn::scratch_dir dir;
    tarn::run_result r = run_tarnlevel(dir, "rooms 1\nlightmaps 1\nlight point 3 7 4 14 1 0.8 0.6\nrelight 2\n"
                                            "pages before\nmass 1\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    double cx = 0, cy = 0, cz = 0;
    ASSERT_TRUE(printed_centre(r.out, &cx, &cy, &cz));
    char light[128];
    std::snprintf(light, sizeof light, "light point %.9g %.9g %.9g 14 1 0.8 0.6\n", 3 - cx, 7 - cy, 4 - cz);
    r = run_tarnlevel(dir, std::string("rooms 1\nlightmaps 1\nmass 1\n") + light + "relight 2\npages after\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string before = tarn::read_file(dir / "before_0.tga"), after = tarn::read_file(dir / "after_0.tga");
    ASSERT_EQ(before.size(), after.size());
    ASSERT_GT(before.size(), 18u + 128u * 128u * 3u - 1u);
    int worst = 0;
    for (size_t i = 0; i < before.size(); i++)
        worst = std::max(worst, std::abs(static_cast<int>(static_cast<uint8_t>(before[i])) -
                                         static_cast<int>(static_cast<uint8_t>(after[i]))));
    // texel centres land on the moved plane to the last bits of its positions
    EXPECT_LE(worst, 1);
}

}  // namespace

namespace {

// Naming a selected vertex again changes nothing, as for faces; with `toggle` a
// selected vertex goes and another joins.
TEST(tarnlevel_session_test, selecting_a_selected_vertex_changes_nothing)
{
    struct case_ {
        const char* script;
        const char* last;  // the last selection printed
    } cases[] = {
        { "select vertex 5\nselect vertex 5\n", "selected faces 0 vertices 1" },
        { "select vertex 5\nselect vertex 6\nselect vertex 5 toggle\n", "selected faces 0 vertices 2" },
        { "select vertex 5\nselect vertex 6 toggle\n", "selected faces 0 vertices 2" },
        { "select vertex 5\nselect vertex 5 toggle\n", "selected faces 0 vertices 0" },
        { "select vertex 5 toggle\nselect vertex 5 toggle\nselect vertex 5\n", "selected faces 0 vertices 1" },
        { "select face 0\nselect vertices\nselect vertex 2\n", "selected faces 1 vertices 4" },
        { "select vertex 5\nselect vertex 6 togle\n", "selected faces 0 vertices 1" },
    };
    tarn::scratch_dir dir;
    for (const case_& c : cases) {
        tarn::run_result r = run_tarnlevel(dir, std::string("rooms 1\n") + c.script);
        std::string last;
        for (const std::string& l : lines_of(r.out))
            if (l.starts_with("selected "))
                last = l;
        EXPECT_EQ(last, c.last) << c.script;
        bool misspelt = std::string(c.script).find("togle") != std::string::npos;
        EXPECT_EQ(r.exit_code, misspelt ? 1 : 0) << c.script << r.err;
        if (misspelt) {
            EXPECT_NE(r.err.find("script.txt:3: select vertex I [toggle]: unexpected \"togle\""), std::string::npos)
                << r.err;
        }
    }
}

// A line without end on standard input (zero bytes, no line feed) is refused as soon
// as it passes the longest line a script may hold, in one message naming it; the rest
// of it is dropped as it comes, so the program does not grow, and the script goes on.
TEST(tarnlevel_session_test, an_endless_line_is_refused_at_once_in_bounded_memory)
{
    tarn::scratch_dir dir;
    std::string level = "'" + tarn::program_path("tarnlevel") + "'";
    long small = 0, endless = 0;
    tarn::run_result base = tarn::run_shell_peak("printf 'counts\\n' | " + level, dir.path(), &small);
    ASSERT_EQ(base.exit_code, 1) << base.err;  // no level
    // 64 MB of zero bytes: however busy the machine, the whole of it is read, with no
    // clock deciding when the program stops.
    tarn::run_result r = tarn::run_shell_peak("head -c 67108864 /dev/zero | " + level, dir.path(), &endless);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "tarnlevel: standard input:1: a line longer than 8192 characters: refused\n");
    EXPECT_GT(small, 0);
    EXPECT_LT(endless, small + 16 * 1024) << small;
    // A line of 8192 characters with its CR LF end is taken; one more character is not.
    std::string at_limit = "#" + std::string(8191, 'x');
    tarn::write_file(dir / "tail.txt", "\r\nrooms 1\n" + at_limit + "\r\n" + at_limit + "x\r\ncounts\n" + at_limit);
    r = tarn::run_shell_peak("{ printf 'free\\n'; head -c 3000000 /dev/zero; cat tail.txt; } | " + level, dir.path(),
                             &endless);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "tarnlevel: standard input:2: a line longer than 8192 characters: refused\n"
                     "tarnlevel: standard input:5: a line longer than 8192 characters: refused\n");
    EXPECT_NE(r.out.find("made 1 rooms\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rooms 1 (detail 0)\n"), std::string::npos) << r.out;
}

}  // namespace

namespace {

using pool_limits_test = gt::level_fixture;

// A level file as tarnlevel writes it without lightmaps ("TLVL", version, chunk size,
// the chunk, an empty page block), made here with the pools let grow onto the heap.
std::string level_file_of(g_solid* s)
{
    std::vector<uint8_t> chunk;
    g_solid_save(&chunk, s, true);
    std::string out = "TLVL";
    for (uint32_t v : { static_cast<uint32_t>(G_SOLID_FILE_VERSION), static_cast<uint32_t>(chunk.size()) })
        for (int i = 0; i < 4; i++)
            out += static_cast<char>(v >> (8 * i));
    out.append(chunk.begin(), chunk.end());
    out.append(4, '\0');
    return out;
}

// The lines of a summary (the level and its rooms), for comparing a level before and
// after a refused line.
std::vector<std::string> summaries_of(const std::string& out)
{
    std::vector<std::string> found;
    for (const std::string& l : lines_of(out))
        if (l.starts_with("faces ") && l.find(" area ") != std::string::npos)
            found.push_back(l);
    return found;
}

// A level that holds more than half the face pool loads again in the same run: the
// whole file is checked, then it replaces the level. A file the pools can never hold,
// or not beside the brushes kept, and a bad file found only by that check, are
// refused with the level as it was.
TEST_F(pool_limits_test, a_level_of_more_than_half_the_pools_loads_again)
{
    bool was = os_pool_set_overflow_allowed(true);
    // 2 x 123 x 123 + 4 x 123 = 30750 faces: only the face pool is too small
    std::unique_ptr<g_solid> huge(g_solid_create_box(10, 10, 10, 122, 0, 122));
    os_pool_set_overflow_allowed(was);
    ASSERT_TRUE(huge);
    ASSERT_EQ(huge->faces.count, 30750);
    tarn::write_file(dir / "huge.tlv", level_file_of(huge.get()));
    huge.reset();
    g_pool_trim_overflow();

    // 2 x 89 x 89 + 4 x 89 = 16198 faces
    tarn::run_result r = run_tarnlevel(dir, "primitive box 10 10 10 88 0 88\nsave mid.tlv\nload mid.tlv\npools\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("loaded mid.tlv\n"), std::string::npos) << r.out;
    tarn::run_result fresh = run_tarnlevel(dir, "load mid.tlv\npools\n");
    ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
    // the same records as the file loaded alone: nothing of the old level or the check stays
    EXPECT_EQ(r.out.substr(r.out.find("pools in use")), fresh.out.substr(fresh.out.find("pools in use")));

    // the chunk cut short inside its faces, its sizes made to agree: bad, found after
    // the pools ran out beside a level of 2 x 91 x 91 + 4 x 91 = 16926 faces (the
    // faces read before the cut pass the 13074 left)
    std::string mid = tarn::read_file(dir / "mid.tlv");
    std::string cut = mid.substr(0, mid.size() * 19 / 20);
    uint32_t chunk = static_cast<uint32_t>(cut.size() - 12);
    for (int i = 0; i < 4; i++)
        cut[8 + static_cast<size_t>(i)] = static_cast<char>(chunk >> (8 * i));
    tarn::write_file(dir / "cut.tlv", cut + std::string(4, '\0'));

    struct case_ {
        const char* before;   // the level and brushes the load meets
        const char* file;
        const char* message;  // null: loaded
    } cases[] = {
        { "primitive box 4 4 4\n", "huge.tlv", "load: the pools are too small for huge.tlv (g_face 30750 of 30000)" },
        { "primitive box 10 10 10 88 0 88\n", "huge.tlv",
          "load: the pools are too small for huge.tlv (g_face 30750 of 30000)" },
        // 2 x 85 x 85 + 4 x 85 = 14790 faces kept in a brush leave 15210, and its tree
        // of 4095 nodes (twelve full levels) leaves 905
        { "brush big box 10 10 10 84 0 84\nprimitive box 4 4 4\n", "mid.tlv",
          "load: the pools cannot hold mid.tlv beside the brushes kept (g_face 16198 of 15210, g_bbox 4095 of 905 "
          "free)" },
        { "brush small box 10 10 10 10 0 10\nprimitive box 10 10 10 88 0 88\n", "mid.tlv", nullptr },
        { "primitive box 10 10 10 90 0 90\n", "cut.tlv", "bad level geometry in cut.tlv" },
        { "primitive box 10 10 10 90 0 90\n", "mid.tlv", nullptr },
    };
    for (const case_& c : cases) {
        r = run_tarnlevel(dir, std::string(c.before) + "summary\npools\nload " + c.file + "\nsummary\npools\n");
        EXPECT_EQ(r.exit_code, c.message ? 1 : 0) << c.before << c.file << r.err;
        std::vector<std::string> levels = summaries_of(r.out);
        ASSERT_EQ(levels.size(), 2u) << r.out;
        size_t first = r.out.find("pools in use"), second = r.out.rfind("pools in use");
        std::string pools_before = r.out.substr(first, r.out.find('\n', first) - first);
        std::string pools_after = r.out.substr(second, r.out.find('\n', second) - second);
        if (c.message) {
            EXPECT_EQ(r.err, std::string("tarnlevel: script.txt:") + (c.before[0] == 'b' ? "5" : "4") + ": " +
                                 c.message + "\n");
            EXPECT_EQ(levels[0], levels[1]);
            EXPECT_EQ(pools_before, pools_after);
        } else {
            EXPECT_EQ(levels[1].substr(0, levels[1].find(" vertices")), "faces 16198") << levels[1];
        }
    }
}

// A primitive the pools cannot hold is refused as such, whole, with the level kept:
// at the face pool's edge and one past it.
TEST(tarnlevel_session_test, a_primitive_bigger_than_the_pools_is_refused_whole)
{
    struct case_ {
        const char* line;
        bool fits;
    } cases[] = {
        // 2 x 121 x 121 + 4 x 121 = 29766 faces, and 2 x 122 x 122 + 4 x 122 = 30256
        { "primitive box 10 10 10 120 0 120", true },
        { "primitive box 10 10 10 121 0 121", false },
        // 41 x 1000 side faces
        { "primitive cylinder 1000 5 5 40", false },
    };
    tarn::scratch_dir dir;
    for (const case_& c : cases) {
        // from nothing, and beside a level it then leaves as it was
        tarn::run_result r = run_tarnlevel(dir, std::string(c.line) + "\npools\nfree\nprimitive box 4 4 4\nsummary\n" +
                                                    c.line + "\nsummary\npools\n");
        std::vector<std::string> levels = summaries_of(r.out);
        ASSERT_EQ(levels.size(), 2u) << r.out;
        if (c.fits) {
            EXPECT_EQ(r.exit_code, 0) << c.line << r.err;
            EXPECT_NE(levels[0], levels[1]);
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << c.line;
        std::string said = std::string(": primitive: the pools ran out: ") + c.line + "\n";
        EXPECT_EQ(r.err, "tarnlevel: script.txt:1" + said + "tarnlevel: script.txt:6" + said) << c.line;
        EXPECT_EQ(levels[0], levels[1]) << c.line;
        EXPECT_NE(r.out.find("pools in use: g_face 0, g_face_vertex 0, g_vertex 0, g_bbox 0\n"), std::string::npos)
            << c.line << r.out;
        EXPECT_NE(r.out.find("pools in use: g_face 6, g_face_vertex 24, g_vertex 8, g_bbox "), std::string::npos)
            << c.line << r.out;
    }
}

}  // namespace

namespace {

// A `mass` whose figures would not be finite, or whose move would take a vertex or a
// path node past +-1e9, is refused with the level as it was; one that is taken leaves
// a level that saves and loads again.
TEST(tarnlevel_session_test, mass_out_of_range_is_refused_with_the_level_kept)
{
    struct case_ {
        const char* level;
        const char* line;
        bool taken;
    } cases[] = {
        // cells of 2.5e7 weigh 1.6e31 each at 1e9: their moments pass the float range
        { "primitive box 1e8 1e8 1e8", "mass 1e9", false },
        { "primitive box 1e8 1e8 1e8", "mass 1", true },
        { "primitive sphere 16 9.9e8 8", "mass 1e9", false },
        // the centre lies 5 along x: the node at -1e9 stays there as a float
        { "rooms 1\nnode -1e9 0 0", "mass 1", true },
        // the centre lies 100 along x: the node would pass -1e9
        { "rooms 20\nnode -1e9 0 0", "mass 1", false },
        // the box faces inwards: its centre lies near 3.75e8 along z (the filled cells are
        // those behind its walls), and the brush's corner at z -9.405e8, in the limits
        // where it stands, would be moved past -1e9
        { "primitive box 1e9 1e9 1e9\nbrush b box 1e6 1e6 1e6\ncsg 3 b 0 0 -9.4e8", "mass 1", false },
    };
    tarn::scratch_dir dir;
    for (const case_& c : cases) {
        tarn::run_result r = run_tarnlevel(dir, std::string(c.level) + "\nsummary\n" + c.line +
                                                    "\nsummary\nsave m.tlv\nload m.tlv\nsummary\n");
        EXPECT_EQ(r.exit_code, c.taken ? 0 : 1) << c.level << " " << c.line << r.err;
        std::vector<std::string> levels = summaries_of(r.out);
        ASSERT_EQ(levels.size(), 3u) << r.out;
        EXPECT_EQ(levels[1], levels[2]) << c.level;
        EXPECT_EQ(r.out.find("inf"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("loaded m.tlv\n"), std::string::npos) << c.level << r.err;
        if (c.taken) {
            EXPECT_NE(r.out.find("\nmass "), std::string::npos) << r.out;
            continue;
        }
        EXPECT_EQ(levels[0], levels[1]) << c.level;
        EXPECT_EQ(r.out.find("\nmass "), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(std::string(": ") + "mass: the figures would not be finite, or the move would take the "
                                                 "level past +-1e9"),
                  std::string::npos)
            << r.err;
    }
}

// The numbers of a line after `key` ("box" of `counts`, "centre" of `mass`).
std::vector<double> numbers_after(const std::string& line, const std::string& key, size_t count)
{
    std::vector<double> out;
    std::istringstream in(line.substr(line.find(key) + key.size()));
    double v = 0;
    while (out.size() < count && in >> v)
        out.push_back(v);
    return out;
}

// For every closed level the host makes (rooms, each kind of primitive, turned inside
// out or not), the centre `mass` prints is a point of the level's box, the level moves
// by that centre, and a level whose faces face inwards is said to be one. The box is
// the one `counts` prints; which way the faces face is known from how the level was made.
TEST(tarnlevel_session_test, the_centre_of_mass_lies_in_the_level_s_box)
{
    std::mt19937 rng(2024);
    auto in = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto whole = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::string script;
    std::vector<bool> inwards;
    std::vector<std::string> made;
    for (int i = 0; i < 28; i++) {
        char text[160];
        switch (whole(0, 6)) {
        case 0:
            std::snprintf(text, sizeof text, "rooms %d", whole(1, 5));
            break;
        case 1:
            std::snprintf(text, sizeof text, "primitive box %.3f %.3f %.3f", in(1, 200), in(1, 200), in(1, 200));
            break;
        case 2:
            std::snprintf(text, sizeof text, "primitive wedge %.3f %.3f %.3f", in(1, 200), in(1, 200), in(1, 200));
            break;
        case 3:
            std::snprintf(text, sizeof text, "primitive cylinder %d %.3f %.3f %d", whole(3, 24), in(1, 100),
                          in(1, 200), whole(0, 3));
            break;
        case 4:
            std::snprintf(text, sizeof text, "primitive cone %d %.3f %.3f", whole(3, 24), in(1, 100), in(1, 200));
            break;
        case 5:
            std::snprintf(text, sizeof text, "primitive sphere %d %.3f %d", whole(3, 24), in(1, 100), whole(1, 12));
            break;
        default:
            std::snprintf(text, sizeof text, "primitive box %.3f %.3f %.3f 2 1 3", in(1, 20), in(1, 200), in(1, 5));
            break;
        }
        bool reversed = whole(0, 2) == 0;
        made.push_back(std::string(text) + (reversed ? " (reversed)" : ""));
        inwards.push_back(!reversed);
        script += std::string(text) + "\n" + (reversed ? "edit reverse\n" : "") + "counts\nmass " +
                  std::to_string(whole(1, 9)) + "\ncounts\n";
    }
    tarn::scratch_dir dir;
    tarn::run_result r = run_tarnlevel(dir, script);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> boxes, masses;
    for (const std::string& l : lines_of(r.out)) {
        if (l.starts_with("box "))
            boxes.push_back(l);
        if (l.starts_with("mass "))
            masses.push_back(l);
    }
    ASSERT_EQ(masses.size(), made.size()) << r.out;
    ASSERT_EQ(boxes.size(), 2 * made.size()) << r.out;
    for (size_t i = 0; i < made.size(); i++) {
        std::vector<double> before = numbers_after(boxes[2 * i], "box", 6);
        std::vector<double> after = numbers_after(boxes[2 * i + 1], "box", 6);
        std::vector<double> centre = numbers_after(masses[i], " centre", 3);
        ASSERT_EQ(before.size(), 6u);
        ASSERT_EQ(after.size(), 6u);
        ASSERT_EQ(centre.size(), 3u) << masses[i];
        for (int k = 0; k < 3; k++) {
            // printed to six digits
            double slack = 1e-5 * std::max({ 1.0, std::fabs(before[k]), std::fabs(before[k + 3]) });
            EXPECT_GE(centre[k], before[k] - slack) << made[i] << "\n" << masses[i] << "\n" << boxes[2 * i];
            EXPECT_LE(centre[k], before[k + 3] + slack) << made[i] << "\n" << masses[i] << "\n" << boxes[2 * i];
            EXPECT_NEAR(after[k], before[k] - centre[k], 2 * slack) << made[i];
            EXPECT_NEAR(after[k + 3], before[k + 3] - centre[k], 2 * slack) << made[i];
        }
        EXPECT_EQ(masses[i].find(" (faces facing inwards: ") != std::string::npos, inwards[i]) << made[i] << masses[i];
    }
}

}  // namespace

namespace {

// tarnlevel on script.txt with files limited to `blocks` KiB (writes past it fail
// with "File too large" instead of ending the program).
tarn::run_result run_tarnlevel_limited(const tarn::scratch_dir& dir, const std::string& script, int blocks)
{
    tarn::write_file(dir / "script.txt", script);
    return tarn::run("/bin/sh",
                     { "-c", "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec '" +
                                 tarn::program_path("tarnlevel") + "' script.txt" },
                     dir.path());
}

// The pages of a level file, 3 bytes a texel: two of 2 x 2 texels and one of 64 x 64,
// after the level of "rooms 1" saved without lightmaps.
void write_paged_level(const tarn::scratch_dir& dir)
{
    ASSERT_EQ(run_tarnlevel(dir, "rooms 1\nsave bare.tlv no-lightmaps\n").exit_code, 0);
    std::string level = tarn::read_file(dir / "bare.tlv");
    level.resize(level.size() - 4);  // the empty page block
    auto i32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            level += static_cast<char>(v >> (8 * i));
    };
    i32(3);
    for (int side : { 2, 2, 64 }) {
        i32(static_cast<uint32_t>(side));
        i32(static_cast<uint32_t>(side));
        level += std::string(static_cast<size_t>(side * side * 3), '\x40');
    }
    tarn::write_file(dir / "paged.tlv", level);
}

// `pages` checks every page's name before it writes any, and puts the pages in place
// only when every one is written: a failure leaves every file as it was, an older page
// and a page that is a link to a file elsewhere (and that file) among them. The
// message names the page and says why. `save` says why too.
TEST(tarnlevel_session_test, pages_are_written_all_or_none_and_failures_say_why)
{
    std::string long_name(250, 'p');
    struct case_ {
        const char* obstacle;  // made before the script runs
        std::string prefix;
        std::string message;
        int blocks;  // the file size limit in KiB, 0 for none
    } cases[] = {
        { "folder pg_1.tga", "pg", "pages: cannot write pg_1.tga: not a regular file; no page written", 0 },
        { "dangling pg_2.tga", "pg", "pages: cannot write pg_2.tga: a symbolic link that names no file; no page written",
          0 },
        { "read-only pg_2.tga", "pg", "pages: cannot write pg_2.tga: read-only; no page written", 0 },
        { "file notdir.txt", "notdir.txt/pg",
          "pages: cannot write notdir.txt/pg_0.tga: Not a directory; no page written", 0 },
        { "", long_name, "pages: cannot write " + long_name + "_0.tga: File name too long; no page written", 0 },
        // the third page passes the limit, as a full disk would: the two before it were
        // never put in place
        { "", "pg", "pages: cannot write pg_2.tga: File too large; no page written", 4 },
        { "", "pg", "", 0 },
    };
    for (const case_& c : cases) {
        tarn::scratch_dir dir;
        write_paged_level(dir);
        std::string obstacle = c.obstacle;
        std::string name = obstacle.substr(obstacle.find(' ') + 1);
        if (obstacle.starts_with("folder"))
            std::filesystem::create_directory(dir / name);
        if (obstacle.starts_with("dangling"))
            std::filesystem::create_symlink("nowhere", dir / name);
        if (obstacle.starts_with("read-only") || obstacle.starts_with("file")) {
            tarn::write_file(dir / name, std::string("kept"));
            if (obstacle.starts_with("read-only"))
                std::filesystem::permissions(dir / name, std::filesystem::perms::owner_read);
        }
        // an older page, and a page that is a link to a file in another folder
        bool older = c.prefix == "pg" && name != "pg_0.tga", linked = c.prefix == "pg" && name != "pg_1.tga";
        if (older)
            tarn::write_file(dir / "pg_0.tga", std::string("older"));
        std::filesystem::create_directory(dir / "other");
        tarn::write_file(dir / "other/keep.tga", std::string("kept elsewhere"));
        if (linked)
            std::filesystem::create_symlink("other/keep.tga", dir / "pg_1.tga");
        std::string script = "load paged.tlv\npages " + c.prefix + "\n";
        tarn::run_result r = c.blocks ? run_tarnlevel_limited(dir, script, c.blocks) : run_tarnlevel(dir, script);
        std::vector<std::string> pages;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().extension() == ".tga" && !e.is_directory() && !e.is_symlink() &&
                e.path().filename().string() != name && !(older && e.path().filename() == "pg_0.tga"))
                pages.push_back(e.path().filename().string());
        if (c.message.empty()) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_NE(r.out.find("pages 3 written\n"), std::string::npos) << r.out;
            EXPECT_EQ(pages.size(), 1u);  // the third; the first replaced, the second through its link
            EXPECT_EQ(tarn::read_file(dir / "pg_0.tga").size(), 18u + 2u * 2u * 3u);
            EXPECT_TRUE(std::filesystem::is_symlink(dir / "pg_1.tga"));
            EXPECT_EQ(tarn::read_file(dir / "other/keep.tga").size(), 18u + 2u * 2u * 3u);
            EXPECT_EQ(tarn::read_file(dir / "pg_2.tga").size(), 18u + 64u * 64u * 3u);
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << c.obstacle;
        EXPECT_EQ(r.err, "tarnlevel: script.txt:2: " + c.message + "\n") << c.obstacle;
        EXPECT_EQ(r.out.find("pages "), std::string::npos) << r.out;
        EXPECT_TRUE(pages.empty()) << c.obstacle << " " << pages.front();
        if (older) {
            EXPECT_EQ(tarn::read_file(dir / "pg_0.tga"), "older") << c.obstacle;
        }
        if (linked) {
            EXPECT_TRUE(std::filesystem::is_symlink(dir / "pg_1.tga")) << c.obstacle;
            EXPECT_EQ(tarn::read_file(dir / "other/keep.tga"), "kept elsewhere") << c.obstacle;
        }
        if (obstacle.starts_with("read-only") || obstacle.starts_with("file")) {
            EXPECT_EQ(tarn::read_file(dir / name), "kept");
        }
        // nothing left behind: no temporary, no older file kept aside
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
            EXPECT_EQ(e.path().filename().string().find("kept"), std::string::npos) << e.path();
        }
    }
}

TEST(tarnlevel_session_test, a_save_that_fails_says_why)
{
    std::string long_name(252, 's');
    struct case_ {
        std::string line;
        std::string message;
        int blocks;
    } cases[] = {
        { "save notdir.txt/x.tlv", "cannot write notdir.txt/x.tlv: Not a directory", 0 },
        { "save " + long_name + ".tlv", "cannot write " + long_name + ".tlv: File name too long", 0 },
        { "save-chunk nofolder/x.chunk", "cannot write nofolder/x.chunk: No such file or directory", 0 },
        { "save big.tlv", "cannot write big.tlv: File too large", 1 },
        { "save dangling.tlv", "dangling.tlv is a symbolic link that names no file: not replaced", 0 },
        { "save folder.tlv", "folder.tlv is not a regular file: not replaced", 0 },
    };
    tarn::scratch_dir dir;
    tarn::write_file(dir / "notdir.txt", std::string("kept"));
    std::filesystem::create_symlink("nowhere", dir / "dangling.tlv");
    std::filesystem::create_directory(dir / "folder.tlv");
    for (const case_& c : cases) {
        std::string script = "rooms 3\n" + c.line + "\n";
        tarn::run_result r = c.blocks ? run_tarnlevel_limited(dir, script, c.blocks) : run_tarnlevel(dir, script);
        EXPECT_EQ(r.exit_code, 1) << c.line;
        EXPECT_EQ(r.err, "tarnlevel: script.txt:2: " + c.message + "\n") << c.line;
        EXPECT_FALSE(tarn::file_exists(dir / "big.tlv"));
    }
}

}  // namespace

namespace {

// The lines of `pools` in the output, in order.
std::vector<std::string> pool_lines(const std::string& out)
{
    std::vector<std::string> found;
    for (const std::string& l : lines_of(out))
        if (l.starts_with("pools in use"))
            found.push_back(l);
    return found;
}

// An edit the pools cannot hold is refused whole, with the level and the pools as
// they were; one they hold exactly is made whole, and its level saves and loads.
// The level is a flat box of 2 x 121 x 121 + 4 x 121 = 29766 faces; a brush of S + 2
// faces (a cylinder of S sides) made after the selection leaves the rest free.
struct edit_case {
    const char* select;  // the selection, with the lines before the edit
    int level_faces;     // the level's faces then
    const char* edit;
    int faces;  // the faces the edit takes at its peak, worked by hand; -1 as measured
};

const edit_case edit_cases[] = {
        // a quad: two triangles before the quad goes
        { "select face 0", 29766, "triangulate", 2 },
        // four triangles about a new middle vertex
        { "select face 0", 29766, "fan", 4 },
        // the moved copy and four sides
        { "select face 0", 29766, "extrude-faces 1", 5 },
        // four sides, the quad kept
        { "select face 0", 29766, "extrude", 4 },
        // the scaled copy and four sides; no corner is inner, and no corner of another copy
        { "select face 0", 29766, "bevel 0.5", 5 },
        // the two triangles of a quad, flipped: two new triangles
        { "select face 0\nedit triangulate", 29767, "flip", 2 },
        { "select face 0\nselect vertices", 29766, "weld", -1 },
        { "select face 0\nselect vertices", 29766, "collapse", -1 },
        // a closed box has no T-junction
        { "select face 0", 29766, "fix-t-junctions", 0 },
        // a copy of the whole level, here of 2 x 5 x 5 + 4 x 5 = 70 faces beside a brush
        // of 29766
        { "select all", 70, "box-map 0 0 0 1 1 1", 70 },
};

void PrintTo(const edit_case& c, std::ostream* out)
{
    *out << "edit " << c.edit;
}

class edit_at_the_pools : public testing::TestWithParam<edit_case> {};

INSTANTIATE_TEST_SUITE_P(tarnlevel_session_test, edit_at_the_pools, testing::ValuesIn(edit_cases),
                         [](const testing::TestParamInfo<edit_case>& info) {
                             std::string name = info.param.edit;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST_P(edit_at_the_pools, is_refused_whole_one_face_short_and_made_whole_at_exactly_enough)
{
    using case_ = edit_case;
    const case_& c = GetParam();
    tarn::scratch_dir dir;
    // the level, the selection and a brush that leaves `free` faces of the pool free;
    // a level the edit made is saved and loaded again
    auto script = [&](int free, bool made) {
        bool small = c.level_faces < 29766;
        int sides = 30000 - c.level_faces - free - (small ? 29766 : 0) - 2;
        return std::string(small ? "primitive box 10 10 10 4 0 4\nbrush big box 10 10 10 120 0 120\n"
                                 : "primitive box 10 10 10 120 0 120\n") +
               c.select + "\nbrush t cylinder " + std::to_string(std::max(sides, 3)) +
               " 1 1\nsummary\npools\nedit " + c.edit + "\nsummary\npools\n" +
               (made ? "save e.tlv\nload e.tlv\n" : "");
    };
    std::string name = std::string(c.edit).substr(0, std::string(c.edit).find(' '));
    // A run with `free` faces free: the faces the edit asked for when it was refused,
    // -1 when it was made.
    auto attempt = [&](int free, bool made) {
        tarn::run_result r = run_tarnlevel(dir, script(free, made));
        std::vector<std::string> levels = summaries_of(r.out), pools = pool_lines(r.out);
        EXPECT_EQ(levels.size(), 2u) << c.edit << r.out << r.err;
        EXPECT_EQ(pools.size(), 2u) << c.edit << r.out;
        if (levels.size() != 2 || pools.size() != 2)
            return -2;
        if (r.exit_code == 0 && made) {
            EXPECT_NE(r.out.find("\nedit " + name + ": "), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("loaded e.tlv"), std::string::npos) << c.edit << r.err;
            return -1;
        }
        EXPECT_EQ(r.exit_code, 1) << c.edit;
        EXPECT_EQ(levels[0], levels[1]) << c.edit;
        EXPECT_EQ(pools[0], pools[1]) << c.edit;
        std::string said = "edit " + name + ": the pools ran out (g_face ";
        size_t at = r.err.find(said);
        EXPECT_NE(at, std::string::npos) << r.err;
        if (at == std::string::npos)
            return -2;
        EXPECT_NE(r.err.find(" of " + std::to_string(free) + " free); the level is as it was"), std::string::npos)
            << r.err;
        return std::atoi(r.err.c_str() + at + said.size());
    };
    int need = c.faces;
    if (need < 0) {
        // measured with every face of the pool taken
        need = attempt(0, false);
        ASSERT_GT(need, 0) << c.edit;
    }
    // one face too few: refused with the level and the pools as they were
    if (need > 0) {
        EXPECT_EQ(attempt(need - 1, false), need) << c.edit;
    }
    // exactly enough: made, and its level saves and loads
    EXPECT_EQ(attempt(need, true), -1) << c.edit;
}

// An edit is measured first on a copy of the level with the pools let grow onto the
// heap. Where memory runs out while it is measured, the edit is refused as not
// measured, never with a figure short of what it takes, and the level stays whole.
// Extruding each of the 15606 faces of a 50 x 50 x 50 box one by one takes at its peak,
// at the last face with the 15605 before it replaced: 4 x 15606 + 1 faces, 16 x 15606
// + 4 corners and 4 x 15606 vertices. The limits run from where the measuring ends
// down to where the program barely starts (the first tells a sanitizer build, which
// cannot start under any of them).
TEST(tarnlevel_session_test, memory_that_runs_out_while_an_edit_is_measured_is_said)
{
    const std::string needed = "the pools ran out (g_face 62425 of 14394, g_face_vertex 249700 of 87576, "
                               "g_vertex 62424 of 34392 free); the level is as it was";
    const std::string unmeasured = "the memory for measuring it ran out";
    tarn::scratch_dir dir;
    tarn::write_file(dir / "script.txt", "primitive box 10 10 10 50 50 50\nselect all\nedit extrude-faces 1\ncounts\n");
    int measured = 0;
    for (int limit = 100000; limit >= 40000; limit -= 5000) {
        tarn::run_result r = tarn::run("/bin/sh",
                                       { "-c", "ulimit -v " + std::to_string(limit) + "; exec '" +
                                                   tarn::program_path("tarnlevel") + "' script.txt" },
                                       dir.path());
        if (r.err.find("Sanitizer") != std::string::npos)
            GTEST_SKIP() << "the sanitizer build reserves its shadow memory at start: no address-space limit can be set";
        SCOPED_TRACE("ulimit -v " + std::to_string(limit));
        if (r.err == "tarnlevel: out of memory\n") {
            EXPECT_EQ(r.exit_code, 1);
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << r.err;
        std::string said = "tarnlevel: script.txt:3: edit extrude-faces: ";
        EXPECT_TRUE(r.err == said + needed + "\n" || r.err == said + unmeasured + "\n") << r.err;
        measured += r.err == said + needed + "\n";
        EXPECT_NE(r.out.find("\nfaces 15606\n"), std::string::npos) << r.out;
    }
    EXPECT_GT(measured, 0) << "no limit let the measuring end";
}

// Edits of a whole level: none is cut short, and a level they leave loads again.
TEST(tarnlevel_session_test, an_edit_of_a_whole_level_is_never_cut_short)
{
    tarn::scratch_dir dir;
    // 16198 faces, each extruded into six
    for (const char* edit : { "extrude-faces 1" }) {
        tarn::run_result r = run_tarnlevel(dir, std::string("primitive box 10 10 10 88 0 88\nselect all\nsummary\n"
                                                            "edit ") + edit + "\nsummary\nsave w.tlv\nload w.tlv\n"
                                                                              "summary\n");
        std::vector<std::string> levels = summaries_of(r.out);
        ASSERT_EQ(levels.size(), 3u) << edit << r.out << r.err;
        EXPECT_EQ(levels[0], levels[1]) << edit;
        EXPECT_EQ(levels[1], levels[2]) << edit;
        EXPECT_NE(levels[0].find(" area 600"), std::string::npos) << levels[0];
        EXPECT_NE(r.err.find(": the pools ran out ("), std::string::npos) << edit << r.err;
        EXPECT_NE(r.out.find("loaded w.tlv"), std::string::npos) << edit << r.err;
    }
    // A fan the pools hold: 6 x 34 x 34 quads make 27744 triangles, whose trees as a load
    // builds them want more nodes than the pool has. The trees hang the faces they cannot
    // place on the node they reached: the level loads again, beside the edited one too.
    tarn::run_result r = run_tarnlevel(dir, "primitive box 10 10 10 33 33 33\nselect all\nedit fan\nsummary\n"
                                            "save f.tlv\nload f.tlv\nsummary\nbuild-rooms\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> levels = summaries_of(r.out);
    ASSERT_EQ(levels.size(), 2u) << r.out << r.err;
    EXPECT_EQ(levels[0], levels[1]);
    EXPECT_TRUE(levels[0].starts_with("faces 27744 ")) << levels[0];
}

// A load beside an operation under way counts only what stays: the operation ends
// with its level, and the brushes stay.
TEST(tarnlevel_session_test, a_load_beside_an_operation_under_way_counts_what_stays)
{
    tarn::scratch_dir dir;
    tarn::run_result r = run_tarnlevel(dir, "primitive box 10 10 10 88 0 88\nsave m.tlv\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = run_tarnlevel(dir, "load m.tlv\nbrush b box 1 1 1\ncsg-start 1 b 0 0 0\ncsg-step 3\nload m.tlv\nsummary\n"
                           "csg-step\npools\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("loaded m.tlv\nfaces 16198 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("csg idle\n"), std::string::npos) << r.out;
    // the level and the brush, nothing of the operation
    tarn::run_result alone = run_tarnlevel(dir, "load m.tlv\nbrush b box 1 1 1\npools\n");
    EXPECT_EQ(pool_lines(r.out), pool_lines(alone.out)) << r.out << alone.out;
}

// `counts` prints the box of the level as it stands, whatever ran before it.
TEST(tarnlevel_session_test, counts_prints_the_box_of_the_level_as_it_stands)
{
    struct case_ {
        const char* script;
        const char* box;
    } cases[] = {
        // a box of 2 dug 20 along x: the level reaches 21, widened by the tolerance
        { "primitive box 10 10 10\nbrush b box 2 2 2\ncsg 3 b 20 0 0\n", "box -5.0001 -5.0001 -5.0001  21.0001 5.0001 5.0001" },
        { "primitive box 10 10 10\nbrush b box 2 2 2\ncsg 3 b 20 0 0\nmass 1e30\n",
          "box -5.0001 -5.0001 -5.0001  21.0001 5.0001 5.0001" },
        { "primitive box 10 10 10\nselect face 0\nselect vertices\nedit scale-vertices 3\n", "" },
    };
    tarn::scratch_dir dir;
    for (const case_& c : cases) {
        tarn::run_result r = run_tarnlevel(dir, std::string(c.script) + "counts\n");
        std::string box;
        for (const std::string& l : lines_of(r.out))
            if (l.starts_with("box "))
                box = l;
        if (*c.box)
            EXPECT_EQ(box, c.box) << c.script << r.err;
        else
            EXPECT_NE(box, "box -5.0001 -5.0001 -5.0001  5.0001 5.0001 5.0001") << c.script;
    }
}

// An operation whose cuts reach their bound is refused, whole or at the step that ends
// it, and leaves the level as it was: the same bytes saved, the same selection (the
// edits that follow move the same faces and vertices) and the same decals, with their
// age, as a session that never ran it.
TEST(tarnlevel_session_test, a_refused_operation_keeps_the_level_its_selection_and_decals)
{
    const std::string setup =
        "rooms 3 2 5\nlightmaps 1\nrelight 0\ndecal 5 0.2 5 0 -1 0 3 3\ndecal 15 0.2 5 0 -1 0 2 2 1\n"
        "decal-frame 0.25\nbrush b box 3 2 4\nselect face 3\nselect face 7 toggle\nselect vertex 5 toggle\n"
        "select vertex 9 toggle\nsave before.tlv\ndecals\n";
    const std::string tail = "save after.tlv\ndecals\nedit scale-vertices 1.5\nedit extrude-faces 1\nmass\n"
                             "decal-frame 0.5\ndecals\nsave end.tlv no-lightmaps\n";
    tarn::scratch_dir plain_dir;
    tarn::run_result plain = run_tarnlevel(plain_dir, setup + tail);
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    struct case_ {
        const char* lines;
        const char* message;
    } cases[] = {
        { "csg-bound 2\ncsg 1 b 5 0 5 1 30\ncsg-bound 0\n", "script.txt:15: csg: refused (the cuts could not be decided)" },
        { "csg-bound 2\ncsg-start 1 b 5 0 5 1 30\ncsg-step 100\ncsg-bound 0\n",
          "script.txt:16: csg-step: refused (the cuts could not be decided)" },
    };
    for (const case_& c : cases) {
        tarn::scratch_dir dir;
        tarn::run_result r = run_tarnlevel(dir, setup + c.lines + tail);
        EXPECT_EQ(r.exit_code, 1) << c.lines << r.err;
        std::vector<std::string> err = lines_of(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_NE(err[0].find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(tarn::read_file(dir / "before.tlv") == tarn::read_file(dir / "after.tlv")) << c.lines;
        EXPECT_TRUE(tarn::read_file(dir / "end.tlv") == tarn::read_file(plain_dir / "end.tlv")) << c.lines;
        // Every line but those of the operation and the bound reads as in the plain run.
        std::vector<std::string> out;
        for (const std::string& l : lines_of(r.out))
            if (!l.starts_with("csg"))
                out.push_back(l);
        EXPECT_EQ(out, lines_of(plain.out)) << c.lines;
    }
}

// A carve or dig that would leave a closed level open is refused, whole or at the
// step that ends it, and the level is as it was: the same bytes saved. The session
// stands for any whose cuts still leave a crack: a cone dug through the back wall,
// carved back at its centre turned 0.3 degrees and dug there again turned 0.019
// degrees from the first dig leaves edges open by the wall (should the cuts
// close it one day, a session they still leave open takes its place here).
TEST(tarnlevel_session_test, an_operation_that_would_leave_the_level_open_is_refused)
{
    const std::string setup = "primitive box 200 100 200\nbrush c cone 12 17.348835 37.6043282\n"
                              "csg 3 c 63.5428467 12.3450108 -97.7890015 1 46.2999992\n"
                              "csg 1 c 63.5428467 12.3450108 -97.7890015 1 46\n"
                              "save before.tlv no-lightmaps\n";
    struct case_ {
        const char* lines;
        const char* err;
    } cases[] = {
        { "csg 3 c 63.5428467 12.3450108 -97.7890015 1 46.2809982\n",
          "tarnlevel: script.txt:6: csg: refused (the cuts would leave the level open); the level is as it was\n" },
        { "csg-start 3 c 63.5428467 12.3450108 -97.7890015 1 46.2809982\ncsg-step 100\n",
          "tarnlevel: script.txt:7: csg-step: refused (the cuts would leave the level open); the level is as it "
          "was\n" },
    };
    for (const case_& c : cases) {
        tarn::scratch_dir dir;
        tarn::run_result r = run_tarnlevel(dir, setup + c.lines + "save after.tlv no-lightmaps\n");
        EXPECT_EQ(r.exit_code, 1) << c.lines;
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(tarn::read_file(dir / "before.tlv") == tarn::read_file(dir / "after.tlv")) << c.lines;
    }
}

// An operation's start holds the pools to an estimate only. One that runs out of
// records part-way is refused, whole or at the step that ends it, and the level is
// put back as it was. A cylinder of 64 sides dug through the floor and the ceiling of
// a box of 29280 faces cuts more faces than the 720 left free; in a box of 20 x 20
// cells the same dig is made.
TEST(tarnlevel_session_test, an_operation_that_runs_out_of_the_pools_part_way_is_refused)
{
    tarn::scratch_dir dir;
    tarn::run_result r = run_tarnlevel(dir, "primitive box 10 10 10 119 0 119\nbrush b cylinder 64 4.6 12\n"
                                            "save before.tlv no-lightmaps\ncsg 1 b 0 0 0\ncsg-start 1 b 0 0 0\n"
                                            "csg-step 100\nsave after.tlv no-lightmaps\nfree\n"
                                            "primitive box 10 10 10 20 0 20\ncsg 1 b 0 0 0\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "tarnlevel: script.txt:4: csg: refused (the pools ran out part-way); the level is as it was\n"
                     "tarnlevel: script.txt:6: csg-step: refused (the pools ran out part-way); the level is as it "
                     "was\n");
    EXPECT_TRUE(tarn::read_file(dir / "before.tlv") == tarn::read_file(dir / "after.tlv"));
    EXPECT_NE(r.out.find("\ncsg 1 b: faces "), std::string::npos) << r.out;
}

}  // namespace
