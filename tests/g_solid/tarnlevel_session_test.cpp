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
