#!/bin/bash
# Options that act while the configuration is read: unrecognized options
# (a failed desire, fatal with abort_on_kdesire), the crash and desire test
# switches, help before them, and the warning for accept_bad_cert.
. "$(dirname "$0")/lib.sh"
ulimit -c 0

MS="-m /src -s /dst"
status() { set +e; "$@" > "$WORK/out" 2> "$WORK/err"; echo $? > "$WORK/rc"; set -e; cat "$WORK/rc"; }

expect_eq "$(status $TT engine-config $MS --frobnicate)" 0 "an undeclared option is tolerated"
grep -q "Desire \`unrecognized_options.empty()' failed" "$WORK/err" || fail "no desire for --frobnicate"
grep -q '^ThreadCount=10$' "$WORK/out" || fail "the run goes on"

printf -- '--frobnicate\n' > "$WORK/args"
expect_eq "$(status $TT engine-config $MS --config_file "$WORK/args")" 0 "undeclared option in the file"
grep -q "unrecognized_options" "$WORK/err" && fail "the argument file's undeclared options are not reported"

expect_eq "$(status $TT engine-config $MS --frobnicate --abort_on_kdesire)" 134 "abort_on_kdesire makes it fatal"

expect_eq "$(status $TT engine-config $MS --kdesire)" 0 "kdesire reports and goes on"
grep -q "Desire \`0' failed" "$WORK/err" || fail "kdesire not reported"

expect_eq "$(status $TT engine-config $MS --crash)" 139 "crash ends by SIGSEGV"
[ -s "$WORK/out" ] && fail "crash prints nothing"

expect_eq "$(status $TT engine-config --help --crash)" 0 "help is examined before crash"
grep -q '^Usage:$' "$WORK/out" || fail "help text"

expect_eq "$(status $TT engine-config $MS --kassert)" 134 "kassert aborts"
grep -q "Assertion \`0' failed" "$WORK/err" || fail "kassert report"

start=$(date +%s%N)
expect_eq "$(status $TT engine-config $MS)" 0 "plain run"
plain_ms=$(( ($(date +%s%N) - start) / 1000000 ))
grep -q '^AcceptAnySSLCertificate=false$' "$WORK/out" || fail "certificates are verified by default"
grep -q accept_bad_cert "$WORK/err" && fail "no warning without the option"
expect_eq "$(status $TT engine-config $MS --accept_bad_cert)" 0 "accept_bad_cert run"
grep -q '^AcceptAnySSLCertificate=true$' "$WORK/out" || fail "accept_bad_cert sets the flag"
grep -q '^Warning: accept_bad_cert: ' "$WORK/err" || fail "accept_bad_cert warns"

start=$(date +%s%N)
expect_eq "$(status $TT engine-config $MS --sleep=-3)" 0 "negative sleep"
# Measured against the plain run, so that a slow start (a loaded machine, the
# sanitizers) is not taken for a wait; the three seconds would show.
[ $(( ($(date +%s%N) - start) / 1000000 )) -lt $((plain_ms + 2000)) ] || fail "a negative sleep does not wait"
