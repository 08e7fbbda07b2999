#!/usr/bin/env bash
# The sync engine's pass over an unchanged tree against rsync's, local to
# local: both sides listed (no manifest), 10 worker threads, no fsync.
# Prints medians of N runs (default 3) of wall-clock seconds, the ratio, the
# load average while measuring, peak RSS, and the tree's peak node count with
# the default directory read-ahead and with --directory_read_ahead_threshold
# 1000 (memory should follow the work in flight, not the tree's size).
# A diagnostic line gives the engine's pass without its per-item note log
# (--disable_temporal_assert_log), which shows what taking notes costs.
#
#   bench/engine-nochange.sh [WORKDIR] [FILES] [RUNS]
# WORKDIR (default build/bench-nochange) holds the tree and both copies.
# ENGINE (default build/bin/TovriHarbor_Sync) names the engine to measure
# (another build, to compare) and THREADS (default 10) its worker threads.
set -euo pipefail
cd "$(dirname "$0")/.."
ENGINE=${ENGINE:-$PWD/build/bin/TovriHarbor_Sync}
THREADS=${THREADS:-10}
WORK=${1:-build/bench-nochange}
FILES=${2:-100000}
RUNS=${3:-3}
[ -x "$ENGINE" ] || { echo "build TovriHarbor_Sync first" >&2; exit 1; }
[ -f "$PWD/build/bin/config/event_dict.yaml" ] || { echo "build the config_dir target first" >&2; exit 1; }
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
export TOVRI_HOME=$WORK/home
[ -d "$WORK/master" ] || python3 bench/mkenginetree.py "$WORK/master" "$FILES" 0

engine() {
  "$ENGINE" --disable_ipc --no_fsync --threads "$THREADS" --manifest_mode none \
    --master "$WORK/master" --slave "$WORK/copy" --cache_path "$WORK/cache" "$@"
}
. "$(dirname "$0")/timing.sh"
peak_nodes() { engine --stats "$@" 2>&1 | awk '/mNodesInTreeMax:/ { v = $2 } END { print v }'; }

# the copies both tools then find unchanged
[ -d "$WORK/copy" ] || engine >/dev/null 2>&1
[ -d "$WORK/rcopy" ] || rsync -aH "$WORK/master/" "$WORK/rcopy/"
engine >/dev/null 2>&1 # warm the caches once
rsync -aH "$WORK/master/" "$WORK/rcopy/"

declare -a e r q
load_before=$(cut -d' ' -f1 /proc/loadavg)
for ((i = 0; i < RUNS; i++)); do
  e+=("$(seconds engine)")
  r+=("$(seconds rsync -aH "$WORK/master/" "$WORK/rcopy/")")
  q+=("$(seconds engine --disable_temporal_assert_log)")
done
load_after=$(cut -d' ' -f1 /proc/loadavg)
if [ -x /usr/bin/time ]; then
  /usr/bin/time -o "$WORK/rss" -f %M "$ENGINE" --disable_ipc --no_fsync --threads "$THREADS" \
    --manifest_mode none --master "$WORK/master" --slave "$WORK/copy" \
    --cache_path "$WORK/cache" >/dev/null 2>&1 || true
  rss="$(tail -1 "$WORK/rss") KiB"
else
  rss="unknown (no /usr/bin/time)"
fi

em=$(median "${e[@]}")
rm_=$(median "${r[@]}")
echo "tree: $(find "$WORK/master" | wc -l) entries, $FILES files; $RUNS runs each; engine $ENGINE, $THREADS threads"
echo "load average (1 min) before $load_before, after $load_after; $(nproc) cores"
printf 'no-change pass   engine %6.2f s  rsync -aH %6.2f s  ratio %.2f\n' "$em" "$rm_" "$(echo "$em / $rm_" | bc -l)"
qm=$(median "${q[@]}")
printf '  diagnostic: engine without notes %6.2f s  ratio %.2f\n' "$qm" "$(echo "$qm / $rm_" | bc -l)"
echo "engine runs: ${e[*]}"
echo "rsync runs:  ${r[*]}"
echo "engine peak RSS: $rss"
echo "peak nodes in tree: default read-ahead $(peak_nodes), threshold 1000 $(peak_nodes --directory_read_ahead_threshold 1000)"
