// The engine's formatter over typed arguments.
#include "qsdk/parse/format_message.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// A text argument must not point into this buffer when it is also the output, because arguments
// are read while the output is being written.
char shared_text[MESSAGE_TEXT_SIZE];

// A bounded writer: keeps at most size - 1 characters and always terminates.
struct sink {
    char* out;
    int size;
    // Stays between 0 and size - 1, which keeps one byte free for the terminator that
    // format_message_into writes at the end.
    int used = 0;

    void put(char c)
    {
        if (used < size - 1)
            out[used++] = c;
    }
    void put(const char* text, size_t n)
    {
        // Needs size of at least 1, which format_message_into checks first; a negative difference
        // would turn into a huge unsigned room.
        size_t room = static_cast<size_t>(size - 1 - used);
        if (n > room)
            n = room;
        std::memcpy(out + used, text, n);
        used += static_cast<int>(n);
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void fixed(double value, int decimals)
    {
        // %.*f of any double fits: at most 309 integer digits, sign, point, decimals
        char buffer[400];
        // std::to_chars ignores the locale, so the decimal separator is always a point. If the
        // buffer is too small, nothing is appended.
        auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
        if (result.ec == std::errc())
            put(buffer, static_cast<size_t>(result.ptr - buffer));
    }
    void decimal(int value)
    {
        char buffer[16];
        auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
        put(buffer, static_cast<size_t>(result.ptr - buffer));
    }
    void row(const vector& v)
    {
        put("| ");
        fixed(v.x, 5);
        put(' ');
        fixed(v.y, 5);
        put(' ');
        fixed(v.z, 5);
        put(" |\n");
    }
};

// Characters and integers are interchangeable: 'A' under %d gives "65", and 65 under %c gives "A".
bool is_integer(const format_arg& a)
{
    return a.kind == format_arg::INT || a.kind == format_arg::CHAR;
}

} // namespace

char* message_text()
{
    return shared_text;
}

int format_message_into(char* out, int size, const char* format, const format_arg* args, int count)
{
    if (!format || !out || size < 1)
        return -1;
    sink s{ out, size };
    int next = 0;
    for (const char* p = format; *p; p++) {
        if (*p != '%') {
            s.put(*p);
            continue;
        }
        char conversion = *++p;
        if (!conversion)
            break;  // a "%" at the very end ends the text
        if (conversion == '%') {
            s.put('%');
            continue;
        }
        // The zero case must be handled before this, since strchr also finds the terminator.
        // Widths and precisions are not parsed: in "%5d" the "%5" is dropped and the "d" is copied
        // as plain text.
        if (!std::strchr("cdifkmstvx", conversion))
            continue;  // unknown conversions take no argument and append nothing
        // Only the conversion is dropped; the rest of the format is still written.
        if (next >= count)
            continue;
        // The argument is used up even if its kind does not suit, so later conversions keep their
        // places: "%d %s" with the texts "a" and "b" gives " b".
        const format_arg& a = args[next++];
        switch (conversion) {
        case 'c':
            if (is_integer(a))
                s.put(static_cast<char>(a.i));
            break;
        case 'd':
        case 'i':
            // Wider integers keep their low 32 bits, read as signed: 4294967295 prints as "-1".
            if (is_integer(a))
                s.decimal(static_cast<int>(static_cast<unsigned int>(a.i)));
            break;
        case 'x':
            if (is_integer(a)) {
                char buffer[16];
                // Negative values appear as their 32-bit pattern: -1 gives "ffffffff".
                auto result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<unsigned int>(a.i), 16);
                s.put(buffer, static_cast<size_t>(result.ptr - buffer));
            }
            break;
        case 'f':
            // Integers are accepted too, so 2 prints as "2.000".
            if (a.kind == format_arg::DOUBLE)
                s.fixed(a.d, 3);
            else if (is_integer(a))
                s.fixed(static_cast<double>(a.i), 3);
            break;
        case 'k':
            if (is_integer(a)) {
                char buffer[64];
                str_format_bytes(buffer, sizeof(buffer), static_cast<int>(static_cast<unsigned int>(a.i)));
                s.put(buffer);
            }
            break;
        case 'm':
            if (a.kind == format_arg::MATRIX) {
                s.put('\n');
                s.row(a.m->rvec);
                s.row(a.m->uvec);
                s.row(a.m->fvec);
            }
            break;
        case 's':
            // Takes both kinds of text, while %t takes only a dyn_string.
            if (a.kind == format_arg::TEXT)
                s.put(a.text ? a.text : "(null)");
            else if (a.kind == format_arg::DYN_STRING)
                s.put(a.dyn->c_str());
            break;
        case 't':
            if (a.kind == format_arg::DYN_STRING)
                s.put(a.dyn->c_str());
            break;
        case 'v':
            if (a.kind == format_arg::VECTOR) {
                s.put("< ");
                s.fixed(a.v->x, 5);
                s.put(", ");
                s.fixed(a.v->y, 5);
                s.put(", ");
                s.fixed(a.v->z, 5);
                s.put(" >");
            }
            break;
        }
    }
    // The single place where the terminator is written; it is in bounds even when the text was
    // cut, as used is at most size - 1.
    out[s.used] = 0;
    return s.used;
}

const char* format_message_list(const char* format, const format_arg* args, int count)
{
    if (!format)
        return "";
    format_message_into(shared_text, MESSAGE_TEXT_SIZE, format, args, count);
    return shared_text;
}
