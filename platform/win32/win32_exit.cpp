// Exit-time shutdown functions, run in reverse order of registration.
#include "platform/win32/win32.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex exit_lock;
void (*exit_functions[WIN32_MAX_EXIT_FUNCTIONS])();
int num_exit_functions = 0;
bool hooked = false;

void run_at_exit()
{
    win32_run_exit_functions();
}

} // namespace

int win32_atexit(void (*function)())
{
    std::lock_guard<std::mutex> guard(exit_lock);
    if (!function || num_exit_functions >= WIN32_MAX_EXIT_FUNCTIONS)
        return -1;
    if (!hooked) {
        if (std::atexit(run_at_exit) != 0)
            return -1;
        hooked = true;
    }
    exit_functions[num_exit_functions++] = function;
    return 0;
}

void win32_run_exit_functions()
{
    // Each function is taken off the table before it runs, so one that registers
    // another (or calls exit) never runs twice.
    for (;;) {
        void (*function)() = nullptr;
        {
            std::lock_guard<std::mutex> guard(exit_lock);
            if (num_exit_functions == 0)
                return;
            function = exit_functions[--num_exit_functions];
        }
        function();
    }
}
