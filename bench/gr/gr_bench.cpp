/*
 * Turns one recorded frame into a timed comparison between the Direct3D 8 device and an OpenGL
 * peer. A caller opens the peer first, records a frame with capture, shuts its own renderer down
 * and hands the recording to replay_both. That builds a device_replay, whose constructor does the
 * slow work once so that run only sets states, uploads, draws and reads back. Untimed replays of
 * each input are checked first and then serve as the reference pictures for the timed ones. The
 * screens, the reference frames and the current input number live in replay_both and are shared by
 * reference with the callbacks it passes to the timer.
 */
#include "bench/gr/gr_bench.h"

#include "bench/paired.h"
#include "tests/d3d8/gl_peer.h"
#include "tests/gr/gr_scene.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace gr_bench {

std::string open(const char* name)
{
    // Both variables must be set before the peer opens, because Mesa reads them while it loads and
    // sets up its driver.
    setenv("LP_NUM_THREADS", "0", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    std::string reason;
    if (!gl_peer::open(&reason)) {
        std::printf("no Mesa OpenGL: %s\n", reason.c_str());
        return {};
    }
    std::string folder = std::string("/tmp/tarn-") + name + "-bench-XXXXXX";
    // mkdtemp replaces the six X characters in place, so the string itself holds the final path
    // afterwards.
    if (!mkdtemp(folder.data())) {
        std::printf("no scratch folder\n");
        return {};
    }
    return folder;
}

captured_frame capture(const std::function<void()>& frame)
{
    captured_frame out;
    // Drops calls recorded earlier, so that the capture holds this frame's alone.
    d3d8_clear_capture();
    d3d8_get_settings().capture = true;
    // The counter keeps running across frames, so the frame's own pixels are the difference: 1,000
    // before and 5,000 after give 4,000.
    const uint64_t before = d3d8_pixels_drawn();
    frame();
    out.pixels = d3d8_pixels_drawn() - before;
    d3d8_get_settings().capture = false;
    // The recording has to be taken into the result before the next line empties the device's
    // store.
    out.capture = d3d8_captured();
    d3d8_clear_capture();
    for (const d3d8_captured_call& c : out.capture.calls)
        if (c.is_draw) {
            out.draws++;
            out.triangles += c.indices.size() / 3;
        }
    return out;
}

void replay(gl_peer::prepared_frame& frame, std::vector<uint8_t>* screen)
{
    gl_peer::run(frame);
    gl_peer::finish();
    gl_peer::read(frame, screen);
}

// Keeps a reference to the capture, not a copy, so the capture must outlive this object. Each
// failure path calls release, which leaves dev_ null and so makes ready() false; run and wipe may
// be called only when ready() is true.
device_replay::device_replay(const d3d8_capture& capture) : capture_(capture)
{
    d3d_ = Direct3DCreate8(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = capture.width;
    pp.BackBufferHeight = capture.height;
    pp.BackBufferFormat = capture.back_buffer_format;
    pp.EnableAutoDepthStencil = 1;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    if (!d3d_ || d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev_) != D3D_OK) {
        std::printf("no device of %ux%u for the replay\n", capture.width, capture.height);
        // With dev_ null, release skips the unbinding calls and still gives back d3d_ if that was
        // made.
        dev_ = nullptr;
        release();
        return;
    }
    // One vertex buffer and one index buffer serve all draws, so they are sized for the largest of
    // each. The two maxima may come from different draws.
    size_t vertex_bytes = 0, index_count = 0;
    // One entry per call, clears included, so that run can use the same k for the call and its
    // indices. A clear's entry stays empty.
    indices_.resize(capture.calls.size());
    for (size_t k = 0; k < capture.calls.size(); k++) {
        const d3d8_captured_call& c = capture.calls[k];
        if (!c.is_draw)
            continue;
        vertex_bytes = std::max(vertex_bytes, c.vertices.size());
        index_count = std::max(index_count, c.indices.size());
        for (uint32_t i : c.indices) {
            // The cast below would wrap a larger index silently: 70000 would become 4464 and pick
            // another vertex.
            if (i > 0xFFFF) {
                std::printf("a draw's index %u does not fit 16 bits\n", i);
                release();
                return;
            }
            indices_[k].push_back(static_cast<uint16_t>(i));
        }
    }
    const uint32_t usage = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC;
    // The lower bounds of one vertex and three indices (6 bytes) avoid asking for a buffer of size
    // zero when the capture has no draws. Dynamic usage is what permits the discarding locks in
    // run.
    dev_->CreateVertexBuffer(static_cast<uint32_t>(std::max<size_t>(vertex_bytes, D3D8_VERTEX_SIZE)), usage,
                             D3D8_VERTEX_FVF, D3DPOOL_DEFAULT, &vb_);
    dev_->CreateIndexBuffer(static_cast<uint32_t>(std::max<size_t>(index_count, 3) * 2), usage, D3DFMT_INDEX16,
                            D3DPOOL_DEFAULT, &ib_);
    for (const d3d8_captured_texture& t : capture.textures) {
        IDirect3DTexture8* tex = nullptr;
        // The test for no levels comes first because widths[0] and heights[0] do not exist without
        // one.
        if (t.levels.empty() || dev_->CreateTexture(t.widths[0], t.heights[0], static_cast<uint32_t>(t.levels.size()),
                                                    0, t.format, D3DPOOL_MANAGED, &tex) != D3D_OK) {
            std::printf("a captured texture of format %d is not made again\n", static_cast<int>(t.format));
            // The null keeps later textures at their captured numbers, and the check after the
            // loop finds it and gives up the whole replay.
            textures_.push_back(nullptr);
            continue;
        }
        for (size_t l = 0; l < t.levels.size(); l++) {
            D3DLOCKED_RECT lr;
            tex->LockRect(static_cast<uint32_t>(l), &lr, nullptr, 0);
            // Bytes in one tightly packed row: a level of 16,384 bytes and height 64 has rows of
            // 256. Rows are copied singly because the locked pitch may be larger. The lower bound
            // of 1 avoids dividing by zero.
            const size_t row = t.levels[l].size() / std::max<uint32_t>(t.heights[l], 1);
            for (uint32_t y = 0; y < t.heights[l]; y++)
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + static_cast<size_t>(y) * static_cast<size_t>(lr.Pitch),
                            &t.levels[l][y * row], row);
            tex->UnlockRect(static_cast<uint32_t>(l));
        }
        textures_.push_back(tex);
    }
    if (!vb_ || !ib_ || std::find(textures_.begin(), textures_.end(), nullptr) != textures_.end()) {
        std::printf("the replay's buffers or textures are not made\n");
        release();
        return;
    }
    // Bound once here and not again in run, which refills these same buffers for each draw. In
    // Direct3D 8 a vertex format code passed as the vertex shader selects fixed-function
    // processing.
    dev_->SetStreamSource(0, vb_, D3D8_VERTEX_SIZE);
    dev_->SetIndices(ib_, 0);
    dev_->SetVertexShader(D3D8_VERTEX_FVF);
}

device_replay::~device_replay()
{
    release();
}

// Unbinds everything from the device, then releases the textures and buffers, then the device, and
// the Direct3D object last. Pointers are nulled and the texture list emptied, so the destructor
// can call this again after a failed constructor without releasing anything twice.
void device_replay::release()
{
    if (dev_) {
        dev_->SetStreamSource(0, nullptr, 0);
        dev_->SetIndices(nullptr, 0);
        for (uint32_t i = 0; i < D3D8_MAX_STAGES; i++)
            dev_->SetTexture(i, nullptr);
    }
    for (IDirect3DTexture8* t : textures_)
        if (t)
            t->Release();
    textures_.clear();
    if (vb_)
        vb_->Release();
    if (ib_)
        ib_->Release();
    vb_ = nullptr;
    ib_ = nullptr;
    if (dev_)
        dev_->Release();
    if (d3d_)
        d3d_->Release();
    dev_ = nullptr;
    d3d_ = nullptr;
}

// Whatever is passed as calls, the indices, textures and screen size still come from the
// constructor's capture. The other capture must therefore have the same calls in the same order,
// with vertex data no larger than the buffers made for the original.
void device_replay::run(std::vector<uint8_t>* screen, const d3d8_capture* calls)
{
    const d3d8_capture& from = calls ? *calls : capture_;
    dev_->BeginScene();
    for (size_t k = 0; k < from.calls.size(); k++) {
        const d3d8_captured_call& c = from.calls[k];
        dev_->SetViewport(&c.viewport);
        if (!c.is_draw) {
            // A count of zero with a null pointer makes Direct3D clear the whole viewport, which
            // is why the viewport is set before this.
            dev_->Clear(static_cast<uint32_t>(c.rects.size()), c.rects.empty() ? nullptr : c.rects.data(),
                        c.clear_flags, c.clear_color, c.clear_z, 0);
            continue;
        }
        // Setting the full table for each draw means no state left by an earlier draw or frame can
        // affect this one.
        for (int rs = 0; rs < D3D8_RENDER_STATE_COUNT; rs++)
            dev_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(rs), c.render_states[rs]);
        for (int stage = 0; stage < D3D8_MAX_STAGES; stage++) {
            for (int ss = 0; ss < D3D8_STAGE_STATE_COUNT; ss++)
                dev_->SetTextureStageState(static_cast<uint32_t>(stage), static_cast<D3DTEXTURESTAGESTATETYPE>(ss),
                                           c.stage_states[stage][ss]);
            // A negative number means that the stage had no texture; unbinding it keeps the
            // previous draw's texture from staying in place.
            const int t = c.textures[stage];
            dev_->SetTexture(static_cast<uint32_t>(stage), t >= 0 ? textures_[static_cast<size_t>(t)] : nullptr);
        }
        const std::vector<uint16_t>& indices = indices_[k];
        const size_t vertices = c.vertices.size() / D3D8_VERTEX_SIZE;
        // Skips a draw with nothing to upload; a lock size of zero would mean the whole buffer to
        // Direct3D.
        if (indices.empty() || vertices == 0)
            continue;
        uint8_t* p;
        // Each draw writes from offset 0 and needs nothing of the previous contents, so the lock
        // discards them and need not wait for earlier draws to finish with the buffer.
        vb_->Lock(0, static_cast<uint32_t>(c.vertices.size()), &p, D3DLOCK_DISCARD);
        std::memcpy(p, c.vertices.data(), c.vertices.size());
        vb_->Unlock();
        ib_->Lock(0, static_cast<uint32_t>(indices.size() * 2), &p, D3DLOCK_DISCARD);
        std::memcpy(p, indices.data(), indices.size() * 2);
        ib_->Unlock();
        // Converts an index count to a primitive count: 12 indices are 6 lines or 4 triangles.
        const uint32_t per = c.type == D3DPT_LINELIST ? 2 : 3;
        dev_->DrawIndexedPrimitive(c.type, 0, static_cast<uint32_t>(vertices), 0,
                                   static_cast<uint32_t>(indices.size() / per));
    }
    dev_->EndScene();
    const size_t w = capture_.width, h = capture_.height;
    // Allocates on the first frame at most; later frames of the same size reuse the storage, which
    // keeps allocation out of the timed runs.
    screen->resize(w * h * 4);
    IDirect3DSurface8* bb = nullptr;
    dev_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb);
    D3DLOCKED_RECT lr;
    bb->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    // The surface's pitch may exceed w * 4 bytes, so rows are packed one by one into the screen
    // buffer.
    for (size_t y = 0; y < h; y++)
        std::memcpy(&(*screen)[y * w * 4], static_cast<const uint8_t*>(lr.pBits) + y * static_cast<size_t>(lr.Pitch),
                    w * 4);
    bb->UnlockRect();
    bb->Release();
}

d3d8_capture moved_capture(const d3d8_capture& capture, float dx, float dy)
{
    d3d8_capture moved = capture;
    // Relies on x and y being the first two floats of each vertex. They go through memcpy because
    // the vertices are raw bytes; the other fields are untouched, and a call without vertices
    // passes through unchanged.
    for (d3d8_captured_call& c : moved.calls)
        for (size_t at = 0; at + D3D8_VERTEX_SIZE <= c.vertices.size(); at += D3D8_VERTEX_SIZE) {
            float xy[2];
            std::memcpy(xy, &c.vertices[at], sizeof xy);
            xy[0] += dx;
            xy[1] += dy;
            std::memcpy(&c.vertices[at], xy, sizeof xy);
        }
    return moved;
}

void require_alike(const char* what, const std::vector<uint32_t>& ours, const std::vector<uint32_t>& theirs,
                   int tolerance, size_t most)
{
    // The sizes must agree before pixels are compared pair by pair.
    tarn_bench::require(ours.size() == theirs.size(), "%s: %zu pixels against %zu", what, ours.size(), theirs.size());
    const size_t apart = gl_peer::pixels_apart(ours, theirs, tolerance);
    std::printf("%s: %zu of %zu pixels apart by more than %d in a channel (at most %zu allowed)\n", what, apart,
                ours.size(), tolerance, most);
    tarn_bench::require(apart <= most, "%s: %zu of %zu pixels apart by more than %d in a channel, at most %zu allowed",
                        what, apart, ours.size(), tolerance, most);
}

void dump(const char* name, const std::vector<uint32_t>& px, int w, int h)
{
    if (const char* folder = std::getenv("TARN_BENCH_DUMP"))
        gr_scene::save_picture(std::string(folder) + "/" + name + ".tga", px, w, h);
}

bool replay_both(const captured_frame& captured, const std::vector<uint32_t>& ours, int w, int h, const char* name,
                 const char* title, int pairs, int tolerance, size_t most, tarn_bench::pair_result* result)
{
    device_replay replay(captured.capture);
    if (!replay.ready())
        return false;
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    std::vector<uint8_t> our_screen(bytes), peer_screen(bytes);
    // Replays the unmoved capture and allows no difference at all, which shows that the recording
    // holds everything needed to rebuild the real frame before anything is timed.
    replay.run(&our_screen);
    require_alike("our replay against our frame", gl_peer::rgb(our_screen), ours, 0, 0);
    // Each input's frame replayed untimed by both: ours of the capture is our frame,
    // the peer's alike with ours on every input.
    std::vector<d3d8_capture> captures{ captured.capture };
    // Input 1 is moved by (3, 2) pixels and input 2 by (6, 4); input 0 stays where it was.
    for (int k = 1; k < REPLAY_INPUTS; k++)
        captures.push_back(moved_capture(captured.capture, 3.0f * static_cast<float>(k), 2.0f * static_cast<float>(k)));
    std::vector<std::shared_ptr<gl_peer::prepared_frame>> prepared;
    std::vector<std::vector<uint32_t>> ours_of, theirs_of;
    for (int k = 0; k < REPLAY_INPUTS; k++) {
        const d3d8_capture& c = captures[static_cast<size_t>(k)];
        replay.run(&our_screen, &c);
        ours_of.push_back(gl_peer::rgb(our_screen));
        // Prepared once per input and kept, so the timed peer runs do no conversion or upload of
        // their own.
        prepared.push_back(gl_peer::prepare(c));
        gr_bench::replay(*prepared.back(), &peer_screen);
        theirs_of.push_back(gl_peer::rgb(peer_screen));
        const std::string what = "ours against the peer, input " + std::to_string(k);
        require_alike(what.c_str(), ours_of.back(), theirs_of.back(), tolerance, most);
        // A moved frame must differ from input 0's in more pixels than the peer check forgives.
        // With most at 307, at least 308 must change; otherwise a picture of the wrong input could
        // pass as the right one.
        tarn_bench::require(k == 0 || gl_peer::pixels_apart(ours_of.back(), ours_of[0], 0) > most,
                            "%s: input %d gives input 0's frame", title, k);
    }
    dump((std::string(name) + "-ours").c_str(), ours, w, h);
    dump((std::string(name) + "-peer").c_str(), theirs_of[0], w, h);
    // Set by the rotation callback and read by both runs and both checks, so the two sides of a
    // pair replay the same input and are compared with that input's reference frames.
    size_t input = 0;
    *result = tarn_bench::run_pairs_on(
        title, gl_peer::renderer().c_str(), pairs,
        tarn_bench::run_inputs{ REPLAY_INPUTS, [&](int k) { input = static_cast<size_t>(k); } },
        [&] { replay.run(&our_screen, &captures[input]); }, [&] { gr_bench::replay(*prepared[input], &peer_screen); },
        frame_check(
            &our_screen, [&]() -> const std::vector<uint32_t>& { return ours_of[input]; }, [&] { replay.wipe(); }),
        frame_check(
            &peer_screen, [&]() -> const std::vector<uint32_t>& { return theirs_of[input]; },
            [&] { wipe_peer_target(w, h, captured.capture.back_buffer_format == D3DFMT_R5G6B5); }));
    return true;
}

} // namespace gr_bench
