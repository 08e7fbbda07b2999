#!/bin/bash
# scripts/dav-apache says why a start failed also when the port it was told
# to listen on (--port) is in use: it fails at once, with status 1, naming
# the port and what Apache said, and leaves the server that holds the port
# running; the folder of the failed start holds no server.
. "$(dirname "$0")/lib.sh"
start_dav_apache
PORT=$(sed 's|^http://127\.0\.0\.1:\([0-9]*\)/dav/$|\1|' <<<"$DAV_URL")
[ -n "$PORT" ] && [ "$PORT" != "$DAV_URL" ] || fail "no port in $DAV_URL"
serves() { (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }

status=0
"$SRC/scripts/dav-apache" start "$WORK/second" --port "$PORT" >"$WORK/out" 2>"$WORK/err" || status=$?
expect_eq "$status" 1 "a start on a port in use fails"
expect --show "$WORK/err" "it names the port in use" grep -qF "dav-apache: the server did not start: port $PORT is in use: " "$WORK/err"
expect --show "$WORK/err" "it says what Apache said" grep -qF "Address already in use" "$WORK/err"
expect --show "$WORK/out" "no URL printed" test ! -s "$WORK/out"
expect "the folder of the failed start holds no server" test ! -s "$WORK/second/run/httpd.pid"
expect "the server on the port still serves" serves
