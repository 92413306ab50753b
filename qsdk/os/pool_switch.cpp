/*
 * Holds one flag whose setter returns the former value, so callers can restore it.
 */
#include "qsdk/os/pool_switch.h"

namespace {
bool overflow_allowed = false;
}

bool os_pool_overflow_allowed()
{
    return overflow_allowed;
}

bool os_pool_set_overflow_allowed(bool allowed)
{
    bool was = overflow_allowed;
    overflow_allowed = allowed;
    return was;
}
