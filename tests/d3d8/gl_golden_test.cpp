// Golden images from an independent rasteriser: each scene drawn on our device and on
// Mesa's llvmpipe (EGL without a window) with the same states, texture and vertices;
// at most 3 levels apart on 99.9 % of the pixels.
#include "platform/d3d8/d3d8.h"
#include "tests/d3d8/gl_peer.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// Carries the bits of a packed colour through a float array. A numeric conversion would change
// them: 0x3F800000 has to become 1.0f here, not 1065353216.0f.
float as_float(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Appends the ten floats in the order of D3D8_VERTEX_FVF: position and rhw, diffuse, specular, two
// coordinate pairs. The fog factor sits in the top byte of specular, so 200 becomes 0xC8000000.
// Both coordinate sets get the same u and v.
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
    // The corners differ in rhw (1.0, 0.4, 0.25, 0.8), which makes the texture mapping
    // perspective. Coordinates run to 2.0, past the edge of the texture, so wrap and clamp give
    // different pictures, and the differing alpha and fog values give blending and fog something
    // to vary with.
    vertex(&s, 3.2f, 5.7f, 0.8f, 1.0f, 0xFFFF8040u, 255, 0.0f, 0.0f);
    vertex(&s, 60.4f, 9.1f, 0.5f, 0.4f, 0xC040FF80u, 200, 2.0f, 0.0f);
    vertex(&s, 57.9f, 61.3f, 0.3f, 0.25f, 0x80FFFFFFu, 30, 2.0f, 2.0f);
    vertex(&s, 1.6f, 52.2f, 0.6f, 0.8f, 0xFF8080FFu, 120, 0.0f, 2.0f);
    vertex(&s, 20.3f, 2.2f, 0.7f, 1.0f, 0xA0FFFF00u, 255, 0.1f, 0.2f);
    vertex(&s, 44.8f, 38.6f, 0.7f, 1.0f, 0xA000FFFFu, 255, 0.9f, 0.4f);
    vertex(&s, 9.4f, 47.5f, 0.2f, 1.0f, 0xA0FF00FFu, 255, 0.3f, 0.95f);
    // Triangles 0 1 2 and 0 2 3 share the quad's diagonal; 4 5 6 lies over them, its z running
    // from 0.7 down to 0.2, so it passes through the quad's depths.
    s.indices = { 0, 1, 2, 0, 2, 3, 4, 5, 6 };
    // Format 0 leaves the texture fields at their defaults, and draw_device then takes its
    // untextured branch.
    if (texture_format) {
        s.texture_format = texture_format;
        s.texture_w = 16;
        s.texture_h = 16;
        for (int y = 0; y < 16; y++) {
            for (int x = 0; x < 16; x++) {
                // Red reaches 30 and green 60, within 5 and 6 bits. Blue is a check of 4 by 4
                // texels: x = 5, y = 2 gives 7 & 4, so 31; x = 5, y = 6 gives 3 & 4, so 4.
                uint32_t r = static_cast<uint32_t>(x * 2), g = static_cast<uint32_t>(y * 4), b = ((x ^ y) & 4) ? 31u : 4u;
                uint16_t t;
                // Narrower channels drop low bits to fit. The texel x = 3, y = 2 has r = 6, g = 8,
                // b = 4: it packs to 0x3104 as 565, to 0x1884 as 1555 (x + y is divisible by 5, so
                // its alpha bit is clear) and to 0x3322 as 4444, where alpha is x.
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

// Thirteen hand-written cases and 36 generated ones go into one list. Each scene is then drawn on
// both sides and checked twice: the replay of the captured calls against the peer, and our pixels
// against the peer.
TEST(D3d8Golden, MatchesLlvmpipe)
{
    std::string reason;
    if (!gl_peer::open(&reason))
        TARN_ORACLE_MISSING("no Mesa OpenGL here: " << reason);
    // The tolerances below are meant for llvmpipe; with another renderer the test stops here
    // rather than compare against different rounding.
    ASSERT_NE(gl_peer::renderer().find("llvmpipe"), std::string::npos) << gl_peer::renderer();
    struct case_ {
        const char* name;
        // A lambda without captures converts to this plain function pointer. It changes a scene
        // that base_scene has already built, so the texture format is a separate field: the texels
        // depend on it.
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
              // From a depth buffer cleared to 0.0 this keeps the larger z: the last triangle wins
              // where it has 0.7 against the quad's 0.5 and loses where it has 0.2.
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
    // The state values start at 1 and the names at 0, so f = 3 is "equal".
    for (int f = 1; f <= 8; f++) {
        gl_peer::scene d = base_scene(23);
        // Writing depth as well makes the triangles test against each other, not just against the
        // cleared 0.0. Since z stays above 0 in this scene, "never", "less", "equal" and
        // "less-or-equal" should leave the clear colour on both sides.
        d.depth_test = d.depth_write = true;
        d.depth_func = f;
        more.push_back({ std::string("depth ") + compare[f - 1], d });
        // The 1555 texture has one alpha bit, clear on about one texel in five, so its own alpha
        // lies well to either side of the reference.
        gl_peer::scene a = base_scene(25);
        a.alpha_test = true;
        a.alpha_ref = 128;
        a.alpha_func = f;
        more.push_back({ std::string("alpha ") + compare[f - 1], a });
    }
    // One factor runs through its values while the other stays fixed, so a failure names the side
    // at fault. Starting at 1 matters, as draw_device takes a src_blend of 0 for no blending. The
    // 4444 texture has 16 alpha steps for factors that read alpha.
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
        // The base scene comes first because the setter overrides its fields.
        gl_peer::scene s = base_scene(c.texture);
        c.set(&s);
        all.push_back({ c.name, s });
    }
    all.insert(all.end(), more.begin(), more.end());
    // Capture is switched on before the first draw, since the loop replays what draw_device has
    // just sent.
    d3d8_get_settings().capture = true;
    for (const generated& g : all) {
        SCOPED_TRACE(g.name);
        const gl_peer::scene& s = g.s;
        // Emptied for each scene, so that the replay below sees one frame and not those drawn
        // before it.
        d3d8_clear_capture();
        std::vector<uint32_t> ours = gl_peer::draw_device(s);
        std::vector<uint32_t> peer = gl_peer::draw(s);
        // The level loop indexes both pictures with one counter, so a difference in size has to
        // end the test. The replay may differ on one pixel in 200: of 4096 pixels, 20.
        ASSERT_EQ(ours.size(), peer.size());
        // The captured frame replayed call by call gives the peer's own picture (but for
        // ties moved by the replay's top-edge step): it reads the states as the scene
        // meant them.
        EXPECT_LE(gl_peer::pixels_apart(gl_peer::replay(d3d8_captured()), peer, 1) * 200, peer.size());
        // Levels are those of the back buffer: 8 bits a channel, or 5, 6 and 5.
        int off = 0, worst = 0;
        // A pixel counts once, by its worst channel. Shifts 0, 8 and 16 are blue, green and red;
        // the top byte is not compared.
        for (size_t i = 0; i < ours.size(); i++) {
            int d = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                // For a 16-bit back buffer this undoes the widening to 8 bits. Green 130 against
                // 134 becomes 32 against 33, one level apart, where 8-bit channels would count
                // four.
                int drop = !s.back_buffer_16 ? 0 : shift == 8 ? 2 : 3;
                d = std::max(d, std::abs(static_cast<int>(((ours[i] >> shift) & 255) >> drop) -
                                         static_cast<int>(((peer[i] >> shift) & 255) >> drop)));
            }
            worst = std::max(worst, d);
            if (d > 3)
                off++;
        }
        // One pixel in a thousand may be off: of 4096 pixels, 4 pass and 5 fail.
        EXPECT_LE(off * 1000, static_cast<int>(ours.size())) << off << " pixels more than 3 levels off (worst " << worst
                                                             << ")";
    }
    // Settings and capture are shared by the whole process, so they are put back for the tests
    // that follow.
    d3d8_reset_settings();
    d3d8_clear_capture();
}

} // namespace

namespace {

// A frame of several draws on our device through the capture: a cleared viewport,
// culling both ways, two texture stages (a mip-mapped base texture modulated by a
// second texture on the second coordinate set, each operation in turn), an additive
// pass, alpha test with fog, and lines. The replay on llvmpipe gives the same picture.
struct device_frame {
    IDirect3D8* d3d = nullptr;
    IDirect3DDevice8* dev = nullptr;
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    // Holds the reference to each texture that texture() makes. Callers borrow the returned
    // pointer, which is good for as long as the frame lives.
    std::vector<IDirect3DTexture8*> textures;
    int w = 96, h = 80;

    // Makes one vertex buffer and one index buffer that draw() refills each time, and binds them
    // once for the whole frame. They hold 4096 vertices and 8192 indices, which is the limit for a
    // single draw() call.
    device_frame()
    {
        d3d = Direct3DCreate8(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = static_cast<uint32_t>(w);
        pp.BackBufferHeight = static_cast<uint32_t>(h);
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.EnableAutoDepthStencil = 1;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev);
        dev->CreateVertexBuffer(4096 * D3D8_VERTEX_SIZE, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3D8_VERTEX_FVF,
                                D3DPOOL_DEFAULT, &vb);
        dev->CreateIndexBuffer(8192 * 2, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib);
        dev->SetStreamSource(0, vb, D3D8_VERTEX_SIZE);
        dev->SetIndices(ib, 0);
        dev->SetVertexShader(D3D8_VERTEX_FVF);
    }
    // Unbinds before releasing, as the device holds references to bound objects. Both texture
    // stages are cleared because the test binds both.
    ~device_frame()
    {
        dev->SetStreamSource(0, nullptr, 0);
        dev->SetIndices(nullptr, 0);
        dev->SetTexture(0, nullptr);
        dev->SetTexture(1, nullptr);
        for (IDirect3DTexture8* t : textures)
            t->Release();
        vb->Release();
        ib->Release();
        dev->Release();
        d3d->Release();
    }
    // A texture in A1R5G5B5 or R5G6B5 of `levels` levels (0: the whole chain): a
    // pattern at the top, each level below the average of four texels of the one above.
    IDirect3DTexture8* texture(D3DFORMAT format, uint32_t size, uint32_t levels, uint32_t seed)
    {
        IDirect3DTexture8* t = nullptr;
        // With 0 levels a size of 32 gives six: 32, 16, 8, 4, 2 and 1. The loop below asks the
        // texture for the count, so it serves both cases. The size should be a power of two, since
        // each level halves it exactly.
        dev->CreateTexture(size, size, levels, 0, format, D3DPOOL_MANAGED, &t);
        std::vector<float> rgba(static_cast<size_t>(size) * size * 4);
        for (uint32_t y = 0; y < size; y++)
            for (uint32_t x = 0; x < size; x++) {
                // The product wraps modulo 2^32 and its top byte serves as scattered red; x = y =
                // 0 with seed 1 gives 0x9E. Green and blue are ramps along x and y, and alpha is a
                // check of 4 by 4 texels.
                const uint32_t h = (x * 7 + y * 13 + seed) * 2654435761u;
                float* p = &rgba[(static_cast<size_t>(y) * size + x) * 4];
                p[0] = static_cast<float>(h >> 24 & 255) / 255.0f;
                p[1] = static_cast<float>((x * 255) / size) / 255.0f;
                p[2] = static_cast<float>((y * 255) / size) / 255.0f;
                p[3] = ((x / 4 + y / 4) & 1) ? 1.0f : 0.0f;
            }
        uint32_t n = size;
        for (uint32_t l = 0; l < t->GetLevelCount(); l++) {
            D3DLOCKED_RECT lr;
            t->LockRect(l, &lr, nullptr, 0);
            for (uint32_t y = 0; y < n; y++)
                for (uint32_t x = 0; x < n; x++) {
                    const float* p = &rgba[(static_cast<size_t>(y) * n + x) * 4];
                    // Rounds to the nearest step: 0.5 in 5 bits is 15.5 + 0.5, so 16. The input
                    // has to stay within 0 to 1, or it would spill into the neighbouring channel;
                    // averages of such values do. In one bit 0.5 becomes 1, so a 32-texel A1R5G5B5
                    // texture is opaque from its 4 by 4 level down, where each texel averages two
                    // clear and two opaque ones.
                    auto q = [](float c, int bits) { return static_cast<uint32_t>(c * ((1 << bits) - 1) + 0.5f); };
                    const uint16_t v = format == D3DFMT_R5G6B5
                                           ? static_cast<uint16_t>(q(p[0], 5) << 11 | q(p[1], 6) << 5 | q(p[2], 5))
                                           : static_cast<uint16_t>(q(p[3], 1) << 15 | q(p[0], 5) << 10 | q(p[1], 5) << 5 |
                                                                   q(p[2], 5));
                    std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * static_cast<uint32_t>(lr.Pitch) + 2 * x, &v, 2);
                }
            t->UnlockRect(l);
            // The next level down.
            const uint32_t m = n / 2;
            // Averages are taken from the floats, not from the packed texels, so rounding does not
            // build up down the chain. After the 1 by 1 level m is 0 and this is empty, but the
            // loop has then reached its last level.
            std::vector<float> next(static_cast<size_t>(m) * m * 4);
            for (uint32_t y = 0; y < m; y++)
                for (uint32_t x = 0; x < m; x++)
                    for (int c = 0; c < 4; c++)
                        next[(static_cast<size_t>(y) * m + x) * 4 + c] =
                            0.25f * (rgba[((2 * y) * n + 2 * x) * 4 + c] + rgba[((2 * y) * n + 2 * x + 1) * 4 + c] +
                                     rgba[((2 * y + 1) * n + 2 * x) * 4 + c] + rgba[((2 * y + 1) * n + 2 * x + 1) * 4 + c]);
            rgba.swap(next);
            n = m;
        }
        textures.push_back(t);
        return t;
    }
    // A quad of two triangles from (x0, y0) to (x1, y1), seen at a slant.
    void quad(float x0, float y0, float x1, float y1, float z, uint32_t diffuse, uint8_t fog, bool flip = false,
              float repeat = 3.0f)
    {
        // Each corner at a depth of its own: no row or column shares one texture
        // coordinate, so a texel boundary met within rounding touches single pixels.
        const float corners[4][6] = { { x0, y0, 1.0f, 0, 0, 0 }, { x1, y0, 0.3f, repeat, 0, 1 },
                                      { x1, y1, 0.45f, repeat, repeat, 1 }, { x0, y1, 0.8f, 0, repeat, 0 } };
        std::vector<float> v;
        for (const auto& c : corners) {
            uint32_t spec = static_cast<uint32_t>(fog) << 24;
            float d, sp;
            std::memcpy(&d, &diffuse, 4);
            std::memcpy(&sp, &spec, 4);
            // The same ten-float order as vertex(). The second pair is unlike the first: its u
            // runs from 0.1 to 0.8, its v from 0 to half of repeat, so with repeat 6 it reaches
            // 3.0, well past the edge that clamping holds.
            const float one[10] = { c[0], c[1], z, c[2], d, sp, c[3], c[4], c[5] * 0.7f + 0.1f, c[4] * 0.5f };
            v.insert(v.end(), one, one + 10);
        }
        // Swapping the last two corners of each triangle reverses the winding. Unflipped, the
        // corners run clockwise on screen, as y points down; flip picks the second row.
        const uint16_t order[2][6] = { { 0, 1, 2, 0, 2, 3 }, { 0, 2, 1, 0, 3, 2 } };
        draw(v, std::vector<uint16_t>(order[flip], order[flip] + 6), D3DPT_TRIANGLELIST);
    }
    // Replaces the contents of both buffers and draws them at once, so nothing from an earlier
    // call remains. v holds whole vertices of ten floats. The primitive count assumes a list: six
    // indices are two triangles, or three lines with D3DPT_LINELIST.
    void draw(const std::vector<float>& v, const std::vector<uint16_t>& idx, D3DPRIMITIVETYPE type)
    {
        uint8_t* p;
        vb->Lock(0, 0, &p, D3DLOCK_DISCARD);
        std::memcpy(p, v.data(), v.size() * 4);
        vb->Unlock();
        ib->Lock(0, 0, &p, D3DLOCK_DISCARD);
        std::memcpy(p, idx.data(), idx.size() * 2);
        ib->Unlock();
        dev->DrawIndexedPrimitive(type, 0, static_cast<uint32_t>(v.size() / 10), 0,
                                  static_cast<uint32_t>(idx.size() / (type == D3DPT_LINELIST ? 2 : 3)));
    }
    // Reads the surface's memory directly, four bytes to a pixel, which holds because the
    // constructor asks for X8R8G8B8. The unused byte is dropped, so the clear colour 0xFF203040
    // reads back as 0x203040.
    std::vector<uint32_t> pixels()
    {
        IDirect3DSurface8* bb = d3d8_back_buffer();
        std::vector<uint32_t> out(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const uint8_t* p = bb->pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(bb->pitch) + 4 * x;
                out[static_cast<size_t>(y) * w + x] = static_cast<uint32_t>(p[2] << 16 | p[1] << 8 | p[0]);
            }
        return out;
    }
};

TEST(D3d8Golden, CapturedFrameReplaysOnLlvmpipe)
{
    std::string reason;
    if (!gl_peer::open(&reason))
        TARN_ORACLE_MISSING("no Mesa OpenGL here: " << reason);
    const uint32_t ops[] = { D3DTOP_MODULATE, D3DTOP_MODULATE2X, D3DTOP_ADD, D3DTOP_ADDSIGNED, D3DTOP_SELECTARG1,
                             D3DTOP_SELECTARG2 };
    // Each operation gets a device and a frame of its own, so no state carries over from the one
    // before.
    for (uint32_t op : ops) {
        SCOPED_TRACE("second stage operation " + std::to_string(op));
        d3d8_reset_settings();
        d3d8_get_settings().capture = true;
        device_frame f;
        // Comes after the device is set up and before the textures are made, so the capture starts
        // with this frame's own work.
        d3d8_clear_capture();
        IDirect3DTexture8* base = f.texture(D3DFMT_A1R5G5B5, 32, 0, 1);
        IDirect3DTexture8* light = f.texture(D3DFMT_R5G6B5, 8, 1, 2);
        IDirect3DDevice8* dev = f.dev;
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040u, 1.0f, 0);
        // Set after the full clear, so the border outside x 4 to 87 and y 6 to 75 keeps the first
        // clear colour.
        D3DVIEWPORT8 vp{ 4, 6, 84, 70, 0.0f, 1.0f };
        dev->SetViewport(&vp);
        // The rectangle is left, top, right, bottom, and Clear cuts it to the viewport: columns 4
        // to 87 of rows 30 to 39 change colour. Without the depth flag, depth stays at 1.0 and the
        // 0.0 passed below is unused.
        const D3DRECT band{ 0, 30, 96, 40 };
        dev->Clear(1, &band, D3DCLEAR_TARGET, 0xFF806040u, 0.0f, 0);
        dev->BeginScene();
        // Culling: each mode drops one of two quads of opposite winding.
        dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        // No texture is bound yet, so the stage passes the diffuse colour on.
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        // Drops counter-clockwise triangles: the red quad shows and the flipped green one does
        // not.
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        f.quad(2, 2, 20, 20, 0.5f, 0xFFFF0000u, 255);
        f.quad(22, 2, 40, 20, 0.5f, 0xFF00FF00u, 255, true);
        // The other way round: the blue quad goes and the flipped yellow one shows.
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        f.quad(42, 2, 60, 20, 0.5f, 0xFF0000FFu, 255);
        f.quad(62, 2, 80, 20, 0.5f, 0xFFFFFF00u, 255, true);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        // Two stages: trilinear base on the first coordinates, the second texture on
        // the second coordinates.
        dev->SetTexture(0, base);
        dev->SetTexture(1, light);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);
        // The operation under test. D3DTA_CURRENT is the result of stage 0, so D3DTOP_SELECTARG1
        // shows the second texture alone and D3DTOP_SELECTARG2 the first stage alone.
        dev->SetTextureStageState(1, D3DTSS_COLOROP, op);
        dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
        dev->SetTextureStageState(1, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        dev->SetTextureStageState(1, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        dev->SetTextureStageState(1, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
        dev->SetTextureStageState(1, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
        // Six repeats of 32 texels are 192 texels over about 89 pixels, so the base texture is
        // shrunk and its lower mip levels come into play.
        f.quad(3.3f, 22.6f, 92.1f, 58.4f, 0.6f, 0xFFE0C0A0u, 255, false, 6.0f);
        // The quads from here on use the base texture alone; the second one stays bound without
        // effect.
        dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        // An additive pass over it, nearer; then alpha test with fog in front.
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
        // The pass lies at 0.55, in front of the 0.6 already stored, and leaves that depth as it
        // is. Modulated by the texture, it adds at most 0x40, 0x20 and 0x10 to red, green and
        // blue.
        dev->SetRenderState(D3DRS_ZWRITEENABLE, 0);
        f.quad(10.5f, 30.2f, 70.7f, 50.9f, 0.55f, 0xFF402010u, 255);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        dev->SetRenderState(D3DRS_ZWRITEENABLE, 1);
        // Alpha test on point samples: a filtered edge would meet the reference at
        // arbitrary pixels.
        dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
        dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
        dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
        dev->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
        // With point sampling and an opaque diffuse colour, alpha is 0 or 255, far from 128 on
        // either side, so small differences in rounding cannot flip the test.
        dev->SetRenderState(D3DRS_ALPHAREF, 128);
        dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
        dev->SetRenderState(D3DRS_FOGENABLE, 1);
        dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF30C060u);
        // A fog factor of 90 out of 255 leaves about 35 % of the quad's own colour and takes the
        // rest from the fog colour.
        f.quad(50.2f, 40.1f, 90.6f, 75.3f, 0.2f, 0xFFFFFFFFu, 90);
        dev->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
        dev->SetRenderState(D3DRS_FOGENABLE, 0);
        dev->EndScene();
        // Both pictures are taken after EndScene and while the frame still lives, as its
        // destructor releases the device.
        const std::vector<uint32_t> ours = f.pixels();
        const std::vector<uint32_t> peer = gl_peer::replay(d3d8_captured());
        // The culled quads: two of the four show, on both sides.
        EXPECT_EQ(ours[static_cast<size_t>(11) * f.w + 11] == 0x203040u, peer[static_cast<size_t>(11) * f.w + 11] == 0x203040u);
        // Pixel (31, 11) lies in the flipped green quad, as (11, 11) above lies in the red one.
        // The check is that both sides agree on whether the background shows there; the second
        // pair of quads is left to the count over the whole picture.
        EXPECT_EQ(ours[static_cast<size_t>(11) * f.w + 31] == 0x203040u, peer[static_cast<size_t>(11) * f.w + 31] == 0x203040u);
        const size_t apart = gl_peer::pixels_apart(ours, peer, 4);
        // One pixel in 200 may differ: of 96 by 80, 7680 pixels, at most 38.
        EXPECT_LE(apart * 200, ours.size()) << apart << " pixels apart";
    }
    d3d8_reset_settings();
    d3d8_clear_capture();
}

} // namespace
