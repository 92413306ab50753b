// A room's liquid surface: one upward face at the liquid height over the room's box,
// textured with the liquid texture (or a procedural ripple of it), merged into the
// solid and the room.
#include "g_solid/g_csg.h"
#include "g_solid/g_internal.h"
#include "g_solid/g_proc_texture.h"
#include "qsdk/bmpman/bmpman.h"

#include <cmath>
#include <vector>

void g_room::build_liquid_surface(g_solid* solid)
{
    if (!solid)
        return;
    if (has_liquid) {
        std::vector<g_face*> old;
        for (g_face* f = faces.first; f; f = g_room_face_list::next(f))
            if (f->attr.is_liquid())
                old.push_back(f);
        for (g_face* f : old)
            solid->delete_face(f, false);
    }
    if (liquid_depth <= 0.0f)
        has_liquid = 0;
    if (!has_liquid)
        return;
    if (liquid_procedural < 0 && liquid_procedural_type >= 0 && liquid_texture >= 0) {
        int w = 0, h = 0;
        bm_get_width_height(liquid_texture, &w, &h);
        liquid_procedural = g_proc_texture_create(w, h, liquid_procedural_type, liquid_texture);
    }
    const float height = box_min.y + liquid_depth;
    g_face_attributes attr;
    attr.flags |= G_FACE_LIQUID | G_FACE_SEE_THROUGH;
    int tw = 0, th = 0;
    if (liquid_procedural >= 0) {
        attr.flags |= G_FACE_PROCEDURAL;
        attr.bitmap = g_proc_texture_get_bitmap(liquid_procedural);
        g_proc_texture_get_size(liquid_procedural, &tw, &th);
    } else {
        attr.bitmap = liquid_texture;
        if (liquid_texture >= 0)
            bm_get_width_height(liquid_texture, &tw, &th);
    }
    // A texture without size repeats once per unit of its repeat count.
    float fw = tw > 0 ? static_cast<float>(tw) : 1.0f, fh = th > 0 ? static_cast<float>(th) : 1.0f;
    const vector p[4] = { vector(box_min.x, height, box_max.z), vector(box_max.x, height, box_max.z),
                          vector(box_max.x, height, box_min.z), vector(box_min.x, height, box_min.z) };
    const float U = static_cast<float>(liquid_u_repeat) * (box_max.z - box_min.z) / fw;
    const float V = static_cast<float>(liquid_v_repeat) * (box_max.x - box_min.x) / fh;
    const float uv[4][2] = { { U, 0.0f }, { U, V }, { 0.0f, V }, { 0.0f, 0.0f } };
    const float c = std::cos(liquid_angle), s = std::sin(liquid_angle);
    auto* temp = new g_solid;
    g_face* f = g_face_create(attr);
    if (!f) {
        delete temp;
        return;
    }
    for (int i = 0; i < 4; i++) {
        g_vertex* v = temp->add_vertex(p[i]);
        // (u, v) as the (x, z) of a vector turned about the vertical axis.
        float ru = uv[i][0] * c + uv[i][1] * s;
        float rv = -uv[i][0] * s + uv[i][1] * c;
        if (!v || !f->add_corner(v, ru, rv, 0.0f, 0.0f)) {
            g_face_delete(f);
            delete temp;
            return;
        }
    }
    f->compute_plane(nullptr);
    if (f->pl.normal.y < 0.0f)
        f->reverse();
    temp->attach_face(f);
    g_csg_merge_liquid(solid, temp, this);
    delete temp;
}
