# The sync engine program and its link to the daemon's queue: --help and a
# bad option end with their codes and texts, the help answer sends no
# progress report, a refused start exactly one (final) one; a throttled run
# of about 5 s sends a
# report about once a second and one final; disable_ipc sends nothing; stats
# prints the statistics block; the exit codes of real local runs; a second
# run syncs nothing. The daemon's queue is the test's own, so no other
# process's messages are counted.
. "$(dirname "$0")/lib.sh"
private_queues

ENGINE=$BIN/TovriHarbor_Sync
Q=tovri_service_queue
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"
cleanup() {
  [ -n "${RECV:-}" ] && kill "$RECV" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# engine ARGS...: output in $WORK/out, exit code in $rc
engine() {
  set +e
  "$ENGINE" "$@" >"$WORK/out" 2>&1
  rc=$?
  set -e
}
has() { grep -qF -- "$1" "$WORK/out" || fail "output lacks [$1]: $(head -c 2000 "$WORK/out")"; }
# listen: receive what the engine sends to the daemon's queue into $WORK/got,
# until heard ends it
listen() {
  rm -rf got ready && mkdir got
  "$TT" queue recv $Q -t 300 --ready ready --out got >/dev/null &
  RECV=$!
  wait_until 120 test -e ready || fail "the queue receiver did not start"
}
# heard: once the engine has ended, all it sent is in the queue: a marker
# sent after it is handled last (the receiver handles its queue in order, on
# one thread), so when the marker is written everything before it is, and
# the receiver is stopped (however slowly the programs ran); the number of
# progress reports it got in $reports
heard() {
  "$TT" queue send $Q HeardMarker >/dev/null
  wait_until 120 eval 'cat got/*.cmd 2>/dev/null | grep -x HeardMarker >/dev/null' ||
    fail "the receiver did not take what the engine sent: $(ls got | wc -l) messages"
  kill "$RECV" 2>/dev/null || true
  wait "$RECV" || true
  RECV=
  reports=$(grep -lx "status_report" got/*.cmd 2>/dev/null | xargs -r grep -l "=relative_progress" | wc -l || true)
}

listen
engine --help
expect_eq "$rc" 0 "help"
has "  Version: 6.0.1610 Compile Date: "
heard
expect_eq "$reports" 0 "progress reports of the help answer"

listen
engine --buffer_size=1023 --master m --slave s
expect_eq "$rc" 26 "bad option"
has "usage: $ENGINE"
has "  Version: 6.0.1610 Compile Date: "
heard
expect_eq "$reports" 1 "progress reports of a refused start"

# ---- a throttled run of about 5 s: a report a second and a final one
mkdir tm
for i in $(seq 50); do head -c 100000 /dev/urandom >tm/f$i; done
listen
start=$(date +%s.%N)
engine --master tm --slave ts --cache_path cache \
  --throttle_disk_write_throughput "rate=1m,burst_rate=1m,burst_time=1s,start=00:00,end=00:00"
expect_eq "$rc" 0 "throttled run: $(tail -5 out)"
took=$(echo "$(date +%s.%N) - $start" | bc)
heard
# No more than about one a second of the run, however long it took.
[ "$reports" -ge 5 ] && [ "$reports" -le $((${took%.*} + 2)) ] ||
  fail "expected at least 4 periodic reports, about one a second, and a final one, got $reports in $took s"
diff -r tm ts || fail "the throttled copy differs"

listen
engine --disable_ipc --master tm --slave ts2 --cache_path cache
expect_eq "$rc" 0 "run without the daemon link"
heard
expect_eq "$reports" 0 "reports sent with disable_ipc"

# ---- exit codes and summaries of local runs
mkdir -p m/d
echo one >m/d/f
echo two >m/g
engine --disable_ipc --master m --slave s --cache_path cache
expect_eq "$rc" 0 "clean run: $(tail -5 out)"
has "Syncing m to s"
has "Sync complete: 4 processed, "
diff -r --no-dereference m s || fail "the trees differ"
engine --disable_ipc --master m --slave s --cache_path cache --stats
expect_eq "$rc" 0 "second run"
has "Sync complete: 4 processed, 0 synced, 0 deleted "
has "mBusyThreads: "

chmod 600 m/g
engine --disable_ipc --master m --slave s --diff_only
expect_eq "$rc" 66 "compare-only, metadata differences"
echo changed >m/g
engine --disable_ipc --master m --slave s --diff_only
expect_eq "$rc" 65 "compare-only, differences"
engine --disable_ipc --master nowhere --slave s9
expect_eq "$rc" 12 "missing master root"
engine --disable_ipc --master m --slave vmdk://host/disk
expect_eq "$rc" 27 "unbuildable slave"
