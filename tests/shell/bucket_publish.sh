#!/bin/bash
# The bucket manager, its workers and the log listener (test-tool bucket run)
# against the Tev double: the requests on the wire (one reservation, its
# body and header order; the opening's query in order with escaped values;
# the close body; log records as parallel string arrays), ids carried over a
# restart, the outcome of refusals and lost connections, no request without
# a data token, append data split within the request limit, the fill rule of
# log buckets, young data sent before the close at the end, and the token in
# no file and no output.
. "$(dirname "$0")/lib.sh"
command -v jq >/dev/null || skip "no jq"
command -v base64 >/dev/null || skip "no base64"
use_app_dir
start_tev_server
KEY='k+ey/1='
TOKEN='Data-Tok-5521'
ENC_KEY=$("$TT" config encode system_key "$KEY")
ENC_TOKEN=$("$TT" config encode dataapi_token "$TOKEN")
[ "$ENC_TOKEN" != "$TOKEN" ] || fail "dataapi_token is not scrambled"
B64=$(printf %s "$TOKEN" | base64 -w0)
IDENTITY=(--set system_id=S1 --set "system_key=$ENC_KEY" --set "account_number=A&1=2"
  --set bucket_retry_delay=1 --set bucket_retry_max=2)
WITH_TOKEN=("${IDENTITY[@]}" --set "dataapi_token=$ENC_TOKEN")

requests() { if [ -e "$TEV_LOG" ]; then wc -l <"$TEV_LOG"; else echo 0; fi; }
# run NAME SCRIPT-TEXT [--set K=V]...: runs the script; its output in
# $WORK/NAME.out, the double's requests meanwhile (JSON lines) in
# $WORK/NAME.log.
run() {
  local name=$1 text=$2 mark
  shift 2
  printf '%s\n' "$text" >"$WORK/$name.script"
  mark=$(requests)
  timeout 120 "$TT" bucket run "$@" "$WORK/$name.script" >"$WORK/$name.out" 2>&1 ||
    fail "bucket run $name: $(cat "$WORK/$name.out")"
  tail -n +$((mark + 1)) "$TEV_LOG" >"$WORK/$name.log" 2>/dev/null || true
}
# route NAME PATH: the requests of NAME to the data service's PATH
# (e.g. bucket/open), as a JSON array in order.
route() { jq -s --arg p "/data/$2" '[.[] | select((.path | split("?")[0]) == $p)]' "$WORK/$1.log"; }
count() { route "$1" "$2" | jq length; }
# The query of a data-service request after the system credentials.
own_query() { sed -E 's/^[^?]*\?system_id=[^&]*&auth_key=[^&]*&?//'; }
id_of() { sed -n "s/^$2 id=//p" "$WORK/$1.out" | head -n1; }
fresh_home_ids() { rm -f "$TOVRI_HOME/DataPub.yaml"; }

# ---- the requests on the wire ----
fresh_home_ids
run wire "open J job_log_v1
sleep 2
log J INFO 236 first line
log J ERROR 237 second & \"quoted\"
log J WARNING 238 third
sleep 3
release J
sleep 3
stop" "${WITH_TOKEN[@]}" --set bucket_age_limit=1
JID=$(id_of wire J)
expect_eq "$(count wire bucket/reservebucketids)" 1 "one reservation"
route wire bucket/reservebucketids | jq -c '.[0]' >"$WORK/reserve.json"
expect_eq "$(jq -r .body "$WORK/reserve.json")" "num_bucket_ids=200" "reservation body"
expect_eq "$(jq -r '[.headers[][0]] | map(select(. == "Authorization" or . == "Content-Type")) | join(",")' \
  "$WORK/reserve.json")" "Authorization,Content-Type" "authorization header before the content type"
expect_eq "$(jq -r '.headers[] | select(.[0] == "Authorization") | .[1]' "$WORK/reserve.json")" "Basic $B64" \
  "authorization carries the token in Base64"
expect_eq "$JID" 1010 "first id after the ten set aside"
expect_eq "$(count wire bucket/open)" 1 "one opening"
route wire bucket/open | jq -c '.[0]' >"$WORK/open.json"
expect_eq "$(jq -r .path "$WORK/open.json" | own_query)" \
  "bucket_type=job_log_v1&object_id=S1&account_number=A%261%3D2&bucket_id=$JID" "opening query, escaped, in order"
expect_eq "$(jq -r '.headers[] | select(.[0] == "Authorization") | .[1]' "$WORK/open.json")" "Basic $B64" \
  "opening authorization"
expect_eq "$(jq -r '.body | fromjson | [.event_code, .logs, .severity] | map(length) | join(",")' "$WORK/open.json")" \
  "3,3,3" "log record: three parallel arrays"
expect_eq "$(jq -r '.body | fromjson | [.event_code[], .logs[], .severity[]] | all(type == "string")' \
  "$WORK/open.json")" true "log record: strings only"
expect_eq "$(jq -c '.body | fromjson | .logs' "$WORK/open.json")" '["first line","second & \"quoted\"","third"]' \
  "log lines in order"
expect_eq "$(jq -c '.body | fromjson | .severity' "$WORK/open.json")" '["INFO","ERROR","WARNING"]' "severities"
expect_eq "$(route wire bucket/close | jq -r '[.[].body] | join(" ")')" "bucket_id=$JID" "close body"
expect_eq "$(route wire bucket/close | jq -r '.[0].headers[] | select(.[0] == "Content-Type") | .[1]')" \
  "application/x-www-form-urlencoded" "close content type"

# ---- ids carried over a restart ----
fresh_home_ids
run restart "open A job_stats_v1
sleep 2
data A k=1
release A
sleep 2
restart
open B job_stats_v1
data B k=2
sleep 2
stop" "${WITH_TOKEN[@]}" --set bucket_age_limit=0
AID=$(id_of restart A)
BID=$(id_of restart B)
expect_eq "$(count restart bucket/reservebucketids)" 1 "no second reservation after the restart"
expect_eq "$BID" $((AID + 1)) "the restarted manager goes on with the saved range"
expect_eq "$(route restart bucket/open | jq -r '[.[].path | capture("bucket_id=(?<id>[0-9]+)").id] |
  (length == (unique | length))')" true "no id opened twice"
expect_eq "$(route restart bucket/open | jq length)" 2 "two openings"

# ---- outcomes ----
# An update refused with 2001: dropped, not sent again; later data goes.
tev_script data/data/set '{"body": "{\"status\": \"ERROR\", \"code\": \"2001\"}", "once": true}'
run dropped "open U client_env_v1
sleep 1
data U a=1
sleep 1.5
data U a=2
sleep 1.5
data U a=3
sleep 1.5
stop" "${WITH_TOKEN[@]}" --set bucket_age_limit=0
expect_eq "$(route dropped data/set | jq -r '[.[].body | fromjson | .a] | join(",")')" "2,3" "2001: dropped, not retried"

# Two lost connections on an opening: tried again after the retry waits,
# then the data arrives.
tev_script data/bucket/open '[{"close": true}, {"close": true}, {"default": true}]'
run lost "open R next_job_v1
sleep 1
data R x=1
sleep 8
stop" "${WITH_TOKEN[@]}" --set bucket_age_limit=0
rm -f "$TEV_DIR/script/data/bucket/open.json"
expect_eq "$(count lost bucket/open)" 3 "lost openings tried again"
expect_eq "$(route lost bucket/open | jq -r '[.[].body | select(. != "") | fromjson | .x] | join(",")')" "1,1,1" \
  "every opening carries the data"
route lost bucket/open | jq -r '.[].time' >"$WORK/lost.times"
gaps=$(awk 'NR > 1 { printf "%.2f ", $1 - prev } { prev = $1 }' "$WORK/lost.times")
# retry_delay 1 s doubles to the 2 s maximum at once.
expect "waits of the retry maximum between lost openings: $gaps" \
  awk -v g="$gaps" 'BEGIN { n = split(g, a, " "); if (n != 2) exit 1; for (i = 1; i <= n; i++) if (a[i] < 1.9 || a[i] > 4) exit 1 }'

# 5013: the bucket takes no more data, its close is still sent.
tev_script data/data/append '{"body": "{\"status\": \"ERROR\", \"code\": \"5013\"}", "once": true}'
run refused "open F client_log_v1
sleep 1
data F l=1
sleep 1.5
data F l=2
sleep 1.5
data F l=3
release F
sleep 1.5
stop" "${WITH_TOKEN[@]}" --set bucket_age_limit=0
FID=$(id_of refused F)
expect "5013: later data refused" grep -qx "F refused" "$WORK/refused.out"
expect_eq "$(route refused data/append | jq -r '[.[].body | fromjson | .l] | join(",")')" "2" "5013: nothing sent after"
expect_eq "$(route refused bucket/close | jq -r '[.[].body] | join(" ")')" "bucket_id=$FID" "5013: close still sent"

# 5011 on the first opening: opened again under a new id.
tev_script data/bucket/open '{"body": "{\"status\": \"ERROR\", \"code\": \"5011\"}", "once": true}'
run inuse "open N next_job_v1
sleep 1
data N z=1
sleep 2
stop" "${WITH_TOKEN[@]}" --set bucket_age_limit=0
route inuse bucket/open | jq -r '.[].path | capture("bucket_id=(?<id>[0-9]+)").id' >"$WORK/inuse.ids"
expect_eq "$(wc -l <"$WORK/inuse.ids")" 2 "5011: opened twice"
expect "5011: under a new id ($(tr '\n' ' ' <"$WORK/inuse.ids"))" [ "$(sort -u "$WORK/inuse.ids" | wc -l)" = 2 ]
expect_eq "$(route inuse bucket/open | jq -r '.[1].body | fromjson | .z')" 1 "5011: the data goes with the new opening"

# ---- no token ----
run notoken "open T client_env_v1
sleep 1
data T a=1
release T
sleep 2
stop" "${IDENTITY[@]}" --set bucket_age_limit=0
expect_eq "$(jq -s '[.[] | select(.path | startswith("/data/"))] | length' "$WORK/notoken.log")" 0 \
  "without a token nothing is sent"
start=$(date +%s.%N)
run latetoken "open T client_env_v1
sleep 1
data T a=1
release T
sleep 2
set dataapi_token=$ENC_TOKEN
sleep 4
stop" "${IDENTITY[@]}" --set bucket_age_limit=0
expect_eq "$(jq -s --argjson s "$start" '[.[] | select(.time < $s + 3)] | length' "$WORK/latetoken.log")" 0 \
  "nothing sent before the token"
expect_eq "$(route latetoken bucket/open | jq -r '[.[].body | fromjson | .a] | join(",")')" 1 \
  "the data arrives once the token is set"
expect_eq "$(count latetoken bucket/close)" 1 "the close arrives once the token is set"

# ---- append data over the request limit ----
python3 - "$WORK/rows" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    for i in range(1500):
        f.write("row%04d-%s\n" % (i, "x" * 992))
PY
run large "open G job_log_v1
sleep 1
data G logs=$(paste -sd, "$WORK/rows")
release G
sleep 6
stop" "${WITH_TOKEN[@]}" --set bucket_age_limit=0
jq -s '[.[] | select((.path | split("?")[0]) == "/data/bucket/open" or (.path | split("?")[0]) == "/data/data/append")]' \
  "$WORK/large.log" >"$WORK/large.json"
expect_eq "$(jq '[.[].body | length] | max <= 900000' "$WORK/large.json")" true "no request body over 900,000 bytes"
expect "more than one request" [ "$(jq '[.[] | select(.body != "")] | length' "$WORK/large.json")" -ge 2 ]
jq -r '.[].body | select(. != "") | fromjson | .logs | if type == "array" then .[] else . end' "$WORK/large.json" \
  >"$WORK/large.rows"
expect "1.5 MB arrive whole and in order" cmp -s "$WORK/rows" "$WORK/large.rows"

# ---- the fill rule of log buckets ----
{
  echo "open L job_log_v1"
  for i in $(seq 101); do echo "log L INFO 236 info $i"; done
  echo "size L"
  echo "log L INFO 236 one more"
  echo "size L"
  for i in $(seq 100); do echo "log L ERROR 239 error $i"; done
  echo "size L"
  echo "log L ERROR 239 one more"
  echo "size L"
  echo "stop"
} >"$WORK/fill.text"
run fill "$(cat "$WORK/fill.text")" "${WITH_TOKEN[@]}" --set bucket_age_limit=3600
expect_eq "$(sed -n 's/^L size=//p' "$WORK/fill.out" | tr '\n' ' ')" "101 101 201 201 " \
  "INFO up to 101 waiting, ERROR up to 201, then none"

# ---- young data at the end ----
run young "open Y client_env_v1
sleep 1
data Y a=young
stop" "${WITH_TOKEN[@]}" --set bucket_age_limit=30
YID=$(id_of young Y)
expect_eq "$(jq -s -r --arg id "bucket_id=$YID" '[.[] | (.path | split("?")[0]) as $p |
  if $p == "/data/bucket/open" and .body != "" then "open " + (.body | fromjson | .a)
  elif $p == "/data/bucket/close" and .body == $id then "close" else empty end] | join(",")' \
  "$WORK/young.log")" "open young,close" "young data reaches the server before the close"

# ---- the token stays secret ----
for secret in "$TOKEN" "$B64"; do
  expect "no file of the home holds the token ($secret)" ! grep -rqF -- "$secret" "$TOVRI_HOME"
  expect "no output holds the token ($secret)" ! grep -qF -- "$secret" "$WORK"/*.out
done
