// Ray and swept-sphere tests against a character's triangles in an instance's
// current pose. The test works in the character's frame and keeps the nearest hit.
#include "qsdk/ca/character.h"

#include "qsdk/math/box.h"
#include "qsdk/math/intersect.h"

#include <vector>

namespace {

// The skinned positions of the mesh under test, sized by that mesh.
std::vector<vector> skinned_positions;

} // namespace

// This points into the buffer that every character test shares. The next ray_test overwrites the
// positions and its resize can move them, so use the pointer before then and don't keep it.
const vector* character_skinned_positions()
{
    return skinned_positions.data();
}

// Cheap rejections come first: the segment against the triangle's box, then the facing test, and
// just then the exact test. `end` serves the box test alone; the exact tests run over the whole
// local_delta and compare their t with hit->fraction.
bool character_face_ray_test(const mesh_face* face, const vector& a, const vector& b, const vector& c,
                             const mesh_ray_query* query, mesh_ray_hit* hit, const vector& end)
{
    const float r = query->radius;
    vector box_min, box_max;
    box_from_points(&box_min, &box_max, a, b);
    box_add_point(&box_min, &box_max, c);
    // Growing the box by the radius lets the path of the sphere's centre be tested as a plain
    // segment.
    box_min -= vector(r, r, r);
    box_max += vector(r, r, r);
    vector entry;
    if (!intersect_segment_box(box_min, box_max, query->local_start, end, &entry))
        return false;

    vector n;
    vector_triangle_normal(&n, a, b, c);
    // character faces are never two-sided
    if (query->local_delta.dot(n) > 0.0f)
        return false;
    n.normalize_safe();
    plane p;
    p.set(n, a);
    const vector* corners[3] = { &a, &b, &c };

    if (r > CHARACTER_RAY_SPHERE_RADIUS) {
        float t;
        vector contact;
        if (!intersect_sphere_plane_sweep(query->local_start, query->local_delta, r, p, &t, &contact))
            return false;
        if (intersect_point_in_polygon(contact, 3, corners, n)) {
            if (!(t < hit->fraction))
                return false;
        } else {
            // The contact with the plane fell outside the triangle, so the edge sweep replaces
            // both t and contact before t is compared. An edge hit still reports the plane's
            // normal n.
            if (!intersect_sphere_polygon_edges_sweep(&contact, query->local_start, query->local_delta, r, 3, corners,
                                                      &t) ||
                !(t < hit->fraction))
                return false;
        }
        *hit = { t, contact, n, face };
        return true;
    }
    vector point;
    float t;
    if (!intersect_segment_triangle(ray(query->local_start, query->local_delta), corners, p, &point, &t) ||
        !(t < hit->fraction))
        return false;
    *hit = { t, point, n, face };
    return true;
}

bool character_mesh::ray_test(character_instance* instance, mesh_ray_query* query, mesh_ray_hit* hit, bool reset)
{
    if (reset) {
        hit->fraction = 1.0f;
        hit->face = nullptr;
    }
    // This runs before the null checks, so the query's local fields are filled in even when the
    // test then returns false.
    mesh_ray_to_object_frame(query);
    if (!sub || !instance)
        return false;
    skinned_positions.resize(static_cast<size_t>(sub->num_vertices));
    instance->skin_mesh(skinned_positions.data(), this, nullptr, nullptr, nullptr, true);

    bool any = false;
    // Shortened once by the hit carried in: with a fraction of 0.5, boxes beyond the halfway point
    // are skipped.
    vector end = query->local_start + query->local_delta * hit->fraction;
    for (int i = 0; i < sub->num_faces; i++) {
        const mesh_face& f = sub->faces[i];
        if (!character_face_ray_test(&f, skinned_positions[f.vertex[0]], skinned_positions[f.vertex[1]],
                                     skinned_positions[f.vertex[2]], query, hit, end))
            continue;
        any = true;
        if (query->flags & MESH_RAY_FIRST_HIT)
            return true;
    }
    return any;
}
