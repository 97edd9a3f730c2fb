#!/usr/bin/env bash
# The Windows executable under Wine beside the Linux binary: CPU time on the comparison corpus
# (bench/compare/make_corpus.py), written as its own section of docs/benchmarks.md.
#
# Usage: bench/compare/windows.sh [--quick] [--before REV] [--tintpress PATH] [--exe PATH]
#                                 [--work DIR] [--runs N]
#   (also reached as bench/compare/run.sh --windows [options])
#   --quick      the quick corpus (half-size pictures, 50-file batch), 3 rounds; the section
#                goes to WORK/benchmarks-windows-quick.md instead of docs/
#   --before     also time the Windows executable built at commit REV, as a column of its own
#   --tintpress  time this Linux binary instead of a Release build of the committed HEAD
#   --exe        time this tintpress.exe instead of a build of the committed HEAD
#   --work       work folder (corpus, builds, Wine prefix, raw results); default
#                build/bench-compare, whose corpus run.sh shares
#   --runs       timed rounds per file (default 7; the batch gets 3)
# About 15 minutes on a 2-core machine. Run as root or via sudo for apt-get.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
QUICK=0 BEFORE="" TP_BIN="" EXE="" RUNS=""
WORK="$ROOT/build/bench-compare"
while (($#)); do
  case $1 in
    --quick) QUICK=1 ;;
    --before) BEFORE=$2; shift ;;
    --tintpress) TP_BIN=$(realpath "$2"); shift ;;
    --exe) EXE=$(realpath "$2"); shift ;;
    --work) WORK=$(realpath -m "$2"); shift ;;
    --runs) RUNS=$2; shift ;;
    -h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
log() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }

source "$ROOT/scripts/lib.sh"
tp_need cmake ninja-build g++ zlib1g-dev libdeflate-dev git \
  "${TP_WINDOWS_PACKAGES[@]}" wine64 python3-pil ukui-wallpapers imagemagick libjpeg-turbo-progs
"$ROOT/scripts/build-libdeflate-mingw" >/dev/null

# Builds the Linux binary (once per commit) and the Windows one at REV into WORK/windows-REV.
build_rev() { # rev linux?
  local rev=$1 src="$WORK/windows-$1"
  if [[ ! -f $src/built ]]; then
    log "building tintpress at $rev"
    rm -rf "$src"
    mkdir -p "$src/build"
    git -C "$ROOT" archive "$rev" | tar -x -C "$src"
    # The toolchain file looks for libdeflate beside the tree's own build folder.
    ln -s "$ROOT/build/libdeflate-mingw" "$src/build/libdeflate-mingw"
    (cd "$src" && cmake --preset windows -DTP_BUILD_TESTS=OFF >"$src/cmake.log" 2>&1 &&
      cmake --build build/windows -j 2 --target tintpress >>"$src/cmake.log" 2>&1) ||
      { tail -n 30 "$src/cmake.log" >&2; exit 1; }
    if [[ $2 == linux ]]; then
      (cd "$src" && cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DTP_BUILD_TESTS=OFF >>"$src/cmake.log" 2>&1 &&
        cmake --build build/linux -j 2 --target tintpress >>"$src/cmake.log" 2>&1) ||
        { tail -n 30 "$src/cmake.log" >&2; exit 1; }
    fi
    touch "$src/built"
  fi
}

REV=$(git -C "$ROOT" rev-parse --short HEAD)
EXES=()
if [[ -n $BEFORE ]]; then
  BEFORE=$(git -C "$ROOT" rev-parse --short "$BEFORE")
  build_rev "$BEFORE" windows-only
  EXES+=(--exe "Windows at $BEFORE=$WORK/windows-$BEFORE/build/windows/tintpress/tintpress.exe")
fi
if [[ -z $TP_BIN || -z $EXE ]]; then build_rev "$REV" linux; fi
: "${TP_BIN:=$WORK/windows-$REV/build/linux/tintpress/tintpress}"
: "${EXE:=$WORK/windows-$REV/build/windows/tintpress/tintpress.exe}"
EXES+=(--exe "Windows at $REV=$EXE")

if ((QUICK)); then CORPUS="$WORK/corpus-quick"; else CORPUS="$WORK/corpus"; fi
source "$HERE/tools.sh"
# shellcheck disable=SC2046 # no word at all when not quick
make_corpus_once "$CORPUS" $( ((QUICK)) && echo --quick)

if ((QUICK)); then
  DOC="$WORK/benchmarks-windows-quick.md" CMD="bench/compare/run.sh --windows --quick"
  : "${RUNS:=3}"
else
  DOC="$ROOT/docs/benchmarks.md" CMD="bench/compare/run.sh --windows"
  : "${RUNS:=7}"
fi
[[ -n $BEFORE ]] && CMD+=" --before $BEFORE"
DESC="the Linux binary is "
[[ $TP_BIN == "$WORK/windows-$REV/"* ]] && DESC+="a Release build of $REV" || DESC+="$TP_BIN"
DESC+=", the Windows ones \`cmake --preset windows\` builds (MinGW-w64 12, Wine $(
  dpkg-query -W -f='${Version}' wine64))"
/usr/bin/python3 "$HERE/windows.py" --corpus "$CORPUS" --linux "$TP_BIN" "${EXES[@]}" \
  --prefix "$WORK/wine-prefix" --work "$WORK" --runs "$RUNS" --batch-runs 3 \
  --doc "$DOC" --command "$CMD" \
  --desc "$DESC"
