#include "bench/gr/gr_bench.h"

#include "tests/d3d8/gl_peer.h"
#include "tests/gr/gr_scene.h"

#include <cstdio>
#include <cstdlib>

namespace gr_bench {

std::string open(const char* name)
{
    setenv("LP_NUM_THREADS", "0", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    std::string reason;
    if (!gl_peer::open(&reason)) {
        std::printf("no Mesa OpenGL: %s\n", reason.c_str());
        return {};
    }
    std::string folder = std::string("/tmp/tarn-") + name + "-bench-XXXXXX";
    if (!mkdtemp(folder.data())) {
        std::printf("no scratch folder\n");
        return {};
    }
    return folder;
}

captured_frame capture(const std::function<void()>& frame)
{
    captured_frame out;
    d3d8_clear_capture();
    d3d8_get_settings().capture = true;
    const uint64_t before = d3d8_pixels_drawn();
    frame();
    out.pixels = d3d8_pixels_drawn() - before;
    d3d8_get_settings().capture = false;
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

void dump(const char* name, const std::vector<uint32_t>& px, int w, int h)
{
    if (const char* folder = std::getenv("TARN_BENCH_DUMP"))
        gr_scene::save_picture(std::string(folder) + "/" + name + ".tga", px, w, h);
}

} // namespace gr_bench
