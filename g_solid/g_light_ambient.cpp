// The lights' ambient colour and change counter.
#include "g_solid/g_internal.h"

// Keeps one global ambient colour, white until set, and raises a change counter on each set, even
// when the new colour equals the old.
uint32_t g_light_change_counter = 0;

namespace {
float ambient[3] = { 1.0f, 1.0f, 1.0f };
}

void g_light_set_ambient(float r, float g, float b)
{
    ambient[0] = r;
    ambient[1] = g;
    ambient[2] = b;
    g_light_change_counter++;
}

void g_light_get_ambient(float* r, float* g, float* b)
{
    *r = ambient[0];
    *g = ambient[1];
    *b = ambient[2];
}

uint32_t g_light_change_count()
{
    return g_light_change_counter;
}
