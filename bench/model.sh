#!/usr/bin/env bash
# Model conversion benchmark (not part of CI): a model of 100 submeshes of 4,000
# faces with texture seams, converted by grindlor (".q3d" to ".q3m": texture lists,
# render chunks, face order, LOD blocks) and, side by side in the same run, the same
# geometry given as an OBJ file optimized by gltfpack. Goal: grindlor's time no more
# than gltfpack's. Prints the mean times (hyperfine) and the peak memory of each
# (GNU time's maximum resident set size).
# Usage: bench/model.sh [work folder]   (default build-bench/model-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_TESTS=OFF -DTARN_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target grindlor bench_model_make >/dev/null
bin="$PWD/$build/bin"
work="$(realpath -m "${1:-$build/model-bench}")"
rm -rf "$work"
mkdir -p "$work"

echo "== writing the model (100 submeshes of 4,000 faces) as .q3d and .obj in $work"
"$bin/bench_model_make" "$work" 100 50 40
ls -l "$work/bench.q3d" "$work/bench.obj"

hyperfine --style basic --warmup 1 --runs 10 --export-json "$work/times.json" \
  -n grindlor "cd '$work' && '$bin/grindlor' bench.q3d > /dev/null" \
  -n gltfpack "cd '$work' && gltfpack -i bench.obj -o bench.glb > /dev/null"

peak() {  # label command...
  local label=$1
  shift
  /usr/bin/time -v "$@" 2> "$work/$label.time" > /dev/null
  awk -F': ' '/Maximum resident set size/ { printf "%-10s peak memory %8d KB\n", "'"$label"'", $2 }' "$work/$label.time"
}
echo "== peak memory"
(cd "$work" && peak grindlor "$bin/grindlor" bench.q3d && peak gltfpack gltfpack -i bench.obj -o bench.glb)

echo "== result"
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
g, p = r["grindlor"]["mean"], r["gltfpack"]["mean"]
print("grindlor %.3f s, gltfpack %.3f s: grindlor / gltfpack = %.2f (goal: at most 1)" % (g, p, g / p))
PY
tail -3 "$work/grindlor.log"
ls -l "$work/bench.q3m" "$work/bench.glb"
