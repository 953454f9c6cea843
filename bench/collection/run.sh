#!/usr/bin/env bash
# The collection benchmark: many small files in one run. Makes the
# generator's collection (MakeBenchPngs DIR --collection: 3000 small PNGs
# of the kinds found on real systems, a few damaged, and a list of 30000
# names over them) and measures, side by side in one run:
#   one core (every run pinned to core CORE with taskset):
#     varnlex --brief -j 1 --files-from=LIST    the whole check of every file
#     varnlex FILE, one process per file        as a script did it before
#                                               (VARNLEX_ANSWER=always: the whole check too)
#     Pillow open+verify, a Python loop         the cheapest peer check (chunk CRCs only)
#     Pillow open+load, a Python loop           the image decoded
#     Pillow, an empty list                     the interpreter's start and the import alone
#   all cores, on the 30000 names (unpinned):
#     varnlex --brief (default jobs) against varnlex --brief -j 1, and -j 15;
#     as a control, eight -j 1 processes at once, each over an eighth of the names
# For each the minimum wall time of REPS runs, taken in turn (interleaved),
# and the largest peak resident set size; ratios against the rows they are
# meant for, with the targets marked PASS or MISS. With FILES=LIST (or a
# second list) the one-core rows run again over the files named there, e.g.
# the real PNG files of the machine. Run on request only: no test, and fails
# on no figure (only on missing tools).
#
# Usage: bash bench/collection/run.sh [BUILD_DIR [DATA_DIR]]
#   BUILD_DIR  the build tree with varnlex and the bench/program tools (default: build)
#   DATA_DIR   where the files go and stay (default: a temporary directory, removed after)
# Environment:
#   REPS     runs of each configuration (default 5)
#   CORE     the core of the one-core rows (default 2)
#   FILES    a list of other files (one name a line) for the one-core rows, e.g. made with
#              find / -xdev -name '*.png' -size -20k -type f > real.list
#   PYTHON   the Python with Pillow (default: the first of /usr/bin/python3 and python3
#            that imports PIL; Debian's python3-pil)
set -euo pipefail
cd "$(dirname "$0")/../.."
here=$PWD/bench/collection

build=${1:-build}
reps=${REPS:-5}
core=${CORE:-2}
varnlex=$build/varnlex
tools=$build/bench/program
for tool in "$varnlex" "$tools/MakeBenchPngs" "$tools/RunStat"; do
  if [ ! -x "$tool" ]; then
    echo "run.sh: $tool not found: build first (cmake --build $build)" >&2
    exit 2
  fi
done
command -v taskset >/dev/null || { echo "run.sh: taskset not found (util-linux)" >&2; exit 2; }
python=${PYTHON:-}
if [ -z "$python" ]; then
  for candidate in /usr/bin/python3 python3; do
    if "$candidate" -c 'import PIL' >/dev/null 2>&1; then
      python=$candidate
      break
    fi
  done
fi
[ -n "$python" ] || echo "run.sh: no Python with Pillow (python3-pil): its rows are skipped"
# The options of many files in one run; without them only the other rows run.
many=yes
"$varnlex" --brief --files-from=/dev/null </dev/null >/dev/null 2>&1 || many=no
[ "$many" = yes ] || echo "run.sh: $varnlex takes no --brief --files-from: its rows are skipped"

if [ $# -ge 2 ]; then
  data=$2
  mkdir -p "$data"
else
  data=$(mktemp -d "${TMPDIR:-/tmp}/varnlex-collection.XXXXXX")
  trap 'rm -rf "$data"' EXIT
fi
[ -f "$data/collection.list" ] || "$tools/MakeBenchPngs" "$data" --collection
collection=$data/collection.list
names=$data/names-30000.list
: >"$data/empty.list"
cores=$(nproc)

smallest() { sort -g | head -n 1; }
largest() { sort -g | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
mark() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t) ? "PASS" : "MISS" }'; }

# A configuration is a label and a command, evaluated when it runs (so the
# names in it are expanded then, whatever they hold); run_all times every
# one of the current set REPS times in turn and keeps the minimum wall time
# and the largest peak RSS of each. The command's first word "pinned" runs
# it on the one core.
declare -a labels commands
declare -A wall rss codes
add() { labels+=("$1"); commands+=("$2"); }
run_all() {
  local i r
  for ((i = 0; i < ${#labels[@]}; i++)); do : >"$data/times.$i"; done
  for ((r = 0; r < reps; r++)); do
    for ((i = 0; i < ${#labels[@]}; i++)); do
      eval "${commands[$i]}" >>"$data/times.$i"
    done
  done
  for ((i = 0; i < ${#labels[@]}; i++)); do
    wall[${labels[$i]}]=$(cut -d' ' -f1 "$data/times.$i" | smallest)
    rss[${labels[$i]}]=$(cut -d' ' -f3 "$data/times.$i" | largest)
    codes[${labels[$i]}]=$(cut -d' ' -f4 "$data/times.$i" | sort -u | tr '\n' ' ')
  done
}
# The exit statuses of the set's configurations (damaged files give 20).
statuses() {
  local label
  for label in "${labels[@]}"; do echo "exit statuses of $label: ${codes[$label]}"; done
}
pinned() { taskset -c "$core" "$tools/RunStat" "$@"; }
unpinned() { "$tools/RunStat" "$@"; }
row() { printf '%-44s %9s %8s %-4s %9s\n' "$@"; }
show() { # show LABEL [A B [TARGET]]: the ratio of A's time to B's, marked against TARGET
  local label=$1 t=${wall[$1]:-} r="" m=""
  [ -n "$t" ] || return 0
  if [ $# -ge 3 ] && [ -n "${wall[$2]:-}" ] && [ -n "${wall[$3]:-}" ]; then
    r=$(ratio "${wall[$2]}" "${wall[$3]}")
    [ $# -ge 4 ] && m=$(mark "$r" "$4")
  fi
  row "$label" "$(awk -v t="$t" 'BEGIN { printf "%.3f", t }')" "$r" "$m" \
    "$(awk -v k="${rss[$label]}" 'BEGIN { printf "%.1f", k / 1024 }')"
}

# The one-core rows over the files of LIST (NAME is the set's name).
one_core() {
  local list=$1 name=$2 count
  count=$(grep -c . "$list")
  mapfile -t files <"$list"
  labels=() commands=()
  if [ "$many" = yes ]; then
    add "varnlex --brief -j 1" 'pinned "$varnlex" --brief -j 1 --files-from="$list"'
  fi
  add "varnlex, one process per file" \
    'VARNLEX_ANSWER=always pinned --each "$varnlex" "${files[@]}"'
  if [ -n "$python" ]; then
    add "Pillow open+verify loop" 'pinned "$python" "$here/pillow_loop.py" verify "$list"'
    add "Pillow open+load loop" 'pinned "$python" "$here/pillow_loop.py" load "$list"'
    add "Pillow, empty list (start and import)" \
      'pinned "$python" "$here/pillow_loop.py" verify "$data/empty.list"'
  fi
  echo "== $name: $count files, $reps runs of each in turn, pinned to core $core"
  run_all
  echo
  local brief="varnlex --brief -j 1"
  row "one core, $count files" "seconds" "ratio" "" "peak MiB"
  show "$brief"
  show "varnlex, one process per file" "$brief" "varnlex, one process per file" 0.1
  show "Pillow open+verify loop" "$brief" "Pillow open+verify loop" 1.0
  show "Pillow open+load loop" "$brief" "Pillow open+load loop"
  show "Pillow, empty list (start and import)"
  echo "(ratio: varnlex --brief -j 1's time / that row's, targets <= 0.1 against one process"
  echo " per file and <= 1.0 against Pillow open+verify; peak: the largest peak RSS of any one process)"
  # The verdicts of one run of each, as a check that all did the work.
  if [ "$many" = yes ]; then
    "$varnlex" --brief -j 1 --files-from="$list" </dev/null >"$data/brief.out" 2>"$data/brief.err" || true
    echo "varnlex --brief: $(tail -n 1 "$data/brief.err")"
  fi
  if [ -n "$python" ]; then
    for mode in verify load; do
      echo "Pillow $mode: $("$python" "$here/pillow_loop.py" $mode "$list" 2>&1)"
    done
  fi
  statuses
  echo
}

one_core "$collection" "the generator's collection"
if [ -n "${FILES:-}" ]; then
  one_core "$FILES" "$FILES"
fi

if [ "$many" = yes ]; then
  labels=() commands=()
  add "varnlex --brief -j 1, 30000 names" 'unpinned "$varnlex" --brief -j 1 --files-from="$names"'
  add "varnlex --brief (default jobs), 30000 names" 'unpinned "$varnlex" --brief --files-from="$names"'
  add "varnlex --brief -j 15, 30000 names" 'unpinned "$varnlex" --brief -j 15 --files-from="$names"'
  # The control: what the machine gives eight processes at once, each an
  # eighth of the names at -j 1 (no lock between them).
  mkdir -p "$data/eighths"
  [ -f "$data/eighths/part.ah" ] || split -n l/8 "$names" "$data/eighths/part."
  add "8 processes -j 1, an eighth each (control)" \
    'unpinned bash -c '"'"'for p in "$1"/eighths/part.*; do "$2" --brief -j 1 --files-from="$p" >/dev/null 2>&1 & done; wait'"'"' _ "$data" "$varnlex"'
  echo "== all cores: $reps runs of each in turn, not pinned ($cores cores available)"
  run_all
  echo
  row "30000 names" "seconds" "ratio" "" "peak MiB"
  j1="varnlex --brief -j 1, 30000 names"
  show "$j1"
  show "varnlex --brief (default jobs), 30000 names" "varnlex --brief (default jobs), 30000 names" "$j1" 0.2
  show "varnlex --brief -j 15, 30000 names" "varnlex --brief -j 15, 30000 names" "$j1"
  show "8 processes -j 1, an eighth each (control)" "8 processes -j 1, an eighth each (control)" "$j1"
  echo "(ratio: that row's time / -j 1's; target: default jobs <= 0.2 of -j 1 with 8 or more cores;"
  echo " -j 15 under 32 MiB peak RSS: $(mark "${rss[varnlex --brief -j 15, 30000 names]}" 32767))"
  statuses
fi
