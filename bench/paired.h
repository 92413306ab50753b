// Side-by-side timing inside one benchmark program: our function and the peer's run
// in alternating pairs (ours, peer, peer, ours, ...) over the same data, so that load
// from elsewhere weighs on both alike. Every result line has the same form: median
// and minimum of each side, and the ratio peer time / our time (at least 1 means
// ours is faster).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace tarn_bench {

struct pair_result {
    double ours_median, ours_min, peer_median, peer_min;
    double ratio() const { return peer_median / ours_median; }
};

template <class F>
double seconds_of(F&& f)
{
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Times `pairs` samples of each side after one warm-up of each; prints one line.
// `scale` and `unit` turn seconds into the unit shown (1e9, "ns" per item, say).
template <class Ours, class Peer>
pair_result run_pairs(const char* title, const char* peer_name, int pairs, Ours&& ours, Peer&& peer,
                      double scale = 1e3, const char* unit = "ms")
{
    ours();
    peer();
    std::vector<double> a, b;
    for (int i = 0; i < pairs; i++) {
        if (i % 2 == 0) {
            a.push_back(seconds_of(ours));
            b.push_back(seconds_of(peer));
        } else {
            b.push_back(seconds_of(peer));
            a.push_back(seconds_of(ours));
        }
    }
    pair_result r{ median_of(a), *std::min_element(a.begin(), a.end()), median_of(b),
                   *std::min_element(b.begin(), b.end()) };
    std::printf("%-28s ours median %9.3f %s min %9.3f %s | %-22s median %9.3f %s min %9.3f %s | peer/ours %.2f\n",
                title, r.ours_median * scale, unit, r.ours_min * scale, unit, peer_name, r.peer_median * scale, unit,
                r.peer_min * scale, unit, r.ratio());
    std::fflush(stdout);
    return r;
}

} // namespace tarn_bench
