#!/bin/bash
# What a run ends with when items could not be written, and when they were
# left out for what the run calls a warning.  A backup onto a slave file
# system that fills up, a restore from a stock Apache mod_dav into one, and a
# folder that cannot be made (no inode left): the failures are
# errors ("Error: ... Could not ..."), the run ends 12, and the restore
# leaves no partial file under a restored name (what it wrote equals the
# source).  A master file another user cannot read is a warning: 11.
. "$(dirname "$0")/lib.sh"
need_other_user
ENGINE=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"

# engine NAME ARGS...: one run; output in out.NAME, exit code in $rc
engine() {
  local name=$1
  shift
  set +e
  timeout 300 "$ENGINE" --disable_ipc --disable_temporal_assert_log "$@" >"out.$name" 2>&1
  rc=$?
  set -e
}
# the items of out.NAME that failed writing, and all items that failed
failed_writes() { grep -c '^KSyncReport:[0-9]* Skipped: .*(error writing item' "out.$1" || true; }
failed_items() { grep -c '^KSyncReport:[0-9]* Skipped: ' "out.$1" || true; }
# every file under $1 equals the one of its name under $2
all_equal() {
  local f
  while IFS= read -r f; do cmp -s "$1/$f" "$2/$f" || { echo "differs: $f"; return 1; }; done < <(cd "$1" && find . -type f)
}

mkdir m
for i in $(seq 1 30); do head -c 300000 /dev/urandom >"m/f$i"; done

# ---- a master file another user cannot read: a warning
mkdir -p other/m other/home
echo readable >other/m/a
echo secret >other/m/b
chown -R nobody other
chown root other/m/b
chmod 0600 other/m/b
set +e
OTHER_ENGINE=$(other_user_copy TovriHarbor_Sync) || fail "could not copy the engine for another user"
(cd other && as_other_user env HOME="$WORK/other/home" TOVRI_HOME="$WORK/other/home" \
  "$OTHER_ENGINE" --disable_ipc --disable_temporal_assert_log --master m/ --slave s/ >"$WORK/out.unreadable" 2>&1)
rc=$?
set -e
expect_eq "$rc" 11 "an unreadable master file as another user: exit code (a warning)"
expect --show out.unreadable "an unreadable master file: it is left out as unreadable" \
  grep -q '^KSyncReport:[0-9]* Skipped: regular file b (error reading item (failed open file (Permission denied)' \
  out.unreadable
expect "an unreadable master file: the readable one is backed up" cmp other/m/a other/s/a

# ---- a folder the manifest does not know of, on a slave that has no inode
# left (a tmpfs of two: its root and its file): the folder cannot be made
# (ENOSPC), nor its file written (a file standing at its name gives way to
# it, manifest_folder_name_taken.sh)
mkdir -p exists/m exists/s
echo a >exists/m/a
mount -t tmpfs -o size=1m,nr_inodes=2 tmpfs exists/s 2>mount.err ||
  skip "cannot mount a small tmpfs ($(cat mount.err))"
engine exists-1 --master exists/m/ --slave exists/s/ --cache_path "$WORK/exists/cache" --manifest_mode input_output
expect_eq "$rc" 0 "a folder that cannot be made: the first run"
mkdir exists/m/d
echo x >exists/m/d/x
engine exists --master exists/m/ --slave exists/s/ --cache_path "$WORK/exists/cache" --manifest_mode input_output
umount exists/s
expect_eq "$rc" 12 "a folder that cannot be made: exit code (an error)"
expect --show out.exists "a folder that cannot be made: the failure is an error" \
  grep -q '^Error: KLocalFileOps:[0-9]* Could not create the directory exists/s/d: No space left on device' out.exists

# ---- a slave file system that fills up (a 5 MiB tmpfs for 9 MiB)
mkdir small
mount -t tmpfs -o size=5m tmpfs small 2>mount.err || skip "cannot mount a small tmpfs ($(cat mount.err))"
trap 'umount -l "$WORK/small" 2>/dev/null || true' EXIT
engine backup --master m --slave small/s --cache_path cache --threads 4
expect_eq "$rc" 12 "a backup onto a full disk: exit code (an error)"
writes=$(failed_writes backup)
expect "a backup onto a full disk: items failed writing" test "$writes" -gt 0
expect_eq "$(failed_items backup)" "$writes" "a backup onto a full disk: every failed item is a write"
expect --show out.backup "a backup onto a full disk: the failures are errors" \
  grep -qE '^Error: KLocalFileOps:[0-9]* Could not write small/s/f[0-9]*(\.krand\.0\.[0-9a-f]{32})?: No space left on device' out.backup
rm -rf small/s

# ---- a restore from a WebDAV server into a full disk
command -v curl >/dev/null || skip "no curl"
start_dav_apache
engine upload --master m/ --slave "${DAV_URL}b/" --no_hardlink_support
expect_eq "$rc" 0 "the backup to restore from"
engine restore --master "${DAV_URL}b/" --slave small/r/ --threads 4
expect_eq "$rc" 12 "a restore into a full disk: exit code (an error)"
writes=$(failed_writes restore)
expect "a restore into a full disk: items failed writing" test "$writes" -gt 0
expect_eq "$(failed_items restore)" "$writes" "a restore into a full disk: every failed item is a write"
restored=$(find small/r -type f | wc -l)
expect_eq "$((restored + writes))" 30 "a restore into a full disk: the files restored and those that failed"
expect --show out.restore "a restore into a full disk: no partial file under a restored name" all_equal small/r m
echo ok
