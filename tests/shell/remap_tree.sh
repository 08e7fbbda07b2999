#!/bin/bash
# Several master trees joined into one: a primary master and multi-master
# trees at a/b and c read as one tree (with the directory a made up), copied
# out and compared with diff -r; the routing table; every change through the
# joined tree refused, the masters untouched.
. "$(dirname "$0")/lib.sh"
use_app_dir

# routing: entries (space separated, '' the root) | path | the answer, ";"-joined
while IFS='|' read -r entries path expected; do
  [ -z "$entries" ] && continue
  # shellcheck disable=SC2086
  out=$("$TT" remap route $entries -- "$path" | paste -sd';')
  expect_eq "$out" "$expected" "route [$path] among [$entries]"
done <<'TABLE'
'' a a/b|a/b/x|entry=a/b;remainder=x;synthetic=none
'' a a/b|a/c|entry=a;remainder=c;synthetic=none
'' a a/b|a|entry=a;remainder=;synthetic=none;child=b a/b partial
'' a a/b|x/y|entry=;remainder=x/y;synthetic=none
a a/b/c|a/b|entry=a;remainder=b;synthetic=partial;child=c a/b/c partial
a/b/c a/b/d|a|entry=;remainder=a;synthetic=full;child=b a/b partial
a/b c|a/bc|entry=;remainder=a/bc;synthetic=full
a/b c||entry=;remainder=;synthetic=full;child=a a partial;child=c c partial
TABLE
for bad in /a a/../b a//b ..; do
  set +e
  out=$("$TT" remap route "$bad" -- x); rc=$?
  set -e
  expect_eq "$rc" 1 "exit status for entry [$bad]"
  expect_eq "$out" "refused $bad" "entry [$bad]"
done

# The joined tree of three masters (the primary's a is joined with the
# tree at a/b).
M=$WORK/masters
mkdir -p "$M/primary/docs" "$M/primary/a" "$M/ab/sub" "$M/c"
echo primary >"$M/primary/top.txt"
echo doc >"$M/primary/docs/d.txt"
echo kept >"$M/primary/a/own.txt"
head -c 300000 /dev/urandom >"$M/ab/big.bin"
echo inner >"$M/ab/sub/inner.txt"
echo cee >"$M/c/c.txt"
OPTS=(-m "$M/primary" -s "$WORK/unused" --multi_master "$M/ab" "$M/c" --multi_remotemaster a/b c)
mkdir "$WORK/out"
out=$("$TT" remap tree "${OPTS[@]}" -- "$WORK/out") || fail "remap tree: $out"
mkdir -p "$WORK/expected/a"
cp -r "$M/primary/top.txt" "$M/primary/docs" "$WORK/expected/"
cp "$M/primary/a/own.txt" "$WORK/expected/a/"
cp -r "$M/ab" "$WORK/expected/a/b"
cp -r "$M/c" "$WORK/expected/c"
diff -r "$WORK/expected" "$WORK/out" || fail "joined tree differs"
echo "$out" | grep -qx "dir a/b" || fail "a/b not a directory: $out"

# Without a primary master: the root and a are made up.
rm -rf "$WORK/out2"
mkdir "$WORK/out2"
out=$("$TT" remap tree -s "$WORK/unused" --multi_master "$M/ab" "$M/c" --multi_remotemaster a/b c -- "$WORK/out2") ||
  fail "remap tree without primary: $out"
expect_eq "$(echo "$out" | grep '^dir' | sort | paste -sd';')" "dir .;dir a;dir a/b;dir a/b/sub;dir c" "made-up dirs"
diff -r "$M/ab" "$WORK/out2/a/b" >/dev/null || fail "a/b differs without primary"

# Every change through the joined tree is refused, and nothing changes.
( cd "$M" && find . -exec stat -c '%n %s %Y' {} + | sort ) >"$WORK/before"
for path in top.txt a/b/big.bin c/c.txt a/new; do
  out=$("$TT" remap write "${OPTS[@]}" -- "$path") || fail "remap write $path"
  # Preparing the root is the entries' own work (their missing ancestors).
  expect_eq "$(echo "$out" | grep -v '^InitializeDirectory ' | grep -vc ' refused 280003$')" 0 \
    "every change on $path refused: $out"
done
( cd "$M" && find . -exec stat -c '%n %s %Y' {} + | sort ) >"$WORK/after"
diff "$WORK/before" "$WORK/after" || fail "the masters changed"

# A primary master holding an item of its own at a tree's path gives no
# joined tree: the configuration refuses it, naming the item.
echo shadowed >"$M/primary/a/b"
mkdir "$WORK/out3"
status=0
out=$("$TT" remap tree "${OPTS[@]}" -- "$WORK/out3" 2>&1) || status=$?
expect "the primary master's own a/b: no joined tree" test "$status" -ne 0 -a -z "$(ls -A "$WORK/out3")"
expect "the primary master's own a/b: named" grep -q "the master tree holds a/b of its own" <<<"$out"
# Given as a "file:///" URL (as the daemon's virtual-machine jobs name a
# machine's folder), the primary master's a/b is hidden by the tree there.
mkdir "$WORK/out4"
out=$("$TT" remap tree -m "file://$M/primary" -s "$WORK/unused" --multi_master "$M/ab" "$M/c" \
  --multi_remotemaster a/b c -- "$WORK/out4" 2>&1) || fail "remap tree with a file:/// primary: $out"
expect "a file:/// primary master's own a/b: the tree at a/b stands in for it" diff -r "$M/ab" "$WORK/out4/a/b"
