#!/usr/bin/env bash
# Small pictures, one process each: tintpress beside the minimal stock-library pipeline
# (bench/compare/minipng.c) in one run, and `tintpress -h` beside a static program that does
# nothing. Prints a Markdown section with the figures and whether each target is met:
#   - 256x256 JPEG and PNG: at most 0.6 of the pipeline's CPU time per file, and no more page
#     faults than it;
#   - icons of 16 to 64 pixels a side, PNG, GIF and JPEG: at most 0.7 of its CPU time per file;
#   - `tintpress -h`: at most 1.5 times the do-nothing program.
#
# Usage: bench/compare/small_targets.sh [--tintpress PATH] [--runs N] [--work DIR] [--doc]
#   --tintpress  measure this binary instead of a Release build of the committed HEAD
#   --runs       runs of each command per file, taken in turn with the pipeline's (default 200)
#   --work       work folder (corpus, builds); default build/bench-small
#   --doc        also put the section into docs/benchmarks.md, in place of the one there
# CPU time is user + system of each finished process (wait4), the median over the runs; the
# ratio per file is the median of the ratios run by run; a set's figure is the geometric mean
# over its files. Outputs go to /dev/shm where it exists, so no file system's write-back is timed.
# Needs what run.sh installs (gcc, the libraries' -dev packages, Pillow, ukui-wallpapers).
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
TP_BIN="" RUNS=200 WORK="$ROOT/build/bench-small" DOC=0
while (($#)); do
  case $1 in
    --tintpress) TP_BIN=$(realpath "$2"); shift ;;
    --runs) RUNS=$2; shift ;;
    --work) WORK=$(realpath -m "$2"); shift ;;
    --doc) DOC=1 ;;
    -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done

BIN="$WORK/bin"
mkdir -p "$BIN"
REV=$(git -C "$ROOT" rev-parse --short HEAD)
if [[ -z $TP_BIN ]]; then
  rm -rf "$WORK/src"
  mkdir -p "$WORK/src"
  git -C "$ROOT" archive HEAD | tar -x -C "$WORK/src"
  cmake -S "$WORK/src" -B "$WORK/tp-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTP_BUILD_TESTS=OFF >"$WORK/cmake.log"
  cmake --build "$WORK/tp-build" --target tintpress >>"$WORK/cmake.log"
  TP_BIN="$WORK/tp-build/tintpress/tintpress"
  TP_DESC="a Release build of $REV"
else
  TP_DESC="$TP_BIN (tree at $REV)"
fi
source "$HERE/tools.sh"
build_minipng "$BIN"
gcc -O2 -static -o "$BIN/nothing" "$HERE/nothing.c"
gcc -O2 -Wall -Wextra -o "$BIN/alternate" "$HERE/alternate.c"
make_corpus_once "$WORK/corpus" --small-set

OUT_DIR=$( [[ -d /dev/shm ]] && mktemp -d /dev/shm/tp-small.XXXXXX || mktemp -d)
trap 'rm -rf "$OUT_DIR"' EXIT
RES="$WORK/results.tsv"
printf 'set\tfile\ttp_ms\ttp_faults\tpipe_ms\tpipe_faults\tratio\n' >"$RES"
while IFS=$'\t' read -r name _ folder; do
  printf '[%s] %s\n' "$(date +%H:%M:%S)" "$name" >&2
  for f in "$folder"/*; do
    mapfile -t lines < <("$BIN/alternate" "$RUNS" 5 "$TP_BIN $f $OUT_DIR/a.png" \
      "$BIN/minipng $f $OUT_DIR/b.png")
    read -r tms tf _ <<<"${lines[0]}"
    read -r pms pf ratio <<<"${lines[1]}"
    # The pipeline's ratio to tintpress, turned round: tintpress / pipeline.
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$(basename "$f")" "$tms" "$tf" "$pms" "$pf" \
      "$(echo "1 / $ratio" | bc -l)" >>"$RES"
  done
done <"$WORK/corpus/files.tsv"
mapfile -t help < <("$BIN/alternate" $((RUNS * 5)) 10 "$TP_BIN -h" "$BIN/nothing")

SECTION="$WORK/section.md"
/usr/bin/python3 - "$RES" "${help[0]}" "${help[1]}" "$TP_DESC" "$RUNS" >"$SECTION" <<'PY'
import csv, math, sys, time
res, help_tp, help_none, desc, runs = sys.argv[1:]
rows = list(csv.DictReader(open(res), delimiter="\t"))
label = {"small-jpeg": "JPEG 256x256 (4:2:0)", "small-png": "PNG 256x256 (truecolour)",
         "icon-png": "PNG icons, 16-64 px (RGBA)", "icon-gif": "GIF icons, 16-64 px",
         "icon-jpeg": "JPEG icons, 16-64 px"}
target = {"small-jpeg": 0.6, "small-png": 0.6, "icon-png": 0.7, "icon-gif": 0.7, "icon-jpeg": 0.7}
print("<!-- small-targets: written by bench/compare/small_targets.sh -->")
print("## Small pictures and start-up")
print()
print("Measured by `bench/compare/small_targets.sh` on %s (%s): tintpress is %s; every file "
      "is converted %s times by tintpress and the minimal pipeline in turn (CPU time = user + "
      "system of the process, median; ratio = median of the run-by-run ratios; a set's ratio is "
      "the geometric mean over its files, its times and faults the medians over its files)."
      % (time.strftime("%Y-%m-%d %H:%M"), "load %s" % " ".join(open("/proc/loadavg").read().split()[:3]),
         desc, runs))
print()
print("| Set | files | tintpress CPU ms | pipeline CPU ms | tintpress / pipeline (worst file) | "
      "page faults tintpress / pipeline | target | met |")
print("|---|---|---|---|---|---|---|---|")
verdict = []
for name in label:
    mine = [r for r in rows if r["set"] == name]
    if not mine:
        continue
    med = lambda k: sorted(float(r[k]) for r in mine)[len(mine) // 2]
    geo = math.exp(sum(math.log(float(r["ratio"])) for r in mine) / len(mine))
    worst = max(float(r["ratio"]) for r in mine)
    faults_ok = all(float(r["tp_faults"]) <= float(r["pipe_faults"]) for r in mine)
    cpu_ok = geo <= target[name]
    ok = cpu_ok and (faults_ok or name.startswith("icon"))
    goal = "<= %.1fx%s" % (target[name], ", faults <=" if name.startswith("small") else "")
    verdict.append(ok)
    print("| %s | %d | %.2f | %.2f | %.2fx (%.2fx) | %.0f / %.0f | %s | %s |"
          % (label[name], len(mine), med("tp_ms"), med("pipe_ms"), geo, worst, med("tp_faults"),
             med("pipe_faults"), goal,
             ("yes" if ok else "**no**") if name.startswith("icon") else
             "%s (faults: %s)" % ("yes" if cpu_ok else "**no**", "yes" if faults_ok else "**no**")))
h = [float(x) for x in help_tp.split()[:2]]
n = [float(x) for x in help_none.split()[:2]]
ratio = 1 / float(help_none.split()[2])
verdict.append(ratio <= 1.5)
print("| `tintpress -h` against a static do-nothing program | — | %.3f | %.3f (do-nothing) | "
      "%.2fx | %.0f / %.0f | <= 1.5x | %s |"
      % (h[0], n[0], ratio, h[1], n[1], "yes" if ratio <= 1.5 else "**no**"))
print()
print("%d of %d targets met." % (sum(verdict), len(verdict)))
print("<!-- end of small-targets -->")
PY
cat "$SECTION"
if ((DOC)); then
  DOC_FILE="$ROOT/docs/benchmarks.md"
  /usr/bin/python3 - "$DOC_FILE" "$SECTION" <<'PY'
import re, sys
doc, section = open(sys.argv[1]).read(), open(sys.argv[2]).read().rstrip("\n")
pattern = re.compile(r"<!-- small-targets.*?<!-- end of small-targets -->", re.S)
doc = pattern.sub(lambda m: section, doc) if pattern.search(doc) else doc.rstrip("\n") + "\n\n" + section
open(sys.argv[1], "w").write(doc.rstrip("\n") + "\n")
PY
fi
