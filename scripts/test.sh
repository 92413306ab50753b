#!/usr/bin/env bash
# Builds the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer
# (with clang and libFuzzer when present) and runs it; then builds every program as the
# main job does (Release, the default compiler), warnings as errors, in build-release,
# runs the fuzz targets briefly there and compares the main job's output from both
# builds; last the CSG angle test's seeded families in that build, at a size that
# finds rare faults, and the same sessions' levels compared with the sanitizer build's.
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
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-gline-tables-only -O1" \
  -DCMAKE_C_FLAGS_DEBUG="-gline-tables-only -O1" \
  -DTARN_TESTS=ON -DTARN_SANITIZE=ON -DTARN_FUZZ=ON >/dev/null
cmake --build build-tests -j "$jobs"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The CSG angle tests' seeded families run below instead: widened and checked in the
# Release build, and built again in this one, where every level must come out the
# same to the bit; their exact check under the sanitizers would add minutes.
. scripts/csg_angle_families.sh
# The suite records only the two innermost frames of each allocation (recording whole
# stacks takes a third to a half of an allocating test's time; with none at all the
# leak check reports nothing); a test that fails runs again with whole stacks, so its
# sanitizer report says where the memory was allocated and freed.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:malloc_context_size=2
if ! ctest --test-dir build-tests -j "$jobs" --output-on-failure --timeout 600 -E "$csg_families_ctest"; then
  echo "== the failed tests once more, their sanitizer reports with allocation stacks:"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
    ctest --test-dir build-tests -j "$jobs" --output-on-failure --timeout 600 --rerun-failed || true
  exit 1
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0

# One optimised tree (Release, the default compiler, warnings as errors: the main job's
# build, which warns where the sanitizer build does not) builds every program and
# plug-in, the fuzz targets, and the CSG angle test run below against them. The
# benchmarks build in the README's benchmark build only.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTARN_TESTS=ON -DTARN_TESTS_IN_ALL=OFF -DTARN_FUZZ=ON -DTARN_FUZZ_SECONDS=2 >/dev/null
cmake --build build-release -j "$jobs" --target all test_g_csg_angle test_program_results

# The hostile inputs against the optimised code: every fuzz target replays its corpus
# (written again by this compiler's seed writers, which must give the same bytes) and
# two seconds of mutations of it; a crash keeps its input in build-release/fuzz. The
# programs' own results at their limits (full disks, memory that runs out: the
# sanitizer build can set no address-space limit) run against the Release programs.
ctest --test-dir build-release -j "$jobs" --output-on-failure --timeout 120 -R '^(fuzz_|test_program_results)'
# The main job gives the same output, byte for byte, from both builds' programs.
scripts/same_main_job.sh build-tests/bin build-release/bin build-release/same_main_job

# The seeded CSG families once more, in that build (a fault of one session in a
# hundred shows at 400 sessions with odds of 98 in a hundred), in shards run at once;
scripts/csg_families.sh build-release 400 "$jobs"
# and the sanitizer build gives every one of those sessions the same level, bit for bit
scripts/csg_same_levels.sh build-tests build-release 400 "$jobs"
