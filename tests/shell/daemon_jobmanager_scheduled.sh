# The scheduled job runs at its minute with no request: a job scheduled daily
# at the coming minute (local time) is reloaded ("Job_Audit"), run by the
# engine double and stored COMPLETED, and the trees are equal. Takes up to
# about two minutes.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/jobmanager/home.sh"

need_no_daemon
# The coming minute, or the one after when this one is nearly over (the
# daemon must have loaded the job before it falls due).
ahead=1
[ "$(date +%S | sed 's/^0//')" -lt 45 ] || ahead=2
when=$(date -d "+$ahead minute" +%H:%M)
started=$(date +%T)
job_home "starttime: \"$when\""$'\ninterval: "0"'
trap 'kill $PID 2>/dev/null || true; rm -rf "$WORK"' EXIT
start_daemon
wait_until 170 eval '[ "$(job_record)" = "2 0" ]' || fail "no scheduled run by $when (test started $started): $(job_record)"$'\n'"$(daemon_trace)"
expect_eq "$(grep -c '^start ' "$ENGINE_LOG")" 1 "engine runs"
has_name Job_Audit || fail "no Job_Audit (run due $when, test started $started)"$'\n'"$(daemon_trace)"
! has_name SyncNow || fail "a request was seen"
diff -r "$WORK/master" "$WORK/slave" || fail "trees differ"
stop_daemon
echo ok
