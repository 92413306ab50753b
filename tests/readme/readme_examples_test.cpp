// The README's examples as a reader runs them: every command line of its code blocks
// (indented or fenced), run as written from the root of a scratch copy that stands as
// a fresh clone after its setup would (the test build's programs in build/bin, and
// build/sample made by the main job's sample script), each block as one shell script
// in the order it is shown. A command that a test cannot run is listed below with the
// reason; a usage form (a placeholder such as <file> or an optional part in square
// brackets) is no command.
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// README command lines that no test runs: each names the start of the command.
struct skipped_command {
    const char* start;
    const char* reason;
} const skipped_commands[] = {
    { "bash scripts/run.sh",
      "the setup itself (installs packages, builds in Release): this test starts where it leaves a clone" },
    { "bash scripts/test.sh", "builds and runs the whole suite, this test among it" },
    { "bash scripts/setup.sh", "installs Debian packages with apt-get" },
    { "cmake -S . -B build-bench", "the benchmark build: minutes" },
    { "ninja -C build-bench", "the benchmark build: minutes" },
    { "build-bench/bin/", "a benchmark: seconds to minutes, never run by the tests" },
    { "bash bench/", "a benchmark: seconds to minutes, never run by the tests" },
};

// A placeholder (<file>, <1555|4444|565>) or an optional part ([answers], [--once]):
// a usage form of a command, not a command. A redirection (< file) or a shell test
// ([ -f file ]) has a blank after its bracket.
bool usage_form(const std::string& command)
{
    static const std::regex placeholder(R"(<[^<>\s][^<>]*>|\[[^\]\s][^\]]*\])");
    return std::regex_search(command, placeholder);
}

struct command_block {
    std::string heading;  // the section it stands in
    int line = 0;         // its first line in the README
    std::vector<std::string> commands;  // lines joined where one ends in a backslash
};

std::string trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t");
    size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Every code block of the README: fenced ones (```) and indented ones (four spaces
// or more after a blank line, outside a fence).
std::vector<command_block> code_blocks(const std::string& text)
{
    std::vector<command_block> blocks;
    std::istringstream in(text);
    std::string line, heading;
    bool fenced = false, indented = false, previous_blank = true;
    command_block block;
    std::string pending;  // a command continued on the next line
    int number = 0;
    auto add = [&](const std::string& code) {
        if (block.commands.empty() && pending.empty())
            block.line = number;
        std::string joined = pending.empty() ? code : pending + "\n" + code;
        if (!code.empty() && code.back() == '\\') {
            pending = joined;
            return;
        }
        pending.clear();
        block.commands.push_back(joined);
    };
    auto close = [&] {
        if (!pending.empty())
            block.commands.push_back(pending);
        pending.clear();
        if (!block.commands.empty())
            blocks.push_back(block);
        block = command_block();
        block.heading = heading;
    };
    while (std::getline(in, line)) {
        number++;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (trim(line).starts_with("```")) {
            if (fenced)
                close();
            else
                block.heading = heading;
            fenced = !fenced;
            continue;
        }
        if (fenced) {
            add(line);
            continue;
        }
        bool blank = trim(line).empty();
        bool code = !blank && (line.starts_with("    ") || line.starts_with("\t"));
        if (indented && !blank && !code) {
            close();
            indented = false;
        }
        if (code && (indented || previous_blank)) {
            if (!indented)
                block.heading = heading;
            indented = true;
            add(line.substr(line.starts_with("\t") ? 1 : 4));
        }
        if (!indented && line.starts_with("#"))
            heading = trim(line);
        previous_blank = blank;
    }
    close();
    return blocks;
}

class readme_examples : public ::testing::Test {};

// What the reader takes for commands: indented blocks after a blank line, fenced
// blocks, lines joined at a trailing backslash; list text, indented prose inside a
// paragraph and headings inside fences are none; usage forms are told apart.
TEST_F(readme_examples, blocks_are_found_as_a_reader_sees_them)
{
    std::string text = "# Tool\n"
                       "Some text\n"
                       "    not code: inside a paragraph\n"
                       "\n"
                       "    build/bin/tool <file> [--flag]\n"
                       "    build/bin/tool a.txt \\\n"
                       "        --flag\n"
                       "\n"
                       "    printf 'x\\n' | build/bin/tool\n"
                       "## Next\n"
                       "- a list item\n"
                       "  wrapped\n"
                       "\n"
                       "```sh\n"
                       "# a comment\n"
                       "cd build/sample\n"
                       "```\n";
    std::vector<command_block> blocks = code_blocks(text);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].heading, "# Tool");
    EXPECT_EQ(blocks[0].line, 5);
    EXPECT_EQ(blocks[0].commands,
              (std::vector<std::string>{ "build/bin/tool <file> [--flag]", "build/bin/tool a.txt \\\n    --flag",
                                         "printf 'x\\n' | build/bin/tool" }));
    EXPECT_EQ(blocks[1].heading, "## Next");
    EXPECT_EQ(blocks[1].commands, (std::vector<std::string>{ "# a comment", "cd build/sample" }));

    struct case_ {
        const char* command;
        bool usage;
    } cases[] = {
        { "build/bin/tool <file> [--flag]", true },  { "build/bin/netpeer --listen PORT [--once]", true },
        { "build/bin/tarnconsole [-nohistory] < commands.txt", true },
        { "build/bin/tarnconsole < commands.txt", false }, { "[ -f a ] && build/bin/tool a", false },
        { "printf 'rooms 3\\n' | build/bin/tarnlevel", false },
    };
    for (const case_& c : cases)
        EXPECT_EQ(usage_form(c.command), c.usage) << c.command;
}

TEST_F(readme_examples, every_command_runs_as_written)
{
    const char* source = TARN_README_SOURCE_DIR;
    std::string bash = tarn::find_tool("bash");
    ASSERT_FALSE(bash.empty());

    // The clone: the source tree's files and folders (linked), the test build's
    // programs as build/bin, and the main job's samples in build/sample.
    tarn::scratch_dir root;
    for (const auto& entry : std::filesystem::directory_iterator(source)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("build") || name == ".git")
            continue;
        std::filesystem::create_directory_symlink(entry.path(), root / name);
    }
    std::filesystem::create_directory(root / "build");
    std::filesystem::create_directory_symlink(std::filesystem::path(tarn::program_path("grindlor")).parent_path(),
                                              root / "build/bin");
    auto samples = tarn::run(bash, { "scripts/samples.sh", "build/bin", "build/bin", "build/sample" }, root.path());
    ASSERT_EQ(samples.exit_code, 0) << samples.out << samples.err;

    std::vector<command_block> blocks = code_blocks(tarn::read_file(std::string(source) + "/README.md"));
    int ran = 0;
    for (const command_block& block : blocks) {
        std::string script = "exec < /dev/null\nset -e\n"
                             "trap 'echo \"README command failed (exit $?): $BASH_COMMAND\" >&2' ERR\n";
        int runnable = 0;
        for (const std::string& command : block.commands) {
            std::string text = trim(command);
            if (text.empty() || text.starts_with("#"))
                continue;
            const skipped_command* skip = nullptr;
            for (const skipped_command& s : skipped_commands)
                if (text.starts_with(s.start))
                    skip = &s;
            if (skip) {
                std::printf("skipped: %s\n  (%s)\n", text.c_str(), skip->reason);
                continue;
            }
            if (usage_form(text)) {
                std::printf("usage form: %s\n", text.c_str());
                continue;
            }
            script += command + "\n";
            runnable++;
        }
        if (runnable == 0)
            continue;
        std::string file = root / ("block" + std::to_string(block.line) + ".sh");
        tarn::write_file(file, script);
        auto run = tarn::run(bash, { file }, root.path());
        EXPECT_EQ(run.exit_code, 0) << "README line " << block.line << " (" << block.heading << "):\n"
                                    << script << "--- out:\n" << run.out << "--- err:\n" << run.err;
        ran += runnable;
    }
    EXPECT_GT(ran, 0) << "no README command found";
}

} // namespace
