#!/bin/bash
# Tev calls of the web-service module (test-tool tev call) against the Tev
# double: "LoadConfig" (the request on the wire, "ConfigLoaded" with the
# answer's pairs and nodes, an answer without "status", a refused call with
# its masked event, no identity, the override file, the stash), flat
# configuration answers turned into job nodes (task ids are the paths' MD5
# digests in Base64), "RegisterClient" (the YAML body's keys, the time zone,
# no query; an existing identity), and no key or password in any file of
# the test home or any output.
. "$(dirname "$0")/lib.sh"
command -v jq >/dev/null || skip "no jq"
python3 -c 'import yaml' 2>/dev/null || skip "no python3-yaml"
use_app_dir
start_tev_server
KEY='a+b/c='
ENC=$("$TT" config encode system_key "$KEY")
[ "$ENC" != "$KEY" ] || fail "system_key is not scrambled"
ID=(--set system_id=S1 --set "system_key=$ENC")

# ---- LoadConfig ----
cat >"$TEV_DIR/config.yaml" <<'EOF'
status: "0"
payload:
  ts_modified: "1700000000"
  bandwidth: "512"
  job:
    - id: J7
      name: nightly
      schedule:
        starttime: "02:00"
EOF
tev_call LoadConfig "${ID[@]}" --set "configuration_stash_path=$TOVRI_HOME/stash.yaml" --set ipc_progress=1
expect_eq "$(jq -r .method <<<"$(tev_last_request)")" POST "LoadConfig method"
expect_eq "$(jq -r .path <<<"$(tev_last_request)")" "/cmd/config/info_v3?system_id=S1&auth_key=a%2Bb%2Fc%3D" \
  "LoadConfig path"
jq -e 'any(.headers[]; . == ["Content-Type", "text/plain"]) and any(.headers[]; . == ["User-Agent", "zarazovevoridari/1.0"])' \
  <<<"$(tev_last_request)" >/dev/null || fail "LoadConfig headers: $(tev_last_request)"
expect_eq "$(jq -r .body <<<"$(tev_last_request)")" "" "LoadConfig body"
grep -q '^published ConfigLoaded +' "$WORK/out" || fail "no ConfigLoaded: $(cat "$WORK/out")"
expect_eq "$(tev_published)" 1 "commands published by one LoadConfig"
for line in status=0 ts_modified=1700000000 bandwidth=512 "under job" "  node J7 type job" "    name=nightly" \
  "    node 1 type schedule" "      starttime=02:00"; do
  out_has "$line" ConfigLoaded
done
grep -qE '^tev_receive_ts=[0-9]{10}$' "$WORK/out" || fail "no tev_receive_ts: $(cat "$WORK/out")"
cmp -s "$TEV_DIR/config.yaml" "$TOVRI_HOME/stash.yaml" || fail "stash differs from the answer"
expect_eq "$(stat -c %a "$TOVRI_HOME/stash.yaml")" 600 "stash mode"
grep -qF "POST begin 0 bytes to https://127.0.0.1:$TEV_PORT/cmd/config/info_v3?system_id=S1&auth_key=XXXXX @ " \
  "$TOVRI_HOME/filedmessages" || fail "progress lines: $(cat "$TOVRI_HOME/filedmessages")"

# An answer without "status".
tev_script cmd/config/info_v3 '{"body": "{\"a\": \"1\"}", "once": true}'
tev_call LoadConfig "${ID[@]}"
expect_eq "$(sed -n '/^published/,$p' "$WORK/out" | tail -n +2 | tr '\n' ' ')" "code=0 status=5000 " \
  "ConfigLoaded of an answer without status"

# Refused: the event shows the address with the key masked.
FREE=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
tev_call LoadConfig "${ID[@]}" --set "cmd_server=127.0.0.1:$FREE/cmd/"
out_has "code=2101" "refused ConfigLoaded"
out_has "status=5000" "refused ConfigLoaded"
out_has "event 2101 eng: zuravazid_status | 2101 | https://127.0.0.1:$FREE/cmd/config/info_v3?system_id=S1&auth_key=XXXXX"

# No identity: nothing sent, nothing published.
before=$(tev_requests)
tev_call LoadConfig --set system_id=S1
expect_eq "$(tev_requests)" "$before" "requests without identity"
expect_eq "$(tev_published)" 0 "published without identity"
out_has "event 71051 eng:"

# The override file answers without a request; local settings in it are
# dropped.
printf 'status=0&from=override&ssl_verify_peer=0\n' >"$WORK/override"
tev_call LoadConfig "${ID[@]}" --set "configuration_override_path=$WORK/override"
expect_eq "$(tev_requests)" "$before" "requests with an override file"
out_has "from=override"
out_lacks "ssl_verify_peer"

# Flat answers: one job, a task per path (A, B, A: two tasks).
tev_script cmd/config/info_v3 \
  '{"body": "status=0&sync_schedule_id=J1&sync_user=u&sync_src_path=%2Fsrc%2FA&sync_src_path=/src/B&sync_src_path=/src/A", "once": true}'
tev_call LoadConfig "${ID[@]}"
md5() { printf %s "$1" | openssl dgst -md5 -binary | base64 | tr -d =; }
A=$(md5 /src/A)
B=$(md5 /src/B)
expect_eq "${#A}" 22 "task id length"
sed -n '/^under job$/,$p' "$WORK/out" >"$WORK/job"
grep -qx "  node J1 type job" "$WORK/job" || fail "no job J1: $(cat "$WORK/job")"
expect_eq "$(grep -c ' type tasks$' "$WORK/job")" 2 "tasks of A, B, A"
grep -A2 -x "    node $A type tasks" "$WORK/job" | grep -qx "      order=2" || fail "A's order: $(cat "$WORK/job")"
grep -A2 -x "    node $B type tasks" "$WORK/job" | grep -qx "      order=1" || fail "B's order: $(cat "$WORK/job")"
grep -A2 -x "    node $A type tasks" "$WORK/job" | grep -qx "      path=/src/A" || fail "A's path: $(cat "$WORK/job")"

# ---- RegisterClient ----
before=$(tev_requests)
TZ=Asia/Kolkata tev_call RegisterClient user=someone pass=Reg-Pw-5521 system_name=box org_id=7
expect_eq "$(tev_requests)" "$((before + 1))" "registration requests"
expect_eq "$(jq -r .path <<<"$(tev_last_request)")" /cmd/register/system_v3 "registration path (no query)"
jq -e 'any(.headers[]; . == ["Content-Type", "text/plain"])' <<<"$(tev_last_request)" >/dev/null ||
  fail "registration headers: $(tev_last_request)"
jq -r .body <<<"$(tev_last_request)" >"$WORK/body.yaml"
python3 - "$WORK/body.yaml" <<'EOF' || fail "registration body"
import sys, yaml
doc = yaml.safe_load(open(sys.argv[1]))
payload = doc["payload"]
expected = {"client_version", "org_id", "os_arch", "os_major", "os_minor", "os_type", "os_version", "pass",
            "system_name", "time_zone", "user"}
assert str(doc["status"]) == "0", doc["status"]
assert set(payload) == expected, sorted(set(payload) ^ expected)
assert payload["time_zone"] == "330,0", payload["time_zone"]
assert payload["os_major"] == "Mac", payload["os_major"]
assert payload["user"] == "someone" and str(payload["org_id"]) == "7", payload
EOF
grep -q '^published Registration +' "$WORK/out" || fail "no Registration: $(cat "$WORK/out")"
for line in status=0 system_id=S-double-1 auth_key=XXX; do out_has "$line" Registration; done

# With an identity: "-1" at once, no request.
before=$(tev_requests)
tev_call RegisterClient user=someone pass=Reg-Pw-5521 system_name=box "${ID[@]}"
expect_eq "$(tev_requests)" "$before" "requests with an identity"
expect_eq "$(sed -n '/^published/,$p' "$WORK/out" | tail -n +2 | tr '\n' ' ')" "status=-1 " "Registration"

# A failed registration is published too.
tev_call RegisterClient user=someone pass=Reg-Pw-5521 system_name=box --set "cmd_server=127.0.0.1:$FREE/cmd/"
out_has "status=5000" "failed Registration"
out_has "code=2101" "failed Registration"

# ---- no secret in the home or the outputs ----
! grep -r -F -e "$KEY" -e 'a%2Bb%2Fc%3D' -e Reg-Pw-5521 -e 'k+double/key=' "$TOVRI_HOME" "$WORK"/out.* ||
  fail "a key or password was written"
echo "tev calls: ok"
