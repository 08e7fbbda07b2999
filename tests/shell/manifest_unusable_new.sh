#!/bin/bash
# A temporary manifest without a header (a run that died right after it made
# the file: empty, a header cut short, text that is no manifest) beside a
# good current manifest: the next run sets it aside, reads the current
# manifest instead of listing the slave (seen with strace, as in the
# manifest tests) and writes the next generation, whatever the resume kind.
. "$(dirname "$0")/lib.sh"
strace -f -o /dev/null true 2>/dev/null || skip "strace cannot trace here"

ENGINE=$BIN/TovriHarbor_Sync
CHECK=$SRC/tests/tools/manifest_check.py
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"

mkdir -p m/d/e
echo a >m/d/a
echo b >m/d/e/b
echo c >m/c
DIR=cache/manifest
header() { python3 "$CHECK" "$1" --header | sed -n "s/^$2=//p"; }
traced() {  # RESUME-KIND
  set +e
  strace -f -y -e trace=getdents64 -o trace "$ENGINE" --disable_ipc -m m -s s --cache_path cache \
    --manifest_mode input_output --manifest_resume "$1" >out 2>&1
  rc=$?
  set -e
}
# The folders below the slave that the run listed.
slave_listings() { grep -o '<[^>]*>' trace | tr -d '<>' | sort -u | grep -E "^$WORK/s(/|$)" || true; }

"$ENGINE" --disable_ipc -m m -s s --cache_path cache --manifest_mode input_output >out 2>&1 ||
  fail "first run: $(tail -5 out)"

# name | resume kind | how the leftover is made
while IFS='|' read -r name kind make; do
  [ -n "$name" ] || continue
  generation=$(header "$DIR/m_current.txt" header_generation)
  eval "$make"
  traced "$kind"
  expect_eq "$rc" 0 "$name: exit code ($(tail -3 out))"
  expect_eq "$(slave_listings)" "" "$name: slave folders listed"
  expect_eq "$(header "$DIR/m_current.txt" header_generation)" "$((generation + 1))" "$name: generation"
  python3 "$CHECK" "$DIR/m_current.txt" --tree s || fail "$name: the current manifest does not match the slave"
  [ ! -e "$DIR/m_new.txt" ] || fail "$name: a temporary manifest was left"
  [ -e "$DIR/m_new_unusable.txt" ] || fail "$name: the leftover was not set aside: $(ls "$DIR")"
  grep -q "has no header" out || fail "$name: no line says why: $(cat out)"
  rm "$DIR/m_new_unusable.txt"
done <<'TABLE'
empty|none|: >$DIR/m_new.txt
header cut short|merge|head -c 30 $DIR/m_current.txt >$DIR/m_new.txt
no manifest at all|seek|echo 'not a manifest' >$DIR/m_new.txt
empty, keep the last known|last_known|: >$DIR/m_new.txt
TABLE
echo "manifest unusable new: ok"
