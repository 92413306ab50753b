#!/usr/bin/env bash
# Model conversion benchmark (not part of CI): a model of 100 submeshes of 4,000
# faces with texture seams, converted by grindlor (".q3d" to ".q3m": texture lists,
# render chunks, face order, LOD blocks) and, side by side on the shared protocol
# (bench/paired.py), the same geometry with the same textures optimized by
# gltfpack: once from the OBJ text and once from a binary glTF of 100 separate,
# unoptimised meshes that bench_model_make writes itself (so that reading text is
# not what decides). Goal: at least gltfpack's speed, with grindlor's output the
# same byte for byte (its checksum is compared). What each side wrote in every run
# (its output removed before it) is checked after it: grindlor's ".q3m" against
# that checksum, gltfpack's binary glTF for its meshes' texture coordinates; a side
# that fails ends the run with exit code 1. Every line gives the median of each side
# and the median per-pair ratio peer time / our time with its quartiles (at least 1:
# ours is faster); then the peak memory of each (GNU time).
# Usage: bench/model.sh [work folder] [pairs]   (default build-bench/model-bench, 15)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_TESTS=OFF -DTARN_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target grindlor bench_model_make >/dev/null
bin="$PWD/$build/bin"
work="$(realpath -m "${1:-$build/model-bench}")"
pairs="${2:-15}"
rm -rf "$work"
mkdir -p "$work"

echo "== writing the model (100 submeshes of 4,000 faces) as .q3d, .obj and .glb in $work"
"$bin/bench_model_make" "$work" 100 50 40
ls -l "$work/bench.q3d" "$work/bench.obj" "$work/input.glb"

# grindlor's output is the same byte for byte as before any change made for speed
expected=b68cb2847b98a3e712780abe4cecd7bab6066b539079caaebc0ee6399f641735
# gltfpack's output keeps texture coordinates and names the textures
cat > "$work/glb_check.py" <<'PY'
import json, struct, sys
try:
    data = open(sys.argv[1], "rb").read()
except OSError as e:
    sys.exit("%s: %s" % (sys.argv[1], e.strerror))
if data[:4] != b"glTF":
    sys.exit("%s is not a binary glTF" % sys.argv[1])
length = struct.unpack_from("<I", data, 12)[0]
doc = json.loads(data[20:20 + length])
uv = sum("TEXCOORD_0" in p["attributes"] for m in doc["meshes"] for p in m["primitives"])
if uv == 0:
    sys.exit("%s: no primitive keeps texture coordinates" % sys.argv[1])
print("gltfpack output: %d primitives with texture coordinates, images %s"
      % (uv, sorted({i.get("uri", "(embedded)") for i in doc.get("images", [])})))
PY

echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
PYTHONPATH="$PWD/bench" python3 - "$work" "$bin" "$pairs" "$expected" <<'PY'
import sys, paired
paired.PROGRAM = "bench/model.sh"
work, bin, runs, expected = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
paired.pairs("convert 100 x 4,000 faces",
             ("grindlor", "%s/grindlor bench.q3d" % bin, "rm -f bench.q3m",
              "sha256sum bench.q3m | grep -q '^%s ' || { echo 'bench.q3m is not the recorded output'; exit 1; }"
              % expected),
             [("gltfpack (OBJ text)", "gltfpack -i bench.obj -o bench.glb", "rm -f bench.glb",
               "python3 glb_check.py bench.glb"),
              ("gltfpack (binary glTF)", "gltfpack -i input.glb -o again.glb", "rm -f again.glb",
               "python3 glb_check.py again.glb")],
             runs=runs, cwd=work, sync=False)
PY
echo "grindlor output unchanged (sha256 $expected)"
python3 "$work/glb_check.py" "$work/bench.glb"

peak() {  # label command...
  local label=$1
  shift
  /usr/bin/time -v "$@" 2> "$work/$label.time" > /dev/null
  awk -F': ' '/Maximum resident set size/ { printf "%-10s peak memory %8d KB\n", "'"$label"'", $2 }' "$work/$label.time"
}
echo "== peak memory"
(cd "$work" && peak grindlor "$bin/grindlor" bench.q3d && peak gltfpack gltfpack -i bench.obj -o bench.glb)
tail -3 "$work/grindlor.log"
ls -l "$work/bench.q3m" "$work/bench.glb"
