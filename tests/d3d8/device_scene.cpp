// A resolved scene drawn on our device, with the states the renderer would send.
#include "platform/d3d8/d3d8.h"
#include "tests/d3d8/gl_peer.h"

#include <cstring>

namespace gl_peer {

namespace {

// The letters 't' and 'd' rely on draw_device setting argument 1 to the texture and argument 2 to
// the diffuse colour; swapping those arguments there would swap the two letters. An unlisted
// letter gives a plain modulate.
uint32_t colour_op(char op)
{
    switch (op) {
    case 't':
        return D3DTOP_SELECTARG1;
    case 'd':
        return D3DTOP_SELECTARG2;
    case 'a':
        return D3DTOP_ADD;
    case '2':
        return D3DTOP_MODULATE2X;
    case 's':
        return D3DTOP_ADDSIGNED;
    default:
        return D3DTOP_MODULATE;
    }
}

} // namespace

std::vector<uint32_t> draw_device(const scene& s)
{
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = static_cast<uint32_t>(s.width);
    pp.BackBufferHeight = static_cast<uint32_t>(s.height);
    pp.BackBufferFormat = s.back_buffer_16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
    pp.EnableAutoDepthStencil = 1;
    IDirect3DDevice8* dev = nullptr;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev);
    uint32_t usage = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC;
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    // A vertex is ten floats, 40 bytes; indices are 16 bits wide and taken in threes. Seven
    // vertices and nine indices take 280 and 18 bytes and draw three triangles.
    size_t n = s.vertices.size() / 10;
    dev->CreateVertexBuffer(static_cast<uint32_t>(n * 40), usage, D3D8_VERTEX_FVF, D3DPOOL_DEFAULT, &vb);
    dev->CreateIndexBuffer(static_cast<uint32_t>(s.indices.size() * 2), usage, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib);
    uint8_t* p;
    // A size of 0 locks the whole buffer. D3DLOCK_DISCARD goes with the D3DUSAGE_DYNAMIC that both
    // buffers are created with.
    vb->Lock(0, 0, &p, D3DLOCK_DISCARD);
    std::memcpy(p, s.vertices.data(), n * 40);
    vb->Unlock();
    ib->Lock(0, 0, &p, D3DLOCK_DISCARD);
    std::memcpy(p, s.indices.data(), s.indices.size() * 2);
    ib->Unlock();
    dev->SetStreamSource(0, vb, 40);
    dev->SetIndices(ib, 0);
    dev->SetVertexShader(D3D8_VERTEX_FVF);
    // The Direct3D default drops counter-clockwise triangles; without this line the index order of
    // a scene would decide what shows.
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    IDirect3DTexture8* tex = nullptr;
    if (s.texture_format) {
        dev->CreateTexture(static_cast<uint32_t>(s.texture_w), static_cast<uint32_t>(s.texture_h), 1, 0,
                           s.texture_format, D3DPOOL_MANAGED, &tex);
        D3DLOCKED_RECT lr;
        tex->LockRect(0, &lr, nullptr, 0);
        // A locked surface may pad its rows, so each row is placed by Pitch, while s.texels is
        // packed with texture_w entries of 2 bytes to a row.
        for (int y = 0; y < s.texture_h; y++)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &s.texels[static_cast<size_t>(y) * s.texture_w],
                        static_cast<size_t>(s.texture_w) * 2);
        tex->UnlockRect(0);
        dev->SetTexture(0, tex);
        uint32_t filter = s.linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
        dev->SetTextureStageState(0, D3DTSS_MINFILTER, filter);
        dev->SetTextureStageState(0, D3DTSS_MAGFILTER, filter);
        uint32_t address = s.clamp ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP;
        dev->SetTextureStageState(0, D3DTSS_ADDRESSU, address);
        dev->SetTextureStageState(0, D3DTSS_ADDRESSV, address);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, colour_op(s.colour_op));
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, colour_op(s.alpha_op));
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    } else {
        // Without a texture, colour and alpha come straight from the vertex, so the scene's
        // colour_op and alpha_op have no effect.
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    }
    // A src_blend of 0 stands for no blending; the two factors sent next then play no part.
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, s.src_blend ? 1 : 0);
    dev->SetRenderState(D3DRS_SRCBLEND, static_cast<uint32_t>(s.src_blend));
    dev->SetRenderState(D3DRS_DESTBLEND, static_cast<uint32_t>(s.dst_blend));
    dev->SetRenderState(D3DRS_ZENABLE, s.depth_test ? D3DZB_TRUE : D3DZB_FALSE);
    dev->SetRenderState(D3DRS_ZWRITEENABLE, s.depth_write ? 1 : 0);
    dev->SetRenderState(D3DRS_ZFUNC, static_cast<uint32_t>(s.depth_func));
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, s.alpha_test ? 1 : 0);
    dev->SetRenderState(D3DRS_ALPHAREF, static_cast<uint32_t>(s.alpha_ref));
    dev->SetRenderState(D3DRS_ALPHAFUNC, static_cast<uint32_t>(s.alpha_func));
    // No fog mode is set, so the fog factor is the top byte of the vertex's specular colour: 255
    // keeps the pixel's own colour, 0 gives the fog colour.
    dev->SetRenderState(D3DRS_FOGENABLE, s.fog ? 1 : 0);
    dev->SetRenderState(D3DRS_FOGCOLOR, s.fog_color);
    // Depth starts at 0.0, the near end. For a scene with z above 0, a "less" test therefore
    // leaves the clear colour, while "greater" lets the first triangle through.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, s.clear_color, 0.0f, 0);
    dev->BeginScene();
    for (int r = 0; r < s.repeat; r++)
        dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<uint32_t>(n), 0,
                                  static_cast<uint32_t>(s.indices.size() / 3));
    dev->EndScene();
    IDirect3DSurface8* bb = nullptr;
    dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb);
    D3DLOCKED_RECT lr;
    bb->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    // One 0x00RRGGBB value per pixel, top row first, whatever the back buffer format, so that
    // callers can compare pictures directly.
    std::vector<uint32_t> out(static_cast<size_t>(s.width) * s.height);
    for (int y = 0; y < s.height; y++) {
        const uint8_t* row = static_cast<const uint8_t*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch;
        for (int x = 0; x < s.width; x++) {
            uint32_t c;
            if (s.back_buffer_16) {
                uint32_t v = static_cast<uint32_t>(row[2 * x] | row[2 * x + 1] << 8);
                // Repeating the high bits at the bottom stretches a channel over 0 to 255: r5 = 31
                // gives 248 | 7 = 255, g6 = 32 gives 128 | 2 = 130. Shifting right by 3 or 2
                // returns the original value, which the golden test uses to compare in back buffer
                // levels.
                uint32_t r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
                c = ((r5 << 3) | (r5 >> 2)) << 16 | ((g6 << 2) | (g6 >> 4)) << 8 | ((b5 << 3) | (b5 >> 2));
            } else {
                // X8R8G8B8 lies in memory as blue, green, red and an unused byte, which is left
                // out here.
                c = static_cast<uint32_t>(row[4 * x + 2] << 16 | row[4 * x + 1] << 8 | row[4 * x]);
            }
            out[static_cast<size_t>(y) * s.width + x] = c;
        }
    }
    bb->UnlockRect();
    bb->Release();
    // The device holds references to what is bound, so the bindings go first, then the resources,
    // then the device and the object that created it.
    dev->SetStreamSource(0, nullptr, 0);
    dev->SetIndices(nullptr, 0);
    dev->SetTexture(0, nullptr);
    if (tex)
        tex->Release();
    vb->Release();
    ib->Release();
    dev->Release();
    d3d->Release();
    return out;
}

} // namespace gl_peer
