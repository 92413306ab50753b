"""The one timing protocol of the benchmark scripts (the same as bench/paired.h).

Our program and each peer do the same work on the same inputs; whatever prepares a
run (removing the last output, a sync so that no run pays for the previous one's
dirty pages) happens before the clock starts. Every side runs once untimed to warm
it, then the sides run in rounds whose order alternates (ours first, then ours
last), at least 15 rounds. Every result is one line per peer: the median time of
each side and the median of the per-round ratios peer time / our time with their
quartiles (at least 1: ours is faster).

What each side made is checked around every one of its runs, the warm-up and each
timed run: every side names, beside its command, a shell command that wipes its
output (run just before the run, outside the clock) and one that checks it (run
just after the run, outside the clock, in the same folder; it must exit 0). The
check holds the output against something the side's later runs do not make (a
recorded digest, an output checked once against the format, the file list). A
side that skips its work on any run leaves no output behind and fails: the script
ends with exit code 1 and one line naming the benchmark, the side and the run.

Where the work allows, the input changes from run to run (`inputs`, a count K): the
warm-ups take input 0, timed round i (from 1) input i mod K, and every command of
the round (wipe, run, check) finds its number in the environment variable
TARN_BENCH_INPUT, so that both sides of a round take the same input and a side that
remembers its first output and gives it again fails on the next round.
"""
import os
import statistics
import subprocess
import sys
import time

MIN_PAIRS = 15
# The name that a failed check of a last run starts with: the calling script's.
PROGRAM = os.path.basename(sys.argv[0]) if sys.argv[0] not in ("", "-") else "bench"


def environment(run_input):
    env = dict(os.environ)
    env["TARN_BENCH_INPUT"] = str(run_input)
    return env


def timed(command, cwd, sync, setup=None, run_input=0):
    env = environment(run_input)
    if setup:
        subprocess.run(setup, cwd=cwd, shell=True, check=True, env=env)
    if sync:
        os.sync()
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, shell=True, check=True, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def quantile(values, q):
    v = sorted(values)
    at = q * (len(v) - 1)
    low = int(at)
    high = min(low + 1, len(v) - 1)
    return v[low] + (v[high] - v[low]) * (at - low)


def require_run(title, name, check, cwd, run, runs, run_input=0):
    """Ends the script when the side's check of its run (0: the warm-up) fails."""
    done = subprocess.run(check, cwd=cwd, shell=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          env=environment(run_input))
    if done.returncode != 0:
        why = " ".join(done.stdout.split()) or "exit code %d" % done.returncode
        which = "its warm-up" if run == 0 else "timed run %d of %d" % (run, runs)
        print("%s: %s: %s is wrong after %s: `%s` says: %s" % (PROGRAM, title, name, which, check, why),
              file=sys.stderr, flush=True)
        sys.exit(1)


def input_of_run(run, inputs):
    """The input that run `run` takes (0: the warm-ups; timed rounds from 1)."""
    return run % inputs if inputs > 1 else 0


def pairs(title, ours, peers, runs=MIN_PAIRS, cwd=None, sync=True, warmup=1, inputs=1):
    """ours = (name, shell command, wipe, check); peers = [(name, shell command,
    wipe, check), ...]: wipe and check are shell commands on the side's output, run
    before and after each of its runs (see above); `inputs`: how many inputs the
    rounds rotate among (TARN_BENCH_INPUT)."""
    runs = max(runs, MIN_PAIRS)
    everyone = [ours] + list(peers)

    def checked(side, run):
        name, command, wipe, check = side
        k = input_of_run(run, inputs)
        seconds = timed(command, cwd, sync, wipe, k)
        require_run(title, name, check, cwd, run, runs, k)
        return seconds

    for _ in range(warmup):
        for side in everyone:
            checked(side, 0)
    times = {side[0]: [] for side in everyone}
    for i in range(runs):
        order = everyone if i % 2 == 0 else everyone[::-1]
        for side in order:
            times[side[0]].append(checked(side, i + 1))
    return report(title, ours[0], [p[0] for p in peers], times)


def report(title, ours, peers, times, unit="s", scale=1.0):
    """One line per peer; answers {peer: (median ratio, low quartile, high quartile)}."""
    ours_median = statistics.median(times[ours]) * scale
    out = {}
    for peer in peers:
        ratios = [p / o for p, o in zip(times[peer], times[ours]) if o > 0]
        r = (statistics.median(ratios), quantile(ratios, 0.25), quantile(ratios, 0.75))
        out[peer] = r
        print("%-40s %s %.4g %s | %s %.4g %s | peer/ours per pair %.2f (quartiles %.2f-%.2f, %d pairs)" % (
            title, ours, ours_median, unit, peer, statistics.median(times[peer]) * scale, unit,
            r[0], r[1], r[2], len(ratios)), flush=True)
    return out
