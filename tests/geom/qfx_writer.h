// A ".qfx" writer for the tests, the fuzz seeds and the benchmarks: an effect is
// described in plain records and written in any accepted file version, with the
// fields each version holds and the header counts the elements take.
#pragma once

#include "qsdk/math/quaternion.h"
#include "qsdk/math/vector.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qfx {

struct key {
    int32_t time = 0;
    vector value{ 0.0f, 0.0f, 0.0f }, in{ 0.0f, 0.0f, 0.0f }, out{ 0.0f, 0.0f, 0.0f };
};
struct rotation_key {
    int32_t time = 0;
    quaternion rotation;
    float unused[3] = { 0.0f, 0.0f, 0.0f };
    float ease_in = 0.0f, ease_out = 0.0f;  // 0 .. 127
};
struct transform {
    vector position{ 0.0f, 0.0f, 0.0f };
    quaternion rotation;
    vector scale{ 1.0f, 1.0f, 1.0f };
};
struct face {
    int32_t vertex[3] = { 0, 1, 2 };
    float u[3] = { 0.0f, 1.0f, 0.0f }, v[3] = { 0.0f, 0.0f, 1.0f };  // files before 0x3000d
    float rgb[3][3] = { { 1.0f, 0.5f, 0.0f }, { 0.0f, 1.0f, 0.5f }, { 0.5f, 0.0f, 1.0f } };
    vector normal{ 0.0f, 0.0f, 1.0f }, center{ 0.0f, 0.0f, 0.0f };
    float radius = 1.0f;
    int32_t material = 0;  // into the element's list; written from 1 before 0x40000
    uint32_t smoothing = 1;
    int32_t shading[3] = { 0, 1, 2 };
};
struct shading_vertex {
    uint32_t smoothing = 1;
    int32_t vertex = 0;
    float u = 0.0f, v = 0.0f;
    std::vector<int32_t> faces{ 0 };
};
struct frame {
    vector offset{ 0.0f, 0.0f, 0.0f }, scale{ 1.0f, 1.0f, 1.0f };
    std::vector<int16_t> vertices;  // vertex count x 3 (morph frames and frame 0)
    float width = -1.0f, height = -1.0f;
    std::vector<float> uvs;  // face count x 6: u0 u1 u2 v0 v1 v2 per face
    transform xf;            // rigid elements
    bool visible = true;     // chains
    float opacity = 1.0f;    // files before 0x40005
};
// A material inside an element of a file before 0x40000, or a MATL chunk.
struct material {
    int32_t kind = 0;
    int32_t fps = 15;
    uint8_t additive = 1;
    std::string map1, map2, reflection;
    int32_t first[2] = { 0, 0 };
    float rate[2] = { 1.0f, 1.0f };
    int32_t end[2] = { 0, 0 };
    int32_t rgb[3] = { 255, 128, 0 };
    float highlight[3] = { 0.0f, 0.0f, 0.0f };
    std::vector<float> blend;
    std::vector<float> self_illumination{ 0.25f };
    std::vector<float> opacity{ 1.0f };
};
struct mesh {
    bool chain = false;
    std::string name = "mesh", parent;
    uint8_t save_parent = 1;
    int32_t num_vertices = 3;
    std::vector<face> faces;
    int32_t fps = 15;
    int32_t first = 0;  // frames at fps; time range of files from 0x40004 is derived
    uint32_t flags = 0;
    std::vector<int32_t> materials;  // files from 0x40000
    std::vector<material> inline_materials;  // before 0x40000
    vector center{ 0.0f, 0.0f, 0.0f };
    float radius = 1.0f;
    std::vector<shading_vertex> shading;
    bool keys = false;
    std::vector<frame> frames;
    vector rod_axis{ 0.0f, 0.0f, 1.0f };
    vector base_position{ 0.0f, 0.0f, 0.0f };
    quaternion base_rotation;
    vector base_scale{ 1.0f, 1.0f, 1.0f };
    std::vector<key> position_keys, scale_keys;
    std::vector<rotation_key> rotation_keys;
    float chain_width = 0.5f;
    std::string glow;
};
struct light_frame {
    vector position{ 0.0f, 0.0f, 0.0f };
    float attenuation_end = 10.0f, intensity = 1.0f, r = 1.0f, g = 1.0f, b = 1.0f;
    uint8_t on = 1;
};
struct light {
    std::string name = "light", parent;
    vector position{ 0.0f, 0.0f, 0.0f };
    float attenuation_end = 10.0f, intensity = 1.0f, r = 1.0f, g = 0.5f, b = 0.25f;
    uint8_t on = 1;
    std::vector<light_frame> frames;
};
struct particle_frame {
    vector position{ 0.0f, 0.0f, 0.0f };
    quaternion rotation;
    float width = 1.0f, height = 1.0f, size = 0.1f, speed = 0.0f, speed_variation = 0.0f, birth_rate = 0.0f;
    float opacity = 1.0f;  // files before 0x40005
};
struct emitter {
    std::string name = "emitter", parent;
    int32_t flags = 0;
    std::vector<std::string> warps;
    int32_t start_frame = 0;
    int32_t material = 0;  // files from 0x40000
    qfx::material inline_material;  // before 0x40000
    int32_t capacity = 16, emission_start = -1, life = 4800;
    float life_variation = 0.0f;
    int32_t shape = 0;
    float shrink[2] = { 0.0f, 1.0f }, fade[2] = { 0.0f, 1.0f };
    float streak_length = 0.0f;
    std::vector<particle_frame> frames;
};
struct dummy {
    std::string name = "dummy", parent;
    vector position{ 0.0f, 0.0f, 0.0f };
    quaternion rotation;
    std::vector<transform> frames;  // position and rotation
};
struct warp_frame {
    vector position{ 0.0f, 0.0f, 0.0f };
    quaternion rotation;
    float strength = 0.0f, decay = 0.0f, noise_strength = 0.0f, noise_frequency = 0.0f, noise_scale = 0.0f;
};
struct warp {
    std::string name = "warp", parent;
    int32_t kind = 0;
    std::vector<warp_frame> frames;
};
struct camera {
    std::string name = "camera", parent;
    int32_t first = 0;
    std::vector<transform> frames;  // last = first + frames - 1 (- 0 before 0x3000e)
};
struct selection_set {
    std::string name;
    std::vector<std::pair<uint32_t, std::string>> members;
};

// Node chunks in the order they are written.
enum class node_kind { mesh, light, emitter, dummy, warp, camera, modifier };

struct effect {
    int32_t version = 0x40006;
    int32_t file_flags = 0;
    int32_t frame_count = 15;
    std::vector<mesh> meshes;
    std::vector<light> lights;
    std::vector<emitter> emitters;
    std::vector<dummy> dummies;
    std::vector<warp> warps;
    std::vector<camera> cameras;
    std::vector<selection_set> sets;
    std::vector<material> materials;  // MATL chunks (files from 0x40000)
    bool has_modifier = false;
    int32_t modifier_material = 0;
    material modifier_inline;
    // Chunk order: empty means warps, meshes, lights, emitters, dummies, cameras,
    // modifier.
    std::vector<node_kind> order;
    // Extra chunks: tag and payload, written before the materials.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> extra;
};

std::vector<uint8_t> write(const effect& fx);

// A small effect of every element kind, for `version`.
effect sample(int32_t version);

} // namespace qfx
