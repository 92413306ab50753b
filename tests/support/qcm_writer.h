// Fixtures for character tests: a small writer of exported ".qcm" character mesh
// files (one submesh, the skeleton, the bone weights, dummies and spheres) beside
// the ".q3d" writer, and a generator of tube-shaped characters along a chain of
// bones. Standard C++ only, so the sample maker of the main job builds it too.
#pragma once

#include "tests/support/q3d_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qcm {

struct bone_desc {
    std::string name;
    float rotation[4] = { 0.0f, 0.0f, 0.0f, 1.0f };  // x, y, z, w
    q3d::vec3 position;
    int32_t parent = -1;
};

// Four influences of one vertex: weight bytes (weight x 255) and bone indices.
struct weight_desc {
    uint8_t weight[4] = {};
    uint8_t bone[4] = {};
};

struct character {
    uint32_t magic = 0x5448434Du;  // THCM
    uint32_t version = 0x10000;
    std::vector<q3d::submesh_desc> submeshes;  // a well-formed file has exactly one
    std::vector<bone_desc> bones;
    bool write_bones = true;
    std::vector<weight_desc> weights;  // one per vertex of the submesh
    bool write_weights = true;
    // When set, the WAIT section states this count in place of the weights' number.
    bool override_weight_count = false;
    uint32_t weight_count = 0;
    std::vector<q3d::dummy_desc> dummies;
    std::vector<q3d::sphere_desc> spheres;
    std::vector<q3d::raw_section> extra_sections;  // before_submesh counts as with q3d
    bool end_section = true;
};

// The file: header (counts the sums of what the sections hold), SUBM, BONE, WAIT,
// DUMB and CSPH sections, the end section.
std::vector<uint8_t> write_character(const character& c);

// A square tube along +y around a chain of `num_bones` bones (bone i rests at height
// i, so its base transform moves by -i; each bone the child of the one before, bone
// 0 the root), with a ring of four vertices
// at every `ring_step`-th bone height and at the top. Sides alternate between the
// two textures; the wrap-around side's corners carry u = 1, so they split at the
// seam. Ring vertices weigh 255 on their bone, or are shared half and half with the
// bone below (`blend`). One sphere per bone named "sphere<i>", one dummy "head"
// on the last bone.
character tube(const std::string& name, int num_bones, int ring_step, const std::string& texture_a,
               const std::string& texture_b, bool blend);

} // namespace qcm
