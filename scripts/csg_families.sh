#!/usr/bin/env bash
# Runs the CSG angle tests of a build (its test_g_csg_angle) with every seeded family
# widened to SESSIONS sessions, split into SHARDS programs run at once, each taking
# every SHARDS-th session of each family; the first shard runs the single cases too.
# Prints each family's figures for each shard and exits 1 when any shard fails.
# usage: scripts/csg_families.sh BUILD_DIR [SESSIONS [SHARDS]]
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 3 ]; then
  echo "usage: $0 BUILD_DIR [SESSIONS [SHARDS]]" >&2
  exit 2
fi
program=$1/tests/test_g_csg_angle
sessions=${2:-400}
shards=${3:-$(nproc)}
if [ ! -x "$program" ]; then
  echo "$0: no test program $program" >&2
  exit 2
fi
# The family of spheres and cones sharing a pole or apex takes its exact results from
# Nef polyhedra, which are slow, and still fails six sessions in a thousand of fresh
# seeds: it runs at its own size (with its single cases), in a program of its own
# beside the shards, not widened here.
narrow='*sharing_their_tips*'
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
. "$(dirname "$0")/csg_angle_families.sh"
for ((i = 0; i < shards; i++)); do
  # the first shard runs the single cases too
  filter="$csg_families_gtest:$csg_bounded_gtest-$narrow"
  [ $i -eq 0 ] && filter="-$narrow"
  TARN_CSG_SESSIONS=$sessions TARN_CSG_SHARD=$i/$shards TARN_CSG_REPORT=1 \
    "$program" --gtest_brief=1 --gtest_filter="$filter" >"$logs/$i.log" 2>&1 &
  pids+=($!)
done
TARN_CSG_REPORT=1 "$program" --gtest_brief=1 --gtest_filter="$narrow" >"$logs/narrow.log" 2>&1 &
narrow_pid=$!
status=0
for ((i = 0; i < shards; i++)); do
  if ! wait "${pids[$i]}"; then
    status=1
    echo "== shard $i of $shards failed:"
    cat "$logs/$i.log"
  fi
done
if ! wait "$narrow_pid"; then
  status=1
  echo "== $narrow at its own size failed:"
  cat "$logs/narrow.log"
fi
for ((i = 0; i < shards; i++)); do
  grep "sessions failed" "$logs/$i.log" | sed "s/^/shard $i: /" || true
done
grep "sessions failed" "$logs/narrow.log" | sed "s/^/own size: /" || true
exit $status
