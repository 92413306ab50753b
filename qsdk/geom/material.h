// Materials: how a surface is drawn. One or two animated texture maps with a blend
// track between them, or a flat colour; sampled self-illumination and opacity
// tracks; highlight and reflection values; an additive byte. Meshes, characters and
// effects share the record; the renderer asks it for the bitmap frame to show and
// for the track values at a time (in effect frames, 15 per second).
#pragma once

#include "qsdk/parse/color.h"

#include <cstdint>

struct fx_reader;

constexpr int MATERIAL_NAME_SIZE = 33;  // 32 characters and the terminating zero
constexpr float MATERIAL_FRAMES_PER_SECOND = 15.0f;

// Kinds.
constexpr int32_t MATERIAL_KIND_UNSET = -1;
constexpr int32_t MATERIAL_KIND_ONE_MAP = 0;
constexpr int32_t MATERIAL_KIND_TWO_MAPS = 1;
constexpr int32_t MATERIAL_KIND_FLAT = 2;

// Flags.
constexpr uint32_t MATERIAL_OWNS_TRACKS = 1;   // the three track arrays are freed with it
constexpr uint32_t MATERIAL_MAP1_ORIGINAL = 2; // map 1 keeps the object's own map, colour only
constexpr uint32_t MATERIAL_MAP2_ORIGINAL = 4;
constexpr uint32_t MATERIAL_ALPHA = 8;         // mesh loader: additive, or a texture with alpha
constexpr uint32_t MATERIAL_TWO_SIDED = 16;    // mesh loader: faces seen from both sides

// End modes of a map's animation.
constexpr int32_t MATERIAL_END_LOOP = 0;
constexpr int32_t MATERIAL_END_HOLD = 1;
constexpr int32_t MATERIAL_END_LOOP2 = 2;

// One texture slot. For an animated bitmap the handle of frame n is handle + n + 1.
struct material_map {
    int32_t bitmap = -1;
    char name[MATERIAL_NAME_SIZE] = {};
    int32_t first_frame = 0;  // the effect frame at which the animation starts
    float rate = 1.0f;        // playback speed factor
    int32_t end_mode = MATERIAL_END_LOOP;  // other values than 0 to 2 hold the last frame

    // The bitmap to show at effect frame t: -1 without a bitmap, the handle itself for
    // a still bitmap, else handle + frame + 1.
    int frame_at_time(float t) const;
    // The bitmap at a fraction (0.0 to 1.0) of the animation.
    int frame_at_fraction(float f) const;
};

// A sampled track: `count` samples at the material's frame rate. Owned by the
// material when it has MATERIAL_OWNS_TRACKS, else by whoever filled it (an effect's
// pools).
struct material_track {
    int32_t count = 0;
    float* samples = nullptr;
};

struct material {
    int32_t kind = MATERIAL_KIND_UNSET;
    uint32_t flags = 0;
    uint8_t additive = 0;  // drawn additively and after the other surfaces
    ::color color{ 255, 255, 255, 255 };
    material_map maps[2];
    int32_t frame_rate = 15;  // track samples per second
    material_track map_blend;  // weight of map 2 against map 1, 0.0 to 1.0
    float highlight_strength = 0.0f;
    float highlight_threshold = 0.0f;
    float reflection_strength = 0.0f;
    char reflection_name[MATERIAL_NAME_SIZE] = {};
    int32_t reflection_bitmap = -1;
    material_track self_illumination;
    material_track opacity;

    material() = default;
    ~material();
    material(const material&) = delete;
    material& operator=(const material&) = delete;

    // Makes the material own a one-sample self-illumination track (the mesh loader's
    // form of a constant value).
    void set_self_illumination(float value);
    // Reads a MATL chunk of an effect file, taking its samples from the effect's
    // pools; false when the samples are not there or the bytes end.
    bool read(fx_reader& in);

    // Track values at effect frame t (t >= 0), clamped to 0.0 .. 1.0; the last sample
    // holds after the end. An empty track answers 0.0. map_blend_at is 0.0 for every
    // kind but two maps.
    float map_blend_at(float t) const;
    float self_illumination_at(float t) const;
    float track3_at(float t) const;
};

// The value of a track at effect frame t at `frame_rate` samples per second.
float material_sample_track(const material_track& track, int32_t frame_rate, float t);
