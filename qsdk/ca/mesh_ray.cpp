// Ray and swept-sphere tests against a static mesh's triangles: against the coarsest
// level of one top-level list, or of every list. Submesh vertices are stored relative
// to the submesh's centre, so the query is moved there first.
#include "qsdk/ca/character.h"

#include "qsdk/math/box.h"
#include "qsdk/math/intersect.h"

namespace {

// The face's normal, facing the segment; false when it looks away and is not
// two-sided. `parallel_faces_away` counts a parallel segment as looking away.
bool facing_normal(const vector& a, const vector& b, const vector& c, const mesh_ray_query* query, bool two_sided,
                   bool parallel_faces_away, vector* n)
{
    // The normal isn't unit length yet, which is enough here because just the sign of its dot
    // product with the delta matters.
    vector_triangle_normal(n, a, b, c);
    float d = query->local_delta.dot(*n);
    if (d > 0.0f || (parallel_faces_away && d == 0.0f)) {
        if (!two_sided)
            return false;
        *n = -*n;
    }
    n->normalize_safe();
    return true;
}

} // namespace

// The start is a point, so the position is subtracted before it is rotated; the delta is a
// direction and is just rotated. The results come from start and delta each time, so calling this
// again gives the same answer and drops any shift made to local_start since.
void mesh_ray_to_object_frame(mesh_ray_query* query)
{
    if (query->flags & MESH_RAY_LOCAL) {
        query->local_start = query->start;
        query->local_delta = query->delta;
    } else {
        query->local_start = (query->start - query->position) * query->orientation;
        query->local_delta = query->delta * query->orientation;
    }
}

// A parallel segment isn't turned away by facing_normal here; it goes on to the plane
// intersection.
bool mesh_face_segment_test(const mesh_face* face, const vector* vertices, const mesh_ray_query* query,
                            mesh_ray_hit* hit, bool two_sided)
{
    const vector& a = vertices[face->vertex[0]];
    const vector& b = vertices[face->vertex[1]];
    const vector& c = vertices[face->vertex[2]];
    vector n;
    if (!facing_normal(a, b, c, query, two_sided, false, &n))
        return false;
    segment_hit s;
    // The strict comparison keeps the earlier face when two are hit at the same fraction, and it
    // also refuses a t that isn't a number.
    if (!intersect_segment_plane_at_point(&s, query->local_start, query->local_delta, a, n) || !(s.t < hit->fraction))
        return false;
    const vector* corners[3] = { &a, &b, &c };
    if (!intersect_point_in_polygon(s.point, 3, corners, n))
        return false;
    *hit = { s.t, s.point, n, face };
    return true;
}

bool mesh_face_sphere_test(const mesh_face* face, const vector* vertices, const mesh_ray_query* query,
                           mesh_ray_hit* hit, bool two_sided)
{
    const vector& a = vertices[face->vertex[0]];
    const vector& b = vertices[face->vertex[1]];
    const vector& c = vertices[face->vertex[2]];
    vector n;
    if (!facing_normal(a, b, c, query, two_sided, true, &n))
        return false;
    plane p;
    p.set(n, a);
    float t;
    vector contact;
    // The edges lie in the plane, so a plane contact no nearer than the current hit ends the test
    // without trying them.
    if (!intersect_sphere_plane_sweep(query->local_start, query->local_delta, query->radius, p, &t, &contact) ||
        !(t < hit->fraction))
        return false;
    const vector* corners[3] = { &a, &b, &c };
    if (intersect_point_in_polygon(contact, 3, corners, n)) {
        *hit = { t, contact, n, face };
        return true;
    }
    // the sphere may touch an edge instead
    if (!intersect_sphere_polygon_edges_sweep(&contact, query->local_start, query->local_delta, query->radius, 3,
                                              corners, &t) ||
        !(t < hit->fraction))
        return false;
    // For an edge hit the normal is the direction from the contact back to the start of the sweep,
    // not the face's normal.
    vector toward = query->local_start - contact;
    toward.normalize_safe();
    *hit = { t, contact, toward, face };
    return true;
}

bool mesh_face_ray_test(const mesh_face* face, const vector* vertices, const mesh_ray_query* query, mesh_ray_hit* hit,
                        bool two_sided)
{
    if (query->radius < MESH_RAY_SPHERE_RADIUS)
        return mesh_face_segment_test(face, vertices, query, hit, two_sided);
    return mesh_face_sphere_test(face, vertices, query, hit, two_sided);
}

bool mesh_file_ray_test_lod_list(const mesh_file* mesh, int list, mesh_ray_query* query, mesh_ray_hit* hit,
                                 bool reset)
{
    if (!mesh || list < 0 || list >= mesh->num_lod_lists)
        return false;
    // The reset comes after the index check, so a bad list index leaves the caller's hit as it
    // was.
    if (reset) {
        hit->fraction = 1.0f;
        hit->face = nullptr;
    }
    const submesh_lod_list& levels = mesh->lod_lists[list];
    const submesh* sub = levels.num_levels > 0 ? levels.levels[levels.num_levels - 1] : nullptr;
    if (!sub)
        return false;
    mesh_ray_to_object_frame(query);
    // This shift stays in the query after the return. The next list is still tested correctly,
    // since mesh_ray_to_object_frame computes local_start afresh.
    query->local_start -= sub->center;

    const float r = query->radius;
    vector lo = sub->box_min - vector(r, r, r);
    vector hi = sub->box_max + vector(r, r, r);
    vector entry;
    if (!intersect_segment_box(lo, hi, query->local_start, query->local_start + query->local_delta, &entry))
        return false;
    bool any = false;
    for (int i = 0; i < sub->num_faces; i++) {
        const mesh_face& f = sub->faces[i];
        // The index is checked before the material is read; a face whose material is out of range
        // counts as one-sided.
        bool two_sided = f.material < static_cast<uint32_t>(sub->num_materials) &&
                         (sub->materials[f.material].flags & MATERIAL_TWO_SIDED);
        if (!mesh_face_ray_test(&f, sub->vertices, query, hit, two_sided))
            continue;
        any = true;
        // A break and not a return, because the hit point must still be moved out of the submesh's
        // frame below.
        if (query->flags & MESH_RAY_FIRST_HIT)
            break;
    }
    // Moved once after the loop, and just when this submesh was hit: otherwise the point belongs
    // to an earlier list and is already in the mesh's frame. The fraction and normal don't depend
    // on the centre.
    if (any)
        hit->point += sub->center;
    return any;
}

bool mesh_file_ray_test(const mesh_file* mesh, mesh_ray_query* query, mesh_ray_hit* hit, bool reset)
{
    if (reset) {
        hit->fraction = 1.0f;
        hit->face = nullptr;
    }
    if (!mesh)
        return false;
    // Converting once lets each list copy the start and delta instead of transforming them again.
    // To reuse the query for another placement, the caller has to set start and delta again and
    // clear MESH_RAY_LOCAL.
    if (!(query->flags & MESH_RAY_LOCAL)) {
        // the caller's query is left in the mesh's frame
        mesh_ray_to_object_frame(query);
        query->start = query->local_start;
        query->delta = query->local_delta;
        query->flags |= MESH_RAY_LOCAL;
    }
    bool any = false;
    for (int i = 0; i < mesh->num_lod_lists; i++) {
        // Passing false for reset carries the nearest fraction from list to list, so a later list
        // wins just with a nearer hit.
        if (!mesh_file_ray_test_lod_list(mesh, i, query, hit, false))
            continue;
        any = true;
        if (query->flags & MESH_RAY_FIRST_HIT)
            return true;
    }
    return any;
}
