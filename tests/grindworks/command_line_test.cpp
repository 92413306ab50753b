// grindlor's front end, run as a program: banner, command line, log and exit codes.
#include "tests/grindworks/grind_test_util.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

namespace {

using grind_test::mask_time;

// Each test runs the real program in a scratch folder and compares its exit code, its standard
// output and the grindlor.log it leaves there. The expected texts are built from the constants
// below: the console shows BANNER and then the messages, and the log holds the same messages
// without the banner. One table drives the refusals, the help switch and the packfile mode. The
// other tests cover model names, a log that cannot be opened and a log left from before.
const std::string BANNER = "Grindlor PC v2.16\n";
const std::string USAGE =
    "\n"
    "<usage>\n\n"
    "grindlor <q3d or qcm model filename>\n"
    "\tconverts a MAX exported model into TH format\n"
    "\tthe input filename can include a relative path,\n"
    "\tsuch as   data\\models\\whee.q3d\n"
    "\n"
    "grindlor <output QPP name> <input TXT file>\n"
    "\tprocesses the input text file to generate the output \n"
    "\tqpp file (output file must be in 8.3 format)\n"
    "\tthe output file name must not include a path, but\n"
    "\tthe input filename can include a relative path,\n"
    "\tsuch as   data\\packfiles\\my_packfile.txt\n";
const std::string ILLEGAL = "Illegal input parameters.\n" + USAGE;
// The run time varies; the line's form does not.
const std::string TOTAL = "*****\n*****\nTotal time : @\n";

TEST(grindlor_command_line, refusals_help_and_modes)
{
    // Expected codes are 2 for a refused command line, 0 for help and 1 for a run that starts and
    // then fails. Help wins over further arguments, as the row with /h and two names shows.
    struct case_ {
        std::vector<std::string> args;
        std::string messages;  // what the log holds; the console adds the banner
        int exit_code;
    } cases[] = {
        { {}, "No input file or operation specified.\n" + USAGE, 2 },
        { { "/h" }, USAGE, 0 },
        { { "/H" }, USAGE, 0 },
        { { "/h", "pack.qpp", "list.txt" }, USAGE, 0 },
        { { "data\\models\\crate.Q3D", "second" }, ILLEGAL, 2 },
        { { "out.qpp" }, ILLEGAL, 2 },
        { { "a.qpp", "b.txt", "c" }, ILLEGAL, 2 },
        { { ".q3" }, ILLEGAL, 2 },
        // names longer than their 256-character fields are refused, not cut
        { { std::string(252, 'm') + ".q3d" }, ILLEGAL, 2 },
        { { "p.qpp", std::string(256, 'l') }, ILLEGAL, 2 },
        { { "thirteen.qpp1", "list.txt" },
          "RUNNING IN PACKFILE MODE\nOutput packfile (thirteen.qpp1) does not conform to 8.3 filespec\n" + TOTAL,
          1 },
    };
    for (auto& c : cases) {
        // A folder of its own for each row, so that no row reads the log of the one before.
        tarn::scratch_dir dir;
        tarn::run_result r = tarn::run(tarn::program_path("grindlor"), c.args, dir.path());
        std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.exit_code, c.exit_code) << label;
        EXPECT_EQ(mask_time(r.out), BANNER + c.messages) << label;
        EXPECT_EQ(mask_time(tarn::read_file(dir / "grindlor.log")), c.messages) << label;
        EXPECT_EQ(r.err, "") << label;
    }
}

TEST(grindlor_command_line, model_names_select_model_mode_whatever_their_case)
{
    // None of these files is written first, so nothing can be converted; what is tested is the
    // choice of mode.
    for (const char* name : { "data\\models\\crate.Q3D", "guard.qcm", "x.QCM", "dir/sub/thing.q3d" }) {
        tarn::scratch_dir dir;
        tarn::run_result r = tarn::run(tarn::program_path("grindlor"), { name }, dir.path());
        std::string log = tarn::read_file(dir / "grindlor.log");
        EXPECT_EQ(log.find("Illegal input parameters."), std::string::npos) << name;
        EXPECT_EQ(log.find("RUNNING IN PACKFILE MODE"), std::string::npos) << name;
        EXPECT_TRUE(mask_time(log).ends_with(TOTAL)) << name;
        // Both texts come from the same run and show the same time, so they are compared unmasked.
        EXPECT_EQ(r.out, BANNER + log) << name;
    }
}

TEST(grindlor_command_line, unopenable_log_still_reports_on_the_console)
{
    tarn::scratch_dir dir;
    ASSERT_EQ(mkdir((dir / "grindlor.log").c_str(), 0755), 0);  // cannot be opened as a file
    tarn::run_result r = tarn::run(tarn::program_path("grindlor"), { "out.qpp" }, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    // said once, naming the log and why
    EXPECT_EQ(r.out, BANNER + "Cannot write the log file " + (dir / "grindlor.log") + ": not a regular file\n" +
                         ILLEGAL);
}

TEST(grindlor_command_line, earlier_log_is_emptied)
{
    tarn::scratch_dir dir;
    // Longer than the usage text, so a log that was overwritten in place and not cut would still
    // end in z's.
    tarn::write_file(dir / "grindlor.log", std::string(10000, 'z'));
    tarn::run_result r = tarn::run(tarn::program_path("grindlor"), { "/h" }, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(tarn::read_file(dir / "grindlor.log"), USAGE);
}

} // namespace
