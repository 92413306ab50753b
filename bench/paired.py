"""The one timing protocol of the benchmark scripts (the same as bench/paired.h).

Our program and each peer do the same work on the same inputs; whatever prepares a
run (removing the last output, a sync so that no run pays for the previous one's
dirty pages) happens before the clock starts. Every side runs once untimed to warm
it, then the sides run in rounds whose order alternates (ours first, then ours
last), at least 15 rounds. Every result is one line per peer: the median time of
each side and the median of the per-round ratios peer time / our time with their
quartiles (at least 1: ours is faster).
"""
import os
import statistics
import subprocess
import time

MIN_PAIRS = 15


def timed(command, cwd, sync, setup=None):
    if setup:
        subprocess.run(setup, cwd=cwd, shell=True, check=True)
    if sync:
        os.sync()
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, shell=True, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def quantile(values, q):
    v = sorted(values)
    at = q * (len(v) - 1)
    low = int(at)
    high = min(low + 1, len(v) - 1)
    return v[low] + (v[high] - v[low]) * (at - low)


def pairs(title, ours, peers, runs=MIN_PAIRS, cwd=None, sync=True, warmup=1, setup=None):
    """ours = (name, shell command); peers = [(name, shell command), ...].
    setup: a shell command run before every run, outside the timing."""
    runs = max(runs, MIN_PAIRS)
    everyone = [ours] + list(peers)
    for _ in range(warmup):
        for _, command in everyone:
            timed(command, cwd, sync, setup)
    times = {name: [] for name, _ in everyone}
    for i in range(runs):
        order = everyone if i % 2 == 0 else everyone[::-1]
        for name, command in order:
            times[name].append(timed(command, cwd, sync, setup))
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
