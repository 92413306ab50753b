// Model mode.
#include "grindworks/grindworks.h"

bool grind_convert_models()
{
    grind_log_printf("Model conversion is not available in this build.\n");
    return false;
}
