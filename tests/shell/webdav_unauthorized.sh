#!/bin/bash
# A server that answers 401 without an authentication challenge (no
# WWW-Authenticate: nothing to answer with credentials) refuses the request
# for good: a backup to it ends at once with the priming failure and the
# server's reason in its output, with the default retry times and without a
# single retry.  The first request is the PROPFIND of the slave root.  The
# retry path waits 32 s (min_retry_time) before its first retry, so a run
# that ends sooner, with one request and no "Will retry", was refused at
# once.
. "$(dirname "$0")/lib.sh"
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME" "$WORK/m"
echo data >"$WORK/m/f"
start_storage_server
echo '{"faults": [{"action": "status", "status": 401}]}' >"$STORE/control"

out=$WORK/out
start=$SECONDS
set +e
# -v: every retry says "Will retry"
timeout 120 "$SYNC" --disable_ipc -m "$WORK/m/" -s "${STORE_URL}dst/" -v >"$out" 2>&1 </dev/null
rc=$?
set -e
took=$((SECONDS - start))
expect_eq "$rc" 12 "the run ends with the priming failure"
expect --show "$out" "no retry" ! grep -q "Will retry" "$out"
expect "ended before a first retry would have been sent (${took} s)" [ "$took" -lt 32 ]
expect_eq "$(grep -c '"status": 401' "$STORE/log")" 1 "one request, refused"
expect --show "$out" "the server's reason" grep -q "get attributes failed with 401 Unauthorized" "$out"
echo done
