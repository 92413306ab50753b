// The services of the engine core that the renderer asks for at start-up and once
// per frame: registry values, command-line options and the engine's millisecond
// clocks. The renderer reaches them only through these calls.
#pragma once

#include <cstdint>

// A DWORD value under the application's key (registry_read_dword with no key);
// `fallback` when the value is absent or unreadable. Nothing is written.
uint32_t gr_services_registry_dword(const char* name, uint32_t fallback);
// Whether the command line last parsed (cmdline_parse) gave the option; only the
// options the renderer declares answer: "-voodoo" and "-voodoo3".
bool gr_services_option_given(const char* name);
// Moves the engine's two millisecond clocks on by `ms` (timestamp_advance_clocks);
// a negative count moves nothing.
void gr_services_advance_clocks(int ms);
