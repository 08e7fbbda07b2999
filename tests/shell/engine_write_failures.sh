#!/bin/bash
# A write failure and the exit code of the run that meets it: the run's own
# root failing (the one file of a run whose master is a file, plain and as a
# VHD image through the filter layer; a backup root folder that cannot be
# made or made writable) ends the engine at once with 28, a file inside a
# folder with errors (12) after the run's closing lines; onto a full small
# tmpfs and onto a read-only file system (a bind mount remounted read-only).
# Each says the cause in the line of the failed item's last error or
# warning, leaves nothing partial under a name and no temporary, and a file
# replaced onto a disk without room for its new version keeps its earlier
# one.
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

# SLAVE MASTER: every file under the slave's name is whole (the master's
# own), and no temporary is left beside it.
nothing_partial() {
  local slave=$1 master=$2 file
  if [ -f "$slave" ]; then
    cmp -s "$slave" "$master" || return 1
  elif [ -d "$slave" ]; then
    while IFS= read -r file; do cmp -s "$slave/$file" "$master/$file" || return 1; done \
      < <(cd "$slave" && find . -type f)
  fi
  [ -z "$(find "$(dirname "$slave")" -maxdepth 1 -name '*.krand.*')" ] &&
    { [ ! -d "$slave" ] || [ -z "$(find "$slave" -name '*.krand.*')" ]; }
}

# name | master | slave | more options | exit code | the cause its line names
while IFS='|' read -r name master slave more code cause; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  run "$name" --master "$master" --slave "$slave" --cache_path "$WORK/cache-$name" $more
  expect_eq "$rc" "$code" "$name: the exit code: $(grep -v '^KOutput' "out.$name" | tail -3)"
  expect --show "out.$name" "$name: an Error: or Warning: line names the cause" \
    grep -Eq "^(Error|Warning): .*$cause" "out.$name"
  if [ "$code" = 12 ]; then
    expect --show "out.$name" "$name: the run goes to its end" grep -q "Sync complete: " "out.$name"
  fi
  beside=$(ls -A "$(dirname "$slave")" | head -5 | paste -sd' ')
  expect "$name: nothing partial under the name, no temporary (beside it: $beside)" nothing_partial "$slave" "$master"
done <<'TABLE'
one file onto a full disk|m/big|full/big||28|No space left on device
one file as a VHD image onto a full disk|m/big|full/big.vhd|--slave_filter mode=vhd|28|No space left on device
a folder onto a full disk|m|full/d||12|No space left on device
one file onto a read-only file system|m/big|ro/big||28|Read-only file system
a folder into a read-only backup root|m|ro||28|Read-only file system
a folder made on a read-only file system|m|ro/d||28|Read-only file system
TABLE
# The image that could not be written is not under its name at all.
expect "no image under its name" [ ! -e full/big.vhd ]

# An earlier version stays whole where its replacement finds no room.
head -c $((1 << 20)) /dev/urandom >m/small
run "small first" --master m/small --slave room/small
expect_eq "$rc" 0 "the first copy onto the disk with room"
cp room/small earlier
head -c $((2 << 20)) /dev/urandom >>m/small
touch -d @1600000000 m/small
run "small grown" --master m/small --slave room/small
expect_eq "$rc" 28 "the replacement without room ends the run: $(tail -3 "out.small grown")"
expect --show "out.small grown" "its Error: line names the cause" \
  grep -q "^Error: .*No space left on device" "out.small grown"
expect "the file keeps its earlier version" cmp earlier room/small
expect "no temporary left beside it" [ -z "$(find room -name '*.krand.*')" ]
