#!/usr/bin/env bash
# The main job: builds the programs in Release into build/bin and runs them on a
# small sample made here, in build/sample.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh main

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"

bin="$PWD/build/bin"
sample="$PWD/build/sample"
rm -rf "$sample"
mkdir -p "$sample/data/tables"
cd "$sample"

printf '%s\r\n' '// character LOD distances' '$q3d filename: guard.qcm' '$lod distances: {12.5, 30}' \
  > data/tables/entity.tbl

echo "== grindlor /h"
"$bin/grindlor" /h
echo "== grindlor.log"
cat grindlor.log
