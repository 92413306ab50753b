// The table parser: a cursor over a whole text file that skips blanks and comments
// ("//" to the end of the line, "/* */"), finds tokens and reads typed values. Any
// malformed input is fatal: the error box names the file, the line and what was
// expected. Lines end with a carriage return, a line feed, or both. Also the
// engine's checksum, a CRC-32 over the reflected polynomial without inversions.
#pragma once

#include "qsdk/parse/color.h"
#include "qsdk/math/matrix.h"
#include "qsdk/math/vector.h"
#include "qsdk/parse/text.h"

#include <cstdint>

class file_object;

constexpr int PARSE_FILE_NAME_SIZE = 256;
constexpr int PARSE_MAX_QUOTED = 256;       // quoted list elements and pool strings
constexpr int PARSE_DYN_STRING_MAX = 254;   // read_dyn_string
constexpr int PARSE_EXCERPT = 40;           // characters of each excerpt in an error

// Resolves a quoted element of an integer list: stores its value in *slot and
// answers true, or false when the name means nothing.
using parse_int_resolver = bool (*)(int* slot, int index, const char* text);

class parse_state {
public:
    struct position {
        int line;
        int offset;
    };

    parse_state();
    ~parse_state();
    parse_state(const parse_state&) = delete;
    parse_state& operator=(const parse_state&) = delete;

    // Reads the whole file (file_object::open) into a new zero-terminated block and
    // rewinds: 0, or the file layer's negative code. This and open_or_die are
    // defined on the file floor (qsdk/qfile/parse_file.cpp): link qsdk_qfile to use them.
    int open(const char* name, int path_id);
    // The same; a file that cannot be opened stops with "Unable to open parse file %s".
    void open_or_die(const char* name, int path_id);
    // Parses a copy of a text in memory. Returns 0.
    int open_text(const char* text, const char* name = "");
    void close();
    void rewind();
    void save_position(position* saved) const;
    void restore_position(const position& saved);
    bool at_end() const;

    // Passes blanks, bytes 9 to 13 and comments; returns the character it stopped at.
    char skip_white();
    // The same, but stops at the end of the line.
    char skip_white_in_line();
    // Moves past the rest of the line and its line end.
    void skip_line();
    // From the cursor: moves onto the next occurrence of the token (case-sensitive);
    // false, with nothing moved, when absent or when `stop` comes first.
    bool seek_token(const char* token, const char* stop = nullptr);
    // seek_token from the cursor, then from the start of the text.
    bool find_token(const char* token);
    bool find_required(const char* token);
    bool seek_required(const char* token, const char* stop = nullptr);
    // Whether the text after blanks starts with the token (any case); no move.
    bool at_token(const char* token);
    bool optional_token(const char* token);
    bool optional_quoted_token(const char* token);
    void required_token(const char* token);

    bool read_bool();
    int read_int();
    uint32_t read_uint();
    float read_float();
    // "<" x [","] y [","] z ">"
    void read_vector(vector* v);
    // "[" rvec [","] uvec [","] fvec "]"
    void read_matrix(matrix* m);
    // "{" r "," g "," b ["," a] "}"; a missing alpha is 0.
    void read_color(color* c);
    // The text between `open` and `close` on one line; fatal when it does not fit
    // in `size` with its zero. Returns the length.
    int read_string(char* buffer, int size, char open = '"', char close = '"');
    void read_dyn_string(dyn_string* dest, char open = '"', char close = '"');
    // All text up to the terminator token, without trailing blanks; the cursor
    // moves past the terminator.
    void read_multiline(dyn_string* dest, const char* terminator);
    // The same with every line end turned into one blank.
    void read_multiline_joined(dyn_string* dest, const char* terminator);
    // "(" quoted strings ")": at most `max` of them (more is a parse error).
    int read_string_list(dyn_string* dest, int max);
    // "(" integers or quoted names ")": at most `max` of them.
    int read_int_list(int* values, int max, parse_int_resolver resolver = nullptr);
    int read_float_list(float* values, int max);
    // "(" quoted flag names ")": bit i for names[i] (at most 32 names; a null ends).
    uint32_t read_flags(const char* const* names, int count);
    // One quoted name: its index in the table.
    int read_type(const char* const* names, int count);
    // XSTR(id, "text"): the text into the buffer; returns the id.
    int read_xstr(char* buffer, int size, char open = '"', char close = '"');

    // The text up to the line end; the cursor passes the line end. False at the end.
    bool get_line(dyn_string* dest);
    // The same into a buffer; a line of size characters or more is refused (false,
    // nothing moved).
    bool get_line(char* buffer, int size);
    bool read_line(dyn_string* dest);
    bool read_line(char* buffer, int size);
    // The text up to the token (at most size - 1 kept), or the rest of the line.
    int read_until(char* buffer, int size, const char* token, const char* stop = nullptr);

    // Checksum of the whole text.
    uint32_t compute_crc() const;

    // Stops in the fatal error box with the expectation and the text around the cursor.
    [[noreturn]] void error(const char* expected);

    int line() const { return line_; }
    int size() const { return size_; }
    int offset() const { return cursor_; }
    const char* text() const { return text_ ? text_ : ""; }
    const char* file_name() const { return file_name_; }

private:
    char peek(int ahead = 0) const;
    bool line_end_at(int at) const;
    // Passes over a comment at the cursor ("//" up to the line end, "/* */" counting
    // the line ends inside it); false when none starts here.
    bool skip_comment();
    void advance_over_line_end();
    int read_int_digits(const char* expectation);
    void read_list_open(const char* expectation);
    // Reads "( element element ... )" with at most `max` elements, each read by
    // `read_element(index, first character)`; returns the count.
    template <typename F>
    int read_list(const char* what, const char* terminator, int max, F&& read_element);

    char* text_ = nullptr;
    int cursor_ = 0;
    char file_name_[PARSE_FILE_NAME_SIZE] = {};
    int line_ = 1;
    int size_ = 0;
};

// Writing in the table notation ---------------------------------------------------------

// "true" or "false" into the buffer.
void parse_write_bool(char* buffer, bool value);
dyn_string parse_bool_string(bool value);
// "< %.*f, %.*f, %.*f >" into a buffer that holds the result.
void parse_write_vector(char* buffer, const vector& v, int decimals);
dyn_string parse_vector_string(const vector& v, int decimals);
// "\n\t[ < rvec >\n\t  < uvec >\n\t  < fvec > ]"
void parse_write_matrix(char* buffer, const matrix& m, int decimals);
dyn_string parse_matrix_string(const matrix& m, int decimals);
// File-backed, defined on the file floor (qsdk/qfile/parse_file.cpp) --------------------

// Writes the text as lines of at most 70 characters, then "$end text" and an
// empty line.
void parse_write_multiline(const char* text, file_object* file);
// With a buffer: records it as the package preload and reads the whole package into
// it. With none: clears the preload.
void parse_load_file(void* buffer, int size, const char* package_name);
// The preloaded package's buffer, null while none.
const void* parse_preload_buffer();

// CRC-32 ------------------------------------------------------------------------------

class crc32_state {
public:
    crc32_state() = default;
    void reset() { value_ = 0; }
    // Adds n bytes; returns the new value.
    uint32_t update(const void* bytes, int n);
    uint32_t value() const { return value_; }

private:
    uint32_t value_ = 0;
};

// Builds the program-wide table (done on first use as well).
void crc32_build_table();
