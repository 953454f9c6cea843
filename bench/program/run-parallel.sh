#!/usr/bin/env bash
# The parallel benchmark: the large files (MakeBenchPngs DIR --large, about
# 256 MiB and 1 GiB of image data each) checked by varnlex at 1, 2, 4, 8 and
# all cores' threads (VARNLEX_THREADS), against varnlex on its sequential
# path (VARNLEX_THREADS=1) and the libdeflate-based reference checker, which
# gets one core: that is the point. Every configuration runs REPS times, in
# turn with the others; the minimum wall time counts. A run with T threads
# is pinned to cores 0 .. T-1, the others to core 0. It also checks that the
# report of every thread count is byte for byte that of the sequential path.
# Run on request only: it is no test, and fails on no figure.
#
# Usage: bash bench/program/run-parallel.sh [BUILD_DIR [DATA_DIR]]
#   BUILD_DIR  the build tree with varnlex and the bench/program tools (default: build)
#   DATA_DIR   where the large files go and stay (default: a temporary directory,
#              removed after); files already there are used as they are
# Environment: REPS (default 3)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
reps=${REPS:-3}
varnlex=$build/varnlex
tools=$build/bench/program
for tool in "$varnlex" "$tools/MakeBenchPngs" "$tools/RunStat" "$tools/RefCheckLibdeflate"; do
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
cases=(photo-256.png photo-1g.png deep-256.png screen-1g.png)
missing=0
for c in "${cases[@]}"; do [ -f "$data/$c" ] || missing=1; done
if [ "$missing" -eq 1 ]; then
  echo "== making the files in $data"
  "$tools/MakeBenchPngs" "$data" --large
fi

cores=$(nproc)
threads=()
for t in 1 2 4 8 "$cores"; do
  [ "$t" -le "$cores" ] && [[ " ${threads[*]} " != *" $t "* ]] && threads+=("$t")
done
pin() { [ "$1" -le 1 ] && echo 0 || echo "0-$(($1 - 1))"; }

echo "== reports: every thread count against VARNLEX_THREADS=1"
for c in "${cases[@]}"; do
  VARNLEX_THREADS=1 setsid "$varnlex" "$data/$c" </dev/null >"$data/$c.sequential" 2>&1 || true
  same=yes
  for t in "${threads[@]}"; do
    VARNLEX_THREADS=$t setsid "$varnlex" "$data/$c" </dev/null >"$data/$c.$t" 2>&1 || true
    cmp -s "$data/$c.sequential" "$data/$c.$t" || same="NO ($t threads differ)"
  done
  printf '%-14s identical: %s; last line: %s\n' "$c" "$same" "$(tail -n 1 "$data/$c.sequential")"
done

echo "== timing: $reps runs of each configuration, in turn ($cores cores)"
smallest() { sort -g | head -n 1; }
largest() { sort -g | tail -n 1; }
declare -A wall rss
for c in "${cases[@]}"; do
  : >"$data/t.ref"
  for t in "${threads[@]}"; do : >"$data/t.$t"; done
  for ((i = 0; i < reps; i++)); do
    taskset -c 0 "$tools/RunStat" "$tools/RefCheckLibdeflate" "$data/$c" >>"$data/t.ref"
    for t in "${threads[@]}"; do
      VARNLEX_THREADS=$t taskset -c "$(pin "$t")" "$tools/RunStat" "$varnlex" "$data/$c" >>"$data/t.$t"
    done
  done
  wall[$c,ref]=$(cut -d' ' -f1 "$data/t.ref" | smallest)
  rss[$c,ref]=$(cut -d' ' -f3 "$data/t.ref" | largest)
  for t in "${threads[@]}"; do
    wall[$c,$t]=$(cut -d' ' -f1 "$data/t.$t" | smallest)
    rss[$c,$t]=$(cut -d' ' -f3 "$data/t.$t" | largest)
  done
done

echo
printf '%-14s %8s %12s %8s %9s %9s %10s\n' case threads "varnlex s" "/ T=1" "/ libdefl" "RSS MiB" "libdefl s"
for c in "${cases[@]}"; do
  for t in "${threads[@]}"; do
    printf '%-14s %8s %12.3f %8.2f %9.2f %9.1f %10.3f\n' "$c" "$t" "${wall[$c,$t]}" \
      "$(awk -v a="${wall[$c,$t]}" -v b="${wall[$c,1]}" 'BEGIN { print a / b }')" \
      "$(awk -v a="${wall[$c,$t]}" -v b="${wall[$c,ref]}" 'BEGIN { print a / b }')" \
      "$(awk -v k="${rss[$c,$t]}" 'BEGIN { print k / 1024 }')" "${wall[$c,ref]}"
  done
  printf '%-14s %8s %12s %8s %9s %9.1f %10s\n' "" "libdefl" "" "" "" \
    "$(awk -v k="${rss[$c,ref]}" 'BEGIN { print k / 1024 }')" ""
done
echo
echo "Times: minimum wall-clock seconds of $reps runs; / T=1: against VARNLEX_THREADS=1;"
echo "/ libdefl: against the libdeflate-based reference on one core; RSS: largest peak"
echo "resident set size of the runs. Machine: $cores cores ($(nproc --all) online)."
