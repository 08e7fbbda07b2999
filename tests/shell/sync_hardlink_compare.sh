#!/bin/bash
# A compare-only run (--diff_only) at a name the master links: x1 and y1 are
# one file in the tree, and the backup holds y1 otherwise (a file of its own
# with other data or the same data, or nothing), in a run that lists the
# backup and in one that reads the manifest, with and without
# --check_hashes, one case a row on a fresh backup changed behind the
# engine's back.  The name is judged as any file is and as a link: every
# difference ends the run with 65 (content, size, a link the backup lacks: a
# restore would give separate files), nothing else with 0; the run changes
# nothing; its line for y1 says what it would do ("modifying", or
# "creating" for a missing one) and no line says that an existing item did
# not exist; the lines and the diff log name what differs, and no other
# name.  The table runs once with x1 the name that the backup's run and
# the compare reach first, and once with y1 (test-tool engine-first):
# which name the workers reach first changes nothing.  A backup that lacks
# x1 instead has x1 named as the link missing, not y1, in either order.  A
# run that is not compare-only then links y1 again, and the next compare
# finds nothing.
. "$(dirname "$0")/lib.sh"

ENGINE=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"
mkdir -p m
echo "shared data" >m/x1
ln m/x1 m/y1
echo "a file of its own" >m/z
touch -d 2020-01-01 m/x1 m/z

declare -A MODE=(
  [listing]="--manifest_mode none"
  [manifest]="--manifest_mode input_output --cache_path $WORK/cache"
)
# engine ARGS...: output in $WORK/out, exit code in $rc; with FIRST set, the
# file FIRST is the member of its group that the run reaches first
engine() {
  local program=("$ENGINE")
  [ -z "${FIRST:-}" ] || program=("$TT" engine-first "$FIRST")
  set +e
  "${program[@]}" --disable_ipc "$@" >out 2>&1
  rc=$?
  set -e
}
# fresh MODE: a new backup s of m, made by the engine in that mode
fresh() {
  rm -rf s "$WORK/cache"
  # shellcheck disable=SC2086
  engine -m m/ -s s/ --check_time ${MODE[$1]}
  [ "$rc" = 0 ] || fail "the backup could not be made: $(tail -n 3 out)"
}
# what the backup holds: names, kinds, link counts, modes, times, sizes,
# contents, and which names share a file
snapshot() {
  (cd s && find . -printf '%p %y %n %m %T@ %s %i\n' | sort && find . -type f -print0 | sort -z | xargs -0 sha1sum)
}
# y1 in the backup as a file of its own: other data (another size), or a
# copy of x1's with its attributes
other() {
  rm s/y1
  echo "other data, and more of it" >s/y1
  chmod --reference=m/y1 s/y1
  touch -r m/y1 s/y1
}
same() {
  rm s/y1
  cp -p s/x1 s/y1
}

# case | mode | the change made to the backup | options | exit code | y1's line | the diff log's lines for y1
for FIRST in x1 y1; do
while IFS='|' read -r name mode change options code line diffs; do
  [ -n "$name" ] || continue
  name="$name, $FIRST first"
  fresh "$mode"
  eval "$change"
  before=$(snapshot)
  rm -f "$TOVRI_HOME"/Logs/diff-*.log
  # shellcheck disable=SC2086
  engine --diff_only -m m/ -s s/ --check_time ${MODE[$mode]} $options
  cp out "out.$name"
  expect --show "out.$name" "$name: exit code $code" test "$rc" = "$code"
  expect_eq "$(snapshot)" "$before" "$name: the backup is left as it was"
  expect --show "out.$name" "$name: no line says an item did not exist" ! grep -q 'did not exist' "out.$name"
  if [ -n "$line" ]; then
    expect --show "out.$name" "$name: y1's line says [$line]" grep -q "Not synced: $line hardlink y1 " "out.$name"
  else
    expect --show "out.$name" "$name: no line for y1" ! grep -q ' y1 ' "out.$name"
  fi
  cat "$TOVRI_HOME"/Logs/diff-*.log 2>/dev/null | sed -n 's/^[0-9/]* [0-9:]* \(y1: .*\)$/\1/p' >"diff.$name"
  expect_eq "$(cat "diff.$name")" "$(printf '%b' "$diffs")" "$name: the diff log's lines for y1"
  expect --show "out.$name" "$name: no line for x1, in the output or the diff log" \
    ! grep -qs -e ' x1 ' -e ' x1: ' "out.$name" "$TOVRI_HOME"/Logs/diff-*.log
done <<'TABLE'
linked, listed|listing|:||0||
linked, recorded|manifest|:||0||
linked, listed, hashes|listing|:|--check_hashes|0||
other data, listed|listing|other||65|modifying|y1: Not hard-linked with x1.\ny1: Sizes differ. m:12, s:27
other data, listed, hashes|listing|other|--check_hashes|65|modifying|y1: Not hard-linked with x1.\ny1: Sizes differ. m:12, s:27
other data, recorded|manifest|other||65|modifying|y1: Not hard-linked with x1.\ny1: Sizes differ. m:12, s:27
other data, recorded, hashes|manifest|other|--check_hashes|65|modifying|y1: Not hard-linked with x1.\ny1: Sizes differ. m:12, s:27
same data, listed|listing|same||65|modifying|y1: Not hard-linked with x1.
same data, listed, hashes|listing|same|--check_hashes|65|modifying|y1: Not hard-linked with x1.
same data, recorded|manifest|same||65|modifying|y1: Not hard-linked with x1.
missing, listed|listing|rm s/y1||65|creating|y1: Hardlink missing.
TABLE
done

# The backup lacks the name that comes first, x1: that name is the
# difference, and y1, which the backup holds, is judged as the group's file.
for FIRST in x1 y1; do
  name="x1 missing, listed, $FIRST first"
  fresh listing
  rm s/x1
  rm -f "$TOVRI_HOME"/Logs/diff-*.log
  engine --diff_only -m m/ -s s/ --check_time --manifest_mode none
  cp out "out.$name"
  expect --show "out.$name" "$name: exit code 65" test "$rc" = 65
  expect --show "out.$name" "$name: x1's line says [creating]" grep -q "Not synced: creating hardlink x1 " "out.$name"
  expect_eq "$(sed -n 's/^[0-9/]* [0-9:]* \([xy]1: .*\)$/\1/p' "$TOVRI_HOME"/Logs/diff-*.log)" "x1: Hardlink missing." \
    "$name: the diff log's lines for x1 and y1"
  expect --show "out.$name" "$name: no line for y1" ! grep -q ' y1 ' "out.$name"
done
FIRST=

# A run that is not compare-only mends the backup: y1 is x1's file again,
# and a compare finds nothing, with the hashes checked too.
fresh listing
other
engine -m m/ -s s/ --check_time --manifest_mode none
expect_eq "$rc" 0 "the mending run exits 0"
expect_eq "$(stat -c %i s/y1)" "$(stat -c %i s/x1)" "the mending run links y1 with x1"
expect "the mending run gives y1 its data" cmp m/y1 s/y1
engine --diff_only --check_hashes -m m/ -s s/ --manifest_mode none
expect --show out "after it a compare finds nothing" test "$rc" = 0
echo "sync hard-link compare: ok"
