#!/usr/bin/env bash
# The whole-program benchmark: makes the benchmark's PNG files and times
# varnlex on its sequential path (VARNLEX_THREADS=1) against the reference
# checkers of the field, `isal_check` (ISA-L's igzip) and `deflate_check`
# (libdeflate), built from ../shared/bench into BUILD_DIR/bench/program/floors
# (see bench/program/CMakeLists.txt), in the same run, run after run in turn
# on the same files, every run pinned to one core. For each case it prints
# the minimum wall time of each program, varnlex's time as a ratio to the
# faster of the two (the floor of that file), marked PASS at most 1.0, and
# the peak resident set size of each. The batch case is 100 small files, one
# process per file, timed as a whole. The files are checked first: varnlex's
# report, the zlib-based RefCheck's filter counts and both floors' verdicts
# must agree. Run on request only: it is no test, and fails on no figure
# (only on missing tools or files).
#
# Usage: bash bench/program/run.sh [BUILD_DIR [DATA_DIR]]
#   BUILD_DIR  the build tree with varnlex and the bench/program tools (default: build)
#   DATA_DIR   where the files go and stay (default: a temporary directory, removed after)
# Environment:
#   REPS     runs of each program on each case (default 7); the minimum counts
#   CORE     the core every run is pinned to (default 2)
#   VARNLEX  the checker to time (default: BUILD_DIR/varnlex), e.g. a dynamically linked build
#   FLOORS   the folder with isal_check and deflate_check (default: BUILD_DIR/bench/program/floors)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
reps=${REPS:-7}
core=${CORE:-2}
varnlex=${VARNLEX:-$build/varnlex}
tools=$build/bench/program
[ -x "$tools/MakeBenchPngs" ] || tools=$build  # built as a project of its own
for tool in "$varnlex" "$tools/MakeBenchPngs" "$tools/RefCheck" "$tools/RunStat"; do
  if [ ! -x "$tool" ]; then
    echo "run.sh: $tool not found: build first (cmake --build $build)" >&2
    exit 2
  fi
done
command -v taskset >/dev/null || { echo "run.sh: taskset not found (util-linux)" >&2; exit 2; }
floors=${FLOORS:-$tools/floors}
for floor in isal_check deflate_check; do
  if [ ! -x "$floors/$floor" ]; then
    echo "run.sh: $floors/$floor not found: build it (cmake --build $build --target bench_floors," \
      "which needs libisal-dev and libdeflate-dev: tools/install-deps.sh bench)" >&2
    exit 2
  fi
done
refs=(RefCheck)

if [ $# -ge 2 ]; then
  data=$2
  mkdir -p "$data"
else
  data=$(mktemp -d "${TMPDIR:-/tmp}/varnlex-bench.XXXXXX")
  trap 'rm -rf "$data"' EXIT
fi

echo "== making the files in $data"
"$tools/MakeBenchPngs" "$data"
small=("$data"/small/*.png)
# A case is one file, or the batch of small files. The shipped sample comes
# last: the start cost of one tiny file.
cases=(photo.png screen.png adam7.png split.png deep.png palette.png batch)
[ -f examples/sample.png ] && cases+=(sample.png)
declare -A label=([photo.png]="photo-like RGB, level 6" [screen.png]="screenshot-like RGBA, level 9"
  [adam7.png]="interlaced (Adam7) RGB" [split.png]="RGB in 8 KiB IDAT chunks"
  [deep.png]="16-bit RGBA" [palette.png]="8-bit palette" [batch]="${#small[@]} small files"
  [sample.png]="the shipped sample")
files_of() {
  case $1 in
    batch) printf '%s\n' "${small[@]}" ;;
    sample.png) echo "$PWD/examples/sample.png" ;;
    *) echo "$data/$1" ;;
  esac
}

# The verdict of each program on each file, from one run with its output
# kept; this run also brings the files into the page cache for all.
# A file passes when varnlex exits 0 with no warning and ends with -Ok-, both
# references say ok, and all three count the same filter types.
echo "== checking the files"
declare -A verdict image
for c in "${cases[@]}"; do
  verdict[$c]="-Ok-"
  bytes=0
  while read -r path; do
    f=$(basename "$path" .png)
    [ "$c" = batch ] && f=small-$f
    set +e
    setsid "$varnlex" "$path" </dev/null >"$data/$f.report" 2>&1
    rc=$?
    set -e
    warnings=$(grep -c '^!!! ' "$data/$f.report" || true)
    last=$(tail -n 1 "$data/$f.report")
    # The six filter type counts, in the order 0 to 4 and illegal.
    ours=$({ grep '^Filter #' "$data/$f.report" || true; } | awk '{ printf "%s ", $(NF - 1) }')
    problem=""
    if [ "$rc" -ne 0 ] || [ "$warnings" -ne 0 ] || [ "$last" != "-Ok-" ]; then
      problem="varnlex: exit $rc, $warnings warnings, last line: ${last:0:60}"
    fi
    for ref in "${refs[@]}"; do
      "$tools/$ref" "$path" </dev/null >"$data/$f.$ref" 2>&1 || true
      theirs=$({ grep ' scanlines: none ' "$data/$f.$ref" || true; } | sed 's/.*: //' | awk -F', ' '{
        for (i = 1; i <= NF; i++) { split($i, w, " "); printf "%s ", w[2] } }')
      if [ "$(tail -n 1 "$data/$f.$ref")" != ok ]; then
        problem+="${problem:+; }$ref: $(grep -m 1 '^fail' "$data/$f.$ref" || tail -n 1 "$data/$f.$ref")"
      elif [ "$ours" != "$theirs" ]; then
        problem+="${problem:+; }filter counts differ: varnlex ${ours:-none}, $ref $theirs"
      fi
    done
    for floor in isal_check deflate_check; do
      if ! "$floors/$floor" -q "$path" </dev/null >"$data/$f.$floor" 2>&1; then
        problem+="${problem:+; }$floor: $(head -n 1 "$data/$f.$floor")"
      fi
    done
    n=$({ grep -o '^[0-9]* bytes decompressed' "$data/$f.RefCheck" || true; } | cut -d' ' -f1)
    bytes=$((bytes + ${n:-0}))
    if command -v pngfix >/dev/null && ! pngfix "$path" </dev/null >/dev/null 2>&1; then
      problem+="${problem:+; }pngfix rejects it"
    fi
    if [ -n "$problem" ] && [ "${verdict[$c]}" = "-Ok-" ]; then
      verdict[$c]="$(basename "$path"): $problem"
    fi
  done < <(files_of "$c")
  image[$c]=$bytes
  printf '%-12s %s\n' "$c" "${verdict[$c]}"
done

# Smallest and largest of the numbers on standard input.
smallest() { sort -g | head -n 1; }
largest() { sort -g | tail -n 1; }

echo "== timing: $reps runs of each program on each case, in turn, pinned to core $core"
programs=("$varnlex" "$floors/isal_check" "$floors/deflate_check")
names=(varnlex isal_check deflate_check)
declare -A wall rss codes
for c in "${cases[@]}"; do
  mapfile -t paths < <(files_of "$c")
  for ((p = 0; p < ${#programs[@]}; p++)); do : >"$data/times.$p"; done
  for ((i = 0; i < reps; i++)); do
    for ((p = 0; p < ${#programs[@]}; p++)); do
      if [ "$c" = batch ]; then
        VARNLEX_THREADS=1 taskset -c "$core" "$tools/RunStat" --each "${programs[$p]}" "${paths[@]}" \
          >>"$data/times.$p"
      else
        VARNLEX_THREADS=1 taskset -c "$core" "$tools/RunStat" "${programs[$p]}" "${paths[0]}" \
          >>"$data/times.$p"
      fi
    done
  done
  for ((p = 0; p < ${#programs[@]}; p++)); do
    wall[$c,$p]=$(cut -d' ' -f1 "$data/times.$p" | smallest)
    rss[$c,$p]=$(cut -d' ' -f3 "$data/times.$p" | largest)
    codes[$c,$p]=$(cut -d' ' -f4 "$data/times.$p" | sort -u | tr '\n' ' ')
  done
done

# The target: at most 1.0 times the faster floor on every case; the sample
# is no target case (a start cost). varnlex's peak resident set size is
# marked against 1 MiB.
mark() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t) ? "PASS" : "MISS" }'; }
seconds() { awk -v t="$1" 'BEGIN { printf "%.4f", t }'; }
echo
row='%-30s %8s %10s %12s %15s %7s %-4s %12s %-4s %10s %13s\n'
# shellcheck disable=SC2059
printf "$row" case "image MB" "varnlex s" "isal_check s" "deflate_check s" ratio "" "varnlex KiB" "" \
  "isal KiB" "deflate KiB"
for c in "${cases[@]}"; do
  vt=${wall[$c,0]}
  floor=$(awk -v a="${wall[$c,1]}" -v b="${wall[$c,2]}" 'BEGIN { print (a < b) ? a : b }')
  ratio=$(awk -v a="$vt" -v b="$floor" 'BEGIN { printf "%.2f", a / b }')
  tmark=$(mark "$ratio" 1.0)
  [ "$c" = sample.png ] && tmark=-
  name=${label[$c]}
  [ "${verdict[$c]}" = "-Ok-" ] || name="$name (*)"
  # shellcheck disable=SC2059
  printf "$row" "$name" "$(awk -v b="${image[$c]}" 'BEGIN { printf "%.1f", b / 1e6 }')" \
    "$(seconds "$vt")" "$(seconds "${wall[$c,1]}")" "$(seconds "${wall[$c,2]}")" "$ratio" "$tmark" \
    "${rss[$c,0]}" "$(mark "${rss[$c,0]}" 1024)" "${rss[$c,1]}" "${rss[$c,2]}"
done
echo
echo "Times: the minimum wall-clock seconds of $reps runs (the batch: all ${#small[@]} processes), varnlex"
echo "with VARNLEX_THREADS=1; ratio: varnlex / the faster of isal_check and deflate_check, target <= 1.0"
echo "(the sample: none). KiB: the largest peak resident set size of the runs (the batch: of any one"
echo "process), varnlex's marked against 1024. Image MB: decompressed image data."
for c in "${cases[@]}"; do
  [ "${verdict[$c]}" = "-Ok-" ] || echo "note (*): ${label[$c]}: ${verdict[$c]}"
  for ((p = 0; p < ${#programs[@]}; p++)); do
    [ "${codes[$c,$p]}" = "0 " ] || echo "note: ${label[$c]}: ${names[$p]} exit status ${codes[$c,$p]}"
  done
done
