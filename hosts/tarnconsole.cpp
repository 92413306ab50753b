// tarnconsole: the engine's console without a window. Reads lines from standard
// input, runs each as if typed at the console's prompt (so it joins the history when
// it succeeds), and prints what the console wrote into its scroll-back.
//
//   tarnconsole [-nohistory]
//
// Scripts ("script name") and the history file "console_history" are found in the
// working directory.
#include "platform/win32/win32_path.h"
#include "platform/win32/win32_program.h"
#include "qsdk/console/console.h"
#include "qsdk/os/cmdline.h"
#include "qsdk/qfile/qfile.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

cmdline_option no_history("-nohistory", nullptr, false);

float gamma_value = 1.0f;
bool vsync_on = false;
bool quit_requested = false;

void echo_command()
{
    if (console_run) {
        // the rest of the line as typed
        console_get_arg(ARG_ANY, true);
        std::string text = console_arg_typed;
        if (*console_arg_rest)
            text += std::string(" ") + console_arg_rest;
        console_printf("%s\n", text.c_str());
        // consume the rest so no unused tail is reported
        while (!(console_arg_type & ARG_NONE))
            console_get_arg(ARG_ANY);
    }
    if (console_help)
        console_printf("Prints its arguments\n");
}

void gamma_command()
{
    if (console_run) {
        console_get_arg(ARG_FLOAT | ARG_NONE);
        if (console_arg_type & ARG_FLOAT)
            gamma_value = console_arg_float;
    }
    if (console_help)
        console_printf("Sets the gamma value (a number)\n");
    if (console_status)
        console_printf("gamma is %.2f\n", static_cast<double>(gamma_value));
}

void vsync_command()
{
    if (console_run) {
        console_get_arg(ARG_TRUE | ARG_FALSE | ARG_NONE);
        if (console_arg_type & ARG_TRUE)
            vsync_on = true;
        else if (console_arg_type & ARG_FALSE)
            vsync_on = false;
    }
    if (console_help)
        console_printf("Switches waiting for the vertical blank on or off\n");
    if (console_status)
        console_printf("vsync is %s\n", vsync_on ? "on" : "off");
}

void history_command()
{
    if (console_run) {
        for (int i = 0; i <= console_history_last(); i++)
            console_printf("%d: %s\n", i, console_history_entry(i));
    }
    if (console_help)
        console_printf("Lists the command history\n");
}

void quit_command()
{
    if (console_run)
        quit_requested = true;
    if (console_help)
        console_printf("Stops reading commands\n");
}

// "script <name>" as the console runs it ("<name up to its first dot>.txt" from the
// working directory), with a script that is not there named instead of passed over:
// the command then fails, so the line does not join the history; so does a script
// that cannot run (see console_run_script).
void script_command()
{
    if (!console_run) {
        console_script_command();
        return;
    }
    console_get_arg(ARG_STRING | ARG_NONE, true);
    std::string name = console_arg_text;
    if (name.empty()) {
        console_help = true;
        console_printf("Usage: script <scriptfilename>\n");
        return;
    }
    std::string file = name.substr(0, name.find('.')) + ".txt";
    win32_file_status status;
    if (win32_stat(file.c_str(), &status) != 0) {
        console_printf("Error: no script file %s\n", file.c_str());
        console_fail_command();
    }
    if (!status.is_file) {
        console_printf("Error: the script file %s is not a regular file\n", file.c_str());
        console_fail_command();
    }
    if (console_run_script(name.c_str()) == CONSOLE_SCRIPT_NOT_RUN)
        console_fail_command();
}

console_command commands[] = {
    { "echo", "Prints its arguments", echo_command },
    { "gamma", "Sets the gamma value", gamma_command },
    { "vsync", "Switches vsync on or off", vsync_command },
    { "history", "Lists the command history", history_command },
    { "quit", "Stops reading commands", quit_command },
    { "script", "Runs a script file", script_command },
    { "cmdlist", "Writes the command list to console_commands.txt", console_write_command_list },
    { "sysinfo", "Shows system info", os_system_info_command },
};

// Prints the ring lines written since the last call (at most the whole ring).
void print_new_lines(long long* printed, long long* written, int before, int after)
{
    *written += (after - before + CONSOLE_NUM_LINES) % CONSOLE_NUM_LINES;
    if (*written - *printed > CONSOLE_NUM_LINES)
        *printed = *written - CONSOLE_NUM_LINES;
    for (; *printed < *written; ++*printed) {
        int index = static_cast<int>(*printed % CONSOLE_NUM_LINES);
        std::printf("%s\n", console_line_text(index));
    }
    std::fflush(stdout);
}

// What read_line found.
enum class line_kind { line, too_long, end };

// One line of standard input without its line end. A line is kept up to the longest
// the console takes (and the carriage returns that may end it); one that passes it is
// answered as too long at once, and the rest of it is left for skip_line, so an input
// without line ends never grows the program.
line_kind read_line(std::string* line)
{
    line->clear();
    int c;
    bool any = false;
    while ((c = std::getchar()) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (line->size() < static_cast<size_t>(CONSOLE_INPUT_LENGTH))
            line->push_back(static_cast<char>(c));
        else if (c != '\r')  // carriage returns past the limit can only end the line
            return line_kind::too_long;
    }
    while (!line->empty() && line->back() == '\r')
        line->pop_back();
    return any ? line_kind::line : line_kind::end;
}

// Reads and drops the rest of a line; false at the end of the input.
bool skip_line()
{
    int c;
    while ((c = std::getchar()) != EOF)
        if (c == '\n')
            return true;
    return false;
}

// Runs one line unless it is refused whole: holding a NUL byte (which would cut it
// short).
void run_line(const std::string& line)
{
    if (line.find('\0') != std::string::npos) {
        console_printf("Error: a line holding a NUL byte is not run\n");
    } else {
        console_set_input(line.c_str());
        console_enter();
    }
}

} // namespace

int main(int argc, char** argv)
{
    win32_program_start("tarnconsole");
    // an option this host does not know is named in one line, not the fatal box
    for (int i = 1; i < argc; i++)
        if (strcasecmp(argv[i], "-nohistory") != 0) {
            std::fprintf(stderr, "tarnconsole: unknown option %s (usage: tarnconsole [-nohistory])\n", argv[i]);
            return 2;
        }
    cmdline_parse_program_args(true);
    char cwd[FILE_PATH_SIZE];
    if (!file_get_cwd(cwd, sizeof(cwd) - 1)) {
        std::fprintf(stderr, "tarnconsole: the working directory's name is too long\n");
        return 1;
    }
    std::strcat(cwd, "\\");
    file_init(cwd, false);
    file_add_path("", ".txt", 0);
    console_init(!no_history.found());

    // what the start-up said (an unreadable history, say) is printed first
    long long printed = 0, written = 0;
    print_new_lines(&printed, &written, 0, console_write_index());
    std::string line;
    long long number = 0;  // the input line's number, from 1
    while (!quit_requested) {
        line_kind kind = read_line(&line);
        if (kind == line_kind::end)
            break;
        number++;
        int before = console_write_index();
        if (kind == line_kind::too_long)
            console_printf("Error: line %lld is longer than the %d characters the console takes\n", number,
                           CONSOLE_INPUT_LENGTH);
        else
            run_line(line);
        print_new_lines(&printed, &written, before, console_write_index());
        if (kind == line_kind::too_long && !skip_line())
            break;
    }
    return 0;
}
