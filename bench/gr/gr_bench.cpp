#include "bench/gr/gr_bench.h"

#include "tests/d3d8/gl_peer.h"
#include "tests/support/tga_writer.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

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

std::vector<uint32_t> rgb(const std::vector<uint8_t>& screen)
{
    std::vector<uint32_t> out(screen.size() / 4);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = static_cast<uint32_t>(screen[4 * i + 2] << 16 | screen[4 * i + 1] << 8 | screen[4 * i]);
    return out;
}

void dump(const char* name, const std::vector<uint32_t>& px, int w, int h)
{
    const char* folder = std::getenv("TARN_BENCH_DUMP");
    if (!folder)
        return;
    tarn::tga_layout t;
    t.width = static_cast<uint16_t>(w);
    t.height = static_cast<uint16_t>(h);
    for (uint32_t p : px) {
        t.data.push_back(static_cast<uint8_t>(p));
        t.data.push_back(static_cast<uint8_t>(p >> 8));
        t.data.push_back(static_cast<uint8_t>(p >> 16));
    }
    const std::vector<uint8_t> bytes = tarn::tga_file(t);
    std::ofstream file(std::string(folder) + "/" + name + ".tga", std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace gr_bench
