// Text utilities shared by the whole engine: functions over zero-terminated texts,
// the dyn_string value type, the line-based text_file, the bounded text_buffer and
// the growable dyn_array.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

struct vector;

// Texts -----------------------------------------------------------------------------
// The caller's output buffer must hold the result; the size arguments of the
// formatters bound the write (the text is cut to fit).

int int_max(int a, int b);
int int_min(int a, int b);
// Clamps `value` to [low, high].
int int_clamp(int value, int low, int high);

// True when the text is empty or holds only blanks, tabs and line feeds.
bool str_is_blank(const char* text);
// Copies the text from its first character that is not a blank, tab or line feed;
// returns the copied length + 1.
int str_skip_leading_blanks(char* out, const char* text);
// Copies the text without trailing blanks, tabs and line feeds.
void str_copy_trim_right(char* out, const char* text);
// Copies the text without leading and trailing blanks, tabs and line feeds.
void str_trim_copy(char* out, const char* text);
// Case-insensitive search of `part` in `text` (both taken to at most 511 characters);
// the position in `text`, or null.
const char* str_find_nocase(const char* text, const char* part);
// Case-insensitive comparison (ASCII), as strcmp.
int str_compare_nocase(const char* a, const char* b);
// Change case in place; return the text.
char* str_to_lower(char* text);
char* str_to_upper(char* text);
// Appends one character.
void str_append_char(char* text, char c);

void str_from_int(char* out, int size, int value);                     // "%d"
void str_from_hex(char* out, int size, int value);                     // "0x%x"
void str_from_hex2(char* out, int size, int value);                    // "0x%x"
void str_from_float(char* out, int size, float value, int decimals);   // "%.*f"
void str_format_vector(char* out, int size, const vector& v, int decimals);  // "< x, y, z >"
// A byte count: "998 bytes", "0.98 KB", "0.98 MB".
void str_format_bytes(char* out, int size, int bytes);
// "-1,234,567"; null (and `out` untouched) when the text would not fit below `size`.
char* str_format_thousands(char* out, int size, int value);
// `indent` blanks, the label, then blanks (at least one) so that the formatted value
// ends at column `width` (right) or starts there (left). The value is cut at 2047.
void str_format_field_right(char* out, int indent, int width, const char* label, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void str_format_field_left(char* out, int indent, int width, const char* label, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// dyn_string ------------------------------------------------------------------------

// A text with value semantics: its length and an owned heap copy (none when empty).
// Comparisons ignore letter case; empty sorts before everything else.
class dyn_string {
public:
    dyn_string() = default;
    dyn_string(const char* text);
    explicit dyn_string(char c);
    // Room for `length` characters, empty; a negative length counts as 0.
    explicit dyn_string(int length);
    dyn_string(const dyn_string& other);
    dyn_string(dyn_string&& other) noexcept;
    ~dyn_string();

    dyn_string& operator=(const dyn_string& other);
    dyn_string& operator=(dyn_string&& other) noexcept;
    dyn_string& operator=(const char* text);
    dyn_string& operator=(char c);
    // Takes the text, cut to `max` characters when 0 <= max < its length.
    void assign_text(const char* text, int max = -1);

    // Replaces the text by an empty block for n characters.
    void reserve(int n);
    void clear();
    void free() { clear(); }

    const char* c_str() const { return text_ ? text_ : ""; }
    int length() const { return text_ ? static_cast<int>(std::strlen(text_)) : 0; }
    bool is_empty() const { return length_ < 1 || !text_ || !text_[0]; }
    bool is_blank() const { return str_is_blank(c_str()); }
    float to_float() const { return text_ ? static_cast<float>(std::atof(text_)) : 0.0f; }
    // Character i, or a shared zero byte outside the text.
    char& at(int i);

    // Position of `part` without regard to case, or -1; searched from the end when
    // `from_end`. A missing or empty part gives 0.
    int find(const char* part, bool from_end = false) const;
    // Characters first..last inclusive (last -1: to the end).
    dyn_string substring(int first, int last = -1) const;
    dyn_string left(int n) const;
    dyn_string right(int n) const;
    dyn_string mid(int start, int count) const;

    void to_lower();
    void to_upper();
    void trim_left();
    void trim_right();
    void trim();

    dyn_string& operator+=(const dyn_string& other);
    dyn_string& operator+=(const char* text);
    dyn_string& operator+=(char c);

private:
    void take(const char* text, int n);  // replaces the text by n characters of text
    void append(const char* text, int n);

    int length_ = 0;
    char* text_ = nullptr;
};

dyn_string dyn_string_add(const dyn_string& a, const dyn_string& b);
dyn_string dyn_string_add_text(const dyn_string& a, const char* b);
dyn_string text_add_dyn_string(const char* a, const dyn_string& b);
dyn_string operator+(const dyn_string& a, const dyn_string& b);
dyn_string operator+(const dyn_string& a, const char* b);
dyn_string operator+(const char* a, const dyn_string& b);
dyn_string operator+(const dyn_string& a, char c);
dyn_string operator+(char c, const dyn_string& b);

// Case-insensitive ordering; null and "" are the empty value.
int dyn_string_compare(const char* a, const char* b);
inline bool operator==(const dyn_string& a, const dyn_string& b) { return dyn_string_compare(a.c_str(), b.c_str()) == 0; }
inline bool operator!=(const dyn_string& a, const dyn_string& b) { return dyn_string_compare(a.c_str(), b.c_str()) != 0; }
inline bool operator<(const dyn_string& a, const dyn_string& b) { return dyn_string_compare(a.c_str(), b.c_str()) < 0; }
inline bool operator>(const dyn_string& a, const dyn_string& b) { return dyn_string_compare(a.c_str(), b.c_str()) > 0; }
inline bool operator<=(const dyn_string& a, const dyn_string& b) { return dyn_string_compare(a.c_str(), b.c_str()) <= 0; }
inline bool operator>=(const dyn_string& a, const dyn_string& b) { return dyn_string_compare(a.c_str(), b.c_str()) >= 0; }
inline bool operator==(const dyn_string& a, const char* b) { return dyn_string_compare(a.c_str(), b) == 0; }
inline bool operator!=(const dyn_string& a, const char* b) { return dyn_string_compare(a.c_str(), b) != 0; }
inline bool operator<(const dyn_string& a, const char* b) { return dyn_string_compare(a.c_str(), b) < 0; }
inline bool operator>(const dyn_string& a, const char* b) { return dyn_string_compare(a.c_str(), b) > 0; }
inline bool operator<=(const dyn_string& a, const char* b) { return dyn_string_compare(a.c_str(), b) <= 0; }
inline bool operator>=(const dyn_string& a, const char* b) { return dyn_string_compare(a.c_str(), b) >= 0; }
inline bool operator==(const char* a, const dyn_string& b) { return dyn_string_compare(a, b.c_str()) == 0; }
inline bool operator!=(const char* a, const dyn_string& b) { return dyn_string_compare(a, b.c_str()) != 0; }
inline bool operator<(const char* a, const dyn_string& b) { return dyn_string_compare(a, b.c_str()) < 0; }
inline bool operator>(const char* a, const dyn_string& b) { return dyn_string_compare(a, b.c_str()) > 0; }
inline bool operator<=(const char* a, const dyn_string& b) { return dyn_string_compare(a, b.c_str()) <= 0; }
inline bool operator>=(const char* a, const dyn_string& b) { return dyn_string_compare(a, b.c_str()) >= 0; }

dyn_string dyn_string_from_int(int value);
dyn_string dyn_string_from_hex(int value);
dyn_string dyn_string_from_hex2(int value);
dyn_string dyn_string_from_float(float value, int decimals);
dyn_string dyn_string_from_vector(const vector& v, int decimals);
dyn_string dyn_string_from_bytes(int bytes);

// text_file -------------------------------------------------------------------------

// A buffered text file: reads lines of any line-end style, writes lines with
// carriage return and line feed.
class text_file {
public:
    static constexpr uint32_t FLAG_EOF = 1;
    static constexpr uint32_t FLAG_READ = 2;
    static constexpr uint32_t STYLE_MASK = 12;
    static constexpr uint32_t STYLE_CRLF = 0;
    static constexpr uint32_t STYLE_LF = 4;
    static constexpr uint32_t STYLE_CR = 8;
    static constexpr uint32_t STYLE_MIXED = 12;

    text_file() = default;
    ~text_file() { close(); }
    text_file(const text_file&) = delete;
    text_file& operator=(const text_file&) = delete;

    // Opens for reading with a buffer of buffer_size bytes and detects the line-end
    // style. 0, or 1 when the file or the buffer cannot be had.
    int open_read(const char* name, int buffer_size);
    // Opens for writing ("wb", or "ab" when appending). 0 or 1.
    int open_write(const char* name, bool append, int buffer_size);
    // The next line without its line end (at most size - 1 characters), or null at
    // the end of the file.
    char* read_line(char* buffer, int size);
    // Writes the text with each line end as carriage return and line feed. 0 or 1.
    int write_line(const char* text);
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A line feed is written as carriage return and line feed. 0 or 1.
    int put_char(char c);
    void flush();
    void close();

    uint32_t flags() const { return flags_; }
    bool is_open() const { return stream_ != nullptr; }

private:
    bool refill();
    int write_bytes(const char* data, size_t n);

    FILE* stream_ = nullptr;
    char* buffer_ = nullptr;
    char* end_ = nullptr;
    char* read_ = nullptr;
    int valid_ = 0;
    int size_ = 0;
    uint32_t flags_ = 0;
};

// Heap-made text files; null when creation or opening fails. Free with delete.
text_file* text_file_open_for_read(const char* name, int buffer_size);
text_file* text_file_open_for_write(const char* name, bool append, int buffer_size);

// text_buffer -----------------------------------------------------------------------

// Collects formatted text up to its capacity, keeping at most `line_limit` lines
// (0 or less: no limit). An append that would overflow replaces the content with
// "Buffer overrun!".
class text_buffer {
public:
    text_buffer(char* memory, int size, int line_limit);
    ~text_buffer();
    text_buffer(const text_buffer&) = delete;
    text_buffer& operator=(const text_buffer&) = delete;

    void clear();
    void append(const char* text);
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const char* text() const { return text_; }
    int length() const { return used_; }
    int line_count() const { return line_count_; }

private:
    char* text_;
    bool borrowed_;
    int capacity_;
    int used_ = 0;
    int line_limit_;
    int line_count_ = 1;
};

// dyn_array -------------------------------------------------------------------------

// A growable array of plain elements: count, capacity and an owned block.
template <typename T>
class dyn_array {
    static_assert(std::is_trivially_copyable_v<T>, "dyn_array holds plain elements");

public:
    dyn_array() = default;
    ~dyn_array() { std::free(data_); }
    dyn_array(const dyn_array&) = delete;
    dyn_array& operator=(const dyn_array&) = delete;

    int size() const { return count_; }
    int capacity() const { return capacity_; }
    // Element i; the caller keeps i below the count.
    T& at(int i) { return data_[i]; }
    const T& at(int i) const { return data_[i]; }
    T* data() { return data_; }

    // Sets the capacity to n (callers only grow it), keeping the elements.
    // False when the block cannot be had.
    bool reserve(int n)
    {
        if (n < count_)
            return false;
        T* block = static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(n > 0 ? n : 1)));
        if (!block)
            return false;
        if (count_)
            std::memcpy(block, data_, sizeof(T) * static_cast<size_t>(count_));
        std::free(data_);
        data_ = block;
        capacity_ = n;
        return true;
    }
    // Appends, doubling the capacity when full. False when the block cannot be had.
    bool add(const T& value)
    {
        if (count_ == capacity_ && !reserve(capacity_ ? capacity_ * 2 : 8))
            return false;
        data_[count_++] = value;
        return true;
    }
    void clear() { count_ = 0; }

private:
    int count_ = 0;
    int capacity_ = 0;
    T* data_ = nullptr;
};
