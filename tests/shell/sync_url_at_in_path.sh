#!/bin/bash
# A WebDAV URL whose path holds an "@" is shown as the engine reads it in
# the lines that quote it. Against the tests' Apache, whose top collection
# holds another backup (important/):
#   - "http://127.0.0.1:PORT/important/@127.0.0.1:PORT/x/" names the
#     collection "@127.0.0.1:PORT/x/" below important/: a backup to it,
#     bare and with a user and password, says so in its start line
#     ("Syncing TREE/ to URL", the password as XXX where it stands) on the
#     console and in the sync log, and writes there, nothing else;
#   - the same URL at an address where nothing listens is named as it is
#     read in the line of the destination that cannot be read;
#   - pasted with a blank after it, or with a blank in its password, it is
#     refused (26) before any request, its line quoting no password.
# The lines used to mask such a URL to its last "@", and showed
# "http://127.0.0.1:XXX@127.0.0.1:PORT/x/", which names another place.
. "$(dirname "$0")/lib.sh"
ENGINE=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home
mkdir -p -m 0700 "$TOVRI_HOME"
mkdir -p "$WORK/tree/d"
echo one >"$WORK/tree/f"
echo two >"$WORK/tree/d/g"

start_dav_apache
PORT=${DAV_URL#http://127.0.0.1:}
PORT=${PORT%%/*}
TOP=$DAV_DIR/empty
mkdir -p "$TOP/important"
echo "the server's own report" >"$TOP/important/report.txt"
chmod -R a+rwX "$TOP"
PASSWORD=Zq7secretPw
# ran ARGS...: the engine's run, a fresh home's logs; its output in
# $WORK/out, its exit code in $rc.
ran() {
  rm -rf "$TOVRI_HOME"/*
  rc=0
  timeout 120 "$ENGINE" --disable_ipc --initdir --cache_path "$WORK/cache" --max_retries 0 --disable_retry_delay \
    "$@" >"$WORK/out" 2>&1 || rc=$?
}
# Every item below the top but the backup's collection: path, type, and the
# file's SHA-1.
others() {
  (cd "$TOP" && find . -mindepth 1 -path './important/@*' -prune -o -printf '%P %y ' \
    -exec sh -c '[ -f "$1" ] && sha1sum <"$1" || echo' _ {} \; | sort)
}
BEFORE=$(others)

AT="127.0.0.1:$PORT/important/@127.0.0.1:$PORT/x/"
# the user information | as the lines show it
while IFS='|' read -r userinfo shown; do
  name="a backup to http://${shown}$AT"
  rm -rf "$WORK/cache" "$TOP/important/@127.0.0.1:$PORT"
  ran -m "$WORK/tree/" -s "http://$userinfo$AT"
  expect_eq "$rc" 0 "$name: ends 0"
  expect --show "$WORK/out" "$name: the start line names it as read" \
    grep -qE "^zadazav:[0-9]+ Syncing $WORK/tree/ to http://$shown$AT\$" "$WORK/out"
  expect --show "$WORK/out" "$name: the sync log's start line too" \
    grep -qE "^[0-9-]+ [0-9:]+ Syncing $WORK/tree/ to http://$shown$AT\$" "$TOVRI_HOME"/Logs/sync-*.log
  expect "$name: the tree is in the collection below important/" \
    diff -r -x .DAV "$WORK/tree" "$TOP/important/@127.0.0.1:$PORT/x"
  expect_eq "$(others)" "$BEFORE" "$name: nothing else on the server changed"
  expect "$name: no password in the output or the logs" ! grep -rqF "$PASSWORD" "$WORK/out" "$TOVRI_HOME"
done <<TABLE
|
alice:$PASSWORD@|alice:XXX@
alice%40home:$PASSWORD%2F%40x@|alice%40home:XXX@
TABLE

name="nothing listening at the address"
ran -m "$WORK/tree/" -s "http://alice:$PASSWORD@127.0.0.1:1/important/@127.0.0.1:1/x/"
expect_eq "$rc" 12 "$name: ends 12"
expect --show "$WORK/out" "$name: the destination's line names it as read" \
  grep -qE " Cannot read the destination http://alice:XXX@127.0.0.1:1/important/@127.0.0.1:1/x/\$" "$WORK/out"
expect "$name: no password in the output or the logs" ! grep -rqF "$PASSWORD" "$WORK/out" "$TOVRI_HOME"

# what is wrong | URL | the reason
while IFS='|' read -r what url reason; do
  name="refused, $what"
  requests=$(wc -l <"$DAV_LOG")
  ran -m "$WORK/tree/" -s "$url"
  expect_eq "$rc" 26 "$name: the configuration-error exit code"
  out_has "Configuration error: slave: the URL \"http://...\" cannot be read: $reason" "$name: the refusal quotes no address"
  expect "$name: no password in the output or the logs" ! grep -rqF "${PASSWORD#Zq7}" "$WORK/out" "$TOVRI_HOME"
  expect_eq "$(wc -l <"$DAV_LOG")" "$requests" "$name: no request reached the server"
done <<TABLE
a pasted blank after it|http://$AT |it ends with a blank (a blank that ends a name is written %20)
a pasted blank after it and a password|http://alice:$PASSWORD@$AT |it ends with a blank (a blank that ends a name is written %20)
a blank in its password|http://alice:Zq7 secretPw@$AT|its user information holds a blank (a blank of the user or the password is written %20)
TABLE
expect_eq "$(others)" "$BEFORE" "nothing else on the server changed"
