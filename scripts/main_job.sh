#!/usr/bin/env bash
# The main job's work: makes its samples in <sample folder> (scripts/samples.sh, with
# the tests' sample makers of <sample makers folder>) and runs every program and host
# of <programs folder> on them. scripts/run.sh runs it on the Release build into
# build/sample.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 <programs folder> <sample makers folder> <sample folder>" >&2
  exit 2
fi
bin="$(cd "$1" && pwd)"
"$(dirname "$0")/samples.sh" "$@"
cd "$3"

echo "== grindlor /h"
"$bin/grindlor" /h
echo "== grindlor.log"
cat grindlor.log

# framewright: three frames of a small flame, each with two mip levels (uncompressed
# 24-bit Targas, rows from the top) turned into one animated bitmap.
echo "== framewright 1555 15 flame.tga"
"$bin/framewright" 1555 15 flame.tga
echo "== flame.qbm: magic, then version, width, height, format, fps, frames, mip levels"
od -A n -c -N 4 flame.qbm
od -A n -t u4 -j 4 -N 28 flame.qbm

echo "== tarnconsole: commands, a variable, help, a script and the history"
printf 'help gamma\ngamma 2.2\n? gamma\nscript tune\nhistory\n' | "$bin/tarnconsole" -nohistory

echo "== grindlor: a package from a sample tree"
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

# Characters: the sample character converted into its ".q3c" (switch distances from
# the entity table) and played.
echo "== grindlor data\\chars\\guard.qcm"
"$bin/grindlor" 'data\chars\guard.qcm'
ls -l data/chars
echo "== tarnview --stats --time 0.3 --step 0.1 data/chars/guard.qcm"
"$bin/tarnview" --stats --time 0.3 --step 0.1 data/chars/guard.qcm

# The modelling host: the tower exported by shapewright through hostrun, answering
# Yes to the log question, then converted by grindlor.
echo "== hostrun shapewright.so tower_scene.txt data/models/tower.q3d yes"
"$bin/hostrun" "$bin/shapewright.so" tower_scene.txt data/models/tower.q3d yes
cat tower.log
cp stone.tga roof.tga data/models/
echo "== grindlor data\\models\\tower.q3d"
"$bin/grindlor" 'data\models\tower.q3d'
ls -l data/models/tower.q3d data/models/tower.q3m

# The skeletal modifier: the tube exported by skinwright through hostrun, loaded back
# from the saved chunks and exported again (the same bytes), converted by grindlor and
# played by tarnview.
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

# Effects: the sample ".qfx" played by tarnview for one second in steps of 0.1 s with
# per-step statistics (elements, vertices, live particles, lights and a hash of all
# positions); the sample effect scene exported by effectwright and played.
echo "== tarnview --stats --time 1 --step 0.1 data/effects/fountain.qfx"
"$bin/tarnview" --stats --time 1 --step 0.1 data/effects/fountain.qfx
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
echo "== tarnview data/chars/guard.qcm --motion walk.tha --time 0.5 --shot"
"$bin/tarnview" data/chars/guard.qcm --motion walk.tha --time 0.5 --size 320x240 --distance 12 --shot guard_view.tga
echo "== tarnview data/effects/fountain.qfx --time 0.5 --shot"
"$bin/tarnview" data/effects/fountain.qfx --time 0.5 --size 320x240 --distance 6 --shot fountain_view.tga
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
