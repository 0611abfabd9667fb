#!/usr/bin/env bash
# The first window of a generated drawing-heavy OpenDocument package (500 drawings: custom shapes with text, groups,
# connectors between paragraphs, gradient and hatch fills, text boxes; odt-drawings.odt of the odt_bench_data
# target): odt-dump --window 0 50 from an empty index folder, one run, and the whole document (odt-dump --all: every
# block drawn), against LibreOffice converting the same file to PDF, both on the same two cores
# (bench/bench_cores.sh: the two idlest of this machine, or ORV_BENCH_CORES). Prints the times and the ratio of the whole
# conversion to our whole document (goal: at least 20; a conversion that writes no PDF gives no ratio). Needs a ci
# build with odt-dump and odt_bench_data; hyperfine and soffice are the references scripts/bench installs, and a
# missing one prints "skipped".
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/ci}"
dump="$build/tools/odt-dump"
file="$build/bench/data/odt-drawings.odt"
[ -x "$dump" ] || { echo "odt_drawing_window_bench: build odt-dump first (scripts/build ci odt-dump odt_bench_data)"; exit 2; }
[ -f "$file" ] || { echo "odt_drawing_window_bench: no $file (scripts/build ci odt_bench_data)"; exit 2; }
command -v hyperfine >/dev/null 2>&1 || { echo "odt_drawing_window_bench: skipped (hyperfine missing)"; exit 0; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
. "$root/bench/bench_cores.sh"
echo "cores: $BENCH_CORES"

mean() {  # hyperfine's mean seconds of one run of a command
  local json="$work/h.json"
  hyperfine --runs 1 --export-json "$json" ${2:+--prepare "$2"} "$1" >/dev/null 2>&1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$json"
}

window=$(mean "taskset -c $BENCH_CORES $dump --window 0 50 --index-folder $work/index $file" "rm -rf $work/index")
all=$(mean "taskset -c $BENCH_CORES $dump --all --index-folder $work/index $file" "rm -rf $work/index")
printf 'drawings: first window %.3f s, whole document %.3f s\n' "$window" "$all"
if command -v soffice >/dev/null 2>&1; then
  home="$work/home"
  mkdir -p "$home"
  ref=$(mean "env HOME=$home taskset -c $BENCH_CORES soffice -env:UserInstallation=file://$home/lo --headless --convert-to pdf --outdir $work/out $file")
  # soffice says nothing when it cannot convert a file: the PDF it wrote shows it did the work.
  if [ -s "$work/out/odt-drawings.pdf" ]; then
    python3 -c 'import sys; r,a=map(float,sys.argv[1:3]); print(f"  LibreOffice PDF {r:.3f} s: {r/a:.1f}x our whole document (goal 20x)")' "$ref" "$all"
  else
    echo "  LibreOffice: wrote no PDF, no ratio"
  fi
else
  echo "  LibreOffice: skipped (soffice missing)"
fi
