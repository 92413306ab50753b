#!/usr/bin/env bash
# Export benchmark (not part of CI): the skeletal modifier exporting a character of
# 4,000 vertices on 50 bones with 300 frames of motion (".qcm" and ".mvf") against
# assimp exporting the same skinned mesh and animation to binary glTF, both from the
# character built in memory and each timing the same preparation (normals smoothed,
# every bone sampled at every frame); alternating pairs on the shared protocol
# (bench/paired.h), medians and the per-pair ratios assimp / skinwright with their
# quartiles, then the peak memory that each side's export adds, from a run of that
# side alone.
# Usage: bench/skinwright.sh [work folder]   (default build-bench/skinwright-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_TESTS=OFF -DTARN_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench_skinwright >/dev/null
bin="$PWD/$build/bin"
work="$(realpath -m "${1:-$build/skinwright-bench}")"
rm -rf "$work"
mkdir -p "$work"

echo "== times"
"$bin/bench_skinwright" "$work" 15 both
echo "== peak memory that each export adds to a process holding its scene"
for side in ours peer; do
  "$bin/bench_skinwright" "$work" 1 "$side" | grep 'peak memory'
done
ls -l "$work/bench.qcm" "$work/bench.mvf" "$work/bench.glb"
