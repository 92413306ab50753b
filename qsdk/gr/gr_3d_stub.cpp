// The no-renderer side of the 3D calls that effects and mesh handles make. The
// Direct3D back end replaces these answers when a renderer is up; here no device
// exists, so culling finds no view planes, the instance stack stays empty and nothing
// is drawn.
#include "qsdk/gr/gr_3d.h"

namespace {

gr_3d_test_hooks hooks;

} // namespace

void gr_3d_set_test_hooks(const gr_3d_test_hooks* h)
{
    hooks = h ? *h : gr_3d_test_hooks{};
}

bool gr_cull_sphere(const vector* center, float radius)
{
    return hooks.cull_sphere ? hooks.cull_sphere(center, radius) : false;
}

void gr_push_instance(const vector* position, const matrix* orientation)
{
    if (hooks.push_instance)
        hooks.push_instance(position, orientation);
}

void gr_pop_instance()
{
    if (hooks.pop_instance)
        hooks.pop_instance();
}

float gr_lod_distance(const vector* position)
{
    return hooks.lod_distance ? hooks.lod_distance(position) : 0.0f;
}

void gr_render_fx_mesh(fx_mesh_instance* instance, float frame)
{
    if (hooks.render_fx_mesh)
        hooks.render_fx_mesh(instance, frame, false);
}

void gr_render_fx_mesh_billboards(fx_mesh_instance* instance, float frame)
{
    if (hooks.render_fx_mesh)
        hooks.render_fx_mesh(instance, frame, true);
}

void gr_render_fx_billboard(fx_mesh_instance* instance)
{
    if (hooks.render_fx_billboard)
        hooks.render_fx_billboard(instance);
}

void gr_render_particle(fx_particle_emitter_instance* instance, int particle, float frame)
{
    if (hooks.render_particle)
        hooks.render_particle(instance, particle, frame);
}

bool gr_draw_chain(const gr_chain* chain, gr_mode mode)
{
    return hooks.draw_chain ? hooks.draw_chain(chain, mode) : false;
}

void gr_render_static_mesh(const void*, const vector*, const matrix*, const void*) {}

void gr_render_character_mesh(const void*, int, const vector*, const matrix*, const void*) {}
