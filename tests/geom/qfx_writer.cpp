// The test-side ".qfx" writer: field for field what the effect reader expects of
// each file version.
#include "tests/geom/qfx_writer.h"

#include "qsdk/os/byte_stream.h"

#include <cstring>

namespace qfx {

namespace {

// Serialises blocks for one target version: v is fixed before the first write, and the block
// functions ask has() about it to decide which fields exist and where they go. Fields carry no
// tags of their own, so an extra or missing one shifts everything after it within the block.
struct writer {
    byte_writer out;
    int32_t v;

    bool has(int32_t gate) const { return v >= gate; }
    void vec(const vector& x)
    {
        out.f32(x.x);
        out.f32(x.y);
        out.f32(x.z);
    }
    void quat(const quaternion& q)
    {
        out.f32(q.x);
        out.f32(q.y);
        out.f32(q.z);
        out.f32(q.w);
    }
    void str(const std::string& s) { out.cstring(s.c_str()); }
    // Opens a block with four tag bytes and a zero size word, and returns that word's offset for
    // end() to fill in once the payload length is known. Exactly four bytes are read from tag, so
    // it must point to at least that many.
    size_t begin(const char* tag)
    {
        out.bytes(tag, 4);
        size_t at = out.size();
        out.u32(0);
        return at;
    }
    // The stored size counts the size word itself but not the tag: an empty payload gives 4, a
    // payload of 10 bytes gives 14. Call it after the last payload byte, with the offset that
    // begin() returned.
    void end(size_t at) { out.patch_u32(at, static_cast<uint32_t>(out.size() - at)); }
    // Writes the name and parent that open a node block. Warps and cameras pass save as false and
    // get no save_parent byte, so the value they hand over is ignored.
    void head(const std::string& name, const std::string& parent, bool save, uint8_t save_parent)
    {
        str(name);
        str(parent);
        if (save)
            out.u8(save_parent);
    }
};

// Distance from the first frame number to the stored last one. From 0x3000c the last frame is
// inclusive, before that it is one past the end: four frames starting at 1 are stored as 1 and 4,
// or as 1 and 5 in older files.
int32_t count_frames(int32_t v, int32_t n)
{
    return v >= 0x3000c ? n - 1 : n;  // last - first
}

// Writes the key tracks that close a mesh block, each led by its own count, so an empty track
// still takes four bytes. The byte that announces keys exists only from 0x30009, so a mesh for an
// older version must not have keys set.
void write_keys(writer& w, const mesh& m)
{
    if (w.has(0x3000a)) {
        w.vec(m.base_position);
        w.quat(m.base_rotation);
        w.vec(m.base_scale);
    }
    w.out.i32(static_cast<int32_t>(m.position_keys.size()));
    for (const key& k : m.position_keys) {
        w.out.i32(k.time);
        w.vec(k.value);
        w.vec(k.in);
        w.vec(k.out);
    }
    w.out.i32(static_cast<int32_t>(m.rotation_keys.size()));
    for (const rotation_key& k : m.rotation_keys) {
        w.out.i32(k.time);
        w.quat(k.rotation);
        for (float u : k.unused)
            w.out.f32(u);
        w.out.f32(k.ease_in);
        w.out.f32(k.ease_out);
    }
    w.out.i32(static_cast<int32_t>(m.scale_keys.size()));
    for (const key& k : m.scale_keys) {
        w.out.i32(k.time);
        w.vec(k.value);
        w.vec(k.in);
        w.vec(k.out);
    }
}

// Writes the frame range in one of two forms. Before 0x40004 it is a pair of frame numbers; from
// then on it is two times in seconds followed by an explicit frame count. With first 1, four
// frames and 15 fps, the times are 1/15 and 4/15. The second form divides by fps, which must not
// be zero.
void write_timing(writer& w, const mesh& m)
{
    if (w.has(0x30009))
        w.out.i32(m.fps);
    int32_t n = static_cast<int32_t>(m.frames.size());
    if (!w.has(0x40004)) {
        w.out.i32(m.first);
        w.out.i32(m.first + count_frames(w.v, n));
    } else {
        w.out.f32(static_cast<float>(m.first) / static_cast<float>(m.fps));
        w.out.f32(static_cast<float>(m.first + n - 1) / static_cast<float>(m.fps));
        w.out.i32(n);
    }
}

// Writes a material inline in a mesh, as files before 0x40000 need. Kind 2 is a colour without
// maps, kinds 0 and 1 have one and two maps, and any other kind ends after the kind number. The
// self-illumination list needs at least one entry wherever it is written, because at(0) throws on
// an empty one.
void write_mesh_material(writer& w, const material& m, size_t frames)
{
    w.out.i32(m.kind);
    if (m.kind == 2) {
        for (int32_t c : m.rgb)
            w.out.i32(c);
        if (w.has(0x30011))
            w.out.f32(m.self_illumination.at(0));
        return;
    }
    if (m.kind != 0 && m.kind != 1)
        return;
    if (w.has(0x30003))
        w.out.u8(m.additive);
    for (int k = 0; k < (m.kind == 1 ? 2 : 1); k++) {
        w.str(k == 0 ? m.map1 : m.map2);
        // From 0x30012 each map carries its own first, rate and end. Older files have one first
        // and end pair for both maps, written after the loop from entry 0.
        if (w.has(0x30012)) {
            w.out.i32(m.first[k]);
            w.out.f32(m.rate[k]);
            w.out.i32(m.end[k]);
        }
    }
    if (!w.has(0x30012)) {
        w.out.i32(m.first[0]);
        w.out.i32(m.end[0]);
    }
    if (w.has(0x30007)) {
        for (float h : m.highlight)
            w.out.f32(h);
        w.str(m.reflection);
    }
    if (m.kind == 1) {
        // No count precedes the blend values here, so there must be exactly one per mesh frame: a
        // short list is padded with zeros and a long one is cut.
        for (size_t i = 0; i < frames; i++)
            w.out.f32(i < m.blend.size() ? m.blend[i] : 0.0f);
    }
    if (w.has(0x30011))
        w.out.f32(m.self_illumination.at(0));
}

// Writes offset, scale and three 16-bit values per vertex. The length follows from num_vertices
// alone, which was written earlier in the block: missing values become zero and surplus ones are
// dropped, so two vertices always give six values.
void write_frame_block(writer& w, const mesh& m, const frame& f)
{
    w.vec(f.offset);
    w.vec(f.scale);
    for (int32_t k = 0; k < m.num_vertices * 3; k++)
        w.out.i16(k < static_cast<int32_t>(f.vertices.size()) ? f.vertices[k] : 0);
}

void write_transform(writer& w, const transform& t)
{
    w.vec(t.position);
    w.quat(t.rotation);
    w.vec(t.scale);
}

// Decides whether frame i of a non-morphing mesh stores a transform. Without keys every frame
// does; with keys only frame 0 does before 0x3000e, and none from then on. The transform total in
// write() repeats this rule, so change both together.
bool has_transform(const writer& w, bool keys, size_t i)
{
    return !(keys && (w.has(0x3000e) || i > 0));
}

// Writes a mesh that has faces. The order is fixed: header, faces, timing, materials, shading
// vertices, then the frames and, last, the keys. Flag 0x4 marks a morphing mesh, which stores
// vertices for every frame; other meshes store them for frame 0 only and move by transforms or
// keys.
void write_sfxo(writer& w, const mesh& m)
{
    size_t at = w.begin("SFXO");
    w.head(m.name, m.parent, true, m.save_parent);
    w.out.i32(m.num_vertices);
    if (!w.has(0x3000a))
        w.out.zeros(static_cast<size_t>(m.num_vertices) * 12);
    w.out.i32(static_cast<int32_t>(m.faces.size()));
    for (const face& f : m.faces) {
        for (int32_t x : f.vertex)
            w.out.i32(x);
        // Texture coordinates sit in the face only before 0x3000d; later versions store them with
        // the frames, further down.
        if (!w.has(0x3000d)) {
            for (int c = 0; c < 3; c++) {
                w.out.f32(f.u[c]);
                w.out.f32(f.v[c]);
            }
        }
        for (const auto& rgb : f.rgb) {
            for (float c : rgb)
                w.out.f32(c);
        }
        w.vec(f.normal);
        w.vec(f.center);
        w.out.f32(f.radius);
        // Before 0x40000 the material index is stored one higher, so index 0 is written as 1.
        w.out.i32(w.has(0x40000) ? f.material : f.material + 1);
        w.out.u32(f.smoothing);
        for (int32_t s : f.shading)
            w.out.i32(s);
    }
    write_timing(w, m);
    size_t frames = m.frames.size();
    if (w.has(0x40000)) {
        w.out.i32(static_cast<int32_t>(m.materials.size()));
        for (int32_t x : m.materials)
            w.out.i32(x);
    } else {
        w.out.i32(static_cast<int32_t>(m.inline_materials.size()));
        for (const material& mat : m.inline_materials)
            write_mesh_material(w, mat, frames);
    }
    w.vec(m.center);
    w.out.f32(m.radius);
    if (!w.has(0x30002))
        w.out.i32(0);
    w.out.u32(m.flags);
    bool facing = (m.flags & 0x1) != 0;
    // The width and height of a facing mesh moved between versions. Only 0x3000a itself has them
    // here, taken from frame 0 or written as -1 when there are no frames; from 0x3000b they follow
    // the vertex block instead, hence the test for equality.
    if (facing && w.v == 0x3000a) {
        w.out.f32(frames ? m.frames[0].width : -1.0f);
        w.out.f32(frames ? m.frames[0].height : -1.0f);
    }
    w.out.i32(static_cast<int32_t>(m.shading.size()));
    for (const shading_vertex& s : m.shading) {
        w.out.u32(s.smoothing);
        w.out.i32(s.vertex);
        w.out.f32(s.u);
        w.out.f32(s.v);
        w.out.i32(static_cast<int32_t>(s.faces.size()));
        for (int32_t x : s.faces)
            w.out.i32(x);
    }
    if (w.has(0x30009))
        w.out.u8(m.keys ? 1 : 0);
    bool morph = (m.flags & 0x4) != 0, dump = (m.flags & 0x100) != 0;
    for (size_t i = 0; i < frames; i++) {
        const frame& f = m.frames[i];
        if (morph || i == 0) {
            write_frame_block(w, m, f);
            if ((m.flags & 0x801) && w.has(0x3000b)) {
                w.out.f32(f.width);
                w.out.f32(f.height);
            }
            if ((m.flags & 0x800) && i == 0 && w.has(0x40001))
                w.vec(m.rod_axis);
        }
        // Flag 0x100 stores texture coordinates for every frame, otherwise only frame 0 has them.
        // The total c[16] in write() follows the same rule.
        if (w.has(0x3000d) && (dump || i == 0)) {
            for (size_t k = 0; k < m.faces.size(); k++) {
                // In memory each face holds three u values and then three v values, while the file
                // wants u and v pairs. The values 0, 1, 0, 0, 0, 2 come out as (0, 0), (1, 0), (0,
                // 2). A list shorter than six values per face makes at() throw.
                for (int c = 0; c < 3; c++) {
                    w.out.f32(f.uvs.at(k * 6 + c));
                    w.out.f32(f.uvs.at(k * 6 + 3 + c));
                }
            }
        }
        if (!morph && has_transform(w, m.keys, i))
            write_transform(w, f.xf);
        if (!w.has(0x30009))
            w.out.u8(0);
        // Per-frame opacity leaves the mesh at 0x40005, the version from which write_matl stores
        // an opacity list in the material.
        if (!w.has(0x40005))
            w.out.f32(f.opacity);
    }
    if (m.keys)
        write_keys(w, m);
    w.end(at);
}

// Writes a chain, which shares timing, vertex blocks, transforms and keys with write_sfxo but has
// no faces, materials or texture coordinates. Its visibility byte is written for every frame in
// every version.
void write_chne(writer& w, const mesh& m)
{
    size_t at = w.begin("CHNE");
    w.head(m.name, m.parent, true, m.save_parent);
    w.out.i32(m.num_vertices);
    if (!w.has(0x3000a))
        w.out.zeros(static_cast<size_t>(m.num_vertices) * 12);
    w.out.f32(m.chain_width);
    w.str(m.glow);
    w.out.u32(m.flags);
    write_timing(w, m);
    if (w.has(0x30009))
        w.out.u8(m.keys ? 1 : 0);
    bool morph = (m.flags & 0x4) != 0;
    for (size_t i = 0; i < m.frames.size(); i++) {
        const frame& f = m.frames[i];
        if (morph || i == 0)
            write_frame_block(w, m, f);
        if (!morph && has_transform(w, m.keys, i))
            write_transform(w, f.xf);
        w.out.u8(f.visible ? 1 : 0);
    }
    if (m.keys)
        write_keys(w, m);
    w.end(at);
}

void write_algt(writer& w, const light& l)
{
    size_t at = w.begin("ALGT");
    w.head(l.name, l.parent, true, 1);
    w.vec(l.position);
    for (float x : { l.attenuation_end, l.intensity, l.r, l.g, l.b })
        w.out.f32(x);
    w.out.u8(l.on);
    w.out.i32(static_cast<int32_t>(l.frames.size()));
    for (const light_frame& f : l.frames) {
        w.vec(f.position);
        for (float x : { f.attenuation_end, f.intensity, f.r, f.g, f.b })
            w.out.f32(x);
        w.out.u8(f.on);
    }
    w.end(at);
}

// Writes a particle emitter. The frame count goes out near the start, far ahead of the frames
// themselves, because the inline material's blend values already depend on it.
void write_part(writer& w, const emitter& e)
{
    size_t at = w.begin("PART");
    w.head(e.name, e.parent, true, 1);
    if (w.has(0x30010))
        w.out.i32(e.flags);
    w.out.i32(static_cast<int32_t>(e.warps.size()));
    for (const std::string& s : e.warps)
        w.str(s);
    w.out.i32(e.start_frame);
    w.out.i32(static_cast<int32_t>(e.frames.size()));
    if (w.has(0x40000)) {
        w.out.i32(e.material);
    } else {
        // Before 0x30010 the flags come after the material, so a reader has not seen them yet and
        // cannot use bit 0x100 to choose the colour form. Zero here forces the map form for those
        // versions, whatever e.flags holds.
        int32_t flags = w.has(0x30010) ? e.flags : 0;
        const material& m = e.inline_material;
        if (flags & 0x100) {
            for (int32_t c : m.rgb)
                w.out.i32(c);
            if (w.has(0x30011))
                w.out.f32(m.self_illumination.at(0));
        } else {
            w.out.i32(m.kind);
            if (w.has(0x30003))
                w.out.u8(m.additive);
            for (int k = 0; k < (m.kind == 1 ? 2 : 1); k++) {
                w.str(k == 0 ? m.map1 : m.map2);
                // Unlike a mesh material, an emitter's map has no first and end, only a rate, and
                // that from 0x30012.
                if (w.has(0x30012))
                    w.out.f32(m.rate[k]);
            }
            if (m.kind == 1) {
                for (size_t i = 0; i < e.frames.size(); i++)
                    w.out.f32(i < m.blend.size() ? m.blend[i] : 0.0f);
            }
            if (w.has(0x30011))
                w.out.f32(m.self_illumination.at(0));
        }
    }
    w.out.i32(e.capacity);
    w.out.i32(e.emission_start);
    w.out.i32(e.life);
    w.out.f32(e.life_variation);
    w.out.i32(e.shape);
    if (!w.has(0x30010))
        w.out.i32(e.flags);
    if (w.has(0x30005)) {
        w.out.f32(e.shrink[0]);
        w.out.f32(e.shrink[1]);
    } else {
        // Files before 0x30005 hold whole numbers here, and the cast drops the fraction: 0.9 is
        // stored as 0.
        w.out.i32(static_cast<int32_t>(e.shrink[0]));
        w.out.i32(static_cast<int32_t>(e.shrink[1]));
    }
    if (w.has(0x30006)) {
        w.out.f32(e.fade[0]);
        w.out.f32(e.fade[1]);
    }
    // Testing e.flags directly is right at this point, since in every version the flags have been
    // written by now.
    if (e.flags & 0x100)
        w.out.f32(e.streak_length);
    if (!w.has(0x3000d))
        w.out.zeros(56);
    for (const particle_frame& f : e.frames) {
        w.vec(f.position);
        w.quat(f.rotation);
        for (float x : { f.width, f.height, f.size, f.speed, f.speed_variation, f.birth_rate })
            w.out.f32(x);
        if (!w.has(0x40005))
            w.out.f32(f.opacity);
    }
    w.end(at);
}

// Frames are stored as position and rotation only; a scale set in the transform is not written.
// Cameras do the same.
void write_dmmy(writer& w, const dummy& d)
{
    size_t at = w.begin("DMMY");
    w.head(d.name, d.parent, true, 1);
    w.vec(d.position);
    w.quat(d.rotation);
    w.out.i32(static_cast<int32_t>(d.frames.size()));
    for (const transform& t : d.frames) {
        w.vec(t.position);
        w.quat(t.rotation);
    }
    w.end(at);
}

void write_warp(writer& w, const warp& x)
{
    size_t at = w.begin("WARP");
    w.head(x.name, x.parent, false, 0);
    w.out.i32(x.kind);
    w.out.i32(static_cast<int32_t>(x.frames.size()));
    for (const warp_frame& f : x.frames) {
        w.vec(f.position);
        w.quat(f.rotation);
        for (float p : { f.strength, f.decay, f.noise_strength, f.noise_frequency, f.noise_scale })
            w.out.f32(p);
    }
    w.end(at);
}

void write_cmra(writer& w, const camera& c)
{
    size_t at = w.begin("CMRA");
    w.head(c.name, c.parent, false, 0);
    int32_t n = static_cast<int32_t>(c.frames.size());
    w.out.i32(c.first);
    // The last camera frame becomes inclusive at 0x3000e, not at 0x3000c as in count_frames, so
    // the two cannot share that helper. Three frames starting at 1 are stored as 1 and 3, or as 1
    // and 4 in older files.
    w.out.i32(c.first + (w.has(0x3000e) ? n - 1 : n));
    for (const transform& t : c.frames) {
        w.vec(t.position);
        w.quat(t.rotation);
    }
    w.end(at);
}

// Writes the modifier as a material index from 0x40000, or as an inline material before that. The
// inline form uses the size of the blend list as its frame count, even for kind 0, where the blend
// values themselves are not written.
void write_mmod(writer& w, const effect& fx)
{
    size_t at = w.begin("MMOD");
    if (w.has(0x40000)) {
        w.out.i32(fx.modifier_material);
    } else {
        const material& m = fx.modifier_inline;
        if (w.has(0x30009))
            w.out.i32(m.fps);
        w.out.i32(static_cast<int32_t>(m.blend.size()));
        w.out.i32(m.kind);
        if (w.has(0x30012))
            w.out.u8(m.additive);
        w.str(m.map1);
        if (w.has(0x30012)) {
            w.out.i32(m.first[0]);
            w.out.f32(m.rate[0]);
            w.out.i32(m.end[0]);
        }
        if (m.kind == 1) {
            w.str(m.map2);
            if (w.has(0x30012)) {
                w.out.i32(m.first[1]);
                w.out.f32(m.rate[1]);
                w.out.i32(m.end[1]);
                for (float b : m.blend)
                    w.out.f32(b);
            } else {
                w.out.i32(m.first[0]);
                w.out.i32(m.end[0]);
            }
        }
        if (w.has(0x30007)) {
            for (float h : m.highlight)
                w.out.f32(h);
            w.str(m.reflection);
        }
        if (w.has(0x30012))
            w.out.f32(m.self_illumination.at(0));
        // Before 0x30012 the blend values close the block, after the highlight and reflection;
        // from 0x30012 they directly follow the second map's range.
        if (m.kind == 1 && !w.has(0x30012)) {
            for (float b : m.blend)
                w.out.f32(b);
        }
    }
    w.end(at);
}

// Writes an entry of the shared material table, which exists only from 0x40000. Self-illumination
// is a single value before 0x40003 and a counted list afterwards; opacity appears as a counted
// list from 0x40005.
void write_matl(writer& w, const material& m)
{
    size_t at = w.begin("MATL");
    w.out.i32(m.kind);
    if (w.has(0x40003))
        w.out.i32(m.fps);
    if (m.kind == 0 || m.kind == 1) {
        w.out.u8(m.additive);
        w.str(m.map1);
        w.out.i32(m.first[0]);
        w.out.f32(m.rate[0]);
        w.out.i32(m.end[0]);
        if (m.kind == 1) {
            w.str(m.map2);
            w.out.i32(m.first[1]);
            w.out.f32(m.rate[1]);
            w.out.i32(m.end[1]);
            w.out.i32(static_cast<int32_t>(m.blend.size()));
            // The fps is written once in either case: after the kind from 0x40003, or here,
            // between the blend count and the values, in older files.
            if (!w.has(0x40003))
                w.out.i32(m.fps);
            for (float b : m.blend)
                w.out.f32(b);
        }
        for (float h : m.highlight)
            w.out.f32(h);
        w.str(m.reflection);
    } else if (m.kind == 2) {
        if (w.has(0x40006))
            w.out.u8(m.additive);
        for (int32_t c : m.rgb)
            w.out.i32(c);
    } else {
        // An unknown kind ends early, but the size word must still be patched or it would stay
        // zero.
        w.end(at);
        return;
    }
    if (w.has(0x40003)) {
        w.out.i32(static_cast<int32_t>(m.self_illumination.size()));
        for (float s : m.self_illumination)
            w.out.f32(s);
    } else {
        w.out.f32(m.self_illumination.at(0));
    }
    if (w.has(0x40005)) {
        w.out.i32(static_cast<int32_t>(m.opacity.size()));
        for (float s : m.opacity)
            w.out.f32(s);
    }
    w.end(at);
}

} // namespace

// Builds the whole file: a header with totals over all elements, then node blocks, extra blocks,
// materials and selection sets. The totals are gathered before any byte is written, and each must
// match what the block functions write later, so a change to one side needs the same change on the
// other.
std::vector<uint8_t> write(const effect& fx)
{
    writer w;
    w.v = fx.version;
    int32_t v = fx.version;
    int64_t c[28] = {};
    c[0] = static_cast<int64_t>(fx.meshes.size());
    c[1] = static_cast<int64_t>(fx.lights.size());
    c[2] = static_cast<int64_t>(fx.dummies.size());
    c[3] = static_cast<int64_t>(fx.emitters.size());
    c[4] = static_cast<int64_t>(fx.warps.size());
    c[5] = static_cast<int64_t>(fx.cameras.size());
    c[6] = static_cast<int64_t>(fx.sets.size());
    c[7] = static_cast<int64_t>(fx.materials.size());
    for (const material& m : fx.materials) {
        c[8] += static_cast<int64_t>(m.blend.size());
        c[9] += static_cast<int64_t>(m.self_illumination.size());
        c[10] += static_cast<int64_t>(m.opacity.size());
    }
    for (const mesh& m : fx.meshes) {
        int64_t n = static_cast<int64_t>(m.frames.size());
        bool morph = (m.flags & 0x4) != 0;
        c[11] += static_cast<int64_t>(m.faces.size());
        c[12] += static_cast<int64_t>(v >= 0x40000 ? m.materials.size() : m.inline_materials.size());
        c[13] += static_cast<int64_t>(m.shading.size());
        for (const shading_vertex& s : m.shading)
            c[14] += static_cast<int64_t>(s.faces.size());
        c[15] += n;
        if (!m.chain)
            c[16] += v < 0x3000d ? 1 : ((m.flags & 0x100) ? n : 1);
        if (!morph) {
            // Mirrors has_transform: a keyed mesh adds one transform before 0x3000e and none
            // after, an unkeyed one adds one per frame. For sample(0x40006) the rigid mesh gives
            // 3, the chain 2 and the keyed mesh 0, so c[17] is 5.
            if (m.keys) {
                c[17] += v < 0x3000e ? 1 : 0;
                c[18] += 1;
            } else {
                c[17] += n;
            }
        } else if (v < 0x30009) {
            c[17] += n;
        }
        c[19] += static_cast<int64_t>(m.position_keys.size());
        c[20] += static_cast<int64_t>(m.rotation_keys.size());
        c[21] += static_cast<int64_t>(m.scale_keys.size());
    }
    for (const light& l : fx.lights)
        c[22] += static_cast<int64_t>(l.frames.size());
    for (const dummy& d : fx.dummies)
        c[23] += static_cast<int64_t>(d.frames.size());
    for (const emitter& e : fx.emitters)
        c[24] += static_cast<int64_t>(e.frames.size());
    for (const warp& x : fx.warps)
        c[25] += static_cast<int64_t>(x.frames.size());
    for (const camera& x : fx.cameras)
        c[26] += static_cast<int64_t>(x.frames.size());
    for (const selection_set& s : fx.sets)
        c[27] += static_cast<int64_t>(s.members.size());

    w.out.bytes("QSFX", 4);
    w.out.i32(v);
    if (v >= 0x30008)
        w.out.i32(fx.file_flags);
    w.out.i32(fx.frame_count);
    // First version that stores each total, index for index with c. At 0x40006 all 28 are written;
    // at 0x30000 only the 16 with gate 0 are.
    const int32_t gates[28] = { 0, 0, 0, 0, 0, 0, 0x3000f, 0x40000, 0x40002, 0x40003, 0x40005, 0, 0, 0, 0, 0,
        0x3000d, 0x30009, 0x30009, 0x30009, 0x30009, 0x30009, 0, 0, 0, 0, 0, 0x3000f };
    for (int k = 0; k < 28; k++) {
        if (v >= gates[k])
            w.out.i32(static_cast<int32_t>(c[k]));
        // Old headers have one more word at this place, between the node totals and the face
        // total. It does not depend on gates[10], which is why the test stands apart from the one
        // above. With it a 0x30000 header has 17 words here.
        if (k == 10 && v < 0x3000a)
            w.out.u32(0);
    }
    std::vector<node_kind> order = fx.order;
    // Without an explicit order the nodes go out grouped by kind. A given order must name each
    // kind as often as the effect has elements of it: the index below is not checked against the
    // vectors, and elements left out would still be counted in the header.
    if (order.empty()) {
        for (size_t i = 0; i < fx.warps.size(); i++)
            order.push_back(node_kind::warp);
        for (size_t i = 0; i < fx.meshes.size(); i++)
            order.push_back(node_kind::mesh);
        for (size_t i = 0; i < fx.lights.size(); i++)
            order.push_back(node_kind::light);
        for (size_t i = 0; i < fx.emitters.size(); i++)
            order.push_back(node_kind::emitter);
        for (size_t i = 0; i < fx.dummies.size(); i++)
            order.push_back(node_kind::dummy);
        for (size_t i = 0; i < fx.cameras.size(); i++)
            order.push_back(node_kind::camera);
        if (fx.has_modifier)
            order.push_back(node_kind::modifier);
    }
    // One cursor per node kind, indexed by the enum value, so that a mixed order still takes the
    // elements of each kind in sequence. The reference i lets the increment after the switch
    // advance the right cursor.
    size_t next[7] = {};
    for (node_kind k : order) {
        size_t& i = next[static_cast<int>(k)];
        switch (k) {
        case node_kind::mesh:
            if (fx.meshes[i].chain)
                write_chne(w, fx.meshes[i]);
            else
                write_sfxo(w, fx.meshes[i]);
            break;
        case node_kind::light: write_algt(w, fx.lights[i]); break;
        case node_kind::emitter: write_part(w, fx.emitters[i]); break;
        case node_kind::dummy: write_dmmy(w, fx.dummies[i]); break;
        case node_kind::warp: write_warp(w, fx.warps[i]); break;
        case node_kind::camera: write_cmra(w, fx.cameras[i]); break;
        case node_kind::modifier: write_mmod(w, fx); break;
        }
        i++;
    }
    // Extra blocks carry raw payloads and are not part of the header totals. Each tag must supply
    // the four bytes that begin() copies.
    for (const auto& [tag, payload] : fx.extra) {
        size_t at = w.begin(tag.c_str());
        w.out.bytes(payload.data(), payload.size());
        w.end(at);
    }
    if (v >= 0x40000) {
        for (const material& m : fx.materials)
            write_matl(w, m);
    }
    // Sets are written whatever the version, but their totals enter the header only from 0x3000f,
    // so an effect for an older version should hold none.
    for (const selection_set& s : fx.sets) {
        size_t at = w.begin("SELS");
        w.str(s.name);
        w.out.i32(static_cast<int32_t>(s.members.size()));
        for (const auto& [kind, name] : s.members) {
            w.out.u32(kind);
            w.str(name);
        }
        w.end(at);
    }
    return w.out.data();
}

// Builds a small effect with every node kind, adjusted so that it can be written for the given
// version. The qfx_sample program changes emitters[0] and warps[0].frames[0] and repeats the last
// emitter frame, so those must stay present.
effect sample(int32_t version)
{
    effect fx;
    fx.version = version;
    fx.file_flags = version >= 0x30008 ? 1 : 0;
    fx.frame_count = 6;
    bool new_materials = version >= 0x40000;
    auto inline_mat = [](int32_t kind) {
        material m;
        m.kind = kind;
        m.additive = 0;
        m.map1 = "fire.tga";
        m.map2 = kind == 1 ? "smoke.tga" : "";
        // Four values, one for each of the four frames of the morphing mesh and of the emitter
        // that use this material.
        m.blend = { 0.0f, 0.5f, 1.0f, 1.0f };
        return m;
    };

    // A morphing triangle with per-frame texture coordinates.
    mesh morph;
    morph.name = "blob";
    morph.parent = "root-body";
    // Per-frame texture coordinates need the frame-side storage that starts at 0x3000d. The last v
    // value below equals the frame number, so the four sets differ.
    morph.flags = 0x4 | (version >= 0x3000d ? 0x100 : 0);
    morph.first = 1;
    face f;
    f.material = 0;
    morph.faces = { f };
    for (int i = 0; i < 3; i++) {
        shading_vertex s;
        s.vertex = i;
        s.u = 0.1f * static_cast<float>(i);
        s.v = 0.2f;
        morph.shading.push_back(s);
    }
    for (int i = 0; i < 4; i++) {
        frame fr;
        fr.offset = vector(static_cast<float>(i), 0.0f, 0.0f);
        fr.scale = vector(0.01f, 0.02f, 0.03f);
        fr.vertices = { 0, 0, 0, static_cast<int16_t>(100 * (i + 1)), 0, 0, 0, static_cast<int16_t>(-50 * i), 7 };
        fr.uvs = { 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, static_cast<float>(i) };
        fr.opacity = 0.25f * static_cast<float>(i);
        morph.frames.push_back(fr);
    }
    if (new_materials)
        morph.materials = { 0 };
    else
        morph.inline_materials = { inline_mat(1) };
    fx.meshes.push_back(morph);

    // A rigid quad-less point cloud moved by transforms (version 0x30000 files hold
    // one texture-coordinate set per mesh object: no faces needed here).
    mesh rigid;
    rigid.name = "spark";
    rigid.num_vertices = 2;
    rigid.flags = 0x1;
    for (int i = 0; i < 3; i++) {
        frame fr;
        // Every frame gets vertices, but without flag 0x4 only those of frame 0 reach the file;
        // the motion comes from the transforms. The empty uvs are fine because the mesh has no
        // faces.
        fr.vertices = { 10, 20, 30, -10, -20, -30 };
        fr.scale = vector(0.1f, 0.1f, 0.1f);
        fr.width = 2.0f;
        fr.height = 3.0f;
        fr.xf.position = vector(0.0f, static_cast<float>(i), 0.0f);
        fr.xf.scale = vector(1.0f + static_cast<float>(i), 1.0f, 1.0f);
        fr.uvs = {};
        rigid.frames.push_back(fr);
    }
    fx.meshes.push_back(rigid);

    // The flag byte and the key totals start at 0x30009, so no earlier file can describe this
    // mesh.
    if (version >= 0x30009) {
        // A keyed element.
        mesh keyed;
        keyed.name = "keyed";
        keyed.num_vertices = 1;
        keyed.keys = true;
        keyed.fps = 30;
        for (int i = 0; i < 5; i++) {
            frame fr;
            fr.vertices = { 100, 0, 0 };
            fr.scale = vector(0.01f, 0.01f, 0.01f);
            keyed.frames.push_back(fr);
        }
        // The base transform is stored only from 0x3000a. Before that it stays at zero, so the
        // effect in memory does not hold an offset that the file would lose.
        keyed.base_position = version >= 0x3000a ? vector(0.0f, 0.0f, 1.0f) : zero_vector;
        keyed.position_keys = { { 0, { 0, 0, 0 }, { 0, 0, 0 }, { 1, 0, 0 } }, { 640, { 3, 0, 0 }, { 2, 0, 0 }, { 3, 0, 0 } } };
        // The second rotation is a quarter turn about y, since 0.7071 is both the sine and the
        // cosine of 45 degrees.
        keyed.rotation_keys = { { 0, quaternion(0, 0, 0, 1), {}, 0, 0 },
            { 640, quaternion(0, 0.70710677f, 0, 0.70710677f), {}, 127, 0 } };
        keyed.scale_keys = { { 0, { 1, 1, 1 }, { 1, 1, 1 }, { 1, 1, 1 } } };
        fx.meshes.push_back(keyed);
    }

    mesh chain;
    chain.chain = true;
    chain.name = "beam";
    chain.num_vertices = 4;
    for (int i = 0; i < 2; i++) {
        frame fr;
        fr.vertices = { 0, 0, 0, 100, 0, 0, 200, 0, 0, 300, 0, 0 };
        fr.scale = vector(0.01f, 0.01f, 0.01f);
        fr.xf.position = vector(0.0f, 0.0f, static_cast<float>(i));
        fr.visible = i == 0;
        chain.frames.push_back(fr);
    }
    fx.meshes.push_back(chain);

    light l;
    l.frames = { { { 0, 0, 0 }, 10, 1, 1, 0, 0, 1 }, { { 0, 2, 0 }, 20, 0.5f, 0, 1, 0, 0 } };
    fx.lights.push_back(l);

    warp wp;
    wp.name = "push";
    wp.kind = 1;
    wp.frames = { { { 0, 0, 0 }, {}, 5.0f, 0.5f, 0.0f, 0.0f, 0.0f } };
    fx.warps.push_back(wp);

    emitter e;
    // The binding is by name and must equal the name given to the warp above.
    e.warps = { "push" };
    e.flags = 0x2;
    e.inline_material = inline_mat(0);
    for (int i = 0; i < 4; i++) {
        particle_frame pf;
        pf.position = vector(0.0f, 1.0f, 0.0f);
        pf.speed = 2.0f;
        pf.speed_variation = 0.5f;
        pf.birth_rate = 0.01f;
        pf.opacity = 0.5f;
        e.frames.push_back(pf);
    }
    fx.emitters.push_back(e);

    dummy d;
    d.frames = { { { 1, 2, 3 }, {}, { 1, 1, 1 } }, { { 2, 2, 3 }, quaternion(0, 0, 1, 0), { 1, 1, 1 } } };
    fx.dummies.push_back(d);

    camera cam;
    cam.first = 1;
    cam.frames = { { { 0, 0, -5 }, {}, {} }, { { 0, 0, -4 }, {}, {} }, { { 0, 0, -3 }, {}, {} } };
    fx.cameras.push_back(cam);

    fx.has_modifier = true;
    fx.modifier_inline = inline_mat(0);
    if (new_materials) {
        material one = inline_mat(1);
        one.additive = 1;
        one.map2 = "$original_map_rgb";
        // Two entries exercise the list form from 0x40003; for 0x40000 to 0x40002 only the first,
        // 0.25, is written.
        one.self_illumination = { 0.25f, 1.7f };
        one.opacity = { 1.0f, 0.5f };
        material flat;
        flat.kind = 2;
        fx.materials = { one, flat };
        fx.modifier_material = 1;
        fx.emitters[0].material = 1;
    }
    if (version >= 0x3000f)
        fx.sets.push_back({ "$vis_hidden", { { 0, "spark" }, { 1, "emitter" }, { 1, "blob" } } });
    return fx;
}

} // namespace qfx
