// The fixture writer of ".tha" motion files.
#include "tests/ca/tha_writer.h"

#include "tests/support/q3d_writer.h"

#include <cmath>
#include <cstring>

namespace tha {

namespace {

using q3d::sink;

// A small linear congruential generator: the fixtures must not depend on the
// platform's generator.
struct lcg {
    uint32_t state;
    float next()  // 0 <= result < 1
    {
        // Unsigned overflow wraps modulo 2^32, which is the generator's modulus.
        state = state * 1664525u + 1013904223u;
        // Only 24 bits are kept because a float holds them exactly; more bits could round up to
        // 1.0.
        return static_cast<float>(state >> 8) / 16777216.0f;
    }
    float range(float lo, float hi) { return lo + (hi - lo) * next(); }
};

} // namespace

// The table follows the 80-byte header directly, one 32-bit word for each bone: bone 3's word
// stands at 92.
size_t track_offset_at(size_t bone)
{
    return 80 + 4 * bone;
}

// Offsets are not known while the header is written, so their words go out as zero and are patched
// once the data's place is reached. Without morph indices, both morph words stay zero.
std::vector<uint8_t> write_motion(const motion_desc& m)
{
    sink o;
    o.u32(0);
    o.u32(m.version);
    o.u32(0);
    o.u32(0);
    o.i32(m.start);
    o.i32(m.end);
    o.u32(0);
    o.i32(static_cast<int32_t>(m.morph_indices.size()));
    o.i32(m.morph_keys);
    o.i32(m.ramp_in);
    o.i32(m.ramp_out);
    for (float q : m.root_rotation)
        o.f32(q);
    for (float t : m.root_translation)
        o.f32(t);
    o.u32(0);  // morph index table, patched
    o.u32(0);  // morph data, patched
    for (size_t i = 0; i < m.tracks.size(); i++)
        o.u32(0);
    for (size_t i = 0; i < m.tracks.size(); i++) {
        const track& t = m.tracks[i];
        // The offset counts from the start of the file and is taken just before the track's first
        // byte.
        o.patch(track_offset_at(i), static_cast<uint32_t>(o.b.size()));
        o.f32(t.weight);
        o.u16(static_cast<uint16_t>(t.rotations.size()));
        o.u16(static_cast<uint16_t>(t.positions.size()));
        for (const rotation_key& k : t.rotations) {
            o.i32(k.time);
            // The cast cuts toward zero, which the skinning test's quantize repeats. Going through
            // int16_t first keeps the sign: -1 becomes -16383, stored as 0xC001.
            for (float c : k.q)
                o.u16(static_cast<uint16_t>(static_cast<int16_t>(c * 16383.0f)));
            o.u8(static_cast<uint8_t>(k.ease_in));
            o.u8(static_cast<uint8_t>(k.ease_out));
            // Fills the rotation key up to 16 bytes.
            o.u16(0);
        }
        for (const position_key& k : t.positions) {
            o.i32(k.time);
            for (const float* v : { k.value, k.in, k.out }) {
                for (int c = 0; c < 3; c++)
                    o.f32(v[c]);
            }
        }
    }
    if (!m.morph_indices.empty()) {
        // 72 and 76 are the byte positions of the two morph words written as zero above, the last
        // ones of the header.
        o.patch(72, static_cast<uint32_t>(o.b.size()));
        for (uint16_t index : m.morph_indices)
            o.u16(index);
        o.patch(76, static_cast<uint32_t>(o.b.size()));
        // The arrays are written as given, so the caller must size them to agree with morph_keys
        // and the number of indices.
        if (m.version >= 8) {
            for (int32_t t : m.morph_times)
                o.i32(t);
            for (float v : m.morph_min)
                o.f32(v);
            for (float v : m.morph_max)
                o.f32(v);
            o.b.insert(o.b.end(), m.morph_bytes.begin(), m.morph_bytes.end());
        } else {
            for (float v : m.morph_frames)
                o.f32(v);
        }
    }
    return o.b;
}

motion_desc random_motion(uint32_t seed, int num_bones, int num_keys, int32_t start, int32_t end)
{
    // The multiplier is odd, so different seeds give different starting states.
    lcg g{ seed * 2654435761u + 1u };
    motion_desc m;
    m.start = start;
    m.end = end;
    for (int b = 0; b < num_bones; b++) {
        track t;
        t.weight = g.range(0.5f, 1.0f);
        for (int k = 0; k < num_keys; k++) {
            // Spreads the keys evenly, with the first on start and the last exactly on end: four
            // keys over 0..9600 fall at 0, 3200, 6400 and 9600. The product is taken in 64 bits so
            // that a long motion cannot overflow it. A single key sits on start.
            int32_t time = num_keys > 1 ? start + static_cast<int32_t>((static_cast<int64_t>(end - start) * k) / (num_keys - 1))
                                        : start;
            rotation_key r;
            r.time = time;
            // With w at least 0.2, the length cannot be zero in the division below.
            float q[4] = { g.range(-1.0f, 1.0f), g.range(-1.0f, 1.0f), g.range(-1.0f, 1.0f), g.range(0.2f, 1.0f) };
            float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
            for (int c = 0; c < 4; c++)
                r.q[c] = q[c] / len;
            t.rotations.push_back(r);
            position_key p;
            p.time = time;
            for (int c = 0; c < 3; c++) {
                p.value[c] = g.range(-1.0f, 1.0f);
                // The control points are offsets from the value, already added, because the file
                // holds absolute points.
                p.in[c] = p.value[c] + g.range(-0.2f, 0.2f);
                p.out[c] = p.value[c] + g.range(-0.2f, 0.2f);
            }
            t.positions.push_back(p);
        }
        m.tracks.push_back(t);
    }
    return m;
}

} // namespace tha
