#!/bin/bash
# The daemon with a Tev call in flight: a "RegisterClient" from another
# process reaches the Tev double (whose answer would take 30 s), and SIGTERM
# still ends the daemon with status 0 within 2 s; the interrupted call
# publishes no "Registration", and the password it carried lands in no file
# of the home.
. "$(dirname "$0")/lib.sh"

need_no_daemon
use_app_dir
export TOVRI_HOME=$WORK/home
start_tev_server
tev_script cmd/register/system_v3 '{"delay": 30}'
Q=tovri_service_queue
trap 'kill $PID 2>/dev/null || true; tev_cleanup' EXIT

"$BIN/TovriHarbor" -d --testlog >"$WORK/daemon.out" 2>&1 &
PID=$!
if ! wait_until 10 has_name Startup; then
  # Another test's daemon may have started since need_no_daemon looked.
  grep -q "already running as process" "$WORK/daemon.out" && skip "$(grep -m1 'already running' "$WORK/daemon.out")"
  fail "no Startup in the ktest log: $(cat "$WORK/daemon.out")"
fi
"$TT" queue send $Q RegisterClient user=someone pass=Daemon-Pw-3381 system_name=box
wait_until 10 eval "grep -q '\"/cmd/register/system_v3\"' '$TEV_LOG' 2>/dev/null" ||
  fail "the registration did not reach the double: $(cat "$WORK/daemon.out")"

start=$(date +%s%N)
kill -TERM $PID
status=0
wait $PID || status=$?
elapsed=$((($(date +%s%N) - start) / 1000000))
expect_eq "$status" 0 "exit status after SIGTERM"
[ "$elapsed" -lt 2000 ] || fail "SIGTERM took $elapsed ms with a Tev call in flight"
! has_name Registration || fail "an interrupted call published its answer"
! grep -rl Daemon-Pw-3381 "$TOVRI_HOME" || fail "the password was written"
echo "daemon tev shutdown: ok"
