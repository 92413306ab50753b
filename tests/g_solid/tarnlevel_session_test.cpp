// Whole editing sessions through the tarnlevel host: rooms rebuilt under decals,
// lightmaps rebuilt after CSG, saves that reload and saved bytes that never depend
// on what the memory held before.
#include "tests/g_solid/g_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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
            carve += "brush b box " + std::to_string(side(rng) * 8) + " " + std::to_string(side(rng) * 8) + " " +
                     std::to_string(side(rng) * 8) + "\n";
            carve += "csg 1 b " + std::to_string(cell(rng) * 8) + " " + std::to_string(cell(rng) * 4) + " " +
                     std::to_string(cell(rng) * 8) + "\ncounts\n";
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
            if (line.starts_with("surfaces "))
                EXPECT_LE(std::strtol(line.c_str() + 9, nullptr, 10), faces) << carve << r.out;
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
        { "ray 5 5 5 3e38 0 0", "ray: \"3e38\" is not a number" },
        { "ray 5 5 5 inf 0 0", "ray: \"inf\" is not a number" },
        { "rooms 2 x", "rooms: \"x\" is not a number" },
        { "rooms 1 0 4294967296", "rooms: SEED: \"4294967296\" is not a number" },
        { "rooms 1 0 4294967295", nullptr },
        { "csg-step 0", "csg-step: \"0\" is not a number" },
        { "relight 1.5", "relight: \"1.5\" is not a whole number" },
        { "decal 5 0.2 5 0 -1 0 3 3 zz", "decal: FLAGS is one hexadecimal number" },
        { "decal-frame 3601", "decal-frame: \"3601\" is not a number" },
        { "select face 1e12", "select: \"1e12\" is not a number" },
        { "proc 64 64 0 foo", "proc: BASE names no image kind: foo" },
        { "proc 257 64 0", "proc: \"257\" is not a number from 1 to 256" },
        { "save x.tlv lightmaps", "save FILE [no-lightmaps]" },
        { "load-chunk x.chunk 1e3", "load-chunk: the version lies from 40 to 200" },
    };
    tarn::scratch_dir dir;
    for (const case_& c : cases) {
        tarn::run_result r =
            run_tarnlevel(dir, std::string("rooms 1\nbrush box4 box 4 4 4\n") + c.line + "\ncounts\n");
        EXPECT_EQ(r.exit_code, c.message ? 1 : 0) << c.line << "\n" << r.err;
        // the script goes on after the refused line
        EXPECT_NE(r.out.find("lightmap pages "), std::string::npos) << c.line;
        if (c.message) {
            EXPECT_NE(r.err.find(std::string("script.txt:3: ") + c.message), std::string::npos) << c.line << "\n"
                                                                                                 << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.line << "\n" << r.err;  // one line
        }
    }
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
