# The command-line client without a daemon: its usage (a golden file, no
# hidden option named), the exit codes of command lines that cannot be carried
# out (2), of missing input (1) and of requests to a daemon that does not run
# (1, nothing sent); no reply queue is left behind.
. "$(dirname "$0")/lib.sh"
private_queues
TM=$BIN/tovrimessage

# run NAME EXPECTED-STATUS ARGS...: runs the client, its output in
# $WORK/out and $WORK/err, and checks its exit status.
run() {
  local name=$1 want=$2 status=0
  shift 2
  "$TM" "$@" </dev/null >"$WORK/out" 2>"$WORK/err" || status=$?
  expect_eq "$status" "$want" "$name: exit status"
}
err_has() { grep -qxF -- "$1" "$WORK/err"; }

run "--help" 0 --help
expect "--help: the usage" cmp "$WORK/out" "$SRC/tests/data/tool/usage.txt"
expect "--help: nothing on standard error" test ! -s "$WORK/err"
for hidden in register execute thuser thpassword thsystemname thorgid thsystemid thsystemkey positional \
  vmjavahome vmlibraries vmcerts vmcertspassword vmhost vmuser vmpassword; do
  expect "--help: no $hidden" ! grep -qF -- "--$hidden " "$WORK/out"
done
run "-h with an action" 0 -h -s
expect "-h with an action: only the usage" cmp "$WORK/out" "$SRC/tests/data/tool/usage.txt"

# Command lines that cannot be carried out: the message, then the usage, on
# standard error; nothing on standard output.
usage_error() {  # NAME MESSAGE ARGS...
  local name=$1 message=$2
  shift 2
  run "$name" 2 "$@"
  expect "$name: says why" err_has "tovrimessage: $message"
  expect "$name: the usage on standard error" grep -qx "Supported options:" "$WORK/err"
  expect "$name: nothing on standard output" test ! -s "$WORK/out"
}
usage_error "--bogus" "Error parsing command line: unrecognised option '--bogus'" --bogus
usage_error "-w x" "Error parsing command line: the argument ('x') for option '--wait' is invalid" -w x -s
usage_error "-s -s" "Error parsing command line: option '--syncnow' cannot be specified more than once" -s -s
usage_error "-g without a value" "Error parsing command line: the required argument for option '--get' is missing" -g
sets="--tovriregister takes --thuser, --thpassword and --thsystemname (and --thorgid), or --thsystemid and --thsystemkey"
usage_error "-z --thuser a" "$sets" -z --thuser a
usage_error "-z with all five" "$sets" -z --thuser a --thpassword b --thsystemname c --thsystemid d --thsystemkey e
usage_error "a word without -x" 'unexpected argument "word" (arguments follow --execute only)' word
usage_error "-g x" "--get takes s (status), r (registration status) or both" -g x
usage_error "no action" "nothing to do" -q -v -w 3

# Missing input: said before anything is sent, exit status 1.
run "-z --thorgid x" 1 -z --thorgid x
expect "-z --thorgid x: says so" err_has "tovrimessage: System registration requires parameters."
run "-r a,b" 1 -r a,b
expect "-r a,b: what is required" err_has "tovrimessage: Registration requires user, password, system name, and optional org id."
expect "-r a,b: what was understood" err_has 'tovrimessage: user "a", system name "", org id ""'
run "-r with six fields" 1 -r "a,secret,c,d,e,f"
expect "-r with six fields: more input" err_has 'tovrimessage: user "a", system name "c", org id "d" (plus additional input)'
expect "-r with six fields: no password shown" ! grep -q secret "$WORK/err"
run "-m without settings" 1 -m
expect "-m without settings: says so" err_has "tovrimessage: VMware environment requires settings. See --help."

# No daemon: nothing counts as sent.
for args in "-s" "-g s" "-c" "-g r" "-r u,p,box" "-x cmd a=b"; do
  # shellcheck disable=SC2086
  run "$args without a daemon" 1 $args
  expect "$args without a daemon: not running" err_has "tovrimessage: TovriHarbor is not running"
  expect "$args without a daemon: nothing sent" ! grep -q "Sending command" "$WORK/out"
done

# A queue of the daemon's name that only root and another group may open.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  "$TT" queue hold tovri_service_queue -t 600 --ready "$WORK/held" &
  HOLD=$!
  wait_until 120 test -e "$WORK/held" || fail "the stand-in inbox did not start"
  status=0
  TM_OTHER=$(other_user_copy tovrimessage) || fail "could not copy the client for another user"
  setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$WORK" "$TM_OTHER" -s \
    >"$WORK/out" 2>"$WORK/err" </dev/null || status=$?
  expect_eq "$status" 1 "-s as another user: exit status"
  expect --show "$WORK/err" "-s as another user: permission denied" \
    err_has "tovrimessage: permission denied on tovri_service_queue (root or group $(id -gn) only)"
  kill "$HOLD" 2>/dev/null || true
  wait "$HOLD" 2>/dev/null || true
fi

expect "no reply queue left" test -z "$(ls /dev/shm | grep '^tovri_client_queue\.' || true)"
expect "the desktop's queue never made" test ! -e /dev/shm/tovri_client_queue
