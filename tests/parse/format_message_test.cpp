// The engine's formatter: plain conversions against snprintf, the engine's own
// conversions, and the bound of the shared text.
#include "qsdk/parse/format_message.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Compares the text from format_message with text made by snprintf or written out in full. A
// conversion that finds no suitable argument prints nothing instead of misreading one. Results are
// bounded by MESSAGE_TEXT_SIZE, which counts the terminator, and message_text gives back what the
// last call with a real format left.
TEST(format_message, plain_conversions_match_snprintf)
{
    char expected[600];
    struct case_ {
        const char* ours;
        const char* theirs;
        int i;
        double d;
    } cases[] = {
        { "n=%d", "n=%d", 0, 0 },
        { "n=%i!", "n=%d!", -2147483647 - 1, 0 },
        { "%d", "%d", 2147483647, 0 },
        { "%x", "%x", -1, 0 },
        { "%x", "%x", 0xbeef, 0 },
        { "%f", "%.3f", 0, 2.0005 },
        { "%f", "%.3f", 0, -0.0004 },
        { "%f", "%.3f", 0, 1e300 },
        { "%f", "%.3f", 0, 123456.789123 },
        { "%f", "%.3f", 0, 0.1 + 0.2 },
    };
    for (const case_& c : cases) {
        // The kind of a row comes from its snprintf format, because passing snprintf the wrong
        // type is undefined. An int row must therefore have no letter f, not even in its plain
        // text.
        bool is_float = std::string(c.theirs).find('f') != std::string::npos;
        if (is_float) {
            std::snprintf(expected, sizeof(expected), c.theirs, c.d);
            std::string got = format_message(c.ours, c.d);
            // 1e300 takes 301 digits, a point and 3 decimals, 305 characters, which fits in
            // expected; the comparison is then cut to what the shared text can hold.
            EXPECT_EQ(got, std::string(expected).substr(0, MESSAGE_TEXT_SIZE - 1)) << c.ours << " " << c.d;
        } else {
            std::snprintf(expected, sizeof(expected), c.theirs, c.i);
            EXPECT_STREQ(format_message(c.ours, c.i), expected) << c.ours << " " << c.i;
        }
    }
    std::snprintf(expected, sizeof(expected), "%c%s|%d", 'Q', "text", 7);
    EXPECT_STREQ(format_message("%c%s|%d", 'Q', "text", 7), expected);
    // A float passed to snprintf is widened to double, so the expected text is made from that same
    // widened value.
    std::snprintf(expected, sizeof(expected), "%.3f", static_cast<double>(1.1f));
    EXPECT_STREQ(format_message("%f", 1.1f), expected);
}

TEST(format_message, engine_conversions)
{
    dyn_string name("rock.tga");
    const char* missing = nullptr;
    matrix m(vector(1, 0, 0), vector(0, 2, 0), vector(0, 0, -3));
    EXPECT_STREQ(format_message("%d%%", 50), "50%");
    EXPECT_STREQ(format_message("%s", missing), "(null)");
    EXPECT_STREQ(format_message("%q"), "");
    EXPECT_STREQ(format_message("a%qb", 5), "ab");
    // an unknown conversion takes no argument: the next known one gets it
    EXPECT_STREQ(format_message("%q%d", 7), "7");
    EXPECT_STREQ(format_message("%z%s|%d", "rock", 3), "rock|3");
    EXPECT_STREQ(format_message("%v", vector(1, 2, 3)), "< 1.00000, 2.00000, 3.00000 >");
    EXPECT_STREQ(format_message("%k", 2048), "2.00 KB");
    EXPECT_STREQ(format_message("%k", 998), "998 bytes");
    EXPECT_STREQ(format_message("%t!", name), "rock.tga!");
    EXPECT_STREQ(format_message("%m", m),
                 "\n| 1.00000 0.00000 0.00000 |\n| 0.00000 2.00000 0.00000 |\n| 0.00000 0.00000 -3.00000 |\n");
    EXPECT_STREQ(format_message("end%"), "end");
    EXPECT_STREQ(format_message("%d and %d", 1), "1 and ");  // no argument left
    EXPECT_STREQ(format_message("%d|%v|%s", name, 4, 5), "||");  // kinds that do not suit
}

TEST(format_message, null_format_leaves_the_shared_text)
{
    format_message("kept");
    EXPECT_STREQ(format_message(nullptr, 1), "");
    // The null format returned an empty text without writing to the shared one, so the earlier
    // message is still there.
    EXPECT_STREQ(message_text(), "kept");
}

TEST(format_message, long_messages_are_cut_to_the_shared_text)
{
    // one matrix of huge values needs about 140 characters per row
    matrix m(vector(1e38f, -1e38f, 1e38f), vector(1e38f, 1e38f, 1e38f), vector(-1e38f, 1e38f, 1e38f));
    std::string got = format_message("%m%m", m, m);
    EXPECT_EQ(got.size(), static_cast<size_t>(MESSAGE_TEXT_SIZE - 1));
    // Searching backwards from position 0 tests only the beginning. 1e38f is printed as the exact
    // value of the nearest float, which has 38 digits before the point.
    EXPECT_EQ(got.rfind("\n| 99999996802856924650656260769173209088.00000", 0), 0u);
    std::string big(2000, 'x');
    EXPECT_EQ(std::string(format_message("%s%s", big.c_str(), "tail")).size(), static_cast<size_t>(MESSAGE_TEXT_SIZE - 1));

    char small[8];
    format_arg args[] = { format_arg(123456789) };
    // The result counts the characters stored, not the 9 that were wanted: a size of 8 holds 7
    // digits and the terminator.
    EXPECT_EQ(format_message_into(small, sizeof(small), "%d", args, 1), 7);
    EXPECT_STREQ(small, "1234567");
}

} // namespace
