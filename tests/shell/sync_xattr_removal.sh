#!/bin/bash
# With --enable_xattr a backup's user attributes are made those of the
# tree, removals included: an attribute removed from a file or a folder of
# the tree (one of several, and the last one an item had) goes, and one
# added beside those backed up arrives, to a local
# backup (listed, or known from the manifest) and from a stock Apache, a
# compare-only run sees the removal (exit 66, a metadata difference) before
# the run that carries it and nothing after it, the run after that is
# unchanged, and a restore brings no removed attribute back (getfattr).
# A run without the option leaves the backup's attributes alone.
. "$(dirname "$0")/lib.sh"
command -v curl >/dev/null || skip "no curl"
need_user_xattrs
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN

# run NAME ARGS...: one run, its output in $WORK/NAME.out and its exit code
# in $rc.
run() {
  local name=$1
  shift
  rc=0
  timeout 600 "$SYNC" --disable_ipc --enable_xattr "$@" >"$WORK/$name.out" 2>&1 || rc=$?
}
# sync NAME ARGS...: a run that must end 0.
sync() {
  run "$@"
  [ "$rc" -eq 0 ] || fail "run $1 ended $rc: $(tail -20 "$WORK/$1.out")"
}
# The items a compare-only run found to differ in their attributes.
differing() {
  sed -n 's/.*Not synced: syncing metadata of \(.*\) (syncing in diff-only mode.*/\1/p' "$WORK/$1.out" | sort | paste -sd,
}
synced() { sed -n 's/.*Sync complete: [0-9]* processed, \([0-9]*\) synced.*/\1/p' "$WORK/$1.out"; }
# The tree, fresh, with every attribute it starts with.
make_tree() {
  rm -rf "$TREE"
  mkdir -p "$TREE/d"
  echo a >"$TREE/f"
  echo b >"$TREE/g"
  echo c >"$TREE/h"
  setfattr -n user.keep -v 1 "$TREE/f"
  setfattr -n user.gone -v 1 "$TREE/f"
  setfattr -n user.only -v 1 "$TREE/g"
  setfattr -n user.first -v 1 "$TREE/h"
  setfattr -n user.dgone -v 1 "$TREE/d"
  setfattr -n user.dkeep -v 1 "$TREE/d"
}
# What the user removes and changes after the backup.
change_tree() {
  setfattr -x user.gone "$TREE/f"
  setfattr -n user.keep -v 2 "$TREE/f"
  setfattr -x user.only "$TREE/g"
  setfattr -x user.dgone "$TREE/d"
  setfattr -n user.added -v 1 "$TREE/h"
}
TREE=$WORK/tree

# check WHAT SLAVE ARGS...: a backup, the change, compare-only before and
# after the run that carries it, the run after it, and a restore.
check() {
  local what=$1 slave=$2
  shift 2
  make_tree
  sync "$what-backup" -m "$TREE/" -s "$slave" --initdir "$@"
  change_tree
  run "$what-compare" -m "$TREE/" -s "$slave" --diff_only "$@"
  expect_eq "$rc" 66 "$what: compare-only sees the removed attributes (a metadata difference)"
  expect_eq "$(differing "$what-compare")" "directory d,regular file f,regular file g,regular file h" \
    "$what: compare-only names each item whose attributes differ"
  sync "$what-carry" -m "$TREE/" -s "$slave" "$@"
  expect_eq "$(synced "$what-carry")" 4 "$what: the run carries the four changed items"
  run "$what-compared" -m "$TREE/" -s "$slave" --diff_only "$@"
  expect_eq "$rc" 0 "$what: compare-only after it finds nothing"
  sync "$what-rerun" -m "$TREE/" -s "$slave" "$@"
  expect_eq "$(synced "$what-rerun")" 0 "$what: the run after it is unchanged"
  mkdir "$WORK/$what-restored"
  sync "$what-restore" -m "$slave" -s "$WORK/$what-restored/"
  expect_eq "$(user_xattrs "$WORK/$what-restored")" "$(user_xattrs "$TREE")" \
    "$what: a restore has the tree's attributes, no removed one"
}

check local "$WORK/local/"
expect_eq "$(user_xattrs "$WORK/local")" "$(user_xattrs "$TREE")" "local: the backup has the tree's attributes"
check manifest "$WORK/manifest/" --manifest_mode input_output --cache_path "$WORK/cache"
expect_eq "$(user_xattrs "$WORK/manifest")" "$(user_xattrs "$TREE")" "manifest: the backup has the tree's attributes"

start_dav_apache
check apache "${DAV_URL}dst/"
stored() {  # PATH: the extended-attribute properties the server holds, one name a line
  curl -sS -X PROPFIND -H 'Depth: 0' "${DAV_URL}$1" |
    python3 -c 'import sys, xml.etree.ElementTree as E
ns = "{http://tovriharbor.example/dav/metadata/xattr/}"
print("\n".join(sorted(e.tag[len(ns):] for e in E.parse(sys.stdin).iter() if e.tag.startswith(ns))))'
}
expect_eq "$(stored dst/f)" keep "apache: the file's removed attribute is gone from the server"
expect_eq "$(stored dst/g)" "" "apache: an item's last attribute is gone from the server"
expect_eq "$(stored dst/d/)" dkeep "apache: the folder's removed attribute is gone from the server"
# A run without --enable_xattr reads no attribute of the tree, and so
# removes none from the backup, also where it writes the item.
chmod 0600 "$TREE/f"
timeout 600 "$SYNC" --disable_ipc -m "$TREE/" -s "${DAV_URL}dst/" >"$WORK/plain.out" 2>&1 ||
  fail "run plain: $(tail -20 "$WORK/plain.out")"
expect_eq "$(synced plain)" 1 "apache, without --enable_xattr: the changed mode is carried"
expect_eq "$(stored dst/f)" keep "apache, without --enable_xattr: the backup keeps its attributes"
echo done
