# The client's other requests against a stand-in daemon (test-tool on the
# daemon's inbox, answers on the request's reply queue): registration by
# separate parameters and VMware settings with their passwords read from
# standard input ("-"), assuming a system identity, and what arrives for each.
. "$(dirname "$0")/lib.sh"
private_queues
TM=$BIN/tovrimessage
IN=$WORK/in
RECV=
trap '[ -z "$RECV" ] || kill "$RECV" 2>/dev/null || true' EXIT

request() { wait_until 120 grep -q '^reply_queue=' "$IN/1.cmd" 2>/dev/null; }
field() { sed -n "s/^$1=//p" "$IN/1.cmd"; }
# case NAME STATUS STDIN ANSWER ARGS...: the client with STDIN as its standard
# input; ANSWER (a command and its pairs, blank-separated; "-" none) is sent
# to the reply queue of its request.
case_run() {
  local name=$1 want=$2 input=$3 answer=$4 status=0 client
  shift 4
  start_inbox
  printf '%s' "$input" | "$TM" "$@" >"$WORK/out" 2>"$WORK/err" &
  client=$!
  expect "$name: the request arrives" request
  # shellcheck disable=SC2086
  [ "$answer" = - ] || "$TT" queue send "$(field reply_queue)" $answer >/dev/null
  wait "$client" || status=$?
  expect_eq "$status" "$want" "$name: exit status
$(cat "$WORK/out" "$WORK/err")"
}
out_has() { grep -qxF -- "$1" "$WORK/out"; }
err_has() { grep -qxF -- "$1" "$WORK/err"; }

case_run "-z by parameters" 0 $'Sep-Pw-1177\n' "UIRegistrationResp status=0" \
  -w 10 -z --thuser bob --thpassword - --thsystemname box2 --thorgid O5
expect_eq "$(sed -n 2p "$IN/1.cmd")" RegisterClient "-z by parameters: the command"
expect_eq "$(field user) $(field pass) $(field system_name) $(field org_id)" "bob Sep-Pw-1177 box2 O5" \
  "-z by parameters: the fields"
expect "-z by parameters: succeeded" out_has "Registration succeeded"

start_inbox
status=0
"$TM" -w 1 -r alice,-,box1 </dev/null >"$WORK/out" 2>"$WORK/err" || status=$?
expect_eq "$status" 1 "-r with an empty standard input: exit status"
expect "-r with an empty standard input: says so" err_has "tovrimessage: no password on standard input"
expect "-r with an empty standard input: nothing sent" test ! -e "$IN/1.cmd"

# The certificate store's password is read before the VMware password.
case_run "-m with passwords from standard input" 0 $'Cert-Pw-3391\nVm-Pw-2290\n' "vmw_cred_resp status=0" \
  -w 10 -m --vmhost vc.example --vmuser root --vmpassword - --vmcertspassword - --vmjavahome /opt/java
expect_eq "$(tail -n +3 "$IN/1.cmd" | grep -v '^reply_queue=' | tr '\n' ' ')" \
  "JavaHome=/opt/java VMwareCertsPassword=Cert-Pw-3391 hostname=vc.example uname=root upass=Vm-Pw-2290 " \
  "-m: the fields"
expect "-m: delivered" out_has "VMware settings delivered"
case_run "-m refused" 1 "" "vmw_cred_resp status=1 error_string=Host_unreachable" -w 10 -m --vmhost vc.example
expect "-m refused: failed" err_has "tovrimessage: VMware settings delivery failed"
expect "-m refused: why" out_has "Host_unreachable"

case_run "-z assuming an identity" 0 "" "UIRegistrationResp status=0" \
  -w 10 -z --thsystemid S-9 --thsystemkey K-9
expect_eq "$(sed -n 2p "$IN/1.cmd")" Registration "-z assuming: the command"
expect_eq "$(field system_id) $(field auth_key) $(field status)" "S-9 K-9 0" "-z assuming: the fields"
expect "-z assuming: assumed" out_has "System identity assumed"
# A refused enrolment: the failure line, then its cause in words for the
# statuses the client can tell apart, then the answer's own status line.
# status code | the cause line ("-" none)
while IFS='|' read -r status code cause; do
  [ -n "$status" ] || continue
  answer="RequestCredentials error_string=System_registration_failed status=$status"
  [ "$code" = - ] || answer="$answer code=$code"
  name="-r refused with status $status code $code"
  case_run "$name" 1 $'Enrol-Pw-5521\n' "$answer" -w 10 -r alice,-,box1
  expect "$name: failed" err_has "tovrimessage: Registration failed"
  if [ "$cause" = - ]; then
    expect "$name: no cause line" ! grep -q "Cause:" "$WORK/err"
  else
    expect --show "$WORK/err" "$name: the cause" err_has "tovrimessage: Cause: $cause"
  fi
  expect "$name: the status shown" out_has "status = $status"
  expect "$name: no password shown" ! grep -q "Enrol-Pw-5521" "$WORK/out" "$WORK/err"
done <<'TABLE'
-1|-|this system is enrolled already.
2001|-|the management server did not accept the user or the password.
5000|0|no management server is configured, or its answer had no status.
5000|2001|the management server could not be reached (transport status 2001).
5000|2203|the management server answered with an HTTP error (transport status 2203).
5000|2202|the secure connection to the management server failed (transport status 2202).
7|-|-
TABLE

# A daemon that is gone (killed) leaves its inbox behind: the client says it
# is not running, as when it never started, and sends nothing.
[ -z "$RECV" ] || { kill "$RECV" 2>/dev/null; wait "$RECV" 2>/dev/null || true; RECV=; }
"$TT" queue hold tovri_service_queue -t 60 --keep --ready "$WORK/held" &
HOLD=$!
wait_until 120 test -e "$WORK/held" || fail "the stand-in inbox did not start"
kill -KILL "$HOLD"
wait "$HOLD" 2>/dev/null || true
expect "a dead daemon's inbox is left" test -e /dev/shm/tovri_service_queue
status=0
"$TM" -g s >"$WORK/out" 2>"$WORK/err" || status=$?
expect_eq "$status" 1 "-g s after the daemon is gone: exit status"
expect --show "$WORK/err" "-g s after the daemon is gone: not running" err_has "tovrimessage: TovriHarbor is not running"
expect "-g s after the daemon is gone: nothing sent" ! grep -q "No response" "$WORK/err"

case_run "-z assuming without an answer" 1 "" - -w 1 -z --thsystemid S-9 --thsystemkey K-9
expect "-z assuming without an answer: uncertain" \
  err_has "tovrimessage: System assumption uncertain: check the Quessel website"

# On a terminal the password is read without echo; SIGINT while it is asked
# for ends the client with 130, the echo back and its reply queue gone.
if command -v python3 >/dev/null; then
  start_inbox
  python3 - "$TM" >"$WORK/pty" 2>&1 <<'PY' || true
import os, pty, signal, sys, termios, time
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], [sys.argv[1], "-r", "alice,-,box1"])
seen, end = b"", time.time() + 20
while b"password: " not in seen and time.time() < end:
    try:
        seen += os.read(fd, 100)
    except OSError:
        break
print("prompt", b"password: " in seen)
print("echo-while-asking", bool(termios.tcgetattr(fd)[3] & termios.ECHO))
os.kill(pid, signal.SIGINT)
_, status = os.waitpid(pid, 0)
print("status", os.waitstatus_to_exitcode(status))
print("echo-after", bool(termios.tcgetattr(fd)[3] & termios.ECHO))
PY
  expect_eq "$(tr '\n' ' ' <"$WORK/pty")" "prompt True echo-while-asking False status 130 echo-after True " \
    "a password asked for on a terminal"
  expect_eq "$(ls /dev/shm | grep -c '^tovri_client_queue\.' || true)" 0 "no reply queue after SIGINT"
fi
