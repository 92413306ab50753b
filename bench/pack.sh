#!/usr/bin/env bash
# Package benchmarks (not part of CI), ours and the peers side by side on the shared
# protocol (bench/paired.py), a sync before every packing run outside the timing:
#  0. start-up and exit alone: grindlor printing its usage against tar --version
#     (the fixed cost of every run, to tell it from the cost per file);
#  1. packing 1,000, 10,000 and 50,000 small files (1 to 8 KB, 100 to a folder) and
#     four files of 100 MB: grindlor against GNU tar -cf and bsdtar (libarchive) -cf
#     of the same list (goal: at least tar's speed);
#  2. opening and reading every file by name at 1,000 and 10,000 files: the engine's
#     file system from grindlor's package against PhysicsFS from an uncompressed
#     zip of the same tree (goal: at least PhysicsFS's speed).
# Every line gives the median of each side and the median per-pair ratio peer time /
# our time with its quartiles (at least 1: ours is faster). What each side wrote in
# every run (its output removed before it) is checked after it: grindlor's package
# must be the same byte for byte as one it made of the same list before the timing,
# the peers' archives must list every file of the list in its order, the usage and
# version texts must be there; and the package reads must read the files' bytes on
# both sides; otherwise the run ends with exit code 1 naming the side. The packing
# rounds rotate among three lists of each tree (files-0.txt, files-1.txt and
# files-2.txt: the list from its start, from a third and from two thirds, round to
# its start), both sides of a round packing the same, so a side writing its first
# output again is wrong; start-up has no input and is the same every round.
# Usage: bench/pack.sh [work folder] [pairs]   (default build-bench/pack-bench, 15;
# ~2 GB free needed)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_TESTS=OFF -DTARN_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target grindlor bench_pack_read >/dev/null
bin="$PWD/$build/bin"
work="$(realpath -m "${1:-$build/pack-bench}")"
pairs="${2:-15}"
rm -rf "$work"
mkdir -p "$work"

echo "== building the trees in $work"
python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
for count in (1000, 10000, 50000):
    rng = random.Random(2024)
    tree = os.path.join(work, "t%d" % count)
    paths = []
    for i in range(count):
        rel = "d%03d/f%05d.bin" % (i // 100, i)
        os.makedirs(os.path.join(tree, os.path.dirname(rel)), exist_ok=True)
        with open(os.path.join(tree, rel), "wb") as f:
            f.write(rng.randbytes(rng.randint(1024, 8192)))
        paths.append(rel)
    with open(os.path.join(tree, "files.txt"), "w") as f:
        f.write("\n".join(paths) + "\n")
PY
mkdir -p "$work/big"
for i in 0 1 2 3; do
  head -c 100M /dev/urandom > "$work/big/b$i.bin"
done
printf 'b0.bin\nb1.bin\nb2.bin\nb3.bin\n' > "$work/big/files.txt"

# each tree's three lists (the rounds' inputs), and grindlor's package of each made
# once before the timing, to hold every timed package against
for tree in t1000 t10000 t50000 big; do
  (cd "$work/$tree" && n=$(wc -l < files.txt) &&
   for k in 0 1 2; do
     s=$(( k * n / 3 ))
     { tail -n +$(( s + 1 )) files.txt; head -n "$s" files.txt; } > "files-$k.txt"
     "$bin/grindlor" out.qpp "files-$k.txt" > /dev/null && mv out.qpp "../$tree-first-$k.qpp"
   done
   ! cmp -s "../$tree-first-0.qpp" "../$tree-first-1.qpp")
done

echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
PYTHONPATH="$PWD/bench" python3 - "$work" "$bin" "$pairs" <<'PY'
import sys, paired
paired.PROGRAM = "bench/pack.sh"
work, bin, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
# the fixed cost of a run apart from packing: start-up, the usage text and the exit
# (each text kept in a file, checked after every run)
paired.pairs("start-up and exit alone (grindlor /h)",
             ("grindlor /h", "%s/grindlor /h > ../usage.txt" % bin, "rm -f ../usage.txt",
              "grep -q '<usage>' ../usage.txt"),
             [("GNU tar --version", "tar --version > ../version.txt", "rm -f ../version.txt",
               "grep -q 'GNU tar' ../version.txt")],
             runs=runs, cwd="%s/t1000" % work, sync=False)
# a peer's archive lists every file of the round's list, in its order
lists_all = 'tar -tf %s | cmp -s - files-$TARN_BENCH_INPUT.txt'
for tree, title in (("t1000", "pack 1,000 files of 1-8 KB"), ("t10000", "pack 10,000 files of 1-8 KB"),
                    ("t50000", "pack 50,000 files of 1-8 KB"), ("big", "pack 4 files of 100 MB")):
    paired.pairs(title,
                 ("grindlor", "%s/grindlor out.qpp files-$TARN_BENCH_INPUT.txt" % bin, "rm -f out.qpp",
                  "cmp out.qpp ../%s-first-$TARN_BENCH_INPUT.qpp" % tree),
                 [("GNU tar -cf", "tar -cf ../%s.tar -T files-$TARN_BENCH_INPUT.txt" % tree, "rm -f ../%s.tar" % tree,
                   lists_all % ("../%s.tar" % tree)),
                  ("bsdtar -cf", "bsdtar -cf ../%s-bsd.tar -T files-$TARN_BENCH_INPUT.txt" % tree,
                   "rm -f ../%s-bsd.tar" % tree, lists_all % ("../%s-bsd.tar" % tree))],
                 runs=runs, cwd="%s/%s" % (work, tree), inputs=3)
PY

echo "== reading every file by name"
for tree in t1000 t10000; do
  (cd "$work/$tree" && "$bin/grindlor" tree.qpp files.txt > /dev/null &&
   bsdtar -cf tree.zip --format zip --options zip:compression=store -T files.txt)
  TARN_BENCH_DIR="$work/$tree" "$bin/bench_pack_read" 21
done
