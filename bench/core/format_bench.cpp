// format_message against {fmt}'s format_to_n on the same texts into 512-byte buffers.
// The pairs rotate among INPUTS sets of arguments (both sides of a pair on the same).
// Before the timing each pair of calls must give the same text on every set, and
// after every run each side's last text (the buffer it answered last wiped before
// the run) must be the text of the run's set, or the program ends with exit code 1.
#include "bench/paired.h"
#include "qsdk/parse/format_message.h"

#include <fmt/format.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

volatile char sink;
constexpr int INPUTS = 3;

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
    // the run's set of arguments: k added to the numbers, a coordinate moved
    int k = 0;
    auto choose = [&](int input) {
        const int step = input - k;
        k = input;
        faces += step;
        verts -= step;
        seconds += step * 0.25;
        flags += static_cast<unsigned>(step) * 0x111u;
        v.x += static_cast<float>(step) * 0.5f;
        m.rvec.x = static_cast<float>(1 + k);
    };
    // Each side answers its text (in format_message's shared text, and in `out`); one
    // timed sample is `calls` calls, the line shows ns per call. The text a side's
    // last call answered is wiped through its pointer before every run.
    auto compare = [&](const char* title, auto ours, auto peer) {
        std::vector<std::string> texts;
        for (int input = 0; input < INPUTS; input++) {
            choose(input);
            const std::string ours_text = ours(), peer_text = peer();
            tarn_bench::require(ours_text == peer_text, "%s: ours \"%s\", fmt \"%s\"", title, ours_text.c_str(),
                                peer_text.c_str());
            texts.push_back(peer_text);
        }
        for (int input = 1; input < INPUTS; input++)
            tarn_bench::require(texts[static_cast<size_t>(input)] != texts[0], "%s: set %d gives set 0's text",
                                title, input);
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
                [&last, &texts, &k] {
                    if (!last)
                        return std::string("it answered no text");
                    return texts[static_cast<size_t>(k)] == last ? std::string()
                                                                 : tarn_bench::text_of("its text is \"%.60s\"", last);
                } };
        };
        tarn_bench::run_pairs_on(
            title, "fmt", pairs, tarn_bench::run_inputs{ INPUTS, choose },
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
    compare("integers (%d x6)",
            [&] { return format_message("%d %d %d %d %d %d", 1 + k, -22 - k, 333, -4444 + k, 55555, 2147483647 - k); },
            [&] {
                auto r = fmt::format_to_n(out, sizeof(out) - 1, "{} {} {} {} {} {}", 1 + k, -22 - k, 333, -4444 + k, 55555,
                                          2147483647 - k);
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
