// Golden frames for the renderer: what the renderer sends to our device during a
// frame is captured call by call and replayed on Mesa's llvmpipe (the same resolved
// states, textures and device vertices); the two pictures must agree.
//
//     gr_golden::start();          // before the frame's first clear
//     ... clear, set up the view, draw ...
//     gr_golden::frame f = gr_golden::finish();
//     EXPECT_LE(f.apart, f.pixels / 200) << f.describe();
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct d3d8_capture;

namespace gr_golden {

// Opens the peer: false with a reason when Mesa's OpenGL is not here (the caller
// reports a missing oracle).
bool peer_ready(std::string* reason);

// Starts keeping the live device's clears and draws (what was kept before is
// dropped). The frame must begin with a clear of the whole screen inside the capture.
void start();

struct frame {
    std::vector<uint32_t> ours, peer;  // 0xRRGGBB, rows from the top
    int width = 0, height = 0;
    size_t pixels = 0;
    size_t apart = 0;  // pixels with a channel more than the tolerance apart
    int worst = 0;     // the largest channel difference
    int draws = 0;     // draws captured
    std::string describe() const;
};

// Draws the pending batch of the 2D and 3D calls, stops the capture and compares our back buffer with the
// peer's replay of the captured calls. With TARN_GOLDEN_DUMP naming a folder both
// pictures are written there as "<name>-ours.tga" and "<name>-peer.tga".
frame finish(const char* name, int tolerance = 8);

// The capture of the last frame (valid until the next start).
const d3d8_capture& captured();

} // namespace gr_golden
