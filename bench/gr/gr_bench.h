// What the renderer's frame benchmarks share: the peer opened on a single-threaded
// llvmpipe with a scratch folder, one of our frames captured for the peer, our
// screen's pixels and their pictures.
#pragma once

#include "platform/d3d8/d3d8.h"
#include "tests/d3d8/gl_peer.h"

#include <cstdint>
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

// With TARN_BENCH_DUMP naming a folder, writes a picture of w x h there as "<name>.tga".
void dump(const char* name, const std::vector<uint32_t>& px, int w, int h);

} // namespace gr_bench
