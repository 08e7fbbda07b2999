#!/bin/bash
# The daemon's start finishing an interrupted upgrade ("upgrading" "true"),
# one daemon per case in the same test home:
#   - with a stored user-interface package path and an older, an equal and
#     an empty "upgrade_version": the equal one raises notices 218 and 70001
#     (the wanted and the running version), the others report success;
#     "UpgradeClientUi" carries the package's file:// address, there is no
#     pause, and the markers are cleared;
#   - without it: "UiRestart" reaches tovri_client_queue, then the daemon
#     pauses (its main loop does not run: a SIGHUP is not acted on), and
#     SIGTERM ends the pause (1000 s) and the daemon with status 0 at once, with
#     "upgrading" still "true".
. "$(dirname "$0")/lib.sh"
python3 -c 'import yaml' 2>/dev/null || skip "no python3-yaml"

need_no_daemon
use_app_dir
export TOVRI_HOME=$WORK/home
mkdir -p -m 0700 "$TOVRI_HOME"
trap 'kill $PID 2>/dev/null || true; kill $RECV 2>/dev/null || true; rm -rf "$WORK"' EXIT
PID=
RECV=

# The value of KEY in the group file GROUP ("(absent)" when it has none).
stored() {
  python3 - "$TOVRI_HOME/$1.yaml" "$2" <<'PY'
import os, sys, yaml
path, key = sys.argv[1], sys.argv[2]
data = yaml.safe_load(open(path)) if os.path.exists(path) else None
value = "(absent)" if not data or key not in data else data[key]
print(str(value).lower() if isinstance(value, bool) else value)
PY
}
# A daemon of its own for each case: the logs of the last one only.
start_daemon() {
  rm -rf "$TOVRI_HOME/Logs"
  daemon_start
}
printf 'debug_v: [SyncService]\n' >"$TOVRI_HOME/Debug.yaml"

# ---- with a user-interface package: no pause ----
for wanted in 6.0.1609 6.0.1610 ""; do
  "$TT" config record "$TOVRI_HOME" System upgrading=true >/dev/null
  "$TT" config record "$TOVRI_HOME" Config "client_download_ui_path=/x/ui.pkg" client_ui_version=5.9 \
    "upgrade_version=$wanted" >/dev/null
  start_daemon
  label="upgrade_version [$wanted]"
  expect "$label: UpgradeClientUi" wait_until 120 has_name UpgradeClientUi
  expect "$label: its address" has_line "client_download_ui_url=file:///x/ui.pkg"
  expect "$label: no UiRestart" ! has_name UiRestart
  expect "$label: markers cleared" wait_until 120 eval '[ "$(stored System upgrading)" = false ]'
  expect_eq "$(stored Config upgrade_version)" "(absent)" "$label: upgrade_version"
  expect_eq "$(stored Config client_ui_version)" "(absent)" "$label: client_ui_version"
  expect_eq "$(stored Config client_download_ui_path)" /x/ui.pkg "$label: the package path stays"
  if [ "$wanted" = 6.0.1610 ]; then
    expect "$label: notice 218" eval "general | grep -P '\t218\t' >/dev/null"
    expect "$label: notice 70001 with both versions" \
      eval "general | grep -P '\t70001\t.*\t6\.0\.1610\t6\.0\.1610$' >/dev/null"
    expect "$label: no success line" ! eval "general | grep -F 'upgraded successfully' >/dev/null"
  else
    expect "$label: success line" eval "general | grep -F 'TovriHarbor was upgraded successfully to version 6.0.1610' >/dev/null"
    expect "$label: no notice 218" ! eval "general | grep -P '\t(218|70001)\t' >/dev/null"
  fi
  daemon_stop
  [ "$STOP_STATUS" = 0 ] || fail "$label: the daemon did not stop cleanly"
done

# ---- without it: UiRestart, then the pause, ended by SIGTERM ----
"$TT" config record "$TOVRI_HOME" System upgrading=true >/dev/null
"$TT" config record "$TOVRI_HOME" Config client_download_ui_path= upgrade_version=6.0.1609 >/dev/null
mkdir -p "$WORK/ui"
"$TT" queue recv tovri_client_queue -t 600 --out "$WORK/ui" --ready "$WORK/ui.ready" >/dev/null 2>&1 &
RECV=$!
wait_until 120 test -e "$WORK/ui.ready" || fail "the client queue receiver did not start"
start_daemon
expect "UiRestart reaches the user interface" wait_until 120 eval 'cat "$WORK"/ui/*.cmd 2>/dev/null | grep -x UiRestart >/dev/null'
kill -HUP $PID
sleep 2
expect "the main loop waits for the pause (no reload)" ! has_name DEBUG_ReloadReg
expect_eq "$(stored System upgrading)" true "upgrading during the pause"
daemon_stop
expect_eq "$STOP_STATUS" 0 "exit status after SIGTERM in the pause"
expect "SIGTERM ends the pause at once ($STOP_MS ms)" test "$STOP_MS" -lt 20000
expect_eq "$(stored System upgrading)" true "upgrading stays true"
expect_eq "$(stored Config upgrade_version)" 6.0.1609 "upgrade_version stays"
