#!/usr/bin/env bash
# Builds the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer
# (with clang and libFuzzer when present) and runs it; then builds every benchmark
# (none is run) as the README's benchmark build does: Release, the default compiler,
# warnings as errors, in build-bench; last the CSG angle test's seeded families in such
# a build, at a size that finds rare faults, and the same sessions' levels compared
# with the sanitizer build's.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test

compiler=()
if command -v clang++ >/dev/null 2>&1; then
  compiler=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
  # lld links the many sanitizer-built test and fuzz programs faster than the default linker
  if command -v ld.lld >/dev/null 2>&1; then
    compiler+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
      -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
  fi
fi
jobs=$(nproc)
cmake -S . -B build-tests -G Ninja "${compiler[@]}" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
  -DTARN_TESTS=ON -DTARN_SANITIZE=ON -DTARN_FUZZ=ON >/dev/null
cmake --build build-tests -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-tests -j "$jobs" --output-on-failure --timeout 600

scripts/setup.sh bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_TESTS=OFF -DTARN_BENCH=ON >/dev/null
# every program and plug-in too: the main job's optimised build with the default
# compiler warns where the sanitizer build does not
cmake --build build-bench -j "$jobs"
cmake --build build-bench -j "$jobs" --target tarn_benchmarks

# The seeded CSG families once more, built as the main job builds its programs
# (Release, the default compiler), each widened to 400 sessions (a fault of one
# session in a hundred shows with odds of 98 in a hundred), in shards run at once.
cmake -S . -B build-release-tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_TESTS=ON -DTARN_FUZZ=OFF >/dev/null
cmake --build build-release-tests -j "$jobs" --target test_g_csg_angle
scripts/csg_families.sh build-release-tests 400 "$jobs"
# and the sanitizer build gives every one of those sessions the same level, bit for bit
scripts/csg_same_levels.sh build-tests build-release-tests 400 "$jobs"
