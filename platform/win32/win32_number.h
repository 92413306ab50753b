// The one checked float-to-integer conversion. It lives on the lowest floor so that
// the modelling host and its plug-ins, which stand beside the engine rather than on
// it, share it; the engine reaches it as math_float_to_int_checked.
#pragma once

#include <cstdint>

// Float (or double) to integer, cut toward zero, saturated to lo..hi; NaN gives 0.
// Every conversion of a value that may be out of range goes through here.
constexpr int32_t win32_float_to_int_checked(double value, int32_t lo = INT32_MIN, int32_t hi = INT32_MAX)
{
    if (!(value == value))
        return 0;
    if (value <= static_cast<double>(lo))
        return lo;
    if (value >= static_cast<double>(hi))
        return hi;
    return static_cast<int32_t>(value);
}
