// The package builder.
#include "grindworks/grindworks.h"

bool grind_pack_build()
{
    grind_log_printf("Package building is not available in this build.\n");
    return false;
}
