#!/bin/bash
# A backup survives its server going away: Apache is stopped after 200 PUTs
# of a 2,000-file run and started again on the same port 2 s later; with
# --min_retry_time 1 --max_retry_time 4 the run retries, ends 0, and every
# file on the server equals its source.
. "$(dirname "$0")/lib.sh"
command -v curl >/dev/null || skip "no curl"
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN

start_dav_apache
PORT=${DAV_URL#http://127.0.0.1:}
PORT=${PORT%%/*}
python3 "$SRC/bench/mktree.py" "$WORK/tree" --files 2000 --bytes 4000000
"$SYNC" -m "$WORK/tree/" -s "${DAV_URL}dst/" --no_hardlink_support --min_retry_time 1 --max_retry_time 4 \
  >"$WORK/run.out" 2>&1 &
pid=$!
wait_until 120 sh -c "[ \$(grep -c '^PUT ' '$DAV_LOG') -ge 200 ]" || fail "200 PUTs never came"
"$SRC/scripts/dav-apache" stop "$DAV_DIR"
sleep 2
"$SRC/scripts/dav-apache" start "$DAV_DIR" --port "$PORT" >/dev/null || fail "Apache did not start again"
wait "$pid" || fail "the run failed: $(tail -20 "$WORK/run.out")"
for f in $(cd "$WORK/tree" && find . -type f); do
  cmp -s "$WORK/tree/$f" "$DAV_DIR/data/dst/$f" || fail "$f differs"
done
echo ok
