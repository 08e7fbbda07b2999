#!/bin/bash
# A backup made by a user who may not give items away (nobody), of files of
# root and of another user: each item whose data and other attributes were
# carried counts as synced, the owners it may not set are said once
# ("owners not carried: the run is not allowed to set them", with the count
# of items) and the run ends with warnings (11), with no line per item; an
# unchanged rerun, listing the backup or reading the manifest, reports
# nothing per item, says nothing of owners and ends 0, and a compare-only
# run sees no difference it could mend.  A later run as root with the
# manifest gives the items their owners.
. "$(dirname "$0")/lib.sh"
need_other_user
ENGINE=$(other_user_copy TovriHarbor_Sync) || fail "could not copy the engine for another user"
LINE="owners not carried: the run is not allowed to set them"

TREE=$WORK/tree
mkdir -p "$TREE/d"
echo root >"$TREE/rootf"
echo user >"$TREE/userf"
chown 1234:1234 "$TREE/userf"
echo mine >"$TREE/d/mine"
chown nobody:"$(id -gn nobody)" "$TREE/d/mine"
ln -s rootf "$TREE/ln"
chmod -R a+rX "$TREE"
mkdir -m 0700 "$WORK/home" "$WORK/listing" "$WORK/manifest" "$WORK/cache"
chown nobody "$WORK/home" "$WORK/listing" "$WORK/manifest" "$WORK/cache"

# run NAME ARGS...: one run as nobody, its output in $WORK/NAME.out and its
# exit code in $rc.
run() {
  local name=$1
  shift
  rc=0
  (cd "$WORK" && as_other_user env HOME="$WORK/home" TOVRI_HOME="$WORK/home" \
    timeout 600 "$ENGINE" --disable_ipc --disable_temporal_assert_log -m "$TREE/" "$@") >"$WORK/$name.out" 2>&1 ||
    rc=$?
}
synced() { sed -n 's/.*Sync complete: [0-9]* processed, \([0-9]*\) synced.*/\1/p' "$WORK/$1.out"; }
said() { grep -c "$LINE" "$WORK/$1.out" || true; }
per_item() { grep -c '^\(Warning: \)\?KSyncReport:[0-9]* \|set ownership\|Could not set the owner' "$WORK/$1.out" || true; }

# check WHAT SLAVE ARGS...
check() {
  local what=$1 slave=$2
  shift 2
  run "$what-first" -s "$slave/" "$@"
  expect_eq "$rc" 11 "$what: the first run ends with warnings"
  expect_eq "$(said "$what-first")" 1 "$what: the first run says once that owners were not carried"
  expect --show "$WORK/$what-first.out" "$what: with the count of items (the files and the link of others, the folder)" \
    grep -q "$LINE (4 items)" "$WORK/$what-first.out"
  expect_eq "$(sed -n 's/^KSyncReport:[0-9]* Synced: [a-z]* \(regular file\|directory\|shortcut\) //p' \
    "$WORK/$what-first.out" | sed 's/ (.*//' | sort | paste -sd,)" "d,d/mine,ln,rootf,userf" \
    "$what: every item written counts as synced"
  expect --show "$WORK/$what-first.out" "$what: no item is skipped, no owner named per item" \
    ! grep -q 'Skipped:\|not synced because\|set ownership\|Could not set the owner' "$WORK/$what-first.out"
  expect "$what: the data arrived" diff -r "$TREE" "$slave"
  expect_eq "$(stat -c %U "$slave/rootf" "$slave/userf" "$slave/ln" | sort -u)" nobody "$what: the items are nobody's"

  run "$what-rerun" -s "$slave/" "$@"
  expect_eq "$rc" 0 "$what: an unchanged rerun ends 0"
  expect_eq "$(synced "$what-rerun")" 0 "$what: an unchanged rerun syncs nothing"
  expect_eq "$(per_item "$what-rerun")" 0 "$what: an unchanged rerun reports nothing per item"
  expect_eq "$(said "$what-rerun")" 0 "$what: an unchanged rerun says nothing of owners"
}

check listing "$WORK/listing"
run compare -s "$WORK/listing/" --diff_only
expect_eq "$rc" 0 "compare-only as nobody: no difference it could mend"
check manifest "$WORK/manifest" --manifest_mode input_output --cache_path "$WORK/cache"

# As root, with the manifest that nobody's runs wrote: the owners are given.
chown -R root "$WORK/cache"
timeout 600 "$BIN/TovriHarbor_Sync" --disable_ipc --disable_temporal_assert_log -m "$TREE/" -s "$WORK/manifest/" \
  --manifest_mode input_output --cache_path "$WORK/cache" >"$WORK/root.out" 2>&1 ||
  fail "the run as root: $(tail -20 "$WORK/root.out")"
# (A link's owner alone is no change of the link: it keeps the one it was
# made with; see the README.)
expect_eq "$(cd "$WORK/manifest" && stat -c '%n %u:%g' rootf userf d | paste -sd,)" \
  "rootf 0:0,userf 1234:1234,d 0:0" "a later run as root gives the items their owners"
echo done
