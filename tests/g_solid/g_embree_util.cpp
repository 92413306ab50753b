/*
 * Flattens the chosen faces into an Embree triangle scene at construction, keeping one face
 * pointer per triangle at the index Embree reports as its primitive id. During a query Embree
 * calls the filter, which looks the face up in that list and tests the ray against its stored
 * plane normal. A separate function measures how far a point lies from a face's outline.
 */
#include "tests/g_solid/g_embree_util.h"

#include "qsdk/math/intersect.h"

#include <algorithm>

namespace gt {

embree_faces::embree_faces(g_solid* s, const std::function<bool(const g_face*)>& keep)
{
    device_ = rtcNewDevice(nullptr);
    scene_ = rtcNewScene(device_);
    std::vector<vector> points;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        if (!keep(f))
            continue;
        g_face_vertex* c0 = f->first_corner;
        // Corners 0 1 2 3 give triangles 0 1 2 and 0 2 3.
        for (g_face_vertex* c = c0->next; c->next != c0; c = c->next) {
            points.push_back(c0->vertex->position);
            points.push_back(c->vertex->position);
            points.push_back(c->next->vertex->position);
            faces_.push_back(f);
        }
    }
    RTCGeometry g = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* vb = static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                           3 * sizeof(float), points.size()));
    auto* ib = static_cast<unsigned*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                              3 * sizeof(unsigned), faces_.size()));
    for (size_t i = 0; i < points.size(); i++) {
        vb[i * 3] = points[i].x;
        vb[i * 3 + 1] = points[i].y;
        vb[i * 3 + 2] = points[i].z;
        // Triangles share no points, so triangle t owns points 3t to 3t + 2.
        ib[i] = static_cast<unsigned>(i);
    }
    // The filter gets this address back, so the object must outlive every query on the scene.
    rtcSetGeometryUserData(g, this);
    rtcSetGeometryIntersectFilterFunction(g, front_only);
    rtcSetGeometryOccludedFilterFunction(g, front_only);
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene_, g);
    // The scene keeps its own reference from the attach.
    rtcReleaseGeometry(g);
    rtcCommitScene(scene_);
}

embree_faces::~embree_faces()
{
    rtcReleaseScene(scene_);
    rtcReleaseDevice(device_);
}

void embree_faces::front_only(const RTCFilterFunctionNArguments* args)
{
    auto* self = static_cast<embree_faces*>(args->geometryUserPtr);
    unsigned prim = RTCHitN_primID(args->hit, args->N, 0);
    const vector& n = self->faces_[prim]->pl.normal;
    float dot = RTCRayN_dir_x(args->ray, args->N, 0) * n.x + RTCRayN_dir_y(args->ray, args->N, 0) * n.y +
                RTCRayN_dir_z(args->ray, args->N, 0) * n.z;
    // An edge-on ray, with dot 0, is rejected too.
    if (!(dot < 0.0f))
        args->valid[0] = 0;
}

float edge_distance(const g_face* f, const vector& p)
{
    // Also the result for a face without corners.
    float best = 1e30f;
    g_for_each_corner(f, [&](g_face_vertex* c) {
        vector closest;
        intersect_closest_point_on_segment(p, c->vertex->position, c->next->vertex->position, &closest);
        best = std::min(best, vector_distance(p, closest));
    });
    return best;
}

}  // namespace gt
