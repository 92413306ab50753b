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

# Model mode: a sample exported model with its Targa textures, made by the fixture
# writer of the tests, converted into its ".q3m" beside it.
repo="${bin%/build/bin}"
cmake -S "$repo/tests/model/sample" -B "$repo/build/q3d_sample" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$repo/build/q3d_sample" >/dev/null
mkdir -p data/models
"$repo/build/q3d_sample/q3d_sample" data/models
echo "== grindlor data\\models\\sample.q3d"
"$bin/grindlor" 'data\models\sample.q3d'
ls -l data/models
