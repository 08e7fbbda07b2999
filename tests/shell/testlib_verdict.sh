#!/bin/bash
# The shell tests' own library: a failed check is reported by name and the
# checks after it still run; the test then fails at its end (also when the
# failure was in a subshell, or a skip came after it); "fail" ends the test
# at once; the test's "trap ... EXIT" action runs before the verdict and
# cannot replace it; a clean test keeps its own exit status (0, or 77 for a
# skip). A test that needs Apache skips only where it is not installed: one
# that is there but does not start fails the test, with what it said.
. "$(dirname "$0")/lib.sh"

# child NAME BODY: a test script sourcing lib.sh; its status in $status and
# its output in $WORK/NAME.out.
child() {
  printf '. "%s"\n%s\n' "$SRC/tests/shell/lib.sh" "$2" >"$WORK/$1.sh"
  status=0
  bash "$WORK/$1.sh" >"$WORK/$1.out" 2>&1 || status=$?
}
lines() { grep -E "^(not )?ok - |^SKIP|^after|^cleanup" "$WORK/$1.out" | tr '\n' '|'; }

child failing '
expect_eq 1 2 "first"
expect "second" false
expect "third" ! false
( expect_eq a b "in a subshell" )
echo after'
expect_eq "$status" 1 "failed checks fail the test"
expect_eq "$(lines failing)" "not ok - first|not ok - second|ok - third|not ok - in a subshell|after|" \
  "every check reported, the rest still run"
expect --show "$WORK/failing.out" "expected and seen values shown" grep -qx '#   expected \[2\]' "$WORK/failing.out"

child passing '
expect_eq x x "same"
expect "true holds" true
trap "echo cleanup" EXIT'
expect_eq "$status" 0 "passing checks pass the test"
expect_eq "$(lines passing)" "ok - same|ok - true holds|cleanup|" "the test's own exit action runs"

child trapped '
trap "echo cleanup; rm -rf \"\$WORK\"" EXIT
expect_eq 1 2 "before the trap"
echo after'
expect_eq "$status" 1 "an exit action that removes the work folder keeps the verdict"
expect_eq "$(lines trapped)" "not ok - before the trap|after|cleanup|" "exit action after the checks"

child fatal '
fail "no server"
echo after'
expect_eq "$status" 1 "fail ends the test"
expect_eq "$(lines fatal)" "not ok - no server|" "nothing runs after fail"

child skipped '
skip "no tool"'
expect_eq "$status" 77 "a skip alone is a skip"
child failed_then_skipped '
expect_eq 1 2 "broken"
skip "no tool"'
expect_eq "$status" 1 "a skip after a failed check fails the test"

child captured '
value=$(expect_eq 1 2 "inside a substitution"; echo v)
expect_eq "$value" v "check lines stay out of captured values"'
expect_eq "$status" 1 "a failure inside a command substitution counts"
expect_eq "$(lines captured)" "not ok - inside a substitution|ok - check lines stay out of captured values|" \
  "both checks reported"

# An Apache that fails to start, and none at all.
printf '#!/bin/sh\n[ "$1" != -l ] || exit 0\necho "AH00526: Syntax error on line 1" >&2\nexit 1\n' \
  >"$WORK/broken-httpd"
chmod +x "$WORK/broken-httpd"
DAV_APACHE_HTTPD=$WORK/broken-httpd child apache_broken '
start_dav_apache
echo after'
expect_eq "$status" 1 "an Apache that does not start fails the test"
expect --show "$WORK/apache_broken.out" "what it said is shown" grep -q "AH00526: Syntax error" "$WORK/apache_broken.out"
DAV_APACHE_HTTPD=$WORK/no-such-httpd child apache_missing '
start_dav_apache
echo after'
expect_eq "$status" 77 "no Apache installed: a skip"
expect_eq "$(lines apache_missing)" "SKIP: dav-apache: no Apache HTTP Server at $WORK/no-such-httpd|" "the skip says why"
