#!/usr/bin/env bash
# Builds every seeded family of the CSG angle tests in two builds (say the sanitizer
# test build and the Release one), widened to SESSIONS sessions, without their exact
# check (too slow under the sanitizers at that size), and compares the levels: each
# session must give the same level, bit for bit, in both, so the exact check of one
# holds for the other. Fails on any level that differs, any session missing from
# either, and any sanitizer report or crash.
# usage: scripts/csg_same_levels.sh BUILD_A BUILD_B [SESSIONS [SHARDS]]
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 4 ]; then
  echo "usage: $0 BUILD_A BUILD_B [SESSIONS [SHARDS]]" >&2
  exit 2
fi
sessions=${3:-400}
shards=${4:-$(nproc)}
for build in "$1" "$2"; do
  if [ ! -x "$build/tests/test_g_csg_angle" ]; then
    echo "$0: no test program $build/tests/test_g_csg_angle" >&2
    exit 2
  fi
done
# Only the families: the single cases print no digest (the test suite runs them).
. "$(dirname "$0")/csg_angle_families.sh"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# Sanitizer reports with only the two innermost frames of each allocation (whole
# stacks cost more than the rest; with none the leak check reports nothing): a report
# is rerun on its own seed for the stacks.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}:malloc_context_size=2
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for side in a b; do
  build=$1
  [ $side = b ] && build=$2
  pids=()
  for ((i = 0; i < shards; i++)); do
    # The sessions' own checks fail some sessions; only the levels count here.
    TARN_CSG_SESSIONS=$sessions TARN_CSG_SHARD=$i/$shards TARN_CSG_UNCHECKED=1 TARN_CSG_DIGEST=1 \
      "$build/tests/test_g_csg_angle" --gtest_brief=1 \
      --gtest_filter="$csg_families_gtest" >"$logs/$side.$i.log" 2>&1 &
    pids+=($!)
  done
  for ((i = 0; i < shards; i++)); do
    rc=0
    wait "${pids[$i]}" || rc=$?
    if [ $rc -gt 1 ] || grep -q "Sanitizer\|runtime error:" "$logs/$side.$i.log"; then
      status=1
      echo "== $build, shard $i of $shards, ended with $rc:"
      if grep -q "Sanitizer\|runtime error:" "$logs/$side.$i.log"; then
        grep -A30 "Sanitizer\|runtime error:" "$logs/$side.$i.log" | head -60 || true
      else
        tail -20 "$logs/$side.$i.log"
      fi
    fi
  done
  cat "$logs"/$side.*.log | grep " digest " | sort >"$logs/$side.digests"
done
a=$(wc -l <"$logs/a.digests")
b=$(wc -l <"$logs/b.digests")
if ! diff "$logs/a.digests" "$logs/b.digests" >"$logs/diff"; then
  status=1
  echo "levels that differ between $1 and $2 (< $1, > $2):"
  head -40 "$logs/diff"
fi
echo "$a sessions in $1, $b in $2, $(comm -12 "$logs/a.digests" "$logs/b.digests" | wc -l) levels the same"
[ "$a" -gt 0 ] || status=1
exit $status
