// Fixtures for mesh tests: a small writer of exported ".q3d" mesh files and of tiny
// uncompressed Targa textures. Self-contained (standard C++ only), so that the
// sample maker of the main job builds it without the engine.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace q3d {

struct vec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

// Little-endian fields into a growing buffer, written plainly and independently of
// the engine's own writers, for the tests' fixture files.
struct sink {
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v)
    {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void f32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        u32(v);
    }
    void vec(const vec3& v)
    {
        f32(v.x);
        f32(v.y);
        f32(v.z);
    }
    // A fixed field: the text's bytes, cut or zero-padded to `field`.
    void name(const std::string& s, size_t field)
    {
        for (size_t i = 0; i < field; i++)
            b.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    }
    // A section: id, payload length, payload.
    void section(uint32_t id, const std::vector<uint8_t>& payload)
    {
        u32(id);
        u32(static_cast<uint32_t>(payload.size()));
        b.insert(b.end(), payload.begin(), payload.end());
    }
    // Overwrites 4 bytes already written.
    void patch(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

struct material_desc {
    std::string texture;  // must not be empty for a well-formed file
    float self_illumination = 0.0f;
    float highlight_strength = 0.0f;
    float highlight_threshold = 0.0f;
    float reflection_strength = 0.0f;
    std::string reflection;
    uint32_t flags = 0;  // 1 two-sided, 2 additive
};

struct face_desc {
    uint32_t v[3] = {};
    uint32_t n[3] = {};
    float u[3] = {}, w[3] = {};  // texture coordinates per corner
    uint32_t material = 0;
};

struct lod_entry {
    std::string name;
    float distance = 0.0f;
};

struct submesh_desc {
    std::string name;
    std::string parent;
    std::vector<vec3> vertices;
    std::vector<vec3> normals;  // each written with its vertex index (the normal's own index)
    std::vector<material_desc> materials;
    std::vector<face_desc> faces;
    vec3 center;
    float radius = 0.0f;
    vec3 box_min, box_max;
    std::vector<lod_entry> lods;
};

struct dummy_desc {
    std::string name;
    int32_t parent = -1;
    float orient[4] = { 0.0f, 0.0f, 0.0f, 1.0f };
    vec3 position;
};

struct sphere_desc {
    std::string name;
    int32_t parent = -1;
    vec3 position;
    float radius = 0.0f;
};

// A section of any id, written before submesh number `before_submesh` (or after the
// last one when it is the submesh count).
struct raw_section {
    uint32_t id = 0;
    std::vector<uint8_t> payload;
    size_t before_submesh = 0;
};

struct model {
    uint32_t magic = 0x54483344u;  // TH3D
    uint32_t version = 0x40000;
    std::vector<submesh_desc> submeshes;
    std::vector<dummy_desc> dummies;
    std::vector<sphere_desc> spheres;
    std::vector<raw_section> extra_sections;
    bool end_section = true;
    // When set, written in place of the computed header counts.
    bool override_counts = false;
    uint32_t counts[8] = {};
};

// The file's bytes: header (counts are the sums of what the sections hold), the
// SUBM sections with the extra sections among them, DUMB, CSPH, end section.
std::vector<uint8_t> write_model(const model& m);
// The payload of one exchange-form SUBM section (the character writer shares it).
std::vector<uint8_t> write_submesh_payload(const submesh_desc& s);
// The header counts write_model computes.
void model_counts(const model& m, uint32_t counts[8]);

// Sets centre (box middle), radius (to the farthest vertex) and box from the vertices,
// and one normal per vertex (pointing away from the centre) with matching indices.
void finish_submesh(submesh_desc* s);

// A unit cube centred at `center` of 8 vertices and 12 faces (outward, counter-
// clockwise seen from outside in this engine's sense), every face with material 0
// and texture coordinates that agree at shared corners. With `seam`, the faces of
// the +x side take u + 0.5, so the corners along the edges of that side split.
submesh_desc cube(const std::string& name, const std::string& texture, vec3 center, float size, bool seam);

// A grid of nx x ny quads (2 triangles each) in the z = `z` plane with texture
// coordinates u = x / nx, v = y / ny; with `seam`, the last column of quads takes
// u + 0.5 so that its vertices split. Material 0.
submesh_desc grid(const std::string& name, const std::string& texture, int nx, int ny, float z, bool seam);

// An uncompressed Targa (type 2, 24 or 32 bits, bottom-up) of one colour.
std::vector<uint8_t> write_tga(int width, int height, bool alpha, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

// Writes bytes to a file; false on failure.
bool save(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace q3d
