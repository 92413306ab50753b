#!/usr/bin/env bash
# Package benchmarks (not part of CI). Builds the trees, then measures side by side
# in one run and prints the ratios:
#  1. packing 10,000 small files (1 to 8 KB) and, separately, four files of 100 MB:
#     grindlor against tar -cf and bsdtar -cf of the same list (goal: grindlor's time
#     no more than tar's);
#  2. opening and reading every file of the small tree by name: the engine's file
#     system from grindlor's package against PhysicsFS from an uncompressed zip of
#     the same tree (goal: no slower than PhysicsFS).
# Usage: bench/pack.sh [work folder]   (default build-bench/pack-bench; ~2 GB free needed)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_TESTS=OFF -DTARN_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target grindlor bench_pack_read >/dev/null
bin="$PWD/$build/bin"
work="$(realpath -m "${1:-$build/pack-bench}")"
rm -rf "$work"
mkdir -p "$work/small" "$work/big"

echo "== building the trees in $work"
python3 - "$work" <<'EOF'
import os, random, sys
work = sys.argv[1]
rng = random.Random(2024)
small = os.path.join(work, "small")
paths = []
for i in range(10000):
    rel = "d%02d/f%05d.bin" % (i // 100, i)
    os.makedirs(os.path.join(small, os.path.dirname(rel)), exist_ok=True)
    with open(os.path.join(small, rel), "wb") as f:
        f.write(rng.randbytes(rng.randint(1024, 8192)))
    paths.append(rel)
with open(os.path.join(small, "files.txt"), "w") as f:
    f.write("\n".join(paths) + "\n")
EOF
for i in 0 1 2 3; do
  head -c 100M /dev/urandom > "$work/big/b$i.bin"
done
printf 'b0.bin\nb1.bin\nb2.bin\nb3.bin\n' > "$work/big/files.txt"

# hyperfine runs each command in turn; the mean times go into JSON files
pack() {  # tree runs
  local tree=$1 runs=$2
  hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/$tree.json" \
    -n grindlor "cd '$work/$tree' && '$bin/grindlor' $tree.qpp files.txt > /dev/null" \
    -n "tar -cf" "cd '$work/$tree' && tar -cf ../$tree.tar -T files.txt" \
    -n "bsdtar -cf" "cd '$work/$tree' && bsdtar -cf ../$tree-bsd.tar -T files.txt"
}
echo "== packing 10,000 small files"
pack small 10
echo "== packing four files of 100 MB"
pack big 5

echo "== reading every file of the small tree by name"
(cd "$work/small" && bsdtar -cf small.zip --format zip --options zip:compression=store -T files.txt)
TARN_BENCH_DIR="$work/small" "$bin/bench_pack_read" --benchmark_format=json --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true > "$work/read.json"

python3 - "$work" <<'EOF'
import json, sys, os
work = sys.argv[1]
print()
print("== results (mean times; ratio = grindlor or engine time / peer time, below 1 is faster)")
for tree, title in (("small", "pack 10,000 files of 1-8 KB"), ("big", "pack 4 files of 100 MB")):
    r = {x["command"]: x["mean"] for x in json.load(open(os.path.join(work, tree + ".json")))["results"]}
    g = r["grindlor"]
    print("%-30s grindlor %8.3f s   tar %8.3f s (ratio %.2f)   bsdtar %8.3f s (ratio %.2f)"
          % (title, g, r["tar -cf"], g / r["tar -cf"], r["bsdtar -cf"], g / r["bsdtar -cf"]))
b = {x["run_name"].split("/")[0]: x["real_time"] for x in json.load(open(os.path.join(work, "read.json")))["benchmarks"]
     if x.get("aggregate_name") == "mean"}
e, p = b["engine_read_all"], b["physfs_read_all"]
print("%-30s engine   %8.2f ms  PhysicsFS %8.2f ms (ratio %.2f)" % ("read 10,000 files by name", e, p, e / p))
EOF
