# The daemon in the foreground with a test home and --testlog: "Startup" and
# every command it handles reach the ktest log; internal names and garbage are
# refused at the inbox with a notice in the general log while it keeps
# serving; SIGHUP reloads ("DEBUG_ReloadReg", "ConfigChanged",
# "DEBUG_ReloadLogSettings" in order); a second daemon is refused; no secret
# sent in a command lands in any file; SIGTERM ends it with status 0 promptly
# (20 s allow for a loaded machine) and takes its queues along.
. "$(dirname "$0")/lib.sh"

need_no_daemon
export TOVRI_HOME=$WORK/home
Q=tovri_service_queue
trap 'kill $PID 2>/dev/null || true; rm -rf "$WORK"' EXIT

"$BIN/TovriHarbor" -d --testlog >"$WORK/daemon.out" 2>&1 &
PID=$!
wait_until 120 has_name Startup || fail "no Startup in the ktest log: $(cat "$WORK/daemon.out")"
expect "inbox queue made" test -e /dev/shm/$Q
expect "test input queue made under --testlog" test -e /dev/shm/tovri_test_input_queue
expect_eq "$(stat -c %a /dev/shm/$Q)" 660 "inbox mode"
expect_eq "$(daemon_pids)" "$PID" "daemon processes"

# A command from another process.
"$TT" queue send $Q SyncNow marker=first
expect "SyncNow handled" wait_until 120 has_line marker=first

# Refused: an internal name, and a message that is not a command.
"$TT" queue send $Q Job_Audit job_id=J1
printf 'garbage \001\002 not a command' >"$WORK/garbage"
"$TT" queue raw $Q "$WORK/garbage"
"$TT" queue send $Q SyncNow marker=second
expect "serving after refusals" wait_until 120 has_line marker=second
expect "refusal notice" wait_until 120 eval "general | grep -F '(not a command)' >/dev/null"
expect "Job_Audit refusal" eval \
  "general | grep -P '\t225\t.*\tJob_Audit\tnot accepted from tovri_service_queue$' >/dev/null"
expect "garbage refusal" eval \
  "general | grep -P '\t225\t.*\t\(not a command\)\tnot accepted from tovri_service_queue$' >/dev/null"
expect "Job_Audit not processed" ! has_name Job_Audit

# Secrets in commands: masked in the ktest log, written nowhere.
"$TT" queue send $Q UILoginResponse job_id=J src_id=T user=someone pass=Pw-One-7731
"$TT" queue send $Q RegisterClient "thpassword=Pw-Two-7731" "url=https://u:Pw-Three-7731@example.invalid/"
"$TT" queue send $Q SyncNow marker=third
expect "secrets case handled" wait_until 120 has_line marker=third
expect "no secret written" ! grep -rl 'Pw-[A-Za-z]*-7731' "$TOVRI_HOME"
expect "masked password in the ktest log" has_line 'pass=XXX'

# SIGHUP: the reload and its two announcements, in order.
before=$(ktest | ktest_names | wc -l)
kill -HUP $PID
expect "reloaded on SIGHUP" wait_until 120 has_line DEBUG_ReloadLogSettings
ktest | ktest_names | tail -n +"$((before + 1))" | grep -x -e DEBUG_ReloadReg -e ConfigChanged \
  -e DEBUG_ReloadLogSettings >"$WORK/reload"
expect_eq "$(cat "$WORK/reload")" $'DEBUG_ReloadReg\nConfigChanged\nDEBUG_ReloadLogSettings' "reload order"
kill -PIPE $PID
sleep 0.2
expect "SIGPIPE does not end the daemon" kill -0 $PID

# A second daemon is refused while this one runs.
status=0
"$BIN/TovriHarbor" -d >"$WORK/second.out" 2>&1 || status=$?
expect_eq "$status" 1 "second daemon's status"
expect --show "$WORK/second.out" "second daemon names the first" grep -q "already running as process $PID" "$WORK/second.out"

# SIGTERM: orderly end, promptly, status 0, no queue left.
daemon_stop
expect_eq "$STOP_STATUS" 0 "exit status after SIGTERM"
expect "SIGTERM ends it promptly (took $STOP_MS ms)" test "$STOP_MS" -lt 20000
for q in $Q tovri_test_input_queue; do expect "queue $q taken along" test ! -e /dev/shm/$q; done
echo ok
