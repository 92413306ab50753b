// The named render-state words. Each is a constant built at compile time, so it
// holds its value before any other static initialiser can look at it.
#include "qsdk/gr/gr_mode.h"

// Defines the shared drawing-state constants, each packing texture, colour, alpha, blend, depth
// and fog numbers, in that order, into one word. The header's extern declarations give these const
// objects external linkage, so it must be included here. Constants with the same six numbers
// compare equal, so a word cannot tell which name was used. This one packs to 3 + (2 << 5) + (3 <<
// 10) + (3 << 15) = 0x18C43, the same as the next.
constinit const gr_mode gr_mode_text(3, 2, 3, 3, 0, 0);
constinit const gr_mode gr_mode_point_alpha(3, 2, 3, 3, 0, 0);
constinit const gr_mode gr_mode_tiled_fade(1, 1, 0, 3, 0, 0);
constinit const gr_mode gr_mode_tiled_alpha_nofog(1, 2, 3, 3, 0, 3);
constinit const gr_mode gr_mode_tiled_fade_glow(1, 1, 0, 2, 0, 0);
constinit const gr_mode gr_mode_clamped_alpha_nofog(2, 2, 3, 3, 0, 3);
constinit const gr_mode gr_mode_clamped_fade_glow(2, 2, 0, 2, 0, 3);
// All fields zero gives word 0, a real mode distinct from the all-ones no-mode word.
constinit const gr_mode gr_mode_flat(0, 0, 0, 0, 0, 0);
constinit const gr_mode gr_mode_flat_alpha(0, 0, 0, 3, 0, 0);
constinit const gr_mode gr_mode_highlight(0, 0, 0, 3, 0, 0);
constinit const gr_mode gr_mode_clamped_alpha_ztest(2, 2, 3, 3, 1, 0);
constinit const gr_mode gr_mode_flat_alpha_zbuffered(0, 0, 0, 3, 4, 0);
constinit const gr_mode gr_mode_line(0, 0, 0, 3, 4, 0);
constinit const gr_mode gr_mode_tiled_texture_alpha(1, 1, 2, 3, 0, 0);
constinit const gr_mode gr_mode_tiled_alpha(1, 2, 3, 3, 0, 0);
constinit const gr_mode gr_mode_billboard(2, 2, 3, 3, 1, 0);
constinit const gr_mode gr_mode_glow(2, 2, 3, 2, 1, 3);
constinit const gr_mode gr_mode_tiled_glow(1, 2, 3, 2, 1, 3);
constinit const gr_mode gr_mode_tiled_glow_2d(1, 2, 3, 2, 0, 0);
constinit const gr_mode gr_mode_tiled_fade_zbuffered(1, 2, 0, 3, 4, 0);
constinit const gr_mode gr_mode_mesh_fade(1, 2, 0, 3, 4, 0);
// Differs from gr_mode_tiled_alpha_zbuffered only in its colour source, 4 instead of 2.
constinit const gr_mode gr_mode_tiled_bright(1, 4, 3, 3, 4, 0);
constinit const gr_mode gr_mode_tiled_alpha_zbuffered(1, 2, 3, 3, 4, 0);
constinit const gr_mode gr_mode_mesh_alpha_ztest(1, 2, 3, 3, 1, 0);
constinit const gr_mode gr_mode_tiled_alpha_ztest(1, 2, 3, 3, 1, 0);
constinit const gr_mode gr_mode_clamped_solid(2, 2, 0, 0, 4, 1);
constinit const gr_mode gr_mode_clamped_glow_ztest(2, 2, 3, 2, 1, 1);
constinit const gr_mode gr_mode_lightmap_multiply(1, 1, 2, 5, 4, 2);
constinit const gr_mode gr_mode_flat_glow(0, 0, 0, 2, 1, 0);
// Texture source 4 is the lowest for which is_multitexture answers true.
constinit const gr_mode gr_mode_dual(4, 2, 3, 3, 4, 0);
constinit const gr_mode gr_mode_dual2x(5, 2, 3, 3, 4, 0);
constinit const gr_mode gr_mode_dual_glow(4, 2, 3, 2, 1, 0);
constinit const gr_mode gr_mode_dual_glow_zbuffered(4, 2, 3, 2, 4, 0);
constinit const gr_mode gr_mode_tiled_texture_alpha_zbuffered(1, 1, 2, 3, 4, 0);
constinit const gr_mode gr_mode_detail_glow(11, 2, 3, 2, 1, 3);

constinit const gr_mode gr_mode_level_dual(4, 1, 0, 0, 4, 0);
constinit const gr_mode gr_mode_level_dual_alphatest(4, 1, 2, 3, 5, 0);
constinit const gr_mode gr_mode_level_tiled_alpha(1, 1, 2, 3, 1, 0);
constinit const gr_mode gr_mode_level_detail(10, 1, 2, 0, 4, 3);
constinit const gr_mode gr_mode_level_detail_alpha(10, 1, 2, 3, 1, 3);
// Texture source 2 keeps this a single-texture word, unlike the two detail words above, which use
// 10.
constinit const gr_mode gr_mode_level_modulate_pass(2, 1, 2, 7, 2, 3);
constinit const gr_mode gr_mode_level_flat_pass(0, 0, 0, 3, 2, 3);
constinit const gr_mode gr_mode_level_dual_clamped(6, 1, 3, 3, 1, 0);
constinit const gr_mode gr_mode_level_clamped_alpha(2, 1, 2, 3, 1, 0);
// This word, the next and gr_mode_level_dual_clamped differ only in texture source: 8, 9 and 6,
// giving 0x118C28, 0x118C29 and 0x118C26.
constinit const gr_mode gr_mode_level_dual_wrap_u(8, 1, 3, 3, 1, 0);
constinit const gr_mode gr_mode_level_dual_wrap_v(9, 1, 3, 3, 1, 0);

// The only word here with alpha blend 1.
constinit const gr_mode gr_mode_clamped_add(2, 2, 3, 1, 1, 3);
