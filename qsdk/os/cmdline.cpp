// Command-line options and the argument table.
#include "qsdk/os/cmdline.h"

#include "platform/win32/win32.h"
#include "platform/win32/win32_cmdline.h"
#include "qsdk/os/os.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

struct argument_slot {
    char* text;  // owned
    bool consumed;
};

argument_slot arguments[CMDLINE_MAX_ARGS];
int num_arguments = 0;
char diagnostic[2 * CMDLINE_MAX_ARG_LENGTH + 128];
bool reset_registered = false;

char* copy_text(const char* text)
{
    size_t n = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy)
        FATAL_ERROR("Out of memory copying a command line argument");
    std::memcpy(copy, text, n + 1);
    return copy;
}

void clear_arguments()
{
    for (argument_slot& slot : arguments) {
        std::free(slot.text);
        slot.text = nullptr;
        slot.consumed = false;
    }
    num_arguments = 0;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Collects one argument, cut at CMDLINE_MAX_ARG_LENGTH characters.
struct collector {
    char text[CMDLINE_MAX_ARG_LENGTH + 1];
    int length = 0;

    void add(const char* p, int n)
    {
        if (n > CMDLINE_MAX_ARG_LENGTH - length)
            n = CMDLINE_MAX_ARG_LENGTH - length;
        std::memcpy(text + length, p, static_cast<size_t>(n));
        length += n;
        text[length] = 0;
    }
    void clear()
    {
        length = 0;
        text[0] = 0;
    }
};

void store_argument(const char* text, bool* skip)
{
    if (*skip) {
        *skip = false;
        return;
    }
    if (num_arguments >= CMDLINE_MAX_ARGS)
        return;
    arguments[num_arguments].text = copy_text(text);
    arguments[num_arguments].consumed = false;
    num_arguments++;
}

} // namespace

cmdline_option::cmdline_option(sentinel_tag)
    : next_(this), prev_(this), name_(nullptr), second_value_(nullptr), argument_(nullptr), found_(false),
      takes_argument_(false)
{
}

cmdline_option* cmdline_option::head()
{
    // made on first use, so options in any translation unit can link themselves in
    // during static construction
    static cmdline_option sentinel{ sentinel_tag{} };
    return &sentinel;
}

cmdline_option::cmdline_option(const char* name, void* second_value, bool takes_argument)
    : next_(this), prev_(this), name_(name), second_value_(second_value), argument_(nullptr), found_(false),
      takes_argument_(takes_argument)
{
    if (!name)
        return;
    cmdline_option* h = head();
    prev_ = h->prev_;
    next_ = h;
    h->prev_->next_ = this;
    h->prev_ = this;
}

cmdline_option::~cmdline_option()
{
    free_argument();
    if (name_ && next_ != this) {
        prev_->next_ = next_;
        next_->prev_ = prev_;
        next_ = prev_ = this;
    }
}

int cmdline_option::get_int() const
{
    if (!argument_)
        return 0;
    long value = std::strtol(argument_, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

float cmdline_option::get_float() const
{
    return argument_ ? std::strtof(argument_, nullptr) : 0.0f;
}

void cmdline_option::free_argument()
{
    std::free(argument_);
    argument_ = nullptr;  // so a later free or reset never frees it again
}

void cmdline_tokenize(const char* text, bool skip_first)
{
    clear_arguments();
    if (!text)
        return;
    bool skip = skip_first;
    bool inside_quotes = false;
    collector quoted;
    const char* p = text;
    for (;;) {
        while (is_blank(*p))
            p++;
        if (!*p)
            break;
        const char* word = p;
        while (*p && !is_blank(*p))
            p++;
        int n = static_cast<int>(p - word);
        int quotes = 0;
        for (int i = 0; i < n; i++)
            quotes += word[i] == '"';
        bool toggles = quotes == 1;
        if (inside_quotes) {
            quoted.add(" ", 1);
            quoted.add(word, n);
            if (toggles) {
                inside_quotes = false;
                store_argument(quoted.text, &skip);
            }
        } else if (toggles) {
            inside_quotes = true;
            quoted.clear();
            quoted.add(word, n);
        } else {
            collector single;
            single.add(word, n);
            store_argument(single.text, &skip);
        }
    }
    // a quote that never closes keeps the rest of the line as one argument
    if (inside_quotes)
        store_argument(quoted.text, &skip);
}

void cmdline_match_options()
{
    cmdline_option* h = cmdline_option::head();
    for (cmdline_option* o = h->next_; o != h; o = o->next_) {
        for (int i = 0; i < num_arguments; i++) {
            if (strcasecmp(arguments[i].text, o->name_) != 0)
                continue;
            o->found_ = true;
            arguments[i].consumed = true;
            if (!o->takes_argument_ || i + 1 >= num_arguments)
                continue;
            const char* next = arguments[i + 1].text;
            if (next[0] == '-') {
                std::snprintf(diagnostic, sizeof(diagnostic),
                              "Command line parameter %s requires argument, but next argument appears to be option (%s)\n",
                              arguments[i].text, next);
            } else if (next[0]) {
                o->free_argument();
                o->argument_ = copy_text(next);
                arguments[i + 1].consumed = true;
                i++;  // the argument is taken; it is no option name
            }
        }
    }
}

const cmdline_option* cmdline_find_option(const char* name)
{
    cmdline_option* h = cmdline_option::head();
    for (cmdline_option* o = h->next_; o != h; o = o->next_)
        if (name && strcasecmp(o->name_, name) == 0)
            return o;
    return nullptr;
}

void cmdline_check_unknown()
{
    for (int i = 0; i < num_arguments; i++) {
        const cmdline_option* o = cmdline_find_option(arguments[i].text);
        if (o) {
            // the next argument is passed over only when it was taken as this option's
            // argument; one that begins with "-" is checked like any other
            if (o->takes_argument_ && i + 1 < num_arguments && arguments[i + 1].text[0] != '-' &&
                arguments[i + 1].text[0])
                i++;
            continue;
        }
        if (arguments[i].text[0] == '-')
            FATAL_ERROR("Unrecognized command line parameter %s", arguments[i].text);
    }
}

void cmdline_parse(const char* text, bool report_unknown, bool skip_first)
{
    cmdline_tokenize(text, skip_first);
    cmdline_match_options();
    if (report_unknown)
        cmdline_check_unknown();
}

void cmdline_reparse(const char* text, bool report_unknown)
{
    cmdline_reset();
    cmdline_parse(text, report_unknown, false);
}

void cmdline_parse_program_args(bool report_unknown)
{
    cmdline_parse(GetCommandLineA(), report_unknown, true);
    if (!reset_registered) {
        reset_registered = true;
        win32_atexit(cmdline_reset);
    }
}

void cmdline_reset()
{
    cmdline_option* h = cmdline_option::head();
    for (cmdline_option* o = h->next_; o != h; o = o->next_) {
        o->free_argument();
        o->found_ = false;
    }
    clear_arguments();
}

const char* cmdline_get_free_arg(int n)
{
    for (int i = 0; i < num_arguments; i++) {
        if (arguments[i].consumed)
            continue;
        if (n-- == 0)
            return arguments[i].text;
    }
    return nullptr;
}

int cmdline_num_args()
{
    return num_arguments;
}

const char* cmdline_get_arg(int n)
{
    return n >= 0 && n < num_arguments ? arguments[n].text : nullptr;
}

bool cmdline_arg_consumed(int n)
{
    return n >= 0 && n < num_arguments && arguments[n].consumed;
}

const char* cmdline_last_diagnostic()
{
    return diagnostic;
}
