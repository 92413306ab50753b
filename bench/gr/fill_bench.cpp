// Fill rate: one recorded frame of about 800-pixel textured, blended, depth-tested
// triangles at 640 x 480, replayed on our device and on Mesa through EGL, alternating
// ours and the peer; medians and minimum, ratio = peer time / our time.
//
//   bench_gr_fill              llvmpipe with LP_NUM_THREADS=0, then softpipe (a child run)
//   bench_gr_fill softpipe     the softpipe half alone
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

double seconds_of(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int run(const char* label)
{
    std::string reason;
    if (!gl_peer::open(&reason)) {
        std::printf("no Mesa OpenGL: %s\n", reason.c_str());
        return 1;
    }
    double pixels;
    gl_peer::scene s = frame(&pixels);
    std::vector<double> ours, peer;
    gl_peer::draw(s);  // the peer compiles its shaders on the first frame
    for (int i = 0; i < 7; i++) {
        auto t0 = std::chrono::steady_clock::now();
        gl_peer::draw_device(s);
        ours.push_back(seconds_of(t0));
        t0 = std::chrono::steady_clock::now();
        gl_peer::draw(s);
        gl_peer::finish();
        peer.push_back(seconds_of(t0));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(peer.begin(), peer.end());
    double om = ours[ours.size() / 2], pm = peer[peer.size() / 2];
    std::printf("%-28s ours %7.1f ms median %7.1f min (%6.1f Mpixels/s) | %s %7.1f ms median %7.1f min "
                "(%6.1f Mpixels/s) | ratio %.2f\n",
                label, om * 1e3, ours[0] * 1e3, pixels / om / 1e6, gl_peer::renderer().c_str(), pm * 1e3,
                peer[0] * 1e3, pixels / pm / 1e6, pm / om);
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
