// The dyn_string value type.
#include "qsdk/parse/text.h"

#include "qsdk/math/vector.h"

#include <utility>

namespace {

// Target of the reference that at() returns for a bad index. All strings share it, so a write
// there changes no string.
char shared_zero = 0;

char lower_char(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A carriage return is not blank, so trimming "a\r\n" on the right leaves "a\r".
bool is_blank_char(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

} // namespace

dyn_string::dyn_string(const char* text)
{
    if (text)
        take(text, static_cast<int>(std::strlen(text)));
}

dyn_string::dyn_string(char c)
{
    take(&c, 1);
}

// The number is room to set aside, not a value to turn into text; dyn_string_from_int does that.
dyn_string::dyn_string(int length)
{
    reserve(length);
}

dyn_string::dyn_string(const dyn_string& other)
{
    take(other.c_str(), other.length_);
}

// Takes over the block and leaves the source null and empty, so that only one destructor frees it.
dyn_string::dyn_string(dyn_string&& other) noexcept
    : length_(std::exchange(other.length_, 0)), text_(std::exchange(other.text_, nullptr))
{
}

dyn_string::~dyn_string()
{
    clear();
}

dyn_string& dyn_string::operator=(const dyn_string& other)
{
    if (this != &other)
        take(other.c_str(), other.length_);
    return *this;
}

dyn_string& dyn_string::operator=(dyn_string&& other) noexcept
{
    // Without this test a self-move would free the block and then lose the text.
    if (this != &other) {
        clear();
        length_ = std::exchange(other.length_, 0);
        text_ = std::exchange(other.text_, nullptr);
    }
    return *this;
}

dyn_string& dyn_string::operator=(const char* text)
{
    assign_text(text);
    return *this;
}

dyn_string& dyn_string::operator=(char c)
{
    take(&c, 1);
    return *this;
}

// A negative max takes the whole text; otherwise max is an upper limit, so "abcdef" with max 3
// stores "abc".
void dyn_string::assign_text(const char* text, int max)
{
    if (!text) {
        clear();
        return;
    }
    int n = static_cast<int>(std::strlen(text));
    if (max >= 0 && max < n)
        n = max;
    take(text, n);
}

// Replaces the contents with n characters from text, which needs no terminator after them. A count
// of zero or less frees the block, so an emptied string holds null and not a one-byte block.
void dyn_string::take(const char* text, int n)
{
    if (n <= 0) {
        clear();
        return;
    }
    if (text_ && n == length_) {
        // same length: the existing block is reused (memmove: text may be inside it)
        std::memmove(text_, text, static_cast<size_t>(n));
        text_[n] = 0;
        return;
    }
    // The new block is filled before the old one is deleted because text may point into the old
    // one, as when a string is assigned part of itself. If the allocation throws, the string is
    // still unchanged.
    char* block = new char[static_cast<size_t>(n) + 1];
    std::memcpy(block, text, static_cast<size_t>(n));
    block[n] = 0;
    delete[] text_;
    text_ = block;
    length_ = n;
}

void dyn_string::append(const char* text, int n)
{
    if (n <= 0)
        return;
    int old = length_;
    // The block is sized exactly, with no spare room, so each append allocates anew and copies the
    // old text.
    char* block = new char[static_cast<size_t>(old) + n + 1];
    if (old)
        std::memcpy(block, text_, static_cast<size_t>(old));
    std::memcpy(block + old, text, static_cast<size_t>(n));
    block[old + n] = 0;
    // Freed only after both copies, since the old text is read from this block.
    delete[] text_;
    text_ = block;
    length_ = old + n;
}

// Discards the present text, then allocates room for n characters and the zero. The recorded
// length stays 0, and a negative n counts as 0.
void dyn_string::reserve(int n)
{
    clear();
    if (n < 0)
        n = 0;
    text_ = new char[static_cast<size_t>(n) + 1];
    text_[0] = 0;
    length_ = 0;
}

void dyn_string::clear()
{
    delete[] text_;
    text_ = nullptr;
    length_ = 0;
}

char& dyn_string::at(int i)
{
    if (text_ && i >= 0 && i < length()) {
        return text_[i];
    }
    shared_zero = 0;  // a caller may have written through an earlier reference
    return shared_zero;
}

// Returns the first match, or the last with from_end, ignoring the case of A to Z. A null or empty
// part is found at 0 in either direction.
int dyn_string::find(const char* part, bool from_end) const
{
    if (!part || !*part)
        return 0;
    int n = length();
    int m = static_cast<int>(std::strlen(part));
    // Also covers an empty string: part has at least one character here, so text_ is not read when
    // it is null.
    if (m > n)
        return -1;
    auto matches_at = [&](int pos) {
        for (int j = 0; j < m; j++)
            if (lower_char(text_[pos + j]) != lower_char(part[j]))
                return false;
        return true;
    };
    // Searching "abcabc" for "BC" starts at 6 - 2 = 4 and returns 4; the forward search returns 1.
    if (from_end) {
        for (int pos = n - m; pos >= 0; pos--)
            if (matches_at(pos))
                return pos;
    } else {
        for (int pos = 0; pos <= n - m; pos++)
            if (matches_at(pos))
                return pos;
    }
    return -1;
}

// Both positions are included: 2 and 4 of "abcdef" give "cde". A last that is negative or past the
// end means the final character, and first above last gives an empty string.
dyn_string dyn_string::substring(int first, int last) const
{
    int n = length();
    if (last < 0 || last >= n)
        last = n - 1;
    if (first < 0)
        first = 0;
    dyn_string result;
    if (first <= last)
        result.take(text_ + first, last - first + 1);
    return result;
}

dyn_string dyn_string::left(int n) const
{
    if (n < 1)
        return dyn_string();
    if (n >= length())
        return *this;
    dyn_string result;
    result.take(text_, n);
    return result;
}

dyn_string dyn_string::right(int n) const
{
    int len = length();
    if (n < 1)
        return dyn_string();
    if (n >= len)
        return *this;
    dyn_string result;
    // For "abcdef" and n = 2 the copy starts at offset 6 - 2 = 4 and gives "ef".
    result.take(text_ + len - n, n);
    return result;
}

dyn_string dyn_string::mid(int start, int count) const
{
    int len = length();
    if (start < 0)
        start = 0;
    if (start >= len || count < 1)
        return dyn_string();
    // Compared with the room left rather than by adding start and count, which could overflow for
    // a very large count.
    if (count > len - start)
        count = len - start;
    dyn_string result;
    result.take(text_ + start, count);
    return result;
}

void dyn_string::to_lower()
{
    if (text_)
        str_to_lower(text_);
}

void dyn_string::to_upper()
{
    if (text_)
        str_to_upper(text_);
}

void dyn_string::trim_left()
{
    if (!text_)
        return;
    int skip = 0;
    while (text_[skip] && is_blank_char(text_[skip]))
        skip++;
    if (skip == 0)
        return;
    // The remainder is copied into its own string before the move frees the old block. If every
    // character was blank, the copy is empty and this string ends without a block.
    dyn_string rest(text_ + skip);
    *this = std::move(rest);
}

void dyn_string::trim_right()
{
    if (!text_)
        return;
    int n = length();
    while (n > 0 && is_blank_char(text_[n - 1]))
        n--;
    if (n == length())
        return;
    dyn_string kept;
    kept.take(text_, n);
    *this = std::move(kept);
}

void dyn_string::trim()
{
    // The right end goes first, so trim_left has fewer characters to copy; the result is the same
    // in either order.
    trim_right();
    trim_left();
}

dyn_string& dyn_string::operator+=(const dyn_string& other)
{
    // Appending a string to itself works from a copy, so the source does not depend on the block
    // that append replaces: "ab" becomes "abab".
    if (this == &other) {
        dyn_string copy(other);
        append(copy.c_str(), copy.length());
    } else {
        append(other.c_str(), other.length());
    }
    return *this;
}

dyn_string& dyn_string::operator+=(const char* text)
{
    if (text) {
        dyn_string copy(text);  // the text may lie inside this string
        append(copy.c_str(), copy.length());
    }
    return *this;
}

dyn_string& dyn_string::operator+=(char c)
{
    // A zero character is ignored; stored, it would end the text early while the length still
    // counted it.
    if (c)
        append(&c, 1);
    return *this;
}

dyn_string dyn_string_add(const dyn_string& a, const dyn_string& b)
{
    // Works on a copy of a, so neither operand changes and both may be the same string.
    dyn_string result(a);
    result += b;
    return result;
}

dyn_string dyn_string_add_text(const dyn_string& a, const char* b)
{
    dyn_string result(a);
    result += b;
    return result;
}

dyn_string text_add_dyn_string(const char* a, const dyn_string& b)
{
    // A null a counts as empty text, leaving just b.
    dyn_string result(a);
    result += b;
    return result;
}

dyn_string operator+(const dyn_string& a, const dyn_string& b)
{
    return dyn_string_add(a, b);
}

dyn_string operator+(const dyn_string& a, const char* b)
{
    return dyn_string_add_text(a, b);
}

dyn_string operator+(const char* a, const dyn_string& b)
{
    return text_add_dyn_string(a, b);
}

dyn_string operator+(const dyn_string& a, char c)
{
    dyn_string result(a);
    result += c;
    return result;
}

dyn_string operator+(char c, const dyn_string& b)
{
    dyn_string result(c);
    result += b;
    return result;
}

int dyn_string_compare(const char* a, const char* b)
{
    // Null and empty text compare as equal.
    return str_compare_nocase(a ? a : "", b ? b : "");
}

dyn_string dyn_string_from_int(int value)
{
    // Ample room: the longest value, "-2147483648", takes 11 characters and the zero.
    char text[32];
    str_from_int(text, sizeof(text), value);
    return dyn_string(text);
}

dyn_string dyn_string_from_hex(int value)
{
    char text[32];
    str_from_hex(text, sizeof(text), value);
    return dyn_string(text);
}

dyn_string dyn_string_from_hex2(int value)
{
    // Gives exactly the text of dyn_string_from_hex, with no padding of its own.
    return dyn_string_from_hex(value);
}

dyn_string dyn_string_from_float(float value, int decimals)
{
    char text[512];
    str_from_float(text, sizeof(text), value, decimals);
    return dyn_string(text);
}

dyn_string dyn_string_from_vector(const vector& v, int decimals)
{
    char text[1024];
    str_format_vector(text, sizeof(text), v, decimals);
    return dyn_string(text);
}

dyn_string dyn_string_from_bytes(int bytes)
{
    char text[64];
    str_format_bytes(text, sizeof(text), bytes);
    return dyn_string(text);
}
