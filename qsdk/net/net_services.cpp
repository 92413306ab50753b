// Where the network layer meets the registry, the shared message text, the console
// and the load-progress pump: the one file that names them.
#include "qsdk/net/net_services.h"

#include "qsdk/net/net.h"

#include "qsdk/console/console.h"
#include "qsdk/os/load_progress.h"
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
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    console_printf("%s\n", line);
}

void net_services_shared_message(const char* text)
{
    format_message("%s", text);
}

void net_services_install_pump()
{
    load_progress_set_net_pump(net_receive_pump);
}
