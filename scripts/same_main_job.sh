#!/usr/bin/env bash
# Runs the main job (scripts/main_job.sh) with the programs of two builds, say the
# sanitizer test build and the Release one, on the same samples (made by the sample
# makers of the first build) in the same folder, one after the other, and compares
# what they print and every file they write, byte for byte. Only the converter's
# elapsed time (in its output and its log) and the times of day (the exporter's log,
# `ls -l`) may differ. A program whose output depends on the compiler (an order of
# evaluation, a last bit of rounding) or on what fresh memory held fails it.
# usage: scripts/same_main_job.sh PROGRAMS_A PROGRAMS_B WORK_FOLDER
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 PROGRAMS_A PROGRAMS_B WORK_FOLDER" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
a="$(cd "$1" && pwd)"
b="$(cd "$2" && pwd)"
work="$3"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
# The times of day (in the exporter's log and the listings of `ls -l`) and the
# converter's elapsed time (in its output and its log), which no two runs share.
steady() {
  sed -E -e 's/^(Total time : ).*/\1-/' -e 's/^(Level_exporter Log for .* -- ).*/\1-/' \
    -e 's/^([-dl][rwxsStT-]{9}.* )[A-Z][a-z]{2} +[0-9]+ +[0-9:]+ /\1- /' "$@"
}
for side in a b; do
  programs=$a
  [ $side = b ] && programs=$b
  rm -rf "$work/sample" "$work/$side"
  # each side's fresh memory filled with its own byte (glibc's malloc; the sanitizer
  # fills it with its own), so a byte written unset differs between the two
  perturb=17
  [ $side = b ] && perturb=211
  if ! MALLOC_PERTURB_=$perturb "$here/main_job.sh" "$programs" "$a" "$work/sample" >"$work/$side.out" 2>&1; then
    echo "$0: the main job failed with the programs of $programs:"
    tail -20 "$work/$side.out"
    exit 1
  fi
  mv "$work/sample" "$work/$side"
done
status=0
if ! diff <(steady "$work/a.out") <(steady "$work/b.out") >"$work/diff"; then
  echo "the main job prints differently with $a (<) and $b (>):"
  head -40 "$work/diff"
  status=1
fi
files=0
while IFS= read -r -d '' f; do
  files=$((files + 1))
  rel=${f#"$work/a/"}
  if [ ! -e "$work/b/$rel" ]; then
    echo "$rel: written with $a only"
    status=1
  elif [[ "$rel" == *.log ]]; then
    # the converter's and the exporter's logs hold the elapsed time and the date
    cmp -s <(steady "$f") <(steady "$work/b/$rel") || { echo "$rel differs"; status=1; }
  elif ! cmp -s "$f" "$work/b/$rel"; then
    echo "$rel differs: $(cmp "$f" "$work/b/$rel" 2>&1 | head -1)"
    status=1
  fi
done < <(find "$work/a" -type f -print0)
while IFS= read -r -d '' f; do
  rel=${f#"$work/b/"}
  [ -e "$work/a/$rel" ] || { echo "$rel: written with $b only"; status=1; }
done < <(find "$work/b" -type f -print0)
echo "the main job with $a and with $b: $files files compared"
exit $status
