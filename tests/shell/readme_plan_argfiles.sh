#!/bin/bash
# The README's plan command of "Job plans", as written but with its /tmp a
# fresh folder of this test (no args folder, no test home there): it ends
# with 0 and makes the folder of the argument files, 0700, with a file per
# sync, 0600, equal to those written into a folder that was already there;
# the argument vectors' folder is made the same way, missing parents
# included.
. "$(dirname "$0")/lib.sh"

TITLE="Job plans"
readme_section "$TITLE"
[ -s "$WORK/block.1" ] && [ ! -e "$WORK/block.2" ] ||
  fail "the README's section \"$TITLE\" does not hold one command: $(cat "$WORK/section")"
expect "the command writes argument files into /tmp/args" grep -q -- '--argfiles /tmp/args ' "$WORK/block.1"
expect "the README says the folder is made" grep -q 'is made when missing' "$WORK/section"

readme_top
ln -s "$SRC/tests" "$TOP/tests"
FRESH=$WORK/tmp
mkdir "$FRESH"
# The command as written, its /tmp the fresh folder.
sed "s|/tmp/|$FRESH/|g" "$WORK/block.1" >"$WORK/command"
status=0
(cd "$TOP" && eval "$(cat "$WORK/command")") >"$WORK/plan.out" 2>&1 || status=$?
expect --show "$WORK/plan.out" "the command ends with 0 where the folder is not there" test "$status" -eq 0
ARGS=$FRESH/args
expect_eq "$(stat -c %a "$ARGS" 2>&1)" 700 "the folder of the argument files is made, 0700"
expect "it holds z_first.args" test -s "$ARGS/z_first.args"
expect_eq "$(find "$ARGS" -type f ! -perm 0600 | wc -l)" 0 "every argument file is 0600"

# The same files as in a folder made beforehand.
mkdir -m 0700 "$WORK/made"
sed "s|/tmp/args|@MADE@|; s|/tmp/|$FRESH/|g; s|@MADE@|$WORK/made|" "$WORK/block.1" >"$WORK/command.made"
(cd "$TOP" && eval "$(cat "$WORK/command.made")") >"$WORK/made.out" 2>&1 || fail "the plan into a made folder: $(cat "$WORK/made.out")"
expect "the files equal those written into a folder that was there" diff -r "$WORK/made" "$ARGS"

# --argv: its folder and the missing ones above it are made as well.
status=0
(cd "$TOP" && TOVRI_HOME=$FRESH/th build/bin/test-tool plan --stamp 1700000000 --set mode=sync \
  --argv "$FRESH/deep/argv" "$FRESH/job.yaml") >"$WORK/argv.out" 2>&1 || status=$?
expect --show "$WORK/argv.out" "--argv into a missing folder ends with 0" test "$status" -eq 0
expect_eq "$(stat -c %a "$FRESH/deep" "$FRESH/deep/argv" 2>&1 | paste -sd' ')" "700 700" \
  "--argv: the folder and its missing parent are made, 0700"
echo ok
