// format_message against {fmt}'s format_to_n on the same texts into 512-byte buffers.
#include "bench/paired.h"
#include "qsdk/parse/format_message.h"

#include <fmt/format.h>

namespace {

volatile char sink;

} // namespace

int main()
{
    char out[MESSAGE_TEXT_SIZE];
    const char* name = "data\\models\\guard.q3d";
    int faces = 12345, verts = 6789;
    double seconds = 0.123456;
    unsigned flags = 0xbeef;
    vector v(1.5f, -2.25f, 1000.125f);
    matrix m(vector(1, 0, 0), vector(0, 0.70710678f, 0.70710678f), vector(0, -0.70710678f, 0.70710678f));
    const int pairs = 31, calls = 20000;
    // one timed sample is `calls` calls; the line shows ns per call
    auto compare = [&](const char* title, auto ours, auto peer) {
        tarn_bench::run_pairs(
            title, "fmt", pairs,
            [&] {
                for (int i = 0; i < calls; i++)
                    ours();
            },
            [&] {
                for (int i = 0; i < calls; i++)
                    peer();
            },
            1e9 / calls, "ns");
    };
    compare("mixed (%s %d %d %f %x)",
            [&] { sink = format_message("Loaded %s: %d faces, %d verts in %f s (flags %x)", name, faces, verts, seconds,
                                        flags)[0]; },
            [&] {
                auto r = fmt::format_to_n(out, sizeof(out) - 1, "Loaded {}: {} faces, {} verts in {:.3f} s (flags {:x})",
                                          name, faces, verts, seconds, flags);
                *r.out = 0;
                sink = out[0];
            });
    compare("integers (%d x6)", [&] { sink = format_message("%d %d %d %d %d %d", 1, -22, 333, -4444, 55555, 2147483647)[0]; },
            [&] {
                auto r = fmt::format_to_n(out, sizeof(out) - 1, "{} {} {} {} {} {}", 1, -22, 333, -4444, 55555, 2147483647);
                *r.out = 0;
                sink = out[0];
            });
    compare("vector (%v)", [&] { sink = format_message("at %v", v)[0]; },
            [&] {
                auto r = fmt::format_to_n(out, sizeof(out) - 1, "at < {:.5f}, {:.5f}, {:.5f} >", v.x, v.y, v.z);
                *r.out = 0;
                sink = out[0];
            });
    compare("matrix (%m)", [&] { sink = format_message("%m", m)[0]; },
            [&] {
                auto r = fmt::format_to_n(out, sizeof(out) - 1,
                                          "\n| {:.5f} {:.5f} {:.5f} |\n| {:.5f} {:.5f} {:.5f} |\n| {:.5f} {:.5f} {:.5f} |\n",
                                          m.rvec.x, m.rvec.y, m.rvec.z, m.uvec.x, m.uvec.y, m.uvec.z, m.fvec.x, m.fvec.y,
                                          m.fvec.z);
                *r.out = 0;
                sink = out[0];
            });
    return 0;
}
