#!/usr/bin/env bash
# The sync engine's peak memory against the size of the tree, local to local:
# a small and a ten times larger tree of the same shape (bench/mkenginetree.py,
# no large file), each synced into an empty copy (--no_fsync) and then again
# unchanged, with --manifest_mode none and input_output.  Prints per run the
# peak RSS (/usr/bin/time -f %M), wall seconds and the tree's peak node count
# (--stats mNodesInTreeMax), the large/small RSS ratio, the RSS each extra
# node costs, and the load average while measuring.  Memory should follow the
# work in flight, not the tree's size: the goal is a ratio within 1.2.
#
#   bench/engine-memory.sh [WORKDIR] [FILES] [THREADS]
# WORKDIR (default build/bench-memory) holds the trees and copies; FILES
# (default 20000) is the small tree's file count; THREADS defaults to 10.
set -euo pipefail
cd "$(dirname "$0")/.."
ENGINE=$PWD/build/bin/TovriHarbor_Sync
WORK=${1:-build/bench-memory}
FILES=${2:-20000}
THREADS=${3:-10}
[ -x "$ENGINE" ] || { echo "build TovriHarbor_Sync first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time" >&2; exit 1; }
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
export TOVRI_HOME=$WORK/home
SMALL=$WORK/small
LARGE=$WORK/large
[ -d "$SMALL" ] || python3 bench/mkenginetree.py "$SMALL" "$FILES" 0
[ -d "$LARGE" ] || python3 bench/mkenginetree.py "$LARGE" "$((FILES * 10))" 0

# run MASTER MODE: one engine run into $WORK/copy; prints "RSS_KiB SECONDS NODES"
run() {
  "/usr/bin/time" -o "$WORK/time" -f "%M %e" "$ENGINE" --disable_ipc --no_fsync --threads "$THREADS" \
    --manifest_mode "$2" --stats --master "$1" --slave "$WORK/copy" --cache_path "$WORK/cache" \
    >"$WORK/out" 2>&1 || true
  echo "$(tail -1 "$WORK/time") $(awk '/mNodesInTreeMax:/ { v = $2 } END { print v + 0 }' "$WORK/out")"
}

load_before=$(cut -d' ' -f1 /proc/loadavg)
declare -A rss nodes
for mode in none input_output; do
  for tree in small large; do
    master=$SMALL
    [ "$tree" = large ] && master=$LARGE
    rm -rf "$WORK/copy" "$WORK/cache"
    for pass in initial unchanged; do
      read -r kib secs peak < <(run "$master" "$mode")
      rss[$mode.$tree.$pass]=$kib
      nodes[$mode.$tree.$pass]=$peak
      printf '%-12s %-5s %-9s peak RSS %7d KiB  %6.2f s  peak nodes %6d\n' "$mode" "$tree" "$pass" "$kib" "$secs" "$peak"
    done
  done
done
rm -rf "$WORK/copy" "$WORK/cache"
load_after=$(cut -d' ' -f1 /proc/loadavg)

for mode in none input_output; do
  for pass in initial unchanged; do
    s=${rss[$mode.small.$pass]} l=${rss[$mode.large.$pass]}
    ns=${nodes[$mode.small.$pass]} nl=${nodes[$mode.large.$pass]}
    per="-"
    [ "$nl" -gt "$ns" ] && per=$(echo "($l - $s) * 1024 / ($nl - $ns)" | bc)
    printf '%-12s %-9s large/small RSS %.2f  (goal 1.20)  RSS per extra node %s bytes\n' "$mode" "$pass" \
      "$(echo "$l / $s" | bc -l)" "$per"
  done
done
echo "threads $THREADS; load average (1 min) before $load_before, after $load_after; $(nproc) cores"
