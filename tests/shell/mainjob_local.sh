# scripts/job-local, the main job's local backup, on trees of the test's
# own: a MASTER that is no existing folder, or that holds the backups, is
# refused with exit code 2 and its path, and nothing is made; a relative
# MASTER is taken from the caller's folder; two trees (of one name) get
# backup folders of their own, and going back to the first reports no
# difference and copies nothing; the rerun is incremental (nothing synced,
# no backup folder listed: strace); deletions in the source are followed.
# The tree's line counts its files and their bytes (not the folders' sizes);
# a backup whose contents are equal but one of whose modes differs is not
# called equal.
. "$(dirname "$0")/lib.sh"

export JOB_BIN=$BIN JOB_DIR=$WORK/jobs
unset TOVRI_HOME MASTER
mkdir -p "$WORK/call/tree/sub" "$WORK/other/tree"
echo a >"$WORK/call/tree/sub/a"
echo b >"$WORK/call/tree/b"
echo other >"$WORK/other/tree/o"
echo f >"$WORK/call/afile"
ln -s nowhere "$WORK/call/dangling"
cd "$WORK/call"

# job MASTER: scripts/job-local run from the current folder; output in
# $WORK/out, exit code in $rc
job() {
  set +e
  MASTER=$1 "$SRC/scripts/job-local" >"$WORK/out" 2>&1
  rc=$?
  set -e
}
# The backup folder of TREE: the one folder under $JOB_DIR whose "master"
# names it.
folder_of() {
  local d found=
  for d in "$JOB_DIR"/*/; do
    [ "$(cat "$d/master" 2>/dev/null)" != "$1" ] || found="$found${d%/}"
  done
  echo "$found"
}
has() { grep -qxF -- "$1" "$WORK/out" || fail "$2: output lacks [$1]: $(cat "$WORK/out")"; }

# ---- refusals: MASTER as given | the message's path and reason
real=$(realpath "$WORK")
while IFS='|' read -r master message; do
  job "$master"
  expect_eq "$rc" 2 "exit code for MASTER=$master: $(cat "$WORK/out")"
  expect_eq "$(cat "$WORK/out")" "job-local: MASTER $message" "message for MASTER=$master"
  expect_eq "$(ls -A "$JOB_DIR" 2>/dev/null)" "" "folders made for MASTER=$master"
done <<EOF
missing|$WORK/call/missing does not exist
$WORK/call/missing/deeper|$WORK/call/missing/deeper does not exist
dangling|$WORK/call/dangling does not exist
afile|$WORK/call/afile is not a folder
..|$real holds $real/jobs, where its backup would go: name a tree beside it
EOF
[ ! -e missing ] && [ -L dangling ] && [ ! -e "$(readlink -f dangling)" ] || fail "a refused MASTER was made"

# ---- a relative MASTER from the caller's folder: both runs, the rerun
# incremental, the backup equal
job tree
expect_eq "$rc" 0 "relative MASTER: $(cat "$WORK/out")"
A=$(folder_of "$WORK/call/tree")
[ -d "$A/backup" ] || fail "no backup folder names $WORK/call/tree: $(ls -A "$JOB_DIR")"
has "Backing up $WORK/call/tree to $A/backup" "relative MASTER"
has "second run: Sync complete: 4 processed, 0 synced, 0 deleted (exit code 0)" "unchanged rerun"
has "The backup equals the source (contents, links, modes, owners, times)." "relative MASTER"
diff -r --no-dereference tree "$A/backup" || fail "backup of tree differs"
has "The tree: 2 files, 4 bytes" "the tree's files and their bytes"

# ---- a mode changed in the backup behind the engine's back (the manifest
# hides it from both runs): the backup is not called equal
chmod 600 "$A/backup/b"
job tree
expect_eq "$rc" 1 "a mode changed in the backup: $(cat "$WORK/out")"
has "The backup differs from the source (see $A/diff.log)." "a mode changed in the backup"
chmod --reference=tree/b "$A/backup/b"

# ---- a second tree of the same name: a folder of its own; back to the
# first: nothing copied, no difference
job "$WORK/other/tree"
expect_eq "$rc" 0 "second tree: $(cat "$WORK/out")"
B=$(folder_of "$WORK/other/tree")
[ -d "$B/backup" ] && [ "$B" != "$A" ] || fail "the second tree has no backup folder of its own: $(ls -A "$JOB_DIR")"
diff -r --no-dereference "$WORK/other/tree" "$B/backup" || fail "backup of the second tree differs"
job tree
expect_eq "$rc" 0 "back to the first tree: $(cat "$WORK/out")"
has "first run: Sync complete: 4 processed, 0 synced, 0 deleted (exit code 0)" "back to the first tree"
has "The backup equals the source (contents, links, modes, owners, times)." "back to the first tree"
expect_eq "$(ls -A "$JOB_DIR" | wc -l)" 2 "folders for two trees"

# ---- deletions and changes in the source are followed
rm tree/b
echo changed >tree/sub/a
job tree
expect_eq "$rc" 0 "changed tree: $(cat "$WORK/out")"
has "The backup equals the source (contents, links, modes, owners, times)." "changed tree"
[ ! -e "$A/backup/b" ] || fail "a file deleted in the source stays in the backup"
cmp tree/sub/a "$A/backup/sub/a" || fail "a changed file was not copied"

# ---- with the manifest, neither run lists a folder of the backup: the
# engine traced through a stand-in of the programs' folder
if strace -f -o /dev/null true 2>/dev/null; then
  mkdir -p "$WORK/bin"
  printf '#!/bin/sh\nexec strace -f -y -e trace=getdents64 -o "%s/trace.$$" "%s/TovriHarbor_Sync" "$@"\n' \
    "$WORK" "$BIN" >"$WORK/bin/TovriHarbor_Sync"
  chmod +x "$WORK/bin/TovriHarbor_Sync"
  JOB_BIN=$WORK/bin job tree
  expect_eq "$rc" 0 "traced runs: $(cat "$WORK/out")"
  expect_eq "$(ls "$WORK"/trace.* | wc -l)" 2 "traced engine runs"
  cat "$WORK"/trace.* | grep -o '<[^>]*>' | tr -d '<>' | sort -u >"$WORK/listed"
  grep -qxF "$WORK/call/tree" "$WORK/listed" || fail "no source listing seen: $(head "$WORK"/trace.*)"
  ! grep -F "$A/backup" "$WORK/listed" >"$WORK/backup-listed" ||
    fail "the backup was listed: $(cat "$WORK/backup-listed")"
else
  echo "strace cannot trace here: listing check skipped"
fi
echo "job-local: ok"
