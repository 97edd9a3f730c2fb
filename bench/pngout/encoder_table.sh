#!/usr/bin/env bash
# The writer's own DEFLATE encoder on the benchmark pictures: per file, the bytes of the own
# encoder, zlib 6 and libdeflate 6 on the rows tintpress filtered, and what tintpress wrote;
# compression time against libdeflate 6's; whole-conversion CPU time against the minimal
# pipeline's (bench/compare/minipng.c). One Markdown table on standard output
# (bench/pngout/encoder_table.py says how each figure is made).
#
# Usage: bench/pngout/encoder_table.sh [--quick] [--rounds N] [--doc] [--tintpress PATH]
#                                      [--deflate-sizes PATH] [--work DIR]
#   --quick          three pictures and ten files of each set, one round: under a minute
#   --rounds         rounds of compression and of conversion (default 3; 1 with --quick)
#   --doc            also write the table into docs/benchmarks.md's section on the encoder
#   --tintpress      default build/release/tintpress/tintpress
#   --deflate-sizes  default build/release/bench/pngout/deflate_sizes
#   --work           work folder (corpus, outputs, raw figures); default build/bench-encoder
# Build the two first: cmake --preset release -DTP_BUILD_BENCH=ON &&
#   cmake --build build/release --target tintpress deflate_sizes
# Installs what it lacks with apt-get (as root or via sudo).
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
COMMAND="bench/pngout/encoder_table.sh${*:+ $*}"
QUICK=0 ROUNDS="" DOC=""
TP_BIN="$ROOT/build/release/tintpress/tintpress"
SIZES_BIN="$ROOT/build/release/bench/pngout/deflate_sizes"
WORK="$ROOT/build/bench-encoder"
while (($#)); do
  case $1 in
    --quick) QUICK=1 ;;
    --rounds) ROUNDS=$2; shift ;;
    --doc) DOC="$ROOT/docs/benchmarks.md" ;;
    --tintpress) TP_BIN=$(realpath "$2"); shift ;;
    --deflate-sizes) SIZES_BIN=$(realpath "$2"); shift ;;
    --work) WORK=$(realpath -m "$2"); shift ;;
    -h | --help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
: "${ROUNDS:=$( ((QUICK)) && echo 1 || echo 3)}"
for b in "$TP_BIN" "$SIZES_BIN"; do
  [[ -x $b ]] || { echo "encoder_table.sh: no $b; build it first (see --help)" >&2; exit 1; }
done

source "$ROOT/scripts/lib.sh"
tp_need ukui-wallpapers python3-pil libjpeg-turbo-progs imagemagick gcc libc6-dev \
  libjpeg62-turbo-dev libspng-dev libgif-dev libdeflate-dev zlib1g-dev
source "$ROOT/bench/compare/tools.sh"
mkdir -p "$WORK/bin"
build_minipng "$WORK/bin"
make_corpus_once "$WORK/corpus" --encoder-set

args=(--corpus "$WORK/corpus" --tintpress "$TP_BIN" --minipng "$WORK/bin/minipng"
  --deflate-sizes "$SIZES_BIN" --work "$WORK" --rounds "$ROUNDS" --command "$COMMAND")
((QUICK)) && args+=(--quick)
[[ -n $DOC ]] && args+=(--doc "$DOC")
exec /usr/bin/python3 "$HERE/encoder_table.py" "${args[@]}"
