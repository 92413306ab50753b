// format_message against {fmt}'s format_to_n on the same texts into 512-byte buffers.
// Before the timing each pair of calls must give the same text, and after every
// run each side's last text (the buffer it answered last wiped before the run) must
// be that text, or the program ends with exit code 1.
#include "bench/paired.h"
#include "qsdk/parse/format_message.h"

#include <fmt/format.h>

#include <cstring>
#include <string>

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
    // Each side answers its text (in format_message's shared text, and in `out`); one
    // timed sample is `calls` calls, the line shows ns per call. The text a side's
    // last call answered is wiped through its pointer before every run.
    auto compare = [&](const char* title, auto ours, auto peer) {
        const std::string ours_text = ours(), peer_text = peer();
        tarn_bench::require(ours_text == peer_text, "%s: ours \"%s\", fmt \"%s\"", title, ours_text.c_str(),
                            peer_text.c_str());
        const char* ours_last = nullptr;
        const char* peer_last = nullptr;
        auto check = [&](const char*& last) {
            return tarn_bench::run_check{
                [&last] {
                    if (!last)
                        return;
                    char* text = const_cast<char*>(last);
                    std::memset(text, '#', MESSAGE_TEXT_SIZE - 1);
                    text[MESSAGE_TEXT_SIZE - 1] = 0;
                },
                [&last, &peer_text] {
                    if (!last)
                        return std::string("it answered no text");
                    return peer_text == last ? std::string()
                                             : tarn_bench::text_of("its text is \"%.60s\"", last);
                } };
        };
        tarn_bench::run_pairs(
            title, "fmt", pairs,
            [&] {
                for (int i = 0; i < calls; i++)
                    sink = (ours_last = ours())[0];
            },
            [&] {
                for (int i = 0; i < calls; i++)
                    sink = (peer_last = peer())[0];
            },
            check(ours_last), check(peer_last), 1e9 / calls, "ns");
    };
    compare("mixed (%s %d %d %f %x)",
            [&] { return format_message("Loaded %s: %d faces, %d verts in %f s (flags %x)", name, faces, verts, seconds,
                                        flags); },
            [&] {
                auto r = fmt::format_to_n(out, sizeof(out) - 1, "Loaded {}: {} faces, {} verts in {:.3f} s (flags {:x})",
                                          name, faces, verts, seconds, flags);
                *r.out = 0;
                return static_cast<const char*>(out);
            });
    compare("integers (%d x6)", [&] { return format_message("%d %d %d %d %d %d", 1, -22, 333, -4444, 55555, 2147483647); },
            [&] {
                auto r = fmt::format_to_n(out, sizeof(out) - 1, "{} {} {} {} {} {}", 1, -22, 333, -4444, 55555, 2147483647);
                *r.out = 0;
                return static_cast<const char*>(out);
            });
    compare("vector (%v)", [&] { return format_message("at %v", v); },
            [&] {
                auto r = fmt::format_to_n(out, sizeof(out) - 1, "at < {:.5f}, {:.5f}, {:.5f} >", v.x, v.y, v.z);
                *r.out = 0;
                return static_cast<const char*>(out);
            });
    compare("matrix (%m)", [&] { return format_message("%m", m); },
            [&] {
                auto r = fmt::format_to_n(out, sizeof(out) - 1,
                                          "\n| {:.5f} {:.5f} {:.5f} |\n| {:.5f} {:.5f} {:.5f} |\n| {:.5f} {:.5f} {:.5f} |\n",
                                          m.rvec.x, m.rvec.y, m.rvec.z, m.uvec.x, m.uvec.y, m.uvec.z, m.fvec.x, m.fvec.y,
                                          m.fvec.z);
                *r.out = 0;
                return static_cast<const char*>(out);
            });
    return 0;
}
