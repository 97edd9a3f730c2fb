# Tool table for the comparison benchmark, sourced by run.sh, batch.sh, windows.sh and
# bench/pngout/encoder_table.sh. For tool_cmd, BIN must name the folder that holds tintpress,
# minipng and vipsrgba, and HERE this folder.

# No subshell: batch.sh, timed as a whole, sources this too.
COMPARE_DIR=${BASH_SOURCE[0]%/*}

TOOLS=(tintpress minipng imagemagick graphicsmagick pillow vips vips-filter)

# Prints the command line that converts $2 into the 8-bit RGBA PNG $3 with tool $1. The words are
# split by hyperfine or by the shell, never by another shell layer, so paths must hold no blanks.
tool_cmd() {
  local in=$2 out=$3
  case $1 in
    tintpress) echo "$BIN/tintpress $in $out" ;;
    minipng) echo "$BIN/minipng $in $out" ;;
    # The Debian binary itself: /usr/bin/convert may be shadowed by wrappers earlier on PATH.
    imagemagick) echo "/usr/bin/convert-im6.q16 $in PNG32:$out" ;;
    graphicsmagick) echo "/usr/bin/gm convert $in PNG32:$out" ;;
    pillow) echo "/usr/bin/python3 $HERE/pillow_convert.py $in $out" ;;
    vips) echo "$BIN/vipsrgba $in $out" ;;
    vips-filter) echo "$BIN/vipsrgba --filter-all $in $out" ;;
    *) echo "unknown tool $1" >&2; return 1 ;;
  esac
}

# Tools that take several times longer than the others get fewer timed runs.
is_slow_tool() {
  case $1 in imagemagick | graphicsmagick | pillow | vips-filter) return 0 ;; *) return 1 ;; esac
}

# Builds the minimal stock-library pipeline into folder $1.
build_minipng() {
  # -O3: the filter loops vectorise, as a pipeline built for speed would have them.
  gcc -O3 -Wall -Wextra -o "$1/minipng" "$COMPARE_DIR/minipng.c" -ljpeg -lspng -lgif -ldeflate -lz
}

# Builds the corpus in folder $1 with make_corpus.py's options $2..., unless it is there already
# and newer than make_corpus.py.
make_corpus_once() {
  local dir=$1
  shift
  if [[ ! -s $dir/files.tsv || $COMPARE_DIR/make_corpus.py -nt $dir/files.tsv ]]; then
    printf '[%s] building the corpus in %s\n' "$(date +%H:%M:%S)" "$dir" >&2
    rm -rf "$dir"
    /usr/bin/python3 "$COMPARE_DIR/make_corpus.py" "$dir" "$@"
  fi
}
