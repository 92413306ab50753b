// The command line, rebuilt from the process's arguments.
#include "platform/win32/win32_cmdline.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Builds the command line from /proc/self/cmdline on first request and keeps it, unless a test has
// set its own text; one lock guards the text and its flag.
std::mutex command_line_lock;
std::string command_line;
bool command_line_set = false;  // by a test, or once read from the process

std::string quote(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t") == std::string::npos)
        return argument;
    return "\"" + argument + "\"";
}

// The process's own arguments, NUL-separated in /proc/self/cmdline.
std::string read_process_command_line()
{
    std::string text;
    FILE* fp = std::fopen("/proc/self/cmdline", "rb");
    if (!fp)
        return text;
    std::string argument;
    bool first = true;
    for (int c; (c = std::fgetc(fp)) != EOF;) {
        if (c != 0) {
            argument += static_cast<char>(c);
            continue;
        }
        if (!first)
            text += ' ';
        // A NUL ends each argument, so an empty one also gets here, as a pair of quotes: a, NUL, b
        // c, NUL gives a "b c".
        text += quote(argument);
        argument.clear();
        first = false;
    }
    std::fclose(fp);
    return text;
}

} // namespace

const char* GetCommandLineA()
{
    std::lock_guard<std::mutex> guard(command_line_lock);
    if (!command_line_set) {
        command_line = read_process_command_line();
        // Set even if the read gave nothing, so a failed open is not retried.
        command_line_set = true;
    }
    return command_line.c_str();
}

void win32_set_command_line(const char* text)
{
    std::lock_guard<std::mutex> guard(command_line_lock);
    // Null clears the flag, which makes the next GetCommandLineA read the process again.
    command_line_set = text != nullptr;
    command_line = text ? text : "";
}
