// Helpers of the ray tests: Embree's view of a solid's faces as the independent check,
// and the distance from a point to a face's edges for telling grazing rays apart.
#pragma once

#include "g_solid/g_solid.h"

#include <embree3/rtcore.h>

#include <functional>
#include <vector>

namespace gt {

// The faces `keep` takes, each fanned into triangles; only hits on a face's front side
// (the ray running against its normal) count, as in the level geometry, for both
// occlusion and nearest-hit rays.
class embree_faces {
public:
    embree_faces(g_solid* s, const std::function<bool(const g_face*)>& keep);
    ~embree_faces();
    embree_faces(const embree_faces&) = delete;
    embree_faces& operator=(const embree_faces&) = delete;

    RTCScene scene() const { return scene_; }
    // The face of each triangle, by primitive id.
    const std::vector<g_face*>& faces() const { return faces_; }

private:
    static void front_only(const RTCFilterFunctionNArguments* args);
    RTCDevice device_;
    RTCScene scene_;
    std::vector<g_face*> faces_;
};

// The distance from p to the nearest point on the face's edges.
float edge_distance(const g_face* f, const vector& p);

}  // namespace gt
