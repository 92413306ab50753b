#!/usr/bin/env bash
# Export benchmark (not part of CI): shapewright exporting 100 meshes of 4,000
# triangles to ".q3d" against assimp exporting the same geometry to binary glTF, both
# from the host's scene built in memory and each reading the meshes, splitting
# vertices at texture seams and smoothing normals inside its time, on the shared
# protocol (bench/paired.h; goal: ratio assimp / shapewright at least 1), then the
# peak memory that each side's export adds, from a run of that side alone.
# Usage: bench/shapewright.sh [work folder]   (default build-bench/shapewright-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_TESTS=OFF -DTARN_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench_shapewright >/dev/null
bin="$PWD/$build/bin"
work="$(realpath -m "${1:-$build/shapewright-bench}")"
rm -rf "$work"
mkdir -p "$work"

echo "== times"
"$bin/bench_shapewright" "$bin/shapewright.so" "$work" 15 both
echo "== peak memory that each export adds to a process holding its scene"
for side in ours peer; do
  "$bin/bench_shapewright" "$bin/shapewright.so" "$work" 1 "$side" | grep 'peak memory'
done
ls -l "$work/bench.q3d" "$work/bench.glb"
