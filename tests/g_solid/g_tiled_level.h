// A row of 10-unit rooms whose walls are cut into 8 x 8 tiles facing in, with boxes
// ("crates") facing out standing inside: the shape a level's geometry has, with many
// coplanar faces meeting at shared edges. Used by the ray tests and the ray benchmark.
#pragma once

#include "g_solid/g_solid.h"

#include <functional>

namespace gt {

// place(x0, &lo, &size) puts one crate into the room starting at x = x0.
inline g_solid* build_tiled_level(int rooms, int crates,
                                  const std::function<void(float x0, vector* lo, vector* size)>& place)
{
    auto* s = new g_solid;
    g_face_attributes attr;
    auto add = [&](g_room* room, const vector* p, const vector& toward) {
        g_face* f = s->add_face(attr);
        for (int i = 0; i < 4; i++)
            f->add_corner(s->find_or_add_vertex(p[i], nullptr), 0, 0, 0, 0);
        f->compute_plane(nullptr);
        if (f->pl.distance(toward) < 0.0f)
            f->reverse();
        room->add_face(f);
    };
    // The six sides of a box as corner indices (bit 0 x, bit 1 y, bit 2 z).
    static const int sides[6][4] = { { 0, 1, 3, 2 }, { 4, 5, 7, 6 }, { 0, 1, 5, 4 },
                                     { 2, 3, 7, 6 }, { 0, 2, 6, 4 }, { 1, 3, 7, 5 } };
    for (int r = 0; r < rooms; r++) {
        float x0 = static_cast<float>(r) * 10.0f;
        auto* room = new g_room(s, vector(x0, 0, 0), vector(x0 + 10, 10, 10));
        vector mid(x0 + 5, 5, 5);
        for (int axis = 0; axis < 3; axis++) {
            for (int side = 0; side < 2; side++) {
                int a = (axis + 1) % 3, b = (axis + 2) % 3;
                for (int i = 0; i < 8; i++) {
                    for (int j = 0; j < 8; j++) {
                        vector p[4];
                        for (int k = 0; k < 4; k++) {
                            vector v(x0, 0, 0);
                            v[axis] += static_cast<float>(side) * 10.0f;
                            v[a] += (static_cast<float>(i) + static_cast<float>(k == 1 || k == 2)) * 1.25f;
                            v[b] += (static_cast<float>(j) + static_cast<float>(k >= 2)) * 1.25f;
                            p[k] = v;
                        }
                        add(room, p, mid);
                    }
                }
            }
        }
        for (int k = 0; k < crates; k++) {
            vector lo, size;
            place(x0, &lo, &size);
            vector c[8];
            for (int i = 0; i < 8; i++)
                c[i] = vector(lo.x + (i & 1 ? size.x : 0.0f), lo.y + (i & 2 ? size.y : 0.0f),
                              lo.z + (i & 4 ? size.z : 0.0f));
            // Crate sides face out: away from a point far outside each side.
            vector centre = lo + size * 0.5f;
            for (const auto& side : sides) {
                vector p[4] = { c[side[0]], c[side[1]], c[side[2]], c[side[3]] };
                vector out = (p[0] + p[2]) * 0.5f;
                add(room, p, out + (out - centre) * 10.0f);
            }
        }
        room->rebuild_tree();
    }
    s->compute_bounds();
    return s;
}

}  // namespace gt
