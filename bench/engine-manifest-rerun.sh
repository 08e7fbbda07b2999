#!/usr/bin/env bash
# The rerun a scheduled local job makes, with its manifest read and written
# (--manifest_mode input_output), against the engine listing both sides
# (--manifest_mode none) and rsync's pass (rsync -aH), on trees of bench/
# mkenginetree.py; figures printed as ratios in one run:
#   unchanged rerun       manifest / none, manifest / rsync
#   1 %-changed rerun     the same, after every hundredth file got a new time
#                         (the same files for all three, new for each round)
#   peak RSS of the unchanged rerun with the manifest, per peak tree node
#                         (/usr/bin/time -f %M and --stats mNodesInTreeMax), and
#                         per entry of the tree
#   --threads 1, 4, 10    the unchanged rerun with the manifest, and its ratio
#                         to the listing rerun with as many threads
# The engine runs with the flags of scripts/job-local (no fsync).  Runs
# alternate, the one that goes first swapped every round; each figure is the
# median of ROUNDS (default 3) runs.  Caches are warm: the reruns measure the
# walk, not the disk.  The load average is printed before and after.
#
#   bench/engine-manifest-rerun.sh [WORKDIR] [SIZES]
# WORKDIR (default build/bench-mrerun) holds a folder per tree size; SIZES
# (default "20000 200000") the trees' file counts.  ENGINE names the engine.
set -euo pipefail
cd "$(dirname "$0")/.."
ENGINE=${ENGINE:-$PWD/build/bin/TovriHarbor_Sync}
WORK=${1:-build/bench-mrerun}
SIZES=${2:-20000 200000}
ROUNDS=${ROUNDS:-3}
[ -x "$ENGINE" ] || { echo "build TovriHarbor_Sync first" >&2; exit 1; }
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)

. "$(dirname "$0")/timing.sh"
ratio() { echo "$1 / $2" | bc -l; }

for files in $SIZES; do
  T=$WORK/t$files
  export TOVRI_HOME=$T/home
  mkdir -p "$TOVRI_HOME"
  large=0
  [ "$files" -le 20000 ] && large=256
  [ -d "$T/master" ] || python3 bench/mkenginetree.py "$T/master" "$files" "$large"
  # engine MODE COPY [ARGS...]: one run of the job's engine onto $T/COPY
  engine() {
    local mode=$1 copy=$2
    shift 2
    "$ENGINE" --disable_ipc --no_fsync --manifest_mode "$mode" --allow_delete --check_time --subfile_mode none \
      --initdir --disable_temporal_assert_log --master "$T/master" --slave "$T/$copy" --cache_path "$T/cache-$copy" "$@"
  }
  withm() { engine input_output mcopy "$@"; }
  listed() { engine none ncopy "$@"; }
  rs() { rsync -aH "$T/master/" "$T/rcopy/"; }
  # the copies, and the manifest, all three then find unchanged
  withm >/dev/null 2>&1
  listed >/dev/null 2>&1
  rs
  withm >/dev/null 2>&1
  listed >/dev/null 2>&1
  rs
  mapfile -t changing < <(find "$T/master" -type f -name '*.dat' | sort | awk 'NR % 100 == 0')

  declare -a um=() un=() ur=() cm=() cn=() cr=()
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  for ((i = 0; i < ROUNDS; i++)); do
    if ((i % 2 == 0)); then
      um+=("$(seconds withm)"); un+=("$(seconds listed)"); ur+=("$(seconds rs)")
    else
      ur+=("$(seconds rs)"); un+=("$(seconds listed)"); um+=("$(seconds withm)")
    fi
    touch -d "@$((1600000000 + i))" "${changing[@]}"
    if ((i % 2 == 0)); then
      cm+=("$(seconds withm)"); cn+=("$(seconds listed)"); cr+=("$(seconds rs)")
    else
      cr+=("$(seconds rs)"); cn+=("$(seconds listed)"); cm+=("$(seconds withm)")
    fi
  done
  declare -A tm=() tn=()
  for threads in 1 4 10; do
    declare -a a=() b=()
    for ((i = 0; i < ROUNDS; i++)); do
      a+=("$(seconds withm --threads "$threads")")
      b+=("$(seconds listed --threads "$threads")")
    done
    tm[$threads]=$(median "${a[@]}")
    tn[$threads]=$(median "${b[@]}")
  done
  load_after=$(cut -d' ' -f1 /proc/loadavg)
  rss=unknown
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -o "$T/rss" -f %M "$ENGINE" --disable_ipc --no_fsync --manifest_mode input_output --allow_delete \
      --check_time --subfile_mode none --initdir --disable_temporal_assert_log --master "$T/master" \
      --slave "$T/mcopy" --cache_path "$T/cache-mcopy" >/dev/null 2>&1 || true
    rss=$(tail -1 "$T/rss")
  fi
  nodes=$(withm --stats 2>&1 | awk '/mNodesInTreeMax:/ { v = $2 } END { print v }')

  m=$(median "${um[@]}"); n=$(median "${un[@]}"); r=$(median "${ur[@]}")
  m1=$(median "${cm[@]}"); n1=$(median "${cn[@]}"); r1=$(median "${cr[@]}")
  echo "tree: $(find "$T/master" | wc -l) entries ($files files); $ROUNDS rounds; engine $ENGINE"
  echo "  load average (1 min) before $load_before, after $load_after; $(nproc) cores"
  printf '  unchanged rerun   manifest %6.2f s  none %6.2f s  rsync %6.2f s  manifest/none %.2f  manifest/rsync %.2f\n' \
    "$m" "$n" "$r" "$(ratio "$m" "$n")" "$(ratio "$m" "$r")"
  printf '  1%%-changed rerun  manifest %6.2f s  none %6.2f s  rsync %6.2f s  manifest/none %.2f  manifest/rsync %.2f\n' \
    "$m1" "$n1" "$r1" "$(ratio "$m1" "$n1")" "$(ratio "$m1" "$r1")"
  if [ "$rss" != unknown ] && [ -n "$nodes" ] && [ "$nodes" -gt 0 ]; then
    entries=$(find "$T/master" | wc -l)
    printf '  peak RSS %s KiB, peak tree nodes %s: %.0f B per peak node, %.0f B per tree entry\n' "$rss" "$nodes" \
      "$(echo "$rss * 1024 / $nodes" | bc -l)" "$(echo "$rss * 1024 / $entries" | bc -l)"
  else
    echo "  peak RSS $rss KiB, peak tree nodes ${nodes:-unknown}"
  fi
  for threads in 1 4 10; do
    printf '  --threads %-2s  manifest %6.2f s  none %6.2f s  manifest/none %.2f  (threads 1 / this %.2f)\n' "$threads" \
      "${tm[$threads]}" "${tn[$threads]}" "$(ratio "${tm[$threads]}" "${tn[$threads]}")" "$(ratio "${tm[1]}" "${tm[$threads]}")"
  done
  echo "  runs, unchanged: manifest ${um[*]} | none ${un[*]} | rsync ${ur[*]}"
  echo "  runs, changed:   manifest ${cm[*]} | none ${cn[*]} | rsync ${cr[*]}"
done
