// The engine services the network layer takes from the floors beside it: the
// registry, the real-time clock, the console and the load-progress pump. They meet
// the layer only here, in net_services.cpp.
#pragma once

#include <cstdint>

// Reads the registry text "ConnectionSpeed" (default "None") into out.
void net_services_read_connection_speed(char* out, int size);

// A one-second timer on the real-time clock.
struct net_second_timer {
    int32_t moment = -1;
};
void net_services_timer_set_second(net_second_timer* timer);
bool net_services_timer_is_set(const net_second_timer& timer);
bool net_services_timer_elapsed(const net_second_timer& timer);

// Prints one line on the console.
void net_services_console_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats into the engine's shared message text.
void net_services_shared_message(const char* text);

// Gives the load-progress pump the layer's receive pump.
void net_services_install_pump();
