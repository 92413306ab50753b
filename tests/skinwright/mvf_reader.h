// The tests' reader of ".mvf" movement files: every field, with the sizes checked
// against the bytes (false for a file that is short, long or malformed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mvf {

struct rot_key {
    int32_t time;
    int16_t value[4], a[4], b[4];  // x, y, z, w times 16383
    uint8_t ease_in, ease_out;
};

struct pos_key {
    int32_t time;
    float value[3], in[3], out[3];
};

struct bone {
    uint8_t weight;
    std::vector<rot_key> rotations;
    std::vector<pos_key> positions;
};

struct tag {
    std::string name;
    int32_t time;
};

struct file {
    uint32_t version = 0;
    int32_t start = 0, end = 0;
    float root_rotation[4] = {};
    float root_translation[3] = {};
    uint32_t rotation_total = 0, position_total = 0;
    std::vector<bone> bones;
    int32_t ramp_in = 0, ramp_out = 0;
    tag tags[5];
    bool facial = false;
    uint32_t facial_frames = 0;
    std::vector<uint32_t> moving_vertices;
    std::vector<std::vector<float>> tracks;  // per moving vertex: frames x 3 floats
};

bool read(const std::vector<uint8_t>& bytes, file* out);

} // namespace mvf
