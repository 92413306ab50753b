// The engine services the network layer reaches through one file: the registry,
// the shared message text, the console and the load-progress pump.
#pragma once

// Reads the registry text "ConnectionSpeed" (default "None") into out.
void net_services_read_connection_speed(char* out, int size);

// Prints one line on the console.
void net_services_console_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats into the engine's shared message text.
void net_services_shared_message(const char* text);

// Gives the load-progress pump the layer's receive pump.
void net_services_install_pump();
