// Where the network layer meets the registry, the real-time clock, the console and
// the load-progress pump. Until those services are part of the engine, each call
// here stands in for its service with the behaviour the layer relies on.
#include "qsdk/net/net_services.h"

#include "qsdk/os/os.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t CLOCK_PERIOD = 1072800000;

// The real-time clock's stand-in: the high-resolution timer in milliseconds,
// wrapped as the engine's clocks wrap.
int32_t realtime_now()
{
    return static_cast<int32_t>(timer_get_time(1000) % CLOCK_PERIOD);
}

char shared_message[512];

} // namespace

void net_services_read_connection_speed(char* out, int size)
{
    if (out && size > 0)
        std::snprintf(out, static_cast<size_t>(size), "%s", "None");
}

void net_services_timer_set_second(net_second_timer* timer)
{
    timer->moment = (realtime_now() + 1000) % CLOCK_PERIOD;
}

bool net_services_timer_is_set(const net_second_timer& timer)
{
    return timer.moment >= 0;
}

bool net_services_timer_elapsed(const net_second_timer& timer)
{
    if (timer.moment < 0)
        return false;
    int32_t now = realtime_now();
    if (timer.moment <= now)
        return now - timer.moment <= CLOCK_PERIOD / 2;
    return timer.moment - now > CLOCK_PERIOD / 2;
}

void net_services_console_print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
}

void net_services_shared_message(const char* text)
{
    std::snprintf(shared_message, sizeof shared_message, "%s", text ? text : "");
}

void net_services_install_pump()
{
}
