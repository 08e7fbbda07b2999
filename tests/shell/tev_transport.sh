#!/bin/bash
# The daemon's HTTP transport (test-tool http) against the Tev double, each
# case next to what the curl CLI makes of the same request: refused, an
# unresolvable host, a file:// address (nothing read), HTTP errors and a
# redirect, a deadline, a closed connection, a short body, an unknown CA and
# a certificate for another host (with and without peer verification), a
# status line without reason phrase, an interrupt, and a download into a
# missing folder (nothing sent). Then through tinyproxy with basic
# authentication: "Pragma: no-cache", the proxy URL's credentials, wrong
# credentials; no progress line shows a password.
. "$(dirname "$0")/lib.sh"
command -v curl >/dev/null || skip "no curl CLI"
command -v jq >/dev/null || skip "no jq"
start_tev_server
CA=$TOVRI_HOME/ca-bundle.crt
TLS_PORT=$TEV_PORT
MAIN_LOG=$TEV_LOG
BASE=https://127.0.0.1:$TLS_PORT

# ours ARGS...: the transport status of test-tool http (its whole line in
# $WORK/ours, how long the request took in $WORK/ours.err, its progress
# lines added to $WORK/progress); theirs ARGS...:
# curl's HTTP code and exit status (its body into $CURL_OUT, /dev/null by
# default).
ours() {
  timeout 60 "$TT" http "$@" >"$WORK/ours" 2>"$WORK/ours.err" || fail "test-tool http $*: $(cat "$WORK/ours"*)"
  cat "$TOVRI_HOME/filedmessages" >>"$WORK/progress" 2>/dev/null || true
  sed -n 's/^status=\([0-9]*\) .*/\1/p' "$WORK/ours"
}
theirs() {
  local code rc=0
  code=$(timeout 60 curl -s -o "${CURL_OUT:-/dev/null}" -w '%{http_code}' --proto =http,https --cacert "$CA" "$@") ||
    rc=$?
  echo "$code $rc"
}
case_is() {  # NAME OURS EXPECTED-OURS THEIRS EXPECTED-THEIRS
  expect_eq "$2" "$3" "$1: our status ($(cat "$WORK/ours"))"
  expect_eq "$4" "$5" "$1: curl's code and exit status"
}
took_between() {  # LOW HIGH NAME: the last request's time
  local t
  t=$(sed -n 's/^request took \([0-9.]*\) s$/\1/p' "$WORK/ours.err")
  [ -n "$t" ] && [ "$(echo "$t >= $1 && $t <= $2" | bc)" = 1 ] || fail "$3: took ${t:-?} s, not $1-$2 s"
}
log_lines() { wc -l <"$MAIN_LOG" 2>/dev/null || echo 0; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

tev_script cmd/s404 '{"status": 404, "body": "gone"}'
tev_script cmd/s500 '{"status": 500, "body": "<html>oops</html>"}'
tev_script cmd/s302 '{"status": 302, "headers": {"Location": "/cmd/ok"}}'
tev_script cmd/slow '{"delay": 3, "body": "late"}'
tev_script cmd/close '{"close": true}'
tev_script cmd/short '{"short": 3, "body": "0123456789"}'
tev_script cmd/noreason '{"no_reason": true, "body": "fine"}'

# Refused, unresolvable, a scheme other than http and https.
refused=https://127.0.0.1:$(free_port)/cmd/x
case_is refused "$(ours get "$refused")" 2101 "$(theirs "$refused")" "000 7"
case_is unresolvable "$(ours get https://tev-double.invalid/cmd/x)" 2102 \
  "$(theirs https://tev-double.invalid/cmd/x)" "000 6"
mkfifo "$WORK/fifo"
case_is file "$(ours get "file://$WORK/fifo")" 2102 "$(theirs "file://$WORK/fifo")" "000 1"
grep -q ' bytes=0$' "$WORK/ours" || fail "file: bytes read: $(cat "$WORK/ours")"

# HTTP errors and a redirect (not followed).
for s in 404 500 302; do
  case_is "HTTP $s" "$(ours get "$BASE/cmd/s$s")" 2203 "$(theirs "$BASE/cmd/s$s")" "$s 0"
  grep -q " http=$s " "$WORK/ours" || fail "HTTP $s: $(cat "$WORK/ours")"
done
case_is "POST 404" "$(ours post "$BASE/cmd/s404")" 2203 "$(theirs -X POST "$BASE/cmd/s404")" "404 0"

# A deadline of 1 s on an answer after 3 s.
status=$(ours get "$BASE/cmd/slow" --timeout 1)
took_between 1.0 1.6 "deadline"
case_is deadline "$status" 2003 "$(theirs --max-time 1 "$BASE/cmd/slow")" "000 28"

case_is "closed without answer" "$(ours get "$BASE/cmd/close")" 2104 "$(theirs "$BASE/cmd/close")" "000 52"
case_is "short body" "$(ours get "$BASE/cmd/short")" 2103 "$(theirs "$BASE/cmd/short")" "200 18"
case_is "no reason phrase" "$(ours get "$BASE/cmd/noreason")" 0 "$(theirs "$BASE/cmd/noreason")" "200 0"
grep -q ' http=200 bytes=4$' "$WORK/ours" || fail "no reason phrase: $(cat "$WORK/ours")"

# An interrupt from another thread after 0.2 s.
status=$(ours get "$BASE/cmd/slow" --interrupt-after 0.2)
took_between 0.2 0.7 "interrupt"
expect_eq "$status" 2002 "interrupt: our status ($(cat "$WORK/ours"))"

# A download into a missing folder: nothing is sent. curl sends the
# request and fails writing.
before=$(log_lines)
case_is "missing folder" "$(ours get "$BASE/cmd/ok" --out "$WORK/missing/file")" 2004 \
  "$(CURL_OUT=$WORK/missing/file theirs "$BASE/cmd/ok")" "200 23"
expect_eq "$(($(log_lines) - before))" 1 "requests logged for the missing folder (curl's only)"
case_is download "$(ours get "$BASE/cmd/ok" --out "$WORK/got")" 0 "$(theirs "$BASE/cmd/ok")" "200 0"
grep -q '^status: "0"$' "$WORK/got" || fail "downloaded: $(cat "$WORK/got")"

# Certificates: an unknown issuer (peer verification off accepts it), a
# certificate for another host (refused also then).
TEV_NAME=selfsigned start_tev_server selfsigned
case_is "unknown CA" "$(ours get "$TEV_URL/cmd/x")" 2202 "$(theirs "$TEV_URL/cmd/x")" "000 60"
case_is "unknown CA, no peer verification" "$(ours get "$TEV_URL/cmd/x" --verify 0)" 0 \
  "$(theirs --insecure "$TEV_URL/cmd/x")" "200 0"
TEV_NAME=wronghost start_tev_server wronghost
case_is "another host" "$(ours get "$TEV_URL/cmd/x")" 2202 "$(theirs "$TEV_URL/cmd/x")" "000 60"
expect_eq "$(ours get "$TEV_URL/cmd/x" --verify 0)" 2202 "another host, no peer verification ($(cat "$WORK/ours"))"

# ---- through tinyproxy with basic authentication ----
command -v tinyproxy >/dev/null || skip "no tinyproxy"
TEV_NAME=plain start_tev_server plain  # before the trap below, which it would replace
PROXY_PORT=$(free_port)
cat >"$WORK/tinyproxy.conf" <<EOF
Port $PROXY_PORT
Listen 127.0.0.1
Timeout 30
MaxClients 20
BasicAuth tovri Proxy-Pw-4417
LogFile "$WORK/tinyproxy.log"
EOF
tinyproxy -d -c "$WORK/tinyproxy.conf" >"$WORK/tinyproxy.out" 2>&1 &
PROXY_PID=$!
trap 'kill $PROXY_PID 2>/dev/null || true; tev_cleanup' EXIT
wait_until 120 eval "curl -s -o /dev/null http://127.0.0.1:$PROXY_PORT/ 2>/dev/null" ||
  fail "tinyproxy did not start: $(cat "$WORK/tinyproxy.out")"
PROXY=http://tovri:Proxy-Pw-4417@127.0.0.1:$PROXY_PORT
BAD=http://tovri:wrong@127.0.0.1:$PROXY_PORT
case_is "through the proxy" "$(ours get "$BASE/cmd/proxied" --proxy "$PROXY")" 0 \
  "$(theirs -x "$PROXY" "$BASE/cmd/proxied")" "200 0"
pragma_sent() {  # LOG PATH: our requests of PATH carried "Pragma: no-cache"
  jq -se --arg path "$2" 'map(select(.path == $path and any(.headers[]; . == ["User-Agent", "zarazovevoridari/1.0"])))
    | length > 0 and all(any(.headers[]; . == ["Pragma", "no-cache"]))' "$1" >/dev/null
}
pragma_sent "$MAIN_LOG" /cmd/proxied || fail "no Pragma: $(tail -2 "$MAIN_LOG")"
case_is "wrong proxy credentials" "$(ours get "$BASE/cmd/proxied" --proxy "$BAD")" 2203 \
  "$(theirs -x "$BAD" "$BASE/cmd/proxied")" "000 56"
case_is "wrong proxy credentials, plain HTTP" "$(ours get "$TEV_URL/cmd/p" --proxy "$BAD")" 2203 \
  "$(theirs -x "$BAD" "$TEV_URL/cmd/p")" "401 0"
case_is "plain HTTP through the proxy" "$(ours get "$TEV_URL/cmd/p" --proxy "$PROXY")" 0 \
  "$(theirs -x "$PROXY" "$TEV_URL/cmd/p")" "200 0"
pragma_sent "$TEV_LOG" /cmd/p || fail "no Pragma over plain HTTP: $(tail -2 "$TEV_LOG")"
# A URL with user information: its password is not shown either.
expect_eq "$(ours get "https://someone:Url-Pw-4417@127.0.0.1:$TLS_PORT/cmd/x")" 0 "a URL with user information"
grep -q "^GET begin from $BASE/cmd/x @ " "$WORK/progress" || fail "no progress lines"
! grep -r -e Proxy-Pw-4417 -e Url-Pw-4417 "$TOVRI_HOME" "$WORK/ours" "$WORK/progress" || fail "a password was written"
echo "tev transport: ok"
