#!/bin/bash
# A file written again at the same size within the second of the version a
# run copied (a database, an image of fixed size) is copied again by a later
# run: in a folder run that reads and writes its manifest, in one that lists
# the backup, in a run whose master is the file alone, and to a stock Apache
# mod_dav with and without a manifest.  The master's times are set, not
# waited for: its file times lie an hour ahead of this computer's clock (a
# writer whose clock is ahead), so that the second of both writes is not
# over before the test's time limit, however slow the machine.  A file
# written in the current second and left alone is found unchanged by the
# next run, with the backup's time the source's.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/same_second/common.sh"
SIZE=100000
AHEAD=$(($(date +%s) + 3600))

start_dav_apache

# version FILE NANOS: new bytes of the same size, written in the second ahead
version() {
  head -c "$SIZE" /dev/urandom >"$1"
  touch -d "@$AHEAD.$2" "$1"
}

for road in manifest listing single apache apache-listing; do
  dir=$WORK/$road
  mkdir -p "$dir/master/sub"
  case $road in
    single) master=$dir/master/sub/db; slave=$dir/backup ;;
    apache*) master=$dir/master/; slave=${DAV_URL}$road/ ;;
    *) master=$dir/master/; slave=$dir/backup/ ;;
  esac
  # shellcheck disable=SC2206
  args=(-m "$master" -s "$slave" --cache_path "$dir/cache" ${ARGS[$road]})
  version "$dir/master/sub/db" 100000000
  run "$road-first" "${args[@]}"
  expect_eq "$(cat "$WORK/$road-first.rc")" 0 "$road: the first run exits 0"
  expect "$road: the first run copies the first version" cmp -s <(fetch "$road" sub/db) "$dir/master/sub/db"

  # The same size, the same second: only the file's own bytes tell.
  version "$dir/master/sub/db" 600000000
  run "$road-second" "${args[@]}"
  expect_eq "$(cat "$WORK/$road-second.rc")" 0 "$road: the second run exits 0"
  expect --show "$WORK/$road-second.out" "$road: the second run makes the backup equal" \
    cmp -s <(fetch "$road" sub/db) "$dir/master/sub/db"
  run "$road-third" "${args[@]}"
  expect_eq "$(cat "$WORK/$road-third.rc")" 0 "$road: the third run exits 0"
  expect "$road: the backup stays equal" cmp -s <(fetch "$road" sub/db) "$dir/master/sub/db"
done

# Written in the current second and left alone: the copy is trusted once its
# second is over, and the rerun finds nothing to do.
dir=$WORK/now
mkdir -p "$dir/master"
head -c "$SIZE" /dev/urandom >"$dir/master/f"
touch -d "@$(date +%s).5" "$dir/master/f"
args=(-m "$dir/master/" -s "$dir/backup/" --cache_path "$dir/cache"
  --manifest_mode input_output --check_time --subfile_mode none --initdir)
run now-first "${args[@]}"
expect_eq "$(cat "$WORK/now-first.rc")" 0 "current second: the first run exits 0"
run now-second "${args[@]}"
expect_eq "$(summary now-second)" "Sync complete: 2 processed, 0 synced, 0 deleted" \
  "current second: the rerun syncs nothing"
expect_eq "$(stat -c %Y "$dir/backup/f")" "$(stat -c %Y "$dir/master/f")" \
  "current second: the backup has the source's time"
expect "current second: the backup equals the source" cmp -s "$dir/backup/f" "$dir/master/f"
echo done
