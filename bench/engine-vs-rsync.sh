#!/usr/bin/env bash
# The sync engine against rsync on one generated tree (bench/mkenginetree.py),
# figures only:
#   initial run: engine --no_fsync against rsync -aH, and the engine's
#                default against rsync -aH --fsync;
#   no-change rerun: the engine (both sides listed, and with the manifest)
#                against rsync's no-change pass;
#   peak RSS of the engine's initial run (/usr/bin/time -f %M, KiB), and
#   with BIG_FILES the same on a tree of that many files and the same shape
#   (its peak should stay within 20 % of the first one's).
#
#   bench/engine-vs-rsync.sh [WORKDIR] [FILES] [LARGE_MIB] [BIG_FILES]
# WORKDIR (default build/bench-tree) holds the trees and the copies.
# ENGINE names the engine (default build/bin/TovriHarbor_Sync); ENGINE_B, when
# set, a second one (another build's, its config folder beside it), timed in
# the same rounds and against the same rsync runs, each of its figures on a
# line of its own with its ratio to the first engine's.
#
# How it keeps the comparison fair on a shared machine:
#   - before every timed run the file system is flushed (sync) and the disk
#     left to settle: the script waits until the disk has no request in
#     flight and its busy time stops growing for half a second (at most
#     SETTLE_MAX seconds, default 30; runs that started on a busy disk are
#     counted and reported).  Removing the previous copy (~430 MB) on a file
#     system mounted with online discard issues discards that would
#     otherwise slow whichever run comes next;
#   - initial runs start from cold caches when run as root (echo 3 >
#     /proc/sys/vm/drop_caches before each run), else from warm ones (the
#     master tree read once before each run); CACHE=cold or CACHE=warm
#     chooses.  No-change reruns always start warm (both trees' metadata read
#     once before each run): they measure the walk, not the disk;
#   - engine and rsync alternate, the one that goes first swapped every
#     round, and each figure is the median of ROUNDS runs (default 3; every
#     run's time is printed beside it);
#   - the load average is printed before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
ENGINE=${ENGINE:-$PWD/build/bin/TovriHarbor_Sync}
ENGINE_B=${ENGINE_B:-}
WORK=${1:-build/bench-tree}
FILES=${2:-20000}
LARGE=${3:-256}
BIG=${4:-}
ROUNDS=${ROUNDS:-3}
SETTLE_MAX=${SETTLE_MAX:-30}
if [ -z "${CACHE:-}" ]; then
  if [ "$(id -u)" = 0 ]; then CACHE=cold; else CACHE=warm; fi
fi
case "$CACHE" in cold | warm) ;; *) echo "CACHE is cold or warm" >&2; exit 2 ;; esac
if [ "$CACHE" = cold ] && ! [ -w /proc/sys/vm/drop_caches ]; then
  echo "CACHE=cold needs root (to drop the caches)" >&2
  exit 2
fi
[ -x "$ENGINE" ] || { echo "build TovriHarbor_Sync first" >&2; exit 1; }
[ -z "$ENGINE_B" ] || [ -x "$ENGINE_B" ] || { echo "ENGINE_B: no engine at $ENGINE_B" >&2; exit 1; }
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
export TOVRI_HOME=$WORK/home
[ -d "$WORK/master" ] || python3 bench/mkenginetree.py "$WORK/master" "$FILES" "$LARGE"
# The block device under the work folder, for the settling wait.
DEVICE=$(basename "$(readlink -f "$(df --output=source "$WORK" | tail -1)")")
UNSETTLED=0

# settle: flush, then wait until the disk is idle (see above).
settle() {
  sync
  python3 - "$DEVICE" "$SETTLE_MAX" <<'EOF' || UNSETTLED=$((UNSETTLED + 1))
import sys, time
device, limit = sys.argv[1], float(sys.argv[2])
def sample():
    with open("/proc/diskstats") as stats:
        for line in stats:
            f = line.split()
            if f[2] == device:
                return int(f[11]), int(f[12])  # requests in flight, busy ms
    return None
last = sample()
if last is None:
    sys.exit(0)
quiet, start = 0, time.monotonic()
while time.monotonic() - start < limit:
    time.sleep(0.1)
    now = sample()
    quiet = quiet + 1 if now[0] == 0 and now[1] == last[1] else 0
    last = now
    if quiet >= 5:
        sys.exit(0)
sys.exit(1)
EOF
}
# read_tree DIR [metadata]: DIR's metadata (and with no second word its data)
# into the caches.
read_tree() {
  if [ "${2:-}" = metadata ]; then
    find "$1" -printf '' 2>/dev/null || true
  else
    find "$1" -type f -exec cat {} + >/dev/null 2>&1 || true
  fi
}
# before_initial: no copy, no manifest, flushed, caches as chosen, disk idle.
before_initial() {
  rm -rf "$WORK/copy" "$WORK/cache" "$WORK/cache-b"
  settle
  if [ "$CACHE" = cold ]; then
    echo 3 >/proc/sys/vm/drop_caches
  else
    read_tree "$WORK/master"
  fi
  settle
}
# before_rerun: the copy stays; both trees' metadata warm, disk idle.
before_rerun() {
  read_tree "$WORK/master" metadata
  read_tree "$WORK/copy" metadata
  settle
}
. "$(dirname "$0")/timing.sh"
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
engine() { "$ENGINE" --disable_ipc --master "$WORK/master" --slave "$WORK/copy" --cache_path "$WORK/cache" "$@"; }
# the second engine, with a cache (and so manifests) of its own
engine_b() { "$ENGINE_B" --disable_ipc --master "$WORK/master" --slave "$WORK/copy" --cache_path "$WORK/cache-b" "$@"; }
# ratio NAME ENGINE_TIMES RSYNC_TIMES (the names of two arrays)
ratio() {
  local name=$1
  local -n ours=$2 theirs=$3
  local a b
  a=$(median "${ours[@]}")
  b=$(median "${theirs[@]}")
  printf '%-34s engine %7.2f s  rsync %7.2f s  ratio %.2f   (engine %s; rsync %s)\n' "$name" "$a" "$b" \
    "$(echo "$a / $b" | bc -l)" "$(printf '%.2f ' "${ours[@]}" | sed 's/ $//')" \
    "$(printf '%.2f ' "${theirs[@]}" | sed 's/ $//')"
}
# ratio_b NAME ENGINE_B_TIMES RSYNC_TIMES ENGINE_TIMES: ENGINE_B's line
ratio_b() {
  local name=$1
  local -n second=$2 theirs=$3 first=$4
  local a b c
  a=$(median "${second[@]}")
  b=$(median "${theirs[@]}")
  c=$(median "${first[@]}")
  printf '%-34s ENGINE_B %5.2f s  rsync %7.2f s  ratio %.2f   to the engine %.2f   (ENGINE_B %s)\n' "$name" "$a" "$b" \
    "$(echo "$a / $b" | bc -l)" "$(echo "$a / $c" | bc -l)" "$(printf '%.2f ' "${second[@]}" | sed 's/ $//')"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -a e r ef rf en rn em eb efb enb emb
# time_b NAME ARGS...: one timed run of ENGINE_B into the array NAME
time_b() {
  local -n into=$1
  shift
  into+=("$(seconds engine_b "$@")")
}
for ((i = 1; i <= ROUNDS; i++)); do
  # odd rounds: engine first; even rounds: rsync first (ENGINE_B beside the
  # engine, after it in odd rounds and before it in even ones)
  if ((i % 2)); then
    before_initial; e+=("$(seconds engine --no_fsync)")
    [ -z "$ENGINE_B" ] || { before_initial; time_b eb --no_fsync; }
    before_initial; r+=("$(seconds rsync -aH "$WORK/master/" "$WORK/copy/")")
    before_initial; ef+=("$(seconds engine)")
    [ -z "$ENGINE_B" ] || { before_initial; time_b efb; }
    before_initial; rf+=("$(seconds rsync -aH --fsync "$WORK/master/" "$WORK/copy/")")
  else
    before_initial; r+=("$(seconds rsync -aH "$WORK/master/" "$WORK/copy/")")
    [ -z "$ENGINE_B" ] || { before_initial; time_b eb --no_fsync; }
    before_initial; e+=("$(seconds engine --no_fsync)")
    before_initial; rf+=("$(seconds rsync -aH --fsync "$WORK/master/" "$WORK/copy/")")
    [ -z "$ENGINE_B" ] || { before_initial; time_b efb; }
    before_initial; ef+=("$(seconds engine)")
  fi
done
rm -rf "$WORK/copy" "$WORK/cache" "$WORK/cache-b"
engine --no_fsync --manifest_mode input_output >/dev/null 2>&1
# ENGINE_B's manifest: its own run over the same copy, which finds nothing to do
[ -z "$ENGINE_B" ] || engine_b --no_fsync --manifest_mode input_output >/dev/null 2>&1
for ((i = 1; i <= ROUNDS; i++)); do
  if ((i % 2)); then
    before_rerun; en+=("$(seconds engine)")
    [ -z "$ENGINE_B" ] || { before_rerun; time_b enb; }
    before_rerun; em+=("$(seconds engine --manifest_mode input_output)")
    [ -z "$ENGINE_B" ] || { before_rerun; time_b emb --manifest_mode input_output; }
    before_rerun; rn+=("$(seconds rsync -aH "$WORK/master/" "$WORK/copy/")")
  else
    before_rerun; rn+=("$(seconds rsync -aH "$WORK/master/" "$WORK/copy/")")
    [ -z "$ENGINE_B" ] || { before_rerun; time_b emb --manifest_mode input_output; }
    before_rerun; em+=("$(seconds engine --manifest_mode input_output)")
    [ -z "$ENGINE_B" ] || { before_rerun; time_b enb; }
    before_rerun; en+=("$(seconds engine)")
  fi
done
# peak RSS in KiB: /usr/bin/time when installed, else the same figure from Python
peak_rss() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -o "$WORK/rss" -f %M "$@" >/dev/null 2>&1 || true
    tail -1 "$WORK/rss"
  else
    python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
  fi
}
before_initial
rss=$(peak_rss "$ENGINE" --disable_ipc --no_fsync --master "$WORK/master" --slave "$WORK/copy" --cache_path "$WORK/cache")
rm -rf "$WORK/copy" "$WORK/cache" "$WORK/cache-b"

echo "tree: $(du -sh "$WORK/master" | cut -f1), $FILES files + ${LARGE} MiB"
echo "initial runs from $CACHE caches, reruns from warm ones; medians of $ROUNDS, order alternating;" \
  "runs started before the disk settled: $UNSETTLED"
ratio "initial (--no_fsync vs -aH)" e r
ratio "initial (default vs -aH --fsync)" ef rf
ratio "no-change rerun" en rn
ratio "no-change rerun, manifest" em rn
if [ -n "$ENGINE_B" ]; then
  echo "ENGINE_B: $ENGINE_B"
  ratio_b "initial (--no_fsync vs -aH)" eb r e
  ratio_b "initial (default vs -aH --fsync)" efb rf ef
  ratio_b "no-change rerun" enb rn en
  ratio_b "no-change rerun, manifest" emb rn em
fi
echo "engine peak RSS: ${rss} KiB"
if [ -n "$BIG" ]; then
  [ -d "$WORK/master-big" ] || python3 bench/mkenginetree.py "$WORK/master-big" "$BIG" "$LARGE"
  rm -rf "$WORK/copy-big" "$WORK/cache-big"
  big=$(peak_rss "$ENGINE" --disable_ipc --no_fsync --master "$WORK/master-big" --slave "$WORK/copy-big" \
    --cache_path "$WORK/cache-big")
  rm -rf "$WORK/copy-big" "$WORK/cache-big"
  printf 'engine peak RSS with %s files: %s KiB, ratio %.2f to %s files\n' "$BIG" "$big" \
    "$(echo "$big / $rss" | bc -l)" "$FILES"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
