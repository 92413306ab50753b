// The developer console: scroll-back, input line and history, commands, arguments,
// scripts and the window view.
#include "qsdk/console/console.h"

#include "platform/win32/win32.h"
#include "platform/win32/win32_path.h"
#include "platform/win32/win32_window.h"
#include "qsdk/os/cpu_info.h"
#include "qsdk/os/key.h"
#include "qsdk/os/os_window.h"
#include "qsdk/os/timestamp.h"
#include "qsdk/parse/parse.h"
#include "qsdk/parse/text.h"
#include "qsdk/qfile/qfile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Keeps a ring of output lines and one input line, turns typed or scripted lines into command
// calls, and draws the result in a window. Command records enter a sorted table when constructed.
// console_execute splits a line into tokens, sets the run, help and status flags and calls the
// handler, which pulls its arguments through console_get_arg into shared globals and answers
// through console_printf. A bad argument leaves the handler by an exception that becomes a result
// of -1. console_init has to come first, as it fills the tokenizer's character table;
// console_do_frame calls it when needed, then handles keys and draws.
bool console_run = false;
// Set for "help name" or "man name", where console_run and console_status are false; the handler
// should then explain itself and change nothing.
bool console_help = false;
// True for "? name", and also in a normal run together with console_run. A handler that should act
// has to test console_run, not this flag.
bool console_status = false;
// ARG_ bits of the last argument read. Several can be set at once: "1" is a string, a float, an
// int and true.
int console_arg_type = 0;
int console_arg_int = 0;
float console_arg_float = 0.0f;
char console_arg_text[CONSOLE_TOKEN_LENGTH + 1];
// The last token before lower-casing and with its quotes still on; console_arg_text holds the
// unquoted form.
char console_arg_typed[CONSOLE_TOKEN_LENGTH + 1];
// Points into the line of the running console_execute, just past the last token and its blanks. It
// is valid only until that call returns.
const char* console_arg_rest = "";

namespace {

// Thrown by console_get_arg when an argument does not fit; console_execute catches
// it, so the rest of the handler does not run.
struct console_arg_error {};

constexpr color CONSOLE_TEXT = CONSOLE_TEXT_COLOR;
constexpr int CURSOR_BLINK_MS = 300;
constexpr int PAGE_LINES = 16;
// The first page up leaves the live view and goes back this many lines; the following ones go back
// PAGE_LINES.
constexpr int PAGE_FIRST = 18;

// Character classes of the tokenizer.
constexpr int CLASS_WORD = 0;
constexpr int CLASS_QUOTE = 1;
constexpr int CLASS_OTHER = 2;
constexpr int CLASS_END = 3;
// Digits, '.', '-' and '+'. They may mix with word characters inside a token, so "a1" and "0x1F"
// each stay in one piece.
constexpr int CLASS_NUMBER = 4;

// The command table, sorted by name without regard to case. Constant-initialised,
// so static command records in any source can register during start-up.
console_command* commands[CONSOLE_MAX_COMMANDS];
int num_commands = 0;

// One line of the scroll-back, without its new line and cut to CONSOLE_LINE_LENGTH characters.
struct console_line {
    char text[CONSOLE_LINE_LENGTH + 1];
    color c;
};

console_line ring[CONSOLE_NUM_LINES];
// The slot the next line goes to, so the newest line is the one before it and, once the ring has
// filled, the oldest is the one at it.
int write_index = 0;
// -1 follows the newest output. Otherwise it is a ring index that plays the part of write_index
// for drawing: the bottom line shown is the one before it.
int scroll_position = -1;
char input[CONSOLE_INPUT_LENGTH + 1];
char prompt[CONSOLE_PROMPT_LENGTH + 1];
char history[CONSOLE_HISTORY_SIZE][CONSOLE_HISTORY_LENGTH];
// Index of the newest entry, not a count: -1 means an empty history.
int history_last = -1;
// The entry last recalled with the up and down keys. 0 is also the resting value, from which up
// wraps to the newest entry.
int history_cursor = 0;

// Filled by set_classes. While it is still zero each byte counts as CLASS_WORD, the ending NUL
// included, so no token may be read before that.
unsigned char char_class[256];

// The tokenizer's state: one per console_execute, so a script run from a command
// (a console_execute inside a console_execute) leaves its caller's line alone.
struct tokenizer {
    char line[CONSOLE_MAX_LINE + 1];
    int position = 0;
};
// The tokenizer of the innermost running console_execute, or null when none runs. It points at a
// local of that call.
tokenizer* current = nullptr;

bool started = false;
bool saving_history = false;
// A history file that is there but did not load whole is left as it is: this run's
// history is not saved over it.
bool history_file_kept = false;
bool visible = false;
bool animating = false;
// Runs from -11, fully hidden, to CONSOLE_PANEL_HEIGHT. The bottom edge is 11 more, so a hidden
// panel has its bottom at 0.
int panel_height = -11;
bool cursor_on = true;
timestamp_realtime cursor_timer;
// Counts requests since the last drawing. It is atomic so that the drawing can read and clear it
// in one step without losing a request made in between.
std::atomic<int> redraw_count{ 0 };
// How many scripts are running inside one another; it limits a script that runs itself.
int script_depth = 0;
void (*panel_drawer)() = nullptr;

int class_of(char c)
{
    return char_class[static_cast<unsigned char>(c)];
}

// Everything starts as CLASS_OTHER and the later loops overwrite their own characters, so the
// order matters.
void set_classes()
{
    for (int i = 0; i < 256; i++)
        char_class[i] = CLASS_OTHER;
    for (int c = 'a'; c <= 'z'; c++)
        char_class[c] = char_class[c - 'a' + 'A'] = CLASS_WORD;
    for (char c : { '_', ':', '\\', '%' })
        char_class[static_cast<unsigned char>(c)] = CLASS_WORD;
    for (int c = '0'; c <= '9'; c++)
        char_class[c] = CLASS_NUMBER;
    for (char c : { '.', '-', '+' })
        char_class[static_cast<unsigned char>(c)] = CLASS_NUMBER;
    char_class[static_cast<unsigned char>('"')] = CLASS_QUOTE;
    // The terminator needs its own class: it is what stops the word loop in read_token at the end
    // of the line.
    char_class[0] = CLASS_END;
}

// Reads one token at the cursor into `out` (at most CONSOLE_TOKEN_LENGTH characters,
// always terminated). Answers the class of its first character.
int read_token(char* out, bool keep_case)
{
    // Reads from the innermost line and moves its position, so successive calls walk through it.
    // For instance, "set 1,2" gives "set", "1", "," and "2".
    tokenizer& t = *current;
    const char* s = t.line;
    while (s[t.position] == ' ' || s[t.position] == '\t')
        t.position++;
    int n = 0;
    int kind = class_of(s[t.position]);
    // Moves past the character even when `out` is full, so an overlong token is cut but consumed
    // whole and its rest does not turn up as the next token. A '%' is stored as '_', inside quotes
    // too.
    auto take = [&]() {
        char c = s[t.position++];
        if (c == '%')
            c = '_';
        if (n < CONSOLE_TOKEN_LENGTH)
            out[n++] = c;
    };
    if (kind == CLASS_WORD || kind == CLASS_NUMBER) {
        while (class_of(s[t.position]) == CLASS_WORD || class_of(s[t.position]) == CLASS_NUMBER)
            take();
    } else if (kind == CLASS_QUOTE) {
        // The quotes stay in the token; console_get_arg strips them. A missing closing quote makes
        // the token run to the end of the line.
        take();
        while (s[t.position] && s[t.position] != '"')
            take();
        if (s[t.position] == '"')
            take();
    } else if (kind != CLASS_END) {
        // Any other character is a token by itself, such as "?" or ",". At the end of the line
        // nothing is taken, so reading again gives CLASS_END again.
        take();
    }
    out[n] = 0;
    if (!keep_case)
        for (int i = 0; i < n; i++)
            if (out[i] >= 'A' && out[i] <= 'Z')
                out[i] = static_cast<char>(out[i] - 'A' + 'a');
    return kind;
}

// Tests the characters, not the grammar: "-", "+" and "1-2" pass as well. Empty text does not.
bool is_number_text(const char* text)
{
    if (!*text)
        return false;
    for (const char* p = text; *p; p++)
        if (class_of(*p) != CLASS_NUMBER)
            return false;
    return true;
}

// Brings an out-of-range value to the nearest int limit instead of letting the cast change it.
// Where long is as wide as int, it changes nothing.
int clamp_long(long v)
{
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// Answers the record whatever the case of `name`, or null. The result is the registered object
// itself, not a copy.
console_command* find_command(const char* name)
{
    for (int i = 0; i < num_commands; i++)
        if (strcasecmp(commands[i]->name, name) == 0)
            return commands[i];
    return nullptr;
}

// Copies what fits and always terminates. Null gives an empty string. `size` counts the terminator
// and must be at least 1, as size - 1 would wrap at 0.
void copy_cut(char* out, size_t size, const char* text)
{
    size_t n = text ? strnlen(text, size - 1) : 0;
    if (n)
        std::memcpy(out, text, n);
    out[n] = 0;
}

// The shown prompt is a copy made from `input`, so this has to follow each change of `input`
// before the prompt is drawn or echoed.
void rebuild_prompt()
{
    std::snprintf(prompt, sizeof(prompt), "] %s", input);
}

// When the table is full the oldest entry drops out and the others move down one, so index 0 stays
// the oldest and history_last the newest.
void add_history(const char* line)
{
    if (history_last < CONSOLE_HISTORY_SIZE - 1) {
        history_last++;
    } else {
        for (int i = 0; i < CONSOLE_HISTORY_SIZE - 1; i++)
            std::memcpy(history[i], history[i + 1], CONSOLE_HISTORY_LENGTH);
    }
    copy_cut(history[history_last], CONSOLE_HISTORY_LENGTH, line);
}

void append_input(char c)
{
    size_t n = std::strlen(input);
    if (n < CONSOLE_INPUT_LENGTH) {
        input[n] = c;
        input[n + 1] = 0;
    }
}

// Registered by console_init to run at exit. The history is saved before the texts are cleared; a
// console that was not started has nothing to save.
void shutdown_console()
{
    if (!started)
        return;
    console_save_history();
    for (console_line& l : ring)
        l.text[0] = 0;
    prompt[0] = 0;
    input[0] = 0;
}

void redraw_request()
{
    redraw_count++;
}

// The console's own files live in the program's root directory: a name that the
// file system's index does not know (a file written since the directory was
// indexed) is looked for there.
bool root_name(const char* name, char* out, size_t size)
{
    const char* root = file_get_root();
    if (!root[0])
        return false;
    // The two parts are joined with nothing between them, so the root has to end in a separator. A
    // path that does not fit gives false rather than a shortened name that could be another file.
    int n = std::snprintf(out, size, "%s%s", root, name);
    return n > 0 && static_cast<size_t>(n) < size;
}

// Tries the plain name first and the root directory second. The result is that of the last attempt
// made.
int open_console_file(file_object* f, const char* name, uint32_t mode)
{
    int result = f->open(name, mode);
    char full[FILE_PATH_SIZE];
    if (result != FILE_OK && root_name(name, full, sizeof(full)))
        result = f->open(full, mode);
    return result;
}

} // namespace

// Registration ---------------------------------------------------------------------

console_command::console_command(const char* name_, const char* help_, console_handler handler_)
{
    // A refused record stays out of the table. The table stores pointers to the record and its
    // texts, so these must live as long as commands can be looked up.
    if (num_commands >= CONSOLE_MAX_COMMANDS || !name_ || !handler_)
        return;
    // Without a greater name the record goes to the end. With "a" and "c" present, "b" stops at
    // "c" and takes index 1, and "c" moves to 2.
    int at = num_commands;
    for (int i = 0; i < num_commands; i++) {
        int order = strcasecmp(commands[i]->name, name_);
        if (order == 0)
            return;  // the first registration stays
        if (order > 0) {
            at = i;
            break;
        }
    }
    for (int i = num_commands; i > at; i--)
        commands[i] = commands[i - 1];
    commands[at] = this;
    num_commands++;
    name = name_;
    help = help_;
    handler = handler_;
}

// Executing ------------------------------------------------------------------------

void console_get_arg(int mask, bool keep_case)
{
    if (!current)
        throw console_arg_error{};
    char raw[CONSOLE_TOKEN_LENGTH + 1];
    int kind = read_token(raw, true);
    copy_cut(console_arg_typed, sizeof(console_arg_typed), raw);
    console_arg_rest = current->line + current->position;
    while (*console_arg_rest == ' ' || *console_arg_rest == '\t')
        console_arg_rest++;
    // console_arg_typed was copied above, so messages can still show the text as typed.
    if (!keep_case)
        str_to_lower(raw);
    console_arg_int = 0;
    console_arg_float = 0.0f;

    int type;
    if (kind == CLASS_END) {
        type = ARG_NONE;
        console_arg_text[0] = 0;
    } else {
        type = ARG_STRING;
        if (kind == CLASS_QUOTE) {
            size_t n = std::strlen(raw);
            // Drops the opening quote, and the closing one if there is one: "a b" in quotes has n
            // = 5 and keeps 3 characters, an unclosed "ab has n = 3 and keeps 2. A lone quote has
            // n = 1 and keeps none.
            size_t inner = n >= 2 && raw[n - 1] == '"' ? n - 2 : n - 1;
            std::memcpy(console_arg_text, raw + 1, inner);
            console_arg_text[inner] = 0;
        } else {
            copy_cut(console_arg_text, sizeof(console_arg_text), raw);
        }
        const char* text = console_arg_text;
        // The test is on the unquoted text, so a quoted 5 is a number as well. "5" gets both float
        // and int, "1.5" only float, and a lone "-" counts as 0 besides being ARG_MINUS.
        if (is_number_text(text)) {
            type |= ARG_FLOAT;
            console_arg_float = std::strtof(text, nullptr);
            if (!std::strchr(text, '.')) {
                type |= ARG_INT;
                console_arg_int = clamp_long(std::strtol(text, nullptr, 10));
            }
        } else if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            char* end = nullptr;
            errno = 0;
            long v = std::strtol(text, &end, 0);
            // The whole text must be used up: "0x1F" gives 31, while "0x1G" stops at the G and
            // stays a plain string.
            if (end && *end == 0 && end != text) {
                type |= ARG_INT | ARG_HEX;
                console_arg_int = clamp_long(v);
            }
        }
        if (!strcasecmp(text, "true") || !strcasecmp(text, "on"))
            type |= ARG_TRUE;
        if (!strcasecmp(text, "false") || !strcasecmp(text, "off"))
            type |= ARG_FALSE;
        if (!std::strcmp(text, "+"))
            type |= ARG_PLUS;
        if (!std::strcmp(text, "-"))
            type |= ARG_MINUS;
        if (!std::strcmp(text, ","))
            type |= ARG_COMMA;
        // Lets 0 and 1 stand in for off and on. It has to come after both number branches, which
        // set ARG_INT and the value.
        if (type & ARG_INT)
            type |= console_arg_int != 0 ? ARG_TRUE : ARG_FALSE;
    }
    console_arg_type = type;
    // One shared bit is enough. With a mask of ARG_INT | ARG_TRUE, both "7" and "on" are accepted.
    if (type & mask)
        return;
    if ((type & ARG_NONE) && !(mask & ARG_NONE))
        console_printf("Error: Not enough parameters.\n");
    else
        console_printf("Error: '%s' is an invalid parameter\n", console_arg_text);
    throw console_arg_error{};
}

// For handlers that have already printed why they failed. It must be called below console_execute,
// which catches the error; nothing else here does.
[[noreturn]] void console_fail_command()
{
    throw console_arg_error{};
}

// Answers 0 when the command went through and -1 when the line was empty, too long or unknown, or
// the handler gave up. An overlong line is refused, not cut, so half a command does not run.
int console_execute(const char* line)
{
    if (!line || !line[0] || std::strlen(line) > CONSOLE_MAX_LINE)
        return -1;
    tokenizer mine;
    copy_cut(mine.line, sizeof(mine.line), line);
    // a script run from a command executes its lines inside this call: they get their
    // own tokenizer and flags, and this line's come back afterwards
    struct restore {
        // The initialisers take the caller's values when `restorer` is built, which must therefore
        // happen before `current` and the flags change. The destructor covers the early returns
        // and the exception too. The console_arg_ values are not put back.
        tokenizer* saved_tokenizer = current;
        bool run = console_run, help = console_help, status = console_status;
        ~restore()
        {
            current = saved_tokenizer;
            console_run = run;
            console_help = help;
            console_status = status;
        }
    } restorer;
    current = &mine;
    try {
        enum { NORMAL, STATUS, HELP } mode = NORMAL;
        console_get_arg(ARG_ANY);
        // A first token of "?" or "help" only picks the mode; the token after it becomes the
        // command name. "? name" thus looks up "name" with console_run false, and without a name
        // the commands are listed.
        if (!std::strcmp(console_arg_text, "?")) {
            mode = STATUS;
            console_get_arg(ARG_ANY);
            if (console_arg_type & ARG_NONE) {
                console_list_commands();
                return 0;
            }
        } else if (!std::strcmp(console_arg_text, "help") || !std::strcmp(console_arg_text, "man")) {
            mode = HELP;
            console_get_arg(ARG_ANY);
            if (console_arg_type & ARG_NONE) {
                console_list_commands();
                return 0;
            }
        }
        // A token that exists has ARG_STRING, so this catches a line of blanks, which passed the
        // empty test at the top. A number such as "5" goes on and ends as an unknown command.
        if (!(console_arg_type & ARG_STRING)) {
            console_printf("Invalid keyword '%s'\n", console_arg_text);
            return -1;
        }
        console_command* command = find_command(console_arg_text);
        if (!command) {
            console_printf("Unknown command '%s'\n", console_arg_text);
            return -1;
        }
        console_run = mode == NORMAL;
        console_status = mode != HELP;
        console_help = mode == HELP;
        command->handler();
        // Only a normal run reports arguments the handler left unread; the command has already run
        // and still counts as successful. In the other modes the handler is free to ignore the
        // rest.
        if (mode == NORMAL) {
            console_get_arg(ARG_ANY);
            if (!(console_arg_type & ARG_NONE))
                console_printf("Ignoring the unused command line tail '%s %s'\n", console_arg_typed, console_arg_rest);
        }
        return 0;
    } catch (const console_arg_error&) {
        return -1;
    }
}

// Output ---------------------------------------------------------------------------

void console_output(const char* text, const color* c)
{
    if (!started || !text || !text[0])
        return;
    redraw_request();
    color use = c ? *c : CONSOLE_TEXT;
    const char* p = text;
    while (*p) {
        const char* end = std::strchr(p, '\n');
        size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        console_line& l = ring[write_index];
        size_t kept = n < CONSOLE_LINE_LENGTH ? n : CONSOLE_LINE_LENGTH;
        std::memcpy(l.text, p, kept);
        l.text[kept] = 0;
        l.c = use;
        write_index = (write_index + 1) % CONSOLE_NUM_LINES;
        if (!end)
            break;
        p = end + 1;  // nothing follows a final new line
    }
}

// Formatted text beyond 2047 characters is cut. Text from outside belongs in an argument, not in
// `format`.
void console_printf(const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    console_output(text, nullptr);
}

void console_list_commands()
{
    console_printf("Available functions:\n");
    // Commands without a help text are left out here, though they can be run;
    // console_write_command_list writes those too, by name alone.
    for (int i = 0; i < num_commands; i++)
        if (commands[i]->help && commands[i]->help[0])
            console_printf(" %s - %s\n", commands[i]->name, commands[i]->help);
}

void console_write_command_list()
{
    if (console_run) {
        file_object f;
        // a list that cannot be written fails the command: the line does not join
        // the history
        if (f.open("console_commands.txt", FILE_MODE_WRITE) != FILE_OK) {
            console_printf("Error: cannot write console_commands.txt\nconsole_commands.txt: %s\n", f.write_failure());
            console_fail_command();
        }
        for (int i = 0; i < num_commands; i++) {
            char line[512];
            const console_command* c = commands[i];
            if (c->help && c->help[0])
                std::snprintf(line, sizeof(line), "%s - %s", c->name, c->help);
            else
                std::snprintf(line, sizeof(line), "%s", c->name);
            f.write_line(line);
        }
        // The result of closing is checked as well as that of opening, so a failure at the end is
        // reported and also fails the command.
        if (f.close() != 0) {
            console_printf("Error: cannot write console_commands.txt\nconsole_commands.txt: %s\n", f.write_failure());
            console_fail_command();
        }
    }
    if (console_help)
        console_printf("Print out console commands to the text file console.txt\n");
}

// Scripts --------------------------------------------------------------------------

void console_script_command()
{
    if (console_run) {
        // Case is kept because the argument is a file name. ARG_NONE is accepted so that a missing
        // name shows the usage instead of the general error; an empty quoted name takes the same
        // way.
        console_get_arg(ARG_STRING | ARG_NONE, true);
        if (!console_arg_text[0]) {
            console_help = true;
            console_printf("Usage: script <scriptfilename>\n");
        } else {
            char name[sizeof(console_arg_text)];
            // console_arg_text is overwritten by each argument the script's own commands read, so
            // the name is kept apart from it.
            copy_cut(name, sizeof(name), console_arg_text);
            // A failing script line has said so and ended the script; the command
            // itself went through. A script that could not run fails it.
            if (console_run_script(name) == CONSOLE_SCRIPT_NOT_RUN)
                console_fail_command();
        }
        return;
    }
    if (console_help)
        console_printf("Usage: script <scriptfilename>\n");
}

namespace {

// Set while the scripts that ran one another too deep end: each ends as not run,
// and only the innermost said why.
bool script_too_deep = false;

// Why the script `file_name` did not open with the table parser, for its message.
void say_script_unreadable(const char* file_name)
{
    file_object f;
    char full[FILE_PATH_SIZE];
    const char* path = nullptr;
    if (f.find(file_name, FILE_ALL_PATHS))
        path = f.get_path();
    else if (root_name(file_name, full, sizeof(full)))
        path = full;
    win32_file_status status;
    if (!path || win32_stat(path, &status) != 0) {
        console_printf("Error: no script file %s\n", file_name);
        return;
    }
    const char* reason = "it could not be read whole";
    // Declared outside the branch that fills it because `reason` may point to it until the message
    // is printed.
    char text[128];
    if (!status.is_file) {
        reason = "not a regular file";
    } else if (status.size > static_cast<uint64_t>(INT32_MAX)) {
        // the table parser holds a text of at most that many bytes
        std::snprintf(text, sizeof(text), "%s (%llu bytes; a script holds at most %d)", std::strerror(EFBIG),
                      static_cast<unsigned long long>(status.size), INT32_MAX);
        reason = text;
    } else if (FILE* fp = win32_fopen(path, "rb")) {
        std::fclose(fp);
    } else {
        reason = std::strerror(errno);
    }
    console_printf("Error: cannot read the script file %s: %s\n", file_name, reason);
}

// The line (from 1) of the text's byte `at`, lines ending as the parser ends them:
// a carriage return, a line feed, or both.
int line_of(const char* text, int at)
{
    int line = 1;
    for (int i = 0; i < at; i++)
        if (text[i] == '\n' || (text[i] == '\r' && text[i + 1] != '\n'))
            line++;
    return line;
}

} // namespace

// Runs the script line by line through console_execute and stops at the first failure. Answers 0
// when the lines all went through, -1 when one failed, and CONSOLE_SCRIPT_NOT_RUN when the script
// was not run or nested too deep.
int console_run_script(const char* name)
{
    if (!name)
        return CONSOLE_SCRIPT_NOT_RUN;
    // Room for the 1023 characters kept of the name, the 4 of ".txt" and the terminator: 1028.
    char file_name[1024 + 4];
    size_t n = strnlen(name, 1023);
    const char* dot = static_cast<const char*>(std::memchr(name, '.', n));
    // The name is cut at its first dot, so "a.b.cfg" becomes "a.txt". Whatever extension was
    // given, a .txt file is opened.
    if (dot)
        n = static_cast<size_t>(dot - name);
    std::memcpy(file_name, name, n);
    std::strcpy(file_name + n, ".txt");
    if (script_depth >= CONSOLE_SCRIPT_DEPTH) {
        console_printf("Error: scripts nested deeper than %d\n", CONSOLE_SCRIPT_DEPTH);
        script_too_deep = true;
        return CONSOLE_SCRIPT_NOT_RUN;
    }
    parse_state p;
    char full[FILE_PATH_SIZE];
    if (p.open(file_name, FILE_ALL_PATHS) != 0 &&
        (!root_name(file_name, full, sizeof(full)) || p.open(full, FILE_ALL_PATHS) != 0)) {
        say_script_unreadable(file_name);
        return CONSOLE_SCRIPT_NOT_RUN;
    }
    // a NUL byte would cut its line short and end the text there: the script is
    // refused whole, before any of it runs
    if (const void* nul = std::memchr(p.text(), 0, static_cast<size_t>(p.size()))) {
        int at = static_cast<int>(static_cast<const char*>(nul) - p.text());
        console_printf("Error: the script file %s holds a NUL byte in line %d; nothing of it runs\n", file_name,
                       line_of(p.text(), at));
        return CONSOLE_SCRIPT_NOT_RUN;
    }
    console_printf("Executing script file '%s'...\n", file_name);
    script_depth++;
    int result = 0;
    dyn_string line;
    // `number` goes up for blank lines too, so the line in an error message matches the file.
    for (int number = 1; p.get_line(&line); number++) {
        char text[CONSOLE_LINE_LENGTH];
        copy_cut(text, sizeof(text), line.c_str());
        char trimmed[CONSOLE_LINE_LENGTH];
        str_trim_copy(trimmed, text);
        if (!trimmed[0])
            continue;
        if (console_execute(trimmed) != 0) {
            // The too-deep error travels outward: the inner script command fails, its line fails,
            // and this script ends as not run in turn. Each level stops here before adding a line
            // error of its own.
            if (script_too_deep) {
                result = CONSOLE_SCRIPT_NOT_RUN;
                break;
            }
            console_printf("Error processing script line %d: '%s'\n", number, text);
            result = -1;
            break;
        }
    }
    script_depth--;
    // The flag may be cleared only when the outermost script ends; earlier, the scripts further
    // out would take the failure for an ordinary one.
    if (script_depth == 0)
        script_too_deep = false;
    return result;
}

// History ---------------------------------------------------------------------------

void console_load_history()
{
    history_last = -1;
    history_cursor = 0;
    history_file_kept = false;
    file_object f;
    if (open_console_file(&f, "console_history", FILE_MODE_READ) != FILE_OK) {
        // none is fine; one that is there but cannot be read is said, and kept
        win32_file_status status;
        if (win32_stat("console_history", &status) == 0) {
            history_file_kept = true;
            console_printf("Error: the history file console_history cannot be read; the history starts empty "
                           "and the file is not written\n");
        }
        return;
    }
    int32_t last = f.read_i32(0, -1);
    // The first number is the last index, not a count, so -1 is a valid empty history and anything
    // lower is damage.
    if (f.error() != 0 || last < -1) {
        history_file_kept = true;
        console_printf("Error: the history file console_history is damaged; the history starts empty "
                       "and the file is not written\n");
        return;
    }
    if (last < 0)
        return;  // a saved empty history (-1) reloads as empty
    // Keeps the index inside the history table when the file names more entries than fit; the
    // entries beyond are not read.
    int_clamp(&last, 0, CONSOLE_HISTORY_SIZE - 1);
    for (int i = 0; i <= last; i++) {
        char entry[CONSOLE_HISTORY_LENGTH];
        f.read_counted_string(entry, sizeof(entry), 0, "");
        if (f.error() != 0) {
            // cut short: the entries before the damage stay, the file is kept as it is
            history_file_kept = true;
            console_printf("Error: the history file console_history is damaged after %d of its %d entries; "
                           "the file is not written\n",
                           i, last + 1);
            return;
        }
        copy_cut(history[i], CONSOLE_HISTORY_LENGTH, entry);
        // Raised entry by entry, so that history_last covers just the entries read whole if a
        // later one fails.
        history_last = i;
    }
}

void console_save_history()
{
    // Writing over a file that could not be read would destroy what it still holds, so such a run
    // saves nothing.
    if (!saving_history || history_file_kept)
        return;
    file_object f;
    if (f.open("console_history", FILE_MODE_WRITE) != FILE_OK) {
        console_printf("Error: cannot write the history file console_history\nconsole_history: %s\n",
                       f.write_failure());
        return;
    }
    // The format mirrors console_load_history: the last index, then history_last + 1 counted
    // strings. Change both together.
    f.write_i32(history_last);
    for (int i = 0; i <= history_last; i++)
        f.write_counted_string(history[i]);
    if (f.close() != 0)
        console_printf("Error: cannot write the history file console_history\nconsole_history: %s\n",
                       f.write_failure());
}

int console_history_last()
{
    return history_last;
}

// Null outside the stored range. The pointer is to the table itself, so its text changes when a
// full history moves down.
const char* console_history_entry(int i)
{
    return i >= 0 && i <= history_last ? history[i] : nullptr;
}

// Start and frame -------------------------------------------------------------------

void console_init(bool save_history)
{
    if (started)
        return;
    // Must come before a command can run, since the tokenizer depends on the table.
    set_classes();
    saving_history = save_history;
    for (console_line& l : ring) {
        l.text[0] = 0;
        l.c = CONSOLE_TEXT;
    }
    input[0] = 0;
    rebuild_prompt();
    write_index = 0;
    animating = false;
    scroll_position = -1;
    cursor_on = true;
    cursor_timer.set(CURSOR_BLINK_MS);
    started = true;
    console_load_history();  // started: what it has to say reaches the scroll-back
    os_set_paint_hook(redraw_request);
    win32_atexit(shutdown_console);
}

bool console_is_started()
{
    return started;
}

void console_set_panel_drawer(void (*drawer)())
{
    panel_drawer = drawer;
}

void console_do_frame(bool draw_in_window)
{
    if (!started)
        console_init(true);
    // The panel costs nothing while it is hidden and at rest: no keys are taken from the queue.
    // The window view goes on regardless.
    if (!draw_in_window && !visible && !animating)
        return;
    console_process_keys();
    if (draw_in_window)
        console_draw_gdi();
    else if (panel_drawer)
        panel_drawer();
}

void console_show()
{
    panel_height = 0;
    visible = true;
    animating = true;
}

// Starts the slide from full height, even if the panel was still opening. Once `visible` is false,
// console_step_panel moves it up.
void console_hide()
{
    panel_height = CONSOLE_PANEL_HEIGHT;
    visible = false;
    animating = true;
}

bool console_is_visible()
{
    return visible;
}

bool console_is_animating()
{
    return animating;
}

int console_panel_bottom()
{
    return panel_height + 11;
}

int console_panel_height()
{
    return panel_height;
}

// Moves the panel one unit per millisecond and answers its height. `animating` goes false when it
// arrives at either end.
int console_step_panel(int ms)
{
    if (!animating)
        return panel_height;
    if (ms < 0)
        ms = 0;
    if (visible) {
        // ms is a frame's milliseconds; the sum stays far from overflowing
        panel_height = ms >= CONSOLE_PANEL_HEIGHT - panel_height ? CONSOLE_PANEL_HEIGHT : panel_height + ms;
        if (panel_height >= CONSOLE_PANEL_HEIGHT)
            animating = false;
    } else {
        // ms > panel_height + 10 means the result would be below -10. From 5, a step of 15 gives
        // -10 and goes on, while 16 ends at -11.
        panel_height = ms > panel_height + 10 ? -11 : panel_height - ms;
        if (panel_height < -10) {
            panel_height = -11;
            animating = false;
        }
    }
    return panel_height;
}

bool console_update_cursor()
{
    if (cursor_timer.elapsed()) {
        cursor_on = !cursor_on;
        cursor_timer.set(CURSOR_BLINK_MS);
        redraw_request();
    }
    return cursor_on;
}

// Works on the shown prompt, not on `input`: what it adds is not executed and is gone at the next
// rebuild_prompt. A new line sends the prompt to the scroll-back.
void console_add_char(char c)
{
    if (c == '\n') {
        console_output(prompt, nullptr);
        prompt[0] = 0;
        return;
    }
    size_t n = std::strlen(prompt);
    if (n < CONSOLE_PROMPT_LENGTH) {
        prompt[n] = c;
        prompt[n + 1] = 0;
    }
}

void console_complete()
{
    size_t n = std::strlen(input);
    console_command* only = nullptr;
    int matches = 0;
    for (int i = 0; i < num_commands; i++) {
        const char* name = commands[i]->name;
        // The name must be longer than the input, so a name already typed in full is not a match
        // for itself. Empty input is a prefix of everything.
        if (std::strlen(name) > n && strncasecmp(name, input, n) == 0) {
            only = commands[i];
            matches++;
        }
    }
    // Completes only when exactly one name fits; with several, the input stays as it is. The name
    // comes in its registered case, with a space ready for the argument.
    if (matches == 1)
        std::snprintf(input, sizeof(input), "%s ", only->name);
}

int console_enter()
{
    // Echoed before executing so that the line stands above the output it causes.
    console_output(prompt, nullptr);
    int result = console_execute(input);
    // A failed line stays in the input for correction and does not enter the history. After a
    // success the history is saved at once rather than only at exit, and the cursor goes to 0 so
    // that up recalls the newest entry.
    if (result == 0) {
        add_history(input);
        input[0] = 0;
        history_cursor = 0;
        console_save_history();
    }
    rebuild_prompt();
    return result;
}

void console_set_input(const char* text)
{
    copy_cut(input, sizeof(input), text);
    rebuild_prompt();
}

const char* console_get_input()
{
    return input;
}

const char* console_get_prompt()
{
    return prompt;
}

void console_process_keys()
{
    // At most one key is handled per call. The prompt is rebuilt at the end whichever branch ran.
    int key = key_next_pressed() & ~0x8000;
    if (key)
        redraw_request();
    if (key == (KEY_SHIFTED | KEY_INSERT) || key == (KEY_CTRLED | KEY_V)) {
        char clip[128];
        os_get_clipboard_text(clip, 127);
        for (const char* p = clip; *p && std::strlen(input) < CONSOLE_INPUT_LENGTH; p++) {
            unsigned char c = static_cast<unsigned char>(*p);
            // Keeps the bytes from 32 to 127, so new lines in pasted text are dropped and a paste
            // cannot execute a command.
            if (c >= 32 && c < 128)
                append_input(static_cast<char>(c));
        }
    } else if (key == KEY_PAGEUP) {
        if (scroll_position < 0)
            scroll_position = (write_index - PAGE_FIRST + CONSOLE_NUM_LINES) % CONSOLE_NUM_LINES;
        else
            scroll_position = (scroll_position - PAGE_LINES + CONSOLE_NUM_LINES) % CONSOLE_NUM_LINES;
    } else if (key == KEY_PAGEDOWN) {
        // Goes line by line because the position may wrap around the ring; a single jump could
        // pass write_index without meeting it.
        for (int i = 0; i < PAGE_LINES && scroll_position >= 0; i++) {
            scroll_position = (scroll_position + 1) % CONSOLE_NUM_LINES;
            if (scroll_position == write_index)
                scroll_position = -1;  // back at the newest line
        }
    } else if (key == KEY_END) {
        scroll_position = -1;
    } else if (key == KEY_UP || key == KEY_DOWN) {
        if (history_last >= 0) {
            if (key == KEY_UP)
                history_cursor = history_cursor - 1 < 0 ? history_last : history_cursor - 1;
            else
                history_cursor = history_cursor + 1 > history_last ? 0 : history_cursor + 1;
            copy_cut(input, sizeof(input), history[history_cursor]);
        }
    } else if (key == KEY_F3) {
        if (history_last >= 0)
            copy_cut(input, sizeof(input), history[history_last]);
    } else if (key == KEY_ESC || key == KEY_GRAVE) {
        // Ignored during a slide, so that a key press cannot restart the movement halfway.
        if (key_press_count(key) > 0 && !animating)
            console_hide();
    } else if (key == KEY_BACKSP) {
        size_t n = std::strlen(input);
        if (n)
            input[n - 1] = 0;
    } else if (key == KEY_TAB) {
        console_complete();
    } else if (key == KEY_ENTER) {
        console_enter();
    } else if (key == KEY_HOME) {
    } else if (key) {
        int c = key_to_ascii(key);
        // 255 is the answer for a key without a character. Home has an empty branch of its own
        // above, so it does not get this far.
        if (c != 255)
            append_input(static_cast<char>(c));
    }
    rebuild_prompt();
}

// Window view ------------------------------------------------------------------------

void console_draw_gdi()
{
    // Comes before the count is read, as a blink of the cursor makes a redraw request that should
    // show in this frame.
    console_update_cursor();
    // Takes and clears the requests in one step. One that arrives while the drawing goes on is
    // left for the next frame.
    if (redraw_count.exchange(0) == 0)
        return;
    HWND window = os_get_window();
    if (!window)
        return;
    HDC dc = GetDC(window);
    RECT client;
    GetClientRect(window, &client);
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    FillRect(dc, &client, black);
    SetBkMode(dc, TRANSPARENT);

    // Draws one line with its colour tags at the bottom y; answers its height.
    auto draw_line = [&](const char* text, bool tags, int bottom) {
        // Each line starts in grey, so a colour tag lasts to the next tag or the end of its line
        // and does not run into the line above.
        SetTextColor(dc, win32_rgb(128, 128, 128));
        int x = 4;
        // The least height of a line, so that an empty one still takes up its row.
        int height = WIN32_CHAR_HEIGHT;
        const char* p = text;
        while (*p) {
            if (tags && *p == '[') {
                struct tag {
                    const char* text;
                    COLORREF c;
                } tags_known[] = { { "[$Red]", win32_rgb(192, 0, 0) },
                                   { "[$Blue]", win32_rgb(0, 0, 192) },
                                   { "[$White]", win32_rgb(192, 192, 192) } };
                bool switched = false;
                for (const tag& t : tags_known) {
                    size_t n = std::strlen(t.text);
                    if (std::strncmp(p, t.text, n) == 0) {
                        SetTextColor(dc, t.c);
                        p += n;
                        switched = true;
                        break;
                    }
                }
                // Looks again at the new place, as another tag may follow directly. An unknown "["
                // falls through and is drawn as text; starting `end` one further on makes sure the
                // loop advances past it.
                if (switched)
                    continue;
            }
            // a piece runs to the next "[" (after its first character)
            const char* end = p + 1;
            while (*end && !(tags && *end == '['))
                end++;
            int n = static_cast<int>(end - p);
            SIZE size;
            GetTextExtentPoint32A(dc, p, n, &size);
            if (size.cy > height)
                height = size.cy;
            TextOutA(dc, x, bottom - size.cy, p, n);
            x += size.cx;
            p = end;
        }
        RECT rest = { x, bottom - height, client.right, bottom };
        FillRect(dc, &rest, black);
        return height;
    };

    int bottom = client.bottom - 2;
    if (scroll_position < 0) {
        char line[CONSOLE_PROMPT_LENGTH + 2];
        std::snprintf(line, sizeof(line), "%s%s", prompt, cursor_on ? "_" : "");
        // Tags are off here, so a typed "[$Red]" is shown as typed.
        bottom -= draw_line(line, false, bottom);
    } else {
        bottom -= draw_line("[in scroll mode - press END to leave scroll mode]", false, bottom);
    }
    int start = scroll_position < 0 ? write_index : scroll_position;
    // Goes from the newest line upward and stops at the top of the window or after one full round
    // of the ring. With start 0, i = 1 gives the last slot, CONSOLE_NUM_LINES - 1.
    for (int i = 1; i <= CONSOLE_NUM_LINES && bottom > 0; i++) {
        const console_line& l = ring[(start - i + CONSOLE_NUM_LINES) % CONSOLE_NUM_LINES];
        bottom -= draw_line(l.text, true, bottom);
    }
    ReleaseDC(window, dc);
}

// Ring access and small helpers -------------------------------------------------------

int console_write_index()
{
    return write_index;
}

// `i` is a ring slot, not an age: the newest line is in the slot before console_write_index(),
// wrapping at 0. Outside the ring the answer is an empty text, not null.
const char* console_line_text(int i)
{
    return i >= 0 && i < CONSOLE_NUM_LINES ? ring[i].text : "";
}

color console_line_color(int i)
{
    return i >= 0 && i < CONSOLE_NUM_LINES ? ring[i].c : CONSOLE_TEXT;
}

int console_scroll_position()
{
    return scroll_position;
}

void console_exit()
{
    std::exit(1);
}

void int_clamp(int* value, int min, int max)
{
    if (*value < min)
        *value = min;
    else if (*value > max)
        *value = max;
}
