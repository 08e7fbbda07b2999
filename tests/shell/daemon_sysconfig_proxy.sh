#!/bin/bash
# Proxy settings of a registered daemon, against the Tev double and tinyproxy
# with basic authentication:
#  - "UpdateSettings" with a proxy holding a password: "ConfigChanged", the
#    proxy stored whole in group "System" (0600), property/set_v1 tells Tev
#    the proxy without its user information, and later calls go through the
#    proxy;
#  - SIGTERM while a configuration call waits on a delayed answer (30 s):
#    exit 0 at once, not after the answer;
#  - no log, ktest record or filed message holds the proxy's password.
. "$(dirname "$0")/lib.sh"

private_queues
command -v tinyproxy >/dev/null || skip "no tinyproxy"
use_app_dir
export TOVRI_HOME=$WORK/home
start_tev_server
KEY='k+proxy/key='
PROXY_PW=Proxy-Pw-8814
home_identity S1 "$KEY"
PROXY_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$WORK/tinyproxy.conf" <<EOF
Port $PROXY_PORT
Listen 127.0.0.1
Timeout 30
MaxClients 20
BasicAuth tovri $PROXY_PW
LogFile "$WORK/tinyproxy.log"
LogLevel Info
EOF
tinyproxy -d -c "$WORK/tinyproxy.conf" >"$WORK/tinyproxy.out" 2>&1 &
PROXY_PID=$!
PID=
trap 'kill $PID $PROXY_PID 2>/dev/null || true; tev_cleanup' EXIT
wait_until 120 eval "curl -s -o /dev/null http://127.0.0.1:$PROXY_PORT/ 2>/dev/null" ||
  fail "tinyproxy did not start: $(cat "$WORK/tinyproxy.out")"
PROXY=http://tovri:$PROXY_PW@127.0.0.1:$PROXY_PORT
SQ=tovri_service_queue

"$BIN/TovriHarbor" -d --testlog >"$WORK/daemon.out" 2>&1 &
PID=$!
wait_until 120 has_name Startup || fail "no Startup in the ktest log: $(cat "$WORK/daemon.out")"
expect "the first delivery" wait_until 120 has_name ConfigReady
proxied() { grep -c "CONNECT 127.0.0.1:$TEV_PORT" "$WORK/tinyproxy.log" 2>/dev/null || true; }
expect_eq "$(proxied)" 0 "no call through the proxy before it is set"

changes=$(ktest | ktest_names | grep -cx ConfigChanged || true)
"$TT" queue send $SQ UpdateSettings "proxy_server=$PROXY"
expect "ConfigChanged after UpdateSettings" wait_until 120 eval \
  '[ "$(ktest | ktest_names | grep -cx ConfigChanged)" -gt '"$changes"' ]'
expect_eq "$(stat -c %a "$TOVRI_HOME/System.yaml")" 600 "System.yaml mode"
expect "the proxy is stored whole in group System" python3 - "$TOVRI_HOME/System.yaml" "$PROXY" <<'PY'
import sys, yaml
assert yaml.safe_load(open(sys.argv[1]))["proxy_server"] == sys.argv[2]
PY
expect "property/set_v1 reached the double" wait_until 120 eval '[ "$(tev_count_of cmd/property/set_v1)" -ge 1 ]'
expect "property/set_v1 names the proxy without its user information" eval \
  "tev_request_of cmd/property/set_v1 | jq -r .body | grep -F 'http://127.0.0.1:$PROXY_PORT' >/dev/null"

# A later call: the identity assumed again loads the configuration, through
# the proxy, and that answer is held back for 30 s.
tev_script cmd/config/info_v3 '{"delay": 30}'
before=$(tev_count_of cmd/config/info_v3)
"$TT" queue send $SQ Registration status=0 system_id=S1 "auth_key=$KEY"
expect "the later call reached the double" wait_until 120 eval '[ "$(tev_count_of cmd/config/info_v3)" -gt '"$before"' ]'
expect "the later call went through the proxy" wait_until 120 eval '[ "$(proxied)" -gt 0 ]'

start=$(date +%s%N)
kill -TERM $PID
status=0
wait $PID || status=$?
PID=
elapsed=$((($(date +%s%N) - start) / 1000000))
expect_eq "$status" 0 "exit status after SIGTERM"
expect "SIGTERM ended the daemon at once (took $elapsed ms)" [ "$elapsed" -lt 20000 ]

B64=$(printf 'tovri:%s' "$PROXY_PW" | base64 -w0)
expect "no request body to Tev holds the proxy password" ! grep -qF -- "$PROXY_PW" "$TEV_LOG"
for secret in "$PROXY_PW" "$B64" "$KEY"; do
  expect "no log or record holds [$secret]" ! grep -rqF --exclude=System.yaml -- "$secret" "$TOVRI_HOME"
done
