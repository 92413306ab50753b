// The engine's indented log.
#include "qsdk/console/console.h"

#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

namespace {

// Checks the log by writing it inside a scratch folder, closing it and comparing the file's bytes.
// The log functions share state that outlives a test: the enabled flag survives log_close, so the
// first check here needs a process where no log was opened yet.
TEST(engine_log, lines_end_in_column_65_and_indent_by_three)
{
    tarn::scratch_dir dir;
    dir.enter();
    EXPECT_FALSE(log_is_enabled());
    log_printf("Before:", "%d", 1);  // no log open: nothing
    ASSERT_NE(log_open("Engine.Log"), nullptr);
    EXPECT_TRUE(log_is_enabled());

    log_indent();
    log_printf("Thirteen char", "%s", "42");
    log_unindent();
    log_unindent();  // never below 0
    log_printf("Faces:", "%d", 1500);
    std::string long_message(80, 'x');
    log_printf("Long:", "%s", long_message.c_str());
    log_printf(nullptr, "%s", "");
    EXPECT_EQ(log_close(), 0);
    EXPECT_EQ(log_close(), 0);
    EXPECT_TRUE(log_is_enabled());  // stays set

    // Padding is 65 minus label and message: 16 + 47 + 2 with the indent, 6 + 55 + 4 without.
    // "Long:" plus 80 characters already passes 65, so it gets none.
    std::string expected = "   Thirteen char" + std::string(47, ' ') + "42\n" +
                           "Faces:" + std::string(55, ' ') + "1500\n" +
                           "Long:" + long_message + "\n" + std::string(65, ' ') + "\n";
    EXPECT_EQ(tarn::read_file(dir / "Engine.Log"), expected);
}

TEST(engine_log, overlong_label_and_message_are_cut)
{
    tarn::scratch_dir dir;
    dir.enter();
    ASSERT_NE(log_open("big.log"), nullptr);
    for (int i = 0; i < 700; i++)
        log_indent();  // 2100 blanks of indentation would not fit either
    std::string huge(5000, 'y');
    log_printf(huge.c_str(), "%s", huge.c_str());
    log_close();
    std::string text = tarn::read_file(dir / "big.log");
    // Label and message are each cut to 1999 characters, and the line feed still follows.
    EXPECT_EQ(text.size(), 1999u + 1999u + 1u);
}

TEST(engine_log, failed_open_enables_but_writes_nothing)
{
    tarn::scratch_dir dir;
    dir.enter();
    EXPECT_EQ(log_open("missing\\dir\\x.log"), nullptr);
    EXPECT_TRUE(log_is_enabled());
    log_printf("a", "b");  // must not crash
    // With no file open, closing still returns 0.
    EXPECT_EQ(log_close(), 0);
}

} // namespace
