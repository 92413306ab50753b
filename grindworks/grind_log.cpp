// grindlor's log: every message goes to "grindlor.log" and to the console. It stands
// below the rest of the converter and calls none of it.
#include "grindworks/grind_log.h"

#include "platform/win32/win32_path.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

FILE* grind_log_stream = nullptr;

} // namespace

bool grind_log_open(const char* root_directory)
{
    char path[GRIND_CWD_SIZE + 32];
    size_t n = std::strlen(root_directory);
    bool has_separator = n > 0 && root_directory[n - 1] == '\\';
    std::snprintf(path, sizeof(path), "%s%s", root_directory,
                  has_separator ? "grindlor.log" : "\\grindlor.log");
    grind_log_stream = win32_fopen(path, "w+");
    return grind_log_stream != nullptr;
}

int grind_log_close()
{
    if (!grind_log_stream)
        return 0;
    int result = std::fclose(grind_log_stream);
    grind_log_stream = nullptr;
    return result == 0 ? 0 : -1;
}

void grind_log_printf(const char* format, ...)
{
    char message[GRIND_LOG_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    // Without a log file the console still gets every message: a run that cannot
    // write its log must not be silent.
    if (grind_log_stream)
        std::fprintf(grind_log_stream, "%s", message);
    std::fprintf(stdout, "%s", message);
}
