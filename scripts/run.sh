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

# framewright: three frames of a small flame, each with two mip levels, made here as
# uncompressed 24-bit Targas (rows from the top) and turned into one animated bitmap.
tga24() {  # name width height seed (width and height below 256)
  local name=$1 w=$2 h=$3 seed=$4 x y bytes
  {
    printf '\000\000\002\000\000\000\000\000\000\000\000\000'
    printf -v bytes '\\%03o\\000\\%03o\\000\\030\\040' "$w" "$h"
    printf "$bytes"
    for ((y = 0; y < h; y++)); do
      for ((x = 0; x < w; x++)); do
        printf -v bytes '\\%03o\\%03o\\%03o' $(((x * 16 + seed * 40) & 255)) \
          $(((y * 16 + seed * 20) & 255)) $((((x + y) * 8 + seed * 60) & 255))
        printf "$bytes"
      done
    done
  } > "$name"
}
for frame in 1 2 3; do
  tga24 "flame-000$frame.tga" 16 16 "$frame"
  tga24 "flame-a000$frame.tga" 8 8 "$frame"
  tga24 "flame-b000$frame.tga" 4 4 "$frame"
done
echo "== framewright 1555 15 flame.tga"
"$bin/framewright" 1555 15 flame.tga
echo "== flame.qbm: magic, then version, width, height, format, fps, frames, mip levels"
od -A n -c -N 4 flame.qbm
od -A n -t u4 -j 4 -N 28 flame.qbm

echo "== tarnconsole: commands, a variable, help, a script and the history"
printf 'gamma 0.75\necho from a script\n' > tune.txt
printf 'help gamma\ngamma 2.2\n? gamma\nscript tune\nhistory\n' | "$bin/tarnconsole" -nohistory

echo "== grindlor: a package from a sample tree"
mkdir -p pack/textures/walls pack/tables
for name in textures/stone.tga textures/walls/brick.tga textures/walls/moss.tga tables/ui.tbl; do
  # the same bytes every run, so two runs' packages can be compared byte for byte
  { yes "$name" || :; } | head -c $(( (${#name} * 311) % 6000 + 100 )) > "pack/$name"
done
printf 'pack\\textures\\*.tga -r\r\npack/tables/ui.tbl\r\n' > sample_list.txt
"$bin/grindlor" sample.qpp sample_list.txt

echo "== sample.qpp: its directory (name, size in bytes)"
u32() { od -An -tu4 -j "$1" -N4 sample.qpp | tr -d ' '; }
count=$(u32 8)
echo "magic $(od -An -tx4 -N4 sample.qpp | tr -d ' '), version $(u32 4), $count files, $(u32 12) bytes"
for ((i = 0; i < count; i++)); do
  at=$((2048 + 64 * i))
  name=$(dd if=sample.qpp bs=1 skip="$at" count=60 status=none | tr -d '\000')
  printf '  %-40s %8d\n' "$name" "$(u32 $((at + 60)))"
done

# Model mode: a sample exported model with its Targa textures, made by the fixture
# writer of the tests, converted into its ".q3m" beside it.
repo="${bin%/build/bin}"
cmake -S "$repo/tests/support/sample" -B "$repo/build/sample_maker" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$repo/build/sample_maker" >/dev/null
mkdir -p data/models
"$repo/build/sample_maker/q3d_sample" data/models
echo "== grindlor data\\models\\sample.q3d"
"$bin/grindlor" 'data\models\sample.q3d'
ls -l data/models

# Characters: a sample exported character with a second level of detail, made by the
# tests' character writer, converted into its ".q3c" (switch distances from the
# entity table made above).
mkdir -p data/chars
"$repo/build/sample_maker/qcm_sample" data/chars
echo "== grindlor data\\chars\\guard.qcm"
"$bin/grindlor" 'data\chars\guard.qcm'
ls -l data/chars
echo "== tarnview --stats --time 0.3 --step 0.1 data/chars/guard.qcm"
"$bin/tarnview" --stats --time 0.3 --step 0.1 data/chars/guard.qcm

# The modelling host: a small scene (a tower with two lower levels of detail, a door
# dummy and a collision sphere) exported by shapewright through hostrun, answering
# Yes to the log question, then converted by grindlor.
cat > tower_scene.txt <<'SCENE'
# a tower of two materials with two lower levels of detail
material stone standard "c:\maps\stone.tga"
material roof standard maps/roof.tga two_sided
material tower_mats multi stone roof stone roof stone roof
node tower
  object box 40 40 120
  material tower_mats
  prop LOD1 = tower_med,40
  prop LOD2 = tower_low,90
node tower_med
  object box 40 40 120
  material stone
node tower_low
  object box 40 40 120
  material roof
node door
  object dummy
  position 0 -20 0
  rotation 0 0 1 90
node CSphere01
  object sphere 70
  position 0 0 60
node lamp
  object light
select tower tower_med tower_low door CSphere01 lamp
SCENE
tga24 stone.tga 8 8 1
tga24 roof.tga 8 8 2
echo "== hostrun shapewright.so tower_scene.txt data/models/tower.q3d yes"
"$bin/hostrun" "$bin/shapewright.so" tower_scene.txt data/models/tower.q3d yes
cat tower.log
cp stone.tga roof.tga data/models/
echo "== grindlor data\\models\\tower.q3d"
"$bin/grindlor" 'data\models\tower.q3d'
ls -l data/models/tower.q3d data/models/tower.q3m

# The skeletal modifier: a tube on a chain of three bones, weighted through the panel
# and moved over keys, exported by skinwright through hostrun as a character and its
# movement file, saved and loaded back through the scene file's chunks and exported
# again (the same bytes), converted by grindlor and played by tarnview.
cat > skin_scene.txt <<'SCENE'
material skin standard guard.tga
node body
  object mesh
SCENE
for z in 0 20 40 60; do
  printf '  vertex 10 0 %s\n  vertex 0 10 %s\n  vertex -10 0 %s\n  vertex 0 -10 %s\n' $z $z $z $z >> skin_scene.txt
done
for r in 0 4 8; do
  for k in 0 1 2 3; do
    a=$((r + k)); b=$((r + (k + 1) % 4))
    printf '  face %d %d %d smooth 1\n  face %d %d %d smooth 1\n' $a $b $((b + 4)) $a $((b + 4)) $((a + 4)) >> skin_scene.txt
  done
done
cat >> skin_scene.txt <<'SCENE'
  material skin
node hips
  object point
  key linear_position 0 0 0 0
  key linear_position 3200 40 0 0
node spine parent hips
  object point
  position 0 0 30
  key rotation 0 1 0 0 0
  key rotation 1600 1 0 0 30
  key rotation 3200 1 0 0 0
node head parent spine
  object point
  position 0 0 25
node hand parent spine
  object dummy
  position 12 0 10
range 0 3200
skin body
bones hips spine head
hierarchy
weight hips 100 0 1 2 3
weight hips 60 4 5 6 7
weight spine 40 4 5 6 7
weight spine 100 8 9 10 11
weight head 100 12 13 14 15
motion rate 15
attach hand
export qcm data/chars/skinned.qcm
export mvf data/chars/skinned.mvf
save_chunks skinned.chunks
SCENE
cat > skin_again.txt <<'SCENE'
load_chunks skinned.chunks body
attach hand
export qcm skinned_again.qcm
SCENE
grep -v -E '^(skin|bones|hierarchy|weight|motion|attach|export|save_chunks) ' skin_scene.txt | grep -v -x -E 'hierarchy' >> skin_again.txt
echo "== hostrun skinwright.so skin_scene.txt data/chars/skinned.qcm"
"$bin/hostrun" "$bin/skinwright.so" skin_scene.txt data/chars/skinned.qcm
echo "== hostrun skinwright.so skin_again.txt (the saved chunks loaded back)"
"$bin/hostrun" "$bin/skinwright.so" skin_again.txt skinned_again.qcm
cmp data/chars/skinned.qcm skinned_again.qcm && echo "the reloaded modifier exports the same bytes"
echo "== grindlor data\\chars\\skinned.qcm"
"$bin/grindlor" 'data\chars\skinned.qcm'
ls -l data/chars/skinned.*
echo "== tarnview --stats --time 0.3 --step 0.1 data/chars/skinned.qcm"
"$bin/tarnview" --stats --time 0.3 --step 0.1 data/chars/skinned.qcm

# Effects: a sample ".qfx" made by the test writer, played by tarnview for one
# second in steps of 0.1 s with per-step statistics (elements, vertices, live
# particles, lights and a hash of all positions).
mkdir -p data/effects
"$repo/build/sample_maker/qfx_sample" data/effects
echo "== tarnview --stats --time 1 --step 0.1 data/effects/fountain.qfx"
"$bin/tarnview" --stats --time 1 --step 0.1 data/effects/fountain.qfx

# An effect exported by effectwright through hostrun and played by tarnview.
# The scene is the tests' sample effect, taken from between its raw-string marks.
awk '/R"SCENE\(/{on=1; next} /^\)SCENE"/{on=0} on' "$repo/tests/effectwright/sample_effect.h" > effect_scene.txt
echo "== hostrun effectwright.so effect_scene.txt data/effects/sample.qfx"
"$bin/hostrun" "$bin/effectwright.so" effect_scene.txt data/effects/sample.qfx
echo "== tarnview --stats --time 1 --step 0.1 data/effects/sample.qfx"
"$bin/tarnview" --stats --time 1 --step 0.1 data/effects/sample.qfx

echo "== netpeer: lines sent over a reliable connection on the loopback address"
# the listener takes the first UDP port from 4200 that no other program holds
port=""
for candidate in $(seq 4200 4299); do
  "$bin/netpeer" --listen "$candidate" --once > netpeer.out 2> netpeer.err &
  listener=$!
  for _ in $(seq 100); do
    grep -q listening netpeer.err && break
    kill -0 "$listener" 2> /dev/null || break
    sleep 0.05
  done
  if grep -q listening netpeer.err; then port=$candidate; break; fi
  wait "$listener" || true
done
if [ -z "$port" ]; then echo "no free UDP port from 4200 to 4299" >&2; exit 1; fi
printf 'hello from netpeer\nsecond line\n' | "$bin/netpeer" --connect "127.0.0.1:$port"
wait "$listener"
cat netpeer.err netpeer.out
# The renderer: the converted sample drawn by tarnview on the software device.
echo "== tarnview data/models/sample.q3m"
"$bin/tarnview" data/models/sample.q3m --size 640x480 --distance 12 --yaw 200 --shot sample_view.tga
"$bin/tarnview" data/models/sample.q3m --size 640x480 --distance 12 --yaw 200 --shot sample_view.jpg
ls -l sample_view.tga sample_view.jpg
# One shot of each kind the renderer draws: a character posed along a motion, an
# effect part-way through, and a level from a point inside it.
"$repo/build/sample_maker/tha_sample" data/chars 8
echo "== tarnview data/chars/guard.qcm --motion walk.tha --time 0.5 --shot"
"$bin/tarnview" data/chars/guard.qcm --motion walk.tha --time 0.5 --size 320x240 --distance 12 --shot guard_view.tga
echo "== tarnview data/effects/fountain.qfx --time 0.5 --shot"
"$bin/tarnview" data/effects/fountain.qfx --time 0.5 --size 320x240 --distance 6 --shot fountain_view.tga
printf '%s\n' 'rooms 3 20 7' 'save level_view.tlv' | "$bin/tarnlevel"
echo "== tarnview level_view.tlv --at 15,5,5 --yaw 90 --pitch -10 --shot"
"$bin/tarnview" level_view.tlv --at 15,5,5 --yaw 90 --pitch -10 --size 320x240 --shot level_view.tga
ls -l guard_view.tga fountain_view.tga level_view.tga
echo "== tarnlevel: a level of box rooms, queried, saved and loaded again"
printf '%s\n' 'rooms 3 20 7' 'counts' 'ray 5 5 5 0 -10 0' 'ray 5 5 5 30 0 0 0.5' 'box 0 0 0 4 4 4' \
  'save demo.tlv' 'free' 'pools' 'load demo.tlv' 'pools' \
  'node 5 5 5' 'node 5 5 8' 'node 8 5 8' 'link 0 1' 'link 1 2' 'path 5 5 4 2' | "$bin/tarnlevel"
echo "== tarnlevel: a small level lit with traced shadows, a decal, its lightmap pages"
printf '%s\n' 'rooms 2 6 7' 'ambient 0.2 0.2 0.25' 'light point 5 8 5 14 1 0.9 0.7' \
  'light spot 15 9 5 0 -1 0 40 80 15 0.6 0.7 1' 'lights' 'lightmaps 2' 'relight 2' \
  'decal 5 0.2 5 0 -1 0 3 3' 'decals' 'pages lit' | "$bin/tarnlevel"
ls -l lit_*.tga
echo "== tarnlevel: a small level built by CSG (a hall, a side room dug in, two blocks), saved and loaded"
printf '%s\n' 'primitive box 40 16 40' 'brush hall box 30 8 10' 'brush block box 6 6 6' \
  'brush pillar cylinder 8 1.5 16 1' 'csg 3 hall 30 -4 0' 'csg 1 block -8 -5 -8' \
  'csg-start 1 pillar 8 0 8' 'csg-step 8' 'lightmaps 2 grouped' 'summary' 'save csg_level.tlv' 'free' \
  'load csg_level.tlv' 'counts' | "$bin/tarnlevel"
ls -l csg_level.tlv
