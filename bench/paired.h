// The one timing protocol of every benchmark program: our function and the peer's do
// the same work on the same data (whatever prepares it happens before, outside the
// timing), each is run once untimed to warm it, then they run in pairs whose order
// alternates (ours then the peer, then the peer then ours, ...), at least 15 pairs.
// Every result is one line: the median time of each side, and the median of the
// per-pair ratios peer time / our time with their quartiles (at least 1: ours is
// faster). The per-pair ratio is what counts: each pair ran under the same load.
// Both sides' outputs are compared (require): a benchmark whose sides disagree
// beyond its stated tolerance ends with a message and a non-zero exit, so a side
// that does less work never shows as faster. What each side made is checked around
// every run, the warm-up and each timed one (run_check): before the run its output
// is wiped to a marker, after it checked, outside the clock, so a side that skips
// its work on any run fails with one line naming it instead of showing a large
// ratio. Where the work allows, the input changes from run to run (run_inputs), so
// that a side remembering its first answer is wrong on the next run.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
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

// What is checked of one side around every one of its runs, its warm-up and each
// timed run, outside the clock. `wipe` runs just before the run and overwrites
// everything the side's work writes with a marker (a frame buffer filled with a
// colour no frame has, positions set to NaN, a count to -1, a file removed); `check`
// runs just after it and answers what is wrong with the output, empty when nothing
// is. The output must be the one the side's work makes, held against a reference
// that does not come from the side's own later runs (the other side's output, an
// untimed reference computation, or the side's warm-up output when that was itself
// held against the other side or read back by a reader of the format): a side that
// skips its work on any run leaves the marker, and a side that writes something else
// differs from the reference. Work repeated inside one run (repetitions of a
// sample) must leave a trace of every repetition in what is checked, for instance
// one value of each repetition's output noted in a list, each repetition working on
// other data, so that a skipped repetition is seen too.
struct run_check {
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

// A 64-bit digest (FNV-1a) of `bytes` bytes at `data`, continuing from `digest`.
inline uint64_t digest_of(const void* data, size_t bytes, uint64_t digest = 14695981039346656037ull)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; i++)
        digest = (digest ^ p[i]) * 1099511628211ull;
    return digest;
}

// Ends the program with exit code 1 and one line on standard error naming the
// program, the benchmark, the side and the run when `check` finds the side's output
// of that run wrong. `run` counts the timed runs from 1; 0 is the warm-up.
inline void require_run(const char* title, const char* side, const run_check& check, int run, int runs)
{
    const std::string wrong = check.check();
    if (wrong.empty())
        return;
    std::fflush(stdout);
    const std::string which = run == 0 ? std::string("its warm-up") : text_of("timed run %d of %d", run, runs);
    std::fprintf(stderr, "%s: %s: %s is wrong after %s: %s\n", program_invocation_short_name, title, side,
                 which.c_str(), wrong.c_str());
    std::exit(1);
}

// One run of a side: wiped, run (the side answers its seconds) and checked.
template <class Side>
double checked_run(const char* title, const char* side_name, Side& side, const run_check& check, int run, int runs)
{
    check.wipe();
    const double seconds = side();
    require_run(title, side_name, check, run, runs);
    return seconds;
}

// The inputs a benchmark rotates among, so that a side that remembers its first
// answer (a number, a digest, a file) and gives it again is wrong on the next run:
// before the warm-ups and before each timed pair, outside the clock, `choose(k)`
// makes input k the one both sides of that pair take (and the one their checks hold
// them to). The warm-ups take input 0, timed pair i (from 1) input i mod `count`,
// so the first timed pair already takes another input than the warm-ups. A count
// of 1 (no `choose`) gives every run the same input.
struct run_inputs {
    int count = 1;
    std::function<void(int)> choose;
};

// The input that run `run` takes (0: the warm-ups; timed runs from 1).
inline int input_of_run(int run, int count)
{
    return count > 1 ? run % count : 0;
}

// Each side answers the seconds its own work took (for work whose set-up must run
// per call, outside the clock). Warms each once, then `pairs` alternating pairs; the
// side's output is wiped before every run and checked after it (run_check); before
// the warm-ups and before every pair the input of the run is chosen (run_inputs).
template <class Ours, class Peer>
pair_result run_timed_pairs_on(const char* title, const char* ours_name, const char* peer_name, int pairs,
                               const run_inputs& inputs, Ours&& ours, Peer&& peer, const run_check& ours_check,
                               const run_check& peer_check, double scale = 1e3, const char* unit = "ms")
{
    pairs = std::max(pairs, MIN_PAIRS);
    auto choose = [&inputs](int run) {
        if (inputs.choose)
            inputs.choose(input_of_run(run, inputs.count));
    };
    choose(0);
    checked_run(title, ours_name, ours, ours_check, 0, pairs);
    checked_run(title, peer_name, peer, peer_check, 0, pairs);
    std::vector<double> a, b;
    for (int i = 0; i < pairs; i++) {
        choose(i + 1);
        if (i % 2 == 0) {
            a.push_back(checked_run(title, ours_name, ours, ours_check, i + 1, pairs));
            b.push_back(checked_run(title, peer_name, peer, peer_check, i + 1, pairs));
        } else {
            b.push_back(checked_run(title, peer_name, peer, peer_check, i + 1, pairs));
            a.push_back(checked_run(title, ours_name, ours, ours_check, i + 1, pairs));
        }
    }
    return report_pairs(title, ours_name, peer_name, a, b, scale, unit);
}

// The same, every run on the same input.
template <class Ours, class Peer>
pair_result run_timed_pairs(const char* title, const char* ours_name, const char* peer_name, int pairs, Ours&& ours,
                            Peer&& peer, const run_check& ours_check, const run_check& peer_check,
                            double scale = 1e3, const char* unit = "ms")
{
    return run_timed_pairs_on(title, ours_name, peer_name, pairs, run_inputs{}, ours, peer, ours_check, peer_check,
                              scale, unit);
}

// Times whole calls of each side, the input chosen before every pair (run_inputs).
template <class Ours, class Peer>
pair_result run_pairs_on(const char* title, const char* peer_name, int pairs, const run_inputs& inputs, Ours&& ours,
                         Peer&& peer, const run_check& ours_check, const run_check& peer_check, double scale = 1e3,
                         const char* unit = "ms")
{
    return run_timed_pairs_on(
        title, "ours", peer_name, pairs, inputs, [&] { return seconds_of(ours); }, [&] { return seconds_of(peer); },
        ours_check, peer_check, scale, unit);
}

// Times whole calls of each side, every run on the same input.
template <class Ours, class Peer>
pair_result run_pairs(const char* title, const char* peer_name, int pairs, Ours&& ours, Peer&& peer,
                      const run_check& ours_check, const run_check& peer_check, double scale = 1e3,
                      const char* unit = "ms")
{
    return run_pairs_on(title, peer_name, pairs, run_inputs{}, ours, peer, ours_check, peer_check, scale, unit);
}

} // namespace tarn_bench
