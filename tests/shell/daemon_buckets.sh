#!/bin/bash
# The daemon's bucket manager and customer log: the data token of "Config"
# is taken when the stored configuration comes into use at start and erased
# from Config.yaml, and lands in no file of the home; a customer-visible
# "KEvent" sent to the inbox is written to Logs/cust-<date>.log (0600) in the
# default format, while an engineering-only one and one that is not
# customer-visible are not.
. "$(dirname "$0")/lib.sh"

need_no_daemon
use_app_dir
export TOVRI_HOME=$WORK/home
mkdir -p -m 0700 "$TOVRI_HOME"
Q=tovri_service_queue
TOKEN='Daemon-Tok-8812'
ENC_TOKEN=$("$TT" config encode dataapi_token "$TOKEN")
"$TT" config record "$TOVRI_HOME" Config "dataapi_token=$ENC_TOKEN" account_number=77 ||
  fail "could not record the token"
grep -q dataapi_token "$TOVRI_HOME/Config.yaml" || fail "the token is not in Config.yaml before the start"
# A registered system whose first configuration call fails: the stored
# configuration comes into use, and with it the token.
home_runs_stored_jobs
trap 'kill $PID 2>/dev/null || true; rm -rf "$WORK"' EXIT

daemon_start
expect "the token is erased from Config.yaml after the start" \
  wait_until 120 eval "! grep -q dataapi_token '$TOVRI_HOME/Config.yaml'"
expect "the account number stays" grep -q "account_number" "$TOVRI_HOME/Config.yaml"

# event CODE ENGINEERING-ONLY FIELD1 FIELD2: a complete "KEvent" to the inbox.
event() {
  "$TT" queue send $Q KEvent event_code="$1" engineering_only="$2" timestamp="$(date +%s)" source=shelltest \
    component=shelltest session_id=1 source_file=daemon_buckets.sh source_line=1 severity=medium \
    1="$3" 2="$4"
}
event 236 false visible-marker-1 socket
event 236 true engineering-marker-2 socket
event 223 false hidden-marker-3 x
event 236 false visible-marker-4 fifo
"$TT" queue send $Q SyncNow marker=events-sent
expect "events handled" wait_until 120 has_line marker=events-sent
CUST=$TOVRI_HOME/Logs/cust-$TODAY.log
expect "customer log written" wait_until 120 eval "grep -q visible-marker-4 '$CUST' 2>/dev/null"
expect "customer-visible event in the default format" \
  grep -qE '^[0-9].* Not synced: visible-marker-1 is a socket, which is not supported$' "$CUST"
expect "engineering-only event not in the customer log" ! grep -q engineering-marker-2 "$CUST"
expect "event that is not customer-visible not in the customer log" ! grep -q hidden-marker-3 "$CUST"
expect_eq "$(stat -c %a "$CUST")" 600 "customer log mode"

kill -TERM $PID
status=0
wait $PID || status=$?
expect_eq "$status" 0 "exit status after SIGTERM"
B64=$(printf %s "$TOKEN" | base64 -w0)
for secret in "$TOKEN" "$ENC_TOKEN" "$B64"; do
  expect "no file of the home holds the token ($secret)" ! grep -rqF -- "$secret" "$TOVRI_HOME"
done
