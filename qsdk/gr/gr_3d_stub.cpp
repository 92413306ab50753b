// The effect drawing calls that effects and mesh handles make: chains reach the back
// end with a renderer, and so do effect meshes, billboards and particles. Tests may install answers (also for
// the view calls of gr_3d.cpp, which consult them while no device is up).
#include "qsdk/gr/gr_3d.h"
#include "qsdk/gr/gr_device.h"

namespace {

gr_3d_test_hooks hooks;

} // namespace

void gr_3d_set_test_hooks(const gr_3d_test_hooks* h)
{
    hooks = h ? *h : gr_3d_test_hooks{};
}

const gr_3d_test_hooks& gr_3d_get_test_hooks()
{
    return hooks;
}

void gr_render_fx_mesh(fx_mesh_instance* instance, float frame)
{
    if (gr_direct3d_active())
        gr_direct3d_backend->render_fx_mesh(instance, frame);
    else if (hooks.render_fx_mesh)
        hooks.render_fx_mesh(instance, frame, false);
}

void gr_render_fx_mesh_billboards(fx_mesh_instance* instance, float frame)
{
    if (gr_direct3d_active())
        gr_direct3d_backend->render_fx_mesh_billboards(instance, frame);
    else if (hooks.render_fx_mesh)
        hooks.render_fx_mesh(instance, frame, true);
}

void gr_render_fx_billboard(fx_mesh_instance* instance)
{
    if (gr_direct3d_active())
        gr_direct3d_backend->render_fx_billboard(instance);
    else if (hooks.render_fx_billboard)
        hooks.render_fx_billboard(instance);
}

void gr_render_particle(fx_particle_emitter_instance* instance, int particle, float frame)
{
    if (gr_direct3d_active())
        gr_direct3d_backend->render_particle(instance, particle, frame);
    else if (hooks.render_particle)
        hooks.render_particle(instance, particle, frame);
}

bool gr_draw_chain(const gr_chain* chain, gr_mode mode)
{
    if (gr_direct3d_active())
        return gr_direct3d_backend->draw_chain(chain, mode);
    return hooks.draw_chain ? hooks.draw_chain(chain, mode) : false;
}

void gr_render_static_mesh(const void*, const vector*, const matrix*, const void*) {}

void gr_render_character_mesh(const void*, int, const vector*, const matrix*, const void*) {}
