// The one timing protocol of every benchmark program: our function and the peer's do
// the same work on the same data (whatever prepares it happens before, outside the
// timing), each is run once untimed to warm it, then they run in pairs whose order
// alternates (ours then the peer, then the peer then ours, ...), at least 15 pairs.
// Every result is one line: the median time of each side, and the median of the
// per-pair ratios peer time / our time with their quartiles (at least 1: ours is
// faster). The per-pair ratio is what counts: each pair ran under the same load.
// Both sides' outputs are compared (require): a benchmark whose sides disagree
// beyond its stated tolerance ends with a message and a non-zero exit, so a side
// that does less work never shows as faster. What each side made in the last timed
// pair is checked too (last_run_check): before that pair its output is wiped to a
// marker, after it checked, so a side that stops working after its warm-up (or any
// earlier run) fails instead of showing a large ratio.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace tarn_bench {

constexpr int MIN_PAIRS = 15;

struct pair_result {
    double ours_median, peer_median;
    double ratio_median, ratio_low, ratio_high;  // per-pair peer/ours: median and quartiles
    int pairs;
};

// When `ok` is false: prints "sides disagree: " and the message on standard error and
// ends the program with exit code 1.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
inline void require(bool ok, const char* format, ...)
{
    if (ok)
        return;
    std::fflush(stdout);
    std::fputs("sides disagree: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::exit(1);
}

template <class F>
double seconds_of(F&& f)
{
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The q-quantile (0 to 1) of v, sorted ascending, interpolated between neighbours.
inline double quantile_of_sorted(const std::vector<double>& v, double q)
{
    if (v.empty())
        return 0;
    double at = q * static_cast<double>(v.size() - 1);
    size_t low = static_cast<size_t>(at);
    size_t high = std::min(low + 1, v.size() - 1);
    return v[low] + (v[high] - v[low]) * (at - static_cast<double>(low));
}

// The q-quantile of v in any order (sorted in place).
inline double quantile_of(std::vector<double>& v, double q)
{
    std::sort(v.begin(), v.end());
    return quantile_of_sorted(v, q);
}

inline double median_of(std::vector<double> v)
{
    return quantile_of(v, 0.5);
}

// The result line for times taken in pairs (ours[i] and peer[i] ran side by side).
// `scale` and `unit` turn seconds into the unit shown (1e9 / items, "ns" per item, say).
inline pair_result report_pairs(const char* title, const char* ours_name, const char* peer_name,
                                const std::vector<double>& ours, const std::vector<double>& peer, double scale = 1e3,
                                const char* unit = "ms")
{
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < peer.size(); i++)
        ratios.push_back(ours[i] > 0 ? peer[i] / ours[i] : 0);
    std::sort(ratios.begin(), ratios.end());
    pair_result r{ median_of(ours), median_of(peer), quantile_of_sorted(ratios, 0.5), quantile_of_sorted(ratios, 0.25),
                   quantile_of_sorted(ratios, 0.75), static_cast<int>(ratios.size()) };
    std::printf("%-34s %s %.4g %s | %s %.4g %s | peer/ours per pair %.2f (quartiles %.2f-%.2f, %d pairs)\n", title,
                ours_name, r.ours_median * scale, unit, peer_name, r.peer_median * scale, unit, r.ratio_median,
                r.ratio_low, r.ratio_high, r.pairs);
    std::fflush(stdout);
    return r;
}

// What one side made in the last timed pair, checked. `wipe` runs before that pair,
// outside the clock, and overwrites the side's output with a marker (a frame filled
// with a colour no frame has, positions set to NaN, a count to zero, a file moved
// aside); `check` runs after it and answers what is wrong with the output, empty
// when nothing is: the output must be the one the side's work makes, so a side
// whose runs stopped doing that work leaves the marker and fails.
struct last_run_check {
    std::function<void()> wipe;
    std::function<std::string()> check;
};

// The text of a check's answer, formatted as printf does.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline std::string text_of(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Ends the program with exit code 1 and one line on standard error naming the
// program, the benchmark and the side when `check` finds the side's last timed run
// wrong.
inline void require_last_run(const char* title, const char* side, const last_run_check& check)
{
    const std::string wrong = check.check();
    if (wrong.empty())
        return;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: the last timed run of %s is wrong: %s\n", program_invocation_short_name, title,
                 side, wrong.c_str());
    std::exit(1);
}

// Each side answers the seconds its own work took (for work whose set-up must run
// per call, outside the clock). Warms each once, then `pairs` alternating pairs, the
// sides' outputs wiped before the last pair and checked after it.
template <class Ours, class Peer>
pair_result run_timed_pairs(const char* title, const char* ours_name, const char* peer_name, int pairs, Ours&& ours,
                            Peer&& peer, const last_run_check& ours_last, const last_run_check& peer_last,
                            double scale = 1e3, const char* unit = "ms")
{
    pairs = std::max(pairs, MIN_PAIRS);
    ours();
    peer();
    std::vector<double> a, b;
    for (int i = 0; i < pairs; i++) {
        if (i == pairs - 1) {
            ours_last.wipe();
            peer_last.wipe();
        }
        if (i % 2 == 0) {
            a.push_back(ours());
            b.push_back(peer());
        } else {
            b.push_back(peer());
            a.push_back(ours());
        }
    }
    require_last_run(title, ours_name, ours_last);
    require_last_run(title, peer_name, peer_last);
    return report_pairs(title, ours_name, peer_name, a, b, scale, unit);
}

// Times whole calls of each side.
template <class Ours, class Peer>
pair_result run_pairs(const char* title, const char* peer_name, int pairs, Ours&& ours, Peer&& peer,
                      const last_run_check& ours_last, const last_run_check& peer_last, double scale = 1e3,
                      const char* unit = "ms")
{
    return run_timed_pairs(
        title, "ours", peer_name, pairs, [&] { return seconds_of(ours); }, [&] { return seconds_of(peer); }, ours_last,
        peer_last, scale, unit);
}

} // namespace tarn_bench
