# The daemon in the foreground with a test home and --testlog: "Startup" and
# every command it handles reach the ktest log; internal names and garbage are
# refused at the inbox with a notice in the general log while it keeps
# serving; SIGHUP reloads ("DEBUG_ReloadReg", "ConfigChanged",
# "DEBUG_ReloadLogSettings" in order); a second daemon is refused; no secret
# sent in a command lands in any file; SIGTERM ends it with status 0 within
# 2 s and takes its queues along.
. "$(dirname "$0")/lib.sh"

need_no_daemon
export TOVRI_HOME=$WORK/home
Q=tovri_service_queue
trap 'kill $PID 2>/dev/null || true; rm -rf "$WORK"' EXIT

"$BIN/TovriHarbor" -d --testlog >"$WORK/daemon.out" 2>&1 &
PID=$!
wait_until 10 has_name Startup || fail "no Startup in the ktest log: $(cat "$WORK/daemon.out")"
[ -e /dev/shm/$Q ] || fail "no inbox queue"
[ -e /dev/shm/tovri_test_input_queue ] || fail "no test input queue under --testlog"
expect_eq "$(stat -c %a /dev/shm/$Q)" 660 "inbox mode"
[ "$(daemon_pids)" = "$PID" ] || fail "daemon processes: $(daemon_pids)"

# A command from another process.
"$TT" queue send $Q SyncNow marker=first
wait_until 5 has_line marker=first || fail "SyncNow not handled"

# Refused: an internal name, and a message that is not a command.
"$TT" queue send $Q Job_Audit job_id=J1
printf 'garbage \001\002 not a command' >"$WORK/garbage"
"$TT" queue raw $Q "$WORK/garbage"
"$TT" queue send $Q SyncNow marker=second
wait_until 5 has_line marker=second || fail "stopped serving"
wait_until 5 eval "general | grep -F '(not a command)' >/dev/null" || fail "no refusal notice"
general | grep -P '\t225\t.*\tJob_Audit\tnot accepted from tovri_service_queue$' >/dev/null ||
  fail "Job_Audit refusal: $(general | grep -P '\t225\t')"
general | grep -P '\t225\t.*\t\(not a command\)\tnot accepted from tovri_service_queue$' >/dev/null ||
  fail "garbage refusal"
! has_name Job_Audit || fail "Job_Audit was processed"

# Secrets in commands: masked in the ktest log, written nowhere.
"$TT" queue send $Q UILoginResponse job_id=J src_id=T user=someone pass=Pw-One-7731
"$TT" queue send $Q RegisterClient "thpassword=Pw-Two-7731" "url=https://u:Pw-Three-7731@example.invalid/"
"$TT" queue send $Q SyncNow marker=third
wait_until 5 has_line marker=third || fail "secrets case not handled"
! grep -rl 'Pw-[A-Za-z]*-7731' "$TOVRI_HOME" || fail "a secret was written"
has_line 'pass=XXX' || fail "masked password not in the ktest log"

# SIGHUP: the reload and its two announcements, in order.
before=$(ktest | ktest_names | wc -l)
kill -HUP $PID
wait_until 5 has_line DEBUG_ReloadLogSettings || fail "no reload"
ktest | ktest_names | tail -n +"$((before + 1))" | grep -x -e DEBUG_ReloadReg -e ConfigChanged \
  -e DEBUG_ReloadLogSettings >"$WORK/reload"
printf 'DEBUG_ReloadReg\nConfigChanged\nDEBUG_ReloadLogSettings\n' | cmp -s - "$WORK/reload" ||
  fail "reload order: $(cat "$WORK/reload")"
kill -PIPE $PID
sleep 0.2
kill -0 $PID || fail "SIGPIPE ended the daemon"

# A second daemon is refused while this one runs.
status=0
"$BIN/TovriHarbor" -d >"$WORK/second.out" 2>&1 || status=$?
expect_eq "$status" 1 "second daemon's status"
grep -q "already running as process $PID" "$WORK/second.out" || fail "second daemon: $(cat "$WORK/second.out")"

# SIGTERM: orderly end within 2 s, status 0, no queue left.
start=$(date +%s%N)
kill -TERM $PID
status=0
wait $PID || status=$?
elapsed=$((($(date +%s%N) - start) / 1000000))
expect_eq "$status" 0 "exit status after SIGTERM"
[ "$elapsed" -lt 2000 ] || fail "SIGTERM took $elapsed ms"
for q in $Q tovri_test_input_queue; do [ ! -e /dev/shm/$q ] || fail "queue $q left behind"; done
echo ok
