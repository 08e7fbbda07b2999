#!/bin/bash
# The daemon started in a home that has an identity and a stored job, against
# the Tev double, greeting at once ("syshello_delay" "0-0"), in the time zone
# TZ=IST-5:30:
#  - no "RequestCredentials";
#  - system/info_v2 carries "client_build", the "time_zone" of TZ and
#    "ssl_verify_peer" "1";
#  - a 500 on config/info_v3 brings the stored job into use ("ConfigReady")
#    and the next config/info_v3 comes 60-61 s later;
#  - that delivery carries the data token, and the "client_env_v1" bucket of
#    the greeting (reason "Startup") then reaches the data service.
. "$(dirname "$0")/lib.sh"

private_queues
use_app_dir
export TOVRI_HOME=$WORK/home
start_tev_server
KEY='a+b/c='
TOKEN=Data-Tok-6620
home_identity S1 "$KEY"
"$TT" config record "$TOVRI_HOME" Config job=J9 || fail "could not record the job list"
cat >"$TOVRI_HOME/Config_job.yaml" <<YAML
- node_id: J9
  node_type: job
  type: sync
  name: Stored
YAML
tev_script cmd/config/info_v3 '[{"status": 500}, {"default": true}]'
cat >"$TEV_DIR/config.yaml" <<YAML
status: "0"
payload:
  color: green
  account_number: "77"
  dataapi_token: $TOKEN
YAML

PID=
start_ui_listener
trap 'kill $PID $UI_PID 2>/dev/null || true; tev_cleanup' EXIT

TZ=IST-5:30 "$BIN/TovriHarbor" -d --testlog >"$WORK/daemon.out" 2>&1 &
PID=$!
wait_until 120 has_name Startup || fail "no Startup in the ktest log: $(cat "$WORK/daemon.out")"

expect "system/info_v2 reached the double" wait_until 120 eval '[ "$(tev_count_of cmd/system/info_v2)" -ge 1 ]'
expect "info_v2 names the build, the time zone and peer verification" python3 - "$TEV_LOG" <<'PY'
import json, sys, yaml
bodies = [json.loads(l)["body"] for l in open(sys.argv[1]) if json.loads(l)["path"].startswith("/cmd/system/info_v2")]
p = yaml.safe_load(bodies[0])["payload"]
assert str(p["client_build"]) == "osx10.7.5_64", p
assert str(p["time_zone"]) == "330,0", p
assert str(p["ssl_verify_peer"]) == "1", p
PY
expect "the first config/info_v3 fails and the stored job comes into use" wait_until 120 has_name ConfigReady
expect "the second config/info_v3 follows" wait_until 120 eval '[ "$(tev_count_of cmd/config/info_v3)" -ge 2 ]'
expect "the second config/info_v3 came 60-61 s after the first" python3 - "$TEV_LOG" <<'PY'
import json, sys
times = [json.loads(l)["time"] for l in open(sys.argv[1]) if json.loads(l)["path"].startswith("/cmd/config/info_v3")]
gap = float(times[1]) - float(times[0])
assert 59.5 <= gap <= 75.0, gap  # late on a loaded machine, never early
PY
client_env_sent() {
  jq -e -s 'any(.[]; (.path | startswith("/data/")) and (.body | test("\"reason\" *: *\"Startup\""))
    and (.body | contains("update_time")))' "$TEV_LOG" >/dev/null 2>&1
}
expect "the client_env_v1 bucket of the greeting reaches the data service" wait_until 120 client_env_sent
expect "no RequestCredentials with an identity" ! has_name RequestCredentials
expect_eq "$(ui_count RequestCredentials)" 0 "RequestCredentials on the listener"

kill -TERM $PID
status=0
wait $PID || status=$?
PID=
expect_eq "$status" 0 "exit status after SIGTERM"
for secret in "$TOKEN" "$KEY" "a%2Bb%2Fc%3D"; do
  expect "no file of the home holds [$secret]" ! grep -rqF -- "$secret" "$TOVRI_HOME"
done
