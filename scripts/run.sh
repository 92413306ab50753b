#!/usr/bin/env bash
# The main job: builds the programs in Release into build/bin and runs them on a
# small sample made here, in build/sample.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh main

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"

# The sample makers on their own (the Release build has no tests).
cmake -S tests/support/sample -B build/sample_maker -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/sample_maker >/dev/null

scripts/main_job.sh build/bin build/sample_maker build/sample
