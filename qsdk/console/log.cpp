// The engine log.
#include "qsdk/console/console.h"

#include "platform/win32/win32_path.h"

#include <cstdarg>
#include <cstring>

namespace {

// Both halves of a line use this size, so a label or message keeps at most 1999 characters and its
// zero.
constexpr int LOG_LINE_SIZE = 2000;
constexpr int LOG_COLUMN = 65;

FILE* log_stream = nullptr;
int log_depth = 0;
bool log_enabled = false;

} // namespace

FILE* log_open(const char* file_name)
{
    // A second open while a log is running ignores the new name and answers the stream already in
    // use.
    if (!file_name || log_stream)
        return log_stream;
    log_stream = win32_fopen(file_name, "w");
    log_enabled = true;
    log_depth = 0;
    return log_stream;
}

int log_close()
{
    if (!log_stream)
        return 0;
    int result = std::fclose(log_stream);
    log_stream = nullptr;
    return result;
}

bool log_is_enabled()
{
    return log_enabled;
}

void log_indent()
{
    log_depth++;
}

void log_unindent()
{
    // An unmatched unindent stops at depth 0, so a later indent still starts from the left margin.
    if (--log_depth < 0)
        log_depth = 0;
}

void log_printf(const char* label, const char* format, ...)
{
    if (!log_stream)
        return;
    char left[LOG_LINE_SIZE];
    char message[LOG_LINE_SIZE];
    int used = 0;
    // The bound leaves room for the zero: at most 1998 blanks are written, however deep the
    // nesting is.
    for (int i = 0; i < log_depth && used + 3 < LOG_LINE_SIZE; i++, used += 3)
        std::memcpy(left + used, "   ", 3);
    left[used] = 0;
    std::snprintf(left + used, sizeof(left) - used, "%s", label ? label : "");

    message[0] = 0;
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof(message), format, args);
        va_end(args);
    }

    int left_length = static_cast<int>(std::strlen(left));
    // At depth 2 with the label "Load" the left part is 10 long; the message "ok" gives a pad of
    // 53, and 10 + 53 + 2 = 65. With a pad below 1 the message follows the label directly.
    int pad = LOG_COLUMN - static_cast<int>(std::strlen(message)) - left_length;
    if (pad >= 1) {
        std::memset(left + left_length, ' ', pad);  // pad < 65, always inside the buffer
        left[left_length + pad] = 0;
    }
    std::fprintf(log_stream, "%s%s\n", left, message);
}
