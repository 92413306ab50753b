// Render-state words: packing, the named words as literal values, comparisons.
#include "qsdk/gr/gr_mode.h"

#include <gtest/gtest.h>

namespace {

// Pins down the 32-bit render-state word by checking its packing, the literal value of the named
// modes and the rules for comparing words. Six fields of five bits each go into one word, and
// literal expected values stand beside the accessors, so a packing error matched by the same error
// in unpacking still fails. The tests over named modes share one table of pointers, literal words
// and names. The closing part reads a named word during static initialisation and compares the
// copy once the tests run.
TEST(gr_mode, packs_the_six_fields_lowest_first)
{
    // Fields are listed in constructor order, each shifted five bits further than the one before.
    // For the first row, 1 + (2 << 5) + (3 << 10) + (3 << 15) + (5 << 20) + (0 << 25) = 0x518C41.
    struct case_ {
        int fields[6];
        uint32_t word;
    } cases[] = {
        { { 1, 2, 3, 3, 5, 0 }, 0x518C41u },
        { { 1, 1, 3, 2, 1, 0 }, 0x110C21u },
        { { 0, 0, 0, 0, 0, 0 }, 0u },
        { { 31, 31, 31, 31, 31, 31 }, 0x3FFFFFFFu },  // bits 30 and 31 stay clear
        { { 11, 0, 0, 0, 0, 3 }, 0x600000Bu },
    };
    for (const case_& c : cases) {
        const int* f = c.fields;
        gr_mode m(f[0], f[1], f[2], f[3], f[4], f[5]);
        EXPECT_EQ(m.word(), c.word);
        EXPECT_EQ(m.texture_source(), f[0]);
        EXPECT_EQ(m.color_source(), f[1]);
        EXPECT_EQ(m.alpha_source(), f[2]);
        EXPECT_EQ(m.alpha_blend(), f[3]);
        EXPECT_EQ(m.zbuffer_type(), f[4]);
        EXPECT_EQ(m.fog_type(), f[5]);
        // Rebuilding from the raw word must give an equal mode, so a word can be stored and
        // restored without its separate fields.
        EXPECT_EQ(gr_mode::from_word(c.word), m);
    }
}

// Holds the mode by address, so its word is read when a test runs and not when the table is built.
// The name is needed in failure messages because several modes share one word.
struct named_word {
    const gr_mode* mode;
    uint32_t word;
    const char* name;
};

// The words are written out as literals and not rebuilt from fields, so a change to a mode's
// fields or to the packing shows up here. A new named mode is covered only once it has a row.
const named_word NAMED[] = {
        { &gr_mode_text, 0x18C43, "gr_mode_text" },
        { &gr_mode_point_alpha, 0x18C43, "gr_mode_point_alpha" },
        { &gr_mode_tiled_fade, 0x18021, "gr_mode_tiled_fade" },
        { &gr_mode_tiled_alpha_nofog, 0x6018C41, "gr_mode_tiled_alpha_nofog" },
        { &gr_mode_tiled_fade_glow, 0x10021, "gr_mode_tiled_fade_glow" },
        { &gr_mode_clamped_alpha_nofog, 0x6018C42, "gr_mode_clamped_alpha_nofog" },
        { &gr_mode_clamped_fade_glow, 0x6010042, "gr_mode_clamped_fade_glow" },
        { &gr_mode_flat, 0x0, "gr_mode_flat" },
        { &gr_mode_flat_alpha, 0x18000, "gr_mode_flat_alpha" },
        { &gr_mode_highlight, 0x18000, "gr_mode_highlight" },
        { &gr_mode_clamped_alpha_ztest, 0x118C42, "gr_mode_clamped_alpha_ztest" },
        { &gr_mode_flat_alpha_zbuffered, 0x418000, "gr_mode_flat_alpha_zbuffered" },
        { &gr_mode_line, 0x418000, "gr_mode_line" },
        { &gr_mode_tiled_texture_alpha, 0x18821, "gr_mode_tiled_texture_alpha" },
        { &gr_mode_tiled_alpha, 0x18C41, "gr_mode_tiled_alpha" },
        { &gr_mode_billboard, 0x118C42, "gr_mode_billboard" },
        { &gr_mode_glow, 0x6110C42, "gr_mode_glow" },
        { &gr_mode_tiled_glow, 0x6110C41, "gr_mode_tiled_glow" },
        { &gr_mode_tiled_glow_2d, 0x10C41, "gr_mode_tiled_glow_2d" },
        { &gr_mode_tiled_fade_zbuffered, 0x418041, "gr_mode_tiled_fade_zbuffered" },
        { &gr_mode_mesh_fade, 0x418041, "gr_mode_mesh_fade" },
        { &gr_mode_tiled_bright, 0x418C81, "gr_mode_tiled_bright" },
        { &gr_mode_tiled_alpha_zbuffered, 0x418C41, "gr_mode_tiled_alpha_zbuffered" },
        { &gr_mode_mesh_alpha_ztest, 0x118C41, "gr_mode_mesh_alpha_ztest" },
        { &gr_mode_tiled_alpha_ztest, 0x118C41, "gr_mode_tiled_alpha_ztest" },
        { &gr_mode_clamped_solid, 0x2400042, "gr_mode_clamped_solid" },
        { &gr_mode_clamped_glow_ztest, 0x2110C42, "gr_mode_clamped_glow_ztest" },
        { &gr_mode_lightmap_multiply, 0x4428821, "gr_mode_lightmap_multiply" },
        { &gr_mode_flat_glow, 0x110000, "gr_mode_flat_glow" },
        { &gr_mode_dual, 0x418C44, "gr_mode_dual" },
        { &gr_mode_dual2x, 0x418C45, "gr_mode_dual2x" },
        { &gr_mode_dual_glow, 0x110C44, "gr_mode_dual_glow" },
        { &gr_mode_dual_glow_zbuffered, 0x410C44, "gr_mode_dual_glow_zbuffered" },
        { &gr_mode_tiled_texture_alpha_zbuffered, 0x418821, "gr_mode_tiled_texture_alpha_zbuffered" },
        { &gr_mode_detail_glow, 0x6110C4B, "gr_mode_detail_glow" },
        { &gr_mode_level_dual, 0x400024, "gr_mode_level_dual" },
        { &gr_mode_level_dual_alphatest, 0x518824, "gr_mode_level_dual_alphatest" },
        { &gr_mode_level_tiled_alpha, 0x118821, "gr_mode_level_tiled_alpha" },
        { &gr_mode_level_detail, 0x640082A, "gr_mode_level_detail" },
        { &gr_mode_level_detail_alpha, 0x611882A, "gr_mode_level_detail_alpha" },
        { &gr_mode_level_modulate_pass, 0x6238822, "gr_mode_level_modulate_pass" },
        { &gr_mode_level_flat_pass, 0x6218000, "gr_mode_level_flat_pass" },
        { &gr_mode_level_dual_clamped, 0x118C26, "gr_mode_level_dual_clamped" },
        { &gr_mode_level_clamped_alpha, 0x118822, "gr_mode_level_clamped_alpha" },
        { &gr_mode_level_dual_wrap_u, 0x118C28, "gr_mode_level_dual_wrap_u" },
        { &gr_mode_level_dual_wrap_v, 0x118C29, "gr_mode_level_dual_wrap_v" },
        { &gr_mode_clamped_add, 0x6108C42, "gr_mode_clamped_add" },
};

TEST(gr_mode, every_named_word_has_its_value)
{
    for (const named_word& n : NAMED)
        EXPECT_EQ(n.mode->word(), n.word) << n.name;
}

TEST(gr_mode, no_mode_equals_no_built_word)
{
    // A default-constructed mode has all 32 bits set. Fields of 0 to 31 reach at most 0x3FFFFFFF,
    // so no mode packed from them can collide with it, and a word of 0 (gr_mode_flat) remains a
    // real mode.
    gr_mode none;
    EXPECT_EQ(none.word(), 0xFFFFFFFFu);
    EXPECT_TRUE(none.is_none());
    // from_word has to keep the top two bits: masking to the 30 field bits would give 0x3FFFFFFF,
    // which is no longer the empty mode.
    EXPECT_EQ(none, gr_mode::from_word(0xFFFFFFFFu));
    for (const named_word& n : NAMED) {
        EXPECT_FALSE(*n.mode == none) << n.name;
        EXPECT_FALSE(n.mode->is_none()) << n.name;
    }
    // words compare by all 32 bits: equal values from different names are equal
    EXPECT_EQ(gr_mode_line, gr_mode_flat_alpha_zbuffered);
    // 0x418000 and 0x18000 differ only in the depth field, 4 against 0.
    EXPECT_FALSE(gr_mode_line == gr_mode_flat_alpha);
}

TEST(gr_mode, multitexture_from_texture_set_up_four_on)
{
    // Runs up to 11, the highest texture source in the table above. The other fields stay nonzero,
    // so an answer taken from the whole word instead of the low five bits would fail for 0 to 3.
    for (int t = 0; t <= 11; t++)
        EXPECT_EQ(gr_mode(t, 2, 3, 3, 4, 0).is_multitexture(), t >= 4) << t;
}

TEST(gr_mode, set_texture_source_changes_only_its_field)
{
    gr_mode m = gr_mode_glow;
    // The old source is 2, so the field must be cleared before the new value goes in: OR alone
    // would leave 2 | 9 = 11. The expected word is 0x6110C49.
    m.set_texture_source(9);
    EXPECT_EQ(m.word(), (gr_mode_glow.word() & ~31u) | 9u);
    EXPECT_EQ(m.texture_source(), 9);
    EXPECT_EQ(m.color_source(), gr_mode_glow.color_source());
    EXPECT_EQ(m.alpha_source(), gr_mode_glow.alpha_source());
    EXPECT_EQ(m.alpha_blend(), gr_mode_glow.alpha_blend());
    EXPECT_EQ(m.zbuffer_type(), gr_mode_glow.zbuffer_type());
    EXPECT_EQ(m.fog_type(), gr_mode_glow.fog_type());
}

// The words are constants: they hold their values even for code that runs before
// main, such as another module's static initialiser.
constexpr gr_mode early(1, 2, 3, 3, 5, 0);
// Checked by the compiler, so the build breaks if the constructor or word() stops being usable in
// a constant expression.
static_assert(early.word() == 0x518C41u);
// Initialised at namespace scope, hence before any test body. If the mode were filled in by a
// dynamic initialiser in another translation unit, the order between the two would be unspecified
// and this could capture 0.
const uint32_t seen_before_main = gr_mode_detail_glow.word();

TEST(gr_mode, named_words_are_ready_before_main)
{
    EXPECT_EQ(seen_before_main, 0x6110C4Bu);
}

} // namespace
