// Debug drawing for an editing host: a solid placed in the world (outlines or
// textured, with its selection, decals and vertices) and the path-finding graph.
#include "g_solid/g_decal.h"
#include "g_solid/g_internal.h"
#include "g_solid/g_lightmap_light.h"
#include "g_solid/g_render_api.h"
#include "g_solid/g_render_pass.h"
#include "qsdk/gr/gr.h"
#include "qsdk/gr/gr_view.h"

// Draws one solid under its own placement, then the lightmap debug lines, and separately the path
// graph as cylinders, boxes and arrows. The solid itself goes through optional g_render_backend
// callbacks, each tested for null before use, while decals, vertex marks and graph shapes are
// drawn by direct calls. The pushed instance stays in force for everything given in the solid's
// coordinates and is popped before the debug lines, which follow the placement the caller had. The
// draw colour is shared state: it is set before each group of shapes and left changed on return.
void g_solid::draw_debug(bool wireframe, uint32_t render_flag, bool show_vertices, const vector* position,
                         const matrix* orientation, uint8_t r, uint8_t g, uint8_t b)
{
    if (vertex_stamp != g_light_change_count())
        vertex_stamp = g_light_change_count();
    g_lightmap_relight_arm();
    bool pushed = gr_push_instance(position, orientation);
    if (wireframe) {
        gr_set_draw_color(r, g, b, 255);
        if (g_render_backend.gr_draw_solid_outlines)
            g_render_backend.gr_draw_solid_outlines(this);
        gr_set_draw_color(255, 0, 0, 255);
        for (int i = 0; i < selected_faces.size(); i++)
            if (g_render_backend.gr_draw_face_outline)
                g_render_backend.gr_draw_face_outline(this, selected_faces.at(i));
    } else {
        gr_set_draw_color(r, g, b, 255);
        if (g_render_backend.gr_render_solid)
            g_render_backend.gr_render_solid(this, position, orientation, render_flag);
        // Decals go on after the faces they lie on, and inside the pushed instance, because their
        // corners were clipped from the solid's own vertices.
        for (g_face* f = faces.first; f; f = g_solid_face_list::next(f))
            if (!f->attr.is_portal())
                g_decal_draw_face(f);
        for (int i = 0; i < selected_faces.size(); i++)
            if (g_render_backend.gr_draw_face_highlight)
                g_render_backend.gr_draw_face_highlight(selected_faces.at(i));
    }
    if (show_vertices) {
        gr_mode line(0, 0, 0, 3, 4, 0);
        for (int i = 0; i < vertices.size(); i++) {
            const vector& p = vertices.at(i)->position;
            bool selected = selected_vertices.find(vertices.at(i)) >= 0;
            int cr = selected ? 255 : 0, cg = selected ? 0 : 255, cb = selected ? 0 : 255;
            gr_draw_line_rgb(p.x - 0.2f, p.y, p.z, p.x + 0.2f, p.y, p.z, cr, cg, cb, line);
            gr_draw_line_rgb(p.x, p.y - 0.2f, p.z, p.x, p.y + 0.2f, p.z, cr, cg, cb, line);
            gr_draw_line_rgb(p.x, p.y, p.z - 0.2f, p.x, p.y, p.z + 0.2f, cr, cg, cb, line);
        }
    }
    if (pushed)
        gr_pop_instance();
    gr_mode line(0, 0, 0, 3, 4, 0);
    for (int i = 0; i < g_lightmap_debug_lines.size(); i++) {
        const g_lightmap_debug_line_record* l = g_lightmap_debug_lines.at(i);
        gr_draw_line_rgb(l->start.x, l->start.y, l->start.z, l->end.x, l->end.y, l->end.z, l->r, l->g, l->b, line);
    }
}

void g_path_draw_debug(const g_array<g_path_node*>* graph)
{
    gr_mode line(0, 0, 0, 3, 4, 0);
    matrix identity;
    identity.set_identity();
    for (int i = 0; i < graph->size(); i++) {
        const g_path_node* n = graph->at(i);
        if (n->restricted)
            gr_set_draw_color(0, 255, 255, 255);
        else
            gr_set_draw_color(0, 255, 0, 255);
        gr_draw_cylinder(&n->base_position, &identity, n->clearance_radius, n->clearance_height, line);
        for (int k = 0; k < n->links.size(); k++) {
            const g_path_node* o = n->links.at(k);
            if (!o || o == n)
                continue;
            // With nodes at 2 and 5 linking each other, the box is drawn at i = 2 and skipped at i
            // = 5. A one-way link has no partner to draw it, so it is never skipped here.
            bool two_way = o->links.find(const_cast<g_path_node*>(n)) >= 0;
            // A two-way link is drawn once, from the node that comes first in the array.
            if (two_way && graph->find(const_cast<g_path_node*>(o)) < i)
                continue;
            vector centre = (n->base_position + o->base_position) * 0.5f;
            matrix m;
            m.set_from_direction(n->base_position - o->base_position);
            // The box shows what fits through both ends, so it takes the smaller radius and
            // height. Radii 1 and 0.5, heights 2 and 3 and a distance of 10 give a box 1 wide, 2
            // high and 10 long.
            float rad = n->clearance_radius < o->clearance_radius ? n->clearance_radius : o->clearance_radius;
            float hgt = n->clearance_height < o->clearance_height ? n->clearance_height : o->clearance_height;
            vector extents(2.0f * rad, hgt, (n->base_position - o->base_position).length());
            gr_draw_oriented_box(&centre, &m, &extents, line);
            // Only one-way links carry an arrow, pointing from this node to the one it leads to.
            if (!two_way) {
                const vector& a = n->base_position;
                const vector& b = o->base_position;
                gr_draw_line_mid_arrow(a.x, a.y, a.z, b.x, b.y, b.z, 0, 128, 0);
            }
        }
        gr_set_draw_color(0, 0, 255, 255);
        gr_draw_sphere(&n->working_position, 0.2f, gr_mode(0, 0, 0, 0, 0, 0));
    }
}
