// tarnconsole end to end: commands, variables, help, a script, history kept across
// runs, and refused lines, driven through standard input.
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

tarn::run_result run_console(const tarn::scratch_dir& dir, const std::string& input, const std::string& args = "")
{
    tarn::write_file(dir / "input.txt", input);
    return tarn::run("/bin/sh", { "-c", "'" + tarn::program_path("tarnconsole") + "' " + args + " < input.txt" },
                     dir.path());
}

TEST(tarnconsole, drives_the_console_from_standard_input)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "setup.txt", "gamma 0.5\n  echo Scripted   line\nnot_a_command\necho never\n");
    std::string long_line = "echo " + std::string(300, 'x');
    tarn::run_result r = run_console(dir,
                                     "echo Hello, World\n"
                                     "gamma 2.5\n"
                                     "? gamma\n"
                                     "help vsync\n"
                                     "vsync on\n"
                                     "vsync maybe\n"
                                     "script setup\n"
                                     "history\n" +
                                         long_line + "\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string expected = "] echo Hello, World\n"
                           "Hello , World\n"  // "," is a token of its own
                           "] gamma 2.5\n"
                           "gamma is 2.50\n"
                           "] ? gamma\n"
                           "gamma is 2.50\n"
                           "] help vsync\n"
                           "Switches waiting for the vertical blank on or off\n"
                           "] vsync on\n"
                           "vsync is on\n"
                           "] vsync maybe\n"
                           "Error: 'maybe' is an invalid parameter\n"
                           "] script setup\n"
                           "Executing script file 'setup.txt'...\n"
                           "gamma is 0.50\n"
                           "Scripted line\n"
                           "Unknown command 'not_a_command'\n"
                           "Error processing script line 3: 'not_a_command'\n"
                           "] history\n"
                           "0: echo Hello, World\n"
                           "1: gamma 2.5\n"
                           "2: ? gamma\n"
                           "3: help vsync\n"
                           "4: vsync on\n"
                           "5: script setup\n"  // its failing line ended the script, not the command
                           "Error: line 9 is longer than the 253 characters the console takes\n";
    EXPECT_EQ(r.out, expected);

    // the history was saved; the next run continues it
    r = run_console(dir, "?\nhistory\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Available functions:\n cmdlist - Writes the command list to console_commands.txt\n echo - "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("] history\n0: echo Hello, World\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n6: history\n7: ?\n"), std::string::npos) << r.out;

    // without saving, the file stays as it was
    std::string saved = tarn::read_file(dir / "console_history");
    r = run_console(dir, "echo x\n", "-nohistory");
    EXPECT_EQ(r.out, "] echo x\nx\n");
    EXPECT_EQ(tarn::read_file(dir / "console_history"), saved);

    // an unknown option, a missing script: one plain line each, naming it
    for (const char* option : { "-bogus", "-x", "-nohistory -x" }) {
        r = run_console(dir, "", option);
        EXPECT_EQ(r.exit_code, 2) << option;
        std::string named = std::string(option).substr(std::string(option).rfind(' ') + 1);
        EXPECT_EQ(r.err, "tarnconsole: unknown option " + named + " (usage: tarnconsole [-nohistory])\n");
    }
    r = run_console(dir, "script nosuch\nscript nosuch.cfg\n", "-nohistory");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "] script nosuch\nError: no script file nosuch.txt\n] script nosuch.cfg\nError: no script file "
                     "nosuch.txt\n");
}

// A script command that fails (no such script, or one that is not a file) does not
// join the history; only lines that succeed do.
TEST(tarnconsole, a_failed_script_command_is_not_kept)
{
    tarn::scratch_dir dir;
    std::filesystem::create_directory(dir / "folder.txt");
    tarn::write_file(dir / "ok.txt", "echo from the script\n");
    tarn::run_result r = run_console(dir, "echo a\nscript nosuch\nscript folder\nscript ok\nhistory\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "] echo a\na\n"
                     "] script nosuch\nError: no script file nosuch.txt\n"
                     "] script folder\nError: the script file folder.txt is not a regular file\n"
                     "] script ok\nExecuting script file 'ok.txt'...\nfrom the script\n"
                     "] history\n0: echo a\n1: script ok\n");
    r = run_console(dir, "history\n", "-nohistory");
    EXPECT_EQ(r.out, "] history\n0: echo a\n1: script ok\n2: history\n");
}

// A script that cannot run fails its "script" line in one message saying why, and
// nothing of it runs: one holding a NUL byte, one too large for the console to hold
// (sparse, 2 GiB), one that runs itself deeper than 8. A command list that cannot be
// written fails its line too. None of these joins the history.
TEST(tarnconsole, scripts_that_cannot_run_and_a_failed_command_list_fail_their_lines)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "nul.txt", std::string("echo ok") + '\0' + "hidden\necho last\n");
    tarn::write_file(dir / "loop.txt", "echo round\nscript loop\n");
    tarn::write_file(dir / "big.txt", "echo big\n");
    std::filesystem::resize_file(dir / "big.txt", 2147483648u);
    tarn::write_file(dir / "console_commands.txt", "old list\n");
    std::filesystem::permissions(dir / "console_commands.txt", std::filesystem::perms::owner_read);
    tarn::run_result r =
        run_console(dir, "echo first\nscript nul\nscript big\nscript loop\ncmdlist\nhistory\n", "-nohistory");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string rounds;
    for (int i = 0; i < 8; i++)
        rounds += "Executing script file 'loop.txt'...\nround\n";
    EXPECT_EQ(r.out, "] echo first\nfirst\n"
                     "] script nul\nError: the script file nul.txt holds a NUL byte in line 1; nothing of it runs\n"
                     "] script big\nError: cannot read the script file big.txt: File too large (2147483648 bytes; "
                     "a script holds at most 2147483647)\n"
                     "] script loop\n" + rounds + "Error: scripts nested deeper than 8\n"
                     "] cmdlist\nError: cannot write console_commands.txt\nconsole_commands.txt: read-only\n"
                     "] history\n0: echo first\n");
    EXPECT_EQ(tarn::read_file(dir / "console_commands.txt"), "old list\n");
    // a script just within the size runs
    std::filesystem::resize_file(dir / "big.txt", 9);
    r = run_console(dir, "script big\n", "-nohistory");
    EXPECT_EQ(r.out, "] script big\nExecuting script file 'big.txt'...\nbig\n");
}

// A script the user may not read fails its line, with the reason. The super-user
// reads every file: the run then drops to an ordinary user.
TEST(tarnconsole, a_script_the_user_may_not_read_fails_its_line)
{
    tarn::scratch_dir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    tarn::write_file(dir / "secret.txt", "echo hidden\n");
    std::filesystem::permissions(dir / "secret.txt", std::filesystem::perms::none);
    tarn::write_file(dir / "input.txt", "script secret\nhistory\n");
    std::string command = "'" + tarn::program_path("tarnconsole") + "' -nohistory < input.txt";
    if (geteuid() == 0) {
        if (!std::filesystem::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "running as the super-user without setpriv";
        command = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh -c \"" + command + "\"";
        // the program names its files by their full paths: the folders above must be open to it
        tarn::run_result reach = tarn::run("/bin/sh", { "-c", command.substr(0, command.find(" /bin/sh")) +
                                                               " test -x '" + tarn::program_path("tarnconsole") +
                                                               "' -a -r '" + (dir / "input.txt") + "'" },
                                           dir.path());
        if (reach.exit_code != 0)
            GTEST_SKIP() << "an ordinary user cannot reach the program or the scratch folder (a private TMPDIR)";
    }
    tarn::run_result r = tarn::run("/bin/sh", { "-c", command }, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "] script secret\nError: cannot read the script file secret.txt: Permission denied\n] history\n");
}

// A history file damaged past its first word is said, keeps the entries read before
// the damage, and is left as it is: the run's lines are not saved over it.
TEST(tarnconsole, a_damaged_history_is_said_and_kept)
{
    struct case_ {
        const char* what;
        std::string bytes;
        std::string said;
        std::string listed;  // the history after "echo x"
    } cases[] = {
        { "entry cut short", std::string("\0\0\0\0\x05\0ab", 8),
          "damaged after 0 of its 1 entries", "0: echo x\n" },
        { "fewer entries than the count", std::string("\x02\0\0\0\x01\0a", 7),
          "damaged after 1 of its 3 entries", "0: a\n1: echo x\n" },
        { "length cut in two", std::string("\x01\0\0\0\x02\0ab\x01", 9),
          "damaged after 1 of its 2 entries", "0: ab\n1: echo x\n" },
        { "clamped count, then short", std::string("\x09\0\0\0\x01\0a\x01\0b", 11),
          "damaged after 2 of its 8 entries", "0: a\n1: b\n2: echo x\n" },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        tarn::scratch_dir dir;
        tarn::write_file(dir / "console_history", c.bytes);
        tarn::run_result r = run_console(dir, "echo x\nhistory\n");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "Error: the history file console_history is " + c.said + "; the file is not written\n"
                         "] echo x\nx\n] history\n" + c.listed);
        EXPECT_EQ(tarn::read_file(dir / "console_history"), c.bytes);
    }
    // whole, it loads and is written again
    tarn::scratch_dir dir;
    tarn::write_file(dir / "console_history", std::string("\x01\0\0\0\x01\0a\x01\0b", 10));
    tarn::run_result r = run_console(dir, "echo x\n");
    EXPECT_EQ(r.out, "] echo x\nx\n");
    EXPECT_EQ(tarn::read_file(dir / "console_history"), std::string("\x02\0\0\0\x01\0a\x01\0b\x06\0echo x", 18));
}

// A line is refused whole when it is too long for the console or holds a NUL byte:
// nothing of it runs, however long it is.
TEST(tarnconsole, over_long_lines_and_nul_bytes_are_refused_whole)
{
    tarn::scratch_dir dir;
    std::string longer = "echo " + std::string(5000, 'x') + " echo tail";
    std::string nul = std::string("echo cut") + '\0' + "echo rest";
    tarn::run_result r = run_console(dir, longer + "\n" + nul + "\necho after\n", "-nohistory");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Error: line 1 is longer than the 253 characters the console takes\n"
                     "Error: a line holding a NUL byte is not run\n"
                     "] echo after\nafter\n");
}

// Files the console cannot write or read are said, not passed over.
TEST(tarnconsole, an_unusable_history_or_command_list_is_said)
{
    tarn::scratch_dir dir;
    std::filesystem::create_directory(dir / "console_history");
    std::filesystem::create_directory(dir / "console_commands.txt");
    tarn::run_result r = run_console(dir, "cmdlist\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Error: the history file console_history cannot be read; the history starts empty and the file "
                     "is not written\n"
                     "] cmdlist\n"
                     "Error: cannot write console_commands.txt\n"
                     "console_commands.txt: not a regular file\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "console_history"));
    std::filesystem::remove(dir / "console_history");
    tarn::write_file(dir / "console_history", std::string("\xfe\xff\xff\xff", 4));  // a count of -2
    r = run_console(dir, "echo x\n");
    EXPECT_EQ(r.out, "Error: the history file console_history is damaged; the history starts empty and the file is "
                     "not written\n] echo x\nx\n");
    EXPECT_EQ(tarn::read_file(dir / "console_history"), std::string("\xfe\xff\xff\xff", 4));
    // none to read (a link that names nothing), and none that can be written
    std::filesystem::remove(dir / "console_history");
    std::filesystem::create_symlink("nowhere", dir / "console_history");
    r = run_console(dir, "echo x\n");
    EXPECT_EQ(r.out, "] echo x\nx\nError: cannot write the history file console_history\n"
                     "console_history: a symbolic link that names no file\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    // read-only: refused from its mode, for root too
    std::filesystem::remove(dir / "console_history");
    tarn::write_file(dir / "console_history", std::string("\xff\xff\xff\xff", 4));  // an empty history
    std::filesystem::permissions(dir / "console_history", std::filesystem::perms::owner_read);
    r = run_console(dir, "echo x\n");
    EXPECT_EQ(r.out, "] echo x\nx\nError: cannot write the history file console_history\n"
                     "console_history: read-only\n");
    EXPECT_EQ(tarn::read_file(dir / "console_history"), std::string("\xff\xff\xff\xff", 4));
}

} // namespace

namespace {

// A line without end (zero bytes, no line feed) is refused as soon as it passes the
// console's limit, in one message naming it, and the rest of it is dropped as it
// comes: the program does not grow with it, and the lines after it run.
TEST(tarnconsole, an_endless_line_is_refused_at_once_in_bounded_memory)
{
    tarn::scratch_dir dir;
    std::string console = "'" + tarn::program_path("tarnconsole") + "' -nohistory";
    long small = 0, endless = 0;
    tarn::run_result base = tarn::run_shell_peak("printf 'echo a\\n' | " + console, dir.path(), &small);
    ASSERT_EQ(base.exit_code, 0) << base.err;
    // 64 MB of zero bytes: however busy the machine, the whole of it is read, with no
    // clock deciding when the program stops.
    tarn::run_result r = tarn::run_shell_peak("head -c 67108864 /dev/zero | " + console, dir.path(), &endless);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Error: line 1 is longer than the 253 characters the console takes\n");
    EXPECT_GT(small, 0);
    EXPECT_LT(endless, small + 16 * 1024) << small;
    // the line after a long one runs; a line of 253 characters and its CR LF end is taken
    std::string at_limit = "echo " + std::string(248, 'y');
    r = tarn::run_shell_peak("{ printf 'echo a\\n'; head -c 3000000 /dev/zero; printf '\\r\\necho after\\n" +
                                 at_limit + "\\r\\n" + at_limit + "z\\r\\n'; } | " + console,
                             dir.path(), &endless);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // (the console wraps the long line's echo and output at its own width)
    std::string head = "] echo a\na\nError: line 2 is longer than the 253 characters the console takes\n"
                       "] echo after\nafter\n] echo yyy";
    std::string tail = "yyy\nError: line 5 is longer than the 253 characters the console takes\n";
    EXPECT_TRUE(r.out.starts_with(head)) << r.out;
    EXPECT_TRUE(r.out.ends_with(tail)) << r.out;
    EXPECT_EQ(r.out.find("Error:", head.size()), r.out.size() - tail.size() + 4) << r.out;
}

}  // namespace
