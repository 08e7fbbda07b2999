#!/bin/bash
# The shipped LocalCopyHelper.sh on a scratch destination: a safe copy's
# round (prepare empties the in-progress folder and removes the old layout's,
# makeCurrent replaces the current copy, cleanup removes the in-progress
# folder), a copy written in place (prepare renames the old layout's copy),
# and the refusals (exit 2, the trees unchanged, checked with find): relative
# operands, "..", a missing prefix (nothing made), operands outside
# SYNC_LOCAL / TovriLocal, folders that are no in-progress folders, a name of
# more than one level, a current copy that contains the new one, a symbolic
# link below the prefix; a failed rename exits 1.
. "$(dirname "$0")/lib.sh"
H=$BIN/scripts/LocalCopyHelper.sh
[ -x "$H" ] || fail "LocalCopyHelper.sh is not installed in $BIN/scripts"
P=$WORK/Backup
mkdir -p "$P" "$WORK/victim"
echo keep >"$WORK/victim/file"
S=$P/SYNC_LOCAL/studio-7
IP=$S/studio-7_datasource_InProgress
OIP=$P/TovriLocal/studio-7/studio-7_datasource_InProgress
run() { "$H" "$@" -jobid 7 -sessionid 8 -log_stdout no >"$WORK/out" 2>&1; }
tree() { find "$WORK" -path "$WORK/out" -prune -o -printf '%y %p %s\n' | LC_ALL=C sort; }

# ---- a safe copy's round ----
mkdir -p "$OIP/old" "$IP/.hidden/deep"
echo stale >"$IP/stale"
run -c prepare -t "$IP" -m "$OIP" || fail "prepare: $(cat "$WORK/out")"
[ -d "$IP" ] && [ -z "$(ls -A "$IP")" ] || fail "prepare leaves the in-progress folder empty"
[ ! -e "$OIP" ] || fail "prepare removes the old in-progress folder"
mkdir -p "$IP/system_root/data/sub"
echo one >"$IP/system_root/data/sub/f"
run -c makeCurrent -s "$IP/system_root/data" -t "$S/system_root" -n data || fail "makeCurrent: $(cat "$WORK/out")"
expect_eq "$(cat "$S/system_root/data/sub/f")" one "current copy"
[ ! -e "$IP/system_root/data" ] || fail "the new copy was renamed, not copied"
# A second round replaces the current copy; nothing of the old stays aside.
run -c prepare -t "$IP" -m "$OIP" || fail "second prepare"
mkdir -p "$IP/system_root/data"
echo two >"$IP/system_root/data/g"
run -c makeCurrent -s "$IP/system_root/data" -t "$S/system_root" -n data || fail "second makeCurrent"
expect_eq "$(ls -A "$S/system_root/data")" g "current copy after the second round"
expect_eq "$(ls -A "$S/system_root")" data "no previous copy left aside"
run -c cleanup -t "$IP" || fail "cleanup: $(cat "$WORK/out")"
[ ! -e "$IP" ] || fail "cleanup removes the in-progress folder"
run -c cleanup -t "$IP" || fail "cleanup of a missing folder"

# ---- a copy written in place ----
D=$S/system_root/place/data
OD=$P/TovriLocal/studio-7/system_root/place/data
mkdir -p "$OD"
echo old >"$OD/f"
run -c prepare -s /place/data -t "$D" -m "$OD" || fail "prepare in place: $(cat "$WORK/out")"
expect_eq "$(cat "$D/f")" old "the old layout's copy renamed into place"
[ ! -e "$OD" ] || fail "old copy left"
mkdir -p "$OD"
run -c prepare -s /place/data -t "$D" -m "$OD" || fail "prepare in place, both present"
[ -d "$OD" ] && [ -f "$D/f" ] || fail "nothing renamed when the destination exists"

# ---- refusals ----
mkdir -p "$WORK/other/SYNC_LOCAL/s"
ln -s "$WORK/victim" "$WORK/other/SYNC_LOCAL/s/s_x_InProgress"
mkdir -p "$IP/system_root/new"
before=$(tree)
refused() {  # WHAT ARGS...
  local what=$1 rc=0
  shift
  run "$@" || rc=$?
  expect_eq "$rc" 2 "exit status of: $what ($(cat "$WORK/out"))"
  expect_eq "$(tree)" "$before" "trees after: $what"
}
refused "a relative operand" -c cleanup -t Backup/SYNC_LOCAL/s/s_x_InProgress
refused "a .. component" -c cleanup -t "$P/SYNC_LOCAL/../SYNC_LOCAL/s/s_x_InProgress"
refused "a missing prefix" -c prepare -t "$WORK/unmounted/SYNC_LOCAL/s/s_x_InProgress" \
  -m "$WORK/unmounted/TovriLocal/s/s_x_InProgress"
refused "an operand outside SYNC_LOCAL" -c cleanup -t "$WORK/victim/x_InProgress"
refused "-m outside TovriLocal" -c prepare -t "$IP" -m "$S/old_InProgress"
refused "cleanup of no in-progress folder" -c cleanup -t "$S"
refused "emptying no in-progress folder" -c prepare -t "$S/system_root" -m "$OIP"
refused "a name of two levels" -c makeCurrent -s "$IP/system_root/new" -t "$S" -n a/b
refused "a name of .." -c makeCurrent -s "$IP/system_root/new" -t "$S/system_root" -n ..
refused "a current copy containing the new one" -c makeCurrent -s "$IP" -t "$P/SYNC_LOCAL" -n studio-7
refused "a symbolic link below the prefix" -c cleanup -t "$WORK/other/SYNC_LOCAL/s/s_x_InProgress"
refused "an unknown command" -c remove -t "$IP"
refused "an unknown argument" -c cleanup -t "$IP" -x 1
refused "a flag without value" -c cleanup -t
refused "cleanup with another operand" -c cleanup -t "$IP" -s "$IP"
[ ! -e "$WORK/unmounted" ] || fail "a missing prefix was made"
expect_eq "$(cat "$WORK/victim/file")" keep "file behind the links"

# ---- a failure ----
rc=0
run -c makeCurrent -s "$IP/system_root/missing" -t "$S/system_root" -n data || rc=$?
expect_eq "$rc" 1 "exit status of a makeCurrent without its new copy"
expect_eq "$(ls -A "$S/system_root/data")" g "the current copy stays"
echo ok
