// Inputs that cannot be read, through the real programs: each says which file and why,
// for a missing file, a folder, a pipe, a device and a file without read permission; a
// file larger than its format can be is refused from its size before it is read.
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A skinned mesh of two bones exported by the skin plug-in as "rig.qcm".
std::string rig_scene()
{
    return tarn::two_bone_skin_scene() + "export qcm rig.qcm\n";
}

TEST(input_reasons, every_program_says_why_it_cannot_read_its_input)
{
    tarn::scratch_dir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    tarn::write_file(dir / "skin.tga", std::string());
    tarn::write_file(dir / "rig.txt", rig_scene());
    std::string hostrun = tarn::program_path("hostrun"), plugin = tarn::program_path("skinwright.so");
    tarn::run_result made = tarn::run(hostrun, { plugin, "rig.txt", "rig.qcm" }, dir.path());
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    std::filesystem::create_directory(dir / "folder.txt");
    ASSERT_EQ(mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
    tarn::write_file(dir / "locked.txt", std::string("counts\n"));
    std::filesystem::permissions(dir / "locked.txt", std::filesystem::perms::none);
    tarn::write_file(dir / "junk.tha", std::string("no motion"));

    struct kind {
        std::string name;
        std::string reason;
    } kinds[] = {
        { "nosuch.txt", "No such file or directory" },
        { "folder.txt", "not a regular file" },
        { "pipe.txt", "not a regular file" },
        { "/dev/zero", "not a regular file" },
        { "locked.txt", "Permission denied" },
    };
    struct program {
        std::string path;
        std::vector<std::string> before, after;  // the arguments around the input
        std::string said;                        // the message before the reason, %s the input
        int exit_code;
    } programs[] = {
        { tarn::program_path("tarnlevel"), {}, {}, "tarnlevel: cannot read the script %s: ", 1 },
        { hostrun, { plugin }, { "out.qcm" }, "hostrun: cannot read the scene %s: ", 2 },
        { tarn::program_path("tarnview"), { "rig.qcm", "--motion" }, {}, "tarnview: cannot play %s on rig.qcm: ", 1 },
    };
    // The super-user reads every file: a file without read permission is read by an
    // ordinary user then.
    bool root = geteuid() == 0;
    bool can_drop = std::filesystem::exists("/usr/bin/setpriv");
    // tarnview opens its files by their whole path: the ordinary user reaches them only
    // when every folder above the scratch folder lets it (a private TMPDIR does not)
    bool reachable = !root || (can_drop && tarn::run("/usr/bin/setpriv",
                                                     { "--reuid=65534", "--regid=65534", "--clear-groups",
                                                       "/usr/bin/test", "-r", dir / "rig.qcm" },
                                                     dir.path())
                                                   .exit_code == 0);
    for (const program& p : programs)
        for (const kind& k : kinds) {
            bool locked = k.name == "locked.txt";
            if (locked && root && !can_drop) {
                ADD_FAILURE() << "running as the super-user without setpriv: the unreadable row is not run";
                continue;
            }
            if (locked && root && !p.before.empty() && p.before[0] == "rig.qcm" && !reachable) {
                std::printf("skipped: tarnview's unreadable row, as the ordinary user cannot reach %s\n",
                            dir.path().c_str());
                continue;
            }
            std::vector<std::string> args = p.before;
            args.push_back(k.name);
            args.insert(args.end(), p.after.begin(), p.after.end());
            std::string program = p.path;
            if (locked && root) {
                args.insert(args.begin(), { "--reuid=65534", "--regid=65534", "--clear-groups", p.path });
                program = "/usr/bin/setpriv";
            }
            tarn::run_result r = tarn::run(program, args, dir.path());
            std::string said = p.said;
            said.replace(said.find("%s"), 2, k.name);
            EXPECT_EQ(r.exit_code, p.exit_code) << said << r.err;
            EXPECT_NE(r.err.find(said + k.reason + "\n"), std::string::npos) << said << k.reason << "\n" << r.err;
            EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        }
    // a file it reads but cannot take
    tarn::run_result r = tarn::run(tarn::program_path("tarnview"), { "rig.qcm", "--motion", "junk.tha" }, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("tarnview: cannot play junk.tha on rig.qcm: no motion of this character\n"),
              std::string::npos)
        << r.err;
}

// A level file larger than the format can hold (12 bytes and a stream of 2^31 - 1) is
// refused from its size, without reading it: the program stays small.
TEST(input_reasons, a_level_file_past_its_format_is_refused_from_its_size)
{
    tarn::scratch_dir dir;
    const uint64_t limit = 12 + 0x7fffffffull;
    tarn::write_file(dir / "huge.tlv", std::string());
    std::filesystem::resize_file(dir / "huge.tlv", limit + 1);
    std::string level = "'" + tarn::program_path("tarnlevel") + "'";
    long small = 0, huge = 0;
    tarn::run_result base = tarn::run_shell_peak("printf 'counts\\n' | " + level, dir.path(), &small);
    ASSERT_EQ(base.exit_code, 1) << base.err;  // no level
    tarn::run_result r = tarn::run_shell_peak("printf 'load huge.tlv\\n' | " + level, dir.path(), &huge);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "tarnlevel: standard input:1: cannot read huge.tlv: larger than 2147483659 bytes\n");
    EXPECT_LT(huge, small + 16 * 1024) << small;
    // within the size, a file that does not start as a level file is never read whole
    std::filesystem::resize_file(dir / "huge.tlv", limit - 100000000);
    r = tarn::run_shell_peak("printf 'load huge.tlv\\n' | " + level, dir.path(), &huge);
    EXPECT_EQ(r.err, "tarnlevel: standard input:1: not a level file: huge.tlv\n");
    EXPECT_LT(huge, small + 16 * 1024) << small;
}

}  // namespace

namespace {

// A scene, which is text, is refused at its first NUL byte as it is read, and a chunk
// file that does not start with a modifier block is never read past its header: a
// sparse file of 2.2 GB of zeros is refused in small memory either way.
TEST(input_reasons, a_huge_scene_or_chunk_file_of_zeros_is_refused_in_small_memory)
{
    tarn::scratch_dir dir;
    for (const char* name : { "zeros.txt", "zeros.chunks" }) {
        tarn::write_file(dir / name, std::string());
        std::filesystem::resize_file(dir / name, 2200000000ull);
    }
    tarn::write_file(dir / "nul.txt", std::string("node a\n\0", 8));
    std::string rig = rig_scene();
    tarn::write_file(dir / "chunks.txt", rig.substr(0, rig.find("skin body")) + "load_chunks zeros.chunks body\n");
    std::string hostrun = "'" + tarn::program_path("hostrun") + "' '" + tarn::program_path("skinwright.so") + "' ";
    struct case_ {
        const char* scene;
        const char* said;
    } cases[] = {
        { "nul.txt", "hostrun: cannot read the scene nul.txt: a NUL byte at byte 7: not a text file\n" },
        { "zeros.txt", "hostrun: cannot read the scene zeros.txt: a NUL byte at byte 0: not a text file\n" },
        { "chunks.txt", "load_chunks: not a modifier block\n" },
    };
    long small = 0;
    tarn::run_result base = tarn::run_shell_peak(hostrun + "nul.txt out.qcm", dir.path(), &small);
    for (const case_& c : cases) {
        long peak = 0;
        tarn::run_result r = tarn::run_shell_peak(hostrun + c.scene + " out.qcm", dir.path(), &peak);
        EXPECT_EQ(r.exit_code, 2) << c.scene;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_LT(peak, small + 16 * 1024) << c.scene << " " << small;
    }
}

}  // namespace
