// Effect drawing: effect meshes (triangles rotated and lit once per vertex, culled,
// sorted by material and from far to near, drawn per material kind), facing
// billboards of mesh elements, glow billboards and particles.
#include "qsdk/gr/directx/gr_direct3d.h"

#include "g_solid/g_light.h"
#include "g_solid/g_render_api.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/geom/anim_fx.h"
#include "qsdk/geom/material.h"
#include "qsdk/gr/gr.h"
#include "qsdk/math/math_util.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// {key, triangle} records for the sort (the sort's records have four floats).
std::vector<float> g_sorted;

// Returns null for a null effect or an index outside its materials. The callers pass -1 for a face
// whose material slot is out of range, so such a face ends here and is not drawn.
const material* effect_material(const anim_fx* fx, int index)
{
    if (!fx || index < 0 || index >= fx->num_materials)
        return nullptr;
    return &fx->materials[index];
}

// Cuts the fraction off where round_byte rounds: 127.5 gives 127 here and 128 there. The clamp
// comes before the cast because converting a float outside the byte range is undefined.
uint8_t byte_of(float v)
{
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

// round(v): v + 0.5 cut toward zero, held to a byte.
uint8_t round_byte(float v)
{
    return static_cast<uint8_t>(std::clamp(math_round(v), 0, 255));
}

// The corner colour of a lit point: the relevant lights with the level's ambient,
// each channel raised to the self-illumination.
void lit(const vector& point, const vector& normal, float self, uint8_t* r, uint8_t* g, uint8_t* b)
{
    g_light_calc_color(r, g, b, true, &point, &normal, 2.0f);
    // The floor is on the same 0 to 255 scale as the light: a self-illumination of 0.5 gives
    // 127.5, rounded to 128, and a channel lit to 90 is raised to 128 while one at 200 stays.
    uint8_t floor = round_byte(self * 255.0f);
    *r = std::max(*r, floor);
    *g = std::max(*g, floor);
    *b = std::max(*b, floor);
}

// A billboard whose material has no bitmap is drawn in its colour alone: the
// untextured word with the same blending and depth use.
gr_mode untextured(gr_mode mode)
{
    return gr_mode(0, 0, 0, mode.alpha_blend(), mode.zbuffer_type(), mode.fog_type());
}

// A point of an element instance taken to the world: turned by the instance's world
// orientation, put at its world position and moved by the level's offset.
vector to_world(const fx_mesh_instance* instance, const vector& point)
{
    vector p = point;
    vector_local_to_world(&p, instance->world_position, instance->world_orientation);
    return p + g_render_offset;
}

} // namespace

// Grows by a mesh's whole face count each time that mesh is turned away for its vertex count, so a
// mesh submitted on every frame is counted again on every frame.
int32_t gr_direct3d_effect_triangles_refused = 0;

// Works out the face normal at most once per draw. Bit 0 of the flags marks it as done, and
// gr_direct3d_render_fx_mesh clears the flags before each draw because the positions belong to the
// instance and can differ between draws. The three vertex indices must already be in range.
void gr_direct3d_triangle_normal(fx_face* triangle, const vector* positions)
{
    if (triangle->flags & 1u)
        return;
    vector_triangle_normal(&triangle->normal, positions[triangle->vertex[0]], positions[triangle->vertex[1]],
                           positions[triangle->vertex[2]]);
    triangle->normal.normalize_safe();
    triangle->flags |= 1u;
}

// Decides whether one face is drawn and, if so, appends its sort record. It expects the instance
// to be pushed, the spare1 marks of the pool to be cleared for this mesh, and the face's vertex
// indices to be checked. Drawing happens later, once all the faces have been sorted.
void gr_direct3d_effect_triangle(fx_face* triangle, const vector* positions, fx_mesh_instance* instance)
{
    (void)instance;
    uint8_t and_codes = 255;
    float key = -1.0e30f;
    for (int k = 0; k < 3; k++) {
        gr_vertex& v = gr_vertex_pool[triangle->vertex[k]];
        // Faces share vertices, so spare1 marks a pool vertex already rotated in this draw, and
        // the next face that names it reuses the result.
        if (!v.spare1) {
            gr_rotate_point(&v, &positions[triangle->vertex[k]]);
            v.spare1 = 1;
        }
        // A bit survives only if all three corners have it set, which means the whole triangle
        // lies beyond one and the same clipping plane. Corners outside different planes leave
        // zero, and the triangle is kept.
        and_codes &= v.codes;
        // The key is the depth of the farthest corner plus 61 for each material slot. Slot 2 with
        // its farthest corner at depth 10 gets 132, and slot 1 at depth 40 gets 101, so the slots
        // form separate runs as long as the depths within the mesh differ by less than 61.
        key = std::max(key, v.position.z + 61.0f * static_cast<float>(triangle->material));
    }
    if (and_codes)
        return;
    gr_direct3d_triangle_normal(triangle, positions);
    // The normal and the point are both in the mesh's own frame, the same one gr_rotate_point is
    // given above, so the test depends on the pushed instance.
    if (!gr_is_point_facing(&triangle->normal, &positions[triangle->vertex[0]]))
        return;
    for (int k = 0; k < 3; k++)
        if (triangle->shading[k]) {
            // Reset here, for kept faces alone, because the draw loop reads shading vertices
            // through kept faces only. All resets are finished before that loop starts; resetting
            // inside it would throw away results that neighbouring faces share.
            triangle->shading[k]->normal_done = 0;
            triangle->shading[k]->color_done = 0;
        }
    // The pointer difference is the face's index, so the triangle must be an element of this
    // mesh's face array. A float holds whole numbers exactly up to 16777216.
    const float index = static_cast<float>(triangle - instance->element->faces);
    // The two zeros fill the record up to the four floats the sort expects; the draw loop steps
    // through the vector in fours.
    g_sorted.insert(g_sorted.end(), { key, index, 0.0f, 0.0f });
}

namespace {

// The normal of a shading vertex, once per draw: the normalised mean of the normals
// of its faces (those naming vertices of the mesh).
void shading_normal(fx_shading_vertex* sv, const fx_mesh* mesh, const vector* vertices)
{
    if (sv->normal_done)
        return;
    vector sum(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < sv->num_faces; i++) {
        // A missing face, or one with a corner outside the mesh, is left out of the mean, since
        // computing its normal would read positions that do not exist.
        fx_face* g = sv->faces ? sv->faces[i] : nullptr;
        bool inside = g != nullptr;
        for (int c = 0; inside && c < 3; c++)
            inside = g->vertex[c] >= 0 && g->vertex[c] < mesh->num_vertices;
        if (!inside)
            continue;
        // Faces that were culled had no normal computed yet, so it is made here if needed. The
        // mean therefore covers hidden neighbours as well and does not change with the view. Each
        // normal has unit length, so a small face counts as much as a large one.
        gr_direct3d_triangle_normal(g, vertices);
        sum += g->normal;
    }
    sum.normalize_safe();
    sv->normal = sum;
    sv->normal_done = 1;
}

} // namespace

// Draws one effect mesh in two passes over its faces. The first rotates, culls and collects
// records in g_sorted; the second walks the sorted records, lights the three corners and issues
// the base, highlight and reflection polygons. The rotated vertices live in the shared pool
// throughout, so nothing else may use the pool between the passes.
void gr_direct3d_render_fx_mesh(fx_mesh_instance* instance, float frame)
{
    if (!instance || !instance->element || !instance->vertices)
        return;
    const fx_mesh* mesh = instance->element;
    const anim_fx* fx = mesh->owner;
    const int nv = mesh->num_vertices;
    // The shared vertex pool holds the rotated vertices: a larger mesh is counted.
    if (nv > GR_VERTEX_POOL_SIZE || nv < 0) {
        gr_direct3d_effect_triangles_refused += mesh->num_faces;
        return;
    }
    // The element's vertices are its own: the instance is placed in the world (or,
    // drawn as part of the sky, turned by the sky's rotation about its origin and
    // put at the view position, and lit full bright).
    const bool sky = g_render_sky && g_render_sky_matrix;
    // Remembers whether the push took effect, so that the pop at the end matches it. The early
    // returns all come before the push, and the loops below leave faces out with continue, so the
    // pop is always reached.
    bool pushed;
    if (sky) {
        const vector at = (instance->world_position - g_render_sky_origin) * *g_render_sky_matrix + gr_view_pos;
        const matrix turned = instance->world_orientation * *g_render_sky_matrix;
        pushed = gr_push_instance(&at, &turned);
    } else {
        const vector at = instance->world_position + g_render_offset;
        pushed = gr_push_instance(&at, &instance->world_orientation);
    }
    // Drawn as part of the sky (with or without a rotation) the element is full
    // bright; otherwise the relevant lights are brought into its frame.
    if (!g_render_sky)
        g_light_transform_relevant();
    const bool full_bright = g_render_sky || (mesh->object_flags & FX_OBJECT_FULLBRIGHT);
    // The pool is shared between meshes. A mark left over from an earlier draw would make this
    // mesh use the other one's rotated position.
    for (int i = 0; i < nv; i++)
        gr_vertex_pool[i].spare1 = 0;
    g_sorted.clear();
    for (int t = 0; t < mesh->num_faces; t++) {
        fx_face& f = mesh->faces[t];
        bool ok = true;
        for (int k = 0; k < 3; k++)
            ok = ok && f.vertex[k] >= 0 && f.vertex[k] < nv;
        // A face with a bad vertex index never gets a sort record, which is why the draw loop can
        // index vertices and pool without checking again.
        if (!ok)
            continue;
        f.flags = 0;
        gr_direct3d_effect_triangle(&f, instance->vertices.get(), instance);
    }
    const int count = static_cast<int>(g_sorted.size() / 4);
    // The flat vector is viewed as rows of four floats, so each face index moves together with its
    // key.
    gr_shell_sort_points(reinterpret_cast<float(*)[4]>(g_sorted.data()), count, false);
    for (int s = 0; s < count; s++) {
        const fx_face& f = mesh->faces[static_cast<int>(g_sorted[static_cast<size_t>(s) * 4 + 1])];
        // Two lookups: the face holds a slot in the mesh's table, and the table holds an index
        // into the effect's materials. With a table of 4 and 7, slot 1 means material 7.
        int index = f.material >= 0 && f.material < mesh->num_materials ? mesh->materials[f.material] : -1;
        const material* m = effect_material(fx, index);
        if (!m)
            continue;
        const float o = m->track3_at(frame);
        const float self = m->self_illumination_at(frame);
        const vector& a = instance->vertices[f.vertex[0]];
        // The flat normal of the face, used for every corner that has no shading vertex.
        vector normal = (instance->vertices[f.vertex[1]] - a).cross(instance->vertices[f.vertex[2]] - a);
        normal.normalize_safe();
        gr_vertex* corners[3];
        uint8_t cr[3], cg[3], cb[3];
        // The highlight (red, green, blue) and the reflection coordinates of each corner.
        uint8_t hr[3] = {}, hg[3] = {}, hb[3] = {};
        float ru[3] = {}, rv[3] = {};
        bool highlight = false;
        const bool reflection = m->reflection_bitmap > 0;
        for (int k = 0; k < 3; k++) {
            const vector& at = instance->vertices[f.vertex[k]];
            vector corner_normal = normal;
            if (fx_shading_vertex* sv = f.shading[k]) {
                // Must run before the lighting further down, which reads sv->normal directly.
                shading_normal(sv, mesh, instance->vertices.get());
                corner_normal = sv->normal;
            }
            // The specular call stands to the left of the or, so it runs for each corner even when
            // an earlier corner already set the flag. The other way round, later corners would
            // keep a black highlight.
            if (m->highlight_strength > 0.0f)
                highlight = g_light_calc_specular(&at, &corner_normal, &hr[k], &hg[k], &hb[k], m->highlight_strength,
                                                  m->highlight_threshold, true) ||
                            highlight;
            if (reflection)
                g_light_reflection_uv(&ru[k], &rv[k], &at, &corner_normal);
            if (full_bright) {
                cr[k] = cg[k] = cb[k] = 255;
            } else if (fx_shading_vertex* sv = f.shading[k]) {
                // A shading vertex is lit once per draw with the normalised mean of
                // the normals of its faces, so that faces of one smoothing group
                // share their corners' colours.
                if (!sv->color_done) {
                    lit(at, sv->normal, self, &sv->r, &sv->g, &sv->b);
                    sv->color_done = 1;
                }
                // The light is copied out untinted. The material colour is applied to the copies
                // below, so a shading vertex shared by several faces is not tinted more than once.
                cr[k] = sv->r;
                cg[k] = sv->g;
                cb[k] = sv->b;
            } else {
                lit(at, normal, self, &cr[k], &cg[k], &cb[k]);
            }
            if (m->kind == MATERIAL_KIND_FLAT) {
                // A product of bytes divided by 255: light 200 with material colour 128 gives
                // 25600 / 255, cut to 100.
                cr[k] = static_cast<uint8_t>(cr[k] * m->color.r / 255);
                cg[k] = static_cast<uint8_t>(cg[k] * m->color.g / 255);
                cb[k] = static_cast<uint8_t>(cb[k] * m->color.b / 255);
            }
            gr_vertex* v = &gr_vertex_pool[f.vertex[k]];
            // Texture coordinates belong to the face corner, not to the position, so they are
            // written into the pool vertex afresh for each face just before it is drawn.
            v->u = f.u[k];
            v->v = f.v[k];
            corners[k] = v;
        }
        // Issues one base pass of the current face. The weight scales both colour and alpha, while
        // the opacity o scales alpha alone: at weight 0.25 and o 1, a white corner becomes 63 in
        // colour (cut) and 64 in alpha (rounded).
        auto draw = [&](int bitmap, float weight, gr_mode mode, int flags) {
            for (int k = 0; k < 3; k++) {
                corners[k]->r = static_cast<uint8_t>(cr[k] * weight);
                corners[k]->g = static_cast<uint8_t>(cg[k] * weight);
                corners[k]->b = static_cast<uint8_t>(cb[k] * weight);
                corners[k]->a = round_byte(o * weight * 255.0f);
            }
            gr_set_draw_color(255, 255, 255, round_byte(o * weight * 255.0f));
            gr_select_bitmaps(bitmap, -1);
            gr_draw_vertex_polygon(3, corners, flags, mode, false, 0.0f);
        };
        if (m->kind == MATERIAL_KIND_FLAT) {
            draw(-1, 1.0f, gr_mode_flat_alpha_zbuffered, 4);
        } else if (m->kind == MATERIAL_KIND_TWO_MAPS) {
            // The blend runs from the element's start (its start time in effect frames).
            float t = m->map_blend_at(frame - mesh->start_time * FX_FRAMES_PER_SECOND);
            // Both maps are drawn one over the other with weights that add up to 1: a blend of 0.3
            // draws the first at 0.7 and the second at 0.3. Each map picks its own frame, and the
            // test for a negative bitmap keeps bm_has_alpha from being asked about none.
            for (int map = 0; map < 2; map++) {
                int bitmap = m->maps[map].frame_at_time(frame);
                gr_mode mode = m->additive ? gr_mode_tiled_glow
                               : bitmap >= 0 && bm_has_alpha(bitmap) ? gr_mode_tiled_alpha_zbuffered
                                                                      : gr_mode_mesh_fade;
                draw(bitmap, map == 0 ? 1.0f - t : t, mode, 5);
            }
        } else {
            int bitmap = m->maps[0].frame_at_time(frame);
            if (bitmap < 0) {
                // With no bitmap for this frame the face is drawn in its light alone; the material
                // colour is multiplied in only for the flat kind.
                draw(-1, 1.0f, gr_mode_flat_alpha_zbuffered, 4);
            } else {
                // Fire is blended and tested against the depth without writing it.
                gr_mode mode = (mesh->object_flags & FX_OBJECT_FIRE) ? gr_mode_mesh_alpha_ztest
                               : m->additive                          ? gr_mode_tiled_glow
                               : bm_has_alpha(bitmap)                 ? gr_mode(1, 2, 3, 3, 5, 0)
                                                                      : gr_mode_mesh_fade;
                draw(bitmap, 1.0f, mode, 5);
            }
        }
        // The highlight: the corners' highlight colours added, each as bright as its
        // mean channel.
        if (highlight) {
            // Overwrites the corner colours, so it has to follow the base passes. Channels of 90,
            // 60 and 30 give an alpha of 60.
            for (int k = 0; k < 3; k++) {
                corners[k]->r = hr[k];
                corners[k]->g = hg[k];
                corners[k]->b = hb[k];
                corners[k]->a = static_cast<uint8_t>((hr[k] + hg[k] + hb[k]) / 3);
            }
            gr_set_draw_color(255, 255, 255, round_byte(o * 255.0f));
            gr_select_bitmaps(-1, -1);
            gr_draw_vertex_polygon(3, corners, 12, gr_mode(0, 0, 0, 2, 1, 0), false, 0.0f);
        }
        // The reflection: the reflection map at the corners' sphere-map coordinates.
        if (reflection) {
            for (int k = 0; k < 3; k++) {
                // Replaces the face's own texture coordinates in the pool, which is why this pass
                // comes last. The next face writes its own before drawing.
                corners[k]->u = ru[k];
                corners[k]->v = rv[k];
            }
            gr_set_draw_color(255, 255, 255, round_byte(o * m->reflection_strength * 255.0f));
            gr_select_bitmaps(m->reflection_bitmap, -1);
            gr_draw_vertex_polygon(3, corners, 1, gr_mode(1, 1, 0, 3, 1, 0), false, 0.0f);
        }
    }
    if (pushed)
        gr_pop_instance();
}

// Draws the element as a single sprite or beam at the instance's position. The material comes from
// the first face, so a mesh without faces draws nothing.
void gr_direct3d_render_fx_mesh_billboards(fx_mesh_instance* instance, float frame)
{
    if (!instance || !instance->element || instance->element->num_faces < 1)
        return;
    const fx_mesh* mesh = instance->element;
    const fx_face& first = mesh->faces[0];
    int index = first.material >= 0 && first.material < mesh->num_materials ? mesh->materials[first.material] : -1;
    const material* m = effect_material(mesh->owner, index);
    if (!m)
        return;
    const float o = m->track3_at(frame);
    const gr_mode mode = m->additive ? gr_mode_glow : gr_mode_billboard;
    const vector p = to_world(instance, instance->position);
    // Draws one map of the element; the grey level and the alpha both carry the blend weight, and
    // the opacity goes into alpha alone.
    auto one = [&](int bitmap, float grey, float alpha) {
        gr_select_bitmaps(bitmap, -1);
        gr_set_draw_color(byte_of(grey * 255.0f), byte_of(grey * 255.0f), byte_of(grey * 255.0f),
                          round_byte(alpha * o * 255.0f));
        if (mesh->object_flags & FX_OBJECT_FACING_ROD) {
            // The half length is added before the change to world space, so the rod turns with the
            // instance. A height of 4 puts the ends 2 units to either side of the position along
            // the axis.
            const vector half = mesh->rod_axis * (instance->height * 0.5f);
            const vector a = to_world(instance, instance->position + half);
            const vector b = to_world(instance, instance->position - half);
            gr_draw_beam(&a, &b, instance->width, gr_mode_glow);
        } else if (mesh->frames && mesh->frames[0].width < 0.0f) {
            // A negative width in the first frame record selects the mesh's own radius in place of
            // the instance's width and height.
            gr_draw_billboard(&p, 0.0f, mesh->radius, bitmap < 0 ? untextured(mode) : mode);
        } else {
            gr_draw_billboard_ex(&p, 0.0f, instance->width, instance->height, bitmap < 0 ? untextured(mode) : mode);
        }
    };
    if (m->kind == MATERIAL_KIND_TWO_MAPS) {
        float t = m->map_blend_at(frame);
        one(m->maps[0].frame_at_time(frame), 1.0f - t, 1.0f - t);
        one(m->maps[1].frame_at_time(frame), t, t);
    } else {
        one(m->maps[0].frame_at_time(frame), 1.0f, 1.0f);
    }
}

void gr_direct3d_render_fx_billboard(fx_mesh_instance* instance)
{
    if (!instance || !instance->element)
        return;
    gr_select_bitmaps(instance->element->glow_bitmap, -1);
    const vector p = to_world(instance, instance->position);
    gr_draw_billboard(&p, 0.0f, instance->element->radius, gr_mode_glow);
}

void gr_direct3d_render_particle(fx_particle_emitter_instance* instance, int index, float frame)
{
    (void)frame;
    if (!instance || !instance->element || (instance->flags & 0xC0000000u) || index < 0 ||
        index >= instance->element->capacity)
        return;
    const fx_particle_emitter* e = instance->element;
    const particle& p = instance->particles[index];
    // Written as a negated comparison so that a life of zero or a value that is not a number is
    // rejected too. Past this line life is above zero and the fraction f lies from 0 up to, but
    // not including, 1.
    if (p.age < 0.0f || !(p.age < p.life))
        return;
    const float f = p.age / p.life;
    float size = 1.0f;
    // Grows from zero after birth and shrinks toward zero before death. With limits 0.2 and 0.8, f
    // of 0.05 gives 0.25 and f of 0.9 gives 0.5. Neither divisor can be zero, because f is at
    // least 0 and below 1 when its branch is taken.
    if (f < e->shrink_birth)
        size = f / e->shrink_birth;
    else if (f > e->shrink_death)
        size = (1.0f - f) / (1.0f - e->shrink_death);
    const float radius = size * 2.0f * instance->size;
    float alpha = instance->opacity;
    // The same two ramps as for the size, multiplied onto the emitter's opacity.
    if (f < e->fade_birth)
        alpha *= f / e->fade_birth;
    else if (f > e->fade_death)
        alpha *= (1.0f - f) / (1.0f - e->fade_death);
    const material* m = effect_material(e->owner, e->material);
    if (!m)
        return;
    uint8_t r = 255, g = 255, b = 255;
    const bool full_bright = (e->flags & FX_EMITTER_FULL_BRIGHT) != 0;
    if (!full_bright) {
        // One light value at the particle's centre, without a normal, serves the whole billboard.
        // The streak branch lights its corners separately.
        g_light_calc_color(&r, &g, &b, true, &p.position, nullptr, -1.0f);
        uint8_t floor = round_byte(m->self_illumination_at(0.0f) * 255.0f);
        r = std::max(r, floor);
        g = std::max(g, floor);
        b = std::max(b, floor);
    }
    const gr_mode mode = (m->additive || full_bright) ? gr_mode_glow : gr_mode_billboard;
    // With the life flag set, the animation is spread over the particle's life whatever its
    // length; otherwise it runs at 15 frames per unit of age, so age 2 asks for frame 30.
    auto frame_of = [&](int map) {
        return (e->flags & FX_EMITTER_LIFE_MAPS) ? m->maps[map].frame_at_fraction(f)
                                                 : m->maps[map].frame_at_time(p.age * 15.0f);
    };
    if (e->flags & FX_EMITTER_STREAKS) {
        // A streak: a triangle from the particle back along its velocity.
        vector position;
        matrix view;
        gr_get_view_pose(&position, &view);
        // Perpendicular to both the view direction and the velocity, so the streak shows its width
        // to the viewer.
        vector side = view.fvec.cross(p.velocity);
        side.normalize_safe();
        // The base is half the radius wide, a quarter to each side. The tail trails by velocity /
        // 15 times 1.6 times size and streak length: speed 30 at full size and length 1 leaves a
        // tail of 3.2 units.
        vector points[3] = { p.position + side * (radius * 0.25f), p.position - side * (radius * 0.25f),
                             p.position - (p.velocity / 15.0f) * (1.6f * size * e->streak_length) };
        // Each corner is lit at its own point, the streak's face turned across the
        // velocity.
        vector normal = p.velocity.cross(side);
        normal.normalize_safe();
        const uint8_t floor = round_byte(m->self_illumination_at(0.0f) * 255.0f);
        gr_vertex v[3];
        gr_vertex* list[3];
        for (int k = 0; k < 3; k++) {
            // The corners are local vertices, not pool entries, so a streak leaves the shared pool
            // untouched.
            v[k] = gr_vertex{};
            gr_rotate_point(&v[k], &points[k]);
            uint8_t cr = 255, cg = 255, cb = 255;
            if (!full_bright) {
                g_light_calc_color(&cr, &cg, &cb, true, &points[k], &normal, -1.0f);
                cr = std::max(cr, floor);
                cg = std::max(cg, floor);
                cb = std::max(cb, floor);
            }
            // The streak selects no bitmap, and the material's colour is carried by its corners.
            v[k].r = static_cast<uint8_t>(cr * m->color.r / 255);
            v[k].g = static_cast<uint8_t>(cg * m->color.g / 255);
            v[k].b = static_cast<uint8_t>(cb * m->color.b / 255);
            v[k].a = static_cast<uint8_t>(std::clamp(alpha * 255.0f, 0.0f, 255.0f));
            list[k] = &v[k];
        }
        // The particles' own word: blended, tested against the depth, not writing it.
        gr_draw_vertex_polygon(3, list, 12, m->additive ? gr_mode_flat_glow : gr_mode(0, 0, 0, 3, 1, 0), false,
                               0.0f);
        return;
    }
    auto one = [&](int bitmap, float weight) {
        gr_select_bitmaps(bitmap, -1);
        gr_set_draw_color(static_cast<int>(r * weight), static_cast<int>(g * weight), static_cast<int>(b * weight),
                          static_cast<int>(std::clamp(alpha * weight * 255.0f, 0.0f, 255.0f)));
        gr_draw_billboard(&p.position, p.spin, radius, bitmap < 0 ? untextured(mode) : mode);
    };
    if (m->kind == MATERIAL_KIND_TWO_MAPS) {
        // The blend follows the particle's own age, not the frame passed in, at a rate a hair
        // under 15 per unit of age.
        float t = m->map_blend_at(p.age * 14.999999f);
        one(frame_of(0), 1.0f - t);
        one(frame_of(1), t);
    } else {
        one(frame_of(0), 1.0f);
    }
}

// Lightning, boxes and planes ----------------------------------------------------------------

namespace {

// The default edge function for lightning: the side vector is perpendicular to the segment and to
// the line toward the eye, so the ribbon stays turned to the viewer. A width of 2 puts each edge 1
// unit from the point.
void chain_edges(void*, const vector* direction, const vector* point, float width, vector* a, vector* b)
{
    vector to_eye = gr_eye_pos - *point;
    to_eye.normalize_safe();
    vector side = direction->cross(to_eye);
    side.normalize_safe();
    *a = *point + side * (width * 0.5f);
    *b = *point - side * (width * 0.5f);
}

// Draws copies, so whatever the polygon call does to its vertices cannot reach the caller's
// corners, which are used again for the second triangle and the next segment.
bool draw_triangle(gr_vertex* a, gr_vertex* b, gr_vertex* c, gr_mode mode)
{
    gr_vertex copies[3] = { *a, *b, *c };
    gr_vertex* list[3] = { &copies[0], &copies[1], &copies[2] };
    return gr_direct3d_draw_vertex_polygon(3, list, 1, mode, false, 0.0f);
}

}  // namespace

// Replaces chain_edges when set; null selects the default. It receives the caller's extra pointer
// unchanged.
gr_lightning_edge_fn gr_direct3d_lightning_edges = nullptr;

// Without a bitmap each strand becomes a chain of plain lines; with one it becomes a textured
// ribbon, two triangles per segment.
void gr_direct3d_render_fx_lightning(const gr_lightning* record, void* extra, bool steady)
{
    if (!record)
        return;
    const bool additive = (record->flags & GR_LIGHTNING_ADDITIVE) != 0;
    if (record->bitmap < 0) {
        gr_set_draw_color_rec(&record->colour);
        const gr_mode mode = additive ? gr_mode(0, 0, 0, 2, 4, 0) : gr_mode_line;
        for (const gr_lightning_strand& s : record->strands) {
            vector from = s.start;
            // Null points or a count of zero or less skip the loop, leaving one straight line from
            // start to end.
            for (int i = 0; i < s.point_count && s.points; i++) {
                gr_direct3d_draw_line_points(&from, &s.points[i], mode);
                from = s.points[i];
            }
            gr_direct3d_draw_line_points(&from, &s.end, mode);
        }
        return;
    }
    const gr_mode mode = additive ? gr_mode_glow : gr_mode_billboard;
    gr_select_bitmaps(record->bitmap, -1);
    gr_lightning_edge_fn edges = gr_direct3d_lightning_edges ? gr_direct3d_lightning_edges : chain_edges;
    // Previous A, previous B, new A, new B.
    gr_vertex corner[4];
    const float uv[4][2] = { { 1, 0 }, { 0, 0 }, { 1, 1 }, { 0, 1 } };
    for (const gr_lightning_strand& s : record->strands) {
        if (!(s.life > 0.0f))
            continue;
        // Each strand is a strip of its own, pointed at its start point (as the chain
        // drawing starts its strip): its first segment runs from the start point,
        // not from blank corners or from the end of the strand before.
        for (int k = 0; k < 4; k++) {
            corner[k] = gr_vertex{};
            corner[k].u = uv[k][0];
            corner[k].v = uv[k][1];
            corner[k].r = corner[k].g = corner[k].b = corner[k].a = 255;
        }
        gr_rotate_point(&corner[0], &s.start);
        gr_rotate_point(&corner[1], &s.start);
        // Rolled once per strand on each call, so an unsteady bolt flickers from draw to draw but
        // is even along its length.
        float brightness = steady ? 0.5f : math_frand_range(0.1f, 1.0f);
        // Fades the last tenth of life without a jump: life 0.1 would give a factor of 1, and life
        // 0.05 gives 0.5.
        if ((record->flags & GR_LIGHTNING_FADE_SHORT) && s.life < 0.1f)
            brightness *= s.life * 10.0f;
        // Rounds up, so a channel above zero does not drop to black at a low brightness; 200 at
        // 0.5 gives 100.
        auto lit = [&](uint8_t c) {
            return static_cast<int>(std::min(255.0f, std::ceil(static_cast<float>(c) * brightness)));
        };
        gr_set_draw_color(lit(record->colour.r), lit(record->colour.g), lit(record->colour.b), record->colour.a);
        const float width = record->width * (steady ? 0.75f : math_frand_range(0.5f, 1.0f));
        vector q = s.start;
        // One segment more than there are inner points, the last one ending at s.end: three points
        // make four segments, and none make one.
        const int count = (s.points ? std::max(0, s.point_count) : 0) + 1;
        for (int i = 0; i < count; i++) {
            const vector p = i + 1 < count ? s.points[i] : s.end;
            vector direction = p - q;
            direction.normalize_safe();
            vector a, b;
            // Only the far edge of the segment is computed. The near edge is carried over from the
            // segment before, so consecutive segments meet without a gap.
            edges(extra, &direction, &p, width, &a, &b);
            gr_rotate_point(&corner[2], &a);
            gr_rotate_point(&corner[3], &b);
            // The two triangles share the diagonal from corner 0 to corner 3. On the first segment
            // corners 0 and 1 coincide, so the second triangle has no area.
            draw_triangle(&corner[0], &corner[2], &corner[3], mode);
            draw_triangle(&corner[0], &corner[3], &corner[1], mode);
            corner[0] = corner[2];
            corner[1] = corner[3];
            q = p;
        }
    }
}

// Transforms the eight corners once and builds each triangle from copies of them.
void gr_direct3d_render_fx_box(const gr_fx_box* record, uint8_t alpha)
{
    if (!record)
        return;
    gr_select_bitmaps(record->bitmap, -1);
    gr_set_draw_color(255, 255, 255, alpha);
    gr_vertex rotated[8];
    for (int i = 0; i < 8; i++) {
        vector p = record->corners[i];
        vector_local_to_world(&p, record->position, record->orientation);
        rotated[i] = gr_vertex{};
        gr_rotate_point(&rotated[i], &p);
    }
    for (const auto& tri : record->triangles) {
        gr_vertex v[3];
        gr_vertex* list[3];
        bool ok = true;
        for (int k = 0; k < 3; k++) {
            // A single bad corner index drops the whole triangle, while the rest of the box is
            // still drawn.
            if (tri[k].corner < 0 || tri[k].corner >= 8) {
                ok = false;
                break;
            }
            // Copied because triangles that meet at a corner can give it different texture
            // coordinates.
            v[k] = rotated[tri[k].corner];
            v[k].u = tri[k].u;
            v[k].v = tri[k].v;
            list[k] = &v[k];
        }
        if (ok)
            gr_direct3d_draw_vertex_polygon(3, list, 1, gr_mode(1, 2, 3, 3, 4, 0), false, 0.0f);
    }
}

// Draws the four corners as one polygon, so they must be listed in order around its outline. Each
// vertex is used once, and its texture coordinates can be written in place.
void gr_direct3d_render_fx_plane(const gr_fx_plane* record)
{
    if (!record)
        return;
    gr_select_bitmaps(record->bitmap, -1);
    gr_set_draw_color_rec(&record->colour);
    gr_vertex v[4];
    gr_vertex* list[4];
    for (int i = 0; i < 4; i++) {
        vector p = record->corners[i].point;
        vector_local_to_world(&p, record->position, record->orientation);
        v[i] = gr_vertex{};
        gr_rotate_point(&v[i], &p);
        v[i].u = record->corners[i].u;
        v[i].v = record->corners[i].v;
        list[i] = &v[i];
    }
    gr_direct3d_draw_vertex_polygon(4, list, 1, gr_mode(1, 2, 3, 3, 4, 0), false, 0.0f);
}

// This and the two functions after it are the entry points for callers that do not know the
// renderer; they draw nothing unless Direct3D is active.
void gr_render_fx_lightning(const gr_lightning* record, void* extra, bool steady)
{
    if (gr_direct3d_active())
        gr_direct3d_render_fx_lightning(record, extra, steady);
}

void gr_render_fx_box(const gr_fx_box* record, uint8_t alpha)
{
    if (gr_direct3d_active())
        gr_direct3d_render_fx_box(record, alpha);
}

void gr_render_fx_plane(const gr_fx_plane* record)
{
    if (gr_direct3d_active())
        gr_direct3d_render_fx_plane(record);
}
