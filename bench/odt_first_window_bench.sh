#!/usr/bin/env bash
# The first window and the whole text of generated OpenDocument packages (10 MB, 100 MB and 500 MB of content.xml,
# from the odt_bench_data target), on two cores (bench/bench_cores.sh: the two idlest of this machine, or
# ORV_BENCH_CORES), both sides on the same two: odt-dump --window 0 50 cold (an empty index folder) and warm (from
# the cached index), and odt-dump --all (every block's HTML), against LibreOffice converting the same file to UTF-8
# text: prints each time, the peak RSS, and the ratio of the reference's whole conversion to our whole document (a
# conversion that writes no text gives no ratio). The 10 MB package is measured twice: as the project's generator
# writes it, and as LibreOffice writes it again (converted to .odt once), whose XML is another producer's, so that
# the ratio is not one generator's alone. Windows deep in the 1 GB file are bench/odt_deep_window_bench's.
# Needs a ci build with odt-dump and odt_bench_data; hyperfine and soffice are the references scripts/bench
# installs, and a missing one prints "skipped".
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/ci}"
dump="$build/tools/odt-dump"
data="$build/bench/data"
[ -x "$dump" ] || { echo "odt_first_window_bench: build odt-dump first (scripts/build ci odt-dump odt_bench_data)"; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
. "$root/bench/bench_cores.sh"
echo "cores: $BENCH_CORES"
run2() { taskset -c "$BENCH_CORES" "$@"; }
have() { command -v "$1" >/dev/null 2>&1; }

mean() {  # hyperfine's mean seconds of one command
  local json="$work/h.json"
  hyperfine --warmup 1 --runs "${RUNS:-3}" --export-json "$json" ${2:+--prepare "$2"} "$1" >/dev/null 2>&1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$json"
}
peak() {  # peak RSS in MB of one run
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Maximum resident set size/ { printf "%.0f", $6 / 1024 }'
}
soffice_run() {  # LibreOffice in a profile of its own under $work: soffice_run LABEL ARGS...
  local home="$work/home-$1"
  shift
  mkdir -p "$home"
  env HOME="$home" taskset -c "$BENCH_CORES" soffice -env:UserInstallation="file://$home/lo" --headless "$@"
}

measure() {  # measure LABEL FILE
  local label=$1 file=$2
  local idx="$work/index-$label"
  local cold warm all rss_cold rss_all
  cold=$(mean "taskset -c $BENCH_CORES $dump --window 0 50 --index-folder $idx $file" "rm -rf $idx")
  run2 "$dump" --window 0 50 --index-folder "$idx" "$file" >/dev/null
  warm=$(mean "taskset -c $BENCH_CORES $dump --window 0 50 --index-folder $idx $file")
  all=$(mean "taskset -c $BENCH_CORES $dump --all --index-folder $work/all-$label $file" "rm -rf $work/all-$label")
  rss_cold=$(rm -rf "$idx"; peak taskset -c "$BENCH_CORES" "$dump" --window 0 50 --index-folder "$idx" "$file")
  rss_all=$(rm -rf "$work/all-$label"; peak taskset -c "$BENCH_CORES" "$dump" --all --index-folder "$work/all-$label" "$file")
  printf '%s: first window cold %.3f s (%s MB), warm %.3f s, whole text %.3f s (%s MB)\n' \
    "$label" "$cold" "$rss_cold" "$warm" "$all" "$rss_all"
  if have soffice; then
    local home="$work/home-$label"
    mkdir -p "$home"
    local ref_cmd="env HOME=$home taskset -c $BENCH_CORES soffice -env:UserInstallation=file://$home/lo --headless --convert-to 'txt:Text (encoded):UTF8' --outdir $work/out $file"
    local ref rss_ref
    ref=$(RUNS=1 mean "$ref_cmd")
    rm -rf "$work/out"
    rss_ref=$(peak env HOME="$home" taskset -c "$BENCH_CORES" soffice -env:UserInstallation="file://$home/lo" \
      --headless --convert-to "txt:Text (encoded):UTF8" --outdir "$work/out" "$file")
    # soffice says nothing when it cannot convert a file: the text it wrote shows it did the work.
    if [ -s "$work/out/$(basename "${file%.*}").txt" ]; then
      python3 -c 'import sys; r,a=map(float,sys.argv[1:3]); print(f"  LibreOffice whole text {r:.3f} s ({sys.argv[3]} MB): {r/a:.1f}x our whole document")' \
        "$ref" "$all" "$rss_ref"
    else
      echo "  LibreOffice: wrote no text for $file, no ratio"
    fi
    rm -rf "$work/out"
  else
    echo "  LibreOffice: skipped (soffice missing)"
  fi
}

for label in 10mb 100mb 500mb; do
  file="$data/odt-$label.odt"
  [ -f "$file" ] || { echo "$label: no $file (build odt_bench_data)"; continue; }
  if ! have hyperfine; then
    echo "$label: skipped (hyperfine missing)"
    continue
  fi
  measure "$label" "$file"
  if [ "$label" = 10mb ]; then
    # The same document as another producer writes it: LibreOffice's own .odt of it.
    if have soffice; then
      soffice_run lo-writer --convert-to odt --outdir "$work/lo-odt" "$file" >/dev/null 2>&1 || true
      other="$work/lo-odt/$(basename "$file")"
      if [ -s "$other" ]; then
        measure "$label-written-by-libreoffice" "$other"
      else
        echo "$label-written-by-libreoffice: LibreOffice wrote no .odt, skipped"
      fi
    else
      echo "$label-written-by-libreoffice: skipped (soffice missing)"
    fi
  fi
done
