# The daemon detached: the command returns 0 once the daemon has started; the
# daemon leads its own session, works in "$TOVRI_HOME/Logs", has /dev/null on
# its standard streams and the file-creation mask 022, and has no test queue.
# A start that fails (too few file descriptors) returns 1 and leaves nothing
# running.
. "$(dirname "$0")/lib.sh"

need_no_daemon
export TOVRI_HOME=$WORK/home
no_daemon() { [ -z "$(daemon_pids)" ]; }
stop_all() {
  local p
  for p in $(daemon_pids); do kill -TERM "$p" 2>/dev/null || true; done
  wait_until 120 no_daemon || fail "daemon did not stop"
}
trap 'stop_all || true; rm -rf "$WORK"' EXIT

status=0
"$BIN/TovriHarbor" || status=$?
expect_eq "$status" 0 "status of the detaching command"
PID=$(daemon_pids)
[ -n "$PID" ] && [ "$(echo "$PID" | wc -l)" = 1 ] || fail "daemon processes: [$PID]"
# Field 6 of stat is the session id (the command name may hold no blanks here).
expect_eq "$(awk '{ print $6 }' "/proc/$PID/stat")" "$PID" "session leader"
expect_eq "$(readlink "/proc/$PID/cwd")" "$TOVRI_HOME/Logs" "working directory"
for fd in 0 1 2; do expect_eq "$(readlink "/proc/$PID/fd/$fd")" /dev/null "descriptor $fd"; done
expect_eq "$(awk '/^Umask:/ { print $2 }' "/proc/$PID/status")" 0022 "file-creation mask"
[ -e /dev/shm/tovri_service_queue ] || fail "no inbox"
[ ! -e /dev/shm/tovri_test_input_queue ] || fail "test input queue without the test framework"
ls "$TOVRI_HOME"/Logs/raw-*.log >/dev/null || fail "no general log under the home"
kill -TERM "$PID"
wait_until 120 no_daemon || fail "daemon did not stop"
[ ! -e /dev/shm/tovri_service_queue ] || fail "inbox left behind"

# Failing starts: with too few descriptors the start cannot finish. Every
# refused start must say so (1) and leave no daemon; the first limit that is
# enough must start one (0).
failed=0
for n in 4 5 6 7 8 9 10 11 12 13 14 15 16 18 20 24 28 32 40 48 64; do
  status=0
  (ulimit -n $n && exec "$BIN/TovriHarbor") >/dev/null 2>&1 || status=$?
  # 127: too few even to load the program's libraries.
  [ "$status" = 127 ] && continue
  if [ "$status" = 1 ]; then
    failed=$((failed + 1))
    sleep 0.2
    no_daemon || fail "limit $n: status 1 but a daemon runs"
    continue
  fi
  expect_eq "$status" 0 "status with $n descriptors"
  [ -n "$(daemon_pids)" ] || fail "limit $n: status 0 but no daemon"
  stop_all
  break
done
[ "$failed" -gt 0 ] || fail "no descriptor limit made the start fail"
echo ok
