// Every writer of every program, end to end: a name given to a host creates or
// replaces exactly that name. A file whose name differs from it only in letter case
// is never reached (nor the file a link of such a name points to), and a symbolic
// link named exactly keeps naming the file it names, which gets the data.
#include "tests/support/q3d_writer.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string TWIN = "twin: left alone";

// A level of two box rooms with a lit lightmap page, saved as "base.tlv".
const char* const LEVEL_SCRIPT = "rooms 2 6 7\nlight point 5 8 5 14 1 1 1\nlightmaps 2\nrelight 2\n";

std::string skin_scene(const std::string& chunks)
{
    std::string s = "material skin standard skin.tga\nnode body\n  object mesh\n";
    for (int z : { 0, 20, 40 })
        for (const char* xy : { "10 0", "0 10", "-10 0", "0 -10" })
            s += std::string("  vertex ") + xy + " " + std::to_string(z) + "\n";
    for (int r : { 0, 4 })
        for (int k = 0; k < 4; k++) {
            int a = r + k, b = r + (k + 1) % 4;
            s += "  face " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(b + 4) + " smooth 1\n";
            s += "  face " + std::to_string(a) + " " + std::to_string(b + 4) + " " + std::to_string(a + 4) +
                 " smooth 1\n";
        }
    s += "  material skin\nnode hips\n  object point\nnode chest parent hips\n  object point\n  position 0 0 20\n"
         "range 0 1600\nskin body\nbones hips chest\nhierarchy\nweight hips 100 0 1 2 3\n"
         "weight hips 50 4 5 6 7\nweight chest 50 4 5 6 7\nweight chest 100 8 9 10 11\n"
         "save_chunks " + chunks + "\n";
    return s;
}

struct writer_case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::string written;  // the name given, as it must appear
    std::string twin;     // a file of the same name in another case, there before
};

// The inputs every case reads, made once per folder by the real programs.
void make_inputs(const tarn::scratch_dir& dir)
{
    q3d::model crate;
    crate.submeshes.push_back(q3d::cube("crate", "crate.tga", {}, 2.0f, false));
    tarn::write_file(dir / "CRATE.Q3D", q3d::write_model(crate));
    tarn::write_file(dir / "crate.tga", q3d::write_tga(4, 4, false, 200, 60, 40, 255));
    tarn::write_file(dir / "FIRE.TGA", q3d::write_tga(4, 4, false, 10, 20, 30, 255));
    tarn::write_file(dir / "skin.tga", q3d::write_tga(4, 4, false, 1, 2, 3, 255));
    tarn::write_file(dir / "list.txt", "crate.tga\n");
    tarn::write_file(dir / "fx.txt", "node a\n object box 1 1 1\nselect a\n");
    tarn::write_file(dir / "mesh.txt", "material m standard crate.tga\nnode crate\n  object box 8 8 8\n"
                                       "  material m\nselect crate\n");
    tarn::write_file(dir / "skin.txt", skin_scene("SKIN.CHUNKS"));
    tarn::write_file(dir / "level.txt", std::string(LEVEL_SCRIPT) + "save base.tlv\n");
    tarn::run_result r = tarn::run(tarn::program_path("tarnlevel"), { "level.txt" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::filesystem::create_directory(dir / "shots");
    tarn::write_file(dir / "commands.txt", "cmdlist\n");
}

std::vector<writer_case> writer_cases()
{
    std::string tarnview = tarn::program_path("tarnview"), tarnlevel = tarn::program_path("tarnlevel");
    std::string hostrun = tarn::program_path("hostrun"), grindlor = tarn::program_path("grindlor");
    std::string level = std::string(LEVEL_SCRIPT);
    return {
        { "level shot", tarnview, { "--size", "32x24", "--at", "5,5,5", "--shot", "V.TGA", "base.tlv" }, "V.TGA", "v.tga" },
        { "JPEG shot", tarnview, { "--size", "32x24", "--at", "5,5,5", "--shot", "W.JPG", "base.tlv" }, "W.JPG", "w.Jpg" },
        { "shot in a folder of another case", tarnview, { "--size", "32x24", "--at", "5,5,5", "--shot", "SHOTS/x.tga", "base.tlv" },
          "shots/x.tga", "shots/X.TGA" },
        { "level save", tarnlevel, { "-" }, "DEMO.TLV", "demo.tlv" },
        { "bare chunk save", tarnlevel, { "-" }, "CHUNK.BIN", "chunk.bin" },
        { "lightmap pages", tarnlevel, { "-" }, "LIT_0.tga", "lit_0.tga" },
        { "effect export", hostrun, { tarn::program_path("effectwright.so"), "fx.txt", "FX.QFX" }, "FX.QFX", "fx.qfx" },
        { "mesh export", hostrun, { tarn::program_path("shapewright.so"), "mesh.txt", "MESH.Q3D", "no" }, "MESH.Q3D",
          "mesh.q3d" },
        { "modifier chunk file", hostrun, { tarn::program_path("skinwright.so"), "skin.txt", "skin.qcm" },
          "SKIN.CHUNKS", "skin.chunks" },
        { "converted mesh", grindlor, { "CRATE.Q3D" }, "CRATE.q3m", "crate.q3m" },
        { "package", grindlor, { "OUT.QPP", "list.txt" }, "OUT.QPP", "out.qpp" },
        { "converter log", grindlor, { "/h" }, "grindlor.log", "GRINDLOR.LOG" },
        { "bitmap", tarn::program_path("framewright"), { "565", "15", "FIRE.TGA" }, "FIRE.qbm", "fire.qbm" },
        { "console command list", "/bin/sh", { "-c", "'" + tarn::program_path("tarnconsole") + "' < commands.txt" },
          "console_commands.txt", "CONSOLE_COMMANDS.TXT" },
    };
}

// The tarnlevel cases read their script from standard input: one per written name.
tarn::run_result run_case(const tarn::scratch_dir& dir, const writer_case& c)
{
    if (c.args.size() == 1 && c.args[0] == "-") {
        std::string command = c.written == "DEMO.TLV"    ? "save DEMO.TLV"
                              : c.written == "CHUNK.BIN" ? "save-chunk CHUNK.BIN"
                                                         : "pages LIT";
        tarn::write_file(dir / "script.txt", std::string(LEVEL_SCRIPT) + command + "\n");
        return tarn::run(c.program, { "script.txt" }, dir.path());
    }
    return tarn::run(c.program, c.args, dir.path());
}

std::vector<std::string> entries_of(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// With a file of the same name in another case in the folder, each writer creates the
// name given and leaves the other file as it was; the other file being read-only
// stops nothing, as it is not the file written.
TEST(output_names, no_writer_reaches_a_file_whose_name_differs_only_in_case)
{
    for (const writer_case& c : writer_cases()) {
        for (bool locked : { false, true }) {
            SCOPED_TRACE(std::string(c.what) + (locked ? ", read-only twin" : ""));
            tarn::scratch_dir dir;
            make_inputs(dir);
            tarn::write_file(dir / c.twin, TWIN);
            if (locked)
                std::filesystem::permissions(dir / c.twin, std::filesystem::perms::owner_read);
            std::vector<std::string> before = entries_of(dir.path());
            tarn::run_result r = run_case(dir, c);
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            EXPECT_TRUE(tarn::read_file(dir / c.twin) == TWIN);
            if (!tarn::file_exists(dir / c.written)) {
                ADD_FAILURE() << c.written << " not written: " << ::testing::PrintToString(entries_of(dir.path()));
                continue;
            }
            EXPECT_TRUE(tarn::read_file(dir / c.written) != TWIN);
            // the programs' messages name the file as given
            if (c.program.find("tarnlevel") != std::string::npos && c.written != "LIT_0.tga") {
                EXPECT_NE(r.out.find("saved " + c.written), std::string::npos) << r.out;
            }
            // no temporary left
            for (const std::string& name : entries_of(dir.path())) {
                if (std::find(before.begin(), before.end(), name) == before.end()) {
                    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
                }
            }
        }
    }
}

// A symbolic link named exactly is written through: the file it names is replaced and
// the link stays. A link whose name differs only in case is not the file named: the
// name given is created as a file of its own, and the link and its file stay.
TEST(output_names, links_are_followed_only_under_their_own_name)
{
    for (const writer_case& c : writer_cases()) {
        for (bool exact : { true, false }) {
            SCOPED_TRACE(std::string(c.what) + (exact ? ", link of the exact name" : ", link of another case"));
            tarn::scratch_dir dir;
            make_inputs(dir);
            std::string link = exact ? c.written : c.twin;
            std::string folder = link.find('/') == std::string::npos ? "" : link.substr(0, link.find('/') + 1);
            tarn::write_file(dir / (folder + "target.dat"), TWIN);
            std::filesystem::create_symlink("target.dat", dir / link);
            tarn::run_result r = run_case(dir, c);
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            EXPECT_TRUE(std::filesystem::is_symlink(dir / link));
            if (exact) {
                EXPECT_TRUE(tarn::read_file(dir / (folder + "target.dat")) != TWIN);
            } else {
                EXPECT_TRUE(tarn::read_file(dir / (folder + "target.dat")) == TWIN);
                EXPECT_FALSE(std::filesystem::is_symlink(dir / c.written));
                EXPECT_TRUE(tarn::file_exists(dir / c.written) && tarn::read_file(dir / c.written) != TWIN);
            }
        }
    }
}
