// The engine's small formatter: builds a message in the shared message text from a
// format and arguments, with conversions for the engine's value types beside the
// usual integers, characters, floats and texts:
//
//   %%  "%"                       %s  a text; "(null)" for a null one
//   %c  a character               %t  a dyn_string's text
//   %d  %i  a 32-bit integer      %v  a vector: "< x, y, z >", 5 decimals
//   %x  a 32-bit integer in lower-case hexadecimal without prefix
//   %f  a floating-point number with 3 decimals
//   %k  a byte count as str_format_bytes writes it ("2.00 KB")
//   %m  a matrix: a new line, then "| x y z |\n" for rvec, uvec and fvec, 5 decimals
//
// Any other character after "%" appends nothing; a "%" that ends the format ends the
// text. The arguments are passed as typed values (no C varargs), so a dyn_string, a
// vector or a matrix is handed over safely; an argument whose kind does not suit its
// conversion, and a conversion without an argument left, append nothing.
#pragma once

#include "qsdk/math/matrix.h"
#include "qsdk/math/vector.h"
#include "qsdk/parse/text.h"

#include <cstddef>
#include <type_traits>

// The shared message text: one program-wide text that several modules format
// messages into; a message is valid until the next one is formatted there.
constexpr int MESSAGE_TEXT_SIZE = 512;
char* message_text();

// One argument of format_message, as a tagged value. Texts, dyn_strings, vectors
// and matrices are referred to, not copied: they must outlive the call.
struct format_arg {
    enum kind_t : unsigned char { NONE, INT, CHAR, DOUBLE, TEXT, DYN_STRING, VECTOR, MATRIX };
    kind_t kind = NONE;
    union {
        long long i;
        double d;
        const char* text;
        const dyn_string* dyn;
        const vector* v;
        const matrix* m;
    };

    format_arg() : i(0) {}
    format_arg(char c) : kind(CHAR), i(static_cast<unsigned char>(c)) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, char>, int> = 0>
    format_arg(T value) : kind(INT), i(static_cast<long long>(value)) {}
    format_arg(double value) : kind(DOUBLE), d(value) {}
    format_arg(float value) : kind(DOUBLE), d(value) {}
    format_arg(const char* t) : kind(TEXT), text(t) {}
    format_arg(std::nullptr_t) : kind(TEXT), text(nullptr) {}
    format_arg(const dyn_string& s) : kind(DYN_STRING), dyn(&s) {}
    format_arg(const vector& value) : kind(VECTOR), v(&value) {}
    format_arg(const matrix& value) : kind(MATRIX), m(&value) {}
};

// Formats into `out` (size bytes with the terminator; the text is cut to fit, never
// past the end). Returns the length written. A null format writes nothing and
// returns -1 (`out` untouched).
int format_message_into(char* out, int size, const char* format, const format_arg* args, int count);

// Builds the message in the shared message text (at most MESSAGE_TEXT_SIZE - 1
// characters; longer messages are cut) and returns it. A null format returns an
// empty text and leaves the shared text alone.
const char* format_message_list(const char* format, const format_arg* args, int count);

template <typename... Args>
const char* format_message(const char* format, const Args&... args)
{
    const format_arg list[] = { format_arg(args)..., format_arg() };
    return format_message_list(format, list, static_cast<int>(sizeof...(Args)));
}
