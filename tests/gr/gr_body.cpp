/*
 * Builds the character in one pass over the rings, appending a position, a normal and a bone
 * weight together so that one index serves all three lists. The faces then join neighbouring rings
 * by index. The matching motion is made separately and fits only if it gets the same bone count.
 */
#include "tests/gr/gr_body.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace gr_body {

qcm::weight_desc shared(int lower, int upper, float share)
{
    uint8_t up = static_cast<uint8_t>(std::lround(255.0f * share));
    int first = lower, second = upper;
    // Swapping keeps the sum at 255: a share of 0.75 rounds to 191, so the upper bone goes first
    // with 191 and the lower second with 64.
    if (up > 127) {
        std::swap(first, second);
        up = static_cast<uint8_t>(255 - up);
    }
    qcm::weight_desc w;
    w.bone[0] = static_cast<uint8_t>(first);
    w.weight[0] = static_cast<uint8_t>(255 - up);
    if (up > 0) {
        w.bone[1] = static_cast<uint8_t>(second);
        w.weight[1] = up;
    }
    return w;
}

qcm::character body(const shape& shape)
{
    const int rings = shape.rings, segments = shape.segments, bones = shape.bones;
    qcm::character c;
    for (int i = 0; i < bones; i++) {
        qcm::bone_desc b;
        b.name = "Bone" + std::to_string(i);
        b.position = { 0.0f, -static_cast<float>(i), 0.0f };
        b.parent = i - 1;
        c.bones.push_back(b);
    }
    q3d::submesh_desc s;
    s.name = "body";
    q3d::material_desc m;
    m.texture = shape.texture;
    s.materials.push_back(m);
    std::vector<q3d::vec3> normals;
    for (int r = 0; r < rings; r++) {
        // Needs at least two rings, as the divisor is rings - 1.
        const float t = static_cast<float>(r) / static_cast<float>(rings - 1);
        const float y = t * static_cast<float>(bones);
        const float radius = shape.radius - shape.waist * std::sin(3.1415927f * t);
        // Keeps the top ring on the last bone: with 8 bones y reaches 8, at stops at 7.999 and
        // lower at 7. Above height 7 both influences name bone 7.
        const float at = std::min(y, static_cast<float>(bones) - 0.001f);
        const int lower = static_cast<int>(at);
        const float share = at - static_cast<float>(lower);
        for (int k = 0; k <= segments; k++) {
            const float a = 6.2831853f * static_cast<float>(k) / static_cast<float>(segments);
            s.vertices.push_back({ radius * std::cos(a), y, radius * std::sin(a) });
            normals.push_back({ std::cos(a), 0.0f, std::sin(a) });
            c.weights.push_back(shared(lower, std::min(lower + 1, bones - 1), share));
        }
    }
    const uint32_t row = static_cast<uint32_t>(segments + 1);
    for (uint32_t r = 0; r + 1 < static_cast<uint32_t>(rings); r++)
        for (uint32_t k = 0; k < static_cast<uint32_t>(segments); k++) {
            // With 16 segments a row is 17 corners, so r = 1, k = 2 gives lo = 19 and hi = 36.
            const uint32_t lo = r * row + k, hi = lo + row;
            const float u0 = shape.round * static_cast<float>(k) / static_cast<float>(segments);
            const float u1 = shape.round * static_cast<float>(k + 1) / static_cast<float>(segments);
            const float v0 = shape.along * static_cast<float>(r) / static_cast<float>(rings - 1);
            const float v1 = shape.along * static_cast<float>(r + 1) / static_cast<float>(rings - 1);
            q3d::face_desc f1, f2;
            f1.v[0] = lo, f1.v[1] = hi, f1.v[2] = hi + 1;
            f1.u[0] = u0, f1.u[1] = u0, f1.u[2] = u1;
            f1.w[0] = v0, f1.w[1] = v1, f1.w[2] = v1;
            f2.v[0] = lo, f2.v[1] = hi + 1, f2.v[2] = lo + 1;
            f2.u[0] = u0, f2.u[1] = u1, f2.u[2] = u1;
            f2.w[0] = v0, f2.w[1] = v1, f2.w[2] = v0;
            s.faces.push_back(f1);
            s.faces.push_back(f2);
        }
    q3d::finish_submesh(&s);
    // Set after finish_submesh so that the radial normals are the ones kept.
    s.normals = normals;
    c.submeshes.push_back(s);
    return c;
}

tha::motion_desc upright(int bones, int end)
{
    tha::motion_desc m;
    m.start = 0;
    m.end = end;
    m.tracks.resize(static_cast<size_t>(bones));
    // Starts at 1: the root's track stays without a position key.
    for (int b = 1; b < bones; b++) {
        tha::position_key p;
        // Tangents equal to the value keep the height at 1.
        p.value[1] = p.in[1] = p.out[1] = 1.0f;
        m.tracks[static_cast<size_t>(b)].positions.push_back(p);
    }
    return m;
}

} // namespace gr_body
