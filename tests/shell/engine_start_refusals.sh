#!/bin/bash
# Pairs the engine must not sync, refused before anything is written: a
# slave inside the master, a master inside the slave, master and slave one
# folder (also when the paths differ only by symbolic links or "..") end with
# exit code 27 and both paths in the message; so does a slave filter over a
# master folder.  A master root that is a symbolic link to nothing ends with
# 12 and its path.  The master is untouched (diff -r against a copy made
# before), no slave and no cache appear.  A master root that is a link to a
# folder is backed up as that folder, and the links inside it stay links.
. "$(dirname "$0")/lib.sh"

ENGINE=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"

mkdir -p m/d/e
echo one >m/f
echo two >m/d/g
ln -s d/g m/inner
ln -s m mlink
ln -s m slink
ln -s nowhere dangling
cp -a m before

# name | master | slave | extra options | exit code | text the output holds
while IFS='|' read -r name master slave extra code text; do
  [ -n "$name" ] || continue
  rm -rf cache
  set +e
  # shellcheck disable=SC2086
  "$ENGINE" --disable_ipc -m "$master" -s "$slave" --cache_path "$WORK/cache" $extra >out 2>&1
  rc=$?
  set -e
  expect_eq "$rc" "$code" "$name: exit code ($(grep -E 'Error|Warning' out | head -3))"
  grep -qF -- "$text" out || fail "$name: the output lacks [$text]: $(cat out)"
  diff -r --no-dereference before m || fail "$name: the master changed"
  [ ! -e m/backup ] && [ ! -e "$WORK/img.vhd" ] && [ ! -e "$WORK/s" ] || fail "$name: a slave was made"
  [ "$code" != 27 ] || [ ! -e cache ] || fail "$name: the cache was written: $(find cache)"
done <<TABLE
slave inside master|$WORK/m|$WORK/m/backup||27|The sync could not start: slave $WORK/m/backup lies inside master $WORK/m
master inside slave|$WORK/m/d|$WORK/m||27|The sync could not start: master $WORK/m/d lies inside slave $WORK/m
one folder|$WORK/m|$WORK/m/||27|The sync could not start: master $WORK/m and slave $WORK/m are the same folder
one folder through ..|$WORK/m|$WORK/m/d/..||27|and slave $WORK/m/d/.. ($WORK/m) are the same folder
master through a link|$WORK/mlink|$WORK/m/backup||27|slave $WORK/m/backup lies inside master $WORK/mlink ($WORK/m)
slave through a link|$WORK/m|$WORK/slink/backup||27|slave $WORK/slink/backup ($WORK/m/backup) lies inside master $WORK/m
one folder through a link|$WORK/slink|$WORK/m||27|master $WORK/slink ($WORK/m) and slave $WORK/m are the same folder
relative slave inside master|m|m/backup||27|slave m/backup ($WORK/m/backup) lies inside master m ($WORK/m)
slave filter over a folder|$WORK/m|$WORK/img.vhd|--slave_filter mode=vhd|27|The sync could not start: the slave filter needs a file master, and the master is a directory
master root linked to nothing|$WORK/dangling|$WORK/s||12|Could not read the attributes of $WORK/dangling: a symbolic link to nothing
TABLE

# A master root linked to a folder: the folder is backed up.
"$ENGINE" --disable_ipc -m "$WORK/mlink" -s "$WORK/s" --cache_path "$WORK/cache" >out 2>&1 ||
  fail "backup through the root link: $(tail -5 out)"
[ -d s ] && [ ! -L s ] || fail "the slave root is not a folder: $(ls -l)"
diff -r --no-dereference m s || fail "the slave differs from the folder behind the root link"
[ -L s/inner ] && expect_eq "$(readlink s/inner)" "d/g" "the link inside the tree"
expect_eq "$(grep -oE '[0-9]+ processed, [0-9]+ synced' out)" "6 processed, 6 synced" "items of the linked root"
diff -r --no-dereference before m || fail "the master changed in the linked run"
echo "engine start refusals: ok"
