#!/bin/bash
# What the README's commands for the engine write, each taken from the
# README and run as written, without a test home, from the top of a tree
# whose build/bin and build-tsan/bin are this build's: the check command of
# "The engine's exit codes" (TREE and BACKUP put in), on a tree and its
# backup that are equal, differ in a file's time only, and then in a file's
# contents too; and the session walk and the manifest runs of "The sync
# session under ThreadSanitizer". Each ends as the README says (the check
# with 0, 66, 65) and writes nothing outside the folders it names: as root,
# over overlays of /etc and /var in a mount namespace of its own, nothing
# there (as another user, whose programs keep their folders in HOME, those
# are not looked at); nothing in HOME; the check changes neither the tree nor
# the backup and writes only into the home it names, which then holds its
# logs. (The restore's and the WebDAV password's commands are run by tests
# of their own.)
. "$(dirname "$0")/lib.sh"
ROOT=
if [ "$(id -u)" = 0 ]; then
  need_overlays
  ROOT=1
fi
unset TOVRI_HOME
export TMPDIR=$WORK/tmp
mkdir -p "$TMPDIR"

readme_section "The engine's exit codes"
CHECK=$(grep -l 'TovriHarbor_Sync' "$WORK"/block.* 2>/dev/null || true)
[ "$(wc -w <<<"$CHECK")" = 1 ] || fail "the README's section on exit codes holds no one block with the engine: $(cat "$WORK/section")"
grep -q -- '--diff_only --check_hashes --master TREE --slave BACKUP$' "$CHECK" ||
  fail "the README's check command compares no TREE with a BACKUP: $(cat "$CHECK")"
sed 's/--master TREE --slave BACKUP$/--master "$TREE" --slave "$BACKUP"/' "$CHECK" >"$WORK/check.sh"
# The home it names, relative to the top.
HOME_NAMED=$(sed -n 's|^TOVRI_HOME=\$PWD/\([^ ]*\) .*|\1|p' "$CHECK")
expect --show "$CHECK" "the check command names a home of its own" test -n "$HOME_NAMED"
readme_section "The sync session under ThreadSanitizer"
awk '/^cd "\$\(mktemp -d\)"/ { on = 1 } on' "$WORK/block.1" >"$WORK/walk.sh"
grep -q 'test-tool session walk' "$WORK/walk.sh" || fail "the README's session walk is not found: $(cat "$WORK/block.1")"
cp "$WORK/block.3" "$WORK/manifest-runs.sh"
grep -q 'TovriHarbor_Sync' "$WORK/manifest-runs.sh" ||
  fail "the README's manifest runs are not found: $(cat "$WORK/manifest-runs.sh")"

readme_top
mkdir "$TOP/build-tsan"
ln -s "$BIN" "$TOP/build-tsan/bin"
ln -s "$SRC/bench" "$TOP/bench"

# HOME's entries with their sizes and times: a log written again shows too.
home_entries() { find "$HOME" -mindepth 1 -printf '%p %s %T@\n' | sort; }
# run NAME COMMANDS: COMMANDS run from the top, as a script (set -e); their
# status and output in $WORK/cmd.status and $WORK/cmd.out. As root over the
# overlays: nothing may be written in /etc and /var. Nothing in HOME.
run() {
  local written= before
  before=$(home_entries)
  if [ -n "$ROOT" ]; then
    written=$(machine_writes bash -c 'cd "$1" && set -e && eval "$(cat "$2")"' run "$TOP" "$2")
    expect_eq "$written" "" "$1: nothing written in /etc and /var"
  else
    local status=0
    bash -c 'cd "$1" && set -e && eval "$(cat "$2")"' run "$TOP" "$2" >"$WORK/cmd.out" 2>&1 </dev/null || status=$?
    echo "$status" >"$WORK/cmd.status"
  fi
  expect_eq "$(home_entries | comm -13 <(echo "$before") -)" "" "$1: nothing written in HOME"
}
# A folder's entries with their kind, size, mode, time and contents.
listing() {  # FOLDER
  (cd "$1" && find . -printf '%p %y %s %m %T@\n' | sort && find . -type f -exec sha1sum {} + | sort)
}
top_entries() { (cd "$TOP" && find . -mindepth 1 | sort); }

# ---- the check command
TREE=$WORK/tree BACKUP=$WORK/backup
export TREE BACKUP
mkdir -p "$TREE/sub"
echo one >"$TREE/one"
head -c 100000 /dev/urandom >"$TREE/sub/two"
TOVRI_HOME=$WORK/backup-home "$BIN/TovriHarbor_Sync" --disable_ipc --master "$TREE" --slave "$BACKUP" --initdir \
  >"$WORK/backup.out" 2>&1 || fail "the backup: $(cat "$WORK/backup.out")"
# case | the change made to the backup first | exit code
while IFS='|' read -r name change code; do
  eval "$change"
  listing "$TREE" >"$WORK/tree.before"
  listing "$BACKUP" >"$WORK/backup.before"
  top_entries >"$WORK/top.before"
  run "check, $name" "$WORK/check.sh"
  expect --show "$WORK/cmd.out" "check, $name: the exit code" test "$(cat "$WORK/cmd.status")" = "$code"
  expect "check, $name: the tree unchanged" diff "$WORK/tree.before" <(listing "$TREE")
  expect "check, $name: the backup unchanged" diff "$WORK/backup.before" <(listing "$BACKUP")
  # New in the tree's top: the home and the folders above it only.
  outside=$(top_entries | comm -13 "$WORK/top.before" - | while IFS= read -r p; do
    p=${p#./}
    [[ -n "$HOME_NAMED" && ("$p" == "$HOME_NAMED" || "$p" == "$HOME_NAMED"/* || "$HOME_NAMED" == "$p"/*) ]] ||
      echo "$p"
  done)
  expect_eq "$outside" "" "check, $name: nothing written in the tree's top outside the home it names"
  expect "check, $name: its logs in the home it names" \
    eval '[ -n "$HOME_NAMED" ] && ls "$TOP/$HOME_NAMED"/Logs/sync-*.log >/dev/null 2>&1'
done <<'EOF'
equal||0
a file's time only|touch -d 2020-01-01 "$BACKUP/one"|66
a file's contents too|flip_byte "$BACKUP/sub/two" 500 && touch -r "$TREE/sub/two" "$BACKUP/sub/two"|65
EOF

# ---- the session walk and the manifest runs
run "session walk" "$WORK/walk.sh"
expect --show "$WORK/cmd.out" "session walk: ends with 0" test "$(cat "$WORK/cmd.status")" = 0
run "manifest runs" "$WORK/manifest-runs.sh"
expect --show "$WORK/cmd.out" "manifest runs: end with 0" test "$(cat "$WORK/cmd.status")" = 0
expect --show "$WORK/cmd.out" "manifest runs: none failed" ! grep -q "failed" "$WORK/cmd.out"
