#!/bin/bash
# A stop pushed by the management server (the Tev double's tether push
# "stop_current_sync") while a long job runs, the engine double held and the
# pause between the job's tasks 30 s:
#   - the engine is killed at once, not at the job's next pass;
#   - within a few seconds of the engine's end "tovrimessage -g s" says the
#     job was cancelled, in one line and without "with warnings" (the stop is
#     no warning), and no longer that it runs;
#   - the job's stored record is cancelled without warnings ("3 0");
#   - "tovrimessage -s" starts the job again.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/jobmanager/home.sh"
python3 -c 'import yaml' 2>/dev/null || skip "python3-yaml missing"

need_no_daemon
job_home $'starttime: "03:17"\ninterval: "0"'
sed -i 's/^intertask_pause: .*/intertask_pause: "30"/' "$TOVRI_HOME/Config.yaml"
# The title, as the enrolled job's: "Standard Sync".
sed -i 's/^  type: sync$/&\n  sync_type: standard/' "$TOVRI_HOME/Config_job.yaml"
start_tev_server
# The configuration call fails: the stored job comes into use.
tev_script cmd/config/info_v3 '{"status": 500}'
echo 300 >"$ENGINE_LOG.hold"
PID=
engines() { awk '$1 == "start" { print $2 }' "$ENGINE_LOG" 2>/dev/null; }
trap 'kill $PID 2>/dev/null || true; for e in $(engines); do kill -KILL "$e" 2>/dev/null || true; done; tev_cleanup' EXIT
TM=$BIN/tovrimessage
status_now() { "$TM" -w 20 -g s </dev/null >"$WORK/status.out" 2>&1 || true; }
now() { date +%s.%N; }
# seconds_between A B: B - A, to a tenth of a second.
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

start_daemon
"$TM" -w 20 -s </dev/null >"$WORK/out" 2>&1 || fail "-s: $(cat "$WORK/out")"
wait_until 120 grep -q '^start' "$ENGINE_LOG" || fail "the engine did not start: $(daemon_trace)"
engine=$(engines | head -n 1)
running() { status_now; grep -q "is Running" "$WORK/status.out"; }
wait_until 120 running || fail "the job is not shown running: $(cat "$WORK/status.out")"

pushed=$(now)
tev_push stop_current_sync
expect "the engine ends after the stop" wait_until 120 eval '! kill -0 "$engine" 2>/dev/null'
ended=$(now)
expect "the engine is killed at once, not at the next pass 30 s on (took $(seconds_between "$pushed" "$ended") s)" \
  awk -v s="$(seconds_between "$pushed" "$ended")" 'BEGIN { exit !(s <= 15) }'

cancelled() { status_now; grep -q "^Canceled" "$WORK/status.out"; }
wait_until 120 cancelled || fail "the job is not shown cancelled: $(cat "$WORK/status.out")"
shown=$(now)
took=$(seconds_between "$ended" "$shown")
expect "the status says cancelled within a few seconds of the engine's end (took $took s)" \
  awk -v s="$took" 'BEGIN { exit !(s <= 15) }'
# Besides the next start, one line: the job's title cancelled.
expect_eq "$(grep -v '^Next job starts ' "$WORK/status.out" | sed 's/ *$//' | paste -sd'|')" "Canceled Standard Sync" \
  "the status says the job was cancelled, once"
expect --show "$WORK/status.out" "no warnings for the stop" ! grep -qi "warning" "$WORK/status.out"
expect --show "$WORK/status.out" "no longer running" ! grep -q "is Running" "$WORK/status.out"
expect_eq "$(job_record)" "3 0" "the stored record: cancelled, no warnings"

"$TM" -w 20 -s </dev/null >"$WORK/out" 2>&1 || true
expect --show "$WORK/out" "-s starts the job again" grep -qx 'Starting job "Standard Sync".' "$WORK/out"
expect "the engine starts again" wait_until 120 eval '[ "$(engines | wc -l)" -ge 2 ]'
stop_daemon
PID=
echo "daemon stop pushed: done"
