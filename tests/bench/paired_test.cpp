// The timing protocol that every benchmark runs on, held against sides that skip
// their work in each of the ways a benchmark can be fooled: each such side must end
// the run with exit code 1 and one line naming the benchmark and the side, whether
// it is ours or the peer; sides that do their work must pass.
#include "bench/paired.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int ITEMS = 64;
constexpr int REPS = 8;

// How a planted side goes wrong.
enum class plant {
    none,
    stale_after_warm_up,     // works in its warm-up only
    idle_on_some_runs,       // works on every third run, the warm-up and the last among them
    constant_output,         // writes the same number whatever the input
    last_repetition_only,    // of each run's repetitions, only the last is done
    first_repetition_only,   // the first repetition is done, every one noted
    one_item_short,          // every run leaves the last item as the run before left it
    first_output_remembered, // gives its first run's output again on every later run
};

// The inputs the toy's runs rotate among.
constexpr int INPUTS = 3;

double work_of(int item, int rep, int input)
{
    return std::sqrt(static_cast<double>((item + rep) % ITEMS) + 2.0 + input) * 3.0;
}

// A toy side: each run does REPS repetitions over ITEMS items of the run's input,
// repetition r working on the items' data shifted by r; its output is the last
// repetition's items and one value of each repetition's output (the trace).
struct side {
    plant planted = plant::none;
    const int* input = nullptr;  // the input of the run, chosen before each pair
    int runs = 0;
    std::vector<double> out = std::vector<double>(ITEMS), trace = std::vector<double>(REPS);
    std::vector<double> first_out, first_trace;

    void run()
    {
        runs++;
        if (planted == plant::stale_after_warm_up && runs > 1)
            return;
        if (planted == plant::first_output_remembered && runs > 1) {
            out = first_out;
            trace = first_trace;
            return;
        }
        if (planted == plant::idle_on_some_runs && runs % 3 != 1)
            return;
        for (int rep = 0; rep < REPS; rep++) {
            const bool skip = (planted == plant::last_repetition_only && rep != REPS - 1) ||
                              (planted == plant::first_repetition_only && rep != 0);
            if (!skip)
                for (int i = 0; i < ITEMS; i++) {
                    if (planted == plant::one_item_short && i == ITEMS - 1 && runs > 1)
                        continue;
                    out[static_cast<size_t>(i)] = planted == plant::constant_output ? 1.0 : work_of(i, rep, *input);
                }
            if (planted != plant::last_repetition_only || rep == REPS - 1)
                trace[static_cast<size_t>(rep)] = out[static_cast<size_t>(rep % ITEMS)];
        }
        if (runs == 1) {
            first_out = out;
            first_trace = trace;
        }
    }

    // Wiped to NaN before each run; after it, held against the values worked out
    // here, not against anything the side made.
    tarn_bench::run_check check()
    {
        return { [this] {
                    std::fill(out.begin(), out.end(), std::nan(""));
                    std::fill(trace.begin(), trace.end(), std::nan(""));
                },
                 [this] {
                     for (int i = 0; i < ITEMS; i++)
                         if (!(out[static_cast<size_t>(i)] == work_of(i, REPS - 1, *input)))
                             return tarn_bench::text_of("item %d is %g", i, out[static_cast<size_t>(i)]);
                     for (int rep = 0; rep < REPS; rep++)
                         if (!(trace[static_cast<size_t>(rep)] == work_of(rep % ITEMS, rep, *input)))
                             return tarn_bench::text_of("repetition %d left %g", rep, trace[static_cast<size_t>(rep)]);
                     return std::string();
                 } };
    }
};

// The toy benchmark with `ours` and `peer` planted as given; ends the process when
// a check fails.
void run_toy(plant ours_plant, plant peer_plant)
{
    side ours, peer;
    int input = -1;
    ours.planted = ours_plant;
    peer.planted = peer_plant;
    ours.input = peer.input = &input;
    tarn_bench::run_pairs_on("toy", "reference loop", 15, tarn_bench::run_inputs{ INPUTS, [&](int k) { input = k; } },
                             [&] { ours.run(); }, [&] { peer.run(); }, ours.check(), peer.check());
}

struct planted_case {
    const char* name;
    plant kind;
};

const planted_case plants[] = {
    { "stale after its warm-up", plant::stale_after_warm_up },
    { "idle on some runs, the last done", plant::idle_on_some_runs },
    { "constant output", plant::constant_output },
    { "only the last repetition done", plant::last_repetition_only },
    { "only the first repetition done, every one noted", plant::first_repetition_only },
    { "one item left from the run before", plant::one_item_short },
    { "its first output given again", plant::first_output_remembered },
};

TEST(paired_protocol, sides_that_do_their_work_pass)
{
    testing::internal::CaptureStdout();
    run_toy(plant::none, plant::none);
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_NE(line.find("toy"), std::string::npos) << line;
    EXPECT_NE(line.find("15 pairs"), std::string::npos) << line;
}

TEST(paired_protocol, a_planted_side_fails_naming_the_benchmark_and_the_side)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const planted_case& c : plants) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(run_toy(c.kind, plant::none), testing::ExitedWithCode(1), ": toy: ours is wrong after ");
        EXPECT_EXIT(run_toy(plant::none, c.kind), testing::ExitedWithCode(1),
                    ": toy: reference loop is wrong after ");
    }
}

TEST(paired_protocol, the_input_rotates_from_the_warm_ups_and_is_the_same_for_both_sides_of_a_pair)
{
    // warm-ups 0, then timed pairs 1, 2, 0, 1, ...
    const int want[] = { 0, 1, 2, 0, 1, 2, 0 };
    for (int run = 0; run < 7; run++)
        EXPECT_EQ(tarn_bench::input_of_run(run, 3), want[run]) << run;
    EXPECT_EQ(tarn_bench::input_of_run(5, 1), 0);
    std::vector<int> chosen;
    std::vector<std::pair<char, int>> seen;
    int input = -1;
    testing::internal::CaptureStdout();
    tarn_bench::run_pairs_on(
        "toy", "reference loop", 15, tarn_bench::run_inputs{ 2, [&](int k) { chosen.push_back(input = k); } },
        [&] { seen.emplace_back('o', input); }, [&] { seen.emplace_back('p', input); },
        tarn_bench::run_check{ [] {}, [] { return std::string(); } },
        tarn_bench::run_check{ [] {}, [] { return std::string(); } });
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(chosen.size(), 16u);  // the warm-ups and 15 pairs
    ASSERT_EQ(seen.size(), 32u);
    for (size_t pair = 0; pair < 16; pair++) {
        EXPECT_EQ(chosen[pair], static_cast<int>(pair % 2)) << pair;
        EXPECT_EQ(seen[2 * pair].second, chosen[pair]) << pair;
        EXPECT_EQ(seen[2 * pair + 1].second, chosen[pair]) << pair;
        EXPECT_NE(seen[2 * pair].first, seen[2 * pair + 1].first) << pair;
    }
}

TEST(paired_protocol, a_side_giving_its_first_output_again_is_caught_on_the_first_timed_run)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_toy(plant::none, plant::first_output_remembered), testing::ExitedWithCode(1),
                "reference loop is wrong after timed run 1 of 15: item 0 is ");
}

TEST(paired_protocol, a_side_idle_on_some_runs_is_caught_on_the_first_run_it_skips)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // the warm-up is run 1 of the side; its second run is timed run 1
    EXPECT_EXIT(run_toy(plant::idle_on_some_runs, plant::none), testing::ExitedWithCode(1),
                "ours is wrong after timed run 1 of 15: item 0 is nan");
}

// The scripts' protocol (bench/paired.py) with shell commands as sides: each run
// counts itself in a file and writes the number of its input; a planted side writes
// its output on some runs only, or ("memo") copies its first run's output.
int run_script_toy(const std::string& folder, const char* ours_writes, const char* peer_writes, std::string* err)
{
    const char* source = std::getenv("TARN_SOURCE_DIR");
    if (!source)
        return -1;
    const std::string script = folder + "/toy.py";
    if (FILE* fp = std::fopen(script.c_str(), "w")) {
        std::fprintf(fp,
                     "import sys\n"
                     "sys.path.insert(0, %s + '/bench')\n"
                     "import paired\n"
                     "paired.PROGRAM = 'toy.py'\n"
                     "def side(name, writes):\n"
                     "    count = 'n_' + name\n"
                     "    command = 'n=$(($(cat %%s 2>/dev/null || echo 0) + 1)); echo $n > %%s; ' %% (count, count)\n"
                     "    if writes == 'memo':\n"
                     "        command += ('if [ $n -eq 1 ]; then echo done $TARN_BENCH_INPUT > memo_%%s; fi; '\n"
                     "                    'cp memo_%%s out_%%s') %% (name, name, name)\n"
                     "    else:\n"
                     "        command += 'if %%s; then echo done $TARN_BENCH_INPUT > out_%%s; fi' %% (writes, name)\n"
                     "    return (name, command, 'rm -f out_%%s' %% name,\n"
                     "            'grep -qx \"done $TARN_BENCH_INPUT\" out_%%s' %% name)\n"
                     "paired.pairs('toy', side('ours', sys.argv[1]), [side('peer', sys.argv[2])], cwd=%s,\n"
                     "             sync=False, inputs=3)\n",
                     ("'" + std::string(source) + "'").c_str(), ("'" + folder + "'").c_str());
        std::fclose(fp);
    } else {
        return -1;
    }
    const std::string command = "python3 " + script + " '" + ours_writes + "' '" + peer_writes + "' 2>" + folder +
                                "/err >/dev/null";
    const int status = std::system(command.c_str());
    err->clear();
    if (FILE* fp = std::fopen((folder + "/err").c_str(), "r")) {
        char chunk[512];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, fp)) > 0)
            err->append(chunk, got);
        std::fclose(fp);
    }
    for (const char* name : { "n_ours", "n_peer", "out_ours", "out_peer", "memo_ours", "memo_peer" })
        std::remove((folder + "/" + name).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(paired_protocol, a_planted_script_side_fails_naming_the_benchmark_and_the_side)
{
    char pattern[] = "/tmp/tarn-paired-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    std::string err;
    ASSERT_EQ(run_script_toy(folder, "true", "true", &err), 0) << err;
    struct {
        const char* name;
        const char* writes;  // a shell condition on the run's number $n (the warm-up is 1), or "memo"
    } cases[] = {
        { "stale after its warm-up", "[ $n -eq 1 ]" },
        { "idle on some runs, the last done", "[ $((n % 3)) -eq 1 ]" },
        { "its first output given again", "memo" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_script_toy(folder, c.writes, "true", &err), 1);
        EXPECT_NE(err.find("toy.py: toy: ours is wrong after"), std::string::npos) << err;
        EXPECT_EQ(run_script_toy(folder, "true", c.writes, &err), 1);
        EXPECT_NE(err.find("toy.py: toy: peer is wrong after"), std::string::npos) << err;
    }
    std::remove((folder + "/toy.py").c_str());
    std::remove((folder + "/err").c_str());
    rmdir(folder.c_str());
}

} // namespace
