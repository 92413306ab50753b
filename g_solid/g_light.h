// Lights of a level: one fixed table of 1100 records (directional, point, spot and
// tube lights), static ones that the lightmap lighting bakes and dynamic ones applied
// at run time, per-room and per-solid caches of the lights that reach them, the
// relevant-light list of the object being lit, and the colour, specular and
// environment-map formulas the renderer and the lightmap lighting use.
//
// A light is named by its index (0..1099). The record layout is shared with the
// renderer's mesh lighting, which reads the relevant list and the records directly.
#pragma once

#include "g_solid/g_records.h"
#include "g_solid/g_solid.h"

#include <cstdint>

constexpr int G_LIGHT_MAX = 1100;

constexpr int G_LIGHT_FREE = 0;
constexpr int G_LIGHT_DIRECTIONAL = 1;
constexpr int G_LIGHT_POINT = 2;
constexpr int G_LIGHT_SPOT = 3;
constexpr int G_LIGHT_TUBE = 4;

struct g_light {
    g_light* next;
    g_light* prev;
    int32_t type;
    vector pos;  // a directional light: the vector toward the light
    vector end;  // a tube's second end
    vector dir;  // a spot's axis
    float inner_angle, outer_angle;
    float distance_bias;
    float radius;
    float r, g, b;  // colour times intensity
    uint8_t on;
    uint8_t dynamic;
    uint8_t squared_falloff;
    uint32_t shadows;
    uint32_t atten_kind;
    int32_t refs;
    vector obj_pos, obj_end, obj_dir;  // in the current object's space
    float radius_sq;
    float neg_cos_inner, neg_cos_outer;
    float end_half_size;
    uint32_t word;
    plane planes[6];
    int32_t plane_corner[6];

    // Brings pos, end and dir into the renderer's current instance space.
    void to_object_space();
};

// Attenuation functions of (distance, radius): linear, squared, cosine, square root.
using g_light_atten_fn = float (*)(float d, float r);
extern const g_light_atten_fn g_light_attenuation_table[4];

// Creation: -1 when every record is in use (nothing changes then).
int g_light_create_directional(const vector* direction, float intensity, float r, float g, float b, bool dynamic,
                               uint32_t shadows, uint32_t atten_kind);
int g_light_create_point(const vector* position, float radius, float intensity, float r, float g, float b,
                         bool dynamic, uint32_t shadows, uint32_t atten_kind);
int g_light_create_spot(const vector* position, const vector* direction, float inner_angle, float outer_angle,
                        float radius, float intensity, float r, float g, float b, bool dynamic, uint32_t shadows,
                        float distance_bias, uint32_t atten_kind, bool squared_falloff);
int g_light_create_tube(const vector* start, const vector* end, float radius, float intensity, float r, float g,
                        float b, bool dynamic, uint32_t shadows, uint32_t atten_kind);
// The first free record linked into its list, or null.
g_light* g_light_alloc(bool dynamic);
// Drops one reference; frees the light when none is left. An index that names no
// light in use is ignored.
void g_light_release(int index, bool flag);
void g_light_add_ref(int index);
// The record of a light in use, or null.
g_light* g_light_get(int index);

// Properties (the index of a light in use first; others are ignored).
void g_light_set_position(int index, const vector* p);
void g_light_set_end(int index, const vector* p);
void g_light_get_position(int index, vector* out);
void g_light_get_end(int index, vector* out);
void g_light_set_on(int index, bool on);
bool g_light_is_on(int index);
void g_light_set_radius(int index, int unused, float radius);
void g_light_get_radius(int index, int unused, float* radius);
void g_light_set_color(int index, float intensity, float r, float g, float b);
void g_light_get_color(int index, float* intensity, float* r, float* g, float* b);
void g_light_set_direction(int index, const vector* d);
void g_light_get_direction(int index, vector* out);
void g_light_set_cone(int index, float inner_angle, float outer_angle);
void g_light_get_cone(int index, float* inner_angle, float* outer_angle);
void g_light_set_dynamic(int index, bool dynamic);
bool g_light_is_dynamic(int index);
void g_light_set_shadows(int index, uint32_t shadows);
uint32_t g_light_get_shadows(int index);

// Module.
void g_light_reset_all();
void g_light_enable();
void g_light_disable();
bool g_light_is_enabled();
void g_light_set_dynamic_enabled(bool on);
void g_light_reset_stats();
// The two light-test counters (box and sphere tests).
void g_light_get_stats(uint32_t* box_tests, int* unused, uint32_t* sphere_tests);
int g_light_count();
// The first light of the dynamic (or static) list and the sentinel that ends it.
g_light* g_light_list_head(bool dynamic);

// Moving solids: the cell that holds the ring's first entry belongs to the host.
struct g_light_moving_solid {
    g_light_moving_solid* next;
    g_light_moving_solid* prev;
    g_solid* solid;
    const vector* position;
    const matrix* orientation;
};
void g_light_set_solids(g_solid* level, g_light_moving_solid** ring_cell);
g_light_moving_solid* g_light_add_moving_solid(g_solid* solid, const vector* position, const matrix* orientation);
void g_light_remove_moving_solid(g_solid* solid);
void g_light_clear_moving_solids();
// Marks the lightmap surfaces the light reaches for relighting (overflow switch on).
void g_light_mark_surfaces(g_light* light, bool flag);
void g_light_draw_debug();

// Caches and the relevant-light list.
g_array<g_light*>* g_light_room_lights(g_room* room);
g_array<g_light*>* g_light_solid_lights(g_solid* solid);
int g_light_find_relevant_sphere(g_room* room, const vector* centre, float radius, bool include_dynamic,
                                 bool include_static);
int g_light_find_relevant_box(g_room* room, const vector* min, const vector* max, bool include_dynamic,
                              bool include_static);
int g_light_find_relevant_solid(g_solid* solid, bool include_dynamic, bool include_static);
int g_light_clear_relevant();
bool g_light_relevant_ready();
int g_light_num_relevant();
g_light* g_light_relevant_at(int i);
void g_light_get_relevant(int i, vector* pos, void* reserved, float* radius, float* r, float* g, float* b,
                          uint8_t* dynamic);
void g_light_transform_relevant();

// Lighting.
void g_light_sum_relevant(float* r, float* g, float* b, const vector* point, const vector* normal,
                          const int32_t* index_array, const uint8_t* intensities, const uint8_t* soft_flag);
void g_light_calc_color(uint8_t* r, uint8_t* g, uint8_t* b, bool use_ambient, const vector* point,
                        const vector* normal, float scale);
bool g_light_calc_specular(const vector* point, const vector* normal, uint8_t* r, uint8_t* g, uint8_t* b,
                           float strength, float threshold, bool include_dynamic);
void g_envmap_uv(float* u, float* v, const vector* point, const vector* normal);
float g_light_brightness_at(const g_light* light, const vector* point);
void g_light_add_relevant_at(int i, float* r, float* g, float* b, const vector* point);
float g_light_distance_to(const vector* point, const vector* light_pos, vector* out_dir);
// Normal factor of a point light (and the distance); of a spot (and its axis cosine).
float g_light_point_factors(const vector* point, const vector* normal, const vector* light_pos, float radius,
                            const uint8_t* soft_flag, float* distance);
float g_light_spot_factors(const vector* point, const vector* normal, const vector* light_pos,
                           const vector* axis, float radius, const uint8_t* soft_flag, float* axis_cosine,
                           float* distance);

// The renderer's forms of the calls above.
// The relevant list of a solid placed in the level: ready and emptied first, then
// filled as g_light_find_relevant_solid does; 0 with nothing changed while lighting
// is off.
int g_light_collect_relevant(g_solid* solid, bool include_dynamic, bool include_static);
// Sphere-map coordinates of a point (g_envmap_uv).
void g_light_reflection_uv(float* u, float* v, const vector* point, const vector* normal);
