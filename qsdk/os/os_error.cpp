// The fatal error box and the load hooks.
#include "qsdk/os/os.h"

#include "platform/win32/win32.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* FATAL_TAIL =
    "A critical error has occurred and the program cannot continue.\nPress OK to exit the program\n";

std::atomic<os_fatal_error_hook> fatal_hook{ nullptr };
std::atomic<os_before_error_box_hook> before_box_hook{ nullptr };

} // namespace

void os_fatal_error(const char* source_file, int line, const char* message)
{
    char text[OS_FATAL_TEXT_SIZE];
    // The first sentence gets what the fixed second one leaves, so the whole text
    // always fits; a long message is cut there.
    size_t room = sizeof(text) - std::strlen(FATAL_TAIL);
    // The tail is 92 characters, so room is 956: at most 955 characters here, plus 92 and the
    // zero, fill the 1048 exactly. The message comes first, so an overlong one also pushes out the
    // file and line.
    std::snprintf(text, room, "Error: %s\nFile: %s - Line: %d\n\n", message ? message : "",
                  source_file ? source_file : "", line);
    std::strcat(text, FATAL_TAIL);

    // Runs ahead of the text hook because that hook may throw, and nothing after it would then be
    // reached.
    if (os_before_error_box_hook before = before_box_hook.load())
        before();
    if (os_fatal_error_hook hook = fatal_hook.load())
        hook(text);
    MessageBoxA(nullptr, text, "Error!", MB_TASKMODAL | MB_SETFOREGROUND);
    std::exit(1);
}

void os_fatal_errorf(const char* source_file, int line, const char* format, ...)
{
    char message[OS_FATAL_TEXT_SIZE];
    // A null format leaves this empty string, so the box still shows the file and line.
    message[0] = 0;
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof(message), format, args);
        va_end(args);
    }
    os_fatal_error(source_file, line, message);
}

os_fatal_error_hook os_set_fatal_error_hook(os_fatal_error_hook hook)
{
    // Swaps in one step and hands back the old hook, which the caller can reinstall later.
    return fatal_hook.exchange(hook);
}

os_before_error_box_hook os_set_before_error_box_hook(os_before_error_box_hook hook)
{
    return before_box_hook.exchange(hook);
}

void load_hook_begin()
{
}

void load_hook_end()
{
}
