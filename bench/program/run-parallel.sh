#!/usr/bin/env bash
# The parallel benchmark: the large files (MakeBenchPngs DIR --large, about
# 256 MiB and 1 GiB of image data each) checked by varnlex at 1, 2, 4, 8 and
# all cores' threads (VARNLEX_THREADS), against varnlex on its sequential
# path (VARNLEX_THREADS=1) and the libdeflate-based reference checker, which
# gets one core: that is the point. Then the damaged large file: the 256 MiB
# photo-like file with one byte of its image stream inverted at 10%, 50% and
# 90% of the stream (FlipStreamByte), checked with the default threads and
# with VARNLEX_THREADS=1, every warning answered (VARNLEX_ANSWER=always).
# Every configuration runs REPS times, in turn with the others of its file;
# the minimum wall time counts. A run with T threads is pinned to the first
# T cores of CORES (default: all cores, 0 on), the others to its first. It also checks that the report of every
# thread count is byte for byte that of the sequential path.
# Run on request only: it is no test, and fails on no figure.
#
# Usage: bash bench/program/run-parallel.sh [BUILD_DIR [DATA_DIR]]
#   BUILD_DIR  the build tree with varnlex and the bench/program tools (default: build)
#   DATA_DIR   where the large files go and stay (default: a temporary directory,
#              removed after); files already there are used as they are
# Environment: REPS (default 3), CASES (default: all four files and the damaged one),
#   CORES (the cores to run on, a taskset list; default all)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
reps=${REPS:-3}
varnlex=$build/varnlex
tools=$build/bench/program
for tool in "$varnlex" "$tools/MakeBenchPngs" "$tools/RunStat" "$tools/RefCheckLibdeflate" \
  "$tools/FlipStreamByte"; do
  if [ ! -x "$tool" ]; then
    echo "run-parallel.sh: $tool not found: build first (cmake --build $build)" >&2
    exit 2
  fi
done
if [ $# -ge 2 ]; then
  data=$2
  mkdir -p "$data"
else
  data=$(mktemp -d "${TMPDIR:-/tmp}/varnlex-parallel.XXXXXX")
  trap 'rm -rf "$data"' EXIT
fi
read -r -a cases <<<"${CASES:-photo-256.png photo-1g.png deep-256.png screen-1g.png damaged}"
missing=0
for c in photo-256.png photo-1g.png deep-256.png screen-1g.png; do [ -f "$data/$c" ] || missing=1; done
if [ "$missing" -eq 1 ]; then
  echo "== making the files in $data"
  "$tools/MakeBenchPngs" "$data" --large
fi
damaged=()
for p in 10 50 90; do
  f=photo-256-flip$p.png
  [ -f "$data/$f" ] || "$tools/FlipStreamByte" "$data/photo-256.png" "$data/$f" "$p"
  damaged+=("$f")
done

# The cores to run on: CORES (a taskset list such as 8-14 or 0,2,4-7; on a
# shared machine, the part left to this run), else all of them.
corelist=()
IFS=, read -r -a parts <<<"${CORES:-0-$(($(nproc) - 1))}"
for part in "${parts[@]}"; do
  if [[ $part == *-* ]]; then
    for ((c = ${part%-*}; c <= ${part#*-}; c++)); do corelist+=("$c"); done
  else
    corelist+=("$part")
  fi
done
cores=${#corelist[@]}
load=$(cut -d' ' -f1-3 /proc/loadavg)
threads=()
for t in 1 2 4 8 "$cores"; do
  [ "$t" -le "$cores" ] && [[ " ${threads[*]} " != *" $t "* ]] && threads+=("$t")
done
pin() { local IFS=,; echo "${corelist[*]:0:$1}"; }  # the first $1 cores of the list
all=$(pin "$cores")
one=$(pin 1)

echo "== reports: every thread count against VARNLEX_THREADS=1"
for c in "${cases[@]}"; do
  if [ "$c" = damaged ]; then
    for f in "${damaged[@]}"; do
      run() { VARNLEX_ANSWER=always setsid "$varnlex" "$data/$f" </dev/null >"$1" 2>&1 || true; }
      VARNLEX_THREADS=1 run "$data/$f.sequential"
      same=yes
      for t in "${threads[@]}" default; do
        if [ "$t" = default ]; then run "$data/$f.$t"; else VARNLEX_THREADS=$t run "$data/$f.$t"; fi
        cmp -s "$data/$f.sequential" "$data/$f.$t" || same="NO ($t threads differ)"
      done
      printf '%-20s identical: %s; warnings: %s\n' "$f" "$same" "$(grep -c '^!!!' "$data/$f.sequential" || true)"
    done
    continue
  fi
  VARNLEX_THREADS=1 setsid "$varnlex" "$data/$c" </dev/null >"$data/$c.sequential" 2>&1 || true
  same=yes
  for t in "${threads[@]}"; do
    VARNLEX_THREADS=$t setsid "$varnlex" "$data/$c" </dev/null >"$data/$c.$t" 2>&1 || true
    cmp -s "$data/$c.sequential" "$data/$c.$t" || same="NO ($t threads differ)"
  done
  printf '%-20s identical: %s; last line: %s\n' "$c" "$same" "$(tail -n 1 "$data/$c.sequential")"
done

echo "== timing: $reps runs of each configuration, in turn ($cores cores)"
smallest() { sort -g | head -n 1; }
largest() { sort -g | tail -n 1; }
declare -A wall cpu rss
measure() {  # key, then the command's environment and arguments for RunStat
  local key=$1
  shift
  "$@" >>"$data/t.$key"
}
summarise() {  # key
  wall[$1]=$(cut -d' ' -f1 "$data/t.$1" | smallest)
  cpu[$1]=$(sort -g -k1,1 "$data/t.$1" | head -n 1 | cut -d' ' -f2)
  rss[$1]=$(cut -d' ' -f3 "$data/t.$1" | largest)
}
for c in "${cases[@]}"; do
  if [ "$c" = damaged ]; then
    for f in "${damaged[@]}"; do
      : >"$data/t.$f,1"
      : >"$data/t.$f,default"
      for ((i = 0; i < reps; i++)); do
        measure "$f,1" env VARNLEX_ANSWER=always VARNLEX_THREADS=1 taskset -c "$one" "$tools/RunStat" "$varnlex" "$data/$f"
        measure "$f,default" env VARNLEX_ANSWER=always taskset -c "$all" "$tools/RunStat" "$varnlex" "$data/$f"
      done
      summarise "$f,1"
      summarise "$f,default"
    done
    continue
  fi
  : >"$data/t.$c,ref"
  for t in "${threads[@]}"; do : >"$data/t.$c,$t"; done
  for ((i = 0; i < reps; i++)); do
    measure "$c,ref" taskset -c "$one" "$tools/RunStat" "$tools/RefCheckLibdeflate" "$data/$c"
    for t in "${threads[@]}"; do
      measure "$c,$t" env VARNLEX_THREADS="$t" taskset -c "$(pin "$t")" "$tools/RunStat" "$varnlex" "$data/$c"
    done
  done
  summarise "$c,ref"
  for t in "${threads[@]}"; do summarise "$c,$t"; done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
echo
printf '%-20s %8s %10s %8s %10s %8s %10s %9s\n' case threads "wall s" "/ T=1" "/ libdefl" "CPU s" "cores" "RSS MiB"
for c in "${cases[@]}"; do
  if [ "$c" = damaged ]; then
    for f in "${damaged[@]}"; do
      for t in 1 default; do
        k="$f,$t"
        printf '%-20s %8s %10.3f %8s %10s %8.3f %10s %9s\n' "$f" "$t" "${wall[$k]}" \
          "$(ratio "${wall[$k]}" "${wall[$f,1]}")" "" "${cpu[$k]}" \
          "$(ratio "${cpu[$k]}" "${wall[$k]}")" "$(mib "${rss[$k]}")"
      done
    done
    continue
  fi
  for t in "${threads[@]}"; do
    k="$c,$t"
    printf '%-20s %8s %10.3f %8s %10s %8.3f %10s %9s\n' "$c" "$t" "${wall[$k]}" \
      "$(ratio "${wall[$k]}" "${wall[$c,1]}")" "$(ratio "${wall[$k]}" "${wall[$c,ref]}")" \
      "${cpu[$k]}" "$(ratio "${cpu[$k]}" "${wall[$k]}")" "$(mib "${rss[$k]}")"
  done
  k="$c,ref"
  printf '%-20s %8s %10.3f %8s %10s %8.3f %10s %9s\n' "" "libdefl" "${wall[$k]}" "" "" "${cpu[$k]}" \
    "" "$(mib "${rss[$k]}")"
done
echo
echo "wall s: minimum wall-clock seconds of $reps runs; / T=1: against VARNLEX_THREADS=1 on the"
echo "same file; / libdefl: against the libdeflate-based reference on one core; CPU s and cores:"
echo "the processor time of the fastest run and its cores' worth (CPU / wall); RSS: the largest"
echo "peak resident set size of the runs. The photo-256-flip files: one byte of the image stream"
echo "inverted at that share of it, every warning answered; default: VARNLEX_THREADS unset, all"
echo "cores of the run. Machine: $cores cores of the run (${CORES:-all}; $(nproc --all) online), load before the run: $load."
