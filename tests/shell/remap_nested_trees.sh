#!/bin/bash
# Further trees (--multi_master, --multi_remotemaster) joined one inside
# another: a tree at a path where another tree holds an item of its own (a
# folder or file at the path, a file or link on the way, or a tree that is
# no folder at all) would hide that item from every run, and --allow_delete
# would then delete it from the backup; such a run is refused with 26
# before anything is written, the line naming both trees, with and without
# the manifest, in either order of the trees, and to a WebDAV slave (the
# storage test server). A tree at an empty path is refused the same way. A
# tree joined below a folder of another tree, where nothing of that tree
# stands, is backed up beside it.
. "$(dirname "$0")/lib.sh"

SYNC=$BIN/TovriHarbor_Sync
T=$WORK/trees
mkdir -p "$T/m" "$T/ex1/inner" "$T/ex2/q"
echo top >"$T/m/t"
echo own >"$T/ex1/inner/only-in-ex1"
echo e1 >"$T/ex1/e1"
echo e2 >"$T/ex2/q/e2"
NESTED="the tree joined at newdir holds inner of its own, which the tree joined at newdir/inner would hide"

# engine NAME ARGS...: one run; its output in $out, its exit code in $rc
runs=0
engine() {
  out=$WORK/run.$((++runs)).out
  shift
  rc=0
  "$SYNC" --disable_ipc "$@" >"$out" 2>&1 || rc=$?
}
# state DIR...: every item below DIR with its kind, size, time and data
state() {
  find "$@" -printf '%p %y %s %T@\n' | sort
  find "$@" -type f -exec sha1sum {} + | sort
}
# refused NAME REASON ARGS...: a run of ARGS ends with 26, says REASON and
# deletes nothing
refused() {
  local name=$1 reason=$2
  shift 2
  engine "$name" "$@"
  expect_eq "$rc" 26 "$name: the exit code"
  expect --show "$out" "$name: the line names both trees" \
    grep -qxF "Configuration error: multi_remotemaster: $reason" "$out"
  expect --show "$out" "$name: nothing is deleted" ! grep -q "Deleted: " "$out"
}

# ---- a backup of ex1 at newdir; then ex2 joined at newdir/inner, where ex1
# holds its folder inner, with --allow_delete: refused, the backup and the
# manifest as they were
for mode in listing manifest; do
  opts=()
  [ "$mode" = manifest ] && opts=(--manifest_mode input_output)
  export TOVRI_HOME=$WORK/home.$mode
  B=$WORK/backup.$mode
  engine "$mode first" --initdir --master "$T/m" --slave "$B" --multi_master "$T/ex1" --multi_remotemaster newdir \
    "${opts[@]}"
  expect --show "$out" "$mode: the backup of ex1 at newdir ends with 0" test "$rc" -eq 0
  expect "$mode: the backup holds newdir/inner/only-in-ex1" cmp "$T/ex1/inner/only-in-ex1" "$B/newdir/inner/only-in-ex1"
  [ "$mode" = listing ] || expect "manifest: the first run wrote the manifest" test -d "$TOVRI_HOME/cache/manifest"
  before=$(state "$B" "$TOVRI_HOME/cache")
  refused "$mode: ex2 joined at newdir/inner" "$NESTED" --master "$T/m" --slave "$B" \
    --multi_master "$T/ex1" "$T/ex2" --multi_remotemaster newdir newdir/inner --allow_delete "${opts[@]}"
  refused "$mode: ex2 joined at newdir/inner, named first" "$NESTED" --master "$T/m" --slave "$B" \
    --multi_master "$T/ex2" "$T/ex1" --multi_remotemaster newdir/inner newdir --allow_delete "${opts[@]}"
  expect_eq "$(state "$B" "$TOVRI_HOME/cache")" "$before" "$mode: the backup and the cache are as they were"
  expect "$mode: the backup keeps newdir/inner/only-in-ex1" cmp "$T/ex1/inner/only-in-ex1" "$B/newdir/inner/only-in-ex1"
  refused "$mode: a tree at an empty path" \
    "tree 2 of multi_master is joined at an empty path, where the master tree stands" --master "$T/m" --slave "$B" \
    --multi_master "$T/ex1" "$T/ex2" --multi_remotemaster newdir "" --allow_delete "${opts[@]}"
  expect_eq "$(state "$B" "$TOVRI_HOME/cache")" "$before" "$mode: an empty path: the backup and the cache are as they were"
done
export TOVRI_HOME=$WORK/.tovri_home

# ---- further cases, each into a fresh backup that must not be made
mkdir -p "$T/file-inner/inner" "$T/link-on-way/real/x"
echo own >"$T/file-inner/inner/x" # a tree with a file inner/x
echo own >"$T/onefile"            # a tree that is one file
ln -s real "$T/link-on-way/inner" # a tree whose inner is a link to a folder
ln -s ex1 "$T/ex1-link"           # ex1 given through a link to its folder
# what | master (- none) | the trees | their paths | the reason
n=0
while IFS='|' read -r what master trees remotes reason; do
  B=$WORK/fresh.$((++n))
  m=()
  [ "$master" = - ] || m=(--master "$T/$master")
  given=()
  for tree in $trees; do given+=("$T/$tree"); done
  paths=()
  eval "paths=($remotes)"
  refused "$what" "$reason" "${m[@]}" --slave "$B" --initdir --multi_master "${given[@]}" \
    --multi_remotemaster "${paths[@]}"
  expect "$what: nothing is written" test ! -e "$B"
done <<'TABLE'
a tree at a file of another's|m|file-inner ex2|a a/inner/x|the tree joined at a holds inner/x of its own, which the tree joined at a/inner/x would hide
a tree below a file of another's|m|file-inner ex2|a a/inner/x/y|the tree joined at a holds inner/x of its own, which the tree joined at a/inner/x/y would hide
a tree below a link of another's|m|link-on-way ex2|a a/inner/z|the tree joined at a holds inner of its own, which the tree joined at a/inner/z would hide
a tree in a tree given through a link|m|ex1-link ex2|newdir newdir/inner|the tree joined at newdir holds inner of its own, which the tree joined at newdir/inner would hide
a tree in a tree that is one file|m|onefile ex2|a a/b|the tree joined at a is no folder, so the tree joined at a/b below it would be lost
a tree in a master that is one file|onefile|ex2|b|the master tree is no folder, so the tree joined at b below it would be lost
an empty path, no master|-|ex1|''|tree 1 of multi_master is joined at an empty path, where the master tree stands
TABLE

# ---- joined below a folder of another tree where that tree holds nothing:
# both trees are backed up, each at its place
B=$WORK/beside
engine beside --initdir --master "$T/m" --slave "$B" --multi_master "$T/ex1" "$T/ex2" \
  --multi_remotemaster newdir newdir/inner/ex2
expect --show "$out" "a tree below another's folder: the run ends with 0" test "$rc" -eq 0
expect_eq "$(cd "$B" && find . -mindepth 1 | sort | tr '\n' ' ')" \
  "./newdir ./newdir/e1 ./newdir/inner ./newdir/inner/ex2 ./newdir/inner/ex2/q ./newdir/inner/ex2/q/e2 ./newdir/inner/only-in-ex1 ./t " \
  "a tree below another's folder: the backup holds both trees"

# ---- a WebDAV slave: the refused run sends nothing
start_storage_server
engine "store first" --initdir --master "$T/m" --slave "${STORE_URL}b/" --multi_master "$T/ex1" --multi_remotemaster newdir
expect --show "$out" "store: the backup of ex1 at newdir ends with 0" test "$rc" -eq 0
mark=$(wc -l <"$STORE/log")
refused "store: ex2 joined at newdir/inner" "$NESTED" --master "$T/m" --slave "${STORE_URL}b/" \
  --multi_master "$T/ex1" "$T/ex2" --multi_remotemaster newdir newdir/inner --allow_delete
expect_eq "$(wc -l <"$STORE/log")" "$mark" "store: the refused run sends no request"
expect "store: the backup keeps newdir/inner/only-in-ex1" cmp "$T/ex1/inner/only-in-ex1" "$STORE/root/b/newdir/inner/only-in-ex1"
echo ok
