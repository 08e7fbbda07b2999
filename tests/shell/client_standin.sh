# The command-line client against a stand-in daemon: test-tool receives on the
# daemon's inbox and answers on the reply queue each request names. What
# arrives for registration texts (or the error line), the status and
# registration-status lines, the registration outcomes and their exit codes,
# "-c" and "-s" with the lines of their answers (and without one); the
# desktop's queue is left alone, no reply queue outlives its client (also on
# SIGTERM, or when its process is gone), and a password read from standard
# input is in no process's argv.
. "$(dirname "$0")/lib.sh"
private_queues
TM=$BIN/tovrimessage
IN=$WORK/in

cleanup() {
  [ -z "${RECV:-}" ] || kill "$RECV" 2>/dev/null || true
  [ -z "${UI_PID:-}" ] || kill "$UI_PID" 2>/dev/null || true
}
trap cleanup EXIT

# request N: waits for the Nth request to be complete; false when none came.
request() { wait_until 120 grep -q '^reply_queue=' "$IN/$1.cmd" 2>/dev/null; }
field() { sed -n "s/^$2=//p" "$IN/$1.cmd"; }  # N KEY
# answer N COMMAND [k=v...]: answers request N on its reply queue.
answer() {
  local n=$1 queue
  shift
  request "$n" || fail "no request $n to answer"
  queue=$(field "$n" reply_queue)
  "$TT" queue send "$queue" "$@" >/dev/null
}
# The client in the background (standard input from $WORK/stdin when it
# exists); its output in $WORK/out, $WORK/err, its pid in CLIENT.
client_bg() {
  local input=/dev/null
  [ ! -e "$WORK/stdin" ] || input=$WORK/stdin
  "$TM" "$@" <"$input" >"$WORK/out" 2>"$WORK/err" &
  CLIENT=$!
}
# finish NAME STATUS: waits for the client and checks its exit status.
finish() {
  local status=0
  wait "$CLIENT" || status=$?
  expect_eq "$status" "$2" "$1: exit status
$(cat "$WORK/out" "$WORK/err")"
}
out_has() { grep -qxF -- "$1" "$WORK/out"; }
err_has() { grep -qxF -- "$1" "$WORK/err"; }
reply_queues() { ls /dev/shm | grep '^tovri_client_queue\.' || true; }

start_inbox
start_ui_listener
UI_INODE=$(stat -c %i /dev/shm/tovri_client_queue)

# ---- the registration text: what arrives in "RegisterClient" ----
# The client's private folder (the test account's group file Client.yaml).
export TOVRI_HOME=$WORK/home
mkdir -p -m 0700 "$TOVRI_HOME"
printf 'test_email: tester@example.com\ntest_password: Zulpa4821\n' >"$TOVRI_HOME/Client.yaml"
chmod 0600 "$TOVRI_HOME/Client.yaml"
n=0
# TEXT USER PASS SYSTEM ORG (ORG "-" for none)
while IFS='|' read -r text user pass system org; do
  start_inbox
  client_bg -w 0 -r "$text"
  finish "-r $text" 1
  expect "-r $text: arrives" request 1
  expect_eq "$(sed -n 2p "$IN/1.cmd")" RegisterClient "-r $text: command"
  expect_eq "$(field 1 user)" "$user" "-r $text: user"
  expect_eq "$(field 1 pass)" "$pass" "-r $text: password"
  expect_eq "$(field 1 system_name)" "$system" "-r $text: system name"
  if [ "$org" = - ]; then
    expect "-r $text: no org_id" ! grep -q '^org_id=' "$IN/1.cmd"
  else
    expect_eq "$(field 1 org_id)" "$org" "-r $text: org id"
  fi
  expect_eq "$(field 1 reply_queue)" "tovri_client_queue.$CLIENT" "-r $text: reply queue"
  n=$((n + 1))
done <<'CASES'
alice,secret,box1|alice|secret|box1|-
alice secret box1 org7|alice|secret|box1|org7
 alice , secret , box1 |alice|secret|box1|-
'al ice','p,w',box1|al ice|p,w|box1|-
'it\'s','c\\d',x|it's|c\d|x|-
test|tester@example.com|Zulpa4821|test|-
test,box1|tester@example.com|Zulpa4821|box1|-
test,x,box1|tester@example.com|Zulpa4821|test|-
test,box1,,org9|tester@example.com|Zulpa4821|box1|-
CASES
# Texts that do not make a registration: the error line, nothing sent.
while IFS='|' read -r text line; do
  start_inbox
  client_bg -w 0 -r "$text"
  finish "-r $text" 1
  expect "-r $text: the error line" err_has "tovrimessage: $line"
  sleep 0.2
  expect "-r $text: nothing sent" test ! -e "$IN/1.cmd"
done <<'CASES'
a,,x|user "a", system name "", org id "" (plus additional input)
a,b,c,d,e|user "a", system name "c", org id "d" (plus additional input)
'ab|user "", system name "", org id "" (plus additional input)
a,b|user "a", system name "", org id ""
CASES
chmod 0644 "$TOVRI_HOME/Client.yaml"
start_inbox
client_bg -w 0 -r test,box1
finish "test account in a readable file" 1
expect "test account in a readable file: refused" grep -q "must be a file of your own with mode 0600" "$WORK/err"
expect "test account in a readable file: nothing sent" test ! -e "$IN/1.cmd"

# ---- status ----
start_inbox
client_bg -w 10 -g s
answer 1 UIJobSummaryResp UIKJobValid=true "UIKJobTitle=Job A" "UIKTaskTitle=Sync" "UIKInfoString=Job A is Running" \
  UIKTaskPercent=42 "UIKNextStartString=Next start: never"
finish "-g s" 0
expect_eq "$(sed -n 2p "$IN/1.cmd")" UIJobSummaryReq "-g s: asks for the job summary"
expect_eq "$(cat "$WORK/out")" "Job A
Sync
Job A is Running
Percentage Complete: 42
Next start: never" "-g s: the lines"
start_inbox
client_bg -w 10 -g s
answer 1 UIJobSummaryResp UIKJobValid=true "UIKJobTitle=Job A" UIKTaskPercent=0
finish "-g s at 0 %" 0
expect "-g s at 0 %: no percentage line" ! grep -q Percentage "$WORK/out"
start_inbox
client_bg -w 1 -g s
finish "-g s without an answer" 1
expect "-g s without an answer: says so" err_has "tovrimessage: No response to status request"

# ---- registration outcomes ----
start_inbox
client_bg -w 10 -r alice,secret,box1
# As the daemon does, the address follows the answer at once.
answer 1 UIRegistrationResp status=0 --then DisplayURL url=https://tev.example/systems/box1
finish "-r accepted" 0
expect_eq "$(cat "$WORK/out")" "Registration succeeded
Registered system box1
Please go to this URL to configure your system:
https://tev.example/systems/box1" "-r accepted: succeeded, names the system and gives the address"
start_inbox
client_bg -w 10 -r alice,secret,box1
answer 1 RequestCredentials "error_string=Choose an organisation" status=0 org_id0=7 org_name0=Seven \
  org_id1=9 org_name1=Nine org_id3=11 org_name3=Eleven
finish "-r with organisations" 3
expect "-r with organisations: asks for one" err_has "tovrimessage: Registration requires Org Id"
expect_eq "$(grep ': ' "$WORK/out")" "7: Seven
9: Nine" "-r with organisations: the list up to the first gap"
start_inbox
client_bg -w 10 -r alice,secret,box1
answer 1 RequestCredentials "error_string=Bad password" status=4
finish "-r refused" 1
expect "-r refused: failed" err_has "tovrimessage: Registration failed"
expect "-r refused: why" out_has "Bad password"
start_inbox
client_bg -w 10 -r alice,secret,box1
request 1 || fail "no registration request"
"$TT" queue send "$(field 1 reply_queue)" UIConfigChanged system_name=box1 >/dev/null
sleep 0.5
answer 1 RequestCredentials "error_string=Bad password"
finish "a configuration notice is no registration" 1

# ---- registration status ----
start_inbox
client_bg -w 10 -g sr
answer 1 UIJobSummaryResp UIKJobValid=true "UIKJobTitle=Job A"
answer 2 UIConfigChanged system_name=box1
finish "-g sr" 0
expect_eq "$(sed -n 2p "$IN/1.cmd") $(sed -n 2p "$IN/2.cmd")" "UIJobSummaryReq UIActive" "-g sr: status first"
expect "-g sr: registered" out_has "Registered as system box1"
start_inbox
client_bg -w 10 -g r
answer 1 RequestCredentials
finish "-g r unregistered" 1
expect "-g r unregistered: says so" out_has "Unregistered"
# A system with its id and key but no name yet is registered: the
# configuration's answer counts whatever the name.
start_inbox
client_bg -w 10 -g r
answer 1 UIConfigChanged system_name=
finish "-g r without a system name" 0
expect "-g r without a system name: the configuration's line" out_has "No system registered "
expect "-g r without a system name: not called unregistered" ! out_has "Unregistered"
# An unregistered daemon follows the configuration with the request for
# credentials, which fails the query.
start_inbox
client_bg -w 10 -g r
answer 1 UIConfigChanged system_name= --then RequestCredentials
finish "-g r unregistered, configuration first" 1
expect "-g r unregistered, configuration first: the configuration's line" out_has "No system registered "

# ---- commands answered with a line ----
start_inbox
client_bg -w 20 -c -s
answer 1 UIRequestResp request=DEBUG_ReloadReg status=0 "message=Reloaded the files: 1 job."
answer 2 UIRequestResp request=SyncNow status=1 "message=A job runs."
finish "-s -c" 0
expect "-s -c: sending" out_has "Sending command SyncNow"
expect "-s -c: the reload's answer" out_has "Reloaded the files: 1 job."
expect "-s -c: the start's answer" out_has "A job runs."
expect_eq "$(sed -n 2p "$IN/1.cmd") $(sed -n 2p "$IN/2.cmd")" "DEBUG_ReloadReg SyncNow" "-s -c: reload first"
# No job to start fails; no answer in time leaves the sent request's 0.
start_inbox
client_bg -w 20 -s
answer 1 UIRequestResp request=SyncNow status=2 "message=No job to start."
finish "-s without a job" 1
expect "-s without a job: said on standard error" err_has "tovrimessage: No job to start."
start_inbox
client_bg -w 1 -s
finish "-s unanswered" 0
expect "-s unanswered: said" err_has "tovrimessage: no answer from the daemon within 1 s; the request was sent"
start_inbox
client_bg -x runit a=b=c =x x= y
finish "-x" 0
request 1 || true
expect_eq "$(tail -n +2 "$IN/1.cmd" | grep -v '^reply_queue=')" "ExeCommand
=x=
a=b=c
command_name=runit
x==
y=" "-x: the pairs"
start_inbox
client_bg -p http://user:pw@proxy.example:3128 -a any
finish "-p -a" 0
expect "-p -a: shown without credentials" out_has 'Sending proxy "http://proxy.example:3128", auth scheme "any" to server'
request 1 || true
expect "-p -a: the URL as given" grep -qxF "proxy_server=http://user:pw@proxy.example:3128" "$IN/1.cmd"

# ---- the password from standard input is in no argv ----
start_inbox
echo "Hidden7392" >"$WORK/stdin"
client_bg -w 10 -r alice,-,box1
request 1 || fail "no registration request"
expect_eq "$(field 1 pass)" Hidden7392 "-r alice,-,box1: the password from standard input"
found=
for p in /proc/[0-9]*; do
  grep -qa Hidden7392 "$p/cmdline" 2>/dev/null && found="$found ${p#/proc/}"
done
expect_eq "$found" "" "the password in no argv"
answer 1 UIRegistrationResp status=0
finish "-r alice,-,box1" 0
rm -f "$WORK/stdin"

# ---- the reply queue ----
start_inbox
client_bg -w 30 -g s
request 1 || fail "no status request"
expect "a waiting client has its reply queue" test -e "/dev/shm/tovri_client_queue.$CLIENT"
expect_eq "$(stat -c %a "/dev/shm/tovri_client_queue.$CLIENT")" 660 "reply queue mode"
kill -TERM "$CLIENT"
finish "SIGTERM" 143
expect "SIGTERM: the reply queue removed" test ! -e "/dev/shm/tovri_client_queue.$CLIENT"
"$TT" queue hold tovri_client_queue.999999 -t 0 --keep
"$TT" queue hold "tovri_client_queue.$$" -t 0 --keep
start_inbox
client_bg -w 0 -g s
finish "a client after a lost one" 1
expect "the queue of a process that is gone removed" test ! -e /dev/shm/tovri_client_queue.999999
expect "the queue of a live process kept" test -e "/dev/shm/tovri_client_queue.$$"
"$TT" queue hold "tovri_client_queue.$$" -t 0
expect_eq "$(reply_queues)" "" "no reply queue left"

# ---- the desktop's queue ----
expect_eq "$(stat -c %i /dev/shm/tovri_client_queue)" "$UI_INODE" "the desktop's queue file kept"
expect_eq "$(ui_count UIJobSummaryResp)$(ui_count UIConfigChanged)" 00 "the desktop's queue got no answer"
"$TT" queue send tovri_client_queue UIMessage after=clients >/dev/null
expect "the desktop's reader still receives" wait_until 120 ui_has UIMessage after=clients
