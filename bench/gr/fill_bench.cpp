// Fill rate: one recorded frame of about 800-pixel textured, blended, depth-tested
// triangles at 640 x 480, replayed on our device and on Mesa through EGL, alternating
// ours and the peer on the shared protocol (bench/paired.h). Each side's frame uploads the
// vertices, indices and texture, clears, draws and reads the pixels back into a
// buffer it keeps between frames, both in the device's 32-bit layout; the device,
// buffers and GL context are made before the timing. The two frames may have at most
// MOST_APART pixels apart by more than TOLERANCE in a channel (edges and blending
// rounded the other way), and each side's every frame (its frame buffer and its
// read-back copy wiped before it) must be its own untimed frame of the run's input,
// or the program ends with exit code 1. The pairs rotate among REPLAY_INPUTS
// frames: the recorded one and copies with every vertex moved by (3k, 2k) pixels,
// both sides of a pair drawing the same.
//
//   bench_gr_fill              llvmpipe with LP_NUM_THREADS=0, then softpipe (a child run)
//   bench_gr_fill softpipe     the softpipe half alone
#include "bench/gr/gr_bench.h"
#include "bench/paired.h"
#include "platform/d3d8/d3d8.h"
#include "tests/d3d8/gl_peer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int TOLERANCE = 8;
constexpr size_t MOST_APART = 640 * 480 / 1000;  // 0.1 %

float as_float(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// 600 triangles of about 800 pixels each, spread over the screen at random depths.
gl_peer::scene frame(double* pixels)
{
    gl_peer::scene s;
    s.width = 640;
    s.height = 480;
    s.clear_color = 0xFF102030u;
    s.texture_format = 26;
    s.texture_w = s.texture_h = 64;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            s.texels.push_back(static_cast<uint16_t>(0xC000 | ((x ^ y) & 15) << 8 | (x & 15) << 4 | (y & 15)));
    s.linear = true;
    s.src_blend = 5;
    s.dst_blend = 6;
    s.depth_test = true;
    s.depth_write = true;
    s.depth_func = 7;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> px(20.0f, 620.0f), py(20.0f, 460.0f), z(0.1f, 0.9f), a(0.0f, 6.2831853f);
    *pixels = 0.0;
    for (int t = 0; t < 600; t++) {
        float cx = px(rng), cy = py(rng), depth = z(rng), turn = a(rng);
        // An equilateral-ish triangle of area ~800: side ~43.
        for (int k = 0; k < 3; k++) {
            float ang = turn + static_cast<float>(k) * 2.0943951f;
            float values[10] = { cx + 24.8f * std::cos(ang), cy + 24.8f * std::sin(ang), depth, 1.0f,
                                 as_float(0xC0FFFFFFu - static_cast<uint32_t>(t) * 0x10101u), as_float(0xFF000000u),
                                 0.5f + std::cos(ang), 0.5f + std::sin(ang), 0.0f, 0.0f };
            s.vertices.insert(s.vertices.end(), values, values + 10);
            s.indices.push_back(static_cast<uint16_t>(3 * t + k));
        }
        *pixels += 0.75 * std::sqrt(3.0) * 24.8 * 24.8;
    }
    s.repeat = 4;
    *pixels *= s.repeat;
    return s;
}

// Our device made ready for the scene once (device, buffers, texture, states); each
// frame then does what the peer's frame does: upload the vertices, indices and
// texels, clear, draw, and read the back buffer out.
struct device_frame {
    IDirect3D8* d3d = nullptr;
    IDirect3DDevice8* dev = nullptr;
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    IDirect3DTexture8* tex = nullptr;
    const gl_peer::scene& s;
    std::vector<uint8_t> pixels;  // blue, green, red, alpha

    explicit device_frame(const gl_peer::scene& scene) : s(scene)
    {
        d3d = Direct3DCreate8(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = static_cast<uint32_t>(s.width);
        pp.BackBufferHeight = static_cast<uint32_t>(s.height);
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.EnableAutoDepthStencil = 1;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev);
        uint32_t usage = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC;
        dev->CreateVertexBuffer(static_cast<uint32_t>(s.vertices.size() * 4), usage, D3D8_VERTEX_FVF, D3DPOOL_DEFAULT,
                                &vb);
        dev->CreateIndexBuffer(static_cast<uint32_t>(s.indices.size() * 2), usage, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib);
        dev->CreateTexture(static_cast<uint32_t>(s.texture_w), static_cast<uint32_t>(s.texture_h), 1, 0,
                           static_cast<D3DFORMAT>(s.texture_format), D3DPOOL_MANAGED, &tex);
        dev->SetStreamSource(0, vb, 40);
        dev->SetIndices(ib, 0);
        dev->SetVertexShader(D3D8_VERTEX_FVF);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetTexture(0, tex);
        dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        dev->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
        dev->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        dev->SetRenderState(D3DRS_SRCBLEND, static_cast<uint32_t>(s.src_blend));
        dev->SetRenderState(D3DRS_DESTBLEND, static_cast<uint32_t>(s.dst_blend));
        dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        dev->SetRenderState(D3DRS_ZWRITEENABLE, 1);
        dev->SetRenderState(D3DRS_ZFUNC, static_cast<uint32_t>(s.depth_func));
        pixels.resize(static_cast<size_t>(s.width) * s.height * 4);
    }
    ~device_frame()
    {
        dev->SetStreamSource(0, nullptr, 0);
        dev->SetIndices(nullptr, 0);
        dev->SetTexture(0, nullptr);
        tex->Release();
        vb->Release();
        ib->Release();
        dev->Release();
        d3d->Release();
    }
    void draw()
    {
        uint8_t* p;
        vb->Lock(0, 0, &p, D3DLOCK_DISCARD);
        std::memcpy(p, s.vertices.data(), s.vertices.size() * 4);
        vb->Unlock();
        ib->Lock(0, 0, &p, D3DLOCK_DISCARD);
        std::memcpy(p, s.indices.data(), s.indices.size() * 2);
        ib->Unlock();
        D3DLOCKED_RECT lr;
        tex->LockRect(0, &lr, nullptr, 0);
        for (int y = 0; y < s.texture_h; y++)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &s.texels[static_cast<size_t>(y) * s.texture_w],
                        static_cast<size_t>(s.texture_w) * 2);
        tex->UnlockRect(0);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, s.clear_color, 0.0f, 0);
        dev->BeginScene();
        for (int r = 0; r < s.repeat; r++)
            dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<uint32_t>(s.vertices.size() / 10), 0,
                                      static_cast<uint32_t>(s.indices.size() / 3));
        dev->EndScene();
        IDirect3DSurface8* bb = nullptr;
        dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb);
        bb->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        for (int y = 0; y < s.height; y++)
            std::memcpy(&pixels[static_cast<size_t>(y) * s.width * 4],
                        static_cast<const uint8_t*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch,
                        static_cast<size_t>(s.width) * 4);
        bb->UnlockRect();
        bb->Release();
    }
};

int run(const char* label)
{
    std::string reason;
    if (!gl_peer::open(&reason)) {
        std::printf("no Mesa OpenGL: %s\n", reason.c_str());
        return 1;
    }
    double pixels;
    gl_peer::scene s = frame(&pixels);
    device_frame ours(s);
    // The inputs' vertices (ten floats each, the first two its place on the screen).
    std::vector<std::vector<float>> vertices_of;
    for (int k = 0; k < gr_bench::REPLAY_INPUTS; k++) {
        std::vector<float> v = s.vertices;
        for (size_t at = 0; at + 10 <= v.size(); at += 10) {
            v[at] += static_cast<float>(3 * k);
            v[at + 1] += static_cast<float>(2 * k);
        }
        vertices_of.push_back(v);
    }
    // the same pixels on both sides, within a step of rounding, on every input
    std::vector<uint8_t> theirs(ours.pixels.size());
    std::vector<std::vector<uint32_t>> ours_of, theirs_of;
    for (int k = 0; k < gr_bench::REPLAY_INPUTS; k++) {
        s.vertices = vertices_of[static_cast<size_t>(k)];
        ours.draw();
        gl_peer::draw(s, &theirs);
        ours_of.push_back(gl_peer::rgb(ours.pixels));
        theirs_of.push_back(gl_peer::rgb(theirs));
        const size_t apart = gl_peer::pixels_apart(ours_of.back(), theirs_of.back(), TOLERANCE);
        std::printf("%s, input %d: %.1f Mpixels a frame; %zu of %zu pixels apart by more than %d in a channel (at most "
                    "%zu allowed)\n",
                    label, k, pixels / 1e6, apart, theirs_of.back().size(), TOLERANCE, MOST_APART);
        tarn_bench::require(apart <= MOST_APART,
                            "%s, input %d: %zu pixels apart by more than %d in a channel, at most %zu allowed", label, k,
                            apart, TOLERANCE, MOST_APART);
        tarn_bench::require(k == 0 || gl_peer::pixels_apart(ours_of.back(), ours_of[0], 0) > MOST_APART,
                            "%s: input %d gives input 0's frame", label, k);
    }
    size_t input = 0;
    std::string title = std::string("fill frame, ") + label;
    // Every frame, its buffers wiped before it (the device's back buffer, the GL
    // framebuffer and the read-back copy), must be the side's untimed one of its input.
    tarn_bench::run_pairs_on(
        title.c_str(), gl_peer::renderer().c_str(), 15,
        tarn_bench::run_inputs{ gr_bench::REPLAY_INPUTS,
                                [&](int k) {
                                    input = static_cast<size_t>(k);
                                    s.vertices = vertices_of[input];
                                } },
        [&] { ours.draw(); },
        [&] {
            gl_peer::draw(s, &theirs);
            gl_peer::finish();
        },
        gr_bench::frame_check(
            &ours.pixels, [&]() -> const std::vector<uint32_t>& { return ours_of[input]; },
            [&] { gr_bench::wipe_back_buffer(ours.dev); }),
        gr_bench::frame_check(
            &theirs, [&]() -> const std::vector<uint32_t>& { return theirs_of[input]; },
            [&] { gr_bench::wipe_peer_target(s.width, s.height, s.back_buffer_16); }));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "softpipe") == 0) {
        setenv("GALLIUM_DRIVER", "softpipe", 1);
        return run("softpipe");
    }
    setenv("LP_NUM_THREADS", "0", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    int status = run("llvmpipe LP_NUM_THREADS=0");
    std::string self = std::string("\"") + argv[0] + "\" softpipe";
    return status | std::system(self.c_str());
}
