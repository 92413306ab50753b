// Command-line options: tokenizing, matching, the unknown-option check and reset.
#include "qsdk/os/cmdline.h"

#include "platform/win32/win32_cmdline.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// File-scope options are found by the parser through their own registration, with no list passed
// to it. The last constructor argument says whether the option takes the following word as its
// argument. They outlive each test and keep what the last parse stored, so the tests that parse
// finish with cmdline_reset.
cmdline_option voodoo("-voodoo", nullptr, false);
cmdline_option level("-level", nullptr, true);
cmdline_option scale("-scale", nullptr, true);

// Reads indexes upward until the first null and puts a bar between entries, so one argument
// holding blanks can be told from two: x, "a b c" and y give x|"a b c"|y.
std::string free_args()
{
    std::string all;
    for (int i = 0; cmdline_get_free_arg(i); i++)
        all += std::string(i ? "|" : "") + cmdline_get_free_arg(i);
    return all;
}

TEST(cmdline, options_and_free_arguments)
{
    struct case_ {
        const char* line;
        bool voodoo;
        const char* level;  // null: none
        const char* free;
    } cases[] = {
        { "prog -voodoo extra", true, nullptr, "extra" },
        { "prog -VOODOO", true, nullptr, "" },
        { "prog -level 3 a", false, "3", "a" },
        { "prog -level -voodoo", true, nullptr, "" },           // an option is no argument
        { "prog -level 1 -level 2", false, "2", "" },          // the second replaces the first
        { "prog -level", false, nullptr, "" },
        { "prog \"a b\"", false, nullptr, "\"a b\"" },        // quotes stay in the text
        { "prog  \t x\t\"a   b c\" y", false, nullptr, "x|\"a b c\"|y" },  // joined with single blanks
        { "prog \"ab\" \"c", false, nullptr, "\"ab\"|\"c" },  // two quotes in one word open nothing
        { "prog \"open to the end", false, nullptr, "\"open to the end" },
        { "prog -level \"two words\"", false, "\"two words\"", "" },
        { "", false, nullptr, "" },
    };
    for (const case_& c : cases) {
        // Without this reset, a level found by one row could still be reported for the next row
        // that has none.
        cmdline_reset();
        cmdline_parse(c.line, false, true);
        EXPECT_EQ(voodoo.found(), c.voodoo) << c.line;
        EXPECT_STREQ(level.get_string(), c.level) << c.line;
        EXPECT_EQ(free_args(), c.free) << c.line;
    }
    cmdline_reset();
}

TEST(cmdline, missing_argument_forms_its_diagnostic)
{
    // Reparse takes text without a program name. The option counts as found even though its
    // argument is refused, so found() alone does not promise a non-null string.
    cmdline_reparse("-level -x", false);
    EXPECT_TRUE(level.found());
    EXPECT_EQ(level.get_string(), nullptr);
    EXPECT_STREQ(cmdline_last_diagnostic(),
                 "Command line parameter -level requires argument, but next argument appears to be option (-x)\n");
    // -x was not taken, so the check looks at it like any other argument
    std::string text = tarn::expect_fatal([] { cmdline_check_unknown(); });
    EXPECT_NE(text.find("Unrecognized command line parameter -x"), std::string::npos) << text;
    cmdline_reset();
}

TEST(cmdline, unknown_option_is_fatal_only_when_asked)
{
    std::string text = tarn::expect_fatal([] { cmdline_parse("prog -W", true, true); });
    EXPECT_NE(text.find("Unrecognized command line parameter -W"), std::string::npos) << text;
    // With the check off, the same unknown word simply stays as a free argument.
    cmdline_reparse("-W", false);
    EXPECT_STREQ(cmdline_get_free_arg(0), "-W");
    cmdline_reset();
}

TEST(cmdline, numbers_limits_and_reset)
{
    // 99999999999 does not fit an int, so get_int gives the largest int rather than a wrapped
    // value. The text 2.5 reads as 2 through get_int, which drops the fraction.
    cmdline_reparse("-scale 2.5 -level 99999999999", false);
    EXPECT_FLOAT_EQ(scale.get_float(), 2.5f);
    EXPECT_EQ(scale.get_int(), 2);
    EXPECT_EQ(level.get_int(), 2147483647);

    // Sixty words, a0 to a59, exceed the limit. The surplus is dropped without an error, and the
    // words kept hold their positions, so index 49 is a49.
    std::string many;
    for (int i = 0; i < 60; i++)
        many += " a" + std::to_string(i);
    cmdline_reparse(many.c_str(), false);
    EXPECT_EQ(cmdline_num_args(), CMDLINE_MAX_ARGS);
    EXPECT_STREQ(cmdline_get_arg(49), "a49");

    std::string longword(700, 'w');
    // An overlong argument is cut to the length limit, not refused.
    cmdline_reparse(("-level " + longword).c_str(), false);
    EXPECT_EQ(std::string(level.get_string()), std::string(CMDLINE_MAX_ARG_LENGTH, 'w'));

    // reset frees each argument once; freeing again and resetting again are harmless
    level.free_argument();
    cmdline_reset();
    cmdline_reset();
    EXPECT_FALSE(level.found());
    EXPECT_EQ(level.get_string(), nullptr);
    EXPECT_EQ(cmdline_num_args(), 0);
    // An option without an argument reads as zero, so callers need found() to tell that from a
    // given 0.
    EXPECT_EQ(level.get_int(), 0);
    EXPECT_EQ(level.get_float(), 0.0f);
}

TEST(cmdline, options_unlink_when_destroyed)
{
    {
        // The constructor links the option and the destructor at the closing brace unlinks it.
        // Otherwise the lookup would still reach a dead stack object. The upper-case query shows
        // that names match regardless of case.
        cmdline_option local("-local", nullptr, false);
        EXPECT_EQ(cmdline_find_option("-LOCAL"), &local);
    }
    EXPECT_EQ(cmdline_find_option("-local"), nullptr);
    // Removing one option must leave the others reachable.
    EXPECT_NE(cmdline_find_option("-voodoo"), nullptr);
}

TEST(cmdline, program_arguments_come_from_the_command_line)
{
    // Replaces the process command line for this test; the null call below ends the replacement.
    win32_set_command_line("tarnview.exe -voodoo \"my level\"");
    cmdline_parse_program_args(true);
    EXPECT_TRUE(voodoo.found());
    EXPECT_STREQ(cmdline_get_free_arg(0), "\"my level\"");
    win32_set_command_line(nullptr);
    cmdline_reset();
}

} // namespace
