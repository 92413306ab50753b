// Primitive solids a level starts from: a subdivided box, a wedge, a cylinder, a
// cone, a sphere, a two-sided disc and four compiled-in closed meshes. Their faces
// face inwards, into the open space they enclose, as room faces do; each solid
// owns one room with all its faces.
#include "g_solid/g_edit.h"
#include "g_solid/g_internal.h"

#include <cmath>
#include <memory>
#include <strings.h>
#include <vector>

namespace {

// Watches the pools while a primitive is built: a pool that refused a record has
// left the primitive short of a face, a corner, a vertex or a tree node.
struct pool_watch {
    // Taken when the watch is constructed, so each builder declares its watch before anything that
    // can draw on a pool.
    g_pool_counts at_start = g_pool_refusals();
    bool lost() const { return !(g_pool_refusals() == at_start); }
};

// Bounds, one room over every face, planes (unless kept), the texture rule (unless
// the corners carry fixed coordinates) and the room's tree; null, with the solid
// deleted, when a pool ran out while the primitive was built.
g_solid* finish(const pool_watch& watch, g_solid* s, bool planes, bool texture)
{
    // The builders pass s.release(), so the solid is owned here from now on and both failing paths
    // delete it. Testing before the room is made also catches refusals a builder did not check
    // itself, such as those during extrude_selection.
    if (watch.lost()) {
        delete s;
        return nullptr;
    }
    s->compute_bounds();
    auto* room = new g_room(s, s->box_min, s->box_max);
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        if (planes)
            f->compute_plane(nullptr);
        if (texture)
            g_edit_apply_texture(f);
        room->add_face(f);
    }
    room->rebuild_tree();
    // Building the tree draws box nodes from their pool, which the first test came too early to
    // see.
    if (watch.lost()) {
        delete s;
        return nullptr;
    }
    return s;
}

// Corner order decides which side the face looks to. On failure the part-built face stays in the
// solid, so callers drop the whole solid.
bool quad(g_solid* s, g_vertex* a, g_vertex* b, g_vertex* c, g_vertex* d, bool select)
{
    g_face* f = s->add_face(g_face_attributes{});
    if (!f || !f->add_corner(a, 0, 0, 0, 0) || !f->add_corner(b, 0, 0, 0, 0) || !f->add_corner(c, 0, 0, 0, 0) ||
        !f->add_corner(d, 0, 0, 0, 0))
        return false;
    // Computed at once because the box builder tells finish to keep the planes it finds; tri
    // leaves its plane to finish.
    f->compute_plane(nullptr);
    if (select)
        s->selected_faces.push(f);
    return true;
}

bool tri(g_solid* s, const g_face_attributes& a, g_vertex* x, g_vertex* y, g_vertex* z)
{
    g_face* f = s->add_face(a);
    return f && f->add_corner(x, 0, 0, 0, 0) && f->add_corner(y, 0, 0, 0, 0) && f->add_corner(z, 0, 0, 0, 0);
}

}  // namespace

// Makes a loose face that belongs to no solid yet. When a pool runs out midway the face is still
// returned, with fewer corners than asked, so callers compare corner_count with sides. The corners
// turn from +x towards +z, which makes the face look towards -y.
g_face* g_face_create_polygon(int sides, float radius, float y)
{
    g_face* f = g_face_create(g_face_attributes{});
    if (!f)
        return nullptr;
    // With four sides and radius 2 the step is 1.5708 and the corners lie at (2, 0), (0, 2), (-2,
    // 0) and (0, -2) in x and z.
    float step = 6.2831855f / static_cast<float>(sides > 0 ? sides : 1);
    for (int i = 0; i < sides; i++) {
        float angle = static_cast<float>(i) * step;
        g_vertex* v = g_vertex_create(vector(std::cos(angle) * radius, y, std::sin(angle) * radius));
        if (!v || !f->add_corner(v, 0, 0, 0, 0)) {
            // A vertex the face did not accept has no other holder, so it goes back to the pool
            // here.
            if (v)
                g_vertex_free(v);
            break;
        }
    }
    f->compute_plane(nullptr);
    return f;
}

// A regular polygon at height y given to the solid; null when it could not be built
// whole.
static g_face* attach_polygon(g_solid* s, int sides, float radius, float y)
{
    g_face* f = g_face_create_polygon(sides, radius, y);
    if (!f)
        return nullptr;
    // Attached even when short, so that dropping the solid drops the polygon too.
    s->attach_face(f);
    return f->corner_count() == sides ? f : nullptr;
}

g_solid* g_solid_create_box(float sx, float sy, float sz, int nx, int ny, int nz)
{
    pool_watch watch;
    if (nx < 0 || ny < 0 || nz < 0 || nx > 1000 || ny > 1000 || nz > 1000 || !(sx > 0.0f) || !(sy > 0.0f) ||
        !(sz > 0.0f))
        return nullptr;
    auto s = std::make_unique<g_solid>();
    // The counts are cuts, not cells: sx = 6 with nx = 2 gives three cells of dx = 2 and four grid
    // points per row, at 0, 2, 4 and 6. Just the lowest layer, dy high, is built from the grid.
    float dx = sx / static_cast<float>(nx + 1), dy = sy / static_cast<float>(ny + 1),
          dz = sz / static_cast<float>(nz + 1);
    int row = nx + 2;
    std::vector<g_vertex*> bottom, top;
    for (int k = 0; k <= nz + 1; k++)
        for (int i = 0; i < row; i++) {
            g_vertex* b = s->add_vertex(vector(static_cast<float>(i) * dx, 0.0f, static_cast<float>(k) * dz));
            g_vertex* t = s->add_vertex(vector(static_cast<float>(i) * dx, dy, static_cast<float>(k) * dz));
            if (!b || !t)
                return nullptr;
            bottom.push_back(b);
            top.push_back(t);
        }
    auto B = [&](int k, int i) { return bottom[static_cast<size_t>(k * row + i)]; };
    auto T = [&](int k, int i) { return top[static_cast<size_t>(k * row + i)]; };
    bool ok = true;
    for (int k = 0; k <= nz; k++)
        for (int i = 0; i <= nx; i++) {
            // Floor cells wind so that they look up, ceiling cells so that they look down. The
            // ceiling is selected because the extrusion below works on the selection.
            ok = ok && quad(s.get(), B(k, i), B(k + 1, i), B(k + 1, i + 1), B(k, i + 1), false);
            ok = ok && quad(s.get(), T(k, i), T(k, i + 1), T(k + 1, i + 1), T(k + 1, i), true);
        }
    int L = nz + 1, R = nx + 1;
    for (int i = 0; i <= nx; i++) {
        ok = ok && quad(s.get(), B(0, i), B(0, i + 1), T(0, i + 1), T(0, i), false);
        ok = ok && quad(s.get(), B(L, i), T(L, i), T(L, i + 1), B(L, i + 1), false);
    }
    for (int k = 0; k <= nz; k++) {
        ok = ok && quad(s.get(), B(k, 0), T(k, 0), T(k + 1, 0), B(k + 1, 0), false);
        ok = ok && quad(s.get(), B(k, R), B(k + 1, R), T(k + 1, R), T(k, R), false);
    }
    if (!ok)
        return nullptr;
    // Each pass adds a layer of walls and lifts the ceiling by dy, so the height ends at dy * (ny
    // + 1) = sy: with sy = 3 and ny = 2 the ceiling goes from 1 to 2 to 3. This relies on top
    // still pointing to the ceiling's own vertices after an extrusion.
    for (int n = 0; n < ny; n++) {
        s->extrude_selection();
        for (g_vertex* t : top)
            t->position.y += dy;
    }
    s->clear_face_selection();
    s->clear_vertex_selection();
    s->recentre_on_centroid();
    return finish(watch, s.release(), false, true);
}

g_solid* g_solid_create_wedge(float h, float lx, float lz)
{
    pool_watch watch;
    if (!(h > 0.0f) || !(lx > 0.0f) || !(lz > 0.0f))
        return nullptr;
    auto s = std::make_unique<g_solid>();
    g_vertex* w[6];
    // Points 2, 4 and 5 stand h above points 0, 1 and 3. The right angle is at the upright edge
    // from 0 to 2, and the quad 1, 3, 5, 4 is the slanted wall.
    const vector p[6] = { { 0, 0, 0 }, { lx, 0, 0 }, { 0, h, 0 }, { 0, 0, lz }, { lx, h, 0 }, { 0, h, lz } };
    for (int i = 0; i < 6; i++)
        if (!(w[i] = s->add_vertex(p[i])))
            return nullptr;
    g_face_attributes a;
    bool ok = quad(s.get(), w[0], w[1], w[4], w[2], false) && quad(s.get(), w[0], w[2], w[5], w[3], false) &&
              quad(s.get(), w[1], w[3], w[5], w[4], false) && tri(s.get(), a, w[0], w[3], w[1]) &&
              tri(s.get(), a, w[2], w[4], w[5]);
    if (!ok)
        return nullptr;
    s->translate(vector(lx * 0.5f, h * 0.5f, lz * 0.5f));
    return finish(watch, s.release(), true, true);
}

g_solid* g_solid_create_cylinder(int sides, float radius, float height, int segments)
{
    pool_watch watch;
    if (sides < 3 || sides > 1024 || !(radius > 0.0f) || !(height > 0.0f) || segments < 0 || segments > 1000)
        return nullptr;
    auto s = std::make_unique<g_solid>();
    g_face* p = attach_polygon(s.get(), sides, radius, 0.0f);
    if (!p)
        return nullptr;
    // q becomes the floor and p the ceiling. q borrows p's vertices, so it is made before p is
    // extruded, and it is reversed because the polygon looks down while a floor must look up.
    g_face* q = g_face_create(p->attr);
    if (!q)
        return nullptr;
    g_for_each_corner(p, [&](g_face_vertex* c) { q->add_corner(c->vertex, 0, 0, 0, 0); });
    q->pl = p->pl;
    q->box_min = p->box_min;
    q->box_max = p->box_max;
    q->reverse();
    s->attach_face(q);
    float step = height / static_cast<float>(segments + 1);
    // The normal of p points down, so the negative step climbs. Height 3 with two segments gives
    // step 1 and three extrusions, which carry p to 1, 2 and 3.
    for (int i = 0; i <= segments; i++)
        if (!s->extrude_face(p, p->pl.normal * -step))
            return nullptr;
    s->translate(vector(0.0f, height * 0.5f, 0.0f));
    return finish(watch, s.release(), true, true);
}

g_solid* g_solid_create_cone(int sides, float radius, float height)
{
    pool_watch watch;
    if (sides < 3 || sides > 1024 || !(radius > 0.0f) || !(height > 0.0f))
        return nullptr;
    auto s = std::make_unique<g_solid>();
    g_face* p = g_face_create_polygon(sides, radius, 0.0f);
    if (!p)
        return nullptr;
    // Reversed so that the base looks up into the cone. From here on prev, not next, leads to the
    // corner at the next larger angle, which is why the sides below run from a corner to its prev.
    p->reverse();
    s->attach_face(p);
    if (p->corner_count() != sides)
        return nullptr;
    g_vertex* apex = s->add_vertex(vector(0.0f, height, 0.0f));
    if (!apex)
        return nullptr;
    std::vector<g_face_vertex*> ring;
    g_for_each_corner(p, [&](g_face_vertex* c) { ring.push_back(c); });
    for (g_face_vertex* c : ring)
        if (!tri(s.get(), p->attr, c->vertex, c->prev->vertex, apex))
            return nullptr;
    s->translate(vector(0.0f, height * 0.5f, 0.0f));
    return finish(watch, s.release(), true, true);
}

g_solid* g_solid_create_sphere(int sides, float radius, int rings)
{
    pool_watch watch;
    if (sides < 3 || sides > 1024 || !(radius > 0.0f) || rings < 1 || rings > 1000)
        return nullptr;
    auto s = std::make_unique<g_solid>();
    g_vertex* top = s->add_vertex(vector(0.0f, 2.0f * radius, 0.0f));
    g_vertex* bottom = s->add_vertex(vector(0.0f, 0.0f, 0.0f));
    if (!top || !bottom)
        return nullptr;
    // Half a turn is split into rings + 1 steps, and the added three quarters of a turn starts the
    // sine at -1, the bottom pole. With three rings the heights are about 0.293, 1 and 1.707 times
    // the radius.
    float a = 6.2831855f / static_cast<float>(2 * rings + 2);
    // These polygons are scaffolding: they supply the vertices, and an order to walk them in, for
    // the bands and fans.
    std::vector<g_face*> ring_faces;
    for (int j = 1; j <= rings; j++) {
        float y = (std::sin(static_cast<float>(j) * a + 4.712389f) + 1.0f) * radius;
        // Clamped because rounding could make the difference negative and the root not a number.
        float rr = std::sqrt(std::max(0.0f, radius * radius - (radius - y) * (radius - y)));
        g_face* f = attach_polygon(s.get(), sides, rr, y);
        if (!f)
            return nullptr;
        ring_faces.push_back(f);
    }
    g_face_attributes attr;
    // One ring makes no bands, just the two fans. In all the sphere gets sides * (rings + 1)
    // faces: 32 for eight sides and three rings.
    for (size_t j = 0; j + 1 < ring_faces.size(); j++) {
        g_face_vertex* c = ring_faces[j]->first_corner;
        g_face_vertex* d = ring_faces[j + 1]->first_corner;
        for (int i = 0; i < sides; i++, c = c->next, d = d->next)
            if (!quad(s.get(), c->vertex, c->next->vertex, d->next->vertex, d->vertex, false))
                return nullptr;
    }
    {
        // The bottom fan steps through prev and the top fan through next, since their apexes lie
        // on opposite sides of the rings and both must look inwards.
        g_face_vertex* c = ring_faces.front()->first_corner;
        for (int i = 0; i < sides; i++, c = c->next)
            if (!tri(s.get(), attr, c->vertex, c->prev->vertex, bottom))
                return nullptr;
        c = ring_faces.back()->first_corner;
        for (int i = 0; i < sides; i++, c = c->next)
            if (!tri(s.get(), attr, c->vertex, c->next->vertex, top))
                return nullptr;
    }
    // Removed last, because the loops above walk the corners of these faces; left in place they
    // would cut the sphere into slices.
    for (g_face* f : ring_faces)
        s->delete_face(f, false);
    s->translate(vector(0.0f, radius, 0.0f));
    return finish(watch, s.release(), true, true);
}

g_solid* g_solid_create_disc(int sides, float radius)
{
    pool_watch watch;
    if (sides < 3 || sides > 1024 || !(radius > 0.0f))
        return nullptr;
    auto s = std::make_unique<g_solid>();
    g_face* p = attach_polygon(s.get(), sides, radius, 0.0f);
    if (!p)
        return nullptr;
    // A ray meets a face only from its front, so the disc needs a second face looking the other
    // way.
    g_face* q = p->reversed_copy();
    if (!q)
        return nullptr;
    s->attach_face(q);
    return finish(watch, s.release(), true, true);
}

// Compiled-in solids ---------------------------------------------------------------------------
//
// Each is a closed double cone (a ring of n points between two apexes, 2n
// triangles), listed as vertices and (vertex, u, v) corners.

namespace {

struct hardcoded_mesh {
    const char* name;
    int ring;           // ring points: vertices = ring + 2, triangles = 2 * ring
    float radius, half_height;
};

const hardcoded_mesh hardcoded[4] = {
    { "hole.q3d", 8, 1.0f, 1.5f },
    { "drill_double.q3d", 32, 1.25f, 2.0f },
    { "drill_single.q3d", 13, 1.0f, 2.5f },
    { "hole_vehicle.q3d", 32, 3.0f, 2.0f },
};

}  // namespace

g_solid* g_solid_create_hardcoded(const char* mesh_name)
{
    pool_watch watch;
    if (!mesh_name)
        return nullptr;
    const hardcoded_mesh* m = nullptr;
    for (const hardcoded_mesh& h : hardcoded)
        if (strcasecmp(mesh_name, h.name) == 0) {
            m = &h;
            break;
        }
    if (!m)
        return nullptr;
    auto s = std::make_unique<g_solid>();
    std::vector<g_vertex*> v;
    for (int i = 0; i < m->ring; i++) {
        float angle = 6.2831855f * static_cast<float>(i) / static_cast<float>(m->ring);
        v.push_back(s->add_vertex(vector(std::cos(angle) * m->radius, 0.0f, std::sin(angle) * m->radius)));
    }
    v.push_back(s->add_vertex(vector(0.0f, m->half_height, 0.0f)));
    v.push_back(s->add_vertex(vector(0.0f, -m->half_height, 0.0f)));
    // The results of add_vertex were stored untested, so each pointer is checked before a face
    // uses it.
    for (g_vertex* x : v)
        if (!x)
            return nullptr;
    // With a ring of 8, indexes 0 to 7 are the ring, 8 is the upper apex and 9 the lower.
    g_vertex* up = v[static_cast<size_t>(m->ring)];
    g_vertex* down = v[static_cast<size_t>(m->ring + 1)];
    for (int i = 0; i < m->ring; i++) {
        g_vertex* a = v[static_cast<size_t>(i)];
        // The index wraps to close the ring, but u1 does not: the last of 8 segments runs from
        // 0.875 to 1, where a wrapped 0 would squeeze the texture backwards into it.
        g_vertex* b = v[static_cast<size_t>((i + 1) % m->ring)];
        float u0 = static_cast<float>(i) / static_cast<float>(m->ring);
        float u1 = static_cast<float>(i + 1) / static_cast<float>(m->ring);
        // Facing inwards: seen from inside, the upper fan runs a, b, apex.
        g_face* f = s->add_face(g_face_attributes{});
        // The lower fan takes b before a because its apex is on the other side.
        g_face* g = s->add_face(g_face_attributes{});
        if (!f || !g || !f->add_corner(a, u0, 0.5f, 0, 0) || !f->add_corner(b, u1, 0.5f, 0, 0) ||
            !f->add_corner(up, (u0 + u1) * 0.5f, 0.0f, 0, 0) || !g->add_corner(b, u1, 0.5f, 0, 0) ||
            !g->add_corner(a, u0, 0.5f, 0, 0) || !g->add_corner(down, (u0 + u1) * 0.5f, 1.0f, 0, 0))
            return nullptr;
    }
    // The texture rule is turned off to keep the coordinates set above; the planes still have to
    // be computed.
    return finish(watch, s.release(), true, false);
}
