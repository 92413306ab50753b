#!/usr/bin/env bash
# Runs benchmarks one after the other on one core (taskset), each preceded and
# followed by a line of the machine's load (uptime) and followed by its run time and
# exit code, into the log named. The programs must be built (build-bench); the
# scripts build what they need.
# Usage: bench/run_all.sh <core> <log> [benchmark...]
#   benchmarks: math targa pack model format registry net skinning fx_particles fx_load
#               gr_fill gr_level gr_character g_solid g_csg g_lighting shapewright
#               skinwright effectwright (default: all, in this order)
set -uo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  echo "usage: bench/run_all.sh <core> <log> [benchmark...]" >&2
  exit 2
fi
core=$1
log=$(realpath -m "$2")
shift 2
all=(math targa pack model format registry net skinning fx_particles fx_load gr_fill gr_level gr_character
     g_solid g_csg g_lighting shapewright skinwright effectwright)
names=("$@")
[ ${#names[@]} -eq 0 ] && names=("${all[@]}")
bin=build-bench/bin
work=build-bench/run-all
mkdir -p "$work"
status=0
for name in "${names[@]}"; do
  case $name in
    targa) command=("$bin/bench_bmpman_targa") ;;
    fx_load) command=("$bin/bench_fx_load" "$work/fx-load") ;;
    pack | model | shapewright | skinwright | effectwright) command=(bash "bench/$name.sh") ;;
    *) command=("$bin/bench_$name") ;;
  esac
  {
    echo "== $name on core $core: ${command[*]}"
    echo "load before: $(uptime)"
  } >> "$log"
  start=$(date +%s)
  taskset -c "$core" "${command[@]}" >> "$log" 2>&1
  code=$?
  {
    echo "load after: $(uptime)"
    echo "run time: $(( $(date +%s) - start )) s, exit code $code"
  } >> "$log"
  [ $code -ne 0 ] && status=1
done
exit $status
