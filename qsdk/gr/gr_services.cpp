// The renderer's one door to the registry, the command-line options and the engine
// clocks. Until those services are part of this library, a value that nobody set
// answers its default, an option is not given, and the clocks only add up here.
#include "qsdk/gr/gr_services.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct dword_value {
    std::string name;
    uint32_t value;
};
std::vector<dword_value> g_dwords;
std::vector<std::string> g_options;
int64_t g_clock_total = 0;

} // namespace

uint32_t gr_services_registry_dword(const char* name, uint32_t fallback)
{
    for (const dword_value& d : g_dwords) {
        if (d.name == name)
            return d.value;
    }
    // The registry stores the default for an absent value.
    g_dwords.push_back(dword_value{ name, fallback });
    return fallback;
}

bool gr_services_option_given(const char* name)
{
    for (const std::string& o : g_options) {
        if (o == name)
            return true;
    }
    return false;
}

void gr_services_advance_clocks(int ms)
{
    g_clock_total += ms;
}

void gr_services_set_registry_dword(const char* name, uint32_t value)
{
    if (!name) {
        g_dwords.clear();
        g_options.clear();
        return;
    }
    for (dword_value& d : g_dwords) {
        if (d.name == name) {
            d.value = value;
            return;
        }
    }
    g_dwords.push_back(dword_value{ name, value });
}

void gr_services_set_option(const char* name, bool given)
{
    for (size_t i = 0; i < g_options.size(); i++) {
        if (g_options[i] == name) {
            if (!given)
                g_options.erase(g_options.begin() + static_cast<long>(i));
            return;
        }
    }
    if (given)
        g_options.emplace_back(name);
}

int64_t gr_services_clock_total()
{
    return g_clock_total;
}
