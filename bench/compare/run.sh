#!/usr/bin/env bash
# Side-by-side benchmark: tintpress against peer converters and a minimal stock-library pipeline,
# on a corpus built from Debian's ukui-wallpapers photos. Writes docs/benchmarks.md and
# docs/benchmarks.png.
#
# Usage: bench/compare/run.sh [--quick] [--tintpress PATH] [--work DIR] [--no-install]
#   --quick       one file per kind, a 50-file batch, 3 timed runs: a few minutes
#   --tintpress   measure this binary instead of a Release build of the committed HEAD
#   --work        work folder (corpus, builds, outputs, raw results); default build/bench-compare
#   --no-install  do not call apt-get, fail if something is missing
#   --windows     instead, tintpress.exe under Wine beside the Linux binary: runs
#                 bench/compare/windows.sh with the options that follow; the section it writes
#                 in docs/benchmarks.md survives a full run here
# The full run takes about 20 minutes on a 2-core machine. Run as root or via sudo for apt-get.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
QUICK=0
TP_BIN=""
WORK="$ROOT/build/bench-compare"
INSTALL=1
while (($#)); do
  case $1 in
    --quick) QUICK=1 ;;
    --tintpress) TP_BIN=$(realpath "$2"); shift ;;
    --work) WORK=$(realpath -m "$2"); shift ;;
    --no-install) INSTALL=0 ;;
    --windows) shift; exec "$HERE/windows.sh" "$@" ;;
    -h | --help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
if [[ $WORK == *" "* || $ROOT == *" "* ]]; then
  echo "run.sh: paths with blanks are not supported (hyperfine splits command words)" >&2
  exit 2
fi

log() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }

# ---- 1. Debian packages -------------------------------------------------------------------
PACKAGES=(ukui-wallpapers imagemagick graphicsmagick libvips-tools python3-pil hyperfine
  gnuplot-nox time libjpeg-turbo-progs libjpeg62-turbo-dev libspng-dev libgif-dev
  libdeflate-dev zlib1g-dev gcc g++ cmake ninja-build git bc libc6-dev)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if ((!INSTALL)); then
    echo "run.sh: missing Debian packages: ${missing[*]}" >&2
    exit 1
  fi
  log "installing ${missing[*]}"
  SUDO=()
  ((EUID == 0)) || SUDO=(sudo)
  "${SUDO[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

# ---- 2. Builds: tintpress (Release, committed HEAD), the minimal pipeline, the vips driver ---
BIN="$WORK/bin"
mkdir -p "$BIN"
if [[ -z $TP_BIN ]]; then
  REV=$(git -C "$ROOT" rev-parse --short HEAD)
  log "building tintpress at $REV (Release)"
  # A fresh copy of the committed tree only when HEAD moved, so an unchanged tree is not rebuilt.
  if [[ $(cat "$WORK/src.rev" 2>/dev/null) != "$REV" ]]; then
    rm -rf "$WORK/src"
    mkdir -p "$WORK/src"
    git -C "$ROOT" archive HEAD | tar -x -C "$WORK/src"
    echo "$REV" >"$WORK/src.rev"
  fi
  cmake -S "$WORK/src" -B "$WORK/tp-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTP_BUILD_TESTS=OFF >"$WORK/cmake.log"
  cmake --build "$WORK/tp-build" --target tintpress >>"$WORK/cmake.log"
  TP_BIN=$(find "$WORK/tp-build" -name tintpress -type f -perm -u+x | head -n 1)
  TP_DESC="Release build of commit $REV"
else
  REV=$(git -C "$ROOT" rev-parse --short HEAD)
  TP_DESC="given binary $TP_BIN (tree at $REV)"
fi
ln -sf "$TP_BIN" "$BIN/tintpress"
log "building the minimal pipeline and the libvips driver"
source "$HERE/tools.sh"
build_minipng "$BIN"
# Linked against the runtime libraries directly: libvips-dev would pull in a hundred packages.
gcc -O2 -Wall -Wextra -o "$BIN/vipsrgba" "$HERE/vipsrgba.c" -l:libvips.so.42 \
  -l:libgobject-2.0.so.0 -l:libglib-2.0.so.0

# ---- 3. Corpus --------------------------------------------------------------------------------
if ((QUICK)); then CORPUS="$WORK/corpus-quick"; else CORPUS="$WORK/corpus"; fi
# shellcheck disable=SC2046 # no word at all when not quick
make_corpus_once "$CORPUS" $( ((QUICK)) && echo --quick)

# ---- 4. Measurements --------------------------------------------------------------------------
# Timed rounds: RUNS for the quicker tools, SLOW_RUNS for the slow ones, BATCH_RUNS for the batch
# (one run: it already sums hundreds of conversions, after the untimed pass that warms up).
if ((QUICK)); then RUNS=3 SLOW_RUNS=3; else RUNS=5 SLOW_RUNS=3; fi
BATCH_RUNS=1
RES="$WORK/results-$( ((QUICK)) && echo quick || echo full)"
OUT="$WORK/out"
rm -rf "$RES" "$OUT"
mkdir -p "$RES" "$OUT"
export BIN HERE
printf 'file\ttool\tstatus\tmaxrss_kb\tout_bytes\n' >"$RES/memory.tsv"

# One untimed run per tool and file: peak memory from GNU time, output size, and the warm-up
# that puts the input and the tool's libraries in the page cache.
measure_memory() { # name tool cmd...
  local name=$1 tool=$2 out=$3
  shift 3
  local status=0
  /usr/bin/time -f %M -o "$RES/rss.tmp" "$@" >/dev/null 2>"$RES/err.tmp" || status=$?
  local rss out_bytes
  rss=$(tail -n 1 "$RES/rss.tmp")
  [[ $rss =~ ^[0-9]+$ ]] || rss=0
  out_bytes=$(stat -c %s "$out" 2>/dev/null || echo 0)
  ((status == 0)) || log "  $tool failed on $name: $(head -c 300 "$RES/err.tmp")"
  printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$tool" "$status" "$rss" "$out_bytes" >>"$RES/memory.tsv"
}

# Timed runs go round the tools one run at a time (round r runs each tool once), so a burst
# of load on the machine hits every tool alike; slow tools leave after SLOW_RUNS rounds.
time_rounds() { # name runs-file rounds slow-rounds; runs-file lines: "tool<TAB>command"
  local name=$1 cmds=$2 rounds=$3 slow_rounds=$4 r
  for ((r = 1; r <= rounds; r++)); do
    local args=()
    while IFS=$'\t' read -r tool cmd; do
      if is_slow_tool "$tool" && ((r > slow_rounds)); then continue; fi
      args+=(-n "$tool" "$cmd")
    done <"$cmds"
    hyperfine -N -i --style none --runs 1 --export-json "$RES/time/$name.r$r.json" "${args[@]}" \
      >/dev/null 2>>"$RES/hyperfine.log"
  done
}

mkdir -p "$RES/time"
cp "$CORPUS/files.tsv" "$RES/files.tsv"
while IFS=$'\t' read -r name kind path; do
  log "$name ($kind)"
  mkdir -p "$OUT/$name"
  : >"$RES/cmds.tmp"
  if [[ $name == batch-* ]]; then
    for tool in "${TOOLS[@]}"; do
      o="$OUT/$name/$tool"
      measure_memory "$name" "$tool" /dev/null bash "$HERE/batch.sh" "$tool" "$path" "$o"
      # The batch's output size is the sum over its files.
      sed -i '$ s/\t[0-9]*$/\t'"$(du -cb "$o"/*.png | tail -n 1 | cut -f 1)"'/' "$RES/memory.tsv"
      printf '%s\tbash %s %s %s %s\n' "$tool" "$HERE/batch.sh" "$tool" "$path" "$o" \
        >>"$RES/cmds.tmp"
    done
  else
    for tool in "${TOOLS[@]}"; do
      o="$OUT/$name/$tool.png"
      # shellcheck disable=SC2046 # the command line is split on purpose
      measure_memory "$name" "$tool" "$o" $(tool_cmd "$tool" "$path" "$o")
      printf '%s\t%s\n' "$tool" "$(tool_cmd "$tool" "$path" "$o")" >>"$RES/cmds.tmp"
    done
  fi
  if [[ $name == batch-* ]]; then
    time_rounds "$name" "$RES/cmds.tmp" "$BATCH_RUNS" "$BATCH_RUNS"
  else
    time_rounds "$name" "$RES/cmds.tmp" "$RUNS" "$SLOW_RUNS"
  fi
done <"$CORPUS/files.tsv"
rm -f "$RES"/*.tmp

# ---- 5. Report ------------------------------------------------------------------------------
if ((QUICK)); then
  CMD="bench/compare/run.sh --quick" DOC="$WORK/benchmarks-quick.md"
else
  CMD="bench/compare/run.sh" DOC="$ROOT/docs/benchmarks.md"
fi
# The section bench/compare/windows.sh wrote is put back after the rewrite.
WINDOWS_SECTION=$(sed -n '/^<!-- windows-under-wine/,/^<!-- end of windows-under-wine/p' "$DOC" \
  2>/dev/null || true)
# So is the section on the writer's own DEFLATE encoder (measured by bench/pngout/deflate_sizes).
DEFLATE_SECTION=$(sed -n '/^<!-- deflate-encoder/,/^<!-- end of deflate-encoder/p' "$DOC" \
  2>/dev/null || true)
# And the batch program's section (bench/batch/run.py).
BATCH_SECTION=$(sed -n '/^<!-- batch-tree/,/^<!-- end of batch-tree/p' "$DOC" 2>/dev/null || true)
/usr/bin/python3 "$HERE/report.py" --results "$RES" --out "$OUT" --doc "$DOC" \
  --command "$CMD" --tintpress "$TP_DESC" --runs "$RUNS" --slow-runs "$SLOW_RUNS" \
  --batch-runs "$BATCH_RUNS"
# ---- 6. Small pictures and start-up, with their targets ----------------------------------------
log "small pictures and start-up"
echo >>"$DOC"
"$HERE/small_targets.sh" --tintpress "$TP_BIN" --work "$WORK/small" \
  --runs "$( ((QUICK)) && echo 30 || echo 200)" >>"$DOC"
[[ -z $WINDOWS_SECTION ]] || printf '\n%s\n' "$WINDOWS_SECTION" >>"$DOC"
[[ -z $DEFLATE_SECTION ]] || printf '\n%s\n' "$DEFLATE_SECTION" >>"$DOC"
[[ -z $BATCH_SECTION ]] || printf '\n%s\n' "$BATCH_SECTION" >>"$DOC"
log "wrote $DOC and ${DOC%.md}.png"
