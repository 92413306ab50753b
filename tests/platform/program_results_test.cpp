// Every program's standard output is an output: results that cannot be written (a
// full disk, a file-size limit, a pipe closed early, a closed descriptor) end the run
// with one line saying so and exit code 1, the program's file outputs left as they
// were and no temporary behind. Memory that runs out is said in one line the same way.
#include "platform/win32/win32_path.h"
#include "platform/win32/win32_program.h"
#include "tests/support/q3d_writer.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const std::string OLD = "old output: left alone";

std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

// A program run whose results reach standard output, with the file it writes (there
// before the run, holding OLD).
struct program_case {
    const char* program;
    std::string command;  // run by /bin/sh in the case's folder
    std::string output;
};

void make_inputs(const tarn::scratch_dir& dir)
{
    tarn::write_file(dir / "fire.tga", q3d::write_tga(4, 4, false, 10, 20, 30, 255));
    tarn::write_file(dir / "list.txt", "fire.tga\n");
    tarn::write_file(dir / "fx.txt", "node a\n object box 1 1 1\nselect a\n");
    tarn::write_file(dir / "level.txt", "rooms 2 6 7\nsave base.tlv\n");
    tarn::run_result r = tarn::run(tarn::program_path("tarnlevel"), { "level.txt" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    tarn::write_file(dir / "script.txt", "rooms 2 6 7\ncounts\nsave demo.tlv\n");
    tarn::write_file(dir / "commands.txt", "echo hello\ncmdlist\n");
}

std::vector<program_case> program_cases()
{
    return {
        { "grindlor", quoted(tarn::program_path("grindlor")) + " p.qpp list.txt", "p.qpp" },
        { "framewright", quoted(tarn::program_path("framewright")) + " 565 15 fire.tga", "fire.qbm" },
        { "tarnview", quoted(tarn::program_path("tarnview")) + " --stats --size 32x24 --shot shot.tga base.tlv",
          "shot.tga" },
        { "tarnlevel", quoted(tarn::program_path("tarnlevel")) + " script.txt", "demo.tlv" },
        { "tarnconsole", quoted(tarn::program_path("tarnconsole")) + " -nohistory < commands.txt",
          "console_commands.txt" },
        { "hostrun",
          quoted(tarn::program_path("hostrun")) + " " + quoted(tarn::program_path("effectwright.so")) + " fx.txt fx.qfx",
          "fx.qfx" },
    };
}

// Runs `command` with /bin/sh in `cwd`, its standard output the writing end of a pipe
// whose reading end is closed already, and SIGPIPE at its default: the exit code (-1
// when a signal ended it) and standard error.
tarn::run_result run_into_a_closed_pipe(const std::string& command, const std::string& cwd)
{
    tarn::run_result result{ -1, "", "" };
    int ends[2];
    if (pipe(ends) != 0)
        return result;
    close(ends[0]);
    std::string err = cwd + "/closed_pipe.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::string full = "cd " + quoted(cwd) + " && exec " + command;
    char* argv[] = { const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), full.data(), nullptr };
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(ends[1]);
    if (spawned != 0)
        return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = tarn::read_file(err);
    std::filesystem::remove(err);
    return result;
}

std::vector<std::string> temporaries_in(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        if (name.find(".tmp") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

} // namespace

// Each program, its standard output failing at its first line of results: exit code
// 1, one line naming standard output and why, the file it would have written as it
// was, no temporary left. Without the failure the same run writes the file.
TEST(program_results, results_that_cannot_be_written_fail_the_run)
{
    struct way {
        const char* what;
        std::string redirect;  // around the command; empty for the closed pipe
        const char* reason;
    } ways[] = {
        { "a full disk", " > /dev/full", "No space left on device" },
        // (the limit would hold for standard error's file too: that goes through a pipe)
        { "a file-size limit", "set -o pipefail; (ulimit -f 0; exec %s > results.txt) 2>&1 | cat >&2",
          "File too large" },
        { "a closed descriptor", " >&-", "Bad file descriptor" },
        { "a pipe closed early", "", "Broken pipe" },
    };
    for (const program_case& c : program_cases()) {
        {
            SCOPED_TRACE(std::string(c.program) + ", results written");
            tarn::scratch_dir dir;
            make_inputs(dir);
            tarn::write_file(dir / c.output, OLD);
            tarn::run_result r = tarn::run("/bin/sh", { "-c", c.command }, dir.path());
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_FALSE(r.out.empty());
            EXPECT_NE(tarn::read_file(dir / c.output), OLD);
        }
        for (const way& w : ways) {
            SCOPED_TRACE(std::string(c.program) + ", " + w.what);
            tarn::scratch_dir dir;
            make_inputs(dir);
            tarn::write_file(dir / c.output, OLD);
            tarn::run_result r;
            if (w.redirect.empty()) {
                r = run_into_a_closed_pipe(c.command, dir.path());
            } else if (w.redirect.find("%s") != std::string::npos) {
                std::string shell = w.redirect;
                shell.replace(shell.find("%s"), 2, c.command);
                r = tarn::run("/bin/bash", { "-c", shell }, dir.path());
            } else {
                r = tarn::run("/bin/sh", { "-c", c.command + w.redirect }, dir.path());
            }
            EXPECT_EQ(r.exit_code, 1) << r.err;
            std::string said = std::string(c.program) + ": cannot write the results to standard output (" + w.reason +
                               ")\n";
            EXPECT_TRUE(r.err.ends_with(said)) << r.err;
            EXPECT_EQ(tarn::read_file(dir / c.output), OLD);
            EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>());
        }
    }
}

// A file-size limit met part-way: the results up to the limit are in the file, byte
// for byte the start of the whole results, and the run fails there (the level after
// them is not saved).
TEST(program_results, a_file_size_limit_part_way_keeps_the_results_up_to_it)
{
    tarn::scratch_dir dir;
    std::string script = "rooms 3 20 7\n";
    for (int i = 0; i < 100; i++)
        script += "counts\n";
    tarn::write_file(dir / "script.txt", script + "save demo.tlv\n");
    std::string level = quoted(tarn::program_path("tarnlevel"));
    tarn::run_result whole = tarn::run("/bin/sh", { "-c", level + " script.txt" }, dir.path());
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    ASSERT_GT(whole.out.size(), 8192u);
    std::filesystem::remove(dir / "demo.tlv");
    for (int blocks : { 4, 8 }) {
        SCOPED_TRACE(blocks);
        tarn::run_result r = tarn::run(
            "/bin/bash", { "-c", "ulimit -f " + std::to_string(blocks) + "; exec " + level + " script.txt > out.txt" },
            dir.path());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "tarnlevel: cannot write the results to standard output (File too large)\n");
        EXPECT_EQ(tarn::read_file(dir / "out.txt"), whole.out.substr(0, static_cast<size_t>(blocks) * 1024));
        EXPECT_FALSE(tarn::file_exists(dir / "demo.tlv"));
    }
}

// Results that fail while a loaded module has its output open (the exporter's
// boxes, printed by the modelling host while the export is written): the module's
// temporary goes too, and the old file stays.
TEST(program_results, a_module_output_open_when_the_results_fail_is_removed)
{
    tarn::scratch_dir dir;
    std::string scene = "material m standard m.tga\nnode box\n  object box 10 10 10\n  material m\n";
    std::string select = "select box";
    for (int i = 0; i < 20; i++) {
        scene += "node eye" + std::to_string(i) + "\n  object camera\n";
        select += " eye" + std::to_string(i);
    }
    tarn::write_file(dir / "scene.txt", scene + select + "\n");
    tarn::write_file(dir / "out.q3d", OLD);
    std::string command = quoted(tarn::program_path("hostrun")) + " " + quoted(tarn::program_path("shapewright.so")) +
                          " scene.txt out.q3d no";
    tarn::run_result whole = tarn::run("/bin/sh", { "-c", command + " > whole.txt" }, dir.path());
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    std::string results = tarn::read_file(dir / "whole.txt");
    // the limit falls among the boxes about refused nodes, after the file was opened
    ASSERT_GT(results.size(), 2048u);
    ASSERT_LT(results.find("eye0: Cannot handle"), 1024u);
    tarn::write_file(dir / "out.q3d", OLD);
    tarn::run_result r = tarn::run(
        "/bin/bash", { "-c", "set -o pipefail; (ulimit -f 1; exec " + command + " > out.txt) 2>&1 | cat >&2" },
        dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "hostrun: cannot write the results to standard output (File too large)\n");
    EXPECT_EQ(tarn::read_file(dir / "out.txt"), results.substr(0, 1024));
    EXPECT_EQ(tarn::read_file(dir / "out.q3d"), OLD);
    EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>());
}

// Memory that runs out ends the run in one line, exit code 1. Through a real program
// under an address-space limit (a scene of 60 MB read by the modelling host under a
// limit below that), and
// in-process for a failure with an output open: its temporary goes.
TEST(program_results, memory_that_runs_out_is_said_in_one_line)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "fx.txt", "node a\n object box 1 1 1\nselect a\n" + std::string(60 << 20, '\n'));
    tarn::write_file(dir / "fx.qfx", OLD);
    std::string command = quoted(tarn::program_path("hostrun")) + " " +
                          quoted(tarn::program_path("effectwright.so")) + " fx.txt fx.qfx";
    tarn::run_result r = tarn::run("/bin/bash", { "-c", "ulimit -v 60000; exec " + command }, dir.path());
    if (r.err.find("Sanitizer") != std::string::npos)
        GTEST_SKIP() << "the sanitizer build reserves its shadow memory at start: no address-space limit can be set";
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("hostrun: out of memory\n")) << r.err;
    EXPECT_EQ(tarn::read_file(dir / "fx.qfx"), OLD);
    EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>());
    // with room, the same run succeeds
    r = tarn::run("/bin/sh", { "-c", command }, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(tarn::read_file(dir / "fx.qfx"), OLD);
}

TEST(program_results, an_uncaught_bad_alloc_removes_the_open_temporaries)
{
    tarn::scratch_dir dir;
    std::string target = dir / "kept.bin";
    tarn::write_file(target, OLD);
    EXPECT_EXIT(
        {
            win32_program_start("tester");
            win32_output_file out;
            if (!out.open(target.c_str()) || !out.write("new", 3) || std::fflush(out.stream()) != 0)
                std::_Exit(3);
            // thrown where nothing catches it
            std::thread([] { throw std::bad_alloc(); }).join();
        },
        ::testing::ExitedWithCode(1), "tester: out of memory");
    EXPECT_EQ(tarn::read_file(target), OLD);
    EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>());
}
