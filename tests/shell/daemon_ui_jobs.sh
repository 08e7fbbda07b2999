# The UI proxy in the daemon around a job run (one stored daily job whose
# engine stand-in runs 4 s and exits 3; Tev refusing every call; a listener
# on tovri_client_queue as the desktop user interface):
#   - during "SyncNow": a tray notice with "UIKJobRunMode" "1"; the job
#     summary with "UIKJobValid" "true", "UIKJobRunMode" "1" and the "... is
#     Running" title;
#   - after it: "UIKJobErrMode" "2", "Next job starts " and an asctime date; a
#     tray notice with "UIKJobRunMode" "2";
#   - "task_status_change" (test input queue) for the failed task:
#     "UITrayIconType" "2" and the message; a customer-visible event 258: no
#     tray notice;
#   - with idle jobs, of two "task_list_change" the second sends nothing;
#   - a proxy with a password: "UIConfigChanged" shows it without, and no
#     message to the user interface holds the password;
#   - a summary asked with "reply_queue" tovri_client_queue.DIGITS arrives
#     there and not on tovri_client_queue.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/jobmanager/home.sh"
. "$(dirname "$0")/ui/lib_ui.sh"
python3 -c 'import yaml' 2>/dev/null || skip "python3-yaml missing"

need_no_daemon
ENGINE=$SRC/tests/shell/ui/engine_fails.sh job_home $'starttime: "03:17"\ninterval: "0"'
PROXY_PASS=Px-Pass-8812
"$TT" config record "$TOVRI_HOME" System "proxy_server=http://puser:$PROXY_PASS@127.0.0.1:1" >/dev/null ||
  fail "could not record the proxy"
Q=tovri_service_queue
T=tovri_test_input_queue
PID= UI_PID= OWN_PID=
trap 'kill $PID $UI_PID $OWN_PID 2>/dev/null || true; rm -rf "$WORK"' EXIT
start_ui_listener
start_daemon

# The last job summary after asking for one.
summary() {
  local before
  before=$(ui_count UIJobSummaryResp)
  "$TT" queue send $Q UIJobSummaryReq >/dev/null
  wait_until 120 eval '[ "$(ui_count UIJobSummaryResp)" -gt "$before" ]' || fail "no UIJobSummaryResp"
}
tray_with() { ui_has UIUpdateTrayIconText "$@"; }

# ---- the proxy ----
"$TT" queue send $Q UIActive >/dev/null
wait_until 120 eval '[ "$(ui_count UIConfigChanged)" -ge 1 ]' || fail "no UIConfigChanged"
expect_eq "$(ui_value UIConfigChanged proxy_server)" "http://127.0.0.1:1" "the proxy without its user information"

# ---- during the run ----
"$TT" queue send $Q SyncNow >/dev/null
expect "tray notice: the run started" wait_until 120 tray_with UIKJobRunMode=1
summary
cp "$(ui_last UIJobSummaryResp)" "$WORK/running"
expect_eq "$(ui_value UIJobSummaryResp UIKJobValid)" true "running: UIKJobValid"
expect_eq "$(ui_value UIJobSummaryResp UIKJobRunMode)" 1 "running: UIKJobRunMode"
expect --show "$WORK/running" "running: the job's title" grep -qx "UIKJobTitle=.*is Running" "$WORK/running"

# ---- after it ----
expect "tray notice: the run ended" wait_until 120 tray_with UIKJobRunMode=2
wait_until 120 eval '[ "$(job_record)" = "2 2" ]' || fail "job record: $(job_record)"
summary
expect_eq "$(ui_value UIJobSummaryResp UIKJobErrMode)" 2 "ended: UIKJobErrMode"
expect "ended: the next start as an asctime date" grep -qxE \
  'UIKNextStartString=Next job starts (Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}' \
  "$(ui_last UIJobSummaryResp)"

# ---- tray notices ----
task=$(sync_task_hash)
"$TT" queue send $T task_status_change "task_id=$task" "message=The copy of docs failed" >/dev/null
expect "task_status_change of the failed task: a tray notice" \
  wait_until 120 tray_with UITrayIconType=2 "UITrayIconMsg=The copy of docs failed"
trays=$(ui_count UIUpdateTrayIconText)
"$TT" queue send $Q KEvent event_code=258 engineering_only=false timestamp="$(date +%s)" source=shelltest \
  component=shelltest session_id=1 source_file=daemon_ui_jobs.sh source_line=1 severity=medium \
  "1='/x' open failed with EIO" >/dev/null
ui_settle $Q || fail "no PingServiceResponse"
expect_eq "$(ui_count UIUpdateTrayIconText)" "$trays" "customer-visible event 258: no tray notice"

# ---- two task_list_change with idle jobs ----
"$TT" queue send $T task_list_change >/dev/null
ui_settle $T || fail "no PingServiceResponse"
before=$(ui_total)
"$TT" queue send $T task_list_change >/dev/null
ui_settle $T || fail "no PingServiceResponse"
expect_eq "$(ui_names | tail -n +$((before + 1)) | tr '\n' ' ')" "PingServiceResponse " \
  "the second task_list_change sends nothing"

# ---- a summary on the asker's own queue ----
own_queue_listener 90210
before=$(ui_count UIJobSummaryResp)
"$TT" queue send $Q UIJobSummaryReq reply_queue=$OWN_QUEUE >/dev/null
wait_until 120 eval '[ "$(ui_count UIJobSummaryResp "$WORK/own")" -ge 1 ]' 2>/dev/null ||
  wait_until 120 eval '[ -n "$(ui_last UIJobSummaryResp "$WORK/own")" ]' || fail "no summary on $OWN_QUEUE"
ui_settle $Q || fail "no PingServiceResponse"
expect_eq "$(ui_count UIJobSummaryResp)" "$before" "the summary not on tovri_client_queue"
expect_eq "$(ui_value UIJobSummaryResp UIKJobErrMode "$WORK/own")" 2 "the asker's summary"

expect "no message to the user interface holds the proxy password" ! grep -rqF -- "$PROXY_PASS" "$WORK/ui" "$WORK/own"
stop_daemon
