# The UI proxy in the daemon, asked over tovri_service_queue as the desktop
# user interface asks (the Tev double as Tev; a listener on
# tovri_client_queue as the user interface):
#   - "UIActive": "UIConfigChanged", "UISystemStateChanged" and
#     "UIJobChangedNotification" in that order, and again on a second;
#   - "PingService": "PingServiceResponse" without data;
#   - "UIVersionCheck": Tev is asked for config/upgrade_v2 with
#     {manual_upgrade_check: "1"};
#   - a pushed "show_dialog" with a two-line message, two buttons (labels in
#     their children's order) and a menu:
#     "UITEVDialog" with byte 127 for the line feed, the labels and the item;
#     "UITEVDialogResponse" naming a label and an item text: Tev gets
#     dialog/response_v1 with their reply values and the context;
#   - "reply_queue" tovri_client_queue.DIGITS: the job summary and
#     "UIActive"'s three notices arrive there and not on tovri_client_queue;
#     "reply_queue" "../x" is answered on tovri_client_queue.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/ui/lib_ui.sh"
command -v jq >/dev/null || skip "no jq"
python3 -c 'import yaml' 2>/dev/null || skip "python3-yaml missing"

need_no_daemon
use_app_dir
export TOVRI_HOME=$WORK/home
start_tev_server
home_identity S-ui ui-key
Q=tovri_service_queue
PID= UI_PID= OWN_PID=
trap 'kill $PID $UI_PID $OWN_PID 2>/dev/null || true; tev_cleanup' EXIT
start_ui_listener
daemon_start

# ---- UIActive, twice ----
notices="UIConfigChanged UISystemStateChanged UIJobChangedNotification"
# The state notices that arrived after the first BEFORE messages, from the
# first "UIConfigChanged" on (other updates may add job notices meanwhile).
notices_after() {
  ui_names | tail -n +$(($1 + 1)) | grep -x -e UIConfigChanged -e UISystemStateChanged -e UIJobChangedNotification |
    sed -n '/^UIConfigChanged$/,$p' | head -n 3 | tr '\n' ' '
}
for round in 1 2; do
  before=$(ui_total)
  "$TT" queue send $Q UIActive >/dev/null
  wait_until 120 eval '[ "$(notices_after $before | wc -w)" -ge 3 ]' || fail "UIActive $round: $(ui_names | tr '\n' ' ')"
  expect_eq "$(notices_after $before)" "$notices " "UIActive $round: the three notices in order"
done
expect_eq "$(ui_value UISystemStateChanged UIKSystemState)" 3 "registered, no job: system state 3"
expect_eq "$(ui_value UIConfigChanged runasu)" LocalSystem "runasu when absent"

# ---- PingService ----
ui_settle $Q || fail "no PingServiceResponse"
expect_eq "$(wc -l <"$(ui_last PingServiceResponse)")" 2 "PingServiceResponse carries no data"

# ---- UIVersionCheck ----
before=$(tev_count_of cmd/config/upgrade_v2)
"$TT" queue send $Q UIVersionCheck >/dev/null
expect "UIVersionCheck asks Tev" wait_until 120 eval '[ "$(tev_count_of cmd/config/upgrade_v2)" -gt "$before" ]'
tev_body_is cmd/config/upgrade_v2 '{"status": "0", "payload": {"manual_upgrade_check": "1"}}' "a check asked for by hand" "$before"

# ---- a pushed dialog and its answer ----
mkdir -p "$TEV_DIR/push"
cat >"$TEV_DIR/push/.dialog" <<'YAML'
status: "0"
ping: "show_dialog"
payload:
  context: "ctx-9"
  title: "New version"
  message: "Line one\nLine two"
  button:
    upgrade: {id: "1", label: "Upgrade now"}
    later: {id: "2", label: "Not now"}
  menu:
    caption:
      label: "Remind me"
      item: [{value: "v7", text: "In a week"}, {value: "v1"}]
YAML
mv "$TEV_DIR/push/.dialog" "$TEV_DIR/push/$(date +%s%N)"
wait_until 120 eval '[ "$(ui_count UITEVDialog)" -ge 1 ]' || fail "no UITEVDialog: $(ktest | ktest_names | tail -n 5 | tr '\n' ' ')"
sed '1,2d' "$(ui_last UITEVDialog)" >"$WORK/dialog"
printf '%s\n' "btnlabel=Upgrade now" "btnlabel=Not now" "context=ctx-9" "menulabel=Remind me" \
  "menuvalue=In a week" "message=Line one"$'\x7f'"Line two" "title=New version" >"$WORK/dialog.expected"
expect --show "$WORK/dialog" "UITEVDialog: the dialog's keys, byte 127 for the line feed" \
  cmp -s "$WORK/dialog" "$WORK/dialog.expected"
before=$(tev_count_of cmd/dialog/response_v1)
"$TT" queue send $Q UITEVDialogResponse "btnreply=Upgrade now" "dropdownreply=In a week" context=ctx-9 >/dev/null
expect "the answer reaches Tev" wait_until 120 eval '[ "$(tev_count_of cmd/dialog/response_v1)" -gt "$before" ]'
tev_body_is cmd/dialog/response_v1 '{"status": "0", "payload": {"button": "upgrade", "menu": "v7", "context": "ctx-9"}}' \
  "dialog answer: reply values and context"

# ---- answers on the asker's own queue ----
own_queue_listener 4711
shared=$(ui_total)
"$TT" queue send $Q UIJobSummaryReq reply_queue=$OWN_QUEUE >/dev/null
"$TT" queue send $Q UIActive reply_queue=$OWN_QUEUE >/dev/null
wait_until 120 eval '[ "$(ui_total "$WORK/own")" -ge 4 ]' || fail "own queue: $(ui_names "$WORK/own" | tr '\n' ' ')"
ui_settle $Q || fail "no PingServiceResponse"
expect_eq "$(ui_names "$WORK/own" | tr '\n' ' ')" "UIJobSummaryResp $notices " "the asker's queue: summary, then the notices"
expect "no reply_queue field on the asker's queue" ! grep -rq reply_queue "$WORK/own"
expect_eq "$(ui_names | tail -n +$((shared + 1)) | grep -vx -e PingServiceResponse -e UIJobChangedNotification | tr '\n' ' ')" \
  "" "nothing but the settling ping (and job notices of the unforced update) on the shared queue"
before=$(ui_count PingServiceResponse)
"$TT" queue send $Q PingService reply_queue=../x >/dev/null
"$TT" queue send $Q PingService "reply_queue=tovri_client_queue.12345678901" >/dev/null
expect "reply_queue ../x and 11 digits: answered on tovri_client_queue" \
  wait_until 120 eval '[ "$(ui_count PingServiceResponse)" -ge $((before + 2)) ]'
expect "no reply_queue field on the shared queue" ! grep -rq reply_queue "$WORK/ui"
daemon_stop
expect_eq "$STOP_STATUS" 0 "daemon exit status"
