#!/usr/bin/env bash
# Converts every file named in LIST with one tool, one process per file, as a user's shell loop
# would; timed as a whole to show per-file start-up cost.
# Usage: batch.sh TOOL LIST OUTDIR   (BIN must be set, see tools.sh)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/tools.sh"
tool=$1 list=$2 outdir=$3
mkdir -p "$outdir"
while read -r f; do
  # shellcheck disable=SC2046 # the command line is split on purpose
  $(tool_cmd "$tool" "$f" "$outdir/$(basename "$f").png")
done <"$list"
