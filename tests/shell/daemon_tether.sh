#!/bin/bash
# The daemon's Tev tether against the Tev double (foreground daemon, test
# home, identity and servers in the group files):
#   - the long poll on the wire: GET /ping/ping/subscribe_v2 with the system
#     id, the key percent-escaped and the daemon's process id;
#   - pushes become commands: "sync_now" SyncNow, "show_dialog"
#     UITEVDialogPing with the payload's pairs, "stop_current_restore"
#     SyncStop_Service, "dictionary" with an address dictionary_load with the
#     dictionary's ".tmp" path; "Config" and an unknown value nothing;
#   - three "config" pushes within 1 s: one "LoadConfig", about 2 s after the
#     last;
#   - a 500 answer: the next poll 30-31 s later;
#   - "tether_sec" 2: polls repeat every 2 s;
#   - SIGTERM during a held poll: exit 0 at once (not when the poll ends);
#   - the key shows in no file of the home.
# The windows of the timings are wide on their late side, and a little on
# their early side where the double notes an arrival late, for a loaded
# two-core machine: their early side is what shows the behaviour.
. "$(dirname "$0")/lib.sh"
command -v jq >/dev/null || skip "no jq"

need_no_daemon
use_app_dir
export TOVRI_HOME=$WORK/home
start_tev_server
KEY='a+b/c='
ENC=$("$TT" config encode system_key "$KEY")
"$TT" config record "$TOVRI_HOME" System system_id=S1 "system_key=$ENC" syshello_delay=0-0 >/dev/null
printf 'debug_vvv: [KTevTether]\n' >"$TOVRI_HOME/Debug.yaml"
PID=
trap 'kill $PID 2>/dev/null || true; tev_cleanup' EXIT
daemon_start

# The polls the double logged, one JSON line each; their count.
polls() { jq -c 'select(.path | startswith("/ping/ping/subscribe_v2"))' "$TEV_LOG" 2>/dev/null; }
poll_count() { polls | wc -l; }
# The commands of the ktest log but events, test echoes and the bucket
# manager's requests for bucket ids (for the system information's bucket), one
# a line.
commands() {
  ktest | ktest_names | grep -vx -e KEvent -e TestDebug -e reserve_bucket_ids -e tev_reserve_bucket_ids \
    -e tev_resserve_bucket_ids_response || true
}
count_of() { commands | grep -cx -- "$1" || true; }

wait_until 120 eval '[ "$(poll_count)" -ge 1 ]' || fail "no poll reached the double: $(general | tail -n 5)"
first=$(polls | head -n 1)
expect_eq "$(jq -r .method <<<"$first")" GET "poll method"
expect_eq "$(jq -r .path <<<"$first")" "/ping/ping/subscribe_v2?system_id=S1&auth_key=a%2Bb%2Fc%3D&pid=$PID" \
  "poll request"

# ---- pushes and the commands they become ----
tev_push sync_now
expect "sync_now: SyncNow" wait_until 120 has_name SyncNow
tev_push show_dialog dialog_id=D7 title="Hello there"
expect "show_dialog: UITEVDialogPing" wait_until 120 has_name UITEVDialogPing
ktest | awk 'prev == "1.0" { on = ($0 == "UITEVDialogPing") } on && /=/ { print } { prev = $0 }' >"$WORK/dialog"
for line in dialog_id=D7 "title=Hello there" ping=show_dialog status=0; do
  expect "UITEVDialogPing carries $line" grep -qxF -- "$line" "$WORK/dialog"
done
tev_push stop_current_restore
expect "stop_current_restore: SyncStop_Service" wait_until 120 has_name SyncStop_Service
tev_push dictionary customer_dictionary_url="https://127.0.0.1:$TEV_PORT/pkg/dict.yaml"
expect "dictionary: dictionary_load" wait_until 120 has_name dictionary_load
expect "dictionary_load carries the address" \
  has_line "customer_dictionary_url=https://127.0.0.1:$TEV_PORT/pkg/dict.yaml"
expect "dictionary_load carries the .tmp path" has_line "customer_dictionary_path=$APP/config/customer_output_dict.yaml.tmp"
# The greeting at the start loaded the configuration once (awaited before the
# pushes below, whose commands it must not join).
expect "the greeting's configuration call" wait_until 120 has_name ConfigReady
# The double serves no dictionary: the download's failure, an error event and
# its log line, comes in the background; it is awaited, so that its line is
# not taken for a command of the pushes below.
failure_line() { ktest | grep -q '^log=.*Download Customer Dictionary failed'; }
expect "the dictionary download's failure and its log line" wait_until 120 failure_line
# Nothing for "Config" (another case) and for an unknown value; a last push
# marks the end.
before=$(commands | wc -l)
tev_push Config
tev_push no_such_request
tev_push stop_current_sync
expect "stop_current_sync: SyncStop_Service" wait_until 120 eval '[ "$(count_of SyncStop_Service)" = 2 ]'
expect_eq "$(commands | tail -n +"$((before + 1))" | tr '\n' ' ')" "SyncStop_Service " \
  "commands for Config, an unknown value and stop_current_sync"
loads=$(count_of LoadConfig)
expect_eq "$loads" 1 "LoadConfig before the config pushes"

# ---- three "config" pushes within 1 s: one LoadConfig, 2 s after the last ----
tev_push config
sleep 0.3
tev_push config
sleep 0.3
last=$(date +%s.%N)
tev_push config
configs() { jq -c 'select(.path | startswith("/cmd/config/info_v3"))' "$TEV_LOG" 2>/dev/null; }
expect "LoadConfig reaches Tev" wait_until 120 eval '[ "$(configs | wc -l)" -ge $((loads + 1)) ]'
# No second one: an absence, watched for longer than the pushes' window.
sleep 3
expect_eq "$(count_of LoadConfig)" $((loads + 1)) "LoadConfig commands for three config pushes"
expect_eq "$(configs | wc -l)" $((loads + 1)) "configuration requests for three config pushes"
after=$(configs | tail -n 1 | jq -r .time)
expect "LoadConfig about 2 s after the last push" \
  python3 -c "import sys; d = $after - $last; print('delay', d, file=sys.stderr); sys.exit(0 if 1.9 <= d <= 15 else 1)"

# ---- a 500: the next poll 30-31 s later ----
tev_script ping/ping/subscribe_v2 '{"status": 500, "once": true}'
n=$(poll_count)
tev_push no_such_request  # ends the held poll; the next one gets the 500
expect "a poll answered 500" wait_until 120 eval '[ -e "$TEV_DIR/script/ping/ping/subscribe_v2.json.used" ]'
wait_until 120 eval '[ "$(poll_count)" -ge $((n + 2)) ]' || fail "no poll after the 500"
gap=$(polls | tail -n +"$((n + 1))" | head -n 2 | jq -s '.[1].time - .[0].time')
expect "next poll 30-31 s after the 500 (gap $gap)" python3 -c "import sys; sys.exit(0 if 29.5 <= $gap <= 45 else 1)"

# ---- "tether_sec" 2: the polls repeat ----
"$TT" config record "$TOVRI_HOME" Config tether_sec=2 >/dev/null
kill -HUP $PID
expect "reloaded" wait_until 120 has_name DEBUG_ReloadLogSettings
n=$(poll_count)
tev_push no_such_request  # ends the poll that still runs with the old time-out
# The poll after it is the first with the new time-out; three more follow it.
wait_until 120 eval '[ "$(poll_count)" -gt $n ]' || fail "no poll after the reload"
n=$(poll_count)
wait_until 120 eval '[ "$(poll_count)" -ge $((n + 3)) ]' || fail "the polls do not repeat"
polls | tail -n +"$n" | jq -s '[.[].time]' >"$WORK/times"
expect "polls repeat every 2 s with tether_sec 2 ($(tr -d ' \n' <"$WORK/times"))" python3 - "$WORK/times" <<'PY'
import json, sys
t = json.load(open(sys.argv[1]))
gaps = [b - a for a, b in zip(t, t[1:])]
sys.exit(0 if len(t) >= 3 and all(1.5 <= g <= 10 for g in gaps) else 1)
PY
expect "time-outs logged" eval "general | grep -F 'Tether timed out' >/dev/null"

# ---- SIGTERM during a held poll ----
"$TT" config record "$TOVRI_HOME" Config tether_sec=600 >/dev/null
kill -HUP $PID
n=$(poll_count)
# Held by the double once logged.
wait_until 120 eval '[ "$(poll_count)" -gt $n ]' || fail "no poll after the reload"
daemon_stop
expect_eq "$STOP_STATUS" 0 "exit status after SIGTERM"
expect "SIGTERM during a held poll ends the daemon at once, not after the poll ($STOP_MS ms)" test "$STOP_MS" -lt 30000

# ---- the key ----
expect "the key is in no file of the home" ! grep -rlF -e "$KEY" -e 'a%2Bb%2Fc%3D' "$TOVRI_HOME"
