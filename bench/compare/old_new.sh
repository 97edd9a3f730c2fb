#!/usr/bin/env bash
# Two builds of tintpress in turn on each file (alternate.c): the CPU time of the new one per
# file and its ratio to the old one's, run by run, then the geometric mean of the ratios.
# Outputs go to /dev/shm where it exists, so no file system's write-back is timed.
#
# Usage: bench/compare/old_new.sh OLD NEW RUNS FILE...
#   e.g. bench/compare/old_new.sh /tmp/old/tintpress build/release/tintpress/tintpress 21 \
#          /tmp/encoder-corpus/png-*.png
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
(($# >= 4)) || { sed -n '5,7p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
OLD=$(realpath "$1") NEW=$(realpath "$2") RUNS=$3
shift 3
WORK=$(mktemp -d)
OUT=$( [[ -d /dev/shm ]] && mktemp -d /dev/shm/tp-old-new.XXXXXX || mktemp -d)
trap 'rm -rf "$WORK" "$OUT"' EXIT
gcc -O2 -Wall -Wextra -o "$WORK/alternate" "$HERE/alternate.c"
ratios=()
for f in "$@"; do
  # One line a command: median CPU ms, median page faults, ratio to the first.
  line=$("$WORK/alternate" "$RUNS" 3 "$OLD $f $OUT/old.png" "$NEW $f $OUT/new.png" | tail -1)
  read -r ms faults ratio <<<"$line"
  printf '%s\t%s ms\t%s faults\t%s\n' "$(basename "$f")" "$ms" "$faults" "$ratio"
  ratios+=("$ratio")
done
printf '%s\n' "${ratios[@]}" | awk '{ s += log($1); n++ } END { printf "geometric mean\t%.3f over %d\n", exp(s / n), n }'
