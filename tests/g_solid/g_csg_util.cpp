#include "tests/g_solid/g_csg_util.h"

#include "g_solid/g_csg.h"
#include "g_solid/g_edit.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace gt {

bool closed_manifold(const g_solid* s)
{
    std::map<std::pair<const g_vertex*, const g_vertex*>, int> edges;
    bool ok = true;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        if (f->corner_count() < 3)
            ok = false;
        g_for_each_corner(f, [&](g_face_vertex* c) { edges[{ c->vertex, c->next->vertex }]++; });
    }
    for (auto& [e, n] : edges) {
        auto it = edges.find({ e.second, e.first });
        if (it == edges.end() || it->second != n) {
            ok = false;
            if (getenv("CSG_DEBUG"))
                fprintf(stderr, "edge %g %g %g -> %g %g %g x%d rev %d\n", e.first->position.x, e.first->position.y,
                        e.first->position.z, e.second->position.x, e.second->position.y, e.second->position.z, n,
                        it == edges.end() ? 0 : it->second);
        }
    }
    return ok;
}

double enclosed_volume(const g_solid* s)
{
    double v = 0;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        const vector& o = f->first_corner->vertex->position;
        g_for_each_corner(f, [&](g_face_vertex* c) {
            if (c == f->first_corner || c->next == f->first_corner)
                return;
            const vector& a = c->vertex->position;
            const vector& b = c->next->vertex->position;
            v += (static_cast<double>(o.x) * (static_cast<double>(a.y) * b.z - static_cast<double>(a.z) * b.y) -
                  static_cast<double>(o.y) * (static_cast<double>(a.x) * b.z - static_cast<double>(a.z) * b.x) +
                  static_cast<double>(o.z) * (static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x)) /
                 6.0;
        });
    }
    return -v;
}

tri_mesh outward_mesh(const g_solid* s)
{
    tri_mesh m;
    std::map<const g_vertex*, int> index;
    auto id = [&](const g_vertex* v) {
        auto it = index.find(v);
        if (it != index.end())
            return it->second;
        int n = static_cast<int>(m.points.size());
        m.points.push_back({ v->position.x, v->position.y, v->position.z });
        index[v] = n;
        return n;
    };
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        const g_face_vertex* first = f->first_corner;
        std::vector<int> polygon;
        g_for_each_corner(f, [&](g_face_vertex* c) {
            polygon.insert(polygon.begin(), id(c->vertex));
            if (c == first || c->next == first)
                return;
            m.triangles.push_back({ id(first->vertex), id(c->next->vertex), id(c->vertex) });
        });
        m.polygons.push_back(polygon);
    }
    return m;
}

g_solid* csg_sample_level(int ops)
{
    g_solid* level = g_solid_create_box(40, 40, 40, 0, 0, 0);
    for (int i = 0; i < ops; i++) {
        std::unique_ptr<g_solid> brush(g_solid_create_box(6 + i, 5, 7, 0, 0, 0));
        vector at(-10.0f + 7.5f * static_cast<float>(i), -17.0f + 3.0f * static_cast<float>(i % 2), 3.25f);
        g_csg_run(level, brush.get(), i % 3 == 2 ? 3 : 1, 0, &at, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr);
    }
    return level;
}

tree_mode::tree_mode() : saved_(g_face_flood_disabled)
{
    g_face_flood_disabled = 1;
}

tree_mode::~tree_mode()
{
    g_face_flood_disabled = saved_;
}

g_solid* roomless(g_solid* s)
{
    while (s->rooms.size() > 0) {
        g_room* r = s->rooms.at(0);
        if (!s->face_tree) {
            s->face_tree = r->tree;
            r->tree = nullptr;
        }
        while (r->faces.first)
            r->remove_face(r->faces.first);
        s->rooms.remove_value(r);
        s->ordinary_rooms.remove_value(r);
        s->detail_rooms.remove_value(r);
        delete r;
    }
    return s;
}

bool face_tree_holds_every_face(const g_solid* s)
{
    if (!s->face_tree)
        return false;
    std::set<const g_face*> in_tree;
    std::vector<const g_bbox*> stack{ s->face_tree };
    while (!stack.empty()) {
        const g_bbox* n = stack.back();
        stack.pop_back();
        for (const g_bbox* c : n->child)
            if (c)
                stack.push_back(c);
        for (g_face* f = n->faces.first; f; f = g_leaf_face_list::next(f))
            if (f->leaf != n || !in_tree.insert(f).second)
                return false;
    }
    int count = 0;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f), count++)
        if (!in_tree.count(f))
            return false;
    return count == static_cast<int>(in_tree.size());
}

}  // namespace gt
