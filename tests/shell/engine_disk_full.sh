#!/bin/bash
# A backup onto a slave file system that fills up (a 5 MiB tmpfs for 9 MiB):
# the lines of the items that failed say "error writing item" with the failed
# operation and the system's text, none says "error reading item"; the run
# ends with errors (12); the closing lines count exactly the failed items;
# nothing is left under a master's name that is not its whole file (a copy the
# disk has no room for gives its temporary back).  Once there is room, the
# next run completes the copy.
. "$(dirname "$0")/lib.sh"

ENGINE=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME" "$WORK/small"
cd "$WORK"
mount -t tmpfs -o size=5m tmpfs small 2>mount.err || skip "cannot mount a small tmpfs ($(cat mount.err))"
trap 'umount -l "$WORK/small" 2>/dev/null || true; rm -rf "$WORK"' EXIT

mkdir m
for i in $(seq 1 30); do head -c 300000 /dev/urandom >"m/f$i"; done
set +e
"$ENGINE" --disable_ipc -m m -s small/s --cache_path cache --threads 4 >out 2>&1
rc=$?
set -e
[ "$rc" = 12 ] || fail "exit code $rc of the run onto the full disk (an error: 12): $(tail -5 out)"
failed=$(grep -c '^KSyncReport:[0-9]* Skipped: regular file f[0-9]* (error writing item (failed write file (No space left on device)' out || true)
[ "$failed" -gt 0 ] || fail "no item failed as a write: $(grep Skipped out | head -3)"
expect_eq "$(grep -c 'error reading item' out || true)" 0 "items said to have failed reading"
expect_eq "$(grep -c 'Skipped:' out)" "$failed" "skipped items that are not write failures"
grep -qx "Warning: zadazav:[0-9]* Items not synced because of errors or warnings: $failed ($failed files, 0 directories)" out ||
  fail "the closing lines do not count $failed failed items: $(tail -3 out)"
expect_eq "$(find small/s -type f -empty | wc -l)" 0 "empty files left"
copied=$(for f in small/s/*; do if cmp -s "$f" "m/${f##*/}"; then echo "$f"; fi; done | wc -l)
[ $((copied + failed)) -eq 30 ] || fail "$copied copied and $failed failed of 30"

# With room, the next run completes the copy.
mount -o remount,size=20m small
"$ENGINE" --disable_ipc -m m -s small/s --cache_path cache >out 2>&1 || fail "the run with room: $(tail -5 out)"
diff -r m small/s || fail "the slave differs after the run with room"
echo "engine disk full: ok"
