// grindlor's log: every message goes to "grindlor.log" and to the console. It stands
// below the rest of the converter and calls none of it.
#include "grindworks/grind_log.h"

#include "platform/win32/win32_path.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

FILE* grind_log_stream = nullptr;
std::string grind_log_name;  // the log's disk path, for the line that says it failed

// Says once, on the console, that the log cannot be written and why; the run goes on
// without it.
void grind_log_failed(const char* reason)
{
    std::fprintf(stdout, "Cannot write the log file %s: %s\n", grind_log_name.c_str(), reason);
}

} // namespace

bool grind_log_open(const char* root_directory)
{
    char path[GRIND_CWD_SIZE + 32];
    size_t n = std::strlen(root_directory);
    bool has_separator = n > 0 && root_directory[n - 1] == '\\';
    std::snprintf(path, sizeof(path), "%s%s", root_directory,
                  has_separator ? "grindlor.log" : "\\grindlor.log");
    grind_log_name = win32_output_path(path);
    // written where it stands under the output rule: a read-only log, one that is not
    // a file and a link that names nothing are refused, not written through
    win32_output_verdict verdict;
    grind_log_stream = win32_fopen_output(path, "w+", &verdict);
    if (!grind_log_stream)
        grind_log_failed(win32_output_reason(verdict, errno));
    return grind_log_stream != nullptr;
}

int grind_log_close()
{
    if (!grind_log_stream)
        return 0;
    bool ok = std::fflush(grind_log_stream) == 0 && !std::ferror(grind_log_stream);
    int error = errno;
    if (std::fclose(grind_log_stream) != 0 && ok) {
        ok = false;
        error = errno;
    }
    grind_log_stream = nullptr;
    if (!ok)
        grind_log_failed(win32_output_reason(WIN32_OUTPUT_WRITABLE, error));
    return ok ? 0 : -1;
}

void grind_log_printf(const char* format, ...)
{
    char message[GRIND_LOG_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    // Without a log file the console still gets every message: a run that cannot
    // write its log must not be silent. A log whose write fails is said once and
    // dropped.
    if (grind_log_stream && std::fputs(message, grind_log_stream) == EOF) {
        grind_log_failed(win32_output_reason(WIN32_OUTPUT_WRITABLE, errno));
        std::fclose(grind_log_stream);
        grind_log_stream = nullptr;
    }
    std::fprintf(stdout, "%s", message);
}
