// The graphics front end.
#include "qsdk/gr/gr.h"

void gr_before_error_box()
{
}

void gr_clamp_float(float* value, float min, float max)
{
    if (!(*value >= min))
        *value = min;
    else if (*value > max)
        *value = max;
}
