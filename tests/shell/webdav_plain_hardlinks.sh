#!/bin/bash
# Hard links toward a stock Apache with mod_dav (a WebDAV server without the
# storage extensions), without --no_hardlink_support: the run completes at
# once (no retries of a refused link) with every name on the server as a
# file of its own, byte for byte, and says so in one notice for all groups;
# an unchanged rerun writes nothing.  A plain http URL reads no CA file, so
# a run without one has no warning about it.
. "$(dirname "$0")/lib.sh"
command -v curl >/dev/null || skip "no curl"
SYNC=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"

start_dav_apache
TREE=$WORK/tree
mkdir -p "$TREE/sub"
head -c 20000 /dev/urandom >"$TREE/one"
ln "$TREE/one" "$TREE/sub/one-again"
head -c 3000 /dev/urandom >"$TREE/two"
ln "$TREE/two" "$TREE/two-again"
ln "$TREE/two" "$TREE/sub/two-third"
echo plain >"$TREE/plain"

# The retry limits are those a run gets by default: a refused link that
# were retried would outlast the time-out.
run() {
  timeout 120 "$SYNC" --disable_ipc -m "$TREE/" -s "${DAV_URL}dst/" >"$WORK/run.out" 2>&1 ||
    fail "run ($?): $(tail -20 "$WORK/run.out")"
}
run
for f in one sub/one-again two two-again sub/two-third plain; do
  curl -sS "${DAV_URL}dst/$f" | cmp -s - "$TREE/$f" || fail "$f differs on the server"
done
expect_eq "$(grep -c 'The destination does not store hard links; hard-linked files are sent as separate files' "$WORK/run.out")" \
  1 "notices about the hard links"
expect_eq "$(grep -c 'Could not read the CA certificates' "$WORK/run.out")" 0 "warnings about the CA file over http"
! grep -q '^Error' "$WORK/run.out" || fail "errors in the run: $(grep '^Error' "$WORK/run.out")"

mark=$(wc -l <"$DAV_LOG")
run
tail -n +"$((mark + 1))" "$DAV_LOG" | awk '$1 == "PUT" || $1 == "MKCOL" || $1 == "PROPPATCH"' >"$WORK/writes"
[ ! -s "$WORK/writes" ] || fail "an unchanged rerun wrote: $(cat "$WORK/writes")"
echo "webdav plain hard links: ok"
