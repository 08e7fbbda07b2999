#!/bin/bash
# A name that leaves a hard-link group of the master gets a file of its own
# in the backup, and no name's attributes reach another name: in a folder run
# that reads and writes its manifest, in one that lists the backup, toward
# the storage test server (which keeps links, and keeps a file's properties
# for all its names) with and without a manifest, with a manifest whose
# records a run that listed the backup wrote (they hold the backup's own
# inodes), and in a restore from a local backup into a restore made before.
# Three groups:
#   two/a two/b        b replaced by a copy of another mode, owner and time
#                      (a is private: 0600, dated 2020);
#   three/c .. three/e e replaced by a private copy: c and d stay linked;
#   same/f same/g      g replaced by a copy with the same attributes, then f
#                      made private: g keeps its mode.
# After the run each name has its master's mode, owner and time, the names
# the master links are linked, rsync finds nothing to do, and the next run
# syncs nothing.  As another user than root, the copy of b keeps root's
# owner (only its mode and time differ).
. "$(dirname "$0")/lib.sh"
command -v rsync >/dev/null || skip "no rsync"
. "$(dirname "$0")/hardlinks/common.sh"

# The master's groups, made anew in folder $1.
plant() {
  mkdir -p "$1/two" "$1/three" "$1/same"
  echo "private data" >"$1/two/a"
  ln "$1/two/a" "$1/two/b"
  chmod 0600 "$1/two/a"
  touch -d 2020-03-04 "$1/two/a"
  echo "three names" >"$1/three/c"
  ln "$1/three/c" "$1/three/d"
  ln "$1/three/c" "$1/three/e"
  chmod 0644 "$1/three/c"
  touch -d 2019-05-06 "$1/three/c"
  echo "same attributes" >"$1/same/f"
  ln "$1/same/f" "$1/same/g"
  chmod 0644 "$1/same/f"
  touch -d 2018-07-08 "$1/same/f"
}
# The changes between the runs: each replaced name is a copy of its own, as
# package upgrades and editors make them.
change() {
  cp "$1/two/b" "$1/two/b.t"
  chmod 0644 "$1/two/b.t"
  [ "$(id -u)" != 0 ] || chown nobody "$1/two/b.t"
  mv "$1/two/b.t" "$1/two/b"
  cp "$1/three/e" "$1/three/e.t"
  chmod 0600 "$1/three/e.t"
  mv "$1/three/e.t" "$1/three/e"
  cp -p "$1/same/g" "$1/same/g.t"
  mv "$1/same/g.t" "$1/same/g"
  chmod 0600 "$1/same/f"
}
NAMES="two/a two/b three/c three/d three/e same/f same/g"
# linked DIR X Y: whether X and Y are one file in DIR
linked() { [ "$(stat -c %d:%i "$1/$2")" = "$(stat -c %d:%i "$1/$3")" ]; }

# check ROAD MASTER COPY: COPY (a local tree) holds what MASTER holds
check() {
  local road=$1 master=$2 copy=$3 f
  for f in $NAMES; do
    expect_eq "$(stat -c '%a %U %Y' "$copy/$f")" "$(stat -c '%a %U %Y' "$master/$f")" \
      "$road: $f has its master's mode, owner and time"
  done
  expect "$road: c and d stay linked" linked "$copy" three/c three/d
  expect "$road: e is a file of its own" ! linked "$copy" three/c three/e
  expect "$road: b is a file of its own" ! linked "$copy" two/a two/b
  expect "$road: g is a file of its own" ! linked "$copy" same/f same/g
  rsync -aHni "$master/" "$copy/" >"$WORK/$road.rsync"
  expect --show "$WORK/$road.rsync" "$road: rsync finds nothing to do" test ! -s "$WORK/$road.rsync"
}

declare -A ARGS=(
  [manifest]="--manifest_mode input_output --allow_delete --check_time --subfile_mode none --initdir"
  [listing]="--manifest_mode none --initdir"
  [listed-manifest]="--manifest_mode input_output --check_time --initdir"
  [storage]="--manifest_mode input_output --allow_delete --check_time --subfile_mode none"
  [storage-listing]="--manifest_mode none"
)
for road in manifest listing listed-manifest storage storage-listing; do
  dir=$WORK/$road
  plant "$dir/master"
  case $road in
    storage*) slave=${STORE_URL}$road/ backup=$STORE/root/$road ;;
    *) slave=$dir/backup/ backup=$dir/backup ;;
  esac
  # shellcheck disable=SC2206
  args=(-m "$dir/master/" -s "$slave" --cache_path "$dir/cache" ${ARGS[$road]})
  # A backup made without a manifest: the first run with one lists it.
  [ "$road" != listed-manifest ] || run "$road-unrecorded" -m "$dir/master/" -s "$slave" --manifest_mode none --initdir
  run "$road-first" "${args[@]}"
  expect_eq "$(cat "$WORK/$road-first.rc")" 0 "$road: the first run exits 0"
  expect "$road: the first run links a and b" linked "$backup" two/a two/b
  expect "$road: the first run links c and e" linked "$backup" three/c three/e

  change "$dir/master"
  run "$road-second" "${args[@]}"
  expect_eq "$(cat "$WORK/$road-second.rc")" 0 "$road: the second run exits 0"
  case $road in
    storage*)
      # What the server holds comes back by a restore, which keeps links.
      run "$road-restore" -m "$slave" -s "$dir/restored/" --manifest_mode none --initdir
      expect_eq "$(cat "$WORK/$road-restore.rc")" 0 "$road: the restore exits 0"
      check "$road" "$dir/master" "$dir/restored"
      expect "$road: the server keeps c and d linked" linked "$backup" three/c three/d
      expect "$road: the server holds b as a file of its own" ! linked "$backup" two/a two/b
      ;;
    *) check "$road" "$dir/master" "$backup" ;;
  esac
  run "$road-third" "${args[@]}"
  expect_eq "$(summary "$road-third")" "Sync complete: 11 processed, 0 synced, 0 deleted" \
    "$road: the next run syncs nothing"
done

# A restore from a local backup into the restore made before the change.
dir=$WORK/restore
plant "$dir/master"
backup=(-m "$dir/master/" -s "$dir/backup/" --cache_path "$dir/cache" --manifest_mode input_output --initdir)
restore=(-m "$dir/backup/" -s "$dir/restored/" --cache_path "$dir/restore-cache" --manifest_mode input_output --initdir)
run restore-backup "${backup[@]}"
run restore-first "${restore[@]}"
expect_eq "$(cat "$WORK/restore-backup.rc") $(cat "$WORK/restore-first.rc")" "0 0" "restore: the first runs exit 0"
expect "restore: the first restore links a and b" linked "$dir/restored" two/a two/b
change "$dir/master"
run restore-backup-second "${backup[@]}"
run restore-second "${restore[@]}"
expect_eq "$(cat "$WORK/restore-backup-second.rc") $(cat "$WORK/restore-second.rc")" "0 0" \
  "restore: the second backup and restore exit 0"
check restore "$dir/master" "$dir/restored"
run restore-third "${restore[@]}"
expect_eq "$(summary restore-third)" "Sync complete: 11 processed, 0 synced, 0 deleted" \
  "restore: the next restore syncs nothing"
echo "sync hard-link split: ok"
