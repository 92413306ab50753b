// The tarnlevel host: a script that builds, queries, saves and reloads a level.
#include "tests/g_solid/g_test_util.h"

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
    EXPECT_NE(r.err.find("not a regular file: missing.tlv"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not a regular file: ."), std::string::npos) << r.err;
}

}  // namespace
