// Alternating timing of ours and a peer: rounds of (ours, peer), medians and minima,
// and the ratio peer time / our time (>= 1: ours is faster).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

// Times two callables in turn on a monotonic clock and prints each one's median and minimum in
// milliseconds. bench_compare collects its samples, in seconds, through bench_seconds.
inline double bench_seconds(const std::function<void()>& f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// rounds must be at least 1, since the median and the minimum both read an element of the samples.
inline void bench_compare(const char* what, const char* ours_name, const char* peer_name, int rounds,
    const std::function<void()>& ours, const std::function<void()>& peer)
{
    std::vector<double> a, b;
    for (int r = 0; r < rounds; r++) {
        // Running both sides within each round spreads slow drift in machine speed over the two.
        a.push_back(bench_seconds(ours));
        b.push_back(bench_seconds(peer));
    }
    // Takes its vector by value, so sorting leaves the caller's samples in round order.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        // An even count averages the middle two: 1, 2, 3, 4 gives 0.5 * (2 + 3) = 2.5.
        return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    };
    double ma = median(a), mb = median(b);
    double mina = *std::min_element(a.begin(), a.end()), minb = *std::min_element(b.begin(), b.end());
    std::printf("%s (%d rounds, alternating)\n", what, rounds);
    std::printf("  %-28s median %9.3f ms  min %9.3f ms\n", ours_name, ma * 1e3, mina * 1e3);
    std::printf("  %-28s median %9.3f ms  min %9.3f ms\n", peer_name, mb * 1e3, minb * 1e3);
    // Medians of 2 ms for ours and 3 ms for the peer print 1.500.
    std::printf("  ratio peer / ours: median %.3f  min %.3f\n", mb / ma, minb / mina);
}
