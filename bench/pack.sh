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
# our time with its quartiles (at least 1: ours is faster). The peers' archives must
# list every file, and the package reads must read the same bytes on both sides, or
# the run ends with exit code 1.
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

echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
PYTHONPATH="$PWD/bench" python3 - "$work" "$bin" "$pairs" <<'PY'
import sys, paired
work, bin, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
# the fixed cost of a run apart from packing: start-up, the usage text and the exit
paired.pairs("start-up and exit alone (grindlor /h)", ("grindlor /h", "%s/grindlor /h" % bin),
             [("GNU tar --version", "tar --version")], runs=runs, cwd="%s/t1000" % work, sync=False)
for tree, title in (("t1000", "pack 1,000 files of 1-8 KB"), ("t10000", "pack 10,000 files of 1-8 KB"),
                    ("t50000", "pack 50,000 files of 1-8 KB"), ("big", "pack 4 files of 100 MB")):
    paired.pairs(title, ("grindlor", "%s/grindlor out.qpp files.txt" % bin),
                 [("GNU tar -cf", "tar -cf ../%s.tar -T files.txt" % tree),
                  ("bsdtar -cf", "bsdtar -cf ../%s-bsd.tar -T files.txt" % tree)],
                 runs=runs, cwd="%s/%s" % (work, tree),
                 setup="rm -f out.qpp ../%s.tar ../%s-bsd.tar" % (tree, tree))
PY

# The peers' archives, made once more by the timed commands, list every file, or the
# run ends with exit code 1; grindlor's package of the same list is read back by name
# below (t1000, t10000).
for tree in t1000 t10000 t50000 big; do
  want=$(wc -l < "$work/$tree/files.txt")
  (cd "$work/$tree" && tar -cf "../$tree.tar" -T files.txt && bsdtar -cf "../$tree-bsd.tar" -T files.txt)
  for archive in "$work/$tree.tar" "$work/$tree-bsd.tar"; do
    got=$(tar -tf "$archive" | wc -l)
    if [ "$got" != "$want" ]; then
      echo "sides disagree: $archive holds $got files, the list $want" >&2
      exit 1
    fi
  done
done

echo "== reading every file by name"
for tree in t1000 t10000; do
  (cd "$work/$tree" && "$bin/grindlor" tree.qpp files.txt > /dev/null &&
   bsdtar -cf tree.zip --format zip --options zip:compression=store -T files.txt)
  TARN_BENCH_DIR="$work/$tree" "$bin/bench_pack_read" 21
done
