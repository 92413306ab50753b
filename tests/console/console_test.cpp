// The console: commands and their arguments, output into the ring, history, scripts,
// keys and the window view.
#include "qsdk/console/console.h"

#include "platform/win32/win32.h"
#include "platform/win32/win32_sysinfo.h"
#include "platform/win32/win32_window.h"
#include "qsdk/os/key.h"
#include "qsdk/os/timestamp.h"
#include "qsdk/os/os_window.h"
#include "qsdk/parse/text.h"
#include "qsdk/qfile/qfile.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Recorded by the test commands.
int seen_type = 0, seen_int = 0;
float seen_float = 0;
std::string seen_text;
// Stays false when console_get_arg leaves the handler instead of returning to it.
bool after_argument = false;
int calls = 0;

// Copies the console's argument globals, so that a test can look at them after the command has
// ended. The check of console_run keeps help and status requests from reading an argument.
void arg_handler()
{
    if (console_run) {
        console_get_arg(ARG_ANY);
        seen_type = console_arg_type;
        seen_int = console_arg_int;
        seen_float = console_arg_float;
        seen_text = console_arg_text;
    }
}

// The assignment after console_get_arg is reached only if the argument is an integer, which is how
// a test sees whether the handler was cut short.
void need_int_handler()
{
    if (console_run) {
        console_get_arg(ARG_INT);
        after_argument = true;
    }
}

int volume = 5;
void volume_handler()
{
    // a variable: set with an argument, state shown with "?"
    if (console_run) {
        // ARG_NONE lets a plain "volume" through without an error, so the type has to be checked
        // before the integer is used.
        console_get_arg(ARG_INT | ARG_NONE);
        if (console_arg_type & ARG_INT)
            volume = console_arg_int;
    }
    // Separate tests rather than a chain, because one call can both run and show the state:
    // "volume 7" sets the value and then prints it.
    if (console_help)
        console_printf("Sets the volume (0 to 10)\n");
    if (console_status)
        console_printf("volume is %d\n", volume);
}

// Counts each call whatever the console asks for, so a test can tell that one command line makes
// exactly one call.
void noop_handler()
{
    calls++;
}

// The constructors register the commands during static initialisation, in the order written here.
// That order matters for noop_again, which has to come after noop_command to be the one refused.
console_command arg_command("arg", "Takes any argument", arg_handler);
console_command need_int_command("needint", "Takes an integer", need_int_handler);
console_command volume_command("volume", "Sets the volume", volume_handler);
console_command noop_command("noop", "", noop_handler);
console_command noop_again("NOOP", "second registration", noop_handler);
console_command script_command("script", "Runs a script", console_script_command);
console_command list_command("cmdlist", "Writes the command list", console_write_command_list);
console_command sysinfo_command("sysinfo", "Shows system info", os_system_info_command);

// The newest n ring lines, oldest first.
std::vector<std::string> last_lines(int n)
{
    std::vector<std::string> lines;
    // The write index is the slot the next line will take, so the newest line is one before it.
    // Adding CONSOLE_NUM_LINES keeps the index from going negative: with write index 2 and i = 3,
    // it gives the last slot.
    for (int i = n; i >= 1; i--)
        lines.push_back(console_line_text((console_write_index() - i + CONSOLE_NUM_LINES) % CONSOLE_NUM_LINES));
    return lines;
}

std::string last_line()
{
    return last_lines(1)[0];
}

// Set once by console_env and used by rescan.
int root_path = -1;

// Files written after the directory was indexed are found once it is scanned again.
void rescan()
{
    file_scan_path(root_path);
}

// Runs once, before the first test, so all tests share one console: its ring, history and command
// table carry over from test to test. Tests therefore set the values they depend on and compare
// positions with a write index taken beforehand.
class console_env : public testing::Environment {
public:
    void SetUp() override
    {
        // The member keeps the scratch directory alive after SetUp returns. It is entered because
        // the tests read and write their files by relative names.
        dir = std::make_unique<tarn::scratch_dir>();
        dir->enter();
        file_init((dir->path() + "/").c_str(), false);
        root_path = file_add_path("", ".txt", 0);
        console_init(true);
    }
    std::unique_ptr<tarn::scratch_dir> dir;
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so it must not be deleted here.
console_env* env = static_cast<console_env*>(testing::AddGlobalTestEnvironment(new console_env));

TEST(console, line_limits_and_unknown_commands)
{
    // The padding brings the line to exactly CONSOLE_MAX_LINE characters, which is still accepted;
    // one more space is refused.
    std::string line = "noop" + std::string(CONSOLE_MAX_LINE - 4, ' ');
    EXPECT_EQ(console_execute(line.c_str()), 0);  // 254 characters
    EXPECT_EQ(console_execute((line + " ").c_str()), -1);
    EXPECT_EQ(console_execute(""), -1);
    EXPECT_EQ(console_execute(nullptr), -1);
    EXPECT_EQ(console_execute("Frobnicate now"), -1);
    EXPECT_EQ(last_line(), "Unknown command 'frobnicate'");
    // Unlike an empty line, a line of blanks gets as far as the keyword and leaves a message.
    EXPECT_EQ(console_execute("   "), -1);
    EXPECT_EQ(last_line(), "Invalid keyword ''");
    // Reset because the padded line above has already run the command. An unused tail is reported
    // but does not make the command fail.
    calls = 0;
    EXPECT_EQ(console_execute("NoOp tail words"), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last_line(), "Ignoring the unused command line tail 'tail words'");
}

// Offers thirty more commands to a table that already holds seven and checks that the surplus is
// turned away, which shows as a null name.
TEST(console, registration_keeps_the_first_and_stops_at_thirty)
{
    EXPECT_EQ(noop_again.name, nullptr);  // same name in another case: not taken
    // Static, like the names below, so that the commands and their names outlive the test body.
    static std::vector<std::unique_ptr<console_command>> extra;
    for (int i = 0; i < CONSOLE_MAX_COMMANDS; i++) {
        static std::string names[CONSOLE_MAX_COMMANDS];
        // Starting at 100 keeps the numbers at three digits, so the names run from zz_extra100 to
        // zz_extra129.
        names[i] = "zz_extra" + std::to_string(100 + i);
        extra.push_back(std::make_unique<console_command>(names[i].c_str(), "", noop_handler));
    }
    int taken = 0;
    for (auto& c : extra)
        taken += c->name != nullptr;
    // 30 - 7 = 23 are taken, zz_extra100 to zz_extra122, so zz_extra129 is an unknown command
    // below. The refused noop_again uses up no place.
    EXPECT_EQ(taken, CONSOLE_MAX_COMMANDS - 7);  // the test file's 7 commands and these make 30
    EXPECT_EQ(console_execute("zz_extra100"), 0);
    EXPECT_EQ(console_execute("zz_extra129"), -1);
}

TEST(console, listing_status_and_help)
{
    for (const char* line : { "?", "help", "man", "  HELP  " }) {
        // The index taken before the command is the slot of its first output line, so the listing
        // can be checked from its top however long it is.
        int before = console_write_index();
        EXPECT_EQ(console_execute(line), 0) << line;
        EXPECT_STREQ(console_line_text(before), "Available functions:");
        EXPECT_STREQ(console_line_text((before + 1) % CONSOLE_NUM_LINES), " arg - Takes any argument");
    }
    // Set afresh because other tests change it. "?" asks for the state, "help" for the
    // description, and a plain run prints the state after setting it.
    volume = 5;
    EXPECT_EQ(console_execute("? volume"), 0);
    EXPECT_EQ(last_line(), "volume is 5");
    EXPECT_EQ(console_execute("help volume"), 0);
    EXPECT_EQ(last_line(), "Sets the volume (0 to 10)");
    EXPECT_EQ(console_execute("volume 7"), 0);
    EXPECT_EQ(volume, 7);
    EXPECT_EQ(last_line(), "volume is 7");
}

TEST(console, argument_types)
{
    // The type is compared as a whole mask, since one text can be valid as several types at once.
    // The rows also show that text is lowered, that a percent sign is stored as an underscore, and
    // that an integer out of range stops at 2147483647 while the float keeps its size.
    struct case_ {
        const char* line;
        int type;
        int i;
        float f;
        const char* text;
    } cases[] = {
        { "arg 0x1F", 2 | 8 | 32 | 64, 31, 0, "0x1f" },
        { "arg 3.5", 2 | 16, 0, 3.5f, "3.5" },
        { "arg -2", 2 | 8 | 16 | 64, -2, -2, "-2" },
        { "arg off", 2 | 128, 0, 0, "off" },
        { "arg ON", 2 | 64, 0, 0, "on" },
        { "arg -", 2 | 8 | 16 | 128 | 512, 0, 0, "-" },
        { "arg +", 2 | 8 | 16 | 128 | 256, 0, 0, "+" },
        { "arg ,", 2 | 1024, 0, 0, "," },
        { "arg \"Two Words\"", 2, 0, 0, "two words" },
        { "arg \"open", 2, 0, 0, "open" },
        { "arg 100%", 2, 0, 0, "100_" },
        { "arg 0x", 2, 0, 0, "0x" },
        { "arg 99999999999", 2 | 8 | 16 | 64, 2147483647, 99999999999.0f, "99999999999" },
        { "arg", 1, 0, 0, "" },
    };
    for (const case_& c : cases) {
        // A value no row expects, so a handler that did not run cannot pass on the previous row's
        // result.
        seen_type = -1;
        EXPECT_EQ(console_execute(c.line), 0) << c.line;
        EXPECT_EQ(seen_type, c.type) << c.line;
        // Rows without an integer expect 0, so a value must not linger: "3.5" comes right after
        // 0x1F, which left 31.
        EXPECT_EQ(seen_int, c.i) << c.line;
        EXPECT_FLOAT_EQ(seen_float, c.f) << c.line;
        EXPECT_EQ(seen_text, c.text) << c.line;
    }
}

TEST(console, argument_error_ends_the_command_at_once)
{
    // Cleared first, so the check below proves that the handler was left inside console_get_arg.
    after_argument = false;
    EXPECT_EQ(console_execute("needint abc"), -1);
    EXPECT_FALSE(after_argument);
    EXPECT_EQ(last_line(), "Error: 'abc' is an invalid parameter");
    EXPECT_EQ(console_execute("needint"), -1);
    EXPECT_EQ(last_line(), "Error: Not enough parameters.");
    // A correct command straight after two aborted ones shows that the abort leaves the console
    // usable.
    EXPECT_EQ(console_execute("needint 12"), 0);
    EXPECT_TRUE(after_argument);
}

TEST(console, output_fills_the_ring)
{
    int start = console_write_index();
    // Three lines: the blank one counts, and the last needs no newline. The next output starts a
    // line of its own instead of continuing "two", and its closing newline adds no blank line.
    console_output("one\n\ntwo", nullptr);
    EXPECT_EQ(console_write_index(), (start + 3) % CONSOLE_NUM_LINES);
    EXPECT_EQ(last_lines(3), (std::vector<std::string>{ "one", "", "two" }));
    console_output("word\n", nullptr);
    EXPECT_EQ(console_write_index(), (start + 4) % CONSOLE_NUM_LINES);
    // Empty and null text add nothing to the ring.
    console_output("", nullptr);
    console_output(nullptr, nullptr);
    EXPECT_EQ(console_write_index(), (start + 4) % CONSOLE_NUM_LINES);
    color red(255, 0, 0, 255);
    console_output(std::string(300, 'x').c_str(), &red);
    EXPECT_EQ(last_line(), std::string(CONSOLE_LINE_LENGTH, 'x'));
    EXPECT_EQ(console_line_color((console_write_index() + CONSOLE_NUM_LINES - 1) % CONSOLE_NUM_LINES), red);

    int before = console_write_index();
    for (int i = 0; i < 501; i++)
        console_printf("line %d\n", i);
    EXPECT_EQ(console_write_index(), (before + 501) % CONSOLE_NUM_LINES);
    EXPECT_STREQ(console_line_text(before), "line 500");  // the oldest was overwritten
}

TEST(console, history_keeps_eight_and_reloads)
{
    // Nine entries go into a history of eight, so "volume 0" drops out and entry 0 is the oldest
    // one left.
    for (int i = 0; i < 9; i++) {
        console_set_input(("volume " + std::to_string(i)).c_str());
        EXPECT_EQ(console_enter(), 0);
    }
    EXPECT_EQ(console_history_last(), 7);
    EXPECT_STREQ(console_history_entry(0), "volume 1");  // the oldest was dropped
    EXPECT_STREQ(console_history_entry(7), "volume 8");
    // A line that fails is neither cleared from the input nor added to the history.
    console_set_input("needint x");
    EXPECT_EQ(console_enter(), -1);
    EXPECT_STREQ(console_get_input(), "needint x");  // a failing line stays
    EXPECT_STREQ(console_history_entry(7), "volume 8");

    // The history file came into being after the directory was indexed, so the path is scanned
    // again before loading.
    rescan();
    console_load_history();  // from the saved file
    EXPECT_EQ(console_history_last(), 7);
    EXPECT_STREQ(console_history_entry(0), "volume 1");

    // Kept so that the real history can be put back after the damaged files below.
    std::string saved = tarn::read_file("console_history");
    std::string long_entry(255, 'q');  // a longer stored entry is cut
    // Lengths are passed to std::string because the bytes contain NULs, at which a C string would
    // end. The literals are split because a hex escape would otherwise take in following letters
    // such as "abc" as digits.
    struct case_ {
        std::string bytes;
        int last;
        const char* first;
    } cases[] = {
        { std::string("\xff\xff\xff\xff", 4), -1, nullptr },                   // saved empty
        { std::string("\x00\x00\x00\x00\x03\x00" "abc", 10), 0, "abc" },
        { std::string("\x09\x00\x00\x00\x01\x00" "a\x01\x00" "b", 11), 1, "a" },  // clamped, then short
        { std::string("\x00\x00\x00\x00\x2c\x01", 6) + std::string(300, 'q'), 0, long_entry.c_str() },
        { std::string("\x00\x00", 2), -1, nullptr },
        { "", -1, nullptr },
    };
    for (const case_& c : cases) {
        tarn::write_file("console_history", c.bytes);
        console_load_history();
        EXPECT_EQ(console_history_last(), c.last) << c.bytes.size();
        // Rows that leave no history have no first entry to compare.
        if (c.first) {
            EXPECT_STREQ(console_history_entry(0), c.first);
        }
    }
    // Puts the saved history back, so the tests that follow do not start from the last damaged
    // file.
    tarn::write_file("console_history", saved);
    console_load_history();
}

TEST(console, scripts_run_line_by_line_and_stop_at_errors)
{
    tarn::write_file("setup.txt", "  volume 3  \r\n\r\n// not a command\nvolume 4\n");
    tarn::write_file("good.txt", "volume 8\nscript inner\n");
    tarn::write_file("inner.txt", "volume 9\n");
    tarn::write_file("loop.txt", "script loop\n");  // runs itself
    rescan();
    volume = 0;
    // The name's extension becomes .txt; the failing line ends the script, not the
    // command, and the lines after it do not run.
    EXPECT_EQ(console_execute("script setup.cfg"), 0);
    EXPECT_EQ(volume, 3);
    EXPECT_EQ(last_lines(2), (std::vector<std::string>{ "Unknown command '/'",
                                                         "Error processing script line 3: '// not a command'" }));
    // Called directly, the script reports its failing line as -1, although the command above
    // returned 0 for the same file. The name is also found without an extension.
    EXPECT_EQ(console_run_script("setup"), -1);

    EXPECT_EQ(console_execute("script good"), 0);
    // 8 comes from good.txt and 9 from inner.txt, so 9 proves that the nested script ran, and ran
    // last.
    EXPECT_EQ(volume, 9);

    // Scripts that cannot run fail the command, each in one line: one that runs
    // itself stops at the depth limit (every script of the chain ends, said once),
    // one that is not there, and one holding a NUL byte (nothing of it runs).
    tarn::write_file("nul.txt", std::string("volume 5\r\nvolume 6\rvol") + '\0' + "ume 7\nvolume 8\n");
    rescan();
    volume = 0;
    struct case_ {
        const char* line;
        std::vector<std::string> said;
    } cases[] = {
        { "script loop", { "Error: scripts nested deeper than 8" } },
        { "script missing", { "Error: no script file missing.txt" } },
        { "script nul", { "Error: the script file nul.txt holds a NUL byte in line 3; nothing of it runs" } },
    };
    for (const case_& c : cases) {
        int before = console_write_index();
        EXPECT_EQ(console_execute(c.line), -1) << c.line;
        // Counts the lines written; adding CONSOLE_NUM_LINES keeps the difference positive when
        // the ring has wrapped.
        int written = (console_write_index() - before + CONSOLE_NUM_LINES) % CONSOLE_NUM_LINES;
        if (c.line == std::string("script loop"))
            written -= 8;  // each script of the chain said it was executing
        EXPECT_EQ(written, 1) << c.line;
        EXPECT_EQ(last_line(), c.said[0]);
    }
    // None of the three failures may change the volume, not even the valid "volume 5" that stands
    // before the NUL byte.
    EXPECT_EQ(volume, 0);
    // The direct call returns CONSOLE_SCRIPT_NOT_RUN where the command gave -1.
    EXPECT_EQ(console_run_script("nul"), CONSOLE_SCRIPT_NOT_RUN);
    EXPECT_EQ(console_execute("script good"), 0);  // the depth is counted afresh
    EXPECT_EQ(volume, 9);
    // Without a name the command prints its usage and still succeeds.
    EXPECT_EQ(console_execute("script"), 0);
    EXPECT_EQ(last_line(), "Usage: script <scriptfilename>");
}

TEST(console, command_list_file)
{
    EXPECT_EQ(console_execute("cmdlist"), 0);
    std::string text = tarn::read_file("console_commands.txt");
    EXPECT_NE(text.find("arg - Takes any argument\n"), std::string::npos) << text;
    // noop has an empty description, so its line is the bare name without a dash.
    EXPECT_NE(text.find("\nnoop\n"), std::string::npos) << text;
    EXPECT_EQ(console_execute("help cmdlist"), 0);
    EXPECT_EQ(last_line(), "Print out console commands to the text file console.txt");
}

TEST(console, keys_edit_complete_and_run)
{
    // Starts from an empty key queue and an empty input line, so nothing left by earlier tests is
    // typed.
    key_init(0, false, false);
    key_flush();
    console_set_input("");
    // Handles each key before pushing the next, so every key acts on the line the previous one
    // left.
    auto press = [](std::initializer_list<int> codes) {
        for (int c : codes) {
            key_push(c);
            console_process_keys();
        }
    };
    press({ 0x2F, 0x18, 0x26, KEY_BACKSP });  // v o l, backspace
    EXPECT_STREQ(console_get_prompt(), "] vo");
    // "vo" completes to the command's name plus a space, ready for an argument.
    press({ KEY_TAB });
    EXPECT_STREQ(console_get_input(), "volume ");
    press({ 0x02 | KEY_SHIFTED });  // "!": no command takes it, but it is typed
    EXPECT_STREQ(console_get_input(), "volume !");
    // Backspace removes the "!", and the next key types "2", so Enter runs "volume 2" and clears
    // the input.
    press({ KEY_BACKSP, 0x03, KEY_ENTER });
    EXPECT_EQ(volume, 2);
    EXPECT_STREQ(console_get_input(), "");
    EXPECT_STREQ(console_history_entry(console_history_last()), "volume 2");
    press({ KEY_F3 });
    EXPECT_STREQ(console_get_input(), "volume 2");
    // Up shows the newest entry, and Down from there goes round to the oldest, entry 0.
    press({ KEY_UP });
    EXPECT_STREQ(console_get_input(), console_history_entry(console_history_last()));
    press({ KEY_DOWN });
    EXPECT_STREQ(console_get_input(), console_history_entry(0));

    console_set_input("");
    win32_set_clipboard_text("noop\r\n\x01tail");
    press({ KEY_CTRLED | KEY_V });
    EXPECT_STREQ(console_get_input(), "nooptail");  // only printable characters
    press({ KEY_SHIFTED | KEY_INSERT });
    EXPECT_STREQ(console_get_input(), "nooptailnooptail");

    console_set_input("");
    press({ KEY_A | KEY_CTRLED });  // other combinations type their letter
    EXPECT_STREQ(console_get_input(), "a");
    // The first page goes 18 lines back from the write index and each further one 16, giving 34.
    // Two pages down return to 34 - 32 = 2, and a third would pass the newest line.
    press({ KEY_PAGEUP });
    EXPECT_EQ(console_scroll_position(), (console_write_index() - 18 + CONSOLE_NUM_LINES) % CONSOLE_NUM_LINES);
    press({ KEY_PAGEUP });
    EXPECT_EQ(console_scroll_position(), (console_write_index() - 34 + CONSOLE_NUM_LINES) % CONSOLE_NUM_LINES);
    press({ KEY_PAGEDOWN, KEY_PAGEDOWN });
    EXPECT_EQ(console_scroll_position(), (console_write_index() - 2 + CONSOLE_NUM_LINES) % CONSOLE_NUM_LINES);
    press({ KEY_PAGEDOWN });
    EXPECT_EQ(console_scroll_position(), -1);  // reaching the newest line ends scrolling
    press({ KEY_PAGEUP, KEY_END });
    EXPECT_EQ(console_scroll_position(), -1);

    console_show();
    EXPECT_TRUE(console_is_visible());
    // Showing starts the slide at height 0 and hiding starts it at full height. The bottom edge
    // lies 11 below the height in both cases.
    EXPECT_EQ(console_panel_bottom(), 11);
    console_hide();
    EXPECT_FALSE(console_is_visible());
    EXPECT_EQ(console_panel_bottom(), CONSOLE_PANEL_HEIGHT + 11);
}

TEST(console, window_view_draws_lines_and_colour_tags)
{
    os_start("tarn_console_test", "console", false, true);
    ASSERT_TRUE(os_is_started());
    // Throws away what was drawn while the window opened, so the records below come from
    // console_draw_gdi alone.
    win32_take_gdi_records();
    console_set_input("typed");
    console_output("[$Red]alarm[$Blue]calm [x] end", nullptr);
    console_draw_gdi();
    std::vector<win32_gdi_record> records = win32_take_gdi_records();
    std::vector<std::pair<std::string, COLORREF>> texts;
    // Fills are recorded too; keeping only the texts lets them be compared by position.
    for (const win32_gdi_record& r : records)
        if (r.is_text)
            texts.push_back({ r.text, r.color });
    // Ends the test here if too few texts were drawn, since the lines below index up to 3.
    ASSERT_GE(texts.size(), 4u);
    // The cursor blinks with the clock, so the prompt may be drawn with or without the underscore.
    EXPECT_TRUE(texts[0].first == "] typed_" || texts[0].first == "] typed") << texts[0].first;
    EXPECT_EQ(texts[0].second, win32_rgb(128, 128, 128));
    EXPECT_EQ(texts[1], (std::pair<std::string, COLORREF>{ "alarm", win32_rgb(192, 0, 0) }));
    EXPECT_EQ(texts[2], (std::pair<std::string, COLORREF>{ "calm ", win32_rgb(0, 0, 192) }));
    // "[x]" is not a colour tag, so its brackets are drawn and the blue set before it stays in
    // force.
    EXPECT_EQ(texts[3], (std::pair<std::string, COLORREF>{ "[x] end", win32_rgb(0, 0, 192) }));
    EXPECT_FALSE(records[0].is_text);  // the client area is cleared first
    EXPECT_EQ(records[0].rect.right, WIN32_DEFAULT_WINDOW_WIDTH);
    console_draw_gdi();  // nothing changed: nothing drawn
    EXPECT_TRUE(win32_take_gdi_records().empty());
    os_shutdown();
}

TEST(console, system_report)
{
    // 130 MB is reported as 132 and 127.9 MB as 128, both multiples of 4. The last amount does not
    // fit in 32 bits and must still come out whole.
    struct case_ {
        uint64_t bytes;
        const char* line;
    } cases[] = { { 130ull << 20, "Total RAM: 132 MB\n" },
                  { static_cast<uint64_t>(127.9 * 1048576), "Total RAM: 128 MB\n" },
                  { 64ull << 30, "Total RAM: 65536 MB\n" } };
    for (const case_& c : cases) {
        win32_set_total_physical_memory(c.bytes);
        char memory[2048];
        text_buffer report(memory, sizeof(memory), 0);
        os_system_info(&report, false);
        std::string text = report.text();
        // rfind with position 0 looks only at the start of the text, so this checks a prefix.
        EXPECT_EQ(text.rfind("CPU Type: ", 0), 0u) << text;
        EXPECT_NE(text.find("\nCPU Speed: "), std::string::npos);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
    win32_set_total_physical_memory(0);
    EXPECT_EQ(console_execute("sysinfo"), 0);
    EXPECT_EQ(last_line().rfind("Total RAM: ", 0), 0u);
}

TEST(console, panel_slides_one_pixel_per_millisecond)
{
    console_show();
    EXPECT_EQ(console_panel_height(), 0);
    // The steps add up. Showing: 50, then -5 changes nothing, then 150, and 200 is held at 192,
    // which ends the slide.
    struct step {
        int ms, height;
        bool animating;
    } showing[] = { { 50, 50, true }, { -5, 50, true }, { 100, 150, true }, { 50, 192, false }, { 50, 192, false } };
    for (const step& s : showing) {
        EXPECT_EQ(console_step_panel(s.ms), s.height) << s.ms;
        EXPECT_EQ(console_is_animating(), s.animating) << s.ms;
    }
    EXPECT_EQ(console_panel_bottom(), 203);
    console_hide();
    // From 192 the panel goes to 92, -8 and -10, still moving, and stops at -11, where the bottom
    // edge reaches 0. Further steps leave it there.
    step hiding[] = { { 100, 92, true }, { 100, -8, true }, { 2, -10, true }, { 1, -11, false }, { 100, -11, false } };
    for (const step& s : hiding) {
        EXPECT_EQ(console_step_panel(s.ms), s.height) << s.ms;
        EXPECT_EQ(console_is_animating(), s.animating) << s.ms;
    }
    EXPECT_FALSE(console_is_visible());
    // A frame far longer than the slide ends it at once.
    console_show();
    EXPECT_EQ(console_step_panel(2000000000), CONSOLE_PANEL_HEIGHT);
    console_hide();
    EXPECT_EQ(console_step_panel(2000000000), -11);
}

TEST(console, cursor_blinks_every_300_ms_of_real_time)
{
    // A fixed clock makes the blink repeatable. Starting from 1000, the cursor flips at 1300 and
    // 1600, while at 1299 and 1599, one millisecond early, it must not.
    timestamp_set_clocks(0, 1000);
    const bool first = console_update_cursor();  // may flip once: the timer was set earlier
    // A second call at the same time must not flip the cursor again.
    EXPECT_EQ(console_update_cursor(), first);
    timestamp_set_clocks(0, 1299);
    EXPECT_EQ(console_update_cursor(), first);
    timestamp_set_clocks(0, 1300);
    EXPECT_EQ(console_update_cursor(), !first);
    timestamp_set_clocks(0, 1599);
    EXPECT_EQ(console_update_cursor(), !first);
    timestamp_set_clocks(0, 1600);
    EXPECT_EQ(console_update_cursor(), first);
}

} // namespace

// The console's clamp (of the history's index) holds each bound and the values one
// past it.
TEST(console, int_clamp_holds_both_bounds)
{
    struct case_ {
        int value, expected;
    } cases[] = { { -1, 0 }, { 0, 0 }, { 1, 1 }, { 15, 15 }, { 16, 16 }, { 17, 16 }, { INT32_MIN, 0 }, { INT32_MAX, 16 } };
    for (const case_& c : cases) {
        // int_clamp changes its argument in place, so it works on a copy of the constant case
        // value.
        int v = c.value;
        int_clamp(&v, 0, 16);
        EXPECT_EQ(v, c.expected) << c.value;
    }
}
