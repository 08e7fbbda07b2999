#!/bin/bash
# A cache location every user may write in (mode 1777, as /srv/pub or
# /tmp), where another local user (nobody) plants a link or a folder of
# their own under the name the cache path takes: the engine, running as
# root, refuses the cache path at set-up with a line naming the level and
# why, and creates nothing, neither through the link nor in that user's
# folder. A level that group or others may change is refused too, unless it
# is a sticky folder the cache path only passes through; a link of root's
# above the cache path is passed through. A clean location works, and the
# levels the engine makes there are private.
. "$(dirname "$0")/lib.sh"

need_other_user
use_app_dir
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"
mkdir -p m
echo a >m/a
nb=$(id -u nobody)
PUB=$WORK/srv/pub
TARGET=$WORK/srv/nbtarget

run() {  # CACHE-PATH: the engine's output in $WORK/out, its exit code in $rc
  set +e
  "$BIN/TovriHarbor_Sync" --disable_ipc --master "$WORK/m" --slave "$WORK/s" --initdir \
    --manifest_mode input_output --cache_path "$1" >"$WORK/out" 2>&1
  rc=$?
  set -e
}
fresh() {  # a clean location and the other user's own folder
  rm -rf "$WORK/srv" "$WORK/s"
  mkdir -p "$WORK/srv"
  mkdir -m 1777 "$PUB"
  mkdir "$TARGET" && chown nobody "$TARGET"
}
# NAME WHAT-THE-LINE-SAYS: refused at set-up, nothing made in the other
# user's folder, nothing copied
refused() {
  expect --show "$WORK/out" "$1: set-up fails" test "$rc" = 27
  expect --show "$WORK/out" "$1: the line says why" grep -qE "The sync could not start: .*$2" "$WORK/out"
  expect_eq "$(find "$TARGET" -mindepth 1 2>&1)" "" "$1: nothing made in the other user's folder"
  expect "$1: nothing copied" test ! -e "$WORK/s/a"
}

name="a link to the other user's folder"
fresh
as_other_user ln -s "$TARGET" "$PUB/TovriHarbor"
run "$PUB/TovriHarbor/cache"
refused "$name" "cache folder $PUB/TovriHarbor is a link of user $nb"

name="a manifest folder link in the other user's cache folders"
fresh
as_other_user mkdir -p "$PUB/TovriHarbor/cache"
as_other_user ln -s "$TARGET" "$PUB/TovriHarbor/cache/manifest"
run "$PUB/TovriHarbor/cache"
refused "$name" "cache folder $PUB/TovriHarbor belongs to user $nb"

name="an empty folder of the other user's"
fresh
as_other_user mkdir -m 755 "$PUB/TovriHarbor"
run "$PUB/TovriHarbor/cache"
refused "$name" "cache folder $PUB/TovriHarbor belongs to user $nb"
expect "$name: left empty" test -z "$(ls -A "$PUB/TovriHarbor")"

name="a level above that the group may change"
fresh
mkdir -m 775 "$WORK/srv/group"
run "$WORK/srv/group/TovriHarbor/cache"
refused "$name" "cache folder $WORK/srv/group may be changed by other users \(mode 0775\)"
expect "$name: nothing made in it" test -z "$(ls -A "$WORK/srv/group")"

name="the sticky folder itself as the cache"
fresh
run "$PUB"
refused "$name" "cache folder $PUB may be changed by other users \(mode 1777\)"
expect "$name: nothing made in it" test -z "$(ls -A "$PUB")"

name="a clean sticky location"
fresh
run "$PUB/TovriHarbor/cache"
expect --show "$WORK/out" "$name: the run completes" test "$rc" = 0
expect_eq "$(stat -c '%U %a' "$PUB/TovriHarbor" "$PUB/TovriHarbor/cache" "$PUB/TovriHarbor/cache/manifest" |
  tr '\n' ' ')" "root 700 root 700 root 700 " "$name: the levels made are root's and private"
expect "$name: the manifest is there" test -f "$PUB/TovriHarbor/cache/manifest/${WORK//\//%2f}%2fm_current.txt"

name="a link of root's above the cache path"
fresh
ln -s "$PUB" "$WORK/srv/alias"
run "$WORK/srv/alias/TovriHarbor/cache"
expect --show "$WORK/out" "$name: the run completes" test "$rc" = 0
expect "$name: the cache is made behind it" test -d "$PUB/TovriHarbor/cache/manifest"
echo ok
