#!/bin/bash
# A configuration answer that changes both the jobs and many keys, stored by
# the daemon while SIGTERM comes (Tev double): at every moment tried, from
# the answer's arrival until it is stored, the group "Config" and its job
# nodes on disk are afterwards either the earlier configuration whole or
# the new one whole, never new jobs with the earlier keys or the reverse.
. "$(dirname "$0")/lib.sh"

need_no_daemon
command -v python3 >/dev/null && python3 -c 'import yaml' 2>/dev/null || skip "no python3-yaml"
use_app_dir
export TOVRI_HOME=$WORK/home
start_tev_server
home_identity S1 'k+whole/stop='
PID=
trap 'kill $PID 2>/dev/null || true; tev_cleanup' EXIT

KEYS=150000
. "$(dirname "$0")/sysconfig/generations.sh"

# ---- the earlier configuration, stored whole ----
answer old
daemon_start ConfigReady
daemon_stop
[ "$(generation)" = old ] || fail "the earlier configuration was not stored: $(generation)"
mkdir "$WORK/old" && cp -p "$TOVRI_HOME"/Config*.yaml "$WORK/old/" || fail "could not keep the earlier configuration"

# ---- the new one, SIGTERM at moments after its arrival ----
answer new
seen=new_never
# The test framework logs each command before any module handles it: the
# delays count from the answer's arrival at the configuration module.
for delay in 0 0.1 0.25 0.5 0.8 1.2 2 4; do
  cp -p "$WORK/old"/Config*.yaml "$TOVRI_HOME/"
  loaded=$(name_count ConfigLoaded)
  daemon_start
  wait_until 120 eval '[ "$(name_count ConfigLoaded)" -gt "$loaded" ]' ||
    fail "the new answer was not delivered: $(tail -n 5 "$WORK/daemon.out")"
  sleep "$delay"
  daemon_stop
  expect_eq "$STOP_STATUS" 0 "SIGTERM $delay s after the answer: exit status"
  got=$(generation)
  expect "SIGTERM $delay s after the answer: the stored configuration is one whole ($got)" \
    test "$got" = old -o "$got" = new
  [ "$got" != new ] || seen=new
done
echo "# the new configuration was stored whole by the end of the delays: $seen"
echo ok
