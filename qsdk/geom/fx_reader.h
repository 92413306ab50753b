// The effect reader's cursor: the file's bytes, its version, the effect whose pools
// the element readers take their records from, and the version-gated field reads.
// Private to the effect modules.
#pragma once

#include "qsdk/geom/anim_fx.h"
#include "qsdk/os/byte_stream.h"

#include <cstring>

struct fx_reader {
    byte_reader in;
    int32_t version = 0;
    anim_fx* fx = nullptr;
    bool bad = false;
    int32_t next_material = 0;  // the shared material index

    bool has(int32_t v) const { return version >= v; }
    bool ok() const { return !bad && !in.failed(); }
    // Marks the file refused; returns false for the caller to pass on.
    bool refuse()
    {
        bad = true;
        return false;
    }

    int32_t i32() { return in.i32(); }
    uint32_t u32() { return in.u32(); }
    float f32() { return in.f32(); }
    uint8_t u8() { return in.u8(); }
    int32_t i32_from(int32_t v, int32_t def) { return has(v) ? in.i32() : def; }
    float f32_from(int32_t v, float def) { return has(v) ? in.f32() : def; }
    uint8_t u8_from(int32_t v, uint8_t def) { return has(v) ? in.u8() : def; }
    vector vec()
    {
        float x = in.f32(), y = in.f32(), z = in.f32();
        return { x, y, z };
    }
    vector vec_from(int32_t v, const vector& def) { return has(v) ? vec() : def; }
    quaternion quat()
    {
        float x = in.f32(), y = in.f32(), z = in.f32(), w = in.f32();
        return { x, y, z, w };
    }
    quaternion quat_from(int32_t v, const quaternion& def) { return has(v) ? quat() : def; }
    // A zero-terminated text: keeps at most size - 1 characters and consumes the
    // rest up to the zero. A text without its zero fails the reader.
    bool string(char* out, size_t size)
    {
        size_t kept = 0;
        for (;;) {
            const uint8_t* c = in.span(1);
            if (!c) {
                out[kept] = 0;
                return false;
            }
            if (*c == 0)
                break;
            if (kept + 1 < size)
                out[kept++] = static_cast<char>(*c);
        }
        out[kept] = 0;
        return true;
    }
    // True when n records of `size` bytes can still be in the file (64-bit product).
    bool fits(int64_t n, int64_t size) const
    {
        return n >= 0 && (size == 0 || n <= static_cast<int64_t>(in.remaining()) / size);
    }
    // Takes n records of a pool, refusing the file when they are not there.
    template <typename T>
    bool take(fx_pool<T>& pool, int64_t n, T** out)
    {
        if (!pool.take(n, out))
            return refuse();
        return true;
    }
    bool take_track(fx_pool<float>& pool, int64_t n, material_track* track)
    {
        float* samples = nullptr;
        if (!take(pool, n, &samples))
            return false;
        track->count = static_cast<int32_t>(n);
        track->samples = samples;
        return true;
    }
    // The next free material slot for an inline material of an old file.
    material* next_material_slot(int32_t* index)
    {
        if (next_material < 0 || next_material >= fx->num_materials) {
            refuse();
            return nullptr;
        }
        *index = next_material;
        return &fx->materials[next_material++];
    }
};

// Copies at most size - 1 characters of the text and the terminating zero.
inline void fx_copy_name(char* out, size_t size, const char* text)
{
    size_t n = strnlen(text, size - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
}

// A 0.0 .. 1.0 clamp (NaN becomes 0.0).
inline float fx_clamp01(float v)
{
    if (!(v >= 0.0f))
        return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

// Loads a named map the way effect materials do: empty names load nothing.
int fx_load_map(const char* name);

// Inline materials of files before 0x40000 (mesh lists, emitters, the modifier).
bool fx_read_mesh_material(fx_reader& in, material* m, int32_t fps, int32_t frames);
bool fx_read_particle_material(fx_reader& in, material* m, int32_t emitter_flags, int32_t frames);
bool fx_read_modifier_material(fx_reader& in, material* m);

// Links a warp at the end of the global list (before the head).
void space_warp_list_link(fx_space_warp* warp);
// The prop point transform of an attach target through the installed hook; false
// (outputs untouched) without one.
bool fx_get_prop_transform(qmesh* target, int index, vector* position, matrix* orientation);
