// Functions over zero-terminated texts and the text buffer.
#include "qsdk/parse/text.h"

#include "qsdk/math/vector.h"

#include <cstdarg>
#include <cstdlib>

namespace {

// Compares, trims, searches and formats zero-terminated texts, and collects output in a bounded
// text buffer. The case functions change ASCII letters only, and the trimming functions share one
// notion of a blank. The field functions format their value first and then pass it to one common
// layout routine. In the buffer, printf formats and hands over to append, which keeps the used
// length, the line count and the terminating zero in step.
constexpr int FIND_LIMIT = 511;
// Holds 2047 characters and a zero; longer formatted values are cut.
constexpr int FORMAT_SIZE = 2048;
constexpr char OVERRUN_TEXT[] = "Buffer overrun!";

// A carriage return is not a blank here, so trimming "a\r\n" on the right leaves "a\r".
bool is_blank_char(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

char lower_char(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char upper_char(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// `out` must hold FIND_LIMIT + 1 characters. Lowering keeps each character at its index, which
// lets str_find_nocase carry an offset back to the original text.
void copy_lower_limited(char* out, const char* text)
{
    int i = 0;
    for (; i < FIND_LIMIT && text[i]; i++)
        out[i] = lower_char(text[i]);
    out[i] = 0;
}

// indent blanks, the label and at least one blank, padded so that a value of
// `value_length` characters ends (right) or starts (left) at `width`.
void format_field(char* out, int indent, int width, const char* label, const char* value, bool right)
{
    int n = 0;
    for (int i = 0; i < indent; i++)
        out[n++] = ' ';
    for (const char* p = label ? label : ""; *p; p++)
        out[n++] = *p;
    int value_length = static_cast<int>(std::strlen(value));
    // Right, width 20: an indent of 2 and the label "Cost" reach column 6, the value "150" sets
    // the target to 17, and 11 blanks follow. The loop writes one blank before it tests, so a long
    // label pushes the value beyond the width but never touches it.
    int target = right ? width - value_length : width;
    do
        out[n++] = ' ';
    while (n < target);
    std::memcpy(out + n, value, static_cast<size_t>(value_length) + 1);
}

} // namespace

int int_max(int a, int b)
{
    return a > b ? a : b;
}

int int_min(int a, int b)
{
    return a < b ? a : b;
}

int int_clamp(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

bool str_is_blank(const char* text)
{
    if (!text)
        return true;
    for (; *text; text++)
        if (!is_blank_char(*text))
            return false;
    return true;
}

// Returns the size with the zero, not the length: "  ab" gives 3. memmove allows `out` and `text`
// to be the same buffer.
int str_skip_leading_blanks(char* out, const char* text)
{
    while (*text && is_blank_char(*text))
        text++;
    size_t n = std::strlen(text);
    std::memmove(out, text, n + 1);
    return static_cast<int>(n) + 1;
}

void str_copy_trim_right(char* out, const char* text)
{
    size_t n = std::strlen(text);
    while (n > 0 && is_blank_char(text[n - 1]))
        n--;
    std::memmove(out, text, n);
    out[n] = 0;
}

void str_trim_copy(char* out, const char* text)
{
    while (*text && is_blank_char(*text))
        text++;
    str_copy_trim_right(out, text);
}

// Looks only at the first 511 characters of each text, so a match reaching beyond that is not
// found. The result points into `text` itself, and an empty part matches at its start.
const char* str_find_nocase(const char* text, const char* part)
{
    if (!text || !part)
        return nullptr;
    char text_lower[FIND_LIMIT + 1];
    char part_lower[FIND_LIMIT + 1];
    copy_lower_limited(text_lower, text);
    copy_lower_limited(part_lower, part);
    const char* found = std::strstr(text_lower, part_lower);
    return found ? text + (found - text_lower) : nullptr;
}

int str_compare_nocase(const char* a, const char* b)
{
    for (;; a++, b++) {
        // Bytes are compared unsigned, so characters above 127 sort after ASCII. "ab" against
        // "abc" meets 0 and 'c' and gives a negative result.
        unsigned char ca = static_cast<unsigned char>(lower_char(*a));
        unsigned char cb = static_cast<unsigned char>(lower_char(*b));
        if (ca != cb || !ca)
            return ca - cb;
    }
}

char* str_to_lower(char* text)
{
    for (char* p = text; *p; p++)
        *p = lower_char(*p);
    return text;
}

char* str_to_upper(char* text)
{
    for (char* p = text; *p; p++)
        *p = upper_char(*p);
    return text;
}

// The buffer must have room for one character more than it holds now.
void str_append_char(char* text, char c)
{
    size_t n = std::strlen(text);
    text[n] = c;
    text[n + 1] = 0;
}

void str_from_int(char* out, int size, int value)
{
    std::snprintf(out, static_cast<size_t>(size), "%d", value);
}

void str_from_hex(char* out, int size, int value)
{
    // A negative value prints as its 32-bit pattern: -1 gives 0xffffffff.
    std::snprintf(out, static_cast<size_t>(size), "0x%x", static_cast<unsigned>(value));
}

void str_from_hex2(char* out, int size, int value)
{
    str_from_hex(out, size, value);
}

void str_from_float(char* out, int size, float value, int decimals)
{
    std::snprintf(out, static_cast<size_t>(size), "%.*f", decimals, static_cast<double>(value));
}

void str_format_vector(char* out, int size, const vector& v, int decimals)
{
    std::snprintf(out, static_cast<size_t>(size), "< %.*f, %.*f, %.*f >", decimals, static_cast<double>(v.x),
                  decimals, static_cast<double>(v.y), decimals, static_cast<double>(v.z));
}

// 998 gives "998 bytes", 1536 gives "1.50 KB" and 2097152, being 2048 KB, gives "2.00 MB".
// Negative counts stay in bytes.
void str_format_bytes(char* out, int size, int bytes)
{
    if (bytes < 999) {
        std::snprintf(out, static_cast<size_t>(size), "%d bytes", bytes);
        return;
    }
    float kilobytes = static_cast<float>(bytes) / 1024.0f;
    if (kilobytes < 999.99f)
        std::snprintf(out, static_cast<size_t>(size), "%.2f KB", static_cast<double>(kilobytes));
    else
        std::snprintf(out, static_cast<size_t>(size), "%.2f MB", static_cast<double>(kilobytes / 1024.0f));
}

char* str_format_thousands(char* out, int size, int value)
{
    char digits[16];
    // the magnitude in 64 bits: -2147483648 has no 32-bit negation
    long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
    int num_digits = std::snprintf(digits, sizeof(digits), "%lld", magnitude);
    int commas = (num_digits - 1) / 3;
    int length = num_digits + commas + (value < 0 ? 1 : 0);
    // Null means the text does not fit, and `out` is then untouched. 1234567 has 7 digits and 2
    // commas, so it needs a size of at least 10.
    if (length >= size)
        return nullptr;
    int n = 0;
    if (value < 0)
        out[n++] = '-';
    for (int i = 0; i < num_digits; i++) {
        // A comma goes where a multiple of three digits remains: for 1234567 before the 2, with 6
        // left, and before the 5, with 3 left.
        if (i > 0 && (num_digits - i) % 3 == 0)
            out[n++] = ',';
        out[n++] = digits[i];
    }
    out[n] = 0;
    return out;
}

void str_format_field_right(char* out, int indent, int width, const char* label, const char* format, ...)
{
    char value[FORMAT_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(value, sizeof(value), format, args);
    va_end(args);
    format_field(out, indent, width, label, value, true);
}

void str_format_field_left(char* out, int indent, int width, const char* label, const char* format, ...)
{
    char value[FORMAT_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(value, sizeof(value), format, args);
    va_end(args);
    format_field(out, indent, width, label, value, false);
}

text_buffer::text_buffer(char* memory, int size, int line_limit)
    : text_(memory), borrowed_(memory != nullptr), capacity_(size), line_limit_(line_limit)
{
    if (!memory) {
        // An owned buffer is made large enough for the overrun notice. If the allocation fails the
        // pointer stays null, and append and clear test for that.
        capacity_ = int_max(size, static_cast<int>(sizeof(OVERRUN_TEXT)) + 1);
        text_ = static_cast<char*>(std::malloc(static_cast<size_t>(capacity_)));
    }
    clear();
}

text_buffer::~text_buffer()
{
    if (!borrowed_)
        std::free(text_);
}

void text_buffer::clear()
{
    used_ = 0;
    // A text without a line feed is one line, so the count starts at 1.
    line_count_ = 1;
    if (text_ && capacity_ > 0)
        text_[0] = 0;
}

void text_buffer::append(const char* text)
{
    if (!text_ || capacity_ <= 0 || !text)
        return;
    int length = static_cast<int>(std::strlen(text));
    // The sum is taken in 64 bits so that it cannot overflow. With capacity 100 and 90 used, 8
    // more characters fit and 9 do not. On an overrun the whole content is replaced by the notice,
    // and later appends go on behind it.
    if (static_cast<long long>(used_) + length + 1 >= capacity_) {
        clear();
        if (static_cast<int>(sizeof(OVERRUN_TEXT)) <= capacity_) {
            std::memcpy(text_, OVERRUN_TEXT, sizeof(OVERRUN_TEXT));
            used_ = static_cast<int>(sizeof(OVERRUN_TEXT)) - 1;
        }
        return;
    }
    for (const char* p = text; *p; p++)
        if (*p == '\n')
            line_count_++;
    // Drops the oldest lines to make room: with limit 3, adding "\nd" to "a\nb\nc" removes "a\n"
    // and leaves "b\nc\nd". A limit of 0 or less keeps all lines. The capacity check has already
    // run, so dropped lines still counted towards it.
    if (line_limit_ > 0 && line_count_ > line_limit_) {
        int drop = line_count_ - line_limit_;
        int cut = 0;
        while (drop > 0 && cut < used_) {
            if (text_[cut++] == '\n')
                drop--;
        }
        std::memmove(text_, text_ + cut, static_cast<size_t>(used_ - cut) + 1);
        used_ -= cut;
        line_count_ = line_limit_;
    }
    std::memcpy(text_ + used_, text, static_cast<size_t>(length) + 1);
    used_ += length;
}

void text_buffer::printf(const char* format, ...)
{
    char text[FORMAT_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    append(text);
}
