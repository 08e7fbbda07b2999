#!/bin/bash
# The same write failure ends a run the same way on every road: a run whose
# master is one file (plain, and as a VHD image through the filter layer)
# and a run of a folder, onto a full small tmpfs and onto a read-only file
# system (a bind mount remounted read-only; the backup's root there, and one
# to be made there): each ends with errors (12) after its closing lines,
# with an "Error:" line that names the cause.  A file replaced onto a disk
# without room for its new version keeps its earlier one.
. "$(dirname "$0")/lib.sh"

ENGINE=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME" "$WORK/full" "$WORK/room" "$WORK/ro-source" "$WORK/ro"
cd "$WORK"
mount -t tmpfs -o size=1m tmpfs full 2>mount.err || skip "cannot mount a small tmpfs ($(cat mount.err))"
trap 'umount -l "$WORK/full" "$WORK/room" "$WORK/ro" 2>/dev/null || true' EXIT
mount -t tmpfs -o size=3m tmpfs room || fail "cannot mount a second tmpfs"
{ mount --bind ro-source ro && mount -o remount,bind,ro ro; } 2>mount.err ||
  skip "cannot remount a bind mount read-only ($(cat mount.err))"

mkdir m
head -c $((2 << 20)) /dev/urandom >m/big
run() {  # NAME ARGS...: one run, its output in out.NAME and its status in rc
  local name=$1
  shift
  set +e
  timeout 600 "$ENGINE" --disable_ipc "$@" >"out.$name" 2>&1
  rc=$?
  set -e
}

# name | master | slave | more options | the cause its "Error:" line names
while IFS='|' read -r name master slave more cause; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  run "$name" --master "$master" --slave "$slave" --cache_path "$WORK/cache-$name" $more
  expect_eq "$rc" 12 "$name: ends with errors: $(grep -v '^KOutput' "out.$name" | tail -3)"
  expect --show "out.$name" "$name: an Error: line names the cause" grep -q "^Error: .*$cause" "out.$name"
  expect --show "out.$name" "$name: the run goes to its end" grep -q "Sync complete: " "out.$name"
done <<'TABLE'
one file onto a full disk|m/big|full/big||No space left on device
one file as a VHD image onto a full disk|m/big|full/big.vhd|--slave_filter mode=vhd|No space left on device
a folder onto a full disk|m|full/d||No space left on device
one file onto a read-only file system|m/big|ro/big||Read-only file system
a folder into a read-only backup root|m|ro||Read-only file system
a folder made on a read-only file system|m|ro/d||Read-only file system
TABLE

# An earlier version stays whole where its replacement finds no room.
head -c $((1 << 20)) /dev/urandom >m/small
run "small first" --master m/small --slave room/small
expect_eq "$rc" 0 "the first copy onto the disk with room"
cp room/small earlier
head -c $((2 << 20)) /dev/urandom >>m/small
touch -d @1600000000 m/small
run "small grown" --master m/small --slave room/small
expect_eq "$rc" 12 "the replacement without room ends with errors: $(tail -3 "out.small grown")"
expect --show "out.small grown" "its Error: line names the cause" grep -q "^Error: .*No space left on device" "out.small grown"
expect "the file keeps its earlier version" cmp earlier room/small
