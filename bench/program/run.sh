#!/usr/bin/env bash
# The whole-program benchmark: makes a few large PNG files and times
# `varnlex FILE` against the zlib-based reference checker `RefCheck FILE`,
# run after run in turn on the same files, and prints for each file the
# median wall time of each, their ratio and the peak resident set size of
# each. Run on request only; it is no test and fails on no figure.
#
# Usage: bash bench/program/run.sh [BUILD_DIR [DATA_DIR]]
#   BUILD_DIR  the build tree with varnlex and the bench/program tools (default: build)
#   DATA_DIR   where the files go and stay (default: a temporary directory, removed after)
# Environment: REPS, the runs of each program on each file (default 7).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
reps=${REPS:-7}
varnlex=$build/varnlex
tools=$build/bench/program
[ -x "$tools/MakeBenchPngs" ] || tools=$build  # built as a project of its own
for tool in "$varnlex" "$tools/MakeBenchPngs" "$tools/RefCheck" "$tools/RunStat"; do
  if [ ! -x "$tool" ]; then
    echo "run.sh: $tool not found: build first (cmake --build $build)" >&2
    exit 2
  fi
done

if [ $# -ge 2 ]; then
  data=$2
  mkdir -p "$data"
else
  data=$(mktemp -d "${TMPDIR:-/tmp}/varnlex-bench.XXXXXX")
  trap 'rm -rf "$data"' EXIT
fi

echo "== making the files in $data"
"$tools/MakeBenchPngs" "$data"
# The shipped sample goes last: a small file whose peak resident size is the
# baseline that the large files' figures must not grow beyond.
files=("$data/photo.png" "$data/screen.png" "$data/adam7.png" "$data/split.png")
[ -f examples/sample.png ] && files+=("$PWD/examples/sample.png")

# The verdict of each program on each file, from one run with its output
# kept; this run also brings the file into the page cache for both.
echo "== checking the files"
declare -A verdict
for path in "${files[@]}"; do
  f=$(basename "$path")
  report=$data/${f%.png}.report
  set +e
  setsid "$varnlex" "$path" </dev/null >"$report" 2>&1
  rc=$?
  "$tools/RefCheck" "$path" >"$data/${f%.png}.ref" 2>&1
  refrc=$?
  set -e
  warnings=$(grep -c '^!!! ' "$report" || true)
  last=$(tail -n 1 "$report")
  # The six filter type counts of both, in the order 0 to 4 and illegal.
  ours=$(grep '^Filter #' "$report" | awk '{ printf "%s ", $(NF - 1) }')
  theirs=$(grep ' scanlines: none ' "$data/${f%.png}.ref" | sed 's/.*: //' | awk -F', ' '{
    for (i = 1; i <= NF; i++) { split($i, w, " "); printf "%s ", w[2] } }')
  if [ "$rc" -eq 0 ] && [ "$warnings" -eq 0 ] && [ "$last" = "-Ok-" ] && [ "$ours" = "$theirs" ]; then
    verdict[$f]="-Ok-"
  elif [ "$ours" != "$theirs" ]; then
    verdict[$f]="filter counts differ: varnlex ${ours:-none}, RefCheck $theirs"
  else
    verdict[$f]="exit $rc, $warnings warnings, last line: ${last:0:60}"
  fi
  printf '%-11s varnlex: %s, filter counts %s; RefCheck: %s\n' "$f" "${verdict[$f]}" "${ours:-none}" \
    "$(tail -n 1 "$data/${f%.png}.ref") (exit $refrc)"
  if command -v pngfix >/dev/null; then
    pngfix "$path" >/dev/null 2>&1 && echo "            pngfix: ok" || echo "            pngfix: FAILED"
  fi
done

# Median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Largest of the numbers on standard input.
largest() { sort -g | tail -n 1; }

echo "== timing, $reps runs of each program on each file, in turn"
rows=()
for path in "${files[@]}"; do
  f=$(basename "$path")
  : >"$data/v.times"
  : >"$data/r.times"
  for ((i = 0; i < reps; i++)); do
    "$tools/RunStat" "$varnlex" "$path" >>"$data/v.times"
    "$tools/RunStat" "$tools/RefCheck" "$path" >>"$data/r.times"
  done
  size=$(stat -c %s "$path")
  image=$(grep -o '^[0-9]* bytes decompressed' "$data/${f%.png}.ref" | cut -d' ' -f1)
  vt=$(cut -d' ' -f1 "$data/v.times" | median)
  rt=$(cut -d' ' -f1 "$data/r.times" | median)
  vm=$(cut -d' ' -f3 "$data/v.times" | largest)
  rm_=$(cut -d' ' -f3 "$data/r.times" | largest)
  codes=$(cut -d' ' -f4 "$data/v.times" | sort -u | tr '\n' ' ')
  rows+=("$(awk -v f="$f" -v s="$size" -v im="$image" -v vt="$vt" -v rt="$rt" -v vm="$vm" -v rm="$rm_" \
    -v c="$codes" 'BEGIN {
      printf "%-11s %10d %9.3f %10.4f %10.4f %7.2f %11d %11d   %s\n",
        f, s, im / 1e6, vt, rt, vt / rt, vm, rm, c }')")
done

echo
printf '%-11s %10s %9s %10s %10s %7s %11s %11s   %s\n' file "file bytes" "image MB" "varnlex s" "ref s" ratio \
  "varnlex KiB" "ref KiB" "varnlex exit"
printf '%s\n' "${rows[@]}"
echo
echo "Times: median wall-clock seconds of $reps runs; ratio: varnlex / reference (target: at most 1.20)."
echo "KiB: the largest peak resident set size of the runs. Image MB: decompressed image data."
for path in "${files[@]}"; do
  f=$(basename "$path")
  [ "${verdict[$f]}" = "-Ok-" ] || echo "note: varnlex on $f: ${verdict[$f]}"
done
