// Runs ours and a peer alternately (ours, peer, ours, peer, ...) on the same work and
// reports median and minimum times per call and the ratio peer time / our time
// (at least 1: we are faster).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

template <typename Ours, typename Peer>
void bench_alternate(const char* what, const char* peer_name, int rounds, int calls_per_round, Ours&& ours, Peer&& peer)
{
    std::vector<double> ours_ns, peer_ns;
    auto time = [&](auto&& f) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls_per_round; i++)
            f();
        auto end = std::chrono::steady_clock::now();
        return std::chrono::duration<double, std::nano>(end - start).count() / calls_per_round;
    };
    time(ours);  // warm both up
    time(peer);
    for (int r = 0; r < rounds; r++) {
        ours_ns.push_back(time(ours));
        peer_ns.push_back(time(peer));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double om = median(ours_ns), pm = median(peer_ns);
    double omin = *std::min_element(ours_ns.begin(), ours_ns.end());
    double pmin = *std::min_element(peer_ns.begin(), peer_ns.end());
    std::printf("%-34s ours median %9.1f ns min %9.1f ns | %-10s median %9.1f ns min %9.1f ns | ratio %.2f (min %.2f)\n",
                what, om, omin, peer_name, pm, pmin, pm / om, pmin / omin);
}
