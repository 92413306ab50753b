// The 3D calls that effects and mesh handles make into the graphics front end:
// view culling, the instance stack, the level-of-detail distance and the effect,
// particle, chain and mesh drawing calls. Without a renderer they answer as the
// front end does with no device: false, 0.0, nothing pushed, nothing drawn. A test
// may install answers through gr_3d_set_test_hooks.
#pragma once

#include "qsdk/gr/gr_mode.h"
#include "qsdk/gr/gr_view.h"
#include "qsdk/math/matrix.h"
#include "qsdk/math/vector.h"

#include <cstdint>

struct fx_mesh_instance;
struct fx_particle_emitter_instance;

constexpr int GR_CHAIN_MAX_POINTS = 16;

// One glowing chain of points: what gr_draw_chain draws.
struct gr_chain {
    int32_t count = 0;  // at most GR_CHAIN_MAX_POINTS
    vector points[GR_CHAIN_MAX_POINTS];
    int32_t bitmap = -1;
    float width = 0.0f;
};
// Effect drawing; nothing without a renderer.
void gr_render_fx_mesh(fx_mesh_instance* instance, float frame);
void gr_render_fx_mesh_billboards(fx_mesh_instance* instance, float frame);
void gr_render_fx_billboard(fx_mesh_instance* instance);
void gr_render_particle(fx_particle_emitter_instance* instance, int particle, float frame);
bool gr_draw_chain(const gr_chain* chain, gr_mode mode);
// Empty in every mode: the mesh renderer's entry points for static and character
// meshes take their arguments and draw nothing.
void gr_render_static_mesh(const void* submesh, const vector* position, const matrix* orientation,
    const void* params);
void gr_render_character_mesh(const void* instance, int level, const vector* position, const matrix* orientation,
    const void* params);

// Test-only: answers and observers in place of a renderer. Any null member keeps the
// no-renderer behaviour. Null restores it entirely.
struct gr_3d_test_hooks {
    bool (*cull_sphere)(const vector* center, float radius) = nullptr;
    float (*lod_distance)(const vector* position) = nullptr;
    void (*push_instance)(const vector* position, const matrix* orientation) = nullptr;
    void (*pop_instance)() = nullptr;
    void (*render_fx_mesh)(fx_mesh_instance* instance, float frame, bool billboards) = nullptr;
    void (*render_fx_billboard)(fx_mesh_instance* instance) = nullptr;
    void (*render_particle)(fx_particle_emitter_instance* instance, int particle, float frame) = nullptr;
    bool (*draw_chain)(const gr_chain* chain, gr_mode mode) = nullptr;
};
void gr_3d_set_test_hooks(const gr_3d_test_hooks* hooks);
const gr_3d_test_hooks& gr_3d_get_test_hooks();
