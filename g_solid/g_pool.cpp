// The fixed pools of faces, corners, vertices and box nodes.
#include "g_solid/g_internal.h"


// Defines the shared record pools of the solid code and reports on them: occupancy, refusals,
// peaks and free counts are read straight from the pools, with no copy kept here. Snapshots list
// the pools in the order face, corner, vertex, box node.
int g_array_refusals = 0;

g_pool<g_face, G_FACE_POOL_SIZE> g_face_pool("g_face");
g_pool<g_face_vertex, G_FACE_VERTEX_POOL_SIZE> g_face_vertex_pool("g_face_vertex");
g_pool<g_vertex, G_VERTEX_POOL_SIZE> g_vertex_pool("g_vertex");
g_pool<g_bbox, G_BBOX_POOL_SIZE> g_bbox_pool("g_bbox");

g_pool_counts g_pool_in_use()
{
    return { g_face_pool.in_use(), g_face_vertex_pool.in_use(), g_vertex_pool.in_use(), g_bbox_pool.in_use() };
}

g_pool_counts g_pool_refusals()
{
    // The fifth count belongs to no pool, so a caller comparing two snapshots, as pool_watch does,
    // also notices a change in g_array_refusals.
    return { g_face_pool.refusals(), g_face_vertex_pool.refusals(), g_vertex_pool.refusals(), g_bbox_pool.refusals(),
             g_array_refusals };
}

void g_pool_trim_overflow()
{
    g_face_pool.trim();
    g_face_vertex_pool.trim();
    g_vertex_pool.trim();
    g_bbox_pool.trim();
}

int g_face_read_peak() { return g_face_pool.read_peak(); }
int g_face_vertex_read_peak() { return g_face_vertex_pool.read_peak(); }
int g_vertex_read_peak() { return g_vertex_pool.read_peak(); }
int g_bbox_read_peak() { return g_bbox_pool.read_peak(); }
int g_face_free_count() { return g_face_pool.free_count(); }
int g_face_vertex_free_count() { return g_face_vertex_pool.free_count(); }
int g_vertex_free_count() { return g_vertex_pool.free_count(); }
int g_bbox_free_count() { return g_bbox_pool.free_count(); }
