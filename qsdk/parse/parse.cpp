// The table parser's cursor, its typed reads and the table-notation writers. Its
// file-backed calls (open, the multi-line writer, the package preload) stand on the
// file floor: qsdk/qfile/parse_file.cpp.
#include "qsdk/parse/parse.h"

#include "qsdk/os/os.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Turns a text held in memory into typed values by moving one cursor over a private
// zero-terminated copy, and formats values in the same notation. Once open_text has filled the
// state, the typed reads pass blanks and comments, check the character they stand on and leave the
// cursor behind what they took. The cursor and the line number are kept separately, so code that
// passes a line end has to update both. Input that does not match ends in error, which never
// returns, so later statements rely on the check. A table-driven CRC-32 serves compute_crc.
constexpr char EXCERPT_FILLER = 22;  // stands for every control character in an excerpt

// Changes A to Z only and leaves bytes above 127 as they are, so matching does not depend on the
// locale.
char lower_ascii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The range 9 to 13 takes in tab, line feed and carriage return, so a caller that cares about
// lines must test for those before asking this.
bool is_white(char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Whether `text` starts with `token` without regard to case.
bool starts_nocase(const char* text, const char* token)
{
    for (size_t i = 0; token[i]; i++)
        if (!text[i] || lower_ascii(text[i]) != lower_ascii(token[i]))
            return false;
    return true;
}

// `out` needs n + 1 characters. The byte is compared unsigned: as a signed char, a byte above 127
// would be negative and wrongly replaced by the filler.
void excerpt(char* out, const char* from, int n)
{
    for (int i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(from[i]);
        out[i] = c < 32 ? EXCERPT_FILLER : static_cast<char>(c);
    }
    out[n] = 0;
}

} // namespace

parse_state::parse_state() = default;

parse_state::~parse_state()
{
    close();
}

// `text` must not point into this state's own text, because close frees that block before the copy
// is made. A null text opens as an empty one, and a name longer than 255 characters is cut.
int parse_state::open_text(const char* text, const char* name)
{
    close();
    std::snprintf(file_name_, sizeof(file_name_), "%s", name ? name : "");
    size_t n = text ? std::strlen(text) : 0;
    text_ = static_cast<char*>(std::malloc(n + 1));
    if (!text_)
        FATAL_ERROR("Out of memory for a parse text of %zu bytes", n);
    if (n)
        std::memcpy(text_, text, n);
    // The scans below have no length check of their own; they stop at this zero.
    text_[n] = 0;
    size_ = static_cast<int>(n);
    rewind();
    return 0;
}

// Leaves the state as if newly built except for the file name. Calling it twice is harmless, since
// the pointer is null the second time and free accepts null.
void parse_state::close()
{
    // the text is this state's own copy, preload or not
    std::free(text_);
    text_ = nullptr;
    size_ = 0;
    cursor_ = 0;
    line_ = 1;
}

void parse_state::rewind()
{
    if (!text_)
        return;
    cursor_ = 0;
    line_ = 1;
}

// Line and offset are saved as a pair because the line is counted along the way and not worked out
// from the offset. A saved position means something only for the text it was taken from.
void parse_state::save_position(position* saved) const
{
    saved->line = line_;
    saved->offset = cursor_;
}

void parse_state::restore_position(const position& saved)
{
    line_ = saved.line;
    cursor_ = saved.offset;
}

// Blanks are not skipped first, so a text with only blanks or comments left is not yet at its end.
bool parse_state::at_end() const
{
    return !text_ || text_[cursor_] == 0;
}

char parse_state::peek(int ahead) const
{
    // every look ahead stops at the terminating zero
    if (!text_)
        return 0;
    // Looking straight at cursor_ + ahead could read beyond the block when the text ends sooner,
    // so each character on the way is tested.
    for (int i = 0; i < ahead; i++)
        if (!text_[cursor_ + i])
            return 0;
    return text_[cursor_ + ahead];
}

// A line ends at a carriage return, or at a line feed that does not follow one, so
// CR LF and LF text count the same lines.
bool parse_state::line_end_at(int at) const
{
    char c = text_[at];
    // In "a\r\nb" index 1 counts and index 2 does not, giving one line end. The test for 0 keeps
    // the look back from reading before the text.
    return c == '\r' || (c == '\n' && (at == 0 || text_[at - 1] != '\r'));
}

// Takes CR LF as one step and counts it once. At the terminating zero it does nothing, so a last
// line without a line end needs no special case.
void parse_state::advance_over_line_end()
{
    if (text_[cursor_] == '\r') {
        cursor_++;
        if (text_[cursor_] == '\n')
            cursor_++;
        line_++;
    } else if (text_[cursor_] == '\n') {
        cursor_++;
        line_++;
    }
}

// Blanks and comments may alternate, so the loop runs until neither is found. A "//" comment stops
// before its line end, which the next pass then counts as white space.
char parse_state::skip_white()
{
    if (!text_)
        return 0;
    for (;;) {
        char c = text_[cursor_];
        if (is_white(c)) {
            if (line_end_at(cursor_))
                line_++;
            cursor_++;
        } else if (!skip_comment()) {
            return c;
        }
    }
}

bool parse_state::skip_comment()
{
    if (text_[cursor_] != '/')
        return false;
    if (text_[cursor_ + 1] == '/') {
        while (text_[cursor_] && text_[cursor_] != '\r' && text_[cursor_] != '\n')
            cursor_++;
        return true;
    }
    if (text_[cursor_ + 1] == '*') {
        cursor_ += 2;
        while (text_[cursor_] && !(text_[cursor_] == '*' && text_[cursor_ + 1] == '/')) {
            if (line_end_at(cursor_))
                line_++;
            cursor_++;
        }
        // A block comment that is never closed runs to the end of the text; the cursor must then
        // stay on the zero and not step over it.
        if (text_[cursor_])
            cursor_ += 2;
        return true;
    }
    return false;
}

// A block comment is passed whole even when it spans lines, so the cursor can end on a later line
// than it started on.
char parse_state::skip_white_in_line()
{
    if (!text_)
        return 0;
    for (;;) {
        char c = text_[cursor_];
        // Tested before is_white, which would accept both line end characters as blanks and carry
        // the cursor on to the next line.
        if (c == '\r' || c == '\n')
            return c;
        if (is_white(c)) {
            cursor_++;
        } else if (!skip_comment()) {
            return c;
        }
    }
}

void parse_state::skip_line()
{
    if (!text_)
        return;
    while (text_[cursor_] && text_[cursor_] != '\r' && text_[cursor_] != '\n')
        cursor_++;
    advance_over_line_end();
}

// Blanks and comments at the cursor are passed before the search and stay passed when it fails, so
// a caller that needs the old place must save it, as find_token does. The search itself is a plain
// strstr, which also finds the token inside later comments or strings.
bool parse_state::seek_token(const char* token, const char* stop)
{
    if (!text_ || !token)
        return false;
    skip_white();
    if (cursor_ > size_)
        return false;
    const char* from = text_ + cursor_;
    const char* found = std::strstr(from, token);
    if (!found)
        return false;
    if (stop && *stop) {
        const char* stop_at = std::strstr(from, stop);
        // Only a stop that begins before the token blocks it. With the token at offset 20, a stop
        // at 10 gives false, while one at 20 or 30 has no effect.
        if (stop_at && stop_at < found)
            return false;
    }
    int target = static_cast<int>(found - text_);
    // The jump passes over text that nobody has counted yet, so the line ends between the old
    // cursor and the target are added here.
    for (int i = cursor_; i < target; i++)
        if (line_end_at(i))
            line_++;
    cursor_ = target;
    return true;
}

// The second search starts at offset 0 and covers the whole text, including what lies before the
// cursor. When both fail, the saved position also undoes the blanks that seek_token passed.
bool parse_state::find_token(const char* token)
{
    position saved;
    save_position(&saved);
    if (seek_token(token))
        return true;
    if (text_) {
        cursor_ = 0;
        line_ = 1;
        if (seek_token(token))
            return true;
    }
    restore_position(saved);
    return false;
}

// A missing token gives false here and is not fatal. After a hit the cursor stands on the token,
// and required_token serves to move past it.
bool parse_state::find_required(const char* token)
{
    if (!find_token(token))
        return false;
    required_token(token);
    return true;
}

bool parse_state::seek_required(const char* token, const char* stop)
{
    if (!seek_token(token, stop))
        return false;
    required_token(token);
    return true;
}

// The cursor moves over blanks and comments whatever the answer is. The match is a prefix test:
// "name" also matches the start of "names", and the character after the token is not looked at.
bool parse_state::at_token(const char* token)
{
    if (!text_ || !token)
        return false;
    skip_white();
    return starts_nocase(text_ + cursor_, token);
}

bool parse_state::optional_token(const char* token)
{
    if (!at_token(token))
        return false;
    cursor_ += static_cast<int>(std::strlen(token));
    return true;
}

bool parse_state::optional_quoted_token(const char* token)
{
    if (!text_ || !token)
        return false;
    skip_white();
    size_t n = std::strlen(token);
    // The order matters: the closing quote is looked up at offset n + 1 only after the token has
    // matched in full, which proves that the text reaches that far.
    if (text_[cursor_] != '"' || !starts_nocase(text_ + cursor_ + 1, token) || text_[cursor_ + 1 + n] != '"')
        return false;
    cursor_ += static_cast<int>(n) + 2;
    return true;
}

void parse_state::required_token(const char* token)
{
    if (optional_token(token))
        return;
    std::string expected = std::string("\"") + (token ? token : "") + "\"";
    error(expected.c_str());
}

// Shows up to 40 characters on each side of the cursor, so callers put the cursor on the offending
// text before they call.
void parse_state::error(const char* expected)
{
    char after[PARSE_EXCERPT + 1];
    char before[PARSE_EXCERPT + 1];
    const char* text = this->text();
    int after_length = 0;
    while (after_length < PARSE_EXCERPT && text[cursor_ + after_length])
        after_length++;
    excerpt(after, text + cursor_, after_length);
    // With the cursor at 100 the earlier excerpt covers offsets 60 to 99; with the cursor at 15 it
    // starts at 0 and holds 15 characters.
    int start = cursor_ > PARSE_EXCERPT ? cursor_ - PARSE_EXCERPT : 0;
    excerpt(before, text + start, cursor_ - start);
    FATAL_ERROR("Parsing file \"%s\", at line #%d\nExpected %s but found this text:\n\n[%s]\n\nPrior text was this:\n\n[%s]\n",
                file_name_, line_, expected, after, before);
}

// Values ---------------------------------------------------------------------------------

bool parse_state::read_bool()
{
    skip_white();
    static const struct {
        const char* word;
        bool value;
    } words[] = { { "true", true }, { "yes", true }, { "false", false }, { "no", false } };
    for (const auto& w : words) {
        if (starts_nocase(text() + cursor_, w.word)) {
            cursor_ += static_cast<int>(std::strlen(w.word));
            return w.value;
        }
    }
    error("a boolean value");
}

// Expects the cursor on the first digit: blanks and a sign are the caller's part. "0x1F" gives 1,
// then 1 * 16 + 15 = 31. A bare "0x" has no digits and is fatal.
int parse_state::read_int_digits(const char* expectation)
{
    // accumulated without sign so that a long number wraps instead of overflowing
    uint32_t value = 0;
    int digits = 0;
    if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
        cursor_ += 2;
        while (hex_value(peek()) >= 0) {
            value = value * 16 + static_cast<uint32_t>(hex_value(peek()));
            cursor_++;
            digits++;
        }
    } else {
        while (is_digit(peek())) {
            value = value * 10 + static_cast<uint32_t>(peek() - '0');
            cursor_++;
            digits++;
        }
    }
    if (digits == 0)
        error(expectation);
    return static_cast<int>(value);
}

int parse_state::read_int()
{
    skip_white();
    bool negative = false;
    if (peek() == '-') {
        negative = true;
        cursor_++;
    }
    uint32_t value = static_cast<uint32_t>(read_int_digits("an integer"));
    // Negating in unsigned arithmetic keeps "-2147483648" valid: its magnitude 2147483648 has no
    // positive int, but 0u minus it gives the bit pattern of the lowest int.
    return static_cast<int>(negative ? 0u - value : value);
}

// A minus sign is not a digit and so is fatal. Values above 2147483647 pass through the int result
// and come back unchanged by the cast.
uint32_t parse_state::read_uint()
{
    skip_white();
    return static_cast<uint32_t>(read_int_digits("a uint"));
}

float parse_state::read_float()
{
    skip_white();
    // The sign is taken here and applied at the end, because the whole part of "-0.5" is 0 and
    // could not carry it. For "-2.25" the whole part is 2, the fraction 0.2 + 0.05, and the sum is
    // negated.
    bool negative = false;
    if (peek() == '-') {
        negative = true;
        cursor_++;
    }
    float whole = 0.0f;
    // A number may begin with the point, as in ".5"; read_int would stop on it for want of digits.
    if (peek() != '.')
        whole = static_cast<float>(read_int());
    float fraction = 0.0f;
    if (peek() == '.') {
        cursor_++;
        float f = 0.1f;
        while (is_digit(peek())) {
            fraction += static_cast<float>(peek() - '0') * f;
            f *= 0.1f;
            cursor_++;
        }
    }
    float value = whole + fraction;
    return negative ? -value : value;
}

// Commas between the components are optional, so "<1 2 3>" and "<1, 2, 3>" read the same. The
// components are stored one by one, as they are read.
void parse_state::read_vector(vector* v)
{
    if (skip_white() != '<')
        error("a vector");
    cursor_++;
    v->x = read_float();
    optional_token(",");
    v->y = read_float();
    optional_token(",");
    v->z = read_float();
    if (skip_white() != '>')
        error("a vector terminator");
    cursor_++;
}

void parse_state::read_matrix(matrix* m)
{
    if (skip_white() != '[')
        error("a matrix");
    cursor_++;
    read_vector(&m->rvec);
    optional_token(",");
    read_vector(&m->uvec);
    optional_token(",");
    read_vector(&m->fvec);
    if (skip_white() != ']')
        error("a matrix terminator");
    cursor_++;
}

// Unlike in a vector, the commas are required here; only the one before alpha may be missing,
// together with its number.
void parse_state::read_color(color* c)
{
    if (skip_white() != '{')
        error("a color");
    cursor_++;
    int r = read_int();
    required_token(",");
    int g = read_int();
    required_token(",");
    int b = read_int();
    int a = 0;
    if (optional_token(","))
        a = read_int();
    if (skip_white() != '}')
        error("a color terminator");
    cursor_++;
    // The casts keep the low eight bits of each number, so 300 is stored as 44.
    c->set(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), static_cast<uint8_t>(a));
}

int parse_state::read_string(char* buffer, int size, char open, char close)
{
    // A zero `open` has to be refused: at the end of the text skip_white returns 0, which would
    // match it and start the scan behind the terminator. The check also catches a state without
    // text.
    if (skip_white() != open || !open)
        error("a string");
    int start = cursor_ + 1;
    int end = start;
    while (text_[end] != close) {
        if (!text_[end] || text_[end] == '\r' || text_[end] == '\n') {
            // Moves the cursor to where the string broke off, so that the error shows that place
            // and not the opening character.
            cursor_ = end;
            error("a string terminator");
        }
        end++;
    }
    int length = end - start;
    // The zero needs one place, so a buffer of 256 takes at most 255 characters.
    if (length >= size)
        FATAL_ERROR("Not enough storage provided (%d) for parsed C string (len=%d)", size, length);
    std::memcpy(buffer, text_ + start, static_cast<size_t>(length));
    buffer[length] = 0;
    cursor_ = end + 1;
    return length;
}

void parse_state::read_dyn_string(dyn_string* dest, char open, char close)
{
    char buffer[PARSE_DYN_STRING_MAX + 1];
    read_string(buffer, sizeof(buffer), open, close);
    *dest = buffer;
}

// Leading blanks and comments are dropped, while comments further inside stay in the result. The
// terminator is found with its exact case. A null terminator ends in the error branch, so strlen
// below never sees one.
void parse_state::read_multiline(dyn_string* dest, const char* terminator)
{
    skip_white();
    position saved;
    save_position(&saved);
    int start = cursor_;
    if (!seek_token(terminator)) {
        restore_position(saved);
        std::string expected = std::string("multiline terminator \"") + (terminator ? terminator : "") + "\"";
        error(expected.c_str());
    }
    int end = cursor_;
    while (end > start && is_white(text_[end - 1]))
        end--;
    dest->assign_text(text_ + start, end - start);
    cursor_ += static_cast<int>(std::strlen(terminator));
}

void parse_state::read_multiline_joined(dyn_string* dest, const char* terminator)
{
    dyn_string raw;
    read_multiline(&raw, terminator);
    std::string joined;
    const char* t = raw.c_str();
    for (size_t i = 0; t[i]; i++) {
        if (t[i] == '\r')
            joined += ' ';
        else if (t[i] == '\n') {
            // A line feed after a carriage return adds nothing, since the carriage return has
            // already become the blank: "a\r\nb" and "a\nb" both give "a b".
            if (i == 0 || t[i - 1] != '\r')
                joined += ' ';
        } else
            joined += t[i];
    }
    *dest = joined.c_str();
}

void parse_state::read_list_open(const char* expectation)
{
    if (skip_white() != '(')
        error(expectation);
    cursor_++;
}

template <typename F>
int parse_state::read_list(const char* what, const char* terminator, int max, F&& read_element)
{
    read_list_open(what);
    int count = 0;
    for (;;) {
        // The closing parenthesis is tested before the count, so a full list is accepted: with max
        // 3, "(1 2 3)" returns 3 and "(1 2 3 4)" stops at the 4. Elements are separated by blanks
        // or comments.
        char c = skip_white();
        if (c == ')') {
            cursor_++;
            return count;
        }
        if (!c || count >= max)
            error(terminator);
        read_element(count++, c);
    }
}

int parse_state::read_string_list(dyn_string* dest, int max)
{
    return read_list("a string list", "a string list terminator", max, [&](int i, char) {
        char buffer[PARSE_MAX_QUOTED + 1];
        read_string(buffer, sizeof(buffer));
        dest[i] = buffer;
    });
}

// Numbers and quoted names may be mixed in one list. Without a resolver, a quoted name is fatal.
int parse_state::read_int_list(int* values, int max, parse_int_resolver resolver)
{
    return read_list("an integer list", "an integer list terminator", max, [&](int i, char c) {
        if (c != '"') {
            values[i] = read_int();
            return;
        }
        position saved;
        save_position(&saved);
        char buffer[PARSE_MAX_QUOTED + 1];
        read_string(buffer, sizeof(buffer));
        if (!resolver || !resolver(&values[i], i, buffer)) {
            // Goes back to the opening quote so that the error shows the rejected name as the text
            // found.
            restore_position(saved);
            error("an integer list element");
        }
    });
}

int parse_state::read_float_list(float* values, int max)
{
    return read_list("a float list", "a float list terminator", max,
                     [&](int i, char) { values[i] = read_float(); });
}

uint32_t parse_state::read_flags(const char* const* names, int count)
{
    read_list_open("a flags list");
    uint32_t bits = 0;
    // The result has 32 bits, and shifting 1u by 32 or more is undefined, so later names are not
    // considered.
    int limit = count < 32 ? count : 32;
    for (;;) {
        char c = skip_white();
        if (c == ')') {
            cursor_++;
            return bits;
        }
        if (!c)
            error("a flags list terminator");
        position saved;
        save_position(&saved);
        char buffer[PARSE_MAX_QUOTED + 1];
        read_string(buffer, sizeof(buffer));
        int match = -1;
        for (int i = 0; i < limit && names[i]; i++) {
            if (str_compare_nocase(names[i], buffer) == 0) {
                match = i;
                break;
            }
        }
        if (match < 0) {
            restore_position(saved);
            error("a valid flag name");
        }
        // With the names "a", "b", "c", the list ("c" "a") gives 4 | 1 = 5. A repeated name
        // changes nothing, and an empty list gives 0.
        bits |= 1u << match;
    }
}

// Compares without case and returns the first match, so of two equal names the lower index wins.
// An unknown name is fatal, with the cursor put back before it.
int parse_state::read_type(const char* const* names, int count)
{
    position saved;
    save_position(&saved);
    char buffer[PARSE_MAX_QUOTED + 1];
    read_string(buffer, sizeof(buffer));
    for (int i = 0; i < count && names[i]; i++)
        if (str_compare_nocase(names[i], buffer) == 0)
            return i;
    restore_position(saved);
    error("a valid type string");
}

int parse_state::read_xstr(char* buffer, int size, char open, char close)
{
    // The parenthesis is part of the token, so no blank may stand between it and the word.
    required_token("XSTR(");
    int id = read_int();
    required_token(",");
    read_string(buffer, size, open, close);
    required_token(")");
    return id;
}

// Lines -------------------------------------------------------------------------------------

bool parse_state::get_line(dyn_string* dest)
{
    // An empty line also gives an empty text but returns true; only the end of the text returns
    // false.
    if (at_end()) {
        *dest = "";
        return false;
    }
    int end = cursor_;
    while (text_[end] && text_[end] != '\r' && text_[end] != '\n')
        end++;
    dest->assign_text(text_ + cursor_, end - cursor_);
    cursor_ = end;
    advance_over_line_end();
    return true;
}

bool parse_state::get_line(char* buffer, int size)
{
    if (size <= 0)
        return false;
    if (at_end()) {
        buffer[0] = 0;
        return false;
    }
    int end = cursor_;
    while (text_[end] && text_[end] != '\r' && text_[end] != '\n')
        end++;
    int length = end - cursor_;
    // False here does not mean the end of the text. The buffer is left unwritten and the cursor
    // still stands on the long line, so a loop that merely retries would not advance.
    if (length >= size)
        return false;
    std::memcpy(buffer, text_ + cursor_, static_cast<size_t>(length));
    buffer[length] = 0;
    cursor_ = end;
    advance_over_line_end();
    return true;
}

// skip_white passes line ends too, so empty lines and comment lines are skipped and leading blanks
// dropped. A comment later on the line stays in the result.
bool parse_state::read_line(dyn_string* dest)
{
    skip_white();
    return get_line(dest);
}

bool parse_state::read_line(char* buffer, int size)
{
    skip_white();
    return get_line(buffer, size);
}

int parse_state::read_until(char* buffer, int size, const char* token, const char* stop)
{
    if (size <= 0)
        return 0;
    buffer[0] = 0;
    if (!text_)
        return 0;
    // Taken before seek_token skips blanks, so blanks and comments ahead of the token are part of
    // the result.
    int old = cursor_;
    if (seek_token(token, stop)) {
        int length = cursor_ - old;
        // Cuts only the copy: the cursor is already on the token. With size 8 and 20 characters
        // before the token, 7 are kept and 7 is returned.
        if (length > size - 1)
            length = size - 1;
        std::memcpy(buffer, text_ + old, static_cast<size_t>(length));
        buffer[length] = 0;
        return length;
    }
    // seek_token has passed the blanks by now, so the line starts at the first character after
    // them. A line that does not fit gives an empty buffer and 0.
    if (!get_line(buffer, size))
        buffer[0] = 0;
    return static_cast<int>(std::strlen(buffer));
}

// Runs over all size_ bytes from a fresh state, whatever the cursor position. No text and an empty
// text both give 0.
uint32_t parse_state::compute_crc() const
{
    crc32_state crc;
    return text_ ? crc.update(text_, size_) : 0;
}

// Writers --------------------------------------------------------------------------------------

void parse_write_bool(char* buffer, bool value)
{
    std::strcpy(buffer, value ? "true" : "false");
}

dyn_string parse_bool_string(bool value)
{
    return dyn_string(value ? "true" : "false");
}

void parse_write_vector(char* buffer, const vector& v, int decimals)
{
    std::sprintf(buffer, "< %.*f, %.*f, %.*f >", decimals, static_cast<double>(v.x), decimals,
                 static_cast<double>(v.y), decimals, static_cast<double>(v.z));
}

// With 2 decimals the vector 1, 2.5, 0 becomes "< 1.00, 2.50, 0.00 >", which read_vector accepts.
// The result is cut at 255 characters.
dyn_string parse_vector_string(const vector& v, int decimals)
{
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer), "< %.*f, %.*f, %.*f >", decimals, static_cast<double>(v.x), decimals,
                  static_cast<double>(v.y), decimals, static_cast<double>(v.z));
    return dyn_string(buffer);
}

namespace {

// The rows have no commas between them and the text opens with a line feed; read_matrix takes
// both, since it skips white space and treats row commas as optional.
std::string matrix_text(const matrix& m, int decimals)
{
    char buffer[1024];
    std::snprintf(buffer, sizeof(buffer),
                  "\n\t[ < %.*f, %.*f, %.*f >\n\t  < %.*f, %.*f, %.*f >\n\t  < %.*f, %.*f, %.*f > ]", decimals,
                  static_cast<double>(m.rvec.x), decimals, static_cast<double>(m.rvec.y), decimals,
                  static_cast<double>(m.rvec.z), decimals, static_cast<double>(m.uvec.x), decimals,
                  static_cast<double>(m.uvec.y), decimals, static_cast<double>(m.uvec.z), decimals,
                  static_cast<double>(m.fvec.x), decimals, static_cast<double>(m.fvec.y), decimals,
                  static_cast<double>(m.fvec.z));
    return buffer;
}

} // namespace

void parse_write_matrix(char* buffer, const matrix& m, int decimals)
{
    // The text is built in full first, and the copy includes its zero; the buffer must have room
    // for both.
    std::string text = matrix_text(m, decimals);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
}

dyn_string parse_matrix_string(const matrix& m, int decimals)
{
    return dyn_string(matrix_text(m, decimals).c_str());
}

// CRC-32 -------------------------------------------------------------------------------------------

namespace {

uint32_t crc_table[256];
bool crc_table_built = false;

} // namespace

// Each entry is the effect of one byte value on an otherwise zero checksum. For 128, seven shifts
// bring the bit down to 1 and the eighth step gives 0xEDB88320. Building again writes the same
// values.
void crc32_build_table()
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t v = i;
        for (int bit = 0; bit < 8; bit++)
            v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        crc_table[i] = v;
    }
    crc_table_built = true;
}

uint32_t crc32_state::update(const void* bytes, int n)
{
    if (!crc_table_built)
        crc32_build_table();
    const auto* p = static_cast<const uint8_t*>(bytes);
    // The low byte of the value, mixed with the input byte, picks the entry; the other bits move
    // down by eight. The value carries over between calls, so a block fed in pieces gives the same
    // result as in one call.
    for (int i = 0; i < n; i++)
        value_ = (value_ >> 8) ^ crc_table[(value_ ^ p[i]) & 0xFF];
    return value_;
}
