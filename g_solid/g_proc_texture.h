// Procedural textures: up to 16 16-bit 4444 user bitmaps of at most 256 x 256 texels
// that a generator redraws from a base bitmap, at most once a frame and only in
// frames in which a face showing them is drawn. The one generator ripples its base
// by shifting rows and columns by sine offsets whose phases advance per update.
// Identical requests share one texture.
#pragma once

#include <cstdint>

constexpr int G_PROC_TEXTURE_MAX = 16;
constexpr int G_PROC_TEXTURE_MAX_SIDE = 256;

struct g_proc_texture {
    int32_t last_update;  // frame of the last update (-1 at creation)
    int32_t last_use;     // frame a face showing it was last drawn (0 at creation)
    g_proc_texture* next;
    g_proc_texture* prev;
    int32_t width, height;
    int32_t bitmap;  // pixel format 4 (16-bit 4444)
    int32_t kind;    // 0, 1 and 2 ripple
    void (*update)(g_proc_texture* t);
    int32_t base;
    uint32_t word;
    float phase_rows;
    float phase_remap;
    float phase_cols;
};

extern uint8_t g_proc_textures_enabled;
extern int32_t g_proc_texture_fallback;
// The file the fallback base is loaded from (a base that is missing or not 4444).
extern char g_proc_texture_fallback_file[64];
extern float g_sin_table[256];

void g_proc_texture_init();
// The index of a new or an equal existing texture; -1 for a side outside 1..256, when
// all 16 are in use, or when no bitmap could be made.
int g_proc_texture_create(int width, int height, int kind, int base);
void g_proc_texture_update_all();
void g_proc_texture_mark_used(int bitmap);
void g_proc_texture_get_size(int index, int* width, int* height);
int g_proc_texture_get_bitmap(int index);
// Indexes that name no texture in use are ignored.
void g_proc_texture_free(int index);
void g_proc_texture_release(g_proc_texture* t);
void g_proc_texture_free_all();
int g_proc_texture_count();
// The record of a texture in use, or null.
g_proc_texture* g_proc_texture_get(int index);
// Level unload: every procedural texture, then every lightmap page.
void g_level_free_textures();
// The ripple generator.
void g_proc_texture_ripple(g_proc_texture* t);
