#!/bin/bash
# The daemon with a Tev call in flight: a "RegisterClient" from another
# process reaches the Tev double (whose answer would take 30 s), and SIGTERM
# still ends the daemon with status 0 at once, not after the answer; the interrupted call
# publishes no "Registration", and the password it carried lands in no file
# of the home.
. "$(dirname "$0")/lib.sh"

need_no_daemon
use_app_dir
export TOVRI_HOME=$WORK/home
start_tev_server
tev_script cmd/register/system_v3 '{"delay": 30}'
Q=tovri_service_queue
PID=
trap 'kill $PID 2>/dev/null || true; tev_cleanup' EXIT

daemon_start
"$TT" queue send $Q RegisterClient user=someone pass=Daemon-Pw-3381 system_name=box
wait_until 120 eval "grep -q '\"/cmd/register/system_v3\"' '$TEV_LOG' 2>/dev/null" ||
  fail "the registration did not reach the double: $(cat "$WORK/daemon.out")"

daemon_stop
expect_eq "$STOP_STATUS" 0 "exit status after SIGTERM"
[ "$STOP_MS" -lt 20000 ] || fail "SIGTERM took $STOP_MS ms with a Tev call in flight"
! has_name Registration || fail "an interrupted call published its answer"
! grep -rl Daemon-Pw-3381 "$TOVRI_HOME" || fail "the password was written"
echo "daemon tev shutdown: ok"
