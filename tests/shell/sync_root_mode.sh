#!/bin/bash
# The mode of the backed-up folder itself is compared and carried on every
# run, as any folder's. A local backup (listing the backup, and with a
# manifest) follows a chmod of the source folder; a compare-only run counts
# it as a metadata difference (66) until the rerun carries it, then finds
# nothing (0); the folder's time and owner still follow. On Apache the root
# collection holds the mode, and a restore gives it back, into a new folder
# and into one that was wider. A backup whose root collection lacks its mode
# (as earlier runs stored it) is compared as such and gets the mode on the
# next run with its manifest; restored before that, the folder keeps the
# mode it was made with and the run's line names it. A joined tree's root
# that no master holds has no mode to give: the folder keeps its own. No
# line names an empty item, and none speaks of a link's mode.
. "$(dirname "$0")/lib.sh"
command -v curl >/dev/null || skip "no curl"
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"
umask 022

# engine NAME ARGS...: one run; its output in $WORK/out.NAME, its exit code in $rc
engine() {
  local name=$1
  shift
  set +e
  timeout 300 "$SYNC" --disable_ipc "$@" >"$WORK/out.$name" 2>&1 </dev/null
  rc=$?
  set -e
}
# every item below DIR with its mode, in one line
modes() { (cd "$1" && find . -printf '%p %m\n' | sort | tr '\n' ' '); }
# a tree of a folder, a file and two links below a root of mode $2
tree() {
  mkdir -p "$1/sub"
  echo data >"$1/f"
  echo inner >"$1/sub/g"
  ln -s f "$1/lnk"
  ln -s nowhere "$1/dangle"
  chmod 0640 "$1/f"
  chmod 0750 "$1/sub"
  chmod "$2" "$1"
  touch -d 2020-01-01 "$1/f" "$1/sub/g" "$1/sub"
  touch -h -d 2020-01-01 "$1/lnk" "$1/dangle"
  touch -d 2020-01-01 "$1"
}
root=$([ "$(id -u)" = 0 ] && echo yes || echo no)

# ---- local backups: listing the backup, and trusting a manifest
tree m 0750
for way in listing manifest; do
  opts=()
  [ "$way" = listing ] || opts=(--manifest_mode input_output --cache_path "$WORK/cache")
  engine "$way.first" -m m -s "s-$way" "${opts[@]}"
  expect --show "$WORK/out.$way.first" "$way: the first run succeeds" test "$rc" -eq 0
  expect_eq "$(modes "s-$way")" "$(modes m)" "$way: the first run gives every item the master's mode"
done
chmod 0700 m
for way in listing manifest; do
  opts=()
  [ "$way" = listing ] || opts=(--manifest_mode input_output --cache_path "$WORK/cache")
  engine "$way.compare" --diff_only -m m -s "s-$way"
  expect_eq "$rc" 66 "$way: compare-only counts the folder's mode"
  engine "$way.rerun" -m m -s "s-$way" "${opts[@]}"
  expect --show "$WORK/out.$way.rerun" "$way: the rerun succeeds" test "$rc" -eq 0
  expect --show "$WORK/out.$way.rerun" "$way: the rerun names the folder whose mode it carried" \
    grep -qF "Synced metadata of directory s-$way (" "$WORK/out.$way.rerun"
  expect_eq "$(stat -c %a "s-$way")" 700 "$way: the rerun carries the folder's mode"
  expect_eq "$(modes "s-$way")" "$(modes m)" "$way: every item keeps the master's mode"
  engine "$way.compare-after" --diff_only -m m -s "s-$way"
  expect_eq "$rc" 0 "$way: compare-only finds nothing after the rerun"
done
# the folder's time and, as root, its owner and group still follow
touch -d 2021-02-03 m
[ "$root" = no ] || chown 65534:65534 m
for way in listing manifest; do
  opts=()
  [ "$way" = listing ] || opts=(--manifest_mode input_output --cache_path "$WORK/cache")
  engine "$way.time" -m m -s "s-$way" "${opts[@]}"
  expect_eq "$rc" 0 "$way: the run after a change of time and owner"
  expect_eq "$(stat -c '%a %Y %u %g' "s-$way")" "$(stat -c '%a %Y %u %g' m)" \
    "$way: the folder's mode, time, owner and group"
done

# ---- a joined tree whose root no master holds: it and the folder above an
# entry are made up, with no mode of their own to give
mkdir -p j/ab j/c joined
echo x >j/ab/f
echo y >j/c/g
chmod 0751 joined
for run in first second; do
  engine "joined.$run" -s "$WORK/joined" --multi_master "$WORK/j/ab" "$WORK/j/c" --multi_remotemaster a/b c
  expect --show "$WORK/out.joined.$run" "joined, $run run: succeeds" test "$rc" -eq 0
  expect_eq "$(stat -c %a joined joined/a joined/a/b | tr '\n' ' ')" "751 755 755 " \
    "joined, $run run: the folder keeps its mode, a made-up one is made as any new folder"
  expect --show "$WORK/out.joined.$run" "joined, $run run: a backup says nothing of a restore" \
    ! grep -q 'Restored ' "$WORK/out.joined.$run"
done

# ---- Apache: backup and restore of a private folder
start_dav_apache
ATTRS=http://tovriharbor.example/dav/attributes/
# the mode the collection at URL holds ("FilePerms"), or "none"
held_mode() {
  curl -sS -X PROPFIND -H 'Depth: 0' "$1" | sed -n 's/.*FilePerms>\([0-7]*\)<.*/\1/p' | grep . || echo none
}
tree t 0700
engine dav.backup -m "$WORK/t/" -s "${DAV_URL}b/"
expect --show "$WORK/out.dav.backup" "the backup to Apache succeeds" test "$rc" -eq 0
expect_eq "$(held_mode "${DAV_URL}b/")" 0700 "the root collection holds the folder's mode"
engine dav.restore -m "${DAV_URL}b/" -s "$WORK/r/"
expect --show "$WORK/out.dav.restore" "the restore succeeds" test "$rc" -eq 0
expect_eq "$(modes r)" "$(modes t)" "the restore gives every item the master's mode, the folder's included"
mkdir wide
chmod 0755 wide
engine dav.restore-wide -m "${DAV_URL}b/" -s "$WORK/wide/"
expect_eq "$rc" 0 "the restore into a wider folder succeeds"
expect_eq "$(stat -c %a wide)" 700 "the restore makes the wider folder private again"

# A backup whose root collection lacks its mode, its manifest recording one.
MANIFEST=(--manifest_mode input_output --cache_path "$WORK/dav-cache")
engine dav.old -m "$WORK/t/" -s "${DAV_URL}old/" "${MANIFEST[@]}"
expect_eq "$rc" 0 "the backup with a manifest succeeds"
status=$(curl -sS -o /dev/null -w '%{http_code}' -X PROPPATCH -H 'Content-Type: text/xml' --data \
  "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\" xmlns:a=\"$ATTRS\"><D:remove><D:prop><a:FilePerms/></D:prop></D:remove></D:propertyupdate>" \
  "${DAV_URL}old/")
expect_eq "$status $(held_mode "${DAV_URL}old/")" "207 none" "the root collection's mode removed"
engine dav.old-restore -m "${DAV_URL}old/" -s "$WORK/r-old/"
expect_eq "$rc" 0 "the restore of a root without a stored mode succeeds"
expect_eq "$(stat -c %a r-old)" 755 "the folder keeps the mode it was made with"
expect --show "$WORK/out.dav.old-restore" "the line names the folder restored without its mode" \
  grep -qF "Restored directory $WORK/r-old/ without its mode," "$WORK/out.dav.old-restore"
engine dav.old-compare --diff_only -m "$WORK/t/" -s "${DAV_URL}old/"
expect_eq "$rc" 66 "compare-only counts the mode the root collection lacks"
engine dav.old-rerun -m "$WORK/t/" -s "${DAV_URL}old/" "${MANIFEST[@]}"
expect_eq "$rc" 0 "the rerun with the manifest succeeds"
expect_eq "$(held_mode "${DAV_URL}old/")" 0700 "the rerun stores the root's mode"
engine dav.old-compare-after --diff_only -m "$WORK/t/" -s "${DAV_URL}old/"
expect_eq "$rc" 0 "compare-only finds nothing after the rerun"
mark=$(wc -l <"$DAV_LOG")
engine dav.old-unchanged -m "$WORK/t/" -s "${DAV_URL}old/" "${MANIFEST[@]}"
tail -n +"$((mark + 1))" "$DAV_LOG" | awk '$1 == "PUT" || $1 == "MKCOL" || $1 == "PROPPATCH"' >"$WORK/writes"
expect --show "$WORK/writes" "an unchanged run after it writes nothing" test ! -s "$WORK/writes"
engine dav.old-restore-after -m "${DAV_URL}old/" -s "$WORK/r-after/"
expect_eq "$(modes r-after)" "$(modes t)" "then the restore gives the folder its mode"

# ---- the lines of every run
for out in "$WORK"/out.*; do
  name=${out#"$WORK/out."}
  expect --show "$out" "$name: no line names an empty item" ! grep -qE '(directory|file|shortcut|link)  ' "$out"
  expect --show "$out" "$name: no line speaks of a link's mode" ! grep -qE '\b(lnk|dangle)\b.*\bmode\b' "$out"
done
diffs=$(cat "$TOVRI_HOME"/Logs/diff-*.log)
expect_eq "$(grep -c 's-listing: Attributes differ (mode)' <<<"$diffs")" 1 "the diff log names the folder"
expect "the diff log names no empty item" ! grep -qE '[0-9] : ' <<<"$diffs"
