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

#include <sys/stat.h>

namespace {

const std::string TWIN = "twin: left alone";

// A level of two box rooms with a lit lightmap page, saved as "base.tlv".
const char* const LEVEL_SCRIPT = "rooms 2 6 7\nlight point 5 8 5 14 1 1 1\nlightmaps 2\nrelight 2\n";

std::string skin_scene(const std::string& chunks)
{
    return tarn::two_bone_skin_scene() + "save_chunks " + chunks + "\n";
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

// Every writer keeps the permission bits of the file it replaces (the log, written
// where it stands, too); a file it creates gets 0666 less the umask.
TEST(output_names, a_replaced_file_keeps_its_mode)
{
    for (const writer_case& c : writer_cases()) {
        // (0640 and other modes, kept by the boundary, in its own test)
        for (mode_t before : { mode_t(0600), mode_t(0) }) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(before));
            tarn::scratch_dir dir;
            make_inputs(dir);
            if (before) {
                tarn::write_file(dir / c.written, TWIN);
                ASSERT_EQ(chmod((dir / c.written).c_str(), before), 0);
            }
            tarn::umask_scope mask(027);
            tarn::run_result r = run_case(dir, c);
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            ASSERT_TRUE(tarn::file_exists(dir / c.written));
            EXPECT_TRUE(tarn::read_file(dir / c.written) != TWIN);
            EXPECT_EQ(tarn::file_mode(dir / c.written), before ? unsigned(before) : 0640u);
        }
    }
}

namespace {

// How an output can fail, and the reason the program must give.
enum failure_kind { DANGLING_LINK, FOLDER, PIPE, READ_ONLY, LONG_NAME, SIZE_LIMIT, NUM_FAILURES };
const char* const failure_names[] = { "dangling link", "folder", "pipe", "read-only", "256-byte name",
                                      "file-size limit" };
const char* const failure_reasons[] = { "a symbolic link that names no file", "not a regular file",
                                        "not a regular file", "read-only", "File name too long", "File too large" };

struct failing_writer {
    const char* what;
    std::string program;
    std::vector<std::string> args;  // "@" stands for the output's name
    std::string name;               // the output's name (a 256-byte one replaces it where the writer takes one)
    std::string message;            // the program's own message, as it stands ("@": the name)
    bool takes_long_name;
    bool log;                       // a log: the main work goes on (exit 0), the failure said once
};

std::vector<failing_writer> failing_writers()
{
    std::string hostrun = tarn::program_path("hostrun"), grindlor = tarn::program_path("grindlor");
    return {
        { "bitmap", tarn::program_path("framewright"), { "565", "15", "FIRE.TGA" }, "FIRE.qbm",
          "Couldn't write file: @", false, false },
        { "package", grindlor, { "@", "list.txt" }, "OUT.QPP", "Error opening .qpp file (@) for output...", false,
          false },
        { "mesh export", hostrun, { tarn::program_path("shapewright.so"), "mesh.txt", "@", "no" }, "MESH.Q3D",
          "Cannot create the file @!", true, false },
        // (the save dialog takes no name longer than its buffer)
        { "character export", hostrun, { tarn::program_path("skinwright.so"), "skin.txt", "x.qcm" }, "SKIN.QCM",
          "Could not save file.  You probably", false, false },
        { "level shot", tarn::program_path("tarnview"), { "--size", "32x24", "--at", "5,5,5", "--shot", "@", "base.tlv" },
          "V.TGA", "tarnview: ", true, false },
        { "converter log", grindlor, { "/h" }, "grindlor.log", "Cannot write the log file ", false, true },
        { "export log", hostrun, { tarn::program_path("shapewright.so"), "mesh.txt", "MESH.Q3D", "yes" }, "MESH.log",
          "Cannot write the log file MESH.log: ", false, true },
        { "device file", tarn::program_path("tarnview"), { "--size", "32x24", "--at", "5,5,5", "--shot", "V.TGA", "base.tlv" },
          "thd3d.id", "Could not write the device file ", false, true },
    };
}

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        n++;
    return n;
}

} // namespace

// A file that cannot be written is refused or fails with the program's own message
// and, beside it, the file's name and the reason: the check that refused it or the
// system's word. Nothing appears where a dangling link points, and a log or the
// device file that cannot be written is said once while the main work goes on.
TEST(output_names, a_failed_write_says_why)
{
    for (const failing_writer& w : failing_writers()) {
        for (int kind = 0; kind < NUM_FAILURES; kind++) {
            if (kind == LONG_NAME && !w.takes_long_name)
                continue;  // the writer makes the name itself, always of a legal length
            // a log cannot be limited alone: the limit stops every file
            if (kind == SIZE_LIMIT && w.log && w.what != std::string("converter log"))
                continue;
            SCOPED_TRACE(std::string(w.what) + ", " + failure_names[kind]);
            tarn::scratch_dir dir;
            make_inputs(dir);
            std::string name = kind == LONG_NAME ? std::string(252, 'n') + w.name.substr(w.name.size() - 4) : w.name;
            // the character export's scene names its own output
            std::string skin = skin_scene("x");
            tarn::write_file(dir / "skin.txt", skin.substr(0, skin.find("save_chunks")) + "export qcm " + name + "\n");
            switch (kind) {
            case DANGLING_LINK: std::filesystem::create_symlink("notes.txt", dir / name); break;
            case FOLDER: std::filesystem::create_directory(dir / name); break;
            case PIPE: ASSERT_EQ(mkfifo((dir / name).c_str(), 0644), 0); break;
            case READ_ONLY:
                tarn::write_file(dir / name, TWIN);
                ASSERT_EQ(chmod((dir / name).c_str(), 0444), 0);
                break;
            default: break;
            }
            std::vector<std::string> args;
            for (const std::string& a : w.args)
                args.push_back(replace_all(a, "@", name));
            tarn::run_result r;
            if (kind == SIZE_LIMIT) {
                // as on a full disk: every write to a file fails (the signal it raises
                // left at its default, which would end the program mid-file); the
                // program's output reaches the test through a pipe
                std::string command = "ulimit -f 0; trap - XFSZ; exec '" + w.program + "'";
                for (const std::string& a : args)
                    command += " '" + a + "'";
                r = tarn::run("/bin/sh",
                              { "-c", "said=$( (" + command + ") 2>&1 ); status=$?; printf '%s\\n' \"$said\"; exit $status" },
                              dir.path());
            } else {
                r = tarn::run(w.program, args, dir.path());
            }
            std::string said = r.out + r.err;
            std::string reason = failure_reasons[kind];
            if (w.log) {
                EXPECT_EQ(r.exit_code, 0) << said;
                EXPECT_EQ(count_of(said, w.message), 1u) << said;
                EXPECT_NE(said.find(name + ": " + reason), std::string::npos) << said;
            } else {
                EXPECT_NE(r.exit_code, 0) << said;
                std::string message = replace_all(w.message, "@", name);
                // the read-only refusals have messages of their own that say so
                if (kind != READ_ONLY || w.what == std::string("mesh export") ||
                    w.what == std::string("character export")) {
                    // a write that fails after the file was opened has its own message
                    if (kind == SIZE_LIMIT && w.what == std::string("package"))
                        message = "Error writing packfile";
                    if (kind == SIZE_LIMIT && w.what == std::string("mesh export"))
                        message = "Cannot write the file " + name + "!";
                    EXPECT_NE(said.find(message), std::string::npos) << said;
                }
                EXPECT_NE(said.find(name), std::string::npos) << said;
                EXPECT_NE(said.find(reason), std::string::npos) << said;
            }
            EXPECT_FALSE(std::filesystem::exists(dir / "notes.txt"));
            if (kind == READ_ONLY) {
                EXPECT_EQ(tarn::read_file(dir / name), TWIN);
            }
        }
    }
}
