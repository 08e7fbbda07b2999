#!/bin/bash
# Files named like the temporary of a replacement (NAME.krand.0.HEX32) are
# the user's own unless the name is exactly the replacement name of its own
# NAME (reserved for the engine, whether or not NAME stands beside it); on a
# local slave and on a stock Apache mod_dav: a master file of that form is
# backed up (also beside a file of its NAME) and kept by the next run; a
# slave file of that form that the master lacks is kept without
# allow_delete (and not counted as deleted), and removed and counted with
# it; a restore brings the user's files of that form back and, into an
# existing folder, keeps the ones there that the backup lacks.  A master
# file at a reserved name is left out of the backup, and one in a folder a
# restore writes into is removed; each run says how many, and names the
# first of those it left out.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
replace_setup report
# each engine run names its master and slave; one that outlasts this is stuck
ENGINE_LIMIT=300

HEX=0123456789abcdef0123456789abcdef
BESIDE=report.krand.0.$HEX
LONE=notes.krand.0.fedcba9876543210fedcba9876543210
STRAY=stray.krand.0.$HEX
RESERVED=$("$TT" utils replacement-name gone)
MINE=$("$TT" utils replacement-name mine)
temporaries() { grep -o "Temporaries: .*" "out.$1" || echo "none said"; }
[ "$TEMP" != "$BESIDE" ] || fail "the user's name is a temporary's"
deleted() { grep -o "Sync complete: .*" "out.$1" | grep -o "[0-9]* deleted"; }
# same TREE NAME: TREE holds the master's files
same() {
  local tree=$1 name=$2 f
  for f in report "$BESIDE" "sub/$LONE"; do
    expect "$name: $f" cmp "m/$f" "$tree/$f"
  done
}

mkdir -p m/sub
echo "the report" >m/report
echo "the user's file beside it" >"m/$BESIDE"
echo "the user's file alone" >"m/sub/$LONE"
echo "at a reserved name" >"m/sub/$RESERVED"

# scenario LABEL SLAVE WHERE PLANT: SLAVE the engine's slave, WHERE the
# local folder holding its files, PLANT a command that puts standard input
# on the slave under the name given
scenario() {
  local label=$1 slave=$2 where=$3 plant=$4
  engine "$label backup" --master m --slave "$slave"
  expect_eq "$rc" 0 "$label: the backup: $(tail -1 "out.$label backup")"
  same "$where" "$label: backed up"
  expect "$label: a file at a reserved name is not backed up" test ! -e "$where/sub/$RESERVED"
  expect_eq "$(temporaries "$label backup")" \
    "Temporaries: left out 1 temporaries of interrupted copies (the engine reserves their names for its temporaries and never copies them: sub/$RESERVED), removed 0 leftover temporaries" \
    "$label: the backup names the file it left out and says why"
  engine "$label rerun" --master m --slave "$slave"
  expect_eq "$rc" 0 "$label: the rerun: $(tail -1 "out.$label rerun")"
  same "$where" "$label: kept by the rerun"

  echo "only on the slave" | $plant "$STRAY"
  engine "$label keep" --master m --slave "$slave"
  expect_eq "$rc" 0 "$label: a run without allow_delete: $(tail -1 "out.$label keep")"
  expect "$label: the slave's own file is kept" test -f "$where/$STRAY"
  expect_eq "$(deleted "$label keep")" "0 deleted" "$label: nothing is counted as deleted"
  engine "$label delete" --master m --slave "$slave" --allow_delete
  expect_eq "$rc" 0 "$label: a run with allow_delete: $(tail -1 "out.$label delete")"
  expect "$label: the slave's own file is removed" test ! -e "$where/$STRAY"
  expect_eq "$(deleted "$label delete")" "1 deleted" "$label: its removal is counted"

  rm -rf restored existing
  engine "$label restore" --master "$slave" --slave restored
  expect_eq "$rc" 0 "$label: the restore: $(tail -1 "out.$label restore")"
  same restored "$label: restored"
  expect_eq "$(temporaries "$label restore")" "none said" "$label: the restore meets no temporary"
  mkdir existing
  echo "mine" >"existing/mine.krand.0.$HEX"
  echo "left over" >"existing/$MINE"
  engine "$label restore into" --master "$slave" --slave existing
  expect_eq "$rc" 0 "$label: a restore into a folder: $(tail -1 "out.$label restore into")"
  same existing "$label: restored into a folder"
  expect_eq "$(cat "existing/mine.krand.0.$HEX" 2>&1)" "mine" "$label: the folder's own file is kept"
  expect "$label: the folder's leftover at a reserved name is removed" test ! -e "existing/$MINE"
  expect_eq "$(temporaries "$label restore into")" \
    "Temporaries: left out 0 temporaries of interrupted copies, removed 1 leftover temporaries" \
    "$label: the restore into a folder says it removed it"
}

plant_local() { cat >"s/$1"; }
scenario local s s plant_local

# More than a handful at reserved names: the line names the first five (in
# byte order) and counts the others; none of them is backed up.
rm -rf many many-backup && mkdir -p many/a many/b
reserved=()
for n in 1 2 3 4 5 6 7; do
  r=$("$TT" utils replacement-name "f$n")
  reserved+=("$([ "$n" -le 3 ] && echo b || echo a)/$r")
done
for r in "${reserved[@]}"; do echo "mine" >"many/$r"; done
echo "kept" >many/a/f1
first=$(printf '%s\n' "${reserved[@]}" | LC_ALL=C sort | head -5 | paste -sd, | sed 's/,/, /g')
engine "many" --master many --slave many-backup
expect_eq "$rc" 0 "many: the backup: $(tail -1 "out.many")"
expect_eq "$(temporaries many)" \
  "Temporaries: left out 7 temporaries of interrupted copies (the engine reserves their names for its temporaries and never copies them: $first and 2 more), removed 0 leftover temporaries" \
  "many: the first five are named, the rest counted"
expect_eq "$(cd many-backup && find . -type f | sort)" "./a/f1" "many: none of them is backed up"

command -v curl >/dev/null || skip "no curl"
start_dav_apache
plant_dav() { curl -sS -f -T - "$DAV_URL$1" >/dev/null || fail "PUT $1"; }
scenario apache "$DAV_URL" "$DAV_DIR/data" plant_dav
exit 0
