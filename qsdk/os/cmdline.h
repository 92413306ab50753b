// Command-line options: static cmdline_option objects declared anywhere in the
// program link themselves into one list when constructed; a host program parses
// its command line once, and the declaring code then asks whether its option was
// given and for its argument. Option names match without regard to case.
#pragma once

constexpr int CMDLINE_MAX_ARGS = 50;        // further arguments are dropped
constexpr int CMDLINE_MAX_ARG_LENGTH = 511; // longer arguments are cut

class cmdline_option {
public:
    // Records the option (no argument, not found) and links a named one at the end
    // of the global list. `second_value` is kept and never read.
    cmdline_option(const char* name, void* second_value, bool takes_argument);
    // Frees the argument and unlinks the option.
    ~cmdline_option();
    cmdline_option(const cmdline_option&) = delete;
    cmdline_option& operator=(const cmdline_option&) = delete;

    bool found() const { return found_; }
    // The argument text (owned by the option), or null.
    const char* get_string() const { return argument_; }
    // The argument as a decimal integer (clamped to 32 bits), 0 without one.
    int get_int() const;
    // The argument as a float, 0.0 without one.
    float get_float() const;
    void free_argument();

    const char* name() const { return name_; }
    bool takes_argument() const { return takes_argument_; }
    void* second_value() const { return second_value_; }

private:
    struct sentinel_tag {};
    explicit cmdline_option(sentinel_tag);
    static cmdline_option* head();
    friend void cmdline_match_options();
    friend void cmdline_check_unknown();
    friend void cmdline_reset();
    friend const cmdline_option* cmdline_find_option(const char* name);

    cmdline_option* next_;
    cmdline_option* prev_;
    const char* name_;
    void* second_value_;
    char* argument_;
    bool found_;
    bool takes_argument_;
};

// Parses the process's own command line (GetCommandLineA) without its first word and
// registers cmdline_reset at program exit (once).
void cmdline_parse_program_args(bool report_unknown);
// Tokenizes the text, matches the options, and with report_unknown stops in the
// fatal error box at the first unmatched argument beginning with "-".
void cmdline_parse(const char* text, bool report_unknown, bool skip_first);
// cmdline_reset, then cmdline_parse(text, report_unknown, false).
void cmdline_reparse(const char* text, bool report_unknown);
// Frees every option's argument, clears found flags and the argument table.
void cmdline_reset();
// The n-th (from 0) argument that no option consumed, or null.
const char* cmdline_get_free_arg(int n);

// The steps of cmdline_parse. The tokenizer splits at blanks and tabs; a word that
// holds exactly one double quote opens or closes a quoted run whose words join with
// single blanks into one argument (the quotes stay in it); a run still open at the
// end of the text is one argument too.
void cmdline_tokenize(const char* text, bool skip_first);
void cmdline_match_options();
void cmdline_check_unknown();

// The argument table, for tests and diagnostics.
int cmdline_num_args();
const char* cmdline_get_arg(int n);
bool cmdline_arg_consumed(int n);
// The option of that name (any case), or null.
const cmdline_option* cmdline_find_option(const char* name);
// The last diagnostic text formed (never shown), empty when none.
const char* cmdline_last_diagnostic();
