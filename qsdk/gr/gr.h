// The graphics front end: the one door through which the engine reaches the screen.
// Without a renderer (the converter and the tools never start one) the setters only
// record their values and every other call does nothing.
#pragma once

// Called by the fatal error box before it shows its message; nothing to do here.
void gr_before_error_box();

// Clamps in place: a value not at least `min` (NaN included) becomes `min`;
// otherwise a value above `max` becomes `max`.
void gr_clamp_float(float* value, float min, float max);
