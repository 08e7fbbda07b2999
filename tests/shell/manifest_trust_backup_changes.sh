#!/bin/bash
# What a run with the manifest does with files changed in the backup behind
# its back (with the options of the daemon's local jobs, as scripts/job-local
# runs): nothing while the tree's file is unchanged ("0 synced"); once the
# tree's file changes, a new size or new contents copy it again (an altered
# backup file is replaced, a deleted one comes back), while a new time with
# the same contents, or a new mode, is set on the backup's file as it stands
# (on a deleted one that fails, the run ends with 11, and the next run, which
# looks at that file in the backup, copies it again).
. "$(dirname "$0")/lib.sh"
ENGINE=$BIN/TovriHarbor_Sync
T=$WORK/tree B=$WORK/backup
mkdir "$T"
run() {  # NAME: one run; its output in $WORK/NAME.out, its exit code in $rc
  rc=0
  timeout 600 "$ENGINE" --disable_ipc --manifest_mode input_output --allow_delete --check_time --subfile_mode none \
    --initdir --disable_temporal_assert_log --master "$T" --slave "$B" --cache_path "$WORK/cache" \
    >"$WORK/$1.out" 2>&1 </dev/null || rc=$?
}
synced() { sed -n 's/.*Sync complete: [0-9]* processed, \([0-9]*\) synced.*/\1/p' "$WORK/$1.out"; }
# What a file is in the backup: its contents (or "missing"), mode and time.
state() { if [ -e "$B/$1" ]; then echo "$(cat "$B/$1") $(stat -c '%a %Y' "$B/$1")"; else echo missing; fi; }

# NAME | what is done to the backup's file | to the tree's file | the backup's file after
cases=$(cat <<'EOF'
alt_size|altered|a new size|grown 644 1500000100
del_size|deleted|a new size|grown 644 1500000100
alt_content|altered|new contents at the same size and a new time|NEWDATA 644 1500000100
alt_time|altered|a new time, the same contents|ALTERED 644 1500000100
alt_mode|altered|a new mode|ALTERED 600 1500000000
EOF
)
names=$(cut -d'|' -f1 <<<"$cases")
for f in $names del_mode; do
  echo olddata >"$T/$f"
  touch -d @1500000000 "$T/$f"
done
run first
expect_eq "$rc" 0 "the first run"
# Behind the engine's back: altered at the same size and time, or deleted
# (the backup folder's own time put back: a deletion changes it, and a run
# gives a folder its tree's time again, which is not what this looks at).
backup_time=$(stat -c %Y "$B")
for f in $names del_mode; do
  case $f in
    alt_*) echo ALTERED >"$B/$f" && touch -d @1500000000 "$B/$f" ;;
    del_*) rm "$B/$f" ;;
  esac
done
touch -d "@$backup_time" "$B"
run unchanged
expect_eq "$rc $(synced unchanged)" "0 0" "a rerun while the tree is unchanged: exit code and synced"
expect_eq "$(state alt_size) | $(state del_size)" "ALTERED 644 1500000000 | missing" \
  "the changes in the backup stay unseen"

while IFS='|' read -r f _ change _; do
  case $change in
    "a new size") echo grown >"$T/$f" ;;
    new*) echo NEWDATA >"$T/$f" ;;
    "a new mode") chmod 600 "$T/$f" ;;
  esac
  [ "$change" = "a new mode" ] || touch -d @1500000100 "$T/$f"
done <<<"$cases"
chmod 600 "$T/del_mode"
run changed
expect_eq "$rc" 11 "the run after the tree's changes ends with warnings (the deleted file's mode)"
expect --show "$WORK/changed.out" "the mode that could not be set is named" \
  grep -q "Could not set the permissions of $B/del_mode" "$WORK/changed.out"
while IFS='|' read -r f backup change want; do
  expect_eq "$(state "$f")" "$want" "$f: $backup in the backup, then $change in the tree"
done <<<"$cases"
expect_eq "$(state del_mode)" missing "del_mode: deleted in the backup, a new mode in the tree"

run after
expect_eq "$rc" 0 "the next run"
expect_eq "$(state del_mode)" "olddata 600 1500000000" "the file the last run could not finish is copied again"
