// Fixtures for motion tests: a writer of ".tha" motion files from a plain
// description, and seeded random motions. Standard C++ only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tha {

struct rotation_key {
    int32_t time = 0;
    float q[4] = { 0.0f, 0.0f, 0.0f, 1.0f };  // unit quaternion x, y, z, w; stored x 16383
    int8_t ease_in = 0, ease_out = 0;        // x 1/127
};

struct position_key {
    int32_t time = 0;
    float value[3] = {}, in[3] = {}, out[3] = {};  // control points are absolute
};

struct track {
    float weight = 1.0f;
    std::vector<rotation_key> rotations;
    std::vector<position_key> positions;
};

struct motion_desc {
    uint32_t version = 8;  // 8 or more: keyed morph; below: frames
    int32_t start = 0, end = 4800;
    int32_t ramp_in = 0, ramp_out = 0;
    float root_rotation[4] = { 0.0f, 0.0f, 0.0f, 1.0f };
    float root_translation[3] = {};
    std::vector<track> tracks;  // one per bone
    // Morph: vertex indices; keyed form: key times, box and K x V x 3 bytes; frame
    // form: K x V x 3 floats (K = morph_keys).
    std::vector<uint16_t> morph_indices;
    int32_t morph_keys = 0;
    std::vector<int32_t> morph_times;
    float morph_min[3] = {}, morph_max[3] = {};
    std::vector<uint8_t> morph_bytes;
    std::vector<float> morph_frames;
};

// The file: the 80-byte header, the track offset table, the tracks, then the morph
// index table and the morph data.
std::vector<uint8_t> write_motion(const motion_desc& m);

// Byte offsets inside what write_motion writes, for tests that break a file.
size_t track_offset_at(size_t bone);  // where bone's offset word stands

// A motion of `num_bones` tracks, each with `num_keys` rotation and position keys
// spread over start..end, from a seeded generator (the same seed, the same motion).
motion_desc random_motion(uint32_t seed, int num_bones, int num_keys, int32_t start, int32_t end);

} // namespace tha
