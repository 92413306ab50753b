// The renderer's one door to the registry, the command-line options and the engine
// clocks of qsdk/os.
#include "qsdk/gr/gr_services.h"

#include "qsdk/os/cmdline.h"
#include "qsdk/os/registry.h"
#include "qsdk/os/timestamp.h"

namespace {

// The renderer's options: declared here so that they are in the option list whenever
// the renderer is linked, and so that a command line naming them is not refused.
cmdline_option voodoo_option("-voodoo", nullptr, false);
cmdline_option voodoo3_option("-voodoo3", nullptr, false);

} // namespace

uint32_t gr_services_registry_dword(const char* name, uint32_t fallback)
{
    DWORD value = fallback;
    registry_read_dword(nullptr, name, &value, fallback);
    return value;
}

bool gr_services_option_given(const char* name)
{
    const cmdline_option* option = cmdline_find_option(name);
    return option && option->found();
}

void gr_services_advance_clocks(int ms)
{
    if (ms > 0)
        timestamp_advance_clocks(static_cast<uint32_t>(ms));
}
