// Render-state words: one 32-bit value says how a drawing call wants to be drawn
// (texture set-up, colour and alpha sources, blending, depth buffer, fog). Words
// are plain values, compared with one integer comparison and stored in converted
// render chunks; every named word below is built before main runs.
#pragma once

#include <cstdint>

// Six 5-bit fields, lowest first: texture_source (bits 0-4), color_source (5-9),
// alpha_source (10-14), alpha_blend (15-19), zbuffer_type (20-24), fog_type (25-29);
// bits 30 and 31 are 0 in every built word. All ones means no mode and never equals
// a built word.
class gr_mode {
public:
    static constexpr uint32_t NONE = 0xFFFFFFFFu;

    // The no-mode word.
    constexpr gr_mode() = default;
    // Packs the six fields; the arguments are not masked: each caller passes 0 to 31.
    constexpr gr_mode(int texture, int color, int alpha, int blend, int zbuffer, int fog)
        : word_(static_cast<uint32_t>(texture) | static_cast<uint32_t>(color) << 5 |
                static_cast<uint32_t>(alpha) << 10 | static_cast<uint32_t>(blend) << 15 |
                static_cast<uint32_t>(zbuffer) << 20 | static_cast<uint32_t>(fog) << 25)
    {
    }
    // A word as stored in a file or a batch record.
    static constexpr gr_mode from_word(uint32_t word)
    {
        gr_mode m;
        m.word_ = word;
        return m;
    }

    constexpr bool operator==(const gr_mode& o) const { return word_ == o.word_; }
    constexpr uint32_t word() const { return word_; }
    constexpr bool is_none() const { return word_ == NONE; }

    constexpr int texture_source() const { return static_cast<int>(word_ & 31u); }
    constexpr int color_source() const { return static_cast<int>((word_ >> 5) & 31u); }
    constexpr int alpha_source() const { return static_cast<int>((word_ >> 10) & 31u); }
    constexpr int alpha_blend() const { return static_cast<int>((word_ >> 15) & 31u); }
    constexpr int zbuffer_type() const { return static_cast<int>((word_ >> 20) & 31u); }
    constexpr int fog_type() const { return static_cast<int>((word_ >> 25) & 31u); }
    // Texture set-ups 4 and above use two texture stages.
    constexpr bool is_multitexture() const { return texture_source() >= 4; }
    // Replaces bits 0-4 with the value (not masked: 0 to 31).
    constexpr void set_texture_source(int value) { word_ = (word_ & ~31u) | static_cast<uint32_t>(value); }

private:
    uint32_t word_ = NONE;
};
static_assert(sizeof(gr_mode) == 4);

// Named words of the graphics front end.
extern const gr_mode gr_mode_text;
extern const gr_mode gr_mode_point_alpha;
extern const gr_mode gr_mode_tiled_fade;
extern const gr_mode gr_mode_tiled_alpha_nofog;
extern const gr_mode gr_mode_tiled_fade_glow;
extern const gr_mode gr_mode_clamped_alpha_nofog;
extern const gr_mode gr_mode_clamped_fade_glow;
extern const gr_mode gr_mode_flat;
extern const gr_mode gr_mode_flat_alpha;
extern const gr_mode gr_mode_highlight;
extern const gr_mode gr_mode_clamped_alpha_ztest;
extern const gr_mode gr_mode_flat_alpha_zbuffered;
extern const gr_mode gr_mode_line;
extern const gr_mode gr_mode_tiled_texture_alpha;
extern const gr_mode gr_mode_tiled_alpha;
extern const gr_mode gr_mode_billboard;
extern const gr_mode gr_mode_glow;
extern const gr_mode gr_mode_tiled_glow;
extern const gr_mode gr_mode_tiled_glow_2d;
extern const gr_mode gr_mode_tiled_fade_zbuffered;
extern const gr_mode gr_mode_mesh_fade;
extern const gr_mode gr_mode_tiled_bright;
extern const gr_mode gr_mode_tiled_alpha_zbuffered;
extern const gr_mode gr_mode_mesh_alpha_ztest;
extern const gr_mode gr_mode_tiled_alpha_ztest;
extern const gr_mode gr_mode_clamped_solid;
extern const gr_mode gr_mode_clamped_glow_ztest;
extern const gr_mode gr_mode_lightmap_multiply;
extern const gr_mode gr_mode_flat_glow;
extern const gr_mode gr_mode_dual;
extern const gr_mode gr_mode_dual2x;
extern const gr_mode gr_mode_dual_glow;
extern const gr_mode gr_mode_dual_glow_zbuffered;
extern const gr_mode gr_mode_tiled_texture_alpha_zbuffered;
extern const gr_mode gr_mode_detail_glow;

// Named words of the level renderers.
extern const gr_mode gr_mode_level_dual;
extern const gr_mode gr_mode_level_dual_alphatest;
extern const gr_mode gr_mode_level_tiled_alpha;
extern const gr_mode gr_mode_level_detail;
extern const gr_mode gr_mode_level_detail_alpha;
extern const gr_mode gr_mode_level_modulate_pass;
extern const gr_mode gr_mode_level_flat_pass;
extern const gr_mode gr_mode_level_dual_clamped;
extern const gr_mode gr_mode_level_clamped_alpha;
extern const gr_mode gr_mode_level_dual_wrap_u;
extern const gr_mode gr_mode_level_dual_wrap_v;

// The face drawing's additive word.
extern const gr_mode gr_mode_clamped_add;
