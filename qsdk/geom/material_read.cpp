// Effect materials: the MATL chunk and the inline material records of older files.
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/geom/fx_reader.h"
#include "qsdk/math/math_util.h"

#include <cstdio>
#include <cstring>

namespace {

// "$original_map" and "$original_map_rgb" keep the object's own map; the second
// also sets `rgb_flag`. Any other non-empty name is loaded.
void set_map(material* m, material_map* map, const char* name, uint32_t rgb_flag, bool original_is_special)
{
    // The name is kept even when no bitmap gets loaded, cut to the size of the slot if it is
    // longer.
    std::snprintf(map->name, sizeof(map->name), "%s", name);
    map->bitmap = -1;
    // With original_is_special false the two special names get no treatment here and go to the
    // loader like other names.
    if (original_is_special && std::strcmp(name, "$original_map") == 0)
        return;
    if (original_is_special && std::strcmp(name, "$original_map_rgb") == 0) {
        m->flags |= rgb_flag;
        return;
    }
    map->bitmap = fx_load_map(name);
}

// Colour components are stored one to an i32; the low byte is kept.
uint8_t color_byte(int32_t v)
{
    // Values outside 0..255 wrap instead of saturating: 256 becomes 0 and -1 becomes 255.
    return static_cast<uint8_t>(v & 0xFF);
}

bool read_clamped_samples(fx_reader& in, material_track* track, int64_t n)
{
    // The count comes from the file or the caller, so fits is asked first, at 4 bytes a sample; a
    // count it turns down takes nothing from the pool. The samples then land in the effect's
    // map_blend pool, so the material must not have MATERIAL_OWNS_TRACKS set.
    if (!in.fits(n, 4) || !in.take_track(in.fx->map_blend, n, track))
        return in.refuse();
    for (int32_t i = 0; i < track->count; i++)
        track->samples[i] = fx_clamp01(in.f32());
    return in.ok();
}

bool read_samples(fx_reader& in, fx_pool<float>& pool, material_track* track, int64_t n)
{
    if (!in.fits(n, 4) || !in.take_track(pool, n, track))
        return in.refuse();
    // Values are stored as read, unlike blend samples; material_sample_track clamps them when they
    // are used.
    for (int32_t i = 0; i < track->count; i++)
        track->samples[i] = in.f32();
    return in.ok();
}

// One self-illumination sample from the pool, holding `value`.
bool one_self_illumination(fx_reader& in, material* m, float value)
{
    // The sample must come from the pool and not from set_self_illumination, which would make the
    // material own, and later free, its other pool tracks too.
    if (!in.take_track(in.fx->self_illumination, 1, &m->self_illumination))
        return false;
    m->self_illumination.samples[0] = value;
    return true;
}

// The highlight and the reflection map of files from 0x30007 on.
bool read_highlight_and_reflection(fx_reader& in, material* m)
{
    // Older files leave these three at 0.0, and the reflection keeps its default empty name and
    // bitmap -1.
    m->highlight_strength = in.f32_from(0x30007, 0.0f);
    m->highlight_threshold = in.f32_from(0x30007, 0.0f);
    m->reflection_strength = in.f32_from(0x30007, 0.0f);
    if (in.has(0x30007)) {
        if (!in.string(m->reflection_name, sizeof(m->reflection_name)))
            return in.refuse();
        m->reflection_bitmap = fx_load_map(m->reflection_name);
    }
    return true;
}

} // namespace

int fx_load_map(const char* name)
{
    // A missing or empty name is no error: it yields -1, the value for "no bitmap".
    if (!name || !name[0])
        return -1;
    return bm_load(name, -1, true);
}

bool material::read(fx_reader& in)
{
    kind = in.i32();
    // Files before 0x40003 get 15 here; their two-map records carry the rate further on, where it
    // replaces this value.
    frame_rate = in.i32_from(0x40003, 15);
    // An unknown kind ends the read after these fields, leaving the maps at their defaults and the
    // tracks empty.
    if (kind < MATERIAL_KIND_ONE_MAP || kind > MATERIAL_KIND_FLAT)
        return in.ok();
    char name[MATERIAL_NAME_SIZE];
    if (kind != MATERIAL_KIND_FLAT) {
        additive = in.u8();
        if (!in.string(name, sizeof(name)))
            return in.refuse();
        set_map(this, &maps[0], name, MATERIAL_MAP1_ORIGINAL, true);
        maps[0].first_frame = in.i32();
        maps[0].rate = in.f32();
        maps[0].end_mode = in.i32();
        if (kind == MATERIAL_KIND_TWO_MAPS) {
            if (!in.string(name, sizeof(name)))
                return in.refuse();
            set_map(this, &maps[1], name, MATERIAL_MAP2_ORIGINAL, true);
            maps[1].first_frame = in.i32();
            maps[1].rate = in.f32();
            maps[1].end_mode = in.i32();
            // The count precedes the old-style frame rate, and the samples follow both, so these
            // reads must keep their order.
            int32_t blend_count = in.i32();
            if (!in.has(0x40003))
                frame_rate = in.i32();
            if (!read_clamped_samples(in, &map_blend, blend_count))
                return false;
        }
        highlight_strength = in.f32();
        highlight_threshold = in.f32();
        reflection_strength = in.f32();
        if (!in.string(reflection_name, sizeof(reflection_name)))
            return in.refuse();
        reflection_bitmap = fx_load_map(reflection_name);
    } else {
        // Flat materials of files before 0x40006 have no such byte and count as additive.
        additive = in.u8_from(0x40006, 1);
        // Each component takes a whole i32 in the file. Alpha is not stored and keeps its default
        // of 255.
        color.r = color_byte(in.i32());
        color.g = color_byte(in.i32());
        color.b = color_byte(in.i32());
    }
    // From 0x40003 on a sample count comes first; older files hold one bare sample, which the
    // default of 1 covers.
    if (!read_samples(in, in.fx->self_illumination, &self_illumination, in.i32_from(0x40003, 1)))
        return false;
    // The count is an argument of the second operand, so it is read only when the version check
    // holds. Older files consume nothing here and their opacity track stays empty.
    if (in.has(0x40005) && !read_samples(in, in.fx->opacity, &opacity, in.i32()))
        return false;
    return in.ok();
}

bool fx_read_mesh_material(fx_reader& in, material* m, int32_t fps, int32_t frames)
{
    // Neither the sample rate nor the number of blend samples is in this record: fps and frames
    // come from the caller.
    m->kind = in.i32();
    m->frame_rate = fps;
    float self_illumination = 0.0f;
    if (m->kind == MATERIAL_KIND_FLAT) {
        m->color.r = color_byte(in.i32());
        m->color.g = color_byte(in.i32());
        m->color.b = color_byte(in.i32());
        self_illumination = in.f32_from(0x30011, 0.0f);
    } else if (m->kind == MATERIAL_KIND_ONE_MAP || m->kind == MATERIAL_KIND_TWO_MAPS) {
        bool two = m->kind == MATERIAL_KIND_TWO_MAPS;
        m->additive = in.u8_from(0x30003, 0);
        char name[MATERIAL_NAME_SIZE];
        for (int k = 0; k < (two ? 2 : 1); k++) {
            if (!in.string(name, sizeof(name)))
                return in.refuse();
            // Passing false and no flag sends even the "$original_map" names to the loader in this
            // record type.
            set_map(m, &m->maps[k], name, 0, false);
            m->maps[k].first_frame = in.i32_from(0x30012, 0);
            m->maps[k].rate = in.f32_from(0x30012, 1.0f);
            m->maps[k].end_mode = in.i32_from(0x30012, 0);
        }
        if (!in.has(0x30012)) {
            // Before 0x30012 one start frame and one end mode, in that order, serve both maps.
            // They are written to both slots even for a single map, and the rate stays at the 1.0
            // set above.
            int32_t first = in.i32(), end = in.i32();
            for (material_map& map : m->maps) {
                map.first_frame = first;
                map.end_mode = end;
            }
        }
        if (!read_highlight_and_reflection(in, m))
            return false;
        // The blend samples lie between the reflection name and the self-illumination, without a
        // count of their own.
        if (two && !read_clamped_samples(in, &m->map_blend, frames))
            return false;
        self_illumination = in.f32_from(0x30011, 0.0f);
    } else {
        // Other kinds return before any track is taken from the pools.
        return in.ok();
    }
    if (!one_self_illumination(in, m, self_illumination))
        return false;
    // This takes `frames` opacity slots from the pool but reads no sample from the input.
    if (!in.take_track(in.fx->opacity, frames, &m->opacity))
        return false;
    return in.ok();
}

bool fx_read_particle_material(fx_reader& in, material* m, int32_t emitter_flags, int32_t frames)
{
    m->frame_rate = 15;
    float self_illumination = 0.0f;
    // Streak emitters store no kind: their record starts directly with the three colour
    // components.
    if (emitter_flags & FX_EMITTER_STREAKS) {
        m->kind = MATERIAL_KIND_FLAT;
        m->color.r = color_byte(in.i32());
        m->color.g = color_byte(in.i32());
        m->color.b = color_byte(in.i32());
        self_illumination = in.f32_from(0x30011, 0.0f);
    } else {
        m->kind = in.i32();
        m->additive = in.u8_from(0x30003, 0);
        // The byte is read before it is overridden, so the reader's position does not depend on
        // this flag.
        if (emitter_flags & FX_EMITTER_FULL_BRIGHT)
            m->additive = 1;
        bool two = m->kind == MATERIAL_KIND_TWO_MAPS;
        char name[MATERIAL_NAME_SIZE];
        for (int k = 0; k < (two ? 2 : 1); k++) {
            if (!in.string(name, sizeof(name)))
                return in.refuse();
            set_map(m, &m->maps[k], name, 0, false);
            // A particle map stores only its rate; first_frame and end_mode keep their defaults, 0
            // and looping.
            m->maps[k].rate = in.f32_from(0x30012, 1.0f);
        }
        if (two && !read_clamped_samples(in, &m->map_blend, frames))
            return false;
        self_illumination = in.f32_from(0x30011, 0.0f);
    }
    if (!one_self_illumination(in, m, self_illumination))
        return false;
    if (!in.take_track(in.fx->opacity, frames, &m->opacity))
        return false;
    return in.ok();
}

bool fx_read_modifier_material(fx_reader& in, material* m)
{
    m->frame_rate = in.i32_from(0x30009, 15);
    // The count stands near the start of the record, but its samples come later, at a place that
    // depends on the version, so it has to be held until then.
    int32_t blend_count = in.i32();
    m->kind = in.i32();
    m->additive = in.u8_from(0x30012, 0);
    char name[MATERIAL_NAME_SIZE];
    if (!in.string(name, sizeof(name)))
        return in.refuse();
    set_map(m, &m->maps[0], name, 0, false);
    if (std::strcmp(name, "$original_map") == 0)
        m->maps[0].bitmap = -1;
    m->maps[0].first_frame = in.i32_from(0x30012, 0);
    m->maps[0].rate = in.f32_from(0x30012, 1.0f);
    m->maps[0].end_mode = in.i32_from(0x30012, 0);
    bool two = m->kind == MATERIAL_KIND_TWO_MAPS;
    if (two) {
        if (!in.string(name, sizeof(name)))
            return in.refuse();
        // For this name the second slot keeps the text and -1 without calling the loader.
        if (std::strcmp(name, "$original_map") == 0) {
            std::snprintf(m->maps[1].name, sizeof(m->maps[1].name), "%s", name);
            m->maps[1].bitmap = -1;
        } else {
            set_map(m, &m->maps[1], name, 0, false);
        }
        // From 0x30012 on the second map has its own timing and the blend samples follow directly.
        // Older files have one start and end mode for both maps, and their blend samples come
        // after the self-illumination step below.
        if (in.has(0x30012)) {
            m->maps[1].first_frame = in.i32();
            m->maps[1].rate = in.f32();
            m->maps[1].end_mode = in.i32();
            if (!read_clamped_samples(in, &m->map_blend, blend_count))
                return false;
        } else {
            int32_t first = in.i32(), end = in.i32();
            for (material_map& map : m->maps) {
                map.first_frame = first;
                map.end_mode = end;
                map.rate = 1.0f;
            }
        }
    }
    if (!read_highlight_and_reflection(in, m))
        return false;
    // This record gains the value at 0x30012, while the mesh and particle records have it from
    // 0x30011.
    float self_illumination = in.f32_from(0x30012, 0.0f);
    // The older position of the blend samples. The version test is the opposite of the one above,
    // so a two-map record reads them exactly once.
    if (two && !in.has(0x30012) && !read_clamped_samples(in, &m->map_blend, blend_count))
        return false;
    // Nothing fills the modifier's opacity: its track stays empty.
    if (!one_self_illumination(in, m, self_illumination))
        return false;
    return in.ok();
}
