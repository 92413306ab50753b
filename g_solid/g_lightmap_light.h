// Lightmap lighting: static light with projected (mode 1) or traced (mode 2) shadows,
// the 3 x 3 filtered conversion into page texels, the dynamic overlay into the page
// bitmap, the driver over a solid's surfaces and the blending of seams between
// smooth surfaces. The work areas are static: one surface is lit at a time.
#pragma once

#include "g_solid/g_records.h"

#include <cstdint>

constexpr int G_LIGHTMAP_MAX_SIDE = 64;
constexpr int G_LIGHTMAP_MAX_TEXELS_LIT = 65536;
constexpr int G_LIGHTMAP_MAX_MASKS = 64;
constexpr int G_LIGHTMAP_MASK_SIZE = 4096;
// An occluder's corners (at most 64) after six clipping planes.
constexpr int G_LIGHTMAP_CLIP_POINTS = 64 * 2 + 12;

extern float g_lightmap_light_r[G_LIGHTMAP_MAX_TEXELS_LIT];
extern float g_lightmap_light_g[G_LIGHTMAP_MAX_TEXELS_LIT];
extern float g_lightmap_light_b[G_LIGHTMAP_MAX_TEXELS_LIT];
extern uint8_t g_lightmap_shadow_masks[G_LIGHTMAP_MAX_MASKS][G_LIGHTMAP_MASK_SIZE];

struct g_lightmap_polygon2d_area {
    vector2 points[32];
    int32_t count;
};
extern g_lightmap_polygon2d_area g_lightmap_polygon2d;

// A debug line for the level renderer: colour, then the two ends.
struct g_lightmap_debug_line_record {
    uint8_t r, g, b;
    vector start, end;
};
extern g_array<g_lightmap_debug_line_record*> g_lightmap_debug_lines;
void g_lightmap_clear_debug_lines();
// Hooks that would add debug lines; they add nothing.
void g_lightmap_debug_line(const vector* a, const vector* b, uint8_t r, uint8_t g, uint8_t bl);
void g_lightmap_debug_ray(const vector* a, const vector* b, uint8_t r, uint8_t g, uint8_t bl);

float vector_negated_dot(const vector& a, const vector& b);

// Bytes of accumulator texel i; of the 3 x 3 average around (x, y).
void g_lightmap_texel_from_light(int i, uint8_t* texel);
void g_lightmap_texel_filtered(int x, int y, int width, int height, uint8_t* texel);
// Lowers (saturating at 0) every mask byte whose texel centre the polygon covers.
void g_lightmap_fill_polygon(int count, const vector2* points, uint8_t* mask, int width, int height, int amount);
float g_polygon2d_area(int count, const vector2* points);
// One list of corner normals per face (null when allocation failed); freed with the
// second call.
g_array<vector>** g_lightmap_corner_normals(g_array<g_face*>* faces);
void g_lightmap_free_corner_normals(g_array<g_face*>* faces, g_array<vector>** lists);
bool g_faces_smooth_normal_at(vector* out, const vector& p, g_array<g_face*>* faces);
bool g_lightmap_texel_inside(int x, int y, int count, const vector2* points);
bool g_polygon2d_contains(float x, float y, int count, const vector2* points);

// Scratch of the seam pass: one per smooth surface.
struct g_lightmap_seam_record {
    g_lightmap_surface* surface = nullptr;
    g_array<g_face*> faces;
    g_array<int32_t> stitched;
};
void g_lightmap_find_seams(g_lightmap_seam_record* records, int count);
void g_lightmap_blend_seam(g_lightmap_seam_record* A, g_lightmap_seam_record* B, const g_face_vertex* a1,
                           const g_face_vertex* b1, const g_face_vertex* a2, const g_face_vertex* b2);
