// The fixture writer of ".qcm" character meshes.
#include "tests/support/qcm_writer.h"

#include <cmath>
#include <cstring>

namespace qcm {

namespace {

using q3d::sink;

// The first three ids repeat those of the q3d writer, whose own constants are local to its source
// file; the values must stay the same in both.
constexpr uint32_t SUBM = 0x5355424Du;
constexpr uint32_t DUMB = 0x44554D42u;
constexpr uint32_t CSPH = 0x43535048u;
constexpr uint32_t BONE = 0x424F4E45u;
constexpr uint32_t WAIT = 0x57414954u;

} // namespace

// The header does not state the number of bones or weights; the BONE and WAIT sections each open
// with a count of their own.
std::vector<uint8_t> write_character(const character& c)
{
    sink o;
    o.u32(c.magic);
    o.u32(c.version);
    uint32_t counts[8] = {};
    counts[0] = static_cast<uint32_t>(c.submeshes.size());
    for (const q3d::submesh_desc& s : c.submeshes) {
        counts[1] += static_cast<uint32_t>(s.vertices.size());
        counts[2] += static_cast<uint32_t>(s.faces.size());
        counts[3] += static_cast<uint32_t>(s.normals.size());
        counts[4] += static_cast<uint32_t>(s.materials.size());
    }
    counts[6] = static_cast<uint32_t>(c.dummies.size());
    counts[7] = static_cast<uint32_t>(c.spheres.size());
    for (uint32_t count : counts)
        o.u32(count);
    // As in q3d::write_model, the extra turn lets an extra section follow the last submesh.
    for (size_t i = 0; i <= c.submeshes.size(); i++) {
        for (const q3d::raw_section& r : c.extra_sections) {
            if (r.before_submesh == i)
                o.section(r.id, r.payload);
        }
        if (i < c.submeshes.size())
            o.section(SUBM, q3d::write_submesh_payload(c.submeshes[i]));
    }
    // Clearing write_bones leaves the whole section out, whereas an empty bone list still writes a
    // section that states zero bones.
    if (c.write_bones) {
        sink p;
        p.u32(static_cast<uint32_t>(c.bones.size()));
        for (const bone_desc& b : c.bones) {
            p.name(b.name, 24);
            for (float q : b.rotation)
                p.f32(q);
            p.vec(b.position);
            p.i32(b.parent);
        }
        o.section(BONE, p.b);
    }
    if (c.write_weights) {
        sink p;
        // Only the stated count is replaced. The section's length still follows the weights really
        // written, so a test can make the two disagree.
        p.u32(c.override_weight_count ? c.weight_count : static_cast<uint32_t>(c.weights.size()));
        for (const weight_desc& w : c.weights) {
            // Weight and bone bytes alternate, eight bytes to a vertex: 128 on bone 3 and 127 on
            // bone 2 is written as 128, 3, 127, 2, 0, 0, 0, 0.
            for (int k = 0; k < 4; k++) {
                p.u8(w.weight[k]);
                p.u8(w.bone[k]);
            }
        }
        o.section(WAIT, p.b);
    }
    for (const q3d::dummy_desc& d : c.dummies) {
        sink p;
        p.name(d.name, 24);
        p.i32(d.parent);
        for (float q : d.orient)
            p.f32(q);
        p.vec(d.position);
        o.section(DUMB, p.b);
    }
    for (const q3d::sphere_desc& s : c.spheres) {
        sink p;
        p.name(s.name, 24);
        p.i32(s.parent);
        p.vec(s.position);
        p.f32(s.radius);
        o.section(CSPH, p.b);
    }
    if (c.end_section) {
        o.u32(0);
        o.u32(0);
    }
    return o.b;
}

// Needs at least one bone, as the last height is read from the list, and a positive ring_step, as
// the height loop advances by it. Bone indices are stored in a byte, so no more than 256 bones can
// be told apart.
character tube(const std::string& name, int num_bones, int ring_step, const std::string& texture_a,
               const std::string& texture_b, bool blend)
{
    character c;
    for (int i = 0; i < num_bones; i++) {
        bone_desc b;
        b.name = "Bone" + std::to_string(i);
        // the base transform takes the character's frame into the bone's: bone i
        // rests at height i
        b.position = { 0.0f, -static_cast<float>(i), 0.0f };
        // The chain's first bone gets -1 here, the value that marks a root.
        b.parent = i - 1;
        c.bones.push_back(b);
    }
    q3d::submesh_desc s;
    s.name = name;
    q3d::material_desc a;
    a.texture = texture_a;
    s.materials.push_back(a);
    if (!texture_b.empty()) {
        q3d::material_desc b;
        b.texture = texture_b;
        s.materials.push_back(b);
    }
    std::vector<int> heights;
    for (int h = 0; h < num_bones; h += ring_step)
        heights.push_back(h);
    // The loop stops below num_bones, so the top ring is added here. Eight bones give 9 rings with
    // step 1 and 5 rings (0, 2, 4, 6, 8) with step 2.
    if (heights.back() != num_bones)
        heights.push_back(num_bones);
    // corner k of a ring: (-x, -z), (+x, -z), (+x, +z), (-x, +z), counter-clockwise
    // seen from above
    const float cx[4] = { -0.3f, 0.3f, 0.3f, -0.3f };
    const float cz[4] = { -0.3f, -0.3f, 0.3f, 0.3f };
    for (size_t r = 0; r < heights.size(); r++) {
        int h = heights[r];
        // No bone rests at the top ring's height, so that ring goes to the last bone; otherwise
        // its index would point past the skeleton.
        int bone = h < num_bones ? h : num_bones - 1;
        for (int k = 0; k < 4; k++) {
            s.vertices.push_back({ cx[k], static_cast<float>(h), cz[k] });
            weight_desc w;
            // The shares are 128 and 127 so that they add up to exactly 255. Bone 0 has no bone
            // below it, so its ring keeps the full weight even when blending.
            if (blend && bone > 0) {
                w.weight[0] = 128;
                w.bone[0] = static_cast<uint8_t>(bone);
                w.weight[1] = 127;
                w.bone[1] = static_cast<uint8_t>(bone - 1);
            } else {
                w.weight[0] = 255;
                w.bone[0] = static_cast<uint8_t>(bone);
            }
            // Pushed in step with the vertex above, because a weight belongs to a vertex only by
            // its position in the list.
            c.weights.push_back(w);
        }
    }
    // Each pair of neighbouring rings makes a band of four sides, eight faces: 9 rings give 36
    // vertices and 64 faces.
    for (size_t r = 0; r + 1 < heights.size(); r++) {
        uint32_t lo = static_cast<uint32_t>(4 * r), hi = lo + 4;
        float v0 = static_cast<float>(r) / static_cast<float>(heights.size());
        float v1 = static_cast<float>(r + 1) / static_cast<float>(heights.size());
        for (uint32_t k = 0; k < 4; k++) {
            uint32_t k1 = (k + 1) % 4;
            // The vertex index k1 wraps to 0 on the last side, but u1 does not: side 3 runs from
            // 0.75 to 1. Vertex 0 of a ring therefore has u = 0 on side 0 and u = 1 on side 3.
            float u0 = 0.25f * static_cast<float>(k), u1 = 0.25f * static_cast<float>(k + 1);
            // With two textures, sides 0 and 2 take the first and sides 1 and 3 the second.
            uint32_t material = s.materials.size() > 1 ? k % 2 : 0;
            // outward: the side's two triangles run lo k, hi k, hi k1 and lo k, hi k1, lo k1
            q3d::face_desc f1;
            f1.v[0] = lo + k;
            f1.v[1] = hi + k;
            f1.v[2] = hi + k1;
            f1.u[0] = u0, f1.u[1] = u0, f1.u[2] = u1;
            f1.w[0] = v0, f1.w[1] = v1, f1.w[2] = v1;
            f1.material = material;
            q3d::face_desc f2;
            f2.v[0] = lo + k;
            f2.v[1] = hi + k1;
            f2.v[2] = lo + k1;
            f2.u[0] = u0, f2.u[1] = u1, f2.u[2] = u1;
            f2.w[0] = v0, f2.w[1] = v1, f2.w[2] = v0;
            f2.material = material;
            s.faces.push_back(f1);
            s.faces.push_back(f2);
        }
    }
    // Has to follow the faces, whose normal indices it fills in, and come before the push, which
    // stores a copy.
    q3d::finish_submesh(&s);
    c.submeshes.push_back(s);
    // The position is the same for every bone. Read in the frame of bone i, the sphere spans
    // heights i to i + 1 of the resting tube.
    for (int i = 0; i < num_bones; i++) {
        q3d::sphere_desc sp;
        sp.name = "sphere" + std::to_string(i);
        sp.parent = i;
        sp.position = { 0.0f, 0.5f, 0.0f };
        sp.radius = 0.5f;
        c.spheres.push_back(sp);
    }
    q3d::dummy_desc head;
    head.name = "head";
    // Read in the last bone's frame, a head on eight bones stands at height 7.8, just below the
    // top ring at 8.
    head.parent = num_bones - 1;
    head.position = { 0.0f, 0.8f, 0.0f };
    c.dummies.push_back(head);
    return c;
}

} // namespace qcm
