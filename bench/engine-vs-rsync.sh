#!/usr/bin/env bash
# The sync engine against rsync on one generated tree (bench/mkenginetree.py),
# medians of 3, figures only:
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
set -euo pipefail
cd "$(dirname "$0")/.."
ENGINE=$PWD/build/bin/TovriHarbor_Sync
WORK=${1:-build/bench-tree}
FILES=${2:-20000}
LARGE=${3:-256}
BIG=${4:-}
[ -x "$ENGINE" ] || { echo "build TovriHarbor_Sync first" >&2; exit 1; }
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
export TOVRI_HOME=$WORK/home
[ -d "$WORK/master" ] || python3 bench/mkenginetree.py "$WORK/master" "$FILES" "$LARGE"

# seconds COMMAND...: wall-clock seconds of one run
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
fresh() { rm -rf "$WORK/copy" "$WORK/cache"; sync; }
engine() { "$ENGINE" --disable_ipc --master "$WORK/master" --slave "$WORK/copy" --cache_path "$WORK/cache" "$@"; }
ratio() { printf '%-34s engine %7.2f s  rsync %7.2f s  ratio %.2f\n' "$1" "$2" "$3" "$(echo "$2 / $3" | bc -l)"; }

declare -a e r ef rf en rn em
for i in 1 2 3; do
  fresh; e+=("$(seconds engine --no_fsync)")
  fresh; r+=("$(seconds rsync -aH "$WORK/master/" "$WORK/copy/")")
  fresh; ef+=("$(seconds engine)")
  fresh; rf+=("$(seconds rsync -aH --fsync "$WORK/master/" "$WORK/copy/")")
done
fresh; engine --no_fsync --manifest_mode input_output >/dev/null 2>&1
for i in 1 2 3; do
  en+=("$(seconds engine)")
  em+=("$(seconds engine --manifest_mode input_output)")
  rn+=("$(seconds rsync -aH "$WORK/master/" "$WORK/copy/")")
done
fresh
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
rss=$(peak_rss "$ENGINE" --disable_ipc --no_fsync --master "$WORK/master" --slave "$WORK/copy" --cache_path "$WORK/cache")

echo "tree: $(du -sh "$WORK/master" | cut -f1), $FILES files + ${LARGE} MiB"
ratio "initial (--no_fsync vs -aH)" "$(median "${e[@]}")" "$(median "${r[@]}")"
ratio "initial (default vs -aH --fsync)" "$(median "${ef[@]}")" "$(median "${rf[@]}")"
ratio "no-change rerun" "$(median "${en[@]}")" "$(median "${rn[@]}")"
ratio "no-change rerun, manifest" "$(median "${em[@]}")" "$(median "${rn[@]}")"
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
