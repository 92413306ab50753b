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
# that checksum, gltfpack's binary glTF for its meshes' texture coordinates and the
# same byte for byte as its first output of the same input; a side that fails ends
# the run with exit code 1. The rounds rotate among three models (the same grids
# rippled in another phase, each in a folder of its own: in-0, in-1, in-2), both
# sides of a round converting the same, so a side writing its first output again is
# wrong. Every line gives the median of each side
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

echo "== writing the models (100 submeshes of 4,000 faces) as .q3d, .obj and .glb in $work/in-0, in-1, in-2"
for k in 0 1 2; do
  mkdir -p "$work/in-$k"
  "$bin/bench_model_make" "$work/in-$k" 100 50 40 "$k"
done
ls -l "$work/in-0/bench.q3d" "$work/in-0/bench.obj" "$work/in-0/input.glb"

# grindlor's output of each model: of the first, the same byte for byte as before
# any change made for speed; of the others, as recorded
expected="b68cb2847b98a3e712780abe4cecd7bab6066b539079caaebc0ee6399f641735 \
  41fb088e1b269d2ba6318d6aba482ba67318d90eb97f37b9a45aea02b7b44a5b \
  d04df3eefc123ad60e6d981149738abf5d06d9671699ff2d81cbf0b8667f79a7"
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
work, bin, runs, expected = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4].split()
here = "in-$TARN_BENCH_INPUT"
# gltfpack's output: read as a binary glTF with texture coordinates, and the same as
# its first of the round's input (kept as first-<file>), which differs from input 0's
same_as_first = ("python3 ../glb_check.py {0} > /dev/null && if [ -f first-{0} ]; then cmp {0} first-{0}; "
                 "else cp {0} first-{0} && {{ [ $TARN_BENCH_INPUT = 0 ] || ! cmp -s {0} ../in-0/first-{0} || "
                 "{{ echo '{0} of input '$TARN_BENCH_INPUT' is that of input 0'; exit 1; }}; }}; fi")
paired.pairs("convert 100 x 4,000 faces",
             ("grindlor", "cd %s && %s/grindlor bench.q3d" % (here, bin), "rm -f %s/bench.q3m" % here,
              "cd %s && sha256sum bench.q3m | grep -q \"^$(echo %s | cut -d' ' -f$((TARN_BENCH_INPUT + 1))) \" || "
              "{ echo 'bench.q3m is not the recorded output of input '$TARN_BENCH_INPUT; exit 1; }"
              % (here, " ".join(expected))),
             [("gltfpack (OBJ text)", "cd %s && gltfpack -i bench.obj -o bench.glb" % here,
               "rm -f %s/bench.glb" % here, "cd %s && %s" % (here, same_as_first.format("bench.glb"))),
              ("gltfpack (binary glTF)", "cd %s && gltfpack -i input.glb -o again.glb" % here,
               "rm -f %s/again.glb" % here, "cd %s && %s" % (here, same_as_first.format("again.glb")))],
             runs=runs, cwd=work, sync=False, inputs=3)
PY
echo "grindlor's outputs as recorded (sha256 of each model: $(echo $expected))"
python3 "$work/glb_check.py" "$work/in-0/bench.glb"

peak() {  # label command...
  local label=$1
  shift
  /usr/bin/time -v "$@" 2> "$work/$label.time" > /dev/null
  awk -F': ' '/Maximum resident set size/ { printf "%-10s peak memory %8d KB\n", "'"$label"'", $2 }' "$work/$label.time"
}
echo "== peak memory"
(cd "$work/in-0" && peak grindlor "$bin/grindlor" bench.q3d && peak gltfpack gltfpack -i bench.obj -o bench.glb)
tail -3 "$work/in-0/grindlor.log"
ls -l "$work/in-0/bench.q3m" "$work/in-0/bench.glb"
