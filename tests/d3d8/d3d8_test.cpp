// The stand-in graphics device on its own: exact pixels where the answer is known
// (fill rule, point-sampled texels, blending, fog, depth), the same bits from its
// four-pixel and one-pixel paths, the contract checks and the lost-device sequence.
#include "platform/d3d8/d3d8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// One pre-transformed vertex as the device takes it: screen position, depth, 1/w, two colours and
// two pairs of texture coordinates. The fields add up to 4 * 4 + 2 * 4 + 4 * 4 = 40 bytes, and the
// fixture uses that 40 as a plain number for its stride and offsets.
struct vtx {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
    float u0, v0, u1, v1;
};
// draw() copies whole arrays of vtx into the vertex buffer as raw bytes, so padding or an added
// field would shift each vertex after the first.
static_assert(sizeof(vtx) == D3D8_VERTEX_SIZE);

// One device with the renderer's two buffers, in a scene.
struct device_fixture {
    // The fixture owns one reference to each of these four objects and gives them back in its
    // destructor. Textures belong to the test that makes them.
    IDirect3D8* d3d = nullptr;
    IDirect3DDevice8* dev = nullptr;
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    // Where the next draw() appends, counted in vertices and indices, not bytes. Zero in
    // next_vertex also marks the first draw, which discards the old contents of both buffers.
    uint32_t next_vertex = 0, next_index = 0;

    explicit device_fixture(int w = 16, int h = 16, D3DFORMAT format = D3DFMT_X8R8G8B8)
    {
        // The error count is shared by the whole process, so each fixture starts it from zero. A
        // test that makes several devices has to look at the count before it makes the next one.
        d3d8_clear_contract_errors();
        d3d = Direct3DCreate8(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = static_cast<uint32_t>(w);
        pp.BackBufferHeight = static_cast<uint32_t>(h);
        pp.BackBufferFormat = format;
        pp.SwapEffect = D3DSWAPEFFECT_FLIP;
        pp.EnableAutoDepthStencil = 1;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        // The checks here are EXPECT because googletest's ASSERT macros return from the function,
        // which a constructor does not allow.
        EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev),
                  D3D_OK);
        uint32_t usage = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC;
        // Room for 6000 vertices, and below for 20000 bytes, that is 10000 16-bit indices. draw()
        // keeps appending and does not wrap round, so the draws of one fixture together have to
        // fit.
        EXPECT_EQ(dev->CreateVertexBuffer(6000 * 40, usage, D3D8_VERTEX_FVF, D3DPOOL_DEFAULT, &vb), D3D_OK);
        EXPECT_EQ(dev->CreateIndexBuffer(20000, usage, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib), D3D_OK);
        dev->SetStreamSource(0, vb, 40);
        dev->SetIndices(ib, 0);
        dev->SetVertexShader(D3D8_VERTEX_FVF);
        // The renderer's usual set-up: untextured vertex colour, no culling, depth
        // reversed (cleared to 0, greater-or-equal).
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        // With greater-or-equal, a first quad at 0.5 passes over the cleared 0, and a later one at
        // the same 0.5 passes too and replaces it.
        dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATEREQUAL);
        // Stage 0 hands on the vertex colour and alpha as they are, so a test without a texture
        // can predict its pixels from the diffuse value alone. The texture tests replace these
        // operations.
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        // Opaque black is the background that many tests compare with as 0xFF000000.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 0.0f, 0);
        dev->BeginScene();
    }
    // Expects a device that is in a scene or still lost. Tests that end the scene themselves
    // therefore begin it again before the fixture goes.
    ~device_fixture()
    {
        // A device that is lost or waiting for a reset skips EndScene; the objects below are
        // released either way.
        if (dev->TestCooperativeLevel() == D3D_OK)
            dev->EndScene();
        // Bindings are dropped before the releases, so that the device no longer refers to the
        // buffers and textures when their owners let go. The device goes after its buffers, and
        // the interface that created it goes last.
        dev->SetStreamSource(0, nullptr, 0);
        dev->SetIndices(nullptr, 0);
        dev->SetTexture(0, nullptr);
        dev->SetTexture(1, nullptr);
        vb->Release();
        ib->Release();
        dev->Release();
        d3d->Release();
    }

    // Appends vertices and indices (discarding at the start) and draws them.
    HRESULT draw(D3DPRIMITIVETYPE type, const std::vector<vtx>& v, const std::vector<uint16_t>& idx)
    {
        uint8_t* vp = nullptr;
        uint8_t* ip = nullptr;
        // Later draws promise not to touch what earlier ones used, which holds because both
        // offsets only grow. The one flag serves both buffers, since they start and advance
        // together.
        uint32_t flags = next_vertex == 0 ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE;
        // Lock takes its offset and size in bytes: the second quad of a test starts at 4 * 40 =
        // 160.
        EXPECT_EQ(vb->Lock(next_vertex * 40, static_cast<uint32_t>(v.size() * 40), &vp, flags), D3D_OK);
        std::memcpy(vp, v.data(), v.size() * 40);
        vb->Unlock();
        EXPECT_EQ(ib->Lock(next_index * 2, static_cast<uint32_t>(idx.size() * 2), &ip, flags), D3D_OK);
        for (size_t i = 0; i < idx.size(); i++) {
            // The buffer is bound with a base vertex of 0, so the stored indices count from the
            // start of the buffer. Callers number theirs from their own first vertex: after one
            // quad, 0, 1, 2 are written as 4, 5, 6.
            uint16_t k = static_cast<uint16_t>(idx[i] + next_vertex);
            // The locked memory is a byte pointer, so each index is copied as two bytes and no
            // alignment is assumed.
            std::memcpy(ip + 2 * i, &k, 2);
        }
        ib->Unlock();
        // Right for the two list types that the tests draw. A strip or a fan shares vertices
        // between primitives and would need another count.
        uint32_t per = type == D3DPT_LINELIST ? 2 : 3;
        // The second and third arguments tell the device which vertices the indices may name. An
        // index past v.size() - 1 falls outside that range, which the contract test uses to get a
        // refusal.
        HRESULT r = dev->DrawIndexedPrimitive(type, next_vertex, static_cast<uint32_t>(v.size()), next_index,
                                              static_cast<uint32_t>(idx.size() / per));
        // The positions advance even when the device refused the draw, so the next draw lands
        // behind the data already written.
        next_vertex += static_cast<uint32_t>(v.size());
        next_index += static_cast<uint32_t>(idx.size());
        return r;
    }

    // A quad from (x0, y0) to (x1, y1) in one colour at one depth.
    HRESULT quad(float x0, float y0, float x1, float y1, uint32_t diffuse, float z = 0.5f, uint32_t specular = 0xFF000000u)
    {
        // Corners run from the top left to the top right, bottom right and bottom left. A 1/w of 1
        // means no perspective, and both coordinate pairs run from 0 to 1 across the quad.
        std::vector<vtx> v = {
            { x0, y0, z, 1, diffuse, specular, 0, 0, 0, 0 },
            { x1, y0, z, 1, diffuse, specular, 1, 0, 1, 0 },
            { x1, y1, z, 1, diffuse, specular, 1, 1, 1, 1 },
            { x0, y1, z, 1, diffuse, specular, 0, 1, 0, 1 },
        };
        // Two triangles share the edge from corner 0 to corner 2, so the fill rule has to give
        // each pixel on that diagonal to just one of them.
        return draw(D3DPT_TRIANGLELIST, v, { 0, 1, 2, 0, 2, 3 });
    }

    uint32_t pixel(int x, int y)
    {
        // Reads the device's current back buffer as four bytes per pixel, blue first, so it fits
        // only the 32-bit format; the 16-bit test has a reader of its own. The coordinates are not
        // checked and must lie inside the buffer.
        IDirect3DSurface8* bb = d3d8_back_buffer();
        const uint8_t* p = bb->pixels.data() + static_cast<size_t>(y) * bb->pitch + static_cast<size_t>(x) * 4;
        // The fourth byte of this format carries no colour, so it is replaced by 0xFF. Expected
        // values can then be written as opaque colours whatever alpha was drawn.
        return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | 0xFF000000u;
    }
};

TEST(D3d8Fill, QuadOnPixelEdgesCoversEachPixelOnce)
{
    device_fixture f;
    // Additive blending shows a pixel drawn twice along the shared diagonal.
    f.dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    f.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    f.dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    f.dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    // Pixel centres lie on whole numbers, so 1.5 to 5.5 holds columns 2 to 5 and 2.5 to 6.5 holds
    // rows 3 to 6. One layer over black gives 0x40 in each channel; a pixel drawn by both
    // triangles would show 0x80.
    ASSERT_EQ(f.quad(1.5f, 2.5f, 5.5f, 6.5f, 0xFF404040u), D3D_OK);
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) {
            bool in = x >= 2 && x <= 5 && y >= 3 && y <= 6;
            EXPECT_EQ(f.pixel(x, y), in ? 0xFF404040u : 0xFF000000u) << x << "," << y;
        }
    }
    EXPECT_EQ(d3d8_contract_errors(), 0);
}

TEST(D3d8Fill, TopLeftRuleOnIntegerEdges)
{
    // Edges through pixel centres: the left and top edges' pixels are in, the right
    // and bottom ones out.
    device_fixture f;
    // The left edge at 2 and the top edge at 3 keep their pixels while 6 and 5 give theirs up,
    // leaving columns 2 to 5 and rows 3 and 4. Quads that meet at an edge therefore neither
    // overlap nor leave a gap.
    ASSERT_EQ(f.quad(2.0f, 3.0f, 6.0f, 5.0f, 0xFFFFFFFFu), D3D_OK);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            bool in = x >= 2 && x < 6 && y >= 3 && y < 5;
            EXPECT_EQ(f.pixel(x, y) == 0xFFFFFFFFu, in) << x << "," << y;
        }
    }
}

TEST(D3d8Fill, PositionsSnapToTheSubpixelGrid)
{
    // A left edge a few millionths right of the pixel centres (what clipping at the
    // view's side leaves) is on them after snapping: the first column is drawn. An
    // edge a whole grid step right of the centres leaves it out.
    device_fixture f;
    // 4.8e-6 of a pixel is about 0.001 of a 1/256 step, so it rounds away and the edge sits at 2.0
    // exactly, where the top-left rule includes column 2.
    ASSERT_EQ(f.quad(2.0f + 4.8e-6f, 3.0f, 6.0f, 5.0f, 0xFFFFFFFFu), D3D_OK);
    // One full step, 0.00390625, survives the rounding. The edge is then to the right of the
    // centre of column 2, and column 3 is the first one drawn.
    ASSERT_EQ(f.quad(2.0f + 1.0f / 256.0f, 8.0f, 6.0f, 10.0f, 0xFFFFFFFFu), D3D_OK);
    for (int y : { 3, 4 })
        EXPECT_EQ(f.pixel(2, y), 0xFFFFFFFFu) << y;
    for (int y : { 8, 9 }) {
        EXPECT_EQ(f.pixel(2, y), 0xFF000000u) << y;
        EXPECT_EQ(f.pixel(3, y), 0xFFFFFFFFu) << y;
    }
}

TEST(D3d8Capture, KeepsClearsDrawsAndEachTextureContentOnce)
{
    // Settings are shared by the whole process and outlive a device. The test starts from the
    // defaults and puts them back at its end, so that no other test runs with capture on.
    d3d8_reset_settings();
    d3d8_get_settings().capture = true;
    {
        device_fixture f(32, 24);
        d3d8_clear_capture();  // the fixture's own clear is not part of this frame
        // The viewport covers columns 4 to 23 and rows 2 to 17, so the clear rectangle below
        // sticks out of it to the left, the top and the bottom.
        D3DVIEWPORT8 vp{ 4, 2, 20, 16, 0.0f, 1.0f };
        f.dev->SetViewport(&vp);
        const D3DRECT r{ 0, 0, 10, 30 };
        f.dev->Clear(1, &r, D3DCLEAR_TARGET, 0xFF112233u, 0.0f, 0);
        IDirect3DTexture8* t = nullptr;
        ASSERT_EQ(f.dev->CreateTexture(4, 4, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &t), D3D_OK);
        D3DLOCKED_RECT lr;
        t->LockRect(0, &lr, nullptr, 0);
        // A 4 by 4 texture of 16-bit texels has 4 * 4 * 2 = 32 bytes, filled here in one go. The
        // same 32 bytes are expected in the snapshot.
        std::memset(lr.pBits, 0x1F, 32);
        t->UnlockRect(0);
        f.dev->SetTexture(0, t);
        f.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        f.dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        ASSERT_EQ(f.quad(5, 3, 9, 7, 0xFFFFFFFFu), D3D_OK);
        ASSERT_EQ(f.quad(10, 3, 14, 7, 0xFFFFFFFFu), D3D_OK);  // the same content: one snapshot
        // Writing to the same texture object again shows that snapshots go by content: the object
        // stays bound and unchanged in identity, yet the next draw must refer to a new copy.
        t->LockRect(0, &lr, nullptr, 0);
        std::memset(lr.pBits, 0xE0, 32);
        t->UnlockRect(0);
        // Switched on after two draws, so the checks below can tell whether each call kept the
        // states of its own moment or the latest ones.
        f.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        ASSERT_EQ(f.quad(15, 3, 19, 7, 0xFFFFFFFFu), D3D_OK);  // new content: a second one
        f.dev->SetTexture(0, nullptr);
        // The texture is released before the capture is read, so the snapshots have to be copies
        // that do not depend on the texture.
        t->Release();

        const d3d8_capture& c = d3d8_captured();
        EXPECT_EQ(c.width, 32u);
        EXPECT_EQ(c.height, 24u);
        EXPECT_EQ(c.back_buffer_format, D3DFMT_X8R8G8B8);
        // One clear and three draws, in the order they were made.
        ASSERT_EQ(c.calls.size(), 4u);
        EXPECT_FALSE(c.calls[0].is_draw);
        ASSERT_EQ(c.calls[0].rects.size(), 1u);
        const D3DRECT& cut = c.calls[0].rects[0];
        // The rectangle 0..10 by 0..30 cut to the viewport 4..24 by 2..18 leaves 4..10 by 2..18.
        // The capture holds the area really cleared, not the one asked for.
        EXPECT_EQ((std::vector<int>{ cut.x1, cut.y1, cut.x2, cut.y2 }), (std::vector<int>{ 4, 2, 10, 18 }));
        EXPECT_EQ(c.calls[0].clear_color, 0xFF112233u);
        ASSERT_EQ(c.textures.size(), 2u);
        // Each stage holds an index into the list of snapshots. The first two draws share number
        // 0, the third has number 1, and -1 means that nothing was bound, as on stage 1.
        EXPECT_EQ(c.calls[1].textures[0], 0);
        EXPECT_EQ(c.calls[2].textures[0], 0);
        EXPECT_EQ(c.calls[3].textures[0], 1);
        EXPECT_EQ(c.calls[1].textures[1], -1);
        EXPECT_EQ(c.textures[0].levels[0], std::vector<uint8_t>(32, 0x1F));
        EXPECT_EQ(c.textures[1].levels[0], std::vector<uint8_t>(32, 0xE0));
        EXPECT_EQ(c.calls[2].render_states[D3DRS_ALPHABLENDENABLE], 0u);
        EXPECT_EQ(c.calls[3].render_states[D3DRS_ALPHABLENDENABLE], 1u);
        // The second quad was appended after the first: its vertices are its own four,
        // its indices counted from them.
        const d3d8_captured_call& d = c.calls[2];
        ASSERT_EQ(d.vertices.size(), 4u * D3D8_VERTEX_SIZE);
        // In the index buffer this quad was written as 4, 5, 6, 4, 6, 7. The captured call counts
        // from its own first vertex again, so it can be drawn without the rest of the buffer.
        EXPECT_EQ(d.indices, (std::vector<uint32_t>{ 0, 1, 2, 0, 2, 3 }));
        float x;
        // Byte 40 begins the second vertex, the top right corner of the quad from 10 to 14, so its
        // x is 14. The first quad's would have been 9.
        std::memcpy(&x, &d.vertices[D3D8_VERTEX_SIZE], 4);
        EXPECT_EQ(x, 14.0f);
        EXPECT_EQ(d.viewport.X, 4u);
    }
    // Off, nothing more is kept.
    d3d8_get_settings().capture = false;
    // Switching capture off keeps what was recorded. The fixture below clears and draws, which
    // would raise this count if either were still recorded.
    const size_t kept = d3d8_captured().calls.size();
    {
        device_fixture f;
        f.quad(1, 1, 4, 4, 0xFFFFFFFFu);
    }
    EXPECT_EQ(d3d8_captured().calls.size(), kept);
    d3d8_clear_capture();
    EXPECT_TRUE(d3d8_captured().calls.empty());
    d3d8_reset_settings();
}

TEST(D3d8Texture, PointSampledTexelsAtTheirOwnSize)
{
    device_fixture f;
    IDirect3DTexture8* tex = nullptr;
    ASSERT_EQ(f.dev->CreateTexture(4, 2, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &tex), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // Every texel has alpha 15, and the first four set single channels or all of them, so a
    // swapped channel or a shifted texel gives a different colour.
    const uint16_t texels[8] = { 0xF00F, 0xF0F0, 0xFF00, 0xFFFF, 0xF123, 0xF456, 0xF789, 0xFABC };
    for (int y = 0; y < 2; y++)
        std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, texels + 4 * y, 8);
    tex->UnlockRect(0);
    f.dev->SetTexture(0, tex);
    // The texel is multiplied by a white vertex colour, which has to give back the texel exactly.
    f.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    f.dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    f.dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    // Corners half a pixel out, as the renderer places a bitmap at its own size.
    ASSERT_EQ(f.quad(2.5f, 3.5f, 6.5f, 5.5f, 0xFFFFFFFFu), D3D_OK);
    // The quad is 4 by 2 pixels and starts at 2.5, so pixel 3 samples u = (3 - 2.5) / 4 = 0.125,
    // the middle of texel 0. Each pixel lands in the middle of its texel, away from rounding at
    // the borders.
    for (int y = 0; y < 2; y++) {
        for (int x = 0; x < 4; x++) {
            uint16_t t = texels[4 * y + x];
            // Four bits widen to eight by a factor of 17, which repeats the digit: 0xF123 becomes
            // 0xFF112233, and 15 becomes exactly 255.
            uint32_t want = 0xFF000000u | ((t >> 8) & 15) * 17u << 16 | ((t >> 4) & 15) * 17u << 8 | (t & 15) * 17u;
            EXPECT_EQ(f.pixel(3 + x, 4 + y), want) << x << "," << y;
        }
    }
    f.dev->SetTexture(0, nullptr);
    tex->Release();
    EXPECT_EQ(d3d8_contract_errors(), 0);
}

// The device draws one wrapped power-of-two texture four pixels at a time and
// everything else a pixel at a time. A second stage that passes the colour on
// unchanged moves the same scene onto the pixel path: both must give the same bits,
// colour and depth, under each state that the fast path handles, on each back buffer.
// Both paths' pictures (colour bytes and depth) agree bit for bit, and the draw
// covered more than a third of the screen.
void expect_same_bits(const std::vector<uint8_t> (&colour)[2], const std::vector<float> (&depth)[2],
                      const std::vector<uint8_t>& cleared, int w, int h)
{
    // On a mismatch this returns from the helper before the loops index past the shorter picture.
    ASSERT_EQ(colour[0].size(), colour[1].size());
    // Bytes per pixel follow from the size of the picture: 37 by 29 is 1073 pixels, so 4292 bytes
    // mean 4 and 2146 mean 2. Numbering pixels by i relies on rows that follow each other without
    // padding.
    const size_t bytes = colour[0].size() / (static_cast<size_t>(w) * h);
    int drawn = 0;
    for (size_t i = 0; i < depth[0].size(); i++) {
        const size_t at = i * bytes;
        // Counts pixels that the first pass changed from the cleared picture. A pixel drawn in
        // exactly the background colour does not count.
        drawn += std::memcmp(&colour[0][at], &cleared[at], bytes) != 0;
        EXPECT_EQ(std::memcmp(&colour[0][at], &colour[1][at], bytes), 0) << "pixel " << i % w << "," << i / w;
        // Comparing the bytes rather than the numbers makes two equal NaN patterns agree, which ==
        // would not, and tells -0 from +0.
        EXPECT_EQ(std::memcmp(&depth[0][i], &depth[1][i], 4), 0) << "depth " << i % w << "," << i / w;
    }
    // Two empty pictures would agree as well. For 37 by 29 more than 357 pixels must have changed.
    EXPECT_GT(drawn, w * h / 3);
}

// The states after the stages that the path comparisons vary: blending (0: none),
// fog, an alpha test at 0x60 and the depth test (0: none).
void set_pixel_states(IDirect3DDevice8* dev, uint32_t src, uint32_t dst, bool fog, bool alpha_test, uint32_t zfunc)
{
    // Zero can stand for "none" because the Direct3D blend factors and comparison functions both
    // start at 1; even D3DBLEND_ZERO is not 0.
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, src ? 1 : 0);
    dev->SetRenderState(D3DRS_SRCBLEND, src);
    dev->SetRenderState(D3DRS_DESTBLEND, dst);
    dev->SetRenderState(D3DRS_FOGENABLE, fog ? 1 : 0);
    dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF20C040u);
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, alpha_test ? 1 : 0);
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    // The test keeps alpha of 96 and up. From a four-bit texture alpha, 5 widens to 85 and fails,
    // while 6 widens to 102 and passes.
    dev->SetRenderState(D3DRS_ALPHAREF, 0x60);
    // Every state is set on each call, whether the case uses it or not, so the outcome does not
    // depend on what was set before.
    dev->SetRenderState(D3DRS_ZENABLE, zfunc ? D3DZB_TRUE : D3DZB_FALSE);
    dev->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    dev->SetRenderState(D3DRS_ZFUNC, zfunc ? zfunc : D3DCMP_ALWAYS);
}

TEST(D3d8Paths, FourPixelsAtATimeDrawTheSameBitsAsOne)
{
    // One row is one combination of filter, stage 0 operations and pixel states. Each runs on
    // three back-buffer formats, once per path.
    struct case_ {
        const char* name;
        bool linear;
        uint32_t colour_op, alpha_op;
        uint32_t src, dst;  // 0: no blending
        bool fog, alpha_test;
        uint32_t zfunc;
    } cases[] = {
        { "linear modulate, alpha blend", true, D3DTOP_MODULATE, D3DTOP_MODULATE, D3DBLEND_SRCALPHA,
          D3DBLEND_INVSRCALPHA, false, false, D3DCMP_GREATEREQUAL },
        { "point modulate, opaque", false, D3DTOP_MODULATE, D3DTOP_SELECTARG1, 0, 0, false, false,
          D3DCMP_GREATEREQUAL },
        { "linear add, additive", true, D3DTOP_ADD, D3DTOP_SELECTARG2, D3DBLEND_ONE, D3DBLEND_ONE, false, false,
          D3DCMP_GREATEREQUAL },
        { "linear twice, screen multiply, fog", true, D3DTOP_MODULATE2X, D3DTOP_MODULATE, D3DBLEND_DESTCOLOR,
          D3DBLEND_ZERO, true, false, D3DCMP_GREATER },
        { "point signed add, alpha test, fog", false, D3DTOP_ADDSIGNED, D3DTOP_MODULATE, D3DBLEND_SRCALPHA,
          D3DBLEND_INVSRCALPHA, true, true, D3DCMP_GREATEREQUAL },
        { "linear texture only, no depth test", true, D3DTOP_SELECTARG1, D3DTOP_SELECTARG1, D3DBLEND_INVDESTCOLOR,
          D3DBLEND_SRCALPHA, false, false, 0 },
        { "linear modulate, added times its alpha", true, D3DTOP_MODULATE, D3DTOP_MODULATE, D3DBLEND_SRCALPHA,
          D3DBLEND_ONE, false, false, D3DCMP_GREATEREQUAL },
        { "point modulate, added times its alpha, fog, alpha test", false, D3DTOP_MODULATE, D3DTOP_MODULATE,
          D3DBLEND_SRCALPHA, D3DBLEND_ONE, true, true, D3DCMP_GREATER },
        { "linear modulate, depth not equal (a depth that is not a number passes)", true, D3DTOP_MODULATE,
          D3DTOP_MODULATE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, false, false, D3DCMP_NOTEQUAL },
    };
    // Overlapping triangles with perspective, coordinates past both ends of the
    // texture, widths that leave partial groups of four at the ends of rows.
    const std::vector<vtx> scene = {
        { 1.3f, 0.6f, 0.8f, 1.0f, 0xFFFF8040u, 0xFF000000u, -0.7f, -0.4f, 0, 0 },
        { 35.6f, 3.1f, 0.2f, 0.3f, 0xC040FF80u, 0x80000000u, 2.3f, -0.2f, 0, 0 },
        { 14.9f, 28.2f, 0.5f, 0.6f, 0x80FFFFFFu, 0x20000000u, 0.6f, 1.9f, 0, 0 },
        { 30.2f, 27.7f, 0.9f, 0.9f, 0xE08080FFu, 0xFF000000u, -1.3f, 0.4f, 0, 0 },
        { 3.4f, 20.5f, 0.1f, 0.25f, 0x60FFFF00u, 0x00000000u, 1.1f, 3.2f, 0, 0 },
        { 24.1f, 1.2f, 0.6f, 0.7f, 0xFF00FFFFu, 0xA0000000u, 0.2f, 0.1f, 0, 0 },
        // Depths below 0 and past 1 (clamped), and one that is not a number.
        { 2.2f, 14.6f, -0.4f, 0.8f, 0xFF80FF40u, 0xFF000000u, 0.3f, 0.9f, 0, 0 },
        { 20.7f, 28.4f, 1.6f, 0.5f, 0xA0FF4080u, 0x60000000u, 1.7f, 0.2f, 0, 0 },
        { 33.9f, 16.3f, std::numeric_limits<float>::quiet_NaN(), 0.9f, 0xFF4040FFu, 0xFF000000u, -0.6f, 1.2f, 0, 0 },
    };
    // Neither size is a multiple of four: 37 is nine groups of four and one pixel over, so a
    // full-width row ends in a partial group.
    const int w = 37, h = 29;
    for (D3DFORMAT format : { D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5 })
    for (const case_& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", back buffer " << static_cast<int>(format));
        std::vector<uint8_t> cleared, colour[2];
        std::vector<float> depth[2];
        for (int pass = 0; pass < 2; pass++) {
            // A new device for each pass gives both the same start: black cleared to the same
            // colour, depth 0 and default states.
            device_fixture f(w, h, format);
            IDirect3DTexture8* tex = nullptr;
            ASSERT_EQ(f.dev->CreateTexture(8, 4, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &tex), D3D_OK);
            D3DLOCKED_RECT lr;
            ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
            for (int y = 0; y < 4; y++) {
                for (int x = 0; x < 8; x++) {
                    // The top four bits, alpha in this format, hold x * 2 + y and the lower twelve
                    // a different mix. Texel (3, 1) is 7 << 12 | 122 = 0x707A. At x = 7, y = 3 the
                    // sum 17 passes four bits, and the cast keeps its low part, 1.
                    uint16_t t = static_cast<uint16_t>((x * 2 + y) << 12 | (x * 37 + y * 11) % 4096);
                    std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + 2 * x, &t, 2);
                }
            }
            tex->UnlockRect(0);
            // A background with three different channels lets the factors that read the screen
            // show an effect; multiplying onto black would stay black. Only the colour is cleared,
            // so depth keeps its 0.
            f.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF305070u, 0.0f, 0);
            f.dev->SetTexture(0, tex);
            uint32_t filter = c.linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
            f.dev->SetTextureStageState(0, D3DTSS_MINFILTER, filter);
            f.dev->SetTextureStageState(0, D3DTSS_MAGFILTER, filter);
            f.dev->SetTextureStageState(0, D3DTSS_COLOROP, c.colour_op);
            f.dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            f.dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            f.dev->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alpha_op);
            f.dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            f.dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
            // Pass 0 lets the device choose its path and pass 1 holds it to single pixels.
            // Everything else in the two passes has to stay the same, or the comparison says
            // nothing about the paths.
            d3d8_raster_one_pixel_only(pass == 1);
            set_pixel_states(f.dev, c.src, c.dst, c.fog, c.alpha_test, c.zfunc);
            // Taken after the clear and before the draw, so the comparison can count what the
            // triangles changed.
            cleared = d3d8_back_buffer()->pixels;
            // Four triangles: 0 1 2, 3 4 5, 1 3 4 across the first two, and 6 7 8 with the depths
            // that are clamped or not a number.
            ASSERT_EQ(f.draw(D3DPT_TRIANGLELIST, scene, { 0, 1, 2, 3, 4, 5, 1, 3, 4, 6, 7, 8 }), D3D_OK);
            colour[pass] = d3d8_back_buffer()->pixels;
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++)
                    depth[pass].push_back(d3d8_depth_at(x, y));
            }
            // The switch takes no device, so it is turned off here rather than left to the end of
            // the fixture.
            d3d8_raster_one_pixel_only(false);
            f.dev->SetTexture(0, nullptr);
            tex->Release();
            // Checked inside the pass, because the next fixture sets the count back to zero.
            EXPECT_EQ(d3d8_contract_errors(), 0);
        }
        expect_same_bits(colour, depth, cleared, w, h);
    }
}

// A texture whose texels differ from their neighbours and from level to level; with
// `solid` each level is one colour of its own instead.
IDirect3DTexture8* make_texture(IDirect3DDevice8* dev, uint32_t w, uint32_t h, uint32_t levels, D3DFORMAT format,
                                bool solid = false)
{
    // Meant for 16-bit formats only, since each texel is written as two bytes. The caller owns the
    // texture returned, and gets null after a recorded failure.
    IDirect3DTexture8* tex = nullptr;
    EXPECT_EQ(dev->CreateTexture(w, h, levels, 0, format, D3DPOOL_MANAGED, &tex), D3D_OK);
    if (!tex)
        return nullptr;
    // Goes by the levels the texture really has, not by the argument: 0 asks for the whole chain,
    // which for 16 by 16 is five levels, 16, 8, 4, 2 and 1.
    for (uint32_t l = 0; l < tex->levels.size(); l++) {
        // The shorter side reaches zero first and is held at 1: level 4 of 16 by 8 shifts to 1 and
        // 0 and is stored as 1 by 1.
        const uint32_t lw = std::max(1u, w >> l), lh = std::max(1u, h >> l);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(tex->LockRect(l, &lr, nullptr, 0), D3D_OK);
        for (uint32_t y = 0; y < lh; y++) {
            for (uint32_t x = 0; x < lw; x++) {
                // The multiplication comes before the shift and wraps at 32 bits. Dropping 20 bits
                // leaves the top twelve, so neighbouring texels and the same texel on another
                // level get unlike low bits.
                const uint32_t mix = (x * 37 + y * 11 + l * 1361) * 2654435761u >> 20;
                // A solid level depends on l alone. Level 0 comes to 0x168C after the cut to 16
                // bits and level 1 to 0x2D18; the forced top digit makes them 0xF68C and 0xFD18,
                // opaque in A4R4G4B4.
                const uint32_t t = solid ? 0x1234u * (l + 1) * 7919u : (x * 2 + y + l * 5) << 12 | mix;
                const uint16_t t16 = static_cast<uint16_t>(t | (solid ? 0xF000u : 0u));
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * static_cast<uint32_t>(lr.Pitch) + 2 * x, &t16, 2);
            }
        }
        tex->UnlockRect(l);
    }
    return tex;
}

// A wall receding to the right (the level of detail grows along each row, across
// several mip levels) under a triangle that cuts through it in depth.
const std::vector<vtx> receding_wall = {
    { 1.2f, 1.4f, 0.3f, 1.0f, 0xFFFFC080u, 0xFF000000u, 0.0f, 0.0f, -0.2f, -0.1f },
    { 43.7f, 10.3f, 0.7f, 0.12f, 0xC080FFC0u, 0x30000000u, 12.0f, 0.0f, 1.3f, -0.1f },
    { 43.7f, 22.5f, 0.7f, 0.12f, 0x60FFFFFFu, 0x80000000u, 12.0f, 4.0f, 1.3f, 1.2f },
    { 1.2f, 31.6f, 0.3f, 1.0f, 0xFF4080FFu, 0xFF000000u, 0.0f, 4.0f, -0.2f, 1.2f },
    { 3.4f, 20.5f, 0.9f, 0.25f, 0x60FFFF00u, 0x00000000u, 1.1f, 3.2f, 0.9f, 0.3f },
    { 35.6f, 3.1f, 0.1f, 0.3f, 0xC040FF80u, 0x80000000u, 2.3f, -0.2f, 0.1f, 0.8f },
    { 30.2f, 30.7f, 0.45f, 0.9f, 0xE08080FFu, 0xFF000000u, -1.3f, 0.4f, 0.5f, -0.3f },
    // Coordinates far past the texture in a corner of its own.
    { 29.6f, 25.2f, 0.95f, 1.0f, 0xFFFFFFFFu, 0xFF000000u, 3.0e7f, -5.0e8f, 2.0e9f, 7.0f },
    { 44.3f, 26.8f, 0.95f, 0.5f, 0xFF80FF80u, 0xFF000000u, -1.0e9f, 4.0e6f, -3.0f, -2.0e10f },
    { 37.9f, 32.6f, 0.95f, 0.8f, 0xFFFF8080u, 0xFF000000u, 1.0e30f, 0.25f, 0.5f, 3.0e38f },
};

TEST(D3d8Paths, StagesFourPixelsAtATimeDrawTheSameBitsAsOne)
{
    // One stage's texture. A width of 0 leaves the stage without one, while levels 0 with a real
    // width asks for the full mip chain.
    struct texture_case {
        uint32_t w, h, levels;
        uint32_t min, mag, mip;
        bool clamp_u, clamp_v;
    };
    struct case_ {
        const char* name;
        texture_case t0;
        texture_case t1;  // levels 0: no texture
        // With DISABLE as the colour operation the stages end before this one, so rows for one
        // stage fill the remaining three values with 0.
        uint32_t op1, arg1a, arg1b, alpha_op1;  // stage 1 (op DISABLE: one stage)
        uint32_t src, dst;  // 0: no blending
        bool fog, alpha_test;
        uint32_t zfunc;
        // Shifts the level of detail of stage 0: positive values go to smaller levels, negative
        // ones to larger.
        float bias;
        // Used for both colour and alpha of stage 0. It stands last with a default so that rows
        // may leave it out and get a plain modulate.
        uint32_t op0 = D3DTOP_MODULATE;  // stage 0, texture and diffuse
    };
    const uint32_t L = D3DTEXF_LINEAR, P = D3DTEXF_POINT, N = D3DTEXF_NONE;
    // The usual pair: a wrapped square wall with all its levels, and a small clamped lightmap of
    // one level whose sides are not powers of two.
    const texture_case wall = { 16, 16, 0, L, L, P, false, false };
    const texture_case lightmap = { 10, 6, 1, L, L, N, true, true };
    const case_ cases[] = {
        { "lightmap, modulate", wall, lightmap, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG2, 0, 0,
          false, false, D3DCMP_GREATEREQUAL, 0.0f },
        { "tall lightmap (rows change from pixel to pixel), modulate", wall, { 6, 40, 1, L, L, N, true, true },
          D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, 0, 0, false, false, D3DCMP_GREATEREQUAL,
          0.0f },
        { "tall lightmap, point sampled, first stage signed add", wall, { 6, 40, 1, P, P, N, true, true },
          D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, 0, 0, false, false, D3DCMP_GREATEREQUAL,
          0.0f, D3DTOP_ADDSIGNED },
        { "lightmap twice, additive light pass", wall, lightmap, D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_CURRENT,
          D3DTOP_DISABLE, D3DBLEND_ONE, D3DBLEND_ONE, false, false, D3DCMP_GREATEREQUAL, 0.0f },
        { "lightmap times the screen, one stage", lightmap, {}, D3DTOP_DISABLE, 0, 0, 0, D3DBLEND_DESTCOLOR,
          D3DBLEND_ZERO, false, false, D3DCMP_GREATEREQUAL, 0.0f },
        { "clamped light splat added times its alpha, one stage", lightmap, {}, D3DTOP_DISABLE, 0, 0, 0,
          D3DBLEND_SRCALPHA, D3DBLEND_ONE, false, false, D3DCMP_GREATEREQUAL, 0.0f },
        { "splat clamped across only, point sampled, added times its alpha", { 8, 4, 1, P, P, N, true, false }, {},
          D3DTOP_DISABLE, 0, 0, 0, D3DBLEND_SRCALPHA, D3DBLEND_ONE, true, false, D3DCMP_GREATEREQUAL, 0.0f },
        { "point filters, wrapped square lightmap, alpha blend and test, fog", { 16, 16, 0, P, P, P, false, false },
          { 8, 8, 1, P, P, N, false, false }, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTOP_MODULATE,
          D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true, true, D3DCMP_GREATEREQUAL, 0.0f },
        { "blend between levels, add, lightmap clamped across only", { 16, 16, 0, L, L, L, false, false },
          { 8, 4, 1, L, L, N, true, false }, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_ADD, 0, 0, false, false,
          D3DCMP_GREATER, 0.0f },
        { "wrapped levels of any size, signed add, biased", { 12, 10, 0, L, L, P, false, false },
          { 6, 8, 1, L, L, N, false, true }, D3DTOP_ADDSIGNED, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTOP_SELECTARG1, 0, 0,
          true, false, D3DCMP_GREATEREQUAL, 0.7f },
        { "filter switching at the level of detail, diffuse, no depth test", { 16, 8, 1, L, P, N, false, false },
          lightmap, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DBLEND_INVDESTCOLOR,
          D3DBLEND_SRCALPHA, false, false, 0, 0.0f, D3DTOP_SELECTARG1 },
        { "clamped levels, negative bias, second stage without texture", { 16, 16, 0, L, L, P, true, true },
          { 0, 0, 0, L, L, N, false, false }, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG2, 0, 0,
          false, false, D3DCMP_GREATEREQUAL, -1.5f, D3DTOP_MODULATE2X },
        { "one-level wall, lightmap twice, alpha blend", { 16, 16, 1, L, L, N, false, false }, lightmap,
          D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG2, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA,
          false, false, D3DCMP_GREATEREQUAL, 0.0f },
        { "one-level wall and wrapped lightmap, modulate, added times its alpha", { 16, 16, 1, L, L, N, false, false },
          { 8, 8, 1, L, L, N, false, false }, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE,
          D3DBLEND_SRCALPHA, D3DBLEND_ONE, true, false, D3DCMP_GREATEREQUAL, 0.0f },
        { "clamped one-level wall, wrapped lightmap, signed add", { 16, 8, 1, L, L, N, true, true },
          { 8, 8, 1, L, L, N, false, false }, D3DTOP_ADDSIGNED, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTOP_ADD, 0, 0, false,
          true, D3DCMP_GREATER, 0.0f },
        { "one-level wall clamped in u only, lightmap clamped in v only", { 16, 16, 1, L, L, N, true, false },
          { 8, 8, 1, L, L, N, false, true }, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG2, 0, 0,
          false, false, D3DCMP_GREATEREQUAL, 0.0f },
        { "one-level wall clamped in v only, lightmap clamped in u only", { 16, 16, 1, L, L, N, false, true },
          { 8, 8, 1, L, L, N, true, false }, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG2, 0, 0,
          false, false, D3DCMP_GREATEREQUAL, 0.0f },
        { "both clamped, no depth test, screen multiply", { 12, 10, 1, L, L, N, true, true }, lightmap,
          D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, false, false,
          0, 0.0f },
        { "first stage adds, second selects its texture", wall, lightmap, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
          D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, false, true, D3DCMP_GREATEREQUAL,
          0.0f, D3DTOP_ADD },
    };
    // 45 is eleven groups of four and one pixel over.
    const int w = 45, h = 33;
    for (D3DFORMAT format : { D3DFMT_X8R8G8B8, D3DFMT_R5G6B5 })
    for (const case_& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", back buffer " << static_cast<int>(format));
        std::vector<uint8_t> cleared, colour[2];
        std::vector<float> depth[2];
        for (int pass = 0; pass < 2; pass++) {
            device_fixture f(w, h, format);
            const texture_case* tc[2] = { &c.t0, &c.t1 };
            IDirect3DTexture8* tex[2] = { nullptr, nullptr };
            for (uint32_t i = 0; i < 2; i++) {
                const texture_case& t = *tc[i];
                if (t.w == 0)
                    continue;
                // The formats differ by stage: the first texture has an alpha channel, the second
                // has none, so its alpha argument does not vary with the texels.
                tex[i] = make_texture(f.dev, t.w, t.h, t.levels, i == 0 ? D3DFMT_A4R4G4B4 : D3DFMT_R5G6B5);
                f.dev->SetTexture(i, tex[i]);
                f.dev->SetTextureStageState(i, D3DTSS_MINFILTER, t.min);
                f.dev->SetTextureStageState(i, D3DTSS_MAGFILTER, t.mag);
                f.dev->SetTextureStageState(i, D3DTSS_MIPFILTER, t.mip);
                f.dev->SetTextureStageState(i, D3DTSS_ADDRESSU, t.clamp_u ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP);
                f.dev->SetTextureStageState(i, D3DTSS_ADDRESSV, t.clamp_v ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP);
            }
            uint32_t bias;
            // Stage states are 32-bit integers, so the bias is passed as the bit pattern of the
            // float: -1.5 goes in as 0xBFC00000. A cast would turn 0.7 into 0.
            std::memcpy(&bias, &c.bias, 4);
            f.dev->SetTextureStageState(0, D3DTSS_MIPMAPLODBIAS, bias);
            f.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF305070u, 0.0f, 0);
            f.dev->SetTextureStageState(0, D3DTSS_COLOROP, c.op0);
            f.dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            f.dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            f.dev->SetTextureStageState(0, D3DTSS_ALPHAOP, c.op0);
            f.dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            f.dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
            // The second stage reads the vertices' u1 and v1, which receding_wall sets apart from
            // the first pair, so a mix-up of the two shows in the picture.
            f.dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
            f.dev->SetTextureStageState(1, D3DTSS_COLOROP, c.op1);
            f.dev->SetTextureStageState(1, D3DTSS_COLORARG1, c.arg1a);
            f.dev->SetTextureStageState(1, D3DTSS_COLORARG2, c.arg1b);
            f.dev->SetTextureStageState(1, D3DTSS_ALPHAOP, c.alpha_op1);
            f.dev->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            f.dev->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
            set_pixel_states(f.dev, c.src, c.dst, c.fog, c.alpha_test, c.zfunc);
            // Copied before the columns below are drawn, so they count as drawn pixels too.
            cleared = d3d8_back_buffer()->pixels;
            // Set before the first draw of the pass, so the columns and the wall both go through
            // the chosen path. The columns stand five apart, so their place within a group of four
            // moves on by one each time: 2, 3, 0, 1 for x = 2, 7, 12, 17.
            d3d8_raster_one_pixel_only(pass == 1);
            // Columns one pixel wide at middle depth: the wall behind them fails the
            // depth test at single pixels inside groups of four.
            for (int x = 2; x < w; x += 5)
                ASSERT_EQ(f.quad(static_cast<float>(x) - 0.5f, 0.5f, static_cast<float>(x) + 0.5f, 30.5f, 0xFFA0A0A0u),
                          D3D_OK);
            // The wall is the first two triangles, 4 5 6 cuts through it and 7 8 9 has the huge
            // coordinates. The wall's depth runs from 0.3 to 0.7, so with the depth test on it
            // loses to the columns at 0.5 on its left and beats them on its right.
            ASSERT_EQ(f.draw(D3DPT_TRIANGLELIST, receding_wall, { 0, 1, 2, 0, 2, 3, 4, 5, 6, 7, 8, 9 }), D3D_OK);
            d3d8_raster_one_pixel_only(false);
            colour[pass] = d3d8_back_buffer()->pixels;
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++)
                    depth[pass].push_back(d3d8_depth_at(x, y));
            }
            for (uint32_t i = 0; i < 2; i++) {
                // Unbound on both stages even where no texture was set, then released only if
                // there was one.
                f.dev->SetTexture(i, nullptr);
                if (tex[i])
                    tex[i]->Release();
            }
            EXPECT_EQ(d3d8_contract_errors(), 0);
        }
        expect_same_bits(colour, depth, cleared, w, h);
    }
}

TEST(D3d8Paths, TheRecedingWallPutsNeighboursOnDifferentMipLevels)
{
    // Each level one colour, point sampled: the colours show the levels the
    // comparison above goes through, changing within rows.
    device_fixture f(45, 33);
    // Levels 0 gives the full chain of five, each in a colour that differs from the others and
    // from the black background.
    IDirect3DTexture8* tex = make_texture(f.dev, 16, 16, 0, D3DFMT_A4R4G4B4, true);
    ASSERT_NE(tex, nullptr);
    f.dev->SetTexture(0, tex);
    // Point picks a single level for each pixel. Linear would mix two levels and add colours that
    // belong to neither. The texture is then shown without the vertex colour for the same reason.
    f.dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
    f.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    f.dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    // Just the wall's two triangles, so that no other triangle adds a colour or a step.
    ASSERT_EQ(f.draw(D3DPT_TRIANGLELIST, receding_wall, { 0, 1, 2, 0, 2, 3 }), D3D_OK);
    std::vector<uint32_t> levels;
    int changes = 0;
    for (int y = 0; y < 33; y++) {
        for (int x = 0; x < 45; x++) {
            const uint32_t p = f.pixel(x, y);
            // Black is the cleared background, and no level has that colour.
            if (p == 0xFF000000u)
                continue;
            if (std::find(levels.begin(), levels.end(), p) == levels.end())
                levels.push_back(p);
            // Adds one where a drawn pixel differs from its drawn left neighbour, so the wall's
            // outline does not count. The test for x > 0 comes first and keeps pixel() from
            // reading at -1.
            changes += x > 0 && f.pixel(x - 1, y) != 0xFF000000u && f.pixel(x - 1, y) != p;
        }
    }
    // Four of the five levels have to appear, and 20 steps within rows, or the comparison test
    // would hardly exercise neighbours on different levels.
    EXPECT_GE(levels.size(), 4u);
    EXPECT_GE(changes, 20);
    f.dev->SetTexture(0, nullptr);
    tex->Release();
}

TEST(D3d8Blend, FactorsOverAKnownBackground)
{
    // Worked rows: ONE and ONE add 0xC0 + 0x40, which stops at 0xFF, and 0x80 + 0x40 = 0xC0.
    // BOTHSRCALPHA takes the place of both factors, so with alpha 0 the background stays although
    // the row names ZERO for it.
    struct case_ {
        D3DBLEND src, dst;
        uint32_t source;  // ARGB drawn over the background 0x404040
        // Alpha is FF in each row because pixel() puts it there, not because the blend produced
        // it.
        uint32_t want;
    } cases[] = {
        { D3DBLEND_ONE, D3DBLEND_ZERO, 0x80C08040u, 0xFFC08040u },
        { D3DBLEND_ONE, D3DBLEND_ONE, 0x80C08040u, 0xFFFFC080u },
        { D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 0x00FFFFFFu, 0xFF404040u },
        { D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 0xFFFFFFFFu, 0xFFFFFFFFu },
        { D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, 0xFFFFFFFFu, 0xFF404040u },
        { D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, 0xFF000000u, 0xFF000000u },
        { D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, 0x00FFFFFFu, 0xFF404040u },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(testing::Message() << c.src << "/" << c.dst);
        device_fixture f;
        f.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF404040u, 0.0f, 0);
        f.dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        f.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        f.dev->SetRenderState(D3DRS_SRCBLEND, c.src);
        f.dev->SetRenderState(D3DRS_DESTBLEND, c.dst);
        // Covers pixels 1 to 4 each way; the pixel read at (2, 2) is well inside, so the edges
        // play no part.
        ASSERT_EQ(f.quad(0.5f, 0.5f, 4.5f, 4.5f, c.source), D3D_OK);
        EXPECT_EQ(f.pixel(2, 2), c.want);
    }
}

TEST(D3d8Depth, ReversedDepthAndBitIdenticalPasses)
{
    device_fixture f;
    f.dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    f.dev->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    // Near (larger z) first, then a farther quad: it loses.
    ASSERT_EQ(f.quad(0.5f, 0.5f, 8.5f, 8.5f, 0xFFFF0000u, 0.8f), D3D_OK);
    // 0.3 is not greater than or equal to the stored 0.8, so both the colour and the depth of the
    // first quad have to stay.
    ASSERT_EQ(f.quad(0.5f, 0.5f, 8.5f, 8.5f, 0xFF00FF00u, 0.3f), D3D_OK);
    EXPECT_EQ(f.pixel(4, 4), 0xFFFF0000u);
    EXPECT_FLOAT_EQ(d3d8_depth_at(4, 4), 0.8f);
    // A depth beyond 1 is clamped to 1 and wins; a second pass of the same vertices
    // under EQUAL touches every pixel of the first.
    std::vector<vtx> tri = {
        { 1.0f, 1.0f, 1.7f, 0.5f, 0xFF0000FFu, 0xFF000000u, 0, 0, 0, 0 },
        { 12.3f, 2.1f, 0.9f, 0.2f, 0xFF0000FFu, 0xFF000000u, 0, 0, 0, 0 },
        { 3.7f, 13.9f, 1.1f, 0.7f, 0xFF0000FFu, 0xFF000000u, 0, 0, 0, 0 },
    };
    // The lowest corner depth is 0.9, above the quad's 0.8, so the triangle wins over its whole
    // area. Near (2, 2) the depth is above 1 before it is clamped.
    ASSERT_EQ(f.draw(D3DPT_TRIANGLELIST, tri, { 0, 1, 2 }), D3D_OK);
    EXPECT_FLOAT_EQ(d3d8_depth_at(2, 2), 1.0f);
    // EQUAL passes only if the second pass computes the same depth bits as the first, although its
    // vertices lie elsewhere in the buffer. This is what drawing a surface in several passes
    // relies on.
    f.dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL);
    f.dev->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    // Only the colour changes. Moving a corner even slightly would change the interpolated depths
    // and fail the test against the first pass.
    for (vtx& v : tri)
        v.diffuse = 0xFFFFFFFFu;
    ASSERT_EQ(f.draw(D3DPT_TRIANGLELIST, tri, { 0, 1, 2 }), D3D_OK);
    // Any blue left over is a pixel where the second pass missed or its depth differed from the
    // first.
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++)
            EXPECT_NE(f.pixel(x, y), 0xFF0000FFu) << x << "," << y;
    }
}

TEST(D3d8Fog, SpecularAlphaMixesTheFogColour)
{
    device_fixture f;
    f.dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    f.dev->SetRenderState(D3DRS_FOGENABLE, 1);
    f.dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF00FF00u);
    // Specular alpha is the share of the surface colour that remains: 0 gives pure fog colour,
    // 0xFF leaves the quad as it was. The fixture's quads default to 0xFF, so fog does not show
    // unless a test asks for it.
    ASSERT_EQ(f.quad(0.5f, 0.5f, 2.5f, 2.5f, 0xFFFF0000u, 0.5f, 0x00000000u), D3D_OK);
    ASSERT_EQ(f.quad(4.5f, 0.5f, 6.5f, 2.5f, 0xFFFF0000u, 0.5f, 0xFF000000u), D3D_OK);
    EXPECT_EQ(f.pixel(1, 1), 0xFF00FF00u);
    EXPECT_EQ(f.pixel(5, 1), 0xFFFF0000u);
}

TEST(D3d8Lines, HalfOpenAlongTheMajorAxis)
{
    device_fixture f;
    f.dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    std::vector<vtx> v = {
        { 5.0f, 10.0f, 0.99f, 1, 0xFFFFFFFFu, 0xFF000000u, 0, 0, 0, 0 },
        { 10.5f, 10.0f, 0.99f, 1, 0xFFFFFFFFu, 0xFF000000u, 0, 0, 0, 0 },
        { 2.0f, 2.0f, 0.99f, 1, 0xFFFFFFFFu, 0xFF000000u, 0, 0, 0, 0 },
        { 2.0f, 5.0f, 0.99f, 1, 0xFFFFFFFFu, 0xFF000000u, 0, 0, 0, 0 },
    };
    // The lower end belongs to the line and the upper one does not, whichever is given first. From
    // 5 to 10.5 lights columns 5 to 10; the second line is drawn from y = 5 up to y = 2 and still
    // lights 2, 3 and 4.
    ASSERT_EQ(f.draw(D3DPT_LINELIST, v, { 0, 1, 3, 2 }), D3D_OK);
    for (int x = 0; x < 16; x++)
        EXPECT_EQ(f.pixel(x, 10) == 0xFFFFFFFFu, x >= 5 && x <= 10) << x;
    for (int y = 0; y < 16; y++)
        EXPECT_EQ(f.pixel(2, y) == 0xFFFFFFFFu, y >= 2 && y <= 4) << y;
}

TEST(D3d8Formats, SixteenBitBackBufferKeepsTheTopBits)
{
    device_fixture f(8, 8, D3DFMT_R5G6B5);
    f.dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    ASSERT_EQ(f.quad(0.5f, 0.5f, 2.5f, 2.5f, 0xFFFFFFFFu), D3D_OK);
    ASSERT_EQ(f.quad(2.5f, 0.5f, 4.5f, 2.5f, 0xFF8A4B2Cu), D3D_OK);
    IDirect3DSurface8* bb = d3d8_back_buffer();
    // Two bytes per pixel, low byte first. The fixture's pixel() steps by four bytes and would
    // read the wrong place here.
    auto at = [&](int x, int y) {
        const uint8_t* p = bb->pixels.data() + y * bb->pitch + 2 * x;
        return static_cast<uint16_t>(p[0] | p[1] << 8);
    };
    EXPECT_EQ(at(1, 1), 0xFFFF);
    // The low bits are cut off, not rounded: 0x8A, 0x4B and 0x2C become 17, 18 and 5, which pack
    // to 0x8A45.
    EXPECT_EQ(at(3, 1), static_cast<uint16_t>((0x8A >> 3) << 11 | (0x4B >> 2) << 5 | (0x2C >> 3)));
    // Column 5 lies right of the second quad, which ends at 4.5, and still holds the cleared
    // black.
    EXPECT_EQ(at(5, 1), 0x0000);
}

TEST(D3d8Contract, BrokenCallsAreRefusedAndCounted)
{
    struct case_ {
        const char* name;
        // Each function breaks one rule once and leaves the device fit for the fixture's
        // destructor. Lambdas without captures convert to this plain pointer.
        void (*act)(device_fixture& f);
    } cases[] = {
        { "draw outside a scene",
          [](device_fixture& f) {
              // The scene is ended for the draw only and begun again, so that the fixture has one
              // to end.
              f.dev->EndScene();
              EXPECT_EQ(f.quad(0, 0, 2, 2, 0xFFFFFFFFu), D3DERR_INVALIDCALL);
              f.dev->BeginScene();
          } },
        { "draw while locked",
          [](device_fixture& f) {
              uint8_t* p;
              f.vb->Lock(0, 0, &p, D3DLOCK_DISCARD);
              // The buffer is still locked here, so the draw is refused whatever the lock wrote.
              // The unlock comes after it on purpose.
              EXPECT_EQ(f.dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 1), D3DERR_INVALIDCALL);
              f.vb->Unlock();
          } },
        { "index outside the range",
          [](device_fixture& f) {
              std::vector<vtx> v(3, vtx{ 0, 0, 0, 1, 0, 0, 0, 0, 0, 0 });
              // Three vertices allow the indices 0 to 2, so the 3 is one too high.
              EXPECT_EQ(f.draw(D3DPT_TRIANGLELIST, v, { 0, 1, 3 }), D3DERR_INVALIDCALL);
          } },
        { "overwrite of drawn vertices",
          [](device_fixture& f) {
              f.quad(0, 0, 2, 2, 0xFFFFFFFFu);
              uint8_t* p;
              // The first 40 bytes are a vertex of the quad just drawn, which NOOVERWRITE promises
              // to leave alone. The refused lock did not take hold, so no unlock follows.
              EXPECT_EQ(f.vb->Lock(0, 40, &p, D3DLOCK_NOOVERWRITE), D3DERR_INVALIDCALL);
          } },
        { "lock twice",
          [](device_fixture& f) {
              uint8_t* p;
              f.ib->Lock(0, 0, &p, D3DLOCK_DISCARD);
              // The first lock is still open and has to survive the refusal; the single unlock
              // below closes it.
              EXPECT_EQ(f.ib->Lock(0, 0, &p, 0), D3DERR_INVALIDCALL);
              f.ib->Unlock();
          } },
        { "present inside a scene",
          [](device_fixture& f) { EXPECT_EQ(f.dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL); } },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        device_fixture f;
        c.act(f);
        // Exactly one: a broken call must be counted, and the calls around it must not be. The
        // message names the last error if the count is off.
        EXPECT_EQ(d3d8_contract_errors(), 1) << d3d8_last_contract_error();
    }
    // A discard lock starts the buffer over: writing at 0 again is fine.
    device_fixture f;
    f.quad(0, 0, 2, 2, 0xFFFFFFFFu);
    uint8_t* p;
    // The same 40 bytes that NOOVERWRITE was refused above. DISCARD gives up the old contents, so
    // there is nothing drawn left to protect.
    EXPECT_EQ(f.vb->Lock(0, 40, &p, D3DLOCK_DISCARD), D3D_OK);
    f.vb->Unlock();
    EXPECT_EQ(d3d8_contract_errors(), 0);
}

TEST(D3d8Lost, LostThenResetAfterTheBuffersGo)
{
    // Set before the device exists: it is lost after one present, and stays lost for two polls.
    d3d8_get_settings().lose_after_presents = 1;
    d3d8_get_settings().lost_frames = 2;
    {
        device_fixture f;
        // Presenting inside a scene is an error of its own, so the scene is closed first.
        f.dev->EndScene();
        EXPECT_EQ(f.dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        // Asking is what moves the sequence on: the first two calls say lost and the third says
        // ready for a reset.
        EXPECT_EQ(f.dev->TestCooperativeLevel(), D3DERR_DEVICELOST);
        EXPECT_EQ(f.dev->TestCooperativeLevel(), D3DERR_DEVICELOST);
        EXPECT_EQ(f.dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 16;
        pp.BackBufferHeight = 16;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        // The default-pool buffers are still bound: refused.
        EXPECT_EQ(f.dev->Reset(&pp), D3DERR_INVALIDCALL);
        // The refusal above was intended. Clearing it lets the last check of the test see only
        // errors that come later.
        d3d8_clear_contract_errors();
        // Taking the buffers off the device is enough for Reset to accept. The fixture keeps its
        // references and releases both in the destructor.
        f.dev->SetStreamSource(0, nullptr, 0);
        f.dev->SetIndices(nullptr, 0);
        EXPECT_EQ(f.dev->Reset(&pp), D3D_OK);
        EXPECT_EQ(f.dev->TestCooperativeLevel(), D3D_OK);
        // The destructor ends a scene when the device works again, so one has to be open.
        f.dev->BeginScene();
    }
    // Without this each later device in the process would be lost after its first present.
    d3d8_reset_settings();
    // Comes after the fixture's scope, so the teardown is checked as well.
    EXPECT_EQ(d3d8_contract_errors(), 0);
}

// A reset takes the back-buffer formats that creating the device takes, no other:
// a 16-bit texture layout as the back buffer is refused and the device keeps drawing
// into the buffer it has, up to its last pixel.
TEST(D3d8Lost, ResetRefusesBackBufferFormatsTheDeviceCannotDraw)
{
    for (D3DFORMAT format : { D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5, D3DFMT_A8R3G3B2, D3DFMT_X4R4G4B4 }) {
        SCOPED_TRACE(static_cast<int>(format));
        device_fixture f(5, 3);
        // The scene is ended and the buffers taken off first, because bound buffers also make
        // Reset fail; the refusal below is then due to the format alone.
        f.dev->EndScene();
        f.dev->SetStreamSource(0, nullptr, 0);
        f.dev->SetIndices(nullptr, 0);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 5;
        pp.BackBufferHeight = 3;
        pp.BackBufferFormat = format;
        EXPECT_EQ(f.dev->Reset(&pp), D3DERR_INVALIDCALL);
        // Refusing the reset leaves the device usable, but the bindings removed above have to be
        // made again with the 40-byte stride before drawing.
        f.dev->SetStreamSource(0, f.vb, 40);
        f.dev->SetIndices(f.ib, 0);
        f.dev->BeginScene();
        // From -0.5 to 4.5 and 2.5 covers columns 0 to 4 and rows 0 to 2, the whole 5 by 3
        // picture. The last pixel, (4, 2), shows that size and pixel width still fit the old
        // buffer.
        ASSERT_EQ(f.quad(-0.5f, -0.5f, 4.5f, 2.5f, 0xFF336699u), D3D_OK);
        EXPECT_EQ(d3d8_back_buffer()->format, D3DFMT_X8R8G8B8);
        EXPECT_EQ(f.pixel(4, 2), 0xFF336699u);
    }
    // Leaves the shared count at zero after the refusals that this test provoked.
    d3d8_clear_contract_errors();
}

TEST(D3d8Settings, TextListSetsTheCard)
{
    d3d8_settings s;
    // The list takes name=value pairs, with hexadecimal or decimal numbers, and bare words such as
    // pow2 that set a flag. It fills a local object, so the settings in use do not change.
    ASSERT_TRUE(d3d8_settings_from_text(&s, "vendor=0x10DE,device=0x150,max_texture=256,pow2,refuse=A4R4G4B4,lose=3"));
    EXPECT_EQ(s.identifier.VendorId, 0x10DEu);
    EXPECT_EQ(s.identifier.DeviceId, 0x150u);
    EXPECT_EQ(s.caps.MaxTextureWidth, 256u);
    EXPECT_TRUE(s.caps.TextureCaps & D3DPTEXTURECAPS_POW2);
    ASSERT_EQ(s.refused_formats.size(), 1u);
    EXPECT_EQ(s.refused_formats[0], D3DFMT_A4R4G4B4);
    EXPECT_EQ(s.lose_after_presents, 3);
    // An unknown word makes the whole call return false rather than being skipped.
    EXPECT_FALSE(d3d8_settings_from_text(&s, "bogus"));
    EXPECT_STREQ(d3d8_result_text(D3D_OK), "No error.");
    EXPECT_STREQ(d3d8_result_text(12345), "Unrecognized error value.");
}

} // namespace
