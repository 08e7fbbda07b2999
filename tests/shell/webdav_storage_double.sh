#!/bin/bash
# The storage test server is true to a server where the engine's runs meet
# it. With --auth it reads a refused request's body before it answers 401,
# so the request after it on the connection is read from its own start: a
# backup whose PROPFINDs are refused first and sent again with the password
# ends with 0, and the server answered no request with 400. It gives the
# modification time the engine stored, so an unchanged tree listed again
# says "0 synced" (and a file whose time changed is synced again).
. "$(dirname "$0")/lib.sh"
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME" "$WORK/tree/sub"
start_storage_server --auth 'carol:pw'
URL=http://carol:pw@${STORE_URL#http://}backup/
echo one >"$WORK/tree/one"
echo two >"$WORK/tree/sub/two"
touch -d @1500000000 "$WORK/tree/one" "$WORK/tree/sub/two" "$WORK/tree/sub"

# run NAME: one run of the tree to the server (listing it: no manifest), its
# output in $WORK/NAME.out; a request that fails is not tried again
run() {
  local rc=0
  timeout 300 "$SYNC" --disable_ipc -m "$WORK/tree/" -s "$URL" --initdir --max_retries 0 >"$WORK/$1.out" 2>&1 \
    </dev/null || rc=$?
  expect_eq "$rc" 0 "$1: the exit code"
}
# The requests of the log as "METHOD STATUS" lines.
requests() { python3 -c 'import json, sys
for line in open(sys.argv[1]): e = json.loads(line); print(e["method"], e["status"])' "$STORE/log"; }

run first
requests >"$WORK/requests"
expect --show "$WORK/requests" "a PROPFIND refused without the password" grep -qx 'PROPFIND 401' "$WORK/requests"
expect --show "$WORK/requests" "PROPFINDs answered with the password" grep -qx 'PROPFIND 207' "$WORK/requests"
expect --show "$WORK/requests" "no request read from another's body (400)" ! grep -q ' 400$' "$WORK/requests"
expect --show "$WORK/first.out" "the first run: every item synced" grep -q 'Sync complete: 4 processed, 4 synced, 0 deleted' "$WORK/first.out"
expect --show "$WORK/first.out" "the first run: no response it could not parse" ! grep -q 'Could not parse' "$WORK/first.out"
expect --show "$WORK/first.out" "the first run: nothing tried again" ! grep -q 'Will retry' "$WORK/first.out"

run rerun
expect --show "$WORK/rerun.out" "an unchanged listing rerun: 0 synced" \
  grep -q 'Sync complete: 4 processed, 0 synced, 0 deleted' "$WORK/rerun.out"
expect --show "$WORK/rerun.out" "an unchanged listing rerun: no metadata synced" ! grep -q 'Synced metadata' "$WORK/rerun.out"

touch -d @1600000000 "$WORK/tree/one"
run touched
expect --show "$WORK/touched.out" "a file whose time changed is synced" grep -q 'Synced.* regular file one ' "$WORK/touched.out"
expect --show "$WORK/touched.out" "only that file" grep -q 'Sync complete: 4 processed, 1 synced, 0 deleted' "$WORK/touched.out"
echo "storage double: ok"
