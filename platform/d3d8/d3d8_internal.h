// State shared by the device objects and the rasteriser.
#pragma once

#include "platform/d3d8/d3d8.h"

#include <cstdint>

struct d3d8_device_state {
    D3DPRESENT_PARAMETERS params{};
    IDirect3DSurface8* back_buffer = nullptr;
    std::vector<float> depth;  // one per back-buffer pixel
    uint32_t width = 0, height = 0;
    int scene_depth = 0;
    bool lost = false;
    int presents = 0;
    int lost_left = 0;  // TestCooperativeLevel calls still answering DEVICELOST
    uint32_t render_states[D3D8_RENDER_STATE_COUNT] = {};
    uint32_t stage_states[D3D8_MAX_STAGES][D3D8_STAGE_STATE_COUNT] = {};
    IDirect3DTexture8* textures[D3D8_MAX_STAGES] = {};
    IDirect3DVertexBuffer8* stream = nullptr;
    uint32_t stride = 0;
    IDirect3DIndexBuffer8* indices = nullptr;
    uint32_t base_vertex = 0;
    uint32_t fvf = 0;
    D3DVIEWPORT8 viewport{};
    D3DGAMMARAMP gamma{};
    int live_resources = 0;  // textures and buffers not yet released
    int draw_calls = 0;
    uint64_t pixels = 0;
};

// Reports a broken contract: counted, kept as the last message, and with the strict
// setting printed and the program ended.
void d3d8_contract_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void d3d8_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool d3d8_recording();

// The rasteriser: draws primitive_count primitives of a list type through the bound
// buffers (already checked against the contract).
void d3d8_raster_draw(d3d8_device_state* s, D3DPRIMITIVETYPE type, uint32_t start_index, uint32_t primitive_count);
// Fills a rectangle of the back buffer and/or the depth buffer.
void d3d8_raster_clear(d3d8_device_state* s, const D3DRECT& r, uint32_t flags, D3DCOLOR color, float z);
// Resets every render and stage state to the device's defaults.
void d3d8_default_states(d3d8_device_state* s);

// A number not given before: a surface's content generation.
uint64_t d3d8_next_generation();
// The capture's records of a clear (rectangles cut to the viewport) and of a draw
// that passed the contract checks.
void d3d8_capture_clear(const d3d8_device_state* s, const std::vector<D3DRECT>& rects, uint32_t flags,
                        D3DCOLOR color, float z);
void d3d8_capture_draw(const d3d8_device_state* s, D3DPRIMITIVETYPE type, uint32_t min_index, uint32_t num_vertices,
                       uint32_t start_index, uint32_t primitive_count);
