// A skinned character for the renderer's tests and benchmarks: a body of revolution
// along +y around a chain of bones of one unit (bone i rests at height i), and the
// motion that keeps every bone but the root one unit above its parent.
#pragma once

#include "tests/ca/tha_writer.h"
#include "tests/support/qcm_writer.h"

#include <string>

namespace gr_body {

struct shape {
    int rings = 24;     // rings of corners from the bottom to the top
    int segments = 16;  // corners round a ring (the first repeated at the seam for its u of 1)
    int bones = 8;
    float radius = 1.0f;  // at the ends
    float waist = 0.35f;  // how much narrower the middle is
    float round = 1.0f;   // times the texture wraps round
    float along = 1.0f;   // and along
    std::string texture;
};

// A vertex shared by two bones, `share` of it on the upper one: the larger weight
// first, a zero weight left out (the influences end at the first zero weight).
qcm::weight_desc shared(int lower, int upper, float share);

// The body: normals pointing out from the axis, each vertex shared by the two bones
// nearest its height, the sides wound outwards as the tube fixture winds its sides.
qcm::character body(const shape& s);

// A motion from 0 to `end` over `bones` tracks, every bone but the root one unit
// above its parent and not turned (the caller adds the turns).
tha::motion_desc upright(int bones, int end);

} // namespace gr_body
