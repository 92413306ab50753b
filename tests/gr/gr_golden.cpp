/*
 * Compares our device's picture of one frame with the OpenGL peer's picture of the same calls.
 * start() empties the device's capture and switches it on; the test then draws, and finish() stops
 * the capture, keeps it in g_last, replays it on the peer and measures the differences. captured()
 * returns a reference to g_last, whose contents the next finish() replaces.
 */
#include "tests/gr/gr_golden.h"

#include "platform/d3d8/d3d8.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "tests/d3d8/gl_peer.h"
#include "tests/gr/gr_scene.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace gr_golden {

namespace {

d3d8_capture g_last;

std::vector<uint32_t> back_buffer()
{
    std::vector<uint32_t> out;
    // With no back buffer the picture stays empty, so finish() reports 0 pixels.
    IDirect3DSurface8* bb = d3d8_back_buffer();
    if (!bb)
        return out;
    out.resize(static_cast<size_t>(bb->width) * bb->height);
    for (uint32_t y = 0; y < bb->height; y++) {
        // Rows are stepped by the pitch in bytes, which may be larger than the visible width.
        const uint8_t* row = bb->pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(bb->pitch);
        for (uint32_t x = 0; x < bb->width; x++) {
            uint32_t c;
            if (bb->format == D3DFMT_R5G6B5) {
                const uint32_t v = static_cast<uint32_t>(row[2 * x] | row[2 * x + 1] << 8);
                const uint32_t r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
                // The top bits are repeated in the low ones so that full scale stays full: r5 = 31
                // gives 248 | 7 = 255, and r5 = 16 gives 128 | 4 = 132.
                c = ((r5 << 3) | (r5 >> 2)) << 16 | ((g6 << 2) | (g6 >> 4)) << 8 | ((b5 << 3) | (b5 >> 2));
            } else {
                c = static_cast<uint32_t>(row[4 * x + 2] << 16 | row[4 * x + 1] << 8 | row[4 * x]);
            }
            out[static_cast<size_t>(y) * bb->width + x] = c;
        }
    }
    return out;
}

} // namespace

bool peer_ready(std::string* reason)
{
    if (!gl_peer::open(reason))
        return false;
    // An opened peer is still refused unless its name contains llvmpipe; reason must not be null.
    if (gl_peer::renderer().find("llvmpipe") == std::string::npos) {
        *reason = "the OpenGL renderer is not llvmpipe: " + gl_peer::renderer();
        return false;
    }
    return true;
}

void start()
{
    d3d8_clear_capture();
    d3d8_get_settings().capture = true;
}

frame finish(const char* name, int tolerance)
{
    // This must run while the capture is still on, or the pending draws would be missing from the
    // replay.
    gr_direct3d_batch_flush();  // a face list draws its own batches at its end
    d3d8_get_settings().capture = false;
    g_last = d3d8_captured();
    d3d8_clear_capture();
    frame f;
    f.width = static_cast<int>(g_last.width);
    f.height = static_cast<int>(g_last.height);
    for (const d3d8_captured_call& c : g_last.calls)
        f.draws += c.is_draw ? 1 : 0;
    f.ours = back_buffer();
    f.peer = gl_peer::replay(g_last);
    f.pixels = f.ours.size();
    f.apart = gl_peer::pixels_apart(f.ours, f.peer, tolerance);
    // The worst difference ignores the tolerance: 0x102030 against 0x10202A gives 6, even with a
    // tolerance of 8.
    for (size_t i = 0; i < std::min(f.ours.size(), f.peer.size()); i++)
        for (int s = 0; s < 24; s += 8)
            f.worst = std::max(f.worst, std::abs(static_cast<int>(f.ours[i] >> s & 255) -
                                                 static_cast<int>(f.peer[i] >> s & 255)));
    if (const char* folder = std::getenv("TARN_GOLDEN_DUMP")) {
        gr_scene::save_picture(std::string(folder) + "/" + name + "-ours.tga", f.ours, f.width, f.height);
        gr_scene::save_picture(std::string(folder) + "/" + name + "-peer.tga", f.peer, f.width, f.height);
    }
    return f;
}

const d3d8_capture& captured()
{
    return g_last;
}

std::string frame::describe() const
{
    std::ostringstream o;
    o << apart << " of " << pixels << " pixels apart (worst channel difference " << worst << ") over " << draws
      << " draws";
    return o.str();
}

} // namespace gr_golden
