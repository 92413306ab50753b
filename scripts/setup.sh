#!/usr/bin/env bash
# Installs the Debian packages that a job needs; safe to run again (only what is
# missing is installed). Usage: scripts/setup.sh main|test|bench
set -euo pipefail

main_packages=(cmake ninja-build g++ libjpeg62-turbo-dev)
test_packages=("${main_packages[@]}" clang lld libclang-rt-14-dev libgtest-dev libgmock-dev libcgal-dev
  libeigen3-dev imagemagick netpbm libjpeg-turbo-progs ffmpeg tar libarchive-tools
  libegl-mesa0 libgl1-mesa-dri libegl-dev libopengl-dev libembree-dev libboost-graph-dev)
bench_packages=("${test_packages[@]}" libbenchmark-dev libphysfs-dev libstb-dev gltfpack python3 time
  libassimp-dev libfmt-dev libinih-dev libenet-dev)

case "${1:-}" in
  main) wanted=("${main_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  bench) wanted=("${bench_packages[@]}") ;;
  *) echo "usage: $0 main|test|bench" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
