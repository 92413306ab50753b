// Per-triangle character drawing: the instance's mesh skinned into position and
// normal arrays, each triangle lit per corner by the relevant lights (or given a
// fixed colour) and drawn through the clipped polygon call, with its edges when
// asked; or the whole mesh drawn flat as an overlay.
#include "qsdk/gr/directx/gr_direct3d.h"

#include "g_solid/g_light.h"
#include "qsdk/ca/character.h"

#include <algorithm>
#include <vector>

namespace {

// Skinned positions and normals of the last character drawn.
vector skinned_positions[GR_VERTEX_POOL_SIZE];
// Both arrays are overwritten by each character. Their sizes are the limits tested before
// skinning, so a change here must be matched in those tests.
vector skinned_normals[GR_CHARACTER_MAX_NORMALS];
// Per normal index: r, g, b and a done flag.
uint8_t g_colour_cache[GR_CHARACTER_MAX_NORMALS][4];
// Triangle numbers of the current draw. Clearing the vectors keeps their storage, so later
// characters seldom need to allocate.
std::vector<int> g_opaque, g_translucent;

} // namespace

int32_t gr_direct3d_characters_refused = 0;

void gr_direct3d_render_character(character_instance* instance, base_character* character, const vector* position,
                                  const matrix* orientation, const gr_character_params* params)
{
    if (!instance || !character || character->num_lod_meshes < 1)
        return;
    // The first detail mesh is used whatever the distance.
    const character_mesh* mesh = &character->lod_meshes[0];
    const submesh* sub = mesh->get_submesh();
    if (!sub)
        return;
    // The work arrays bound what can be skinned: a larger mesh is counted, not drawn.
    if (sub->num_vertices > GR_VERTEX_POOL_SIZE || sub->num_normals > GR_CHARACTER_MAX_NORMALS) {
        gr_direct3d_characters_refused++;
        return;
    }
    instance->skin_mesh(skinned_positions, mesh, skinned_normals);
    gr_direct3d_render_character_submesh(instance, sub, position, orientation, params, skinned_positions,
                                         skinned_normals);
}

void gr_direct3d_render_character_submesh(character_instance* instance, const submesh* sub, const vector* position,
                                          const matrix* orientation, const gr_character_params* params,
                                          const vector* positions, const vector* normals)
{
    (void)instance;
    if (!sub || sub->num_faces < 1)
        return;
    // Tested again because this function can be called directly with other arrays, and both
    // gr_vertex_pool and the colour cache are filled by index.
    if (sub->num_vertices > GR_VERTEX_POOL_SIZE || sub->num_normals > GR_CHARACTER_MAX_NORMALS) {
        gr_direct3d_characters_refused++;
        return;
    }
    // Without skinned arrays the mesh is drawn from the positions and normals stored in the
    // submesh.
    if (!positions)
        positions = sub->vertices;
    if (!normals)
        normals = sub->normals;
    // If the push fails there is nothing to undo. After a successful push no path returns early,
    // so the pop at the end balances it.
    if (!gr_push_instance(position, orientation))
        return;
    // Comes after the push because the lighting below is given positions and normals in the
    // character's own space, and the relevant lights must match the pushed instance.
    g_light_transform_relevant();
    gr_rotate_points(gr_vertex_pool, positions, sub->num_vertices);

    g_opaque.clear();
    g_translucent.clear();
    for (int t = 0; t < sub->num_faces; t++) {
        const mesh_face& f = sub->faces[t];
        // The codes are combined with a bitwise and, so a triangle is dropped only when its three
        // corners are outside the same plane. One that is outside different planes stays and is
        // left to the clipper.
        if (gr_vertex_pool[f.vertex[0]].codes & gr_vertex_pool[f.vertex[1]].codes & gr_vertex_pool[f.vertex[2]].codes)
            continue;
        // Clears the done flag for the normals of the triangles that stay, so colours left from an
        // earlier character are not taken for this one.
        for (uint32_t n : f.normal)
            g_colour_cache[n][3] = 0;
        // A material number out of range counts as opaque, and such a triangle is drawn later with
        // bitmap -1.
        const bool translucent = f.material < static_cast<uint32_t>(sub->num_materials) &&
                                 (sub->materials[f.material].flags & MATERIAL_ALPHA);
        (translucent ? g_translucent : g_opaque).push_back(t);
    }

    const uint8_t flags = params->flags;
    if (!(flags & GR_CHARACTER_FLAT)) {
        // Opaque triangles go first so that the translucent ones blend over them. Within each list
        // the mesh order is kept.
        for (const std::vector<int>* list : { &g_opaque, &g_translucent }) {
            for (int t : *list) {
                const mesh_face& f = sub->faces[t];
                const material* m = f.material < static_cast<uint32_t>(sub->num_materials)
                                        ? &sub->materials[f.material]
                                        : nullptr;
                // Self-illumination becomes a lower bound on each channel: 0.2 gives 51, so a lit
                // value of 30 is raised to 51 and one of 90 stays.
                const float self = m ? m->self_illumination_at(0.0f) * 255.0f : 0.0f;
                gr_vertex* corners[3];
                for (int k = 0; k < 3; k++) {
                    uint8_t* c = g_colour_cache[f.normal[k]];
                    // Colours are shared by normal number. The first corner that uses a normal
                    // decides the position and the self-illumination for later corners with the
                    // same one.
                    if (!c[3]) {
                        if (flags & GR_CHARACTER_FIXED_COLOUR) {
                            c[0] = params->colour_r;
                            c[1] = params->colour_g;
                            c[2] = params->colour_b;
                        } else {
                            g_light_calc_color(&c[0], &c[1], &c[2], true, &positions[f.vertex[k]],
                                               &normals[f.normal[k]], params->light_scale);
                            // The clamp comes before the conversion, because turning a float
                            // beyond the byte range into a uint8_t is undefined.
                            const uint8_t floor = static_cast<uint8_t>(std::clamp(self, 0.0f, 255.0f));
                            for (int i = 0; i < 3; i++)
                                c[i] = std::max(c[i], floor);
                        }
                        c[3] = 1;
                    }
                    // The pool record is shared by neighbouring triangles, which may want other
                    // texture coordinates at the same vertex. It is therefore filled again for
                    // each triangle, directly before the draw.
                    gr_vertex* v = &gr_vertex_pool[f.vertex[k]];
                    v->r = c[0];
                    v->g = c[1];
                    v->b = c[2];
                    v->a = 255;
                    v->u = f.u[k];
                    v->v = f.v[k];
                    corners[k] = v;
                }
                // Set for each triangle, since drawing the edges changes the current colour.
                gr_set_draw_color(255, 255, 255, params->alpha);
                gr_select_bitmaps(m ? m->maps[0].bitmap : -1, -1);
                gr_draw_vertex_polygon(3, corners, 5, gr_mode_tiled_alpha_zbuffered, false, 0.0f);
                if (flags & GR_CHARACTER_EDGES) {
                    gr_set_draw_color_rec(&params->edge_colour);
                    // Joins corners 0-1, 1-2 and 2-0, so an edge shared by two triangles is drawn
                    // twice.
                    for (int k = 0; k < 3; k++)
                        gr_draw_line_vertices(corners[k], corners[(k + 1) % 3], gr_mode_line);
                }
            }
        }
    } else {
        // The overlay takes no lights and sets no bitmaps. One draw colour covers the whole mesh,
        // red unless a fixed colour is asked for.
        const gr_mode word = (flags & GR_CHARACTER_HALF_TRANSPARENT) ? gr_mode(0, 0, 0, 1, 0, 0) : gr_mode_highlight;
        if (flags & GR_CHARACTER_FIXED_COLOUR)
            gr_set_draw_color(params->colour_r, params->colour_g, params->colour_b, 255);
        else
            gr_set_draw_color(248, 0, 0, 255);
        for (const std::vector<int>* list : { &g_opaque, &g_translucent }) {
            for (int t : *list) {
                const mesh_face& f = sub->faces[t];
                gr_vertex* corners[3] = { &gr_vertex_pool[f.vertex[0]], &gr_vertex_pool[f.vertex[1]],
                                          &gr_vertex_pool[f.vertex[2]] };
                gr_draw_vertex_polygon(3, corners, 0, word, false, 0.0f);
            }
        }
    }
    gr_pop_instance();
}
