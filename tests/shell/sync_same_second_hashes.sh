#!/bin/bash
# A run that compares by hashes (--check_hashes, as the daemon's full jobs
# run) or by sizes alone (--no_check_time) copies a file within the second
# of its master's time as any run does: the backup gets the earlier time, so
# that the ordinary run after it, which compares by time, copies the master
# written again at the same size within that second.  In a folder run that
# reads and writes its manifest, in one that lists the backup, and to a
# stock Apache mod_dav with and without a manifest.  The master's times are
# set, not waited for: they lie an hour ahead of this computer's clock (a
# writer whose clock is ahead), so that the second of both writes is not
# over before the runs end, however slow the machine.  A file written in the
# current second and left alone gets its own time from such a run's second
# look, and the ordinary run after it finds nothing to do.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/same_second/common.sh"
AHEAD=$(($(date +%s) + 3600))

start_dav_apache

# Each road's first run adds the way it compares.
for compare in --check_hashes --no_check_time; do
  for road in manifest listing apache apache-listing; do
    case=$road$compare
    dir=$WORK/$case
    mkdir -p "$dir/master"
    case $road in
      apache*) slave=${DAV_URL}$case/ ;;
      *) slave=$dir/backup/ ;;
    esac
    # shellcheck disable=SC2206
    args=(-m "$dir/master/" -s "$slave" --cache_path "$dir/cache" ${ARGS[$road]})
    head -c 1000000 /dev/urandom >"$dir/master/db"
    touch -d "@$AHEAD.02" "$dir/master/db"
    run "$case-first" "${args[@]}" "$compare"
    expect_eq "$(cat "$WORK/$case-first.rc")" 0 "$case: the first run exits 0"
    expect "$case: the first run copies the file" cmp -s <(fetch "$case" db) "$dir/master/db"
    case $road in
      apache*) ;;
      *) expect_eq "$(stat -c %Y "$dir/backup/db")" "$((AHEAD - 1))" "$case: the backup has the earlier time" ;;
    esac

    # 4 KiB written again in place, within the same second
    head -c 4096 /dev/urandom | dd of="$dir/master/db" bs=4096 seek=100 conv=notrunc status=none
    touch -d "@$AHEAD.7" "$dir/master/db"
    run "$case-ordinary" "${args[@]}"
    expect_eq "$(cat "$WORK/$case-ordinary.rc")" 0 "$case: the ordinary run exits 0"
    expect --show "$WORK/$case-ordinary.out" "$case: the ordinary run makes the backup equal" \
      cmp -s <(fetch "$case" db) "$dir/master/db"
  done
done

# Written in the current second and left alone: a run that compares by
# hashes trusts the copy once its second is over, and the ordinary run after
# it finds nothing to do.
dir=$WORK/now
mkdir -p "$dir/master"
head -c 100000 /dev/urandom >"$dir/master/f"
touch -d "@$(date +%s).5" "$dir/master/f"
args=(-m "$dir/master/" -s "$dir/backup/" --cache_path "$dir/cache" ${ARGS[manifest]})
run now-first "${args[@]}" --check_hashes
expect_eq "$(cat "$WORK/now-first.rc")" 0 "current second: the first run exits 0"
expect_eq "$(stat -c %Y "$dir/backup/f")" "$(stat -c %Y "$dir/master/f")" \
  "current second: the backup has the source's time"
run now-second "${args[@]}"
expect_eq "$(summary now-second)" "Sync complete: 2 processed, 0 synced, 0 deleted" \
  "current second: the ordinary run syncs nothing"
expect "current second: the backup equals the source" cmp -s "$dir/backup/f" "$dir/master/f"
echo done
