#!/usr/bin/env bash
# The whole-program benchmark: makes the benchmark's PNG files and times
# `varnlex FILE` against the two reference checkers, `RefCheck FILE` (on
# zlib) and `RefCheckLibdeflate FILE` (on libdeflate), in the same run, run
# after run in turn on the same files, every run pinned to one core. For each
# case it prints the minimum wall time of each program, varnlex's time as a
# ratio to each reference, and the peak resident set size of each, with the
# targets of the speed work marked PASS or MISS. The batch case is 100 small
# files, one process per file, timed as a whole. Run on request only: it is
# no test, and fails on no figure (only on missing tools or files).
#
# Usage: bash bench/program/run.sh [BUILD_DIR [DATA_DIR]]
#   BUILD_DIR  the build tree with varnlex and the bench/program tools (default: build)
#   DATA_DIR   where the files go and stay (default: a temporary directory, removed after)
# Environment:
#   REPS     runs of each program on each case (default 7); the minimum counts, since a
#            program that writes a large output buffer can stall on page faults in any run
#   CORE     the core every run is pinned to (default 2)
#   VARNLEX  the checker to time (default: BUILD_DIR/varnlex), e.g. a dynamically linked build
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
refs=(RefCheck)
if [ -x "$tools/RefCheckLibdeflate" ]; then
  refs+=(RefCheckLibdeflate)
else
  echo "run.sh: $tools/RefCheckLibdeflate not built (libdeflate missing): its columns are skipped"
fi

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
programs=("$varnlex")
for ref in "${refs[@]}"; do programs+=("$tools/$ref"); done
declare -A wall rss codes
for c in "${cases[@]}"; do
  mapfile -t paths < <(files_of "$c")
  for ((p = 0; p < ${#programs[@]}; p++)); do : >"$data/times.$p"; done
  for ((i = 0; i < reps; i++)); do
    for ((p = 0; p < ${#programs[@]}; p++)); do
      if [ "$c" = batch ]; then
        taskset -c "$core" "$tools/RunStat" --each "${programs[$p]}" "${paths[@]}" >>"$data/times.$p"
      else
        taskset -c "$core" "$tools/RunStat" "${programs[$p]}" "${paths[0]}" >>"$data/times.$p"
      fi
    done
  done
  for ((p = 0; p < ${#programs[@]}; p++)); do
    wall[$c,$p]=$(cut -d' ' -f1 "$data/times.$p" | smallest)
    rss[$c,$p]=$(cut -d' ' -f3 "$data/times.$p" | largest)
    codes[$c,$p]=$(cut -d' ' -f4 "$data/times.$p" | sort -u | tr '\n' ' ')
  done
done

# The targets: ratio to the libdeflate-based reference at most 1.0 on the
# photo-like, 8 KiB-IDAT and screenshot cases, at most 1.2 on the others;
# to the zlib-based reference at most 0.75 (the batch: 0.8); varnlex's peak
# resident set size at most 1 MiB. The sample is no target case: only its
# peak size is marked.
mark() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t) ? "PASS" : "MISS" }'; }
echo
row='%-30s %8s %10s %10s %6s %-4s %16s %6s %-4s %11s %-4s %12s %18s\n'
# shellcheck disable=SC2059
printf "$row" case "image MB" "varnlex s" "zlib-ref s" ratio "" "libdeflate-ref s" ratio "" \
  "varnlex KiB" "" "zlib-ref KiB" "libdeflate-ref KiB"
for c in "${cases[@]}"; do
  vt=${wall[$c,0]}
  zt=${wall[$c,1]}
  zr=$(awk -v a="$vt" -v b="$zt" 'BEGIN { printf "%.2f", a / b }')
  case $c in
    photo.png | split.png | screen.png) dtarget=1.0 ;;
    *) dtarget=1.2 ;;
  esac
  ztarget=0.75
  [ "$c" = batch ] && ztarget=0.8
  zmark=$(mark "$zr" "$ztarget")
  if [ ${#refs[@]} -gt 1 ]; then
    dt=$(awk -v t="${wall[$c,2]}" 'BEGIN { printf "%.4f", t }')
    dr=$(awk -v a="$vt" -v b="${wall[$c,2]}" 'BEGIN { printf "%.2f", a / b }')
    dmark=$(mark "$dr" "$dtarget")
    drss=${rss[$c,2]}
  else
    dt=- dr=- dmark=- drss=-
  fi
  rmark=$(mark "${rss[$c,0]}" 1024)
  if [ "$c" = sample.png ]; then zmark=- dmark=-; fi
  name=${label[$c]}
  [ "${verdict[$c]}" = "-Ok-" ] || name="$name (*)"
  # shellcheck disable=SC2059
  printf "$row" "$name" "$(awk -v b="${image[$c]}" 'BEGIN { printf "%.1f", b / 1e6 }')" \
    "$(awk -v t="$vt" 'BEGIN { printf "%.4f", t }')" "$(awk -v t="$zt" 'BEGIN { printf "%.4f", t }')" \
    "$zr" "$zmark" "$dt" "$dr" "$dmark" "${rss[$c,0]}" "$rmark" "${rss[$c,1]}" "$drss"
done
echo
echo "Times: the minimum wall-clock seconds of $reps runs (the batch: all ${#small[@]} processes);"
echo "ratio: varnlex / reference. KiB: the largest peak resident set size of the runs (the batch:"
echo "of any one process). Image MB: decompressed image data. Targets: ratio to the libdeflate-based"
echo "reference <= 1.0 on the photo-like, 8 KiB-IDAT and screenshot cases, <= 1.2 on the"
echo "others; to the zlib-based reference <= 0.75 (the batch: <= 0.8); varnlex <= 1024 KiB."
for c in "${cases[@]}"; do
  [ "${verdict[$c]}" = "-Ok-" ] || echo "note (*): ${label[$c]}: ${verdict[$c]}"
  for ((p = 0; p < ${#programs[@]}; p++)); do
    [ "${codes[$c,$p]}" = "0 " ] || echo "note: ${label[$c]}: $(basename "${programs[$p]}") exit status ${codes[$c,$p]}"
  done
done
