// The services of the engine core that the renderer asks for at start-up and once
// per frame: registry values, command-line options and the engine's millisecond
// clocks. They are reached only through these calls, each answering what the engine
// core answers when the value or option is absent.
#pragma once

#include <cstdint>

// A DWORD value under the application's key; `fallback` when absent.
uint32_t gr_services_registry_dword(const char* name, uint32_t fallback);
// Whether a command-line option (such as "-voodoo") was given.
bool gr_services_option_given(const char* name);
// Moves the engine's two millisecond clocks on by `ms`.
void gr_services_advance_clocks(int ms);

// For tests and host programs: values that the calls above answer instead. A null
// name clears every override.
void gr_services_set_registry_dword(const char* name, uint32_t value);
void gr_services_set_option(const char* name, bool given);
// The milliseconds handed to gr_services_advance_clocks so far.
int64_t gr_services_clock_total();
