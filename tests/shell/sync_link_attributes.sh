#!/bin/bash
# A symbolic link in a local backup: a new link gets its own owner, group
# and modification time, never its target's.  A later change of those alone
# (chown -h, touch -h) is no change of the link, as the README says: the
# listing and the manifest rerun leave it, and a compare-only run does not
# count it.  A link that points elsewhere is made again; a compare-only run
# sees it, and one missing from the backup (exit 65), and names both.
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
  chown -h 4321:4321 "$TREE/ln"
  touch -h -d 2021-01-01 "$TREE/ln"
  sync "$what-backup" -m "$TREE/" -s "$slave" --initdir "$@"
  expect_eq "$(owner_time "$slave/ln")" "4321:4321 $(date -d 2021-01-01 +%s)" \
    "$what: a new link gets its own owner, group and time"
  expect_eq "$(owner_time "$slave/f")" "$(owner_time "$TREE/f")" "$what: its target keeps its own"
  chown -h 1234:1234 "$TREE/ln"
  touch -h -d 2020-02-02 "$TREE/ln"
  run "$what-compare" -m "$TREE/" -s "$slave" --diff_only "$@"
  expect_eq "$rc" 0 "$what: compare-only does not count a link's owner and time alone"
  sync "$what-rerun" -m "$TREE/" -s "$slave" "$@"
  expect_eq "$(synced "$what-rerun")" 0 "$what: the rerun leaves the link"
  expect_eq "$(readlink "$slave/ln")" f "$what: the link keeps its target"
  rm "$TREE/ln"
  ln -s g "$TREE/ln"
  sync "$what-retarget" -m "$TREE/" -s "$slave" "$@"
  expect_eq "$(readlink "$slave/ln")" g "$what: a link that points elsewhere is made again"
  expect_eq "$(owner_time "$slave/ln")" "$(owner_time "$TREE/ln")" "$what: with the link's owner, group and time"
}

check listing "$WORK/listing"
check manifest "$WORK/manifest" --manifest_mode input_output --cache_path "$WORK/cache"

# A link that points elsewhere now, and one the backup does not have.
rm "$TREE/ln"
ln -s h "$TREE/ln"
ln -s f "$TREE/new"
run differs -m "$TREE/" -s "$WORK/listing/" --diff_only
expect_eq "$rc" 65 "compare-only: a link with another target and a link missing are differences"
cat "$TOVRI_HOME"/Logs/diff-*.log >"$WORK/diff.log"
expect --show "$WORK/diff.log" "compare-only: the diff log names the link with another target" \
  grep -q "ln: Link targets don't match." "$WORK/diff.log"
expect --show "$WORK/diff.log" "compare-only: the diff log names the missing link" \
  grep -q "new: Slave link does not exist" "$WORK/diff.log"
echo done
