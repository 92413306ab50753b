// Where the network layer meets the registry, the shared message text, the console
// and the load-progress pump.
#include "qsdk/net/net_services.h"

#include "qsdk/os/registry.h"
#include "qsdk/parse/format_message.h"

#include <cstdarg>
#include <cstdio>

void net_services_read_connection_speed(char* out, int size)
{
    registry_read_string_default(nullptr, "ConnectionSpeed", out, size, "None");
}

void net_services_console_print(const char* format, ...)
{
    // the console's text output stands in as standard output until the console
    // takes it
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
}

void net_services_shared_message(const char* text)
{
    format_message("%s", text);
}

void net_services_install_pump()
{
    // the load-progress pump takes net_receive_pump here once it has its seam
}
