"""Side-by-side timing of our program and its peers, used by the benchmark scripts.

Runs are paired and alternate (ours, peer, ours, peer, ...), so that whatever else
loads the machine weighs on both sides alike; write-heavy runs start after a sync,
so no run pays for the previous one's dirty pages. Every result line has the same
form: the median and the minimum of each side and the ratio peer time / our time
(at least 1 means ours is faster).
"""
import os
import statistics
import subprocess
import time


def timed(command, cwd, sync):
    if sync:
        os.sync()
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, shell=True, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def pairs(title, ours, peers, runs=15, cwd=None, sync=True, warmup=1):
    """ours = (name, shell command); peers = [(name, shell command), ...]."""
    everyone = [ours] + list(peers)
    for _ in range(warmup):
        for _, command in everyone:
            timed(command, cwd, sync)
    times = {name: [] for name, _ in everyone}
    for i in range(runs):
        # ours first in even pairs, last in odd ones: neither side always follows the other
        order = everyone if i % 2 == 0 else everyone[::-1]
        for name, command in order:
            times[name].append(timed(command, cwd, sync))
    return report(title, ours[0], [p[0] for p in peers], times)


def report(title, ours, peers, times, unit="s", scale=1.0):
    ours_median = statistics.median(times[ours])
    print("%s (%d alternating pairs)" % (title, len(times[ours])))
    print("  %-22s median %10.4f %s   min %10.4f %s" % (ours, ours_median * scale, unit,
                                                      min(times[ours]) * scale, unit))
    ratios = {}
    for peer in peers:
        m = statistics.median(times[peer])
        ratios[peer] = m / ours_median
        print("  %-22s median %10.4f %s   min %10.4f %s   peer/ours %.2f" % (
            peer, m * scale, unit, min(times[peer]) * scale, unit, ratios[peer]))
    return ratios
