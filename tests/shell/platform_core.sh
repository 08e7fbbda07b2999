# Assertion line format and exit status; error texts.
. "$(dirname "$0")/lib.sh"

set +e
"$TT" assert 2>"$WORK/err"; rc=$?
set -e
expect_eq "$rc" 134 "assert exit status"
expect_eq "$(wc -l <"$WORK/err")" 1 "assert stderr lines"
grep -qE '^cmd_platform_core\.cpp:[0-9]+: testtool_assert: Assertion `one == 2'"'"' failed\.$' "$WORK/err" \
  || fail "assert line: $(cat "$WORK/err")"

set +e
"$TT" assert "bad thing" 2>"$WORK/err"; rc=$?
set -e
expect_eq "$rc" 134 "assert exit status"
grep -qE "failed \(bad thing \)\.$" "$WORK/err" || fail "assert message line: $(cat "$WORK/err")"

expect_eq "$("$TT" strerror 99999)" "<Unknown>" "unknown errno"
expect_eq "$("$TT" strerror 2)" "No such file or directory" "ENOENT text"
echo ok
