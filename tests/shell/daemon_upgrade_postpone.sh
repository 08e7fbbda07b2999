#!/bin/bash
# The self-upgrade in the daemon while a job runs (the job manager's engine
# double holding its run): a pushed "upgrade_now" is postponed ("Sync job is
# in progress. Postponing client upgrade."), nothing is fetched, and with
# "show_postpone_msg" "1" (not "true") the user interface is told over
# tovri_client_queue with "UIMessage".
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/jobmanager/home.sh"
command -v jq >/dev/null || skip "no jq"

need_no_daemon
job_home $'starttime: "03:17"\ninterval: "0"'
start_tev_server
ENC=$("$TT" config encode system_key 'a+b/c=')
"$TT" config record "$TOVRI_HOME" System system_id=S1 "system_key=$ENC" syshello_delay=0-0 >/dev/null
# Configuration calls fail, so the stored job stays in use.
tev_script cmd/config/info_v3 '{"status": 500}'
printf 'debug_v: [UpgradeClientCommand]\n' >"$TOVRI_HOME/Debug.yaml"
PID=
RECV=
trap 'kill $PID 2>/dev/null || true; kill $RECV 2>/dev/null || true; tev_cleanup' EXIT

mkdir -p "$WORK/ui"
"$TT" queue recv tovri_client_queue -t 120 --out "$WORK/ui" --ready "$WORK/ui.ready" >/dev/null 2>&1 &
RECV=$!
wait_until 120 test -e "$WORK/ui.ready" || fail "the client queue receiver did not start"
start_daemon
wait_until 120 eval 'grep -q subscribe_v2 "$TEV_LOG" 2>/dev/null' || fail "the tether does not poll"

# A run that holds for 40 s.
echo 40 >"$ENGINE_LOG.hold"
"$TT" queue send tovri_service_queue SyncNow
wait_until 120 eval 'grep -q "^start " "$ENGINE_LOG" 2>/dev/null' || fail "no engine start: $(daemon_trace)"

postponed() { general | grep -cF 'Sync job is in progress. Postponing client upgrade.' || true; }
told() { cat "$WORK"/ui/*.cmd 2>/dev/null | grep -cx UIMessage || true; }
fetches() { jq -r 'select(.path | startswith("/pkg/")) | .path' "$TEV_LOG" 2>/dev/null | wc -l; }

tev_push upgrade_now "client_download_url=${TEV_URL}pkg/pkg.zip" show_postpone_msg=1
expect "postponed while the job runs" wait_until 120 eval '[ "$(postponed)" = 1 ]'
expect "the user interface is told" wait_until 120 eval '[ "$(told)" = 1 ]'
expect "the message" eval 'cat "$WORK"/ui/*.cmd | grep -xF "message=Sync job is in progress. Postponing upgrade until the sync completes." >/dev/null'
tev_push upgrade_now "client_download_url=${TEV_URL}pkg/pkg.zip" show_postpone_msg=true
expect "postponed again" wait_until 120 eval '[ "$(postponed)" = 2 ]'
sleep 1
expect_eq "$(told)" 1 "UIMessage only for show_postpone_msg 1"
expect_eq "$(fetches)" 0 "packages fetched while the job runs"
stop_daemon
