#!/usr/bin/env bash
# The main job's samples: makes in <sample folder> (emptied first) every input that
# the main job (scripts/main_job.sh) and the README's examples use, with the programs
# of <programs folder> and the tests' sample makers (q3d_sample, qcm_sample,
# qfx_sample, tha_sample) of <sample makers folder>: Targa frames, a package tree and
# its list, an entity table, a sample model converted to its ".q3m", a character and
# a motion, an effect, the scene descriptions of the three plug-ins and a level of box
# rooms.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 <programs folder> <sample makers folder> <sample folder>" >&2
  exit 2
fi
repo="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "$1" && pwd)"
makers="$(cd "$2" && pwd)"
sample="$3"
rm -rf "$sample"
mkdir -p "$sample/data/tables"
cd "$sample"

printf '%s\r\n' '// character LOD distances' '$q3d filename: guard.qcm' '$lod distances: {12.5, 30}' \
  > data/tables/entity.tbl

# Three frames of a small flame for framewright, each with two mip levels, made here
# as uncompressed 24-bit Targas (rows from the top); a console script.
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
printf 'gamma 0.75\necho from a script\n' > tune.txt

# A small tree to pack, and its list.
mkdir -p pack/textures/walls pack/tables
for name in textures/stone.tga textures/walls/brick.tga textures/walls/moss.tga tables/ui.tbl; do
  # the same bytes every run, so two runs' packages can be compared byte for byte
  { yes "$name" || :; } | head -c $(( (${#name} * 311) % 6000 + 100 )) > "pack/$name"
done
printf 'pack\\textures\\*.tga -r\r\npack/tables/ui.tbl\r\n' > sample_list.txt

# Model mode: a sample exported model with its Targa textures, made by the fixture
# writer of the tests, converted into its ".q3m" beside it.
mkdir -p data/models
"$makers/q3d_sample" data/models
echo "== grindlor data\\models\\sample.q3d"
"$bin/grindlor" 'data\models\sample.q3d'
ls -l data/models

# Characters: a sample exported character with a second level of detail, made by the
# tests' character writer, and a motion for it.
mkdir -p data/chars
"$makers/qcm_sample" data/chars
"$makers/tha_sample" data/chars 8

# The modelling host's scenes: a tower for shapewright (two lower levels of detail, a
# door dummy and a collision sphere) with the Targas of its materials; a tube on a
# chain of three bones for skinwright, weighted through the panel and moved over
# keys, exported as a character and its movement file and saving the modifier's
# chunks, and a second scene that loads those chunks back and exports again.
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

# Effects: a sample ".qfx" made by the test writer, and the tests' sample effect
# scene for effectwright, taken from between its raw-string marks.
mkdir -p data/effects
"$makers/qfx_sample" data/effects
awk '/R"SCENE\(/{on=1; next} /^\)SCENE"/{on=0} on' "$repo/tests/effectwright/sample_effect.h" > effect_scene.txt

# A level of box rooms for tarnview to draw.
printf '%s\n' 'rooms 3 20 7' 'save level_view.tlv' | "$bin/tarnlevel"
