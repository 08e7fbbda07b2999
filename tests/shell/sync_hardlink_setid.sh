#!/bin/bash
# Set-user-ID and set-group-ID programs with two names each keep their bits
# in a local backup, in its unchanged rerun and in a restore, with a
# manifest and without: a, b one program of group 5, mode 2755; c, d one
# program of mode 4755; e a program of its own, 2755.  The kernel clears
# both bits when a file's owner is written, even to the owner it has, so a
# file's owner and group are written once, before its mode, and not again
# through its second name.  Then a program's group or owner alone changes
# in the tree (a,b to group 6, c,d to owner 1234, e to group 7, each given
# its mode again, which the change cleared there): the backup's run writes
# the mode after the owner and group, and so does a restore over the
# earlier restore, whose programs differ from the backup's only by owner
# or group.  After each run every name has its master's mode, owner and
# group, the names stay linked, and the reruns sync nothing.
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" = 0 ] || skip "needs root: programs of another group"
. "$(dirname "$0")/hardlinks/common.sh"
cd "$WORK"

mkdir m
cp /bin/true m/a
chgrp 5 m/a
chmod 2755 m/a
ln m/a m/b
cp /bin/true m/c
chmod 4755 m/c
ln m/c m/d
cp /bin/true m/e
chgrp 5 m/e
chmod 2755 m/e
NAMES="a b c d e"
attributes() { (cd "$1" && stat -c '%n %a %u %g' $NAMES); }
linked() { [ "$(stat -c %i "$1/$2")" = "$(stat -c %i "$1/$3")" ]; }
# same ROAD STEP DIR: DIR holds every name as the master does
same() {
  expect_eq "$(attributes "$3")" "$(attributes m)" "$1, $2: every name has its master's mode, owner and group"
  expect "$1, $2: a and b stay one file" linked "$3" a b
  expect "$1, $2: c and d stay one file" linked "$3" c d
}

declare -A MODE=(
  [listing]="--manifest_mode none"
  [manifest]="--manifest_mode input_output --cache_path $WORK/cache"
)
for road in listing manifest; do
  # shellcheck disable=SC2206
  args=(${MODE[$road]} --initdir)
  run "$road-backup" -m m/ -s "$road-backup/" "${args[@]}"
  expect_eq "$(cat "$WORK/$road-backup.rc")" 0 "$road: the backup exits 0"
  same "$road" backup "$road-backup"
  run "$road-rerun" -m m/ -s "$road-backup/" "${args[@]}"
  expect_eq "$(summary "$road-rerun")" "Sync complete: 6 processed, 0 synced, 0 deleted" \
    "$road: the unchanged rerun syncs nothing"
  same "$road" rerun "$road-backup"
  run "$road-restore" -m "$road-backup/" -s "$road-restored/" --manifest_mode none --initdir
  expect_eq "$(cat "$WORK/$road-restore.rc")" 0 "$road: the restore exits 0"
  same "$road" restore "$road-restored"
  run "$road-restore-again" -m "$road-backup/" -s "$road-restored/" --manifest_mode none --initdir
  expect_eq "$(summary "$road-restore-again")" "Sync complete: 6 processed, 0 synced, 0 deleted" \
    "$road: the unchanged restore again syncs nothing"
done

chgrp 6 m/a
chown 1234 m/c
chgrp 7 m/e
chmod 2755 m/a m/e
chmod 4755 m/c
for road in listing manifest; do
  # shellcheck disable=SC2206
  args=(${MODE[$road]} --initdir)
  run "$road-owners" -m m/ -s "$road-backup/" "${args[@]}"
  expect_eq "$(cat "$WORK/$road-owners.rc")" 0 "$road: the backup of the new owners exits 0"
  same "$road" "new owners" "$road-backup"
  run "$road-owners-rerun" -m m/ -s "$road-backup/" "${args[@]}"
  expect_eq "$(summary "$road-owners-rerun")" "Sync complete: 6 processed, 0 synced, 0 deleted" \
    "$road: the rerun after the new owners syncs nothing"
  run "$road-owners-restore" -m "$road-backup/" -s "$road-restored/" --manifest_mode none --initdir
  expect_eq "$(cat "$WORK/$road-owners-restore.rc")" 0 "$road: the restore of the new owners exits 0"
  same "$road" "restore of the new owners" "$road-restored"
  run "$road-owners-restore-again" -m "$road-backup/" -s "$road-restored/" --manifest_mode none --initdir
  expect_eq "$(summary "$road-owners-restore-again")" "Sync complete: 6 processed, 0 synced, 0 deleted" \
    "$road: the restore of the new owners again syncs nothing"
done
echo "sync hard-link set-id: ok"
