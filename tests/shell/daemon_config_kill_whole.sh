#!/bin/bash
# A configuration answer that changes both the jobs and many keys (Tev
# double), stored by a daemon killed with SIGKILL the moment the keys file
# (Config.yaml) shows the new generation, three times over: each time the
# next start, whose first configuration call fails, so that it brings the
# stored configuration into use, finds the group "Config" and its job nodes
# one generation whole, the earlier one or the new one (never the new keys
# with the earlier jobs), and no part of the interrupted store is left in
# the home.
. "$(dirname "$0")/lib.sh"

need_no_daemon
command -v python3 >/dev/null && python3 -c 'import yaml' 2>/dev/null || skip "no python3-yaml"
use_app_dir
export TOVRI_HOME=$WORK/home
start_tev_server
home_identity S1 'k+whole/kill='
PID= KILLER=
trap 'kill -KILL $PID $KILLER 2>/dev/null || true; tev_cleanup' EXIT

KEYS=30000
. "$(dirname "$0")/sysconfig/generations.sh"

# The watcher: once ready, it looks at Config.yaml without pause and, the
# moment a new file stands there whose first key says the new generation,
# kills the daemon named in its pid file with SIGKILL.
cat >"$WORK/kill_at_new_keys.py" <<'PY'
import os, signal, sys, time
path, pidfile, ready = sys.argv[1:]
marker = b"Agen: new"
inode = os.stat(path).st_ino
open(ready, "w").close()
deadline = time.monotonic() + 360
while time.monotonic() < deadline:
    try:
        now = os.stat(path).st_ino
    except FileNotFoundError:
        continue
    if now == inode:
        continue
    inode = now
    try:
        with open(path, "rb") as f:
            head = f.read(len(marker))
    except FileNotFoundError:
        continue
    if head == marker:
        os.kill(int(open(pidfile).read()), signal.SIGKILL)
        sys.exit(0)
sys.exit(1)
PY

# ---- the earlier configuration, stored whole ----
answer old
daemon_start ConfigReady
daemon_stop
[ "$(generation)" = old ] || fail "the earlier configuration was not stored: $(generation)"
mkdir "$WORK/old" && cp -p "$TOVRI_HOME"/Config*.yaml "$WORK/old/" || fail "could not keep the earlier configuration"

for round in 1 2 3; do
  # The new answer over the earlier configuration; SIGKILL at its keys.
  cp -p "$WORK/old"/Config*.yaml "$TOVRI_HOME/"
  rm -f "$TEV_DIR/script/cmd/config/info_v3.json" "$WORK/ready" "$WORK/pid"
  answer new
  python3 "$WORK/kill_at_new_keys.py" "$TOVRI_HOME/Config.yaml" "$WORK/pid" "$WORK/ready" &
  KILLER=$!
  wait_until 120 test -e "$WORK/ready" || fail "the watcher did not start"
  "$BIN/TovriHarbor" -d --testlog >>"$WORK/daemon.out" 2>&1 &
  PID=$!
  echo "$PID" >"$WORK/pid"
  wait "$KILLER" || fail "round $round: the keys file never showed the new generation: $(tail -n 5 "$WORK/daemon.out")"
  KILLER=
  status=0
  wait "$PID" || status=$?
  PID=
  expect_eq "$status" 137 "round $round: the daemon was killed by SIGKILL"

  # The next start's configuration call fails: the stored configuration
  # comes into use.
  tev_script cmd/config/info_v3 '{"status": 500}'
  daemon_start ConfigReady
  got=$(generation)
  expect "round $round: the next start finds one generation whole ($got)" test "$got" = old -o "$got" = new
  daemon_stop
  expect_eq "$STOP_STATUS" 0 "round $round: the next start's daemon ends with status 0"
  # Looked at once the daemon has stopped: while it runs, a key it records
  # in place (the bucket manager's token) shows its own temporary.
  expect_eq "$(ls -A "$TOVRI_HOME" | grep -c '^\.Config' || true)" 0 \
    "round $round: no part of the interrupted store is left ($(ls -A "$TOVRI_HOME" | tr '\n' ' '))"
  expect_eq "$(generation)" "$got" "round $round: the generation in use stays stored"
done
echo "daemon config kill whole: done"
