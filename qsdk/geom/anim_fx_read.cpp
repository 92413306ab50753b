// The ".qfx" reader: header, pool counts, chunk frame and the element readers.
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/geom/anim_fx.h"
#include "qsdk/geom/fx_reader.h"
#include "qsdk/math/math_util.h"
#include "qsdk/os/os.h"
#include "qsdk/qfile/qfile.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Packs a four-letter code with its first letter in the lowest byte, so "MATL" gives 0x4C54414D
// and can be compared with a tag read by in.u32(). Taking a reference to five chars makes any
// literal that is not four letters plus the terminator fail to compile.
constexpr uint32_t fx_tag(const char (&code)[5])
{
    // Going through uint8_t first keeps a char above 0x7F from being sign-extended and flooding
    // the higher bytes where char is signed.
    return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}

// Gate (first version that stores it) and default of each header count; 0 gate:
// always stored.
struct count_rule {
    int32_t gate;
    // Stands in for the count when the version is below the gate; read_bytes then replaces several
    // of these with counts derived from other ones.
    int32_t fallback;
    int32_t min_bytes;  // bytes each record takes in the file at least; 0: none of its own
};
// Rows are indexed by the FX_COUNT_ constants and are also in the order the header stores the
// counts, so a row cannot move on its own. The minimum sizes follow what the readers consume: a
// face takes 12 bytes of vertex indices, 36 of colours, 28 of normal, center and radius, and 20 of
// material, smoothing and shading indices, 96 in all. A selection member takes a 4-byte kind and a
// string of at least one byte.
constexpr count_rule count_rules[FX_NUM_COUNTS] = {
    { 0, 0, 8 }, { 0, 0, 8 }, { 0, 0, 8 }, { 0, 0, 8 }, { 0, 0, 8 }, { 0, 0, 8 },
    { 0x3000f, 0, 8 },     // selection sets
    { 0x40000, 0, 4 },     // materials
    { 0x40002, 128, 4 },   // map-blend samples
    { 0x40003, 0, 4 },     // self-illumination samples
    { 0x40005, 0, 4 },     // opacity samples
    { 0, 0, 96 },          // faces
    { 0, 0, 4 },           // material references
    { 0, 0, 20 },          // shading vertices
    { 0, 0, 4 },           // face references
    { 0, 0, 0 },           // frames
    { 0x3000d, 1, 0 },     // texture-coordinate sets
    { 0x30009, 16, 40 },   // transforms
    { 0x30009, 0, 12 },    // key sets
    { 0x30009, 0, 40 },    // position keys
    { 0x30009, 0, 40 },    // rotation keys
    { 0x30009, 0, 40 },    // scale keys
    { 0, 0, 33 },          // light frames
    { 0, 0, 28 },          // dummy frames
    { 0, 0, 48 },          // particle frames
    { 0, 0, 48 },          // warp frames
    { 0, 0, 28 },          // camera frames
    { 0x3000f, 0, 5 },     // selection members
};
static_assert(sizeof(count_rules) / sizeof(count_rules[0]) == FX_NUM_COUNTS);

// The node head: name, parent name, and (for most kinds) the save-parent byte.
bool read_head(fx_reader& in, fx_element* e, uint8_t* save_parent)
{
    e->owner = in.fx;
    if (!in.string(e->name, sizeof(e->name)))
        return in.refuse();
    char parent[FX_MEMBER_NAME_SIZE];
    if (!in.string(parent, sizeof(parent)))
        return in.refuse();
    // The part up to the first hyphen is a prefix that is dropped: "ab-cd-ef" is kept as "cd-ef",
    // and a name without a hyphen is kept whole. An empty parent name becomes the scene root.
    const char* hyphen = std::strchr(parent, '-');
    const char* kept = hyphen ? hyphen + 1 : parent;
    if (!parent[0])
        kept = "Scene Root";
    fx_copy_name(e->parent_name, sizeof(e->parent_name), kept);
    // Space warps and cameras pass null because their records hold no such byte; reading one there
    // would shift every field that follows.
    if (save_parent)
        *save_parent = in.u8();
    return in.ok();
}

// Reads three runs in a fixed order (position, rotation, scale), each a count followed by 40-byte
// records, into entries taken from the file-wide key pools. A position or scale key is a 4-byte
// time and three 12-byte vectors; a rotation key reaches the same 40 bytes with a time, a 16-byte
// quaternion and five floats.
bool read_key_set(fx_reader& in, fx_key_set* keys)
{
    // counts are kept in 16 bits: a larger one cannot be held
    int32_t n = in.i32();
    if (n < 0 || n > 0xFFFF || !in.fits(n, 40) || !in.take(in.fx->position_keys, n, &keys->position))
        return in.refuse();
    keys->num_position = static_cast<uint16_t>(n);
    for (int i = 0; i < n; i++) {
        fx_position_key& k = keys->position[i];
        k.time = in.i32();
        k.value = in.vec();
        k.in = in.vec();
        k.out = in.vec();
    }
    n = in.i32();
    if (n < 0 || n > 0xFFFF || !in.fits(n, 40) || !in.take(in.fx->rotation_keys, n, &keys->rotation))
        return in.refuse();
    keys->num_rotation = static_cast<uint16_t>(n);
    for (int i = 0; i < n; i++) {
        fx_rotation_key& k = keys->rotation[i];
        k.time = in.i32();
        k.rotation.set(in.quat());
        // The file spends a whole float on each of these five small values. They are narrowed to
        // signed bytes: the first three go to unused, the last two are the ease values.
        int8_t bytes[5];
        for (int8_t& b : bytes)
            b = static_cast<int8_t>(math_float_to_int_checked(in.f32(), -128, 127));
        std::memcpy(k.unused, bytes, 3);
        k.ease_in = bytes[3];
        k.ease_out = bytes[4];
    }
    n = in.i32();
    if (n < 0 || n > 0xFFFF || !in.fits(n, 40) || !in.take(in.fx->scale_keys, n, &keys->scale))
        return in.refuse();
    keys->num_scale = static_cast<uint16_t>(n);
    for (int i = 0; i < n; i++) {
        fx_scale_key& k = keys->scale[i];
        k.time = in.i32();
        k.value = in.vec();
        k.in = in.vec();
        k.out = in.vec();
    }
    return in.ok();
}

// fps, time range and has-keys of a mesh or a chain (steps 5, 6 and the frame count).
bool read_timing(fx_reader& in, fx_mesh* m, int32_t* fps_out)
{
    // Files older than 0x30009 store no rate and get 15. The 14-bit limit matters because callers
    // shift the rate left by two into a 16-bit word: 0x3FFF << 2 is 0xFFFC, the largest value that
    // fits.
    int32_t fps = in.i32_from(0x30009, 15);
    // the element keeps its rate in 14 bits
    if (fps < 0 || fps > 0x3FFF)
        return in.refuse();
    *fps_out = fps;
    int64_t frames;
    // Older files give the range in frame numbers, which the rate turns into seconds. With first
    // 30, last 90 and 15 fps the times are 2.0 and 6.0, and the frame count is 60, or 61 from
    // 0x3000c on, where the last frame is counted too.
    if (!in.has(0x40004)) {
        int32_t first = in.i32(), last = in.i32();
        float rate = fps > 0 ? static_cast<float>(fps) : 1.0f;  // a rate of 0 divides by nothing
        m->start_time = fps > 0 ? static_cast<float>(first) / rate : 0.0f;
        m->end_time = fps > 0 ? static_cast<float>(last) / rate : 0.0f;
        // Widened before subtracting, since two extreme 32-bit values can differ by more than 32
        // bits hold.
        frames = static_cast<int64_t>(last) - first + (in.has(0x3000c) ? 1 : 0);
    } else {
        m->start_time = in.f32();
        m->end_time = in.f32();
        frames = in.i32();
    }
    // Frames may take no bytes of their own in the file, so the remaining size cannot bound this
    // count and a fixed limit does.
    if (frames < 0 || frames > FX_MAX_FRAMELESS_RECORDS)
        return in.refuse();
    m->num_frames = static_cast<int32_t>(frames);
    return in.ok();
}

// Frames, transforms, key set and the vertex block of a mesh or chain (step 13).
bool take_frames(fx_reader& in, fx_mesh* m, bool keys)
{
    // A morph element has its own vertex block per frame; a rigid one stores a single block that
    // its frames share. Object flags, vertex count and frame count must therefore be set before
    // the call.
    bool morph = (m->object_flags & FX_OBJECT_MORPH) != 0;
    if (!in.take(in.fx->frames, m->num_frames, &m->frames))
        return false;
    // For 10 vertices and 5 frames, a morph element needs 5 x 30 = 150 values and a rigid one 30.
    int64_t blocks = morph ? m->num_frames : 1;
    int64_t values = static_cast<int64_t>(m->num_vertices) * 3;
    // every block is read from the file: it cannot hold more than the bytes left
    if (!in.fits(blocks * values, 2))
        return in.refuse();
    if (blocks * values > 0)
        m->vertex_data.reset(new int16_t[static_cast<size_t>(blocks * values)]());
    // Frame 3 of that morph element starts at value 90, while each frame of a rigid element points
    // at the start of the one block. The frames do not own the data; vertex_data does.
    for (int32_t i = 0; i < m->num_frames; i++)
        m->frames[i].vertices = m->vertex_data.get() + (morph ? i * values : 0);
    if (!morph) {
        if (keys) {
            // Keyed elements below 0x3000e store a transform for frame 0, later ones store none.
            // What is taken here must agree with frame_has_transform, because the frame loops
            // index transforms by its answer.
            if (!in.has(0x3000e) && !in.take(in.fx->transforms, 1, &m->transforms))
                return false;
            if (!in.take(in.fx->key_sets, 1, &m->keys))
                return false;
        } else if (!in.take(in.fx->transforms, m->num_frames, &m->transforms)) {
            return false;
        }
    } else if (!in.has(0x30009)) {
        // old morph elements step over transforms they never use; the step stops at
        // the pool's end, and whoever needs them later is refused
        fx_transform* unused;
        int32_t n = in.fx->transforms.count - in.fx->transforms.used;
        in.fx->transforms.take(m->num_frames < n ? m->num_frames : n, &unused);
    }
    return true;
}

// Reads one compressed block: the offset and scale needed to expand it, then three 16-bit values
// per vertex. The caller must pass a block with room for num_vertices x 3 values, which
// take_frames provides.
void read_frame_vertices(fx_reader& in, fx_mesh* m, fx_frame* f, int16_t* block)
{
    f->offset = in.vec();
    f->scale = in.vec();
    for (int64_t k = 0; k < static_cast<int64_t>(m->num_vertices) * 3; k++)
        block[k] = in.in.i16();
}

// Position, rotation and scale take 12 + 16 + 12 = 40 bytes, the minimum given for a transform in
// count_rules.
void read_transform(fx_reader& in, fx_transform* t)
{
    t->position = in.vec();
    t->rotation = in.quat();
    t->scale = in.vec();
}

bool read_base_and_keys(fx_reader& in, fx_mesh* m)
{
    // Below 0x3000a the base transform is not stored, so position, rotation and scale fall back to
    // values that change nothing.
    m->base_position = in.vec_from(0x3000a, zero_vector);
    m->base_rotation = in.quat_from(0x3000a, identity_quaternion);
    // Only the key set record is local for a morph element. Its position, rotation and scale keys
    // still come out of the shared pools, which keeps pool use in step with the header counts.
    m->base_scale = in.vec_from(0x3000a, vector(1.0f, 1.0f, 1.0f));
    // a morph element takes no key set from the pool: its keys are read past
    fx_key_set unused;
    return read_key_set(in, m->keys ? m->keys : &unused);
}

// Transform of frame i unless keys replace it.
bool frame_has_transform(const fx_reader& in, bool keys, int32_t i)
{
    // Without keys each frame has a transform. With keys, frame 0 has one below 0x3000e and later
    // frames have none; from 0x3000e on no frame has one.
    return !(keys && (in.has(0x3000e) || i > 0));
}

} // namespace

// Fills one mesh object from the current read position. The fields are in file order and their
// presence depends on version and flags, so moving or omitting a read misplaces everything after
// it. Arrays come from the owner's pools, while vertex and texture-coordinate data are allocated
// per mesh. Returning false makes read_bytes drop the whole file.
bool fx_mesh::read(fx_reader& in)
{
    uint8_t save = 1;
    if (!read_head(in, this, &save))
        return false;
    kind = FX_MESH_OBJECT;
    num_vertices = in.i32();
    if (num_vertices < 0 || !in.fits(num_vertices, 6))
        return in.refuse();
    // Files older than 0x3000a hold 12 more bytes per vertex here, which are stepped over.
    if (!in.has(0x3000a) && !in.in.skip(static_cast<size_t>(num_vertices) * 12))
        return in.refuse();
    num_faces = in.i32();
    if (!in.fits(num_faces, 96) || !in.take(in.fx->faces, num_faces, &faces))
        return in.refuse();
    // Faces name shading vertices that come later in the file. The indices wait here, three per
    // face, until those vertices are read and can be range-checked and turned into pointers.
    std::vector<int32_t> shading_index(static_cast<size_t>(num_faces) * 3);
    // Before 0x3000d the coordinates sit inside the face records, so the single set must exist
    // before the face loop. Newer files store them with the frames, and their sets are allocated
    // further down.
    if (!in.has(0x3000d)) {
        if (!in.take(in.fx->uv_sets, 1, &uv_sets))
            return false;
        num_uv_sets = 1;
        if (num_faces > 0)
            uv_data.reset(new float[static_cast<size_t>(num_faces) * 6]());
        uv_sets[0] = uv_data.get();
    }
    for (int32_t i = 0; i < num_faces; i++) {
        fx_face& f = faces[i];
        for (int32_t& v : f.vertex) {
            v = in.i32();
            if (v < 0 || v >= num_vertices)
                return in.refuse();
        }
        if (!in.has(0x3000d)) {
            for (int c = 0; c < 3; c++) {
                // The file interleaves the two coordinates per corner, but memory keeps three
                // first coordinates and then three second ones. For face 2, corner 1 they land at
                // 13 and 16.
                uv_data[i * 6 + c] = in.f32();
                uv_data[i * 6 + 3 + c] = in.f32();
            }
        }
        for (int c = 0; c < 3; c++) {
            // Colours are stored as floats and kept as bytes: 1.0 becomes 255 and 0.0 becomes 0.
            f.r[c] = static_cast<uint8_t>(math_float_to_int_checked(in.f32() * 255.0f, 0, 255));
            f.g[c] = static_cast<uint8_t>(math_float_to_int_checked(in.f32() * 255.0f, 0, 255));
            f.b[c] = static_cast<uint8_t>(math_float_to_int_checked(in.f32() * 255.0f, 0, 255));
        }
        f.normal = in.vec();
        f.center = in.vec();
        f.radius = in.f32();
        int32_t mat = in.i32();
        // Before 0x40000 the index counts from 1 with 0 for no material, so 3 becomes 2 and 0
        // becomes -1. INT32_MIN is handled apart because subtracting 1 from it would overflow.
        if (!in.has(0x40000))
            mat = mat == INT32_MIN ? -1 : mat - 1;
        f.material = mat < 0 ? -1 : mat;
        f.smoothing = in.u32();
        for (int c = 0; c < 3; c++)
            shading_index[static_cast<size_t>(i) * 3 + c] = in.i32();
    }
    int32_t fps = 15;
    // Must come before the materials: older files embed them in the mesh, and their reader needs
    // the rate and the frame count.
    if (!read_timing(in, this, &fps))
        return false;
    num_materials = in.i32();
    if (!in.fits(num_materials, 4) || !in.take(in.fx->material_refs, num_materials, &materials))
        return in.refuse();
    // From 0x40000 on a mesh lists indices into the file's shared materials. Range is checked
    // against the header count, not against what has been read, so the material chunks may follow
    // the mesh. Older files carry the material itself, which is read into the next slot.
    for (int32_t i = 0; i < num_materials; i++) {
        if (in.has(0x40000)) {
            materials[i] = in.i32();
            if (materials[i] < 0 || materials[i] >= in.fx->num_materials)
                return in.refuse();
        } else {
            material* m = in.next_material_slot(&materials[i]);
            if (!m || !fx_read_mesh_material(in, m, fps, num_frames))
                return in.refuse();
        }
    }
    // A face's material is a position in this mesh's own list, whose length was unknown while the
    // faces were being read. The value -1, for no material, passes.
    for (int32_t i = 0; i < num_faces; i++) {
        if (faces[i].material >= num_materials)
            return in.refuse();
    }
    center = in.vec();
    radius = in.f32();
    // Files older than 0x30002 have an extra flag word ahead of the regular one. Its two low bits
    // are translated first, and the regular word is then merged with |= so that they survive.
    if (!in.has(0x30002)) {
        int32_t old = in.i32();
        if (old & 1)
            object_flags |= FX_OBJECT_FULLBRIGHT;
        if (old & 2)
            object_flags |= FX_OBJECT_SEETHROUGH;
    }
    object_flags |= in.u32();
    float fixed_width = -1.0f, fixed_height = -1.0f;
    // Exactly version 0x3000a stores one size for the whole facing element, hence the equality
    // test. From 0x3000b on the size is stored with the frames, and -1 stays in a frame for which
    // no size is read.
    if ((object_flags & FX_OBJECT_FACING) && in.version == 0x3000a) {
        fixed_width = in.f32();
        fixed_height = in.f32();
    }
    num_shading_vertices = in.i32();
    if (!in.fits(num_shading_vertices, 20) ||
        !in.take(in.fx->shading_vertices, num_shading_vertices, &shading_vertices))
        return in.refuse();
    for (int32_t i = 0; i < num_shading_vertices; i++) {
        fx_shading_vertex& s = shading_vertices[i];
        s.smoothing = in.u32();
        s.vertex = in.i32();
        if (s.vertex < 0 || s.vertex >= num_vertices)
            return in.refuse();
        s.u = in.f32();
        s.v = in.f32();
        s.num_faces = in.i32();
        // Each shading vertex takes its own run of face pointers from the shared pool. These point
        // into the faces pool, whose entries stay in place while chunks are read.
        if (!in.fits(s.num_faces, 4) || !in.take(in.fx->face_refs, s.num_faces, &s.faces))
            return in.refuse();
        for (int32_t k = 0; k < s.num_faces; k++) {
            int32_t face = in.i32();
            if (face < 0 || face >= num_faces)
                return in.refuse();
            s.faces[k] = &faces[face];
        }
    }
    // Settles the waiting indices: entry 7 belongs to face 7 / 3 = 2, corner 7 % 3 = 1.
    for (size_t k = 0; k < shading_index.size(); k++) {
        int32_t s = shading_index[k];
        if (s < 0 || s >= num_shading_vertices)
            return in.refuse();
        faces[k / 3].shading[k % 3] = &shading_vertices[s];
    }
    // The flag byte exists from 0x30009 on; older elements have no keys and hold a transform per
    // frame unless they morph.
    bool keys = in.u8_from(0x30009, 0) != 0;
    if (!take_frames(in, this, keys))
        return false;
    bool morph = (object_flags & FX_OBJECT_MORPH) != 0;
    bool dump = (object_flags & FX_OBJECT_DUMP_UVS) != 0;
    if (in.has(0x3000d)) {
        // With the dump flag every frame has its own set of coordinates; otherwise one set, stored
        // with frame 0, serves the whole mesh.
        int64_t sets = dump ? num_frames : 1;
        // each set that is read holds face count x 6 floats of the file
        if (!in.fits(sets * num_faces, 24) || !in.take(in.fx->uv_sets, sets, &uv_sets))
            return in.refuse();
        num_uv_sets = static_cast<int32_t>(sets);
        if (sets * num_faces > 0)
            uv_data.reset(new float[static_cast<size_t>(sets * num_faces * 6)]());
        for (int64_t s = 0; s < sets; s++)
            uv_sets[s] = uv_data.get() + s * num_faces * 6;
    }
    for (int32_t i = 0; i < num_frames; i++) {
        fx_frame& f = frames[i];
        f.width = fixed_width;
        f.height = fixed_height;
        if (morph || i == 0) {
            // The frame exposes its vertices as const, but the block belongs to this mesh's
            // vertex_data and was allocated writable in take_frames, so casting the const away to
            // fill it is valid.
            read_frame_vertices(in, this, &f, const_cast<int16_t*>(f.vertices));
            if (object_flags & (FX_OBJECT_FACING | FX_OBJECT_FACING_ROD)) {
                if (in.has(0x3000b)) {
                    f.width = in.f32();
                    f.height = in.f32();
                }
            }
            if ((object_flags & FX_OBJECT_FACING_ROD) && i == 0) {
                // The axis is stored once per element, after frame 0's size. Below 0x40001 it is
                // absent and the zero vector takes its place.
                rod_axis = in.vec_from(0x40001, zero_vector);
                rod_axis.normalize_safe();
            }
        } else {
            // Later rigid frames share frame 0's vertex block, so they need its offset and scale
            // to expand the same values.
            f.offset = frames[0].offset;
            f.scale = frames[0].scale;
        }
        if (in.has(0x3000d) && (dump || i == 0) && i < num_uv_sets) {
            float* set = uv_sets[i];
            for (int32_t k = 0; k < num_faces; k++) {
                for (int c = 0; c < 3; c++) {
                    set[k * 6 + c] = in.f32();
                    set[k * 6 + 3 + c] = in.f32();
                }
            }
        }
        if (!morph && frame_has_transform(in, keys, i))
            read_transform(in, &transforms[i]);
        // One byte per frame is stepped over in files older than 0x30009; mesh frames are marked
        // visible whatever it holds.
        if (!in.has(0x30009))
            in.in.skip(1);
        f.flags |= FX_FRAME_VISIBLE;
        // Before 0x40005 opacity belongs to the element's frames instead of its materials. Each
        // value is copied into sample i of the track of every material the mesh uses, and tracks
        // too short to have that sample are left alone.
        if (!in.has(0x40005)) {
            float opacity = fx_clamp01(in.f32());
            for (int32_t k = 0; k < num_materials; k++) {
                material_track& t = in.fx->materials[materials[k]].opacity;
                if (i < t.count)
                    t.samples[i] = opacity;
            }
        }
        if (!in.ok())
            return false;
    }
    if (keys && !read_base_and_keys(in, this))
        return false;
    // Bit 0 is the save-parent flag, bit 1 the key flag, and the rate fills the 14 bits above.
    // Saved with keys at 15 fps gives 1 + 2 + 60 = 63.
    element_flags = static_cast<uint16_t>((save ? 1 : 0) | (keys ? 2 : 0) | (fps << 2));
    return in.ok();
}

// Reads a chain into the same type as a mesh and shares its timing, frame and key helpers. A chain
// has no faces or material list; it has a width and a glow bitmap. Its object flags come before
// the timing and must be known by take_frames, which chooses the vertex layout from them.
bool fx_mesh::read_chain(fx_reader& in)
{
    uint8_t save = 1;
    if (!read_head(in, this, &save))
        return false;
    kind = FX_MESH_CHAIN;
    num_vertices = in.i32();
    if (num_vertices < 0 || !in.fits(num_vertices, 6))
        return in.refuse();
    if (!in.has(0x3000a) && !in.in.skip(static_cast<size_t>(num_vertices) * 12))
        return in.refuse();
    num_faces = 0;
    chain_width = in.f32();
    char glow[FX_MEMBER_NAME_SIZE];
    if (!in.string(glow, sizeof(glow)))
        return in.refuse();
    glow_bitmap = fx_load_map(glow);
    object_flags = in.u32();
    int32_t fps = 15;
    if (!read_timing(in, this, &fps))
        return false;
    bool keys = in.u8_from(0x30009, 0) != 0;
    if (!take_frames(in, this, keys))
        return false;
    bool morph = (object_flags & FX_OBJECT_MORPH) != 0;
    for (int32_t i = 0; i < num_frames; i++) {
        fx_frame& f = frames[i];
        if (morph || i == 0) {
            read_frame_vertices(in, this, &f, const_cast<int16_t*>(f.vertices));
        } else {
            f.offset = frames[0].offset;
            f.scale = frames[0].scale;
        }
        if (!morph && frame_has_transform(in, keys, i))
            read_transform(in, &transforms[i]);
        // Unlike a mesh, a chain stores visibility per frame in each version, and a zero byte
        // leaves the flag unset.
        if (in.u8() != 0)
            f.flags |= FX_FRAME_VISIBLE;
        if (!in.ok())
            return false;
    }
    if (keys && !read_base_and_keys(in, this))
        return false;
    element_flags = static_cast<uint16_t>((save ? 1 : 0) | (keys ? 2 : 0) | (fps << 2));
    // the chain's bounds: frame 0's offset and the farthest point of frame 0 (every
    // frame of a morph chain), scaled by a rigid frame's transform
    center = num_frames > 0 ? frames[0].offset : zero_vector;
    radius = 0.0f;
    // One pass is enough for a rigid chain because its later frames repeat frame 0's vertices.
    // With no frames the loop is skipped and the radius stays 0.
    for (int32_t i = 0; i < (morph ? num_frames : (num_frames > 0 ? 1 : 0)); i++) {
        const fx_frame& f = frames[i];
        vector s(1.0f, 1.0f, 1.0f);
        // A keyed chain from 0x3000e on takes no transforms, so the pointer is tested and the
        // scale stays at one.
        if (!morph && transforms)
            s = transforms[0].scale;
        for (int32_t k = 0; k < num_vertices; k++) {
            vector p = fx_decompress_vertex(f.vertices + k * 3, f.offset, f.scale);
            if (!morph)
                p = vector(p.x * s.x, p.y * s.y, p.z * s.z);
            float d = (p - f.offset).length();
            if (d > radius)
                radius = d;
        }
    }
    return in.ok();
}

bool fx_light::read(fx_reader& in)
{
    uint8_t save = 1;
    if (!read_head(in, this, &save))
        return false;
    position = in.vec();
    attenuation_end = in.f32();
    intensity = in.f32();
    r = in.f32();
    g = in.f32();
    b = in.f32();
    uint8_t on = in.u8();
    // Bit 0 keeps the save-parent flag and bit 1 the on flag; a light that is saved and on has 3.
    // The 33 bytes per frame below are a 12-byte position, five floats and the on byte.
    element_flags = (save ? 1u : 0u) | (on ? 2u : 0u);
    num_frames = in.i32();
    if (!in.fits(num_frames, 33) || !in.take(in.fx->light_frames, num_frames, &frames))
        return in.refuse();
    for (int32_t i = 0; i < num_frames; i++) {
        fx_light_frame& f = frames[i];
        f.position = in.vec();
        f.attenuation_end = in.f32();
        f.intensity = in.f32();
        f.r = in.f32();
        f.g = in.f32();
        f.b = in.f32();
        f.flags = in.u8() ? 1u : 0u;
    }
    return in.ok();
}

// Reads an emitter: bound warps, material, settings, then one record per frame. The frame count is
// read before the material because an older file embeds the material here and its reader needs
// that count.
bool fx_particle_emitter::read(fx_reader& in)
{
    uint8_t save = 1;
    if (!read_head(in, this, &save))
        return false;
    flags = in.i32_from(0x30010, 0);
    int32_t n = in.i32();
    if (n < 0 || n > FX_MAX_BOUND_WARPS)
        return in.refuse();
    char warp_file[FX_WARP_FILE_NAME_SIZE];
    // Warps are looked up by name together with the file they belong to. fx_space_warp::read
    // reduces its file name with the same call, so both sides hold the same form.
    file_strip_path(warp_file, in.fx->name);
    for (int32_t i = 0; i < n; i++) {
        char warp_name[FX_NAME_SIZE];
        if (!in.string(warp_name, sizeof(warp_name)))
            return in.refuse();
        warps[i] = fx_space_warp_find(warp_name, warp_file);
    }
    // The warp count sits in the low bits and the save-parent flag in the top bit: two warps with
    // the flag set give 0x80000002.
    warp_word = static_cast<uint32_t>(n) | (save ? 0x80000000u : 0u);
    start_frame = in.i32();
    num_frames = in.i32();
    if (!in.fits(num_frames, 48))
        return in.refuse();
    if (in.has(0x40000)) {
        material = in.i32();
        if (material >= in.fx->num_materials)
            return in.refuse();
        if (material < 0)
            material = -1;
    } else {
        ::material* m = in.next_material_slot(&material);
        if (!m || !fx_read_particle_material(in, m, flags, num_frames))
            return in.refuse();
    }
    capacity = in.i32();
    if (capacity < 0 || capacity > FX_MAX_PARTICLES)
        return in.refuse();
    emission_start = in.i32();
    life = in.i32();
    life_variation = in.f32();
    shape = in.i32();
    // The flag word moved: from 0x30010 on it follows the head, before that it sits here after the
    // shape. It has to be known by the streak test below in either case.
    if (!in.has(0x30010))
        flags = in.i32();
    // Files older than 0x30005 store these two as integers. Values above 1 are taken as
    // percentages, so 50 becomes 0.5.
    if (in.has(0x30005)) {
        shrink_birth = in.f32();
        shrink_death = in.f32();
    } else {
        shrink_birth = static_cast<float>(in.i32());
        shrink_death = static_cast<float>(in.i32());
    }
    if (shrink_birth > 1.0f)
        shrink_birth *= 0.01f;
    if (shrink_death > 1.0f)
        shrink_death *= 0.01f;
    // With both at zero, shrink_death is set to the full 1.0; the fade pair below follows the same
    // rule.
    if (shrink_birth == 0.0f && shrink_death == 0.0f)
        shrink_death = 1.0f;
    fade_birth = in.f32_from(0x30006, 0.0f);
    fade_death = in.f32_from(0x30006, 1.0f);
    if (fade_birth == 0.0f && fade_death == 0.0f)
        fade_death = 1.0f;
    if (flags & FX_EMITTER_STREAKS)
        streak_length = in.f32();
    // Files older than 0x3000d have 56 more bytes before the frames.
    if (!in.has(0x3000d))
        in.in.skip(56);
    if (!in.take(in.fx->particle_frames, num_frames, &frames))
        return false;
    for (int32_t i = 0; i < num_frames; i++) {
        fx_particle_frame& f = frames[i];
        f.position = in.vec();
        f.rotation = in.quat();
        f.width = in.f32();
        f.height = in.f32();
        f.size = in.f32();
        f.speed = in.f32();
        // The sign of the variation is dropped, so the maximum gathered below compares magnitudes.
        f.speed_variation = std::fabs(in.f32());
        f.birth_rate = in.f32();
        if (f.speed > max_speed)
            max_speed = f.speed;
        if (f.speed_variation > max_speed_variation)
            max_speed_variation = f.speed_variation;
        if (!in.has(0x40005)) {
            float opacity = fx_clamp01(in.f32());
            // Older per-frame opacity goes into the track of the emitter's one material. An
            // emitter without a material still has the value in the file, so it is read before
            // this test.
            if (material >= 0) {
                material_track& t = in.fx->materials[material].opacity;
                if (i < t.count)
                    t.samples[i] = opacity;
            }
        }
    }
    return in.ok();
}

bool fx_dummy::read(fx_reader& in)
{
    uint8_t save = 1;
    if (!read_head(in, this, &save))
        return false;
    position = in.vec();
    rotation = in.quat();
    int32_t n = in.i32();
    // the count is kept in 15 bits
    if (n < 0 || n > 0x7FFF || !in.fits(n, 28) || !in.take(in.fx->dummy_frames, n, &frames))
        return in.refuse();
    // The top bit holds the save-parent flag above the 15-bit count: 20 frames with the flag set
    // give 0x8014.
    word = static_cast<uint16_t>(n | (save ? 0x8000 : 0));
    for (int32_t i = 0; i < n; i++) {
        frames[i].position = in.vec();
        frames[i].rotation = in.quat();
    }
    return in.ok();
}

bool fx_space_warp::read(fx_reader& in)
{
    space_warp_list_link(this);
    // Stored so that an emitter's lookup can tell warps with equal names in different files apart.
    file_strip_path(file_name, in.fx->name);
    if (!read_head(in, this, nullptr))
        return false;
    kind = in.i32();
    num_frames = in.i32();
    if (!in.fits(num_frames, 48) || !in.take(in.fx->warp_frames, num_frames, &frames))
        return in.refuse();
    for (int32_t i = 0; i < num_frames; i++) {
        fx_warp_frame& f = frames[i];
        f.position = in.vec();
        f.rotation = in.quat();
        f.strength = in.f32();
        f.decay = in.f32();
        f.noise_strength = in.f32();
        f.noise_frequency = in.f32();
        f.noise_scale = in.f32();
    }
    return in.ok();
}

bool fx_camera::read(fx_reader& in)
{
    if (!read_head(in, this, nullptr))
        return false;
    first_frame = in.i32();
    last_frame = in.i32();
    // The last frame is counted from 0x3000e on: a range of 0 to 100 gives 101 records there and
    // 100 before. The 64-bit difference cannot overflow for extreme range ends.
    int64_t n = static_cast<int64_t>(last_frame) - first_frame + (in.has(0x3000e) ? 1 : 0);
    if (!in.fits(n, 28) || !in.take(in.fx->camera_frames, n, &frames))
        return in.refuse();
    num_frames = static_cast<int32_t>(n);
    for (int32_t i = 0; i < num_frames; i++) {
        frames[i].position = in.vec();
        frames[i].rotation = in.quat();
    }
    return in.ok();
}

// Reads a named list of members and turns each member name into a pointer to the element. Names
// are filled in as element chunks are read, so a member can be found only if its chunk came before
// the set.
bool fx_selection_set::read(fx_reader& in)
{
    if (!in.string(name, sizeof(name)))
        return in.refuse();
    num_members = in.i32();
    if (!in.fits(num_members, 5) || !in.take(in.fx->selection_members, num_members, &members))
        return in.refuse();
    for (int32_t i = 0; i < num_members; i++) {
        fx_selection_member& m = members[i];
        m.kind = in.u32();
        char member[FX_MEMBER_NAME_SIZE];
        if (!in.string(member, sizeof(member)))
            return in.refuse();
        // Stays null for a name that matches nothing or a kind other than 0 and 1, and such a
        // member is not an error. Where names repeat, the first element in the array wins.
        m.element = nullptr;
        if (m.kind == 0) {
            for (int32_t k = 0; k < in.fx->num_meshes && !m.element; k++) {
                if (std::strcmp(in.fx->meshes[k].name, member) == 0)
                    m.element = &in.fx->meshes[k];
            }
        } else if (m.kind == 1) {
            for (int32_t k = 0; k < in.fx->num_emitters && !m.element; k++) {
                if (std::strcmp(in.fx->emitters[k].name, member) == 0)
                    m.element = &in.fx->emitters[k];
            }
        }
    }
    return in.ok();
}

bool fx_material_modifier::read(fx_reader& in)
{
    owner = in.fx;
    if (in.has(0x40000)) {
        material = in.i32();
        // Here -1 means no material and other negative values refuse the file, whereas an emitter
        // folds any negative index into -1.
        if (material < -1 || material >= in.fx->num_materials)
            return in.refuse();
        return in.ok();
    }
    ::material* m = in.next_material_slot(&material);
    if (!m || !fx_read_modifier_material(in, m))
        return in.refuse();
    return in.ok();
}

// Loads the whole file into memory and hands it to read_bytes, so parsing never touches the file
// object. The failure paths after a successful open close it before returning, and a failed close
// counts as a failed read. An empty file gets past this method and is turned away by the signature
// check.
bool anim_fx::read(const char* file_name, int path_id)
{
    file_object file;
    if (!file_name || file.open(file_name, FILE_MODE_READ, path_id) != 0)
        return false;
    int size = file.size();
    if (size < 0) {
        file.close();
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0 && file.read(bytes.data(), size) != size) {
        file.close();
        return false;
    }
    if (file.close() != 0)
        return false;
    return read_bytes(file_name, bytes.data(), bytes.size());
}

// Parses in three stages: header and counts, allocation of all arrays and pools, then the chunks.
// Pools are sized once up front because elements keep raw pointers into them, and growing one
// later would leave those dangling.
bool anim_fx::read_bytes(const char* file_name, const uint8_t* data, size_t size)
{
    clear();
    // A name that does not fit is refused instead of cut, since warp lookup and the stored name
    // depend on the full text.
    if (!file_name || std::strlen(file_name) >= sizeof(name))
        return false;
    std::snprintf(name, sizeof(name), "%s", file_name);
    fx_reader in;
    in.in = byte_reader(data, size);
    in.fx = this;
    uint8_t magic[4];
    if (!in.in.read(magic, 4) || std::memcmp(magic, "QSFX", 4) != 0)
        return false;
    version = in.i32();
    if (in.in.failed() || version < FX_VERSION_MIN)
        return false;
    if (version >= FX_VERSION_REFUSED_FIRST && version <= FX_VERSION_REFUSED_LAST)
        FATAL_ERROR("Incompatible .qfx version. Please re-export \"%s\".\n", file_name);
    // Has to be set before the first has() or _from call, as those decide from it which fields the
    // file contains.
    in.version = version;
    file_flags = in.i32_from(0x30008, 0);
    num_frames = in.i32();
    int64_t counts[FX_NUM_COUNTS];
    bool from_file[FX_NUM_COUNTS];
    for (int k = 0; k < FX_NUM_COUNTS; k++) {
        from_file[k] = in.has(count_rules[k].gate);
        counts[k] = from_file[k] ? in.i32() : count_rules[k].fallback;
        // Files older than 0x3000a have four more bytes just ahead of the face count. No opacity
        // count is stored at those versions, so its turn in the loop marks the spot.
        if (k == FX_COUNT_OPACITY && !in.has(0x3000a))
            in.in.skip(4);
    }
    if (in.in.failed())
        return false;
    if (!in.has(0x40000)) {
        from_file[FX_COUNT_MATERIALS] = false;
        // Older files embed materials in their users: one slot per mesh reference, one per emitter
        // and one for the single modifier. Three references and two emitters give 6.
        counts[FX_COUNT_MATERIALS] = counts[FX_COUNT_MATERIAL_REFS] + counts[FX_COUNT_EMITTERS] + 1;
    }
    // Older files size two pools by a fixed default that their elements can outgrow
    // (one texture-coordinate set per mesh object, one transform per frame): those
    // pools are sized to what the elements can take.
    if (!in.has(0x3000d) && counts[FX_COUNT_MESHES] > 1)
        counts[FX_COUNT_UV_SETS] = counts[FX_COUNT_MESHES];
    if (!in.has(0x30009) && counts[FX_COUNT_FRAMES] > counts[FX_COUNT_TRANSFORMS])
        counts[FX_COUNT_TRANSFORMS] = counts[FX_COUNT_FRAMES];
    if (!in.has(0x40003))
        counts[FX_COUNT_SELF_ILLUMINATION] = counts[FX_COUNT_MATERIALS];
    if (!in.has(0x40005)) {
        // Opacity samples are derived as one track per material with a sample per frame. With 100
        // frames and 6 materials that is 600, or 606 below 0x3000c, where the range needs one
        // sample more.
        int64_t per = static_cast<int64_t>(num_frames) + (in.has(0x3000c) ? 0 : 1);
        counts[FX_COUNT_OPACITY] = counts[FX_COUNT_MATERIALS] * (per > 0 ? per : 0);
    }
    // Counts the file stores must fit the bytes that follow; the derived ones and
    // those whose records hold no bytes of their own are held to fixed limits.
    int64_t needed = 0;
    for (int k = 0; k < FX_NUM_COUNTS; k++) {
        int64_t c = counts[k] > 0 ? counts[k] : 0;
        if (c > INT32_MAX)
            return false;
        // Summing the minimum sizes catches a header whose counts fit one by one but not together.
        // Nothing is allocated until this sum is known to fit, so a small file cannot ask for huge
        // pools.
        if (from_file[k] && count_rules[k].min_bytes > 0)
            needed += c * count_rules[k].min_bytes;
        else if (c > FX_MAX_DERIVED_SAMPLES)
            return false;
        // Frames, texture-coordinate sets and other records with no bytes of their own get this
        // limit as well, even when the header stores their count.
        if (count_rules[k].min_bytes == 0 && c > FX_MAX_FRAMELESS_RECORDS)
            return false;
    }
    if (needed > static_cast<int64_t>(in.in.remaining()))
        return false;

    // Negative counts become 0. The narrowing is exact because the loop above refused anything
    // over INT32_MAX.
    auto count = [&](int k) { return static_cast<int32_t>(counts[k] > 0 ? counts[k] : 0); };
    num_meshes = count(FX_COUNT_MESHES);
    num_lights = count(FX_COUNT_LIGHTS);
    num_dummies = count(FX_COUNT_DUMMIES);
    num_emitters = count(FX_COUNT_EMITTERS);
    num_warps = count(FX_COUNT_WARPS);
    num_cameras = count(FX_COUNT_CAMERAS);
    num_selection_sets = count(FX_COUNT_SELECTION_SETS);
    num_materials = count(FX_COUNT_MATERIALS);
    if (num_meshes)
        meshes.reset(new fx_mesh[static_cast<size_t>(num_meshes)]);
    if (num_lights)
        lights.reset(new fx_light[static_cast<size_t>(num_lights)]);
    if (num_dummies)
        dummies.reset(new fx_dummy[static_cast<size_t>(num_dummies)]);
    if (num_emitters)
        emitters.reset(new fx_particle_emitter[static_cast<size_t>(num_emitters)]);
    if (num_warps)
        warps.reset(new fx_space_warp[static_cast<size_t>(num_warps)]);
    if (num_cameras)
        cameras.reset(new fx_camera[static_cast<size_t>(num_cameras)]);
    if (num_selection_sets)
        selection_sets.reset(new fx_selection_set[static_cast<size_t>(num_selection_sets)]);
    if (num_materials)
        materials.reset(new material[static_cast<size_t>(num_materials)]);
    map_blend.allocate(count(FX_COUNT_MAP_BLEND));
    self_illumination.allocate(count(FX_COUNT_SELF_ILLUMINATION));
    opacity.allocate(count(FX_COUNT_OPACITY));
    faces.allocate(count(FX_COUNT_FACES));
    material_refs.allocate(count(FX_COUNT_MATERIAL_REFS));
    shading_vertices.allocate(count(FX_COUNT_SHADING_VERTICES));
    face_refs.allocate(count(FX_COUNT_FACE_REFS));
    frames.allocate(count(FX_COUNT_FRAMES));
    uv_sets.allocate(count(FX_COUNT_UV_SETS));
    transforms.allocate(count(FX_COUNT_TRANSFORMS));
    key_sets.allocate(count(FX_COUNT_KEY_SETS));
    position_keys.allocate(count(FX_COUNT_POSITION_KEYS));
    rotation_keys.allocate(count(FX_COUNT_ROTATION_KEYS));
    scale_keys.allocate(count(FX_COUNT_SCALE_KEYS));
    light_frames.allocate(count(FX_COUNT_LIGHT_FRAMES));
    dummy_frames.allocate(count(FX_COUNT_DUMMY_FRAMES));
    particle_frames.allocate(count(FX_COUNT_PARTICLE_FRAMES));
    warp_frames.allocate(count(FX_COUNT_WARP_FRAMES));
    camera_frames.allocate(count(FX_COUNT_CAMERA_FRAMES));
    selection_members.allocate(count(FX_COUNT_SELECTION_MEMBERS));

    int32_t next_mesh = 0, next_light = 0, next_emitter = 0, next_dummy = 0, next_warp = 0, next_camera = 0,
            next_set = 0;
    // the loop always ends: every pass consumes at least the 8 bytes of a chunk frame
    while (in.in.remaining() > 0 && in.ok()) {
        // Position of the length field, from which the length is counted, its own four bytes
        // included. For a chunk at 100 the field is at 104, and a length of 20 puts the next chunk
        // at 124.
        size_t length_at = in.in.position() + 4;
        uint32_t tag = in.u32();
        uint32_t length = in.u32();
        if (in.in.failed())
            break;
        // Stays false when there are more elements of a kind than the header announced, which
        // refuses the file instead of running past the array.
        bool ok = false;
        // Meshes and chains share one array and one counter, so the header's mesh count covers
        // both. For known tags the length is not used: the next chunk is expected where the
        // element's reader stopped, so that reader must consume its record exactly.
        if (tag == fx_tag("SFXO") || tag == fx_tag("CHNE")) {
            if (next_mesh < num_meshes) {
                fx_mesh& m = meshes[next_mesh++];
                ok = tag == fx_tag("SFXO") ? m.read(in) : m.read_chain(in);
            }
        } else if (tag == fx_tag("ALGT")) {
            ok = next_light < num_lights && lights[next_light++].read(in);
        } else if (tag == fx_tag("PART")) {
            ok = next_emitter < num_emitters && emitters[next_emitter++].read(in);
        } else if (tag == fx_tag("DMMY")) {
            ok = next_dummy < num_dummies && dummies[next_dummy++].read(in);
        } else if (tag == fx_tag("WARP")) {
            ok = next_warp < num_warps && warps[next_warp++].read(in);
        } else if (tag == fx_tag("CMRA")) {
            ok = next_camera < num_cameras && cameras[next_camera++].read(in);
        } else if (tag == fx_tag("SELS")) {
            ok = next_set < num_selection_sets && selection_sets[next_set++].read(in);
        } else if (tag == fx_tag("MATL")) {
            ok = in.next_material < num_materials && materials[in.next_material++].read(in);
        } else if (tag == fx_tag("MMOD")) {
            // one modifier per file
            if (!modifier) {
                modifier = std::make_unique<fx_material_modifier>();
                ok = modifier->read(in);
            }
        } else {
            // a length below 4 would step back into the chunk's own frame
            ok = length >= 4 && in.in.seek(length_at + length);
        }
        if (!ok || !in.ok()) {
            clear();
            return false;
        }
    }
    if (!in.ok()) {
        clear();
        return false;
    }
    // Everything starts as shown, and the sets below take that back. It runs after the chunk loop
    // because reading an element overwrites or merges its flag word.
    for (int32_t i = 0; i < num_meshes; i++)
        meshes[i].object_flags |= FX_OBJECT_SHOWN;
    for (int32_t i = 0; i < num_emitters; i++)
        emitters[i].flags |= FX_EMITTER_SHOWN;
    for (int32_t i = 0; i < num_selection_sets; i++) {
        const fx_selection_set& set = selection_sets[i];
        // Members of a set whose name starts with "$vis" are hidden, not shown: the flag is
        // cleared for them.
        if (std::strncmp(set.name, "$vis", 4) != 0)
            continue;
        for (int32_t k = 0; k < set.num_members; k++) {
            const fx_selection_member& m = set.members[k];
            if (!m.element)
                continue;
            // Resolved members have kind 0 or 1, so whatever is not a mesh here is an emitter and
            // the cast holds.
            if (m.kind == 0)
                static_cast<fx_mesh*>(m.element)->object_flags &= ~FX_OBJECT_SHOWN;
            else
                static_cast<fx_particle_emitter*>(m.element)->flags &= ~FX_EMITTER_SHOWN;
        }
    }
    flags &= ~FX_KEPT;
    // Done last because material chunks may come after the meshes that use them, and the answer
    // depends on their final maps and blend mode.
    for (int32_t i = 0; i < num_meshes; i++) {
        fx_mesh& m = meshes[i];
        for (int32_t k = 0; k < m.num_materials; k++) {
            const material& mat = materials[m.materials[k]];
            // The first additive material ends the search for this mesh; an alpha flag set by an
            // earlier material remains.
            if (mat.additive) {
                m.object_flags |= FX_OBJECT_ADDITIVE;
                break;
            }
            if (mat.maps[0].bitmap >= 0 && bm_has_alpha(mat.maps[0].bitmap))
                m.object_flags |= FX_OBJECT_ALPHA_MAP;
        }
    }
    return true;
}
