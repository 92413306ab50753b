// A room's liquid surface: one upward face at the liquid height over the room's box,
// textured with the liquid texture (or a procedural ripple of it), merged into the
// solid and the room.
#include "g_solid/g_csg.h"
#include "g_solid/g_internal.h"
#include "g_solid/g_proc_texture.h"
#include "qsdk/bmpman/bmpman.h"

#include <cmath>
#include <vector>

g_face* g_liquid_surface_face(g_solid* solid, g_room* room, float height)
{
    g_face_attributes attr;
    attr.flags |= G_FACE_LIQUID | G_FACE_SEE_THROUGH;
    int tw = 0, th = 0;
    if (room->liquid_procedural >= 0) {
        attr.flags |= G_FACE_PROCEDURAL;
        attr.bitmap = g_proc_texture_get_bitmap(room->liquid_procedural);
        g_proc_texture_get_size(room->liquid_procedural, &tw, &th);
    } else {
        attr.bitmap = room->liquid_texture;
        if (room->liquid_texture >= 0)
            bm_get_width_height(room->liquid_texture, &tw, &th);
    }
    // A texture without size repeats once per unit of its repeat count.
    float fw = tw > 0 ? static_cast<float>(tw) : 1.0f, fh = th > 0 ? static_cast<float>(th) : 1.0f;
    const vector& mn = room->box_min;
    const vector& mx = room->box_max;
    const vector p[4] = { vector(mn.x, height, mx.z), vector(mx.x, height, mx.z), vector(mx.x, height, mn.z),
                          vector(mn.x, height, mn.z) };
    const float U = static_cast<float>(room->liquid_u_repeat) * (mx.z - mn.z) / fw;
    const float V = static_cast<float>(room->liquid_v_repeat) * (mx.x - mn.x) / fh;
    const float uv[4][2] = { { U, 0.0f }, { U, V }, { 0.0f, V }, { 0.0f, 0.0f } };
    const float c = std::cos(room->liquid_angle), s = std::sin(room->liquid_angle);
    g_face* f = g_face_create(attr);
    if (!f)
        return nullptr;
    for (int i = 0; i < 4; i++) {
        g_vertex* v = solid->add_vertex(p[i]);
        // (u, v) as the (x, z) of a vector turned about the vertical axis.
        float ru = uv[i][0] * c + uv[i][1] * s;
        float rv = -uv[i][0] * s + uv[i][1] * c;
        if (!v || !f->add_corner(v, ru, rv, 0.0f, 0.0f)) {
            g_face_delete(f);
            return nullptr;
        }
    }
    f->compute_plane(nullptr);
    return f;
}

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
    // A room without liquid texture still gets its ripple: over the fallback texture.
    if (liquid_procedural < 0 && liquid_procedural_type >= 0) {
        int w = 0, h = 0;
        if (liquid_texture >= 0)
            bm_get_width_height(liquid_texture, &w, &h);
        liquid_procedural = g_proc_texture_create(w, h, liquid_procedural_type, liquid_texture);
    }
    auto* temp = new g_solid;
    g_face* f = g_liquid_surface_face(temp, this, box_min.y + liquid_depth);
    if (!f) {
        delete temp;
        return;
    }
    if (f->pl.normal.y < 0.0f)
        f->reverse();
    temp->attach_face(f);
    g_csg_merge_liquid(solid, temp, this);
    delete temp;
}
