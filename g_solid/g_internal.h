// Shared inside the level geometry: the pool instances and small helpers.
#pragma once

#include "g_solid/g_solid.h"
#include "qsdk/math/box.h"

#include <cmath>

extern g_pool<g_face, G_FACE_POOL_SIZE> g_face_pool;
extern g_pool<g_face_vertex, G_FACE_VERTEX_POOL_SIZE> g_face_vertex_pool;
extern g_pool<g_vertex, G_VERTEX_POOL_SIZE> g_vertex_pool;
extern g_pool<g_bbox, G_BBOX_POOL_SIZE> g_bbox_pool;

constexpr float G_EPSILON = 0.0001f;

// The least cosine between two faces' normals for the faces to be coplanar (about
// 0.8 degrees): merging faces and taking one as lying on another both hold to it.
constexpr float G_COPLANAR_COSINE = 0.9999f;

// Whether two faces' planes are parallel (facing either way) to within
// G_COPLANAR_COSINE. Faces further apart in angle are never coplanar, however small:
// a face that lies within the tolerance of another's plane at a wide angle is only too
// small to reach beyond it.
inline bool g_faces_parallel(const g_face* a, const g_face* b)
{
    return std::fabs(a->pl.normal.dot(b->pl.normal)) >= G_COPLANAR_COSINE;
}

// Whether face f lies within the tolerance of plane p at every corner.
bool g_face_lies_on_plane(const g_face* f, const plane& p);

// Whether two planes are one to the bit (pieces cut from one face keep its plane).
bool g_same_plane_exactly(const plane& p, const plane& q);

// Whether parallel faces f and g lie apart as two planes, decided once for every
// piece of the faces they were cut from (the pieces of each that hang together with
// it): 1 where f's plane lies in front of g's, 3 behind, where the planes stay at
// least half the tolerance apart over those pieces and part by more than the
// tolerance somewhere (the sides of two placements of a brush a hair apart, facing
// each other across a slab a tolerance thick). 0 where they are not parallel, lie
// within the tolerance of each other throughout, or come nearer or cross: the
// pieces' own corners judge.
int g_parallel_planes_apart(const g_face* f, const g_face* g);

// Two positions that vertex finding and welding take as one: within 0.0001 on each
// axis and closer than 0.0001.
inline bool g_same_position(const vector& a, const vector& b)
{
    vector d = a - b;
    return std::fabs(d.x) <= G_EPSILON && std::fabs(d.y) <= G_EPSILON && std::fabs(d.z) <= G_EPSILON &&
           d.length_squared() < 1e-8f;
}

// Newell's sums over a polygon's edges, taken relative to its first corner and in
// double: far from the origin the products of the absolute coordinates are large and
// their rounding tilts the normal of a long thin polygon (a strip a tolerance wide,
// say) by a few hundredths. The sums are the same without rounding. `n` is the
// normal times twice the area; `centre_sum` the sum of the corners relative to the
// origin.
struct g_newell_sums {
    vector origin;
    double n[3] = { 0.0, 0.0, 0.0 };
    double centre_sum[3] = { 0.0, 0.0, 0.0 };

    explicit g_newell_sums(const vector& first) : origin(first) {}
    // The edge from a to b; a counts towards the centre.
    void add_edge(const vector& a, const vector& b)
    {
        double ax = static_cast<double>(a.x) - origin.x, ay = static_cast<double>(a.y) - origin.y,
               az = static_cast<double>(a.z) - origin.z;
        double bx = static_cast<double>(b.x) - origin.x, by = static_cast<double>(b.y) - origin.y,
               bz = static_cast<double>(b.z) - origin.z;
        n[0] += (ay - by) * (az + bz);
        n[1] += (az - bz) * (ax + bx);
        n[2] += (ax - bx) * (ay + by);
        centre_sum[0] += ax, centre_sum[1] += ay, centre_sum[2] += az;
    }
    double length() const { return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]); }
};

// Widens a box to hold another (the second operand wins ties).
inline void g_box_widen(vector* min, vector* max, const vector& omin, const vector& omax)
{
    for (int i = 0; i < 3; i++) {
        (*min)[i] = omin[i] <= (*min)[i] ? omin[i] : (*min)[i];
        (*max)[i] = omax[i] >= (*max)[i] ? omax[i] : (*max)[i];
    }
}

// Puts a face cut from another into the other's leaf and room.
inline void g_face_share_leaf_and_room(g_face* f, const g_face* from)
{
    if (from->leaf) {
        from->leaf->faces.append(f);
        f->leaf = from->leaf;
    }
    if (from->room) {
        f->room = from->room;
        from->room->faces.append(f);
    }
}

// The segment's parameter where it enters the box (its slabs' latest entry); 0 when
// it starts inside.
float g_segment_box_entry(const vector& min, const vector& max, const vector& start, const vector& movement);

// The ray walk over the g_bbox records, without the packed layout that
// g_bbox_ray_walk walks; both give the same hits.
void g_bbox_ray_walk_unpacked(g_bbox* root, g_ray_query* query, g_ray_hit* hit);

// Rebuilds the tree of every room of the solid (false when the node pool ran out).
bool g_solid_rebuild_room_trees(g_solid* solid);
