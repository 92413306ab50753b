// The command line stand-in: the process's own arguments, re-quoted.
#include "platform/win32/win32_cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

TEST(win32_cmdline, process_arguments_are_requoted)
{
    std::string line = GetCommandLineA();
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    std::string name = self;
    name = name.substr(name.find_last_of('/') + 1);
    // the first word names this program
    EXPECT_NE(line.substr(0, line.find(' ')).find(name), std::string::npos) << line;

    win32_set_command_line("x \"a b\"");
    EXPECT_STREQ(GetCommandLineA(), "x \"a b\"");
    win32_set_command_line(nullptr);
    EXPECT_EQ(GetCommandLineA(), line);
}

} // namespace
