// The engine's console and its indented log file.
#pragma once

#include <cstdio>

// Opens the engine log (emptying an earlier file) and enables it; does nothing when
// the name is null or a log is open. Returns the stream, null when the open failed.
FILE* log_open(const char* file_name);
// Closes the log; returns the close result (0 when none was open).
int log_close();
// True after any log_open call with a name, also when that open failed.
bool log_is_enabled();
void log_indent();
void log_unindent();
// Writes one line: three blanks per indentation level and the label, then the
// formatted message padded on the left so that it ends in column 65 when it fits.
// Label and message are each cut at 1999 characters.
void log_printf(const char* label, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The developer console --------------------------------------------------------------
// A scroll-back of 500 coloured lines, an input line with history, tab completion and
// clipboard paste, a table of up to 30 commands, and a small command language whose
// arguments handlers take one by one with type checking. Lines come from the
// keyboard, from script files and from program code (console_execute). All calls
// run on the thread that renders and reads the keyboard; the console takes no lock.

#include "qsdk/parse/color.h"

class text_buffer;

constexpr int CONSOLE_MAX_COMMANDS = 30;
constexpr int CONSOLE_NUM_LINES = 500;
constexpr int CONSOLE_LINE_LENGTH = 256;     // characters kept of one ring line
constexpr int CONSOLE_MAX_LINE = 254;        // longest line console_execute takes
constexpr int CONSOLE_INPUT_LENGTH = 253;    // longest input line
constexpr int CONSOLE_PROMPT_LENGTH = 255;   // "] " and the input
constexpr int CONSOLE_HISTORY_SIZE = 8;
constexpr int CONSOLE_HISTORY_LENGTH = 256;  // one entry with its zero
constexpr int CONSOLE_TOKEN_LENGTH = 198;
constexpr int CONSOLE_SCRIPT_DEPTH = 8;      // scripts running scripts
constexpr int CONSOLE_PANEL_HEIGHT = 192;
constexpr color CONSOLE_BACKGROUND_COLOR(96, 92, 88, 224);
constexpr color CONSOLE_TEXT_COLOR(220, 220, 220, 255);

// Argument type bits of console_get_arg.
constexpr int ARG_NONE = 1;  // end of line
constexpr int ARG_STRING = 2;
constexpr int ARG_INT = 8;
constexpr int ARG_FLOAT = 16;
constexpr int ARG_HEX = 32;
constexpr int ARG_TRUE = 64;
constexpr int ARG_FALSE = 128;
constexpr int ARG_PLUS = 256;
constexpr int ARG_MINUS = 512;
constexpr int ARG_COMMA = 1024;
constexpr int ARG_ANY = -1;

using console_handler = void (*)();

// A command record; constructing one registers it (names compare without regard to
// case; the first registration of a name stays, a 31st command is ignored). The
// fields are set only when the record was taken into the table.
struct console_command {
    const char* name = nullptr;
    const char* help = nullptr;
    console_handler handler = nullptr;
    console_command(const char* name, const char* help, console_handler handler);
};

// The flags a handler reads: exactly one of run and help is set while it runs;
// status is set with run, and alone for a "?" request.
extern bool console_run;
extern bool console_help;
extern bool console_status;

// The argument slots that console_get_arg fills.
extern int console_arg_type;
extern int console_arg_int;
extern float console_arg_float;
extern char console_arg_text[CONSOLE_TOKEN_LENGTH + 1];   // lower-cased unless asked
extern char console_arg_typed[CONSOLE_TOKEN_LENGTH + 1];  // the token as typed
extern const char* console_arg_rest;                      // the rest of the line

// Runs one line: 0, or -1 for an empty or overlong line, an unknown command, a first
// token that is no keyword, or a bad argument (each with its message).
int console_execute(const char* line);
// Takes the next argument into the slots. When its type shares no bit with `mask`
// the command ends at once: console_execute answers -1 (the argument error leaves
// the handler as a C++ exception, so handlers keep their state in RAII objects).
void console_get_arg(int mask, bool keep_case = false);

// From a command's handler: ends the command at once as failed (console_execute
// answers -1, so the line does not join the history), after the handler has said why.
[[noreturn]] void console_fail_command();

// Adds text to the scroll-back (null colour: the default); nothing before
// console_init. Each new line starts a ring line; a final new line adds none.
void console_output(const char* text, const color* c);
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void console_list_commands();
// Handler: writes "name - help" lines into "console_commands.txt"; the command fails
// when the file cannot be written.
void console_write_command_list();
// Handler: runs the script named by its argument.
void console_script_command();
// Runs "<name up to its first dot>.txt" line by line; stops at the first failing line.
// 0, or -1 when a line failed (said, and the script ended there), or
// CONSOLE_SCRIPT_NOT_RUN when the script could not run, with the reason said: not
// there, not readable, too large for the parser, holding a NUL byte (nothing of it
// runs), or scripts running one another deeper than CONSOLE_SCRIPT_DEPTH (every
// script of that chain ends so). The "script" command fails on the last.
constexpr int CONSOLE_SCRIPT_NOT_RUN = -2;
int console_run_script(const char* name);

void console_init(bool save_history);
bool console_is_started();
// Starts the console on first use, then handles keys and draws into the window, or,
// when not drawing there and the panel is shown or moving, as the 3D panel.
void console_do_frame(bool draw_in_window);
void console_process_keys();
// Draws the scroll-back and the prompt into the main window's client area.
void console_draw_gdi();
// The renderer installs the panel drawing (console_draw_3d) here.
void console_set_panel_drawer(void (*drawer)());
void console_show();
void console_hide();
bool console_is_visible();
bool console_is_animating();
int console_panel_bottom();
// The 3D panel's height: CONSOLE_PANEL_HEIGHT when shown, -11 when hidden.
int console_panel_height();
// Moves the panel while it is animating by `ms` pixels (one per millisecond): up to
// CONSOLE_PANEL_HEIGHT when showing and down to -11 when hiding, where the animation
// stops. Answers the height.
int console_step_panel(int ms);
// The blinking cursor: the flag flips each time 300 ms of real time have passed since
// the last flip (raising a redraw). Answers whether the cursor is shown.
bool console_update_cursor();
void console_add_char(char c);
void console_complete();
// What the Enter key does: the prompt line goes to the scroll-back and the input
// runs; a line that succeeds joins the history (saved) and the input is cleared.
int console_enter();
// Sets the input line (cut to fit) as if typed.
void console_set_input(const char* text);
const char* console_get_input();
const char* console_get_prompt();
// Loads "console_history". A file that is there but cannot be read, or is damaged
// (the entries it promises do not all read), is said in the scroll-back and left as
// it is: console_save_history does not write over it in this run.
void console_load_history();
void console_save_history();
// The history: entries 0 to console_history_last() (-1 when empty).
int console_history_last();
const char* console_history_entry(int i);
// The ring: the write index, and line i (0 to 499) with its colour.
int console_write_index();
const char* console_line_text(int i);
color console_line_color(int i);
int console_scroll_position();
// Ends the program with exit code 1.
[[noreturn]] void console_exit();
// Clamps *value to [min, max].
void int_clamp(int* value, int min, int max);

// The system report: processor, clock, extensions, memory, and when asked the
// memory copy speed, appended to the buffer.
void os_system_info(text_buffer* report, bool measure_ram_speed);
// Handler: prints the report ("Shows system info").
void os_system_info_command();
