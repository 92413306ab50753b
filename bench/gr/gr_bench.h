// What the renderer's frame benchmarks share: the peer opened on a single-threaded
// llvmpipe with a scratch folder, one of our frames captured, the capture replayed on
// our device and on the peer alike, the pixel checks and the pictures.
#pragma once

#include "bench/paired.h"
#include "platform/d3d8/d3d8.h"
#include "tests/d3d8/gl_peer.h"
#include "tests/d3d8/gl_peer_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace gr_bench {

// Opens the peer on llvmpipe (LP_NUM_THREADS=0) and makes the folder
// "/tmp/tarn-<name>-bench-XXXXXX"; the folder's path, or empty after printing why.
std::string open(const char* name);

struct captured_frame {
    d3d8_capture capture;
    uint64_t pixels = 0;  // drawn by our device
    int draws = 0;
    size_t triangles = 0;
};

// Runs `frame` once with the device's calls captured.
captured_frame capture(const std::function<void()>& frame);

// The peer's frame of a prepared capture: drawn, waited for and read back into a
// buffer kept between frames, in the layout our screen is read in (blue, green, red,
// alpha bytes).
void replay(gl_peer::prepared_frame& frame, std::vector<uint8_t>* screen);

// The capture replayed on our own device, the same work as the peer's replay: made
// ready before the timing (a device of the capture's size, its textures created and
// filled, each draw's indices laid out as 16-bit numbers), as the peer's prepare
// uploads the textures and converts the vertices. Each frame sets every call's
// viewport, all its render and stage states and its textures, writes the draw's
// vertices and indices into the device's buffers, clears and draws, and reads the
// back buffer into a buffer kept between frames (blue, green, red, alpha bytes).
// Needs the renderer's device gone: the device allows one at a time.
class device_replay {
public:
    explicit device_replay(const d3d8_capture& capture);
    ~device_replay();
    device_replay(const device_replay&) = delete;
    device_replay& operator=(const device_replay&) = delete;
    // False (after printing why) when the device or a texture could not be made.
    bool ready() const { return dev_ != nullptr; }
    // `calls`: those of the capture, or of another made from it that differs only
    // in its vertices (moved_capture).
    void run(std::vector<uint8_t>* screen, const d3d8_capture* calls = nullptr);
    // The device's back buffer filled with the marker.
    void wipe();

private:
    void release();

    const d3d8_capture& capture_;
    IDirect3D8* d3d_ = nullptr;
    IDirect3DDevice8* dev_ = nullptr;
    IDirect3DVertexBuffer8* vb_ = nullptr;
    IDirect3DIndexBuffer8* ib_ = nullptr;
    std::vector<IDirect3DTexture8*> textures_;
    std::vector<std::vector<uint16_t>> indices_;  // per call
};

// The capture with every draw's vertices moved by (dx, dy) pixels on the screen
// (the vertices are transformed already): the frame of another input, with the same
// calls, states and textures.
d3d8_capture moved_capture(const d3d8_capture& capture, float dx, float dy);

// Our pixels against the peer's (0xRRGGBB): prints how many are apart by more than
// `tolerance` in a channel, and ends the program with a message when more than
// `most` are.
void require_alike(const char* what, const std::vector<uint32_t>& ours, const std::vector<uint32_t>& theirs,
                   int tolerance, size_t most);

// The marker the frame checks wipe with: a grey that no frame here is all of.
constexpr uint8_t MARKER = 0xA5;

// The frames the replays rotate among: the capture and two moved copies.
constexpr int REPLAY_INPUTS = 3;

// Our device's back buffer filled with the marker, as a frame that is not drawn
// leaves it.
inline void wipe_back_buffer(IDirect3DDevice8* dev)
{
    IDirect3DSurface8* bb = nullptr;
    dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb);
    D3DSURFACE_DESC desc;
    bb->GetDesc(&desc);
    D3DLOCKED_RECT lr;
    bb->LockRect(&lr, nullptr, 0);
    const size_t row = static_cast<size_t>(desc.Width) * (desc.Format == D3DFMT_R5G6B5 ? 2 : 4);
    for (uint32_t y = 0; y < desc.Height; y++)
        std::memset(static_cast<uint8_t*>(lr.pBits) + static_cast<size_t>(y) * static_cast<size_t>(lr.Pitch), MARKER,
                    row);
    bb->UnlockRect();
    bb->Release();
}

inline void device_replay::wipe()
{
    wipe_back_buffer(dev_);
}

// The peer's framebuffer of w x h filled with the marker colour (its depth left as
// it is), the state the clear touches put back.
inline void wipe_peer_target(int w, int h, bool sixteen)
{
    gl_peer::targets(w, h, sixteen);
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), mask[4];
    GLfloat colour[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(MARKER / 255.0f, MARKER / 255.0f, MARKER / 255.0f, MARKER / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(colour[0], colour[1], colour[2], colour[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    if (scissor)
        glEnable(GL_SCISSOR_TEST);
    glFinish();
}

// The check of every frame of a side, read back into `screen` (blue, green, red,
// alpha bytes): before each run the frame's target (`wipe_target`: our device's back
// buffer or the peer's framebuffer) and the read-back copy are filled with the
// marker, so a run that does not clear, draw and read back leaves marker pixels; it
// must then hold `want()` (0xRRGGBB: the side's untimed frame of the run's input)
// exactly.
inline tarn_bench::run_check frame_check(std::vector<uint8_t>* screen, std::function<const std::vector<uint32_t>&()> want,
                                         std::function<void()> wipe_target)
{
    return { [screen, wipe_target] {
                wipe_target();
                std::fill(screen->begin(), screen->end(), MARKER);
            },
             [screen, want] {
                 const std::vector<uint32_t>& first = want();
                 // compared in place: a check that made and freed a block of the
                 // frame's size between runs would change where the next run's
                 // blocks come from
                 size_t apart = first.size();
                 if (screen->size() == first.size() * 4) {
                     apart = 0;
                     for (size_t i = 0; i < first.size(); i++) {
                         const uint8_t* p = &(*screen)[4 * i];
                         apart += (static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0]) !=
                                  first[i];
                     }
                 }
                 return apart == 0 ? std::string()
                                   : tarn_bench::text_of("%zu of %zu pixels are not those of its untimed frame of "
                                                         "the input",
                                                         apart, first.size());
             } };
}

// Both sides replay `captured` in `pairs` timed pairs: ours on our own device, which
// must give `ours` (our real frame's pixels, w x h) exactly, and the peer, which must
// lie within `tolerance` and `most` of them. The pairs rotate among REPLAY_INPUTS
// frames: the capture, and the capture with its vertices moved (moved_capture), both
// sides of a pair replaying the same; each side's every timed frame, its frame
// buffers wiped before it, must equal its own untimed frame of that input
// (frame_check), and the two sides' untimed frames of each input must be alike. Pictures go out as
// "<name>-ours" and "<name>-peer". False (after printing why) when our device cannot
// replay the capture; a mismatch ends the program.
bool replay_both(const captured_frame& captured, const std::vector<uint32_t>& ours, int w, int h, const char* name,
                 const char* title, int pairs, int tolerance, size_t most, tarn_bench::pair_result* result);

// With TARN_BENCH_DUMP naming a folder, writes a picture of w x h there as "<name>.tga".
void dump(const char* name, const std::vector<uint32_t>& px, int w, int h);

} // namespace gr_bench
