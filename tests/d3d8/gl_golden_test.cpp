// Golden images from an independent rasteriser: each scene drawn on our device and on
// Mesa's llvmpipe (EGL without a window) with the same states, texture and vertices;
// at most 3 levels apart on 99.9 % of the pixels.
#include "tests/d3d8/gl_peer.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

float as_float(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

void vertex(gl_peer::scene* s, float x, float y, float z, float rhw, uint32_t diffuse, uint8_t fog, float u, float v)
{
    const float values[10] = { x, y, z, rhw, as_float(diffuse), as_float(static_cast<uint32_t>(fog) << 24), u, v, u, v };
    s->vertices.insert(s->vertices.end(), values, values + 10);
}

// A receding textured quad, and two overlapping triangles at other depths.
gl_peer::scene base_scene(int texture_format)
{
    gl_peer::scene s;
    s.clear_color = 0xFF203040u;
    vertex(&s, 3.2f, 5.7f, 0.8f, 1.0f, 0xFFFF8040u, 255, 0.0f, 0.0f);
    vertex(&s, 60.4f, 9.1f, 0.5f, 0.4f, 0xC040FF80u, 200, 2.0f, 0.0f);
    vertex(&s, 57.9f, 61.3f, 0.3f, 0.25f, 0x80FFFFFFu, 30, 2.0f, 2.0f);
    vertex(&s, 1.6f, 52.2f, 0.6f, 0.8f, 0xFF8080FFu, 120, 0.0f, 2.0f);
    vertex(&s, 20.3f, 2.2f, 0.7f, 1.0f, 0xA0FFFF00u, 255, 0.1f, 0.2f);
    vertex(&s, 44.8f, 38.6f, 0.7f, 1.0f, 0xA000FFFFu, 255, 0.9f, 0.4f);
    vertex(&s, 9.4f, 47.5f, 0.2f, 1.0f, 0xA0FF00FFu, 255, 0.3f, 0.95f);
    s.indices = { 0, 1, 2, 0, 2, 3, 4, 5, 6 };
    if (texture_format) {
        s.texture_format = texture_format;
        s.texture_w = 16;
        s.texture_h = 16;
        for (int y = 0; y < 16; y++) {
            for (int x = 0; x < 16; x++) {
                uint32_t r = static_cast<uint32_t>(x * 2), g = static_cast<uint32_t>(y * 4), b = ((x ^ y) & 4) ? 31u : 4u;
                uint16_t t;
                if (texture_format == 23)
                    t = static_cast<uint16_t>(r << 11 | g << 5 | b);
                else if (texture_format == 25)
                    t = static_cast<uint16_t>(((x + y) % 5 ? 0x8000 : 0) | r << 10 | (g >> 1) << 5 | b);
                else
                    t = static_cast<uint16_t>((x & 15) << 12 | (r >> 1) << 8 | (g >> 2) << 4 | (b >> 1));
                s.texels.push_back(t);
            }
        }
    }
    return s;
}

TEST(D3d8Golden, MatchesLlvmpipe)
{
    std::string reason;
    if (!gl_peer::open(&reason))
        TARN_ORACLE_MISSING("no Mesa OpenGL here: " << reason);
    ASSERT_NE(gl_peer::renderer().find("llvmpipe"), std::string::npos) << gl_peer::renderer();
    struct case_ {
        const char* name;
        void (*set)(gl_peer::scene* s);
        int texture;
    } cases[] = {
        { "gouraud", [](gl_peer::scene*) {}, 0 },
        { "565 point wrap", [](gl_peer::scene*) {}, 23 },
        { "565 linear clamp", [](gl_peer::scene* s) { s->linear = true; s->clamp = true; }, 23 },
        { "4444 linear alpha blend",
          [](gl_peer::scene* s) {
              s->linear = true;
              s->src_blend = 5;
              s->dst_blend = 6;
          },
          26 },
        { "1555 alpha test", [](gl_peer::scene* s) { s->alpha_test = true; s->alpha_ref = 128; }, 25 },
        { "additive add", [](gl_peer::scene* s) { s->colour_op = 'a'; s->src_blend = 2; s->dst_blend = 2; }, 23 },
        { "modulate twice", [](gl_peer::scene* s) { s->colour_op = '2'; }, 26 },
        { "texture only", [](gl_peer::scene* s) { s->colour_op = 't'; s->alpha_op = 't'; }, 26 },
        { "multiply with the screen", [](gl_peer::scene* s) { s->src_blend = 9; s->dst_blend = 1; }, 23 },
        { "depth greater-or-equal",
          [](gl_peer::scene* s) {
              s->depth_test = true;
              s->depth_write = true;
              s->depth_func = 7;
          },
          23 },
        { "depth test only", [](gl_peer::scene* s) { s->depth_test = true; s->depth_func = 5; }, 0 },
        { "fog", [](gl_peer::scene* s) { s->fog = true; s->fog_color = 0xFF10E020u; }, 23 },
        { "16-bit back buffer", [](gl_peer::scene* s) { s->back_buffer_16 = true; s->src_blend = 5; s->dst_blend = 6; }, 26 },
    };
    // Every depth and alpha compare function and every blend factor on each side.
    struct generated {
        std::string name;
        gl_peer::scene s;
    };
    std::vector<generated> more;
    static const char* const compare[] = { "never", "less", "equal", "less-or-equal", "greater", "not equal",
                                           "greater-or-equal", "always" };
    for (int f = 1; f <= 8; f++) {
        gl_peer::scene d = base_scene(23);
        d.depth_test = d.depth_write = true;
        d.depth_func = f;
        more.push_back({ std::string("depth ") + compare[f - 1], d });
        gl_peer::scene a = base_scene(25);
        a.alpha_test = true;
        a.alpha_ref = 128;
        a.alpha_func = f;
        more.push_back({ std::string("alpha ") + compare[f - 1], a });
    }
    for (int f = 1; f <= 10; f++) {
        gl_peer::scene src = base_scene(26);
        src.src_blend = f;
        src.dst_blend = 6;
        more.push_back({ "source factor " + std::to_string(f), src });
        gl_peer::scene dst = base_scene(26);
        dst.src_blend = 5;
        dst.dst_blend = f;
        more.push_back({ "destination factor " + std::to_string(f), dst });
    }
    std::vector<generated> all;
    for (const case_& c : cases) {
        gl_peer::scene s = base_scene(c.texture);
        c.set(&s);
        all.push_back({ c.name, s });
    }
    all.insert(all.end(), more.begin(), more.end());
    for (const generated& g : all) {
        SCOPED_TRACE(g.name);
        const gl_peer::scene& s = g.s;
        std::vector<uint32_t> ours = gl_peer::draw_device(s);
        std::vector<uint32_t> peer = gl_peer::draw(s);
        ASSERT_EQ(ours.size(), peer.size());
        // Levels are those of the back buffer: 8 bits a channel, or 5, 6 and 5.
        int off = 0, worst = 0;
        for (size_t i = 0; i < ours.size(); i++) {
            int d = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                int drop = !s.back_buffer_16 ? 0 : shift == 8 ? 2 : 3;
                d = std::max(d, std::abs(static_cast<int>(((ours[i] >> shift) & 255) >> drop) -
                                         static_cast<int>(((peer[i] >> shift) & 255) >> drop)));
            }
            worst = std::max(worst, d);
            if (d > 3)
                off++;
        }
        EXPECT_LE(off * 1000, static_cast<int>(ours.size())) << off << " pixels more than 3 levels off (worst " << worst
                                                             << ")";
    }
}

} // namespace
