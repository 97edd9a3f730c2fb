#!/usr/bin/env bash
# Small files, one process each: the per-file time of tintpress beside the minimal stock-library
# pipeline and a static program that does nothing, per input kind, and the start-up alone
# (tintpress -h). Writes a markdown section to standard output.
#
# Usage: bench/compare/small.sh BIN_DIR BATCH_DIR [RUNS]
#   BIN_DIR    holds tintpress and minipng (run.sh builds them); nothing is built here
#   BATCH_DIR  the corpus's batch folder of 256x256 files (make_corpus.py), named NNN-kind.ext
#   RUNS       timed runs per file and tool (default 20)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=$(realpath "$1")
BATCH=$(realpath "$2")
RUNS=${3:-20}
FILES_PER_KIND=5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

gcc -O2 -static -o "$BIN/nothing" "$HERE/nothing.c"
# The batch has no 16-bit PNGs: make them from its truecolour ones.
mkdir -p "$work/in"
for f in $(ls "$BATCH"/*-pngrgb.png | head -n "$FILES_PER_KIND"); do
  /usr/bin/convert-im6.q16 "$f" -depth 16 "PNG48:$work/in/$(basename "$f" -pngrgb.png)-png16.png"
done
for kind in jpg420 jpg444 jpgprog jpggrey pngrgb pngrgba pngpal gif; do
  for f in $(ls "$BATCH"/*-"$kind".* | head -n "$FILES_PER_KIND"); do cp "$f" "$work/in/"; done
done

# Mean wall time in ms of `cmd` over the files of one kind (hyperfine, no shell in between).
mean_ms() { # kind tool
  local kind=$1 tool=$2 files
  files=$(ls "$work"/in/*-"$kind".* | paste -sd, -)
  local cmd
  case $tool in
    nothing) cmd="$BIN/nothing" ;;
    tintpress) cmd="$BIN/tintpress {f} $work/out.png" ;;
    minipng) cmd="$BIN/minipng {f} $work/out.png" ;;
  esac
  hyperfine -N --style none --warmup 3 --runs "$RUNS" -L f "$files" --export-json "$work/t.json" \
    "$cmd" >/dev/null 2>&1
  /usr/bin/python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print("%.2f" % (1000*sum(x["mean"] for x in r)/len(r)))' "$work/t.json"
}

echo "| Kind (256 x 256, one process per file) | tintpress | minimal pipeline | do-nothing process | tintpress / pipeline | tintpress / do-nothing |"
echo "|---|---|---|---|---|---|"
declare -A label=([jpg420]="JPEG baseline 4:2:0" [jpg444]="JPEG baseline 4:4:4" [jpgprog]="JPEG progressive"
  [jpggrey]="JPEG greyscale" [pngrgb]="PNG truecolour" [pngrgba]="PNG RGBA" [pngpal]="PNG palette"
  [png16]="PNG 16-bit" [gif]="GIF")
for kind in jpg420 jpg444 jpgprog jpggrey pngrgb pngrgba pngpal png16 gif; do
  t=$(mean_ms "$kind" tintpress)
  m=$(mean_ms "$kind" minipng)
  n=$(mean_ms "$kind" nothing)
  printf '| %s | %s ms | %s ms | %s ms | %.2f | %.1f |\n' "${label[$kind]}" "$t" "$m" "$n" \
    "$(echo "$t / $m" | bc -l)" "$(echo "$t / $n" | bc -l)"
done
hyperfine -N --style none --warmup 10 --runs $((RUNS * 10)) --export-json "$work/h.json" \
  "$BIN/tintpress -h" "$BIN/nothing" >/dev/null 2>&1
/usr/bin/python3 - "$work/h.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
h, n = r[0]["mean"] * 1000, r[1]["mean"] * 1000
print()
print(f"Start-up: `tintpress -h` {h:.2f} ms, the do-nothing process {n:.2f} ms: {h - n:.2f} ms more.")
PY
