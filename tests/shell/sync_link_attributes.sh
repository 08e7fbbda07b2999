#!/bin/bash
# A symbolic link's owner, group and modification time changed after its
# backup (chown -h, touch -h) are carried to a local backup by a listing
# run and by a manifest run, on the link itself: its target keeps its own;
# a compare-only run sees the change before (exit 66, a metadata
# difference) and nothing after, and the run after it is unchanged (stat,
# and rsync -n -i where it is installed).  A compare-only run also sees a
# link that points elsewhere and one missing from the backup (exit 65).
# Giving a link another owner takes root.
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" -eq 0 ] || skip "giving a link another owner takes root"
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN

# run NAME ARGS...: one run, its output in $WORK/NAME.out and its exit code in $rc.
run() {
  local name=$1
  shift
  rc=0
  timeout 600 "$SYNC" --disable_ipc "$@" >"$WORK/$name.out" 2>&1 || rc=$?
}
sync() {
  run "$@"
  [ "$rc" -eq 0 ] || fail "run $1 ended $rc: $(tail -20 "$WORK/$1.out")"
}
synced() { sed -n 's/.*Sync complete: [0-9]* processed, \([0-9]*\) synced.*/\1/p' "$WORK/$1.out"; }
owner_time() { stat -c '%u:%g %Y' "$1"; }
TREE=$WORK/tree

# check WHAT SLAVE ARGS...
check() {
  local what=$1 slave=$2
  shift 2
  rm -rf "$TREE"
  mkdir "$TREE"
  echo data >"$TREE/f"
  ln -s f "$TREE/ln"
  touch -h -d 2021-01-01 "$TREE/ln"
  sync "$what-backup" -m "$TREE/" -s "$slave" --initdir "$@"
  local target
  target=$(owner_time "$slave/f")
  chown -h 1234:1234 "$TREE/ln"
  touch -h -d 2020-02-02 "$TREE/ln"
  run "$what-compare" -m "$TREE/" -s "$slave" --diff_only "$@"
  expect_eq "$rc" 66 "$what: compare-only sees the link's owner and time (a metadata difference)"
  expect --show "$WORK/$what-compare.out" "$what: compare-only names the link" \
    grep -q 'Not synced: syncing metadata of shortcut ln (syncing in diff-only mode' "$WORK/$what-compare.out"
  sync "$what-carry" -m "$TREE/" -s "$slave" "$@"
  expect_eq "$(synced "$what-carry")" 1 "$what: the run carries the link"
  expect_eq "$(owner_time "$slave/ln")" "1234:1234 $(date -d 2020-02-02 +%s)" "$what: the link's owner, group and time"
  expect_eq "$(readlink "$slave/ln")" f "$what: the link keeps its target"
  expect_eq "$(owner_time "$slave/f")" "$target" "$what: its target keeps its own owner and time"
  if command -v rsync >/dev/null; then
    expect_eq "$(rsync -aHAXn -i "$TREE/" "$slave/")" "" "$what: rsync finds the backup equal to the tree"
  fi
  run "$what-compared" -m "$TREE/" -s "$slave" --diff_only "$@"
  expect_eq "$rc" 0 "$what: compare-only after it finds nothing"
  sync "$what-rerun" -m "$TREE/" -s "$slave" "$@"
  expect_eq "$(synced "$what-rerun")" 0 "$what: the run after it is unchanged"
}

check listing "$WORK/listing"
check manifest "$WORK/manifest" --manifest_mode input_output --cache_path "$WORK/cache"

# A link that points elsewhere now, and one the backup does not have.
rm "$TREE/ln"
ln -s g "$TREE/ln"
ln -s f "$TREE/new"
run differs -m "$TREE/" -s "$WORK/listing/" --diff_only
expect_eq "$rc" 65 "compare-only: a link with another target and a link missing are differences"
cat "$TOVRI_HOME"/Logs/diff-*.log >"$WORK/diff.log"
expect --show "$WORK/diff.log" "compare-only: the diff log names the link with another target" \
  grep -q "ln: Link targets don't match." "$WORK/diff.log"
expect --show "$WORK/diff.log" "compare-only: the diff log names the missing link" \
  grep -q "new: Slave link does not exist" "$WORK/diff.log"
echo done
