#!/usr/bin/env bash
# Export benchmark (not part of CI): effectwright exporting a morph effect of 50
# elements over 60 frames to ".qfx" against assimp exporting the same morph animation
# to binary glTF, both from the host's scene built in memory and each sampling the
# morphing meshes at every frame inside its time; 15 alternating pairs on the shared
# protocol (bench/paired.h), medians and the per-pair ratios assimp / effectwright
# with their quartiles (goal: at least 2), then the peak memory that each side's
# export adds, from a run of that side alone.
# Usage: bench/effectwright.sh [work folder]   (default build-bench/effectwright-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_TESTS=OFF -DTARN_BENCH=ON >/dev/null
cmake --build "$build" -j 4 --target bench_effectwright >/dev/null
bin="$PWD/$build/bin"
work="$(realpath -m "${1:-$build/effectwright-bench}")"
rm -rf "$work"
mkdir -p "$work"

echo "== times"
"$bin/bench_effectwright" "$bin/effectwright.so" "$work" 15 both
echo "== peak memory that each export adds to a process holding its scene"
for side in ours peer; do
  "$bin/bench_effectwright" "$bin/effectwright.so" "$work" 1 "$side" | grep 'peak memory'
done
ls -l "$work/bench.qfx" "$work/bench.glb"
