#!/bin/bash
# The README's commands of "One file, and several trees in one backup",
# taken from the README as written and run from the top of a tree whose
# build/bin is this build's: the backup of one file ends with 0, the backup's
# file equals it, the rerun syncs nothing, and a slave that is a folder is
# refused with 12 and the line the README quotes; the backup of a tree with
# two more trees (--multi_master, --multi_remotemaster) ends with 0, holds
# the tree's items and each further tree at its place, the rerun syncs
# nothing, and --multi_master alone is refused with 26 and the line the
# README quotes, as is a further tree at a path where the tree or another
# further tree holds an item of its own, or at an empty path, before
# anything is written.
. "$(dirname "$0")/lib.sh"

TITLE="One file, and several trees in one backup"
readme_section "$TITLE"
[ -s "$WORK/block.1" ] && [ -s "$WORK/block.2" ] && [ ! -e "$WORK/block.3" ] ||
  fail "the README's section \"$TITLE\" does not hold two commands: $(cat "$WORK/section")"
expect "the first command backs up one file" grep -q -- '--master "$FILE"' "$WORK/block.1"
expect "the second command names --multi_master and --multi_remotemaster" \
  grep -q -- '--multi_master .*--multi_remotemaster ' "$WORK/block.2"

readme_top
# run_block N NAME: the block's command, as written, from the top of the
# tree; its output in $WORK/NAME.out, its exit code in $status
run_block() {
  status=0
  (cd "$TOP" && eval "$(cat "$WORK/block.$1")") >"$WORK/$2.out" 2>&1 || status=$?
}
# refused NAME CODE LINE ARGS...: an engine run with ARGS ends with CODE and
# says LINE
refused() {
  local name=$1 code=$2 line=$3 status=0 out=$WORK/refused.$((++refusals)).out
  shift 3
  (cd "$TOP" && TOVRI_HOME=$WORK/refused build/bin/TovriHarbor_Sync --disable_ipc "$@") >"$out" 2>&1 || status=$?
  expect_eq "$status" "$code" "$name: the exit code"
  expect --show "$out" "$name: the line [$line]" grep -qF -- "$line" "$out"
}
refusals=0

# ---- one file
mkdir -p "$WORK/tree"
FILE=$WORK/tree/notes.txt
head -c 70000 /dev/urandom >"$FILE"
touch -d @1500000000 "$FILE"
BACKUP=$WORK/one-file-backup
export FILE BACKUP
run_block 1 one-file
expect --show "$WORK/one-file.out" "one file: the README's command ends with 0" test "$status" -eq 0
expect "one file: the backup's file equals it" cmp "$FILE" "$BACKUP/notes.txt"
expect_eq "$(stat -c %Y "$BACKUP/notes.txt")" 1500000000 "one file: the backup's file has its time"
run_block 1 one-file-rerun
expect --show "$WORK/one-file-rerun.out" "one file: the rerun ends with 0 and says 0 synced" \
  grep -q 'Sync complete: 1 processed, 0 synced, 0 deleted' "$WORK/one-file-rerun.out"
expect_eq "$status" 0 "one file: the rerun's exit code"
expect "the README quotes the refusal of a folder" \
  grep -qF '"Source FILE is a file but destination BACKUP/ is a directory"' <(tr '\n' ' ' <"$WORK/section")
refused "a folder as the slave" 12 "Source $FILE is a file but destination $BACKUP/ is a directory" \
  --master "$FILE" --slave "$BACKUP/"
refused "a folder as the slave, no final /" 12 "Source $FILE is a file but destination $BACKUP is a directory" \
  --master "$FILE" --slave "$BACKUP"

# ---- several trees
TREE=$WORK/home
PHOTOS=$WORK/srv/photos
MUSIC=$WORK/srv/music
mkdir -p "$TREE/docs" "$PHOTOS/2020" "$MUSIC"
echo letter >"$TREE/docs/letter"
echo top >"$TREE/top"
head -c 200000 /dev/urandom >"$PHOTOS/2020/beach.jpg"
echo tune >"$MUSIC/tune.ogg"
BACKUP=$WORK/several-backup
export TREE PHOTOS MUSIC BACKUP
run_block 2 several
expect --show "$WORK/several.out" "several trees: the README's command ends with 0" test "$status" -eq 0
expect "several trees: the tree's items in the backup" diff -r "$TREE/docs" "$BACKUP/docs"
expect "several trees: the tree's top file in the backup" cmp "$TREE/top" "$BACKUP/top"
expect "several trees: \$PHOTOS at photos/" diff -r "$PHOTOS" "$BACKUP/photos"
expect "several trees: \$MUSIC at music/" diff -r "$MUSIC" "$BACKUP/music"
expect_eq "$(cd "$BACKUP" && find . -mindepth 1 | sort | tr '\n' ' ')" \
  "./docs ./docs/letter ./music ./music/tune.ogg ./photos ./photos/2020 ./photos/2020/beach.jpg ./top " \
  "several trees: the backup holds just these"
run_block 2 several-rerun
expect_eq "$status" 0 "several trees: the rerun's exit code"
expect --show "$WORK/several-rerun.out" "several trees: the rerun says 0 synced" \
  grep -q 'Sync complete: [0-9]* processed, 0 synced, 0 deleted' "$WORK/several-rerun.out"
line="Configuration error: multi_master: must be coordinated with multi_rawmaster and multi_remotemaster"
expect "the README quotes the refusal of --multi_master alone" grep -qF "\"$line\"" <(tr '\n' ' ' <"$WORK/section")
refused "--multi_master alone" 26 "$line" --master "$TREE" --slave "$WORK/alone" --multi_master "$PHOTOS"
refused "--multi_remotemaster of another length" 26 "$line" --master "$TREE" --slave "$WORK/other-length" \
  --multi_master "$PHOTOS" "$MUSIC" --multi_remotemaster photos
expect "a refused run writes no backup" test ! -e "$WORK/alone" -a ! -e "$WORK/other-length"

# A further tree where the tree of --master holds an item of its own would
# hide that item: refused with 26 before anything is written, the item
# named. A folder of the tree on the way to it is no such item.
expect "the README quotes the refusal of a path the tree holds" grep -qF \
  '"Configuration error: multi_remotemaster: the master tree holds photos of its own, which the tree joined at photos would hide"' \
  <(tr '\n' ' ' <"$WORK/section")
# what | the tree's own items, made in a fresh tree | remote path | the item named
n=0
while IFS='|' read -r what plant remote item; do
  hiding=$WORK/hiding.$((++n))
  mkdir -p "$hiding/tree" && (cd "$hiding/tree" && echo top >top && eval "$plant") || fail "$what: set-up"
  refused "$what" 26 \
    "Configuration error: multi_remotemaster: the master tree holds $item of its own, which the tree joined at $remote would hide" \
    --master "$hiding/tree" --slave "$hiding/backup" --multi_master "$MUSIC" "$PHOTOS" \
    --multi_remotemaster music "$remote"
  expect "$what: nothing is written" test ! -e "$hiding/backup"
done <<'TABLE'
a folder with an item of its own|mkdir photos && echo own >photos/p.jpg && echo own >photos/only-in-tree.jpg|photos|photos
a file|echo own >photos|photos|photos
a link|ln -s top photos|photos|photos
an empty folder|mkdir photos|photos|photos
a file on the way|echo own >srv|srv/photos|srv
a link on the way|mkdir -p real/photos && ln -s real srv|srv/photos|srv
a folder below a folder on the way|mkdir -p srv/photos|srv/photos|srv/photos
TABLE
# Between the further trees the same: a tree inside another's path, where
# that tree holds an item of its own, and a tree at an empty path, refused
# with 26 before anything is written, both trees named.
section=$(tr '\n' ' ' <"$WORK/section")
for line in \
  "Configuration error: multi_remotemaster: the tree joined at newdir holds inner of its own, which the tree joined at newdir/inner would hide" \
  "the tree joined at a is no folder, so the tree joined at a/b below it would be lost" \
  "Configuration error: multi_remotemaster: tree 2 of multi_master is joined at an empty path, where the master tree stands"; do
  expect "the README quotes the refusal [$line]" grep -qF "\"$line\"" <<<"$section"
done
refused "a further tree at a folder of another" 26 \
  "Configuration error: multi_remotemaster: the tree joined at photos holds 2020 of its own, which the tree joined at photos/2020 would hide" \
  --master "$TREE" --slave "$WORK/nested" --multi_master "$PHOTOS" "$MUSIC" --multi_remotemaster photos photos/2020
refused "a further tree at an empty path" 26 \
  "Configuration error: multi_remotemaster: tree 2 of multi_master is joined at an empty path, where the master tree stands" \
  --master "$TREE" --slave "$WORK/empty" --multi_master "$PHOTOS" "$MUSIC" --multi_remotemaster photos ""
expect "a refused further tree: nothing is written" test ! -e "$WORK/nested" -a ! -e "$WORK/empty"
# A folder on the way, holding other items: joined with the further tree.
mkdir -p "$WORK/beside/tree/srv"
echo own >"$WORK/beside/tree/srv/own"
status=0
(cd "$TOP" && TOVRI_HOME=$WORK/beside/home build/bin/TovriHarbor_Sync --disable_ipc --master "$WORK/beside/tree" \
  --slave "$WORK/beside/backup" --multi_master "$PHOTOS" --multi_remotemaster srv/photos) >"$WORK/beside.out" 2>&1 ||
  status=$?
expect --show "$WORK/beside.out" "a folder of the tree on the way: the run ends with 0" test "$status" -eq 0
expect "a folder of the tree on the way: its own item in the backup" cmp "$WORK/beside/tree/srv/own" "$WORK/beside/backup/srv/own"
expect "a folder of the tree on the way: the further tree below it" diff -r "$PHOTOS" "$WORK/beside/backup/srv/photos"
echo ok
