// The tarnlevel host: a script that builds, queries, saves and reloads a level.
#include "tests/g_solid/g_test_util.h"

#include <filesystem>
#include <sstream>

#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>

namespace {

TEST(tarnlevel_test, a_script_builds_queries_saves_and_reloads_a_level)
{
    tarn::scratch_dir dir;
    // A level file written by the tests' own writer, with its (empty) page block.
    auto level_file = [](const gt::level_desc& d) {
        std::vector<uint8_t> chunk = gt::write_chunk(d, 200);
        std::vector<uint8_t> file = { 'T', 'L', 'V', 'L', 200, 0, 0, 0 };
        uint32_t n = static_cast<uint32_t>(chunk.size());
        for (int i = 0; i < 4; i++)
            file.push_back(static_cast<uint8_t>(n >> (8 * i)));
        file.insert(file.end(), chunk.begin(), chunk.end());
        // One 128 x 128 page of 3 bytes per texel.
        for (uint32_t v : { 1u, 128u, 128u })
            for (int i = 0; i < 4; i++)
                file.push_back(static_cast<uint8_t>(v >> (8 * i)));
        file.resize(file.size() + 128 * 128 * 3, 0x40);
        return file;
    };
    tarn::write_file(dir / "sample.tlv", level_file(gt::sample_level()));
    // saved again, the faces without texture name the stand-in they were given
    std::vector<uint8_t> file = level_file(gt::as_saved(gt::sample_level()));
    tarn::write_file(dir / "script.txt",
                     "load sample.tlv\r\n"
                     "counts\n"
                     "save again.tlv\n"
                     "ray 5 5 5 0 -10 0\n"
                     "box 1 1 1 5 5 2.5\n"
                     "free\n"
                     "pools\n"
                     "rooms 2 5 3\n"
                     "ray 5 5 5 20 0 0\n"
                     "node 1 1 1\nnode 9 1 1\nlink 0 1\npath 1 1 2 1\n");
    tarn::run_result r = tarn::run(tarn::program_path("tarnlevel"), { "script.txt" }, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("faces 14\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rooms 4 (detail 1)\nportals 1\nsurfaces 2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("lightmap pages 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ray hit face 0 room 0 fraction 0.5 point 5 0 5 normal 0 1 0 plane"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("box 1 faces 12\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pools in use: g_face 0, g_face_vertex 0, g_vertex 0, g_bbox 0"), std::string::npos);
    EXPECT_NE(r.out.find("ray hit face 5 room 0 fraction 0.25"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("path cost 65 first nodes 0 1"), std::string::npos) << r.out;
    EXPECT_TRUE(tarn::read_file(dir / "again.tlv") == std::string(file.begin(), file.end()));

    tarn::write_file(dir / "bad.txt", "load missing.tlv\nload .\nray 1 2\n");
    r = tarn::run(tarn::program_path("tarnlevel"), { "bad.txt" }, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("tarnlevel: bad.txt:1: no such file: missing.tlv\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not a regular file: ."), std::string::npos) << r.err;
}

tarn::run_result run_script(const tarn::scratch_dir& dir, const std::string& script)
{
    tarn::write_file(dir / "script.txt", script);
    return tarn::run(tarn::program_path("tarnlevel"), { "script.txt" }, dir.path());
}

// A ray answers against the whole level after a box query too; ray-collected asks
// for the box's faces only.
TEST(tarnlevel_test, a_ray_after_a_box_answers_against_the_whole_level)
{
    tarn::scratch_dir dir;
    tarn::run_result r = run_script(dir, "rooms 3\nbox 0 0 0 1 1 1\nray 5 5 5 0 -10 0\nray-collected 5 5 5 0 -10 0\n"
                                         "ray 25 5 5 0 -10 0\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> hits;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("ray "))
            hits.push_back(line);
    ASSERT_EQ(hits.size(), 3u) << r.out;
    EXPECT_TRUE(hits[0].starts_with("ray hit face ")) << hits[0];
    EXPECT_NE(hits[0].find("fraction 0.5 point 5 0 5"), std::string::npos) << hits[0];
    EXPECT_EQ(hits[1], hits[0]);  // the floor below the ray is among the box's faces
    EXPECT_NE(hits[2].find("room 2 fraction 0.5"), std::string::npos) << hits[2];
    r = run_script(dir, "rooms 3\nbox 0 0 0 1 1 1\nray-collected 25 5 5 0 -10 0\n");
    EXPECT_NE(r.out.find("ray miss\n"), std::string::npos) << r.out;  // room 2 is not among them
}

TEST(tarnlevel_test, refused_arguments)
{
    tarn::scratch_dir dir;
    std::vector<uint8_t> chunk = gt::write_chunk(gt::sample_level(), 200);
    tarn::write_file(dir / "level.chunk", chunk);
    struct case_ {
        const char* line;
        const char* message;  // null: the line is taken
    } cases[] = {
        { "load-chunk level.chunk 201", "load-chunk: the version lies from 40 to 200" },
        { "load-chunk level.chunk 39", "load-chunk: the version lies from 40 to 200" },
        { "load-chunk level.chunk 200", nullptr },
        { "ray 5 5 5 0 -10 0 0.5 zz", "ray: FLAGS is one hexadecimal number" },
        { "ray 5 5 5 0 -10 0 0.5 8 9", "ray: FLAGS is one hexadecimal number" },
        { "ray 5 5 5 0 -10 0 -1", "ray: a radius or height is never negative" },
        { "ray 5 5 5 0 -10 0 0 0x8", nullptr },
        { "node 1 1 1 -1 2", "node: a radius or height is never negative" },
        { "node 1 1 1 1 -2", "node: a radius or height is never negative" },
        { "path 1 1 1 0 -1 1", "path: a radius or height is never negative" },
    };
    for (const case_& c : cases) {
        tarn::run_result r = run_script(dir, std::string("rooms 1\nnode 2 2 2\n") + c.line + "\n");
        EXPECT_EQ(r.exit_code, c.message ? 1 : 0) << c.line << r.err;
        if (c.message) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.line << r.err;
        }
    }
}

// A read-only file (whoever runs the program) and a named pipe are never replaced.
TEST(tarnlevel_test, saves_refuse_read_only_files_and_pipes)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "locked.tlv", std::string("old"));
    std::filesystem::permissions(dir / "locked.tlv", std::filesystem::perms::owner_read);
    ASSERT_EQ(mkfifo((dir / "pipe.tlv").c_str(), 0644), 0);
    tarn::run_result r = run_script(dir, "rooms 1\nsave locked.tlv\nsave-chunk locked.tlv\nsave pipe.tlv\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("locked.tlv is read-only: not replaced"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pipe.tlv is not a regular file: not replaced"), std::string::npos) << r.err;
    EXPECT_EQ(tarn::read_file(dir / "locked.tlv"), "old");
}

// Coordinates so large that the arithmetic runs out of range are refused, line by
// line, and never give a hit at a fraction that is no number.
TEST(tarnlevel_test, a_ray_of_huge_coordinates_never_hits_at_nan)
{
    tarn::scratch_dir dir;
    tarn::run_result r = run_script(dir, "rooms 2\nray 3e38 3e38 3e38 -3e38 -3e38 -3e38\n"
                                         "ray 5 5 5 -3e38 -3e38 -3e38\nray 5 5 5 3e38 0 0 1\n");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    for (const char* line : { "script.txt:2: ray: \"3e38\"", "script.txt:3: ray: \"-3e38\"", "script.txt:4: ray: \"3e38\"" })
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// The lit level's pages, read back by ImageMagick: the page's size, and texels that
// are neither the ambient fill alone nor empty.
TEST(tarnlevel_test, a_lit_level_writes_its_pages_as_targa_images)
{
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
        TARN_ORACLE_MISSING("ImageMagick convert");
    tarn::scratch_dir dir;
    tarn::write_file(dir / "lit.txt",
                     "rooms 2 6 7\n"
                     "ambient 0.2 0.2 0.2\n"
                     "light point 5 8 5 14 1 1 1\n"
                     "light spot 15 9 5 0 -1 0 40 80 15 0 0 1\n"
                     "lightmaps 2\n"
                     "relight 2\n"
                     "decal 5 0.2 5 0 -1 0 3 3\n"
                     "decals\n"
                     "decal-frame 0.5\n"
                     "pages lit\n"
                     "light point 1 2 3 0 1 1 1 bogus\n"
                     "decal 5 0.2 5 0 -1 0 0 3\n"
                     "relight 7\n");
    tarn::run_result r = tarn::run(tarn::program_path("tarnlevel"), { "lit.txt" }, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.err;  // the last three lines are refused
    EXPECT_NE(r.out.find("light 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("relit "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("decals 1 pieces 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pages 1 written\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("decal: refused"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("relight MODE"), std::string::npos) << r.err;
    tarn::run_result id = tarn::run("/bin/sh", { "-c", "convert lit_0.tga -format '%w %h %[max] %[min]' info:" },
                                    dir.path());
    ASSERT_EQ(id.exit_code, 0) << id.err;
    int w = 0, h = 0;
    double mx = 0, mn = 0;
    ASSERT_EQ(std::sscanf(id.out.c_str(), "%d %d %lf %lf", &w, &h, &mx, &mn), 4) << id.out;
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 128);
    // Lit texels reach far above the ambient fill (0.2 x 128 = 25 of 255).
    EXPECT_GT(mx, 65535.0 * 100.0 / 255.0) << id.out;
    // The room lit only in blue: some texel is blue well above its red.
    tarn::run_result blue = tarn::run(
        "/bin/sh", { "-c", "convert lit_0.tga -fx 'b - r > 0.15 ? 1 : 0' -format '%[max]' info:" }, dir.path());
    ASSERT_EQ(blue.exit_code, 0) << blue.err;
    EXPECT_GT(std::atof(blue.out.c_str()), 0.5) << blue.out;
}

TEST(tarnlevel_test, a_script_builds_a_level_by_csg_edits_it_and_saves_it_losslessly)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "build.txt",
                     "primitive box 40 20 40\n"
                     "brush block box 6 6 6\n"
                     "brush hall box 30 8 8\n"
                     "brush bad box 1 1 1 -1\n"
                     "csg 1 block 0 -7 0\n"
                     "csg 3 hall 25 -6 0\n"
                     "csg-start 1 block 10 0 10 0.5\n"
                     "csg 1 block 0 0 0\n"
                     "csg-step 2\n"
                     "csg-step 10\n"
                     "summary\n"
                     "select face 0\n"
                     "select vertices\n"
                     "build-rooms\n"
                     "lightmaps 2 grouped\n"
                     "save built.tlv\n"
                     "free\n"
                     "load built.tlv\n"
                     "save again.tlv\n"
                     "free\n"
                     "load again.tlv\n"
                     "save third.tlv\n");
    tarn::run_result r = tarn::run(tarn::program_path("tarnlevel"), { "build.txt" }, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.err;  // the bad brush and the csg while busy
    EXPECT_NE(r.err.find("brush: bad primitive: brush bad box 1 1 1 -1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("csg: an operation is under way"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("csg 1 block: faces 14 vertices 20 rooms 1 portals 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("csg step \"Merging faces\"\ncsg step \"Finding pairs\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("csg step \"Update path finding\" (done)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("csg idle\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("selected faces 1 vertices 0\nselected faces 1 vertices 6\n"), std::string::npos) << r.out;
    // The block placed in the open air touches no wall: it joins no room until the rooms
    // are built again, and then it is a detail room of its own.
    EXPECT_NE(r.out.find("rooms 2 (detail 1) portals 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("room 0 faces "), std::string::npos) << r.out;
    // Faces saved without texture read back showing the missing-texture stand-in, which
    // then saves by its name: from the first reload on, saves are identical.
    std::string built = tarn::read_file(dir / "built.tlv");
    std::string a = tarn::read_file(dir / "again.tlv"), b = tarn::read_file(dir / "third.tlv");
    EXPECT_GT(built.size(), 1000u);
    EXPECT_GT(a.size(), 1000u);
    EXPECT_TRUE(a == b);
}

}  // namespace

// A cone dug across a wall, carved and dug again 0.02 degrees back: the third
// line ran without end. It ends, and what it leaves saves and loads.
TEST(tarnlevel_test, a_cone_dug_again_a_hair_from_where_it_was_carved_ends)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "script.txt", "primitive box 200 100 200\nbrush b cone 23 10 10\ncsg 3 b 0 0 -101 1 0\n"
                                         "csg 1 b 0 0 -101 1 311.2\ncsg 3 b 0 0 -101 1 311.18\n"
                                         "save cone.tlv no-lightmaps\nload cone.tlv\n");
    tarn::run_result r = tarn::run("/usr/bin/timeout", { "120", tarn::program_path("tarnlevel"), "script.txt" }, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("csg 3 b: faces"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("csg 1 b: faces"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}
